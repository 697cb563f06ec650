// Member calls of object expressions: names to DISPIDs, the arguments to DISPPARAMS by the member's
// signature (cached per object), Invoke, the write-back of out parameters and the member chain.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dispex.h>
#include "com/binary_com.h"
#include "com/com_errors.h"
#include "com/object_expressions.h"
#include "com/type_constants.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"

namespace {

constexpr size_t ARGUMENT_STEP = 16;
// IDispatchEx's interface id (the import library has none).
constexpr IID DISPATCH_EX_ID = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};
// Upper limit on the named arguments of one call; the name array has one more place for the member
// itself.
constexpr int MAX_NAMES = 64;

// The VARTYPE a parameter of the type information takes; 0 when it cannot be told.
VARTYPE ParamVarType(ITypeInfo *info, const TYPEDESC &t, int depth = 0) {
  // Pointers, arrays and aliases nest, so the recursion gives up past eight levels with 0, the
  // answer for a type that cannot be told.
  if (depth > 8) return 0;
  switch (t.vt) {
    case VT_PTR: {
      const TYPEDESC &inner = *t.lptdesc;
      // An interface pointer passes the object itself.
      if (inner.vt == VT_USERDEFINED) {
        VARTYPE base = ParamVarType(info, inner, depth + 1);
        // An interface pointer is already what VT_DISPATCH carries, so no VT_BYREF is added. A
        // pointer to such a pointer gets it one level up and becomes VT_BYREF | VT_DISPATCH.
        if (base == VT_DISPATCH || base == VT_UNKNOWN) return base;
        return base ? VARTYPE(VT_BYREF | base) : 0;
      }
      VARTYPE base = ParamVarType(info, inner, depth + 1);
      // A VARTYPE has room for one level of reference: a pointer to VT_I4 gives VT_BYREF | VT_I4,
      // a pointer to a pointer to VT_I4 gives 0.
      return base && !(base & VT_BYREF) ? VARTYPE(VT_BYREF | base) : 0;
    }
    case VT_SAFEARRAY: {
      VARTYPE base = ParamVarType(info, *t.lptdesc, depth + 1);
      // An element type that cannot be told falls back to an array of VARIANTs.
      return base ? VARTYPE(VT_ARRAY | base) : VARTYPE(VT_ARRAY | VT_VARIANT);
    }
    case VT_USERDEFINED: {
      ITypeInfo *ref = nullptr;
      if (FAILED(info->GetRefTypeInfo(t.hreftype, &ref)) || !ref) return 0;
      TYPEATTR *attr = nullptr;
      VARTYPE vt = 0;
      if (SUCCEEDED(ref->GetTypeAttr(&attr)) && attr) {
        switch (attr->typekind) {
          case TKIND_ENUM: vt = VT_I4; break;
          case TKIND_ALIAS: vt = ParamVarType(ref, attr->tdescAlias, depth + 1); break;
          case TKIND_DISPATCH: case TKIND_INTERFACE: case TKIND_COCLASS: vt = VT_DISPATCH; break;
          default: break;
        }
        ref->ReleaseTypeAttr(attr);
      }
      ref->Release();
      return vt;
    }
    case VT_HRESULT: return VT_ERROR;
    case VT_VOID: case VT_LPSTR: case VT_LPWSTR: case VT_CARRAY: case VT_RECORD: return 0;
    default: return t.vt;
  }
}

// Reads one FUNCDESC's parameters (the return value and locale parameters left out) into the table.
bool ReadParams(ITypeInfo *info, const FUNCDESC *f, CDispParams *params) {
  // Two passes: the table holds n types followed by n flag words, so n must be known before it is
  // filled. Three parameters of which one is the return value give n = 2, with the types at 0 and
  // 1 and the flags at 2 and 3.
  uint32_t n = 0;
  for (SHORT k = 0; k < f->cParams; ++k)
    if (!(f->lprgelemdescParam[k].paramdesc.wParamFlags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID))) ++n;
  if (!params->Allocate(n)) return false;
  uint32_t i = 0;
  for (SHORT k = 0; k < f->cParams; ++k) {
    const ELEMDESC &e = f->lprgelemdescParam[k];
    const USHORT flags = e.paramdesc.wParamFlags;
    if (flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) continue;
    params->paramTable[i] = ParamVarType(info, e.tdesc);
    params->paramTable[n + i] = uint16_t(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT));
    ++i;
  }
  // A negative optional count is stored as 0.
  params->optionalCount = uint32_t(f->cParamsOpt > 0 ? f->cParamsOpt : 0);
  params->signatureRead = 1;
  return true;
}

// The member's signature from the type information: the call form, or both put forms.
void ReadSignature(ITypeInfo *info, MEMBERID id, bool put, CDispParams *params) {
  // Walks the functions of the interface and picks those with the wanted memid, since a property
  // can have separate get, put and putref entries under one id. Without a match signatureRead is
  // left alone, which lets GetMemberIds look further.
  TYPEATTR *attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return;
  const WORD count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  // Set once the preferred form has been read, so that a later match cannot replace it.
  bool primary = false;
  for (WORD i = 0; i < count; ++i) {
    FUNCDESC *f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f)) || !f) continue;
    if (f->memid == id) {
      const INVOKEKIND k = f->invkind;
      if (!put && (k == INVOKE_FUNC || k == INVOKE_PROPERTYGET) && !primary) {
        primary = ReadParams(info, f, params);
        params->invokeKind = uint16_t(k);
      } else if (put && (k == INVOKE_PROPERTYPUT || k == INVOKE_PROPERTYPUTREF)) {
        const SHORT last = SHORT(f->cParams - 1);
        // The assigned value is the last parameter of a put form; the ones before it are the
        // property's indexes.
        const VARTYPE value = last >= 0 ? ParamVarType(info, f->lprgelemdescParam[last].tdesc) : 0;
        if (!primary && (k == INVOKE_PROPERTYPUT || !params->signatureRead)) {
          // The put form, or the putref form until a put form shows.
          if (params->signatureRead) {
            // A putref form read earlier gives way to the put form: its value type and kind move
            // to the alternate fields before ReadParams overwrites the table.
            params->altPutType = params->ParamType(params->paramCount - 1);
            params->altInvokeKind = params->invokeKind;
          }
          primary = k == INVOKE_PROPERTYPUT;
          ReadParams(info, f, params);
          params->invokeKind = uint16_t(k);
        } else {
          // A form met after the one already in the table is remembered by its value type and kind
          // alone.
          params->altPutType = value;
          params->altInvokeKind = uint16_t(k);
        }
      }
    }
    info->ReleaseFuncDesc(f);
  }
}

// One match of the library search bound on its type: S_OK when it is the member's, else
// DISP_E_UNKNOWNNAME (or the failure).
HRESULT BindLibraryMatch(ITypeComp *comp, wchar_t *name, ULONG hash, CDispParams *params, VARTYPE *returnType,
                         int depth) {
  ITypeInfo *bound = nullptr;
  DESCKIND kind = DESCKIND_NONE;
  BINDPTR ptr = {};
  HRESULT hr = comp->Bind(name, hash, INVOKE_FUNC | INVOKE_PROPERTYGET, &bound, &kind, &ptr);
  if (FAILED(hr)) return hr;
  // Bind matches by name, so its success does not settle the id; the result starts over as unknown
  // until a case below accepts the match.
  hr = DISP_E_UNKNOWNNAME;
  switch (kind) {
    case DESCKIND_FUNCDESC: {
      const FUNCDESC *f = ptr.lpfuncdesc;
      // Another interface of the library may have a member of the same name, so the id has to
      // agree too.
      if (f->memid == params->memberId) {
        if (ReadParams(bound, f, params)) {
          const VARTYPE r = f->elemdescFunc.tdesc.vt;
          *returnType = r == VT_VOID || r == VT_HRESULT ? 0 : ParamVarType(bound, f->elemdescFunc.tdesc);
          params->invokeKind = uint16_t(f->invkind);
          hr = S_OK;
        } else {
          hr = E_OUTOFMEMORY;
        }
      }
      // A descriptor belongs to the type info that returned it and goes back before bound is
      // released.
      bound->ReleaseFuncDesc(ptr.lpfuncdesc);
      break;
    }
    case DESCKIND_VARDESC:
      if (params->Allocate(1)) {
        params->paramTable[0] = ParamVarType(bound, ptr.lpvardesc->elemdescVar.tdesc);
        params->paramTable[1] = 0;
        params->optionalCount = 0;
        params->signatureRead = 1;
        *returnType = 0;
        hr = S_OK;
      } else {
        hr = E_OUTOFMEMORY;
      }
      bound->ReleaseVarDesc(ptr.lpvardesc);
      break;
    case DESCKIND_IMPLICITAPPOBJ:
      bound->ReleaseVarDesc(ptr.lpvardesc);
      break;
    case DESCKIND_TYPECOMP:
      // Nested components are followed to depth 4 at most, so a chain of them cannot recurse
      // without end. The component is released whether it was followed or not.
      if (depth < 4) hr = BindLibraryMatch(ptr.lptcomp, name, hash, params, returnType, depth + 1);
      ptr.lptcomp->Release();
      break;
    default: break;
  }
  if (bound) bound->Release();
  return hr;
}

// The value type of an assignment: the put form's, unless that is by reference and the other form
// takes the value itself.
VARTYPE PutValueType(const CDispParams &p, VARTYPE *other) {
  *other = 0;
  if (!p.signatureRead || !p.paramCount) return 0;
  VARTYPE v = p.ParamType(p.paramCount - 1);
  // With a put form of VT_BYREF | VT_VARIANT and an alternate of VT_DISPATCH, the result is
  // VT_DISPATCH and *other the by-reference type, which InvokeMember tries if the first conversion
  // fails.
  if ((v & VT_BYREF) && p.altInvokeKind && p.altPutType && !(p.altPutType & VT_BYREF)) {
    *other = v;
    return p.altPutType;
  }
  // Here the put form's type comes first and a differing alternate becomes the fallback.
  if (p.altInvokeKind && p.altPutType != v) *other = p.altPutType;
  return v;
}

// The cells and descriptors of one member call.
struct CallArguments {
  BDS *ctx;
  resultants *cells = nullptr;
  ArgumentDescriptor *descriptors = nullptr;
  // Both arrays run in parallel, index i being the same argument in each; count covers the
  // arguments that were parsed successfully.
  size_t count = 0, capacity = 0;
  // names[0] is the member and the named arguments follow in the order written, so nameCount is
  // one more than their number. The strings come from calloc and are freed by the destructor.
  wchar_t *names[MAX_NAMES + 1] = {};
  int nameCount = 0;

  explicit CallArguments(BDS *c) : ctx(c) {}
  ~CallArguments() {
    for (size_t i = 0; i < count; ++i) Release(&cells[i]);
    free(cells);
    free(descriptors);
    for (int i = 0; i < nameCount; ++i) free(names[i]);
  }
  // Makes room for one more argument in both arrays. capacity rises after both reallocations
  // succeed, so a failure of the second leaves the old limit in force and both pointers still
  // freeable. The cells may move: a pointer to one does not survive the next Grow.
  bool Grow() {
    if (count < capacity) return true;
    size_t n = capacity + ARGUMENT_STEP;
    auto *c = static_cast<resultants *>(realloc(cells, n * sizeof *cells));
    if (!c) return false;
    cells = c;
    auto *d = static_cast<ArgumentDescriptor *>(realloc(descriptors, n * sizeof *descriptors));
    if (!d) return false;
    descriptors = d;
    capacity = n;
    return true;
  }
  // Every argument owns its VARIANT: one shared with a variable is copied first.
  void Release(resultants *cell) { ReleaseComCell(ctx, cell, 1); }
};

// A cell without a VARIANT, or with no owning variable, shares nothing. Otherwise the VARIANT is
// copied over itself, so that converting and releasing the argument leave the variable's value
// alone.
bool OwnVariant(BDS *ctx, resultants *cell) {
  if (!(cell->type & TF_VARIANT) || cell->ownerSlot == NO_SLOT) return true;
  return CopyComValue(ctx, cell->type, cell, cell) != 0;
}

// Stores the cell's VARIANT (dereferenced) into the variable or element that owns it.
bool WriteBackToOwner(BDS *ctx, const resultants *cell) {
  // The new value is built in a temporary first: if that fails, the variable still has its old
  // one.
  resultants fresh;
  InitTemp(&fresh);
  if (!StoreVariantInCell(ctx, &fresh, &cell->var)) return false;
  TableVisit visit;
  StoredValue *target;
  uint32_t kind;
  if (cell->ownerSlot == ELEMENT_SLOT) {
    target = reinterpret_cast<StoredValue *>(cell->element);
    kind = CELL_ELEMENT;
  } else {
    // VarTable shows the scope in force, so the owner's scope is entered before the slot is looked
    // up; an array element is reached by its address and needs no such visit.
    if (!visit.Enter(ctx, cell->ownerScope)) {
      FreeComValue(fresh.type, &fresh);
      return false;
    }
    target = &ctx->VarTable[cell->ownerSlot].value;
    kind = CELL_SLOT;
  }
  if (target) {
    // The COM part of the old value is freed first and its flags cleared, so that the ordinary
    // free below does not handle it a second time.
    if (target->type & TF_VARIANT) FreeComValue(target->type, target);
    target->type &= ~(TF_VARIANT | TF_OBJECT);
    if (HoldsStorage(target)) FreeValue(ctx, target, cell->ownerSlot, kind | 0x100);
    MoveStored(target, &fresh);   // a slot or element: 56 bytes, no owner fields
  }
  return visit.Leave(ctx);
}

// Names the argument by its variable where it can: the cell must come from a real slot of the
// current scope, the one VarTable shows. Otherwise the text uses the one-based position n, as in
// "parameter 2".
void ReportBadParameter(BDS *ctx, const resultants *cell, int n) {
  char what[64];
  const char *name = nullptr;
  if (cell->ownerSlot < ELEMENT_SLOT && cell->ownerScope == ctx->CurrentScope && ctx->VarTable)
    name = ctx->VarTable[cell->ownerSlot].name;
  if (name) lstrcpynA(what, name, sizeof what);
  else snprintf(what, sizeof what, "parameter %d", n);
  char info[200];
  snprintf(info, sizeof info, "%s:\n\n    %s", "Method Parameter", what);
  AddMoreErrorInfoA(ctx, info);
}

// Looks for the best account of the failure: the EXCEPINFO filled by the callee, then the thread's
// error object, then the position of the argument COM objected to. ErrorNumber is derived from hr
// in each case, after the details are recorded.
void ReportInvokeError(BDS *ctx, HRESULT hr, bool put, EXCEPINFO *e, UINT argError, const CallArguments &args) {
  if (hr == DISP_E_EXCEPTION) {
    // A server may postpone filling the structure, so it is asked to do so before the strings and
    // codes are read.
    if (e->pfnDeferredFillIn) e->pfnDeferredFillIn(e);
    // A server reports through scode or wCode; a wCode of 5 without an scode becomes 0x80040205.
    HRESULT scode = e->scode ? e->scode : (e->wCode ? HRESULT(0x80040200 + e->wCode) : 0);
    SysFreeString(e->bstrHelpFile);
    RecordComException(ctx, COM_EXCEPTION_LABEL, e->bstrSource, e->bstrDescription, scode);
  } else {
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
      BSTR source = nullptr, description = nullptr;
      info->GetSource(&source);
      info->GetDescription(&description);
      info->Release();
      RecordComException(ctx, COM_EXCEPTION_LABEL, source, description, 0);
    } else if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && !put) {
      // argError indexes rgvarg, which holds the arguments last to first: with three arguments, 0
      // is the third and 2 the first.
      const int n = int(args.count) - int(argError);
      if (n >= 1 && n <= int(args.count)) ReportBadParameter(ctx, &args.cells[n - 1], n);
    }
  }
  ctx->ErrorNumber = HResultToErrorCode(ctx, hr, "InvokeMember");
}

class CInvoke {
 public:
  CInvoke(BDS *ctx) : ctx_(ctx) {}
  void ParseAndInvoke(const char *text, resultants *result);

 private:
  void InvokeMember(CComObjectAg *object, CParseObject &parser, const char *member, resultants *result);
  HRESULT GetMemberIds(CComObjectAg *object, CallArguments &args, bool put, CDispParams *params);

  BDS *ctx_;
  // The variable or element the object came from; the write-back of out parameters compares
  // against it.
  ObjectOwner owner_;
};

// Turns the names into DISPIDs and readies params for the call. The object is asked first, then
// its type information, then, for a lone name, IDispatchEx; when none helps, the object's own
// failure is returned. The signature comes from the cache or else from the type information, and a
// call can go on without one.
HRESULT CInvoke::GetMemberIds(CComObjectAg *object, CallArguments &args, bool put, CDispParams *params) {
  IDispatch *dispatch = object->Dispatch();
  DispatchHolder *holder = object->holder;
  const bool caching = holder->cacheOn != 0;
  const UINT n = UINT(args.nameCount);
  DISPID stackIds[8];
  // Up to eight names, the member and seven named arguments, fit on the stack; a larger set is
  // allocated and has to be freed on each way out.
  DISPID *ids = n <= 8 ? stackIds : static_cast<DISPID *>(calloc(n, sizeof(DISPID)));
  if (!ids) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  // The name cache serves a lone name. With named arguments their ids are needed too, and those
  // come from the same GetIDsOfNames call as the member's.
  if (!(n == 1 && caching && FindBoundName(&holder->cache, args.names[0], &ids[0]))) {
    hr = dispatch->GetIDsOfNames(IID_NULL, args.names, n, 0x400, ids);
    if (FAILED(hr)) {
      HRESULT first = hr;
      ITypeInfo *info = object->TypeInfo();
      if (info) hr = info->GetIDsOfNames(args.names, n, ids);
      if ((!info || FAILED(hr)) && n == 1) {
        // An expando object makes the member.
        IDispatchEx *ex = nullptr;
        hr = first;
        if (SUCCEEDED(dispatch->QueryInterface(DISPATCH_EX_ID, reinterpret_cast<void **>(&ex))) && ex) {
          BSTR name = SysAllocString(args.names[0]);
          hr = name ? ex->GetDispID(name, fdexNameEnsure | fdexNameCaseInsensitive, &ids[0]) : E_OUTOFMEMORY;
          SysFreeString(name);
          ex->Release();
          if (FAILED(hr)) hr = first;
        }
      } else if (FAILED(hr)) {
        hr = first;
      }
    }
    if (SUCCEEDED(hr) && n == 1 && caching) AddBoundName(&holder->cache, args.names[0], ids[0]);
  }
  if (FAILED(hr)) {
    if (ids != stackIds) free(ids);
    return hr;
  }
  const DISPID member = ids[0];
  const bool cached = caching && [&] {
    CDispParams *c = FindSignature(&holder->cache, member, put);
    if (!c) return false;
    *params = *c;
    // The copy shares the cache's arrays: it must neither free them nor be stored again.
    params->owned = 0;
    params->changed = 0;
    return true;
  }();
  // An assignment also names its value, so a put with two named arguments counts three.
  const uint32_t named = n - 1 + (put ? 1 : 0);
  if (!params->SetNamedArgs(named)) {
    if (ids != stackIds) free(ids);
    return E_OUTOFMEMORY;
  }
  uint32_t at = 0;
  // The named ids line up with rgvarg, which runs backwards with the assigned value at index 0. A
  // put with the names x and y, in that order, gives DISPID_PROPERTYPUT, y, x.
  if (put) params->rgdispidNamedArgs[at++] = DISPID_PROPERTYPUT;
  for (UINT k = n - 1; k >= 1; --k) params->rgdispidNamedArgs[at++] = ids[k];
  if (ids != stackIds) free(ids);
  if (cached) return S_OK;
  params->memberId = member;
  // Marks a signature the cache does not have yet; InvokeMember stores it when caching is on.
  params->changed = 1;
  if (ITypeInfo *info = object->TypeInfo()) {
    MEMBERID id = member;
    // The type information is asked for its own id of the member; the object's id serves when the
    // name is not known there.
    HRESULT found = info->GetIDsOfNames(args.names, 1, &id);
    params->typeMemberId = SUCCEEDED(found) ? id : member;
    ReadSignature(info, params->typeMemberId, put, params);
    // A member the interface does not describe may be described elsewhere in its library.
    VARTYPE returnType = 0;
    // Running out of memory is the one failure that stops the call here; a member not found in the
    // library is called without a signature.
    if (!put && !params->signatureRead &&
        FindMemberInTypeLib(info, args.names[0], LHashValOfNameSys(SYS_WIN32, 0x400, args.names[0]), params,
                            &returnType) == E_OUTOFMEMORY)
      return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

// Searches the type library that contains info for the name and takes the signature from the first
// match BindLibraryMatch accepts. params->memberId has to be set beforehand, because matches are
// compared with it.
HRESULT FindMemberInTypeLib(ITypeInfo *info, const wchar_t *name, ULONG hash, CDispParams *params,
                            VARTYPE *returnType) {
  *returnType = 0;
  ITypeLib *lib = nullptr;
  UINT index = 0;
  HRESULT hr = info->GetContainingTypeLib(&lib, &index);
  if (FAILED(hr)) return hr;
  // FindName writes the library's spelling of the name back into the buffer.
  const size_t length = wcslen(name);
  auto *buffer = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (!buffer) {
    lib->Release();
    return E_OUTOFMEMORY;
  }
  wmemcpy(buffer, name, length + 1);
  ITypeInfo *found[16] = {};
  MEMBERID ids[16] = {};
  // Goes in as the room in the two arrays and comes back as the number of matches.
  USHORT count = 16;
  hr = lib->FindName(buffer, hash, found, ids, &count);
  lib->Release();
  HRESULT result = DISP_E_UNKNOWNNAME;
  if (FAILED(hr)) count = 0;
  for (USHORT i = 0; i < count && i < 16; ++i) {
    if (!found[i]) continue;
    // MEMBERID_NIL names a type, not a member.
    if (ids[i] != MEMBERID_NIL && result == DISP_E_UNKNOWNNAME) {
      ITypeComp *comp = nullptr;
      if (SUCCEEDED(found[i]->GetTypeComp(&comp)) && comp) {
        const HRESULT got = BindLibraryMatch(comp, buffer, hash, params, returnType, 0);
        // Other failures are passed over, so that the next match still gets its turn.
        if (got == S_OK || got == E_OUTOFMEMORY) result = got;
        comp->Release();
      }
    }
    // Matches after the accepted one are not bound, but their references still have to be given
    // back.
    found[i]->Release();
  }
  free(buffer);
  return result;
}

namespace {

// Takes one member through parsing, id lookup, conversion, Invoke and write-back, then calls
// itself on the returned object if the chain goes on. Failures show in ErrorNumber. result is
// filled by the last member, or keeps the assigned value after a put.
void CInvoke::InvokeMember(CComObjectAg *object, CParseObject &parser, const char *member, resultants *result) {
  CallArguments args(ctx_);
  CDispParams params;
  VARIANT putValue;
  VariantInit(&putValue);
  resultants putCell;
  InitTemp(&putCell);
  // True once the arrays in params belong to the cache, which tells finish not to free them.
  bool signatureStored = false;
  IDispatch *dispatch = object->Dispatch();
  DispatchHolder *holder = object->holder;

  // Needed on each return after GetMemberIds has begun to fill params; the argument cells are left
  // to the destructor of args.
  auto finish = [&]() {
    ReleaseComCell(ctx_, &putCell, 1);
    if (!signatureStored) params.FreeOwnedArrays();
  };

  // The member's name and the names of the named arguments, as COM takes them.
  int units = MultiByteToWideChar(ctx_->CodePage, 0, member, -1, nullptr, 0);
  args.names[0] = units > 0 ? static_cast<wchar_t *>(calloc(size_t(units), sizeof(wchar_t))) : nullptr;
  if (!args.names[0]) {
    ctx_->ErrorNumber = ERR_COM_NO_MEMORY;
    return;
  }
  MultiByteToWideChar(ctx_->CodePage, 0, member, -1, args.names[0], units);
  args.nameCount = 1;

  parser.BeginArguments();
  for (;;) {
    if (!args.Grow()) {
      ctx_->ErrorNumber = ERR_COM_NO_MEMORY;
      return;
    }
    resultants *cell = &args.cells[args.count];
    InitTemp(cell);
    // The cell just past count is parsed in place and counted when that succeeds. 0 means the end
    // of the list or an error, told apart by ErrorNumber after the loop.
    if (!parser.ParseArgument(args.names, &args.nameCount, MAX_NAMES + 1, &args.descriptors[args.count], cell)) break;
    ++args.count;
    if (!OwnVariant(ctx_, cell)) return;
  }
  if (ctx_->ErrorNumber) return;
  // Comes before the id lookup, because a put reads another signature than a call and has one more
  // named argument.
  const bool put = parser.ParseAssignment(result) != 0;
  if (ctx_->ErrorNumber) return;

  HRESULT hr = GetMemberIds(object, args, put, &params);
  if (FAILED(hr)) {
    ctx_->ErrorNumber = HResultToErrorCode(ctx_, hr, "BuildParams");
    finish();
    return;
  }
  // nameCount includes the member: three arguments with a nameCount of 2 leave two positional
  // ones.
  const uint32_t positional = uint32_t(args.count) - uint32_t(args.nameCount - 1);
  if (!params.SetArgCount(uint32_t(args.count) + (put ? 1 : 0))) {
    ctx_->ErrorNumber = ERR_COM_NO_MEMORY;
    finish();
    return;
  }
  for (size_t i = 0; i < args.count; ++i) {
    resultants *cell = &args.cells[i];
    // A named argument's parameter is the one its DISPID names.
    uint32_t param = uint32_t(i);
    if (i >= positional) param = uint32_t(params.rgdispidNamedArgs[(put ? 1 : 0) + (args.count - 1 - i)]);
    // A type written in the script wins over the signature's.
    const VARTYPE type = args.descriptors[i].type ? args.descriptors[i].type : params.ParamType(param);
    const uint16_t flags = params.ParamFlags(param);
    // An omitted argument already is the DISP_E_PARAMNOTFOUND VARIANT that COM expects, so it must
    // not be converted.
    const bool omitted = cell->type == TF_VARIANT && cell->var.vt == VT_ERROR && args.descriptors[i].type == VT_ERROR;
    if (!omitted) {
      // Input parameters, and those without flags, carry the script's value; a pure out parameter
      // starts from a reset value of its type.
      int ok = IsBufferCell(cell) ? BufferToVariant(ctx_, cell, type)
               : (flags & PARAMFLAG_FIN) || !flags ? CellToVariant(ctx_, cell, type) : ResetToType(ctx_, cell, type);
      if (!ok) {
        if (!ctx_->ErrorNumber) ctx_->ErrorNumber = ERR_COM_TYPE_MISMATCH;
        finish();
        return;
      }
    }
    // COM wants the last argument first: an assignment with two arguments has cArgs = 3, so they
    // go to rgvarg[2] and rgvarg[1] and leave [0] for the value. This is a plain structure copy;
    // the cell goes on owning the contents.
    params.rgvarg[params.cArgs - 1 - i] = cell->var;
  }
  if (put) {
    // The assigned value goes as a converted copy: the expression's value stays as it was.
    if (!CopyValue(ctx_, result, &putCell, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400)) {
      finish();
      return;
    }
    putCell.ownerSlot = NO_SLOT;
    VARTYPE other = 0;
    const VARTYPE type = PutValueType(params, &other);
    resultants saved;
    InitTemp(&saved);
    // A failed conversion may leave putCell changed, so a spare copy is kept when there is a
    // second type to try.
    const bool retry = other && other != type &&
                       CopyValue(ctx_, &putCell, &saved, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400);
    if (!CellToVariant(ctx_, &putCell, type)) {
      if (!retry) {
        finish();
        return;
      }
      // The first failure is forgotten, the half-converted cell released and the spare moved in.
      // saved is then blanked, so that its release below cannot free the same value again.
      ctx_->ErrorNumber = 0;
      args.Release(&putCell);
      MoveCell(&putCell, &saved);
      InitTemp(&saved);
      if (!CellToVariant(ctx_, &putCell, other)) {
        finish();
        return;
      }
    }
    if (retry) args.Release(&saved);
    params.rgvarg[0] = putCell.var;
  }
  if (params.changed && holder->cacheOn) {
    signatureStored = StoreSignature(&holder->cache, params.memberId, put, params);
    if (!signatureStored) {
      ctx_->ErrorNumber = HResultToErrorCode(ctx_, E_OUTOFMEMORY, "BuildParams");
      finish();
      return;
    }
  } else if (!params.changed) {
    signatureStored = true;   // the cache's arrays, reused
  }

  // The syntax of a call does not tell a method from a property read, so both flags are passed and
  // the object decides.
  const WORD kind = put ? params.GetInvokeKind() : WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  VARIANT answer;
  VariantInit(&answer);
  EXCEPINFO excep = {};
  UINT argError = 0;
  hr = dispatch->Invoke(params.memberId, IID_NULL, 0x400, kind, &params, put ? nullptr : &answer, &excep, &argError);
  if (FAILED(hr)) {
    VariantClear(&answer);
    ReportInvokeError(ctx_, hr, put, &excep, argError, args);
    finish();
    return;
  }
  // Out and in/out parameters reach the variables passed to them; without the member's signature
  // only a by-reference VARIANT can have been written to.
  for (size_t i = 0; i < args.count; ++i) {
    resultants *cell = &args.cells[i];
    // Read from rgvarg and not from the cell, because the callee may have changed the entry there.
    const VARIANT &passed = params.rgvarg[params.cArgs - 1 - i];
    uint32_t param = uint32_t(i);
    if (i >= positional) param = uint32_t(params.rgdispidNamedArgs[(put ? 1 : 0) + (args.count - 1 - i)]);
    if (IsBufferCell(cell) && (cell->type & TF_VARIANT)) {
      // A buffer takes what the callee left for it; its variable keeps the handle.
      if (!WriteBackToBuffer(ctx_, cell)) {
        VariantClear(&answer);
        finish();
        return;
      }
      continue;
    }
    const bool known = params.signatureRead && param < params.paramCount && params.ParamFlags(param);
    // With known flags PARAMFLAG_FOUT decides, otherwise VT_BYREF does: an input parameter passed
    // by reference is not written back once its flags are known.
    if (known ? !(params.ParamFlags(param) & PARAMFLAG_FOUT) : !(passed.vt & VT_BYREF)) continue;
    if (cell->ownerSlot == NO_SLOT) continue;
    // The variable holding the called object is left out, since storing into it would replace the
    // object during its own call.
    if (cell->ownerSlot == owner_.slot && cell->ownerScope == owner_.scope && cell->element == owner_.element) continue;
    // WriteBackToOwner reads the cell, so a value the callee put straight into rgvarg is copied
    // there first.
    if (!(passed.vt & VT_BYREF)) cell->var = passed;
    if (!WriteBackToOwner(ctx_, cell)) {
      VariantClear(&answer);
      finish();
      return;
    }
  }
  finish();

  char next[MEMBER_NAME_SIZE];
  if (parser.NextMember(sizeof next, next)) {
    // inner outlives answer on a reference of its own, given back below once temp has been made
    // from it.
    IDispatch *inner = GetDispatchFromVariant(ctx_, &answer);
    VariantClear(&answer);
    if (!inner) {
      if (!ctx_->ErrorNumber) ctx_->ErrorNumber = ERR_OLE_NOT_OBJECT;
      return;
    }
    resultants temp;
    InitTemp(&temp);
    int made = MakeObjectValue(ctx_, inner, 0, &temp);
    inner->Release();
    if (!made) return;
    const ObjectOwner outer = owner_;
    // The next object is a temporary, so no variable counts as its owner during the nested call;
    // the outer owner is put back afterwards.
    owner_ = ObjectOwner{};
    InvokeMember(ObjectOfCell(&temp), parser, next, result);
    owner_ = outer;
    FreeComValue(temp.type, &temp);
    return;
  }
  // NextMember returns 0 at the end of the chain and on an error alike.
  if (ctx_->ErrorNumber) {
    VariantClear(&answer);
    return;
  }
  if (!put) {
    StoreVariantInCell(ctx_, result, &answer);
    result->ownerSlot = NO_SLOT;
    result->ownerScope = NO_SCOPE;
    result->element = 0;
  }
  VariantClear(&answer);
}

// Finds the object and hands its first member to InvokeMember. owned says that the wrapper exists
// for this call alone and has to be deleted here.
void CInvoke::ParseAndInvoke(const char *text, resultants *result) {
  CParseObject parser(ctx_, text);
  CComObjectAg *object = nullptr;
  int owned = 0;
  if (!parser.ResolveObject(&object, &owned, &owner_)) return;
  if (!object->Dispatch()) {
    // An object without a dispatch interface can still offer constants, which need no Invoke.
    if (object->constants && object->constants->count) GetConstantMember(ctx_, object, parser, result);
    else ctx_->ErrorNumber = ERR_OLE_NULL_OBJECT;
    if (owned) delete object;
    return;
  }
  if (object->sink && !owned) {
    // An event handler run during the call may release the variable's object: the call keeps its own.
    object = static_cast<CComObjectAg *>(object->Clone());
    if (!object) {
      ctx_->ErrorNumber = ERR_COM_NO_MEMORY;
      return;
    }
    owned = 1;
  }
  char member[MEMBER_NAME_SIZE];
  if (!parser.NextMember(sizeof member, member)) {
    if (!ctx_->ErrorNumber) ctx_->ErrorNumber = ERR_PAST_END;
  } else {
    InvokeMember(object, parser, member, result);
  }
  if (owned) delete object;
}

}  // namespace

// Works on a separate value and frees the old result after success, so after an error the caller's
// result is as it was.
void ExecuteObjectExpression(BDS *ctx, const char *text, resultants *result) {
  resultants work;
  InitTempValue(&work, 0);
  CInvoke(ctx).ParseAndInvoke(text, &work);
  if (ctx->ErrorNumber) {
    ReleaseComCell(ctx, &work, 0);
    return;
  }
  if (HoldsStorage(result)) FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
  MoveCell(result, &work);
}
