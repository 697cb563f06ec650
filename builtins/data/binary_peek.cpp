// Single values at a byte offset of a binary buffer: little-endian integers of 1, 2, 4 and 8 bytes,
// doubles, ANSI and UTF-16 text, and bytes spelled in hexadecimal.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/number_text.h"

namespace {

// The buffer of a fixed-width access of width bytes at offset; null with the error set.
BinaryBuffer *FixedWidthTarget(BDS *ctx, int32_t handle, int32_t offset, int32_t width) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  // The access is held against the buffer's size, not eod, so it may reach past the present data.
  if (!b || !RangesHold(ctx, {{*b, offset, width}},
                        {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET}, {Bound::END_BEYOND_SIZE, ERR_PEEK_BEYOND_SIZE}}))
    return nullptr;
  return b;
}

// Starts at the highest byte: 34 12 gives 0x12, then 0x1234. The width may be 4 at most, as v has
// 32 bits.
uint32_t LoadLittle(const uint8_t *p, int32_t width) {
  uint32_t v = 0;
  for (int32_t k = width - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

// The low byte goes first; bits above the width are dropped.
void StoreLittle(uint8_t *p, uint64_t v, int32_t width) {
  for (int32_t k = 0; k < width; ++k, v >>= 8) p[k] = uint8_t(v);
}

// Whether the bits above width bytes are all 0 or all 1.
bool FitsWidth(int32_t value, int32_t width) {
  // A width of 4 would shift by 32 bits below, which is undefined.
  if (width >= 4) return true;
  // For width 1, 255 leaves 0 and -1 leaves -1, which pass; 256 leaves 1 and is refused.
  int32_t high = value >> (8 * width);
  return high == 0 || high == -1;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// A tab is not among these, so BinaryPokeHex refuses it as a bad digit.
bool IsHexSpace(char c) { return c == '\r' || c == '\n' || c == ' '; }
// Expects a character that IsHexDigit accepted. Setting bit 0x20 makes letters lower case: 'B'
// becomes 'b', which gives 11.
uint8_t HexValue(char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

// The end of a text read from offset: at most max bytes and never beyond the end of data.
int64_t TextLimit(const BinaryBuffer &b, int32_t offset, int32_t max) {
  // Summed in 64 bits, so a large max cannot overflow.
  int64_t end = int64_t(offset) + max;
  return end < b.eod ? end : b.eod;
}

// The checks both text peeks start with; false when the result is settled (empty text or error).
template <class Ch>
bool PeekTextAllowed(BDS *ctx, resultants *result, const BinaryBuffer &b, int32_t offset, int32_t max) {
  const BinaryRange range{b, offset, max};
  if (!RangesHold(ctx, {range}, {{Bound::OFFSET_NEGATIVE, ERR_PEEKSTR_BEYOND}, {Bound::COUNT_NEGATIVE, ERR_PEEKSTR_BEYOND}}))
    return false;
  // Settled before the offset is held against the size, because eod may equal the size and an
  // empty text there is allowed.
  if (offset == b.eod && max == 0) {
    NewResultText<Ch>(ctx, result, 0);
    return false;
  }
  return RangesHold(ctx, {range}, {{Bound::OFFSET_AT_SIZE, ERR_PEEKSTR_BEYOND}});
}

// Shared by both text pokes: the caller gives the byte count and a writer, and store runs only
// once the range has been accepted.
int32_t PokeBytes(BDS *ctx, int32_t handle, int32_t offset, size_t bytes, auto &&store) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  if (!RangesHold(ctx, {{*b, offset, int64_t(bytes)}},
                  {{Bound::OFFSET_NEGATIVE, ERR_POKESTR_OVERRUN}, {Bound::END_BEYOND_SIZE, ERR_POKESTR_OVERRUN}}))
    return 0;
  RaiseEod(*b, int64_t(offset) + int64_t(bytes));
  store(b->data + offset);
  return int32_t(bytes);
}

}  // namespace

int32_t BinaryPeek(BDS *ctx, int32_t handle, int32_t poke, int32_t offset, int32_t value, int32_t increment,
                   int32_t width) {
  if (width != 1 && width != 2 && width != 4) {
    ReportMessage(ctx, ctx->HostWindow, "Invalid case in BinaryPeek/Poke/Incr", "QOR Internal Error", MB_OK | MB_ICONSTOP);
    ctx->ErrorNumber = ERR_INTERNAL;
    return 0;
  }
  BinaryBuffer *b = FixedWidthTarget(ctx, handle, offset, width);
  if (!b) return 0;
  // Checked before RaiseEod and the store, so a refused value changes nothing.
  if (poke && !FitsWidth(value, width)) {
    ctx->ErrorNumber = ERR_POKE_RANGE;
    return 0;
  }
  RaiseEod(*b, int64_t(offset) + width);
  uint8_t *p = b->data + offset;
  // Widths 1 and 2 come back without a sign: a byte FF reads as 255. At width 4, four FF bytes
  // read as -1.
  int32_t old = int32_t(LoadLittle(p, width));
  // Poke takes precedence over increment and answers with the value it replaced.
  if (poke) {
    StoreLittle(p, uint32_t(value), width);
    return old;
  }
  if (increment) {
    // Added as unsigned, so 2147483647 wraps to the lowest value instead of overflowing a signed
    // integer.
    int32_t next = int32_t(uint32_t(old) + 1);
    StoreLittle(p, uint32_t(next), width);
    return next;
  }
  return old;
}

int64_t BinaryPeek8(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t form, const resultants *value) {
  BinaryBuffer *b = FixedWidthTarget(ctx, handle, offset, 8);
  if (!b) return 0;
  int64_t stored = 0;
  if (value && !ConvertToInt64(ctx, value, &stored, 1)) {
    ctx->ErrorNumber = ERR_BAD_VALUE;
    return 0;
  }
  RaiseEod(*b, int64_t(offset) + 8);
  uint8_t *p = b->data + offset;
  int64_t old;
  // Copied rather than read through a pointer cast, since the offset need not be a multiple of 8.
  memcpy(&old, p, 8);
  if (result) {
    // Unless a text form is asked for, a value within 32 bits becomes an integer. A larger one,
    // such as 5000000000, falls through to UTF-16 decimal text.
    if (form != PEEK8_ANSI_TEXT && form != PEEK8_WIDE_TEXT && old >= INT32_MIN && old <= INT32_MAX) {
      result->i = int32_t(old);
      result->type = TF_INT;
    } else if (form == PEEK8_ANSI_TEXT) {
      char text[66];
      Int64ToTextA(old, text, 10);
      if (!SetResultText(ctx, result, text)) return 0;
    } else {
      wchar_t text[66];
      Int64ToTextW(old, text, 10);
      if (!SetResultText(ctx, result, text)) return 0;
    }
  }
  // Stored last: when the result text cannot be made, the function has already returned and the
  // eight old bytes remain.
  if (value) memcpy(p, &stored, 8);
  return old;
}

void BinaryPeekFlt(BDS *ctx, int32_t handle, int32_t poke, int32_t offset, double value, int32_t increment,
                   resultants *result) {
  BinaryBuffer *b = FixedWidthTarget(ctx, handle, offset, 8);
  if (!b) return;
  RaiseEod(*b, int64_t(offset) + 8);
  uint8_t *p = b->data + offset;
  double old;
  memcpy(&old, p, 8);
  // A read or a poke answers with the old value, an increment with the new one.
  double answer = old;
  if (poke) {
    memcpy(p, &value, 8);
  } else if (increment) {
    answer = old + 1.0;
    memcpy(p, &answer, 8);
  }
  result->f = answer;
  result->type = TF_FLOAT;
}

void BinaryPeekStr(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t max) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b || !PeekTextAllowed<char>(ctx, result, *b, offset, max)) return;
  // An offset between eod and the size puts the limit below the offset; the loop then never runs
  // and the text is empty.
  const int64_t limit = TextLimit(*b, offset, max);
  int64_t end = offset;
  while (end < limit && b->data[end]) ++end;
  SetResultText(ctx, result, reinterpret_cast<const char *>(b->data + offset), size_t(end > offset ? end - offset : 0));
}

void BinaryPeekStrW(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t max, int32_t swap) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b || !PeekTextAllowed<wchar_t>(ctx, result, *b, offset, max)) return;
  // max counts bytes, so an odd one would split a unit.
  if (max & 1) {
    ctx->ErrorNumber = ERR_PEEKSTRW_ODD_MAX;
    return;
  }
  const int64_t limit = TextLimit(*b, offset, max);
  // Whole units up to the first zero unit; a lone byte left before the limit is half a unit.
  int64_t end = offset;
  while (end + 2 <= limit && (b->data[end] | b->data[end + 1])) end += 2;
  // With offset 0, eod 5 and max 10 the limit is 5: two nonzero units bring end to 4, and the
  // fifth byte is an error. A zero unit before it ends the text without one.
  if (end + 1 == limit) {
    ctx->ErrorNumber = ERR_PEEKSTRW_ODD_BYTES;
    return;
  }
  size_t units = size_t(end > offset ? (end - offset) / 2 : 0);
  wchar_t *text = NewResultText<wchar_t>(ctx, result, units);
  if (!text) return;
  for (size_t k = 0; k < units; ++k) {
    const uint8_t *u = b->data + offset + 2 * k;
    // With swap the first byte is the high one: 00 41 gives 0x0041.
    text[k] = swap ? wchar_t(u[0] << 8 | u[1]) : wchar_t(u[1] << 8 | u[0]);
  }
}

int32_t BinaryPokeStr(BDS *ctx, int32_t handle, int32_t offset, const char *text) {
  text = OrEmpty<AnsiText>(text);
  // The terminator is neither counted nor stored. Empty text therefore returns 0 just as an error
  // does, and only ctx->ErrorNumber tells them apart.
  const size_t bytes = strlen(text);
  return PokeBytes(ctx, handle, offset, bytes, [&](uint8_t *to) { memcpy(to, text, bytes); });
}

int32_t BinaryPokeStrW(BDS *ctx, int32_t handle, int32_t offset, const wchar_t *text, int32_t bigEndian) {
  text = OrEmpty<WideText>(text);
  const size_t units = wcslen(text);
  // The range is counted in bytes, two for each unit.
  return PokeBytes(ctx, handle, offset, 2 * units, [&](uint8_t *to) {
    for (size_t k = 0; k < units; ++k) {
      const uint8_t low = uint8_t(text[k]), high = uint8_t(text[k] >> 8);
      // Without bigEndian, 0x0041 is stored as 41 00.
      to[2 * k] = bigEndian ? high : low;
      to[2 * k + 1] = bigEndian ? low : high;
    }
  });
}

void BinaryPeekHex(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t count) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  // Held against eod, unlike the fixed-width peeks: only bytes that are data can be spelled out.
  if (!b || !RangesHold(ctx, {{*b, offset, count}},
                        {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET},
                         {Bound::OFFSET_AT_EOD, ERR_BINARY_OFFSET_BEYOND_EOD},
                         {Bound::COUNT_NEGATIVE, ERR_BINARY_COUNT},
                         {Bound::END_BEYOND_EOD, ERR_BINARY_COUNT_BEYOND_EOD}}))
    return;
  static const char digits[] = "0123456789ABCDEF";
  char *out = NewResultText<char>(ctx, result, 2 * size_t(count));
  if (!out) return;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t byte = b->data[offset + k];
    // Byte 3F gives '3', then 'F'.
    out[2 * k] = digits[byte >> 4];
    out[2 * k + 1] = digits[byte & 15];
  }
}

int32_t BinaryPokeHex(BDS *ctx, int32_t handle, int32_t offset, const char *hex) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  // Only the offset can be checked yet; the byte count is known after the digits are counted.
  if (!b || !RangesHold(ctx, {{*b, offset, 0}},
                        {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET}, {Bound::OFFSET_AT_SIZE, ERR_BINARY_OFFSET_BEYOND_SIZE}}))
    return 0;
  hex = OrEmpty<AnsiText>(hex);
  int64_t digits = 0;
  // Whatever is no separator counts, digit or not; the next pass refuses the wrong ones. "4A 6F"
  // counts 4, for 2 bytes.
  for (const char *p = hex; *p; ++p) digits += !IsHexSpace(*p);
  if (digits & 1) {
    ctx->ErrorNumber = ERR_POKEHEX_BAD;
    return 0;
  }
  const int64_t bytes = digits / 2;
  if (!RangesHold(ctx, {{*b, offset, bytes}}, {{Bound::END_BEYOND_SIZE, ERR_POKEHEX_OVERRUN}})) return 0;
  // Separators only between whole pairs.
  for (const char *p = hex; *p;) {
    if (IsHexSpace(*p)) {
      ++p;
      continue;
    }
    // An accepted pair never includes the terminator, so the step of two cannot pass the end of
    // the text. "4 A6F" fails at the space after the 4.
    if (!IsHexDigit(p[0]) || !IsHexDigit(p[1])) {
      ctx->ErrorNumber = ERR_POKEHEX_BAD;
      return 0;
    }
    p += 2;
  }
  // From here on nothing can fail: the whole text was checked before eod or the data changed, so
  // bad text leaves both alone.
  RaiseEod(*b, offset + bytes);
  uint8_t *to = b->data + offset;
  // The same walk as the check above, so both must skip the same separators for the bytes written
  // to match the count.
  for (const char *p = hex; *p;) {
    if (IsHexSpace(*p)) {
      ++p;
      continue;
    }
    *to++ = uint8_t(HexValue(p[0]) << 4 | HexValue(p[1]));
    p += 2;
  }
  return int32_t(bytes);
}
