// Placing and measuring windows in thousandths of the primary screen (top-level windows) or of
// the parent's client area (child windows).
#pragma once
#include "engine/context.h"

constexpr int32_t PLACE_NORESIZE = 1000000000;    // keeps the current width or height
constexpr int32_t PLACE_ABOVEICONS = 1000000001;  // bottom: down to AboveIconsBottom

// Moves and sizes the window (the handle when given, else the named one, then not activated);
// 1, or 0 with 1044 for a missing window.
int32_t WinPlaceA(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const char *name, HWND handle);
int32_t WinPlaceW(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const wchar_t *name, HWND handle);
// R becomes "left,top,right,bottom" in screen thousandths; 1119 for a missing window.
void WinPositionW(BDS *ctx, resultants *result, const wchar_t *name, HWND handle);
// R becomes the placement text of the type (1 minimised position, 2 normal rectangle, 3 maximised
// position); with set the text's numbers become the new placement of that type first.
void WinPlaceGetSetW(BDS *ctx, resultants *result, int32_t type, const wchar_t *name, const char *text,
                     int32_t set);
// The same for a child window, in thousandths of its parent's client area.
int32_t WinPlaceChildW(BDS *ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const wchar_t *parent,
                       const wchar_t *child);
void WinPositionChildW(BDS *ctx, resultants *result, const wchar_t *parent, const wchar_t *child);
