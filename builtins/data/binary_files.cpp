// Binary buffers and files: whole files in and out, and byte ranges at 64-bit file offsets. The
// ANSI and Unicode workers differ only in how the path is opened. Every file is opened for the one
// call and closed before it returns.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/files/long_paths.h"
#include "engine/number_text.h"

namespace {

constexpr DWORD ZERO_PIECE = 32768;

// Opens the path with critical-error boxes suppressed; INVALID_HANDLE_VALUE with 1077 on failure.
// Access is GENERIC_READ or GENERIC_WRITE, with the context's share mode for it.
template <class Ch>
HANDLE OpenFile(BDS *ctx, const Ch *path, DWORD access, DWORD disposition) {
  const DWORD share = DWORD(access == GENERIC_READ ? ctx->FileReadShareMode : ctx->FileWriteShareMode);
  HANDLE file = INVALID_HANDLE_VALUE;
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  if constexpr (sizeof(Ch) == 1) {
    file = CreateFileA(path ? path : "", access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    // Beyond the plain limit the path gets the "\\?\" or "\\?\UNC\" prefix CreateFileW needs.
    LongPathBuffer wide;
    if (!LongPathSet(ctx, &wide, path, PLAIN_LIMIT_FILE)) {
      SetErrorMode(oldMode);
      return INVALID_HANDLE_VALUE;
    }
    file = CreateFileW(wide.text, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  SetErrorMode(oldMode);
  if (file == INVALID_HANDLE_VALUE) ctx->ErrorNumber = ERR_OPEN_FAILED;
  return file;
}

// Closes the file on every way out.
struct OpenedFile {
  HANDLE h;
  ~OpenedFile() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
};

int64_t FileSize(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

bool Seek(HANDLE file, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE file, const void *data, DWORD bytes) {
  DWORD written = 0;
  return WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

// The file offset of the Ex builtins: whole-number decimal text, not negative; else 1548 and -1.
int64_t FileOffset(BDS *ctx, const char *text) {
  if (!text || !*text || !IsIntegerTextA(text)) {
    ctx->ErrorNumber = ERR_BINARY_OFFSET;
    return -1;
  }
  int64_t offset = TextToInt64A(text);
  if (offset < 0) {
    ctx->ErrorNumber = ERR_BINARY_OFFSET;
    return -1;
  }
  return offset;
}

// Appends zero bytes to the file until it is `to` bytes long (the pointer at its end).
bool ExtendWithZeros(BDS *ctx, HANDLE file, int64_t from, int64_t to) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, ZERO_PIECE);
  void *zeros = memory ? GlobalLock(memory) : nullptr;
  if (!zeros) {
    if (memory) GlobalFree(memory);
    ctx->ErrorNumber = ERR_CONVERT_MEMORY;
    return false;
  }
  bool ok = Seek(file, from);
  if (!ok) ctx->ErrorNumber = ERR_SEEK;
  for (int64_t left = to - from; ok && left > 0;) {
    const DWORD piece = left < ZERO_PIECE ? DWORD(left) : ZERO_PIECE;
    ok = WriteAll(file, zeros, piece);
    if (!ok) ctx->ErrorNumber = ERR_BINARY_WRITE;
    left -= piece;
  }
  GlobalUnlock(memory);
  GlobalFree(memory);
  return ok;
}

template <class Ch>
int32_t ReadWrite(BDS *ctx, int32_t handle, int32_t write, const Ch *path) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  if (write) {
    OpenedFile file{OpenFile(ctx, path, GENERIC_WRITE, CREATE_ALWAYS)};
    if (!file) return 0;
    if (!WriteAll(file.h, b->data, DWORD(b->eod))) {
      ctx->ErrorNumber = ERR_BINARY_WRITE;
      return 0;
    }
    return b->eod;
  }
  OpenedFile file{OpenFile(ctx, path, GENERIC_READ, OPEN_EXISTING)};
  if (!file) return 0;
  const int64_t size = FileSize(file.h);
  if (size < 0 || size > b->size) {
    ctx->ErrorNumber = size < 0 ? ERR_BINARY_READ : ERR_FILE_TOO_LARGE;
    return 0;
  }
  DWORD read = 0;
  if (!ReadFile(file.h, b->data, DWORD(size), &read, nullptr)) {
    ctx->ErrorNumber = ERR_BINARY_READ;
    return 0;
  }
  // What was read counts, should the file have shrunk since its size was taken.
  b->eod = int32_t(read);
  return b->eod;
}

template <class Ch>
int32_t ReadEx(BDS *ctx, int32_t handle, int32_t bufferOffset, const Ch *path, const char *fileOffsetText,
               int32_t count) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  if (bufferOffset < 0) {
    ctx->ErrorNumber = ERR_BINARY_OFFSET;
    return 0;
  }
  const int64_t fileOffset = FileOffset(ctx, fileOffsetText);
  if (fileOffset < 0) return 0;
  if (!RangesHold(ctx, {{*b, bufferOffset, 0}}, {{Bound::OFFSET_AT_SIZE, ERR_BINARY_OFFSET_BEYOND_SIZE}})) return 0;
  if (count < -1) {
    ctx->ErrorNumber = ERR_BINARY_COUNT;
    return 0;
  }
  OpenedFile file{OpenFile(ctx, path, GENERIC_READ, OPEN_EXISTING)};
  if (!file) return 0;
  const int64_t fileSize = FileSize(file.h);
  if (fileSize < 0) {
    ctx->ErrorNumber = ERR_BINARY_READ;
    return 0;
  }
  int64_t wanted = count;
  if (count == -1 || fileOffset + count > fileSize) wanted = fileSize - fileOffset;
  if (wanted > INT32_MAX) {
    ctx->ErrorNumber = ERR_READ_TOO_LONG;
    return 0;
  }
  // A file offset beyond the file's end wants nothing (1545 below), which fits any buffer.
  if (!RangesHold(ctx, {{*b, bufferOffset, wanted < 0 ? 0 : wanted}},
                  {{Bound::END_BEYOND_SIZE, ERR_BINARY_COUNT_BEYOND_SIZE}}))
    return 0;
  if (fileOffset > fileSize) {
    ctx->ErrorNumber = ERR_OFFSET_BEYOND_FILE;
    return 0;
  }
  if (wanted == 0) return 0;
  if (!Seek(file.h, fileOffset)) {
    ctx->ErrorNumber = ERR_SEEK;
    return 0;
  }
  DWORD read = 0;
  if (!ReadFile(file.h, b->data + bufferOffset, DWORD(wanted), &read, nullptr)) {
    ctx->ErrorNumber = ERR_BINARY_READ;
    return 0;
  }
  RaiseEod(*b, int64_t(bufferOffset) + read);
  return int32_t(read);
}

template <class Ch>
int32_t WriteEx(BDS *ctx, int32_t handle, int32_t bufferOffset, const Ch *path, const char *fileOffsetText,
                int32_t count) {
  // Count -1 sets the file's length: the buffer is not looked at.
  const bool lengthMode = count == -1;
  BinaryBuffer *b = nullptr;
  if (!lengthMode) {
    b = BinBufFromHandle(ctx, handle);
    if (!b) return 0;
    if (bufferOffset < 0) {
      ctx->ErrorNumber = ERR_BINARY_OFFSET;
      return 0;
    }
  }
  const int64_t fileOffset = FileOffset(ctx, fileOffsetText);
  if (fileOffset < 0) return 0;
  if (!lengthMode && !RangesWithinData(ctx, {{*b, bufferOffset, count}})) return 0;
  OpenedFile file{OpenFile(ctx, path, GENERIC_WRITE, OPEN_ALWAYS)};
  if (!file) return 0;
  const int64_t fileSize = FileSize(file.h);
  if (fileSize < 0) {
    ctx->ErrorNumber = ERR_BINARY_WRITE;
    return 0;
  }
  if (lengthMode && fileOffset < fileSize) {
    if (!Seek(file.h, fileOffset)) {
      ctx->ErrorNumber = ERR_SEEK;
      return 0;
    }
    if (!SetEndOfFile(file.h)) ctx->ErrorNumber = ERR_BINARY_WRITE;
    return 0;
  }
  if (fileOffset > fileSize && !ExtendWithZeros(ctx, file.h, fileSize, fileOffset)) return 0;
  if (count < 1) return 0;
  if (!Seek(file.h, fileOffset)) {
    ctx->ErrorNumber = ERR_SEEK;
    return 0;
  }
  if (!WriteAll(file.h, b->data + bufferOffset, DWORD(count))) {
    ctx->ErrorNumber = ERR_BINARY_WRITE;
    return 0;
  }
  return count;
}

}  // namespace

int32_t BinaryReadWriteA(BDS *ctx, int32_t handle, int32_t write, const char *path) {
  return ReadWrite(ctx, handle, write, path);
}
int32_t BinaryReadWriteW(BDS *ctx, int32_t handle, int32_t write, const wchar_t *path) {
  return ReadWrite(ctx, handle, write, path);
}
int32_t BinaryReadExA(BDS *ctx, int32_t handle, int32_t bufferOffset, const char *path, const char *fileOffset,
                      int32_t count) {
  return ReadEx(ctx, handle, bufferOffset, path, fileOffset, count);
}
int32_t BinaryReadExW(BDS *ctx, int32_t handle, int32_t bufferOffset, const wchar_t *path, const char *fileOffset,
                      int32_t count) {
  return ReadEx(ctx, handle, bufferOffset, path, fileOffset, count);
}
int32_t BinaryWriteExA(BDS *ctx, int32_t handle, int32_t bufferOffset, const char *path, const char *fileOffset,
                       int32_t count) {
  return WriteEx(ctx, handle, bufferOffset, path, fileOffset, count);
}
int32_t BinaryWriteExW(BDS *ctx, int32_t handle, int32_t bufferOffset, const wchar_t *path, const char *fileOffset,
                       int32_t count) {
  return WriteEx(ctx, handle, bufferOffset, path, fileOffset, count);
}
