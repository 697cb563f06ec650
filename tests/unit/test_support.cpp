/*
 * Builds an engine context by driving DoDaDllInit through its phases, and gives the tests polling
 * window finders and string-heap helpers. The TestContext constructor passes the context handle, a
 * window, the variable table and a reserved heap range from phase to phase; the destructor runs
 * the shutdown phase before it frees the blocks those phases were given. The finders look again
 * every 20 ms and answer null when the time is up. Heap texts are named by their offset from
 * HeapBase, with 0 for no block.
 */
#include "tests/unit/test_support.h"
#include "engine/string_heap.h"
#include <cstdio>
#include <cstring>
#include <cwchar>

TestContext::TestContext(uint64_t commit, uint64_t reserve, uint16_t capacity) {
  // The check phase runs without a handle, and its answer is the byte size of the context block,
  // so it has to come before the allocation and the other phases.
  int64_t size = DoDaDllInit(nullptr, nullptr, 0x1300, PHASE_CHECK, 0, nullptr, nullptr);
  handle_ = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size));
  DoDaDllInit(nullptr, handle_, 0, PHASE_INIT, uint64_t(GetModuleHandleA(nullptr)), "QOR test", nullptr);
  table_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VarSlot) * capacity);
  window_ = CreateWindowExA(0, "STATIC", "QOR test", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DoDaDllInit(window_, handle_, uint64_t(table_), PHASE_VARTABLE, capacity, "Test", "QORTEST");
  // The whole range is reserved at one address, but only the first part is committed: 1 MB of 64
  // MB by default. Touching the rest before it is committed faults.
  heap_.base = static_cast<uint8_t *>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_READWRITE));
  VirtualAlloc(heap_.base, commit, MEM_COMMIT, PAGE_READWRITE);
  heap_.committed = commit;
  DoDaDllInit(nullptr, handle_, uint64_t(heap_.base), PHASE_HEAP, commit, nullptr, reinterpret_cast<char *>(&heap_));
  ctx_ = LockContext(handle_);
  // As during a run: the host's table is the current, locked one.
  ctx_->VarTable = static_cast<VarSlot *>(GlobalLock(table_));
}

TestContext::~TestContext() {
  // Cleared before the unlock, so the context does not carry the address of an unlocked table into
  // the shutdown phase.
  ctx_->VarTable = nullptr;
  GlobalUnlock(table_);
  UnlockContext(handle_);
  DoDaDllInit(nullptr, handle_, 0, PHASE_SHUTDOWN, 0, nullptr, nullptr);
  VirtualFree(heap_.base, 0, MEM_RELEASE);
  GlobalFree(table_);
  GlobalFree(handle_);
  if (window_) DestroyWindow(window_);
}

std::string ReadFileBytes(const std::string &path) {
  std::string s;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

std::string TempFileName(const char *prefix) {
  // The process id keeps the names of tests running at once apart; a name the system's temporary
  // file numbering gave out and that was then deleted could be given out again to another test.
  static int serial = 0;
  char dir[MAX_PATH], file[MAX_PATH + 64];
  GetTempPathA(MAX_PATH, dir);
  snprintf(file, sizeof file, "%s%s-%lu-%d.tmp", dir, prefix, GetCurrentProcessId(), ++serial);
  DeleteFileA(file);
  return file;
}

HWND MakeProbeWindow(const char *className, WNDPROC proc) {
  WNDCLASSA c = {};
  c.lpfnWndProc = proc;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = className;
  // A second registration of the same name fails and is ignored; the window is then made from the
  // first one, so the first proc keeps receiving the messages.
  RegisterClassA(&c);
  return CreateWindowExA(0, className, "probe", 0, 0, 0, 10, 10, nullptr, nullptr, c.hInstance, nullptr);
}

HWND WaitForDialogTitle(const wchar_t *title) {
  for (int i = 0; i < 750; ++i) {
    HWND w = FindWindowW(L"kv0wcdl3", title);
    if (w && IsWindowVisible(w)) return w;
    Sleep(20);
  }
  return nullptr;
}

void WaitWindowGone(HWND w) {
  for (int i = 0; i < 250 && IsWindow(w); ++i) Sleep(20);
}

HWND FindOwnWindow(const char *title, int waitMs) {
  struct Search {
    const char *title;
    HWND found;
  } s{title, nullptr};
  // The bound is inclusive, so a waitMs of 0 still looks once; 100 gives six looks, at 0, 20, 40,
  // 60, 80 and 100.
  for (int t = 0; t <= waitMs; t += 20) {
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          auto *s = reinterpret_cast<Search *>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          char text[256];
          if (pid == GetCurrentProcessId() && GetWindowTextA(w, text, sizeof text) && !strcmp(text, s->title)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    Sleep(20);
  }
  return nullptr;
}

HWND FindThreadWindow(DWORD thread, const char *cls, const char *caption, int waitMs) {
  struct Search {
    const char *cls, *caption;
    HWND found;
  } s{cls, caption, nullptr};
  for (int t = 0; t <= waitMs && !s.found; t += 20) {
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM lp) -> BOOL {
          auto *s = reinterpret_cast<Search *>(lp);
          char text[600] = {}, c[64] = {};
          GetClassNameA(w, c, sizeof c);
          GetWindowTextA(w, text, sizeof text);
          if (!strcmp(c, s->cls) && IsWindowVisible(w) && (!s->caption || !strcmp(text, s->caption))) s->found = w;
          return !s->found;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found) Sleep(20);
  }
  return s.found;
}

HWND FindThreadDialog(DWORD thread, const char *caption, int waitMs) {
  return FindThreadWindow(thread, "#32770", caption, waitMs);
}

uint64_t HeapFreeBytes(BDS *c) {
  // Heap offset 16 holds the first free block. Each block keeps its size at +8 and the next
  // block's offset at +16, and offset 0 ends the list, so blocks of 32 and 48 bytes add up to 80.
  auto word = [c](uint64_t off) { return *reinterpret_cast<uint64_t *>(c->HeapBase + off); };
  uint64_t n = 0;
  for (uint64_t b = word(16); b != 0; b = word(b + 16)) n += word(b + 8);
  return n;
}

uint64_t HeapString(BDS *c, const char *text) {
  uint64_t off = VMalloc(c, strlen(text) + 1);
  if (off) memcpy(c->HeapBase + off, text, strlen(text) + 1);
  return off;
}

uint64_t HeapStringW(BDS *c, const wchar_t *text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  uint64_t off = VMalloc(c, bytes);
  if (off) memcpy(c->HeapBase + off, text, bytes);
  return off;
}
