// The argument holder and the IDispatch over reflection.
#include "com/clr_host.h"
#include <cstring>
#include <new>

using namespace clr;

namespace {

// Nulling the pointer makes a second call harmless, so clean-up code can run on every path.
template <class T>
void ReleaseAndClear(T *&p) {
  if (p) p->Release();
  p = nullptr;
}

// Cached texts of MakeArrayType, freed when the library is unloaded.
struct ArrayTypeTexts {
  BSTR typeName = nullptr;
  BSTR memberName = nullptr;
  // SysFreeString accepts null, so texts that were not needed are no special case.
  ~ArrayTypeTexts() {
    SysFreeString(typeName);
    SysFreeString(memberName);
  }
};
ArrayTypeTexts arrayTypeTexts;

// The IUnknown at index i of a SAFEARRAY of VT_UNKNOWN, VT_DISPATCH or VT_VARIANT (no reference added).
IUnknown *UnknownAt(SAFEARRAY *array, VARTYPE vt, void *data, LONG i) {
  (void)array;
  // The index counts from the start of the locked data, not from the array's lower bound. The
  // caller must keep the array locked and add a reference if the pointer is to outlive it.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return static_cast<IUnknown **>(data)[i];
  if (vt == VT_VARIANT) {
    VARIANT &v = static_cast<VARIANT *>(data)[i];
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) return v.punkVal;
  }
  return nullptr;
}

}  // namespace

// Asks the assemblies in array order and stops at the first that knows the name, so order decides
// between equal names. The caller owns the returned type and, when it asked for one, the assembly.
HRESULT FindTypeInAssemblies(SAFEARRAY *assemblies, BSTR name, _Assembly **assembly, _Type **type) {
  *type = nullptr;
  if (assembly) *assembly = nullptr;
  if (!assemblies) return CLR_E_TYPE_NOT_FOUND;
  VARTYPE vt = VT_EMPTY;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetVartype(assemblies, &vt)) || FAILED(SafeArrayGetLBound(assemblies, 1, &low)) ||
      FAILED(SafeArrayGetUBound(assemblies, 1, &high)))
    return CLR_E_TYPE_NOT_FOUND;
  void *data = nullptr;
  if (FAILED(SafeArrayAccessData(assemblies, &data))) return CLR_E_TYPE_NOT_FOUND;
  HRESULT hr = CLR_E_TYPE_NOT_FOUND;
  // Bounds 1 to 3 read entries 0 to 2, because the data pointer already stands at the lower bound.
  for (LONG i = 0; i <= high - low && hr != S_OK; ++i) {
    IUnknown *u = UnknownAt(assemblies, vt, data, i);
    _Assembly *a = nullptr;
    // An entry that is empty or not an assembly is passed over and does not end the search.
    if (!u || FAILED(u->QueryInterface(IID__Assembly, reinterpret_cast<void **>(&a))) || !a) continue;
    _Type *t = nullptr;
    if (SUCCEEDED(a->GetType_2(name, &t)) && t) {
      *type = t;
      if (assembly) {
        *assembly = a;
        // Nulling a hands its reference to the caller; the release below then does nothing.
        a = nullptr;
      }
      hr = S_OK;
    }
    ReleaseAndClear(a);
  }
  SafeArrayUnaccessData(assemblies);
  return hr;
}

namespace {

// The type of a VARIANT holding a dispatch that answers _Type (a wrapper answers with its target's type).
_Type *TypeOfDispatch(const VARIANT &v) {
  // The caller owns the returned type and must release it. Null means that the type has to be
  // found another way.
  if (v.vt != VT_DISPATCH || !v.pdispVal) return nullptr;
  _Type *t = nullptr;
  if (FAILED(v.pdispVal->QueryInterface(IID__Type, reinterpret_cast<void **>(&t)))) return nullptr;
  return t;
}

bool IsWrapper(IDispatch *d) {
  if (!d) return false;
  // The answer starts as a non-null mark that is not a real pointer. A CDotNetDisp returns S_OK
  // and writes null, so both together identify it, and no reference has to be released.
  void *answer = reinterpret_cast<void *>(1);
  return d->QueryInterface(IID_DotNetDispIdentity, &answer) == S_OK && !answer;
}

}  // namespace

// ---- the argument holder ----

ClrArgs::~ClrArgs() {
  ReleaseArrays();
  ReleaseAndClear(mscorlib_);
  ReleaseAndClear(domain_);
}

void ClrArgs::Bind(_Assembly *mscorlib, _AppDomain *domain) {
  // The new references are taken before the old ones are dropped, so binding the same pointers
  // again cannot destroy them.
  if (mscorlib) mscorlib->AddRef();
  if (domain) domain->AddRef();
  ReleaseAndClear(mscorlib_);
  ReleaseAndClear(domain_);
  mscorlib_ = mscorlib;
  domain_ = domain;
}

void ClrArgs::ReleaseArrays() {
  if (values_) {
    // SafeArrayDestroy refuses an array that is still locked, so access ends first.
    if (valueData_) SafeArrayUnaccessData(values_);
    valueData_ = nullptr;
    // The values are borrowed: zeroed, destroying the array releases nothing of the caller's.
    VARIANT *data = nullptr;
    if (count_ && SUCCEEDED(SafeArrayAccessData(values_, reinterpret_cast<void **>(&data)))) {
      memset(data, 0, sizeof(VARIANT) * count_);
      SafeArrayUnaccessData(values_);
    }
    SafeArrayDestroy(values_);
    values_ = nullptr;
  }
  if (types_) {
    // Unlike the values, the types are owned by their array, and destroying it releases them.
    if (typeData_) SafeArrayUnaccessData(types_);
    typeData_ = nullptr;
    SafeArrayDestroy(types_);
    types_ = nullptr;
  }
  if (assemblies_) SafeArrayDestroy(assemblies_);
  assemblies_ = nullptr;
  count_ = 0;
  ready_ = typed_ = false;
}

// On success both arrays stay locked, so that SetArgument can write through the two data pointers.
// Unlock has to follow before the arrays are passed to reflection.
HRESULT ClrArgs::Prepare(uint32_t count) {
  ReleaseArrays();
  SAFEARRAYBOUND bound = {count, 0};
  types_ = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
  values_ = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!types_ || !values_) {
    ReleaseArrays();
    return E_OUTOFMEMORY;
  }
  if (FAILED(SafeArrayAccessData(types_, reinterpret_cast<void **>(&typeData_))) ||
      FAILED(SafeArrayAccessData(values_, reinterpret_cast<void **>(&valueData_)))) {
    ReleaseArrays();
    return E_UNEXPECTED;
  }
  count_ = count;
  return S_OK;
}

HRESULT ClrArgs::FetchAssemblies() {
  // The list is fetched once and shared by the casts of one call. Unlock drops it, so the next
  // call asks the domain again.
  if (assemblies_) return S_OK;
  if (!domain_) return E_FAIL;
  HRESULT hr = domain_->GetAssemblies(&assemblies_);
  if (SUCCEEDED(hr) && !assemblies_) hr = E_FAIL;
  return hr;
}

HRESULT ClrArgs::FindDomainType(BSTR name, _Type **type) {
  *type = nullptr;
  if (FAILED(FetchAssemblies())) return CLR_E_TYPE_NOT_FOUND;
  return FindTypeInAssemblies(assemblies_, name, nullptr, type);
}

// Finds the argument's .NET type in one of three ways: from the name in a type cast, from a
// dispatch that answers _Type, or from the VARTYPE through a type name in mscorlib. Type and value
// then go under the same index. It works only between Prepare and Unlock; outside that span it
// returns E_INVALIDARG.
HRESULT ClrArgs::SetArgument(uint32_t index, const VARIANT &value) {
  if (index >= count_ || !typeData_ || !valueData_) return E_INVALIDARG;
  _Type *type = nullptr;
  HRESULT hr = S_OK;
  if (CTypeCast *cast = TypeCastOf(value)) {
    hr = FindDomainType(cast->Name(), &type);
    if (FAILED(hr)) return CLR_E_TYPE_NOT_FOUND;
    // Marks that the script chose a type itself. CallMember then reports a missing signature and
    // does not fall back to looser binding.
    typed_ = true;
    // A cast names the element type, so an array value needs the array type made from it.
    // System.Array already names an array and is used as it is.
    if ((cast->Value().vt & VT_ARRAY) && _wcsicmp(cast->Name() ? cast->Name() : L"", L"System.Array") != 0) {
      _Type *arrayType = nullptr;
      hr = MakeArrayType(mscorlib_, type, &arrayType);
      type->Release();
      if (FAILED(hr)) return hr;
      type = arrayType;
    }
  } else if ((type = TypeOfDispatch(value)) != nullptr) {
  } else {
    VARTYPE vt = value.vt;
    bool array = false;
    // VT_ARRAY | VT_I4 is looked up as VT_I4 and then turned into an array type. An array of
    // VARIANT keeps its flag and is looked up whole.
    if ((vt & VT_ARRAY) && (vt & VT_TYPEMASK) != VT_VARIANT) {
      array = true;
      vt = VARTYPE(vt & ~VT_ARRAY);
    }
    BSTR name = nullptr;
    hr = VarTypeToClrTypeName(vt, &name);
    if (FAILED(hr)) return hr;
    if (!mscorlib_) return E_FAIL;
    hr = mscorlib_->GetType_2(name, &type);
    if (SUCCEEDED(hr) && !type) hr = E_FAIL;
    if (FAILED(hr)) return hr;
    if (array) {
      _Type *arrayType = nullptr;
      hr = MakeArrayType(mscorlib_, type, &arrayType);
      type->Release();
      if (FAILED(hr)) return hr;
      type = arrayType;
    }
  }
  // Filling an index twice must first give back the type stored there.
  ReleaseAndClear(reinterpret_cast<IUnknown *&>(typeData_[index]));
  typeData_[index] = type;  // the array owns the type's reference
  StoreValue(index, value);
  return S_OK;
}

// Copies the VARIANT bits without adding references, so the caller's values must stay alive until
// the call is over. ReleaseArrays relies on this when it zeroes the array.
void ClrArgs::StoreValue(uint32_t index, const VARIANT &value) {
  if (index >= count_ || !valueData_) return;
  if (CTypeCast *cast = TypeCastOf(value)) {
    valueData_[index] = cast->Value();
    return;
  }
  // A wrapped object is replaced by its target, so that the runtime receives its own object and
  // not the CDotNetDisp.
  if (!GetClrObjectVariantRaw(value, &valueData_[index])) valueData_[index] = value;
}

// Also runs after a failed Prepare, where the null pointers make it skip the arrays. Both arrays
// themselves survive for the call and are destroyed by the next ReleaseArrays.
void ClrArgs::Unlock() {
  if (typeData_) SafeArrayUnaccessData(types_);
  if (valueData_) SafeArrayUnaccessData(values_);
  typeData_ = nullptr;
  valueData_ = nullptr;
  if (assemblies_) SafeArrayDestroy(assemblies_);
  assemblies_ = nullptr;
  ready_ = true;
}

// ---- reflection helpers ----

HRESULT MakeArrayType(_Assembly *mscorlib, _Type *element, _Type **arrayType) {
  *arrayType = nullptr;
  // Calls the MakeArrayType method of System.Type on the element type through reflection: from the
  // type for System.Int32 it gets the one for System.Int32[]. The caller owns the result.
  if (!mscorlib || !element) return E_FAIL;
  if (!arrayTypeTexts.typeName) arrayTypeTexts.typeName = SysAllocString(L"System.Type");
  if (!arrayTypeTexts.memberName) arrayTypeTexts.memberName = SysAllocString(L"MakeArrayType");
  if (!arrayTypeTexts.typeName || !arrayTypeTexts.memberName) return E_OUTOFMEMORY;
  // Every path after a successful acquire has to reach ReleaseEmptyArgs at the end, which is why
  // the steps below pass hr along and do not return early.
  SAFEARRAY *noArgs = AcquireEmptyArgs();
  if (!noArgs) return E_OUTOFMEMORY;
  _Type *typeType = nullptr;
  HRESULT hr = mscorlib->GetType_2(arrayTypeTexts.typeName, &typeType);
  if (SUCCEEDED(hr) && !typeType) hr = E_FAIL;
  VARIANT target, result;
  VariantInit(&result);
  if (SUCCEEDED(hr)) {
    target.vt = VT_UNKNOWN;
    // The element is only borrowed by target, so target is not cleared afterwards.
    target.punkVal = element;
    hr = typeType->InvokeMember_3(arrayTypeTexts.memberName, BF_INVOKE_METHOD, nullptr, target, noArgs, &result);
  }
  if (SUCCEEDED(hr)) {
    if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal)
      hr = result.punkVal->QueryInterface(IID__Type, reinterpret_cast<void **>(arrayType));
    else
      hr = E_FAIL;
  }
  // Drops the result's own reference; the one that QueryInterface gave to arrayType stays with the
  // caller.
  VariantClear(&result);
  ReleaseAndClear(typeType);
  ReleaseEmptyArgs();
  return hr;
}

HRESULT GetClrObjectType(_Type **type, IUnknown *object) {
  *type = nullptr;
  if (!object) return E_FAIL;
  _Object *o = nullptr;
  HRESULT hr = object->QueryInterface(IID__Object, reinterpret_cast<void **>(&o));
  if (FAILED(hr) || !o) return FAILED(hr) ? hr : E_FAIL;
  hr = o->GetType(type);
  o->Release();
  if (FAILED(hr)) *type = nullptr;
  // S_OK comes only with a non-null type, which the caller must release.
  return *type ? S_OK : E_FAIL;
}

void GetClrErrorText(IErrorInfo *info, BSTR *source, BSTR *message) {
  *source = nullptr;
  *message = nullptr;
  if (!info) return;
  _Exception *e = nullptr;
  if (SUCCEEDED(info->QueryInterface(IID__Exception, reinterpret_cast<void **>(&e))) && e) {
    _Exception *inner = nullptr;
    // Reflection wraps an exception thrown by the called member in one of its own, so the inner
    // exception carries the useful text. Without an inner one the error object's own source and
    // description are used. The caller frees both strings.
    if (SUCCEEDED(e->get_InnerException(&inner)) && inner) {
      inner->get_Source(source);
      inner->get_Message(message);
      inner->Release();
      e->Release();
      return;
    }
    e->Release();
  }
  info->GetSource(source);
  info->GetDescription(message);
}

HRESULT MapClrException(HRESULT hr, EXCEPINFO *info) {
  if (!IsClrFacility(hr) || !info) return hr;
  IErrorInfo *error = nullptr;
  // GetErrorInfo also clears the thread's error object, so the text can be fetched only once.
  // Without an error object the original code is returned.
  if (GetErrorInfo(0, &error) != S_OK || !error) return hr;
  BSTR source = nullptr, message = nullptr;
  GetClrErrorText(error, &source, &message);
  error->Release();
  // The structure may already hold texts from an earlier attempt; they are freed before being
  // replaced, and null is allowed.
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  info->bstrSource = source;
  info->bstrDescription = message;
  // The original code survives in scode, while the return value tells the caller to read the
  // structure.
  info->scode = hr;
  return DISP_E_EXCEPTION;
}

// ---- the wrapper ----

HRESULT CDotNet::CDotNetDisp::Create(ULONG refs, VARIANT *target, _Type *type, _Assembly *mscorlib,
                                     _AppDomain *domain, CDotNetDisp **out) {
  *out = nullptr;
  // The VARIANT bits are taken over without a new reference. If this allocation fails, the target
  // still belongs to the caller; after the next step it belongs to the wrapper, whatever happens.
  CDotNetDisp *d = new (std::nothrow) CDotNetDisp(refs, *target, type);
  if (!d) return E_OUTOFMEMORY;
  target->vt = VT_EMPTY;  // moved into the wrapper
  d->holdsEmptyArgs_ = AcquireEmptyArgs() != nullptr;
  d->args_.Bind(mscorlib, domain);
  if (!d->holdsEmptyArgs_) {
    // The count may have been requested as 0, and Release deletes only when it falls to 0, so it
    // is set to 1 first.
    d->refs_ = 1;
    d->Release();
    return E_OUTOFMEMORY;
  }
  *out = d;
  return S_OK;
}

CDotNet::CDotNetDisp::CDotNetDisp(ULONG refs, const VARIANT &target, _Type *type)
    : refs_(LONG(refs)), target_(target), type_(type), thread_(GetCurrentThreadId()) {
  // The wrapper holds its own reference, so the creator still has to release the one it passed in.
  if (type_) type_->AddRef();
}

CDotNet::CDotNetDisp::~CDotNetDisp() {
  VariantClear(&target_);
  // Each member owns its name as a BSTR. The bound assembly, domain and argument arrays are freed
  // by the destructor of args_.
  for (Member &m : members_) SysFreeString(m.name);
  ReleaseAndClear(type_);
  if (holdsEmptyArgs_) ReleaseEmptyArgs();
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    AddRef();
    *out = static_cast<IDispatch *>(this);
    return S_OK;
  }
  // Hands out the target's type, not the wrapper itself. SetArgument depends on this, through
  // TypeOfDispatch, to type a wrapped argument.
  if (IsEqualIID(riid, IID__Type)) {
    if (!type_) return E_NOINTERFACE;
    type_->AddRef();
    *out = type_;
    return S_OK;
  }
  if (IsEqualIID(riid, IID_DotNetDispIdentity)) return S_OK;  // null pointer: only a yes
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CDotNet::CDotNetDisp::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG STDMETHODCALLTYPE CDotNet::CDotNetDisp::Release() {
  // The count is kept in a local because no member may be read after delete this.
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetTypeInfoCount(UINT *count) {
  // A count of 0 says that there is no type information, so callers must use names.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetTypeInfo(UINT index, LCID, ITypeInfo **info) {
  if (OtherThread()) return E_UNEXPECTED;
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return E_NOTIMPL;
}

// Turns a member name into a DISPID by asking the type once and remembering the answer. A DISPID
// is an index into members_, so members must not be reordered or removed once their id has been
// handed out.
HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                                                               DISPID *ids) {
  if (OtherThread()) return E_UNEXPECTED;
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!ids) return E_POINTER;
  if (count == 0) return DISP_E_UNKNOWNNAME;
  // All ids get a defined value before anything can fail; only the first is ever resolved.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names || !names[0]) return E_POINTER;
  try {
    auto found = names_.find(names[0]);
    if (found != names_.end()) {
      ids[0] = found->second;
    } else {
      if (!type_) return DISP_E_UNKNOWNNAME;
      BSTR name = SysAllocString(names[0]);
      if (!name) return E_OUTOFMEMORY;
      SAFEARRAY *found_members = nullptr;
      HRESULT hr = type_->GetMember_2(name, BF_ANY_MEMBER, &found_members);
      IUnknown *first = nullptr;
      if (SUCCEEDED(hr) && found_members) {
        LONG low = 0, high = -1;
        VARTYPE vt = VT_EMPTY;
        void *data = nullptr;
        if (SUCCEEDED(SafeArrayGetLBound(found_members, 1, &low)) &&
            SUCCEEDED(SafeArrayGetUBound(found_members, 1, &high)) &&
            SUCCEEDED(SafeArrayGetVartype(found_members, &vt)) && high >= low &&
            SUCCEEDED(SafeArrayAccessData(found_members, &data))) {
          // Overloads share a name, and the first match is enough to learn whether it is a method,
          // a property or a field. The overload itself is chosen in CallMember.
          first = UnknownAt(found_members, vt, data, 0);
          // Destroying the array releases its elements, so this one needs a reference of its own.
          if (first) first->AddRef();
          SafeArrayUnaccessData(found_members);
        }
      }
      if (found_members) SafeArrayDestroy(found_members);
      if (FAILED(hr)) {
        SysFreeString(name);
        return hr;
      }
      MemberTypes kind = 0;
      _MemberInfo *info = nullptr;
      if (first && SUCCEEDED(first->QueryInterface(IID__MemberInfo, reinterpret_cast<void **>(&info))) && info) {
        if (FAILED(info->get_MemberType(&kind))) kind = 0;
        info->Release();
      }
      ReleaseAndClear(first);
      // Covers an empty search result as well as a member whose kind could not be read. Neither is
      // remembered, so the next request searches again.
      if (!kind) {
        SysFreeString(name);
        return DISP_E_UNKNOWNNAME;
      }
      members_.push_back(Member{name, kind});
      // If the map cannot grow, the member just added is taken back. Otherwise members_ would be
      // longer than lastId_ + 1 and every later id would point at the wrong member.
      try {
        names_.emplace(names[0], lastId_ + 1);
      } catch (...) {
        SysFreeString(members_.back().name);
        members_.pop_back();
        throw;
      }
      ids[0] = ++lastId_;
    }
  } catch (...) {
    // C++ exceptions must not leave a COM method, so they become a result code.
    return E_OUTOFMEMORY;
  }
  // The id of the member is filled in even when extra names make the call fail.
  return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;  // named arguments are not supported
}

HRESULT CDotNet::CDotNetDisp::Enumerate(VARIANT *result) {
  // Only an object can be enumerated; a plain value gives E_NOINTERFACE, as does an object without
  // IEnumerable.
  if ((target_.vt != VT_UNKNOWN && target_.vt != VT_DISPATCH) || !target_.punkVal) return E_NOINTERFACE;
  clr::IEnumerable *enumerable = nullptr;
  HRESULT hr = target_.punkVal->QueryInterface(IID_IEnumerable, reinterpret_cast<void **>(&enumerable));
  if (FAILED(hr) || !enumerable) return E_NOINTERFACE;
  IEnumVARIANT *items = nullptr;
  hr = enumerable->GetEnumerator(&items);
  enumerable->Release();
  if (FAILED(hr)) return hr;
  if (!items) return E_FAIL;
  IUnknown *u = nullptr;
  hr = items->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&u));
  items->Release();
  if (FAILED(hr)) return hr;
  if (result) {
    // The reference from QueryInterface moves into the result; when nobody asked for one it is
    // released.
    result->vt = VT_UNKNOWN;
    result->punkVal = u;
  } else {
    u->Release();
  }
  return S_OK;
}

// Checks the request, sends it to Enumerate or CallMember and translates failures for the caller.
// The order matters: the outputs are cleared first, so that each early return leaves them defined.
HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                                                        VARIANT *result, EXCEPINFO *exception, UINT *) {
  if (result) VariantInit(result);
  if (exception) memset(exception, 0, sizeof *exception);
  if (OtherThread()) return E_UNEXPECTED;
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_POINTER;
  constexpr WORD kAllKinds = DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
  if (params->cArgs < params->cNamedArgs || !(flags & kAllKinds) || flags > 15) return E_INVALIDARG;
  // A put has to stand alone and carry exactly one named argument, DISPID_PROPERTYPUT, the new
  // value. Other calls may not carry named arguments.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) return E_INVALIDARG;
    if (params->cNamedArgs == 0 || !params->rgdispidNamedArgs ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_PARAMNOTOPTIONAL;
    if (params->cNamedArgs > 1) return E_INVALIDARG;
  } else if (params->cNamedArgs) {
    return E_INVALIDARG;
  }
  // DISPID_NEWENUM is negative, so it has to be handled before the range test, which would reject
  // it.
  if (id == DISPID_NEWENUM) return Enumerate(result);
  if (id < 0 || id > lastId_) return DISP_E_MEMBERNOTFOUND;
  HRESULT hr = CallMember(id, flags, params, result, exception);
  if (FAILED(hr)) {
    // DISP_E_EXCEPTION means that CallMember has already filled the structure; mapping again could
    // lose that text.
    if (hr != DISP_E_EXCEPTION) hr = MapClrException(hr, exception);
    if (result) VariantClear(result);
  }
  return hr;
}

// Chooses the binding from the flags and the member kind, then tries an exactly matching method
// object before the generic InvokeMember_3. Object results are wrapped at the end.
HRESULT CDotNet::CDotNetDisp::CallMember(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result,
                                         EXCEPINFO *exception) {
  const Member &m = members_[size_t(id)];
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  BindingFlags binding = 0;
  if (put) {
    // More than one argument would mean an indexed property, which cannot be set here.
    if (m.kind == MT_PROPERTY && params->cArgs <= 1) binding = BF_SET_PROPERTY;
    else if (m.kind == MT_FIELD && params->cArgs <= 1) binding = BF_SET_FIELD;
    else return DISP_E_TYPEMISMATCH;
  } else if ((flags & DISPATCH_METHOD) && m.kind == MT_METHOD) {
    // Callers may send METHOD and PROPERTYGET together. For a method that is a call; for a
    // property or field it falls through to the read below.
    binding = BF_INVOKE_METHOD;
  } else if ((flags & DISPATCH_METHOD) && !(flags & DISPATCH_PROPERTYGET)) {
    return DISP_E_TYPEMISMATCH;
  } else {
    if (!result) return S_OK;  // a get nobody reads: nothing is called
    if (m.kind == MT_PROPERTY) binding = BF_GET_PROPERTY;
    else if (m.kind == MT_FIELD) binding = BF_GET_FIELD;
    else return DISP_E_TYPEMISMATCH;
  }
  if (!type_) return DISP_E_UNKNOWNINTERFACE;

  HRESULT hr = args_.Prepare(params->cArgs);
  // COM passes arguments last first, and reflection wants them in order: with three arguments,
  // index 0 is read from rgvarg[2].
  for (UINT k = 0; SUCCEEDED(hr) && k < params->cArgs; ++k)
    hr = args_.SetArgument(k, params->rgvarg[params->cArgs - 1 - k]);
  // Needed on failure too, since the arrays must not stay locked.
  args_.Unlock();
  if (FAILED(hr)) return hr;

  _MethodInfo *method = nullptr;
  if (binding == BF_INVOKE_METHOD) {
    hr = type_->GetMethod(m.name, BF_ANY_MEMBER, nullptr, args_.Types(), nullptr, &method);
    if (SUCCEEDED(hr) && !method) hr = DISP_E_MEMBERNOTFOUND;
    if (FAILED(hr)) {
      // With an explicit cast the signature has to match. Otherwise a null method leaves the
      // choice to the generic call.
      if (args_.Typed()) return CLR_E_SIGNATURE_NOT_FOUND;
      method = nullptr;
    }
  } else if (binding == BF_SET_PROPERTY) {
    if (params->cArgs < 1) return E_INVALIDARG;
    // The empty type list asks for a property without index parameters.
    SAFEARRAY *noTypes = AcquireEmptyArgs();
    if (!noTypes) return E_OUTOFMEMORY;
    // The value's type is the property's return type.
    _Type *valueType = nullptr;
    IUnknown **types = nullptr;
    if (args_.Types() && SUCCEEDED(SafeArrayAccessData(args_.Types(), reinterpret_cast<void **>(&types)))) {
      if (types[0]) types[0]->QueryInterface(IID__Type, reinterpret_cast<void **>(&valueType));
      SafeArrayUnaccessData(args_.Types());
    }
    _PropertyInfo *property = nullptr;
    hr = type_->GetProperty_2(m.name, BF_ANY_MEMBER, nullptr, valueType, noTypes, nullptr, &property);
    if (SUCCEEDED(hr) && !property) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      // VARIANT_TRUE also finds a setter that is not public.
      hr = property->GetSetMethod(VARIANT_TRUE, &method);
      if (SUCCEEDED(hr) && !method) hr = E_FAIL;
    }
    ReleaseAndClear(property);
    ReleaseAndClear(valueType);
    ReleaseEmptyArgs();
    if (FAILED(hr)) {
      method = nullptr;
      if ((hr == E_FAIL || hr == DISP_E_MEMBERNOTFOUND) && args_.Typed()) return CLR_E_SIGNATURE_NOT_FOUND;
    }
  }

  HRESULT methodHr = S_OK;
  bool done = false;
  if (method) {
    methodHr = method->Invoke_2(target_, binding, nullptr, args_.Values(), nullptr, result);
    if (SUCCEEDED(methodHr)) {
      done = true;
    } else if (IsClrFacility(methodHr) && exception) {
      // Fetched at once, because a later call can replace the thread's error object.
      methodHr = MapClrException(methodHr, exception);
    }
  }
  // Reached without a method object or after its call failed. The result is emptied first so that
  // no half-made value remains.
  if (!done) {
    if (result) VariantClear(result);
    hr = type_->InvokeMember_3(m.name, binding, nullptr, target_, args_.Values(), result);
    // When both attempts fail, the error from the matched method is reported, as its exception
    // text may already be in the structure.
    if (FAILED(hr) && method) {
      hr = methodHr;
    } else if (SUCCEEDED(hr) && methodHr == DISP_E_EXCEPTION) {
      // The generic call made it: the method object's exception is no longer news.
      SysFreeString(exception->bstrSource);
      SysFreeString(exception->bstrDescription);
      memset(exception, 0, sizeof *exception);
    }
  }
  if (SUCCEEDED(hr) && result && (binding == BF_INVOKE_METHOD || binding == BF_GET_PROPERTY || binding == BF_GET_FIELD))
    hr = WrapResult(m.name, m.kind, method, result);
  ReleaseAndClear(method);
  return hr;
}

HRESULT CDotNet::CDotNetDisp::WrapResult(BSTR name, MemberTypes kind, _MethodInfo *method, VARIANT *result) {
  // Numbers, strings and other plain values go to the caller unwrapped.
  if (result->vt != VT_UNKNOWN && result->vt != VT_DISPATCH && result->vt != VT_RECORD) return S_OK;
  _Type *type = nullptr;
  // The object's actual type is preferred, since it can have more members than the declared one. A
  // record has no interface to ask, so its declared type is looked up below.
  if (result->vt != VT_RECORD) GetClrObjectType(&type, result->punkVal);
  if (!type) {
    HRESULT hr;
    if (kind == MT_PROPERTY) {
      _PropertyInfo *property = nullptr;
      hr = type_->GetProperty(name, BF_ANY_MEMBER, &property);
      if (SUCCEEDED(hr) && !property) hr = E_FAIL;
      if (SUCCEEDED(hr)) hr = property->get_PropertyType(&type);
      ReleaseAndClear(property);
    } else {
      // A field read has no method object, so it ends in DISP_E_TYPEMISMATCH when the value gave
      // no type.
      hr = method ? method->get_returnType(&type) : E_FAIL;
    }
    if (SUCCEEDED(hr) && !type) hr = E_FAIL;
    if (FAILED(hr)) return hr == E_FAIL ? DISP_E_TYPEMISMATCH : hr;
  }
  CDotNetDisp *wrapper = nullptr;
  // Create empties result by moving the value into the wrapper, so result can be refilled without
  // clearing. The count of 1 is the reference that result then holds.
  HRESULT hr = Create(1, result, type, args_.Mscorlib(), args_.Domain(), &wrapper);
  type->Release();
  if (FAILED(hr)) return hr;
  result->vt = VT_DISPATCH;
  result->pdispVal = wrapper;
  return S_OK;
}

// ---- wrapping objects that reach a context ----

HRESULT WrapClrObject(BDS *ctx, VARIANT *object, IDispatch **out) {
  *out = nullptr;
  CDotNet *host = ctx->DotNetHost;
  // An object that cannot be wrapped is no error: S_OK with a null out tells the caller to keep
  // using the VARIANT.
  if (!host || (object->vt != VT_UNKNOWN && object->vt != VT_DISPATCH)) return S_OK;
  _Type *type = nullptr;
  if (FAILED(GetClrObjectType(&type, object->punkVal)) || !type) return S_OK;
  CDotNet::CDotNetDisp *wrapper = nullptr;
  // The wrapper starts with a count of 0, so the receiver has to call AddRef before anything
  // releases it.
  HRESULT hr = CDotNet::CDotNetDisp::Create(0, object, type, host->Mscorlib(), host->Domain(), &wrapper);
  type->Release();
  if (SUCCEEDED(hr)) *out = wrapper;
  return hr;
}

// Gives the wrapper's target as a borrowed copy: no reference is added, so out must not be cleared
// or kept longer than the wrapper.
bool GetClrObjectVariantRaw(const VARIANT &v, VARIANT *out) {
  if (v.vt != VT_DISPATCH || !IsWrapper(v.pdispVal)) return false;
  *out = static_cast<CDotNet::CDotNetDisp *>(v.pdispVal)->Target();
  return true;
}

bool GetClrObjectVariant(const VARIANT &v, VARIANT *out) {
  VARIANT target;
  if (!GetClrObjectVariantRaw(v, &target)) return false;
  VariantInit(out);
  // VariantCopy gives out a reference of its own, so this result may outlive the wrapper and must
  // be cleared by the caller.
  VariantCopy(out, &target);
  return true;
}

IDispatch *ClrDispatchOf(BDS *ctx, IUnknown *object) {
  if (!ctx || !object || !ctx->DotNetHost || !ctx->DotNetHost->Initialized()) return nullptr;
  VARIANT v;
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  // The wrapper takes over the reference in v, so one is added to leave the caller's untouched.
  object->AddRef();
  IDispatch *wrapper = nullptr;
  if (FAILED(WrapClrObject(ctx, &v, &wrapper)) || !wrapper) {
    VariantClear(&v);  // the reference did not move
    return nullptr;
  }
  // Raises the count from 0 to 1; the caller owns that reference.
  wrapper->AddRef();
  return wrapper;
}
