// Native callbacks for user-defined functions, and DataCast.
#include "builtins/data/callbacks.h"
#include "builtins/data/strings_text.h"
#include "engine/error_numbers.h"
#include "engine/ansi_text.h"
#include "engine/number_text.h"
#include "engine/statement_loop.h"
#include "engine/user_functions.h"
#include <cstring>
#include <string_view>

namespace {


// ---- the thunk pool ---------------------------------------------------------------------------
//
// Thunk i is "mov r10, &targets[i]; mov r11, DllCallbackHandler; jmp r11", 32 bytes apart. A page
// of thunks is written in full when it is committed and made execute-read before any is used; it
// is never written again, and never freed, so that a stale address finds an empty entry rather
// than other code. Entries are reused round-robin, which keeps a freed one empty as long as can be.

constexpr size_t PAGE = 4096, THUNK_SIZE = 32, THUNKS_PER_PAGE = PAGE / THUNK_SIZE;
constexpr size_t POOL_PAGES = 128, POOL_THUNKS = POOL_PAGES * THUNKS_PER_PAGE;

struct ThunkPool {
  SRWLOCK lock = SRWLOCK_INIT;   // shared while a call reads an entry, exclusive while one changes
  uint8_t *base = nullptr;       // the reserved address range
  size_t committed = 0;          // thunks in committed pages
  size_t next = 0;               // where the search for a free entry starts
  DllCallbackRecord *targets[POOL_THUNKS] = {};
};
ThunkPool g_pool;

}  // namespace

extern "C" void DllCallbackHandler();

namespace {

void WriteThunk(uint8_t *at, DllCallbackRecord *const *entry) {
  const uint64_t target = reinterpret_cast<uintptr_t>(entry);
  const uint64_t handler = reinterpret_cast<uintptr_t>(&DllCallbackHandler);
  at[0] = 0x49, at[1] = 0xBA;                       // mov r10, imm64
  memcpy(at + 2, &target, 8);
  at[10] = 0x49, at[11] = 0xBB;                     // mov r11, imm64
  memcpy(at + 12, &handler, 8);
  at[20] = 0x41, at[21] = 0xFF, at[22] = 0xE3;      // jmp r11
  memset(at + 23, 0xCC, THUNK_SIZE - 23);
}

// Commits and writes the next page of thunks (pool lock held); false when none can be had.
bool CommitThunkPage() {
  if (g_pool.committed >= POOL_THUNKS) return false;
  if (!g_pool.base) {
    g_pool.base = static_cast<uint8_t *>(VirtualAlloc(nullptr, POOL_PAGES * PAGE, MEM_RESERVE, PAGE_NOACCESS));
    if (!g_pool.base) return false;
  }
  uint8_t *page = g_pool.base + g_pool.committed * THUNK_SIZE;
  if (!VirtualAlloc(page, PAGE, MEM_COMMIT, PAGE_READWRITE)) return false;
  for (size_t k = 0; k < THUNKS_PER_PAGE; ++k)
    WriteThunk(page + k * THUNK_SIZE, &g_pool.targets[g_pool.committed + k]);
  DWORD old;
  if (!VirtualProtect(page, PAGE, PAGE_EXECUTE_READ, &old)) {
    VirtualFree(page, PAGE, MEM_DECOMMIT);
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), page, PAGE);
  g_pool.committed += THUNKS_PER_PAGE;
  return true;
}

// Gives the record a thunk: its index, or -1 when the pool is full or no page can be committed.
int32_t TakeThunk(DllCallbackRecord *record) {
  AcquireSRWLockExclusive(&g_pool.lock);
  int32_t found = -1;
  for (size_t tried = 0; tried < g_pool.committed && found < 0; ++tried) {
    size_t k = (g_pool.next + tried) % g_pool.committed;
    if (!g_pool.targets[k]) found = int32_t(k);
  }
  if (found < 0 && CommitThunkPage()) found = int32_t(g_pool.committed - THUNKS_PER_PAGE);
  if (found >= 0) {
    record->poolIndex = found;
    record->thunk = g_pool.base + size_t(found) * THUNK_SIZE;
    g_pool.targets[found] = record;
    g_pool.next = size_t(found) + 1;
  }
  ReleaseSRWLockExclusive(&g_pool.lock);
  return found;
}

void ReleaseThunk(int32_t index) {
  AcquireSRWLockExclusive(&g_pool.lock);
  g_pool.targets[index] = nullptr;
  ReleaseSRWLockExclusive(&g_pool.lock);
}

// ---- type words -------------------------------------------------------------------------------

struct TypeWord {
  std::string_view name;
  CallbackType type;
};
constexpr TypeWord ParameterTypes[] = {{"word", CALLBACK_WORD},     {"long", CALLBACK_LONG},
                                       {"lpstr", CALLBACK_LPSTR},   {"lpnull", CALLBACK_LPNULL},
                                       {"double", CALLBACK_DOUBLE}, {"lpwstr", CALLBACK_LPWSTR}};
constexpr TypeWord ReturnTypes[] = {
    {"word", CALLBACK_WORD}, {"long", CALLBACK_LONG}, {"double", CALLBACK_DOUBLE}, {"void", CALLBACK_VOID}};

template <size_t N>
bool LookUpType(const TypeWord (&table)[N], std::string_view word, uint8_t *type) {
  for (const TypeWord &t : table)
    if (t.name.size() == word.size() && !_strnicmp(t.name.data(), word.data(), word.size())) {
      *type = t.type;
      return true;
    }
  return false;
}

// The parameter types into the record; the error number when a word is no type or there are more
// than a function can have.
uint16_t ReadParameterTypes(const char *text, DllCallbackRecord *record) {
  uint32_t count = 0;
  for (const char *p = text;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && !IsBlank(*p)) ++p;
    uint8_t type;
    if (!LookUpType(ParameterTypes, std::string_view(start, size_t(p - start)), &type)) return ERR_CALLBACK_PARAMETER_TYPE;
    // No function has more parameters: a longer list cannot match.
    if (count == DLL_CALLBACK_MAX_PARAMETERS) return ERR_CALLBACK_COUNT;
    record->types[count++] = type;
  }
  record->parameterCount = count;
  return 0;
}

DllCallbackRecord *SlotRecord(BDS *ctx, int slot) {
  return ctx->DllCallbacks && slot >= 0 && slot < DLL_CALLBACK_COUNT ? ctx->DllCallbacks[slot] : nullptr;
}

// ---- the call -----------------------------------------------------------------------------------

// What DllCallbackHandler stores of the native call (callback_entry.S).
struct CallbackFrame {
  uint64_t ints[4];
  double doubles[4];
  double doubleResult;
  const uint64_t *stack;   // the caller's fifth argument and those after it
};

uint64_t RawArgument(const CallbackFrame &frame, uint32_t i, uint8_t type) {
  if (i >= 4) return frame.stack[i - 4];
  if (type != CALLBACK_DOUBLE) return frame.ints[i];
  uint64_t bits;
  memcpy(&bits, &frame.doubles[i], sizeof bits);
  return bits;
}

// A text parameter into the cell: the integer 0 for a null address, else a heap copy of the text,
// every unit of which up to its terminator must be readable.
template <class Ch>
bool TextArgument(BDS *ctx, resultants *cell, uint64_t address) {
  const Ch *text = reinterpret_cast<const Ch *>(uintptr_t(address));
  if (!text) return true;
  size_t units = 0;
  if (!ReadableTextUnits(text, &units)) {
    ctx->ErrorNumber = ERR_UNREADABLE;
    return false;
  }
  if (!SetResultText<Ch>(ctx, cell, text, units)) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return false;
  }
  return true;
}

bool MakeArgument(BDS *ctx, resultants *cell, uint8_t type, uint64_t raw) {
  switch (type) {
    case CALLBACK_WORD: InitTempValue(cell, int32_t(raw & 0xFFFF)); return true;
    case CALLBACK_LONG: InitTempValue(cell, int32_t(uint32_t(raw))); return true;
    case CALLBACK_DOUBLE:
      memcpy(&cell->f, &raw, sizeof cell->f);
      cell->type = TF_FLOAT;
      return true;
    case CALLBACK_LPSTR: return TextArgument<char>(ctx, cell, raw);
    case CALLBACK_LPWSTR: return TextArgument<wchar_t>(ctx, cell, raw);
    default: return true;   // lpnull: the integer 0
  }
}

void ReleaseArguments(BDS *ctx, resultants *args, uint32_t count) {
  for (uint32_t k = 1; k <= count; ++k)
    if (HoldsStorage(&args[k])) FreeValue(ctx, &args[k], NO_SLOT, CELL_TEMP);
}

// Runs the callback's function on the script's thread; the native answer.
uint64_t RunCallback(const DllCallbackRecord &r, CallbackFrame *frame) {
  BDS *ctx = r.ctx;
  // A pending error stops the script: no more of it runs.
  if (ctx->ErrorNumber) return 0;
  resultants args[DLL_CALLBACK_MAX_PARAMETERS + 1];
  InitTempValue(&args[0], 0);
  uint32_t made = 0;
  while (made < r.parameterCount) {
    resultants *cell = &args[made + 1];
    InitTempValue(cell, 0);
    ++made;
    if (!MakeArgument(ctx, cell, r.types[made - 1], RawArgument(*frame, made - 1, r.types[made - 1]))) {
      ReleaseArguments(ctx, args, made);
      return 0;
    }
  }
  resultants result;
  InitTempValue(&result, 1);
  const int ran = CallUserFunction(ctx, r.functionId, &result, args, nullptr, CALL_NATIVE);
  ReleaseArguments(ctx, args, made);
  uint64_t answer = 0;
  if (ran && !ctx->ErrorNumber) {
    switch (r.returnType) {
      case CALLBACK_WORD:
        if (ConvertToInteger(ctx, &result, 1)) answer = uint16_t(result.i);
        else ctx->ErrorNumber = ERR_NOT_SHORT;
        break;
      case CALLBACK_LONG:
        if (ConvertToInteger(ctx, &result, 1)) answer = uint64_t(int64_t(result.i));
        else ctx->ErrorNumber = ERR_NOT_SHORT;
        break;
      case CALLBACK_DOUBLE:
        if (ConvertToFloat(ctx, &result)) frame->doubleResult = result.f;
        else ctx->ErrorNumber = ERR_NOT_DOUBLE;
        break;
      default: break;
    }
  }
  ReleaseStatementValue(ctx, &result);
  return answer;
}

}  // namespace

// Entered from DllCallbackHandler with the thunk's pool entry.
extern "C" uint64_t DllCallbackDispatch(DllCallbackRecord *const *entry, CallbackFrame *frame) {
  DllCallbackRecord r;
  AcquireSRWLockShared(&g_pool.lock);
  const DllCallbackRecord *live = *entry;
  if (live) r = *live;
  const bool foreign = live && r.thread != GetCurrentThreadId();
  // Only a count, and only while the entry (so the context) surely lives: the script's thread may
  // be running anything meanwhile.
  if (foreign) InterlockedIncrement(&r.ctx->ForeignCallbackCalls);
  ReleaseSRWLockShared(&g_pool.lock);
  // A destroyed callback called by native code that kept its address (a timer not killed, say)
  // runs nothing and answers 0: an exception raised here would end the host inside a message pump.
  if (!live || foreign) return 0;
  // A callback entered again while its function runs (a timer whose procedure outlasts its
  // interval, called from the pumps between the procedure's own statements) runs nothing: the
  // nesting would only deepen until the script fails.
  auto *record = const_cast<DllCallbackRecord *>(live);
  if (record->running) return 0;
  record->running = 1;
  const uint64_t answer = RunCallback(r, frame);
  // The function may have destroyed its own callback meanwhile.
  AcquireSRWLockShared(&g_pool.lock);
  if (*entry == record) record->running = 0;
  ReleaseSRWLockShared(&g_pool.lock);
  return answer;
}

int32_t DllCallbackCreate(BDS *ctx, const char *name, const char *returnType, const char *parameterTypes) {
  auto *record = static_cast<DllCallbackRecord *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DllCallbackRecord)));
  if (!record) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  auto fail = [&](uint16_t error) {
    HeapFree(GetProcessHeap(), 0, record);
    ctx->ErrorNumber = error;
    return 0;
  };
  const int index = FindUserFunction(ctx, name ? name : "");
  const UdfRecord *function = UserFunctionRecord(ctx, index);
  if (!function) return fail(ERR_CALLBACK_NO_FUNCTION);
  record->functionId = uint32_t(UDFSTART + index);

  const char *p = returnType ? returnType : "";
  while (IsBlank(*p)) ++p;
  size_t n = strlen(p);
  while (n && IsBlank(p[n - 1])) --n;
  uint8_t type;
  if (!LookUpType(ReturnTypes, std::string_view(p, n), &type)) return fail(ERR_CALLBACK_RETURN_TYPE);
  record->returnType = type;

  if (uint16_t error = ReadParameterTypes(parameterTypes ? parameterTypes : "", record)) return fail(error);
  if (record->parameterCount != function->parameterCount) return fail(ERR_CALLBACK_COUNT);

  if (!ctx->DllCallbacks) {
    ctx->DllCallbacks = static_cast<DllCallbackRecord **>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, DLL_CALLBACK_COUNT * sizeof(DllCallbackRecord *)));
    if (!ctx->DllCallbacks) return fail(ERR_NO_MEMORY);
  }
  int slot = 0;
  while (slot < DLL_CALLBACK_COUNT && ctx->DllCallbacks[slot]) ++slot;
  if (slot == DLL_CALLBACK_COUNT) return fail(ERR_CALLBACK_NO_SLOT);
  record->ctx = ctx;
  record->thread = GetCurrentThreadId();
  if (TakeThunk(record) < 0) return fail(ERR_NO_MEMORY);
  ctx->DllCallbacks[slot] = record;
  if (slot >= ctx->DllCallbackHighWater) ctx->DllCallbackHighWater = slot + 1;
  return DLL_CALLBACK_FIRST_HANDLE + slot;
}

int32_t DllCallbackDestroy(BDS *ctx, int32_t handle) {
  if (ctx->NativeCallbackCount) {
    ctx->ErrorNumber = ERR_CALLBACKS_IN_USE;
    return 0;
  }
  const int slot = handle - DLL_CALLBACK_FIRST_HANDLE;
  if (slot < 0 || slot >= DLL_CALLBACK_COUNT) {
    ctx->ErrorNumber = ERR_NOT_CALLBACK;
    return 0;
  }
  FreeDllCallback(ctx, slot);
  return 1;
}

void *DllCallbackAddress(BDS *ctx, int32_t handle) {
  const DllCallbackRecord *r = SlotRecord(ctx, handle - DLL_CALLBACK_FIRST_HANDLE);
  return r ? r->thunk : nullptr;
}

void FreeDllCallback(BDS *ctx, int slot) {
  DllCallbackRecord *r = SlotRecord(ctx, slot);
  if (!r) return;
  // Once the entry is empty no thread reads the record.
  ReleaseThunk(r->poolIndex);
  HeapFree(GetProcessHeap(), 0, r);
  ctx->DllCallbacks[slot] = nullptr;
}

int FreeAllDllCallbacks(BDS *ctx) {
  int freed = 0;
  for (int k = 0; k < ctx->DllCallbackHighWater && k < DLL_CALLBACK_COUNT; ++k)
    if (SlotRecord(ctx, k)) {
      FreeDllCallback(ctx, k);
      ++freed;
    }
  if (ctx->DllCallbacks) HeapFree(GetProcessHeap(), 0, ctx->DllCallbacks);
  ctx->DllCallbacks = nullptr;
  ctx->DllCallbackHighWater = 0;
  ctx->NativeCallbackCount = 0;
  return freed;
}

int FreeDllCallbacksOnRequest(BDS *ctx) {
  if (ctx->NativeCallbackCount) {
    ctx->ErrorNumber = ERR_CALLBACKS_IN_USE;
    return -1;
  }
  return FreeAllDllCallbacks(ctx);
}

void DllCallbacksForRemovedFunction(BDS *ctx, int index) {
  const uint32_t id = uint32_t(UDFSTART + index);
  for (int k = 0; k < ctx->DllCallbackHighWater && k < DLL_CALLBACK_COUNT; ++k) {
    DllCallbackRecord *r = SlotRecord(ctx, k);
    if (!r) continue;
    if (r->functionId == id) {
      FreeDllCallback(ctx, k);
    } else if (r->functionId > id) {
      AcquireSRWLockExclusive(&g_pool.lock);
      --r->functionId;
      ReleaseSRWLockExclusive(&g_pool.lock);
    }
  }
}

void DataCast(BDS *ctx, resultants *result, resultants *value, int32_t mode) {
  if (mode == 0) {
    if (!ConvertToInteger(ctx, value, 1)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_NUMBER;
      return;
    }
    float single;
    std::memcpy(&single, &value->i, sizeof single);
    result->f = single;
    result->type = TF_FLOAT;
  } else if (mode == 1) {
    if (!ConvertToFloat(ctx, value)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_FLOAT;
      return;
    }
    float single = float(value->f);
    int32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    result->i = bits;
    result->type = TF_INT;
  } else {
    ctx->ErrorNumber = ERR_INVALID_MODE;
  }
}
