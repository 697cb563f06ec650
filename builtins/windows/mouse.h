// The mouse builtins: what lies under the cursor, the cursor relative to a window, clicks.
#pragma once
#include "engine/context.h"

// The window under the cursor (a visible, enabled sibling holding the point when the window has a
// child there: answer 2; else the window itself: answer 1) and the outermost of its chain of
// visible, enabled ancestors; 0 when no window is under the cursor.
int GetWindowUnderCursor(BDS *ctx, POINT *point, HWND *window, HWND *parent);
// The target of a window and child name (the desktop for no names) and the screen point x, y
// pixels from its top-left corner, packed as 16-bit x and y; -9999 with 1441, 1442 or 1443.
int32_t ResolveMouseTarget(BDS *ctx, int32_t x, int32_t y, const char *window, const char *child, HWND *windowOut,
                           HWND *childOut);

// MouseInfo: request 0 to 10 as ANSI text in R; 3205 for another request.
void MouseInfo(BDS *ctx, resultants *result, int32_t request);
// MouseCoords: "x y", the cursor from the target's top-left corner in screen thousandths.
void MouseCoords(BDS *ctx, resultants *result, const char *window, const char *child);
// MouseMove: the cursor goes to x, y screen thousandths from the target's top-left corner; 1.
int32_t MouseMove(BDS *ctx, int32_t x, int32_t y, const char *window, const char *child);
// MouseClick: a single click through the system's input, a double click posted to the window under
// the cursor; modifiers 1 Ctrl, 2 Shift, 4, 8, 16 the left, right and middle buttons held. 1.
int32_t MouseClick(BDS *ctx, int32_t type, int32_t modifiers);
// MouseClickBtn: clicks the child button whose caption (blanks and "&" aside, any case) or window
// id is given; 1, or 0 with an error.
int32_t MouseClickBtn(BDS *ctx, const char *window, const char *child, const char *caption);
