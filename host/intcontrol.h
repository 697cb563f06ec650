// IntControl: the script's access to the interpreter's internal settings and to system actions
// that have no builtin of their own.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

// Serves one request with the texts p1 to p4 and fills the result cell (arriving as the integer 0)
// with the answer text; requests this library does not serve go to the host's "intcontrol" function.
// Settings answer their previous value; an error that ends a request at once leaves the integer 0,
// the errors of the requests that still answer (1407, 1588, 1606, 1665, 1809, 3023, 3353, signing)
// leave the answer set.
void IntControl(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
                const char *p4);

// Child-window enumeration of request 25 (exported): marks which of three class names a child has,
// '1' hidden, '2' visible.
extern "C" BOOL CALLBACK WinEnumChildClasses(HWND window, LPARAM search);
