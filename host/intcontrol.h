// IntControl: the script's access to the interpreter's internal settings.
#pragma once
#include "engine/context.h"

enum : uint16_t {
  ERROR_INTCONTROL_DELIMITER = 1407,
  ERROR_INTCONTROL_SHARE_MODE = 1471,
  ERROR_INTCONTROL_UDF_RUNNING = 1665,
  ERROR_INTCONTROL_OBSOLETE = 1748,
  ERROR_INTCONTROL_OPCODE = 3171,
};

// Serves one request with the texts p1 to p4 and fills the result cell (arriving as the integer 0)
// with the answer text; requests this library does not serve go to the host's "intcontrol" function.
void IntControl(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
                const char *p4);
