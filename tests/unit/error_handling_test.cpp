// The line runner's error handling: error classes, ErrorMode, the KVERRORHANDLER and CANCEL
// labels in their GoTo and GoSub forms, handler functions and the error-handler variables.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "engine/error_handling.h"
#include "engine/executor.h"
#include "engine/line_runner.h"
#include "tests/unit/script_runner.h"

namespace {

// Runs one line of a prepared script through the line runner with an error already pending, as
// the line reader leaves one: the statement itself does not run.
struct PendingLine {
  ScriptRunner &r;
  int answer = 0;
  uint64_t scan = 0;

  // Handler modes and extra error text are set by the tests before this constructor runs, so
  // Prepare and ResetRunState must leave them alone. The error mode comes in as an argument and is
  // written after the reset.
  PendingLine(ScriptRunner &runner, const std::string &script, const char *lineText, uint32_t error,
              int32_t errorMode = ERRORMODE_CANCEL)
      : r(runner) {
    // Nothing before the chosen line is executed, so x = 1 in kScript leaves no x behind. Only the
    // offsets of the text count.
    r.Prepare(script);
    r.ResetRunState();
    BDS *c = r.ctx();
    c->ErrorMode = errorMode;
    size_t start = script.find(lineText);
    size_t end = script.find('\n', start);
    // The scan position is the start of the following line, as if the reader had just taken this
    // one. With kScript the failing line starts at 6 and scan becomes 19; a last line without a
    // line break gives the script size.
    scan = end == std::string::npos ? script.size() : end + 1;
    c->LineOffset = int64_t(start);
    c->LastLineScript = r.script();
    char line[LINE_BUFFER_SIZE];
    lstrcpynA(line, lineText, sizeof line);
    c->CurrentLine = line;
    // Set last, after the reset and the line data, so that ExecuteLine is the first to see the
    // error.
    c->PendingError = error;
    resultants value;
    InitValue(c, &value, CELL_TEMP, 0);
    answer = ExecuteLine(c, &value, line, 0, &scan, start, r.script(), script.size(), 1);
    // CurrentLine points at the local buffer, which ends with the constructor, so the context must
    // not keep it.
    c->CurrentLine = nullptr;
  }
};

// Line starts are 0, 6, 19, 29 for :KVERRORHANDLER, 45 and 51 for :CANCEL. Several tests write 6
// and 19 as plain numbers, so a change to the first two lines must be carried over to them.
const char kScript[] = "x = 1\nfailing line\nnext line\n:KVERRORHANDLER\nh = 1\n:CANCEL\nc = 1\n";

// The cases sit on both sides of each border: 2000 is still minor and 2001 moderate, 3000 still
// moderate and 3001 fatal.
TEST(ErrorClasses, SeverityByNumber) {
  struct Case {
    uint32_t error;
    int severity;
  } cases[] = {{1, SEVERITY_MINOR},       {2000, SEVERITY_MINOR}, {2001, SEVERITY_MODERATE},
               {3000, SEVERITY_MODERATE}, {3001, SEVERITY_FATAL}, {8999, SEVERITY_FATAL}};
  for (const Case &c : cases) EXPECT_EQ(ErrorSeverity(c.error), c.severity) << c.error;
}

// The answer 0 means that the run stops and 1 that it goes on. Here one error of each severity
// stops it, because this mode makes no difference between them.
TEST(ErrorMode, CancelReportsEveryErrorAndStops) {
  for (uint32_t error : {1000u, 2500u, 3500u}) {
    ScriptRunner r;
    PendingLine run(r, kScript, "failing line", error);
    EXPECT_EQ(run.answer, 0) << error;
    EXPECT_EQ(r.ctx()->ErrorNumber, error);
    EXPECT_EQ(r.ctx()->LastErrorNumber, error);
    std::string log = r.Log();
    EXPECT_NE(log.find(std::to_string(error)), std::string::npos) << error;
    EXPECT_NE(log.find("failing line"), std::string::npos);
  }
}

// Passing over an error clears ErrorNumber, or the next line would look as if it had failed too.
// LastErrorNumber and the script variables still describe the error, though no handler is set.
TEST(ErrorMode, OffLetsMinorErrorsPassAndKeepsThem) {
  ScriptRunner r;
  PendingLine run(r, kScript, "failing line", 1000, ERRORMODE_OFF);
  EXPECT_EQ(run.answer, 1);
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.ctx()->LastErrorNumber, 1000u);
  EXPECT_EQ(r.Log(), "");
  EXPECT_EQ(r.Var("kverrorhandlerline"), "failing line");
  EXPECT_EQ(r.Var("kverrorarray[0]"), "1000");
  EXPECT_EQ(r.Var("kverrorhandlerlinenumber"), "2");
  // The offset counts from the start of the script: x = 1 and its line break take six bytes.
  EXPECT_EQ(r.Var("kverrorhandleroffset"), "6");
}

TEST(ErrorMode, OffReportsModerateAndFatalErrors) {
  for (int32_t mode : {ERRORMODE_OFF, ERRORMODE_NOTIFY}) {
    for (uint32_t error : {2500u, 3500u}) {
      ScriptRunner r;
      PendingLine run(r, kScript, "failing line", error, mode);
      // In no-dialog mode the report is logged and the script stops.
      EXPECT_EQ(run.answer, 0) << error;
      EXPECT_NE(r.Log().find(std::to_string(error)), std::string::npos);
    }
  }
}

// Jumping means moving the scan position back or forth to the label, here from 19 to 29, and
// answering 1. The mode drops to 0, so a second error inside the handler cannot jump to the same
// label again.
TEST(ErrorHandlerLabel, GoToFormJumpsOnceWithTheVariablesSet) {
  ScriptRunner r;
  r.ctx()->ErrorHandlerMode = 1;
  // This has to come before the line runs, since the text is moved into kverroradditionalinfo
  // while the error is handled.
  AddMoreErrorInfoA(r.ctx(), "extra words");
  PendingLine run(r, kScript, "failing line", 3500);
  EXPECT_EQ(run.answer, 1);
  EXPECT_EQ(run.scan, std::string(kScript).find(":KVERRORHANDLER"));
  EXPECT_EQ(r.ctx()->ErrorHandlerMode, 0);
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.ctx()->LastErrorNumber, 3500u);
  EXPECT_EQ(r.Var("kverrorhandlerline"), "failing line");
  EXPECT_EQ(r.Var("kverrorhandlerlinenumber"), "2");
  EXPECT_EQ(r.Var("kverroradditionalinfo"), "extra words");
  EXPECT_EQ(r.Var("kverrorinsegment"), "");
  EXPECT_EQ(r.Var("kverrorarray[0]"), "3500");
  EXPECT_EQ(r.Var("kverrorarray[1]"), "failing line");
  // The array repeats the single variables: element 2 is the offset 6 and element 8 the line
  // number 2.
  EXPECT_EQ(r.Var("kverrorarray[2]"), "6");
  EXPECT_EQ(r.Var("kverrorarray[8]"), "2");
  EXPECT_EQ(r.Var("kverrorarray[11]"), "0");
  // Once copied to the variable the text is released, so it does not turn up with a later error.
  EXPECT_EQ(r.ctx()->MoreErrorInfo, nullptr);
  EXPECT_EQ(r.Log(), "");
}

// The frame has to be pushed between Prepare and the line, which PendingLine leaves no room for,
// so ExecuteLine is called directly.
TEST(ErrorHandlerLabel, GoToFormRunsTheHandlerInsideASkippingBlock) {
  ScriptRunner r;
  r.Prepare(kScript);
  r.ctx()->ErrorHandlerMode = 1;
  StructFrame *f = PushFrame(r.ctx(), FRAME_IF, 0, 0, r.script());
  // A block in this state passes over its lines. If the jump left it so, the lines after the label
  // would be skipped as well, hence the check for SKIP_NONE.
  f->skip = SKIP_BRANCH;
  r.ctx()->FrameDepth = 1;
  BDS *c = r.ctx();
  char line[] = "failing line";
  uint64_t scan = 19;
  c->PendingError = 3500;
  resultants value;
  InitValue(c, &value, CELL_TEMP, 0);
  EXPECT_EQ(ExecuteLine(c, &value, line, 0, &scan, 6, r.script(), strlen(kScript), 1), 1);
  EXPECT_EQ(c->Frames[0].skip, SKIP_NONE);
}

// With no label to jump to, the original number 3500 is kept and reported, not a number for the
// missing label.
TEST(ErrorHandlerLabel, MissingLabelLetsTheErrorBeReported) {
  ScriptRunner r;
  r.ctx()->ErrorHandlerMode = 1;
  PendingLine run(r, "failing line\n", "failing line", 3500);
  EXPECT_EQ(run.answer, 0);
  EXPECT_EQ(r.ctx()->ErrorNumber, 3500);
  EXPECT_NE(r.Log().find("3500"), std::string::npos);
}

// The frame pushed for the handler resumes at 19, the line after the failing one, so Return does
// not run the failing statement again. HandlerKind is 2 here and 1 for a cancel handler.
TEST(ErrorHandlerLabel, GoSubFormReturnsToTheNextLine) {
  ScriptRunner r;
  r.ctx()->ErrorHandlerMode = 2;
  PendingLine run(r, kScript, "failing line", 3500);
  EXPECT_EQ(run.answer, 1);
  EXPECT_EQ(r.ctx()->HandlerKind, 2u);
  ASSERT_EQ(r.ctx()->FrameDepth, 1);
  EXPECT_TRUE(IsGoSubFrame(r.ctx()->Frames[0].kind));
  EXPECT_EQ(r.ctx()->Frames[0].resume, std::string(kScript).find("next line"));
  EXPECT_EQ(r.ctx()->ErrorHandlerMode, 0);
}

TEST(ErrorHandlerLabel, GoSubFormOnAFullStackIsReported) {
  ScriptRunner r;
  r.Prepare(kScript);
  r.ctx()->ErrorHandlerMode = 2;
  BDS *c = r.ctx();
  // Only the depth is raised and no frame is filled in. The handler then finds no room for its own
  // frame, and 3619 takes the place of the pending 3500.
  c->FrameDepth = MAX_FRAMES;
  char line[] = "failing line";
  uint64_t scan = 19;
  c->PendingError = 3500;
  c->ErrorMode = ERRORMODE_CANCEL;
  resultants value;
  InitValue(c, &value, CELL_TEMP, 0);
  EXPECT_EQ(ExecuteLine(c, &value, line, 0, &scan, 6, r.script(), strlen(kScript), 1), 0);
  EXPECT_EQ(c->ErrorNumber, 3619);
  EXPECT_NE(r.Log().find("3619"), std::string::npos);
  // The depth never matched real frames, so it goes back to zero before the runner is destroyed.
  c->FrameDepth = 0;
}

TEST(ErrorHandlerLabel, WholeScriptsGoToAndGoSub) {
  {
    ScriptRunner r;
    r.ctx()->ErrorHandlerMode = 1;
    EXPECT_EQ(r.Run("x = 1\nGoTo nowhere\nx = 2\n:KVERRORHANDLER\nh = kverrorhandlerline\n"
                    "n = kverrorhandlerlinenumber\nt = kverrortextstring\nGoTo again\n"),
              0);
    // The value 1 shows that the jump went straight from the failing GoTo to the label, past x =
    // 2.
    EXPECT_EQ(r.Var("x"), "1");
    EXPECT_EQ(r.Var("h"), "GoTo nowhere");
    EXPECT_EQ(r.Var("n"), "2");
    EXPECT_EQ(r.Var("t"), "GoTo label not found");
    // The handler acts once: the second error is reported.
    EXPECT_EQ(r.ctx()->RunError, 3033u);
    EXPECT_NE(r.Log().find("GoTo again"), std::string::npos);
  }
  {
    ScriptRunner r;
    r.ctx()->ErrorHandlerMode = 2;
    // Return leads back to after = 1, and Exit then keeps the run from falling into the handler a
    // second time. Run answers 0 here as it does after an error, so RunError 9000 is what tells
    // the normal end apart.
    EXPECT_EQ(r.Run("GoTo nowhere\nafter = 1\nExit\n:KVERRORHANDLER\nh = 1\nReturn\n"), 0);
    EXPECT_EQ(r.ctx()->RunError, 9000u);
    EXPECT_EQ(r.Var("h"), "1");
    EXPECT_EQ(r.Var("after"), "1");
  }
}

// The line before assigns y, so the test would notice a name left over from an earlier statement.
TEST(ErrorHandlerLabel, AssignmentNameOfTheFailingStatement) {
  ScriptRunner r;
  r.ctx()->ErrorHandlerMode = 1;
  r.Run("y = 0\nx = 1 / 0\nExit\n:KVERRORHANDLER\nname = kverrorhandlerassignment\n");
  EXPECT_EQ(r.Var("name"), "x");
}

TEST(ErrorMode, OffInAScriptLastErrorKeepsTheMinorError) {
  ScriptRunner r;
  r.Prepare("a[0] = 1\nForEach v In a\n GoTo out\n y = 1\nNext\n:out\n");
  r.ResetRunState();
  // The mode is set after ResetRunState, in the same order as in PendingLine.
  r.ctx()->ErrorMode = ERRORMODE_OFF;
  resultants res;
  InitValue(r.ctx(), &res, CELL_TEMP, 0);
  EXPECT_EQ(RunStatementLoop(r.ctx(), r.script(), 0, &res), 1);
  // The GoTo out of the loop is refused with the minor error 1725, so control simply reaches the
  // next line and y is set.
  EXPECT_EQ(r.Var("y"), "1");
  EXPECT_EQ(r.ctx()->LastErrorNumber, 1725u);
  EXPECT_EQ(r.Var("kverrorarray[0]"), "1725");
}

// A new context has the mode -1, which looks for the label without being asked to. Unlike the
// modes 1 and 2 it is not used up by the jump.
TEST(CancelHandler, DefaultGoesToTheCancelLabel) {
  ScriptRunner r;
  PendingLine run(r, kScript, "failing line", ERROR_CANCEL);
  EXPECT_EQ(run.answer, 1);
  EXPECT_EQ(run.scan, std::string(kScript).find(":CANCEL"));
  EXPECT_EQ(r.ctx()->CancelHandlerMode, -1);   // the default stays
  EXPECT_EQ(r.Var("kverrortextstring"), "Cancel");
  EXPECT_EQ(r.Var("kverroradditionalinfo"), "User pressed Cancel");
  EXPECT_EQ(r.Log(), "");
}

TEST(CancelHandler, WithoutALabelTheRunEndsQuietly) {
  // The modes 1 and 2 ask for a label that does not exist, and 0 asks for none. For mode 2 the
  // depth must still be 0, so no GoSub frame may stay behind when the label is not found.
  for (int32_t mode : {-1, 0, 1, 2}) {
    ScriptRunner r;
    r.ctx()->CancelHandlerMode = mode;
    PendingLine run(r, "failing line\n", "failing line", ERROR_CANCEL);
    EXPECT_EQ(run.answer, 0) << mode;
    EXPECT_EQ(r.ctx()->ErrorNumber, ERROR_CANCEL) << mode;
    EXPECT_EQ(r.ctx()->FrameDepth, 0) << mode;
    EXPECT_EQ(r.Log(), "") << mode;
  }
}

TEST(CancelHandler, GoToAndGoSubFormsActOnce) {
  {
    ScriptRunner r;
    r.ctx()->CancelHandlerMode = 1;
    PendingLine run(r, kScript, "failing line", ERROR_CANCEL);
    EXPECT_EQ(run.answer, 1);
    EXPECT_EQ(r.ctx()->CancelHandlerMode, 0);
    EXPECT_EQ(r.ctx()->FrameDepth, 0);
  }
  {
    ScriptRunner r;
    r.ctx()->CancelHandlerMode = 2;
    PendingLine run(r, kScript, "failing line", ERROR_CANCEL);
    EXPECT_EQ(run.answer, 1);
    EXPECT_EQ(r.ctx()->CancelHandlerMode, 0);
    EXPECT_EQ(r.ctx()->HandlerKind, 1u);
    ASSERT_EQ(r.ctx()->FrameDepth, 1);
    EXPECT_EQ(r.ctx()->Frames[0].resume, std::string(kScript).find("next line"));
  }
  {
    ScriptRunner r;
    // Mode 0 turns the handling off: the script does have a :CANCEL label, yet the run ends.
    r.ctx()->CancelHandlerMode = 0;
    PendingLine run(r, kScript, "failing line", ERROR_CANCEL);
    EXPECT_EQ(run.answer, 0);
  }
}

// A cancel normally ends without a log entry, but the full stack turns it into the ordinary error
// 3618, which is reported. The error handler has its own number, 3619, for the same state.
TEST(CancelHandler, GoSubFormOnAFullStackIsAnError) {
  ScriptRunner r;
  r.Prepare(kScript);
  BDS *c = r.ctx();
  c->CancelHandlerMode = 2;
  c->ErrorMode = ERRORMODE_CANCEL;
  c->FrameDepth = MAX_FRAMES;
  char line[] = "failing line";
  uint64_t scan = 19;
  c->PendingError = ERROR_CANCEL;
  resultants value;
  InitValue(c, &value, CELL_TEMP, 0);
  EXPECT_EQ(ExecuteLine(c, &value, line, 0, &scan, 6, r.script(), strlen(kScript), 1), 0);
  EXPECT_EQ(c->ErrorNumber, 3618);
  EXPECT_NE(r.Log().find("3618"), std::string::npos);
  c->FrameDepth = 0;
}

// ERR_HANDLED tells the runner that the error was dealt with deeper down. The real number waits in
// InnerErrorNumber, moves to PrevErrorNumber and is cleared, so that it is not taken for the error
// of a later line.
TEST(LineRunner, ErrorHandledInsideAnAssignmentGoesOn) {
  ScriptRunner r;
  r.ctx()->InnerErrorNumber = 1234;
  PendingLine run(r, kScript, "failing line", ERR_HANDLED);
  EXPECT_EQ(run.answer, 1);
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.ctx()->PrevErrorNumber, 1234);
  EXPECT_EQ(r.ctx()->InnerErrorNumber, 0u);
}

// PendingLine uses ERRORMODE_CANCEL by default, which logs ordinary errors. The empty log
// therefore shows that these numbers are sorted out before the error mode is looked at.
TEST(LineRunner, ControlCodesStopWithoutReport) {
  for (uint32_t code : {9000u, 9012u, 9013u, 9015u}) {
    ScriptRunner r;
    PendingLine run(r, kScript, "failing line", code);
    EXPECT_EQ(run.answer, 0) << code;
    EXPECT_EQ(r.ctx()->ErrorNumber, code);
    EXPECT_EQ(r.Log(), "") << code;
  }
}

TEST(LineRunner, PreviousErrorNumberAndLastValue) {
  ScriptRunner r;
  r.Run("x = 5\n");
  EXPECT_EQ(r.ctx()->PrevErrorNumber, 0);
  PendingLine run(r, kScript, "failing line", 1000, ERRORMODE_OFF);
  EXPECT_EQ(r.ctx()->PrevErrorNumber, 1000);
}

// A handler given by name: a subroutine of one parameter, so that it shares the script's
// variables. Its answer decides whether it stays and whether the error counts as handled.
const char kHandlerScript[] =
    "#DefineSubroutine handler(info)\n"
    " count = count + 1\n"
    " seen = info[0]\n"
    " Return answer\n"
    "#EndSubroutine\n"
    "count = 0\n"
    "GoTo nowhere\n"
    "first = 1\n"
    "GoTo nowhere\n"
    "second = 1\n";

// With 1 both GoTo lines call the handler, so count is 2. With 0 the first error is handled, the
// handler is gone and the second GoTo stops the run. With 3 the first error already stops it,
// while the mode stays 3.
TEST(ErrorHandlerFunction, AnswerDecidesStayingAndHandling) {
  struct Case {
    int answer;
    int runAnswer;
    const char *count;
    const char *second;
    int32_t modeAfter;
  } cases[] = {
      {1, 1, "2", "1", 3},    // stays installed, handles both errors
      {0, 0, "1", "<none>", 0},   // handles the first and removes itself
      {3, 0, "1", "<none>", 3},   // stays, but lets the error be reported
  };
  for (const Case &c : cases) {
    ScriptRunner r;
    BDS *ctx = r.ctx();
    // The variable is set before Run and read by the handler's Return, which works because Run
    // keeps it and the subroutine shares the script's variables.
    SetVarByName(ctx, "answer", nullptr, c.answer, TF_INT);
    ctx->ErrorHandlerMode = 3;
    // The script defines the name in lower case, so the lookup must ignore case.
    lstrcpyA(ctx->ErrorHandlerName, "Handler");
    EXPECT_EQ(r.Run(kHandlerScript), c.runAnswer) << c.answer << "\n" << r.Log();
    EXPECT_EQ(r.Var("count"), c.count) << c.answer;
    EXPECT_EQ(r.Var("seen"), "3033") << c.answer;
    EXPECT_EQ(r.Var("second"), c.second) << c.answer;
    EXPECT_EQ(ctx->ErrorHandlerMode, c.modeAfter) << c.answer;
    ctx->ErrorHandlerMode = 0;
  }
}

// A handler must exist and take one parameter. Otherwise the original 3033 is reported, not an
// error about the handler, and the script stops at the GoTo.
TEST(ErrorHandlerFunction, MissingOrWrongHandlerIsNotAHandler) {
  for (const char *definition : {"", "#DefineSubroutine handler(a, b)\nReturn 1\n#EndSubroutine\n"}) {
    ScriptRunner r;
    r.ctx()->ErrorHandlerMode = 3;
    lstrcpyA(r.ctx()->ErrorHandlerName, "handler");
    EXPECT_EQ(r.Run(std::string(definition) + "GoTo nowhere\nafter = 1\n"), 0);
    EXPECT_EQ(r.ctx()->RunError, 3033u);
    EXPECT_EQ(r.Var("after"), "<none>");
    EXPECT_NE(r.Log().find("3033"), std::string::npos);
    r.ctx()->ErrorHandlerMode = 0;
  }
}

}  // namespace
