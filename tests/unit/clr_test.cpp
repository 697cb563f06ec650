// The pieces of the CLR host that need no .NET runtime: the VARTYPE names, typed values, the
// argument holder, the shared empty argument array, the object wrapper's checks, the exception
// mapping, and what the host does when no runtime is installed (as under this Wine).
#include <gtest/gtest.h>
#include <thread>
#include "com/clr_entries.h"
#include "com/clr_host.h"
#include "engine/error_numbers.h"
#include "tests/unit/test_support.h"

namespace {

// An IUnknown that counts its references and never deletes itself.
struct CountedUnknown : IUnknown {
  // Starts at 1 for the test's own reference, so a test that reads 1 at the end has shown that
  // each reference taken was also given back.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    // The order matters: a null out is refused before it is written, and *out is cleared before
    // the IID is compared, so a refused question leaves null behind.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  // Reaching zero frees nothing, because the tests keep these objects on the stack and read refs
  // after the last release.
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
};

// Stores the pointer without an AddRef. Where the receiver takes the value over, as CreateTypeCast
// and the wrapper do, the test must add the reference first.
VARIANT UnknownVariant(IUnknown *u) {
  VARIANT v;
  v.vt = VT_UNKNOWN;
  v.punkVal = u;
  return v;
}

// A type-only wrapper with no type: enough for every check made before reflection is reached.
CDotNet::CDotNetDisp *BareWrapper(VARIANT target = VARIANT{}) {
  CDotNet::CDotNetDisp *d = nullptr;
  // The target moves into the wrapper together with its reference. EXPECT is used because ASSERT
  // returns without a value, which does not compile in a function that returns a pointer.
  EXPECT_EQ(CDotNet::CDotNetDisp::Create(1, &target, nullptr, nullptr, nullptr, &d), S_OK);
  return d;
}

TEST(ClrTypeNames, TableOfVarTypes) {
  struct Case {
    VARTYPE vt;
    const wchar_t *name;
  } cases[] = {
      {VT_I2, L"System.Int16"},       {VT_I4, L"System.Int32"},      {VT_R4, L"System.Single"},
      {VT_R8, L"System.Double"},      {VT_DATE, L"System.DateTime"}, {VT_BSTR, L"System.String"},
      {VT_DISPATCH, L"System.Object"}, {VT_UNKNOWN, L"System.Object"}, {VT_BOOL, L"System.Boolean"},
      {VT_DECIMAL, L"System.Decimal"}, {VT_I1, L"System.SByte"},     {VT_UI1, L"System.Byte"},
      {VT_UI2, L"System.UInt16"},     {VT_UI4, L"System.UInt32"},    {VT_I8, L"System.Int64"},
      {VT_UI8, L"System.UInt64"},     {VT_INT, L"System.IntPtr"},    {VT_ARRAY | VT_I4, L"System.Array"},
      {VT_ARRAY | VT_VARIANT, L"System.Array"}, {VT_ARRAY | VT_CY, L"System.Array"},
  };
  // The array flag decides before the element type does: VT_CY alone has no name, yet VT_ARRAY |
  // VT_CY is System.Array.
  for (const Case &c : cases) {
    BSTR name = nullptr;
    // The name is not freed here, since the cache hands the same pointer out again and a freed one
    // would be left dangling for later callers.
    ASSERT_EQ(VarTypeToClrTypeName(c.vt, &name), S_OK) << "vt " << c.vt;
    EXPECT_STREQ(name, c.name) << "vt " << c.vt;
  }
  // VT_BYREF | VT_I4 belongs here although VT_I4 has a name, so the by-reference flag is not
  // stripped before the lookup.
  const VARTYPE unnamed[] = {VT_EMPTY, VT_NULL, VT_CY, VT_ERROR, VT_VARIANT, VT_UINT, VT_RECORD, VT_BYREF | VT_I4};
  for (VARTYPE vt : unnamed) {
    // Starts as a non-null pointer so that the null checked below must have been written by the
    // failing call.
    BSTR name = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(VarTypeToClrTypeName(vt, &name), DISP_E_TYPEMISMATCH) << "vt " << vt;
    EXPECT_EQ(name, nullptr) << "vt " << vt;
  }
}

TEST(ClrTypeNames, EachNameIsMadeOnce) {
  BSTR a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(VarTypeToClrTypeName(VT_DISPATCH, &a), S_OK);
  ASSERT_EQ(VarTypeToClrTypeName(VT_UNKNOWN, &b), S_OK);
  ASSERT_EQ(VarTypeToClrTypeName(VT_DISPATCH, &c), S_OK);
  // This compares the pointers and not the texts: two equal strings made separately would fail
  // here.
  EXPECT_EQ(a, b) << "VT_DISPATCH and VT_UNKNOWN share one entry";
  EXPECT_EQ(a, c) << "the cached name is handed out again";
}

TEST(ClrTypeCast, InterfacesAndReferences) {
  CountedUnknown inner;
  VARIANT value = UnknownVariant(&inner);
  inner.AddRef();  // the reference that moves into the cast
  IUnknown *cast = nullptr;
  ASSERT_EQ(CreateTypeCast(SysAllocString(L"System.Object"), &value, &cast), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY) << "the value belongs to the cast object now";
  // One reference is the test's own and one was added above. The move itself adds none.
  EXPECT_EQ(inner.refs, 2);

  void *out = nullptr;
  ASSERT_EQ(cast->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, cast);
  ASSERT_EQ(cast->QueryInterface(IID_TypeCastIdentity, &out), S_OK);
  EXPECT_EQ(out, cast);
  // The count was 1 after creation and 3 after the two successful queries, so the two releases
  // answer 2 and then 1.
  EXPECT_EQ(cast->Release(), 2u) << "each answered question added one reference";
  EXPECT_EQ(cast->Release(), 1u);
  out = reinterpret_cast<void *>(1);
  EXPECT_EQ(cast->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A typed value must not pass for an object wrapper, because the two identity IIDs are how each
  // kind is recognised.
  EXPECT_EQ(cast->QueryInterface(IID_DotNetDispIdentity, &out), E_NOINTERFACE);
  EXPECT_EQ(cast->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  VARIANT held = UnknownVariant(cast);
  CTypeCast *typed = TypeCastOf(held);
  ASSERT_NE(typed, nullptr);
  EXPECT_STREQ(typed->Name(), L"System.Object");
  EXPECT_EQ(typed->Value().punkVal, &inner);
  // AddRef answers 2 only if the count was still 1 after TypeCastOf. The pointer in typed is
  // therefore borrowed and is valid only while cast lives.
  EXPECT_EQ(cast->AddRef(), 2u) << "TypeCastOf keeps no reference";
  cast->Release();

  EXPECT_EQ(cast->Release(), 0u);
  EXPECT_EQ(inner.refs, 1) << "the last release cleared the value";
  // An object that is no cast gives null, and its count is checked too, because a leaked query
  // would raise it to 2.
  VARIANT other = UnknownVariant(&inner);
  EXPECT_EQ(TypeCastOf(other), nullptr);
  EXPECT_EQ(inner.refs, 1);
}

TEST(ClrArgs, ValuesAreBorrowedAndZeroed) {
  BSTR text = SysAllocString(L"borrowed");
  CountedUnknown object;
  ClrArgs args;
  // The order is Prepare with the count, then the stores, then Unlock, and only then are the
  // values read back.
  ASSERT_EQ(args.Prepare(3), S_OK);
  VARIANT s;
  s.vt = VT_BSTR;
  s.bstrVal = text;
  args.StoreValue(0, s);
  args.StoreValue(1, UnknownVariant(&object));
  // A wrapper passes the object it wraps.
  object.AddRef();
  // The AddRef above raised the count to 2, and that second reference now belongs to the wrapper.
  CDotNet::CDotNetDisp *wrapper = BareWrapper(UnknownVariant(&object));
  VARIANT w;
  w.vt = VT_DISPATCH;
  w.pdispVal = wrapper;
  args.StoreValue(2, w);
  args.Unlock();
  ASSERT_TRUE(args.Ready());
  EXPECT_EQ(args.ValueAt(0)->bstrVal, text) << "a bitwise copy";
  EXPECT_EQ(args.ValueAt(1)->punkVal, &object);
  EXPECT_EQ(args.ValueAt(2)->vt, VT_UNKNOWN) << "the wrapped object, not the wrapper";
  EXPECT_EQ(args.ValueAt(2)->punkVal, &object);
  // An index equal to the count gives null instead of a pointer past the end of the array.
  EXPECT_EQ(args.ValueAt(3), nullptr);
  // Entries 1 and 2 both point to the object, yet the count is still the test's reference plus the
  // wrapper's.
  EXPECT_EQ(object.refs, 2) << "storing adds no reference";

  // Destroying a SAFEARRAY of VARIANTs clears its elements, so entries that were still filled
  // would free the text and release the object twice. They have to be zeroed before the old array
  // goes.
  ASSERT_EQ(args.Prepare(1), S_OK) << "the old arrays go";
  EXPECT_EQ(object.refs, 2) << "destroying the value array released nothing of the caller's";
  EXPECT_EQ(SysStringLen(text), 8u);
  EXPECT_STREQ(text, L"borrowed");
  EXPECT_FALSE(args.Ready());
  args.Unlock();
  wrapper->Release();
  EXPECT_EQ(object.refs, 1) << "the wrapper released its target";
  SysFreeString(text);
}

TEST(ClrArgs, TypesNeedTheRuntime) {
  ClrArgs args;
  ASSERT_EQ(args.Prepare(1), S_OK);
  VARIANT v;
  v.vt = VT_CY;
  v.cyVal.int64 = 0;
  // The type name is looked up before the type itself, so a VARTYPE without a name fails
  // differently from one whose type cannot be loaded.
  EXPECT_EQ(args.SetArgument(0, v), DISP_E_TYPEMISMATCH) << "no .NET name for VT_CY";
  v.vt = VT_I4;
  v.lVal = 7;
  EXPECT_EQ(args.SetArgument(0, v), E_FAIL) << "without mscorlib no type can be had";
  VARIANT inner;
  inner.vt = VT_I4;
  inner.lVal = 1;
  IUnknown *cast = nullptr;
  ASSERT_EQ(CreateTypeCast(SysAllocString(L"System.Int64"), &inner, &cast), S_OK);
  // For a typed value the name comes from the cast and not from the VARTYPE inside it, hence a
  // different error from the plain VT_I4 above.
  EXPECT_EQ(args.SetArgument(0, UnknownVariant(cast)), CLR_E_TYPE_NOT_FOUND) << "no domain knows the name";
  // The same value gave E_FAIL at index 0, so this answer shows that the index is checked before
  // any type is looked for.
  EXPECT_EQ(args.SetArgument(1, v), E_INVALIDARG) << "past the count";
  args.Unlock();
  cast->Release();
}

TEST(ClrEmptyArgs, SharedByTwoContextsUntilTheLastGoes) {
  // The count is shared by the whole process, so the tests compare with its value at the start and
  // do not expect zero.
  const uint32_t before = EmptyArgsUsers();
  TestContext a, b;
  CDotNet *hostA = GetDotNet(a.ctx());
  CDotNet *hostB = GetDotNet(b.ctx());
  ASSERT_NE(hostA, nullptr);
  ASSERT_NE(hostB, nullptr);
  EXPECT_EQ(GetDotNet(a.ctx()), hostA) << "one host per context";
  // GetDotNet was called three times but made two hosts, and each host counts as one user.
  EXPECT_EQ(EmptyArgsUsers(), before + 2);
  // Acquired and released at once just to learn the address. The two hosts keep the array alive in
  // between.
  SAFEARRAY *shared = AcquireEmptyArgs();
  ReleaseEmptyArgs();
  ASSERT_NE(shared, nullptr);

  DeleteDotNet(a.ctx());
  EXPECT_EQ(a.ctx()->DotNetHost, nullptr);
  EXPECT_EQ(EmptyArgsUsers(), before + 1) << "the other context still holds the array";
  SAFEARRAY *again = AcquireEmptyArgs();
  EXPECT_EQ(again, shared) << "still the same array, not freed under the other context";
  EXPECT_EQ(SafeArrayGetDim(again), 1u);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(again, &vt), S_OK);
  EXPECT_EQ(vt, VT_UNKNOWN);
  ReleaseEmptyArgs();

  // A wrapper holds it too, past both hosts.
  CDotNet::CDotNetDisp *wrapper = BareWrapper();
  DeleteDotNet(b.ctx());
  EXPECT_EQ(EmptyArgsUsers(), before + 1);
  wrapper->Release();
  EXPECT_EQ(EmptyArgsUsers(), before);
}

TEST(ClrEmptyArgs, ContextShutDownDeletesItsHost) {
  const uint32_t before = EmptyArgsUsers();
  {
    // The inner scope ends the context, and its shutdown has to delete the host without a call to
    // DeleteDotNet.
    TestContext c;
    ASSERT_NE(GetDotNet(c.ctx()), nullptr);
    EXPECT_EQ(EmptyArgsUsers(), before + 1);
  }
  EXPECT_EQ(EmptyArgsUsers(), before) << "phase 99 deleted the host";
}

TEST(ClrWrapper, IdentityAndTypeInformation) {
  CDotNet::CDotNetDisp *d = BareWrapper();
  void *out = reinterpret_cast<void *>(1);
  // Success with a null pointer means that the answer is the HRESULT alone. No reference is added,
  // so the caller has nothing to release.
  EXPECT_EQ(d->QueryInterface(IID_DotNetDispIdentity, &out), S_OK);
  EXPECT_EQ(out, nullptr) << "the identity question is answered without a pointer";
  ASSERT_EQ(d->QueryInterface(IID_IDispatch, &out), S_OK);
  EXPECT_EQ(out, static_cast<IDispatch *>(d));
  // The count falls from 2 to 1, which also proves that the identity question above added nothing.
  EXPECT_EQ(d->Release(), 1u);
  EXPECT_EQ(d->QueryInterface(clr::IID__Type, &out), E_NOINTERFACE) << "a wrapper without a type";
  EXPECT_EQ(d->QueryInterface(IID_TypeCastIdentity, &out), E_NOINTERFACE);
  EXPECT_EQ(d->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  UINT count = 5;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(d->GetTypeInfoCount(nullptr), E_POINTER);
  ITypeInfo *info = nullptr;
  // The index is checked before the answer that there is no type information: 1 is a bad index,
  // while 0 is a valid one that is not implemented.
  EXPECT_EQ(d->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(d->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(d->GetTypeInfo(0, 0, nullptr), E_POINTER);

  VARIANT w;
  w.vt = VT_DISPATCH;
  w.pdispVal = d;
  VARIANT target;
  // True tells that the variant holds a wrapper, even though the wrapped target is VT_EMPTY. The
  // two must not be confused.
  EXPECT_TRUE(GetClrObjectVariantRaw(w, &target));
  EXPECT_EQ(target.vt, VT_EMPTY);
  EXPECT_EQ(d->Release(), 0u);
}

TEST(ClrWrapper, ArgumentChecks) {
  CDotNet::CDotNetDisp *d = BareWrapper();
  LPOLESTR names[2] = {const_cast<LPOLESTR>(L"Length"), const_cast<LPOLESTR>(L"x")};
  // Both ids start at 7, so the checks below show that each one is overwritten with DISPID_UNKNOWN
  // and not just the first.
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 0, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME) << "no type, no member";
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  // One Invoke each: args and named are the two counts in DISPPARAMS, namedId fills the named
  // DISPIDs, and noParams passes a null pointer instead.
  struct Case {
    DISPID id;
    WORD flags;
    UINT args, named;
    DISPID namedId;
    bool noParams;
    HRESULT expected;
    const char *what;
  } cases[] = {
      {0, DISPATCH_METHOD, 0, 0, 0, true, E_POINTER, "no DISPPARAMS"},
      {0, 0, 0, 0, 0, false, E_INVALIDARG, "no call kind"},
      {0, 16, 0, 0, 0, false, E_INVALIDARG, "flags above 15"},
      {0, DISPATCH_METHOD, 0, 1, 0, false, E_INVALIDARG, "more named than arguments"},
      {0, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET, 1, 1, DISPID_PROPERTYPUT, false, E_INVALIDARG, "put with get"},
      {0, DISPATCH_PROPERTYPUT, 1, 0, 0, false, DISP_E_PARAMNOTOPTIONAL, "put without its named argument"},
      {0, DISPATCH_PROPERTYPUT, 1, 1, 3, false, DISP_E_PARAMNOTOPTIONAL, "put with another named argument"},
      {0, DISPATCH_PROPERTYPUT, 2, 2, DISPID_PROPERTYPUT, false, E_INVALIDARG, "put with two named arguments"},
      {0, DISPATCH_METHOD, 1, 1, 3, false, E_INVALIDARG, "named arguments of a method"},
      {DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, 0, 0, false, E_NOINTERFACE, "enumerating no object"},
      {-7, DISPATCH_METHOD, 0, 0, 0, false, DISP_E_MEMBERNOTFOUND, "another negative DISPID"},
      {0, DISPATCH_METHOD, 0, 0, 0, false, DISP_E_MEMBERNOTFOUND, "a DISPID never handed out"},
  };
  for (const Case &c : cases) {
    VARIANT args[2] = {};
    DISPID named[2] = {c.namedId, c.namedId};
    DISPPARAMS params = {args, named, c.args, c.named};
    VARIANT result;
    // The result starts as VT_I4 so that VT_EMPTY afterwards proves that Invoke resets it even on
    // calls it refuses early.
    result.vt = VT_I4;
    EXCEPINFO exception;
    // Filled with a nonzero pattern for the same reason: a zero scode can then only come from
    // Invoke clearing the structure.
    memset(&exception, 0x55, sizeof exception);
    EXPECT_EQ(d->Invoke(c.id, IID_NULL, 0, c.flags, c.noParams ? nullptr : &params, &result, &exception, nullptr),
              c.expected)
        << c.what;
    EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
    EXPECT_EQ(exception.scode, 0) << c.what;
  }
  DISPPARAMS none = {};
  EXPECT_EQ(d->Invoke(0, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  d->Release();
}

TEST(ClrWrapper, RefusesOtherThreads) {
  CDotNet::CDotNetDisp *d = BareWrapper();
  HRESULT names = S_OK, invoke = S_OK, info = S_OK;
  // The new thread only collects results. They start as S_OK, which none of the checks accepts, so
  // a call that was skipped would show.
  std::thread other([&] {
    LPOLESTR name = const_cast<LPOLESTR>(L"Length");
    DISPID id = 0;
    names = d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    DISPPARAMS none = {};
    VARIANT result;
    invoke = d->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    ITypeInfo *ti = nullptr;
    info = d->GetTypeInfo(0, 0, &ti);
  });
  // The join must come before the results are read, or the two threads would race on them.
  other.join();
  EXPECT_EQ(names, E_UNEXPECTED);
  EXPECT_EQ(invoke, E_UNEXPECTED);
  EXPECT_EQ(info, E_UNEXPECTED);
  LPOLESTR name = const_cast<LPOLESTR>(L"Length");
  DISPID id = 0;
  // The same question on the creating thread gets the ordinary answer for a wrapper without a
  // type, so the refusals above came from the thread check.
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME) << "its own thread is served";
  d->Release();
}

TEST(ClrExceptions, MappedOnlyForTheRuntimesFacility) {
  EXCEPINFO info = {};
  // Clears the thread's error object, since one left by an earlier test would be picked up by the
  // calls below.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(MapClrException(E_FAIL, &info), E_FAIL) << "not a .NET exception";
  // Bits 16 to 28 of this code hold 0x13, the facility of the .NET runtime. E_FAIL has facility 0
  // and is passed through.
  const HRESULT clrError = HRESULT(0x80131509);
  EXPECT_EQ(MapClrException(clrError, &info), clrError) << "no error information";
  EXPECT_EQ(MapClrException(clrError, nullptr), clrError) << "no EXCEPINFO";

  ICreateErrorInfo *create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetSource(const_cast<LPOLESTR>(L"clrtest source"));
  create->SetDescription(const_cast<LPOLESTR>(L"clrtest message"));
  IErrorInfo *error = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&error)), S_OK);
  BSTR source = nullptr, message = nullptr;
  GetClrErrorText(error, &source, &message);
  EXPECT_STREQ(source, L"clrtest source");
  EXPECT_STREQ(message, L"clrtest message");
  // GetClrErrorText hands out strings that the caller owns.
  SysFreeString(source);
  SysFreeString(message);
  SetErrorInfo(0, error);
  // SetErrorInfo keeps a reference of its own, so both local pointers can go before the mapping
  // reads the error.
  error->Release();
  create->Release();
  EXPECT_EQ(MapClrException(clrError, &info), DISP_E_EXCEPTION);
  EXPECT_STREQ(info.bstrSource, L"clrtest source");
  EXPECT_STREQ(info.bstrDescription, L"clrtest message");
  // The return value becomes the general DISP_E_EXCEPTION, and the original code survives in scode
  // alone.
  EXPECT_EQ(info.scode, clrError);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
}

class ClrHostTest : public ::testing::Test {
 protected:
  // Must stay above ctx: members are initialised in the order of declaration, and ctx is taken
  // from context.
  TestContext context;
  BDS *ctx = context.ctx();
};

TEST_F(ClrHostTest, NoRuntimeInstalled) {
  ICorRuntimeHost *runtime = reinterpret_cast<ICorRuntimeHost *>(1);
  EXPECT_EQ(CDotNet::BindRuntime(&runtime, nullptr), E_NOTIMPL) << "MSCorEE.dll is not there";
  EXPECT_EQ(runtime, nullptr);
  CDotNet *host = GetDotNet(ctx);
  ASSERT_NE(host, nullptr);
  // Reset before each call so that the number checked afterwards belongs to that call.
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->Initialize(ctx), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_RUNTIME_LOAD);
  EXPECT_FALSE(host->Initialized());
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->LoadAssembly(ctx, L"System"), 0) << "no domain";
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_ASSEMBLY_LOAD);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->LoadAssemblyAny(ctx, L"System"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_ASSEMBLY_LOAD);
  IDispatch *made = nullptr;
  VARIANT object = UnknownVariant(nullptr);
  // Wrapping a null object needs no runtime: it succeeds and gives a null pointer, so S_OK alone
  // does not promise an object.
  EXPECT_EQ(WrapClrObject(ctx, &object, &made), S_OK);
  EXPECT_EQ(made, nullptr);
  CountedUnknown plain;
  EXPECT_EQ(ClrDispatchOf(ctx, &plain), nullptr) << "the runtime does not run";
  EXPECT_EQ(plain.refs, 1);
}

TEST_F(ClrHostTest, OptionsBeforeTheRuntime) {
  CDotNet *host = GetDotNet(ctx);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->SetVersion(ctx, L"v2.0.50727"), 1);
  EXPECT_STREQ(host->Version(), L"v2.0.50727");
  EXPECT_EQ(host->SetVersion(ctx, L""), 1);
  EXPECT_EQ(host->Version(), nullptr) << "an empty text clears it";
  EXPECT_EQ(host->SetAppBase(ctx, L"C:\\clrtest"), 1);
  EXPECT_STREQ(host->AppBase(), L"C:\\clrtest");
  EXPECT_EQ(host->SetAppBase(ctx, nullptr), 1);
  EXPECT_EQ(host->AppBase(), nullptr);
  EXPECT_EQ(host->Initialize(ctx), 0);
  // Only the failed Initialize comes before this, so a start that fails must not lock the options.
  EXPECT_EQ(host->SetVersion(ctx, L"v4.0.30319"), 1) << "a failed start can be tried again with other options";
}

TEST_F(ClrHostTest, TypedValuesWithoutTheRuntime) {
  CDotNet *host = GetDotNet(ctx);
  ASSERT_NE(host, nullptr);
  // An arbitrary marker: CreateCastObject may change the number on its way but must restore it.
  ctx->ErrorNumber = 1234;
  VARIANT value;
  value.vt = VT_I4;
  value.lVal = 42;
  VARIANT typed;
  ASSERT_EQ(host->CreateCastObject(ctx, L"System.Int64", value, &typed), 1);
  EXPECT_EQ(ctx->ErrorNumber, 1234) << "the saved error number is put back";
  ASSERT_EQ(typed.vt, VT_UNKNOWN);
  CTypeCast *cast = TypeCastOf(typed);
  ASSERT_NE(cast, nullptr);
  EXPECT_STREQ(cast->Name(), L"System.Int64");
  EXPECT_EQ(cast->Value().vt, VT_I4);
  EXPECT_EQ(cast->Value().lVal, 42);

  // Typed again: the new one holds the first one's value, not the first one.
  VARIANT again;
  ASSERT_EQ(host->CreateCastObject(ctx, L"System.Object", typed, &again), 1);
  CTypeCast *second = TypeCastOf(again);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->Name(), L"System.Object");
  // Had the first cast been nested as it was, this would read VT_UNKNOWN.
  EXPECT_EQ(second->Value().vt, VT_I4);
  EXPECT_FALSE(host->Initialized()) << "typing never starts the runtime";
  VariantClear(&again);
  VariantClear(&typed);
}

}  // namespace
