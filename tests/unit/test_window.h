// A window of the test program's own class, destroyed with the object. The program names its class
// with TestClass() (registered on first use, with the procedure it watches the window through).
#pragma once
#include <windows.h>
#include <string>
#include "builtins/windows/window_lookup.h"

const wchar_t *TestClass();

// Registers a window class of the program with the procedure: its name, or null when it cannot.
inline const wchar_t *RegisterTestClass(const wchar_t *name, WNDPROC proc) {
  WNDCLASSW c = {};
  c.lpfnWndProc = proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = name;
  return RegisterClassW(&c) ? name : nullptr;
}

class TestWindow {
 public:
  // A top-level window (a child of parent when given), of class cls or the program's class.
  explicit TestWindow(const std::wstring &title, HWND parent = nullptr, bool visible = true, HMENU menu = nullptr,
                      const wchar_t *cls = nullptr) {
    DWORD style = (parent ? WS_CHILD : WS_OVERLAPPEDWINDOW) | (visible ? WS_VISIBLE : 0);
    w_ = CreateWindowExW(0, cls ? cls : TestClass(), title.c_str(), style, 10, 10, 200, 150, parent, menu,
                         GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() {
    if (IsWindow(w_)) DestroyWindow(w_);
  }
  TestWindow(const TestWindow &) = delete;
  TestWindow &operator=(const TestWindow &) = delete;
  HWND get() const { return w_; }
  // The window's id text, as the window builtins take it.
  std::string Id() const {
    char id[17];
    MakeWindowId(nullptr, uint32_t(reinterpret_cast<uintptr_t>(w_)), id, 17);
    return id;
  }
  std::wstring WideId() const {
    wchar_t id[17];
    MakeWindowIdW(nullptr, uint32_t(reinterpret_cast<uintptr_t>(w_)), id, 17);
    return id;
  }

 private:
  HWND w_;
};
