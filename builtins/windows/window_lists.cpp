/*
 * Builds delimited texts of window titles and ids by enumerating windows twice, and closes windows
 * that a script does not name. BuildList runs one callback in a counting pass and then in a
 * filling pass; ItemizeFill in the context tells AddItem which pass it is in. An enumeration hands
 * on a single parameter, so filters, delimiter and output pointer travel in context fields that
 * must be set before it starts. The Ansi and Wide structs give the shared templates their
 * character type and buffers. WinCloseNotW builds no list: its callback evaluates the script's
 * arguments again for each candidate window.
 */
#include "builtins/windows/window_lists.h"
#include "engine/error_numbers.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/strings_text.h"
#include "builtins/windows/window_lookup.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include "engine/text_calls.h"
#include "engine/tokenizer.h"

namespace {

constexpr uint16_t COMMA_ID = KeywordId(","), CLOSE_ID = KeywordId(")");
constexpr int CLOSE_TITLE_UNITS = 128;
// 8 characters of prefix, 8 hexadecimal digits and the terminator.
constexpr int ID_UNITS = 17;
// Room kept beyond the counted size, for windows retitled between the two passes.
constexpr uint32_t SPARE_UNITS = 100;
// The values equal the type numbers of WinItemizeExW, which compares its type with ITEM_PAIR
// directly, so they cannot be renumbered alone. WinItemProcIdW counts ids as 0 and titles as 1 and
// therefore maps through a table of its own.
enum ItemForm { ITEM_TITLE, ITEM_ID, ITEM_PAIR };
// Bits that add up: 5 admits untitled and disabled windows but still drops hidden ones.
enum ProcIdFlag { ADMIT_UNTITLED = 1, ADMIT_HIDDEN = 2, ADMIT_DISABLED = 4, ADMIT_OLDAPP = 8 };

BDS *Context(LPARAM lp) { return reinterpret_cast<BDS *>(lp); }

struct Ansi : TextCalls<char> {
  using Ch = char;
  static Ch *Item(BDS *ctx) { return ctx->ItemText; }
  static Ch *&Out(BDS *ctx) { return ctx->ItemizeOutA; }
  static Ch &Delimiter(BDS *ctx) { return ctx->ItemizeDelimiterA; }
  static void Append(BDS *ctx, Ch *d, const Ch *s) { xstrcatA(ctx, d, s, ctx->ItemizeSize); }
  // The low 32 bits of the handle are what enters the id.
  static int Id(BDS *ctx, HWND w, Ch *buf) { return MakeWindowId(ctx, uint32_t(uintptr_t(w)), buf, ID_UNITS); }
  static bool OldApp(const Ch *t) { return lstrcmpA(t, "WinOldAp") == 0; }
  static int Match(const Ch *title, const Ch *pattern) { return MatchWindowTitleA(title, pattern); }
  static const Ch *Pattern(BDS *ctx) { return ctx->TitlePattern; }
  static int ToText(BDS *ctx, resultants *cell) { return ConvertToAnsi(ctx, cell); }
  static const Ch *TextOf(BDS *ctx, const resultants &cell) { return HeapText(ctx, cell.ansi); }
  static bool IsId(BDS *ctx, const Ch *t) { return IsWindowIdA(ctx, t); }
  static HWND IdHandle(BDS *ctx, const Ch *t) { return WindowIdToHwnd(ctx, t, 0); }
};

struct Wide : TextCalls<wchar_t> {
  using Ch = wchar_t;
  // Titles are fetched into the output area, apart from WIDE_PATTERN, because EnumItemEx still
  // needs the pattern for the windows that follow.
  static Ch *Item(BDS *) { return WideScratch(WIDE_OUTPUT); }
  static Ch *&Out(BDS *ctx) { return ctx->ItemizeOutW; }
  static Ch &Delimiter(BDS *ctx) { return ctx->ItemizeDelimiterW; }
  static void Append(BDS *ctx, Ch *d, const Ch *s) { xstrcatW(ctx, d, s, ctx->ItemizeSize); }
  static int Id(BDS *ctx, HWND w, Ch *buf) { return MakeWindowIdW(ctx, uint32_t(uintptr_t(w)), buf, ID_UNITS); }
  static bool OldApp(const Ch *t) { return lstrcmpW(t, L"WinOldAp") == 0; }
  static int Match(const Ch *title, const Ch *pattern) { return MatchWindowTitleW(title, pattern); }
  static const Ch *Pattern(BDS *) { return WideScratch(WIDE_PATTERN); }
  static int ToText(BDS *ctx, resultants *cell) { return ConvertToUnicode(ctx, cell); }
  static const Ch *TextOf(BDS *ctx, const resultants &cell) { return HeapTextW(ctx, cell.wide); }
  static bool IsId(BDS *ctx, const Ch *t) { return IsWindowIdW(ctx, t); }
  static HWND IdHandle(BDS *ctx, const Ch *t) { return WindowIdToHwndW(ctx, t, 0); }
};

// Counts the item's parts, or appends them with the delimiter after the last.
template <class T>
void AddItem(BDS *ctx, const typename T::Ch *title, HWND w, ItemForm form) {
  using Ch = typename T::Ch;
  Ch id[ID_UNITS];
  T::Id(ctx, w, id);
  Ch delimiter[2] = {T::Delimiter(ctx), 0}, bar[2] = {Ch('|'), 0};
  if (!ctx->ItemizeFill) {
    // Must agree with what the filling branch appends. For the title "Note", a title item takes 4
    // + 1 = 5 units, an id item 16 + 1 = 17, and a pair "Note|#WIN$ID#0001A2B4|" takes 4 + 16 + 2
    // = 22.
    size_t n = form == ITEM_TITLE ? T::Len(title) + 1 : form == ITEM_ID ? T::Len(id) + 1 : T::Len(title) + T::Len(id) + 2;
    ctx->ItemizeSize += uint32_t(n);
    return;
  }
  Ch *out = T::Out(ctx);
  if (form == ITEM_ID) {
    T::Append(ctx, out, id);
  } else {
    T::Append(ctx, out, title);
    // A pair closes with its own bar and gets no delimiter, so the whole pair list is split at
    // bars alone.
    if (form == ITEM_PAIR) {
      T::Append(ctx, out, bar);
      T::Append(ctx, out, id);
      T::Append(ctx, out, bar);
      return;
    }
  }
  T::Append(ctx, out, delimiter);
}

// The window's title in the item buffer; false for an untitled window or "WinOldAp".
template <class T>
bool ListedTitle(BDS *ctx, HWND w) {
  typename T::Ch *title = T::Item(ctx);
  // Cleared first, so that a failed fetch does not leave the previous window's title in the shared
  // buffer.
  title[0] = 0;
  if (T::Title(w, title, WINDOW_TITLE_UNITS) <= 0) return false;
  return !T::OldApp(title);
}

template <class T>
BOOL CALLBACK EnumItem(HWND w, LPARAM lp) {
  BDS *ctx = Context(lp);
  if (ListedTitle<T>(ctx, w)) AddItem<T>(ctx, T::Item(ctx), w, ITEM_TITLE);
  return TRUE;
}

template <class T>
BOOL CALLBACK EnumItemAndId(HWND w, LPARAM lp) {
  BDS *ctx = Context(lp);
  if (ListedTitle<T>(ctx, w)) AddItem<T>(ctx, T::Item(ctx), w, ITEM_PAIR);
  return TRUE;
}

// A type outside 0 to 2 falls back to the first form of the caller's table. WinItemizeExW relies
// on this, as it does not reject such a type: 7 lists titles.
ItemForm FormOfType(int32_t type, const ItemForm forms[3]) { return type >= 0 && type <= 2 ? forms[type] : forms[0]; }

template <class T>
BOOL CALLBACK EnumItemEx(HWND w, LPARAM lp) {
  static constexpr ItemForm forms[3] = {ITEM_TITLE, ITEM_ID, ITEM_PAIR};
  BDS *ctx = Context(lp);
  if (!ListedTitle<T>(ctx, w)) return TRUE;
  if (!ctx->ItemizeHidden && !IsWindowVisible(w)) return TRUE;
  const typename T::Ch *pattern = T::Pattern(ctx);
  // An empty pattern admits each titled window that passed the visibility test.
  if (*pattern && !T::Match(T::Item(ctx), pattern)) return TRUE;
  AddItem<T>(ctx, T::Item(ctx), w, FormOfType(ctx->ItemizeReturnType, forms));
  // Without ItemizeMultiple the enumeration ends at the first match. This holds in the counting
  // pass too, so both passes handle one item.
  return ctx->ItemizeMultiple ? TRUE : FALSE;
}

template <class T>
BOOL CALLBACK EnumFromProcId(HWND w, LPARAM lp) {
  static constexpr ItemForm forms[3] = {ITEM_ID, ITEM_TITLE, ITEM_PAIR};
  BDS *ctx = Context(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // The process is tested first, so no title is fetched for windows of other processes.
  if (pid != ctx->ProcIdFilter) return TRUE;
  int32_t admit = ctx->ProcIdFlags;
  typename T::Ch *title = T::Item(ctx);
  title[0] = 0;
  // An admitted untitled window goes on with an empty title: its title item is a bare delimiter,
  // its pair "|#WIN$ID#...|".
  if (T::Title(w, title, WINDOW_TITLE_UNITS) <= 0 && !(admit & ADMIT_UNTITLED)) return TRUE;
  if (!IsWindowVisible(w) && !(admit & ADMIT_HIDDEN)) return TRUE;
  if (!IsWindowEnabled(w) && !(admit & ADMIT_DISABLED)) return TRUE;
  if (T::OldApp(title) && !(admit & ADMIT_OLDAPP)) return TRUE;
  AddItem<T>(ctx, title, w, FormOfType(ctx->ItemizeReturnType, forms));
  return TRUE;
}

bool IsCurrent(BDS *ctx, uint16_t id) { return ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == id; }

// Reads the argument list from the token after "(" to ")", evaluating each argument; with a window,
// protected tells whether an argument names it. False with the error number set.
template <class T>
bool ReadCloseArguments(BDS *ctx, HWND w, const typename T::Ch *title, bool *protectedWindow) {
  for (;;) {
    get_token(ctx);
    if (ctx->ErrorNumber) return false;
    resultants cell;
    InitValue(ctx, &cell, CELL_TEMP, 0);
    // Evaluation stops at the token behind the expression, which the tests for ")" and "," below
    // then look at.
    ProcessSubExpression(ctx, &cell, 0, 0, nullptr);
    // Without a window the arguments are still evaluated, just to carry the scan position to ")".
    if (!ctx->ErrorNumber && w) {
      if (!T::ToText(ctx, &cell)) {
        ctx->ErrorNumber = ERR_NOT_STRING;
      } else {
        const typename T::Ch *name = T::TextOf(ctx, cell);
        // An id is compared by handle, without a check that the window exists; other text is a
        // title pattern. The flag is set but not cleared here, and the loop goes on after a hit
        // because the scan still has to reach ")".
        if (T::IsId(ctx, name) ? T::IdHandle(ctx, name) == w : T::Match(title, name)) *protectedWindow = true;
      }
    }
    // Released before the error test, so that a failed argument does not keep its value.
    FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
    if (ctx->ErrorNumber) return false;
    if (IsCurrent(ctx, CLOSE_ID)) return true;
    if (!IsCurrent(ctx, COMMA_ID)) {
      ctx->ErrorNumber = ERR_CLOSENOT_SYNTAX;
      return false;
    }
  }
}

template <class T>
BOOL CALLBACK EnumClose(HWND w, LPARAM lp) {
  BDS *ctx = Context(lp);
  if (!IsWindowVisible(w)) return TRUE;
  // The title sits on the stack because script expressions run before it is compared, and a window
  // lookup inside one could overwrite a shared title buffer.
  typename T::Ch title[CLOSE_TITLE_UNITS];
  if (T::Title(w, title, CLOSE_TITLE_UNITS) <= 0 || T::OldApp(title)) return TRUE;
  // Each candidate window reads the list from the same position, so the position is restored even
  // after an error. The arguments are thus evaluated once per candidate and once more at the end:
  // 4 times for 3 candidates, side effects included.
  const char *start = ctx->prog;
  bool keep = false;
  bool listed = ReadCloseArguments<T>(ctx, w, title, &keep);
  ctx->prog = start;
  // ErrorNumber is set here; ending the enumeration keeps further windows from being closed and
  // lets WinCloseNotW see the error.
  if (!listed) return FALSE;
  // The script's own window is spared even when no argument names it.
  if (!keep && w != ctx->ScriptWindow) {
    RequestPump(ctx);
    // Posting does not wait for the window to react, so one that asks about unsaved work does not
    // block the script. The delay gives it time before the next window is handled.
    if (PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0) && ctx->WinActionDelay > 0)
      WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
  }
  return TRUE;
}

// Both passes over the top-level windows (the parent's descendants when given); R gets the list.
template <class T>
void BuildList(BDS *ctx, resultants *result, HWND parent, WNDENUMPROC step, typename T::Ch last) {
  using Ch = typename T::Ch;
  auto enumerate = [&] {
    if (parent) EnumChildWindows(parent, step, reinterpret_cast<LPARAM>(ctx));
    else EnumWindows(step, reinterpret_cast<LPARAM>(ctx));
  };
  T::Delimiter(ctx) = Ch('\t');
  ctx->ItemizeSize = 0;
  ctx->ItemizeFill = 0;
  enumerate();
  // One more unit for the terminator.
  ctx->ItemizeSize += 1;
  Ch *out = NewResultText<Ch>(ctx, result, ctx->ItemizeSize + SPARE_UNITS);
  // ItemizeFill is still 0 here, so leaving early keeps the context in its counting state.
  if (!out) return;
  out[0] = 0;
  T::Out(ctx) = out;
  ctx->ItemizeFill = 1;
  enumerate();
  ctx->ItemizeFill = 0;
  // The pointer leads into the result's text and is valid for the filling pass alone.
  T::Out(ctx) = nullptr;
  size_t n = T::Len(out);
  // Cuts the separator after the last item: "A", TAB, "B", TAB becomes "A", TAB, "B", and a pair
  // list loses its final bar. An empty list stays an empty text. The caller's last character must
  // therefore fit the form its callback writes.
  if (n && out[n - 1] == last) out[n - 1] = 0;
}

}  // namespace

extern "C" BOOL CALLBACK WinEnumClose(HWND window, LPARAM context) { return EnumClose<Ansi>(window, context); }
BOOL CALLBACK WinEnumCloseW(HWND window, LPARAM context) { return EnumClose<Wide>(window, context); }

void WinCloseNotW(BDS *ctx) {
  EnumWindows(&WinEnumCloseW, reinterpret_cast<LPARAM>(ctx));
  if (ctx->ErrorNumber) return;
  // The callbacks put the scan position back each time, so this final read without a window moves
  // it on to ")". It also evaluates the arguments when no window qualified at all.
  bool unused = false;
  ReadCloseArguments<Wide>(ctx, nullptr, nullptr, &unused);
}

extern "C" BOOL CALLBACK WinEnumItem(HWND window, LPARAM context) { return EnumItem<Ansi>(window, context); }
extern "C" BOOL CALLBACK WinEnumItemAndId(HWND window, LPARAM context) {
  return EnumItemAndId<Ansi>(window, context);
}
extern "C" BOOL CALLBACK WinEnumFromProcId(HWND window, LPARAM context) {
  return EnumFromProcId<Ansi>(window, context);
}
BOOL CALLBACK WinEnumItemW(HWND window, LPARAM context) { return EnumItem<Wide>(window, context); }
BOOL CALLBACK WinEnumItemAndIdW(HWND window, LPARAM context) { return EnumItemAndId<Wide>(window, context); }
BOOL CALLBACK WinEnumFromProcIdW(HWND window, LPARAM context) { return EnumFromProcId<Wide>(window, context); }
BOOL CALLBACK WinEnumItemExW(HWND window, LPARAM context) { return EnumItemEx<Wide>(window, context); }

void WinItemizeW(BDS *ctx, resultants *result, int32_t child, const wchar_t *parent, int32_t pairs) {
  HWND p = nullptr;
  if (child) {
    // An empty parent name yields the script's window, and a name that matches nothing is retried
    // WindowRetries times.
    p = FindWindowDefaultW(ctx, parent);
    if (!p) {
      ctx->ErrorNumber = ERR_ITEM_PARENT_NOT_FOUND;
      return;
    }
  }
  if (pairs) BuildList<Wide>(ctx, result, p, &WinEnumItemAndIdW, L'|');
  else BuildList<Wide>(ctx, result, p, &WinEnumItemW, L'\t');
}

void WinItemizeExW(BDS *ctx, resultants *result, const wchar_t *partial, int32_t multiple, int32_t hidden,
                   int32_t type) {
  if (multiple != 0 && multiple != 1) {
    ctx->ErrorNumber = ERR_BAD_MULTIPLE;
    return;
  }
  if (hidden != 0 && hidden != 1) {
    ctx->ErrorNumber = ERR_BAD_HIDDEN;
    return;
  }
  // The callback reads the pattern from the shared area, so it has to be in place before
  // BuildList. A null name becomes the empty pattern, which filters nothing.
  xstrcpyW(ctx, WideScratch(WIDE_PATTERN), partial ? partial : L"", WINDOW_TITLE_UNITS);
  ctx->ItemizeMultiple = multiple;
  ctx->ItemizeHidden = hidden;
  ctx->ItemizeReturnType = type;
  BuildList<Wide>(ctx, result, nullptr, &WinEnumItemExW, type == ITEM_PAIR ? L'|' : L'\t');
}

void WinItemProcIdW(BDS *ctx, resultants *result, int32_t processId, int32_t flags, int32_t type) {
  if (processId == 0 || processId == 1) {
    ctx->ErrorNumber = ERR_BAD_PROCESS_ID;
    return;
  }
  // 15 is the sum of the four admit bits, 1 + 2 + 4 + 8.
  if (flags < 0 || flags > 15) {
    ctx->ErrorNumber = ERR_BAD_FLAGS;
    return;
  }
  if (type < 0 || type > 2) {
    ctx->ErrorNumber = ERR_PROCID_RETURN_TYPE;
    return;
  }
  // A process id above 2147483647 arrives as a negative number, and the cast restores it.
  ctx->ProcIdFilter = DWORD(processId);
  ctx->ProcIdFlags = flags;
  ctx->ItemizeReturnType = type;
  BuildList<Wide>(ctx, result, nullptr, &WinEnumFromProcIdW, type == 2 ? L'|' : L'\t');
}

void WinIdGetW(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *child) {
  // A null or empty child name asks for the window itself, not for a descendant.
  HWND w = child && *child ? FindChildWindowW(ctx, name, child, ctx->WindowRetries, nullptr)
                           : FindWindowDefaultW(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_WINIDGET_NOT_FOUND;
    return;
  }
  char id[ID_UNITS];
  MakeWindowId(ctx, uint32_t(uintptr_t(w)), id, sizeof id);
  SetResultText(ctx, result, id);
}
