// The trace: DebugTrace's requests and the entries written per statement, read back from the file.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "host/dumps.h"
#include "engine/keywords.h"
#include "host/trace.h"
#include "tests/unit/script_runner.h"

namespace {

// Runs small scripts with tracing sent to a temporary file, then reads that file back and looks
// for exact lines or pairs of neighbouring lines. Run puts the requests that start the trace
// before a test's script; Lines splits the result, and Follows and HasLine search it. The context
// and the file last for a whole test, so a second run adds to the same trace. Stepping tests read
// the runner's log instead, and a few tests call DebugTrace or the dump functions directly.
class TraceTest : public ::testing::Test {
 protected:
  TraceTest() : file_(TempFileName("trc")) {}
  ~TraceTest() override { DeleteFileA(file_.c_str()); }

  // Runs the script with tracing on from its second line. Tick counts are off so that lines
  // can be compared exactly.
  int Run(const std::string &body) {
    // Request 104 goes first so that the flag is already set when request 10 starts the trace and
    // the first entry is written. The file name is put between double quotes as it is.
    const std::string text = "x = DebugTrace(104, 1)\nx = DebugTrace(10, \"" + file_ + "\")\n" + body;
    return run_.Run(text);
  }
  std::string Trace() const { return ReadFileBytes(file_); }
  // The trace's lines without their CR LF.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string t = Trace();
    size_t from = 0;
    // With <= the text after the last CR LF counts as a line as well: "a\r\n" gives "a" and "",
    // and an empty file gives one empty line.
    while (from <= t.size()) {
      size_t end = t.find("\r\n", from);
      // Without a further CR LF the rest of the text is the last line; from then becomes size + 2,
      // which ends the loop.
      if (end == std::string::npos) end = t.size();
      lines.push_back(t.substr(from, end - from));
      from = end + 2;
    }
    return lines;
  }
  // Whether the line `after` directly follows the line `first` somewhere in the trace.
  bool Follows(const std::string &first, const std::string &after) const {
    const auto lines = Lines();
    // Written as i + 1 < size, because size - 1 would wrap around for an empty vector. One
    // matching pair is enough, so a statement traced twice can be checked against both of its
    // outcomes.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == first && lines[i + 1] == after) return true;
    return false;
  }
  // Compares whole lines, so a statement that is only part of a longer line does not count.
  bool HasLine(const std::string &line) const {
    for (const auto &l : Lines())
      if (l == line) return true;
    return false;
  }

  ScriptRunner run_;
  std::string file_;
};

TEST_F(TraceTest, EntriesOfEachStatementKind) {
  // The values lead from one statement to the next: a starts at 5, the loop raises it to 6 in its
  // single pass, and so Switch reports 6 and Case 6 matches. Changing the loop changes the
  // outcomes expected further down.
  Run("a = 5\n"
      "b = \"hi\"\n"
      "If a == 5 Then c = 1\n"
      "If a == 4 Then c = 2\n"
      "If a == 5\n"
      "  d = 1\n"
      "Else\n"
      "  d = 2\n"
      "EndIf\n"
      "While a < 6\n"
      "  a = a + 1\n"
      "EndWhile\n"
      "For i = 1 To 1\n"
      "Next\n"
      "Switch a\n"
      "  Case 6\n"
      "    Break\n"
      "EndSwitch\n"
      "arr = ArrDimension(2)\n"
      "w = 1\n");
  struct Case {
    const char *statement, *outcome;
  } cases[] = {
      {"a = 5", "VALUE INT => 5"},
      {"b = \"hi\"", "VALUE STRING => \"hi\""},
      {"If a == 5 Then c = 1", "==>TRUE=> 1"},
      {"If a == 4 Then c = 2", "==>FALSE=> (skipped)"},
      {"If a == 5", "IF DO==>TRUE"},
      {"Else", "ELSE DO==>FALSE"},
      {"While a < 6", "WHILE==>TRUE"},
      {"For i = 1 To 1", "FOR TRUE==>1"},
      {"Switch a", "SWITCH==>6"},
      {"Case 6", "CASE TRUE==>6"},
      {"Break", "BREAKING"},
      {"arr = ArrDimension(2)", "VALUE ARRAY => <array>"},
      {"w = 1", "VALUE INT => 1"},
  };
  for (const Case &c : cases) EXPECT_TRUE(Follows(c.statement, c.outcome)) << c.statement << " / " << c.outcome;
  // The skipped branch has no entries; the stretch after a false While shows the While's outcome.
  EXPECT_FALSE(HasLine("  d = 2"));
  // The While is traced twice, TRUE with a at 5 and FALSE with a at 6; the table above looks for
  // the first, this line for the second.
  EXPECT_TRUE(Follows("While a < 6", "WHILE==>FALSE"));
  EXPECT_TRUE(Follows("", "--- Normal termination ---"));
  EXPECT_TRUE(Follows("", ";;;END OF JOB;;;"));
}

TEST_F(TraceTest, HeaderOnceThenEntriesOneStatementBehind) {
  Run("a = 1\n");
  const std::string t = Trace();
  // rfind with position 0 can match only at the start of the text, so this demands that the file
  // begins with the header.
  EXPECT_EQ(t.rfind("\r\n" + std::string(60, '*') + "\r\n\r\n*** Debug Initialized ***\r\n\r\n" +
                        std::string(30, '=') + "\r\n",
                    0),
            0u);
  EXPECT_TRUE(HasLine("QOR DLL 1.0.0.0"));
  EXPECT_TRUE(HasLine("ErrorMode: @CANCEL"));
  // The level depends on the account and system the test runs under, so one of four texts is
  // accepted.
  EXPECT_TRUE(HasLine("UAC Elevation Level: Elevated") || HasLine("UAC Elevation Level: Standard User or Disabled") ||
              HasLine("UAC Elevation Level: Unsupported Platform") ||
              HasLine("UAC Elevation Level: Admin Not Elevated"));
  // The DebugTrace statement that switched tracing on is not traced; the header came at the next one.
  EXPECT_FALSE(HasLine("x = DebugTrace(10, \"" + file_ + "\")"));
  EXPECT_TRUE(Follows("a = 1", "VALUE INT => 1"));
  // A second run in the same context writes no second header.
  run_.Run("x = DebugTrace(1, \"" + file_ + "\")\nb = 2\n");
  size_t headers = 0;
  for (const auto &l : Lines()) headers += l == "*** Debug Initialized ***";
  EXPECT_EQ(headers, 1u);
}

TEST_F(TraceTest, TickCountsPrecedeTheOutcome) {
  // Run would switch tick counts off, so the script is passed on without its opening requests.
  run_.Run("x = DebugTrace(10, \"" + file_ + "\")\na = 1\nb = 5\nc = 2\n");
  const auto lines = Lines();
  bool found = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != "b = 5") continue;
    const std::string &l = lines[i + 1];
    // The count differs from run to run, so only the opening parenthesis and the text from the
    // closing one on are checked, as in "(15) VALUE INT => 5". The size test guards the access to
    // l[0].
    found = l.size() > 3 && l[0] == '(' && l.find(") VALUE INT => 5") != std::string::npos;
  }
  EXPECT_TRUE(found) << Trace();
}

TEST_F(TraceTest, ErrorsSuppressedAndTerminal) {
  // With @OFF the failing WinVersion call is logged as suppressed and the script goes on. @CANCEL
  // is set again before the division, so that this error ends the script and y = 2 is not reached.
  Run("ErrorMode(@OFF)\n"
      "x = WinVersion(99)\n"
      "ErrorMode(@CANCEL)\n"
      "z = 1/0\n"
      "y = 2\n");
  EXPECT_TRUE(HasLine("********** ErrorMode: @OFF **********"));
  EXPECT_TRUE(HasLine("********** ErrorMode: @CANCEL **********"));
  bool suppressed = false;
  // Only the start of the line is compared; what follows the arrow is left open.
  for (const auto &l : Lines()) suppressed |= l.rfind("QOR ERROR SUPPRESSED =>", 0) == 0;
  EXPECT_TRUE(suppressed) << Trace();
  EXPECT_TRUE(HasLine("TERMINAL QOR ERROR=>3062 (Attempt to divide by zero)")) << Trace();
  EXPECT_TRUE(HasLine(";;;END OF JOB;;;"));
  EXPECT_FALSE(HasLine("--- Normal termination ---"));
  EXPECT_FALSE(HasLine("y = 2"));
  EXPECT_TRUE(HasLine("---------- Begin structure stack dump ----------"));
}

TEST_F(TraceTest, ExitEndsWithNormalTermination) {
  Run("a = 1\nExit\nb = 2\n");
  EXPECT_TRUE(HasLine("Exit"));
  EXPECT_TRUE(Follows("", "--- Normal termination ---"));
  EXPECT_TRUE(HasLine(";;;END OF JOB;;;"));
  EXPECT_FALSE(HasLine("b = 2"));
}

TEST_F(TraceTest, CallsOfUserFunctions) {
  // Request 22 has to be the function's first statement, because the statements after it appear in
  // the trace only once tracing is on inside the function.
  Run("#DefineFunction diagtrace_twice(n)\n"
      "  x = DebugTrace(22)\n"
      "  m = n * 2\n"
      "  Return m\n"
      "#EndFunction\n"
      "v = diagtrace_twice(4)\n"
      "w = 1\n");
  EXPECT_TRUE(Follows("v = diagtrace_twice(4)", "CALLING UDF (diagtrace_twice)")) << Trace();
  EXPECT_TRUE(Follows("", "RETURNING FROM UDF (diagtrace_twice)")) << Trace();
  // Request 22 turned tracing on inside the function again.
  EXPECT_TRUE(HasLine("--- In UDF (diagtrace_twice) ---")) << Trace();
  EXPECT_TRUE(Follows("m = n * 2", "VALUE INT => 8")) << Trace();
  // Outcomes are normally written when the next statement comes up; Return has none after it in
  // the function, yet its value must still be recorded.
  EXPECT_TRUE(Follows("Return m", "RETURN VALUE INT => 8")) << "the function's last statement: " << Trace();
  EXPECT_TRUE(HasLine("--- Leaving UDF (diagtrace_twice) ---")) << Trace();
  // The calling statement appears twice: first followed by the CALLING line, then, after the
  // return, by its value, 4 * 2 = 8.
  EXPECT_TRUE(Follows("v = diagtrace_twice(4)", "VALUE INT => 8")) << Trace();
  EXPECT_TRUE(Follows("w = 1", "VALUE INT => 1")) << Trace();
}

TEST_F(TraceTest, CommentsForcedAndUnforced) {
  const std::string bar(80, '$');
  run_.Run("x = DebugTrace(100, \"" + file_ + "\")\n"
           "x = DebugTrace(4, \"abc\")\n"
           "x = DebugTrace(204, \"forced\")\n"
           "x = DebugTrace(203, \"plain\")\n");
  // The whole file is compared, so this also shows that request 4 leaves no "abc" behind. Request
  // 204 sets its text between two bars, 203 writes it plain.
  EXPECT_EQ(Trace(), "\r\n" + bar + "forced" + bar + "\r\n\r\nplain\r\n");
}

TEST_F(TraceTest, RequestAnswersAndErrors) {
  BDS *ctx = run_.ctx();
  // The rows are one sequence, each starting from the mode the row before left. The answer is the
  // mode before the request: 1 answers 0, and the 0 after it answers 1. Request -1 only reads the
  // mode, which is how the table shows that 200 switched it off. Moving a row changes the answers
  // of those below.
  struct Case {
    int request;
    const char *text;
    int32_t answer;
    uint16_t error;
  } cases[] = {
      {-1, "", 0, 0},
      {1, "", 0, ERR_TRACE_NO_FILE},   // mode 1 all the same
      {0, "", 1, 0},
      {100, "", 0, ERR_TRACE_NO_FILE},
      {100, file_.c_str(), 0, 0},
      {1, "", 0, 0},                     // the name set by 100 stays
      {-1, "", 1, 0},
      {22, "", 1, 0},                    // at top level nothing changes
      {200, "", 1, 0},
      {-1, "", 0, 0},
      {55, "", 0, ERR_BAD_REQUEST},
  };
  for (const Case &c : cases) {
    // Cleared for each row so that an error from the row before is not taken for this one's.
    ctx->ErrorNumber = 0;
    EXPECT_EQ(DebugTrace(ctx, c.request, c.text, nullptr), c.answer) << c.request;
    EXPECT_EQ(ctx->ErrorNumber, c.error) << c.request;
  }
  EXPECT_EQ(ctx->TraceFile[0], 0);
  // Flags 102 to 104 set and clear their bits.
  DebugTrace(ctx, 102, "1", nullptr);
  DebugTrace(ctx, 103, "1", nullptr);
  DebugTrace(ctx, 104, "1", nullptr);
  // All three bits give 7. Clearing 103 leaves 3, so its bit is 4, and the other two flags keep
  // theirs.
  EXPECT_EQ(ctx->TraceOptions, 7u);
  DebugTrace(ctx, 103, "0", nullptr);
  EXPECT_EQ(ctx->TraceOptions, 3u);
}

TEST_F(TraceTest, DebuggerOutputNameCreatesAndDeletesNoFile) {
  BDS *ctx = run_.ctx();
  EXPECT_EQ(DebugTrace(ctx, 10, "*DEBUGDATA*", nullptr), 0);
  // The name is stored as given and the request succeeds, though Windows allows no asterisk in a
  // file name.
  EXPECT_STREQ(ctx->TraceFile, "*DEBUGDATA*");
  EXPECT_EQ(ctx->ErrorNumber, 0);
  EXPECT_EQ(GetFileAttributesA("*DEBUGDATA*"), INVALID_FILE_ATTRIBUTES);
  // Request 0 switches the mode off again, so the test does not end with the trace still on.
  DebugTrace(ctx, 0, "", nullptr);
}

TEST_F(TraceTest, DumpsBetweenTheirBanners) {
  // Request 100 names the file but leaves the mode at 0. The dump requests write even so, while
  // IntControl 71 does not, which the count at the end relies on.
  run_.Run("x = DebugTrace(100, \"" + file_ + "\")\n"
           "name = \"text\"\n"
           "n = 42\n"
           "buf = BinaryAlloc(4)\n"
           "x = DebugTrace(206)\n"
           "x = DebugTrace(205)\n"
           "x = DebugTrace(277, \"abc\")\n"
           "x = IntControl(71, 3, 0, 0, 0)\n");
  EXPECT_TRUE(HasLine("---------- Begin variable table dump ----------"));
  EXPECT_TRUE(HasLine("name           text"));
  EXPECT_TRUE(HasLine("n              42"));
  bool buffer = false;
  // The middle of the line is left open, so the name with its padding and the closing text are
  // looked for separately.
  for (const auto &l : Lines()) buffer |= l.rfind("buf  ", 0) == 0 && l.find("  <binary buffer>") != std::string::npos;
  EXPECT_TRUE(buffer) << Trace();
  EXPECT_TRUE(HasLine("----------- End variable table dump -----------"));
  // Function table: one line per static record, no extender section.
  EXPECT_TRUE(HasLine("---------- Begin function table dump ----------"));
  EXPECT_FALSE(HasLine("------------------ Extenders ------------------"));
  size_t records = 0;
  bool inTable = false;
  for (const auto &l : Lines()) {
    // The banners only switch the flag and are not counted themselves, so records holds just the
    // lines between them.
    if (l == "---------- Begin function table dump ----------") inTable = true;
    else if (l == "----------- End function table dump -----------") inTable = false;
    else if (inTable) ++records;
  }
  // A static record added or removed changes this number, and the NKEYTOKENS line expected in
  // KeywordLookupDump with it.
  EXPECT_EQ(records, 780u);
  EXPECT_TRUE(Follows("---------- Begin internal info dump -----------", "Invalid param: abc"));
  // IntControl 71 writes only in trace mode 1: one variable dump so far.
  size_t dumps = 0;
  for (const auto &l : Lines()) dumps += l == "---------- Begin variable table dump ----------";
  EXPECT_EQ(dumps, 1u);
}

TEST_F(TraceTest, StepsAreLoggedWithoutDialogs) {
  run_.Run("x = Debug(1)\na = 7\nb = 8\n");
  const std::string log = run_.Log();
  EXPECT_NE(log.find("*** Debug Initialized ***"), std::string::npos) << log;
  // One step logs the statement, its value and the prompt for the next; the statement that follows
  // comes right after the prompt, which fixes the order of the lines.
  EXPECT_NE(log.find("a = 7\r\nVALUE=> 7\r\nNext Statement...\r\nb = 8"), std::string::npos) << log;
}

// A script file of the test's own for Call.
class CalledScript {
 public:
  explicit CalledScript(const std::string &text) : path_(TempFileName("dcs")) {
    // Share mode 0 keeps others from opening the file while this handle is open, so it must be
    // closed before a script can call the file. CREATE_ALWAYS also accepts a file that already
    // exists and empties it.
    HANDLE f = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &wrote, nullptr);
    CloseHandle(f);
  }
  // The file goes with the object, so the object must outlive the run that calls it.
  ~CalledScript() { DeleteFileA(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(TraceTest, CallsOfScripts) {
  CalledScript called("x = DebugTrace(22)\nc = 3\nd = 4\n");
  // The same string serves as script text and as the line looked for in the trace, so the two
  // can't drift apart.
  const std::string call = "r = Call(\"" + called.path() + "\", \"\")";
  Run(call + "\nw = 1\n");
  EXPECT_TRUE(Follows(call, "CALLING SCRIPT (" + called.path() + ")")) << Trace();
  EXPECT_TRUE(Follows("", "RETURNING FROM SCRIPT (" + called.path() + ")")) << Trace();
  // Request 22 turned tracing on inside the called script; the caller's trace goes on after it.
  EXPECT_TRUE(Follows("c = 3", "VALUE INT => 3")) << Trace();
  EXPECT_TRUE(Follows("d = 4", "VALUE INT => 4")) << "the called script's last statement: " << Trace();
  EXPECT_TRUE(Follows("w = 1", "VALUE INT => 1")) << Trace();
  // Without request 22 the called script's statements are not traced.
  CalledScript quiet("q = 5\nq2 = 6\n");
  // This run adds to the trace of the first one, so its script uses q and w = 2, statements the
  // first did not contain; otherwise older lines would answer the checks.
  Run("r = Call(\"" + quiet.path() + "\", \"\")\nw = 2\n");
  EXPECT_FALSE(HasLine("q = 5")) << Trace();
  EXPECT_TRUE(HasLine("CALLING SCRIPT (" + quiet.path() + ")")) << Trace();
  EXPECT_TRUE(Follows("w = 2", "VALUE INT => 2")) << Trace();
}

TEST_F(TraceTest, KeywordLookupDump) {
  // Setting flag 103 adds a lookup dump to the trace, and clearing it ends that. The two StrLen
  // calls differ in their argument, so the text at the scan pointer tells which one a dump belongs
  // to.
  Run("x = DebugTrace(103, \"1\")\n"
      "a = StrLen(\"ab\")\n"
      "x = DebugTrace(103, \"0\")\n"
      "b = StrLen(\"abc\")\n");
  const std::string begin = "------- Begin keyword lookup debug dump -------";
  EXPECT_TRUE(Follows(begin, "QuickLook structure is okay.")) << Trace();
  for (const char *line : {"VARNAMESIZE:          30", "PARENTSTART:          1000", "UDFSTART:             4000",
                           "ADDONSTART:           10000", "NKEYTOKENS:           780", "lpBDS->nNextExtEntry: 0",
                           "-------- End keyword lookup debug dump --------"})
    EXPECT_TRUE(HasLine(line)) << line;
  size_t dumps = 0;
  bool scanText = false;
  for (const auto &l : Lines()) {
    dumps += l == begin;
    scanText |= l.rfind("lpBDS->prog:          ", 0) == 0 && l.find("StrLen(\"ab\")") != std::string::npos;
  }
  EXPECT_TRUE(scanText) << "the text at the scan pointer";
  // The count so far is kept as the base for the direct calls below; how many dumps one run writes
  // is not fixed here, only that there is at least one.
  const size_t whileOn = dumps;
  EXPECT_GT(whileOn, 0u);
  // The index against its reference copy.
  BDS *ctx = run_.ctx();
  uint32_t index[QUICKLOOK_SIZE] = {}, reference[QUICKLOOK_SIZE] = {};
  // One differing entry is enough: index is all zeros, so entry 5 no longer matches and the dump
  // must report damage.
  reference[5] = 1;
  // DumpKeywordLookup writes only in mode 1, so the mode is set by hand for two calls and reset
  // before the third. Two of the three write, hence whileOn + 2. The script had cleared flag 103
  // before, so these calls do not depend on it.
  ctx->TraceMode = 1;
  DumpKeywordLookup(ctx, index, reference, true);
  // With false as the last argument the index is reported as not yet initialized, even though it
  // equals the reference passed in.
  DumpKeywordLookup(ctx, index, index, false);
  ctx->TraceMode = 0;
  DumpKeywordLookup(ctx, index, index, true);   // mode 1 only
  EXPECT_TRUE(Follows(begin, "QuickLook structure has been damaged!"));
  EXPECT_TRUE(Follows(begin, "QuickLook structure not yet initialized."));
  dumps = 0;
  for (const auto &l : Lines()) dumps += l == begin;
  EXPECT_EQ(dumps, whileOn + 2) << "none after the bit was cleared, none outside mode 1";
}

TEST_F(TraceTest, StepsIntoAndOutOfFunctionsAndScripts) {
  CalledScript called("s = 1\n");
  run_.Run("#DefineFunction diagstep_f(n)\n"
           "  m = n * 2\n"
           "  Return m\n"
           "#EndFunction\n"
           "x = Debug(1)\n"
           "v = diagstep_f(2)\n"
           "r = Call(\"" + called.path() + "\", \"\")\n"
           "w = 1\n");
  const std::string log = run_.Log();
  // The CR LF on both sides makes sure the text stands on a line of its own in the log.
  EXPECT_NE(log.find("\r\nCALLING UDF (diagstep_f)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nRETURNING FROM UDF (diagstep_f)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nCALLING SCRIPT (" + called.path() + ")\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nRETURNING FROM SCRIPT (" + called.path() + ")\r\n"), std::string::npos) << log;
  // No steps inside: stepping is off in the function and the called script.
  EXPECT_EQ(log.find("m = n * 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("s = 1"), std::string::npos) << log;
  // After the last statement the prompt is followed directly by the end mark. It also shows that
  // stepping, off inside the function and the script, is on again in the caller.
  EXPECT_NE(log.find("w = 1\r\nVALUE=> 1\r\nNext Statement...\r\n;;;END OF JOB;;;"), std::string::npos) << log;
}

TEST_F(TraceTest, UacManifestLine) {
  // Level is printed before uiAccess whatever their order in the manifest, and an attribute that
  // is absent is left out. A value counts only between two double quotes and only in the
  // requestedExecutionLevel element. If that element has no usable attribute the heading stands
  // alone; without the element the result is empty.
  const struct {
    const char *manifest, *line;
  } cases[] = {
      {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
       "UAC Manifest Settings: level=\"asInvoker\" uiAccess=\"false\""},
      {"<requestedExecutionLevel uiAccess=\"true\" level=\"requireAdministrator\"/>",
       "UAC Manifest Settings: level=\"requireAdministrator\" uiAccess=\"true\""},
      {"<requestedExecutionLevel level=\"highestAvailable\"/>", "UAC Manifest Settings: level=\"highestAvailable\""},
      {"<requestedExecutionLevel level=\"asInvoker uiAccess=false/>", "UAC Manifest Settings:"},
      {"<requestedExecutionLevel level='asInvoker'/>", "UAC Manifest Settings:"},
      {"<x level=\"asInvoker\"/><requestedExecutionLevel/>", "UAC Manifest Settings:"},
      {"<assembly><trustInfo/></assembly>", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(UacManifestLine(c.manifest), c.line) << c.manifest;
}

}  // namespace
