/*
 * Arranges the sizable sibling windows of a starting window as a cascade, rows, columns or a grid.
 * ArrangeWindows collects the windows in front-to-back order and has ArrangeLayout compute their
 * edges, leaving both in ctx->ArrangeEntries without moving the arranged windows. WinArrange then
 * applies those entries and brings the first one to the foreground.
 */
#include "builtins/windows/window_arrange.h"
#include "builtins/windows/foreground.h"
#include <cctype>

namespace {

// The tiling layouts, one group of four letters (left, top, right, bottom) per window. Horizontal:
// 0, W the width, h X2, t X3, u X23. Vertical: 0, H the height, q Yq, h Y2, t Y3, u Y23, v Y34.
const char *const kRows[5] = {"", "00WH", "00Wh 0hWH", "00Wt 0tWu 0uWH", "00Wq 0qWh 0hWv 0vWH"};
// Indexed by window count. Four windows form a two-by-two grid here instead of four narrow
// columns.
const char *const kColumns[5] = {"", "00WH", "00hH h0WH", "00tH t0uH u0WH", "00hh h0Wh 0hhH hhWH"};
// The first five entries are empty because smaller counts use the tables above. Five windows give
// two on the left and three on the right.
const char *const kGrid[13] = {
    "", "", "", "", "",
    "00hh 0hhH h0Wt htWu huWH",
    "00ht 0thu 0uhH h0Wt htWu huWH",
    "00ht 0thu 0uhH h0Wq hqWh hhWv hvWH",
    "00hq 0qhh 0hhv 0vhH h0Wq hqWh hhWv hvWH",
    "00tt 0ttu 0utH t0ut ttuu tuuH u0Wt utWu uuWH",
    "00tt 0ttu 0utH t0ut ttuu tuuH u0Wq uqWh uhWv uvWH",
    "00tt 0ttu 0utH t0uq tquh thuv tvuH u0Wq uqWh uhWv uvWH",
    "00tq 0qth 0htv 0vtH t0uq tquh thuv tvuH u0Wq uqWh uhWv uvWH",
};

}  // namespace

// Only the first character counts, so "columns" gives 4 and "3" gives 3. Null, empty or unknown
// text gives the cascade, 1.
int ArrangeStyle(const char *text) {
  switch (std::toupper(static_cast<unsigned char>(text ? text[0] : 0))) {
    case 'A': return 2;
    case 'R': return 3;
    case 'C': return 4;
    case '1': case '2': case '3': case '4': return text[0] - '0';
    default: return 1;
  }
}

void ArrangeLayout(int style, int n, int w, int h, int fx, int fy, int caption, int32_t (*out)[4]) {
  // "| 7" puts a client area's left edge on a multiple of 8 pixels.
  const int x2 = ((w / 2) | 7) - fx + 1, x3 = ((w / 3) | 7) - fx + 1, x23 = ((2 * w / 3) | 7) - fx + 1;
  if (style == 1) {
    // One window has no steps between windows, so the divisor is held at 1.
    const int k = n > 1 ? n - 1 : 1;
    int dx = (w - x2) / k, dy = (h >> 1) / k;
    // Steps are capped at a caption plus a frame, enough to keep the title bars behind visible.
    if (dx > caption + fx) dx = caption + fx;
    if (dy > caption + fy) dy = caption + fy;
    for (int i = 0; i < n; ++i) {
      // With n 3, w 1920, h 1040, frames 8 and caption 23, both steps are 31. Window 0 spans 0 to
      // 1858 across and 62 to 1040 down; window 2 spans 56 to 1920 and 0 to 978.
      out[i][0] = ((dx * i) | 7) - fx + 1;
      out[i][1] = (n - 1 - i) * dy;
      out[i][2] = w - (n - 1 - i) * dx;
      out[i][3] = h - dy * i;
    }
    return;
  }
  const bool columns = style == 4 || (style == 2 && n == 4);
  // The tables end at 12 windows, so n must not exceed that.
  const char *layout = n <= 4 ? (columns ? kColumns : kRows)[n] : kGrid[n];
  auto xOf = [&](char c) { return c == 'W' ? w : c == 'h' ? x2 : c == 't' ? x3 : c == 'u' ? x23 : 0; };
  auto yOf = [&](char c) {
    return c == 'H' ? h : c == 'q' ? h >> 2 : c == 'h' ? h >> 1 : c == 't' ? h / 3 : c == 'u' ? 2 * h / 3
           : c == 'v' ? 3 * h / 4 : 0;
  };
  for (int i = 0; i < n; ++i) {
    // A group is four letters and a space, hence the stride of 5.
    const char *r = layout + 5 * i;
    out[i][0] = xOf(r[0]);
    out[i][1] = yOf(r[1]);
    out[i][2] = xOf(r[2]);
    out[i][3] = yOf(r[3]);
  }
}

namespace {

// Visible, sizable, not a popup and not minimised.
bool Arrangeable(HWND window) {
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  return (style & (WS_VISIBLE | WS_THICKFRAME)) == (WS_VISIBLE | WS_THICKFRAME) &&
         !(style & (WS_POPUP | WS_MINIMIZE));
}

}  // namespace

void ArrangeWindows(BDS *ctx, HWND start, int style) {
  ctx->ArrangeCount = 0;
  // A null start leaves level null, which makes the walk cover the top-level windows.
  const HWND level = start ? GetAncestor(start, GA_PARENT) : nullptr;
  for (HWND w = GetTopWindow(level); w; w = GetWindow(w, GW_HWNDNEXT))
    if (Arrangeable(w) && IsZoomed(w)) ShowWindow(w, SW_SHOWNORMAL);
  // Restoring activates and so reorders: walk again from the new first window.
  for (HWND w = GetTopWindow(level); w && ctx->ArrangeCount < MAX_ARRANGED_WINDOWS; w = GetWindow(w, GW_HWNDNEXT))
    if (Arrangeable(w)) ctx->ArrangeEntries[ctx->ArrangeCount++].window = w;
  const int n = int(ctx->ArrangeCount);
  if (!n) return;
  RECT area;
  int w, h;
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    w = area.right - area.left;
    h = area.bottom - area.top;
  } else {
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
  }
  int32_t rects[MAX_ARRANGED_WINDOWS][4];
  ArrangeLayout(style, n, w, h, GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME),
                GetSystemMetrics(SM_CYCAPTION), rects);
  for (int i = 0; i < n; ++i) {
    auto &e = ctx->ArrangeEntries[i];
    e.left = rects[i][0];
    e.top = rects[i][1];
    e.right = rects[i][2];
    e.bottom = rects[i][3];
  }
}

void WinArrange(BDS *ctx, const char *style) {
  ArrangeWindows(ctx, ctx->ScriptWindow, ArrangeStyle(style));
  if (!ctx->ArrangeCount) {
    MessageBeep(0);
    return;
  }
  for (int i = int(ctx->ArrangeCount) - 1; i >= 0; --i) {
    // Entries hold edges, while SetWindowPos wants a width and height, hence the subtractions.
    const auto &e = ctx->ArrangeEntries[i];
    SetWindowPos(e.window, nullptr, e.left, e.top, e.right - e.left, e.bottom - e.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ForceForegroundA(ctx, ctx->ArrangeEntries[0].window, 0);
}
