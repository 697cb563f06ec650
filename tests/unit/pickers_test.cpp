// AskFileName and AskDirectory: scripts run on a thread of their own; this thread finds the
// picker, types a name into it and presses its button, as a user would.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include "builtins/files/file_pickers.h"
#include "tests/unit/script_runner.h"

namespace {

struct Outcome {
  uint32_t error = 0;
  std::string result;      // the variable x as text
  std::string directory;   // the variable d
};

Outcome RunDriven(const std::string &script, const std::function<void(DWORD)> &drive) {
  std::atomic<DWORD> thread{0};
  Outcome o;
  std::thread worker([&] {
    ScriptRunner r;
    thread = GetCurrentThreadId();
    r.Run(script);
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.result = r.Var("x");
    o.directory = r.Var("d");
    uint16_t e = uint16_t(std::stoi(r.Var("e") == "<none>" ? "0" : r.Var("e")));
    if (e) o.error = e;
  });
  while (!thread) Sleep(5);
  drive(thread);
  worker.join();
  return o;
}

HWND AnyThreadDialog(DWORD thread, int waitMs) {
  HWND found = nullptr;
  for (int t = 0; t <= waitMs && !found; t += 20) {
    EnumThreadWindows(thread, [](HWND w, LPARAM lp) -> BOOL {
      char cls[64] = {};
      GetClassNameA(w, cls, sizeof cls);
      if (!strcmp(cls, "#32770") && IsWindowVisible(w)) *reinterpret_cast<HWND *>(lp) = w;
      return !*reinterpret_cast<HWND *>(lp);
    }, reinterpret_cast<LPARAM>(&found));
    if (!found) Sleep(20);
  }
  return found;
}

// The first visible edit control of the picker: the file-name box of the dialogs, the name box of
// the folder browser.
HWND NameBox(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(dialog, [](HWND c, LPARAM lp) -> BOOL {
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    if (!lstrcmpiA(cls, "Edit") && IsWindowVisible(c)) *reinterpret_cast<HWND *>(lp) = c;
    return !*reinterpret_cast<HWND *>(lp);
  }, reinterpret_cast<LPARAM>(&found));
  return found;
}

void PressAndWait(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), LPARAM(GetDlgItem(dialog, button)));
  for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
}

// A picker still open after the test's answer is cancelled, so that the script's thread ends.
void CancelIfOpen(HWND dialog) {
  if (IsWindow(dialog)) PressAndWait(dialog, IDCANCEL);
}

// Finds the picker, types the text (when given) and presses the button.
std::function<void(DWORD)> Answer(const wchar_t *typed, int button) {
  return [=](DWORD thread) {
    HWND dialog = AnyThreadDialog(thread, 15000);
    ASSERT_TRUE(dialog);
    Sleep(200);   // the dialog fills its views after it shows
    if (typed) {
      HWND box = NameBox(dialog);
      ASSERT_TRUE(box);
      SetWindowTextW(box, typed);
    }
    PressAndWait(dialog, button);
    EXPECT_FALSE(IsWindow(dialog));
    CancelIfOpen(dialog);
  };
}

void NoPicker(DWORD) {}

// A folder of the test's own with three files.
class PickerFolder {
 public:
  PickerFolder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    dir_ = std::string(temp) + "pickers_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
      HANDLE h = CreateFileA((dir_ + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(h);
    }
  }
  ~PickerFolder() {
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) DeleteFileA((dir_ + "\\" + name).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

std::string CaseName(const char *name) {
  std::string n;
  for (const char *p = name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

struct PickerCase {
  const char *name;
  const char *call;        // the builtin's call, %s standing for the folder
  const wchar_t *typed;    // nullptr: nothing typed
  int button;              // 0: no picker shows
  const char *expected;    // x (0 after an error), %s standing for the folder
  int error;
};

std::string Fill(const char *pattern, const std::string &dir) {
  std::string out;
  for (const char *p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += dir;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const PickerCase FileCases[] = {
    {"open one", "AskFileName('Pick', '%s', 'Texts|*.txt|All|*.*|', '', 1)", L"a.txt", IDOK, "%s\\a.txt", 0},
    {"open three", "AskFileName('Pick', '%s', 'All|*.*', '', 2)", L"\"a.txt\" \"b.txt\" \"c.txt\"", IDOK,
     "%s\\a.txt\t%s\\b.txt\t%s\\c.txt|%s", 0},
    {"open one of several", "AskFileName('Pick', '%s', '', '', 2)", L"b.txt", IDOK, "%s\\b.txt", 0},
    {"save a new name", "AskFileName('Pick', '%s\\', '', 'new.txt', 0)", nullptr, IDOK, "%s\\new.txt", 0},
    {"save over a file without asking", "AskFileName('Pick', '%s', '', '', 3)", L"c.txt", IDOK, "%s\\c.txt", 0},
    {"cancel", "AskFileName('Pick', '%s', '', '', 1)", nullptr, IDCANCEL, "0", 9999},
    {"item dialog open", "AskFileName('Pick', '%s', 'Texts|*.txt', '', 101)", L"a.txt", IDOK, "%s\\a.txt|%s", 0},
    {"item dialog save", "AskFileName('Pick', '%s', '', 'other.txt', 100)", nullptr, IDOK, "%s\\other.txt", 0},
    {"item dialog cancel", "AskFileName('Pick', '%s', '', '', 101)", nullptr, IDCANCEL, "0", 9999},
    {"kind 4", "AskFileName('Pick', '%s', '', '', 4)", nullptr, 0, "0", 1611},
    {"kind 99", "AskFileName('Pick', '%s', '', '', 99)", nullptr, 0, "0", 1611},
    {"kind 104", "AskFileName('Pick', '%s', '', '', 104)", nullptr, 0, "0", 1611},
    {"filter of one part", "AskFileName('Pick', '%s', 'Texts', '', 1)", nullptr, 0, "0", 1689},
    {"filter of three parts", "AskFileName('Pick', '%s', 'Texts|*.txt|All|', '', 1)", nullptr, 0, "0", 1689},
};

class FilePicker : public ::testing::TestWithParam<PickerCase> {};

TEST_P(FilePicker, AnswersAsTheUserChose) {
  const PickerCase &c = GetParam();
  PickerFolder folder;
  std::string script = "ErrorMode(@OFF)\nx = 7\nx = " + Fill(c.call, folder.dir()) + "\ne = LastError()\nd = DirGet()\n";
  Outcome o = RunDriven(script, c.button ? Answer(c.typed, c.button) : std::function<void(DWORD)>(NoPicker));
  std::string expected = Fill(c.expected, folder.dir());
  // "x|d": the current directory afterwards as well.
  if (size_t bar = expected.find('|'); bar != std::string::npos) {
    EXPECT_EQ(o.directory, expected.substr(bar + 1) + "\\") << c.call;
    expected.resize(bar);
  }
  EXPECT_EQ(o.result, expected) << c.call;
  EXPECT_EQ(o.error, uint32_t(c.error)) << c.call;
  DeleteFileA((folder.dir() + "\\new.txt").c_str());
  DeleteFileA((folder.dir() + "\\other.txt").c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, FilePicker, ::testing::ValuesIn(FileCases), [](const auto &info) { return CaseName(info.param.name); });

// Under Wine the browser has no validation: a name typed into its box is not handed to the
// browser's callback, so only picks of the tree are checked here.
const PickerCase FolderCases[] = {
    {"initial folder with a final backslash", "AskDirectory('Choose', '', '%s\\', '', 0)", nullptr, IDOK, "%s\\", 0},
    {"newer style", "AskDirectory('Choose', '', '%s', '', 4)", nullptr, IDOK, "%s\\", 0},
    {"owned, no new-folder button", "AskDirectory('Choose', '', '%s', '', 8 | 16 | 32)", nullptr, IDOK, "%s\\", 0},
    {"drive root", "AskDirectory('Choose', '', 'C:\\', '', 0)", nullptr, IDOK, "C:\\", 0},
    {"cancel", "AskDirectory('Choose', '', '%s', '', 0)", nullptr, IDCANCEL, "0", 9999},
};

constexpr int BROWSER_STATUS = 14147;   // the browser's status line

class FolderPicker : public ::testing::TestWithParam<PickerCase> {};

TEST_P(FolderPicker, AnswersAsTheUserChose) {
  const PickerCase &c = GetParam();
  PickerFolder folder;
  std::string script = "ErrorMode(@OFF)\nx = 7\nx = " + Fill(c.call, folder.dir()) + "\ne = LastError()\n";
  const std::string expected = Fill(c.expected, folder.dir());
  Outcome o = RunDriven(script, [&](DWORD thread) {
    HWND dialog = AnyThreadDialog(thread, 15000);
    ASSERT_TRUE(dialog);
    // The browser shows the selection's path once it has moved to the initial folder.
    std::string shown = c.error ? "" : expected.substr(0, expected.size() > 3 ? expected.size() - 1 : expected.size());
    char status[MAX_PATH + 1] = "";
    // Under load the browser can take many seconds to fill its tree.
    for (int i = 0; i < 1500 && lstrcmpiA(status, shown.c_str()); ++i) {
      Sleep(20);
      GetDlgItemTextA(dialog, BROWSER_STATUS, status, sizeof status);
    }
    EXPECT_STRCASEEQ(status, shown.c_str());
    PressAndWait(dialog, c.button);
    EXPECT_FALSE(IsWindow(dialog));
    CancelIfOpen(dialog);
  });
  EXPECT_EQ(o.result, expected) << c.call;
  EXPECT_EQ(o.error, uint32_t(c.error)) << c.call;
}

INSTANTIATE_TEST_SUITE_P(Table, FolderPicker, ::testing::ValuesIn(FolderCases), [](const auto &info) { return CaseName(info.param.name); });

// Kind 0 asks before a file is overwritten: the question comes up over the dialog, Yes takes the name.
TEST(FilePickerQuestions, OverwriteIsConfirmed) {
  PickerFolder folder;
  std::string script = "ErrorMode(@OFF)\nx = AskFileName('Pick', '" + folder.dir() + "', '', '', 0)\ne = LastError()\n";
  Outcome o = RunDriven(script, [&](DWORD thread) {
    HWND dialog = AnyThreadDialog(thread, 15000);
    ASSERT_TRUE(dialog);
    Sleep(200);
    HWND box = NameBox(dialog);
    ASSERT_TRUE(box);
    SetWindowTextW(box, L"b.txt");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
    // The question: a dialog of the thread owned by the file dialog.
    struct Search {
      HWND dialog, question;
    } search{dialog, nullptr};
    for (int i = 0; i < 500 && !search.question; ++i) {
      Sleep(20);
      EnumThreadWindows(thread, [](HWND w, LPARAM lp) -> BOOL {
        auto *s = reinterpret_cast<Search *>(lp);
        char cls[64] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (!strcmp(cls, "#32770") && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == s->dialog) s->question = w;
        return !s->question;
      }, reinterpret_cast<LPARAM>(&search));
    }
    EXPECT_TRUE(search.question) << "no question before overwriting";
    if (search.question) PressAndWait(search.question, IDYES);
    for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
    EXPECT_FALSE(IsWindow(dialog));
    CancelIfOpen(dialog);
  });
  EXPECT_EQ(o.result, folder.dir() + "\\b.txt");
  EXPECT_EQ(o.error, 0u);
}

// The item dialog opens in the current directory when the folder it is given does not exist.
TEST(FilePickerQuestions, MissingFolderOpensTheCurrentDirectory) {
  PickerFolder folder;
  std::string script = "ErrorMode(@OFF)\nDirChange('" + folder.dir() + "')\nx = AskFileName('Pick', '" + folder.dir() +
                       "\\missing', '', '', 101)\ne = LastError()\n";
  Outcome o = RunDriven(script, Answer(L"c.txt", IDOK));
  EXPECT_EQ(o.result, folder.dir() + "\\c.txt");
  EXPECT_EQ(o.error, 0u);
}

// A typed name that names no item, as the browser hands it to its callback where it validates
// (Wine's browser does not): the path made of it, and the question before a new folder is taken.
// The callback may make the selection the current directory: it is given back after each test.
class FolderBrowserCallback : public ::testing::Test {
 protected:
  void SetUp() override { GetCurrentDirectoryW(MAX_PATH, before); }
  void TearDown() override { SetCurrentDirectoryW(before); }
  PickerFolder folder;
  TestContext t;
  std::wstring dir{folder.dir().begin(), folder.dir().end()};
  wchar_t before[MAX_PATH] = L"";
};

TEST_F(FolderBrowserCallback, TypedNamesBecomePaths) {
  const struct {
    const wchar_t *typed;
    bool newStyle;
    std::wstring expected;
  } cases[] = {
      {L"D:\\elsewhere\\new", false, L"D:\\elsewhere\\new"},
      {L"fresh", false, dir + L"\\fresh"},
      {L".\\fresh", false, dir + L"\\fresh"},
      {L"..\\pickers_up", false, dir.substr(0, dir.rfind(L'\\')) + L"\\pickers_up"},
      {L"\\pickers_top", false, dir.substr(0, 2) + L"\\pickers_top"},
      {L" fresh ", true, dir + L"\\fresh"},
  };
  for (const auto &c : cases) {
    std::wstring output;
    BrowseData data{t.ctx()};
    data.output = &output;
    data.selection = dir;
    data.newStyle = c.newStyle;
    EXPECT_EQ(BrowseFolderCallbackW(nullptr, BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(c.typed),
                                    reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(output, c.expected) << std::string(c.typed, c.typed + wcslen(c.typed));
    EXPECT_EQ(t.ctx()->ErrorNumber, 0);
  }
}

TEST_F(FolderBrowserCallback, NewFolderIsConfirmed) {
  const struct {
    const wchar_t *typed;
    int button;   // 0: no question
    int answer;
    bool kept;    // the path stays in the output
    int error;
  } cases[] = {
      {L"fresh", IDYES, 0, true, 0},
      {L"fresh", IDNO, 1, false, 0},
      {L"fresh", IDCANCEL, 0, true, 9999},
      {L".", 0, 0, true, 0},   // the selection itself exists
  };
  for (const auto &c : cases) {
    std::wstring output;
    BrowseData data{t.ctx()};
    data.output = &output;
    data.selection = dir;
    data.confirm = true;
    data.caption = L"Pickers confirm";
    t.ctx()->ErrorNumber = 0;
    const DWORD me = GetCurrentThreadId();
    std::atomic<bool> asked{false}, done{false};
    // Answers the question while the callback runs (again while it stays: a box may take a message
    // posted while it starts for none); one that should not come is cancelled.
    std::thread driver([&] {
      while (!done) {
        if (HWND box = FindWindowW(L"#32770", L"Pickers confirm"); box && GetWindowThreadProcessId(box, nullptr) == me) {
          asked = true;
          PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.button ? c.button : IDCANCEL, BN_CLICKED), 0);
          Sleep(100);
        }
        Sleep(10);
      }
    });
    int answer = BrowseFolderCallbackW(nullptr, BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(c.typed),
                                       reinterpret_cast<LPARAM>(&data));
    done = true;
    driver.join();
    EXPECT_EQ(asked.load(), c.button != 0) << c.button;
    EXPECT_EQ(answer, c.answer) << c.button;
    EXPECT_EQ(output.empty(), !c.kept) << c.button;
    EXPECT_EQ(t.ctx()->ErrorNumber, c.error) << c.button;
  }
  t.ctx()->ErrorNumber = 0;
}

}  // namespace

