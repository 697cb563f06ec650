#include "engine/ansi_text.h"
#include <initializer_list>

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
