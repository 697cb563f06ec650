// Activation and lookup of the windows that keystrokes and clicks go to, and the system's
// SendInput.
#pragma once
#include "engine/context.h"

namespace input_targets {

// The ANSI forms of WinActivate and WinActiveChild that the keystroke builtins take their names in:
// the names are converted and the Unicode forms do the work.
// WinActivate: the window found with the default retries is activated; 1, or 0 with 1045.
int32_t WinActivate(BDS *ctx, const char *name);
// WinActiveChild: 1, 0 for a disabled child; 1045 for a missing parent, 1368 for a missing child.
int32_t WinActiveChild(BDS *ctx, const char *parent, const char *child);

// A child looked up once in the parent: a window id without the existence test, else by title.
HWND FindChildOnce(BDS *ctx, HWND parent, const char *child);

// SendInput when the system has it, else null.
using SendInputFn = UINT(WINAPI *)(UINT, INPUT *, int);
SendInputFn SendInputEntry();

}  // namespace input_targets
