// Array and map files: the line reader, the CSV field splitter, and the builtins that read and
// write one element per line or CSV lines.
#include "builtins/data/array_files.h"
#include "engine/error_numbers.h"
#include "builtins/data/arrays.h"
#include "builtins/data/element_text.h"
#include "builtins/data/item_lists.h"
#include "builtins/data/maps.h"
#include "builtins/files/file_slots.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// A map of this many lines or more would outgrow what its bucket count can describe.
constexpr uint64_t MAP_LINES_MAX = 0x99999999u;
// Shorter texts gather in a buffer of this size before a write; a text longer than the whole
// buffer goes to the system on its own.
constexpr size_t WRITE_BUFFER = 65536;

// SetErrorMode applies to the whole process, so the former mode is put back whether or not the
// open worked. While it is in force, a drive without a disk makes CreateFileA fail instead of
// showing a message box. A null name is opened as the empty name, which fails like any bad name.
HANDLE OpenWithoutCriticalBoxes(const char *file, DWORD access, DWORD share, DWORD disposition) {
  const UINT kept = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE h = CreateFileA(file ? file : "", access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(kept);
  return h;
}

// A reader that closes itself.
struct ScopedReader : LineReader {
  // The destructor also runs after an open that failed halfway, when the file and some of the
  // blocks may already be held; LineFileClose copes with each of these states.
  ~ScopedReader() { LineFileClose(this); }
};

// Answers false so that a caller can set the error and leave in one statement. Where an int is
// returned the false becomes 0.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

// A line error of a pass: the line number goes with the errors that concern a line.
void ReportLineFailure(BDS *ctx, int64_t line) {
  // Read errors and NUL bytes are left without a line number; only a line that is too long or
  // invalid CSV gets one.
  if (ctx->ErrorNumber == ERR_LINE_TOO_LONG || ctx->ErrorNumber == ERR_BAD_CSV_LINE) ReportCsvLineError(ctx, line);
}

// A heap copy of a text; 0 with 3096.
uint64_t CopyToHeap(BDS *ctx, const char *text, size_t length) {
  // The extra byte is for the closing NUL. HeapBase is read only after the allocation, so the
  // address is right even if allocating moved the heap. The callers pass text from buffers outside
  // the string heap.
  uint64_t off = VMalloc(ctx, length + 1);
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  char *d = reinterpret_cast<char *>(ctx->HeapBase + off);
  memcpy(d, text, length);
  d[length] = 0;
  return off;
}

// The callers pass elements of an array they have just made, so no earlier value is released here.
// On failure the element stays as it was.
bool SetElementText(BDS *ctx, StoredValue &element, const char *text, size_t length) {
  uint64_t off = CopyToHeap(ctx, text, length);
  if (!off) return false;
  SetTextOffset(element, off, TF_ANSI);
  return true;
}

// ProbeReadable answers nonzero for memory that cannot be read. The count is widened before the
// multiplication so that the byte size of a large array does not wrap at 32 bits.
bool ElementsReadable(BDS *ctx, const ArrayHeader *a) {
  if (a->elements && !ProbeReadable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE)) return true;
  return Fail(ctx, ERR_ARRAY_ACCESS);
}

// The first pass of a reader: counts the lines, checking each with check(line) when given.
template <class Check>
bool CountLines(BDS *ctx, LineReader &reader, uint64_t &lines, Check &&check) {
  // The failing line is not yet counted, hence the + 1 in its report: after two good lines, lines
  // is 2 and the third is reported as 3. A read error skips the check, since the line is then
  // incomplete.
  lines = 0;
  for (;;) {
    int got = LineFileReadLine(ctx, &reader);
    if (got == 0) return true;
    if (got < 0 || !check(reader.line)) {
      ReportLineFailure(ctx, int64_t(lines) + 1);
      return false;
    }
    ++lines;
  }
}

// The fields of a line by the CSV rules; false (1808) for an invalid line.
bool CsvFieldCount(BDS *ctx, const char *line, const char *delimiter, uint32_t &fields) {
  // The counter reports an invalid line through ErrorNumber, not through its answer. Comparing
  // with the value from before the call keeps an error that was already pending from being blamed
  // on this line.
  const uint16_t pending = ctx->ErrorNumber;
  int32_t n = ItemCountCsvA(ctx, line, 0, delimiter);
  if (ctx->ErrorNumber != pending) return Fail(ctx, ERR_BAD_CSV_LINE);
  fields = uint32_t(n);
  return true;
}

// Writes through a buffer; counts the bytes the system took. A failed write is 1802.
class FileWriter {
 public:
  // CREATE_ALWAYS empties an existing file, so the writers check their arguments before they
  // construct this object. A constructor cannot answer a failure; Opened must be asked before the
  // first Put.
  FileWriter(BDS *ctx, const char *file) : ctx_(ctx) {
    file_ = OpenWithoutCriticalBoxes(file, GENERIC_WRITE, DWORD(ctx->FileWriteShareMode), CREATE_ALWAYS);
    // Running out of memory here is no error: with a null buffer each Put goes straight to the
    // file.
    buffer_.reset(new (std::nothrow) char[WRITE_BUFFER]);
    // With a setting outside 1 to 4 lines get no terminator and run together in the file.
    switch (ctx->LineTerminator) {
      case 1: terminator_ = "\r\n"; break;
      case 2: terminator_ = "\n"; break;
      case 3: terminator_ = "\r"; break;
      case 4: terminator_ = "\t"; break;
      default: terminator_ = ""; break;
    }
  }
  // Closing does not write what still waits in the buffer; Finish has to be called for that.
  ~FileWriter() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  FileWriter(const FileWriter &) = delete;
  FileWriter &operator=(const FileWriter &) = delete;

  // False with 1800 when the file could not be created.
  bool Opened() const { return file_ != INVALID_HANDLE_VALUE || Fail(ctx_, ERR_OPEN); }
  // Order in the file is kept because waiting bytes go out before a text that does not fit. With
  // 65000 bytes waiting, a text of 600 would make 65600, over 65536, so the buffer is flushed
  // first and the text starts a new one.
  bool Put(const char *text, size_t length) {
    if (!buffer_) return WriteOut(text, length);
    if (used_ + length > WRITE_BUFFER && !Flush()) return false;
    if (length > WRITE_BUFFER) return WriteOut(text, length);
    memcpy(buffer_.get() + used_, text, length);
    used_ += length;
    return true;
  }
  bool Put(const char *text) { return Put(text, strlen(text)); }
  // The text with every double quote doubled.
  bool PutQuoted(const char *text) {
    // Each piece ends with the quote it found, and one more quote follows it: a"b is put as a",
    // then ", then b, giving a""b.
    for (const char *quote; (quote = strchr(text, '"')); text = quote + 1)
      if (!Put(text, size_t(quote + 1 - text)) || !Put("\"", 1)) return false;
    return Put(text);
  }
  bool EndLine() { return Put(terminator_); }
  // The buffer counts as empty even after a failed write, so the same bytes are not tried again by
  // Finish. Without a buffer used_ stays 0 and WriteOut does nothing.
  bool Flush() {
    bool ok = WriteOut(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }
  // The bytes written, after the buffer went out.
  int32_t Finish() {
    // The answer of Flush is not needed: a failure is already in ErrorNumber, and written_ holds
    // what reached the system. Writers call this after a broken-off loop too, so the lines
    // gathered before the error still go out.
    Flush();
    return int32_t(written_);
  }

 private:
  // WriteFile takes a 32-bit length, so longer data goes out in parts of at most 1 GiB. A write
  // that takes fewer bytes than asked counts as failed, but the bytes it did take are still added
  // to the total.
  bool WriteOut(const char *data, size_t length) {
    while (length) {
      DWORD part = DWORD(std::min<size_t>(length, 1u << 30)), done = 0;
      if (!WriteFile(file_, data, part, &done, nullptr) || done != part) {
        written_ += done;
        return Fail(ctx_, ERR_WRITE);
      }
      written_ += done;
      data += done;
      length -= done;
    }
    return true;
  }
  BDS *ctx_;
  HANDLE file_;
  // Null when the allocation failed; Put then bypasses it.
  std::unique_ptr<char[]> buffer_;
  // Bytes waiting in buffer_, from 0 to WRITE_BUFFER.
  size_t used_ = 0;
  // Bytes the system has taken; those still in the buffer are not included until a flush.
  uint64_t written_ = 0;
  const char *terminator_;
};

// Hands the ANSI text of a value (empty when undefined) to use; false with 3056 (or the heap's
// 3096) when it has none, else what use answers.
template <class Use>
bool WithValueText(BDS *ctx, const StoredValue &value, Use &&use) {
  // An undefined value needs no conversion and counts as the empty text.
  if (!value.type) return use("");
  // The converted text lives only until this function returns, so use must write or copy it and
  // not keep the pointer.
  ElementText<AnsiText> text(ctx, value);
  if (!text.text()) {
    // A full heap stays the reported cause; any other failure to get a text is reported as a value
    // that is not a string.
    if (ctx->ErrorNumber != ERR_HEAP_FULL) ctx->ErrorNumber = ERR_NOT_STRING;
    return false;
  }
  return use(text.text());
}

// The CSV writers' quoting: on unless option bit 2 is set; the separator then closes and opens
// the quotes around the delimiter.
struct CsvStyle {
  // With quoting and a comma, the separator is the three characters "," and a NUL, which fills the
  // array. Open and Close supply the outer quotes, so the fields a and b"c come out as "a","b""c".
  bool quoting;
  char separator[4];
  CsvStyle(char delimiter, int32_t options) : quoting(!(options & 2)) {
    if (quoting) separator[0] = '"', separator[1] = delimiter, separator[2] = '"', separator[3] = 0;
    else separator[0] = delimiter, separator[1] = 0;
  }
  // Without quoting the text goes out unchanged, even when it contains the delimiter or a quote.
  bool Field(FileWriter &out, const char *text) const { return quoting ? out.PutQuoted(text) : out.Put(text); }
  bool Open(FileWriter &out) const { return !quoting || out.Put("\"", 1); }
  bool Close(FileWriter &out) const { return (!quoting || out.Put("\"", 1)) && out.EndLine(); }
};

// Moves the result to the integer 0 after a map reader's failure.
void DropMapResult(BDS *ctx, resultants *result) {
  // The array goes first, while the cell still points at it; the integer 0 then replaces the
  // pointer, so the result never refers to a freed block.
  if (CellArray(result)) FreeMyArray(ctx, &result->ansi, 1);
  InitTempValue(result, 0);
}

}  // namespace

// ---- The line reader ----

int LineFileOpen(BDS *ctx, LineReader *r, const char *file, char nulReplacement, int nulAllowed) {
  // After a failure the reader may hold the file and some of the blocks. Nothing is undone here,
  // because LineFileClose releases whatever was obtained.
  r->nulReplacement = nulReplacement;
  r->nulAllowed = nulAllowed != 0;
  r->file = OpenWithoutCriticalBoxes(file, GENERIC_READ, DWORD(ctx->FileReadShareMode), OPEN_EXISTING);
  if (r->file == INVALID_HANDLE_VALUE) return Fail(ctx, ERR_OPEN);
  // A positive FileBufferSize in the context decides; otherwise the size is chosen for this file.
  // The same number bounds both a read and a line.
  r->limit = ctx->FileBufferSize >= 1 ? uint32_t(ctx->FileBufferSize) : FileReadBufferSize(ctx, r->file);
  char **texts[3] = {&r->chunk, &r->raw, &r->line};
  for (int k = 0; k < 3; ++k) {
    // One byte more than a full read leaves room for the closing NUL.
    r->blocks[k] = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(r->limit) + 1);
    *texts[k] = r->blocks[k] ? static_cast<char *>(GlobalLock(r->blocks[k])) : nullptr;
    if (!*texts[k]) return Fail(ctx, ERR_NO_MEMORY);
  }
  // With scan equal to chunkLength the chunk counts as used up, so the first LineFileReadLine
  // begins with a read.
  r->chunk[0] = r->line[0] = 0;
  r->chunkLength = r->scan = r->lineLength = 0;
  return 1;
}

// The chunk and the scan position survive between calls, so one read can serve many lines and one
// line can span several reads. The text in line is overwritten by the next call.
int LineFileReadLine(BDS *ctx, LineReader *r) {
  r->lineLength = 0;
  r->line[0] = 0;
  for (;;) {
    while (r->scan < r->chunkLength) {
      const char c = r->chunk[r->scan++];
      if (c == '\n') {
        r->line[r->lineLength] = 0;
        return 1;
      }
      // Carriage returns are skipped before the length test, so they take no room in the line.
      if (c == '\r') continue;
      // A line holds at most limit - 1 characters. With a limit of 8, seven characters followed by
      // LF pass, while an eighth character is error 1591.
      if (r->lineLength + 1 >= r->limit) {
        r->line[r->lineLength] = 0;
        ctx->ErrorNumber = ERR_LINE_TOO_LONG;
        return -1;
      }
      r->line[r->lineLength++] = c;
    }
    DWORD got = 0;
    if (!ReadFile(r->file, r->raw, r->limit, &got, nullptr)) {
      ctx->ErrorNumber = ERR_READ;
      return -1;
    }
    // Text left at the end of the file without a line feed is still a line, but a final line feed
    // starts no further one: "a\nb" and "a\nb\n" both give two lines.
    if (!got) {
      r->line[r->lineLength] = 0;
      return r->lineLength ? 1 : 0;
    }
    // NUL bytes are replaced or dropped on the way from raw to chunk. The result is never longer
    // than what was read, so it fits; if nothing is left, the outer loop simply reads again.
    size_t n = 0;
    for (DWORD i = 0; i < got; ++i) {
      char b = r->raw[i];
      if (!b) {
        if (!r->nulAllowed) {
          ctx->ErrorNumber = ERR_NUL_IN_FILE;
          return -1;
        }
        if (!(b = r->nulReplacement)) continue;
      }
      r->chunk[n++] = b;
    }
    r->chunk[n] = 0;
    r->chunkLength = n;
    r->scan = 0;
  }
}

// Works on a reader that was opened only in part, and may be called twice, since each block and
// the handle are reset once released. The text pointers lead into the blocks and are cleared with
// them.
void LineFileClose(LineReader *r) {
  for (HGLOBAL &block : r->blocks) {
    if (!block) continue;
    GlobalUnlock(block);
    GlobalFree(block);
    block = nullptr;
  }
  r->chunk = r->raw = r->line = nullptr;
  if (r->file != INVALID_HANDLE_VALUE) CloseHandle(r->file);
  r->file = INVALID_HANDLE_VALUE;
}

// The output is emptied before anything else, so at the end of the line the caller finds an empty
// field there; MapFileGetCsv relies on this for a key without a value.
int SplitCsvLine(BDS *ctx, const char **cursor, int32_t flags, char delimiter, char *out) {
  const char *p = *cursor;
  out[0] = 0;
  if (!*p) return 0;
  // A null end means that the field is not valid CSV; the cursor then stays where it was.
  const char *end = CsvFieldEndA(p, delimiter);
  if (!end) {
    ctx->ErrorNumber = ERR_BAD_CSV_LINE;
    return -1;
  }
  CsvFieldTextA(p, end, delimiter, flags, out);
  *cursor = *end ? end + 1 : end;
  // For "a,b" the first call leaves the cursor on b and the second on the closing NUL, so the
  // third answers 0. After "a," the second call already answers 0: the empty field behind a last
  // delimiter is not delivered, and the callers fill it in.
  return 1;
}

void ReportCsvLineError(BDS *ctx, int64_t line) {
  char format[300], number[34], text[340];
  // Without the message text no line information is added; the error number itself stands.
  if (!LoadMyString(ctx, MSG_LINE_NUMBER, format, sizeof format)) return;
  Int64ToTextA(line, number, 10);
  // The text comes from the string table (or a language file): only its %d is replaced.
  const char *mark = strstr(format, "%d");
  // The text is pieced together and not used as a printf format, so other percent signs in a
  // translation stay as they are. Without a %d the message goes out with no line number.
  if (mark) {
    size_t head = size_t(mark - format);
    memcpy(text, format, head);
    text[head] = 0;
    strcat(text, number);
    strncat(text, mark + 2, sizeof text - strlen(text) - 1);
  } else {
    lstrcpynA(text, format, sizeof text);
  }
  AddMoreErrorInfoA(ctx, text);
}

// ---- Readers ----

void ArrayFileGet(BDS *ctx, resultants *result, const char *file, const char *nulReplacement, int32_t extra) {
  // The replacement is at most one character. Null or an empty text gives 0, which makes the
  // reader drop NUL bytes.
  if (nulReplacement && strlen(nulReplacement) > 1) {
    ctx->ErrorNumber = ERR_NUL_CHAR;
    return;
  }
  const char replacement = nulReplacement ? nulReplacement[0] : 0;
  uint64_t lines;
  {
    // The inner block closes the file and frees the buffers of the counting pass before the second
    // pass opens the file again.
    ScopedReader counter;
    if (!LineFileOpen(ctx, &counter, file, replacement, 1)) return;
    if (!CountLines(ctx, counter, lines, [](const char *) { return true; })) return;
  }
  // A size beyond what a dimension can take is the array maker's error, never a wrapped count.
  const uint64_t size = std::min<uint64_t>(lines + uint64_t(std::max(extra, 0)), 0xFFFFFFFFu);
  // Three lines and an extra of 2 make five elements, of which the fill touches only the first
  // three. An empty file ends here with the array already made.
  if (CreateMyArray(ctx, result, uint32_t(size), 0, 0, 0, 0, 0, 1) < 0 || !lines) return;
  ArrayHeader *a = CellArray(result);
  ScopedReader reader;
  if (!LineFileOpen(ctx, &reader, file, replacement, 1) || !ElementsReadable(ctx, a)) return;
  // The file may have changed between the passes. Lines beyond the counted ones are not read, and
  // a shorter file ends the fill early without an error. After a failure the result keeps the
  // array as far as it was filled.
  for (uint64_t k = 0; k < lines; ++k) {
    int got = LineFileReadLine(ctx, &reader);
    if (got <= 0) {
      if (got < 0) ReportLineFailure(ctx, int64_t(k) + 1);
      return;
    }
    if (!SetElementText(ctx, a->elements[k], reader.line, reader.lineLength)) return;
  }
}

void ArrayFileGetCsv(BDS *ctx, resultants *result, const char *file, int32_t flags, const char *delimiter,
                     int32_t extraRows, int32_t extraColumns) {
  if (!IsCsvDelimiterA(delimiter)) {
    ctx->ErrorNumber = ERR_INVALID_DELIMITER;
    return;
  }
  uint64_t rows;
  uint32_t columns = 0;
  {
    ScopedReader counter;
    if (!LineFileOpen(ctx, &counter, file, 0, 0)) return;
    // Checks each line and keeps the largest field count, so shorter lines are allowed and the
    // widest sets the number of columns.
    auto widest = [&](const char *line) {
      uint32_t n;
      if (!CsvFieldCount(ctx, line, delimiter, n)) return false;
      columns = std::max(columns, n);
      return true;
    };
    if (!CountLines(ctx, counter, rows, widest)) return;
  }
  const uint64_t d1 = std::min<uint64_t>(rows + uint64_t(std::max(extraRows, 0)), 0xFFFFFFFFu);
  const uint64_t d2 = std::min<uint64_t>(uint64_t(columns) + uint64_t(std::max(extraColumns, 0)), 0xFFFFFFFFu);
  if (CreateMyArray(ctx, result, uint32_t(d1), uint32_t(d2), 0, 0, 0, 0, 2) < 0 || !rows) return;
  ArrayHeader *a = CellArray(result);
  ScopedReader reader;
  if (!LineFileOpen(ctx, &reader, file, 0, 0) || !ElementsReadable(ctx, a)) return;
  // A line is shorter than the limit, so no field of it can overflow this buffer.
  std::unique_ptr<char[]> field(new (std::nothrow) char[size_t(reader.limit) + 1]);
  if (!field) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  // Without extra columns an array of empty lines has the one dimension of its rows.
  const uint64_t stride = a->dimCount > 1 ? a->dims[1] : 1;
  // The stride includes the extra columns: with 3 fields and 2 extra columns it is 5, and row 2
  // starts at element 10.
  for (uint64_t r = 0; r < rows; ++r) {
    int got = LineFileReadLine(ctx, &reader);
    if (got <= 0) {
      if (got < 0) ReportLineFailure(ctx, int64_t(r) + 1);
      return;
    }
    StoredValue *row = a->elements + r * stride;
    const char *cursor = reader.line;
    uint32_t c = 0;
    // Fields beyond the counted columns, possible only if the file changed since the first pass,
    // are ignored.
    for (; c < columns; ++c) {
      int split = SplitCsvLine(ctx, &cursor, flags, delimiter[0], field.get());
      if (split < 0) return ReportLineFailure(ctx, int64_t(r) + 1);
      if (!split) break;
      if (!SetElementText(ctx, row[c], field.get(), strlen(field.get()))) return;
    }
    // A short line is filled up with empty strings, not undefined elements: "a,b" in a file three
    // fields wide gives a, b and an empty string. The extra columns are not touched.
    for (; c < columns; ++c)
      if (!SetElementText(ctx, row[c], "", 0)) return;
  }
}

void MapFileGetCsv(BDS *ctx, resultants *result, const char *file, const char *delimiter) {
  if (!IsCsvDelimiterA(delimiter)) {
    ctx->ErrorNumber = ERR_INVALID_DELIMITER;
    return;
  }
  uint64_t lines;
  {
    ScopedReader counter;
    if (!LineFileOpen(ctx, &counter, file, 0, 0)) return;
    // The count itself is not used; counting only makes the first pass refuse an invalid line
    // before a map is made.
    uint32_t fields;
    if (!CountLines(ctx, counter, lines, [&](const char *line) { return CsvFieldCount(ctx, line, delimiter, fields); }))
      return;
  }
  if (lines >= MAP_LINES_MAX) {
    ctx->ErrorNumber = ERR_TOO_MANY_LINES;
    return;
  }
  // 6/5 of the lines, rounded as MulDiv rounds.
  const uint64_t wanted = std::min<uint64_t>((lines * 12 + 5) / 10, 0x7FFFFFFF);
  // For 7 lines the wanted size is (84 + 5) / 10 = 8, for 3 lines (36 + 5) / 10 = 4, and the
  // default size is the least. The cap keeps the conversion to a signed number positive.
  if (!CreateMap(ctx, std::max<int32_t>(ctx->DefaultMapSize, int32_t(wanted)), result) || !lines) return;
  ArrayHeader *map = CellArray(result);
  ScopedReader reader;
  std::unique_ptr<char[]> field;
  // From here on the map exists, so failures clear ok and leave the loop instead of returning; the
  // end of the function then drops the half-filled map.
  bool ok = LineFileOpen(ctx, &reader, file, 0, 0);
  if (ok) {
    field.reset(new (std::nothrow) char[size_t(reader.limit) + 1]);
    if (!field) ok = Fail(ctx, ERR_NO_MEMORY);
  }
  for (uint64_t k = 0; ok && k < lines; ++k) {
    int got = LineFileReadLine(ctx, &reader);
    if (got <= 0) {
      // A file that has become shorter since the count is no failure; the entries read so far are
      // kept.
      ok = got == 0;
      if (!ok) ReportLineFailure(ctx, int64_t(k) + 1);
      break;
    }
    // A line without fields is the empty key; a key alone gets the empty string.
    const char *cursor = reader.line;
    if (SplitCsvLine(ctx, &cursor, 0, delimiter[0], field.get()) < 0) {
      ReportLineFailure(ctx, int64_t(k) + 1);
      ok = false;
      break;
    }
    uint64_t key = CopyToHeap(ctx, field.get(), strlen(field.get()));
    StoredValue *value = nullptr;
    if (!key || !MapAddOwnedKey(ctx, map, &key, &value)) {
      ok = false;
      break;
    }
    // Only the first two fields of a line count; anything after the second is ignored.
    if (SplitCsvLine(ctx, &cursor, 0, delimiter[0], field.get()) < 0) {
      ReportLineFailure(ctx, int64_t(k) + 1);
      ok = false;
      break;
    }
    uint64_t text = CopyToHeap(ctx, field.get(), strlen(field.get()));
    if (!text) {
      ok = false;
      break;
    }
    // An entry may already hold a value, as when a key is repeated in the file. It is released
    // before the new text goes in, so the later line wins.
    if (value->type) FreeValue(ctx, value, ELEMENT_SLOT, CELL_ELEMENT);
    memset(value, 0, sizeof *value);
    SetTextOffset(*value, text, TF_ANSI);
  }
  if (!ok) DropMapResult(ctx, result);
}

// ---- Writers ----

int32_t ArrayFilePut(BDS *ctx, const char *file, resultants *array, int32_t writeUndefined) {
  const ArrayHeader *a = CellArray(array);
  // The checks come before the writer is made, so a wrong argument leaves an existing file as it
  // was.
  if (!a || (a->flags & ARRAY_MAP)) return Fail(ctx, ERR_ARRAY_ACCESS), 0;
  if (a->dimCount > 1) return Fail(ctx, ERR_BAD_DIMENSIONS), 0;
  FileWriter out(ctx, file);
  // An array without dimensions is no error: the file is created empty and the answer is 0.
  if (!out.Opened() || !a->dimCount || !ElementsReadable(ctx, a)) return 0;
  for (uint32_t k = 0; k < a->count; ++k) {
    const StoredValue &e = a->elements[k];
    // Skipping undefined elements closes the gaps, so line numbers in the file then no longer
    // match subscripts. With writeUndefined they become empty lines.
    if (!e.type && !writeUndefined) continue;
    if (!WithValueText(ctx, e, [&](const char *text) { return out.Put(text) && out.EndLine(); })) break;
  }
  return out.Finish();
}

int32_t ArrayFilePutCsv(BDS *ctx, const char *file, resultants *array, const char *delimiter,
                        int32_t writeUndefined, int32_t options) {
  if (!IsCsvDelimiterA(delimiter)) return Fail(ctx, ERR_INVALID_DELIMITER), 0;
  const ArrayHeader *a = CellArray(array);
  if (!a || (a->flags & ARRAY_MAP)) return Fail(ctx, ERR_ARRAY_ACCESS), 0;
  // Zero dimensions pass this check and lead to an empty file below.
  if (a->dimCount != 2 && a->dimCount != 0) return Fail(ctx, ERR_BAD_DIMENSIONS), 0;
  FileWriter out(ctx, file);
  if (!out.Opened() || !a->dimCount || !ElementsReadable(ctx, a)) return 0;
  const CsvStyle style(delimiter[0], options);
  const uint32_t columns = a->dims[1];
  for (uint32_t r = 0; r < a->dims[0]; ++r) {
    const StoredValue *row = a->elements + uint64_t(r) * columns;
    // A row is left out only when all its elements are undefined; one defined element is enough to
    // write it whole, with empty fields for the others.
    if (!writeUndefined && std::all_of(row, row + columns, [](const StoredValue &e) { return !e.type; })) continue;
    bool ok = style.Open(out);
    for (uint32_t c = 0; ok && c < columns; ++c) {
      // The separator goes between fields only; after the last column Close puts the final quote
      // and the terminator.
      ok = WithValueText(ctx, row[c], [&](const char *text) { return style.Field(out, text); }) &&
           (c + 1 == columns || out.Put(style.separator));
    }
    if (!ok || !style.Close(out)) break;
  }
  return out.Finish();
}

int32_t MapFilePutCsv(BDS *ctx, const char *file, resultants *map, const char *delimiter,
                      int32_t writeUndefined, int32_t options) {
  if (!IsCsvDelimiterA(delimiter)) return Fail(ctx, ERR_INVALID_DELIMITER), 0;
  const ArrayHeader *a = CellArray(map);
  if (!a || !a->dimCount || !MapTableOf(a)) return Fail(ctx, ERR_ARRAY_ACCESS), 0;
  FileWriter out(ctx, file);
  // A map without entries gives an empty file, with no error set here.
  if (!out.Opened() || !MapHasEntries(ctx, a)) return 0;
  const CsvStyle style(delimiter[0], options);
  uint64_t key;
  StoredValue *value;
  // The position moves on before an entry is looked at, so skipping one with continue cannot
  // repeat it.
  for (uintptr_t at = MAP_START; at != MAP_END;) {
    at = MapIterate(ctx, a, at, &key, &value);
    if (!value || (!value->type && !writeUndefined)) continue;
    // The value's text first: a conversion may allocate, and the key is read from the heap after.
    bool ok = WithValueText(ctx, *value, [&](const char *text) {
      const char *name = HeapText(ctx, key);
      return style.Open(out) && style.Field(out, name ? name : "") && out.Put(style.separator) &&
             style.Field(out, text) && style.Close(out);
    });
    // The first failure ends the loop, but Finish still writes the lines gathered so far and
    // answers their bytes.
    if (!ok) break;
  }
  return out.Finish();
}
