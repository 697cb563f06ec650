/*
 * Drives the mouse and the modifier keys with injected input events. MousePlay checks the text and
 * the time, presses the modifiers, lets MouseTravel glide the pointer and MousePlayClicks press
 * the buttons, then releases the modifiers whatever the outcome. FindMouseWindow supplies the
 * screen pixel that the thousandths are added to, trying again for a while when the window is not
 * there yet. Both stages answer false on failure; MousePlay keeps an error they have set, adds a
 * general one when there is none, and adds none for a stopped script.
 */
#include "builtins/windows/mouse_play.h"
#include "engine/error_numbers.h"
#include <algorithm>
#include <cstring>
#include "builtins/windows/input_targets.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace {

constexpr double SECONDS_MAX = 999999;
constexpr double STEPS_PER_MS = 0.024;
constexpr int32_t HOLD_CTRL = 1, HOLD_SHIFT = 2, DRAG_LEFT = 4, DRAG_RIGHT = 8, DRAG_MIDDLE = 16, CLICK_LEFT = 32,
                  DBL_LEFT = 64, CLICK_MIDDLE = 128, DBL_MIDDLE = 256, CLICK_RIGHT = 512, DBL_RIGHT = 1024;
constexpr int32_t ANY_CLICK = CLICK_LEFT | DBL_LEFT | CLICK_MIDDLE | DBL_MIDDLE | CLICK_RIGHT | DBL_RIGHT;
constexpr int32_t SINGLE_CLICKS = CLICK_LEFT | CLICK_MIDDLE | CLICK_RIGHT;
constexpr DWORD MODIFIER_RELEASE_MS = 100;

void MouseEvent(DWORD flags, LONG x, LONG y, DWORD data, ULONG_PTR extra) {
  if (input_targets::SendInputFn send = input_targets::SendInputEntry()) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = x;
    in.mi.dy = y;
    in.mi.mouseData = data;
    in.mi.dwFlags = flags;
    in.mi.dwExtraInfo = extra;
    send(1, &in, sizeof in);
  } else {
    mouse_event(flags, DWORD(x), DWORD(y), data, extra);
  }
}

void HoldKey(BYTE vk, bool down) {
  keybd_event(vk, BYTE(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)), down ? 0 : KEYEVENTF_KEYUP, 0);
}

// Blanks, an optional sign, at least one digit and nothing else.
bool IntegerText(const char *p, const char *end, int32_t *value) {
  while (p < end && *p == ' ') ++p;
  const char *start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char *digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p == digits || p != end) return false;
  *value = TextToIntA(start);
  return true;
}

bool WindowUnderCursor() {
  POINT pt;
  return GetCursorPos(&pt) && WindowFromPoint(pt);
}

// GetWindowPlacement reports positions in workspace coordinates, which leave out a taskbar at the
// top or left, except for windows with WS_EX_TOOLWINDOW, whose positions are already screen
// coordinates.
bool UsesWorkspaceCoordinates(HWND w) {
  if (w == GetDesktopWindow()) return false;
  const LONG_PTR ex = GetWindowLongPtrA(w, GWL_EXSTYLE), style = GetWindowLongPtrA(w, GWL_STYLE);
  return !(ex & WS_EX_TOOLWINDOW) || (style & WS_CHILD);
}

bool TopLeft(HWND w, POINT *p) {
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  *p = {r.left, r.top};
  return true;
}

// Where the window's point 0, 0 lies on the screen, in whatever state the window is.
bool GetWindowOriginForMouse(HWND window, HWND child, POINT *origin) {
  if (window == GetDesktopWindow()) return TopLeft(window, origin);
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (!GetWindowPlacement(window, &wp)) return false;
  // The normal rectangle says where a maximized window would go when restored, so the actual
  // rectangle is used here instead.
  if (wp.showCmd == SW_SHOWMAXIMIZED || IsZoomed(window)) return TopLeft(child ? child : window, origin);
  if (child) return TopLeft(child, origin);
  // From here on the position is the restored one, so a minimized window is measured from where it
  // will reappear and not from its parked place off the screen.
  const POINT corner{wp.rcNormalPosition.left, wp.rcNormalPosition.top};
  HMONITOR monitor = MonitorFromPoint(corner, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  const bool haveMonitor = monitor && GetMonitorInfoA(monitor, &mi);
  if (IsIconic(window) && (wp.flags & WPF_RESTORETOMAXIMIZED)) {
    RECT work;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) work = RECT{};
    // A maximized window is usually larger than the work area by its borders, which hang over
    // equally on both sides: a work width of 1920 and a maximized width of 1936 give -8.
    origin->x = ((work.right - work.left) - GetSystemMetrics(SM_CXMAXIMIZED)) / 2;
    origin->y = ((work.bottom - work.top) - GetSystemMetrics(SM_CYMAXIMIZED)) / 2;
    if (haveMonitor) {
      origin->x += mi.rcWork.left;
      origin->y += mi.rcWork.top;
    }
    return true;
  }
  *origin = corner;
  // The normal position of such a window is measured from the work area's corner.
  if (UsesWorkspaceCoordinates(window) && haveMonitor && (mi.dwFlags & MONITORINFOF_PRIMARY)) {
    origin->x += mi.rcWork.left;
    origin->y += mi.rcWork.top;
  }
  return true;
}

bool MouseTravel(BDS *ctx, int32_t x, int32_t y, const char *window, const char *child, int32_t flags, DWORD ms) {
  DWORD down = 0, up = 0;
  if (flags & DRAG_LEFT) down |= MOUSEEVENTF_LEFTDOWN, up |= MOUSEEVENTF_LEFTUP;
  if (flags & DRAG_RIGHT) down |= MOUSEEVENTF_RIGHTDOWN, up |= MOUSEEVENTF_RIGHTUP;
  if (flags & DRAG_MIDDLE) down |= MOUSEEVENTF_MIDDLEDOWN, up |= MOUSEEVENTF_MIDDLEUP;
  if (!WindowUnderCursor()) {
    ctx->ErrorNumber = ERR_NO_WINDOW_AT_MOUSE;
    return false;
  }
  POINT origin;
  if (FindMouseWindow(ctx, window, child, &origin) != 0) return false;

  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // Half a pixel further, so that the point lands inside its pixel.
  auto target = [](int32_t originPx, int32_t thousandths, int size) {
    // The products are 64 bits wide because a pixel times 65535 overflows 32 bits from 32769 on.
    // On a 1920 pixel screen, origin 0 and 500 thousandths give 32767, and adding 32767 / 1920 =
    // 17 gives 32784, which lies inside pixel 960 and not at the edge of 959.
    int32_t v = int32_t(int64_t(originPx) * 65535 / size + int64_t(thousandths) * 65535 / 1000);
    return v > 0 ? v + 32767 / size : v < 0 ? v - 32767 / size : 0;
  };
  // The virtual screen may start below 0: a second monitor to the left of the primary one, both
  // 1920 pixels wide, gives minX -65535.
  const double minX = MulDiv(GetSystemMetrics(SM_XVIRTUALSCREEN), 65535, sw);
  const double minY = MulDiv(GetSystemMetrics(SM_YVIRTUALSCREEN), 65535, sh);
  const double maxX = minX + MulDiv(GetSystemMetrics(SM_CXVIRTUALSCREEN), 65535, sw);
  const double maxY = minY + MulDiv(GetSystemMetrics(SM_CYVIRTUALSCREEN), 65535, sh);
  const double tx = std::clamp(double(target(origin.x, x, sw)), minX, maxX);
  const double ty = std::clamp(double(target(origin.y, y, sh)), minY, maxY);

  POINT cursor;
  GetCursorPos(&cursor);
  double px = MulDiv(cursor.x, 65535, sw), py = MulDiv(cursor.y, 65535, sh);
  // There are at least two steps, so even a travel of 0 ms makes one halfway move before the last
  // one. For 1000 ms there are 24 steps of 41 ms each, 984 ms in all.
  const double f = std::max(double(ms) * STEPS_PER_MS, 2.0);
  const int steps = std::max(int(f), 2);
  const DWORD pause = ms / DWORD(steps);
  const double dx = (tx - px) / f, dy = (ty - py) / f;

  RequestPump(ctx);
  if (down) MouseEvent(down, 0, 0, 0, 0);
  for (int i = 1; i < steps; ++i) {
    px = std::clamp(px + dx, minX, maxX);
    py = std::clamp(py + dy, minY, maxY);
    MouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, LONG(px), LONG(py), 0, 0);
    PumpMessagesFast(ctx);
    if (ctx->TerminateFlag) return false;
    if (pause) WaitWithMessages(ctx, pause);
  }
  MouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, LONG(tx), LONG(ty), 0, 0);
  if (pause) WaitWithMessages(ctx, pause);
  if (up) MouseEvent(up, 0, 0, 0, 0);
  return true;
}

bool MousePlayClicks(BDS *ctx, int32_t flags, DWORD ms) {
  DWORD singleDown = 0, singleUp = 0, doubleDown = 0, doubleUp = 0;
  if (flags & (CLICK_LEFT | DRAG_LEFT)) singleDown |= MOUSEEVENTF_LEFTDOWN, singleUp |= MOUSEEVENTF_LEFTUP;
  if (flags & (CLICK_MIDDLE | DRAG_MIDDLE)) singleDown |= MOUSEEVENTF_MIDDLEDOWN, singleUp |= MOUSEEVENTF_MIDDLEUP;
  if (flags & (CLICK_RIGHT | DRAG_RIGHT)) singleDown |= MOUSEEVENTF_RIGHTDOWN, singleUp |= MOUSEEVENTF_RIGHTUP;
  if (flags & DBL_LEFT) doubleDown |= MOUSEEVENTF_LEFTDOWN, doubleUp |= MOUSEEVENTF_LEFTUP;
  if (flags & DBL_MIDDLE) doubleDown |= MOUSEEVENTF_MIDDLEDOWN, doubleUp |= MOUSEEVENTF_MIDDLEUP;
  if (flags & DBL_RIGHT) doubleDown |= MOUSEEVENTF_RIGHTDOWN, doubleUp |= MOUSEEVENTF_RIGHTUP;
  if (!WindowUnderCursor()) {
    ctx->ErrorNumber = ERR_NO_WINDOW_AT_MOUSE;
    return false;
  }
  // The wait comes before the press, and ms is 0 here when a travel has already used up the time.
  if (ms) WaitWithMessages(ctx, ms);
  RequestPump(ctx);
  if (singleDown) {
    MouseEvent(singleDown, 0, 0, 0, 0);
    if (ctx->MouseClickDelay > 0) Sleep(DWORD(ctx->MouseClickDelay));
  }
  // Both clicks are sent without a pause between them, so that they fall within the system's
  // double-click time. A single button in the same call stays down until they are over.
  if (doubleDown) {
    MouseEvent(doubleDown, 0, 0, 0, 0);
    MouseEvent(doubleUp, 0, 0, 0, 0);
    MouseEvent(doubleDown, 0, 0, 0, 0);
    MouseEvent(doubleUp, 0, 0, 0, 0);
  }
  if (singleUp) MouseEvent(singleUp, 0, 0, 0, 0);
  return true;
}

// Injected button events stand for physical buttons, which the system exchanges when the user has
// swapped them, so the flags are exchanged beforehand. 4 + 32 becomes 8 + 512; the middle button
// stays as it is.
int32_t SwapButtons(int32_t flags) {
  auto swap = [&](int32_t a, int32_t b) {
    const bool hasA = flags & a, hasB = flags & b;
    flags &= ~(a | b);
    if (hasA) flags |= b;
    if (hasB) flags |= a;
  };
  swap(DRAG_LEFT, DRAG_RIGHT);
  swap(CLICK_LEFT, CLICK_RIGHT);
  swap(DBL_LEFT, DBL_RIGHT);
  return flags;
}

}  // namespace

// A run of delimiters counts as one, so "500||250" is read as 500 and 250, while "500" and "10 20
// 30" are refused. x may already be written when the answer is -1.
int ParseMouseXY(const char *text, const char *delimiters, int32_t *x, int32_t *y) {
  const char *p = text;
  while (*p == ' ') ++p;
  const char *cut = p + strcspn(p, delimiters);
  if (!*cut || !IntegerText(p, cut, x)) return -1;
  p = cut + strspn(cut, delimiters);
  const char *end = p + strcspn(p, delimiters);
  if (!IntegerText(p, end, y)) return -1;
  // Only delimiters may follow.
  return end[strspn(end, delimiters)] ? -1 : 0;
}

int FindMouseWindow(BDS *ctx, const char *window, const char *child, POINT *origin) {
  const bool hasWindow = window && *window, hasChild = child && *child;
  if (!hasWindow && !hasChild) {
    TopLeft(GetDesktopWindow(), origin);
    return 0;
  }
  if (!hasWindow) {
    ctx->ErrorNumber = ERR_CHILD_WITHOUT_PARENT;
    return -1;
  }
  HWND w = nullptr, c = nullptr;
  // Ten tries 100 ms apart for each retry, plus the first: WindowRetries of 2 gives 21 tries over
  // about two seconds, and 0 or less gives a single try.
  const int attempts = std::max(ctx->WindowRetries, 0) * 10 + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt) {
      WaitWithMessages(ctx, 100);
      if (ctx->TerminateFlag) return -1;
    }
    w = IsWindowIdA(ctx, window) ? WindowIdToHwnd(ctx, window, 1) : FindWindowByName(ctx, window, 0);
    if (!hasChild) {
      if (w) break;
      continue;
    }
    if (w) c = input_targets::FindChildOnce(ctx, w, child);
    if (c && IsWindow(c)) break;
    c = nullptr;
  }
  if (!w) {
    ctx->ErrorNumber = ERR_PARENT_NOT_FOUND;
    return -1;
  }
  if (hasChild && !c) {
    ctx->ErrorNumber = ERR_CHILD_NOT_FOUND;
    return -1;
  }
  if (!GetWindowOriginForMouse(w, c, origin)) *origin = {0, 0};
  return 0;
}

int32_t MousePlay(BDS *ctx, const char *xy, const char *window, const char *child, int32_t flags, double seconds) {
  const bool move = xy && *xy;
  int32_t x = 0, y = 0;
  if (move && ParseMouseXY(xy, "\t| ", &x, &y) != 0) {
    ctx->ErrorNumber = ERR_PLAY_XY;
    return 0;
  }
  // Written as a negated range test so that a NaN is refused too. The upper limit also keeps
  // seconds * 1000 within a DWORD.
  if (!(seconds >= 0 && seconds <= SECONDS_MAX)) {
    ctx->ErrorNumber = ERR_PLAY_TIME;
    return 0;
  }
  DWORD ms = DWORD(seconds * 1000);
  if (GetSystemMetrics(SM_SWAPBUTTON)) flags = SwapButtons(flags);
  const bool ctrl = flags & HOLD_CTRL, shift = flags & HOLD_SHIFT;
  // The waits made later are taken off the time, so that the total stays near what was asked: 0.5
  // seconds with Ctrl, a single click and a MouseClickDelay of 50 leaves 500 - 100 - 50 = 350 ms.
  if (ctrl || shift) ms = ms > MODIFIER_RELEASE_MS ? ms - MODIFIER_RELEASE_MS : 0;
  const DWORD clickDelay = ctx->MouseClickDelay > 0 ? DWORD(ctx->MouseClickDelay) : 0;
  if (clickDelay && (flags & SINGLE_CLICKS)) ms = ms > clickDelay ? ms - clickDelay : 0;

  if (ctrl) HoldKey(VK_CONTROL, true);
  if (shift) HoldKey(VK_SHIFT, true);
  bool ok = true;
  if (move) {
    ok = MouseTravel(ctx, x, y, window, child, flags, ms);
    ms = 0;
  }
  if (ok && (flags & ANY_CLICK)) ok = MousePlayClicks(ctx, flags, ms);
  // Released even when the move or the clicks failed.
  if (ctrl || shift) {
    WaitWithMessages(ctx, MODIFIER_RELEASE_MS);
    if (shift) HoldKey(VK_SHIFT, false);
    if (ctrl) HoldKey(VK_CONTROL, false);
  }
  if (ok) return 1;
  if (!ctx->ErrorNumber && !ctx->TerminateFlag) ctx->ErrorNumber = ERR_PLAY_FAILED;
  return 0;
}
