// The statement loop: the line reader, %variable% substitution, labels and the cached GoTo,
// function definitions, message pumping and the loop's own errors.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "engine/executor.h"
#include "engine/message_pump.h"
#include "engine/user_functions.h"
#include "tests/unit/script_runner.h"

namespace {

// Drives the reader to the end of the prepared text. The reader moves scan forward itself and
// reports through start where each line begins; both begin at 0. The buffer stays with the runner
// and is freed by its next Prepare.
std::vector<std::string> ReadLines(ScriptRunner &r, const std::string &text, std::vector<uint64_t> *starts = nullptr,
                                   std::vector<uint32_t> *pending = nullptr) {
  HGLOBAL h = r.Prepare(text);
  std::vector<std::string> lines;
  char line[LINE_BUFFER_SIZE];
  uint64_t scan = 0, start = 0;
  r.ctx()->PendingError = 0;
  while (GetNextBatchLine(r.ctx(), line, sizeof line, h, &start, &scan, r.length())) {
    lines.push_back(line);
    if (starts) starts->push_back(start);
    if (pending) pending->push_back(r.ctx()->PendingError);
    // Cleared after every line so that an error number belongs to the line that raised it and does
    // not show up again on the next.
    r.ctx()->PendingError = 0;
  }
  return lines;
}

// Leading blanks are dropped and trailing ones kept. Preparation turns CR LF into blank LF and a
// lone CR into a line feed, hence "abc " with its blank. Ctrl+Z separates lines and does not end
// the text. A final line feed adds no empty line, and a text of blanks alone has no lines.
TEST(LineReader, SplitsLinesAtLineFeedsAndCtrlZ) {
  struct Case {
    const char *text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\x1a" "b", {"a", "b"}},
      {"\n\nz", {"", "", "z"}},
      {"  x = 1\n\t y", {"x = 1", "y"}},
      {"abc\r\ndef\rghi", {"abc ", "def", "ghi"}},
      {"", {}},
      {"   ", {}},
  };
  ScriptRunner r;
  for (const Case &c : cases) EXPECT_EQ(ReadLines(r, c.text), c.lines) << c.text;
}

TEST(LineReader, LineStartIsTheFirstCharacterAfterBlanks) {
  ScriptRunner r;
  std::vector<uint64_t> starts;
  ReadLines(r, "ab\n   cd\n\tef", &starts);
  // In "ab\n   cd\n\tef" the line feeds are at 2 and 8, so past the blanks the lines begin at 6
  // and 10. Offsets count from the start of the whole text.
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 6, 10}));
}

// The 2049th character is what sets the pending error 3722; the reader still answers the line, cut
// to 2048. The rest of the long line is skipped, so the next call gives "next" and not the tail.
// Blanks at the end do not count as too long.
TEST(LineReader, CutsLinesLongerThan2048Characters) {
  struct Case {
    std::string line;
    size_t kept;
    uint32_t pending;
  } cases[] = {
      {std::string(2048, 'a'), 2048, 0},
      {std::string(2049, 'a'), 2048, 3722},
      {std::string(2048, 'a') + "\r", 2048, 0},   // CR LF became blank LF: the blank is dropped
      {std::string(2048, 'a') + " b", 2048, 3722},
  };
  ScriptRunner r;
  for (const Case &c : cases) {
    std::vector<uint32_t> pending;
    auto lines = ReadLines(r, c.line + "\nnext", nullptr, &pending);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), c.kept);
    EXPECT_EQ(pending[0], c.pending) << c.line.size();
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(pending[1], 0u);
  }
}

// The answer is 2 when a variable was replaced and 1 when none was; a doubled sign becomes a
// single one without counting as a replacement. An unknown variable gives an empty text. In
// "%number%%number%" the middle pair closes one name and opens the next, and is not taken for a
// doubled sign.
TEST(Substitution, ReplacesVariablesBetweenPercentSigns) {
  struct Case {
    const char *line;
    const char *expected;
    int answer;
  } cases[] = {
      {"x = 100%%", "x = 100%", 1},
      {"no percent", "no percent", 1},
      {"a%word%b", "aHellob", 2},
      {"%number%%number%", "4242", 2},
      {"[%nosuchvariable%]", "[]", 2},
      {"%@crlf%", "\r\n", 2},
      {"%@TAB%|%@cr%|%@lf%", "\t|\r|\n", 2},
      {"%%word%%", "%word%", 1},
  };
  ScriptRunner r;
  SetVarByName(r.ctx(), "word", "Hello", 0, TF_ANSI);
  SetVarByName(r.ctx(), "number", nullptr, 42, TF_INT);
  for (const Case &c : cases) {
    // The line is rewritten in place and may grow, so the buffer has the full line size and not
    // just the length of the text.
    char line[LINE_BUFFER_SIZE];
    lstrcpynA(line, c.line, sizeof line);
    EXPECT_EQ(SubstituteLine(r.ctx(), line), c.answer) << c.line;
    EXPECT_STREQ(line, c.expected) << c.line;
  }
}

// 3048 stands for a sign without its partner and for a name with a blank in it, 3047 for a name
// that is too long, and 3101 for a result that does not fit: two values of 1500 characters make
// 3000.
TEST(Substitution, Errors) {
  struct Case {
    std::string line;
    uint16_t error;
  } cases[] = {
      {"x = %word", 3048},
      {"x = 100%", 3048},
      {"x = %a b%", 3048},
      {"%" + std::string(31, 'n') + "%", 3047},
      {"%long%%long%", 3101},
  };
  ScriptRunner r;
  SetVarByName(r.ctx(), "long", std::string(1500, 'x').c_str(), 0, TF_ANSI);
  for (const Case &c : cases) {
    char line[LINE_BUFFER_SIZE];
    lstrcpynA(line, c.line.c_str(), sizeof line);
    r.ctx()->ErrorNumber = 0;
    EXPECT_EQ(SubstituteLine(r.ctx(), line), 0) << c.line;
    EXPECT_EQ(r.ctx()->ErrorNumber, c.error) << c.line;
  }
  char line[LINE_BUFFER_SIZE];
  // Thirty characters is the longest name accepted, one less than in the failing case above. The
  // variable does not exist, which is no error, so the answer is still 2.
  lstrcpynA(line, ("%" + std::string(30, 'n') + "%").c_str(), sizeof line);
  r.ctx()->ErrorNumber = 0;
  EXPECT_EQ(SubstituteLine(r.ctx(), line), 2);
}

// Only IncludeMode 2 rewrites the line. The keyword matches in any case but only as a whole word,
// so "#includes" stays as it is. Double-quoted, single-quoted and bare names all end up in the
// same call with an empty second argument.
TEST(Substitution, RunTimeIncludeBecomesCall) {
  ScriptRunner r;
  struct Case {
    uint32_t mode;
    const char *line;
    const char *expected;
  } cases[] = {
      {2, "#include \"lib.qor\"", "Call(\"lib.qor\", ``)"},
      {2, "#INCLUDE\t'lib.qor'  ", "Call(\"lib.qor\", ``)"},
      {2, "#include lib.qor", "Call(\"lib.qor\", ``)"},
      {1, "#include lib.qor", "#include lib.qor"},
      {2, "#includes x", "#includes x"},
  };
  lstrcpyA(r.ctx()->SourceFileName, "");
  for (const Case &c : cases) {
    r.ctx()->IncludeMode = c.mode;
    char line[LINE_BUFFER_SIZE];
    lstrcpynA(line, c.line, sizeof line);
    SubstituteLine(r.ctx(), line);
    EXPECT_STREQ(line, c.expected) << c.line;
  }
}

// A label may stand alone or with a comment after it, and neither form disturbs the statements
// around it. A text that runs to its end answers 1, and the same number is left in RunResult.
TEST(StatementLoop, RunsLinesSkipsCommentsAndLabels) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("; a comment\n\nx = 1\n:here\n:there ; with comment\n  y = 2\n"), 1);
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.Var("y"), "2");
  EXPECT_EQ(r.ctx()->RunResult, 1);
  EXPECT_EQ(r.ctx()->RunError, 0u);
}

TEST(StatementLoop, StatementAfterALabelRuns) {
  ScriptRunner r;
  EXPECT_EQ(r.Run(":start x = 5\n"), 1);
  EXPECT_EQ(r.Var("x"), "5");
}

// Substitution comes before the statement is interpreted, so it can supply the assigned name as
// well as a value: the second line runs as "y = 7".
TEST(StatementLoop, SubstitutedLinesRun) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("name = \"y\"\n%name% = 7\n"), 1);
  EXPECT_EQ(r.Var("y"), "7");
}

// With no line to run, the loop answers the text's length, 3 for three blanks. An empty text thus
// answers 0, the same number a stopped run gives.
TEST(StatementLoop, TextWithoutLinesAnswersItsLength) {
  ScriptRunner r;
  EXPECT_EQ(r.Run(""), 0);
  EXPECT_EQ(r.Run("   "), 3);
  EXPECT_EQ(r.ctx()->RunResult, 3);
}

TEST(StatementLoop, ReturnEndsTheText) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("x = 1\nReturn\nx = 2\n"), -1);
  EXPECT_EQ(r.Var("x"), "1");
}

// Exit answers 0 like an error and leaves 9000 in RunError, but writes no report. Code that looks
// at the answer alone cannot tell it from a failure.
TEST(StatementLoop, ExitStopsQuietly) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("x = 1\nExit\nx = 2\n"), 0);
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.ctx()->RunError, 9000u);
  EXPECT_EQ(r.Log(), "");
}

// The reader only notes the error, and the loop raises it when it comes to run that line. So y = 1
// has taken effect, while the cut line and everything after it do not run.
TEST(StatementLoop, TooLongLineStopsWhenItRuns) {
  ScriptRunner r;
  std::string longLine = "x = \"" + std::string(2050, 'a') + "\"";
  EXPECT_EQ(r.Run("y = 1\n" + longLine + "\ny = 2\n"), 0);
  EXPECT_EQ(r.Var("y"), "1");
  EXPECT_EQ(r.ctx()->RunError, 3722u);
  EXPECT_NE(r.Log().find("3722"), std::string::npos);
}

// The reader cuts this line too, but a comment is never run, so the pending 3722 must be dropped
// and not passed on to x = 1.
TEST(StatementLoop, LongCommentLineIsNoError) {
  ScriptRunner r;
  EXPECT_EQ(r.Run(";" + std::string(3000, 'c') + "\nx = 1\n"), 1);
  EXPECT_EQ(r.Var("x"), "1");
}

// The handler label is present and switched on, yet x keeps 1: the run ends at the bad line
// without going there. The log quotes the line as it was written, before substitution.
TEST(StatementLoop, SubstitutionErrorIsReportedAtOnce) {
  ScriptRunner r;
  r.ctx()->ErrorHandlerMode = 1;   // not used for substitution errors
  EXPECT_EQ(r.Run("x = 1\ny = %x\nx = 2\n:kverrorhandler\nx = 3\n"), 0);
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.ctx()->RunError, 3048u);
  EXPECT_NE(r.Log().find("y = %x"), std::string::npos);
  r.ctx()->ErrorHandlerMode = 0;
}

// Lines in a block that is not taken may hold unfinished percent signs, so the loop has to ignore
// the failure while skipping.
TEST(StatementLoop, SubstitutionErrorInSkippedBlockIsIgnored) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("If 0\n  y = %x\nEndIf\nz = 1\n"), 1);
  EXPECT_EQ(r.Var("z"), "1");
}

// The body is stored and not run, which is why x has no value afterwards. Names are kept in lower
// case. The first line has 27 characters and a line feed, so the body begins at 28, and "  x =
// 1\n" is 8 long; the end keyword's line is not part of it.
TEST(Definitions, CollectsFunctionsWithTheirBodies) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("#DefineFunction Twice(a, b)\n  x = 1\n#EndFunction\ny = 2\n"), 1);
  EXPECT_EQ(r.Var("x"), "<none>");
  EXPECT_EQ(r.Var("y"), "2");
  ASSERT_EQ(r.ctx()->UdfCount, 1);
  auto *f = static_cast<UdfRecord *>(r.ctx()->UdfRecords[0]);
  EXPECT_STREQ(f->name, "twice");
  EXPECT_EQ(f->parameterCount, 2);
  EXPECT_STREQ(f->parameterNames[1], "b");
  EXPECT_EQ(f->subroutine, 0u);
  ASSERT_TRUE(f->body);
  EXPECT_EQ(f->bodyStart, 28u);
  EXPECT_EQ(f->bodyLength, 8u);
  // The body copy reads back with its offset in the script and ends with a 0.
  const uint8_t *b = static_cast<const uint8_t *>(GlobalLock(f->body));
  std::string body;
  // The scrambling depends on a byte's position, and the copy keeps the bytes as they were in the
  // script. They must therefore be read with bodyStart + i and not i alone. The bound is inclusive
  // to check the closing 0.
  for (uint32_t i = 0; i <= f->bodyLength; ++i) body.push_back(char(UnscrambleByte(b[i], f->bodyStart + i)));
  GlobalUnlock(f->body);
  EXPECT_EQ(body, std::string("  x = 1\n") + '\0');
}

TEST(Definitions, BodyCopyRunsAsTheFunctionsText) {
  ScriptRunner r;
  r.Run("a = 0\n#DefineSubroutine sub()\nx = 41\nx = x + 1\n#EndSubroutine\n");
  ASSERT_EQ(r.ctx()->UdfCount, 1);
  auto *f = static_cast<UdfRecord *>(r.ctx()->UdfRecords[0]);
  EXPECT_EQ(f->subroutine, 1u);
  // These two fields tell the loop that it runs the body of record 0, whose bytes read correctly
  // only with their offset in the script. CurrentUdf goes back to NO_SLOT before the variable is
  // read, so later calls do not act as if inside the function.
  r.ctx()->CurrentUdf = 0;
  r.ctx()->CurrentUdfBody = 1;
  resultants result;
  InitValue(r.ctx(), &result, CELL_TEMP, 0);
  EXPECT_EQ(RunStatementLoop(r.ctx(), f->body, 0, &result), 1);
  r.ctx()->CurrentUdf = NO_SLOT;
  EXPECT_EQ(r.Var("x"), "42");
}

TEST(Definitions, EitherEndKeywordClosesEitherBlock) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("#DefineFunction f()\n#EndSubroutine\n#DefineSubroutine g()\n#EndFunction\nz = 1\n"), 1);
  EXPECT_EQ(r.ctx()->UdfCount, 2);
  EXPECT_EQ(r.Var("z"), "1");
}

// Names are compared without regard to case, so F repeats f. The second block is passed over to
// its end keyword without an error, and both the defining and the skipping state must be cleared
// there, or the lines that follow would be swallowed.
TEST(Definitions, RepeatedNameIsSkippedAndTheFirstStays) {
  ScriptRunner r;
  r.Run("#DefineFunction f()\nfirst = 1\n#EndFunction\n#DefineFunction F()\nsecond = 1\n#EndFunction\n");
  ASSERT_EQ(r.ctx()->UdfCount, 1);
  auto *f = static_cast<UdfRecord *>(r.ctx()->UdfRecords[0]);
  const uint8_t *b = static_cast<const uint8_t *>(GlobalLock(f->body));
  std::string body;
  for (uint32_t i = 0; i < f->bodyLength; ++i) body.push_back(char(UnscrambleByte(b[i], f->bodyStart + i)));
  GlobalUnlock(f->body);
  EXPECT_EQ(body, "first = 1\n");
  EXPECT_EQ(r.ctx()->DefiningUdf, 0u);
  EXPECT_EQ(r.ctx()->SkipDefinition, 0u);
}

// Functions and subroutines have separate numbers for nesting, for a malformed heading and for an
// end keyword without a block. A text that ends inside a block gives 3723 for either heading alone
// or with body lines. The last case has seventeen parameters.
TEST(Definitions, Errors) {
  struct Case {
    const char *text;
    uint32_t error;
  } cases[] = {
      {"#DefineFunction f()\n#DefineFunction g()\n#EndFunction\n", 3623},
      {"#DefineSubroutine f()\n#DefineSubroutine g()\n#EndFunction\n", 3691},
      {"#DefineFunction f(\n#EndFunction\n", 3624},
      {"#DefineFunction f(a,,b)\n#EndFunction\n", 3624},
      {"#DefineFunction f(a) x\n#EndFunction\n", 3624},
      {"#DefineFunction (a)\n#EndFunction\n", 3624},
      {"#DefineSubroutine s a\n#EndSubroutine\n", 3692},
      {"#EndFunction\n", 3625},
      {"#EndSubroutine\n", 3693},
      {"#DefineFunction f()\nx = 1\n", 3723},
      {"#DefineFunction f()\n", 3723},
      {"#DefineFunction f(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q)\n#EndFunction\n", 3624},
  };
  for (const Case &c : cases) {
    // A new runner for each case keeps definitions and errors of one text from reaching the next.
    ScriptRunner r;
    EXPECT_EQ(r.Run(std::string(c.text) + "after = 1\n"), 0) << c.text;
    EXPECT_EQ(r.ctx()->RunError, c.error) << c.text;
    EXPECT_EQ(r.Var("after"), "<none>") << c.text;
    EXPECT_NE(r.Log().find(std::to_string(c.error)), std::string::npos) << c.text;
    // The defining state has to be cleared on failure too, or the next run would take its first
    // lines for a body.
    EXPECT_EQ(r.ctx()->DefiningUdf, 0u) << c.text;
  }
}

// Lines of a body are collected and not run, but this error does not wait for a call: the
// definition itself fails.
TEST(Definitions, LongLineInsideABlockStopsAtOnce) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("#DefineFunction f()\n" + std::string(2100, 'z') + "\n#EndFunction\nafter = 1\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3722u);
}

// The first jump overwrites "GoTo " in the prepared buffer with a marker byte and four base-64
// digits of the label's offset, each stored plus 64. ":top" is at 6, so the digits are 0, 0, 0, 6
// and the bytes 64, 64, 64, 70. Five bytes replace five, so all other offsets stay valid, and no
// digit can look like a line feed or a 0.
TEST(Labels, GoToFindsTheLabelAndCachesTheReference) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("n = 0\n:top\nn = n + 1\nIf n < 3 Then GoTo top\n"), 1);
  EXPECT_EQ(r.Var("n"), "3");
  std::string text = r.Text();
  size_t at = text.find("Then ") + 5;
  ASSERT_LT(at + 5, text.size());
  EXPECT_EQ(uint8_t(text[at]), CACHED_GOTO);
  uint64_t target = 0;
  for (int k = 1; k <= 4; ++k) target = target << 6 | (uint8_t(text[at + k]) - 64);
  EXPECT_EQ(target, text.find(":top"));
  EXPECT_EQ(text.substr(at + 5), "top\n");
}

// "GoSub" has five letters without its blank, so marker and digits cover exactly the word, at 6 to
// 10, and the blank at 11 remains. Exit keeps the run from falling into the subroutine a third
// time, and accounts for the answer 0.
TEST(Labels, GoSubReferenceIsCachedToo) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("n = 0\nGoSub add\nGoSub add\nExit\n:add\nn = n + 1\nReturn\n"), 0);
  EXPECT_EQ(r.Var("n"), "2");
  std::string text = r.Text();
  EXPECT_EQ(uint8_t(text[6]), CACHED_GOSUB);
  EXPECT_EQ(text.substr(11, 5), " add\n");
}

// The label's name can change between jumps, so an offset must not be cached for it. The text
// therefore still holds the GoTo as written after the run.
TEST(Labels, LabelFromASubstitutionIsSearchedEveryTime) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("n = 0\nwhere = \"top\"\n:top\nn = n + 1\nIf n < 3 Then GoTo %where%\n"), 1);
  EXPECT_EQ(r.Var("n"), "3");
  EXPECT_NE(r.Text().find("Then GoTo %where%"), std::string::npos);
}

// ":targetx" comes first and begins with the wanted name, so a search by prefix would run x = 1.
// The comment after the right label is not part of its name.
TEST(Labels, MatchesWholeLabelWordsIgnoringCase) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("GoTo Target\n:targetx\nx = 1\n:TARGET ; here\ny = 1\n"), 1);
  EXPECT_EQ(r.Var("x"), "<none>");
  EXPECT_EQ(r.Var("y"), "1");
}

// The label is in the text, but a jump to it would land in the middle of a body that is only meant
// to be stored, so the search passes over definitions and ends with 3033.
TEST(Labels, LabelsInsideDefinitionsAreNotFound) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("#DefineFunction f()\n:inside\n#EndFunction\nGoTo inside\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3033u);
}

TEST(Labels, MissingLabel) {
  ScriptRunner r;
  EXPECT_EQ(r.Run("GoTo nowhere\n"), 0);
  EXPECT_EQ(r.ctx()->RunError, 3033u);
  EXPECT_NE(r.Log().find("3033"), std::string::npos);
}

// A window that counts the messages it receives and can stop the run like Ctrl+Break does.
struct PumpProbe {
  // Static because a window procedure gets no object pointer. All probes share these fields, so
  // only one should exist at a time.
  static inline int received = 0;
  static inline BDS *stopContext = nullptr;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 7) {
      ++received;
      // Both flags are set together: one ends the run, the other marks the reason as a break by
      // the user.
      if (stopContext) stopContext->TerminateFlag = stopContext->UserBreakFlag = 1;
      return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  // The constructor clears stopContext, so a test has to set it after making the probe.
  PumpProbe() {
    window = MakeProbeWindow("QorPumpProbe", Proc);
    received = 0;
    stopContext = nullptr;
  }
  ~PumpProbe() { DestroyWindow(window); }
  HWND window;
};

// With option 2 set the first run leaves the posted message in the queue; it is not lost, and the
// second run receives that same message. Hence the count goes from 0 to 1 with a single post.
TEST(MessagePump, StatementsPumpMessagesUnlessSwitchedOff) {
  ScriptRunner r;
  PumpProbe probe;
  r.ctx()->PumpOptions = 2;
  PostMessageA(probe.window, WM_USER + 7, 0, 0);
  RequestPump(r.ctx());
  r.Run("x = 1\n");
  EXPECT_EQ(PumpProbe::received, 0);
  r.ctx()->PumpOptions = 0;
  RequestPump(r.ctx());
  r.Run("x = 1\n");
  EXPECT_EQ(PumpProbe::received, 1);
}

// The message is waiting before the run begins and is pumped around the first statement, so x = 1
// still takes effect and x = 2 does not. The break flag must be cleared once reported, or the next
// run would report it again.
TEST(MessagePump, UserBreakIsReportedOnceAndStops) {
  ScriptRunner r;
  PumpProbe probe;
  PumpProbe::stopContext = r.ctx();
  PostMessageA(probe.window, WM_USER + 7, 0, 0);
  RequestPump(r.ctx());
  EXPECT_EQ(r.Run("x = 1\nx = 2\n"), 0);
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.ctx()->LastErrorNumber, 194u);
  EXPECT_EQ(r.ctx()->UserBreakFlag, 0u);
  EXPECT_NE(r.Log().find("x = 1"), std::string::npos);
}

// The posted message sets the terminate flag from inside the wait, which must then end well before
// its 3000 milliseconds. The flag is cleared for the second part, since it would cut that wait
// short as well.
TEST(MessagePump, WaitReturnsEarlyOnTerminate) {
  ScriptRunner r;
  PumpProbe probe;
  PumpProbe::stopContext = r.ctx();
  PostMessageA(probe.window, WM_USER + 7, 0, 0);
  DWORD start = GetTickCount();
  WaitWithMessages(r.ctx(), 3000);
  EXPECT_LT(GetTickCount() - start, 2000u);
  r.ctx()->TerminateFlag = 0;
  start = GetTickCount();
  WaitWithMessages(r.ctx(), 60);
  // GetTickCount moves in steps of some 10 to 16 milliseconds, so a full wait of 60 can measure a
  // little less.
  EXPECT_GE(GetTickCount() - start, 50u);
}

// A host that records its hook events and can ask to stop.
struct HookHost {
  struct Event {
    // Operation 65535 covers both statement events and break tests, told apart by a first text of
    // "1" for the break test; 65529 is a run-time error.
    int32_t op;
    std::string texts[5];
  };
  static inline std::vector<Event> events;
  static inline int stopAt = -1;   // answer "stop" (-6) to this statement event
  static int32_t __cdecl Callback(HWND, HINSTANCE, uint32_t, int32_t op, void *, void *, void *, void *block,
                                  uint32_t count, void *) {
    Event e{op, {}};
    auto *cells = static_cast<StoredValue *>(block);
    // At most five cells are copied, and a cell without text leaves an empty string, so an absent
    // text and an empty one look alike to the tests.
    for (uint32_t i = 0; i < count && i < 5; ++i)
      if (cells[i].ansi) e.texts[i] = reinterpret_cast<const char *>(cells[i].ansi);
    events.push_back(e);
    int statements = 0;
    // The present event is already in the list, so the count includes it and stopAt = 2 refuses
    // the second statement. Break tests are left out of the count.
    for (const Event &x : events) statements += x.op == 65535 && x.texts[0] != "1";
    return op == 65535 && e.texts[0] != "1" && statements == stopAt ? -6 : 0;
  }
  explicit HookHost(BDS *ctx, uint32_t hooks) {
    // The list and stopAt are shared by all hosts and would otherwise carry over from an earlier
    // test. Set stopAt only after making the host.
    events.clear();
    stopAt = -1;
    ctx->HostCallback = &Callback;
    ctx->HostHooks = hooks;
  }
  static int Count(int32_t op, const char *first) {
    int n = 0;
    for (const Event &e : events) n += e.op == op && e.texts[0] == first;
    return n;
  }
};

// Hook bit 2 asks for the statement events. Blank lines and comments send none, so five lines give
// three events. The second statement follows "x = 1\n", an empty line and two blanks, which puts
// its first character at 6 + 1 + 2 = 9.
TEST(HostHooks, EventBeforeEachStatementCanStopTheRun) {
  ScriptRunner r;
  HookHost host(r.ctx(), 2);
  EXPECT_EQ(r.Run("x = 1\n\n  y = 2\n; comment\nz = 3\n"), 1);
  ASSERT_EQ(HookHost::Count(65535, "2"), 3);
  EXPECT_EQ(HookHost::events[1].texts[2], "9");   // offset of the line's first character
  EXPECT_EQ(HookHost::events[1].texts[4], "0");   // skip state
  // The list must be emptied before the second run, because the callback counts statements over
  // the whole list. The stop then comes before b = 2 runs, and gives 9012 without a report.
  HookHost::events.clear();
  HookHost::stopAt = 2;
  EXPECT_EQ(r.Run("a = 1\nb = 2\nc = 3\n"), 0);
  EXPECT_EQ(r.Var("a"), "1");
  EXPECT_EQ(r.Var("b"), "<none>");
  EXPECT_EQ(r.ctx()->RunError, 9012u);
  EXPECT_EQ(r.Log(), "");
  r.ctx()->HostHooks = 0;
}

// Bit 1 asks for break tests and bit 32 for error events; without bit 2 no statement event may
// come. The error event carries the file, the statement's offset (6, just after "x = 1\n"), the
// message, the line number and that line's file.
TEST(HostHooks, BreakTestAndRunTimeErrorEvents) {
  ScriptRunner r;
  HookHost host(r.ctx(), 1 | 32);
  lstrcpyA(r.ctx()->SourceFileName, "Z:\\scripts\\t.qor");
  EXPECT_EQ(r.Run("x = 1\nGoTo nowhere\n"), 0);
  EXPECT_GE(HookHost::Count(65535, "1"), 1);
  EXPECT_EQ(HookHost::Count(65535, "2"), 0);
  bool seen = false;
  for (const auto &e : HookHost::events)
    if (e.op == 65529) {
      seen = true;
      EXPECT_EQ(e.texts[0], "Z:\\scripts\\t.qor");
      EXPECT_EQ(e.texts[1], "6");
      EXPECT_EQ(e.texts[2], "3033:  GoTo label not found");
      EXPECT_EQ(e.texts[3], "2") << "the statement's line";
      EXPECT_EQ(e.texts[4], "Z:\\scripts\\t.qor") << "the file of that line";
    }
  EXPECT_TRUE(seen);
  r.ctx()->HostHooks = 0;
}

// A minor error that ErrorMode @OFF lets pass is sent without its line; the error that stops is not.
TEST(HostHooks, ErrorEventOfAPassingMinorErrorHasNoLine) {
  ScriptRunner r;
  HookHost host(r.ctx(), 32);
  lstrcpyA(r.ctx()->SourceFileName, "Z:\\scripts\\off.qor");
  EXPECT_EQ(r.Run("ErrorMode(@OFF)\na = ArrDimension(2)\nx = a[7]\nGoTo nowhere\n"), 0);
  std::vector<HookHost::Event> errors;
  for (const auto &e : HookHost::events)
    if (e.op == 65529) errors.push_back(e);
  ASSERT_EQ(errors.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the number.
  EXPECT_EQ(errors[0].texts[2].rfind("1636:", 0), 0u) << errors[0].texts[2];
  EXPECT_EQ(errors[0].texts[3], "");
  EXPECT_EQ(errors[0].texts[4], "");
  EXPECT_EQ(errors[1].texts[2].rfind("3033:", 0), 0u) << errors[1].texts[2];
  EXPECT_EQ(errors[1].texts[3], "4");
  EXPECT_EQ(errors[1].texts[4], "Z:\\scripts\\off.qor");
  r.ctx()->HostHooks = 0;
}

}  // namespace
