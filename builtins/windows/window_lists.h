// Window lists as TAB-delimited texts, and the window id of one named window.
#pragma once
#include "engine/context.h"

// R becomes the titles of the titled top-level windows (of the parent's descendants when child is
// set), or their title and id pairs "title|#WIN$ID#...|" when pairs is set; windows titled
// "WinOldAp" are left out. 1334 when the parent is missing.
void WinItemizeW(BDS *ctx, resultants *result, int32_t child, const wchar_t *parent, int32_t pairs);
// R becomes the visible (with hidden also the hidden) top-level windows matching the partial name,
// all of them with multiple, else the first: titles (type 0), ids (1) or pairs (2).
void WinItemizeExW(BDS *ctx, resultants *result, const wchar_t *partial, int32_t multiple, int32_t hidden,
                   int32_t type);
// R becomes the process's top-level windows: ids (type 0), titles (1) or pairs (2); flags admit
// untitled (1), hidden (2), disabled (4) and "WinOldAp" (8) windows.
void WinItemProcIdW(BDS *ctx, resultants *result, int32_t processId, int32_t flags, int32_t type);
// R becomes the ANSI window id of the window, or of its child when a child name is given.
void WinIdGetW(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *child);
// Closes every visible titled top-level window that none of the arguments names, reading the
// arguments from the script anew for each window (the "(" is current; ")" is left current).
void WinCloseNotW(BDS *ctx);

// The per-window steps of the lists (the context is the parameter): a counting pass while
// ItemizeFill is 0, else a filling pass into ItemizeOut bounded by ItemizeSize.
extern "C" BOOL CALLBACK WinEnumItem(HWND window, LPARAM context);
extern "C" BOOL CALLBACK WinEnumItemAndId(HWND window, LPARAM context);
extern "C" BOOL CALLBACK WinEnumFromProcId(HWND window, LPARAM context);
BOOL CALLBACK WinEnumItemW(HWND window, LPARAM context);
BOOL CALLBACK WinEnumItemAndIdW(HWND window, LPARAM context);
BOOL CALLBACK WinEnumFromProcIdW(HWND window, LPARAM context);
BOOL CALLBACK WinEnumItemExW(HWND window, LPARAM context);
// The per-window step of WinCloseNot: reads the argument list at the scan position and restores
// the position; serves only inside that builtin.
extern "C" BOOL CALLBACK WinEnumClose(HWND window, LPARAM context);
BOOL CALLBACK WinEnumCloseW(HWND window, LPARAM context);
