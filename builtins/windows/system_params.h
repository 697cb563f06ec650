// SysParamInfo: the system-wide parameters of SystemParametersInfo, read and set as text.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

// The answer a failing system call gives (no error number).
constexpr char SPI_UNSUPPORTED[] = "*UNSUPPORTED*";

// R becomes the text of a read request, the empty text after a setting, or "*UNSUPPORTED*" when
// the system refuses (the system error is logged). value is the setting's text, null for a call
// with the request alone (the dispatch row refuses two arguments with 1682); flags is the
// ini-update flag (0 to 3, else 1684). Errors: 1683 unknown request, 1685 a setting without a value, 1686 a number
// family's value that is not an integer, 1687 a structure text with the wrong number of fields,
// 1688 a field that is not an integer, 3096.
void SysParamInfo(BDS *ctx, resultants *result, int32_t request, const char *value, int32_t flags);
