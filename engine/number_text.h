// Number and text conversions and bounded string copies used by every area.
#pragma once
#include "engine/context.h"
#include <cstddef>
#include <cstdint>

// Copies that never overrun the destination (size in bytes for A, UTF-16 units for W, NUL
// included) and never split a double-byte character. A null pointer stores 3098.
void xstrcpyA(BDS *ctx, char *destination, const char *source, size_t size);
void xstrcpyW(BDS *ctx, wchar_t *destination, const wchar_t *source, size_t size);
void xstrcatA(BDS *ctx, char *destination, const char *source, size_t size);
void xstrcatW(BDS *ctx, wchar_t *destination, const wchar_t *source, size_t size);
// The same on the double-byte rules of the given code page (xstrcpyA uses the system's).
void BoundedCopyA(BDS *ctx, char *destination, const char *source, size_t size, UINT codePage);
void BoundedAppendA(BDS *ctx, char *destination, const char *source, size_t size, UINT codePage);

// Integer text in radix 2 to 36, upper-case digits; buffers of 34 (32-bit) or 66 (64-bit) units.
void IntToTextA(int32_t value, char *buffer, int radix);
void IntToTextW(int32_t value, wchar_t *buffer, int radix);
void Int64ToTextA(int64_t value, char *buffer, int32_t radix);
void Int64ToTextW(int64_t value, wchar_t *buffer, int32_t radix);

// Leading blanks, one optional sign, decimal digits up to the first other character; wraps.
int32_t TextToIntA(const char *text);
int32_t TextToIntW(const wchar_t *text);
int64_t TextToInt64A(const char *text);
int64_t TextToInt64W(const wchar_t *text);

// A whole decimal floating-point text; 1, or 0 (1342 when too large).
int TextToFloat(BDS *ctx, const char *text, double *out);
// Text of the double by the context's Decimals setting into a buffer of at least 32 bytes;
// 1, or 0 with 1599 for a NaN.
int FloatToText(BDS *ctx, const double *value, char *buffer);

// Blanks and tabs, an optional sign, digits, blanks and tabs (no digits at all also passes).
int IsIntegerTextA(const char *text);
int IsIntegerTextW(const wchar_t *text);
int IsHexTextA(const char *text);
int IsHexTextW(const wchar_t *text);

uint32_t IntPower(uint32_t base, uint32_t exponent);
// Digits only (no sign, no blanks); -1 for a bad radix, -2 for a bad digit.
int32_t RadixTextToIntA(const char *text, int radix);
int32_t RadixTextToIntW(const wchar_t *text, int radix);

// Decimal text cut to size - 1 characters; 0 for size 0, else 1.
int UInt64ToDecimal(uint64_t value, char *buffer, size_t size);
// Up to 20 decimal digits, modulo 2^64; a longer text or one with other characters gives 0.
uint64_t DecimalToUInt64(const char *text);

// 0 when every byte of the range can be read (written), 1 when not.
int ProbeReadable(const void *address, size_t size);
int ProbeWritable(void *address, size_t size);
// The units of a NUL-terminated text at an address that may not be readable; false when a unit
// before the terminator cannot be read.
template <class Ch>
inline bool ReadableTextUnits(const Ch *text, size_t *units) {
  constexpr uintptr_t PAGE = 4096;
  const Ch *p = text;
  for (;;) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // The rest of the page and the bytes of a unit that crosses into the next one.
    const size_t span = PAGE - (at & (PAGE - 1)) + sizeof(Ch) - 1;
    if (ProbeReadable(p, span)) return false;
    const uintptr_t end = at + span;
    for (; reinterpret_cast<uintptr_t>(p + 1) <= end; ++p)
      if (!*p) {
        *units = size_t(p - text);
        return true;
      }
  }
}
