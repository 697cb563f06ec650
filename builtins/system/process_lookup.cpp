/*
 * Finds a process by id or module name through up to three sources in order: the terminal-session
 * list when the caller asks for it, the registry performance data, then a Toolhelp snapshot. The
 * lookup text becomes a Wanted, against which each source tests its entries until the first match.
 * Existence checks, waiting and ending by module name are built on that lookup, where 0 means no
 * match and -1 a failed lookup or an unusable name. The counter index texts stay in the context,
 * so later lookups can reuse them.
 */
#include "builtins/system/process_lookup.h"
#include "builtins/system/process_text.h"
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_programs.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include <winperf.h>
#include <tlhelp32.h>
#include <wtsapi32.h>
#include <string>
#include <vector>

namespace {

// Both the first buffer size and the growth step: a second try has 32768 bytes.
constexpr DWORD PERF_BUFFER_STEP = 16384;

// What a lookup looks for: a process id, or a module's name part with an optional extension.
struct Wanted {
  // Chooses what is compared: when true only id counts, and the name fields stay empty.
  bool byId = false;
  DWORD id = 0;
  std::wstring name, extension;   // without directory and dot
  bool hasExtension = false;

  // Case is ignored. A wanted "edit" matches edit.exe and edit.com, while "edit.exe" matches only
  // the first.
  bool MatchesFile(const std::wstring &file) const {
    size_t dot = file.find_last_of(L'.');
    std::wstring part = dot == std::wstring::npos ? file : file.substr(0, dot);
    std::wstring ext = dot == std::wstring::npos ? L"" : file.substr(dot + 1);
    if (lstrcmpiW(part.c_str(), name.c_str()) != 0) return false;
    return !hasExtension || lstrcmpiW(ext.c_str(), extension.c_str()) == 0;
  }
  // Performance-data instances carry no extension: the name part, or the whole name, matches.
  bool MatchesInstance(const std::wstring &instance) const {
    // The wanted extension is not checked here, as the instance cannot show it: "edit.com" also
    // matches the instance "edit" of a running edit.exe.
    if (lstrcmpiW(instance.c_str(), name.c_str()) == 0) return true;
    // A dot may belong to the name itself. "my.app" was split into my and app, but the instance of
    // my.app.exe is "my.app", so the parts are joined again.
    std::wstring full = name + L"." + extension;
    return hasExtension && lstrcmpiW(instance.c_str(), full.c_str()) == 0;
  }
};

// "C:\Tools\edit.exe" gives the name edit and the extension exe. A text that ends in a separator,
// or is just ".exe", leaves the name empty and gives false.
bool ParseWanted(const std::wstring &text, Wanted &w) {
  size_t slash = text.find_last_of(L"\\/:");
  std::wstring file = slash == std::wstring::npos ? text : text.substr(slash + 1);
  size_t dot = file.find_last_of(L'.');
  w.name = dot == std::wstring::npos ? file : file.substr(0, dot);
  w.hasExtension = dot != std::wstring::npos;
  w.extension = w.hasExtension ? file.substr(dot + 1) : L"";
  return !w.name.empty();
}

// Step 2: the terminal-session enumeration. 1 when it answered (id or 0 in found), 0 when it could not.
int FindInSession(const Wanted &w, int32_t &found) {
  // Loaded at run time, so that a missing library or entry point gives 0 and the caller goes on to
  // the next source.
  HMODULE library = LoadLibraryA("wtsapi32.dll");
  if (!library) return 0;
  using Enumerate = BOOL(WINAPI *)(HANDLE, DWORD, DWORD, WTS_PROCESS_INFOW **, DWORD *);
  using FreeMemory = void(WINAPI *)(void *);
  using QuerySession = BOOL(WINAPI *)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR *, DWORD *);
  auto enumerate = reinterpret_cast<Enumerate>(reinterpret_cast<void *>(GetProcAddress(library, "WTSEnumerateProcessesW")));
  auto freeMemory = reinterpret_cast<FreeMemory>(reinterpret_cast<void *>(GetProcAddress(library, "WTSFreeMemory")));
  auto query = reinterpret_cast<QuerySession>(
      reinterpret_cast<void *>(GetProcAddress(library, "WTSQuerySessionInformationW")));
  int answered = 0;
  if (enumerate && freeMemory && query) {
    LPWSTR sessionText = nullptr;
    DWORD bytes = 0;
    if (query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSSessionId, &sessionText, &bytes) && sessionText) {
      // For WTSSessionId the buffer holds a binary number despite its text type. It must be read
      // before it is freed.
      DWORD session = *reinterpret_cast<DWORD *>(sessionText);
      freeMemory(sessionText);
      WTS_PROCESS_INFOW *list = nullptr;
      DWORD count = 0;
      if (enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) {
        // From here the answer is final: found = 0 means not running in this session, and
        // FindProcess does not widen the search to other sessions.
        answered = 1;
        found = 0;
        for (DWORD i = 0; i < count && !found; ++i) {
          if (list[i].SessionId != session) continue;
          if (w.byId ? list[i].ProcessId == w.id
                     : list[i].pProcessName && w.MatchesFile(list[i].pProcessName))
            found = int32_t(list[i].ProcessId);
        }
        freeMemory(list);
      }
    }
  }
  FreeLibrary(library);
  return answered;
}

// Records the reason and gives the -1 that the caller returns. Only the operation pointer is kept,
// so it must outlive the failure record, as a string literal does.
int32_t Failed(LookupFailure &failure, DWORD code, const char *operation) {
  failure = {code, operation};
  return -1;
}

// Step 3: the "Process" object of the performance data; -1 with the failure when it cannot be read.
int32_t FindInPerformanceData(BDS *ctx, const Wanted &w, LookupFailure &failure) {
  // An empty text marks an index as not yet known. A successful lookup is thus done once per
  // context, and a failed one is tried again next time.
  if (!ctx->CounterProcess[0]) GetMyCounterIndex("Process", ctx->CounterProcess, sizeof ctx->CounterProcess);
  if (!ctx->CounterIdProcess[0])
    GetMyCounterIndex("ID Process", ctx->CounterIdProcess, sizeof ctx->CounterIdProcess);
  if (!ctx->CounterProcess[0]) return Failed(failure, GetLastError(), "GetMyCounterIndex (1)");
  if (!ctx->CounterIdProcess[0]) return Failed(failure, GetLastError(), "GetMyCounterIndex (2)");
  DWORD size = PERF_BUFFER_STEP;
  std::vector<BYTE> data;
  LONG r;
  // This key does not report the size it needs, so the buffer grows by a fixed step until the data
  // fits. bytes is set anew each round because the call changes it.
  for (;;) {
    data.resize(size);
    DWORD bytes = size;
    r = RegQueryValueExA(HKEY_PERFORMANCE_DATA, ctx->CounterProcess, nullptr, nullptr, data.data(), &bytes);
    if (r != ERROR_MORE_DATA) break;
    size += PERF_BUFFER_STEP;
  }
  // Closing this predefined key lets the system release the performance data providers, so it is
  // done before the result is tested.
  RegCloseKey(HKEY_PERFORMANCE_DATA);
  if (r != ERROR_SUCCESS) return Failed(failure, DWORD(r), "RegQueryValueEx");
  const auto *block = reinterpret_cast<const PERF_DATA_BLOCK *>(data.data());
  // The query takes the index as text, but the counter definitions hold it as a number.
  const DWORD idIndex = DWORD(TextToIntA(ctx->CounterIdProcess));
  const BYTE *end = data.data() + data.size();
  const auto *object = reinterpret_cast<const PERF_OBJECT_TYPE *>(data.data() + block->HeaderLength);
  const BYTE *objectBase = reinterpret_cast<const BYTE *>(object);
  if (block->NumObjectTypes == 0 || objectBase + sizeof(PERF_OBJECT_TYPE) > end)
    return Failed(failure, 0, "'Performance counter not found'");
  const auto *counter = reinterpret_cast<const PERF_COUNTER_DEFINITION *>(objectBase + object->HeaderLength);
  long offset = -1;
  for (DWORD i = 0; i < object->NumCounters && reinterpret_cast<const BYTE *>(counter + 1) <= end; ++i) {
    if (counter->CounterNameTitleIndex == idIndex) {
      // The offset counts from the start of an instance's counter block, so this one value serves
      // for each instance below.
      offset = long(counter->CounterOffset);
      break;
    }
    counter = reinterpret_cast<const PERF_COUNTER_DEFINITION *>(reinterpret_cast<const BYTE *>(counter) + counter->ByteLength);
  }
  if (offset < 0) return Failed(failure, 0, "'Performance counter not found'");
  const BYTE *p = objectBase + object->DefinitionLength;
  // An object without instances has the count -1, for which the signed loop does not run.
  for (long i = 0; i < object->NumInstances; ++i) {
    const auto *instance = reinterpret_cast<const PERF_INSTANCE_DEFINITION *>(p);
    if (p + sizeof *instance > end) break;
    // Each instance definition is followed directly by its counter block, and the next instance
    // starts where that block ends.
    const auto *counters = reinterpret_cast<const PERF_COUNTER_BLOCK *>(p + instance->ByteLength);
    const BYTE *idAt = reinterpret_cast<const BYTE *>(counters) + offset;
    if (idAt + sizeof(DWORD) > end) break;
    DWORD id = *reinterpret_cast<const DWORD *>(idAt);
    std::wstring name;
    if (instance->NameOffset && instance->NameLength) {
      const wchar_t *text = reinterpret_cast<const wchar_t *>(p + instance->NameOffset);
      // NameLength is in bytes and includes the terminator: "notepad" has 16 bytes, so 8 units,
      // which wcsnlen then cuts to 7.
      size_t units = instance->NameLength / sizeof(wchar_t);
      name.assign(text, units);
      name.resize(wcsnlen(name.c_str(), units < 260 ? units : 260));
    }
    if (w.byId ? id == w.id : w.MatchesInstance(name)) return int32_t(id);
    p = reinterpret_cast<const BYTE *>(counters) + counters->ByteLength;
  }
  return 0;
}

// The fallback of step 3: the process snapshot, its file names read as instance names, so that the
// same names match. -1 when no snapshot can be taken.
int32_t FindInSnapshot(const Wanted &w) {
  std::vector<SnapshotProcess> processes;
  if (!TakeProcessSnapshot(processes)) return -1;
  for (const SnapshotProcess &p : processes)
    if (w.byId ? p.id == w.id : w.MatchesInstance(InstanceNameOf(p.file))) return int32_t(p.id);
  return 0;
}

// A performance-data failure is logged only if the snapshot fails too, and the log entry then
// names the performance-data reason.
int32_t FindProcess(BDS *ctx, const Wanted &w, int sessionOnly) {
  int32_t found = 0;
  if (sessionOnly && FindInSession(w, found)) return found;
  LookupFailure failure;
  found = FindInPerformanceData(ctx, w, failure);
  if (found >= 0) return found;
  found = FindInSnapshot(w);
  if (found < 0) LogApiError(ctx, failure.code, failure.operation, 0);
  return found;
}

int32_t FindByText(BDS *ctx, const std::wstring &text, int sessionOnly, int byId) {
  Wanted w;
  if (byId) {
    w.byId = true;
    w.id = DWORD(TextToIntW(text.c_str()));
  } else if (!ParseWanted(text, w)) {
    LogApiError(ctx, 0, "'Invalid application name'", 0);
    return -1;
  }
  return FindProcess(ctx, w, sessionOnly);
}

// The window a TerminateApp name names: the script's window for an empty name, a window id, or a
// title pattern, looked for once as WinExist looks.
template <class Ch>
HWND TerminateWindow(BDS *ctx, const Ch *name) {
  if (!name || !*name) return ctx->ScriptWindow;
  if constexpr (sizeof(Ch) == 1) return FindWindowByName(ctx, name, 0);
  else return FindWindowByNameW(ctx, name, 0);
}

// Types 0 and 1 ask a window to close and answer whether it is gone. Types 2 and 3 end a process
// without asking it.
template <class Ch>
int32_t TerminateApp(BDS *ctx, const Ch *name, int32_t nameType, int32_t flag) {
  HWND window = nullptr;
  // Only type 3 does without a window. An unknown type such as 5 passes this check first, so a bad
  // window is reported before the bad type.
  if (nameType != 3) {
    window = TerminateWindow(ctx, name);
    if (!window || !IsWindow(window)) {
      ctx->ErrorNumber = ERR_TERMINATEAPP_WINDOW;
      return 0;
    }
  }
  if (nameType == 0 || nameType == 1) {
    // The script's own window is sent no message. The request is passed on as ERR_EXIT in
    // ErrorNumber, with 1 as the answer.
    if (nameType == 0 && window == ctx->ScriptWindow) {
      ctx->ErrorNumber = ERR_EXIT;
      return 1;
    }
    // A bounded send: a hung program must not hold the script.
    DWORD_PTR answer = 0;
    if (nameType == 0) SendMessageTimeoutW(window, WM_SYSCOMMAND, 0x540, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    else SendMessageTimeoutW(window, WM_USER + 24, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    // Gives the window time to disappear before IsWindow decides. A program still asking its user
    // a question keeps its window, and the answer is 0.
    RequestPump(ctx);
    PumpMessages(ctx);
    WaitWithMessages(ctx, 500);
    if (ctx->TerminateFlag) return 0;
    return IsWindow(window) ? 0 : 1;
  }
  DWORD id = 0;
  if (nameType == 2) {
    GetWindowThreadProcessId(window, &id);
  } else if (nameType == 3) {
    std::wstring text;
    if constexpr (sizeof(Ch) == 1) text = ProcessText<char>::Wide(name);
    else text = name ? name : L"";
    id = DWORD(FindByText(ctx, text, flag == 1, 0));
  } else {
    ctx->ErrorNumber = ERR_TERMINATEAPP_NAME_TYPE;
    return 0;
  }
  // 0 is no match and -1, here the largest DWORD, a failed lookup. Neither may reach OpenProcess.
  if (id == 0 || id == DWORD(-1)) return 0;
  // The result is ignored because many processes, such as the user's own, can be opened without
  // this privilege.
  EnablePrivilege(ctx, "SeDebugPrivilege");
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (!process) return 0;
  // The process gets exit code 0. Termination is asynchronous, so it may still be listed for a
  // moment after the answer 1.
  BOOL ended = TerminateProcess(process, 0);
  CloseHandle(process);
  return ended ? 1 : 0;
}

}  // namespace

bool TakeProcessSnapshot(std::vector<SnapshotProcess> &processes) {
  processes.clear();
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  using Create = HANDLE(WINAPI *)(DWORD, DWORD);
  using Walk = BOOL(WINAPI *)(HANDLE, PROCESSENTRY32W *);
  auto create = reinterpret_cast<Create>(reinterpret_cast<void *>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
  auto first = reinterpret_cast<Walk>(reinterpret_cast<void *>(GetProcAddress(kernel, "Process32FirstW")));
  auto next = reinterpret_cast<Walk>(reinterpret_cast<void *>(GetProcAddress(kernel, "Process32NextW")));
  if (!create || !first || !next) return false;
  HANDLE snapshot = create(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry))
    processes.push_back({entry.th32ProcessID, entry.szExeFile});
  CloseHandle(snapshot);
  return true;
}

// Only the last extension goes: my.app.exe gives "my.app". A name whose only dot comes first, such
// as ".tool", stays whole.
std::wstring InstanceNameOf(const std::wstring &file) {
  size_t slash = file.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

int32_t FindProcessByNameA(BDS *ctx, const char *name, int sessionOnly, int byId) {
  return FindByText(ctx, ProcessText<char>::Wide(name), sessionOnly, byId);
}

int32_t FindProcessByNameW(BDS *ctx, const wchar_t *name, int sessionOnly) {
  return FindByText(ctx, name ? name : L"", sessionOnly, 0);
}

int32_t AppExistWait(BDS *ctx, const char *program, int32_t mode, int32_t flags, int32_t retries) {
  const int sessionOnly = flags & 1, byId = (flags & 2) != 0;
  // retries = 2 means three lookups. An id, or a negative retries, gets a single one.
  int32_t tries = byId || retries < 0 ? 1 : retries + 1;
  bool found = false;
  for (int32_t i = 0; i < tries && !found; ++i) {
    int32_t id = FindProcessByNameA(ctx, program, sessionOnly, byId);
    // A failed lookup ends the call at once, as opposed to 0, which is worth another try.
    if (id == -1) return 0;
    if (id > 0) {
      found = true;
      break;
    }
    // Follows each miss, the last one included, so even a single failed try takes this wait before
    // the answer 0.
    WaitWithMessages(ctx, 500);
    if (ctx->TerminateFlag) return 0;
  }
  if (!found) return 0;
  if (mode == 0) return 1;
  // Polls until no process matches. A second process of the same name keeps the wait going, and a
  // failed lookup gives 0 so that it is not taken for the program's end.
  for (;;) {
    PumpMessages(ctx);
    WaitWithMessages(ctx, 500);
    if (ctx->TerminateFlag) return 0;
    int32_t id = FindProcessByNameA(ctx, program, sessionOnly, byId);
    if (id == -1) return 0;
    if (id == 0) return 1;
  }
}

int32_t TerminateAppA(BDS *ctx, const char *name, int32_t nameType, int32_t flag) {
  return TerminateApp<char>(ctx, name, nameType, flag);
}
int32_t TerminateAppW(BDS *ctx, const wchar_t *name, int32_t nameType, int32_t flag) {
  return TerminateApp<wchar_t>(ctx, name, nameType, flag);
}
