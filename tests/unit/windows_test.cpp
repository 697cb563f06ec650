// Window names, lookups, waits and the window-state builtins, on windows the tests make themselves.
#include <atomic>
#include <string>
#include <thread>
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_placement.h"
#include "builtins/windows/window_programs.h"
#include <winperf.h>
#include <vector>
#include "engine/message_pump.h"
#include "tests/unit/builtin_call_cells.h"
#include "tests/unit/test_window.h"

namespace {

// Runs the window builtins and their C++ helpers on real windows of the test thread, and checks
// the result cell, the error number and the state Windows itself reports. WindowsTest fills
// numbered argument cells, calls a builtin by name and reads the shared result. The class returned
// by TestClass has a procedure that counts system commands in a global, so a test clears the
// count, acts, drains the queue and then reads it. Timers on the same thread change windows while
// a wait is running. The parsers of performance data get blocks built in memory instead.
int g_sysCommands = 0;

// Counts and then passes the message on, so a minimise or maximise command still takes effect.
// Windows calls the procedure on the thread that created the window, which is why a plain int is
// enough for the count.
LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SYSCOMMAND) ++g_sysCommands;
  return DefWindowProcW(w, m, wp, lp);
}


// Dispatches what is queued for this thread and returns once the queue is empty. Without it a
// posted command would still be waiting, and a count of zero would prove nothing.
void Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

class WindowsTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    // With no retries a lookup that finds nothing gives up after its first pass, which keeps the
    // many tests of missing windows short.
    ctx->WindowRetries = 0;
    ctx->WinWaitDelay = 0;
    ctx->WinActionDelay = 50;
    ctx->TerminateFlag = 0;
  }
  // Calls a builtin of window-name arguments; answers the error number.
  uint16_t CallNames(std::string_view name, std::initializer_list<std::wstring> names) {
    // The names go into cells 1, 2 and so on in the order given, and k ends as the argument count:
    // two names fill cells 1 and 2 and call the builtin with 2.
    int k = 0;
    for (const std::wstring &n : names) Wide(++k, n);
    return Call(name, k);
  }
  std::wstring ResultText() const {
    // The type flags decide which member of the cell is valid. ANSI text is widened char by char,
    // which is right for ASCII only, and a result that is no text gives a marker, so that it
    // cannot pass for an empty string.
    if (result.type & TF_WIDE) return HeapTextW(ctx, result.wide);
    if (result.type & TF_ANSI) {
      std::string a = HeapText(ctx, result.ansi);
      return std::wstring(a.begin(), a.end());
    }
    return L"<no text>";
  }
};

TEST(WindowIds, MakeAndRead) {
  char id[17];
  // An id takes 17 characters: 8 for the prefix, 8 hex digits padded with zeros, and the
  // terminator.
  EXPECT_EQ(MakeWindowId(nullptr, 0x1A2B3C, id, 17), 1);
  EXPECT_STREQ(id, "#WIN$ID#001A2B3C");
  char small[16] = "untouched";
  // One character too few makes the call return 0 and leave the buffer as it was, rather than cut
  // the id short.
  EXPECT_EQ(MakeWindowId(nullptr, 0x1A2B3C, small, 16), 0);
  EXPECT_STREQ(small, "untouched");
  wchar_t wide[17];
  EXPECT_EQ(MakeWindowIdW(nullptr, 0xFEDCBA98u, wide, 17), 1);
  EXPECT_STREQ(wide, L"#WIN$ID#FEDCBA98");
  // The 32-bit value is sign-extended on its way to a handle, so in a 64-bit build FEDCBA98
  // becomes FFFFFFFFFEDCBA98.
  EXPECT_EQ(WindowIdToHwndW(nullptr, wide, 0), reinterpret_cast<HWND>(intptr_t(int32_t(0xFEDCBA98u))));
}

TEST_F(WindowsTest, TopLevelLookupByEveryForm) {
  TestWindow a(L"QOR lookup - a.txt"), b(L"a.txt - QOR lookup"), old(L"WinOldAp");
  ASSERT_TRUE(a.get() && b.get() && old.get());
  // A plain name matches the start of a title. A leading ~ lets the match begin anywhere, and a
  // trailing ~ requires the title to end there: "a.tx~" fails on "a.txt" although "a" alone
  // succeeds. An empty name stands for the script window. A top-level window titled WinOldAp is
  // not found by that title, and an id of zero finds nothing.
  struct Case {
    std::wstring name;
    HWND expected;
  } cases[] = {
      {L"QOR lookup - a", a.get()},     {L"QOR lookup - a.txt~", a.get()}, {L"QOR lookup - a.tx~", nullptr},
      {L"~lookup - a.txt~", a.get()},   {L"~ - QOR lookup~", b.get()},     {L"a.txt - QOR", b.get()},
      {a.WideId(), a.get()},                {L"WinOldAp", nullptr},            {L"#WIN$ID#00000000", nullptr},
      {L"", ctx->ScriptWindow},         {L"QOR lookup - nothing", nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FindWindowByNameW(ctx, c.name.c_str(), 0), c.expected) << c.name;
    EXPECT_EQ(CallNames("winexist", {c.name}), 0);
    EXPECT_EQ(result.i, c.expected ? 1 : 0) << c.name;
  }
  // The exported callback works on the context's pattern and leaves it as it was.
  lstrcpyA(ctx->TitlePattern, "~.txt~");
  // Cleared so that a handle found here can only come from this enumeration. The pattern "~.txt~"
  // fits the first window alone of the two, since the title of the other goes on after ".txt".
  ctx->FoundWindow = nullptr;
  EnumWindows(&WinEnumFuncx, reinterpret_cast<LPARAM>(ctx));
  EXPECT_EQ(ctx->FoundWindow, a.get());
  EXPECT_STREQ(ctx->TitlePattern, "~.txt~");
  EXPECT_EQ(FindWindowByName(ctx, "~a.txt - QOR", 0), b.get());
}

TEST_F(WindowsTest, LongTitlesMatchWithTheirFirst2049Characters) {
  std::wstring title(3000, L'x');
  // Replaces exactly 12 characters, so the title keeps its length of 3000 and gets a start that no
  // other window shares.
  title.replace(0, 12, L"QOR longname");
  TestWindow w(title);
  ASSERT_TRUE(w.get());
  EXPECT_EQ(FindWindowByNameW(ctx, title.substr(0, 2049).c_str(), 0), w.get());
  // The trailing ~ matches although the real title runs on for 951 more characters, because the
  // comparison sees the title as ending after 2049.
  EXPECT_EQ(FindWindowByNameW(ctx, (title.substr(0, 2049) + L"~").c_str(), 0), w.get());
  // The y stands at position 2049, the last one compared, so this shows that the limit is not one
  // character lower.
  EXPECT_EQ(FindWindowByNameW(ctx, (title.substr(0, 2048) + L"y").c_str(), 0), nullptr);
}

TEST_F(WindowsTest, RetriesWaitASecondBetweenPasses) {
  ctx->WindowRetries = 1;
  DWORD t = GetTickCount();
  EXPECT_EQ(FindWindowDefaultW(ctx, L"QOR no such window 4711"), nullptr);
  // One retry means one pause of about a second. The bound of 900 leaves room for the coarse steps
  // of the tick count, and the unsigned subtraction stays right when that count wraps round.
  EXPECT_GE(GetTickCount() - t, 900u);
  ctx->WindowRetries = 0;
  t = GetTickCount();
  EXPECT_EQ(FindWindowDefaultW(ctx, L"QOR no such window 4711"), nullptr);
  EXPECT_LT(GetTickCount() - t, 500u);
  EXPECT_EQ(FindWindowByNameW(ctx, L"QOR no such window 4711", -1), nullptr);
}

TEST_F(WindowsTest, ChildLookup) {
  TestWindow parent(L"QOR parent"), other(L"QOR other parent");
  // The WinOldAp window lies inside the child, two levels below the parent, while the stranger has
  // a different parent.
  TestWindow child(L"QOR child", parent.get()), old(L"WinOldAp", child.get()), stranger(L"QOR stranger", other.get());
  ASSERT_TRUE(child.get() && old.get() && stranger.get());
  // The search covers deeper descendants, and here, unlike at top level, the title WinOldAp is
  // found. An id is accepted only for a window inside the named parent, so the stranger's valid id
  // gives null. An empty child name takes the parent's child window.
  struct Case {
    std::wstring parent, child;
    HWND expected;
  } cases[] = {
      {L"QOR parent", L"QOR ch", child.get()},     {L"QOR parent", L"WinOldAp", old.get()},
      {L"QOR parent", child.WideId(), child.get()},    {L"QOR parent", old.WideId(), old.get()},
      {L"QOR parent", stranger.WideId(), nullptr},     {L"QOR parent", L"QOR stranger", nullptr},
      {L"QOR parent", L"", child.get()},           {L"QOR no parent", L"QOR child", nullptr},
  };
  for (const Case &c : cases) {
    // Starts with a value that is no window, so the check below proves that the lookup writes the
    // parent in each case: the real one even when the child is missing, and null when there is no
    // parent.
    HWND p = reinterpret_cast<HWND>(1);
    EXPECT_EQ(FindChildWindowW(ctx, c.parent.c_str(), c.child.c_str(), 0, &p), c.expected) << c.child;
    EXPECT_EQ(p, c.parent == L"QOR no parent" ? nullptr : parent.get());
    EXPECT_EQ(CallNames("winexistchild", {c.parent, c.child}), 0);
    EXPECT_EQ(result.i, c.expected ? 1 : 0) << c.child;
  }
}

TEST_F(WindowsTest, WaitForAWindowToAppear) {
  // The title and the handle are static because a timer callback must be a plain function pointer,
  // and a lambda converts to one only if it captures nothing.
  static std::wstring title;
  title = L"QOR appears later";
  static HWND made = nullptr;
  // A timer without a window is delivered through this thread's message queue, so the window is
  // made only if the wait dispatches messages while it polls. The callback kills its timer first,
  // since it would otherwise fire every 400 ms and make more windows.
  UINT_PTR timer = SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    made = CreateWindowExW(0, TestClass(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  });
  ASSERT_NE(timer, 0u);
  Wide(1, title);
  Int(2, 5);
  DWORD t = GetTickCount();
  EXPECT_EQ(Call("winwaitexist", 2), 0);
  EXPECT_EQ(result.i, 1);
  // Well below the time-out of 5 seconds, so it was the window that ended the wait.
  EXPECT_LT(GetTickCount() - t, 3000u);
  ASSERT_TRUE(made);
  // Appeared inside a parent: the child wait, by title and by id.
  TestWindow child(L"QOR waited child", made), outside(L"QOR outside");
  for (const std::wstring &name : {std::wstring(L"QOR waited"), child.WideId()}) {
    Wide(1, title), Wide(2, name), Int(3, 0);
    EXPECT_EQ(Call("winwaitchild", 3), 0);
    EXPECT_EQ(result.i, 1) << name;
  }
  // The id belongs to an existing window, but one outside this parent, so the wait must run out
  // and answer 0.
  Wide(1, title), Wide(2, outside.WideId()), Int(3, 0);
  EXPECT_EQ(Call("winwaitchild", 3), 0);
  EXPECT_EQ(result.i, 0);
  // This window was made directly and has no TestWindow to own it, so the test destroys it.
  DestroyWindow(made);
}

TEST_F(WindowsTest, WaitTimeoutsPollFourTimesASecond) {
  struct Case {
    int32_t timeout;
    // Bounds in milliseconds for a time-out given in seconds. A time-out of 0 still lasts about
    // one quarter-second poll, and -5 is held to the same bounds as 0.
    DWORD least, most;
  } cases[] = {{0, 200, 600}, {2, 1900, 2700}, {-5, 200, 600}};
  for (const Case &c : cases) {
    Wide(1, L"QOR no such window 4711");
    Int(2, c.timeout);
    DWORD t = GetTickCount();
    EXPECT_EQ(Call("winwaitexist", 2), 0);
    DWORD took = GetTickCount() - t;
    EXPECT_EQ(result.i, 0);
    EXPECT_GE(took, c.least) << c.timeout;
    EXPECT_LE(took, c.most) << c.timeout;
  }
  // The empty name is the script window, which exists already, so even a zero time-out answers 1.
  Wide(1, L"");
  Int(2, 0);
  EXPECT_EQ(Call("winwaitexist", 2), 0);
  EXPECT_EQ(result.i, 1);
}

TEST_F(WindowsTest, WaitCloseReportsWhetherThereWasAWindow) {
  static HWND closing;
  TestWindow w(L"QOR closes soon");
  closing = w.get();
  // The callback runs on the test's own thread, as it must, because only the thread that created a
  // window can destroy it. This again relies on the wait dispatching messages.
  SetTimer(nullptr, 0, 2000, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    DestroyWindow(closing);
  });
  DWORD t = GetTickCount();
  EXPECT_EQ(CallNames("winwaitclose", {L"QOR closes soon"}), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_FALSE(IsWindow(closing));
  EXPECT_LT(GetTickCount() - t, 3500u);
  t = GetTickCount();
  EXPECT_EQ(CallNames("winwaitclose", {L"QOR no such window 4711"}), 0);
  EXPECT_EQ(result.i, 0);
  // With no such window the answer is 0, but it does not come at once: the call takes at least 1.6
  // seconds.
  EXPECT_GE(GetTickCount() - t, 1600u);
  // A window that stays: the time-out ends the wait, and there was a window.
  TestWindow stays(L"QOR stays");
  Wide(1, L"QOR stays");
  Int(2, 1);
  t = GetTickCount();
  EXPECT_EQ(Call("winwaitclose", 2), 0);
  EXPECT_EQ(result.i, 1);
  // The bound is the 1600 ms expected above for a missing window plus the time-out of one second.
  EXPECT_GE(GetTickCount() - t, 2600u);
}

TEST_F(WindowsTest, WaitsEndWhenTheScriptIsStopped) {
  static BDS *stopping;
  stopping = ctx;
  TestWindow stays(L"QOR never closes");
  for (const char *wait : {"winwaitexist", "winwaitclose", "winwaitchild"}) {
    // The timer of the round before left the flag set, which would end this wait before it began.
    ctx->TerminateFlag = 0;
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      stopping->TerminateFlag = 1;
    });
    int n = 2;
    // The child wait takes a parent and a child name, which moves its time-out from cell 2 to cell
    // 3.
    if (std::string_view(wait) == "winwaitchild") Wide(1, L"QOR never closes"), Wide(2, L"nothing"), n = 3;
    else Wide(1, std::string_view(wait) == "winwaitclose" ? L"QOR never closes" : L"QOR no such window 4711");
    Int(n, -1);
    DWORD t = GetTickCount();
    EXPECT_EQ(Call(wait, n), 0);
    // A stopped wait answers 0 even for winwaitclose on a window that is still open, where a
    // time-out would have given 1.
    EXPECT_EQ(result.i, 0) << wait;
    EXPECT_LT(GetTickCount() - t, 2500u) << wait;
  }
  ctx->TerminateFlag = 0;
}

TEST_F(WindowsTest, StateBuiltins) {
  TestWindow w(L"QOR state window");
  ASSERT_TRUE(w.get());
  const std::wstring name = L"QOR state window";
  // Asks winstate and returns its number: 2 for normal, 1 for minimised, 3 for maximised, -1 for
  // hidden and 0 for no window. It overwrites the shared result, so the result of an earlier call
  // must be checked first.
  auto state = [&] {
    CallNames("winstate", {name});
    return result.i;
  };
  EXPECT_EQ(state(), 2);
  EXPECT_EQ(CallNames("winiconize", {name}), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_TRUE(IsIconic(w.get()));
  EXPECT_EQ(state(), 1);
  // Already minimised: nothing is posted.
  g_sysCommands = 0;
  EXPECT_EQ(CallNames("winiconize", {name}), 0);
  Drain();
  EXPECT_EQ(g_sysCommands, 0);
  EXPECT_EQ(CallNames("winzoom", {name}), 0);
  EXPECT_EQ(state(), 3);
  g_sysCommands = 0;
  EXPECT_EQ(CallNames("winzoom", {name}), 0);
  // The window is maximised already. Draining before the count is read shows that the second call
  // did not leave a command waiting in the queue.
  Drain();
  EXPECT_EQ(g_sysCommands, 0);
  EXPECT_EQ(CallNames("winshow", {name}), 0);
  EXPECT_EQ(state(), 2);
  EXPECT_EQ(CallNames("winhide", {name}), 0);
  EXPECT_EQ(state(), -1);
  // A hidden window is shown as it is: a minimised one stays minimised.
  ShowWindow(w.get(), SW_MINIMIZE);
  // Hiding does not clear the minimised state, so the window is now both, and showing it must
  // bring back the minimised form and not the normal one.
  ShowWindow(w.get(), SW_HIDE);
  EXPECT_EQ(CallNames("winshow", {name}), 0);
  EXPECT_TRUE(IsWindowVisible(w.get()));
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(CallNames("wintitle", {name, L"QOR new title"}), 0);
  wchar_t text[64];
  GetWindowTextW(w.get(), text, 64);
  EXPECT_STREQ(text, L"QOR new title");
  // The window is looked up by the title it was just given, so this also shows that the change
  // reached it.
  EXPECT_EQ(CallNames("winclose", {L"QOR new title"}), 0);
  EXPECT_EQ(result.i, 1);
  Drain();
  EXPECT_FALSE(IsWindow(w.get()));
  EXPECT_EQ(state(), 0);
  // Asking for the state of a missing window, as the line above does, is not an error.
  EXPECT_EQ(ctx->ErrorNumber, 0);
}

TEST_F(WindowsTest, TheScriptWindowIsShownDirectlyAndNeverClosed) {
  HWND own = ctx->ScriptWindow;
  ASSERT_TRUE(IsWindow(own));
  g_sysCommands = 0;
  EXPECT_EQ(CallNames("winclose", {L""}), 0);
  // Closing the script window reports success, yet the window is still there after the queue has
  // been drained.
  EXPECT_EQ(result.i, 1);
  Drain();
  EXPECT_TRUE(IsWindow(own));
  EXPECT_EQ(CallNames("winiconize", {L""}), 0);
  // Read without draining the queue, so the change must be complete by the time the builtin
  // returns.
  EXPECT_TRUE(IsIconic(own));
  EXPECT_EQ(CallNames("winzoom", {L""}), 0);
  EXPECT_TRUE(IsZoomed(own));
  EXPECT_EQ(CallNames("winshow", {L""}), 0);
  EXPECT_TRUE(IsWindowVisible(own));
  ShowWindow(own, SW_HIDE);
}

TEST_F(WindowsTest, MissingWindowErrors) {
  // Each builtin that acts on a window has an error number of its own for a missing one. For
  // winstate and winexist a missing window is a normal answer, so they give 0 without an error.
  struct Case {
    const char *builtin;
    int count;
    uint16_t error;
  } cases[] = {{"winclose", 1, 1039}, {"winhide", 1, 1040},  {"winiconize", 1, 1041}, {"winzoom", 1, 1042},
               {"winshow", 1, 1043},  {"wintitle", 2, 1121}, {"winisdos", 1, 1227},   {"winstate", 1, 0},
               {"winexist", 1, 0}};
  for (const Case &c : cases) {
    Wide(1, L"QOR no such window 4711");
    Wide(2, L"x");
    EXPECT_EQ(Call(c.builtin, c.count), c.error) << c.builtin;
    EXPECT_EQ(result.i, 0) << c.builtin;
    char text[256];
    if (c.error) {
      // LoadStringA returns 0 for an unknown id, so each error number must also have a message in
      // the string table of the test program.
      EXPECT_GT(LoadStringA(GetModuleHandleW(nullptr), c.error, text, sizeof text), 0) << c.error;
    }
  }
}

TEST_F(WindowsTest, NamesOfWindows) {
  TestWindow w(L"QOR named window");
  SetWindowTextW(ctx->ScriptWindow, L"QOR script window");
  EXPECT_EQ(Call("winname", 0), 0);
  EXPECT_EQ(ResultText(), L"QOR script window");
  SetForegroundWindow(w.get());
  EXPECT_EQ(Call("wingetactive", 0), 0);
  EXPECT_EQ(ResultText(), L"QOR named window");
  Ansi(1, "QorWindowsTest");
  EXPECT_EQ(Call("findwindow", 1), 0);
  // The lookup is by class, and other windows may share it, so only the start of the title is
  // checked.
  EXPECT_EQ(ResultText().substr(0, 4), L"QOR ");
  Ansi(1, "QorNoSuchClass");
  EXPECT_EQ(Call("findwindow", 1), 0);
  EXPECT_EQ(ResultText(), L"");
  // When nothing is found the result is still a wide text, an empty one, and not a number.
  EXPECT_EQ(result.type, uint32_t(TF_WIDE));
}

TEST_F(WindowsTest, WinIdConvertBothWays) {
  // Ids turn into decimal numbers, and numbers, whether given as integers or as digits, turn into
  // ids: 0x1A2B3C is 1715004. The number is signed, so FFFFFFFF pairs with -1. Text that is
  // neither, and the id of zero, give an empty text.
  struct Case {
    bool text;
    const char *value;
    int32_t n;
    const wchar_t *expected;
  } cases[] = {
      {true, "#WIN$ID#001A2B3C", 0, L"1715004"}, {false, nullptr, 1715004, L"#WIN$ID#001A2B3C"},
      {true, "1715004", 0, L"#WIN$ID#001A2B3C"}, {true, "", 0, L""},
      {true, "#WIN$ID#FFFFFFFF", 0, L"-1"},      {false, nullptr, -1, L"#WIN$ID#FFFFFFFF"},
      {true, "no id", 0, L""},                   {true, "#WIN$ID#00000000", 0, L""},
  };
  for (const Case &c : cases) {
    if (c.text) Ansi(1, c.value);
    else Int(1, c.n);
    EXPECT_EQ(Call("winidconvert", 1), 0);
    EXPECT_EQ(ResultText(), c.expected) << (c.text ? c.value : std::to_string(c.n));
  }
  // A float is taken as its whole number, so 12.0 gives the hex digits 0000000C.
  Float(1, 12.0);
  EXPECT_EQ(Call("winidconvert", 1), 0);
  EXPECT_EQ(ResultText(), L"#WIN$ID#0000000C");
}

TEST_F(WindowsTest, WinIsDosByClass) {
  WNDCLASSW c = {};
  c.lpfnWndProc = DefWindowProcW;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"tty";
  RegisterClassW(&c);
  // The two windows differ in class, and tty is the one that winisdos reports. The class must be
  // registered before the window can be made.
  TestWindow dos(L"QOR dos window", nullptr, true, nullptr, L"tty"), plain(L"QOR plain window");
  ASSERT_TRUE(dos.get());
  EXPECT_EQ(CallNames("winisdos", {L"QOR dos window"}), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(CallNames("winisdos", {L"QOR plain window"}), 0);
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(CallNames("winisruntimeapp", {L"QOR plain window"}), 0);
  EXPECT_EQ(result.i, 0);
}

TEST_F(WindowsTest, MessageBoxText) {
  // MessageBoxA does not return until the box is closed, so it needs a thread of its own while the
  // test looks at it.
  std::thread box([] { MessageBoxA(nullptr, "QOR first line\nsecond line", "QOR box 4711", MB_OK); });
  HWND found = nullptr;
  // Polls for up to 200 times 25 ms, about 5 seconds, because the box appears some time after the
  // thread starts.
  for (int i = 0; i < 200 && !found; ++i) {
    found = FindWindowA("#32770", "QOR box 4711");
    if (!found) Sleep(25);
  }
  ASSERT_TRUE(found);
  Ansi(1, "QOR box 4711");
  EXPECT_EQ(Call("msgtextget", 1), 0);
  EXPECT_EQ(ResultText(), L"QOR first line\nsecond line");
  char id[17];
  // Window handles carry only 32 significant bits, so the cut to 32 bits loses nothing and the id
  // leads back to the same box.
  MakeWindowId(ctx, uint32_t(reinterpret_cast<uintptr_t>(found)), id, sizeof id);
  Ansi(1, id);
  EXPECT_EQ(Call("msgtextget", 1), 0);
  EXPECT_EQ(ResultText(), L"QOR first line\nsecond line");
  Ansi(1, "QOR box 47");   // the exact title only
  EXPECT_EQ(Call("msgtextget", 1), 0);
  EXPECT_EQ(ResultText(), L"");
  // Presses OK for the user. Until the box closes its thread cannot end, and the join below would
  // wait for ever.
  PostMessageA(found, WM_COMMAND, IDOK, 0);
  box.join();
}

RECT WindowRect(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

TEST_F(WindowsTest, PlaceOnOneMonitorKeepsSomeOfTheWindowOnScreen) {
  // The expected rectangles are limited to the primary screen, so they hold only where there is no
  // second monitor.
  ASSERT_LT(GetSystemMetrics(SM_CMONITORS), 2);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const int cxMin = GetSystemMetrics(SM_CXMIN);
  TestWindow w(L"QOR placed window");
  ASSERT_TRUE(w.get());
  // Coordinates are thousandths of the screen, the expected values pixels. A size is capped at
  // that of the screen, and a window pushed off to the left keeps cxMin pixels in view: at a width
  // of 1920, -5000 to 500 would span 10560 pixels, so the width becomes 1920 and the right edge is
  // set to cxMin.
  struct Case {
    int32_t x1, y1, x2, y2;
    RECT expected;
  } cases[] = {
      {0, 0, 1000, 1000, {0, 0, sw, sh}},
      {250, 125, 750, 875, {sw / 4, sh / 8, sw * 3 / 4, sh * 7 / 8}},
      {-5000, 0, 500, 500, {cxMin - sw, 0, cxMin, sh / 2}},
      {0, 0, 5000, 5000, {0, 0, sw, sh}},
      {250, 125, PLACE_NORESIZE, PLACE_NORESIZE, {sw / 4, sh / 8, sw / 4 + sw, sh / 8 + sh}},
      {0, 125, 500, PLACE_ABOVEICONS, {0, sh / 8, sw / 2, ctx->DefaultWindowBottom}},
  };
  // The order of the cases matters. PLACE_NORESIZE keeps the current size, and its expected width
  // and height of a full screen come from the case just before it.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    Int(1, c.x1), Int(2, c.y1), Int(3, c.x2), Int(4, c.y2), Wide(5, L"QOR placed window");
    EXPECT_EQ(Call("winplace", 5), 0);
    EXPECT_EQ(result.i, 1);
    RECT r = WindowRect(w.get());
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  Int(1, 250), Int(2, 125), Int(3, 750), Int(4, 875);
  EXPECT_EQ(Call("winplace", 5), 0);
  // Only cell 1 is replaced, as winposition takes just the name. It must give back the same
  // thousandths that winplace was given.
  Wide(1, L"QOR placed window");
  EXPECT_EQ(Call("winposition", 1), 0);
  EXPECT_EQ(ResultText(), L"250,125,750,875");
  // A minimised window is restored before it is placed.
  ShowWindow(w.get(), SW_MINIMIZE);
  Int(1, 0), Int(2, 0), Int(3, 500), Int(4, 500), Wide(5, L"QOR placed window");
  EXPECT_EQ(Call("winplace", 5), 0);
  EXPECT_FALSE(IsIconic(w.get()));
  EXPECT_EQ(WindowRect(w.get()).right, sw / 2);
  // A hidden one is shown.
  ShowWindow(w.get(), SW_HIDE);
  // The cells still hold the arguments of the previous winplace call, so the same placement is
  // asked for again.
  EXPECT_EQ(Call("winplace", 5), 0);
  EXPECT_TRUE(IsWindowVisible(w.get()));
  // The handle form of the placement request skips the lookup.
  EXPECT_EQ(WinPlaceW(ctx, 0, 0, 250, 250, L"QOR not looked for", w.get()), 1);
  // The title given matches no window, so the move to a quarter of the screen width came through
  // the handle.
  EXPECT_EQ(WindowRect(w.get()).right, sw / 4);
}

TEST_F(WindowsTest, PlacementTexts) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  TestWindow w(L"QOR placement window");
  ASSERT_TRUE(w.get());
  // The last two numbers are a width and a height, so the right edge is at sw/2 and the bottom at
  // 3/8 of sh. That gives 500 and 375 in the text below.
  SetWindowPos(w.get(), nullptr, sw / 4, sh / 8, sw / 4, sh / 4, SWP_NOZORDER | SWP_NOACTIVATE);
  Int(1, 2), Wide(2, L"QOR placement window");
  EXPECT_EQ(Call("winplaceget", 2), 0);
  EXPECT_EQ(ResultText(), L"250 125 500 375");
  ShowWindow(w.get(), SW_MAXIMIZE);
  // The type decides how many numbers the text must hold: type 2 takes four and type 3 accepts
  // two. A wrong count or a number out of range gives 3202, and the types 0 and 4 give 3199
  // whatever the text.
  struct Case {
    int32_t type;
    const char *text;
    uint16_t error;
  } cases[] = {{2, "0 0 500 500", 0}, {2, "0 0 500", 3202},      {2, "0 0 27981 500", 3202},
               {1, "0 0 500 500", 3202}, {0, "0 0", 3199},      {4, "0 0", 3199},
               {3, "0 0", 0}};
  for (const Case &c : cases) {
    Int(1, c.type), Wide(2, L"QOR placement window"), Ansi(3, c.text);
    EXPECT_EQ(Call("winplaceset", 3), c.error) << c.type << " " << c.text;
  }
  // The maximised window keeps its state; its restored rectangle changed.
  EXPECT_TRUE(IsZoomed(w.get()));
  Int(1, 2), Wide(2, L"QOR placement window"), Ansi(3, "100 100 400 400");
  EXPECT_EQ(Call("winplaceset", 3), 0);
  // The call answers with the placement it replaced. That is still the one set by the first case,
  // so the rejected texts in between changed nothing.
  EXPECT_EQ(ResultText(), L"0 0 500 500");
  Int(1, 2), Wide(2, L"QOR no such window 4711"), Ansi(3, "0 0 500 500");
  EXPECT_EQ(Call("winplaceset", 3), 1200);
  // Uses the type and the name still in cells 1 and 2.
  EXPECT_EQ(Call("winplaceget", 2), 1200);
  EXPECT_EQ(Call("winposition", 1), 1119);
  Int(1, 0), Int(2, 0), Int(3, 500), Int(4, 500), Wide(5, L"QOR no such window 4711");
  EXPECT_EQ(Call("winplace", 5), 1044);
}

TEST_F(WindowsTest, ChildPlacementInThousandthsOfTheClientArea) {
  TestWindow parent(L"QOR placement parent");
  ASSERT_TRUE(parent.get());
  RECT client;
  GetClientRect(parent.get(), &client);
  // The child fills the client area exactly, which is why its first position reads 0,0,1000,1000.
  HWND c = CreateWindowExW(0, L"STATIC", L"QOR placed child", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                           client.bottom, parent.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ(CallNames("winpositionchild", {L"QOR placement parent", L"QOR placed child"}), 0);
  EXPECT_EQ(ResultText(), L"0,0,1000,1000");
  Int(1, 0), Int(2, 500), Int(3, 500), Int(4, PLACE_NORESIZE), Wide(5, L"QOR placement parent"),
      Wide(6, L"QOR placed child");
  EXPECT_EQ(Call("winplacechild", 6), 0);
  EXPECT_EQ(result.i, 1);
  RECT r = WindowRect(c);
  // Turns the screen rectangle into client coordinates of the parent by treating it as two points,
  // so that it can be compared with thousandths of the client area.
  MapWindowPoints(nullptr, parent.get(), reinterpret_cast<POINT *>(&r), 2);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, MulDiv(500, client.bottom, 1000));
  EXPECT_EQ(r.right, MulDiv(500, client.right, 1000));
  // PLACE_NORESIZE in the bottom value keeps the full height although the top moved half way down,
  // so the lower half now lies outside the parent.
  EXPECT_EQ(r.bottom - r.top, client.bottom);
  // A missing parent and a missing child have different error numbers, and these differ again
  // between placing and asking for the position.
  struct Case {
    const wchar_t *parent, *child;
    uint16_t place, position;
  } cases[] = {{L"QOR no such window 4711", L"QOR placed child", 1716, 1718},
               {L"QOR placement parent", L"QOR no such child", 1717, 1719}};
  for (const Case &e : cases) {
    Int(1, 0), Int(2, 0), Int(3, 500), Int(4, 500), Wide(5, e.parent), Wide(6, e.child);
    EXPECT_EQ(Call("winplacechild", 6), e.place);
    EXPECT_EQ(CallNames("winpositionchild", {e.parent, e.child}), e.position);
  }
}

TEST(WindowPrograms, CounterIndexFromTheCounterList) {
  // The list is a run of pairs, an index as text followed by its counter name.
  const char list[] = "1\0System\0" "230\0Process\0" "784\0ID Process\0";   // ends in two terminators
  // Names are compared with regard to case. A size of 3 cannot hold "230" and its terminator, so
  // that case fails, and every failure must empty the buffer, which starts as junk to make this
  // visible.
  struct Case {
    const char *name;
    size_t size;
    int found;
    const char *index;
  } cases[] = {{"Process", 80, 1, "230"}, {"ID Process", 80, 1, "784"}, {"System", 80, 1, "1"},
               {"process", 80, 0, ""},    {"Process", 3, 0, ""},        {"Thread", 80, 0, ""}};
  for (const Case &c : cases) {
    char buffer[80] = "junk";
    EXPECT_EQ(FindCounterIndex(list, sizeof list, c.name, buffer, c.size), c.found) << c.name;
    EXPECT_STREQ(buffer, c.index) << c.name;
  }
}

// A performance-data block of one object with two counters and one instance per process id.
std::vector<BYTE> ProcessData(std::initializer_list<std::pair<const wchar_t *, DWORD>> processes) {
  constexpr DWORD ID_PROCESS = 784, ID_OFFSET = 8;
  // The vector starts zeroed, so fields not set here are 0. The pointers below lead into it, so
  // the headers must be finished before the loop appends instances, which may move the storage.
  std::vector<BYTE> data(sizeof(PERF_DATA_BLOCK) + sizeof(PERF_OBJECT_TYPE) + 2 * sizeof(PERF_COUNTER_DEFINITION));
  auto *block = reinterpret_cast<PERF_DATA_BLOCK *>(data.data());
  block->HeaderLength = sizeof(PERF_DATA_BLOCK);
  auto *object = reinterpret_cast<PERF_OBJECT_TYPE *>(data.data() + sizeof(PERF_DATA_BLOCK));
  object->HeaderLength = sizeof(PERF_OBJECT_TYPE);
  object->DefinitionLength = sizeof(PERF_OBJECT_TYPE) + 2 * sizeof(PERF_COUNTER_DEFINITION);
  object->NumCounters = 2;
  object->NumInstances = LONG(processes.size());
  auto *defs = reinterpret_cast<PERF_COUNTER_DEFINITION *>(object + 1);
  // The first counter is a decoy, which makes the reader choose by index and not simply take the
  // first definition.
  const DWORD indexes[2] = {6, ID_PROCESS}, offsets[2] = {4, ID_OFFSET};
  for (int i = 0; i < 2; ++i) {
    defs[i].ByteLength = sizeof(PERF_COUNTER_DEFINITION);
    defs[i].CounterNameTitleIndex = indexes[i];
    defs[i].CounterSize = 4;
    defs[i].CounterOffset = offsets[i];
  }
  for (auto [name, pid] : processes) {
    // The name with its terminator is rounded up to a multiple of 8 bytes: "explorer" takes 18 and
    // is padded to 24, "notepad" takes 16 and stays at 16.
    size_t nameBytes = (wcslen(name) + 1) * 2, padded = (nameBytes + 7) & ~size_t(7);
    std::vector<BYTE> instance(sizeof(PERF_INSTANCE_DEFINITION) + padded + 16);
    auto *def = reinterpret_cast<PERF_INSTANCE_DEFINITION *>(instance.data());
    // This length covers the definition and the name but not the counter values, so the values
    // begin right where it ends.
    def->ByteLength = DWORD(sizeof(PERF_INSTANCE_DEFINITION) + padded);
    def->NameOffset = sizeof(PERF_INSTANCE_DEFINITION);
    def->NameLength = DWORD(nameBytes);
    memcpy(instance.data() + def->NameOffset, name, nameBytes);
    BYTE *counters = instance.data() + def->ByteLength;
    // The counter block starts with its own length. The decoy is 99 in every instance, the same as
    // the process id of ntvdm, so a reader using the wrong offset would answer "explorer" for 99.
    DWORD length = 16, other = 99;
    memcpy(counters, &length, 4);
    memcpy(counters + 4, &other, 4);
    memcpy(counters + ID_OFFSET, &pid, 4);
    data.insert(data.end(), instance.begin(), instance.end());
  }
  return data;
}

TEST(WindowPrograms, ProcessNameFromThePerformanceData) {
  std::vector<BYTE> data = ProcessData({{L"explorer", 12}, {L"notepad", 4711}, {L"ntvdm", 99}});
  // The result is 1 for a process found, 0 when no instance has the id, and -1 when the object has
  // no such counter. The name is emptied in both failures.
  struct Case {
    DWORD counter, pid;
    int found;
    const char *name;
  } cases[] = {{784, 4711, 1, "notepad"}, {784, 12, 1, "explorer"}, {784, 99, 1, "ntvdm"},
               {784, 5, 0, ""},           {999, 4711, -1, ""}};
  for (const Case &c : cases) {
    char name[260] = "junk";
    EXPECT_EQ(FindProcessInstanceName(data.data(), data.size(), c.counter, c.pid, name, sizeof name), c.found)
        << c.pid;
    EXPECT_STREQ(name, c.name) << c.pid;
  }
  // A block cut short anywhere is read no further than its end.
  for (size_t cut = 0; cut < data.size(); cut += 7) {
    std::vector<BYTE> part(data.begin(), data.begin() + cut);
    char name[260];
    // A cut behind the notepad instance can still give 1, and an earlier one a lower result, so
    // only the upper limit is checked.
    EXPECT_LE(FindProcessInstanceName(part.data(), part.size(), 784, 4711, name, sizeof name), 1);
  }
}

TEST_F(WindowsTest, ExeNameOfWindows) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(CallNames("winexename", {L""}), 0);
  EXPECT_EQ(result.type, uint32_t(TF_ANSI));
  // For the script window the answer is the full path of the running program, while another window
  // gives just the base name.
  EXPECT_EQ(ResultText(), std::wstring(path, path + strlen(path)));
  // Another window of this process: its program's base name, from the performance data or, where
  // the system keeps no counter names, from the process snapshot.
  TestWindow w(L"QOR program window");
  EXPECT_EQ(CallNames("winexename", {L"QOR program window"}), 0);
  // The expected text is the name of the test program itself, so it must be built as windows_test.
  EXPECT_EQ(ResultText(), L"windows_test");
  EXPECT_EQ(CallNames("winexename", {L"QOR no such window 4711"}), 1172);
  char buffer[16] = "junk";
  // With a handle that belongs to no window the call returns 0 and clears the buffer.
  EXPECT_EQ(GetWindowExeName(ctx, reinterpret_cast<HWND>(intptr_t(0x7FFFFFF0)), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace

// The class of the test windows.
const wchar_t *TestClass() {
  // The static is set on the first call only, so the class is registered once however many windows
  // ask for it. The findwindow test looks it up by this same name.
  static const wchar_t *const name = RegisterTestClass(L"QorWindowsTest", CountingProc);
  return name;
}
