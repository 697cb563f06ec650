// Window procedures of the dialog engines' window classes.
#include "dialogs/dialog_old.h"
#include "dialogs/dialogs.h"

// DialogBox's text grids.
extern "C" LRESULT CALLBACK MyDialogWndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return GridDialogProc(w, m, wp, lp);
}

// The 4.0/5.0 templates of Dialog.
extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return TemplateDialogProc(w, m, wp, lp);
}

extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}
