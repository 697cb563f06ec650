/*
 * Runs one script statement for each call of ExecuteStatement, which tries a cached jump first,
 * then the compiled form, and last the interpretation from the first token. Control structures
 * live as frames on the stack in ctx->Frames, and the skip state of the innermost one decides
 * whether a statement runs or is only passed over. Loops, GoSub, GoTo and Return move execution by
 * writing a script offset through s.scan. The handlers answer 1 to go on, 0 on failure with
 * ctx->ErrorNumber set, and -1 when Return leaves a routine. IfState carries a condition from an
 * If to later Then and Else parts: 1 true, 0 false, -1 when no If is pending. Breakable tells
 * whether Break and Continue are allowed, and each frame keeps the value from before it was
 * opened.
 */
#include "engine/executor.h"
#include "engine/ansi_text.h"
#include "builtins/data/arrays.h"
#include "builtins/data/maps.h"
#include "com/com_values.h"
#include "com/variant_arrays.h"
#include "engine/dialog_calls.h"
#include "engine/compiled_lines.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/evaluator.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/multiline_strings.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/router.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include <cstdio>
#include <cstring>

namespace {

// The ids are compile-time constants, so they can serve as case labels in Immediate, Structure and
// ExecuteStatement.
constexpr uint16_t ID_ASSIGN = KeywordId("="), ID_BRACKET = KeywordId("["), ID_BY = KeywordId("by"),
                   ID_BREAK = KeywordId("break"), ID_CASE = KeywordId("case"), ID_CONTINUE = KeywordId("continue"),
                   ID_ELSE = KeywordId("else"), ID_ELSEIF = KeywordId("elseif"), ID_END = KeywordId("end"),
                   ID_ENDFOR = KeywordId("endfor"), ID_ENDIF = KeywordId("endif"),
                   ID_ENDSELECT = KeywordId("endselect"), ID_ENDSWITCH = KeywordId("endswitch"),
                   ID_ENDWHILE = KeywordId("endwhile"), ID_FOR = KeywordId("for"), ID_FOREACH = KeywordId("foreach"),
                   ID_GOSUB = KeywordId("gosub"), ID_IF = KeywordId("if"), ID_NEXT = KeywordId("next"),
                   ID_RETURN = KeywordId("return"), ID_SELECT = KeywordId("select"), ID_SWITCH = KeywordId("switch"),
                   ID_THEN = KeywordId("then"), ID_TO = KeywordId("to"), ID_WHILE = KeywordId("while"),
                   ID_BEEP = KeywordId("beep"), ID_EXECUTE = KeywordId("execute"), ID_EXIT = KeywordId("exit"),
                   ID_GOTO = KeywordId("goto"), ID_YIELD = KeywordId("yield");

// Statement kinds for the trace.
enum : uint32_t {
  // Several statements share a kind: the words that close a block or loop report TRACE_END, and
  // Return reports the same kind as GoSub.
  TRACE_THEN_ELSE = 1, TRACE_SKIPPED = 2, TRACE_WHILE = 3, TRACE_END = 4, TRACE_SWITCH = 5, TRACE_BREAK = 6,
  TRACE_CONTINUE = 7, TRACE_LOOP = 8, TRACE_GOSUB = 9, TRACE_BLOCK_IF = 10, TRACE_BLOCK_ELSE = 11,
  TRACE_CASE = 12, TRACE_ELSEIF = 15,
};

// Gives 0 so that a handler (int) and a helper (bool) can both return the call directly. It
// overwrites an error number set before.
int Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return 0;
}

// Kept out of line so that its 1 KB buffer does not sit in the stack frames of its callers. A
// message that cannot be loaded adds nothing.
[[gnu::noinline]] void AddHint(BDS *ctx, uint32_t id) {
  char text[1024];
  if (LoadMyString(ctx, id, text, sizeof text)) AddMoreErrorInfoA(ctx, text);
}

// Looks at the raw text without reading a token, so the current token stays as it was. A ';'
// begins a comment, so a rest such as "  ; note" counts as empty.
bool RestIsEmpty(const char *p) {
  p = SkipBlanks(p);
  return !*p || *p == ';';
}

// Null when no structure is open. Handlers that evaluate an expression fetch the frame again
// afterwards, because a user function called in it works on the same stack.
StructFrame *Top(BDS *ctx) { return ctx->FrameDepth > 0 ? &ctx->Frames[ctx->FrameDepth - 1] : nullptr; }

// Nothing but the end of the statement may follow; else 3074 with its hint.
bool NothingLeft(BDS *ctx, uint32_t hint) {
  // The token after the expression must already be current: this reads none itself.
  if (ctx->token_type == TOKEN_END) return true;
  // The subscript hint fits only where the leftover begins with '['; other leftovers get the
  // general one. A hint of 0 adds no text, only the error.
  if (hint == MSG_CHECK_SUBSCRIPT && !IsToken(ctx, ID_BRACKET)) hint = MSG_EXTRA_CHARACTERS;
  if (hint) AddHint(ctx, hint);
  return Fail(ctx, ERR_PAST_END);
}

// Evaluates the expression that begins with the next token.
bool Evaluate(BDS *ctx, resultants *cell) {
  // The cell is prepared before anything can fail, so callers can release it whether or not the
  // evaluation succeeded.
  InitValue(ctx, cell, CELL_TEMP, 0);
  // A true answer means the compiled form took care of the expression, even if it ended in an
  // error. Otherwise its first token is read here and the evaluator goes on from there. Callers
  // then look at the current token for Then, To, By or the end.
  if (EvalCompiledExpression(ctx, cell)) return !ctx->ErrorNumber;
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  if (ctx->token_type == TOKEN_END) return Fail(ctx, ERR_INCOMPLETE);
  EvalExpression(ctx, cell);
  return !ctx->ErrorNumber;
}

// A condition's value: an integer, or a floating-point value too large for one (true).
bool Truth(BDS *ctx, resultants *v, int *truth) {
  uint16_t saved = ctx->ErrorNumber;
  if (ConvertToInteger(ctx, v, 1)) {
    *truth = v->i != 0;
    return true;
  }
  // A changed error number is a failure of the conversion itself. With the number unchanged the
  // value merely has no integer form, and a floating-point value then still counts as true.
  if (ctx->ErrorNumber != saved) return false;
  if (v->type & TF_FLOAT) {
    *truth = 1;
    return true;
  }
  return Fail(ctx, ERR_NOT_NUMBER);
}

// The value is released on failure too. The token after the condition stays current, which is how
// IfAnswer and ElseIfStatement find Then.
bool EvaluateCondition(BDS *ctx, int *truth) {
  resultants v;
  bool ok = Evaluate(ctx, &v) && Truth(ctx, &v, truth);
  ReleaseStatementValue(ctx, &v);
  return ok;
}

// Only the member that isFloat selects holds the value; the other one is 0. Mixed arithmetic must
// therefore go through AsDouble.
struct Number {
  bool isFloat;
  int32_t i;
  double f;
  double AsDouble() const { return isFloat ? f : double(i); }
};

// An integer or floating-point value (texts converted); false when the value is neither.
bool ToNumber(BDS *ctx, resultants *v, Number *n) {
  // A cell flagged both integer and floating-point is taken as an integer, so only a purely
  // floating-point one leaves here.
  if ((v->type & TF_FLOAT) && !(v->type & TF_INT)) {
    *n = {true, 0, v->f};
    return true;
  }
  if (v->type & TF_INT) {
    *n = {false, v->i, 0};
    return true;
  }
  // The integer form is tried before the floating-point one. The error of a failed try is taken
  // back, or the ErrorNumber checks that follow would stop a statement whose value was converted
  // after all.
  uint16_t saved = ctx->ErrorNumber;
  if (ConvertToInteger(ctx, v, 0)) {
    *n = {false, v->i, 0};
    return true;
  }
  ctx->ErrorNumber = saved;
  if (ConvertToFloat(ctx, v)) {
    *n = {true, 0, v->f};
    return true;
  }
  ctx->ErrorNumber = saved;
  return false;
}

// A value that is neither kind of number fails with ERR_FOR_NUMBER; an error from the evaluation
// itself keeps its own number.
bool EvaluateNumber(BDS *ctx, Number *n) {
  resultants v;
  bool ok = Evaluate(ctx, &v);
  if (ok && !ToNumber(ctx, &v, n)) ok = Fail(ctx, ERR_FOR_NUMBER);
  ReleaseStatementValue(ctx, &v);
  return ok;
}

// Gives no answer of its own: ForStatement looks at ctx->ErrorNumber afterwards to learn whether
// the assignment worked.
void StoreNumber(BDS *ctx, uint16_t slot, const Number &n) {
  resultants v;
  InitValue(ctx, &v, CELL_TEMP, n.i);
  if (n.isFloat) {
    v.type = TF_FLOAT;
    v.f = n.f;
  }
  AssignVarInSlot(ctx, slot, &v);
}

// The lines of a multi-line string literal that begins in a statement that does not run.
void ConsumeMultiLine(Statement &s) { ConsumeMultiLineString(s.ctx); }

// PushFrame has to come before Breakable is set, since it saves the old value in the frame for
// CloseLoopFrame to put back. Null means that the stack is full and the error number is set.
StructFrame *OpenLoopFrame(Statement &s, uint32_t kind, uint64_t resume, uint32_t skip) {
  StructFrame *f = PushFrame(s.ctx, kind, resume, s.lineStart, s.script);
  if (!f) return nullptr;
  f->skip = skip;
  s.ctx->Breakable = 1;
  return f;
}

// Closes a While, For, ForEach or Switch frame.
void CloseLoopFrame(BDS *ctx) {
  // The saved flag must be read before PopFrame, which clears the frame. A frame must be open:
  // callers have checked that through Top.
  ctx->Breakable = ctx->Frames[ctx->FrameDepth - 1].breakable;
  PopFrame(ctx);
}

// The statement after Then or Else runs in the place of the one that leads to it, whose answer it
// gives: that one's Statement becomes the nested one's, as nothing reads it afterwards.
int RunNested(Statement &s, const char *at, uint16_t keyword) {
  BDS *ctx = s.ctx;
  // NestedKeyword is put back afterwards, so with one If inside another's Then part each level
  // sees its own word again.
  uint16_t saved = ctx->NestedKeyword;
  ctx->NestedKeyword = keyword;
  // The position counts from the start of the line: in "If x Then y=1" the nested statement begins
  // at 10. ExecuteStatement works out s.skip anew from the same innermost frame.
  s.position = uint64_t(at - s.line);
  int r = ExecuteStatement(s);
  ctx->NestedKeyword = saved;
  return r;
}

// What follows Then (or a condition without Then): a statement, or the start of a block If.
int ThenPart(Statement &s, bool thenSeen) {
  BDS *ctx = s.ctx;
  // Text after Then makes this a single-line If, which opens no frame. An empty rest or a comment
  // starts a block, as does a condition with no Then.
  if (thenSeen && !RestIsEmpty(ctx->prog)) {
    const char *statement = SkipBlanks(ctx->prog);
    if (s.skip || ctx->IfState != 1) {
      if (!s.skip && ctx->IfState == -1) return Fail(ctx, ERR_NO_IF);
      // A false condition is a condition entry in the trace; inside a skipped block a skip.
      ctx->StatementKind = s.skip ? TRACE_SKIPPED : TRACE_THEN_ELSE;
      ctx->ConditionFlag = 0;
      // The literal's further lines belong to the statement that is passed over; left unread, they
      // would be taken for statements.
      ConsumeMultiLine(s);
      return 1;
    }
    ctx->StatementKind = TRACE_THEN_ELSE;
    return RunNested(s, statement, ID_THEN);
  }
  // The state chosen here decides what Else and ElseIf may do. A true condition gives SKIP_NONE,
  // and a false one gives SKIP_BRANCH, which a later branch can lift. Inside a skipped block it is
  // SKIP_ALL, which they leave alone, so no branch of the inner If can run.
  uint32_t skip = SKIP_ALL;
  if (!s.skip) {
    if (ctx->IfState == -1) return Fail(ctx, ERR_NO_IF);
    skip = ctx->IfState ? SKIP_NONE : SKIP_BRANCH;
  }
  StructFrame *f = PushFrame(ctx, FRAME_IF, 0, s.lineStart, s.script);
  if (!f) return 0;
  f->skip = skip;
  // EndIf pops this frame without restoring Breakable, and a block If leaves ctx->Breakable as it
  // was, so Break still works in an If inside a loop.
  f->breakable = 0;
  // From here the frame holds the condition's result. Clearing IfState keeps a single-line Then or
  // Else inside the block from answering to this If.
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_BLOCK_IF;
  return 1;
}

// An If whose condition gave its answer: Then and what follows it.
int IfAnswer(Statement &s, int truth) {
  BDS *ctx = s.ctx;
  if (ctx->token_type != TOKEN_END && !IsToken(ctx, ID_THEN)) {
    AddHint(ctx, MSG_CHECK_THEN);
    return Fail(ctx, ERR_NO_THEN);
  }
  // The answer outlives the statement: after "If 0 Then a=1", a following line "Else a=2" finds
  // IfState 0 and runs.
  ctx->IfState = truth;
  ctx->ConditionFlag = uint32_t(truth);
  return ThenPart(s, IsToken(ctx, ID_THEN));
}

// Inside a skipped block the condition is not evaluated, so it has no side effects and cannot
// fail. The line is still scanned for Then, because ThenPart must know whether it opens a block
// whose EndIf will need a frame.
int IfStatement(Statement &s) {
  BDS *ctx = s.ctx;
  if (!s.skip) {
    int truth = 0;
    if (!EvaluateCondition(ctx, &truth)) return 0;
    return IfAnswer(s, truth);
  } else {
    // Passed over up to Then; token errors do not matter here.
    for (;;) {
      get_token(ctx);
      if (ctx->ErrorNumber) {
        ctx->ErrorNumber = 0;
        // Passing over the character that made no token lets the scan move on; the end of the text
        // is not stepped over.
        if (*ctx->prog) ++ctx->prog;
        continue;
      }
      if (ctx->token_type == TOKEN_END || IsToken(ctx, ID_THEN)) break;
    }
  }
  return ThenPart(s, IsToken(ctx, ID_THEN));
}

int ElseStatement(Statement &s) {
  BDS *ctx = s.ctx;
  // Text after Else is the single-line form, governed by IfState. A bare Else belongs to the block
  // If on top of the stack.
  if (!RestIsEmpty(ctx->prog)) {
    const char *statement = SkipBlanks(ctx->prog);
    // The statement runs only where the last condition was false (0). After a true one (1) it is
    // passed over, and with no If pending (-1) it is an error.
    if (s.skip || ctx->IfState != 0) {
      if (!s.skip && ctx->IfState == -1) return Fail(ctx, ERR_NO_IF);
      // A false condition is a condition entry in the trace; inside a skipped block a skip.
      ctx->StatementKind = s.skip ? TRACE_SKIPPED : TRACE_THEN_ELSE;
      ctx->ConditionFlag = 0;
      ConsumeMultiLine(s);
      return 1;
    }
    ctx->StatementKind = TRACE_THEN_ELSE;
    return RunNested(s, statement, ID_ELSE);
  }
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, ERR_NO_END);
  if (f->kind != FRAME_IF) return Fail(ctx, ERR_ELSE);
  // Only these two states change places. SKIP_ALL stays, since an earlier branch has run or the
  // whole If is skipped, and so does a pending Break or Continue.
  if (f->skip == SKIP_NONE) f->skip = SKIP_BRANCH;
  else if (f->skip == SKIP_BRANCH) f->skip = SKIP_NONE;
  // The new kind makes a second Else, or an ElseIf after Else, fail, since both require FRAME_IF.
  f->kind = FRAME_ELSE;
  ctx->StatementKind = TRACE_BLOCK_ELSE;
  return 1;
}

int ElseIfStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f || f->kind != FRAME_IF) return Fail(ctx, ERR_ELSEIF);
  ctx->StatementKind = TRACE_ELSEIF;
  // The branch that ran ends here. SKIP_ALL rather than SKIP_BRANCH keeps later ElseIf and Else
  // branches from running as well.
  if (f->skip == SKIP_NONE) {
    f->skip = SKIP_ALL;
    return 1;
  }
  // Only a block still looking for its branch evaluates the condition. With SKIP_ALL or a pending
  // Break or Continue, the expression is not even read.
  if (f->skip != SKIP_BRANCH) return 1;
  int truth = 0;
  if (!EvaluateCondition(ctx, &truth)) return 0;
  if (IsToken(ctx, ID_THEN)) {
    if (!RestIsEmpty(ctx->prog)) return Fail(ctx, ERR_PAST_END);
  } else if (ctx->token_type != TOKEN_END) {
    AddHint(ctx, MSG_CHECK_THEN);
    return Fail(ctx, ERR_NO_THEN);
  }
  // A false condition leaves SKIP_BRANCH in place, so the next ElseIf or Else gets its turn.
  f = Top(ctx);
  if (truth) f->skip = SKIP_NONE;
  ctx->ConditionFlag = uint32_t(truth);
  return 1;
}

int EndIfStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, ERR_NO_END);
  if (f->kind != FRAME_IF && f->kind != FRAME_ELSE) return Fail(ctx, ERR_NO_MATCH);
  // Break and Continue mark the innermost frame, which may be this If and not the loop. The flags
  // are taken before PopFrame clears them and handed to the frame below. With a Break in an If
  // inside a While, the If frame holds SKIP_BREAK, EndIf moves it to the While frame, and EndWhile
  // then does not jump back.
  uint32_t pending = f->skip & (SKIP_CONTINUE | SKIP_BREAK);
  PopFrame(ctx);
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_END;
  if (pending) {
    StructFrame *below = Top(ctx);
    if (!below) return Fail(ctx, ERR_BREAK_OUTSIDE);
    below->skip |= pending;
  }
  return 1;
}

// A While whose condition gave its answer.
int WhileAnswer(Statement &s, int truth) {
  BDS *ctx = s.ctx;
  if (!NothingLeft(ctx, MSG_EXTRA_CHARACTERS)) return 0;
  ctx->ConditionFlag = uint32_t(truth);
  // The frame resumes at the While line itself, so each pass evaluates the condition again and
  // opens a new frame. A false condition opens one too, for EndWhile to close.
  return OpenLoopFrame(s, FRAME_WHILE, s.lineStart, truth ? SKIP_NONE : SKIP_BRANCH) ? 1 : 0;
}

int WhileStatement(Statement &s) {
  BDS *ctx = s.ctx;
  ctx->StatementKind = TRACE_WHILE;
  // A skipped While still needs a frame, or its EndWhile would be matched against the structure
  // around it.
  if (s.skip) return OpenLoopFrame(s, FRAME_WHILE, s.lineStart, SKIP_ALL) ? 1 : 0;
  int truth = 0;
  return EvaluateCondition(ctx, &truth) ? WhileAnswer(s, truth) : 0;
}

int EndWhileStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, ERR_NO_END);
  if (f->kind != FRAME_WHILE) return Fail(ctx, ERR_NO_MATCH);
  // SKIP_CONTINUE is not in the mask, so a Continue jumps back like a normal pass. The frame is
  // closed in either case, because the While line opens its own again.
  if (!(f->skip & (SKIP_BRANCH | SKIP_ALL | SKIP_BREAK))) *s.scan = f->resume;
  CloseLoopFrame(ctx);
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_END;
  return 1;
}

// Offset of the word To of a For line in the script, for a line whose text came from a
// substitution (so that its positions are not the script's).
uint64_t RawToOffset(Statement &s, uint64_t fallback) {
  // Returns the fallback when the script cannot be locked or no such word is found. The bytes are
  // stored scrambled by position, so each one is decoded with its own offset plus the script's
  // base.
  const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(s.script));
  if (!p) return fallback;
  uint64_t size = GlobalSize(s.script), base = ScriptBase(s.ctx), found = fallback;
  // Offsets beyond the block read as 0, which ends the scan and makes looking ahead two characters
  // possible at the very end.
  auto at = [&](uint64_t i) -> char { return i < size ? char(UnscrambleByte(p[i], i + base)) : 0; };
  auto wordChar = [](char c) { return IsCharAlphaNumericA(c) || c == '_' || c == '@' || c == '%'; };
  char quote = 0;
  bool seenAssign = false;
  // The word counts only after '=', outside quotes and before a comment, with no word character on
  // either side. In "For total = 1 To 5" the letters at the start of "total" come before '=', and
  // the To at 14 from the line start is found.
  for (uint64_t i = s.lineStart; at(i) && at(i) != '\n'; ++i) {
    char c = at(i);
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
    else if (c == ';') break;
    else if (c == '=') seenAssign = true;
    else if (seenAssign && (c == 't' || c == 'T') && (at(i + 1) == 'o' || at(i + 1) == 'O') &&
             !wordChar(at(i + 2)) && (i == s.lineStart || !wordChar(at(i - 1)))) {
      found = i;
      break;
    }
  }
  GlobalUnlock(s.script);
  return found;
}

// The To part of a For line: at the first pass straight after For, later as a statement of its own.
int ToPart(Statement &s, bool later) {
  // NextStatement jumps to the word To, so the limit and step expressions are evaluated anew on
  // each pass. The loop variable is read back from its slot, so a change made in the body counts.
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f || f->kind != FRAME_FOR) return Fail(ctx, ERR_TO);
  Number limit, value, step = {false, 1, 0};
  if (!EvaluateNumber(ctx, &limit)) return 0;
  uint16_t slot = uint16_t(f->extra);
  // The body may have dropped the variable since the last pass, so the slot is checked before its
  // value is read.
  if (!ctx->VarTable || slot >= ctx->VarTableUsed || !ctx->VarTable[slot].value.type) return Fail(ctx, ERR_UNDEFINED);
  resultants current;
  // ToNumber may convert the cell it is given; working on a copy keeps the variable itself as it
  // is.
  CopyValue(ctx, &ctx->VarTable[slot].value, &current, slot, CELL_SLOT | CELL_TEMP << 4 | 0x200);
  bool numeric = ToNumber(ctx, &current, &value);
  ReleaseStatementValue(ctx, &current);
  if (!numeric) return Fail(ctx, ERR_FOR_NUMBER);
  // The token after the limit is still current here, as reading the variable consumes none.
  // Without By the step stays the integer 1.
  if (IsToken(ctx, ID_BY) && !EvaluateNumber(ctx, &step)) return 0;
  if (!NothingLeft(ctx, 0)) return 0;
  // The first pass tests the start value as ForStatement stored it; later passes add the step
  // before the test.
  if (later) {
    if (value.isFloat || step.isFloat) value = {true, 0, value.AsDouble() + step.AsDouble()};
    else value.i = int32_t(uint32_t(value.i) + uint32_t(step.i));
    StoreNumber(ctx, slot, value);
  }
  // The sign of the step picks the comparison, and a step of 0 counts as upward. "For i = 10 To 1
  // By -4" runs for 10, 6 and 2; then 1 <= -2 is false and the loop ends with i at -2.
  bool down = step.isFloat ? step.f < 0 : step.i < 0;
  bool goOn;
  if (value.isFloat || limit.isFloat) goOn = down ? limit.AsDouble() <= value.AsDouble() : limit.AsDouble() >= value.AsDouble();
  else goOn = down ? limit.i <= value.i : limit.i >= value.i;
  f = Top(ctx);
  // When the limit is passed, the body is skipped down to Next, which then closes the frame.
  f->skip = s.skip ? SKIP_ALL : goOn ? SKIP_NONE : SKIP_BRANCH;
  ctx->ConditionFlag = goOn;
  ctx->StatementKind = TRACE_LOOP;
  // The loop variable's value is the statement's value (the trace shows it).
  InitTempValue(s.result, value.isFloat ? 0 : value.i);
  if (value.isFloat) {
    s.result->type = TF_FLOAT;
    s.result->f = value.f;
  }
  return 1;
}

int ForStatement(Statement &s) {
  BDS *ctx = s.ctx;
  ctx->StatementKind = TRACE_LOOP;
  // The resume offset 0 is not used: with SKIP_ALL, NextStatement closes the frame without
  // jumping.
  if (s.skip) return OpenLoopFrame(s, FRAME_FOR, 0, SKIP_ALL) ? 1 : 0;
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  if (ctx->token_type == TOKEN_END) return Fail(ctx, ERR_INCOMPLETE);
  int slot = ctx->token_type == TOKEN_VARIABLE ? FindVarSlot(ctx, ctx->token) : -1;
  if (slot < 0) return Fail(ctx, ERR_UNDEFINED);
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  if (!IsToken(ctx, ID_ASSIGN)) return Fail(ctx, ERR_FOR_SYNTAX);
  Number start;
  if (!EvaluateNumber(ctx, &start)) return 0;
  if (!IsToken(ctx, ID_TO)) return Fail(ctx, ERR_FOR_SYNTAX);
  // The offset of To becomes the frame's resume point. For a line at 200 reading "For i = 1 To 5",
  // To stands at 10 and the loop resumes at 210. It is taken now, while To is still the current
  // token.
  uint64_t to = s.lineStart + uint64_t(ctx->tokenStart - s.line);
  if (s.noCache) to = RawToOffset(s, to);
  // The start value is stored before ToPart evaluates the limit, so a limit that uses the loop
  // variable sees it.
  StoreNumber(ctx, uint16_t(slot), start);
  if (ctx->ErrorNumber) return 0;
  StructFrame *f = OpenLoopFrame(s, FRAME_FOR, to, SKIP_NONE);
  if (!f) return 0;
  f->extra = slot;
  return ToPart(s, false);
}

// The next item of a script array or map into the loop variable: 1 an item, 0 none left (an error
// number on failure). Elements come in storage order, a map gives its keys.
int NextScriptItem(BDS *ctx, const resultants *collection, uint16_t loopSlot, ForEachLevelState &level) {
  if (!(collection->type & TF_ARRAY)) return Fail(ctx, ERR_ENUMERATION);
  const ArrayHeader *a = CellArray(collection);
  if (!a || !a->elements) return Fail(ctx, ERR_ARRAY_ACCESS);
  // The position is -1 before the first item, 0 when none is left, and otherwise says where the
  // next item is.
  if (level.position == 0) return 0;
  char name[VARNAMESIZE + 1];
  // The name is copied out of the table before the assignment by name works on that same table.
  lstrcpynA(name, ctx->VarTable[loopSlot].name, sizeof name);
  if (a->flags & ARRAY_MAP) {
    uint64_t key = 0;
    StoredValue *value = nullptr;
    // A null value from MapIterate is the end of the map; the returned position is kept for the
    // next pass.
    uintptr_t at = level.position == -1 ? MAP_START : uintptr_t(level.position);
    uintptr_t next = MapIterate(ctx, a, at, &key, &value);
    if (!value) {
      level.position = 0;
      return 0;
    }
    level.position = int64_t(next);
    SetVarByName(ctx, name, key ? HeapText(ctx, key) : "", 0, TF_ANSI);
    return ctx->ErrorNumber ? 0 : 1;
  }
  uint64_t index = level.position == -1 ? 0 : uint64_t(level.position);
  if (index >= a->count) {
    level.position = 0;
    return 0;
  }
  const StoredValue *element = a->elements + index;
  if (ProbeReadable(element, sizeof *element)) {
    level.position = 0;
    return Fail(ctx, ERR_ARRAY_ACCESS);
  }
  // The position is set to 0 along with the last item, so the pass after it ends without touching
  // the elements. Three elements leave the positions 1, 2 and 0.
  level.position = index + 1 < a->count ? int64_t(index + 1) : 0;
  resultants item;
  InitValue(ctx, &item, CELL_TEMP, 0);
  // The item is a plain copy of the element's bytes and shares its storage with the array, so it
  // is not released here.
  memcpy(&item, element, sizeof *element);
  // An element without a type has not been given a value; it is handed over marked as
  // uninitialized.
  if (!item.type) {
    item.type = TF_UNINIT;
    item.i = -1;
  }
  AssignVarByName(ctx, name, &item);
  return ctx->ErrorNumber ? 0 : 1;
}

// Parks a collection value that no variable holds in a temporary variable of the current table.
int ParkCollection(BDS *ctx, resultants *value, ForEachLevelState &level, uint16_t *slot) {
  // The name is built from the address of the array, or of the level's state for other values.
  char name[VARNAMESIZE + 1];
  const void *address = value->type & TF_ARRAY ? reinterpret_cast<const void *>(value->ansi) : &level;
  snprintf(name, sizeof name, "@tempcolvar%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  // An integer placeholder creates the variable; its value can then be overwritten without
  // anything to release.
  SetVarByName(ctx, name, nullptr, 0, TF_INT);
  int found = FindVarSlot(ctx, name);
  if (found < 0) return 0;
  StoredValue &v = ctx->VarTable[found].value;
  // The value moves by its bytes, so the slot takes over its storage. The caller's cell is reset
  // below, or releasing it would free what the variable now holds.
  memcpy(&v, value, sizeof v);
  // The flag tells ReleaseForeachLevel that this variable is the loop's own and may be removed.
  v.type |= TF_FOREACH_TEMP;
  if (ArrayHeader *a = CellArray(&v)) AddArrayHolder(ctx, a);
  InitValue(ctx, value, CELL_TEMP, 0);
  *slot = uint16_t(found);
  return 1;
}

// A view of a parked collection: it shares the variable's value and must not be released.
void ViewParked(BDS *ctx, uint16_t slot, resultants *view) {
  InitValue(ctx, view, CELL_TEMP, 0);
  memcpy(view, &ctx->VarTable[slot].value, sizeof(StoredValue));
  // The flag belongs to the variable alone; the view instead names the slot and scope that own its
  // value.
  view->type &= ~TF_FOREACH_TEMP;
  view->ownerSlot = slot;
  view->ownerScope = ctx->CurrentScope;
}

int ForEachStatement(Statement &s) {
  // This statement both opens the loop and fetches each further item, as NextStatement jumps back
  // to its line with the frame still open.
  BDS *ctx = s.ctx;
  ctx->StatementKind = TRACE_LOOP;
  StructFrame *f = Top(ctx);
  // The same line of the same script on the top frame is a further pass; anything else opens a new
  // loop.
  const bool reentry = f && f->kind == FRAME_FOREACH && f->lineStart == s.lineStart && f->script == s.script;
  if (!reentry && s.skip) return OpenLoopFrame(s, FRAME_FOREACH, s.lineStart, SKIP_ALL) ? 1 : 0;
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  if (ctx->token_type == TOKEN_END) return Fail(ctx, ERR_INCOMPLETE);
  if (ctx->token_type != TOKEN_VARIABLE) return Fail(ctx, ERR_FOREACH_SYNTAX);
  int loopSlot = FindVarSlot(ctx, ctx->token);
  if (loopSlot < 0) return Fail(ctx, ERR_UNDEFINED);
  if (get_string_token(ctx) != -1 || lstrcmpiA(ctx->token, "in")) return Fail(ctx, ERR_FOREACH_SYNTAX);
  if (!reentry) {
    f = OpenLoopFrame(s, FRAME_FOREACH, s.lineStart, s.skip);
    if (!f) return 0;
    f->extra = loopSlot;
    // Clears what the level's state may still hold before this loop uses it. The frame must be
    // open by now, since the release acts only on a level whose frame is a ForEach.
    ReleaseForeachLevel(ctx, 0, ctx->FrameDepth - 1);
  }
  const int levelIndex = ctx->FrameDepth - 1;
  ForEachLevelState &level = ctx->ForEachLevel[levelIndex];
  const char *expression = SkipBlanks(ctx->prog);
  if (!*expression || *expression == ';') return Fail(ctx, ERR_FOREACH_SYNTAX);
  // The key is the expression's text without trailing blanks, by which a later pass recognizes a
  // parked collection. For an expression that goes through a pointer, the pointer's value is
  // appended, so a changed pointer gives another key.
  char key[SCRATCH_TEXT + 64];
  lstrcpynA(key, expression, SCRATCH_TEXT);
  for (size_t n = strlen(key); n && IsBlank(key[n - 1]);) key[--n] = 0;
  GetForEachVarName(ctx, expression, key, sizeof key);

  resultants collection;
  bool parked = false, restart = !reentry;
  // While the key is unchanged the parked value is used again, so a function call that made the
  // collection runs once for the loop and not once for each item.
  if (reentry && f->collectionSlot && level.savedText && !lstrcmpiA(HeapText(ctx, level.savedText), key)) {
    ViewParked(ctx, f->collectionSlot, &collection);
    parked = true;
  } else if (reentry && f->collectionSlot) {
    // The text now stands for another collection, so the parked one is let go and the walk starts
    // over.
    ReleaseForeachLevel(ctx, f->collectionSlot, levelIndex);
    f->collectionSlot = 0;
    restart = true;
  }
  if (!parked) {
    if (!Evaluate(ctx, &collection) || !NothingLeft(ctx, MSG_EXTRA_CHARACTERS)) {
      ReleaseStatementValue(ctx, &collection);
      ReleaseForeachLevel(ctx, f->collectionSlot, levelIndex);
      f->collectionSlot = 0;
      return 0;
    }
    // A collection held by a variable is evaluated again on each pass and needs no parking. Its
    // stamp shows whether it is still the array the walk began with; a different stamp starts from
    // the first item.
    if (collection.ownerSlot < NO_SLOT) {
      const ArrayHeader *a = CellArray(&collection);
      if (a && a->stamp != level.stamp) restart = true;
    } else {
      // The copy of the key is allocated before the value is parked, so running out of memory
      // leaves no temporary variable behind.
      uint64_t saved = VMalloc(ctx, strlen(key) + 1);
      if (!saved) {
        ReleaseStatementValue(ctx, &collection);
        return Fail(ctx, ERR_HEAP_FULL);
      }
      strcpy(HeapText(ctx, saved), key);
      uint16_t slot = 0;
      if (!ParkCollection(ctx, &collection, level, &slot)) {
        VFree(ctx, saved);
        ReleaseStatementValue(ctx, &collection);
        return 0;
      }
      f = Top(ctx);
      f->collectionSlot = slot;
      if (level.savedText) VFree(ctx, level.savedText);
      level.savedText = saved;
      ViewParked(ctx, slot, &collection);
      parked = true;
      restart = true;
    }
  }
  // A walk begins at -1 for an array or map and remembers its stamp. Other values get 0, and a COM
  // collection has its position set by ForEachReset.
  if (restart) {
    const ArrayHeader *a = CellArray(&collection);
    level.position = a ? -1 : 0;
    level.stamp = a ? a->stamp : 0;
  }
  // COM collections and SAFEARRAYs are walked by the COM side.
  const bool variant = collection.type & TF_VARIANT;
  if (restart && variant) ForEachReset(ctx, &collection, &level.position);
  int got = variant ? ForEachNextItem(ctx, &collection, uint16_t(loopSlot), &level.position)
                    : NextScriptItem(ctx, &collection, uint16_t(loopSlot), level);
  // A parked value belongs to its variable and is seen here only through a view; releasing that
  // would free it in the middle of the loop.
  if (!parked) ReleaseStatementValue(ctx, &collection);
  f = Top(ctx);
  if (ctx->ErrorNumber) {
    ReleaseForeachLevel(ctx, f->collectionSlot, levelIndex);
    f->collectionSlot = 0;
    return 0;
  }
  // With no item left the parked value is released now, while the frame stays open. Its body is
  // skipped and NextStatement closes it.
  if (!got) {
    ReleaseForeachLevel(ctx, f->collectionSlot, levelIndex);
    f->collectionSlot = 0;
  }
  f->skip = s.skip ? SKIP_ALL : got ? SKIP_NONE : SKIP_BRANCH;
  ctx->ConditionFlag = uint32_t(got);
  return 1;
}

int NextStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, ERR_NO_END);
  // Serves both loops, so EndFor and "End For" close a ForEach as well.
  if (f->kind != FRAME_FOR && f->kind != FRAME_FOREACH) return Fail(ctx, ERR_NO_MATCH);
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_END;
  if (f->kind == FRAME_FOREACH && (f->skip & SKIP_BREAK)) {
    ReleaseForeachLevel(ctx, f->collectionSlot, ctx->FrameDepth - 1);
    f->collectionSlot = 0;
  }
  // A Continue passes this test and starts another pass. Unlike a While, the loop keeps its frame:
  // the To part and the ForEach line both expect to find it on top.
  if (!(f->skip & (SKIP_BRANCH | SKIP_ALL | SKIP_BREAK))) {
    *s.scan = f->resume;
    // Must be cleared before the jump: after a Continue the To or ForEach part would otherwise be
    // treated as skipped itself.
    f->skip = SKIP_NONE;
    return 1;
  }
  CloseLoopFrame(ctx);
  return 1;
}

bool SwitchValue(BDS *ctx, int32_t *value) {
  resultants v;
  bool ok = Evaluate(ctx, &v) && NothingLeft(ctx, MSG_EXTRA_CHARACTERS);
  if (ok) {
    uint16_t saved = ctx->ErrorNumber;
    // A purely floating-point value is turned down before the conversion could round it: 2.0 fails
    // although it is whole.
    if (((v.type & TF_FLOAT) && !(v.type & TF_INT)) || !ConvertToInteger(ctx, &v, 0)) {
      ctx->ErrorNumber = saved;
      ok = Fail(ctx, ERR_SWITCH_INTEGER);
    } else {
      *value = v.i;
    }
  }
  ReleaseStatementValue(ctx, &v);
  return ok;
}

int SwitchStatement(Statement &s) {
  BDS *ctx = s.ctx;
  ctx->StatementKind = TRACE_SWITCH;
  if (s.skip) return OpenLoopFrame(s, FRAME_SWITCH, 0, SKIP_ALL) ? 1 : 0;
  int32_t value = 0;
  if (!SwitchValue(ctx, &value)) return 0;
  // The frame starts out skipping, so statements before a matching Case do not run.
  StructFrame *f = OpenLoopFrame(s, FRAME_SWITCH, 0, SKIP_BRANCH);
  if (!f) return 0;
  f->extra = value;
  InitTempValue(s.result, value);
  return 1;
}

int CaseStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f || f->kind != FRAME_SWITCH) return Fail(ctx, ERR_CASE);
  ctx->StatementKind = TRACE_CASE;
  // The value is evaluated only while no Case has matched, or after a Continue. With "Switch 2",
  // Case 1 fails and Case 2 matches; at Case 3 the state is SKIP_NONE, so its value is not read
  // and its statements run too unless a Break came first. After a Continue, a later Case with the
  // same value can match again.
  if (f->skip != SKIP_BRANCH && f->skip != SKIP_CONTINUE) return 1;
  int32_t value = 0;
  if (!SwitchValue(ctx, &value)) return 0;
  f = Top(ctx);
  if (value == int32_t(f->extra)) f->skip = SKIP_NONE;
  ctx->ConditionFlag = f->skip == SKIP_NONE;
  InitTempValue(s.result, value);
  return 1;
}

int EndSwitchStatement(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, ERR_NO_END);
  if (f->kind != FRAME_SWITCH) return Fail(ctx, ERR_NO_MATCH);
  // A pending Break or Continue ends with the frame and is not handed on as EndIf does, so either
  // one in a Switch does not reach a loop around it.
  CloseLoopFrame(ctx);
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_END;
  return 1;
}

int BreakOrContinue(Statement &s, bool isBreak) {
  BDS *ctx = s.ctx;
  // Checked even in a skipped block, so a misplaced Break is reported there as well.
  if (!ctx->Breakable) return Fail(ctx, isBreak ? ERR_BREAK : ERR_CONTINUE);
  ctx->StatementKind = isBreak ? TRACE_BREAK : TRACE_CONTINUE;
  if (s.skip) return 1;
  StructFrame *f = Top(ctx);
  if (!f) return Fail(ctx, isBreak ? ERR_BREAK : ERR_CONTINUE);
  // Nothing jumps here. The flag makes the following statements be passed over until the word that
  // closes the loop or Switch acts on it; an If in between hands it on at its EndIf.
  f->skip = isBreak ? SKIP_BREAK : SKIP_CONTINUE;
  ctx->ConditionFlag = 1;
  return 1;
}

// Reads the label word after GoTo or GoSub into label.
bool ReadLabel(BDS *ctx, char *label) {
  // Only -1 stands for a word. The end of the text or a comment means that the label is missing;
  // anything else is no label. Longer words are cut to LABEL_MAX characters.
  int32_t r = get_string_token(ctx);
  if (r != -1) {
    ctx->ErrorNumber = r == 0 || r == ';' ? ERR_INCOMPLETE : ERR_NO_LABEL;
    return false;
  }
  lstrcpynA(label, ctx->token, LABEL_MAX + 1);
  return true;
}

// The resume offset is the scan position at this moment, where Return continues, so the frame must
// be opened before the jump overwrites *s.scan. IfState is packed into the frame's kind for Return
// to restore. Breakable becomes 0, so a Break in the subroutine cannot act on the caller's loop.
StructFrame *OpenGoSubFrame(Statement &s) {
  BDS *ctx = s.ctx;
  StructFrame *f = PushFrame(ctx, GoSubFrameKind(ctx->IfState), *s.scan, s.lineStart, s.script);
  if (!f) return nullptr;
  ctx->Breakable = 0;
  ctx->IfState = -1;
  return f;
}

int GoSubStatement(Statement &s) {
  BDS *ctx = s.ctx;
  if (s.skip) return 1;
  ctx->StatementKind = TRACE_GOSUB;
  char label[LABEL_MAX + 1];
  int32_t ifState = ctx->IfState;
  ctx->IfState = -1;
  if (!ReadLabel(ctx, label)) return 0;
  if (!RestIsEmpty(ctx->prog)) return Fail(ctx, ERR_PAST_END);
  // Put back before the frame is opened, because OpenGoSubFrame stores it for the return.
  ctx->IfState = ifState;
  StructFrame *f = OpenGoSubFrame(s);
  if (!f) return 0;
  if (!FindGotoLabel(ctx, label, s.scan, s.lineStart, s.position, s.script, s.end, s.noCache)) {
    // A label that is not found undoes the frame. PopFrame does not restore Breakable, so that is
    // done first, while the frame still holds it.
    ctx->Breakable = f->breakable;
    PopFrame(ctx);
    return 0;
  }
  return 1;
}

int GoToStatement(Statement &s) {
  BDS *ctx = s.ctx;
  // Only a ForEach of the current user function counts; one around the call does not forbid the
  // jump.
  if (IsInsideForEach(ctx)) return Fail(ctx, ERR_GOTO_IN_FOREACH);
  ctx->IfState = -1;
  char label[LABEL_MAX + 1];
  if (!ReadLabel(ctx, label)) return 0;
  return FindGotoLabel(ctx, label, s.scan, s.lineStart, s.position, s.script, s.end, s.noCache);
}

// A cached reference keeps its label after the five bytes it replaced and points at that label's
// line. Script text that merely begins with one of the two bytes (a letter in some code pages) is
// no reference: it runs as the statement it is.
bool IsCachedReference(Statement &s, const char *p, uint64_t *target) {
  BDS *ctx = s.ctx;
  uint64_t t = 0;
  // Each digit carries six bits, the highest first. The bytes 64, 64, 66, 68 give 0, 0, 2, 4,
  // which is 2 * 64 + 4 = 132.
  for (int k = 1; k <= 4; ++k) {
    const uint8_t digit = uint8_t(p[k]);
    if (digit < 64 || digit > 127) return false;
    t = t << 6 | (digit - 64u);
  }
  if (t >= s.end) return false;
  // The trial reading of the label may fail and set an error that is not the statement's; the old
  // number is put back. ExecuteStatement sets ctx->prog again when the answer is false.
  const uint16_t error = ctx->ErrorNumber;
  ctx->prog = p + 5;
  char label[LABEL_MAX + 1];
  const bool named = ReadLabel(ctx, label);
  ctx->ErrorNumber = error;
  if (!named || !label[0]) return false;
  const auto *bytes = static_cast<const uint8_t *>(GlobalLock(s.script));
  if (!bytes) return false;
  const uint64_t size = GlobalSize(s.script), base = ScriptBase(ctx);
  auto at = [&](uint64_t i) { return i < size ? UnscrambleByte(bytes[i], i + base) : uint8_t(0); };
  const size_t n = strlen(label);
  char found[LABEL_MAX + 2];
  // Takes the ':' and as many characters as the label has, then the one after them, which must end
  // the word: the label "top" does not match a line ":topmost".
  for (size_t k = 0; k <= n; ++k) found[k] = char(at(t + k));
  found[n + 1] = 0;
  const uint8_t after = at(t + 1 + n);
  GlobalUnlock(s.script);
  if (found[0] != ':' || _strnicmp(found + 1, label, n) != 0) return false;
  if (after && after != ' ' && after != '\t' && after != ';' && after != '\n' && after != 26) return false;
  *target = t;
  return true;
}

// A GoTo or GoSub whose label search was cached in the script: the target follows in 6-bit digits.
int CachedJump(Statement &s, const char *p, uint64_t target) {
  BDS *ctx = s.ctx;
  if (s.skip) return 1;
  // The frame for a GoSub must exist before *s.scan changes, since it records the old offset as
  // the place to return to.
  if (uint8_t(p[0]) == CACHED_GOSUB) {
    ctx->StatementKind = TRACE_GOSUB;
    if (!OpenGoSubFrame(s)) return 0;
  } else {
    if (IsInsideForEach(ctx)) return Fail(ctx, ERR_GOTO_IN_FOREACH);
    ctx->IfState = -1;
  }
  *s.scan = target;
  return 1;
}

// Return, its value evaluated: leaves the frames up to the GoSub or routine it returns from.
int ReturnTo(Statement &s, bool withValue) {
  BDS *ctx = s.ctx;
  // Searches from the innermost frame outwards, so loops and Ifs opened since the call are left
  // along the way. With no call found the answer is -1 as well.
  for (int i = ctx->FrameDepth - 1; i >= 0; --i) {
    StructFrame &f = ctx->Frames[i];
    if (IsGoSubFrame(f.kind)) {
      if (withValue) return Fail(ctx, ERR_RETURN_VALUE_GOSUB);
      *s.scan = f.resume;
      ctx->Breakable = f.breakable;
      ctx->IfState = GoSubIfState(f.kind);
      while (ctx->FrameDepth > i) PopFrame(ctx);
      return 1;
    }
    // The inner frames are popped, but this one only drops below the depth with its contents
    // intact, so the caller can still read the flag in extra.
    if (f.kind == FRAME_UDF || f.kind == FRAME_CALL) {
      while (ctx->FrameDepth > i + 1) PopFrame(ctx);
      // The frame stays in its slot with the returned flag: the caller collects the value.
      ctx->FrameDepth = i;
      f.extra = 1;
      resultants *r = s.result;
      const UdfRecord *callee = f.kind == FRAME_UDF && (r->type & TF_VARIANT) ? CurrentFunction(ctx) : nullptr;
      // A COM value that belongs to a variable is replaced by a copy without an owner, so the
      // result does not depend on a variable of the function that is ending. If the copy fails,
      // the value stays as it was.
      if (callee && !callee->subroutine && r->ownerSlot < NO_SLOT) {
        resultants own = *r;
        if (CopyComValue(ctx, r->type, r, &own)) {
          own.ownerSlot = NO_SLOT;
          own.ownerScope = NO_SCOPE;
          *r = own;
        }
      }
      return -1;
    }
  }
  return -1;
}

int ReturnStatement(Statement &s) {
  BDS *ctx = s.ctx;
  ctx->IfState = -1;
  if (s.skip) return 1;
  ctx->StatementKind = TRACE_GOSUB;
  bool withValue = true;
  // A compiled expression means that there is a value. Otherwise the first token decides: a bare
  // Return has none, which a GoSub requires.
  if (EvalCompiledExpression(ctx, s.result)) {
    if (ctx->ErrorNumber || !NothingLeft(ctx, 0)) return 0;
  } else {
    get_token(ctx);
    if (ctx->ErrorNumber) return 0;
    withValue = ctx->token_type != TOKEN_END;
    if (withValue) {
      EvalExpression(ctx, s.result);
      if (ctx->ErrorNumber || !NothingLeft(ctx, 0)) return 0;
    }
  }
  return ReturnTo(s, withValue);
}

// The statement compiled with its value or condition: If, While and Return as their statements run them.
bool CompiledCondition(Statement &s, const CompiledLine *line, const char *text, int *truth) {
  BDS *ctx = s.ctx;
  // A condition that ends at a replayed token (Then) sets every field that replaying the first token
  // sets: the first token's state is then made only where the condition did not end so.
  const bool stopReplayed = StopReplayed(line);
  if (!stopReplayed) ReplayFirstToken(ctx, line, text);
  // 1 means that truth is set and 0 that the condition failed. Any other answer means it was not
  // settled this way, and the general evaluation below does it.
  const int plain = RunIntegerCondition(ctx, line, text, truth);
  if (plain == 1) return true;
  if (stopReplayed) ReplayFirstToken(ctx, line, text);
  if (plain == 0) return false;
  resultants v;
  InitValue(ctx, &v, CELL_TEMP, 0);
  const bool ok = RunCompiledValue(ctx, line, text, &v) && Truth(ctx, &v, truth);
  ReleaseStatementValue(ctx, &v);
  return ok;
}

// Reached only for statements that run, as ExecuteStatement sends skipped ones to the interpreter,
// so there is no skip handling here or in the two that follow.
int CompiledIf(Statement &s, const CompiledLine *line, const char *text) {
  int truth = 0;
  return CompiledCondition(s, line, text, &truth) ? IfAnswer(s, truth) : 0;
}

int CompiledWhile(Statement &s, const CompiledLine *line, const char *text) {
  s.ctx->StatementKind = TRACE_WHILE;
  int truth = 0;
  return CompiledCondition(s, line, text, &truth) ? WhileAnswer(s, truth) : 0;
}

int CompiledReturn(Statement &s, const CompiledLine *line, const char *text) {
  BDS *ctx = s.ctx;
  ReplayFirstToken(ctx, line, text);
  ctx->IfState = -1;
  ctx->StatementKind = TRACE_GOSUB;
  return RunCompiledValue(ctx, line, text, s.result) ? ReturnTo(s, true) : 0;
}

// The closing words written as two, such as "End If" or "End While", go to the same handlers as
// the single words.
int EndWordStatement(Statement &s) {
  BDS *ctx = s.ctx;
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  if (ctx->token_type == TOKEN_KEYWORD) {
    uint16_t id = ctx->delim_type;
    if (id == ID_FOR) return NextStatement(s);
    if (id == ID_IF) return EndIfStatement(s);
    if (id == ID_SWITCH || id == ID_SELECT) return EndSwitchStatement(s);
    if (id == ID_WHILE) return EndWhileStatement(s);
  }
  return Fail(ctx, ERR_END_WORD);
}

int ExecuteImmediate(Statement &s) {
  BDS *ctx = s.ctx;
  const char *rest = SkipBlanks(ctx->prog);
  if (RestIsEmpty(rest)) return 1;
  uint32_t savedFlag = ctx->ExecuteActive;
  // The old value is kept because an Execute can itself run inside another.
  ctx->ExecuteActive = 1;
  // A copy keeps the outer position and skip state; the result and scan pointers are shared, so a
  // jump made in the nested statement takes effect.
  Statement nested = s;
  nested.position = uint64_t(rest - s.line);
  // Keeps ExecuteStatement from looking for a compiled form of this text.
  nested.noCache = 1;
  int r = ExecuteStatement(nested);
  ctx->ExecuteActive = savedFlag;
  uint16_t e = ctx->ErrorNumber;
  if (!e) return r;
  const bool wrapsAnError = e == ERR_CALL_FAILED || e == ERR_FUNCTION_FAILED_INSIDE || e == ERR_USER_ERROR_REPORTED;
  // Numbers from ERR_EXIT on pass through, so Exit inside Execute still ends the script. The three
  // that stand for an error within a call are handled here like ordinary errors.
  if (e >= ERR_EXIT && !wrapsAnError) return 0;
  // Mode 2 shows nothing, mode 0 offers a Cancel that turns the error into a failed call, and
  // other modes only inform. Unless cancelled, the error is cleared and the script goes on.
  if (ctx->ExecuteErrorMode != 2) {
    char message[SCRATCH_TEXT], caption[SCRATCH_TEXT + 16];
    if (!LoadMyString(ctx, e, message, sizeof message)) message[0] = 0;
    snprintf(caption, sizeof caption, "EXECUTE::%s", message);
    if (ctx->Sounds) PlaySystemSound(ctx, "SystemHand");
    const bool withCancel = ctx->ExecuteErrorMode == 0;
    int answer = ReportMessage(ctx, ctx->HostWindow, s.line, caption,
                               MB_ICONEXCLAMATION | MB_SETFOREGROUND | (withCancel ? MB_OKCANCEL : MB_OK));
    if (withCancel && answer == IDCANCEL) {
      ctx->InnerErrorNumber = 999;
      return Fail(ctx, ERR_CALL_FAILED);
    }
  }
  ctx->ErrorNumber = 0;
  FreeMoreErrorInfo(ctx);
  return 1;
}

// A host's statement word: the statement reads its own text. Apart, so that its cells do not
// widen the frame of every statement.
[[gnu::noinline]] int HostStatement(Statement &s, uint32_t id) {
  BDS *ctx = s.ctx;
  resultants args[17] = {};   // element 0 unused
  CallBuiltin(ctx, SkipBlanks(ctx->prog), id, s.result, args, 1, 0, 0);
  return ctx->ErrorNumber ? 0 : 1;
}

int Immediate(Statement &s, uint32_t id) {
  BDS *ctx = s.ctx;
  if (s.skip) {
    ConsumeMultiLine(s);
    return 1;
  }
  // Host words are recognized by their id range, before the switch over the built-in ones.
  if (id >= PARENTSTART && id < UDFSTART) return HostStatement(s, id);
  switch (id) {
    case ID_BEEP:
      MessageBeep(0xFFFFFFFF);
      MessageBeep(0);
      return 1;
    case ID_EXECUTE: return ExecuteImmediate(s);
    case ID_EXIT:
      ctx->IfState = -1;
      // Exit travels as an error number, so each level of execution stops on it as on a failure.
      return Fail(ctx, ERR_EXIT);
    case ID_GOTO: return GoToStatement(s);
    case ID_YIELD:
      PumpMessages(ctx);
      return 1;
    default: return Fail(ctx, ERR_NOT_DEFINED);
  }
}

// These words are handled even inside a skipped block, so that opening and closing words stay
// matched; each handler tests s.skip for itself.
int Structure(Statement &s, uint32_t id) {
  switch (id) {
    case ID_IF: return IfStatement(s);
    case ID_THEN: return ThenPart(s, true);
    case ID_ELSE: return ElseStatement(s);
    case ID_ELSEIF: return ElseIfStatement(s);
    case ID_ENDIF: return EndIfStatement(s);
    case ID_WHILE: return WhileStatement(s);
    case ID_ENDWHILE: return EndWhileStatement(s);
    case ID_FOR: return ForStatement(s);
    // NextStatement jumps to the word To, so a statement beginning with it is a later pass.
    case ID_TO: return ToPart(s, true);
    case ID_FOREACH: return ForEachStatement(s);
    case ID_NEXT:
    case ID_ENDFOR: return NextStatement(s);
    case ID_SWITCH:
    case ID_SELECT: return SwitchStatement(s);
    case ID_CASE: return CaseStatement(s);
    case ID_ENDSWITCH:
    case ID_ENDSELECT: return EndSwitchStatement(s);
    case ID_END: return EndWordStatement(s);
    case ID_BREAK: return BreakOrContinue(s, true);
    case ID_CONTINUE: return BreakOrContinue(s, false);
    case ID_GOSUB: return GoSubStatement(s);
    case ID_RETURN: return ReturnStatement(s);
    default: return Fail(s.ctx, ERR_NOT_DEFINED);
  }
}

int ExpressionStatement(Statement &s, int pointerTarget) {
  BDS *ctx = s.ctx;
  if (s.skip) {
    ctx->StatementKind = TRACE_SKIPPED;
    ConsumeMultiLine(s);
    return 1;
  }
  // The leftover is checked only after the statement has taken effect.
  AssignStatement(ctx, s.result, pointerTarget, s.script);
  if (ctx->ErrorNumber) return 0;
  return NothingLeft(ctx, MSG_CHECK_SUBSCRIPT) ? 1 : 0;
}

}  // namespace

StructFrame *PushFrame(BDS *ctx, uint32_t kind, uint64_t resume, uint64_t lineStart, HGLOBAL script) {
  if (ctx->FrameDepth < 0) ctx->FrameDepth = 0;
  if (ctx->FrameDepth >= MAX_FRAMES) {
    ctx->ErrorNumber = ERR_STRUCTURES_TOO_DEEP;
    return nullptr;
  }
  StructFrame &f = ctx->Frames[ctx->FrameDepth++];
  // A reused slot is cleared first, so extra, collectionSlot and the skip state start from zero;
  // the caller sets what it needs.
  f = StructFrame{};
  f.kind = kind;
  f.resume = resume;
  f.lineStart = lineStart;
  f.script = script;
  f.function = ctx->CurrentUdf;
  f.body = uint16_t(ctx->CurrentUdfBody);
  // Saves the value from before the structure; callers change ctx->Breakable only after this call.
  f.breakable = ctx->Breakable;
  return &f;
}

void PopFrame(BDS *ctx) {
  if (ctx->FrameDepth <= 0) return;
  int level = ctx->FrameDepth - 1;
  StructFrame &f = ctx->Frames[level];
  // Must come before the clearing, because the release looks at the frame's kind. Breakable is not
  // restored here: callers that changed it do that.
  if (f.kind == FRAME_FOREACH) ReleaseForeachLevel(ctx, f.collectionSlot, level);
  f = StructFrame{};
  ctx->FrameDepth = level;
}

void ReleaseForeachLevel(BDS *ctx, uint16_t collectionSlot, int level) {
  if (collectionSlot && ctx->VarTable && collectionSlot < ctx->VarTableUsed) {
    VarSlot &v = ctx->VarTable[collectionSlot];
    // The flag keeps an ordinary variable from being removed if the slot does not hold a parked
    // collection.
    if (v.value.type & TF_FOREACH_TEMP) {
      v.value.type &= ~TF_FOREACH_TEMP;
      FreeValue(ctx, &v.value, collectionSlot, CELL_SLOT);
      memset(&v, 0, sizeof v);
      // Only the last slot can be given back by shrinking the table; one in the middle stays as a
      // cleared entry.
      if (collectionSlot == ctx->VarTableUsed - 1) --ctx->VarTableUsed;
    }
  }
  // The frame's kind is tested because the state of a level means something only for a ForEach.
  if (level >= 0 && level <= MAX_FRAMES && ctx->Frames[level].kind == FRAME_FOREACH) {
    ForEachLevelState &state = ctx->ForEachLevel[level];
    if (state.savedText && ctx->HeapBase) VFree(ctx, state.savedText);
    state = {};
  }
}

int IsInsideForEach(BDS *ctx) {
  // The search ends at the current user function's frame.
  for (int i = ctx->FrameDepth - 1; i >= 0; --i) {
    if (ctx->Frames[i].kind == FRAME_FOREACH) return 1;
    if (ctx->Frames[i].kind == FRAME_UDF) return 0;
  }
  return 0;
}

int GetForEachVarName(BDS *ctx, const char *expression, char *text, size_t size) {
  // Appends the pointer variable's value to text, which already holds the key. With p holding
  // 4096, "*p[0]" becomes "*p[0]4096". Text stays unchanged and the answer is 0 for other
  // expressions, names that are too long, or no room left.
  const char *p = SkipBlanks(expression);
  if (*p != '*') return 0;
  ++p;
  char name[VARNAMESIZE + 1];
  size_t n = 0;
  while (IsCharAlphaNumericA(*p) || *p == '_' || *p == '@') {
    if (n == VARNAMESIZE) return 0;
    name[n++] = *p++;
  }
  name[n] = 0;
  if (!n || (*p != '.' && *p != '[')) return 0;
  char value[SCRATCH_TEXT];
  if (!GetVarAsText(ctx, name, value, sizeof value)) return 0;
  size_t len = strlen(text);
  if (len + 1 >= size) return 0;
  lstrcpynA(text + len, value, int(size - len));
  return 1;
}

namespace {

// The statement read from its first token: its compiled form is missing or did not run it.
[[gnu::noinline]] int InterpretStatement(Statement &s, const CompiledLine *compiled, char *p, int pointerTarget) {
  BDS *ctx = s.ctx;
  // The first token comes from the compiled line where there is one, and from the text otherwise.
  if (!ReplayFirstToken(ctx, compiled, p)) get_token(ctx);
  if (ctx->ErrorNumber) {
    // Text in a skipped block need not be readable as tokens, so the error is dropped and the line
    // passed over.
    if (!s.skip) return 0;
    ctx->ErrorNumber = 0;
    return 1;
  }
  if (ctx->token_type == TOKEN_END) return s.skip ? 1 : Fail(ctx, ERR_INCOMPLETE);
  // After a leading '*' the word names the target of a store, so it is not looked up as a
  // statement word. Keywords of other kinds, such as functions, are run as expressions below.
  if (ctx->token_type == TOKEN_KEYWORD && !pointerTarget) {
    uint32_t id = ctx->delim_type, kind = 0, length = 0;
    if (KeywordKindAndLength(ctx, id, &kind, &length)) {
      if (kind == KIND_STRUCTURE && id < NKEYTOKENS) return Structure(s, id);
      if (kind == KIND_IMMEDIATE) return Immediate(s, id);
    }
  }
  return ExpressionStatement(s, pointerTarget);
}

}  // namespace

int ExecuteStatement(Statement &s) {
  BDS *ctx = s.ctx;
  // Taken from the innermost frame for each statement, nested ones included, since the one before
  // may have changed it.
  s.skip = InnermostSkip(ctx);
  ctx->StatementLineStart = s.lineStart;
  ctx->StatementScript = s.script;
  ctx->ScanOffsetPointer = s.scan;
  ctx->EndOffset = s.end;
  char *p = s.line + s.position;
  ctx->StatementTextPointer = p;
  uint64_t target = 0;
  // The bytes are checked before anything is parsed, as a cached jump has replaced the statement's
  // own word.
  if ((uint8_t(*p) == CACHED_GOSUB || uint8_t(*p) == CACHED_GOTO) && IsCachedReference(s, p, &target))
    return CachedJump(s, p, target);

  ctx->AssignState = 0;
  if (ctx->VarTable) ctx->VarTable[0].name[0] = 0;
  int pointerTarget = 0;
  ctx->prog = p;
  if (*ctx->prog == '*') {
    ++ctx->prog;
    pointerTarget = 1;
    ctx->DefineNameMode = 1;
  }
  // Texts that a substitution made differ from run to run: they are not worth compiling.
  const CompiledLine *compiled = pointerTarget || s.noCache ? nullptr : FindCompiledLine(ctx, p);
  CompiledLineScope current(ctx, compiled, p);
  // Skipped statements go to the interpreter, where the structure words keep the frames matched.
  if (compiled && !s.skip) {
    switch (CompiledValueStatement(ctx, compiled)) {
      case ID_IF: return CompiledIf(s, compiled, p);
      case ID_RETURN: return CompiledReturn(s, compiled, p);
      case ID_WHILE: return CompiledWhile(s, compiled, p);
    }
    int answer = RunCompiledStatement(ctx, compiled, p, s.result, s.script);
    // A negative answer means that the compiled form did not run the statement, so it is
    // interpreted from its first token.
    if (answer >= 0) return answer;
  }
  return InterpretStatement(s, compiled, p, pointerTarget);
}
