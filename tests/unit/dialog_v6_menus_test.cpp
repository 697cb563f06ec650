// The menus of the 6.2 dialogs: the hot-key grammar of item texts, item places and states, and
// dialogs with a menu bar and context menus driven from a second thread as a user would.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include "dialogs/dialog_v6.h"
#include "tests/unit/script_runner.h"

namespace {

// What the system calls a key, as the shown texts use it.
std::wstring SystemKeyName(UINT vk) {
  // The zeroed buffer makes a key the system can't name come back as an empty string, and the
  // Grammar test checks for that before it relies on the names.
  wchar_t name[64] = {};
  // The scan code goes into bits 16 and up. Bit 25 tells the system not to distinguish left from
  // right keys, so Ctrl, Shift and Alt get their general names.
  GetKeyNameTextW(LPARAM(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16 | (LPARAM(1) << 25), name, 64);
  return name;
}
std::wstring Mod(UINT vk) { return SystemKeyName(vk) + L"+"; }

// Declared ahead because the accelerator table test reads menu texts before the definition further
// down.
std::wstring ItemText(HMENU m, int position);

// One row of the grammar table. Rows with ok 0 repeat the input in shown, since a refused text
// must come back unchanged and leave no accelerator.
struct HotkeyCase {
  const char *what;
  std::wstring text;
  int ok;
  std::wstring shown;   // the text afterwards
  BYTE flags;           // 0: no accelerator
  WORD key;
};

// Feeds each text to ParseMenuHotkey, which rewrites the text in place and appends the accelerator
// to the record. The expected texts are built from the system's own key names, so they hold under
// other keyboard layouts and languages.
TEST(DlgMenusHotkey, Grammar) {
  // Stops here because empty key names would make the expected texts below meaningless.
  ASSERT_FALSE(SystemKeyName('O').empty()) << "the system names keys";
  const std::wstring ctrl = Mod(VK_CONTROL), shift = Mod(VK_SHIFT), alt = Mod(VK_MENU);
  const HotkeyCase cases[] = {
      {"ctrl letter", L"Open\\^O", 1, L"Open\t" + ctrl + SystemKeyName('O'), FVIRTKEY | FCONTROL, 'O'},
      {"alt shift named key", L"Run\\!+{F5}", 1, L"Run\t" + alt + shift + SystemKeyName(VK_F5),
       FVIRTKEY | FALT | FSHIFT, VK_F5},
      {"modifiers in the order written", L"Run\\+!{F5}", 1, L"Run\t" + shift + alt + SystemKeyName(VK_F5),
       FVIRTKEY | FALT | FSHIFT, VK_F5},
      {"lower-case letter", L"Save\\^s", 1, L"Save\t" + ctrl + SystemKeyName('S'), FVIRTKEY | FCONTROL, 'S'},
      {"blanks skipped", L"Save\\ ^ s ", 1, L"Save\t" + ctrl + SystemKeyName('S'), FVIRTKEY | FCONTROL, 'S'},
      {"key without modifier", L"Next\\{F3}", 1, L"Next\t" + SystemKeyName(VK_F3), FVIRTKEY, VK_F3},
      {"braced name in lower case", L"Go\\{f5}", 1, L"Go\t" + SystemKeyName(VK_F5), FVIRTKEY, VK_F5},
      {"one-character braced name", L"All\\^{a}", 1, L"All\t" + ctrl + SystemKeyName('A'), FVIRTKEY | FCONTROL, 'A'},
      {"digit", L"One\\!1", 1, L"One\t" + alt + SystemKeyName('1'), FVIRTKEY | FALT, '1'},
      {"two backslashes", L"C:\\\\temp", 1, L"C:\\temp", 0, 0},
      {"two backslashes then a key", L"a\\\\b\\^B", 1, L"a\\b\t" + ctrl + SystemKeyName('B'), FVIRTKEY | FCONTROL, 'B'},
      {"plain text", L"Plain", 1, L"Plain", 0, 0},
      {"modifier without key", L"Bad\\^", 0, L"Bad\\^", 0, 0},
      {"modifiers and blanks only", L"Bad\\^+ ", 0, L"Bad\\^+ ", 0, 0},
      {"braced name followed by text", L"Bad\\{F5}x", 0, L"Bad\\{F5}x", 0, 0},
      {"two keys", L"Bad\\^OP", 0, L"Bad\\^OP", 0, 0},
      {"trailing backslash", L"Bad\\", 0, L"Bad\\", 0, 0},
      {"unknown name", L"Bad\\{NOSUCH}", 0, L"Bad\\{NOSUCH}", 0, 0},
      {"unclosed name", L"Bad\\{F5", 0, L"Bad\\{F5", 0, 0},
      {"empty name", L"Bad\\{}", 0, L"Bad\\{}", 0, 0},
      {"the table's end marker", L"Bad\\{xyz}", 0, L"Bad\\{xyz}", 0, 0},
      {"name over 32 characters", L"Bad\\{" + std::wstring(33, L'A') + L"}", 0, L"Bad\\{" + std::wstring(33, L'A') + L"}", 0, 0},
  };
  for (const HotkeyCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh context and record for each row keep errors and accelerators from carrying over to
    // the next one.
    TestContext t;
    DialogRecord d{};
    // Leaves room for the entry: the parser refuses a hot key once there are as many entries as
    // menu items.
    d.menuItemCount = 4;
    // The parser changes its argument, so it works on a copy of the constant row.
    std::wstring text = c.text;
    t.ctx()->ErrorNumber = 0;
    EXPECT_EQ(ParseMenuHotkey(t.ctx(), &d, 507, text), c.ok);
    EXPECT_EQ(text, c.shown);
    EXPECT_EQ(t.ctx()->ErrorNumber, c.ok ? 0u : 3989u);
    // An ASSERT, because the checks below read element 0.
    ASSERT_EQ(d.accelerators.size(), c.flags ? 1u : 0u);
    if (c.flags) {
      EXPECT_EQ(d.accelerators[0].fVirt, c.flags);
      EXPECT_EQ(d.accelerators[0].key, c.key);
      // The item's command number passed to the parser must end up in the entry, so that the key
      // raises the same command as a click on the item.
      EXPECT_EQ(d.accelerators[0].cmd, 507);
    }
  }
}

// The shown text stays within its 2049 units; the entries within one per item.
TEST(DlgMenusHotkey, Bounds) {
  TestContext t;
  DialogRecord d{};
  // One item allows one accelerator. The first two texts below have no hot key and use up nothing,
  // so the entry is still free for the third.
  d.menuItemCount = 1;
  std::wstring plain(3000, L'p');
  EXPECT_EQ(ParseMenuHotkey(t.ctx(), &d, 500, plain), 1);
  EXPECT_EQ(plain.size(), 3000u) << "a text without hot key or backslashes is kept";
  // 3002 units go in. The doubled backslash becomes one unit and 2048 letters follow it, which
  // makes 2049.
  std::wstring doubled = L"\\\\" + std::wstring(3000, L'a');
  EXPECT_EQ(ParseMenuHotkey(t.ctx(), &d, 500, doubled), 1);
  EXPECT_EQ(doubled, L"\\" + std::wstring(2048, L'a')) << "the scan ends at 2049 units";
  // 2047 letters and the tab take 2048 units, so one unit is left for the key names.
  std::wstring full = std::wstring(2047, L'a') + L"\\^O";
  EXPECT_EQ(ParseMenuHotkey(t.ctx(), &d, 500, full), 1);
  EXPECT_EQ(full.size(), 2049u) << "the names are cut to the room that is left";
  // The last unit is left out of the comparison because it is the first character of a system key
  // name, which varies.
  EXPECT_EQ(full.substr(0, 2048), std::wstring(2047, L'a') + L"\t");
  ASSERT_EQ(d.accelerators.size(), 1u);
  // The grammar of this text is right. It fails because the record already holds its one permitted
  // entry.
  std::wstring second = L"More\\^M";
  EXPECT_EQ(ParseMenuHotkey(t.ctx(), &d, 501, second), 0) << "no entry beyond one per item";
  EXPECT_EQ(d.accelerators.size(), 1u);
}

// The lookup itself is case-sensitive: F5 is found and f5 gives 0. The Grammar test accepts {f5}
// all the same, so the parser has to deal with case outside this function. 0 stands for a name
// that is not found, the empty one included.
TEST(DlgMenusHotkey, NameLookup) {
  struct Case {
    const wchar_t *name;
    uint8_t vk;
  } cases[] = {{L"F5", VK_F5},       {L"F16", VK_F16},   {L"NUMPAD*", VK_MULTIPLY}, {L"ESC", VK_ESCAPE},
               {L"BACKSPACE", 8},    {L"PGDN", VK_NEXT}, {L"TAB", VK_TAB},          {L"SP", VK_SPACE},
               {L"f5", 0},           {L"NOSUCH", 0},     {L"", 0}};
  // The names are plain ASCII, so narrowing them character by character for the failure message
  // loses nothing.
  for (const Case &c : cases) EXPECT_EQ(LookupHotkeyNameW(c.name), c.vk) << std::string(c.name, c.name + wcslen(c.name));
}

// Lists the command numbers in menu order. An item that opens a submenu would show as -1, since
// the system gives no command number for it.
std::vector<int> ItemIds(HMENU m) {
  std::vector<int> ids;
  for (int i = 0; i < GetMenuItemCount(m); ++i) ids.push_back(int(GetMenuItemID(m, i)));
  return ids;
}

TEST(DlgMenusMenu, InsertPositionsAndStates) {
  HMENU m = CreatePopupMenu();
  ASSERT_TRUE(m);
  // Item by item the menu becomes 500; 501, 500; 501, 502, 500; 501, 502, 503, 500; and at last
  // 504 in front. The second 20 goes behind the first, which keeps equal values in definition
  // order.
  const int32_t values[] = {30, 10, 20, 20, 5};
  for (int i = 0; i < 5; ++i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_DATA | MIIM_STRING;
    info.wID = UINT(500 + i);
    // The value is stored with the item, so that the place of a later item can be found from the
    // menu and the new value alone.
    info.dwItemData = ULONG_PTR(values[i]);
    info.dwTypeData = const_cast<wchar_t *>(L"item");
    // TRUE makes the number a position and not a command number.
    ASSERT_TRUE(InsertMenuItemW(m, UINT(MenuInsertPosition(m, values[i])), TRUE, &info));
  }
  EXPECT_EQ(ItemIds(m), (std::vector<int>{504, 501, 502, 503, 500})) << "by value; equal values in definition order";

  struct Case {
    const char *what;
    uint32_t style;
    UINT state, type;
  } cases[] = {
      {"plain", 0, 0, 0},
      {"check", CS_MENUCHECK, MFS_CHECKED, 0},
      {"radio", CS_MENURADIO, MFS_CHECKED, MFT_RADIOCHECK},
      {"disabled and checked", uint32_t(CS_DISABLED) | CS_MENUCHECK, MFS_GRAYED | MFS_CHECKED, 0},
      {"separator", CS_MENUSEP, 0, MFT_SEPARATOR},
      {"column break", CS_MENUBREAK, 0, MFT_MENUBARBREAK},
  };
  // The rows are applied to the same item one after another, so each also proves that the style
  // before it is cleared: the separator row must lose the check mark, and the column break row
  // must lose the separator type.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ApplyMenuItemStyle(m, 1, 77, c.style), 1);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_FTYPE | MIIM_DATA;
    ASSERT_TRUE(GetMenuItemInfoW(m, 1, TRUE, &info));
    // The masks leave out state and type bits that the test does not set, such as highlighting.
    EXPECT_EQ(info.fState & (MFS_CHECKED | MFS_GRAYED), c.state);
    EXPECT_EQ(info.fType & (MFT_RADIOCHECK | MFT_SEPARATOR | MFT_MENUBARBREAK), c.type);
    // The value passed along with the style replaces the item data, so the item keeps a value to
    // be ordered by.
    EXPECT_EQ(info.dwItemData, 77u);
  }
  // Position 1 holds item 501. Removing it moves the later items up by one.
  EXPECT_EQ(ApplyMenuItemStyle(m, 1, 10, CS_INVISIBLE), 1);
  EXPECT_EQ(ItemIds(m), (std::vector<int>{504, 502, 503, 500})) << "an invisible item leaves its menu";
  DestroyMenu(m);
}

// A new text makes a new table also when only the key changed; a refused text changes nothing.
TEST(DlgMenusMenu, NewTextsAndTheAcceleratorTable) {
  TestContext t;
  DialogRecord d{};
  ControlRecord item{};
  item.kind = KIND_MENUITEM;
  item.text = L"Open\\^O";
  d.ctx = t.ctx();
  d.controls = {&item};
  d.menuItemCount = 1;
  item.menu = CreatePopupMenu();
  // The hot key has to be parsed before the item is inserted: the call turns item.text into the
  // shown text, which the menu then gets, and records the entry that the table is built from.
  ASSERT_EQ(ParseMenuHotkey(t.ctx(), &d, 500, item.text), 1);
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STRING;
  info.wID = 500;
  info.dwTypeData = const_cast<wchar_t *>(item.text.c_str());
  ASSERT_TRUE(InsertMenuItemW(item.menu, 0, TRUE, &info));
  BuildAcceleratorTable(&d);
  // Reads the keys back from the system's table rather than from the accelerators vector, so a
  // table that was not rebuilt shows up. No table gives an empty string.
  auto tableKeys = [&] {
    std::string keys;
    ACCEL entries[4];
    const int n = d.acceleratorTable ? CopyAcceleratorTableW(d.acceleratorTable, entries, 4) : 0;
    for (int i = 0; i < n; ++i) keys += char(entries[i].key);
    return keys;
  };
  EXPECT_EQ(tableKeys(), "O");
  EXPECT_EQ(SetMenuItemText(t.ctx(), &d, nullptr, 0, L"Open\\^P"), 1);
  // Comparing only the number of entries would miss this change, as it is one before and one
  // after.
  EXPECT_EQ(tableKeys(), "P") << "the same count of entries, another key";
  EXPECT_EQ(ItemText(item.menu, 0), L"Open\t" + Mod(VK_CONTROL) + SystemKeyName('P'));
  // Taken after the change to Ctrl+P, so the refused text below is measured against the text in
  // force at that point.
  const std::wstring shown = item.text;
  EXPECT_EQ(SetMenuItemText(t.ctx(), &d, nullptr, 0, L"Open\\{F5}x"), 0);
  EXPECT_EQ(t.ctx()->ErrorNumber, 3989u);
  EXPECT_EQ(item.text, shown) << "a refused text keeps the old one";
  EXPECT_EQ(tableKeys(), "P");
  ASSERT_EQ(d.accelerators.size(), 1u);
  EXPECT_EQ(ItemText(item.menu, 0), shown);
  t.ctx()->ErrorNumber = 0;
  EXPECT_EQ(SetMenuItemText(t.ctx(), &d, nullptr, 0, L"Open"), 1);
  EXPECT_EQ(tableKeys(), "") << "no entries, no table";
  EXPECT_TRUE(d.accelerators.empty());
  // The handle is copied first, so the destroy below does not depend on what FreeDialogMenus
  // leaves in the item.
  HMENU menu = item.menu;
  FreeDialogMenus(&d);
  DestroyMenu(menu);
}

// Where the system cannot measure a menu bar, the height is that of one menu row per bar row.
TEST(DlgMenusMenu, BarHeightWithoutABar) {
  TestContext t;
  DialogRecord d{};
  d.menuBarRows = 2;
  // The window has no menu, so the system has no bar to measure and the height must come from
  // menuBarRows: with a menu row of 20 pixels, two rows give 40.
  HWND w = CreateWindowExW(0, L"Static", L"dlgmenus no bar", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(MenuBarHeight(t.ctx(), &d, w), 2 * GetSystemMetrics(SM_CYMENU));
  DestroyWindow(w);
}

// Reads a variable of the process environment, which the scripts and the driver threads use to
// pass data to each other. An unset variable reads as an empty string.
std::string Env(const char *name) {
  char text[512] = {};
  GetEnvironmentVariableA(name, text, sizeof text);
  return text;
}

// Polls the condition up to 500 times with 20 ms between, about ten seconds, and returns false if
// it never held. The first check comes before any sleep.
bool WaitFor(const std::function<bool()> &done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return false;
}

// The dialog of the title once it is made and shown (its controls and menus exist then).
HWND WaitForDialog(const char *title) {
  HWND w = FindOwnWindow(title, 15000);
  // Null covers both a window that was not found and one that never became visible.
  return w && WaitFor([w] { return IsWindowVisible(w) != 0; }) ? w : nullptr;
}

// Drops the result of the wait, so callers that care must test the window again.
void WaitGone(HWND w) { WaitFor([w] { return !IsWindow(w); }); }

// Clicks the button that ends the dialog; a dialog still open after the bound is closed.
void EndWith(HWND dialog, HWND button) {
  // Posted and not sent, so the driver does not wait inside the dialog's own handling of the
  // click.
  PostMessageW(button, BM_CLICK, 0, 0);
  WaitGone(dialog);
  if (!IsWindow(dialog)) return;
  ADD_FAILURE() << "the dialog did not end";
  // The script's thread stays in Dialog until the window ends, so without this fallback a failed
  // click would hang the whole test run.
  PostMessageW(dialog, WM_DLGCLOSE, 0, 0);
  WaitGone(dialog);
}

// Reads by position. Texts are cut at 255 characters, which is ample for the items used here.
std::wstring ItemText(HMENU m, int position) {
  wchar_t text[256] = {};
  GetMenuStringW(m, UINT(position), text, 256, MF_BYPOSITION);
  return text;
}

std::vector<std::wstring> ItemTexts(HMENU m) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < GetMenuItemCount(m); ++i) texts.push_back(ItemText(m, i));
  return texts;
}

// Runs the script here while drive works on its dialog from a second thread; the run's error and
// the variable r.
std::pair<uint32_t, std::string> RunDriven(const std::string &script, const std::function<void()> &drive) {
  // The driver starts first because the run below blocks in Dialog until someone ends it. The
  // driver itself waits for the window to appear.
  std::thread driver(drive);
  ScriptRunner run;
  run.Run(script);
  // Joining before the return guarantees that the locals the driver filled by reference are
  // complete when the test reads them.
  driver.join();
  // LastErrorNumber wins when it is set; otherwise the context's current ErrorNumber is reported.
  return {run.ctx()->LastErrorNumber ? run.ctx()->LastErrorNumber : run.ctx()->ErrorNumber, run.Var("r")};
}

// The lines of a 6.2 template named M.
std::string Template(const char *title, const char *procedure, int height, const std::vector<std::string> &controls,
                     const std::string &header = "") {
  // Builds script assignments: the settings first, then any extra header lines, then the control
  // count and the control records.
  std::string s = std::string("MFormat = \"VIRARARO,6.2\"\nMCaption = \"") + title + "\"\nMWidth = 160\nMHeight = " +
                  std::to_string(height) + "\nMProcedure = \"" + procedure + "\"\n" + header + "MNumControls = " +
                  std::to_string(controls.size()) + "\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    char n[8];
    // Pads the number to three digits, counted from 1, so the first record is named M001.
    snprintf(n, sizeof n, "%3.3d", int(i) + 1);
    s += std::string("M") + n + " = `" + controls[i] + "`\n";
  }
  return s;
}

// Builds a menu item record. The parent names the control, menu or item it belongs to, with
// DEFAULT for the dialog itself, and the value decides its place among its siblings.
std::string Item(const char *name, const char *parent, const char *text, int value, const char *style = "DEFAULT") {
  return std::string("0,0,0,0,MENUITEM,") + name + "," + parent + ",\"" + text + "\",DEFAULT," + std::to_string(value) +
         "," + style;
}

// A menu bar whose items stand in their values' order, an invisible item that comes back at its
// place, the names the requests list, and a window grown so that the client area keeps its size.
TEST(DlgMenusDriven, MenuBarOrderAndInvisibleItems) {
  // At init the script stores the names and the title and starts a timer. The driver later sets
  // DLGMENUS_BAR_SHOW to 1. The next timer event clears that flag, so the work is done once, makes
  // the hidden item visible and writes DLGMENUS_BAR_SHOWN, which the driver waits for.
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit\n"
      "    DialogProcOptions(h, @detimer, 50)\n"
      "    EnvironSet(\"DLGMENUS_BAR_NAMES\", DialogControlGet(h, \"file\", @dcmenunames) : \"|\" : DialogControlGet(h, \"bar\", @dcmenunames) : \"|\" : DialogControlGet(h, \"c10\", @dcmenunames))\n"
      "    EnvironSet(\"DLGMENUS_BAR_TITLE\", DialogControlGet(h, \"c20\", @dctitle))\n"
      "  EndIf\n"
      "  If e == @detimer && Environment(\"DLGMENUS_BAR_SHOW\") == \"1\"\n"
      "    EnvironSet(\"DLGMENUS_BAR_SHOW\", \"\")\n"
      "    EnvironSet(\"DLGMENUS_BAR_SHOWN\", DialogControlState(h, \"hid\", @dcsremstyle, @csinvisible) : \" \" : DialogControlState(h, \"hid\", @dcsgetstyle, 0))\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n" +
      Template("dlgmenus bar", "P", 60,
               {"0,0,0,0,MENUBAR,bar,DEFAULT,DEFAULT", Item("file", "bar", "&File", 1),
                Item("c30", "file", "Thirty", 30), Item("c10", "file", "Ten", 10), Item("c20", "file", "Twenty\\^W", 20),
                Item("hid", "file", "Hidden", 15, "@csinvisible"), Item("edit", "bar", "&Edit", 2),
                "4,30,40,14,PUSHBUTTON,ok,DEFAULT,\"OK\",1,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT", Item("sub", "hid", "Sub", 1)},
               "MMinWidth = 100\nMMinHeight = 40\n") +
      "r = Dialog(\"M\")\n";
  // Values left in the environment from an earlier run would end the waits below too early.
  for (const char *v : {"DLGMENUS_BAR_NAMES", "DLGMENUS_BAR_TITLE", "DLGMENUS_BAR_SHOW", "DLGMENUS_BAR_SHOWN"})
    SetEnvironmentVariableA(v, nullptr);
  std::vector<std::wstring> bar, before, after, sub;
  // The bar height starts at -1, so a failed measurement fails the check that it is above zero.
  LONG windowHeight = 0, barHeight = -1, minHeight = 0;
  std::vector<HMENU> menus;
  const auto outcome = RunDriven(script, [&] {
    HWND d = WaitForDialog("dlgmenus bar");
    ASSERT_TRUE(d);
    HMENU menu = GetMenu(d);
    HMENU file = menu ? GetSubMenu(menu, 0) : nullptr;
    // An ASSERT here would leave the driver with the dialog still open and the script's thread
    // waiting in it.
    if (!file) {
      ADD_FAILURE() << "no menu bar with its first menu";
      return EndWith(d, GetDlgItem(d, 108));
    }
    bar = ItemTexts(menu);
    before = ItemTexts(file);
    RECT r;
    GetWindowRect(d, &r);
    windowHeight = r.bottom - r.top;
    MENUBARINFO info = {};
    info.cbSize = sizeof info;
    if (GetMenuBarInfo(d, OBJID_MENU, 0, &info)) barHeight = info.rcBar.bottom - info.rcBar.top;
    MINMAXINFO limits = {};
    // The pointer is valid for the dialog's thread because both threads share one process. The
    // call returns once the dialog has filled in its limits.
    SendMessageW(d, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    minHeight = limits.ptMinTrackSize.y;
    // The earlier texts must be read before this line, since the timer may change the menu at any
    // moment after it.
    SetEnvironmentVariableA("DLGMENUS_BAR_SHOW", "1");
    // The script writes this variable after the style change, so the menu is complete once it is
    // not empty.
    EXPECT_TRUE(WaitFor([] { return !Env("DLGMENUS_BAR_SHOWN").empty(); }));
    after = ItemTexts(file);
    // Hidden has value 15 and comes back between Ten and Twenty, hence position 1.
    HMENU subMenu = GetSubMenu(file, 1);
    if (subMenu) sub = ItemTexts(subMenu);
    menus = {menu, file, subMenu};
    EndWith(d, GetDlgItem(d, 108));
  });
  EXPECT_EQ(outcome.first, 0u);
  EXPECT_EQ(outcome.second, "1");
  EXPECT_EQ(bar, (std::vector<std::wstring>{L"&File", L"&Edit"}));
  const std::wstring twenty = L"Twenty\t" + Mod(VK_CONTROL) + SystemKeyName('W');
  EXPECT_EQ(before, (std::vector<std::wstring>{L"Ten", twenty, L"Thirty"})) << "by value, the invisible one absent";
  EXPECT_EQ(after, (std::vector<std::wstring>{L"Ten", L"Hidden", twenty, L"Thirty"})) << "back at its value's place";
  // The first number is the result of removing the style; the second is the style left afterwards,
  // with the invisible bit gone.
  EXPECT_EQ(Env("DLGMENUS_BAR_SHOWN"), "1 0");
  // The names come in definition order, not in menu order, and include the item that is invisible
  // at that time. Its child sub is not listed under file, and c10 has no children, so the last
  // part is empty.
  EXPECT_EQ(Env("DLGMENUS_BAR_NAMES"), "c30\tc10\tc20\thid|file\tedit|");
  std::string title = Env("DLGMENUS_BAR_TITLE");
  // Just the part up to the tab is compared, because the key names after it depend on the system.
  EXPECT_EQ(title.substr(0, 7), "Twenty\t") << "the shown text";
  EXPECT_EQ(sub, std::vector<std::wstring>{L"Sub"}) << "the item came back with its submenu";
  for (HMENU m : menus) EXPECT_FALSE(IsMenu(m)) << "freed with the dialog";
  // Template heights count eighths of the base unit height: with a base height of 16, the 40 units
  // become 80 pixels, to which the caption and the menu bar are added.
  EXPECT_EQ(minHeight, MulDiv(40, HIWORD(GetDialogBaseUnits()), 8) + GetSystemMetrics(SM_CYCAPTION) + barHeight);
  EXPECT_GT(barHeight, 0);
  // The difference between the two border widths counts twice, for the top and the bottom.
  const int frame = 2 * (GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYDLGFRAME));   // a resizable dialog's
  EXPECT_EQ(windowHeight, MulDiv(60, HIWORD(GetDialogBaseUnits()), 8) + GetSystemMetrics(SM_CYCAPTION) + frame + barHeight)
      << "the window grew by the menu bar";
}

// The popup menu the dialog's thread shows, when it shows one within the bound.
HMENU WaitForPopup() {
  HMENU found = nullptr;
  WaitFor([&] {
    // #32768 is the system's window class for popup menus. Other processes may have one open as
    // well, so the search goes on through the matches.
    for (HWND w = FindWindowW(L"#32768", nullptr); w; w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) continue;
      // The menu window can exist before it has its menu; a null handle keeps the search and the
      // wait going.
      found = reinterpret_cast<HMENU>(SendMessageW(w, MN_GETHMENU, 0, 0));
      if (found) return true;
    }
    return false;
  });
  return found;
}

// Context menus of a push button, an edit box (its own menu gives way) and the dialog; the chosen
// item raises the select event and the opening menu the init event for its control.
TEST(DlgMenusDriven, ContextMenusSelectAndInit) {
  // The procedure appends the control name and a semicolon for each event, so the variables record
  // the order of the events and the semicolons count them.
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit\n"
      "    DialogProcOptions(h, @demiselect, 1)\n"
      "    DialogProcOptions(h, @demiinit, 1)\n"
      "  EndIf\n"
      "  If e == @demiselect Then EnvironSet(\"DLGMENUS_CTX_SELECT\", Environment(\"DLGMENUS_CTX_SELECT\") : c : \";\")\n"
      "  If e == @demiinit Then EnvironSet(\"DLGMENUS_CTX_INIT\", Environment(\"DLGMENUS_CTX_INIT\") : c : \";\")\n"
      "  Return -1\n"
      "#EndFunction\n" +
      Template("dlgmenus context", "P", 80,
               {Item("bi", "btn", "Button item", 1), Item("si", "st", "Static item", 1),
                Item("ei", "ed", "Edit item", 1), Item("di", "DEFAULT", "Dialog item", 1),
                "4,4,60,10,STATICTEXT,st,DEFAULT,\"With menu\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                "70,4,60,10,STATICTEXT,plain,DEFAULT,\"Plain\",DEFAULT,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                "4,20,100,12,EDITBOX,ed,ev,\"x\",DEFAULT,3,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                "4,50,40,14,PUSHBUTTON,btn,DEFAULT,\"Menu\",2,4,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                "50,50,40,14,PUSHBUTTON,ok,DEFAULT,\"OK\",1,5,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}) +
      "r = Dialog(\"M\")\n";
  // The script appends to these variables, so they must start out unset.
  SetEnvironmentVariableA("DLGMENUS_CTX_SELECT", nullptr);
  SetEnvironmentVariableA("DLGMENUS_CTX_INIT", nullptr);
  std::vector<std::wstring> shown;
  std::vector<HMENU> popups;
  LONG_PTR staticStyle = 0, plainStyle = 0;
  const auto outcome = RunDriven(script, [&] {
    HWND d = WaitForDialog("dlgmenus context");
    ASSERT_TRUE(d);
    // In this test the numbers are 100 plus the record's place counted from zero: st is the fifth
    // record and so 104.
    staticStyle = GetWindowLongPtrW(GetDlgItem(d, 104), GWL_STYLE);
    plainStyle = GetWindowLongPtrW(GetDlgItem(d, 105), GWL_STYLE);
    // Each right click: the window it is posted to, the window it names, from the keyboard (the
    // focus window's menu: the edit box has the focus).
    struct Click {
      HWND to, named;
      bool keyboard;
    } clicks[] = {{d, GetDlgItem(d, 107), false},
                  {GetDlgItem(d, 106), GetDlgItem(d, 106), false},
                  {d, d, false},
                  {d, GetDlgItem(d, 105), false},
                  {d, GetDlgItem(d, 106), true}};
    size_t expected = 0;
    for (const Click &click : clicks) {
      RECT r;
      GetWindowRect(click.named, &r);
      // A position of -1 is how the system marks a context menu asked for by keyboard. Otherwise
      // the point lies 5 pixels inside the named window, in screen coordinates.
      const LPARAM at = click.keyboard ? LPARAM(-1) : MAKELPARAM(r.left + 5, r.top + 5);
      PostMessageW(click.to, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(click.named), at);
      HMENU popup = WaitForPopup();
      shown.push_back(popup ? ItemText(popup, 0) : L"<no menu>");
      popups.push_back(popup);
      // Without a menu there is no event to wait for, and the placeholder just stored makes the
      // comparison of the texts fail.
      if (!popup) break;
      // An open menu takes keyboard messages from its thread's queue, so these reach the menu
      // though they are posted to the dialog. Down marks the first item and Enter chooses it.
      PostMessageW(d, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(d, WM_KEYDOWN, VK_RETURN, 0);
      ++expected;
      // Waits for the select event of this click, so the next one does not meet a menu still in
      // use or count an old popup as its own.
      WaitFor([&] {
        std::string s = Env("DLGMENUS_CTX_SELECT");
        return size_t(std::count(s.begin(), s.end(), ';')) == expected;
      });
    }
    EndWith(d, GetDlgItem(d, 108));
  });
  EXPECT_EQ(outcome.first, 0u);
  EXPECT_EQ(outcome.second, "1");
  for (HMENU m : popups) EXPECT_FALSE(IsMenu(m)) << "freed with the dialog";
  // Without SS_NOTIFY a static control lets the mouse through to the window beneath, and a right
  // click would not name it.
  EXPECT_TRUE(staticStyle & SS_NOTIFY) << "a static with a menu takes the mouse";
  EXPECT_FALSE(plainStyle & SS_NOTIFY);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"Button item", L"Edit item", L"Dialog item", L"Dialog item", L"Edit item"}));
  EXPECT_EQ(Env("DLGMENUS_CTX_SELECT"), "bi;ei;di;di;ei;");
  // The two empty names come from the third and fourth clicks: on the dialog itself, and on the
  // plain static, which has no menu and falls back to the dialog's.
  EXPECT_EQ(Env("DLGMENUS_CTX_INIT"), "btn;ed;;;ed;") << "the dialog's own menu has no control";
}

// Names match without regard to case: item a with parent A counts as its own parent and gives
// 3988, not the 3987 of a parent that is missing. A longer loop, a under b and b under a, gives
// 3988 too.
TEST(DlgMenusTemplate, Errors) {
  struct Case {
    const char *what;
    std::vector<std::string> controls;
    uint32_t error;
  } cases[] = {
      {"second menu bar", {"0,0,0,0,MENUBAR,b1,DEFAULT,DEFAULT", "0,0,0,0,MENUBAR,b2,DEFAULT,DEFAULT"}, 3986},
      {"parent is the item itself", {Item("a", "A", "x", 1)}, 3988},
      {"parent not found", {Item("a", "nosuch", "x", 1)}, 3987},
      {"parents that lead back", {Item("a", "b", "x", 1), Item("b", "a", "y", 2)}, 3988},
      {"modifier without key", {Item("a", "DEFAULT", "Open\\^", 1)}, 3989},
      {"braced name followed by text", {Item("a", "DEFAULT", "Open\\{F5}x", 1)}, 3989},
      {"trailing backslash", {Item("a", "DEFAULT", "Open\\", 1)}, 3989},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRunner r;
    // No driver thread is needed, because a refused template makes Dialog return without a window
    // to end.
    r.Run(Template("dlgmenus errors", "", 40, c.controls) + "r = Dialog(\"M\")\n");
    EXPECT_EQ(r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber, c.error);
  }
}

}  // namespace
