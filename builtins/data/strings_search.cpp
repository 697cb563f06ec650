// Search, count, replace and wildcard builtins.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "builtins/data/wildcards.h"
#include <utility>
#include <vector>

namespace {

// The first position (from 1) a search tries, or 0 when it cannot start: start 0 is the first
// character going forward and the last one going backward.
int64_t SearchStart(int64_t start, int64_t n, bool backward) {
  if (start == 0) start = backward ? n : 1;
  return start < 1 || start > n ? 0 : start;
}

// count characters of sub follow at s (trail bytes compared as well).
template <class T>
bool SubstringAt(const typename T::Ch *s, const typename T::Ch *sub, int64_t count, bool matchCase) {
  for (; count > 0; --count) {
    if (!*s || !*sub) return false;
    if (matchCase ? *s != *sub : T::Fold(*s) != T::Fold(*sub)) return false;
    if (T::Lead(*s) && (matchCase ? s[1] != sub[1] : T::Upper(s[1]) != T::Upper(sub[1]))) return false;
    s = T::Next(s);
    sub = T::Next(sub);
  }
  return true;
}

template <class T>
int32_t Index(BDS *ctx, resultants *args, int32_t matchCase) {
  using Ch = typename T::Ch;
  const Ch *text = ArgText<T>(ctx, args, 1), *sub = ArgText<T>(ctx, args, 2);
  bool backward = args[4].i != 0;
  int64_t n = T::Chars(ctx, text), m = T::Chars(ctx, sub);
  int64_t start = SearchStart(args[3].i, n, backward);
  if (!start || !m) return int32_t(start);
  // Backward: the last occurrence that ends at or before start.
  int64_t first = backward ? 1 : start, last = backward ? start - m + 1 : n - m + 1;
  if (last < first) return 0;
  int64_t found = 0;
  const Ch *p = SkipChars<T>(text, first - 1);
  for (int64_t pos = first; pos <= last; ++pos, p = T::Next(p))
    if (SubstringAt<T>(p, sub, m, matchCase != 0)) {
      found = pos;
      if (!backward) break;
    }
  return int32_t(found);
}

template <class T>
bool IsOneOf(const typename T::Ch *c, const typename T::Ch *set) {
  for (const typename T::Ch *d = set; *d; d = T::Next(d))
    if (T::Same(c, d)) return true;
  return false;
}

template <class T>
int32_t Scan(BDS *ctx, resultants *args) {
  using Ch = typename T::Ch;
  const Ch *text = ArgText<T>(ctx, args, 1), *set = ArgText<T>(ctx, args, 2);
  bool backward = args[4].i != 0;
  int64_t start = SearchStart(args[3].i, T::Chars(ctx, text), backward);
  if (!start || !*set) return int32_t(start);
  int64_t first = backward ? 1 : start, last = backward ? start : INT64_MAX;
  int64_t found = 0;
  const Ch *p = SkipChars<T>(text, first - 1);
  for (int64_t pos = first; *p && pos <= last; ++pos, p = T::Next(p))
    if (IsOneOf<T>(p, set)) {
      found = pos;
      if (!backward) break;
    }
  return int32_t(found);
}

// Units of the exact occurrence of old at p, or 0.
template <class T>
size_t ExactAt(const typename T::Ch *p, const typename T::Ch *old) {
  size_t k = 0;
  while (old[k] && p[k] == old[k]) ++k;
  return old[k] ? 0 : k;
}

// The next unit at or after p that is c, or the terminating 0.
inline const char *FindUnitOrEnd(const char *p, char c) { return FindByteOrEnd(p, c); }
inline const wchar_t *FindUnitOrEnd(const wchar_t *p, wchar_t c) {
  while (*p && *p != c) ++p;
  return p;
}

// Calls found(at) for each occurrence of old (of oldUnits units, at least one) in the text of
// units units, from the left and without overlaps; every unit begins a character.
template <class Ch, class Found>
void EachOccurrence(const Ch *text, size_t units, const Ch *old, size_t oldUnits, Found &&found) {
  size_t from = 0;   // where the next occurrence may begin
  if constexpr (sizeof(Ch) == 1) {
    // Sixteen places at a time: those that hold old's first two bytes, or three when it has as
    // many. A block is read with the one or two bytes after it, which the text (or its terminator)
    // holds.
    if (oldUnits >= 2) {
      const size_t compared = oldUnits >= 3 ? 3 : 2;
      const __m128i first = _mm_set1_epi8(old[0]), second = _mm_set1_epi8(old[1]),
                    third = _mm_set1_epi8(old[compared - 1]);
      size_t i = 0;
      for (; i + 16 + (compared - 2) <= units; i += 16) {
        const char *block = text + i;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 1));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + compared - 1));
        const __m128i hits = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), first),
                          _mm_cmpeq_epi8(next, second)),
            _mm_cmpeq_epi8(last, third));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask; mask &= mask - 1) {
          const size_t at = i + size_t(__builtin_ctz(mask));
          if (at < from) continue;
          // The bytes compared are old's, none of them 0: an old of no more lies in the text whole.
          if (oldUnits == compared ||
              (at + oldUnits <= units && SameBytes(text + at + compared, old + compared, oldUnits - compared))) {
            found(at);
            from = at + oldUnits;
          }
        }
      }
      if (from < i) from = i;   // the places before i were all looked at
    }
  }
  const Ch *const end = text + units;
  for (const Ch *p = text + from; end - p >= ptrdiff_t(oldUnits);) {
    p = FindUnitOrEnd(p, *old);
    if (end - p < ptrdiff_t(oldUnits)) break;
    if (!SameBytes(p + 1, old + 1, (oldUnits - 1) * sizeof(Ch))) {
      ++p;
      continue;
    }
    found(size_t(p - text));
    p += oldUnits;
  }
}

// Replace where every unit begins a character (old not empty): the occurrences are kept, and the
// result is written once in its final size. More occurrences than the stack keeps go on in a vector.
template <class T>
void ReplaceUnits(BDS *ctx, resultants *result, const typename T::Ch *text, const typename T::Ch *old,
                  const typename T::Ch *replacement, size_t replacementUnits) {
  using Ch = typename T::Ch;
  const size_t units = T::Units(text), oldUnits = T::Units(old);
  constexpr size_t KEPT = 256;
  size_t kept[KEPT], count = 0;
  std::vector<size_t> more;
  EachOccurrence(text, units, old, oldUnits, [&](size_t at) {
    if (count < KEPT) kept[count] = at;
    else more.push_back(at);
    ++count;
  });
  const size_t total = units - count * oldUnits + count * replacementUnits;
  TextSink<Ch> sink{NewResultText<Ch>(ctx, result, total), 0, total};
  if (!sink.out) return;
  // Short pieces go as one vector each while two vectors' room is left in the result: what a
  // vector writes past its piece the next pieces write again. The replacement is read from a copy
  // of a vector's size; the text's run is read whole while a vector's worth of the text is left.
  constexpr size_t VECTOR = 16 / sizeof(Ch);
  alignas(16) Ch padded[VECTOR] = {};
  const bool shortReplacement = replacementUnits <= VECTOR;
  if (shortReplacement) memcpy(padded, replacement, replacementUnits * sizeof(Ch));
  const __m128i replacementVector = _mm_load_si128(reinterpret_cast<const __m128i *>(padded));
  const Ch *run = text, *const textEnd = text + units;
  const bool vectors = shortReplacement && units >= VECTOR;
  const Ch *const lastRun = vectors ? textEnd - VECTOR : text;   // the last place a vector is read from
  for (size_t k = 0; k < count; ++k) {
    const Ch *p = text + (k < KEPT ? kept[k] : more[k - KEPT]);
    const size_t gap = size_t(p - run);
    if (vectors && gap <= VECTOR && run <= lastRun && sink.n + 2 * VECTOR <= total) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(sink.out + sink.n),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(run)));
      sink.n += gap;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(sink.out + sink.n), replacementVector);
      sink.n += replacementUnits;
    } else {
      sink.Put(run, gap);
      sink.Put(replacement, replacementUnits);
    }
    run = p + oldUnits;
  }
  sink.Put(run, size_t(textEnd - run));
}

template <class T>
void Replace(BDS *ctx, resultants *result, const typename T::Ch *text, const typename T::Ch *old,
             const typename T::Ch *replacement) {
  using Ch = typename T::Ch;
  text = OrEmpty<T>(text);
  old = OrEmpty<T>(old);
  replacement = OrEmpty<T>(replacement);
  size_t replacementUnits = T::Units(replacement);
  if (T::Bytewise() && *old) {
    ReplaceUnits<T>(ctx, result, text, old, replacement, replacementUnits);
    return;
  }
  // Occurrences start on character boundaries and never overlap. The next one at or after p (the
  // text's end when there is none), and its units.
  auto next = [&](const Ch *p, size_t *matched) {
    while (*p) {
      if (*p == *old && (*matched = ExactAt<T>(p, old))) return p;
      p += CharUnits<T>(p);
    }
    *matched = 0;
    return p;
  };
  // The sizing pass keeps the places it found, so that the copy need not search again (a text
  // with more occurrences than are kept is searched again past them).
  constexpr size_t KEPT = 256;
  const Ch *found[KEPT];
  size_t kept = 0, oldUnits = 0;
  bool sizing = true;
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    const Ch *run = text;
    size_t k = 0;
    for (;;) {
      size_t matched = 0;
      const Ch *p;
      if (!sizing && k < kept) {
        p = found[k++];
        matched = oldUnits;
      } else {
        p = next(run, &matched);
        if (sizing && matched && kept < KEPT) {
          found[kept++] = p;
          oldUnits = matched;
          k = kept;
        }
      }
      if (!matched) {
        sink.Put(run, size_t(p - run));
        break;
      }
      sink.Put(run, size_t(p - run));
      sink.Put(replacement, replacementUnits);
      run = p + matched;
    }
    sizing = false;
  });
}

template <class T>
void Clean(BDS *ctx, resultants *result, const typename T::Ch *source, const typename T::Ch *characters,
           const typename T::Ch *replacement, int32_t matchCase, int32_t mode) {
  using Ch = typename T::Ch;
  if (matchCase != 0 && matchCase != 1) {
    ctx->ErrorNumber = ERR_CLEAN_CASE;
    return;
  }
  if (mode != 1 && mode != 2) {
    ctx->ErrorNumber = ERR_CLEAN_MODE;
    return;
  }
  source = OrEmpty<T>(source);
  characters = OrEmpty<T>(characters);
  replacement = OrEmpty<T>(replacement);
  size_t replacementUnits = T::Units(replacement);
  auto listed = [&](const Ch *c) {
    for (const Ch *d = characters; *d; d = T::Next(d))
      if (matchCase ? T::Same(c, d) : T::SameNc(c, d)) return true;
    return false;
  };
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    for (const Ch *p = source; *p;) {
      size_t units = CharUnits<T>(p);
      if (listed(p) == (mode == 1)) sink.Put(replacement, replacementUnits);
      else sink.Put(p, units);
      p += units;
    }
  });
}

// Positions are bytes in the ANSI worker: the count does not step by characters.
template <class T>
int32_t Count(BDS *ctx, const typename T::Ch *text, const typename T::Ch *sub, int32_t start, int32_t end,
              int32_t flags) {
  using Ch = typename T::Ch;
  text = OrEmpty<T>(text);
  sub = OrEmpty<T>(sub);
  if (!*text || !*sub) return 0;
  int64_t length = int64_t(T::Units(text)), from = start, to = end;
  auto position = [length](int64_t v) { return v == 0 ? 1 : v == -1 ? length : v; };
  from = position(from);
  to = position(to);
  if (from < 1 || from > length) {
    ctx->ErrorNumber = ERR_CNT_START;
    return 0;
  }
  if (to < 1 || to > length) {
    ctx->ErrorNumber = ERR_CNT_END;
    return 0;
  }
  if (from > to) std::swap(from, to);
  bool exact = flags & 1;
  size_t subUnits = T::Units(sub);
  int32_t found = 0;
  for (int64_t pos = from; pos <= to;) {
    const Ch *p = text + pos - 1;
    size_t k = 0;
    while (k < subUnits && p[k] && (exact ? p[k] == sub[k] : T::Upper(p[k]) == T::Upper(sub[k]))) ++k;
    if (k == subUnits) {
      ++found;
      pos += int64_t(subUnits);
    } else {
      ++pos;
    }
  }
  return found;
}

template <class T>
int32_t FirstWild(const typename T::Ch *text, const typename T::Ch *pattern) {
  if constexpr (sizeof(typename T::Ch) == 1) return WildMatchFirstA(text, pattern);
  else return WildMatchFirstW(text, pattern);
}

template <class T>
int32_t IndexWild(BDS *ctx, const typename T::Ch *text, const typename T::Ch *pattern, int32_t start) {
  using Ch = typename T::Ch;
  text = OrEmpty<T>(text);
  pattern = OrEmpty<T>(pattern);
  if (!*text || start < 0) return 0;
  if (start == 0) start = 1;
  if (!*pattern) return start;
  int64_t n = T::Chars(ctx, text);
  if (start > n) return 0;
  // A match needs a character of text for each pattern character that is not "*".
  int64_t fixed = 0;
  for (const Ch *q = pattern; *q; q = T::Next(q)) fixed += *q != '*';
  int64_t tries = n - fixed - (start - 1) + 1;
  const Ch *p = SkipChars<T>(text, start - 1);
  for (int64_t k = 0; k < tries && *p; ++k, p = T::Next(p))
    if (FirstWild<T>(p, pattern) > 0) return int32_t(start + k);
  return 0;
}

// Where the wildcard match of StrLenWild and StrSubWild begins; null when there is none to try.
template <class T>
const typename T::Ch *WildStart(BDS *ctx, const typename T::Ch *text, const typename T::Ch *pattern,
                                int32_t start) {
  if (!text || !pattern || !*text || !*pattern || start < 0) return nullptr;
  if (start == 0) start = 1;
  if (start > T::Chars(ctx, text)) return nullptr;
  return SkipChars<T>(text, start - 1);
}

template <class T>
int32_t LenWild(BDS *ctx, const typename T::Ch *text, const typename T::Ch *pattern, int32_t start) {
  const typename T::Ch *p = WildStart<T>(ctx, text, pattern, start);
  return p ? FirstWild<T>(p, pattern) : 0;
}

template <class T>
void SubWild(BDS *ctx, resultants *result, const typename T::Ch *text, const typename T::Ch *pattern,
             int32_t start) {
  const typename T::Ch *p = WildStart<T>(ctx, text, pattern, start);
  // The matched length always ends on a character boundary.
  int32_t units = p ? FirstWild<T>(p, pattern) : 0;
  SetResultText(ctx, result, units ? p : T::Empty(), size_t(units));
}

}  // namespace

int32_t StrIndexA(BDS *ctx, resultants *args, int32_t matchCase) { return Index<AnsiText>(ctx, args, matchCase); }
int32_t StrIndexW(BDS *ctx, resultants *args, int32_t matchCase) { return Index<WideText>(ctx, args, matchCase); }
int32_t StrScanA(BDS *ctx, resultants *args) { return Scan<AnsiText>(ctx, args); }
int32_t StrScanW(BDS *ctx, resultants *args) { return Scan<WideText>(ctx, args); }

void StrReplaceA(BDS *ctx, resultants *result, const char *text, const char *old, const char *replacement) {
  Replace<AnsiText>(ctx, result, text, old, replacement);
}
void StrReplaceW(BDS *ctx, resultants *result, const wchar_t *text, const wchar_t *old, const wchar_t *replacement) {
  Replace<WideText>(ctx, result, text, old, replacement);
}

void StrCleanA(BDS *ctx, resultants *result, const char *source, const char *characters, const char *replacement,
               int32_t matchCase, int32_t mode) {
  Clean<AnsiText>(ctx, result, source, characters, replacement, matchCase, mode);
}
void StrCleanW(BDS *ctx, resultants *result, const wchar_t *source, const wchar_t *characters,
               const wchar_t *replacement, int32_t matchCase, int32_t mode) {
  Clean<WideText>(ctx, result, source, characters, replacement, matchCase, mode);
}

int32_t StrCntA(BDS *ctx, const char *text, const char *sub, int32_t start, int32_t end, int32_t flags) {
  return Count<AnsiText>(ctx, text, sub, start, end, flags);
}
int32_t StrCntW(BDS *ctx, const wchar_t *text, const wchar_t *sub, int32_t start, int32_t end, int32_t flags) {
  return Count<WideText>(ctx, text, sub, start, end, flags);
}

int32_t StrIndexWildA(BDS *ctx, const char *text, const char *pattern, int32_t start) {
  return IndexWild<AnsiText>(ctx, text, pattern, start);
}
int32_t StrIndexWildW(BDS *ctx, const wchar_t *text, const wchar_t *pattern, int32_t start) {
  return IndexWild<WideText>(ctx, text, pattern, start);
}
int32_t StrLenWildA(BDS *ctx, const char *text, const char *pattern, int32_t start) {
  return LenWild<AnsiText>(ctx, text, pattern, start);
}
int32_t StrLenWildW(BDS *ctx, const wchar_t *text, const wchar_t *pattern, int32_t start) {
  return LenWild<WideText>(ctx, text, pattern, start);
}
void StrSubWildA(BDS *ctx, resultants *result, const char *text, const char *pattern, int32_t start) {
  SubWild<AnsiText>(ctx, result, text, pattern, start);
}
void StrSubWildW(BDS *ctx, resultants *result, const wchar_t *text, const wchar_t *pattern, int32_t start) {
  SubWild<WideText>(ctx, result, text, pattern, start);
}
