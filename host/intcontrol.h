// IntControl: the script's access to the interpreter's internal settings.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

// Serves one request with the texts p1 to p4 and fills the result cell (arriving as the integer 0)
// with the answer text; requests this library does not serve go to the host's "intcontrol" function.
void IntControl(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
                const char *p4);
