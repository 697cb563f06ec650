// User-defined functions and subroutines (records, headers, calls, removal), Call of script files
// and the ParseData splitter.
#include <gtest/gtest.h>
#include "engine/call.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "host/host_services.h"
#include "tests/unit/script_runner.h"
#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---- Headers and records ----

struct HeaderCase {
  // The header from the name on, without the directive word.
  const char *text;
  bool ok;
  // Null in the refused rows, which is why the loop leaves them before comparing names.
  const char *name;
  int parameters;
};

// Builds a parameter list of single letters: Names(3) gives "a, b, c", and Names(16) runs from a
// to p.
std::string Names(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += char(first + i);
  }
  return s;
}

TEST(UdfHeader, SyntaxTable) {
  // These strings sit on both sides of the limits: 30 characters fit in a name and 31 do not, 16
  // parameters fit and 17 do not. They are named variables because the table keeps only their
  // c_str() pointers, which must stay valid through the loop.
  const std::string thirty(30, 'n'), thirtyOne(31, 'n');
  const std::string sixteen = "f(" + Names(16) + ")", seventeen = "f(" + Names(17) + ")";
  const std::string longParameter = "f(" + thirtyOne + ")";
  const std::string longName = thirtyOne + "()", fullName = thirty + "(x)";
  const HeaderCase cases[] = {
      {" f(a, b)", true, "f", 2},
      {"\tMixedCase ( a ,B )   ; a comment", true, "mixedcase", 2},
      {" f()", true, "f", 0},
      {" f ( )", true, "f", 0},
      {sixteen.c_str(), true, "f", 16},
      {fullName.c_str(), true, thirty.c_str(), 1},
      {" f", false, nullptr, 0},
      {" (a)", false, nullptr, 0},
      {" f(a,,b)", false, nullptr, 0},
      {" f(a,)", false, nullptr, 0},
      {" f(a b)", false, nullptr, 0},
      {" f(a) x", false, nullptr, 0},
      {" f(a", false, nullptr, 0},
      {" f x(a)", false, nullptr, 0},
      {seventeen.c_str(), false, nullptr, 0},
      {longParameter.c_str(), false, nullptr, 0},
      {longName.c_str(), false, nullptr, 0},
  };
  TestContext t;
  BDS *c = t.ctx();
  for (const HeaderCase &k : cases) {
    // A zeroed record for each row keeps the name or count of an earlier row from satisfying the
    // checks.
    UdfRecord r = {};
    EXPECT_EQ(ParseUdfHeader(c, k.text, &r), k.ok ? 1 : 0) << k.text;
    // Parsing a header, even a refused one, leaves SkipDefinition at 0.
    EXPECT_EQ(c->SkipDefinition, 0u) << k.text;
    if (!k.ok) continue;
    EXPECT_STREQ(r.name, k.name) << k.text;
    EXPECT_EQ(r.nameLength, strlen(k.name)) << k.text;
    EXPECT_EQ(r.parameterCount, k.parameters) << k.text;
  }
  UdfRecord r = {};
  ASSERT_EQ(ParseUdfHeader(c, "f(Alpha, beta2)", &r), 1);
  EXPECT_STREQ(r.parameterNames[0], "Alpha") << "parameter names are kept as written";
  EXPECT_STREQ(r.parameterNames[1], "beta2");
  EXPECT_STREQ(r.parametersFolded[0], "alpha") << "and folded as the variables they bind";
  EXPECT_EQ(r.parametersDistinct, 1);
  // x and X fold to the same variable name. The header is still accepted, and only
  // parametersDistinct records the clash.
  UdfRecord twice = {};
  ASSERT_EQ(ParseUdfHeader(c, "g(x, y, X)", &twice), 1);
  EXPECT_EQ(twice.parametersDistinct, 0) << "a name given twice in another case";
}

TEST(UdfRecords, BlocksOfSixteenUpToFiveHundredTwelve) {
  TestContext t;
  BDS *c = t.ctx();
  for (int i = 0; i < UDF_MAX; ++i) ASSERT_EQ(AllocUdfRecord(c, i), 1) << i;
  // 512 records in blocks of 16 make 32 blocks, numbered 0 to 31. The next index, UDF_MAX, is
  // refused.
  EXPECT_EQ(c->UdfHighestBlock, 31);
  EXPECT_EQ(AllocUdfRecord(c, UDF_MAX), 0);
  // Records 16 and 17 are the first two of the second block, so they lie side by side. Records of
  // different blocks need not be adjacent, so code should go through UdfRecords and not step from
  // one record to the next.
  EXPECT_EQ(static_cast<UdfRecord *>(c->UdfRecords[17]) - static_cast<UdfRecord *>(c->UdfRecords[16]), 1);
}

// ---- Calls through scripts ----

BDS *renamingContext = nullptr;

class UdfRun : public ::testing::Test {
 protected:
  // Must be declared before c, whose initializer calls r.ctx().
  ScriptRunner r;
  BDS *c = r.ctx();
  std::string Log() { return r.Log(); }
};

TEST_F(UdfRun, RepeatedDefinitionIsSkipped) {
  ASSERT_EQ(r.Run("#DefineFunction f()\nReturn 1\n#EndFunction\n"
                  "#DefineFunction F()\nReturn 2\n#EndFunction\n"
                  "x = f()\n"),
            1);
  // Names are folded, so F repeats f. The second definition is passed over without an error and
  // takes no record.
  EXPECT_EQ(c->UdfCount, 1);
  EXPECT_EQ(r.Var("x"), "1") << "the first definition stays";
}

TEST_F(UdfRun, FunctionsHaveTheirOwnVariablesSubroutinesShareTheCallers) {
  // f sets its own x to 99 and returns it, so the script's x is still 1 when afterF copies it.
  // s(42) then writes x, z and p straight into the script's variables. Var is asked for folded
  // names, hence "afterf".
  ASSERT_EQ(r.Run("#DefineFunction f(p)\nx = 99\ny = p\nReturn x\n#EndFunction\n"
                  "#DefineSubroutine s(p)\nx = p\nz = 3\n#EndSubroutine\n"
                  "x = 1\nfx = f(5)\nafterF = x\ns(42)\n"),
            1);
  EXPECT_EQ(r.Var("fx"), "99");
  EXPECT_EQ(r.Var("afterf"), "1");
  EXPECT_EQ(r.Var("y"), "<none>");
  EXPECT_EQ(r.Var("x"), "42");
  EXPECT_EQ(r.Var("z"), "3");
  EXPECT_EQ(r.Var("p"), "42") << "a subroutine's parameters are the caller's variables";
}

TEST_F(UdfRun, ArgumentsAreCopies) {
  // f appends to its own s, and t keeps its three characters.
  ASSERT_EQ(r.Run("#DefineFunction f(s)\ns = s : \"!\"\nReturn s\n#EndFunction\n"
                  "t = \"abc\"\nu = f(t)\n"),
            1);
  EXPECT_EQ(r.Var("t"), "abc");
  EXPECT_EQ(r.Var("u"), "abc!");
}

TEST_F(UdfRun, ReturnValues) {
  struct Case {
    const char *body;
    const char *value;
  } cases[] = {
      {"Return 5", "5"},
      {"y = 5", "0"},
      {"Return", "0"},
      {"Return \"text\"", "text"},
      {"Return 2.5", "2.5"},
      {"If 1 Then Return 7\nReturn 8", "7"},
      {"While 1\nReturn 9\nEndWhile", "9"},
  };
  for (const Case &k : cases) {
    // Without this the next row's f would be skipped as a repeated definition, and the row would
    // run the body of the row before.
    FreeUserFunctions(c);
    std::string script = "#DefineFunction f()\n" + std::string(k.body) + "\n#EndFunction\nv = f()\n";
    EXPECT_EQ(r.Run(script), 1) << k.body;
    EXPECT_EQ(r.Var("v"), k.value) << k.body;
    // The row that returns out of an open While must also end with no frame left.
    EXPECT_EQ(c->FrameDepth, 0) << k.body;
  }
}

TEST_F(UdfRun, SubroutineReturnsAValueToo) {
  ASSERT_EQ(r.Run("#DefineSubroutine s()\nw = 4\nReturn w * 2\n#EndSubroutine\nv = s()\n"), 1);
  EXPECT_EQ(r.Var("v"), "8");
}

TEST_F(UdfRun, RecursionAndSixteenParameters) {
  std::string sum = "#DefineFunction sum(" + Names(16) + ")\nReturn a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p\n#EndFunction\n";
  // Each level of fact needs its own n, because n is multiplied only after the inner call has come
  // back. 10! is 3628800, and the numbers 1 to 16 add up to 16 * 17 / 2 = 136.
  ASSERT_EQ(r.Run("#DefineFunction fact(n)\nIf n <= 1 Then Return 1\nReturn n * fact(n - 1)\n#EndFunction\n" + sum +
                  "f = fact(10)\ns = sum(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)\n"),
            1);
  EXPECT_EQ(r.Var("f"), "3628800");
  EXPECT_EQ(r.Var("s"), "136");
}

TEST_F(UdfRun, StateIsRestoredAfterCalls) {
  const HGLOBAL own = c->VarTableHandle;
  // GlobalFlags carries the lock count of a movable block in its low bits. A lock without its
  // unlock, or the reverse, during a call would change this number.
  const UINT locks = GlobalFlags(own) & GMEM_LOCKCOUNT;
  // f(3) nests four calls, for n = 3, 2, 1 and 0, and each returns from inside an open While. The
  // For around them must still find its own state to make the second pass.
  ASSERT_EQ(r.Run("#DefineFunction f(n)\nWhile 1\nIf n > 0 Then Return f(n - 1)\nReturn 0\nEndWhile\n#EndFunction\n"
                  "For i = 1 To 2\nv = f(3)\nNext\n"),
            1);
  EXPECT_EQ(c->VarTableHandle, own);
  EXPECT_EQ(GlobalFlags(own) & GMEM_LOCKCOUNT, locks) << "the script's own table is locked as often as before";
  EXPECT_EQ(r.Var("v"), "0");
  EXPECT_EQ(c->FrameDepth, 0);
  EXPECT_EQ(c->UdfCallDepth, 0);
  EXPECT_EQ(c->CurrentUdf, NO_SLOT);
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_EQ(c->ErrorHandlerMode, 0);
  // The script ends in scope 0. A handle left in a higher slot would be a function's variable
  // table that was not released.
  for (int i = 1; i < MAX_SCOPES; ++i) EXPECT_EQ(c->Scopes[i].handle, nullptr) << i;
}

// The caller's statement goes on after a call inside it as it was: an error later in that
// statement is its own line's (as the error handler sees it too), and the loop reads on after it.
TEST_F(UdfRun, CallersStatementGoesOnAfterTheCall) {
  // Returns 0 for each n used here, after n further nested calls, so the sums below depend only on
  // what the caller adds.
  const char *f = "#DefineFunction f(n)\nIf n > 0 Then Return f(n - 1)\nReturn 0\n#EndFunction\n";
  EXPECT_EQ(r.Run(std::string(f) + "x = f(2) + nosuch\nafter = 1\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 3052u);
  EXPECT_EQ(c->RunError, 3052u) << "the caller's own error, not the function's 9015";
  // The log must quote the caller's statement, although the last line executed before the error
  // was a Return inside f.
  EXPECT_NE(Log().find("x = f(2) + nosuch"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Return"), std::string::npos) << Log();
  EXPECT_EQ(r.Var("after"), "<none>");

  // The next script defines f again, so the first definition is dropped beforehand.
  FreeUserFunctions(c);
  // In this mode the division by zero continues at the KVERRORHANDLER label, past the Exit, and
  // the run counts as successful.
  c->ErrorHandlerMode = 1;
  // kverrorarray[1] gives the text of the failing statement, which must be the caller's line and
  // not one from f. v and f(1) are both 0, so after becomes 0 + 0 + 5 = 5.
  ASSERT_EQ(r.Run(std::string(f) + "v = f(1)\nw = f(2) + 1 / 0\nExit\n:KVERRORHANDLER\nline = kverrorarray[1]\n"
                  "after = v + f(1) + 5\n"),
            1)
      << Log();
  EXPECT_EQ(r.Var("line"), "w = f(2) + 1 / 0");
  EXPECT_EQ(r.Var("after"), "5");
}

TEST_F(UdfRun, NestingBeyondOneHundredFramesIs3353) {
  EXPECT_EQ(r.Run("#DefineFunction down(n)\nReturn down(n + 1)\n#EndFunction\nx = down(1)\n"), 0);
  // LastErrorNumber keeps the error of the innermost level, while RunError is overwritten as the
  // failure passes outwards.
  EXPECT_EQ(c->LastErrorNumber, 3353u);
  EXPECT_EQ(c->RunError, 9015u) << "each level above reports that its body failed";
  EXPECT_NE(Log().find("3353"), std::string::npos);
  EXPECT_EQ(c->FrameDepth, 0);
  EXPECT_EQ(c->UdfCallDepth, 0);
  EXPECT_EQ(c->CurrentScope, 0);
  // Ninety-nine nested calls fit beside the frame of the loop that runs them.
  FreeUserFunctions(c);
  // n runs from 98 down to 0. That is 99 calls, of which 98 add 1, so d is 98.
  EXPECT_EQ(r.Run("#DefineFunction depth(n)\nIf n == 0 Then Return 0\nReturn 1 + depth(n - 1)\n#EndFunction\n"
                  "d = depth(98)\n"),
            1);
  EXPECT_EQ(r.Var("d"), "98");
}

TEST_F(UdfRun, ErrorInsideTheBodyBecomes9015) {
  EXPECT_EQ(r.Run("#DefineFunction f()\nReturn nosuch + 1\n#EndFunction\nv = f()\nafter = 1\n"), 0);
  // The original cause stays in LastErrorNumber, and RunError and InnerErrorNumber hold the number
  // that says a function body failed. Code that reports the cause has to read the former.
  EXPECT_EQ(c->LastErrorNumber, 3052u);
  EXPECT_EQ(c->RunError, 9015u);
  EXPECT_EQ(c->InnerErrorNumber, 9015u);
  EXPECT_EQ(r.Var("after"), "<none>");
}

TEST_F(UdfRun, ExitInsideAFunctionEndsTheRunQuietly) {
  // Run answers 0 here as it does for an error. RunError 9000 together with an empty log is what
  // tells an Exit from a failure.
  EXPECT_EQ(r.Run("#DefineFunction f()\nExit\n#EndFunction\nv = f()\nafter = 1\n"), 0);
  EXPECT_EQ(c->RunError, 9000u);
  EXPECT_EQ(r.Var("after"), "<none>");
  EXPECT_EQ(Log(), "");
}

TEST_F(UdfRun, ReturnedArraySurvivesTheFunctionsVariables) {
  // a and b both go away with the function's table, yet x must still reach element 2. 256 is the
  // number VarType gives for this array.
  ASSERT_EQ(r.Run("#DefineFunction mk()\na[2] = \"two\"\nb = a\nReturn a\n#EndFunction\n"
                  "x = mk()\ne = x[2]\nt = VarType(x)\n"),
            1);
  EXPECT_EQ(r.Var("e"), "two");
  EXPECT_EQ(r.Var("t"), "256");
}

TEST_F(UdfRun, SubroutineBindsAnArrayToTheVariableItCameFrom) {
  // The parameter has the same name as the caller's variable, and a subroutine shares the caller's
  // variables, so the array is bound to the very variable it came from. Its elements must survive
  // that binding: a[0] goes from 1 to 2 to 3 over the two calls.
  ASSERT_EQ(r.Run("#DefineSubroutine s(a)\na[0] = a[0] + 1\n#EndSubroutine\n"
                  "a[0] = 1\ns(a)\ns(a)\nv = a[0]\n"),
            1);
  EXPECT_EQ(r.Var("v"), "3");
}

TEST_F(UdfRun, PointerToAFunctionVariableDiesWithTheFunction) {
  // p outlives loc, the variable it points to. Reading through it must fail with 3814 and not
  // yield the old 5.
  EXPECT_EQ(r.Run("#DefineFunction f()\nloc = 5\nReturn &loc\n#EndFunction\np = f()\nv = *p\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 3814u);
}

TEST_F(UdfRun, CallByNameNeedsFiveParameters) {
  // The return value of cb shows which argument reached which parameter: 7 * 100 + 3 * 10 + 0 + 1
  // = 731, with z counting as 0 and the comparison with "B" as 1. The run itself only defines the
  // functions.
  ASSERT_EQ(r.Run("#DefineFunction cb(w, n, a, z, b)\nReturn n * 100 + a * 10 + z + (b == \"B\")\n#EndFunction\n"
                  "#DefineFunction four(w, n, a, z)\nReturn 1\n#EndFunction\n"
                  "#DefineFunction text(w, n, a, z, b)\nReturn \"x\"\n#EndFunction\n"
                  "#DefineFunction win(w, n, a, z, b)\nReturn w\n#EndFunction\n"),
            1);
  resultants first, second;
  InitValue(c, &first, CELL_TEMP, 3);
  InitValue(c, &second, CELL_TEMP, 0);
  ASSERT_EQ(SetValueText(c, &second, "B"), 1);
  HWND w = reinterpret_cast<HWND>(intptr_t(0x1234));
  EXPECT_EQ(CallUserFunctionByName(c, w, "CB", 7, &first, &second, nullptr), 731);
  EXPECT_EQ(CallUserFunctionByName(c, w, "win", 0, &first, &second, nullptr), 0x1234);
  // From here on each call is refused with -1: four parameters instead of five, a result that is
  // text, an unknown name, a name that starts with a digit, and an empty name.
  EXPECT_EQ(CallUserFunctionByName(c, w, "four", 7, &first, &second, nullptr), -1);
  EXPECT_EQ(CallUserFunctionByName(c, w, "text", 7, &first, &second, nullptr), -1);
  EXPECT_EQ(CallUserFunctionByName(c, w, "nosuch", 7, &first, &second, nullptr), -1);
  EXPECT_EQ(CallUserFunctionByName(c, w, "1cb", 7, &first, &second, nullptr), -1);
  EXPECT_EQ(CallUserFunctionByName(c, w, "", 7, &first, &second, nullptr), -1);
  // The refusals leave no error behind, so a caller has only the -1 to go by.
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(c->FrameDepth, 0);
  // second was given text, which has to be released; first holds a plain number.
  FreeValue(c, &second, NO_SLOT, CELL_TEMP);
}

TEST_F(UdfRun, CallWithoutABodyIs3627) {
  resultants result;
  InitValue(c, &result, CELL_TEMP, 0);
  // Nothing has been run in this context, so no function has a body yet. The call must answer 0
  // and set the error.
  EXPECT_EQ(CallUserFunction(c, UDFSTART, &result, nullptr, nullptr, CALL_FROM_EXPRESSION), 0);
  EXPECT_EQ(c->ErrorNumber, 3627);
}

TEST_F(UdfRun, RemovalMovesLaterFunctionsDown) {
  ASSERT_EQ(r.Run("#DefineFunction a()\nReturn 1\n#EndFunction\n#DefineFunction b()\nReturn 2\n#EndFunction\n"
                  "#DefineFunction c()\nReturn 3\n#EndFunction\n"),
            1);
  ASSERT_EQ(c->UdfCount, 3);
  // An unknown name gives 0 without an error number, unlike the refusal for a running function,
  // which gives 0 with 1606.
  EXPECT_EQ(RemoveUserFunction(c, "nosuch"), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(RemoveUserFunction(c, "B"), 1);
  EXPECT_EQ(c->UdfCount, 2);
  EXPECT_EQ(FindUserFunction(c, "b"), -1);
  // c moves from index 2 to index 1 when b goes. An index obtained before a removal may therefore
  // name another function afterwards.
  EXPECT_EQ(FindUserFunction(c, "c"), 1);
  ASSERT_EQ(r.Run("v = c()\nw = a()\n"), 1) << "the moved function still runs";
  EXPECT_EQ(r.Var("v"), "3");
  EXPECT_EQ(r.Var("w"), "1");
}

TEST_F(UdfRun, RemovalOfARunningFunctionIsRefused) {
  ASSERT_EQ(r.Run("#DefineFunction a()\nReturn 1\n#EndFunction\n#DefineFunction b()\nReturn 2\n#EndFunction\n"), 1);
  // The running state is set by hand instead of through a script: index 1 is b, the second
  // function defined.
  c->CurrentUdf = 1;
  EXPECT_EQ(RemoveUserFunction(c, "b"), 0);
  EXPECT_EQ(c->ErrorNumber, 1606);
  c->ErrorNumber = 0;
  // b runs further out: its frame holds it while a runs nested.
  c->CurrentUdf = 0;
  c->UdfCallDepth = 2;
  c->FrameDepth = 1;
  c->Frames[0] = StructFrame{};
  c->Frames[0].kind = 29500;
  // The frame names b by its index. RemoveUserFunction has to look through the frames as well as
  // at CurrentUdf, which says a at this point.
  c->Frames[0].function = 1;
  EXPECT_EQ(RemoveUserFunction(c, "b"), 0);
  EXPECT_EQ(c->ErrorNumber, 1606);
  c->ErrorNumber = 0;
  c->Frames[0].function = NO_SLOT;
  EXPECT_EQ(RemoveUserFunction(c, "b"), 1) << "only a runs";
  // a lies below the removed index, so the number of the running function does not shift.
  EXPECT_EQ(c->CurrentUdf, 0);
  // No real call is there to unwind these counters, so the test puts them back.
  c->UdfCallDepth = 0;
  c->FrameDepth = 0;
}

// ---- Call ----

// The host's callback of a host function "rename": the host names another source file (service 40),
// as a host that runs a script from a file of its own may do at any time.
int32_t __cdecl RenamingHost(HWND, HINSTANCE, uint32_t, int32_t, void *, void *, void *, void *, uint32_t, void *) {
  // The callback uses none of its arguments, so the context has to come from this global, which
  // must be set before a script calls rename.
  BDS *c = renamingContext;
  DLLServices(c->ContextHandle, 40, const_cast<char *>("host.qor"), nullptr, 0, 0);
  return 0;
}

// A function called from its own file leaves the file's name as it found it; from another file, the
// caller's name comes back; and the name the host set while either ran gives way to it.
TEST_F(UdfRun, SourceFileNameAroundCalls) {
  // No count is handed over with the table; the zeroed second entry marks its end.
  KeywordEntry host[2] = {};
  host[0].kind = KIND_BUILTIN;
  strcpy(host[0].name, "rename");
  host[0].nameLength = 6;
  c->HostKeywordTable = host;
  c->HostCallback = &RenamingHost;
  renamingContext = c;
  lstrcpyA(c->SourceFileName, "Z:\\scripts\\main.qor");
  // f calls rename only when n is not 0, so f(0) covers the plain call and f(1) the call during
  // which the host changes the name.
  ASSERT_EQ(r.Run("#DefineFunction f(n)\nIf n Then rename()\nReturn n\n#EndFunction\nv = f(0)\n"), 1) << Log();
  EXPECT_STREQ(c->SourceFileName, "Z:\\scripts\\main.qor");
  ASSERT_EQ(r.Run("v = f(1)\n", false), 1) << Log();
  EXPECT_STREQ(c->SourceFileName, "Z:\\scripts\\main.qor") << "the function's own file again";
  // f was defined under main.qor. With another file as the caller, the name has to change for the
  // call and change back after it.
  lstrcpyA(c->SourceFileName, "Z:\\other.qor");
  ASSERT_EQ(r.Run("v = f(0)\n", false), 1) << Log();
  EXPECT_STREQ(c->SourceFileName, "Z:\\other.qor");
  ASSERT_EQ(r.Run("v = f(1)\n", false), 1) << Log();
  EXPECT_STREQ(c->SourceFileName, "Z:\\other.qor") << "the caller's file again";
  // host is a local array, so the context must not keep pointing to it once the test is over.
  c->HostKeywordTable = nullptr;
  c->HostCallback = nullptr;
}

// Adds script files on disk to the runner. Each path is remembered and deleted in TearDown, which
// googletest also runs after a failed ASSERT.
class CallRun : public UdfRun {
 protected:
  std::vector<std::string> files;
  std::string File(const std::string &text) {
    std::string path = TempFileName("qcl");
    path += ".qor";
    // Binary mode writes each line end as the single \n given in the text.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    files.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string &f : files) DeleteFileA(f.c_str());
  }
  static std::string Quoted(const std::string &path) { return "\"" + path + "\""; }
};

TEST_F(CallRun, CalledScriptGetsParametersAndSharesVariables) {
  std::string called = File("count = param0\nfirst = param1\nsecond = param2\nseen = mine\nReturn \"r\" : param0\n");
  // The backquotes enclose the whole argument, so the double quotes inside reach the splitter and
  // hold "b c" together as one parameter. param0 is then 2, and the script returns "r2". The
  // called script also reads mine, which only the caller has set.
  ASSERT_EQ(r.Run("mine = 5\nv = Call(" + Quoted(called) + ", `a \"b c\"`)\n"), 1);
  EXPECT_EQ(r.Var("v"), "r2");
  EXPECT_EQ(r.Var("count"), "2");
  EXPECT_EQ(r.Var("first"), "a");
  EXPECT_EQ(r.Var("second"), "b c");
  EXPECT_EQ(r.Var("seen"), "5");
  EXPECT_EQ(c->CallDepth, 0);
  EXPECT_EQ(c->FrameDepth, 0);
}

TEST_F(CallRun, SecondCallWithFewerParametersRemovesTheSurplus) {
  std::string called = File("n = param0\n");
  // third copies param3 between the two calls, because the second call, with one word, removes
  // param2 and param3.
  ASSERT_EQ(r.Run("Call(" + Quoted(called) + ", \"a b c\")\nthird = param3\nCall(" + Quoted(called) + ", \"x\")\n"), 1);
  EXPECT_EQ(r.Var("third"), "c");
  EXPECT_EQ(r.Var("n"), "1");
  EXPECT_EQ(r.Var("param1"), "x");
  EXPECT_EQ(r.Var("param2"), "<none>");
  EXPECT_EQ(r.Var("param3"), "<none>");
}

TEST_F(CallRun, WithoutReturnTheResultIsZero) {
  std::string called = File("x = 1\n");
  ASSERT_EQ(r.Run("v = Call(" + Quoted(called) + ", \"\")\n"), 1);
  EXPECT_EQ(r.Var("v"), "0");
}

TEST_F(CallRun, MissingFileIs1400) {
  // The missing file stops the run with 1400, and the call depth must be 0 afterwards.
  EXPECT_EQ(r.Run("v = Call(\"Z:\\\\no\\\\such\\\\file.qor\", \"\")\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 1400u);
  EXPECT_EQ(c->CallDepth, 0);
}

TEST_F(CallRun, FailingCalledScriptIs9013) {
  std::string called = File("x = nosuch\n");
  EXPECT_EQ(r.Run("Call(" + Quoted(called) + ", \"\")\nafter = 1\n"), 0);
  // As with a failing function, the cause and the wrapper are kept apart: 3052 comes from the
  // called script, and 9013 says that the call failed.
  EXPECT_EQ(c->LastErrorNumber, 3052u);
  EXPECT_EQ(c->RunError, 9013u);
  EXPECT_EQ(r.Var("after"), "<none>");
  EXPECT_STREQ(c->SourceFileName, "") << "the caller's source file is back";
}

TEST_F(CallRun, FunctionsOfACalledScriptStayDefined) {
  std::string called = File("#DefineFunction twice(n)\nReturn 2 * n\n#EndFunction\n");
  // twice becomes known only when the Call has run, so its name must be looked up when the second
  // statement is reached.
  ASSERT_EQ(r.Run("Call(" + Quoted(called) + ", \"\")\nv = twice(4)\n"), 1);
  EXPECT_EQ(r.Var("v"), "8");
}

TEST_F(CallRun, IncludeAtRunTimeCallsTheFile) {
  std::string included = File("fromInclude = param0 + 10\n");
  // In this mode the #include line runs the file like a Call without parameters. param0 is then 0,
  // and 0 + 10 gives 10.
  c->IncludeMode = 2;
  ASSERT_EQ(r.Run("#include " + Quoted(included) + "\n"), 1);
  c->IncludeMode = 0;
  EXPECT_EQ(r.Var("frominclude"), "10");
}

TEST_F(CallRun, CallFromAFunctionUsesTheFunctionsVariables) {
  std::string called = File("inner = param1\nReturn inner\n");
  // The called script writes inner and param1 into the variables of f. v and inner are both "q",
  // which join to "qq", and nothing of them remains in the script's own table.
  ASSERT_EQ(r.Run("#DefineFunction f()\nv = Call(" + Quoted(called) + ", \"q\")\nReturn v : inner\n#EndFunction\n"
                  "w = f()\n"),
            1);
  EXPECT_EQ(r.Var("w"), "qq");
  EXPECT_EQ(r.Var("inner"), "<none>");
  EXPECT_EQ(r.Var("param1"), "<none>");
}

// ---- ParseData ----

struct SplitCase {
  const char *text;
  // The expected param1, param2 and so on; the size of the list is the expected param0.
  std::vector<std::string> words;
};

class ParseDataTest : public ::testing::Test {
 protected:
  TestContext t;
  BDS *c = t.ctx();
  std::string Var(const std::string &name) {
    char buf[512];
    return GetVarAsText(c, name.c_str(), buf, sizeof buf) ? std::string(buf) : std::string("<none>");
  }
  uint32_t Type(const char *name) {
    // A variable that does not exist gives 0 here, so a missing variable cannot pass for a typed
    // one.
    int slot = FindVarSlot(c, name);
    return slot < 0 ? 0 : c->VarTable[slot].value.type;
  }
};

TEST_F(ParseDataTest, SplitTable) {
  // A quoted part joins the text it touches, so pre'q r'post is one word. Inside quotes the same
  // quote doubled stands for one, an unclosed quote runs to the end of the text, and an empty pair
  // gives an empty word.
  const SplitCase cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b", {"a", "b"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {"'it''s'", {"it's"}},
      {"pre'q r'post next", {"preq rpost", "next"}},
      {"`x y` z", {"x y", "z"}},
      {"\ta\t\tb ", {"a", "b"}},
      {"\"\" x", {"", "x"}},
      {"\"open to the end", {"open to the end"}},
      {"mixed\"'\"'\"'", {"mixed'\""}},
  };
  // The rows share one context, so the check one past the last word also shows that longer splits
  // before it left nothing over.
  for (const SplitCase &k : cases) {
    EXPECT_EQ(ParseDataA(c, k.text), int(k.words.size())) << k.text;
    EXPECT_EQ(Var("param0"), std::to_string(k.words.size())) << k.text;
    for (size_t i = 0; i < k.words.size(); ++i)
      EXPECT_EQ(Var("param" + std::to_string(i + 1)), k.words[i]) << k.text << " word " << i + 1;
    EXPECT_EQ(Var("param" + std::to_string(k.words.size() + 1)), "<none>") << k.text;
  }
}

TEST_F(ParseDataTest, SurplusOfAnEarlierSplitIsRemoved) {
  ASSERT_EQ(ParseDataA(c, "a b c d"), 4);
  const uint16_t used = c->VarTableUsed;
  ASSERT_EQ(ParseDataA(c, "x"), 1);
  EXPECT_EQ(Var("param1"), "x");
  for (const char *gone : {"param2", "param3", "param4"}) EXPECT_EQ(Var(gone), "<none>") << gone;
  // Three variables are removed but the used count drops by only one, so the other two slots still
  // count as used. The count is therefore not the number of live variables.
  EXPECT_EQ(c->VarTableUsed, used - 1) << "the last slot is given back";
  // Empty text is still a split: param0 is set to 0 and the old param1 is removed.
  ASSERT_EQ(ParseDataA(c, ""), 0);
  EXPECT_EQ(Var("param0"), "0");
  EXPECT_EQ(Var("param1"), "<none>");
}

TEST_F(ParseDataTest, UnicodeTextMakesUnicodeVariables) {
  ASSERT_EQ(ParseDataW(c, L"\x263A \"a b\""), 2);
  // The words take the width of the text passed in, while the count in param0 is a number either
  // way.
  EXPECT_EQ(Type("param1"), uint32_t(TF_WIDE));
  EXPECT_EQ(Type("param0"), uint32_t(TF_INT));
  int slot = FindVarSlot(c, "param1");
  ASSERT_GE(slot, 0);
  EXPECT_STREQ(HeapTextW(c, c->VarTable[slot].value.wide), L"\x263A");
  EXPECT_EQ(Var("param2"), "a b");
}

TEST_F(ParseDataTest, TextInTheHeapSurvivesTheNewVariables) {
  resultants cell;
  InitValue(c, &cell, CELL_TEMP, 0);
  std::string many;
  // The text is split while it lies in the heap that also receives the new words. Storing 200 of
  // them may move the heap, so the splitter cannot rely on the pointer it was given. The last word
  // shows whether the source was read correctly to the end.
  for (int i = 0; i < 200; ++i) many += "word" + std::to_string(i) + " ";
  ASSERT_EQ(SetValueText(c, &cell, many.c_str()), 1);
  EXPECT_EQ(ParseDataA(c, HeapText(c, cell.ansi)), 200);
  EXPECT_EQ(Var("param200"), "word199");
  FreeValue(c, &cell, NO_SLOT, CELL_TEMP);
}

TEST_F(ParseDataTest, HostServiceElevenSplitsTheHostsParameters) {
  // Service 11 takes narrow text in its first pointer or wide text in its second, and returns the
  // word count.
  EXPECT_EQ(DLLServices(t.handle(), 11, const_cast<char *>("one \"two three\""), nullptr, 0, 0), 2);
  EXPECT_EQ(Var("param2"), "two three");
  EXPECT_EQ(DLLServices(t.handle(), 11, nullptr, const_cast<wchar_t *>(L"w"), 0, 0), 1);
  EXPECT_EQ(Type("param1"), uint32_t(TF_WIDE));
  EXPECT_EQ(Var("param2"), "<none>");
  // Two null pointers differ from empty text: the result is 0, but the variables of the split
  // before stay, so param0 is still 1.
  EXPECT_EQ(DLLServices(t.handle(), 11, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(Var("param0"), "1") << "no text changes nothing";
  EXPECT_NE(c->VarTable, nullptr);
}

}  // namespace
