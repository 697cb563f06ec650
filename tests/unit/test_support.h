// A context made by the real initialisation phases, for unit tests of the engine.
#pragma once
#include "engine/context.h"
#include "engine/entry.h"
#include <string>

// The library keeps a descriptor only when its first byte is not 0.
struct TestHeapDescriptor {
  uint64_t size = sizeof(TestHeapDescriptor);
  uint8_t reserved8[8];
  uint8_t *base;
  uint8_t reserved24[416];
  uint64_t committed;
  uint8_t reserved448[8];
};

class TestContext {
 public:
  // Reserves `reserve` bytes for the heap and commits `commit` of them.
  explicit TestContext(uint64_t commit = 1 << 20, uint64_t reserve = 64 << 20, uint16_t capacity = 1000);
  ~TestContext();
  BDS *ctx() const { return ctx_; }
  HGLOBAL handle() const { return handle_; }
  HGLOBAL table() const { return table_; }
  TestHeapDescriptor &heap() { return heap_; }

 private:
  HGLOBAL handle_ = nullptr, table_ = nullptr;
  BDS *ctx_ = nullptr;
  TestHeapDescriptor heap_;
  HWND window_ = nullptr;
};

// Reads a whole file as bytes ("" when missing).
std::string ReadFileBytes(const std::string &path);
// A file name in the temporary folder that no other test process uses; no such file exists.
std::string TempFileName(const char *prefix);
// A small hidden window of a class of its own (registered on first use) whose messages go to proc.
HWND MakeProbeWindow(const char *className, WNDPROC proc);
// Waits up to waitMs for a top-level window of this process with the given title.
HWND FindOwnWindow(const char *title, int waitMs);
// Waits up to waitMs for a visible dialog (class #32770) of the thread with the given caption.
HWND FindThreadDialog(DWORD thread, const char *caption, int waitMs);
// The same for a visible top-level window of the class; any caption when caption is null.
HWND FindThreadWindow(DWORD thread, const char *cls, const char *caption, int waitMs);
// Waits up to 15 s for a visible 6.x dialog (class kv0wcdl3) of the process with the given title.
HWND WaitForDialogTitle(const wchar_t *title);
// Waits up to 5 s for the window to be gone.
void WaitWindowGone(HWND w);
// Bytes on the string heap's free list (back to the same number once everything made is released).
uint64_t HeapFreeBytes(BDS *c);
// A string-heap copy of a text; its offset.
uint64_t HeapString(BDS *c, const char *text);
// The same for a UTF-16 text.
uint64_t HeapStringW(BDS *c, const wchar_t *text);

// Windows of this thread, children included (leak checks).
inline size_t ThreadWindowCount() {
  size_t n = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto *count = reinterpret_cast<size_t *>(p);
        ++*count;
        EnumChildWindows(
            w,
            [](HWND, LPARAM q) -> BOOL {
              ++*reinterpret_cast<size_t *>(q);
              return TRUE;
            },
            p);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}
