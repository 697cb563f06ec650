// Micro-benchmark of the statement loop: whole scripts run through ProcessBatchLines on a context
// made by the initialisation phases, timed with the performance counter. Reports nanoseconds per
// executed line and the string heap in use before and after each script.
//   wine build/bin/statement_bench.exe [scale [label]]   (label: run only the scripts whose label has it)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "engine/string_heap.h"
#include "tests/unit/script_runner.h"

namespace {

struct Script {
  const char *label;
  std::string text;
  double lines;   // lines the loop executes, per unit of scale
};

std::string Replace(std::string text, const std::string &mark, long value) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), std::to_string(value));
  return text;
}

// Bytes of the string heap in use: the blocks between the header and the end marked as used.
uint64_t HeapInUse(BDS *ctx) {
  uint64_t used = 0;
  for (uint64_t b = HEAP_HEADER_SIZE; b < ctx->HeapEnd;) {
    const uint64_t *w = reinterpret_cast<const uint64_t *>(ctx->HeapBase + b);
    if (w[1] == 0) break;
    if (w[0] == HEAP_TAG_USED) used += w[1];
    b += w[1];
  }
  return used;
}

double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return double(t.QuadPart) / double(f.QuadPart);
}

// Processor time of this thread in seconds (coarse, but blind to other processes' load).
double ThreadTime() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME &t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7; };
  return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char **argv) {
  const long scale = argc > 1 ? atol(argv[1]) : 100000;
  const char *only = argc > 2 ? argv[2] : "";
  const Script scripts[] = {
      {"counting loop", "i = 0\nn = 0\nWhile i < $N\n  i = i + 1\n  n = n + 2\nEndWhile\n", 4},
      // Tracing switched off again, with its target still set: the loop must cost what it costs untraced.
      {"counting loop, trace off",
       "x = DebugTrace(100, 'qor_bench_trace.txt')\nx = DebugTrace(0)\n"
       "i = 0\nn = 0\nWhile i < $N\n  i = i + 1\n  n = n + 2\nEndWhile\n",
       4},
      {"empty lines and comments", "i = 0\nWhile i < $N\n\n  ; a comment\n  i = i + 1\nEndWhile\n", 4},
      {"compound assignment", "i = 0\nWhile i < $N\n  i += 1\nEndWhile\n", 3},
      {"If in a loop", "i = 0\nk = 0\nWhile i < $N\n  If i mod 2 == 0 Then k = k + 1\n  i = i + 1\nEndWhile\n", 4},
      {"For loop", "k = 0\nFor i = 1 To $N\n  k = k + i\nNext\n", 2},
      {"array fill and sum",
       "a = ArrDimension($N)\ni = 0\nWhile i < $N\n  a[i] = i\n  i = i + 1\nEndWhile\n"
       "s = 0\ni = 0\nWhile i < $N\n  s = s + a[i]\n  i = i + 1\nEndWhile\n",
       8},
      {"string building", "s = ''\ni = 0\nWhile i < $N / 10\n  s = s : 'x'\n  i = i + 1\nEndWhile\n", 0.3},
      {"user function", "#DefineFunction f(x)\n  Return x + 1\n#EndFunction\ni = 0\nWhile i < $N / 10\n  i = f(i)\nEndWhile\n",
       0.4},
      // fib(15): 1973 calls, 2959 lines, each call a user-function call from an expression
      {"recursive function",
       "#DefineFunction fib(n)\n  If n < 2 Then Return n\n  Return fib(n - 1) + fib(n - 2)\n#EndFunction\n"
       "i = 0\nWhile i < $N / 10000\n  v = fib(15)\n  i = i + 1\nEndWhile\n",
       0.2962},
  };
  ScriptRunner r;
  printf("%-26s %10s %12s %12s %12s %8s\n", "script", "lines", "ns per line", "cpu ns", "heap before", "after");
  for (const Script &s : scripts) {
    if (!strstr(s.label, only)) continue;
    const std::string text = Replace(s.text, "$N", scale);
    r.Run(Replace(s.text, "$N", 10));   // warm-up: variables and the heap settle
    const uint64_t before = HeapInUse(r.ctx());
    // The best of a few runs: other processes of the machine only ever add time.
    double seconds = 1e30, cpu = 1e30;
    int answer = 1;
    for (int k = 0; k < 5 && answer == 1; ++k) {
      const double start = Now(), startCpu = ThreadTime();
      answer = r.Run(text);
      const double spent = Now() - start, spentCpu = ThreadTime() - startCpu;
      if (spent < seconds) seconds = spent;
      if (spentCpu < cpu) cpu = spentCpu;
    }
    const uint64_t after = HeapInUse(r.ctx());
    const double lines = s.lines * double(scale);
    if (answer != 1) {
      printf("%-26s failed: answer %d, error %u\n", s.label, answer, r.ctx()->LastErrorNumber);
      continue;
    }
    printf("%-26s %10.0f %12.1f %12.1f %12llu %8llu\n", s.label, lines, seconds * 1e9 / lines, cpu * 1e9 / lines,
           static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
  }
  return 0;
}
