// The builtins that name one top-level window, query its state and change it.
#pragma once
#include "engine/context.h"

// R becomes the title of the script's window, of the foreground window ("" when none), or of the
// first top-level window of the class ("" when none).
void WinNameW(BDS *ctx, resultants *result);
void WinGetActiveW(BDS *ctx, resultants *result);
void FindWindowByClassW(BDS *ctx, resultants *result, const char *className);
// -1 hidden, 1 minimised, 2 normal, 3 maximised; 0 when the window is missing (no error).
int32_t WinStateW(BDS *ctx, const wchar_t *name);
// Close, hide, minimise, maximise, show or retitle the window; 1, or 0 with the error of a missing
// window. The script's own window is shown directly and never closed.
int32_t WinCloseW(BDS *ctx, const wchar_t *name);
int32_t WinHideW(BDS *ctx, const wchar_t *name);
int32_t WinIconizeW(BDS *ctx, const wchar_t *name);
int32_t WinZoomW(BDS *ctx, const wchar_t *name);
int32_t WinShowW(BDS *ctx, const wchar_t *name);
int32_t WinTitleW(BDS *ctx, const wchar_t *name, const wchar_t *title);
// 1 when the window (the handle when given, else the named one) belongs to a console or DOS
// program; 0 otherwise, and error 1227 for a missing window unless quiet.
int32_t WinIsDosW(BDS *ctx, const wchar_t *name, HWND handle, int32_t quiet);
// 1 when the window's process is an immersive one (Windows 8 and later).
int32_t WinIsRuntimeApp(BDS *ctx, const wchar_t *name);
// R becomes the text of the standard message box named by its exact title or window id; "" when
// there is none.
void MsgTextGet(BDS *ctx, resultants *result, const char *name);
