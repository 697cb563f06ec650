// System information and desktop parameters: processor and memory facts, the Windows folders and
// the named Windows parameters.
#pragma once
#include "engine/context.h"

// R becomes the TAB-delimited text of the computer name and the processor facts.
void WinSysInfo(BDS *ctx, resultants *result);
// R becomes one memory figure; beyond 2^31 a float, or decimal text when format is 1 (3197 for an
// unknown request).
void WinResources(BDS *ctx, resultants *result, int32_t request, int32_t format);
// R becomes the Windows (0), system (1) or shared Windows (2) folder, upper-cased, with a final
// backslash (1679 for other requests).
void DirWindowsW(BDS *ctx, resultants *result, int32_t request);
// R becomes the current value of parameter request as text; when set is 1 the parameter is then
// changed from value (3198 for requests outside 1 to 20, 1193 when the system refuses).
void WinParmGetSet(BDS *ctx, resultants *result, int32_t request, const char *value, int32_t flags, int32_t set);
