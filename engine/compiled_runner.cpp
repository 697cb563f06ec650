// The compiled lines' runner: the operations replayed as the evaluator would run the tokens.
#include "engine/compiled_lines_internal.h"
#include "engine/error_numbers.h"

using namespace lines;

namespace lines {

// ---- Running ----

// The tokenizer's state just after it read the token (a keyword or a name) from the text.
void SetReadToken(BDS *ctx, const Token &t, const char *text) {
  ctx->tokenStart = text + t.start;
  ctx->prog = text + t.end;
  ctx->token_type = t.type;
  ctx->delim_type = t.id;
  CopyBytes(ctx->token, t.text.c_str(), t.text.size() + 1);
  ctx->UnaryAmpersand = 0;
  ctx->DefineNameMode = 0;
}

void SetCloseToken(BDS *ctx, const Op &op, const char *text) {
  ctx->tokenStart = text + op.at;
  ctx->prog = text + op.after;
  ctx->token_type = TOKEN_KEYWORD;
  ctx->delim_type = OP_CLOSE;
  ctx->token[0] = ')';
  ctx->token[1] = 0;
}

// Reads the variable (or element) at the operation's place in the text as the operand does, from
// its tokens (reading the name makes a new variable), with the same errors.
void ReadVariableFromText(BDS *ctx, const Op &op, const char *text, resultants *cell) {
  ctx->prog = text + op.at;
  ctx->token_type = TOKEN_END;
  ctx->UnaryAmpersand = 0;
  get_token(ctx);
  if (!ctx->ErrorNumber) ReadVariable(ctx, cell);
}

// The slot of the variable of a folded name, found as the operand finds it and kept as the hint
// of the next search, or -1.
int HintedSlot(BDS *ctx, const std::string &folded, int &hint) {
  const int slot = FindFoldedVarSlot(ctx, folded.c_str(), folded.size(), hint);
  if (slot >= 0) hint = slot;
  return slot;
}

// The slot of the variable an operation names, or -1.
int SlotOf(BDS *ctx, const Op &op) { return HintedSlot(ctx, op.text, op.slotHint); }

// A stored value into a temporary as it stands, no text copied, with the place it came from.
void ShareStored(const StoredValue &v, resultants *cell, uint64_t element, uint16_t ownerSlot, uint16_t ownerScope) {
  memcpy(cell, &v, sizeof v);
  cell->element = element;
  cell->ownerSlot = ownerSlot;
  cell->ownerScope = ownerScope;
}

// A value that is a number only into a temporary, as CopyValue makes it from a slot or an element
// (no text to copy); false for any other value.
bool CopyNumber(const StoredValue &v, resultants *cell, uint64_t element, uint16_t ownerSlot, uint16_t ownerScope) {
  if (!v.type || (v.type & ~uint32_t(TF_INT | TF_FLOAT))) return false;
  ShareStored(v, cell, element, ownerSlot, ownerScope);
  return true;
}

// A variable's value into the cell: a number as it is, texts copied, or, for an argument lent to
// its call (op.lent), the variable's text forms shared with the cell: the answer is then the forms
// lent (LENT_ANSI, LENT_WIDE), which the cell's release must leave to the variable. An array, a
// VARIANT, a variable never assigned or not yet made is read as the operand reads it.
[[gnu::always_inline]] inline uint32_t ReadCompiledVariable(BDS *ctx, const Op &op, const char *text,
                                                            resultants *cell) {
  const int slot = SlotOf(ctx, op);
  if (slot >= 0) {
    const StoredValue &v = ctx->VarTable[slot].value;
    if (CopyNumber(v, cell, 0, uint16_t(slot), ctx->CurrentScope)) return 0;
    if ((v.type & (TF_INT | TF_ANSI | TF_FLOAT | TF_WIDE)) && !(v.type & (TF_ARRAY | TF_VARIANT))) {
      if (!op.lent) {
        CopyValue(ctx, &v, cell, uint32_t(slot), CELL_SLOT | CELL_TEMP << 4 | 0x200);
        return 0;
      }
      ShareStored(v, cell, 0, uint16_t(slot), ctx->CurrentScope);
      return LentForms(v.type);
    }
  }
  ReadVariableFromText(ctx, op, text, cell);
  return 0;
}

// Whether the variable an element operation names holds an array, as the compiled form assumes.
bool HoldsArray(BDS *ctx, const Op &op) {
  const int slot = SlotOf(ctx, op);
  if (slot < 0) return false;
  const StoredValue &v = ctx->VarTable[slot].value;
  return (v.type & TF_ARRAY) || ((v.type & TF_VARIANT) && (v.var.vt & VT_ARRAY));
}

// An expression with elements runs compiled only while their variables hold arrays; otherwise
// (nothing run yet) the evaluator reads it from its tokens.
bool ElementsOfArrays(BDS *ctx, const Expression &e);
inline bool ElementsReady(BDS *ctx, const Expression &e) { return !e.hasElements || ElementsOfArrays(ctx, e); }

bool ElementsOfArrays(BDS *ctx, const Expression &e) {
  for (const Op &op : e.ops) {
    if (op.code != OpCode::Element) continue;
    if (!HoldsArray(ctx, op)) return false;
    for (const Expression &s : op.subscripts)
      if (!ElementsReady(ctx, s)) return false;
  }
  return true;
}

bool ElementsReady(BDS *ctx, const std::vector<Expression> &subscripts) {
  for (const Expression &s : subscripts)
    if (!ElementsReady(ctx, s)) return false;
  return true;
}

void RunExpression(BDS *ctx, const Expression &e, const char *text, resultants *result);

// Subscripts compiled in advance, run in turn as the element's lookup asks for them.
class CompiledSubscripts final : public SubscriptSource {
 public:
  CompiledSubscripts(const std::vector<Expression> &subscripts, const char *text) : s_(subscripts), text_(text) {}
  bool Next(BDS *ctx, int k, resultants *cell, bool *last) override {
    RunExpression(ctx, s_[size_t(k)], text_, cell);
    *last = size_t(k) + 1 == s_.size();
    return !ctx->ErrorNumber;
  }

 private:
  const std::vector<Expression> &s_;
  const char *text_;
};

void ReadCompiledElement(BDS *ctx, const Op &op, const char *text, resultants *cell) {
  const int slot = SlotOf(ctx, op);
  if (!op.subscripts.empty() && slot >= 0) {
    const StoredValue &v = ctx->VarTable[slot].value;
    if ((v.type & TF_ARRAY) && !(v.type & TF_VARIANT)) {
      CompiledSubscripts subscripts(op.subscripts, text);
      StoredValue *element;
      if (!FindArrayElement(ctx, CellArray(&v), subscripts, &element)) return;
      if (!element->type) {
        ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
        return;
      }
      if (!CopyNumber(*element, cell, reinterpret_cast<uint64_t>(element), ELEMENT_SLOT, NO_SCOPE))
        CopyValue(ctx, element, cell, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200);
      return;
    }
  }
  // A call earlier in the expression may have changed the variable: the subscript is then the
  // extra text the evaluator would find after the value.
  if (HoldsArray(ctx, op)) {
    ReadVariableFromText(ctx, op, text, cell);
    if (ctx->ErrorNumber || ctx->tokenStart == text + op.after) return;
  }
  ctx->ErrorNumber = ERR_PAST_END;
  AddErrorHint(ctx, MSG_EXTRA_CHARACTERS);
}

// The value of a plain variable operand when it holds a plain integer (its slot found as the
// operand finds it), else null.
const StoredValue *PlainInteger(BDS *ctx, const Op &op) {
  if (op.code != OpCode::Variable) return nullptr;
  const int slot = SlotOf(ctx, op);
  if (slot < 0) return nullptr;
  const StoredValue &v = ctx->VarTable[slot].value;
  return v.type == TF_INT ? &v : nullptr;
}

// The operands of operations that begin with a variable and an integer or a second variable, both
// plain integers, joined by a binary operator (i + 1, i < n): the first one's value and the
// second one's integer. False when they are no such ones.
[[gnu::always_inline]] inline bool PlainIntegerOperands(BDS *ctx, const Op *ops, const Op *end, const StoredValue **left,
                                                        int32_t *b) {
  if (end - ops < 3 || ops[2].code != OpCode::Binary || ctx->ErrorNumber) return false;
  if (!(*left = PlainInteger(ctx, ops[0]))) return false;
  *b = ops[1].i;
  if (ops[1].code != OpCode::Int) {
    const StoredValue *v = PlainInteger(ctx, ops[1]);
    if (!v) return false;
    *b = v->i;
  }
  return true;
}

// Such operations joined by an operator that plain integers take directly: the answer in the cell,
// as those three operations would leave it there (the first operand's copy, changed by the
// operator), without the value stack. False when they are no such ones; the cell is then the
// operations' to overwrite.
bool RunIntegerOperation(BDS *ctx, const Op *ops, const Op *end, resultants *result) {
  const StoredValue *left;
  int32_t b;
  if (!PlainIntegerOperands(ctx, ops, end, &left, &b)) return false;
  MoveStored(result, left);
  return PlainIntegerOperation(ctx, ops[2].id, result, b);
}

// The cells of the value stack are as many as the expression needs at most: a call inside it runs
// whole statements below this frame (a recursion keeps one such frame a level). One more cell lies
// below them, for the call of a user function whose values are its argument cells from 1.
// tried: an operation whose integer shortcut was already tried (and did not apply), or null.
template <int N>
[[gnu::noinline]] void RunOpsIn(BDS *ctx, const Op *begin, const Op *end, const char *text, resultants *result,
                                const Op *tried) {
  resultants cells[N + 2];
  resultants *const stack = cells + 1;
  int n = 0;
  uint64_t lent = 0;   // the forms each cell was lent, LENT_BITS a cell from the stack's bottom
  for (const Op *at = begin; at != end; ++at) {
    const Op &op = *at;
    switch (op.code) {
      case OpCode::Int: InitTempValue(&stack[n++], op.i); break;
      case OpCode::Float: {
        resultants &c = stack[n++];
        InitTempValue(&c, 0);
        c.f = op.f;
        c.type = TF_FLOAT;
        break;
      }
      case OpCode::String: {
        resultants &c = stack[n++];
        InitTempValue(&c, 0);
        if (!SetValueText(ctx, &c, op.text.c_str())) ctx->ErrorNumber = ERR_HEAP_FULL;
        break;
      }
      case OpCode::Constant: MakeConstantValue(ctx, &stack[n++], *op.record); break;
      case OpCode::Variable: {
        resultants &c = stack[n++];
        if (at != tried && RunIntegerOperation(ctx, at, end, &c)) {
          at += 2;
          break;
        }
        InitTemp(&c);
        const uint32_t forms = ReadCompiledVariable(ctx, op, text, &c);
        if (forms) lent |= uint64_t(forms) << (LENT_BITS * (n - 1));
        break;
      }
      case OpCode::Element: {
        resultants &c = stack[n++];
        InitTemp(&c);
        ReadCompiledElement(ctx, op, text, &c);
        break;
      }
      case OpCode::Unary: ApplyUnaryOperator(ctx, op.id, &stack[n - 1]); break;
      case OpCode::Binary:
        ApplyLevelOperator(ctx, op.level, op.id, &stack[n - 2], &stack[n - 1]);
        FreeTemp(ctx, &stack[--n]);
        break;
      case OpCode::Call: {
        resultants value;   // a user function's call makes it; the other calls take it fresh
        n -= op.count;
        // The arguments are the top cells: what they were lent goes with them to the call.
        uint32_t argumentsLent = 0;
        if (op.lent) {
          argumentsLent = uint32_t(lent >> (LENT_BITS * n));
          lent &= (uint64_t(1) << (LENT_BITS * n)) - 1;
        }
        SetCloseToken(ctx, op, text);
        if (op.collected) {
          InitTemp(&value);
          CallWithEvaluatedValues(ctx, op.id, &value, &stack[n], op.count, argumentsLent);
        } else if (!CallUserFunctionOnValues(ctx, op.id, &value, &stack[n], op.count, argumentsLent)) {
          InitTemp(&value);
          CallWithArguments(ctx, op.text.c_str(), op.id, &value, &stack[n], op.count, argumentsLent);
        }
        MoveCell(&stack[n++], &value);
        break;
      }
    }
    if (ctx->ErrorNumber) break;
  }
  if (n) {
    // An error may leave arguments behind whose call did not come: their lent texts stay.
    if (lent) DropLentForms(&stack[0], uint32_t(lent));
    MoveCell(result, &stack[0]);
    ReleaseLentCells(ctx, stack + 1, n - 1, uint32_t(lent >> LENT_BITS));
  }
}

constexpr int FEW_CELLS = 4;

void RunOps(BDS *ctx, const Op *begin, const Op *end, const char *text, resultants *result, int depth) {
  // An expression that is one such operation needs no value stack at all.
  const Op *tried = end - begin == 3 ? begin : nullptr;
  if (tried && RunIntegerOperation(ctx, begin, end, result)) return;
  if (depth <= FEW_CELLS) RunOpsIn<FEW_CELLS>(ctx, begin, end, text, result, tried);
  else RunOpsIn<STACK_MAX>(ctx, begin, end, text, result, tried);
}

void RunExpression(BDS *ctx, const Expression &e, const char *text, resultants *result) {
  RunOps(ctx, e.ops.data(), e.ops.data() + e.ops.size(), text, result, e.depth);
}

// The token after an expression, current as the evaluator leaves it.
void SetStopToken(BDS *ctx, const Expression &e, const char *text) {
  ctx->prog = text + e.stop;
  if (e.stopIsEnd) {
    ctx->tokenStart = ctx->prog;
    ctx->token_type = TOKEN_END;
    ctx->UnaryAmpersand = 0;
    return;
  }
  if (e.stopReplayed) {
    SetReadToken(ctx, e.stopToken, text);
    return;
  }
  ctx->token_type = TOKEN_END;
  get_token(ctx);
}

// Runs the expression and, when it gives no error, makes the token after it current: true then.
bool RunToStop(BDS *ctx, const Expression &e, const char *text, resultants *result) {
  RunExpression(ctx, e, text, result);
  if (ctx->ErrorNumber) return false;
  SetStopToken(ctx, e, text);
  return true;
}

struct ExpressionRun {
  const Expression *expression;
  const char *text;
};

void RunForAssignment(BDS *ctx, resultants *result, const void *data) {
  const auto *run = static_cast<const ExpressionRun *>(data);
  RunToStop(ctx, *run->expression, run->text, result);
}

struct AppendRun {
  const CompiledLine *line;
  const char *text;
  uint16_t slot;
};

// Adds an ANSI text to the variable's text, in its own block grown in place when the heap allows.
bool AppendText(BDS *ctx, StoredValue &v, const resultants &value) {
  const size_t have = TextLength(HeapText(ctx, v.ansi));
  const size_t added = value.ansi ? TextLength(HeapText(ctx, value.ansi)) : 0;
  if (!VGrowInPlace(ctx, v.ansi, have + added + 1)) {
    const uint64_t block = VMalloc(ctx, have + added + 1);
    if (!block) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
    memcpy(HeapText(ctx, block), HeapText(ctx, v.ansi), have);
    VFree(ctx, v.ansi);
    v.ansi = block;
  }
  char *joined = HeapText(ctx, v.ansi);
  if (added) CopyBytes(joined + have, HeapText(ctx, value.ansi), added);
  joined[have + added] = 0;
  return true;
}

// x = x : a : b with x an ANSI text: each text is added to the variable's own text, and that text
// becomes the assignment's value (the variable holds the integer 0 until the assignment stores it
// back). What the operator does otherwise: from a text that is (or makes) Unicode on, the texts
// join a copy of the variable's; an error leaves the variable to the assignment, which clears it.
void RunForAppend(BDS *ctx, resultants *result, const void *data) {
  const auto *run = static_cast<const AppendRun *>(data);
  const Op *ops = run->line->statement.ops.data();
  bool copied = false;
  for (const auto &part : run->line->appends) {
    resultants value;
    InitTemp(&value);
    RunOps(ctx, ops + part.first, ops + part.second, run->text, &value, run->line->statement.depth);
    StoredValue &v = ctx->VarTable[run->slot].value;
    if (!ctx->ErrorNumber && !copied && (value.type & (TF_WIDE | TF_VARIANT))) {
      copied = true;
      CopyValue(ctx, &v, result, run->slot, CELL_SLOT | CELL_TEMP << 4 | 0x200);
    }
    if (ctx->ErrorNumber) {
    } else if (copied) {
      ConcatOperands(ctx, result, &value);
    } else if (!ConvertToAnsi(ctx, &value)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
    } else {
      AppendText(ctx, v, value);
    }
    FreeTemp(ctx, &value);
    if (ctx->ErrorNumber) return;
  }
  if (!copied) {
    StoredValue &v = ctx->VarTable[run->slot].value;
    InitValue(ctx, result, CELL_TEMP, 0);
    SetTextOffset(*result, v.ansi, TF_ANSI);
    InitValue(ctx, &v, CELL_SLOT, 0);
  }
  SetStopToken(ctx, run->line->statement, run->text);
}

}  // namespace lines

namespace lines {

// A first token that names a variable: replayed only when the variable exists (reading a new name
// makes its slot). Apart from the keywords' short path, which most structure statements take.
[[gnu::noinline]] bool ReplayFirstVariable(BDS *ctx, const CompiledLine *line, const char *text) {
  const Token &t = line->first;
  if (HintedSlot(ctx, line->firstFolded, line->firstSlotHint) < 0) return false;
  const size_t kept = t.text.size() < sizeof ctx->NameBuffer - 1 ? t.text.size() : sizeof ctx->NameBuffer - 1;
  memcpy(ctx->NameBuffer, t.text.c_str(), kept);
  ctx->NameBuffer[kept] = 0;
  SetReadToken(ctx, t, text);
  return true;
}

}  // namespace

bool ReplayFirstToken(BDS *ctx, const CompiledLine *line, const char *text) {
  if (!line || !line->hasFirst) return false;
  if (line->first.type == TOKEN_VARIABLE) return ReplayFirstVariable(ctx, line, text);
  SetReadToken(ctx, line->first, text);
  return true;
}

namespace lines {

// The variable a plain assignment names, made as reading its name makes it: a function's own
// variables are new on every call. -1 (nothing changed) when the table has no room: the statement
// then runs from its tokens, which report it.
int NewVariable(BDS *ctx, const CompiledLine &line) {
  const uint16_t saved = ctx->ErrorNumber;
  if (CreateVariable(ctx, line.first.text.c_str(), false)) {
    ctx->ErrorNumber = saved;
    return -1;
  }
  return FindFoldedVarSlot(ctx, line.firstFolded.c_str(), line.firstFolded.size(), -1);
}

}  // namespace

int RunCompiledStatement(BDS *ctx, const CompiledLine *line, const char *text, resultants *result,
                         void *handlerRecord) {
  if (!line) return -1;
  if (line->form != Form::None && !ElementsReady(ctx, line->statement)) return -1;
  if (line->form == Form::Assignment) {
    int slot = HintedSlot(ctx, line->firstFolded, line->firstSlotHint);
    if (slot < 0 && line->assignOperator == OP_ASSIGN) slot = line->firstSlotHint = NewVariable(ctx, *line);
    if (slot < 0) return -1;
    const StoredValue &v = ctx->VarTable[slot].value;
    if (!line->appends.empty() && v.type == TF_ANSI && v.ansi && !v.wide) {
      const AppendRun run{line, text, uint16_t(slot)};
      if (!AssignEvaluated(ctx, result, uint16_t(slot), OP_ASSIGN, handlerRecord, RunForAppend, &run)) return -1;
      return ctx->ErrorNumber ? 0 : 1;
    }
    const ExpressionRun run{&line->statement, text};
    if (!AssignEvaluated(ctx, result, uint16_t(slot), line->assignOperator, handlerRecord, RunForAssignment, &run))
      return -1;
    return ctx->ErrorNumber ? 0 : 1;
  }
  if (line->form == Form::ElementStore) {
    const int slot = HintedSlot(ctx, line->firstFolded, line->firstSlotHint);
    if (slot < 0 || !ElementsReady(ctx, line->storeSubscripts)) return -1;
    CompiledSubscripts subscripts(line->storeSubscripts, text);
    const ExpressionRun run{&line->statement, text};
    if (!AssignElementEvaluated(ctx, result, uint16_t(slot), line->assignOperator, handlerRecord, subscripts,
                                RunForAssignment, &run))
      return -1;
    return ctx->ErrorNumber ? 0 : 1;
  }
  if (line->form == Form::Call) {
    const uint32_t saved = ctx->AssignState;
    ctx->AssignState = 1;
    RunExpression(ctx, line->statement, text, result);
    ctx->AssignState = saved;
    if (ctx->ErrorNumber) return 0;
    SetStopToken(ctx, line->statement, text);
    return 1;
  }
  return -1;
}

uint32_t CompiledValueStatement(BDS *ctx, const CompiledLine *line) {
  if (!line || (line->form != Form::Return && line->form != Form::If && line->form != Form::While) ||
      !ElementsReady(ctx, line->statement))
    return 0;
  return line->form == Form::Return ? KW_RETURN : line->form == Form::If ? KW_IF : KW_WHILE;
}

bool RunCompiledValue(BDS *ctx, const CompiledLine *line, const char *text, resultants *cell) {
  // A value that is one variable (Return n) is the cell its operand makes, made in place: the value
  // stack would make it and copy it over. It lends no texts: only a call's arguments are lent.
  const Expression &e = line->statement;
  if (e.ops.size() == 1 && e.ops[0].code == OpCode::Variable && !e.ops[0].lent) {
    InitTemp(cell);
    ReadCompiledVariable(ctx, e.ops[0], text, cell);
    if (ctx->ErrorNumber) return false;
    SetStopToken(ctx, e, text);
    return true;
  }
  return RunToStop(ctx, e, text, cell);
}

bool StopReplayed(const CompiledLine *line) { return line->statement.stopReplayed; }

int RunIntegerCondition(BDS *ctx, const CompiledLine *line, const char *text, int *truth) {
  // The operations and values RunIntegerOperation takes (the whole condition), looked up as it
  // looks them up.
  const Expression &e = line->statement;
  const StoredValue *left;
  int32_t b;
  if (e.ops.size() != 3 || !PlainIntegerOperands(ctx, e.ops.data(), e.ops.data() + 3, &left, &b) ||
      !PlainIntegerTruth(ctx, e.ops[2].id, left->i, b, truth))
    return -1;
  if (ctx->ErrorNumber) return 0;
  SetStopToken(ctx, e, text);
  return 1;
}

namespace lines {

// The compiled expression of the current line that begins at the offset (compiled now when it is
// new there), or null.
const Expression *SegmentAt(BDS *ctx, LineCache *cache, const char *at) {
  const CompiledLine *line = cache->current;
  const char *text = cache->currentText;
  if (at < text || at >= text + line->text.size() || CompilingOff(ctx)) return nullptr;
  const uint32_t offset = uint32_t(at - text);
  for (const auto &e : line->segments)
    if (e->start == offset) return e->ok ? e.get() : nullptr;
  if (line->segments.size() >= SEGMENTS_MAX) return nullptr;
  auto e = std::make_unique<Expression>();
  const std::vector<Token> tokens = ReadTokens(ctx, text, offset);
  CompileExpression(ctx, tokens, 0, *e, nullptr);
  e->start = offset;
  if (e->ok) {
    e->firstType = tokens[0].type;
    e->firstId = tokens[0].id;
    e->firstEnd = tokens[0].end;
  }
  const Expression *found = e->ok ? e.get() : nullptr;
  line->segments.push_back(std::move(e));
  return found;
}

bool RunSegment(BDS *ctx, LineCache *cache, const Expression *e, resultants *cell) {
  RunToStop(ctx, *e, cache->currentText, cell);
  return true;
}

}  // namespace

bool EvalCompiledExpression(BDS *ctx, resultants *cell) {
  LineCache *cache = CacheOf(ctx);
  if (!cache || !cache->current || !ctx->prog) return false;
  const char *at = ctx->prog;
  while (IsBlank(*at)) ++at;
  const Expression *e = SegmentAt(ctx, cache, at);
  return e && ElementsReady(ctx, *e) && RunSegment(ctx, cache, e, cell);
}

bool EvalCompiledExpressionFromToken(BDS *ctx, resultants *cell) {
  LineCache *cache = CacheOf(ctx);
  if (!cache || !cache->current || !ctx->tokenStart || ctx->token_type == TOKEN_END) return false;
  const Expression *e = SegmentAt(ctx, cache, ctx->tokenStart);
  if (!e || !ctx->prog) return false;
  // The current token must be the one read there, with the text after it still to read.
  const char *after = cache->currentText + e->firstEnd, *prog = ctx->prog;
  while (IsBlank(*after)) ++after;
  while (IsBlank(*prog)) ++prog;
  if (!ElementsReady(ctx, *e) || ctx->token_type != e->firstType || prog != after ||
      (e->firstType == TOKEN_KEYWORD && ctx->delim_type != e->firstId))
    return false;
  return RunSegment(ctx, cache, e, cell);
}

void ForgetCompiledLineText(BDS *ctx) {
  if (LineCache *cache = CacheOf(ctx)) cache->current = nullptr;
}
