// The CLR host of a context: runtime binding, the application domain, assembly loading, type
// lookup and instance creation.
#include "com/clr_host.h"
#include "com/com_errors.h"
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include <cwchar>
#include <new>

using namespace clr;

namespace {

using CLRCreateInstanceFn = HRESULT(WINAPI *)(REFCLSID, REFIID, void **);
using CorBindToRuntimeExFn = HRESULT(WINAPI *)(LPCWSTR, LPCWSTR, DWORD, REFCLSID, REFIID, void **);
using LoadLibraryShimFn = HRESULT(WINAPI *)(LPCWSTR, LPCWSTR, void *, HMODULE *);
using CreateAssemblyEnumFn = HRESULT(WINAPI *)(IAssemblyEnum **, IUnknown *, IAssemblyName *, DWORD, void *);
using CreateAssemblyNameObjectFn = HRESULT(WINAPI *)(IAssemblyName **, LPCWSTR, DWORD, void *);

constexpr DWORD STARTUP_CONCURRENT_GC_AND_SINGLE_DOMAIN = 3;
constexpr DWORD DISPLAY_NAME_FLAGS = 0x87;  // version, culture, public key token, retargetable
constexpr DWORD CACHE_GAC = 2;

// A stack holder of one interface pointer.
template <class T>
class CInterfaceWrap {
 public:
  CInterfaceWrap() = default;
  CInterfaceWrap(const CInterfaceWrap &) = delete;
  CInterfaceWrap &operator=(const CInterfaceWrap &) = delete;
  ~CInterfaceWrap() { Reset(); }
  // Releases what the holder has before giving out the address, so one holder can be filled
  // repeatedly without losing a reference. The callee must store a pointer that already carries
  // its own reference, because the destructor releases it.
  T **Out() {
    Reset();
    return &p_;
  }
  void **OutVoid() { return reinterpret_cast<void **>(Out()); }
  T *operator->() const { return p_; }
  T *Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Passes the reference to the caller: the holder is empty afterwards and its destructor releases
  // nothing.
  T *Detach() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T *p_ = nullptr;
};
using CIAssemblyNameWrap = CInterfaceWrap<IAssemblyName>;
using CIAssemblyEnumWrap = CInterfaceWrap<IAssemblyEnum>;

// A BSTR owned by the stack.
class OwnedBstr {
 public:
  // Null text becomes an empty string, so a null Get() means that the allocation failed. The
  // callers rely on this when they turn a null name into E_OUTOFMEMORY.
  explicit OwnedBstr(const wchar_t *text) : b_(SysAllocString(text ? text : L"")) {}
  OwnedBstr(const OwnedBstr &) = delete;
  OwnedBstr &operator=(const OwnedBstr &) = delete;
  ~OwnedBstr() { SysFreeString(b_); }
  BSTR Get() const { return b_; }
  // The caller takes over the string and the destructor then frees null, which SysFreeString
  // accepts.
  BSTR Detach() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }

 private:
  BSTR b_;
};

// MSCorEE.dll without the system's critical-error boxes; null when the runtime is not installed.
HMODULE LoadRuntimeShim() {
  // The error mode belongs to the whole process, so the old value is put back directly after the
  // load. The caller owes one FreeLibrary for a non-null result.
  UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE m = LoadLibraryA("MSCorEE.dll");
  SetErrorMode(old);
  return m;
}

// The meta host of the shim, when it has one.
HRESULT MetaHost(HMODULE shim, ICLRMetaHost **meta) {
  *meta = nullptr;
  // The export is looked up at run time because shims older than .NET 4 do not have it. E_NOTIMPL
  // then sends the callers to their older paths: HighestInstalledRuntime leaves its text empty and
  // FusionAccess turns to LoadLibraryShim.
  auto create = reinterpret_cast<CLRCreateInstanceFn>(reinterpret_cast<void *>(GetProcAddress(shim, "CLRCreateInstance")));
  if (!create) return E_NOTIMPL;
  return create(CLSID_CLRMetaHost, IID_ICLRMetaHost, reinterpret_cast<void **>(meta));
}

// The greatest version text of the installed runtimes into best (64 characters); empty when none.
void HighestInstalledRuntime(HMODULE shim, wchar_t (&best)[64]) {
  // Set before anything can fail, so each early return below answers "none found".
  best[0] = 0;
  CInterfaceWrap<ICLRMetaHost> meta;
  if (FAILED(MetaHost(shim, meta.Out())) || !meta) return;
  CInterfaceWrap<IEnumUnknown> runtimes;
  if (FAILED(meta->EnumerateInstalledRuntimes(runtimes.Out())) || !runtimes) return;
  for (;;) {
    // The holders live for one pass, so a runtime skipped with continue is released as well.
    CInterfaceWrap<IUnknown> item;
    if (runtimes->Next(1, item.Out(), nullptr) != S_OK || !item) break;
    CInterfaceWrap<ICLRRuntimeInfo> info;
    if (FAILED(item->QueryInterface(IID_ICLRRuntimeInfo, info.OutVoid())) || !info) continue;
    wchar_t version[64] = {};
    // The size goes in as the capacity in characters, terminator included.
    DWORD size = 64;
    if (FAILED(info->GetVersionString(version, &size))) continue;
    version[63] = 0;
    // The comparison is by text, not by number: "v4.0.30319" replaces "v2.0.50727". The first
    // version read replaces the empty start value.
    if (lstrcmpW(version, best) > 0) wcscpy(best, version);
  }
}

// The folder of this library's module (without its last separator).
std::wstring LibraryFolder() {
  HMODULE self = nullptr;
  // Looking up by the address of this function finds the module that contains it, which need not
  // be the program's executable. The reference count is left unchanged, so no FreeLibrary is due.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LibraryFolder), &self);
  wchar_t path[324] = {};
  GetModuleFileNameW(self, path, 324);
  path[323] = 0;
  // Remembers the last separator of either kind: "C:\App\lib.dll" becomes "C:\App". A path without
  // a separator is returned whole. Building the wstring can throw, which Initialize catches.
  wchar_t *cut = nullptr;
  for (wchar_t *p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') cut = p;
  if (cut) *cut = 0;
  return path;
}

// The fusion entry points of the loaded runtime (a stack object of LoadAssemblyAny).
class FusionAccess {
 public:
  FusionAccess() = default;
  FusionAccess(const FusionAccess &) = delete;
  FusionAccess &operator=(const FusionAccess &) = delete;
  // Also cleans up after a Load that stopped halfway, since both handles start as null. They are
  // freed in the reverse order of loading.
  ~FusionAccess() {
    if (fusion_) FreeLibrary(fusion_);
    if (shim_) FreeLibrary(shim_);
  }

  // Asks the first runtime already loaded in the process for its fusion.dll and falls back to the
  // shim's own loader. Handles taken before a failure stay in the members for the destructor.
  HRESULT Load() {
    shim_ = LoadRuntimeShim();
    if (!shim_) return E_NOTIMPL;
    CInterfaceWrap<ICLRMetaHost> meta;
    if (SUCCEEDED(MetaHost(shim_, meta.Out())) && meta) {
      CInterfaceWrap<IEnumUnknown> runtimes;
      CInterfaceWrap<IUnknown> first;
      CInterfaceWrap<ICLRRuntimeInfo> info;
      if (SUCCEEDED(meta->EnumerateLoadedRuntimes(GetCurrentProcess(), runtimes.Out())) && runtimes &&
          runtimes->Next(1, first.Out(), nullptr) == S_OK && first &&
          SUCCEEDED(first->QueryInterface(IID_ICLRRuntimeInfo, info.OutVoid())) && info)
        if (FAILED(info->LoadLibrary(L"fusion.dll", &fusion_))) fusion_ = nullptr;
    }
    if (!fusion_) {
      auto shimLoad =
          reinterpret_cast<LoadLibraryShimFn>(reinterpret_cast<void *>(GetProcAddress(shim_, "LoadLibraryShim")));
      if (!shimLoad) return E_NOTIMPL;
      HRESULT hr = shimLoad(L"fusion.dll", nullptr, nullptr, &fusion_);
      if (FAILED(hr) || !fusion_) {
        fusion_ = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
      }
    }
    createEnum_ = reinterpret_cast<CreateAssemblyEnumFn>(
        reinterpret_cast<void *>(GetProcAddress(fusion_, "CreateAssemblyEnum")));
    createName_ = reinterpret_cast<CreateAssemblyNameObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(fusion_, "CreateAssemblyNameObject")));
    if (!createEnum_ || !createName_) return E_NOTIMPL;
    // Set once both entry points are known, so FindBestAssemblyName can call them without checking
    // the pointers.
    loaded_ = true;
    return S_OK;
  }

  // The display name of the highest version of the partial name in the global assembly cache:
  // S_OK when one was written, S_FALSE when fusion is not loaded or nothing matched.
  HRESULT FindBestAssemblyName(const wchar_t *partialName, wchar_t *buffer, DWORD size) {
    buffer[0] = 0;
    if (!loaded_) return S_FALSE;
    CIAssemblyNameWrap wanted;
    if (FAILED(createName_(wanted.Out(), partialName, 0, nullptr)) || !wanted) return S_FALSE;
    CIAssemblyEnumWrap found;
    // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE is a success code that
    // brings no enumeration.
    if (createEnum_(found.Out(), nullptr, wanted.Get(), CACHE_GAC, nullptr) != S_OK || !found) return S_FALSE;
    CIAssemblyNameWrap best;
    DWORD bestHigh = 0, bestLow = 0;
    for (;;) {
      CIAssemblyNameWrap name;
      if (found->GetNextAssembly(nullptr, name.Out(), 0) != S_OK || !name) break;
      DWORD high = 0, low = 0;
      if (FAILED(name->GetVersion(&high, &low))) continue;
      if (!best || high > bestHigh || (high == bestHigh && low > bestLow)) {
        // Out() below releases the previous best, and Detach() moves the new reference over
        // without another AddRef.
        bestHigh = high;
        bestLow = low;
        *best.Out() = name.Detach();
      }
    }
    if (!best) return S_FALSE;
    // In and out parameter: the capacity in characters goes in, the length used comes back.
    DWORD length = size;
    if (FAILED(best->GetDisplayName(buffer, &length, DISPLAY_NAME_FLAGS))) {
      buffer[0] = 0;
      return S_FALSE;
    }
    buffer[size - 1] = 0;
    return buffer[0] ? S_OK : S_FALSE;
  }

 private:
  bool loaded_ = false;
  HMODULE shim_ = nullptr;
  HMODULE fusion_ = nullptr;
  CreateAssemblyNameObjectFn createName_ = nullptr;
  CreateAssemblyEnumFn createEnum_ = nullptr;
};

// The number of elements of a one-dimensional SAFEARRAY (0 for none).
LONG ElementCount(SAFEARRAY *a) {
  // The bounds are inclusive, so 0 to 2 gives 3 elements, and an empty array with bounds 0 to -1
  // gives 0.
  LONG low = 0, high = -1;
  if (!a || FAILED(SafeArrayGetLBound(a, 1, &low)) || FAILED(SafeArrayGetUBound(a, 1, &high))) return 0;
  return high - low + 1;
}

bool IsObjectVariant(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_RECORD; }

// The thread's error information of a failed CLR call, recorded as the exception's source and message.
void RecordClrErrorInfo(BDS *ctx, HRESULT hr) {
  // GetErrorInfo hands over the thread's error object and clears it, so a second call for the same
  // failure finds nothing.
  IErrorInfo *info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return;
  BSTR source = nullptr, message = nullptr;
  GetClrErrorText(info, &source, &message);
  info->Release();
  RecordComException(ctx, "CLR Error", source, message, hr);
}

// Public constructors, or else a parameterless instance constructor.
bool IsConstructible(_Type *type, SAFEARRAY *noTypes) {
  // A struct that declares no constructor answers false here, which CreateClassInstance uses to
  // recognize plain values such as System.Byte. The noTypes array must be empty, as it is the
  // signature searched for in the second lookup.
  SAFEARRAY *constructors = nullptr;
  if (SUCCEEDED(type->GetConstructors_2(&constructors)) && constructors) {
    LONG n = ElementCount(constructors);
    SafeArrayDestroy(constructors);
    if (n > 0) return true;
  }
  CInterfaceWrap<_ConstructorInfo> plain;
  return SUCCEEDED(type->GetConstructor_2(BF_INSTANCE_PUBLIC_NONPUBLIC, nullptr, noTypes, nullptr, plain.Out())) &&
         plain;
}

}  // namespace

// ---- the context's host ----

CDotNet *GetDotNet(BDS *ctx) {
  // Makes the host on first use. The runtime is not started here; that is left to Initialize.
  if (ctx->DotNetHost) return ctx->DotNetHost;
  CDotNet *host = new (std::nothrow) CDotNet();
  if (!host) return nullptr;
  // The host reaches the context only after it has its empty argument array, so its methods can
  // use emptyArgs_ without a check. After a failure the field stays null and the next call tries
  // again.
  if (!host->TakeEmptyArgs()) {
    delete host;
    return nullptr;
  }
  ctx->DotNetHost = host;
  return host;
}

void DeleteDotNet(BDS *ctx) {
  CDotNet *host = ctx->DotNetHost;
  // Cleared before the delete, so code that runs during the destructor cannot reach the dying host
  // through the context.
  ctx->DotNetHost = nullptr;
  delete host;
}

bool CDotNet::TakeEmptyArgs() {
  // Acquired once however often this is called, which matches the single release in the
  // destructor.
  if (!emptyArgs_) emptyArgs_ = AcquireEmptyArgs();
  return emptyArgs_ != nullptr;
}

CDotNet::~CDotNet() {
  if (emptyArgs_) ReleaseEmptyArgs();
  // The order matters: mscorlib's reference goes before its domain is unloaded, the domain pointer
  // is still needed for the unload, and the host that unloads it is released last.
  if (mscorlib_) mscorlib_->Release();
  if (initialized_ && host_ && domain_) host_->UnloadDomain(domain_);
  if (domain_) domain_->Release();
  if (host_) host_->Release();
}

int CDotNet::SetText(BDS *ctx, std::wstring *kept, const wchar_t *text) {
  // Initialize reads these settings once, so a later change would have no effect and is refused
  // instead.
  if (initialized_) {
    ctx->ErrorNumber = ERR_CLR_ALREADY_LOADED;
    return 0;
  }
  // The assignment can allocate and throw; the exception is turned into an error number here and
  // does not reach the caller.
  try {
    *kept = text ? text : L"";
  } catch (...) {
    ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    return 0;
  }
  return 1;
}

// Null or empty text selects the highest installed runtime when Initialize binds.
int CDotNet::SetVersion(BDS *ctx, const wchar_t *version) { return SetText(ctx, &version_, version); }

// Null or empty text selects the folder of this library's module.
int CDotNet::SetAppBase(BDS *ctx, const wchar_t *appBase) { return SetText(ctx, &appBase_, appBase); }

// S_OK means that the runtime is newly bound and still has to be started, S_FALSE that it was
// already there. On success the caller owns the host reference; on failure *host is null.
HRESULT CDotNet::BindRuntime(ICorRuntimeHost **host, const wchar_t *version) {
  *host = nullptr;
  HMODULE shim = LoadRuntimeShim();
  if (!shim) return E_NOTIMPL;
  // Declared at function level because version may point into it until the bind call is done.
  wchar_t highest[64] = {};
  if (!version || !*version) {
    HighestInstalledRuntime(shim, highest);
    // With no version found, null leaves the choice to CorBindToRuntimeEx.
    version = highest[0] ? highest : nullptr;
  }
  auto bind = reinterpret_cast<CorBindToRuntimeExFn>(
      reinterpret_cast<void *>(GetProcAddress(shim, "CorBindToRuntimeEx")));
  // The answer when the shim lacks the entry point.
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  if (bind) {
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
    hr = bind(version, L"wks", STARTUP_CONCURRENT_GC_AND_SINGLE_DOMAIN, clr::CLSID_CorRuntimeHost, clr::IID_ICorRuntimeHost,
              reinterpret_cast<void **>(host));
    SetErrorMode(old);
    if (FAILED(hr)) *host = nullptr;
  }
  FreeLibrary(shim);
  return hr;
}

// On success *setup is non-null and carries one reference for the caller; a success code without
// an object is turned into E_FAIL.
HRESULT CDotNet::CreateDomainSetup(IAppDomainSetup **setup, ICorRuntimeHost *host) {
  *setup = nullptr;
  CInterfaceWrap<IUnknown> made;
  HRESULT hr = host->CreateDomainSetup(made.Out());
  if (FAILED(hr)) return hr;
  if (!made) return E_FAIL;
  hr = made->QueryInterface(IID_IAppDomainSetup, reinterpret_cast<void **>(setup));
  if (SUCCEEDED(hr) && !*setup) hr = E_FAIL;
  return hr;
}

HRESULT CDotNet::CreateAppDomain(_AppDomain **domain, ICorRuntimeHost *host, IAppDomainSetup *setup) {
  *domain = nullptr;
  // The name is the prefix plus the thread number, for example "KvAppDomain_1234". With 12
  // characters of prefix and at most 10 digits it fits in 40.
  wchar_t name[40];
  swprintf(name, 40, L"KvAppDomain_%lu", GetCurrentThreadId());
  CInterfaceWrap<IUnknown> made;
  HRESULT hr = host->CreateDomainEx(name, setup, nullptr, made.Out());
  if (FAILED(hr)) return hr;
  if (!made) return E_FAIL;
  hr = made->QueryInterface(IID__AppDomain, reinterpret_cast<void **>(domain));
  if (SUCCEEDED(hr) && !*domain) hr = E_FAIL;
  return hr;
}

// Records the exception information of a failed CLR call and sets the context's error number:
// the mapped number, or the fallback in place of an unmapped one (1298 "not recognized", 1261 a
// bare exception, and 0). Answers 0.
int CDotNet::ReportFailure(BDS *ctx, HRESULT hr, const char *label, uint16_t fallback) {
  // The error object is read first, before another COM call can replace or clear it.
  RecordClrErrorInfo(ctx, hr);
  uint16_t error = HResultToErrorCode(ctx, hr, label);
  // A specific mapped number is kept. A fallback of 0 turns the replacement off.
  if (fallback && (error == ERR_COM_UNRECOGNIZED || error == ERR_COM_EXCEPTION || error == 0)) error = fallback;
  ctx->ErrorNumber = error;
  return 0;
}

// Builds everything in locals and fills the members after the last step has succeeded. A failed
// call therefore leaves the host unchanged, and it can be tried again with other settings.
int CDotNet::Initialize(BDS *ctx) {
  if (initialized_) return 1;
  ICorRuntimeHost *host = nullptr;
  HRESULT hr = BindRuntime(&host, Version());
  if (hr == S_OK) hr = host->Start();
  else if (hr == S_FALSE) hr = S_OK;  // the runtime already runs in the process
  std::wstring base;
  if (SUCCEEDED(hr)) {
    // Copying or building the path can throw; the failure joins the HRESULT chain so that the
    // common clean-up below still runs.
    try {
      base = appBase_.empty() ? LibraryFolder() : appBase_;
    } catch (...) {
      hr = E_OUTOFMEMORY;
    }
  }
  CInterfaceWrap<IAppDomainSetup> setup;
  if (SUCCEEDED(hr)) hr = CreateDomainSetup(setup.Out(), host);
  if (SUCCEEDED(hr)) {
    OwnedBstr b(base.c_str());
    hr = b.Get() ? setup->put_ApplicationBase(b.Get()) : E_OUTOFMEMORY;
  }
  _AppDomain *domain = nullptr;
  if (SUCCEEDED(hr)) hr = CreateAppDomain(&domain, host, setup.Get());
  _Assembly *mscorlib = nullptr;
  if (SUCCEEDED(hr)) {
    OwnedBstr name(L"mscorlib");
    hr = name.Get() ? domain->Load_2(name.Get(), &mscorlib) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr) && !mscorlib) hr = E_FAIL;
  }
  // Undoes the steps that were reached. A domain exists only when the host does, so host needs no
  // check inside that branch.
  if (FAILED(hr)) {
    if (mscorlib) mscorlib->Release();
    if (domain) {
      host->UnloadDomain(domain);
      domain->Release();
    }
    if (host) host->Release();
    return ReportFailure(ctx, hr, "CDotNet::Initialize", ERR_CLR_RUNTIME_LOAD);
  }
  host_ = host;
  domain_ = domain;
  mscorlib_ = mscorlib;
  // From here on SetText refuses changes and the destructor unloads the domain.
  initialized_ = 1;
  return 1;
}

// A null name stands for a failed string allocation and reports E_OUTOFMEMORY. A name given before
// the runtime has started, when there is no domain, reports E_FAIL with the assembly-load
// fallback.
int CDotNet::LoadDisplayName(BDS *ctx, BSTR name) {
  HRESULT hr = E_FAIL;
  if (domain_ && name) {
    _Assembly *assembly = nullptr;
    hr = domain_->Load_2(name, &assembly);
    if (SUCCEEDED(hr) && !assembly) hr = E_FAIL;
    if (assembly) assembly->Release();  // it stays loaded in the domain
  } else if (!name) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return ReportFailure(ctx, hr, "CDotNet::LoadAssembly", ERR_CLR_ASSEMBLY_LOAD);
  return 1;
}

int CDotNet::LoadAssembly(BDS *ctx, const wchar_t *name) {
  OwnedBstr b(name);
  return LoadDisplayName(ctx, b.Get());
}

int CDotNet::LoadAssemblyAny(BDS *ctx, const wchar_t *partialName) {
  FusionAccess fusion;
  // The result can be ignored because FindBestAssemblyName answers S_FALSE when loading failed.
  fusion.Load();  // without fusion the partial name is loaded as given
  wchar_t full[1024];
  HRESULT hr = fusion.FindBestAssemblyName(partialName ? partialName : L"", full, 1024);
  // The buffer is used for S_OK alone; otherwise the partial name goes to the domain unchanged.
  OwnedBstr b(hr == S_OK ? full : partialName);
  return LoadDisplayName(ctx, b.Get());
}

// Searches just the assemblies loaded in the domain at this moment, so an assembly must be loaded
// before its types can be found. Both outputs are optional and carry a reference for the caller.
HRESULT CDotNet::FindClrType(BSTR name, _Assembly **assembly, _Type **type) {
  if (assembly) *assembly = nullptr;
  if (type) *type = nullptr;
  if (!domain_) return CLR_E_TYPE_NOT_FOUND;
  SAFEARRAY *assemblies = nullptr;
  HRESULT hr = domain_->GetAssemblies(&assemblies);
  if (FAILED(hr)) return hr;
  _Type *found = nullptr;
  _Assembly *owner = nullptr;
  hr = FindTypeInAssemblies(assemblies, name, &owner, &found);
  SafeArrayDestroy(assemblies);
  if (FAILED(hr)) return hr;
  // An output that was not asked for is released here, otherwise its reference would be lost.
  if (type) *type = found;
  else found->Release();
  if (assembly) *assembly = owner;
  else owner->Release();
  return S_OK;
}

// Converts the cells in place, so afterwards each cell's var holds the converted value. It stops
// at the first failure. E_FAIL together with a set error number tells CreateClassInstance that a
// conversion failed.
HRESULT BuildClrArguments(BDS *ctx, resultants *cells, uint32_t count, ClrArgs &holder) {
  HRESULT hr = holder.Prepare(count);
  for (uint32_t k = 0; SUCCEEDED(hr) && k < count; ++k) {
    resultants *cell = &cells[k];
    // The object test comes first. Objects ask for VT_DISPATCH, arrays for elements of VT_VARIANT,
    // and 0 states no preference.
    VARTYPE natural = IsObjectValue(cell->type, cell) ? VT_DISPATCH : (cell->type & TF_ARRAY) ? VT_VARIANT : 0;
    if (!CellToVariant(ctx, cell, natural)) hr = E_FAIL;  // the conversion's error number stays
    else if (cell->var.vt & VT_BYREF) hr = E_INVALIDARG;
    else hr = holder.SetArgument(k, cell->var);
  }
  // Runs after a failure too, so the holder is not left locked.
  holder.Unlock();
  return hr;
}

// Finds the type, converts the arguments, makes the instance and wraps it. The variable specific
// collects the most exact error number on the way; it is used at the end when the HRESULT has no
// better mapping.
int CDotNet::CreateClassInstance(BDS *ctx, const wchar_t *typeName, resultants *args, uint32_t count,
                                 IDispatch **out) {
  *out = nullptr;
  uint16_t specific = 0;
  OwnedBstr name(typeName);
  CInterfaceWrap<_Assembly> assembly;
  CInterfaceWrap<_Type> type;
  HRESULT hr = name.Get() ? FindClrType(name.Get(), assembly.Out(), type.Out()) : E_OUTOFMEMORY;
  if (hr == CLR_E_TYPE_NOT_FOUND) specific = ERR_CLR_TYPE_NOT_FOUND;
  ClrArgs holder;
  holder.Bind(mscorlib_, domain_);
  if (SUCCEEDED(hr)) {
    // Cleared so that a number found after the conversion must come from the conversion and not
    // from earlier work.
    ctx->ErrorNumber = 0;
    hr = BuildClrArguments(ctx, args, count, holder);
    if (hr == E_FAIL && ctx->ErrorNumber) specific = ctx->ErrorNumber;
  }
  VARIANT instance;
  VariantInit(&instance);
  if (SUCCEEDED(hr)) {
    VARIANT_BOOL isAbstract = VARIANT_FALSE, isClass = VARIANT_FALSE, isValueType = VARIANT_FALSE;
    type->get_IsAbstract(&isAbstract);
    type->get_IsClass(&isClass);
    type->get_IsValueType(&isValueType);
    const bool constructible = IsConstructible(type.Get(), emptyArgs_);
    // For System.Byte and the argument 5 as VT_I4, the default instance comes back as VT_UI1, and
    // the argument is converted to VT_UI1 with value 5. An argument of 300 does not fit and makes
    // the conversion fail.
    if (isValueType && count == 1 && !constructible) {
      // A value of the type made from its one argument: the type's default value tells the VARTYPE.
      VARIANT made;
      VariantInit(&made);
      hr = assembly->CreateInstance_3(name.Get(), VARIANT_TRUE, BF_CREATE, nullptr, nullptr, nullptr, nullptr, &made);
      if (SUCCEEDED(hr)) hr = VariantChangeType(&instance, const_cast<VARIANT *>(holder.ValueAt(0)), 0, made.vt);
      VariantClear(&made);
      if (FAILED(hr)) specific = ERR_CLR_TYPE_CREATION;
    } else if ((isClass && constructible && !isAbstract) || isValueType) {
      // Kept apart from hr, because a failed constructor call is followed by a second attempt
      // through CreateInstance_3.
      HRESULT constructorHr = S_OK;
      bool made = false;
      if (constructible) {
        CInterfaceWrap<_ConstructorInfo> constructor;
        // Looks for a constructor by the argument types that the holder has worked out.
        HRESULT found = type->GetConstructor_2(BF_CREATE, nullptr, holder.Types(), nullptr, constructor.Out());
        if (SUCCEEDED(found) && constructor) {
          constructorHr = constructor->Invoke_4(BF_CREATE, nullptr, holder.Values(), nullptr, &instance);
          made = SUCCEEDED(constructorHr);
          if (!made) VariantClear(&instance);
        } else if (holder.Typed()) {
          hr = CLR_E_SIGNATURE_NOT_FOUND;
          specific = ERR_CLR_SIGNATURE_NOT_FOUND;
        }
      }
      if (SUCCEEDED(hr) && !made) {
        hr = assembly->CreateInstance_3(name.Get(), VARIANT_TRUE, BF_CREATE, nullptr, holder.Values(), nullptr, nullptr,
                                        &instance);
        // When both attempts fail, the constructor's own error is reported in place of the one
        // from the second attempt.
        if (FAILED(hr) && FAILED(constructorHr)) hr = constructorHr;
      }
      // A success code without a value counts as a failed creation, so no wrapper is made over
      // nothing.
      if (SUCCEEDED(hr) && (instance.vt == VT_EMPTY || instance.vt == VT_NULL)) hr = E_FAIL;
      if (FAILED(hr) && !specific) specific = ERR_CLR_TYPE_CREATION;
    }
    // Any other type (abstract and static classes, interfaces): a wrapper over the type alone.
  }
  if (SUCCEEDED(hr)) {
    CDotNetDisp *wrapper = nullptr;
    // For abstract classes and interfaces instance is still VT_EMPTY here, and the wrapper stands
    // for the type itself.
    hr = CDotNetDisp::Create(1, &instance, type.Get(), mscorlib_, domain_, &wrapper);
    if (SUCCEEDED(hr)) *out = wrapper;
  }
  VariantClear(&instance);
  if (SUCCEEDED(hr)) return 1;
  RecordClrErrorInfo(ctx, hr);
  uint16_t error = HResultToErrorCode(ctx, hr, "CDotNet::CreateClassInstance");
  if (specific && (error == ERR_COM_UNRECOGNIZED || error == ERR_COM_EXCEPTION)) error = specific;
  ctx->ErrorNumber = error;
  return 0;
}

// Answers a .NET wrapper when the runtime runs, the value is an object and the type is found; in
// the other cases the value is kept with the type name as a typed value. On failure *out stays
// empty.
int CDotNet::CreateCastObject(BDS *ctx, const wchar_t *typeName, const VARIANT &value, VARIANT *out) {
  VariantInit(out);
  // The caller's error number is set aside so that one raised during this call can be told apart.
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  // A typed value gives its own value, a wrapper the object it wraps.
  VARIANT taken;
  VariantInit(&taken);
  bool fromWrapper = false;
  HRESULT hr;
  if (CTypeCast *cast = TypeCastOf(value)) hr = VariantCopy(&taken, const_cast<VARIANT *>(&cast->Value()));
  else if ((fromWrapper = GetClrObjectVariant(value, &taken))) hr = S_OK;
  else hr = VariantCopy(&taken, const_cast<VARIANT *>(&value));
  OwnedBstr name(typeName);
  if (SUCCEEDED(hr) && !name.Get()) hr = E_OUTOFMEMORY;
  bool done = false;
  // A plain number such as VT_I4 fails this test and goes to the typed value below, unless it came
  // out of a wrapper.
  if (SUCCEEDED(hr) && initialized_ && (IsObjectVariant(taken.vt) || fromWrapper)) {
    CInterfaceWrap<_Type> type;
    // The lookup's result is not stored in hr, so an unknown type name is no error and leads to
    // the typed value. A failure of the wrapper's creation is stored and ends the call.
    if (SUCCEEDED(FindClrType(name.Get(), nullptr, type.Out())) && type) {
      CDotNetDisp *wrapper = nullptr;
      hr = CDotNetDisp::Create(1, &taken, type.Get(), mscorlib_, domain_, &wrapper);
      if (SUCCEEDED(hr)) {
        out->vt = VT_DISPATCH;
        out->pdispVal = wrapper;
        done = true;
      }
    }
  }
  if (SUCCEEDED(hr) && !done) {
    IUnknown *cast = nullptr;
    // Detach gives up this function's ownership of the name, so it must not be used after this
    // call.
    hr = CreateTypeCast(name.Detach(), &taken, &cast);
    if (SUCCEEDED(hr)) {
      out->vt = VT_UNKNOWN;
      out->punkVal = cast;
    }
  }
  VariantClear(&taken);
  if (SUCCEEDED(hr)) {
    // A number set during the call stays visible even on success; otherwise the earlier one is put
    // back.
    if (!ctx->ErrorNumber) ctx->ErrorNumber = saved;
    return 1;
  }
  ctx->ErrorNumber = HResultToErrorCode(ctx, hr, "CDotNet::CreateCastObject");
  return 0;
}
