// The system calls behind IntControl's log-off, restart, shut-down, suspend and set-time
// requests, reached through one table so that tests can put stand-ins in their place.
#pragma once
#include "engine/context.h"

struct SystemActionCalls {
  BOOL(WINAPI *exitWindows)(UINT flags, DWORD reason);
  BOOL(WINAPI *setSystemPowerState)(BOOL suspend, BOOL force);
  BOOL(WINAPI *setLocalTime)(const SYSTEMTIME *time);
  int (*enablePrivilege)(BDS *ctx, const char *privilege);   // 1 when enabled
};

// The process-wide table; the real calls unless a test replaced them.
SystemActionCalls &SystemActions();
