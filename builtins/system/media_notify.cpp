// The hidden window that receives the notification of a PlayMedia command.
#include "builtins/system/system.h"
#include <mmsystem.h>

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: {
      // The creation data is the context's memory handle: the window finds its context by it.
      auto *create = reinterpret_cast<const CREATESTRUCTA *>(lp);
      SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case MM_MCINOTIFY: {
      auto handle = reinterpret_cast<HGLOBAL>(GetWindowLongPtrA(w, 0));
      if (BDS *ctx = LockContext(handle)) {
        ctx->MediaNotifyDone = 1;
        UnlockContext(handle);
      }
      return 0;
    }
  }
  return DefWindowProcA(w, m, wp, lp);
}
