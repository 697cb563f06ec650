// What the string builtins share: a traits type per character form, so that one template serves
// the ANSI and the Unicode worker, and the writing of result texts into the string heap.
#pragma once
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "engine/string_heap.h"
#include "engine/text_calls.h"
#include <cstring>
#include <cwchar>

// ANSI bytes, stepped by DBCS characters.
struct AnsiText : TextCalls<char> {
  using Ch = char;
  static constexpr uint32_t Flag = TF_ANSI;
  static const Ch *Empty() { return ""; }
  static const Ch *Blank() { return " "; }
  static const Ch *Next(const Ch *p) { return AnsiCharNext(p); }
  static bool Lead(Ch c) { return IsAnsiLeadByte(c) != 0; }
  // The byte as one character in upper case (CharUpperA's single-character form).
  static Ch Upper(Ch c) {
    return Ch(uintptr_t(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(static_cast<unsigned char>(c))))));
  }
  // The first byte of a character for a comparison that ignores case: a lead byte stays as it is.
  static Ch Fold(Ch c) { return Lead(c) ? c : Upper(c); }
  static void UpperText(Ch *text) { CharUpperA(text); }
  static void LowerText(Ch *text) { CharLowerA(text); }
  static int32_t Chars(BDS *ctx, const Ch *text) { return StrLenA(ctx, text); }
  static size_t Units(const Ch *text) { return TextLength(text); }
  // Every byte begins a character (a single-byte code page).
  static bool Bytewise() { return !AnsiStep().anyLead; }
  static int Same(const Ch *a, const Ch *b) { return SameCharA(a, b); }
  static int SameNc(const Ch *a, const Ch *b) { return SameCharNcA(a, b); }
  static int CompareNc(const Ch *a, const Ch *b) { return lstrcmpiA(a, b); }
  static const Ch *Arg(BDS *ctx, const resultants &cell) { return HeapText(ctx, cell.ansi); }
};

// UTF-16 units; a surrogate pair counts as two characters.
struct WideText : TextCalls<wchar_t> {
  using Ch = wchar_t;
  static constexpr uint32_t Flag = TF_WIDE;
  static const Ch *Empty() { return L""; }
  static const Ch *Blank() { return L" "; }
  static const Ch *Next(const Ch *p) { return *p ? p + 1 : p; }
  static bool Lead(Ch) { return false; }
  static Ch Upper(Ch c) { return Ch(uintptr_t(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(c))))); }
  static Ch Fold(Ch c) { return Upper(c); }
  static void UpperText(Ch *text) { CharUpperW(text); }
  static void LowerText(Ch *text) { CharLowerW(text); }
  static int32_t Chars(BDS *ctx, const Ch *text) { return StrLenW(ctx, text); }
  static size_t Units(const Ch *text) { return wcslen(text); }
  static bool Bytewise() { return true; }
  static int Same(const Ch *a, const Ch *b) { return SameCharW(a, b); }
  static int SameNc(const Ch *a, const Ch *b) { return SameCharNcW(a, b); }
  static int CompareNc(const Ch *a, const Ch *b) { return lstrcmpiW(a, b); }
  static const Ch *Arg(BDS *ctx, const resultants &cell) { return HeapTextW(ctx, cell.wide); }
};

template <class T>
const typename T::Ch *OrEmpty(const typename T::Ch *text) {
  return text ? text : T::Empty();
}
// Argument cell k's text in the worker's form, "" when it holds none.
template <class T>
const typename T::Ch *ArgText(BDS *ctx, const resultants *args, int k) {
  return OrEmpty<T>(T::Arg(ctx, args[k]));
}

// Units of one character (0 at the end).
template <class T>
size_t CharUnits(const typename T::Ch *p) {
  return size_t(T::Next(p) - p);
}
// The position count characters on (or the end).
template <class T>
const typename T::Ch *SkipChars(const typename T::Ch *p, int64_t count) {
  if (count <= 0) return p;
  if (T::Bytewise()) {
    // Every unit a character: as far as the count says, or to the end.
    const size_t units = T::Units(p);
    return p + (uint64_t(count) < units ? size_t(count) : units);
  }
  for (; count > 0 && *p; --count) p = T::Next(p);
  return p;
}

// A new heap text of units units (terminated) that becomes the result; null with 3096.
template <class Ch>
Ch *NewResultText(BDS *ctx, resultants *result, size_t units) {
  uint64_t off = VMalloc(ctx, (uint64_t(units) + 1) * sizeof(Ch));
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return nullptr;
  }
  Ch *text = reinterpret_cast<Ch *>(ctx->HeapBase + off);
  text[units] = 0;
  SetTextOffset(*result, off, sizeof(Ch) == 1 ? TF_ANSI : TF_WIDE);
  return text;
}

// A copy of units units of the text becomes the result; 1, or 0 with 3096.
template <class Ch>
int SetResultText(BDS *ctx, resultants *result, const Ch *text, size_t units) {
  Ch *d = NewResultText<Ch>(ctx, result, units);
  if (!d) return 0;
  if (units) memcpy(d, text, units * sizeof(Ch));
  return 1;
}
template <class Ch>
int SetResultText(BDS *ctx, resultants *result, const Ch *text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return SetResultText(ctx, result, text, n);
}

// memcpy out of line: inlined into a sink fed a short constant, the compiler would warn about the
// long copy it can never reach.
[[gnu::noinline]] inline void CopyLong(void *to, const void *from, size_t bytes) { memcpy(to, from, bytes); }

// Collects the pieces of a result: counts them on the first pass, writes them on the second.
// Pieces are mostly short (the runs between replacements, say): those are copied inline, where a
// call of the runtime's memcpy would cost more than the copy. A piece of up to sixteen bytes is
// one sixteen-byte copy while the result has room for it: the bytes it writes beyond the piece
// are written again by the pieces that follow, which fill the result to its end. It reads no
// further than the end of the piece's memory page, which is mapped when the piece is.
template <class Ch>
struct TextSink {
  Ch *out = nullptr;
  size_t n = 0;
  size_t units = 0;   // the result's, without its terminator
  // Inline wherever it is used: a builder's loop calls it for every piece. Fed a short constant,
  // the compiler sees the sixteen-byte read reach past it; that read stays inside the page.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  [[gnu::always_inline]] void Put(const Ch *text, size_t count) {
    if (out && count) {
      const size_t bytes = count * sizeof(Ch);
      if (bytes <= 16 && (n + 16 / sizeof(Ch)) <= units &&
          (uintptr_t(text) & 4095) <= 4096 - 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_loadu_si128(reinterpret_cast<const __m128i *>(text)));
      else if (bytes <= 64) CopyBytes(out + n, text, bytes);
      else CopyLong(out + n, text, bytes);
    }
    n += count;
  }
#pragma GCC diagnostic pop
  void Put(Ch c) {
    if (out) out[n] = c;
    ++n;
  }
  // copies times the whole text, one after another.
  void PutRepeat(const Ch *text, size_t units, size_t copies) {
    if (out)
      for (size_t k = 0; k < copies; ++k) memcpy(out + n + k * units, text, units * sizeof(Ch));
    n += units * copies;
  }
};

// How wide a character is: 1 per character, or its units (bytes in the ANSI form) for the
// builtins that count bytes.
template <class T, bool Bytes>
struct Width {
  using Ch = typename T::Ch;
  static int64_t Of(const Ch *p) { return Bytes ? int64_t(CharUnits<T>(p)) : 1; }
  static int64_t Total(BDS *ctx, const Ch *text) { return Bytes ? int64_t(T::Units(text)) : T::Chars(ctx, text); }
  // Units of the longest run of whole characters from the start that is at most width wide.
  static size_t Prefix(const Ch *text, int64_t width) {
    const Ch *p = text;
    for (int64_t used = 0; *p && used + Of(p) <= width; p = T::Next(p)) used += Of(p);
    return size_t(p - text);
  }
  // The start of the shortest tail of whole characters that is at most width wide.
  static const Ch *Tail(const Ch *text, int64_t total, int64_t width) {
    const Ch *p = text;
    for (; *p && total > width; p = T::Next(p)) total -= Of(p);
    return p;
  }
};

// The text repeated from its first character to width (the last copy cut by whole characters).
template <class T, bool Bytes, class Sink>
void PutRepeated(BDS *ctx, Sink &sink, const typename T::Ch *text, int64_t width) {
  int64_t once = Width<T, Bytes>::Total(ctx, text);
  if (once <= 0 || width <= 0) return;
  sink.PutRepeat(text, T::Units(text), size_t(width / once));
  sink.Put(text, Width<T, Bytes>::Prefix(text, width % once));
}

// Runs build(sink) twice, sizing then filling the result text; 1, or 0 with 3096.
template <class Ch, class Build>
int BuildResultText(BDS *ctx, resultants *result, Build &&build) {
  TextSink<Ch> size;
  build(size);
  Ch *text = NewResultText<Ch>(ctx, result, size.n);
  if (!text) return 0;
  TextSink<Ch> fill{text, 0, size.n};
  build(fill);
  return 1;
}
