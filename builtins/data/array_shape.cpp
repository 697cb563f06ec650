#include "builtins/data/array_shape.h"
#include "engine/number_text.h"

namespace {

constexpr uint16_t ERR_ARRAY_ACCESS = 1637;

// Subscripts of a row-major position by the sizes.
void Decompose(uint64_t index, const uint32_t *dims, int count, uint32_t *sub) {
  for (int k = count - 1; k >= 0; --k) {
    sub[k] = uint32_t(index % dims[k]);
    index /= dims[k];
  }
}

}  // namespace

int ArrayRedim(BDS *ctx, resultants *cell, int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t d5,
               uint8_t flags, int count) {
  ArrayHeader *old = CellArray(cell);
  if (!old || !old->elements || (old->flags & ARRAY_MAP) ||
      ProbeReadable(old->elements, old->areaSize < ARRAY_CELL_SIZE ? old->areaSize : ARRAY_CELL_SIZE)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  int32_t size[ARRAY_MAX_DIMS] = {d1, d2, d3, d4, d5};
  int given = count - 1 < 0 ? 0 : count - 1 > int(ARRAY_MAX_DIMS) ? int(ARRAY_MAX_DIMS) : count - 1;
  for (int k = 0; k < given; ++k)
    if (size[k] == -1) size[k] = int32_t(old->dims[k]);

  // Growing a growable vector within its spare room needs no new block.
  if ((old->flags & ARRAY_GROWABLE) && old->dimCount == 1 && given == 1 && size[0] > int32_t(old->dims[0])) {
    uint64_t grown = uint64_t(old->count) + uint32_t(size[0]) - old->dims[0];
    if (grown <= old->capacity) {
      old->dims[0] = uint32_t(size[0]);
      old->count = uint32_t(grown);
      return 1;
    }
    flags |= ARRAY_GROWABLE;
  }

  StoredValue made = {};
  if (CreateMyArray(ctx, &made, uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2]), uint32_t(size[3]),
                    uint32_t(size[4]), flags, given) < 0)
    return 0;
  ArrayHeader *fresh = CellArray(&made);
  if (fresh->dimCount && old->dimCount) {
    uint32_t sub[ARRAY_MAX_DIMS] = {};
    for (uint64_t i = 0; i < fresh->count; ++i) {
      Decompose(i, fresh->dims, fresh->dimCount, sub);
      bool inside = true;
      for (int k = 0; k < old->dimCount && inside; ++k) inside = sub[k] < old->dims[k];
      if (!inside) continue;
      uint64_t from = ArrayLinearIndex(ctx, old, sub);
      StoredValue &source = old->elements[from];
      if (from >= old->count || !source.type) continue;   // undefined, or moved already
      fresh->elements[i] = source;
      source.type = 0;
    }
  }
  for (uint32_t i = 0; i < old->count; ++i)
    if (old->elements[i].type) FreeValue(ctx, &old->elements[i], ELEMENT_SLOT, CELL_ELEMENT);

  fresh->stamp = old->stamp;
  RepointArrayReferences(ctx, fresh, old);
  ReplaceArrayBlock(fresh, old);
  cell->ansi = uint64_t(fresh);
  return BindArrayToOwnerVariable(ctx, cell);
}
