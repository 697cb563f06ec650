/*
 * Collects the constants of a type library's enumerations into a binary tree ordered by name, and
 * serves that tree to scripts as an object with members or as an array. ObjectConstantsGet finds
 * the object's type information, fills a holder through ReadTypeLib, AddTypeConstants and Insert,
 * and attaches it to a new CComObjectAg. GetConstantMember and ObjectConstToArray later read that
 * holder, by FindConstant and by InOrder. Failures reach the script through ctx->ErrorNumber, and
 * a result cell is replaced only once the new value is complete.
 */
#include "com/type_constants.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include "builtins/data/arrays.h"
#include "com/com_errors.h"
#include "com/object_expressions.h"
#include "com/variant_arrays.h"
#include "engine/error_numbers.h"

namespace {

constexpr const char *CREATE_LABEL = "CResultVar::CreateComObject";
// One of these flags is enough to leave a constant out.
constexpr WORD HIDDEN_MEMBER = VARFLAG_FHIDDEN | VARFLAG_FRESTRICTED | VARFLAG_FNONBROWSABLE;

// Also works on a half-built node: free accepts a null name, and clearing an empty VARIANT does
// nothing.
void FreeNode(CConstant *node) {
  free(node->name);
  VariantClear(&node->value);
  free(node);
}

// Inserts a constant; a name already there keeps its first value. false when memory fails.
bool Insert(ConstantsHolder *holder, const char *name, const VARIANT *value) {
  // Holds the address of a link, not of a node, so an empty tree and a missing child are filled by
  // the same assignment below.
  CConstant **at = &holder->root;
  while (*at) {
    int order = lstrcmpiA(name, (*at)->name);
    if (order == 0) return true;
    at = order < 0 ? &(*at)->left : &(*at)->right;
  }
  // Zeroed memory gives the new leaf null child links and, should the name allocation fail, a null
  // name for FreeNode.
  auto *node = static_cast<CConstant *>(calloc(1, sizeof(CConstant)));
  if (!node) return false;
  node->name = static_cast<char *>(malloc(strlen(name) + 1));
  VariantInit(&node->value);
  if (!node->name || FAILED(VariantCopy(&node->value, const_cast<VARIANT *>(value)))) {
    FreeNode(node);
    return false;
  }
  strcpy(node->name, name);
  *at = node;
  // Must match the number of linked nodes, because InOrder sizes its stack by it. A duplicate name
  // returns earlier and isn't counted.
  ++holder->count;
  return true;
}

// Visits the nodes in ascending name order without recursion (a tree read from a sorted library
// is a long chain). false when memory fails.
template <class Visit>
bool InOrder(const ConstantsHolder *holder, Visit visit) {
  if (!holder->count) return true;
  // Each node is pushed once, so count entries suffice even when the whole tree is one chain of
  // left links.
  auto **stack = static_cast<CConstant **>(malloc(holder->count * sizeof(CConstant *)));
  if (!stack) return false;
  uint32_t depth = 0;
  CConstant *node = holder->root;
  while (node || depth) {
    while (node) {
      stack[depth++] = node;
      node = node->left;
    }
    node = stack[--depth];
    // A visitor that returns false ends the walk, but the result is still true: false means only
    // that the stack couldn't be allocated. Visitors therefore report their own failures
    // separately.
    if (!visit(node)) break;
    node = node->right;
  }
  free(stack);
  return true;
}

// Adds the visible constants of one enumeration.
HRESULT AddTypeConstants(BDS *ctx, ITypeInfo *info, ConstantsHolder *holder) {
  TYPEATTR *attr = nullptr;
  HRESULT hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied out because attr is invalid after ReleaseTypeAttr.
  const WORD count = attr->cVars;
  info->ReleaseTypeAttr(attr);
  for (WORD i = 0; i < count && SUCCEEDED(hr); ++i) {
    VARDESC *var = nullptr;
    hr = info->GetVarDesc(i, &var);
    if (FAILED(hr)) break;
    if (var->varkind == VAR_CONST && !(var->wVarFlags & HIDDEN_MEMBER) && var->lpvarValue) {
      BSTR name = nullptr;
      UINT got = 0;
      hr = info->GetNames(var->memid, &name, 1, &got);
      if (SUCCEEDED(hr) && got && name) {
        char text[257];
        if (!WideCharToMultiByte(ctx->CodePage, 0, name, -1, text, sizeof text, nullptr, nullptr)) text[256] = 0;
        text[256] = 0;
        // The flag becomes E_OUTOFMEMORY below, which ends this loop and the one in ReadTypeLib.
        if (!Insert(holder, text, var->lpvarValue)) holder->outOfMemory = 1;
      }
      SysFreeString(name);
    }
    info->ReleaseVarDesc(var);
    if (holder->outOfMemory) hr = E_OUTOFMEMORY;
  }
  return hr;
}

// The constants of every enumeration of the library that holds the type (the type itself left out).
HRESULT ReadTypeLib(BDS *ctx, ITypeInfo *info, ConstantsHolder *holder) {
  ITypeLib *lib = nullptr;
  UINT own = 0;
  HRESULT hr = info->GetContainingTypeLib(&lib, &own);
  if (FAILED(hr)) return hr;
  const UINT count = lib->GetTypeInfoCount();
  for (UINT i = 0; i < count && SUCCEEDED(hr) && !ctx->ErrorNumber; ++i) {
    TYPEKIND kind;
    // A type whose kind can't be read is skipped like one that is no enumeration; it doesn't fail
    // the whole library.
    if (i == own || FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM) continue;
    ITypeInfo *e = nullptr;
    hr = lib->GetTypeInfo(i, &e);
    if (SUCCEEDED(hr)) {
      hr = AddTypeConstants(ctx, e, holder);
      e->Release();
    }
  }
  lib->Release();
  return hr;
}

// An object whose tree is empty counts as no constants object, so the callers never see a count of
// 0.
ConstantsHolder *ConstantsOf(const resultants *cell) {
  CComObjectAg *object = ObjectOfCell(cell);
  return object && object->constants && object->constants->count ? object->constants : nullptr;
}

}  // namespace

void FreeConstants(ConstantsHolder *holder) {
  if (!holder) return;
  // Right rotations flatten the tree into a chain that is freed as it is walked.
  CConstant *node = holder->root;
  while (node) {
    if (node->left) {
      // With M at the top, D to its left and G to the right of D, G becomes the left child of M, M
      // the right child of D, and the walk goes on from D. Name order is kept and no stack is
      // needed, so freeing can't run out of memory.
      CConstant *left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      CConstant *next = node->right;
      FreeNode(node);
      node = next;
    }
  }
  delete holder;
}

ConstantsHolder *CopyConstants(const ConstantsHolder *holder) {
  auto *copy = new (std::nothrow) ConstantsHolder;
  if (!copy) return nullptr;
  // Set by the visitor, since InOrder returns true even when a failed Insert stopped it.
  bool ok = true;
  // Inserted in order, then rebuilt as the same chain shape is not needed: order is all that counts.
  if (!InOrder(holder, [&](const CConstant *c) { return ok = Insert(copy, c->name, &c->value); }) || !ok) {
    FreeConstants(copy);
    return nullptr;
  }
  return copy;
}

const CConstant *FindConstant(const ConstantsHolder *holder, const char *name) {
  const CConstant *node = holder ? holder->root : nullptr;
  while (node) {
    // Has to be the same comparison as in Insert, or the search would turn into the wrong branch.
    int order = lstrcmpiA(name, node->name);
    if (order == 0) return node;
    node = order < 0 ? node->left : node->right;
  }
  return nullptr;
}

void ObjectConstantsGet(BDS *ctx, resultants *result, resultants *argument) {
  resultants wrapped;
  InitTemp(&wrapped);
  CComObjectAg *object = ObjectOfCell(argument);
  if (!object && (argument->type & TF_VARIANT)) {
    // A VARIANT holding a dispatch is wrapped for the call.
    MoveCell(&wrapped, argument);
    wrapped.ownerSlot = NO_SLOT;
    if (!CopyComValue(ctx, argument->type, argument, &wrapped) || !WrapDispatchVariant(ctx, &wrapped)) {
      ReleaseTempCell(ctx, &wrapped);
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
      return;
    }
    // From here the object may live only in the temporary cell, so that cell is released after the
    // library has been read, or on the way out.
    object = ObjectOfCell(&wrapped);
  }
  if (!object) {
    ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return;
  }
  ITypeInfo *info = object->TypeInfo();
  if (!info) {
    ReleaseTempCell(ctx, &wrapped);
    ctx->ErrorNumber = ERR_COM_NO_CONSTANTS;
    return;
  }
  auto *holder = new (std::nothrow) ConstantsHolder;
  auto *made = holder ? new (std::nothrow) CComObjectAg : nullptr;
  if (!made) {
    delete holder;
    ReleaseTempCell(ctx, &wrapped);
    ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    return;
  }
  // ReadTypeLib stops at any error number, so an earlier one is put aside during the read and
  // restored on success.
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  HRESULT hr = ReadTypeLib(ctx, info, holder);
  ReleaseTempCell(ctx, &wrapped);
  made->constants = holder;
  // Tested first because hr is then E_OUTOFMEMORY, which the last branch would translate as an
  // ordinary COM failure.
  if (holder->outOfMemory) {
    ctx->ErrorNumber = ERR_COM_NO_MEMORY;
  } else if (!ctx->ErrorNumber && (hr == E_NOTIMPL || (SUCCEEDED(hr) && !holder->count))) {
    ctx->ErrorNumber = ERR_COM_NO_CONSTANTS;
  } else if (!ctx->ErrorNumber && FAILED(hr)) {
    ctx->ErrorNumber = HResultToErrorCode(ctx, hr, CREATE_LABEL);
  }
  if (ctx->ErrorNumber) {
    delete made;
    return;
  }
  ctx->ErrorNumber = saved;
  ReleaseTempCell(ctx, result);
  SetEmptyVariantWord(&result->var);
  result->var.vt = OBJECT_VALUE_MARKER;
  // Cast to the base class before the type is lost in a void pointer, so that a reader can cast
  // back to ComObjectWrapper.
  result->var.byref = static_cast<ComObjectWrapper *>(made);
  result->i = int32_t(reinterpret_cast<uintptr_t>(static_cast<ComObjectWrapper *>(made)));
  result->type = TF_VARIANT | TF_OBJECT | TF_INT;
}

void ObjectConstToArray(BDS *ctx, resultants *result, resultants *argument) {
  const ConstantsHolder *holder = ConstantsOf(argument);
  if (!holder) {
    ctx->ErrorNumber = ERR_NOT_CONSTANTS;
    return;
  }
  resultants made;
  InitTemp(&made);
  // Two columns per row: 3 constants give 4 rows, or 8 cells.
  if (CreateMyArray(ctx, &made, holder->count + 1, 2, 0, 0, 0, 0, 2) < 0) return;
  ArrayHeader *array = CellArray(&made);
  if (!array || !array->elements) {
    if (array) FreeMyArray(ctx, &made.ansi, 1);
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return;
  }
  StoredValue *cells = array->elements;
  cells[0].i = int32_t(holder->count);
  cells[0].type = TF_INT;
  cells[1].i = 0;
  cells[1].type = TF_INT;
  // Row 0 holds the count. Row r occupies cells 2r and 2r + 1, so the second constant goes to
  // cells 4 and 5.
  uint32_t row = 1;
  bool ok = InOrder(holder, [&](const CConstant *c) {
    StoredValue &name = cells[2 * row], &value = cells[2 * row + 1];
    if (!SetValueText(ctx, &name, c->name)) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
    // VariantCopy clears its destination first, so the cell must already be a valid VARIANT.
    VariantInit(&value.var);
    if (FAILED(VariantCopy(&value.var, const_cast<VARIANT *>(&c->value)))) {
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return false;
    }
    value.type = TF_VARIANT;
    ++row;
    return true;
  });
  // Only the stack allocation in InOrder gets here without an error number; the visitor sets its
  // own.
  if (!ok && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_COM_NO_MEMORY;
  if (ctx->ErrorNumber) {
    FreeMyArray(ctx, &made.ansi, 1);
    return;
  }
  ReleaseTempCell(ctx, result);
  MoveCell(result, &made);
}

void GetConstantMember(BDS *ctx, CComObjectAg *object, CParseObject &parser, resultants *result) {
  char name[MEMBER_NAME_SIZE];
  if (!parser.NextMember(sizeof name, name)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_PAST_END;
    return;
  }
  if (parser.HasArguments()) {
    // Only Name() with nothing between the parentheses.
    parser.BeginArguments();
    wchar_t *names[1] = {};
    int nameCount = 0;
    ArgumentDescriptor descriptor;
    resultants cell;
    InitTemp(&cell);
    // A capacity of 0 leaves no room for argument names. A result of 1 means that something was
    // written between the parentheses.
    const int more = parser.ParseArgument(names, &nameCount, 0, &descriptor, &cell);
    ReleaseTempCell(ctx, &cell);
    if (ctx->ErrorNumber) return;
    if (more) {
      ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
      return;
    }
  }
  char next[MEMBER_NAME_SIZE];
  // Reads on to prove that the chain ends here. A 0 may also mean a malformed chain, hence the
  // error check that follows.
  if (parser.NextMember(sizeof next, next)) {
    ctx->ErrorNumber = ERR_PAST_END;
    return;
  }
  if (ctx->ErrorNumber) return;
  const CConstant *c = FindConstant(object->constants, name);
  if (!c) {
    ctx->ErrorNumber = ERR_COM_MEMBER_NOT_FOUND;
    return;
  }
  StoreVariantInCell(ctx, result, &c->value);
  // Detaches the result from any variable, so ReleaseTempCell treats the value as the cell's own
  // and frees it.
  result->ownerSlot = NO_SLOT;
  result->ownerScope = NO_SCOPE;
  result->element = 0;
}
