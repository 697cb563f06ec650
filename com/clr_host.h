// The CLR host of an interpreter context (CDotNet), the dispatch it gives scripts over .NET
// objects (CDotNet::CDotNetDisp) and the argument holder that turns COM arguments into
// reflection arguments (ClrArgs).
#pragma once
#include "com/clr_interfaces.h"
#include "com/clr_entries.h"
#include "com/clr_types.h"
#include "engine/context.h"
#include <string>
#include <unordered_map>
#include <vector>

// Arguments of one reflection call: their .NET types and their values. The values are bitwise
// copies of the caller's VARIANTs (borrowed): the value array is zeroed before it is destroyed,
// so that destroying it releases nothing of the caller's.
class ClrArgs {
 public:
  ClrArgs() = default;
  ClrArgs(const ClrArgs &) = delete;
  ClrArgs &operator=(const ClrArgs &) = delete;
  ~ClrArgs();
  // Takes one reference of each (either may be null).
  void Bind(clr::_Assembly *mscorlib, clr::_AppDomain *domain);
  // Releases the previous arrays, makes the type array (VT_UNKNOWN) and the value array
  // (VT_VARIANT) of count elements and locks both; clears the ready and typed flags.
  HRESULT Prepare(uint32_t count);
  // Chooses argument index's type, then stores its value (StoreValue). A CTypeCast's name not
  // known to the domain gives CLR_E_TYPE_NOT_FOUND; a value without a .NET name DISP_E_TYPEMISMATCH.
  HRESULT SetArgument(uint32_t index, const VARIANT &value);
  // Stores the value of argument index: a .NET object wrapper is replaced by the object it wraps,
  // a CTypeCast by its own value; anything else is copied bit for bit.
  void StoreValue(uint32_t index, const VARIANT &value);
  // Unlocks the arrays, drops the domain's assembly list and sets the ready flag.
  void Unlock();

  uint32_t Count() const { return count_; }
  bool Ready() const { return ready_; }
  bool Typed() const { return typed_; }
  // The arrays for a reflection call: null until Unlock.
  SAFEARRAY *Types() const { return ready_ ? types_ : nullptr; }
  SAFEARRAY *Values() const { return ready_ ? values_ : nullptr; }
  // The value of argument i (null past the count).
  const VARIANT *ValueAt(uint32_t i) const {
    return values_ && i < count_ ? static_cast<const VARIANT *>(values_->pvData) + i : nullptr;
  }
  clr::_Assembly *Mscorlib() const { return mscorlib_; }
  clr::_AppDomain *Domain() const { return domain_; }
  // The first assembly of the domain that knows the type; CLR_E_TYPE_NOT_FOUND when none does.
  HRESULT FindDomainType(BSTR name, clr::_Type **type);

 private:
  void ReleaseArrays();
  HRESULT FetchAssemblies();

  clr::_Assembly *mscorlib_ = nullptr;
  clr::_AppDomain *domain_ = nullptr;
  SAFEARRAY *types_ = nullptr;
  IUnknown **typeData_ = nullptr;
  SAFEARRAY *values_ = nullptr;
  VARIANT *valueData_ = nullptr;
  SAFEARRAY *assemblies_ = nullptr;
  uint32_t count_ = 0;
  bool ready_ = false;
  bool typed_ = false;
};

// Asks each assembly of a list (SAFEARRAY of VT_UNKNOWN, VT_DISPATCH or VT_VARIANT) for the type:
// S_OK with the first match and, when asked, its assembly; CLR_E_TYPE_NOT_FOUND when none knows it.
HRESULT FindTypeInAssemblies(SAFEARRAY *assemblies, BSTR name, clr::_Assembly **assembly, clr::_Type **type);
// The array type of an element type (Type.MakeArrayType through System.Type of mscorlib).
HRESULT MakeArrayType(clr::_Assembly *mscorlib, clr::_Type *element, clr::_Type **arrayType);
// The .NET type of an object (Object.GetType); E_FAIL when it gives none.
HRESULT GetClrObjectType(clr::_Type **type, IUnknown *object);
// Source and message of an error: a .NET exception with an inner exception gives the inner
// exception's; otherwise the error information's own. Either out may be null on return.
void GetClrErrorText(IErrorInfo *info, BSTR *source, BSTR *message);
// For an HRESULT of the runtime's facility and a given EXCEPINFO: the thread's error information
// becomes the EXCEPINFO's source and description, scode the HRESULT, and the answer
// DISP_E_EXCEPTION. Without error information the HRESULT stays.
HRESULT MapClrException(HRESULT hr, EXCEPINFO *info);

class CDotNet {
 public:
  class CDotNetDisp;

  CDotNet() = default;
  CDotNet(const CDotNet &) = delete;
  CDotNet &operator=(const CDotNet &) = delete;
  // Unloads the domain when initialised, releases the runtime, drops the host's reference of the
  // shared empty argument array.
  virtual ~CDotNet();

  // Binds and starts the runtime, makes the application domain and loads mscorlib, once; 1, or 0
  // with 1845 (or the mapped error). A failed initialisation can be tried again.
  int Initialize(BDS *ctx);
  // The runtime host of the kept version (or the highest installed one): S_OK a new runtime,
  // S_FALSE the runtime was already loaded; E_NOTIMPL without MSCorEE.dll.
  static HRESULT BindRuntime(ICorRuntimeHost **host, const wchar_t *version);
  static HRESULT CreateDomainSetup(clr::IAppDomainSetup **setup, ICorRuntimeHost *host);
  static HRESULT CreateAppDomain(clr::_AppDomain **domain, ICorRuntimeHost *host, clr::IAppDomainSetup *setup);
  // Loads an assembly by its display name; 1, or 0 with 1846 (or the mapped error).
  int LoadAssembly(BDS *ctx, const wchar_t *name);
  // Loads the highest version of a partial name found in the global assembly cache, or the
  // partial name as given when none is found; 1, or 0 as LoadAssembly.
  int LoadAssemblyAny(BDS *ctx, const wchar_t *partialName);
  // "version" and "appbase": 1, or 0 with 1849 once initialised, 1491 without memory. An empty
  // text clears the setting.
  int SetVersion(BDS *ctx, const wchar_t *version);
  int SetAppBase(BDS *ctx, const wchar_t *appBase);
  // The first loaded assembly of the domain that knows the type (either out may be null).
  HRESULT FindClrType(BSTR name, clr::_Assembly **assembly, clr::_Type **type);
  // ObjectClrNew's work over VARIANT arguments (the caller converted the cells): a wrapper over a
  // new instance of the type, or over the type alone for abstract and static classes and
  // interfaces; 1, or 0 with 1847, 1848, 1851 or the mapped error.
  // The argument cells must be the caller's own copies: they are converted to VARIANTs in place.
  int CreateClassInstance(BDS *ctx, const wchar_t *typeName, resultants *args, uint32_t count, IDispatch **out);
  // ObjectClrType's work: a wrapper (VT_DISPATCH) over an object re-typed by name when the runtime
  // runs and knows the type, else a CTypeCast (VT_UNKNOWN); 1, or 0 with the mapped error.
  int CreateCastObject(BDS *ctx, const wchar_t *typeName, const VARIANT &value, VARIANT *out);

  bool Initialized() const { return initialized_ != 0; }
  const wchar_t *Version() const { return version_.empty() ? nullptr : version_.c_str(); }
  const wchar_t *AppBase() const { return appBase_.empty() ? nullptr : appBase_.c_str(); }
  clr::_Assembly *Mscorlib() const { return mscorlib_; }
  clr::_AppDomain *Domain() const { return domain_; }
  // The host's reference of the shared empty argument array (taken by GetDotNet).
  bool TakeEmptyArgs();

 private:
  friend struct ClrHostTestAccess;   // tests give a host reflection objects of their own
  int ReportFailure(BDS *ctx, HRESULT hr, const char *label, uint16_t fallback);
  // Keeps a setting's text while the runtime is not initialised.
  int SetText(BDS *ctx, std::wstring *kept, const wchar_t *text);
  int LoadDisplayName(BDS *ctx, BSTR name);

  uint32_t initialized_ = 0;
  ICorRuntimeHost *host_ = nullptr;
  clr::_AppDomain *domain_ = nullptr;
  clr::_Assembly *mscorlib_ = nullptr;
  std::wstring version_;
  std::wstring appBase_;
  SAFEARRAY *emptyArgs_ = nullptr;   // the host's reference of the shared empty argument array
};

// IDispatch over a .NET object (or a type alone, whose calls reach static members) through
// reflection. Tied to the thread that made it: calls from any other thread get E_UNEXPECTED.
class CDotNet::CDotNetDisp final : public IDispatch {
 public:
  // A new wrapper in *out with refs references (0 when the caller adds the first). The target
  // VARIANT moves in (bitwise); the type gets a reference of its own. E_OUTOFMEMORY.
  static HRESULT Create(ULONG refs, VARIANT *target, clr::_Type *type, clr::_Assembly *mscorlib,
                        clr::_AppDomain *domain, CDotNetDisp **out);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                                   EXCEPINFO *exception, UINT *argError) override;

  const VARIANT &Target() const { return target_; }
  clr::_Type *Type() const { return type_; }

 private:
  CDotNetDisp(ULONG refs, const VARIANT &target, clr::_Type *type);
  virtual ~CDotNetDisp();
  bool OtherThread() const { return GetCurrentThreadId() != thread_; }
  HRESULT CallMember(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception);
  HRESULT Enumerate(VARIANT *result);
  HRESULT WrapResult(BSTR name, clr::MemberTypes kind, clr::_MethodInfo *method, VARIANT *result);

  struct Member {
    BSTR name;
    clr::MemberTypes kind;
  };
  std::unordered_map<std::wstring, DISPID> names_;
  std::vector<Member> members_;
  volatile LONG refs_;
  DISPID lastId_ = -1;
  VARIANT target_;
  clr::_Type *type_;
  ClrArgs args_;
  DWORD thread_;
  bool holdsEmptyArgs_ = false;
};

// Converts each argument cell to a VARIANT in place (object values VT_DISPATCH, script arrays
// VT_VARIANT, other values their natural type) and sets it in the holder. E_FAIL when a conversion
// failed (its error number stays in the context), E_INVALIDARG for a by-reference VARIANT.
HRESULT BuildClrArguments(BDS *ctx, resultants *cells, uint32_t count, ClrArgs &holder);

// The context's CLR host, made on first use (null when memory or the empty argument array fails).
CDotNet *GetDotNet(BDS *ctx);
// A wrapper with no reference yet over a .NET object that reached the context in a VARIANT: only
// when the context has a CLR host and the object gives its type. The VARIANT's reference moves into
// the wrapper (the caller must not clear it then). S_OK with null when there is no host or no type.
HRESULT WrapClrObject(BDS *ctx, VARIANT *object, IDispatch **out);
// When v is a .NET object wrapper's dispatch: its target copied into out (VariantCopy) and true.
bool GetClrObjectVariant(const VARIANT &v, VARIANT *out);
// The same as a bitwise copy (no reference added).
bool GetClrObjectVariantRaw(const VARIANT &v, VARIANT *out);

