/*
 * Turns window names into handles and converts between window ids and handles. A name is tested
 * for the id form first; other text is copied to a pattern buffer, and an enumeration with
 * EnumMatch stores the first fitting window in FoundWindow. That field and the pattern and title
 * buffers are shared, so one lookup must end before the next begins, and results are read right
 * after the enumeration. FindByName adds retries and the empty-name rule, while the Poll functions
 * look once. The templates serve ANSI and UTF-16 alike.
 */
#include "builtins/windows/window_lookup.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include "engine/text_calls.h"
#include "engine/values.h"

namespace {

constexpr int TITLE_UNITS = WINDOW_TITLE_UNITS;
constexpr int WINDOW_ID_LENGTH = 16, WINDOW_ID_PREFIX_LENGTH = 8;
constexpr DWORD PASS_INTERVAL_MS = 1000;

// Indexed by WideScratchArea. These are static and shared by the whole process, so their contents
// last until the next user of the same area.
wchar_t g_wideScratch[3][TITLE_UNITS];

BDS *Context(LPARAM lp) { return reinterpret_cast<BDS *>(lp); }

struct Ansi : TextCalls<char> {
  using Ch = char;
  static const Ch *Find(const Ch *t, const Ch *p) { return FindSubstrA(t, p); }
  static const Ch *Last(const Ch *t) { return LastCharA(t); }
  // ANSI text is stepped by character, since the second byte of a double-byte character can have
  // the value of "~". UTF-16 text is stepped by unit.
  static const Ch *Next(const Ch *p) { return CharNextSafeA(p); }
  static const Ch *IdPrefix() { return "#WIN$ID#"; }
  static const Ch *OldApp() { return "WinOldAp"; }
  static const Ch *Empty() { return ""; }
  static Ch *Pattern(BDS *ctx) { return ctx->TitlePattern; }
  static Ch *TitleBuffer(BDS *ctx) { return ctx->TitleText; }
  static void Copy(BDS *ctx, Ch *to, const Ch *from) { xstrcpyA(ctx, to, from, TITLE_UNITS); }
};

struct Wide : TextCalls<wchar_t> {
  using Ch = wchar_t;
  static const Ch *Find(const Ch *t, const Ch *p) { return FindSubstrW(t, p); }
  static const Ch *Last(const Ch *t) { return LastCharW(t); }
  static const Ch *Next(const Ch *p) { return p + 1; }
  static const Ch *IdPrefix() { return L"#WIN$ID#"; }
  static const Ch *OldApp() { return L"WinOldAp"; }
  static const Ch *Empty() { return L""; }
  static Ch *Pattern(BDS *) { return g_wideScratch[WIDE_PATTERN]; }
  static Ch *TitleBuffer(BDS *) { return g_wideScratch[WIDE_TITLE]; }
  static void Copy(BDS *ctx, Ch *to, const Ch *from) { xstrcpyW(ctx, to, from, TITLE_UNITS); }
};

template <class T>
int Match(const typename T::Ch *title, const typename T::Ch *pattern) {
  using Ch = typename T::Ch;
  // An empty pattern passes this test and, as a prefix of length 0, matches any title that is not
  // empty.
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
  // A pattern of one character is taken literally, so "~" alone looks for titles that begin with a
  // tilde.
  bool endsTilde = n >= 2 && *last == Ch('~') && T::Next(last) == pat + pn;
  if (n >= 2 && pat[0] == Ch('~')) {
    if (endsTilde) pat[last - pat] = 0;
    const Ch *x = pat + 1;
    // "~~" leaves nothing to search for and matches no title.
    if (!*x) return 0;
    size_t xn = T::Len(x);
    // Goes on past hits that do not reach the end. For "~.txt~" and the title "a.txt.txt" (9
    // units) the first hit at 1 ends at 5, the second at 5 ends at 9 and matches. Without the
    // closing tilde the first hit is enough.
    for (const Ch *at = T::Find(text, x); at; at = T::Find(T::Next(at), x)) {
      if (!endsTilde || at + xn == text + tn) return 1;
      if (!*T::Next(at)) break;
    }
    return 0;
  }
  if (endsTilde) {
    pat[last - pat] = 0;
    // A title shorter than the pattern cannot be the whole name, so the comparison is spared.
    if (tn < T::Len(pat)) return 0;
    return T::Compare(text, pat) == 0;
  }
  if (tn < pn) return 0;
  // Cutting the title to the pattern's length turns the prefix test into a comparison of whole
  // texts: "Notepad" against "Note" compares "Note" with "Note".
  text[pn] = 0;
  return T::Compare(text, pat) == 0;
}

template <class T>
int IsId(const typename T::Ch *text) {
  using Ch = typename T::Ch;
  // The length and the exact prefix decide; the 8 digits are not examined here.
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
  // Widening through a signed type fills the upper half of a 64-bit handle with the sign, so the
  // digits FFFF0010 give a handle that begins with FFFFFFFF.
  HWND w = reinterpret_cast<HWND>(intptr_t(RadixTextToIntA(digits, 16)));
  if (check && !IsWindow(w)) return nullptr;
  return w;
}

template <class Ch>
int MakeId(uint32_t handle, Ch *buffer, size_t size) {
  // The size counts characters, not bytes, and must have room for the terminator, which the loop
  // below copies as well.
  if (size < WINDOW_ID_LENGTH + 1) return 0;
  char text[WINDOW_ID_LENGTH + 1];
  // Padded to 8 digits, because IsId insists on a length of 16: handle 1A2B4 becomes
  // "#WIN$ID#0001A2B4".
  snprintf(text, sizeof text, "#WIN$ID#%08lX", static_cast<unsigned long>(handle));
  for (int i = 0; i <= WINDOW_ID_LENGTH; ++i) buffer[i] = Ch(text[i]);
  return 1;
}

// One callback for top-level and child lookups. It keeps going while it returns TRUE, so
// FoundWindow receives the first match in enumeration order; the "WinOldAp" exclusion applies to
// top-level windows alone.
template <class T, bool TopLevel>
BOOL CALLBACK EnumMatch(HWND w, LPARAM lp) {
  BDS *ctx = Context(lp);
  typename T::Ch *title = T::TitleBuffer(ctx);
  if (T::Title(w, title, TITLE_UNITS) <= 0) return TRUE;
  if (TopLevel && T::Compare(title, T::OldApp()) == 0) return TRUE;
  if (!Match<T>(title, T::Pattern(ctx))) return TRUE;
  ctx->FoundWindow = w;
  return FALSE;
}

template <class T>
HWND EnumTopLevel(BDS *ctx, const typename T::Ch *name) {
  // Cleared beforehand, since a null left after the enumeration is the sign that nothing matched.
  ctx->FoundWindow = nullptr;
  T::Copy(ctx, T::Pattern(ctx), name ? name : T::Empty());
  EnumWindows(&EnumMatch<T, true>, reinterpret_cast<LPARAM>(ctx));
  return ctx->FoundWindow;
}

template <class T>
HWND FindByName(BDS *ctx, const typename T::Ch *name, int32_t retries) {
  if (!name || !*name) return ctx->ScriptWindow;
  // An id is decided at once: retries do not wait for its window to appear.
  if (IsId<T>(name)) return IdToHwnd<T>(name, 1);
  // With retries 2 the looks come at about 0, 1 and 2 seconds. The wait handles messages, and a
  // stop of the script noticed there ends the search with null.
  for (int32_t pass = 0; pass <= retries; ++pass) {
    if (pass) {
      WaitWithMessages(ctx, PASS_INTERVAL_MS);
      if (ctx->TerminateFlag) break;
    }
    // The pattern is copied anew for each pass, so a lookup run while messages were handled does
    // not change what is searched for.
    if (HWND w = EnumTopLevel<T>(ctx, name)) return w;
  }
  return nullptr;
}

template <class T>
HWND ChildIn(BDS *ctx, HWND parent, const typename T::Ch *child) {
  if (IsId<T>(child)) {
    HWND w = IdToHwnd<T>(child, 1);
    if (!w) return nullptr;
    // FoundWindow is used the other way round here: it holds the wanted window, and
    // WinEnumFindChild clears it on meeting that window. Null afterwards means that the window
    // lies inside the parent.
    ctx->FoundWindow = w;
    EnumChildWindows(parent, &WinEnumFindChild, reinterpret_cast<LPARAM>(ctx));
    bool inside = !ctx->FoundWindow;
    ctx->FoundWindow = nullptr;
    return inside ? w : nullptr;
  }
  ctx->FoundWindow = nullptr;
  T::Copy(ctx, T::Pattern(ctx), child ? child : T::Empty());
  EnumChildWindows(parent, &EnumMatch<T, false>, reinterpret_cast<LPARAM>(ctx));
  return ctx->FoundWindow;
}

template <class T>
HWND FindChild(BDS *ctx, const typename T::Ch *parent, const typename T::Ch *child, int32_t retries,
               HWND *parentOut) {
  HWND p = FindByName<T>(ctx, parent, retries);
  // Written even when the parent is missing, so the caller can tell a missing parent (null) from a
  // missing child.
  if (parentOut) *parentOut = p;
  return p ? ChildIn<T>(ctx, p, child) : nullptr;
}

}  // namespace

wchar_t *WideScratch(WideScratchArea area) { return g_wideScratch[area]; }

int MatchWindowTitleA(const char *title, const char *pattern) { return Match<Ansi>(title, pattern); }
int MatchWindowTitleW(const wchar_t *title, const wchar_t *pattern) { return Match<Wide>(title, pattern); }
int IsWindowIdA(BDS *, const char *text) { return IsId<Ansi>(text); }
int IsWindowIdW(BDS *, const wchar_t *text) { return IsId<Wide>(text); }
HWND WindowIdToHwnd(BDS *, const char *text, int check) { return IdToHwnd<Ansi>(text, check); }
HWND WindowIdToHwndW(BDS *, const wchar_t *text, int check) { return IdToHwnd<Wide>(text, check); }
int MakeWindowId(BDS *, uint32_t handle, char *buffer, size_t size) { return MakeId(handle, buffer, size); }
int MakeWindowIdW(BDS *, uint32_t handle, wchar_t *buffer, size_t size) { return MakeId(handle, buffer, size); }

extern "C" BOOL CALLBACK WinEnumFuncx(HWND window, LPARAM context) {
  return EnumMatch<Ansi, true>(window, context);
}
extern "C" BOOL CALLBACK WinEnumDaChild(HWND window, LPARAM context) {
  return EnumMatch<Ansi, false>(window, context);
}
BOOL CALLBACK WinEnumFuncxW(HWND window, LPARAM context) { return EnumMatch<Wide, true>(window, context); }
BOOL CALLBACK WinEnumDaChildW(HWND window, LPARAM context) { return EnumMatch<Wide, false>(window, context); }

BOOL CALLBACK WinEnumFindChild(HWND window, LPARAM context) {
  BDS *ctx = Context(context);
  if (window != ctx->FoundWindow) return TRUE;
  ctx->FoundWindow = nullptr;
  return FALSE;
}

HWND FindWindowByName(BDS *ctx, const char *name, int32_t retries) { return FindByName<Ansi>(ctx, name, retries); }
HWND FindWindowByNameW(BDS *ctx, const wchar_t *name, int32_t retries) {
  return FindByName<Wide>(ctx, name, retries);
}
HWND FindWindowDefault(BDS *ctx, const char *name) { return FindByName<Ansi>(ctx, name, ctx->WindowRetries); }
HWND FindWindowDefaultW(BDS *ctx, const wchar_t *name) { return FindByName<Wide>(ctx, name, ctx->WindowRetries); }
HWND FindChildWindow(BDS *ctx, const char *parent, const char *child, int32_t retries, HWND *parentOut) {
  return FindChild<Ansi>(ctx, parent, child, retries, parentOut);
}
HWND FindChildWindowW(BDS *ctx, const wchar_t *parent, const wchar_t *child, int32_t retries, HWND *parentOut) {
  return FindChild<Wide>(ctx, parent, child, retries, parentOut);
}

// Unlike FindByName, an empty name does not stand for the script's window; it matches the first
// titled one.
HWND PollTopLevelWindow(BDS *ctx, const wchar_t *name) {
  if (IsId<Wide>(name)) return IdToHwnd<Wide>(name, 1);
  return EnumTopLevel<Wide>(ctx, name);
}
HWND PollChildWindow(BDS *ctx, HWND parent, const wchar_t *child) { return ChildIn<Wide>(ctx, parent, child); }

void WinIdConvert(BDS *ctx, resultants *value, resultants *result) {
  HWND w = nullptr;
  // Ids are converted without the existence check, so the id of a window already closed still
  // gives its number.
  if (value->type & TF_WIDE) w = IdToHwnd<Wide>(HeapTextW(ctx, value->wide), 0);
  else if (value->type & TF_ANSI) w = IdToHwnd<Ansi>(HeapText(ctx, value->ansi), 0);
  else if ((value->type & TF_VARIANT) && value->var.vt == VT_BSTR) w = IdToHwnd<Wide>(value->var.bstrVal, 0);
  wchar_t text[WINDOW_ID_LENGTH + 1];
  if (w) {
    // Printed as a signed 32-bit number: "#WIN$ID#0001A2B4" gives 107188, and the digits FFFF0010
    // give -65520.
    swprintf(text, WINDOW_ID_LENGTH + 1, L"%ld", long(int32_t(reinterpret_cast<intptr_t>(w))));
    SetResultText(ctx, result, text);
    return;
  }
  // The conversions below are attempts. Putting the error number back keeps a value that is no
  // number from raising an error; it gives an empty text instead.
  uint16_t saved = ctx->ErrorNumber;
  // A value that does not convert directly gets a second chance by way of a float.
  bool integer = ConvertToInteger(ctx, value, 1) || (ConvertToFloat(ctx, value) && ConvertToInteger(ctx, value, 1));
  ctx->ErrorNumber = saved;
  if (integer && (value->type & TF_INT)) {
    // The reverse direction: 107188 becomes "#WIN$ID#0001A2B4", and a negative number keeps its
    // bit pattern.
    MakeId(uint32_t(value->i), text, sizeof text / sizeof *text);
    SetResultText(ctx, result, text);
    return;
  }
  SetResultText(ctx, result, L"");
}
