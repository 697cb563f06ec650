/*
 * Delivers the events of COM objects to script functions and dialog procedures. Binding finds the
 * object's default source interface in its type information, puts a CComSink over it on the
 * object's wrapper, and adds a CEventHandler, keyed by DISPID, to the sink's list. When the source
 * calls the sink's Invoke, DispatchEvent picks the handler and runs the function through a binder,
 * which fills the parameters, runs the body and writes changed values back into by-reference
 * arguments. A dialog handler also owns an EventInfo, through which the callback reads the event
 * and answers it. A handler removed during its own delivery is freed when that delivery ends.
 */
#include "com/event_sinks.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <ocidl.h>
#include "builtins/data/strings_text.h"
#include "com/com_errors.h"
#include "com/com_objects.h"
#include "com/control_host.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/messages.h"
#include "engine/scopes.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/variables.h"

namespace {

constexpr const char *ADD_LABEL = "CComSink::AddEvent";
constexpr const char *REMOVE_LABEL = "CComSink::RemoveEvent";
constexpr const char *DIALOG_BINDER_LABEL = "CEventHandler::ProcessDialogCallbackEventHandler";

// The small dispatch objects a dialog callback gets for a hosted control's event: members by name
// (no type information), one reference count.
class PrivDisp : public IDispatch {
 public:
  // Derived classes supply the member names and Invoke. A new object starts with one reference,
  // which belongs to whoever made it.
  virtual ~PrivDisp() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_NOINTERFACE;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch *>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }
  STDMETHODIMP GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  // A member's DISPID is its index in the derived class's name table, compared without case:
  // "Count" on an EventInfo gives 2. Just the first name is looked up. Further names, which in COM
  // are argument names, get DISPID_UNKNOWN and make the whole call answer DISP_E_UNKNOWNNAME.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!names || !ids || !count) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i == 0)
        for (DISPID k = 0; k < MemberCount(); ++k)
          if (_wcsicmp(names[0], MemberName(k)) == 0) ids[0] = k;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

 protected:
  virtual DISPID MemberCount() const = 0;
  virtual const wchar_t *MemberName(DISPID id) const = 0;
  // The one argument of a put (the value), or null.
  static VARIANT *PutValue(WORD flags, DISPPARAMS *params) {
    if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) || !params || params->cArgs != 1) return nullptr;
    return &params->rgvarg[0];
  }
  // A method call counts as a read, because automation callers often cannot tell a property with
  // arguments from a method and pass either flag or both.
  static bool IsGet(WORD flags) { return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0; }

 private:
  LONG refs_ = 1;
};

// One argument of the event, as the callback reads and changes it: the value keeps the type of
// the first value stored.
class EventParameter final : public PrivDisp {
 public:
  EventParameter() { VariantInit(&value_); }
  ~EventParameter() override { VariantClear(&value_); }
  // A new argument of a new event: its type is the one kept from now on.
  HRESULT Reset(VARIANT *v) {
    kept_ = 0;
    return Put(v);
  }
  HRESULT Put(VARIANT *v) {
    // A reference to a VARIANT keeps VT_VARIANT, which lets later puts store other types
    // unconverted. An empty first value keeps 0, so the next put decides the type.
    if (!kept_) kept_ = VARTYPE(v->vt & ~VT_BYREF);
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopyInd(&copy, v);
    if (hr == E_INVALIDARG && v->vt == (VT_BYREF | VT_VARIANT)) {
      // A chain of references to VARIANTs: the first value that is no reference counts.
      const VARIANT *at = v;
      // VariantCopyInd follows a single level of VT_BYREF | VT_VARIANT, so deeper chains are
      // walked here. The limit of 16 steps ends a chain that refers to itself.
      for (int depth = 0; at && at->vt == (VT_BYREF | VT_VARIANT) && depth < 16; ++depth) at = at->pvarVal;
      hr = !at || at->vt == VT_EMPTY ? S_OK : VariantCopyInd(&copy, const_cast<VARIANT *>(at));
    }
    // Converts to the kept type: when the event passed a VT_I4, a callback that stores the string
    // "12" leaves the number 12. An empty value is stored as it is. All this happens on the copy,
    // so a put that cannot be converted returns its error and the old value stays.
    if (SUCCEEDED(hr) && kept_ != copy.vt && kept_ != VT_VARIANT && copy.vt != VT_EMPTY)
      hr = VariantChangeType(&copy, &copy, 0, kept_);
    if (FAILED(hr)) {
      VariantClear(&copy);
      return hr;
    }
    VariantClear(&value_);
    value_ = copy;
    return S_OK;
  }
  const VARIANT &Value() const { return value_; }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                      UINT *) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (id != 0) return DISP_E_MEMBERNOTFOUND;
    if (VARIANT *v = PutValue(flags, params)) return Put(v);
    if (!IsGet(flags)) return DISP_E_MEMBERNOTFOUND;
    if (!result) return S_OK;
    VariantInit(result);
    const HRESULT hr = VariantCopy(result, &value_);
    // A value that cannot be copied is handed over as a VT_ERROR carrying the HRESULT, while the
    // call itself still succeeds.
    if (FAILED(hr)) {
      result->vt = VT_ERROR;
      result->scode = hr;
    }
    return S_OK;
  }

 protected:
  DISPID MemberCount() const override { return 1; }
  const wchar_t *MemberName(DISPID) const override { return L"value"; }

 private:
  VARIANT value_;
  VARTYPE kept_ = 0;
};

// What the callback gets of an event: the identifier given when it was bound, the event's name,
// its arguments and the value it answers to the control.
class EventInfo final : public PrivDisp {
 public:
  // Takes over the name, which the destructor frees. The parameter objects are held with one
  // reference each.
  EventInfo(int32_t identifier, BSTR name) : identifier_(identifier), name_(name) { VariantInit(&return_); }
  ~EventInfo() override {
    SysFreeString(name_);
    VariantClear(&return_);
    for (EventParameter *p : parameters_) p->Release();
  }
  // The arguments of a new event (k: as the function's parameters count them) and no answer yet.
  HRESULT Begin(DISPPARAMS *dp, VARIANT *(*argument)(DISPPARAMS *, uint32_t)) {
    VariantClear(&return_);
    count_ = 0;
    for (uint32_t i = 0; i < dp->cArgs; ++i) {
      // Parameter objects are reused from one event to the next and the vector never shrinks. A
      // callback that keeps a parameter object beyond its event will therefore see the values of a
      // later one.
      if (i >= parameters_.size()) {
        auto *p = new (std::nothrow) EventParameter();
        if (!p) return E_OUTOFMEMORY;
        // push_back may throw when memory fails. The exception is turned into an HRESULT here, and
        // the new object, not yet owned by the vector, is released.
        try {
          parameters_.push_back(p);
        } catch (...) {
          p->Release();
          return E_OUTOFMEMORY;
        }
      }
      VARIANT *a = argument(dp, i);
      VARIANT empty;
      VariantInit(&empty);
      const HRESULT hr = parameters_[i]->Reset(a ? a : &empty);
      if (FAILED(hr)) return hr;
      // Raised after the argument is stored, so a failure part way leaves just the filled
      // parameters visible, although older objects may still be in the vector.
      count_ = i + 1;
    }
    return S_OK;
  }
  // The value of parameter i (0-based), or null.
  const VARIANT *ParameterValue(uint32_t i) const { return i < count_ ? &parameters_[i]->Value() : nullptr; }
  VARIANT *Answer() { return &return_; }

  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                      UINT *) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // The answer can be put but not read: a get of "return" ends in DISP_E_MEMBERNOTFOUND. Putting
    // it again replaces the earlier answer.
    if (id == RETURN) {
      VARIANT *v = PutValue(flags, params);
      if (!v) return DISP_E_MEMBERNOTFOUND;
      VariantClear(&return_);
      return VariantCopyInd(&return_, v);
    }
    if (id < 0 || id > RETURN || !IsGet(flags)) return DISP_E_MEMBERNOTFOUND;
    // Without a result pointer the read still runs into a scratch value, and clearing that
    // releases a string or parameter object it received.
    VARIANT scratch;
    VariantInit(&scratch);
    const HRESULT hr = Get(id, params, result ? result : &scratch);
    VariantClear(&scratch);
    return hr;
  }

 protected:
  DISPID MemberCount() const override { return RETURN + 1; }
  const wchar_t *MemberName(DISPID id) const override {
    // The order must match the enum below, since the DISPID is the index into this table.
    static const wchar_t *const names[] = {L"identifier", L"eventname", L"count", L"parameters", L"return"};
    return names[id];
  }

 private:
  // RETURN has to stay last: the member count and the range check in Invoke are derived from it.
  enum : DISPID { IDENTIFIER, EVENT_NAME, COUNT, PARAMETERS, RETURN };
  HRESULT Get(DISPID id, DISPPARAMS *params, VARIANT *result) {
    VariantInit(result);
    switch (id) {
      case IDENTIFIER:
        result->vt = VT_I4;
        result->lVal = identifier_;
        return S_OK;
      case EVENT_NAME:
        result->vt = VT_BSTR;
        result->bstrVal = nullptr;
        if (name_ && !(result->bstrVal = SysAllocStringLen(name_, SysStringLen(name_)))) return E_OUTOFMEMORY;
        return S_OK;
      case COUNT:
        result->vt = VT_I4;
        result->lVal = LONG(count_);
        return S_OK;
      default: {
        VARIANT item;
        VariantInit(&item);
        // Reading "parameters" needs exactly one index, converted to an integer. Indexes count
        // from 1, so index 1 gives parameters_[0]. With two arguments in the event, 0 and 3 both
        // give E_INVALIDARG. The caller receives a reference of its own.
        if (!params || params->cArgs != 1 || FAILED(VariantChangeType(&item, &params->rgvarg[0], 0, VT_I4))) {
          VariantClear(&item);
          return DISP_E_BADPARAMCOUNT;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = nullptr;
        if (item.lVal < 1 || uint32_t(item.lVal) > count_) return E_INVALIDARG;
        result->pdispVal = parameters_[size_t(item.lVal) - 1];
        result->pdispVal->AddRef();
        return S_OK;
      }
    }
  }
  int32_t identifier_;
  BSTR name_;
  uint32_t count_ = 0;
  VARIANT return_;
  std::vector<EventParameter *> parameters_;
};

// One bound event.
struct CEventHandler {
  // Handlers come from calloc and go through free, so members must be valid as zero bytes and need
  // no constructor: a zeroed VARIANT is VT_EMPTY, and zeroed pointers mean absent.
  BDS *ctx;
  DISPID dispid;
  uint16_t functionId;
  uint32_t paramCount, optionalCount;
  uint16_t flags[UDF_MAX_PARAMETERS];   // PARAMFLAG_FIN / FOUT of the first parameters
  // 0 when the event takes no answer.
  VARTYPE returnType;
  CEventHandler *next;
  // Set instead of freeing when the handler is removed while busy is above 0; DispatchEvent then
  // frees it.
  uint32_t deferredDelete;
  int32_t busy;
  char name[32];
  // The script line that was current when the event came in. The binders restore it when writing
  // back fails, so the error counts for that line and not for one inside the handler.
  int64_t savedLine;
  // A handler of a dialog's hosted control: the callback gets the event.
  uint32_t dialogFlag;
  HWND dialog;
  char controlName[32];     // 6.2 dialogs: the control's name
  int32_t controlNumber;    // 6.1 dialogs (controlName empty)
  EventInfo *info;          // one reference
  VARIANT answer;           // what the callback answered (missing-argument error when nothing)
};

// What FindEventMember reads of an event.
struct EventMember {
  DISPID dispid = DISPID_UNKNOWN;
  uint32_t paramCount = 0, optionalCount = 0;
  uint16_t flags[UDF_MAX_PARAMETERS] = {};
  VARTYPE returnType = 0;
};

// Looks the name up and copies what delivery needs out of the descriptor, which is released before
// returning. Failures other than lack of memory become DISP_E_MEMBERNOTFOUND, which AddEvent and
// RemoveEvent turn into their "event not found" error.
HRESULT BindEvent(ITypeComp *comp, const wchar_t *name, ULONG hash, EventMember *m, int depth) {
  ITypeInfo *bound = nullptr;
  DESCKIND kind = DESCKIND_NONE;
  BINDPTR ptr = {};
  HRESULT hr = comp->Bind(const_cast<wchar_t *>(name), hash, INVOKE_FUNC | INVOKE_PROPERTYGET, &bound, &kind, &ptr);
  if (hr == E_OUTOFMEMORY) return hr;
  if (FAILED(hr)) return DISP_E_MEMBERNOTFOUND;
  // Bind also succeeds for an unknown name and then reports DESCKIND_NONE, so the result stays
  // "not found" until a function descriptor turns up.
  hr = DISP_E_MEMBERNOTFOUND;
  switch (kind) {
    case DESCKIND_FUNCDESC: {
      const FUNCDESC *f = ptr.lpfuncdesc;
      m->dispid = f->memid;
      m->paramCount = uint32_t(f->cParams);
      // Type information may hold -1 here, for a variable argument list; it counts as no optional
      // parameters.
      m->optionalCount = uint32_t(f->cParamsOpt > 0 ? f->cParamsOpt : 0);
      for (SHORT k = 0; k < f->cParams && k < SHORT(UDF_MAX_PARAMETERS); ++k)
        m->flags[k] = uint16_t(f->lprgelemdescParam[k].paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT));
      // An event's answer is converted to this type, so types that carry none (void, HRESULT) and
      // those from VT_PTR upwards, such as pointers and user-defined types, are stored as 0.
      // VT_BOOL, for example, is kept.
      const VARTYPE r = f->elemdescFunc.tdesc.vt;
      m->returnType = r == VT_VOID || r == VT_HRESULT || r >= VT_PTR ? 0 : r;
      hr = S_OK;
      bound->ReleaseFuncDesc(ptr.lpfuncdesc);
      break;
    }
    case DESCKIND_VARDESC:
    case DESCKIND_IMPLICITAPPOBJ:
      bound->ReleaseVarDesc(ptr.lpvardesc);
      break;
    case DESCKIND_TYPECOMP:
      // The name belongs to a nested type and is looked up there. The depth limit bounds the
      // recursion, and the nested ITypeComp is released either way.
      if (depth < 4) hr = BindEvent(ptr.lptcomp, name, hash, m, depth + 1);
      ptr.lptcomp->Release();
      break;
    default: break;
  }
  if (bound) bound->Release();
  return hr;
}

HRESULT FindEventMember(ITypeInfo *source, const wchar_t *name, EventMember *m) {
  ITypeComp *comp = nullptr;
  HRESULT hr = source->GetTypeComp(&comp);
  if (FAILED(hr)) return hr;
  hr = BindEvent(comp, name, LHashValOfNameSys(SYS_WIN32, 0x400, name), m, 0);
  comp->Release();
  return hr;
}

// The coclass of the object: from the class it was made of, its class information, or IPersist.
HRESULT GetCoClassTypeInfo(CComObjectAg *object, ITypeInfo **out) {
  *out = nullptr;
  // Tries three ways in turn. The CLSID kept in the holder is looked up first, and a failure there
  // is ignored. IProvideClassInfo comes next, and once the object offers it, its result is final.
  // IPersist is the last resort: it yields a CLSID for the same library lookup.
  IDispatch *dispatch = object->Dispatch();
  ITypeInfo *info = object->TypeInfo();
  // Finds the coclass in the type library that contains the object's own type information, so an
  // object without any gives E_NOTIMPL.
  auto ofClass = [&](const CLSID &clsid) -> HRESULT {
    if (!info) return E_NOTIMPL;
    ITypeLib *lib = nullptr;
    UINT index = 0;
    HRESULT hr = info->GetContainingTypeLib(&lib, &index);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(clsid, out);
    lib->Release();
    return hr;
  };
  if (object->holder->clsid != GUID_NULL && SUCCEEDED(ofClass(object->holder->clsid))) return S_OK;
  IProvideClassInfo *provider = nullptr;
  if (SUCCEEDED(dispatch->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void **>(&provider)))) {
    HRESULT hr = provider->GetClassInfo(out);
    provider->Release();
    return hr;
  }
  IPersist *persist = nullptr;
  if (FAILED(dispatch->QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)))) return E_NOINTERFACE;
  CLSID clsid;
  HRESULT hr = persist->GetClassID(&clsid);
  persist->Release();
  return FAILED(hr) ? hr : ofClass(clsid);
}

}  // namespace

// On success the caller owns the ITypeInfo in out, and iid names the interface to connect to. On
// failure nothing has to be released.
HRESULT GetDefaultSourceTypeInfo(CComObjectAg *object, ITypeInfo **out, IID *iid) {
  *out = nullptr;
  ITypeInfo *coclass = nullptr;
  HRESULT hr = GetCoClassTypeInfo(object, &coclass);
  if (FAILED(hr)) return hr;
  TYPEATTR *attr = nullptr;
  hr = coclass->GetTypeAttr(&attr);
  if (FAILED(hr)) {
    coclass->Release();
    return hr;
  }
  const WORD count = attr->cImplTypes;
  coclass->ReleaseTypeAttr(attr);
  // Stays when the coclass lists no interface that is both default and source.
  hr = E_NOTIMPL;
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    HRESULT got = coclass->GetImplTypeFlags(i, &flags);
    if (FAILED(got)) {
      hr = got;
      continue;
    }
    // Both flags are needed: FDEFAULT alone marks the interface callers use by default, and
    // FSOURCE alone marks a further event interface. The first match ends the search.
    if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
      continue;
    HREFTYPE ref;
    hr = coclass->GetRefTypeOfImplType(i, &ref);
    if (SUCCEEDED(hr)) hr = coclass->GetRefTypeInfo(ref, out);
    if (SUCCEEDED(hr)) {
      TYPEATTR *source = nullptr;
      hr = (*out)->GetTypeAttr(&source);
      if (SUCCEEDED(hr)) {
        *iid = source->guid;
        (*out)->ReleaseTypeAttr(source);
      } else {
        (*out)->Release();
        *out = nullptr;
      }
    }
    break;
  }
  coclass->Release();
  return hr;
}

namespace {

void FillExcepInfo(BDS *ctx, EXCEPINFO *e, uint16_t error) {
  // Errors up to 99 leave the structure zeroed. Invoke tests scode, so the source then gets
  // DISP_E_MEMBERNOTFOUND rather than DISP_E_EXCEPTION.
  if (!e || error <= 99) return;
  wchar_t text[512] = L"";
  LoadMyStringW(ctx, LibraryInstance(), error, text, 512);
  wchar_t host[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, host, MAX_PATH);
  const wchar_t *base = host;
  for (const wchar_t *p = host; *p; ++p)
    if (*p == L'\\' || *p == L'/') base = p + 1;
  // Names the running program without its path: C:\Tools\host.exe gives host.exe. By COM
  // convention the caller of Invoke frees both strings.
  e->bstrSource = SysAllocString(base);
  e->bstrDescription = SysAllocString(text);
  e->scode = E_FAIL;
}

// Stores a value into a by-reference event argument, in the argument's own width.
bool SetOutParameter(BDS *ctx, const VARIANT *source, VARIANT *target) {
  // Converts a private copy first, so a failed conversion leaves the target untouched. For a
  // VT_BYREF | VT_I2 target, a VT_I4 of 7 becomes a VT_I2 and two bytes are written, while 70000
  // does not fit and ends with an error.
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT *>(source));
  const VARTYPE base = VARTYPE(target->vt & ~VT_BYREF);
  if (SUCCEEDED(hr) && base != VT_VARIANT && copy.vt != base) hr = VariantChangeType(&copy, &copy, 0, base);
  if (FAILED(hr)) {
    VariantClear(&copy);
    ctx->ErrorNumber = HResultToErrorCode(ctx, hr, "CEventHandler::SetOutParameter");
    return false;
  }
  void *at = target->byref;
  // The array moves from the copy to the target, so the copy must not be cleared afterwards.
  // Strings, interface pointers and whole VARIANTs below change owner in the same way, after the
  // target's old content is released.
  if (base & VT_ARRAY) {
    SafeArrayDestroy(*target->pparray);
    *target->pparray = copy.parray;
    return true;
  }
  // Grouped by width alone: the conversion above has already settled sign and meaning, so copying
  // the bits is enough.
  switch (base) {
    case VT_I1: case VT_UI1: *static_cast<uint8_t *>(at) = copy.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *static_cast<uint16_t *>(at) = copy.uiVal; break;
    case VT_I4: case VT_UI4: case VT_ERROR: case VT_INT: case VT_UINT: *static_cast<uint32_t *>(at) = copy.ulVal; break;
    case VT_R4: *static_cast<float *>(at) = copy.fltVal; break;
    case VT_R8: case VT_DATE: *static_cast<double *>(at) = copy.dblVal; break;
    case VT_CY: case VT_I8: case VT_UI8: *static_cast<uint64_t *>(at) = copy.ullVal; break;
    case VT_DECIMAL: *static_cast<DECIMAL *>(at) = copy.decVal; break;
    case VT_BSTR:
      SysFreeString(*target->pbstrVal);
      *target->pbstrVal = copy.bstrVal;
      break;
    case VT_DISPATCH: case VT_UNKNOWN:
      if (*target->ppunkVal) (*target->ppunkVal)->Release();
      *target->ppunkVal = copy.punkVal;
      break;
    case VT_VARIANT:
      VariantClear(target->pvarVal);
      *target->pvarVal = copy;
      break;
    default:
      VariantClear(&copy);
      ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
      return false;
  }
  return true;
}

// An event in delivery: its handler and arguments.
struct EventCall {
  CEventHandler *handler;
  DISPPARAMS *params;
};

// The event argument of parameter p: named arguments by their DISPID, positional ones in reverse.
VARIANT *ArgumentOf(DISPPARAMS *dp, uint32_t p) {
  for (UINT i = 0; i < dp->cNamedArgs; ++i)
    if (dp->rgdispidNamedArgs[i] == DISPID(p)) return &dp->rgvarg[i];
  // COM stores arguments last to first, with the named ones at the front of the array. With three
  // arguments of which one is named, positional is 2: parameter 0 is rgvarg[2] and parameter 1 is
  // rgvarg[1]. Null means that the event did not pass this parameter.
  const uint32_t positional = dp->cArgs - dp->cNamedArgs;
  return p < positional ? &dp->rgvarg[dp->cArgs - 1 - p] : nullptr;
}

// Binds the event's arguments to the function's parameters, runs its body, then writes what the
// body left in the parameters back into the by-reference arguments.
void BindEventParameters(BDS *ctx, resultants *result, void *argument) {
  EventCall &call = *static_cast<EventCall *>(argument);
  CEventHandler *h = call.handler;
  const UdfRecord *r = UserFunctionRecord(ctx, int(h->functionId) - UDFSTART);
  if (!r) return;
  DISPPARAMS *dp = call.params;
  // Goes by the function's parameters, not by the event's arguments: a parameter for which the
  // event passed nothing becomes the integer 0.
  for (uint32_t p = 0; p < r->parameterCount; ++p) {
    resultants cell;
    InitTempValue(&cell, 0);
    // The variable gets its own dereferenced copy of the argument.
    if (VARIANT *a = ArgumentOf(dp, p)) {
      cell.var = *a;
      cell.type = TF_VARIANT;
    }
    AssignVarByName(ctx, r->parameterNames[p], &cell);
    if (ctx->ErrorNumber) return;
  }
  RunFunctionBody(ctx, result, *r);
  // The body's error is set aside, because the write-back tells its own failures by ErrorNumber.
  // It is put back at the end unless writing back failed, in which case the newer error stands.
  const uint16_t bodyError = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  for (uint32_t p = 0; p < r->parameterCount && p < dp->cArgs; ++p) {
    VARIANT *a = ArgumentOf(dp, p);
    // Only storage the event source lent by reference is written to.
    if (!a || !(a->vt & VT_BYREF) || !a->byref) continue;
    const uint16_t flags = p < h->paramCount && p < UDF_MAX_PARAMETERS ? h->flags[p] : 0;
    // Flags of 0 mean that the type information states no direction, and the argument is written.
    // One marked as input without output is left alone.
    if (flags && !(flags & PARAMFLAG_FOUT)) continue;
    // The variable is looked up again after the body, which may have changed the table. One that
    // no longer exists is skipped.
    const int slot = FindVarSlot(ctx, r->parametersFolded[p]);
    if (slot < 0) continue;
    resultants value;
    InitTemp(&value);
    // Works on a copy, since the conversion changes the cell and the variable must keep its value.
    if (!CopyValue(ctx, &ctx->VarTable[slot].value, &value, 0, CELL_SLOT | CELL_TEMP << 4 | 0x200 | 0x400)) break;
    value.ownerSlot = NO_SLOT;
    value.ownerScope = NO_SCOPE;
    const VARTYPE base = VARTYPE(a->vt & ~VT_BYREF);
    if (CellToVariant(ctx, &value, base == VT_VARIANT ? 0 : base)) {
      // The event source expects a plain interface pointer, not the wrapper the script works with.
      if (IsObjectValue(value.type, &value)) UnwrapObjectCell(ctx, &value, 1);
      SetOutParameter(ctx, &value.var, a);
    } else if (!ctx->ErrorNumber) {
      ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
    }
    // The COM part is freed first and its flags are cleared, so the check after it sees just what
    // other storage the cell still holds.
    if (value.type & TF_VARIANT) FreeComValue(value.type, &value);
    value.type &= ~(TF_VARIANT | TF_OBJECT);
    if (HoldsStorage(&value)) FreeValue(ctx, &value, NO_SLOT, CELL_TEMP);
    if (ctx->ErrorNumber) break;
  }
  if (ctx->ErrorNumber) ctx->CurrentLineNumber = h->savedLine;
  else ctx->ErrorNumber = bodyError;
}


// The dialog callback binder: the procedure's five parameters get the dialog, @decomevent, the
// control and the event information (twice); after its body the parameters the callback changed go back
// into the by-reference arguments, and its "return" becomes the event's answer.
void BindDialogCallbackParameters(BDS *ctx, resultants *result, void *argument) {
  EventCall &call = *static_cast<EventCall *>(argument);
  CEventHandler *h = call.handler;
  DISPPARAMS *dp = call.params;
  InitTempValue(result, 0);
  // Uses the function that is running now, the dialog's procedure, rather than the one named at
  // binding. Its parameter count is checked here because AddEvent leaves that out for dialogs.
  const UdfRecord *r = CurrentFunction(ctx);
  if (!r || r->parameterCount != 5) {
    ctx->ErrorNumber = ERR_COM_EVENT_PARAMETERS;
    return;
  }
  // Loads the arguments into the EventInfo before the body runs. The same object is used for the
  // handler's later events.
  HRESULT hr = h->info->Begin(dp, ArgumentOf);
  if (FAILED(hr)) {
    ctx->ErrorNumber = HResultToErrorCode(ctx, hr, DIALOG_BINDER_LABEL);
    return;
  }
  resultants cells[5];
  for (resultants &cell : cells) InitTempValue(&cell, 0);
  cells[0].i = int32_t(reinterpret_cast<intptr_t>(h->dialog));
  cells[1].i = EVENT_COM_EVENT;
  if (h->controlName[0]) {
    if (!SetResultText<char>(ctx, &cells[2], h->controlName)) ctx->ErrorNumber = ERR_HEAP_FULL;
  } else {
    cells[2].i = h->controlNumber;
  }
  // The event information goes in the fourth parameter, where the event binding puts it, and in the
  // fifth, where the dialog's events put theirs: a callback written either way finds it.
  for (resultants *cell : {&cells[3], &cells[4]})
    if (!ctx->ErrorNumber && !MakeObjectValue(ctx, h->info, 0, cell) && !ctx->ErrorNumber)
      ctx->ErrorNumber = ERR_OLE_NULL_OBJECT;
  for (int p = 0; p < 5 && !ctx->ErrorNumber; ++p) AssignVarByName(ctx, r->parameterNames[p], &cells[p]);
  // Releases the cells on success and on failure alike, including those that were never assigned.
  for (resultants &cell : cells) ReleaseStatementValue(ctx, &cell);
  if (ctx->ErrorNumber) return;
  RunFunctionBody(ctx, result, *r);
  const uint16_t bodyError = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  for (uint32_t i = 0; i < dp->cArgs; ++i) {
    VARIANT *a = ArgumentOf(dp, i);
    if (!a || !(a->vt & VT_BYREF) || !a->byref) continue;
    const uint16_t flags = i < h->paramCount && i < UDF_MAX_PARAMETERS ? h->flags[i] : 0;
    if (flags && !(flags & PARAMFLAG_FOUT)) continue;
    // Changes are taken from the EventInfo's parameter objects, which the callback alters through
    // their "value" member. Assigning to the procedure's own parameters does not reach the event
    // source.
    const VARIANT *value = h->info->ParameterValue(i);
    if (!value) {
      ctx->ErrorNumber = HResultToErrorCode(ctx, E_INVALIDARG, DIALOG_BINDER_LABEL);
      break;
    }
    if (!SetOutParameter(ctx, value, a)) break;
  }
  VariantClear(&h->answer);
  // No answer, or one that cannot be copied, becomes DISP_E_PARAMNOTFOUND, the usual COM mark for
  // a missing value.
  if (FAILED(VariantCopyInd(&h->answer, h->info->Answer())) || h->answer.vt == VT_EMPTY) {
    VariantClear(&h->answer);
    h->answer.vt = VT_ERROR;
    h->answer.scode = DISP_E_PARAMNOTFOUND;
  }
  if (ctx->ErrorNumber) {
    ReleaseStatementValue(ctx, result);
    ctx->CurrentLineNumber = h->savedLine;
  } else {
    ctx->ErrorNumber = bodyError;
  }
}

void DeleteHandler(CEventHandler *h) {
  if (h->info) h->info->Release();
  VariantClear(&h->answer);
  free(h);
}

// Deletes a handler that was unlinked, or marks it when an event is being delivered through it.
void ReleaseOrDefer(CEventHandler *h) {
  // While busy is above 0, DispatchEvent further up the stack still uses the handler, and freeing
  // it now would leave that call with a dangling pointer.
  if (h->busy > 0) h->deferredDelete = 1;
  else DeleteHandler(h);
}

}  // namespace

class CComSink : public IDispatch {
 public:
  // Takes over one reference each to source and info, which the destructor releases.
  CComSink(IUnknown *source, ITypeInfo *info, const IID &iid) : source_(source), info_(info), iid_(iid) {
    VariantInit(&scratch_);
  }
  virtual ~CComSink() {
    while (handlers_) {
      CEventHandler *next = handlers_->next;
      DeleteHandler(handlers_);
      handlers_ = next;
    }
    if (connected_) Unadvise();
    VariantClear(&scratch_);
    if (info_) info_->Release();
    if (source_) source_->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    // Answers to the source interface's own IID too, because connection points commonly ask a sink
    // for it in Advise. Events then arrive through IDispatch::Invoke.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
      *out = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }
  STDMETHODIMP GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *e,
                      UINT *) override {
    if (riid != IID_NULL) return E_INVALIDARG;
    if (!result) {
      VariantClear(&scratch_);
      result = &scratch_;
    }
    // The result is an output of Invoke and may hold garbage on entry, so it is initialised, not
    // cleared. The sink's own scratch value was cleared just above.
    VariantInit(result);
    if (e) memset(e, 0, sizeof *e);
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!handlers_) {
      // With no handlers left the connection serves nothing, so it is dropped at the first event
      // that still arrives.
      Unadvise();
      return DISP_E_MEMBERNOTFOUND;
    }
    // One event at a time: one that arrives during another of this sink is dropped.
    if (InterlockedIncrement(&dispatching_) > 1) {
      InterlockedDecrement(&dispatching_);
      return DISP_E_MEMBERNOTFOUND;
    }
    AddRef();   // a handler may release the last object value of the sink
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    const int ran = DispatchEvent(id, params ? params : &none, result, e);
    InterlockedDecrement(&dispatching_);
    Release();
    if (ran) return S_OK;
    return e && e->scode ? DISP_E_EXCEPTION : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT Advise() {
    if (!source_) return E_INVALIDARG;
    // AddEvent calls this for each binding; after the first success further calls do nothing.
    if (connected_) return S_OK;
    return WithConnectionPoint([&](IConnectionPoint *point) {
      HRESULT hr = point->Advise(static_cast<IDispatch *>(this), &cookie_);
      if (SUCCEEDED(hr)) connected_ = 1;
      return hr;
    });
  }
  HRESULT Unadvise() {
    if (!source_) return E_INVALIDARG;
    if (!connected_) return S_OK;
    return WithConnectionPoint([&](IConnectionPoint *point) {
      HRESULT hr = point->Unadvise(cookie_);
      // The flag falls only after the source agreed, so a failed disconnect can be tried again.
      if (SUCCEEDED(hr)) connected_ = 0;
      return hr;
    });
  }

  // dialog: the dialog whose procedure (function) gets the event, null for a script handler.
  int AddEvent(BDS *ctx, const wchar_t *eventName, const char *function, HWND dialog = nullptr,
               const char *controlName = nullptr, int32_t controlNumber = 0, int32_t identifier = 0);
  int RemoveEvent(BDS *ctx, const wchar_t *eventName);

  // Counts the holders that share the sink, apart from refs_, which COM callers such as the
  // connection point raise too. The initial reference in refs_ stands for all shares together, and
  // ReleaseSinkShare gives it back with the last one.
  uint32_t shares_ = 1;

 private:
  int DispatchEvent(DISPID id, DISPPARAMS *params, VARIANT *result, EXCEPINFO *e);
  // Runs step on the source's connection point of the source interface.
  template <class Step>
  HRESULT WithConnectionPoint(Step step) {
    IConnectionPointContainer *container = nullptr;
    HRESULT hr = source_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&container));
    if (FAILED(hr)) return hr;
    IConnectionPoint *point = nullptr;
    hr = container->FindConnectionPoint(iid_, &point);
    if (SUCCEEDED(hr)) {
      hr = step(point);
      point->Release();
    }
    container->Release();
    return hr;
  }
  void Unlink(CEventHandler *h) {
    // Walks the links rather than the nodes, so the head needs no case of its own. The handler
    // itself is neither changed nor freed.
    for (CEventHandler **at = &handlers_; *at; at = &(*at)->next)
      if (*at == h) {
        *at = h->next;
        return;
      }
  }

  CEventHandler *handlers_ = nullptr;
  DWORD cookie_ = 0;
  IUnknown *source_;
  ITypeInfo *info_;
  IID iid_;
  uint32_t connected_ = 0;
  VARIANT scratch_;
  LONG refs_ = 1;
  volatile LONG dispatching_ = 0;
};

int CComSink::AddEvent(BDS *ctx, const wchar_t *eventName, const char *function, HWND dialog, const char *controlName,
                       int32_t controlNumber, int32_t identifier) {
  // The old error number comes back on success. On failure the new one stays.
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  EventMember m;
  HRESULT hr = FindEventMember(info_, eventName, &m);
  if (FAILED(hr)) {
    ctx->ErrorNumber = hr == DISP_E_MEMBERNOTFOUND ? ERR_COM_EVENT_NOT_FOUND : HResultToErrorCode(ctx, hr, ADD_LABEL);
    return 0;
  }
  const int index = FindUserFunction(ctx, function);
  const UdfRecord *r = UserFunctionRecord(ctx, index);
  if (!r) {
    ctx->ErrorNumber = ERR_CALLBACK_NO_FUNCTION;
    return 0;
  }
  // A dialog's procedure is checked when the event arrives.
  if (!dialog && (r->parameterCount < m.paramCount - m.optionalCount || r->parameterCount > m.paramCount)) {
    ctx->ErrorNumber = ERR_COM_EVENT_PARAMETERS;
    return 0;
  }
  auto *h = static_cast<CEventHandler *>(calloc(1, sizeof(CEventHandler)));
  if (!h) {
    ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    return 0;
  }
  if (dialog) {
    BSTR name = SysAllocString(eventName);
    h->info = name ? new (std::nothrow) EventInfo(identifier, name) : nullptr;
    if (!h->info) {
      // Reached when either allocation failed. The EventInfo owns the name once it exists, so here
      // the string is still ours to free.
      SysFreeString(name);
      free(h);
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return 0;
    }
    h->dialogFlag = 1;
    h->dialog = dialog;
    lstrcpynA(h->controlName, controlName ? controlName : "", sizeof h->controlName);
    h->controlNumber = controlNumber;
  }
  // Binding the event again replaces its handler.
  for (CEventHandler *old = handlers_; old; old = old->next)
    if (old->dispid == m.dispid) {
      Unlink(old);
      ReleaseOrDefer(old);
      break;
    }
  h->ctx = ctx;
  h->dispid = m.dispid;
  h->functionId = uint16_t(UDFSTART + index);
  h->paramCount = m.paramCount;
  h->optionalCount = m.optionalCount;
  memcpy(h->flags, m.flags, sizeof h->flags);
  h->returnType = m.returnType;
  lstrcpynA(h->name, function, sizeof h->name);
  CEventHandler **end = &handlers_;
  while (*end) end = &(*end)->next;
  *end = h;
  // Connects after the handler is in the list, so an event raised as soon as the connection stands
  // finds it. If connecting fails, the handler is taken out again.
  hr = Advise();
  if (FAILED(hr)) {
    Unlink(h);
    DeleteHandler(h);
    ctx->ErrorNumber = HResultToErrorCode(ctx, hr, ADD_LABEL);
    return 0;
  }
  ctx->ErrorNumber = saved;
  return 1;
}

int CComSink::RemoveEvent(BDS *ctx, const wchar_t *eventName) {
  if (!handlers_) {
    ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
    return 0;
  }
  EventMember m;
  HRESULT hr = FindEventMember(info_, eventName, &m);
  if (FAILED(hr)) {
    ctx->ErrorNumber = hr == DISP_E_MEMBERNOTFOUND ? ERR_COM_EVENT_NOT_FOUND : HResultToErrorCode(ctx, hr, REMOVE_LABEL);
    return 0;
  }
  // Matches by DISPID, so the case of the name given does not matter. Removing the last handler
  // also disconnects the sink from its source.
  for (CEventHandler *h = handlers_; h; h = h->next)
    if (h->dispid == m.dispid) {
      Unlink(h);
      ReleaseOrDefer(h);
      if (!handlers_) Unadvise();
      return 1;
    }
  ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
  return 0;
}

int CComSink::DispatchEvent(DISPID id, DISPPARAMS *params, VARIANT *result, EXCEPINFO *e) {
  CEventHandler *h = handlers_;
  while (h && (h->dispid != id || h->deferredDelete)) h = h->next;
  if (!h) return 0;
  BDS *ctx = h->ctx;
  // The script may have defined its functions anew since binding: find the function by name.
  const UdfRecord *r = UserFunctionRecord(ctx, int(h->functionId) - UDFSTART);
  // The stored id is an index into the function table, where another function may stand by now.
  // When the names differ, the function is searched by name and its parameter count checked again,
  // and the new id is kept for later events.
  if (!r || lstrcmpiA(r->name, h->name) != 0) {
    const int index = FindUserFunction(ctx, h->name);
    r = UserFunctionRecord(ctx, index);
    uint16_t error = 0;
    if (!r) error = ERR_CALLBACK_NO_FUNCTION;
    else if (h->dialogFlag ? r->parameterCount != 5
                           : r->parameterCount < h->paramCount - h->optionalCount || r->parameterCount > h->paramCount)
      error = ERR_COM_EVENT_PARAMETERS;
    if (error) {
      ctx->ErrorNumber = error;
      FillExcepInfo(ctx, e, error);
      return 0;
    }
    h->functionId = uint16_t(UDFSTART + index);
  }
  // A subroutine works on the script's main variables, also when the event arrives in a function.
  SavedVarTable callers{};
  // Switches just when needed: not for dialog callbacks, and not when the main variables (scope 0)
  // are current already. RestoreVarTable below undoes it after the call.
  const bool switched = !h->dialogFlag && r->subroutine && ctx->CurrentScope != 0;
  if (switched && !SwitchVarTable(ctx, 0, &callers)) {
    ctx->ErrorNumber = ERR_TABLE_ACCESS;
    FillExcepInfo(ctx, e, ctx->ErrorNumber);
    return 0;
  }
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  h->savedLine = ctx->CurrentLineNumber;
  // From here until the matching decrement, a removal of this handler is put off.
  ++h->busy;
  resultants answer;
  InitTempValue(&answer, 0);
  EventCall call = {h, params};
  if (h->dialogFlag) {
    // Presets "no answer", so that an answer from an earlier event is not sent again when the
    // callback does not run.
    VariantClear(&h->answer);
    h->answer.vt = VT_ERROR;
    h->answer.scode = DISP_E_PARAMNOTFOUND;
    const UdfRunner runner = {&BindDialogCallbackParameters, &call};
    // A dialog that is busy in its callback drops the event: the answer stays the missing value.
    InvokeDialogCallback(ctx, nullptr, h->dialog, EVENT_COM_EVENT, -1, nullptr, &runner);
  } else {
    const UdfRunner runner = {&BindEventParameters, &call};
    CallUserFunction(ctx, h->functionId, &answer, nullptr, &runner, CALL_COM_EVENT);
  }
  --h->busy;
  int ran = 0;
  if (ctx->ErrorNumber) {
    FillExcepInfo(ctx, e, ctx->ErrorNumber);
  } else {
    ran = 1;
    if (h->dialogFlag) {
      VariantClear(result);
      VariantCopy(result, &h->answer);
    } else if (h->returnType) {
      resultants value;
      InitTemp(&value);
      if (CopyValue(ctx, &answer, &value, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400)) {
        value.ownerSlot = NO_SLOT;
        if (CellToVariant(ctx, &value, h->returnType)) {
          *result = value.var;
          // The VARIANT now belongs to the caller. Clearing the flags keeps the release below from
          // freeing it a second time.
          value.type &= ~(TF_VARIANT | TF_OBJECT);
        } else {
          ran = 0;
          FillExcepInfo(ctx, e, ctx->ErrorNumber ? ctx->ErrorNumber : ERR_COM_TYPE_MISMATCH);
        }
      }
      if (HoldsStorage(&value)) FreeValue(ctx, &value, NO_SLOT, CELL_TEMP);
    }
    if (!ctx->ErrorNumber) ctx->ErrorNumber = saved;
  }
  ReleaseStatementValue(ctx, &answer);
  if (switched && !RestoreVarTable(ctx, &callers)) {
    ctx->ErrorNumber = ERR_TABLE_ACCESS;
    ran = 0;
  }
  // Comes last, since nothing may touch the handler once it is gone.
  if (h->deferredDelete && h->busy < 1) DeleteHandler(h);
  return ran;
}

namespace {

// The object value the variable (or element) a cell mirrors holds, a dispatch VARIANT there made
// one first (it may be a constants object, without dispatch); null with 3131.
CComObjectAg *OwnersObject(BDS *ctx, const resultants *cell) {
  StoredValue *v = nullptr;
  TableVisit visit;
  // Goes to the stored value and not to the cell, which is a mirror of it: the sink has to end up
  // on the wrapper that the variable keeps after the statement.
  if (cell->ownerSlot == ELEMENT_SLOT) {
    v = reinterpret_cast<StoredValue *>(cell->element);
  } else {
    if (!visit.Enter(ctx, cell->ownerScope)) return nullptr;
    v = &ctx->VarTable[cell->ownerSlot].value;
  }
  CComObjectAg *object = v ? ObjectOfCell(v) : nullptr;
  if (v && !object && (v->type & TF_VARIANT)) {
    resultants temp;
    InitTemp(&temp);
    MoveStored(&temp, v);
    if (WrapDispatchVariant(ctx, &temp)) {
      MoveStored(v, &temp);
      object = ObjectOfCell(v);
    }
  }
  if (!visit.Leave(ctx)) return nullptr;
  if (!object) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return nullptr;
  }
  return object;
}

// An event name as COM takes it; empty when it cannot be converted (1491 then).
bool WideEventName(BDS *ctx, const char *name, wchar_t *out, int size) {
  // The length -1 converts the terminator as well, so with the callers' 256-character buffers a
  // name may have up to 255 characters.
  if (MultiByteToWideChar(ctx->CodePage, 0, name, -1, out, size) > 0) return true;
  ctx->ErrorNumber = ERR_COM_NO_MEMORY;
  return false;
}

}  // namespace

namespace {

// The object's sink, made on first need over its default source interface; false with 1752.
bool BuildSink(BDS *ctx, CComObjectAg *object) {
  if (object->sink) return true;
  ITypeInfo *source = nullptr;
  IID iid;
  IUnknown *unknown = nullptr;
  // Needs a dispatch, a default source interface and the object's IUnknown. If the last one fails,
  // the type information already obtained is released.
  if (!object->Dispatch() || FAILED(GetDefaultSourceTypeInfo(object, &source, &iid)) ||
      FAILED(object->Dispatch()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)))) {
    if (source) source->Release();
    ctx->ErrorNumber = ERR_COM_NO_EVENTS;
    return false;
  }
  // On success the sink owns both references. When the allocation fails they are released here.
  object->sink = new (std::nothrow) CComSink(unknown, source, iid);
  if (!object->sink) {
    unknown->Release();
    source->Release();
    ctx->ErrorNumber = ERR_COM_NO_EVENTS;
    return false;
  }
  return true;
}

}  // namespace

CComSink *AddSinkShare(CComSink *sink) {
  if (sink) ++sink->shares_;
  return sink;
}

void ReleaseSinkShare(CComSink *sink) {
  if (!sink || --sink->shares_) return;
  // Disconnects before the last own reference goes: the connection point normally holds a
  // reference too, which would keep the sink alive and receiving events.
  sink->Unadvise();
  sink->Release();
}

int32_t ObjectEventAdd(BDS *ctx, resultants *cell, const char *eventName, resultants *function) {
  // Handlers hang on the object's wrapper, so a value that no variable or element owns is refused.
  if (cell->ownerSlot == NO_SLOT) {
    ctx->ErrorNumber = ERR_EVENT_NOT_VARIABLE;
    return 0;
  }
  CComObjectAg *object = OwnersObject(ctx, cell);
  if (!object) return 0;
  if (!eventName || !*eventName) {
    ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
    return 0;
  }
  if (!ConvertToAnsi(ctx, function) || !function->ansi) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
    return 0;
  }
  const char *name = HeapText(ctx, function->ansi);
  if (!*name) {
    ctx->ErrorNumber = ERR_CALLBACK_NO_FUNCTION;
    return 0;
  }
  if (!BuildSink(ctx, object)) return 0;
  wchar_t wide[256];
  if (!WideEventName(ctx, eventName, wide, 256)) return 0;
  return object->sink->AddEvent(ctx, wide, name);
}

int32_t ObjectEventRemove(BDS *ctx, resultants *cell, const char *eventName) {
  if (!eventName || !*eventName) {
    ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
    return 0;
  }
  // Unlike adding, removing also accepts a value that no variable owns, as long as it is an
  // object.
  CComObjectAg *object = cell->ownerSlot == NO_SLOT ? ObjectOfCell(cell) : OwnersObject(ctx, cell);
  if (!object || !object->Dispatch()) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_OLE_NOT_OBJECT;
    return 0;
  }
  // An object that never had an event bound gives 0 without an error number.
  if (!object->sink) return 0;
  wchar_t wide[256];
  if (!WideEventName(ctx, eventName, wide, 256)) return 0;
  return object->sink->RemoveEvent(ctx, wide);
}

int AddControlEvent(BDS *ctx, HWND dialog, HWND controlWindow, const char *controlName, int32_t controlNumber,
                    const wchar_t *eventName, const char *procedure, int32_t identifier) {
  // A handle that is no window, or a control without an object value, gives 0 without an error
  // number; the later failures set one.
  if (!IsWindow(controlWindow)) return 0;
  resultants *cell = HostedControlObjectCell(ctx, controlWindow);
  CComObjectAg *object = cell ? ObjectOfCell(cell) : nullptr;
  if (!object) return 0;
  if (!eventName || !*eventName) {
    ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
    return 0;
  }
  if (!BuildSink(ctx, object)) return 0;
  // Passing the dialog makes this a dialog handler: the callback gets an EventInfo, and the check
  // of its parameter count waits until an event arrives.
  return object->sink->AddEvent(ctx, eventName, procedure, dialog, controlName, controlNumber, identifier);
}

int RemoveControlEvent(BDS *ctx, HWND controlWindow, const wchar_t *eventName) {
  // A dead window, one that hosts no control, an empty name and an object without a sink all end
  // in the same "event not found" error below.
  CComHost *host = IsWindow(controlWindow) ? ComHostOfWindow(controlWindow) : nullptr;
  const resultants *cell = host && eventName && *eventName ? HostedControlObjectCell(ctx, controlWindow) : nullptr;
  CComObjectAg *object = cell ? ObjectOfCell(cell) : nullptr;
  if (!object || !object->sink) {
    ctx->ErrorNumber = ERR_COM_EVENT_NOT_FOUND;
    return 0;
  }
  return object->sink->RemoveEvent(ctx, eventName);
}
