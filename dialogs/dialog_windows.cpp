// Window procedures of the dialog engines' window classes.
#include "dialogs/dialogs.h"
#include "dialogs/dialog_v6.h"

extern "C" LRESULT CALLBACK MyDialogWndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DialogWindowProcV6(w, m, wp, lp);
}
