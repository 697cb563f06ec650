// Helpers shared by the evaluator's files.
#pragma once
#include "builtins/data/arrays.h"
#include "engine/context.h"
#include "engine/keyword_entry.h"
#include "engine/number_text.h"
#include "engine/user_functions.h"

constexpr uint16_t ERR_UNINITIALIZED_ELEMENT = 1640;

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
// Calls a builtin, host, extender or user-defined function with arguments already evaluated (count
// cells, released here), as a call in a statement's text hands them over. The cell before the first
// must exist: a user function's call lends it (unchanged) as its unused cell 0. lent: the text forms
// the cells were lent (LENT_BITS an argument), which their release leaves alone.
void CallWithArguments(BDS *ctx, const char *name, uint32_t id, resultants *result, resultants *arguments,
                       int count, uint32_t lent);

// Adds the text of a message to the extra error information.
void AddErrorHint(BDS *ctx, uint32_t messageId);

// Counts one more holder of an array for a cell that keeps a reference of its own. A fresh array
// (one holder: the temporary that made it) counts as held twice, since the array is freed when a
// release finds two holders or fewer.
void ShareArray(void *header);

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
