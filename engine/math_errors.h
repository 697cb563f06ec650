// Floating-point errors of the runtime's math functions, turned into the pending error of
// values.h. The runtime does not report them through a hook, so callers classify each result.
#pragma once
#include <cstdint>

// Kinds of a math error, as the runtime's error record numbers them.
enum : int {
  MATH_DOMAIN = 1,
  MATH_SINGULARITY = 2,
  MATH_OVERFLOW = 3,
  MATH_UNDERFLOW = 4,
  MATH_TOTAL_LOSS = 5,
  MATH_PARTIAL_LOSS = 6,
};

// The runtime's math error record.
struct MathErrorRecord {
  int type;
  const char *name;
  double arg1;
  double arg2;
  double retval;
};

// Records the pending error of a failed math function and sets the value the function returns:
// 1.0, or 0.0 for an underflow (which records nothing). Always 1 (handled).
int MathErrHook(MathErrorRecord *record);

// Clears the floating-point status before a math function is called.
void ClearMathStatus();
// Checks the result of a math function called after ClearMathStatus with the given arguments
// (arg2 ignored when argCount is 1); on a failure goes through MathErrHook and returns the value
// it sets, else returns the result.
double CheckMathResult(const char *name, int argCount, double arg1, double arg2, double result);
