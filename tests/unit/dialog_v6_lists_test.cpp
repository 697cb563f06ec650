// The list kinds of the 6.x dialogs: filling and selecting by text, the file list's entries and
// selection on lists of the test's own, and dialogs with item boxes, drop lists and a file list
// driven from a second thread as a user would.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "dialogs/dialog_v6.h"
#include "tests/unit/script_runner.h"

namespace {

using Items = std::vector<std::wstring>;

// Reads the entries back through ListItemText, so each test using it checks that function too. A
// failed read is reported but its text is still appended, which keeps the index in the result
// equal to the index in the list. When the count message fails it answers a negative number, the
// loop does not run and the result is empty.
Items ListItems(HWND list, bool combo = false) {
  Items items;
  const LRESULT n = SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring t;
    EXPECT_TRUE(ListItemText(list, combo, int(i), t));
    items.push_back(t);
  }
  return items;
}

// Compares the whole entry with its letter case, so a directory has to be asked for as the list
// shows it, "[sub]" and not "sub".
bool Holds(const Items &items, const std::wstring &item) {
  for (const std::wstring &i : items)
    if (i == item) return true;
  return false;
}

// LB_GETSEL answers a positive number for a selected item, 0 for an unselected one and a negative
// number on failure, hence the "> 0". The result follows the list's order, not the order in which
// the items were selected.
Items SelectedItems(HWND list) {
  Items items;
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i)
    if (SendMessageW(list, LB_GETSEL, WPARAM(i), 0) > 0) items.push_back(ListItems(list)[size_t(i)]);
  return items;
}

// A parent window with an item box (id 100, extended selection), an item box (101, single), a
// drop list (102) and a file list (103), all sorted lists as the dialogs make them.
class DlgListsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parent is created without WS_VISIBLE, so nothing appears on the screen. It exists
    // because the functions under test take a parent window and a control id, not the list's own
    // handle.
    parent = CreateWindowExW(0, L"Static", L"dlglists parent", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent);
    // For a child window the menu parameter carries the control id; going through intptr_t widens
    // the int to the size of a handle before the cast.
    auto child = [&](const wchar_t *cls, DWORD style, int id) {
      return CreateWindowExW(0, cls, L"", WS_CHILD | style, 0, 0, 100, 100, parent, reinterpret_cast<HMENU>(intptr_t(id)),
                             nullptr, nullptr);
    };
    extended = child(L"ListBox", LBS_SORT | LBS_NOTIFY | LBS_EXTENDEDSEL, 100);
    single = child(L"ListBox", LBS_SORT | LBS_NOTIFY, 101);
    drop = child(L"ComboBox", CBS_DROPDOWN | CBS_SORT | CBS_HASSTRINGS, 102);
    files = child(L"ListBox", LBS_SORT | LBS_NOTIFY, 103);
  }
  // Destroying the parent destroys its child lists as well, so they need no calls of their own.
  void TearDown() override { DestroyWindow(parent); }
  BDS *ctx() { return t.ctx(); }
  TestContext t;
  HWND parent = nullptr, extended = nullptr, single = nullptr, drop = nullptr, files = nullptr;
};

// A tab ends a piece, and a last piece is added only when it has text: "a\t\tb\t" gives "a", ""
// and "b" with no fourth item, while "\t" alone gives one empty item. Both lists have a sort
// style, so "c\ta\tb" coming back as c, a, b shows that the fill goes round the sorting.
TEST_F(DlgListsWindows, FillKeepsTheGivenOrderAndEmptyPieces) {
  const std::wstring longPiece(3000, L'x');
  struct Case {
    std::wstring text;
    Items items;
  } cases[] = {
      {L"a\t\tb\t", {L"a", L"", L"b"}},
      {L"", {}},
      {L"c\ta\tb", {L"c", L"a", L"b"}},
      {L"\t", {L""}},
      {L"\tz", {L"", L"z"}},
      {longPiece + L"\tq", {longPiece, L"q"}},
  };
  for (const Case &c : cases) {
    // Only the first 20 characters go into the trace, which keeps the 3000-character piece out of
    // a failure message.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), 20)));
    // The lists are not cleared between cases, so each fill has to replace what the previous one
    // left. The empty text shows it best: it follows a case with three items, must answer 1 and
    // must leave no item.
    EXPECT_EQ(FillListFromTabText(ctx(), parent, 101, KIND_ITEMBOX, c.text.c_str()), 1);
    EXPECT_EQ(ListItems(single), c.items);
    EXPECT_EQ(FillListFromTabText(ctx(), parent, 102, KIND_DROPLISTBOX, c.text.c_str()), 1);
    EXPECT_EQ(ListItems(drop, true), c.items);
  }
  EXPECT_EQ(FillListFromTabText(ctx(), parent, 103, KIND_FILELISTBOX, L"a"), 0) << "only item boxes and drop lists";
}

// Matching ignores case ("B" finds "b"). An extended list selects every piece that matches, while
// a single list looks at the first piece alone: "nothing\tb" selects "b" in the extended list and
// nothing in the single one. An empty text clears the selection and answers 1; an empty piece
// between others matches nothing and is passed over. The expected selections are in list order: c,
// a, b.
TEST_F(DlgListsWindows, SelectByTextInSingleAndExtendedLists) {
  struct Case {
    const wchar_t *text;
    int answer;
    Items extendedSelection, singleSelection;
  } cases[] = {
      {L"B", 1, {L"b"}, {L"b"}},
      {L"c\ta", 1, {L"c", L"a"}, {L"c"}},
      {L"nothing\tb", 1, {L"b"}, {}},
      {L"nothing", 0, {L"c", L"a"}, {}},   // the old selection stays when nothing matches
      {L"", 1, {}, {}},
      {L"a\t\tc", 1, {L"c", L"a"}, {L"a"}},
  };
  // LB_INSERTSTRING at -1 appends without sorting, even in a list with LBS_SORT, so the indices
  // are c = 0, a = 1, b = 2. LB_ADDSTRING would sort the items, and the selections made by index
  // below would then fall on other ones.
  for (HWND w : {extended, single})
    for (const wchar_t *item : {L"c", L"a", L"b"}) SendMessageW(w, LB_INSERTSTRING, WPARAM(-1), LPARAM(item));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    // Each case starts from "c" and "a" selected in the extended list, nothing in the single one.
    SendMessageW(extended, LB_SETSEL, FALSE, -1);
    SendMessageW(extended, LB_SETSEL, TRUE, 0);
    SendMessageW(extended, LB_SETSEL, TRUE, 1);
    // An index of -1 removes the selection of a single-selection list. The message answers LB_ERR
    // in that case although nothing failed, so its answer is not tested.
    SendMessageW(single, LB_SETCURSEL, WPARAM(-1), 0);
    EXPECT_EQ(SelectListItemsFromText(ctx(), parent, 100, KIND_ITEMBOX, c.text), c.answer);
    EXPECT_EQ(SelectedItems(extended), c.extendedSelection);
    SelectListItemsFromText(ctx(), parent, 101, KIND_ITEMBOX, c.text);
    EXPECT_EQ(SelectedItems(single), c.singleSelection);
  }
  EXPECT_EQ(SelectListItemsFromText(ctx(), parent, 102, KIND_DROPLISTBOX, L"a"), 0) << "not for drop lists";
  SendMessageW(extended, LB_SETSEL, TRUE, -1);
  std::wstring text;
  ASSERT_EQ(ListSelectionText(ctx(), extended, true, text), 1);
  EXPECT_EQ(text, L"c\ta\tb") << "in list order, joined by tabs";
  // Index 2 is "b" because the items were inserted in the order c, a, b.
  SendMessageW(single, LB_SETCURSEL, 2, 0);
  ASSERT_EQ(ListSelectionText(ctx(), single, false, text), 1);
  EXPECT_EQ(text, L"b");
}

// The answer tells directories and drives (1) from everything else (0), so 0 alone does not mean
// failure: "file.txt" answers 0 and still gives its name. A directory loses its brackets and gains
// a backslash, "[sub]" to "sub\\"; a drive becomes its letter and a colon, "[-c-]" to "c:". A
// caller has to look at the text as well as the answer.
TEST_F(DlgListsWindows, FileListSelectionReadsEntriesAsDirectoryPaths) {
  struct Case {
    const wchar_t *entry;
    int answer;
    const wchar_t *text;
  } cases[] = {
      {L"[sub]", 1, L"sub\\"}, {L"[..]", 1, L"..\\"}, {L"[-c-]", 1, L"c:"}, {L"file.txt", 0, L"file.txt"},
      {L"[a b]", 1, L"a b\\"},
  };
  for (const Case &c : cases) {
    // The list is emptied first so that the entry added next has index 0, the one selected below.
    SendMessageW(files, LB_RESETCONTENT, 0, 0);
    SendMessageW(files, LB_ADDSTRING, 0, LPARAM(c.entry));
    SendMessageW(files, LB_SETCURSEL, 0, 0);
    // The starting text is a marker: it tells a call that wrote nothing from one that wrote an
    // empty text.
    std::wstring out = L"kept";
    EXPECT_EQ(GetFileListSelection(parent, out, 103), c.answer) << c.entry;
    EXPECT_EQ(out, c.text);
  }
  // The last case's entry is still in the list, so what is tested here is a missing selection and
  // not an empty list.
  SendMessageW(files, LB_SETCURSEL, WPARAM(-1), 0);
  std::wstring out = L"kept";
  EXPECT_EQ(GetFileListSelection(parent, out, 103), 0);
  EXPECT_EQ(out, L"kept") << "no selection leaves the text as it was";
  // An entry longer than a mask is refused, not cut.
  const std::wstring huge = L"[" + std::wstring(FILE_MASK_MAX + 10, L'd') + L"]";
  SendMessageW(files, LB_RESETCONTENT, 0, 0);
  SendMessageW(files, LB_ADDSTRING, 0, LPARAM(huge.c_str()));
  SendMessageW(files, LB_SETCURSEL, 0, 0);
  // The variable still holds "kept" from the check above, so an entry that was copied in part
  // would show here.
  EXPECT_EQ(GetFileListSelection(parent, out, 103), 0);
  EXPECT_EQ(out, L"kept");
}

// Drop list items are drawn in the control's colours, a selected one in the highlight colours; the
// empty item of a closed list draws nothing.
TEST_F(DlgListsWindows, DropListItemsAreDrawnInTheirColours) {
  // The kind's draw handler is called directly, with a dialog record and a control record filled
  // in by hand and a bitmap in memory as the surface, so no dialog has to run.
  SendMessageW(drop, CB_ADDSTRING, 0, LPARAM(L"alpha"));
  ControlRecord c{};
  c.kind = KIND_DROPLISTBOX;
  c.textColor = RGB(1, 2, 3);
  c.backColor = RGB(200, 100, 50);
  DialogRecord d{};
  d.ctx = ctx();
  d.baseX = 8;
  d.controls = {&c};
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made compatible with the screen and not with the new memory context. A new
  // memory context holds a monochrome bitmap, and one made to match it could not keep the colours
  // compared below.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 20);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  struct Case {
    UINT itemID, state;
    LRESULT answer;
    COLORREF back;
  } cases[] = {
      {0, 0, 1, RGB(200, 100, 50)},
      {0, ODS_SELECTED, 1, GetSysColor(COLOR_HIGHLIGHT)},
      {UINT(-1), 0, 0, RGB(0, 0, 0)},
  };
  for (const Case &k : cases) {
    RECT all = {0, 0, 100, 20};
    // Black is painted before each case so that a colour left by the previous one cannot pass for
    // the new result. For the empty item black is also the expected colour: the handler must leave
    // the surface as it was.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // These are the fields the system fills in for WM_DRAWITEM. An item number of -1 is how it
    // reports a combo box without an item to draw.
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_COMBOBOX;
    item.CtlID = 102;
    item.itemID = k.itemID;
    item.itemState = k.state;
    item.hwndItem = drop;
    item.hDC = dc;
    item.rcItem = all;
    // The starting value is none of the expected answers, so a handler that does not set the
    // answer is noticed. The handler returns true for the empty item too; only the answer differs,
    // 0 instead of 1.
    LRESULT answer = -1;
    EXPECT_TRUE(DROPLISTBOX_HANDLERS.draw(&d, parent, 0, &item, &answer));
    EXPECT_EQ(answer, k.answer) << k.state;
    // The point lies near the right edge, past the end of the short text "alpha", so it shows the
    // item's background and not a stroke of a letter.
    EXPECT_EQ(GetPixel(dc, 95, 10) & 0xFFFFFF, k.back & 0xFFFFFF) << k.state;
  }
  // The bitmap has to be out of the context before it is deleted, since GDI does not delete a
  // bitmap that is still selected.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  // The list holds the address of the local record c, so it is emptied before the two records go
  // out of scope.
  d.controls.clear();
}

// A directory tree of the test's own under the temporary folder; the current directory, which
// the file list changes, is given back at the end.
struct FileTree {
  std::wstring dir, saved;
  // Builds what the masks and the hidden switch are tested with: two visible .txt files, a .log
  // file that "*.txt" must leave out, a hidden file, a hidden directory, and "sub" with one file
  // of its own. The current directory is saved first, before a dialog or a fill can change it.
  FileTree() {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    saved = cwd;
    const std::string base = TempFileName("dlglists");
    dir = std::wstring(base.begin(), base.end());
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((dir + L"\\hiddendir").c_str(), nullptr);
    SetFileAttributesW((dir + L"\\hiddendir").c_str(), FILE_ATTRIBUTE_HIDDEN);
    for (const wchar_t *f : {L"alpha.txt", L"gamma.txt", L"beta.log", L"secret.txt", L"sub\\inner.txt"}) {
      // Only the file's name matters, so the handle is closed at once and the file stays empty.
      // "sub" has to exist by now because the last name lies inside it.
      HANDLE h = CreateFileW((dir + L"\\" + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(h);
    }
    SetFileAttributesW((dir + L"\\secret.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  ~FileTree() {
    // The current directory is moved away first, since Windows does not remove a directory that a
    // process has as its current one. Then the files go, and the directories follow from the
    // inside out, because RemoveDirectoryW takes only empty ones.
    SetCurrentDirectoryW(saved.c_str());
    for (const wchar_t *f : {L"alpha.txt", L"gamma.txt", L"beta.log", L"secret.txt", L"sub\\inner.txt"}) {
      SetFileAttributesW((dir + L"\\" + f).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW((dir + L"\\" + f).c_str());
    }
    RemoveDirectoryW((dir + L"\\sub").c_str());
    SetFileAttributesW((dir + L"\\hiddendir").c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW((dir + L"\\hiddendir").c_str());
    RemoveDirectoryW(dir.c_str());
  }
};

// Copies each character into one byte, which keeps the text only for ASCII. The tests use it for
// titles and paths put into scripts and for failure messages.
std::string Narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

// Length 5 alone is not enough: "[sub]" has five characters too. The two dashes around the letter
// make "[-c-]" a drive.
bool IsDrive(const std::wstring &e) { return e.size() == 5 && e[0] == L'[' && e[1] == L'-' && e[3] == L'-' && e[4] == L']'; }

// The mask goes in as a path and comes back as its file part: "...\\*.txt" becomes "*.txt", and
// "...\\sub", a directory without a mask, becomes "*.*". The order of the cases matters: the last
// one lists "sub", and the checks of the label and the current directory after the loop expect to
// find it there.
TEST_F(DlgListsWindows, FileListEntriesOfADirectory) {
  FileTree tree;
  HWND label = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, parent, reinterpret_cast<HMENU>(104), nullptr, nullptr);
  struct Case {
    const char *what;
    uint32_t showHidden;
    std::wstring mask;
    Items present, absent;
    std::wstring maskAfter;
  } cases[] = {
      {"the files of the mask", 0, tree.dir + L"\\*.txt", {L"alpha.txt", L"gamma.txt", L"[sub]", L"[..]"},
       {L"beta.log", L"secret.txt", L"[hiddendir]", L"[.]"}, L"*.txt"},
      {"hidden files shown", 1, tree.dir + L"\\*.txt", {L"secret.txt", L"[hiddendir]"}, {L"beta.log"}, L"*.txt"},
      {"every file", 0, tree.dir + L"\\*.*", {L"alpha.txt", L"beta.log", L"[sub]"}, {L"secret.txt"}, L"*.*"},
      {"a directory alone", 0, tree.dir + L"\\sub", {L"inner.txt", L"[..]"}, {L"alpha.txt"}, L"*.*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ctx()->ShowHiddenFiles = c.showHidden;
    // The call rewrites the mask it is given, so each case works on a copy.
    std::wstring mask = c.mask;
    EXPECT_NE(FillFileListBox(ctx(), parent, mask, 103, 104, DDL_DRIVES | DDL_DIRECTORY), 0);
    EXPECT_EQ(mask, c.maskAfter) << "the mask keeps its file part";
    const Items items = ListItems(files);
    for (const std::wstring &p : c.present) EXPECT_TRUE(Holds(items, p)) << std::string(p.begin(), p.end());
    for (const std::wstring &a : c.absent) EXPECT_FALSE(Holds(items, a)) << std::string(a.begin(), a.end());
    // The drives come last, after everything else, in letter order.
    size_t firstDrive = items.size();
    // The second condition holds only until a drive is found, so the index stays at the first one.
    // Without a drive it keeps the value items.size(), and the assertion below stops the test
    // before the order is checked.
    for (size_t i = 0; i < items.size(); ++i)
      if (IsDrive(items[i]) && firstDrive == items.size()) firstDrive = i;
    ASSERT_LT(firstDrive, items.size());
    for (size_t i = firstDrive; i < items.size(); ++i) EXPECT_TRUE(IsDrive(items[i]));
    EXPECT_TRUE(Holds(items, L"[-c-]"));
  }
  ctx()->ShowHiddenFiles = 0;
  wchar_t shown[MAX_PATH * 2] = {};
  GetWindowTextW(label, shown, MAX_PATH * 2);
  // The paths are compared without regard to case, as Windows file names are.
  EXPECT_EQ(_wcsicmp(shown, (tree.dir + L"\\sub").c_str()), 0) << "the label shows the current directory";
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(_wcsicmp(cwd, (tree.dir + L"\\sub").c_str()), 0) << "the list made it the current directory";

  std::wstring missing = tree.dir + L"\\nowhere\\*.txt";
  EXPECT_EQ(FillFileListBox(ctx(), parent, missing, 103, 0, DDL_DRIVES | DDL_DIRECTORY), 0) << "a path that does not exist";
  std::wstring root = L"C:\\*.*";
  EXPECT_NE(FillFileListBox(ctx(), parent, root, 103, 0, DDL_DRIVES | DDL_DIRECTORY), 0);
  EXPECT_FALSE(Holds(ListItems(files), L"[..]")) << "no parent at a drive root";
  // The name is twice as long as the limit. Only the size of the mask that comes back is checked;
  // the answer of the call is left open.
  std::wstring tooLong = tree.dir + L"\\" + std::wstring(FILE_MASK_MAX * 2, L'x') + L"*.txt";
  FillFileListBox(ctx(), parent, tooLong, 103, 0, DDL_DIRECTORY);   // cut to the mask buffer, never overrun
  EXPECT_LE(tooLong.size(), FILE_MASK_MAX);
}

// The dialog a script runs while `drive` works on it from a second thread.
struct Outcome {
  uint32_t error = 0;
  // The values stand in the order in which the variable names were passed to RunDriven.
  std::vector<std::string> vars;
};
// The context of the script the driver works against.
BDS *drivenContext = nullptr;
// The script runs on the calling thread, because Run does not return while its dialog is open, and
// the driver works from a second thread. An ASSERT in the driver leaves only that function, not
// the test. What the driver stores in the test's variables may be read once RunDriven has
// returned, since the join comes before that.
Outcome RunDriven(const std::string &script, const std::vector<const char *> &vars, const std::function<void()> &drive) {
  Outcome o;
  ScriptRunner r;
  // Set before the thread starts, so the driver finds it filled. It points into the local runner
  // and is therefore of use only inside the driver: the runner outlives the join but not this
  // function.
  drivenContext = r.ctx();
  std::thread driver(drive);
  r.Run(script);
  // The last error is preferred; the current number is used when no last error was recorded.
  o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
  for (const char *v : vars) o.vars.push_back(r.Var(v));
  driver.join();
  return o;
}


// Ends a dialog the test left open (a failed expectation) so that the script's run returns.
void CloseIfOpen(HWND d) {
  // The message is posted, so the driver does not wait inside the dialog's handling of it; the
  // wait for the window's end follows separately.
  if (IsWindow(d)) PostMessageW(d, WM_DLGCLOSE, 0, 0);
  WaitWindowGone(d);
}

// A 6.2 template named L with its controls in creation order (tab order 1, 2, ...; ids 100, 101, ...).
std::string Template(const std::string &caption, const std::vector<std::string> &controls, const std::string &extra = "") {
  // The count line is computed from the vector, so it agrees with the control lines that follow.
  // Each control stands between backquotes, which lets its text carry double quotes. The extra
  // lines, such as the procedure's name, go in ahead of the controls, and the caller appends the
  // variables and the Dialog call.
  std::string s = "LFormat = \"VIRARARO,6.2\"\nLCaption = \"" + caption + "\"\nLWidth = 220\nLHeight = 160\n" + extra;
  s += "LNumControls = " + std::to_string(controls.size()) + "\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    char n[8];
    // The number is padded to three digits, so the first control becomes L001.
    snprintf(n, sizeof n, "%3.3d", int(i) + 1);
    s += std::string("L") + n + " = `" + controls[i] + "`\n";
  }
  return s;
}

std::string Control(const std::string &place, const std::string &kind, const std::string &name, const std::string &var,
                    const std::string &text, const std::string &value, int tab, const std::string &style = "DEFAULT") {
  // Joins the fields in the order of a control line; the place already holds four of them.
  // Control("4,4,80,60", "ITEMBOX", "items", "pick", "\"a\"", "DEFAULT", 1) gives
  // 4,4,80,60,ITEMBOX,items,pick,"a",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT. The text needs its
  // own quotes, while the name and the variable go in bare.
  return place + "," + kind + "," + name + "," + var + "," + text + "," + value + "," + std::to_string(tab) + "," + style +
         ",DEFAULT,DEFAULT,DEFAULT";
}

// The controls followed by an OK button (value 1, default) and a Cancel button (value 0).
std::vector<std::string> WithButtons(std::vector<std::string> controls) {
  // Taken before the buttons are added, since they change the size. With two controls OK gets tab
  // 3 and id 102 and Cancel tab 4 and id 103; the ids the tests click follow from this, so another
  // control in a template moves them.
  const int tab = int(controls.size()) + 1;
  controls.push_back(Control("150,100,40,14", "PUSHBUTTON", "ok", "DEFAULT", "\"OK\"", "1", tab, "@csdefbutton"));
  controls.push_back(Control("150,120,40,14", "PUSHBUTTON", "cancel", "DEFAULT", "DEFAULT", "0", tab + 1));
  return controls;
}

// Sends the dialog the command a pressed button would send. SendMessageW returns after the
// dialog's thread has handled it, so a list refilled by the click can be read straight afterwards.
void Click(HWND d, int id) { SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id))); }

TEST(DlgListsDialog, ItemBoxesKeepTheOrderAndReadTheSelectionBack) {
  struct Case {
    const char *what;
    int multi;
    std::vector<int> pick;   // indices the user selects
    std::string saved;
  } cases[] = {
      {"single selection", 0, {2}, "b"},
      {"extended selection", 1, {0, 2}, "c\tb"},
      {"extended, nothing", 1, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a title of its own (02, 12 and 10 at the end), so the driver cannot take the
    // window of an earlier case for the new one.
    const std::wstring title = L"dlglists items " + std::to_wstring(c.multi) + std::to_wstring(c.pick.size());
    std::string script = "IntControl(33, " + std::to_string(c.multi) + ", 0, 0, 0)\n" +
                         Template(std::string(title.begin(), title.end()),
                                  WithButtons({Control("4,4,80,60", "ITEMBOX", "items", "pick", "\"a\"", "DEFAULT", 1),
                                   Control("90,4,50,60", "ITEMBOX", "undef", "dlglistsnone", "DEFAULT", "DEFAULT", 2)})) +
                         "pick = \"c\" : @TAB : \"a\" : @TAB : \"b\"\nr = Dialog(\"L\")\n";
    Items shown, undefined, preselected;
    HWND focus = nullptr, list = nullptr;
    LRESULT timer = 0;
    Outcome o = RunDriven(script, {"r", "pick", "dlglistsnone"}, [&] {
      HWND d = WaitForDialogTitle(title.c_str());
      ASSERT_TRUE(d);
      list = GetDlgItem(d, 100);
      // The focus the dialog gave (the system's own activation changes may move it later).
      focus = drivenContext->DialogFocusWindow;
      timer = SendMessageW(list, WM_TIMER, 77, 0);
      shown = ListItems(list);
      undefined = ListItems(GetDlgItem(d, 101));
      // The two kinds are asked differently because LB_GETCURSEL names the item with the focus
      // rectangle in an extended list, whether it is selected or not.
      preselected = c.multi ? SelectedItems(list) : Items{};
      if (!c.multi) {
        const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (sel >= 0) preselected.push_back(shown[size_t(sel)]);
      }
      // Drops the preselected "a", so the saved text comes from the picks alone. For picks 0 and 2
      // of c, a, b that is "c\tb"; with no picks it is empty.
      if (c.multi) SendMessageW(list, LB_SETSEL, FALSE, -1);
      for (int i : c.pick) {
        if (c.multi) SendMessageW(list, LB_SETSEL, TRUE, i);
        else SendMessageW(list, LB_SETCURSEL, WPARAM(i), 0);
      }
      Click(d, 102);
      WaitWindowGone(d);
      CloseIfOpen(d);
    });
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(shown, (Items{L"c", L"a", L"b"})) << "the given order in a sorted list";
    EXPECT_EQ(preselected, Items{L"a"}) << "the control text selects";
    // A list whose variable does not exist shows a message spread over three items instead of
    // staying empty.
    EXPECT_EQ(undefined, (Items{L"Error:", L"dlglistsnone", L"not defined."}));
    EXPECT_EQ(o.vars, (std::vector<std::string>{"1", c.saved, ""})) << "the undefined variable exists afterwards";
    EXPECT_EQ(focus, list) << "the first list has the focus";
    if (c.multi) {
      // Checked for the extended list only; what a single list answers to the timer message is not
      // asserted.
      EXPECT_EQ(timer, 1) << "an extended list takes no timer messages";
    }
  }
}

TEST(DlgListsDialog, DropListsPreselectByPrefixAndAddAMissingText) {
  // "BE" begins both "beta" and "better", and the first in the given order is chosen. "zeta"
  // begins none of its list's items, so it is added as a new last item and selected, even though
  // that list has the fixed style. The 20000-character item goes through the same script path to
  // show that long values are not cut.
  std::string script = Template("dlglists drops",
                                WithButtons({Control("4,4,80,60", "DROPLISTBOX", "known", "choice", "\"BE\"", "DEFAULT", 1),
                                 Control("4,24,80,60", "DROPLISTBOX", "added", "other", "\"zeta\"", "DEFAULT", 2, "@cslistonly"),
                                 Control("90,4,50,40", "ITEMBOX", "long", "long", "DEFAULT", "DEFAULT", 3)})) +
                       "choice = \"beta\" : @TAB : \"alpha\" : @TAB : \"better\"\nother = \"alpha\" : @TAB : \"beta\"\n"
                       "long = StrFill(\"x\", 20000) : @TAB : \"end\"\nr = Dialog(\"L\")\n";
  std::wstring first, second;
  Items secondItems, longItems;
  UINT itemHeight = 0;
  HWND focus = nullptr;
  bool focusInKnown = false;
  Outcome o = RunDriven(script, {"r", "choice", "other"}, [&] {
    HWND d = WaitForDialogTitle(L"dlglists drops");
    ASSERT_TRUE(d);
    HWND known = GetDlgItem(d, 100), added = GetDlgItem(d, 101);
    focus = drivenContext->DialogFocusWindow;
    // The focus of an editable combo box lies in the edit window inside it, so a child of the list
    // counts as well.
    focusInKnown = focus == known || IsChild(known, focus);
    first = ControlWindowText(known);
    second = ControlWindowText(added);
    secondItems = ListItems(added, true);
    // Index 0 asks for the height of the list's items; -1 would ask for the closed box.
    itemHeight = UINT(SendMessageW(known, CB_GETITEMHEIGHT, 0, 0));
    longItems = ListItems(GetDlgItem(d, 102));
    Click(d, 103);
    WaitWindowGone(d);
    CloseIfOpen(d);
  });
  EXPECT_EQ(o.error, 0u);
  EXPECT_TRUE(focusInKnown) << "the first drop list has the focus";
  EXPECT_EQ(first, L"beta") << "the first item the text begins, in any case";
  EXPECT_EQ(second, L"zeta");
  EXPECT_EQ(secondItems, (Items{L"alpha", L"beta", L"zeta"})) << "appended at the end";
  EXPECT_EQ(longItems, (Items{std::wstring(20000, L'x'), L"end"})) << "a long value is taken whole";
  EXPECT_EQ(o.vars, (std::vector<std::string>{"1", "beta", "zeta"}));
  HDC dc = GetDC(nullptr);
  // A new screen context starts with the system font, so the dialog font is selected before
  // measuring. Its height is used as a lower limit only.
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  EXPECT_GE(itemHeight, UINT(tm.tmHeight)) << "items as high as the font";
}

// A drop list lies inside a group box when its closed box does, whatever the height of its list:
// it then starts no group of its own.
TEST(DlgListsDialog, DropListInsideAGroupBoxByItsClosedHeight) {
  // The group box covers 2 to 32 from top to bottom. The inner list starts at 10 and with its
  // height of 60 would end at 70, outside the box, so it counts as inside only by its closed
  // height. The outer list starts at 110, to the right of the box's edge at 102.
  std::string script = Template("dlglists group",
                                WithButtons({Control("2,2,100,30", "GROUPBOX", "group", "DEFAULT", "\"Group\"", "DEFAULT", 1),
                                             Control("6,10,80,60", "DROPLISTBOX", "inner", "a", "DEFAULT", "DEFAULT", 2),
                                             Control("110,10,80,60", "DROPLISTBOX", "outer", "b", "DEFAULT", "DEFAULT", 3)})) +
                       "a = \"x\"\nb = \"y\"\nr = Dialog(\"L\")\n";
  LONG_PTR inner = 0, outer = 0;
  Outcome o = RunDriven(script, {"r"}, [&] {
    HWND d = WaitForDialogTitle(L"dlglists group");
    ASSERT_TRUE(d);
    HWND first = FindWindowExW(d, nullptr, L"ComboBox", nullptr);
    // The search goes on behind the first combo box, so the second call finds the other one.
    HWND second = FindWindowExW(d, first, L"ComboBox", nullptr);
    ASSERT_TRUE(first && second);
    inner = GetWindowLongPtrW(first, GWL_STYLE);
    outer = GetWindowLongPtrW(second, GWL_STYLE);
    PostMessageW(d, WM_DLGCLOSE, 0, 0);
    WaitWindowGone(d);
  });
  EXPECT_EQ(inner & WS_GROUP, 0) << "inside the group box";
  EXPECT_EQ(outer & WS_GROUP, WS_GROUP);
}

// The events of the lists reach the callback; a drop list answers what was typed or chosen last.
TEST(DlgListsDialog, ListEventsAndTheDropListState) {
  // The callback asks for events 6 to 8 and 13 at the start and returns before the logging line,
  // so the init call leaves no entry. Later calls append "event control selection;" to an
  // environment variable, which the test can still read when the script is over.
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit\n"
      "    For k = 6 To 8\n      DialogProcOptions(h, k, 1)\n    Next\n"
      "    DialogProcOptions(h, 13, 1)\n"
      "    Return -1\n"
      "  EndIf\n"
      "  EnvironSet(\"DLGLISTS_EVENTS\", Environment(\"DLGLISTS_EVENTS\") : e : \" \" : c : \" \" : DialogControlGet(h, c, @dcselect) : \";\")\n"
      "  Return -1\n"
      "#EndFunction\n" +
      Template("dlglists events",
               WithButtons({Control("4,4,80,60", "ITEMBOX", "items", "pick", "DEFAULT", "DEFAULT", 1),
                Control("90,4,80,60", "DROPLISTBOX", "drop", "choice", "DEFAULT", "DEFAULT", 2),
                Control("90,24,80,60", "DROPLISTBOX", "fixed", "shade", "DEFAULT", "DEFAULT", 3, "@cslistonly")}),
               "LProcedure = \"P\"\n") +
      "pick = \"one\" : @TAB : \"two\"\nchoice = \"red\" : @TAB : \"green\"\nshade = choice\nr = Dialog(\"L\")\n";
  // Removes what an earlier run in the same process may have left, because the callback appends to
  // the value.
  SetEnvironmentVariableA("DLGLISTS_EVENTS", nullptr);
  Outcome o = RunDriven(script, {"r", "choice", "shade"}, [&] {
    HWND d = WaitForDialogTitle(L"dlglists events");
    ASSERT_TRUE(d);
    HWND list = GetDlgItem(d, 100), drop = GetDlgItem(d, 101);
    // Selecting an item by message makes the list send no notification, so the test sends the
    // WM_COMMAND a user's action would cause. The same holds for CB_SETCURSEL below.
    SendMessageW(list, LB_SETSEL, TRUE, 1);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(100, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(100, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
    SendMessageW(drop, CB_SETCURSEL, 1, 0);
    // An editable list reports a choice when it is made, a fixed one when the selection changes.
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(101, CBN_SELCHANGE), reinterpret_cast<LPARAM>(drop));
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(101, CBN_SELENDOK), reinterpret_cast<LPARAM>(drop));
    HWND fixed = GetDlgItem(d, 102);
    SendMessageW(fixed, CB_SETCURSEL, 0, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(102, CBN_SELENDOK), reinterpret_cast<LPARAM>(fixed));
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(102, CBN_SELCHANGE), reinterpret_cast<LPARAM>(fixed));
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(drop, &info));
    // With the whole text selected, the first typed letter replaces "green". The edit then holds
    // b, bl, blu and blue in turn, and each step gives one event.
    SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
    for (wchar_t ch : std::wstring(L"blue")) SendMessageW(info.hwndItem, WM_CHAR, ch, 0);   // typed
    Click(d, 103);
    WaitWindowGone(d);
    CloseIfOpen(d);
  });
  EXPECT_EQ(o.error, 0u);
  char events[512] = {};
  GetEnvironmentVariableA("DLGLISTS_EVENTS", events, sizeof events);
  // Each drop list was sent two notifications but has one entry for them: "8 drop green" and "8
  // fixed red". This is what shows that the other notification of each pair is ignored.
  EXPECT_EQ(std::string(events), "7 items two;13 items two;8 drop green;8 fixed red;8 drop b;8 drop bl;8 drop blu;8 drop blue;");
  EXPECT_EQ(o.vars, (std::vector<std::string>{"1", "blue", "red"}));
}

// Requests a list kind does not take, sent from the dialog's init callback: the dialog stops
// with the request's error.
TEST(DlgListsDialog, RequestsTheKindsRefuse) {
  struct Case {
    const char *request;
    uint32_t error;
  } cases[] = {
      {"DialogControlGet(h, \"drop\", @dcscroll)", 3975},
      {"DialogControlGet(h, \"items\", @dctext)", 3975},
      {"DialogControlSet(h, \"items\", @dcscroll, \"many\")", 3978},
      {"DialogControlSet(h, \"drop\", @dcdot, 1)", 3975},
      {"DialogControlGet(h, \"files\", @dcadditem)", 3974},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    // A new tree for each case gives the file list a directory to read, and its destructor puts
    // the current directory back before the next case.
    FileTree tree;
    const std::string script =
        "#DefineFunction P(h, e, c, z, i)\n  If e == @deinit Then x = " + std::string(c.request) + "\n  Return 1\n#EndFunction\n" +
        Template("dlglists refused", WithButtons({Control("4,4,80,40", "ITEMBOX", "items", "pick", "DEFAULT", "DEFAULT", 1),
                                                  Control("90,4,80,60", "DROPLISTBOX", "drop", "choice", "DEFAULT", "DEFAULT", 2),
                                                  Control("4,50,80,60", "FILELISTBOX", "files", "chosen", "DEFAULT", "DEFAULT", 3)}),
                 "LProcedure = \"P\"\n") +
        "chosen = \"" + Narrow(tree.dir) + "\\*.*\"\nr = Dialog(\"L\")\n";
    // There is no driver here: the error raised in the init callback has to stop the dialog, so
    // Run comes back by itself.
    ScriptRunner r;
    r.Run(script);
    EXPECT_EQ(r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber, c.error);
  }
}

// A file list with its file-name edit and directory label: walking into a directory and back,
// a typed mask that refills the list and keeps the dialog open, then a file picked.
TEST(DlgListsDialog, FileListNavigationMaskAndPick) {
  FileTree tree;
  // The file list, the edit and the label are tied together by the one variable they share,
  // dlgfile. With three controls OK has the id 103.
  std::string script = Template("dlglists files",
                                WithButtons({Control("4,4,100,90", "FILELISTBOX", "files", "dlgfile", "DEFAULT", "DEFAULT", 1),
                                 Control("4,100,140,12", "EDITBOX", "name", "dlgfile", "DEFAULT", "DEFAULT", 2),
                                 Control("4,116,140,10", "VARYTEXT", "where", "dlgfile", "DEFAULT", "DEFAULT", 3)})) +
                       "dlgfile = \"" + Narrow(tree.dir) + "\\*.txt\"\nr = Dialog(\"L\")\n";
  Items first, inSub, back, afterMask;
  std::wstring label, subLabel, selectedShown, maskShown;
  bool stayedOpen = false, listHasFocus = false;
  Outcome o = RunDriven(script, {"r", "dlgfile"}, [&] {
    HWND d = WaitForDialogTitle(L"dlglists files");
    ASSERT_TRUE(d);
    HWND list = GetDlgItem(d, 100), edit = GetDlgItem(d, 101);
    listHasFocus = drivenContext->DialogFocusWindow == list;
    first = ListItems(list);
    label = ControlWindowText(GetDlgItem(d, 102));
    // LB_SELECTSTRING searches from the top when given -1 and sends no notification, so the
    // matching command is sent after it. The code decides what the dialog sees: a changed
    // selection or a double click.
    auto pick = [&](const wchar_t *entry, int code) {
      SendMessageW(list, LB_SELECTSTRING, WPARAM(-1), LPARAM(entry));
      SendMessageW(d, WM_COMMAND, MAKEWPARAM(100, code), reinterpret_cast<LPARAM>(list));
    };
    // Selecting "[sub]" only shows "sub\\*.txt" in the edit. The double click enters the
    // directory: the list holds its files, the label its path, and the edit is back to "*.txt".
    // The mask therefore survives the way down and back up.
    pick(L"[sub]", LBN_SELCHANGE);
    selectedShown = ControlWindowText(edit);
    pick(L"[sub]", LBN_DBLCLK);
    inSub = ListItems(list);
    subLabel = ControlWindowText(GetDlgItem(d, 102));
    maskShown = ControlWindowText(edit);
    pick(L"[..]", LBN_DBLCLK);
    back = ListItems(list);
    SetWindowTextW(edit, L"*.log");
    Click(d, 103);
    // The click has been handled by now, so a window that still exists means that OK refilled the
    // list instead of ending the dialog.
    stayedOpen = IsWindow(d) != 0;
    afterMask = ListItems(list);
    pick(L"beta.log", LBN_SELCHANGE);
    Click(d, 103);
    WaitWindowGone(d);
    CloseIfOpen(d);
  });
  EXPECT_EQ(o.error, 0u);
  EXPECT_TRUE(listHasFocus) << "the file list comes first";
  EXPECT_TRUE(Holds(first, L"alpha.txt") && Holds(first, L"[sub]") && Holds(first, L"[..]") && IsDrive(first.back()));
  EXPECT_FALSE(Holds(first, L"beta.log"));
  EXPECT_EQ(_wcsicmp(label.c_str(), tree.dir.c_str()), 0) << Narrow(label);
  EXPECT_EQ(_wcsicmp(selectedShown.c_str(), L"sub\\*.txt"), 0) << Narrow(selectedShown);
  EXPECT_TRUE(Holds(inSub, L"inner.txt"));
  EXPECT_FALSE(Holds(inSub, L"alpha.txt"));
  EXPECT_EQ(_wcsicmp(subLabel.c_str(), (tree.dir + L"\\sub").c_str()), 0) << Narrow(subLabel);
  EXPECT_EQ(maskShown, L"*.txt");
  EXPECT_TRUE(Holds(back, L"alpha.txt") && !Holds(back, L"beta.log")) << "the parent again, with the mask kept";
  EXPECT_TRUE(stayedOpen) << "a typed mask refills the list";
  EXPECT_TRUE(Holds(afterMask, L"beta.log") && !Holds(afterMask, L"alpha.txt"));
  // The variable ends up with the bare file name, without the directory it was picked in.
  EXPECT_EQ(o.vars, (std::vector<std::string>{"1", "beta.log"}));
}

// A file list alone: OK without a selection keeps the dialog open while a file is required; a
// file picked ends it with its name.
TEST(DlgListsDialog, FileListWithoutEdit) {
  struct Case {
    const char *what;
    int require;
    bool maskGiven;   // else the variable is missing and the list shows "*.*" of the current directory
    const wchar_t *pick;
    bool endsAtOk;
    uint32_t error;
    std::string result, file;
  } cases[] = {
      {"nothing, a file required", 1, true, nullptr, false, 9999, "", "NOFILESELECTED"},
      {"nothing, none required", 0, true, nullptr, true, 0, "1", "NOFILESELECTED"},
      {"a file", 1, true, L"gamma.txt", true, 0, "1", "gamma.txt"},
      {"a file, no mask", 1, false, L"beta.log", true, 0, "1", "beta.log"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FileTree tree;
    const std::wstring title = L"dlglists nofile " + std::to_wstring(++n);
    std::string script = "IntControl(4, " + std::to_string(c.require) + ", 0, 0, 0)\n" +
                         Template(Narrow(title), WithButtons({Control("4,4,100,90", "FILELISTBOX", "files", "dlgfile", "DEFAULT", "DEFAULT", 1)}));
    if (c.maskGiven) script += "dlgfile = \"" + Narrow(tree.dir) + "\\*.*\"\n";
    else script += "DirChange(\"" + Narrow(tree.dir) + "\")\n";
    script += "r = Dialog(\"L\")\n";
    bool ended = false, picked = false;
    Outcome o = RunDriven(script, {"r", "dlgfile"}, [&] {
      HWND d = WaitForDialogTitle(title.c_str());
      ASSERT_TRUE(d);
      // The message answers the item's index or a negative number when nothing matches. No
      // selection command is sent after it, so OK has to read the pick from the list itself.
      if (c.pick) picked = SendDlgItemMessageW(d, 100, LB_SELECTSTRING, WPARAM(-1), LPARAM(c.pick)) >= 0;
      Click(d, 101);
      ended = !IsWindow(d);
      // Cancel is pressed only when OK left the dialog open. That is the first case, where the
      // script then ends with an error and the variable still says that no file was selected.
      if (!ended) Click(d, 102);
      WaitWindowGone(d);
      CloseIfOpen(d);
    });
    EXPECT_EQ(picked, c.pick != nullptr) << "the entry is listed";
    EXPECT_EQ(ended, c.endsAtOk);
    EXPECT_EQ(o.error, c.error);
    // After an error the script's result is not compared, only the file variable.
    if (c.error == 0) {
      EXPECT_EQ(o.vars[0], c.result);
    }
    EXPECT_EQ(o.vars[1], c.file);
  }
}

}  // namespace
