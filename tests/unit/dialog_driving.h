// Waits of the tests that drive a running dialog from a second thread, as a user would. Every
// wait is bounded.
#pragma once
#include <windows.h>

// The visible dialog of this engine with the title, or null after 15 seconds.
inline HWND WaitForDialog(const wchar_t *title) {
  for (int i = 0; i < 750; ++i) {
    HWND w = FindWindowW(L"kv0wcdl3", title);
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

// Waits up to 5 seconds for the window to be gone.
inline void WaitGone(HWND w) {
  for (int i = 0; i < 250 && IsWindow(w); ++i) Sleep(20);
}
