// Basic string builtins: case, substrings, insertion and overlay, filling and trimming.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/process_state.h"
#include <algorithm>

namespace {

template <class Ch>
bool IsBlank(Ch c) {
  // Only the space and the TAB count as blank; line breaks are kept by Trim like any other
  // character.
  return c == ' ' || c == '\t';
}

template <class T, bool Upper>
void ChangeCase(BDS *ctx, resultants *result, resultants *args) {
  using Ch = typename T::Ch;
  // The case change runs in place on a copy, so the argument's own text stays untouched.
  const Ch *text = ArgText<T>(ctx, args, 1);
  size_t n = T::Units(text);
  Ch *copy = NewResultText<Ch>(ctx, result, n);
  if (!copy || !n) return;
  // Only the n units move, not the terminator. UpperText and LowerText are given no length, so the
  // terminator must already stand in the new result text.
  memcpy(copy, text, n * sizeof(Ch));
  if constexpr (Upper) T::UpperText(copy);
  else T::LowerText(copy);
}

template <class T>
void Substring(BDS *ctx, resultants *result, resultants *args) {
  using Ch = typename T::Ch;
  const Ch *text = ArgText<T>(ctx, args, 1);
  // Held in 64 bits so that n - start + 1 cannot wrap for a start near the 32-bit limits.
  int64_t start = args[2].i, length = args[3].i;
  int64_t n = T::Chars(ctx, text);
  // Length -1 means up to the end: with 10 characters and start 4 it becomes 7.
  if (length == -1) length = n - start + 1;
  // A length running past the end is cut, not refused: "abcdef" with start 5 and length 10 takes 2
  // characters, "ef". Zero and the other negative lengths leave take at or below 0 and give empty
  // text.
  int64_t take = std::min(n - start + 1, length);
  if (start < 1 || start > n || take <= 0) {
    SetResultText(ctx, result, T::Empty(), 0);
    return;
  }
  // Start and take count characters, but the result size is in units, so both ends are found by
  // walking; in ANSI text a double-byte pair is one step and two bytes.
  const Ch *from = SkipChars<T>(text, start - 1);
  const Ch *to = SkipChars<T>(from, take);
  SetResultText(ctx, result, from, size_t(to - from));
}

// The first width characters of the text, padded with pad repeated from its first character.
template <class Sink>
void PutPadded(BDS *ctx, Sink &sink, const wchar_t *text, int64_t width, const wchar_t *pad) {
  // A longer text is cut to width, a shorter one leaves width - own characters for the pad.
  int64_t own = std::min<int64_t>(int64_t(wcslen(text)), width);
  sink.Put(text, size_t(own));
  PutRepeated<WideText, false>(ctx, sink, pad, width - own);
}

// Joins three segments: base cut or padded to start - 1 characters, text cut or padded to length,
// then the rest of base. With base "abcdef", text "XY", start 3, length 3 and a blank pad,
// inserting gives "abXY cdef" and overlaying gives "abXY f".
template <bool Overlay>
void InsertText(BDS *ctx, resultants *result, const wchar_t *base, const wchar_t *text, const wchar_t *pad,
                int32_t start, int32_t length) {
  if (!Os().nt) {
    ctx->ErrorNumber = ERR_NOT_SUPPORTED;
    return;
  }
  base = OrEmpty<WideText>(base);
  text = OrEmpty<WideText>(text);
  if (!pad || !*pad) pad = L" ";
  int64_t baseLength = int64_t(wcslen(base));
  // A start beyond the end is allowed: base "ab" with start 5 makes a first segment of 4
  // characters, "ab" and two pad characters.
  int64_t first = start == -1 ? baseLength + 1 : start;
  if (first < 1) {
    ctx->ErrorNumber = ERR_BAD_START;
    return;
  }
  if (length < 0) {
    ctx->ErrorNumber = ERR_BAD_LENGTH;
    return;
  }
  int64_t head = first - 1;
  // Where the rest of base resumes: an overlay steps over one character of base per character
  // written in the second segment.
  int64_t rest = std::min(head, baseLength);
  // Capped at baseLength so that the tail size below cannot go negative: base "abcd", start 4,
  // length 5 gives min(4, 3 + 5) = 4, an empty tail.
  if (Overlay) rest = std::min(baseLength, rest + length);
  BuildResultText<wchar_t>(ctx, result, [&](auto &sink) {
    PutPadded(ctx, sink, base, head, pad);
    PutPadded(ctx, sink, text, length, pad);
    sink.Put(base + rest, size_t(baseLength - rest));
  });
}

template <class T>
void Fill(BDS *ctx, resultants *result, const typename T::Ch *filler, int32_t length) {
  // A zero or negative length is no error here; it gives empty text.
  if (length <= 0) {
    SetResultText(ctx, result, T::Empty(), 0);
    return;
  }
  if (!filler || !*filler) filler = T::Blank();
  BuildResultText<typename T::Ch>(ctx, result,
                                  [&](auto &sink) { PutRepeated<T, false>(ctx, sink, filler, length); });
}

template <class T>
void Trim(BDS *ctx, const typename T::Ch *text, int32_t flags, resultants *result) {
  using Ch = typename T::Ch;
  text = OrEmpty<T>(text);
  // Only bits 1 and 2 matter; flags with neither, such as 0 or 4, trim both ends.
  if (!(flags & 3)) flags = 3;
  // The end of the last non-blank character; a DBCS pair stays whole.
  const Ch *firstKept = nullptr, *end = nullptr;
  // One forward pass finds both ends, because a trail byte cannot be told reliably when walking
  // backwards. For "  a b " firstKept is offset 2 and end is offset 5, so the inner blank stays.
  for (const Ch *p = text; *p; p = T::Next(p))
    if (!IsBlank(*p)) {
      if (!firstKept) firstKept = p;
      end = T::Next(p);
    }
  // Text of blanks alone becomes empty whichever side was asked for.
  if (!firstKept) {
    SetResultText(ctx, result, T::Empty(), 0);
    return;
  }
  const Ch *from = (flags & 1) ? firstKept : text;
  const Ch *to = (flags & 2) ? end : text + T::Units(text);
  SetResultText(ctx, result, from, size_t(to - from));
}

}  // namespace

void StrLowerA(BDS *ctx, resultants *result, resultants *args) { ChangeCase<AnsiText, false>(ctx, result, args); }
void StrLowerW(BDS *ctx, resultants *result, resultants *args) { ChangeCase<WideText, false>(ctx, result, args); }
void StrUpperA(BDS *ctx, resultants *result, resultants *args) { ChangeCase<AnsiText, true>(ctx, result, args); }
void StrUpperW(BDS *ctx, resultants *result, resultants *args) { ChangeCase<WideText, true>(ctx, result, args); }

void StrSubA(BDS *ctx, resultants *result, resultants *args) { Substring<AnsiText>(ctx, result, args); }
void StrSubW(BDS *ctx, resultants *result, resultants *args) { Substring<WideText>(ctx, result, args); }

void StrInsert(BDS *ctx, resultants *result, const wchar_t *base, const wchar_t *text, const wchar_t *pad,
               int32_t start, int32_t length) {
  InsertText<false>(ctx, result, base, text, pad, start, length);
}
void StrOverlay(BDS *ctx, resultants *result, const wchar_t *base, const wchar_t *text, const wchar_t *pad,
                int32_t start, int32_t length) {
  InsertText<true>(ctx, result, base, text, pad, start, length);
}

void StrFillA(BDS *ctx, resultants *result, const char *filler, int32_t length) {
  Fill<AnsiText>(ctx, result, filler, length);
}
void StrFillW(BDS *ctx, resultants *result, const wchar_t *filler, int32_t length) {
  Fill<WideText>(ctx, result, filler, length);
}

void StrTrimA(BDS *ctx, const char *text, int32_t flags, resultants *result) { Trim<AnsiText>(ctx, text, flags, result); }
void StrTrimW(BDS *ctx, const wchar_t *text, int32_t flags, resultants *result) {
  Trim<WideText>(ctx, text, flags, result);
}
