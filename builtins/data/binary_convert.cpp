// Whole-buffer transformations: text conversion between ANSI, OEM, other code pages and UTF-16
// with a change of case, and translation of every byte or 16-bit unit through a table.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"

namespace {

// BinaryConvert and BinaryXlate rewrite a buffer's data in place and return its new length, or 0
// for empty data or an error in ctx->ErrorNumber. Conversions to and from UTF-16 first measure the
// result, then build it in a Work block, and BinaryXlate builds its result in one too. The block
// is copied back and eod set only once everything has succeeded, so a failure there leaves the
// data as it was. ANSI and OEM convert directly within the buffer.
enum : int32_t { TEXT_ANSI, TEXT_OEM, TEXT_CODE_PAGE, TEXT_UTF16 };
enum : int32_t { CASE_KEEP, CASE_UPPER, CASE_LOWER };

void ChangeCase8(uint8_t *data, int32_t n, int32_t flags) {
  if (flags == CASE_UPPER) CharUpperBuffA(reinterpret_cast<char *>(data), DWORD(n));
  else if (flags == CASE_LOWER) CharLowerBuffA(reinterpret_cast<char *>(data), DWORD(n));
}
// The length counts 16-bit units, not bytes, so callers pass half of eod.
void ChangeCase16(wchar_t *data, int32_t units, int32_t flags) {
  if (flags == CASE_UPPER) CharUpperBuffW(data, DWORD(units));
  else if (flags == CASE_LOWER) CharLowerBuffW(data, DWORD(units));
}

// The code page of an 8-bit text type.
UINT CodePageOf(BDS *ctx, int32_t type, int32_t codePage) {
  // The caller's codePage counts only for TEXT_CODE_PAGE; the two named types ignore it.
  if (type == TEXT_ANSI) return ctx->CodePage;
  if (type == TEXT_OEM) return CP_OEMCP;
  return UINT(codePage);
}

// A process-heap block freed on every way out.
struct Work {
  void *p;
  // A request for 0 bytes takes one, so a null p means only that the allocation failed.
  explicit Work(size_t bytes) : p(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1)) {}
  ~Work() {
    if (p) HeapFree(GetProcessHeap(), 0, p);
  }
  // A copy would free the same block twice.
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
};

// A conversion that answered 0: an error when the system reports one.
bool ConversionFailed(BDS *ctx, int answer) {
  // Callers set the last error to ERROR_SUCCESS just before converting; without that, an old error
  // would turn a valid 0 into a failure.
  if (answer || GetLastError() == ERROR_SUCCESS) return false;
  ctx->ErrorNumber = ERR_CONVERT_FAILED;
  return true;
}

}  // namespace

int32_t BinaryConvert(BDS *ctx, int32_t handle, int32_t source, int32_t target, int32_t codePage, int32_t flags) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  // As unsigned numbers, negative types become huge, so one comparison refuses both ends.
  if (uint32_t(source) > TEXT_UTF16 || uint32_t(target) > TEXT_UTF16) {
    ctx->ErrorNumber = ERR_CONVERT_TYPE;
    return 0;
  }
  if (uint32_t(flags) > CASE_LOWER) {
    ctx->ErrorNumber = ERR_CONVERT_FLAGS;
    return 0;
  }
  // The system conversions refuse a length of 0, so empty data ends here, after the arguments have
  // been checked.
  if (b->eod == 0) return 0;
  // The case changes where the text is ANSI or UTF-16: ANSI rules applied to OEM or other
  // multibyte text would change bytes that are no letters (lead bytes among them).
  bool caseDone = false;
  if (source == TEXT_ANSI && target == TEXT_OEM) {
    // Before the conversion, while the bytes are still ANSI.
    ChangeCase8(b->data, b->eod, flags);
    caseDone = true;
    CharToOemBuffA(reinterpret_cast<char *>(b->data), reinterpret_cast<char *>(b->data), DWORD(b->eod));
  } else if (source == TEXT_OEM && target == TEXT_ANSI) {
    // caseDone stays false: the case changes at the end, when the text has become ANSI.
    OemToCharBuffA(reinterpret_cast<char *>(b->data), reinterpret_cast<char *>(b->data), DWORD(b->eod));
  } else if (source != TEXT_UTF16 && target == TEXT_UTF16) {
    const UINT cp = CodePageOf(ctx, source, codePage);
    const auto *from = reinterpret_cast<const char *>(b->data);
    SetLastError(ERROR_SUCCESS);
    // With no target, the call only returns the number of units needed.
    const int units = MultiByteToWideChar(cp, 0, from, b->eod, nullptr, 0);
    if (ConversionFailed(ctx, units)) return 0;
    // 64-bit arithmetic, since doubling a large unit count would overflow an int. 1000 ASCII bytes
    // need 2000.
    if (2 * int64_t(units) > b->size) {
      ctx->ErrorNumber = ERR_CONVERT_SPACE;
      return 0;
    }
    // MultiByteToWideChar does not allow its input and output to be the same memory.
    Work wide{2 * size_t(units)};
    if (!wide.p) {
      ctx->ErrorNumber = ERR_CONVERT_MEMORY;
      return 0;
    }
    SetLastError(ERROR_SUCCESS);
    const int written = MultiByteToWideChar(cp, 0, from, b->eod, static_cast<wchar_t *>(wide.p), units);
    if (ConversionFailed(ctx, written)) return 0;
    memcpy(b->data, wide.p, 2 * size_t(written));
    b->eod = 2 * written;
  } else if (source == TEXT_UTF16 && target != TEXT_UTF16) {
    const UINT cp = CodePageOf(ctx, target, codePage);
    // An odd last byte is dropped: eod 7 gives 3 units.
    const int units = b->eod / 2;
    // The case changes in a copy of the UTF-16 text, so that a failure leaves the data as it was.
    Work wide{2 * size_t(units)};
    if (!wide.p) {
      ctx->ErrorNumber = ERR_CONVERT_MEMORY;
      return 0;
    }
    auto *from = static_cast<wchar_t *>(wide.p);
    memcpy(from, b->data, 2 * size_t(units));
    ChangeCase16(from, units, flags);
    caseDone = true;
    SetLastError(ERROR_SUCCESS);
    // For UTF-8 the last two arguments must be null, or the call fails.
    const int bytes = WideCharToMultiByte(cp, 0, from, units, nullptr, 0, nullptr, nullptr);
    if (ConversionFailed(ctx, bytes)) return 0;
    if (bytes > b->size) {
      ctx->ErrorNumber = ERR_CONVERT_SPACE;
      return 0;
    }
    Work text{size_t(bytes)};
    if (!text.p) {
      ctx->ErrorNumber = ERR_CONVERT_MEMORY;
      return 0;
    }
    SetLastError(ERROR_SUCCESS);
    const int written = WideCharToMultiByte(cp, 0, from, units, static_cast<char *>(text.p), bytes, nullptr, nullptr);
    if (ConversionFailed(ctx, written)) return 0;
    memcpy(b->data, text.p, size_t(written));
    b->eod = written;
  }
  if (!caseDone) {
    // After a conversion to UTF-16, eod already holds the new byte length, so half of it is the
    // new unit count.
    if (target == TEXT_UTF16) ChangeCase16(reinterpret_cast<wchar_t *>(b->data), b->eod / 2, flags);
    else ChangeCase8(b->data, b->eod, flags);
  }
  return b->eod;
}

int32_t BinaryXlate(BDS *ctx, int32_t dataHandle, int32_t tableHandle, int32_t mode) {
  BinaryBuffer *d = BinBufFromHandle(ctx, dataHandle);
  if (!d) return 0;
  const BinaryBuffer *t = BinBufFromHandle(ctx, tableHandle);
  if (!t) return 0;
  if (d->eod == 0) return 0;
  if (uint32_t(mode) > 3) {
    ctx->ErrorNumber = ERR_XLATE_MODE;
    return 0;
  }
  // Bit 0 of mode selects 16-bit results, and modes 2 and 3 read 16-bit data.
  const bool wideData = mode >= 2, wideResult = mode & 1;
  const int32_t tableLength = (wideData ? 65536 : 256) * (wideResult ? 2 : 1);
  // One entry for each possible unit, so no lookup can leave the table: mode 0 needs 256 bytes,
  // mode 1 512, mode 3 131072.
  if (t->eod != tableLength) {
    // Each mode has its own error number, so the four must stay consecutive.
    ctx->ErrorNumber = uint16_t(ERR_XLATE_TABLE + mode);
    return 0;
  }
  if (wideData && (d->eod & 1)) {
    ctx->ErrorNumber = ERR_XLATE_ODD;
    return 0;
  }
  const int64_t units = wideData ? d->eod / 2 : d->eod;
  const int64_t length = units * (wideResult ? 2 : 1);
  if (length > d->size) {
    ctx->ErrorNumber = ERR_XLATE_SPACE;
    return 0;
  }
  // Writing straight into the data would overwrite units not yet read when results are wider, and
  // change the table midway when both handles name the same buffer.
  Work result{size_t(length)};
  if (!result.p) {
    ctx->ErrorNumber = ERR_XLATE_MEMORY;
    return 0;
  }
  auto *out = static_cast<uint8_t *>(result.p);
  for (int64_t k = 0; k < units; ++k) {
    const uint32_t u = wideData ? uint32_t(d->data[2 * k] | d->data[2 * k + 1] << 8) : d->data[k];
    // Entries are two bytes wide, so byte 65 takes table bytes 130 and 131, copied in their stored
    // order.
    if (wideResult) memcpy(out + 2 * k, t->data + 2 * u, 2);
    else out[k] = t->data[u];
  }
  memcpy(d->data, out, size_t(length));
  d->eod = int32_t(length);
  return d->eod;
}
