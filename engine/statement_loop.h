// The statement loop: runs a prepared (scrambled) script buffer line by line.
#pragma once
#include "engine/context.h"

struct UdfRecord;

constexpr int LINE_BUFFER_SIZE = SCRATCH_TEXT;   // 2048 characters, a terminator and a spare byte
constexpr int LABEL_MAX = 256;
// First byte of a statement whose label search has been cached (see FindGotoLabel).
constexpr uint8_t CACHED_GOSUB = 0x9E;
constexpr uint8_t CACHED_GOTO = 0x9F;
constexpr uint64_t CACHED_OFFSET_LIMIT = 1u << 24;

// Runs the script from startOffset to its end; the statement values go through result. 1 the text
// ended, -1 a Return ended it, 0 it stopped on an error, an Exit or a break.
int RunStatementLoop(BDS *ctx, HGLOBAL script, uint64_t startOffset, resultants *result);
// The loop itself over script[*scanOffset, length). Stores its answer in RunResult and the error
// number it ended with in RunError; lineStart receives the start of the last line read.
int ProcessBatchLines(BDS *ctx, resultants *result, HGLOBAL script, uint64_t length, uint64_t *lineStart,
                      uint64_t *scanOffset);
// ProcessBatchLines over the body of the running function (its record): a fixed block of its body
// length + 1 bytes (its text and its end mark) that the loop reads without locking it, from its
// first statement.
int RunFunctionBody(BDS *ctx, resultants *result, const UdfRecord &function);
// Reads the line at *scanOffset into line (size - 2 characters at most; a longer line is cut and
// leaves 3722 in PendingError). 1 a line was read (possibly empty), 0 no more lines.
int GetNextBatchLine(BDS *ctx, char *line, uint32_t size, HGLOBAL script, uint64_t *lineStart,
                     uint64_t *scanOffset, uint64_t endOffset);
// %variable% substitution (and the run-time #include line) in place: 0 error (ErrorNumber set),
// 1 nothing substituted, 2 at least one substitution.
int SubstituteLine(BDS *ctx, char *line);
// Finds ":label" in the running script and moves *scanOffset to its line. Unless noCache, the
// GoTo or GoSub at lineStart + position is rewritten to a cached reference. 1 found, 0 not
// (3033, or 3032 when the buffer cannot be locked).
int FindGotoLabel(BDS *ctx, const char *label, uint64_t *scanOffset, uint64_t lineStart, uint64_t position,
                  HGLOBAL script, uint64_t endOffset, int noCache);
// Offset added to positions when the script being read is a user function's body copy.
uint64_t ScriptBase(BDS *ctx);
// Releases a statement's value; an array only when no other holder keeps it.
void ReleaseStatementValue(BDS *ctx, resultants *value);
// Releases the last statement's value the trace and the step debugger keep (ctx->LastValue).
void ReleaseLastValue(BDS *ctx);
// Sends a hook event to the host (texts a to e), keeping the current directory and the error
// number; answers the error number the event left (9012: the host asks to stop).
uint16_t CallHostHook(BDS *ctx, int32_t event, const char *a, const char *b, const char *c, const char *d,
                      const char *e);
