/*
 * Shows the system message box and afterwards requests a message pump when there is a context; a
 * null context merely skips that request.
 */
#include "dialogs/dialogs.h"
#include "engine/message_pump.h"

int MyMessageBoxA(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style) {
  int answer = MessageBoxA(owner, text, caption, style);
  if (ctx) RequestPump(ctx);
  return answer;
}

int MyMessageBoxW(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style) {
  int answer = MessageBoxW(owner, text, caption, style);
  if (ctx) RequestPump(ctx);
  return answer;
}
