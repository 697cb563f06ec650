// qor.exe: the console host. Loads KVRUN64I.dll, drives its phases and runs one script file.
//   qor.exe [--dialogs] [--error-log FILE] SCRIPT [PARAM...]
// Exit code: 0 the script ran to its end (or left by Exit), 1 an error stopped it, 2 the host could not start.
#include <windows.h>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "engine/keyword_entry.h"
#include "engine/values.h"
#include "host/request_numbers.h"

namespace {

using DoDaDllInitFn = int64_t (*)(HWND, HGLOBAL, uint64_t, int16_t, uint64_t, const char *, const char *);
using ProcessFn = int64_t (*)(HWND, HGLOBAL, HGLOBAL, void *, KeywordEntry *);
using ServicesFn = int64_t (*)(HGLOBAL, uint16_t, void *, void *, int64_t, uint64_t);
using AnswerFn = int32_t (*)(int32_t, int64_t, void *, StoredValue *);

constexpr uint16_t INTERFACE_VERSION = 0x1300;
constexpr uint16_t VAR_TABLE_CAPACITY = 4096;
constexpr uint64_t HEAP_RESERVE = 1ull << 30;
constexpr uint64_t HEAP_FIRST_COMMIT = 1ull << 20;
const char PRODUCT[] = "QOR";
const char HOST_VERSION[] = "QOR console host 1.0";

// The heap descriptor the library reads and updates: base at byte 16, committed size at byte 440.
// The library keeps it only when its first byte is not 0.
struct HeapDescriptor {
  uint64_t size = sizeof(HeapDescriptor);
  uint8_t reserved8[8];
  uint8_t *base;
  uint8_t reserved24[416];
  uint64_t committed;
  uint8_t reserved448[8];
};
static_assert(offsetof(HeapDescriptor, base) == 16 && offsetof(HeapDescriptor, committed) == 440);

enum HostFunction { HF_INTCONTROL8 = 0, HF_VERSION = 1, HF_INTCONTROL = 2, HF_STDOUT = 3 };

KeywordEntry MakeEntry(uint32_t index, const char *name, uint8_t required, uint8_t optional, uint64_t signature) {
  KeywordEntry e = {};
  e.id = 1000 + index;
  e.kind = 2;
  e.signature = signature;
  e.required = required;
  e.optional = optional;
  e.nameLength = uint16_t(strlen(name));
  lstrcpynA(e.name, name, sizeof e.name);
  return e;
}

// Record 0 is what IntControl 8 calls, record 1 answers Version's host text, "intcontrol" receives the
// IntControl requests the library does not serve; StdOut takes one text in the call's form (code 6).
KeywordEntry g_hostTable[] = {
    MakeEntry(HF_INTCONTROL8, "hostintcontrol8", 0, 5, 0x11110),
    MakeEntry(HF_VERSION, "hostversion", 0, 0, 0),
    MakeEntry(HF_INTCONTROL, "intcontrol", 5, 0, 0x11110),
    MakeEntry(HF_STDOUT, "stdout", 1, 0, 0x6),
    KeywordEntry{},
};

// The services block passed with every call: the result cell is its second field.
struct Services {
  void *context;
  void *result;
};

void WriteUtf8(const wchar_t *text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out += '\n';
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

void WriteAnsi(const char *text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
  WriteUtf8(w.c_str());
}

void Answer(AnswerFn answer, void *services, int32_t code, const char *text) {
  if (!answer) return;
  StoredValue v = {};
  if (text) {
    v.type = TF_ANSI;
    v.ansi = reinterpret_cast<uint64_t>(text);
  } else {
    v.type = TF_INT;
    v.i = code;
  }
  answer(0, 0, services, &v);
}

int32_t __cdecl HostCallback(HWND, HINSTANCE, uint32_t, int32_t op, void *answer, void *services, void *,
                             void *block, uint32_t count, void *) {
  auto *cells = static_cast<StoredValue *>(block);
  auto ans = reinterpret_cast<AnswerFn>(answer);
  switch (op) {
    case HF_STDOUT:
      if (cells && count >= 1) {
        const StoredValue &c = cells[0];
        if ((c.type & TF_WIDE) && c.wide) WriteUtf8(reinterpret_cast<const wchar_t *>(c.wide));
        else if ((c.type & TF_ANSI) && c.ansi) WriteAnsi(reinterpret_cast<const char *>(c.ansi));
        else WriteAnsi("");
      }
      Answer(ans, services, 1, nullptr);
      return 0;
    case HF_VERSION:
      Answer(ans, services, 0, HOST_VERSION);
      return 0;
    case HF_INTCONTROL8:
    case HF_INTCONTROL:
      Answer(ans, services, 0, nullptr);
      return 0;
    default:
      return 0;  // hook events: go on
  }
}

LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND MakeHostWindow() {
  WNDCLASSW c = {};
  c.lpfnWndProc = HostWindowProc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"QorConsoleHost";
  RegisterClassW(&c);
  return CreateWindowExW(0, c.lpszClassName, L"QOR", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                         300, nullptr, nullptr, c.hInstance, nullptr);
}

std::string ToAnsi(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Reads a file into a movable block with two terminating zero bytes.
HGLOBAL ReadScript(const std::wstring &path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  HGLOBAL h = nullptr;
  if (GetFileSizeEx(f, &size) && size.QuadPart < (1ll << 31)) {
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(size.QuadPart) + 2);
    auto *p = h ? static_cast<char *>(GlobalLock(h)) : nullptr;
    DWORD got = 0;
    bool ok = p && ReadFile(f, p, DWORD(size.QuadPart), &got, nullptr) && got == size.QuadPart;
    if (p) GlobalUnlock(h);
    if (!ok && h) h = GlobalFree(h);
  }
  CloseHandle(f);
  return h;
}

std::string QuoteParam(const std::wstring &w) {
  std::string s = ToAnsi(w);
  if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    q.push_back(c);
    if (c == '"') q.push_back('"');
  }
  q.push_back('"');
  return q;
}

void CopyLogToStderr(const std::string &path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  // The log's own CR LF line ends, written as they are (stderr's text mode would double the CRs).
  fflush(stderr);
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  char buf[4096];
  DWORD got, written;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) WriteFile(out, buf, got, &written, nullptr);
  CloseHandle(f);
}

int Usage() {
  fprintf(stderr, "usage: qor [--dialogs] [--error-log FILE] SCRIPT [PARAM...]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  bool dialogs = false;
  std::wstring errorLog, script;
  std::vector<std::wstring> params;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--dialogs") dialogs = true;
    else if (a == L"--error-log" && i + 1 < argc) errorLog = argv[++i];
    else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) return Usage();
    else break;
  }
  if (i >= argc) return Usage();
  script = argv[i++];
  for (; i < argc; ++i) params.push_back(argv[i]);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir = self;
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  HMODULE lib = LoadLibraryW((dir + L"KVRUN64I.dll").c_str());
  if (!lib) {
    fprintf(stderr, "qor: cannot load KVRUN64I.dll\n");
    return 2;
  }
  auto init = reinterpret_cast<DoDaDllInitFn>(GetProcAddress(lib, "DoDaDllInit"));
  auto process = reinterpret_cast<ProcessFn>(GetProcAddress(lib, "ProcessDaBatBuffer"));
  auto services = reinterpret_cast<ServicesFn>(GetProcAddress(lib, "DLLServices"));
  if (!init || !process || !services) {
    fprintf(stderr, "qor: KVRUN64I.dll lacks its entry points\n");
    return 2;
  }

  wchar_t full[MAX_PATH];
  if (!GetFullPathNameW(script.c_str(), MAX_PATH, full, nullptr)) return Usage();
  HGLOBAL text = ReadScript(full);
  if (!text) {
    fprintf(stderr, "qor: cannot read %s\n", ToAnsi(script).c_str());
    return 2;
  }

  int64_t contextSize = init(nullptr, nullptr, INTERFACE_VERSION, 0, 0, nullptr, nullptr);
  HGLOBAL context = contextSize ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(contextSize)) : nullptr;
  int64_t slotSize = context ? init(nullptr, context, 0, 1, uint64_t(GetModuleHandleW(nullptr)), PRODUCT, nullptr) : 0;
  HGLOBAL table = slotSize ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(slotSize) * VAR_TABLE_CAPACITY) : nullptr;
  HWND window = GetConsoleWindow();
  if (!window) window = MakeHostWindow();
  bool started = table && init(window, context, uint64_t(table), 2, VAR_TABLE_CAPACITY, PRODUCT, PRODUCT);
  static HeapDescriptor heap;
  heap.base = started ? static_cast<uint8_t *>(VirtualAlloc(nullptr, HEAP_RESERVE, MEM_RESERVE, PAGE_READWRITE)) : nullptr;
  if (heap.base && VirtualAlloc(heap.base, HEAP_FIRST_COMMIT, MEM_COMMIT, PAGE_READWRITE)) heap.committed = HEAP_FIRST_COMMIT;
  started = heap.committed &&
            init(nullptr, context, uint64_t(heap.base), 3, heap.committed, nullptr, reinterpret_cast<char *>(&heap));
  if (!started) {
    fprintf(stderr, "qor: the library could not be initialised\n");
    return 2;
  }

  std::string logPath = ToAnsi(errorLog);
  bool tempLog = false;
  if (!dialogs) {
    if (logPath.empty()) {
      char tmpDir[MAX_PATH], tmpFile[MAX_PATH];
      GetTempPathA(MAX_PATH, tmpDir);
      GetTempFileNameA(tmpDir, "qor", 0, tmpFile);
      logPath = tmpFile;
      tempLog = true;
    }
    services(context, DLLS_NO_DIALOG_MODE, logPath.data(), nullptr, 1, 0);
  }
  std::string source = ToAnsi(full);
  services(context, DLLS_SCRIPT_FILE_NAME, source.data(), nullptr, 0, 0);
  std::string paramText;
  for (const auto &p : params) paramText += (paramText.empty() ? "" : " ") + QuoteParam(p);
  services(context, DLLS_PARSE_PARAMETERS, paramText.data(), nullptr, 0, 0);

  int64_t ran = process(window, context, text, reinterpret_cast<void *>(HostCallback), g_hostTable);
  int64_t finalError = services(context, DLLS_FINAL_ERROR, nullptr, nullptr, 0, 0);
  int64_t result = services(context, DLLS_RUN_RESULT, nullptr, nullptr, 0, 0);
  uint64_t lastContext = 0;
  init(nullptr, context, 0, 99, uint64_t(&lastContext), nullptr, reinterpret_cast<char *>(HostCallback));
  GlobalFree(text);

  if (tempLog) {
    CopyLogToStderr(logPath);
    DeleteFileA(logPath.c_str());
  }
  if (!ran) {
    fprintf(stderr, "qor: the script could not be run\n");
    return 2;
  }
  // A run that stopped on an error leaves a result of 0 and its error number.
  bool stopped = result == 0 && finalError != 0 && finalError != 9000;
  return stopped ? 1 : 0;
}
