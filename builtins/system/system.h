// Services of the process, registry and system builtins used by the engine.
#pragma once
#include "engine/context.h"

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND, UINT, WPARAM, LPARAM);

// Closes the registry keys the script left open and frees their table.
void CloseRegistryKeys(BDS *ctx);
// Enables the named privilege in the thread's impersonation token when one is set, else in the
// process token; true when it is enabled.
bool EnablePrivilege(BDS *ctx, const char *privilege);
