// The test COM server of tests/tools, proven from C++: created by its ProgID and called through
// IDispatch as a script engine calls it, so that the COM tests of the language stand on a known peer.
#include <gtest/gtest.h>
#include <ole2.h>
#include <ocidl.h>
#include <dispex.h>
#include <olectl.h>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "tests/tools/qortestcom/qortestcom.h"

namespace {

// A VARIANT that clears itself.
struct Var {
  // Owned by this object: whatever a call or a test stores here is cleared at the end of the
  // scope. To hand the content on, set vt to VT_EMPTY first, as Dispatch does.
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var &) = delete;
  Var &operator=(const Var &) = delete;
  VARTYPE vt() const { return v.vt; }
  std::wstring Text() const {
    VARIANT t;
    VariantInit(&t);
    // The conversion asks for US English rather than the user's locale, so that 1.5 is spelled
    // with a point. With no flags a BOOL becomes its number, "-1" for VARIANT_TRUE. A type without
    // a text form, such as VT_NULL, gives the "<no text>" marker instead of failing the test here.
    if (FAILED(VariantChangeTypeEx(&t, const_cast<VARIANT *>(&v), 0x0409, 0, VT_BSTR))) return L"<no text>";
    // The length comes from the BSTR itself, so a text with a null character inside is kept whole.
    std::wstring out(t.bstrVal, SysStringLen(t.bstrVal));
    VariantClear(&t);
    return out;
  }
};

// Like the makers below, this answers a VARIANT that owns nothing, so argument lists can be copied
// and dropped without VariantClear. Arguments that hold a BSTR are built by hand in the tests and
// cleared there.
VARIANT Long(LONG n) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
VARIANT Double(double d) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}
// The variable behind where must have the type vt names and must outlive the call. Ref(VT_I4, &n)
// has the type 0x4000 + 3 = 16387, the number that the TypeOf and Describe tests expect.
VARIANT Ref(VARTYPE vt, void *where) {
  VARIANT v;
  v.vt = VT_BYREF | vt;
  v.byref = where;
  return v;
}
// Automation's mark for an omitted argument. It holds the position, so that {Missing(), Long(2)}
// leaves out the first parameter and still gives the second.
VARIANT Missing() {
  VARIANT v;
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}
VARIANT Object(IDispatch *d) {
  VARIANT v;
  v.vt = VT_DISPATCH;
  v.pdispVal = d;  // borrowed: the caller keeps the reference
  return v;
}

// Both bits are sent, as by a caller that cannot tell a method from a property read. Tests that
// mean strictly one of them pass that flag alone.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Calls a member with positional arguments in their natural order and named ones after them.
HRESULT Call(IDispatch *o, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT *result = nullptr,
             std::vector<std::pair<DISPID, VARIANT>> named = {}, EXCEPINFO *excep = nullptr, UINT *argErr = nullptr) {
  // Invoke wants the named arguments at the front of the array, with their ids in a parallel
  // array. The positional {1} with the named {2: 3} and {1: 2.5} becomes the values 3, 2.5, 1 and
  // the ids 2, 1, with three arguments of which two are named.
  std::vector<VARIANT> rg;
  std::vector<DISPID> ids;
  for (auto &n : named) {
    rg.push_back(n.second);
    ids.push_back(n.first);
  }
  // Positional arguments are stored right to left, so the last one goes in first: a, b, c is sent
  // as c, b, a.
  for (auto it = args.rbegin(); it != args.rend(); ++it) rg.push_back(*it);
  DISPPARAMS dp = {rg.data(), ids.data(), static_cast<UINT>(rg.size()), static_cast<UINT>(ids.size())};
  EXCEPINFO local = {};
  UINT err = 0;
  // The VARIANTs are passed as they are and stay the caller's; nothing here clears them, whatever
  // the result.
  const HRESULT hr = o->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, excep ? excep : &local,
                               argErr ? argErr : &err);
  // A raised exception hands its three strings to the caller. They are freed here only when the
  // test did not pass its own EXCEPINFO; a test that did must free them itself. Freeing a null
  // string does nothing, so success needs no separate path.
  if (!excep) {
    SysFreeString(local.bstrSource);
    SysFreeString(local.bstrDescription);
    SysFreeString(local.bstrHelpFile);
  }
  return hr;
}

// Looks up one name without parameters. A failed lookup is recorded with the name but does not
// stop the test, which goes on with the id it got.
DISPID IdOf(IDispatch *o, const wchar_t *name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(o->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
  return id;
}

std::wstring MemberName(ITypeInfo *info, MEMBERID id) {
  BSTR name = nullptr;
  UINT n = 0;
  // There is room for one name only, and the first name GetNames gives is the member's own, before
  // those of its parameters. If it gives none, name stays null and the answer is an empty text.
  info->GetNames(id, &name, 1, &n);
  std::wstring out = name ? name : L"";
  SysFreeString(name);
  return out;
}

// A connection point sink: records each event and hands it to an optional handler.
class Sink final : public IDispatch {
 public:
  // One line for each event: its name, then type:value for each argument in natural order. Ping(3,
  // "hey") is recorded as "Ping 3:3 8:hey".
  std::vector<std::wstring> seen;
  // Runs after the event is recorded, so seen shows the values as they arrived and not what the
  // handler wrote into them.
  std::function<void(DISPID, DISPPARAMS *)> handler;
  // When false, QueryInterface refuses the event interface's own id, and a server can only connect
  // to the sink through plain IDispatch.
  bool answersEventIid = true;

  STDMETHODIMP QueryInterface(REFIID riid, void **out) override {
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || (answersEventIid && riid == DIID_IQorTestServerEvents)) {
      *out = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Sinks live on the test's stack, so Release never deletes. The count starts at 1 for the test
  // itself, and a value of 1 at the end shows that the server has given back every reference it
  // took.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
  STDMETHODIMP GetTypeInfoCount(UINT *n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *dp, VARIANT *, EXCEPINFO *, UINT *) override {
    std::wstring line = id == QT_DISPID_PING ? L"Ping" : id == QT_DISPID_ASK ? L"Ask" : L"?";
    // Arguments arrive right to left, so counting down restores their natural order. The test
    // comes before the decrement, which keeps the unsigned index from wrapping and makes an event
    // without arguments skip the loop.
    for (UINT i = dp->cArgs; i-- > 0;) {
      Var text;
      // The copy follows a reference to its value, while the type printed next is the one that was
      // sent: a long 5 passed by reference is recorded as "16387:5".
      VariantCopyInd(&text.v, &dp->rgvarg[i]);
      line += L" " + std::to_wstring(dp->rgvarg[i].vt) + L":" + text.Text();
    }
    seen.push_back(line);
    if (handler) handler(id, dp);
    return S_OK;
  }
  LONG refs = 1;
};

// Each test gets a fresh server object in an apartment of its own thread, called through IDispatch
// alone. SetUp stops at the first failed step, and since server starts as null, TearDown can tell
// whether there is an object to release.
class TestComServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread.
    // That too needs its CoUninitialize, which TearDown makes.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CLSID clsid = {};
    ASSERT_EQ(CLSIDFromProgID(QORTEST_PROGID, &clsid), S_OK) << "the server is not registered";
    ASSERT_EQ(clsid, CLSID_QorTestServer);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void **>(&server)),
              S_OK);
    // The baseline is taken after the server is created, so later counts are compared with it
    // instead of with a fixed number.
    start = Live();
  }
  void TearDown() override {
    // The reference goes before CoUninitialize, which can unload the in-process server's DLL and
    // leave the pointer without code behind it.
    if (server) server->Release();
    CoUninitialize();
  }
  LONG Live() {
    Var n;
    // Read with DISPATCH_PROPERTYGET alone, and the result is taken as a long without conversion.
    EXPECT_EQ(Call(server, QT_DISPID_LIVEOBJECTS, DISPATCH_PROPERTYGET, {}, &n.v), S_OK);
    return n.v.lVal;
  }
  // The text of a member's result.
  std::wstring Text(DISPID id, std::vector<VARIANT> args, std::vector<std::pair<DISPID, VARIANT>> named = {}) {
    Var r;
    EXPECT_EQ(Call(server, id, kGet, std::move(args), &r.v, std::move(named)), S_OK) << id;
    return r.Text();
  }
  // The server itself tells how it received v, so a test can see the type that crossed the call
  // and not only the value.
  std::wstring Describe(const VARIANT &v) { return Text(QT_DISPID_DESCRIBE, {v}); }
  IDispatch *Dispatch(DISPID id, std::vector<VARIANT> args = {}) {
    Var r;
    EXPECT_EQ(Call(server, id, kGet, std::move(args), &r.v), S_OK);
    EXPECT_EQ(r.vt(), VT_DISPATCH);
    IDispatch *d = r.v.pdispVal;
    // Emptying the type keeps Var's destructor from releasing the object. The reference passes to
    // the caller, who must release it.
    r.v.vt = VT_EMPTY;
    return d;
  }
  IConnectionPoint *Point() {
    IConnectionPointContainer *container = nullptr;
    EXPECT_EQ(server->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&container)), S_OK);
    IConnectionPoint *point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(DIID_IQorTestServerEvents, &point), S_OK);
    // Only the container's reference is given back here; the one on the point goes to the caller.
    container->Release();
    return point;
  }

  IDispatch *server = nullptr;
  LONG start = 0;
};

TEST_F(TestComServerTest, ProgIdsAndInterfaces) {
  CLSID versioned = {};
  EXPECT_EQ(CLSIDFromProgID(QORTEST_PROGID_VERSION, &versioned), S_OK);
  EXPECT_EQ(versioned, CLSID_QorTestServer);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_QorTestServer, &progId), S_OK);
  EXPECT_STREQ(progId, QORTEST_PROGID_VERSION);
  CoTaskMemFree(progId);
  // The interfaces are asked for by their ids only. Each successful answer carries a reference,
  // released at once so that the live count is not disturbed.
  for (const IID *iid : {&IID_IQorTestServer, &IID_IConnectionPointContainer, &IID_IProvideClassInfo2}) {
    IUnknown *u = nullptr;
    EXPECT_EQ(server->QueryInterface(*iid, reinterpret_cast<void **>(&u)), S_OK);
    if (u) u->Release();
  }
  IUnknown *none = nullptr;
  // The server object is deliberately asked for IDispatchEx and must refuse it; the expando is the
  // object that offers it.
  EXPECT_EQ(server->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void **>(&none)), E_NOINTERFACE);
}

TEST_F(TestComServerTest, NamesAnswerTheDocumentedDispids) {
  const std::pair<const wchar_t *, DISPID> members[] = {
      {L"Echo", QT_DISPID_ECHO}, {L"typeof", QT_DISPID_TYPEOF}, {L"Describe", QT_DISPID_DESCRIBE},
      {L"ReturnType", QT_DISPID_RETURNTYPE}, {L"OutValues", QT_DISPID_OUTVALUES}, {L"InOutLong", QT_DISPID_INOUTLONG},
      {L"InOutBstr", QT_DISPID_INOUTBSTR}, {L"InOutDouble", QT_DISPID_INOUTDOUBLE}, {L"InOutBool", QT_DISPID_INOUTBOOL},
      {L"InOutVariant", QT_DISPID_INOUTVARIANT}, {L"InOutArray", QT_DISPID_INOUTARRAY},
      {L"ByValText", QT_DISPID_BYVALTEXT}, {L"Describe3", QT_DISPID_DESCRIBE3}, {L"Cell", QT_DISPID_CELL},
      {L"Target", QT_DISPID_TARGET}, {L"LastAssign", QT_DISPID_LASTASSIGN}, {L"CreateExpando", QT_DISPID_CREATEEXPANDO},
      {L"NoTypeInfo", QT_DISPID_NOTYPEINFO}, {L"Items", QT_DISPID_ITEMS}, {L"MakeArray", QT_DISPID_MAKEARRAY},
      {L"EmptyArray", QT_DISPID_EMPTYARRAY}, {L"FirePing", QT_DISPID_FIREPING}, {L"FireAsk", QT_DISPID_FIREASK},
      {L"FireNested", QT_DISPID_FIRENESTED}, {L"SinkCount", QT_DISPID_SINKCOUNT},
      {L"LiveObjects", QT_DISPID_LIVEOBJECTS}, {L"FAIL", QT_DISPID_FAIL}};
  for (const auto &m : members) EXPECT_EQ(IdOf(server, m.first), m.second) << m.first;
  // The first name is the member and the rest are its parameters, whose ids are positions counted
  // from 0. So "c" answers 2 and "A" answers 0, in whatever order they are asked for.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Describe3"), const_cast<LPOLESTR>(L"c"), const_cast<LPOLESTR>(L"A")};
  DISPID ids[3] = {};
  EXPECT_EQ(server->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);
  EXPECT_EQ(ids[0], QT_DISPID_DESCRIBE3);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
  EXPECT_EQ(server->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  // The slot held Describe3's id from the lookup before, so this shows that a failed lookup
  // overwrites it.
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(Call(server, 999, kGet, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(TestComServerTest, EchoTypeOfAndDescribeSeeTheArgumentAsSent) {
  LONG n = 7;
  BSTR text = SysAllocString(L"abc");
  Var r;
  ASSERT_EQ(Call(server, QT_DISPID_ECHO, kGet, {Ref(VT_I4, &n)}, &r.v), S_OK);
  EXPECT_EQ(r.vt(), VT_I4);  // read through the reference
  EXPECT_EQ(r.v.lVal, 7);
  EXPECT_EQ(Text(QT_DISPID_TYPEOF, {Ref(VT_I4, &n)}), L"16387");
  EXPECT_EQ(Text(QT_DISPID_TYPEOF, {Double(1)}), L"5");
  // TypeOf and Describe report the reference itself, where Echo above answers a plain long: 16384
  // for the reference plus 3 for a long is 16387, and plus 8 for a BSTR is 16392.
  EXPECT_EQ(Describe(Ref(VT_I4, &n)), L"vt=16387;value=7");
  EXPECT_EQ(Describe(Ref(VT_BSTR, &text)), L"vt=16392;value=abc");
  EXPECT_EQ(Describe(Double(1.5)), L"vt=5;value=1.5");
  // Only the type matters for VT_NULL and VT_EMPTY, so no value is set. The two must stay apart:
  // one is described as "null", the other as an empty text.
  VARIANT null;
  null.vt = VT_NULL;
  EXPECT_EQ(Describe(null), L"vt=1;value=null");
  VARIANT empty;
  empty.vt = VT_EMPTY;
  EXPECT_EQ(Describe(empty), L"vt=0;value=");
  EXPECT_EQ(Describe(Object(server)), L"vt=9;value=object");
  EXPECT_EQ(Call(server, QT_DISPID_TYPEOF, kGet, {}), DISP_E_BADPARAMCOUNT);
  SysFreeString(text);
}

TEST_F(TestComServerTest, ReturnTypeGivesEachSample) {
  // The variant number picks among several samples of one type; VT_R4 is asked for with both 0 and
  // 1. An array's type is 8192 plus its element type, so an array of VARIANTs is 8192 + 12 = 8204.
  struct Case {
    LONG vt, variant;
    const wchar_t *describe;
  } cases[] = {
      {VT_I1, 0, L"vt=16;value=-12"},
      {VT_UI1, 0, L"vt=17;value=200"},
      {VT_I2, 0, L"vt=2;value=-1234"},
      {VT_UI2, 0, L"vt=18;value=54321"},
      {VT_I4, 0, L"vt=3;value=-123456789"},
      {VT_UI4, 0, L"vt=19;value=3000000000"},
      {VT_I8, 0, L"vt=20;value=-1234567890123"},
      {VT_UI8, 0, L"vt=21;value=12345678901234567890"},
      {VT_INT, 0, L"vt=22;value=-7"},
      {VT_UINT, 0, L"vt=23;value=4000000000"},
      {VT_R4, 0, L"vt=4;value=1.234567"},
      {VT_R4, 1, L"vt=4;value=3.4E+38"},
      {VT_R8, 0, L"vt=5;value=1234.5678"},
      {VT_CY, 0, L"vt=6;value=12345.6789"},
      {VT_DECIMAL, 0, L"vt=14;value=1234567890.123456789"},
      {VT_DATE, 0, L"vt=7;value=12/31/2026 6:00:00 PM"},
      {VT_BSTR, 0, L"vt=8;value=QorTest text"},
      {VT_ERROR, 0, L"vt=10;value=error=0x80004005"},
      {VT_NULL, 0, L"vt=1;value=null"},
      {VT_EMPTY, 0, L"vt=0;value="},
      {VT_DISPATCH, 0, L"vt=9;value=object"},
      {VT_UNKNOWN, 0, L"vt=13;value=object"},
      {VT_ARRAY | VT_VARIANT, 0, L"vt=8204;dims=1;lb=0;ub=2;values=1,two,3.5"},
      {VT_ARRAY | VT_I4, 0, L"vt=8195;dims=1;lb=0;ub=2;values=10,20,30"},
      {VT_ARRAY | VT_BSTR, 0, L"vt=8200;dims=1;lb=0;ub=2;values=a,b,c"},
      {VT_ARRAY | VT_UI1, 0, L"vt=8209;dims=1;lb=0;ub=4;values=1,2,3,254,255"},
  };
  for (const Case &c : cases) {
    Var r;
    ASSERT_EQ(Call(server, QT_DISPID_RETURNTYPE, kGet, {Long(c.vt), Long(c.variant)}, &r.v), S_OK) << c.vt;
    EXPECT_EQ(r.vt(), c.vt);
    // The sample goes back to the server as an argument, so each type is proven in both
    // directions, out as a result and in as a value.
    EXPECT_EQ(Describe(r.v), c.describe);
  }
  // BOOL is checked apart from the table, by its stored value, since VARIANT_TRUE is -1 and not 1.
  Var r;
  ASSERT_EQ(Call(server, QT_DISPID_RETURNTYPE, kGet, {Long(VT_BOOL)}, &r.v), S_OK);
  EXPECT_EQ(r.vt(), VT_BOOL);
  EXPECT_EQ(r.v.boolVal, VARIANT_TRUE);
  // The text alone would not show how the number is stored, so the scale and the low 64 bits are
  // compared as well.
  Var dec;
  ASSERT_EQ(Call(server, QT_DISPID_RETURNTYPE, kGet, {Long(VT_DECIMAL)}, &dec.v), S_OK);
  EXPECT_EQ(dec.v.decVal.scale, kSampleDecimalScale);
  EXPECT_EQ(dec.v.decVal.Lo64, kSampleDecimalLo64);
  Var r4;
  ASSERT_EQ(Call(server, QT_DISPID_RETURNTYPE, kGet, {Long(VT_R4), Long(1)}, &r4.v), S_OK);
  EXPECT_EQ(r4.v.fltVal, kSampleR4Big);
  // An unknown sample is reported as a raised exception: Invoke answers DISP_E_EXCEPTION and the
  // actual error is in scode. The strings are the test's to free, because it passed its own
  // EXCEPINFO.
  EXCEPINFO ex = {};
  EXPECT_EQ(Call(server, QT_DISPID_RETURNTYPE, kGet, {Long(99)}, nullptr, {}, &ex), DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, E_INVALIDARG);
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrDescription);
}

TEST_F(TestComServerTest, OutValuesWriteTypedAndVariantReferences) {
  LONG l = 0;
  BSTR s = SysAllocString(L"old");
  double d = 0;
  Var v;
  VARIANT_BOOL b = VARIANT_FALSE;
  // Each argument is a reference of exactly the parameter's type, as a compiled client would pass
  // it. The fourth is a reference to a whole VARIANT, which takes on the type the server gives it.
  ASSERT_EQ(Call(server, QT_DISPID_OUTVALUES, DISPATCH_METHOD,
                 {Ref(VT_I4, &l), Ref(VT_BSTR, &s), Ref(VT_R8, &d), Ref(VT_VARIANT, &v.v), Ref(VT_BOOL, &b)}),
            S_OK);
  EXPECT_EQ(l, kOutLong);
  EXPECT_STREQ(s, QORTEST_OUT_TEXT);
  EXPECT_EQ(d, kOutDouble);
  EXPECT_EQ(v.vt(), VT_BSTR);
  EXPECT_EQ(v.Text(), QORTEST_OUT_VARIANT_TEXT);
  EXPECT_EQ(b, VARIANT_TRUE);
  SysFreeString(s);
  // Every one into a VARIANT reference, as a script variable is passed.
  Var all[5];
  // The VARIANTs start empty, so the types expected below come from the server and not from the
  // caller.
  ASSERT_EQ(Call(server, QT_DISPID_OUTVALUES, DISPATCH_METHOD,
                 {Ref(VT_VARIANT, &all[0].v), Ref(VT_VARIANT, &all[1].v), Ref(VT_VARIANT, &all[2].v),
                  Ref(VT_VARIANT, &all[3].v), Ref(VT_VARIANT, &all[4].v)}),
            S_OK);
  const VARTYPE types[5] = {VT_I4, VT_BSTR, VT_R8, VT_BSTR, VT_BOOL};
  const wchar_t *texts[5] = {L"42", L"out text", L"2.5", L"out variant", L"-1"};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(all[i].vt(), types[i]) << i;
    EXPECT_EQ(all[i].Text(), texts[i]) << i;
  }
  // One argument of five: the count is refused rather than the missing ones being skipped.
  EXPECT_EQ(Call(server, QT_DISPID_OUTVALUES, DISPATCH_METHOD, {Ref(VT_I4, &l)}), DISP_E_BADPARAMCOUNT);
}

TEST_F(TestComServerTest, InOutMembersChangeTheirReference) {
  LONG l = 5;
  ASSERT_EQ(Call(server, QT_DISPID_INOUTLONG, DISPATCH_METHOD, {Ref(VT_I4, &l)}), S_OK);
  EXPECT_EQ(l, 6);
  BSTR s = SysAllocString(L"hi");
  ASSERT_EQ(Call(server, QT_DISPID_INOUTBSTR, DISPATCH_METHOD, {Ref(VT_BSTR, &s)}), S_OK);
  EXPECT_STREQ(s, L"hi!");
  SysFreeString(s);
  double d = 1.25;
  ASSERT_EQ(Call(server, QT_DISPID_INOUTDOUBLE, DISPATCH_METHOD, {Ref(VT_R8, &d)}), S_OK);
  // This member doubles its argument where InOutLong adds 1: 1.25 becomes 2.5, and in the table
  // below 3 becomes 6.
  EXPECT_EQ(d, 2.5);
  VARIANT_BOOL b = VARIANT_FALSE;
  ASSERT_EQ(Call(server, QT_DISPID_INOUTBOOL, DISPATCH_METHOD, {Ref(VT_BOOL, &b)}), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  // The value is inverted, not set, so the second call brings it back to false.
  ASSERT_EQ(Call(server, QT_DISPID_INOUTBOOL, DISPATCH_METHOD, {Ref(VT_BOOL, &b)}), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  // VARIANT references: texts get "!", numbers 1 more in their own type.
  struct Case {
    // The type expected is the member's own for InOutLong and InOutDouble, so a double 9 comes
    // back as a long 10. InOutVariant keeps the type it was given.
    DISPID id;
    VARIANT start;
    VARTYPE vt;
    const wchar_t *text;
  } cases[] = {
      {QT_DISPID_INOUTLONG, Double(9), VT_I4, L"10"},
      {QT_DISPID_INOUTDOUBLE, Long(3), VT_R8, L"6"},
      {QT_DISPID_INOUTVARIANT, Long(4), VT_I4, L"5"},
      {QT_DISPID_INOUTVARIANT, Double(0.5), VT_R8, L"1.5"},
  };
  for (Case &c : cases) {
    Var v;
    // A plain copy is enough because the starting values are numbers; a BSTR copied this way would
    // be freed by each copy's owner.
    v.v = c.start;
    ASSERT_EQ(Call(server, c.id, DISPATCH_METHOD, {Ref(VT_VARIANT, &v.v)}), S_OK) << c.id;
    EXPECT_EQ(v.vt(), c.vt) << c.id;
    EXPECT_EQ(v.Text(), c.text) << c.id;
  }
  Var small;
  // A 16-bit integer must stay one: 41 becomes 42 and is not widened to a long.
  small.v.vt = VT_I2;
  small.v.iVal = 41;
  ASSERT_EQ(Call(server, QT_DISPID_INOUTVARIANT, DISPATCH_METHOD, {Ref(VT_VARIANT, &small.v)}), S_OK);
  EXPECT_EQ(small.vt(), VT_I2);
  EXPECT_EQ(small.v.iVal, 42);
  Var text;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = SysAllocString(L"x");
  ASSERT_EQ(Call(server, QT_DISPID_INOUTVARIANT, DISPATCH_METHOD, {Ref(VT_VARIANT, &text.v)}), S_OK);
  EXPECT_EQ(text.Text(), L"x!");
  BSTR typed = SysAllocString(L"y");
  // A typed BSTR reference reaches the same VARIANT parameter, so the server has to handle both
  // forms of reference.
  ASSERT_EQ(Call(server, QT_DISPID_INOUTVARIANT, DISPATCH_METHOD, {Ref(VT_BSTR, &typed)}), S_OK);
  EXPECT_STREQ(typed, L"y!");
  SysFreeString(typed);
  // By value: read, nothing written.
  EXPECT_EQ(Call(server, QT_DISPID_INOUTLONG, DISPATCH_METHOD, {Long(1)}), S_OK);
  // One more than the largest long does not fit. The call fails with an overflow and the variable
  // keeps its value instead of wrapping to a negative one.
  LONG max = MAXLONG;
  EXPECT_EQ(Call(server, QT_DISPID_INOUTLONG, DISPATCH_METHOD, {Ref(VT_I4, &max)}), DISP_E_OVERFLOW);
  EXPECT_EQ(max, MAXLONG);
}

TEST_F(TestComServerTest, InOutArrayChangesAndGrows) {
  Var one;
  // MakeArray takes the element type, the lower bound and then one length per dimension. Here the
  // bounds are 1 to 2 and the values 1, 2.
  ASSERT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, {Long(VT_VARIANT), Long(1), Long(2)}, &one.v), S_OK);
  // This reference is to the array pointer itself, and the next call passes a reference to the
  // VARIANT that holds it. Both must be able to grow the array: the upper bound goes from 2 to 3
  // and then to 4.
  ASSERT_EQ(Call(server, QT_DISPID_INOUTARRAY, DISPATCH_METHOD, {Ref(VT_ARRAY | VT_VARIANT, &one.v.parray)}), S_OK);
  EXPECT_EQ(Describe(one.v), L"vt=8204;dims=1;lb=1;ub=3;values=changed,2,added");
  ASSERT_EQ(Call(server, QT_DISPID_INOUTARRAY, DISPATCH_METHOD, {Ref(VT_VARIANT, &one.v)}), S_OK);
  EXPECT_EQ(Describe(one.v), L"vt=8204;dims=1;lb=1;ub=4;values=changed,2,added,added");
  Var two;
  // With two dimensions only the first element changes; the bounds stay 0 to 1 in both.
  ASSERT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, {Long(VT_VARIANT), Long(0), Long(2), Long(2)}, &two.v), S_OK);
  ASSERT_EQ(Call(server, QT_DISPID_INOUTARRAY, DISPATCH_METHOD, {Ref(VT_VARIANT, &two.v)}), S_OK);
  EXPECT_EQ(Describe(two.v), L"vt=8204;dims=2;lb=0,0;ub=1,1;values=changed,2,3,4");
  Var typed;
  // An array of longs cannot take the text "changed", so its type is refused.
  ASSERT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, {Long(VT_I4), Long(0), Long(2)}, &typed.v), S_OK);
  EXPECT_EQ(Call(server, QT_DISPID_INOUTARRAY, DISPATCH_METHOD, {Ref(VT_VARIANT, &typed.v)}), DISP_E_TYPEMISMATCH);
}

TEST_F(TestComServerTest, ByValTextLeavesAReferenceAlone) {
  BSTR s = SysAllocString(L"keep");
  // The pointer is remembered as well as the text, since a server could replace the string by an
  // equal one and the text alone would not show it.
  BSTR before = s;
  Var r;
  ASSERT_EQ(Call(server, QT_DISPID_BYVALTEXT, DISPATCH_METHOD, {Ref(VT_BSTR, &s)}, &r.v), S_OK);
  EXPECT_EQ(r.Text(), L"keep!");
  EXPECT_EQ(s, before);
  EXPECT_STREQ(s, L"keep");
  SysFreeString(s);
}

TEST_F(TestComServerTest, NamedAndOptionalArguments) {
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE3, {}), L"a=missing;b=missing;c=missing");
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE3, {Long(1)}), L"a=1;b=missing;c=missing");
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE3, {Missing(), Long(2)}), L"a=missing;b=2;c=missing");
  // The ids of named arguments are the parameters' positions, 0 to 2 for a to c. Naming 2 alone
  // fills c and leaves a and b missing.
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE3, {}, {{2, Long(3)}}), L"a=missing;b=missing;c=3");
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE3, {Long(1)}, {{2, Long(3)}, {1, Double(2.5)}}), L"a=1;b=2.5;c=3");
  // Starts at a value no answer should have, so the 0 expected below must have been written by the
  // call. It is the index of the bad argument in the array as sent, where the named one stands
  // first.
  UINT argErr = 99;
  EXPECT_EQ(Call(server, QT_DISPID_DESCRIBE3, kGet, {}, nullptr, {{7, Long(1)}}, nullptr, &argErr),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);
  // The first parameter is given twice, by position and by name, and the named one is refused.
  EXPECT_EQ(Call(server, QT_DISPID_DESCRIBE3, kGet, {Long(1)}, nullptr, {{0, Long(1)}}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(server, QT_DISPID_DESCRIBE3, kGet, {Long(1), Long(2), Long(3), Long(4)}), DISP_E_BADPARAMCOUNT);
  // The mark for an omitted argument is accepted only where the parameter is optional; Echo's is
  // not.
  EXPECT_EQ(Call(server, QT_DISPID_ECHO, kGet, {Missing()}), DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(TestComServerTest, CellIsAPropertyWithArguments) {
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"cell");
  // The new value travels as the named argument DISPID_PROPERTYPUT and the indexes as positional
  // ones, so the array sent is "cell", 3, 2.
  ASSERT_EQ(Call(server, QT_DISPID_CELL, DISPATCH_PROPERTYPUT, {Long(2), Long(3)}, nullptr,
                 {{DISPID_PROPERTYPUT, text}}),
            S_OK);
  // Cleared before the cell is read, so the read proves that the server keeps a copy of its own.
  VariantClear(&text);
  EXPECT_EQ(Text(QT_DISPID_CELL, {Long(2), Long(3)}), L"cell");
  Var other;
  // The indexes are swapped on purpose: cell (3, 2) is still empty, which shows that the server
  // does not reverse its arguments.
  ASSERT_EQ(Call(server, QT_DISPID_CELL, DISPATCH_PROPERTYGET, {Long(3), Long(2)}, &other.v), S_OK);
  EXPECT_EQ(other.vt(), VT_EMPTY);
  EXPECT_EQ(Call(server, QT_DISPID_CELL, DISPATCH_PROPERTYGET, {Long(4), Long(1)}), DISP_E_BADINDEX);
  EXPECT_EQ(Call(server, QT_DISPID_CELL, DISPATCH_PROPERTYGET, {Long(1)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(server, QT_DISPID_CELL, DISPATCH_PROPERTYPUTREF, {Long(1), Long(1)}, nullptr,
                 {{DISPID_PROPERTYPUT, Object(server)}}),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(TestComServerTest, TargetTellsPutFromPutRef) {
  // The property has no indexes, so the value is the only argument. The flags alone tell a plain
  // assignment from one that sets a reference.
  auto assign = [&](WORD flags, VARIANT value) {
    return Call(server, QT_DISPID_TARGET, flags, {}, nullptr, {{DISPID_PROPERTYPUT, value}});
  };
  EXPECT_EQ(Text(QT_DISPID_LASTASSIGN, {}), L"");
  ASSERT_EQ(assign(DISPATCH_PROPERTYPUT, Long(5)), S_OK);
  EXPECT_EQ(Text(QT_DISPID_LASTASSIGN, {}), L"put");
  EXPECT_EQ(Text(QT_DISPID_TARGET, {}), L"5");
  ASSERT_EQ(assign(DISPATCH_PROPERTYPUTREF, Object(server)), S_OK);
  EXPECT_EQ(Text(QT_DISPID_LASTASSIGN, {}), L"putref");
  // Setting a reference needs an object, and a number is refused.
  EXPECT_EQ(assign(DISPATCH_PROPERTYPUTREF, Long(1)), DISP_E_TYPEMISMATCH);
  // A caller that does not know which kind is meant sends both flags. The value then decides: a
  // number counts as "put", an object as "putref".
  ASSERT_EQ(assign(DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, Long(1)), S_OK);
  EXPECT_EQ(Text(QT_DISPID_LASTASSIGN, {}), L"put");
  ASSERT_EQ(assign(DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, Object(server)), S_OK);
  EXPECT_EQ(Text(QT_DISPID_LASTASSIGN, {}), L"putref");
  // Holds a reference of its own to the same server object, which is given back when the test's
  // scope ends, before TearDown.
  Var held;
  ASSERT_EQ(Call(server, QT_DISPID_TARGET, DISPATCH_PROPERTYGET, {}, &held.v), S_OK);
  ASSERT_EQ(held.vt(), VT_DISPATCH);
  EXPECT_EQ(held.v.pdispVal, server);
  ASSERT_EQ(assign(DISPATCH_PROPERTYPUT, Long(0)), S_OK);  // drops the reference to the server itself
}

TEST_F(TestComServerTest, ExpandoMembersByName) {
  // The expando's members exist only once they are made by name, so there is no type information
  // to ask, as the count of 0 below confirms.
  IDispatch *d = Dispatch(QT_DISPID_CREATEEXPANDO);
  ASSERT_TRUE(d);
  IDispatchEx *x = nullptr;
  ASSERT_EQ(d->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void **>(&x)), S_OK);
  UINT count = 9;
  EXPECT_EQ(x->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  BSTR alpha = SysAllocString(L"Alpha"), beta = SysAllocString(L"beta"), lower = SysAllocString(L"alpha");
  DISPID a = 0, b = 0, again = 0;
  // A plain lookup does not create the member. With fdexNameEnsure the next call makes it and
  // answers its new id.
  EXPECT_EQ(x->GetDispID(alpha, 0, &a), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(x->GetDispID(alpha, fdexNameEnsure, &a), S_OK);
  ASSERT_EQ(x->GetDispID(beta, fdexNameEnsure, &b), S_OK);
  EXPECT_NE(a, b);
  // Lookup ignores case unless fdexNameCaseSensitive is given, so "alpha" finds the id of "Alpha"
  // here and nothing two lines further on.
  EXPECT_EQ(x->GetDispID(lower, 0, &again), S_OK);
  EXPECT_EQ(again, a);
  EXPECT_EQ(x->GetDispID(lower, fdexNameCaseSensitive, &again), DISP_E_UNKNOWNNAME);
  // A property put written out by hand, because InvokeEx takes other parameters than Invoke and
  // the Call helper cannot be used: one value, named DISPID_PROPERTYPUT.
  VARIANT value = Long(12);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {&value, &put, 1, 1};
  ASSERT_EQ(x->InvokeEx(a, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
  Var got;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(x->InvokeEx(a, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &got.v, nullptr, nullptr), S_OK);
  EXPECT_EQ(got.Text(), L"12");
  EXPECT_EQ(Text(QT_DISPID_DESCRIBE, {Object(d)}), L"vt=9;value=object");
  // Enumeration in the order made, a deleted member left out.
  std::vector<std::wstring> names;
  // Each id found is the starting point for the next step, beginning with DISPID_STARTENUM. An
  // answer other than S_OK ends the loop.
  for (DISPID id = DISPID_STARTENUM; x->GetNextDispID(fdexEnumAll, id, &id) == S_OK;) {
    BSTR name = nullptr;
    ASSERT_EQ(x->GetMemberName(id, &name), S_OK);
    names.push_back(name);
    SysFreeString(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta"}));
  EXPECT_EQ(x->DeleteMemberByName(alpha, 0), S_OK);
  EXPECT_EQ(x->GetDispID(alpha, 0, &again), DISP_E_UNKNOWNNAME);
  // With Alpha deleted the enumeration begins at beta, and asking for the one after it answers
  // S_FALSE.
  DISPID first = 0;
  ASSERT_EQ(x->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &first), S_OK);
  EXPECT_EQ(first, b);
  EXPECT_EQ(x->GetNextDispID(fdexEnumAll, b, &first), S_FALSE);
  // The id of the deleted member stays invalid, even for a caller that remembered it.
  EXPECT_EQ(x->InvokeEx(a, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  SysFreeString(alpha);
  SysFreeString(beta);
  SysFreeString(lower);
  // Both pointers carry a reference, one from Dispatch and one from QueryInterface, and each needs
  // its own Release.
  x->Release();
  d->Release();
}

TEST_F(TestComServerTest, ObjectWithoutTypeInformation) {
  // The number picks how the object refuses its type information: 0 as not implemented, 1 as an
  // element not found. A caller has to manage with either.
  const std::pair<LONG, HRESULT> kinds[] = {{0, E_NOTIMPL}, {1, TYPE_E_ELEMENTNOTFOUND}};
  for (const auto &kind : kinds) {
    IDispatch *p = Dispatch(QT_DISPID_NOTYPEINFO, {Long(kind.first)});
    ASSERT_TRUE(p);
    ITypeInfo *info = nullptr;
    EXPECT_EQ(p->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), kind.second);
    EXPECT_EQ(info, nullptr);
    // Names still resolve without type information, so late-bound calls remain possible on such an
    // object.
    const DISPID value = IdOf(p, L"Value"), add = IdOf(p, L"add");
    EXPECT_EQ(value, QT_DISPID_VALUE);
    EXPECT_EQ(add, QT_DISPID_PLAINADD);
    ASSERT_EQ(Call(p, value, DISPATCH_PROPERTYPUT, {}, nullptr, {{DISPID_PROPERTYPUT, Long(8)}}), S_OK);
    Var v, sum;
    ASSERT_EQ(Call(p, value, DISPATCH_PROPERTYGET, {}, &v.v), S_OK);
    EXPECT_EQ(v.Text(), L"8");
    ASSERT_EQ(Call(p, add, kGet, {Long(2), Long(3)}, &sum.v), S_OK);
    EXPECT_EQ(sum.Text(), L"5");
    p->Release();
  }
}

TEST_F(TestComServerTest, CollectionEnumeratesWithIndependentClones) {
  IDispatch *items = Dispatch(QT_DISPID_ITEMS);
  IDispatch *same = Dispatch(QT_DISPID_ITEMS);
  // Asking twice gives the same object and not a copy, but each answer carries its own reference.
  EXPECT_EQ(items, same);
  same->Release();
  EXPECT_EQ(IdOf(items, L"Count"), QT_DISPID_COUNT);
  // Item is the default member and _NewEnum has the fixed id by which script engines find a
  // collection's enumerator.
  EXPECT_EQ(IdOf(items, L"Item"), DISPID_VALUE);
  EXPECT_EQ(IdOf(items, L"_NewEnum"), DISPID_NEWENUM);
  Var count, first;
  ASSERT_EQ(Call(items, QT_DISPID_COUNT, DISPATCH_PROPERTYGET, {}, &count.v), S_OK);
  EXPECT_EQ(count.v.lVal, 3);
  // Items are counted from 1, so with three of them both 0 and 4 are out of range.
  ASSERT_EQ(Call(items, DISPID_VALUE, kGet, {Long(1)}, &first.v), S_OK);
  EXPECT_EQ(first.Text(), L"one");
  EXPECT_EQ(Call(items, DISPID_VALUE, kGet, {Long(4)}), DISP_E_BADINDEX);
  EXPECT_EQ(Call(items, DISPID_VALUE, kGet, {Long(0)}), DISP_E_BADINDEX);
  // Added before the enumerator is made, so that it has four items to walk.
  VARIANT four;
  four.vt = VT_BSTR;
  four.bstrVal = SysAllocString(L"four");
  ASSERT_EQ(Call(items, QT_DISPID_ADD, DISPATCH_METHOD, {four}), S_OK);
  VariantClear(&four);

  Var unknown;
  ASSERT_EQ(Call(items, DISPID_NEWENUM, kGet, {}, &unknown.v), S_OK);
  ASSERT_EQ(unknown.vt(), VT_UNKNOWN);
  IEnumVARIANT *e = nullptr;
  ASSERT_EQ(unknown.v.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void **>(&e)), S_OK);
  // Takes one item as text. Anything but exactly one item is turned into "<end>", so the position
  // of an enumerator can be checked by a simple comparison.
  auto next = [](IEnumVARIANT *en) {
    Var v;
    ULONG got = 0;
    if (en->Next(1, &v.v, &got) != S_OK || got != 1) return std::wstring(L"<end>");
    return v.Text();
  };
  EXPECT_EQ(next(e), L"one");
  IEnumVARIANT *clone = nullptr;
  // Cloned after one item was taken, so the clone starts at the second. Moving the original on to
  // "3.5" must not move the clone.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(next(e), L"2");
  EXPECT_EQ(next(e), L"3.5");
  EXPECT_EQ(next(clone), L"2");  // the clone keeps its own position
  EXPECT_EQ(next(e), L"four");
  EXPECT_EQ(next(e), L"<end>");
  EXPECT_EQ(clone->Reset(), S_OK);
  // From the start, skipping three leaves "four" as the next item. After that nothing is left, and
  // a further Skip(2) answers S_FALSE.
  EXPECT_EQ(clone->Skip(3), S_OK);
  EXPECT_EQ(next(clone), L"four");
  EXPECT_EQ(clone->Skip(2), S_FALSE);
  Var many[3];
  VARIANT raw[3];
  ULONG got = 9;
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Skip(2), S_OK);
  // Two of the four items were skipped, so a request for three gets the remaining two. S_FALSE
  // here means fewer than asked and not failure, and got tells how many slots were filled.
  EXPECT_EQ(e->Next(3, raw, &got), S_FALSE);
  EXPECT_EQ(got, 2u);
  // Only the filled slots are moved into owners that clear them; the others were never
  // initialised, and raw itself is not cleared.
  for (ULONG i = 0; i < got; i++) many[i].v = raw[i];
  EXPECT_EQ(many[1].Text(), L"four");
  clone->Release();
  e->Release();
  items->Release();
}

TEST_F(TestComServerTest, ArraysHaveTheirBoundsDimensionsAndStorageOrder) {
  struct Case {
    LONG vt, lbound;
    // Lengths, not upper bounds: the upper bound is the lower one plus the length minus 1, so -2
    // with length 2 ends at -1. Length 0 gives 0 to -1, an empty array.
    std::vector<LONG> dims;
    const wchar_t *describe;
  } cases[] = {
      {VT_I4, 1, {3}, L"vt=8195;dims=1;lb=1;ub=3;values=1,2,3"},
      {VT_VARIANT, 0, {3, 2}, L"vt=8204;dims=2;lb=0,0;ub=2,1;values=1,2,3,4,5,6"},
      {VT_BSTR, 1, {2, 2, 2}, L"vt=8200;dims=3;lb=1,1,1;ub=2,2,2;values=1,2,3,4,5,6,7,8"},
      {VT_R8, -2, {2}, L"vt=8197;dims=1;lb=-2;ub=-1;values=1,2"},
      {VT_UI1, 0, {0}, L"vt=8209;dims=1;lb=0;ub=-1;values="},
  };
  for (const Case &c : cases) {
    std::vector<VARIANT> args = {Long(c.vt), Long(c.lbound)};
    for (LONG d : c.dims) args.push_back(Long(d));
    Var a;
    ASSERT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, args, &a.v), S_OK) << c.describe;
    EXPECT_EQ(Describe(a.v), c.describe);
    EXPECT_EQ(SafeArrayGetDim(a.v.parray), c.dims.size());
  }
  // Storage order: the leftmost index runs fastest.
  Var grid;
  ASSERT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, {Long(VT_I4), Long(1), Long(3), Long(2)}, &grid.v), S_OK);
  for (LONG i = 1; i <= 3; i++)
    for (LONG j = 1; j <= 2; j++) {
      LONG at[2] = {i, j}, n = 0;
      ASSERT_EQ(SafeArrayGetElement(grid.v.parray, at, &n), S_OK);
      // For three rows, one step in i moves one place and one step in j moves three: element (2,
      // 2) is 1 + 3 + 1 = 5.
      EXPECT_EQ(n, (i - 1) + (j - 1) * 3 + 1);
    }
  Var empty;
  ASSERT_EQ(Call(server, QT_DISPID_EMPTYARRAY, kGet, {}, &empty.v), S_OK);
  EXPECT_EQ(Describe(empty.v), L"vt=8204;dims=1;lb=0;ub=-1;values=");
  // Three requests that must be refused: a negative length, 1000 by 1001 = 1001000 elements, and
  // an element type MakeArray does not fill.
  for (std::vector<VARIANT> bad : {std::vector<VARIANT>{Long(VT_I4), Long(0), Long(-1)},
                                    std::vector<VARIANT>{Long(VT_I4), Long(0), Long(1000), Long(1001)},
                                    std::vector<VARIANT>{Long(VT_DISPATCH), Long(0), Long(1)}}) {
    EXCEPINFO ex = {};
    EXPECT_EQ(Call(server, QT_DISPID_MAKEARRAY, kGet, bad, nullptr, {}, &ex), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
  }
}

TEST_F(TestComServerTest, TypeLibraryDescribesMembersAndConstants) {
  ITypeInfo *info = nullptr;
  ASSERT_EQ(server->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IQorTestServer);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // The count is copied because attr must not be used once it is released.
  const WORD funcs = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  // InOutLong's parameter is an in-out long*, Describe3's optional.
  bool sawInOut = false, sawOptional = false;
  // The members are searched by id, not by index. The two flags checked afterwards make the test
  // fail if a member is not in the library, instead of passing without having compared anything.
  for (WORD i = 0; i < funcs; i++) {
    FUNCDESC *fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    if (fd->memid == QT_DISPID_INOUTLONG) {
      sawInOut = true;
      ASSERT_EQ(fd->cParams, 1);
      // A long* is described in two steps: a pointer type whose target is VT_I4.
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_I4);
      EXPECT_EQ(fd->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
    }
    if (fd->memid == QT_DISPID_DESCRIBE3) {
      sawOptional = true;
      ASSERT_EQ(fd->cParams, 3);
      // Tested as one bit, since an optional parameter may carry other flags as well.
      EXPECT_TRUE(fd->lprgelemdescParam[2].paramdesc.wParamFlags & PARAMFLAG_FOPT);
    }
    info->ReleaseFuncDesc(fd);
  }
  EXPECT_TRUE(sawInOut);
  EXPECT_TRUE(sawOptional);
  BSTR names[4] = {};
  UINT got = 0;
  ASSERT_EQ(info->GetNames(QT_DISPID_DESCRIBE3, names, 4, &got), S_OK);
  // The member's name comes first and then its three parameters, so c is the fourth.
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(names[0], L"Describe3");
  EXPECT_STREQ(names[3], L"c");
  for (BSTR n : names) SysFreeString(n);

  ITypeLib *lib = nullptr;
  UINT index = 0;
  ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
  // The library now has its own reference, so the type description is no longer needed.
  info->Release();
  TLIBATTR *libAttr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(libAttr->guid, LIBID_QorTestLib);
  lib->ReleaseTLibAttr(libAttr);
  struct Enum {
    const GUID *guid;
    std::vector<std::pair<std::wstring, LONG>> items;
  } enums[] = {
      {&GUID_QorTestConstants, {{L"qtOne", 1}, {L"qtTwo", 2}, {L"qtBig", 100000}, {L"qtNegative", -5}}},
      {&GUID_QorTestColours, {{L"qtRed", 255}, {L"qtGreen", 65280}}},
  };
  for (const Enum &en : enums) {
    ITypeInfo *e = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*en.guid, &e), S_OK);
    TYPEATTR *ea = nullptr;
    ASSERT_EQ(e->GetTypeAttr(&ea), S_OK);
    EXPECT_EQ(ea->typekind, TKIND_ENUM);
    std::vector<std::pair<std::wstring, LONG>> seen;
    for (WORD i = 0; i < ea->cVars; i++) {
      VARDESC *vd = nullptr;
      ASSERT_EQ(e->GetVarDesc(i, &vd), S_OK);
      // The name and the value are copied before the description is released, because lpvarValue
      // points into it.
      seen.push_back({MemberName(e, vd->memid), vd->lpvarValue->lVal});
      e->ReleaseVarDesc(vd);
    }
    e->ReleaseTypeAttr(ea);
    e->Release();
    // The whole list is compared, so a constant that is missing, extra or out of order fails the
    // test too.
    EXPECT_EQ(seen, en.items);
  }
  lib->Release();

  // The registered library loads by its identity, and the class names its default source.
  ITypeLib *registered = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_QorTestLib, 1, 0, 0, &registered), S_OK);
  registered->Release();
  IProvideClassInfo2 *pci = nullptr;
  ASSERT_EQ(server->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void **>(&pci)), S_OK);
  GUID source = {};
  EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, DIID_IQorTestServerEvents);
  ITypeInfo *coclass = nullptr;
  ASSERT_EQ(pci->GetClassInfo(&coclass), S_OK);
  pci->Release();
  TYPEATTR *ca = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&ca), S_OK);
  EXPECT_EQ(ca->typekind, TKIND_COCLASS);
  // The class lists two interfaces, and index 1 is the event interface, marked below as both the
  // default and a source.
  EXPECT_EQ(ca->cImplTypes, 2);
  coclass->ReleaseTypeAttr(ca);
  INT flags = 0;
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  // The interface is reached through a reference number that only has meaning for this type
  // description, so the same object must resolve it.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
  ITypeInfo *events = nullptr;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &events), S_OK);
  TYPEATTR *evAttr = nullptr;
  ASSERT_EQ(events->GetTypeAttr(&evAttr), S_OK);
  EXPECT_EQ(evAttr->guid, DIID_IQorTestServerEvents);
  // Besides IDispatch's own functions, which a dispinterface's description lists first.
  std::vector<std::wstring> eventNames;
  for (WORD i = 0; i < evAttr->cFuncs; i++) {
    FUNCDESC *fd = nullptr;
    ASSERT_EQ(events->GetFuncDesc(i, &fd), S_OK);
    // The functions inherited from IUnknown and IDispatch have ids from 0x60000000 up; skipping
    // them leaves the events alone.
    if (fd->memid < 0x60000000) eventNames.push_back(MemberName(events, fd->memid));
    events->ReleaseFuncDesc(fd);
  }
  EXPECT_EQ(eventNames, (std::vector<std::wstring>{L"Ping", L"Ask"}));
  events->ReleaseTypeAttr(evAttr);
  events->Release();
  coclass->Release();
}

TEST_F(TestComServerTest, EventsReachASinkAndWriteBack) {
  IConnectionPoint *point = Point();
  ASSERT_TRUE(point);
  Sink sink;
  DWORD cookie = 0;
  // The cookie is the only way to end this connection later; the sink is in use by the server
  // until then.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(Text(QT_DISPID_SINKCOUNT, {}), L"1");
  VARIANT s;
  s.vt = VT_BSTR;
  s.bstrVal = SysAllocString(L"hey");
  // FirePing answers the number of sinks reached.
  EXPECT_EQ(Text(QT_DISPID_FIREPING, {Long(3), s}), L"1");
  VariantClear(&s);
  EXPECT_EQ(sink.seen, (std::vector<std::wstring>{L"Ping 3:3 8:hey"}));

  // By reference: the sink's writes come back, a BOOL as its 16 bits.
  sink.seen.clear();
  // Ask's three arguments arrive right to left, so the number is at index 2, the cancel flag at 1
  // and the text at 0. The old text is freed before it is replaced, as the callee must do with a
  // BSTR passed by reference.
  sink.handler = [](DISPID, DISPPARAMS *dp) {
    *dp->rgvarg[2].plVal += 10;
    *dp->rgvarg[1].pboolVal = 1;
    SysFreeString(*dp->rgvarg[0].pbstrVal);
    *dp->rgvarg[0].pbstrVal = SysAllocString(L"yes");
  };
  // 5 + 10 = 15. The flag is written as 1 and not as VARIANT_TRUE, and must come back as 1: the
  // server does not normalise it to -1.
  EXPECT_EQ(Text(QT_DISPID_FIREASK, {Long(5)}), L"n=15;cancel=1;text=yes");
  EXPECT_EQ(sink.seen, (std::vector<std::wstring>{L"Ask 16387:5 16395:0 16392:ask"}));
  // A second sink sees the first one's writes; one answering IDispatch only is accepted too.
  Sink second;
  second.answersEventIid = false;
  second.handler = [](DISPID, DISPPARAMS *dp) { *dp->rgvarg[1].pboolVal = VARIANT_TRUE; };
  DWORD cookie2 = 0;
  ASSERT_EQ(point->Advise(&second, &cookie2), S_OK);
  // The first sink adds 10 to 0 and the second turns the flag from 1 to -1. Both write to the same
  // variables, so the answer holds the work of both.
  EXPECT_EQ(Text(QT_DISPID_FIREASK, {Long(0)}), L"n=10;cancel=-1;text=yes");
  EXPECT_EQ(second.seen.back(), L"Ask 16387:10 16395:1 16392:yes");
  EXPECT_EQ(point->Unadvise(cookie2), S_OK);
  // A cookie is good for one disconnection only.
  EXPECT_EQ(point->Unadvise(cookie2), CONNECT_E_NOCONNECTION);

  // Re-entrancy: a handler that calls back into the server.
  sink.seen.clear();
  int depth = 0;
  sink.handler = [&](DISPID id, DISPPARAMS *dp) {
    // Only the first Ping, whose number is 1, fires again. The inner one carries 2 and returns
    // here, which ends the recursion.
    if (id != QT_DISPID_PING || dp->rgvarg[1].lVal != 1) return;
    depth++;
    VARIANT inner;
    inner.vt = VT_BSTR;
    inner.bstrVal = SysAllocString(L"again");
    EXPECT_EQ(Call(server, QT_DISPID_FIREPING, DISPATCH_METHOD, {Long(2), inner}), S_OK);
    VariantClear(&inner);
    depth--;
  };
  VARIANT first;
  first.vt = VT_BSTR;
  first.bstrVal = SysAllocString(L"first");
  ASSERT_EQ(Call(server, QT_DISPID_FIREPING, DISPATCH_METHOD, {Long(1), first}), S_OK);
  VariantClear(&first);
  // The outer event is recorded before its handler runs, so it stands before the one fired from
  // inside it.
  EXPECT_EQ(sink.seen, (std::vector<std::wstring>{L"Ping 3:1 8:first", L"Ping 3:2 8:again"}));

  // FireNested: the inner Ping arrives inside the outer one's handling when the sink handles
  // messages meanwhile, and after it otherwise.
  for (bool pump : {true, false}) {
    sink.seen.clear();
    // Counts how many handlers are active at once. The order of the recorded events is the same
    // with and without message handling, so only this depth tells nested delivery from one after
    // the other.
    int level = 0, deepest = 0;
    sink.handler = [&](DISPID, DISPPARAMS *) {
      level++;
      deepest = std::max(deepest, level);
      if (pump) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      }
      level--;
    };
    // The answer tells whether the inner event arrived during the outer one's handling. In either
    // case both events have been delivered by the time the call returns.
    EXPECT_EQ(Text(QT_DISPID_FIRENESTED, {}), pump ? L"1" : L"0");
    EXPECT_EQ(sink.seen, (std::vector<std::wstring>{L"Ping 3:1 8:outer", L"Ping 3:2 8:inner"}));
    EXPECT_EQ(deepest, pump ? 2 : 1);
  }

  // A sink that disconnects itself inside its handler.
  sink.seen.clear();
  // The connection is removed while the server is still delivering to it, so the server's walk
  // over its sinks has to survive the change.
  sink.handler = [&](DISPID, DISPPARAMS *) { EXPECT_EQ(point->Unadvise(cookie), S_OK); };
  // The event still counts as delivered to one sink; the next Ping reaches none.
  EXPECT_EQ(Text(QT_DISPID_FIREPING, {Long(4), Long(4)}), L"1");
  EXPECT_EQ(Text(QT_DISPID_SINKCOUNT, {}), L"0");
  EXPECT_EQ(Text(QT_DISPID_FIREPING, {Long(5), Long(5)}), L"0");
  EXPECT_EQ(sink.seen.size(), 1u);
  // The sinks are about to leave the stack, so a reference still held by the server would point to
  // a dead object.
  EXPECT_EQ(sink.refs, 1);
  EXPECT_EQ(second.refs, 1);
  IConnectionPointContainer *container = nullptr;
  ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
  IEnumConnectionPoints *points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint *listed = nullptr;
  ULONG n = 0;
  ASSERT_EQ(points->Next(1, &listed, &n), S_OK);
  // The pointer equals the one FindConnectionPoint gave, and the next request finds no second
  // point.
  EXPECT_EQ(listed, point);
  listed->Release();
  EXPECT_EQ(points->Next(1, &listed, &n), S_FALSE);
  points->Release();
  container->Release();
  point->Release();
}

TEST_F(TestComServerTest, FailRaisesAnException) {
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"it failed");
  EXCEPINFO ex = {};
  // The number is above the range of a LONG, so it is cast and comes back in scode with the same
  // bits.
  EXPECT_EQ(Call(server, QT_DISPID_FAIL, DISPATCH_METHOD, {Long(static_cast<LONG>(0x800A0005)), text}, nullptr, {}, &ex),
            DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, static_cast<SCODE>(0x800A0005));
  EXPECT_STREQ(ex.bstrSource, L"QorTest");
  EXPECT_STREQ(ex.bstrDescription, L"it failed");
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrDescription);
  EXCEPINFO zero = {};
  // A code of 0 would mean success, so the server raises E_FAIL in its place. The text can be sent
  // again because the first call did not take it over.
  EXPECT_EQ(Call(server, QT_DISPID_FAIL, DISPATCH_METHOD, {Long(0), text}, nullptr, {}, &zero), DISP_E_EXCEPTION);
  EXPECT_EQ(zero.scode, E_FAIL);
  SysFreeString(zero.bstrSource);
  SysFreeString(zero.bstrDescription);
  VariantClear(&text);
}

TEST_F(TestComServerTest, LiveObjectsGoBackAfterRelease) {
  {
    IDispatch *expando = Dispatch(QT_DISPID_CREATEEXPANDO);
    IDispatch *plain = Dispatch(QT_DISPID_NOTYPEINFO);
    IDispatch *items = Dispatch(QT_DISPID_ITEMS);
    Var e;
    ASSERT_EQ(Call(items, DISPID_NEWENUM, kGet, {}, &e.v), S_OK);
    IDispatch *other = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QorTestServer, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void **>(&other)),
              S_OK);
    // The five are the expando, the plain object, the collection, its enumerator and the second
    // server. The first server is already in the baseline.
    EXPECT_EQ(Live(), start + 5);
    other->Release();
    plain->Release();
    expando->Release();
    items->Release();  // the server keeps its collection
  }
  // The block has ended, so e has released the enumerator. What remains above the baseline is the
  // collection, which the server made on first request and still holds.
  EXPECT_EQ(Live(), start + 1);
}

}  // namespace
