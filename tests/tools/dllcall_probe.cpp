// A DLL whose exports show what DllCall passed and how it takes what comes back.
#include <windows.h>
#include <cstdint>

extern "C" {

// Twenty arguments, integers and doubles alternating in pairs; each weighted by its position so
// that a value in the wrong place changes the answer.
double WeightedSum(int64_t a1, double a2, double a3, int64_t a4, int64_t a5, double a6,
                                         double a7, int64_t a8, int64_t a9, double a10, double a11, int64_t a12,
                                         int64_t a13, double a14, double a15, int64_t a16, int64_t a17,
                                         double a18, double a19, int64_t a20) {
  const double v[] = {double(a1), a2,  a3,  double(a4),  double(a5),  a6,  a7,  double(a8),  double(a9),  a10,
                      a11,        double(a12), double(a13), a14, a15, double(a16), double(a17), a18, a19, double(a20)};
  double sum = 0;
  for (int i = 0; i < 20; ++i) sum += (i + 1) * v[i];
  return sum;
}

// The four register positions as doubles.
double Halve(double a, double b, double c, double d) { return (a - b + c - d) / 2; }

int64_t TwoToThe32() { return int64_t(1) << 32; }

int64_t Echo64(int64_t value) { return value; }

const wchar_t *NullText() { return nullptr; }

const wchar_t *WideGreeting() { return L"h\u00e9llo"; }

// The word argument arrives zero-extended, the long one sign-extended.
int64_t Widened(int64_t word, int64_t sign) { return word == 0xFFFF && sign == -1; }

int64_t IsNull(void *p) { return p == nullptr; }

int32_t Fifth() { return 555; }

void WriteThroughNull() { *static_cast<volatile int *>(nullptr) = 1; }

void RaiseCustom() { RaiseException(0xE0001234, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

// Its code is what GetLastError says right after the call.
int32_t SetsLastError(int32_t code) {
  SetLastError(DWORD(code));
  return 7;
}
}
