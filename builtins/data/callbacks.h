// Native callbacks for user-defined functions, and DataCast.
//
// A callback is a code address native code may call: a small thunk that loads the address of its
// entry in a process-wide table and jumps to DllCallbackHandler (callback_entry.S), which hands the
// native arguments to DllCallbackDispatch. The thunks lie in pages that are written once, when
// committed, and are execute-read from then on; a freed callback leaves its entry empty, so a late
// call of its address (a timer not killed) answers 0 instead of running freed code. A callback
// entered again while its function runs answers 0 as well.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/user_functions.h"
#include "engine/values.h"

constexpr int DLL_CALLBACK_COUNT = 512;
constexpr int32_t DLL_CALLBACK_FIRST_HANDLE = 29796;
constexpr int DLL_CALLBACK_MAX_PARAMETERS = 16;

// Parameter and return type codes of a callback.
enum CallbackType : uint8_t {
  CALLBACK_WORD = 0,
  CALLBACK_LONG = 1,
  CALLBACK_LPSTR = 2,
  CALLBACK_LPNULL = 3,
  CALLBACK_DOUBLE = 4,
  CALLBACK_LPWSTR = 5,
  CALLBACK_VOID = 6,
};

// One callback; the context's table holds a pointer per slot.
struct DllCallbackRecord {
  void *thunk;
  uint32_t functionId;   // UDFSTART + the function's index
  BDS *ctx;
  uint32_t parameterCount;
  uint8_t types[DLL_CALLBACK_MAX_PARAMETERS];
  uint32_t returnType;
  DWORD thread;          // the creating thread: the only one that runs the function
  int32_t poolIndex;     // the thunk's place in the process-wide pool
  uint32_t running;      // 1 while its function runs (script's thread only)
};

// Reinterprets a 32-bit pattern as a single-precision float (mode 0) or a float as its pattern (mode 1).
void DataCast(BDS *ctx, resultants *result, resultants *value, int32_t mode);

// DllCallbackCreate(name, return type, parameter types): the new callback's handle (29796-30307),
// or 0 with 1588 (no memory), 1751 (no such function), 1840 (return type), 1841 (parameter type),
// 1838 (count differs from the function's), 1837 (all 512 slots in use).
int32_t DllCallbackCreate(BDS *ctx, const char *name, const char *returnType, const char *parameterTypes);
// DllCallbackDestroy(handle): 1; 0 with 1842 while a DllCall that was given a callback runs, 1839
// for a handle outside the range. A free slot stays free.
int32_t DllCallbackDestroy(BDS *ctx, int32_t handle);

// The thunk of a live callback's handle (what DllCall passes for a callback argument), or null.
void *DllCallbackAddress(BDS *ctx, int32_t handle);
// Releases the callback of a slot (a free slot stays free).
void FreeDllCallback(BDS *ctx, int slot);
// The request that frees all callbacks (IntControl 96): how many were released, or -1 with 1842
// while a DllCall that was given a callback runs.
int FreeDllCallbacksOnRequest(BDS *ctx);

// Called from another thread than the script's, a callback runs nothing and answers 0; it counts
// the call in ctx->ForeignCallbackCalls (atomically), which DllCall turns into 1607 for the call
// in progress on the script's thread.
