// The existence tests and the waits for windows to appear or close.
#pragma once
#include "engine/context.h"

// 1 when the window (the child inside the parent) exists now, without retries.
int32_t WinExistW(BDS *ctx, const wchar_t *name);
int32_t WinExistChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child);
// Waits polled every quarter second, pumping messages; timeouts in seconds (-1 none, at most a day).
// 1 when the window appeared; 0 on the time-out or when the script is stopped.
int32_t WinWaitExistW(BDS *ctx, const wchar_t *name, int32_t timeout);
int32_t WinWaitChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child, int32_t timeout);
// 1 when the window existed during the wait (also when the time-out ends with it still open).
int32_t WinWaitCloseW(BDS *ctx, const wchar_t *name, int32_t timeout);
