/*
 * Cuts script text at ctx->prog into tokens, leaving the text in ctx->token, the class in
 * token_type and a keyword's id in delim_type. get_token picks a reader by the first character,
 * trying numbers, then words, then operators, then quotes. The token state also carries over
 * between calls: the previous token decides whether an ampersand is unary, and that flag decides
 * how a variable first seen in the next call is created. get_string_token reads a bare word as
 * text instead, and putback rewinds to tokenStart, which both readers set.
 */
#include "engine/tokenizer.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "engine/keywords.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "engine/process_state.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int STRING_TOKEN_MAX = 2049;  // bytes of a quoted string's text
constexpr int WORD_TOKEN_MAX = 2050;    // characters of a bare word read as a string

bool IsWordStart(unsigned char c) { return AcpIsAlpha(char(c)) || c == '@' || c == '_'; }
bool IsNameChar(unsigned char c) { return AcpIsAlnum(char(c)) || c == '_' || c == '@' || c == '.'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Hands the error number back so that a caller can return it directly; UnaryAmpersand and
// DefineNameMode keep their values.
int64_t Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return error;
}

// DefineNameMode covers a single token and ends here. The unary flag is both the answer and the
// state the next get_token call reads on entry, so an answer of 1 is not an error.
int64_t Done(BDS *ctx, uint32_t unary) {
  ctx->UnaryAmpersand = unary;
  ctx->DefineNameMode = 0;
  return unary;
}

// Copies n source characters of the current token into the token text and moves past them.
void TakeSource(BDS *ctx, size_t n) {
  if (n > SCRATCH_TEXT) n = SCRATCH_TEXT;
  memcpy(ctx->token, ctx->prog, n);
  ctx->token[n] = 0;
  ctx->prog += n;
}

// The quote that opens the string also closes it, and a doubled one stands for itself: 'it''s'
// becomes it's. Without a closing quote the text runs to the end of the line and no error is
// raised.
int64_t ReadQuoted(BDS *ctx) {
  const char quote = *ctx->prog++;
  size_t n = 0;
  while (*ctx->prog) {
    if (n >= STRING_TOKEN_MAX) break;
    char c = *ctx->prog;
    if (c == quote) {
      if (ctx->prog[1] != quote) {
        ++ctx->prog;
        break;
      }
      ctx->token[n++] = quote;
      ctx->prog += 2;
      continue;
    }
    // A double-byte character is copied as a pair, because its second byte can have the value of a
    // backquote and would otherwise end the string.
    if (AcpIsLeadByte(c) && ctx->prog[1]) {
      if (n + 2 > STRING_TOKEN_MAX) break;
      ctx->token[n++] = c;
      ctx->token[n++] = ctx->prog[1];
      ctx->prog += 2;
      continue;
    }
    ctx->token[n++] = c;
    ++ctx->prog;
  }
  ctx->token[n] = 0;
  ctx->token_type = TOKEN_STRING;
  return 0;
}

// Finds the extent and class of the number but does not convert it. A sign in front is not part of
// it. Both "5." and ".5" are floats, a lone dot is an error, and in "1.5e-3" the scan resumes at
// the 3.
int64_t ReadNumber(BDS *ctx) {
  const char *p = ctx->prog;
  bool dot = false, exponent = false;
  uint8_t cls = TOKEN_INTEGER;
  for (;;) {
    char c = *p;
    if (IsDigit(c)) {
      ++p;
    } else if (c == '.') {
      if (dot) return Fail(ctx, ERR_NUMBER_TOO_MANY_DOTS);
      bool digitBefore = p > ctx->prog && IsDigit(p[-1]);
      if (!digitBefore && !IsDigit(p[1])) return Fail(ctx, ERR_LIST_ITEM_TOO_LONG);
      dot = true;
      cls = TOKEN_FLOAT;
      ++p;
    } else if (c == 'e' || c == 'E') {
      // An e directly after the digits must begin an exponent, so "2e" or "3east" is an error, not
      // a number followed by a word.
      const char *q = p + 1;
      if (*q == '+' || *q == '-') ++q;
      if (!IsDigit(*q)) return Fail(ctx, ERR_LIST_ITEM_TOO_LONG);
      if (exponent) return Fail(ctx, ERR_NUMBER_TOO_MANY_EXPONENTS);
      exponent = true;
      cls = TOKEN_FLOAT;
      p = q;
    } else {
      break;
    }
  }
  size_t n = size_t(p - ctx->prog);
  if (n > SCRATCH_TEXT) n = SCRATCH_TEXT;
  TakeSource(ctx, n);
  // TakeSource advances by the cut length, so this moves past the digits of an overlong number as
  // well.
  ctx->prog = p;
  ctx->token_type = cls;
  return 0;
}

}  // namespace

int64_t CreateVariable(BDS *ctx, const char *name, bool asInteger) {
  int slot = -1;
  // A type of 0 marks a free slot. Slot 0 is left out because ReadVariableName parks names there.
  for (int i = ctx->VarTableUsed - 1; i >= 1 && slot < 0; --i)
    if (ctx->VarTable[i].value.type == 0) slot = i;
  if (slot < 0) {
    // The last slot stays unused: with a capacity of 100, slot 98 is the highest one given out.
    if (ctx->VarTableUsed + 1 >= ctx->VarTableCapacity) return Fail(ctx, ERR_VARIABLES_FULL);
    slot = ctx->VarTableUsed++;
  }
  VarSlot &s = ctx->VarTable[slot];
  // Clearing the slot also leaves the name zero-padded behind its terminator.
  memset(&s, 0, sizeof s);
  lstrcpynA(s.name, name, sizeof s.name);
  s.value.i = -1;
  s.value.type = asInteger ? TF_INT : TF_UNINIT;
  return 0;
}

namespace {

int64_t ReadVariableName(BDS *ctx, uint32_t unaryAtEntry) {
  const char *p = ctx->prog;
  while (IsNameChar(BYTE(*p))) ++p;
  size_t n = size_t(p - ctx->prog);
  // The limit is lower in persistent mode to leave room for the prefix added below. There, Total
  // in function 10 becomes ?0a__total, which keeps equal names in different functions apart.
  size_t limit = ctx->PersistentNameMode ? 25 : VARNAMESIZE;
  if (n > limit) return Fail(ctx, ERR_VARIABLE_NAME_TOO_LONG);
  char name[VARNAMESIZE + 1];
  memcpy(name, ctx->prog, n);
  name[n] = 0;
  AcpLower(name, n);
  ctx->prog = p;
  size_t length = n;
  if (ctx->PersistentNameMode)
    length = size_t(snprintf(ctx->token, sizeof ctx->token, "?%02x__%s", unsigned(ctx->CurrentUdf), name));
  else
    memcpy(ctx->token, name, n + 1);
  const size_t kept = length < sizeof ctx->NameBuffer - 1 ? length : sizeof ctx->NameBuffer - 1;
  memcpy(ctx->NameBuffer, ctx->token, kept);
  ctx->NameBuffer[kept] = 0;
  ctx->token_type = TOKEN_VARIABLE;
  if (!ctx->VarTable) return 0;
  if (ctx->DefineNameMode) {
    // Parked in the reserved slot with the top bit set, so no lookup can match it.
    lstrcpynA(ctx->VarTable[0].name, ctx->token, sizeof ctx->VarTable[0].name);
    ctx->VarTable[0].name[0] = char(BYTE(ctx->VarTable[0].name[0]) | 0x80);
    return 0;
  }
  // Reading an unknown name is enough to create its variable. Right after a unary ampersand it
  // starts as the integer -1, otherwise as uninitialised.
  if (FindVarSlot(ctx, ctx->token) >= 0) return 0;
  return CreateVariable(ctx, ctx->token, unaryAtEntry == 1);
}

}  // namespace

// The id's range selects the table. User-defined functions have no table row, so they are answered
// from their record as built-ins; the disabled flag is masked out of the kind.
bool KeywordKindAndLength(BDS *ctx, uint32_t id, uint32_t *kind, uint32_t *length) {
  const KeywordEntry *e = nullptr;
  if (id < NKEYTOKENS) {
    e = &KeywordTable[id];
  } else if (id >= PARENTSTART && id < PARENTSTART + 999 && ctx->HostKeywordTable) {
    e = &ctx->HostKeywordTable[id - PARENTSTART];
  } else if (id >= UDFSTART && id < UDFSTART + UDF_MAX) {
    int i = int(id - UDFSTART);
    if (i >= ctx->UdfCount || !ctx->UdfRecords[i]) return false;
    *kind = KIND_BUILTIN;
    *length = static_cast<UdfRecord *>(ctx->UdfRecords[i])->nameLength;
    return true;
  } else if (id >= ADDONSTART && id < ADDONSTART + EXTENDER_FUNCTION_MAX) {
    e = &ExtenderRows(ctx)[id - ADDONSTART];
  }
  if (!e) return false;
  *kind = e->kind & ~uint32_t(KIND_DISABLED);
  *length = e->nameLength;
  return true;
}

extern "C" int64_t get_token(BDS *ctx) {
  // Both values describe the token before this one and must be saved before token_type is
  // overwritten.
  const uint8_t previous = ctx->token_type;
  const uint32_t unaryAtEntry = ctx->UnaryAmpersand;
  ctx->token_type = TOKEN_END;
  while (*ctx->prog == ' ' || *ctx->prog == '\t') ++ctx->prog;
  ctx->tokenStart = ctx->prog;
  const char c = *ctx->prog;

  uint32_t unary = 0;
  // An ampersand is unary where no operand can have ended: after an operator, comma or opening
  // parenthesis. In "f(&x" it is unary; in "a & b" and "(a) & b" it is not, nor after a constant.
  if (c == '&' && ctx->prog[1] != '&' && previous == TOKEN_KEYWORD && ctx->delim_type != KeywordId(")")) {
    uint32_t kind = 0, length = 0;
    if (!KeywordKindAndLength(ctx, ctx->delim_type, &kind, &length) || kind != KIND_CONSTANT) unary = 1;
  }
  // prog stays on the terminator, so further calls keep answering the end.
  if (c == 0 || c == ';') {
    ctx->UnaryAmpersand = unary;
    return unary;
  }

  if (IsDigit(c) || c == '.') {
    if (int64_t e = ReadNumber(ctx)) return e;
    return Done(ctx, unary);
  }

  if (IsWordStart(BYTE(c))) {
    // Keywords are looked up first, so a word that is a keyword does not become a variable.
    if (LookupKeyword(ctx, 1)) {
      ctx->token_type = TOKEN_KEYWORD;
      // This row's name begins with a question mark, which no word here can, so its length does
      // not fit the source. The word is measured in the text instead, with an optional leading @.
      if (ctx->delim_type == KeywordId("?oleobject")) {
        const char *p = ctx->prog;
        if (*p == '@') ++p;
        while (AcpIsAlnum(*p) || *p == '_' || *p == '.') ++p;
        TakeSource(ctx, size_t(p - ctx->prog));
        // Has to be copied before Done clears the mode.
        ctx->ObjectFlag = ctx->DefineNameMode;
      } else {
        uint32_t kind = 0, length = 0;
        KeywordKindAndLength(ctx, ctx->delim_type, &kind, &length);
        TakeSource(ctx, length);
      }
      return Done(ctx, unary);
    }
    if (int64_t e = ReadVariableName(ctx, unaryAtEntry)) return e;
    return Done(ctx, unary);
  }

  if (LookupKeyword(ctx, 0)) {
    ctx->token_type = TOKEN_KEYWORD;
    uint32_t kind = 0, length = 0;
    KeywordKindAndLength(ctx, ctx->delim_type, &kind, &length);
    TakeSource(ctx, length);
    return Done(ctx, unary);
  }
  if (c == '"' || c == '\'' || c == '`') {
    ReadQuoted(ctx);
    return Done(ctx, unary);
  }
  // Takes just the two opening characters; the string's text is still ahead at prog.
  if (c == '$' && ctx->prog[1] == '"') {
    TakeSource(ctx, 2);
    ctx->token_type = TOKEN_MULTILINE;
    return Done(ctx, unary);
  }
  return Fail(ctx, ERR_LIST_ITEM_TOO_LONG);
}

// Steps back to where the last token began; the answer is the (negative) step.
extern "C" int64_t putback(BDS *ctx) {
  // Only prog moves back. The token, its type and id stay, so the next get_token treats the token
  // put back as the previous one.
  if (ctx->token_type == TOKEN_END || !ctx->tokenStart) return 0;
  int64_t step = ctx->tokenStart - ctx->prog;
  ctx->prog = ctx->tokenStart;
  return step;
}

// Answers -1 for a word, 0 or the code of ';' at the end of the text, and otherwise an error
// number. A dot ends the word: "abc.txt" gives abc and leaves prog on the dot. On an error prog
// stays at the start of the word.
extern "C" int32_t get_string_token(BDS *ctx) {
  ctx->token_type = TOKEN_END;
  while (*ctx->prog == ' ' || *ctx->prog == '\t') ++ctx->prog;
  ctx->tokenStart = ctx->prog;
  const char c = *ctx->prog;
  if (c == 0 || c == ';') return c;
  auto wordChar = [](unsigned char ch) { return AcpIsAlnum(char(ch)) || ch == '@' || ch == '_'; };
  if (!wordChar(BYTE(c)) && !AcpIsLeadByte(c)) return int32_t(Fail(ctx, ERR_LIST_ITEM_TOO_LONG));
  size_t n = 0;
  const char *p = ctx->prog;
  while (*p) {
    if (AcpIsLeadByte(*p) && p[1]) {
      if (n + 2 > WORD_TOKEN_MAX) return int32_t(Fail(ctx, ERR_TEXT_TOO_LONG));
      ctx->token[n++] = p[0];
      ctx->token[n++] = p[1];
      p += 2;
    } else if (wordChar(BYTE(*p))) {
      if (n + 1 > WORD_TOKEN_MAX) return int32_t(Fail(ctx, ERR_TEXT_TOO_LONG));
      ctx->token[n++] = *p++;
    } else {
      break;
    }
  }
  ctx->token[n] = 0;
  ctx->prog = p;
  ctx->token_type = TOKEN_STRING;
  ctx->delim_type = STRING_WORD_ID;
  return -1;
}
