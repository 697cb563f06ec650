// String comparison in the locale's word order, and the character classes of StrTypeInfo.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/number_text.h"

namespace {

int32_t Sign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

template <class T, bool IgnoreCase>
int32_t Compare(const typename T::Ch *a, const typename T::Ch *b) {
  // Null counts as empty text on either side, so null and "" compare equal.
  a = OrEmpty<T>(a);
  b = OrEmpty<T>(b);
  return Sign(IgnoreCase ? T::CompareNc(a, b) : T::Compare(a, b));
}

// The names of the class bits in the order StrTypeInfo lists them.
struct ClassName {
  WORD bit;
  const wchar_t *name;
};
// The table order is the order of the names in the answer, so moving an entry changes what scripts
// see.
constexpr ClassName CLASS_NAMES[] = {
    {C1_UPPER, L"Upper"}, {C1_LOWER, L"Lower"},  {C1_DIGIT, L"Digit"},   {C1_SPACE, L"Space"}, {C1_PUNCT, L"Punct"},
    {C1_CNTRL, L"Cntrl"}, {C1_BLANK, L"Blank"}, {C1_XDIGIT, L"HexDg"}, {C1_ALPHA, L"Alpha"},
};
// Tested the other way round from the table: "Undef" is listed when this bit is missing.
constexpr WORD CLASS_DEFINED = 0x200;

// Takes the mask as integer text, the form CombinedClasses answers with. For example 769 (0x301)
// gives "Upper Alpha", and 0 gives "Undef".
void ClassNames(BDS *ctx, resultants *result, const wchar_t *value) {
  if (!IsIntegerTextW(value)) {
    ctx->ErrorNumber = ERR_BAD_VALUE;
    return;
  }
  uint32_t mask = uint32_t(TextToIntW(value));
  BuildResultText<wchar_t>(ctx, result, [&](auto &sink) {
    auto name = [&](const wchar_t *text) {
      // Something already written means a separating blank is due, so none leads or trails.
      if (sink.n) sink.Put(L' ');
      sink.Put(text, wcslen(text));
    };
    for (const ClassName &c : CLASS_NAMES)
      if (mask & c.bit) name(c.name);
    if (!(mask & CLASS_DEFINED)) name(L"Undef");
  });
}

// The classes all characters have (every) or that any of them has.
void CombinedClasses(BDS *ctx, resultants *result, const wchar_t *value, bool every) {
  size_t n = wcslen(value);
  // Stays 0 for empty text, even when every is set, so the answer is then "0".
  uint32_t mask = 0;
  if (n) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(WORD));
    auto *classes = block ? static_cast<WORD *>(GlobalLock(block)) : nullptr;
    if (!classes) {
      if (block) GlobalFree(block);
      ctx->ErrorNumber = ERR_NO_MEMORY;
      return;
    }
    // The length is passed without the terminator, whose own classes would otherwise enter the
    // combination.
    bool ok = GetStringTypeW(CT_CTYPE1, value, int(n), classes) != 0;
    if (ok) {
      // The AND must start from all bits and the OR from none. For "a5" the classes are 0x382 and
      // 0x284: every gives 0x280 (640), any gives 0x386 (902).
      mask = every ? 0xFFFF : 0;
      for (size_t k = 0; k < n; ++k) mask = every ? (mask & classes[k]) : (mask | classes[k]);
    } else {
      // Logged before the block is released, since those calls may replace the last error value.
      LogApiError(ctx, GetLastError(), "GetStringTypeW", 0);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    // Tested only after the block is freed, so the failing path releases it too.
    if (!ok) {
      ctx->ErrorNumber = ERR_FUNCTION_FAILED;
      return;
    }
  }
  wchar_t text[34];
  IntToTextW(int32_t(mask), text, 10);
  SetResultText(ctx, result, text);
}

}  // namespace

int32_t StrCmpA(BDS *, const char *a, const char *b) { return Compare<AnsiText, false>(a, b); }
int32_t StrICmpA(BDS *, const char *a, const char *b) { return Compare<AnsiText, true>(a, b); }
int32_t StrCmpW(BDS *, const wchar_t *a, const wchar_t *b) { return Compare<WideText, false>(a, b); }
int32_t StrICmpW(BDS *, const wchar_t *a, const wchar_t *b) { return Compare<WideText, true>(a, b); }

void StrTypeInfoW(BDS *ctx, resultants *result, const wchar_t *value, int32_t flag) {
  value = OrEmpty<WideText>(value);
  // Only here is value read as a mask; for flags 0 and 1 it is the text whose characters are
  // classified.
  if (flag == -1) ClassNames(ctx, result, value);
  else if (flag == 0 || flag == 1) CombinedClasses(ctx, result, value, flag == 0);
  else ctx->ErrorNumber = ERR_BAD_FLAG;
}
