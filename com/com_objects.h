// The objects script cells hold: the wrapper of each object value, the dispatch it owns with its
// cache of member signatures, and the ways an object value is made, read and released.
#pragma once
#include "com/com_values.h"

// One member signature as a call uses it: the DISPPARAMS of the call with the arrays it reuses and
// what the type information told of the member. The arrays are freed by FreeArrays (the cache owns
// them once stored there).
struct CDispParams : DISPPARAMS {
  DISPID memberId = -1;
  MEMBERID typeMemberId = -1;
  uint32_t argCapacity = 0, namedCapacity = 0;
  uint32_t paramCount = 0, optionalCount = 0;
  uint16_t *paramTable = nullptr;   // paramCount VARTYPEs, then paramCount PARAMFLAGS in/out bits
  VARTYPE altPutType = 0;           // value type of the other put form (PUTREF when the first is PUT)
  uint16_t invokeKind = 0, altInvokeKind = 0;
  uint8_t changed = 0;              // set when an array was replaced or the signature read anew
  uint8_t signatureRead = 0;        // the type information gave the member's parameters
  uint8_t owned = 0;                // the arrays this object frees (the others are the cache's)
  enum : uint8_t { OWNS_ARGS = 1, OWNS_NAMED = 2, OWNS_TABLE = 4, OWNS_ALL = 7 };

  CDispParams() {
    rgvarg = nullptr;
    rgdispidNamedArgs = nullptr;
    cArgs = 0;
    cNamedArgs = 0;
  }
  // Frees all three arrays (a stored signature's), or only those this object owns.
  void FreeArrays();
  void FreeOwnedArrays();
  // Makes room for n arguments (changed when the array is replaced); false when memory fails.
  bool SetArgCount(uint32_t n);
  bool SetNamedArgs(uint32_t n);
  // Room for the parameter table of n parameters; false when memory fails.
  bool Allocate(uint32_t n);
  // VARTYPE of positional parameter i (0 when not known), and its in/out bits (0 when not known).
  VARTYPE ParamType(uint32_t i) const { return i < paramCount && paramTable ? paramTable[i] : 0; }
  uint16_t ParamFlags(uint32_t i) const { return i < paramCount && paramTable ? paramTable[paramCount + i] : 0; }
  // The invoke kind of an assignment whose value (rgvarg[0]) has the given VARTYPE.
  uint16_t GetInvokeKind() const;
};

// The signature of a member its own type does not describe, searched in the type's whole library:
// the library's members of that name (hash from LHashValOfNameSys, up to 16, type names skipped),
// each bound as a call or get on its type. A function counts only when its member id is
// params->memberId; a variable gives one parameter of its type. The first match fills the
// parameter table and *returnType (0: none or not told). DISP_E_UNKNOWNNAME when nothing matches,
// E_OUTOFMEMORY, or the failure of GetContainingTypeLib.
HRESULT FindMemberInTypeLib(ITypeInfo *info, const wchar_t *name, ULONG hash, CDispParams *params,
                            VARTYPE *returnType);

// Member names bound to DISPIDs once per object, so that repeated calls skip GetIDsOfNames.
struct BoundName {
  wchar_t name[48];
  DISPID id;
};
constexpr int BOUND_NAME_SLOTS = 16;

struct SignatureNode {
  DISPID id;
  uint8_t put;
  uint32_t hash;
  CDispParams params;
  SignatureNode *next;
};

struct SignatureCache {
  SignatureNode **buckets = nullptr;
  uint32_t bucketCount = 0;
  uint32_t failed = 0;      // out of memory once: nothing more is cached
  uint32_t count = 0;
  SignatureNode *freeNodes = nullptr;
  void *blocks = nullptr;   // chain of node blocks (com_support.h)
  BoundName names[BOUND_NAME_SLOTS] = {};
  int nameCount = 0;
};

struct DispatchHolder {
  IDispatch *dispatch = nullptr;   // owned
  CLSID clsid = GUID_NULL;
  uint32_t cacheOn = 0;
  SignatureCache cache;
};

// Empties the cache (the arrays of every stored signature freed); the holder stays usable.
void FreeSignatureCache(SignatureCache *cache);
// The stored signature of (id, put), or null.
CDispParams *FindSignature(SignatureCache *cache, DISPID id, int put);
// Stores a copy of the signature for (id, put), freeing the arrays of an older entry that the new
// one does not reuse; false when memory fails (then the cache stores nothing more).
bool StoreSignature(SignatureCache *cache, DISPID id, int put, const CDispParams &params);
// The bound DISPID of a member name (compared without case), or false.
bool FindBoundName(const SignatureCache *cache, const wchar_t *name, DISPID *id);
void AddBoundName(SignatureCache *cache, const wchar_t *name, DISPID id);
// The cache key's hash of a DISPID.
uint32_t HashInt32(int32_t x);

struct ConstantsHolder;   // com/type_constants.h
class CComSink;           // com/event_sinks.h

// The wrapper of one object value. Each cell owns its wrapper; copies share the interface, each
// with its own reference.
class CComObjectAg : public ComObjectWrapper {
 public:
  DispatchHolder *holder = nullptr;
  ITypeInfo **typeInfo = nullptr;         // box of the object's type information, absent when none
  IEnumVARIANT **enumeration = nullptr;   // box of a running enumeration
  ConstantsHolder *constants = nullptr;   // the constants of a constants object (no dispatch)
  CComSink *sink = nullptr;               // event sink, shared by the copies of the object value

  CComObjectAg() = default;
  CComObjectAg(const CComObjectAg &) = delete;
  CComObjectAg &operator=(const CComObjectAg &) = delete;
  ~CComObjectAg() override;
  // A copy with its own references, an empty signature cache and the cache off; null when memory fails.
  ComObjectWrapper *Clone() const override;
  IUnknown *Interface() const override { return holder ? holder->dispatch : nullptr; }
  IDispatch *Dispatch() const { return holder ? holder->dispatch : nullptr; }
  ITypeInfo *TypeInfo() const { return typeInfo ? *typeInfo : nullptr; }
};

// The wrapper of an object value cell, or null for any other cell.
CComObjectAg *ObjectOfCell(const void *cell);
// The dispatch of an object value cell (no reference added), or null.
IDispatch *ObjectDispatch(const void *cell);

// Makes the target cell an object value (flags 0x601, handle number the wrapper's low 32 bits) of
// the dispatch, with a reference of its own; cacheOn switches its signature cache on. The target's
// old content is not released (the caller's). The class identifier goes to the holder. 1, or 0 with
// 1491 (memory).
int MakeObjectValue(BDS *ctx, IDispatch *dispatch, int cacheOn, void *target, const CLSID *clsid = nullptr);
// The same for any interface: its IDispatch is asked for; 0 with 3131 when it has none.
int MakeObjectValueFromUnknown(BDS *ctx, IUnknown *object, int cacheOn, void *target);
// The dispatch a VARIANT holds (VT_DISPATCH, VT_UNKNOWN answering IDispatch, their by-reference
// forms) with a reference the caller releases; null when it holds none.
IDispatch *GetDispatchFromVariant(BDS *ctx, const VARIANT *v);
// How a VARIANT COM returned reaches a cell: a dispatch becomes an object value (signature cache on),
// anything else a VARIANT value of a dereferenced copy. The cell's old content is released (a VARIANT
// it shares with its owner excepted); its owner fields stay. 1, or 0 with an error number.
int StoreVariantInCell(BDS *ctx, resultants *cell, const VARIANT *v);
// A VARIANT value holding a dispatch turned into an object value in place (the VARIANT released
// unless the cell shares it with its owner); 0 with 3131 when it holds none.
int WrapDispatchVariant(BDS *ctx, resultants *cell);
// An object value turned into a VT_DISPATCH VARIANT of its dispatch (a reference added); the wrapper
// deleted when deleteWrapper. 0 with 1540 for a cell without wrapper.
int UnwrapObjectCell(BDS *ctx, void *cell, int deleteWrapper);
