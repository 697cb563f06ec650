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
