// ANSI text without a system call per character: the character classes of the process's ANSI
// code page read once (the answers of IsCharAlphaA, IsCharAlphaNumericA and IsDBCSLeadByte), name
// lowering with an ASCII fast path, and the length of long texts.
#pragma once
#include <windows.h>
#include <emmintrin.h>
#include <cstddef>
#include <cstring>
#include <cstdint>

enum : uint8_t { ACP_ALPHA = 1, ACP_ALNUM = 2, ACP_LEAD = 4 };

inline uint8_t g_acpClasses[256];
inline volatile bool g_acpClassesBuilt = false;
void BuildAcpClasses();

// The class bits of each byte; built on first use (every thread builds the same table).
inline const uint8_t *AcpClasses() {
  if (!g_acpClassesBuilt) BuildAcpClasses();
  return g_acpClasses;
}

inline bool AcpIsAlpha(char c) { return AcpClasses()[uint8_t(c)] & ACP_ALPHA; }
inline bool AcpIsAlnum(char c) { return AcpClasses()[uint8_t(c)] & ACP_ALNUM; }
inline bool AcpIsLeadByte(char c) { return AcpClasses()[uint8_t(c)] & ACP_LEAD; }

// Lowers n characters in place as CharLowerBuffA does; text of ASCII characters only is lowered
// directly, as it reads the same in every ANSI code page.
inline void AcpLower(char *text, size_t n) {
  uint8_t high = 0;
  for (size_t i = 0; i < n; ++i) high |= uint8_t(text[i]);
  if (high & 0x80) {
    CharLowerBuffA(text, DWORD(n));
    return;
  }
  for (size_t i = 0; i < n; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = char(text[i] + ('a' - 'A'));
}

// Blanks between the words of a statement.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline const char *SkipBlanks(const char *p) {
  while (IsBlank(*p)) ++p;
  return p;
}
inline bool StartsWithNoCase(const char *text, const char *word) { return _strnicmp(text, word, strlen(word)) == 0; }

// What the locale's order (lstrcmpA, or lstrcmpiA with ignoreCase) makes of two ANSI texts where
// it is known without asking the system, whose comparison is slow: the same bytes are equal in
// every order. In the English order ASCII texts that differ only in the case of letters are equal
// when case is ignored, and when only equality is asked, texts of printable ASCII characters that
// differ otherwise are unequal (each such character weighs apart from every other; '-' and '\'',
// which word sorting treats apart, are left to the system): *result is then 1 whichever comes
// first. false: the system must compare them.
bool KnownTextOrder(const char *a, const char *b, bool ignoreCase, bool equalityOnly, int *result);

// Short runs of bytes (in distinct places) compared and copied eight at a time, the last few as one
// more, overlapping, load: the runtime's memcmp and memcpy cost a call each, which shows on names
// and lines of a dozen bytes, and a loop over the last bytes a branch each.
template <typename T>
inline T LoadBytes(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline bool SameBytes(const void *a, const void *b, size_t n) {
  const auto *p = static_cast<const uint8_t *>(a), *q = static_cast<const uint8_t *>(b);
  if (n >= 8) {
    for (; n > 8; n -= 8, p += 8, q += 8)
      if (LoadBytes<uint64_t>(p) != LoadBytes<uint64_t>(q)) return false;
    return LoadBytes<uint64_t>(p + n - 8) == LoadBytes<uint64_t>(q + n - 8);
  }
  if (n >= 4)
    return LoadBytes<uint32_t>(p) == LoadBytes<uint32_t>(q) &&
           LoadBytes<uint32_t>(p + n - 4) == LoadBytes<uint32_t>(q + n - 4);
  for (; n; --n)
    if (*p++ != *q++) return false;
  return true;
}

// Whether two texts are the same up to and with a's terminator. Both lie in fields of at least size
// bytes, which are read sixteen bytes at a time and never past size.
inline bool SameText(const char *a, const char *b, size_t size) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    const unsigned differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    const unsigned end = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
    if (end) return !(differ & ((end & (0u - end)) * 2 - 1));
    if (differ) return false;
  }
  for (; i < size; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

// memcpy of short texts (lines, names), inline: sixteen bytes at a time, the last block ending at
// the last byte.
inline void CopyBytes(void *to, const void *from, size_t n) {
  auto *d = static_cast<uint8_t *>(to);
  const auto *s = static_cast<const uint8_t *>(from);
  if (n >= 16) {
    auto copy = [&](size_t at) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + at), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at)));
    };
    for (size_t i = 0; i + 16 < n; i += 16) copy(i);
    copy(n - 16);
    return;
  }
  if (n >= 8) {
    const uint64_t first = LoadBytes<uint64_t>(s), last = LoadBytes<uint64_t>(s + n - 8);
    memcpy(d, &first, 8);
    memcpy(d + n - 8, &last, 8);
    return;
  }
  if (n >= 4) {
    const uint32_t first = LoadBytes<uint32_t>(s), last = LoadBytes<uint32_t>(s + n - 4);
    memcpy(d, &first, 4);
    memcpy(d + n - 4, &last, 4);
    return;
  }
  // One to three bytes: the first, the middle and the last cover them.
  if (n) {
    const uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
  }
}

// The first byte at or after text that is c or the terminating 0, sixteen bytes at a time (aligned,
// as TextLength reads).
inline const char *FindByteOrEnd(const char *text, char c) {
  const uintptr_t skew = uintptr_t(text) & 15;
  const __m128i zero = _mm_setzero_si128(), wanted = _mm_set1_epi8(c);
  auto hits = [&](const char *at) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(at));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, wanted))));
  };
  const char *block = text - skew;
  unsigned mask = hits(block) >> skew;
  if (mask) return text + __builtin_ctz(mask);
  for (block += 16;; block += 16)
    if ((mask = hits(block))) return block + __builtin_ctz(mask);
}

// Set once at load where the processor and the system have the 32-byte vector registers.
extern bool g_wideTextScan;
// Bytes from block, 64-aligned, to the first zero at or after it, 128 bytes a step.
size_t ZeroOffsetWide(const char *block);

// strlen sixteen bytes at a time, then sixty-four or 128 (the runtime's walks byte by byte, which
// shows on long texts). Aligned blocks never reach into the next page, so reading the whole block
// is safe.
inline size_t TextLength(const char *text) {
  const uintptr_t skew = uintptr_t(text) & 15;
  const __m128i zero = _mm_setzero_si128();
  const char *block = text - skew;
  auto zeros = [&](const char *at) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero)));
  };
  unsigned mask = zeros(block) >> skew;
  if (mask) return size_t(__builtin_ctz(mask));
  for (block += 16; uintptr_t(block) & 63; block += 16)
    if ((mask = zeros(block))) return size_t(block - text) + size_t(__builtin_ctz(mask));
  if (g_wideTextScan) return size_t(block - text) + ZeroOffsetWide(block);
  for (;; block += 64) {
    const auto *b = reinterpret_cast<const __m128i *>(block);
    const __m128i least = _mm_min_epu8(_mm_min_epu8(_mm_load_si128(b), _mm_load_si128(b + 1)),
                                       _mm_min_epu8(_mm_load_si128(b + 2), _mm_load_si128(b + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero))) break;
  }
  for (;; block += 16)
    if ((mask = zeros(block))) return size_t(block - text) + size_t(__builtin_ctz(mask));
}
