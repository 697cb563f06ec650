/*
 * Names the program that owns a window. GetWindowExeName gets the process id from the window,
 * searches the system's performance data for it, and turns to the process snapshot only when that
 * data cannot be used. The inner lookups share one code for this: 1 found, 0 not there, -1 source
 * unusable. The performance path needs the index texts CounterProcess and CounterIdProcess in the
 * context, which GetMyCounterIndex must have filled beforehand.
 */
#include "builtins/windows/window_programs.h"
#include "engine/error_numbers.h"
#include <winperf.h>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>
#include "builtins/data/strings_text.h"
#include "builtins/system/process_lookup.h"
#include "builtins/windows/window_lookup.h"
#include "engine/error_report.h"
#include "engine/number_text.h"

namespace {

constexpr DWORD PERF_BUFFER_STEP = 16384;
constexpr size_t COUNTER_NAME_UNITS = 256, INSTANCE_NAME_BYTES = 260;
// The 009 list holds the English counter names, so "Process" is found whatever the language of the
// system.
const char COUNTER_KEY[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009";

// Returns 0 so that a caller can log, empty its buffer and leave in one statement. The buffer must
// hold at least one byte.
int32_t Fail(BDS *ctx, DWORD code, const char *operation, char *buffer) {
  LogApiError(ctx, code, operation, 1);
  buffer[0] = 0;
  return 0;
}

// Reads the "Process" object of the performance data into a heap block (null on failure).
BYTE *ReadProcessData(BDS *ctx, DWORD *bytes, LookupFailure &failure) {
  DWORD size = 0;
  // This call only tests whether the data can be read. Its size is not used, since performance
  // data can grow before the next call.
  LONG rc = RegQueryValueExA(HKEY_PERFORMANCE_DATA, ctx->CounterProcess, nullptr, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
    failure = {DWORD(rc), "RegQueryValueEx"};
    return nullptr;
  }
  HANDLE heap = GetProcessHeap();
  DWORD capacity = PERF_BUFFER_STEP;
  auto *data = static_cast<BYTE *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, capacity));
  if (!data) {
    failure = {GetLastError(), "HeapAlloc"};
    return nullptr;
  }
  for (;;) {
    // Must be set again on each turn, because the call overwrites it and leaves no dependable size
    // after ERROR_MORE_DATA. Data of 40000 bytes succeeds on the third turn, at 49152.
    size = capacity;
    rc = RegQueryValueExA(HKEY_PERFORMANCE_DATA, ctx->CounterProcess, nullptr, nullptr, data, &size);
    if (rc != ERROR_MORE_DATA) break;
    capacity += PERF_BUFFER_STEP;
    // Kept in a separate pointer: when growing fails, the old block is still allocated and has to
    // be freed.
    auto *grown = static_cast<BYTE *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, data, capacity));
    if (!grown) {
      failure = {GetLastError(), "HeapReAlloc"};
      HeapFree(heap, 0, data);
      return nullptr;
    }
    data = grown;
  }
  if (rc != ERROR_SUCCESS) {
    failure = {DWORD(rc), "RegQueryValueEx"};
    HeapFree(heap, 0, data);
    return nullptr;
  }
  *bytes = size;
  // The caller owns the block and releases it with HeapFree on the process heap.
  return data;
}

// The instance name of the process in the performance data: 1 found, 0 not there, -1 when the data
// cannot be used (the failure filled in).
int ProgramFromPerformanceData(BDS *ctx, DWORD pid, char *text, LookupFailure &failure) {
  if (!ctx->CounterProcess[0]) {
    failure = {0, "GetMyCounterIndex (1)"};
    return -1;
  }
  DWORD bytes = 0;
  BYTE *data = ReadProcessData(ctx, &bytes, failure);
  int found = -1;
  if (data) {
    if (!ctx->CounterIdProcess[0]) {
      failure = {0, "GetMyCounterIndex (2)"};
    } else {
      found = FindProcessInstanceName(data, bytes, DWORD(atol(ctx->CounterIdProcess)), pid, text,
                                      INSTANCE_NAME_BYTES);
      if (found < 0) failure = {0, "'Performance counter not found'"};
    }
    HeapFree(GetProcessHeap(), 0, data);
  }
  // Closing the predefined key lets the system release what the query opened, so this runs after a
  // failed read too.
  RegCloseKey(HKEY_PERFORMANCE_DATA);
  return found;
}

// The same name from the process snapshot: its file name without the extension.
int ProgramFromSnapshot(DWORD pid, char *text) {
  std::vector<SnapshotProcess> processes;
  if (!TakeProcessSnapshot(processes)) return -1;
  for (const SnapshotProcess &p : processes) {
    if (p.id != pid) continue;
    std::wstring name = InstanceNameOf(p.file);
    int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), int(name.size()), text, int(INSTANCE_NAME_BYTES - 1),
                                nullptr, nullptr);
    // With an explicit length the conversion writes no terminator; the one byte held back above
    // leaves room for it.
    text[n > 0 ? n : 0] = 0;
    return 1;
  }
  return 0;
}

// Whether [offset, offset + length) lies inside a block of bytes.
bool Inside(size_t offset, size_t length, size_t bytes) { return offset <= bytes && length <= bytes - offset; }

}  // namespace

// The list alternates index and name, each null-terminated, and ends at an empty text or after the
// given bytes. In "2", "System", "4", "Memory" the name "Memory" leaves "4" in the buffer.
int FindCounterIndex(const char *list, size_t bytes, const char *name, char *buffer, size_t size) {
  const char *p = list, *end = list + bytes;
  while (size && p < end && *p) {
    size_t n = 0;
    while (p < end && *p && n < size) buffer[n++] = *p++;
    // An index that fills the buffer has no room for its terminator, so the walk gives up rather
    // than return a cut number: "1234" fails with a size of 4, "230" fits.
    if (n == size) break;
    buffer[n] = 0;
    if (++p >= end) break;
    char counter[COUNTER_NAME_UNITS];
    size_t m = 0;
    while (p < end && *p && m < COUNTER_NAME_UNITS) counter[m++] = *p++;
    if (m == COUNTER_NAME_UNITS) break;
    counter[m] = 0;
    if (!strcmp(counter, name)) return 1;
    ++p;
  }
  // The walk writes each index before it knows the name, so a failed search has to clear the last
  // one.
  if (size) buffer[0] = 0;
  return 0;
}

int GetMyCounterIndex(const char *name, char *buffer, size_t size) {
  if (size) buffer[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, COUNTER_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD bytes = 0;
  int found = 0;
  if (RegQueryValueExA(key, "Counter", nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes + 2);
    auto *list = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
    // On return bytes is the length really read, and FindCounterIndex stops there without relying
    // on a closing null. If the value has grown since the first query, this call fails and the
    // result stays 0.
    if (list && RegQueryValueExA(key, "Counter", nullptr, nullptr, reinterpret_cast<BYTE *>(list), &bytes) ==
                    ERROR_SUCCESS)
      found = FindCounterIndex(list, bytes, name, buffer, size);
    if (list) GlobalUnlock(block);
    if (block) GlobalFree(block);
  }
  RegCloseKey(key);
  return found;
}

// Walks from the block header to the object behind it, through the counter definitions to learn
// where the process id lies, then through the instances until one holds pid.
int FindProcessInstanceName(const void *data, size_t bytes, DWORD idCounter, DWORD pid, char *name, size_t size) {
  // The block comes from outside: every offset is checked against its size.
  const auto *base = static_cast<const BYTE *>(data);
  if (size) name[0] = 0;
  if (!Inside(0, sizeof(PERF_DATA_BLOCK), bytes)) return 0;
  const auto *block = reinterpret_cast<const PERF_DATA_BLOCK *>(base);
  size_t objectAt = block->HeaderLength;
  if (!Inside(objectAt, sizeof(PERF_OBJECT_TYPE), bytes)) return 0;
  const auto *object = reinterpret_cast<const PERF_OBJECT_TYPE *>(base + objectAt);
  size_t at = objectAt + object->HeaderLength;
  bool known = false;
  DWORD counterOffset = 0;
  for (DWORD i = 0; i < object->NumCounters; ++i) {
    if (!Inside(at, sizeof(PERF_COUNTER_DEFINITION), bytes)) return 0;
    const auto *def = reinterpret_cast<const PERF_COUNTER_DEFINITION *>(base + at);
    if (def->CounterNameTitleIndex == idCounter) {
      known = true;
      // The offset counts from the start of a counter block and is the same for each instance of
      // the object.
      counterOffset = def->CounterOffset;
      break;
    }
    if (!def->ByteLength) return 0;
    at += def->ByteLength;
  }
  // Not 0: without this counter no process can be matched, and -1 sends the caller on to the
  // snapshot.
  if (!known) return -1;
  // DefinitionLength covers the object header and all its counter definitions, so this is the
  // first instance. A negative instance count skips the loop.
  at = objectAt + object->DefinitionLength;
  for (LONG i = 0; i < object->NumInstances; ++i) {
    if (!Inside(at, sizeof(PERF_INSTANCE_DEFINITION), bytes)) return 0;
    const auto *instance = reinterpret_cast<const PERF_INSTANCE_DEFINITION *>(base + at);
    // Each instance definition, its name included, is followed directly by its own counter block.
    size_t counters = at + instance->ByteLength;
    if (!instance->ByteLength || !Inside(counters, sizeof(PERF_COUNTER_BLOCK), bytes)) return 0;
    const auto *values = reinterpret_cast<const PERF_COUNTER_BLOCK *>(base + counters);
    if (Inside(counters + counterOffset, sizeof(DWORD), bytes)) {
      DWORD value;
      memcpy(&value, base + counters + counterOffset, sizeof value);
      if (value == pid) {
        size_t nameAt = at + instance->NameOffset;
        if (instance->NameLength && Inside(nameAt, instance->NameLength, bytes) && size) {
          // NameLength is in bytes and may include the terminator: "calc" with 10 bytes is 5
          // units, cut to 4 at the null.
          std::wstring_view wide(reinterpret_cast<const wchar_t *>(base + nameAt), instance->NameLength / 2);
          if (size_t end = wide.find(L'\0'); end != wide.npos) wide = wide.substr(0, end);
          int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), name, int(size - 1), nullptr,
                                      nullptr);
          name[n > 0 ? n : 0] = 0;
        }
        return 1;
      }
    }
    if (!values->ByteLength) return 0;
    at = counters + values->ByteLength;
  }
  return 0;
}

int32_t GetWindowExeName(BDS *ctx, HWND window, char *buffer, size_t size) {
  if (!size) return 0;
  buffer[0] = 0;
  if (!IsWindow(window)) return Fail(ctx, GetLastError(), "IsWindow", buffer);
  char text[INSTANCE_NAME_BYTES > MAX_PATH ? INSTANCE_NAME_BYTES : MAX_PATH] = "";
  if (window == ctx->ScriptWindow) {
    GetModuleFileNameA(nullptr, text, sizeof text);
  } else {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!pid) return Fail(ctx, GetLastError(), "GetWindowThreadProcessId", buffer);
    LookupFailure failure;
    int found = ProgramFromPerformanceData(ctx, pid, text, failure);
    // Only -1 leads to the snapshot; a process absent from readable performance data stays not
    // found. If the snapshot fails as well, the failure logged is that of the performance data.
    if (found < 0) found = ProgramFromSnapshot(pid, text);
    if (found < 0) LogApiError(ctx, failure.code, failure.operation, 1);
    if (found <= 0) text[0] = 0;
    else if (!lstrcmpiA(text, "ntvdm")) lstrcpyA(text, "(16-bit application)");
  }
  xstrcpyA(ctx, buffer, text, size);
  return int32_t(strlen(buffer));
}

void WinExeNameW(BDS *ctx, resultants *result, const wchar_t *name) {
  HWND w = FindWindowDefaultW(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_WINEXENAME_NOT_FOUND;
    return;
  }
  // TitlePattern serves as the work buffer here, so its earlier content is lost.
  int32_t n = GetWindowExeName(ctx, w, ctx->TitlePattern, sizeof ctx->TitlePattern);
  SetResultText(ctx, result, ctx->TitlePattern, size_t(n));
}
