// What the three parts of the compiled lines share: the compiled forms (tokens, operations,
// expressions, lines) and the cache of lines read before. The compiler (line_compiler.cpp) makes
// the forms, the runner (compiled_runner.cpp) runs them, the line cache (line_cache.cpp) keeps
// them and the lines they were made from.
#pragma once
#include "engine/compiled_lines.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "engine/evaluator.h"
#include "engine/evaluator_internal.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include "engine/router.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "engine/process_state.h"

namespace lines {

constexpr uint16_t OP_OPEN = KeywordId("("), OP_CLOSE = KeywordId(")"), OP_COMMA = KeywordId(","),
                   OP_BRACKET = KeywordId("["), OP_BRACKET_CLOSE = KeywordId("]"), OP_ASSIGN = KeywordId("="), OP_MUL = KeywordId("*"),
                   OP_AMPERSAND = KeywordId("&"), OLEOBJECT = KeywordId("?oleobject"), OP_CONCAT = KeywordId(":"),
                   OP_CONCAT_ASSIGN = KeywordId(":="), KW_IF = KeywordId("if"), KW_RETURN = KeywordId("return"),
                   KW_THEN = KeywordId("then"), KW_WHILE = KeywordId("while");

constexpr size_t TEXT_MAX = 1024;        // longer statements run from their texts
constexpr size_t TOKENS_MAX = 256;
constexpr int STACK_MAX = 16;            // value cells an expression may hold at once
constexpr int CALL_ARGUMENTS_MAX = 16;
constexpr size_t SEGMENTS_MAX = 24;      // expressions per line (arguments, subscripts, conditions)
constexpr size_t TABLE_SLOTS = 8192;     // a power of two
constexpr size_t LINES_MAX = TABLE_SLOTS / 2;

struct Token {
  uint8_t type;
  uint32_t id;
  uint32_t start, end;
  std::string text;
};

enum class OpCode : uint8_t { Int, Float, String, Constant, Variable, Element, Unary, Binary, Call };

struct Expression;

struct Op {
  OpCode code;
  uint8_t level = 0;            // Binary
  uint8_t count = 0;            // Call: arguments
  bool collected = false;       // Call: of a builtin that takes any number of values (StrCat)
  uint32_t id = 0;              // operator or function
  int32_t i = 0;
  double f = 0.0;
  uint32_t at = 0;              // Variable, Element: the name's offset; Call: offset of ')'
  uint32_t after = 0;           // Call: offset after ')'; Element: offset of the token after ']'
  std::string text;             // String text, Variable folded name, Call name as written
  const KeywordEntry *record = nullptr;   // Constant
  mutable int slotHint = -1;    // Variable, Element: where the name was found last
  bool lent = false;            // Variable: an argument alone, its texts lent to the call (no copy)
                                // Call: some of its arguments are lent
  std::vector<Expression> subscripts;   // Element: each one compiled; none: read from the tokens
};

struct Expression {
  uint32_t start = 0;           // offset of its first token
  uint8_t firstType = 0;        // that token, and the offset after it
  uint32_t firstId = 0, firstEnd = 0;
  uint32_t stop = 0;            // offset of the token after it
  bool stopIsEnd = false;
  bool stopReplayed = false;    // that token is a keyword, set without reading it again
  Token stopToken;
  bool ok = false;
  bool hasElements = false;
  int depth = STACK_MAX;        // value cells its operations hold at most
  std::vector<Op> ops;
};

// Return, If and While: the value or the condition compiled, the statement itself the executor's.
enum class Form : uint8_t { None, Assignment, ElementStore, Call, Return, If, While };

}  // namespace

struct CompiledLine {
  std::string text;
  uint32_t hash = 0;
  // What names meant when the line was compiled.
  uint32_t generation = 0, extenderGeneration = 0;
  int32_t udfCount = 0, extenderCount = 0;
  const KeywordEntry *hostTable = nullptr;

  bool hasFirst = false;        // the first token can be replayed
  lines::Token first;
  std::string firstFolded;      // a variable's name as the lookup compares it
  mutable int firstSlotHint = -1;

  lines::Form form = lines::Form::None;
  uint32_t assignOperator = 0;
  lines::Expression statement;         // the value of an assignment or a Return, the call statement, an If's condition
  std::vector<lines::Expression> storeSubscripts;   // the element an element store writes
  // An assignment that appends texts to its variable (x = x : a : b ... or x := a): the ranges of
  // the operations that make each text, in order.
  std::vector<std::pair<uint8_t, uint8_t>> appends;
  // Expressions found later, by offset: added while the line runs, which it does not change.
  mutable std::vector<std::unique_ptr<lines::Expression>> segments;
  // Statements that run from a place inside the line (after Then, say), by offset.
  mutable std::vector<std::pair<uint32_t, const CompiledLine *>> nested;
};

namespace lines {

// A line of a script as it was read: where, its bytes, its text and its compiled form.
struct KnownLine {
  HGLOBAL script = nullptr;
  uint64_t base = 0, offset = 0, lineStart = 0, next = 0;
  // A line of a function body, and the body writes there had been: only the engine writes bodies,
  // so while the count stays the bytes are the same.
  bool body = false;
  uint32_t bodyWrites = 0;
  std::string raw, text;
  const CompiledLine *compiled = nullptr;
};

constexpr size_t KNOWN_LINE_SLOTS = 4096;   // a power of two; a newer line takes a taken slot

struct LineCache {
  std::vector<CompiledLine *> table = std::vector<CompiledLine *>(TABLE_SLOTS, nullptr);
  std::vector<KnownLine> known = std::vector<KnownLine>(KNOWN_LINE_SLOTS);
  // The compiled form of the line just recalled into this buffer: the statement that runs the
  // line finds it without a lookup (any other lookup drops it).
  const char *hintText = nullptr;
  const CompiledLine *hintLine = nullptr;
  size_t count = 0;
  // Every line made, the replaced ones too: a statement further up may still be running one.
  std::vector<std::unique_ptr<CompiledLine>> owned;
  const CompiledLine *current = nullptr;
  const char *currentText = nullptr;
  int active = 0;   // statements running (each may hold lines of the cache)

  // Drops every line when no statement runs, so that a context that runs script after script
  // keeps compiling the new ones.
  void Clear() {
    std::fill(table.begin(), table.end(), nullptr);
    count = 0;
    std::fill(known.begin(), known.end(), KnownLine{});
    owned.clear();
    hintText = nullptr;
    hintLine = nullptr;
  }
};

inline LineCache *CacheOf(BDS *ctx) { return static_cast<LineCache *>(ctx->CompiledLines); }

inline bool CompilingOff(const BDS *ctx) {
  // One test of the switches together: this is asked for every line.
  const uint32_t on = ctx->CompiledLinesOff | ctx->TraceMode | ctx->DebugStep | uint32_t(ctx->DebugWords[0]) |
                      ctx->PersistentNameMode;
  return on || !ctx->VarTable;
}

// The lines of one script or body lie at distinct offsets, which spread them over the slots by
// themselves; the script and the base only move them apart from another script's. Every line reads
// its slot first, so the slot costs no chain of multiplications (a shared slot costs a read).
inline size_t KnownSlot(HGLOBAL script, uint64_t base, uint64_t offset) {
  const uint64_t h = offset ^ (base * 3) ^ (reinterpret_cast<uintptr_t>(script) >> 4);
  return size_t(h ^ h >> 12) & (KNOWN_LINE_SLOTS - 1);
}

inline bool SameMeanings(BDS *ctx, const CompiledLine &line) {
  return line.generation == NameMeaningGeneration() && line.udfCount == ctx->UdfCount &&
         line.extenderCount == ctx->nNextExtEntry && line.extenderGeneration == ExtenderTableGeneration &&
         line.hostTable == ctx->HostKeywordTable;
}

// The line compiler (engine/line_compiler.cpp).
std::vector<Token> ReadTokens(BDS *ctx, const char *text, size_t from);
bool CompileExpression(BDS *ctx, const std::vector<Token> &tokens, size_t from, Expression &out, size_t *next);
std::unique_ptr<CompiledLine> NewLine(BDS *ctx, const char *text, size_t n, uint32_t hash);

}  // namespace lines
