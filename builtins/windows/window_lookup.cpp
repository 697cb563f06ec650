#include "builtins/windows/window_lookup.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/string_primitives.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace {

constexpr int TITLE_UNITS = 2050;   // a title takes part with its first 2049 characters
constexpr int WINDOW_ID_LENGTH = 16, WINDOW_ID_PREFIX_LENGTH = 8;
constexpr DWORD PASS_INTERVAL_MS = 1000;

struct Ansi {
  using Ch = char;
  static size_t Len(const Ch *t) { return strlen(t); }
  static const Ch *Find(const Ch *t, const Ch *p) { return FindSubstrA(t, p); }
  static const Ch *Last(const Ch *t) { return LastCharA(t); }
  static const Ch *Next(const Ch *p) { return CharNextSafeA(p); }
  static int Compare(const Ch *a, const Ch *b) { return lstrcmpA(a, b); }
  static int Title(HWND w, Ch *buf, int size) { return GetWindowTextA(w, buf, size); }
  static const Ch *IdPrefix() { return "#WIN$ID#"; }
  static const Ch *OldApp() { return "WinOldAp"; }
};

struct Wide {
  using Ch = wchar_t;
  static size_t Len(const Ch *t) { return wcslen(t); }
  static const Ch *Find(const Ch *t, const Ch *p) { return FindSubstrW(t, p); }
  static const Ch *Last(const Ch *t) { return LastCharW(t); }
  static const Ch *Next(const Ch *p) { return p + 1; }
  static int Compare(const Ch *a, const Ch *b) { return lstrcmpW(a, b); }
  static int Title(HWND w, Ch *buf, int size) { return GetWindowTextW(w, buf, size); }
  static const Ch *IdPrefix() { return L"#WIN$ID#"; }
  static const Ch *OldApp() { return L"WinOldAp"; }
};

template <class T>
int Match(const typename T::Ch *title, const typename T::Ch *pattern) {
  using Ch = typename T::Ch;
  if (!title || !*title || !pattern) return 0;
  size_t n = T::Len(pattern);
  // Working copies: the forms cut a "~" or the title.
  Ch pat[TITLE_UNITS], text[TITLE_UNITS];
  size_t pn = n < TITLE_UNITS - 1 ? n : TITLE_UNITS - 1, tn = T::Len(title);
  if (tn > TITLE_UNITS - 1) tn = TITLE_UNITS - 1;
  memcpy(pat, pattern, pn * sizeof(Ch));
  pat[pn] = 0;
  memcpy(text, title, tn * sizeof(Ch));
  text[tn] = 0;
  const Ch *last = T::Last(pat);
  bool endsTilde = n >= 2 && *last == Ch('~') && T::Next(last) == pat + pn;
  if (n >= 2 && pat[0] == Ch('~')) {
    if (endsTilde) pat[last - pat] = 0;
    const Ch *x = pat + 1;
    if (!*x) return 0;
    size_t xn = T::Len(x);
    for (const Ch *at = T::Find(text, x); at; at = T::Find(T::Next(at), x)) {
      if (!endsTilde || at + xn == text + tn) return 1;
      if (!*T::Next(at)) break;
    }
    return 0;
  }
  if (endsTilde) {
    pat[last - pat] = 0;
    if (tn < T::Len(pat)) return 0;
    return T::Compare(text, pat) == 0;
  }
  if (tn < pn) return 0;
  text[pn] = 0;
  return T::Compare(text, pat) == 0;
}

template <class T>
int IsId(const typename T::Ch *text) {
  using Ch = typename T::Ch;
  if (!text || T::Len(text) != WINDOW_ID_LENGTH) return 0;
  const Ch *prefix = T::IdPrefix();
  for (int i = 0; i < WINDOW_ID_PREFIX_LENGTH; ++i)
    if (text[i] != prefix[i]) return 0;
  return 1;
}

template <class T>
HWND IdToHwnd(const typename T::Ch *text, int check) {
  if (!IsId<T>(text)) return nullptr;
  char digits[WINDOW_ID_LENGTH - WINDOW_ID_PREFIX_LENGTH + 1];
  for (int i = 0; i < WINDOW_ID_LENGTH - WINDOW_ID_PREFIX_LENGTH; ++i)
    digits[i] = char(text[WINDOW_ID_PREFIX_LENGTH + i]);
  digits[sizeof digits - 1] = 0;
  HWND w = reinterpret_cast<HWND>(intptr_t(RadixTextToIntA(digits, 16)));
  if (check && !IsWindow(w)) return nullptr;
  return w;
}

template <class T>
struct Search {
  const typename T::Ch *pattern;
  HWND found;
};

template <class T>
BOOL CALLBACK TopLevelMatch(HWND w, LPARAM lp) {
  auto *s = reinterpret_cast<Search<T> *>(lp);
  typename T::Ch title[TITLE_UNITS];
  if (T::Title(w, title, TITLE_UNITS) <= 0) return TRUE;
  if (T::Compare(title, T::OldApp()) == 0) return TRUE;
  if (!Match<T>(title, s->pattern)) return TRUE;
  s->found = w;
  return FALSE;
}

template <class T>
HWND FindByName(BDS *ctx, const typename T::Ch *name, int32_t retries) {
  if (!name || !*name) return ctx->ScriptWindow;
  if (IsId<T>(name)) return IdToHwnd<T>(name, 1);
  for (int32_t pass = 0; pass <= retries; ++pass) {
    if (pass) {
      WaitWithMessages(ctx, PASS_INTERVAL_MS);
      if (ctx->TerminateFlag) break;
    }
    Search<T> s{name, nullptr};
    EnumWindows(&TopLevelMatch<T>, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
  }
  return nullptr;
}

}  // namespace

int MatchWindowTitleA(const char *title, const char *pattern) { return Match<Ansi>(title, pattern); }
int MatchWindowTitleW(const wchar_t *title, const wchar_t *pattern) { return Match<Wide>(title, pattern); }
int IsWindowIdA(BDS *, const char *text) { return IsId<Ansi>(text); }
int IsWindowIdW(BDS *, const wchar_t *text) { return IsId<Wide>(text); }
HWND WindowIdToHwnd(BDS *, const char *text, int check) { return IdToHwnd<Ansi>(text, check); }
HWND WindowIdToHwndW(BDS *, const wchar_t *text, int check) { return IdToHwnd<Wide>(text, check); }
HWND FindWindowByName(BDS *ctx, const char *name, int32_t retries) { return FindByName<Ansi>(ctx, name, retries); }
HWND FindWindowByNameW(BDS *ctx, const wchar_t *name, int32_t retries) {
  return FindByName<Wide>(ctx, name, retries);
}
HWND FindWindowDefault(BDS *ctx, const char *name) { return FindByName<Ansi>(ctx, name, ctx->WindowRetries); }
HWND FindWindowDefaultW(BDS *ctx, const wchar_t *name) { return FindByName<Wide>(ctx, name, ctx->WindowRetries); }
