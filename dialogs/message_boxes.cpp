#include "dialogs/dialogs.h"

int MyMessageBoxA(BDS *, HWND owner, const char *text, const char *caption, UINT style) {
  return MessageBoxA(owner, text, caption, style);
}

int MyMessageBoxW(BDS *, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style) {
  return MessageBoxW(owner, text, caption, style);
}
