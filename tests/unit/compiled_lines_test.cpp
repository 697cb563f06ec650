// Compiled statements against statements read from their tokens: every script must end the same
// way both ways (answer, error numbers, the error log, every variable and the heap), on its first
// run and on a second run in the same context, when the compiled forms are reused. Texts may take
// other blocks of the heap either way (an append grows its text in place), so the heap is compared
// once every variable is dropped: what is free then is what a leak would show.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>
#include "tests/unit/script_runner.h"

namespace {

// Runs scripts through ScriptRunner and compares what they leave behind. RunOnce clears the log,
// runs a script and gathers the answer, both error numbers, the log and the variables into an
// Outcome. The table test does this for two runners per case, one with CompiledLinesOff set, and
// compares the Outcomes after each run and the free heap after the last. The remaining tests check
// fixed results where kept lines could go stale or run out of room, and the environment variable
// that sets the switch.
struct Outcome {
  int answer;
  uint32_t runError, lastError;
  std::string log, variables;
};

// Drops the variables from the runner's table and answers the free bytes that remain. It destroys
// what VariablesOf reads, so it has to come after the last run has been compared. Both functions
// start at slot 1.
uint64_t HeapFreeWithoutVariables(ScriptRunner &r) {
  BDS *c = r.ctx();
  for (int i = 1; i < c->VarTableUsed; ++i) {
    StoredValue &v = c->VarTable[i].value;
    if (v.type) FreeValue(c, &v, uint16_t(i), CELL_SLOT);
    // The cell is reset once its value is gone, so the table keeps no reference to a freed block.
    InitValue(c, &v, CELL_SLOT, 0);
  }
  return HeapFreeBytes(c);
}

// Writes one line per variable that holds a value, in table order, so two runs that fill their
// slots in a different order compare as different.
std::string VariablesOf(ScriptRunner &r) {
  BDS *c = r.ctx();
  std::string out;
  for (int i = 1; i < c->VarTableUsed; ++i) {
    const VarSlot &s = c->VarTable[i];
    // A slot without a value is passed over, so a variable that was merely named in one of the
    // ways makes no difference.
    if (!s.value.type) continue;
    out += s.name;
    // The type number is part of the text, because an integer 3 and a string "3" would otherwise
    // look the same.
    out += "(" + std::to_string(s.value.type) + ")=" + r.Var(s.name) + "\n";
  }
  return out;
}

// The log without the time each entry begins with, which two runs need not share.
std::string Untimed(std::string log) {
  // The pattern needs the two spaces between date and time just as the log writes them. It is
  // built once, since the function runs for each of the many runs.
  static const std::regex time("[0-9]{2}/[0-9]{2}/[0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(log, time, "<time>");
}

Outcome RunOnce(ScriptRunner &r, const std::string &script) {
  // Without this the second run's log would still hold the first run's entries.
  r.ClearLog();
  Outcome o;
  o.answer = r.Run(script);
  o.runError = r.ctx()->RunError;
  o.lastError = r.ctx()->LastErrorNumber;
  o.log = Untimed(r.Log());
  o.variables = VariablesOf(r);
  return o;
}

// One row of the table. The name goes into the failure messages, and the answer is expected of
// both runs.
struct Case {
  const char *name;
  const char *script;
  int answer;   // what the run answers (1 ran to its end)
};

// The table fixes only the answer. Variables are compared between the two ways, so a new row needs
// no expected values, but the script should leave its results in variables for a difference to
// show. In "loops", s goes from 25 (1+3+5+7+9) to 425, as the While adds 100 four times and skips
// k == 3, then doubles three times to 3400. In "a name that becomes a function", the line z = h +
// 1 runs once with h as a variable and again after h is defined as a function, so a form kept from
// the first time must not decide the second.
const std::vector<Case> kCases = {
    {"arithmetic",
     "a = 1 + 2 * 3 - 4 / 2 mod 3\nb = 2 ** 10 + -a\nc = (a + b) * 2 << 1 >> 1\nd = a > b || b >= 0 && !0\n"
     "e = ~5 ^ 3 | 8 & 12\nf = 1.5 * 2 + 0.25\ng = \"ab\" : \"cd\" : 12\nh = \"abc\" == \"ABC\"\ni = \"10\" + 5\n"
     "j = @TRUE + @FALSE\nk = 7 / 2.0\nl = +3 - -2\nm = 2147483647 + 1\nn = \"abc\" < \"abd\"\no = 1 == 1.0\n",
     1},
    {"compound assignment", "a = 5\na += 3\na -= 1\na *= 2\na /= 3\ns = \"x\"\ns := \"y\" : a\na mod= 2\na <<= 3\n", 1},
    {"builtins",
     "t = StrFill(\"ab\", 7)\nn = StrLen(t) + StrIndex(t, \"b\", 0, @FWDSCAN)\nu = StrSub(t, 2, 3)\n"
     "v = StrCat(t, \"-\", u)\nw = StrReplace(t, \"a\", \"\")\nStrLen(v)\nx = Abs(-3) + Max(1, 5, 2)\n",
     1},
    {"user functions",
     "#DefineFunction f(x, y)\n  Return x * 10 + y\n#EndFunction\n#DefineFunction fib(n)\n  If n < 2 Then Return n\n"
     "  Return fib(n - 1) + fib(n - 2)\n#EndFunction\nr = f(1, 2) + f(3, 4)\nq = f(f(1, 1), 0)\nz = fib(12)\nf(5, 5)\n",
     1},
    {"loops",
     "s = 0\nFor i = 1 To 10 By 2\n  s = s + i\nNext\nk = 0\nWhile k < 5\n  k = k + 1\n  If k == 3 Then Continue\n"
     "  s = s + 100\nEndWhile\nFor j = 3 To 1 By -1\n  s = s * 2\nNext\n",
     1},
    {"skipped statements make their first variable",
     "If 0\n  fresh = 5\n  x = StrLen(\"a\")\n  StrLen(unseen)\nEndIf\nIf 1 Then y = 2\nIf 0 Then w = 1\n", 1},
    {"a function's own variables, new on every call",
     "#DefineFunction g(n)\n  s = 0\n  For i = 1 To n\n    t = i * 2\n    s = s + t\n  Next\n  u = \"x\"\n  u = u : s\n"
     "  Return u\n#EndFunction\na = g(4)\nb = g(3) : g(1)\n", 1},
    {"a function's new variable whose value fails",
     "#DefineFunction bad(n)\n  w = n / 0\n  Return w\n#EndFunction\na = 1\nc = bad(1)\n", 0},
    {"a compound assignment to a function's new variable",
     "#DefineFunction inc(n)\n  q += n\n  Return q\n#EndFunction\nc = inc(1)\n", 0},
    {"a variable read before it is assigned", "a = 1\nb = a + zz\n", 0},
    {"an error after a call", "a = StrLen(\"abc\") / 0 + later\n", 0},
    {"a call whose argument fails", "a = StrSub(\"abc\", \"x\", 1)\n", 0},
    {"too few arguments", "a = StrLen()\n", 0},
    {"errors off",
     "ErrorMode(@OFF)\na = 1 / 0\nb = LastError()\nc = StrSub(\"abc\", 1, \"q\")\nd = LastError()\nErrorMode(@CANCEL)\n", 0},
    {"error handler label",
     "IntControl(73, 2, 0, 0, 0)\na = 10 / 0\nb = 2\nExit\n:KVERRORHANDLER\nc = LastError()\nReturn\n", 0},
    {"whole arrays and elements",
     "arr[0] = 1\narr[1] = 2\nb = arr\nc = b[1] + arr[0]\narr = arr\nd = c + 1\n", 1},
    {"a name that becomes a function",
     "h = 1\nGoSub calc\n#DefineFunction h()\n  Return 7\n#EndFunction\nGoSub calc\nExit\n:calc\nz = h + 1\nReturn\n", 0},
    {"substitution and pointers", "n = 5\nv = %n% + 1\np = &n\n*p = 9\nq = *p + 1\nDrop(p)\n", 1},
    {"a statement with more after its value", "a = 1 + 2 3\n", 0},
    {"assignment inside an expression", "a = 1\nb = (a = 2)\n", 0},
    {"float overflow", "a = 1.0e300 * 1.0e300\n", 0},
    {"elements, maps and joined texts",
     "a = ArrDimension(5)\nFor i = 0 To 4\n  a[i] = i * i + 1\nNext\ns = 0\nFor i = 0 To 4\n  s = s + a[i] * 2\nNext\n"
     "m[\"x\"] = 1\nm[\"y\"] = m[\"x\"] + 1\nt = m[\"y\"] : StrCat(\"a\", 1 + 2, \"b\", s - 1)\nu = a[a[0]] + a[1 + 1]\n",
     1},
    {"element stores",
     "a = ArrDimension(3, 2)\na[0, 1] = 5\na[2, 0] = a[0, 1] * 2\na[1, 1] = 1\na[1, 1] += a[2, 0] + 1\n"
     "m[\"k\" : 1] = \"v\"\nm[\"k1\"] := \"w\"\ng[0] = 1\ng[4] = 9\nx = g[4] + a[a[0, 1] - 4, 1]\n", 1},
    {"an element store with too many subscripts", "a = ArrDimension(3)\na[1] = 1\na[1, 2] = 5\n", 0},
    {"an element store whose subscript fails", "a = ArrDimension(3)\na[1] = 1\na[1 / 0] = 5\n", 0},
    {"an element store whose value fails", "a = ArrDimension(3)\na[1] = 1\na[2] = nope\n", 0},
    {"an element read with too few subscripts", "a = ArrDimension(3, 3)\na[1, 1] = 1\nb = a[1] + 1\n", 0},
    {"a subscript out of range", "a = ArrDimension(2)\nb = 1 + a[5]\n", 0},
    {"a subscript that is new", "a = ArrDimension(2)\nb = a[nv] + 1\n", 0},
    {"texts appended to their variable",
     "s = \"ab\"\nFor i = 1 To 40\n  s = s : \"xyz\" : i\n  t = StrFill(\"q\", i)\nNext\ns := 1.5\ns = s : s\n"
     "n = 7\nn = n : 8\nn := \"!\"\nw = ChrStringToUnicode(\"e\")\ns = s : w\ne = \"\"\ne = e : \"\"\ne := e : 1\n", 1},
    {"StrCat of evaluated values",
     "w = ChrStringToUnicode(\"e\")\na = StrCat(1, \"b\", 2.5, w)\nb = StrCat(\"x\") : StrCat(a, a)\nStrCat(b)\n", 1},
    {"StrCat of an array", "r = ArrDimension(2)\nb = StrCat(\"x\", r)\n", 0},
    {"StrCat whose argument fails", "b = StrCat(\"x\", 1 / 0, nope)\n", 0},
    {"StrCat without arguments", "b = StrCat()\n", 0},
    {"an append whose value fails", "s = \"ab\"\ns = s : (1 / 0)\n", 0},
    {"an append whose value fails in an error handler",
     "IntControl(73, 2, 0, 0, 0)\ns = \"ab\"\ns := nope\nExit\n:KVERRORHANDLER\nc = LastError()\nReturn\n", 0},
    {"If conditions and Return values",
     "#DefineFunction pick(c, v)\n  If c Then Return v\n  Return \"no\"\n#EndFunction\n"
     "#DefineFunction first(a)\n  Return a[0]\n#EndFunction\ns = \"\"\nFor i = 1 To 3\n"
     "  s = s : pick(\"1\", \"t\") : pick(\" 0\", 1) : pick(0.4, 2) : pick(2.5e12, 1.5) : pick(i - 2, i)\n"
     "  If i == 2\n    s = s : \"b\"\n  Else\n    s = s : \"c\"\n  EndIf\n"
     "  If StrLen(s) > 100 Then s = \"\"\nNext\nr = ArrDimension(2)\nr[0] = \"e\"\nf = first(r) : first(r)\n",
     1},
    {"an If condition that is no number", "For i = 1 To 2\n  If \"x\" Then y = 1\nNext\n", 0},
    {"an If condition that fails", "For i = 1 To 2\n  If 1 / (i - 1) Then y = 1\nNext\n", 0},
    {"an If condition followed by no Then", "For i = 1 To 2\n  If i Else\nNext\n", 0},
    {"integer operators at their limits",
     "a = 2147483647\nb = -2147483648\nc = a + 1\nd = b - 1\ne = a * 2\ni = 3\nj = 4\n"
     "f = (i >= 3) + (i >= j) * 2 + (i <= 3) * 4 + (j <= i) * 8 + (2 < i) * 16 + (i < 3) * 32 + (i > 2) * 64\n"
     "g = (2 > 2) * 128 + (i == 3) * 256 + (i == j) * 512 + (i != j) * 1024 + (i != 3) * 2048 + (i <> j) * 4096\n"
     "h = (i <> 3) + (i < \"4\") * 2 + (i == 3.0) * 4 + (i - j) * (j - i)\n",
     1},
    {"conditions of a variable and an integer or a second variable",
     "s = 0\nk = 3\nm = 3\nt = \"3\"\nf = 2.5\nFor i = 0 To 5\n  If i < 3 Then s = s + 1\n"
     "  If i <= k Then s = s + 10\n  If i > m Then s = s + 100\n  If i >= 4 Then s = s + 1000\n"
     "  If i == k Then s = s + 10000\n  If i != 2 Then s = s + 100000\n  If i <> k Then s = s * 2\n"
     "  If i - 3 Then s = s + 1\n  If i * 0 Then s = -1\n  If i + 1\n    s = s + 7\n  EndIf\n"
     "  If t == i Then s = s + 3\n  If f < i Then s = s + 5\n  If i / 2 Then s = s + 9\nNext\n"
     "j = 0\nWhile j < k\n  j = j + 1\nEndWhile\nWhile j > 0\n  j = j - 1\nEndWhile\n",
     1},
    {"a condition on a variable that does not exist", "For i = 1 To 2\n  If nosuch < 2 Then y = 1\nNext\n", 0},
    {"While conditions",
     "s = \"\"\nk = 0\nWhile StrLen(s) < 6\n  s = s : k\n  k = k + 1\nEndWhile\nWhile 0.25\n  Break\nEndWhile\n"
     "While k > 100\n  nope = 1\nEndWhile\nIf 0\n  While 1\n  EndWhile\nEndIf\n",
     1},
    {"a While condition that is no number", "k = 0\nWhile \"x\"\n  k = k + 1\nEndWhile\n", 0},
    {"a While condition that fails", "k = 0\nWhile 1 / k\n  k = k + 1\nEndWhile\n", 0},
    {"a While condition followed by more", "k = 0\nWhile k < 2 ) \n  k = k + 1\nEndWhile\n", 0},
    {"a Return value that fails",
     "#DefineFunction bad(n)\n  Return 10 / n\n#EndFunction\na = bad(2) + bad(5)\nb = bad(0)\n", 0},
    {"a Return value from a GoSub", "For i = 1 To 2\n  GoSub s\nNext\nExit\n:s\nReturn i\n", 0},
    {"a Return of an element before its variable holds an array",
     "#DefineFunction el(n)\n  If n Then q = ArrDimension(2)\n  Return q[0] + 1\n#EndFunction\na = el(0)\n", 0},
    {"user function calls with arrays and wrong counts",
     "#DefineFunction size(a, n)\n  a[n] = n\n  Return a[n] * 2 + 1\n#EndFunction\nr = ArrDimension(3)\n"
     "For i = 0 To 2\n  t = size(r, i) + size(ArrDimension(4), 1)\nNext\nu = r[2]\nv = size(r)\n",
     0},
    {"variables' texts as arguments of string builtins",
     "t = StrFill(\"abc\", 40)\na = StrCat(t, t)\nb = StrSub(t, 2, 3)\nc = StrReplace(t, \"b\", t)\n"
     "n = StrIndex(t, \"c\", 0, @FWDSCAN) + StrLen(t)\nt = StrCat(t, \"z\")\nu = StrUpper(StrLower(t))\n"
     "m = StrCmp(t, u) + StriCmp(t, u)\nk = 12\nl = StrLen(k) + StrLen(StrSub(t, k, k))\n"
     "w = StrInsert(t, \"x\", \" \", 1, 1)\nx = StrCat(t, w)\ny = StrReplace(w, \"x\", t)\nz = StrLen(w) + StrLen(x)\n"
     "v = StrTrim(StrCat(\"  \", b, \"  \"))\n",
     1},
    {"a variable's text as an argument of a call that fails", "t = StrFill(\"abc\", 40)\ne = StrSub(t, nosuch, 2)\n", 0},
    {"a variable's text as an argument of a call given another call that fails",
     "t = StrFill(\"abc\", 40)\ne = StrCat(t, StrSub(t, 1, 2), StrLen(t, t))\n", 0},
    {"multi-line strings among expressions",
     "i = 2\nv = StrCat(i + 1, $\"a\nb$\", i * 3)\nw = $\"c\nd$\" : (i + 4)\nIf 0\n  x = $\"e\nf$\" : (i + 5)\nEndIf\n", 1},
};

TEST(CompiledLines, EndEveryScriptAsItsTokensDo) {
  for (const Case &c : kCases) {
    // Both runners are new for each case, so nothing carries over between scripts, but they live
    // through both passes, which lets the second pass meet lines kept from the first.
    ScriptRunner read, compiled;
    // Only this runner is switched by hand. The other keeps the setting its context starts with,
    // which depends on QOR_COMPILED_LINES.
    read.ctx()->CompiledLinesOff = 1;
    for (int pass = 1; pass <= 2; ++pass) {
      const Outcome a = RunOnce(read, c.script), b = RunOnce(compiled, c.script);
      const std::string where = std::string(c.name) + ", run " + std::to_string(pass);
      // The token run is held to the table and the compiled run to the token run. A wrong answer
      // in the table thus fails here alone, while a difference between the two ways fails in the
      // lines below.
      EXPECT_EQ(a.answer, c.answer) << where << ": error " << a.runError << "\n" << a.log;
      EXPECT_EQ(b.answer, a.answer) << where;
      EXPECT_EQ(b.runError, a.runError) << where;
      EXPECT_EQ(b.lastError, a.lastError) << where;
      EXPECT_EQ(b.log, a.log) << where;
      EXPECT_EQ(b.variables, a.variables) << where;
    }
    // Measured after both passes, because it empties the variable tables. A block lost in either
    // pass of one runner shows as fewer free bytes.
    EXPECT_EQ(HeapFreeWithoutVariables(compiled), HeapFreeWithoutVariables(read)) << c.name;
  }
}

}  // namespace

namespace {

// Lines come back from the lines read before only while the script's bytes are the same: a new
// script in the same place, and a GoTo line that the run rewrites, are read again.
TEST(CompiledLines, LinesReadBeforeAreReadAgainWhenTheScriptChanges) {
  ScriptRunner r;
  ASSERT_EQ(r.Run("a = 1\nb = a + 1\nc = b + a\n"), 1);
  EXPECT_EQ(r.Var("c"), "3");
  // This script is as long as the one before and its lines begin at the same offsets, so only the
  // bytes tell them apart. Stale second and third lines would give b = 6 and c = 11 instead of 15
  // and 10.
  ASSERT_EQ(r.Run("a = 5\nb = a * 3\nc = b - a\n"), 1);
  EXPECT_EQ(r.Var("b"), "15");
  EXPECT_EQ(r.Var("c"), "10");
  // The jump is taken while n is 1, 2 and 3, so n ends at 4 and m at 8.
  ASSERT_EQ(r.Run("n = 0\n:top\nn = n + 1\nIf n < 4 Then GoTo top\nm = n * 2\n"), 1);
  EXPECT_EQ(r.Var("m"), "8");
  // The same text once more, after a run that took its GoTo. The script sets n to 0 itself, so the
  // count starts over and m is 8 again.
  ASSERT_EQ(r.Run("n = 0\n:top\nn = n + 1\nIf n < 4 Then GoTo top\nm = n * 2\n", false), 1);
  EXPECT_EQ(r.Var("m"), "8");
  // A function's body in the place of a removed one's, its lines at the same offsets.
  const char *const bodies[] = {"Return n + 1", "Return n * 9"};
  // f(1) + f(2) is 2 + 3 = 5 with the first body and 9 + 18 = 27 with the second. A stale body
  // would give 5 twice.
  const char *const sums[] = {"5", "27"};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(r.Run(std::string("#DefineFunction f(n)\n  ") + bodies[k] +
                    "\n#EndFunction\na = f(1) + f(2)\nIntControl(78, 1, \"f\", 0, 0)\n"),
              1)
        << r.Log();
    EXPECT_EQ(r.Var("a"), sums[k]);
  }
  // A GoTo inside a body is rewritten to its target when it first runs.
  ASSERT_EQ(r.Run("#DefineFunction g(n)\n  k = 0\n  :again\n  k = k + 1\n  If k < n Then GoTo again\n  Return k\n"
                  "#EndFunction\na = g(3) + g(4) + g(2)\n"),
            1)
      << r.Log();
  // Each call counts k up to its argument: 3 + 4 + 2 = 9. The jump is first taken inside g(3), so
  // the later calls run the line after its rewriting.
  EXPECT_EQ(r.Var("a"), "9");
}

// More distinct lines than the compiled forms keep: the later ones run from their tokens, and the
// next script, which starts with nothing running, finds room again.
TEST(CompiledLines, AScriptWithMoreLinesThanTheCacheKeeps) {
  ScriptRunner r;
  std::string big = "s = 0\n";
  // The number i stands in each line, so no two of the 5000 are alike and none can share a kept
  // form. For i = 9 the line is "s = s + 2 * 9", which adds 18.
  for (int i = 0; i < 5000; ++i) big += "s = s + " + std::to_string(i % 7) + " * " + std::to_string(i) + "\n";
  // The sum is about 37 million, well within a 32-bit integer, so the script's total can be
  // compared as an integer's text.
  long long expected = 0;
  for (int i = 0; i < 5000; ++i) expected += (i % 7) * i;
  ASSERT_EQ(r.Run(big), 1) << r.Log();
  EXPECT_EQ(r.Var("s"), std::to_string(expected));
  // A loop runs its lines again and again: k reaches 50 after 25 passes, and the next test of the
  // condition ends it.
  ASSERT_EQ(r.Run("k = 0\nWhile k < 50\n  k = k + 2\nEndWhile\n"), 1);
  EXPECT_EQ(r.Var("k"), "50");
}

}  // namespace

// The tests' second run switches compiled lines off from the environment.
TEST(CompiledLines, TheEnvironmentSwitchTurnsThemOff) {
  char saved[16] = "";
  // The call answers 0 for a variable that is not set. This is remembered so that the end of the
  // test can remove the variable again instead of leaving an empty one.
  const bool had = GetEnvironmentVariableA("QOR_COMPILED_LINES", saved, sizeof saved) != 0;
  struct Case {
    const char *value;
    uint32_t off;
  } cases[] = {{"off", 1}, {"OFF", 1}, {"on", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    // A null value removes the variable, which makes the unset case.
    SetEnvironmentVariableA("QOR_COMPILED_LINES", c.value);
    // The context has to be made after the variable is set, because the switch is expected to be
    // in place as soon as the context exists.
    TestContext t;
    EXPECT_EQ(t.ctx()->CompiledLinesOff, c.off) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, so the earlier state is put back for contexts
  // that later tests create.
  SetEnvironmentVariableA("QOR_COMPILED_LINES", had ? saved : nullptr);
}
