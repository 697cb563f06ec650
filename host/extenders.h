// Extenders: the process-wide table of the functions that loaded extender DLLs add.
#pragma once
#include "engine/context.h"
#include "engine/keyword_entry.h"
#include "engine/host_calls.h"
#include "engine/process_state.h"
#include <cstddef>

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

// The id of the first host function of that name (compared exactly), or -1 when the host has none.
int32_t FindHostFunction(BDS *ctx, const char *name);

// Answer callback of the host's callback and of extenders of protocols 4 and 5: stores the answer
// cell into the result cell named by the services block. The code, or -4 when the answer cannot be
// stored.
extern "C" int32_t ZelphAnswer(int32_t code, int64_t reserved, ExtenderServices *services, const StoredValue *answer);
