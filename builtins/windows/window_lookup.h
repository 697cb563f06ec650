// Window names: a title pattern ("Note" a prefix, "Note~" the whole title, "~pad" anywhere in it,
// "~.txt~" its end) or a window id ("#WIN$ID#" and the 8 hexadecimal digits of a handle's low 32
// bits), and the lookup of the window a name names.
#pragma once
#include "engine/context.h"

constexpr int WINDOW_TITLE_UNITS = 2050;   // titles and patterns take part with 2049 characters

// The process-wide UTF-16 counterparts of TitlePattern and TitleText, and an area where the
// Unicode workers build their results; each WINDOW_TITLE_UNITS long.
enum WideScratchArea { WIDE_PATTERN, WIDE_TITLE, WIDE_OUTPUT };
wchar_t *WideScratch(WideScratchArea area);

// 1 when the title matches the pattern by the rules above; an empty title never matches.
int MatchWindowTitleA(const char *title, const char *pattern);
int MatchWindowTitleW(const wchar_t *title, const wchar_t *pattern);
// 1 when the text is 16 characters long and begins with "#WIN$ID#".
int IsWindowIdA(BDS *ctx, const char *text);
int IsWindowIdW(BDS *ctx, const wchar_t *text);
// The handle a window id names (its digits sign-extended); 0 for another text, and with check also
// when no such window exists.
HWND WindowIdToHwnd(BDS *ctx, const char *text, int check);
HWND WindowIdToHwndW(BDS *ctx, const wchar_t *text, int check);
// "#WIN$ID#" and the 8 digits into the buffer: 1, or 0 without writing when size is below 17.
int MakeWindowId(BDS *ctx, uint32_t handle, char *buffer, size_t size);
int MakeWindowIdW(BDS *ctx, uint32_t handle, wchar_t *buffer, size_t size);

// Enumeration callbacks (the context is the parameter): a window whose title matches TitlePattern
// (the wide pattern area for the W forms) is stored in FoundWindow and ends the enumeration.
// Top-level lookups never report a window titled "WinOldAp".
extern "C" BOOL CALLBACK WinEnumFuncx(HWND window, LPARAM context);
extern "C" BOOL CALLBACK WinEnumDaChild(HWND window, LPARAM context);
BOOL CALLBACK WinEnumFuncxW(HWND window, LPARAM context);
BOOL CALLBACK WinEnumDaChildW(HWND window, LPARAM context);
// Clears FoundWindow and stops when the enumerated window is FoundWindow: a descendant test.
BOOL CALLBACK WinEnumFindChild(HWND window, LPARAM context);

// The top-level window the name names: the script's window for an empty name, the window of a
// window id, else the first window whose title matches, looked for in retries + 1 passes one second
// apart (0 looks once; a negative count looks not at all; the passes stop early when the script is
// being stopped).
HWND FindWindowByName(BDS *ctx, const char *name, int32_t retries);
HWND FindWindowByNameW(BDS *ctx, const wchar_t *name, int32_t retries);
// The same with the context's WindowRetries.
HWND FindWindowDefault(BDS *ctx, const char *name);
HWND FindWindowDefaultW(BDS *ctx, const wchar_t *name);
// A descendant of the parent that the name names (a window id only when it lies inside the
// parent); the parent is looked for with the retries, the child once. parentOut gets the parent.
HWND FindChildWindow(BDS *ctx, const char *parent, const char *child, int32_t retries, HWND *parentOut);
HWND FindChildWindowW(BDS *ctx, const wchar_t *parent, const wchar_t *child, int32_t retries, HWND *parentOut);
// One look without retries, as the waits poll: a window id with the existence check, any other
// name (the empty one included) by one enumeration of the top-level windows or of the parent's
// descendants.
HWND PollTopLevelWindow(BDS *ctx, const wchar_t *name);
HWND PollChildWindow(BDS *ctx, HWND parent, const wchar_t *child);

// WinIdConvert: a window id text becomes the handle's decimal text, a number its window id.
void WinIdConvert(BDS *ctx, resultants *value, resultants *result);
