// Run-time error reports: the error log of the no-dialog mode, the error dialogs driven from
// another thread, the traceback, extra error information and the call-stack texts.
#include <gtest/gtest.h>
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/script_loading.h"
#include "engine/user_functions.h"
#include "host/call_stack.h"
#include "tests/unit/test_support.h"
#include <commctrl.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace {

// The text ends with a line that holds a single 0xA0 byte, so comparisons with it have to be made
// byte by byte.
const char DASHES[] = "\n\n----------------------------------------\n\xA0\n";

// A prepared (marked and scrambled) script buffer.
HGLOBAL Prepared(BDS *c, const std::string &text, const char *file, int flag) {
  // With a file name the buffer comes from AddSourceMarkers, which takes the flag as well. Without
  // one it is a plain block of the text size plus its terminator, filled below. The caller frees
  // the handle.
  HGLOBAL h = file ? AddSourceMarkers(text.c_str(), file, flag, CountMarkerLines(text.c_str()))
                   : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
  uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
  if (!file) memcpy(p, text.c_str(), text.size() + 1);
  // The length includes the terminator, so the closing zero is scrambled too. OffsetOf relies on
  // this, as it looks for the end after decoding.
  ScrambleBuffer(c, p, strlen(reinterpret_cast<char *>(p)) + 1);
  GlobalUnlock(h);
  return h;
}

// Offset of a line of a prepared buffer.
uint64_t OffsetOf(HGLOBAL h, const char *line) {
  const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(h));
  std::string s;
  for (uint64_t i = 0; i < GlobalSize(h); ++i) {
    // Decoding depends on the position of a byte, so each one is decoded with its own index from
    // the start of the buffer.
    uint8_t b = UnscrambleByte(p[i], i);
    // GlobalSize may be larger than what was asked for, so the decoded zero marks the end of the
    // text and the size is just a limit.
    if (!b) break;
    s += char(b);
  }
  GlobalUnlock(h);
  // A line that is not there gives npos, which a caller would take for an offset. The text passed
  // must be in the script.
  return s.find(line);
}

// ---------------------------------------------------------------- no-dialog mode

class NoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = TempFileName("elog");
    c_ = t_.ctx();
    c_->NoDialogMode = 1;
    // With the path in place and NoDialogMode on, reports go to this test's own file and nothing
    // waits for a button.
    lstrcpyA(c_->ErrorLogPath, log_.c_str());
  }
  void TearDown() override { DeleteFileA(log_.c_str()); }
  TestContext t_;
  BDS *c_ = nullptr;
  std::string log_;
};

TEST_F(NoDialog, ReportAppendsOneEntryAndStops) {
  c_->ErrorMode = ERRORMODE_CANCEL;
  lstrcpyA(c_->DetailText, "x = y / 0");
  // The message id 0 keeps DetailText as the body of the report. The next call passes 216, whose
  // message text is used instead, so x = y / 0 appears only in the first entry.
  EXPECT_EQ(ShowRunTimeError(c_, nullptr, 0, 1628, SEVERITY_MINOR), 0) << "@CANCEL stops";
  EXPECT_EQ(ShowRunTimeError(c_, nullptr, 216, 111, SEVERITY_FATAL), 0);
  std::string log = ReadFileBytes(log_);
  const std::string stamp = R"(\d\d/\d\d/\d\d  \d\d:\d\d:\d\d  QOR test\r\n\r\n)";
  std::regex entries(stamp + "1628:  ArrDimension: Invalid array dimension\r\n\r\nx = y / 0\r\n\r\n<HR>\r\n\r\n" +
                     stamp + "111:  Execution Error\r\n\r\nCould not allocate \\(or lock\\) work buffer\r\n\r\n<HR>\r\n\r\n");
  // The whole log must match, which proves that the second report was added after the first and
  // that nothing else was written.
  EXPECT_TRUE(std::regex_match(log, entries)) << log;
  EXPECT_STREQ(c_->LastMessageCaption, "111:  Execution Error");
  EXPECT_STREQ(c_->LastMessageText, "Could not allocate (or lock) work buffer");
  EXPECT_EQ(c_->LastErrorNumber, 111u);
}

// An empty part disappears together with one line break. With both parts there are two breaks on
// either side of the caption; without a caption three breaks lead to the text, and without a text
// three follow the caption.
TEST_F(NoDialog, MessageEntriesLeaveOutEmptyParts) {
  struct Case {
    const char *text, *caption, *body;
  } cases[] = {
      {"body", "", "\r\n\r\n\r\nbody\r\n\r\n<HR>\r\n\r\n"},
      {"", "cap", "\r\n\r\ncap\r\n\r\n\r\n<HR>\r\n\r\n"},
      {"t", "c", "\r\n\r\nc\r\n\r\nt\r\n\r\n<HR>\r\n\r\n"},
  };
  for (const Case &k : cases) {
    // Each case starts with no file, so the search for the title finds the entry just written.
    DeleteFileA(log_.c_str());
    EXPECT_EQ(ReportMessage(c_, nullptr, k.text, k.caption, MB_OK), 2);
    std::string log = ReadFileBytes(log_);
    // The title QOR test is 8 characters long. Cutting behind it drops the date and time, which
    // change from run to run.
    std::string tail = log.substr(log.find("QOR test") + 8);
    EXPECT_EQ(tail, k.body) << k.text << "/" << k.caption;
  }
}

// Only a minor error under ERRORMODE_OFF is passed over without an entry. What is logged answers
// 0, since nobody is there to choose to go on.
TEST_F(NoDialog, AnswersByModeAndSeverity) {
  struct Case {
    int32_t mode;
    uint32_t number;
    int severity;
    int answer;
    bool logged;
  } cases[] = {
      {ERRORMODE_OFF, 1001, SEVERITY_MINOR, 1, false},     // passed over
      {ERRORMODE_OFF, 2001, SEVERITY_MODERATE, 0, true},   // logged: the answer is Exit
      {ERRORMODE_NOTIFY, 1001, SEVERITY_MINOR, 0, true},
      {ERRORMODE_NOTIFY, 3001, SEVERITY_FATAL, 0, true},
      {ERRORMODE_CANCEL, 1001, SEVERITY_MINOR, 0, true},
  };
  for (const Case &k : cases) {
    DeleteFileA(log_.c_str());
    c_->ErrorMode = k.mode;
    c_->ErrorNumber = uint16_t(k.number);
    EXPECT_EQ(ShowRunTimeError(c_, nullptr, 0, k.number, k.severity), k.answer) << k.number;
    // Answer 1 clears the number so that the run can continue, and answer 0 leaves it for the
    // caller. LastErrorNumber is set either way.
    EXPECT_EQ(c_->ErrorNumber, k.answer ? 0 : k.number) << k.number;
    EXPECT_EQ(c_->LastErrorNumber, k.number);
    EXPECT_EQ(!ReadFileBytes(log_).empty(), k.logged) << k.number;
  }
}

// A log that cannot be opened must not change the outcome: the answer is the same 2 as after a
// written entry, and the last message is still remembered.
TEST_F(NoDialog, UnwritableLogStillAnswersTwo) {
  lstrcpyA(c_->ErrorLogPath, "Z:\\no such folder\\x\\log.txt");
  EXPECT_EQ(ReportMessage(c_, nullptr, "t", "c", MB_OK), 2);
  EXPECT_STREQ(c_->LastMessageText, "t");
}

// ---------------------------------------------------------------- extra error information

std::string MoreInfo(BDS *c) {
  // No handle means that no information was collected, which the tests see as an empty text.
  if (!c->MoreErrorInfo) return "";
  // The text is copied into the string before the block is unlocked, so the result does not depend
  // on the handle.
  std::string s = static_cast<const char *>(GlobalLock(c->MoreErrorInfo));
  GlobalUnlock(c->MoreErrorInfo);
  return s;
}

TEST(MoreErrorInfo, EntriesAreSeparatedByTheDashedLine) {
  TestContext t;
  AddApiErrorInfo(t.ctx(), 5, "CreateFile");
  // The error code 0 stands for success and adds nothing. If it did, the expected text would have
  // a second dashed line.
  AddApiErrorInfo(t.ctx(), 0, "ignored");
  AddApiErrorInfo(t.ctx(), 2, "MoveFile");
  EXPECT_EQ(MoreInfo(t.ctx()), std::string("CreateFile error:\n\n     System error code 5") + DASHES +
                                   "MoveFile error:\n\n     System error code 2");
  FreeMoreErrorInfo(t.ctx());
  EXPECT_EQ(t.ctx()->MoreErrorInfo, nullptr);
}

// The cut leaves 1023 characters, and the text added afterwards finds no room and is dropped
// whole. After the release, collection starts from empty again, and the wide text is stored as
// single bytes.
TEST(MoreErrorInfo, TextIsCutAt1023Characters) {
  TestContext t;
  std::string big(2000, 'x');
  AddMoreErrorInfoA(t.ctx(), big.c_str());
  AddMoreErrorInfoW(t.ctx(), L"more");
  EXPECT_EQ(MoreInfo(t.ctx()), std::string(1023, 'x'));
  FreeMoreErrorInfo(t.ctx());
  AddMoreErrorInfoW(t.ctx(), L"w\x00e9");
  EXPECT_EQ(MoreInfo(t.ctx()), "w\xe9");
  FreeMoreErrorInfo(t.ctx());
}

// One call both writes the setting and adds to the extra information. The number stands there
// alone, without the words that AddApiErrorInfo puts before it.
TEST(MoreErrorInfo, LogApiErrorRecordsTheSetting) {
  TestContext t;
  LogApiError(t.ctx(), 1234, "RegOpenKey", 1);
  char value[64];
  ReadSettingsIni(t.ctx(), "KVRUN64I", "LastError", "", value, sizeof value);
  EXPECT_STREQ(value, "1234 (RegOpenKey)");
  EXPECT_EQ(MoreInfo(t.ctx()), "RegOpenKey error:\n\n    1234");
  FreeMoreErrorInfo(t.ctx());
}

TEST(WebPage, NothingToOpen) {
  TestContext t;
  char buf[260] = "x";
  // A buffer size of 0 must be refused before anything is written.
  EXPECT_EQ(FindBrowserCommand(t.ctx(), buf, 0), 0);
  EXPECT_EQ(OpenWebPage(t.ctx(), "", ""), 0);
  EXPECT_EQ(OpenWebPage(t.ctx(), nullptr, nullptr), 0);
  // Whether a browser command is found depends on the machine, so its form is checked only if
  // there is one.
  if (FindBrowserCommand(t.ctx(), buf, sizeof buf)) {
    EXPECT_EQ(strchr(buf, ' '), nullptr) << "cut at its first blank";
  }
}

// ---------------------------------------------------------------- call-stack texts

TEST(CallStack, FrameTexts) {
  TestContext t;
  BDS *c = t.ctx();
  HGLOBAL h = Prepared(c, "x = 1\nWhile x < 2\nGoSub there\n", "Z:\\dir\\main.qor", 1);
  StructFrame loop = {};
  loop.kind = 728;
  loop.lineStart = OffsetOf(h, "While");
  loop.script = h;
  loop.function = NO_SLOT;
  char buf[512];
  // The index counts from 0 and is shown from 1. The last 0 before the null gives fields divided
  // by tabs with the full path; the 1 in the next call gives padded columns and the file name
  // alone.
  FormatCallStackEntry(c, 0, &loop, buf, sizeof buf, 0, nullptr);
  EXPECT_STREQ(buf, "1\twhile\t2\tWhile x < 2\tZ:\\dir\\main.qor");
  FormatCallStackEntry(c, 1, &loop, buf, sizeof buf, 1, nullptr);
  EXPECT_STREQ(buf, "  2 while               2 While x < 2                      main.qor");

  // A cached GoSub reference shows as the word it replaced.
  StructFrame sub = loop;
  sub.kind = 29001;
  // The line number 3 in the expected text is worked out from this offset, as the frame holds no
  // line number itself.
  sub.lineStart = OffsetOf(h, "GoSub");
  uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
  const char cached[] = "\x9E" "@@AB";
  // The bytes are written in scrambled form: each goes through the table and is combined with the
  // low byte of its position in the buffer. The five bytes exactly cover the word GoSub, so the
  // rest of the line stays readable.
  for (int i = 0; i < 5; ++i) p[sub.lineStart + i] = Scramble().fwd[uint8_t(cached[i])] ^ uint8_t(sub.lineStart + i);
  GlobalUnlock(h);
  FormatCallStackEntry(c, 0, &sub, buf, sizeof buf, 0, nullptr);
  // The word is put back in lower case, so it differs from the GoSub in the source text.
  EXPECT_STREQ(buf, "1\tgosub\t3\tgosub there\tZ:\\dir\\main.qor");

  // For kind 29500 the resume field is no position but tells who made the call: 0 to 3 have names
  // of their own and 9 falls back to the general one. An unknown kind still gets a text.
  struct Kind {
    uint32_t kind;
    uint64_t resume;
    const char *name;
  } kinds[] = {{10001, 0, "if"},          {10002, 0, "else"},          {29000, 0, "gosub"},
               {29500, 0, "<udf>"},       {29500, 1, "<dlg_callback>"}, {29500, 2, "<err_handler>"},
               {29500, 3, "<com_event>"}, {29500, 9, "<callback>"},     {20000, 0, "<unknown>"},
               {497, 0, "foreach"}};
  for (const Kind &k : kinds) {
    StructFrame f = loop;
    f.kind = k.kind;
    f.resume = k.resume;
    FormatCallStackEntry(c, 0, &f, buf, sizeof buf, 0, nullptr);
    // Position 2 skips the entry number and its tab. The tab after the name is compared too, so a
    // longer name that starts the same way would fail.
    EXPECT_EQ(std::string(buf).substr(2, strlen(k.name) + 1), std::string(k.name) + "\t");
  }
  GlobalFree(h);
}

// A text of 32 characters fits as it is. One of 40 keeps 29 and gets three dots, which makes 32
// again, so the column never shifts.
TEST(CallStack, StatementColumnIsCutAt32) {
  char out[40];
  CutStatementForColumn(std::string(32, 'a').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(32, 'a'));
  CutStatementForColumn(std::string(40, 'b').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(29, 'b') + "...");
  EXPECT_STREQ(FileNamePart("C:\\a\\b.qor"), "b.qor");
  EXPECT_STREQ(FileNamePart("b/c.txt"), "c.txt");
}

// ---------------------------------------------------------------- the error dialogs

// Runs ShowRunTimeError on a thread of its own, with a context of its own, and answers its
// dialogs from the test's thread.
class DialogRun {
 public:
  using Setup = std::function<void(BDS *)>;
  DialogRun(int32_t mode, uint32_t messageId, uint32_t number, int severity, Setup setup = nullptr) {
    // ShowRunTimeError does not return until its dialog is answered, so it needs a thread of its
    // own. The arguments are captured by value because the constructor returns while the worker is
    // still running.
    worker_ = std::thread([=, this] {
      TestContext t;
      BDS *c = t.ctx();
      c->ErrorMode = mode;
      c->ErrorNumber = uint16_t(number);
      lstrcpyA(c->DetailText, "x = y / 0");
      if (setup) setup(c);
      // The id is stored after the setup and just before the call. The constructor waits for it,
      // so Find has a thread to search, but the dialog may not be open yet, which is why Find
      // takes a waiting time.
      thread_ = GetCurrentThreadId();
      answer_ = ShowRunTimeError(c, nullptr, messageId, number, severity);
      // These results are read from the context while it still exists. They are plain members, so
      // the test may read them only after Finish has joined the thread.
      errorNumber_ = c->ErrorNumber;
      pendingNames_ = c->ButtonNamesPending;
      // The second call with null lets a setup release what it made, at a point where the dialog
      // is closed and the script no longer needed.
      if (setup) setup(nullptr);
    });
    while (!thread_) Sleep(5);
  }
  ~DialogRun() {
    // Finish has normally joined already. Without this join, a test that ends early would destroy
    // a running std::thread, which terminates the program.
    if (worker_.joinable()) worker_.join();
  }
  HWND Find(const char *caption, int waitMs = 10000) const { return FindThreadDialog(thread_, caption, waitMs); }
  int Finish() {
    // The dialog must have been answered before, or this waits for it. Finish can be called only
    // once, as a thread cannot be joined twice.
    worker_.join();
    return answer_;
  }
  uint16_t ErrorNumber() const { return errorNumber_; }
  uint32_t PendingNames() const { return pendingNames_; }

 private:
  std::thread worker_;
  std::atomic<DWORD> thread_{0};
  int answer_ = -1;
  uint16_t errorNumber_ = 0;
  // It starts at 1, so a 0 read later proves that the worker stored the value.
  uint32_t pendingNames_ = 1;
};

std::string Text(HWND dialog, int id) {
  char buf[2100] = {};
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

void Press(HWND dialog, int id) {
  // The message is posted, not sent, so the test does not depend on the dialog's thread handling
  // it at once. The loop then gives the window up to 250 times 20 ms, five seconds, to close.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
  for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
}

const char ERROR_CAPTION[] = "Error:  QOR test";

// Severity and mode choose the form. Fatal errors, and minor ones under ERRORMODE_CANCEL, get a
// single button and answer 0 even though it is IDOK; in the other form IDOK answers 1 and IDCANCEL
// 0.
TEST(ErrorDialog, AnswerByModeSeverityAndButton) {
  enum Shown { NONE, FATAL, CONTINUE_EXIT };
  struct Case {
    int32_t mode;
    uint32_t number;
    int severity;
    Shown shown;
    int press;
    int answer;
  } cases[] = {
      {ERRORMODE_OFF, 1001, SEVERITY_MINOR, NONE, 0, 1},
      {ERRORMODE_OFF, 2001, SEVERITY_MODERATE, CONTINUE_EXIT, IDOK, 1},
      {ERRORMODE_OFF, 2001, SEVERITY_MODERATE, CONTINUE_EXIT, IDCANCEL, 0},
      {ERRORMODE_NOTIFY, 1628, SEVERITY_MINOR, CONTINUE_EXIT, IDOK, 1},
      {ERRORMODE_NOTIFY, 3001, SEVERITY_FATAL, FATAL, IDOK, 0},
      {ERRORMODE_OFF, 3001, SEVERITY_FATAL, FATAL, IDOK, 0},
      {ERRORMODE_CANCEL, 1628, SEVERITY_MINOR, FATAL, IDOK, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", error " << k.number);
    DialogRun run(k.mode, 0, k.number, k.severity);
    if (k.shown != NONE) {
      HWND d = run.Find(ERROR_CAPTION);
      ASSERT_TRUE(d);
      EXPECT_EQ(GetDlgItem(d, IDCANCEL) != nullptr, k.shown == CONTINUE_EXIT);
      EXPECT_EQ(Text(d, 100), "Error:");
      char expected[300];
      char message[256] = {};
      // The expected text is loaded from the same message table as the dialog's, so the test
      // checks the form of the line and not its wording.
      LoadMyString(nullptr, k.number, message, sizeof message);
      snprintf(expected, sizeof expected, "%u:  %s", k.number, message);
      EXPECT_EQ(Text(d, 102), expected);
      EXPECT_EQ(Text(d, 120), "x = y / 0");
      EXPECT_EQ(Text(d, 130), "QOR Version: 1.0.0.0");
      EXPECT_EQ(Text(d, IDOK), k.shown == FATAL ? "&Ok" : "&Continue");
      if (k.shown == CONTINUE_EXIT) {
        EXPECT_EQ(Text(d, IDCANCEL), "&Exit");
      }
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, ID_SUPPORT_PAGE))) << "no support page, no button";
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 131))) << "no extra information";
      Press(d, k.press);
    }
    EXPECT_EQ(run.Finish(), k.answer);
    EXPECT_EQ(run.ErrorNumber(), k.answer ? 0 : k.number);
  }
}

// DialogRun always sets a detail text, so finding the message text in control 120 shows that the
// id wins over it.
TEST(ErrorDialog, MessageIdReplacesTheDetailText) {
  DialogRun run(ERRORMODE_CANCEL, 218, 111, SEVERITY_FATAL);
  HWND d = run.Find(ERROR_CAPTION);
  ASSERT_TRUE(d);
  EXPECT_EQ(Text(d, 102), "111:  Execution Error");
  EXPECT_EQ(Text(d, 120), "#include files too deeply nested (> 16 levels)");
  Press(d, IDOK);
  EXPECT_EQ(run.Finish(), 0);
}

TEST(ErrorDialog, LineAndFileLines) {
  struct Case {
    const char *what;
    const char *file;   // markers with this file name, or none
    int flag;
    bool inFunction;
    const char *line110, *line111;
  } cases[] = {
      {"marked", "m.qor", 1, false, "On line 2 of m.qor", ""},
      {"decoded", "m.qor", 0, false, "Near line 2 of m.qor", ""},
      {"marked, in a function", "m.qor", 1, true, "On line 2 of m.qor", "In Routine \"myfunc\""},
      {"unmarked", nullptr, 1, false, "On line 2", "In s.qor"},
      {"unmarked, in a function", nullptr, 1, true, "On line 2 of Routine \"myfunc\"", "In s.qor"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The script and the record are used by the worker through references. They are declared
    // before run, so they outlive its join even if a check ends the test early.
    HGLOBAL script = nullptr;
    UdfRecord record = {};
    lstrcpyA(record.name, "myfunc");
    DialogRun run(ERRORMODE_CANCEL, 0, 3001, SEVERITY_FATAL, [&](BDS *c) {
      if (!c) {
        GlobalFree(script);
        return;
      }
      lstrcpyA(c->SourceFileName, "s.qor");
      script = Prepared(c, "a = 1\nb = 1/0\n", k.file, k.flag);
      c->LastLineScript = script;
      // The offset is looked up in the finished buffer, because markers may stand before the
      // script's text and move its lines.
      c->LineOffset = int64_t(OffsetOf(script, "b = "));
      if (k.inFunction) {
        c->UdfRecords[0] = &record;
        c->UdfCount = 1;
        c->CurrentUdf = 0;
      }
    });
    HWND d = run.Find(ERROR_CAPTION);
    ASSERT_TRUE(d);
    EXPECT_EQ(Text(d, 101), "s.qor");
    EXPECT_EQ(Text(d, 110), k.line110);
    EXPECT_EQ(Text(d, 111), k.line111);
    Press(d, IDOK);
    run.Finish();
  }
}

// The flag makes the names valid for one dialog. It must be 0 afterwards, or the next dialog would
// carry the same caption.
TEST(ErrorDialog, ButtonNamesCaptionTheFatalDialogOnce) {
  DialogRun run(ERRORMODE_CANCEL, 0, 3001, SEVERITY_FATAL, [](BDS *c) {
    if (!c) return;
    lstrcpyA(c->ButtonNamesA[0], "Stop");
    c->ButtonNamesPending = 1;
  });
  HWND d = run.Find(ERROR_CAPTION);
  ASSERT_TRUE(d);
  EXPECT_EQ(Text(d, IDOK), "Stop");
  Press(d, IDOK);
  run.Finish();
  EXPECT_EQ(run.PendingNames(), 0u);
}

TEST(ErrorDialog, MoreErrorInfoShowsTheExtraText) {
  DialogRun run(ERRORMODE_NOTIFY, 0, 2001, SEVERITY_MODERATE, [](BDS *c) {
    if (c) AddApiErrorInfo(c, 5, "CreateFile");
  });
  HWND d = run.Find(ERROR_CAPTION);
  ASSERT_TRUE(d);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 131)));
  EXPECT_EQ(Text(d, 131), "&More Error Info");
  // Posted directly, since this button leaves the dialog open and Press would wait its full five
  // seconds for it to close.
  PostMessageA(d, WM_COMMAND, MAKEWPARAM(131, BN_CLICKED), 0);
  HWND box = run.Find("More Error Information");
  ASSERT_TRUE(box);
  char text[200] = {};
  // The text control of a standard message box has the id 0xFFFF.
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  EXPECT_STREQ(text, "CreateFile error:\n\n     System error code 5");
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  // The box has to be gone first, as the error dialog beneath it is still waiting for it to
  // return.
  for (int i = 0; i < 250 && IsWindow(box); ++i) Sleep(20);
  Press(d, IDCANCEL);
  EXPECT_EQ(run.Finish(), 0);
}

std::string ItemText(HWND list, int row, int column) {
  char buf[300] = {};
  LVITEMA item = {};
  item.iSubItem = column;
  item.pszText = buf;
  item.cchTextMax = sizeof buf;
  // The list belongs to another thread but to the same process, so it can fill this buffer through
  // the pointer. SendMessageA returns once that is done.
  SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return buf;
}

TEST(ErrorDialog, TracebackListsTheFramesAndTheError) {
  HGLOBAL script = nullptr;
  // At 44 characters it is longer than the statement column, so the last row shows 29 of them and
  // three dots.
  const std::string detail = "a = 1234567890123456789012345678901234567890";
  DialogRun run(ERRORMODE_NOTIFY, 0, 2001, SEVERITY_MODERATE, [&](BDS *c) {
    if (!c) {
      GlobalFree(script);
      return;
    }
    script = Prepared(c, "While 1\nFor i = 1 To 3\n" + detail + "\n", "Z:\\t\\main.qor", 1);
    const char *starts[] = {"While", "For"};
    uint32_t kinds[] = {728, 496};
    for (int i = 0; i < 2; ++i) {
      StructFrame &f = c->Frames[i];
      f = {};
      f.kind = kinds[i];
      f.lineStart = OffsetOf(script, starts[i]);
      f.script = script;
      f.function = NO_SLOT;
    }
    // The depth tells the traceback how many frames to list, here the While and the For loop.
    c->FrameDepth = 2;
    c->LastLineScript = script;
    c->LineOffset = int64_t(OffsetOf(script, "a = "));
    lstrcpyA(c->DetailText, detail.c_str());
  });
  HWND d = run.Find(ERROR_CAPTION);
  ASSERT_TRUE(d);
  EXPECT_EQ(Text(d, 132), "&Traceback");
  PostMessageA(d, WM_COMMAND, MAKEWPARAM(132, BN_CLICKED), 0);
  HWND tb = run.Find("Traceback");
  ASSERT_TRUE(tb);
  HWND list = GetDlgItem(tb, 101);
  // Two frames and a last row for the failing line itself, which comes from LastLineScript and
  // LineOffset and not from a frame.
  ASSERT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
  struct Row {
    const char *c0, *c1, *c2;
    std::string c3;
    const char *c4;
  } rows[] = {
      {"  1", "while         ", "     1", "While 1                         ", "main.qor"},
      {"  2", "for           ", "     2", "For i = 1 To 3                  ", "main.qor"},
      {"  3", "<error>       ", "     3", detail.substr(0, 29) + "...", "main.qor"},
  };
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(ItemText(list, r, 0), rows[r].c0);
    EXPECT_EQ(ItemText(list, r, 1), rows[r].c1);
    EXPECT_EQ(ItemText(list, r, 2), rows[r].c2);
    EXPECT_EQ(ItemText(list, r, 3), rows[r].c3);
    EXPECT_EQ(ItemText(list, r, 4), rows[r].c4);
  }
  Press(tb, IDOK);
  EXPECT_TRUE(IsWindow(d)) << "the error dialog stays";
  // Closing the traceback did not answer the error. IDOK is the Continue button here, so the run
  // ends with 1.
  Press(d, IDOK);
  EXPECT_EQ(run.Finish(), 1);
}

}  // namespace
