/*
 * Reads and writes text files one line at a time, keeping the state of an open file in one of the
 * context's slots. FileOpen takes a slot whose handle is 0, opens the file, settles its encoding
 * and sets up the read buffer; the script gets the handle value, which FindFileSlot turns back
 * into a slot number. Reading and writing are templates over char and wchar_t: ReadLine draws on
 * NextChar, which refills the buffer, and hands the line to SetLineResult. Mode bits in the slot
 * carry the progress from call to call, and FreeSlot makes the slot available again.
 */
#include "builtins/files/file_slots.h"
#include "engine/error_numbers.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include "builtins/data/strings_text.h"
#include "builtins/files/long_paths.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/string_heap.h"
#include "engine/values.h"

namespace {

constexpr uint32_t AUTO_READ_MIN = 4096, AUTO_READ_MAX = 32768;
constexpr size_t UNBUFFERED_LINE = 1280;   // one more than the longest unbuffered line
constexpr char END_TEXT[] = "*EOF*";

// The slot's buffered text and cursor in the form Ch.
template <class Ch>
Ch *&Cursor(FileSlot &s) {
  if constexpr (sizeof(Ch) == 1) return s.ansiCursor;
  else return s.wideCursor;
}
// FileOpen sets only the pointers that fit the encoding it found, so a buffered read needs Ch to
// be wchar_t for encoding 1 or 2 and char for 0.
template <class Ch>
Ch *Start(FileSlot &s) {
  if constexpr (sizeof(Ch) == 1) return s.ansiStart;
  else return s.wideStart;
}

// Exchanges the two bytes of a UTF-16 unit, 0x0041 becoming 0x4100. The exchange undoes itself, so
// reading and writing big-endian files share it.
template <class Ch>
Ch Swapped(Ch c) {
  if constexpr (sizeof(Ch) == 1) return c;
  else return Ch(((c & 0xFF) << 8) | ((c >> 8) & 0xFF));
}

// The next character of the slot's file: 1 with it, 0 at the end, -1 when the read failed.
template <class Ch>
int NextChar(FileSlot &s, Ch *out) {
  const bool swap = s.encoding == 2;
  if (!s.bufferSize) {
    Ch c;
    DWORD got = 0;
    if (!ReadFile(HANDLE(s.handle), &c, sizeof c, &got, nullptr)) return -1;
    if (got < sizeof c) return 0;   // a dangling odd byte ends a UTF-16 file
    *out = swap ? Swapped(c) : c;
    return 1;
  }
  Ch *&cursor = Cursor<Ch>(s);
  // A NUL at the cursor means the buffer is used up. This is a loop because a block made up of
  // NULs alone leaves nothing after filtering, and the next block must then be read.
  while (!*cursor) {
    Ch *start = Start<Ch>(s);
    DWORD got = 0;
    if (!ReadFile(HANDLE(s.handle), start, DWORD(s.bufferSize * sizeof(Ch)), &got, nullptr)) return -1;
    const size_t units = got / sizeof(Ch);
    if (!units) {
      start[0] = 0;
      cursor = start;
      return 0;
    }
    // NUL characters cannot stand in a line: they go now.
    size_t kept = 0;
    for (size_t k = 0; k < units; ++k) {
      Ch c = swap ? Swapped(start[k]) : start[k];
      if (c) start[kept++] = c;
    }
    // The terminator always has room, even after a full block: FileOpen allocates one unit more
    // than bufferSize.
    start[kept] = 0;
    cursor = start;
  }
  *out = *cursor++;
  return 1;
}

// The line becomes the result in the form the slot asks for; 3096 when the heap is full.
template <class Ch>
void SetLineResult(BDS *ctx, resultants *result, const FileSlot &s, const Ch *line, size_t units) {
  const bool wideFile = sizeof(Ch) == 2;
  if (bool(s.unicodeResult) == wideFile) {
    SetResultText<Ch>(ctx, result, line, units);
    return;
  }
  uint64_t off;
  // The conversions get no length, so the line must already end in a NUL.
  if constexpr (sizeof(Ch) == 1) off = HeapWideFromAnsi(ctx, line);
  else off = HeapAnsiFromWide(ctx, line);
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  SetTextOffset(*result, off, wideFile ? TF_ANSI : TF_WIDE);
}

// Collects characters up to a line feed. The end is reported in steps: for a file holding "abc",
// CR LF, "de", the calls give "abc", then "de" with SLOT_END_SEEN set, then "*EOF*", and after
// that ERR_READ_PAST_END.
template <class Ch>
void ReadLine(BDS *ctx, resultants *result, int32_t slot) {
  FileSlot &s = ctx->FileSlots[slot];
  if (!(s.mode & SLOT_READ)) {
    ctx->ErrorNumber = ERR_NOT_FOR_READING;
    return;
  }
  if (s.mode & SLOT_END_RETURNED) {
    ctx->ErrorNumber = ERR_READ_PAST_END;
    return;
  }
  Ch endText[sizeof END_TEXT];
  for (size_t k = 0; k < sizeof END_TEXT; ++k) endText[k] = Ch(END_TEXT[k]);
  if (s.mode & SLOT_END_SEEN) {
    s.mode |= SLOT_END_RETURNED;
    SetLineResult(ctx, result, s, endText, sizeof END_TEXT - 1);
    return;
  }
  // A buffered line holds up to size - 1 characters; should its block not be had, the line is
  // held to the unbuffered limit while the buffer goes on feeding it.
  Ch fallback[UNBUFFERED_LINE + 1];
  Ch *line = fallback;
  size_t limit = UNBUFFERED_LINE;
  if (s.bufferSize) {
    line = static_cast<Ch *>(malloc((size_t(s.bufferSize) + 1) * sizeof(Ch)));
    if (line) limit = s.bufferSize;
    else {
      line = fallback;
      limit = std::min<size_t>(s.bufferSize, UNBUFFERED_LINE);
    }
  }
  size_t n = 0;
  bool atEnd = false, failed = false;
  for (;;) {
    Ch c = 0;
    int got = NextChar(s, &c);
    if (got < 0) {
      ctx->ErrorNumber = ERR_READ_PAST_END;
      failed = true;
      break;
    }
    if (!got || c == 26) {   // Ctrl+Z ends the file whatever follows
      atEnd = true;
      break;
    }
    if (c == '\n') break;
    // Carriage returns are dropped wherever they stand, not just before a line feed. NULs can
    // arrive here only from an unbuffered file, since the buffered path has already removed them.
    if (c == '\r' || !c) continue;
    line[n++] = c;
    // Reaching the limit is already the error, so a line has at most limit - 1 characters and the
    // NUL stored after the loop fits.
    if (n == limit) {
      ctx->ErrorNumber = ERR_LINE_TOO_LONG;
      failed = true;
      break;
    }
  }
  if (!failed) {
    if (atEnd) {
      s.mode |= SLOT_END_SEEN;
      // With no text before the end, this very call returns the end text, so both bits are set and
      // the next call is the error.
      if (!n) s.mode |= SLOT_END_RETURNED;
    }
    if (atEnd && !n) SetLineResult(ctx, result, s, endText, sizeof END_TEXT - 1);
    else {
      line[n] = 0;
      SetLineResult(ctx, result, s, line, n);
    }
  }
  if (line != fallback) free(line);
}

// Writes the text and then the terminator chosen by LineTerminator. A null text counts as empty,
// so only the terminator is written.
template <class Ch>
void WriteLine(BDS *ctx, int32_t slot, const Ch *text) {
  FileSlot &s = ctx->FileSlots[slot];
  if (!(s.mode & SLOT_WRITE)) {
    ctx->ErrorNumber = ERR_NOT_FOR_WRITING;
    return;
  }
  HANDLE file = HANDLE(s.handle);
  DWORD done = 0;
  if constexpr (sizeof(Ch) == 2) {
    // The mark belongs at the start of the file, so it is skipped once SLOT_WRITTEN shows that a
    // line has gone out.
    if ((s.mode & SLOT_MARK_WANTED) && !(s.mode & SLOT_WRITTEN)) {
      const uint8_t mark[2] = {0xFF, 0xFE};
      WriteFile(file, mark, 2, &done, nullptr);
    }
  }
  size_t units = 0;
  if (text)
    while (text[units]) ++units;
  BOOL ok = TRUE;
  if (units) {
    if (sizeof(Ch) == 2 && s.encoding == 2) {
      // A big-endian file is continued in its own byte order, a piece at a time.
      Ch piece[1024];
      // The caller's text is const, so the swapping is done in a copy: 2500 units go out as 1024,
      // 1024 and 452.
      for (size_t at = 0; ok && at < units; at += std::size(piece)) {
        const size_t n = std::min(units - at, std::size(piece));
        for (size_t k = 0; k < n; ++k) piece[k] = Swapped(text[at + k]);
        ok = WriteFile(file, piece, DWORD(n * sizeof(Ch)), &done, nullptr);
      }
    } else {
      ok = WriteFile(file, text, DWORD(units * sizeof(Ch)), &done, nullptr);
    }
  }
  if (!ok) {
    LogApiError(ctx, GetLastError(), "WriteFile", 1);
    ctx->ErrorNumber = ERR_WRITE_FAILED;
    return;
  }
  s.mode |= SLOT_WRITTEN;
  static constexpr char terminators[][3] = {"", "\r\n", "\n", "\r", "\t"};
  const int32_t t = ctx->LineTerminator;
  // A LineTerminator outside 1 to 4 adds nothing, so successive writes join up on one line.
  const char *end = t >= 1 && t <= 4 ? terminators[t] : "";
  Ch term[2];
  size_t termUnits = 0;
  for (; end[termUnits]; ++termUnits)
    term[termUnits] = sizeof(Ch) == 2 && s.encoding == 2 ? Swapped(Ch(end[termUnits])) : Ch(end[termUnits]);
  if (termUnits) WriteFile(file, term, DWORD(termUnits * sizeof(Ch)), &done, nullptr);
}

// The text pointers point into the locked block and die with it; resetting the whole slot clears
// them and sets the handle to 0, which marks the slot free.
void FreeSlot(FileSlot &s) {
  if (s.handle) CloseHandle(HANDLE(s.handle));
  if (s.buffer) {
    GlobalUnlock(s.buffer);
    GlobalFree(s.buffer);
  }
  s = FileSlot{};
}

// Retries after a sharing violation and the wait before each: -1 without end.
struct Retries {
  int64_t count;
  DWORD wait;
};
// Short timeouts are cut into 20 waits so that a released file is noticed sooner: 5 gives 20 waits
// of 250 ms, 5 seconds in all, while 30 gives 30 waits of one second. Zero and negative values
// other than -1 mean a single attempt.
Retries RetriesOf(int32_t timeout) {
  if (timeout == -1) return {-1, 1000};
  if (timeout <= 0) return {0, 0};
  if (timeout < 20) return {20, DWORD(timeout) * 50};
  return {timeout, 1000};
}

HANDLE OpenFor(BDS *ctx, const wchar_t *path, bool write, DWORD disposition) {
  const DWORD share = DWORD(write ? ctx->FileWriteShareMode : ctx->FileReadShareMode);
  return CreateFileW(path, write ? GENERIC_WRITE : GENERIC_READ, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The encoding its first two bytes give a file: 1 FF FE, 2 FE FF, else 0; *read the bytes read.
uint32_t MarkOf(HANDLE file, DWORD *read) {
  uint8_t head[2] = {};
  *read = 0;
  if (!ReadFile(file, head, 2, read, nullptr)) *read = 0;
  if (*read == 2 && head[0] == 0xFF && head[1] == 0xFE) return 1;
  if (*read == 2 && head[0] == 0xFE && head[1] == 0xFF) return 2;
  return 0;
}

}  // namespace

int FindFileSlot(BDS *ctx, int32_t handle) {
  // The script holds only 32 bits of the handle. Widening with the sign restores the 64-bit value
  // kept in the slot, so the comparison also works for values with the top bit set.
  const auto wanted = uint64_t(int64_t(handle));
  if (!wanted) return -1;   // every free slot holds 0
  for (int slot = 0; slot < FILE_SLOT_COUNT; ++slot)
    if (ctx->FileSlots[slot].handle == wanted) return slot;
  return -1;
}

uint32_t FileReadBufferSize(BDS *, HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return AUTO_READ_MIN;
  return uint32_t(std::clamp<LONGLONG>(size.QuadPart, AUTO_READ_MIN, AUTO_READ_MAX));
}

void FileOpen(BDS *ctx, resultants *result, const wchar_t *name, const char *mode, int32_t unicode,
              int32_t timeout) {
  int slot = 0;
  while (slot < FILE_SLOT_COUNT && ctx->FileSlots[slot].handle) ++slot;
  if (slot == FILE_SLOT_COUNT) {
    ctx->ErrorNumber = ERR_TOO_MANY_FILES;
    return;
  }
  // Compared without regard to case; the script's own text is left as it is.
  const char *m = mode ? mode : "";
  const bool read = !lstrcmpiA(m, "READ"), append = !lstrcmpiA(m, "APPEND");
  if (!read && !append && lstrcmpiA(m, "WRITE")) {
    ctx->ErrorNumber = ERR_BAD_MODE;
    return;
  }
  LongPathBuffer path;
  if (!LongPathSet(ctx, &path, name ? name : L"", PLAIN_LIMIT_FILE)) return;

  Retries retries = RetriesOf(timeout);
  // Keeps the system from putting up its own box for a critical error such as a drive that is not
  // ready. The mode belongs to the whole process, so it is put back as soon as the attempts are
  // over.
  const UINT keptMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  uint32_t probedEncoding = 0;
  bool probedContent = false;
  if (append) {
    // The handle used for appending has write access only and cannot be read, so the existing mark
    // is looked up through a separate handle first.
    HANDLE probe = OpenFor(ctx, path.text, false, OPEN_EXISTING);
    if (probe != INVALID_HANDLE_VALUE) {
      DWORD got = 0;
      probedEncoding = MarkOf(probe, &got);
      probedContent = got > 0;
      CloseHandle(probe);
    }
  }
  const DWORD disposition = read ? OPEN_EXISTING : append ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE file;
  DWORD error = 0;
  for (;;) {
    file = OpenFor(ctx, path.text, !read, disposition);
    if (file != INVALID_HANDLE_VALUE) break;
    // Taken at once, because later calls may change the last error before it is logged.
    error = GetLastError();
    // Only a sharing violation is worth waiting for; other errors end the attempts at once. A
    // count of -1 is never decremented and so never runs out.
    if (error != ERROR_SHARING_VIOLATION || !retries.count || ctx->TerminateFlag) break;
    if (retries.count > 0) --retries.count;
    WaitWithMessages(ctx, retries.wait);
  }
  SetErrorMode(keptMode);
  // The flag can be set during a wait, and the loop tries the file once more before looking at it.
  // The file may therefore be open here and has to be closed, as no slot owns it yet.
  if (ctx->TerminateFlag) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return;
  }
  if (file == INVALID_HANDLE_VALUE) {
    LogApiError(ctx, error, "CreateFile", 1);
    ctx->ErrorNumber = ERR_OPEN_FAILED;
    return;
  }

  FileSlot &s = ctx->FileSlots[slot];
  s = FileSlot{};
  s.handle = uint64_t(file);
  s.mode = read ? SLOT_READ : SLOT_WRITE;
  if (read) {
    DWORD got = 0;
    s.encoding = MarkOf(file, &got);
    // Without a mark the two bytes are text and must be read again; with one, the position stays
    // just behind it.
    if (!s.encoding) SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    s.unicodeResult = unicode != 0;
    const int32_t setting = ctx->FileBufferSize;
    // With setting 0, or when the block cannot be had, bufferSize stays 0 and NextChar reads the
    // file one character at a time.
    if (setting) {
      const uint32_t size = setting > 0 ? uint32_t(setting) : FileReadBufferSize(ctx, file);
      const size_t unit = s.encoding ? sizeof(wchar_t) : 1;
      // The size counts characters, not bytes: 10000 for a UTF-16 file takes 10001 * 2 = 20002
      // bytes.
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T(size) + 1) * unit);
      void *p = block ? GlobalLock(block) : nullptr;
      if (p) {
        s.buffer = block;
        s.bufferSize = size;
        if (s.encoding) {
          s.wideStart = s.wideCursor = static_cast<wchar_t *>(p);
          // An empty text at the cursor makes the first NextChar load a block.
          s.wideStart[0] = 0;
        } else {
          s.ansiStart = s.ansiCursor = static_cast<char *>(p);
          s.ansiStart[0] = 0;
        }
      } else if (block) {
        GlobalFree(block);
      }
    }
  } else {
    LARGE_INTEGER end{};
    // OPEN_ALWAYS leaves the position at the start, where writing would replace existing text; the
    // move also yields the file's length for the test below.
    if (append) SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END);
    if (append && !probedContent && end.QuadPart) {
      // The probe could not look (the file was held while it tried): no mark goes into the middle.
      s.encoding = unicode ? 1 : 0;
    } else if (append && probedContent) {
      // Existing content decides the encoding here, and the unicode argument is ignored, so that
      // one file does not mix two forms.
      s.encoding = probedEncoding;
    } else {
      s.encoding = unicode ? 1 : 0;
      if (unicode) s.mode |= SLOT_MARK_WANTED;
    }
  }
  result->i = int32_t(uint64_t(file));
  result->type = TF_INT | TF_FILEHANDLE;
}

void FileReadA(BDS *ctx, resultants *result, int32_t slot) { ReadLine<char>(ctx, result, slot); }
void FileReadW(BDS *ctx, resultants *result, int32_t slot) { ReadLine<wchar_t>(ctx, result, slot); }
void FileWriteA(BDS *ctx, int32_t slot, const char *text) { WriteLine<char>(ctx, slot, text); }
void FileWriteW(BDS *ctx, int32_t slot, const wchar_t *text) { WriteLine<wchar_t>(ctx, slot, text); }

void FileClose(BDS *ctx, resultants *handle) {
  const int slot = FindFileSlot(ctx, handle->i);
  if (slot < 0) {
    ctx->ErrorNumber = ERR_CLOSE_NOT_OPEN;
    return;
  }
  FreeSlot(ctx->FileSlots[slot]);
}

// The slots are reset in place, so calling this again finds nothing left to close.
void CloseAllFileSlots(BDS *ctx) {
  for (FileSlot &s : ctx->FileSlots)
    if (s.handle || s.buffer) FreeSlot(s);
}
