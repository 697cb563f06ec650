// What the engine calls of the trace and the step debugger at its fixed points. The host services
// (host/trace.cpp) answer these calls.
#pragma once
#include "engine/context.h"

// Whether an unforced trace output is written now: trace mode 1 with a target.
inline bool TraceWritesNow(const BDS *ctx) { return ctx->TraceMode == 1 && ctx->TraceFile[0] != 0; }

// Statement kinds of a call entry, for TraceRoutineCall.
enum : uint32_t { TRACE_CALL_UDF = 13, TRACE_CALL_SCRIPT = 14 };

// The statement loop's hook before each statement while tracing or stepping is on: the trace entry
// of the statement before, then the step debugger. false when the user cancelled (error 9999).
bool BeforeTracedStatement(BDS *ctx, const char *statement);
// The end of a top-level run: the trace's end block and the debugger's last step.
void TraceRunEnd(BDS *ctx, int answer, uint16_t error);
// The end of a function's body or a called script traced from inside (request 22 or 1 there): the
// entry of its last statement (a Return with the value it returns), and for a function the line
// that leaves it.
void TraceRoutineEnd(BDS *ctx, const resultants *result);
// The entry of a function call (kind 13) or a called script (kind 14): bit 1 entering, 0 leaving,
// in trace mode 1 with a target, and the debugger's step showing it while single-stepping is on.
// The caller's statement kind and bit are kept across it. false when the user cancelled at the
// step (error 9999).
bool TraceRoutineCall(BDS *ctx, uint32_t kind, uint32_t bit, uint16_t function);
// The keyword lookup's dump, before each lookup while trace option 4 is set.
void TraceKeywordLookup(BDS *ctx);
