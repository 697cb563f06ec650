/*
 * Turns an error raised by a script into the context's error fields, then either leaves it there
 * for others to handle or reports it at once. Severity and code are checked before the error's
 * text and inner number are stored, so a bad argument raises only its own error.
 */
#include "builtins/system/user_errors.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/messages.h"
#include <cstdio>

namespace {

constexpr int CUSTOM_TEXT_CHARS = 255;

}  // namespace

void ErrorEvent(BDS *ctx, int32_t severity, int32_t code, const char *text) {
  uint16_t error;
  int reportSeverity;
  switch (severity) {
    case -1: error = ERR_USER_MINOR; reportSeverity = SEVERITY_MINOR; break;
    case -2: error = ERR_USER_MODERATE; reportSeverity = SEVERITY_MODERATE; break;
    case -3: error = ERR_USER_SEVERE; reportSeverity = SEVERITY_FATAL; break;
    default: ctx->ErrorNumber = ERR_USER_SEVERITY; return;
  }
  if (code < USER_CODE_FIRST || code > USER_CODE_LAST) {
    ctx->ErrorNumber = ERR_USER_CODE;
    return;
  }
  if (!text) text = "";
  ctx->InnerErrorNumber = uint32_t(code);
  lstrcpynA(ctx->ExtenderErrorText, text, CUSTOM_TEXT_CHARS + 1);
  ctx->ErrorNumber = error;
  if (ctx->ErrorMode == ERRORMODE_OFF && reportSeverity == SEVERITY_MINOR) return;
  if (ctx->ErrorHandlerMode != 0) return;   // the line runner hands it to the handler

  char label[256];
  if (!LoadMyString(ctx, MSG_USER_ERROR, label, sizeof label)) label[0] = 0;
  // The report shows the text from the caller, not the shortened copy in ExtenderErrorText.
  snprintf(ctx->ErrorText, SCRATCH_TEXT, "%s  %d: %s", label, int(code), text);
  lstrcpynA(ctx->DetailText, text, SCRATCH_TEXT);
  const int goOn = ShowRunTimeError(ctx, ctx->HostWindow, 0, 0, reportSeverity);
  // Reported: LastError and the host see the code behind 9016.
  ctx->ErrorNumber = ERR_USER_ERROR_REPORTED;
  ctx->LastErrorNumber = ERR_USER_ERROR_REPORTED;
  // Stored again after the report, so the script's code stands whatever the reporting did to this
  // field.
  ctx->InnerErrorNumber = uint32_t(code);
  if (goOn) ctx->ForceContinue = 1;
}
