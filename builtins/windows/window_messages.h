// Window messages with a text parameter, the topmost state, input-idle waits and menu commands.
#pragma once
#include "engine/context.h"

// Sends the message to the window (a decimal handle or a window id) with a copy of the text as
// lparam and the low 16 bits of wparam; the answer's low 32 bits, 0 when no such window exists.
// 1770 for a window that is neither.
int32_t SendMessageA(BDS *ctx, const char *window, int32_t message, int32_t wparam, const char *text);
int32_t SendMessageW(BDS *ctx, const char *window, int32_t message, int32_t wparam, const wchar_t *text);
// Mode 1 topmost, 0 not topmost (the result of the change), -1 the current state; 1464 for a
// missing window. The window is looked up with retries only when retry is set.
int32_t WindowOnTopW(BDS *ctx, const wchar_t *name, int32_t mode, int32_t retry);
// 1 when the window's program became idle for input within the time-out, else 0.
int32_t WinWaitReadyW(BDS *ctx, const wchar_t *name, int32_t milliseconds);
// Chooses the menu-bar command whose item texts along the way, letters and digits only, spell the
// path; 1, or 0 with 1045, 1315, 1316 or 1317.
int32_t SendMenusTo(BDS *ctx, const char *name, const char *path);
// Mode 0 SendMenusTo; mode 1 the command bars of the running automation server; other modes 0.
int32_t SendMenusToEx(BDS *ctx, const char *name, const char *path, const char *progId, int32_t mode,
                      int32_t unused);
// The command id of the menu item the path names, or -1.
int32_t FindMenuItemByPath(BDS *ctx, const char *path, HMENU menu);
// Executes the command-bar control of the path ("File|Save") in the running server: 1 or 0.
int SendMenusToExCom(BDS *ctx, const char *progId, const char *path);
