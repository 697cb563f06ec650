// Reading variables through pointer texts.
#include "engine/scopes.h"
#include "engine/variables.h"

void GetViaPointer(BDS *ctx, resultants *result, const char *text) {
  VarPointer pointer;
  char name[VARNAMESIZE + 1];
  if (!ParseVarPointer(ctx, text, &pointer, name)) return;
  SavedVarTable saved;
  bool switched = pointer.scope != ctx->CurrentScope;
  if (switched && !SwitchVarTable(ctx, pointer.scope, &saved)) {
    ctx->ErrorNumber = 3815;
    return;
  }
  int slot = FindVarSlot(ctx, name);
  if (slot < 0)
    ctx->ErrorNumber = 3817;
  else
    CopyValue(ctx, &ctx->VarTable[slot].value, result, uint32_t(slot) | uint32_t(pointer.scope) << 16,
              CELL_SLOT | CELL_TEMP << 4 | 0xB00);
  if (switched && !RestoreVarTable(ctx, &saved)) ctx->ErrorNumber = 3816;
}

int SetViaPointer(BDS *ctx, const char *text, const resultants *value) {
  VarPointer pointer;
  char name[VARNAMESIZE + 1];
  if (!ParseVarPointer(ctx, text, &pointer, name)) return 0;
  // A copy: the value may be a temporary that the table switch must not touch.
  resultants copy = *value;
  SavedVarTable saved;
  bool switched = pointer.scope != ctx->CurrentScope;
  if (switched && !SwitchVarTable(ctx, pointer.scope, &saved)) {
    ctx->ErrorNumber = 3815;
    return 0;
  }
  const uint16_t before = ctx->ErrorNumber;
  AssignVarByName(ctx, name, &copy);
  bool ok = ctx->ErrorNumber == before;
  if (switched && !RestoreVarTable(ctx, &saved)) {
    ctx->ErrorNumber = 3816;
    ok = false;
  }
  return ok ? 1 : 0;
}

int IsArrayPointer(BDS *ctx, const char *text) {
  VarPointer pointer;
  char name[VARNAMESIZE + 1];
  const uint16_t kept = ctx->ErrorNumber;
  if (!ParseVarPointer(ctx, text, &pointer, name)) {
    ctx->ErrorNumber = kept;
    return 0;
  }
  SavedVarTable saved;
  bool switched = pointer.scope != ctx->CurrentScope;
  if (switched && !SwitchVarTable(ctx, pointer.scope, &saved)) {
    ctx->ErrorNumber = 3815;
    return 0;
  }
  int slot = FindVarSlot(ctx, name);
  int array = slot >= 0 && (ctx->VarTable[slot].value.type & TF_ARRAY) && ctx->VarTable[slot].value.ansi ? 1 : 0;
  if (switched && !RestoreVarTable(ctx, &saved)) ctx->ErrorNumber = 3816;
  return array;
}
