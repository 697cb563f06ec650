// WinArrange's layouts and its effect on windows the test makes; SnapShot, WinHelp and Wallpaper.
#include "builtins/windows/desktop.h"
#include "builtins/windows/window_arrange.h"
#include "tests/unit/builtin_call_cells.h"
#include <string>
#include <vector>

namespace {

// Tests window arranging on two levels: ArrangeLayout and ArrangeStyle as pure calculations, then
// the winarrange builtin on real windows, followed by snapshot, winhelp and wallpaper. For the
// builtins, Ansi and Int fill numbered argument cells, Call runs the builtin by name and returns
// its error number, and the answer is read from result. Clipboard, registry and windows are shared
// with the rest of the desktop, so the builtin tests close or destroy what they open and put
// changed context fields back.
struct LayoutCase {
  int style, n, index;
  // All four are edges in the work area, not sizes: the width is right minus left.
  int32_t left, top, right, bottom;
};

// W 1280, H 1000, frames 4, caption 20: X2 644, X3 428, X23 852.
const LayoutCase kLayouts[] = {
    {2, 1, 0, 0, 0, 1280, 1000},      {3, 1, 0, 0, 0, 1280, 1000},     {4, 1, 0, 0, 0, 1280, 1000},
    {1, 1, 0, 4, 0, 1280, 1000},      {3, 2, 1, 0, 500, 1280, 1000},   {2, 2, 1, 0, 500, 1280, 1000},
    {4, 2, 0, 0, 0, 644, 1000},       {4, 3, 1, 428, 0, 852, 1000},    {3, 4, 3, 0, 750, 1280, 1000},
    {2, 4, 1, 644, 0, 1280, 500},     {3, 5, 2, 644, 0, 1280, 333},    {2, 7, 6, 644, 750, 1280, 1000},
    {2, 9, 4, 428, 333, 852, 666},    {2, 11, 3, 428, 0, 852, 250},    {2, 12, 11, 852, 750, 1280, 1000},
    {2, 12, 0, 0, 0, 428, 250},       {1, 3, 0, 4, 48, 1232, 1000},    {1, 3, 2, 52, 0, 1280, 952},
};

TEST(ArrangeLayout, TableOfCases) {
  for (const auto &c : kLayouts) {
    int32_t out[MAX_ARRANGED_WINDOWS][4];
    // For three stacked windows each step is frame plus caption, 24. Window 0 starts at left 4,
    // top 48 and window 2 at left 52, top 0; both are 1228 wide and 952 high.
    ArrangeLayout(c.style, c.n, 1280, 1000, 4, 4, 20, out);
    const int32_t *r = out[c.index];
    EXPECT_EQ((std::vector<int32_t>{r[0], r[1], r[2], r[3]}),
              (std::vector<int32_t>{c.left, c.top, c.right, c.bottom}))
        << "style " << c.style << " n " << c.n << " window " << c.index;
  }
}

TEST(ArrangeLayout, TilesCoverTheAreaWithoutGaps) {
  for (int n = 1; n <= MAX_ARRANGED_WINDOWS; ++n) {
    int32_t out[MAX_ARRANGED_WINDOWS][4];
    ArrangeLayout(2, n, 1280, 1000, 4, 4, 20, out);
    int64_t area = 0;
    // A gap lowers the sum and an overlap raises it. The cast makes the product and the sum
    // 64-bit.
    for (int i = 0; i < n; ++i) area += int64_t(out[i][2] - out[i][0]) * (out[i][3] - out[i][1]);
    EXPECT_EQ(area, 1280 * 1000) << n << " windows";
  }
}

TEST(ArrangeStyle, FirstCharacterPicksTheStyle) {
  const struct {
    const char *text;
    // Letters count in either case, and the digits 1 to 4 name a style directly. An empty text,
    // another letter or a digit out of range gives style 1.
    int style;
  } cases[] = {{"", 1}, {"stack", 1}, {"arrange", 2}, {"Rows", 3}, {"c", 4}, {"4", 4}, {"2", 2}, {"9", 1}, {"x", 1}};
  for (const auto &c : cases) EXPECT_EQ(ArrangeStyle(c.text), c.style) << c.text;
}

class ArrangeTest : public BuiltinCallTest {};

HWND MakeWindow(const wchar_t *title, DWORD style, HWND parent) {
  // The system class STATIC needs no registration. Children take their position relative to the
  // parent.
  return CreateWindowExW(0, L"STATIC", title, style, 20, 20, 200, 150, parent, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

// The windows are children of a popup of the test's own, so that the arrangement moves only them
// and not the windows of tests running beside it.
TEST_F(ArrangeTest, ArrangesSizableWindowsOnly) {
  HWND parent = MakeWindow(L"QorArrangeParent", WS_POPUP | WS_VISIBLE, nullptr);
  const DWORD sizable = WS_CHILD | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE;
  HWND a = MakeWindow(L"QorArrangeA", sizable, parent);
  HWND b = MakeWindow(L"QorArrangeB", sizable, parent);
  // Lacks WS_THICKFRAME, so it cannot be resized and must be left out of the arrangement.
  HWND fixed = MakeWindow(L"QorArrangeFixed", WS_CHILD | WS_CAPTION | WS_VISIBLE, parent);
  ASSERT_TRUE(parent && a && b && fixed);
  // A maximized window has to be restored before it can be placed, which the IsZoomed check after
  // the call confirms.
  ShowWindow(b, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(b));
  const HWND saved = ctx->ScriptWindow;
  // The window that counts as the script's own must be arranged like the others; the former value
  // is put back at the end.
  ctx->ScriptWindow = a;
  Ansi(1, "r");
  EXPECT_EQ(Call("winarrange", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_FALSE(IsZoomed(b));
  ASSERT_EQ(ctx->ArrangeCount, 2u);
  for (uint32_t i = 0; i < ctx->ArrangeCount; ++i) {
    const auto &e = ctx->ArrangeEntries[i];
    EXPECT_TRUE(e.window == a || e.window == b);
    RECT r;
    GetWindowRect(e.window, &r);
    // Entries are in the parent's client coordinates while GetWindowRect answers in screen
    // coordinates. A RECT is mapped as two points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{e.left, e.top, e.right, e.bottom}));
  }
  EXPECT_EQ(ctx->ArrangeEntries[0].top, 0);  // rows: the first in z-order on top
  EXPECT_EQ(ctx->ArrangeEntries[1].top, ctx->ArrangeEntries[0].bottom);
  ctx->ScriptWindow = saved;
  // Destroying the parent takes its three children with it.
  DestroyWindow(parent);
}

TEST_F(ArrangeTest, SnapShotRequests) {
  for (int bad : {6, -1, 100}) {
    Int(1, bad);
    EXPECT_EQ(Call("snapshot", 1), 3206) << bad;
  }
  // 0 and 5 are the ends of the accepted range; 6 and -1 above lie just outside it.
  for (int request : {0, 5}) {
    Int(1, request);
    ASSERT_EQ(Call("snapshot", 1), 0);
    EXPECT_EQ(result.i, 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard owns the bitmap, so it is only inspected here and not deleted.
    auto *bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    BITMAP info = {};
    ASSERT_TRUE(bitmap && GetObjectW(bitmap, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, GetSystemMetrics(SM_CXSCREEN)) << request;
    EXPECT_EQ(info.bmHeight, GetSystemMetrics(SM_CYSCREEN)) << request;
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
    // Has to come before the next round, where snapshot must open the clipboard itself.
    CloseClipboard();
  }
}

TEST_F(ArrangeTest, SnapShotGivesUpWhileTheScriptIsStopped) {
  ASSERT_TRUE(OpenClipboard(nullptr));  // held by this thread with no window: others cannot open it
  // With the flag set, snapshot answers error 1209 and does not go on waiting for the clipboard
  // held above.
  ctx->TerminateFlag = 1;
  Int(1, 0);
  EXPECT_EQ(Call("snapshot", 1), 1209);
  ctx->TerminateFlag = 0;
  CloseClipboard();
}

TEST_F(ArrangeTest, WinHelpRefusesUnknownCommands) {
  Ansi(1, "none.hlp");
  Ansi(2, "index");
  Ansi(3, "");
  EXPECT_EQ(Call("winhelp", 3), 1217);
  EXPECT_EQ(result.i, 0);
}

TEST_F(ArrangeTest, WallpaperWritesTheStyleWhenThereIsNoActiveDesktop) {
  Ansi(1, "");
  Int(2, 2);
  EXPECT_EQ(Call("wallpaper", 2), 0);
  // If the Active Desktop accepts the wallpaper, the registry values below need not be written, so
  // there is nothing to check.
  if (SetActiveDesktopWallpaper(ctx, "", 2)) GTEST_SKIP() << "the Active Desktop took the wallpaper";
  char style[8] = {}, tile[8] = {};
  DWORD size = sizeof style;
  ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", RRF_RT_REG_SZ, nullptr, style,
                         &size), ERROR_SUCCESS);
  // RegGetValueA overwrote size with the length it returned, so it is set again for the second
  // buffer.
  size = sizeof tile;
  RegGetValueA(HKEY_CURRENT_USER, "Control Panel\\Desktop", "TileWallpaper", RRF_RT_REG_SZ, nullptr, tile, &size);
  EXPECT_STREQ(style, "2");
  EXPECT_STREQ(tile, "0");
}

}  // namespace
