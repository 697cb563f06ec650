// The program behind a window, found through the system's performance data (or, where that cannot
// be read, its process snapshot).
#pragma once
#include "engine/context.h"

// The host's full path for the script's window, else the base name of the window's program
// ("(16-bit application)" for the DOS machine); the length written, 0 with an empty buffer when it
// cannot be found (the failing step goes to the extra error information).
int32_t GetWindowExeName(BDS *ctx, HWND window, char *buffer, size_t size);
// The performance-data index text of the object or counter name: 1, or 0 with an empty buffer.
int GetMyCounterIndex(const char *name, char *buffer, size_t size);
// The walk of GetMyCounterIndex over the pairs of index and name texts of a "Counter" list.
int FindCounterIndex(const char *list, size_t bytes, const char *name, char *buffer, size_t size);
// The name of the process's instance in a performance-data block of the "Process" object; the
// instance's counter idCounter holds the process id. 1 when found (the name may be empty), 0 when
// not, -1 when the object has no such counter.
int FindProcessInstanceName(const void *data, size_t bytes, DWORD idCounter, DWORD pid, char *name, size_t size);
// R becomes the ANSI text of GetWindowExeName; 1172 for a missing window.
void WinExeNameW(BDS *ctx, resultants *result, const wchar_t *name);
