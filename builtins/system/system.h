// Services of the process, registry and system builtins used by the engine.
#pragma once
#include "engine/context.h"

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND, UINT, WPARAM, LPARAM);
