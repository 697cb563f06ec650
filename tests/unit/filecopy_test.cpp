// Copy, move, append and rename of file lists: name mapping, the workers through scripts, and the
// replace prompt answered by a second thread that clicks its buttons.
#include <gtest/gtest.h>
#include "builtins/files/file_copy.h"
#include "builtins/files/long_paths.h"
#include "engine/error_handling.h"
#include "engine/keywords.h"
#include "tests/unit/script_runner.h"
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Widens byte by byte, which is right only for ASCII; the paths and script texts used here stay
// within it.
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// CREATE_ALWAYS cuts an existing file to nothing first, so loops that reuse a name start each
// round from exactly these bytes. The handle shares nothing, so it has to be closed before the
// copy functions can open the file.
void WriteBytes(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// Moves the file's last-write time by the given number of hours from a fixed day.
void SetHour(const std::string &path, int hour) {
  // The third field is the day of the week, which SystemTimeToFileTime ignores. Hour 9 gives 15
  // March 2024, 09:00 UTC, so two files given different hours differ in nothing but the hour.
  SYSTEMTIME st = {2024, 3, 0, 15, WORD(hour), 0, 0, 0};
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

// True for directories as well as files.
bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Gives each test its own folder with an empty "out" folder inside it, and one script runner. Path
// turns a short name into a full one, Q also quotes it for use as a script string, and Call runs a
// single function with its result left in x and its error in e.
class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and successive tests out of each other's
    // files.
    dir = "Z:\\tmp\\qor_copy_" + std::to_string(GetCurrentProcessId()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA(Path("out").c_str(), nullptr);
  }
  void TearDown() override {
    // "out" goes first, because RemoveDirectory takes only empty folders; the empty string then
    // stands for the test folder itself.
    for (const char *sub : {"out", ""}) {
      std::string d = sub[0] ? Path(sub) : dir;
      WIN32_FIND_DATAA fd;
      HANDLE h = FindFirstFileA((d + "\\*").c_str(), &fd);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          std::string f = d + "\\" + fd.cFileName;
          // DeleteFile refuses read-only files, and the attribute tests leave some behind. The
          // entries "." and ".." come through here too, and deleting them merely fails.
          SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(f.c_str());
        } while (FindNextFileA(h, &fd));
        // An open search holds the folder, so it must be closed before RemoveDirectory.
        FindClose(h);
      }
      RemoveDirectoryA(d.c_str());
    }
  }
  std::string Path(const std::string &name) const { return dir + "\\" + name; }
  std::string Q(const std::string &name) const { return "\"" + Path(name) + "\""; }
  // Runs one call with ErrorMode(@OFF); r.Var("x") is its result, r.Var("e") the error.
  void Call(const std::string &call) { r.Run("ErrorMode(@OFF)\nx = " + call + "\ne = LastError()\n"); }
  std::string dir;
  ScriptRunner r;
};

// The mask supplies the new name and "*" and "?" are filled from the source name. For abc.txt and
// "x?z.*" the "?" takes the character at its own position, b, and "*" the extension, giving
// xbz.txt. A source without an extension leaves no trailing dot: readme with "*.?" stays readme.
TEST(FileMapName, Masks) {
  TestContext t;
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring here = cwd;
  // GetCurrentDirectory ends in a backslash only at a drive root, so one is added otherwise.
  if (here.back() != L'\\') here += L'\\';
  struct {
    const wchar_t *source, *mask, *expected;
    bool relative;
  } cases[] = {
      {L"Z:\\a\\report.txt", L"C:\\bak\\*.old", L"C:\\bak\\report.old", false},
      {L"abc.txt", L"C:\\d\\x?z.*", L"C:\\d\\xbz.txt", false},
      {L"readme", L"C:\\d\\*.*", L"C:\\d\\readme", false},
      {L"readme", L"C:\\d\\*.?", L"C:\\d\\readme", false},
      {L"a.b", L"C:\\d\\*.?x", L"C:\\d\\a.bx", false},
      {L"report.txt", L"C:\\d\\", L"C:\\d\\report.txt", false},
      {L"Z:\\x\\report.txt", L"??", L"re", true},
      {L"report.txt", L"*.bak", L"report.bak", true},
      {L"report.txt", L"\\\\srv\\share\\*.new", L"\\\\srv\\share\\report.new", false},
  };
  for (auto &c : cases) {
    LongPathBuffer out;
    ASSERT_EQ(MapNameToMask(t.ctx(), c.source, c.mask, &out), 1) << std::string(c.mask, c.mask + wcslen(c.mask));
    std::wstring expected = c.relative ? here + c.expected : std::wstring(c.expected);
    EXPECT_EQ(std::wstring(out.text), expected) << std::string(c.mask, c.mask + wcslen(c.mask));
  }
}

// Only the last part of the path counts, in either case. COM and LPT take one digit from 1 to 9,
// so COM0 and COM10 are ordinary names; USB takes exactly three digits, so USB07 and usb12a are
// too.
TEST(FileCopyPorts, DeviceNames) {
  struct {
    const wchar_t *path;
    int port;
  } cases[] = {{L"COM1", 1}, {L"c:\\x\\lpt9", 1}, {L"USB007", 1}, {L"COM0", 0}, {L"COM10", 0},
               {L"USB07", 0}, {L"x\\usb12a", 0}, {L"LPT", 0},    {L"comx", 0}};
  for (auto &c : cases) {
    const wchar_t *name = nullptr;
    EXPECT_EQ(IsPortDeviceName(nullptr, c.path, &name), c.port) << std::string(c.path, c.path + wcslen(c.path));
    if (c.port) {
      const wchar_t *sep = wcsrchr(c.path, L'\\');
      // This compares addresses, not texts: the name handed back must point into the caller's own
      // path, just after the last backslash, or at its start when there is none.
      EXPECT_EQ(name, sep ? sep + 1 : c.path);
    }
  }
}

TEST(FitPath, ShortensInTheMiddle) {
  // The window is never shown; it only supplies a width of 120 pixels to fit the text into.
  HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 120, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  wchar_t text[300] = L"C:\\a rather long folder name\\another long folder\\the file name.txt";
  // The path is shortened in place, so the original has to be copied before the call.
  const std::wstring before = text;
  EXPECT_EQ(FitPathToWindowW(nullptr, w, text), 1);
  const std::wstring after = text;
  EXPECT_NE(after.find(L"..."), std::wstring::npos);
  EXPECT_LT(after.size(), before.size());
  // The drive root and the end of the file name survive; the dots replace something between them.
  EXPECT_EQ(after.substr(0, 3), L"C:\\");
  EXPECT_EQ(after.back(), L't');
  wchar_t fits[] = L"a.txt";
  // A text that already fits gives 0 and is left untouched, while a shortened one gives 1.
  EXPECT_EQ(FitPathToWindowW(nullptr, w, fits), 0);
  EXPECT_STREQ(fits, L"a.txt");
  DestroyWindow(w);
}

TEST_F(FileCopyTest, CopyIntoDirectoryAndOntoMask) {
  WriteBytes(Path("a.txt"), "alpha");
  WriteBytes(Path("b.txt"), "beta");
  // The target is an existing folder rather than a mask, so both files keep their names inside it.
  Call("FileCopy(" + Q("*.txt") + ", " + Q("out") + ", 0)");
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.Var("e"), "0");
  EXPECT_EQ(ReadFileBytes(Path("out\\a.txt")), "alpha");
  EXPECT_EQ(ReadFileBytes(Path("out\\b.txt")), "beta");
  Call("FileCopy(" + Q("a.txt") + ", " + Q("out\\*.bak") + ", 0)");
  EXPECT_EQ(ReadFileBytes(Path("out\\a.bak")), "alpha");
  EXPECT_TRUE(Exists(Path("a.txt")));
}

TEST_F(FileCopyTest, MoveReplacesAndRemovesSource) {
  WriteBytes(Path("a.txt"), "new");
  // The old target has 14 bytes and the new content 3, so a replacement that failed to cut the
  // file would leave a visible tail.
  WriteBytes(Path("out\\a.txt"), "old and longer");
  Call("FileMove(" + Q("a.txt") + ", " + Q("out\\") + ", 0)");
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(ReadFileBytes(Path("out\\a.txt")), "new");
  EXPECT_FALSE(Exists(Path("a.txt")));
}

// Source and target are the same file here, so replacing the target and then removing the source
// would lose the data.
TEST_F(FileCopyTest, MoveOntoItselfKeepsTheFile) {
  WriteBytes(Path("a.txt"), "kept");
  Call("FileMove(" + Q("a.txt") + ", " + Q("a.txt") + ", 0)");
  EXPECT_EQ(ReadFileBytes(Path("a.txt")), "kept");
}

TEST_F(FileCopyTest, AppendAddsToTheEnd) {
  WriteBytes(Path("a.txt"), "one,");
  WriteBytes(Path("b.txt"), "two");
  Call("FileAppend(" + Q("b.txt") + ", " + Q("a.txt") + ")");
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(ReadFileBytes(Path("a.txt")), "one,two");
  // A target that does not exist yet is created and receives just the source's bytes.
  Call("FileAppend(" + Q("b.txt") + ", " + Q("new.txt") + ")");
  EXPECT_EQ(ReadFileBytes(Path("new.txt")), "two");
  EXPECT_EQ(r.ctx()->CopyBufferHandle, nullptr) << "the copy buffer is freed";
}

TEST_F(FileCopyTest, RenameByMask) {
  WriteBytes(Path("a.txt"), "a");
  WriteBytes(Path("b.txt"), "b");
  Call("FileRename(" + Q("*.txt") + ", " + Q("*.old") + ")");
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(ReadFileBytes(Path("a.old")), "a");
  EXPECT_EQ(ReadFileBytes(Path("b.old")), "b");
  EXPECT_FALSE(Exists(Path("a.txt")));
  WriteBytes(Path("c.txt"), "c");
  // Rename does not replace: with a.old already there the call gives 0 and error 1015, and the
  // existing file keeps its content.
  Call("FileRename(" + Q("c.txt") + ", " + Q("a.old") + ")");
  EXPECT_EQ(r.Var("x"), "0");
  EXPECT_EQ(r.Var("e"), "1015");
  EXPECT_EQ(ReadFileBytes(Path("a.old")), "a");
}

TEST_F(FileCopyTest, AttrFormsSetTheTargetsAttributes) {
  WriteBytes(Path("a.txt"), "a");
  // A capital letter sets an attribute and a small one clears it, so "RHs" asks for read-only and
  // hidden on, system off. The source file keeps its own attributes.
  Call("FileCopyAttr(" + Q("a.txt") + ", " + Q("out") + ", 0, \"RHs\")");
  EXPECT_EQ(r.Var("x"), "1");
  const DWORD a = GetFileAttributesA(Path("out\\a.txt").c_str());
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(a & FILE_ATTRIBUTE_SYSTEM);
  EXPECT_FALSE(GetFileAttributesA(Path("a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(r.ctx()->CopyAttributeText[0], 0) << "the attribute text is cleared after the call";
  Call("FileMoveAttr(" + Q("a.txt") + ", " + Q("m.txt") + ", 0, \"R\")");
  EXPECT_TRUE(GetFileAttributesA(Path("m.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Exists(Path("a.txt")));
}

// A missing source has a separate code for each function, and for copying also for each kind of
// name: 1002 when a wildcard matches nothing, 1009 for a plain name, 1004 for a move, 1012 for an
// append.
TEST_F(FileCopyTest, Errors) {
  WriteBytes(Path("a.txt"), "a");
  struct {
    std::string call, error;
  } cases[] = {
      {"FileAppend(" + Q("a.txt") + ", " + Q("a.txt") + ")", "1013"},
      {"FileCopy(" + Q("a.txt") + ", " + Q("nodir\\x.txt") + ", 0)", "1008"},
      {"FileMove(" + Q("a.txt") + ", " + Q("nodir\\x.txt") + ", 0)", "1003"},
      {"FileCopy(" + Q("none*.txt") + ", " + Q("out") + ", 0)", "1002"},
      {"FileCopy(" + Q("none.txt") + ", " + Q("out") + ", 0)", "1009"},
      {"FileMove(" + Q("none.txt") + ", " + Q("out") + ", 0)", "1004"},
      {"FileAppend(" + Q("none.txt") + ", " + Q("out") + ")", "1012"},
  };
  for (auto &c : cases) {
    Call(c.call);
    EXPECT_EQ(r.Var("e"), c.error) << c.call;
  }
  // None of the refused calls, the move into a missing folder included, may have changed or
  // removed the source.
  EXPECT_EQ(ReadFileBytes(Path("a.txt")), "a");
}

// A warning of 1 asks before a target is replaced. With dialogs switched off nobody can be asked,
// so the call must fail and leave the target alone instead of replacing it silently.
TEST_F(FileCopyTest, WarningRefusedWithoutDialogs) {
  WriteBytes(Path("a.txt"), "a");
  WriteBytes(Path("out\\a.txt"), "b");
  for (uint16_t id : {KeywordId("filecopy"), KeywordId("filemove")}) {
    // Cleared each round, so that the error of the copy cannot pass for that of the move.
    r.ctx()->ErrorNumber = 0;
    EXPECT_EQ(FileCopy(r.ctx(), id, Wide(Path("a.txt")).c_str(), Wide(Path("out")).c_str(), 1), 0);
    EXPECT_EQ(r.ctx()->ErrorNumber, ERR_COPY_WARNING_BACKGROUND);
  }
  EXPECT_EQ(ReadFileBytes(Path("out\\a.txt")), "b");
}

TEST_F(FileCopyTest, MapNameBuiltin) {
  r.Run("x = FileMapName(\"Z:\\r\\report.txt\", \"C:\\bak\\*.old\")\n");
  EXPECT_EQ(r.Var("x"), "C:\\bak\\report.old");
}

TEST_F(FileCopyTest, NameEvalShowsEachName) {
  WriteBytes(Path("a.txt"), "a");
  WriteBytes(Path("b.txt"), "b");
  WriteBytes(Path("out\\b.txt"), "old b");
  // Emptied first, so the names searched for below can only come from these two calls.
  r.ClearLog();
  r.Run("FileNameEval1(" + Q("a.txt") + ")\nFileNameEval2(" + Q("*.txt") + ", " + Q("out\\*.*") + ")\n");
  const std::string log = r.Log();
  for (const std::string &expected : std::vector<std::string>{"FileNameEval1", Path("a.txt"), "FileNameEval2 File OverWritten",
                                      Path("out\\a.txt"), "FileNameEval2 User Selected Cancel", Path("out\\b.txt")})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << " in " << log;
  // The evaluation only reports what would happen. a.txt is logged as written although no target
  // appears, and b.txt, whose target exists, is logged as cancelled.
  EXPECT_FALSE(Exists(Path("out\\a.txt")));
  EXPECT_EQ(ReadFileBytes(Path("out\\b.txt")), "old b");
}

// Clicks one button of each replace prompt that appears, in order, and counts the prompts.
class PromptClicker {
 public:
  explicit PromptClicker(std::vector<int> buttons) : buttons_(std::move(buttons)), worker_([this] { Work(); }) {}
  // The flag ends a search for a prompt that never comes; without it the join could wait for the
  // full five seconds.
  ~PromptClicker() {
    stop_ = true;
    worker_.join();
  }
  int shown() const { return shown_; }

 private:
  void Work() {
    for (int button : buttons_) {
      HWND h = nullptr;
      // Looks every 10 ms for up to about five seconds, giving the main thread time to reach its
      // dialog.
      for (int i = 0; i < 500 && !stop_ && !h; ++i) {
        h = OwnPrompt();
        if (!h) Sleep(10);
      }
      if (!h) return;
      // Counted before the click, so the number is already right when the click lets the copy on
      // the main thread return.
      ++shown_;
      // Posted, not sent, so this thread does not wait while the dialog handles the click.
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), LPARAM(GetDlgItem(h, button)));
      // The next search must not start while this prompt is still open, or it would find the same
      // window and count it twice.
      for (int i = 0; i < 500 && IsWindow(h); ++i) Sleep(10);
    }
  }
  // Only this process's prompt: tests of other processes may show theirs at the same time. FindWindowEx
  // reads titles without sending messages, so it cannot wait on the main thread.
  static HWND OwnPrompt() {
    // Each search resumes after the window found last, so same-titled prompts of other processes
    // are passed over.
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, nullptr, L"Confirm File Replace"));) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
  }
  std::vector<int> buttons_;
  std::atomic<int> shown_{0};
  std::atomic<bool> stop_{false};
  // Declared last on purpose: members are initialised in this order, and the thread starts at once
  // and reads the three above.
  std::thread worker_;
};

// Switches dialogs on and calls FileCopy directly. The call blocks the test's thread inside the
// prompt, so a PromptClicker has to be running before Copy is called whenever a prompt is
// expected.
class ReplacePrompt : public FileCopyTest {
 protected:
  void SetUp() override {
    FileCopyTest::SetUp();
    r.ctx()->NoDialogMode = 0;
  }
  int Copy(uint32_t id, const std::string &list, int32_t warning = 1) {
    r.ctx()->ErrorNumber = 0;
    return FileCopy(r.ctx(), id, Wide(Path(list)).c_str(), Wide(Path("out")).c_str(), warning);
  }
};

// The newer button replaces when the source's time is equal or later, the older button only when
// it is strictly earlier: at 10 against 10 the first replaces and the second does not. IDOK
// replaces even with the older source, 9 against 10.
TEST_F(ReplacePrompt, AnswersByButton) {
  struct {
    int button, sourceHour, targetHour;
    bool replaced;
  } cases[] = {
      {IDOK, 9, 10, true},
      {IDC_WARN_SKIP, 10, 9, false},
      {IDC_WARN_NEWER, 10, 10, true},    // equal counts as not older
      {IDC_WARN_NEWER, 9, 10, false},
      {IDC_WARN_OLDER, 10, 10, false},
      {IDC_WARN_OLDER, 9, 10, true},
  };
  for (auto &c : cases) {
    WriteBytes(Path("a.txt"), "source");
    WriteBytes(Path("out\\a.txt"), "target");
    SetHour(Path("a.txt"), c.sourceHour);
    SetHour(Path("out\\a.txt"), c.targetHour);
    int answer;
    {
      // The inner block joins the clicker's thread before the files are checked.
      PromptClicker clicker({c.button});
      answer = Copy(KeywordId("filecopy"), "a.txt");
      EXPECT_EQ(clicker.shown(), 1) << c.button;
    }
    // A file left alone by the user's choice is still a success, without an error.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(r.ctx()->ErrorNumber, 0);
    EXPECT_EQ(ReadFileBytes(Path("out\\a.txt")), c.replaced ? "source" : "target")
        << "button " << c.button << " source " << c.sourceHour << " target " << c.targetHour;
  }
}

TEST_F(ReplacePrompt, AllAnswersHoldForTheRestOfTheList) {
  for (const char *n : {"a.txt", "b.txt", "c.txt"}) {
    WriteBytes(Path(n), "source");
    WriteBytes(Path(std::string("out\\") + n), "target");
  }
  WriteBytes(Path("d.txt"), "fresh");   // no target: copied without a prompt
  {
    // The second answer is there to catch a failure: if another prompt came up, it would be
    // clicked too and the count would be 2.
    PromptClicker clicker({IDC_WARN_ALL, IDC_WARN_ALL});
    EXPECT_EQ(Copy(KeywordId("filecopy"), "*.txt"), 1);
    Sleep(200);
    EXPECT_EQ(clicker.shown(), 1);
  }
  for (const char *n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(ReadFileBytes(Path(std::string("out\\") + n)), "source");
  EXPECT_EQ(ReadFileBytes(Path("out\\d.txt")), "fresh");
}

TEST_F(ReplacePrompt, CancelStopsTheList) {
  for (const char *n : {"a.txt", "b.txt"}) {
    WriteBytes(Path(n), "source");
    WriteBytes(Path(std::string("out\\") + n), "target");
  }
  {
    PromptClicker clicker({IDCANCEL});
    // A move makes the check stricter, since after the cancel both sources must still exist as
    // well as both old targets.
    Copy(KeywordId("filemove"), "*.txt");
    EXPECT_EQ(clicker.shown(), 1);
  }
  EXPECT_EQ(r.ctx()->ErrorNumber, ERROR_CANCEL);
  for (const char *n : {"a.txt", "b.txt"}) {
    EXPECT_EQ(ReadFileBytes(Path(std::string("out\\") + n)), "target");
    EXPECT_TRUE(Exists(Path(n)));
  }
}

TEST_F(ReplacePrompt, WithoutWarningNoPrompt) {
  WriteBytes(Path("a.txt"), "source");
  WriteBytes(Path("out\\a.txt"), "target");
  // Should a prompt appear after all, it would be cancelled, so the target would keep its old
  // content and the test would fail instead of hanging.
  PromptClicker clicker({IDCANCEL});
  EXPECT_EQ(Copy(KeywordId("filecopy"), "a.txt", 0), 1);
  Sleep(300);
  EXPECT_EQ(clicker.shown(), 0);
  EXPECT_EQ(ReadFileBytes(Path("out\\a.txt")), "source");
}

}  // namespace
