/*
 * Releases what a context holds in one fixed sequence, from modules and saved loop texts through
 * files, functions and COM to two optional libraries, without freeing the context block itself.
 */
#include "engine/shutdown.h"
#include "builtins/data/binary_buffers.h"
#include "builtins/data/callbacks.h"
#include "builtins/data/dll_calls.h"
#include "builtins/files/file_locks.h"
#include "builtins/files/file_slots.h"
#include "builtins/files/named_pipes.h"
#include "builtins/system/dde.h"
#include "builtins/system/system.h"
#include "com/com_adapter.h"
#include "engine/callback_table.h"
#include "engine/compiled_lines.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "host/extenders.h"

void ShutdownContext(BDS *ctx) {
  FreeAllDllModules(ctx);
  for (auto &level : ctx->ForEachLevel) {
    // With a null HeapBase the VFree call is skipped, but the level is still reset, so no saved
    // text pointer outlives this loop.
    if (level.savedText && ctx->HeapBase) VFree(ctx, level.savedText);
    level = {};
  }
  UnloadAllExtenders(ctx);
  FreeExtenderModules(ctx);
  FreeAllDllCallbacks(ctx);
  FreeAllDllStructs(ctx);
  FreeAllBinaryBuffers(ctx);
  DdeTerminateAll(ctx);
  CloseRegistryKeys(ctx);
  CloseAllPipes(ctx);
  CloseAllFileSlots(ctx);
  RmFreeObject(ctx);
  FreeUserFunctions(ctx);
  FreeCompiledLines(ctx);
  ShutdownCom(ctx);
  FreeSpareVarTables(ctx);
  FreeMoreErrorInfo(ctx);
  SuspendIgnoreInput(ctx, 1);
  // Five pumps in all: messages dispatched here run after the releases above, but before the two
  // libraries below are unloaded.
  for (int i = 0; i < 4; ++i) PumpMessages(ctx);
  PumpMessages(ctx);
  if (ctx->VideoLibrary) FreeLibrary(ctx->VideoLibrary);
  // Nulling the handle keeps a second call from freeing the same library twice.
  ctx->VideoLibrary = nullptr;
  for (auto &e : ctx->DrawDibEntries) e = nullptr;
  if (ctx->CngLibrary) FreeLibrary(ctx->CngLibrary);
  ctx->CngLibrary = nullptr;
  for (auto &e : ctx->CngEntries) e = nullptr;
}
