// qor.exe: the console host. Loads KVRUN64I.dll, drives its phases and runs one script file.
//   qor.exe [--dialogs] [--error-log FILE] SCRIPT [PARAM...]
// Exit code: the number the script gave ExitCode (0 when it gave none) when it ran to its end or left
// by Exit; 1 when an error stopped it; 2 when the host could not start; 130 after Ctrl+C.
// StdOut writes a value's text unchanged as UTF-8 and ends the line with CR LF. Without --dialogs
// and --error-log the error log is a temporary file whose entries are copied to standard error as
// they are written, the entry of a stopping error followed by a line with its number, line and file;
// the system deletes the file when the process ends, however it ends.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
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

enum HostFunction { HF_INTCONTROL8 = 0, HF_VERSION = 1, HF_INTCONTROL = 2, HF_STDOUT = 3, HF_EXITCODE = 4 };

// The hook event after a run-time error, as the callback receives it (a 16-bit number).
constexpr int32_t HOOK_RUN_ERROR_OP = 0x10000 - 7;

enum ExitStatus { EXIT_STOPPED_BY_ERROR = 1, EXIT_HOST_FAILURE = 2, EXIT_INTERRUPTED = 130 };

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
// IntControl requests the library does not serve. StdOut takes its value as UTF-16 text (code 5):
// the library converts an ANSI value with the context's code page and hands the UTF-16 form along.
// ExitCode takes a number (code 0).
KeywordEntry g_hostTable[] = {
    MakeEntry(HF_INTCONTROL8, "hostintcontrol8", 0, 5, 0x11110),
    MakeEntry(HF_VERSION, "hostversion", 0, 0, 0),
    MakeEntry(HF_INTCONTROL, "intcontrol", 5, 0, 0x11110),
    MakeEntry(HF_STDOUT, "stdout", 1, 0, 0x5),
    MakeEntry(HF_EXITCODE, "exitcode", 1, 0, 0x0),
    KeywordEntry{},
};

int32_t g_exitCode = 0;

// The last run-time error the library reported through the hook: its number, line and file.
struct ReportedError {
  int32_t number = 0;
  int32_t line = 0;
  std::string file;
} g_reported;

// StdOut: to a console as characters, to a file or pipe as UTF-8 bytes, written as they are (no
// text-mode CR before the value's own LFs); the line end is the host's CR LF.
void WriteLine(const wchar_t *text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode, written;
  size_t n = wcslen(text);
  if (GetConsoleMode(out, &mode)) {
    std::wstring line(text, n);
    line += L"\r\n";
    WriteConsoleW(out, line.data(), DWORD(line.size()), &written, nullptr);
    return;
  }
  int bytes = n ? WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr) : 0;
  std::string line(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(n), line.data(), bytes, nullptr, nullptr);
  line += "\r\n";
  WriteFile(out, line.data(), DWORD(line.size()), &written, nullptr);
}

// The temporary error log, followed while the script runs: each new entry is copied to standard
// error within a moment of being written. The handle asks for deletion on close, so the file goes
// with the process on every way out (end, Ctrl+C, termination).
struct LiveLog {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  CRITICAL_SECTION lock;
} g_log;

constexpr DWORD LOG_POLL_MS = 50;

void CopyNewLogEntries() {
  if (!g_log.stop) return;   // no live log was started
  EnterCriticalSection(&g_log.lock);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  char buf[4096];
  DWORD got, written;
  // The log's own CR LF line ends, written as they are.
  while (g_log.file != INVALID_HANDLE_VALUE && ReadFile(g_log.file, buf, sizeof buf, &got, nullptr) && got)
    WriteFile(err, buf, got, &written, nullptr);
  LeaveCriticalSection(&g_log.lock);
}

DWORD WINAPI FollowLog(void *) {
  while (WaitForSingleObject(g_log.stop, LOG_POLL_MS) == WAIT_TIMEOUT) CopyNewLogEntries();
  return 0;
}

// Creates the temporary log and starts following it; the path the library is to write, or "" when
// none could be made.
std::string StartLiveLog() {
  char dir[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "qor", 0, path)) return "";
  g_log.file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (g_log.file == INVALID_HANDLE_VALUE) {
    DeleteFileA(path);
    return "";
  }
  InitializeCriticalSection(&g_log.lock);
  g_log.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_log.thread = g_log.stop ? CreateThread(nullptr, 0, FollowLog, nullptr, 0, nullptr) : nullptr;
  if (!g_log.thread) {
    CloseHandle(g_log.file);
    g_log.file = INVALID_HANDLE_VALUE;
    return "";
  }
  return path;
}

// Copies what is left and closes the log, which deletes it.
void EndLiveLog() {
  if (!g_log.thread) return;
  SetEvent(g_log.stop);
  WaitForSingleObject(g_log.thread, INFINITE);
  CopyNewLogEntries();
  // Under the lock: a Ctrl+C at this moment copies from an open log or from none.
  EnterCriticalSection(&g_log.lock);
  CloseHandle(g_log.file);
  g_log.file = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&g_log.lock);
}

// Ctrl+C, Ctrl+Break, a closed console, log-off or shut-down: the entries so far still reach
// standard error before the process ends.
BOOL WINAPI OnConsoleEvent(DWORD) {
  CopyNewLogEntries();
  fflush(stdout);
  ExitProcess(EXIT_INTERRUPTED);
  return TRUE;
}

const char *RecordText(const StoredValue *cells, uint32_t count, uint32_t i) {
  return cells && i < count && cells[i].ansi ? reinterpret_cast<const char *>(cells[i].ansi) : "";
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
        WriteLine((c.type & TF_WIDE) && c.wide ? reinterpret_cast<const wchar_t *>(c.wide) : L"");
      }
      Answer(ans, services, 1, nullptr);
      return 0;
    case HF_EXITCODE: {
      // Answers the code set before, so that a script can put it back.
      int32_t previous = g_exitCode;
      if (cells && count >= 1) g_exitCode = cells[0].i;
      Answer(ans, services, previous, nullptr);
      return 0;
    }
    case HOOK_RUN_ERROR_OP:
      // File, offset, "number:  text", line, the line's file.
      g_reported.number = atoi(RecordText(cells, count, 2));
      g_reported.line = atoi(RecordText(cells, count, 3));
      g_reported.file = RecordText(cells, count, 4);
      if (g_reported.file.empty()) g_reported.file = RecordText(cells, count, 0);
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

// A movable block holding the bytes and two terminating zero bytes.
HGLOBAL MovableCopy(const void *data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 2);
  auto *p = h ? static_cast<char *>(GlobalLock(h)) : nullptr;
  if (!p) return h ? GlobalFree(h) : nullptr;
  memcpy(p, data, size);
  GlobalUnlock(h);
  return h;
}

// Reads the script. The library reads ANSI text and UTF-16 with its byte-order mark; a UTF-8 script
// with a byte-order mark is handed over as UTF-16.
HGLOBAL ReadScript(const std::wstring &path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  std::string bytes;
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (1ll << 30);
  if (ok) {
    bytes.resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = bytes.empty() || (ReadFile(f, bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  CloseHandle(f);
  if (!ok) return nullptr;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) return MovableCopy(bytes.data(), bytes.size());
  const char *utf8 = bytes.data() + 3;
  int n = int(bytes.size() - 3);
  int units = n ? MultiByteToWideChar(CP_UTF8, 0, utf8, n, nullptr, 0) : 0;
  std::wstring text(size_t(units) + 1, L'\0');
  text[0] = L'\xFEFF';
  if (units) MultiByteToWideChar(CP_UTF8, 0, utf8, n, text.data() + 1, units);
  return MovableCopy(text.data(), text.size() * sizeof(wchar_t));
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

// The line after a stopping error's log entry: where the error happened.
void ReportStop(int64_t error, const std::string &script) {
  if (g_reported.number == error && g_reported.line > 0)
    fprintf(stderr, "qor: error %lld on line %d of %s\n", static_cast<long long>(error), g_reported.line,
            g_reported.file.c_str());
  else
    fprintf(stderr, "qor: error %lld in %s\n", static_cast<long long>(error), script.c_str());
}

int Usage() {
  fprintf(stderr, "usage: qor [--dialogs] [--error-log FILE] SCRIPT [PARAM...]\n");
  return EXIT_HOST_FAILURE;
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
    return EXIT_HOST_FAILURE;
  }
  auto init = reinterpret_cast<DoDaDllInitFn>(GetProcAddress(lib, "DoDaDllInit"));
  auto process = reinterpret_cast<ProcessFn>(GetProcAddress(lib, "ProcessDaBatBuffer"));
  auto services = reinterpret_cast<ServicesFn>(GetProcAddress(lib, "DLLServices"));
  if (!init || !process || !services) {
    fprintf(stderr, "qor: KVRUN64I.dll lacks its entry points\n");
    return EXIT_HOST_FAILURE;
  }

  wchar_t full[MAX_PATH];
  if (!GetFullPathNameW(script.c_str(), MAX_PATH, full, nullptr)) return Usage();
  HGLOBAL text = ReadScript(full);
  if (!text) {
    fprintf(stderr, "qor: cannot read %s\n", ToAnsi(script).c_str());
    return EXIT_HOST_FAILURE;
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
    return EXIT_HOST_FAILURE;
  }

  std::string logPath = ToAnsi(errorLog);
  bool liveLog = !dialogs && logPath.empty();
  if (!dialogs) {
    if (liveLog) logPath = StartLiveLog();
    if (logPath.empty()) {
      fprintf(stderr, "qor: cannot make a temporary error log\n");
      return EXIT_HOST_FAILURE;
    }
    services(context, DLLS_NO_DIALOG_MODE, logPath.data(), nullptr, 1, 0);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  services(context, DLLS_SET_HOOKS, nullptr, nullptr, HOOK_BIT_RUN_ERROR, 0);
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
  EndLiveLog();

  // A run that stopped on an error leaves a result of 0 and its error number; a script that could
  // not be loaded (a missing #include) leaves its error number too.
  bool stopped = result == 0 && finalError != 0 && finalError != 9000;
  if (!ran && !stopped) {
    fprintf(stderr, "qor: the script could not be run\n");
    return EXIT_HOST_FAILURE;
  }
  if (stopped) {
    // Where standard error holds the entry, the place of the error follows it.
    if (liveLog) ReportStop(finalError, source);
    return EXIT_STOPPED_BY_ERROR;
  }
  return g_exitCode;
}
