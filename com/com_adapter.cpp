/*
 * Gets COM objects for scripts and tracks the cells that hold them. Each way of getting one starts
 * OLE for the context if needed, obtains an IDispatch by class, server, running instance, moniker
 * or file, and passes it with its HRESULT to one finishing step that builds the script value or
 * sets the error. The counting and listing functions share one walk over the current variable
 * table and its arrays. Shut-down releases the variables' objects first, then the .NET part, and
 * undoes OLE last.
 */
#include "com/com_adapter.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "builtins/data/arrays.h"
#include "com/clr_entries.h"
#include "com/com_errors.h"
#include "com/com_objects.h"
#include "com/object_expressions.h"
#include "com/type_constants.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"

namespace {

// States of ctx->OleInitialized besides 0 (not started): a counted start owes an OleUninitialize
// call, a borrowed one must not make it.
constexpr uint32_t OLE_COUNTED = 1, OLE_BORROWED = 2;
constexpr DWORD CREATE_CONTEXT = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr const char *MAKE_OBJECT = "CComObjectAg::MakeObject";

HRESULT ClassId(const wchar_t *name, CLSID *clsid) {
  if (!name) return E_INVALIDARG;
  // A brace marks a CLSID in text form; other text is looked up as a ProgID.
  if (name[0] == L'{') return CLSIDFromString(name, clsid);
  return CLSIDFromProgID(name, clsid);
}

HRESULT CreateDispatchInstance(const CLSID &clsid, IDispatch **out) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CREATE_CONTEXT, IID_IDispatch, reinterpret_cast<void **>(out));
  // Some classes refuse IDispatch at creation but give it when the finished object is asked, so
  // this one failure leads to a second try through IUnknown. If that fails too, the caller still
  // gets the first E_NOINTERFACE.
  if (hr != E_NOINTERFACE) return hr;
  IUnknown *object = nullptr;
  HRESULT made = CoCreateInstance(clsid, nullptr, CREATE_CONTEXT, IID_IUnknown, reinterpret_cast<void **>(&object));
  if (FAILED(made)) return hr;
  HRESULT asked = object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(out));
  object->Release();
  return SUCCEEDED(asked) ? asked : hr;
}

HRESULT CreateByProgId(const wchar_t *name, IDispatch **out, CLSID *clsid) {
  HRESULT hr = ClassId(name, clsid);
  return FAILED(hr) ? hr : CreateDispatchInstance(*clsid, out);
}

HRESULT CreateRemote(const wchar_t *name, const wchar_t *location, IDispatch **out, CLSID *clsid) {
  HRESULT hr = ClassId(name, clsid);
  if (FAILED(hr)) return hr;
  using CreateEx = HRESULT(WINAPI *)(REFCLSID, IUnknown *, DWORD, COSERVERINFO *, DWORD, MULTI_QI *);
  HMODULE ole = GetModuleHandleA("ole32.dll");
  // Looked up at run time, so a system without this export yields E_NOTIMPL here and the library
  // still loads.
  auto create = ole ? reinterpret_cast<CreateEx>(reinterpret_cast<void *>(GetProcAddress(ole, "CoCreateInstanceEx")))
                    : nullptr;
  if (!create) return E_NOTIMPL;
  COSERVERINFO server = {};
  server.pwszName = const_cast<wchar_t *>(location);
  MULTI_QI query = {&IID_IDispatch, nullptr, S_OK};
  hr = create(*clsid, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &query);
  if (FAILED(hr)) return hr;
  // The call can succeed as a whole while the single requested interface failed, so the
  // per-interface result must be checked before pItf is used.
  if (FAILED(query.hr)) return query.hr;
  *out = static_cast<IDispatch *>(query.pItf);
  return S_OK;
}

HRESULT GetActive(const wchar_t *name, IDispatch **out, CLSID *clsid) {
  HRESULT hr = ClassId(name, clsid);
  if (FAILED(hr)) return hr;
  IUnknown *running = nullptr;
  hr = GetActiveObject(*clsid, nullptr, &running);
  if (FAILED(hr)) return hr;
  // The running instance is held only for this question; on success the caller's reference is the
  // one in *out.
  hr = running->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(out));
  running->Release();
  return hr;
}

// No CLSID comes out of this route, so GetObjectOf passes GUID_NULL on to FinishAcquisition.
HRESULT BindMonikerName(const wchar_t *name, IDispatch **out) {
  IBindCtx *bind = nullptr;
  HRESULT hr = CreateBindCtx(0, &bind);
  if (FAILED(hr)) return hr;
  IMoniker *moniker = nullptr;
  ULONG eaten = 0;
  hr = MkParseDisplayName(bind, name, &eaten, &moniker);
  if (SUCCEEDED(hr)) {
    hr = BindMoniker(moniker, 0, IID_IDispatch, reinterpret_cast<void **>(out));
    moniker->Release();
  }
  bind->Release();
  return hr;
}

// The class comes from the name alone, and the file is only loaded into the new instance. Each
// step runs only if the one before succeeded, and the object's first reference is dropped on both
// outcomes.
HRESULT CreateFromFile(const wchar_t *file, const wchar_t *name, IDispatch **out, CLSID *clsid) {
  HRESULT hr = ClassId(name, clsid);
  if (FAILED(hr)) return hr;
  IUnknown *object = nullptr;
  hr = CoCreateInstance(*clsid, nullptr, CREATE_CONTEXT, IID_IUnknown, reinterpret_cast<void **>(&object));
  if (FAILED(hr)) return hr;
  IPersistFile *persist = nullptr;
  hr = object->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist));
  if (SUCCEEDED(hr)) {
    hr = persist->Load(file, 0);
    persist->Release();
  }
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(out));
  object->Release();
  return hr;
}

// The object value of a dispatch that an acquisition produced, or the mapped error of its failure.
void FinishAcquisition(BDS *ctx, resultants *result, HRESULT hr, IDispatch *dispatch, const CLSID &clsid) {
  // A success code with a null dispatch counts as a failure and is reported as E_NOINTERFACE.
  if (FAILED(hr) || !dispatch) {
    if (dispatch) dispatch->Release();
    uint16_t error = HResultToErrorCode(ctx, FAILED(hr) ? hr : E_NOINTERFACE, MAKE_OBJECT);
    // An HRESULT that the error table does not know becomes the general "cannot initiate" error;
    // known ones keep their own number.
    ctx->ErrorNumber = error == ERR_COM_UNRECOGNIZED ? ERR_OLE_INITIATE : error;
    return;
  }
  resultants made;
  InitTemp(&made);
  int ok = MakeObjectValue(ctx, dispatch, 1, &made, &clsid);
  // The reference from the acquisition ends here whether or not the value could be made.
  dispatch->Release();
  if (!ok) return;
  // The old content goes only after the new value exists, so a failed acquisition leaves the
  // result as it was.
  if (HoldsStorage(result)) FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
  MoveStored(result, &made);
  // The result is now a temporary: it must not point back to a variable or array element it was
  // read from earlier.
  result->ownerSlot = NO_SLOT;
  result->ownerScope = NO_SCOPE;
  result->element = 0;
}

void CreateObjectOf(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *location) {
  if (!InitializeOle(ctx)) return;
  IDispatch *dispatch = nullptr;
  CLSID clsid = GUID_NULL;
  HRESULT hr;
  if (!name) hr = E_INVALIDARG;
  else if (location && *location) hr = CreateRemote(name, location, &dispatch, &clsid);
  else hr = CreateByProgId(name, &dispatch, &clsid);
  FinishAcquisition(ctx, result, hr, dispatch, clsid);
}

// Mode "get": a first name alone is bound; a second alone attaches to the running instance; an
// empty first name with a class makes a new instance; a file with a class is loaded into one.
void GetObjectOf(BDS *ctx, resultants *result, const wchar_t *first, const wchar_t *second) {
  // A null name means the argument was left out, while an empty one was given. With a class, null
  // attaches to the running instance and "" makes a new one. With both null the result is E_FAIL.
  if (!InitializeOle(ctx)) return;
  IDispatch *dispatch = nullptr;
  CLSID clsid = GUID_NULL;
  HRESULT hr;
  if (first && !second) hr = BindMonikerName(first, &dispatch);
  else if (!first && second) hr = GetActive(second, &dispatch, &clsid);
  else if (first && second) hr = *first ? CreateFromFile(first, second, &dispatch, &clsid)
                                        : CreateByProgId(second, &dispatch, &clsid);
  else hr = E_FAIL;
  FinishAcquisition(ctx, result, hr, dispatch, clsid);
}

// A name in UTF-16 by the context's code page, on the stack when short.
struct WideName {
  wchar_t small[128];
  wchar_t *text = nullptr;
  WideName(BDS *ctx, const char *name) {
    // The length -1 makes n include the terminator, so a name of 127 UTF-16 units gives n = 128
    // and still fits in small.
    int n = MultiByteToWideChar(ctx->CodePage, 0, name ? name : "", -1, nullptr, 0);
    if (n > 0 && n <= 128) text = small;
    else if (n > 0) text = static_cast<wchar_t *>(calloc(size_t(n), sizeof(wchar_t)));
    // Reached when the conversion fails (n = 0) as well as when memory runs out. Callers must test
    // ErrorNumber before they use c_str().
    if (!text) {
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return;
    }
    MultiByteToWideChar(ctx->CodePage, 0, name ? name : "", -1, text, n);
  }
  ~WideName() {
    if (text != small) free(text);
  }
  const wchar_t *c_str() const { return text; }
};

// The identity number of a cell holding an object or an interface; false for any other cell.
bool ObjectIdentity(const StoredValue &v, int32_t *number) {
  if (!(v.type & TF_VARIANT)) return false;
  if (IsObjectValue(v.type, &v)) {
    *number = int32_t(reinterpret_cast<uintptr_t>(v.var.byref));
    return true;
  }
  switch (v.var.vt) {
    case VT_DISPATCH: case VT_UNKNOWN:
      *number = int32_t(reinterpret_cast<uintptr_t>(v.var.punkVal));
      return true;
    case VT_BYREF | VT_DISPATCH: case VT_BYREF | VT_UNKNOWN:
      *number = v.var.ppunkVal ? int32_t(reinterpret_cast<uintptr_t>(*v.var.ppunkVal)) : 0;
      return true;
  }
  return false;
}

// The interface identity (what references count by) of such a cell.
int32_t InterfaceIdentity(const StoredValue &v) {
  if (const CComObjectAg *o = ObjectOfCell(&v)) {
    // A constants object has no interface, so the root of its constant tree stands in for it and
    // cells sharing that tree count as the same object.
    if (!o->Interface() && o->constants && o->constants->root)
      return int32_t(reinterpret_cast<uintptr_t>(o->constants->root));
    return int32_t(reinterpret_cast<uintptr_t>(o->Interface()));
  }
  int32_t n = 0;
  ObjectIdentity(v, &n);
  return n;
}

// Visits every cell of the current table and of its script arrays that holds an object.
template <class Visit>
void EachObjectCell(BDS *ctx, Visit visit) {
  // Only the table that is current at the call is walked. Map arrays are skipped, because their
  // elements are not laid out by dimensions here.
  for (int s = 0; ctx->VarTable && s < ctx->VarTableUsed; ++s) {
    const StoredValue &v = ctx->VarTable[s].value;
    int32_t n;
    if (ObjectIdentity(v, &n)) visit(v, n);
    const ArrayHeader *array = CellArray(&v);
    if (!array || !array->elements || (array->flags & ARRAY_MAP)) continue;
    // The element count is the product of the dimensions: 3 by 4 gives 12. Starting from 0 when
    // there are no dimensions keeps the loop from reading an element.
    uint64_t total = array->dimCount ? 1 : 0;
    for (uint32_t k = 0; k < array->dimCount; ++k) total *= array->dims[k];
    for (uint64_t i = 0; i < total; ++i)
      if (ObjectIdentity(array->elements[i], &n)) visit(array->elements[i], n);
  }
}

int32_t g_oleInitializeCount = 0;

}  // namespace

int InitializeOle(BDS *ctx) {
  if (ctx->OleInitialized) return 1;
  HRESULT hr = OleInitialize(nullptr);
  // S_FALSE means the thread had OLE already, but the call still has to be balanced by
  // OleUninitialize, so it is counted like S_OK.
  if (hr == S_OK || hr == S_FALSE) {
    ctx->OleInitialized = OLE_COUNTED;
    ++g_oleInitializeCount;
    return 1;
  }
  if (hr == RPC_E_CHANGED_MODE) {
    ctx->OleInitialized = OLE_BORROWED;
    return 1;
  }
  ctx->ErrorNumber = ERR_COM_INIT;
  return 0;
}

int32_t OleInitializeCount() { return g_oleInitializeCount; }

void ShutdownCom(BDS *ctx) {
  // The .NET part is shut down even when this context never started OLE.
  if (!ctx->OleInitialized) return DeleteDotNet(ctx);
  // Objects the host's variables and their arrays still hold go while COM is still there.
  auto release = [](StoredValue &v) {
    if (!(v.type & TF_VARIANT)) return;
    FreeComValue(v.type, &v);
    // With the COM bits gone, no later clean-up frees the value a second time. A cell left with no
    // type at all becomes an integer.
    v.type &= ~(TF_VARIANT | TF_OBJECT);
    if (!v.type) v.type = TF_INT;
  };
  // Runs only while scope 0 is current, since VarTable then holds the host's variables.
  for (int s = 0; ctx->CurrentScope == 0 && ctx->VarTable && s < ctx->VarTableUsed; ++s) {
    StoredValue &v = ctx->VarTable[s].value;
    release(v);
    ArrayHeader *array = CellArray(&v);
    if (!array || !array->elements || (array->flags & ARRAY_MAP)) continue;
    uint64_t total = array->dimCount ? 1 : 0;
    for (uint32_t k = 0; k < array->dimCount; ++k) total *= array->dims[k];
    for (uint64_t i = 0; i < total; ++i) release(array->elements[i]);
  }
  DeleteDotNet(ctx);  // after the .NET objects the variables held: its domain is unloaded
  // Comes last, because releasing an interface needs COM to be running. A borrowed start is left
  // to whoever made it.
  if (ctx->OleInitialized == OLE_COUNTED) {
    OleUninitialize();
    --g_oleInitializeCount;
  }
  ctx->OleInitialized = 0;
}

int IsMonikerName(const char *name) {
  static const char *const spaces[] = {"ADS:", "GC:", "IIS:", "LDAP:", "NDS:", "NWCOMPAT:", "Sample:", "WinNT:",
                                       "winmgmts:"};
  if (!name) return 0;
  // "://" may stand anywhere in the name, but a namespace must begin it, in any letter case:
  // "ldap:x" matches "LDAP:".
  if (strstr(name, "://")) return 1;
  for (const char *space : spaces)
    if (_strnicmp(name, space, strlen(space)) == 0) return 1;
  return 0;
}

void ObjectCreate(BDS *ctx, resultants *result, const wchar_t *className, const wchar_t *location) {
  CreateObjectOf(ctx, result, className, location);
}

void ObjectGet(BDS *ctx, resultants *result) {
  resultants cells[2];
  InitTemp(&cells[0]);
  InitTemp(&cells[1]);
  int n = 2;
  if (ParseObjectGetArgs(ctx, &n, cells)) {
    const wchar_t *names[2] = {nullptr, nullptr};
    bool ok = true;
    for (int k = 0; k < n && ok; ++k) {
      // A cell without a type is an argument left out; its name stays null, which GetObjectOf
      // treats differently from an empty string.
      if (!cells[k].type) continue;
      if (!ConvertToUnicode(ctx, &cells[k]) || !(cells[k].type & TF_WIDE)) {
        ctx->ErrorNumber = ERR_NOT_STRING;
        ok = false;
      } else {
        names[k] = HeapTextW(ctx, cells[k].wide);
        // Keeps a given but empty argument apart from one left out.
        if (!names[k]) names[k] = L"";
      }
    }
    if (ok) GetObjectOf(ctx, result, names[0], names[1]);
  }
  // The names point to text owned by these cells, so the cells are released only after GetObjectOf
  // has used them.
  ReleaseComCell(ctx, &cells[0], 0);
  ReleaseComCell(ctx, &cells[1], 0);
}

void ObjectOpen(BDS *ctx, resultants *result, const char *name) {
  WideName wide(ctx, name);
  if (ctx->ErrorNumber) return;
  if (IsMonikerName(name)) GetObjectOf(ctx, result, wide.c_str(), nullptr);
  else CreateObjectOf(ctx, result, wide.c_str(), nullptr);
}

void ObjectAccess(BDS *ctx, resultants *result, const char *name, int32_t create) {
  WideName wide(ctx, name);
  if (ctx->ErrorNumber) return;
  const bool moniker = IsMonikerName(name);
  if (moniker) GetObjectOf(ctx, result, wide.c_str(), nullptr);
  else GetObjectOf(ctx, result, nullptr, wide.c_str());
  // The first error is dropped before the retry. For a moniker the retry passes a null name, which
  // CreateObjectOf turns into E_INVALIDARG, so no instance is made and that error replaces the
  // first.
  if (ctx->ErrorNumber && create) {
    ctx->ErrorNumber = 0;
    CreateObjectOf(ctx, result, moniker ? nullptr : wide.c_str(), nullptr);
  }
}

int32_t ObjectClose(BDS *ctx, resultants *argument) {
  int32_t n;
  // A temporary has no variable behind it whose object could be closed, so it is refused like a
  // value that is no object.
  if (argument->ownerSlot == NO_SLOT || !ObjectIdentity(*reinterpret_cast<const StoredValue *>(argument), &n)) {
    ctx->ErrorNumber = ERR_OLE_CLOSE_NOT_OBJECT;
    return 0;
  }
  if (argument->ownerSlot == ELEMENT_SLOT) {
    auto *element = reinterpret_cast<StoredValue *>(argument->element);
    // An element that fails one of these tests is left alone, and the call still returns 1.
    if (element && !ProbeReadable(element, sizeof *element) && (element->type & TF_VARIANT)) {
      FreeComValue(element->type, element);
      element->type = TF_INT;
    }
    return 1;
  }
  TableVisit visit;
  // The slot number is valid only in the table of ownerScope, so VarTable is indexed between Enter
  // and Leave.
  if (!visit.Enter(ctx, argument->ownerScope)) return 0;
  StoredValue &v = ctx->VarTable[argument->ownerSlot].value;
  if (v.type & TF_VARIANT) {
    FreeComValue(v.type, &v);
    v.type = TF_INT;
  }
  if (!visit.Leave(ctx)) return 0;
  return 1;
}

void ObjectType(BDS *ctx, resultants *result) {
  VARTYPE vt = 0;
  resultants value;
  InitTemp(&value);
  if (!ParseObjectTypeArgs(ctx, &vt, &value)) {
    ReleaseComCell(ctx, &value, 0);
    return;
  }
  // The value becomes the result's own.
  if ((value.type & TF_VARIANT) && value.ownerSlot != NO_SLOT && !CopyComValue(ctx, value.type, &value, &value)) {
    ReleaseComCell(ctx, &value, 0);
    return;
  }
  value.ownerSlot = NO_SLOT;
  value.ownerScope = NO_SCOPE;
  value.element = 0;
  resultants probe;
  InitTemp(&probe);
  MoveStored(&probe, &value);
  // For an interface type, a plain value that converts to integer 0 gives a null interface. The
  // test runs on probe, so value keeps its form for CellToVariant when the answer is no.
  if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && !(value.type & TF_VARIANT) && ConvertToInteger(ctx, &probe, 1) &&
      probe.i == 0) {
    ReleaseComCell(ctx, &value, 1);
    value.var.vt = vt;
    value.var.punkVal = nullptr;
    value.type = TF_VARIANT;
  } else {
    // Clears an error that the integer test may have left, so that only the conversion below
    // decides.
    ctx->ErrorNumber = 0;
    const int ok = CellToVariant(ctx, &value, vt);
    const VARTYPE got = value.var.vt;
    // An array type asks only for some array, so 0x2003 satisfies a request for 0x200C. Other
    // types must match exactly: VT_I2 does not satisfy VT_I4.
    const bool right = ok && ((vt & VT_ARRAY) ? (got & vt & VT_ARRAY) != 0 : got == vt);
    if (!right) {
      // A more specific error from the conversion is kept; no error or a plain mismatch becomes
      // the ObjectType one.
      if (!ctx->ErrorNumber || ctx->ErrorNumber == ERR_COM_TYPE_MISMATCH) ctx->ErrorNumber = ERR_OBJECTTYPE_VALUE;
      ReleaseComCell(ctx, &value, 1);
      return;
    }
  }
  if (HoldsStorage(result)) FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
  MoveCell(result, &value);
}

int32_t CountComObjects(BDS *ctx) {
  int32_t count = 0;
  // Counts cells, not objects: one object in two variables gives 2, and a cell with a null
  // interface counts too.
  EachObjectCell(ctx, [&](const StoredValue &, int32_t) { ++count; });
  return count;
}

void ListComObjects(BDS *ctx, void (*add)(void *sink, int32_t number), void *sink) {
  // The numbers CountObjectReferences counts by, so that a listed number finds its cells.
  EachObjectCell(ctx, [&](const StoredValue &v, int32_t) {
    // Cells with identity 0 are left out, so the list can be shorter than the count.
    if (int32_t n = InterfaceIdentity(v)) add(sink, n);
  });
}

int32_t CountObjectReferences(BDS *ctx, int32_t number) {
  if (!number) return 0;
  // A script knows an object value by its handle number: the interface it holds is the one counted.
  int32_t identity = number;
  // Two passes: the first turns a handle number into the interface it holds, the second counts by
  // interface. If handle 500 holds interface 900, cells with 900 are counted, both object values
  // and bare interfaces. A number that matches no handle is used as the interface number itself.
  EachObjectCell(ctx, [&](const StoredValue &v, int32_t n) {
    if (n == number && IsObjectValue(v.type, &v)) identity = InterfaceIdentity(v);
  });
  int32_t count = 0;
  EachObjectCell(ctx, [&](const StoredValue &v, int32_t) { count += InterfaceIdentity(v) == identity; });
  return count;
}
