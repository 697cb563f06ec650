// Bringing windows to the foreground.
#pragma once
#include "engine/builtin_calls.h"
#include "engine/context.h"

// SwitchToThisWindow when the system has it: 1 called, 0 missing.
int SwitchToWindow(HWND window);
extern "C" INT_PTR CALLBACK DummyDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);

// Activation of a window of the script's choosing: a minimised window is restored, a disabled one
// (a modal dialog of it is open) passes the activation to its enabled, visible owned window.
void ActivateWindow(BDS *ctx, HWND window);
// 1, or 0 with 1045 for a missing window.
int32_t WinActivateW(BDS *ctx, const wchar_t *name);
// 1; 0 for a disabled child (nothing activated); 1045 for a missing parent, 1368 for a missing child.
int32_t WinActiveChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child);
