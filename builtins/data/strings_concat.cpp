// StrCat: reads any number of values from the script and joins their texts.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/tokenizer.h"

namespace {

constexpr int MAX_CAT_ARGUMENTS = 1024;
constexpr uint16_t COMMA_ID = KeywordId(",");
constexpr uint16_t CLOSE_ID = KeywordId(")");

bool CurrentTokenIs(BDS *ctx, uint16_t id) { return ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == id; }

// The argument cells: a few on the stack, the full block of MAX_CAT_ARGUMENTS only for a call
// with more (allocating and clearing it for every call would cost more than the joining).
class CatCells {
 public:
  ~CatCells() {
    if (block_) {
      GlobalUnlock(block_);
      GlobalFree(block_);
    }
  }
  resultants *cells() { return cells_; }
  // Room for one more cell; false with 1588 when the block cannot be had.
  bool Room(BDS *ctx, int count) {
    if (count < capacity_) return true;
    block_ = GlobalAlloc(GMEM_MOVEABLE, MAX_CAT_ARGUMENTS * sizeof(resultants));
    auto *big = block_ ? static_cast<resultants *>(GlobalLock(block_)) : nullptr;
    if (!big) {
      if (block_) GlobalFree(block_);
      block_ = nullptr;
      ctx->ErrorNumber = ERR_NO_MEMORY;
      return false;
    }
    memcpy(big, local_, sizeof local_);
    cells_ = big;
    capacity_ = MAX_CAT_ARGUMENTS;
    return true;
  }

 private:
  resultants local_[16];
  resultants *cells_ = local_;
  int capacity_ = 16;
  HGLOBAL block_ = nullptr;
};

// Evaluates the arguments from the token after "(" up to ")" into the cells; count says how many
// cells hold values to free. False with the error number set.
bool ReadArguments(BDS *ctx, CatCells &cells, int *count) {
  for (;;) {
    // A further argument after the last cell is refused, not read past the block.
    if (*count == MAX_CAT_ARGUMENTS) {
      ctx->ErrorNumber = ERR_CAT_SYNTAX;
      return false;
    }
    if (!cells.Room(ctx, *count)) return false;
    get_token(ctx);
    if (ctx->ErrorNumber) return false;
    resultants *cell = &cells.cells()[(*count)++];
    InitValue(ctx, cell, CELL_TEMP, 0);
    ProcessSubExpression(ctx, cell, 0, 0, nullptr);
    if (ctx->ErrorNumber) return false;
    if (CurrentTokenIs(ctx, CLOSE_ID)) return true;
    if (!CurrentTokenIs(ctx, COMMA_ID)) {
      ctx->ErrorNumber = ERR_CAT_SYNTAX;
      return false;
    }
  }
}

template <class T>
void Join(BDS *ctx, resultants *result, resultants *cells, int count) {
  using Ch = typename T::Ch;
  for (int k = 0; k < count; ++k) {
    int ok = sizeof(Ch) == 1 ? ConvertToAnsi(ctx, &cells[k]) : ConvertToUnicode(ctx, &cells[k]);
    if (!ok) {
      ctx->ErrorNumber = ERR_NOT_STRING;
      return;
    }
  }
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    for (int k = 0; k < count; ++k) {
      const Ch *text = ArgText<T>(ctx, cells, k);
      sink.Put(text, T::Units(text));
    }
  });
}

}  // namespace

void StrCatValues(BDS *ctx, resultants *result, resultants *cells, int count) {
  bool wide = false;
  for (int k = 0; k < count; ++k) wide = wide || (cells[k].type & (TF_WIDE | TF_VARIANT));
  if (wide) Join<WideText>(ctx, result, cells, count);
  else Join<AnsiText>(ctx, result, cells, count);
}

void StrCat(BDS *ctx, resultants *result, resultants *) {
  CatCells block;
  int count = 0;
  if (ReadArguments(ctx, block, &count)) StrCatValues(ctx, result, block.cells(), count);
  for (int k = 0; k < count; ++k) FreeValue(ctx, &block.cells()[k], NO_SLOT, CELL_TEMP);
}
