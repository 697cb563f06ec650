// Average, Max and Min: builtins that read any number of arguments from the token stream.
#include "builtins/data/math.h"
#include "engine/error_numbers.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/tokenizer.h"

namespace {

constexpr uint16_t COMMA = KeywordId(","), CLOSE = KeywordId(")");

bool IsIntegerValue(BDS *ctx, resultants *cell) {
  // A whole float is no integer here; integer text and integer values are.
  uint16_t saved = ctx->ErrorNumber;
  bool integer = ConvertToInteger(ctx, cell, 0) != 0;
  // A failed conversion is merely the answer "no" here; left in place, its error would end the
  // caller's loop.
  ctx->ErrorNumber = saved;
  return integer;
}

}  // namespace

// Takes one argument per pass until the closing parenthesis. Each error return frees the cell if
// one is in use and leaves the result unwritten.
void Average(BDS *ctx, resultants *result, resultants *, int32_t id) {
  const bool average = id == KeywordId("average"), maximum = id == KeywordId("max");
  // Max and Min start from far-off bounds so that ordinary arguments replace them: Max(3, 7) goes
  // from -1e305 to 3 to 7.
  double running = average ? 0.0 : maximum ? -1e305 : 1e305;
  int32_t count = 0;
  bool allIntegers = true;
  for (;;) {
    // Steps past the opening parenthesis or the comma; the expression then leaves the token after
    // it current, which is tested below.
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    resultants cell;
    InitValue(ctx, &cell, CELL_TEMP, 0);
    ProcessSubExpression(ctx, &cell, 0, 0, nullptr);
    if (ctx->ErrorNumber) {
      FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
      return;
    }
    bool closing = ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == CLOSE;
    if (!closing && !(ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == COMMA)) {
      FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
      ctx->ErrorNumber = ERR_AVERAGE_SYNTAX;
      return;
    }
    // Must precede ConvertToFloat: once the cell is a float, even a whole number no longer counts
    // as an integer.
    if (!average && !IsIntegerValue(ctx, &cell)) allIntegers = false;
    if (!ConvertToFloat(ctx, &cell)) {
      FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
      ctx->ErrorNumber = ERR_NOT_NUMBER;
      return;
    }
    double x = cell.f;
    FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
    if (average) {
      running += x;
      ++count;
    } else if (maximum ? x > running : !(x > running)) {
      running = x;
    }
    if (closing) break;
  }
  // The count is at least 1, since the loop ends only after an argument was added: Average(1, 2)
  // is 3 / 2 = 1.5.
  result->f = average ? running / count : running;
  result->type = TF_FLOAT;
  // Max(2, 7) becomes the integer 7, but a single float argument keeps the result a float.
  if (!average && allIntegers) ConvertToInteger(ctx, result, 1);
}
