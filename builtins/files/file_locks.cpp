/*
 * Asks the Restart Manager which processes hold a file and joins their image paths into one
 * delimited text. FileLockItemize gets the context's RmApi object from RmGetObject, has RmLoad
 * fill its entry points, then opens a session for the located file, lists its processes and ends
 * the session. The object stays on the context between calls until RmFreeObject, so the library is
 * loaded once. Failures travel through ErrorNumber, and the text gathered so far, possibly empty,
 * is still stored as the result.
 */
#include "builtins/files/file_locks.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/growing_block.h"
#include "builtins/files/locate.h"
#include "engine/error_report.h"
#include <cwchar>

namespace {

constexpr uint32_t LOCATE_AREA = 280;
constexpr UINT STACK_RECORDS = 4;
constexpr DWORD IMAGE_AREA = 260;
constexpr const char *LABEL = "FileLockItemize";

using ProcessNames = GrowingBlock<wchar_t>;

// The type of the target pointer is deduced, so one template fills entry points of different
// signatures.
template <class F>
void Take(F &to, FARPROC from) {
  to = reinterpret_cast<F>(reinterpret_cast<void *>(from));
}

int Failed(BDS *ctx, DWORD code) {
  AddApiErrorInfo(ctx, code, LABEL);
  ctx->ErrorNumber = ERR_FUNCTION_FAILED;
  return 0;
}

// On success the caller owns the session and must end it. After a failed registration it is ended
// here, because the caller then never sees it.
int RmSessionStart(RmApi *api, const wchar_t *file, DWORD *session) {
  // The system writes its session key here; the buffer is required although the key is not used
  // afterwards.
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD code = api->StartSession(session, 0, key);
  if (code != ERROR_SUCCESS) return Failed(api->ctx, code);
  LPCWSTR files[1] = {file};
  code = api->RegisterResources(*session, 1, files, 0, nullptr, 0, nullptr);
  if (code == ERROR_SUCCESS) return 1;
  api->EndSession(*session);
  return Failed(api->ctx, code);
}

// The process of a record, when it is still the one that started at the recorded time.
HANDLE OpenRecordedProcess(const RM_PROCESS_INFO &record) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, record.Process.dwProcessId);
  if (!process) return nullptr;
  FILETIME created, exited, kernel, user;
  // Process ids are reused, so an id alone could name a newer process; the creation time tells
  // them apart.
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) &&
      !CompareFileTime(&created, &record.Process.ProcessStartTime))
    return process;
  CloseHandle(process);
  return nullptr;
}

int RmProcessList(RmApi *api, DWORD session, ProcessNames &text) {
  BDS *ctx = api->ctx;
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  DWORD code = api->GetList(session, &needed, &count, nullptr, &reasons);
  // With no room offered, the first call only asks for the size; success with nothing needed means
  // that no process holds the file.
  if (code == ERROR_SUCCESS && !needed) return 1;
  if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) return Failed(ctx, code);
  RM_PROCESS_INFO onStack[STACK_RECORDS];
  GrowingBlock<RM_PROCESS_INFO> onHeap(STACK_RECORDS, 0, 0);
  RM_PROCESS_INFO *records = onStack;
  // A process that opens the file between the two calls asks for more room: a few more tries.
  for (int attempt = 0;; ++attempt) {
    if (needed > STACK_RECORDS) {
      if (!onHeap.Reserve(needed)) return ctx->ErrorNumber = ERR_NO_MEMORY, 0;
      records = onHeap.data;
    }
    // On input, count is the room available: 3 needed records use the 4 on the stack, 9 go to the
    // heap block.
    count = UINT(needed > STACK_RECORDS ? onHeap.capacity : STACK_RECORDS);
    code = api->GetList(session, &needed, &count, records, &reasons);
    if (code == ERROR_SUCCESS) break;
    // Attempts 0, 1 and 2 make three calls at most; ERROR_MORE_DATA on the third is a failure.
    if (code != ERROR_MORE_DATA || attempt == 2) return Failed(ctx, code);
  }
  const wchar_t delimiter = ctx->ListDelimiterW;
  for (UINT k = 0; k < count; ++k) {
    HANDLE process = OpenRecordedProcess(records[k]);
    // A process that has ended or cannot be opened is left out without an error.
    if (!process) continue;
    wchar_t image[IMAGE_AREA];
    DWORD units = IMAGE_AREA;
    const bool path = api->QueryImageName(process, 0, image, &units) && units < IMAGE_AREA;
    CloseHandle(process);
    const wchar_t *name = path ? image : records[k].strAppName;
    // The delimiter goes before each name once the text holds something. When memory runs out the
    // text is emptied, so no partial list is returned.
    if ((text.used && !text.Append(&delimiter, 1)) || !text.Append(name, wcslen(name))) {
      text.used = 0;
      ctx->ErrorNumber = ERR_NO_MEMORY;
      return 0;
    }
  }
  return 1;
}

void RmSessionEnd(RmApi *api, DWORD session) {
  const DWORD code = api->EndSession(session);
  // An error already set by the listing is kept in preference to this one.
  if (code != ERROR_SUCCESS && !api->ctx->ErrorNumber) Failed(api->ctx, code);
}

}  // namespace

RmApi *RmGetObject(BDS *ctx) {
  if (!ctx->RestartManager) {
    auto *api = static_cast<RmApi *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RmApi)));
    if (!api) return ctx->ErrorNumber = ERR_NO_MEMORY, nullptr;
    api->ctx = ctx;
    ctx->RestartManager = api;
  }
  RmApi *api = static_cast<RmApi *>(ctx->RestartManager);
  api->ctx = ctx;
  return api;
}

int RmLoad(RmApi *api) {
  if (api->loaded) return 1;
  if (!api->library) {
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    api->library = LoadLibraryA("Rstrtmgr.dll");
    SetErrorMode(previous);
  }
  if (!api->library) return 0;
  Take(api->StartSession, GetProcAddress(api->library, "RmStartSession"));
  Take(api->RegisterResources, GetProcAddress(api->library, "RmRegisterResources"));
  Take(api->GetList, GetProcAddress(api->library, "RmGetList"));
  Take(api->EndSession, GetProcAddress(api->library, "RmEndSession"));
  // kernel32 is always mapped into the process, so its handle is borrowed and not freed.
  Take(api->QueryImageName, GetProcAddress(GetModuleHandleA("kernel32"), "QueryFullProcessImageNameW"));
  // If an entry point is missing, the library handle stays and a later call only repeats the
  // lookups.
  api->loaded = api->StartSession && api->RegisterResources && api->GetList && api->EndSession && api->QueryImageName;
  return api->loaded;
}

void RmFreeObject(BDS *ctx) {
  auto *api = static_cast<RmApi *>(ctx->RestartManager);
  if (!api) return;
  if (api->library) FreeLibrary(api->library);
  HeapFree(GetProcessHeap(), 0, api);
  ctx->RestartManager = nullptr;
}

int FileLockItemize(BDS *ctx, resultants *result, const wchar_t *file, int32_t reportMissing) {
  ProcessNames text(1024, 1024, 1);
  RmApi *api = RmGetObject(ctx);
  if (api && !RmLoad(api)) ctx->ErrorNumber = ERR_NOT_SUPPORTED;
  wchar_t found[LOCATE_AREA] = {};
  if (api && api->loaded) {
    if (!file || !*file || LocateFileW(ctx, found, file, LOCATE_AREA, 0) == LOCATE_NOT_FOUND) {
      if (reportMissing) ctx->ErrorNumber = ERR_LOCK_FILE_NOT_FOUND;
    } else {
      DWORD session = 0;
      if (RmSessionStart(api, found, &session)) {
        RmProcessList(api, session, text);
        RmSessionEnd(api, session);
      }
    }
  }
  // Storing the result may change the error number, so the one from the query is put back
  // afterwards.
  const uint16_t pending = ctx->ErrorNumber;
  if (!SetResultText<wchar_t>(ctx, result, text.used ? text.data : L"", text.used)) return 0;
  ctx->ErrorNumber = pending;
  return 1;
}
