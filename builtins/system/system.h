// Services of the process, registry and system builtins used by the engine.
#pragma once
#include "engine/context.h"

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND, UINT, WPARAM, LPARAM);

// Closes the registry keys the script left open and frees their table.
void CloseRegistryKeys(BDS *ctx);
// Enables one named privilege in the thread token while an impersonation token is set, else in the
// process token; each failing step is logged. 1 when the adjustment succeeded.
int EnablePrivilege(BDS *ctx, const char *privilege);
