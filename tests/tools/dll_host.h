// What a third-party host does to use the library: load KVRUN64I.dll from the program's folder,
// find its entry points, and make a context through the phases of DoDaDllInit.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <cstring>
#include <string>
#include "engine/keyword_entry.h"
#include "host/request_numbers.h"
#include "tests/unit/test_support.h"

namespace dll_host {

using InitFn = int64_t (*)(HWND, HGLOBAL, uint64_t, int16_t, uint64_t, const char *, const char *);
using ProcessFn = int64_t (*)(HWND, HGLOBAL, HGLOBAL, void *, KeywordEntry *);
using ServicesFn = int64_t (*)(HGLOBAL, uint16_t, void *, void *, int64_t, uint64_t);

inline HMODULE Library() {
  static HMODULE lib = [] {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
    return LoadLibraryW((dir + L"KVRUN64I.dll").c_str());
  }();
  return lib;
}

// An export of the library, null when it is missing.
template <class Fn>
Fn Export(const char *name) {
  return Library() ? reinterpret_cast<Fn>(GetProcAddress(Library(), name)) : nullptr;
}

inline std::string TempPath(const std::string &name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + name;
}

// One interpreter context with a variable table of 2000 slots and a 64 MB heap reservation; its
// error log (no-dialog mode) is a file of the test's own.
class Context {
 public:
  // name: the host's name for phase 2, also the log's prefix.
  void Open(const char *name) {
    init = Export<InitFn>("DoDaDllInit");
    process = Export<ProcessFn>("ProcessDaBatBuffer");
    services = Export<ServicesFn>("DLLServices");
    ASSERT_TRUE(init && process && services);
    int64_t size = init(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr);
    handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(size));
    ASSERT_EQ(init(nullptr, handle, 0, 1, uint64_t(GetModuleHandleA(nullptr)), "QOR", nullptr), 96);
    table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 96 * 2000);
    ASSERT_EQ(init(nullptr, handle, uint64_t(table), 2, 2000, name, name), 1);
    heap.base = static_cast<uint8_t *>(VirtualAlloc(nullptr, 64 << 20, MEM_RESERVE, PAGE_READWRITE));
    VirtualAlloc(heap.base, 1 << 20, MEM_COMMIT, PAGE_READWRITE);
    heap.committed = 1 << 20;
    ASSERT_EQ(init(nullptr, handle, uint64_t(heap.base), 3, heap.committed, nullptr, reinterpret_cast<char *>(&heap)),
              1);
    log = TempPath(std::string(name) + "_" + std::to_string(GetCurrentProcessId()) + ".log");
    DeleteFileA(log.c_str());
    Ask(DLLS_NO_DIALOG_MODE, log.data(), nullptr, 1);
  }
  void Close() {
    if (!handle) return;
    uint64_t left = 0;
    init(nullptr, handle, 0, 99, uint64_t(&left), nullptr, nullptr);
    GlobalFree(table);
    GlobalFree(handle);
    VirtualFree(heap.base, 0, MEM_RELEASE);
    DeleteFileA(log.c_str());
    handle = nullptr;
  }
  int64_t Ask(uint16_t request, const void *p1 = nullptr, const void *p2 = nullptr, int64_t p3 = 0, uint64_t p4 = 0) {
    return services(handle, request, const_cast<void *>(p1), const_cast<void *>(p2), p3, p4);
  }
  // Runs a script text: the library's answer.
  int64_t Run(const std::string &text, void *callback = nullptr, KeywordEntry *hostTable = nullptr) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 2);
    memcpy(GlobalLock(h), text.data(), text.size());
    GlobalUnlock(h);
    int64_t answer = process(nullptr, handle, h, callback, hostTable);
    GlobalFree(h);
    return answer;
  }
  std::string Var(const char *name) {
    char buffer[2100] = {};
    Ask(DLLS_GET_VARIABLE, name, buffer, sizeof buffer);
    return buffer;
  }
  // What the error log holds (boxes of the no-dialog mode go there).
  std::string Log() const {
    std::string text;
    HANDLE f = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
    CloseHandle(f);
    return text;
  }
  void ClearLog() const { DeleteFileA(log.c_str()); }

  InitFn init = nullptr;
  ProcessFn process = nullptr;
  ServicesFn services = nullptr;
  HGLOBAL handle = nullptr, table = nullptr;
  TestHeapDescriptor heap;
  std::string log;
};

}  // namespace dll_host
