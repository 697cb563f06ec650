// DllCall, DllLoad and DllFree against kernel32, user32 and the test DLL dllcall_probe.dll (next to
// the test program, found in the current directory).
#include "builtins/data/binary_buffers.h"
#include "builtins/data/dll_calls.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "tests/unit/script_runner.h"
#include <gtest/gtest.h>

namespace {

// Checks calls into DLLs, the table of loaded modules and the structures passed to DLLs, partly
// through script text and partly through direct C++ calls. Rows of this type feed two
// parameterized suites, where each row is a test with its own ScriptRunner, so variables and
// errors do not carry over. The fixtures further down hold one TestContext for a whole test,
// because table limits and double frees show only when several calls share the same tables. Their
// helpers clear ErrorNumber before a call, so that a number found afterwards belongs to that call.
struct ScriptCase {
  // Becomes the test's name once other characters are replaced by underscores, so it must stay
  // unique within its table after that change.
  const char *name;
  const char *statement;   // assigns x
  const char *expected;    // x as text
  int error;               // LastError() afterwards
};

// Each statement runs under ErrorMode(@OFF); x and LastError() are compared. A failed call's value is
// the integer 0.
const ScriptCase Cases[] = {
    {"long return", "x = DllCall('kernel32.dll', long:'MulDiv', long:6, long:7, long:3)", "14", 0},
    {"lpstr argument", "x = DllCall('kernel32.dll', long:'lstrlenA', lpstr:'hello')", "5", 0},
    {"lpwstr argument", "x = DllCall('kernel32.dll', long:'lstrlenW', lpwstr:'abc')", "3", 0},
    {"number as lpstr", "x = DllCall('kernel32.dll', long:'lstrlenA', lpstr:12345)", "5", 0},
    {"upper-case type words", "x = DllCall('kernel32.dll', LONG:'lstrlenA', LPSTR:'ab')", "2", 0},
    {"twenty arguments",
     "x = DllCall('dllcall_probe.dll', double:'WeightedSum', long:1, double:2.5, double:3, long:4, long:5, "
     "double:6.5, double:7, long:8, long:9, double:10.5, double:11, long:12, long:13, double:14.5, double:15, "
     "long:16, long:17, double:18.5, double:19, long:-20)",
     "2095.0", 0},
    {"doubles in registers", "x = DllCall('dllcall_probe.dll', double:'Halve', double:9, double:1, double:4, double:2)",
     "5.0", 0},
    {"word and long widened", "x = DllCall('dllcall_probe.dll', long:'Widened', word:-1, long:-1)", "1", 0},
    {"lpnull passes 0", "x = DllCall('dllcall_probe.dll', long:'IsNull', lpnull)", "1", 0},
    {"ordinal entry", "x = DllCall('dllcall_probe.dll', long:5)", "555", 0},
    {"long_ptr return", "x = DllCall('dllcall_probe.dll', long_ptr:'TwoToThe32')", "4294967296", 0},
    {"long return of 2^32", "x = DllCall('dllcall_probe.dll', long:'TwoToThe32')", "0", 0},
    {"long_ptr argument", "x = DllCall('dllcall_probe.dll', long_ptr:'Echo64', long_ptr:'-9000000000')",
     "-9000000000", 0},
    // A returned address that cannot be read is refused, not read.
    {"unreadable lpstr return", "x = DllCall('dllcall_probe.dll', lpstr:'Echo64', long_ptr:16)", "0", 1843},
    {"null lpwstr return", "x = DllCall('dllcall_probe.dll', lpwstr:'NullText')", "", 0},
    {"void return", "x = DllCall('dllcall_probe.dll', void:'SetsLastError', long:5)", "0", 0},
    {"last error kept", "DllCall('dllcall_probe.dll', long:'SetsLastError', long:1234)\nx = DllLastError()",
     "1234", 0},
    {"access violation", "x = DllCall('dllcall_probe.dll', void:'WriteThroughNull')", "0", 1379},
    {"fault code kept", "DllCall('dllcall_probe.dll', void:'WriteThroughNull')\nx = DllLastError()",
     "-1073741819", 1379},
    {"noncontinuable exception", "DllCall('dllcall_probe.dll', void:'RaiseCustom')\nx = DllLastError()",
     "-536866252", 1379},
    // lstrcpyA catches the fault of its bad pointer itself: the call returns normally.
    {"fault the callee handles", "x = DllCall('kernel32.dll', long:'lstrcpyA', long_ptr:16, lpstr:'abc')", "0", 0},
    {"no parameters", "x = DllCall()", "0", 1373},
    {"one parameter", "x = DllCall('kernel32.dll')", "0", 1373},
    {"bad return type", "x = DllCall('kernel32.dll', short:'GetTickCount')", "0", 1377},
    {"missing colon", "x = DllCall('kernel32.dll', long 'GetTickCount')", "0", 1380},
    {"bad parm code", "x = DllCall('kernel32.dll', long:'lstrlenA', string:'a')", "0", 1378},
    {"lpnull with value", "x = DllCall('dllcall_probe.dll', long:'IsNull', lpnull:0)", "0", 1371},
    {"bad entry point", "x = DllCall('kernel32.dll', long:1.5)", "0", 1370},
    {"word not a number", "x = DllCall('kernel32.dll', long:'MulDiv', word:'abc', long:1, long:1)", "0", 1375},
    {"long not a number", "x = DllCall('kernel32.dll', long:'MulDiv', long:'abc', long:1, long:1)", "0", 1376},
    {"double not a number", "x = DllCall('dllcall_probe.dll', double:'Halve', double:'abc')", "0", 1745},
    {"callback of a free slot", "x = DllCall('kernel32.dll', long:'GetTickCount', callback:29796)", "0", 1839},
    {"no structure", "x = DllCall('kernel32.dll', long:'GetTickCount', lpstruct:987787)", "0", 1996},
    {"missing DLL", "x = DllCall('no_such_library.dll', long:'F')", "0", 1299},
    {"conversion before loading", "x = DllCall('no_such_library.dll', long:'F', long:'abc')", "0", 1376},
    {"missing entry", "x = DllCall('kernel32.dll', long:'NoSuchEntry')", "0", 1301},
};

class DllCallScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(DllCallScripts, ValueAndError) {
  const ScriptCase &c = GetParam();
  ScriptRunner r;
  std::string text = std::string("ErrorMode(@OFF)\n") + c.statement + "\ne = LastError()\n";
  r.Run(text);
  EXPECT_EQ(r.Var("x"), c.expected) << c.statement;
  EXPECT_EQ(r.Var("e"), std::to_string(c.error)) << c.statement;
}

// GoogleTest accepts only letters, digits and underscores here: "lpnull passes 0" becomes
// "lpnull_passes_0".
INSTANTIATE_TEST_SUITE_P(Table, DllCallScripts, ::testing::ValuesIn(Cases), [](const auto &info) {
  std::string n;
  // The cast is needed because isalnum is undefined for negative char values.
  for (const char *p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// The table's "twenty arguments" row shows the largest count that is accepted; this is one more.
// GetTickCount takes no arguments at all, so the refusal comes from the builtin's own count and
// not from the function called.
TEST(DllCall, TwentyFirstArgumentIsRefused) {
  ScriptRunner r;
  std::string call = "x = DllCall('kernel32.dll', long:'GetTickCount'";
  for (int i = 0; i < 21; ++i) call += ", long:1";
  r.Run("ErrorMode(@OFF)\n" + call + ")\ne = LastError()\n");
  EXPECT_EQ(r.Var("e"), "1372");
}

// Fatal errors stop the script whatever the error mode.
TEST(DllCall, StoppingErrors) {
  const struct {
    const char *statement;
    int error;
  } cases[] = {
      {"x = DllCall('kernel32.dll', long:'lstrlenA', lpbinary:5)", 3023},
      {"x = DllFree('123')", 3391},
      {"x = DllFree('?' : DllCall('kernel32.dll', long_ptr:'GetModuleHandleA', lpstr:'kernel32.dll'))", 3391},
  };
  // The last row builds a handle text from a real module address that never went through DllLoad.
  // It has the leading "?" of a handle, yet it is refused, because DllFree goes by the table and
  // not by whether the module exists.
  for (const auto &c : cases) {
    ScriptRunner r;
    r.Run(std::string("ErrorMode(@OFF)\n") + c.statement + "\nreached = 1\n");
    // The script has ended by now and cannot call LastError(), so the number is read from the
    // context.
    EXPECT_EQ(r.ctx()->LastErrorNumber, c.error) << c.statement;
    EXPECT_EQ(r.Var("reached"), "<none>") << c.statement;
  }
}

TEST(DllCall, BinaryBufferIsFilledByCdeclCall) {
  ScriptRunner r;
  // wsprintfA takes a variable argument list and is cdecl, hence the Cdecl form of the call. A
  // doubled percent sign in the script reaches the function as a single one: otherwise the result
  // would be the text "%d-%s" with length 5, not "42-x" with length 4. The DLL writes straight
  // into the buffer's memory, so the script sets the end of data from the returned length before
  // it peeks.
  r.Run("b = BinaryAlloc(64)\n"
        "n = DllCallCdecl('user32.dll', long:'wsprintfA', lpbinary:b, lpstr:'%%d-%%s', long:42, lpstr:'x')\n"
        "BinaryEodSet(b, n)\nt = BinaryPeekStr(b, 0, n)\n");
  EXPECT_EQ(r.Var("n"), "4");
  EXPECT_EQ(r.Var("t"), "42-x");
}

TEST(DllCall, ModuleHandleFromDllLoad) {
  ScriptRunner r;
  r.Run("h = DllLoad('dllcall_probe.dll')\nx = DllCall(h, long:'Fifth')\nf = DllFree(h)\n");
  EXPECT_EQ(r.Var("x"), "555");
  EXPECT_EQ(r.Var("f"), "0");
  // The call through the handle left no entry of its own behind, and DllFree took out the one that
  // DllLoad had made.
  EXPECT_EQ(r.ctx()->DllCount, 0);
}

TEST(DllCall, ArgumentTextsAreGivenBack) {
  ScriptRunner r;
  // A first call creates x and whatever else stays allocated, so that the free space measured next
  // is a steady value.
  r.Run("x = DllCall('kernel32.dll', long:'lstrlenA', lpstr:'warm up')\n");
  const uint64_t before = HeapFreeBytes(r.ctx());
  // Joins 9 and 4 characters, hence 13. Both the joined text and its UTF-16 form are temporary,
  // and a leak of either would lower the free byte count compared below.
  r.Run("x = DllCall('kernel32.dll', long:'lstrlenW', lpwstr:'some text' : 'more')\n");
  EXPECT_EQ(r.Var("x"), "13");
  EXPECT_EQ(HeapFreeBytes(r.ctx()), before);
}

TEST(DllCall, ReturnedWideText) {
  ScriptRunner r;
  r.Run("x = DllCall('dllcall_probe.dll', lpwstr:'WideGreeting')\nn = StrLen(x)\n");
  // Five counts characters, not the bytes of the UTF-16 text.
  EXPECT_EQ(r.Var("n"), "5");
}

TEST(DllCall, FaultRepeatedlyCaught) {
  ScriptRunner r;
  // One caught fault could still leave the stack or the handler chain damaged. Fifty in a row,
  // followed by an ordinary call that must give 2 * 3 / 1 = 6, would bring that out.
  r.Run("ErrorMode(@OFF)\nFor i = 1 To 50\n  DllCall('dllcall_probe.dll', void:'WriteThroughNull')\nNext\n"
        "e = LastError()\nx = DllCall('kernel32.dll', long:'MulDiv', long:2, long:3, long:1)\n");
  EXPECT_EQ(r.Var("e"), "1379");
  EXPECT_EQ(r.Var("x"), "6");
}

class DllLoadTable : public ::testing::Test {
 protected:
  // Returns the handle text, or an empty string when the result holds no ANSI text, which is how a
  // refused load looks. The reason is then in ErrorNumber until the next helper call clears it.
  std::string Load(const char *name) {
    resultants result;
    InitTempValue(&result, 0);
    t.ctx()->ErrorNumber = 0;
    DllLoad(t.ctx(), &result, KeywordId("dllload"), name);
    return result.type & TF_ANSI ? HeapText(t.ctx(), result.ansi) : std::string();
  }
  // Loading and freeing go through the same function, and the keyword id chooses between them.
  // Returns the error number, so 0 means that the entry was released.
  uint16_t Free(const std::string &handle) {
    resultants result;
    InitTempValue(&result, 5);
    t.ctx()->ErrorNumber = 0;
    DllLoad(t.ctx(), &result, KeywordId("dllfree"), handle.c_str());
    return t.ctx()->ErrorNumber;
  }
  TestContext t;
};

TEST_F(DllLoadTable, EleventhLoadIsRefused) {
  std::string handles[10];
  for (auto &h : handles) {
    // Repeated loads of one DLL are not merged: Windows has a single module, but each load takes
    // its own entry and needs its own free.
    h = Load("kernel32.dll");
    ASSERT_EQ(h[0], '?');
  }
  EXPECT_EQ(t.ctx()->DllCount, 10);
  EXPECT_EQ(Load("kernel32.dll"), "");
  EXPECT_EQ(t.ctx()->ErrorNumber, 2392);
  for (auto &h : handles) EXPECT_EQ(Free(h), 0);
  EXPECT_EQ(t.ctx()->DllCount, 0);
}

TEST_F(DllLoadTable, Failures) {
  EXPECT_EQ(Load("no_such_library.dll"), "");
  EXPECT_EQ(t.ctx()->ErrorNumber, 1299);
  const std::string text = TempFileName("dll");
  HANDLE f = CreateFileA(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(f, "not a module", 12, &written, nullptr);
  // The file was opened without sharing, so it must be closed before the load; otherwise the
  // loader could not open it and the test would not reach the case of a file that is no module.
  CloseHandle(f);
  EXPECT_EQ(Load(text.c_str()), "");   // found, but no module
  EXPECT_EQ(t.ctx()->ErrorNumber, 1300);
  DeleteFileA(text.c_str());
  EXPECT_EQ(Free("123"), 3391);
  // Has the form of a handle but matches no entry; the row before it lacks even the "?".
  EXPECT_EQ(Free("?123"), 3391);
  std::string h = Load("user32.dll");
  EXPECT_EQ(Free(h), 0);
  // The first free removed the entry, so the same text no longer names anything.
  EXPECT_EQ(Free(h), 3391);
}

// Entries freed out of order are all released at shut-down.
TEST_F(DllLoadTable, ShutdownReleasesEveryEntry) {
  std::string a = Load("dllcall_probe.dll"), b = Load("dllcall_probe.dll");
  // Windows counts two references to the module; this free drops one, and the shut-down must drop
  // the other.
  ASSERT_EQ(Free(a), 0);
  FreeAllDllModules(t.ctx());
  EXPECT_EQ(t.ctx()->DllCount, 0);
  // Null only when no reference is left in the whole process, so a test that ran earlier and kept
  // this DLL loaded would make this one fail too.
  EXPECT_EQ(GetModuleHandleA("dllcall_probe.dll"), nullptr);
}

}  // namespace

namespace {

// Each text runs under ErrorMode(@OFF); x and the last error number are compared (an error above
// 3000 stops the script after that statement).
const ScriptCase StructCases[] = {
    {"poke and peek", "s = DllStructAlloc('byte:a long:b')\nx = DllStructPoke(s, 'b', -7) : DllStructPeek(s, 'B') : DllStructPeek(s, 'a')", "1-70", 0},
    {"blank before colon", "x = DllStructAlloc('long :a')", "0", 1995},
    {"no name", "x = DllStructAlloc('long:a long:')", "0", 1995},
    {"no member", "x = DllStructAlloc('   ')", "0", 1995},
    {"unknown type", "x = DllStructAlloc('longer:a')", "0", 1995},
    {"count not numeric", "x = DllStructAlloc('long:a[x]')", "0", 1634},
    {"count zero", "x = DllStructAlloc('long:a[0]')", "0", 1995},
    {"wide array", "s = DllStructAlloc('wchar:w[32];byte:z')\nDllStructPoke(s, 'w', Arrayize('a,b', ','))\nv = DllStructPeek(s, 'w')\nx = ArrInfo(v, 1) : v[0] : v[1] : StrLen(v[2])", "32ab0", 0},
    {"separators", "s = DllStructAlloc(@TAB : 'char:c;' : @LF : 'short:h  uchar:u')\nDllStructPoke(s, 'c', 'xyz')\nDllStructPoke(s, 'h', 65535)\nx = DllStructPeek(s, 'c') : DllStructPeek(s, 'h')", "x65535", 0},
    {"texts", "s = DllStructAlloc('lpstr:a lpwstr:w')\nDllStructPoke(s, 'a', 'first')\nDllStructPoke(s, 'a', 'second')\nDllStructPoke(s, 'w', 'wide')\nx = DllStructPeek(s, 'a') : DllStructPeek(s, 'w') : DllStructFree(s)", "secondwide1", 0},
    {"null text", "s = DllStructAlloc('lpstr:a')\nx = '[' : DllStructPeek(s, 'a') : ']'", "[]", 0},
    {"float values", "s = DllStructAlloc('float:f')\nDllStructPoke(s, 'f', -2.5)\nx = DllStructPeek(s, 'f')\nDllStructPoke(s, 'f', 0)\nx = x : '/' : DllStructPeek(s, 'f')", "-2.5/0.0", 0},
    {"float too large", "s = DllStructAlloc('float:f')\nx = DllStructPoke(s, 'f', 1e39)", "0", 1342},
    {"float too small", "s = DllStructAlloc('float:f')\nx = DllStructPoke(s, 'f', 1e-40)", "0", 1346},
    {"byte range", "s = DllStructAlloc('byte:b')\nx = DllStructPoke(s, 'b', 256)", "0", 3326},
    {"pointer above 4 GiB", "s = DllStructAlloc('lpvoid:p int64:q')\nDllStructPoke(s, 'p', '5000000000')\nDllStructPoke(s, 'q', -1)\nx = DllStructPeek(s, 'p') : '/' : DllStructPeek(s, 'q')", "5000000000/-1", 0},
    {"unknown member", "s = DllStructAlloc('long:a')\nx = DllStructPeek(s, 'b')", "0", 1537},
    {"poke array needs array", "s = DllStructAlloc('long:a[2]')\nx = DllStructPoke(s, 'a', 5)", "0", 3650},
    {"lpstruct argument", "s = DllStructAlloc('long:left long:top long:right long:bottom')\nDllCall('user32.dll', long:'SetRect', lpstruct:s, long:1, long:2, long:30, long:40)\nx = DllStructPeek(s, 'left') : DllStructPeek(s, 'top') : DllStructPeek(s, 'right') : DllStructPeek(s, 'bottom')", "123040", 0},
    {"lpstruct of no structure", "x = DllCall('kernel32.dll', long:'GetTickCount', lpstruct:987787)", "0", 1996},
    {"address not a number", "x = DllStructAlloc('long:a', 'abc')", "0", 3057},
    {"address unreadable", "x = DllStructAlloc('long:a', 16)", "0", 1843},
};

class DllStructScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(DllStructScripts, ValueAndError) {
  const ScriptCase &c = GetParam();
  ScriptRunner r;
  // No LastError() line is added, because errors above 3000 would stop the script before it ran.
  // For "byte range" the poke of 256 fails with 3326, x has already received 0, and the number is
  // taken from the context below.
  r.Run(std::string("ErrorMode(@OFF)\n") + c.statement + "\n");
  EXPECT_EQ(r.Var("x"), c.expected) << c.statement;
  EXPECT_EQ(r.ctx()->LastErrorNumber, uint32_t(c.error)) << c.statement;
}

INSTANTIATE_TEST_SUITE_P(Table, DllStructScripts, ::testing::ValuesIn(StructCases), [](const auto &info) {
  std::string n;
  for (const char *p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

class DllStructs : public ::testing::Test {
 protected:
  // Gives back the structure's handle, or 0 with the reason in ErrorNumber. A null address is
  // passed as 0, which asks for no initial bytes; other addresses must be readable for the
  // structure's whole size.
  int32_t Alloc(const wchar_t *descriptor, const void *address = nullptr) {
    t.ctx()->ErrorNumber = 0;
    return DllStructAlloc(t.ctx(), descriptor, int64_t(reinterpret_cast<uintptr_t>(address)));
  }
  TestContext t;
};

TEST_F(DllStructs, Layout) {
  // Members are aligned to their own size, but the end is not padded. "byte:a long:b" puts b at
  // offset 4 and ends at 8, while "long:b byte:a" ends at 5, where a C compiler would normally
  // give 8. Pointers and HWND take 8 bytes: "HWND:h Dword:d" is 8 + 4 = 12.
  const struct {
    const wchar_t *descriptor;
    int32_t size;
  } cases[] = {
      {L"byte:a long:b", 8}, {L"long:b byte:a", 5}, {L"wchar:w[32]", 64}, {L"char *:p lpvoid:q", 16},
      {L"char\t*:p byte:x", 9}, {L"short:s double:d", 16}, {L"HWND:h Dword:d", 12},
  };
  for (const auto &c : cases) {
    int32_t h = Alloc(c.descriptor);
    ASSERT_NE(h, 0) << c.descriptor;
    EXPECT_EQ(DllStructSize(t.ctx(), h), c.size);
    EXPECT_EQ(DllStructFree(t.ctx(), h), 1);
  }
}

TEST_F(DllStructs, InitialBytesAndStorage) {
  const int32_t values[2] = {17, -4};
  int32_t h = Alloc(L"long:a long:b", values);
  ASSERT_NE(h, 0);
  resultants r;
  InitTempValue(&r, 0);
  DllStructPeek(t.ctx(), h, L"b", &r);
  // b lies at offset 4, so this is the second of the copied values.
  EXPECT_EQ(r.i, -4);
  // Handles count up from 987787, so the difference is the index into the table: the first
  // structure has handle 987787 and index 0. Its bytes live in an ordinary binary buffer, known by
  // the handle in storage.
  int32_t storage = t.ctx()->DllStructs[h - 987787]->storage;
  EXPECT_TRUE(IsBinaryBufferInStruct(t.ctx(), storage));
  BinaryFree(t.ctx(), storage);   // refused: the structure keeps it
  // The handle still leads to its slot, which is the handle minus the base, so the buffer has
  // survived.
  EXPECT_EQ(BinBufSlotFromHandle(t.ctx(), storage), storage - BINARY_HANDLE_BASE);
  EXPECT_EQ(DllStructFree(t.ctx(), h), 1);
  EXPECT_FALSE(IsBinaryBufferInStruct(t.ctx(), storage));
  t.ctx()->ErrorNumber = 0;
  // Freeing the structure also gave back its buffer, and the old handle finds nothing.
  EXPECT_EQ(BinBufSlotFromHandle(t.ctx(), storage), -1);
  EXPECT_EQ(DllStructFree(t.ctx(), h), 0);
  EXPECT_EQ(t.ctx()->ErrorNumber, 3998);
}

TEST_F(DllStructs, TableLimits) {
  // The structures are left allocated on purpose, to fill the table up to its limit of 128.
  for (int k = 0; k < 128; ++k) ASSERT_NE(Alloc(L"byte:a"), 0) << k;
  EXPECT_EQ(Alloc(L"byte:a"), 0);
  EXPECT_EQ(t.ctx()->ErrorNumber, 1997);
  // Returns how many structures it freed. Their buffers must come back as well, or the 128 buffer
  // allocations that follow could not all succeed.
  EXPECT_EQ(FreeAllDllStructs(t.ctx()), 128);
  EXPECT_EQ(t.ctx()->DllStructHighWater, 0);
  // With every binary buffer taken the structure has no storage.
  for (int k = 0; k < 128; ++k) ASSERT_NE(BinaryAlloc(t.ctx(), 4), 0);
  EXPECT_EQ(Alloc(L"byte:a"), 0);
  // The structure table is empty this time, yet the error is the same as for a full one: the
  // number does not tell the two causes apart.
  EXPECT_EQ(t.ctx()->ErrorNumber, 1997);
}

TEST_F(DllStructs, PokedTextsAreFreed) {
  int32_t h = Alloc(L"lpstr:a[2]");
  ASSERT_NE(h, 0);
  resultants v;
  InitTempValue(&v, 5);
  // Stays valid only until the structure is freed, so the owned flag is checked before that.
  DllStructSlot *s = t.ctx()->DllStructs[h - 987787];
  EXPECT_EQ(DllStructPoke(t.ctx(), h, L"a", &v), 0);   // not an array
  uint8_t *bytes = DllStructBufferAddress(t.ctx(), h);
  char foreign[] = "not ours";
  char *p = foreign;
  // Copies the pointer itself, not the text, into the second element: each lpstr takes 8 bytes, so
  // a[1] starts at offset 8. Writing past DllStructPoke leaves the owned flag of that element
  // unset.
  memcpy(bytes + 8, &p, 8);   // an address the structure did not make
  EXPECT_FALSE(s->owned[1]);
  // The foreign text is a local array, not a heap block; handing its address to a free routine
  // would be an error, so the flag has to decide and not the mere presence of a pointer.
  EXPECT_EQ(DllStructFree(t.ctx(), h), 1);   // frees nothing it does not own
  EXPECT_STREQ(foreign, "not ours");
}

}  // namespace
