// Drives KVRUN64I.dll as a third-party host would: LoadLibrary, GetProcAddress, the phases in order.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <thread>
#include "tests/unit/test_support.h"

namespace {

using InitFn = int64_t (*)(HWND, HGLOBAL, uint64_t, int16_t, uint64_t, const char *, const char *);
using ServicesFn = int64_t (*)(HGLOBAL, uint16_t, void *, void *, int64_t, uint64_t);
using VMallocFn = uint64_t (*)(void *, uint64_t);

// The host hands this to phase 3 as its last argument. The library finds the fields by position,
// with base at byte 16 and committed at byte 440 of 448, so no field may move.
struct Descriptor {
  uint64_t size = sizeof(Descriptor);
  uint64_t pad;
  uint8_t *base;
  uint8_t reserved[416];
  uint64_t committed;
};

// The library is loaded once for the suite and stays loaded, so its registered classes and other
// state carry over from one test to the next.
class HostDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib = LoadLibraryA("KVRUN64I.dll");
    ASSERT_NE(lib, nullptr);
    init = reinterpret_cast<InitFn>(GetProcAddress(lib, "DoDaDllInit"));
    services = reinterpret_cast<ServicesFn>(GetProcAddress(lib, "DLLServices"));
    vmalloc = reinterpret_cast<VMallocFn>(GetProcAddress(lib, "VMalloc"));
    ASSERT_TRUE(init && services && vmalloc);
  }
  static HMODULE lib;
  static InitFn init;
  static ServicesFn services;
  static VMallocFn vmalloc;
};
HMODULE HostDll::lib;
InitFn HostDll::init;
ServicesFn HostDll::services;
VMallocFn HostDll::vmalloc;

// Finds this process's window by title from another thread and closes it; true when found.
bool CloseWindowTitled(const char *title, int waitMs) {
  HWND w = FindOwnWindow(title, waitMs);
  // Stands for a click on OK. It is posted, so this thread doesn't wait for the box to handle it.
  if (w) PostMessageA(w, WM_COMMAND, IDOK, 0);
  return w != nullptr;
}

TEST_F(HostDll, ExportsByUndecoratedName) {
  for (const char *name : {"DoDaDllInit", "ProcessDaBatBuffer", "VMalloc", "VFree", "LoadMyString", "DLLServices",
                           "MyDialogWndProc", "MyDialogWndProc2", "MyMMNotifyProc", "CreateMyArray", "ErrorMsgProc", "GetVarBoxProc",
                           "ZelphAnswer", "ParseYMDHMS", "find_var", "get_token", "putback", "get_string_token",
                           "ProcessSubExpression"})
    EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
}

// Phase 0 takes the interface number as third argument and answers the bytes a context needs. Both
// ends of the range are tried: 0x1300 and 0x13FF pass, while their neighbours 0x12FF and 0x1400
// are refused.
TEST_F(HostDll, InterfaceCheckAcceptsOnly13xx) {
  EXPECT_EQ(init(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr), 82304);
  EXPECT_EQ(init(nullptr, nullptr, 0x13FF, 0, 0, nullptr, nullptr), 82304);
  for (uint64_t bad : {0x1400ull, 0x12FFull}) {
    std::atomic<bool> closed{false};
    // init doesn't return until its box is closed, so the thread that closes it has to start
    // first.
    std::thread closer([&] { closed = CloseWindowTitled("DLL mismatch", 10000); });
    EXPECT_EQ(init(nullptr, nullptr, bad, 0, 0, nullptr, nullptr), 0) << std::hex << bad;
    closer.join();
    EXPECT_TRUE(closed) << "the mismatch box was shown";
  }
}

TEST_F(HostDll, SecondCallWaitsForTheFirst) {
  std::atomic<int> secondDone{0};
  std::thread first([&] { init(nullptr, nullptr, 0x1400, 0, 0, nullptr, nullptr); });  // blocks in its box
  HWND box = FindOwnWindow("DLL mismatch", 10000);
  ASSERT_NE(box, nullptr);
  std::thread second([&] { secondDone = int(init(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr)); });
  // Gives the second call time to return if it didn't wait; without the pause the check could pass
  // without proving anything.
  Sleep(300);
  EXPECT_EQ(secondDone.load(), 0) << "the second call must wait while the first is busy";
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  first.join();
  second.join();
  EXPECT_EQ(secondDone.load(), 82304);
}

TEST_F(HostDll, PhasesInOrderThenShutdown) {
  int64_t size = init(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr);
  HGLOBAL ctx = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size));  // not zeroed: the library must not rely on it
  // The fill makes a field that is read before it is set show as garbage and not as a lucky zero.
  memset(GlobalLock(ctx), 0xCD, SIZE_T(size));
  GlobalUnlock(ctx);
  EXPECT_EQ(init(nullptr, nullptr, 0, 1, 0, "Q", nullptr), 0) << "null context";
  // 96 is the size of one variable slot, as the table of 96 * 1000 bytes and the offset of slot 1
  // below show.
  EXPECT_EQ(init(nullptr, ctx, 0, 1, uint64_t(GetModuleHandleA(nullptr)), "QOR host test", nullptr), 96);
  WNDCLASSA wc;
  for (const char *cls : {"kv8wcmmn", "kv9wcdlg", "kv0wcdl2"}) EXPECT_TRUE(GetClassInfoA(lib, cls, &wc)) << cls;
  WNDCLASSW wcw;
  EXPECT_TRUE(GetClassInfoW(lib, L"kv0wcdl3", &wcw));

  HGLOBAL table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 96 * 1000);
  EXPECT_EQ(init(nullptr, ctx, uint64_t(table), 2, 1000, "Sec", "HOSTTEST"), 1);
  auto *slot0 = static_cast<uint8_t *>(GlobalLock(table));
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(slot0 + 36), 8u) << "slot 0 is reserved as uninitialised";
  EXPECT_EQ(*reinterpret_cast<int32_t *>(slot0 + 32), -1);
  EXPECT_EQ(slot0[60], 0) << "slot 0 is nameless";
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(slot0 + 96 + 36), 0u) << "slot 1 stays free";
  GlobalUnlock(table);

  EXPECT_EQ(init(nullptr, ctx, 0, 3, 65536, nullptr, nullptr), 0) << "null heap base";
  // Static, as the library still writes to committed when a later allocation grows the heap.
  // Static storage also starts the reserved fields at zero.
  static Descriptor d;
  // 16 MB are reserved but just 64 KB committed, so the 200000 bytes asked for below can't fit
  // without growth.
  d.base = static_cast<uint8_t *>(VirtualAlloc(nullptr, 16 << 20, MEM_RESERVE, PAGE_READWRITE));
  VirtualAlloc(d.base, 65536, MEM_COMMIT, PAGE_READWRITE);
  d.committed = 65536;
  EXPECT_EQ(init(nullptr, ctx, uint64_t(d.base), 3, 65536, nullptr, reinterpret_cast<char *>(&d)), 1);
  EXPECT_EQ(*reinterpret_cast<uint64_t *>(d.base), 0x38373635u) << "the heap header is laid";

  // A host may allocate heap strings through the export; growth updates the descriptor.
  void *locked = GlobalLock(ctx);
  EXPECT_NE(vmalloc(locked, 200000), 0u);
  GlobalUnlock(ctx);
  EXPECT_GT(d.committed, 65536u);

  EXPECT_EQ(services(ctx, 61, nullptr, nullptr, 0, 0), 0) << "requests above 60 answer 0";
  EXPECT_EQ(services(ctx, 58, nullptr, nullptr, 0, 0), 0) << "unlisted requests answer 0";
  char log[] = "Z:\\tmp\\qor-host-test.log";
  // The answer is the mode set before: 0 here, then 1 for the next call, which is what this one
  // set.
  EXPECT_EQ(services(ctx, 23, log, nullptr, 1, 0), 0) << "answers the previous mode";
  EXPECT_EQ(services(ctx, 23, nullptr, nullptr, -1, 0), 1);
  char name[] = "C:\\scripts\\x.qor";
  EXPECT_EQ(services(ctx, 40, name, nullptr, 0, 0), 1);
  EXPECT_EQ(services(ctx, 4, nullptr, nullptr, 0, 0), 0) << "no run yet: no error";

  // The count of contexts still living goes in by address. With 1 the classes stay; the next test
  // passes 0 and they go.
  uint64_t contexts = 1;
  EXPECT_EQ(init(nullptr, ctx, 0, 99, uint64_t(&contexts), nullptr, nullptr), 1);
  EXPECT_TRUE(GetClassInfoA(lib, "kv9wcdlg", &wc)) << "classes stay while other contexts live";
  EXPECT_EQ(init(nullptr, nullptr, 0, 99, 0, nullptr, nullptr), 0);
  GlobalFree(table);
  GlobalFree(ctx);
  VirtualFree(d.base, 0, MEM_RELEASE);
}

// Runs phase 1 and then the shutdown, so ending must work without a variable table or a heap.
TEST_F(HostDll, LastShutdownUnregistersClasses) {
  HGLOBAL ctx = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 82304);
  ASSERT_EQ(init(nullptr, ctx, 0, 1, 0, "Q", nullptr), 96);
  uint64_t contexts = 0;
  EXPECT_EQ(init(nullptr, ctx, 0, 99, uint64_t(&contexts), nullptr, nullptr), 1);
  WNDCLASSA wc;
  EXPECT_FALSE(GetClassInfoA(lib, "kv9wcdlg", &wc));
  EXPECT_FALSE(GetClassInfoA(lib, "kv8wcmmn", &wc));
  WNDCLASSW wcw;
  EXPECT_FALSE(GetClassInfoW(lib, L"kv0wcdl3", &wcw));
  // A later first initialisation registers them again.
  EXPECT_EQ(init(nullptr, ctx, 0, 1, 0, "Q", nullptr), 96);
  EXPECT_TRUE(GetClassInfoA(lib, "kv9wcdlg", &wc));
  GlobalFree(ctx);
}

}  // namespace
