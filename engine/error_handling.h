// Error classes, the error-handler variables, handler functions and the host's error event.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"

// Severity of an error number below 9000: minor (1-2000), moderate (2001-3000) or fatal.
inline int ErrorSeverity(uint32_t error) {
  return error <= 2000 ? SEVERITY_MINOR : error <= 3000 ? SEVERITY_MODERATE : SEVERITY_FATAL;
}

// The numbers that stand for an error behind them (an extender's error, a failed call or function, a
// reported user error): LastError and the host answer InnerErrorNumber for them.
inline bool StandsForInnerError(uint32_t error) {
  return error == ERROR_EXTENDER_MINOR || error == ERROR_EXTENDER_MODERATE || error == ERROR_EXTENDER_SEVERE ||
         (error >= ERR_CALL_FAILED && error <= ERR_USER_ERROR_REPORTED);
}

// Fills kverrorarray and, unless arrayOnly, the kverror... variables of the current table for
// the error in LastErrorNumber (or a user cancel). 1, or 0 when the array cannot be made.
int SetErrorHandlerVars(BDS *ctx, HGLOBAL script, int isCancel, int arrayOnly);
// Calls the cancel or error handler function with kverrorarray: 1 handled, 0 not handled.
int CallErrorHandlerUdf(BDS *ctx, int isCancel);
// Passes the error to the host's error event: the script file, the statement's offset, the error
// text, and the statement's line number and the file that line is in (empty when no line is
// current, and for a minor error under ErrorMode @OFF, which passes); 1.
int NotifyHostOfError(BDS *ctx, HGLOBAL script, int withOffset);
