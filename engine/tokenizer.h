// The tokenizer: one token at a time from ctx->prog into the context's token state.
#pragma once
#include "engine/context.h"

enum : uint8_t {
  TOKEN_END = 0,        // NUL or ';'
  TOKEN_KEYWORD = 1,    // keyword, operator, punctuation or function name; id in delim_type
  TOKEN_VARIABLE = 2,
  TOKEN_INTEGER = 3,
  TOKEN_STRING = 4,
  TOKEN_FLOAT = 5,
  TOKEN_MULTILINE = 6,  // the opener of a multi-line string
};
constexpr uint16_t STRING_WORD_ID = 65535;

// Whether the current token is the keyword, operator or punctuation of the id.
inline bool IsToken(const BDS *ctx, uint16_t id) { return ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == id; }

extern "C" int64_t get_token(BDS *ctx);
extern "C" int64_t putback(BDS *ctx);
extern "C" int32_t get_string_token(BDS *ctx);

// Makes the slot of a new variable as reading its name does (the name as the tokenizer leaves it):
// the last free slot again, else a new one; uninitialised, or the integer -1 for asInteger.
// 0, or the error 3097 when the table is full.
int64_t CreateVariable(BDS *ctx, const char *name, bool asInteger);

// Kind and name length of the record behind any keyword id (static, host, user-defined, extender);
// false for an id that names nothing.
bool KeywordKindAndLength(BDS *ctx, uint32_t id, uint32_t *kind, uint32_t *length);
