// The older dialog forms and the pickers: 4.0/5.0 templates of Dialog, DialogBox text grids,
// AskColor and AskFont. Each script runs on a thread of its own; this thread finds its window,
// sets controls, clicks buttons and then looks at the script's variables.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "tests/unit/script_runner.h"

namespace {

// Checks how dialogs opened by a script look, react to input and report their result, by driving
// real windows from a second thread. RunDriven starts the script, hands its thread id to a driver
// callback, joins the thread and returns an Outcome with the error number, x and the variables
// asked for. A driver finds its window, sends messages to the controls, ends the dialog and waits
// until the window is gone; the join returns only after the script has finished, so a dialog left
// open would block it. Expectations on the Outcome follow the join. Folders and registry keys
// carry the process id in their names, because other tests may run at the same time.
struct Outcome {
  int answer = -1;
  uint32_t error = 0;
  std::string x;
  // Holds the values in the order of the names given to RunDriven, so vars[0] belongs to the first
  // name.
  std::vector<std::string> vars;
};

std::atomic<BDS *> g_running{nullptr};   // the context of the script RunDriven runs

// Runs the script on a thread; drive gets that thread's id while it runs.
Outcome RunDriven(const std::string &script, const std::function<void(DWORD)> &drive,
                  std::initializer_list<const char *> names = {}) {
  // Zero means the script thread has not started; Windows never gives that value to a running
  // thread.
  std::atomic<DWORD> thread{0};
  Outcome o;
  std::thread worker([&] {
    ScriptRunner r;
    // Stored before the thread id, so a driver, which starts once the id is nonzero, finds the
    // context already set.
    g_running = r.ctx();
    thread = GetCurrentThreadId();
    o.answer = r.Run(script);
    // LastErrorNumber wins when it is nonzero; otherwise ErrorNumber is reported, and 0 in both
    // means the script ended without an error.
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.x = r.Var("x");
    for (const char *n : names) o.vars.push_back(r.Var(n));
    // Cleared while r still exists; r is destroyed when the lambda returns, and the pointer must
    // not outlive it.
    g_running = nullptr;
  });
  while (!thread) Sleep(5);
  // The driver runs on the test's own thread. A failed ASSERT inside it returns from the driver
  // alone, so the join below is still reached.
  drive(thread);
  worker.join();
  return o;
}

// For scripts that are expected to fail before a dialog opens. With nobody to close a window, one
// that did open would keep the join waiting.
void NoDriver(DWORD) {}

constexpr int FIND_WAIT_MS = 15000;

// A window of this class that this process made (other tests run at the same time).
bool OwnWindowOfClass(const char *cls) {
  // Passing the last window found as the starting point continues the search behind it, so windows
  // of the same class in other processes are stepped over until one of this process turns up.
  for (HWND w = FindWindowExA(nullptr, nullptr, cls, nullptr); w; w = FindWindowExA(nullptr, w, cls, nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) return true;
  }
  return false;
}

void WaitGone(HWND w) {
  // Gives up silently after 500 sleeps of 20 ms, about 10 seconds. Tests that depend on the window
  // being gone ask IsWindow again afterwards.
  for (int i = 0; i < 500 && IsWindow(w); ++i) Sleep(20);
}

// SendMessage waits until the dialog's thread has handled the click, so the effects of the click
// handler can be read as soon as this returns. The window itself may need a moment longer to
// vanish, hence WaitGone.
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
bool Checked(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string Text(HWND dialog, int id) {
  // Text beyond 2099 characters is cut off. The zeroed buffer makes a missing control read as an
  // empty string.
  char buf[2100] = {};
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  std::vector<std::string> items;
  HWND list = GetDlgItem(dialog, id);
  // A missing list gives 0 and a control that fails the message gives -1; both skip the loop and
  // return an empty vector.
  int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // LB_GETTEXT takes no buffer length, so an entry must fit in 599 characters plus the
    // terminator.
    char buf[600] = {};
    SendMessageA(list, LB_GETTEXT, i, LPARAM(buf));
    items.push_back(buf);
  }
  return items;
}

// Compares without regard to case, as Windows does for file names; the system's directory list may
// change the case of what it shows.
bool Holds(const std::vector<std::string> &items, const char *item) {
  for (const auto &i : items)
    if (!_stricmp(i.c_str(), item)) return true;
  return false;
}

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

// A template of the 4.0/5.0 form: header lines then the controls.
std::string Template(const char *caption, const std::vector<std::string> &controls, const char *place = "10,10") {
  std::string s = "d5Format = \"VIRARARO,5.0\"\nd5Caption = \"" + std::string(caption) + "\"\n";
  // Splits "x,y" at the comma, so "-1,-1" becomes d5x = -1 and d5y = -1.
  std::string p = place;
  s += "d5x = " + p.substr(0, p.find(',')) + "\nd5y = " + p.substr(p.find(',') + 1) + "\n";
  s += "d5width = 240\nd5height = 160\nd5NumControls = " + std::to_string(controls.size()) + "\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    char n[8];
    // Numbers start at 1 and have at least two digits: index 0 gives d501, index 8 gives d509,
    // index 9 gives d510 and index 99 gives d5100.
    snprintf(n, sizeof n, i < 9 ? "%02d" : "%d", int(i + 1));
    // The definition goes into single quotes because the controls carry double-quoted captions
    // inside; a control text must therefore hold no single quote.
    s += "d5" + std::string(n) + " = '" + controls[i] + "'\n";
  }
  return s;
}

// Feeds broken templates, roughly in the order the header and controls are read, and expects a
// distinct error for each kind of mistake. Assignments appended after Template override its own:
// d5NumControls = 2 over a single definition leaves d502 missing.
TEST(DialogTemplate, ErrorsBeforeAWindowStays) {
  struct Case {
    const char *name;
    std::string script;
    uint32_t error;
  } cases[] = {
      {"format missing", "x = Dialog(\"nofmt\")", 3219},
      {"blank after the comma", "a5Format = \"VIRARARO, 5.0\"\nx = Dialog(\"a5\")", 3220},
      {"unknown version", "a5Format = \"VIRARARO,3.0\"\nx = Dialog(\"a5\")", 3220},
      {"height missing", "a5Format = \"VIRARARO,4.0\"\na5x=1\na5y=1\na5width=9\nx = Dialog(\"a5\")", 3221},
      {"definition missing", Template("dlgold e1", {"4,4,40,DEFAULT,STATICTEXT,DEFAULT,\"a\""}) +
                                 "d5NumControls = 2\nx = Dialog(\"d5\")", 3222},
      {"NumControls 150 wants 101 definitions", [] {
         // One hundred valid definitions stand behind a count of 150, so the first one missing is
         // number 101, which must give the same error as a missing d502.
         std::vector<std::string> statics(100, "4,4,40,DEFAULT,STATICTEXT,DEFAULT,\"a\"");
         return Template("dlgold e7", statics) + "d5NumControls = 150\nx = Dialog(\"d5\")";
       }(), 3222},
      {"bad type", Template("dlgold e2", {"4,4,40,DEFAULT,BUTTONX,v,\"a\""}) + "x = Dialog(\"d5\")", 3223},
      {"radio value 0", Template("dlgold e3", {"4,4,40,DEFAULT,RADIOBUTTON,v,\"a\",0"}) + "x = Dialog(\"d5\")", 3224},
      {"radio value 256", Template("dlgold e3", {"4,4,40,DEFAULT,RADIOBUTTON,v,\"a\",256"}) + "x = Dialog(\"d5\")", 3224},
      {"check box value DEFAULT", Template("dlgold e4", {"4,4,40,DEFAULT,CHECKBOX,v,\"a\",DEFAULT"}) + "x = Dialog(\"d5\")", 3224},
      {"check box without value", Template("dlgold e4", {"4,4,40,DEFAULT,CHECKBOX,v,\"a\""}) + "x = Dialog(\"d5\")", 3224},
      {"value on static text", Template("dlgold e5", {"4,4,40,DEFAULT,STATICTEXT,v,\"a\",1"}) + "x = Dialog(\"d5\")", 3225},
      {"nine fields", Template("dlgold e6", {"4,4,40,DEFAULT,PUSHBUTTON,v,\"a\",1,2"}) + "x = Dialog(\"d5\")", 3225},
  };
  for (const Case &c : cases) {
    Outcome o = RunDriven(c.script, NoDriver);
    EXPECT_EQ(o.error, c.error) << c.name;
    // A refused template must not leave a half-made dialog behind on the screen.
    EXPECT_FALSE(OwnWindowOfClass("kv0wcdl2")) << c.name;
  }
}

// Opens one dialog holding the control kinds that carry values and follows each value from
// variable to control and back. Ids run from 100 in the order of the definitions: radios 100 and
// 101, check boxes 102 and 103, edits 104 and 105, list 106, buttons 107 and 108, and text 110.
// The tenth control, a push button of value 0, answers to IDCANCEL instead of 109.
TEST(DialogTemplate, ValuesOfEachControlKind) {
  std::string script = Template("dlgold values", {
                                                     "4,4,80,DEFAULT,RADIOBUTTON,pick,\"One\",1",
                                                     "4,16,80,DEFAULT,RADIOBUTTON,pick,\"Two\",2",
                                                     "4,28,80,DEFAULT,CHECKBOX,opts,\"A\",1",
                                                     "4,40,80,DEFAULT,CHECKBOX,opts,\"B\",4",
                                                     "4,52,80,DEFAULT,EDITBOX,name,DEFAULT",
                                                     "4,64,80,DEFAULT,EDITBOX,pw_secret,DEFAULT",
                                                     "100,4,80,40,ITEMBOX,fruit,DEFAULT",
                                                     "4,100,40,DEFAULT,PUSHBUTTON,DEFAULT,\"Go\",300",
                                                     "60,100,40,DEFAULT,PUSHBUTTON,DEFAULT,\"Minus\",200",
                                                     "120,100,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,0",
                                                     "4,76,80,DEFAULT,VARYTEXT,name,DEFAULT",
                                                 }) +
                       "pick = 2\nname = \"before\"\nfruit = \"apple\":@TAB:\"pear\":@TAB:\"plum\"\n"
                       "x = Dialog(\"d5\")\n";
  struct Case {
    const char *name;
    int clickRadio;   // 0 none
    bool checkA, checkB;
    int button;
    // The result is the button value as a signed byte: 300 - 256 = 44 and 200 - 256 = -56. The
    // opts value is the sum of the checked boxes, so A (1) and B (4) give 5, B alone gives 4 and
    // none gives 0.
    const char *result, *pick, *opts, *fruit;
  } cases[] = {
      {"both boxes, first radio, 300", 100, true, true, 107, "44", "1", "5", "pear\tplum"},
      {"no boxes, 200", 0, false, false, 108, "-56", "2", "0", ""},
      {"one box", 101, false, true, 107, "44", "2", "4", ""},
  };
  for (const Case &c : cases) {
    Outcome o = RunDriven(
        script,
        [&](DWORD thread) {
          HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold values", FIND_WAIT_MS);
          ASSERT_TRUE(d) << c.name;
          EXPECT_FALSE(Checked(d, 100)) << c.name;
          EXPECT_TRUE(Checked(d, 101)) << c.name << ": pick 2 checks the button of value 2";
          // The edit and the VARYTEXT control name the same variable, so both must start with its
          // text.
          EXPECT_EQ(Text(d, 104), "before") << c.name;
          EXPECT_EQ(Text(d, 110), "before") << c.name;
          // The two edit definitions differ only in position and variable name, so the password
          // style has to come from the name pw_secret.
          EXPECT_TRUE(GetWindowLongA(GetDlgItem(d, 105), GWL_STYLE) & ES_PASSWORD) << c.name;
          EXPECT_FALSE(GetWindowLongA(GetDlgItem(d, 104), GWL_STYLE) & ES_PASSWORD) << c.name;
          auto items = ListItems(d, 106);
          EXPECT_EQ(items, (std::vector<std::string>{"apple", "pear", "plum"})) << c.name << ": order kept";
          EXPECT_EQ(Text(d, IDCANCEL), "&Cancel") << c.name;
          if (c.clickRadio) Click(d, c.clickRadio);
          if (c.checkA) Click(d, 102);
          if (c.checkB) Click(d, 103);
          // An empty expected result means nothing is selected, and the variable must then come
          // back empty instead of keeping the list it was filled from.
          if (c.fruit[0]) {
            // LB_SETSEL works on multiple-selection lists only, so this also relies on that being
            // the default. Rows 1 and 2 are pear and plum, stored joined by a tab.
            SendDlgItemMessageA(d, 106, LB_SETSEL, TRUE, 1);
            SendDlgItemMessageA(d, 106, LB_SETSEL, TRUE, 2);
          }
          // Typed in the same way for each case, so the stored edit texts are checked for both
          // positive and negative button results.
          SetDlgItemTextA(d, 104, "typed");
          SetDlgItemTextA(d, 105, "hidden");
          Click(d, c.button);
          WaitGone(d);
          EXPECT_FALSE(IsWindow(d)) << c.name;
        },
        {"pick", "opts", "name", "pw_secret", "fruit"});
    EXPECT_EQ(o.error, 0u) << c.name;
    EXPECT_EQ(o.x, c.result) << c.name;
    EXPECT_EQ(o.vars[0], c.pick) << c.name;
    EXPECT_EQ(o.vars[1], c.opts) << c.name;
    EXPECT_EQ(o.vars[2], "typed") << c.name;
    EXPECT_EQ(o.vars[3], "hidden") << c.name;
    EXPECT_EQ(o.vars[4], c.fruit) << c.name;
  }
}

// The push buttons of value 1 and 0 take the ids IDOK and IDCANCEL; the other controls keep their
// place in the count, which puts the edit at 100 and the radios at 103 and 104. An empty text in
// ButtonNames leaves that button with its default caption, so OK still reads "&Ok" while Cancel
// reads "Stop".
TEST(DialogTemplate, CancelStoresNothingAndButtonNamesApplyOnce) {
  std::string script = Template("dlgold cancel", {"4,4,80,DEFAULT,EDITBOX,name,DEFAULT",
                                                  "4,40,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1",
                                                  "60,40,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,0",
                                                  "4,20,80,DEFAULT,RADIOBUTTON,grp,\"r1\",3",
                                                  "4,30,80,DEFAULT,RADIOBUTTON,grp,\"r2\",5"}) +
                       "name = \"kept\"\nButtonNames(\"\", \"Stop\")\nx = Dialog(\"d5\")\n";
  std::string second;
  Outcome o = RunDriven(
      script,
      [&](DWORD thread) {
        HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold cancel", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        EXPECT_EQ(Text(d, IDOK), "&Ok");
        EXPECT_EQ(Text(d, IDCANCEL), "Stop");
        EXPECT_TRUE(Checked(d, 103)) << "a missing radio variable checks the first button";
        // Changes the edit before cancelling, so that "kept" in the variable shows the typed text
        // was dropped.
        SetDlgItemTextA(d, 100, "changed");
        Click(d, IDCANCEL);
        WaitGone(d);
      },
      {"name", "grp"});
  EXPECT_EQ(o.error, 9999u);
  EXPECT_EQ(o.x, "0");
  EXPECT_EQ(o.vars[0], "kept");
  EXPECT_EQ(o.vars[1], "0") << "made with 0 when it did not exist";
  // Runs the script afresh with a second Dialog call. ButtonNames applies to the first dialog, so
  // the Cancel caption of the second one shows whether the texts were used up.
  o = RunDriven(script + "x = Dialog(\"d5\")\n", [&](DWORD thread) {
    HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold cancel", FIND_WAIT_MS);
    ASSERT_TRUE(d);
    Click(d, IDOK);
    // Both dialogs have the same caption; without this wait the next search could find the first
    // window while it is still closing.
    WaitGone(d);
    d = FindThreadWindow(thread, "kv0wcdl2", "dlgold cancel", FIND_WAIT_MS);
    ASSERT_TRUE(d);
    second = Text(d, IDCANCEL);
    PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
    WaitGone(d);
  }, {"name"});
  EXPECT_EQ(second, "&Cancel") << "the ButtonNames texts are used once";
  EXPECT_EQ(o.x, "1") << "the system-menu close ends with DialogCloseValue";
  EXPECT_EQ(o.error, 0u);
}

// Sets two IntControl options before the dialog and checks what differs from the tests that leave
// them alone: the list takes a single selection, and closing from the system menu counts as Cancel
// instead of returning 1.
TEST(DialogTemplate, SingleSelectionListAndCloseValueZero) {
  std::string script = Template("dlgold single", {"4,4,80,40,ITEMBOX,fruit,DEFAULT",
                                                  "4,60,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1",
                                                  "100,4,80,40,ITEMBOX,nosuchlist,DEFAULT"}) +
                       "IntControl(33, 0, 0, 0, 0)\nIntControl(49, 1, 0, 0, 0)\n"
                       "fruit = \"apple\":@TAB:\"pear\"\nx = Dialog(\"d5\")\nfirst = fruit\nx = Dialog(\"d5\")\n";
  LONG style = 0, sysMenu = 0;
  std::vector<std::string> missing;
  Outcome o = RunDriven(
      script,
      [&](DWORD thread) {
        HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold single", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        style = GetWindowLongA(GetDlgItem(d, 100), GWL_STYLE);
        missing = ListItems(d, 102);
        sysMenu = GetWindowLongA(d, GWL_STYLE) & WS_SYSMENU;
        // LB_SETCURSEL is the call for single-selection lists, the counterpart of LB_SETSEL. Row 1
        // is pear.
        SendDlgItemMessageA(d, 100, LB_SETCURSEL, 1, 0);
        Click(d, IDOK);
        WaitGone(d);
        d = FindThreadWindow(thread, "kv0wcdl2", "dlgold single", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
        WaitGone(d);
      },
      {"first"});
  EXPECT_FALSE(style & LBS_MULTIPLESEL);
  // A list whose variable does not exist still opens and shows this message as three entries in
  // place of data.
  EXPECT_EQ(missing, (std::vector<std::string>{"Error:", "nosuchlist", "not defined."}));
  EXPECT_TRUE(sysMenu);
  EXPECT_EQ(o.vars[0], "pear");
  EXPECT_EQ(o.error, 9999u) << "closing with DialogCloseValue 0 is Cancel";
}

// Opens two dialogs at -1,-1 in one script. The first must be centred and the second must come up
// where the first one ended.
TEST(DialogTemplate, MinusOneReopensWhereTheLastOneEnded) {
  std::string script = Template("dlgold place", {"4,40,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1"}, "-1,-1") +
                       "x = Dialog(\"d5\")\nd5Caption = \"dlgold place 2\"\nx = Dialog(\"d5\")\n";
  RECT first{}, second{};
  RunDriven(script, [&](DWORD thread) {
    HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold place", FIND_WAIT_MS);
    ASSERT_TRUE(d);
    GetWindowRect(d, &first);
    // BS_DEFPUSHBUTTON is a value within the type bits and not a flag, so the style is masked
    // before it is compared.
    EXPECT_EQ(GetWindowLongA(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON)
        << "the push button that takes the focus becomes the default one";
    int cx = (first.left + first.right) / 2, cy = (first.top + first.bottom) / 2;
    EXPECT_NEAR(cx, GetSystemMetrics(SM_CXSCREEN) / 2, 1) << "centred when nothing was remembered";
    EXPECT_NEAR(cy, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    Click(d, IDOK);
    WaitGone(d);
    d = FindThreadWindow(thread, "kv0wcdl2", "dlgold place 2", FIND_WAIT_MS);
    ASSERT_TRUE(d);
    GetWindowRect(d, &second);
    Click(d, IDOK);
    WaitGone(d);
  });
  LONG units = GetDialogBaseUnits();
  // The tolerance is one dialog unit plus a pixel of rounding, as the position passes through
  // dialog units. With base units of 8 by 16 that is 8 / 4 + 1 = 3 pixels across and 16 / 8 + 1 =
  // 3 down.
  EXPECT_NEAR(second.left, first.left, LOWORD(units) / 4 + 1);
  EXPECT_NEAR(second.top, first.top, HIWORD(units) / 8 + 1);
}

// A folder of its own with two files and a subfolder; removed again at the end.
struct FileFixture {
  std::string dir;
  FileFixture() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // GetTempPathA returns a path ending in a backslash, so none is added. The process id and tick
    // count keep concurrent runs apart.
    dir = std::string(tmp) + "dlgold-" + Pid() + "-" + std::to_string(GetTickCount());
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
    for (const char *f : {"alpha.txt", "beta.log"}) {
      HANDLE h = CreateFileA((dir + "\\" + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(h);
    }
  }
  ~FileFixture() {
    // The file dialogs run in this process and may have made the folder current; Windows refuses
    // to remove a directory that is a process's current one.
    SetCurrentDirectoryA("C:\\");
    DeleteFileA((dir + "\\alpha.txt").c_str());
    DeleteFileA((dir + "\\beta.log").c_str());
    // RemoveDirectoryA takes only empty directories, so the files and the subfolder have to go
    // before the folder itself.
    RemoveDirectoryA((dir + "\\sub").c_str());
    RemoveDirectoryA(dir.c_str());
  }
};

// What a file list showed before and after a pattern typed into its file-name edit.
struct PatternThenName {
  std::vector<std::string> before, after;
  bool stayedOpen = false;
};

// Types "*.log" and presses OK (the list is filled anew and the dialog stays), then types the
// name beta.log and presses OK.
void TypePatternThenName(HWND d, int listId, int editId, PatternThenName *seen) {
  // Read before anything is typed; the caller must have opened the list on *.txt in the
  // FileFixture folder.
  seen->before = ListItems(d, listId);
  SetDlgItemTextA(d, editId, "*.log");
  Click(d, IDOK);
  // The pause gives a dialog that was wrongly closing time to vanish, so that stayedOpen means
  // something.
  Sleep(300);
  seen->stayedOpen = IsWindow(d);
  seen->after = ListItems(d, listId);
  SetDlgItemTextA(d, editId, "beta.log");
  Click(d, IDOK);
  WaitGone(d);
}

// Expects the file variable to be the first name the caller gave to RunDriven. Directories are
// listed whatever the pattern, so [sub] appears beside alpha.txt while beta.log is filtered out.
void ExpectPatternThenName(const PatternThenName &seen, const Outcome &o) {
  EXPECT_TRUE(Holds(seen.before, "alpha.txt"));
  EXPECT_FALSE(Holds(seen.before, "beta.log"));
  EXPECT_TRUE(Holds(seen.before, "[sub]"));
  EXPECT_TRUE(seen.stayedOpen) << "a typed pattern refills the list";
  EXPECT_TRUE(Holds(seen.after, "beta.log"));
  EXPECT_FALSE(Holds(seen.after, "alpha.txt"));
  EXPECT_EQ(o.x, "1");
  EXPECT_EQ(o.vars[0], "beta.log");
}

// Ties three controls to one variable: the list at 100 shows the matches, the edit at 101 the mask
// or selection, and the text at 102 the current directory. The driver goes into the subfolder and
// back up, then types a pattern and a name.
TEST(DialogTemplate, FileListWithLabelAndEdit) {
  FileFixture f;
  std::string script = Template("dlgold files", {"4,4,80,60,FILELISTBOX,file,DEFAULT",
                                                 "4,70,160,DEFAULT,EDITBOX,file,DEFAULT",
                                                 "4,84,160,DEFAULT,VARYTEXT,file,DEFAULT",
                                                 "100,4,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1",
                                                 "100,20,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,0"}) +
                       "file = \"" + f.dir + "\\*.txt\"\nx = Dialog(\"d5\")\n";
  PatternThenName seen;
  std::vector<std::string> first, inSub;
  std::string label, subLabel, selectionShown, maskShown;
  Outcome o = RunDriven(
      script,
      [&](DWORD thread) {
        HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold files", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        first = ListItems(d, 100);
        label = Text(d, 102);
        // Selecting with LB_SELECTSTRING sends the parent no notification, so WM_COMMAND is sent
        // by hand with the code a user's click would cause. The -1 makes the search start at the
        // top of the list.
        auto notify = [&](const char *entry, int code) {
          SendDlgItemMessageA(d, 100, LB_SELECTSTRING, WPARAM(-1), LPARAM(entry));
          SendMessageA(d, WM_COMMAND, MAKEWPARAM(100, code), LPARAM(GetDlgItem(d, 100)));
        };
        // A single selection must only show the path in the edit; the double click that follows is
        // what changes the directory.
        notify("[sub]", LBN_SELCHANGE);
        selectionShown = Text(d, 101);
        notify("[sub]", LBN_DBLCLK);
        inSub = ListItems(d, 100);
        subLabel = Text(d, 102);
        maskShown = Text(d, 101);
        // Back in the folder that holds the two files, since TypePatternThenName expects to find
        // alpha.txt there.
        notify("[..]", LBN_DBLCLK);
        TypePatternThenName(d, 100, 101, &seen);
      },
      {"file"});
  ExpectPatternThenName(seen, o);
  EXPECT_TRUE(Holds(first, "[..]"));
  // Drives are listed next to the parent directory, in the bracket form the system's directory
  // list uses.
  EXPECT_TRUE(Holds(first, "[-c-]"));
  EXPECT_EQ(_stricmp(label.c_str(), f.dir.c_str()), 0) << label;
  // The system's directory list hands the pattern back in its own case.
  EXPECT_EQ(_stricmp(selectionShown.c_str(), "sub\\*.txt"), 0) << "a directory selected shows its path: " << selectionShown;
  EXPECT_EQ(_stricmp(subLabel.c_str(), (f.dir + "\\sub").c_str()), 0) << "a double click enters it: " << subLabel;
  EXPECT_EQ(_stricmp(maskShown.c_str(), "*.txt"), 0) << maskShown;
  EXPECT_FALSE(Holds(inSub, "alpha.txt"));
  EXPECT_TRUE(Holds(inSub, "[..]"));
}

// Presses OK with nothing selected in a file list. The dialog must stay open, and after Cancel the
// variable reads NOFILESELECTED instead of the mask it started with.
TEST(DialogTemplate, FileRequiredKeepsTheDialogOpen) {
  FileFixture f;
  std::string script = Template("dlgold nofile", {"4,4,80,60,FILELISTBOX,file,DEFAULT",
                                                  "100,4,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1",
                                                  "100,20,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,0"}) +
                       "file = \"" + f.dir + "\\*.*\"\nx = Dialog(\"d5\")\n";
  bool stayedOpen = false;
  Outcome o = RunDriven(
      script,
      [&](DWORD thread) {
        HWND d = FindThreadWindow(thread, "kv0wcdl2", "dlgold nofile", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        Click(d, IDOK);
        // Allows time for a closing window to disappear before it is tested, as in
        // TypePatternThenName.
        Sleep(300);
        stayedOpen = IsWindow(d);
        Click(d, IDCANCEL);
        WaitGone(d);
      },
      {"file"});
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(o.vars[0], "NOFILESELECTED");
  EXPECT_EQ(o.error, 9999u);
}

// Writes a grid file of its own; removed at the end.
struct GridFile {
  std::string path;
  explicit GridFile(const std::string &text) {
    path = TempFileName("dlgold-grid");
    // Binary mode keeps line ends and control characters as given; the size test depends on exact
    // \r\n, bare \n and Ctrl-Z bytes.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  ~GridFile() { DeleteFileA(path.c_str()); }
};

std::string Lines(int count, const std::string &line) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\r\n";
  return s;
}

// Stops a script from outside while its dialog is open, for both the template and the grid form.
// The statement x = 5 after the dialog call is the marker: it must not run.
TEST(OldDialogs, TerminateEndsTheDialogAtOnce) {
  GridFile g("[Name#      ]\r\n");
  struct Case {
    const char *name, *cls, *caption;
    std::string script;
  } cases[] = {
      {"template", "kv0wcdl2", "dlgold stop",
       Template("dlgold stop", {"4,4,40,DEFAULT,PUSHBUTTON,DEFAULT,DEFAULT,1"}) + "x = Dialog(\"d5\")\nx = 5\n"},
      {"grid", "kv9wcdlg", "dlgold stop grid", "x = DialogBox(\"dlgold stop grid\", \"" + g.path + "\")\nx = 5\n"},
  };
  for (const Case &c : cases) {
    bool gone = false;
    Outcome o = RunDriven(c.script, [&](DWORD thread) {
      HWND d = FindThreadWindow(thread, c.cls, c.caption, FIND_WAIT_MS);
      ASSERT_TRUE(d) << c.name;
      // The script thread sits inside its dialog here, so the context behind g_running is alive.
      g_running.load()->TerminateFlag = 1;
      // An empty message wakes a message loop that is waiting for input, so that the flag is
      // noticed without any user action.
      PostMessageA(d, WM_NULL, 0, 0);
      WaitGone(d);
      gone = !IsWindow(d);
    });
    EXPECT_TRUE(gone) << c.name;
    EXPECT_NE(o.x, "5") << c.name << ": the script stops";
    // 9999 is what Cancel reports; a termination must not look like one.
    EXPECT_NE(o.error, 9999u) << c.name;
  }
}

// Probes the limits of a grid from both sides: 21 lines of up to 60 characters open, one more of
// either is refused. Blank lines at the end and blanks at the end of a line do not count, and the
// 70 characters after Ctrl-Z would be too long if they were read.
TEST(DialogBoxGrid, SizeLimits) {
  struct Case {
    const char *name;
    std::string text;
    uint32_t error;   // 0: the dialog opens
    // Expected width in characters, at least 25: both a 4 and a 10 character line give 25, while
    // 40 and 60 stand as they are.
    int columns;
  } cases[] = {
      {"21 lines", Lines(21, "line"), 0, 25},
      {"22 lines", Lines(22, "line"), 3091, 0},
      {"22nd line blank", Lines(21, "line") + "   \t\r\n", 0, 25},
      {"61 characters", std::string(61, 'x') + "\r\n", 3091, 0},
      {"60 characters", std::string(60, 'x') + "\r\n", 0, 60},
      {"trailing blanks", std::string(40, 'x') + std::string(30, ' ') + "\r\n", 0, 40},
      {"10 characters", "0123456789\n", 0, 25},
      {"after Ctrl-Z", "short\r\n\x1a" + std::string(70, 'x'), 0, 25},
  };
  LONG units = GetDialogBaseUnits();
  int bx = LOWORD(units);
  for (const Case &c : cases) {
    GridFile g(c.text);
    int width = 0;
    Outcome o = RunDriven("x = DialogBox(\"dlgold size\", \"" + g.path + "\")", [&](DWORD thread) {
      // A refused grid opens no window, so looking for one would just use up the whole wait.
      if (c.error) return;
      HWND d = FindThreadWindow(thread, "kv9wcdlg", "dlgold size", FIND_WAIT_MS);
      ASSERT_TRUE(d) << c.name;
      RECT r;
      GetWindowRect(d, &r);
      width = r.right - r.left;
      Click(d, IDOK);
      WaitGone(d);
    });
    EXPECT_EQ(o.error, c.error) << c.name;
    if (!c.error) {
      EXPECT_EQ(o.x, "1") << c.name;
      // Two characters of margin on each side plus the borders. With a base unit of 8 and a border
      // of 1, 25 columns give 29 * 8 + 2 = 234 pixels.
      EXPECT_EQ(width, (c.columns + 4) * bx + 2 * GetSystemMetrics(SM_CXBORDER)) << c.name;
    }
  }
  Outcome o = RunDriven("x = DialogBox(\"dlgold none\", \"dlgold-missing-" + Pid() + ".txt\")", NoDriver);
  EXPECT_EQ(o.error, 3090u);
}

// Turns a grid text into controls and ends the dialog in three ways. Ids follow the fields from
// left to right and top to bottom: edit 100, radios 101 and 102, check box 103, static text 104,
// file list 105 and the long field 106. Plain text outside brackets takes no id.
TEST(DialogBoxGrid, FieldsBecomeControls) {
  FileFixture f;
  GridFile g("Name:  [Name#          ]\r\n"
             "Colour: [Color^rRed] [Color^gGreen]\r\n"
             "[Opt+1Enabled]  [Hello]\r\n"
             "[Files\\      ] [abcdefghijklmnopqrstuvwxyzabcde#]\r\n"
             "[Files\\      ]\r\n"
             "[Files\\      ]\r\n");
  std::string script = "Name = \"init\"\nColor = \"g\"\nFiles = \"" + f.dir + "\\*.txt\"\n" +
                       "x = DialogBox(\"dlgold grid\", \"" + g.path + "\")\n";
  struct Case {
    const char *name;
    int button;   // 0: closed by the system
  } cases[] = {{"OK", IDOK}, {"Cancel", IDCANCEL}, {"closed", 0}};
  for (const Case &c : cases) {
    int listHeight = 0;
    std::string staticText, longField;
    Outcome o = RunDriven(
        script,
        [&](DWORD thread) {
          HWND d = FindThreadWindow(thread, "kv9wcdlg", "dlgold grid", FIND_WAIT_MS);
          ASSERT_TRUE(d) << c.name;
          EXPECT_EQ(Text(d, 100), "init");
          EXPECT_FALSE(Checked(d, 101));
          // The character after ^ is the radio's value, so Color = "g" checks Green, and clicking
          // Red should store "r".
          EXPECT_TRUE(Checked(d, 102));
          EXPECT_EQ(Text(d, 101), "Red");
          EXPECT_FALSE(Checked(d, 103));
          staticText = Text(d, 104);
          longField = Text(d, 106);
          RECT r;
          GetWindowRect(GetDlgItem(d, 105), &r);
          listHeight = r.bottom - r.top;
          EXPECT_TRUE(Holds(ListItems(d, 105), "alpha.txt")) << c.name;
          // The Files field is repeated in the same place on three rows and merges into the list
          // at 105, so the numbering stops at 106.
          EXPECT_EQ(GetDlgItem(d, 107), nullptr) << "one list for three rows";
          Click(d, 101);
          Click(d, 103);
          // The changes are made for Cancel and the system close as well, to show that those two
          // discard them.
          SetDlgItemTextA(d, 100, "Bob");
          SendDlgItemMessageA(d, 105, LB_SELECTSTRING, WPARAM(-1), LPARAM("alpha.txt"));
          if (c.button) Click(d, c.button);
          else PostMessageA(d, WM_CLOSE, 0, 0);
          WaitGone(d);
        },
        {"Name", "Color", "Opt", "Files"});
    LONG units = GetDialogBaseUnits();
    // The height of a row is one and a half characters plus a border: with a base height of 16 and
    // a border of 1 that is 24 + 1 = 25. Three merged rows then allow at most 75 - 2 = 73 pixels,
    // and the list must be taller than two rows, 50.
    int pitch = 3 * HIWORD(units) / 2 + GetSystemMetrics(SM_CYBORDER);
    EXPECT_EQ(staticText, "Hello");
    // The text comes back with its #, which an edit field would have taken as its type mark.
    EXPECT_EQ(longField, "abcdefghijklmnopqrstuvwxyzabcde#") << "31 name characters make static text";
    // The list box rounds its height down to whole items.
    EXPECT_LE(listHeight, 3 * pitch - 2 * GetSystemMetrics(SM_CYBORDER));
    EXPECT_GT(listHeight, 2 * pitch);
    if (c.button == IDOK) {
      EXPECT_EQ(o.error, 0u);
      EXPECT_EQ(o.x, "1");
      EXPECT_EQ(o.vars, (std::vector<std::string>{"Bob", "r", "1", "alpha.txt"}));
    } else {
      EXPECT_EQ(o.error, c.button ? 9999u : 0u) << c.name;
      EXPECT_EQ(o.x, c.button ? "0" : "1") << c.name << ": a system close ends with 1 and stores nothing";
      EXPECT_EQ(o.vars[0], "init");
      EXPECT_EQ(o.vars[1], "g");
      EXPECT_EQ(o.vars[2], "<none>");
    }
  }
}

TEST(DialogBoxGrid, FileListWithEditAndLabel) {
  FileFixture f;
  GridFile g("[F\\            ] [F$                    ]\r\n"
             "[F\\            ]\r\n"
             "[F#                              ]\r\n");
  std::string script = "F = \"" + f.dir + "\\*.txt\"\nx = DialogBox(\"dlgold grid files\", \"" + g.path + "\")\n";
  std::string label;
  PatternThenName seen;
  Outcome o = RunDriven(
      script,
      [&](DWORD thread) {
        HWND d = FindThreadWindow(thread, "kv9wcdlg", "dlgold grid files", FIND_WAIT_MS);
        ASSERT_TRUE(d);
        label = Text(d, 101);
        TypePatternThenName(d, 100, 102, &seen);
      },
      {"F"});
  // Looks for just the start of the fixture folder's name, so the label need not match the full
  // path.
  EXPECT_NE(label.find("dlgold-"), std::string::npos) << label;
  ExpectPatternThenName(seen, o);
}

std::string ReadBinary(const std::string &key, const char *value, DWORD *type) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k)) return "<none>";
  char buf[256];
  DWORD n = sizeof buf;
  LONG r = RegQueryValueExA(k, value, nullptr, type, reinterpret_cast<BYTE *>(buf), &n);
  RegCloseKey(k);
  return r ? "<none>" : std::string(buf, n);
}

// The result is ignored, so it can be called to clear leftovers when the key may not exist.
void DeleteTree(const std::string &key) { RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str()); }

// Presses a button of the thread's common dialog.
std::function<void(DWORD)> PressPicker(int id, bool *found = nullptr) {
  // Captures by value because the returned function runs after PressPicker has ended.
  return [=](DWORD thread) {
    // #32770 is the system's dialog class. No caption is given, so the thread id is what ties the
    // window to this script.
    HWND d = FindThreadWindow(thread, "#32770", nullptr, FIND_WAIT_MS);
    if (found) *found = d != nullptr;
    ASSERT_TRUE(d);
    HMENU menu = GetSystemMenu(d, FALSE);
    EXPECT_TRUE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) << "Close is greyed";
    Click(d, id);
    WaitGone(d);
  };
}

// A colour needs a # followed by exactly six hex digits: the rows leave out the #, add two digits,
// or use a g. The last two rows go just past the accepted formats, 0 and 1.
TEST(AskColor, ArgumentErrors) {
  struct Case {
    const char *call;
    uint32_t error;
  } cases[] = {
      {"AskColor(\"808080\", \"\", 0)", 1694},
      {"AskColor(\"#80808080\", \"\", 0)", 1694},
      {"AskColor(\"#80808g\", \"\", 0)", 1694},
      {"AskColor(\"\", \"\", 2)", 1700},
      {"AskColor(\"\", \"\", -1)", 1700},
  };
  for (const Case &c : cases) EXPECT_EQ(RunDriven(std::string("x = ") + c.call, NoDriver).error, c.error) << c.call;
}

// Format 1 writes decimal parts, so #ff8000 becomes 255|128|0; format 0 writes # and upper-case
// hex. With no colour given, OK returns the grey #808080.
TEST(AskColor, FormatsAndCancel) {
  struct Case {
    const char *call;
    int button;
    const char *result;
    uint32_t error;
  } cases[] = {
      {"AskColor(\"#ff8000\", \"\", 1)", IDOK, "255|128|0", 0},
      {"AskColor(\"#FF8000\", \"\", 0)", IDOK, "#FF8000", 0},
      {"AskColor(\"\", \"\", 0)", IDOK, "#808080", 0},
      {"AskColor(\"\", \"\", 0)", IDCANCEL, nullptr, 9999},
  };
  for (const Case &c : cases) {
    Outcome o = RunDriven(std::string("x = ") + c.call, PressPicker(c.button));
    EXPECT_EQ(o.error, c.error) << c.call;
    // Cancel has no expected value, so only its error is compared.
    if (c.result) {
      EXPECT_EQ(o.x, c.result) << c.call;
    }
  }
}

TEST(AskColor, CustomColoursAreKeptByName) {
  std::string name = "dlgoldcolors" + Pid();
  std::string key = "Software\\Pellmor\\" + name + "\\AskColor";
  // Clears what an earlier run with the same process id may have left.
  DeleteTree("Software\\Pellmor\\" + name);
  COLORREF seed[16];
  // Sixteen different colours, so a lost or reordered entry shows: entry 1 is (8, 247, 1) and
  // entry 15 is (120, 135, 15).
  for (int i = 0; i < 16; ++i) seed[i] = RGB(i * 8, 255 - i * 8, i);
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
  RegSetValueExA(k, "CustomColors", 0, REG_BINARY, reinterpret_cast<BYTE *>(seed), sizeof seed);
  RegCloseKey(k);
  Outcome o = RunDriven("x = AskColor(\"#102030\", \"" + name + "\", 0)", PressPicker(IDOK));
  EXPECT_EQ(o.x, "#102030");
  DWORD type = 0;
  EXPECT_EQ(ReadBinary(key, "CustomColors", &type), std::string(reinterpret_cast<char *>(seed), sizeof seed))
      << "the stored colours were the dialog's start and were stored back";
  EXPECT_EQ(type, DWORD(REG_BINARY));
  DeleteTree("Software\\Pellmor\\" + name);
  std::string fresh = "dlgoldfresh" + Pid();
  DeleteTree("Software\\Pellmor\\" + fresh);
  RunDriven("x = AskColor(\"\", \"" + fresh + "\", 0)", PressPicker(IDOK));
  std::string stored = ReadBinary("Software\\Pellmor\\" + fresh + "\\AskColor", "CustomColors", &type);
  // Builds the 64 expected bytes: a white COLORREF is FF FF FF 00 in memory, sixteen times over.
  // The explicit length 4 keeps the zero byte, which would otherwise end the string.
  EXPECT_EQ(stored, std::string(64, '\0').replace(0, 64, [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += std::string("\xff\xff\xff\0", 4);
    return s;
  }())) << "a new name starts with white custom colours";
  DeleteTree("Software\\Pellmor\\" + fresh);
}

// Steps just outside the accepted ranges of the first two arguments, then passes a format other
// than 0.
TEST(AskFont, ArgumentErrors) {
  struct Case {
    const char *call;
    uint32_t error;
  } cases[] = {
      {"AskFont(3, 0, \"\", 0)", 1696},
      {"AskFont(-1, 0, \"\", 0)", 1696},
      {"AskFont(0, 128, \"\", 0)", 1697},
      {"AskFont(0, -1, \"\", 0)", 1697},
      {"AskFont(0, 0, \"\", 1)", 1701},
      {"AskFont(1, 8, \"\", 1)", 1701},   // the format is refused before a printer is looked for
  };
  for (const Case &c : cases) EXPECT_EQ(RunDriven(std::string("x = ") + c.call, NoDriver).error, c.error) << c.call;
}

TEST(AskFont, PrinterFontsNeedADefaultPrinter) {
  char device[256];
  // The device entry of the windows section names the default printer and is empty when there is
  // none.
  GetProfileStringA("windows", "device", "", device, sizeof device);
  if (device[0]) GTEST_SKIP() << "this prefix has a default printer";
  // Printer fonts are asked for in two ways, through a first argument of 1 or 2 or through the
  // value 8 in the second; without a printer either one must fail.
  for (const char *call : {"AskFont(1, 0, \"\", 0)", "AskFont(2, 0, \"\", 0)", "AskFont(0, 8, \"\", 0)"})
    EXPECT_EQ(RunDriven(std::string("x = ") + call, NoDriver).error, 1698u) << call;
}

// Runs the picker twice under one name to show that the second dialog starts from what the
// registry holds. The colour is altered in between, so the second result must have the new colour
// but the same font.
TEST(AskFont, ResultAndRememberedFont) {
  std::string name = "dlgoldfont" + Pid();
  std::string key = "Software\\Pellmor\\" + name + "\\AskFont";
  DeleteTree("Software\\Pellmor\\" + name);
  Outcome first = RunDriven("x = AskFont(0, 0, \"" + name + "\", 0)", PressPicker(IDOK));
  ASSERT_EQ(first.error, 0u);
  // The part before the first tab describes the font and is compared with the second run.
  std::string logfont = first.x.substr(0, first.x.find('\t'));
  int bars = 0, tabs = 0;
  for (char c : first.x) bars += c == '|', tabs += c == '\t';
  // Thirteen bars separate fourteen fields, the number of members in LOGFONT. Three tabs split the
  // whole result into four parts, with the colour in one of the middle ones.
  EXPECT_EQ(bars, 13) << first.x;
  EXPECT_EQ(tabs, 3) << first.x;
  EXPECT_NE(first.x.find("\t#000000\t"), std::string::npos) << first.x;
  DWORD type = 0;
  EXPECT_EQ(ReadBinary(key, "LogFont", &type).size(), sizeof(LOGFONTA));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(ReadBinary(key, "Color", &type).size(), sizeof(DWORD));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  // A stored colour and font are the next dialog's start.
  DWORD red = RGB(255, 0, 0);
  HKEY k;
  RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &k);
  RegSetValueExA(k, "Color", 0, REG_DWORD, reinterpret_cast<BYTE *>(&red), sizeof red);
  RegCloseKey(k);
  Outcome second = RunDriven("x = AskFont(0, 0, \"" + name + "\", 0)", PressPicker(IDOK));
  EXPECT_EQ(second.x.substr(0, second.x.find('\t')), logfont);
  EXPECT_NE(second.x.find("\t#FF0000\t"), std::string::npos) << second.x;
  Outcome cancel = RunDriven("x = AskFont(0, 0, \"\", 0)", PressPicker(IDCANCEL));
  EXPECT_EQ(cancel.error, 9999u);
  DeleteTree("Software\\Pellmor\\" + name);
}

}  // namespace
