#include "engine/statement_loop.h"
#include "builtins/data/arrays.h"
#include "engine/ansi_text.h"
#include "engine/compiled_lines.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/executor.h"
#include "engine/line_runner.h"
#include "engine/message_pump.h"
#include "engine/process_state.h"
#include "engine/user_functions.h"
#include "engine/trace_calls.h"
#include "engine/variables.h"
#include "engine/host_calls.h"
#include "host/request_numbers.h"
#include <cstdio>
#include <cstring>

namespace {

// A locked view of a scrambled buffer that reads positions with the buffer's scramble base.
class ScriptView {
 public:
  ScriptView(HGLOBAL script, uint64_t base)
      : h_(script), p_(script ? static_cast<uint8_t *>(GlobalLock(script)) : nullptr),
        size_(p_ ? GlobalSize(script) : 0), base_(base), inv_(Scramble().inv) {}
  // A fixed block of a known size: its handle is its address, and it needs no lock.
  ScriptView(HGLOBAL fixed, uint64_t size, uint64_t base)
      : h_(nullptr), p_(static_cast<uint8_t *>(fixed)), size_(p_ ? size : 0), base_(base), inv_(Scramble().inv) {}
  ~ScriptView() {
    if (p_ && h_) GlobalUnlock(h_);
  }
  ScriptView(const ScriptView &) = delete;
  ScriptView &operator=(const ScriptView &) = delete;
  bool ok() const { return p_ != nullptr; }
  uint8_t at(uint64_t i) const { return i < size_ ? atUnchecked(i) : 0; }
  uint8_t atUnchecked(uint64_t i) const { return inv_[p_[i] ^ uint8_t(i + base_)]; }
  void put(uint64_t i, uint8_t b) {
    if (i < size_) p_[i] = Scramble().fwd[b] ^ uint8_t(i + base_);
  }
  // The scramble base: the running function's body start (0 outside one), the same while the view is used.
  uint64_t base() const { return base_; }
  // A function's body (the fixed block RunFunctionBody reads).
  bool body() const { return p_ && !h_; }
  uint64_t size() const { return size_; }
  const uint8_t *raw() const { return p_; }

 private:
  HGLOBAL h_;
  uint8_t *p_;
  uint64_t size_;
  uint64_t base_;
  const uint8_t *inv_;
};

// Context fields that point into a loop instance; a nested loop gives them back on its way out.
struct LoopFields {
  explicit LoopFields(BDS *ctx)
      : ctx(ctx), line(ctx->CurrentLine), scan(ctx->ScanOffsetPointer), end(ctx->EndOffset),
        lineStart(ctx->StatementLineStart), script(ctx->StatementScript), statement(ctx->StatementTextPointer) {}
  ~LoopFields() {
    ctx->CurrentLine = line;
    ctx->ScanOffsetPointer = scan;
    ctx->EndOffset = end;
    ctx->StatementLineStart = lineStart;
    ctx->StatementScript = script;
    ctx->StatementTextPointer = statement;
  }
  BDS *ctx;
  char *line;
  uint64_t *scan;
  uint64_t end;
  uint64_t lineStart;
  HGLOBAL script;
  const char *statement;
};

// Shows an error of the loop itself (definitions, substitution, user break) at once.
void ReportAtOnce(BDS *ctx, const char *line, uint16_t error) {
  ctx->ErrorNumber = error;
  lstrcpynA(ctx->DetailText, line, SCRATCH_TEXT);
  ShowRunTimeError(ctx, nullptr, 0, error, SEVERITY_FATAL);
  ctx->ErrorNumber = error;
}

// Appends up to n bytes of text; false when the result would not fit in size - 1 characters.
bool AppendBounded(char *out, size_t &len, size_t size, const char *text, size_t n) {
  bool fits = len + n <= size - 1;
  if (!fits) n = size - 1 - len;
  memcpy(out + len, text, n);
  len += n;
  return fits;
}

bool IsSubstitutionNameChar(char c) { return AcpIsAlnum(c) || c == '@' || c == '_'; }

// The run-time #include line becomes a Call of the named file without parameters.
void RewriteIncludeLine(BDS *ctx, char *line) {
  const char *p = line + 8;
  while (IsBlank(*p)) ++p;
  char name[SCRATCH_TEXT];
  lstrcpynA(name, p, sizeof name);
  size_t n = strlen(name);
  while (n && IsBlank(name[n - 1])) name[--n] = 0;
  char *start = name;
  if (n && (name[0] == '"' || name[0] == '\'' || name[0] == '`')) {
    ++start;
    if (n >= 2 && name[n - 1] == name[0]) name[--n] = 0;
  }
  char path[SCRATCH_TEXT];
  lstrcpynA(path, start, sizeof path);
  bool relative = !(start[0] && start[1] == ':') && !(start[0] == '\\' || start[0] == '/');
  const char *folderEnd = nullptr;
  for (const char *q = ctx->SourceFileName; *q; q = CharNextA(q))
    if (*q == '\\' || *q == '/') folderEnd = q + 1;
  if (relative && folderEnd) {
    char joined[SCRATCH_TEXT];
    size_t folder = size_t(folderEnd - ctx->SourceFileName);
    if (folder + strlen(start) + 1 < sizeof joined) {
      memcpy(joined, ctx->SourceFileName, folder);
      strcpy(joined + folder, start);
      HANDLE f = CreateFileA(joined, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
        lstrcpynA(path, joined, sizeof path);
      }
    }
  }
  char call[SCRATCH_TEXT + 32];
  int len = wsprintfA(call, "Call(\"%.2000s\", ``)", path);
  if (len > 0) lstrcpynA(line, call, LINE_BUFFER_SIZE);
}

// One #DefineFunction / #DefineSubroutine line.
int BeginDefinition(BDS *ctx, const char *text, bool subroutine, uint64_t bodyStart) {
  if (ctx->DefiningUdf) return subroutine ? ERR_NESTED_SUBROUTINE : ERR_NESTED_FUNCTION;
  if (ctx->UdfCount >= UDF_MAX) return ERR_TOO_MANY_FUNCTIONS;
  if (!AllocUdfRecord(ctx, ctx->UdfCount)) return ERR_UDF_RECORD;
  auto *record = static_cast<UdfRecord *>(ctx->UdfRecords[ctx->UdfCount]);
  memset(record, 0, sizeof *record);
  if (!ParseUdfHeader(ctx, text, record)) return subroutine ? ERR_SUBROUTINE_SYNTAX : ERR_FUNCTION_SYNTAX;
  if (!ctx->SkipDefinition) {
    lstrcpynA(record->sourceFile, ctx->SourceFileName, sizeof record->sourceFile);
    record->bodyStart = uint32_t(bodyStart);
    record->assignmentMark = 0xFFFFFFFFu;
    record->subroutine = subroutine ? 1 : 0;
  }
  ctx->DefiningUdf = 1;
  return 0;
}

int ReadNextLine(BDS *ctx, char *line, uint32_t size, ScriptView &view, uint64_t *lineStart, uint64_t *scanOffset,
                 uint64_t endOffset);

// The offset in a body of length bytes at start of its first line that the loop does not pass
// over doing nothing (a comment or an empty line), read as the loop reads it; 0 when there is
// none, so that such a body is read from its start as before.
uint32_t FirstStatement(BDS *ctx, ScriptView &view, uint64_t start, uint64_t length) {
  char line[LINE_BUFFER_SIZE];
  const uint32_t pending = ctx->PendingError;   // an overlong comment's, which the loop clears again
  uint64_t lineStart = start, scan = start, first = 0;
  const uint64_t end = start + length;
  for (uint64_t at = scan; at < end; at = scan) {
    if (!ReadNextLine(ctx, line, sizeof line, view, &lineStart, &scan, end)) break;
    if (line[0] && line[0] != ';') {
      first = at - start;
      break;
    }
  }
  ctx->PendingError = pending;
  return uint32_t(first);
}

// The #EndFunction / #EndSubroutine line: the body becomes a copy of its scrambled bytes.
int EndDefinition(BDS *ctx, const char *line, bool subroutine, HGLOBAL script, uint64_t scanAfter) {
  if (!ctx->DefiningUdf) return subroutine ? ERR_END_SUBROUTINE : ERR_END_FUNCTION;
  if (ctx->SkipDefinition) {
    ctx->DefiningUdf = ctx->SkipDefinition = 0;
    return 0;
  }
  auto *record = static_cast<UdfRecord *>(ctx->UdfRecords[ctx->UdfCount]);
  uint64_t base = ScriptBase(ctx);
  uint64_t start = record->bodyStart - base;
  uint64_t tail = strlen(line) + 1;
  uint64_t length = scanAfter > start + tail ? scanAfter - start - tail : 0;
  ScriptView view(script, base);
  if (!view.ok() || start + length > view.size()) return ERR_UDF_RECORD;
  // Fixed, its handle its address: every call of the function reads it (RunFunctionBody).
  HGLOBAL body = GlobalAlloc(GMEM_FIXED, SIZE_T(length + 1));
  auto *copy = body ? static_cast<uint8_t *>(GlobalLock(body)) : nullptr;
  if (!copy) {
    if (body) GlobalFree(body);
    return ERR_UDF_RECORD;
  }
  memcpy(copy, view.raw() + start, length);
  copy[length] = Scramble().fwd[0] ^ uint8_t(record->bodyStart + length);
  GlobalUnlock(body);
  record->body = body;
  record->bodyLength = uint32_t(length);
  record->firstStatement = FirstStatement(ctx, view, start, length);
  ++ctx->FunctionBodyWrites;
  ++ctx->UdfCount;
  ctx->DefiningUdf = 0;
  return 0;
}

// A line that begins with '#': -1 not a definition line, else 0 or the error number.
int DefinitionLine(BDS *ctx, const char *line, HGLOBAL script, uint64_t scanAfter) {
  static const char defineFunction[] = "#DefineFunction", defineSubroutine[] = "#DefineSubroutine";
  if (StartsWithNoCase(line, defineFunction))
    return BeginDefinition(ctx, line + sizeof defineFunction - 1, false, scanAfter + ScriptBase(ctx));
  if (StartsWithNoCase(line, defineSubroutine))
    return BeginDefinition(ctx, line + sizeof defineSubroutine - 1, true, scanAfter + ScriptBase(ctx));
  if (StartsWithNoCase(line, "#EndFunction")) return EndDefinition(ctx, line, false, script, scanAfter);
  if (StartsWithNoCase(line, "#EndSubroutine")) return EndDefinition(ctx, line, true, script, scanAfter);
  return -1;
}

void ClearAssignmentMark(BDS *ctx, UdfRecord *function) {
  if (function) function->assignmentMark = 0xFFFFFFFFu;
  else ctx->LastAssignMark = 0xFFFFFFFFu;
}

// The frame slot just above the top holds a routine that Return has just left: its value stays.
bool ReturnValuePending(const BDS *ctx) {
  if (ctx->FrameDepth < 0 || ctx->FrameDepth > MAX_FRAMES) return false;
  const StructFrame &f = ctx->Frames[ctx->FrameDepth];
  return (f.kind == FRAME_UDF || f.kind == FRAME_CALL) && f.extra;
}

// Length of the text of a buffer: the position of its terminating 0.
uint64_t TextLength(BDS *ctx, HGLOBAL script, uint64_t from) {
  ScriptView view(script, ScriptBase(ctx));
  if (!view.ok()) return 0;
  uint64_t i = from;
  while (i < view.size() && view.at(i)) ++i;
  return i;
}

// The host's event before each statement (HostHooks bit 1): false when the host asks to stop.
bool StatementHook(BDS *ctx, HGLOBAL script, uint64_t lineStart) {
  const UdfRecord *f = ctx->CurrentUdfBody ? CurrentFunction(ctx) : nullptr;
  char handle[24], offset[24], mark[16], skip[16];
  snprintf(handle, sizeof handle, "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(script)));
  snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(lineStart + (f ? f->bodyStart : 0)));
  snprintf(mark, sizeof mark, "%u", ctx->CurrentScope < MAX_SCOPES ? unsigned(ctx->Scopes[ctx->CurrentScope].mark) : 0u);
  snprintf(skip, sizeof skip, "%u", unsigned(InnermostSkip(ctx)));
  const char *kind = CurrentFunction(ctx) ? "3" : "2";
  if (CallHostHook(ctx, HOOK_STATEMENT, kind, handle, offset, mark, skip) != ERROR_STOP_QUIET) return true;
  ctx->ErrorNumber = ERROR_STOP_QUIET;
  return false;
}

}  // namespace

uint16_t CallHostHook(BDS *ctx, int32_t event, const char *a, const char *b, const char *c, const char *d,
                      const char *e) {
  char directory[MAX_PATH + 1];
  DWORD kept = GetCurrentDirectoryA(sizeof directory, directory);
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  resultants answer;
  InitValue(ctx, &answer, CELL_TEMP, 0);
  CallExternalFunction(ctx, event, &answer, a, b, c, d, e, nullptr, 0);
  FreeValue(ctx, &answer, NO_SLOT, CELL_TEMP);
  const uint16_t left = ctx->ErrorNumber;
  ctx->ErrorNumber = saved;
  // Setting the directory opens it, which costs far more than the hook: only when the host moved it.
  char now[MAX_PATH + 1];
  DWORD got = GetCurrentDirectoryA(sizeof now, now);
  if (kept && kept < sizeof directory && (got != kept || memcmp(now, directory, kept)))
    SetCurrentDirectoryA(directory);
  return left;
}

uint64_t ScriptBase(BDS *ctx) {
  const UdfRecord *f = ctx->CurrentUdfBody ? CurrentFunction(ctx) : nullptr;
  return f ? f->bodyStart : 0;
}

// A statement's value that refers to an array holds a reference of its own (taken when the array was
// read or stored), so releasing it gives that reference back; the last holder frees the array.
void ReleaseStatementValue(BDS *ctx, resultants *value) {
  if (HoldsStorage(value)) FreeValue(ctx, value, NO_SLOT, CELL_TEMP);
  InitTempValue(value, 0);
}

void ReleaseLastValue(BDS *ctx) {
  // Only the trace and the step debugger keep a statement's value; otherwise the cell is still the
  // fresh integer 0 it was made (several times a statement and a call would make it again).
  if (!ctx->LastValueKept) return;
  ctx->LastValueKept = 0;
  // The last-value cell keeps its own texts only: arrays and COM content stay with their holders.
  if (HoldsStorage(&ctx->LastValue)) FreeValue(ctx, &ctx->LastValue, NO_SLOT, CELL_TEMP | 0x100 | 0x200);
  InitTempValue(&ctx->LastValue, 0);
}

namespace {

// GetNextBatchLine over a view the caller keeps locked (the statement loop keeps its script
// locked while it runs, rather than locking it for every line).
int ReadNextLine(BDS *ctx, char *line, uint32_t size, ScriptView &view, uint64_t *lineStart, uint64_t *scanOffset,
                 uint64_t endOffset) {
  line[0] = 0;
  if (!view.ok()) {
    ShowRunTimeError(ctx, nullptr, MSG_LOCK_SCRIPT, MSG_EXECUTION_ERROR, SEVERITY_FATAL);
    return 0;
  }
  uint64_t i = *scanOffset;
  if (!view.at(i)) {
    if (i >= endOffset) return 0;
    // A stray end mark inside the text: it ends the text after this empty line.
    *lineStart = i;
    *scanOffset = endOffset;
    return 1;
  }
  while (IsBlank(char(view.at(i)))) ++i;
  *lineStart = i;
  const uint32_t room = size - 2;
  uint32_t n = 0;
  // The plain characters that surely fit; the loop below handles the end and an overlong line.
  for (const uint64_t fits = view.size() - i < room ? view.size() : i + room; i < fits; ++i) {
    uint8_t c = view.atUnchecked(i);
    if (c == 0 || c == '\n' || c == 26) break;
    line[n++] = char(c);
  }
  for (;;) {
    uint8_t c = view.at(i);
    if (c == 0) break;
    ++i;
    if (c == '\n' || c == 26) break;
    if (n < room) {
      line[n++] = char(c);
      continue;
    }
    if (c == ' ' && view.at(i) == '\n') continue;   // the blank a CR LF left
    ctx->PendingError = ERR_SCRIPT_LINE_TOO_LONG;
    for (uint8_t d; (d = view.at(i)) != 0 && d != '\n' && d != 26;) ++i;
    if (view.at(i)) ++i;
    break;
  }
  *scanOffset = i;
  line[n] = 0;
  return !(i >= endOffset && n == 0);
}

// A line the loop may take from the lines it read before: one that runs as it reads (a comment,
// which the loop passes over as it is, or a statement without definition, label or substitution).
bool Rememberable(const char *line) {
  if (line[0] == ';') return true;
  if (!line[0] || line[0] == '#' || line[0] == ':') return false;
  for (const char *p = line; *p; ++p)
    if (*p == '%') return false;
  return true;
}

// The loop's line reader: a line read before comes back from the remembered lines (answer 2:
// such a line holds nothing to substitute).
int ReadLine(BDS *ctx, char *line, uint32_t size, ScriptView &view, HGLOBAL script, uint64_t *lineStart,
             uint64_t *scanOffset, uint64_t endOffset) {
  const uint64_t from = *scanOffset, base = view.base();
  if (view.ok() && from < endOffset &&
      RecallLine(ctx, script, base, from, view.raw(), view.size() < endOffset ? view.size() : endOffset,
                 view.body(), line, lineStart, scanOffset))
    return 2;
  int read = ReadNextLine(ctx, line, size, view, lineStart, scanOffset, endOffset);
  if (read && !ctx->PendingError && !ctx->DefiningUdf && *scanOffset > from && view.at(*scanOffset - 1) == '\n' &&
      Rememberable(line))
    RememberLine(ctx, script, base, from, view.raw(), *scanOffset, view.body(), line, *lineStart);
  return read;
}

}  // namespace

int GetNextBatchLine(BDS *ctx, char *line, uint32_t size, HGLOBAL script, uint64_t *lineStart,
                     uint64_t *scanOffset, uint64_t endOffset) {
  ScriptView view(script, ScriptBase(ctx));
  return ReadNextLine(ctx, line, size, view, lineStart, scanOffset, endOffset);
}

namespace {

// The run-time #include line (IncludeMode bit 1) of a line after substitution.
void IncludeLine(BDS *ctx, char *line, size_t len) {
  if ((ctx->IncludeMode & 2) && len >= 10 && line[0] == '#' && IsBlank(line[8]) && StartsWithNoCase(line, "#include"))
    RewriteIncludeLine(ctx, line);
}

}  // namespace

namespace {

// The substitution of a line that holds a '%'.
int SubstituteVariables(BDS *ctx, char *line) {
  char out[SCRATCH_TEXT];
  size_t len = 0;
  bool substituted = false, fits = true;
  const char *p = line;
  while (*p && fits) {
    if (AcpIsLeadByte(*p) && p[1]) {
      fits = AppendBounded(out, len, sizeof out, p, 2);
      p += 2;
      continue;
    }
    if (*p != '%') {
      fits = AppendBounded(out, len, sizeof out, p++, 1);
      continue;
    }
    if (p[1] == '%') {
      fits = AppendBounded(out, len, sizeof out, "%", 1);
      p += 2;
      continue;
    }
    substituted = true;
    ++p;
    char name[VARNAMESIZE + 1];
    size_t n = 0;
    while (*p && (IsSubstitutionNameChar(*p) || AcpIsLeadByte(*p))) {
      size_t w = AcpIsLeadByte(*p) && p[1] ? 2 : 1;
      if (n + w > VARNAMESIZE) {
        ctx->ErrorNumber = ERR_NAME_TOO_LONG;
        return 0;
      }
      memcpy(name + n, p, w);
      n += w;
      p += w;
    }
    name[n] = 0;
    if (*p != '%') {
      ctx->ErrorNumber = ERR_PERCENT_UNCLOSED;
      return 0;
    }
    ++p;
    char value[SCRATCH_TEXT];
    const char *text = value;
    uint16_t saved = ctx->ErrorNumber;
    if (!n || !GetVarAsText(ctx, name, value, sizeof value)) {
      ctx->ErrorNumber = saved;
      if (!lstrcmpiA(name, "@crlf")) text = "\r\n";
      else if (!lstrcmpiA(name, "@tab")) text = "\t";
      else if (!lstrcmpiA(name, "@cr")) text = "\r";
      else if (!lstrcmpiA(name, "@lf")) text = "\n";
      else text = "";
    }
    fits = AppendBounded(out, len, sizeof out, text, strlen(text));
  }
  if (!fits) {
    ctx->ErrorNumber = ERR_SUBSTITUTION_TOO_LONG;
    return 0;
  }
  out[len] = 0;
  memcpy(line, out, len + 1);
  IncludeLine(ctx, line, len);
  return substituted ? 2 : 1;
}

}  // namespace

int SubstituteLine(BDS *ctx, char *line) {
  // Most lines have no '%' at all ('%' is never the trail byte of a double-byte character).
  const char *end = line;
  while (*end && *end != '%') ++end;
  if (!*end && size_t(end - line) < SCRATCH_TEXT) {
    IncludeLine(ctx, line, size_t(end - line));
    return 1;
  }
  return SubstituteVariables(ctx, line);
}

int FindGotoLabel(BDS *ctx, const char *label, uint64_t *scanOffset, uint64_t lineStart, uint64_t position,
                  HGLOBAL script, uint64_t endOffset, int noCache) {
  char wanted[LABEL_MAX + 1];
  lstrcpynA(wanted, label, sizeof wanted);
  CharUpperBuffA(wanted, DWORD(strlen(wanted)));
  const size_t n = strlen(wanted);
  {
    ScriptView probe(script, 0);
    if (!probe.ok()) {
      ctx->ErrorNumber = ERR_LABEL_LOCK;
      return 0;
    }
  }
  char line[LINE_BUFFER_SIZE];
  uint64_t offset = 0, start = 0, found = 0;
  bool inDefinition = false, hit = false;
  while (!hit && GetNextBatchLine(ctx, line, sizeof line, script, &start, &offset, endOffset)) {
    if (line[0] == '#') {
      if (StartsWithNoCase(line, "#DefineFunction") || StartsWithNoCase(line, "#DefineSubroutine"))
        inDefinition = true;
      else if (StartsWithNoCase(line, "#EndFunction") || StartsWithNoCase(line, "#EndSubroutine"))
        inDefinition = false;
      continue;
    }
    if (inDefinition || line[0] != ':' || _strnicmp(line + 1, wanted, n)) continue;
    char after = line[1 + n];
    if (after == 0 || IsBlank(after) || after == ';') {
      hit = true;
      found = start;
    }
  }
  ctx->PendingError = 0;
  ctx->DefiningUdf = 0;
  if (!hit) {
    ctx->ErrorNumber = ERR_LABEL_NOT_FOUND;
    return 0;
  }
  *scanOffset = found;
  if (noCache || found >= CACHED_OFFSET_LIMIT) return 1;
  ScriptView view(script, ScriptBase(ctx));
  uint64_t at = lineStart + position;
  if (!view.ok() || at + 5 > view.size()) return 1;
  uint8_t first = view.at(at), third = view.at(at + 2);
  if (first != 'G' && first != 'g') return 1;
  view.put(at, third == 'T' || third == 't' ? CACHED_GOTO : CACHED_GOSUB);
  for (int k = 0; k < 4; ++k) view.put(at + 1 + k, uint8_t(64 + ((found >> (18 - 6 * k)) & 63)));
  ++ctx->FunctionBodyWrites;   // the script may be a function's body
  return 1;
}

namespace {

constexpr int NEXT_LINE = 2;   // LoopLine: the loop goes on with the next line

// The stop that ends a line of the loop itself: the error is shown at once.
int StopAtOnce(BDS *ctx, const char *line, uint16_t error) {
  ReportAtOnce(ctx, line, error);
  ctx->PendingError = 0;
  ctx->DefiningUdf = ctx->SkipDefinition = 0;
  return 0;
}

// One line of the loop: NEXT_LINE, or the loop's answer.
int LoopLine(BDS *ctx, char *line, resultants *result, HGLOBAL script, uint64_t length, uint64_t lineStart,
             uint64_t *scanOffset, bool recalled) {
  // The running function, asked once: nothing before the statement runs changes it.
  UdfRecord *const function = CurrentFunction(ctx);
  ClearAssignmentMark(ctx, function);
  const bool pending = ctx->PendingError != 0;
  if (!line[0] || line[0] == ';') {
    ctx->PendingError = 0;
    return NEXT_LINE;
  }
  if (!pending && line[0] == '#') {
    int definition = DefinitionLine(ctx, line, script, *scanOffset);
    if (definition > 0) return StopAtOnce(ctx, line, uint16_t(definition));
    if (definition == 0) return NEXT_LINE;
  }
  if (ctx->DefiningUdf) return pending ? StopAtOnce(ctx, line, uint16_t(ctx->PendingError)) : NEXT_LINE;

  int substitution = 1;
  if (!pending) {
    substitution = recalled ? 1 : SubstituteLine(ctx, line);   // a failure leaves the line as it was
    if (!substitution) {
      if (!InnermostSkip(ctx)) {
        ReportAtOnce(ctx, line, ctx->ErrorNumber);
        return 0;
      }
      ctx->ErrorNumber = 0;
      substitution = 1;
    }
  }
  uint64_t position = 0;
  if (line[0] == ':' && !pending) {
    const char *p = line;
    while (*p && !IsBlank(*p)) ++p;
    while (IsBlank(*p)) ++p;
    if (!*p || *p == ';') return NEXT_LINE;
    position = uint64_t(p - line);
  }
  if (ctx->StatementEcho && !ctx->NoDialogMode) {
    OutputDebugStringA(">>>>>");
    OutputDebugStringA(line);
    OutputDebugStringA("<<<<<\r\n");
  }
  ctx->LastLineScript = script;
  ctx->LineOffset = int64_t(lineStart);
  ctx->LastLineFunction = ctx->CurrentUdfBody && function ? ctx->CurrentUdf : NO_SLOT;
  if (ctx->HostHooks & HOOK_BIT_STATEMENT) {
    if (!StatementHook(ctx, script, lineStart)) return 0;
    DropLineHint(ctx);
  }

  // One test of two flags that are 0 in a plain run: the trace and the step debugger.
  if (ctx->TraceMode | ctx->DebugStep) [[unlikely]] {
    if (!BeforeTracedStatement(ctx, line)) return 0;
  }
  int r = ExecuteLine(ctx, result, line, position, scanOffset, lineStart, script, length, substitution);
  // A number that the loop goes on from needs no release: the next statement makes the cell afresh,
  // and RunLines clears the cell the loop ends with.
  if ((r != 1 || HoldsStorage(result)) && !ReturnValuePending(ctx)) ReleaseStatementValue(ctx, result);
  if (r != 1) return r;
  PumpBetweenStatements(ctx);
  if (!ctx->TerminateFlag) return NEXT_LINE;
  if (ctx->UserBreakFlag && ctx->ReportUserBreak && !(ctx->TerminationOptions & 4)) {
    ReportAtOnce(ctx, line, ERR_USER_BREAK);
    ctx->UserBreakFlag = 0;
  }
  return 0;
}

}  // namespace

namespace {

int RunLines(BDS *ctx, resultants *result, HGLOBAL script, ScriptView &view, uint64_t length, uint64_t *lineStart,
             uint64_t *scanOffset) {
  LoopFields saved(ctx);
  char line[LINE_BUFFER_SIZE];
  ctx->CurrentLine = line;
  int answer = 1;
  int read = ReadLine(ctx, line, sizeof line, view, script, lineStart, scanOffset, length);
  if (!read) {
    answer = ctx->DefiningUdf ? 1 : int(length);
  } else {
    do {
      answer = LoopLine(ctx, line, result, script, length, *lineStart, scanOffset, read == 2);
    } while (answer == NEXT_LINE &&
             (read = ReadLine(ctx, line, sizeof line, view, script, lineStart, scanOffset, length)) != 0);
    if (answer == NEXT_LINE) answer = 1;
    if (!ReturnValuePending(ctx)) InitTempValue(result, 0);
  }
  if (answer == 1 && ctx->DefiningUdf)
    answer = StopAtOnce(ctx, line, ctx->PendingError ? uint16_t(ctx->PendingError) : uint16_t(ERR_DEFINITION_OPEN));
  ctx->RunResult = answer;
  ctx->RunError = ctx->ErrorNumber;
  // The end of a traced run, before the last statement's value goes.
  if (ctx->TraceMode | ctx->DebugStep) [[unlikely]] {
    if (ctx->CurrentUdf == NO_SLOT && ctx->CallDepth == 0 && ctx->UdfCallDepth == 0) TraceRunEnd(ctx, answer, ctx->RunError);
    else TraceRoutineEnd(ctx, result);
  }
  if (answer == 1) ReleaseLastValue(ctx);
  return answer;
}

}  // namespace

int ProcessBatchLines(BDS *ctx, resultants *result, HGLOBAL script, uint64_t length, uint64_t *lineStart,
                      uint64_t *scanOffset) {
  ScriptView view(script, ScriptBase(ctx));
  return RunLines(ctx, result, script, view, length, lineStart, scanOffset);
}

int RunFunctionBody(BDS *ctx, resultants *result, const UdfRecord &function) {
  uint64_t lineStart = function.firstStatement, scan = function.firstStatement;
  // The scramble base is the running function's body start (ScriptBase).
  ScriptView view(function.body, function.bodyLength + 1, function.bodyStart);
  return RunLines(ctx, result, function.body, view, function.bodyLength, &lineStart, &scan);
}

int RunStatementLoop(BDS *ctx, HGLOBAL script, uint64_t startOffset, resultants *result) {
  uint64_t scan = startOffset, lineStart = startOffset;
  return ProcessBatchLines(ctx, result, script, TextLength(ctx, script, startOffset), &lineStart, &scan);
}
