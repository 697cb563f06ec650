// Operands: unary operators, literals, variables and elements, and function calls.
#include <cstdio>
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include <cstring>
#include "builtins/data/maps.h"
#include "com/variant_arrays.h"
#include "engine/error_report.h"
#include "engine/evaluator.h"
#include "engine/evaluator_internal.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/multiline_strings.h"
#include "engine/number_text.h"
#include "engine/router.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"
#include "engine/variable_builtins.h"
#include "engine/variables.h"
#include "engine/process_state.h"

namespace {

// Reads one operand of an expression from the token stream into a value cell. EvalOperand
// dispatches on the current keyword's record: unary operators recurse, function names collect
// arguments and go to the router, and what remains falls through EvalPrimary (parentheses,
// constants) to EvalLiteral (variables, literals). The operand's first token is current on entry,
// and a finished literal, parenthesis or call leaves the token after it current, which the
// operator levels then test. Failures travel in ctx->ErrorNumber, so it is checked after each step
// before the next token is read.
constexpr uint16_t OP_MUL = KeywordId("*"), OP_OPEN = KeywordId("("), OP_CLOSE = KeywordId(")"),
                   OP_COMMA = KeywordId(","), OP_BRACKET = KeywordId("["), OP_BRACKET_CLOSE = KeywordId("]"),
                   OLEOBJECT = KeywordId("?oleobject");
// ShapeOf refuses a larger declaration, which keeps the index in CollectArguments within the cells
// array.
constexpr int MAX_ARGUMENTS = 16;
constexpr uint64_t ALL_ANY_VALUE = ~uint64_t(0);

// Returns false so that a caller can set the error and leave in one statement; in FindArrayElement
// the false becomes its 0.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

}  // namespace

// The record of a static, host or extender keyword id; null for any other id.
const KeywordEntry *FunctionRecord(BDS *ctx, uint32_t id) {
  // Static ids index their table directly; host and extender ids are offsets from their own start,
  // so each range is tested before the subtraction.
  if (id < NKEYTOKENS) return &KeywordTable[id];
  if (id >= PARENTSTART && id < PARENTSTART + 999 && ctx->HostKeywordTable)
    return &ctx->HostKeywordTable[id - PARENTSTART];
  if (id >= ADDONSTART && id < ADDONSTART + EXTENDER_FUNCTION_MAX) return &ExtenderRows(ctx)[id - ADDONSTART];
  return nullptr;
}

// The range test comes first, so the index handed on lies between 0 and UDF_MAX - 1.
UdfRecord *UserFunction(BDS *ctx, uint32_t id) {
  return id < UDFSTART || id >= UDFSTART + UDF_MAX ? nullptr : UserFunctionRecord(ctx, int(id - UDFSTART));
}

namespace {

// How a call reads its arguments.
struct CallShape {
  uint32_t id;
  // Holds ANY_ARGUMENTS instead of a count when the builtin reads its own arguments; test any
  // before doing arithmetic with it.
  int required;
  int optional;
  bool any;             // the builtin reads its own arguments
  uint64_t signature;
  const char *name;     // for the extra error information
};

// A user function wins over a keyword record and has no optional arguments. The record may be null
// only when udf is given.
bool ShapeOf(BDS *ctx, uint32_t id, const KeywordEntry *record, const UdfRecord *udf, CallShape *shape) {
  if (udf) {
    *shape = {id, udf->parameterCount, 0, false, ALL_ANY_VALUE, udf->name};
  } else {
    *shape = {id, record->required, record->optional, record->required == ANY_ARGUMENTS, record->signature,
              record->name};
  }
  // With 12 required and 5 optional arguments the sum is 17 and the call is refused before a token
  // of its list is read. The any form is exempt because its required field is no count.
  if (!shape->any && shape->required + shape->optional > MAX_ARGUMENTS) return Fail(ctx, ERR_TOO_MANY_DECLARED);
  return true;
}

void FailWithHint(BDS *ctx, uint16_t error, uint32_t messageId) {
  ctx->ErrorNumber = error;
  AddErrorHint(ctx, messageId);
}

// The argument cells of one call: element 0 unused.
struct Arguments {
  resultants cells[MAX_ARGUMENTS + 1];
  // The highest cell in use, counted from 1; Release covers cells 1 to count.
  int count = 0;
  uint32_t extraReference = 0;   // bit i: argument i holds an array reference for the call
  uint32_t lent = 0;             // the text forms the cells were lent (ReleaseArguments)

  // Every cell starts as an empty temporary, so one whose evaluation fails halfway can still be
  // released.
  Arguments() {
    for (resultants &c : cells) InitTemp(&c);
  }
  // The counters are cleared afterwards, so a second call finds no cells left to release.
  void Release(BDS *ctx) {
    ReleaseArguments(ctx, cells, count, extraReference, lent);
    count = 0;
    extraReference = 0;
    lent = 0;
  }
};

// Reads "(a, b, ...)" from the current '(' and leaves the ')' current.
bool CollectArguments(BDS *ctx, const CallShape &shape, Arguments &args) {
  // Steps over '(' to the first argument, or to ')' when the list is empty.
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  const int total = shape.required + shape.optional;
  if (!total) {
    if (IsToken(ctx, OP_CLOSE)) return true;
    FailWithHint(ctx, ERR_ARGUMENT_COUNT, MSG_MISSING_PARENTHESIS);
    return false;
  }
  // With one required and one optional argument, "(a)" reads a, sees ')' and continues; the second
  // turn finds ')' beyond the required count and returns with count 1. For "(a, b)" the second
  // turn steps over the comma, reads b and returns at the total.
  for (int i = 1;; ++i) {
    if (i > shape.required && IsToken(ctx, OP_CLOSE)) return true;
    if (i > 1) {
      get_token(ctx);
      if (ctx->ErrorNumber) return false;
    }
    // Set before the evaluation, so that an argument that fails partway is released with the
    // others.
    args.count = i;
    ProcessSubExpression(ctx, &args.cells[i], 0, 0, nullptr);
    if (ctx->ErrorNumber) return false;
    bool comma = IsToken(ctx, OP_COMMA), close = IsToken(ctx, OP_CLOSE);
    // After the last declared argument only ')' will do; a further comma is reported as a wrong
    // argument count.
    if (i == total) {
      if (close) return true;
      FailWithHint(ctx, ERR_ARGUMENT_COUNT, MSG_MISSING_PARENTHESIS);
      return false;
    }
    // Optional arguments may end the list; anything but a separator is an error, not a comma.
    if (comma || (close && i >= shape.required)) continue;
    FailWithHint(ctx, ERR_DELIMITER, MSG_MORE_PARAMETERS);
    return false;
  }
}

// Hands the collected arguments to the router, each array held once more for the call.
void Route(BDS *ctx, const char *text, const CallShape &shape, resultants *result, Arguments &args) {
  args.extraReference = HoldArrays(args.cells, args.count);
  CallBuiltin(ctx, text, shape.id, result, args.cells, shape.any, args.count, shape.signature);
  // Released whether the call succeeded or failed, so callers of Route have nothing left to free.
  args.Release(ctx);
}

// Routes evaluated values as the call's arguments, in a frame of its own (noinline): a user
// function's call, which takes its values as they are, does not carry the cells.
[[gnu::noinline]] void RouteValues(BDS *ctx, const char *name, const CallShape &shape, resultants *result,
                                   resultants *values, int count, uint32_t lent) {
  // The values move up by one, from 0-based to cells 1 to count. These are plain structure copies,
  // and Route releases what they hold.
  Arguments args;
  for (int i = 0; i < count; ++i) args.cells[i + 1] = values[i];
  args.count = count;
  args.lent = lent;
  Route(ctx, name, shape, result, args);
}

}  // namespace

// Takes over the values in arguments: they are released on the refusal path here, or by Route
// after the call.
void CallWithArguments(BDS *ctx, const char *name, uint32_t id, resultants *result, resultants *arguments,
                       int count, uint32_t lent) {
  const UdfRecord *udf = UserFunction(ctx, id);
  CallShape shape;
  if (count > MAX_ARGUMENTS || !ShapeOf(ctx, id, FunctionRecord(ctx, id), udf, &shape)) {
    // ReleaseArguments counts cells from 1, hence the pointer one before the first value. No array
    // has been held yet, so the reference mask is 0.
    ReleaseArguments(ctx, arguments - 1, count, 0, lent);
    return;
  }
  RouteValues(ctx, name, shape, result, arguments, count, lent);
}

namespace {

// name(arguments), or an object expression.
void CallFunction(BDS *ctx, resultants *result, uint32_t id, const KeywordEntry *record, const UdfRecord *udf) {
  CallShape shape;
  if (!ShapeOf(ctx, id, record, udf, &shape)) return;
  // The name is copied because the following get_token calls replace ctx->token, while the router
  // still needs it.
  char text[sizeof ctx->token];
  strcpy(text, ctx->token);
  // An object expression is not followed by a '(' that could be checked here.
  if (id != OLEOBJECT) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    if (!IsToken(ctx, OP_OPEN)) {
      char hint[SCRATCH_TEXT], info[SCRATCH_TEXT + 64];
      LoadMyString(ctx, MSG_NO_OPEN_PARENTHESIS, hint, sizeof hint);
      snprintf(info, sizeof info, "%s %s", shape.name, hint);
      ctx->ErrorNumber = ERR_NO_PARENTHESIS;
      AddMoreErrorInfoA(ctx, info);
      return;
    }
  }
  Arguments args;
  // A builtin that reads its own arguments is entered with the '(' still current.
  if (!shape.any && !CollectArguments(ctx, shape, args)) {
    args.Release(ctx);
    return;
  }
  Route(ctx, text, shape, result, args);
  // Moves past the closing token. A builtin that reads its own arguments must therefore stop on
  // its last token, not after it.
  if (!ctx->ErrorNumber) get_token(ctx);
}

// A host or extender function called as a statement: its required arguments follow unseparated.
void CallStatementForm(BDS *ctx, resultants *result, uint32_t id, const KeywordEntry *record) {
  CallShape shape;
  if (!ShapeOf(ctx, id, record, nullptr, &shape)) return;
  char text[sizeof ctx->token];
  strcpy(text, ctx->token);
  Arguments args;
  if (!shape.any) {
    // Each argument begins at the token that ended the one before it.
    for (int i = 1; i <= shape.required; ++i) {
      // Only the first argument needs a step, over the function name; evaluating an expression
      // already reads the token that follows it.
      if (i == 1) get_token(ctx);
      if (ctx->ErrorNumber) break;
      args.count = i;
      ProcessSubExpression(ctx, &args.cells[i], 0, 0, nullptr);
      if (ctx->ErrorNumber) break;
    }
    if (ctx->ErrorNumber) {
      args.Release(ctx);
      return;
    }
    // Without arguments the name itself is the last token read.
    if (!shape.required) get_token(ctx);
    // No cell has been filled when this can fail, so there is nothing to release.
    if (ctx->ErrorNumber) return;
  }
  Route(ctx, text, shape, result, args);
  // The statement must use up the line; a token left after the call is an error even though the
  // call has already run.
  if (!ctx->ErrorNumber && ctx->token_type != TOKEN_END) ctx->ErrorNumber = ERR_PAST_END;
}

void ConstantValue(BDS *ctx, resultants *result, const KeywordEntry &record) {
  if (MakeConstantValue(ctx, result, record)) get_token(ctx);
}

}  // namespace

bool MakeConstantValue(BDS *ctx, resultants *result, const KeywordEntry &record) {
  // The number is either the constant itself or a code that stands for a float or a text, so the
  // cell starts as an integer and is changed only for the codes.
  int32_t value = KeywordConstantValue(record);
  InitValue(ctx, result, CELL_TEMP, value);
  if (IsFloatConstantCode(value)) {
    result->f = FloatConstantValue(value);
    result->type = TF_FLOAT;
  } else if (IsStringConstantCode(value) && !SetValueText(ctx, result, StringConstantText(value))) {
    // Leaves a valid integer 0 in the cell when the text could not be stored.
    InitValue(ctx, result, CELL_TEMP, 0);
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return false;
  }
  return true;
}

// A variable named by the current token, or its element.
void ReadVariable(BDS *ctx, resultants *result) {
  int slot = find_var(ctx, ctx->token, 1);
  if (slot < 0) return;
  const StoredValue &v = ctx->VarTable[slot].value;
  const uint32_t key = uint32_t(slot);
  // For arrays the next token decides: '[' selects an element, anything else means the whole
  // array. That token is then already read, so the whole-array branches must not advance again.
  if ((v.type & TF_VARIANT) && (v.var.vt & VT_ARRAY)) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    if (!IsToken(ctx, OP_BRACKET)) {
      CopyValue(ctx, &v, result, key, CELL_SLOT | CELL_TEMP << 4);
      return;
    }
    resultants shared;
    InitTemp(&shared);
    CopyValue(ctx, &v, &shared, key, CELL_SLOT | CELL_TEMP << 4);
    GetVariantArrayElement(ctx, &shared, result);
    if (!ctx->ErrorNumber) get_token(ctx);
    return;
  }
  if (v.type & TF_ARRAY) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    if (!IsToken(ctx, OP_BRACKET)) {
      // The whole array: the temporary holds a reference of its own, released with it.
      CopyValue(ctx, &v, result, key, CELL_SLOT | CELL_TEMP << 4);
      ShareArray(reinterpret_cast<void *>(result->ansi));
      return;
    }
    StoredValue *element;
    // Starts with '[' current and ends on ']', which the get_token after the copy steps over.
    if (!ReadArrayElement(ctx, CellArray(&v), &element)) return;
    // Type 0 marks an element that holds no value yet.
    if (!element->type) {
      ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
      return;
    }
    if (CopyValue(ctx, element, result, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200)) get_token(ctx);
    return;
  }
  // A plain value does not look at a following '['. In *p[2] this leaves the bracket current for
  // ApplyUnaryOperator, which then reads the element of the array that p points to.
  if (CopyValue(ctx, &v, result, key, CELL_SLOT | CELL_TEMP << 4 | 0x200)) get_token(ctx);
}

void EvalOperand(BDS *ctx, resultants *result) {
  if (ctx->token_type != TOKEN_KEYWORD) {
    EvalPrimary(ctx, result);
    return;
  }
  const uint32_t id = ctx->delim_type;
  // User functions have no keyword record, so they are taken before the table lookup.
  if (const UdfRecord *udf = UserFunction(ctx, id)) {
    CallFunction(ctx, result, id, nullptr, udf);
    return;
  }
  const KeywordEntry *record = FunctionRecord(ctx, id);
  // An id without a record is treated as an operator and ends in EvalPrimary, which accepts '('.
  const uint32_t kind = record ? record->kind : KIND_OPERATOR;
  switch (kind) {
    case KIND_UNARY:
      get_token(ctx);
      if (ctx->ErrorNumber) return;
      // '*' before an object expression marks the object call instead of dereferencing.
      if (id == OP_MUL && IsToken(ctx, OLEOBJECT)) {
        ctx->ObjectFlag = 1;
        EvalOperand(ctx, result);
        return;
      }
      // The recursion applies the innermost of several unary operators first. As the power level
      // takes its operands from here, a sign binds tighter than '**': -2 ** 2 is 4.
      EvalOperand(ctx, result);
      if (!ctx->ErrorNumber) ApplyUnaryOperator(ctx, id, result);
      return;
    case KIND_BUILTIN:
      CallFunction(ctx, result, id, record, nullptr);
      return;
    case KIND_VARIABLE:
      EvalVariableBuiltin(ctx, result);
      return;
    case KIND_STATEMENT:
      CallStatementForm(ctx, result, id, record);
      return;
    default:
      break;
  }
  // The disabled bit keeps a kind from matching the cases above, so disabled functions and
  // constants arrive here.
  if (kind & KIND_DISABLED) {
    ctx->ErrorNumber = ERR_NOT_AVAILABLE;
    return;
  }
  EvalPrimary(ctx, result);
}

void EvalPrimary(BDS *ctx, resultants *result) {
  if (IsToken(ctx, OP_OPEN)) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    ProcessSubExpression(ctx, result, 0, 0, nullptr);
    if (ctx->ErrorNumber) return;
    if (!IsToken(ctx, OP_CLOSE)) {
      ctx->ErrorNumber = ERR_UNBALANCED;
      return;
    }
    get_token(ctx);
    return;
  }
  if (ctx->token_type == TOKEN_KEYWORD) {
    const KeywordEntry *record = FunctionRecord(ctx, ctx->delim_type);
    // The disabled bit is masked out because EvalOperand has already refused disabled keywords on
    // its own path.
    if (record && (record->kind & ~uint32_t(KIND_DISABLED)) == KIND_CONSTANT) {
      ConstantValue(ctx, result, *record);
      return;
    }
  }
  EvalLiteral(ctx, result);
}

void EvalLiteral(BDS *ctx, resultants *result) {
  switch (ctx->token_type) {
    case TOKEN_VARIABLE:
      ReadVariable(ctx, result);
      return;
    case TOKEN_INTEGER:
      InitValue(ctx, result, CELL_TEMP, TextToIntA(ctx->token));
      get_token(ctx);
      return;
    case TOKEN_STRING:
      InitValue(ctx, result, CELL_TEMP, 0);
      if (!SetValueText(ctx, result, ctx->token)) {
        ctx->ErrorNumber = ERR_HEAP_FULL;
        return;
      }
      get_token(ctx);
      return;
    case TOKEN_FLOAT: {
      double f = 0.0;
      InitValue(ctx, result, CELL_TEMP, 0);
      if (!TextToFloat(ctx, ctx->token, &f)) {
        // Keeps a number set by TextToFloat; the general one is used only when it failed without
        // setting any.
        if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_FLOAT_TOO_LARGE;
        return;
      }
      result->f = f;
      result->type = TF_FLOAT;
      get_token(ctx);
      return;
    }
    case TOKEN_MULTILINE:
      InitValue(ctx, result, CELL_TEMP, 0);
      ReadMultiLineString(ctx, result);
      if (!ctx->ErrorNumber) get_token(ctx);
      return;
    default:
      ctx->ErrorNumber = ERR_ILLEGAL_SYNTAX;
      return;
  }
}

bool TokenSubscripts::Next(BDS *ctx, int, resultants *cell, bool *last) {
  // Steps over '[' on the first call and over ',' on later ones, so both need the same single
  // read. The closing ']' stays current.
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  ProcessSubExpression(ctx, cell, 0, 0, nullptr);
  if (ctx->ErrorNumber) return false;
  if (!IsToken(ctx, OP_COMMA) && !IsToken(ctx, OP_BRACKET_CLOSE)) return Fail(ctx, ERR_SYNTAX_BRACKETS);
  *last = IsToken(ctx, OP_BRACKET_CLOSE);
  return true;
}

// The subscripts come through source, so the checks do not depend on where they are read from.
// Returns 1 with the element, or 0 with the error number set.
int FindArrayElement(BDS *ctx, ArrayHeader *array, SubscriptSource &source, StoredValue **element) {
  *element = nullptr;
  // An array without dimensions is reported apart from one whose element storage is absent.
  if (!array || !array->dimCount) return Fail(ctx, ERR_ARRAY_EMPTY);
  if (!array->elements) return Fail(ctx, ERR_ARRAY_ACCESS);
  const bool map = array->flags & ARRAY_MAP;
  uint32_t subscripts[ARRAY_MAX_DIMS] = {};
  resultants key;
  InitTemp(&key);
  int n = 0;
  bool last = false;
  for (;;) {
    resultants s;
    InitTemp(&s);
    bool ok = source.Next(ctx, n, &s, &last);
    if (ok && map) {
      if (!ConvertToAnsi(ctx, &s)) {
        ok = Fail(ctx, ctx->ErrorNumber ? ctx->ErrorNumber : ERR_NOT_STRING);
      } else {
        // The key takes over the text; resetting s keeps the FreeTemp below from releasing it.
        key = s;
        InitTemp(&s);
      }
    } else if (ok) {
      // Subscripts count from 0: a dimension of 3 accepts 0 to 2. The loop ends at dimCount, so n
      // stays inside dims.
      if (!ConvertToInteger(ctx, &s, 1)) ok = Fail(ctx, ctx->ErrorNumber ? ctx->ErrorNumber : ERR_SUBSCRIPT_NOT_NUMBER);
      else if (s.i < 0 || uint32_t(s.i) >= array->dims[n]) ok = Fail(ctx, ERR_SUBSCRIPT);
      else subscripts[n] = uint32_t(s.i);
    }
    FreeTemp(ctx, &s);
    if (!ok) {
      FreeTemp(ctx, &key);
      return 0;
    }
    ++n;
    if (last || n == array->dimCount) break;
  }
  bool ok = true;
  // With two dimensions, a[1] stops at n = 1 and is a dimension error, while a[1,2,3] stops after
  // two subscripts without having seen ']' and is a bracket error.
  if (n != array->dimCount) ok = Fail(ctx, ERR_DIMENSION_COUNT);
  else if (!last) ok = Fail(ctx, ERR_SYNTAX_BRACKETS);
  if (ok && map) {
    if (!MapLookupKey(ctx, array, key.ansi, element)) ok = Fail(ctx, ERR_SUBSCRIPT);
  } else if (ok) {
    uint64_t index = ArrayLinearIndex(ctx, array, subscripts);
    // The computed index is checked against the element count and the memory is probed before a
    // pointer to the element is handed out.
    if (index >= array->count) ok = Fail(ctx, ERR_SUBSCRIPT);
    else if (!ElementReadable(array, index)) ok = Fail(ctx, ERR_ARRAY_ACCESS);
    else *element = &array->elements[index];
  }
  FreeTemp(ctx, &key);
  return ok;
}

int ReadArrayElement(BDS *ctx, ArrayHeader *array, StoredValue **element) {
  TokenSubscripts tokens;
  return FindArrayElement(ctx, array, tokens, element);
}
