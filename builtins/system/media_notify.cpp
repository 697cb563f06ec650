// The hidden window that receives media notifications.
#include "builtins/system/system.h"

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}
