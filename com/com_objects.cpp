/*
 * Turns COM dispatch pointers into object values in script cells and back, and keeps member
 * signatures per object for later calls. MakeObjectValue is the common way in: it stores a
 * CComObjectAg pointer in the cell's VARIANT under a marker type, by which ObjectOfCell finds it
 * again. StoreVariantInCell and WrapDispatchVariant first get the dispatch from
 * GetDispatchFromVariant and release that reference once the wrapper holds its own. Signature
 * arrays pass from a CDispParams to the cache in StoreSignature, and the owned bits record which
 * side frees them.
 */
#include "com/com_objects.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include "com/clr_entries.h"
#include "com/com_support.h"
#include "com/event_sinks.h"
#include "com/type_constants.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

namespace {

constexpr uint32_t CACHE_BUCKETS = 17;
constexpr uint32_t NODES_PER_BLOCK = 10;

StoredValue &Stored(void *cell) { return *static_cast<StoredValue *>(cell); }
const StoredValue &Stored(const void *cell) { return *static_cast<const StoredValue *>(cell); }

// The object's type information, when it gives any: every failure means none.
ITypeInfo *ReadTypeInfo(IDispatch *dispatch) {
  UINT count = 0;
  if (FAILED(dispatch->GetTypeInfoCount(&count)) || !count) return nullptr;
  ITypeInfo *info = nullptr;
  if (FAILED(dispatch->GetTypeInfo(0, 0x400, &info))) return nullptr;
  return info;
}

}  // namespace

// ---- CDispParams ----

void CDispParams::FreeOwnedArrays() {
  // A CDispParams may share its arrays with a stored signature, so only those whose owned bit is
  // set are freed here; the shared pointers are merely dropped.
  if (owned & OWNS_ARGS) free(rgvarg);
  if (owned & OWNS_NAMED) free(rgdispidNamedArgs);
  if (owned & OWNS_TABLE) free(paramTable);
  rgvarg = nullptr;
  rgdispidNamedArgs = nullptr;
  paramTable = nullptr;
  owned = 0;
}

// Ignores the owned bits, so it fits only the params of a cache node, where StoreSignature has
// made every array the cache's.
void CDispParams::FreeArrays() {
  free(rgvarg);
  free(rgdispidNamedArgs);
  free(paramTable);
  rgvarg = nullptr;
  rgdispidNamedArgs = nullptr;
  paramTable = nullptr;
  argCapacity = namedCapacity = 0;
  paramCount = optionalCount = 0;
}

// Grows only: with a capacity of 3, asking for 2 reuses the array and asking for 5 replaces it.
// Old arguments are not carried over; a new array is zeroed (VT_EMPTY), while a reused one still
// holds its former content.
bool CDispParams::SetArgCount(uint32_t n) {
  if (n > argCapacity) {
    auto *v = static_cast<VARIANTARG *>(calloc(n, sizeof(VARIANTARG)));
    if (!v) return false;
    // An array the cache owns stays the cache's.
    if (owned & OWNS_ARGS) free(rgvarg);
    rgvarg = v;
    owned |= OWNS_ARGS;
    argCapacity = n;
    changed = 1;
  }
  cArgs = n;
  return true;
}

bool CDispParams::SetNamedArgs(uint32_t n) {
  if (n > namedCapacity) {
    auto *v = static_cast<DISPID *>(calloc(n, sizeof(DISPID)));
    if (!v) return false;
    if (owned & OWNS_NAMED) free(rgdispidNamedArgs);
    rgdispidNamedArgs = v;
    owned |= OWNS_NAMED;
    namedCapacity = n;
    changed = 1;
  }
  cNamedArgs = n;
  return true;
}

// The table has two halves: for n = 3 it is six words, types in 0 to 2 and flags in 3 to 5. A
// reused table with a smaller n has its flags start at the new n, so both halves must be filled
// again. Zero parameters still get a small table, which leaves paramTable non-null.
bool CDispParams::Allocate(uint32_t n) {
  if (n > paramCount || !paramTable) {
    auto *t = static_cast<uint16_t *>(calloc(n ? 2 * n : 2, sizeof(uint16_t)));
    if (!t) return false;
    if (owned & OWNS_TABLE) free(paramTable);
    paramTable = t;
    owned |= OWNS_TABLE;
    changed = 1;
  }
  paramCount = n;
  return true;
}

uint16_t CDispParams::GetInvokeKind() const {
  const VARTYPE v = cArgs ? rgvarg[0].vt : VT_EMPTY;
  const bool byref = v & VT_BYREF;
  auto take = [&](uint16_t k) -> uint16_t {
    // A member that takes only PROPERTYPUTREF is offered both put forms when the value is not by
    // reference; any other kind passes unchanged.
    return k != DISPATCH_PROPERTYPUTREF || byref ? k : DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
  };
  const uint16_t both = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
  // Without a known parameter the value alone decides: a by-reference one asks for both forms, a
  // plain one such as VT_I4 for PROPERTYPUT.
  if (!signatureRead || !paramCount) return byref ? both : DISPATCH_PROPERTYPUT;
  const VARTYPE p = paramTable[paramCount - 1];
  // Exact type matches come before VT_VARIANT parameters, which accept anything. A VT_BSTR value
  // with a VT_VARIANT first form and a VT_BSTR other form therefore takes altInvokeKind, although
  // the first form would accept it too.
  if (v == p && (invokeKind & both)) return take(invokeKind);
  if (v == altPutType && (altInvokeKind & both)) return take(altInvokeKind);
  if (p == VT_VARIANT && (invokeKind & both)) return take(invokeKind);
  if (altPutType != VT_VARIANT || !(altInvokeKind & both)) return both;
  return take(altInvokeKind);
}

// ---- the signature cache ----

uint32_t HashInt32(int32_t x) {
  // Arithmetic shifts of the signed value, as the key's hash is defined.
  x += ~int32_t(uint32_t(x) << 15);
  // The shift must keep the sign. For id 0 the first sum gives -1, and -1 ^ (-1 >> 10) is 0 again;
  // the second sum and last shift repeat this, so id 0 hashes to 0 and falls in bucket 0.
  x ^= x >> 10;
  x += int32_t(uint32_t(x) << 3);
  x ^= x >> 6;
  x += ~int32_t(uint32_t(x) << 11);
  x ^= x >> 16;
  return uint32_t(x);
}

// The order matters: arrays hang off nodes and nodes lie inside the blocks, so the nodes are
// walked before their blocks go. The failed flag is not reset, so a cache that ran out of memory
// stays closed.
void FreeSignatureCache(SignatureCache *cache) {
  if (cache->buckets) {
    for (uint32_t b = 0; b < cache->bucketCount; ++b)
      for (SignatureNode *n = cache->buckets[b]; n; n = n->next) n->params.FreeArrays();
  }
  InitHashTable(cache, 0, 0);
  FreePlexChain(cache->blocks);
  cache->blocks = nullptr;
  cache->freeNodes = nullptr;
  cache->count = 0;
  cache->nameCount = 0;
}

// put is part of the key because reading and assigning the same member have different signatures.
// The pointer stays valid until the cache is freed, as nodes never move.
CDispParams *FindSignature(SignatureCache *cache, DISPID id, int put) {
  if (!cache->buckets || !cache->bucketCount) return nullptr;
  const uint32_t hash = HashInt32(id);
  for (SignatureNode *n = cache->buckets[hash % cache->bucketCount]; n; n = n->next)
    if (n->hash == hash && n->put == uint8_t(put) && n->id == id) return &n->params;
  return nullptr;
}

// Copies array pointers, not their contents. After a successful store the arrays belong to the
// cache and the caller must not free them; after false they are still the caller's.
bool StoreSignature(SignatureCache *cache, DISPID id, int put, const CDispParams &params) {
  if (cache->failed) return false;
  if (CDispParams *old = FindSignature(cache, id, put)) {
    // A call that started from this entry may hand back the same arrays, so only those it replaced
    // are freed.
    if (old->rgvarg != params.rgvarg) free(old->rgvarg);
    if (old->rgdispidNamedArgs != params.rgdispidNamedArgs) free(old->rgdispidNamedArgs);
    if (old->paramTable != params.paramTable) free(old->paramTable);
    *old = params;
    old->changed = 0;
    old->owned = CDispParams::OWNS_ALL;
    return true;
  }
  if (!cache->buckets) {
    InitHashTable(cache, CACHE_BUCKETS, 1);
    if (cache->failed) return false;
  }
  if (!cache->freeNodes) {
    auto *block = static_cast<char *>(AllocPlexBlock(&cache->blocks, NODES_PER_BLOCK, sizeof(SignatureNode)));
    if (!block) {
      cache->failed = 1;
      return false;
    }
    auto *nodes = reinterpret_cast<SignatureNode *>(block + 8);
    for (uint32_t i = 0; i < NODES_PER_BLOCK; ++i) {
      // Threads the new block's nodes onto the free list. They are raw memory with no constructor
      // run, which is why every field is assigned when a node is taken below.
      nodes[i].next = cache->freeNodes;
      cache->freeNodes = &nodes[i];
    }
  }
  SignatureNode *node = cache->freeNodes;
  cache->freeNodes = node->next;
  node->id = id;
  node->put = uint8_t(put);
  node->hash = HashInt32(id);
  node->params = params;
  node->params.changed = 0;
  node->params.owned = CDispParams::OWNS_ALL;
  SignatureNode *&head = cache->buckets[node->hash % cache->bucketCount];
  node->next = head;
  head = node;
  ++cache->count;
  return true;
}

bool FindBoundName(const SignatureCache *cache, const wchar_t *name, DISPID *id) {
  for (int i = 0; i < cache->nameCount; ++i)
    if (_wcsicmp(cache->names[i].name, name) == 0) {
      *id = cache->names[i].id;
      return true;
    }
  return false;
}

void AddBoundName(SignatureCache *cache, const wchar_t *name, DISPID id) {
  // Names that do not fit are silently left unbound: 47 characters and the terminator fill a slot.
  // There is no check for duplicates, and FindBoundName returns the first match.
  if (cache->nameCount >= BOUND_NAME_SLOTS || wcslen(name) >= 48) return;
  BoundName &b = cache->names[cache->nameCount++];
  wcscpy(b.name, name);
  b.id = id;
}

// ---- CComObjectAg ----

CComObjectAg::~CComObjectAg() {
  // Also runs on half-built objects from Clone and MakeObjectValue, so each box and the pointer
  // inside it are tested separately.
  ReleaseSinkShare(sink);
  FreeConstants(constants);
  if (enumeration) {
    if (*enumeration) (*enumeration)->Release();
    free(enumeration);
  }
  if (typeInfo) {
    if (*typeInfo) (*typeInfo)->Release();
    free(typeInfo);
  }
  if (holder) {
    FreeSignatureCache(&holder->cache);
    if (holder->dispatch) holder->dispatch->Release();
    delete holder;
  }
}

// Each reference is added as soon as its pointer is in the copy, so deleting the copy after a
// later failure releases exactly what was taken.
ComObjectWrapper *CComObjectAg::Clone() const {
  auto *copy = new (std::nothrow) CComObjectAg;
  if (!copy) return nullptr;
  if (holder) {
    copy->holder = new (std::nothrow) DispatchHolder;
    if (!copy->holder) {
      delete copy;
      return nullptr;
    }
    copy->holder->dispatch = holder->dispatch;
    if (holder->dispatch) holder->dispatch->AddRef();
    copy->holder->clsid = holder->clsid;
  }
  if (typeInfo) {
    copy->typeInfo = static_cast<ITypeInfo **>(calloc(1, sizeof(ITypeInfo *)));
    if (!copy->typeInfo) {
      delete copy;
      return nullptr;
    }
    *copy->typeInfo = *typeInfo;
    if (*typeInfo) (*typeInfo)->AddRef();
  }
  if (enumeration) {
    copy->enumeration = static_cast<IEnumVARIANT **>(calloc(1, sizeof(IEnumVARIANT *)));
    if (!copy->enumeration) {
      delete copy;
      return nullptr;
    }
    *copy->enumeration = *enumeration;
    if (*enumeration) (*enumeration)->AddRef();
  }
  if (constants && !(copy->constants = CopyConstants(constants))) {
    delete copy;
    return nullptr;
  }
  // Taken last, after every step that can fail.
  copy->sink = AddSinkShare(sink);
  return copy;
}

CComObjectAg *ObjectOfCell(const void *cell) {
  const StoredValue &v = Stored(cell);
  if (!IsObjectValue(v.type, cell)) return nullptr;
  // The cell stores the base-class pointer, so the cast goes back through ComObjectWrapper before
  // reaching CComObjectAg.
  return static_cast<CComObjectAg *>(static_cast<ComObjectWrapper *>(v.var.byref));
}

IDispatch *ObjectDispatch(const void *cell) {
  CComObjectAg *o = ObjectOfCell(cell);
  return o ? o->Dispatch() : nullptr;
}

// The target is written only after the last step that can fail, so a failed call leaves the cell
// as it was. The caller keeps its own reference to dispatch in either case.
int MakeObjectValue(BDS *ctx, IDispatch *dispatch, int cacheOn, void *target, const CLSID *clsid) {
  auto *object = new (std::nothrow) CComObjectAg;
  DispatchHolder *holder = object ? new (std::nothrow) DispatchHolder : nullptr;
  if (!holder) {
    delete object;
    ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    return 0;
  }
  holder->dispatch = dispatch;
  dispatch->AddRef();
  holder->cacheOn = cacheOn ? 1 : 0;
  if (clsid) holder->clsid = *clsid;
  object->holder = holder;
  if (ITypeInfo *info = ReadTypeInfo(dispatch)) {
    object->typeInfo = static_cast<ITypeInfo **>(calloc(1, sizeof(ITypeInfo *)));
    if (!object->typeInfo) {
      info->Release();
      // The holder is already attached, so this also releases the reference added to dispatch.
      delete object;
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return 0;
    }
    *object->typeInfo = info;
  }
  StoredValue &v = Stored(target);
  SetEmptyVariantWord(&v.var);
  v.var.vt = OBJECT_VALUE_MARKER;
  v.var.byref = static_cast<ComObjectWrapper *>(object);
  v.i = int32_t(reinterpret_cast<uintptr_t>(static_cast<ComObjectWrapper *>(object)));
  v.type = TF_VARIANT | TF_OBJECT | TF_INT;
  return 1;
}

int MakeObjectValueFromUnknown(BDS *ctx, IUnknown *object, int cacheOn, void *target) {
  IDispatch *dispatch = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch))) || !dispatch) {
    ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return 0;
  }
  int ok = MakeObjectValue(ctx, dispatch, cacheOn, target);
  dispatch->Release();
  return ok;
}

// The reference is added on the direct paths and comes from QueryInterface on the last one. A
// by-reference VARIANT is followed by recursion, so VT_BYREF|VT_VARIANT around a VT_DISPATCH
// yields the inner dispatch.
IDispatch *GetDispatchFromVariant(BDS *ctx, const VARIANT *v) {
  IUnknown *object = nullptr;
  switch (v->vt) {
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->AddRef();
      return v->pdispVal;
    case VT_BYREF | VT_DISPATCH:
      if (v->ppdispVal && *v->ppdispVal) {
        (*v->ppdispVal)->AddRef();
        return *v->ppdispVal;
      }
      return nullptr;
    case VT_UNKNOWN: object = v->punkVal; break;
    case VT_BYREF | VT_UNKNOWN: object = v->ppunkVal ? *v->ppunkVal : nullptr; break;
    case VT_BYREF | VT_VARIANT: return v->pvarVal ? GetDispatchFromVariant(ctx, v->pvarVal) : nullptr;
    default: return nullptr;
  }
  if (IDispatch *wrapped = ClrDispatchOf(ctx, object)) return wrapped;
  IDispatch *dispatch = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)))) return nullptr;
  return dispatch;
}

// The old content is released before v is read, so v must not point into the cell or at anything
// only the cell keeps alive.
int StoreVariantInCell(BDS *ctx, resultants *cell, const VARIANT *v) {
  // The old content goes; a VARIANT shared with the cell's owner stays the owner's.
  if (cell->type & TF_VARIANT) {
    if (cell->ownerSlot == NO_SLOT) FreeComValue(cell->type, cell);
    cell->type &= ~(TF_VARIANT | TF_OBJECT);
  }
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP | 0x100);
  SetEmptyVariantWord(&cell->var);
  cell->type = 0;
  cell->i = 0;
  if (IDispatch *dispatch = GetDispatchFromVariant(ctx, v)) {
    int ok = MakeObjectValue(ctx, dispatch, 1, cell);
    dispatch->Release();
    if (!ok) InitValue(ctx, cell, CELL_TEMP | 0x100, 0);
    return ok;
  }
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT *>(v));
  if (FAILED(hr)) {
    InitValue(ctx, cell, CELL_TEMP | 0x100, 0);
    ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
    return 0;
  }
  // A bitwise move: the cell now owns what VariantCopyInd allocated, so copy is not cleared.
  cell->var = copy;
  cell->type = TF_VARIANT;
  return 1;
}

int WrapDispatchVariant(BDS *ctx, resultants *cell) {
  IDispatch *dispatch = (cell->type & TF_VARIANT) ? GetDispatchFromVariant(ctx, &cell->var) : nullptr;
  if (!dispatch) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return 0;
  }
  resultants made;
  InitTemp(&made);
  int ok = MakeObjectValue(ctx, dispatch, 0, &made);
  dispatch->Release();
  if (!ok) return 0;
  // The new wrapper already holds its own reference, so clearing the old VARIANT cannot destroy
  // the object.
  if (cell->ownerSlot == NO_SLOT) VariantClear(&cell->var);
  cell->var = made.var;
  cell->i = made.i;
  cell->type = made.type;
  return 1;
}

int UnwrapObjectCell(BDS *ctx, void *cell, int deleteWrapper) {
  StoredValue &v = Stored(cell);
  CComObjectAg *object = ObjectOfCell(cell);
  if (!object) {
    ctx->ErrorNumber = ERR_OLE_NULL_OBJECT;
    return 0;
  }
  IDispatch *dispatch = object->Dispatch();
  if (!dispatch) return 0;
  // Must come before the delete, since the wrapper's destructor releases its reference, which may
  // be the last. When the wrapper is kept, the cell's pointer to it is still overwritten, so the
  // caller needs another.
  dispatch->AddRef();
  if (deleteWrapper) delete object;
  SetEmptyVariantWord(&v.var);
  v.var.vt = VT_DISPATCH;
  v.var.pdispVal = dispatch;
  v.type &= ~TF_OBJECT;
  return 1;
}
