// What the engine calls outside itself: the host's functions, its hook events, the extenders'
// functions and the traceback's rows. The host services (host/external_calls.cpp,
// host/call_stack.cpp) answer these calls.
#pragma once
#include "engine/context.h"

// Host hook events sent through CallExternalFunction (negative ids).
enum : int32_t { HOOK_STATEMENT = -1, HOOK_CALL = -4, HOOK_SOURCE_FILE = -5, HOOK_RUN_ERROR = -7 };

// Calls a host function (1000-1998), a host hook event (negative id) or an extender function
// (10000-10750). a to e: ANSI texts of the first five arguments (null where there is none); records:
// 16 argument records, the first count filled, or null for five text arguments a to
// e. The answer is left in the result cell. 1 when the script goes on, 0 when the statement stops
// with the error number set.
int CallExternalFunction(BDS *ctx, int32_t id, resultants *result, const char *a, const char *b, const char *c,
                         const char *d, const char *e, StoredValue *records, uint32_t count);

// The rows of the error report's traceback list view: every open frame from the bottom up, then
// the error's own row (its line, statement and file).
void AddTracebackRows(BDS *ctx, HWND listView);
