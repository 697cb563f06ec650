// IntControl: the script's access to the interpreter's internal settings and to system actions
// that have no builtin of their own.
#pragma once
#include "engine/context.h"

enum : uint16_t {
  ERROR_INTCONTROL_SECURITY = 1388,
  ERROR_FILEMOVE_NO_SPACE = 1405,
  ERROR_INTCONTROL_DELIMITER = 1407,
  ERROR_INTCONTROL_SOURCE_NOT_FOUND = 1426,
  ERROR_INTCONTROL_TARGET_SPEC = 1427,
  ERROR_INTCONTROL_OTHER_DRIVE = 1428,
  ERROR_INTCONTROL_DATA_TYPE = 1448,
  ERROR_INTCONTROL_WINDOW = 1464,
  ERROR_INTCONTROL_SHARE_MODE = 1471,
  ERROR_INTCONTROL_DATE = 1575,
  ERROR_INTCONTROL_PRIVILEGE = 1576,
  ERROR_INTCONTROL_DEVICE_NAME = 1577,
  ERROR_INTCONTROL_OPERATION = 1595,
  ERROR_INTCONTROL_READ = 1596,
  ERROR_INTCONTROL_WRITE = 1597,
  ERROR_INTCONTROL_UDF_RUNNING = 1665,
  ERROR_INTCONTROL_OBSOLETE = 1748,
  ERROR_INTCONTROL_REQUEST = 1809,
  ERROR_INTCONTROL_OPCODE = 3171,
};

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
