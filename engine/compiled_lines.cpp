#include "engine/compiled_lines.h"
#include "engine/ansi_text.h"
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
#include "host/extenders.h"

namespace {

enum : uint16_t { ERR_PAST_END = 3074, ERR_NOT_STRING = 3056, ERR_HEAP_FULL = 3096, MSG_EXTRA_CHARACTERS = 9505 };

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
  Token first;
  std::string firstFolded;      // a variable's name as the lookup compares it
  mutable int firstSlotHint = -1;

  Form form = Form::None;
  uint32_t assignOperator = 0;
  Expression statement;         // the value of an assignment or a Return, the call statement, an If's condition
  std::vector<Expression> storeSubscripts;   // the element an element store writes
  // An assignment that appends texts to its variable (x = x : a : b ... or x := a): the ranges of
  // the operations that make each text, in order.
  std::vector<std::pair<uint8_t, uint8_t>> appends;
  // Expressions found later, by offset: added while the line runs, which it does not change.
  mutable std::vector<std::unique_ptr<Expression>> segments;
  // Statements that run from a place inside the line (after Then, say), by offset.
  mutable std::vector<std::pair<uint32_t, const CompiledLine *>> nested;
};

namespace {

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

LineCache *CacheOf(BDS *ctx) { return static_cast<LineCache *>(ctx->CompiledLines); }

bool CompilingOff(const BDS *ctx) {
  // One test of the switches together: this is asked for every line.
  const uint32_t on = ctx->CompiledLinesOff | ctx->TraceMode | ctx->DebugStep | uint32_t(ctx->DebugWords[0]) |
                      ctx->PersistentNameMode;
  return on || !ctx->VarTable;
}

// The lines of one script or body lie at distinct offsets, which spread them over the slots by
// themselves; the script and the base only move them apart from another script's. Every line reads
// its slot first, so the slot costs no chain of multiplications (a shared slot costs a read).
size_t KnownSlot(HGLOBAL script, uint64_t base, uint64_t offset) {
  const uint64_t h = offset ^ (base * 3) ^ (reinterpret_cast<uintptr_t>(script) >> 4);
  return size_t(h ^ h >> 12) & (KNOWN_LINE_SLOTS - 1);
}

bool SameMeanings(BDS *ctx, const CompiledLine &line) {
  return line.generation == NameMeaningGeneration() && line.udfCount == ctx->UdfCount &&
         line.extenderCount == ctx->nNextExtEntry && line.extenderGeneration == ExtenderTableGeneration &&
         line.hostTable == ctx->HostKeywordTable;
}

// ---- Reading the tokens ----

// The tokenizer's state around a compilation, which reads tokens without creating variables.
class TokenizerState {
 public:
  explicit TokenizerState(BDS *ctx)
      : ctx_(ctx), prog_(ctx->prog), tokenStart_(ctx->tokenStart), type_(ctx->token_type), id_(ctx->delim_type),
        unary_(ctx->UnaryAmpersand), defineName_(ctx->DefineNameMode), objectFlag_(ctx->ObjectFlag),
        error_(ctx->ErrorNumber), table_(ctx->VarTable), token_(ctx->token), name_(ctx->NameBuffer) {
    ctx->VarTable = nullptr;   // a variable token then makes no slot
  }
  ~TokenizerState() {
    ctx_->VarTable = table_;
    ctx_->prog = prog_;
    ctx_->tokenStart = tokenStart_;
    ctx_->token_type = type_;
    ctx_->delim_type = id_;
    ctx_->UnaryAmpersand = unary_;
    ctx_->DefineNameMode = defineName_;
    ctx_->ObjectFlag = objectFlag_;
    ctx_->ErrorNumber = error_;
    memcpy(ctx_->token, token_.c_str(), token_.size() + 1);
    memcpy(ctx_->NameBuffer, name_.c_str(), name_.size() + 1);
  }
  TokenizerState(const TokenizerState &) = delete;
  TokenizerState &operator=(const TokenizerState &) = delete;

 private:
  BDS *ctx_;
  const char *prog_, *tokenStart_;
  uint8_t type_;
  uint32_t id_, unary_, defineName_, objectFlag_;
  uint16_t error_;
  VarSlot *table_;
  std::string token_, name_;   // the texts of the token and of the last name read
};

// The tokens from an offset of the text up to the end of the statement, or up to the first token
// that cannot be replayed (a tokenizer error, a multi-line string, an object expression, a unary
// '&' whose meaning depends on the token before).
std::vector<Token> ReadTokens(BDS *ctx, const char *text, size_t from) {
  std::vector<Token> tokens;
  TokenizerState state(ctx);
  ctx->prog = text + from;
  ctx->token_type = TOKEN_END;
  while (tokens.size() < TOKENS_MAX) {
    ctx->ErrorNumber = 0;
    ctx->DefineNameMode = 0;
    const char *before = ctx->prog;
    while (IsBlank(*before)) ++before;
    if (*before == '&' && before[1] != '&') break;
    get_token(ctx);
    if (ctx->ErrorNumber || ctx->UnaryAmpersand || ctx->token_type == TOKEN_MULTILINE) break;
    if (ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == OLEOBJECT) break;
    Token t;
    t.type = ctx->token_type;
    t.id = ctx->delim_type;
    t.start = uint32_t(ctx->tokenStart - text);
    t.end = uint32_t(ctx->prog - text);
    if (t.type != TOKEN_END) t.text = ctx->token;
    tokens.push_back(std::move(t));
    if (tokens.back().type == TOKEN_END) break;
  }
  return tokens;
}

// ---- Compiling expressions ----

// A recursive descent over the tokens with the evaluator's levels and operand rules; false for
// anything the compiled forms leave to the evaluator.
class Compiler {
 public:
  Compiler(BDS *ctx, const std::vector<Token> &tokens, Expression &out) : ctx_(ctx), t_(tokens), out_(out) {}

  // The subscripts from the '[' at the current token through its ']', each compiled on its own;
  // the token after ']' is current then. false (the current token kept) when one of them does not
  // compile.
  bool Subscripts(std::vector<Expression> &out) {
    const size_t start = k_;
    for (++k_;; ++k_) {
      out.emplace_back();
      Compiler sub(ctx_, t_, out.back());
      sub.k_ = k_;
      if (!sub.Level(1)) break;
      out.back().ok = true;
      out.back().depth = sub.maxDepth_;
      k_ = sub.k_;
      if (IsKeyword(OP_BRACKET_CLOSE) && k_ + 1 < t_.size()) {
        ++k_;
        return true;
      }
      if (!IsKeyword(OP_COMMA)) break;
    }
    out.clear();
    k_ = start;
    return false;
  }

  bool Parse(size_t from) {
    k_ = from;
    depth_ = maxDepth_ = 0;
    if (!Level(1) || k_ >= t_.size()) return false;
    out_.depth = maxDepth_;
    const Token &stop = t_[k_];
    // A token that continues an expression (as '=' does, refused) is the evaluator's to report.
    if (stop.type == TOKEN_KEYWORD && BinaryOperatorLevel(uint16_t(stop.id))) return false;
    out_.stop = stop.start;
    out_.stopIsEnd = stop.type == TOKEN_END;
    out_.stopReplayed = stop.type == TOKEN_KEYWORD;
    if (out_.stopReplayed) out_.stopToken = stop;
    return true;
  }
  size_t next() const { return k_; }
  bool SubscriptsAt(size_t from, std::vector<Expression> &out, size_t *next) {
    k_ = from;
    const bool ok = Subscripts(out);
    *next = k_;
    return ok;
  }

 private:
  const Token *Current() const { return k_ < t_.size() ? &t_[k_] : nullptr; }
  bool IsKeyword(uint32_t id) const {
    const Token *t = Current();
    return t && t->type == TOKEN_KEYWORD && t->id == id;
  }
  bool Push(Op op) {
    if (op.code == OpCode::Binary) --depth_;
    else if (op.code == OpCode::Call) depth_ -= op.count - 1;
    else if (op.code != OpCode::Unary) ++depth_;
    if (depth_ > maxDepth_) maxDepth_ = depth_;
    out_.ops.push_back(std::move(op));
    return maxDepth_ <= STACK_MAX;
  }

  bool Level(int level) {
    if (level > OPERATOR_LEVEL_MAX) return Operand();
    if (!Level(level + 1)) return false;
    for (const Token *t; (t = Current()) && t->type == TOKEN_KEYWORD && BinaryOperatorLevel(uint16_t(t->id)) == level;) {
      if (t->id == OP_ASSIGN) return false;
      Op op{OpCode::Binary};
      op.level = uint8_t(level);
      op.id = t->id;
      ++k_;
      if (!Level(level + 1) || !Push(std::move(op))) return false;
    }
    return true;
  }

  bool Operand() {
    const Token *t = Current();
    if (!t) return false;
    if (t->type == TOKEN_KEYWORD) {
      const uint32_t id = t->id;
      if (const UdfRecord *udf = UserFunction(ctx_, id)) return Call(id, udf->parameterCount, 0);
      const KeywordEntry *record = FunctionRecord(ctx_, id);
      const uint32_t kind = record ? record->kind : KIND_OPERATOR;
      switch (kind) {
        case KIND_UNARY: {
          if (id == OP_MUL || id == OP_AMPERSAND) return false;   // pointers: the evaluator's
          ++k_;
          Op op{OpCode::Unary};
          op.id = id;
          return Operand() && Push(std::move(op));
        }
        case KIND_BUILTIN:
          if (record->required == ANY_ARGUMENTS) return TakesEvaluatedValues(id) && Collect(id);
          return Call(id, record->required, record->optional);
        case KIND_VARIABLE:
        case KIND_STATEMENT: return false;
        default: break;
      }
      if (kind & KIND_DISABLED) return false;
    }
    return Primary();
  }

  bool Primary() {
    const Token &t = t_[k_];
    if (t.type == TOKEN_KEYWORD && t.id == OP_OPEN) {
      ++k_;
      if (!Level(1) || !IsKeyword(OP_CLOSE)) return false;
      ++k_;
      return true;
    }
    if (t.type == TOKEN_KEYWORD) {
      const KeywordEntry *record = FunctionRecord(ctx_, t.id);
      if (!record || (record->kind & ~uint32_t(KIND_DISABLED)) != KIND_CONSTANT) return false;
      Op op{OpCode::Constant};
      op.record = record;
      ++k_;
      return Push(std::move(op));
    }
    Op op{OpCode::Int};
    switch (t.type) {
      case TOKEN_VARIABLE: {
        op.code = OpCode::Variable;
        op.at = t.start;
        char folded[VARNAMESIZE + 1];
        if (FoldLookupName(t.text.c_str(), folded) < 0) return false;
        op.text = folded;
        ++k_;
        if (IsKeyword(OP_BRACKET) && Subscripts(op.subscripts)) {
          op.code = OpCode::Element;
          op.after = t_[k_].start;
          out_.hasElements = true;
        } else if (IsKeyword(OP_BRACKET)) {
          // An element whose subscripts are read from their tokens when it runs (each one an
          // expression that runs compiled in turn), as the operand reads them.
          for (int depth = 0; k_ < t_.size() && t_[k_].type != TOKEN_END; ++k_) {
            if (t_[k_].type != TOKEN_KEYWORD) continue;
            if (t_[k_].id == OP_BRACKET) ++depth;
            else if (t_[k_].id == OP_BRACKET_CLOSE && --depth == 0) break;
          }
          if (!IsKeyword(OP_BRACKET_CLOSE) || k_ + 1 >= t_.size()) return false;
          ++k_;
          op.code = OpCode::Element;
          op.after = t_[k_].start;
          out_.hasElements = true;
        }
        return Push(std::move(op));
      }
      case TOKEN_INTEGER: op.i = TextToIntA(t.text.c_str()); break;
      case TOKEN_FLOAT: {
        const uint16_t saved = ctx_->ErrorNumber;
        const bool ok = TextToFloat(ctx_, t.text.c_str(), &op.f);
        ctx_->ErrorNumber = saved;
        if (!ok) return false;
        op.code = OpCode::Float;
        break;
      }
      case TOKEN_STRING:
        op.code = OpCode::String;
        op.text = t.text;
        break;
      default: return false;
    }
    ++k_;
    return Push(std::move(op));
  }

  // name(arguments) as the evaluator collects them.
  bool Call(uint32_t id, int required, int optional) {
    const int total = required + optional;
    if (total > CALL_ARGUMENTS_MAX) return false;
    Op op{OpCode::Call};
    op.id = id;
    op.text = t_[k_].text;
    ++k_;
    if (!IsKeyword(OP_OPEN)) return false;
    ++k_;
    int count = 0;
    std::vector<size_t> starts;
    if (total) {
      for (int i = 1;; ++i) {
        if (i > required && IsKeyword(OP_CLOSE)) break;
        if (i > 1) ++k_;
        count = i;
        starts.push_back(out_.ops.size());
        if (!Level(1)) return false;
        const bool comma = IsKeyword(OP_COMMA), close = IsKeyword(OP_CLOSE);
        if (i == total) {
          if (!close) return false;
          break;
        }
        if (!comma && !(close && i >= required)) return false;
      }
    }
    if (!IsKeyword(OP_CLOSE)) return false;
    op.at = t_[k_].start;
    op.after = t_[k_].end;
    op.count = uint8_t(count);
    ++k_;
    op.lent = LendArguments(id, starts);
    return Push(std::move(op));   // the arguments' cells become the call's one
  }

  // name(a, b, ...) of a builtin that takes any number of values, one at least.
  bool Collect(uint32_t id) {
    Op op{OpCode::Call};
    op.id = id;
    op.collected = true;
    op.text = t_[k_].text;
    ++k_;
    if (!IsKeyword(OP_OPEN)) return false;
    int count = 0;
    std::vector<size_t> starts;
    do {
      ++k_;
      starts.push_back(out_.ops.size());
      if (++count > CALL_ARGUMENTS_MAX || !Level(1)) return false;
    } while (IsKeyword(OP_COMMA));
    if (!IsKeyword(OP_CLOSE)) return false;
    op.at = t_[k_].start;
    op.after = t_[k_].end;
    op.count = uint8_t(count);
    ++k_;
    op.lent = LendArguments(id, starts);
    return Push(std::move(op));
  }

  // Of a builtin that only reads its arguments, each argument that is a variable alone is lent to
  // the call (its texts read without a copy) when nothing among the arguments can run code that
  // changes a variable before the call is done: they hold only values, variables and calls of such
  // builtins. starts: where each argument's operations begin. Whether any argument is lent.
  bool LendArguments(uint32_t id, const std::vector<size_t> &starts) {
    if (starts.empty() || !OnlyReadsArguments(id)) return false;
    const size_t end = out_.ops.size();
    for (size_t k = starts[0]; k < end; ++k) {
      const Op &o = out_.ops[k];
      switch (o.code) {
        case OpCode::Int:
        case OpCode::Float:
        case OpCode::String:
        case OpCode::Constant:
        case OpCode::Variable: break;
        case OpCode::Call:
          if (OnlyReadsArguments(o.id)) break;
          return false;
        default: return false;
      }
    }
    bool any = false;
    for (size_t a = 0; a < starts.size(); ++a) {
      const size_t next = a + 1 < starts.size() ? starts[a + 1] : end;
      if (next == starts[a] + 1 && out_.ops[starts[a]].code == OpCode::Variable) any = out_.ops[starts[a]].lent = true;
    }
    return any;
  }

  BDS *ctx_;
  const std::vector<Token> &t_;
  Expression &out_;
  size_t k_ = 0;
  int depth_ = 0, maxDepth_ = 0;
};

bool CompileSubscripts(BDS *ctx, const std::vector<Token> &tokens, size_t *k, std::vector<Expression> &out) {
  Expression unused;
  Compiler c(ctx, tokens, unused);
  return c.SubscriptsAt(*k, out, k);
}

bool CompileExpression(BDS *ctx, const std::vector<Token> &tokens, size_t from, Expression &out, size_t *next) {
  out.ops.clear();
  out.start = from < tokens.size() ? tokens[from].start : 0;
  Compiler c(ctx, tokens, out);
  out.ok = c.Parse(from);
  if (!out.ok) out.ops.clear();
  if (next) *next = c.next();
  return out.ok;
}

// Whether the operations make one value without a call, which could reach the variable the
// assignment appends to; reads: whether they may read that variable.
bool OneValueWithoutCalls(const Op *begin, const Op *end, const std::string &target, bool reads) {
  int depth = 0;
  for (const Op *op = begin; op != end; ++op) {
    if (op->code == OpCode::Call) return false;
    if (!reads && (op->code == OpCode::Variable || op->code == OpCode::Element) && op->text == target) return false;
    if (op->code == OpCode::Binary) --depth;
    else if (op->code != OpCode::Unary) ++depth;
    if (depth < 1) return false;
  }
  return depth == 1;
}

// x = x : a : b ..., or x := a. Only the first text may read x: the later ones would find it with
// the texts before them added already.
void FindAppend(CompiledLine &line) {
  const std::vector<Op> &ops = line.statement.ops;
  if (ops.empty() || ops.size() > 255) return;
  std::vector<std::pair<uint8_t, uint8_t>> parts;
  if (line.assignOperator == OP_CONCAT_ASSIGN) {
    parts.emplace_back(0, uint8_t(ops.size()));
  } else if (line.assignOperator == OP_ASSIGN && ops.size() >= 3 && ops[0].code == OpCode::Variable &&
             ops[0].text == line.firstFolded) {
    // In the operations the ':' that adds a text follows it, and the text's operations keep a
    // value above the one being built.
    size_t from = 1;
    int depth = 1;
    for (size_t j = 1; j < ops.size(); ++j) {
      const Op &op = ops[j];
      if (op.code == OpCode::Binary) --depth;
      else if (op.code != OpCode::Unary) ++depth;
      if (depth > 1) continue;
      if (op.code != OpCode::Binary || op.id != OP_CONCAT) return;
      parts.emplace_back(uint8_t(from), uint8_t(j));
      from = j + 1;
    }
    if (from != ops.size()) return;
  }
  for (size_t k = 0; k < parts.size(); ++k)
    if (!OneValueWithoutCalls(ops.data() + parts[k].first, ops.data() + parts[k].second, line.firstFolded, k == 0))
      return;
  line.appends = std::move(parts);
}

// The first token and, for an assignment to a plain variable or a call statement, the whole.
void CompileStatement(BDS *ctx, CompiledLine &line) {
  const std::vector<Token> tokens = ReadTokens(ctx, line.text.c_str(), 0);
  if (tokens.empty() || tokens[0].type == TOKEN_END) return;
  const Token &first = tokens[0];
  if (first.type == TOKEN_KEYWORD || first.type == TOKEN_VARIABLE) {
    line.hasFirst = true;
    line.first = first;
    if (first.type == TOKEN_VARIABLE) {
      char folded[VARNAMESIZE + 1];
      if (FoldLookupName(first.text.c_str(), folded) < 0) line.hasFirst = false;
      else line.firstFolded = folded;
    }
  }
  size_t next = 0;
  if (first.type == TOKEN_VARIABLE && line.hasFirst && tokens.size() > 2 && tokens[1].type == TOKEN_KEYWORD &&
      (tokens[1].id == OP_ASSIGN || IsCompoundAssignOperator(tokens[1].id))) {
    if (CompileExpression(ctx, tokens, 2, line.statement, &next) && line.statement.stopIsEnd) {
      line.form = Form::Assignment;
      line.assignOperator = tokens[1].id;
      FindAppend(line);
    }
    return;
  }
  // name[subscripts] = value (or a compound operator)
  next = 1;
  if (first.type == TOKEN_VARIABLE && line.hasFirst && tokens.size() > 2 && tokens[1].type == TOKEN_KEYWORD &&
      tokens[1].id == OP_BRACKET && CompileSubscripts(ctx, tokens, &next, line.storeSubscripts)) {
    const Token &op = tokens[next];
    if (op.type == TOKEN_KEYWORD && (op.id == OP_ASSIGN || IsCompoundAssignOperator(op.id)) &&
        CompileExpression(ctx, tokens, next + 1, line.statement, &next) && line.statement.stopIsEnd) {
      line.form = Form::ElementStore;
      line.assignOperator = op.id;
    }
    return;
  }
  if (first.type == TOKEN_KEYWORD && (first.id == KW_RETURN || first.id == KW_IF || first.id == KW_WHILE)) {
    // Read from where the value begins, as the statement's evaluation would compile it there.
    if (tokens.size() < 3) return;
    const std::vector<Token> rest = ReadTokens(ctx, line.text.c_str(), tokens[1].start);
    const Expression &e = line.statement;
    if (!CompileExpression(ctx, rest, 0, line.statement, nullptr)) return;
    if (first.id == KW_RETURN && e.stopIsEnd) line.form = Form::Return;
    if (first.id == KW_WHILE && e.stopIsEnd) line.form = Form::While;
    if (first.id == KW_IF && (e.stopIsEnd || (e.stopReplayed && e.stopToken.id == KW_THEN))) line.form = Form::If;
    return;
  }
  if (first.type == TOKEN_KEYWORD) {
    const KeywordEntry *record = FunctionRecord(ctx, first.id);
    const bool call = UserFunction(ctx, first.id) || (record && record->kind == KIND_BUILTIN);
    if (call && CompileExpression(ctx, tokens, 0, line.statement, &next) && line.statement.stopIsEnd)
      line.form = Form::Call;
  }
}

std::unique_ptr<CompiledLine> NewLine(BDS *ctx, const char *text, size_t n, uint32_t hash) {
  auto line = std::make_unique<CompiledLine>();
  line->text.assign(text, n);
  line->hash = hash;
  line->generation = NameMeaningGeneration();
  line->udfCount = ctx->UdfCount;
  line->extenderCount = ctx->nNextExtEntry;
  line->extenderGeneration = ExtenderTableGeneration;
  line->hostTable = ctx->HostKeywordTable;
  CompileStatement(ctx, *line);
  return line;
}

// ---- Running ----

// The tokenizer's state just after it read the token (a keyword or a name) from the text.
void SetReadToken(BDS *ctx, const Token &t, const char *text) {
  ctx->tokenStart = text + t.start;
  ctx->prog = text + t.end;
  ctx->token_type = t.type;
  ctx->delim_type = t.id;
  CopyBytes(ctx->token, t.text.c_str(), t.text.size() + 1);
  ctx->UnaryAmpersand = 0;
  ctx->DefineNameMode = 0;
}

void SetCloseToken(BDS *ctx, const Op &op, const char *text) {
  ctx->tokenStart = text + op.at;
  ctx->prog = text + op.after;
  ctx->token_type = TOKEN_KEYWORD;
  ctx->delim_type = OP_CLOSE;
  ctx->token[0] = ')';
  ctx->token[1] = 0;
}

// Reads the variable (or element) at the operation's place in the text as the operand does, from
// its tokens (reading the name makes a new variable), with the same errors.
void ReadVariableFromText(BDS *ctx, const Op &op, const char *text, resultants *cell) {
  ctx->prog = text + op.at;
  ctx->token_type = TOKEN_END;
  ctx->UnaryAmpersand = 0;
  get_token(ctx);
  if (!ctx->ErrorNumber) ReadVariable(ctx, cell);
}

// The slot of the variable of a folded name, found as the operand finds it and kept as the hint
// of the next search, or -1.
int HintedSlot(BDS *ctx, const std::string &folded, int &hint) {
  const int slot = FindFoldedVarSlot(ctx, folded.c_str(), folded.size(), hint);
  if (slot >= 0) hint = slot;
  return slot;
}

// The slot of the variable an operation names, or -1.
int SlotOf(BDS *ctx, const Op &op) { return HintedSlot(ctx, op.text, op.slotHint); }

// A stored value into a temporary as it stands, no text copied, with the place it came from.
void ShareStored(const StoredValue &v, resultants *cell, uint64_t element, uint16_t ownerSlot, uint16_t ownerScope) {
  memcpy(cell, &v, sizeof v);
  cell->element = element;
  cell->ownerSlot = ownerSlot;
  cell->ownerScope = ownerScope;
}

// A value that is a number only into a temporary, as CopyValue makes it from a slot or an element
// (no text to copy); false for any other value.
bool CopyNumber(const StoredValue &v, resultants *cell, uint64_t element, uint16_t ownerSlot, uint16_t ownerScope) {
  if (!v.type || (v.type & ~uint32_t(TF_INT | TF_FLOAT))) return false;
  ShareStored(v, cell, element, ownerSlot, ownerScope);
  return true;
}

// A variable's value into the cell: a number as it is, texts copied, or, for an argument lent to
// its call (op.lent), the variable's text forms shared with the cell: the answer is then the forms
// lent (LENT_ANSI, LENT_WIDE), which the cell's release must leave to the variable. An array, a
// VARIANT, a variable never assigned or not yet made is read as the operand reads it.
[[gnu::always_inline]] inline uint32_t ReadCompiledVariable(BDS *ctx, const Op &op, const char *text,
                                                            resultants *cell) {
  const int slot = SlotOf(ctx, op);
  if (slot >= 0) {
    const StoredValue &v = ctx->VarTable[slot].value;
    if (CopyNumber(v, cell, 0, uint16_t(slot), ctx->CurrentScope)) return 0;
    if ((v.type & (TF_INT | TF_ANSI | TF_FLOAT | TF_WIDE)) && !(v.type & (TF_ARRAY | TF_VARIANT))) {
      if (!op.lent) {
        CopyValue(ctx, &v, cell, uint32_t(slot), CELL_SLOT | CELL_TEMP << 4 | 0x200);
        return 0;
      }
      ShareStored(v, cell, 0, uint16_t(slot), ctx->CurrentScope);
      return LentForms(v.type);
    }
  }
  ReadVariableFromText(ctx, op, text, cell);
  return 0;
}

// Whether the variable an element operation names holds an array, as the compiled form assumes.
bool HoldsArray(BDS *ctx, const Op &op) {
  const int slot = SlotOf(ctx, op);
  if (slot < 0) return false;
  const StoredValue &v = ctx->VarTable[slot].value;
  return (v.type & TF_ARRAY) || ((v.type & TF_VARIANT) && (v.var.vt & VT_ARRAY));
}

// An expression with elements runs compiled only while their variables hold arrays; otherwise
// (nothing run yet) the evaluator reads it from its tokens.
bool ElementsOfArrays(BDS *ctx, const Expression &e);
inline bool ElementsReady(BDS *ctx, const Expression &e) { return !e.hasElements || ElementsOfArrays(ctx, e); }

bool ElementsOfArrays(BDS *ctx, const Expression &e) {
  for (const Op &op : e.ops) {
    if (op.code != OpCode::Element) continue;
    if (!HoldsArray(ctx, op)) return false;
    for (const Expression &s : op.subscripts)
      if (!ElementsReady(ctx, s)) return false;
  }
  return true;
}

bool ElementsReady(BDS *ctx, const std::vector<Expression> &subscripts) {
  for (const Expression &s : subscripts)
    if (!ElementsReady(ctx, s)) return false;
  return true;
}

void RunExpression(BDS *ctx, const Expression &e, const char *text, resultants *result);

// Subscripts compiled in advance, run in turn as the element's lookup asks for them.
class CompiledSubscripts final : public SubscriptSource {
 public:
  CompiledSubscripts(const std::vector<Expression> &subscripts, const char *text) : s_(subscripts), text_(text) {}
  bool Next(BDS *ctx, int k, resultants *cell, bool *last) override {
    RunExpression(ctx, s_[size_t(k)], text_, cell);
    *last = size_t(k) + 1 == s_.size();
    return !ctx->ErrorNumber;
  }

 private:
  const std::vector<Expression> &s_;
  const char *text_;
};

void ReadCompiledElement(BDS *ctx, const Op &op, const char *text, resultants *cell) {
  const int slot = SlotOf(ctx, op);
  if (!op.subscripts.empty() && slot >= 0) {
    const StoredValue &v = ctx->VarTable[slot].value;
    if ((v.type & TF_ARRAY) && !(v.type & TF_VARIANT)) {
      CompiledSubscripts subscripts(op.subscripts, text);
      StoredValue *element;
      if (!FindArrayElement(ctx, CellArray(&v), subscripts, &element)) return;
      if (!element->type) {
        ctx->ErrorNumber = ERR_UNINITIALIZED_ELEMENT;
        return;
      }
      if (!CopyNumber(*element, cell, reinterpret_cast<uint64_t>(element), ELEMENT_SLOT, NO_SCOPE))
        CopyValue(ctx, element, cell, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200);
      return;
    }
  }
  // A call earlier in the expression may have changed the variable: the subscript is then the
  // extra text the evaluator would find after the value.
  if (HoldsArray(ctx, op)) {
    ReadVariableFromText(ctx, op, text, cell);
    if (ctx->ErrorNumber || ctx->tokenStart == text + op.after) return;
  }
  ctx->ErrorNumber = ERR_PAST_END;
  AddErrorHint(ctx, MSG_EXTRA_CHARACTERS);
}

// The value of a plain variable operand when it holds a plain integer (its slot found as the
// operand finds it), else null.
const StoredValue *PlainInteger(BDS *ctx, const Op &op) {
  if (op.code != OpCode::Variable) return nullptr;
  const int slot = SlotOf(ctx, op);
  if (slot < 0) return nullptr;
  const StoredValue &v = ctx->VarTable[slot].value;
  return v.type == TF_INT ? &v : nullptr;
}

// The operands of operations that begin with a variable and an integer or a second variable, both
// plain integers, joined by a binary operator (i + 1, i < n): the first one's value and the
// second one's integer. False when they are no such ones.
[[gnu::always_inline]] inline bool PlainIntegerOperands(BDS *ctx, const Op *ops, const Op *end, const StoredValue **left,
                                                        int32_t *b) {
  if (end - ops < 3 || ops[2].code != OpCode::Binary || ctx->ErrorNumber) return false;
  if (!(*left = PlainInteger(ctx, ops[0]))) return false;
  *b = ops[1].i;
  if (ops[1].code != OpCode::Int) {
    const StoredValue *v = PlainInteger(ctx, ops[1]);
    if (!v) return false;
    *b = v->i;
  }
  return true;
}

// Such operations joined by an operator that plain integers take directly: the answer in the cell,
// as those three operations would leave it there (the first operand's copy, changed by the
// operator), without the value stack. False when they are no such ones; the cell is then the
// operations' to overwrite.
bool RunIntegerOperation(BDS *ctx, const Op *ops, const Op *end, resultants *result) {
  const StoredValue *left;
  int32_t b;
  if (!PlainIntegerOperands(ctx, ops, end, &left, &b)) return false;
  MoveStored(result, left);
  return PlainIntegerOperation(ctx, ops[2].id, result, b);
}

// The cells of the value stack are as many as the expression needs at most: a call inside it runs
// whole statements below this frame (a recursion keeps one such frame a level). One more cell lies
// below them, for the call of a user function whose values are its argument cells from 1.
// tried: an operation whose integer shortcut was already tried (and did not apply), or null.
template <int N>
[[gnu::noinline]] void RunOpsIn(BDS *ctx, const Op *begin, const Op *end, const char *text, resultants *result,
                                const Op *tried) {
  resultants cells[N + 2];
  resultants *const stack = cells + 1;
  int n = 0;
  uint64_t lent = 0;   // the forms each cell was lent, LENT_BITS a cell from the stack's bottom
  for (const Op *at = begin; at != end; ++at) {
    const Op &op = *at;
    switch (op.code) {
      case OpCode::Int: InitTempValue(&stack[n++], op.i); break;
      case OpCode::Float: {
        resultants &c = stack[n++];
        InitTempValue(&c, 0);
        c.f = op.f;
        c.type = TF_FLOAT;
        break;
      }
      case OpCode::String: {
        resultants &c = stack[n++];
        InitTempValue(&c, 0);
        if (!SetValueText(ctx, &c, op.text.c_str())) ctx->ErrorNumber = ERR_HEAP_FULL;
        break;
      }
      case OpCode::Constant: MakeConstantValue(ctx, &stack[n++], *op.record); break;
      case OpCode::Variable: {
        resultants &c = stack[n++];
        if (at != tried && RunIntegerOperation(ctx, at, end, &c)) {
          at += 2;
          break;
        }
        InitTemp(&c);
        const uint32_t forms = ReadCompiledVariable(ctx, op, text, &c);
        if (forms) lent |= uint64_t(forms) << (LENT_BITS * (n - 1));
        break;
      }
      case OpCode::Element: {
        resultants &c = stack[n++];
        InitTemp(&c);
        ReadCompiledElement(ctx, op, text, &c);
        break;
      }
      case OpCode::Unary: ApplyUnaryOperator(ctx, op.id, &stack[n - 1]); break;
      case OpCode::Binary:
        ApplyLevelOperator(ctx, op.level, op.id, &stack[n - 2], &stack[n - 1]);
        FreeTemp(ctx, &stack[--n]);
        break;
      case OpCode::Call: {
        resultants value;   // a user function's call makes it; the other calls take it fresh
        n -= op.count;
        // The arguments are the top cells: what they were lent goes with them to the call.
        uint32_t argumentsLent = 0;
        if (op.lent) {
          argumentsLent = uint32_t(lent >> (LENT_BITS * n));
          lent &= (uint64_t(1) << (LENT_BITS * n)) - 1;
        }
        SetCloseToken(ctx, op, text);
        if (op.collected) {
          InitTemp(&value);
          CallWithEvaluatedValues(ctx, op.id, &value, &stack[n], op.count, argumentsLent);
        } else if (!CallUserFunctionOnValues(ctx, op.id, &value, &stack[n], op.count, argumentsLent)) {
          InitTemp(&value);
          CallWithArguments(ctx, op.text.c_str(), op.id, &value, &stack[n], op.count, argumentsLent);
        }
        MoveCell(&stack[n++], &value);
        break;
      }
    }
    if (ctx->ErrorNumber) break;
  }
  if (n) {
    // An error may leave arguments behind whose call did not come: their lent texts stay.
    if (lent) DropLentForms(&stack[0], uint32_t(lent));
    MoveCell(result, &stack[0]);
    ReleaseLentCells(ctx, stack + 1, n - 1, uint32_t(lent >> LENT_BITS));
  }
}

constexpr int FEW_CELLS = 4;

void RunOps(BDS *ctx, const Op *begin, const Op *end, const char *text, resultants *result, int depth) {
  // An expression that is one such operation needs no value stack at all.
  const Op *tried = end - begin == 3 ? begin : nullptr;
  if (tried && RunIntegerOperation(ctx, begin, end, result)) return;
  if (depth <= FEW_CELLS) RunOpsIn<FEW_CELLS>(ctx, begin, end, text, result, tried);
  else RunOpsIn<STACK_MAX>(ctx, begin, end, text, result, tried);
}

void RunExpression(BDS *ctx, const Expression &e, const char *text, resultants *result) {
  RunOps(ctx, e.ops.data(), e.ops.data() + e.ops.size(), text, result, e.depth);
}

// The token after an expression, current as the evaluator leaves it.
void SetStopToken(BDS *ctx, const Expression &e, const char *text) {
  ctx->prog = text + e.stop;
  if (e.stopIsEnd) {
    ctx->tokenStart = ctx->prog;
    ctx->token_type = TOKEN_END;
    ctx->UnaryAmpersand = 0;
    return;
  }
  if (e.stopReplayed) {
    SetReadToken(ctx, e.stopToken, text);
    return;
  }
  ctx->token_type = TOKEN_END;
  get_token(ctx);
}

// Runs the expression and, when it gives no error, makes the token after it current: true then.
bool RunToStop(BDS *ctx, const Expression &e, const char *text, resultants *result) {
  RunExpression(ctx, e, text, result);
  if (ctx->ErrorNumber) return false;
  SetStopToken(ctx, e, text);
  return true;
}

struct ExpressionRun {
  const Expression *expression;
  const char *text;
};

void RunForAssignment(BDS *ctx, resultants *result, const void *data) {
  const auto *run = static_cast<const ExpressionRun *>(data);
  RunToStop(ctx, *run->expression, run->text, result);
}

struct AppendRun {
  const CompiledLine *line;
  const char *text;
  uint16_t slot;
};

// Adds an ANSI text to the variable's text, in its own block grown in place when the heap allows.
bool AppendText(BDS *ctx, StoredValue &v, const resultants &value) {
  const size_t have = TextLength(HeapText(ctx, v.ansi));
  const size_t added = value.ansi ? TextLength(HeapText(ctx, value.ansi)) : 0;
  if (!VGrowInPlace(ctx, v.ansi, have + added + 1)) {
    const uint64_t block = VMalloc(ctx, have + added + 1);
    if (!block) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
    memcpy(HeapText(ctx, block), HeapText(ctx, v.ansi), have);
    VFree(ctx, v.ansi);
    v.ansi = block;
  }
  char *joined = HeapText(ctx, v.ansi);
  if (added) CopyBytes(joined + have, HeapText(ctx, value.ansi), added);
  joined[have + added] = 0;
  return true;
}

// x = x : a : b with x an ANSI text: each text is added to the variable's own text, and that text
// becomes the assignment's value (the variable holds the integer 0 until the assignment stores it
// back). What the operator does otherwise: from a text that is (or makes) Unicode on, the texts
// join a copy of the variable's; an error leaves the variable to the assignment, which clears it.
void RunForAppend(BDS *ctx, resultants *result, const void *data) {
  const auto *run = static_cast<const AppendRun *>(data);
  const Op *ops = run->line->statement.ops.data();
  bool copied = false;
  for (const auto &part : run->line->appends) {
    resultants value;
    InitTemp(&value);
    RunOps(ctx, ops + part.first, ops + part.second, run->text, &value, run->line->statement.depth);
    StoredValue &v = ctx->VarTable[run->slot].value;
    if (!ctx->ErrorNumber && !copied && (value.type & (TF_WIDE | TF_VARIANT))) {
      copied = true;
      CopyValue(ctx, &v, result, run->slot, CELL_SLOT | CELL_TEMP << 4 | 0x200);
    }
    if (ctx->ErrorNumber) {
    } else if (copied) {
      ConcatOperands(ctx, result, &value);
    } else if (!ConvertToAnsi(ctx, &value)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
    } else {
      AppendText(ctx, v, value);
    }
    FreeTemp(ctx, &value);
    if (ctx->ErrorNumber) return;
  }
  if (!copied) {
    StoredValue &v = ctx->VarTable[run->slot].value;
    InitValue(ctx, result, CELL_TEMP, 0);
    result->ansi = v.ansi;
    result->type = TF_ANSI;
    InitValue(ctx, &v, CELL_SLOT, 0);
  }
  SetStopToken(ctx, run->line->statement, run->text);
}

const CompiledLine *LookUpLine(BDS *ctx, LineCache *cache, const char *text) {
  size_t n = 0;
  while (text[n] && n <= TEXT_MAX) ++n;
  if (n > TEXT_MAX) return nullptr;
  const uint32_t hash = NameHash(text, int(n));
  size_t i = hash & (TABLE_SLOTS - 1);
  for (; cache->table[i]; i = (i + 1) & (TABLE_SLOTS - 1)) {
    CompiledLine *line = cache->table[i];
    if (line->hash != hash || line->text.size() != n || memcmp(line->text.data(), text, n)) continue;
    if (SameMeanings(ctx, *line)) return line;
    cache->owned.push_back(NewLine(ctx, text, n, hash));
    return cache->table[i] = cache->owned.back().get();
  }
  if (cache->count >= LINES_MAX) {
    if (cache->active) return nullptr;
    cache->Clear();
    for (i = hash & (TABLE_SLOTS - 1); cache->table[i]; i = (i + 1) & (TABLE_SLOTS - 1)) {
    }
  }
  cache->owned.push_back(NewLine(ctx, text, n, hash));
  ++cache->count;
  return cache->table[i] = cache->owned.back().get();
}

}  // namespace

namespace {

[[gnu::noinline]] const CompiledLine *FindUnhintedLine(BDS *ctx, const char *text) {
  if (CompilingOff(ctx)) return nullptr;
  LineCache *cache = CacheOf(ctx);
  if (!cache) ctx->CompiledLines = cache = new LineCache;
  cache->hintText = nullptr;
  cache->hintLine = nullptr;
  // A statement inside the running one: its text is the rest of that line.
  const CompiledLine *outer = cache->current;
  const char *outerText = cache->currentText;
  if (!outer || text <= outerText || text >= outerText + outer->text.size()) return LookUpLine(ctx, cache, text);
  const uint32_t offset = uint32_t(text - outerText);
  // A line has a statement or two inside it: a plain walk (an unrolled search costs more to enter).
  auto at = outer->nested.begin();
  while (at != outer->nested.end() && at->first != offset) ++at;
  if (at != outer->nested.end() && SameMeanings(ctx, *at->second)) return at->second;
  const CompiledLine *found = LookUpLine(ctx, cache, text);
  if (found && at != outer->nested.end()) at->second = found;
  else if (found && outer->nested.size() < SEGMENTS_MAX) outer->nested.emplace_back(offset, found);
  return found;
}

}  // namespace

// The line just recalled into this text comes back at once: compiling was on when it was recalled,
// and a host hook in between drops the hint (DropLineHint).
const CompiledLine *FindCompiledLine(BDS *ctx, const char *text) {
  LineCache *cache = CacheOf(ctx);
  if (cache && cache->hintText == text && cache->hintLine) {
    const CompiledLine *hint = cache->hintLine;
    cache->hintText = nullptr;
    cache->hintLine = nullptr;
    if (SameMeanings(ctx, *hint)) return hint;
  }
  return FindUnhintedLine(ctx, text);
}

void DropLineHint(BDS *ctx) {
  if (LineCache *cache = CacheOf(ctx)) cache->hintText = nullptr, cache->hintLine = nullptr;
}

CompiledLineScope::CompiledLineScope(BDS *ctx, const CompiledLine *line, const char *text)
    : cache_(ctx->CompiledLines), line_(nullptr), text_(nullptr) {
  if (!cache_) return;
  LineCache *cache = static_cast<LineCache *>(cache_);
  line_ = cache->current;
  text_ = cache->currentText;
  cache->current = line;
  cache->currentText = text;
  ++cache->active;
}

CompiledLineScope::~CompiledLineScope() {
  if (!cache_) return;
  LineCache *cache = static_cast<LineCache *>(cache_);
  cache->current = line_;
  cache->currentText = text_;
  --cache->active;
}

namespace {

// A first token that names a variable: replayed only when the variable exists (reading a new name
// makes its slot). Apart from the keywords' short path, which most structure statements take.
[[gnu::noinline]] bool ReplayFirstVariable(BDS *ctx, const CompiledLine *line, const char *text) {
  const Token &t = line->first;
  if (HintedSlot(ctx, line->firstFolded, line->firstSlotHint) < 0) return false;
  const size_t kept = t.text.size() < sizeof ctx->NameBuffer - 1 ? t.text.size() : sizeof ctx->NameBuffer - 1;
  memcpy(ctx->NameBuffer, t.text.c_str(), kept);
  ctx->NameBuffer[kept] = 0;
  SetReadToken(ctx, t, text);
  return true;
}

}  // namespace

bool ReplayFirstToken(BDS *ctx, const CompiledLine *line, const char *text) {
  if (!line || !line->hasFirst) return false;
  if (line->first.type == TOKEN_VARIABLE) return ReplayFirstVariable(ctx, line, text);
  SetReadToken(ctx, line->first, text);
  return true;
}

namespace {

// The variable a plain assignment names, made as reading its name makes it: a function's own
// variables are new on every call. -1 (nothing changed) when the table has no room: the statement
// then runs from its tokens, which report it.
int NewVariable(BDS *ctx, const CompiledLine &line) {
  const uint16_t saved = ctx->ErrorNumber;
  if (CreateVariable(ctx, line.first.text.c_str(), false)) {
    ctx->ErrorNumber = saved;
    return -1;
  }
  return FindFoldedVarSlot(ctx, line.firstFolded.c_str(), line.firstFolded.size(), -1);
}

}  // namespace

int RunCompiledStatement(BDS *ctx, const CompiledLine *line, const char *text, resultants *result,
                         void *handlerRecord) {
  if (!line) return -1;
  if (line->form != Form::None && !ElementsReady(ctx, line->statement)) return -1;
  if (line->form == Form::Assignment) {
    int slot = HintedSlot(ctx, line->firstFolded, line->firstSlotHint);
    if (slot < 0 && line->assignOperator == OP_ASSIGN) slot = line->firstSlotHint = NewVariable(ctx, *line);
    if (slot < 0) return -1;
    const StoredValue &v = ctx->VarTable[slot].value;
    if (!line->appends.empty() && v.type == TF_ANSI && v.ansi && !v.wide) {
      const AppendRun run{line, text, uint16_t(slot)};
      if (!AssignEvaluated(ctx, result, uint16_t(slot), OP_ASSIGN, handlerRecord, RunForAppend, &run)) return -1;
      return ctx->ErrorNumber ? 0 : 1;
    }
    const ExpressionRun run{&line->statement, text};
    if (!AssignEvaluated(ctx, result, uint16_t(slot), line->assignOperator, handlerRecord, RunForAssignment, &run))
      return -1;
    return ctx->ErrorNumber ? 0 : 1;
  }
  if (line->form == Form::ElementStore) {
    const int slot = HintedSlot(ctx, line->firstFolded, line->firstSlotHint);
    if (slot < 0 || !ElementsReady(ctx, line->storeSubscripts)) return -1;
    CompiledSubscripts subscripts(line->storeSubscripts, text);
    const ExpressionRun run{&line->statement, text};
    if (!AssignElementEvaluated(ctx, result, uint16_t(slot), line->assignOperator, handlerRecord, subscripts,
                                RunForAssignment, &run))
      return -1;
    return ctx->ErrorNumber ? 0 : 1;
  }
  if (line->form == Form::Call) {
    const uint32_t saved = ctx->AssignState;
    ctx->AssignState = 1;
    RunExpression(ctx, line->statement, text, result);
    ctx->AssignState = saved;
    if (ctx->ErrorNumber) return 0;
    SetStopToken(ctx, line->statement, text);
    return 1;
  }
  return -1;
}

uint32_t CompiledValueStatement(BDS *ctx, const CompiledLine *line) {
  if (!line || (line->form != Form::Return && line->form != Form::If && line->form != Form::While) ||
      !ElementsReady(ctx, line->statement))
    return 0;
  return line->form == Form::Return ? KW_RETURN : line->form == Form::If ? KW_IF : KW_WHILE;
}

bool RunCompiledValue(BDS *ctx, const CompiledLine *line, const char *text, resultants *cell) {
  // A value that is one variable (Return n) is the cell its operand makes, made in place: the value
  // stack would make it and copy it over. It lends no texts: only a call's arguments are lent.
  const Expression &e = line->statement;
  if (e.ops.size() == 1 && e.ops[0].code == OpCode::Variable && !e.ops[0].lent) {
    InitTemp(cell);
    ReadCompiledVariable(ctx, e.ops[0], text, cell);
    if (ctx->ErrorNumber) return false;
    SetStopToken(ctx, e, text);
    return true;
  }
  return RunToStop(ctx, e, text, cell);
}

bool StopReplayed(const CompiledLine *line) { return line->statement.stopReplayed; }

int RunIntegerCondition(BDS *ctx, const CompiledLine *line, const char *text, int *truth) {
  // The operations and values RunIntegerOperation takes (the whole condition), looked up as it
  // looks them up.
  const Expression &e = line->statement;
  const StoredValue *left;
  int32_t b;
  if (e.ops.size() != 3 || !PlainIntegerOperands(ctx, e.ops.data(), e.ops.data() + 3, &left, &b) ||
      !PlainIntegerTruth(ctx, e.ops[2].id, left->i, b, truth))
    return -1;
  if (ctx->ErrorNumber) return 0;
  SetStopToken(ctx, e, text);
  return 1;
}

namespace {

// The compiled expression of the current line that begins at the offset (compiled now when it is
// new there), or null.
const Expression *SegmentAt(BDS *ctx, LineCache *cache, const char *at) {
  const CompiledLine *line = cache->current;
  const char *text = cache->currentText;
  if (at < text || at >= text + line->text.size() || CompilingOff(ctx)) return nullptr;
  const uint32_t offset = uint32_t(at - text);
  for (const auto &e : line->segments)
    if (e->start == offset) return e->ok ? e.get() : nullptr;
  if (line->segments.size() >= SEGMENTS_MAX) return nullptr;
  auto e = std::make_unique<Expression>();
  const std::vector<Token> tokens = ReadTokens(ctx, text, offset);
  CompileExpression(ctx, tokens, 0, *e, nullptr);
  e->start = offset;
  if (e->ok) {
    e->firstType = tokens[0].type;
    e->firstId = tokens[0].id;
    e->firstEnd = tokens[0].end;
  }
  const Expression *found = e->ok ? e.get() : nullptr;
  line->segments.push_back(std::move(e));
  return found;
}

bool RunSegment(BDS *ctx, LineCache *cache, const Expression *e, resultants *cell) {
  RunToStop(ctx, *e, cache->currentText, cell);
  return true;
}

}  // namespace

bool EvalCompiledExpression(BDS *ctx, resultants *cell) {
  LineCache *cache = CacheOf(ctx);
  if (!cache || !cache->current || !ctx->prog) return false;
  const char *at = ctx->prog;
  while (IsBlank(*at)) ++at;
  const Expression *e = SegmentAt(ctx, cache, at);
  return e && ElementsReady(ctx, *e) && RunSegment(ctx, cache, e, cell);
}

bool EvalCompiledExpressionFromToken(BDS *ctx, resultants *cell) {
  LineCache *cache = CacheOf(ctx);
  if (!cache || !cache->current || !ctx->tokenStart || ctx->token_type == TOKEN_END) return false;
  const Expression *e = SegmentAt(ctx, cache, ctx->tokenStart);
  if (!e || !ctx->prog) return false;
  // The current token must be the one read there, with the text after it still to read.
  const char *after = cache->currentText + e->firstEnd, *prog = ctx->prog;
  while (IsBlank(*after)) ++after;
  while (IsBlank(*prog)) ++prog;
  if (!ElementsReady(ctx, *e) || ctx->token_type != e->firstType || prog != after ||
      (e->firstType == TOKEN_KEYWORD && ctx->delim_type != e->firstId))
    return false;
  return RunSegment(ctx, cache, e, cell);
}

void ForgetCompiledLineText(BDS *ctx) {
  if (LineCache *cache = CacheOf(ctx)) cache->current = nullptr;
}

namespace {

// The line remembered at the offset, while the script's bytes there are still the ones read; or null.
[[gnu::always_inline]] inline const KnownLine *KnownAt(BDS *ctx, LineCache *cache, HGLOBAL script, uint64_t base,
                                                       uint64_t offset, const uint8_t *raw, uint64_t rawSize, bool body) {
  const KnownLine &k = cache->known[KnownSlot(script, base, offset)];
  if (k.script != script || k.base != base || k.offset != offset || k.next > rawSize) return nullptr;
  if (!(body && k.body && k.bodyWrites == ctx->FunctionBodyWrites) && !SameBytes(raw + offset, k.raw.data(), k.raw.size()))
    return nullptr;
  return &k;
}

}  // namespace

bool RecallLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t rawSize,
                bool body, char *line, uint64_t *lineStart, uint64_t *next) {
  LineCache *cache = CacheOf(ctx);
  if (!cache) return false;
  cache->hintText = nullptr;
  cache->hintLine = nullptr;
  if (CompilingOff(ctx)) return false;
  const KnownLine *found = KnownAt(ctx, cache, script, base, offset, raw, rawSize, body);
  if (!found) return false;
  // The loop passes over a comment as it is (a loop reads its comments again and again): the known
  // line after it comes back in its place.
  while (found->text[0] == ';') {
    const KnownLine *after = KnownAt(ctx, cache, script, base, found->next, raw, rawSize, body);
    if (!after) break;
    found = after;
  }
  const KnownLine &k = *found;
  CopyBytes(line, k.text.c_str(), k.text.size() + 1);
  *lineStart = k.lineStart;
  *next = k.next;
  cache->hintText = line;
  cache->hintLine = k.compiled;
  return true;
}

void RememberLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t next,
                  bool body, const char *line, uint64_t lineStart) {
  if (next <= offset || next - offset > TEXT_MAX) return;
  const CompiledLine *compiled = FindCompiledLine(ctx, line);
  LineCache *cache = CacheOf(ctx);
  if (!compiled || !cache) return;
  KnownLine &k = cache->known[KnownSlot(script, base, offset)];
  k.script = script;
  k.base = base;
  k.offset = offset;
  k.lineStart = lineStart;
  k.next = next;
  k.body = body;
  k.bodyWrites = ctx->FunctionBodyWrites;
  k.raw.assign(reinterpret_cast<const char *>(raw + offset), size_t(next - offset));
  k.text = line;
  k.compiled = compiled;
  cache->hintText = line;
  cache->hintLine = compiled;
}

void FreeCompiledLines(BDS *ctx) {
  delete CacheOf(ctx);
  ctx->CompiledLines = nullptr;
}
