// The static keyword table of the language and the keyword lookup of the tokenizer.
#pragma once
#include <atomic>
#include "engine/context.h"
#include "engine/keyword_entry.h"
#include <array>
#include <string_view>

constexpr int NKEYTOKENS = 780;
constexpr int KEYWORD_NOT_FOUND = 9999;   // internal mark of the lookup
constexpr int QUICKLOOK_SIZE = 129;       // one entry per first byte 0 to 128

enum : uint32_t {
  KIND_OPERATOR = 0,
  KIND_UNARY = 1,        // operator that may also be unary
  KIND_BUILTIN = 2,
  KIND_CONSTANT = 3,
  KIND_IMMEDIATE = 4,    // immediate statement
  KIND_COMPARISON = 5,
  KIND_VARIABLE = 6,     // variable-level builtin, run by the operand evaluator
  KIND_UNUSED = 7,       // a position of the static table that no word reaches
  KIND_STRUCTURE = 8,
  KIND_STATEMENT = 9,    // statement-form function (host and extender tables)
  KIND_DISABLED = 0x2000,
};

constexpr uint8_t ANY_ARGUMENTS = 255;   // required count of a builtin that reads its own arguments

// Signature codes, 4 bits per argument.
enum : uint32_t {
  SIG_NUMBER = 0,
  SIG_ANSI = 1,
  SIG_FLOAT = 2,
  SIG_ARRAY = 3,
  SIG_VARIANT = 4,
  SIG_WIDE = 5,
  SIG_CALL_TEXT = 6,       // text in the call's form
  SIG_PLATFORM_TEXT = 7,   // text in the platform's form
  SIG_NT_TEXT = 8,         // text in the call's form, UTF-16 only on NT
  SIG_ANY_VALUE = 15,      // no conversion
};

// Code of argument n (from 1) of a signature.
constexpr uint32_t SignatureCode(uint64_t signature, int n) { return uint32_t(signature >> (4 * (n - 1))) & 15; }

// @constant values: two value ranges select an entry of the float or the string constant table.
constexpr int32_t FLOAT_CONSTANT(int i) { return int32_t(0xF0F0F000u | uint32_t(i)); }
constexpr int32_t STRING_CONSTANT(int i) { return int32_t(0xFFF0F000u | uint32_t(i)); }
constexpr bool IsFloatConstantCode(int32_t v) { return (uint32_t(v) >> 8) == 0xF0F0F0u; }
constexpr bool IsStringConstantCode(int32_t v) { return (uint32_t(v) >> 8) == 0xFFF0F0u; }
// Entry (code AND 31) of the float constants, 0.0 beyond the table.
double FloatConstantValue(int32_t code);
// Entry (code AND 31) of the string constants, "" beyond the table.
const char *StringConstantText(int32_t code);

// The value a constant record keeps in its count bytes.
inline int32_t KeywordConstantValue(const KeywordEntry &e) {
  return int32_t(uint32_t(e.required) | uint32_t(e.optional) << 8 | uint32_t(e.reserved) << 16);
}

// One line of engine/keyword_list.inc.
struct KeywordSource {
  const char *name;
  uint32_t kind;
  uint8_t required;
  uint8_t optional;
  const char *codes;   // signature codes in decimal, separated by blanks
  int32_t value;       // of a constant
};

inline constexpr KeywordSource KeywordSourceList[] = {
#define KEYWORD(name, kind, required, optional, codes) {name, KIND_##kind, required, optional, codes, 0},
#define CONSTANT(name, value) {name, KIND_CONSTANT, 0, 0, "", value},
#define UNUSED(name) {name, KIND_UNUSED, 0, 0, "", 0},
#define ANY ANY_ARGUMENTS
#include "engine/keyword_list.inc"
#undef ANY
#undef UNUSED
#undef CONSTANT
#undef KEYWORD
};

// Id of a static keyword by its stored name, at compile time: KeywordId("strlen").
consteval uint16_t KeywordId(std::string_view name) {
  for (size_t i = 0; i < std::size(KeywordSourceList); ++i)
    if (KeywordSourceList[i].kind != KIND_UNUSED && name == KeywordSourceList[i].name) return uint16_t(i);
  throw "not a keyword";
}

// The process-wide static table, id = index. Writable: only the disabled bit of the kind changes.
extern std::array<KeywordEntry, NKEYTOKENS> KeywordTable;

// Identifies the keyword, operator or function whose text begins at ctx->prog: word mode 1 for text
// that begins with a letter, '@' or '_', 0 for operator text. 1 with the id in ctx->delim_type, or
// 0 (delim_type unchanged). Never moves prog.
int LookupKeyword(BDS *ctx, int wordMode);

// Drops the context's index of user-defined, extender and host function names. Call it when a
// user-defined function is removed or the host's table changes in place; additions to the tables,
// a new host table and ExtenderTableGeneration are noticed by the lookup itself.
void InvalidateFunctionIndex(BDS *ctx);
// FNV-1a of n bytes, its high bits folded in: the hash of every name index.
constexpr uint32_t NameHash(const char *s, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ uint8_t(s[i])) * 16777619u;
  return h ^ (h >> 15);
}

// Counts the changes of what names mean (functions dropped or redefined, keywords disabled), so that
// whatever was read under the old meanings knows to read again.
inline std::atomic<uint32_t> g_nameMeaningGeneration{0};
inline uint32_t NameMeaningGeneration() { return g_nameMeaningGeneration.load(std::memory_order_relaxed); }

// Builds a first-byte index over a sorted table into both copies; a record out of order or whose
// id is not its index is reported ("FSOP782", "FNP983") and building goes on.
void BuildQuickLook(BDS *ctx, const KeywordEntry *table, int count, uint32_t *index, uint32_t *copy);
// The process-wide index of the static table (copy 0 or 1) and whether it is built.
const uint32_t *QuickLookIndex(int copy);
bool QuickLookBuilt();

// Sets (disable) or clears the disabled bit of static keywords named in the list, separated by
// runs of the separator. The names must come in table order. 1, or 0 when a name is missing or
// longer than VARNAMESIZE.
int SetKeywordsDisabled(const char *names, char separator, bool disable);
