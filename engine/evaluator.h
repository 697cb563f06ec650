// The expression evaluator: a recursive-descent parser over the tokenizer's tokens that writes
// value cells. Every routine evaluates from the current token and leaves the first token it did
// not consume current; errors are the context's error number.
#pragma once
#include "engine/context.h"
#include "builtins/data/arrays.h"

// Evaluates from the current token an expression that may be an assignment (when allowed).
// pointerTarget: the statement began with '*' and its name was read in define-name mode.
// handlerRecord: the statement's script handle for the error-handler variables, or null.
extern "C" void ProcessSubExpression(BDS *ctx, resultants *result, int assignAllowed, int pointerTarget,
                                     void *handlerRecord);
// Evaluates an expression (no assignment) from the current token into the result cell.
void EvalExpression(BDS *ctx, resultants *result);

// The operator levels above EvalExpression, lowest first: & ^ |, comparisons, ':', << >>, + -,
// * / mod, **. Each is left-associative.
void EvalBitwiseLevel(BDS *ctx, resultants *result);
void EvalCompareLevel(BDS *ctx, resultants *result);
void EvalConcatLevel(BDS *ctx, resultants *result);
void EvalShiftLevel(BDS *ctx, resultants *result);
void EvalAddLevel(BDS *ctx, resultants *result);
void EvalMultiplyLevel(BDS *ctx, resultants *result);
void EvalPowerLevel(BDS *ctx, resultants *result);

// The level of a binary operator as the evaluator applies it: 1 (&& ||, lowest) to 8 (**), 0 for
// a token that is none. The assignment '=' counts as a comparison, which refuses it.
int BinaryOperatorLevel(uint16_t id);
constexpr int OPERATOR_LEVEL_COMPARE = 3, OPERATOR_LEVEL_MAX = 8;
// Joins two operands of one level as that level's loop does (the right cell stays the caller's).
void ApplyLevelOperator(BDS *ctx, int level, uint32_t op, resultants *left, resultants *right);
// The operator applied to a plain integer left cell and the integer b when it is one that such
// integers take without classifying them (+ - * and the comparisons): the left cell becomes the
// answer. False, with nothing changed, for any other operator.
bool PlainIntegerOperation(BDS *ctx, uint32_t op, resultants *left, int32_t b);
// The truth of that operator's answer for the integers a and b, as a condition takes it from the
// answer's cell (a pending floating-point error is reported as that cell would report it). False,
// with nothing changed, for any other operator.
bool PlainIntegerTruth(BDS *ctx, uint32_t op, int32_t a, int32_t b, int *truth);

// One operand: unary operators, calls, variable-level builtins, then EvalPrimary.
void EvalOperand(BDS *ctx, resultants *result);
// A parenthesised expression, an @constant, or EvalLiteral.
void EvalPrimary(BDS *ctx, resultants *result);
// A variable or element, a number, a string or a multi-line string.
void EvalLiteral(BDS *ctx, resultants *result);

// The result replaces the left cell; the caller frees the right one.
void ApplyBinaryOperator(BDS *ctx, uint32_t op, resultants *left, resultants *right);
// Three-way comparison (negative, 0, positive); the left cell becomes the integer 0 or 1 for op.
int CompareValues(BDS *ctx, uint32_t op, resultants *left, resultants *right, int freeTexts, int ignoreCase);
// The text of both operands joined into the left cell.
void ConcatOperands(BDS *ctx, resultants *left, resultants *right);
void ApplyUnaryOperator(BDS *ctx, uint32_t op, resultants *cell);
// Orders two decimal integer texts of any length: -1, 0 or 1. Blanks around the digits are ignored.
int CompareNumericStrings(BDS *ctx, const char *a, const char *b);

// Parses the subscripts after the current '[' token up to its ']' (left current) and yields the
// element's 56-byte cell (a map entry's value cell). 1, or 0 with an error number.
int ReadArrayElement(BDS *ctx, ArrayHeader *array, StoredValue **element);

// Evaluates the value of an assignment into the result cell and applies a compound operator to
// the target's current value (element, or the slot described by target and key).
void ApplyCompoundAssignment(BDS *ctx, uint32_t op, resultants *result, StoredValue *element, const VarSlot *target,
                             uint32_t key);
// Applies a compound operator (op, or '=' for none) to the target's current value and the evaluated
// value in the result cell; the target is the element, or the slot of the key (scope << 16 | slot).
void CombineWithTarget(BDS *ctx, uint32_t op, resultants *result, StoredValue *element, uint32_t key);
// The assignment statement: ProcessSubExpression with assignments allowed, for the statement loop,
// which drops the statement's value afterwards (only the trace and the step debugger show it).
void AssignStatement(BDS *ctx, resultants *result, int pointerTarget, void *handlerRecord);
inline bool DropsStatementValue(const BDS *ctx) { return !ctx->TraceMode && !ctx->DebugStep; }
// An assignment statement to the variable in a slot of the current table, its value evaluated by evaluate
// (data passed on) in place of the statement's tokens, which end after the value. false, with
// nothing done, for a target that takes values through a store of its own.
bool AssignEvaluated(BDS *ctx, resultants *result, uint16_t slot, uint32_t op, void *handlerRecord,
                     void (*evaluate)(BDS *, resultants *, const void *), const void *data);
class SubscriptSource;
// An element store statement to an element of the array in a slot of the current table, its
// subscripts from the source and its value evaluated by evaluate (data passed on). false, with
// nothing done, when the variable holds no array of the library's own.
bool AssignElementEvaluated(BDS *ctx, resultants *result, uint16_t slot, uint32_t op, void *handlerRecord,
                            SubscriptSource &subscripts, void (*evaluate)(BDS *, resultants *, const void *),
                            const void *data);
// Parses the subscripts of an element store from the current '[' token and yields the element,
// creating the array or map, growing the array, or adding the key as needed. target: a copy of the
// variable's slot, updated when its array changes; switched: the slot's table (scope) is not current.
// 1, or 0 with an error number.
int ResolveElementForStore(BDS *ctx, VarSlot *target, uint16_t slot, uint16_t scope, int switched,
                           StoredValue **element);
// 1 when the text is a bracketed subscript followed by an assignment operator.
int IsSubscriptAssignment(const char *text);
// 1 for the compound assignment operators (+= and the like).
int IsCompoundAssignOperator(uint32_t id);
