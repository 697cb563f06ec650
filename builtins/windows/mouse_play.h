// MousePlay: the mouse glides to a point relative to a window, maybe dragging, then clicks.
#pragma once
#include "engine/context.h"

// MousePlay flags: 1 Ctrl and 2 Shift held; 4, 8, 16 the left, right and middle button held during
// the move; 32, 128, 512 a left, middle or right click at the end, 64, 256, 1024 a double click.
// x-y "x y" (TAB, "|" or blanks between) in screen thousandths from the window's origin, or empty
// for no move; seconds 0 to 999999. 1, or 0 with an error.
int32_t MousePlay(BDS *ctx, const char *xy, const char *window, const char *child, int32_t flags, double seconds);

// The two integers of an x-y text: 0, or -1 when it is not two integers between delimiters.
int ParseMouseXY(const char *text, const char *delimiters, int32_t *x, int32_t *y);
// The screen origin that the point is measured from: the desktop for no names; 0, or -1 after an
// error (1441, 1442, 1443) or a stop.
int FindMouseWindow(BDS *ctx, const char *window, const char *child, POINT *origin);
