/*
 * Reads object expressions such as a.b(1 :: c = 2).d from script text and turns them into objects,
 * member names, arguments and assigned values. CParseObject walks a cursor over its own copy of
 * the dotted name and takes argument lists, subscripts and a continued chain from the tokenizer
 * state in BDS. ResolveObject comes first; then, for a member, NextMember, ParseArgument until it
 * returns 0, and ParseAssignment. A 0 can mean an error or a plain end, and ErrorNumber tells
 * which. The free functions read bracketed subscripts and two forms of parenthesised arguments.
 */
#include "com/object_expressions.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/arrays.h"
#include "com/com_errors.h"
#include "com/type_constants.h"
#include "engine/error_numbers.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"

namespace {

constexpr uint16_t OPEN = KeywordId("("), CLOSE = KeywordId(")"), COMMA = KeywordId(","), COLON = KeywordId(":"),
                   NAMED = KeywordId("::"), ASSIGN = KeywordId("="), OLEOBJECT = KeywordId("?oleobject"),
                   BRACKET = KeywordId("["), BRACKET_CLOSE = KeywordId("]"), BAR = KeywordId("|");

// The tokenizer's state, to go back to where a token was only peeked at.
struct TokenState {
  const char *prog;
  const char *tokenStart;
  uint8_t type;
  uint16_t id;
  uint32_t unary;
  char token[SCRATCH_TEXT + 1];
  // The token text is copied as well, because the next get_token overwrites the buffer in ctx.
  // ErrorNumber is not part of the state: code that rewinds after a failed peek has to clear it
  // itself.
  void Save(const BDS *ctx) {
    prog = ctx->prog;
    tokenStart = ctx->tokenStart;
    type = ctx->token_type;
    id = ctx->delim_type;
    unary = ctx->UnaryAmpersand;
    strcpy(token, ctx->token);
  }
  void Restore(BDS *ctx) const {
    ctx->prog = prog;
    ctx->tokenStart = tokenStart;
    ctx->token_type = type;
    ctx->delim_type = id;
    ctx->UnaryAmpersand = unary;
    strcpy(ctx->token, token);
  }
};

// The first token of the expression must already be current. Afterwards the current token is the
// one that ended it, which the callers check.
void EvaluateInto(BDS *ctx, resultants *cell) {
  InitTemp(cell);
  InitValue(ctx, cell, CELL_TEMP, 0);
  ProcessSubExpression(ctx, cell, 0, 0, nullptr);
}

// Leaves the cell initialised again, so that it can be reused or released once more.
void ReleaseCell(BDS *ctx, resultants *cell) {
  ReleaseComCell(ctx, cell, 0);
  InitTemp(cell);
}

}  // namespace

// A null text counts as empty, and one longer than the buffer is cut.
CParseObject::CParseObject(BDS *ctx, const char *text) : ctx_(ctx) {
  lstrcpynA(text_, text ? text : "", sizeof text_);
  cursor_ = text_;
}

// Takes the piece up to the next dot and steps over the dot: "app.books.count" gives "app",
// "books" and "count" in turn. Returns 0 without an error when nothing is left. size includes the
// terminating zero, so 64 bytes take names of up to 63 characters.
int CParseObject::CopyMember(size_t size, char *out) {
  if (!*cursor_) return 0;
  size_t n = 0;
  while (cursor_[n] && cursor_[n] != '.') ++n;
  if (n > size - 1) {
    ctx_->ErrorNumber = ERR_OLE_NAME_TOO_LONG;
    return 0;
  }
  memcpy(out, cursor_, n);
  out[n] = 0;
  cursor_ += n;
  if (*cursor_ == '.') ++cursor_;
  return 1;
}

int CParseObject::ResolveArrayElement(const StoredValue &variable, resultants *cell, ObjectOwner *owner) {
  int count = 0;
  uint32_t subscripts[ARRAY_MAX_DIMS];
  if (!ParseSubscripts(ctx_, &count, subscripts)) return 0;
  ArrayHeader *array = CellArray(&variable);
  if (!array || !array->elements) {
    ctx_->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  if (!array->dimCount) {
    ctx_->ErrorNumber = ERR_ARRAY_EMPTY;
    return 0;
  }
  if (uint32_t(count) != array->dimCount || (array->flags & ARRAY_MAP)) {
    ctx_->ErrorNumber = ERR_DIMENSION_COUNT;
    return 0;
  }
  // Subscripts count from zero: a dimension of 3 takes 0 to 2.
  for (int k = 0; k < count; ++k)
    if (subscripts[k] >= array->dims[k]) {
      ctx_->ErrorNumber = ERR_SUBSCRIPT;
      return 0;
    }
  StoredValue *element = &array->elements[ArrayLinearIndex(ctx_, array, subscripts)];
  MoveStored(cell, element);
  // The element's address serves as its identity, in the cell for the write-back and in owner for
  // recognising the place the object came from.
  cell->element = reinterpret_cast<uint64_t>(element);
  cell->ownerSlot = ELEMENT_SLOT;
  owner->slot = ELEMENT_SLOT;
  owner->element = cell->element;
  return 1;
}

// Finds the object named at the head of the text through a plain variable, an array element or a
// pointer. *owned becomes 1 when a dispatch VARIANT had to be wrapped; the caller deletes that
// wrapper, while an object found in a variable stays the variable's.
int CParseObject::ResolveObject(CComObjectAg **object, int *owned, ObjectOwner *owner) {
  *object = nullptr;
  *owned = 0;
  *owner = ObjectOwner{};
  char head[HEAD_NAME_SIZE];
  const bool viaPointer = ctx_->ObjectFlag != 0;
  // Read and cleared at once, so that expressions evaluated later, such as subscripts, do not see
  // the flag.
  ctx_->ObjectFlag = 0;
  if (!CopyMember(sizeof head, head)) {
    if (!ctx_->ErrorNumber) ctx_->ErrorNumber = ERR_OLE_NO_OBJECT;
    return 0;
  }
  resultants cell;
  InitTemp(&cell);
  PointerTarget target;
  bool switched = false;
  if (viaPointer) {
    // *p.Member: p holds the pointer text of the variable with the object.
    int slot = FindVarSlot(ctx_, head);
    const StoredValue *v = slot >= 0 ? &ctx_->VarTable[slot].value : nullptr;
    if (!v || !(v->type & TF_ANSI) || !target.Enter(ctx_, HeapText(ctx_, v->ansi))) {
      if (!ctx_->ErrorNumber) ctx_->ErrorNumber = ERR_NOT_POINTER;
      return 0;
    }
    // From here the pointer's scope is in force: the slot and owner->scope are taken in it, and it
    // has to be left on each way out.
    switched = true;
    slot = FindVarSlot(ctx_, target.name);
    if (slot < 0) {
      target.Leave(ctx_);
      ctx_->ErrorNumber = ERR_NOT_POINTER;
      return 0;
    }
    MoveStored(&cell, &ctx_->VarTable[slot].value);
    owner->slot = uint16_t(slot);
    owner->scope = ctx_->CurrentScope;
  } else {
    int slot = find_var(ctx_, head, 1);
    if (slot < 0) {
      ctx_->ErrorNumber = ERR_OLE_NO_OBJECT;
      return 0;
    }
    const StoredValue &v = ctx_->VarTable[slot].value;
    if ((v.type & TF_ARRAY) && !(v.type & TF_VARIANT)) {
      if (!ResolveArrayElement(v, &cell, owner)) return 0;
    } else {
      MoveStored(&cell, &v);
      owner->slot = uint16_t(slot);
      owner->scope = ctx_->CurrentScope;
    }
  }
  cell.ownerSlot = owner->slot;
  cell.ownerScope = owner->scope;
  int ok = 1;
  if (IsObjectValue(cell.type, &cell)) {
    *object = ObjectOfCell(&cell);
    // Without a dispatch interface an object is still of use if it carries constants, which
    // CInvoke reads.
    const bool constants = *object && (*object)->constants && (*object)->constants->count;
    if (!*object || (!(*object)->Dispatch() && !constants)) {
      ctx_->ErrorNumber = ERR_OLE_NULL_OBJECT;
      ok = 0;
    }
  } else if ((cell.type & TF_VARIANT) && WrapDispatchVariant(ctx_, &cell)) {
    *object = ObjectOfCell(&cell);
    *owned = 1;
  } else {
    ctx_->ErrorNumber = ERR_OLE_NOT_OBJECT;
    ok = 0;
  }
  // Leave runs whenever the scope was switched, even after a failure. If it fails on a good
  // result, a wrapper made here is deleted, because the caller gets 0 and no object.
  if (switched && !target.Leave(ctx_) && ok) {
    if (*owned) delete *object;
    *object = nullptr;
    return 0;
  }
  return ok;
}

// Takes the name from the rest of the copied text or, when that is used up, from a dot that
// follows in the script, as in a.b(1).c.
int CParseObject::NextMember(size_t size, char *name) {
  if (!CopyMember(size, name)) {
    if (ctx_->ErrorNumber || ctx_->token_type == TOKEN_END) return 0;
    // The chain may go on in the script text after an argument list.
    const char *p = SkipBlanks(ctx_->prog);
    if (*p != '.') return 0;
    ctx_->prog = p + 1;
    get_token(ctx_);
    if (ctx_->ErrorNumber) return 0;
    if (ctx_->token_type == TOKEN_END) {
      ctx_->ErrorNumber = ERR_PAST_END;
      return 0;
    }
    // What follows the dot may be a dotted chain in a single token; it replaces the used-up text
    // and the cursor starts again.
    if (IsToken(ctx_, OLEOBJECT)) {
      lstrcpynA(text_, SkipBlanks(ctx_->token), sizeof text_);
      cursor_ = text_;
      if (!CopyMember(size, name)) return 0;
    } else {
      size_t n = size_t(ctx_->prog - ctx_->tokenStart);
      if (n > size - 1) {
        ctx_->ErrorNumber = ERR_OLE_NAME_TOO_LONG;
        return 0;
      }
      memcpy(name, ctx_->tokenStart, n);
      name[n] = 0;
    }
  }
  if (*cursor_) return 1;   // more of the chain: no argument list
  TokenState saved;
  saved.Save(ctx_);
  get_token(ctx_);
  if (ctx_->ErrorNumber) return 0;
  // An opening bracket stays current as the start for ParseArgument; another token is put back for
  // whoever reads next.
  if (!IsToken(ctx_, OPEN)) saved.Restore(ctx_);
  return 1;
}

bool CParseObject::HasArguments() const { return !*cursor_ && IsToken(ctx_, OPEN); }

// Reads an optional prefix, one word or two joined by "|", up to its colon. 1 means the value can
// be read next, with or without a prefix; 0 is an error.
int CParseObject::ParseTypePrefix(ArgumentDescriptor *descriptor) {
  // An argument ":value" has no prefix.
  if (IsToken(ctx_, COLON)) {
    get_token(ctx_);
    return ctx_->ErrorNumber ? 0 : 1;
  }
  if (ctx_->token_type != TOKEN_VARIABLE && ctx_->token_type != TOKEN_KEYWORD) return 1;
  TokenState start;
  start.Save(ctx_);
  char prefix[80] = "";
  lstrcpynA(prefix, ctx_->token, sizeof prefix);
  get_token(ctx_);
  if (!ctx_->ErrorNumber && IsToken(ctx_, BAR)) {
    strncat(prefix, "|", sizeof prefix - strlen(prefix) - 1);
    get_token(ctx_);
    if (!ctx_->ErrorNumber) strncat(prefix, ctx_->token, sizeof prefix - strlen(prefix) - 1);
    if (!ctx_->ErrorNumber) get_token(ctx_);
  }
  // Without a colon these tokens open an ordinary expression: an error met while peeking is
  // dropped and reading starts over.
  if (ctx_->ErrorNumber || !IsToken(ctx_, COLON)) {
    ctx_->ErrorNumber = 0;
    start.Restore(ctx_);
    return 1;
  }
  VARTYPE vt = ParseVarTypeName(prefix);
  if (vt == 0xFFFF) {
    // Not a type name: a variable followed by ':' is a concatenation.
    const int slot = start.type == TOKEN_VARIABLE && !strchr(prefix, '|') ? FindVarSlot(ctx_, start.token) : -1;
    if (slot >= 0 && (ctx_->VarTable[slot].value.type & ~uint32_t(TF_UNINIT))) {
      start.Restore(ctx_);
      return 1;
    }
    ctx_->ErrorNumber = ERR_UNSUPPORTED_VARTYPE;
    return 0;
  }
  descriptor->type = vt;
  get_token(ctx_);
  return ctx_->ErrorNumber ? 0 : 1;
}

// Reads one argument per call, starting from the bracket or separator before it. Once "::" has set
// mode_ to 3, the arguments that follow must have the form name = value.
int CParseObject::ParseArgument(wchar_t **names, int *nameCount, int nameCapacity, ArgumentDescriptor *descriptor,
                                resultants *cell) {
  *descriptor = ArgumentDescriptor{};
  if (count_ == 0 && mode_ == 2) {
    if (!IsToken(ctx_, OPEN)) return 0;
  } else if (IsToken(ctx_, CLOSE) || ctx_->token_type == TOKEN_END) {
    return 0;
  } else if (IsToken(ctx_, NAMED)) {
    mode_ = 3;
  }
  get_token(ctx_);
  if (ctx_->ErrorNumber || IsToken(ctx_, CLOSE)) return 0;
  if (ctx_->token_type == TOKEN_END) {
    ctx_->ErrorNumber = ERR_OLE_FUNCTION_SYNTAX;
    return 0;
  }
  if (IsToken(ctx_, NAMED)) {
    mode_ = 3;
    get_token(ctx_);
    if (ctx_->ErrorNumber) return 0;
  }
  // The comma stays current as the separator for the next call: in (1,,3) the second call records
  // an omitted argument and the third goes on to 3.
  if (IsToken(ctx_, COMMA) && mode_ == 2) {
    InitTemp(cell);
    cell->var.vt = VT_ERROR;
    cell->var.scode = DISP_E_PARAMNOTFOUND;
    cell->type = TF_VARIANT;
    descriptor->type = VT_ERROR;
    ++count_;
    return 1;
  }
  if (mode_ == 3) {
    if (*nameCount >= nameCapacity) {
      ctx_->ErrorNumber = ERR_OLE_PARAMETER_FORMAT;
      return 0;
    }
    // The name as it was typed.
    size_t n = size_t(ctx_->prog - ctx_->tokenStart);
    char name[256];
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, ctx_->tokenStart, n);
    name[n] = 0;
    int units = MultiByteToWideChar(ctx_->CodePage, 0, name, -1, nullptr, 0);
    wchar_t *wide = units > 0 ? static_cast<wchar_t *>(calloc(size_t(units), sizeof(wchar_t))) : nullptr;
    if (!wide) {
      ctx_->ErrorNumber = ERR_COM_NO_MEMORY;
      return 0;
    }
    MultiByteToWideChar(ctx_->CodePage, 0, name, -1, wide, units);
    // Handed over before the "=" is checked, so the caller's list frees the string after a later
    // error too.
    names[(*nameCount)++] = wide;
    get_token(ctx_);
    if (ctx_->ErrorNumber) return 0;
    if (!IsToken(ctx_, ASSIGN)) {
      ctx_->ErrorNumber = ERR_OLE_PARAMETER_FORMAT;
      return 0;
    }
    get_token(ctx_);
    if (ctx_->ErrorNumber) return 0;
  }
  if (!ParseTypePrefix(descriptor)) return 0;
  EvaluateInto(ctx_, cell);
  if (ctx_->ErrorNumber) {
    ReleaseCell(ctx_, cell);
    return 0;
  }
  if (!IsToken(ctx_, COMMA) && !IsToken(ctx_, CLOSE) && !IsToken(ctx_, NAMED)) {
    ReleaseCell(ctx_, cell);
    ctx_->ErrorNumber = ERR_OLE_FUNCTION_SYNTAX;
    return 0;
  }
  ++count_;
  return 1;
}

// Tells a put from a call by looking for "=" after the member. 0 without an error means there is
// no assignment and the tokenizer is where it was; 1 means value holds the right side, which must
// run to the end of the statement.
int CParseObject::ParseAssignment(resultants *value) {
  if (*cursor_) return 0;
  if (*SkipBlanks(ctx_->prog) == '.') return 0;
  TokenState saved;
  saved.Save(ctx_);
  get_token(ctx_);
  if (ctx_->ErrorNumber) return 0;
  if (!IsToken(ctx_, ASSIGN)) {
    saved.Restore(ctx_);
    return 0;
  }
  if (!ctx_->AssignState) {
    ctx_->ErrorNumber = ERR_ASSIGNMENT_HERE;
    return 0;
  }
  get_token(ctx_);
  if (ctx_->ErrorNumber) return 0;
  EvaluateInto(ctx_, value);
  if (ctx_->ErrorNumber) return 0;
  if (ctx_->token_type != TOKEN_END) {
    ctx_->ErrorNumber = ERR_PAST_END;
    return 0;
  }
  return 1;
}

// Accepts "[" as the current token or the next one and ends with "]" current. Values must convert
// to integers of 0 or more; the upper bounds are left to the caller, who knows the array.
int ParseSubscripts(BDS *ctx, int *count, uint32_t *subscripts) {
  *count = 0;
  if (!IsToken(ctx, BRACKET)) {
    get_token(ctx);
    if (ctx->ErrorNumber) return 0;
  }
  if (!IsToken(ctx, BRACKET)) {
    ctx->ErrorNumber = ERR_NO_DIMENSIONS;
    return 0;
  }
  for (;;) {
    get_token(ctx);
    if (ctx->ErrorNumber) return 0;
    // Checked before a further value is read, so that nothing is written past the ARRAY_MAX_DIMS
    // entries.
    if (*count == int(ARRAY_MAX_DIMS)) {
      ctx->ErrorNumber = ERR_DIMENSION_COUNT;
      return 0;
    }
    resultants cell;
    EvaluateInto(ctx, &cell);
    if (ctx->ErrorNumber) {
      ReleaseCell(ctx, &cell);
      return 0;
    }
    if (!IsToken(ctx, COMMA) && !IsToken(ctx, BRACKET_CLOSE)) {
      ReleaseCell(ctx, &cell);
      ctx->ErrorNumber = ERR_SYNTAX_BRACKETS;
      return 0;
    }
    if (!ConvertToInteger(ctx, &cell, 1)) {
      ReleaseCell(ctx, &cell);
      ctx->ErrorNumber = ERR_SUBSCRIPT_NOT_NUMBER;
      return 0;
    }
    const int32_t n = cell.i;
    ReleaseCell(ctx, &cell);
    if (n < 0) {
      ctx->ErrorNumber = ERR_BAD_DIMENSION;
      return 0;
    }
    subscripts[(*count)++] = uint32_t(n);
    if (IsToken(ctx, BRACKET_CLOSE)) return 1;
  }
}

// *n comes in as the room in cells and goes out as the number of positions read. A blank position
// counts, but its cell is not touched, so the caller has to initialise the cells: (a,,b) gives 3
// with cells[1] as it came.
int ParseObjectGetArgs(BDS *ctx, int *n, resultants *cells) {
  const int most = *n;
  *n = 0;
  for (int k = 0;; ++k) {
    get_token(ctx);
    if (ctx->ErrorNumber) return 0;
    // Empty brackets give 0 arguments, whereas a ")" after a comma is a blank last position: (a,)
    // gives 2 if there is room.
    if (k == 0 && IsToken(ctx, CLOSE)) return 1;
    if (k >= most) {
      ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
      return 0;
    }
    if (IsToken(ctx, COMMA)) {
      *n = k + 1;
      continue;
    }
    if (IsToken(ctx, CLOSE)) {
      *n = k + 1;
      return 1;
    }
    EvaluateInto(ctx, &cells[k]);
    if (ctx->ErrorNumber) return 0;
    *n = k + 1;
    if (IsToken(ctx, CLOSE)) return 1;
    if (ctx->token_type == TOKEN_END) {
      ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
      return 0;
    }
    if (!IsToken(ctx, COMMA)) {
      ctx->ErrorNumber = ERR_DELIMITER;
      return 0;
    }
  }
}

// Reads two arguments, a type name as a string and the value for it, and ends with ")" current.
int ParseObjectTypeArgs(BDS *ctx, VARTYPE *vt, resultants *value) {
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  resultants name;
  EvaluateInto(ctx, &name);
  if (ctx->ErrorNumber) {
    ReleaseCell(ctx, &name);
    return 0;
  }
  if (!ConvertToAnsi(ctx, &name) || !(name.type & TF_ANSI)) {
    ReleaseCell(ctx, &name);
    ctx->ErrorNumber = ERR_NOT_STRING;
    return 0;
  }
  *vt = ParseVarTypeName(HeapText(ctx, name.ansi));
  ReleaseCell(ctx, &name);
  if (*vt == 0xFFFF) {
    ctx->ErrorNumber = ERR_UNSUPPORTED_VARTYPE;
    return 0;
  }
  if (ctx->token_type == TOKEN_END || IsToken(ctx, CLOSE)) {
    ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
    return 0;
  }
  if (!IsToken(ctx, COMMA)) {
    ctx->ErrorNumber = ERR_DELIMITER;
    return 0;
  }
  get_token(ctx);
  if (ctx->ErrorNumber) return 0;
  // A decimal literal keeps every digit it was written with.
  if (*vt == VT_DECIMAL && (ctx->token_type == TOKEN_INTEGER || ctx->token_type == TOKEN_FLOAT) &&
      *SkipBlanks(ctx->prog) == ')') {
    // Reached when the literal is the whole argument; 1.5 + x goes to the evaluator below. Copying
    // the digits as text, up to 127 characters, avoids a detour through binary floating point.
    char digits[128];
    size_t n = size_t(ctx->prog - ctx->tokenStart);
    if (n >= sizeof digits) n = sizeof digits - 1;
    memcpy(digits, ctx->tokenStart, n);
    digits[n] = 0;
    InitTemp(value);
    if (!SetValueText(ctx, value, digits)) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return 0;
    }
    get_token(ctx);
    return ctx->ErrorNumber ? 0 : 1;
  }
  EvaluateInto(ctx, value);
  if (ctx->ErrorNumber) return 0;
  if (IsToken(ctx, CLOSE)) return 1;
  ctx->ErrorNumber = ctx->token_type == TOKEN_END ? ERR_ARGUMENT_COUNT : ERR_DELIMITER;
  return 0;
}
