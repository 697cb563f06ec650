// What the engine calls of the builtins: the file locator (the paths of called and included
// scripts), the foreground switch of its own windows, and StrCat's join of evaluated values (the
// router's short way for it). builtins/files, builtins/windows and builtins/data answer these.
#pragma once
#include "engine/context.h"

enum : int { LOCATE_NOT_FOUND = 0, LOCATE_FOUND = 1, LOCATE_IN_USE = 2 };

// Finds a file: a bare name in the current directory, along PATH, then in the system's search
// order; any other name made full and tested. With openTest the file must open for reading
// (LOCATE_IN_USE when another process holds it without read sharing). out receives the full path.
int LocateFileA(BDS *ctx, char *out, const char *name, uint32_t size, int openTest);
int LocateFileW(BDS *ctx, wchar_t *out, const wchar_t *name, uint32_t size, int openTest);

// Brings the window to the front with the context's activation method: which 0 the method for the
// library's own windows (OwnWindowActivateMethod), else the general one. Nonzero on success.
int ForceForeground(BDS *ctx, HWND window, int which, int wide);
int ForceForegroundA(BDS *ctx, HWND window, int which);
int ForceForegroundW(BDS *ctx, HWND window, int which);

// StrCat of count values evaluated already (the caller releases the cells), as the script's arguments join.
void StrCatValues(BDS *ctx, resultants *result, resultants *cells, int count);
