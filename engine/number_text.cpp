/*
 * Turns integers and floats into text and back, for char and wide strings, and also holds bounded
 * string copies and memory probes. The exported functions are mostly thin wrappers that pick the
 * character type and integer width for templates in the unnamed namespace. Float text goes through
 * exact big-integer arithmetic: a double is expanded to all its decimal digits, rounded once and
 * laid out, while text is gathered into digits and a power of ten and then divided out to the
 * nearest double. The context supplies the Decimals setting and receives error numbers; many
 * functions take none and report failure only through their result.
 */
#include "engine/number_text.h"
#include "engine/error_numbers.h"
#include <cmath>
#include <cstring>

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ---- bounded copies -------------------------------------------------------------------------

// Copies at most size - 1 units; a two-unit character that does not fit whole is left out.
template <class Ch, class IsLead>
void CopyBounded(BDS *ctx, Ch *destination, const Ch *source, size_t size, IsLead isLead) {
  // A null pointer is reported through the error number, if there is a context, and the
  // destination stays untouched.
  if (!destination || !source) {
    if (ctx) ctx->ErrorNumber = ERR_NULL_TEXT_POINTER;
    return;
  }
  // With no room even for the terminator nothing is written, and size - 1 below would wrap to a
  // huge limit.
  if (size == 0) return;
  size_t limit = size - 1, i = 0;
  while (i < limit && source[i]) {
    // A lead unit right before the terminator has no partner, so it is copied as an ordinary unit;
    // stepping by two there would run past the end of the source.
    if (isLead(source[i]) && source[i + 1]) {
      // With size 4 and two plain units already copied, limit is 3, so a pair would need index 4
      // and is dropped whole: the result is two units and the terminator.
      if (i + 2 > limit) break;
      destination[i] = source[i];
      destination[i + 1] = source[i + 1];
      i += 2;
    } else {
      destination[i] = source[i];
      ++i;
    }
  }
  destination[i] = 0;
}

// The size is that of the whole destination, not of the space left in it.
template <class Ch, class IsLead>
void AppendBounded(BDS *ctx, Ch *destination, const Ch *source, size_t size, IsLead isLead) {
  if (!destination || !source) {
    if (ctx) ctx->ErrorNumber = ERR_NULL_TEXT_POINTER;
    return;
  }
  // The scan stops at size, so a destination without a terminator is not read beyond its buffer;
  // the next test then leaves it as it is.
  size_t length = 0;
  while (length < size && destination[length]) ++length;
  if (length + 1 >= size) return;
  CopyBounded(ctx, destination + length, source, size - length, isLead);
}

// Decides lead bytes by the given code page, so the same bytes can be cut at different places
// under different code pages.
struct AnsiLead {
  UINT codePage;
  bool operator()(char c) const { return IsDBCSLeadByteEx(codePage, static_cast<BYTE>(c)) != 0; }
};
// Wide text has no lead units here, so it may be cut after any unit.
struct NoLead {
  bool operator()(wchar_t) const { return false; }
};

// ---- integer text ---------------------------------------------------------------------------

template <class Ch, class U, class S>
void WriteInteger(S value, Ch *buffer, int64_t radix) {
  // The buffer's size is not known here. The caller must allow for the longest result: a sign, 64
  // binary digits and a terminator for a 64-bit value in radix 2.
  if (!buffer) return;
  if (radix < 2 || radix > 36) radix = 10;  // callers pass 2 to 36; never divide by a bad radix
  // Negating in the unsigned type keeps the most negative value correct: for 32 bits, 0 -
  // 0x80000000 is again 0x80000000, the right magnitude, where a signed negation would overflow.
  U magnitude = value < 0 ? U(0) - U(value) : U(value);
  Ch digits[66];
  int n = 0;
  // Digits come out lowest first and are reversed on copying. The test at the end of the loop
  // makes zero yield one "0".
  do {
    digits[n++] = Ch(kDigits[magnitude % U(radix)]);
    magnitude /= U(radix);
  } while (magnitude);
  Ch *p = buffer;
  if (value < 0) *p++ = Ch('-');
  while (n) *p++ = digits[--n];
  *p = 0;
}

// Reads an optional sign and digits after leading blanks and stops at the first other character,
// so "12ab" gives 12 and text without digits gives 0. The unsigned arithmetic wraps on overflow
// instead of being undefined: "4294967295" read as 32 bits comes back from TextToIntA as -1.
template <class U, class Ch>
U ReadDecimal(const Ch *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  U value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + U(*text - '0');
  return negative ? U(0) - value : value;
}

template <class Ch>
int IsDigitIn(Ch c, bool hex) {
  if (c >= '0' && c <= '9') return 1;
  return hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
}

// Checks only the shape: blanks, one optional sign, digits, blanks. No digit is required, so null,
// empty text and a lone sign pass too, which matches the readers' answer of 0 for them. The range
// of the number is not checked.
template <class Ch>
int IsNumberText(const Ch *text, bool hex) {
  if (!text) return 1;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+' || *text == '-') ++text;
  while (IsDigitIn(*text, hex)) ++text;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == 0;
}

// Stricter than the decimal reader: blanks, signs and digits outside the radix give -2, and a bad
// radix gives -1. Null or empty text gives 0. Letters count in either case, and the value wraps at
// 32 bits.
template <class Ch>
int32_t ReadRadix(const Ch *text, int radix) {
  if (radix < 2 || radix > 36) return -1;
  if (!text) return 0;
  uint32_t value = 0;
  for (; *text; ++text) {
    Ch c = *text;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else return -2;
    if (digit >= radix) return -2;
    value = value * uint32_t(radix) + uint32_t(digit);
  }
  return int32_t(value);
}

// ---- exact decimal arithmetic for float text --------------------------------------------------

// An unsigned big integer, 32-bit limbs, least significant first. Large enough for the exact
// value of any double and for the scaled quotients of the text reader.
struct Big {
  // Only the first n limbs hold values; those above are uninitialised. The top used limb must not
  // be zero, and zero itself is n == 0. Compare and BitLength depend on this, so each operation
  // that can shrink the number ends with Trim.
  static constexpr int kLimbs = 140;
  uint32_t w[kLimbs];
  int n = 0;

  explicit Big(uint64_t v = 0) {
    while (v) {
      w[n++] = uint32_t(v);
      v >>= 32;
    }
  }
  bool IsZero() const { return n == 0; }
  void Trim() {
    while (n && !w[n - 1]) --n;
  }
  // Multiplies by m and adds in one pass. The 64-bit step cannot overflow, since the product of
  // two 32-bit values plus a 32-bit carry still fits. On a zero number the addend alone becomes
  // the first limb.
  void MulAdd(uint32_t m, uint32_t add) {
    uint64_t carry = add;
    for (int i = 0; i < n; ++i) {
      uint64_t t = uint64_t(w[i]) * m + carry;
      w[i] = uint32_t(t);
      carry = t >> 32;
    }
    if (carry && n < kLimbs) w[n++] = uint32_t(carry);
  }
  // Divides in place from the top limb down and returns the remainder. Each remainder is below d,
  // so each partial quotient fits in 32 bits.
  uint32_t DivSmall(uint32_t d) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint64_t t = (rem << 32) | w[i];
      w[i] = uint32_t(t / d);
      rem = t % d;
    }
    Trim();
    return uint32_t(rem);
  }
  void ShiftLeft(int bits) {
    if (!n || bits <= 0) return;
    int limbs = bits / 32, rest = bits % 32;
    // One extra limb takes the bits pushed out of the top; Trim removes it again when it stays
    // zero.
    int top = n + limbs + 1;
    if (top > kLimbs) top = kLimbs;
    // Runs from the top down because each limb is built from lower ones that must still hold their
    // old values.
    for (int i = top - 1; i >= 0; --i) {
      int src = i - limbs;
      uint32_t hi = src >= 0 && src < n ? w[src] : 0;
      uint32_t lo = src - 1 >= 0 && src - 1 < n ? w[src - 1] : 0;
      // The case rest == 0 is separate because shifting a 32-bit value by 32 is undefined.
      w[i] = rest ? (hi << rest) | (lo >> (32 - rest)) : hi;
    }
    n = top;
    Trim();
  }
  void ShiftRight1() {
    for (int i = 0; i < n; ++i) w[i] = (w[i] >> 1) | (i + 1 < n ? w[i + 1] << 31 : 0);
    Trim();
  }
  // A zero limb must not reach __builtin_clz, whose result is undefined for 0; the trimmed top
  // limb ensures that.
  int BitLength() const { return n ? 32 * (n - 1) + (32 - __builtin_clz(w[n - 1])) : 0; }
  void MulPow5(int k) {
    // 1220703125 is 5^13, the largest power of five that fits in a limb; taking 13 factors at a
    // time saves passes over the number.
    for (; k >= 13; k -= 13) MulAdd(1220703125u, 0);
    uint32_t m = 1;
    while (k--) m *= 5;
    if (m > 1) MulAdd(m, 0);
  }
  void MulPow10(int k) {
    for (; k >= 9; k -= 9) MulAdd(1000000000u, 0);
    uint32_t m = 1;
    while (k--) m *= 10;
    if (m > 1) MulAdd(m, 0);
  }
};

int Compare(const Big &a, const Big &b) {
  // With both numbers trimmed, the one with more limbs is the larger, so limbs are compared only
  // when the counts match.
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// Works in place, and a borrow left at the top would be lost, hence the precondition.
// DecimalToDouble compares before each call.
void Subtract(Big &a, const Big &b) {  // a >= b
  int64_t borrow = 0;
  for (int i = 0; i < a.n; ++i) {
    int64_t t = int64_t(a.w[i]) - (i < b.n ? b.w[i] : 0) - borrow;
    borrow = t < 0;
    a.w[i] = uint32_t(t);
  }
  a.Trim();
}

// The exact decimal digits of a finite non-zero magnitude: 0.d1 d2 ... dn times 10^point, with
// no leading or trailing zero digits.
struct Digits {
  // Not terminated; n gives the length, and n == 0 stands for zero. For example, 0.0625 is held as
  // the digits 625 with point -1.
  char d[800];
  int n = 0;
  int point = 0;
};

void ExactDigits(double x, Digits &out) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int biased = int((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  // A denormal has no hidden bit and counts in units of 2^-1074. For the others the exponent bias
  // 1023 and the 52 fraction bits together give 1075.
  int e2 = -1074;
  if (biased) {
    mantissa |= uint64_t(1) << 52;
    e2 = biased - 1075;
  }
  out.n = 0;
  out.point = 0;
  if (!mantissa) return;
  // Moving factors of two into the exponent keeps the later product small. The value 8.0 ends as
  // mantissa 1 with e2 = 3 and so takes the integer branch.
  while (!(mantissa & 1)) {
    mantissa >>= 1;
    ++e2;
  }
  Big b(mantissa);
  int fraction = 0;
  if (e2 >= 0) {
    b.ShiftLeft(e2);
  } else {
    // For 0.0625 the mantissa is 1 and e2 is -4, so b becomes 5^4 = 625 with four decimals.
    b.MulPow5(-e2);  // m / 2^k = m * 5^k / 10^k
    fraction = -e2;
  }
  char reversed[820];
  int len = 0;
  // Each division peels off the nine lowest decimal digits, so the buffer fills in reverse and the
  // last chunk may leave leading zeros to strip.
  while (!b.IsZero()) {
    uint32_t chunk = b.DivSmall(1000000000u);
    for (int i = 0; i < 9; ++i, chunk /= 10) reversed[len++] = char('0' + chunk % 10);
  }
  while (len && reversed[len - 1] == '0') --len;
  int first = 0;
  while (first < len && reversed[first] == '0') ++first;  // trailing zeros of the number
  // Set from the full length before the trailing zeros are skipped, as dropping those does not
  // move the decimal point: 625 with four decimals gives 3 - 4 = -1.
  out.point = len - fraction;
  for (int i = len - 1; i >= first; --i) out.d[out.n++] = reversed[i];
}

// Keeps the first `keep` digits, rounding half away from zero (the digits are exact).
void RoundDigits(Digits &g, int keep) {
  if (keep >= g.n) return;
  // The cut lies more than one place above the first digit, so the value is below half a unit of
  // the last place kept and becomes zero. When keep is 0 the first digit still decides: 0.6
  // rounded to no decimals becomes 1.
  if (keep < 0) {
    g.n = 0;
    return;
  }
  bool up = g.d[keep] >= '5';
  g.n = keep;
  if (up) {
    // Nines at the end turn into zeros, which are simply cut off. If all kept digits are nines,
    // one "1" remains and the point moves up: 9996 with point 1 and keep 3 becomes 1 with point 2,
    // that is 10.
    int i = keep - 1;
    while (i >= 0 && g.d[i] == '9') --i;
    if (i < 0) {
      g.d[0] = '1';
      g.n = 1;
      ++g.point;
    } else {
      ++g.d[i];
      g.n = i + 1;
    }
  }
  while (g.n && g.d[g.n - 1] == '0') --g.n;
}

// Positions outside the stored digits read as zero, which supplies both the zeros right after the
// decimal point and the padding at the end.
char DigitAt(const Digits &g, int index) { return index >= 0 && index < g.n ? g.d[index] : '0'; }

// Like "%#.*f" ("%.*f" without alt), the digits rounded to `places` decimals.
char *WriteFixed(char *p, bool negative, Digits g, int places, bool alt) {
  // The point may be negative: 0.0625 to 3 decimals keeps -1 + 3 = 2 digits, 62 rounds up to 63,
  // and the text is "0.063". The digits are passed by value, so the caller's copy stays exact.
  if (g.n) RoundDigits(g, g.point + places);
  if (negative) *p++ = '-';
  if (g.n == 0 || g.point <= 0) {
    *p++ = '0';
  } else {
    for (int i = 0; i < g.point; ++i) *p++ = DigitAt(g, i);
  }
  if (places > 0 || alt) *p++ = '.';
  for (int j = 0; j < places; ++j) *p++ = g.n ? DigitAt(g, g.point + j) : '0';
  *p = 0;
  return p;
}

// Like "%#.*e", with a signed exponent of at least three digits.
char *WriteExponent(char *p, bool negative, Digits g, int places, bool alt) {
  int exponent = 0;
  if (g.n) {
    RoundDigits(g, places + 1);
    // Taken after rounding, which may have moved the point: 9.996 with two places becomes
    // 1.00e+001.
    exponent = g.point - 1;
  }
  if (negative) *p++ = '-';
  *p++ = g.n ? g.d[0] : '0';
  if (places > 0 || alt) *p++ = '.';
  for (int j = 1; j <= places; ++j) *p++ = DigitAt(g, j);
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  char e[8];
  int n = 0;
  do {
    e[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n < 3) e[n++] = '0';
  while (n) *p++ = e[--n];
  *p = 0;
  return p;
}

// Like "%g": six significant digits, trailing zeros dropped.
void WriteGeneral(char *p, bool negative, const Digits &g) {
  const int precision = 6;
  int exponent = 0;
  if (g.n) {
    // A trial rounding on a copy picks the form, since rounding can raise the exponent: 999999.5
    // becomes 1000000 and is written as 1e+006. The writer then gets the unrounded digits, so that
    // nothing is rounded twice.
    Digits r = g;
    RoundDigits(r, precision);
    exponent = r.point - 1;
  }
  bool useExponent = exponent < -4 || exponent >= precision;
  char *end = useExponent ? WriteExponent(p, negative, g, precision - 1, false)
                          : WriteFixed(p, negative, g, precision - 1 - exponent, false);
  char *point = strchr(p, '.');
  // Without a point there are no decimals to trim, and the zeros of a whole number such as 100000
  // must stay.
  if (!point) return;
  char *mantissaEnd = useExponent ? strchr(p, 'e') : end;
  char *cut = mantissaEnd;
  while (cut > point + 1 && cut[-1] == '0') --cut;
  if (cut == point + 1) cut = point;
  // Closes the gap left by the trimmed zeros, moving the exponent if there is one and, through the
  // + 1, the terminator.
  memmove(cut, mantissaEnd, size_t(end - mantissaEnd) + 1);
}

void SetText(char *buffer, const char *text) { memcpy(buffer, text, strlen(text) + 1); }

// ---- text to float --------------------------------------------------------------------------

const double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The double nearest to digits x 10^exponent (ties to even); false when it overflows.
bool DecimalToDouble(const char *digits, int count, int exponent, double *out) {
  // Up to 15 digits and powers of ten up to 10^22 are exact as doubles, so the single
  // multiplication or division rounds just once and gives the nearest value.
  if (count <= 15 && exponent >= -22 && exponent <= 22) {
    double d = 0;
    for (int i = 0; i < count; ++i) d = d * 10 + (digits[i] - '0');
    *out = exponent < 0 ? d / kExactPowers[-exponent] : d * kExactPowers[exponent];
    return true;
  }
  Big num, den(1);
  for (int i = 0; i < count; ++i) {
    if (num.IsZero()) num = Big(uint64_t(digits[i] - '0'));
    else num.MulAdd(10, uint32_t(digits[i] - '0'));
  }
  if (exponent >= 0) num.MulPow10(exponent);
  else den.MulPow10(-exponent);
  // Scale so that the quotient has 53 bits; below the normal range keep the denormal scale.
  int shift = 53 - (num.BitLength() - den.BitLength());
  // The value equals the quotient times 2^-shift, and 2^-1074 is the smallest step a double has. A
  // larger shift would produce bits that a second rounding would have to remove.
  if (shift > 1074) shift = 1074;
  if (shift > 0) num.ShiftLeft(shift);
  else den.ShiftLeft(-shift);
  // den itself stays unchanged because the rounding below compares the remainder with it.
  Big divisor = den;
  divisor.ShiftLeft(55);
  uint64_t q = 0;
  // Binary long division: the divisor starts 55 places up and moves down one per step, setting one
  // quotient bit each time it fits. At the end num holds the remainder.
  for (int i = 55; i >= 0; --i) {
    if (Compare(num, divisor) >= 0) {
      Subtract(num, divisor);
      q |= uint64_t(1) << i;
    }
    divisor.ShiftRight1();
  }
  // The quotient has 53 or 54 bits (fewer at the denormal scale); round its last bit away.
  if (q >= (uint64_t(1) << 53)) {
    // With 54 bits the last bit is worth one half. It rounds up when a remainder lies behind it,
    // or on an exact tie when the kept part is odd.
    bool half = q & 1, sticky = !num.IsZero();
    q >>= 1;
    --shift;
    if (half && (sticky || (q & 1))) ++q;
  } else {
    // No spare bit here, so twice the remainder against the denominator tells whether the rest is
    // below, at or above one half.
    Big twice = num;
    twice.ShiftLeft(1);
    int c = Compare(twice, den);
    if (c > 0 || (c == 0 && (q & 1))) ++q;
  }
  // Rounding up can carry into a 54th bit; halving is exact because the value is then a power of
  // two.
  if (q == (uint64_t(1) << 53)) {
    q >>= 1;
    --shift;
  }
  // Scaling by a power of two loses nothing here, and a result beyond the largest double shows up
  // as infinity.
  double result = ldexp(double(q), -shift);
  if (std::isinf(result)) return false;
  *out = result;
  return true;
}

template <class Ch>
size_t TextLength(const Ch *text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

// ---- bounded copies ---------------------------------------------------------------------------

void BoundedCopyA(BDS *ctx, char *destination, const char *source, size_t size, UINT codePage) {
  CopyBounded(ctx, destination, source, size, AnsiLead{codePage});
}
void BoundedAppendA(BDS *ctx, char *destination, const char *source, size_t size, UINT codePage) {
  AppendBounded(ctx, destination, source, size, AnsiLead{codePage});
}
void xstrcpyA(BDS *ctx, char *destination, const char *source, size_t size) {
  // CP_ACP selects the system's ANSI code page for finding lead bytes.
  BoundedCopyA(ctx, destination, source, size, CP_ACP);
}
void xstrcatA(BDS *ctx, char *destination, const char *source, size_t size) {
  BoundedAppendA(ctx, destination, source, size, CP_ACP);
}
void xstrcpyW(BDS *ctx, wchar_t *destination, const wchar_t *source, size_t size) {
  CopyBounded(ctx, destination, source, size, NoLead{});
}
void xstrcatW(BDS *ctx, wchar_t *destination, const wchar_t *source, size_t size) {
  AppendBounded(ctx, destination, source, size, NoLead{});
}

// ---- integers -------------------------------------------------------------------------------

void IntToTextA(int32_t value, char *buffer, int radix) { WriteInteger<char, uint32_t>(value, buffer, radix); }
void IntToTextW(int32_t value, wchar_t *buffer, int radix) { WriteInteger<wchar_t, uint32_t>(value, buffer, radix); }
void Int64ToTextA(int64_t value, char *buffer, int32_t radix) { WriteInteger<char, uint64_t>(value, buffer, radix); }
void Int64ToTextW(int64_t value, wchar_t *buffer, int32_t radix) {
  WriteInteger<wchar_t, uint64_t>(value, buffer, radix);
}

int32_t TextToIntA(const char *text) { return int32_t(ReadDecimal<uint32_t>(text)); }
int32_t TextToIntW(const wchar_t *text) { return int32_t(ReadDecimal<uint32_t>(text)); }
int64_t TextToInt64A(const char *text) { return int64_t(ReadDecimal<uint64_t>(text)); }
int64_t TextToInt64W(const wchar_t *text) { return int64_t(ReadDecimal<uint64_t>(text)); }

int IsIntegerTextA(const char *text) { return IsNumberText(text, false); }
int IsIntegerTextW(const wchar_t *text) { return IsNumberText(text, false); }
int IsHexTextA(const char *text) { return IsNumberText(text, true); }
int IsHexTextW(const wchar_t *text) { return IsNumberText(text, true); }

// Multiplies exponent - 1 times, wrapping at 32 bits; an exponent of 0 gives 1 for any base, 0
// included.
uint32_t IntPower(uint32_t base, uint32_t exponent) {
  if (exponent == 0) return 1;
  uint32_t value = base;
  while (--exponent) value *= base;
  return value;
}

int32_t RadixTextToIntA(const char *text, int radix) { return ReadRadix(text, radix); }
int32_t RadixTextToIntW(const wchar_t *text, int radix) { return ReadRadix(text, radix); }

int UInt64ToDecimal(uint64_t value, char *buffer, size_t size) {
  if (size == 0 || !buffer) return 0;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  // A short buffer keeps the leading digits and the result is still 1: 12345 with size 4 gives
  // "123".
  size_t i = 0;
  while (n && i + 1 < size) buffer[i++] = digits[--n];
  buffer[i] = 0;
  return 1;
}

uint64_t DecimalToUInt64(const char *text) {
  if (!text) return 0;
  size_t length = TextLength(text);
  // The largest 64-bit value has 20 digits; leading zeros count towards this limit. A rejected
  // text gives 0, the same answer as the text "0".
  if (length > 20) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  return value;
}

// ---- floats ---------------------------------------------------------------------------------

int TextToFloat(BDS *ctx, const char *text, double *out) {
  // Returns 1 with *out set, or 0 with *out unchanged. Only a number that is too large also sets
  // the error number; malformed text does not.
  if (!text || !*text || !out) return 0;
  if (strpbrk(text, "dD")) return 0;
  const char *p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Significant digits (leading zeros dropped), at most 800 kept; further non-zero digits are
  // folded into one extra digit so that rounding still sees them.
  char digits[802];
  // The number read so far is the digits taken as an integer times 10^exponent. "0.0125" ends as
  // 125 with exponent -4: each decimal lowers the exponent by one, even a leading zero that is not
  // stored.
  int count = 0, exponent = 0, seen = 0;
  bool dropped = false;
  auto take = [&](char c, bool fraction) {
    ++seen;
    if (count == 0 && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (count < 800) {
      digits[count++] = c;
      if (fraction) --exponent;
    } else {
      if (c != '0') dropped = true;
      // An integer digit that is not stored still makes the number ten times larger.
      if (!fraction) ++exponent;
    }
  };
  for (; *p >= '0' && *p <= '9'; ++p) take(*p, false);
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) take(*p, true);
  }
  if (!seen) return 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negativeExponent = false;
    if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    int64_t e = 0;
    // Growth stops once e reaches 100000, so a long exponent cannot overflow and is still far
    // outside a double's range.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    exponent += int(negativeExponent ? -e : e);
  }
  // Anything left over fails the whole text, trailing blanks included.
  if (*p) return 0;
  if (count == 0) {
    *out = negative ? -0.0 : 0.0;
    return 1;
  }
  if (dropped) {
    // Some non-zero digit after the 800th was dropped. This 1 marks the value as slightly above
    // the kept digits, so an apparent tie rounds up; it has its own place in the array.
    digits[count++] = '1';
    --exponent;
  } else {
    // Fewer digits let more numbers take the short exact path: "1.50e3" arrives as 150 with
    // exponent 1 and becomes 15 with exponent 2.
    while (count > 1 && digits[count - 1] == '0') {
      --count;
      ++exponent;
    }
  }
  double value = 0.0;
  // The value lies below 10^(count + exponent) and is at least a tenth of that, so above 310 it
  // exceeds any double. The two range tests also bound the size of the big integers.
  if (count + exponent > 310) {
    if (ctx) ctx->ErrorNumber = ERR_FLOAT_TOO_LARGE;
    return 0;
  }
  // Below -324 the value is less than half the smallest denormal; it stays 0.0 and counts as
  // success.
  if (count + exponent >= -324 && !DecimalToDouble(digits, count, exponent, &value)) {
    if (ctx) ctx->ErrorNumber = ERR_FLOAT_TOO_LARGE;
    return 0;
  }
  *out = negative ? -value : value;
  return 1;
}

int FloatToText(BDS *ctx, const double *value, char *buffer) {
  if (!value || !buffer) return 0;
  double x = *value;
  if (std::isnan(x)) {
    if (ctx) ctx->ErrorNumber = ERR_NAN_RESULT;
    *buffer = 0;
    return 0;
  }
  if (std::isinf(x)) {
    SetText(buffer, x < 0 ? "-1.#INF" : "1.#INF");
    return 1;
  }
  int d = ctx ? ctx->Decimals : -1;
  // A setting outside -3 to 8 acts like -1, the default form with up to eight decimals.
  if (d < -3 || d > 8) d = -1;
  double magnitude = std::fabs(x);
  if (magnitude == 0.0 && d == -1) {
    SetText(buffer, "0.0");
    return 1;
  }
  if (d == 0 && magnitude <= 2147483647.0) {
    double whole = std::trunc(magnitude);
    // Halves round away from zero, so -2.5 gives "-3". The test of n below keeps -0.4 from
    // becoming "-0".
    int64_t n = int64_t(whole) + (magnitude - whole >= 0.5 ? 1 : 0);
    Int64ToTextA(x < 0 && n ? -n : n, buffer, 10);
    return 1;
  }
  bool negative = std::signbit(x) && magnitude != 0.0;
  Digits g;
  ExactDigits(magnitude, g);
  char text[64];
  if (d == -2 || d == -3) {
    char *p = text + 1;
    if (d == -2) WriteGeneral(p, negative, g);
    else WriteExponent(p, negative, g, 6, false);
    if (*p == '.') *--p = '0';
    SetText(buffer, p);
    return 1;
  }
  // The default form writes eight decimals and trims them to at least one; a setting of 0 to 8
  // gives exactly that many.
  int places = d == -1 ? 8 : d;
  int atLeast = d == -1 ? 1 : d;
  // Keeping large values out of the fixed form also bounds the length of the text in the local
  // buffer.
  bool exponentForm = magnitude > 999999999.0 || (d == -1 && magnitude < 0.0001);
  char *end = exponentForm ? WriteExponent(text, negative, g, places, true) : WriteFixed(text, negative, g, places, true);
  char *point = strchr(text, '.');
  bool ownPoint = point != nullptr;
  if (!point) {
    point = end;
    memcpy(end, ".0", 3);
    end += 2;
  }
  // Trimming can take every decimal, and the loop after it puts one zero back: 2.5 gives "2.5" and
  // 3 gives "3.0". Exponent text is left alone because its end belongs to the exponent.
  if (!exponentForm && (d < 0 || !ownPoint)) {
    while (end > point + 1 && end[-1] == '0') *--end = 0;
  }
  while (end - point - 1 < atLeast) {
    *end++ = '0';
    *end = 0;
  }
  SetText(buffer, text);
  return 1;
}

// ---- memory probes --------------------------------------------------------------------------

namespace {

// Asks the memory manager instead of touching the bytes: no fault, and no guard page consumed.
int ProbeRange(const void *address, size_t size, bool write) {
  // Answers 0 when the whole range is accessible and 1 when not. An empty range passes even with a
  // null address. The answer holds only for the moment of the call, since another thread may
  // change the pages.
  if (size == 0) return 0;
  uintptr_t p = reinterpret_cast<uintptr_t>(address), end = p + size;
  // An end below the start means the range wraps around the address space.
  if (!p || end < p) return 1;
  while (p < end) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<void *>(p), &info, sizeof info)) return 1;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return 1;
    // The low byte holds the basic access kind; modifiers such as PAGE_GUARD and PAGE_NOCACHE lie
    // above it and would spoil nothing but an exact comparison.
    DWORD access = info.Protect & 0xFF;
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
    if (!(access & (write ? writable : readable))) return 1;
    // One query describes a run of pages with equal attributes, so the walk goes straight to the
    // end of that run and asks again only if the range reaches further.
    p = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return 0;
}

}  // namespace

int ProbeReadable(const void *address, size_t size) { return ProbeRange(address, size, false); }
int ProbeWritable(void *address, size_t size) { return ProbeRange(address, size, true); }
