// The test COM server's objects: the server, its collection and enumerator, the expando, the object
// without type information, the connection point, and the DLL's class entries.
#include "tests/tools/qortestcom/qortestcom_members.h"
#include <dispex.h>
#include <ocidl.h>
#include <olectl.h>
#include <mutex>
#include <new>
#include <string>
#include <vector>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

LONG g_live = 0;   // objects alive (LiveObjects)
LONG g_locks = 0;  // IClassFactory::LockServer
std::mutex g_libLock;
ITypeLib *g_lib = nullptr;
constexpr LCID kTextLcid = 0x0409;

HRESULT TypeInfoOf(REFGUID guid, ITypeInfo **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> hold(g_libLock);
  if (!g_lib) {
    const HRESULT hr = LoadTypeLibEx(QtTypeLibPath().c_str(), REGKIND_NONE, &g_lib);
    if (FAILED(hr)) return hr;
  }
  return g_lib->GetTypeInfoOfGuid(guid, out);
}

// Every object of the server is counted while it lives.
class Counted {
 public:
  Counted() { InterlockedIncrement(&g_live); }
  virtual ~Counted() { InterlockedDecrement(&g_live); }
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;

 protected:
  ULONG AddRefCount() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG ReleaseCount() {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG refs_ = 1;
};

#define QT_REFCOUNT                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefCount(); } \
  STDMETHODIMP_(ULONG) Release() override { return ReleaseCount(); }

// Values ------------------------------------------------------------------------------------------

const VARIANT *Deref(const VARIANT *v) {
  while (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return v;
}

bool IsMissing(const VARIANT *v) {
  v = Deref(v);
  return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

std::wstring Hex(unsigned long n) {
  wchar_t text[16];
  swprintf(text, 16, L"%08lX", n);
  return text;
}

SAFEARRAY *ArrayOf(const VARIANT *v) {
  v = Deref(v);
  if (!(v->vt & VT_ARRAY)) return nullptr;
  return (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
}

std::wstring ValueText(const VARIANT *v) {
  v = Deref(v);
  const bool ref = (v->vt & VT_BYREF) != 0;
  switch (v->vt & VT_TYPEMASK) {
    case VT_NULL:
      return L"null";
    case VT_ERROR:
      return L"error=0x" + Hex(static_cast<unsigned long>(ref ? *v->pscode : v->scode));
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return (ref ? *v->ppunkVal : v->punkVal) ? L"object" : L"nothing";
    default:
      break;
  }
  VARIANT text;
  VariantInit(&text);
  const HRESULT hr = VariantChangeTypeEx(&text, const_cast<VARIANT *>(v), kTextLcid, 0, VT_BSTR);
  if (FAILED(hr)) return L"#" + Hex(static_cast<unsigned long>(hr));
  std::wstring out(text.bstrVal, SysStringLen(text.bstrVal));
  VariantClear(&text);
  return out;
}

std::wstring ArrayText(SAFEARRAY *psa) {
  if (!psa) return L"dims=0";
  const UINT dims = SafeArrayGetDim(psa);
  std::wstring lb, ub;
  size_t total = 1;
  for (UINT d = 1; d <= dims; d++) {
    LONG l = 0, u = 0;
    SafeArrayGetLBound(psa, d, &l);
    SafeArrayGetUBound(psa, d, &u);
    lb += (d > 1 ? L"," : L"") + std::to_wstring(l);
    ub += (d > 1 ? L"," : L"") + std::to_wstring(u);
    total *= static_cast<size_t>(u - l + 1);
  }
  std::wstring out = L"dims=" + std::to_wstring(dims) + L";lb=" + lb + L";ub=" + ub + L";values=";
  VARTYPE element = VT_EMPTY;
  void *data = nullptr;
  if (FAILED(SafeArrayGetVartype(psa, &element)) || FAILED(SafeArrayAccessData(psa, &data))) return out + L"?";
  for (size_t k = 0; k < total; k++) {
    VARIANT ref;
    ref.vt = VT_BYREF | element;
    ref.byref = static_cast<char *>(data) + k * psa->cbElements;
    out += (k ? L"," : L"") + ValueText(&ref);
  }
  SafeArrayUnaccessData(psa);
  return out;
}

std::wstring Describe(const VARIANT *v) {
  const std::wstring head = L"vt=" + std::to_wstring(v->vt) + L";";
  if (Deref(v)->vt & VT_ARRAY) return head + ArrayText(ArrayOf(v));
  return head + L"value=" + ValueText(v);
}

size_t ScalarSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// Writes `value` (consumed) through a by-reference argument, converted to the reference's type.
// An argument passed by value is left alone.
HRESULT Store(VARIANT *arg, VARIANT &value) {
  if (!(arg->vt & VT_BYREF)) {
    VariantClear(&value);
    return S_OK;
  }
  const VARTYPE t = arg->vt & ~VT_BYREF;
  if (t == VT_VARIANT) {
    VariantClear(arg->pvarVal);
    *arg->pvarVal = value;
    return S_OK;
  }
  if (value.vt != t) {
    const HRESULT hr = VariantChangeType(&value, &value, 0, t);
    if (FAILED(hr)) {
      VariantClear(&value);
      return DISP_E_TYPEMISMATCH;
    }
  }
  if (t & VT_ARRAY) {
    if (*arg->pparray) SafeArrayDestroy(*arg->pparray);
    *arg->pparray = value.parray;
  } else if (t == VT_BSTR) {
    SysFreeString(*arg->pbstrVal);
    *arg->pbstrVal = value.bstrVal;
  } else if (t == VT_DISPATCH || t == VT_UNKNOWN) {
    if (*arg->ppunkVal) (*arg->ppunkVal)->Release();
    *arg->ppunkVal = value.punkVal;
  } else if (t == VT_DECIMAL) {
    *arg->pdecVal = value.decVal;
    arg->pdecVal->wReserved = 0;
  } else if (const size_t size = ScalarSize(t)) {
    memcpy(arg->byref, &value.llVal, size);
  } else {
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// One call of Invoke: its arguments bound to parameter positions.
struct Call {
  const QtMember *member;
  WORD flags;
  DISPPARAMS *dp;
  VARIANT *result;
  EXCEPINFO *excep;
  UINT *argErr;
  VARIANT *slot[5] = {};
  VARIANT *value = nullptr;  // the value of a put

  HRESULT Bind() {
    const bool put = member->kind == INVOKE_PROPERTYPUT || member->kind == INVOKE_PROPERTYPUTREF;
    const int params = put ? member->count - 1 : member->count;
    const UINT args = dp ? dp->cArgs : 0, named = dp ? dp->cNamedArgs : 0;
    if (named > args) return E_INVALIDARG;
    for (UINT j = 0; j < named; j++) {
      const DISPID id = dp->rgdispidNamedArgs[j];
      if (id == DISPID_PROPERTYPUT && put && !value) {
        value = &dp->rgvarg[j];
      } else if (id >= 0 && id < params && !slot[id]) {
        slot[id] = &dp->rgvarg[j];
      } else {
        if (argErr) *argErr = j;
        return DISP_E_PARAMNOTFOUND;
      }
    }
    UINT positional = args - named;
    if (put && !value) {
      if (!positional) return DISP_E_BADPARAMCOUNT;
      value = &dp->rgvarg[named];  // the last argument
      positional--;
    }
    if (static_cast<int>(positional) > params) return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < positional; i++) {
      if (slot[i]) {
        if (argErr) *argErr = args - 1 - i;
        return DISP_E_PARAMNOTFOUND;
      }
      slot[i] = &dp->rgvarg[args - 1 - i];
    }
    for (int i = 0; i < params; i++) {
      const bool given = slot[i] != nullptr;
      if (given && IsMissing(slot[i])) slot[i] = nullptr;
      if (!slot[i] && !(member->params[i].flags & PARAMFLAG_FOPT))
        return given ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
    }
    return S_OK;
  }

  HRESULT Mismatch(const VARIANT *arg) {
    if (argErr && dp && arg >= dp->rgvarg && arg < dp->rgvarg + dp->cArgs)
      *argErr = static_cast<UINT>(arg - dp->rgvarg);
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT Read(const VARIANT *arg, VARTYPE vt, VARIANT &out) {
    VariantInit(&out);
    if (FAILED(VariantChangeTypeEx(&out, const_cast<VARIANT *>(arg), kTextLcid, 0, vt))) return Mismatch(arg);
    return S_OK;
  }
  HRESULT Long(const VARIANT *arg, LONG &n) {
    VARIANT v;
    const HRESULT hr = Read(arg, VT_I4, v);
    if (SUCCEEDED(hr)) n = v.lVal;
    return hr;
  }
  HRESULT Text(const VARIANT *arg, std::wstring &text) {
    VARIANT v;
    const HRESULT hr = Read(arg, VT_BSTR, v);
    if (FAILED(hr)) return hr;
    text.assign(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return S_OK;
  }
  HRESULT Put(VARIANT *arg, VARIANT &v) {
    const HRESULT hr = Store(arg, v);
    return FAILED(hr) ? Mismatch(arg) : hr;
  }

  // Results take ownership of what they are given.
  HRESULT Return(VARIANT &v) {
    if (result) {
      *result = v;
    } else {
      VariantClear(&v);
    }
    return S_OK;
  }
  HRESULT ReturnLong(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return Return(v);
  }
  HRESULT ReturnText(const std::wstring &text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) return E_OUTOFMEMORY;
    return Return(v);
  }
  HRESULT ReturnObject(IDispatch *object) {  // takes the reference
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return Return(v);
  }
  HRESULT ReturnCopy(const VARIANT *from) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = VariantCopyInd(&v, const_cast<VARIANT *>(from));
    if (FAILED(hr)) return hr;
    return Return(v);
  }

  HRESULT Raise(HRESULT code, const std::wstring &text) {
    if (excep) {
      ZeroMemory(excep, sizeof *excep);
      excep->bstrSource = SysAllocString(L"QorTest");
      excep->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      excep->scode = FAILED(code) ? code : E_FAIL;
    }
    return DISP_E_EXCEPTION;
  }
};

HRESULT StartCall(Call &c, const QtInterface &face, DISPID id, WORD flags, DISPPARAMS *dp, VARIANT *result,
                  EXCEPINFO *excep, UINT *argErr) {
  c.member = QtFindMember(face, id, flags);
  if (!c.member) return DISP_E_MEMBERNOTFOUND;
  c.flags = flags;
  c.dp = dp;
  c.result = result;
  c.excep = excep;
  c.argErr = argErr;
  if (result) VariantInit(result);
  return c.Bind();
}

// The parts of IDispatch every object here shares: names from its table.
template <class Base>
class DispatchObject : public Base, public Counted {
 public:
  explicit DispatchObject(const QtInterface &face) : face_(face) {}
  STDMETHODIMP GetTypeInfoCount(UINT *count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo **info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TypeInfoOf(*face_.iid, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!names || !ids) return E_POINTER;
    return QtNamesToIds(face_, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *dp, VARIANT *result, EXCEPINFO *excep,
                      UINT *argErr) override {
    Call c;
    HRESULT hr = StartCall(c, face_, id, flags, dp, result, excep, argErr);
    if (FAILED(hr)) return hr;
    try {
      return Run(c);
    } catch (const std::bad_alloc &) {
      return E_OUTOFMEMORY;
    }
  }

 protected:
  virtual HRESULT Run(Call &c) = 0;
  const QtInterface &face_;
};

// The collection and its enumerator ------------------------------------------------------------

class Items final : public DispatchObject<IDispatch> {
 public:
  Items() : DispatchObject(kQtItemsInterface) {}
  ~Items() override {
    for (VARIANT &v : items_) VariantClear(&v);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQorTestItems) {
      *out = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  QT_REFCOUNT

  HRESULT Append(const VARIANT *v) {
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT *>(v));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back(copy);
    return S_OK;
  }
  // A copy of the element at a 0-based position; false past the end.
  bool At(size_t index, VARIANT &out) {
    std::lock_guard<std::mutex> hold(lock_);
    VariantInit(&out);
    if (index >= items_.size()) return false;
    VariantCopy(&out, &items_[index]);
    return true;
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
  }

 protected:
  HRESULT Run(Call &c) override;

 private:
  std::mutex lock_;
  std::vector<VARIANT> items_;
};

class Enumerator final : public IEnumVARIANT, public Counted {
 public:
  Enumerator(Items *items, size_t position) : items_(items), position_(position) { items_->AddRef(); }
  ~Enumerator() override { items_->Release(); }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  QT_REFCOUNT
  STDMETHODIMP Next(ULONG count, VARIANT *values, ULONG *fetched) override {
    if (!values && count) return E_POINTER;
    ULONG n = 0;
    while (n < count && items_->At(position_, values[n])) {
      n++;
      position_++;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const size_t size = items_->Size();
    position_ += count;
    if (position_ <= size) return S_OK;
    position_ = size;
    return S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT **out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) Enumerator(items_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Items *items_;
  size_t position_;
};

HRESULT Items::Run(Call &c) {
  switch (c.member->id) {
    case QT_DISPID_ITEM: {
      LONG index = 0;
      HRESULT hr = c.Long(c.slot[0], index);
      if (FAILED(hr)) return hr;
      VARIANT v;
      if (index < 1 || !At(static_cast<size_t>(index) - 1, v)) return DISP_E_BADINDEX;
      return c.Return(v);
    }
    case QT_DISPID_COUNT:
      return c.ReturnLong(static_cast<LONG>(Size()));
    case QT_DISPID_ADD:
      return Append(c.slot[0]);
    case QT_DISPID_NEWENUM: {
      Enumerator *e = new Enumerator(this, 0);
      VARIANT v;
      v.vt = VT_UNKNOWN;
      v.punkVal = e;
      return c.Return(v);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The object without type information -----------------------------------------------------------

class Plain final : public DispatchObject<IDispatch> {
 public:
  explicit Plain(HRESULT typeInfoFailure) : DispatchObject(kQtPlainInterface), failure_(typeInfoFailure) {
    VariantInit(&value_);
  }
  ~Plain() override { VariantClear(&value_); }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  QT_REFCOUNT
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
    if (info) *info = nullptr;
    return failure_;
  }

 protected:
  HRESULT Run(Call &c) override {
    if (c.member->id == QT_DISPID_VALUE) {
      if (c.member->kind == INVOKE_PROPERTYGET) return c.ReturnCopy(&value_);
      VARIANT copy;
      VariantInit(&copy);
      const HRESULT hr = VariantCopyInd(&copy, c.value);
      if (FAILED(hr)) return hr;
      VariantClear(&value_);
      value_ = copy;
      return S_OK;
    }
    VARIANT sum;
    VariantInit(&sum);
    const HRESULT hr = VarAdd(const_cast<VARIANT *>(Deref(c.slot[0])), const_cast<VARIANT *>(Deref(c.slot[1])), &sum);
    if (FAILED(hr)) return c.Mismatch(c.slot[1]);
    return c.Return(sum);
  }

 private:
  HRESULT failure_;
  VARIANT value_;
};

// The expando: members made by name ------------------------------------------------------------

class Expando final : public IDispatchEx, public Counted {
 public:
  ~Expando() override {
    for (Member &m : members_) VariantClear(&m.value);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IDispatchEx)) {
      *out = static_cast<IDispatchEx *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  QT_REFCOUNT
  STDMETHODIMP GetTypeInfoCount(UINT *count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!names || !ids) return E_POINTER;
    if (!count) return E_INVALIDARG;
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> hold(lock_);
    const Member *m = Find(names[0], false);
    ids[0] = m ? m->id : DISPID_UNKNOWN;
    if (!m) hr = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; i++) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS *dp, VARIANT *result, EXCEPINFO *excep,
                      UINT *) override {
    return InvokeEx(id, lcid, flags, dp, result, excep, nullptr);
  }
  STDMETHODIMP GetDispID(BSTR name, DWORD grfdex, DISPID *id) override {
    if (!name || !id) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    Member *m = Find(name, (grfdex & fdexNameCaseSensitive) != 0);
    if (!m && (grfdex & fdexNameEnsure)) {
      try {
        members_.push_back({std::wstring(name, SysStringLen(name)), static_cast<DISPID>(members_.size() + 1), {}, false});
      } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
      }
      m = &members_.back();
      VariantInit(&m->value);
    }
    if (m && m->deleted && (grfdex & fdexNameEnsure)) m->deleted = false;
    if (!m || m->deleted) {
      *id = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    *id = m->id;
    return S_OK;
  }
  STDMETHODIMP InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS *dp, VARIANT *result, EXCEPINFO *,
                        IServiceProvider *) override {
    if (result) VariantInit(result);
    std::unique_lock<std::mutex> hold(lock_);
    Member *m = ById(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT copy;
      VariantInit(&copy);
      const HRESULT hr = VariantCopyInd(&copy, &dp->rgvarg[0]);
      if (FAILED(hr)) return hr;
      VariantClear(&m->value);
      m->value = copy;
      return S_OK;
    }
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (dp && dp->cArgs) return DISP_E_BADPARAMCOUNT;
    return result ? VariantCopy(result, &m->value) : S_OK;
  }
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD grfdex) override {
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    return Delete(Find(name, (grfdex & fdexNameCaseSensitive) != 0));
  }
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override {
    std::lock_guard<std::mutex> hold(lock_);
    return Delete(ById(id));
  }
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD *properties) override {
    if (!properties) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ById(id)) return DISP_E_UNKNOWNNAME;
    *properties = (fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropCannotCall |
                   fdexPropCannotConstruct | fdexPropCannotSourceEvents) &
                  fetch;
    return S_OK;
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR *name) override {
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    const Member *m = ById(id);
    *name = m ? SysAllocStringLen(m->name.data(), static_cast<UINT>(m->name.size())) : nullptr;
    if (!m) return DISP_E_UNKNOWNNAME;
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetNextDispID(DWORD, DISPID id, DISPID *next) override {
    if (!next) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // Members are kept in the order of their ids, which start at 1.
    for (const Member &m : members_)
      if (!m.deleted && (id == DISPID_STARTENUM || m.id > id)) {
        *next = m.id;
        return S_OK;
      }
    *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  STDMETHODIMP GetNameSpaceParent(IUnknown **parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    return E_NOTIMPL;  // it has no parent namespace
  }

 private:
  struct Member {
    std::wstring name;
    DISPID id;
    VARIANT value;
    bool deleted;
  };
  Member *Find(const wchar_t *name, bool caseSensitive) {
    for (Member &m : members_)
      if ((caseSensitive ? wcscmp(m.name.c_str(), name) : _wcsicmp(m.name.c_str(), name)) == 0) return &m;
    return nullptr;
  }
  Member *ById(DISPID id) {
    if (id < 1 || static_cast<size_t>(id) > members_.size() || members_[id - 1].deleted) return nullptr;
    return &members_[id - 1];
  }
  static HRESULT Delete(Member *m) {
    if (!m || m->deleted) return S_FALSE;
    m->deleted = true;
    VariantClear(&m->value);
    return S_OK;
  }
  std::mutex lock_;
  std::vector<Member> members_;
};

// The server --------------------------------------------------------------------------------------

class Server;

class ConnectionPoint final : public IConnectionPoint {
 public:
  explicit ConnectionPoint(Server *owner) : owner_(owner) {}
  ~ConnectionPoint() {
    for (Sink &s : sinks_) s.sink->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
      *out = static_cast<IConnectionPoint *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetConnectionInterface(IID *iid) override {
    if (!iid) return E_POINTER;
    *iid = DIID_IQorTestServerEvents;
    return S_OK;
  }
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer **out) override;
  STDMETHODIMP Advise(IUnknown *sink, DWORD *cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch *events = nullptr;
    if (FAILED(sink->QueryInterface(DIID_IQorTestServerEvents, reinterpret_cast<void **>(&events))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&events))))
      return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> hold(lock_);
    try {
      sinks_.push_back({++lastCookie_, events});
    } catch (const std::bad_alloc &) {
      events->Release();
      return E_OUTOFMEMORY;
    }
    *cookie = lastCookie_;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    IDispatch *gone = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (size_t i = 0; i < sinks_.size(); i++)
        if (sinks_[i].cookie == cookie) {
          gone = sinks_[i].sink;
          sinks_.erase(sinks_.begin() + static_cast<ptrdiff_t>(i));
          break;
        }
    }
    if (!gone) return CONNECT_E_NOCONNECTION;
    gone->Release();  // outside the lock: the sink may call back
    return S_OK;
  }
  STDMETHODIMP EnumConnections(IEnumConnections **out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;  // allowed for a connection point; nothing here needs it
  }

  // The connected sinks, each with a reference of its own, so that a sink may disconnect while an
  // event is delivered.
  std::vector<IDispatch *> Snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<IDispatch *> out;
    for (Sink &s : sinks_) {
      s.sink->AddRef();
      out.push_back(s.sink);
    }
    return out;
  }
  LONG Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<LONG>(sinks_.size());
  }

 private:
  struct Sink {
    DWORD cookie;
    IDispatch *sink;
  };
  Server *owner_;
  std::mutex lock_;
  std::vector<Sink> sinks_;
  DWORD lastCookie_ = 0;
};

class PointEnumerator final : public IEnumConnectionPoints, public Counted {
 public:
  PointEnumerator(IConnectionPoint *point, ULONG position) : point_(point), position_(position) { point_->AddRef(); }
  ~PointEnumerator() override { point_->Release(); }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
      *out = static_cast<IEnumConnectionPoints *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  QT_REFCOUNT
  STDMETHODIMP Next(ULONG count, IConnectionPoint **points, ULONG *fetched) override {
    if (!points && count) return E_POINTER;
    ULONG n = 0;
    if (count && position_ == 0) {
      points[n++] = point_;
      point_->AddRef();
      position_ = 1;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (!count) return S_OK;
    const bool had = position_ == 0;
    position_ = 1;
    return had && count == 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints **out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PointEnumerator(point_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IConnectionPoint *point_;
  ULONG position_;
};

constexpr UINT kNestedMessage = WM_APP + 1;
const wchar_t kNestClass[] = L"QorTestComNest";

class Server final : public DispatchObject<IDispatch>, public IConnectionPointContainer, public IProvideClassInfo2 {
 public:
  Server() : DispatchObject(kQtServerInterface), point_(this) {
    VariantInit(&target_);
    for (auto &row : grid_)
      for (VARIANT &v : row) VariantInit(&v);
  }
  ~Server() override {
    VariantClear(&target_);
    for (auto &row : grid_)
      for (VARIANT &v : row) VariantClear(&v);
    if (items_) items_->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQorTestServer)
      *out = static_cast<IDispatch *>(this);
    else if (riid == IID_IConnectionPointContainer)
      *out = static_cast<IConnectionPointContainer *>(this);
    else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
      *out = static_cast<IProvideClassInfo2 *>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  QT_REFCOUNT

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints **out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PointEnumerator(&point_, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != DIID_IQorTestServerEvents) return CONNECT_E_NOCONNECTION;
    *out = &point_;
    point_.AddRef();
    return S_OK;
  }
  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo **info) override { return TypeInfoOf(CLSID_QorTestServer, info); }
  STDMETHODIMP GetGUID(DWORD kind, GUID *guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID_IQorTestServerEvents;
    return S_OK;
  }

  // Fires Ping to every sink; answers how many were called.
  LONG Ping(LONG n, const wchar_t *s) {
    VARIANT args[2];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(s);
    args[1].vt = VT_I4;
    args[1].lVal = n;
    DISPPARAMS dp = {args, nullptr, 2, 0};
    const LONG count = Fire(QT_DISPID_PING, dp);
    VariantClear(&args[0]);
    return count;
  }

 protected:
  HRESULT Run(Call &c) override;

 private:
  LONG Fire(DISPID id, DISPPARAMS &dp) {
    LONG count = 0;
    for (IDispatch *sink : point_.Snapshot()) {
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO excep = {};
      UINT argErr = 0;
      sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, &excep, &argErr);
      VariantClear(&result);
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
      sink->Release();
      count++;
    }
    return count;
  }
  HRESULT ReturnType(Call &c);
  HRESULT InOut(Call &c);
  HRESULT InOutArray(Call &c);
  HRESULT MakeArray(Call &c);
  HRESULT FireAsk(Call &c);
  HRESULT FireNested(Call &c);
  HRESULT AssignTarget(Call &c);

  friend class ConnectionPoint;
  ConnectionPoint point_;
  std::mutex lock_;
  VARIANT grid_[3][3];
  VARIANT target_;
  std::wstring lastAssign_;
  Items *items_ = nullptr;
};

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return owner_->AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return owner_->Release(); }
STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer **out) {
  if (!out) return E_POINTER;
  *out = owner_;
  owner_->AddRef();
  return S_OK;
}

VARIANT SafeArrayValue(VARTYPE vt, SAFEARRAY *psa) {
  VARIANT v;
  v.vt = VT_ARRAY | vt;
  v.parray = psa;
  return v;
}

// A one-dimensional array from 0 of already converted values (consumed).
SAFEARRAY *Vector(VARTYPE vt, std::vector<VARIANT> values) {
  SAFEARRAY *psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  if (!psa) {
    for (VARIANT &v : values) VariantClear(&v);
    return nullptr;
  }
  for (LONG i = 0; i < static_cast<LONG>(values.size()); i++) {
    VARIANT &v = values[static_cast<size_t>(i)];
    void *slot = vt == VT_VARIANT ? static_cast<void *>(&v) : vt == VT_BSTR ? static_cast<void *>(v.bstrVal)
                                                                             : static_cast<void *>(&v.llVal);
    SafeArrayPutElement(psa, &i, slot);
    VariantClear(&v);
  }
  return psa;
}

VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT MakeText(const wchar_t *text) {
  VARIANT v = Make(VT_BSTR);
  v.bstrVal = SysAllocString(text);
  return v;
}
VARIANT MakeLong(LONG n) {
  VARIANT v = Make(VT_I4);
  v.lVal = n;
  return v;
}

HRESULT Server::ReturnType(Call &c) {
  LONG vt = 0, variant = 0;
  HRESULT hr = c.Long(c.slot[0], vt);
  if (SUCCEEDED(hr) && c.slot[1]) hr = c.Long(c.slot[1], variant);
  if (FAILED(hr)) return hr;
  VARIANT v = Make(static_cast<VARTYPE>(vt));
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(kSampleI1); break;
    case VT_UI1: v.bVal = kSampleUI1; break;
    case VT_I2: v.iVal = kSampleI2; break;
    case VT_UI2: v.uiVal = kSampleUI2; break;
    case VT_I4: v.lVal = kSampleI4; break;
    case VT_UI4: v.ulVal = kSampleUI4; break;
    case VT_I8: v.llVal = kSampleI8; break;
    case VT_UI8: v.ullVal = kSampleUI8; break;
    case VT_INT: v.intVal = kSampleInt; break;
    case VT_UINT: v.uintVal = kSampleUInt; break;
    case VT_R4: v.fltVal = variant == 1 ? kSampleR4Big : kSampleR4; break;
    case VT_R8: v.dblVal = kSampleR8; break;
    case VT_CY: v.cyVal.int64 = kSampleCyUnits; break;
    case VT_DECIMAL:
      v.decVal.scale = kSampleDecimalScale;
      v.decVal.sign = 0;
      v.decVal.Hi32 = 0;
      v.decVal.Lo64 = kSampleDecimalLo64;
      v.vt = VT_DECIMAL;  // the DECIMAL overlays vt's neighbours, not vt itself
      break;
    case VT_DATE: v.date = kSampleDate; break;
    case VT_BOOL: v.boolVal = VARIANT_TRUE; break;
    case VT_BSTR: v = MakeText(QORTEST_SAMPLE_TEXT); break;
    case VT_ERROR: v.scode = kSampleError; break;
    case VT_NULL:
    case VT_EMPTY: break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      v.pdispVal = this;
      AddRef();
      break;
    case VT_ARRAY | VT_VARIANT: {
      VARIANT r8 = Make(VT_R8);
      r8.dblVal = 3.5;
      v.parray = Vector(VT_VARIANT, {MakeLong(1), MakeText(L"two"), r8});
      break;
    }
    case VT_ARRAY | VT_I4:
      v.parray = Vector(VT_I4, {MakeLong(10), MakeLong(20), MakeLong(30)});
      break;
    case VT_ARRAY | VT_BSTR:
      v.parray = Vector(VT_BSTR, {MakeText(L"a"), MakeText(L"b"), MakeText(L"c")});
      break;
    case VT_ARRAY | VT_UI1: {
      std::vector<VARIANT> bytes;
      for (BYTE b : {1, 2, 3, 254, 255}) {
        VARIANT e = Make(VT_UI1);
        e.bVal = b;
        bytes.push_back(e);
      }
      v.parray = Vector(VT_UI1, bytes);
      break;
    }
    default:
      return c.Raise(E_INVALIDARG, L"ReturnType: no sample of type " + std::to_wstring(vt));
  }
  if ((v.vt & VT_ARRAY) && !v.parray) return E_OUTOFMEMORY;
  return c.Return(v);
}

// InOutLong, InOutBstr, InOutDouble, InOutBool, InOutVariant.
HRESULT Server::InOut(Call &c) {
  VARIANT *arg = c.slot[0];
  VARIANT v;
  HRESULT hr = S_OK;
  switch (c.member->id) {
    case QT_DISPID_INOUTLONG: {
      hr = c.Read(arg, VT_I4, v);
      if (FAILED(hr)) return hr;
      if (v.lVal == MAXLONG) return DISP_E_OVERFLOW;
      v.lVal++;
      break;
    }
    case QT_DISPID_INOUTBSTR: {
      std::wstring text;
      hr = c.Text(arg, text);
      if (FAILED(hr)) return hr;
      v = MakeText((text + L"!").c_str());
      break;
    }
    case QT_DISPID_INOUTDOUBLE:
      hr = c.Read(arg, VT_R8, v);
      if (FAILED(hr)) return hr;
      v.dblVal *= 2;
      break;
    case QT_DISPID_INOUTBOOL:
      hr = c.Read(arg, VT_BOOL, v);
      if (FAILED(hr)) return hr;
      v.boolVal = static_cast<VARIANT_BOOL>(~v.boolVal);
      break;
    default: {  // InOutVariant
      VariantInit(&v);
      hr = VariantCopyInd(&v, const_cast<VARIANT *>(Deref(arg)));
      if (FAILED(hr)) return hr;
      const VARTYPE t = v.vt;
      if (t == VT_BSTR) {
        std::wstring text(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        v = MakeText((text + L"!").c_str());
      } else if (ScalarSize(t) && t != VT_BOOL && t != VT_ERROR && t != VT_DATE) {
        VARIANT one = MakeLong(1), sum;
        VariantInit(&sum);
        hr = VarAdd(&v, &one, &sum);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&sum, &sum, 0, t);  // keep the type
        VariantClear(&v);
        if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : c.Mismatch(arg);
        v = sum;
      } else if (t == VT_DECIMAL) {
        VARIANT one = MakeLong(1), sum;
        VariantInit(&sum);
        hr = VarAdd(&v, &one, &sum);
        if (FAILED(hr)) return hr;
        v = sum;
      }
      break;
    }
  }
  return c.Put(arg, v);
}

HRESULT Server::InOutArray(Call &c) {
  VARIANT *arg = c.slot[0];
  const VARIANT *inner = Deref(arg);
  SAFEARRAY **where = nullptr;
  if (inner->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT))
    where = inner->pparray;
  else if (inner->vt == (VT_ARRAY | VT_VARIANT) && arg->vt == (VT_BYREF | VT_VARIANT))
    where = &const_cast<VARIANT *>(inner)->parray;
  if (!where || !*where) return c.Mismatch(arg);
  SAFEARRAY *psa = *where;
  const UINT dims = SafeArrayGetDim(psa);
  std::vector<LONG> first(dims);
  for (UINT d = 0; d < dims; d++) SafeArrayGetLBound(psa, d + 1, &first[d]);
  LONG ub = 0;
  SafeArrayGetUBound(psa, 1, &ub);
  if (dims == 0 || ub < first[0]) {
    if (dims != 1) return c.Mismatch(arg);  // nothing to change
  } else {
    VARIANT changed = MakeText(L"changed");
    const HRESULT hr = SafeArrayPutElement(psa, first.data(), &changed);
    VariantClear(&changed);
    if (FAILED(hr)) return hr;
  }
  if (dims == 1) {
    SAFEARRAYBOUND bound = {static_cast<ULONG>(ub - first[0] + 2), first[0]};
    HRESULT hr = SafeArrayRedim(psa, &bound);
    if (FAILED(hr)) return hr;
    LONG last = ub + 1;
    VARIANT added = MakeText(L"added");
    hr = SafeArrayPutElement(psa, &last, &added);
    VariantClear(&added);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Server::MakeArray(Call &c) {
  LONG vt = 0, lbound = 0, dims[3] = {0, 0, 0};
  HRESULT hr = c.Long(c.slot[0], vt);
  if (SUCCEEDED(hr)) hr = c.Long(c.slot[1], lbound);
  UINT count = 0;
  for (int d = 0; SUCCEEDED(hr) && d < 3 && c.slot[2 + d]; d++, count++) hr = c.Long(c.slot[2 + d], dims[d]);
  if (FAILED(hr)) return hr;
  SAFEARRAYBOUND bounds[3];
  unsigned long long total = 1;
  for (UINT d = 0; d < count; d++) {
    if (dims[d] < 0) return c.Raise(E_INVALIDARG, L"MakeArray: a negative dimension");
    bounds[d] = {static_cast<ULONG>(dims[d]), lbound};
    total *= static_cast<unsigned long long>(dims[d]);
    if (total > 1000000) return c.Raise(E_INVALIDARG, L"MakeArray: more than 1000000 elements");
  }
  const VARTYPE element = static_cast<VARTYPE>(vt);
  if (vt != VT_VARIANT && vt != VT_BSTR && vt != VT_DECIMAL && !ScalarSize(element))
    return c.Raise(E_INVALIDARG, L"MakeArray: no arrays of type " + std::to_wstring(vt));
  SAFEARRAY *psa = SafeArrayCreate(element, count, bounds);
  if (!psa) return E_OUTOFMEMORY;
  char *data = nullptr;
  SafeArrayAccessData(psa, reinterpret_cast<void **>(&data));
  for (unsigned long long k = 0; k < total && SUCCEEDED(hr); k++) {
    VARIANT v = MakeLong(static_cast<LONG>(k + 1));
    if (element != VT_VARIANT) hr = VariantChangeType(&v, &v, 0, element);
    if (FAILED(hr)) break;
    char *slot = data + k * psa->cbElements;
    if (element == VT_VARIANT)
      memcpy(slot, &v, sizeof v);
    else if (element == VT_BSTR)
      memcpy(slot, &v.bstrVal, sizeof v.bstrVal);
    else if (element == VT_DECIMAL)
      memcpy(slot, &v.decVal, sizeof v.decVal);
    else
      memcpy(slot, &v.llVal, psa->cbElements);
  }
  SafeArrayUnaccessData(psa);
  if (FAILED(hr)) {
    SafeArrayDestroy(psa);
    return c.Raise(hr, L"MakeArray: the elements do not convert to type " + std::to_wstring(vt));
  }
  VARIANT v = SafeArrayValue(element, psa);
  return c.Return(v);
}

HRESULT Server::FireAsk(Call &c) {
  LONG n = 0;
  HRESULT hr = c.Long(c.slot[0], n);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  BSTR text = SysAllocString(L"ask");
  VARIANT args[3];
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &text;
  args[1].vt = VT_BYREF | VT_BOOL;
  args[1].pboolVal = &cancel;
  args[2].vt = VT_BYREF | VT_I4;
  args[2].plVal = &n;
  DISPPARAMS dp = {args, nullptr, 3, 0};
  Fire(QT_DISPID_ASK, dp);
  std::wstring answer = L"n=" + std::to_wstring(n) + L";cancel=" + std::to_wstring(cancel) + L";text=" +
                        std::wstring(text ? text : L"", SysStringLen(text));
  SysFreeString(text);
  return c.ReturnText(answer);
}

struct Nest {
  Server *server;
  bool inOuter, done, nested;
};

LRESULT CALLBACK NestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNestedMessage) {
    Nest *nest = reinterpret_cast<Nest *>(lParam);
    if (!nest->done) {
      nest->done = true;
      nest->nested = nest->inOuter;
      nest->server->Ping(2, L"inner");
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT Server::FireNested(Call &c) {
  const HINSTANCE module = reinterpret_cast<HINSTANCE>(&__ImageBase);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = NestProc;
  wc.hInstance = module;
  wc.lpszClassName = kNestClass;
  RegisterClassW(&wc);  // an inner FireNested finds it registered already
  HWND window = CreateWindowW(kNestClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!window) return HRESULT_FROM_WIN32(GetLastError());
  Nest nest = {this, true, false, false};
  PostMessageW(window, kNestedMessage, 0, reinterpret_cast<LPARAM>(&nest));
  Ping(1, L"outer");
  nest.inOuter = false;
  // A sink that did not handle messages: the inner Ping follows now.
  MSG m;
  while (PeekMessageW(&m, window, kNestedMessage, kNestedMessage, PM_REMOVE)) DispatchMessageW(&m);
  if (!nest.done) {
    nest.done = true;
    Ping(2, L"inner");
  }
  DestroyWindow(window);
  UnregisterClassW(kNestClass, module);  // fails while an outer FireNested's window lives: fine
  return c.ReturnLong(nest.nested ? 1 : 0);
}

HRESULT Server::AssignTarget(Call &c) {
  const VARIANT *value = Deref(c.value);
  const VARTYPE t = value->vt & ~VT_BYREF;
  const bool object = t == VT_DISPATCH || t == VT_UNKNOWN;
  bool byRef = c.member->kind == INVOKE_PROPERTYPUTREF;
  if (byRef && (c.flags & DISPATCH_PROPERTYPUT) && !object) byRef = false;
  if (byRef && !object) return c.Mismatch(c.value);
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT *>(value));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(lock_);
  VariantClear(&target_);
  target_ = copy;
  lastAssign_ = byRef ? L"putref" : L"put";
  return S_OK;
}

HRESULT Server::Run(Call &c) {
  switch (c.member->id) {
    case QT_DISPID_ECHO:
      return c.ReturnCopy(c.slot[0]);
    case QT_DISPID_TYPEOF:
      return c.ReturnLong(c.slot[0]->vt);
    case QT_DISPID_DESCRIBE:
      return c.ReturnText(Describe(c.slot[0]));
    case QT_DISPID_RETURNTYPE:
      return ReturnType(c);
    case QT_DISPID_OUTVALUES: {
      VARIANT values[5] = {MakeLong(kOutLong), MakeText(QORTEST_OUT_TEXT), Make(VT_R8), MakeText(QORTEST_OUT_VARIANT_TEXT),
                           Make(VT_BOOL)};
      values[2].dblVal = kOutDouble;
      values[4].boolVal = VARIANT_TRUE;
      HRESULT hr = S_OK;
      for (int i = 0; i < 5; i++) {
        if (SUCCEEDED(hr))
          hr = c.Put(c.slot[i], values[i]);
        else
          VariantClear(&values[i]);
      }
      return hr;
    }
    case QT_DISPID_INOUTLONG:
    case QT_DISPID_INOUTBSTR:
    case QT_DISPID_INOUTDOUBLE:
    case QT_DISPID_INOUTBOOL:
    case QT_DISPID_INOUTVARIANT:
      return InOut(c);
    case QT_DISPID_INOUTARRAY:
      return InOutArray(c);
    case QT_DISPID_BYVALTEXT: {
      std::wstring text;
      const HRESULT hr = c.Text(c.slot[0], text);
      return FAILED(hr) ? hr : c.ReturnText(text + L"!");
    }
    case QT_DISPID_DESCRIBE3: {
      std::wstring out;
      for (int i = 0; i < 3; i++)
        out += std::wstring(i ? L";" : L"") + wchar_t(L'a' + i) + L"=" + (c.slot[i] ? ValueText(c.slot[i]) : L"missing");
      return c.ReturnText(out);
    }
    case QT_DISPID_CELL: {
      LONG row = 0, col = 0;
      HRESULT hr = c.Long(c.slot[0], row);
      if (SUCCEEDED(hr)) hr = c.Long(c.slot[1], col);
      if (FAILED(hr)) return hr;
      if (row < 1 || row > 3 || col < 1 || col > 3) return DISP_E_BADINDEX;
      std::lock_guard<std::mutex> hold(lock_);
      VARIANT &cell = grid_[row - 1][col - 1];
      if (c.member->kind == INVOKE_PROPERTYGET) return c.ReturnCopy(&cell);
      VARIANT copy;
      VariantInit(&copy);
      hr = VariantCopyInd(&copy, c.value);
      if (FAILED(hr)) return hr;
      VariantClear(&cell);
      cell = copy;
      return S_OK;
    }
    case QT_DISPID_TARGET: {
      if (c.member->kind != INVOKE_PROPERTYGET) return AssignTarget(c);
      std::lock_guard<std::mutex> hold(lock_);
      return c.ReturnCopy(&target_);
    }
    case QT_DISPID_LASTASSIGN: {
      std::lock_guard<std::mutex> hold(lock_);
      return c.ReturnText(lastAssign_);
    }
    case QT_DISPID_CREATEEXPANDO:
      return c.ReturnObject(new Expando);
    case QT_DISPID_NOTYPEINFO: {
      LONG kind = 0;
      if (c.slot[0]) {
        const HRESULT hr = c.Long(c.slot[0], kind);
        if (FAILED(hr)) return hr;
      }
      return c.ReturnObject(new Plain(kind == 1 ? TYPE_E_ELEMENTNOTFOUND : E_NOTIMPL));
    }
    case QT_DISPID_ITEMS: {
      std::lock_guard<std::mutex> hold(lock_);
      if (!items_) {
        items_ = new Items;
        VARIANT r8 = Make(VT_R8);
        r8.dblVal = 3.5;
        VARIANT start[3] = {MakeText(L"one"), MakeLong(2), r8};
        for (VARIANT &v : start) {
          items_->Append(&v);
          VariantClear(&v);
        }
      }
      items_->AddRef();
      return c.ReturnObject(items_);
    }
    case QT_DISPID_MAKEARRAY:
      return MakeArray(c);
    case QT_DISPID_EMPTYARRAY: {
      SAFEARRAYBOUND none = {0, 0};
      SAFEARRAY *psa = SafeArrayCreate(VT_VARIANT, 1, &none);
      if (!psa) return E_OUTOFMEMORY;
      VARIANT v = SafeArrayValue(VT_VARIANT, psa);
      return c.Return(v);
    }
    case QT_DISPID_FIREPING: {
      LONG n = 0;
      std::wstring s;
      HRESULT hr = c.Long(c.slot[0], n);
      if (SUCCEEDED(hr)) hr = c.Text(c.slot[1], s);
      if (FAILED(hr)) return hr;
      return c.ReturnLong(Ping(n, s.c_str()));
    }
    case QT_DISPID_FIREASK:
      return FireAsk(c);
    case QT_DISPID_FIRENESTED:
      return FireNested(c);
    case QT_DISPID_SINKCOUNT:
      return c.ReturnLong(point_.Count());
    case QT_DISPID_LIVEOBJECTS:
      return c.ReturnLong(g_live);
    case QT_DISPID_FAIL: {
      LONG hr = 0;
      std::wstring text;
      HRESULT got = c.Long(c.slot[0], hr);
      if (SUCCEEDED(got)) got = c.Text(c.slot[1], text);
      if (FAILED(got)) return got;
      return c.Raise(hr, text);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The class factory: one static object.
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory *>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Server *server = new (std::nothrow) Server;
    if (!server) return E_OUTOFMEMORY;
    const HRESULT hr = server->QueryInterface(riid, out);
    server->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&g_locks);
    else
      InterlockedDecrement(&g_locks);
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_QorTestServer) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() {
  if (g_live || g_locks) return S_FALSE;
  std::lock_guard<std::mutex> hold(g_libLock);
  if (g_lib) {
    g_lib->Release();
    g_lib = nullptr;
  }
  return S_OK;
}
