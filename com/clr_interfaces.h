// Interfaces of the .NET runtime that the CLR host calls and mingw's headers lack: the meta host
// and its runtime records, the application-domain setup, and the COM views of the reflection
// classes (_AppDomain, _Assembly, _Type, _MemberInfo, _MethodInfo, _ConstructorInfo,
// _PropertyInfo, _Object, _Exception, IEnumerable). Each is declared with its published IID and
// its full vtable order up to the last slot called; slots never called are declared without
// parameters, only to keep the order. ICorRuntimeHost, IAssemblyName and IAssemblyEnum come
// from mingw's mscoree.h and fusion.h.
#pragma once
#include <windows.h>
#include <cstdint>
#include <oaidl.h>
#include <mscoree.h>
#include <fusion.h>

namespace clr {

// CLSID constants name a class to create and IID constants an interface to ask for, so the two
// kinds cannot stand in for each other. The structs below carry no attached IID, so a caller pairs
// struct and IID by hand. A mismatched pair still compiles, but its calls then go through another
// interface's vtable.
constexpr GUID CLSID_CLRMetaHost = {0x9280188d, 0x0e8e, 0x4867, {0xb3, 0x0c, 0x7f, 0xa8, 0x38, 0x84, 0xe8, 0xde}};
constexpr GUID IID_ICLRMetaHost = {0xd332db9e, 0xb9b3, 0x4125, {0x82, 0x07, 0xa1, 0x48, 0x84, 0xf5, 0x32, 0x16}};
constexpr GUID IID_ICLRRuntimeInfo = {0xbd39d1d2, 0xba2f, 0x486a, {0x89, 0xb0, 0xb4, 0xb0, 0xcb, 0x46, 0x68, 0x91}};
// Differs from the IID on the next line only in the last digit of the first group (6723 for the
// class, 6722 for the interface). Swapped, both would still compile and the request would fail at
// run time.
constexpr GUID CLSID_CorRuntimeHost = {0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
constexpr GUID IID_ICorRuntimeHost = {0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
constexpr GUID IID_IAppDomainSetup = {0x27fff232, 0xa7a8, 0x40dd, {0x8d, 0x4a, 0x73, 0x4a, 0xd5, 0x9f, 0xcd, 0x41}};
// The doubled underscore is right: the prefix IID_ is followed by an interface name that itself
// starts with an underscore, here _AppDomain.
constexpr GUID IID__AppDomain = {0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};
constexpr GUID IID__Assembly = {0x17156360, 0x2f1a, 0x384a, {0xbc, 0x52, 0xfd, 0xe9, 0x3c, 0x21, 0x5c, 0x5b}};
constexpr GUID IID__Type = {0xbca8b44d, 0xaad6, 0x3a86, {0x8a, 0xb7, 0x03, 0x34, 0x9f, 0x4f, 0x2d, 0xa2}};
constexpr GUID IID__Object = {0x65074f7f, 0x63c0, 0x304e, {0xaf, 0x0a, 0xd5, 0x17, 0x41, 0xcb, 0x4a, 0x8d}};
constexpr GUID IID__MemberInfo = {0xf7102fa9, 0xcabb, 0x3a74, {0xa6, 0xda, 0xb4, 0x56, 0x7e, 0xf1, 0xb0, 0x79}};
constexpr GUID IID__MethodInfo = {0xffcc1b5d, 0xecb8, 0x38dd, {0x9b, 0x01, 0x3d, 0xc8, 0xab, 0xc2, 0xaa, 0x5f}};
constexpr GUID IID__ConstructorInfo = {0xe9a19478, 0x9646, 0x3679, {0x9b, 0x10, 0x84, 0x11, 0xae, 0x1f, 0xd5, 0x7d}};
constexpr GUID IID__PropertyInfo = {0xf59ed4e4, 0xe68f, 0x3218, {0xbd, 0x77, 0x06, 0x1a, 0xa8, 0x28, 0x24, 0xbf}};
constexpr GUID IID__Exception = {0xb36b5c63, 0x42ef, 0x38bc, {0xa0, 0x7e, 0x0b, 0x34, 0xc9, 0x8f, 0x16, 0x4a}};
constexpr GUID IID_IEnumerable = {0x496b0abe, 0xcdee, 0x11d3, {0x88, 0xe8, 0x00, 0x90, 0x27, 0x54, 0xc4, 0x3a}};

// Reflection enumerations, passed as 32-bit integers.
using BindingFlags = int32_t;
using MemberTypes = int32_t;
// 0x34 is Instance (0x04) + Public (0x10) + NonPublic (0x20). Static (0x08) is left out, so a
// constructor search with it does not return the type initializer.
constexpr BindingFlags BF_INSTANCE_PUBLIC_NONPUBLIC = 0x34;
// 0x04 + 0x08 + 0x10 + 0x20 + 0x40 = 0x7C. A reflection search needs Instance or Static as well as
// Public or NonPublic, otherwise it finds nothing. FlattenHierarchy adds the public and protected
// static members of base classes, not their private ones. IgnoreCase (0x01) is absent, so names
// must match in case.
constexpr BindingFlags BF_ANY_MEMBER = 0x7C;          // Instance | Static | Public | NonPublic | FlattenHierarchy
// 0x200 + 0x40 + 0x20 + 0x10 + 0x04 = 0x274: the operation bit CreateInstance together with the
// lookup bits, so nothing needs to be added for a creation call.
constexpr BindingFlags BF_CREATE = 0x274;             // CreateInstance | FlattenHierarchy | Public | NonPublic | Instance
// This and the four flags after it name an operation, not where to look. To reach non-public
// members they have to be combined with lookup bits, for example 0x7C | 0x100 = 0x17C for a method
// call.
constexpr BindingFlags BF_INVOKE_METHOD = 0x100;
constexpr BindingFlags BF_GET_FIELD = 0x400;
constexpr BindingFlags BF_SET_FIELD = 0x800;
constexpr BindingFlags BF_GET_PROPERTY = 0x1000;
constexpr BindingFlags BF_SET_PROPERTY = 0x2000;
// The member kinds are single bits (4, 8, 16) of the reflection enumeration and are compared with
// what get_MemberType reports. Constructors, events and nested types have other values, so code
// that switches on these three needs a path for the rest.
constexpr MemberTypes MT_FIELD = 4;
constexpr MemberTypes MT_METHOD = 8;
constexpr MemberTypes MT_PROPERTY = 16;

// Slots 0 to 2 are IUnknown's, so GetVersionString is slot 3 and LoadLibrary slot 7. Adding,
// removing or reordering a line moves the slots after it without a compile error.
struct ICLRRuntimeInfo : IUnknown {
  // count goes in as the buffer's size in characters and comes out as the length including the
  // terminator: a ten-character version needs 11. With a null buffer the call only reports the
  // size needed.
  virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD *count) = 0;
  // A placeholder must get its real parameters before it is called. On 32-bit x86 the stdcall
  // callee removes its arguments from the stack, so a call through an empty parameter list would
  // corrupt it.
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeDirectory() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLoaded() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadErrorString() = 0;
  // windows.h defines LoadLibrary as a macro, so the method is really declared as LoadLibraryA or
  // LoadLibraryW. Callers get the same replacement because this header includes windows.h, and the
  // binary interface depends only on the slot, not on the name.
  virtual HRESULT STDMETHODCALLTYPE LoadLibrary(LPCWSTR name, HMODULE *module) = 0;
};

// Entry point to the installed and loaded runtimes. Both enumerators hand out plain IUnknown
// elements, and each needs a QueryInterface for IID_ICLRRuntimeInfo before its version can be
// read.
struct ICLRMetaHost : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRuntime() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersionFromFile() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateInstalledRuntimes(IEnumUnknown **runtimes) = 0;
  // Unlike the enumeration of installed runtimes, this one looks into one process, given by its
  // handle. An empty enumeration is a normal answer and means that no runtime is loaded there yet.
  virtual HRESULT STDMETHODCALLTYPE EnumerateLoadedRuntimes(HANDLE process, IEnumUnknown **runtimes) = 0;
};

// Settings that an application domain is created from. They have to be filled in before the domain
// is made.
struct IAppDomainSetup : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ApplicationBase() = 0;
  // The BSTR is an input, so the caller keeps it and frees it after the call.
  virtual HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR base) = 0;
};

// ObjectView::GetType mentions _Type, while _Type derives from ObjectView through _MemberInfo. The
// forward declaration breaks that circle.
struct _Type;
struct _Assembly;
struct _MethodInfo;
struct _ConstructorInfo;
struct _PropertyInfo;

// The first slots of every reflection view: IDispatch's four, then System.Object's.
struct ObjectView : IUnknown {
  // IDispatch's four methods are slots 3 to 6. They are placeholders here, so late-bound calls on
  // a reflection view need a QueryInterface for the real IDispatch.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames() = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
  // Slot 7. The caller owns the returned BSTR and frees it with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE get_ToString(BSTR *text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Equals() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHashCode() = 0;
  // Slot 10, the last one shared by the views derived from this struct; their own methods start at
  // slot 11. The returned type carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetType(_Type **type) = 0;
};
// Adds no slots of its own: it gives the common prefix the name that belongs to IID__Object.
struct _Object : ObjectView {};

// System.Reflection.MemberInfo's slots, shared by the member views and _Type.
struct _MemberInfo : ObjectView {
  // Slot 11. It tells which of the more specific views to ask the member for: a field, method or
  // property has to be told apart before its own slots are used.
  virtual HRESULT STDMETHODCALLTYPE get_MemberType(MemberTypes *kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR *name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DeclaringType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReflectedType() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes() = 0;
  // The _2 suffixes stand for .NET overloads. Two placeholders with the same name and empty
  // parameter list could not coexist in one struct, and repeating an inherited signature in a
  // derived struct would override the old slot instead of adding one.
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDefined() = 0;
};

// System.Reflection.MethodBase's slots after MemberInfo's.
struct MethodBaseView : _MemberInfo {
  // MethodBase starts at slot 18, after the seven MemberInfo slots 11 to 17.
  virtual HRESULT STDMETHODCALLTYPE GetParameters() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethodImplementationFlags() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MethodHandle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CallingConvention() = 0;
  // Slot 23, the full form of Invoke. A null binder selects the default binder and a null culture
  // the current thread's culture. The target VARIANT is passed by value, but as an input it stays
  // the caller's to clear.
  virtual HRESULT STDMETHODCALLTYPE Invoke_2(VARIANT target, BindingFlags flags, IUnknown *binder, SAFEARRAY *args,
                                             IUnknown *culture, VARIANT *result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPublic() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPrivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFamily() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFamilyAndAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFamilyOrAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatic() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFinal() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsVirtual() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsHideBySig() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAbstract() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSpecialName() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConstructor() = 0;
  // Slot 37, the short form without flags, binder or culture. The target is ignored for a static
  // method. args holds the arguments first to last, the opposite of the order in DISPPARAMS. An
  // exception thrown by the called method arrives wrapped in a TargetInvocationException, with the
  // real one as its inner exception.
  virtual HRESULT STDMETHODCALLTYPE Invoke_3(VARIANT target, SAFEARRAY *args, VARIANT *result) = 0;
};

// A method view: slot 38 follows the MethodBase slots directly.
struct _MethodInfo : MethodBaseView {
  // A method without a result still gives a type, System.Void, so a null test does not detect it.
  virtual HRESULT STDMETHODCALLTYPE get_returnType(_Type **type) = 0;
};

// Its first own slot is 38, the same number as _MethodInfo's get_returnType. A pointer cast to the
// wrong one of the two would therefore call a different function with different parameters.
struct _ConstructorInfo : MethodBaseView {
  // Takes no target because it creates the object and returns it in result. The inherited Invoke_2
  // and Invoke_3 take a target and would run the constructor again on an existing object.
  virtual HRESULT STDMETHODCALLTYPE Invoke_4(BindingFlags flags, IUnknown *binder, SAFEARRAY *args, IUnknown *culture,
                                             VARIANT *result) = 0;
};

// Derives from _MemberInfo and not from MethodBaseView, since a property is not a method: its own
// slots start at 18 and end at 25.
struct _PropertyInfo : _MemberInfo {
  virtual HRESULT STDMETHODCALLTYPE get_PropertyType(_Type **type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAccessors() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGetMethod() = 0;
  // VARIANT_TRUE (-1) for nonPublic also returns a setter that is not public. A read-only property
  // succeeds with a null method, so the pointer has to be tested as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE GetSetMethod(VARIANT_BOOL nonPublic, _MethodInfo **method) = 0;
};

// System.Type is itself a MemberInfo, so get_name here gives the short name while get_FullName
// includes the namespace. The declared slots run from 18 up to get_IsAbstract; the interface has
// further ones, which must not be called through this struct.
struct _Type : _MemberInfo {
  virtual HRESULT STDMETHODCALLTYPE get_Guid() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Module() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Assembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TypeHandle() = 0;
  // Slot 22. The name may come back null with a success code, for example for a generic type
  // parameter.
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR *name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Namespace() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AssemblyQualifiedName() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArrayRank() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BaseType() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConstructors() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterface() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterfaces() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindInterfaces() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvent() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvents() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvents_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNestedTypes() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNestedType() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMember() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultMembers() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindMembers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElementType() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSubclassOf() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsInstanceOfType() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsAssignableFrom() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceMap() = 0;
  // Slot 44. Picks one overload by its parameter types; the types array may be empty but not null.
  // When nothing fits, the call succeeds with a null method, and an ambiguous match fails.
  virtual HRESULT STDMETHODCALLTYPE GetMethod(BSTR name, BindingFlags flags, IUnknown *binder, SAFEARRAY *types,
                                              SAFEARRAY *modifiers, _MethodInfo **method) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethods() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetField() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFields() = 0;
  // Slot 49. Looks up by name alone, so a type with several indexers of that name makes it fail as
  // ambiguous; GetProperty_2 can tell them apart.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, BindingFlags flags, _PropertyInfo **property) = 0;
  // Slot 50. Here types describes the index parameters: an empty array stands for a plain
  // property, and null is refused. A null returnType leaves the property's type open.
  virtual HRESULT STDMETHODCALLTYPE GetProperty_2(BSTR name, BindingFlags flags, IUnknown *binder, _Type *returnType,
                                                  SAFEARRAY *types, SAFEARRAY *modifiers, _PropertyInfo **property) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties() = 0;
  // Slot 52. Returns an array with one element per matching member, so a method with three
  // overloads gives three. An unknown name gives an empty array rather than an error. The caller
  // destroys the array.
  virtual HRESULT STDMETHODCALLTYPE GetMember_2(BSTR name, BindingFlags flags, SAFEARRAY **members) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMembers() = 0;
  virtual HRESULT STDMETHODCALLTYPE InvokeMember() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UnderlyingSystemType() = 0;
  virtual HRESULT STDMETHODCALLTYPE InvokeMember_2() = 0;
  // Slot 57. Looks up and uses a member in one call: the operation bit in flags decides between
  // calling, reading and writing. For a write, the new value is the last element of args. For a
  // static member the target is left empty.
  virtual HRESULT STDMETHODCALLTYPE InvokeMember_3(BSTR name, BindingFlags flags, IUnknown *binder, VARIANT target,
                                                   SAFEARRAY *args, VARIANT *result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConstructor() = 0;
  // Slot 59. As with GetMethod, success with a null constructor means that no constructor takes
  // these types.
  virtual HRESULT STDMETHODCALLTYPE GetConstructor_2(BindingFlags flags, IUnknown *binder, SAFEARRAY *types,
                                                     SAFEARRAY *modifiers, _ConstructorInfo **constructor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConstructor_3() = 0;
  // Without flags this returns only the public instance constructors. An empty array therefore
  // does not prove that the type has none, as private ones are left out.
  virtual HRESULT STDMETHODCALLTYPE GetConstructors_2(SAFEARRAY **constructors) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TypeInitializer() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethods_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetField_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFields_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterface_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvent_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNestedTypes_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNestedType_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMember_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMembers_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNotPublic() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPublic() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedPublic() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedPrivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedFamily() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedFamANDAssem() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNestedFamORAssem() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAutoLayout() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsLayoutSequential() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsExplicitLayout() = 0;
  // The answers of this and the next two tests are VARIANT_BOOL, where true is -1; compare with
  // VARIANT_FALSE rather than with 1. It is false for interfaces and for value types.
  virtual HRESULT STDMETHODCALLTYPE get_IsClass(VARIANT_BOOL *answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsInterface() = 0;
  // Needed beside the constructor list: reflection does not report the implicit parameterless
  // constructor of a value type, although such a type can be created without arguments.
  virtual HRESULT STDMETHODCALLTYPE get_IsValueType(VARIANT_BOOL *answer) = 0;
  // Also true for interfaces and for static classes, which are stored as abstract and sealed, so
  // this one test covers the types that cannot be instantiated for that reason.
  virtual HRESULT STDMETHODCALLTYPE get_IsAbstract(VARIANT_BOOL *answer) = 0;
};

// Derives from ObjectView directly, because an assembly is not a member: its own slots start at
// 11.
struct _Assembly : ObjectView {
  virtual HRESULT STDMETHODCALLTYPE get_CodeBase() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EscapedCodeBase() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EntryPoint() = 0;
  // Slot 17. The name is the full one with its namespace, in exact case. An unknown type gives
  // success with a null pointer, so a search over several assemblies must test the pointer before
  // it stops.
  virtual HRESULT STDMETHODCALLTYPE GetType_2(BSTR name, _Type **type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExportedTypes() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypes() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceStream() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceStream_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFile() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiles() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiles_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceNames() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Location() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Evidence() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDefined() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectData() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ModuleResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ModuleResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSatelliteAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSatelliteAssembly_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadModule() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadModule_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_2() = 0;
  // Slot 43. Finds the type by name and constructs it in one call. If the assembly lacks the type,
  // the call succeeds and result holds no object, so its type has to be checked.
  // activationAttributes may be null.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_3(BSTR typeName, VARIANT_BOOL ignoreCase, BindingFlags flags,
                                                     IUnknown *binder, SAFEARRAY *args, IUnknown *culture,
                                                     SAFEARRAY *activationAttributes, VARIANT *result) = 0;
};

// The long run of placeholders only keeps the two called slots in place: Load_2 is slot 44 and
// GetAssemblies slot 57.
struct _AppDomain : ObjectView {
  virtual HRESULT STDMETHODCALLTYPE InitializeLifetimeService() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLifetimeService() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Evidence() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DomainUnload() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DomainUnload() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AssemblyLoad() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AssemblyLoad() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessExit() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessExit() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_TypeResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TypeResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ResourceResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ResourceResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AssemblyResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AssemblyResolve() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_UnhandledException() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_UnhandledException() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_8() = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_9() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load() = 0;
  // The overload that takes the assembly's identity as text. An assembly that cannot be found or
  // loaded fails with an HRESULT, unlike the type lookups, which answer with null.
  virtual HRESULT STDMETHODCALLTYPE Load_2(BSTR displayName, _Assembly **assembly) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteAssembly() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteAssembly_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteAssembly_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FriendlyName() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BaseDirectory() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RelativeSearchPath() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShadowCopyFiles() = 0;
  // A snapshot of the assemblies loaded at the time of the call: one loaded later is missing from
  // it, so a kept list has to be fetched again. The caller destroys the array.
  virtual HRESULT STDMETHODCALLTYPE GetAssemblies(SAFEARRAY **assemblies) = 0;
};

// Repeats the eight slots of ObjectView without deriving from it, so an _Exception pointer does
// not convert to ObjectView, and its get_ToString and GetType are placeholders that cannot be
// called as they stand.
struct _Exception : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames() = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToString() = 0;
  virtual HRESULT STDMETHODCALLTYPE Equals() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHashCode() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType() = 0;
  // Slot 11, the first of Exception's own. Message and source are BSTRs that the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_Message(BSTR *message) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBaseException() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StackTrace() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HelpLink() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HelpLink() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(BSTR *source) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Source() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectData() = 0;
  // Goes one level down only; null with success when there is no inner exception. After a
  // reflection call the outer exception is often just the wrapper, and the useful text is in the
  // inner one.
  virtual HRESULT STDMETHODCALLTYPE get_InnerException(_Exception **inner) = 0;
};

// System.Collections.IEnumerable as COM sees it: a dual interface with one method.
struct IEnumerable : IDispatch {
  // Slot 7. Because the base is the real IDispatch, the four slots before it are callable here,
  // unlike in the reflection views. The enumerator returns items as VARIANTs, and its Next answers
  // S_FALSE when fewer are left than were asked for.
  virtual HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumVARIANT **enumerator) = 0;
};

}  // namespace clr
