// Assignment: ProcessSubExpression, compound operators and element stores.
#include <cstring>
#include "engine/ansi_text.h"
#include "builtins/data/array_shape.h"
#include "builtins/data/maps.h"
#include "com/com_values.h"
#include "com/variant_arrays.h"
#include "com/variant_compare.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/evaluator.h"
#include "engine/evaluator_internal.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "engine/scopes.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"
#include "engine/variables.h"

namespace {

// Runs an assignment from its name token to the stored value. Assign finds the target variable,
// directly or through a pointer, resolves a subscript to an element, reads the operator, evaluates
// the right side, combines it with the old value for a compound operator, and leaves the store to
// FinishAssignment. AssignEvaluated and AssignElementEvaluated join the same path with a value
// made by a callback instead of tokens. Steps report failure through ctx->ErrorNumber, and a
// variable of another scope is reached only between the Enter and Leave of a TableVisit, since
// VarTable then means that scope's table.
constexpr uint16_t OP_ASSIGN = KeywordId("="), OP_BRACKET = KeywordId("["), OP_BRACKET_CLOSE = KeywordId("]"),
                   OP_COMMA = KeywordId(",");
// Compared with both the error and the cancel handler mode; only in this mode can a handler
// function supply the value of a failed assignment.
constexpr int32_t HANDLER_FUNCTION = 3;

// Each compound assignment operator and the operator it applies.
constexpr struct {
  uint16_t compound;
  uint16_t plain;
} CompoundOperators[] = {
    {KeywordId("&="), KeywordId("&")},   {KeywordId("*="), KeywordId("*")},     {KeywordId("+="), KeywordId("+")},
    {KeywordId("-="), KeywordId("-")},   {KeywordId("/="), KeywordId("/")},     {KeywordId(":="), KeywordId(":")},
    {KeywordId("<<="), KeywordId("<<")}, {KeywordId(">>="), KeywordId(">>")},   {KeywordId("^="), KeywordId("^")},
    {KeywordId("mod="), KeywordId("mod")}, {KeywordId("|="), KeywordId("|")},
};

// An id that is not in the table comes back unchanged. For example, the id of "+=" gives that of
// "+".
uint32_t PlainOperator(uint32_t compound) {
  for (const auto &c : CompoundOperators)
    if (c.compound == compound) return c.plain;
  return compound;
}

// Returns false so that a caller can set the error and leave in one statement; in functions
// returning int it becomes 0.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

void FailWithHint(BDS *ctx, uint16_t error, uint32_t messageId) {
  ctx->ErrorNumber = error;
  AddErrorHint(ctx, messageId);
}

// The variable an assignment stores into.
struct Target {
  uint16_t scope;
  uint16_t slot;
  // A snapshot of the slot, readable after its table has been left. The final store does not use
  // it but goes to the slot itself, because evaluating the value may have changed the variable.
  VarSlot copy;
};

// The statement began with '*': the target is the variable the named pointer (or the element of
// the named array that follows) points to.
bool FindPointerTarget(BDS *ctx, Target *t) {
  int slot = find_var(ctx, ctx->token, 0);
  if (slot < 0) return false;
  const StoredValue &v = ctx->VarTable[slot].value;
  const StoredValue *holder = &v;
  // For an array the pointer text sits in an element, so the subscript is read from the tokens
  // that follow the name.
  if (v.type & TF_ARRAY) {
    get_token(ctx);
    if (ctx->ErrorNumber) return false;
    if (!IsToken(ctx, OP_BRACKET)) return Fail(ctx, ERR_NOT_POINTER);
    StoredValue *element;
    if (!ReadArrayElement(ctx, CellArray(&v), &element)) return false;
    holder = element;
  }
  if (!(holder->type & TF_ANSI) || !holder->ansi) return Fail(ctx, ERR_NOT_POINTER);
  // With lstrcpynA keeping one byte for the terminator, the buffer holds one character more than
  // VAR_POINTER_MAX. A text that is too long therefore stays too long after the cut, rather than
  // shrinking to an acceptable length.
  char text[VAR_POINTER_MAX + 2];
  lstrcpynA(text, HeapText(ctx, holder->ansi), sizeof text);
  VarPointer pointer;
  char name[VARNAMESIZE + 1];
  if (!ParseVarPointer(ctx, text, &pointer, name)) return false;
  // The name has to be looked up in the table of the pointer's scope, and the slot copied before
  // Leave, after which VarTable is the statement's table again.
  TableVisit visit;
  if (!visit.Enter(ctx, pointer.scope)) return false;
  int target = FindVarSlot(ctx, name);
  if (target >= 0) {
    t->scope = pointer.scope;
    t->slot = uint16_t(target);
    t->copy = ctx->VarTable[target];
  }
  if (!visit.Leave(ctx)) return false;
  // Reported only after the table has been left, so a failed lookup also restores the statement's
  // table.
  if (target < 0) return Fail(ctx, ERR_NOT_POINTER);
  return true;
}

// Notes which variable the running statement assigns, so that dropping it meanwhile is refused.
void MarkAssignment(BDS *ctx, uint32_t key) {
  // A running function keeps the mark in its own record, so an assignment inside a called function
  // does not overwrite the mark of the caller's unfinished one.
  if (UdfRecord *running = CurrentFunction(ctx)) running->assignmentMark = key;
  else ctx->LastAssignMark = key;
}

// Copies the value into a target that holds the integer 0 (its VARIANT kept when it is the
// value's own): own texts, the array with one more holder, the VARIANT moved or copied. take: a
// value that is an ANSI text only gives its block to the target and is left the integer 0.
bool StoreValue(BDS *ctx, StoredValue *target, resultants *value, uint16_t ownerSlot, uint16_t ownerScope,
                StoredValue *element, bool take) {
  const uint32_t flags = value->type;
  // A number lives nowhere but in the cell; a text that is taken gives its block over.
  const bool taken = take && flags == TF_ANSI && !value->wide;
  if (taken || !HoldsStorage(value)) {
    target->f = value->f;
    target->i = value->i;
    target->ansi = value->ansi;
    target->wide = value->wide;
    target->type = flags;
    // The block now belongs to the target; resetting the value keeps a later release of it from
    // freeing the same block.
    if (taken) InitValue(ctx, value, CELL_TEMP, 0);
    return true;
  }
  resultants texts;
  // The texts are copied before the target is touched, so when the copy fails the target still
  // holds the integer 0.
  if (!CopyValue(ctx, value, &texts, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200)) return false;
  if (flags & TF_VARIANT) {
    // NO_SLOT means that no variable owns the VARIANT yet, so it can be handed over without a COM
    // copy.
    if (value->ownerSlot == NO_SLOT) {
      // Moved: the value cell now shares it with its new owner and leaves it when released.
      target->var = value->var;
      value->ownerSlot = ownerSlot;
      value->ownerScope = ownerScope;
      value->element = reinterpret_cast<uint64_t>(element);
    } else if (!IsSameVariant(target, value) && !CopyComValue(ctx, flags, value, target)) {
      // The target has not taken the copied texts yet, so they would be lost if not freed here.
      FreeValue(ctx, &texts, NO_SLOT, CELL_TEMP | 0x300);
      return false;
    }
  }
  target->f = value->f;
  target->i = value->i;
  // The ansi field holds the array's address when TF_ARRAY is set, so it is taken from the value
  // itself and not from the copied texts.
  target->ansi = (flags & TF_ARRAY) ? value->ansi : texts.ansi;
  target->wide = texts.wide;
  target->type = flags;
  if ((flags & TF_ARRAY) && value->ansi) ShareArray(reinterpret_cast<void *>(value->ansi));
  return true;
}

// The value an error handler function left for the assignment: element 11 of kverrorarray.
void TakeHandlerValue(BDS *ctx, resultants *result) {
  // The failed value's storage goes first, since the cell is about to be filled anew.
  FreeTemp(ctx, result);
  InitValue(ctx, result, CELL_TEMP, 0);
  const StoredValue *v = GetArrayElementByName(ctx, "kverrorarray", "11");
  // A missing element or a failed copy makes the handler's value the integer 0.
  if (!v || !CopyValue(ctx, v, result, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200)) {
    InitValue(ctx, result, CELL_TEMP, 0);
    return;
  }
  result->element = 0;
  // The copy belongs to no variable. StoreValue relies on this mark to move a VARIANT instead of
  // copying it.
  result->ownerSlot = NO_SLOT;
  result->ownerScope = NO_SCOPE;
  // A text flag without a block is dropped. An element with only TF_ANSI and ansi 0 ends up with
  // type 0 here and so becomes the integer 0 below.
  if ((result->type & TF_ANSI) && !result->ansi) result->type &= ~TF_ANSI;
  if ((result->type & TF_WIDE) && !result->wide) result->type &= ~TF_WIDE;
  if (!result->type) InitValue(ctx, result, CELL_TEMP, 0);
}

// Stores the evaluated value (an error number set: the failed value) into the target, as the end
// of an assignment statement whose tokens are all read. take: the statement's value is dropped
// afterwards, so a text moves into the target rather than being copied.
void FinishAssignment(BDS *ctx, resultants *result, const Target &t, StoredValue *element, void *handlerRecord,
                      bool take) {
  TableVisit visit;
  // Entering the table can change ErrorNumber, so the evaluation's error is kept and put back; it
  // decides below whether a handler runs.
  uint16_t valueError = ctx->ErrorNumber;
  if (!visit.Enter(ctx, t.scope)) return;
  ctx->ErrorNumber = valueError;
  // A pointer into VarTable holds only while this table is entered; it is fetched again after the
  // handler has run.
  StoredValue *target = element ? element : &ctx->VarTable[t.slot].value;

  if (!element && (target->type & TF_ARRAY)) {
    // Freeing the old array here would release the very array being assigned.
    if (result->type == TF_ARRAY && result->ansi == target->ansi) {
      // x = x of an array: the variable keeps its array.
      if (ctx->token_type == TOKEN_END) ctx->Scopes[t.scope].mark = t.slot;
      else FailWithHint(ctx, ERR_PAST_END, MSG_EXTRA_CHARACTERS);
      visit.Leave(ctx);
      return;
    }
    // This comes before the error is looked at, so a variable that held an array loses it even
    // when the new value failed.
    FreeMyArray(ctx, &target->ansi, 0);
    target->ansi = 0;
    target->type = 0;
  }

  // The old value goes; after a failing value the target is the integer 0.
  const uint32_t kind = element ? CELL_ELEMENT : CELL_SLOT;
  // When both cells refer to the same VARIANT, releasing the target's would destroy the value
  // about to be stored.
  bool sameVariant = (target->type & TF_VARIANT) && (result->type & TF_VARIANT) && IsSameVariant(target, result);
  if ((target->type & TF_VARIANT) && !sameVariant) {
    FreeComValue(target->type, target);
    // The flags go with the released VARIANT, so that the clean-up below does not treat it as
    // still held.
    target->type &= ~(TF_VARIANT | TF_OBJECT);
  }
  if (HoldsStorage(target)) FreeValue(ctx, target, element ? ELEMENT_SLOT : t.slot, kind | 0x100);
  InitValue(ctx, target, kind | 0x100, 0);   // its VARIANT kept

  bool handled = false;
  if (uint16_t error = ctx->ErrorNumber) {
    bool cancel = error == ERROR_CANCEL && ctx->CancelHandlerMode == HANDLER_FUNCTION;
    // Without a handler function, or with an error number from ERR_EXIT up that is not a handled
    // cancel, the statement ends here with ErrorNumber still set and the target at 0.
    if (!cancel && !(error < ERR_EXIT && ctx->ErrorHandlerMode == HANDLER_FUNCTION)) {
      visit.Leave(ctx);
      return;
    }
    // Without a handler record the handler still runs, but its variables are not set.
    if (handlerRecord) {
      if (!cancel) ctx->LastErrorNumber = error;
      SetErrorHandlerVars(ctx, static_cast<HGLOBAL>(handlerRecord), cancel, 1);
    }
    // Cleared so that the handler's own statements do not start with an error pending.
    ctx->ErrorNumber = 0;
    // The handler runs in the statement's table, where its variables are.
    if (!visit.Leave(ctx)) return;
    int answer = CallErrorHandlerUdf(ctx, cancel);
    // The handler ended the script; that number must stay and not be replaced by the original
    // error.
    if (ctx->ErrorNumber == ERR_EXIT) return;
    // An answer of 0 means the handler declined, so the original error is raised again.
    if (!answer) {
      ctx->ErrorNumber = error;
      return;
    }
    // Read before the target's table is entered again, because kverrorarray is looked up by name
    // in the current table.
    TakeHandlerValue(ctx, result);
    if (!visit.Enter(ctx, t.scope)) return;
    // ERR_HANDLED tells the caller that a handler supplied the value, while the original number
    // remains available in InnerErrorNumber.
    ctx->ErrorNumber = ERR_HANDLED;
    ctx->InnerErrorNumber = error;
    handled = true;
    if (!element) target = &ctx->VarTable[t.slot].value;
  }
  // Skipped after a handled error, since an expression that failed may have stopped before the end
  // of the statement.
  if (!handled && ctx->token_type != TOKEN_END) {
    FailWithHint(ctx, ERR_PAST_END, MSG_EXTRA_CHARACTERS);
    visit.Leave(ctx);
    return;
  }
  // An element cannot hold an array, so for example a[1] = b with b an array is refused; the
  // element was already set to 0 above.
  if (element && (result->type & TF_ARRAY)) {
    ctx->ErrorNumber = ERR_EMBEDDED_ARRAY;
  } else if (StoreValue(ctx, target, result, element ? ELEMENT_SLOT : t.slot, element ? NO_SCOPE : t.scope,
                        element, take)) {
    if (!element) ctx->Scopes[t.scope].mark = t.slot;
  }
  visit.Leave(ctx);
}

// Expects the current token to be the first of the statement or expression, already read. Anything
// that turns out to be no assignment is evaluated as an ordinary expression from that same token.
void Assign(BDS *ctx, resultants *result, int assignAllowed, int pointerTarget, void *handlerRecord, bool take) {
  if (ctx->token_type != TOKEN_VARIABLE) {
    EvalExpression(ctx, result);
    return;
  }
  // The name token, to start over from when the statement is no assignment.
  char name[sizeof ctx->token];
  // Looking ahead for an operator overwrites the token fields, so all four that describe the name
  // are saved.
  strcpy(name, ctx->token);
  const uint8_t nameClass = ctx->token_type;
  const uint16_t nameId = ctx->delim_type;
  const char *nameStart = ctx->tokenStart;
  Target t;
  t.scope = ctx->CurrentScope;
  if (pointerTarget) {
    if (!FindPointerTarget(ctx, &t)) return;
  } else {
    int slot = FindVarSlot(ctx, ctx->token);
    if (slot < 0) {
      ctx->ErrorNumber = ERR_UNDEFINED;
      return;
    }
    t.slot = uint16_t(slot);
    t.copy = ctx->VarTable[slot];
  }
  const bool switched = t.scope != ctx->CurrentScope;
  // The scope goes in the upper 16 bits and the slot in the lower: scope 2, slot 5 gives
  // 0x00020005. CombineWithTarget takes it apart again.
  const uint32_t key = uint32_t(t.scope) << 16 | t.slot;

  // An array inside a VARIANT has its own element store. When that store neither takes the
  // statement nor sets an error, the ordinary path goes on.
  if (assignAllowed && (t.copy.value.type & TF_VARIANT) && (t.copy.value.var.vt & VT_ARRAY)) {
    resultants shared;
    InitTemp(&shared);
    CopyValue(ctx, &t.copy.value, &shared, key, CELL_SLOT | CELL_TEMP << 4 | 0x100);
    if (SetVariantArrayElement(ctx, &shared, result) || ctx->ErrorNumber) return;
  }
  StoredValue *element = nullptr;
  // The text is scanned ahead before any token is read, because resolving an element for a store
  // can grow or create the array. A mere read such as a[9] + 1 must not do that.
  if ((t.copy.value.type & (TF_ARRAY | TF_UNINIT)) && IsSubscriptAssignment(ctx->prog)) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    if (!IsToken(ctx, OP_BRACKET)) {
      ctx->ErrorNumber = ERR_NO_DIMENSIONS;
      return;
    }
    if (!ResolveElementForStore(ctx, &t.copy, t.slot, t.scope, switched, &element)) return;
  }

  get_token(ctx);
  if (ctx->ErrorNumber) return;
  const uint16_t op = ctx->delim_type;
  if (ctx->token_type != TOKEN_KEYWORD || (op != OP_ASSIGN && !IsCompoundAssignOperator(op))) {
    // No assignment: the name starts an expression.
    putback(ctx);
    strcpy(ctx->token, name);
    ctx->token_type = nameClass;
    ctx->delim_type = nameId;
    ctx->tokenStart = nameStart;
    EvalExpression(ctx, result);
    return;
  }
  if (!assignAllowed) {
    FailWithHint(ctx, ERR_ASSIGNMENT_HERE, MSG_USE_DOUBLE_EQUALS);
    return;
  }
  // Evaluation starts at the current token, so the first token of the value has to be read here.
  get_token(ctx);
  if (ctx->ErrorNumber) return;
  // Marked before evaluating, because the value may call functions that try to drop the variable.
  MarkAssignment(ctx, key);
  ApplyCompoundAssignment(ctx, op, result, element, &t.copy, key);
  FinishAssignment(ctx, result, t, element, handlerRecord, take);
}

}  // namespace

extern "C" void ProcessSubExpression(BDS *ctx, resultants *result, int assignAllowed, int pointerTarget,
                                     void *handlerRecord) {
  // Expressions nest, so the outer state is kept and put back whether or not the assignment
  // succeeded.
  const uint32_t saved = ctx->AssignState;
  ctx->AssignState = assignAllowed;
  // The value is not taken, since the caller still uses result after the store.
  Assign(ctx, result, assignAllowed, pointerTarget, handlerRecord, false);
  ctx->AssignState = saved;
}

void AssignStatement(BDS *ctx, resultants *result, int pointerTarget, void *handlerRecord) {
  const uint32_t saved = ctx->AssignState;
  ctx->AssignState = 1;
  // A text may move into the target only when the statement's value is dropped afterwards;
  // otherwise the caller would find the integer 0 in result.
  Assign(ctx, result, 1, pointerTarget, handlerRecord, DropsStatementValue(ctx));
  ctx->AssignState = saved;
}

// A plain "=" is not in the table and gives 0, so callers test for it separately.
int IsCompoundAssignOperator(uint32_t id) {
  for (const auto &c : CompoundOperators)
    if (c.compound == id) return 1;
  return 0;
}

void ApplyCompoundAssignment(BDS *ctx, uint32_t op, resultants *result, StoredValue *element, const VarSlot *,
                             uint32_t key) {
  // The right side runs before the old value is read, so in x += f() the sum uses what x holds
  // after f has returned.
  EvalExpression(ctx, result);
  CombineWithTarget(ctx, op, result, element, key);
}

namespace {

// The end of an assignment statement whose value evaluate makes (the statement's tokens end after it).
void AssignValueOf(BDS *ctx, resultants *result, const Target &t, StoredValue *element, uint32_t op,
                   void *handlerRecord, void (*evaluate)(BDS *, resultants *, const void *), const void *data) {
  const uint32_t key = uint32_t(t.scope) << 16 | t.slot;
  MarkAssignment(ctx, key);
  evaluate(ctx, result, data);
  CombineWithTarget(ctx, op, result, element, key);
  // No tokens were read for the value, so the token type left from earlier would otherwise make
  // FinishAssignment report extra characters.
  ctx->token_type = TOKEN_END;
  FinishAssignment(ctx, result, t, element, handlerRecord, DropsStatementValue(ctx));
}

}  // namespace

// False means that nothing was done and the caller has to take the ordinary path. True means the
// statement was carried out, possibly with ErrorNumber set.
bool AssignEvaluated(BDS *ctx, resultants *result, uint16_t slot, uint32_t op, void *handlerRecord,
                     void (*evaluate)(BDS *, resultants *, const void *), const void *data) {
  // A VARIANT array takes the value through its own store.
  const StoredValue &current = ctx->VarTable[slot].value;
  if ((current.type & TF_VARIANT) && (current.var.vt & VT_ARRAY)) return false;
  Target t;   // its copy of the slot is for element stores only
  t.scope = ctx->CurrentScope;
  t.slot = slot;
  const uint32_t saved = ctx->AssignState;
  ctx->AssignState = 1;
  AssignValueOf(ctx, result, t, nullptr, op, handlerRecord, evaluate, data);
  ctx->AssignState = saved;
  return true;
}

// Serves only variables that already hold an array; for others it returns false before reading a
// subscript, so the caller can still run the statement another way.
bool AssignElementEvaluated(BDS *ctx, resultants *result, uint16_t slot, uint32_t op, void *handlerRecord,
                            SubscriptSource &subscripts, void (*evaluate)(BDS *, resultants *, const void *),
                            const void *data) {
  Target t;
  t.scope = ctx->CurrentScope;
  t.slot = slot;
  t.copy = ctx->VarTable[slot];
  if (!(t.copy.value.type & TF_ARRAY) || (t.copy.value.type & TF_VARIANT)) return false;
  const uint32_t saved = ctx->AssignState;
  ctx->AssignState = 1;
  StoredValue *element = nullptr;
  // When the element cannot be resolved the value is not evaluated, yet the answer is true:
  // subscripts have been consumed and the statement must not run twice.
  if (FindElementForStore(ctx, &t.copy, t.slot, t.scope, 0, subscripts, &element))
    AssignValueOf(ctx, result, t, element, op, handlerRecord, evaluate, data);
  ctx->AssignState = saved;
  return true;
}

// Replaces result with the old value combined with it. A plain "=" or a pending error leaves
// result as it is.
void CombineWithTarget(BDS *ctx, uint32_t op, resultants *result, StoredValue *element, uint32_t key) {
  if (ctx->ErrorNumber || op == OP_ASSIGN) return;
  resultants current;
  InitTemp(&current);
  if (element) {
    // Type 0 marks an element that was never assigned, which has no old value to combine with.
    if (!element->type) {
      ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
      return;
    }
    if (!CopyValue(ctx, element, &current, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200)) return;
  } else {
    const uint16_t scope = uint16_t(key >> 16), slot = uint16_t(key);
    TableVisit visit;
    if (!visit.Enter(ctx, scope)) return;
    const VarSlot &s = ctx->VarTable[slot];
    if (!(s.value.type & (TF_INT | TF_ANSI | TF_FLOAT | TF_WIDE | TF_ARRAY | TF_VARIANT))) {
      // find_var reports the never-assigned variable and records its name.
      if (s.name[0]) find_var(ctx, s.name, 1);
      else ctx->ErrorNumber = ERR_UNINITIALIZED;
    } else {
      CopyValue(ctx, &s.value, &current, key, CELL_SLOT | CELL_TEMP << 4 | 0xB00);
    }
    // Leaving the table can change ErrorNumber, so an error from reading the old value is kept
    // across it.
    uint16_t error = ctx->ErrorNumber;
    visit.Leave(ctx);
    if (error || ctx->ErrorNumber) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = error;
      FreeTemp(ctx, &current);
      return;
    }
  }
  // The old value is the left operand: with x at 10, x -= 3 gives 7. The outcome is built in
  // current.
  ApplyBinaryOperator(ctx, PlainOperator(op), &current, result);
  // The right operand's storage is released before current is moved over it, because the plain
  // copy that follows would lose it.
  FreeTemp(ctx, result);
  *result = current;
}

int ResolveElementForStore(BDS *ctx, VarSlot *target, uint16_t slot, uint16_t scope, int switched,
                           StoredValue **element) {
  // Supplies the subscripts from the statement's tokens; other callers of FindElementForStore
  // bring a source of their own.
  TokenSubscripts tokens;
  return FindElementForStore(ctx, target, slot, scope, switched, tokens, element);
}

// Returns 1 with *element set, or 0. It reads all subscripts first, then grows or creates the
// array if needed, and only then looks up the element. The target's copy is updated along the way,
// so it refers to the array as it is afterwards.
int FindElementForStore(BDS *ctx, VarSlot *target, uint16_t slot, uint16_t scope, int switched,
                        SubscriptSource &source, StoredValue **element) {
  *element = nullptr;
  StoredValue &v = target->value;
  const bool isArray = v.type & TF_ARRAY;
  ArrayHeader *a = isArray ? CellArray(&v) : nullptr;
  if (isArray) {
    if (!a || !a->dimCount) return Fail(ctx, ERR_ARRAY_EMPTY);
    if (!a->elements) return Fail(ctx, ERR_ARRAY_ACCESS);
  } else if (!(v.type & TF_UNINIT)) {
    return Fail(ctx, ERROR_NOT_ARRAY);
  }
  bool map = isArray && (a->flags & ARRAY_MAP);
  bool grow = false;
  uint32_t subscripts[ARRAY_MAX_DIMS] = {};
  // Holds a map's key beyond the loop, as each subscript's own cell is freed at the end of its
  // round.
  resultants key;
  InitTemp(&key);
  int n = 0;
  // An error of 0 keeps the number that a called function has already set.
  auto fail = [&](uint16_t error) {
    if (error) ctx->ErrorNumber = error;
    FreeTemp(ctx, &key);
    return 0;
  };
  bool last = false;
  for (;;) {
    resultants s;
    InitTemp(&s);
    source.Next(ctx, n, &s, &last);
    uint16_t error = ctx->ErrorNumber;
    // Stops one subscript too many before it is written past the end of the subscripts array.
    if (!error && n == int(ARRAY_MAX_DIMS)) error = ERR_DIMENSION_COUNT;
    // For an uninitialised variable the first subscript decides: x["a"] = 1 makes a map, while
    // x[3] = 1 makes an array of 4 elements.
    if (!error && n == 0 && !map && !isArray && !ConvertToInteger(ctx, &s, 1) && !ctx->ErrorNumber) map = true;
    if (!error && n == 0 && map) {
      // The key of a map, or of the map the uninitialised variable becomes.
      if (!ConvertToAnsi(ctx, &s)) {
        error = ctx->ErrorNumber ? ctx->ErrorNumber : ERR_NOT_STRING;
      } else {
        // The key takes over the text, and s is reset so that freeing it below leaves the text
        // alone.
        key = s;
        InitTemp(&s);
      }
    } else if (!error && !map) {
      if (!ConvertToInteger(ctx, &s, 1)) error = ctx->ErrorNumber ? ctx->ErrorNumber : ERR_SUBSCRIPT_NOT_NUMBER;
      else if (s.i < 0) error = ERR_SUBSCRIPT;
      else subscripts[n] = uint32_t(s.i);
      // A subscript beyond the present size is no error in a store; it is noted here and the array
      // grows once all subscripts are known.
      if (!error && isArray && n < a->dimCount && subscripts[n] >= a->dims[n]) grow = true;
    }
    // Taken before the cell is freed, so that the clean-up cannot hide the error.
    if (!error) error = ctx->ErrorNumber;
    FreeTemp(ctx, &s);
    if (error) return fail(error);
    ++n;
    if (last) break;
  }
  // Checked before growing, so that a wrong subscript count leaves the array as it was.
  if (isArray && n != a->dimCount) return fail(ERR_DIMENSION_COUNT);

  if (isArray && grow) {
    // Each dimension grows only as far as needed: a 3 by 4 array stored at [5,1] becomes 6 by 4.
    int32_t size[ARRAY_MAX_DIMS] = {};
    for (int k = 0; k < a->dimCount; ++k)
      size[k] = int32_t(subscripts[k] >= a->dims[k] ? subscripts[k] + 1 : a->dims[k]);
    resultants cell;
    InitTemp(&cell);
    cell.type = TF_ARRAY;
    cell.ansi = reinterpret_cast<uint64_t>(a);
    cell.ownerSlot = slot;
    cell.ownerScope = scope;
    if (!ArrayRedim(ctx, &cell, size[0], size[1], size[2], size[3], size[4], ARRAY_GROWABLE, a->dimCount + 1))
      return fail(0);
    // Resizing may have replaced the array, so its address is read again from the cell and put
    // into the target's copy.
    a = CellArray(&cell);
    v.ansi = cell.ansi;
  } else if (!isArray) {
    resultants cell;
    InitTemp(&cell);
    if (map) {
      if (!CreateMap(ctx, ctx->DefaultMapSize, &cell)) return fail(0);
    } else {
      // Subscripts count from 0, so each size is one more: x[2,3] = 1 makes a 3 by 4 array, with
      // the sizes of unused dimensions left at 0.
      uint32_t d[ARRAY_MAX_DIMS] = {};
      for (int k = 0; k < n; ++k) d[k] = subscripts[k] + 1;
      if (CreateMyArray(ctx, &cell, d[0], d[1], d[2], d[3], d[4], ARRAY_GROWABLE, n) < 0) return fail(0);
    }
    // The variable takes the new array in its own table.
    TableVisit visit;
    if (switched && !visit.Enter(ctx, scope)) {
      // No variable holds the new array yet, so it has to be freed here.
      FreeMyArray(ctx, &cell.ansi, 1);
      return fail(ERR_TABLE_ACCESS);
    }
    CopyValue(ctx, &cell, &ctx->VarTable[slot].value, 0, CELL_TEMP | CELL_SLOT << 4 | 0x800);
    // The copy is refreshed from the slot, so that the element is looked up in the array the
    // variable now holds.
    v = ctx->VarTable[slot].value;
    if (!visit.Leave(ctx)) return fail(0);
    a = CellArray(&v);
  }

  if (map) {
    if (n != 1) return fail(ERR_DIMENSION_COUNT);
    // The key's text goes to the map, so it is detached from the cell first; otherwise freeing the
    // cell would also free the map's key.
    uint64_t text = key.ansi;
    key.ansi = 0;
    key.type &= ~TF_ANSI;
    if (!MapAddOwnedKey(ctx, a, &text, element)) return fail(0);
    FreeTemp(ctx, &key);
    return 1;
  }
  FreeTemp(ctx, &key);
  // Turns the subscripts into one index, which is checked against the element count before the
  // address is formed.
  uint64_t index = ArrayLinearIndex(ctx, a, subscripts);
  if (index >= a->count) return Fail(ctx, ERR_SUBSCRIPT);
  if (!ElementReadable(a, index)) return Fail(ctx, ERR_ARRAY_ACCESS);
  *element = &a->elements[index];
  return 1;
}

// Works on the text behind the variable's name and consumes no tokens. "[1] += 2" gives 1, while
// "[1] == 2" and "[1] <= 2" give 0.
int IsSubscriptAssignment(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '[') return 0;
  p = SkipSubscript(p);
  if (!p) return 0;
  while (*p == ' ' || *p == '\t') ++p;
  // strchr also finds the terminating 0, so the test of *p is needed to reject the end of the
  // text.
  if (strchr("&*+-/:^|", *p) && *p && p[1] == '=') return 1;
  if ((p[0] == '<' || p[0] == '>') && p[1] == p[0] && p[2] == '=') return 1;
  if (p[0] == '=' && p[1] != '=') return 1;
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  // Accepts "mod=" in either case. The comparisons stop at the first mismatch, so nothing past the
  // terminator is read.
  return lower(p[0]) == 'm' && lower(p[1]) == 'o' && lower(p[2]) == 'd' && p[3] == '=';
}
