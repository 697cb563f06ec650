// WinArrange: stacking or tiling the sizable top-level windows over the work area.
#pragma once
#include "engine/context.h"

constexpr int MAX_ARRANGED_WINDOWS = 12;

// 1 stack, 2 tile (grid), 3 rows, 4 columns.
int ArrangeStyle(const char *text);
// The rectangles of n windows (1 to 12) in z-order for a work area of w by h pixels, frame sizes fx
// and fy and the caption height; out holds left, top, right, bottom per window.
void ArrangeLayout(int style, int n, int w, int h, int fx, int fy, int caption, int32_t (*out)[4]);
// Restores the maximised arrangeable windows of start's level, then collects up to 12 of them in
// z-order with their rectangles into ctx->ArrangeEntries.
void ArrangeWindows(BDS *ctx, HWND start, int style);
void WinArrange(BDS *ctx, const char *style);
