// The line compiler: a statement's tokens read once into operations on value cells.
#include "builtins/data/arrays.h"
#include "engine/compiled_lines_internal.h"

using namespace lines;

namespace lines {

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
    // A name with a subscript and a '.' is an object expression when the variable holds an array
    // at the time the statement runs: its tokens cannot be fixed in advance.
    if (ctx->token_type == TOKEN_VARIABLE && *ctx->prog == '[' && IsSubscriptThenDot(ctx->prog)) break;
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


}  // namespace lines
