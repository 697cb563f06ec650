/*
 * Evaluates the one-argument float builtins through a table and draws bounded random integers.
 * FloatMathFunction finds the entry for the keyword id, runs its C library call and passes the
 * outcome through the math-error check. An error waits in a pending slot until the float is
 * stored, then moves to the context, so the result is written even when an error is recorded.
 */
#include "builtins/data/math.h"
#include "engine/error_numbers.h"
#include <cmath>
#include <cstdlib>
#include "engine/keywords.h"
#include "engine/math_errors.h"

namespace {

struct MathFunction {
  uint16_t id;
  const char *name;
  double (*call)(double);
};

// The name is the C function's, handed to the error check, and can differ from the keyword (loge
// is log); a null name skips that check.
const MathFunction MATH_FUNCTIONS[] = {
    {KeywordId("acos"), "acos", [](double x) { return std::acos(x); }},
    {KeywordId("asin"), "asin", [](double x) { return std::asin(x); }},
    {KeywordId("atan"), "atan", [](double x) { return std::atan(x); }},
    {KeywordId("ceiling"), "ceil", [](double x) { return std::ceil(x); }},
    {KeywordId("cos"), "cos", [](double x) { return std::cos(x); }},
    {KeywordId("cosh"), "cosh", [](double x) { return std::cosh(x); }},
    {KeywordId("exp"), "exp", [](double x) { return std::exp(x); }},
    {KeywordId("fabs"), nullptr, [](double x) { return x < 0 ? -x : x; }},
    {KeywordId("floor"), "floor", [](double x) { return std::floor(x); }},
    {KeywordId("log10"), "log10", [](double x) { return std::log10(x); }},
    {KeywordId("loge"), "log", [](double x) { return std::log(x); }},
    {KeywordId("sin"), "sin", [](double x) { return std::sin(x); }},
    {KeywordId("sinh"), "sinh", [](double x) { return std::sinh(x); }},
    {KeywordId("sqrt"), "sqrt", [](double x) { return std::sqrt(x); }},
    {KeywordId("tan"), "tan", [](double x) { return std::tan(x); }},
    {KeywordId("tanh"), "tanh", [](double x) { return std::tanh(x); }},
};

}  // namespace

void FloatMathFunction(BDS *ctx, int32_t id, resultants *result, double x) {
  PendingFloatError() = 0;
  // An id without an entry yields the argument unchanged.
  double value = x;
  for (const MathFunction &f : MATH_FUNCTIONS) {
    if (f.id != id) continue;
    if (f.name) {
      ClearMathStatus();
      value = CheckMathResult(f.name, 1, x, 0.0, f.call(x));
    } else {
      value = f.call(x);  // the absolute value cannot fail
    }
    break;
  }
  result->f = value;
  result->type = TF_FLOAT;
  MovePendingFloatError(ctx);
  // Runs after the move, so a NaN ends with this number whatever was pending; a NaN given to fabs
  // also ends here.
  if (std::isnan(value)) ctx->ErrorNumber = ERR_NAN_RESULT;
}

int32_t Random(BDS *, int32_t max) {
  if (max < 1) return 0;
  uint64_t r1 = uint64_t(rand()), r2 = uint64_t(rand()), r3 = uint64_t(rand());
  // The Microsoft runtime's rand gives 15 bits, so three draws fill 45, enough to cover the whole
  // int32_t range. The 64-bit max + 1 cannot overflow; max 9 takes the remainder by 10, giving 0
  // to 9.
  uint64_t wide = r3 << 30 | r2 << 15 | r1;
  return int32_t(wide % (uint64_t(max) + 1));
}
