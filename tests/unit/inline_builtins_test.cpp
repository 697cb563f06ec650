// The builtins implemented inside their dispatcher case, called through the router, and the window
// and version services they use.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>
#include "builtins/windows/system_version.h"
#include "builtins/windows/window_lookup.h"
#include "dialogs/message_box_capped.h"
#include "engine/inline_builtins.h"
#include "engine/process_state.h"
#include "tests/unit/builtin_call_cells.h"
#include "tests/unit/script_runner.h"

namespace {

// Adds a way to read messages back from a log and from the context instead of from a dialog on the
// screen.
class InlineTest : public BuiltinCallTest {
 protected:
  // Error reports go to a log instead of dialogs.
  void LogInsteadOfDialogs() {
    // A name in log also tells TearDown that there is a file to delete.
    log = TempFileName("qib");
    ctx->NoDialogMode = 1;
    lstrcpynA(ctx->ErrorLogPath, log.c_str(), sizeof ctx->ErrorLogPath);
    // Emptied so that a text found later was put there by the call under test.
    ctx->LastMessageText[0] = ctx->LastMessageCaption[0] = 0;
  }
  void TearDown() override {
    if (!log.empty()) DeleteFileA(log.c_str());
    ctx->NoDialogMode = 0;
    BuiltinCallTest::TearDown();
  }
  std::string log;
};

// Integer answers for integer, text and float arguments. abs leaves INT_MIN alone, since
// 2147483648 does not fit in 32 bits. int rounds halves away from zero: 2.5 gives 3 and -2.5 gives
// -3. char2num reads the byte as unsigned, so \xE9 is 233, and it turns an integer into text
// first: 66 becomes "66", whose first character '6' is 54. isint allows a leading blank but not a
// trailing one.
TEST_F(InlineTest, ValueBuiltins) {
  struct Case {
    const char *builtin;
    const char *text;   // the argument as text, else the integer
    int32_t n;
    int32_t expected;
  } cases[] = {
      {"abs", nullptr, -5, 5},      {"abs", nullptr, INT_MIN, INT_MIN}, {"abs", nullptr, 0, 0},
      {"abs", "-7", 0, 7},          {"int", "2.5", 0, 3},               {"int", "-2.5", 0, -3},
      {"int", "7", 0, 7},           {"char2num", "", 0, 0},             {"char2num", "A", 0, 65},
      {"char2num", "Abc", 0, 65},   {"char2num", "\xE9", 0, 233},       {"char2num", nullptr, 66, 54},
      {"isfloat", nullptr, 5, 1},   {"isfloat", "1.5e3", 0, 1},         {"isfloat", "abc", 0, 0},
      {"isnumber", "-4", 0, 1},     {"isnumber", "", 0, 0},             {"isint", "5.0", 0, 0},
      {"isint", " 12", 0, 1},       {"isint", "12 ", 0, 0},             {"isint", "-3", 0, 1},
      {"isint", "1e3", 0, 0},       {"isint", nullptr, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " " << (c.text ? c.text : std::to_string(c.n)));
    if (c.text) Ansi(1, c.text);
    else Int(1, c.n);
    EXPECT_EQ(Call(c.builtin, 1), 0);
    EXPECT_EQ(result.type, uint32_t(TF_INT));
    EXPECT_EQ(result.i, c.expected);
  }
  // A float value is no integer, but reads as a number.
  Float(1, 5.0);
  EXPECT_EQ(Call("isint", 1), 0);
  EXPECT_EQ(result.i, 0);
  Float(1, 5.0);
  EXPECT_EQ(Call("isfloat", 1), 0);
  EXPECT_EQ(result.i, 1);
}

// Only the low byte of the code counts: 321 is 256 + 65 and gives "A", while 0x4100 has a low byte
// of 0 and gives an empty text, just as 0 does.
TEST_F(InlineTest, Num2Char) {
  struct Case {
    int32_t code;
    const char *expected;
  } cases[] = {{0, ""}, {65, "A"}, {321, "A"}, {0x4100, ""}, {233, "\xE9"}};
  // With a double-byte code page a code over 255 can stand for one two-byte character, so the rows
  // for 321 and 0x4100 would not hold.
  ASSERT_FALSE(Os().dbcs) << "the cases assume a single-byte code page";
  for (const Case &c : cases) {
    Int(1, c.code);
    EXPECT_EQ(Call("num2char", 1), 0) << c.code;
    EXPECT_EQ(result.type, uint32_t(TF_ANSI)) << c.code;
    EXPECT_EQ(ResultText(), c.expected) << c.code;
  }
}

TEST(InlineHeap, Num2CharWithAFullHeap) {
  TestContext t(64 << 10, 1 << 20);
  BDS *ctx = t.ctx();
  // Ever smaller blocks are taken until not even one byte can be had, because the result of
  // num2char is so short that any gap left over could hold it.
  while (VMalloc(ctx, 4096)) {
  }
  while (VMalloc(ctx, 16)) {
  }
  while (VMalloc(ctx, 1)) {
  }
  resultants args[2] = {}, result = {};
  InitValue(ctx, &args[1], CELL_TEMP, 65);
  ctx->ErrorNumber = 0;
  uint16_t id = KeywordId("num2char");
  CallBuiltin(ctx, "", id, &result, args, 0, 1, KeywordTable[id].signature);
  EXPECT_EQ(ctx->ErrorNumber, 3096);
  // After the failure the result has to be an integer, so that nobody reads it as a text that was
  // never allocated.
  EXPECT_EQ(result.type, uint32_t(TF_INT));
}

// A request of 0 counts ANSI bytes, 1 counts Unicode bytes, and -1 follows the form of the call:
// "abc" gives 3, 6, and 3 or 6. The terminator is not counted, so an empty text gives 0. Other
// requests fail with 1809 and a result of 0.
TEST_F(InlineTest, StrByteCount) {
  struct Case {
    bool unicodeCall;
    const wchar_t *text;
    int32_t request;
    int32_t expected;
    uint16_t error;
  } cases[] = {
      {false, L"abc", -1, 3, 0},  {false, L"abc", 0, 3, 0},   {false, L"abc", 1, 6, 0},
      {false, L"", 1, 0, 0},      {false, L"abc", 2, 0, 1809}, {false, L"abc", -2, 0, 1809},
      {true, L"abc", -1, 6, 0},   {true, L"abc", 0, 3, 0},    {true, L"abc", 1, 6, 0},
      {true, L"\u00e9t\u00e9", 0, 3, 0}, {true, L"abc", 5, 0, 1809},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.unicodeCall ? "unicode " : "ansi ") << c.request);
    if (c.unicodeCall) Wide(1, c.text);
    else {
      std::string a;
      // Cutting to char is enough here, because the rows of the ANSI form hold plain ASCII.
      for (const wchar_t *p = c.text; *p; ++p) a += char(*p);
      Ansi(1, a);
    }
    Int(2, c.request);
    EXPECT_EQ(Call("strbytecount", 2), c.error);
    EXPECT_EQ(result.i, c.expected);
  }
}

// strcmp puts "ABC" after "abc", although 'A' (65) is below 'a' (97). The order is therefore not
// that of the character codes, and a plain byte compare in its place would fail this row.
TEST_F(InlineTest, StrCmpAndStrICmp) {
  struct Case {
    const char *builtin;
    bool unicodeCall;
    const char *a, *b;
    int sign;
  } cases[] = {
      {"strcmp", false, "abc", "abc", 0},  {"strcmp", false, "abc", "abd", -1}, {"strcmp", false, "b", "a", 1},
      {"strcmp", false, "ABC", "abc", 1},  {"stricmp", false, "ABC", "abc", 0}, {"stricmp", false, "a", "B", -1},
      {"strcmp", true, "abc", "abc", 0},   {"strcmp", true, "abc", "abd", -1},  {"stricmp", true, "ABC", "abc", 0},
      {"strcmp", false, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " " << c.a << " " << c.b << (c.unicodeCall ? " unicode" : ""));
    if (c.unicodeCall) {
      Wide(1, std::wstring(c.a, c.a + strlen(c.a)));
      Wide(2, std::wstring(c.b, c.b + strlen(c.b)));
    } else {
      Ansi(1, c.a);
      Ansi(2, c.b);
    }
    EXPECT_EQ(Call(c.builtin, 2), 0);
    // Reduces the answer to -1, 0 or 1, since only its sign is being tested.
    EXPECT_EQ((result.i > 0) - (result.i < 0), c.sign);
  }
}

// Each setter answers the value before it.
TEST_F(InlineTest, Settings) {
  // The rows of one setter form a chain: the answer of a row shows what the row before it really
  // stored. decimals 9 is kept as 8, and -4 becomes -1 while -3 stays. errormode stores 2 for both
  // 5 and -1. exclusive and sounds turn any other number tried into 1, and debug keeps the sign: 7
  // becomes 1 and -7 becomes -1.
  struct Case {
    const char *builtin;
    int32_t argument;
    int32_t previous;   // the answer
  } cases[] = {
      {"decimals", 9, -1},    {"decimals", -3, 8},    {"decimals", -4, -3},   {"decimals", 5, -1},
      {"decimals", 0, 5},     {"errormode", 5, 1},    {"errormode", 0, 2},    {"errormode", 1, 0},
      {"errormode", -1, 1},   {"errormode", 1, 2},    {"exclusive", 5, 0},    {"exclusive", 0, 1},
      {"sounds", -2, 0},      {"sounds", 0, 1},       {"debug", 7, 0},        {"debug", -7, 1},
      {"debug", 0, -1},       {"debug", 1, 0},        {"debug", 0, 1},
  };
  // These are the values that the first row of each setter expects as its answer. Change them
  // together with the table.
  ctx->Decimals = -1;
  ctx->ErrorMode = ERRORMODE_CANCEL;
  ctx->ExclusiveMode = ctx->Sounds = ctx->DebugStep = 0;
  for (const Case &c : cases) {
    Int(1, c.argument);
    EXPECT_EQ(Call(c.builtin, 1), 0) << c.builtin << " " << c.argument;
    EXPECT_EQ(result.i, c.previous) << c.builtin << " " << c.argument;
  }
  // The last row of a chain has no successor to show what it stored, so the fields are read
  // directly.
  EXPECT_EQ(ctx->Decimals, 0);
  EXPECT_EQ(ctx->ErrorMode, ERRORMODE_CANCEL);
  EXPECT_EQ(ctx->ExclusiveMode, 0u);
  EXPECT_EQ(ctx->Sounds, 0u);

  // The debugger text keeps 255 bytes.
  Int(1, 0);
  Ansi(2, std::string(300, 'x'));
  EXPECT_EQ(Call("debug", 2), 0);
  EXPECT_EQ(std::string(ctx->DebuggerText), std::string(255, 'x'));
  // A short text after the long one shows that the old text is replaced, with no rest of the x's
  // behind it.
  Ansi(2, "vars");
  EXPECT_EQ(Call("debug", 2), 0);
  EXPECT_STREQ(ctx->DebuggerText, "vars");
}

// For 2214, 1213, 3215, 9013 and 9016 the answer is the inner error: 2214 with 77 inside gives 77.
// The other numbers answer for themselves, as 9012 does. Reading clears both, so the second call
// gives 0. With no last error the inner 4 is not shown, yet it is cleared too.
TEST_F(InlineTest, LastErrorAnswersOnce) {
  struct Case {
    uint32_t last, inner;
    int32_t expected;
  } cases[] = {{1005, 7, 1005}, {2214, 77, 77}, {1213, 5, 5}, {3215, 6, 6}, {9013, 8, 8}, {9016, 9, 9}, {9012, 3, 9012},
               {0, 4, 0}};
  for (const Case &c : cases) {
    ctx->LastErrorNumber = c.last;
    ctx->InnerErrorNumber = c.inner;
    EXPECT_EQ(Call("lasterror", 0), 0);
    EXPECT_EQ(result.i, c.expected) << c.last;
    EXPECT_EQ(Call("lasterror", 0), 0);
    EXPECT_EQ(result.i, 0) << c.last;
    EXPECT_EQ(ctx->InnerErrorNumber, 0u);
  }
  ctx->DllLastError = 126;
  EXPECT_EQ(Call("dlllasterror", 0), 0);
  EXPECT_EQ(result.i, 126);
  // Unlike lasterror, this one is not cleared by reading.
  EXPECT_EQ(Call("dlllasterror", 0), 0);
  EXPECT_EQ(result.i, 126);
}

// One name comes as ANSI and one as Unicode, and both have to arrive in both sets of buffers.
// Names are cut to 24 characters, so the 30 c's come back as 24.
TEST_F(InlineTest, ButtonNames) {
  Ansi(1, "&Yes please");
  Wide(2, std::wstring(30, L'c'));
  EXPECT_EQ(Call("buttonnames", 2), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_STREQ(ctx->ButtonNamesW[0], L"&Yes please");
  EXPECT_EQ(std::wstring(ctx->ButtonNamesW[1]), std::wstring(24, L'c'));
  EXPECT_STREQ(ctx->ButtonNamesA[0], "&Yes please");
  EXPECT_EQ(std::string(ctx->ButtonNamesA[1]), std::string(24, 'c'));
  // Each set has its own pending flag, and one call raises both.
  EXPECT_EQ(ctx->ButtonNamesPending, 1u);
  EXPECT_EQ(ctx->ButtonNamesPendingW, 1u);
}

TEST_F(InlineTest, YieldsRunexitAndConstants) {
  for (int32_t n : {0, -3, 2}) {
    Int(1, n);
    EXPECT_EQ(Call("yields", 1), 0);
    EXPECT_EQ(result.i, 1);
  }
  Ansi(1, "a");
  Ansi(2, "b");
  EXPECT_EQ(Call("runexit", 2), 3252);
  EXPECT_EQ(Call("winconfig", 0), 0);
  EXPECT_EQ(result.i, 45);
  // A value other than 0 is put in first, so that the 0 below is the builtin's own answer and not
  // a leftover.
  result.i = 9;
  EXPECT_EQ(Call("iconarrange", 0), 0);
  EXPECT_EQ(result.i, 0);
  DWORD before = GetTickCount();
  EXPECT_EQ(Call("gettickcount", 0), 0);
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
  // 32.
  EXPECT_LE(DWORD(result.i) - before, 1000u);
  for (int32_t which : {0, 1}) {
    // 0 asks for the minor version and any of the other value used here, 1, for the major one.
    Int(1, which);
    EXPECT_EQ(Call("dosversion", 1), 0);
    EXPECT_EQ(result.i, int32_t(which ? Os().major : Os().minor));
  }
}

// Without dialogs Message and Terminate write their texts to the log instead of waiting for a click.
TEST_F(InlineTest, MessageAndTerminateWithoutDialogs) {
  LogInsteadOfDialogs();
  Ansi(1, "The title");
  Ansi(2, "The text");
  EXPECT_EQ(Call("message", 2), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_STREQ(ctx->LastMessageCaption, "The title");
  EXPECT_STREQ(ctx->LastMessageText, "The text");
  EXPECT_NE(ReadFileBytes(log).find("The text"), std::string::npos);

  Wide(1, L"Wide title");
  Wide(2, L"Wide text \u00e9");
  EXPECT_EQ(Call("message", 2), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_STREQ(ctx->LastMessageCaption, "Wide title");
  EXPECT_STREQ(ctx->LastMessageText, "Wide text \xE9");

  // Condition 0 lets the script go on: the answer is 1 and the texts are not touched. Any other
  // condition tried, -1 included, ends it with 9012 and a result of 0. The message is logged if
  // there is something to say, so a text without a title is enough, while two empty texts log
  // nothing.
  struct Case {
    int32_t condition;
    const char *title, *text;
    uint16_t error;
    int32_t answer;
    bool logged;
  } cases[] = {
      {0, "T", "M", 0, 1, false},
      {1, "", "", 9012, 0, false},
      {1, "Stop", "Stopping now", 9012, 0, true},
      {-1, "", "only text", 9012, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.condition);
    ctx->LastMessageText[0] = ctx->LastMessageCaption[0] = 0;
    Int(1, c.condition);
    Ansi(2, c.title);
    Ansi(3, c.text);
    EXPECT_EQ(Call("terminate", 3), c.error);
    EXPECT_EQ(result.i, c.answer);
    EXPECT_EQ(std::string(ctx->LastMessageText), c.logged ? c.text : "");
  }
  // The check for empty texts has to work for the wide form as well.
  ctx->LastMessageText[0] = 0;
  Int(1, 1);
  Wide(2, L"");
  Wide(3, L"");
  EXPECT_EQ(Call("terminate", 3), 9012);
  EXPECT_STREQ(ctx->LastMessageText, "");
}

TEST_F(InlineTest, DebugDataWithoutDialogsIsLogged) {
  LogInsteadOfDialogs();
  Ansi(1, "Caption");
  Ansi(2, "value 5");
  EXPECT_EQ(Call("debugdata", 2), 0);
  // Answers 0, where message answers 1 for the same two texts.
  EXPECT_EQ(result.i, 0);
  EXPECT_STREQ(ctx->LastMessageCaption, "Caption");
  EXPECT_STREQ(ctx->LastMessageText, "value 5");
  // With dialogs it goes to the debugger output and nothing waits.
  ctx->NoDialogMode = 0;
  EXPECT_EQ(Call("debugdata", 2), 0);
}

// What a message box on this thread showed, read by a helper thread that then closes it.
struct BoxSeen {
  std::wstring title;
  size_t longest = 0;
  std::wstring tail;
};

// Called for each child window of the box. The message is expected to be the longest text there,
// longer than a button's, so keeping the longest finds it without knowing control ids.
BOOL CALLBACK LongestText(HWND child, LPARAM lp) {
  auto *seen = reinterpret_cast<BoxSeen *>(lp);
  int n = GetWindowTextLengthW(child);
  if (n > 0 && size_t(n) > seen->longest) {
    // One more than the length, for the terminator that GetWindowTextW writes.
    std::vector<wchar_t> text(size_t(n) + 1);
    GetWindowTextW(child, text.data(), n + 1);
    seen->longest = size_t(n);
    // Keeps the last three characters, or the whole text when it is shorter, because a start of n
    // - 3 would wrap below zero.
    seen->tail = std::wstring(text.data()).substr(size_t(n) > 3 ? size_t(n) - 3 : 0);
  }
  return TRUE;
}

// The builtin blocks its caller while the box is up, so a second thread has to find the box, read
// it and close it. Create the closer before the call that opens the box.
struct BoxCloser {
  explicit BoxCloser(const wchar_t *title) : title_(title), thread_([this] { Run(); }) {}
  // A test that does not call Wait is joined here, since destroying a running std::thread ends the
  // process. After Wait the thread is no longer joinable and this does nothing.
  ~BoxCloser() {
    if (thread_.joinable()) thread_.join();
  }
  // The join is what makes seen readable without a lock: the thread has finished writing it. Call
  // this once at most, as a second join would throw.
  const BoxSeen &Wait() {
    thread_.join();
    return seen;
  }
  void Run() {
    // Looks up to 200 times with 50 ms between tries, so about 10 seconds, and then gives up.
    for (int i = 0; i < 200 && !found_; ++i) {
      // #32770 is the window class of system dialogs, message boxes included.
      HWND box = FindWindowW(L"#32770", title_);
      if (box) {
        // The texts are read before the box is told to close, because its child windows vanish
        // with it.
        EnumChildWindows(box, &LongestText, reinterpret_cast<LPARAM>(&seen));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        found_ = true;
      } else {
        Sleep(50);
      }
    }
  }
  BoxSeen seen;
  // Only the pointer is kept, so the title has to outlive the thread; the tests pass literals.
  const wchar_t *title_;
  std::atomic<bool> found_{false};
  // Has to stay the last member. Members are built in the order of declaration, and the thread
  // starts at once using the ones above.
  std::thread thread_;
};

TEST_F(InlineTest, MessageShowsACappedBox) {
  ctx->NoDialogMode = 0;
  ctx->Sounds = 0;
  {
    BoxCloser closer(L"QOR capped box");
    Ansi(1, "QOR capped box");
    Ansi(2, std::string(25000, 'a'));
    EXPECT_EQ(Call("message", 2), 0);
    EXPECT_EQ(result.i, 1);
    const BoxSeen &seen = closer.Wait();
    // The three extra characters are the dots that mark the cut, which the tail check below
    // confirms.
    EXPECT_EQ(seen.longest, MESSAGE_BOX_TEXT_MAX + 3);
    EXPECT_EQ(seen.tail, L"...");
  }
  {
    BoxCloser closer(L"QOR wide box \u00e9");
    Wide(1, L"QOR wide box \u00e9");
    Wide(2, L"short");
    EXPECT_EQ(Call("message", 2), 0);
    EXPECT_EQ(result.i, 1);
  }
}

// The real logoff is swapped for a function that notes its arguments and gives the answer under
// test. A refused logoff leaves the flags as they were; an accepted one sets the terminate and
// break flags and turns the break report off.
TEST_F(InlineTest, EndSessionLogsOffAndEndsTheScript) {
  // Static because a lambda that becomes a plain function pointer cannot capture locals.
  static UINT flags;
  static DWORD reason;
  static BOOL answer;
  ExitWindowsFunction saved = EndSessionEntry();
  EndSessionEntry() = [](UINT f, DWORD r) -> BOOL {
    flags = f, reason = r;
    return answer;
  };
  for (BOOL a : {FALSE, TRUE}) {
    answer = a;
    ctx->TerminateFlag = ctx->UserBreakFlag = 0;
    // Starts at 1 so that the change to 0 shows when the logoff is accepted, and its absence when
    // it is refused.
    ctx->ReportUserBreak = 1;
    EXPECT_EQ(Call("endsession", 0), 0);
    EXPECT_EQ(result.i, a);
    EXPECT_EQ(flags, UINT(EWX_LOGOFF));
    EXPECT_EQ(reason, 0x80040001u);
    EXPECT_EQ(ctx->TerminateFlag, uint32_t(a));
    EXPECT_EQ(ctx->UserBreakFlag, uint32_t(a));
    EXPECT_EQ(ctx->ReportUserBreak, uint32_t(!a));
  }
  // The entry is shared by the whole process, so it has to be put back. The checks above are
  // EXPECTs for that reason: an ASSERT would return before this line.
  EndSessionEntry() = saved;
  ctx->TerminateFlag = ctx->UserBreakFlag = 0;
}

// WinVersion reports what GetVersionEx reports in the same process.
TEST_F(InlineTest, WinVersionLevels) {
  OSVERSIONINFOEXA v = {};
  // GetVersionExA tells from this size whether the longer structure was passed, and only that one
  // holds the service pack, suite and product fields.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(&v)));
  const char *pack = v.szCSDVersion;
  while (*pack == ' ') ++pack;
  char triple[40];
  // Platform, major and minor joined by hyphens, for example "2-10-0".
  snprintf(triple, sizeof triple, "%d-%d-%d", int(v.dwPlatformId), int(v.dwMajorVersion), int(v.dwMinorVersion));
  struct Case {
    int32_t level;
    int32_t n;
    const char *text;   // a text result
  } cases[] = {
      {0, int32_t(v.dwMinorVersion), nullptr}, {1, int32_t(v.dwMajorVersion), nullptr},
      {2, int32_t(v.dwBuildNumber), nullptr},  {3, 0, pack},
      {4, 4, nullptr},                         {5, 0, triple},
      {6, v.wServicePackMajor, nullptr},       {7, v.wServicePackMinor, nullptr},
      {8, v.wSuiteMask, nullptr},              {9, v.wProductType, nullptr},
      {10, 2, nullptr},
  };
  for (const Case &c : cases) {
    Int(1, c.level);
    EXPECT_EQ(Call("winversion", 1), 0) << c.level;
    if (c.text) {
      EXPECT_EQ(ResultText(), c.text) << c.level;
    } else {
      EXPECT_EQ(result.type, uint32_t(TF_INT)) << c.level;
      EXPECT_EQ(result.i, c.n) << c.level;
    }
  }
  // Level 11 is always a text, but its content is known only below version 10, where it is empty.
  Int(1, 11);
  EXPECT_EQ(Call("winversion", 1), 0);
  EXPECT_EQ(result.type, uint32_t(TF_ANSI));
  if (v.dwMajorVersion < 10) {
    EXPECT_EQ(ResultText(), "");
  }
  // Levels outside 0 to 11 are errors, on both sides of the range.
  for (int32_t level : {12, -1, 1000}) {
    Int(1, level);
    EXPECT_EQ(Call("winversion", 1), 1567) << level;
  }
  EXPECT_EQ(GetPlatformCode(), 4);
}

// The console host declares the systems it supports, so that its version queries see the system's own
// version (RtlGetVersion's, which no compatibility layer changes).
TEST(ConsoleHost, WinVersionSeesTheSystemVersion) {
  using RtlGetVersionFunction = LONG(WINAPI *)(OSVERSIONINFOW *);
  // ntdll.dll is loaded in every Windows process, so its handle can be had without loading it.
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  ASSERT_NE(rtlGetVersion, nullptr);
  OSVERSIONINFOW real = {};
  real.dwOSVersionInfoSize = sizeof real;
  ASSERT_EQ(rtlGetVersion(&real), 0);
  char expected[64];
  snprintf(expected, sizeof expected, "%lu.%lu.%lu", real.dwMajorVersion, real.dwMinorVersion, real.dwBuildNumber);

  std::string script = TempFileName("qvr");
  HANDLE f = CreateFileA(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const char text[] = "StdOut(WinVersion(1) : \".\" : WinVersion(0) : \".\" : WinVersion(2))\r\n";
  DWORD written;
  // The - 1 leaves the terminating zero of the literal out of the script file.
  WriteFile(f, text, DWORD(sizeof text - 1), &written, nullptr);
  CloseHandle(f);

  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string host = exe;
  // The host is expected in the folder of the test program.
  host = host.substr(0, host.find_last_of('\\') + 1) + "qor.exe";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  // The child inherits the inheritable handles, and the read end is not meant for it; only the
  // write end should cross over.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + host + "\" \"" + script + "\"";
  BOOL started = CreateProcessA(host.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Our copy of the write end has to go before reading starts. While it is open the pipe never
  // reports its end, and the read loop would hang after the child has finished.
  CloseHandle(writeEnd);
  std::string out;
  if (started) {
    char buf[256];
    DWORD got;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    // Waiting comes after reading. The other way round, a child whose output filled the pipe would
    // block and never exit.
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(readEnd);
  DeleteFileA(script.c_str());
  // Checked only now, so that the handles and the script file are cleaned up even when the start
  // failed.
  ASSERT_TRUE(started) << host;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  EXPECT_EQ(out, expected);
}

// Codes from 0 up are passed on as system metric indexes, using the low 16 bits: 0x10000 answers
// like 0. Code 70 has to agree with the ShowSounds setting read through another function.
TEST_F(InlineTest, WinMetricsCodes) {
  BOOL showSounds = FALSE;
  SystemParametersInfoA(SPI_GETSHOWSOUNDS, 0, &showSounds, 0);
  LONG units = GetDialogBaseUnits();
  struct Case {
    int32_t code;
    int32_t n;
  } cases[] = {
      {-7, 0}, {-4, 4}, {-3, 5}, {-2, 3}, {70, showSounds}, {0, GetSystemMetrics(0)}, {1, GetSystemMetrics(1)},
      {0x10000, GetSystemMetrics(0)}, {SM_CMOUSEBUTTONS, GetSystemMetrics(SM_CMOUSEBUTTONS)},
  };
  for (const Case &c : cases) {
    Int(1, c.code);
    EXPECT_EQ(Call("winmetrics", 1), 0) << c.code;
    EXPECT_EQ(result.type, uint32_t(TF_INT)) << c.code;
    EXPECT_EQ(result.i, c.n) << c.code;
  }
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height, so these two answers are floats: a base width of 8 gives 2.0.
  Int(1, -6);
  EXPECT_EQ(Call("winmetrics", 1), 0);
  EXPECT_EQ(result.type, uint32_t(TF_FLOAT));
  EXPECT_DOUBLE_EQ(result.f, LOWORD(units) * 0.25);
  Int(1, -5);
  EXPECT_EQ(Call("winmetrics", 1), 0);
  EXPECT_DOUBLE_EQ(result.f, HIWORD(units) * 0.125);
  Int(1, -1);
  EXPECT_EQ(Call("winmetrics", 1), 0);
  // The answer depends on the display, so only a lower bound can be checked.
  EXPECT_GE(result.i, 2);
  for (int32_t code : {-8, INT_MIN}) {
    Int(1, code);
    EXPECT_EQ(Call("winmetrics", 1), 3124) << code;
  }
}

// A plain pattern has to start the title, a "~" at the end asks for the exact title, one in front
// finds the text anywhere, and one on each side wants it at the end. "~a~" matches "banana"
// although an earlier a is not at the end, so the search must not stop at the first hit. A lone
// "~" is an ordinary character. Case counts, and an empty title matches nothing.
TEST(WindowTitles, MatchRules) {
  struct Case {
    const char *title, *pattern;
    int match;
  } cases[] = {
      {"Notepad - a.txt", "Note", 1}, {"Note", "Note~", 1},           {"Notepad", "Note~", 0},
      {"No", "Note~", 0},             {"Notepad - a.txt", "~pad", 1}, {"Notepad - a.txt", "~.txt~", 1},
      {"a.txt - Notepad", "~.txt~", 0}, {"banana", "~a~", 1},         {"banana", "~n~", 0},
      {"~abc", "~", 1},               {"abc", "~", 0},                {"~~", "~~", 0},
      {"anything", "", 1},            {"", "", 0},                    {"", "x", 0},
      {"notepad", "Note", 0},         {"Not", "Note", 0},             {"Notepad", "~", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MatchWindowTitleA(c.title, c.pattern), c.match) << c.title << " / " << c.pattern;
    std::wstring t(c.title, c.title + strlen(c.title)), p(c.pattern, c.pattern + strlen(c.pattern));
    EXPECT_EQ(MatchWindowTitleW(t.c_str(), p.c_str()), c.match) << c.title << " / " << c.pattern;
  }
  // A window id is the prefix in capitals and exactly eight hex digits; seven or nine are refused.
  EXPECT_EQ(IsWindowIdA(nullptr, "#WIN$ID#001A2B3C"), 1);
  EXPECT_EQ(IsWindowIdA(nullptr, "#win$id#001A2B3C"), 0);
  EXPECT_EQ(IsWindowIdA(nullptr, "#WIN$ID#001A2B3"), 0);
  EXPECT_EQ(IsWindowIdW(nullptr, L"#WIN$ID#001A2B3C4"), 0);
  EXPECT_EQ(WindowIdToHwnd(nullptr, "#WIN$ID#001A2B3C", 0), reinterpret_cast<HWND>(intptr_t(0x1A2B3C)));
  // The eight digits are read as a signed 32-bit number and widened, so on 64-bit Windows
  // 0x801A2B3C becomes 0xFFFFFFFF801A2B3C.
  EXPECT_EQ(WindowIdToHwndW(nullptr, L"#WIN$ID#801A2B3C", 0), reinterpret_cast<HWND>(intptr_t(int32_t(0x801A2B3C))));
}

TEST_F(InlineTest, DllHwndAndDllHinst) {
  ctx->WindowRetries = 0;
  // The window is never shown, so the lookups below have to find hidden windows too.
  HWND w = CreateWindowExW(0, L"STATIC", L"QOR probe window 4711", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  // Results are 32-bit integers, so handles are compared by their low 32 bits. Window handles
  // carry no more than that on 64-bit Windows.
  auto low = [](const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); };
  wchar_t id[20];
  swprintf(id, 20, L"#WIN$ID#%08X", unsigned(low(w)));
  // An empty name stands for the script's own window, while an id of zero and a name that differs
  // in its last digit find nothing.
  struct Case {
    const wchar_t *name;
    int32_t hwnd;
  } cases[] = {
      {L"QOR probe window 4711", low(w)}, {L"QOR probe win", low(w)}, {L"~window 47", low(w)},
      {L"QOR probe window 4711~", low(w)}, {id, low(w)},              {L"QOR probe window 4712", 0},
      {L"#WIN$ID#00000000", 0},            {L"", low(ctx->ScriptWindow)},
  };
  for (const Case &c : cases) {
    Wide(1, c.name);
    EXPECT_EQ(Call("dllhwnd", 1), 0);
    EXPECT_EQ(result.i, c.hwnd);
  }
  Wide(1, L"QOR probe window 4711");
  EXPECT_EQ(Call("dllhinst", 1), 0);
  EXPECT_EQ(result.i, low(reinterpret_cast<void *>(GetWindowLongPtrA(w, GWLP_HINSTANCE))));
  EXPECT_NE(result.i, 0);
  Wide(1, L"QOR no such window 4711");
  EXPECT_EQ(Call("dllhinst", 1), 0);
  EXPECT_EQ(result.i, 0);
  DestroyWindow(w);
}

// A notepad.exe started for a test: its main window, found by process id; closed at the end.
class StartedNotepad {
 public:
  StartedNotepad() {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // An array and not a literal, because CreateProcessW may write into the command line.
    wchar_t command[] = L"notepad.exe";
    // A constructor has no result to return, so a failed start shows as a null window(), which the
    // test checks first.
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) return;
    WaitForInputIdle(process_.hProcess, 10000);
    // The main window can appear after the process is idle, so this looks for it for up to about
    // 10 seconds.
    for (int i = 0; i < 200 && !window_; ++i) {
      EnumWindows(&Own, reinterpret_cast<LPARAM>(this));
      if (!window_) Sleep(50);
    }
  }
  ~StartedNotepad() {
    // No process handle means that the start failed and there is nothing to close.
    if (!process_.hProcess) return;
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    // Asks politely first and ends the process by force only if it is still there after 10
    // seconds.
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  HWND window() const { return window_; }
  std::wstring Title() const {
    wchar_t title[256] = {};
    GetWindowTextW(window_, title, 256);
    return title;
  }

 private:
  // Picks the first visible top-level window of the process that has a title and no owner, which
  // leaves out dialogs and helper windows. Returning FALSE stops the enumeration once it is found.
  static BOOL CALLBACK Own(HWND w, LPARAM lp) {
    auto *self = reinterpret_cast<StartedNotepad *>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != self->process_.dwProcessId || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) ||
        GetWindowTextLengthW(w) == 0)
      return TRUE;
    self->window_ = w;
    return FALSE;
  }
  // Zeroed so that the destructor can recognise a process that never started.
  PROCESS_INFORMATION process_ = {};
  HWND window_ = nullptr;
};

// Cuts each character to one byte, so it suits only titles in plain ASCII.
std::string Narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

// DllHwnd and DllHinst in a script find the window of another program by its name and by its id.
TEST(InlineScripts, DllHwndFindsAStartedNotepad) {
  StartedNotepad notepad;
  ASSERT_NE(notepad.window(), nullptr) << "notepad.exe did not show its window";
  HWND w = notepad.window();
  const std::wstring started = notepad.Title();
  EXPECT_EQ(started, L"Untitled - Notepad");
  // Other programs may show a notepad as well: a name of this one alone makes the lookups certain.
  wchar_t unique[80];
  // The process id makes the title unique, for example "QOR 1234 - Notepad". The pieces taken from
  // it below rely on this layout.
  swprintf(unique, 80, L"QOR %lu - Notepad", GetCurrentProcessId());
  ASSERT_TRUE(SetWindowTextW(w, unique));
  // Gives decimal text, because the runner's variables are compared as text.
  auto low = [](const void *p) { return std::to_string(int32_t(reinterpret_cast<uintptr_t>(p))); };
  char id[20];
  snprintf(id, sizeof id, "#WIN$ID#%08X", unsigned(reinterpret_cast<uintptr_t>(w)));
  const std::string name = Narrow(unique);

  ScriptRunner run;
  // For "QOR 1234 - Notepad" byStart looks for "QOR 1234" and byEnd for "~1234 - Notepad"; the
  // last line asks for a longer name that no window should have.
  std::string script = "byName = DllHwnd(\"" + name + "\")\n" +
                       "byStart = DllHwnd(\"" + name.substr(0, 8) + "\")\n" +
                       "byEnd = DllHwnd(\"~" + name.substr(4) + "\")\n" +
                       "byId = DllHwnd(\"" + id + "\")\n" +
                       "inst = DllHinst(\"" + name + "\")\n" +
                       "instById = DllHinst(\"" + id + "\")\n" +
                       "none = DllHwnd(\"" + name + " and more\")\n";
  run.ctx()->WindowRetries = 0;
  EXPECT_EQ(run.Run(script), 1) << run.Log();
  EXPECT_EQ(run.ctx()->ErrorNumber, 0);
  for (const char *var : {"byName", "byStart", "byEnd", "byId"}) EXPECT_EQ(run.Var(var), low(w)) << var;
  const void *instance = reinterpret_cast<void *>(GetWindowLongPtrW(w, GWLP_HINSTANCE));
  EXPECT_NE(instance, nullptr);
  EXPECT_EQ(run.Var("inst"), low(instance));
  EXPECT_EQ(run.Var("instById"), low(instance));
  EXPECT_EQ(run.Var("none"), "0");

  // Its own name finds a notepad of that name (this one when no other is open).
  SetWindowTextW(w, started.c_str());
  EXPECT_EQ(run.Run("found = DllHwnd(\"" + Narrow(started) + "\")\n"), 1);
  // The script gives the handle as a signed decimal number, and widening it with its sign restores
  // the full handle.
  auto found = reinterpret_cast<HWND>(intptr_t(strtoll(run.Var("found").c_str(), nullptr, 10)));
  wchar_t title[256] = {};
  ASSERT_TRUE(IsWindow(found));
  GetWindowTextW(found, title, 256);
  EXPECT_EQ(std::wstring(title), started);
}

}  // namespace
