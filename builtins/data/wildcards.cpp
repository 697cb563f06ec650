// The wildcard matcher. It backtracks to the latest "*" only: when the rest of the pattern fails
// behind a later "*" at every position, letting an earlier "*" take more cannot help, so the scan
// stays within text length times pattern length steps.
#include "builtins/data/wildcards.h"
#include "builtins/data/strings_text.h"

namespace {

template <class T>
bool SameWildChar(const typename T::Ch *t, const typename T::Ch *p) {
  if (T::Fold(*t) != T::Fold(*p)) return false;
  return !T::Lead(*t) || t[1] == p[1];
}

// The units matched, or -1. whole: only a match of the whole text counts.
template <class T>
int64_t Scan(const typename T::Ch *text, const typename T::Ch *pattern, bool whole) {
  using Ch = typename T::Ch;
  const Ch *t = text, *p = pattern;
  const Ch *resume = nullptr;  // the pattern behind the latest "*"
  const Ch *taken = nullptr;   // the text that "*" has taken so far ends here
  bool star = false;           // nothing but "*" since the last character matched
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      star = true;
      resume = p;
      taken = t;
      continue;
    }
    if (!*p) {
      if (star) return int64_t(T::Units(text));
      if (!whole || !*t) return t - text;
    } else if (*t) {
      if (*p == '?') {
        t = T::Next(t);
        p = T::Next(p);
        star = false;
        continue;
      }
      if (SameWildChar<T>(t, p)) {
        t = T::Next(t);
        p = T::Next(p);
        star = false;
        continue;
      }
    }
    // No match from here: the latest "*" takes one more character and the rest is tried again.
    if (!resume || !*taken) return -1;
    taken = T::Next(taken);
    t = taken;
    p = resume;
    star = true;
  }
}

int32_t Clamp(int64_t n) { return n > INT32_MAX ? INT32_MAX : int32_t(n); }

template <class T>
int32_t MatchFirst(const typename T::Ch *text, const typename T::Ch *pattern) {
  if (!text || !pattern || !*text || !*pattern) return 0;
  int64_t n = Scan<T>(text, pattern, false);
  return n > 0 ? Clamp(n) : 0;
}

template <class T>
int32_t Match(const typename T::Ch *text, const typename T::Ch *pattern) {
  int32_t first = MatchFirst<T>(text, pattern);
  if (!first) return 0;
  int64_t whole = int64_t(T::Units(text));
  if (first == whole) return first;
  return Scan<T>(text, pattern, true) >= 0 ? Clamp(whole) : first;
}

}  // namespace

int32_t WildMatchA(BDS *, const char *text, const char *pattern) { return Match<AnsiText>(text, pattern); }
int32_t WildMatchW(BDS *, const wchar_t *text, const wchar_t *pattern) { return Match<WideText>(text, pattern); }
int32_t WildMatchFirstA(const char *text, const char *pattern) { return MatchFirst<AnsiText>(text, pattern); }
int32_t WildMatchFirstW(const wchar_t *text, const wchar_t *pattern) { return MatchFirst<WideText>(text, pattern); }
