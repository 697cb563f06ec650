// The line runner: one statement of a line and the error handling that follows it.
#pragma once
#include "engine/context.h"
#include "engine/executor.h"
#include "engine/no_throw.h"
#include "engine/statement_loop.h"
#include "engine/values.h"

// The last-value cell takes a copy of the statement's value (for the trace and the step debugger).
void KeepLastValue(BDS *ctx, const resultants *result);

// What follows a statement that left an error number or a forced go-on: the cancel and error
// handlers, the error classes and ErrorMode. The loop's answer.
int SettleStatement(BDS *ctx, char *line, uint64_t *scanOffset, uint64_t lineStart, HGLOBAL script,
                    uint64_t endOffset, int answer);

// Runs the statement at line + position (ExecuteStatement) and applies the cancel and error
// handlers, the error classes and ErrorMode. substitution 2 means the line came from a %variable%
// substitution (no cached label references then). The result cell receives the statement's value.
// 1 go on, 0 stop, -1 a Return ended the routine. Inline in the loop: a statement that ends well
// costs no more than its set-up.
inline int ExecuteLine(BDS *ctx, resultants *result, char *line, uint64_t position, uint64_t *scanOffset,
                       uint64_t lineStart, HGLOBAL script, uint64_t endOffset, int substitution) {
  // The loop's cell holds nothing of an earlier statement: the statement's value goes straight in.
  InitTempValue(result, 0);
  ReleaseLastValue(ctx);
  ctx->StatementKind = ctx->ConditionFlag = 0;
  ctx->ErrorNumber = 0;
  ctx->ForceContinue = 0;
  ctx->prog = line + position;

  int answer = 0;
  if (ctx->PendingError) {
    ctx->ErrorNumber = uint16_t(ctx->PendingError);
    ctx->PendingError = 0;
  } else {
    Statement s = {ctx, result, line, position, scanOffset, lineStart, script, endOffset, substitution == 2, 0};
    // A statement that cannot allocate stops with 3096, as a builtin does.
    answer = NoThrow(ctx, 1, [&] { return ExecuteStatement(s); });
  }
  // Only the trace and the step debugger look at the last value: without them its own copy of a
  // text would be made and dropped again for every statement.
  if (ctx->TraceMode || ctx->DebugStep) KeepLastValue(ctx, result);
  ctx->PrevErrorNumber = ctx->ErrorNumber;
  if (!ctx->ErrorNumber && !ctx->ForceContinue) {
    // Stopped or ended by Return without an error: the last value goes.
    if (answer == 0 || answer == -1) ReleaseLastValue(ctx);
    return answer;
  }
  return SettleStatement(ctx, line, scanOffset, lineStart, script, endOffset, answer);
}
