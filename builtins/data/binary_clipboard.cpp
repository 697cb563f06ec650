// A binary buffer's data to and from the clipboard, in any clipboard format.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/system/clipboard.h"

namespace {

// Another program may hold the clipboard: the open waits for it a while.
bool OpenClip(BDS *ctx) {
  if (OpenClipboardForScript(ctx)) return true;
  ctx->ErrorNumber = ERR_CLIP_OPEN;
  return false;
}

// Closes the clipboard on every way out.
struct OpenedClip {
  ~OpenedClip() { CloseClipboard(); }
};

// Bytes of the clipboard data: text up to its terminator, other formats the whole block.
size_t ClipDataSize(UINT format, const uint8_t *data, size_t block) {
  if (format == CF_TEXT || format == CF_OEMTEXT) {
    size_t n = 0;
    while (n < block && data[n]) ++n;
    return n;
  }
  if (format == CF_UNICODETEXT) {
    size_t n = 0;
    while (n + 1 < block && (data[n] | data[n + 1])) n += 2;
    return n;
  }
  return block;
}

}  // namespace

int32_t BinaryClipGet(BDS *ctx, int32_t handle, int32_t format) {
  BinaryBuffer *b = nullptr;
  if (handle != 0) {
    b = BinBufFromHandle(ctx, handle);
    if (!b) return 0;
  }
  if (!OpenClip(ctx)) return 0;
  OpenedClip closer;
  size_t size = 0;
  if (IsClipboardFormatAvailable(UINT(format))) {
    HANDLE memory = GetClipboardData(UINT(format));
    if (!memory) {
      ctx->ErrorNumber = ERR_CLIP_GET;
      return 0;
    }
    const auto *data = static_cast<const uint8_t *>(GlobalLock(memory));
    if (!data) {
      ctx->ErrorNumber = ERR_CLIP_LOCK;
      return 0;
    }
    size = ClipDataSize(UINT(format), data, GlobalSize(memory));
    if (b && size > size_t(b->size)) {
      GlobalUnlock(memory);
      ctx->ErrorNumber = ERR_CLIP_SPACE;
      return 0;
    }
    if (b) memcpy(b->data, data, size);
    GlobalUnlock(memory);
  } else if (CountClipboardFormats()) {
    ctx->ErrorNumber = ERR_CLIP_FORMAT;
    return 0;
  }
  if (b) b->eod = int32_t(size);
  return int32_t(size);
}

int32_t BinaryClipPut(BDS *ctx, int32_t handle, int32_t format, int32_t append) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  if (!OpenClip(ctx)) return 0;
  OpenedClip closer;
  if (b->eod == 0) {
    if (!append) EmptyClipboard();
    return 1;
  }
  // Text formats get room for their terminator.
  SIZE_T extra = format == CF_TEXT || format == CF_OEMTEXT ? 1 : format == CF_UNICODETEXT ? 2 : 0;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(b->eod) + extra);
  void *data = memory ? GlobalLock(memory) : nullptr;
  if (!data) {
    if (memory) GlobalFree(memory);
    ctx->ErrorNumber = ERR_CLIP_MEMORY;
    return 0;
  }
  memcpy(data, b->data, size_t(b->eod));
  GlobalUnlock(memory);
  if (!append) EmptyClipboard();
  if (!SetClipboardData(UINT(format), memory)) {
    GlobalFree(memory);   // still ours when the clipboard did not take it
    ctx->ErrorNumber = ERR_CLIP_SET;
    return 0;
  }
  return 1;
}
