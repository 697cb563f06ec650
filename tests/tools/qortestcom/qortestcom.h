// The test COM server (qortestcom.dll): identifiers, dispatch ids and the sample values its members
// answer. Unit tests include this header; script tests use the same numbers.
//
// ProgID "QorTest.Server" (version-dependent "QorTest.Server.1"), threading model "Both".
// regsvr32 (DllRegisterServer) writes the class keys per user (HKCU\Software\Classes) and, where
// the classes root does not show per-user keys (this Wine's COM reads only the machine's classes),
// the same keys under HKEY_CLASSES_ROOT too. It writes the type library qortestcom.tlb next to the
// DLL and registers it the same way. DllUnregisterServer removes both.
//
// Every object answers IDispatch; argument positions count from 0 and named arguments use them as
// their dispatch ids (GetIDsOfNames answers them). Missing optional arguments are VT_ERROR with
// DISP_E_PARAMNOTFOUND, as usual. Members that write back accept VT_BYREF of their own type or
// VT_BYREF|VT_VARIANT; an argument passed by value is read and nothing is written back.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <stdint.h>

// {8E99BBEA-0C1A-4C5D-82D9-AEA2DB99914E} the type library "QorTestLib" 1.0
static const GUID LIBID_QorTestLib = {0x8E99BBEA, 0x0C1A, 0x4C5D, {0x82, 0xD9, 0xAE, 0xA2, 0xDB, 0x99, 0x91, 0x4E}};
// {AD23CC40-8E80-4025-AEED-78204DBD36B7} the coclass QorTestServer
static const GUID CLSID_QorTestServer = {0xAD23CC40, 0x8E80, 0x4025, {0xAE, 0xED, 0x78, 0x20, 0x4D, 0xBD, 0x36, 0xB7}};
// {ED8BB62E-89EC-47A2-AB64-2BD70D09F83B} IQorTestServer, the server's default dispatch interface
static const GUID IID_IQorTestServer = {0xED8BB62E, 0x89EC, 0x47A2, {0xAB, 0x64, 0x2B, 0xD7, 0x0D, 0x09, 0xF8, 0x3B}};
// {59DFEE20-935D-4E0F-9898-E73791F2C489} _IQorTestServerEvents, the [default, source] dispinterface
static const GUID DIID_IQorTestServerEvents = {0x59DFEE20, 0x935D, 0x4E0F, {0x98, 0x98, 0xE7, 0x37, 0x91, 0xF2, 0xC4, 0x89}};
// {E8867ABB-2BB8-4621-BBD3-9A3D59957016} IQorTestItems, the collection of Items
static const GUID IID_IQorTestItems = {0xE8867ABB, 0x2BB8, 0x4621, {0xBB, 0xD3, 0x9A, 0x3D, 0x59, 0x95, 0x70, 0x16}};
// {CC4BEEC5-0612-4E12-906A-3BEB8E491829} enum QorTestConstants
static const GUID GUID_QorTestConstants = {0xCC4BEEC5, 0x0612, 0x4E12, {0x90, 0x6A, 0x3B, 0xEB, 0x8E, 0x49, 0x18, 0x29}};
// {5394AE0D-F340-4B0F-8F70-5BBE1FAFDBBF} enum QorTestColours
static const GUID GUID_QorTestColours = {0x5394AE0D, 0xF340, 0x4B0F, {0x8F, 0x70, 0x5B, 0xBE, 0x1F, 0xAF, 0xDB, 0xBF}};

#define QORTEST_PROGID L"QorTest.Server"
#define QORTEST_PROGID_VERSION L"QorTest.Server.1"

// IQorTestServer. Texts of values (Describe, Describe3, FireAsk) come from VariantChangeTypeEx to
// BSTR with LCID 0x0409; VT_NULL reads "null", VT_ERROR "error=0x<8 hex digits>", objects
// "object" ("nothing" for a null pointer), and a value that does not convert "#<8 hex digits>"
// (the failure code).
enum QorTestServerDispid : DISPID {
  QT_DISPID_ECHO = 1,           // Echo(v): v unchanged (a reference read through: its value)
  QT_DISPID_TYPEOF = 2,         // TypeOf(v): the VARTYPE as received (VT_BYREF included), VT_I4
  QT_DISPID_DESCRIBE = 3,       // Describe(v): "vt=<n>;value=<text>" (n as received, the value read
                                // through the reference); for arrays "vt=<n>;dims=<d>;lb=<l1>,..;
                                // ub=<u1>,..;values=<e1>,<e2>,.." with dimension 1 first (the
                                // leftmost index) and the elements in storage order
  QT_DISPID_RETURNTYPE = 4,     // ReturnType(vt [, variant]): the sample value of that VARTYPE below;
                                // another vt raises E_INVALIDARG (see Fail)
  QT_DISPID_OUTVALUES = 5,      // OutValues([out] long*, [out] BSTR*, [out] double*, [out] VARIANT*,
                                // [out] VARIANT_BOOL*): writes the kOut* values below
  QT_DISPID_INOUTLONG = 6,      // InOutLong([in,out] long*): adds 1
  QT_DISPID_INOUTBSTR = 7,      // InOutBstr([in,out] BSTR*): appends "!"
  QT_DISPID_INOUTDOUBLE = 8,    // InOutDouble([in,out] double*): doubles
  QT_DISPID_INOUTBOOL = 9,      // InOutBool([in,out] VARIANT_BOOL*): writes the 16-bit complement
                                // (VARIANT_TRUE <-> VARIANT_FALSE)
  QT_DISPID_INOUTVARIANT = 10,  // InOutVariant([in,out] VARIANT*): a text gets "!" appended, a number
                                // 1 added (its type kept), anything else is left alone
  QT_DISPID_INOUTARRAY = 11,    // InOutArray([in,out] SAFEARRAY(VARIANT)*): the first element (all
                                // indices at their lower bound) becomes "changed"; a one-dimensional
                                // array also gets one more element, "added"
  QT_DISPID_BYVALTEXT = 12,     // ByValText(BSTR): answers the text received with "!" appended, and
                                // never writes to the argument
  QT_DISPID_DESCRIBE3 = 13,     // Describe3([opt] a, [opt] b, [opt] c): "a=<text>;b=<text>;c=<text>",
                                // "missing" for an absent one
  QT_DISPID_CELL = 14,          // Cell(row, col) get / put: a grid of VARIANTs, rows and columns 1-3,
                                // all VT_EMPTY at first; another index gives DISP_E_BADINDEX
  QT_DISPID_TARGET = 15,        // Target get, put, putref (putref needs an object, VT_DISPATCH or
                                // VT_UNKNOWN); VT_EMPTY at first
  QT_DISPID_LASTASSIGN = 16,    // LastAssign: "put" or "putref" for the last assignment to Target
                                // ("" before any); a request with both flags counts as putref when
                                // the value is an object, else as put
  QT_DISPID_CREATEEXPANDO = 17, // CreateExpando(): a new object with IDispatchEx and no type information
  QT_DISPID_NOTYPEINFO = 18,    // NoTypeInfo([opt] kind): a new object whose GetTypeInfoCount answers 1
                                // but GetTypeInfo fails: E_NOTIMPL, or TYPE_E_ELEMENTNOTFOUND when kind
                                // is 1. Members Value (get/put, VT_EMPTY at first) and Add(a, b)
  QT_DISPID_ITEMS = 19,         // Items (property): the server's collection (the same object each time),
                                // holding kItemsStart at first
  QT_DISPID_MAKEARRAY = 20,     // MakeArray(vt, lbound, dim1 [, dim2 [, dim3]]): a SAFEARRAY of element
                                // type vt (VT_VARIANT holds VT_I4), every dimension from lbound with
                                // dimN elements (dim1 the leftmost index), the elements 1, 2, 3, ... in
                                // storage order, converted to vt; at most 1000000 elements
  QT_DISPID_EMPTYARRAY = 21,    // EmptyArray(): VT_ARRAY|VT_VARIANT, one dimension, no element, lbound 0
  QT_DISPID_FIREPING = 22,      // FirePing(n, s): fires Ping(n, s) to every sink; answers how many
  QT_DISPID_FIREASK = 23,       // FireAsk(n): fires Ask(n, VARIANT_FALSE, "ask") by reference to every
                                // sink in turn, each seeing the previous one's writes; answers
                                // "n=<n>;cancel=<16-bit value as a signed number>;text=<text>"
  QT_DISPID_FIRENESTED = 24,    // FireNested(): posts itself a message that fires Ping(2, "inner"),
                                // then fires Ping(1, "outer"). A sink that handles messages while it
                                // handles the outer Ping gets the inner one inside it; otherwise the
                                // inner one follows when the outer returns. Answers 1 when it was
                                // delivered nested, else 0
  QT_DISPID_SINKCOUNT = 25,     // SinkCount: the number of connected sinks
  QT_DISPID_LIVEOBJECTS = 26,   // LiveObjects: every object of the server alive in the process (servers,
                                // collections, enumerators, expandos, NoTypeInfo objects, factories)
  QT_DISPID_FAIL = 27,          // Fail(hr, text): DISP_E_EXCEPTION, EXCEPINFO source "QorTest",
                                // description text, scode hr (E_FAIL when hr is not a failure code)
};

// _IQorTestServerEvents
enum QorTestEventDispid : DISPID {
  QT_DISPID_PING = 1,  // Ping(long n, BSTR s)
  QT_DISPID_ASK = 2,   // Ask([in,out] long* n, [in,out] VARIANT_BOOL* cancel, [in,out] BSTR* text)
};

// IQorTestItems (Items): Item is the default member, 1-based; out of range DISP_E_BADINDEX.
enum QorTestItemsDispid : DISPID {
  QT_DISPID_ITEM = DISPID_VALUE,      // Item(i)
  QT_DISPID_COUNT = 1,                // Count
  QT_DISPID_ADD = 2,                  // Add(v): appends a copy of v
  QT_DISPID_NEWENUM = DISPID_NEWENUM  // _NewEnum: IEnumVARIANT (VT_UNKNOWN); Clone keeps its own position
};

// The object of NoTypeInfo.
enum QorTestPlainDispid : DISPID {
  QT_DISPID_VALUE = 1,  // Value get / put
  QT_DISPID_PLAINADD = 2,  // Add(a, b): VarAdd of the two
};

// Enums of the type library.
enum QorTestConstants { qtOne = 1, qtTwo = 2, qtBig = 100000, qtNegative = -5 };
enum QorTestColours { qtRed = 255, qtGreen = 65280 };

// ReturnType's sample values.
constexpr int8_t kSampleI1 = -12;
constexpr uint8_t kSampleUI1 = 200;
constexpr int16_t kSampleI2 = -1234;
constexpr uint16_t kSampleUI2 = 54321;
constexpr int32_t kSampleI4 = -123456789;
constexpr uint32_t kSampleUI4 = 3000000000u;
constexpr int64_t kSampleI8 = -1234567890123LL;
constexpr uint64_t kSampleUI8 = 12345678901234567890ULL;
constexpr int32_t kSampleInt = -7;
constexpr uint32_t kSampleUInt = 4000000000u;
constexpr float kSampleR4 = 1.234567f;      // the second argument 0 or missing
constexpr float kSampleR4Big = 3.4e38f;     // the second argument 1
constexpr double kSampleR8 = 1234.5678;
constexpr int64_t kSampleCyUnits = 123456789;  // VT_CY 12345.6789 (units of 1/10000)
// VT_DECIMAL 1234567890.123456789: scale 9, sign 0, the 96-bit value 1234567890123456789.
constexpr uint64_t kSampleDecimalLo64 = 1234567890123456789ULL;
constexpr uint8_t kSampleDecimalScale = 9;
constexpr double kSampleDate = 46387.75;     // VT_DATE 2026-12-31 18:00:00
// VT_BOOL VARIANT_TRUE; VT_BSTR kSampleText; VT_ERROR kSampleError; VT_NULL; VT_EMPTY;
// VT_DISPATCH and VT_UNKNOWN the server itself.
#define QORTEST_SAMPLE_TEXT L"QorTest text"
constexpr SCODE kSampleError = static_cast<SCODE>(0x80004005);  // E_FAIL
// Arrays, one dimension from 0:
//   VT_ARRAY|VT_VARIANT {1 (VT_I4), "two" (VT_BSTR), 3.5 (VT_R8)}
//   VT_ARRAY|VT_I4 {10, 20, 30}
//   VT_ARRAY|VT_BSTR {"a", "b", "c"}
//   VT_ARRAY|VT_UI1 {1, 2, 3, 254, 255}

// OutValues' values.
constexpr int32_t kOutLong = 42;
#define QORTEST_OUT_TEXT L"out text"
constexpr double kOutDouble = 2.5;
#define QORTEST_OUT_VARIANT_TEXT L"out variant"  // the VARIANT gets this text (VT_BSTR)
// The VARIANT_BOOL gets VARIANT_TRUE.

// The collection of a new server: "one" (VT_BSTR), 2 (VT_I4), 3.5 (VT_R8).
