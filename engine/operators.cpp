// Binary and unary operators, comparison, concatenation and the operator levels.
#include "engine/evaluator.h"
#include "engine/ansi_text.h"
#include "engine/compiled_lines.h"
#include "engine/error_numbers.h"
#include "engine/evaluator_internal.h"
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include "com/variant_arrays.h"
#include "com/variant_compare.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/math_errors.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"

namespace {

// Computes the operators of an expression on value cells. EvalExpression first offers the text to
// the compiled form and otherwise descends through one EvalLevel per precedence, down to
// EvalOperand; each level folds its right operand into the left cell through ApplyBinaryOperator
// or ApplyCompare. Operands are classified as integer, float or text by content, not only by
// stored type, so numeric texts calculate and compare as numbers. The left cell becomes the
// answer, the right one stays with the caller to free, and errors are left in ctx->ErrorNumber.
constexpr uint16_t OP_AND = KeywordId("&&"), OP_OR = KeywordId("||"), OP_BITAND = KeywordId("&"),
                   OP_XOR = KeywordId("^"), OP_BITOR = KeywordId("|"), OP_EQ = KeywordId("=="),
                   OP_NE = KeywordId("!="), OP_LTGT = KeywordId("<>"), OP_LT = KeywordId("<"),
                   OP_LE = KeywordId("<="), OP_GT = KeywordId(">"), OP_GE = KeywordId(">="),
                   OP_ASSIGN = KeywordId("="), OP_CONCAT = KeywordId(":"), OP_SHL = KeywordId("<<"),
                   OP_SHR = KeywordId(">>"), OP_ADD = KeywordId("+"), OP_SUB = KeywordId("-"),
                   OP_MUL = KeywordId("*"), OP_DIV = KeywordId("/"), OP_MOD = KeywordId("mod"),
                   OP_POW = KeywordId("**"), OP_NOT = KeywordId("!"), OP_COMPLEMENT = KeywordId("~"),
                   OP_BRACKET = KeywordId("[");

// A float result beyond this magnitude sets an error; one nearer to zero than the next limit
// becomes 0.
constexpr double FLOAT_TOO_LARGE = 1e300;
constexpr double FLOAT_TOO_SMALL = 1e-300;

// ---- Numbers of operands ----

enum class Num { None, Int, Float };

// The number an operand stands for, its forms added in place: an integer or float form; a VARIANT
// that converts to an integer without a float step, else to a float; an integer text, else a text
// that converts to a float. Trial conversions leave no error behind.
Num Classify(BDS *ctx, resultants *cell) {
  // Forms are tried in this order, so a cell carrying both an integer and a text counts as an
  // integer. The text "12" becomes Int, "1.5" Float and "abc" None.
  if (cell->type & TF_INT) return Num::Int;
  if (cell->type & TF_FLOAT) return Num::Float;
  if (!(cell->type & (TF_VARIANT | TF_ANSI | TF_WIDE))) return Num::None;
  uint16_t saved = ctx->ErrorNumber;
  Num n = ConvertToInteger(ctx, cell, 0) ? Num::Int : ConvertToFloat(ctx, cell) ? Num::Float : Num::None;
  ctx->ErrorNumber = saved;
  return n;
}

// A temporary that has become a plain number: nothing of its old content stays, and no owner.
void ReleaseForNumber(BDS *ctx, resultants *cell) {
  // A cell without storage skips the release. The owner is cleared because '&' uses it to find the
  // variable a value came from, and a computed number has none.
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP);
  cell->element = 0;
  cell->ownerSlot = NO_SLOT;
  cell->ownerScope = NO_SCOPE;
}

void SetInteger(BDS *ctx, resultants *cell, int32_t n) {
  ReleaseForNumber(ctx, cell);
  cell->i = n;
  cell->type = TF_INT;
}

// An operator's integer answer in its left cell, whose texts are released or cleared already.
void IntegerAnswer(BDS *ctx, resultants *cell, int32_t n) {
  // Unlike SetInteger this frees nothing, so calling it on a cell that still owns a text would
  // lose that text.
  cell->i = n;
  cell->type = TF_INT;
  cell->element = 0;
  cell->ownerSlot = NO_SLOT;
  cell->ownerScope = NO_SCOPE;
  MovePendingFloatError(ctx);
}

void SetFloat(BDS *ctx, resultants *cell, double f) {
  ReleaseForNumber(ctx, cell);
  cell->f = f;
  cell->type = TF_FLOAT;
}

// Arithmetic is done unsigned because signed overflow is undefined in C++; 2147483647 + 1 comes
// back as -2147483648.
int32_t Wrap(uint32_t n) { return int32_t(n); }

// Integer power by squaring, wrapping in 32 bits like repeated multiplication.
int32_t IntegerPower(int32_t base, int32_t exponent) {
  // For 3 ** 5 the exponent bits are 101: result becomes 3, b goes through 9 to 81, and the last
  // bit gives 3 * 81 = 243. Exponent 0 gives 1 for any base. The caller has already refused
  // negative exponents.
  uint32_t result = 1, b = uint32_t(base);
  for (uint32_t e = uint32_t(exponent); e; e >>= 1) {
    if (e & 1) result *= b;
    b *= b;
  }
  return Wrap(result);
}

// The integer meaning of an operator; false with the error number when there is none or it fails.
bool IntegerOperation(BDS *ctx, uint32_t op, int32_t a, int32_t b, int32_t *r) {
  uint32_t ua = uint32_t(a), ub = uint32_t(b);
  switch (op) {
    // Both operands have been evaluated by now; the C++ short circuit here spares no work in the
    // script.
    case OP_AND: *r = a && b; return true;
    case OP_OR: *r = a || b; return true;
    case OP_BITAND: *r = Wrap(ua & ub); return true;
    case OP_XOR: *r = Wrap(ua ^ ub); return true;
    case OP_BITOR: *r = Wrap(ua | ub); return true;
    // The count is taken modulo 32, as larger shifts are undefined in C++: 1 << 33 gives 2.
    case OP_SHL: *r = Wrap(ua << (ub & 31)); return true;
    // Shifts the signed value, so the sign is kept: -8 >> 1 is -4.
    case OP_SHR: *r = a >> (ub & 31); return true;
    case OP_ADD: *r = Wrap(ua + ub); return true;
    case OP_SUB: *r = Wrap(ua - ub); return true;
    case OP_MUL: *r = Wrap(ua * ub); return true;
    // Division truncates towards zero and the remainder takes the sign of the left operand: -7 / 2
    // is -3 and -7 mod 2 is -1. A zero divisor leaves the switch for the error below it.
    case OP_DIV:
    case OP_MOD:
      if (!b) break;
      // The one quotient that does not fit: it wraps, and its remainder is 0.
      if (b == -1) *r = op == OP_DIV ? Wrap(0u - ua) : 0;
      else *r = op == OP_DIV ? a / b : a % b;
      return true;
    case OP_POW:
      // Refused for two integers only; if either operand is a float, the power goes through
      // std::pow.
      if (b < 0) {
        ctx->ErrorNumber = ERR_NEGATIVE_EXPONENT;
        return false;
      }
      *r = IntegerPower(a, b);
      return true;
    default:
      ctx->ErrorNumber = ERR_BINARY_TYPE;
      return false;
  }
  ctx->ErrorNumber = ERR_DIVIDE_BY_ZERO;
  return false;
}

// The float meaning of an operator: a float result, or an integer one for && and ||.
bool FloatOperation(BDS *ctx, uint32_t op, double a, double b, double *r, bool *integer) {
  *integer = false;
  // The logical operators store 0.0 or 1.0 and set integer, which tells the caller to turn the
  // answer into an integer cell.
  switch (op) {
    case OP_AND: *integer = true; *r = a != 0.0 && b != 0.0; return true;
    case OP_OR: *integer = true; *r = a != 0.0 || b != 0.0; return true;
    case OP_ADD: *r = a + b; return true;
    case OP_SUB: *r = a - b; return true;
    case OP_MUL: *r = a * b; return true;
    case OP_DIV:
      if (b == 0.0) break;
      *r = a / b;
      return true;
    // The quotient is truncated, so the sign follows the left operand: 7.5 mod 2 is 7.5 - 2 * 3 =
    // 1.5, and -7.5 mod 2 is -1.5.
    case OP_MOD:
      if (b == 0.0) break;
      *r = a - b * std::trunc(a / b);
      return true;
    case OP_POW:
      // Cleared first, so that the check after pow does not pick up the status of an earlier
      // operation.
      ClearMathStatus();
      *r = CheckMathResult("pow", 2, a, b, std::pow(a, b));
      return true;
    // Bit operators and shifts have no float meaning and end here.
    default:
      ctx->ErrorNumber = ERR_BINARY_TYPE;
      return false;
  }
  ctx->ErrorNumber = ERR_DIVIDE_BY_ZERO;
  return false;
}

// ---- Texts of operands for comparison ----

// The ANSI text of a text operand: its own, or its UTF-16 text converted into the holder.
const char *AnsiView(BDS *ctx, const resultants *cell, std::string &holder) {
  // Offset 0 stands for the empty text. The pointer refers into the heap or into holder, so it is
  // good only while the heap stays in place and holder lives.
  if (cell->type & TF_ANSI) return cell->ansi ? HeapText(ctx, cell->ansi) : "";
  const wchar_t *w = cell->wide ? HeapTextW(ctx, cell->wide) : L"";
  // The first call measures the text including its NUL, the second converts it. If measuring
  // fails, holder keeps a single NUL and the view is empty.
  int bytes = WideCharToMultiByte(ctx->CodePage, 0, w, -1, nullptr, 0, nullptr, nullptr);
  holder.assign(bytes > 0 ? size_t(bytes) : 1, '\0');
  if (bytes > 0) WideCharToMultiByte(ctx->CodePage, 0, w, -1, holder.data(), bytes, nullptr, nullptr);
  return holder.c_str();
}

enum class Kind { Int, Float, Ansi, Wide, Other };

// The number forms come first, so a cell that has both a number and a text is compared as a
// number.
Kind KindOf(const resultants *cell) {
  if (cell->type & TF_INT) return Kind::Int;
  if (cell->type & TF_FLOAT) return Kind::Float;
  if (cell->type & TF_ANSI) return Kind::Ansi;
  if (cell->type & TF_WIDE) return Kind::Wide;
  return Kind::Other;
}

bool IsText(Kind k) { return k == Kind::Ansi || k == Kind::Wide; }

// What comparison makes of one operand.
struct Side {
  Kind kind;
  int32_t i = 0;
  double f = 0.0;
  // Owns the converted text when the operand is UTF-16. The text pointer may refer into it, so a
  // Side must not be copied or moved once described.
  std::string ansiHolder;
  const char *text = nullptr;   // ANSI view of a text operand
  // integerText means that IsIntegerTextA accepts the text, convertible that it parses as a float,
  // and longText that it has more than 9 characters. Nine digits at most make 999999999, which
  // fits in 32 bits; anything longer is compared digit by digit instead.
  bool integerText = false, convertible = false, longText = false;
};

void Describe(BDS *ctx, resultants *cell, Side &s) {
  s.kind = KindOf(cell);
  if (s.kind == Kind::Int) {
    s.i = cell->i;
    s.f = double(cell->i);
  }
  if (s.kind == Kind::Float) s.f = cell->f;
  if (!IsText(s.kind)) return;
  s.text = AnsiView(ctx, cell, s.ansiHolder);
  s.longText = strlen(s.text) > 9;
  s.integerText = IsIntegerTextA(s.text) != 0;
  // The parse is only a trial, so its error must not reach the script.
  uint16_t saved = ctx->ErrorNumber;
  double f = 0.0;
  bool parsed = TextToFloat(ctx, s.text, &f) != 0;
  ctx->ErrorNumber = saved;
  // A blank text also passes as an integer text and yields 0, so "" == 0 is true.
  if (s.integerText) s.i = TextToIntA(SkipBlanks(s.text));
  s.f = parsed ? f : double(s.i);
  s.convertible = parsed;
}

enum class Mode { Integer, LongNumber, Float, Text, Invalid };

// Picks the numeric comparison whenever both sides can take part in it: 5 with "5" is Integer,
// with "1234567890" LongNumber, with "5.0" Float and with "abc" Text.
Mode ComparisonMode(const Side &a, const Side &b) {
  bool numA = a.kind == Kind::Int || a.kind == Kind::Float, numB = b.kind == Kind::Int || b.kind == Kind::Float;
  if (a.kind == Kind::Other || b.kind == Kind::Other) return Mode::Invalid;
  if (numA && numB) return a.kind == Kind::Int && b.kind == Kind::Int ? Mode::Integer : Mode::Float;
  if (numA || numB) {
    const Side &num = numA ? a : b, &text = numA ? b : a;
    if (num.kind == Kind::Int && text.integerText) return text.longText ? Mode::LongNumber : Mode::Integer;
    return text.convertible ? Mode::Float : Mode::Text;
  }
  // Two texts are also compared as numbers if both look like numbers: "007" == "7" is true because
  // both become 7.
  if (a.integerText && b.integerText) return a.longText || b.longText ? Mode::LongNumber : Mode::Integer;
  return a.convertible && b.convertible ? Mode::Float : Mode::Text;
}

// The decimal text of an operand for the long-number comparison.
const char *DecimalText(const Side &s, char *buffer) {
  // In this mode an operand is either an integer or an integer text, so whatever is not an integer
  // has a text to return.
  if (s.kind != Kind::Int) return s.text;
  IntToTextA(s.i, buffer, 10);
  return buffer;
}

// The text of an operand for text comparison: its own, or its number written as text.
std::wstring WideTextOf(BDS *ctx, const resultants *cell, const Side &s) {
  // UTF-16 text is used as it is rather than through the ANSI view, which may lack some of its
  // characters.
  if (s.kind == Kind::Wide) return cell->wide ? HeapTextW(ctx, cell->wide) : L"";
  const char *text = s.text;
  // Large enough for both writers: 34 units for a 32-bit integer and 32 bytes for a float.
  char number[40];
  if (s.kind == Kind::Int) {
    IntToTextA(s.i, number, 10);
    text = number;
  } else if (s.kind == Kind::Float) {
    if (!FloatToText(ctx, &s.f, number)) number[0] = 0;
    text = number;
  }
  int units = MultiByteToWideChar(ctx->CodePage, 0, text, -1, nullptr, 0);
  std::wstring w(units > 0 ? size_t(units) : 1, L'\0');
  if (units > 0) MultiByteToWideChar(ctx->CodePage, 0, text, -1, w.data(), units);
  // The measured length includes the NUL; cutting the string there leaves just the characters.
  w.resize(wcslen(w.c_str()));
  return w;
}

const char *AnsiTextOf(BDS *ctx, const Side &s, char *number) {
  if (s.kind == Kind::Int) {
    IntToTextA(s.i, number, 10);
    return number;
  }
  if (s.kind == Kind::Float) {
    if (!FloatToText(ctx, &s.f, number)) number[0] = 0;
    return number;
  }
  return s.text;
}

int Sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// A single '=' is included so that the compare level stops at it and EvalLevel can suggest '=='.
bool IsComparison(uint16_t id) {
  return id == OP_EQ || id == OP_NE || id == OP_LTGT || id == OP_LT || id == OP_LE || id == OP_GT || id == OP_GE ||
         id == OP_ASSIGN;
}

// ---- Heap texts ----

template <class Ch>
size_t Length(const Ch *s) {
  if constexpr (sizeof(Ch) == 1) return TextLength(s);
  else return wcslen(s);
}

template <class Ch>
Ch *HeapAt(BDS *ctx, uint64_t off) {
  // Texts are kept as offsets because the heap base can change; the pointer must not be kept
  // across an allocation.
  return reinterpret_cast<Ch *>(ctx->HeapBase + off);
}

// A new heap text of both texts joined; 0 when the heap is full. The sources are read again after
// the allocation, which may move the heap.
template <class Ch>
uint64_t JoinTexts(BDS *ctx, uint64_t a, uint64_t b) {
  size_t la = a ? Length(HeapAt<Ch>(ctx, a)) : 0, lb = b ? Length(HeapAt<Ch>(ctx, b)) : 0;
  // One extra unit holds the terminator: "ab" and "cde" in UTF-16 need (2 + 3 + 1) * 2 = 12 bytes.
  uint64_t off = VMalloc(ctx, (la + lb + 1) * sizeof(Ch));
  if (!off) return 0;
  Ch *d = HeapAt<Ch>(ctx, off);
  if (la) memcpy(d, HeapAt<Ch>(ctx, a), la * sizeof(Ch));
  if (lb) memcpy(d + la, HeapAt<Ch>(ctx, b), lb * sizeof(Ch));
  d[la + lb] = 0;
  return off;
}

// ---- Pointer dereference ----

// Reads the element after the current '[' of the array variable a pointer text names.
void DereferenceElement(BDS *ctx, resultants *cell, const char *text) {
  PointerTarget target;
  // Enter and Leave bracket the lookup in the scope the pointer names. The variable is copied into
  // shared in between, as its table is not the current one afterwards.
  if (!target.Enter(ctx, text)) return;
  // The variable is taken from its table; the subscripts are the caller's, read in its table.
  int slot = FindVarSlot(ctx, target.name);
  resultants shared;
  InitTemp(&shared);
  if (slot >= 0)
    CopyValue(ctx, &ctx->VarTable[slot].value, &shared, uint32_t(slot) | uint32_t(target.pointer.scope) << 16,
              CELL_SLOT | CELL_TEMP << 4 | 0x100);
  // Leave runs before the failed lookup is reported, so the caller's scope is back in place on
  // that path too.
  if (!target.Leave(ctx)) return;
  if (slot < 0) {
    ctx->ErrorNumber = ERR_NOT_POINTER;
    return;
  }
  if ((shared.type & TF_VARIANT) && (shared.var.vt & VT_ARRAY)) {
    // Read into a cell of its own first: the pointer in cell is given up only once the element has
    // been read, and the structure copy then hands over ownership.
    resultants element;
    InitTemp(&element);
    GetVariantArrayElement(ctx, &shared, &element);
    if (ctx->ErrorNumber) {
      FreeTemp(ctx, &element);
      return;
    }
    FreeTemp(ctx, cell);
    *cell = element;
  } else if (shared.type & TF_ARRAY) {
    StoredValue *element;
    if (!ReadArrayElement(ctx, CellArray(&shared), &element)) return;
    // Checked before the pointer cell is freed, so an element without a value leaves that cell as
    // it was.
    if (!element->type) {
      ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
      return;
    }
    FreeTemp(ctx, cell);
    CopyValue(ctx, element, cell, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0xA00);
  } else {
    return;   // neither kind of array: the cell stays as it is
  }
  // Both array branches end with ']' current; this moves to the token after the element.
  if (!ctx->ErrorNumber) get_token(ctx);
}

}  // namespace

// ---- Shared helpers ----

void AddErrorHint(BDS *ctx, uint32_t messageId) {
  char text[SCRATCH_TEXT];
  LoadMyString(ctx, messageId, text, sizeof text);
  AddMoreErrorInfoA(ctx, text);
}

void ShareArray(void *header) {
  auto *a = static_cast<ArrayHeader *>(header);
  // Holder counts 0, 1 and 2 all become 3, and from there each call adds one. A null header is
  // ignored.
  if (a) a->holders = a->holders < 2 ? 3 : a->holders + 1;
}

// ---- Operators ----

void ApplyBinaryOperator(BDS *ctx, uint32_t op, resultants *left, resultants *right) {
  // Concatenation is taken out before the operands are classified, since it needs texts and not
  // numbers: 1 : 2 gives "12".
  if (op == OP_CONCAT) {
    ConcatOperands(ctx, left, right);
    return;
  }
  Num a = Classify(ctx, left);
  // The right operand is not converted once the left one has turned out not to be a number.
  Num b = a == Num::None ? Num::None : Classify(ctx, right);
  if (a == Num::None || b == Num::None) {
    ctx->ErrorNumber = ERR_NOT_NUMBER;
    return;
  }
  if (a == Num::Int && b == Num::Int) {
    int32_t r;
    // SetInteger also releases the text or VARIANT the number came from. On failure that storage
    // is released as well, with the error number already set.
    if (IntegerOperation(ctx, op, left->i, right->i, &r)) SetInteger(ctx, left, r);
    else ReleaseForNumber(ctx, left);
    MovePendingFloatError(ctx);
    return;
  }
  // One float operand makes the whole operation a float one: 7 / 2 is 3, but 7 / 2.0 is 3.5.
  double x = a == Num::Int ? double(left->i) : left->f, y = b == Num::Int ? double(right->i) : right->f;
  // Reset so that the error moved over at the end stems from this operation and not from the
  // conversions before it.
  PendingFloatError() = 0;
  double r;
  bool integer;
  if (!FloatOperation(ctx, op, x, y, &r, &integer)) {
    ReleaseForNumber(ctx, left);
  } else if (integer) {
    SetInteger(ctx, left, int32_t(r));
  } else {
    // The oversized result is still stored in the cell; the error number is what stops the
    // evaluation.
    if (std::fabs(r) > FLOAT_TOO_LARGE) ctx->ErrorNumber = ERR_FLOAT_TOO_LARGE;
    else if (std::fabs(r) < FLOAT_TOO_SMALL) r = 0.0;
    SetFloat(ctx, left, r);
  }
  MovePendingFloatError(ctx);
}

void ConcatOperands(BDS *ctx, resultants *left, resultants *right) {
  // One UTF-16 or VARIANT operand makes the result UTF-16; only two operands without either are
  // joined as ANSI.
  bool wide = ((left->type | right->type) & (TF_WIDE | TF_VARIANT)) != 0;
  auto convert = [&](resultants *cell) {
    if (wide ? ConvertToUnicode(ctx, cell) : ConvertToAnsi(ctx, cell)) return true;
    // A more precise error from the conversion is kept.
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
    return false;
  };
  if (!convert(left) || !convert(right)) return;
  uint64_t joined = wide ? JoinTexts<wchar_t>(ctx, left->wide, right->wide) : JoinTexts<char>(ctx, left->ansi, right->ansi);
  if (!joined) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  // Left's own text is a source of the join, so it is freed only after the new text exists.
  FreeValue(ctx, left, NO_SLOT, CELL_TEMP);
  InitValue(ctx, left, CELL_TEMP, 0);
  if (wide) left->wide = joined;
  else left->ansi = joined;
  left->type = wide ? TF_WIDE : TF_ANSI;
}

namespace {

bool IsEquality(uint32_t op) { return op == OP_EQ || op == OP_NE || op == OP_LTGT; }

// The three-way order of two operands as the comparison operators see them; false with an error.
// Without orderWanted only the truth of op matters (see KnownTextOrder).
bool CompareOperands(BDS *ctx, uint32_t op, resultants *left, resultants *right, int ignoreCase, bool orderWanted,
                     int *result) {
  // When only equality matters, KnownTextOrder is told so and need not establish which text comes
  // first.
  const bool equalityOnly = !orderWanted && IsEquality(op);
  // VARIANTs become native values first, because KindOf has no kind of its own for them and the
  // comparison would be refused.
  if ((left->type & TF_VARIANT) && !VariantToNativeValue(ctx, left)) return false;
  if ((right->type & TF_VARIANT) && !VariantToNativeValue(ctx, right)) return false;
  Side a, b;
  Describe(ctx, left, a);
  Describe(ctx, right, b);
  switch (ComparisonMode(a, b)) {
    case Mode::Integer:
      *result = a.i < b.i ? -1 : a.i > b.i;
      break;
    case Mode::LongNumber: {
      // Sized for IntToTextA, which needs 34 units for a 32-bit integer.
      char ta[34], tb[34];
      *result = CompareNumericStrings(ctx, DecimalText(a, ta), DecimalText(b, tb));
      break;
    }
    case Mode::Float:
      if (IsEquality(op)) {
        // Floats are equal when they print the same under the Decimals setting.
        char ta[40], tb[40];
        // A NaN has no text here, so an equality test on it fails with the error FloatToText sets.
        if (!FloatToText(ctx, &a.f, ta) || !FloatToText(ctx, &b.f, tb)) return false;
        if (!KnownTextOrder(ta, tb, false, equalityOnly, result)) *result = Sign(lstrcmpA(ta, tb));
      } else {
        // The ordering operators use the exact difference. If the Decimals setting prints both 0.1
        // + 0.2 and 0.3 as 0.3, they are equal under '==' and yet the sum is also greater under
        // '>'.
        double d = a.f - b.f;
        *result = d < 0 ? -1 : d > 0 ? 1 : 0;
      }
      break;
    case Mode::Text:
      // The ANSI path is taken only if neither side is UTF-16; otherwise both are widened, so that
      // no character is lost in the conversion.
      if (a.kind != Kind::Wide && b.kind != Kind::Wide) {
        char na[40], nb[40];
        const char *ta = AnsiTextOf(ctx, a, na), *tb = AnsiTextOf(ctx, b, nb);
        if (!KnownTextOrder(ta, tb, ignoreCase != 0, equalityOnly, result))
          *result = Sign(ignoreCase ? lstrcmpiA(ta, tb) : lstrcmpA(ta, tb));
      } else {
        std::wstring ta = WideTextOf(ctx, left, a), tb = WideTextOf(ctx, right, b);
        *result = Sign(ignoreCase ? lstrcmpiW(ta.c_str(), tb.c_str()) : lstrcmpW(ta.c_str(), tb.c_str()));
      }
      break;
    case Mode::Invalid:
      ctx->ErrorNumber = ERR_NOT_NUMBER;
      return false;
  }
  return true;
}

// Returns the three-way order and also writes the truth of op into left as an integer. If the
// comparison fails it returns 0, which looks like equality, so callers must check
// ctx->ErrorNumber.
int Compare(BDS *ctx, uint32_t op, resultants *left, resultants *right, int freeTexts, int ignoreCase,
            bool orderWanted) {
  int result = 0;
  // The test is for exactly TF_INT: a cell that carries further forms besides the integer takes
  // the full path.
  if (left->type == TF_INT && right->type == TF_INT) {
    // Two plain integers, the common case: what the integer mode of CompareOperands makes of them.
    result = left->i < right->i ? -1 : left->i > right->i;
  } else if (!CompareOperands(ctx, op, left, right, ignoreCase, orderWanted, &result)) {
    return 0;
  }
  int truth;
  if (op == OP_NE || op == OP_LTGT) truth = result != 0;
  else if (op == OP_LT) truth = result < 0;
  else if (op == OP_LE) truth = result <= 0;
  else if (op == OP_EQ) truth = result == 0;
  else if (op == OP_GT) truth = result > 0;
  else if (op == OP_GE) truth = result >= 0;
  else {
    // Reached by an operator that is no comparison, '=' included; left does not receive an answer
    // then.
    ctx->ErrorNumber = ERR_BINARY_TYPE;
    return result;
  }
  // With freeTexts 0 the texts are neither freed nor cleared, although left becomes an integer;
  // releasing them is then up to the caller.
  if (freeTexts) {
    FreeValue(ctx, left, NO_SLOT, CELL_TEMP);
    // Cleared so that the integer cell does not keep offsets of freed texts.
    left->ansi = left->wide = 0;
  }
  IntegerAnswer(ctx, left, truth);
  return result;
}

}  // namespace

// Asks for the real order, because its callers get the returned sign and not just the truth in
// left.
int CompareValues(BDS *ctx, uint32_t op, resultants *left, resultants *right, int freeTexts, int ignoreCase) {
  return Compare(ctx, op, left, right, freeTexts, ignoreCase, true);
}

// Compares integers of any length without converting them. With leading zeros gone, the longer
// number is the larger one, and digits are compared only at equal length: 1234567890123 against
// 999 is settled by 13 digits against 3.
int CompareNumericStrings(BDS *, const char *a, const char *b) {
  struct Digits {
    bool negative = false;
    const char *begin;
    size_t length = 0;
  };
  auto parse = [](const char *p) {
    Digits d;
    p = SkipBlanks(p);
    if (*p == '-') d.negative = true;
    if (*p == '-' || *p == '+') ++p;
    while (*p == '0' && p[1] >= '0' && p[1] <= '9') ++p;
    d.begin = p;
    while (p[d.length] >= '0' && p[d.length] <= '9') ++d.length;
    // Whatever follows the digits (trailing blanks) takes no part.
    if (!d.length || (d.length == 1 && *p == '0')) {
      // Zero and a text without digits get one common form without a sign, so "-0", "000" and ""
      // all compare equal.
      d.begin = "0";
      d.length = 1;
      d.negative = false;
    }
    return d;
  };
  Digits x = parse(a), y = parse(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int order;
  if (x.length != y.length) order = x.length < y.length ? -1 : 1;
  else order = Sign(strncmp(x.begin, y.begin, x.length));
  // For two negative numbers the order of the digits is reversed: -12 has more digits than -5 and
  // is therefore the smaller.
  return x.negative ? -order : order;
}

void ApplyUnaryOperator(BDS *ctx, uint32_t op, resultants *cell) {
  if (op == OP_BITAND) {
    // Only a value read straight from a variable still names a slot in the table; elements and
    // computed values are refused.
    if (cell->ownerSlot >= ELEMENT_SLOT || !ctx->VarTable || cell->ownerSlot >= ctx->VarTableUsed) {
      ctx->ErrorNumber = ERR_BAD_AMPERSAND;
      return;
    }
    char text[VAR_POINTER_MAX + 1];
    MakeVarPointerText(ctx, ctx->VarTable[cell->ownerSlot].name, text);
    // The pointer replaces the value; a shared VARIANT stays with its variable.
    FreeValue(ctx, cell, NO_SLOT, CELL_TEMP | 0x100);
    InitValue(ctx, cell, CELL_TEMP, 0);
    if (!SetValueText(ctx, cell, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  // Without an ANSI text, '*' falls through to the number handling, where it is not a valid unary
  // operator.
  if (op == OP_MUL && (cell->type & TF_ANSI)) {
    const char *text = cell->ansi ? HeapText(ctx, cell->ansi) : "";
    // This is the form *p[...]: reading p left its bracket current, so the subscripts are still to
    // come.
    if (ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == OP_BRACKET) {
      char copy[VAR_POINTER_MAX + 1];
      lstrcpynA(copy, text, sizeof copy);
      DereferenceElement(ctx, cell, copy);
      return;
    }
    char copy[VAR_POINTER_MAX + 1];
    // Copied out of the heap because the cell that owns the text is freed before the pointer is
    // followed. The copy is cut to VAR_POINTER_MAX characters.
    lstrcpynA(copy, text, sizeof copy);
    FreeValue(ctx, cell, NO_SLOT, CELL_TEMP);
    InitValue(ctx, cell, CELL_TEMP, 0);
    GetViaPointer(ctx, cell, copy);
    return;
  }
  // Numeric texts are accepted too, so a unary plus turns "12" into the integer 12.
  Num n = Classify(ctx, cell);
  if (n == Num::None) {
    ctx->ErrorNumber = ERR_NOT_NUMBER;
    return;
  }
  if (n == Num::Int) {
    int32_t v = cell->i;
    if (op == OP_NOT) SetInteger(ctx, cell, !v);
    else if (op == OP_SUB) SetInteger(ctx, cell, Wrap(0u - uint32_t(v)));
    else if (op == OP_COMPLEMENT) SetInteger(ctx, cell, Wrap(~uint32_t(v)));
    else if (op == OP_ADD) SetInteger(ctx, cell, v);
    else ctx->ErrorNumber = ERR_UNARY_TYPE;
  } else {
    double v = cell->f;
    if (op == OP_NOT) SetInteger(ctx, cell, v == 0.0);
    else if (op == OP_SUB) SetFloat(ctx, cell, -v);
    else if (op == OP_ADD) SetFloat(ctx, cell, v);
    else ctx->ErrorNumber = ERR_UNARY_TYPE;
  }
  MovePendingFloatError(ctx);
}

// ---- Levels ----

namespace {

// These tests are the template arguments of EvalLevel and the rows of BinaryOperatorLevel. An
// operator belongs to one of them only, which is what fixes its precedence.
bool IsLogical(uint16_t id) { return id == OP_AND || id == OP_OR; }
bool IsBitwise(uint16_t id) { return id == OP_BITAND || id == OP_XOR || id == OP_BITOR; }
bool IsConcat(uint16_t id) { return id == OP_CONCAT; }
bool IsShift(uint16_t id) { return id == OP_SHL || id == OP_SHR; }
bool IsAdditive(uint16_t id) { return id == OP_ADD || id == OP_SUB; }
bool IsMultiplicative(uint16_t id) { return id == OP_MUL || id == OP_DIV || id == OP_MOD; }
bool IsPower(uint16_t id) { return id == OP_POW; }

// An operator asks only for its truth, not for the order.
void ApplyCompare(BDS *ctx, uint32_t op, resultants *left, resultants *right) {
  // Frees the texts of the left cell and respects case.
  Compare(ctx, op, left, right, 1, 0, false);
}

// One left-associative level: operands of the next level joined by this level's operators.
template <void (*Next)(BDS *, resultants *), bool (*IsOperator)(uint16_t),
          void (*Apply)(BDS *, uint32_t, resultants *, resultants *)>
void EvalLevel(BDS *ctx, resultants *result) {
  // The loop folds from the left: 10 - 3 - 2 is 5, and 2 ** 3 ** 2 is likewise (2 ** 3) ** 2 = 64.
  Next(ctx, result);
  while (!ctx->ErrorNumber && ctx->token_type == TOKEN_KEYWORD && IsOperator(ctx->delim_type)) {
    // Saved now, since the next get_token replaces delim_type.
    uint16_t op = ctx->delim_type;
    if (op == OP_ASSIGN) {
      ctx->ErrorNumber = ERR_ASSIGNMENT_HERE;
      AddErrorHint(ctx, MSG_USE_DOUBLE_EQUALS);
      return;
    }
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    resultants right;
    InitTemp(&right);
    Next(ctx, &right);
    // The right operand is evaluated before the operator is applied, so && and || run both sides
    // here, even when the left one settles the answer.
    if (!ctx->ErrorNumber) Apply(ctx, op, result, &right);
    // Runs after errors as well, so a half-evaluated right operand is not leaked.
    FreeTemp(ctx, &right);
  }
}

}  // namespace

// The tightest binary level; its operands come from EvalOperand with unary operators already
// applied.
void EvalPowerLevel(BDS *ctx, resultants *r) { EvalLevel<EvalOperand, IsPower, ApplyBinaryOperator>(ctx, r); }
void EvalMultiplyLevel(BDS *ctx, resultants *r) {
  EvalLevel<EvalPowerLevel, IsMultiplicative, ApplyBinaryOperator>(ctx, r);
}
void EvalAddLevel(BDS *ctx, resultants *r) { EvalLevel<EvalMultiplyLevel, IsAdditive, ApplyBinaryOperator>(ctx, r); }
void EvalShiftLevel(BDS *ctx, resultants *r) { EvalLevel<EvalAddLevel, IsShift, ApplyBinaryOperator>(ctx, r); }
// Concatenation binds looser than arithmetic and tighter than comparison: 1 + 2 : 3 is "33".
void EvalConcatLevel(BDS *ctx, resultants *r) { EvalLevel<EvalShiftLevel, IsConcat, ApplyBinaryOperator>(ctx, r); }
void EvalCompareLevel(BDS *ctx, resultants *r) { EvalLevel<EvalConcatLevel, IsComparison, ApplyCompare>(ctx, r); }
// Bit operators bind looser than comparisons, as in C: 1 & 2 == 2 means 1 & (2 == 2) and gives 1.
void EvalBitwiseLevel(BDS *ctx, resultants *r) { EvalLevel<EvalCompareLevel, IsBitwise, ApplyBinaryOperator>(ctx, r); }
void EvalExpression(BDS *ctx, resultants *r) {
  // If this returns true the expression is finished, successfully or not; the token path below
  // runs only when it declines.
  if (EvalCompiledExpressionFromToken(ctx, r)) return;
  EvalLevel<EvalBitwiseLevel, IsLogical, ApplyBinaryOperator>(ctx, r);
}

int BinaryOperatorLevel(uint16_t id) {
  // Listed from loosest to tightest, so '&&' is level 1 and '**' level 8; 0 means no binary
  // operator. The order must mirror the EvalLevel chain and agree with OPERATOR_LEVEL_COMPARE.
  constexpr bool (*levels[])(uint16_t) = {IsLogical, IsBitwise, IsComparison, IsConcat,
                                           IsShift,   IsAdditive, IsMultiplicative, IsPower};
  for (int i = 0; i < int(std::size(levels)); ++i)
    if (levels[i](id)) return i + 1;
  return 0;
}

namespace {

// What ApplyBinaryOperator and Compare make of two plain integers a and b with an operator that
// such integers take directly; compared tells a comparison. False for any other operator.
bool PlainIntegerAnswer(uint32_t op, int32_t a, int32_t b, int32_t *r, bool *compared) {
  *compared = true;
  // Only operators that cannot fail on two integers are listed. Division, mod and power can set
  // errors, so they return false and take the general path, as do the logical, bit and shift
  // operators.
  switch (op) {
    case OP_ADD: *r = Wrap(uint32_t(a) + uint32_t(b)), *compared = false; break;
    case OP_SUB: *r = Wrap(uint32_t(a) - uint32_t(b)), *compared = false; break;
    case OP_MUL: *r = Wrap(uint32_t(a) * uint32_t(b)), *compared = false; break;
    case OP_LT: *r = a < b; break;
    case OP_LE: *r = a <= b; break;
    case OP_GT: *r = a > b; break;
    case OP_GE: *r = a >= b; break;
    case OP_EQ: *r = a == b; break;
    case OP_NE:
    case OP_LTGT: *r = a != b; break;
    default: return false;
  }
  return true;
}

}  // namespace

// The caller must have made sure that left is a plain integer; its type is not checked here. On
// false the cell is unchanged and the general path can still use it.
bool PlainIntegerOperation(BDS *ctx, uint32_t op, resultants *left, int32_t b) {
  int32_t r;
  bool compared;
  if (!PlainIntegerAnswer(op, left->i, b, &r, &compared)) return false;
  // Matches what Compare does to the left cell when it frees the texts; arithmetic leaves these
  // fields alone.
  if (compared) left->ansi = left->wide = 0;
  IntegerAnswer(ctx, left, r);
  return true;
}

// Gives the truth without needing a cell: 5 - 5 yields 0 and so false, 5 - 3 yields 2 and so true.
bool PlainIntegerTruth(BDS *ctx, uint32_t op, int32_t a, int32_t b, int *truth) {
  int32_t r;
  bool compared;
  if (!PlainIntegerAnswer(op, a, b, &r, &compared)) return false;
  *truth = r != 0;
  MovePendingFloatError(ctx);   // as the answer's cell would have reported it
  return true;
}

void ApplyLevelOperator(BDS *ctx, int level, uint32_t op, resultants *left, resultants *right) {
  // The quick path for two plain integers. When it declines the operator, the general functions
  // below start from the same operands.
  if (left->type == TF_INT && right->type == TF_INT && PlainIntegerOperation(ctx, op, left, right->i)) return;
  if (level == OPERATOR_LEVEL_COMPARE) ApplyCompare(ctx, op, left, right);
  else ApplyBinaryOperator(ctx, op, left, right);
}
