// Keyboard and mouse builtins, driven through the router against windows the tests make.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include "builtins/windows/keyboard.h"
#include "builtins/windows/mouse.h"
#include "builtins/windows/mouse_play.h"
#include "builtins/windows/send_keys.h"
#include "builtins/windows/window_lookup.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// RecordingProc fills these records and the tests read them after Drain has dispatched the pending
// messages. SetUp empties g_messages and g_keys, and a test that sends more than once clears them
// itself between sends.
std::vector<UINT> g_messages;   // mouse messages and button clicks the test window received
WPARAM g_lastKeyState = 0;
// Each item ends with a space, which KeyMessages uses to split the string again.
std::string g_keys;               // key messages: "+0D" down, "-0D" up, "'a" a character

bool Recorded(UINT m) {
  // Starting at WM_MOUSEFIRST + 1 leaves out WM_MOUSEMOVE, and starting at WM_NCLBUTTONDOWN leaves
  // out WM_NCMOUSEMOVE, so cursor jitter does not disturb the expected sequences.
  return (m >= WM_MOUSEFIRST + 1 && m <= WM_MBUTTONDBLCLK) || (m >= WM_NCLBUTTONDOWN && m <= WM_NCMBUTTONDBLCLK) ||
         m == WM_COMMAND || m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN;
}

// When set, the key down that brings the count to 0 stops the script of that context.
BDS *g_stopContext = nullptr;
// Counts WM_KEYDOWN only, and only while g_stopContext is set. With 5, the fifth key down sets the
// flag; later ones take the count below 0 and no longer match.
int g_stopAfterKeys = 0;

LRESULT CALLBACK RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_KEYDOWN && g_stopContext && --g_stopAfterKeys == 0) g_stopContext->TerminateFlag = 1;
  // Stays empty for messages that are not key messages, so the append below then adds nothing.
  char key[8] = "";
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) snprintf(key, sizeof key, "+%02X ", unsigned(wp));
  if (m == WM_KEYUP || m == WM_SYSKEYUP) snprintf(key, sizeof key, "-%02X ", unsigned(wp));
  if (m == WM_CHAR) snprintf(key, sizeof key, "'%c ", char(wp));
  g_keys += key;
  if (Recorded(m)) {
    // A WM_COMMAND that is not a button click is stored as 0, so counting WM_COMMAND entries
    // counts clicks.
    g_messages.push_back(m == WM_COMMAND ? (HIWORD(wp) == BN_CLICKED ? WM_COMMAND : 0) : m);
    if (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) g_lastKeyState = wp;
    // A double click on the caption must not maximise the window under the other tests.
    if (m >= WM_NCLBUTTONDOWN && m <= WM_NCMBUTTONDBLCLK) return 0;
  }
  if (m == WM_CONTEXTMENU) return 0;   // no system menu of its own under a right click
  return DefWindowProcA(w, m, wp, lp);
}

const char *RecordingClass() {
  // The static initialiser registers the class once per process, however many tests create a
  // window. If that fails, the null name makes the window creation fail too.
  static ATOM atom = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = RecordingProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "QorInputTest";
    // Without CS_DBLCLKS Windows would deliver the second press of a double click as a plain
    // button down, and the tests expecting WM_LBUTTONDBLCLK could not pass.
    c.style = CS_DBLCLKS;
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    return RegisterClassA(&c);
  }();
  return atom ? "QorInputTest" : nullptr;
}

// Injected input reaches the queue with a delay, so one pass over it is not enough. Each round
// empties the queue and then sleeps 10 ms; the default gives late messages about 50 ms. The null
// window filter also serves the child button.
void Drain(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Turns key downs into WM_CHAR messages. They are posted to the same queue, so this loop
      // picks them up and the character items get recorded.
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    Sleep(10);
  }
}

// The recorded key messages, or only the characters.
std::string KeyMessages(bool characters) {
  std::string out;
  for (size_t i = 0; i < g_keys.size();) {
    // Searching from i + 2 steps over the character of a "'a" item. For a typed space the item is
    // a quote and two spaces; a search from i + 1 would take the character for the separator and
    // cut the item short.
    size_t end = g_keys.find(' ', i + 2);
    std::string item = g_keys.substr(i, end - i + 1);
    if ((item[0] == '\'') == characters) out += item;
    i = end + 1;
  }
  return out;
}

// Injects the key into the system, not into one window, so it stays down until the matching up
// call. A test must release what it presses, or the next one starts with the key held.
void Key(BYTE vk, bool down) {
  keybd_event(vk, BYTE(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)), down ? 0 : KEYEVENTF_KEYUP, 0);
}

class InputTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    ctx->WindowRetries = 0;
    ctx->WinActionDelay = 0;
    ctx->TerminateFlag = 0;
    ctx->ActivateMethod = 0;
    window = CreateWindowExA(0, RecordingClass(), title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 120, 300, 200,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    // The ampersand and the trailing space in the caption are deliberate test data: lookups must
    // match in spite of them, while mouseinfo must return them unchanged.
    button = CreateWindowExA(0, "BUTTON", "&OK ", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 80, 30, window,
                             reinterpret_cast<HMENU>(7), GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(window);
    // The focus goes to the window and not to the button, because only the window has
    // RecordingProc to record the keys.
    SetFocus(window);
    // Messages from creation and activation must be dispatched before the records are cleared, or
    // they would show up in the test's own results.
    Drain();
    g_messages.clear();
    g_keys.clear();
  }
  void TearDown() override {
    // Destroying the parent destroys the child button with it.
    DestroyWindow(window);
    BuiltinCallTest::TearDown();
  }
  std::string Text() const { return (result.type & TF_ANSI) ? HeapText(ctx, result.ansi) : "<no text>"; }
  // Places the texts in arguments 1, 2 and so on and passes their number as the argument count. An
  // empty list therefore makes a call with no arguments, whatever was set before.
  uint16_t CallTexts(std::string_view name, std::initializer_list<std::string> texts) {
    int k = 0;
    for (const std::string &t : texts) Ansi(++k, t);
    return Call(name, k);
  }
  std::string Id(HWND w) const {
    // Room for 16 characters, as in "#WIN$ID#00000000", and the closing zero. Window handles have
    // 32 significant bits, so the cast below loses nothing.
    char id[17];
    MakeWindowId(ctx, uint32_t(reinterpret_cast<uintptr_t>(w)), id, sizeof id);
    return id;
  }
  // The cursor over the middle of the window's client area (or of another window).
  POINT CursorOver(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    // For the test window the point is 20 pixels above the bottom edge, clear of the button near
    // the top: a window 200 high placed at 120 gives y 300.
    POINT p{(r.left + r.right) / 2, w == window ? r.bottom - 20 : (r.top + r.bottom) / 2};
    SetCursorPos(p.x, p.y);
    Drain(2);
    return p;
  }

  const char *title = "QOR input test window";
  HWND window = nullptr, button = nullptr;
};

}  // namespace

TEST_F(InputTest, WaitKeyTexts) {
  // The low byte of VkKeyScanA is the virtual key and depends on the keyboard layout, so these two
  // are computed, not written as constants.
  const uint16_t tilde = uint16_t(VkKeyScanA('~') & 0xFF), plus = uint16_t(VkKeyScanA('+') & 0xFF);
  struct Case {
    const char *text;
    int answer;
    uint16_t stored, error;
  } cases[] = {
      {"{F1}", 1, 0x1070, 0},      {"{f1}", 1, 0x1070, 0},          {"^c", 1, 0x4043, 0},
      {"!+{ENTER}", 1, 0xA00D, 0}, {"{a}", 1, 0x0041, 0},           {"7", 1, 0x0037, 0},
      {"~", 1, tilde, 0},          {"^{+}", 1, uint16_t(0x4000 | plus), 0},
      {"{NOSUCH}", 1, 0x004E, 0},  {"{xyz}", 1, 0x0058, 0},        {"{NUMPAD*}", 1, 0x106A, 0},
      {"^", 0, 0x4000, 3123},      {"+!", 0, 0xA000, 3123},
  };
  // The stored word joins modifier bits and a key: "^" adds 0x4000, "!" and "+" together 0xA000 in
  // either order, so "!+{ENTER}" gives 0xA000 | 0x0D. An unknown name falls back to its first
  // letter in upper case, {xyz} to 0x58. Modifiers without a key are stored but answer 0 with
  // error 3123.
  for (const Case &c : cases) {
    ctx->ErrorNumber = 0;
    // A value no case expects, so that a call that stores nothing is noticed.
    ctx->WaitKeyList[3] = 0xFFFF;
    EXPECT_EQ(ParseWaitKey(ctx, 3, c.text), c.answer) << c.text;
    EXPECT_EQ(ctx->WaitKeyList[3], c.stored) << c.text;
    EXPECT_EQ(ctx->ErrorNumber, c.error) << c.text;
  }
  ctx->ErrorNumber = 0;
  ctx->WaitKeyList[3] = 0x1234;
  EXPECT_EQ(ParseWaitKey(ctx, 3, ""), 0);
  // Position 101 is refused without an error number.
  EXPECT_EQ(ParseWaitKey(ctx, 101, "{F1}"), 0);
  EXPECT_EQ(ctx->WaitKeyList[3], 0x1234) << "an empty text stores nothing";
  EXPECT_EQ(ctx->ErrorNumber, 0);
}

TEST_F(InputTest, WaitForKeyExTestsOnceWithoutTimeout) {
  // Tabs separate the items: F6, an empty one, F7 and Ctrl+F8. The empty one still counts, so F7
  // is number 3 and the list has 4 entries.
  Ansi(1, "{F6}\t\t{F7}\t^{F8}");
  Float(2, 0.0);
  Key(VK_F7, true);
  EXPECT_EQ(Call("waitforkeyex", 2), 0);
  EXPECT_EQ(result.i, 3) << "the empty item keeps its position";
  EXPECT_EQ(ctx->WaitKeyCount, 4u);
  // Reported once: the press was taken by the first query.
  Ansi(1, "");
  // An empty text keeps the list of the previous call, which is why Ctrl+F8 can still answer 4
  // further down.
  EXPECT_EQ(Call("waitforkeyex", 2), 0);
  EXPECT_EQ(result.i, 0);
  Key(VK_F7, false);

  // The modifiers must be exactly the ones held.
  Key(VK_CONTROL, true);
  Key(VK_F7, true);
  Key(VK_F8, true);
  EXPECT_EQ(Call("waitforkeyex", 2), 0);
  EXPECT_EQ(result.i, 4) << "Ctrl+F7 is not F7, Ctrl+F8 is listed";
  Key(VK_F8, false);
  Key(VK_F7, false);
  Key(VK_CONTROL, false);

  Float(2, 0.25);
  DWORD t = GetTickCount();
  EXPECT_EQ(Call("waitforkeyex", 2), 0);
  EXPECT_EQ(result.i, 0);
  // The limit is a little under 250 ms because GetTickCount advances in coarse steps.
  EXPECT_GE(GetTickCount() - t, 240u);
}

TEST_F(InputTest, WaitForKeyWaitsForAPress) {
  ctx->TerminateFlag = 0;
  // The call below blocks this thread, so another one has to press the key. The 150 ms pause lets
  // the wait begin first, and the key is held for 300 ms so that polling can see it.
  std::thread presser([] {
    Sleep(150);
    Key(VK_F9, true);
    Sleep(300);
    Key(VK_F9, false);
  });
  EXPECT_EQ(CallTexts("waitforkey", {"{F10}", "{F9}", "", "{F11}", ""}), 0);
  presser.join();
  EXPECT_EQ(result.i, 2);
  EXPECT_EQ(ctx->WaitKeyCount, 2u) << "the first empty text ends the list";

  ctx->TerminateFlag = 1;
  EXPECT_EQ(CallTexts("waitforkey", {"{F10}", "", "", "", ""}), 0);
  EXPECT_EQ(result.i, 0) << "a stopped script ends the wait";
  ctx->TerminateFlag = 0;
  // A modifier without a key gives the error seen in WaitKeyTexts.
  EXPECT_EQ(CallTexts("waitforkey", {"{F10}", "^", "", "", ""}), 3123);
}

TEST_F(InputTest, KeyToggleSwitchesScrollLock) {
  Int(1, VK_SCROLL);
  ASSERT_EQ(Call("keytoggleget", 1), 0);
  const int32_t before = result.i;
  // The later checks use !before as the opposite state, which only works for 0 and 1.
  ASSERT_TRUE(before == 0 || before == 1);
  Int(2, !before);
  EXPECT_EQ(Call("keytoggleset", 2), 0);
  // Setting answers with the state before the change, not the new one.
  EXPECT_EQ(result.i, before);
  Drain(2);
  EXPECT_EQ(Call("keytoggleget", 1), 0);
  EXPECT_EQ(result.i, !before);
  // Already in the wanted state: nothing is sent.
  EXPECT_EQ(Call("keytoggleset", 2), 0);
  EXPECT_EQ(result.i, !before);
  Drain(2);
  EXPECT_EQ(KeyToggle(ctx, 0, VK_SCROLL, 0), !before);
  // With 1 as its second argument KeyToggle sets the state, with 0 it only reads. This call puts
  // Scroll Lock back as the test found it.
  EXPECT_EQ(KeyToggle(ctx, 1, VK_SCROLL, before), !before);
  Drain(2);
  EXPECT_EQ(KeyToggle(ctx, 0, VK_SCROLL, 0), before);
}

TEST_F(InputTest, IsKeyDownReadsShiftAndCtrl) {
  struct Case {
    bool shift, ctrl;
    int32_t expect[5];   // requests 0 to 4
  } cases[] = {
      {false, false, {0, 0, 0, 0, 0}},
      {true, false, {0, 0, 1, 1, 0}},
      {false, true, {0, 1, 0, 1, 0}},
      {true, true, {1, 1, 1, 1, 0}},
  };
  // Request 0 needs Shift and Ctrl together, 1 Ctrl, 2 Shift, and 3 either of them. Request 4
  // stays 0 in these cases.
  for (const Case &c : cases) {
    if (c.shift) Key(VK_SHIFT, true);
    if (c.ctrl) Key(VK_CONTROL, true);
    for (int32_t r = 0; r <= 4; ++r) {
      Int(1, r);
      EXPECT_EQ(Call("iskeydown", 1), 0);
      EXPECT_EQ(result.i, c.expect[r]) << "shift " << c.shift << " ctrl " << c.ctrl << " request " << r;
    }
    if (c.ctrl) Key(VK_CONTROL, false);
    if (c.shift) Key(VK_SHIFT, false);
  }
}

TEST_F(InputTest, IgnoreInputKeepsItsState) {
  // Static because a lambda converted to a plain function pointer cannot capture locals. The
  // values outlive the test, so the ones that matter are reset below.
  static int calls;
  static BOOL lastArg, allow;
  calls = 0;
  allow = TRUE;
  ctx->IgnoreInputState = 0;
  ctx->BlockInputEntry = [](BOOL block) -> BOOL {
    ++calls;
    lastArg = block;
    return allow;
  };
  struct Step {
    int32_t mode, answer, state;
  } steps[] = {{-1, 0, 0}, {1, 0, 1}, {-1, 1, 1}, {1, 1, 1}, {0, 1, 0}, {2, -1, 0}, {-5, -1, 0}};
  // Mode -1 only asks, and 1 and 0 switch; the answer is the state before the call. The first 1
  // therefore answers 0 and the second answers 1. Other modes answer -1 and leave the state alone.
  for (const Step &s : steps) {
    Int(1, s.mode);
    EXPECT_EQ(Call("ignoreinput", 1), 0);
    EXPECT_EQ(result.i, s.answer) << "mode " << s.mode;
    EXPECT_EQ(ctx->IgnoreInputState, uint32_t(s.state)) << "mode " << s.mode;
  }
  // Modes 1, 1 and 0 reach the block function, even though the second 1 changes nothing; -1, 2 and
  // -5 do not.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(lastArg, FALSE);
  allow = FALSE;
  Int(1, 1);
  EXPECT_EQ(Call("ignoreinput", 1), 0);
  EXPECT_EQ(result.i, -1) << "a block the system refused";
  EXPECT_EQ(ctx->IgnoreInputState, 0u);
  ctx->BlockInputEntry = nullptr;
  EXPECT_EQ(Call("ignoreinput", 1), 0);
  EXPECT_EQ(result.i, -1) << "no BlockInput";
}

TEST_F(InputTest, MouseMoveAndCoords) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  POINT p;
  Int(1, 500);
  Int(2, 500);
  EXPECT_EQ(CallTexts("mousemove", {}), 0) << "four arguments needed";
  struct Case {
    const char *window, *child;
    uint16_t error;
  } errors[] = {{"", "child", 1441}, {"QOR no such input window", "", 1442}, {title, "no such child", 1443}};
  // A child without a window gives 1441, an unknown window 1442 and an unknown child 1443. Both
  // builtins must agree, though mousemove takes the names as arguments 3 and 4 and mousecoords as
  // 1 and 2.
  for (const Case &c : errors) {
    Int(1, 500);
    Int(2, 500);
    Ansi(3, c.window);
    Ansi(4, c.child);
    EXPECT_EQ(Call("mousemove", 4), c.error) << c.window << "/" << c.child;
    Ansi(1, c.window);
    Ansi(2, c.child);
    EXPECT_EQ(Call("mousecoords", 2), c.error) << c.window << "/" << c.child;
  }
  // Without a window, coordinates are thousandths of the screen, so 500 is its middle.
  Int(1, 500);
  Int(2, 500);
  Ansi(3, "");
  Ansi(4, "");
  EXPECT_EQ(Call("mousemove", 4), 0);
  EXPECT_EQ(result.i, 1);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, sw / 2);
  EXPECT_EQ(p.y, sh / 2);
  Int(1, 3);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), std::to_string(sw / 2) + " " + std::to_string(sh / 2));

  RECT r, b;
  GetWindowRect(window, &r);
  GetWindowRect(button, &b);
  // The window must be found by its title as well as by its id text.
  for (const std::string &name : {std::string(title), Id(window)}) {
    Int(1, 10);
    Int(2, 10);
    Ansi(3, name);
    Ansi(4, "&OK");
    EXPECT_EQ(Call("mousemove", 4), 0) << name;
    GetCursorPos(&p);
    // The offset starts at the child's corner but is still scaled by the screen size, not the
    // child's: 10 on a screen 1920 wide is 19 pixels.
    EXPECT_EQ(p.x, b.left + MulDiv(10, sw, 1000));
    EXPECT_EQ(p.y, b.top + MulDiv(10, sh, 1000));
    Ansi(1, name);
    Ansi(2, "");
    EXPECT_EQ(Call("mousecoords", 2), 0);
    EXPECT_EQ(Text(), std::to_string(MulDiv(p.x - r.left, 1000, sw)) + " " + std::to_string(MulDiv(p.y - r.top, 1000, sh)));
  }
  Int(1, 0);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), "&OK ") << "the child under the cursor";
  Int(1, 1);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), title);
  Int(1, 9);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), Id(window));
  Int(1, 10);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), "&OK ");
  Int(1, 7);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), std::to_string(MulDiv(p.x - r.left, 1000, sw)) + " " + std::to_string(MulDiv(p.y - r.top, 1000, sh)));
  Int(1, 2);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  // Request 2 cuts the fraction off, whereas the window-relative values round: on a width of 1920,
  // pixel 19 gives 9 here but would give 10 with MulDiv.
  EXPECT_EQ(Text(), std::to_string(p.x * 1000 / sw) + " " + std::to_string(p.y * 1000 / sh));
  Int(1, 4);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), "0");
  Int(1, 11);
  EXPECT_EQ(Call("mouseinfo", 1), 3205);
  Int(1, -1);
  EXPECT_EQ(Call("mouseinfo", 1), 3205);
}

TEST_F(InputTest, MouseClickBtnFindsTheCaption) {
  struct Case {
    std::string caption;
    uint16_t error;
  } cases[] = {{"ok", 0}, {" &O&K\t", 0}, {Id(button), 0}, {"cancel", 1444}, {"", 1444}, {"#WIN$ID#00000000", 1444}};
  // Case, ampersands and surrounding blanks do not count in the comparison, so "ok" and " &O&K\t"
  // both find "&OK ". The id of the button works too, but an empty caption or an id of zero finds
  // nothing.
  for (const Case &c : cases) {
    g_messages.clear();
    EXPECT_EQ(CallTexts("mouseclickbtn", {title, "", c.caption}), c.error) << c.caption;
    Drain();
    size_t clicks = 0;
    for (UINT m : g_messages) clicks += m == WM_COMMAND;
    EXPECT_EQ(clicks, c.error ? 0u : 1u) << c.caption;
    EXPECT_EQ(result.i, c.error ? 0 : 1);
  }
  EXPECT_EQ(CallTexts("mouseclickbtn", {"", "", "ok"}), 1444) << "no window";
  EXPECT_EQ(CallTexts("mouseclickbtn", {"", "x", "ok"}), 1441);
}

TEST_F(InputTest, MouseClickDoubleClicksByMessages) {
  // 999 is not an accepted mouse message and is refused with 1439.
  Int(1, 999);
  Int(2, 0);
  EXPECT_EQ(Call("mouseclick", 2), 1439);
  CursorOver(window);

  Int(1, WM_LBUTTONDBLCLK);
  Int(2, 1 | 8);
  g_messages.clear();
  EXPECT_EQ(Call("mouseclick", 2), 0);
  EXPECT_EQ(result.i, 1);
  Drain();
  // One double click request produces the whole sequence that a real double click would.
  std::vector<UINT> expected = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  std::vector<UINT> seen;
  for (UINT m : g_messages)
    if (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) seen.push_back(m);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(g_lastKeyState, WPARAM(0)) << "the last up message carries 0";

  // On the caption the non-client messages carry the hit-test code.
  RECT r;
  GetWindowRect(window, &r);
  // Half a caption height below the top frame, so that the hit test reports the caption.
  SetCursorPos((r.left + r.right) / 2, r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2);
  Drain(2);
  Int(1, WM_RBUTTONDBLCLK);
  Int(2, 0);
  g_messages.clear();
  EXPECT_EQ(Call("mouseclick", 2), 0);
  Drain();
  seen.clear();
  for (UINT m : g_messages)
    if (m != WM_MOUSEMOVE && m != WM_NCMOUSEMOVE && m) seen.push_back(m);
  // Only the presses arrive as non-client messages; the releases are the ordinary client ones.
  expected = {WM_NCRBUTTONDOWN, WM_RBUTTONUP, WM_NCRBUTTONDBLCLK, WM_RBUTTONUP};
  EXPECT_EQ(seen, expected);
}

TEST_F(InputTest, MouseClickSingleGoesThroughTheSystem) {
  CursorOver(window);
  Int(1, WM_LBUTTONDOWN);
  Int(2, 0);
  g_messages.clear();
  EXPECT_EQ(Call("mouseclick", 2), 0);
  EXPECT_EQ(result.i, 1);
  // A single click is injected as system input, so it gets more rounds to arrive.
  Drain(10);
  std::vector<UINT> seen;
  for (UINT m : g_messages)
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) seen.push_back(m);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(InputTest, SendKeyTypesTheKeyLanguage) {
  ctx->SendKeyDelay = 0;
  struct Case {
    const char *keys;
    int32_t answer;
    const char *seen;   // key messages without the characters
  } cases[] = {
      {"{ENTER 3}", 0, "+0D -0D +0D -0D +0D -0D "},
      {"{enter}", 0, "+0D -0D "},
      {"~", 0, "+0D -0D "},
      {"{a 3}", 0, "+41 -41 +41 -41 +41 -41 "},
      {"{ENTER 0}", 0, ""},
      {"+{TAB}", 0, "+10 +09 -09 -10 "},
      {"A", 0, "+10 +41 -41 -10 "},
      {"^A", 0, "+10 +11 +41 -41 -11 -10 "},
      {"{*LSHIFT}a", 0, "+10 +41 -41 -10 "},
      {"{F5 2}", 0, "+74 -74 +74 -74 "},
      {"{}}", 0, "+10 +DD -DD -10 "},
      {"{NOSUCHKEY}", -1, ""},
      {"{xyz}", -1, ""},
      {"ab{F1", -1, "+41 -41 +42 -42 "},
      {"a{NOSUCH}b", -1, "+41 -41 "},
      // A count that does not fit 32 bits is refused, not wrapped to another count.
      {"{a 99999999999}", -1, ""},
      {"{a -99999999999}", -1, ""},
      {"x{ENTER 4294967298}y", -1, "+58 -58 "},
      {"{a -3}", 0, ""},
  };
  // Capitals press Shift around the key, and {*LSHIFT} does the same for the key after it. On an
  // error the answer is -1 while the call itself returns 0, and keys ahead of the bad token have
  // already been sent. 4294967298 is 2^32 + 2, so a wrapped count would show up as two ENTER
  // presses.
  for (const Case &c : cases) {
    g_keys.clear();
    Ansi(1, c.keys);
    Float(2, 0.0);
    EXPECT_EQ(Call("sendkey", 2), 0) << c.keys;
    EXPECT_EQ(result.i, c.answer) << c.keys;
    Drain(2);
    EXPECT_EQ(KeyMessages(false), c.seen) << c.keys;
  }
  g_keys.clear();
  Ansi(1, "Hi{!}!");   // the last "!" is Alt with no key: nothing
  Float(2, 0.0);
  EXPECT_EQ(Call("sendkey", 2), 0);
  Drain(2);
  EXPECT_EQ(KeyMessages(true), "'H 'i '! ");
}

// A long repeat lets the window's messages in, so that a stop made meanwhile ends the send; with
// no stop the send would take hours.
TEST_F(InputTest, StopEndsALongRepeat) {
  ctx->SendKeyDelay = 0;
  g_stopContext = ctx;
  // The fifth key down sets TerminateFlag from inside RecordingProc, which can only run if the
  // send dispatches messages while repeating.
  g_stopAfterKeys = 5;
  Ansi(1, "{a 100000000}b");
  Float(2, 0.0);
  EXPECT_EQ(Call("sendkey", 2), 0);
  EXPECT_EQ(result.i, 0);
  // Must be reset, or key downs in later tests would go on counting and could stop their script.
  g_stopContext = nullptr;
  ctx->TerminateFlag = 0;
  Drain(2);
  const std::string seen = KeyMessages(false);
  const size_t downs = size_t(std::count(seen.begin(), seen.end(), '+'));
  EXPECT_GE(downs, 5u);
  // The bound is loose because keys sent before the stop was noticed still arrive in the Drain
  // above.
  EXPECT_LT(downs, 1000u);
  EXPECT_EQ(seen.find("+42"), std::string::npos) << "nothing after the stop";
}

TEST_F(InputTest, SendKeyDelayAndCapsLock) {
  // Delays out of range are refused before the first key goes out.
  for (double bad : {-1.0, 90000.0}) {
    g_keys.clear();
    Ansi(1, "a");
    Float(2, bad);
    EXPECT_EQ(Call("sendkey", 2), 1020) << bad;
    Drain(2);
    EXPECT_EQ(g_keys, "") << "nothing is sent";
  }
  ctx->SendKeyDelay = 200;
  Ansi(1, "ab");
  DWORD t = GetTickCount();
  EXPECT_EQ(Call("sendkey", 1), 0);
  // Two tokens at 200 ms each take about 400 ms; the limit leaves room for the coarse tick count.
  // With a second argument, as below, the call's own delay replaces SendKeyDelay.
  EXPECT_GE(GetTickCount() - t, 380u) << "SendKeyDelay after each token";
  Float(2, 0.0);
  t = GetTickCount();
  EXPECT_EQ(Call("sendkey", 2), 0);
  EXPECT_LT(GetTickCount() - t, 380u);

  // Switches Caps Lock on and remembers the user's state, which the end of the test restores.
  const int capsBefore = KeyToggle(ctx, 1, VK_CAPITAL, 1);
  Drain(2);
  ASSERT_EQ(KeyToggle(ctx, 0, VK_CAPITAL, 0), 1);
  g_keys.clear();
  Ansi(1, "x");
  EXPECT_EQ(Call("sendkey", 2), 0);
  Drain(2);
  EXPECT_NE(g_keys.find("'x"), std::string::npos) << "typed with Caps Lock off: " << g_keys;
  EXPECT_EQ(KeyToggle(ctx, 0, VK_CAPITAL, 0), 1) << "Caps Lock is on again";
  KeyToggle(ctx, 1, VK_CAPITAL, capsBefore);
  Drain(2);
}

TEST_F(InputTest, SendKeysToAndChildActivateFirst) {
  ctx->SendKeyDelay = 0;
  DestroyWindow(button);   // activation gives the focus to the topmost child
  EXPECT_EQ(CallTexts("sendkeysto", {"QOR no such input window", "q"}), 1045);
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(CallTexts("sendkeyschild", {title, "no such child", "q"}), 1368);
  // With both names unknown, the window's error comes first.
  EXPECT_EQ(CallTexts("sendkeyschild", {"QOR no such input window", "x", "q"}), 1045);
  Drain(2);
  EXPECT_EQ(g_keys, "") << "nothing is sent after a lookup error";
  EXPECT_EQ(CallTexts("sendkeysto", {title, "k"}), 0);
  EXPECT_EQ(result.i, 0);
  Drain(2);
  EXPECT_NE(g_keys.find("'k"), std::string::npos) << g_keys;
  EXPECT_EQ(GetForegroundWindow(), window);
}

// Plain TEST, because the parser needs neither a context nor a window.
TEST(MousePlayText, XYForms) {
  struct Case {
    const char *text;
    int answer;
    int32_t x, y;
  } cases[] = {{"500 500", 0, 500, 500}, {"500|500", 0, 500, 500}, {"500\t500", 0, 500, 500},
               {"  -20 | 30 ", 0, -20, 30}, {"500,500", -1, 0, 0},     {"500", -1, 0, 0},
               {"500 x", -1, 0, 0},        {"5 6 7", -1, 0, 0},        {"+1|\t2", 0, 1, 2}};
  // A run of separators counts as one, so "  -20 | 30 " is valid. Exactly two numbers are
  // required, and a comma is not in the separator set passed here.
  for (const Case &c : cases) {
    int32_t x = 0, y = 0;
    EXPECT_EQ(ParseMouseXY(c.text, "\t| ", &x, &y), c.answer) << c.text;
    if (c.answer == 0) {
      EXPECT_EQ(x, c.x) << c.text;
      EXPECT_EQ(y, c.y) << c.text;
    }
  }
}

TEST_F(InputTest, MousePlayMovesClicksAndFails) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  auto play = [&](const std::string &xy, const std::string &w, const std::string &c, int32_t flags, double s) {
    Ansi(1, xy);
    Ansi(2, w);
    Ansi(3, c);
    Int(4, flags);
    Float(5, s);
    return Call("mouseplay", 5);
  };
  // Starts away from the target, so the check cannot pass without a move.
  SetCursorPos(10, 10);
  EXPECT_EQ(play("500 500", "", "", 0, 0), 0);
  EXPECT_EQ(result.i, 1);
  POINT p;
  GetCursorPos(&p);
  EXPECT_NEAR(p.x, sw / 2, 1);
  EXPECT_NEAR(p.y, sh / 2, 1);
  EXPECT_EQ(play("5000 -5000", "", "", 0, 0), 0) << "outside the screen: its edge";
  GetCursorPos(&p);
  EXPECT_EQ(p.x, sw - 1);
  EXPECT_EQ(p.y, 0);

  RECT r;
  GetWindowRect(window, &r);
  DWORD t = GetTickCount();
  EXPECT_EQ(play("100|100", title, "", 0, 0.3), 0);
  EXPECT_GE(GetTickCount() - t, 250u);
  GetCursorPos(&p);
  EXPECT_NEAR(p.x, r.left + MulDiv(100, sw, 1000), 1);
  EXPECT_NEAR(p.y, r.top + MulDiv(100, sh, 1000), 1);

  Drain();
  g_messages.clear();
  // An empty position leaves the cursor where the previous play put it, over the test window.
  EXPECT_EQ(play("", "", "", 64, 0), 0);   // a left double click where the cursor is
  Drain(10);
  std::vector<UINT> seen;
  for (UINT m : g_messages)
    if (m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK) seen.push_back(m);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));

  struct Case {
    const char *xy, *window, *child;
    double seconds;
    uint16_t error;
  } errors[] = {{"500,500", "", "", 0, 1603},        {"500 500", "", "", -1, 1600},
                {"500 500", "", "", 1e7, 1600},       {"500 500", "", "child", 0, 1441},
                {"1 1", "QOR no such input window", "", 0, 1442}, {"1 1", title, "no such child", 0, 1443}};
  // A bad position gives 1603 and a time out of range 1600; the window and child errors are those
  // of mousemove.
  for (const Case &c : errors) {
    EXPECT_EQ(play(c.xy, c.window, c.child, 0, c.seconds), c.error) << c.xy << "/" << c.window << "/" << c.child;
    EXPECT_EQ(result.i, 0);
  }
}

TEST_F(InputTest, SendKeyThroughSendInputAndAroundABlock) {
  ctx->SendKeyDelay = 0;
  ctx->UseSendInput = 1;
  Ansi(1, "{F5}");
  EXPECT_EQ(Call("sendkey", 1), 0);
  Drain(2);
  EXPECT_EQ(KeyMessages(false), "+74 -74 ");
  ctx->UseSendInput = 0;

  // An Alt combination lifts the block of IgnoreInput for its time and restores it.
  static std::string blocks;
  blocks.clear();
  ctx->IgnoreInputState = 1;
  ctx->BlockInputEntry = [](BOOL block) -> BOOL {
    blocks += block ? "1" : "0";
    return TRUE;
  };
  g_keys.clear();
  Ansi(1, "{F5}!{F5}");
  EXPECT_EQ(Call("sendkey", 1), 0);
  Drain(2);
  // The plain {F5} makes no call. The Alt token first passes FALSE to lift the block and then TRUE
  // to set it again.
  EXPECT_EQ(blocks, "01") << "only around the Alt token";
  EXPECT_EQ(KeyMessages(false), "+74 -74 +12 +74 -12 -74 ") << "Alt comes up before the key";
  // The lambda and the state must not stay in the context once the test is over.
  ctx->BlockInputEntry = nullptr;
  ctx->IgnoreInputState = 0;
}

TEST_F(InputTest, ButtonsCountAsShiftAndCtrlAndInMouseInfo) {
  CursorOver(window);
  mouse_event(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
  Drain(3);
  Int(1, 4);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  // Left and right held together give 5, for request 4 as well as request 8.
  EXPECT_EQ(Text(), "5");
  Int(1, 8);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), "5");
  Int(1, 2);
  EXPECT_EQ(Call("iskeydown", 1), 0);
  EXPECT_EQ(result.i, 1) << "the right button is in the Shift group";
  // The buttons were pressed for the whole system, so they must be released here or they would
  // stay down for later tests.
  mouse_event(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
  Drain(3);
  Int(1, 4);
  EXPECT_EQ(Call("mouseinfo", 1), 0);
  EXPECT_EQ(Text(), "0");
}
