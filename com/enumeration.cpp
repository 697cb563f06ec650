/*
 * Walks COM collections and SAFEARRAYs item by item for script loops and the ObjectCollection
 * builtins. An object value keeps its IEnumVARIANT in a box hung on its wrapper, made on the first
 * step and reused until it is closed, so the walk's position lives in the enumerator itself. A
 * SAFEARRAY has no such place, and its position is a number the caller keeps and passes in. Both
 * walks rewind themselves at the end, and a 0 without an error number means just that the items
 * ran out.
 */
#include "com/enumeration.h"
#include <cstdlib>
#include "com/com_objects.h"
#include "com/variant_arrays.h"
#include "engine/error_numbers.h"
#include "engine/scopes.h"
#include "engine/variables.h"

namespace {

// The collection's IEnumVARIANT from DISPID_NEWENUM, in a new box.
HRESULT GetEnumerator(IDispatch *dispatch, IEnumVARIANT ***box) {
  *box = nullptr;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT answer;
  VariantInit(&answer);
  HRESULT hr = dispatch->Invoke(DISPID_NEWENUM, IID_NULL, 0x400, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                &answer, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  *box = static_cast<IEnumVARIANT **>(calloc(1, sizeof(IEnumVARIANT *)));
  if (!*box) {
    VariantClear(&answer);
    return E_OUTOFMEMORY;
  }
  // Collections may answer with the pointer itself or with a reference to one. QueryInterface
  // takes a reference of its own, so clearing the answer afterwards leaves the enumerator alive.
  // An answer without IEnumVARIANT leaves a box holding null, and S_OK is still returned.
  IUnknown *object = nullptr;
  if (answer.vt == VT_UNKNOWN || answer.vt == VT_DISPATCH) object = answer.punkVal;
  else if (answer.vt == (VT_BYREF | VT_UNKNOWN) || answer.vt == (VT_BYREF | VT_DISPATCH))
    object = answer.ppunkVal ? *answer.ppunkVal : nullptr;
  if (object) object->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void **>(*box));
  VariantClear(&answer);
  return S_OK;
}

int NextOfCollection(BDS *ctx, CComObjectAg *object, resultants *result) {
  // The box is cached even when it holds null: such an object gives the enumeration error on later
  // calls without being asked again. After a failed Invoke or allocation nothing is cached, and
  // the next call tries anew.
  if (!object->enumeration) {
    IDispatch *dispatch = object->Dispatch();
    if (!dispatch || FAILED(GetEnumerator(dispatch, &object->enumeration))) {
      ctx->ErrorNumber = ERR_ENUMERATION;
      return 0;
    }
  }
  IEnumVARIANT *e = *object->enumeration;
  if (!e) {
    ctx->ErrorNumber = ERR_ENUMERATION;
    return 0;
  }
  VARIANT item;
  VariantInit(&item);
  if (e->Next(1, &item, nullptr) != S_OK) {
    // The end, or a failing collection: the next walk starts from the first item.
    VariantClear(&item);
    e->Reset();
    return 0;
  }
  return TakeVariantResult(ctx, result, &item);
}

// The element at a storage-order index: the script's last subscript runs fastest.
int NextOfSafeArray(BDS *ctx, resultants *collection, resultants *result, int64_t *position) {
  SafeArrayShapeInfo shape;
  if (!GetSafeArrayShape(ctx, collection, &shape)) return 0;
  uint64_t index = uint64_t(*position);
  // An empty array (total 0) ends here, before any division by a size.
  if (index >= shape.total) {
    *position = 0;
    return 0;
  }
  uint32_t subscripts[5] = {};
  uint64_t rest = index;
  // Splits the index into subscripts from the last dimension to the first. With sizes 2 and 3,
  // index 4 gives 4 % 3 = 1 for the last, then 4 / 3 = 1 and 1 % 2 = 1 for the first, so the
  // element is [1][1].
  for (int j = int(shape.dims) - 1; j >= 0; --j) {
    subscripts[j] = uint32_t(rest % shape.sizes[j]);
    rest /= shape.sizes[j];
  }
  if (!GetSafeArrayElement(ctx, collection, int(shape.dims), subscripts, result)) {
    *position = 0;
    return 0;
  }
  *position = int64_t(index + 1);
  return 1;
}

// Stores a value into the variable (or array element) a cell mirrors, releasing what it held.
bool StoreIntoOwner(BDS *ctx, const resultants *cell, const resultants *value) {
  if (cell->ownerSlot == ELEMENT_SLOT) {
    auto *element = reinterpret_cast<StoredValue *>(cell->element);
    if (!element) return true;
    if (HoldsStorage(element)) FreeValue(ctx, element, NO_SLOT, CELL_ELEMENT);
    MoveStored(element, value);
    return true;
  }
  TableVisit visit;
  if (!visit.Enter(ctx, cell->ownerScope)) return false;
  AssignVarInSlot(ctx, cell->ownerSlot, value);
  return visit.Leave(ctx);
}

}  // namespace

int EnumeratorNext(BDS *ctx, resultants *collection, resultants *result, int64_t *position) {
  if (CComObjectAg *object = ObjectOfCell(collection)) return NextOfCollection(ctx, object, result);
  if ((collection->type & TF_VARIANT) && (collection->var.vt & VT_ARRAY)) {
    if (!position) {
      ctx->ErrorNumber = ERR_ENUMERATION;
      return 0;
    }
    return NextOfSafeArray(ctx, collection, result, position);
  }
  ctx->ErrorNumber = ERR_ENUMERATION;
  return 0;
}

int EnumeratorReset(BDS *, resultants *collection, int64_t *position) {
  if (CComObjectAg *object = ObjectOfCell(collection)) {
    // This 0 sets no error number: an object that was not walked yet has nothing to rewind.
    if (!object->enumeration || !*object->enumeration) return 0;
    (*object->enumeration)->Reset();
    return 1;
  }
  if ((collection->type & TF_VARIANT) && (collection->var.vt & VT_ARRAY)) {
    if (position) *position = 0;
    return 1;
  }
  return 0;
}

int ForEachNextItem(BDS *ctx, resultants *collection, uint16_t loopSlot, int64_t *position) {
  resultants item;
  InitTemp(&item);
  int got = EnumeratorNext(ctx, collection, &item, position);
  if (got) AssignVarInSlot(ctx, loopSlot, &item);
  ReleaseTempCell(ctx, &item);
  // An assignment that fails ends the loop as well, although an item was fetched.
  return got && !ctx->ErrorNumber ? 1 : 0;
}

int ForEachReset(BDS *ctx, resultants *collection, int64_t *position) {
  return EnumeratorReset(ctx, collection, position);
}

void ObjectCollectionOpen(BDS *ctx, resultants *result, resultants *collection) {
  if (!ObjectOfCell(collection)) {
    ctx->ErrorNumber = (collection->type & TF_ARRAY) ? ERR_ARRAY_ACCESS : ERR_ENUMERATION;
    return;
  }
  resultants copy;
  InitTemp(&copy);
  if (!CopyValue(ctx, collection, &copy, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400)) return;
  copy.ownerSlot = NO_SLOT;
  copy.ownerScope = NO_SCOPE;
  copy.element = 0;
  // The copy walks on its own: an enumerator it shares with the original would advance both.
  CComObjectAg *object = ObjectOfCell(&copy);
  if (object->enumeration) {
    if (*object->enumeration) (*object->enumeration)->Release();
    free(object->enumeration);
    object->enumeration = nullptr;
  }
  // Fetches one item as a trial: it creates the copy's enumerator and shows whether the object can
  // be enumerated. An empty collection passes, since it sets no error number. The Reset below
  // gives the trial item back to the walk, and result is replaced after that, so a failure leaves
  // it as it was.
  resultants first;
  InitTemp(&first);
  NextOfCollection(ctx, object, &first);
  ReleaseTempCell(ctx, &first);
  if (ctx->ErrorNumber) {
    ReleaseTempCell(ctx, &copy);
    return;
  }
  if (object->enumeration && *object->enumeration) (*object->enumeration)->Reset();
  ReleaseTempCell(ctx, result);
  MoveCell(result, &copy);
}

void ObjectCollectionNext(BDS *ctx, resultants *result, resultants *collection) {
  resultants item;
  InitTemp(&item);
  if (!ObjectOfCell(collection)) {
    ctx->ErrorNumber = (collection->type & TF_ARRAY) ? ERR_ARRAY_ACCESS : ERR_ENUMERATION;
    return;
  }
  if (!EnumeratorNext(ctx, collection, &item, nullptr)) {
    ReleaseTempCell(ctx, &item);
    if (ctx->ErrorNumber) return;
    InitTempValue(&item, 0);
  }
  ReleaseTempCell(ctx, result);
  MoveCell(result, &item);
}

int32_t ObjectCollectionClose(BDS *ctx, resultants *collection) {
  CComObjectAg *object = ObjectOfCell(collection);
  if (!object || !object->enumeration) return 0;
  resultants null;
  InitTemp(&null);
  null.var.vt = VT_NULL;
  null.type = TF_VARIANT;
  // A value that no variable owns is released in the cell itself.
  if (collection->ownerSlot == NO_SLOT) {
    FreeComValue(collection->type, collection);
    collection->var = null.var;
    collection->type = TF_VARIANT;
    return 0;
  }
  // The argument shares the variable's wrapper, which the store releases.
  collection->var.vt = VT_EMPTY;
  collection->var.byref = nullptr;
  collection->type &= ~(TF_VARIANT | TF_OBJECT);
  StoreIntoOwner(ctx, collection, &null);
  return 0;
}
