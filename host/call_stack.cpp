/*
 * Turns structure-stack frames into lines of text or list-view rows. FormatCallStackEntry handles
 * one frame: it names the kind, takes line, statement and path from GetSourceLineInfo, and lays
 * them out. CallStackListText runs it twice over the frames, first to measure and then to fill one
 * result text. AddTracebackRows has it append rows, then adds a last row built from the context's
 * error texts.
 */
#include "host/call_stack.h"
#include "engine/keywords.h"
#include "builtins/data/strings_text.h"
#include "engine/script_loading.h"
#include <commctrl.h>
#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t { KIND_IF = 10001, KIND_ELSE = 10002, KIND_UDF = 29500 };

// Kinds below 1000 index KeywordSourceList and give an empty name past its end; the cut to 14
// characters matches the width of the kind column.
void KindName(const StructFrame *f, char *out, size_t size) {
  uint32_t kind = f->kind;
  const char *name;
  if (kind < 1000) {
    name = kind < std::size(KeywordSourceList) ? KeywordSourceList[kind].name : "";
  } else if (kind == KIND_IF) {
    name = "if";
  } else if (kind == KIND_ELSE) {
    name = "else";
  } else if (kind == 29000 || kind == 29001 || kind == 29003) {
    name = "gosub";
  } else if (kind == KIND_UDF) {
    // A user-function frame keeps its call kind in the resume field.
    switch (f->resume) {
      case 0: name = "<udf>"; break;
      case 1: name = "<dlg_callback>"; break;
      case 2: name = "<err_handler>"; break;
      case 3: name = "<com_event>"; break;
      default: name = "<callback>"; break;
    }
  } else {
    name = "<unknown>";
  }
  snprintf(out, size, "%.14s", name);
}

// A cached label reference shows as the statement it replaced.
void RestoreJumpWord(char *statement) {
  uint8_t first = uint8_t(statement[0]);
  if (first != 0x9F && first != 0x9E) return;
  // Exactly five bytes are replaced in place and the terminator is not rewritten, so a shorter
  // text must stay as it is.
  if (strlen(statement) >= 5) memcpy(statement, first == 0x9F ? "goto " : "gosub", 5);
}

}  // namespace

const char *FileNamePart(const char *path) {
  const char *name = path;
  // CharNextA steps over double-byte characters whole, so a trail byte equal to a backslash is not
  // taken for a separator.
  for (const char *p = path; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

void CutStatementForColumn(const char *statement, char *out, size_t size) {
  if (strlen(statement) > 32) snprintf(out, size, "%.29s...", statement);
  else snprintf(out, size, "%s", statement);
}

void AddCallStackRow(HWND listView, const char *const columns[5]) {
  LVITEMA item = {};
  item.mask = LVIF_TEXT;
  item.iItem = int(SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<char *>(columns[0]);
  int row = int(SendMessageA(listView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  if (row < 0) return;
  for (int c = 1; c < 5; ++c) {
    LVITEMA sub = {};
    sub.iSubItem = c;
    sub.pszText = const_cast<char *>(columns[c]);
    SendMessageA(listView, LVM_SETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&sub));
  }
}

// The answer is snprintf's full length, which exceeds what was stored when the text is cut, so
// callers must clamp it before using it as a size.
int FormatCallStackEntry(BDS *ctx, int index, const StructFrame *frame, char *out, size_t size, int columns,
                         HWND listView) {
  char kind[16], path[261] = {}, statement[256] = {};
  KindName(frame, kind, sizeof kind);
  int64_t inUdf = 0;
  int32_t flag = -1;
  long line = long(GetSourceLineInfo(ctx, frame->script, frame->lineStart, path, sizeof path, statement,
                                     sizeof statement, &inUdf, &flag, frame->function, frame->function != NO_SLOT));
  RestoreJumpWord(statement);
  if (!out || !size) return 0;
  if (!columns) return snprintf(out, size, "%d\t%s\t%ld\t%s\t%s", index + 1, kind, line, statement, path);
  char cut[40];
  CutStatementForColumn(statement, cut, sizeof cut);
  const char *file = FileNamePart(path);
  if (listView) {
    char c0[16], c1[24], c2[24], c3[48];
    snprintf(c0, sizeof c0, "%3d", index + 1);
    snprintf(c1, sizeof c1, "%-14s", kind);
    snprintf(c2, sizeof c2, "%6ld", line);
    snprintf(c3, sizeof c3, "%-32s", cut);
    const char *cols[5] = {c0, c1, c2, c3, file};
    AddCallStackRow(listView, cols);
  }
  return snprintf(out, size, "%3d %-14s %6ld %-32s %s", index + 1, kind, line, cut, file);
}

int CallStackListText(BDS *ctx, resultants *result, int columns, int withCr) {
  const int count = ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth > MAX_FRAMES ? MAX_FRAMES : ctx->FrameDepth;
  const size_t lineEnd = withCr ? 2 : 1;
  char line[700];
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    int n = FormatCallStackEntry(ctx, i, &ctx->Frames[i], line, sizeof line, columns, nullptr);
    total += size_t(n < int(sizeof line) ? n : int(sizeof line) - 1) + lineEnd;
  }
  // The last line has no ending: lines of 20 and 30 characters with CR LF sum to 54, less 2 gives
  // 52.
  if (total) total -= lineEnd;
  char *out = NewResultText<char>(ctx, result, total);
  if (!out) return 0;
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    int n = FormatCallStackEntry(ctx, i, &ctx->Frames[i], line, sizeof line, columns, nullptr);
    size_t len = size_t(n < int(sizeof line) ? n : int(sizeof line) - 1);
    // Keeps the second pass within the measured total even if a frame now formats longer than it
    // did in the first.
    if (used + len > total) len = total - used;
    memcpy(out + used, line, len);
    used += len;
    if (i + 1 < count && used + lineEnd <= total) {
      if (withCr) out[used++] = '\r';
      out[used++] = '\n';
    }
  }
  out[used] = 0;
  return count;
}

void AddTracebackRows(BDS *ctx, HWND listView) {
  char text[SCRATCH_TEXT];
  int depth = ctx->FrameDepth < 0 ? 0 : (ctx->FrameDepth > MAX_FRAMES ? MAX_FRAMES : ctx->FrameDepth);
  // The text itself goes unused, but a real buffer and nonzero columns are needed: without either,
  // the function returns before it appends the row.
  for (int i = 0; i < depth; ++i) FormatCallStackEntry(ctx, i, &ctx->Frames[i], text, sizeof text, 1, listView);
  char c0[16], c1[24], c2[24], c3[48], cut[40];
  // The error row continues the numbering: after three frames it is row 4.
  snprintf(c0, sizeof c0, "%3d", depth + 1);
  snprintf(c1, sizeof c1, "%-14s", "<error>");
  snprintf(c2, sizeof c2, "%6s", ctx->ErrorLineText);
  CutStatementForColumn(ctx->DetailText, cut, sizeof cut);
  snprintf(c3, sizeof c3, "%-32s", cut);
  const char *row[5] = {c0, c1, c2, c3, FileNamePart(ctx->ErrorSourceText)};
  AddCallStackRow(listView, row);
}
