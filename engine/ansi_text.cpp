#include "engine/ansi_text.h"
#include <immintrin.h>
#include <initializer_list>

// Asked at load, before the runtime's own start-up code may have read the processor's features.
bool g_wideTextScan = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Built for those registers, and called only where g_wideTextScan is set. Nothing here lives on
// the stack: the compiler would not align a 32-byte spill there.
[[gnu::target("avx2")]] static inline unsigned ZerosWide(const char *p) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
  return unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

[[gnu::target("avx2")]] size_t ZeroOffsetWide(const char *block) {
  const char *at = block;
  // 128-byte steps start on a 128-byte boundary, so that none reaches into the next page.
  if (uintptr_t(at) & 64) {
    if (unsigned m = ZerosWide(at)) return size_t(__builtin_ctz(m));
    if (unsigned m = ZerosWide(at + 32)) return size_t(32 + __builtin_ctz(m));
    at += 64;
  }
  for (;; at += 128) {
    const auto *b = reinterpret_cast<const __m256i *>(at);
    const __m256i least = _mm256_min_epu8(_mm256_min_epu8(_mm256_load_si256(b), _mm256_load_si256(b + 1)),
                                          _mm256_min_epu8(_mm256_load_si256(b + 2), _mm256_load_si256(b + 3)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256()))) break;
  }
  for (;; at += 32)
    if (unsigned m = ZerosWide(at)) return size_t(at - block) + size_t(__builtin_ctz(m));
}

namespace {

// Whether the comparison's locale is English, whose order gives every ASCII letter its own
// weights and one case pair each. Others may not: Hungarian takes "ccs" for "cscs", Turkish
// pairs I with a dotless i.
bool EnglishOrder() {
  auto english = [](LCID id) { return PRIMARYLANGID(LANGIDFROMLCID(id)) == LANG_ENGLISH; };
  return english(GetThreadLocale()) && english(GetUserDefaultLCID());
}

}  // namespace

bool KnownTextOrder(const char *a, const char *b, bool ignoreCase, bool equalityOnly, int *result) {
  auto plain = [](uint8_t c) { return c >= 0x20 && c < 0x7F && c != '-' && c != '\''; };
  auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; };
  // Folding stops at the first byte past ASCII: a trail byte may look like a letter.
  bool ascii = true, allPlain = true, english = false, asked = false;
  auto inEnglish = [&] {
    if (!asked) english = EnglishOrder(), asked = true;
    return english;
  };
  size_t i = 0;
  for (;; ++i) {
    const uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x >= 0x80 || y >= 0x80) ascii = false;
    if (x == y || (ignoreCase && ascii && fold(x) == fold(y) && inEnglish())) {
      if (!x) {
        *result = 0;
        return true;
      }
      allPlain = allPlain && plain(x) && plain(y);
      continue;
    }
    break;
  }
  if (!equalityOnly || !allPlain) return false;
  for (const char *rest : {a + i, b + i})
    for (const char *p = rest; *p; ++p)
      if (!plain(uint8_t(*p))) return false;
  if (!inEnglish()) return false;
  *result = 1;
  return true;
}

void BuildAcpClasses() {
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    if (IsCharAlphaA(char(c))) bits |= ACP_ALPHA;
    if (IsCharAlphaNumericA(char(c))) bits |= ACP_ALNUM;
    if (IsDBCSLeadByte(BYTE(c))) bits |= ACP_LEAD;
    g_acpClasses[c] = bits;
  }
  g_acpClassesBuilt = true;
}
