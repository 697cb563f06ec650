// Micro-benchmark of the expression evaluator: statements evaluated through ProcessSubExpression
// on a context made by the initialisation phases, reported in nanoseconds per statement.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "engine/evaluator.h"
#include "engine/tokenizer.h"
#include "tests/unit/test_support.h"

namespace {

struct Statement {
  const char *label;
  const char *line;
};

// Integer statements first: they are the hot path that must not touch the string heap.
const Statement Mix[] = {
    {"integer increment", "x = x + 1"},
    {"integer arithmetic", "y = (x * 3 + 7) mod 1000 - x / 2"},
    {"compound assignment", "n += 3"},
    {"comparison and logic", "z = x > 5 && y < 1000 || n == 0"},
    {"integer power", "p = 3 ** 13"},
    {"float arithmetic", "f = f * 1.0001 + 0.5"},
    {"concatenation", "s = \"abc\" : x"},
    {"text comparison", "t = \"abc\" < \"abd\""},
    {"element store", "a[x mod 100] = x"},
    {"element read", "v = a[7] + a[8]"},
    {"builtin call", "b = abs(-x)"},
};

double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return double(t.QuadPart) / double(f.QuadPart);
}

// Evaluates the line count times; false when it fails.
bool Repeat(BDS *ctx, const char *line, long count) {
  for (long i = 0; i < count; ++i) {
    ctx->prog = line;
    ctx->token_type = 0;
    ctx->ErrorNumber = 0;
    get_token(ctx);
    resultants r = {};
    r.type = TF_INT;
    ProcessSubExpression(ctx, &r, 1, 0, nullptr);
    FreeValue(ctx, &r, NO_SLOT, CELL_TEMP);
    if (ctx->ErrorNumber) {
      fprintf(stderr, "\"%s\" failed with error %u\n", line, ctx->ErrorNumber);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  long count = argc > 1 ? atol(argv[1]) : 200000;
  TestContext t;
  BDS *ctx = t.ctx();
  for (const char *setup : {"x = 0", "n = 0", "f = 1.0", "a[99] = 0", "a[7] = 1", "a[8] = 2"})
    if (!Repeat(ctx, setup, 1)) return 1;
  printf("%-24s %12s\n", "statement", "ns each");
  double total = 0;
  for (const Statement &s : Mix) {
    Repeat(ctx, s.line, count / 10);   // warm-up
    double start = Now();
    if (!Repeat(ctx, s.line, count)) return 1;
    double ns = (Now() - start) * 1e9 / double(count);
    total += ns;
    printf("%-24s %12.1f   %s\n", s.label, ns, s.line);
  }
  printf("%-24s %12.1f\n", "mix (mean)", total / double(sizeof Mix / sizeof Mix[0]));
  return 0;
}
