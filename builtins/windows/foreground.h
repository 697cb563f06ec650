// Bringing windows to the foreground.
#pragma once
#include "engine/context.h"

// Brings the window to the front with the context's activation method: which 0 the method for the
// library's own windows (OwnWindowActivateMethod), else the general one. Nonzero on success.
int ForceForeground(BDS *ctx, HWND window, int which, int wide);
int ForceForegroundA(BDS *ctx, HWND window, int which);
int ForceForegroundW(BDS *ctx, HWND window, int which);
// SwitchToThisWindow when the system has it: 1 called, 0 missing.
int SwitchToWindow(HWND window);
extern "C" INT_PTR CALLBACK DummyDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
