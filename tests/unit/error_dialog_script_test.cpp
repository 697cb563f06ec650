// Whole scripts run with the error dialogs shown (no error log): the dialog is found by its window
// class and title, read, and answered with Continue or Exit through window messages; the script
// then goes on or stops. Also the console host with --dialogs and with --error-log FILE.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include "engine/entry.h"
#include "engine/error_report.h"
#include "engine/variables.h"
#include "tests/unit/test_support.h"

namespace {

// Plays the user in front of the error dialogs: the script runs on another thread or in a child
// process while the test thread polls for the dialog, reads its controls and presses a button.
// DialogScript runs a script inside the test process and collects results that may be read only
// after Finish has joined the worker. HostRun starts qor.exe and judges it by exit code and
// captured output, so Wait comes before the output is compared. Both find their dialog through
// FindDialog, which accepts only class #32770, the class of standard Windows dialog boxes.
const char DIALOG_CLASS[] = "#32770";

std::string ControlText(HWND dialog, int id) {
  // Zeroed, so a control that does not exist reads as empty text instead of leftover bytes. Longer
  // text is cut to fit the buffer.
  char buf[2100] = {};
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

// Waits for a visible dialog of the given process whose title begins with the prefix.
HWND FindDialog(DWORD process, const std::string &titlePrefix, int waitMs = 15000) {
  // Carries the search through the LPARAM of EnumWindows, since a lambda with captures could not
  // serve as its callback.
  struct Search {
    DWORD process;
    const std::string *prefix;
    HWND found;
  } s{process, &titlePrefix, nullptr};
  // Polls every 20 ms, because the dialog appears at some later moment on another thread or
  // process. The default of 15000 allows 751 passes; time spent enumerating is not counted, so the
  // real wait can be longer.
  for (int t = 0; t <= waitMs && !s.found; t += 20) {
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          auto *s = reinterpret_cast<Search *>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          char cls[64] = {}, title[600] = {};
          GetClassNameA(w, cls, sizeof cls);
          GetWindowTextA(w, title, sizeof title);
          // The process check keeps out dialogs of other programs, and the visibility check skips
          // a dialog that is created but not yet shown.
          if (pid == s->process && !strcmp(cls, DIALOG_CLASS) && IsWindowVisible(w) &&
              !strncmp(title, s->prefix->c_str(), s->prefix->size()))
            s->found = w;
          // Returning FALSE ends the enumeration, so the first match is kept.
          return !s->found;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found) Sleep(20);
  }
  return s.found;
}

void Press(HWND dialog, int id) {
  // Posted, not sent, so the test thread does not wait inside the dialog's own handling. The
  // message has the form of a real button click: control id, BN_CLICKED and the button's handle.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
  // Gives the dialog up to 250 * 20 = 5000 ms to disappear, then returns either way; callers learn
  // the outcome from the run itself.
  for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
}

// ---------------------------------------------------------------- ProcessDaBatBuffer on a thread

const char WINDOW_TITLE[] = "QOR dialog script";

// Runs one script through ProcessDaBatBuffer on a thread of its own (the dialogs belong to it),
// with dialogs shown, and keeps what the test looks at afterwards.
class DialogScript {
 public:
  // The worker starts in the constructor body, after the member initialisers have run, so their
  // defaults cannot overwrite its results. The text is captured by value because the caller's
  // string need not live as long as the thread.
  explicit DialogScript(const std::string &text) {
    worker_ = std::thread([this, text] {
      TestContext t;
      BDS *c = t.ctx();
      c->NoDialogMode = 0;
      // The dialog shows this name as the source file and in its \"On line\" text.
      lstrcpyA(c->SourceFileName, "dialog_script.qor");
      HWND window = CreateWindowExA(0, "STATIC", WINDOW_TITLE, WS_OVERLAPPED, 0, 0, 100, 50, nullptr, nullptr,
                                    nullptr, nullptr);
      // Two zero bytes remain behind the script, since only text.size() bytes are copied and the
      // block is zero-filled.
      HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 2);
      memcpy(GlobalLock(script), text.c_str(), text.size());
      GlobalUnlock(script);
      // Releases the constructor, which spins until this is non-zero. The script has not started
      // yet, so the dialog still has to be polled for.
      thread_ = GetCurrentThreadId();
      ran_ = ProcessDaBatBuffer(window, t.handle(), script, nullptr, nullptr);
      // Results are copied into members here because the context belongs to t, which ends with the
      // thread.
      runError_ = c->RunError;
      runResult_ = c->RunResult;
      c->VarTable = static_cast<VarSlot *>(GlobalLock(t.table()));
      GlobalUnlock(t.table());
      for (const char *name : {"before", "after", "last"}) {
        char value[256] = "<none>";
        if (!GetVarAsText(c, name, value, sizeof value)) lstrcpyA(value, "<none>");
        // Cleared after each lookup, so an error from a missing variable does not carry over to
        // the next name.
        c->ErrorNumber = 0;
        vars_ += std::string(name) + "=" + value + ";";
      }
      GlobalFree(script);
      DestroyWindow(window);
      // Set after the results are stored, so a true Done() means they are complete.
      done_ = true;
    });
    while (!thread_) Sleep(5);
  }
  ~DialogScript() {
    // After Finish the thread is no longer joinable and a second join would throw; without Finish
    // the join is needed, since destroying a joinable std::thread terminates the program.
    if (worker_.joinable()) worker_.join();
  }
  // The script window's title forms part of the dialog title, after \"Error:\" and two spaces.
  HWND Dialog() const { return FindDialog(GetCurrentProcessId(), std::string("Error:  ") + WINDOW_TITLE); }
  bool Done() const { return done_; }
  void Finish() { worker_.join(); }
  int64_t ran() const { return ran_; }
  uint32_t runError() const { return runError_; }
  int32_t runResult() const { return runResult_; }
  const std::string &vars() const { return vars_; }

 private:
  std::thread worker_;
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> done_{false};
  int64_t ran_ = -1;
  uint32_t runError_ = 0;
  int32_t runResult_ = -1;
  std::string vars_;
};

TEST(DialogScript, ContinueOrExitDecidesWhetherTheScriptGoesOn) {
  struct Case {
    const char *what;
    const char *mode;
    const char *failing;   // the fourth line of the script
    const char *errorText;
    int press;
    bool goesOn;
  } cases[] = {
      {"minor error under @NOTIFY, Continue", "@NOTIFY", "x = a[7]", "1636:  Array subscript out of bounds", IDOK, true},
      {"minor error under @NOTIFY, Exit", "@NOTIFY", "x = a[7]", "1636:  Array subscript out of bounds", IDCANCEL,
       false},
      {"moderate error under @OFF, Continue", "@OFF", "x = Average(1 2)", "2060:  AVERAGE function syntax error",
       IDOK, true},
      {"moderate error under @OFF, Exit", "@OFF", "x = Average(1 2)", "2060:  AVERAGE function syntax error",
       IDCANCEL, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = std::string("ErrorMode(") + k.mode + ")\na = ArrDimension(2)\nbefore = 1\n" + k.failing +
                       "\nafter = 1\nlast = LastError()\n";
    DialogScript run(text);
    HWND d = run.Dialog();
    ASSERT_TRUE(d);
    EXPECT_FALSE(run.Done()) << "the run waits for the answer";
    EXPECT_EQ(ControlText(d, 100), "Error:");
    EXPECT_EQ(ControlText(d, 101), "dialog_script.qor");
    EXPECT_EQ(ControlText(d, 102), k.errorText);
    EXPECT_EQ(ControlText(d, 110), "On line 4 of dialog_script.qor");
    EXPECT_EQ(ControlText(d, 120), k.failing);
    EXPECT_EQ(ControlText(d, IDOK), "&Continue");
    EXPECT_EQ(ControlText(d, IDCANCEL), "&Exit");
    Press(d, k.press);
    run.Finish();
    // The call answers 1 for Continue and for Exit alike; runResult tells them apart, with 1 for a
    // script that went on and 0 for one that stopped.
    EXPECT_EQ(run.ran(), 1);
    if (k.goesOn) {
      // Continue clears the error; the report has recorded it for LastError.
      EXPECT_EQ(run.vars(), "before=1;after=1;last=" + std::string(k.errorText).substr(0, 4) + ";");
      EXPECT_EQ(run.runResult(), 1);
    } else {
      EXPECT_EQ(run.vars(), "before=1;after=<none>;last=<none>;");
      EXPECT_EQ(run.runResult(), 0);
      // The first four characters of the message are the code, so \"1636:  Array...\" is compared
      // as 1636. After Exit the code stays in RunError.
      EXPECT_EQ(std::to_string(run.runError()), std::string(k.errorText).substr(0, 4));
    }
  }
}

// Division by zero leaves no choice: Ok is the only button, and pressing it stops the script
// before after = 1 is reached.
TEST(DialogScript, FatalDialogHasOnlyOkAndStops) {
  DialogScript run("before = 1\nx = 1 / 0\nafter = 1\n");
  HWND d = run.Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(ControlText(d, 102), "3062:  Attempt to divide by zero");
  EXPECT_EQ(ControlText(d, 110), "On line 2 of dialog_script.qor");
  EXPECT_EQ(ControlText(d, IDOK), "&Ok");
  EXPECT_EQ(GetDlgItem(d, IDCANCEL), nullptr) << "no Exit button on the fatal dialog";
  Press(d, IDOK);
  run.Finish();
  EXPECT_EQ(run.vars(), "before=1;after=<none>;last=<none>;");
  EXPECT_EQ(run.runError(), 3062u);
}

TEST(DialogScript, MinorErrorUnderOffShowsNothing) {
  DialogScript run("ErrorMode(@OFF)\na = ArrDimension(2)\nbefore = 1\nx = a[7]\nafter = 1\nlast = LastError()\n");
  // No dialog is expected, so the worker is joined at once; LastError still gives 1636 although
  // nothing was shown.
  run.Finish();
  EXPECT_EQ(run.vars(), "before=1;after=1;last=1636;");
}

// A user-defined error is reported by ErrorEvent itself: the dialog of its severity and ErrorMode,
// the code and the script's text; Continue goes on with LastError giving the code.
TEST(DialogScript, UserDefinedErrorsAreReportedLikeRunTimeErrors) {
  struct Case {
    const char *what;
    const char *mode;
    int severity;
    bool withExit;   // the dialog offers Continue and Exit
    int press;
    bool goesOn;
  } cases[] = {
      {"moderate under @NOTIFY, Continue", "@NOTIFY", -2, true, IDOK, true},
      {"moderate under @NOTIFY, Exit", "@NOTIFY", -2, true, IDCANCEL, false},
      {"minor under @NOTIFY, Continue", "@NOTIFY", -1, true, IDOK, true},
      {"moderate under @OFF, Continue", "@OFF", -2, true, IDOK, true},
      {"severe under @NOTIFY", "@NOTIFY", -3, false, IDOK, false},
      {"minor under @CANCEL", "@CANCEL", -1, false, IDOK, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = std::string("ErrorMode(") + k.mode + ")\nbefore = 1\nErrorEvent(" + std::to_string(k.severity) +
                       ", 7200, \"disk is full\")\nafter = 1\nlast = LastError()\n";
    DialogScript run(text);
    HWND d = run.Dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(ControlText(d, 102), "User-Defined Error:  7200: disk is full");
    EXPECT_EQ(ControlText(d, 120), "disk is full");
    EXPECT_EQ(ControlText(d, 110), "On line 3 of dialog_script.qor");
    EXPECT_EQ(GetDlgItem(d, IDCANCEL) != nullptr, k.withExit);
    Press(d, k.press);
    run.Finish();
    if (k.goesOn) {
      EXPECT_EQ(run.vars(), "before=1;after=1;last=7200;");
      EXPECT_EQ(run.runResult(), 1);
    } else {
      EXPECT_EQ(run.vars(), "before=1;after=<none>;last=<none>;");
      EXPECT_EQ(run.runResult(), 0);
      // A stopped run carries 9016 here and not the script's own 7200, unlike a built-in error,
      // whose own code ends up in RunError.
      EXPECT_EQ(run.runError(), 9016u);
    }
  }
}

// ---------------------------------------------------------------- the console host

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n);
  // The + 1 keeps the trailing separator, so a file name can be appended directly. Without a
  // separator npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of("\\/") + 1);
}

void WriteText(const std::string &path, const std::string &text) {
  // Bytes are written untranslated, so the CR LF pairs of a script reach the file as they are; an
  // existing file is replaced.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
}

// qor.exe run as a child process, its standard output and error going to files.
class HostRun {
 public:
  explicit HostRun(const std::string &arguments) : out_(TempFileName("qho")), err_(TempFileName("qhe")) {
    // The TRUE makes the two file handles inheritable; together with the inherit flag of
    // CreateProcessA it lets the child write to them.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    // The program path is quoted because its folder may contain spaces.
    std::string command = "\"" + ProgramFolder() + "qor.exe\" " + arguments;
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
    // The child holds its own inherited copies, so closing these does not cut off its output.
    CloseHandle(out);
    CloseHandle(err);
  }
  ~HostRun() {
    if (started_) {
      // A test that gives up early can leave the host waiting at its dialog; it is ended here
      // before its output files are deleted.
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    DeleteFileA(out_.c_str());
    DeleteFileA(err_.c_str());
  }
  bool started() const { return started_; }
  DWORD process() const { return pi_.dwProcessId; }
  // The exit code, or -1 when the host has not ended within the time.
  int Wait(DWORD ms = 60000) {
    if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return int(code);
  }
  // CRs are dropped from standard output but kept in standard error, so tests compare Out with \\n
  // and Err with \\r\\n.
  std::string Out() const { return Crlf(ReadFileBytes(out_)); }
  std::string Err() const { return ReadFileBytes(err_); }

 private:
  static std::string Crlf(std::string s) {
    std::string t;
    for (char c : s)
      if (c != '\r') t += c;
    return t;
  }
  std::string out_, err_;
  PROCESS_INFORMATION pi_ = {};
  BOOL started_ = FALSE;
};

// In a file with CR LF line ends the failing line keeps the blank its CR became.
const char HOST_SCRIPT[] =
    "StdOut(\"before\")\r\nErrorMode(@NOTIFY)\r\na = ArrDimension(2)\r\nx = a[7]\r\nStdOut(\"after \" : LastError())\r\n";

TEST(ConsoleHost, DialogsOptionShowsTheDialogAndItsAnswerCounts) {
  std::string script = TempFileName("qds") + ".qor";
  WriteText(script, HOST_SCRIPT);
  struct Case {
    int press;
    int exitCode;
    const char *out;
  } cases[] = {{IDOK, 0, "before\nafter 1636\n"}, {IDCANCEL, 1, "before\n"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.press);
    HostRun run("--dialogs \"" + script + "\"");
    ASSERT_TRUE(run.started());
    // Only the start of the title is given, and the process id tells this dialog from others.
    HWND d = FindDialog(run.process(), "Error:");
    ASSERT_TRUE(d) << "stdout: " << run.Out() << "\nstderr: " << run.Err();
    EXPECT_EQ(ControlText(d, 102), "1636:  Array subscript out of bounds");
    EXPECT_EQ(ControlText(d, 120), "x = a[7] ");
    // rfind with position 0 tests the beginning only, since the script's temporary path that
    // follows varies.
    EXPECT_EQ(ControlText(d, 110).rfind("On line 4 of ", 0), 0u) << ControlText(d, 110);
    Press(d, k.press);
    EXPECT_EQ(run.Wait(), k.exitCode);
    EXPECT_EQ(run.Out(), k.out);
    EXPECT_EQ(run.Err(), "") << "with dialogs nothing is logged";
  }
  DeleteFileA(script.c_str());
}

TEST(ConsoleHost, ErrorLogOptionAppendsOneEntryPerStoppedRun) {
  std::string script = TempFileName("qls") + ".qor", log = TempFileName("qll");
  WriteText(script, HOST_SCRIPT);
  for (int n = 1; n <= 2; ++n) {
    HostRun run("--error-log \"" + log + "\" \"" + script + "\"");
    ASSERT_TRUE(run.started());
    // With the log in place of a dialog nobody can choose Continue, so the same minor error stops
    // the script.
    EXPECT_EQ(run.Wait(), 1) << "an error stopped the run";
    EXPECT_EQ(run.Out(), "before\n");
    EXPECT_EQ(run.Err(), "") << "the entries go to the named log only";
  }
  std::string text = ReadFileBytes(log);
  const std::string entry = "\r\n\r\n1636:  Array subscript out of bounds\r\n\r\nx = a[7] \r\n\r\n<HR>\r\n\r\n";
  size_t first = text.find(entry);
  ASSERT_NE(first, std::string::npos) << text;
  // The search resumes behind the first entry, so a match proves a second copy; a log rewritten by
  // each run would hold just one.
  EXPECT_NE(text.find(entry, first + entry.size()), std::string::npos) << "the second run appends";
  DeleteFileA(log.c_str());
  DeleteFileA(script.c_str());
}

TEST(ConsoleHost, WithoutAnOptionTheEntryGoesToStandardError) {
  std::string script = TempFileName("qes") + ".qor";
  WriteText(script, HOST_SCRIPT);
  HostRun run("\"" + script + "\" one two");
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(run.Out(), "before\n");
  std::string err = run.Err();
  size_t entry = err.find("1636:  Array subscript out of bounds\r\n\r\nx = a[7] \r\n\r\n<HR>");
  EXPECT_NE(entry, std::string::npos) << err;
  // Searching from the entry onwards makes the order part of the check: the line naming code, line
  // number and script path must come after the logged entry.
  EXPECT_NE(err.find("qor: error 1636 on line 4 of " + script, entry), std::string::npos)
      << "the place follows the entry: " << err;
  DeleteFileA(script.c_str());
}

}  // namespace
