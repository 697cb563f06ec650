// Desktop builtins: screen snapshots to the clipboard, help files and the wallpaper.
#pragma once
#include "engine/context.h"

// The builtin keeps its own name; callers of the system function name WinHelpA or WinHelpW.
#undef WinHelp

// Copies the screen (0, 5 all monitors), the foreground top-level window's client area (1) or
// window (2), or the foreground window's client area (3) or window (4) to the clipboard as a
// bitmap with its palette; 1, or 0 with 3206, 1207, 1208 or 1209.
int32_t SnapShot(BDS *ctx, int32_t request);
// A logical copy of the device's system palette; null when it cannot be made.
HPALETTE CreateSystemPaletteCopy(HDC dc);
// Opens a help file: "HTML" through the compiled-help viewer, the others through WinHelp. 1 when
// the help system took the request, 0 otherwise; 1217 for an unknown command.
int32_t WinHelp(BDS *ctx, const char *file, const char *command, const char *parameter);
// Sets the wallpaper (empty: none); mode 1 tiled, 2 stretched, other centred.
void Wallpaper(BDS *ctx, const char *file, int32_t mode);
// Through the shell's Active Desktop object; 1 when every step worked.
int SetActiveDesktopWallpaper(BDS *ctx, const char *file, int32_t mode);
extern "C" BOOL CALLBACK WinEnumXXXIcon(HWND window, LPARAM);
