// Window names: a title pattern ("Note" a prefix, "Note~" the whole title, "~pad" anywhere in it,
// "~.txt~" its end) or a window id ("#WIN$ID#" and the 8 hexadecimal digits of a handle's low 32
// bits), and the lookup of the window a name names.
#pragma once
#include "engine/context.h"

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
// The top-level window the name names: the script's window for an empty name, the window of a
// window id, else the first window whose title matches, looked for in retries + 1 passes one second
// apart (none for negative retries; the passes stop early when the script is being stopped).
HWND FindWindowByName(BDS *ctx, const char *name, int32_t retries);
HWND FindWindowByNameW(BDS *ctx, const wchar_t *name, int32_t retries);
// The same with the context's WindowRetries.
HWND FindWindowDefault(BDS *ctx, const char *name);
HWND FindWindowDefaultW(BDS *ctx, const wchar_t *name);
