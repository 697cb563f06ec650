#include "engine/line_runner.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/executor.h"
#include "engine/statement_loop.h"
#include "host/request_numbers.h"

namespace {

// The GoSub form of a handler: a frame whose return point is the line after the failing one.
bool PushHandlerGoSub(BDS *ctx, uint64_t *scanOffset, uint64_t lineStart, HGLOBAL script, uint32_t handlerKind) {
  StructFrame *f = PushFrame(ctx, GoSubFrameKind(ctx->IfState), *scanOffset, lineStart, script);
  if (!f) return false;
  ctx->Breakable = 0;
  ctx->IfState = -1;
  ctx->HandlerKind = handlerKind;
  return true;
}

// Drops the handler GoSub frame again when its label is missing.
void DropHandlerGoSub(BDS *ctx) {
  if (ctx->FrameDepth <= 0 || !IsGoSubFrame(ctx->Frames[ctx->FrameDepth - 1].kind)) return;
  ctx->Breakable = ctx->Frames[ctx->FrameDepth - 1].breakable;
  PopFrame(ctx);
}

// A user cancel (9999): 1 the run goes on at the CANCEL label or after the handler function, 0
// it stops, -2 the handler GoSub could not be opened (ErrorNumber holds 3618).
int HandleCancel(BDS *ctx, uint64_t *scanOffset, uint64_t lineStart, HGLOBAL script, uint64_t endOffset) {
  int32_t mode = ctx->CancelHandlerMode;
  if (mode == 3) {
    SetErrorHandlerVars(ctx, script, 1, 1);
    ctx->ErrorNumber = 0;
    if (CallErrorHandlerUdf(ctx, 1)) return 1;
    if (ctx->ErrorNumber != ERR_EXIT) ctx->ErrorNumber = ERROR_CANCEL;
    return 0;
  }
  if (mode == 0) return 0;
  if (mode == 2 && !PushHandlerGoSub(ctx, scanOffset, lineStart, script, 1)) {
    ctx->ErrorNumber = ERR_CANCEL_HANDLER_NESTING;
    return -2;
  }
  SetErrorHandlerVars(ctx, script, 1, 0);
  ctx->ErrorNumber = 0;
  if (mode != -1) ctx->CancelHandlerMode = 0;
  if (FindGotoLabel(ctx, "CANCEL", scanOffset, lineStart, 0, script, endOffset, 1)) return 1;
  if (mode == 2) DropHandlerGoSub(ctx);
  ctx->ErrorNumber = ERROR_CANCEL;
  return 0;
}

// An error from 1 to 8999: 1 a handler took it, 0 it goes to the report. varsSet tells whether the
// handler variables were filled.
int HandleError(BDS *ctx, uint64_t *scanOffset, uint64_t lineStart, HGLOBAL script, uint64_t endOffset,
                bool *varsSet) {
  const uint16_t error = ctx->ErrorNumber;
  int32_t mode = ctx->ErrorHandlerMode;
  if (mode == 3) {
    ctx->LastErrorNumber = error;
    SetErrorHandlerVars(ctx, script, 0, 1);
    *varsSet = true;
    ctx->ErrorNumber = 0;
    if (CallErrorHandlerUdf(ctx, 0)) return 1;
    if (ctx->ErrorNumber != ERR_EXIT) ctx->ErrorNumber = error;
    return 0;
  }
  if (mode != 1 && mode != 2) return 0;
  if (mode == 2 && !PushHandlerGoSub(ctx, scanOffset, lineStart, script, 2)) {
    ctx->ErrorNumber = ERR_ERROR_HANDLER_NESTING;
    return 0;
  }
  ctx->LastErrorNumber = error;
  SetErrorHandlerVars(ctx, script, 0, 0);
  *varsSet = true;
  ctx->ErrorNumber = 0;
  if (mode == 1 && ctx->FrameDepth > 0) {
    StructFrame &f = ctx->Frames[ctx->FrameDepth - 1];
    if (f.kind == FRAME_IF || f.kind == FRAME_SWITCH) f.skip = SKIP_NONE;
  }
  ctx->ErrorHandlerMode = 0;
  if (FindGotoLabel(ctx, "KVERRORHANDLER", scanOffset, lineStart, 0, script, endOffset, 1)) {
    // The error information went into the handler variables.
    FreeMoreErrorInfo(ctx);
    return 1;
  }
  if (mode == 2) DropHandlerGoSub(ctx);
  ctx->ErrorNumber = error;
  return 0;
}

// The run-time error report of an error that no handler took: 1 go on, 0 stop.
int ReportError(BDS *ctx, const char *line, HGLOBAL script, bool varsSet) {
  const uint16_t error = ctx->ErrorNumber;
  const int severity = ErrorSeverity(error);
  lstrcpynA(ctx->DetailText, line, SCRATCH_TEXT);
  if (ctx->ErrorMode == ERRORMODE_OFF && severity == SEVERITY_MINOR && !varsSet) {
    ctx->LastErrorNumber = error;
    SetErrorHandlerVars(ctx, script, 0, 0);
  }
  int answer = ShowRunTimeError(ctx, ctx->HostWindow, 0, error, severity);
  FreeMoreErrorInfo(ctx);
  return answer ? 1 : 0;
}

}  // namespace

void KeepLastValue(BDS *ctx, const resultants *result) {
  CopyValue(ctx, result, &ctx->LastValue, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200);
  ctx->LastValueKept = 1;
}

int SettleStatement(BDS *ctx, char *line, uint64_t *scanOffset, uint64_t lineStart, HGLOBAL script,
                    uint64_t endOffset, int answer) {
  if (ctx->ErrorNumber >= 9000) answer = 0;
  if (ctx->ForceContinue) {
    answer = 1;
    ctx->ForceContinue = 0;
  }
  uint16_t error = ctx->ErrorNumber;
  if (error == ERR_HANDLED) {
    ctx->ErrorNumber = 0;
    ctx->PrevErrorNumber = uint16_t(ctx->InnerErrorNumber);
    ctx->InnerErrorNumber = 0;
    return 1;
  }
  if (error == ERR_END_STATEMENT) {
    ctx->ErrorNumber = 0;
    ReleaseLastValue(ctx);
    return 1;
  }
  if (error == ERROR_CANCEL) {
    int handled = HandleCancel(ctx, scanOffset, lineStart, script, endOffset);
    if (handled >= 0) {
      answer = handled;
      if (!answer) ReleaseLastValue(ctx);
      return answer;
    }
    error = ctx->ErrorNumber;   // 3618: handled as an error below
  }
  if (error >= 1 && error <= 8999) {
    bool varsSet = false;
    if (ctx->HostHooks & HOOK_BIT_RUN_ERROR) NotifyHostOfError(ctx, script, 1);
    if (HandleError(ctx, scanOffset, lineStart, script, endOffset, &varsSet)) return 1;
    if (ctx->ErrorNumber >= 1 && ctx->ErrorNumber <= 8999) answer = ReportError(ctx, line, script, varsSet);
    else answer = 0;   // the handler function ended the run
  }
  if (answer == 0 || answer == -1) ReleaseLastValue(ctx);
  return answer;
}
