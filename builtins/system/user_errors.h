// ErrorEvent: errors that a script raises itself, reported or handled like run-time errors.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

constexpr int32_t USER_CODE_FIRST = 7000, USER_CODE_LAST = 7999;

// Raises the user-defined error code (7000 to 7999, else 1667) of severity -1 minor, -2 moderate
// or -3 severe (else 1666) with its text (at most 255 characters, kept as the error's own text;
// the code becomes InnerErrorNumber). The error number becomes 1668, 2669 or 3670 when ErrorMode
// @OFF lets a minor error pass or when the script's error handler is set (the line runner hands it
// over). Otherwise the error is reported here, as a run-time error is ("User-Defined Error:",
// the code and the text), and the error number becomes 9016: the script goes on (ContinueAfterError)
// unless ErrorMode is @CANCEL, the error is severe or the answer was Exit or the support page.
// The ErrorEvent builtin and IntControl 79 call it.
void ErrorEvent(BDS *ctx, int32_t severity, int32_t code, const char *text);
