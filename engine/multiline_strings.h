// String literals that span several script lines: $"...$", with :: for ':', ## for '#' and $"$"
// for a dollar sign and double quote inside.
#pragma once
#include "engine/context.h"

// Reads the literal whose opener ($") the tokenizer has just returned, consuming the script lines
// it spans in the script the statement loop runs (ctx->StatementScript from *ScanOffsetPointer up
// to EndOffset); with a result cell its text becomes the value. ctx->prog is left on the character
// after the closing pair, in the line buffer that now holds the closing line. Without a line buffer
// the literal must close on its own line.
void ReadMultiLineString(BDS *ctx, resultants *result);
void ReadMultiLineString(BDS *ctx, resultants *result, HGLOBAL script, uint64_t endOffset, uint64_t *scanOffset);

// Reads the next line of the locked scrambled script from *offset into line (with its LF), with
// %variable% substitution (no #include rewriting). Errors (3722, substitution errors) go to
// *firstError when it is still 0. 1 a line was read, 0 at the end of the script.
int GetContinuationLine(BDS *ctx, char *line, uint32_t size, const uint8_t *script, uint64_t *offset, uint64_t base,
                        uint64_t endOffset, uint16_t *firstError);

// 1 with ctx->prog moved behind a $" that opens a literal in the rest of the line (outside quotes,
// before a ; comment), else 0. The Dbcs form steps over double-byte characters whole.
int FindMultiLineStart(BDS *ctx);
int FindMultiLineStartDbcs(BDS *ctx);

// Consumes a literal that begins in the rest of a statement that does not run (skipped blocks, a
// false one-line If): its lines are not executed. The error number stays as it was.
void ConsumeMultiLineString(BDS *ctx);
