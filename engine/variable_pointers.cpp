// Reading variables through pointer texts.
#include "engine/scopes.h"
#include "engine/error_numbers.h"
#include "engine/variables.h"

void GetViaPointer(BDS *ctx, resultants *result, const char *text) {
  PointerTarget target;
  if (!target.Enter(ctx, text)) return;
  int slot = FindVarSlot(ctx, target.name);
  if (slot < 0)
    ctx->ErrorNumber = ERR_POINTER_TO_UNINITIALIZED;
  else
    CopyValue(ctx, &ctx->VarTable[slot].value, result, uint32_t(slot) | uint32_t(target.pointer.scope) << 16,
              CELL_SLOT | CELL_TEMP << 4 | 0xB00);
  target.Leave(ctx);
}

int SetViaPointer(BDS *ctx, const char *text, const resultants *value) {
  // A copy: the value may be a temporary that the table switch must not touch.
  resultants copy = *value;
  PointerTarget target;
  if (!target.Enter(ctx, text)) return 0;
  const uint16_t before = ctx->ErrorNumber;
  AssignVarByName(ctx, target.name, &copy);
  bool ok = ctx->ErrorNumber == before;
  return target.Leave(ctx) && ok ? 1 : 0;
}

int IsArrayPointer(BDS *ctx, const char *text) {
  // A text that is no valid pointer only answers 0.
  const uint16_t kept = ctx->ErrorNumber;
  PointerTarget target;
  if (!target.Enter(ctx, text)) {
    if (ctx->ErrorNumber != ERR_POINTER_ACCESS) ctx->ErrorNumber = kept;
    return 0;
  }
  int slot = FindVarSlot(ctx, target.name);
  int array = slot >= 0 && (ctx->VarTable[slot].value.type & TF_ARRAY) && ctx->VarTable[slot].value.ansi ? 1 : 0;
  target.Leave(ctx);
  return array;
}
