#include "engine/scopes.h"
#include "engine/error_numbers.h"
#include <cstring>

namespace {

// The used count of the current table goes back into its entry before the table is left.
void KeepUsedCount(BDS *ctx) {
  if (ctx->CurrentScope < MAX_SCOPES) ctx->Scopes[ctx->CurrentScope].used = ctx->VarTableUsed;
}

bool FunctionScope(uint16_t scope) { return scope >= FIRST_FUNCTION_SCOPE && scope <= LAST_FUNCTION_SCOPE; }

// A function's table is a fixed block (TableMemory): its handle is its address, which is what
// locking it answers.
VarSlot *LockTable(uint16_t scope, HGLOBAL h) {
  return static_cast<VarSlot *>(FunctionScope(scope) ? static_cast<void *>(h) : GlobalLock(h));
}

void UnlockCurrent(BDS *ctx) {
  if (ctx->VarTable && ctx->VarTableHandle && !FunctionScope(ctx->CurrentScope)) GlobalUnlock(ctx->VarTableHandle);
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
          ctx->VarTable != nullptr, ctx->VarTable};
}

// The memory of a new table: the scope's spare block (zero-filled when it was kept) when it is
// large enough, else a new zero-filled block. A function's table is locked and unlocked on every
// call: a fixed block, whose lock is its address, spares the system heap's lock each time (a
// movable block's handle table is behind it).
HGLOBAL TableMemory(BDS *ctx, uint16_t id, uint16_t capacity, SIZE_T *size) {
  const SIZE_T bytes = SIZE_T(capacity ? capacity : 1) * sizeof(VarSlot);
  if (HGLOBAL spare = ctx->SpareVarTables[id]) {
    ctx->SpareVarTables[id] = nullptr;
    if (ctx->SpareVarTableBytes[id] >= bytes) {
      *size = ctx->SpareVarTableBytes[id];
      return spare;
    }
    GlobalFree(spare);
  }
  *size = bytes;
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
}

// Zero-fills count slots a slot at a time: a function's table uses few, and a clear of a known size
// needs no loop. In two clears: one of more than 64 bytes is made a loop of its own.
void ClearSlots(VarSlot *slots, int count) {
  static_assert(sizeof(VarSlot) > 64 && sizeof(VarSlot) <= 128);
  for (VarSlot *slot = slots, *end = slots + count; slot != end; ++slot) {
    memset(slot, 0, 64);
    memset(reinterpret_cast<char *>(slot) + 64, 0, sizeof *slot - 64);
  }
}

// Clears the slots a function's table used, so that its memory is a zero-filled table again:
// slots at or beyond the used count are free and cleared already, since every removal of the last
// slot clears it.
void ClearUsedSlots(const VarScope &s) {
  if (s.used) ClearSlots(LockTable(s.id, s.handle), s.used < s.capacity ? s.used : s.capacity);
}

}  // namespace

uint16_t NewVarTable(BDS *ctx, uint16_t capacity) {
  // Functions nest, so the first free scope is nearly always the one after the last taken: the
  // search starts where every scope below is known to be taken.
  uint16_t from = ctx->FirstFreeScopeHint;
  if (from < FIRST_FUNCTION_SCOPE || from > LAST_FUNCTION_SCOPE) from = FIRST_FUNCTION_SCOPE;
  for (uint16_t id = from; id <= LAST_FUNCTION_SCOPE; ++id) {
    VarScope &s = ctx->Scopes[id];
    if (s.handle) continue;
    SIZE_T bytes = 0;
    HGLOBAL h = TableMemory(ctx, id, capacity, &bytes);
    if (!h) return 0;
    ctx->SpareVarTableBytes[id] = bytes;   // the size the block keeps when it becomes the spare
    s.id = id;
    s.handle = h;
    s.serial = ctx->SerialCounter++;
    s.tick = GetTickCount();
    s.capacity = capacity;
    s.used = 0;
    s.mark = NO_SLOT;
    ctx->FirstFreeScopeHint = uint16_t(id + 1);
    return id;
  }
  return 0;
}

int FreeVarTable(BDS *ctx, uint16_t scope) {
  if (scope < FIRST_FUNCTION_SCOPE || scope > LAST_FUNCTION_SCOPE) return 0;
  VarScope &s = ctx->Scopes[scope];
  if (s.handle) {
    if (ctx->SpareVarTables[scope]) GlobalFree(ctx->SpareVarTables[scope]);
    ClearUsedSlots(s);
    ctx->SpareVarTables[scope] = s.handle;
  }
  memset(&s, 0, sizeof s);
  if (scope < ctx->FirstFreeScopeHint) ctx->FirstFreeScopeHint = scope;
  return 1;
}

void FreeSpareVarTables(BDS *ctx) {
  for (HGLOBAL &h : ctx->SpareVarTables) {
    if (h) GlobalFree(h);
    h = nullptr;
  }
}

void ClearCurrentTable(BDS *ctx) {
  if (!ctx->VarTable || ctx->VarTableUsed <= 0) return;
  ClearSlots(ctx->VarTable, ctx->VarTableUsed);
  ctx->VarTableUsed = 0;
}

int SwitchVarTable(BDS *ctx, uint16_t scope, SavedVarTable *saved) {
  if (scope >= MAX_SCOPES || !ctx->Scopes[scope].handle) return 0;
  const VarScope &s = ctx->Scopes[scope];
  *saved = CurrentTable(ctx);
  KeepUsedCount(ctx);
  // The table left keeps its lock until RestoreVarTable.
  VarSlot *table = LockTable(scope, s.handle);
  if (!table) return 0;   // the table that was current stays so: a failure changes nothing
  Describe(ctx, {scope, s.handle, s.serial, s.tick, s.capacity, true, table});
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
  ctx->VarTable = saved->table;
  return ctx->VarTable != nullptr;
}

bool TableVisit::Enter(BDS *ctx, uint16_t scope) {
  if (scope == ctx->CurrentScope) return true;
  if (!SwitchVarTable(ctx, scope, &saved)) {
    ctx->ErrorNumber = ERR_POINTER_ACCESS;
    return false;
  }
  switched = true;
  return true;
}

bool TableVisit::Leave(BDS *ctx) {
  if (!switched) return true;
  switched = false;
  if (!RestoreVarTable(ctx, &saved)) {
    ctx->ErrorNumber = ERR_TABLE_ACCESS;
    return false;
  }
  return true;
}
