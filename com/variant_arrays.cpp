/*
 * Reads, writes, grows and describes SAFEARRAYs held in VARIANT cells. Script subscripts start at
 * 0 and run in the opposite dimension order to COM, so SafeArrayShape and ComIndices translate
 * sizes, lower bounds and indices for the other functions. An assignment goes from
 * SetVariantArrayElement, which parses and evaluates, to SetSafeArrayElement, which grows the
 * array if needed, converts a copy of the value and stores it. Growth can replace the SAFEARRAY
 * itself, so pointer and shape must be fetched again afterwards. Errors are reported in
 * ctx->ErrorNumber.
 */
#include "com/variant_arrays.h"
#include <cstring>
#include "com/com_objects.h"
#include "com/object_expressions.h"
#include "com/variant_compare.h"
#include "engine/error_numbers.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/scopes.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"

namespace {

// Also the length of the local subscript and bound buffers, so SafeArrayShape must refuse larger
// arrays before any of them is filled.
constexpr UINT MAX_SCRIPT_DIMS = 5;

SAFEARRAY *ArrayOf(const VARIANT &v) {
  if (!(v.vt & VT_ARRAY)) return nullptr;
  if (v.vt & VT_BYREF) return v.pparray ? *v.pparray : nullptr;
  return v.parray;
}

// For example VT_ARRAY | VT_BYREF | VT_I4 gives VT_I4.
VARTYPE ElementType(const VARIANT &v) { return VARTYPE(v.vt & ~(VT_ARRAY | VT_BYREF)); }

// Shape in script order; false with an error number.
bool SafeArrayShape(BDS *ctx, const SAFEARRAY *psa, SafeArrayShapeInfo *shape) {
  *shape = SafeArrayShapeInfo{};
  // A null array succeeds with no dimensions and no elements.
  if (!psa) return true;
  SAFEARRAY *a = const_cast<SAFEARRAY *>(psa);
  UINT n = SafeArrayGetDim(a);
  if (n > MAX_SCRIPT_DIMS) {
    ctx->ErrorNumber = ERR_SAFEARRAY_DIMS;
    return false;
  }
  uint64_t total = n ? 1 : 0;
  for (UINT k = 1; k <= n; ++k) {
    LONG low, high;
    if (FAILED(SafeArrayGetLBound(a, k, &low)) || FAILED(SafeArrayGetUBound(a, k, &high))) {
      ctx->ErrorNumber = ERR_SAFEARRAY_INFO;
      return false;
    }
    // COM dimension k lands at position n - k. With dimension 1 running from 1 to 3 and dimension
    // 2 from 0 to 4, sizes become 5, 3, lower bounds 0, 1 and the total 15. An empty dimension has
    // its upper bound below the lower one and makes the total 0.
    shape->sizes[n - k] = high < low ? 0 : uint32_t(high - low + 1);
    shape->lower[n - k] = low;
    total *= shape->sizes[n - k];
  }
  shape->dims = n;
  shape->total = total;
  return true;
}

// COM indices (dimension 1 first) of script subscripts over the given lower bounds.
void ComIndices(UINT dims, const uint32_t *subscripts, const LONG *lower, LONG *indices) {
  // With lower bounds 0, 1, the script subscripts [4][2] become index 3 in dimension 1 and index 4
  // in dimension 2.
  for (UINT j = 0; j < dims; ++j) indices[dims - 1 - j] = LONG(subscripts[j]) + lower[j];
}

// Reads one element into a VARIANT of the element type (the caller clears it).
HRESULT ReadElement(SAFEARRAY *psa, VARTYPE type, LONG *indices, VARIANT *out) {
  VariantInit(out);
  if (type == VT_VARIANT) return SafeArrayGetElement(psa, indices, out);
  if (type == VT_DECIMAL) {
    DECIMAL d;
    HRESULT hr = SafeArrayGetElement(psa, indices, &d);
    if (SUCCEEDED(hr)) {
      out->decVal = d;
      // Set after the copy, because a DECIMAL covers the whole VARIANT and its reserved word
      // overlies vt.
      out->vt = VT_DECIMAL;
    }
    return hr;
  }
  // The read below goes into the 8-byte union member, so larger elements are refused.
  if (SafeArrayGetElemsize(psa) > 8 || type == VT_RECORD) return DISP_E_TYPEMISMATCH;
  HRESULT hr = SafeArrayGetElement(psa, indices, &out->llVal);
  // After a failed read the type stays empty, and clearing the VARIANT does nothing.
  if (SUCCEEDED(hr)) out->vt = type;
  return hr;
}

// Stores a VARIANT of the element type (a copy is made by the array).
HRESULT WriteElement(SAFEARRAY *psa, VARTYPE type, LONG *indices, VARIANT *value) {
  switch (type) {
    case VT_VARIANT: return SafeArrayPutElement(psa, indices, value);
    // Strings and interfaces are passed as the pointer itself, unlike the other types, which are
    // passed by address.
    case VT_BSTR: return SafeArrayPutElement(psa, indices, value->bstrVal);
    case VT_DISPATCH: case VT_UNKNOWN: return SafeArrayPutElement(psa, indices, value->punkVal);
    case VT_DECIMAL: {
      DECIMAL d = value->decVal;
      // Inside a VARIANT this word holds the type, which isn't part of the number.
      d.wReserved = 0;
      return SafeArrayPutElement(psa, indices, &d);
    }
    default: return SafeArrayPutElement(psa, indices, &value->llVal);
  }
}

// A cell's value as a VARIANT of the element type, in the cell (which owns it afterwards).
bool ToElementVariant(BDS *ctx, resultants *cell, VARTYPE type) {
  if (type == VT_VARIANT) {
    if (IsObjectValue(cell->type, cell)) return UnwrapObjectCell(ctx, cell, 1) != 0;
    return CellToVariant(ctx, cell, 0) != 0;
  }
  if (IsObjectValue(cell->type, cell) && (type == VT_DISPATCH || type == VT_UNKNOWN)) {
    if (!UnwrapObjectCell(ctx, cell, 1)) return false;
    // Once unwrapped, the cell holds a plain interface VARIANT and must no longer be flagged as an
    // object for CellToVariant.
    cell->type = TF_VARIANT;
  }
  if (!CellToVariant(ctx, cell, type)) return false;
  if (cell->var.vt != type && FAILED(VariantChangeType(&cell->var, &cell->var, 0, type))) {
    ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
    return false;
  }
  return true;
}

// Puts a new SAFEARRAY in the place of the old one in the variable (or element) the cell mirrors;
// the old one is destroyed. The cell sees the new one too.
bool ReplaceOwnersArray(BDS *ctx, resultants *cell, SAFEARRAY *old, SAFEARRAY *made) {
  auto swap = [&](VARIANT &v) {
    // For a by-reference VARIANT the new array goes into the place it points to, so others
    // referring to that place see it too.
    if (v.vt & VT_BYREF) *v.pparray = made;
    else v.parray = made;
  };
  if (cell->ownerSlot == NO_SLOT) {
    swap(cell->var);
    SafeArrayDestroy(old);
    return true;
  }
  StoredValue *target;
  TableVisit visit;
  if (cell->ownerSlot == ELEMENT_SLOT) {
    target = reinterpret_cast<StoredValue *>(cell->element);
  } else {
    if (!visit.Enter(ctx, cell->ownerScope)) return false;
    target = &ctx->VarTable[cell->ownerSlot].value;
  }
  if (target && (target->type & TF_VARIANT) && ArrayOf(target->var) == old) swap(target->var);
  if (!visit.Leave(ctx)) return false;
  // If the cell and its variable refer to the same place, the first swap has already changed both,
  // and this test fails.
  if (ArrayOf(cell->var) == old) swap(cell->var);
  SafeArrayDestroy(old);
  return true;
}

}  // namespace

void ReleaseTempCell(BDS *ctx, resultants *cell) {
  // Only a cell without an owner frees its COM value. A cell that mirrors a variable just drops
  // the flags, as the variable still holds the value.
  if ((cell->type & TF_VARIANT) && cell->ownerSlot == NO_SLOT) FreeComValue(cell->type, cell);
  cell->type &= ~(TF_VARIANT | TF_OBJECT);
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP | 0x100);
  InitTemp(cell);
}

// Clears v on success and on failure, so the caller must not use it again. The new value is built
// first, which leaves result untouched when that fails.
int TakeVariantResult(BDS *ctx, resultants *result, VARIANT *v) {
  resultants made;
  InitTemp(&made);
  int ok = StoreVariantInCell(ctx, &made, v);
  VariantClear(v);
  if (!ok) return 0;
  ReleaseTempCell(ctx, result);
  MoveCell(result, &made);
  return 1;
}

int GetSafeArrayShape(BDS *ctx, const resultants *cell, SafeArrayShapeInfo *shape) {
  return SafeArrayShape(ctx, ArrayOf(cell->var), shape) ? 1 : 0;
}

int GetSafeArrayElement(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts, resultants *result) {
  SAFEARRAY *psa = ArrayOf(cell->var);
  SafeArrayShapeInfo shape;
  if (!SafeArrayShape(ctx, psa, &shape)) return 0;
  // Reading needs exactly one subscript per dimension. A null array has none, so it fails here for
  // any real subscript.
  if (uint32_t(count) != shape.dims) {
    ctx->ErrorNumber = ERR_DIMENSION_COUNT;
    return 0;
  }
  // The comparison is unsigned, so a negative subscript such as -1 becomes a huge number and is
  // refused too.
  for (UINT j = 0; j < shape.dims; ++j)
    if (subscripts[j] >= shape.sizes[j]) {
      ctx->ErrorNumber = ERR_SUBSCRIPT;
      return 0;
    }
  LONG indices[MAX_SCRIPT_DIMS];
  ComIndices(shape.dims, subscripts, shape.lower, indices);
  VARIANT element;
  HRESULT hr = ReadElement(psa, ElementType(cell->var), indices, &element);
  if (FAILED(hr)) {
    ctx->ErrorNumber = hr == DISP_E_TYPEMISMATCH ? ERR_COM_TYPE_MISMATCH : ERR_SAFEARRAY_INFO;
    return 0;
  }
  return TakeVariantResult(ctx, result, &element);
}

// Expects at least as many subscripts as the array has dimensions, none of them negative;
// SetSafeArrayElement checks both before the call.
int GrowSafeArray(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts) {
  SAFEARRAY *psa = ArrayOf(cell->var);
  SafeArrayShapeInfo shape;
  if (!psa || !SafeArrayShape(ctx, psa, &shape)) return 0;
  const UINT m = UINT(count);
  uint32_t sizes[MAX_SCRIPT_DIMS];
  LONG lower[MAX_SCRIPT_DIMS];
  for (UINT j = 0; j < m; ++j) {
    const uint32_t need = subscripts[j] + 1;
    if (j < shape.dims) {
      // A dimension never shrinks: sizes 5, 3 with subscripts [7][1] become 8, 3.
      sizes[j] = shape.sizes[j] > need ? shape.sizes[j] : need;
      lower[j] = shape.lower[j];
    } else {
      sizes[j] = need;
      lower[j] = 0;
    }
  }
  // A single dimension is resized in place. The SAFEARRAY pointer stays the same, so the owner
  // needs no update.
  if (shape.dims == 1 && m == 1) {
    SAFEARRAYBOUND bound = {sizes[0], lower[0]};
    if (FAILED(SafeArrayRedim(psa, &bound))) {
      ctx->ErrorNumber = ERR_SAFEARRAY_CREATE;
      return 0;
    }
    return 1;
  }
  SAFEARRAYBOUND bounds[MAX_SCRIPT_DIMS];
  // Back to COM order, dimension 1 first.
  for (UINT d = 0; d < m; ++d) bounds[d] = {sizes[m - 1 - d], lower[m - 1 - d]};
  const VARTYPE type = ElementType(cell->var);
  SAFEARRAY *made = SafeArrayCreate(type, m, bounds);
  if (!made) {
    ctx->ErrorNumber = ERR_SAFEARRAY_CREATE;
    return 0;
  }
  // Every old element at its old subscripts, 0 in the added dimensions.
  uint32_t at[MAX_SCRIPT_DIMS] = {};
  for (uint64_t i = 0; i < shape.total; ++i) {
    LONG from[MAX_SCRIPT_DIMS], to[MAX_SCRIPT_DIMS];
    // The same subscripts are mapped through the old and the new lower bounds. When one dimension
    // becomes two, old element [2] moves to [2][0].
    ComIndices(shape.dims, at, shape.lower, from);
    ComIndices(m, at, lower, to);
    VARIANT element;
    HRESULT hr = ReadElement(psa, type, from, &element);
    if (SUCCEEDED(hr)) hr = WriteElement(made, type, to, &element);
    // The new array has made its own copy, so the element is cleared whether or not the store
    // worked.
    VariantClear(&element);
    if (FAILED(hr)) {
      SafeArrayDestroy(made);
      ctx->ErrorNumber = ERR_SAFEARRAY_INFO;
      return 0;
    }
    // Counts like an odometer with the last subscript fastest: with sizes 2, 3, [0][2] is followed
    // by [1][0].
    for (int j = int(shape.dims) - 1; j >= 0; --j) {
      if (++at[j] < shape.sizes[j]) break;
      at[j] = 0;
    }
  }
  // On success the variable or the cell owns the new array, and the old one is gone.
  if (!ReplaceOwnersArray(ctx, cell, psa, made)) {
    SafeArrayDestroy(made);
    return 0;
  }
  return 1;
}

int SetSafeArrayElement(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts, const resultants *value) {
  SafeArrayShapeInfo shape;
  if (!SafeArrayShape(ctx, ArrayOf(cell->var), &shape)) return 0;
  // Too few subscripts are an error, while extra ones add dimensions.
  if (uint32_t(count) < shape.dims) {
    ctx->ErrorNumber = ERR_DIMENSION_COUNT;
    return 0;
  }
  bool grow = uint32_t(count) > shape.dims;
  for (int j = 0; j < count; ++j) {
    // Must come before growing, where -1 plus 1 would ask for a size of 0.
    if (int32_t(subscripts[j]) < 0) {
      ctx->ErrorNumber = ERR_SUBSCRIPT;
      return 0;
    }
    if (uint32_t(j) < shape.dims && subscripts[j] >= shape.sizes[j]) grow = true;
  }
  if (grow) {
    if (!GrowSafeArray(ctx, cell, count, subscripts)) return 0;
    // The dimensions, sizes and perhaps the array itself have changed, and the indices below
    // depend on them.
    if (!SafeArrayShape(ctx, ArrayOf(cell->var), &shape)) return 0;
  }
  // The value goes as a converted copy: the statement's value stays as it was.
  resultants work;
  InitTemp(&work);
  if (!CopyValue(ctx, value, &work, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400)) return 0;
  // Marks the copy as owned by no variable, so that ReleaseTempCell frees it at the end.
  work.ownerSlot = NO_SLOT;
  work.element = 0;
  const VARTYPE type = ElementType(cell->var);
  int ok = 0;
  if (ToElementVariant(ctx, &work, type)) {
    LONG indices[MAX_SCRIPT_DIMS];
    ComIndices(shape.dims, subscripts, shape.lower, indices);
    if (SUCCEEDED(WriteElement(ArrayOf(cell->var), type, indices, &work.var))) ok = 1;
    else ctx->ErrorNumber = ERR_SAFEARRAY_INFO;
  } else if (!ctx->ErrorNumber) {
    ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
  }
  ReleaseTempCell(ctx, &work);
  return ok;
}

void GetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result) {
  int count;
  uint32_t subscripts[MAX_SCRIPT_DIMS];
  if (!ParseSubscripts(ctx, &count, subscripts)) return;
  GetSafeArrayElement(ctx, cell, count, subscripts, result);
}

int SetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result) {
  // 0 tells the caller that this is no assignment. Every later exit returns 1, also on an error,
  // which is then in ctx->ErrorNumber.
  if (!IsSubscriptAssignment(ctx->prog)) return 0;
  int count;
  uint32_t subscripts[MAX_SCRIPT_DIMS];
  if (!ParseSubscripts(ctx, &count, subscripts)) return 1;
  get_token(ctx);
  if (ctx->ErrorNumber) return 1;
  // Kept now, because the next get_token moves on to the right-hand side and replaces the current
  // token.
  const uint32_t op = ctx->delim_type;
  get_token(ctx);
  if (ctx->ErrorNumber) return 1;
  if (op == KeywordId("=")) {
    EvalExpression(ctx, result);
  } else {
    // The element's current value, in its script form, is the left operand.
    resultants current;
    InitTemp(&current);
    // A compound assignment needs an existing element. With 3 elements, = on [5] grows the array
    // to 6, while += fails with ERR_SUBSCRIPT.
    if (!GetSafeArrayElement(ctx, cell, count, subscripts, &current)) return 1;
    if (!VariantToNativeValue(ctx, &current)) {
      ReleaseTempCell(ctx, &current);
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
      return 1;
    }
    StoredValue element;
    MoveStored(&element, &current);
    EvalExpression(ctx, result);
    CombineWithTarget(ctx, op, result, &element, 0);
    // Moved back into a cell because ReleaseTempCell, which frees it, takes a cell.
    MoveStored(&current, &element);
    ReleaseTempCell(ctx, &current);
    result->ownerSlot = NO_SLOT;
    result->ownerScope = NO_SCOPE;
    result->element = 0;
  }
  if (ctx->ErrorNumber) return 1;
  if (SetSafeArrayElement(ctx, cell, count, subscripts, result) && cell->ownerSlot < ELEMENT_SLOT) {
    // Scope in the upper 16 bits, slot in the lower: scope 2 and slot 5 give 131077. Cells that
    // mirror an array element or no variable leave no mark.
    const uint32_t key = uint32_t(cell->ownerScope) << 16 | cell->ownerSlot;
    if (UdfRecord *running = CurrentFunction(ctx)) running->assignmentMark = key;
    else ctx->LastAssignMark = key;
  }
  return 1;
}

int VariantArrayInfo(BDS *ctx, resultants *cell, int32_t request) {
  if (!(cell->type & TF_VARIANT) || !(cell->var.vt & VT_ARRAY)) {
    // A script array returns 0 without an error here, and request -1 never reports a value that is
    // no array.
    if (!(cell->type & TF_ARRAY) && request != -1) ctx->ErrorNumber = ERR_NOT_ARRAY;
    return 0;
  }
  SafeArrayShapeInfo shape;
  if (!SafeArrayShape(ctx, ArrayOf(cell->var), &shape)) {
    // For request -1, too many dimensions simply means 0, so that error is withdrawn.
    if (request == -1 && ctx->ErrorNumber == ERR_SAFEARRAY_DIMS) ctx->ErrorNumber = 0;
    return 0;
  }
  switch (request) {
    case -3: return 0;
    case -2:
    case -1: return 1;
    case 0: return int(shape.dims);
    case 6: return int(shape.total);
    default:
      // Dimensions are numbered from 1 in script order. For sizes 5, 3, request 1 gives 5, request
      // 2 gives 3, request 0 gives 2 and request 6 gives 15.
      if (request >= 1 && request <= int(MAX_SCRIPT_DIMS)) return int(shape.sizes[request - 1]);
      ctx->ErrorNumber = ERR_ARRINFO_REQUEST;
      return 0;
  }
}
