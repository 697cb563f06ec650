/*
 * Supplies the parts of CLR hosting that work on plain COM data. A VARTYPE is turned into an index
 * into a fixed table, and the same index selects a cached BSTR that is made on first use. Typed
 * values are reference-counted COM objects that take over a name and a VARIANT, and they are
 * recognised again later by asking for a private interface ID. Reflection calls share one empty
 * array, which exists while its user count is above zero, so each acquire needs one release.
 */
#include "com/clr_types.h"
#include <new>

namespace {

struct ClrTypeName {
  VARTYPE vt;
  const wchar_t *name;
};

// One entry per name; VT_DISPATCH and VT_UNKNOWN share "System.Object", VT_ARRAY of anything
// else is "System.Array" (the last entry).
constexpr ClrTypeName kClrTypeNames[] = {
    {VT_I2, L"System.Int16"},     {VT_I4, L"System.Int32"},     {VT_R4, L"System.Single"},
    {VT_R8, L"System.Double"},    {VT_DATE, L"System.DateTime"}, {VT_BSTR, L"System.String"},
    {VT_DISPATCH, L"System.Object"}, {VT_BOOL, L"System.Boolean"}, {VT_DECIMAL, L"System.Decimal"},
    {VT_I1, L"System.SByte"},     {VT_UI1, L"System.Byte"},     {VT_UI2, L"System.UInt16"},
    {VT_UI4, L"System.UInt32"},   {VT_I8, L"System.Int64"},     {VT_UI8, L"System.UInt64"},
    {VT_INT, L"System.IntPtr"},   {VT_ARRAY, L"System.Array"},
};
constexpr int kClrTypeNameCount = int(sizeof kClrTypeNames / sizeof kClrTypeNames[0]);
static_assert(kClrTypeNameCount == 17);

// The names made so far, freed when the library is unloaded.
struct ClrTypeNameCache {
  BSTR names[kClrTypeNameCount] = {};
  ~ClrTypeNameCache() {
    for (BSTR &b : names) {
      SysFreeString(b);
      b = nullptr;
    }
  }
};
ClrTypeNameCache typeNameCache;

// The loop leaves out the last row because arrays are matched by flag, not by equality: VT_ARRAY |
// VT_I4 (0x2003) equals no row and gives 16, while VT_CY gives -1.
int ClrTypeNameIndex(VARTYPE vt) {
  if (vt == VT_UNKNOWN) vt = VT_DISPATCH;
  for (int i = 0; i < kClrTypeNameCount - 1; ++i)
    if (kClrTypeNames[i].vt == vt) return i;
  if (vt & VT_ARRAY) return kClrTypeNameCount - 1;
  return -1;
}

SAFEARRAY *emptyArgs;
uint32_t emptyArgsUsers;

}  // namespace

HRESULT VarTypeToClrTypeName(VARTYPE vt, BSTR *name) {
  *name = nullptr;
  int i = ClrTypeNameIndex(vt);
  if (i < 0) return DISP_E_TYPEMISMATCH;
  BSTR &cached = typeNameCache.names[i];
  // A failed allocation leaves the slot null, so a later call tries again.
  if (!cached) cached = SysAllocString(kClrTypeNames[i].name);
  if (!cached) return E_OUTOFMEMORY;
  *name = cached;
  return S_OK;
}

CTypeCast::CTypeCast(BSTR name, const VARIANT &value) : name_(name), value_(value) {}

CTypeCast::~CTypeCast() {
  SysFreeString(name_);
  VariantClear(&value_);
}

HRESULT STDMETHODCALLTYPE CTypeCast::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_TypeCastIdentity)) {
    *out = static_cast<IUnknown *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CTypeCast::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG STDMETHODCALLTYPE CTypeCast::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CreateTypeCast(BSTR name, VARIANT *value, IUnknown **out) {
  *out = nullptr;
  CTypeCast *cast = new (std::nothrow) CTypeCast(name, *value);
  if (!cast) {
    SysFreeString(name);
    VariantClear(value);
    return E_OUTOFMEMORY;
  }
  // The constructor copied the VARIANT bit by bit, so without this both copies would free the same
  // content.
  value->vt = VT_EMPTY;  // the value now belongs to the cast object
  *out = cast;
  return S_OK;
}

CTypeCast *TypeCastOf(const VARIANT &v) {
  if (v.vt != VT_UNKNOWN || !v.punkVal) return nullptr;
  IUnknown *answer = nullptr;
  if (FAILED(v.punkVal->QueryInterface(IID_TypeCastIdentity, reinterpret_cast<void **>(&answer))) || !answer)
    return nullptr;
  answer->Release();  // the VARIANT keeps the object alive
  // The downcast holds because QueryInterface answers this ID with the object's own IUnknown base.
  return static_cast<CTypeCast *>(answer);
}

SAFEARRAY *AcquireEmptyArgs() {
  if (!emptyArgs) {
    SAFEARRAYBOUND bound = {0, 0};
    emptyArgs = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
    if (!emptyArgs) return nullptr;
  }
  // Counted only once the array exists, so a failed call leaves no reference to drop.
  ++emptyArgsUsers;
  return emptyArgs;
}

void ReleaseEmptyArgs() {
  // Without this test an extra release would wrap the unsigned count to 4294967295.
  if (!emptyArgsUsers) return;
  if (--emptyArgsUsers) return;
  SafeArrayDestroy(emptyArgs);
  emptyArgs = nullptr;
}

uint32_t EmptyArgsUsers() { return emptyArgsUsers; }
