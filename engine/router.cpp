#include "engine/router.h"
#include "engine/user_functions.h"
#include <cstring>
#include "engine/builtin_calls.h"
#include "com/com_values.h"
#include "engine/dispatch.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"

namespace {

constexpr uint32_t OLEOBJECT_ID = 34;
constexpr uint32_t ARRAY_KIND = 256;

uint32_t CodeOf(uint64_t signature, int n) {
  return n <= MAX_CALL_ARGUMENTS ? SignatureCode(signature, n) : SIG_ANY_VALUE;
}

// The call is Unicode when a text argument in the call's form holds UTF-16 text or a BSTR.
int IsUnicodeCall(const resultants *args, int argCount, uint64_t signature) {
  for (int i = 1; i <= argCount; ++i) {
    uint32_t code = CodeOf(signature, i);
    if ((code == SIG_CALL_TEXT || code == SIG_NT_TEXT) && ((args[i].type & TF_WIDE) || IsVariantString(&args[i])))
      return 1;
  }
  return 0;
}

// The error of a failed text or float conversion: its own, else the router's.
bool FailWith(BDS *ctx, uint16_t error) {
  if (!ctx->ErrorNumber) ctx->ErrorNumber = error;
  return false;
}

bool ConvertArray(BDS *ctx, resultants *cell) {
  if ((cell->type & TF_VARIANT) && (cell->var.vt & VT_ARRAY)) {
    // The conversion gives the VARIANT up: one shared with a variable is copied first.
    if (cell->ownerSlot != NO_SLOT && !CopyComValue(ctx, cell->type, cell, cell)) return false;
    if (!VariantToValueEntry(ctx, ARRAY_KIND, cell) && ctx->ErrorNumber) return false;
  }
  if (cell->type & TF_ARRAY) return true;
  ctx->ErrorNumber = ERROR_NOT_ARRAY;
  return false;
}

bool ConvertText(BDS *ctx, resultants *cell, bool wide) {
  if (wide) return ConvertToUnicode(ctx, cell) || FailWith(ctx, ERROR_NOT_UNICODE);
  return ConvertToAnsi(ctx, cell) || FailWith(ctx, ERR_NOT_STRING);
}

// Converts argument n in place to what its signature code asks; false with the error number set.
bool ConvertArgument(BDS *ctx, resultants *cell, int n, uint32_t code, int unicode) {
  switch (code) {
    case SIG_ANY_VALUE: return true;
    case SIG_ANSI: return ConvertText(ctx, cell, false);
    case SIG_WIDE:
    case SIG_PLATFORM_TEXT: return ConvertText(ctx, cell, true);   // the platform is always NT
    case SIG_CALL_TEXT:
    case SIG_NT_TEXT: return ConvertText(ctx, cell, unicode != 0);
    case SIG_FLOAT: return ConvertToFloat(ctx, cell) || FailWith(ctx, ERROR_NOT_FLOAT);
    case SIG_ARRAY: return ConvertArray(ctx, cell);
    case SIG_VARIANT:
      if (cell->type & TF_VARIANT) return true;
      if (CellToVariantEntry(ctx, cell)) return true;
      ctx->ErrorNumber = ERROR_NOT_VARIANT;
      return false;
    default: return ConvertArgumentToNumber(ctx, cell, n);   // 0 and the unused codes 9 to 14
  }
}

}  // namespace

// "Argument number %d could not be converted" into the extra error information. The text comes
// from the string table, so it is not used as a format.
void AddArgumentNotConverted(BDS *ctx, int n) {
  char text[300], number[34];
  if (!LoadMyString(ctx, MSG_ARGUMENT_NOT_CONVERTED, text, sizeof text)) return;
  IntToTextA(n, number, 10);
  char out[340];
  const char *mark = strstr(text, "%d");
  if (mark) {
    size_t head = size_t(mark - text);
    memcpy(out, text, head);
    out[head] = 0;
    strcat(out, number);
    strcat(out, mark + 2);
  } else {
    strcpy(out, text);
  }
  AddMoreErrorInfoA(ctx, out);
}

bool ConvertArgumentToNumber(BDS *ctx, resultants *cell, int n) {
  // A float, or the text of one, is rounded half away from zero.
  if (ConvertToInteger(ctx, cell, 1)) return true;
  if (ConvertToFloat(ctx, cell) && ConvertToInteger(ctx, cell, 1)) return true;
  ctx->ErrorNumber = ERR_NOT_NUMBER;
  AddArgumentNotConverted(ctx, n);
  return false;
}

bool TakesEvaluatedValues(uint32_t id) { return id == KeywordId("strcat"); }

void CallWithEvaluatedValues(BDS *ctx, uint32_t id, resultants *result, resultants *cells, int count, uint32_t lent) {
  InitValue(ctx, result, CELL_TEMP, 0);
  if (id == KeywordId("strcat")) StrCatValues(ctx, result, cells, count);
  ReleaseLentCells(ctx, cells, count, lent);
  SettleCallError(ctx);
}

bool OnlyReadsArguments(uint32_t id) {
  // The string builtins whose handlers read their argument cells and texts and write only the result.
  static constexpr uint16_t readers[] = {
      KeywordId("strcat"), KeywordId("strcharcount"), KeywordId("strclean"), KeywordId("strcmp"),
      KeywordId("strcnt"), KeywordId("strfill"), KeywordId("strfix"), KeywordId("strfixchars"),
      KeywordId("strfixcharsl"), KeywordId("strfixleft"), KeywordId("stricmp"), KeywordId("strindex"),
      KeywordId("strindexnc"), KeywordId("strlen"), KeywordId("strlower"), KeywordId("strreplace"),
      KeywordId("strscan"), KeywordId("strsub"), KeywordId("strtrim"), KeywordId("strupper"),
  };
  for (uint16_t r : readers)
    if (r == id) return true;
  return false;
}

void CallBuiltin(BDS *ctx, const char *text, uint32_t id, resultants *result, resultants *args, int noConversion,
                 int argCount, uint64_t signature) {
  InitValue(ctx, result, CELL_TEMP, 0);
  int unicode = 0;
  bool userFunction = id >= UDFSTART && id <= UDF_LAST;
  if (!noConversion && !userFunction) {
    unicode = IsUnicodeCall(args, argCount, signature);
    for (int i = 1; i <= argCount; ++i)
      if (!ConvertArgument(ctx, &args[i], i, CodeOf(signature, i), unicode)) return;
  }

  // A dialog's callbacks run, and its values are written, in the scope Dialog was called in.
  const bool dialog = id == KeywordId("dialog");
  const int32_t outerDialogScope = ctx->DialogCallbackScope;
  if (dialog) ctx->DialogCallbackScope = ctx->CurrentScope;
  if (id == OLEOBJECT_ID) {
    ExecuteObjectExpression(ctx, text, result);
  } else if (id <= SWITCH1_LAST) {
    BuiltinSwitch1(ctx, id, argCount, result, args, unicode);
  } else if (id <= SWITCH2_LAST) {
    BuiltinSwitch2(ctx, id, argCount, result, args, unicode);
  } else if (id <= SWITCH3_LAST) {
    BuiltinSwitch3(ctx, id, argCount, result, args, unicode);
  } else {
    BuiltinSwitch4(ctx, id, argCount, result, args, unicode, signature);
  }
  if (dialog) ctx->DialogCallbackScope = outerDialogScope;

  SettleCallResult(ctx, result);
}

