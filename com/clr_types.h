// Pieces of the CLR host that need no runtime: the .NET names of VARTYPEs, typed values
// (CTypeCast), the identity questions of the library's own CLR objects, and the empty argument
// array that reflection calls share.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <cstdint>

// Asked of a VT_UNKNOWN: answered (with the object) only by a CTypeCast.
constexpr GUID IID_TypeCastIdentity = {0xd366b1fd, 0x47a9, 0x4ca0, {0xa8, 0x76, 0x01, 0x7d, 0x53, 0x78, 0xb4, 0xeb}};
// Asked of a dispatch: answered with S_OK and a null pointer only by a .NET object wrapper.
constexpr GUID IID_DotNetDispIdentity = {0xda064b5f, 0x988a, 0x42c0, {0x97, 0x4e, 0x63, 0xdd, 0xf6, 0xda, 0x39, 0x3d}};

// The CLR host's own HRESULTs, mapped to 1848 and 1851 by the COM error table.
constexpr HRESULT CLR_E_TYPE_NOT_FOUND = HRESULT(0x80045848);
constexpr HRESULT CLR_E_SIGNATURE_NOT_FOUND = HRESULT(0x80045851);

// True for HRESULTs of the runtime's facility (0x13): .NET exceptions.
inline bool IsClrFacility(HRESULT hr) { return (uint32_t(hr) & 0x1FFF0000u) == 0x00130000u; }

// The .NET type name of a VARTYPE in *name: a process-wide cached BSTR that the caller must not
// free. Any VARTYPE with VT_ARRAY not in the table is "System.Array". DISP_E_TYPEMISMATCH for a
// VARTYPE without a name, E_OUTOFMEMORY when the cache entry cannot be made.
HRESULT VarTypeToClrTypeName(VARTYPE vt, BSTR *name);

// A value with an explicit .NET type name. Its IUnknown answers IID_IUnknown and
// IID_TypeCastIdentity with itself; the last Release frees the name and clears the value.
class CTypeCast final : public IUnknown {
 public:
  // Takes ownership of name and of value (a bitwise copy).
  CTypeCast(BSTR name, const VARIANT &value);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  BSTR Name() const { return name_; }
  const VARIANT &Value() const { return value_; }

 private:
  virtual ~CTypeCast();
  BSTR name_;
  VARIANT value_;
  volatile LONG refs_ = 1;
};

// Makes a CTypeCast with one reference in *out. Ownership of name and value passes to it, also
// when it fails (E_OUTOFMEMORY: both are freed).
HRESULT CreateTypeCast(BSTR name, VARIANT *value, IUnknown **out);
// The CTypeCast a VARIANT holds (VT_UNKNOWN answering IID_TypeCastIdentity), without a reference
// added; null for any other value.
CTypeCast *TypeCastOf(const VARIANT &v);

// The empty SAFEARRAY of VT_UNKNOWN that reflection calls pass for "no arguments" and "no types".
// Every user (each CLR host of a context, each object wrapper) holds a reference: the array lives
// while any user does, so one context's shut-down never frees it under another's.
// AcquireEmptyArgs: the array with one more reference; null when it cannot be made.
SAFEARRAY *AcquireEmptyArgs();
// Drops one reference; the last one destroys the array.
void ReleaseEmptyArgs();
// The number of references held (0: no array exists).
uint32_t EmptyArgsUsers();
