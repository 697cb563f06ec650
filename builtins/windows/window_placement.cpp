/*
 * Turns positions given in thousandths of the screen or of a parent's client area into pixels,
 * applies them to windows, and turns window rectangles back into such thousandths as result text.
 * Each entry point resolves its window first and stores an error number when there is none; only
 * then does it read the current geometry, compute, and move the window or report. The screen size
 * is read anew in each call that needs it, so a changed resolution takes effect at once. Pending
 * messages are pumped around moves so that windows can catch up.
 */
#include "builtins/windows/window_placement.h"
#include "engine/error_numbers.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "builtins/data/strings_text.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace {

constexpr int32_t MISSING_NUMBER = 27981;   // what the padding of a placement text reads as
constexpr int PLACE_PUMPS = 4, PLACEMENT_PUMPS = 50;

// The size is that of the primary monitor only, taken when the object is created.
struct Screen {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
};

// Keeps the low 16 bits as a signed number, so 40000 becomes -25536.
int32_t Cut16(int64_t v) { return int16_t(v); }
// The product is formed in 64 bits and cannot overflow; the division drops the fraction. 333
// thousandths of 1920 pixels are 639.36, giving 639.
int32_t ToPixels(int32_t thousandths, int size) { return Cut16(int64_t(thousandths) * size / 1000); }
// Because both directions drop the fraction, a round trip can lose one: 639 pixels of 1920 come
// back as 332, not 333.
int32_t ToThousandths(int32_t pixels, int size) { return Cut16(int64_t(pixels) * 1000 / size); }

// Two overloads let the template Place choose the ANSI or the wide lookup from its character type.
HWND FindDefault(BDS *ctx, const char *name) { return FindWindowDefault(ctx, name); }
HWND FindDefault(BDS *ctx, const wchar_t *name) { return FindWindowDefaultW(ctx, name); }

// A minimised, maximised or hidden window is brought back to its normal state first.
void ShowNormal(BDS *ctx, HWND w) {
  if (!IsIconic(w) && !IsZoomed(w) && IsWindowVisible(w)) return;
  if (w == ctx->ScriptWindow) {
    ShowWindow(w, SW_SHOWNOACTIVATE);
  } else if (!IsWindowVisible(w)) {
    ShowWindow(w, SW_SHOW);
  } else if (PostMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0) && ctx->WinActionDelay > 0) {
    // The restore command is only posted, so the other program needs time to carry it out before
    // Place moves the window.
    WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
  }
  for (int i = 0; i < PLACE_PUMPS; ++i) PumpMessages(ctx);
}

template <class Ch>
int32_t Place(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Ch *name, HWND handle) {
  HWND w = handle ? handle : FindDefault(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_WINPLACE_NOT_FOUND;
    return 0;
  }
  RequestPump(ctx);
  RECT cur;
  GetWindowRect(w, &cur);
  const Screen s;
  const bool keepWidth = x2 == PLACE_NORESIZE, keepHeight = y2 == PLACE_NORESIZE, aboveIcons = y2 == PLACE_ABOVEICONS;
  int32_t left, top, width, height;
  // With one monitor the rectangle is forced to stay reachable on the screen. With several,
  // positions outside the primary screen are valid, so nothing is clamped there.
  if (GetSystemMetrics(SM_CMONITORS) < 2) {
    // The clamp also tames the PLACE_ constants, which run through px although their result is
    // then not used: 1000000000 becomes 2000, twice the screen size.
    auto px = [](int32_t v, int size) { return ToPixels(std::clamp(v, -1000, 2000), size); };
    const int cxMin = GetSystemMetrics(SM_CXMIN), cyMin = GetSystemMetrics(SM_CYMIN);
    left = std::min(px(x1, s.w), s.w - cxMin);
    top = std::min(px(y1, s.h), s.h - cyMin);
    const int32_t right = std::max(px(x2, s.w), cxMin), bottom = std::max(px(y2, s.h), cyMin);
    // On a 1920 pixel screen x1 250 and x2 750 give 480 and 1440, so the width is 960. Width and
    // height need the final left and top, which is why those come first.
    width = keepWidth ? cur.right - cur.left : std::clamp(right - left, cxMin, s.w);
    height = keepHeight   ? cur.bottom - cur.top
             : aboveIcons ? ctx->DefaultWindowBottom - top
                          : std::clamp(bottom - top, cyMin, s.h);
    // Some of the window stays on the screen.
    left = std::max(left, cxMin - width);
    // Uses the final height: at a height of 600 and a minimum of 39 the top may go no higher than
    // -561.
    top = std::max(top, cyMin - height);
  } else {
    left = MulDiv(x1, s.w, 1000);
    top = MulDiv(y1, s.h, 1000);
    width = keepWidth ? cur.right - cur.left : MulDiv(x2, s.w, 1000) - left;
    height = keepHeight   ? cur.bottom - cur.top
             : aboveIcons ? ctx->DefaultWindowBottom - top
                          : MulDiv(y2, s.h, 1000) - top;
  }
  // Must come before SetWindowPos: a window restored afterwards would return to its own stored
  // rectangle and undo the move.
  ShowNormal(ctx, w);
  SetWindowPos(w, nullptr, left, top, width, height, SWP_NOZORDER | (handle ? 0 : SWP_NOACTIVATE));
  return 1;
}

void SetFourNumbers(BDS *ctx, resultants *result, int32_t a, int32_t b, int32_t c, int32_t d) {
  // Four 32-bit numbers take at most 11 characters each, with commas and terminator 48 units.
  wchar_t text[64];
  swprintf(text, 64, L"%ld,%ld,%ld,%ld", long(a), long(b), long(c), long(d));
  SetResultText(ctx, result, text);
}

// The next number of a placement text: blanks, a sign and digits, read as TextToIntA reads them.
int32_t NextNumber(const char *&p) {
  while (*p == ' ' || *p == '\t') ++p;
  int32_t n = TextToIntA(p);
  // The pointer is moved by hand over the sign and digits just read, ready for the next call.
  if (*p == '-' || *p == '+') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  return n;
}

}  // namespace

int32_t WinPlaceA(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const char *name, HWND handle) {
  return Place(ctx, x1, y1, x2, y2, name, handle);
}
int32_t WinPlaceW(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const wchar_t *name, HWND handle) {
  return Place(ctx, x1, y1, x2, y2, name, handle);
}

void WinPositionW(BDS *ctx, resultants *result, const wchar_t *name, HWND handle) {
  HWND w = handle ? handle : FindWindowDefaultW(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_WINPOSITION_NOT_FOUND;
    return;
  }
  RECT r;
  GetWindowRect(w, &r);
  const Screen s;
  SetFourNumbers(ctx, result, ToThousandths(r.left, s.w), ToThousandths(r.top, s.h), ToThousandths(r.right, s.w),
                 ToThousandths(r.bottom, s.h));
}

void WinPlaceGetSetW(BDS *ctx, resultants *result, int32_t type, const wchar_t *name, const char *text,
                     int32_t set) {
  if (type < 1 || type > 3) {
    ctx->ErrorNumber = ERR_PLACEMENT_TYPE;
    return;
  }
  HWND w = FindWindowDefaultW(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_PLACEMENT_NOT_FOUND;
    return;
  }
  for (int i = 0; i < PLACEMENT_PUMPS; ++i) PumpMessages(ctx);
  WINDOWPLACEMENT wp = {};
  // GetWindowPlacement fails unless the length is filled in first.
  wp.length = sizeof wp;
  if (!GetWindowPlacement(w, &wp)) {
    ctx->ErrorNumber = ERR_PLACEMENT_FAILED;
    return;
  }
  const Screen s;
  // The placement before any change is the result.
  wchar_t before[64];
  if (type == 2) {
    const RECT &r = wp.rcNormalPosition;
    swprintf(before, 64, L"%ld %ld %ld %ld", long(ToThousandths(r.left, s.w)), long(ToThousandths(r.top, s.h)),
             long(ToThousandths(r.right, s.w)), long(ToThousandths(r.bottom, s.h)));
  } else {
    const POINT &p = type == 1 ? wp.ptMinPosition : wp.ptMaxPosition;
    swprintf(before, 64, L"%ld %ld", long(ToThousandths(p.x, s.w)), long(ToThousandths(p.y, s.h)));
  }
  if (set) {
    char padded[WINDOW_TITLE_UNITS + 32];
    xstrcpyA(ctx, padded, text ? text : "", WINDOW_TITLE_UNITS);
    // The spare numbers give the loop four to read even from a short or empty text: "10 20" yields
    // 10, 20, 27981, 27981 and counts as two given. The 24 characters added fit in the 32 extra
    // bytes of the buffer.
    strcat(padded, " 27981 27981 27981 27981");
    const char *p = padded;
    int32_t v[4];
    int given = 0;
    for (int32_t &n : v) {
      n = NextNumber(p);
      if (n != MISSING_NUMBER) ++given;
    }
    // Three numbers are refused for every type; a fifth is never looked at.
    if (given != (type == 2 ? 4 : 2)) {
      ctx->ErrorNumber = ERR_PLACEMENT_COUNT;
      return;
    }
    if (type == 2) {
      wp.rcNormalPosition = {ToPixels(v[0], s.w), ToPixels(v[1], s.h), ToPixels(v[2], s.w), ToPixels(v[3], s.h)};
    } else if (type == 1) {
      wp.ptMinPosition = {ToPixels(v[0], s.w), ToPixels(v[1], s.h)};
      // Without this flag SetWindowPlacement ignores the minimised position.
      wp.flags |= WPF_SETMINPOSITION;
    } else {
      wp.ptMaxPosition = {ToPixels(v[0], s.w), ToPixels(v[1], s.h)};
    }
    RequestPump(ctx);
    if (!SetWindowPlacement(w, &wp)) {
      ctx->ErrorNumber = ERR_PLACEMENT_FAILED;
      return;
    }
  }
  // Stored last, so a refused or failed change leaves only the error number and no result.
  SetResultText(ctx, result, before);
}

int32_t WinPlaceChildW(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const wchar_t *parent,
                       const wchar_t *child) {
  // The parent comes back through p even when the child is missing, which tells the two errors
  // apart.
  HWND p = nullptr, c = FindChildWindowW(ctx, parent, child, 0, &p);
  if (!c) {
    ctx->ErrorNumber = p ? ERR_PLACECHILD_CHILD : ERR_PLACECHILD_PARENT;
    return 0;
  }
  RECT cur, client;
  GetWindowRect(c, &cur);
  GetClientRect(p, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  const int cw = client.right, chh = client.bottom;
  const int left = MulDiv(x1, cw, 1000), top = MulDiv(y1, chh, 1000);
  const int width = x2 == PLACE_NORESIZE ? cur.right - cur.left : MulDiv(x2, cw, 1000) - left;
  const int height = y2 == PLACE_NORESIZE ? cur.bottom - cur.top : MulDiv(y2, chh, 1000) - top;
  RequestPump(ctx);
  MoveWindow(c, left, top, width, height, TRUE);
  return 1;
}

void WinPositionChildW(BDS *ctx, resultants *result, const wchar_t *parent, const wchar_t *child) {
  HWND p = nullptr, c = FindChildWindowW(ctx, parent, child, 0, &p);
  if (!c) {
    ctx->ErrorNumber = p ? ERR_POSITIONCHILD_CHILD : ERR_POSITIONCHILD_PARENT;
    return;
  }
  RECT r, client;
  GetWindowRect(c, &r);
  // The rectangle is passed as two points, so both corners move from screen to parent client
  // coordinates.
  MapWindowPoints(nullptr, p, reinterpret_cast<POINT *>(&r), 2);
  GetClientRect(p, &client);
  // MulDiv answers -1 for a zero divisor, so a parent with an empty client area gives -1 instead
  // of a crash.
  SetFourNumbers(ctx, result, MulDiv(r.left, 1000, client.right), MulDiv(r.top, 1000, client.bottom),
                 MulDiv(r.right, 1000, client.right), MulDiv(r.bottom, 1000, client.bottom));
}
