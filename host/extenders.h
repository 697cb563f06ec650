// Extenders: the process-wide table of the functions that loaded extender DLLs add.
#pragma once
#include "engine/context.h"
#include "engine/keyword_entry.h"
#include <cstddef>

constexpr int EXTENDER_FUNCTION_MAX = 751;

// Records of the loaded extenders' functions; a context's nNextExtEntry says how many it uses.
// The script id of record i is ADDONSTART + i.
inline KeywordEntry ExtenderFunctionTable[EXTENDER_FUNCTION_MAX];
// Counts every change to ExtenderFunctionTable other than an append (records removed or moved),
// so that name indexes built over it by any context know to rebuild.
inline uint32_t ExtenderTableGeneration;

// The services block handed with every host and extender call (128 bytes, a binary interface).
struct ExtenderServices {
  BDS *context;              // the locked context
  resultants *result;        // result cell of the current call, null outside function calls
  uint32_t version;          // EXTENDER_SERVICES_VERSION
  uint32_t size;             // sizeof(ExtenderServices)
  void *dllServices;         // DLLServices
  HGLOBAL contextHandle;
  HANDLE impersonationToken;
  HWND scriptWindow;
  void *serviceCallbacks[9];  // variable, array, error-text and buffer services; null until provided
};
static_assert(sizeof(ExtenderServices) == 128 && offsetof(ExtenderServices, result) == 8 &&
              offsetof(ExtenderServices, dllServices) == 24 && offsetof(ExtenderServices, serviceCallbacks) == 56);

constexpr uint32_t EXTENDER_SERVICES_VERSION = 1010;
// Third argument of every entry-point call; fixed, so that a callee may test it.
constexpr uint32_t EXTENDER_INTERFACE = 0x514F5231;

// Host hook events sent through CallExternalFunction (negative ids).
enum : int32_t { HOOK_STATEMENT = -1, HOOK_CALL = -4, HOOK_SOURCE_FILE = -5, HOOK_RUN_ERROR = -7 };

// Calls a host function (1000-1998), a host hook event (negative id) or an extender function
// (10000-10750). a to e: ANSI texts of the first five arguments (null where there is none); records:
// 16 argument records, the first count filled, or null for five text arguments a to
// e. The answer is left in the result cell. 1 when the script goes on, 0 when the statement stops
// with the error number set.
int CallExternalFunction(BDS *ctx, int32_t id, resultants *result, const char *a, const char *b, const char *c,
                         const char *d, const char *e, StoredValue *records, uint32_t count);
// The id of the first host function of that name (compared exactly), or -1 when the host has none.
int32_t FindHostFunction(BDS *ctx, const char *name);

// Answer callback of the host's callback and of extenders of protocols 4 and 5: stores the answer
// cell into the result cell named by the services block. The code, or -4 when the answer cannot be
// stored.
extern "C" int32_t ZelphAnswer(int32_t code, int64_t reserved, ExtenderServices *services, const StoredValue *answer);
