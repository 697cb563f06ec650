#include "builtins/files/whole_files.h"
#include "engine/error_numbers.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "builtins/data/strings_text.h"
#include "builtins/files/long_paths.h"
#include "engine/string_heap.h"
#include "engine/values.h"

namespace {

constexpr DWORD CHUNK = 32768;

bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

// A file handle closed on every way out.
struct WholeFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~WholeFile() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool Open(BDS *ctx, const wchar_t *name, bool write) {
    LongPathBuffer path;
    if (!LongPathSet(ctx, &path, name ? name : L"", PLAIN_LIMIT_FILE)) return false;
    const UINT kept = SetErrorMode(SEM_FAILCRITICALERRORS);
    h = CreateFileW(path.text, write ? GENERIC_WRITE : GENERIC_READ,
                    DWORD(write ? ctx->FileWriteShareMode : ctx->FileReadShareMode), nullptr,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetErrorMode(kept);
    return h != INVALID_HANDLE_VALUE || Fail(ctx, ERR_OPEN);
  }
  bool Seek(DWORD to) const { return SetFilePointer(h, LONG(to), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER; }
};

// A working block freed on every way out.
struct Block {
  void *p;
  explicit Block(size_t bytes) : p(malloc(bytes ? bytes : 1)) {}
  ~Block() { free(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
};

// Reads a file in chunks of up to 32768 bytes. A character cut by a chunk's end (a lead byte of the
// code page, a high surrogate) waits for the next chunk, so that each chunk converts whole
// characters; UTF-16 units come out in little-endian order.
struct ChunkReader {
  HANDLE file;
  uint8_t *buf;
  bool wide, swap;
  bool multiByte;   // the code page has lead bytes
  UINT codePage;
  DWORD usable = 0, tail = 0;

  ChunkReader(HANDLE f, uint8_t *b, bool w, bool s, UINT cp) : file(f), buf(b), wide(w), swap(s), codePage(cp) {
    CPINFO info;
    multiByte = !w && GetCPInfo(cp, &info) && info.MaxCharSize > 1;
  }
  void Restart() { usable = tail = 0; }
  // Bytes of whole characters at buf, 0 at the end, -1 when the read failed.
  int64_t Next() {
    if (tail) memmove(buf, buf + usable, tail);
    DWORD held = tail, got = 0;
    if (!ReadFile(file, buf + held, CHUNK - held, &got, nullptr)) return -1;
    const DWORD total = held + got;
    usable = wide ? total & ~1u : total;
    if (wide) {
      auto *units = reinterpret_cast<uint16_t *>(buf);
      const DWORD n = usable / 2;
      for (DWORD k = 0; swap && k < n; ++k) units[k] = uint16_t((units[k] << 8) | (units[k] >> 8));
      if (got && n && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) usable -= 2;
    } else if (got && multiByte) {
      DWORD i = 0;
      while (i < total) {
        if (!IsDBCSLeadByteEx(codePage, buf[i])) ++i;
        else if (i + 1 < total) i += 2;
        else break;
      }
      usable = i;
    }
    // At the end a dangling odd byte goes; otherwise what is not usable waits.
    tail = got ? total - usable : 0;
    if (wide && tail && swap) {
      // The held units were swapped already: swap them back, they are swapped again when kept.
      auto *units = reinterpret_cast<uint16_t *>(buf + usable);
      for (DWORD k = 0; k < tail / 2; ++k) units[k] = uint16_t((units[k] << 8) | (units[k] >> 8));
    }
    return usable;
  }
};

// Copies n characters to out from w on: a NUL becomes the replacement, or goes when there is none.
template <class Ch>
size_t PutText(Ch *out, size_t w, const Ch *in, size_t n, Ch replacement) {
  for (size_t k = 0; k < n; ++k) {
    Ch c = in[k];
    if (!c) {
      if (!replacement) continue;
      c = replacement;
    }
    out[w++] = c;
  }
  return w;
}

// The replacement of NUL characters (0 none); false with 1803 when it is longer than one.
template <class Ch>
bool ReplacementOf(BDS *ctx, const Ch *text, Ch *out) {
  *out = text ? text[0] : 0;
  return !(*out && text[1]) || Fail(ctx, ERR_NUL_CHAR);
}

// The result given back after a failure: no partial string stays in it.
void DropResult(BDS *ctx, resultants *result) {
  const uint64_t off = result->type & TF_WIDE ? result->wide : result->type & TF_ANSI ? result->ansi : 0;
  if (off) VFree(ctx, off);
  result->ansi = result->wide = 0;
  result->i = 0;
  result->type = TF_INT;
}

// Measures every chunk's converted length: the sum and the largest; false with 1801 or 1810.
template <class Measure>
bool MeasureChunks(BDS *ctx, ChunkReader &reader, Measure measure, size_t *sum, size_t *largest) {
  *sum = *largest = 0;
  for (;;) {
    const int64_t n = reader.Next();
    if (n < 0) return Fail(ctx, ERR_READ);
    if (!n) return true;
    const int len = measure(size_t(n));
    if (len <= 0) return Fail(ctx, ERR_CONVERT);
    *sum += size_t(len);
    if (size_t(len) > *largest) *largest = size_t(len);
  }
}

// Converts every chunk again into the block and copies it into the result until length units were
// taken; the units written (fewer when NULs were dropped), or -1 with 1801 or 1810.
template <class Ch, class Convert>
int64_t ConvertChunks(BDS *ctx, ChunkReader &reader, Convert convert, const Ch *block, Ch *text, size_t length,
                      Ch replacement) {
  size_t taken = 0, w = 0;
  while (taken < length) {
    const int64_t n = reader.Next();
    if (n < 0) return Fail(ctx, ERR_READ), -1;
    if (!n) break;
    const int len = convert(size_t(n));
    if (len <= 0) return Fail(ctx, ERR_CONVERT), -1;
    const size_t use = std::min(size_t(len), length - taken);
    w = PutText(text, w, block, use, replacement);
    taken += use;
  }
  return int64_t(w);
}

// The two bytes at the start: 1 FF FE, 2 FE FF, 0 anything else; -1 when the read failed.
int MarkOf(HANDLE file) {
  uint8_t head[2] = {};
  DWORD got = 0;
  if (!ReadFile(file, head, 2, &got, nullptr)) return -1;
  if (got == 2 && head[0] == 0xFF && head[1] == 0xFE) return 1;
  if (got == 2 && head[0] == 0xFE && head[1] == 0xFF) return 2;
  return 0;
}

template <class Ch>
struct Opened {
  WholeFile file;
  Ch replacement = 0;
  DWORD size = 0;
  int mark = 0;
  uint8_t *buf = nullptr;   // the read buffer, CHUNK bytes
  Opened() = default;
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  ~Opened() { free(buf); }
};

// What both readers do first: the replacement, the file, its size, the read buffer and the mark.
template <class Ch>
bool OpenForGet(BDS *ctx, const wchar_t *name, const Ch *nulReplacement, Opened<Ch> *o) {
  if (!ReplacementOf(ctx, nulReplacement, &o->replacement)) return false;
  if (!o->file.Open(ctx, name, false)) return false;
  o->size = GetFileSize(o->file.h, nullptr);
  if (o->size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Fail(ctx, ERR_READ);
  o->buf = static_cast<uint8_t *>(malloc(CHUNK));
  if (!o->buf) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return false;
  }
  o->mark = MarkOf(o->file.h);
  if (o->mark < 0) return Fail(ctx, ERR_READ);
  return true;
}

}  // namespace

void FileGet(BDS *ctx, resultants *result, const wchar_t *name, const char *nulReplacement) {
  Opened<char> o;
  if (!OpenForGet(ctx, name, nulReplacement, &o)) return;
  uint8_t *const buf = o.buf;
  const int mark = o.mark;
  const UINT cp = ctx->CodePage;
  if (mark) {
    ChunkReader reader(o.file.h, buf, true, mark == 2, cp);
    const auto *units = reinterpret_cast<const wchar_t *>(buf);
    size_t length, largest;
    auto measure = [&](size_t n) {
      return WideCharToMultiByte(cp, 0, units, int(n / 2), nullptr, 0, nullptr, nullptr);
    };
    if (!MeasureChunks(ctx, reader, measure, &length, &largest)) return;
    Block converted(largest);
    if (!converted.p) {
      ctx->ErrorNumber = ERR_NO_MEMORY;
      return;
    }
    char *text = NewResultText<char>(ctx, result, length);
    if (!text) return;
    auto *block = static_cast<char *>(converted.p);
    auto convert = [&](size_t n) {
      return WideCharToMultiByte(cp, 0, units, int(n / 2), block, int(largest), nullptr, nullptr);
    };
    reader.Restart();
    int64_t w = -1;
    if (!o.file.Seek(2)) ctx->ErrorNumber = ERR_READ;
    else w = ConvertChunks<char>(ctx, reader, convert, block, text, length, o.replacement);
    if (w < 0) return DropResult(ctx, result);
    text[w] = 0;
    return;
  }
  if (!o.file.Seek(0)) {
    ctx->ErrorNumber = ERR_READ;
    return;
  }
  char *text = NewResultText<char>(ctx, result, o.size);
  if (!text) return;
  size_t taken = 0, w = 0;
  while (taken < o.size) {
    DWORD got = 0;
    if (!ReadFile(o.file.h, buf, CHUNK, &got, nullptr)) {
      ctx->ErrorNumber = ERR_READ;
      return DropResult(ctx, result);
    }
    if (!got) break;
    const size_t use = std::min(size_t(got), size_t(o.size) - taken);
    w = PutText(text, w, reinterpret_cast<const char *>(buf), use, o.replacement);
    taken += use;
  }
  text[w] = 0;
}

void FileGetW(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *nulReplacement) {
  Opened<wchar_t> o;
  if (!OpenForGet(ctx, name, nulReplacement, &o)) return;
  uint8_t *const buf = o.buf;
  const int mark = o.mark;
  const UINT cp = ctx->CodePage;
  if (mark) {
    const size_t units = o.size / 2;
    wchar_t *text = NewResultText<wchar_t>(ctx, result, units);
    if (!text) return;
    ChunkReader reader(o.file.h, buf, true, mark == 2, cp);
    size_t taken = 0, w = 0;
    while (taken < units) {
      const int64_t n = reader.Next();
      if (n < 0) {
        ctx->ErrorNumber = ERR_READ;
        return DropResult(ctx, result);
      }
      if (!n) break;
      const size_t use = std::min(size_t(n) / 2, units - taken);
      w = PutText(text, w, reinterpret_cast<const wchar_t *>(buf), use, o.replacement);
      taken += use;
    }
    text[w] = 0;
    return;
  }
  // ANSI text in the context's code page.
  if (!o.file.Seek(0)) {
    ctx->ErrorNumber = ERR_READ;
    return;
  }
  ChunkReader reader(o.file.h, buf, false, false, cp);
  const auto *bytes = reinterpret_cast<const char *>(buf);
  size_t length, largest;
  auto measure = [&](size_t n) { return MultiByteToWideChar(cp, 0, bytes, int(n), nullptr, 0); };
  if (!MeasureChunks(ctx, reader, measure, &length, &largest)) return;
  Block converted(largest * sizeof(wchar_t));
  if (!converted.p) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  wchar_t *text = NewResultText<wchar_t>(ctx, result, length);
  if (!text) return;
  auto *block = static_cast<wchar_t *>(converted.p);
  auto convert = [&](size_t n) { return MultiByteToWideChar(cp, 0, bytes, int(n), block, int(largest)); };
  reader.Restart();
  int64_t w = -1;
  if (!o.file.Seek(0)) ctx->ErrorNumber = ERR_READ;
  else w = ConvertChunks<wchar_t>(ctx, reader, convert, block, text, length, o.replacement);
  if (w < 0) return DropResult(ctx, result);
  text[w] = 0;
}

int32_t FilePut(BDS *ctx, const wchar_t *name, const char *text) {
  WholeFile file;
  if (!file.Open(ctx, name, true)) return 0;
  const DWORD bytes = text ? DWORD(strlen(text)) : 0;
  DWORD done = 0;
  if (bytes && (!WriteFile(file.h, text, bytes, &done, nullptr) || done != bytes)) return Fail(ctx, ERR_WRITE);
  return int32_t(done);
}

int32_t FilePutW(BDS *ctx, const wchar_t *name, const wchar_t *text) {
  WholeFile file;
  if (!file.Open(ctx, name, true)) return 0;
  static const uint8_t mark[2] = {0xFF, 0xFE};
  DWORD markDone = 0, done = 0;
  if (!WriteFile(file.h, mark, 2, &markDone, nullptr) || markDone != 2) return Fail(ctx, ERR_WRITE);
  const DWORD bytes = text ? DWORD(wcslen(text) * sizeof(wchar_t)) : 0;
  if (bytes && (!WriteFile(file.h, text, bytes, &done, nullptr) || done != bytes)) return Fail(ctx, ERR_WRITE);
  return int32_t(markDone + done);
}
