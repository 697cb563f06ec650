// Helpers shared by the evaluator's files.
#pragma once
#include "builtins/data/arrays.h"
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/keyword_entry.h"
#include "engine/number_text.h"
#include "engine/router.h"
#include "engine/user_functions.h"

// Releases what a temporary holds; a plain number needs no call.
inline void FreeTemp(BDS *ctx, resultants *cell) {
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP);
}

// The record of a static, host or extender keyword id; null for any other id.
const KeywordEntry *FunctionRecord(BDS *ctx, uint32_t id);
// The user-defined function of an id, or null.
UdfRecord *UserFunction(BDS *ctx, uint32_t id);
// The value of a constant's record into a fresh cell; false with 3096 when its text does not fit.
bool MakeConstantValue(BDS *ctx, resultants *result, const KeywordEntry &record);
// Reads the variable the current (variable) token names, or its element, as an operand does; the
// token after it is current afterwards.
void ReadVariable(BDS *ctx, resultants *result);
// Counts one more holder of an array for a cell that keeps a reference of its own. A fresh array
// (one holder: the temporary that made it) counts as held twice, since the array is freed when a
// release finds two holders or fewer.
void ShareArray(void *header);

// Holds each array among cells 1 to count once more for a call: bit i set where cell i does.
inline uint32_t HoldArrays(resultants *cells, int count) {
  uint32_t held = 0;
  for (int i = 1; i <= count; ++i) {
    if ((cells[i].type & TF_ARRAY) && cells[i].ansi) {
      ShareArray(reinterpret_cast<void *>(cells[i].ansi));
      held |= 1u << i;
    }
  }
  return held;
}

// Gives back a call's argument cells 1 to count and the holds HoldArrays took for it; the text
// forms they were lent (LENT_BITS a cell from cell 1) stay their variables'.
inline void ReleaseArguments(BDS *ctx, resultants *cells, int count, uint32_t held, uint32_t lent) {
  for (int i = 1; i <= count; ++i, lent >>= LENT_BITS) {
    resultants &c = cells[i];
    if ((held >> i & 1) && (c.type & TF_ARRAY) && c.ansi) FreeMyArray(ctx, &c.ansi, 0);
    ReleaseLentCell(ctx, &c, lent);
  }
}

// A user function's own call with arguments already evaluated (inline in the compiled expressions'
// loop: a recursion goes through it at every level). The values are its argument cells from 1,
// each array held once more for the call as the router holds it; what CallBuiltin does around a
// call, without the dispatch. False, with nothing done, when id names no user function of count
// parameters.
[[gnu::always_inline]] inline bool CallUserFunctionOnValues(BDS *ctx, uint32_t id, resultants *result,
                                                            resultants *arguments, int count, uint32_t lent) {
  const UdfRecord *udf = UserFunction(ctx, id);
  if (!udf || count != udf->parameterCount) return false;
  resultants *cells = arguments - 1;
  const uint32_t held = HoldArrays(cells, count);
  InitTempValue(result, 0);
  CallUserFunction(ctx, id, result, cells, nullptr, 0);
  SettleCallResult(ctx, result);
  ReleaseArguments(ctx, cells, count, held, lent);
  return true;
}

// Calls a builtin, host or extender function with arguments already evaluated (count cells,
// released here), as a call in a statement's text hands them over, and the user-function calls
// that CallUserFunctionOnValues leaves (another count of values) through the router. The cell
// before the first must exist. lent: the text forms the cells were lent (LENT_BITS an argument),
// which their release leaves alone.
void CallWithArguments(BDS *ctx, const char *name, uint32_t id, resultants *result, resultants *arguments,
                       int count, uint32_t lent);

// Adds the text of a message to the extra error information.
void AddErrorHint(BDS *ctx, uint32_t messageId);

// Whether the element at a checked index can be read. An array whose header describes its own
// block (the elements right after the header, the area covering the index) holds it; only another
// header needs the memory manager's word, which costs far more than the element read.
inline bool ElementReadable(const ArrayHeader *a, uint64_t index) {
  const auto *own = reinterpret_cast<const uint8_t *>(a) + sizeof(ArrayHeader);
  if (reinterpret_cast<const uint8_t *>(a->elements) == own && (index + 1) * ARRAY_CELL_SIZE <= a->areaSize) return true;
  return !ProbeReadable(&a->elements[index], ARRAY_CELL_SIZE);
}

// Where the subscripts of an element come from: the tokens after its '[' as the evaluator reads
// them, or expressions compiled in advance. Next evaluates subscript k (from 0) into the fresh
// cell, *last set when no ',' follows it; false with an error number.
class SubscriptSource {
 public:
  virtual bool Next(BDS *ctx, int k, resultants *cell, bool *last) = 0;

 protected:
  ~SubscriptSource() = default;
};

// The subscripts from the tokens: each one after the current '[' or ',' token, which must be
// followed by ',' or ']' (left current after the last one).
class TokenSubscripts final : public SubscriptSource {
 public:
  bool Next(BDS *ctx, int k, resultants *cell, bool *last) override;
};

// The element of an array (or map) the subscripts name, with ReadArrayElement's checks in its
// order: 1, or 0 with an error number.
int FindArrayElement(BDS *ctx, ArrayHeader *array, SubscriptSource &subscripts, StoredValue **element);
// The element an element store writes, with ResolveElementForStore's checks, growing and making.
int FindElementForStore(BDS *ctx, VarSlot *target, uint16_t slot, uint16_t scope, int switched,
                        SubscriptSource &subscripts, StoredValue **element);
