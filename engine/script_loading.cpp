/*
 * Turns a script file on disk into the block the statement loop runs, and maps positions in that
 * block back to file names and line numbers. LoadAndRunBatchFile drives the chain: read, decode if
 * encoded, convert UTF-16, normalize line ends, splice in includes with source markers, scramble,
 * run. The order matters, since decoding needs the raw bytes and the includes are spliced while
 * the text is still plain. Markers written by WriteSourceMarker are read again by
 * GetSourceLineInfo, so their byte layout must change in both. Text travels in movable global
 * blocks that are unlocked before another function may reallocate or free them.
 */
#include "engine/script_loading.h"
#include "engine/error_numbers.h"
#include "engine/ansi_text.h"
#include "engine/builtin_calls.h"
#include "engine/dialog_calls.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include <cstdlib>
#include <cstring>

namespace {

// Only the prefix is tested, so a line such as "#includes" counts too. The extra marker it earns
// does no harm: it restates the number the next line has anyway.
bool IsMarkerKeywordLine(const char *line) {
  while (IsBlank(*line)) ++line;
  return StartsWithNoCase(line, "#include") || StartsWithNoCase(line, "#DefineFunction") ||
         StartsWithNoCase(line, "#DefineSubroutine");
}

bool IsMarkerLine(const char *line) { return line[0] == MARKER_LEAD && line[1] == MARKER_BYTE; }

// Replaces the content of *buffer by text (size bytes and a terminator).
bool StoreText(HGLOBAL *buffer, const char *text, size_t size) {
  // The block only ever grows. It must be unlocked here, since reallocation may move it; when that
  // fails the old block is still valid and *buffer still names it, so the caller frees it as
  // usual.
  if (GlobalSize(*buffer) < size + 1) {
    HGLOBAL grown = GlobalReAlloc(*buffer, size + 1, GMEM_MOVEABLE);
    if (!grown) return false;
    *buffer = grown;
  }
  char *p = static_cast<char *>(GlobalLock(*buffer));
  if (!p) return false;
  memcpy(p, text, size);
  p[size] = 0;
  GlobalUnlock(*buffer);
  return true;
}

HANDLE OpenForReading(const char *path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only "X:\" and "\\" starts count as absolute. "C:a.txt" or "\dir\a.txt" is first tried behind
// the folder and then, when that does not open, as it was written.
bool IsRelativeName(const char *name) {
  if (name[0] && name[1] == ':' && name[2] == '\\') return false;
  return !(name[0] == '\\' && name[1] == '\\');
}

// Opens an include file: folder + name for a relative name, the name as given, then the locator.
HANDLE OpenIncludeFile(BDS *ctx, const char *name, const char *folder, char *opened) {
  // The folder must end in its separator, since the name is appended directly. The length test
  // keeps the joined path within the 261 bytes of opened; a longer one skips this attempt.
  // Whichever attempt succeeds, opened holds the path used, which later goes into the file's
  // markers.
  if (folder && *folder && IsRelativeName(name) && strlen(folder) + strlen(name) <= SOURCE_NAME_MAX) {
    strcpy(opened, folder);
    strcat(opened, name);
    HANDLE f = OpenForReading(opened);
    if (f != INVALID_HANDLE_VALUE) return f;
  }
  lstrcpynA(opened, name, SOURCE_NAME_MAX + 1);
  HANDLE f = OpenForReading(opened);
  if (f != INVALID_HANDLE_VALUE) return f;
  if (LocateFileA(ctx, opened, name, SOURCE_NAME_MAX + 1, 0) == LOCATE_FOUND) return OpenForReading(opened);
  return INVALID_HANDLE_VALUE;
}

// Reads a whole open file into a new block with a terminator; closes the file. -1 no memory,
// 0 short read, 1 read.
int ReadWholeFile(HANDLE f, HGLOBAL *out, DWORD *bytes) {
  *out = nullptr;
  *bytes = 0;
  DWORD high = 0, size = GetFileSize(f, &high);
  // A nonzero high part means 4 GB or more, which is refused like a failed size query.
  if (size == INVALID_FILE_SIZE || high) {
    CloseHandle(f);
    return 0;
  }
  // The extra byte holds the terminator, and UnicodeBufferToAnsi may also put its own there when
  // the ANSI text is as long as the file.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size) + 1);
  char *p = h ? static_cast<char *>(GlobalLock(h)) : nullptr;
  if (!p) {
    if (h) GlobalFree(h);
    CloseHandle(f);
    return -1;
  }
  DWORD got = 0;
  BOOL ok = ReadFile(f, p, size, &got, nullptr);
  CloseHandle(f);
  p[size] = 0;
  GlobalUnlock(h);
  if (!ok || got != size) {
    GlobalFree(h);
    return 0;
  }
  *out = h;
  *bytes = size;
  return 1;
}

// An included file in UTF-16 becomes ANSI text like the script itself; false when it cannot.
bool IncludedTextToAnsi(BDS *ctx, HGLOBAL included, DWORD size) {
  char *p = static_cast<char *>(GlobalLock(included));
  if (!p) return false;
  bool ok = size < 2 || !HasUtf16Mark(p) || UnicodeBufferToAnsi(ctx, p, size);
  // UnicodeBufferToAnsi answers 0 both for a failure and for no text. A file of just the mark, or
  // with a zero unit right after it, is the second case and counts as an empty include instead of
  // an error.
  if (!ok && (size < 4 || (!p[2] && !p[3]))) {
    p[0] = 0;   // nothing after the mark: an empty file
    ok = true;
  }
  GlobalUnlock(included);
  return ok;
}

struct IncludeLine {
  size_t lineStart;   // first byte of the line (its leading blanks included)
  size_t next;        // first byte after the line's LF
  char name[SOURCE_NAME_MAX + 1];
  bool bad;           // unterminated quote or name too long
};

// Reads the include line that starts at pos, if it is one.
bool ParseIncludeLine(const char *text, size_t pos, IncludeLine &line) {
  const char *p = text + pos;
  while (IsBlank(*p)) ++p;
  // The prefix has matched eight characters, so p[8] is at worst the terminator. A blank must
  // follow: "#include" directly followed by a quote is left in the text as an ordinary line.
  if (!StartsWithNoCase(p, "#include") || !IsBlank(p[8])) return false;
  p += 8;
  while (IsBlank(*p)) ++p;
  const char *eol = strchr(p, '\n');
  if (!eol) eol = p + strlen(p);
  line.lineStart = pos;
  line.next = size_t(eol - text) + (*eol ? 1 : 0);
  line.bad = false;
  const char *begin = p, *end;
  if (*p == '"' || *p == '\'' || *p == '`') {
    // The name runs to the next quote of the same kind and the rest of the line is ignored:
    // #include 'a b.txt' ; note gives a b.txt. Without quotes the whole rest of the line is the
    // name.
    begin = p + 1;
    end = static_cast<const char *>(memchr(begin, *p, size_t(eol - begin)));
    if (!end) {
      end = eol;
      line.bad = true;
    }
  } else {
    // A CR before the LF has become a blank: trailing blanks are not part of the name.
    end = eol;
    while (end > begin && (IsBlank(end[-1]) || end[-1] == 26)) --end;
  }
  size_t n = size_t(end - begin);
  if (n > SOURCE_NAME_MAX) {
    // The name is cut to fit but still kept, so that the error report can show it; bad stops it
    // from being opened.
    n = SOURCE_NAME_MAX;
    line.bad = true;
  }
  memcpy(line.name, begin, n);
  line.name[n] = 0;
  return true;
}

// The 24-bit line number in four 6-bit digits, most significant first.
uint32_t ReadLineDigits(const uint8_t d[4]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 6 | ((d[i] - 64u) & 63u);
  return v;
}

void Report(BDS *ctx, uint32_t messageId, uint32_t number) { ShowRunTimeError(ctx, nullptr, messageId, number, SEVERITY_FATAL); }

// Message id 0 goes with the text left in DetailText; Report passes a message id and leaves
// DetailText alone.
void ReportDetail(BDS *ctx, const char *detail, uint32_t number) {
  lstrcpynA(ctx->DetailText, detail, SCRATCH_TEXT);
  ShowRunTimeError(ctx, nullptr, 0, number, SEVERITY_FATAL);
}

uint8_t RotateRight(uint8_t b) { return uint8_t(b >> 1 | b << 7); }

}  // namespace

// The buffer needs one writable byte beyond capacity, because a result of exactly capacity bytes
// puts its terminator there. Nothing is written to the buffer until the whole conversion has
// succeeded.
uint32_t UnicodeBufferToAnsi(BDS *, char *buffer, uint64_t capacity) {
  if (!buffer || capacity < 2) return 0;
  const auto *bytes = reinterpret_cast<const uint8_t *>(buffer);
  const bool bigEndian = bytes[0] == 0xFE && bytes[1] == 0xFF;
  size_t units = size_t(capacity / 2);
  size_t first = HasUtf16Mark(buffer) ? 1 : 0;
  // Text ends at the first zero unit or at capacity, and an odd last byte is ignored. FE FF 00 41
  // has two units; the mark is skipped and one unit, 0x0041, is left.
  size_t end = first;
  while (end < units && (bytes[2 * end] || bytes[2 * end + 1])) ++end;
  int count = int(end - first);
  if (count <= 0) return 0;
  // The units in host order, so that big-endian text converts as such.
  auto *wide = static_cast<wchar_t *>(malloc(size_t(count) * sizeof(wchar_t)));
  if (!wide) return 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t *u = bytes + 2 * (first + size_t(i));
    wide[i] = wchar_t(bigEndian ? u[0] << 8 | u[1] : u[1] << 8 | u[0]);
  }
  int need = WideCharToMultiByte(CP_ACP, 0, wide, count, nullptr, 0, nullptr, nullptr);
  // The first call only measured. A result larger than capacity is refused here, before anything
  // is allocated for it.
  char *converted = need > 0 && uint64_t(need) <= capacity ? static_cast<char *>(malloc(size_t(need))) : nullptr;
  int got = converted ? WideCharToMultiByte(CP_ACP, 0, wide, count, converted, need, nullptr, nullptr) : 0;
  free(wide);
  if (got <= 0 || uint64_t(got) > capacity) {
    free(converted);
    return 0;
  }
  memcpy(buffer, converted, size_t(got));
  buffer[got] = 0;
  free(converted);
  return uint32_t(strlen(buffer));
}

// Each CR is replaced by one byte, so the length stays the same and the work can be done in place:
// "a\r\nb" becomes "a \nb", and "a\r\rb" becomes "a\n\nb".
void NormalizeLineEnds(char *text) {
  for (char *p = text; *p; ++p)
    if (*p == '\r') *p = p[1] == '\n' ? ' ' : '\n';
}

int CountMarkerLines(const char *text) {
  int count = 0;
  for (const char *p = text; *p;) {
    if (IsMarkerKeywordLine(p)) ++count;
    const char *eol = strchr(p, '\n');
    if (!eol) break;
    p = eol + 1;
  }
  return count;
}

size_t WriteSourceMarker(char *out, const char *fileName, int flag, uint32_t line) {
  size_t n = 0;
  out[n++] = MARKER_LEAD;
  out[n++] = MARKER_BYTE;
  out[n++] = char(64 + flag);
  out[n++] = '@';
  // Each digit is 64 plus six bits, so it lies between 64 and 127 and can never be a zero, an LF
  // or byte 26, which end a text or a line for the readers. Line numbers wrap at 2^24.
  for (int shift = 18; shift >= 0; shift -= 6) out[n++] = char(64 + ((line >> shift) & 63));
  size_t len = strnlen(fileName, SOURCE_NAME_MAX);
  memcpy(out + n, fileName, len);
  n += len;
  out[n++] = '\n';
  return n;
}

// count must come from CountMarkerLines on the same text: it sizes the block and caps the markers
// written. Each marker takes the name plus 9 bytes (4 lead bytes, 4 digits, LF), and the + 1 is
// for the first marker. The caller owns the block returned.
HGLOBAL AddSourceMarkers(const char *text, const char *fileName, int flag, int count) {
  if (!fileName) fileName = "";
  size_t textSize = strlen(text) + 1;
  size_t marker = strnlen(fileName, SOURCE_NAME_MAX) + MARKER_OVERHEAD;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, textSize + marker * size_t(count + 1) + 1);
  char *out = h ? static_cast<char *>(GlobalLock(h)) : nullptr;
  if (!out) {
    if (h) GlobalFree(h);
    return nullptr;
  }
  uint32_t line = 1;
  size_t o = WriteSourceMarker(out, fileName, flag, line);
  int written = 0;
  for (const char *p = text; *p;) {
    const char *eol = strchr(p, '\n');
    size_t n = eol ? size_t(eol - p) + 1 : strlen(p);
    bool isMarker = IsMarkerLine(p);
    bool counted = !isMarker && IsMarkerKeywordLine(p);
    memcpy(out + o, p, n);
    o += n;
    // Marker lines are copied but not numbered, since they are not lines of the source file.
    if (!isMarker) ++line;
    if (counted && eol && written < count) {
      o += WriteSourceMarker(out + o, fileName, flag, line);
      ++written;
    }
    p += n;
  }
  out[o] = 0;
  GlobalUnlock(h);
  return h;
}

// Each include is expanded fully by a recursive call before it is spliced in. folder is passed on
// unchanged, so nested includes are also looked up from the main script's folder. A file that
// includes itself ends at depth 16 with INCLUDE_TOO_DEEP.
int64_t ExpandIncludes(BDS *ctx, HGLOBAL *buffer, const char *fileName, const char *folder, char *failedName,
                       int depth) {
  if (depth >= INCLUDE_DEPTH_LIMIT) return INCLUDE_TOO_DEEP;
  if (depth == 0 && failedName) failedName[0] = 0;
  char *text = static_cast<char *>(GlobalLock(*buffer));
  if (!text) return INCLUDE_NO_MEMORY;
  // DecodeEncodedScript leaves a blank in place of the first byte of a kind 3 script, so a marker
  // may start one byte later.
  const char *start = text[0] == ' ' ? text + 1 : text;
  bool encodedHeader = text[0] == MARKER_LEAD && text[1] == ENCODED_HEADER_BYTE;
  // Text that already starts with a marker, or whose decoded header carries a flag other than '@',
  // is taken as prepared: it gets no second set of markers and its includes are not looked for.
  if (IsMarkerLine(start) || (encodedHeader && text[2] != '@')) {
    int64_t length = int64_t(strlen(text));
    GlobalUnlock(*buffer);
    return length;
  }
  int flag = encodedHeader ? 0 : 1;
  NormalizeLineEnds(text);
  HGLOBAL marked = AddSourceMarkers(text, fileName, flag, CountMarkerLines(text));
  GlobalUnlock(*buffer);
  if (!marked) return INCLUDE_NO_MEMORY;
  // The working text lives in `work` while include files are spliced in.
  char *markedText = static_cast<char *>(GlobalLock(marked));
  size_t length = markedText ? strlen(markedText) : 0;
  char *work = markedText ? static_cast<char *>(malloc(length + 1)) : nullptr;
  if (work) memcpy(work, markedText, length + 1);
  if (markedText) GlobalUnlock(marked);
  GlobalFree(marked);
  if (!work) return INCLUDE_NO_MEMORY;

  int64_t answer = 0;
  bool failed = false;
  size_t pos = 0;
  while (pos < length) {
    IncludeLine line;
    if (!ParseIncludeLine(work, pos, line)) {
      const char *eol = strchr(work + pos, '\n');
      pos = eol ? size_t(eol - work) + 1 : length;
      continue;
    }
    char opened[SOURCE_NAME_MAX + 1] = {};
    HANDLE f = line.bad ? INVALID_HANDLE_VALUE : OpenIncludeFile(ctx, line.name, folder, opened);
    HGLOBAL included = nullptr;
    DWORD size = 0;
    int read = f == INVALID_HANDLE_VALUE ? 0 : ReadWholeFile(f, &included, &size);
    if (read > 0 && !IncludedTextToAnsi(ctx, included, size)) {
      GlobalFree(included);
      read = 0;
    }
    if (read <= 0) {
      if (failedName) lstrcpynA(failedName, line.name, SOURCE_NAME_MAX + 1);
      answer = read < 0 ? INCLUDE_NO_MEMORY : INCLUDE_NOT_READ;
      failed = true;
      break;
    }
    // included may be reallocated by this call, so it is unlocked here and locked again
    // afterwards. Even an empty file answers at least 1, because its first marker is text.
    int64_t inner = ExpandIncludes(ctx, &included, opened, folder, failedName, depth + 1);
    if (inner < 1) {
      GlobalFree(included);
      answer = inner;
      failed = true;
      break;
    }
    const char *inc = static_cast<const char *>(GlobalLock(included));
    size_t incLength = inc ? size_t(inner) : 0;
    // The including file's next marker must begin a line to be recognized, so a file without a
    // final LF gets one.
    bool addLf = incLength == 0 || inc[incLength - 1] != '\n';
    size_t tail = length - line.next;
    size_t spliced = line.lineStart + incLength + (addLf ? 1 : 0);
    char *next = inc ? static_cast<char *>(malloc(spliced + tail + 1)) : nullptr;
    if (next) {
      memcpy(next, work, line.lineStart);
      memcpy(next + line.lineStart, inc, incLength);
      if (addLf) next[spliced - 1] = '\n';
      // The tail is copied with its terminator, hence the + 1.
      memcpy(next + spliced, work + line.next, tail + 1);
    }
    if (inc) GlobalUnlock(included);
    GlobalFree(included);
    if (!next) {
      answer = INCLUDE_NO_MEMORY;
      failed = true;
      break;
    }
    free(work);
    work = next;
    length = spliced + tail;
    // Scanning goes on behind the inserted text, whose own includes were handled by the recursive
    // call.
    pos = spliced;
  }
  // *buffer receives the result only when every include succeeded. After a failure in the loop it
  // still holds the unmarked text, with its line ends normalized.
  if (!failed) answer = StoreText(buffer, work, length) ? int64_t(length) : INCLUDE_NO_MEMORY;
  free(work);
  return answer;
}

int GetSourceLineInfo(BDS *ctx, HGLOBAL script, uint64_t offset, char *fileName, uint32_t fileSize, char *lineText,
                      uint32_t lineSize, int64_t *lineInFunction, int32_t *markerFlag, uint16_t function,
                      int inFunction) {
  if (lineText && lineSize) lineText[0] = 0;
  if (lineInFunction) *lineInFunction = 0;
  if (markerFlag) *markerFlag = -1;
  const uint8_t *s = script ? static_cast<const uint8_t *>(GlobalLock(script)) : nullptr;
  if (!s) return 0;
  uint64_t limit = GlobalSize(script);
  uint64_t base = 0;
  bool body = false;
  if (inFunction && function < UDF_MAX && ctx->UdfRecords[function]) {
    // A byte is unscrambled by its position in the whole script. The body copy starts at bodyStart
    // there, so that offset is added to each index.
    base = static_cast<const UdfRecord *>(ctx->UdfRecords[function])->bodyStart;
    body = true;
  }
  auto at = [&](uint64_t i) -> uint8_t { return i < limit ? UnscrambleByte(s[i], i + base) : 0; };

  char file[SOURCE_NAME_MAX + 1];
  // Stands until the first marker is met, and for scripts prepared without markers.
  lstrcpynA(file, ctx->SourceFileName, sizeof file);
  int32_t flag = -1;
  int64_t line = 1, bodyBase = -1;
  bool ended = false, atLineStart = true;
  for (uint64_t i = 0; i < offset;) {
    uint8_t b = at(i);
    if (b == 0 || b == 26) {
      ended = true;
      break;
    }
    if (atLineStart && b == uint8_t(MARKER_LEAD) && at(i + 1) == uint8_t(MARKER_BYTE)) {
      flag = int32_t(at(i + 2)) - 64;
      uint8_t digits[4] = {at(i + 4), at(i + 5), at(i + 6), at(i + 7)};
      line = ReadLineDigits(digits);
      uint64_t j = i + 8;
      size_t n = 0;
      for (uint8_t c; (c = at(j)) != 0 && c != '\n'; ++j)
        if (n < SOURCE_NAME_MAX) file[n++] = char(c);
      file[n] = 0;
      if (body && bodyBase < 0) bodyBase = line - 1;
      // atLineStart stays true, so a marker directly behind this one is recognized too, and the
      // later one wins.
      i = at(j) == '\n' ? j + 1 : j;
      if (!at(j)) {
        ended = i < offset;
        break;
      }
      continue;
    }
    if (b == '\n') ++line;
    atLineStart = b == '\n';
    ++i;
  }
  if (!ended && lineText && lineSize) {
    uint32_t n = 0;
    // The copy starts at offset itself, not at the start of its line, and stops at the line's end
    // or when lineText is full.
    for (uint8_t c; n + 1 < lineSize && (c = at(offset + n)) != 0 && c != '\n';) lineText[n++] = char(c);
    lineText[n] = 0;
  }
  GlobalUnlock(script);
  if (fileName && fileSize) lstrcpynA(fileName, file, int(fileSize));
  if (markerFlag) *markerFlag = flag;
  if (ended) return 0;
  if (lineInFunction) *lineInFunction = bodyBase >= 0 ? line - bodyBase : 0;
  return int(line);
}

// Kind 3 only has the two halves of each byte swapped, up to the first zero byte. Kinds 1 and 2
// share a header with a check value and a key byte, then a body that starts behind the first byte
// of value 1; kind 2 also mixes in a password.
int DecodeEncodedScript(BDS *ctx, char *buffer, uint64_t length) {
  auto *b = reinterpret_cast<uint8_t *>(buffer);
  if (!b || !length) return 0;
  int kind = b[0] == 2 || b[0] == 3 ? b[0] : 1;
  if (kind == 3) {
    b[0] = ' ';
    for (uint64_t i = 1; i < length && b[i]; ++i) b[i] = uint8_t(b[i] << 4 | b[i] >> 4);
    return 1;
  }
  char password[SCRATCH_TEXT] = {};
  size_t passwordLength = 0;
  if (kind == 2) {
    char prompt[256];
    if (!LoadMyString(ctx, MSG_AUTHORIZATION_CODE, prompt, sizeof prompt)) prompt[0] = 0;
    // AskLineA reports through ErrorNumber, so the caller's value is set aside and put back on
    // both ways out. An empty answer beeps and asks again; an error ends the decoding.
    uint16_t kept = ctx->ErrorNumber;
    while (!passwordLength) {
      resultants answer = {};
      ctx->ErrorNumber = 0;
      AskLineA(ctx, ctx->ProductName, prompt, "", &answer, 0, 0);
      if (ctx->ErrorNumber) {
        ctx->ErrorNumber = kept;
        Report(ctx, ERR_ENCODED_MEMORY, MSG_EXECUTION_ERROR);
        return 0;
      }
      if (answer.type == TF_ANSI && answer.ansi) {
        lstrcpynA(password, HeapText(ctx, answer.ansi), sizeof password);
        VFree(ctx, answer.ansi);
      }
      passwordLength = strlen(password);
      if (!passwordLength) MessageBeep(0);
    }
    ctx->ErrorNumber = kept;
  }
  bool shortLayout = length >= 8 && b[4] == '\r' && b[5] == '\n' && b[6] == ';' && b[7] == 'E';
  bool longLayout = !shortLayout && length >= 10 && (b[8] == ';' || b[8] == uint8_t(ENCODED_HEADER_BYTE)) && b[9] == 'E';
  if (!shortLayout && !longLayout) {
    Report(ctx, ERR_ENCODED_FORMAT, MSG_EXECUTION_ERROR);
    return 0;
  }
  uint32_t check;
  uint8_t key;
  if (shortLayout) {
    // Check value and key are read before the header is overwritten below. The short layout has a
    // 16-bit check value and its key in byte 3, the long one 32 bits and its key in byte 5.
    check = uint32_t(b[1]) | uint32_t(b[2]) << 8;
    key = b[3];
  } else {
    check = uint32_t(b[1]) | uint32_t(b[2]) << 8 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 24;
    key = b[5];
  }
  bool plainFlag = length > 8 && b[8] == uint8_t(ENCODED_HEADER_BYTE);
  // The header becomes a comment line that ExpandIncludes recognizes. Overwriting it first also
  // matters for the search below: a kind, check or key byte of value 1 would otherwise be taken
  // for the start of the body.
  b[0] = ';';
  b[1] = uint8_t(ENCODED_HEADER_BYTE);
  b[2] = plainFlag ? 'A' : '@';
  b[3] = ' ';
  if (longLayout) b[4] = b[5] = ' ';

  uint64_t bodyStart = length;
  for (uint64_t i = 0; i < length; ++i) {
    if (b[i] == 1) {
      b[i] = ' ';
      bodyStart = i + 1;
      break;
    }
  }
  uint8_t modulus = kind == 2 ? KVX_MODULUS_PASSWORD : KVX_MODULUS_PLAIN;
  uint32_t running = KVX_CHECK_START;
  for (uint64_t run = bodyStart; run < length; run += KVX_RUN) {
    uint64_t n = length - run < uint64_t(KVX_RUN) ? length - run : uint64_t(KVX_RUN);
    for (uint64_t j = 0; j < n; ++j) {
      // j restarts in every run of 1024 bytes, and so does the password. For kind 1, j = 245 gives
      // 245 % 241 = 4, and j = 256 gives 0 again.
      uint8_t x = b[run + j] ^ uint8_t((j & 255) % modulus) ^ key;
      if (passwordLength) x ^= uint8_t(password[j % passwordLength]);
      uint8_t plain = RotateRight(x) ^ key;
      b[run + j] = plain;
      if (shortLayout) running &= 0xFFFF;
      // The sum is taken over decoded bytes, so a wrong password or a changed body normally shows
      // up as a mismatch with the header's check value.
      running += uint32_t(plain ^ KVX_CHECK_XOR);
    }
  }
  if (shortLayout) running &= 0xFFFF;
  SecureZeroMemory(password, sizeof password);
  if (running != check) {
    Report(ctx, ERR_ENCODED_CHECK, MSG_EXECUTION_ERROR);
    return 0;
  }
  return 1;
}

int LoadAndRunBatchFile(BDS *ctx, resultants *result, const char *path) {
  HANDLE f = OpenForReading(path);
  if (f == INVALID_HANDLE_VALUE) {
    ReportDetail(ctx, path, ERR_SCRIPT_NOT_FOUND);
    return 0;
  }
  DWORD high = 0, size = GetFileSize(f, &high);
  if (size == INVALID_FILE_SIZE || high) {
    CloseHandle(f);
    Report(ctx, ERR_SCRIPT_READ, MSG_EXECUTION_ERROR);
    return 0;
  }
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size) + 1);
  if (!h) {
    CloseHandle(f);
    Report(ctx, ERR_SCRIPT_MEMORY, MSG_EXECUTION_ERROR);
    return 0;
  }
  char *text = static_cast<char *>(GlobalLock(h));
  if (!text) {
    CloseHandle(f);
    GlobalFree(h);
    Report(ctx, MSG_LOCK_SCRIPT, MSG_EXECUTION_ERROR);
    return 0;
  }
  DWORD got = 0;
  BOOL ok = ReadFile(f, text, size, &got, nullptr);
  CloseHandle(f);
  // Valid only while h is locked. Message id 0 is for a failure that has been reported already.
  auto fail = [&](uint32_t messageId) {
    GlobalUnlock(h);
    GlobalFree(h);
    if (messageId) Report(ctx, messageId, MSG_EXECUTION_ERROR);
    return 0;
  };
  if (!ok || got != size) return fail(ERR_SCRIPT_READ);
  text[size] = 0;
  // This must precede NormalizeLineEnds: the short layout is recognized by a CR LF in its header,
  // and the body's bytes must be unchanged for decoding.
  if (size && (text[0] == 1 || text[0] == 2 || text[0] == 3) && !DecodeEncodedScript(ctx, text, size)) return fail(0);
  if (size >= 2 && HasUtf16Mark(text) && !UnicodeBufferToAnsi(ctx, text, size)) return fail(ERR_UNICODE_CONVERSION);
  NormalizeLineEnds(text);
  int64_t length = int64_t(strlen(text));
  GlobalUnlock(h);

  char folder[SOURCE_NAME_MAX + 1] = {};
  lstrcpynA(folder, path, sizeof folder);
  char *cut = folder;
  // Cuts behind the last separator: "C:\work\a.txt" leaves "C:\work\", and a bare file name leaves
  // an empty folder. CharNextA steps over whole characters, so the second byte of a double-byte
  // character is not mistaken for a backslash.
  for (char *p = folder; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/') cut = p + 1;
  *cut = 0;
  if ((ctx->IncludeMode & 1) && length) {
    char failed[SOURCE_NAME_MAX + 1];
    length = ExpandIncludes(ctx, &h, path, folder, failed, 0);
    if (length < 1) {
      GlobalFree(h);
      if (length == INCLUDE_NOT_READ) ReportDetail(ctx, failed, ERR_INCLUDE_FAILED);
      else Report(ctx, length == INCLUDE_TOO_DEEP ? ERR_INCLUDE_DEPTH : ERR_INCLUDE_MEMORY, MSG_EXECUTION_ERROR);
      return 0;
    }
  }
  // ExpandIncludes may have replaced the handle, and the earlier pointer ended with its unlock, so
  // the text is locked afresh.
  text = static_cast<char *>(GlobalLock(h));
  if (!text) {
    GlobalFree(h);
    Report(ctx, MSG_LOCK_SCRIPT, MSG_EXECUTION_ERROR);
    return 0;
  }
  // The terminator is scrambled as well, since GetSourceLineInfo unscrambles every byte before it
  // looks for the end. This has to follow the splicing, which moves text and so changes the
  // positions that scrambling depends on.
  ScrambleBuffer(ctx, reinterpret_cast<uint8_t *>(text), uint64_t(length) + 1);
  GlobalUnlock(h);
  int answer = RunStatementLoop(ctx, h, 0, result);
  GlobalFree(h);
  return answer;
}
