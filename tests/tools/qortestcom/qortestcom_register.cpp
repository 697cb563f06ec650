// The member tables, the type library made from them, and the registration entries.
#include "tests/tools/qortestcom/qortestcom_members.h"
#include <olectl.h>
#include <string>
#include <vector>

namespace {

// Describes the test server's interfaces as constant tables and derives two things from them: the
// lookups behind name resolution and dispatch, and a type library file. Registration starts in
// DllRegisterServer, which writes the type library first and then the registry keys that point at
// it and at the DLL. Paths come from the loaded module itself, so the entries follow wherever the
// DLL lies. Unregistration rebuilds the same paths and identifiers instead of remembering what was
// written. The tables are shared by the lookups and the type library builder, so a change to an
// entry changes both at once.
constexpr USHORT kIn = PARAMFLAG_FIN, kOut = PARAMFLAG_FOUT, kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT,
                 kOpt = PARAMFLAG_FIN | PARAMFLAG_FOPT;
constexpr INVOKEKIND kCall = INVOKE_FUNC, kGet = INVOKE_PROPERTYGET, kPut = INVOKE_PROPERTYPUT,
                     kPutRef = INVOKE_PROPERTYPUTREF;

// One entry per way of invoking: Cell and Target repeat their name and id for each accessor. The
// parameter count must match the entries filled in, and five is the most a QtParam array holds.
// Each get stands before its puts, which matters to QtNamesToIds because it stops at the first
// entry with the name.
const QtMember kServerMembers[] = {
    {L"Echo", QT_DISPID_ECHO, kCall, VT_VARIANT, 1, {{L"v", VT_VARIANT, kIn}}, 0},
    {L"TypeOf", QT_DISPID_TYPEOF, kCall, VT_I4, 1, {{L"v", VT_VARIANT, kIn}}, 0},
    {L"Describe", QT_DISPID_DESCRIBE, kCall, VT_BSTR, 1, {{L"v", VT_VARIANT, kIn}}, 0},
    {L"ReturnType", QT_DISPID_RETURNTYPE, kCall, VT_VARIANT, 2, {{L"vt", VT_I4, kIn}, {L"variant", VT_VARIANT, kOpt}}, 0},
    {L"OutValues", QT_DISPID_OUTVALUES, kCall, VT_EMPTY, 5,
     {{L"l", VT_BYREF | VT_I4, kOut},
      {L"s", VT_BYREF | VT_BSTR, kOut},
      {L"d", VT_BYREF | VT_R8, kOut},
      {L"v", VT_BYREF | VT_VARIANT, kOut},
      {L"b", VT_BYREF | VT_BOOL, kOut}},
     0},
    {L"InOutLong", QT_DISPID_INOUTLONG, kCall, VT_EMPTY, 1, {{L"n", VT_BYREF | VT_I4, kInOut}}, 0},
    {L"InOutBstr", QT_DISPID_INOUTBSTR, kCall, VT_EMPTY, 1, {{L"s", VT_BYREF | VT_BSTR, kInOut}}, 0},
    {L"InOutDouble", QT_DISPID_INOUTDOUBLE, kCall, VT_EMPTY, 1, {{L"d", VT_BYREF | VT_R8, kInOut}}, 0},
    {L"InOutBool", QT_DISPID_INOUTBOOL, kCall, VT_EMPTY, 1, {{L"b", VT_BYREF | VT_BOOL, kInOut}}, 0},
    {L"InOutVariant", QT_DISPID_INOUTVARIANT, kCall, VT_EMPTY, 1, {{L"v", VT_BYREF | VT_VARIANT, kInOut}}, 0},
    {L"InOutArray", QT_DISPID_INOUTARRAY, kCall, VT_EMPTY, 1, {{L"a", VT_BYREF | VT_ARRAY | VT_VARIANT, kInOut}}, 0},
    {L"ByValText", QT_DISPID_BYVALTEXT, kCall, VT_BSTR, 1, {{L"s", VT_BSTR, kIn}}, 0},
    {L"Describe3", QT_DISPID_DESCRIBE3, kCall, VT_BSTR, 3,
     {{L"a", VT_VARIANT, kOpt}, {L"b", VT_VARIANT, kOpt}, {L"c", VT_VARIANT, kOpt}}, 0},
    {L"Cell", QT_DISPID_CELL, kGet, VT_VARIANT, 2, {{L"row", VT_I4, kIn}, {L"col", VT_I4, kIn}}, 0},
    {L"Cell", QT_DISPID_CELL, kPut, VT_EMPTY, 3,
     {{L"row", VT_I4, kIn}, {L"col", VT_I4, kIn}, {L"value", VT_VARIANT, kIn}}, 0},
    {L"Target", QT_DISPID_TARGET, kGet, VT_VARIANT, 0, {}, 0},
    {L"Target", QT_DISPID_TARGET, kPut, VT_EMPTY, 1, {{L"value", VT_VARIANT, kIn}}, 0},
    {L"Target", QT_DISPID_TARGET, kPutRef, VT_EMPTY, 1, {{L"value", VT_VARIANT, kIn}}, 0},
    {L"LastAssign", QT_DISPID_LASTASSIGN, kGet, VT_BSTR, 0, {}, 0},
    {L"CreateExpando", QT_DISPID_CREATEEXPANDO, kCall, VT_DISPATCH, 0, {}, 0},
    {L"NoTypeInfo", QT_DISPID_NOTYPEINFO, kCall, VT_DISPATCH, 1, {{L"kind", VT_VARIANT, kOpt}}, 0},
    {L"Items", QT_DISPID_ITEMS, kGet, VT_DISPATCH, 0, {}, 0},
    {L"MakeArray", QT_DISPID_MAKEARRAY, kCall, VT_VARIANT, 5,
     {{L"vt", VT_I4, kIn}, {L"lbound", VT_I4, kIn}, {L"dim1", VT_I4, kIn}, {L"dim2", VT_VARIANT, kOpt},
      {L"dim3", VT_VARIANT, kOpt}},
     0},
    {L"EmptyArray", QT_DISPID_EMPTYARRAY, kCall, VT_VARIANT, 0, {}, 0},
    {L"FirePing", QT_DISPID_FIREPING, kCall, VT_I4, 2, {{L"n", VT_I4, kIn}, {L"s", VT_BSTR, kIn}}, 0},
    {L"FireAsk", QT_DISPID_FIREASK, kCall, VT_BSTR, 1, {{L"n", VT_I4, kIn}}, 0},
    {L"FireNested", QT_DISPID_FIRENESTED, kCall, VT_I4, 0, {}, 0},
    {L"SinkCount", QT_DISPID_SINKCOUNT, kGet, VT_I4, 0, {}, 0},
    {L"LiveObjects", QT_DISPID_LIVEOBJECTS, kGet, VT_I4, 0, {}, 0},
    {L"Fail", QT_DISPID_FAIL, kCall, VT_EMPTY, 2, {{L"hr", VT_I4, kIn}, {L"text", VT_BSTR, kIn}}, 0},
};

// The flags on _NewEnum keep it out of macro languages and object browsers, while a For Each loop
// still reaches it through its reserved id.
const QtMember kItemsMembers[] = {
    {L"Item", QT_DISPID_ITEM, kGet, VT_VARIANT, 1, {{L"index", VT_VARIANT, kIn}}, 0},
    {L"Count", QT_DISPID_COUNT, kGet, VT_I4, 0, {}, 0},
    {L"Add", QT_DISPID_ADD, kCall, VT_EMPTY, 1, {{L"v", VT_VARIANT, kIn}}, 0},
    {L"_NewEnum", QT_DISPID_NEWENUM, kGet, VT_UNKNOWN, 0, {}, FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN},
};

// These are calls the server makes into its sinks. Ask passes its three parameters by reference so
// that a sink can write its answers back.
const QtMember kEventMembers[] = {
    {L"Ping", QT_DISPID_PING, kCall, VT_EMPTY, 2, {{L"n", VT_I4, kIn}, {L"s", VT_BSTR, kIn}}, 0},
    {L"Ask", QT_DISPID_ASK, kCall, VT_EMPTY, 3,
     {{L"n", VT_BYREF | VT_I4, kInOut}, {L"cancel", VT_BYREF | VT_BOOL, kInOut}, {L"text", VT_BYREF | VT_BSTR, kInOut}},
     0},
};

// This table serves name lookup and dispatch but is not added to the type library, in keeping with
// an object whose type information cannot be had.
const QtMember kPlainMembers[] = {
    {L"Value", QT_DISPID_VALUE, kGet, VT_VARIANT, 0, {}, 0},
    {L"Value", QT_DISPID_VALUE, kPut, VT_EMPTY, 1, {{L"value", VT_VARIANT, kIn}}, 0},
    {L"Add", QT_DISPID_PLAINADD, kCall, VT_VARIANT, 2, {{L"a", VT_VARIANT, kIn}, {L"b", VT_VARIANT, kIn}}, 0},
};

// Takes the array by reference so that N is deduced from it; a table that gains or loses an entry
// needs no count changed by hand.
template <size_t N>
constexpr int Count(const QtMember (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace

// A const at namespace scope is normally local to its file. The extern declarations in the
// included header give these four external linkage, so other sources can use them although the
// tables they point to stay private here.
const QtInterface kQtServerInterface = {L"IQorTestServer", &IID_IQorTestServer, kServerMembers, Count(kServerMembers)};
const QtInterface kQtItemsInterface = {L"IQorTestItems", &IID_IQorTestItems, kItemsMembers, Count(kItemsMembers)};
const QtInterface kQtEventsInterface = {L"_IQorTestServerEvents", &DIID_IQorTestServerEvents, kEventMembers,
                                        Count(kEventMembers)};
// With no interface id of its own, it carries IDispatch's. That is why the registration loops must
// leave it out.
const QtInterface kQtPlainInterface = {L"QorTestPlain", &IID_IDispatch, kPlainMembers, Count(kPlainMembers)};

// Picks by id and by kind of access. A call or read returns at the first match, while an
// assignment scans the whole table first, because the choice between put and putref depends on
// which entries exist.
const QtMember *QtFindMember(const QtInterface &face, DISPID id, WORD flags) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const QtMember *putEntry = nullptr, *putRefEntry = nullptr;
  for (int i = 0; i < face.count; i++) {
    const QtMember &m = face.members[i];
    if (m.id != id) continue;
    // Method and get flags are interchangeable here, since callers without type information often
    // cannot tell which they need. DISPATCH_METHOD alone on Count still finds its get entry.
    if (!put && (m.kind == INVOKE_FUNC || m.kind == INVOKE_PROPERTYGET) &&
        (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
      return &m;
    if (m.kind == INVOKE_PROPERTYPUT) putEntry = &m;
    if (m.kind == INVOKE_PROPERTYPUTREF) putRefEntry = &m;
  }
  if (!put) return nullptr;
  // Putref wins when both flags are set and the member has such an entry: for Target this gives
  // the putref entry, for Cell the put entry. Cell with the putref flag alone gives nullptr.
  if ((flags & DISPATCH_PROPERTYPUTREF) && putRefEntry) return putRefEntry;
  return (flags & DISPATCH_PROPERTYPUT) ? putEntry : nullptr;
}

// The first name is the member, the rest are its parameters, compared without regard to case. For
// example {"cell", "COL"} gives {14, 1}. Since the get entry of Cell is found first, "value" is
// not among its parameter names.
HRESULT QtNamesToIds(const QtInterface &face, LPOLESTR *names, UINT count, DISPID *ids) {
  if (!count) return E_INVALIDARG;
  const QtMember *found = nullptr;
  for (int i = 0; i < face.count && !found; i++)
    if (_wcsicmp(face.members[i].name, names[0]) == 0) found = &face.members[i];
  HRESULT hr = S_OK;
  ids[0] = found ? found->id : DISPID_UNKNOWN;
  if (!found) hr = DISP_E_UNKNOWNNAME;
  // An unknown name does not end the loop: every slot of ids gets either a position or
  // DISPID_UNKNOWN, so the caller can see which names failed. With an unknown member all the
  // parameters are unknown too.
  for (UINT n = 1; n < count; n++) {
    ids[n] = DISPID_UNKNOWN;
    for (int p = 0; found && p < found->count; p++)
      if (_wcsicmp(found->params[p].name, names[n]) == 0) ids[n] = p;
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// A symbol the linker places at the module's load address. That address is the module's HMODULE,
// so the DLL finds its own path without a DllMain having stored the handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
  return std::wstring(path, n);
}

std::wstring GuidText(const GUID &g) {
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// Fills a TYPEDESC chain for a table type; `store` keeps the pointed-to descriptions alive.
void MakeTypeDesc(VARTYPE vt, TYPEDESC &out, std::vector<TYPEDESC *> &store) {
  // `inner` is the node still to be filled: `out` itself, or the pointed-to node once a pointer
  // level is added. VT_BYREF|VT_ARRAY|VT_VARIANT becomes VT_PTR, then VT_SAFEARRAY, then
  // VT_VARIANT, with two nodes in `store`. The caller deletes them.
  TYPEDESC *inner = &out;
  if (vt & VT_BYREF) {
    out.vt = VT_PTR;
    inner = new TYPEDESC{};
    store.push_back(inner);
    out.lptdesc = inner;
  }
  if (vt & VT_ARRAY) {
    inner->vt = VT_SAFEARRAY;
    TYPEDESC *element = new TYPEDESC{};
    store.push_back(element);
    element->vt = vt & VT_TYPEMASK;
    inner->lptdesc = element;
  } else {
    // VT_EMPTY marks a member without a result in the tables; a type description says VT_VOID for
    // that.
    inner->vt = (vt & VT_TYPEMASK) == VT_EMPTY ? VT_VOID : (vt & VT_TYPEMASK);
  }
}

// A dispinterface from a table. `dispatch` is IDispatch's type information from stdole.
HRESULT AddDispInterface(ICreateTypeLib2 *lib, ITypeInfo *dispatch, const QtInterface &face, WORD typeFlags,
                         ITypeInfo **made) {
  ICreateTypeInfo *info = nullptr;
  HRESULT hr = lib->CreateTypeInfo(const_cast<LPOLESTR>(face.name), TKIND_DISPATCH, &info);
  if (FAILED(hr)) return hr;
  HREFTYPE base = 0;
  hr = info->SetGuid(*face.iid);
  if (SUCCEEDED(hr)) hr = info->SetTypeFlags(typeFlags);
  // A type is referred to by a handle that belongs to the referring description, so the handle
  // must be obtained before AddImplType can name IDispatch as the base.
  if (SUCCEEDED(hr)) hr = info->AddRefTypeInfo(dispatch, &base);
  if (SUCCEEDED(hr)) hr = info->AddImplType(0, base);
  // The table index doubles as the function index, so the get and put of one property become
  // separate functions sharing a memid.
  for (int i = 0; SUCCEEDED(hr) && i < face.count; i++) {
    const QtMember &m = face.members[i];
    std::vector<TYPEDESC *> store;
    // Holds as many parameters as QtMember can. Zeroing matters because MakeTypeDesc sets only the
    // fields a type needs.
    ELEMDESC params[5] = {};
    for (int p = 0; p < m.count; p++) {
      MakeTypeDesc(m.params[p].vt, params[p].tdesc, store);
      params[p].paramdesc.wParamFlags = m.params[p].flags;
    }
    FUNCDESC fd = {};
    fd.memid = m.id;
    fd.funckind = FUNC_DISPATCH;
    fd.invkind = m.kind;
    fd.callconv = CC_STDCALL;
    fd.cParams = static_cast<SHORT>(m.count);
    fd.lprgelemdescParam = params;
    fd.wFuncFlags = m.funcFlags;
    MakeTypeDesc(m.result, fd.elemdescFunc.tdesc, store);
    hr = info->AddFuncDesc(i, &fd);
    // The nodes have to last through AddFuncDesc and no longer. Freeing them before hr is tested
    // covers the failure path as well.
    for (TYPEDESC *t : store) delete t;
    if (FAILED(hr)) break;
    // A put's value parameter has no name.
    std::vector<LPOLESTR> names = {const_cast<LPOLESTR>(m.name)};
    // For the put of Cell, with three parameters, the names passed are Cell, row and col.
    const int named = (m.kind == INVOKE_PROPERTYPUT || m.kind == INVOKE_PROPERTYPUTREF) ? m.count - 1 : m.count;
    for (int p = 0; p < named; p++) names.push_back(const_cast<LPOLESTR>(m.params[p].name));
    hr = info->SetFuncAndParamNames(i, names.data(), static_cast<UINT>(names.size()));
  }
  if (SUCCEEDED(hr)) hr = info->LayOut();
  // Hands the caller a reference of its own, which outlives the release of `info`. On failure
  // `made` keeps the null it was given.
  if (SUCCEEDED(hr)) hr = info->QueryInterface(IID_ITypeInfo, reinterpret_cast<void **>(made));
  info->Release();
  return hr;
}

struct QtConstant {
  const wchar_t *name;
  LONG value;
};

// Adds each constant as a VT_I4 variable with its own memid, counted up from a common base. The
// VARIANT is a local that needs no clearing, as a VT_I4 owns nothing.
HRESULT AddEnum(ICreateTypeLib2 *lib, const wchar_t *name, const GUID &guid, const QtConstant *items, int count) {
  ICreateTypeInfo *info = nullptr;
  HRESULT hr = lib->CreateTypeInfo(const_cast<LPOLESTR>(name), TKIND_ENUM, &info);
  if (FAILED(hr)) return hr;
  hr = info->SetGuid(guid);
  for (int i = 0; SUCCEEDED(hr) && i < count; i++) {
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = items[i].value;
    VARDESC vd = {};
    vd.memid = 0x40000000 + i;
    vd.varkind = VAR_CONST;
    vd.elemdescVar.tdesc.vt = VT_I4;
    vd.lpvarValue = &value;
    hr = info->AddVarDesc(i, &vd);
    if (SUCCEEDED(hr)) hr = info->SetVarName(i, const_cast<LPOLESTR>(items[i].name));
  }
  if (SUCCEEDED(hr)) hr = info->LayOut();
  info->Release();
  return hr;
}

// Needs both interfaces already built in the same library. Index 0 is what clients get by default;
// index 1 is marked as a source, meaning the object calls it and the client implements it.
HRESULT AddCoclass(ICreateTypeLib2 *lib, ITypeInfo *server, ITypeInfo *events) {
  ICreateTypeInfo *info = nullptr;
  HRESULT hr = lib->CreateTypeInfo(const_cast<LPOLESTR>(L"QorTestServer"), TKIND_COCLASS, &info);
  if (FAILED(hr)) return hr;
  HREFTYPE a = 0, b = 0;
  hr = info->SetGuid(CLSID_QorTestServer);
  if (SUCCEEDED(hr)) hr = info->SetTypeFlags(TYPEFLAG_FCANCREATE);
  if (SUCCEEDED(hr)) hr = info->AddRefTypeInfo(server, &a);
  if (SUCCEEDED(hr)) hr = info->AddImplType(0, a);
  if (SUCCEEDED(hr)) hr = info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT);
  if (SUCCEEDED(hr)) hr = info->AddRefTypeInfo(events, &b);
  if (SUCCEEDED(hr)) hr = info->AddImplType(1, b);
  if (SUCCEEDED(hr)) hr = info->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  if (SUCCEEDED(hr)) hr = info->LayOut();
  info->Release();
  return hr;
}

}  // namespace

// Swaps the extension after the last dot: qortestcom.dll becomes qortestcom.tlb in the same
// directory. A path without a dot gets .tlb appended.
std::wstring QtTypeLibPath() {
  std::wstring path = ModulePath();
  const size_t dot = path.find_last_of(L'.');
  return (dot == std::wstring::npos ? path : path.substr(0, dot)) + L".tlb";
}

HRESULT QtWriteTypeLib(const std::wstring &path) {
  ITypeLib *stdole = nullptr;
  // Both this and the IDispatch lookup come before the library is created, so a machine without a
  // registered stdole 2.0 fails with nothing to undo but the references.
  HRESULT hr = LoadRegTypeLib(IID_StdOle, 2, 0, 0, &stdole);
  if (FAILED(hr)) return hr;
  ITypeInfo *dispatch = nullptr;
  hr = stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch);
  stdole->Release();
  if (FAILED(hr)) return hr;
  ICreateTypeLib2 *lib = nullptr;
  hr = CreateTypeLib2(SYS_WIN64, path.c_str(), &lib);
  if (FAILED(hr)) {
    dispatch->Release();
    return hr;
  }
  // Start as null so that the release loop at the end can skip those a failed step never made.
  ITypeInfo *server = nullptr, *items = nullptr, *events = nullptr;
  hr = lib->SetGuid(LIBID_QorTestLib);
  if (SUCCEEDED(hr)) hr = lib->SetName(const_cast<LPOLESTR>(L"QorTestLib"));
  if (SUCCEEDED(hr)) hr = lib->SetVersion(1, 0);
  if (SUCCEEDED(hr)) hr = lib->SetLcid(LOCALE_NEUTRAL);
  if (SUCCEEDED(hr)) hr = lib->SetDocString(const_cast<LPOLESTR>(L"QorTest test server"));
  if (SUCCEEDED(hr)) {
    static const QtConstant constants[] = {{L"qtOne", qtOne}, {L"qtTwo", qtTwo}, {L"qtBig", qtBig},
                                           {L"qtNegative", qtNegative}};
    // The last argument is the length of the array above and must change with it.
    hr = AddEnum(lib, L"QorTestConstants", GUID_QorTestConstants, constants, 4);
  }
  if (SUCCEEDED(hr)) {
    static const QtConstant colours[] = {{L"qtRed", qtRed}, {L"qtGreen", qtGreen}};
    hr = AddEnum(lib, L"QorTestColours", GUID_QorTestColours, colours, 2);
  }
  if (SUCCEEDED(hr)) hr = AddDispInterface(lib, dispatch, kQtServerInterface, TYPEFLAG_FDISPATCHABLE, &server);
  if (SUCCEEDED(hr)) hr = AddDispInterface(lib, dispatch, kQtItemsInterface, TYPEFLAG_FDISPATCHABLE, &items);
  if (SUCCEEDED(hr))
    hr = AddDispInterface(lib, dispatch, kQtEventsInterface, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FHIDDEN, &events);
  // Comes after the interfaces because the coclass refers to them. The items interface is not part
  // of it: clients reach the collection through the server's Items property.
  if (SUCCEEDED(hr)) hr = AddCoclass(lib, server, events);
  // The library is built in memory and written here, so a failure in an earlier step skips the
  // write.
  if (SUCCEEDED(hr)) hr = lib->SaveAllChanges();
  for (ITypeInfo *t : {server, items, events})
    if (t) t->Release();
  lib->Release();
  dispatch->Release();
  return hr;
}

// Registration ------------------------------------------------------------------------------------

namespace {

// One string value to write: the key's path below the classes root, the value's name (empty for
// the key's default value) and its text.
struct Key {
  std::wstring path, name, value;
};

std::vector<Key> RegistrationKeys() {
  const std::wstring dll = ModulePath(), tlb = QtTypeLibPath(), clsid = GuidText(CLSID_QorTestServer),
                     lib = GuidText(LIBID_QorTestLib);
  const std::wstring dir = dll.substr(0, dll.find_last_of(L'\\'));
  // The system's own proxy and stub for IDispatch. Dispinterfaces can be marshalled with it, so
  // the DLL supplies none.
  const std::wstring psDispatch = L"{00020420-0000-0000-C000-000000000046}";
  std::vector<Key> keys = {
      {QORTEST_PROGID, L"", L"QorTest Server"},
      {QORTEST_PROGID L"\\CLSID", L"", clsid},
      {QORTEST_PROGID L"\\CurVer", L"", QORTEST_PROGID_VERSION},
      {QORTEST_PROGID_VERSION, L"", L"QorTest Server"},
      {QORTEST_PROGID_VERSION L"\\CLSID", L"", clsid},
      {L"CLSID\\" + clsid, L"", L"QorTest Server"},
      {L"CLSID\\" + clsid + L"\\InprocServer32", L"", dll},
      {L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {L"CLSID\\" + clsid + L"\\ProgID", L"", QORTEST_PROGID_VERSION},
      {L"CLSID\\" + clsid + L"\\VersionIndependentProgID", L"", QORTEST_PROGID},
      {L"CLSID\\" + clsid + L"\\TypeLib", L"", lib},
      {L"CLSID\\" + clsid + L"\\Version", L"", L"1.0"},
      {L"TypeLib\\" + lib + L"\\1.0", L"", L"QorTestLib"},
      {L"TypeLib\\" + lib + L"\\1.0\\0\\win64", L"", tlb},
      {L"TypeLib\\" + lib + L"\\1.0\\FLAGS", L"", L"0"},
      {L"TypeLib\\" + lib + L"\\1.0\\HELPDIR", L"", dir},
  };
  // Leaves out kQtPlainInterface on purpose: its id is IDispatch's, so listing it would overwrite
  // the system's entry here, and in TopKeys would delete it.
  for (const QtInterface *face : {&kQtServerInterface, &kQtItemsInterface, &kQtEventsInterface}) {
    const std::wstring key = L"Interface\\" + GuidText(*face->iid);
    keys.push_back({key, L"", face->name});
    keys.push_back({key + L"\\ProxyStubClsid32", L"", psDispatch});
    keys.push_back({key + L"\\TypeLib", L"", lib});
    keys.push_back({key + L"\\TypeLib", L"Version", L"1.0"});
  }
  return keys;
}

// The top keys that unregistration removes.
std::vector<std::wstring> TopKeys() {
  // Whole trees are removed, so subkeys need no mention. A new top-level path in RegistrationKeys
  // must be added here too, or it stays behind after unregistering.
  std::vector<std::wstring> keys = {QORTEST_PROGID, QORTEST_PROGID_VERSION,
                                    L"CLSID\\" + GuidText(CLSID_QorTestServer),
                                    L"TypeLib\\" + GuidText(LIBID_QorTestLib)};
  for (const QtInterface *face : {&kQtServerInterface, &kQtItemsInterface, &kQtEventsInterface})
    keys.push_back(L"Interface\\" + GuidText(*face->iid));
  return keys;
}

// Creating a key opens it if it exists and makes missing parents, so registering again overwrites
// the old values. The first failure ends the loop and leaves the keys already written in place.
HRESULT WriteKeys(HKEY root, const std::wstring &prefix) {
  for (const Key &k : RegistrationKeys()) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, (prefix + k.path).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return SELFREG_E_CLASS;
    // The size is in bytes and includes the terminator: "1.0" is stored as 8 bytes.
    const LONG rc = RegSetValueExW(key, k.name.empty() ? nullptr : k.name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE *>(k.value.c_str()),
                                   static_cast<DWORD>((k.value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

void DeleteKeys(HKEY root, const std::wstring &prefix) {
  // Results are ignored, so keys that are absent do not stop the others from being removed.
  for (const std::wstring &k : TopKeys()) RegDeleteTreeW(root, (prefix + k).c_str());
}

// Whether the classes root shows this DLL as the server of the class.
bool ClassesRootShowsUs() {
  wchar_t value[MAX_PATH] = {};
  // Counted in bytes, one character short of the buffer. A longer path makes the read fail, which
  // counts as not being shown.
  DWORD size = sizeof value - sizeof(wchar_t);
  const std::wstring key = L"CLSID\\" + GuidText(CLSID_QorTestServer) + L"\\InprocServer32";
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return false;
  // A path to another copy of the DLL gives false, so unregistering this copy leaves that one's
  // entries in the classes root alone.
  return _wcsicmp(value, ModulePath().c_str()) == 0;
}

// Joined directly to the key paths, hence the trailing backslash. HKEY_CLASSES_ROOT is already the
// classes level and takes an empty prefix.
const wchar_t kUserClasses[] = L"Software\\Classes\\";

}  // namespace

STDAPI DllRegisterServer() {
  // Goes first so that a failure leaves the registry untouched.
  HRESULT hr = QtWriteTypeLib(QtTypeLibPath());
  if (FAILED(hr)) return SELFREG_E_TYPELIB;
  // Where per-user classes are merged into the root, these keys show up there at once and the
  // second write, which usually needs elevated rights, is skipped.
  hr = WriteKeys(HKEY_CURRENT_USER, kUserClasses);
  // Where the classes root does not merge the per-user classes, COM would not find them.
  if (SUCCEEDED(hr) && !ClassesRootShowsUs()) hr = WriteKeys(HKEY_CLASSES_ROOT, L"");
  return hr;
}

STDAPI DllUnregisterServer() {
  // Must precede the check below. In a merged view the user's keys would make the root appear to
  // hold this DLL; once they are gone, a match means that entries remain in the root itself.
  DeleteKeys(HKEY_CURRENT_USER, kUserClasses);
  if (ClassesRootShowsUs()) DeleteKeys(HKEY_CLASSES_ROOT, L"");
  DeleteFileW(QtTypeLibPath().c_str());
  return S_OK;
}
