/*
 * Sorts the result of a floating-point call into an error kind, then turns that kind into a
 * pending error number and a substitute return value. Callers run ClearMathStatus, the math
 * function, then CheckMathResult, which hands a record to MathErrHook.
 */
#include "engine/math_errors.h"
#include "engine/error_numbers.h"
#include "engine/values.h"
#include <cfenv>
#include <cfloat>
#include <cmath>

int MathErrHook(MathErrorRecord *record) {
  uint32_t error = 0;
  switch (record->type) {
    case MATH_DOMAIN: error = ERR_MATH_DOMAIN; break;
    case MATH_SINGULARITY: error = ERR_MATH_SINGULARITY; break;
    case MATH_OVERFLOW: error = ERR_FLOAT_TOO_LARGE; break;
    case MATH_TOTAL_LOSS: error = ERR_MATH_TOTAL_LOSS; break;
    case MATH_PARTIAL_LOSS: error = ERR_MATH_PARTIAL_LOSS; break;
    case MATH_UNDERFLOW:
      record->retval = 0.0;
      return 1;
    default: error = ERR_MATH_UNKNOWN; break;
  }
  PendingFloatError() = error;
  record->retval = 1.0;
  return 1;
}

// The status flags are sticky: a divide-by-zero left by earlier work would make a plain overflow
// count as a singularity.
void ClearMathStatus() { std::feclearexcept(FE_ALL_EXCEPT); }

// A NaN or infinity that came in through an argument is passed on without an error. exp(1000)
// turns a finite, nonzero argument into infinity, so it counts as an overflow and returns 1.0.
double CheckMathResult(const char *name, int argCount, double arg1, double arg2, double result) {
  bool argNan = std::isnan(arg1) || (argCount > 1 && std::isnan(arg2));
  bool argInf = std::isinf(arg1) || (argCount > 1 && std::isinf(arg2));
  bool argZero = arg1 == 0.0 || (argCount > 1 && arg2 == 0.0);
  int type = 0;
  if (std::isnan(result) && !argNan) {
    type = MATH_DOMAIN;
  } else if (std::isinf(result) && !argNan && !argInf) {
    // A pole (pow(0, -1), log(0)) raises divide-by-zero; a library may return the infinity without
    // raising anything, so a zero argument counts as the pole too.
    type = std::fetestexcept(FE_DIVBYZERO) || argZero ? MATH_SINGULARITY : MATH_OVERFLOW;
  } else if (std::fabs(result) < DBL_MIN && result != 0.0 && std::fetestexcept(FE_UNDERFLOW)) {
    type = MATH_UNDERFLOW;
  }
  if (!type) return result;
  MathErrorRecord record{type, name, arg1, argCount > 1 ? arg2 : 0.0, result};
  MathErrHook(&record);
  return record.retval;
}
