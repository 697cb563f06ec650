// A host of our own for the menu exports: builds menus from menu files written by the tests, asks
// for the selected items' code, the status texts and the hot keys, as a host's window would. Its
// manifest asks for an execution level, which the trace's system block reports.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "host/menus.h"
#include "tests/tools/dll_host.h"

namespace {

using LoadFn = uint64_t (*)(HGLOBAL, HWND, uint16_t, uint16_t, MenuFileRecord *, const char *, MenuHotKeyTable *,
                            uint64_t);
using ParseFn = uint64_t (*)(HGLOBAL, HWND, uint16_t, uint32_t, uint16_t, uint64_t, MenuFileRecord *, const char *);
using SelectFn = int32_t (*)(HGLOBAL, HWND, uint64_t, HMENU, uint16_t, uint16_t, char *, uint16_t, MenuFileRecord *,
                             uint32_t);
using HotKeyFn = int32_t (*)(HGLOBAL, HWND, uint16_t, uint16_t, MenuHotKeyTable *);

// Default range of command ids that Load and Select hand to the DLL. The main menu uses 100 to 108
// of it, so 109 lies inside the range but belongs to no item.
constexpr uint16_t FIRST = 100, LAST = 199;

// Every construct of the format: start-up code, popups on three levels, a separator, column
// breaks, hot keys, a hidden item, help texts (also from the next line) and a last title without
// code.
const char *const MAIN_MENU[] = {
    "; start-up comment",
    "    startup = 1",
    "File ; the file menu",
    " &Open\\^O ; opens a file",
    "    open = 1",
    "    ; a comment inside the code",
    "    opened = 2",
    " _Save\\!S ;^",
    "' Saves the current file",
    "\tsave = 1",
    " Recent",
    "  |First\\{F1}",
    "\tfirst = 1",
    "  Second\\ + { F1 }",
    "\tsecond = 1",
    "Tools",
    " Options",
    "  Colours",
    "   Red\\^1 ;red help",
    "\tred = 1",
    "   Green\\{XYZ}",
    "\tgreen = 1",
    " @Hidden\\^H",
    "\thidden = 1",
    "Help\\{F2} ;  top item  ",
    "\thelp = 1",
    "|Last",
};

// Puts end after the last line too, so a file built here never stops in the middle of a line.
// Tests that need such a file write the text out themselves.
std::string Lines(std::initializer_list<const char *> lines, const char *end = "\r\n") {
  std::string text;
  for (const char *l : lines) text += std::string(l) + end;
  return text;
}

std::string MainMenuText() {
  std::string text;
  // The CR LF endings show in the answers: code read back from this menu has a blank where the CR
  // was ("\tsave = 1 \n"), while files written with a bare LF come back without it.
  for (const char *l : MAIN_MENU) text += std::string(l) + "\r\n";
  return text;
}

// CREATE_ALWAYS empties an existing file, so a second call on the same path replaces the text. The
// byte count comes from size(), which lets text with embedded zero bytes, such as the UTF-16 file,
// go out whole. A failed ASSERT leaves just this helper and the caller runs on.
void WriteFileText(const std::string &path, const std::string &text) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD wrote = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &wrote, nullptr);
  CloseHandle(f);
}

// Changes the last-write time alone; the two null arguments leave the creation and access times as
// they are. Call it after WriteFileText, since writing the file stamps it anew.
void SetWriteTime(const std::string &path, const FILETIME &time) {
  HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  SetFileTime(f, nullptr, nullptr, &time);
  CloseHandle(f);
}

// Looks up by position and not by id, because popups have no command id. The buffer starts empty,
// so a position that does not exist reads as "".
std::string MenuText(HMENU menu, int position) {
  char text[200] = "";
  GetMenuStringA(menu, UINT(position), text, sizeof text, MF_BYPOSITION);
  return text;
}

// Holds what the tests share: one hot key table that successive loads in a test add to or reset,
// and mainRecord, which Select passes on. A test first calls Load to fill a record, then asks Code
// for items by that same record.
class MenusHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Open("hostmenu");
    load = dll_host::Export<LoadFn>("LoadStandardMenu");
    parse = dll_host::Export<ParseFn>("ParseStandardMenu");
    select = dll_host::Export<SelectFn>("MenuSelectProcessing");
    hotKey = dll_host::Export<HotKeyFn>("HotKeyCheck");
    // A fatal failure here makes gtest skip the test body, so the tests can call the four pointers
    // without checking them. TearDown still runs.
    ASSERT_TRUE(load && parse && select && hotKey);
    // The pattern makes stray writes visible: the first test expects the table's host bytes to be
    // 0xAB after a load. The count has to be set to 0 afterwards, or the pattern would be taken
    // for a number of entries.
    memset(&keys, 0xAB, sizeof keys);
    keys.count = 0;
  }
  void TearDown() override {
    for (const std::string &f : files) DeleteFileA(f.c_str());
    // Destroys the menus this fixture still owns. A menu attached to a window dies with the
    // window, so a test that calls SetMenu must take it off this list first.
    for (HMENU m : menus) DestroyMenu(m);
    if (window) DestroyWindow(window);
    host.Close();
  }
  // A menu file of the test's own (name: its part of the file name).
  std::string File(const std::string &name, const std::string &text) {
    // The name separates the files of one test, and the process id separates test processes
    // running at the same time.
    std::string path = dll_host::TempPath("hostmenu_" + name + "_" + std::to_string(GetCurrentProcessId()) + ".mnu");
    WriteFileText(path, text);
    files.push_back(path);
    return path;
  }
  // The menu argument picks the target: 0 makes a popup menu, 1 a menu bar, and other values are
  // the handle of an existing menu to append to. The record is cleared first, so lastId and the
  // file's time and size come from this load and not from an earlier one.
  HMENU Load(MenuFileRecord &record, const std::string &path, uint64_t menu = 0, uint16_t index = 0,
             uint16_t first = FIRST, uint16_t last = LAST) {
    memset(&record, 0, sizeof record);
    // Cuts an overlong path to the field and still ends it with a zero.
    lstrcpynA(record.fileName, path.c_str(), sizeof record.fileName);
    record.menuIndex = index;
    HMENU m = reinterpret_cast<HMENU>(load(host.handle, nullptr, first, last, &record, "hostmenu", &keys, menu));
    // Takes ownership just of menus the load has made. An existing menu comes back as the same
    // handle, and adding it again would destroy it twice in TearDown.
    if (m && menu <= 1) menus.push_back(m);
    return m;
  }
  // The code ParseStandardMenu answers; "<0>" for 0 and "<changed>" for -1.
  std::string Code(MenuFileRecord &record, uint16_t id, uint32_t startup = 0, uint16_t first = FIRST) {
    // The answer is a memory handle or one of two special values, 0 and all ones, so both are
    // sorted out before it is used as a handle.
    uint64_t h = parse(host.handle, nullptr, id, startup, first, 0, &record, "hostmenu");
    if (h == 0) return "<0>";
    if (h == ~0ull) return "<changed>";
    HGLOBAL block = reinterpret_cast<HGLOBAL>(h);
    // The text is copied into the string while the block is locked. The block belongs to the
    // caller, who frees it once the copy is made.
    std::string text = static_cast<const char *>(GlobalLock(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return text;
  }
  int32_t Select(uint16_t id, uint16_t flags, HMENU menu, std::string &text, uint32_t useGiven = 1) {
    char buffer[300];
    // The filling proves that the call wrote the text itself: the "" expected for a closed menu
    // comes out only if the first byte was set to zero.
    memset(buffer, 'x', sizeof buffer);
    // Id and flags are packed as in the wParam of WM_MENUSELECT, id in the low word: id 3 with
    // MF_POPUP (0x10) gives 0x00100003. The cast comes before the shift because 0xFFFF shifted by
    // 16 does not fit an int.
    int32_t answer = select(host.handle, window, uint64_t(flags) << 16 | id, menu, FIRST, LAST, buffer, sizeof buffer,
                            &mainRecord, useGiven);
    text = buffer;
    return answer;
  }
  // Made on first use, so tests without window work create none. It belongs to the test's thread,
  // whose queue PostedCommand reads.
  HWND Window() {
    if (!window)
      window = CreateWindowExA(0, "STATIC", "hostmenu window", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
    return window;
  }
  // The command id of a WM_COMMAND posted to the window, or -1.
  int PostedCommand() {
    // Takes out every waiting WM_COMMAND and keeps the last id, so nothing is left over to be
    // counted for the next key.
    MSG msg;
    int id = -1;
    while (PeekMessageA(&msg, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) id = int(LOWORD(msg.wParam));
    return id;
  }
  // Sets the calling thread's key table, where the high bit 0x80 means down. Keys not listed
  // become up, so a call also clears what the previous case held down.
  void Modifiers(std::initializer_list<int> down) {
    BYTE state[256] = {};
    for (int vk : down) state[vk] = 0x80;
    SetKeyboardState(state);
  }

  dll_host::Context host;
  LoadFn load = nullptr;
  ParseFn parse = nullptr;
  SelectFn select = nullptr;
  HotKeyFn hotKey = nullptr;
  // Lives through all loads of one test; a load with index 0 starts it afresh and index 1 appends.
  MenuHotKeyTable keys;
  // Select always passes this record, so a test of status texts must load its menu into it. It has
  // no defined content before the first Load.
  MenuFileRecord mainRecord;
  std::vector<std::string> files;
  std::vector<HMENU> menus;
  HWND window = nullptr;
};

// Ids go to items in file order, and popups get none: Open 100, Save 101, First 102, Second 103,
// Red 104, Green 105, Hidden 106, Help 107, Last 108. The hidden item takes an id although no
// entry shows it.
TEST_F(MenusHost, BuildsEveryEntryOfTheFile) {
  HMENU menu = Load(mainRecord, File("main", MainMenuText()));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(host.Log(), "") << "no error box";
  EXPECT_EQ(mainRecord.lastId, 108) << "nine items from 100";
  EXPECT_NE(std::string(mainRecord.fileName).find("hostmenu_main_"), std::string::npos);

  ASSERT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(MenuText(menu, 0), "File");
  EXPECT_EQ(MenuText(menu, 1), "Tools");
  EXPECT_EQ(MenuText(menu, 2), "Help\t{F2}");
  EXPECT_EQ(MenuText(menu, 3), "Last");
  EXPECT_EQ(GetMenuItemID(menu, 2), 107u);
  EXPECT_EQ(GetMenuItemID(menu, 3), 108u);
  EXPECT_TRUE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_MENUBARBREAK) << "'|' on level 0 starts a column";

  HMENU file = GetSubMenu(menu, 0);
  // The separator counts as an entry, so the order is Open, separator, Save, Recent, and Save sits
  // at position 2.
  ASSERT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(MenuText(file, 0), "&Open\tCtrl+O");
  EXPECT_EQ(GetMenuItemID(file, 0), 100u);
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR) << "'_' puts a separator before Save";
  EXPECT_EQ(MenuText(file, 2), "Save\tAlt+S");
  EXPECT_EQ(GetMenuItemID(file, 2), 101u);
  EXPECT_EQ(MenuText(file, 3), "Recent");
  HMENU recent = GetSubMenu(file, 3);
  ASSERT_EQ(GetMenuItemCount(recent), 2);
  EXPECT_EQ(MenuText(recent, 0), "First\t{F1}");
  EXPECT_FALSE(GetMenuState(recent, 0, MF_BYPOSITION) & MF_MENUBARBREAK) << "'|' below level 0 is only skipped";
  EXPECT_EQ(MenuText(recent, 1), "Second\tShift+{F1}") << "blanks of the notation dropped";
  EXPECT_EQ(GetMenuItemID(recent, 1), 103u);

  HMENU tools = GetSubMenu(menu, 1);
  ASSERT_EQ(GetMenuItemCount(tools), 1) << "the hidden item is not shown";
  HMENU colours = GetSubMenu(GetSubMenu(tools, 0), 0);
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(MenuText(colours, 0), "Red\tCtrl+1");
  EXPECT_EQ(GetMenuItemID(colours, 0), 104u);
  EXPECT_EQ(MenuText(colours, 1), "Green\t{XYZ}");

  // Hot keys in file order: {code, id}.
  const MenuHotKey expected[] = {{0x404F, 100}, {0x3053, 101}, {0x1070, 102}, {0x9070, 103},
                                 {0x5031, 104}, {0x0000, 105}, {0x4048, 106}, {0x1071, 107}};
  ASSERT_EQ(keys.count, 8);
  // The low byte is the character or virtual key and the high bits say how it is pressed: 0x404F
  // is Ctrl with 'O' (0x4F), 0x3053 Alt with 'S', 0x1070 the F1 key (0x70), 0x9070 the same with
  // Shift. The unknown name {XYZ} keeps its place in the table with code 0, while Last, which has
  // no notation, adds no entry.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(keys.entries[i].code, expected[i].code) << "hot key " << i;
    EXPECT_EQ(keys.entries[i].id, expected[i].id) << "hot key " << i;
  }
  for (uint8_t b : keys.host) EXPECT_EQ(b, 0xAB) << "the host's bytes are left alone";

  EXPECT_EQ(host.Var("%MA100"), "opens a file");
  EXPECT_EQ(host.Var("%MA101"), "' Saves the current file ") << "';^' takes the next line as it stands (its CR a blank)";
  EXPECT_EQ(host.Var("%MA104"), "red help");
  EXPECT_EQ(host.Var("%MA107"), "top item");
  EXPECT_EQ(host.Var("%MA102"), "") << "no help text, no variable";
  // A popup has no id to name its variable by, so the name carries its handle, cut to 32 bits and
  // written as a signed decimal number.
  EXPECT_EQ(host.Var(("%PA" + std::to_string(int32_t(uintptr_t(file)))).c_str()), "the file menu");
}

TEST_F(MenusHost, BarModeBreaksColumnsAndDropsTheTopLevelTab) {
  HMENU bar = Load(mainRecord, File("bar", MainMenuText()), 1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(MenuText(bar, 2), "Help{F2}");
  HMENU recent = GetSubMenu(GetSubMenu(bar, 0), 3);
  EXPECT_TRUE(GetMenuState(recent, 0, MF_BYPOSITION) & MF_MENUBARBREAK) << "'|' breaks on every level of a bar";
  // An existing menu gets the entries appended.
  HMENU existing = CreatePopupMenu();
  // Load does not take over a menu it was given, so the test lists it for TearDown itself.
  menus.push_back(existing);
  AppendMenuA(existing, MF_STRING, 50, "Before");
  MenuFileRecord other;
  EXPECT_EQ(Load(other, File("append", Lines({"Only", "\tx = 1"})), uint64_t(existing)), existing);
  ASSERT_EQ(GetMenuItemCount(existing), 2);
  EXPECT_EQ(MenuText(existing, 1), "Only");
}

TEST_F(MenusHost, SelectedItemsCode) {
  ASSERT_NE(Load(mainRecord, File("code", MainMenuText())), nullptr);
  // An item's code runs from the line after its title to the next title, comment lines included.
  // Item 108 has no code and answers an empty text, which differs from the "<0>" of a failure.
  const struct {
    uint16_t id;
    const char *code;
  } cases[] = {
      {100, "    open = 1 \n    ; a comment inside the code \n    opened = 2 \n"},
      {101, "\tsave = 1 \n"},
      {103, "\tsecond = 1 \n"},
      {106, "\thidden = 1 \n"},
      {107, "\thelp = 1 \n"},
      {108, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Code(mainRecord, c.id), c.code) << "item " << c.id;
  EXPECT_EQ(Code(mainRecord, 0, 1), "    startup = 1 \n") << "the start-up code";
  EXPECT_EQ(host.Var("param0"), "0") << "the parameters are reset";
  // Checked before the failing id, so that the box text read below can come from that id alone.
  EXPECT_EQ(host.Log(), "");
  EXPECT_EQ(Code(mainRecord, 109), "<0>") << "beyond the items";
  const std::string log = host.Log();
  EXPECT_NE(log.find("Menu file ended unexpectedly, or menu is invalid."), std::string::npos) << log;
  EXPECT_NE(log.find("|Last"), std::string::npos) << "the box shows the last line: " << log;
}

TEST_F(MenusHost, CodeToTheEndStartupCodeAndIncludes) {
  MenuFileRecord r;
  ASSERT_NE(Load(r, File("toend", "A\n\ta = 1\n\tb = 2")), nullptr);
  EXPECT_EQ(Code(r, 100), "\ta = 1\n\tb = 2");
  // Id 0 together with the start-up flag asks for the lines before the first title; this file
  // begins with a title.
  EXPECT_EQ(Code(r, 0, 1), "<0>") << "no start-up code: 0 without a box";
  // A file of nothing but code still gives a menu, one without items, and its whole text is the
  // start-up code.
  ASSERT_NE(Load(r, File("onlycode", "\tx = 1\n\ty = 2\n")), nullptr);
  EXPECT_EQ(Code(r, 0, 1), "\tx = 1\n\ty = 2\n");
  EXPECT_EQ(host.Log(), "");
  const std::string included = File("included", "B ; from the included file\n\tb = 1\n");
  // Ids run on through the included file: A gets 100 and B, which stands in the other file, gets
  // 101.
  ASSERT_NE(Load(r, File("includer", "A\n\ta = 1\n#include \"" + included + "\"\n")), nullptr);
  EXPECT_EQ(r.lastId, 101);
  EXPECT_EQ(host.Var("%MA101"), "from the included file");
  // Tests the beginning only, since rfind from position 0 can match nowhere else; what follows the
  // included code is left open.
  EXPECT_EQ(Code(r, 101).rfind("\tb = 1\n", 0), 0u);
  // UTF-16 with its byte order mark, low byte first. The digit 1 follows a full three-digit octal
  // escape, because a shorter one would swallow it. The length is passed explicitly below, as the
  // text is full of zero bytes, and the literal's own terminator is left off.
  const char wide[] = "\xFF\xFE" "W\0\n\0\t\0w\0 \0=\0 \0001\0\n\0";
  ASSERT_NE(Load(r, File("utf16", std::string(wide, sizeof wide - 1))), nullptr);
  EXPECT_EQ(Code(r, 100), "\tw = 1\n") << "a UTF-16 file";
}

TEST_F(MenusHost, ChangedFileIsReportedByItsFullTimeAndSize) {
  const std::string path = File("changed", MainMenuText());
  // An even second: the DOS time cannot tell it from the second after it.
  SYSTEMTIME st = {2026, 1, 4, 1, 10, 0, 0, 0};
  FILETIME base;
  SystemTimeToFileTime(&st, &base);
  // Must come after the file is written and before the load, which notes the time in the record
  // for the later comparison.
  SetWriteTime(path, base);
  ASSERT_NE(Load(mainRecord, path), nullptr);
  EXPECT_EQ(Code(mainRecord, 101), "\tsave = 1 \n");

  // The two halves are joined into one 64-bit number so that the addition carries from the low
  // half into the high one.
  ULARGE_INTEGER later{{base.dwLowDateTime, base.dwHighDateTime}};
  later.QuadPart += 10000000;   // one second
  SetWriteTime(path, FILETIME{later.LowPart, later.HighPart});
  EXPECT_EQ(Code(mainRecord, 101), "<changed>") << "one second later, same DOS time";
  EXPECT_NE(host.Log().find("QOR Processor menu(s) will be reloaded"), std::string::npos);

  ASSERT_NE(Load(mainRecord, path), nullptr);
  std::string text = MainMenuText();
  // The first lower-case "save" is the code line, as the title and its help text are spelled with
  // a capital. The exchange keeps the length; the extra line end written below is what makes the
  // file two bytes longer.
  text[text.find("save")] = 'S';
  WriteFileText(path, text + "\r\n");
  // Puts back the time the record knows, which leaves the size as the difference to be noticed.
  SetWriteTime(path, FILETIME{later.LowPart, later.HighPart});
  EXPECT_EQ(Code(mainRecord, 101), "<changed>") << "same time, other size";
  ASSERT_NE(Load(mainRecord, path), nullptr);
  EXPECT_EQ(Code(mainRecord, 101), "\tSave = 1 \n") << "reloaded";
  DeleteFileA(path.c_str());
  host.ClearLog();
  EXPECT_EQ(Code(mainRecord, 101), "<0>");
  EXPECT_NE(host.Log().find("Menu file re-open error"), std::string::npos);
}

// The faults sit before or inside the first top-level entry, and that entry is not yet in the menu
// when the load stops, hence 0 items throughout. A structure error still returns the menu; only
// the file that cannot be opened gives null.
TEST_F(MenusHost, StructureErrors) {
  const struct {
    const char *name;
    std::string text;
    const char *message;
    const char *line;   // the line the second box shows
    int items;          // entries of the menu returned
  } cases[] = {
      {"nofirst", "\tcode = 1\n Sub\n\tx = 1\n", "Need First level menu title.  Not found.", " Sub", 0},
      {"twotops", "A\nB\n\tx = 1\n", "Need batch code or second level menu title. Not found.", "B", 0},
      {"deepcode", "A\n\tx = 1\n B\n", "Need batch code or top level menu title. Not found.", " B", 0},
      {"fourth", "A\n B\n  C\n   D\n   E\n", "Need batch code after fourth level menutitle.  Not found", "   E", 0},
      {"skiplevel", "A\n  B\n", "Need batch code or second level menu title. Not found.", "  B", 0},
      {"second", "A\n B\n\tx = 1\n   C\n", "Need batch code or 1st or 2nd level menu title. Not found.", "   C", 0},
  };
  for (const auto &c : cases) {
    host.ClearLog();
    MenuFileRecord r;
    HMENU m = Load(r, File(c.name, c.text));
    ASSERT_NE(m, nullptr) << c.name << ": the menu as far as it was built";
    EXPECT_EQ(GetMenuItemCount(m), c.items) << c.name;
    const std::string log = host.Log();
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find("Unexpected menu line.  Check for proper indentation."), std::string::npos) << c.name;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name;
  }
  host.ClearLog();
  MenuFileRecord r;
  EXPECT_EQ(Load(r, dll_host::TempPath("hostmenu_missing.mnu")), nullptr);
  EXPECT_NE(host.Log().find("Menu file file open error"), std::string::npos);
}

TEST_F(MenusHost, IdsRunOut) {
  MenuFileRecord r;
  // Two ids, 100 and 101, for three items: A and B are built, and C is the line that fails.
  HMENU m = Load(r, File("ids", Lines({"A", "\ta = 1", "B", "\tb = 1", "C", "\tc = 1"})), 0, 0, 100, 101);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetMenuItemCount(m), 2) << "the menu built so far";
  EXPECT_EQ(r.lastId, 101);
  const std::string log = host.Log();
  EXPECT_NE(log.find("Too many menu items defined for current application."), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected menu line."), std::string::npos) << log;
}

TEST_F(MenusHost, OverlongLineIsConsumedWhole) {
  // What follows the first 2052 bytes of a line would read as a new title.
  const std::string tail = "Bogus";
  // The line has 2115 characters, so reading it in pieces of 2052 would leave a rest that starts
  // in column 0 and looks like a title. The long title has 2106, and its "Other" would be taken
  // for a further item in the same way.
  const std::string longLine = "\tx = \"" + std::string(2100, 'y') + "\" ; " + tail;
  const std::string longTitle = "T" + std::string(2100, ' ') + "Other";
  MenuFileRecord r;
  HMENU m = Load(r, File("long", "A\n" + longLine + "\n\tz = 1\n" + longTitle + "\n\tt = 1\n"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(host.Log(), "");
  ASSERT_EQ(GetMenuItemCount(m), 2);
  EXPECT_EQ(MenuText(m, 1), "T");
  EXPECT_EQ(r.lastId, 101);
  EXPECT_EQ(Code(r, 100), longLine + "\n\tz = 1\n") << "the long line comes back whole";
  EXPECT_EQ(Code(r, 101), "\tt = 1\n");
}

TEST_F(MenusHost, TitleTextsAndHotKeyForms) {
  MenuFileRecord r;
  const std::string fifty(50, 'n');
  const std::string semicolonLate = std::string(44, 'k') + ";late help";
  // The temporary string behind c_str() lives until the end of this statement, and Lines has
  // copied it by then. The ';' of the second title stands at offset 44, past the 38 characters
  // that are kept.
  HMENU m = Load(r, File("titles", Lines({("A" + fifty).c_str(), "\tx = 1", semicolonLate.c_str(), "\tx = 2",
                                           "Caret ;^ word", "\tx = 3", "Tab\there\\!{f5}", "\tx = 4",
                                           "Single\\^{b}", "\tx = 5"})));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MenuText(m, 0), "A" + std::string(37, 'n')) << "cut to 38 characters";
  EXPECT_EQ(MenuText(m, 1), std::string(38, 'k')) << "a ';' beyond the cut does not cut further";
  EXPECT_EQ(host.Var("%MA101"), "late help");
  EXPECT_EQ(host.Var("%MA102"), "^ word") << "a caret with a word after it is help text";
  EXPECT_EQ(MenuText(m, 3), "Tab here\tAlt+{f5}") << "a tab of the text shows as a blank";
  // Three of the five titles have no hot key notation and add nothing to the table.
  ASSERT_EQ(keys.count, 2);
  EXPECT_EQ(keys.entries[0].code, 0x3074) << "names in braces are read in upper case";
  EXPECT_EQ(keys.entries[1].code, 0x4042) << "a one-character name counts as that character";
}

TEST_F(MenusHost, IndexZeroEmptiesTheHotKeyTable) {
  const std::string main = File("keys", MainMenuText());
  Load(mainRecord, main);
  ASSERT_EQ(keys.count, 8);
  MenuFileRecord second;
  // Its own id range, 200 to 299, keeps the two menus' items apart; its one hot key goes to place
  // 8, behind the eight of the first menu.
  Load(second, File("keys2", Lines({"X\\{F9}", "\tx = 1"})), 0, 1, 200, 299);
  ASSERT_EQ(keys.count, 9) << "index 1 appends";
  EXPECT_EQ(keys.entries[8].id, 200);
  EXPECT_EQ(host.Var("%MB200"), "") << "letter B for index 1";
  EXPECT_EQ(host.Var("%MA100"), "") << "every earlier help variable dropped";
  Load(mainRecord, main);
  EXPECT_EQ(keys.count, 8) << "index 0 starts afresh";
}

TEST_F(MenusHost, StatusTexts) {
  HWND w = Window();
  ASSERT_NE(w, nullptr);
  HMENU bar = Load(mainRecord, File("status", MainMenuText()), 1);
  ASSERT_NE(bar, nullptr);
  SetMenu(w, bar);
  menus.clear();   // the window destroys its menu
  HMENU file = GetSubMenu(bar, 0), recent = GetSubMenu(file, 3);
  // Id 50 lies outside the range Select passes, so it stands for an item that belongs to the host:
  // answer 4, with the text made from the entry without '&' and hot key.
  AppendMenuA(file, MF_STRING, 50, "&Open\tCtrl+O");
  std::string text;
  // Flags of 0xFFFF with no menu are how WM_MENUSELECT says that the menu was closed.
  EXPECT_EQ(Select(0, 0xFFFF, nullptr, text), 0) << "the menu closed";
  EXPECT_EQ(text, "");
  EXPECT_EQ(Select(100, 0, bar, text), 1);
  EXPECT_EQ(text, "opens a file");
  EXPECT_EQ(Select(102, 0, bar, text), 1);
  EXPECT_EQ(text, "\"First\" menu item") << "no help: the entry's own text";
  EXPECT_EQ(Select(50, 0, bar, text), 4);
  EXPECT_EQ(text, "\"Open\" menu item");
  EXPECT_EQ(Select(0, 0, bar, text), 5);
  // For a popup, the text belongs to the menu whose handle is passed: file has a help text and
  // answers 1, while recent has none and answers 3 with its title.
  EXPECT_EQ(Select(3, MF_POPUP, file, text, 0), 1);
  EXPECT_EQ(text, "the file menu");
  EXPECT_EQ(Select(3, MF_POPUP, recent, text, 0), 3);
  EXPECT_EQ(text, "\"Recent\" popup menu");
  EXPECT_EQ(Select(SC_CLOSE, MF_SYSMENU, nullptr, text, 0), 1);
  EXPECT_EQ(text, "Close down application");
  EXPECT_EQ(Select(SC_KEYMENU, MF_SYSMENU, nullptr, text, 0), 2);
  EXPECT_EQ(text, " menu item") << "no text of its own in the system menu";
}

TEST_F(MenusHost, HotKeysBecomeCommands) {
  HWND w = Window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(Load(mainRecord, File("hotkeys", MainMenuText())), nullptr);
  host.Run("IntControl(70, 0, 1, 0, 0)\n");   // no wait after the posted command, which would pump it away
  const struct {
    std::initializer_list<int> modifiers;
    uint16_t message, key;
    int id;
  } cases[] = {
      {{VK_CONTROL}, WM_CHAR, 15, 100},        // Ctrl+O arrives as character 15
      {{VK_MENU}, WM_KEYDOWN, 'S', 101},
      {{}, WM_KEYDOWN, VK_F1, 102},
      {{VK_SHIFT}, WM_KEYDOWN, VK_F1, 103},
      {{VK_CONTROL}, WM_KEYDOWN, '1', 104},
      {{VK_CONTROL}, WM_CHAR, 8, 106},         // Ctrl+H
      {{}, WM_KEYDOWN, VK_F2, 107},
      {{}, WM_CHAR, 'o', -1},
      {{VK_SHIFT}, WM_KEYDOWN, VK_SHIFT, -1},
  };
  for (const auto &c : cases) {
    // The call gets just the message and the key, so the modifiers must be in the thread's key
    // table before it.
    Modifiers(c.modifiers);
    EXPECT_EQ(hotKey(host.handle, w, c.message, c.key, &keys), c.id > 0 ? 1 : 0) << "key " << c.key;
    EXPECT_EQ(PostedCommand(), c.id) << "key " << c.key;
  }
  Modifiers({});
  // A code without modifier bits is a plain character. Both entries carry the same one, and the
  // 'q' sent below matches the capital.
  MenuHotKeyTable twice = {};
  twice.count = 2;
  twice.entries[0] = {'Q', 7};
  twice.entries[1] = {'Q', 8};
  EXPECT_EQ(hotKey(host.handle, w, WM_CHAR, 'q', &twice), 1);
  EXPECT_EQ(PostedCommand(), 7) << "the first entry wins";
  EnableWindow(w, FALSE);
  EXPECT_EQ(hotKey(host.handle, w, WM_CHAR, 'q', &twice), 1) << "a hot key, also for a disabled window";
  EXPECT_EQ(PostedCommand(), -1) << "nothing posted to it";
  EXPECT_EQ(hotKey(nullptr, w, WM_CHAR, 'q', &twice), 0) << "no context";
}

TEST(HostModule, SystemBlockReportsTheManifest) {
  dll_host::Context host;
  host.Open("hostmenu");
  const std::string trace = dll_host::TempPath("hostmenu_trace_" + std::to_string(GetCurrentProcessId()) + ".txt");
  host.Run("x = DebugTrace(101, \"" + trace + "\")\nx = DebugTrace(208)\n");
  // No sharing is allowed, so this open succeeds only after the trace file has been closed by its
  // writer.
  HANDLE f = CreateFileA(trace.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char text[4096] = "";
  DWORD got = 0;
  // One byte less than the buffer, which is zero-filled, so the text always ends in a zero for
  // strstr.
  ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  DeleteFileA(trace.c_str());
  host.Close();
  // The level from the manifest is fixed and compared in full. The elevation level depends on how
  // the tests were started, so just its label is expected.
  EXPECT_NE(strstr(text, "\r\nUAC Manifest Settings: level=\"asInvoker\" uiAccess=\"false\"\r\nUAC Elevation Level: "),
            nullptr)
      << text;
}

}  // namespace
