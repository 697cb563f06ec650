// The .NET object wrapper over reflection objects made by the test: fake _Type, _MemberInfo,
// _Assembly and _AppDomain objects whose vtable slots are those of com/clr_interfaces.h. They show
// the wrapper's member resolution, binding flags, argument types, typed arguments, result wrapping
// and enumeration; the real runtime's objects are only reached on Windows.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "com/clr_host.h"
#include "engine/error_numbers.h"
#include "tests/unit/test_support.h"

using namespace clr;

namespace {

// Each fake's table holds this many pointers, so the number must exceed the highest slot that is
// set or called through a fake. SetSlot checks the slots it sets; a direct call beyond the table
// would read past it.
constexpr int SLOTS = 200;

// The vtable slot of a virtual member function (the ABI keeps 1 + its byte offset).
template <class M>
int Slot(M member) {
  // A pointer to a virtual member function is two words here: the encoded slot offset, then the
  // adjustment of this. The assertion stops the build where the layout has another size. With
  // 8-byte pointers a first word of 25 gives (25 - 1) / 8 = slot 3.
  uintptr_t raw[2];
  static_assert(sizeof member == sizeof raw);
  memcpy(raw, &member, sizeof raw);
  return int((raw[0] - 1) / sizeof(void *));
}

// What the fakes were asked.
struct Log {
  std::vector<std::wstring> invoked;   // member names given to InvokeMember
  std::vector<BindingFlags> flags;
  std::vector<UINT> argCounts;
  std::vector<std::vector<std::wstring>> methodTypes;   // GetMethod's type lists
  std::vector<std::vector<VARIANT>> values;             // InvokeMember's argument values
  int constructed = 0;                                  // ConstructorInfo.Invoke calls
  int created = 0;                                      // Assembly.CreateInstance calls
  std::wstring loaded;                                  // AppDomain.Load's last name
} g_log;

// One fake reflection object: a vtable of its own whose unset slots answer E_NOTIMPL.
struct Fake {
  // Must stay the first member: the fakes are handed out by reinterpret_cast as COM interfaces,
  // and a caller takes an interface's first word for its vtable pointer.
  void **vtbl;
  // The count starts at one, which belongs to whoever wrote new Fake(). Handing the pointer out
  // through an out parameter passes that reference on; keeping it as well needs another increment.
  LONG refs = 1;
  std::vector<GUID> answers;                 // interfaces it answers with itself
  std::wstring name;                         // a type's or member's name
  MemberTypes kind = 0;                      // a member's kind
  std::map<std::wstring, MemberTypes> members;   // a type's members
  std::vector<std::wstring> knownTypes;      // an assembly's types
  std::vector<std::wstring> overload;        // a type's one method signature (empty: none)
  // Owns one reference, given back by the destructor. The enumeration test also uses this field,
  // there for the enumerator that its collection answers with.
  Fake *objectType = nullptr;                // _Object::GetType's answer
  // The defaults describe a concrete class with one public constructor that matches any arguments,
  // so a test sets just the traits in which its type differs.
  bool isAbstract = false, isClass = true, isValueType = false;
  int constructors = 1;                       // public constructors
  bool constructorMatches = true;             // GetConstructor finds one for the argument types
  VARTYPE defaultType = VT_EMPTY;             // what Assembly.CreateInstance makes (VT_EMPTY: nothing)
  void *table[SLOTS];
  Fake();
  ~Fake();
};

// A call that reaches a slot no handler was set for gets a failed HRESULT, which the tests can
// see, instead of a jump through an empty pointer.
HRESULT STDMETHODCALLTYPE NotImplemented() { return E_NOTIMPL; }

// An answered interface gets the same object and table whatever the IID, so a fake that lists
// several IIDs serves them all from one set of slots. IUnknown needs no entry in the list.
HRESULT STDMETHODCALLTYPE FakeQueryInterface(Fake *self, REFIID riid, void **out) {
  *out = nullptr;
  bool answered = IsEqualIID(riid, IID_IUnknown);
  for (const GUID &g : self->answers) answered = answered || IsEqualIID(riid, g);
  if (!answered) return E_NOINTERFACE;
  ++self->refs;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE FakeAddRef(Fake *self) { return ULONG(++self->refs); }
ULONG STDMETHODCALLTYPE FakeRelease(Fake *self) {
  // The count is kept in a local because self may be gone by the return. Since zero deletes, a
  // fake given to COM callers has to come from new.
  LONG n = --self->refs;
  if (n == 0) delete self;
  return ULONG(n);
}

Fake::~Fake() {
  if (objectType) FakeRelease(objectType);
}

// The vtable pointer leads to the table inside the same object, so two fakes of one interface can
// have different handlers. Slots 0 to 2 are IUnknown's in COM's fixed order: QueryInterface,
// AddRef, Release.
Fake::Fake() : vtbl(table) {
  for (void *&slot : table) slot = reinterpret_cast<void *>(&NotImplemented);
  table[0] = reinterpret_cast<void *>(&FakeQueryInterface);
  table[1] = reinterpret_cast<void *>(&FakeAddRef);
  table[2] = reinterpret_cast<void *>(&FakeRelease);
}

// The cast drops the handler's type, so nothing checks its signature: it must take a Fake * where
// the interface has this, followed by the method's own parameters. A slot out of range fails the
// assertion, which returns before anything is written.
template <class M, class F>
void SetSlot(Fake *f, M member, F handler) {
  int slot = Slot(member);
  ASSERT_LT(slot, SLOTS);
  f->table[slot] = reinterpret_cast<void *>(handler);
}

// The array has lower bound 0 and one element per item. SafeArrayPutElement adds a reference to
// each interface it stores, so the caller still owns the references it came with and has to
// release them.
SAFEARRAY *ArrayOf(const std::vector<Fake *> &items) {
  SAFEARRAYBOUND bound = {ULONG(items.size()), 0};
  SAFEARRAY *a = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
  for (LONG i = 0; i < LONG(items.size()); ++i) SafeArrayPutElement(a, &i, items[size_t(i)]);
  return a;
}

// Casts without asking the object, so the pointer must be one of the fakes or null.
std::wstring TypeNameOf(IUnknown *u) { return u ? reinterpret_cast<Fake *>(u)->name : L"(none)"; }

Fake *MakeType(const std::wstring &name);

// _MemberInfo
HRESULT STDMETHODCALLTYPE MemberKind(Fake *self, MemberTypes *kind) {
  *kind = self->kind;
  return S_OK;
}

// _Type
HRESULT STDMETHODCALLTYPE TypeGetMember(Fake *self, BSTR name, BindingFlags, SAFEARRAY **out) {
  // The lookup matches case, and an unknown name gives an empty array with S_OK, not a failure.
  // The wrapper has to turn that into DISP_E_UNKNOWNNAME itself, as the "length" test expects.
  std::vector<Fake *> found;
  auto it = self->members.find(name);
  if (it != self->members.end()) {
    Fake *m = new Fake();
    m->answers = {IID__MemberInfo};
    m->name = name;
    m->kind = it->second;
    SetSlot(m, &_MemberInfo::get_MemberType, &MemberKind);
    found.push_back(m);
  }
  *out = ArrayOf(found);
  // The array holds its own references by now; dropping these leaves it the sole owner, and
  // destroying it frees the members.
  for (Fake *m : found) FakeRelease(m);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeGetMethod(Fake *self, BSTR, BindingFlags, IUnknown *, SAFEARRAY *types, SAFEARRAY *,
                                         _MethodInfo **out) {
  *out = nullptr;
  // A call without a type list is logged as an empty list, so methodTypes grows by one entry per
  // GetMethod call and its size counts the calls.
  std::vector<std::wstring> names;
  if (types) {
    IUnknown **data = nullptr;
    SafeArrayAccessData(types, reinterpret_cast<void **>(&data));
    for (ULONG i = 0; i < types->rgsabound[0].cElements; ++i) names.push_back(TypeNameOf(data[i]));
    SafeArrayUnaccessData(types);
  }
  g_log.methodTypes.push_back(names);
  (void)self;
  return S_OK;  // no method object: the generic call follows (or 1851 for typed arguments)
}

HRESULT STDMETHODCALLTYPE TypeInvokeMember(Fake *self, BSTR name, BindingFlags flags, IUnknown *, VARIANT target,
                                            SAFEARRAY *args, VARIANT *result) {
  std::wstring member = name;
  // This is how the wrapper gets an array's type: System.Int32 as target gives a new type named
  // System.Int32[]. It returns before the logging below, so the log holds just the calls of the
  // tested members.
  if (member == L"MakeArrayType") {
    result->vt = VT_UNKNOWN;
    result->punkVal = reinterpret_cast<IUnknown *>(MakeType(TypeNameOf(target.punkVal) + L"[]"));
    return S_OK;
  }
  g_log.invoked.push_back(member);
  g_log.flags.push_back(flags);
  // These are plain copies of the VARIANT structures: pointers in them are the caller's and carry
  // no reference. Tests may compare them, but must not clear them.
  std::vector<VARIANT> values;
  if (args) {
    VARIANT *data = nullptr;
    SafeArrayAccessData(args, reinterpret_cast<void **>(&data));
    for (ULONG i = 0; i < args->rgsabound[0].cElements; ++i) values.push_back(data[i]);
    SafeArrayUnaccessData(args);
  }
  g_log.argCounts.push_back(UINT(values.size()));
  g_log.values.push_back(values);
  // The call has been logged by now, so a caller that wants no result still leaves its trace.
  if (!result) return S_OK;
  // The one member that returns an object with a type of its own. Name is a member of Sample.Child
  // and not of the fixture's type, so finding it proves that the wrapper asked the returned object
  // for its type.
  if (member == L"Child") {
    Fake *child = new Fake();
    child->answers = {IID__Object};
    child->objectType = MakeType(L"Sample.Child");
    child->objectType->members[L"Name"] = MT_PROPERTY;
    SetSlot(child, &_Object::GetType, +[](Fake *s, _Type **t) -> HRESULT {
      // GetType's caller releases what it gets, while the child keeps its reference for the
      // destructor; hence the extra count.
      ++s->objectType->refs;
      *t = reinterpret_cast<_Type *>(s->objectType);
      return S_OK;
    });
    result->vt = VT_UNKNOWN;
    result->punkVal = reinterpret_cast<IUnknown *>(child);
  } else if (member == L"Text") {
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(L"text");
  } else {
    // Every other member, properties and fields included, answers the integer 42, so an integer
    // result shows that the call came this far.
    result->vt = VT_I4;
    result->lVal = 42;
  }
  (void)self;
  return S_OK;
}

// One body for the three yes/no getters; the lambdas in MakeType pick the field through a pointer
// to member.
HRESULT STDMETHODCALLTYPE TypeFlag(bool Fake::*flag, Fake *self, VARIANT_BOOL *answer) {
  *answer = self->*flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConstructorInvoke(Fake *, BindingFlags, IUnknown *, SAFEARRAY *, IUnknown *, VARIANT *out) {
  // Counted so that tests can tell this path from Assembly.CreateInstance. The object made answers
  // to IUnknown alone, and its first reference goes to the caller in the VARIANT.
  ++g_log.constructed;
  Fake *made = new Fake();
  out->vt = VT_UNKNOWN;
  out->punkVal = reinterpret_cast<IUnknown *>(made);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeGetConstructor(Fake *self, BindingFlags, IUnknown *, SAFEARRAY *, SAFEARRAY *,
                                              _ConstructorInfo **out) {
  *out = nullptr;
  // No match is S_OK with a null constructor, not an error code, so the host has to look at the
  // pointer as well as the HRESULT.
  if (!self->constructorMatches || !self->constructors) return S_OK;
  Fake *c = new Fake();
  SetSlot(c, &_ConstructorInfo::Invoke_4, &ConstructorInvoke);
  *out = reinterpret_cast<_ConstructorInfo *>(c);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeGetConstructors(Fake *self, SAFEARRAY **out) {
  // Just the number of elements carries meaning: the constructors in the array are bare fakes
  // whose Invoke is not set.
  std::vector<Fake *> found;
  for (int i = 0; i < self->constructors; ++i) found.push_back(new Fake());
  *out = ArrayOf(found);
  for (Fake *c : found) FakeRelease(c);
  return S_OK;
}

// Makes a new type with one reference at each call, so two lookups of one name give different
// objects. Tests therefore compare type names, not pointers. The type has no members until the
// caller fills them in.
Fake *MakeType(const std::wstring &name) {
  Fake *t = new Fake();
  SetSlot(t, &_Type::get_IsAbstract, +[](Fake *f, VARIANT_BOOL *a) { return TypeFlag(&Fake::isAbstract, f, a); });
  SetSlot(t, &_Type::get_IsClass, +[](Fake *f, VARIANT_BOOL *a) { return TypeFlag(&Fake::isClass, f, a); });
  SetSlot(t, &_Type::get_IsValueType, +[](Fake *f, VARIANT_BOOL *a) { return TypeFlag(&Fake::isValueType, f, a); });
  SetSlot(t, &_Type::GetConstructor_2, &TypeGetConstructor);
  SetSlot(t, &_Type::GetConstructors_2, &TypeGetConstructors);
  t->answers = {IID__Type, IID__MemberInfo};
  t->name = name;
  SetSlot(t, &_Type::GetMember_2, &TypeGetMember);
  SetSlot(t, &_Type::GetMethod, &TypeGetMethod);
  SetSlot(t, &_Type::InvokeMember_3, &TypeInvokeMember);
  return t;
}

// _Assembly: mscorlib knows every name; a domain assembly only its known types.
HRESULT STDMETHODCALLTYPE AssemblyGetType(Fake *self, BSTR name, _Type **out) {
  *out = nullptr;
  // An empty list means that every name is known, which is how the fake mscorlib is made. With a
  // list, an unlisted name leaves the null set above and still returns S_OK.
  bool known = self->knownTypes.empty();
  for (const std::wstring &k : self->knownTypes) known = known || k == name;
  if (known) *out = reinterpret_cast<_Type *>(MakeType(name));
  return S_OK;
}

// The traits the next type of a domain assembly gets.
Fake g_traits;

HRESULT STDMETHODCALLTYPE DomainAssemblyGetType(Fake *self, BSTR name, _Type **out) {
  HRESULT hr = AssemblyGetType(self, name, out);
  // The traits are copied when the type is looked up, so a test must set g_traits before the call
  // that looks for the type; later changes don't reach types already made. An unknown name gives
  // null and is passed over.
  if (Fake *t = reinterpret_cast<Fake *>(*out)) {
    t->isAbstract = g_traits.isAbstract;
    t->isClass = g_traits.isClass;
    t->isValueType = g_traits.isValueType;
    t->constructors = g_traits.constructors;
    t->constructorMatches = g_traits.constructorMatches;
    t->members = g_traits.members;
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE AssemblyCreateInstance(Fake *, BSTR, VARIANT_BOOL, BindingFlags, IUnknown *, SAFEARRAY *,
                                                  IUnknown *, SAFEARRAY *, VARIANT *out) {
  // Counted even when nothing is made. The default VT_EMPTY then returns S_OK with an empty
  // VARIANT, which the host has to treat as a failed creation.
  ++g_log.created;
  VariantInit(out);
  if (g_traits.defaultType == VT_UNKNOWN) {
    out->vt = VT_UNKNOWN;
    out->punkVal = reinterpret_cast<IUnknown *>(new Fake());
  } else if (g_traits.defaultType != VT_EMPTY) {
    out->vt = g_traits.defaultType;
    // Clears the whole eight-byte payload, so the value is zero for any numeric type a test picks.
    out->llVal = 0;
  }
  return S_OK;
}

Fake *MakeAssembly(std::vector<std::wstring> known) {
  Fake *a = new Fake();
  a->answers = {IID__Assembly};
  a->knownTypes = std::move(known);
  // The handler follows from the list: with no names the assembly plays mscorlib and ignores
  // g_traits, with names it plays one loaded in the domain and applies them.
  SetSlot(a, &_Assembly::GetType_2, a->knownTypes.empty() ? &AssemblyGetType : &DomainAssemblyGetType);
  SetSlot(a, &_Assembly::CreateInstance_3, &AssemblyCreateInstance);
  return a;
}

HRESULT STDMETHODCALLTYPE DomainGetAssemblies(Fake *self, SAFEARRAY **out) {
  // System.Int64 is listed because the typed-argument tests name it as a cast's type. "No.Such"
  // and "No.Such.Type" are missing on purpose, for the not-found cases.
  Fake *a = MakeAssembly({L"System.Int64", L"Sample.Widget", L"Sample.Value"});
  *out = ArrayOf({a});
  FakeRelease(a);
  (void)self;
  return S_OK;
}

class ClrReflectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the traits are globals that outlast a test, so both start afresh here. g_traits
    // is read as plain data and not handed out as an object.
    g_log = Log();
    g_traits = Fake();
    mscorlib = MakeAssembly({});
    domain = new Fake();
    domain->answers = {IID__AppDomain};
    SetSlot(domain, &_AppDomain::GetAssemblies, &DomainGetAssemblies);
    type = MakeType(L"Sample.Widget");
    type->members = {{L"Length", MT_PROPERTY}, {L"Count", MT_FIELD}, {L"Append", MT_METHOD},
                     {L"Child", MT_METHOD},    {L"Text", MT_METHOD}};
    // An empty target makes a type-only wrapper, with no object behind it. Member calls still
    // work, since they go through the type's InvokeMember.
    VARIANT target = {};
    ASSERT_EQ(CDotNet::CDotNetDisp::Create(1, &target, reinterpret_cast<_Type *>(type),
                                           reinterpret_cast<_Assembly *>(mscorlib),
                                           reinterpret_cast<_AppDomain *>(domain), &wrapper),
              S_OK);
  }
  void TearDown() override {
    // The wrapper has to go first: with its references returned, the fixture's own is the one left
    // on the type. A count above 1 means a leak, below 1 a release too many.
    wrapper->Release();
    EXPECT_EQ(type->refs, 1) << "the wrapper released its type";
    FakeRelease(type);
    FakeRelease(mscorlib);
    FakeRelease(domain);
  }
  // Asks the given object, or the fixture's wrapper when none is given. On failure the test is
  // marked failed but goes on with whatever DISPID was stored.
  DISPID Id(const wchar_t *name, IDispatch *d = nullptr) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ((d ? d : wrapper)->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << "name ";
    return id;
  }
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT *result, IDispatch *d = nullptr) {
    // Tests list arguments in reading order, while DISPPARAMS wants the last one first: {single,
    // pointer, array} is passed as array, pointer, single.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // IDispatch marks the new value of a property put as a named argument with this DISPID. It
    // names the first cell, which after the reversal is the last argument listed.
    DISPID put = DISPID_PROPERTYPUT;
    const bool isPut = flags & DISPATCH_PROPERTYPUT;
    DISPPARAMS params = {reversed.data(), isPut ? &put : nullptr, UINT(reversed.size()), isPut ? 1u : 0u};
    return (d ? d : wrapper)->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }
  // Each of the three holds one reference of the fixture's own, besides any the wrapper takes, and
  // TearDown gives them back.
  Fake *mscorlib = nullptr, *domain = nullptr, *type = nullptr;
  CDotNet::CDotNetDisp *wrapper = nullptr;
};

VARIANT I4(int32_t n) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

TEST_F(ClrReflectionTest, DispidsFollowTheOrderOfFirstQuestions) {
  EXPECT_EQ(Id(L"Length"), 0);
  EXPECT_EQ(Id(L"Append"), 1);
  EXPECT_EQ(Id(L"Length"), 0) << "asked again: the same DISPID";
  LPOLESTR other = const_cast<LPOLESTR>(L"length");
  // Starts at a value that is no answer, so the check below shows that the failed lookup overwrote
  // it.
  DISPID id = 5;
  EXPECT_EQ(wrapper->GetIDsOfNames(IID_NULL, &other, 1, 0, &id), DISP_E_UNKNOWNNAME) << "names match with case";
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Length took 0 and Append 1. The refused "length" used up no number, so Count gets 2 although
  // it is the fourth name asked for.
  LPOLESTR two[2] = {const_cast<LPOLESTR>(L"Count"), const_cast<LPOLESTR>(L"x")};
  DISPID ids[2];
  EXPECT_EQ(wrapper->GetIDsOfNames(IID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME) << "named arguments";
  EXPECT_EQ(ids[0], 2) << "the member's DISPID is stored all the same";
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(ClrReflectionTest, BindingFlagsByCallAndKind) {
  const DISPID length = Id(L"Length"), count = Id(L"Count"), append = Id(L"Append");
  // With one flag set, the member's kind must agree with it or the call is refused. With
  // DISPATCH_METHOD and DISPATCH_PROPERTYGET together, the kind picks the binding: the same flags
  // give BF_INVOKE_METHOD for Append and BF_GET_FIELD for Count.
  struct Case {
    DISPID id;
    WORD flags;
    int args;
    HRESULT expected;
    BindingFlags binding;   // 0: nothing called
    const char *what;
  } cases[] = {
      {length, DISPATCH_PROPERTYGET, 0, S_OK, BF_GET_PROPERTY, "get a property"},
      {count, DISPATCH_PROPERTYGET, 0, S_OK, BF_GET_FIELD, "get a field"},
      {length, DISPATCH_PROPERTYPUT, 1, S_OK, BF_SET_PROPERTY, "put a property"},
      {count, DISPATCH_PROPERTYPUT, 1, S_OK, BF_SET_FIELD, "put a field"},
      {append, DISPATCH_PROPERTYPUT, 1, DISP_E_TYPEMISMATCH, 0, "put a method"},
      {length, DISPATCH_PROPERTYPUT, 2, DISP_E_TYPEMISMATCH, 0, "put with two arguments"},
      {append, DISPATCH_METHOD, 1, S_OK, BF_INVOKE_METHOD, "call a method"},
      {append, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, S_OK, BF_INVOKE_METHOD, "call or get a method"},
      {length, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, S_OK, BF_GET_PROPERTY, "call or get a property"},
      {count, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, S_OK, BF_GET_FIELD, "call or get a field"},
      {length, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH, 0, "call a property"},
      {append, DISPATCH_PROPERTYGET, 0, DISP_E_TYPEMISMATCH, 0, "get a method"},
  };
  for (const Case &c : cases) {
    // Cleared for each row, so a size of 1 below means one InvokeMember call by this row, and an
    // empty list means that a refused call never reached the type.
    g_log.flags.clear();
    std::vector<VARIANT> args;
    for (int k = 0; k < c.args; ++k) args.push_back(I4(k + 1));
    VARIANT result;
    EXPECT_EQ(Call(c.id, c.flags, args, &result), c.expected) << c.what;
    if (c.binding) {
      ASSERT_EQ(g_log.flags.size(), 1u) << c.what;
      EXPECT_EQ(g_log.flags[0], c.binding) << c.what;
    } else {
      EXPECT_TRUE(g_log.flags.empty()) << c.what;
    }
    VariantClear(&result);
  }
  // A get nobody reads calls nothing.
  g_log.flags.clear();
  EXPECT_EQ(Call(length, DISPATCH_PROPERTYGET, {}, nullptr), S_OK);
  EXPECT_TRUE(g_log.flags.empty());
}

TEST_F(ClrReflectionTest, ArgumentsAreTypedInOrder) {
  const DISPID append = Id(L"Append");
  VARIANT single;
  single.vt = VT_R4;
  single.fltVal = 1.5f;
  VARIANT pointer;
  pointer.vt = VT_INT;
  pointer.intVal = 3;
  SAFEARRAYBOUND bound = {2, 0};
  VARIANT array;
  array.vt = VT_ARRAY | VT_I4;
  array.parray = SafeArrayCreate(VT_I4, 1, &bound);
  VARIANT result;
  ASSERT_EQ(Call(append, DISPATCH_METHOD, {single, pointer, array}, &result), S_OK);
  ASSERT_EQ(g_log.methodTypes.size(), 1u);
  // The types come from the VARIANT tags: VT_R4, VT_INT, and for the array its element type VT_I4
  // sent through MakeArrayType. The fake GetMethod finds no method, so the call goes on to
  // InvokeMember, whose values are checked next.
  EXPECT_EQ(g_log.methodTypes[0], (std::vector<std::wstring>{L"System.Single", L"System.IntPtr", L"System.Int32[]"}));
  ASSERT_EQ(g_log.values.size(), 1u);
  ASSERT_EQ(g_log.values[0].size(), 3u);
  EXPECT_EQ(g_log.values[0][0].vt, VT_R4) << "the first argument first";
  EXPECT_EQ(g_log.values[0][2].parray, array.parray) << "values are the caller's, not copies";
  EXPECT_EQ(result.vt, VT_I4);
  // The test still owns the array, as the same pointer in the log is just a copy, so this is its
  // one release.
  SafeArrayDestroy(array.parray);
}

TEST_F(ClrReflectionTest, TypedArgumentsChooseTheOverload) {
  const DISPID append = Id(L"Append");
  VARIANT five = I4(5);
  IUnknown *cast = nullptr;
  ASSERT_EQ(CreateTypeCast(SysAllocString(L"System.Int64"), &five, &cast), S_OK);
  VARIANT typed;
  // The VARIANT borrows the cast's pointer without a reference of its own. It is therefore not
  // cleared; the two casts are released by hand at the end.
  typed.vt = VT_UNKNOWN;
  typed.punkVal = cast;
  VARIANT result;
  EXPECT_EQ(Call(append, DISPATCH_METHOD, {typed}, &result), CLR_E_SIGNATURE_NOT_FOUND)
      << "no overload takes the type: no generic call instead";
  EXPECT_TRUE(g_log.invoked.empty());
  ASSERT_EQ(g_log.methodTypes.size(), 1u);
  EXPECT_EQ(g_log.methodTypes[0], (std::vector<std::wstring>{L"System.Int64"}));

  VARIANT six = I4(6);
  IUnknown *unknown = nullptr;
  ASSERT_EQ(CreateTypeCast(SysAllocString(L"No.Such.Type"), &six, &unknown), S_OK);
  typed.punkVal = unknown;
  // The fake mscorlib would have known this name too, so the error shows that a cast's type is
  // looked for in the domain's assemblies.
  EXPECT_EQ(Call(append, DISPATCH_METHOD, {typed}, &result), CLR_E_TYPE_NOT_FOUND);
  unknown->Release();
  cast->Release();
}

TEST_F(ClrReflectionTest, ObjectResultsAreWrapped) {
  VARIANT result;
  ASSERT_EQ(Call(Id(L"Text"), DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR) << "a string stays a string";
  VariantClear(&result);
  ASSERT_EQ(Call(Id(L"Child"), DISPATCH_METHOD, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  // Starts non-null to show that the query writes a null. This interface is a yes or no question:
  // S_OK says that the object is a wrapper, and with no pointer given there is nothing to release.
  void *answer = reinterpret_cast<void *>(1);
  EXPECT_EQ(result.pdispVal->QueryInterface(IID_DotNetDispIdentity, &answer), S_OK);
  EXPECT_EQ(answer, nullptr);
  // Its members are called in turn, through its own type.
  VARIANT name;
  ASSERT_EQ(Call(Id(L"Name", result.pdispVal), DISPATCH_PROPERTYGET, {}, &name, result.pdispVal), S_OK);
  EXPECT_EQ(name.vt, VT_I4);
  EXPECT_EQ(g_log.invoked.back(), L"Name");
  VariantClear(&result);
}

TEST_F(ClrReflectionTest, Enumeration) {
  VARIANT result;
  EXPECT_EQ(Call(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), E_NOINTERFACE)
      << "a type-only wrapper";
  Fake *items = new Fake();
  Fake *collection = new Fake();
  collection->answers = {IID_IEnumerable};
  collection->objectType = items;
  // One reference for the collection, whose destructor gives it back, besides the one the test
  // keeps to read the count at the end.
  ++items->refs;
  SetSlot(collection, &clr::IEnumerable::GetEnumerator, +[](Fake *s, IEnumVARIANT **out) -> HRESULT {
    ++s->objectType->refs;
    *out = reinterpret_cast<IEnumVARIANT *>(s->objectType);
    return S_OK;
  });
  VARIANT target;
  target.vt = VT_UNKNOWN;
  // The test's one reference to the collection goes in here and is not released below; the wrapper
  // has to give it up for the final count to come out.
  target.punkVal = reinterpret_cast<IUnknown *>(collection);
  CDotNet::CDotNetDisp *d = nullptr;
  ASSERT_EQ(CDotNet::CDotNetDisp::Create(1, &target, reinterpret_cast<_Type *>(type), nullptr, nullptr, &d), S_OK);
  ASSERT_EQ(Call(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result, d), S_OK);
  EXPECT_EQ(result.vt, VT_UNKNOWN);
  EXPECT_EQ(result.punkVal, reinterpret_cast<IUnknown *>(items));
  VariantClear(&result);
  d->Release();
  // The count runs 1 for the test, 2 with the collection, 3 with the enumerator returned, 2 after
  // VariantClear, and 1 once the wrapper's release has destroyed the collection.
  EXPECT_EQ(items->refs, 1) << "every reference given back";
  FakeRelease(items);
}

HRESULT STDMETHODCALLTYPE DomainLoad(Fake *, BSTR name, _Assembly **out) {
  // Logged before the outcome is decided, so a failed load leaves its name here too.
  g_log.loaded = name;
  if (std::wstring(name) == L"Missing") {
    *out = nullptr;
    return HRESULT(0x80070002);
  }
  *out = reinterpret_cast<_Assembly *>(MakeAssembly({}));
  return S_OK;
}

}  // namespace

// Gives a host the test's domain and mscorlib as if its runtime had started.
struct ClrHostTestAccess {
  static void Adopt(CDotNet *host, Fake *domain, Fake *mscorlib) {
    // The host keeps these pointers beside the fixture, so each gets a reference for it; TearDown
    // can then drop the fixture's own while the host still holds its pair.
    ++domain->refs;
    ++mscorlib->refs;
    host->domain_ = reinterpret_cast<_AppDomain *>(domain);
    host->mscorlib_ = reinterpret_cast<_Assembly *>(mscorlib);
    // Marks the host as started, so Initialize answers 1 at once and SetVersion and SetAppBase
    // refuse changes.
    host->initialized_ = 1;
  }
};

namespace {

class ClrStartedHostTest : public ClrReflectionTest {
 protected:
  void SetUp() override {
    // Has to come first, because it makes the domain that the next line gives a Load handler and
    // that Adopt hands to the host.
    ClrReflectionTest::SetUp();
    SetSlot(domain, &_AppDomain::Load_2, &DomainLoad);
    host = GetDotNet(ctx);
    ASSERT_NE(host, nullptr);
    ClrHostTestAccess::Adopt(host, domain, mscorlib);
  }
  // ObjectClrNew's work with integer arguments; the wrapper made, or null with the error number.
  CDotNet::CDotNetDisp *New(const wchar_t *name, std::vector<int32_t> numbers) {
    std::vector<resultants> cells(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) InitTempValue(&cells[i], numbers[i]);
    // Cleared so that an error number read after the call was set by this call and not by an
    // earlier step of the test.
    ctx->ErrorNumber = 0;
    IDispatch *made = nullptr;
    int ok = host->CreateClassInstance(ctx, name, cells.data(), uint32_t(cells.size()), &made);
    // The return value and the out pointer must agree: success with no object, or failure with
    // one, fails the test here. The wrapper returned belongs to the caller, who releases it.
    EXPECT_EQ(ok != 0, made != nullptr);
    return static_cast<CDotNet::CDotNetDisp *>(made);
  }
  TestContext context;
  // Taken from context, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  BDS *ctx = context.ctx();
  CDotNet *host = nullptr;
};

TEST_F(ClrStartedHostTest, OptionsAreClosedOnceStarted) {
  EXPECT_EQ(host->SetVersion(ctx, L"v4.0.30319"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_ALREADY_LOADED);
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->SetAppBase(ctx, L"C:\\elsewhere"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_ALREADY_LOADED);
  EXPECT_EQ(host->AppBase(), nullptr) << "left as it was";
  EXPECT_EQ(host->Initialize(ctx), 1) << "an initialised host answers at once";
}

TEST_F(ClrStartedHostTest, LoadingAssemblies) {
  EXPECT_EQ(host->LoadAssembly(ctx, L"System.Xml, Version=4.0.0.0"), 1);
  EXPECT_EQ(g_log.loaded, L"System.Xml, Version=4.0.0.0");
  // Reset so that the 1299 checked below must come from the failed load.
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->LoadAssembly(ctx, L"Missing"), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1299) << "a mapped HRESULT keeps its number";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(host->LoadAssemblyAny(ctx, L"System.Data"), 1) << "without fusion the partial name as given";
  EXPECT_EQ(g_log.loaded, L"System.Data");
}

TEST_F(ClrStartedHostTest, InstancesByKindOfType) {
  EXPECT_EQ(New(L"No.Such", {}), nullptr);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_TYPE_NOT_FOUND);

  // A class with a matching constructor.
  CDotNet::CDotNetDisp *d = New(L"Sample.Widget", {1, 2});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_log.constructed, 1);
  EXPECT_EQ(g_log.created, 0);
  EXPECT_EQ(d->Target().vt, VT_UNKNOWN);
  d->Release();

  // No constructor matches: Assembly.CreateInstance is the fallback.
  g_traits.constructorMatches = false;
  // Without this CreateInstance would make nothing, and the fallback could not be told from a
  // failed creation.
  g_traits.defaultType = VT_UNKNOWN;
  d = New(L"Sample.Widget", {1});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_log.created, 1);
  d->Release();

  // Nothing made: 1847.
  g_traits.defaultType = VT_EMPTY;
  EXPECT_EQ(New(L"Sample.Widget", {1}), nullptr);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_TYPE_CREATION);

  // An abstract (or static) class: the type alone, its static members.
  g_traits = Fake();
  g_traits.isAbstract = true;
  // The counters run on through the whole test, so the values before the call are kept and
  // compared: equal afterwards means that nothing was instantiated.
  const int created = g_log.created, constructed = g_log.constructed;
  d = New(L"Sample.Widget", {});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Target().vt, VT_EMPTY);
  EXPECT_EQ(g_log.created, created);
  EXPECT_EQ(g_log.constructed, constructed);
  d->Release();

  // A value type with one argument and no constructor: the argument converted to the type.
  g_traits = Fake();
  // VT_I2 enters just through the zero value that CreateInstance makes, so the host has to take
  // the target type from there. The integer argument 12, a VT_I4, then becomes a VT_I2 holding 12.
  g_traits.isClass = false;
  g_traits.isValueType = true;
  g_traits.constructors = 0;
  g_traits.defaultType = VT_I2;
  d = New(L"Sample.Value", {12});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Target().vt, VT_I2);
  EXPECT_EQ(d->Target().iVal, 12);
  d->Release();
}

TEST_F(ClrStartedHostTest, TypedArgumentWithoutConstructor) {
  g_traits.constructorMatches = false;
  VARIANT five = I4(5);
  IUnknown *cast = nullptr;
  ASSERT_EQ(CreateTypeCast(SysAllocString(L"System.Int64"), &five, &cast), S_OK);
  // Built by hand because New makes integer cells alone, and this case needs a VARIANT holding a
  // type cast. The cell borrows the cast, which is released at the end of the test.
  resultants cell;
  InitTemp(&cell);
  cell.type = TF_VARIANT;
  cell.var.vt = VT_UNKNOWN;
  cell.var.punkVal = cast;
  IDispatch *made = nullptr;
  EXPECT_EQ(host->CreateClassInstance(ctx, L"Sample.Widget", &cell, 1, &made), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_CLR_SIGNATURE_NOT_FOUND);
  EXPECT_EQ(g_log.created, 0) << "no fallback for explicitly typed arguments";
  cast->Release();
}

TEST_F(ClrStartedHostTest, ObjectsRetypedByName) {
  Fake *object = new Fake();
  VARIANT v;
  v.vt = VT_UNKNOWN;
  v.punkVal = reinterpret_cast<IUnknown *>(object);
  VARIANT typed;
  ASSERT_EQ(host->CreateCastObject(ctx, L"Sample.Widget", v, &typed), 1);
  ASSERT_EQ(typed.vt, VT_DISPATCH) << "a running runtime that knows the type gives a wrapper";
  // The wrapper answers IID__Type with its type, which here is a fake and can be read as one. The
  // query adds a reference, so it is released after the name is checked.
  Fake *seen = nullptr;
  ASSERT_EQ(typed.pdispVal->QueryInterface(IID__Type, reinterpret_cast<void **>(&seen)), S_OK);
  EXPECT_EQ(seen->name, L"Sample.Widget");
  FakeRelease(seen);
  VariantClear(&typed);
  ASSERT_EQ(host->CreateCastObject(ctx, L"No.Such", v, &typed), 1);
  EXPECT_EQ(typed.vt, VT_UNKNOWN) << "an unknown name gives a typed value";
  EXPECT_NE(TypeCastOf(typed), nullptr);
  VariantClear(&typed);
  // The type name is known here as well, so it is the value that decides: a number has no object
  // to wrap.
  VARIANT number = I4(3);
  ASSERT_EQ(host->CreateCastObject(ctx, L"Sample.Widget", number, &typed), 1);
  EXPECT_EQ(typed.vt, VT_UNKNOWN) << "a plain value stays a typed value";
  VariantClear(&typed);
  // Neither the wrapper nor the typed value may keep the object once cleared, and v just borrowed
  // it, so the test's own reference is the one left.
  EXPECT_EQ(object->refs, 1);
  FakeRelease(object);
}

}  // namespace
