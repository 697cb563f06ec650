#include "engine/multiline_strings.h"
#include "engine/ansi_text.h"
#include "engine/compiled_lines.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char SOURCE_MARKER = 0x0B, ENCODED_MARKER = 0x0C, END_MARK = 26;
constexpr size_t GROW_STEP = 8192;
constexpr uint32_t INCLUDE_AT_RUN_TIME = 2;

bool IsLeadByte(char c) { return IsDBCSLeadByte(BYTE(c)) != 0; }

// The literal's text, grown in steps of GROW_STEP bytes.
class LiteralText {
 public:
  LiteralText() = default;
  LiteralText(const LiteralText &) = delete;
  LiteralText &operator=(const LiteralText &) = delete;
  ~LiteralText() { free(data_); }
  bool Add(char c) {
    if (size_ + 2 > capacity_) {
      char *grown = static_cast<char *>(realloc(data_, capacity_ + GROW_STEP));
      if (!grown) return false;
      data_ = grown;
      capacity_ += GROW_STEP;
    }
    data_[size_++] = c;
    return true;
  }
  size_t size() const { return size_; }
  char back() const { return size_ ? data_[size_ - 1] : 0; }
  void Erase(size_t at) {
    memmove(data_ + at, data_ + at + 1, size_ - at - 1);
    --size_;
  }
  const char *Text() {
    if (!data_ && !Add(0)) return nullptr;
    data_[size_] = 0;
    return data_;
  }

 private:
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A line break of the literal's text and whether a blank stood right before it in the script.
struct LineBreak {
  size_t at;       // position of the line feed in the text
  bool blank;      // the blank is in the text, just before the line feed
  bool unknown;    // the line reader dropped a blank there already, or cut the line
};

// The continuation reader; crDropped tells that a blank before the line feed was dropped because
// the line filled the buffer.
int ReadContinuation(BDS *ctx, char *line, uint32_t size, const uint8_t *script, uint64_t *offset, uint64_t base,
                     uint64_t endOffset, uint16_t *firstError, bool *crDropped) {
  *crDropped = false;
  if (!script) {
    ShowRunTimeError(ctx, nullptr, MSG_LOCK_SCRIPT, MSG_EXECUTION_ERROR, SEVERITY_FATAL);
    return 0;
  }
  auto at = [&](uint64_t i) { return i < endOffset ? UnscrambleByte(script[i], i + base) : uint8_t(0); };
  const uint32_t room = size - 2;   // characters before the line feed
  uint64_t i = *offset;
  uint32_t n = 0;
  bool read = false;
  for (uint8_t c; (c = at(i)) != 0;) {
    ++i;
    read = true;
    if (c == END_MARK) break;
    if (c == '\n') {
      line[n++] = '\n';
      break;
    }
    if (n < room) {
      line[n++] = char(c);
      continue;
    }
    if (c == ' ' && at(i) == '\n') {   // the blank a CR LF left
      ++i;
      line[n++] = '\n';
      *crDropped = true;
      break;
    }
    // Cut here: the rest is read as the next line, so that a closing pair in it is still found.
    --i;
    if (!*firstError) *firstError = ERR_SCRIPT_LINE_TOO_LONG;
    *crDropped = true;
    break;
  }
  *offset = i;
  line[n] = 0;
  if (!read) return 0;
  const uint32_t include = ctx->IncludeMode;
  const uint16_t kept = ctx->ErrorNumber;
  ctx->IncludeMode &= ~INCLUDE_AT_RUN_TIME;
  ctx->ErrorNumber = 0;
  if (!SubstituteLine(ctx, line) && !*firstError) *firstError = ctx->ErrorNumber;
  ctx->ErrorNumber = kept;
  ctx->IncludeMode = include;
  return 1;
}

// A continuation line of a one-line If's Then or Else part begins with that keyword again: where
// the scan goes on.
char *AfterNestedKeyword(BDS *ctx, char *line, uint16_t *firstError) {
  const uint16_t kept = ctx->ErrorNumber;
  ctx->prog = line;
  ctx->DefineNameMode = 1;   // a word here must not become a variable
  get_token(ctx);
  ctx->DefineNameMode = 0;
  if (!ctx->ErrorNumber && ctx->token_type == TOKEN_KEYWORD && ctx->delim_type == ctx->NestedKeyword) {
    char *p = line + (ctx->prog - line);
    if (*p == ' ' || *p == '\t') ++p;
    return p;
  }
  if (!*firstError) *firstError = ctx->ErrorNumber ? ctx->ErrorNumber : ERR_LIST_ITEM_TOO_LONG;
  ctx->ErrorNumber = kept;
  return line;
}

void AddCharacterHint(BDS *ctx, char c) {
  char hint[300], text[320];
  if (!LoadMyString(ctx, MSG_CHECK_COLONS, hint, sizeof hint)) hint[0] = 0;
  if (c) snprintf(text, sizeof text, "'%c'\n%.255s", c, hint);
  else snprintf(text, sizeof text, "%.255s", hint);
  AddMoreErrorInfoA(ctx, text);
}

// In a script with CR LF line ends every line of the literal ends with the blank the loader put
// in place of the CR: when all of its line breaks have one, those blanks go.
void DropCarriageReturnBlanks(LiteralText &text, const std::vector<LineBreak> &breaks) {
  bool any = false;
  for (const LineBreak &b : breaks) {
    if (!b.blank && !b.unknown) return;
    any = any || b.blank;
  }
  if (!any) return;
  for (size_t k = breaks.size(); k-- > 0;)
    if (breaks[k].blank) text.Erase(breaks[k].at - 1);
}

template <bool Dbcs>
int FindOpener(BDS *ctx) {
  // Most texts have no '$' at all, and so no opener ('$' is never the trail byte of a character).
  if (!*FindByteOrEnd(ctx->prog, '$')) return 0;
  char quote = 0;
  for (const char *p = ctx->prog; *p; ++p) {
    if (Dbcs && IsLeadByte(*p) && p[1]) {
      ++p;
      continue;
    }
    const char c = *p;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == ';') {
      return 0;
    } else if (c == '$' && p[1] == '"') {
      ctx->prog = p + 2;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int GetContinuationLine(BDS *ctx, char *line, uint32_t size, const uint8_t *script, uint64_t *offset, uint64_t base,
                        uint64_t endOffset, uint16_t *firstError) {
  bool crDropped;
  return ReadContinuation(ctx, line, size, script, offset, base, endOffset, firstError, &crDropped);
}

int FindMultiLineStart(BDS *ctx) { return FindOpener<false>(ctx); }
int FindMultiLineStartDbcs(BDS *ctx) { return FindOpener<true>(ctx); }

void ConsumeMultiLineString(BDS *ctx) {
  if (!ctx->prog) return;
  if (!(Os().dbcs ? FindMultiLineStartDbcs(ctx) : FindMultiLineStart(ctx))) return;
  const uint16_t kept = ctx->ErrorNumber;
  ReadMultiLineString(ctx, nullptr);
  ctx->ErrorNumber = kept;
}

void ReadMultiLineString(BDS *ctx, resultants *result) {
  ReadMultiLineString(ctx, result, ctx->StatementScript, ctx->EndOffset, ctx->ScanOffsetPointer);
}

void ReadMultiLineString(BDS *ctx, resultants *result, HGLOBAL script, uint64_t endOffset, uint64_t *scanOffset) {
  if (result) InitValue(ctx, result, CELL_TEMP, 0);
  char *line = ctx->CurrentLine;
  // Lines can follow only when the statement lies in the loop's line buffer.
  const bool continues = line && script && scanOffset && ctx->prog >= line && ctx->prog < line + LINE_BUFFER_SIZE;
  if (continues) ForgetCompiledLineText(ctx);
  const uint8_t *text = nullptr;
  if (continues && !(text = static_cast<const uint8_t *>(GlobalLock(script)))) {
    ShowRunTimeError(ctx, nullptr, MSG_LOCK_SCRIPT, MSG_EXECUTION_ERROR, SEVERITY_FATAL);
    ctx->ErrorNumber = ERR_EXIT;   // reported: the run ends without a second report
    return;
  }
  const uint64_t base = ScriptBase(ctx);
  char saved[LINE_BUFFER_SIZE];
  bool lineFull = false;
  if (continues) {
    memcpy(saved, line, sizeof saved);
    size_t n = strnlen(line, LINE_BUFFER_SIZE - 2);
    lineFull = n >= LINE_BUFFER_SIZE - 2;
    line[n] = '\n';
    line[n + 1] = 0;
  }

  LiteralText literal;
  std::vector<LineBreak> breaks;
  const bool collect = result != nullptr;
  uint16_t firstError = 0;
  char badCharacter = 0;
  auto fail = [&](uint16_t error, char c) {
    if (firstError) return;
    firstError = error;
    badCharacter = c;
  };
  auto take = [&](char c) {
    if (collect && !firstError && !literal.Add(c)) fail(ERR_HEAP_FULL, 0);
  };

  char *lineStart = continues ? line : const_cast<char *>(ctx->prog);
  char *p = const_cast<char *>(ctx->prog);
  size_t lineText = 0;          // where the text of the current line begins
  bool lineUnknown = lineFull;  // the reader may have dropped this line's CR blank already
  bool mark = false, ended = false;
  for (;;) {
    const char c = *p;
    if (!c) {
      // A closing pair at the very end of the script ends the literal too.
      if (mark || !continues) {
        ended = mark;
        break;
      }
      bool crDropped = false;
      if (!ReadContinuation(ctx, line, LINE_BUFFER_SIZE, text, scanOffset, base, endOffset, &firstError,
                            &crDropped))
        break;
      lineStart = line;
      p = ctx->NestedKeyword ? AfterNestedKeyword(ctx, line, &firstError) : line;
      lineText = literal.size();
      lineUnknown = crDropped;
      continue;
    }
    if (mark && !(c == '$' && p[1] == '"')) {
      ended = true;
      break;
    }
    if (IsLeadByte(c) && p[1]) {
      take(c);
      take(p[1]);
      p += 2;
      continue;
    }
    if (c == ':' || c == '#') {
      if (p[1] == c) {
        take(c);
        p += 2;
      } else {
        fail(ERR_BAD_CHARACTER, c);
        ++p;
      }
      continue;
    }
    if (c == ';' && p == lineStart && continues && (p[1] == SOURCE_MARKER || p[1] == ENCODED_MARKER)) {
      // A source marker means a #-line of the text was taken by the loader; an encoded script's
      // header line is no text at all.
      if (p[1] == SOURCE_MARKER) fail(ERR_BAD_CHARACTER, '#');
      p += strlen(p);
      continue;
    }
    if (c == '$' && p[1] == '"') {
      if (!mark) {
        mark = true;
        p += 2;
      } else {
        mark = false;
        take('$');
        ++p;
      }
      continue;
    }
    if (c == '\n' && collect) {
      bool blank = p > lineStart && p[-1] == ' ' && literal.size() > lineText && literal.back() == ' ';
      breaks.push_back({literal.size(), blank, lineUnknown});
    }
    take(c);
    ++p;
  }

  if (text) GlobalUnlock(script);
  auto restore = [&](uint16_t error) {
    if (continues) {
      memcpy(line, saved, sizeof saved);
      ctx->prog = line + strlen(line);
    }
    if (result) InitValue(ctx, result, CELL_TEMP, 0);
    ctx->ErrorNumber = error;
    if (error == ERR_BAD_CHARACTER) AddCharacterHint(ctx, badCharacter);
  };
  if (!ended || firstError) {
    restore(firstError ? firstError : ERR_NOT_CLOSED);
    return;
  }
  ctx->prog = p;
  if (char *lf = strchr(p, '\n')) *lf = 0;
  if (!collect) return;
  DropCarriageReturnBlanks(literal, breaks);
  const char *value = literal.Text();
  if (!value || !SetValueText(ctx, result, value)) restore(ERR_HEAP_FULL);
}
