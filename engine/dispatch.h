// The four builtin dispatchers and the row design of their cases.
//
// A case is one row of a table (engine/dispatch_rows.inc): the keyword id, the worker choice, the
// result rule, an optional check of its own and the call of the handler. The call is generated from
// the handler and a list of parameter sources (namespace arg), which say where each parameter comes
// from and what a missing optional argument defaults to:
//
//   AnsiRow<&AppExistWait, arg::Text<1>, arg::Const<0>, arg::Int<2>, arg::Int<3, 7>>(249, ResultRule::Int)
//   ByCallRow<&StrLenA, &StrLenW, arg::Text<1>>(684, ResultRule::Int)
//   InlineRow<&InlineAbs>(246)
//   MissingRow(733, "WinCloseW", Area::Windows)
//
// Text sources follow the worker's form (char for the ANSI worker, wchar_t for the Unicode one);
// TextA and TextW fix the form whatever the worker. A row whose handler is not built yet names it
// and its area: the case runs its check and then answers 3046, and the list of what the system
// does not do yet is made from these rows.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/string_heap.h"
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <span>
#include <type_traits>

// Highest id of each dispatcher's builtins.
constexpr uint32_t SWITCH1_FIRST = 245, SWITCH1_LAST = 355, SWITCH2_LAST = 508, SWITCH3_LAST = 666,
                   SWITCH4_LAST = 775;
constexpr uint32_t PARENT_LAST = 1998, UDF_LAST = 4998, ADDON_LAST = 10750;
constexpr int MAX_CALL_ARGUMENTS = 16;

void BuiltinSwitch1(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode);
void BuiltinSwitch2(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode);
void BuiltinSwitch3(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode);
// Also host (1000-1998), user-defined (4000-4998) and extender (10000-10750) functions; the signature
// picks the text form handed to an extender of protocol 5 and above.
void BuiltinSwitch4(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode,
                    uint64_t signature);

// One routed call as a case sees it.
struct BuiltinCall {
  BDS *ctx;
  uint32_t id;
  int argCount;
  resultants *result;
  resultants *args;   // element 0 unused
  int unicode;        // the router's Unicode flag; a check may change it
  int64_t value = 0;  // what a check worked out for the handler (a file slot, a mapped id)
};

// The subsystem a builtin's handler belongs to.
enum class Area : uint8_t { Engine, Arrays, Binary, Dll, Strings, Numbers, Files, Windows, System, Dialogs, Com, Host };
const char *AreaName(Area area);

enum class Worker : uint8_t {
  Plain,     // the handler takes no text in the call's form
  Ansi,      // one ANSI worker
  Unicode,   // one Unicode worker
  ByCall,    // the Unicode worker in a Unicode call, else the ANSI worker
  Inline,    // the case is the whole builtin
};

enum class ResultRule : uint8_t {
  Int,            // the handler's 32-bit answer becomes R's integer
  BinaryBuffer,   // the same, and R becomes a binary-buffer handle (flags 65)
  Filled,         // the handler fills R
  One,            // R's integer field becomes 1 after the call
  Nothing,        // R stays as it is
};

using RowCall = int64_t (*)(BuiltinCall &);
// Runs before the handler; false ends the case, with the error number or the result the check set.
using RowCheck = bool (*)(BuiltinCall &);

struct DispatchRow {
  uint16_t id;
  Worker worker;
  ResultRule result;
  RowCheck check;
  RowCall ansi;   // the ANSI worker, or the only call of Plain and Inline rows
  RowCall wide;   // the Unicode worker
  const char *missing = nullptr;   // the handler (or the worker) not built yet; null when complete
  Area area = Area::Engine;        // where the missing handler belongs
};

// The row of a builtin id, or null when the id has no case.
const DispatchRow *FindDispatchRow(uint32_t id);
// Every row, in id order.
std::span<const DispatchRow> AllDispatchRows();
// Runs one case: check, worker choice, handler, result rule; 3046 when the chosen worker is not built.
void RunDispatchRow(const DispatchRow &row, BuiltinCall &call);

// Parameter sources. Each has Get<Ch>(call) and says whether it depends on the worker's text form.
namespace arg {

inline bool Given(const BuiltinCall &c, int k) { return k <= c.argCount; }

// A text given as a template argument: TextOr<3, ",">.
template <size_t N>
struct Literal {
  char a[N];
  wchar_t w[N];
  consteval Literal(const char (&text)[N]) {
    for (size_t i = 0; i < N; ++i) {
      a[i] = text[i];
      w[i] = wchar_t(static_cast<unsigned char>(text[i]));
    }
  }
};

template <class Ch>
const Ch *HeapForm(BDS *ctx, const resultants &cell) {
  if constexpr (std::is_same_v<Ch, char>) return HeapText(ctx, cell.ansi);
  else return HeapTextW(ctx, cell.wide);
}

// The result cell.
struct R {
  static constexpr bool byForm = false;
  template <class Ch> static resultants *Get(BuiltinCall &c) { return c.result; }
};
// The address of argument cell k.
template <int K>
struct Cell {
  static constexpr bool byForm = false;
  template <class Ch> static resultants *Get(BuiltinCall &c) { return &c.args[K]; }
};
// A bitwise copy of argument cell k that lives until the handler returns.
struct CellCopy {
  resultants cell;
  operator resultants *() && { return &cell; }
};
template <int K>
struct Copy {
  static constexpr bool byForm = false;
  template <class Ch> static CellCopy Get(BuiltinCall &c) { return CellCopy{c.args[K]}; }
};
// The argument cells themselves.
struct Args {
  static constexpr bool byForm = false;
  template <class Ch> static resultants *Get(BuiltinCall &c) { return c.args; }
};
// Argument k's integer field, or the default when it was not given.
template <int K, int32_t D = 0>
struct Int {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return Given(c, K) ? c.args[K].i : D; }
};
// Argument k reduced to 0 or 1.
template <int K, int32_t D = 0>
struct Flag {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return Given(c, K) ? c.args[K].i != 0 : D; }
};
// 1 when argument k was given, else 0.
template <int K>
struct Present {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return Given(c, K) ? 1 : 0; }
};
// The low 16 bits of argument k.
template <int K, int32_t D = 0>
struct Low16 {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return Given(c, K) ? c.args[K].i & 0xFFFF : D; }
};
template <int K>
struct Float {
  static constexpr bool byForm = false;
  template <class Ch> static double Get(BuiltinCall &c) { return Given(c, K) ? c.args[K].f : 0.0; }
};
// Argument k's text in the worker's form; null when not given or when the cell has none.
template <int K>
struct Text {
  static constexpr bool byForm = true;
  template <class Ch> static const Ch *Get(BuiltinCall &c) {
    return Given(c, K) ? HeapForm<Ch>(c.ctx, c.args[K]) : nullptr;
  }
};
// The same with a default text for a missing argument ("" for the empty text).
template <int K, Literal D>
struct TextOr {
  static constexpr bool byForm = true;
  template <class Ch> static const Ch *Get(BuiltinCall &c) {
    if (Given(c, K)) return HeapForm<Ch>(c.ctx, c.args[K]);
    if constexpr (std::is_same_v<Ch, char>) return D.a;
    else return D.w;
  }
};
// Argument k's ANSI or UTF-16 text whatever the worker; null when not given.
template <int K>
struct TextA {
  static constexpr bool byForm = false;
  template <class Ch> static const char *Get(BuiltinCall &c) { return Text<K>::template Get<char>(c); }
};
template <int K>
struct TextW {
  static constexpr bool byForm = false;
  template <class Ch> static const wchar_t *Get(BuiltinCall &c) { return Text<K>::template Get<wchar_t>(c); }
};
// An unconverted argument read as ANSI text: null unless the value holds ANSI text.
template <int K>
struct RawA {
  static constexpr bool byForm = false;
  template <class Ch> static const char *Get(BuiltinCall &c) {
    return Given(c, K) && (c.args[K].type & TF_ANSI) ? HeapText(c.ctx, c.args[K].ansi) : nullptr;
  }
};
// Argument k's text, or the default when it was not given or is empty.
template <int K, Literal D>
struct NonEmptyOr {
  static constexpr bool byForm = true;
  template <class Ch> static const Ch *Get(BuiltinCall &c) {
    const Ch *t = Given(c, K) ? HeapForm<Ch>(c.ctx, c.args[K]) : nullptr;
    if (t && *t) return t;
    if constexpr (std::is_same_v<Ch, char>) return D.a;
    else return D.w;
  }
};
// Argument k's integer field, or when it was not given the length (in units) of argument t's text.
template <int K, int T>
struct IntOrLength {
  static constexpr bool byForm = true;
  template <class Ch> static int32_t Get(BuiltinCall &c) {
    if (Given(c, K)) return c.args[K].i;
    const Ch *t = Text<T>::template Get<Ch>(c);
    if (!t) return 0;
    if constexpr (std::is_same_v<Ch, char>) return int32_t(strlen(t));
    else return int32_t(wcslen(t));
  }
};
template <int32_t V>
struct Const {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &) { return V; }
};
// The empty text in the worker's form.
struct Empty {
  static constexpr bool byForm = true;
  template <class Ch> static const Ch *Get(BuiltinCall &) {
    if constexpr (std::is_same_v<Ch, char>) return "";
    else return L"";
  }
};
struct Null {
  static constexpr bool byForm = false;
  template <class Ch> static std::nullptr_t Get(BuiltinCall &) { return nullptr; }
};
struct Id {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return int32_t(c.id); }
};
struct Count {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return c.argCount; }
};
// The value the row's check worked out.
struct Checked {
  static constexpr bool byForm = false;
  template <class Ch> static int32_t Get(BuiltinCall &c) { return int32_t(c.value); }
};
// The same in full 64 bits (an address).
struct Checked64 {
  static constexpr bool byForm = false;
  template <class Ch> static int64_t Get(BuiltinCall &c) { return c.value; }
};

}  // namespace arg

namespace dispatch_detail {

template <class Ch, auto Handler, class... P>
int64_t Invoke(BuiltinCall &c) {
  using Answer = decltype(Handler(c.ctx, P::template Get<Ch>(c)...));
  if constexpr (std::is_void_v<Answer>) {
    Handler(c.ctx, P::template Get<Ch>(c)...);
    return 0;
  } else {
    return int64_t(Handler(c.ctx, P::template Get<Ch>(c)...));
  }
}

template <auto Body>
int64_t InvokeInline(BuiltinCall &c) {
  Body(c);
  return 0;
}

}  // namespace dispatch_detail

template <auto Handler, class... P>
consteval DispatchRow PlainRow(uint16_t id, ResultRule result, RowCheck check = nullptr) {
  static_assert(!(P::byForm || ...), "a plain row passes no text in the worker's form: use TextA or TextW");
  return {id, Worker::Plain, result, check, &dispatch_detail::Invoke<char, Handler, P...>, nullptr};
}
template <auto Handler, class... P>
consteval DispatchRow AnsiRow(uint16_t id, ResultRule result, RowCheck check = nullptr) {
  return {id, Worker::Ansi, result, check, &dispatch_detail::Invoke<char, Handler, P...>, nullptr};
}
template <auto Handler, class... P>
consteval DispatchRow UnicodeRow(uint16_t id, ResultRule result, RowCheck check = nullptr) {
  return {id, Worker::Unicode, result, check, nullptr, &dispatch_detail::Invoke<wchar_t, Handler, P...>};
}
template <auto AnsiHandler, auto WideHandler, class... P>
consteval DispatchRow ByCallRow(uint16_t id, ResultRule result, RowCheck check = nullptr) {
  return {id, Worker::ByCall, result, check, &dispatch_detail::Invoke<char, AnsiHandler, P...>,
          &dispatch_detail::Invoke<wchar_t, WideHandler, P...>};
}
// A builtin implemented in its case: the body reads the call and sets R itself.
template <auto Body>
consteval DispatchRow InlineRow(uint16_t id, RowCheck check = nullptr) {
  return {id, Worker::Inline, ResultRule::Nothing, check, &dispatch_detail::InvokeInline<Body>, nullptr};
}

// A case whose handler is not built yet: its check runs, then the call answers 3046.
consteval DispatchRow MissingRow(uint16_t id, const char *handler, Area area, RowCheck check = nullptr) {
  return {id, Worker::Plain, ResultRule::Nothing, check, nullptr, nullptr, handler, area};
}
// A by-call case of which only the ANSI worker is built: a Unicode call answers 3046.
template <auto AnsiHandler, class... P>
consteval DispatchRow AnsiHalfRow(uint16_t id, ResultRule result, const char *wideHandler, Area area,
                                  RowCheck check = nullptr) {
  return {id,      Worker::ByCall, result, check, &dispatch_detail::Invoke<char, AnsiHandler, P...>,
          nullptr, wideHandler,    area};
}

// Case-level checks that only look at the argument count: RejectCount<3066, 4> stores 3066 for
// exactly four arguments.
template <uint16_t Error, int... Counts>
bool RejectCount(BuiltinCall &c) {
  if (((c.argCount == Counts) || ...)) {
    c.ctx->ErrorNumber = Error;
    return false;
  }
  return true;
}
