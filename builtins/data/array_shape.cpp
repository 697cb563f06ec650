/*
 * Answers questions about an array's shape and changes arrays: resizing, inserting or removing a
 * row or column, filling, reversing and swapping elements. Operations that need a new block check
 * their arguments first, build a second array, move the cells over by turning each row-major
 * position into subscripts and back, and let ReplaceArray put the new block in the old one's
 * place. A moved cell has its type cleared in the source, so each value keeps one owner. The
 * others work in place and end by binding the array to its owner variable. Failures found here set
 * ErrorNumber and answer 0.
 */
#include "builtins/data/array_shape.h"
#include "engine/error_numbers.h"
#include "com/variant_arrays.h"
#include "engine/number_text.h"
#include <cstring>
#include <utility>

namespace {

// Subscripts of a row-major position by the sizes.
void Decompose(uint64_t index, const uint32_t *dims, int count, uint32_t *sub) {
  // The last subscript varies fastest: with sizes 2 and 3, position 5 gives 5 % 3 = 2, then 5 / 3
  // = 1, so the subscripts are (1, 2). No size may be 0, as it is a divisor; callers only pass
  // positions of existing elements.
  for (int k = count - 1; k >= 0; --k) {
    sub[k] = uint32_t(index % dims[k]);
    index /= dims[k];
  }
}

// The array of a cell whose element area can be read, for the builtins that rebuild or reorder it;
// null with 1637.
ArrayHeader *ReadableArray(BDS *ctx, resultants *cell) {
  ArrayHeader *a = CellArray(cell);
  // The probe covers the first cell, or the whole area when that is smaller. An array without
  // dimensions is not refused here.
  if (!a || !a->elements || (a->flags & ARRAY_MAP) ||
      ProbeReadable(a->elements, a->areaSize < ARRAY_CELL_SIZE ? a->areaSize : ARRAY_CELL_SIZE)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return nullptr;
  }
  return a;
}

// The same with dimensions, at most two of them (ArrayInsert, ArrayRemove).
ArrayHeader *RowColumnArray(BDS *ctx, resultants *cell) {
  ArrayHeader *a = ReadableArray(ctx, cell);
  if (!a) return nullptr;
  if (!a->dimCount || a->dimCount > 2) {
    ctx->ErrorNumber = a->dimCount ? ERR_BAD_DIMENSIONS : ERR_ARRAY_EMPTY;
    return nullptr;
  }
  return a;
}

// The array of a cell with dimensions whose whole element area can be written; null with 1710 or 1637.
ArrayHeader *WritableArray(BDS *ctx, resultants *cell) {
  // The two errors are kept apart: a cell without an array, or an array without dimensions, is
  // empty (1710), while a map or memory that cannot be written is an access error (1637).
  ArrayHeader *a = CellArray(cell);
  if (!a || !a->dimCount) {
    ctx->ErrorNumber = ERR_ARRAY_EMPTY;
    return nullptr;
  }
  if ((a->flags & ARRAY_MAP) || !a->elements || ProbeWritable(a->elements, a->areaSize)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return nullptr;
  }
  return a;
}

// The element type a value gives (TF_INT, TF_FLOAT, TF_ANSI or TF_WIDE); 0 with 1671 for any other.
uint32_t ElementKind(BDS *ctx, const resultants *value) {
  uint32_t flags = value->type;
  bool wide = flags & TF_WIDE;
  // Wide text is turned into the ANSI flag so that one case below serves both; the saved bit
  // decides which kind is answered.
  if (wide) flags = (flags & ~TF_WIDE) | TF_ANSI;
  // The flags are compared as a whole, so a bit outside the listed combinations leads to the
  // error. Where bit 0x1 is set beside others, as in 0x23, the integer wins.
  switch (flags) {
    case 0x1: case 0x3: case 0x21: case 0x23: return TF_INT;
    case 0x20: case 0x22: return TF_FLOAT;
    case 0x2: return wide ? TF_WIDE : TF_ANSI;
    default:
      ctx->ErrorNumber = ERR_BAD_VALUE_TYPE;
      return 0;
  }
}

// Puts the rebuilt array in the old one's place for every holder, then binds it to the owner.
int ReplaceArray(BDS *ctx, resultants *cell, ArrayHeader *old, ArrayHeader *fresh) {
  // Before this call the callers have moved or released each element of the old block. The cell
  // keeps the address of the header as an integer, and is set to the new one before it is bound.
  fresh->stamp = old->stamp;
  RepointArrayReferences(ctx, fresh, old);
  ReplaceArrayBlock(fresh, old);
  cell->ansi = uint64_t(fresh);
  return BindArrayToOwnerVariable(ctx, cell);
}

// The cell is cleared after the release, so it reads as undefined and cannot be released a second
// time.
void ReleaseElement(BDS *ctx, StoredValue &e) {
  if (e.type) FreeValue(ctx, &e, ELEMENT_SLOT, CELL_ELEMENT);
  memset(&e, 0, sizeof e);
}

// Where a row (dimension 0) or column (dimension 1) is inserted or removed: the dimension and
// the sizes of the new array; false with 1833 or 1636.
bool RowColumnShape(BDS *ctx, const ArrayHeader *a, int32_t index, int32_t selector, int count, int change,
                    int *dimension, uint32_t *sizes) {
  bool given = count >= 3;
  // With two dimensions the selector must be given and be 1 or 2; with one it may be left out or
  // be 1.
  if ((a->dimCount == 2 && !given) || (given && selector != 1 && (a->dimCount == 1 || selector != 2))) {
    ctx->ErrorNumber = ERR_ROW_COLUMN;
    return false;
  }
  int d = a->dimCount == 2 && selector == 2 ? 1 : 0;
  // Inserting may name the position after the last one; removing may not.
  int64_t limit = int64_t(a->dims[d]) + (change > 0 ? 1 : 0);
  if (index < 0 || index >= limit) {
    ctx->ErrorNumber = ERR_SUBSCRIPT;
    return false;
  }
  sizes[0] = a->dims[0];
  sizes[1] = a->dimCount == 2 ? a->dims[1] : 0;
  // For a 4 by 3 array and selector 2, inserting gives 4 by 4 and removing 4 by 2. Removing the
  // only row or column gives a size of 0.
  sizes[d] = uint32_t(int64_t(sizes[d]) + change);
  *dimension = d;
  return true;
}

}  // namespace

int ArrInfo(BDS *ctx, resultants *cell, int32_t request) {
  if ((cell->type & TF_VARIANT) && (cell->var.vt & VT_ARRAY)) return VariantArrayInfo(ctx, cell, request);
  if (!(cell->type & TF_ARRAY)) {
    // Request -1 asks whether the cell is an array at all, so for any other value it answers 0
    // without an error.
    if (request != -1) ctx->ErrorNumber = ERR_NOT_ARRAY;
    return 0;
  }
  const ArrayHeader *a = CellArray(cell);
  if (!a) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  switch (request) {
    case -3: return (a->flags & ARRAY_MAP) ? 1 : 0;
    case -2: return 0;
    case -1: return 1;
    case 0: return a->dimCount;
    case 6: return int(a->count);
    default:
      if (request >= 1 && request <= int(ARRAY_MAX_DIMS)) return int(a->dims[request - 1]);
      ctx->ErrorNumber = ERR_ARRINFO_REQUEST;
      return 0;
  }
}

int ArrayRedim(BDS *ctx, resultants *cell, int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t d5,
               uint8_t flags, int count) {
  ArrayHeader *old = ReadableArray(ctx, cell);
  if (!old) return 0;
  int32_t size[ARRAY_MAX_DIMS] = {d1, d2, d3, d4, d5};
  // The count includes the cell itself, so the number of sizes is one less, held between 0 and
  // ARRAY_MAX_DIMS.
  int given = count - 1 < 0 ? 0 : count - 1 > int(ARRAY_MAX_DIMS) ? int(ARRAY_MAX_DIMS) : count - 1;
  // A size of -1 keeps the present size of that dimension.
  for (int k = 0; k < given; ++k)
    if (size[k] == -1) size[k] = int32_t(old->dims[k]);

  // Growing a growable vector within its spare room needs no new block.
  if ((old->flags & ARRAY_GROWABLE) && old->dimCount == 1 && given == 1 && size[0] > int32_t(old->dims[0])) {
    // With 10 elements, a capacity of 16 and a new size of 15, grown is 15 and only the header
    // changes; a new size of 20 needs a new block, which stays growable.
    uint64_t grown = uint64_t(old->count) + uint32_t(size[0]) - old->dims[0];
    if (grown <= old->capacity) {
      old->dims[0] = uint32_t(size[0]);
      old->count = uint32_t(grown);
      return 1;
    }
    flags |= ARRAY_GROWABLE;
  }

  // The new array is made in a cell of its own, so the caller's array is untouched if this fails.
  StoredValue made = {};
  if (CreateMyArray(ctx, &made, uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2]), uint32_t(size[3]),
                    uint32_t(size[4]), flags, given) < 0)
    return 0;
  ArrayHeader *fresh = CellArray(&made);
  if (fresh->dimCount && old->dimCount) {
    // Subscripts the new shape lacks stay 0: going from 3 by 4 to a vector of 3 keeps column 0.
    // When dimensions are added, only the old ones are tested. From a vector of 3 to 3 by 2, (0,
    // 0) takes element 0, and (0, 1) then finds it moved and stays undefined.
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
  // What still has a type did not fit the new sizes and is released; moved cells were cleared
  // above and are skipped.
  for (uint32_t i = 0; i < old->count; ++i)
    if (old->elements[i].type) FreeValue(ctx, &old->elements[i], ELEMENT_SLOT, CELL_ELEMENT);
  return ReplaceArray(ctx, cell, old, fresh);
}

int ArrayInsert(BDS *ctx, resultants *cell, int32_t index, int32_t selector, resultants *value, uint8_t flags,
                int count) {
  ArrayHeader *old = RowColumnArray(ctx, cell);
  if (!old) return 0;
  int d;
  uint32_t sizes[2];
  if (!RowColumnShape(ctx, old, index, selector, count, 1, &d, sizes)) return 0;
  // Without a fourth argument the inserted elements stay undefined. A given value is checked for
  // its type before anything is built.
  bool withValue = count >= 4;
  uint32_t kind = withValue ? ElementKind(ctx, value) : 0;
  if (withValue && !kind) return 0;

  StoredValue made = {};
  if (CreateMyArray(ctx, &made, sizes[0], sizes[1], 0, 0, 0, flags, old->dimCount) < 0) return 0;
  ArrayHeader *fresh = CellArray(&made);
  const uint32_t at = uint32_t(index);
  // After a failed copy the remaining inserted elements stay undefined.
  bool copying = withValue;
  auto setValue = [&](StoredValue &e) {
    if (copying && !CopyElementValue(ctx, &e, value, kind, 0)) copying = false;
  };
  uint32_t sub[2] = {};
  for (uint32_t i = 0; i < old->count; ++i) {
    Decompose(i, old->dims, old->dimCount, sub);
    // This must come before the shift, while the subscripts still name the inserted place.
    // Inserting at 1 into 10, 20, 30 puts the value at 1 when 20 is reached, then 20 goes to 2 and
    // 30 to 3.
    if (sub[d] == at) setValue(fresh->elements[ArrayLinearIndex(ctx, fresh, sub)]);
    if (sub[d] >= at) ++sub[d];
    fresh->elements[ArrayLinearIndex(ctx, fresh, sub)] = old->elements[i];
    old->elements[i].type = 0;
  }
  // Behind the last row or column no old element has the subscript, so the loop above never set
  // the value; the new array is searched for those places instead.
  if (withValue && at == old->dims[d]) {
    for (uint32_t i = 0; i < fresh->count; ++i) {
      Decompose(i, fresh->dims, fresh->dimCount, sub);
      if (sub[d] == at) setValue(fresh->elements[i]);
    }
  }
  int bound = ReplaceArray(ctx, cell, old, fresh);
  // The new shape is in place even when copying the value failed; only the answer of 0 tells of
  // it.
  return withValue && !copying ? 0 : bound;
}

int ArrayRemove(BDS *ctx, resultants *cell, int32_t index, int32_t selector, uint8_t flags, int count) {
  ArrayHeader *old = RowColumnArray(ctx, cell);
  if (!old) return 0;
  int d;
  uint32_t sizes[2];
  if (!RowColumnShape(ctx, old, index, selector, count, -1, &d, sizes)) return 0;

  StoredValue made = {};
  if (CreateMyArray(ctx, &made, sizes[0], sizes[1], 0, 0, 0, flags, old->dimCount) < 0) return 0;
  ArrayHeader *fresh = CellArray(&made);
  const uint32_t at = uint32_t(index);
  // Without the removed row or column the new array may lose its dimensions (nothing is kept) or
  // its second one (the only column went): every element then had the removed subscript.
  uint32_t sub[2] = {};
  for (uint32_t i = 0; i < old->count; ++i) {
    StoredValue &e = old->elements[i];
    Decompose(i, old->dims, old->dimCount, sub);
    if (sub[d] == at || fresh->dimCount != old->dimCount) {
      ReleaseElement(ctx, e);
      continue;
    }
    // Elements behind the removed place move up by one: removing 1 from 10, 20, 30 releases 20 and
    // puts 30 at 1.
    if (sub[d] > at) --sub[d];
    fresh->elements[ArrayLinearIndex(ctx, fresh, sub)] = e;
    e.type = 0;
  }
  return ReplaceArray(ctx, cell, old, fresh);
}

int ArrInitialize(BDS *ctx, resultants *cell, resultants *value, int addresses) {
  ArrayHeader *a = WritableArray(ctx, cell);
  if (!a) return 0;
  // The type is checked before the loop, so an unsuitable value leaves the array unchanged.
  uint32_t kind = ElementKind(ctx, value);
  if (!kind) return 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    ReleaseElement(ctx, a->elements[i]);
    // After a failure the elements before this one hold the new value and those after it keep
    // their old ones; this one is marked undefined, so an unfinished copy is not taken for a
    // value.
    if (!CopyElementValue(ctx, &a->elements[i], value, kind, addresses)) {
      a->elements[i].type = 0;
      return 0;
    }
  }
  return BindArrayToOwnerVariable(ctx, cell);
}

int ArrayReverse(BDS *ctx, resultants *cell, int32_t dimension) {
  ArrayHeader *a = ReadableArray(ctx, cell);
  if (!a) return 0;
  if (!a->dimCount) {
    ctx->ErrorNumber = ERR_ARRAY_EMPTY;
    return 0;
  }
  if (dimension < 0 || dimension > a->dimCount) {
    ctx->ErrorNumber = ERR_DIMENSION_RANGE;
    return 0;
  }
  StoredValue *e = a->elements;
  // Dimension 0 reverses all elements as one sequence: 1, 2, 3, 4 in a 2 by 2 array becomes 4, 3,
  // 2, 1.
  if (dimension == 0 || a->dimCount == 1) {
    for (uint32_t i = 0, j = a->count - 1; i < j; ++i, --j) std::swap(e[i], e[j]);
  } else {
    // Dimensions count from 1, and stride is the number of elements under one subscript of the
    // chosen one. For 2 by 3 by 4 and dimension 2, stride is 4, groups 3 and slab 12: in the slabs
    // at 0 and 12 the first and third groups of four change places and the middle one stays.
    uint32_t stride = 1;
    for (int k = dimension; k < a->dimCount; ++k) stride *= a->dims[k];
    const uint32_t groups = a->dims[dimension - 1], slab = groups * stride;
    for (uint32_t base = 0; base < a->count; base += slab)
      for (uint32_t g = 0, h = groups - 1; g < h; ++g, --h)
        for (uint32_t k = 0; k < stride; ++k) std::swap(e[base + g * stride + k], e[base + h * stride + k]);
  }
  return BindArrayToOwnerVariable(ctx, cell);
}

int ArraySwapElements(BDS *ctx, resultants *cell, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                      int32_t b1, int32_t b2, int32_t b3, int32_t b4, int32_t b5) {
  ArrayHeader *a = WritableArray(ctx, cell);
  if (!a) return 0;
  const int32_t first[ARRAY_MAX_DIMS] = {a1, a2, a3, a4, a5}, second[ARRAY_MAX_DIMS] = {b1, b2, b3, b4, b5};
  // Only the position is checked: a subscript beyond its dimension may still name an element.
  auto position = [&](const int32_t *sub) {
    // With sizes 2 and 3, the subscripts (0, 4) give position 4, the same element as (1, 1). For a
    // vector, -1 becomes a huge unsigned number and fails the check against the count.
    uint32_t index = 0;
    for (int k = 0; k < a->dimCount; ++k) index = index * a->dims[k] + uint32_t(sub[k]);
    return index;
  };
  uint32_t i = position(first), j = position(second);
  if (i >= a->count || j >= a->count) {
    ctx->ErrorNumber = ERR_SUBSCRIPT;
    return 0;
  }
  // The cells change places whole, so no text is copied; naming the same element twice changes
  // nothing.
  std::swap(a->elements[i], a->elements[j]);
  return BindArrayToOwnerVariable(ctx, cell);
}
