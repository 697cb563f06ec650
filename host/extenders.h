// Extenders: loading, removal and the interface blocks of the calls into them.
#pragma once
#include "engine/context.h"
#include "engine/keyword_entry.h"
#include "engine/host_calls.h"
#include "engine/process_state.h"
#include <cstddef>

// AddExtender (dll [, required-version [, alternative-dll]]): loads the extender and adds its
// functions. 1 when loaded or already loaded, else 0 with the error number set.
int32_t AddExtender(BDS *ctx, int32_t count, const char *dll, int32_t required, const char *alternative);
// The slot of the loaded extender whose file name (with or without its extension) is the name's
// file part; -1 for none.
int ExtenderSlotByName(BDS *ctx, const char *name);
// Sends the extender its terminate call, frees it and removes its function records. 1 when one was
// found and removed, else 0; sets no error number.
int RemoveExtender(BDS *ctx, const char *name);
// Shut-down: the terminate call to every loaded extender, then every module freed.
void UnloadAllExtenders(BDS *ctx);
void FreeExtenderModules(BDS *ctx);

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
  void *serviceCallbacks[9];  // host/extender_services.h, in its order
};
static_assert(sizeof(ExtenderServices) == 128 && offsetof(ExtenderServices, result) == 8 &&
              offsetof(ExtenderServices, dllServices) == 24 && offsetof(ExtenderServices, serviceCallbacks) == 56);

constexpr uint32_t EXTENDER_SERVICES_VERSION = 1010;
// Third argument of every entry-point call; fixed, so that a callee may test it.
constexpr uint32_t EXTENDER_INTERFACE = 0x514F5231;

// The services block of a protocol-1 extender's enumeration call (40 bytes).
struct ExtenderServicesV1 {
  uint32_t version;   // 1003
  uint32_t size;      // sizeof(ExtenderServicesV1)
  void *dllServices;
  HGLOBAL contextHandle;
  HANDLE impersonationToken;
  HWND scriptWindow;
};
static_assert(sizeof(ExtenderServicesV1) == 40);

// Entry point of a protocol-1 extender: window, module, interface constant, op, answer callback,
// services block, per-extender data word, then five values (texts, or the enumeration's record
// buffer, index, version word, services block and an empty text). The other protocols' entry
// points have the host callback's form (ParentCallback).
using ExtenderEntryV1 = int32_t(__cdecl *)(HWND, HINSTANCE, uint32_t, int32_t, void *, void *, void *, void *,
                                          void *, void *, void *, void *);
// The entry point of the slot's protocol, looked up by name; null when it is missing.
FARPROC ExtenderEntry(BDS *ctx, int slot);
// A services block for a call into the host or an extender; result: the call's result cell or null.
void FillExtenderServices(BDS *ctx, ExtenderServices &s, resultants *result);

// The id of the first host function of that name (compared exactly), or -1 when the host has none.
int32_t FindHostFunction(BDS *ctx, const char *name);

// Answer callback of the host's callback and of extenders of protocols 4 and 5: stores the answer
// cell into the result cell named by the services block. The code, or -4 when the answer cannot be
// stored.
extern "C" int32_t ZelphAnswer(int32_t code, int64_t reserved, ExtenderServices *services, const StoredValue *answer);
