// The statement executor: every structure statement, the immediate statements and the structure
// stack, run as small scripts.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "engine/executor.h"
#include "tests/unit/script_runner.h"

namespace {

// Var hands every value back as text, so the numbers in expected are written as text too: a count
// of 5 is compared with "5".
struct Case {
  const char *name;
  const char *script;
  std::vector<std::pair<const char *, const char *>> expected;   // variable, value as text
};

// Each case runs in a ScriptRunner of its own, so no variable or open frame passes from one case
// to the next. The checks are EXPECT, not ASSERT, so a failing case does not hide the ones after
// it. An answer of 1 means the script ran to its end; a script ended by Exit answers 0 and cannot
// be listed here.
void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    ScriptRunner r;
    int answer = r.Run(c.script);
    EXPECT_EQ(answer, 1) << c.name << ": error " << r.ctx()->RunError << "\n" << r.Log();
    for (const auto &[variable, value] : c.expected) EXPECT_EQ(r.Var(variable), value) << c.name << ": " << variable;
    // Each structure a script opened must be off the stack again, also where Break or Continue
    // left it from inside a nested If.
    EXPECT_EQ(r.ctx()->FrameDepth, 0) << c.name;
  }
}

struct ErrorCase {
  const char *name;
  const char *script;
  uint32_t error;
};

void RunErrorCases(const std::vector<ErrorCase> &cases) {
  for (const ErrorCase &c : cases) {
    ScriptRunner r;
    // The scripts in the table have no line end of their own, so the added text starts with one;
    // otherwise the assignment would join the faulty line and change the error.
    EXPECT_EQ(r.Run(std::string(c.script) + "\nafter = 1\n"), 0) << c.name;
    EXPECT_EQ(r.ctx()->RunError, c.error) << c.name << "\n" << r.Log();
    EXPECT_EQ(r.Var("after"), "<none>") << c.name;
  }
}

// Conditions count as whole numbers: 0.4 is false, while 1e20 is true although it exceeds the
// 64-bit range. In "nested in skipped" the inner Else and EndIf must be matched to the inner If
// even though neither runs; if the inner Else were taken for the outer one, x would become 2.
TEST(IfStatement, BlocksAndBranches) {
  RunCases({
      {"true block", "x = 0\nIf 1\n x = 1\nEndIf\n", {{"x", "1"}}},
      {"false block", "x = 0\nIf 0\n x = 1\nEndIf\n", {{"x", "0"}}},
      {"then keyword", "x = 0\nIf 2 > 1 Then\n x = 1\nEndIf\n", {{"x", "1"}}},
      {"else taken", "If 0\n x = 1\nElse\n x = 2\nEndIf\n", {{"x", "2"}}},
      {"else skipped", "If 1\n x = 1\nElse\n x = 2\nEndIf\n", {{"x", "1"}}},
      {"elseif chain", "n = 2\nIf n == 1\n x = 1\nElseIf n == 2\n x = 2\nElseIf n == 2\n x = 3\nElse\n x = 4\nEndIf\n",
       {{"x", "2"}}},
      {"elseif none", "n = 9\nIf n == 1\n x = 1\nElseIf n == 2 Then\n x = 2\nElse\n x = 4\nEndIf\n", {{"x", "4"}}},
      {"first branch ends chain", "x = 0\nIf 1\n x = 1\nElseIf 1\n x = 2\nEndIf\n", {{"x", "1"}}},
      {"nested in skipped", "x = 0\nIf 0\n If 1\n  x = 1\n Else\n  x = 2\n EndIf\nElse\n y = 1\nEndIf\n",
       {{"x", "0"}, {"y", "1"}}},
      {"end if words", "If 1\n x = 1\nEnd If\n", {{"x", "1"}}},
      {"comment after then", "x = 0\nIf 1 Then ; block\n x = 1\nEndIf\n", {{"x", "1"}}},
      {"float condition", "x = 0\nIf 0.4\n x = 1\nEndIf\nIf 1e20\n y = 1\nEndIf\n", {{"x", "0"}, {"y", "1"}}},
      {"text condition", "x = 0\nIf \"3\"\n x = 1\nEndIf\n", {{"x", "1"}}},
  });
}

// A single-line If opens no block but leaves its outcome behind, and a later line beginning with
// Then or Else acts on it. Ordinary lines between them do not disturb it: in "state survives
// lines" the assignment to y runs and the Else still sees the false If.
TEST(IfStatement, SingleLineFormsAndTheIfState) {
  RunCases({
      {"then", "x = 0\nIf 1 Then x = 5\n", {{"x", "5"}}},
      {"then not taken", "x = 0\nIf 0 Then x = 5\n", {{"x", "0"}}},
      {"else on next line", "If 0 Then x = 1\nElse x = 2\n", {{"x", "2"}}},
      {"else not taken", "x = 0\nIf 1 Then x = 1\nElse x = 2\n", {{"x", "1"}}},
      {"state survives lines", "If 0 Then x = 1\ny = 3\nElse x = 2\n", {{"x", "2"}, {"y", "3"}}},
      {"then on later line", "If 1 Then y = 0\nThen x = 7\n", {{"x", "7"}}},
      {"nested single line", "x = 0\nIf 1 Then If 1 Then x = 9\n", {{"x", "9"}}},
  });
  // A GoSub from a single-line If gives the IF state back on Return.
  ScriptRunner r;
  // The first If is false, so its GoSub is skipped and Else sets x to 2. The second calls s, which
  // makes y 1. After Return the outcome must still be true, or the last Else would set x to 3.
  EXPECT_EQ(r.Run("y = 0\nIf 0 Then GoSub s\nElse x = 2\nIf 1 Then GoSub s\nElse x = 3\nExit\n:s\ny = y + 1\nReturn\n"),
            0);
  // Exit ends a run with answer 0 and the number 9000, so here these two values mean a normal end.
  EXPECT_EQ(r.ctx()->RunError, 9000u);
  EXPECT_EQ(r.Var("x"), "2");
  EXPECT_EQ(r.Var("y"), "1");
}

// Break and Continue inside a block If have to drop the If frame as well as reach the loop's. In
// "continue in if" n goes from 1 to 6 and the even values skip the count, leaving odd at 3. "break
// inner only" shows that Break leaves one loop: the outer one still makes its 3 passes.
TEST(WhileStatement, Loops) {
  RunCases({
      {"counts", "n = 0\nWhile n < 5\n n = n + 1\nEndWhile\n", {{"n", "5"}}},
      {"false from the start", "n = 0\nWhile 0\n n = 1\nEndWhile\n", {{"n", "0"}}},
      {"break in if", "n = 0\nWhile 1\n n = n + 1\n If n == 3\n  Break\n EndIf\nEndWhile\n", {{"n", "3"}}},
      {"continue in if",
       "n = 0\nodd = 0\nWhile n < 6\n n = n + 1\n If n mod 2 == 0 Then Continue\n odd = odd + 1\nEndWhile\n",
       {{"n", "6"}, {"odd", "3"}}},
      {"continue block",
       "n = 0\nc = 0\nWhile n < 4\n n = n + 1\n If n == 2\n  Continue\n EndIf\n c = c + 1\nEndWhile\n",
       {{"c", "3"}}},
      {"nested", "t = 0\ni = 0\nWhile i < 3\n i = i + 1\n j = 0\n While j < 2\n  j = j + 1\n  t = t + 1\n EndWhile\nEndWhile\n",
       {{"t", "6"}}},
      {"break inner only",
       "t = 0\ni = 0\nWhile i < 3\n i = i + 1\n While 1\n  t = t + 1\n  Break\n EndWhile\nEndWhile\n", {{"t", "3"}}},
      {"end while words", "n = 0\nWhile n < 2\n n = n + 1\nEnd While\n", {{"n", "2"}}},
  });
}

// The limit is evaluated again before each pass: in "limit read again" it starts at 3, the first
// pass raises it to 5, and 5 passes follow. The variable keeps the value that failed the test, so
// 1 To 3 leaves 4 and 3 To 1 By -1 leaves 0. The step 0.25 is exact in binary, so the pass at 1 is
// reached and n is 5.
TEST(ForStatement, CountsAndReadsLimitAndStepEveryPass) {
  RunCases({
      {"up", "s = \"\"\nFor x = 1 To 3\n s = s : x\nNext\n", {{"s", "123"}, {"x", "4"}}},
      {"down", "s = \"\"\nFor x = 3 To 1 By -1\n s = s : x\nNext\n", {{"s", "321"}, {"x", "0"}}},
      {"no pass", "n = 0\nFor x = 1 To 0\n n = n + 1\nNext\n", {{"n", "0"}, {"x", "1"}}},
      {"step", "s = \"\"\nFor x = 0 To 10 By 5\n s = s : x : \",\"\nNext\n", {{"s", "0,5,10,"}}},
      {"limit read again", "lim = 3\nn = 0\nFor x = 1 To lim\n n = n + 1\n lim = 5\nNext\n", {{"n", "5"}}},
      {"break", "For x = 1 To 10\n If x == 4 Then Break\nNext\n", {{"x", "4"}}},
      {"continue", "n = 0\nFor x = 1 To 5\n If x == 2 Then Continue\n n = n + 1\nEndFor\n", {{"n", "4"}}},
      {"text start", "n = 0\nFor x = \"2\" To 3\n n = n + 1\nNext\n", {{"n", "2"}}},
      {"float step", "n = 0\nFor x = 0 To 1 By 0.25\n n = n + 1\nNext\n", {{"n", "5"}}},
      {"nested", "t = 0\nFor i = 1 To 3\n For j = 1 To i\n  t = t + 1\n Next\nNext\n", {{"t", "6"}}},
      {"substituted line", "lim = 3\nn = 0\nFor x = 1 To %lim%\n n = n + 1\nNext\n", {{"n", "3"}}},
      {"end for words", "n = 0\nFor x = 1 To 2\n n = n + 1\nEnd For\n", {{"n", "2"}}},
  });
}

// A map gives its keys, not its values, so the script looks up m[k] to get 1 + 2 = 3. "nested"
// walks one array in two loops at once, and each needs its own position: (1 + 2) * (1 + 2) = 9.
TEST(ForEachStatement, WalksArraysAndMaps) {
  RunCases({
      {"array", "a[0] = 1\na[1] = 2\na[2] = 4\ns = 0\nForEach v In a\n s = s + v\nNext\n", {{"s", "7"}}},
      {"break", "a[0] = 1\na[1] = 2\na[2] = 4\ns = 0\nForEach v In a\n s = s + v\n Break\nNext\n", {{"s", "1"}}},
      {"continue",
       "a[0] = 1\na[1] = 2\na[2] = 4\ns = 0\nForEach v In a\n If v == 2 Then Continue\n s = s + v\nNext\n",
       {{"s", "5"}}},
      {"map keys",
       "m[\"one\"] = 1\nm[\"two\"] = 2\nn = 0\nt = 0\nForEach k In m\n n = n + 1\n t = t + m[k]\nNext\n",
       {{"n", "2"}, {"t", "3"}}},
      {"nested", "a[0] = 1\na[1] = 2\nt = 0\nForEach x In a\n ForEach y In a\n  t = t + x * y\n Next\nNext\n",
       {{"t", "9"}}},
      {"skipped", "a[0] = 1\ns = 0\nIf 0\n ForEach v In a\n  s = 1\n Next\nEndIf\n", {{"s", "0"}}},
  });
}

// Continue in a Switch searches for the next matching Case: after "a" it passes over Case 3 and
// runs the second Case 2, giving "ac". Break ends the Switch only, not a loop around it: "in a
// loop" adds 1, 10 and 1 over its three passes, which makes 12.
TEST(SwitchStatement, CasesFallThroughUntilBreak) {
  RunCases({
      {"match", "s = \"\"\nSwitch 2\nCase 1\n s = s : \"a\"\n Break\nCase 2\n s = s : \"b\"\n Break\nCase 3\n s = s : \"c\"\nEndSwitch\n",
       {{"s", "b"}}},
      {"fall through", "s = \"\"\nSwitch 1\nCase 1\n s = s : \"a\"\nCase 2\n s = s : \"b\"\n Break\nCase 3\n s = s : \"c\"\nEndSwitch\n",
       {{"s", "ab"}}},
      {"two matching cases", "n = 0\nSwitch 5\nCase 5\n n = n + 1\nCase 5\n n = n + 10\nEndSwitch\n", {{"n", "11"}}},
      {"no match", "s = \"\"\nSelect 9\nCase 1\n s = \"a\"\nEndSelect\n", {{"s", ""}}},
      {"continue looks on", "s = \"\"\nSwitch 2\nCase 2\n s = s : \"a\"\n Continue\nCase 3\n s = s : \"b\"\nCase 2\n s = s : \"c\"\n Break\nEndSwitch\n",
       {{"s", "ac"}}},
      {"expression cases", "x = 3\nSwitch x * 2\nCase 1 + 5\n y = 1\n Break\nEndSwitch\n", {{"y", "1"}}},
      {"break in if", "n = 0\nSwitch 1\nCase 1\n If 1\n  Break\n EndIf\n n = 1\nEndSwitch\n", {{"n", "0"}}},
      {"in a loop", "t = 0\nFor i = 1 To 3\n Switch i\n Case 2\n  t = t + 10\n  Break\n Case i\n  t = t + 1\n EndSwitch\nNext\n",
       {{"t", "12"}}},
      {"end switch words", "Switch 1\nCase 1\n y = 2\nEnd Switch\n", {{"y", "2"}}},
  });
}

// The sequence is "1" from the first call, "2" after it, then "1" from the second call. The Exit
// before the label keeps the main part from running into the subroutine.
TEST(GoSubStatement, ReturnsToTheNextLine) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("s = \"\"\nGoSub a\ns = s : \"2\"\nGoSub a\nExit\n:a\ns = s : \"1\"\nReturn\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 9000u);
  EXPECT_EQ(r.Var("s"), "121");
  EXPECT_EQ(r.ctx()->FrameDepth, 0);
}

// The While is still open when Break runs, but the GoSub lies between them. The error is the same
// as for a Break with no loop at all.
TEST(GoSubStatement, BreakIsNotAllowedInsideAGoSubFromALoop) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("While 1\n GoSub s\nEndWhile\n:s\nBreak\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3355u);
}

// Return has to drop the While frame lying above the GoSub frame before it can go back. The loop
// makes one pass, so n is 1 and then 101.
TEST(GoSubStatement, ReturnFromInsideALoopPopsItsFrames) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("n = 0\nGoSub s\nn = n + 100\nExit\n:s\nWhile 1\n n = n + 1\n Return\nEndWhile\n"), 0);
  EXPECT_EQ(r.Var("n"), "101");
  EXPECT_EQ(r.ctx()->FrameDepth, 0);
}

TEST(Immediates, ExecuteExitBeepYield) {
  RunCases({
      {"execute", "Execute x = 5\n", {{"x", "5"}}},
      {"execute comment", "Execute ; nothing\nx = 1\n", {{"x", "1"}}},
      {"execute structure", "Execute If 1 Then y = 2\n", {{"y", "2"}}},
      {"beep and yield", "Beep\nYield\nx = 1\n", {{"x", "1"}}},
  });
  ScriptRunner r;
  // With this mode a failed Execute does not end the script, so the next line still sets x.
  r.ctx()->ExecuteErrorMode = 2;
  EXPECT_EQ(r.Run("Execute GoTo nowhere\nx = 1\n"), 1);
  EXPECT_EQ(r.Var("x"), "1");
  r.ctx()->ExecuteErrorMode = 0;
  // In no-dialog mode the box is logged, its answer counts as Cancel.
  EXPECT_EQ(r.Run("Execute GoTo nowhere\nx = 2\n"), 0);
  // The run ends with the number for Execute, while the number of the failure inside it is kept
  // apart.
  EXPECT_EQ(r.ctx()->RunError, 9013u);
  EXPECT_EQ(r.ctx()->InnerErrorNumber, 999u);
  EXPECT_NE(r.Log().find("EXECUTE::"), std::string::npos);
  // An Exit run through Execute ends the whole script, not just the executed statement.
  EXPECT_EQ(r.Run("Execute Exit\nx = 3\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 9000u);
  // Variables outlast a Run on the same runner, so the 1 from the first script remains; neither x
  // = 2 nor x = 3 was reached.
  EXPECT_EQ(r.Var("x"), "1");
}

TEST(StructureStack, HundredFramesOpenThe101stFails) {
  std::string open, close;
  // Each Break leaves the innermost open loop and lands behind its EndWhile, on the Break of the
  // next loop out. So 100 pairs unwind 100 frames.
  for (int i = 0; i < 100; ++i) {
    open += "While 1\n";
    close += "Break\nEndWhile\n";
  }
  ScriptRunner r;
  EXPECT_EQ(r.Run(open + "x = 1\n" + close), 1) << r.Log();
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.Run(open + "While 1\nx = 2\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3353u);
  // The refused While adds no frame, and an error does not unwind the ones already open.
  EXPECT_EQ(r.ctx()->FrameDepth, 100);
}

// The label exists, so the number comes from leaving the ForEach by GoTo and not from a failed
// label search.
TEST(StructureStack, GoToInsideForEachIsRefused) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("a[0] = 1\nForEach v In a\n GoTo out\nNext\n:out\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 1725u);
}

// A closing statement gives 3354 when the stack is empty but 3357 when the top frame is of another
// kind. Break needs an enclosing loop or Switch; an If frame alone does not satisfy it. "gosub
// extra" defines its label so that only the surplus word can be at fault.
TEST(StructureStack, Errors) {
  RunErrorCases({
      {"else at depth 0", "Else", 3354},
      {"else in while", "While 1\nElse", 3358},
      {"else twice", "If 1\nElse\nElse", 3358},
      {"elseif without if", "ElseIf 1", 3368},
      {"elseif after else", "If 1\nElse\nElseIf 1", 3368},
      {"elseif with statement", "If 0\nElseIf 1 Then x = 1", 3074},
      {"endif at depth 0", "EndIf", 3354},
      {"endif in while", "While 1\nEndIf", 3357},
      {"endwhile alone", "EndWhile", 3354},
      {"endwhile in if", "If 1\nEndWhile", 3357},
      {"next alone", "Next", 3354},
      {"next in while", "While 1\nNext", 3357},
      {"endswitch in if", "If 1\nEndSwitch", 3357},
      {"break outside", "Break", 3355},
      {"continue outside", "Continue", 3356},
      {"break in if outside loop", "If 1\nBreak", 3355},
      {"case without switch", "Case 1", 3365},
      {"end what", "End Case", 3363},
      {"end nothing", "End", 3363},
      {"switch float", "Switch 1.5", 3364},
      {"switch text", "Switch \"abc\"", 3364},
      {"case float", "Switch 1\nCase 2.5", 3364},
      {"for no equals", "For x 1 To 3", 3360},
      {"for no to", "For x = 1 Until 3", 3360},
      {"for text", "For x = \"abc\" To 3", 3361},
      {"for text limit", "For x = 1 To \"abc\"", 3361},
      {"for nothing", "For", 3071},
      {"to without for", "To 5", 3362},
      {"foreach syntax", "a[0] = 1\nForEach v Of a", 3729},
      {"foreach no collection", "ForEach v In", 3729},
      {"foreach not a collection", "ForEach v In 5", 1690},
      {"then without if state", "Then x = 1", 3050},
      {"else without if state", "Else x = 1", 3050},
      {"if without then", "If 1 x = 2", 3072},
      {"while extra", "While 1 2", 3074},
      {"goto no label", "GoTo", 3071},
      {"goto bad label", "GoTo +", 3073},
      {"gosub extra", "GoSub a b\n:a", 3074},
      {"gosub missing label", "GoSub nowhere", 3033},
      {"return value to gosub", "GoSub s\n:s\nReturn 5", 1760},
      {"condition not a number", "If \"abc\"\nEndIf", 3057},
      {"expression extra", "x = 1 2", 3074},
  });
}

// Only the While frame remains, and Breakable still counts it. A GoSub frame left behind by the
// failed search would raise the depth to 2.
TEST(StructureStack, MissingLabelOfGoSubLeavesNoFrame) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("While 1\nGoSub nowhere\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3033u);
  EXPECT_EQ(r.ctx()->FrameDepth, 1);
  EXPECT_EQ(r.ctx()->Breakable, 1u);
}

}  // namespace
