// A DLL whose exports show what DllCall passed and how it takes what comes back.
#include <windows.h>
#include <cstdint>
#include <cstring>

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

// Callers of callbacks: each calls back with arguments the tests know.
extern "C" {

// Six arguments, integers and doubles alternating (registers and stack); the callback's RAX whole,
// so that a word return shows whether it came back zero-extended.
int64_t CallSixMixed(uint64_t (*callback)(int64_t, double, int64_t, double, int64_t, double)) {
  return int64_t(callback(-1, 2.5, 3, 4.25, 5, 6.5));
}

double CallSixDoubles(double (*callback)(double, double, double, double, double, double)) {
  return callback(0.5, 1.5, 2.5, 3.5, 4.5, 5.5);
}

int64_t CallSixteen(int64_t (*callback)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                        int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t)) {
  return callback(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -15, 16);
}

int64_t CallTexts(int64_t (*callback)(const char *, const wchar_t *, const char *, const wchar_t *, void *)) {
  return callback("ansi", L"wide \u20ac", nullptr, nullptr, reinterpret_cast<void *>(1234));
}

// A text whose terminator would lie in a page that cannot be read: "abc" at the end of a readable page.
int64_t CallUnterminated(int64_t (*callback)(const char *)) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  char *two = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!two) return -1;
  DWORD old;
  VirtualProtect(two + page, page, PAGE_NOACCESS, &old);
  memcpy(two + page - 3, "abc", 3);
  int64_t answer = callback(two + page - 3);
  VirtualFree(two, 0, MEM_RELEASE);
  return answer;
}

// Calls the callback with value on a thread of its own; what the callback answered there.
struct ThreadCall {
  int64_t (*callback)(int64_t);
  int64_t value;
  int64_t answer;
};
DWORD WINAPI RunThreadCall(void *p) {
  auto *call = static_cast<ThreadCall *>(p);
  call->answer = call->callback(call->value);
  return 0;
}
int64_t CallOnThread(int64_t (*callback)(int64_t), int64_t value) {
  ThreadCall call{callback, value, -1};
  HANDLE thread = CreateThread(nullptr, 0, RunThreadCall, &call, 0, nullptr);
  if (!thread) return -2;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return call.answer;
}

// Keeps a callback's address for a later call, as a native library that registered it would.
int64_t (*g_kept)(int64_t) = nullptr;
void KeepCallback(int64_t (*callback)(int64_t)) { g_kept = callback; }
int64_t CallKept(int64_t value) { return g_kept ? g_kept(value) : -1; }
}
