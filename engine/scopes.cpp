#include "engine/scopes.h"
#include <cstring>

namespace {

// The used count of the current table goes back into its entry before the table is left.
void KeepUsedCount(BDS *ctx) {
  if (ctx->CurrentScope < MAX_SCOPES) ctx->Scopes[ctx->CurrentScope].used = ctx->VarTableUsed;
}

void UnlockCurrent(BDS *ctx) {
  if (ctx->VarTable && ctx->VarTableHandle) GlobalUnlock(ctx->VarTableHandle);
  ctx->VarTable = nullptr;
}

void Describe(BDS *ctx, const SavedVarTable &s) {
  ctx->CurrentScope = s.scope;
  ctx->VarTableHandle = s.handle;
  ctx->CurrentSerial = s.serial;
  ctx->CurrentTick = s.tick;
  ctx->VarTableCapacity = s.capacity;
}

SavedVarTable CurrentTable(const BDS *ctx) {
  return {ctx->CurrentScope, ctx->VarTableHandle, ctx->CurrentSerial, ctx->CurrentTick, ctx->VarTableCapacity,
          ctx->VarTable != nullptr};
}

}  // namespace

uint16_t NewVarTable(BDS *ctx, uint16_t capacity) {
  for (uint16_t id = FIRST_FUNCTION_SCOPE; id <= LAST_FUNCTION_SCOPE; ++id) {
    VarScope &s = ctx->Scopes[id];
    if (s.handle) continue;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(capacity ? capacity : 1) * sizeof(VarSlot));
    if (!h) return 0;
    s.id = id;
    s.handle = h;
    s.serial = ctx->SerialCounter++;
    s.tick = GetTickCount();
    s.capacity = capacity;
    s.used = 0;
    s.mark = NO_SLOT;
    return id;
  }
  return 0;
}

int FreeVarTable(BDS *ctx, uint16_t scope) {
  if (scope < FIRST_FUNCTION_SCOPE || scope > LAST_FUNCTION_SCOPE) return 0;
  VarScope &s = ctx->Scopes[scope];
  if (s.handle) {
    while ((GlobalFlags(s.handle) & GMEM_LOCKCOUNT) && GlobalUnlock(s.handle)) {
    }
    GlobalFree(s.handle);
  }
  memset(&s, 0, sizeof s);
  return 1;
}

int SwitchVarTable(BDS *ctx, uint16_t scope, SavedVarTable *saved) {
  if (scope >= MAX_SCOPES || !ctx->Scopes[scope].handle) return 0;
  const VarScope &s = ctx->Scopes[scope];
  *saved = CurrentTable(ctx);
  KeepUsedCount(ctx);
  UnlockCurrent(ctx);
  auto *table = static_cast<VarSlot *>(GlobalLock(s.handle));
  if (!table) {
    // Back to the table that was current, so that a failure changes nothing.
    if (saved->locked) ctx->VarTable = static_cast<VarSlot *>(GlobalLock(saved->handle));
    return 0;
  }
  Describe(ctx, {scope, s.handle, s.serial, s.tick, s.capacity, true});
  ctx->VarTableUsed = s.used;
  ctx->VarTable = table;
  return 1;
}

int RestoreVarTable(BDS *ctx, const SavedVarTable *saved) {
  KeepUsedCount(ctx);
  UnlockCurrent(ctx);
  Describe(ctx, *saved);
  if (saved->scope < MAX_SCOPES) ctx->VarTableUsed = ctx->Scopes[saved->scope].used;
  if (!saved->locked) return 1;
  ctx->VarTable = saved->handle ? static_cast<VarSlot *>(GlobalLock(saved->handle)) : nullptr;
  return ctx->VarTable != nullptr;
}
