// Character primitives: DBCS-aware stepping, searching and field selection.
#include "builtins/data/string_primitives.h"
#include <cwchar>
#include "builtins/data/strings_text.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"

namespace {

template <class Ch>
bool IsSlash(Ch c) {
  return c == '\\' || c == '/';
}
template <class Ch>
bool IsPathSep(Ch c) {
  return c == '\\' || c == '/' || c == ':';
}

// The last character for which the test holds, walking forward by characters.
template <class T, class Test>
const typename T::Ch *FindLast(const typename T::Ch *text, Test test) {
  if (!text) return nullptr;
  // Walking backward would be unreliable in DBCS text, where a trail byte can have the value of a
  // backslash; only a walk from the start knows where characters begin.
  const typename T::Ch *found = nullptr;
  for (const typename T::Ch *p = text; *p; p = T::Next(p))
    if (test(p)) found = p;
  return found;
}

// Compares only at character starts, so a trail byte equal to c is passed over. A zero c gives
// null, not the terminator as strchr would.
template <class T>
const typename T::Ch *FindFirstChar(const typename T::Ch *text, typename T::Ch c) {
  if (!text || !c) return nullptr;
  for (const typename T::Ch *p = text; *p; p = T::Next(p))
    if (*p == c) return p;
  return nullptr;
}

// Tries each start in turn and compares unit by unit. An empty pattern finds nothing, unlike with
// strstr.
template <class T, bool IgnoreCase>
const typename T::Ch *FindSubstr(const typename T::Ch *text, const typename T::Ch *pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  for (const typename T::Ch *start = text; *start; ++start) {
    const typename T::Ch *s = start, *p = pattern;
    if constexpr (IgnoreCase) {
      while (*p && *s && T::Upper(*s) == T::Upper(*p)) ++s, ++p;
    } else {
      while (*p && *s == *p) ++s, ++p;
    }
    if (!*p) return start;
    if (!*s) break;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

}  // namespace

// Asks the system about each byte value once, so that stepping needs only a table lookup. anyLead
// tells callers whether two-byte characters can occur at all.
void AnsiStepTable::Load(UINT cp) {
  codePage = cp;
  anyLead = false;
  for (int b = 0; b < 256; ++b) {
    lead[b] = IsDBCSLeadByteEx(cp, BYTE(b)) != 0;
    anyLead |= lead[b];
  }
  built = true;
}

void BuildAnsiStepTable() {
  // The static's initializer runs once, even with several threads calling; a table that is already
  // loaded is kept.
  static const bool once = [] {
    if (!g_ansiStep.built) g_ansiStep.Load(CP_ACP);
    return true;
  }();
  (void)once;
}

UINT AnsiStepCodePage() { return AnsiStep().codePage; }
void SetAnsiStepCodePage(UINT codePage) {
  // Uses up the one-time default build first, so the page loaded next is not replaced by it.
  BuildAnsiStepTable();
  g_ansiStep.Load(codePage);
}

int32_t StrLenA(BDS *, const char *text) {
  if (!text) return 0;
  // Without lead bytes each character is one byte, so the byte length is the answer; otherwise a
  // lead byte and its trail byte count as one.
  if (!AnsiStep().anyLead) return int32_t(TextLength(text));
  int32_t n = 0;
  for (const char *p = text; *p; p = AnsiCharNext(p)) ++n;
  return n;
}

int32_t StrLenW(BDS *, const wchar_t *text) { return text ? lstrlenW(text) : 0; }

const char *FindCharA(const char *text, char c) { return FindFirstChar<AnsiText>(text, c); }
const wchar_t *FindCharW(const wchar_t *text, wchar_t c) { return FindFirstChar<WideText>(text, c); }
const char *FindSubstrA(const char *text, const char *pattern) { return FindSubstr<AnsiText, false>(text, pattern); }
const wchar_t *FindSubstrW(const wchar_t *text, const wchar_t *pattern) {
  return FindSubstr<WideText, false>(text, pattern);
}
const char *FindSubstrNcA(const char *text, const char *pattern) { return FindSubstr<AnsiText, true>(text, pattern); }
const wchar_t *FindSubstrNcW(const wchar_t *text, const wchar_t *pattern) {
  return FindSubstr<WideText, true>(text, pattern);
}

// At the terminator this steps one byte past it, so the caller must know that more data follows
// before reading there.
const char *CharNextSafeA(const char *p) { return *p ? AnsiCharNext(p) : p + 1; }

// An empty text answers its own terminator and a null one null; the result is the start of the
// last character, which may be two bytes long.
const char *LastCharA(const char *text) {
  const char *last = FindLast<AnsiText>(text, [](const char *) { return true; });
  return last ? last : text;
}
const wchar_t *LastCharW(const wchar_t *text) {
  if (!text || !*text) return text;
  return text + wcslen(text) - 1;
}
const char *FindLastCharA(const char *text, char c) {
  return FindLast<AnsiText>(text, [c](const char *p) { return *p == c; });
}
// Null when the text is empty or all blanks, so callers must handle that case apart from a found
// character.
const char *LastNonBlankA(const char *text) {
  return FindLast<AnsiText>(text, [](const char *p) { return *p != ' ' && *p != '\t'; });
}
const char *LastSlashA(const char *path) {
  return FindLast<AnsiText>(path, [](const char *p) { return IsSlash(*p); });
}
const wchar_t *LastSlashW(const wchar_t *path) {
  return FindLast<WideText>(path, [](const wchar_t *p) { return IsSlash(*p); });
}
// The colon counts too: "C:file" answers the colon, where LastSlashA answers null.
const char *LastPathSepA(const char *path) {
  return FindLast<AnsiText>(path, [](const char *p) { return IsPathSep(*p); });
}
const wchar_t *LastPathSepW(const wchar_t *path) {
  return FindLast<WideText>(path, [](const wchar_t *p) { return IsPathSep(*p); });
}

int SameCharA(const char *a, const char *b) {
  if (a[0] != b[0]) return 0;
  // The first bytes are equal here, so testing one of them for a lead byte settles both; only then
  // does the second byte matter.
  return !IsAnsiLeadByte(a[0]) || a[1] == b[1];
}

int SameCharNcA(const char *a, const char *b) {
  bool leadA = IsAnsiLeadByte(a[0]), leadB = IsAnsiLeadByte(b[0]);
  // A one-byte and a two-byte character never match. Two-byte ones are compared as short
  // terminated texts, because folding the case of single bytes would not fit them.
  if (leadA != leadB) return 0;
  if (leadA) {
    char x[3] = {a[0], a[1], 0}, y[3] = {b[0], b[1], 0};
    return lstrcmpiA(x, y) == 0;
  }
  return AnsiText::Upper(a[0]) == AnsiText::Upper(b[0]);
}

int SameCharW(const wchar_t *a, const wchar_t *b) { return *a == *b; }
int SameCharNcW(const wchar_t *a, const wchar_t *b) { return WideText::Upper(*a) == WideText::Upper(*b); }

// Answers 1 even when the field is missing, with an empty buffer; 0 means an unusable buffer, a
// null list or field 0.
int GetListFieldText(BDS *, const char *list, char separator, int32_t field, char *buffer, int32_t size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  if (!list || field == 0) return 0;
  // Bytes, not characters: the separators of these lists are plain ASCII.
  const char *p = list;
  // The step after a separator is counted lands on the field's first byte: for field 2 of "a,b", k
  // becomes 2 at the comma and p stops at b.
  for (int32_t k = 1; k != field; ++p) {
    if (!*p) return 1;  // the list has no such field
    if (*p == separator) ++k;
  }
  int32_t n = 0;
  // Text beyond size - 1 bytes is cut so that the terminator fits.
  while (n < size - 1 && p[n] && p[n] != separator) {
    buffer[n] = p[n];
    ++n;
  }
  buffer[n] = 0;
  return 1;
}

int32_t GetListFieldInt(BDS *ctx, const char *list, char separator, int32_t field) {
  if (!list || field == 0) return 0;
  char text[40];
  GetListFieldText(ctx, list, separator, field, text, sizeof text);
  bool digits = false;
  for (const char *p = text; *p; ++p) digits = digits || (*p >= '0' && *p <= '9');
  // A missing or empty field has no digits and is an error, whereas a null list or field 0 gives 0
  // without one. An error already recorded is kept.
  if (!digits || !IsIntegerTextA(text)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_LIST_INTEGER;
    return 0;
  }
  return TextToIntA(text);
}

std::wstring AnsiToWide(BDS *ctx, const char *text) {
  const UINT cp = ctx->CodePage ? ctx->CodePage : CP_ACP;
  const int n = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
  // The length -1 makes the count include the terminator: "abc" measures 4 units and is trimmed to
  // 3 below. A failed measurement leaves one null unit, hence an empty string.
  std::wstring out(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, text, -1, out.data(), n);
  out.resize(wcslen(out.c_str()));
  return out;
}

// Measures in the system ANSI page, not the context's page as AnsiToWide does. Three two-byte
// characters are 6 bytes but usually 3 units, so they fit a limit of 4.
bool FitsUnitsA(const char *text, size_t units) {
  size_t bytes = strlen(text);
  if (bytes <= units) return true;   // never more units than bytes
  // The conversion takes its length as an int, so a longer text is refused before the cast.
  if (bytes > size_t(INT32_MAX)) return false;
  return size_t(MultiByteToWideChar(CP_ACP, 0, text, int(bytes), nullptr, 0)) <= units;
}

// The terminator is not counted, and a text of exactly the limit fits.
bool FitsSystemTextW(const wchar_t *text) { return wcslen(text) <= SYSTEM_TEXT_UNITS; }
