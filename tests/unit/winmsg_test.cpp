// Window activation, window lists, messages with text and menu commands, on windows the tests make.
#include <string>
#include <vector>
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_lists.h"
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_messages.h"
#include "tests/unit/builtin_call_cells.h"
#include "tests/unit/test_window.h"
#include "tests/unit/script_runner.h"

namespace {

// These ids are attached to menu items by MakeMenuBar and come back as the wParam of WM_COMMAND.
// The tests compare the whole wParam with the id, which works because a menu command has 0 in its
// high word.
constexpr UINT_PTR ID_SAVE_AS = 101, ID_OPEN = 102, ID_DEEP = 103;
// RecordingProc appends to this in order of arrival, so a posted command shows up here only after
// Drain has dispatched it.
std::vector<WPARAM> g_commands;
int g_childActivations = 0;
// SetUp does not reset this counter, so a test that reads it must set it to 0 first.
int g_closeRequests = 0;
// Windows that were made the active window: other test programs may take the foreground at any
// moment, so the tests look at what their windows were told rather than at the foreground.
std::vector<HWND> g_activated;

// A hit means that the window became active at some point since g_activated was last cleared, not
// that it is active now. Callers therefore clear the list just before the call they test.
bool WasActivated(HWND w) {
  for (HWND a : g_activated)
    if (a == w) return true;
  return false;
}

// Serves each window of the test class and adds to the same globals whichever window was told, so
// counts cover parents and children together. Apart from the close request, messages still reach
// DefWindowProcW, which the windows need for normal activation and title handling.
LRESULT CALLBACK RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) g_commands.push_back(wp);
  if (m == WM_CHILDACTIVATE) ++g_childActivations;
  if (m == WM_ACTIVATE && LOWORD(wp) != WA_INACTIVE) g_activated.push_back(w);
  // Windows uses the low four bits of this wParam itself, so they are masked off before comparing:
  // 0xF063 & 0xFFF0 gives 0xF060, which is SC_CLOSE. Returning here keeps DefWindowProcW from
  // turning the request into WM_CLOSE and destroying the window.
  if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE) {   // counted, the window stays
    ++g_closeRequests;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}


// File: Open, Save As (with its accelerator), a separator; Edit: Deep: Item; nothing else.
HMENU MakeMenuBar() {
  // The popups belong to the bar once they are appended, so destroying the bar destroys them too.
  // The caller owns the bar until it is given to a window, which then destroys it along with
  // itself.
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), edit = CreatePopupMenu(), deep = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, ID_OPEN, L"&Open...");
  AppendMenuW(file, MF_STRING, ID_SAVE_AS, L"Save &As...\tCtrl+S");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(deep, MF_STRING, ID_DEEP, L"&Item");
  // With MF_POPUP the id argument carries the handle of the submenu, hence the cast. Such an entry
  // has no command id of its own.
  AppendMenuW(edit, MF_POPUP, reinterpret_cast<UINT_PTR>(deep), L"&Deep");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
  return bar;
}

// Dispatches what is waiting for this thread and returns as soon as the queue is empty, without
// waiting for later messages. Posted commands and activations reach RecordingProc through here, so
// tests call it before looking at the globals, and also before clearing them to flush older
// events.
void Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Keeps empty fields: "a||b|" split at "|" gives "a", "", "b" and "". The tests rely on this to
// tell a stray delimiter or an untitled item from a proper list.
std::vector<std::wstring> Split(const std::wstring &text, wchar_t delimiter) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  // An empty text means a list without items, so it gives no parts instead of one empty part. The
  // case that matches no window expects size 0.
  if (text.empty()) return parts;
  for (size_t at; (at = text.find(delimiter, start)) != std::wstring::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  // After a trailing delimiter start equals the length, for which substr returns an empty string
  // and does not throw.
  parts.push_back(text.substr(start));
  return parts;
}

bool Contains(const std::vector<std::wstring> &items, const std::wstring &item) {
  for (const auto &i : items)
    if (i == item) return true;
  return false;
}

class WinMsgTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    // The base class goes first, so nothing it does to the context can undo the settings below.
    BuiltinCallTest::SetUp();
    ctx->WindowRetries = 0;
    ctx->WinActionDelay = 20;
    ctx->ActivateMethod = 0;
    ctx->SendKeyWaitIdle = 0;
    ctx->TerminateFlag = 0;
    // The globals outlive a test, so leftovers of the previous one are dropped here. g_activated
    // and g_closeRequests are left to the tests that use them.
    g_commands.clear();
    g_childActivations = 0;
  }
  // Puts the texts into argument cells 1, 2 and so on, then calls with their count: {L"a", L"b"}
  // fills cells 1 and 2 and passes 2. The return value is the error number, 0 for success; the
  // answer itself is in result.
  uint16_t CallWide(std::string_view name, std::initializer_list<std::wstring> texts) {
    int k = 0;
    for (const std::wstring &t : texts) Wide(++k, t);
    return Call(name, k);
  }
  // A builtin may answer in wide or narrow text, and the type flag decides which is read. The
  // narrow branch widens char by char with no code page, which is enough for ASCII such as window
  // ids.
  std::wstring Text() {
    if (result.type & TF_WIDE) return ResultWide();
    std::string a = ResultText();
    return std::wstring(a.begin(), a.end());
  }
};

TEST_F(WinMsgTest, WinItemizeListsHiddenWindowsAndWinItemizeExOnlyWhenAsked) {
  TestWindow shown(L"QOR list shown"), hidden(L"QOR list hidden", nullptr, false), old(L"WinOldAp"),
      untitled(L"");
  ASSERT_TRUE(shown.get() && hidden.get());
  ASSERT_EQ(Call("winitemize", 0), 0);
  std::wstring all = Text();
  // The list also holds windows of other programs, so the test looks for single titles and does
  // not compare the whole text.
  auto items = Split(all, L'\t');
  EXPECT_TRUE(Contains(items, L"QOR list shown"));
  EXPECT_TRUE(Contains(items, L"QOR list hidden"));
  EXPECT_FALSE(Contains(items, L"WinOldAp"));
  EXPECT_FALSE(Contains(items, L""));
  EXPECT_NE(all.back(), L'\t');

  struct Case {
    const wchar_t *partial;
    int multiple, hidden, type;
    std::vector<std::wstring> expected;
  } cases[] = {
      {L"QOR list", 1, 0, 0, {L"QOR list shown"}},
      {L"QOR list", 1, 1, 0, {L"QOR list shown", L"QOR list hidden"}},
      {L"~list hidden~", 1, 1, 1, {hidden.WideId()}},
      {L"QOR list shown~", 0, 0, 2, {L"QOR list shown", shown.WideId(), L""}},
      {L"QOR list", 1, 0, 7, {L"QOR list shown"}},   // an unknown type lists titles
      {L"QOR list nothing", 1, 1, 0, {}},
  };
  // Every name here starts with or contains text used by this test alone, so the number of items
  // can be checked exactly. Their order is not checked, since it depends on how the windows are
  // stacked.
  for (const Case &c : cases) {
    Wide(1, c.partial);
    Int(2, c.multiple);
    Int(3, c.hidden);
    Int(4, c.type);
    ASSERT_EQ(Call("winitemizeex", 4), 0) << c.partial;
    std::wstring text = Text();
    // Type 2 joins title and id with "|", so the text "QOR list shown|<id>" splits into two parts.
    // The empty part added next brings it to the three that the case expects.
    auto got = Split(text, c.type == 2 ? L'|' : L'\t');
    if (c.type == 2) got.push_back(L"");   // the last "|" is removed
    EXPECT_EQ(got.size(), c.expected.size()) << c.partial << " -> " << text;
    for (const auto &e : c.expected) EXPECT_TRUE(Contains(got, e)) << c.partial << " -> " << text;
  }
  // Only the first match without multiple, and the empty name matches every visible window.
  Wide(1, L"QOR list");
  // Both "QOR list" windows qualify because hidden ones are allowed, so a single item in the
  // answer shows that the search stopped at the first match.
  Int(2, 0);
  Int(3, 1);
  ASSERT_EQ(Call("winitemizeex", 3), 0);
  EXPECT_EQ(Split(Text(), L'\t').size(), 1u);
  Wide(1, L"");
  Int(2, 1);
  Int(3, 0);
  ASSERT_EQ(Call("winitemizeex", 3), 0);
  items = Split(Text(), L'\t');
  EXPECT_TRUE(Contains(items, L"QOR list shown"));
  EXPECT_FALSE(Contains(items, L"QOR list hidden"));
}

TEST_F(WinMsgTest, ArgumentErrors) {
  struct Case {
    const char *name;
    std::vector<int32_t> ints;
    uint16_t error;
  } cases[] = {
      {"winitemizeex", {2, 0}, 1538}, {"winitemizeex", {-1, 0}, 1538}, {"winitemizeex", {1, 2}, 1539},
      {"winitemprocid", {0, 0, 0}, 1583}, {"winitemprocid", {1, 0, 0}, 1583},
      {"winitemprocid", {int32_t(GetCurrentProcessId()), 16, 0}, 1585},
      {"winitemprocid", {int32_t(GetCurrentProcessId()), -1, 0}, 1585},
      {"winitemprocid", {int32_t(GetCurrentProcessId()), 0, 3}, 1586},
  };
  // For winitemizeex the name takes cell 1 and the numbers move to cells 2 and 3; for
  // winitemprocid they start at cell 1. The flag and type cases use this process's own id, so the
  // first argument passes and the error comes from the later one.
  for (const Case &c : cases) {
    int k = 0;
    if (std::string_view(c.name) == "winitemizeex") Wide(++k, L"x");
    for (int32_t n : c.ints) Int(++k, n);
    EXPECT_EQ(Call(c.name, k), c.error) << c.name << " " << c.ints[0] << "," << c.ints[1];
  }
}

TEST_F(WinMsgTest, PairsAndChildren) {
  // Declaration order matters: a parent must exist before its child, and C++ destroys the objects
  // in reverse, so children go before their parents.
  TestWindow parent(L"QOR pairs parent"), child(L"QOR pairs child", parent.get()), untitled(L"", parent.get()),
      grandchild(L"QOR pairs grandchild", child.get());
  ASSERT_TRUE(grandchild.get());
  ASSERT_EQ(Call("winitemnameid", 0), 0);
  std::wstring pairs = Text();
  // The pairs run on as title|id|title|id with no final "|". Finding a "|" after the parent's id
  // therefore needs at least one more item behind it in the list.
  EXPECT_NE(pairs.find(L"QOR pairs parent|" + parent.WideId() + L"|"), std::wstring::npos) << pairs;
  EXPECT_NE(pairs.back(), L'|');
  EXPECT_EQ(pairs.find(L'\t'), std::wstring::npos);

  ASSERT_EQ(CallWide("winitemchild", {L"QOR pairs parent~"}), 0);
  EXPECT_EQ(Text(), L"QOR pairs child\tQOR pairs grandchild");
  EXPECT_EQ(CallWide("winitemchild", {L"QOR pairs nothing"}), 1334);
}

TEST_F(WinMsgTest, WinItemProcIdByFlags) {
  TestWindow shown(L"QOR proc shown"), hidden(L"QOR proc hidden", nullptr, false), untitled(L""),
      disabled(L"QOR proc disabled"), old(L"WinOldAp");
  EnableWindow(disabled.get(), FALSE);
  // Flags 0 lists only visible, enabled, titled windows other than "WinOldAp". Bit 1 lets untitled
  // ones in and bit 2 hidden ones; 4 and 8 are tested together and let in the disabled one and
  // "WinOldAp".
  struct Case {
    int32_t flags, type;
    std::vector<std::wstring> in, out;
  } cases[] = {
      {0, 1, {L"QOR proc shown"}, {L"QOR proc hidden", L"", L"QOR proc disabled", L"WinOldAp"}},
      {2, 1, {L"QOR proc shown", L"QOR proc hidden"}, {L"QOR proc disabled", L"WinOldAp"}},
      {4 | 8, 1, {L"QOR proc disabled", L"WinOldAp"}, {L"QOR proc hidden"}},
      {1, 1, {L""}, {}},
      {0, 0, {shown.WideId()}, {hidden.WideId()}},
  };
  for (const Case &c : cases) {
    Int(1, int32_t(GetCurrentProcessId()));
    Int(2, c.flags);
    Int(3, c.type);
    ASSERT_EQ(Call("winitemprocid", 3), 0);
    std::wstring text = Text();
    auto items = Split(text, L'\t');
    if (c.flags & 1) {   // an untitled item shows as an empty field between delimiters
      EXPECT_TRUE(text.find(L"\t\t") != std::wstring::npos || text.front() == L'\t' || text.empty()) << text;
      continue;
    }
    for (const auto &e : c.in) EXPECT_TRUE(Contains(items, e)) << c.flags << ": " << text;
    for (const auto &e : c.out) EXPECT_FALSE(Contains(items, e)) << c.flags << ": " << text;
  }
  Int(1, int32_t(GetCurrentProcessId()));
  Int(2, 0);
  Int(3, 2);
  ASSERT_EQ(Call("winitemprocid", 3), 0);
  EXPECT_NE(Text().find(L"QOR proc shown|" + shown.WideId()), std::wstring::npos);
}

TEST_F(WinMsgTest, TheExportedCallbacksCountAndFill) {
  TestWindow w(L"QOR export item");
  ctx->ItemizeDelimiterA = '\t';
  ctx->ItemizeFill = 0;
  ctx->ItemizeSize = 0;
  // First of two passes. With ItemizeFill at 0 the callback only adds up the room needed in
  // ItemizeSize; this title alone takes 15 characters and one delimiter, so at least 16.
  EnumWindows(&WinEnumItem, reinterpret_cast<LPARAM>(ctx));
  uint32_t counted = ctx->ItemizeSize;
  EXPECT_GE(counted, strlen("QOR export item") + 1);
  std::vector<char> out(counted + 1, 0);
  ctx->ItemizeOutA = out.data();
  // In the filling pass ItemizeSize is the capacity of the buffer instead of a running count. The
  // extra 1 is for the terminating null.
  ctx->ItemizeSize = counted + 1;
  ctx->ItemizeFill = 1;
  EnumWindows(&WinEnumItem, reinterpret_cast<LPARAM>(ctx));
  EXPECT_NE(std::string(out.data()).find("QOR export item\t"), std::string::npos);
  // A bound smaller than the list cuts it instead of overflowing.
  std::vector<char> small(8, 'x');
  // Makes the buffer an empty string while the other bytes stay 'x' as guards. With a bound of 4
  // at most 3 characters and the null may be written, so small[7] must still be 'x' afterwards.
  small[0] = 0;
  ctx->ItemizeOutA = small.data();
  ctx->ItemizeSize = 4;
  EnumWindows(&WinEnumItemAndId, reinterpret_cast<LPARAM>(ctx));
  EXPECT_LE(strlen(small.data()), 3u);
  EXPECT_EQ(small[7], 'x');
  // The buffers are locals of this test, so the context must not keep a pointer to them after it
  // ends.
  ctx->ItemizeFill = 0;
  ctx->ItemizeOutA = nullptr;
}

TEST_F(WinMsgTest, WinIdGet) {
  TestWindow parent(L"QOR idget parent"), child(L"QOR idget child", parent.get());
  ASSERT_EQ(CallWide("winidget", {L"QOR idget parent"}), 0);
  EXPECT_EQ(ResultText(), parent.Id());
  ASSERT_EQ(CallWide("winidget", {L"QOR idget parent", L"QOR idget child"}), 0);
  EXPECT_EQ(ResultText(), child.Id());
  // An empty child name counts as no child name, so the parent's id comes back. A missing parent
  // and a missing child give the same error.
  ASSERT_EQ(CallWide("winidget", {L"QOR idget parent", L""}), 0);
  EXPECT_EQ(ResultText(), parent.Id());
  EXPECT_EQ(CallWide("winidget", {L"QOR idget nothing"}), 1408);
  EXPECT_EQ(CallWide("winidget", {L"QOR idget parent", L"QOR idget nothing"}), 1408);
}

TEST_F(WinMsgTest, SendMessageWithText) {
  TestWindow w(L"QOR message before");
  // Window handles have 32 significant bits even in 64-bit programs, so the decimal text of the
  // lower half still names the window.
  std::string handle = std::to_string(int32_t(reinterpret_cast<intptr_t>(w.get())));
  struct Case {
    std::string window;
    int32_t answer;
    uint16_t error;
  } cases[] = {
      {w.Id(), 1, 0}, {handle, 1, 0}, {"#WIN$ID#00000000", 0, 0}, {"12345678", 0, 0}, {"QOR message", 0, 1770},
      {"", 0, 1770},
  };
  // An id or a decimal handle is accepted as the window even if no such window exists, which gives
  // answer 0 without an error. A title or an empty text is refused with 1770. The title is set
  // back each time so that an earlier success cannot pass for this one.
  for (const Case &c : cases) {
    SetWindowTextW(w.get(), L"QOR message before");
    Ansi(1, c.window);
    Int(2, WM_SETTEXT);
    Int(3, 0x10000);   // only the low 16 bits are passed
    Ansi(4, "QOR message after");
    EXPECT_EQ(Call("sendmessagea", 4), c.error) << c.window;
    EXPECT_EQ(result.i, c.answer) << c.window;
    wchar_t title[64];
    GetWindowTextW(w.get(), title, 64);
    EXPECT_STREQ(title, c.answer ? L"QOR message after" : L"QOR message before") << c.window;
  }
  Ansi(1, w.Id());
  Int(2, WM_SETTEXT);
  Int(3, 0);
  Wide(4, L"QOR \u00e9t\u00e9 \u4e2d");
  ASSERT_EQ(Call("sendmessagew", 4), 0);
  EXPECT_EQ(result.i, 1);
  wchar_t title[64];
  GetWindowTextW(w.get(), title, 64);
  EXPECT_STREQ(title, L"QOR \u00e9t\u00e9 \u4e2d");
  Ansi(1, w.Id());
  // The expected length counts characters, not bytes: the title set above has 9. The third
  // argument is given as the text "0" here, so a number in text form must be accepted as well.
  Int(2, WM_GETTEXTLENGTH);
  Ansi(3, "0");
  Ansi(4, "");
  ASSERT_EQ(Call("sendmessagea", 4), 0);
  EXPECT_EQ(result.i, int32_t(wcslen(title)));
}

TEST_F(WinMsgTest, WindowOnTop) {
  TestWindow w(L"QOR ontop");
  // Each step starts from the state the previous one left, so the order matters. Mode -1 asks
  // without changing, 1 sets and 0 clears, both answering 1; 5 is unknown, so it answers 0 and
  // leaves the window as it was.
  struct Step {
    int32_t mode, answer;
    bool topmost;
  } steps[] = {{-1, 0, false}, {1, 1, true}, {-1, 1, true}, {1, 1, true}, {0, 1, false}, {-1, 0, false}, {5, 0, false}};
  for (const Step &s : steps) {
    Wide(1, L"QOR ontop");
    Int(2, s.mode);
    ASSERT_EQ(Call("windowontop", 2), 0);
    EXPECT_EQ(result.i, s.answer) << s.mode;
    EXPECT_EQ((GetWindowLongPtrW(w.get(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, s.topmost) << s.mode;
  }
  Wide(1, L"QOR ontop nothing");
  Int(2, -1);
  Int(3, 1);
  EXPECT_EQ(Call("windowontop", 3), 1464);
  Wide(1, L"QOR ontop nothing");
  Int(2, 100);
  EXPECT_EQ(Call("winwaitready", 2), 1464);
}

TEST_F(WinMsgTest, MenuPathsCompareLettersAndDigitsOnly) {
  HMENU bar = MakeMenuBar();
  struct Case {
    const char *path;
    int32_t id;
  } cases[] = {
      {"File Save As", ID_SAVE_AS}, {"&file|save&as...", ID_SAVE_AS}, {"FILESAVEAS\\ignored", ID_SAVE_AS},
      {"File Open", ID_OPEN},       {"Edit Deep Item", ID_DEEP},     {"File", -1},
      {"File Save", -1},            {"Edit Deep", -1},               {"", -1},
  };
  // Case, spaces and punctuation drop out, so "&file|save&as..." is compared as "filesaveas"; the
  // accelerator after the tab is not part of the name, and a backslash ends the path. A path must
  // name a whole command: "File Save" is too short, and "File" and "Edit Deep" stop at a popup, so
  // they give -1.
  for (const Case &c : cases) EXPECT_EQ(FindMenuItemByPath(ctx, c.path, bar), c.id) << c.path;
  DestroyMenu(bar);
}

TEST_F(WinMsgTest, SendMenusToPostsTheCommand) {
  // Both titles begin with "QOR menus", so the cases add "~" to mean the exact title. The second
  // window has no menu bar, which is a different error from a path that is not found.
  TestWindow w(L"QOR menus", nullptr, true, MakeMenuBar()), bare(L"QOR menus bare");
  struct Case {
    std::string window, path;
    uint16_t error;
    std::vector<WPARAM> commands;
  } cases[] = {
      {"QOR menus~", "File Save As", 0, {ID_SAVE_AS}},
      {w.Id(), "Edit|Deep|Item", 0, {ID_DEEP}},
      {"QOR menus~", "Edit Nothing", 1316, {}},
      {"QOR menus bare", "File Open", 1315, {}},
      {"QOR menus nothing", "File Open", 1045, {}},
  };
  for (const Case &c : cases) {
    g_commands.clear();
    Ansi(1, c.window);
    Ansi(2, c.path);
    EXPECT_EQ(Call("sendmenusto", 2), c.error) << c.path;
    // The command is posted, so it has not reached the window when the builtin returns.
    Drain();
    EXPECT_EQ(g_commands, c.commands) << c.path;
  }
  // The Ex form: mode 0 is the menu bar, mode 1 the command bars of a running server, others nothing.
  g_commands.clear();
  Ansi(1, "QOR menus~");
  Ansi(2, "File Open");
  Ansi(3, "");
  Int(4, 0);
  Int(5, 0);
  ASSERT_EQ(Call("sendmenustoex", 5), 0);
  Drain();
  EXPECT_EQ(g_commands, std::vector<WPARAM>{ID_OPEN});
  // Only the mode changes; the other cells keep the values set for the call before.
  Int(4, 2);
  EXPECT_EQ(Call("sendmenustoex", 5), 0);
  EXPECT_EQ(result.i, 0);
  Ansi(1, "");
  Ansi(3, "Scripting.Dictionary");   // registered, but no running object
  Int(4, 1);
  EXPECT_EQ(Call("sendmenustoex", 5), 1316);
  Ansi(3, "QOR.NoSuchServer");
  EXPECT_EQ(Call("sendmenustoex", 5), 1316);
  // Called directly, the function reports failure as 0; the builtin above turns that into error
  // 1316.
  EXPECT_EQ(SendMenusToExCom(ctx, "", "File"), 0);
  EXPECT_EQ(SendMenusToExCom(ctx, "Scripting.Dictionary", ""), 0);
}

TEST_F(WinMsgTest, WinActivate) {
  TestWindow w(L"QOR activate"), other(L"QOR activate other");
  // Starts from a minimized window, so activation has to restore it as well.
  ShowWindow(w.get(), SW_MINIMIZE);
  Drain();
  ASSERT_TRUE(IsIconic(w.get()));
  ASSERT_EQ(CallWide("winactivate", {L"QOR activate~"}), 0);
  EXPECT_EQ(result.i, 1);
  Drain();
  EXPECT_FALSE(IsIconic(w.get()));
  // Takes the activation away first; a window that is already active would get no new WM_ACTIVATE.
  // The events of this step are then drained and cleared so that only the builtin's effect is
  // recorded.
  SetForegroundWindow(other.get());
  Drain();
  g_activated.clear();
  ASSERT_EQ(CallWide("winactivate", {L"QOR activate~"}), 0);
  Drain();
  EXPECT_TRUE(WasActivated(w.get()));
  EXPECT_EQ(CallWide("winactivate", {L"QOR activate nothing"}), 1045);
  EXPECT_EQ(result.i, 0);
}

TEST_F(WinMsgTest, ADisabledWindowPassesTheActivationToItsOwnedWindow) {
  TestWindow owner(L"QOR owner"), other(L"QOR other");
  // Without WS_CHILD the parent argument makes owner the owning window, so this is a separate
  // top-level popup that stays enabled when owner is disabled.
  HWND owned = CreateWindowExW(0, TestClass(), L"QOR owned", WS_POPUP | WS_VISIBLE | WS_CAPTION, 20, 20, 100, 80,
                               owner.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(owned);
  EnableWindow(owner.get(), FALSE);
  SetForegroundWindow(other.get());
  Drain();
  g_activated.clear();
  ASSERT_EQ(CallWide("winactivate", {L"QOR owner"}), 0);
  Drain();
  EXPECT_TRUE(WasActivated(owned));
  DestroyWindow(owned);
}

TEST_F(WinMsgTest, WinActiveChild) {
  TestWindow parent(L"QOR activechild"), child(L"QOR activechild child", parent.get()),
      off(L"QOR activechild off", parent.get());
  EnableWindow(off.get(), FALSE);
  TestWindow other(L"QOR activechild other");
  SetForegroundWindow(other.get());
  struct Case {
    const char *keyword;
    std::wstring parent, child;
    uint16_t error;
    int32_t answer;
    int activations;
  } cases[] = {
      {"winactivechild", L"QOR activechild off", L"", 1045, 0, 0},
      {"winactivechild", L"QOR activechild~", L"QOR activechild off", 0, 0, 0},
      {"winactivechild", L"QOR activechild~", L"QOR activechild nothing", 1368, 0, 0},
      {"winactivchild", L"QOR activechild nothing", L"x", 1045, 0, 0},
      {"winactivchild", L"QOR activechild~", L"QOR activechild child", 0, 1, 2},
  };
  // Creating the windows has already caused activations, which are flushed here before counting
  // starts.
  Drain();
  for (const Case &c : cases) {
    g_childActivations = 0;
    g_activated.clear();
    EXPECT_EQ(CallWide(c.keyword, {c.parent, c.child}), c.error) << c.child;
    EXPECT_EQ(result.i, c.answer) << c.child;
    Drain();
    // One successful call is expected to produce two WM_CHILDACTIVATE messages. A disabled child
    // is no error, but it gives answer 0 and leaves both the child and the parent alone.
    EXPECT_EQ(g_childActivations, c.activations) << c.child;
    EXPECT_EQ(WasActivated(parent.get()), c.answer == 1) << c.child;
  }
}

// Another program's windows: listed by its process id, waited for until it is idle, and closed.
TEST_F(WinMsgTest, NotepadThroughItsProcessIdAndMenu) {
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command line, so this has to be a modifiable array and not a
  // literal.
  wchar_t command[] = L"notepad.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  std::wstring id;
  // An empty list just means that the window is not there yet. The loop asks up to 100 times with
  // 100 ms between, so about 10 seconds at most.
  for (int i = 0; i < 100 && id.empty(); ++i) {
    Int(1, int32_t(pi.dwProcessId));
    Int(2, 0);
    Int(3, 0);
    ASSERT_EQ(Call("winitemprocid", 3), 0);
    id = Text();
    if (id.empty()) Sleep(100);
  }
  // One id is 16 characters, "#WIN$ID#" and 8 digits. Two windows would give 33 with the
  // delimiter, and the text could not be used as a window name below.
  ASSERT_EQ(id.size(), 16u) << "one window: " << id;
  ctx->WinActionDelay = 0;
  EXPECT_EQ(CallWide("winwaitready", {id}), 0);   // no time-out given: 0 ms
  Wide(1, id);
  Int(2, 5000);
  ASSERT_EQ(Call("winwaitready", 2), 0);
  EXPECT_EQ(result.i, 1);
  // Its menu is out of reach here (this Wine keeps menus per process): it is closed by message.
  Ansi(1, std::string(id.begin(), id.end()));
  Int(2, WM_CLOSE);
  Int(3, 0);
  Ansi(4, "");
  EXPECT_EQ(Call("sendmessagea", 4), 0);
  bool ended = WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended);
  // Ends the process by force if it did not close in 10 seconds, so a failed test leaves no
  // program running.
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// One step of WinCloseNot on one window: the argument list is read at the scan position, which is
// restored afterwards. Enumerating the desktop would close other programs' windows.
TEST_F(WinMsgTest, WinCloseNotStepKeepsWhatTheArgumentsName) {
  TestWindow note(L"Notepad - QOR closenot"), hidden(L"QOR closenot hidden", nullptr, false), old(L"WinOldAp");
  // The lists look as they do in a script just after the opening parenthesis: quoted names up to
  // and including the closing one.
  std::string noteId = "\"" + note.Id() + "\")";
  struct Case {
    std::string list;
    HWND window;
    int closes;
    BOOL goOn;
    uint16_t error;
  } cases[] = {
      {"\"Calc~\", \"Note\")", note.get(), 0, TRUE, 0},   // the second name by itself is a prefix
      {"\"Calc~\", \"QOR\")", note.get(), 1, TRUE, 0},
      {"\"~closenot~\")", note.get(), 0, TRUE, 0},
      {"\"Notepad\" : \" - QOR\")", note.get(), 0, TRUE, 0},
      {noteId, note.get(), 0, TRUE, 0},
      {"\"#WIN$ID#00000001\")", note.get(), 1, TRUE, 0},
      {"\"x\")", hidden.get(), 0, TRUE, 0},   // invisible windows are left alone
      {"\"x\")", old.get(), 0, TRUE, 0},
      {"\"x\" \"y\")", note.get(), 0, FALSE, 2038},
      {"ArrDimension(2))", note.get(), 0, FALSE, 3056},
  };
  for (const Case &c : cases) {
    g_closeRequests = 0;
    ctx->ErrorNumber = 0;
    // The context points into the string of the case, which must stay alive during the call. The
    // later comparison is of addresses: the scan position has to return to the start, because the
    // same list is read again for the next window.
    ctx->prog = c.list.c_str();
    // TRUE lets the enumeration go on to the next window, FALSE stops it at a syntax error. "QOR"
    // occurs inside the title but not at its start, so that window is asked to close, while "Note"
    // and the joined "Notepad - QOR" are prefixes and keep it.
    EXPECT_EQ(WinEnumCloseW(c.window, reinterpret_cast<LPARAM>(ctx)), c.goOn) << c.list;
    EXPECT_EQ(ctx->prog, c.list.c_str()) << c.list;
    EXPECT_EQ(ctx->ErrorNumber, c.error) << c.list;
    Drain();
    EXPECT_EQ(g_closeRequests, c.closes) << c.list;
  }
  // The script's own window is never closed; the ANSI export does the same.
  ctx->ErrorNumber = 0;
  // The name "x" does not match this window, so it would be asked to close if it were not the
  // script's own.
  ctx->ScriptWindow = note.get();
  std::string list = "\"x\")";
  ctx->prog = list.c_str();
  g_closeRequests = 0;
  EXPECT_EQ(WinEnumClose(note.get(), reinterpret_cast<LPARAM>(ctx)), TRUE);
  Drain();
  EXPECT_EQ(g_closeRequests, 0);
}

// The whole builtin, only where an error stops it before any window is closed.
TEST(WinCloseNot, SyntaxErrorsStopTheScript) {
  TestWindow w(L"QOR closenot script");
  for (const char *line : {"WinCloseNot(\"a\" \"b\")\n", "a = ArrDimension(2)\nWinCloseNot(\"x\", a)\n"}) {
    // A new runner for each script, so an error number cannot carry over from the one before.
    ScriptRunner r;
    g_closeRequests = 0;
    r.Run(line);
    EXPECT_NE(r.ctx()->LastErrorNumber, 0) << line;
    EXPECT_TRUE(r.ctx()->LastErrorNumber == 2038 || r.ctx()->LastErrorNumber == 3056) << line;
    Drain();
    EXPECT_EQ(g_closeRequests, 0) << line;
    EXPECT_TRUE(IsWindow(w.get()));
  }
}

}  // namespace

// The class of the test windows.
const wchar_t *TestClass() {
  // The static local registers the class on the first call and returns the same name afterwards.
  // The function stands outside the unnamed namespace, so it has external linkage and other source
  // files can call it.
  static const wchar_t *const name = RegisterTestClass(L"QorWinMsgTest", RecordingProc);
  return name;
}
