// DataCast on value cells: the patterns, the conversions of text and floats, and its errors; native
// callbacks made by scripts and called by the system's functions and by dllcall_probe.dll (next to
// the test program, found in the current directory).
#include <gtest/gtest.h>
#include "builtins/data/callbacks.h"
#include "tests/unit/script_runner.h"
#include "tests/unit/test_support.h"
#include <cstring>
#include <string>

namespace {

// Checks two builtins from both ends. DataCast is called directly on value cells that a fixture
// prepares and releases, so its result type and error number can be read from the context. The
// DllCallback functions are driven mostly by small scripts: a table row supplies the script, a
// parameterized test puts shared function definitions before it, and the script's variables x and
// e are compared as text. The last tests go below the script level, using the runner's context to
// look at slot count, code page protection and the in-use count that blocks freeing.
class DataCastTest : public ::testing::Test {
 protected:
  TestContext t;
  // Depends on t being declared first: members are initialized in declaration order, so the
  // context exists by the time its pointer is taken.
  BDS *c = t.ctx();
  resultants result{}, value{};
  void SetUp() override {
    InitValue(c, &result, CELL_TEMP, 0);
    InitValue(c, &value, CELL_TEMP, 0);
  }
  // Runs before t is destroyed, so the cells are released while their context is still alive.
  void TearDown() override {
    FreeValue(c, &value, NO_SLOT, CELL_TEMP);
    FreeValue(c, &result, NO_SLOT, CELL_TEMP);
  }
};

// Mode 0 takes the integer's 32 bits as an IEEE single and widens it to the cell's double.
TEST_F(DataCastTest, PatternsReadAsSingles) {
  const struct { int32_t bits; double expected; } cases[] = {
      {0x3F800000, 1.0}, {int32_t(0xC0400000), -3.0}, {0, 0.0}, {0x3EC00000, 0.375}};
  for (const auto &k : cases) {
    // Overwrites the cell without FreeValue, which is enough here because it has held nothing but
    // integers; a case with text would have to free it first.
    InitValue(c, &value, CELL_TEMP, k.bits);
    DataCast(c, &result, &value, 0);
    // ErrorNumber is not reset between cases, so an error raised by one case can also show up in
    // the cases after it.
    EXPECT_EQ(c->ErrorNumber, 0) << k.bits;
    // Compares the whole type word, so an additional flag bit fails the test as well.
    EXPECT_EQ(result.type, uint32_t(TF_FLOAT)) << k.bits;
    // Exact comparison is right because every single fits a double without rounding. For
    // 0x3EC00000 the exponent field is 125, giving 2^-2, and the fraction gives 1.5, so the value
    // is 0.375.
    EXPECT_EQ(result.f, k.expected) << k.bits;
  }
}

// Mode 1 is the opposite direction: the double is narrowed to a single and its bits come back as
// an integer.
TEST_F(DataCastTest, FloatsGiveTheirSinglePattern) {
  const struct { double f; int32_t expected; } cases[] = {
      {1.0, 0x3F800000}, {-2.5, int32_t(0xC0200000)}, {0.1, 0x3DCCCCCD}, {0.0, 0}};
  for (const auto &k : cases) {
    // The type and the number are written straight into the cell; it owns no heap text at this
    // point, so nothing has to be released.
    value.type = TF_FLOAT;
    value.f = k.f;
    DataCast(c, &result, &value, 1);
    EXPECT_EQ(c->ErrorNumber, 0) << k.f;
    EXPECT_EQ(result.type, uint32_t(TF_INT)) << k.f;
    // 0.1 has no exact single, so this row also pins the rounding: the fraction repeats as CCCC...
    // and the last digit is rounded up to D. -2.5 is -1.25 * 2^1, which gives 0xC0200000.
    EXPECT_EQ(result.i, k.expected) << k.f;
  }
}

// The same bad text gives a different error in each mode. The mode rows use "1", which is a valid
// number, so that the mode alone can be the cause of 1812.
TEST_F(DataCastTest, TextThatIsNoNumberAndBadModesFail) {
  const struct { const char *text; int32_t mode; uint16_t error; } cases[] = {
      {"abc", 0, 3057}, {"abc", 1, 3340}, {"1", 2, 1812}, {"1", -1, 1812}};
  for (const auto &k : cases) {
    // Cleared for each case because the previous one is meant to leave an error behind.
    c->ErrorNumber = 0;
    // The cell still holds the text of the previous case, which must be released before InitValue
    // overwrites the reference to it.
    FreeValue(c, &value, NO_SLOT, CELL_TEMP);
    InitValue(c, &value, CELL_TEMP, 0);
    ASSERT_EQ(SetValueText(c, &value, k.text), 1);
    DataCast(c, &result, &value, k.mode);
    EXPECT_EQ(c->ErrorNumber, k.error) << k.text << " mode " << k.mode;
  }
  // The last case leaves 1812 set; clearing it lets TearDown start without a pending error.
  c->ErrorNumber = 0;
}


// One script and its outcome. The name also becomes part of the test's name, so names must stay
// distinct after blanks and punctuation turn into underscores. The script must not end in a line
// break of its own, and must leave e free for the error number.
struct CallbackCase {
  const char *name;
  const char *script;     // defines functions and assigns x
  const char *expected;   // x as text
  int error;              // LastError() afterwards
};

// The functions the cases make callbacks of.
const char *const Functions =
    "#DefineFunction Two(a, b)\nReturn a * 10 + b\n#EndFunction\n"
    "#DefineFunction Proc(w, m, wp, lp)\nReturn m + wp * 10 + lp * 100\n#EndFunction\n"
    "#DefineFunction Mixed(a, b, c, d, e, f)\nReturn 70000 + a + b + c + d + e + f\n#EndFunction\n"
    "#DefineFunction Doubles(a, b, c, d, e, f)\n"
    "Return a + b * 10 + c * 100 + d * 1000 + e * 10000 + f * 100000\n#EndFunction\n"
    "#DefineFunction Sixteen(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16)\n"
    "Return a1 + 2*a2 + 3*a3 + 4*a4 + 5*a5 + 6*a6 + 7*a7 + 8*a8 + 9*a9 + 10*a10 + 11*a11 + 12*a12 + 13*a13 + "
    "14*a14 + 15*a15 + 16*a16\n#EndFunction\n"
    "#DefineFunction Texts(a, w, n, nw, z)\nReturn StrLen(a) * 1000 + StrLen(w) * 100 + n * 10 + nw + z\n#EndFunction\n"
    "#DefineFunction One(a)\nReturn a + 1\n#EndFunction\n"
    "#DefineFunction Destroyer(w, m, wp, lp)\nErrorMode(@OFF)\nDllCallbackDestroy(lp)\nReturn LastError()\n"
    "#EndFunction\n"
    "#DefineFunction Nested(w, m, wp, lp)\n"
    "Return DllCall('user32.dll', long:'CallWindowProcA', callback:lp, long:0, long:m, long:wp, long:1) + 5000\n"
    "#EndFunction\n"
    "#DefineSubroutine NoArguments()\nReturn 7\n#EndSubroutine\n";

// Each row gets a new ScriptRunner, so the first callback made is 29796 and the next 29797; 30308
// is one past the last handle. StrFill('long ', 85) makes 17 five-character words, 80 makes 16.
// Proc with m 7, wp 3, lp 2 returns 7 + 30 + 200 = 237. In the nested row Proc gets lp 1, so 137 +
// 5000 = 5137; when Nested is handed its own handle the inner call yields 0, leaving 5000. Mixed
// returned as a word keeps the low 16 bits: 70020 - 65536 = 4484.
const CallbackCase CallbackCases[] = {
    {"two longs", "x = DllCallbackCreate('Two', 'long', 'long long')", "29796", 0},
    {"too few types", "x = DllCallbackCreate('Two', 'long', 'long')", "0", 1838},
    {"word that is no type", "x = DllCallbackCreate('Two', 'long', 'long short')", "0", 1841},
    {"seventeen types", "x = DllCallbackCreate('Sixteen', 'long', StrFill('long ', 85))", "0", 1838},
    {"blanks around void", "x = DllCallbackCreate('NoArguments', '  void  ', '')", "29796", 0},
    {"type words ignore case and blank runs", "x = DllCallbackCreate('Two', 'LONG', '  Word \tLONG ')", "29796", 0},
    {"bad return type", "x = DllCallbackCreate('Two', 'lpstr', 'long long')", "0", 1840},
    {"no such function", "x = DllCallbackCreate('Three', 'long', 'long long')", "0", 1751},
    {"name compared whole", "x = DllCallbackCreate('Tw', 'long', 'long long')", "0", 1751},
    {"destroy", "h = DllCallbackCreate('Two', 'long', 'long long')\nx = DllCallbackDestroy(h)", "1", 0},
    {"destroy a free slot", "x = DllCallbackDestroy(29800)", "1", 0},
    {"destroy outside the range", "x = DllCallbackDestroy(30308)", "0", 1839},
    {"slot reused", "h = DllCallbackCreate('Two', 'long', 'long long')\n"
                    "k = DllCallbackCreate('Two', 'long', 'long long')\nDllCallbackDestroy(h)\n"
                    "x = DllCallbackCreate('One', 'long', 'long') : ' ' : k", "29796 29797", 0},
    {"window procedure", "h = DllCallbackCreate('Proc', 'long', 'long long long long')\n"
                         "x = DllCall('user32.dll', long:'CallWindowProcA', callback:h, long:0, long:7, long:3, long:2)",
     "237", 0},
    {"destroy while its DllCall runs", "h = DllCallbackCreate('Destroyer', 'long', 'long long long long')\n"
                                       "x = DllCall('user32.dll', long:'CallWindowProcA', callback:h, long:0, long:0, "
                                       "long:0, long:h)",
     "1842", 0},
    {"count in use given back", "h = DllCallbackCreate('Destroyer', 'long', 'long long long long')\n"
                                "DllCall('user32.dll', long:'CallWindowProcA', callback:h, long:0, long:0, long:0, long:h)\n"
                                "x = DllCallbackDestroy(h)",
     "1", 0},
    {"nested callbacks", "h = DllCallbackCreate('Nested', 'long', 'long long long long')\n"
                         "p = DllCallbackCreate('Proc', 'long', 'long long long long')\n"
                         "x = DllCall('user32.dll', long:'CallWindowProcA', callback:h, long:0, long:7, long:3, long:p)",
     "5137", 0},
    {"six mixed arguments, word return", "h = DllCallbackCreate('Mixed', 'word', 'long double long double long double')\n"
                                         "x = DllCall('dllcall_probe.dll', long_ptr:'CallSixMixed', callback:h)",
     "4484", 0},
    {"six mixed arguments, long return", "h = DllCallbackCreate('Mixed', 'long', 'word double long double long double')\n"
                                         "x = DllCall('dllcall_probe.dll', long_ptr:'CallSixMixed', callback:h)",
     "135556", 0},
    {"doubles from registers and stack", "h = DllCallbackCreate('Doubles', 'double', 'double double double double double double')\n"
                                         "x = DllCall('dllcall_probe.dll', double:'CallSixDoubles', callback:h)",
     "598765.5", 0},
    {"sixteen parameters", "h = DllCallbackCreate('Sixteen', 'long', StrFill('long ', 80))\n"
                           "x = DllCall('dllcall_probe.dll', long:'CallSixteen', callback:h)",
     "1046", 0},
    {"texts and nulls", "h = DllCallbackCreate('Texts', 'long', 'lpstr lpwstr lpstr lpwstr lpnull')\n"
                        "x = DllCall('dllcall_probe.dll', long:'CallTexts', callback:h)",
     "4600", 0},
    {"text without a readable terminator", "h = DllCallbackCreate('One', 'long', 'lpstr')\n"
                                           "x = DllCall('dllcall_probe.dll', long:'CallUnterminated', callback:h)",
     "0", 1843},
    {"call from another thread", "h = DllCallbackCreate('One', 'long', 'long')\n"
                                 "x = DllCall('dllcall_probe.dll', long:'CallOnThread', callback:h, long:41)",
     "0", 1607},
    {"same thread", "h = DllCallbackCreate('One', 'long', 'long')\n"
                    "m = DllLoad('dllcall_probe.dll')\nDllCall(m, void:'KeepCallback', callback:h)\n"
                    "x = DllCall(m, long:'CallKept', long:41)",
     "42", 0},
    // What a timer not killed does after DllCallbackDestroy: nothing runs, the caller gets 0.
    {"call of a destroyed callback", "h = DllCallbackCreate('One', 'long', 'long')\n"
                                     "m = DllLoad('dllcall_probe.dll')\nDllCall(m, void:'KeepCallback', callback:h)\n"
                                     "DllCallbackDestroy(h)\nx = DllCall(m, long:'CallKept', long:41)",
     "0", 0},
    {"callback entered again while it runs", "h = DllCallbackCreate('Nested', 'long', 'long long long long')\n"
                                             "x = DllCall('user32.dll', long:'CallWindowProcA', callback:h, long:0, "
                                             "long:7, long:3, long:h)",
     "5000", 0},
    {"removed function takes its callback along", "h = DllCallbackCreate('One', 'long', 'long')\n"
                                                  "k = DllCallbackCreate('Two', 'long', 'long long')\n"
                                                  "IntControl(78, 1, 'One', 0, 0)\n"
                                                  "x = DllCallbackCreate('Proc', 'long', 'long long long long')",
     "29796", 0},
    {"later function keeps working after a removal", "h = DllCallbackCreate('Proc', 'long', 'long long long long')\n"
                                                     "IntControl(78, 1, 'Two', 0, 0)\n"
                                                     "x = DllCall('user32.dll', long:'CallWindowProcA', callback:h, "
                                                     "long:0, long:1, long:2, long:3)",
     "321", 0},
};

class CallbackScripts : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackScripts, ValueAndError) {
  const CallbackCase &c = GetParam();
  ScriptRunner r;
  // The definitions come first so that the row can name them. ErrorMode(@OFF) lets a failing call
  // go on to the last line, where LastError() is read into e; the line break before it ends the
  // row's unfinished last line.
  r.Run(std::string(Functions) + "ErrorMode(@OFF)\n" + c.script + "\ne = LastError()\n");
  EXPECT_EQ(r.Var("x"), c.expected) << c.script;
  EXPECT_EQ(r.Var("e"), std::to_string(c.error)) << c.script;
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "two longs"
// becomes two_longs.
INSTANTIATE_TEST_SUITE_P(Table, CallbackScripts, ::testing::ValuesIn(CallbackCases), [](const auto &info) {
  std::string n;
  // The cast matters because isalnum is undefined for negative char values.
  for (const char *p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// Fills all 512 slots, from 29796 to 30307. The 513th create returns 0, and e is read before the
// destroy that follows, so it still shows that failure. Destroying the first handle then makes
// room for exactly one more, which gets the same number.
TEST(DllCallbacks, TableFullAtFiveHundredThirteen) {
  ScriptRunner r;
  r.Run(std::string(Functions) + "ErrorMode(@OFF)\nFor i = 1 To 512\nh = DllCallbackCreate('One', 'long', 'long')\n"
                                 "Next\nx = DllCallbackCreate('One', 'long', 'long')\ne = LastError()\n"
                                 "DllCallbackDestroy(29796)\ny = DllCallbackCreate('One', 'long', 'long')\n");
  // h is overwritten on each pass, so it ends as the last handle: 29796 + 511.
  EXPECT_EQ(r.Var("h"), "30307");
  EXPECT_EQ(r.Var("x"), "0");
  EXPECT_EQ(r.Var("e"), "1837");
  EXPECT_EQ(r.Var("y"), "29796");
  // 512 again, because one callback was destroyed and one created in its place.
  EXPECT_EQ(FreeAllDllCallbacks(r.ctx()), 512);
  EXPECT_EQ(r.ctx()->DllCallbackHighWater, 0);
}

TEST(DllCallbacks, ThunksAreExecuteReadOnly) {
  ScriptRunner r;
  r.Run(std::string(Functions) + "h = DllCallbackCreate('One', 'long', 'long')\n"
                                 "k = DllCallbackCreate('Two', 'long', 'long long')\n");
  void *first = DllCallbackAddress(r.ctx(), DLL_CALLBACK_FIRST_HANDLE);
  void *second = DllCallbackAddress(r.ctx(), DLL_CALLBACK_FIRST_HANDLE + 1);
  // Stops here on a null address, since the queries and page arithmetic below would mean nothing.
  ASSERT_TRUE(first && second);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_TRUE(VirtualQuery(first, &info, sizeof info));
  // Queried after the second callback was created in the same page, so it also shows that adding a
  // callback leaves the page without write access.
  EXPECT_EQ(info.Protect, DWORD(PAGE_EXECUTE_READ));
  // Both in one page, not an allocation each.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) / 4096, reinterpret_cast<uintptr_t>(second) / 4096);
  // The third handle lies within the range but was never created, so it has no address.
  EXPECT_EQ(DllCallbackAddress(r.ctx(), DLL_CALLBACK_FIRST_HANDLE + 2), nullptr);
}

TEST(DllCallbacks, FreeOnRequestRefusedWhileInUse) {
  ScriptRunner r;
  r.Run(std::string(Functions) + "h = DllCallbackCreate('One', 'long', 'long')\n");
  BDS *c = r.ctx();
  // Set by hand to imitate a native call in progress, without having to make the request from
  // inside a running callback.
  c->NativeCallbackCount = 1;
  EXPECT_EQ(FreeDllCallbacksOnRequest(c), -1);
  EXPECT_EQ(c->ErrorNumber, 1842);
  // Both the error and the count are put back before the second request, which has to succeed on
  // the same callback that the first one refused to free.
  c->ErrorNumber = 0;
  c->NativeCallbackCount = 0;
  EXPECT_EQ(FreeDllCallbacksOnRequest(c), 1);
  EXPECT_EQ(DllCallbackAddress(c, DLL_CALLBACK_FIRST_HANDLE), nullptr);
}

}  // namespace

