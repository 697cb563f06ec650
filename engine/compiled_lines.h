// Statements compiled once per text: the tokens of a line are read and its names looked up the
// first time the text runs, into operations on value cells that later runs replay. What the
// operations do is what the evaluator does with the same tokens, in the same order (the same
// operators, calls, conversions and errors); texts outside the compiled forms run from their tokens.
#pragma once
#include "engine/context.h"

struct CompiledLine;

// The compiled form of a statement text (compiled now when it is new), or null when statements
// run from their texts (trace, step debugger, keyword dumps, persistent names, or switched off).
const CompiledLine *FindCompiledLine(BDS *ctx, const char *text);
// Forgets which compiled line the loop recalled last, when something outside may have changed
// whether statements are compiled (a host's hook ran).
void DropLineHint(BDS *ctx);

// Makes a compiled line the one whose expressions EvalCompiledExpression finds, for the life of
// the statement that runs it; a nested statement has its own and gives the outer one back.
class CompiledLineScope {
 public:
  CompiledLineScope(BDS *ctx, const CompiledLine *line, const char *text);
  ~CompiledLineScope();
  CompiledLineScope(const CompiledLineScope &) = delete;
  CompiledLineScope &operator=(const CompiledLineScope &) = delete;

 private:
  void *cache_;
  const CompiledLine *line_;
  const char *text_;
};

// Sets the token state that reading the statement's first token gives (the token current, ctx->prog
// after it), without reading it; false when that must be left to the tokenizer.
bool ReplayFirstToken(BDS *ctx, const CompiledLine *line, const char *text);

// Runs an assignment to a plain variable or a call statement compiled whole: the statement's
// answer (1 done, 0 an error number set), or -1 when it must run from its tokens (nothing done).
int RunCompiledStatement(BDS *ctx, const CompiledLine *line, const char *text, resultants *result,
                         void *handlerRecord);

// A Return with a value, an If or a While whose value or condition is compiled (and can run now): the
// keyword's id, which the executor runs with RunCompiledValue; 0 for any other statement.
uint32_t CompiledValueStatement(BDS *ctx, const CompiledLine *line);
// Evaluates that value or condition into the cell, leaving the token after it current: false on
// an error (its number set).
bool RunCompiledValue(BDS *ctx, const CompiledLine *line, const char *text, resultants *cell);
// The same for an If's or While's condition that compares a variable holding a plain integer with
// an integer or another such variable (i < n, x = 0): its truth without a value cell, as the
// condition's value would give it. 1 done, 0 an error (its number set), -1 no such condition or
// values (nothing done).
int RunIntegerCondition(BDS *ctx, const CompiledLine *line, const char *text, int *truth);
// Whether that value or condition ends at a keyword (Then) that its run makes current without
// reading it (the whole token state set, as ReplayFirstToken sets it).
bool StopReplayed(const CompiledLine *line);

// Evaluates the expression of the current compiled line that begins at ctx->prog (blanks skipped)
// into the cell, leaving the token after it current as the evaluator would; false (nothing done)
// when no compiled expression begins there.
bool EvalCompiledExpression(BDS *ctx, resultants *cell);
// The same for an expression whose first token the tokenizer has just read (the current token).
bool EvalCompiledExpressionFromToken(BDS *ctx, resultants *cell);
// The line buffer holds other text now (a multi-line string read its lines into it): the current
// line's expressions no longer apply to it.
void ForgetCompiledLineText(BDS *ctx);

// Lines of a script read before: a line remembered at its offset (script, base) comes back as
// long as the script's bytes there are the same, without reading them again, and with its
// compiled form at hand for the statement that runs it.
// RecallLine: the line's text (after its leading blanks) into line, *lineStart and *next set; false
// when the line must be read. A known comment, which the loop passes over, gives the known line
// after it instead. raw and rawSize: the script's scrambled bytes; body: the script is a
// function's body, whose bytes only the engine writes (counted in ctx->FunctionBodyWrites).
bool RecallLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t rawSize,
                bool body, char *line, uint64_t *lineStart, uint64_t *next);
// Remembers a line that was read from offset up to next (its '\n' included).
void RememberLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t next,
                  bool body, const char *line, uint64_t lineStart);

void FreeCompiledLines(BDS *ctx);
