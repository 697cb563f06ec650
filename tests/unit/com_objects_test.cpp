// The COM core: error mapping and type names, the signature cache, invoke kinds, moniker names,
// OLE starts, object values in cells, and member calls against a counting object.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include "com/com_adapter.h"
#include "com/com_errors.h"
#include "com/com_objects.h"
#include "com/event_sinks.h"
#include "builtins/data/arrays.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/variables.h"
#include "tests/unit/script_runner.h"
#include "tests/tools/qortestcom/qortestcom.h"

namespace {

// The codes are held unsigned because values such as 0x80020003 do not fit a signed 32-bit integer
// without narrowing. They are cast to HRESULT only for the call.
TEST(ComErrors, HResultTable) {
  const struct {
    uint32_t hr;
    uint16_t error;
  } cases[] = {
      {0x80020003, 1255}, {0x80020005, 1257}, {0x80020006, 1258}, {0x80020009, 1261}, {0x8002000E, 1266},
      {0x8002802B, 1290}, {0x80028CA0, 1292}, {0x800401F3, 1727}, {0x80040202, 1754}, {0x80070002, 1299},
      {0x80070005, 1728}, {0x8007000E, 1513}, {0x80070057, 1570}, {0x80131509, 1261}, {0x80004005, 1298},
      {0x80020002, 1298}, {0x80028017, 1298}, {0x80045848, 1848},
  };
  for (const auto &c : cases) EXPECT_EQ(ErrorCodeOfHResult(HRESULT(c.hr)), c.error) << std::hex << c.hr;
}

// 0xFFFF is the refusal. Case and the VT_ prefix do not matter, and flags are added to the base
// type: BSTR is 8, and with BYREF 0x4000 it gives 0x4008. Two base types, ARRAY together with
// BYREF, and EMPTY, NULL or ERROR are refused.
TEST(ComErrors, ParseVarTypeName) {
  const struct {
    const char *text;
    VARTYPE vt;
  } cases[] = {
      {"vt_bstr|vt_byref", 0x4008}, {"I4|R8", 0xFFFF}, {"ARRAY", 0x2000}, {"UI1|ARRAY", 0x2011},
      {"NULL|ARRAY", 0xFFFF},       {"VARIANT", 12},   {"EMPTY", 0xFFFF},   {"ERROR", 0xFFFF},
      {"i2", 2},                    {"VT_", 0xFFFF},   {"BYREF|ARRAY", 0xFFFF}, {"BOOL|BYREF", 0x400B},
      {"", 0xFFFF},                 {"UI1|ARRAY|BYREF", 0xFFFF}, {"decimal", 14}, {"UINT", 23},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseVarTypeName(c.text), c.vt) << c.text;
}

// A strip of 1 leaves out the VT_ prefixes. Flags come before the base type: 0x6003 is 0x4000 |
// 0x2000 | 3 and prints as BYREF|ARRAY|I4.
TEST(ComErrors, VarTypeNames) {
  const struct {
    VARTYPE vt;
    int strip;
    const char *name;
  } cases[] = {
      {0x4008, 1, "BYREF|BSTR"}, {0x4000, 1, "DISPATCH"}, {0, 1, "EMPTY"}, {0x2011, 0, "VT_ARRAY|VT_UI1"},
      {0x6003, 1, "BYREF|ARRAY|I4"}, {3, 0, "VT_I4"}, {0x0FFF, 0, "VT_BSTR_BLOB"}, {15, 0, "<unknown>"},
  };
  for (const auto &c : cases) {
    char out[64];
    VarTypeToName(c.vt, out, sizeof out, c.strip);
    EXPECT_STREQ(out, c.name) << c.vt;
  }
  EXPECT_STREQ(GetVarTypeName(0xFFFF), "VT_ILLEGAL");
  // With both flags set and no base type, only the flags are printed.
  EXPECT_STREQ(GetVarTypeName(0x6000), "VT_BYREF|VT_ARRAY");
}

TEST(ComErrors, ExceptionWithoutTexts) {
  TestContext t;
  BDS *ctx = t.ctx();
  RecordComException(ctx, "com_objects_test exception", nullptr, nullptr, HRESULT(0x80010105));
  // The extra 20 bytes leave room for the 12 characters of the file name and the terminator after
  // a directory of full length.
  char ini[MAX_PATH + 20];
  GetSettingsDir(ini, MAX_PATH, 1);
  // No separator is added, so GetSettingsDir has to return the directory with its trailing
  // backslash.
  strcat(ini, "PLMKORVL.INI");
  char value[64] = "";
  GetPrivateProfileStringA("com_objects_test exception", "Exception scode", "", value, sizeof value, ini);
  // The first number is the low word of the code: 0x0105 is 261.
  EXPECT_STREQ(value, "261 (0x80010105)");
  // A null key name deletes the whole section, so the next run does not read what this one wrote.
  WritePrivateProfileStringA("com_objects_test exception", nullptr, nullptr, ini);
  // Nothing to tell: no record.
  RecordComException(ctx, "com_objects_test nothing", nullptr, nullptr, E_FAIL);
  // The default "none" comes back only if the key is absent, which tells a missing record from an
  // empty one.
  GetPrivateProfileStringA("com_objects_test nothing", "Exception scode", "none", value, sizeof value, ini);
  EXPECT_STREQ(value, "none");
}

TEST(SignatureCache, CollidingMembersAreBothKept) {
  // Two DISPIDs whose hashes share a bucket.
  int32_t a = 1, b = 2;
  while (HashInt32(b) % 17 != HashInt32(a) % 17) ++b;
  // The loop above moved b on until both hashes agree modulo 17, so the entries have to share a
  // bucket and be told apart by their keys.
  SignatureCache cache;
  CDispParams pa, pb;
  pa.memberId = a;
  pa.paramCount = 1;
  pb.memberId = b;
  pb.paramCount = 2;
  ASSERT_TRUE(pa.Allocate(1));
  ASSERT_TRUE(pb.Allocate(2));
  ASSERT_TRUE(StoreSignature(&cache, a, 0, pa));
  ASSERT_TRUE(StoreSignature(&cache, b, 0, pb));
  // The third argument is part of the key, so this adds an entry and does not replace the first.
  // Resetting pa in the same call also shows that the entry stored for (a, 0) does not depend on
  // pa: its paramCount is still 1 below.
  ASSERT_TRUE(StoreSignature(&cache, a, 1, pa = CDispParams()));
  ASSERT_NE(FindSignature(&cache, a, 0), nullptr);
  ASSERT_NE(FindSignature(&cache, b, 0), nullptr);
  EXPECT_EQ(FindSignature(&cache, a, 0)->paramCount, 1u);
  EXPECT_EQ(FindSignature(&cache, b, 0)->paramCount, 2u);
  EXPECT_NE(FindSignature(&cache, a, 1), nullptr);
  // The bucket holds entries for b and for kind 1, but none with both, so member and kind have to
  // match together.
  EXPECT_EQ(FindSignature(&cache, b, 1), nullptr);
  EXPECT_EQ(cache.count, 3u);
  FreeSignatureCache(&cache);
  // A freed cache may still be asked and then answers null, so freeing must leave it empty and not
  // dangling.
  EXPECT_EQ(FindSignature(&cache, a, 0), nullptr);
}

// Names the server's own interface does not have are looked up in the rest of its type library:
// the collection's and the event interface's methods, and the enumerations' constants.
TEST(SignatureFromLibrary, MembersOfOtherTypesOfTheLibrary) {
  // SUCCEEDED also accepts S_FALSE, the answer when the thread has already entered this apartment.
  // That answer needs its CoUninitialize as well.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ITypeLib *lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_QorTestLib, 1, 0, 0, &lib), S_OK);
  ITypeInfo *server = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IQorTestServer, &server), S_OK);
  // The library can go here because a type description keeps the library it belongs to alive.
  lib->Release();
  const VARTYPE byRef = VT_BYREF;
  // The types and flags are those expected in params, one per parameter. A refused lookup expects
  // both lists empty and returnType 0.
  struct Case {
    const wchar_t *name;
    DISPID memberId;
    HRESULT result;
    std::vector<VARTYPE> types;
    std::vector<uint16_t> flags;
    VARTYPE returnType = 0;
  } cases[] = {
      // The collection interface's property.
      {L"Count", QT_DISPID_COUNT, S_OK, {}, {}, VT_I4},
      {L"Ask", QT_DISPID_ASK, S_OK, {VARTYPE(byRef | VT_I4), VARTYPE(byRef | VT_BOOL), VARTYPE(byRef | VT_BSTR)},
       {3, 3, 3}},
      // The same name with another member id is some other member.
      {L"Ask", QT_DISPID_PING, DISP_E_UNKNOWNNAME, {}, {}},
      {L"qtRed", 0, S_OK, {VT_I4}, {0}},
      // Type names are no members.
      {L"QorTestColours", 0, DISP_E_UNKNOWNNAME, {}, {}},
      {L"NoSuchMemberAnywhere", 1, DISP_E_UNKNOWNNAME, {}, {}},
  };
  // An enumeration constant such as qtRed is reported as a member with a single VT_I4 parameter,
  // whereas a property such as Count has no parameters and a return type.
  for (const Case &c : cases) {
    // The narrow message stream cannot print the wide name, so a failing case is identified by the
    // length of its name and its id.
    SCOPED_TRACE(testing::Message() << std::wstring(c.name).size() << " chars, id " << c.memberId);
    CDispParams params;
    params.memberId = c.memberId;
    // Starts at 99 so that the 0 expected from a failed lookup must have been written by the call.
    VARTYPE returnType = 99;
    const ULONG hash = LHashValOfNameSys(SYS_WIN32, 0x400, c.name);
    ASSERT_EQ(FindMemberInTypeLib(server, c.name, hash, &params, &returnType), c.result);
    EXPECT_EQ(returnType, c.returnType);
    EXPECT_EQ(params.signatureRead, c.result == S_OK ? 1 : 0);
    // This must stop the test on failure, since the loop uses paramCount to index the expected
    // types and flags.
    ASSERT_EQ(params.paramCount, c.types.size());
    for (uint32_t i = 0; i < params.paramCount; ++i) {
      EXPECT_EQ(params.ParamType(i), c.types[i]) << i;
      EXPECT_EQ(params.ParamFlags(i), c.flags[i]) << i;
    }
    // The signature arrays belong to params and are given back in each round, also after a lookup
    // that found nothing.
    params.FreeOwnedArrays();
  }
  server->Release();
  CoUninitialize();
}

TEST(InvokeKind, AssignmentForms) {
  // Both flags together mean that the object may choose: 4 | 8 is 12, and the object has to test
  // the bits and not compare the whole number.
  const uint16_t PUT = DISPATCH_PROPERTYPUT, REF = DISPATCH_PROPERTYPUTREF, BOTH = PUT | REF;
  const struct {
    const char *name;
    // False leaves the parameter table out, and then only the by-reference flag of the value
    // decides: PUT without it, BOTH with it.
    bool signature;
    VARTYPE value, put, alt;
    uint16_t kind, altKind, expected;
  } cases[] = {
      {"no signature", false, VT_I4, 0, 0, 0, 0, PUT},
      {"no signature, by reference", false, VT_BYREF | VT_I4, 0, 0, 0, 0, BOTH},
      {"value of the put form", true, VT_I4, VT_I4, VT_DISPATCH, PUT, REF, PUT},
      {"value of the putref form", true, VT_DISPATCH, VT_I4, VT_DISPATCH, PUT, REF, BOTH},
      {"by reference to the putref form", true, VT_BYREF | VT_DISPATCH, VT_I4, VT_BYREF | VT_DISPATCH, PUT, REF, REF},
      {"variant put form", true, VT_DISPATCH, VT_VARIANT, VT_VARIANT, PUT, REF, PUT},
      {"other value", true, VT_BSTR, VT_I4, VT_DISPATCH, PUT, REF, BOTH},
      {"only a variant putref", true, VT_BSTR, VT_I4, VT_VARIANT, PUT, REF, BOTH},
  };
  // With a signature, a value of the put type or a VARIANT put parameter gives PUT. A by-reference
  // value of exactly the putref type gives REF. The remaining cases give BOTH, so a VT_BSTR that
  // fits neither VT_I4 nor VT_DISPATCH is offered in both forms.
  for (const auto &c : cases) {
    CDispParams p;
    VARIANTARG value;
    VariantInit(&value);
    // Only the type is set, because the choice depends on the type and not on the content.
    value.vt = c.value;
    p.rgvarg = &value;
    p.cArgs = 1;
    // A table for one parameter: its type, followed by its flags.
    uint16_t table[2] = {c.put, 1};
    if (c.signature) {
      p.paramTable = table;
      p.paramCount = 1;
      p.signatureRead = 1;
    }
    p.altPutType = c.alt;
    p.invokeKind = c.kind;
    p.altInvokeKind = c.altKind;
    EXPECT_EQ(p.GetInvokeKind(), c.expected) << c.name;
    // value and table live on the stack, so they are detached before p is destroyed and cannot be
    // freed as if p owned them.
    p.rgvarg = nullptr;
    p.paramTable = nullptr;
  }
}

TEST(ObjectNames, MonikerNames) {
  const struct {
    const char *name;
    int moniker;
  } cases[] = {
      {"LDAP://server/cn=x", 1}, {"WinNT:", 1}, {"winmgmts:", 1}, {"winmgmts:\\\\.\\root\\cimv2", 1},
      {"WINMGMTS:{impersonationLevel=impersonate}", 1}, {"Scripting.Dictionary", 0}, {"", 0}, {"http://x", 1},
      {"Excel.Sheet", 0}, {"GC", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(IsMonikerName(c.name), c.moniker) << c.name;
}

TEST(OleStart, CountedOnceAndUndone) {
  TestContext a, b;
  // The count is shared by all contexts, so the test works with differences from its value at the
  // start.
  const int32_t start = OleInitializeCount();
  ASSERT_EQ(InitializeOle(a.ctx()), 1);
  ASSERT_EQ(InitializeOle(a.ctx()), 1);
  ASSERT_EQ(InitializeOle(b.ctx()), 1);
  // Three successful calls add only 2, because the second call for the same context is answered
  // with 1 without being counted.
  EXPECT_EQ(OleInitializeCount(), start + 2);
  ShutdownCom(a.ctx());
  EXPECT_EQ(OleInitializeCount(), start + 1);
  ShutdownCom(a.ctx());
  // A second shutdown of the same context must not take away the start that still belongs to the
  // other one.
  EXPECT_EQ(OleInitializeCount(), start + 1);
  ShutdownCom(b.ctx());
  EXPECT_EQ(OleInitializeCount(), start);
}

TEST(OleStart, AThreadAlreadyInTheMultithreadedApartmentStillUsesCom) {
  TestContext t;
  BDS *ctx = t.ctx();
  const int32_t start = OleInitializeCount();
  int answer = -1, made = 0;
  // An apartment belongs to a thread, so the multithreaded one is entered on a thread of its own
  // and the test's main thread keeps its state.
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // OLE itself needs a single-threaded apartment and refuses this thread, yet the answer must be
    // 1 because plain COM objects can still be made.
    answer = InitializeOle(ctx);
    resultants r;
    InitTemp(&r);
    ObjectCreate(ctx, &r, L"Scripting.Dictionary", nullptr);
    made = IsObjectValue(r.type, &r);
    FreeComValue(r.type, &r);
    // The object was released above, and the shutdown comes before CoUninitialize, so no COM work
    // is left when the thread leaves the apartment.
    ShutdownCom(ctx);
    CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ctx->ErrorNumber, 0);
  // Whatever the start counted on the worker has been taken back by the shutdown.
  EXPECT_EQ(OleInitializeCount(), start);
}

// An IDispatch that counts how it is asked: member "Value" (DISPID 7) get and put, "Twice" (8).
class CountingObject : public IDispatch {
 public:
  LONG refs = 1;
  // These counters are how the tests see caching: namesAsked rises for each name lookup, including
  // failed ones, and invokes for each call.
  int namesAsked = 0, invokes = 0;
  int32_t value = 0;
  WORD lastKind = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  // Does not delete at zero, because the object is a member of ObjectScript or a local variable,
  // and the tests read its fields afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    *n = 1;
    return S_OK;
  }
  // Type information that fails with another error than "none".
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
    *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT, LCID, DISPID *ids) override {
    ++namesAsked;
    // Only the first name is looked at, so named arguments get no ids. The comparison ignores
    // case, as COM member names do.
    if (_wcsicmp(names[0], L"Value") == 0) ids[0] = 7;
    else if (_wcsicmp(names[0], L"Twice") == 0) ids[0] = 8;
    else if (_wcsicmp(names[0], L"Sum") == 0) ids[0] = 9;
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD kind, DISPPARAMS *p, VARIANT *result, EXCEPINFO *,
                                   UINT *) override {
    ++invokes;
    lastKind = kind;
    // Tests the bit and not equality, because an assignment can arrive as PROPERTYPUT |
    // PROPERTYPUTREF, which is 12.
    if (id == 7 && (kind & DISPATCH_PROPERTYPUT)) {
      VARIANT v;
      VariantInit(&v);
      // The argument count is checked first, so rgvarg is not read when it is empty. The
      // conversion also follows by-reference values.
      if (p->cArgs != 1 || FAILED(VariantChangeType(&v, &p->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
      value = v.lVal;
      return S_OK;
    }
    if (id == 7) {
      result->vt = VT_I4;
      result->lVal = value;
      return S_OK;
    }
    if (id == 8 && p->cArgs == 1) {
      VARIANT v;
      VariantInit(&v);
      if (FAILED(VariantChangeType(&v, &p->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
      result->vt = VT_I4;
      result->lVal = 2 * v.lVal;
      return S_OK;
    }
    if (id == 9) {
      // 1000 per argument plus their sum; rgvarg holds them last first.
      int32_t sum = 0;
      for (UINT i = 0; i < p->cArgs; ++i) {
        VARIANT v;
        VariantInit(&v);
        if (FAILED(VariantChangeType(&v, &p->rgvarg[i], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        // Element i is argument number cArgs - i, which is also its weight. Sum(1, 2) arrives as
        // {2, 1} and adds 2 * 2 + 1 * 1 = 5, so swapped arguments would change the result.
        sum += v.lVal * int32_t(p->cArgs - i);
      }
      result->vt = VT_I4;
      // The argument count goes into the digits above the sum: Sum(1, 2) answers 200005.
      result->lVal = int32_t(p->cArgs) * 100000 + sum;
      return S_OK;
    }
    // A call of Twice without exactly one argument ends here, and BadCalls sees it as error 1266.
    return DISP_E_BADPARAMCOUNT;
  }
};

// A script run with the object in the variable o.
struct ObjectScript {
  CountingObject object;   // outlives the context, which releases what its variables hold
  ScriptRunner r;
  explicit ObjectScript(int cacheOn = 1) {
    InitializeOle(r.ctx());
    // Made in the variable itself, as an object a builtin returned is moved there.
    SetVarByName(r.ctx(), "o", nullptr, 0, TF_INT);
    // The slot is looked up after the variable has been created, and the object is then built in
    // the slot itself, so no temporary copy is left holding a reference.
    int slot = FindVarSlot(r.ctx(), "o");
    EXPECT_GE(slot, 0);
    EXPECT_EQ(MakeObjectValue(r.ctx(), &object, cacheOn, &r.ctx()->VarTable[slot].value), 1);
  }
};

// An object with the server's type information that tells its class only through IPersist (no
// IProvideClassInfo), or not at all.
class PersistOnlyObject : public IDispatch, public IPersist {
 public:
  // Borrowed from the test, which must set it before the object is used and release it after the
  // last object is gone.
  ITypeInfo *info = nullptr;
  CLSID clsid = GUID_NULL;
  // False hides IPersist in QueryInterface, which makes an object that cannot tell its class at
  // all.
  bool persist = true;
  LONG refs = 1;
  // The object has two COM bases with separate addresses, so each IID must get the pointer of its
  // own base. Handing out the wrong one would call into the wrong method table.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch *>(this);
    } else if (iid == IID_IPersist && persist) {
      *out = static_cast<IPersist *>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID *out) override {
    *out = clsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **out) override {
    // The caller receives a reference of its own and releases it, so without this AddRef the
    // shared description would lose the test's reference.
    info->AddRef();
    *out = info;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

TEST(EventSource, CoclassFoundThroughIPersist) {
  TestContext t;
  BDS *ctx = t.ctx();
  ASSERT_EQ(InitializeOle(ctx), 1);
  ITypeLib *lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_QorTestLib, 1, 0, 0, &lib), S_OK);
  ITypeInfo *server = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IQorTestServer, &server), S_OK);
  lib->Release();
  struct Case {
    const char *what;
    bool persist;
    CLSID clsid;
    bool found;
  } cases[] = {
      {"the server's class", true, CLSID_QorTestServer, true},
      {"a class the library lacks", true, IID_IQorTestItems, false},
      {"no class told", false, GUID_NULL, false},
  };
  // The class id from IPersist leads to the coclass in the library, and the coclass names its
  // event interface. Each case breaks or keeps one link of that chain.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PersistOnlyObject object;
    object.info = server;
    object.persist = c.persist;
    object.clsid = c.clsid;
    resultants cell;
    InitTemp(&cell);
    ASSERT_EQ(MakeObjectValue(ctx, &object, 0, &cell), 1);
    // Starts as null because the failing cases require it to be null after the call.
    ITypeInfo *source = nullptr;
    IID iid = GUID_NULL;
    const HRESULT hr = GetDefaultSourceTypeInfo(ObjectOfCell(&cell), &source, &iid);
    if (c.found) {
      ASSERT_EQ(hr, S_OK);
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(iid, DIID_IQorTestServerEvents);
      source->Release();
    } else {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(source, nullptr);
    }
    if (!c.persist) {
      // The error of the refused IPersist query comes through unchanged.
      EXPECT_EQ(hr, E_NOINTERFACE);
    }
    FreeComValue(cell.type, &cell);
    // Back at 1, so neither the cell nor the search for the events kept a reference.
    EXPECT_EQ(object.refs, 1);
  }
  server->Release();
  ShutdownCom(ctx);
}

TEST(MemberCalls, RepeatedCallsBindTheNameOnce) {
  ObjectScript s;
  EXPECT_EQ(s.r.Run("o.Value = 5\nFor i = 1 To 20\n  x = o.Value + o.Twice(i)\n  o.Value = i\nNext\n"), 1) << s.r.Log();
  // In the last round Value still holds 19 from the round before and Twice(20) is 40, which makes
  // 59.
  EXPECT_EQ(s.r.Var("x"), "59");
  EXPECT_EQ(s.object.value, 20);
  EXPECT_EQ(s.object.namesAsked, 2);   // Value and Twice, once each
  // One assignment before the loop and three calls in each of 20 rounds: 1 + 20 * 3 = 61.
  EXPECT_EQ(s.object.invokes, 61);
  // Without type information an assignment of a plain value is a property put.
  EXPECT_EQ(s.object.lastKind, DISPATCH_PROPERTYPUT);
}

TEST(MemberCalls, AByReferenceValueIsAssignedWithPutAndPutRef) {
  ObjectScript s;
  EXPECT_EQ(s.r.Run("v = ObjectType(\"I4|BYREF\", 5)\no.Value = v\n"), 1) << s.r.Log();
  // The object receives both bits in one call and takes it as a put, which is why 5 ends up in its
  // value.
  EXPECT_EQ(s.object.lastKind, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  EXPECT_EQ(s.object.value, 5);
}

TEST(MemberCalls, TwentyArgumentsArriveInOrder) {
  ObjectScript s;
  // Each argument weighted by its position: sum of k * k for k = 1 to 20 is 2870.
  std::string call = "x = o.Sum(1";
  // Every third argument is written as a quoted string, so integers and strings are mixed and the
  // order must hold across both.
  for (int k = 2; k <= 20; ++k) call += k % 3 ? ", " + std::to_string(k) : ", \"" + std::to_string(k) + "\"";
  // The first 10 characters are "x = o.Sum(", so the second call repeats the same arguments with
  // the name already known.
  EXPECT_EQ(s.r.Run(call + ")\ny = o.Sum(" + call.substr(10) + ")\n"), 1) << s.r.Log();
  // 20 arguments give 2000000, and the weighted sum adds 2870.
  EXPECT_EQ(s.r.Var("x"), "2002870");
  EXPECT_EQ(s.r.Var("y"), "2002870");
}

TEST(MemberCalls, WithoutParameterInformationVariablesKeepTheirForm) {
  ObjectScript s;
  EXPECT_EQ(s.r.Run("t = \"21\"\nx = o.Twice(t)\nkind = VarType(t)\na = ArrDimension(1)\na[0] = 1\n"
                    "y = o.Sum(a)\n"),
            0);
  // The string "21" reaches the object, which converts its own copy to a number. The variable t
  // must stay a string, and kind checks that.
  EXPECT_EQ(s.r.Var("x"), "42");
  // 1257 is what DISP_E_TYPEMISMATCH maps to. Run answers 0 for this error, but x and kind were
  // set before it and can still be read.
  EXPECT_EQ(s.r.Var("kind"), "2");
  // The array went as a SAFEARRAY, which Sum cannot add: the variable is still the script array.
  EXPECT_EQ(s.r.ctx()->RunError, 1257u);
  EXPECT_EQ(s.r.Run("k = VarType(a)\n", false), 1);
  EXPECT_EQ(s.r.Var("k"), "256");
}

TEST(MemberCalls, ACopyWorksWithoutTheCache) {
  ObjectScript s;
  EXPECT_EQ(s.r.Run("c = o\nc.Value = 3\nx = c.Value\ny = c.Value\n"), 1) << s.r.Log();
  EXPECT_EQ(s.r.Var("x"), "3");
  // One assignment and two reads through the copy ask for the name three times, whereas the
  // original variable would ask once.
  EXPECT_EQ(s.object.namesAsked, 3);
}

TEST(MemberCalls, ObjectValueReadsAsItsHandleNumberInEveryForm) {
  ObjectScript s;
  EXPECT_EQ(s.r.Run("n = o + 0\nt = StrCat(o, \"\")\nf = o * 1.0\nsame = (n == t)\n"), 1) << s.r.Log();
  EXPECT_EQ(s.r.Var("same"), "1");
  int slot = FindVarSlot(s.r.ctx(), "o");
  ASSERT_GE(slot, 0);
  // The variable's integer field holds the handle number, so arithmetic and string building must
  // both give that same number.
  EXPECT_EQ(s.r.Var("n"), std::to_string(s.r.ctx()->VarTable[slot].value.i));
}

TEST(MemberCalls, ReferencesGoBackWhenTheVariablesGo) {
  ObjectScript s;
  // Measured after the object has been put into o, so the checks below see only what the script
  // adds and gives back.
  const LONG held = s.object.refs;
  EXPECT_EQ(s.r.Run("a = o\nb = a\nx = b.Value\nDrop(a, b)\n"), 1) << s.r.Log();
  EXPECT_EQ(s.object.refs, held);
  EXPECT_EQ(s.r.Run("ObjectClose(o)\nt = VarType(o)\n"), 1) << s.r.Log();
  // ObjectClose gives back the reference held by o at once, while the context is still alive.
  EXPECT_EQ(s.object.refs, held - 1);
  EXPECT_EQ(s.r.Var("t"), "1");
}

TEST(MemberCalls, BadCalls) {
  const struct {
    const char *script;
    uint32_t error;
  } cases[] = {
      {"x = o.Missing\n", 1258},
      {"x = o.Twice()\n", 1266},
      {"x = o.Value.Deeper\n", 3131},
      {"n = 1\nx = n.Value\n", 3131},
      {"x = nosuch.Value\n", 3246},
      {"x = o.Twice(1 2)\n", 1134},
      {"If o.Value = 1 Then x = 1\n", 3069},
      {"x = o.Twice(NOTYPE|BYREF:1)\n", 1702},
  };
  for (const auto &c : cases) {
    // A new object and context for each case keep the error number and variables of one script out
    // of the next.
    ObjectScript s;
    EXPECT_EQ(s.r.Run(c.script), 0) << c.script;
    EXPECT_EQ(s.r.ctx()->RunError, c.error) << c.script << s.r.Log();
  }
}

// Conversions of cells into VARIANTs and back, in place.
struct Cell {
  // The context is declared before the cell, so it is still alive while the destructor frees the
  // cell's storage.
  TestContext t;
  resultants c;
  Cell() { InitTemp(&c); }
  ~Cell() {
    if (c.type & TF_VARIANT) FreeComValue(c.type, &c);
    // The VARIANT has just been freed, so its flags must go before HoldsStorage asks. Otherwise
    // the same content could be freed again as a script value.
    c.type &= ~(TF_VARIANT | TF_OBJECT);
    if (HoldsStorage(&c)) FreeValue(t.ctx(), &c, NO_SLOT, CELL_TEMP);
  }
};

TEST(Conversions, IntegersByRequestedType) {
  const struct {
    int32_t n;
    VARTYPE requested, vt;
    int64_t value;
  } cases[] = {
      {5, 0, VT_I4, 5}, {70000, VT_I2, VT_I2, 4464}, {3, VT_BOOL, VT_BOOL, -1}, {0, VT_BOOL, VT_BOOL, 0},
      {255, VT_I1, VT_I1, -1}, {257, VT_UI1, VT_UI1, 1}, {-1, VT_UI2, VT_UI2, 65535}, {-1, VT_UI4, VT_UI4, 4294967295LL},
      {7, VT_I8, VT_I8, 7}, {9, VT_R8, VT_R8, 9},
  };
  // Values too large for the type keep their low bits: 70000 - 65536 is 4464, and 255 as a signed
  // byte is -1. A true VT_BOOL is -1.
  for (const auto &k : cases) {
    Cell cell;
    InitValue(cell.t.ctx(), &cell.c, CELL_TEMP, k.n);
    ASSERT_EQ(CellToVariant(cell.t.ctx(), &cell.c, k.requested), 1) << k.n << " " << k.requested;
    EXPECT_EQ(cell.c.var.vt, k.vt);
    // An exact comparison: the integer form must be gone, or the cell would claim two contents.
    EXPECT_EQ(cell.c.type, uint32_t(TF_VARIANT));
    VARIANT v;
    VariantInit(&v);
    // Widening to 64 bits lets one column check each type, including 4294967295, which does not
    // fit a signed 32-bit integer.
    ASSERT_EQ(VariantChangeType(&v, &cell.c.var, 0, VT_I8), S_OK);
    EXPECT_EQ(v.llVal, k.value) << k.n << " as " << k.requested;
  }
}

TEST(Conversions, AnIntegerFormWinsOverAFloatForm) {
  Cell cell;
  InitValue(cell.t.ctx(), &cell.c, CELL_TEMP, 3);
  cell.c.f = 3.0;
  // Both forms are valid at once, so the conversion has to choose. Taking the float first would
  // give VT_R8.
  cell.c.type = TF_INT | TF_FLOAT;
  ASSERT_EQ(CellToVariant(cell.t.ctx(), &cell.c, 0), 1);
  EXPECT_EQ(cell.c.var.vt, VT_I4);
}

TEST(Conversions, NothingToPassIsAnOmittedArgument) {
  for (uint32_t flags : {0u, uint32_t(TF_INT | TF_FILEHANDLE)}) {
    Cell cell;
    cell.c.type = flags;
    cell.c.i = 12;
    ASSERT_EQ(CellToVariant(cell.t.ctx(), &cell.c, 0), 1);
    EXPECT_EQ(cell.c.var.vt, VT_ERROR) << flags;
    // VT_ERROR with this code is the COM convention for an optional argument left out. A file
    // handle is passed that way too, so its number 12 does not leak out as an integer.
    EXPECT_EQ(cell.c.var.scode, DISP_E_PARAMNOTFOUND) << flags;
  }
}

TEST(Conversions, SinglePrecisionReadsAsSixDecimals) {
  const struct {
    float value;
    double expected;
  } cases[] = {{0.1f, 0.1}, {0.1234567f, 0.123456}, {-0.1234567f, -0.123457}, {0.7f, 0.7}, {1.234567f, 1.234567},
               {3.4e38f, double(3.4e38f)}};
  // Digits past the sixth decimal are cut downwards: 0.1234567 gives 0.123456 and -0.1234567 gives
  // -0.123457. Yet 0.7f, stored slightly below 0.7, must still read 0.7.
  for (const auto &k : cases) {
    Cell cell;
    cell.c.var.vt = VT_R4;
    cell.c.var.fltVal = k.value;
    cell.c.type = TF_VARIANT;
    ASSERT_EQ(VariantToValueEntry(cell.t.ctx(), TF_FLOAT, &cell.c), 1);
    // Scaling 3.4e38f by a million in single precision would overflow, so the largest values must
    // come through finite.
    EXPECT_TRUE(std::isfinite(cell.c.f)) << k.value;
    // The tolerance is tight on purpose: 0.1f simply widened to a double is off by about 1.5e-8 of
    // its value and would fail.
    EXPECT_NEAR(cell.c.f, k.expected, std::fabs(k.expected) * 1e-9) << k.value;
  }
}

TEST(Conversions, ByReferenceStorageReadsBack) {
  Cell cell;
  InitValue(cell.t.ctx(), &cell.c, CELL_TEMP, 200);
  ASSERT_EQ(CellToVariant(cell.t.ctx(), &cell.c, VT_BYREF | VT_I1), 1);
  EXPECT_EQ(cell.c.var.vt, VT_BYREF | VT_I1);
  // Compared as CHAR because 200 does not fit a signed byte and reads back as -56.
  EXPECT_EQ(*cell.c.var.pcVal, CHAR(200));
  FreeByRefStorage(&cell.c.var);
  // Freeing the storage also removes the by-reference flag, so the VARIANT no longer points at
  // freed memory.
  EXPECT_EQ(cell.c.var.vt, VT_I1);
}

TEST(Conversions, ScriptArrayBecomesASafeArrayAndBack) {
  Cell cell;
  BDS *ctx = cell.t.ctx();
  ASSERT_EQ(CreateMyArray(ctx, &cell.c, 2, 3, 0, 0, 0, 0, 2), 1);
  ArrayHeader *a = CellArray(&cell.c);
  // Elements lie row by row, so element [r, c] of the 2 by 3 array is number r * 3 + c and holds
  // ten times that.
  for (int i = 0; i < 6; ++i) InitValue(ctx, &a->elements[i], CELL_ELEMENT, i * 10);
  ASSERT_EQ(CellToVariant(ctx, &cell.c, 0), 1);
  ASSERT_EQ(cell.c.var.vt, VT_ARRAY | VT_VARIANT);
  SAFEARRAY *psa = cell.c.var.parray;
  ASSERT_EQ(SafeArrayGetDim(psa), 2u);
  LONG ub1, ub2;
  SafeArrayGetUBound(psa, 1, &ub1);
  SafeArrayGetUBound(psa, 2, &ub2);
  EXPECT_EQ(ub1, 2);   // the script's last dimension
  EXPECT_EQ(ub2, 1);
  // The dimensions are reversed in the SAFEARRAY, so the script's last index comes first. Script
  // element [0, 2] is number 2 and holds 20.
  LONG index[2] = {2, 0};   // script element [0, 2]
  VARIANT e;
  VariantInit(&e);
  ASSERT_EQ(SafeArrayGetElement(psa, index, &e), S_OK);
  EXPECT_EQ(e.lVal, 20);
  ASSERT_EQ(VariantToValueEntry(ctx, TF_ARRAY, &cell.c), 1);
  // The pointer is fetched again because the conversions replaced the array it pointed to.
  a = CellArray(&cell.c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dimCount, 2);
  EXPECT_EQ(a->dims[0], 2u);
  EXPECT_EQ(a->dims[1], 3u);
  // Element [1, 2] is number 1 * 3 + 2 = 5 and holds 50. After the way back the elements are
  // VARIANTs, so the value is read from var.
  EXPECT_EQ(a->elements[5].var.lVal, 50);
}

TEST(Conversions, SixDimensionsAreRefused) {
  Cell cell;
  SAFEARRAYBOUND b[6];
  // One element in each dimension, counted from 0: the refusal must come from the number of
  // dimensions and not from the size.
  for (auto &x : b) x = {1, 0};
  cell.c.var.vt = VT_ARRAY | VT_I4;
  cell.c.var.parray = SafeArrayCreate(VT_I4, 6, b);
  // The flag marks the cell as the holder of the SAFEARRAY, and the Cell destructor goes by it
  // when it frees the VARIANT.
  cell.c.type = TF_VARIANT;
  EXPECT_EQ(VariantToValueEntry(cell.t.ctx(), TF_ARRAY, &cell.c), 0);
  EXPECT_EQ(cell.t.ctx()->ErrorNumber, 1726);
}

}  // namespace
