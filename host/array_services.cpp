/*
 * Walks from a variable name and a decimal subscript list to the element's cell inside the array's
 * own storage, giving null as soon as the text or a bound fails.
 */
#include "host/array_services.h"
#include "builtins/data/arrays.h"
#include "engine/number_text.h"
#include "engine/variables.h"

StoredValue *GetArrayElementByName(BDS *ctx, const char *name, const char *subscripts) {
  if (!name || !subscripts) return nullptr;
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return nullptr;
  const ArrayHeader *a = CellArray(&ctx->VarTable[slot].value);
  if (!a || !a->dimCount || !a->elements || (a->flags & ARRAY_MAP)) return nullptr;
  uint32_t sub[ARRAY_MAX_DIMS];
  int n = 0;
  const char *p = subscripts;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9' || n == a->dimCount) return nullptr;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9' && value < a->dims[n]) value = value * 10 + uint64_t(*p++ - '0');
    // The digit loop stops once the value reaches the dimension, so a long number cannot overflow:
    // with a dimension of 10, "123" stops at 12 and is refused here.
    if (value >= a->dims[n]) return nullptr;
    sub[n++] = uint32_t(value);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p) return nullptr;
    break;
  }
  if (n != a->dimCount) return nullptr;
  uint64_t index = ArrayLinearIndex(ctx, a, sub);
  if (index >= a->count || ProbeReadable(&a->elements[index], ARRAY_CELL_SIZE)) return nullptr;
  return &a->elements[index];
}
