/*
 * Answers where the mouse is and what lies under it, and moves and clicks it. Two lookups feed the
 * builtins: GetWindowUnderCursor starts from the cursor and serves MouseInfo and MouseClick, while
 * ResolveMouseTarget starts from window and child names and serves MouseCoords, MouseMove and
 * MouseClickBtn. Scripts give and get positions largely in thousandths, which Screen helps to
 * convert. Text answers go out through SetText, and failures are left in ctx->ErrorNumber. Both
 * click builtins call ActivateWindow before they send or post the click.
 */
#include "builtins/windows/mouse.h"
#include "engine/error_numbers.h"
#include "builtins/windows/foreground.h"
#include <cstdio>
#include <cstring>
#include "builtins/data/strings_text.h"
#include "builtins/windows/input_targets.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"

namespace {

// Read as a packed point this value is x -9999, y -1, which a real target could give too. Callers
// therefore test ErrorNumber as well before they take it for a failure.
constexpr int32_t TARGET_FAILED = -9999;
constexpr int TEXT_SIZE = 2050;
// Subtracted from a client button message it gives the non-client one: WM_RBUTTONDOWN 0x204 -
// 0x160 = 0xA4, WM_NCRBUTTONDOWN.
constexpr UINT NONCLIENT_OFFSET = WM_LBUTTONDOWN - WM_NCLBUTTONDOWN;

struct Screen {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
};

bool Usable(HWND w) { return IsWindowVisible(w) && IsWindowEnabled(w); }

void SetText(BDS *ctx, resultants *result, const char *text) { SetResultText(ctx, result, text); }

void SetTitle(BDS *ctx, resultants *result, HWND w) {
  char title[TEXT_SIZE] = "";
  if (w) GetWindowTextA(w, title, TEXT_SIZE);
  SetText(ctx, result, title);
}

void SetPair(BDS *ctx, resultants *result, long a, long b) {
  char text[32];
  snprintf(text, sizeof text, "%ld %ld", a, b);
  SetText(ctx, result, text);
}

HWND TopLevelOf(HWND w) {
  // GA_ROOT follows parents but not owners, so an owned dialog is its own top level.
  HWND root = GetAncestor(w, GA_ROOT);
  return root ? root : w;
}

char ButtonDigit(bool left, bool middle, bool right) { return char('0' + (left ? 4 : 0) + (middle ? 2 : 0) + (right ? 1 : 0)); }

bool SyncDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }
bool AsyncDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The child holding the point, of the window when it has children, else of its real parent.
HWND ChildAtCursor(HWND w, POINT screen) {
  HWND scope = GetWindow(w, GW_CHILD) ? w : GetParent(w);
  // GetParent also returns the owner of a top-level window; comparing with GA_PARENT rejects it,
  // as an owner's children are not siblings of w.
  if (!scope || (scope != w && GetAncestor(w, GA_PARENT) != scope)) return nullptr;
  POINT p = screen;
  ScreenToClient(scope, &p);
  HWND c = ChildWindowFromPointEx(scope, p, CWP_SKIPINVISIBLE);
  return c && c != scope ? c : nullptr;
}

// down and up are mouse_event flags for the single click; downMessage and keyState build the
// messages posted for a double click.
struct ButtonFlags {
  DWORD down, up;
  UINT downMessage;
  WPARAM keyState;
};

// The caption with leading and trailing blanks and tabs removed and every "&" dropped.
void CleanCaption(const char *text, char *out, size_t size) {
  while (*text == ' ' || *text == '\t') ++text;
  // Trailing blanks go after the "&" has been dropped, so "OK &" ends as "OK".
  size_t n = 0;
  for (; *text && n + 1 < size; ++text)
    if (*text != '&') out[n++] = *text;
  while (n && (out[n - 1] == ' ' || out[n - 1] == '\t')) --n;
  out[n] = 0;
}

}  // namespace

int GetWindowUnderCursor(BDS *ctx, POINT *point, HWND *window, HWND *parent) {
  (void)ctx;
  POINT pt;
  GetCursorPos(&pt);
  if (point) *point = pt;
  HWND w = WindowFromPoint(pt);
  if (!w) return 0;
  int answer = 1;
  POINT client = pt;
  ScreenToClient(w, &client);
  HWND child = ChildWindowFromPoint(w, client);
  if (child && child != w) {
    // ChildWindowFromPoint also returns hidden and disabled children, so its answer only shows
    // that a child lies here. The siblings are searched from the top of the z-order for the first
    // usable one; when none holds the point, w stays and the answer is 1.
    for (HWND s = GetWindow(child, GW_HWNDFIRST); s; s = GetWindow(s, GW_HWNDNEXT)) {
      RECT r;
      if (Usable(s) && GetWindowRect(s, &r) && PtInRect(&r, pt)) {
        w = s;
        answer = 2;
        break;
      }
    }
  }
  if (window) *window = w;
  if (parent) {
    HWND best = nullptr;
    // Unusable ancestors are passed over until the first usable one; after that the first unusable
    // one ends the climb. With usable A and B below a hidden C the result is B. Without a usable
    // ancestor it is w itself.
    for (HWND a = GetParent(w); a; a = GetParent(a)) {
      if (Usable(a)) best = a;
      else if (best) break;
    }
    *parent = best ? best : w;
  }
  return answer;
}

int32_t ResolveMouseTarget(BDS *ctx, int32_t x, int32_t y, const char *window, const char *child, HWND *windowOut,
                           HWND *childOut) {
  const bool hasWindow = window && *window, hasChild = child && *child;
  HWND w = nullptr, c = nullptr;
  if (hasChild && !hasWindow) {
    ctx->ErrorNumber = ERR_CHILD_WITHOUT_PARENT;
    return TARGET_FAILED;
  }
  if (hasWindow) {
    w = IsWindowIdA(ctx, window) ? WindowIdToHwnd(ctx, window, 0) : FindWindowByName(ctx, window, 0);
    if (!w || !IsWindow(w)) {
      ctx->ErrorNumber = ERR_PARENT_NOT_FOUND;
      return TARGET_FAILED;
    }
  }
  if (hasChild) {
    c = input_targets::FindChildOnce(ctx, w, child);
    if (!c || !IsWindow(c)) {
      ctx->ErrorNumber = ERR_CHILD_NOT_FOUND;
      return TARGET_FAILED;
    }
  }
  if (windowOut) *windowOut = w;
  if (childOut) *childOut = c;
  HWND target = c ? c : w ? w : GetDesktopWindow();
  RECT r;
  if (!GetWindowRect(target, &r)) r = RECT{};
  // Each half keeps 16 bits, so small negative coordinates survive: x 10 with left -100 gives -90,
  // stored as 0xFFA6, and MouseMove gets -90 back through int16_t.
  return int32_t(uint32_t(uint16_t(x + r.left)) | uint32_t(uint16_t(y + r.top)) << 16);
}

void MouseInfo(BDS *ctx, resultants *result, int32_t request) {
  if (request < 0 || request > 10) {
    ctx->ErrorNumber = ERR_MOUSEINFO_REQUEST;
    return;
  }
  POINT pt;
  GetCursorPos(&pt);
  const Screen s;
  switch (request) {
    case 2: return SetPair(ctx, result, long(pt.x) * 1000 / s.w, long(pt.y) * 1000 / s.h);
    case 3: return SetPair(ctx, result, pt.x, pt.y);
    case 4: {
      char text[2] = {ButtonDigit(SyncDown(VK_LBUTTON), SyncDown(VK_MBUTTON), SyncDown(VK_RBUTTON)), 0};
      return SetText(ctx, result, text);
    }
    case 8: {
      // The asynchronous state knows the physical buttons: swapped buttons are read crosswise.
      const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
      const bool left = SyncDown(VK_LBUTTON) || AsyncDown(swapped ? VK_RBUTTON : VK_LBUTTON);
      const bool right = SyncDown(VK_RBUTTON) || AsyncDown(swapped ? VK_LBUTTON : VK_RBUTTON);
      const bool middle = SyncDown(VK_MBUTTON) || AsyncDown(VK_MBUTTON);
      char text[2] = {ButtonDigit(left, middle, right), 0};
      return SetText(ctx, result, text);
    }
    default: break;
  }
  HWND under = nullptr;
  // The requests from here on need a window; without one the text is empty and no error is set
  // here.
  if (!GetWindowUnderCursor(ctx, &pt, &under, nullptr) || !under) return SetText(ctx, result, "");
  if (request == 0) return SetTitle(ctx, result, under);
  if (request == 10) {
    HWND c = ChildAtCursor(under, pt);
    char title[TEXT_SIZE] = "";
    if (c) GetWindowTextA(c, title, TEXT_SIZE);
    // A child that is missing or has no text gives way to the window's own title.
    if (!*title) GetWindowTextA(under, title, TEXT_SIZE);
    return SetText(ctx, result, title);
  }
  HWND top = TopLevelOf(under);
  switch (request) {
    case 1: return SetTitle(ctx, result, top);
    case 5: {
      POINT c = pt;
      ScreenToClient(top, &c);
      return SetPair(ctx, result, MulDiv(c.x, 1000, s.w), MulDiv(c.y, 1000, s.h));
    }
    case 6: {
      POINT c = pt;
      ScreenToClient(top, &c);
      RECT r;
      GetClientRect(top, &r);
      // A minimised window can have an empty client area; 1 keeps the divisor from being 0.
      int cw = r.right > 0 ? r.right : 1, ch = r.bottom > 0 ? r.bottom : 1;
      return SetPair(ctx, result, MulDiv(c.x, 1000, cw), MulDiv(c.y, 1000, ch));
    }
    case 7: {
      RECT r;
      GetWindowRect(top, &r);
      return SetPair(ctx, result, MulDiv(pt.x - r.left, 1000, s.w), MulDiv(pt.y - r.top, 1000, s.h));
    }
    default: {   // 9
      char id[20];
      // Window handles have 32 significant bits, in 64-bit processes too, so the cast loses
      // nothing.
      MakeWindowId(ctx, uint32_t(reinterpret_cast<uintptr_t>(top)), id, sizeof id);
      return SetText(ctx, result, id);
    }
  }
}

void MouseCoords(BDS *ctx, resultants *result, const char *window, const char *child) {
  HWND w = nullptr, c = nullptr;
  if (ResolveMouseTarget(ctx, 0, 0, window, child, &w, &c) == TARGET_FAILED && ctx->ErrorNumber) return;
  const bool named = (window && *window) || (child && *child);
  HWND target = c ? c : w ? w : named ? nullptr : GetDesktopWindow();
  RECT r;
  POINT pt;
  if (!target || !GetWindowRect(target, &r) || !GetCursorPos(&pt)) {
    ctx->ErrorNumber = ERR_MOUSECOORDS_FAILED;
    return;
  }
  const Screen s;
  SetPair(ctx, result, MulDiv(pt.x - r.left, 1000, s.w), MulDiv(pt.y - r.top, 1000, s.h));
}

int32_t MouseMove(BDS *ctx, int32_t x, int32_t y, const char *window, const char *child) {
  const Screen s;
  int32_t packed = ResolveMouseTarget(ctx, MulDiv(x, s.w, 1000), MulDiv(y, s.h, 1000), window, child, nullptr, nullptr);
  if (packed == TARGET_FAILED && ctx->ErrorNumber) return 0;
  SetCursorPos(int16_t(packed & 0xFFFF), int16_t(uint32_t(packed) >> 16));
  RequestPump(ctx);
  return 1;
}

int32_t MouseClick(BDS *ctx, int32_t type, int32_t modifiers) {
  ButtonFlags b{};
  bool dbl = false;
  switch (type) {
    // A double click shares the flags and messages of its single click; dbl alone separates them.
    case WM_LBUTTONDBLCLK: dbl = true; [[fallthrough]];
    case WM_LBUTTONDOWN: b = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, WM_LBUTTONDOWN, 0}; break;
    case WM_RBUTTONDBLCLK: dbl = true; [[fallthrough]];
    case WM_RBUTTONDOWN: b = {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, WM_RBUTTONDOWN, 0}; break;
    case WM_MBUTTONDBLCLK: dbl = true; [[fallthrough]];
    case WM_MBUTTONDOWN: b = {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, WM_MBUTTONDOWN, 0}; break;
    default: ctx->ErrorNumber = ERR_CLICK_TYPE; return 0;
  }
  const bool ctrl = modifiers & 1, shift = modifiers & 2;
  if (ctrl) b.keyState |= MK_CONTROL;
  if (shift) b.keyState |= MK_SHIFT;
  // The extra buttons join both masks, so what goes down comes up again: a left click with
  // modifier 8 presses and releases left and right together.
  if (modifiers & 4) b.keyState |= MK_LBUTTON, b.down |= MOUSEEVENTF_LEFTDOWN, b.up |= MOUSEEVENTF_LEFTUP;
  if (modifiers & 8) b.keyState |= MK_RBUTTON, b.down |= MOUSEEVENTF_RIGHTDOWN, b.up |= MOUSEEVENTF_RIGHTUP;
  if (modifiers & 16) b.keyState |= MK_MBUTTON, b.down |= MOUSEEVENTF_MIDDLEDOWN, b.up |= MOUSEEVENTF_MIDDLEUP;

  POINT pt;
  HWND w = nullptr, parent = nullptr;
  int found = GetWindowUnderCursor(ctx, &pt, &w, &parent);
  if (!found) {
    ctx->ErrorNumber = ERR_NO_WINDOW_AT_MOUSE;
    return 0;
  }
  POINT client = pt;
  ScreenToClient(w, &client);
  ActivateWindow(ctx, parent);
  if (found == 2) SendMessageA(w, WM_CHILDACTIVATE, 0, 0);
  const LPARAM screenPoint = MAKELPARAM(int16_t(pt.x), int16_t(pt.y));
  const LPARAM clientPoint = MAKELPARAM(int16_t(client.x), int16_t(client.y));
  // WM_NCHITTEST takes screen coordinates; its answer decides below between client and non-client
  // messages for a double click.
  const LRESULT hit = SendMessageA(w, WM_NCHITTEST, 0, screenPoint);
  RequestPump(ctx);

  if (!dbl) {
    // A key pressed here must be released after the click, or it would stay down for the whole
    // system.
    if (ctrl) keybd_event(VK_CONTROL, BYTE(MapVirtualKeyA(VK_CONTROL, MAPVK_VK_TO_VSC)), 0, 0);
    if (shift) keybd_event(VK_SHIFT, BYTE(MapVirtualKeyA(VK_SHIFT, MAPVK_VK_TO_VSC)), 0, 0);
    const Screen s;
    const DWORD ax = s.w > 1 ? DWORD(MulDiv(pt.x, 65535, s.w - 1)) : 0;
    const DWORD ay = s.h > 1 ? DWORD(MulDiv(pt.y, 65535, s.h - 1)) : 0;
    mouse_event(MOUSEEVENTF_ABSOLUTE | b.down, ax, ay, 0, 0);
    if (ctx->MouseClickDelay > 0) Sleep(DWORD(ctx->MouseClickDelay));
    mouse_event(MOUSEEVENTF_ABSOLUTE | b.up, ax, ay, 0, 0);
    if (shift) keybd_event(VK_SHIFT, BYTE(MapVirtualKeyA(VK_SHIFT, MAPVK_VK_TO_VSC)), KEYEVENTF_KEYUP, 0);
    if (ctrl) keybd_event(VK_CONTROL, BYTE(MapVirtualKeyA(VK_CONTROL, MAPVK_VK_TO_VSC)), KEYEVENTF_KEYUP, 0);
    return 1;
  }
  // The three messages of a button follow each other: 0x201, 0x202 and 0x203 for the left one.
  const UINT down = b.downMessage, up = down + 1, dblclk = down + 2;
  if (hit != HTCLIENT) {
    PostMessageA(w, down - NONCLIENT_OFFSET, WPARAM(hit), screenPoint);
    PostMessageA(w, up, 0, clientPoint);
    PostMessageA(w, dblclk - NONCLIENT_OFFSET, WPARAM(hit), screenPoint);
    PostMessageA(w, up, 0, clientPoint);
  } else {
    PostMessageA(w, down, b.keyState, clientPoint);
    PostMessageA(w, up, 0, clientPoint);
    PostMessageA(w, dblclk, b.keyState, clientPoint);
    PostMessageA(w, up, 0, clientPoint);
  }
  return 1;
}

int32_t MouseClickBtn(BDS *ctx, const char *window, const char *child, const char *caption) {
  HWND w = nullptr, c = nullptr;
  if (ResolveMouseTarget(ctx, 0, 0, window, child, &w, &c) == TARGET_FAILED && ctx->ErrorNumber) return 0;
  if (!w || !caption || !*caption) {
    ctx->ErrorNumber = ERR_BUTTON_NOT_FOUND;
    return 0;
  }
  HWND button = nullptr;
  if (IsWindowIdA(ctx, caption)) {
    button = WindowIdToHwnd(ctx, caption, 1);
  } else {
    char wanted[TEXT_SIZE], text[TEXT_SIZE], clean[TEXT_SIZE];
    CleanCaption(caption, wanted, sizeof wanted);
    // Only direct children are searched, those of the named child when there is one; the first
    // match ends the loop.
    for (HWND k = GetWindow(c ? c : w, GW_CHILD); k && !button; k = GetWindow(k, GW_HWNDNEXT)) {
      GetWindowTextA(k, text, TEXT_SIZE);
      CleanCaption(text, clean, sizeof clean);
      if (lstrcmpiA(clean, wanted) == 0) button = k;
    }
  }
  if (!button) {
    ctx->ErrorNumber = ERR_BUTTON_NOT_FOUND;
    return 0;
  }
  // The button was looked up first, so a wrong caption leaves the windows as they were.
  ActivateWindow(ctx, w);
  if (c && IsWindowEnabled(c)) {
    SendMessageA(c, WM_CHILDACTIVATE, 0, 0);
    if (HWND up = GetParent(c)) SendMessageA(up, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(c), 0);
    SendMessageA(c, WM_CHILDACTIVATE, 0, 0);
  }
  PostMessageA(button, WM_LBUTTONDOWN, 0, 0);
  PostMessageA(button, WM_LBUTTONUP, 0, 0);
  RequestPump(ctx);
  return 1;
}
