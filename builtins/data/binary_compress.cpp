// Compression of a binary buffer's data into another buffer as a zlib stream, and back.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include <zlib.h>

namespace {

// Runs zlib from the source's data into the whole target. zlib defines nothing for overlapping
// input and output, so a buffer given as both is read from a copy.
template <class Coder>
int32_t Code(BDS *ctx, int32_t source, int32_t target, uint16_t error, Coder &&code) {
  BinaryBuffer *s = BinBufFromHandle(ctx, source);
  if (!s) return 0;
  BinaryBuffer *t = BinBufFromHandle(ctx, target);
  if (!t) return 0;
  const uint8_t *input = s->data;
  void *copy = nullptr;
  if (s == t && s->eod > 0) {
    copy = HeapAlloc(GetProcessHeap(), 0, SIZE_T(s->eod));
    if (!copy) {
      ctx->ErrorNumber = error;
      return 0;
    }
    memcpy(copy, s->data, SIZE_T(s->eod));
    input = static_cast<const uint8_t *>(copy);
  }
  uLongf length = uLongf(t->size);
  const int z = code(t->data, &length, input, uLong(s->eod));
  if (copy) HeapFree(GetProcessHeap(), 0, copy);
  if (z != Z_OK) {
    ctx->ErrorNumber = error;
    return 0;
  }
  t->eod = int32_t(length);
  return t->eod;
}

}  // namespace

int32_t BinaryComp(BDS *ctx, int32_t source, int32_t target, int32_t level) {
  return Code(ctx, source, target, ERR_COMPRESS, [level](Bytef *to, uLongf *length, const Bytef *from, uLong n) {
    return compress2(to, length, from, n, level);
  });
}

int32_t BinaryUncomp(BDS *ctx, int32_t source, int32_t target) {
  return Code(ctx, source, target, ERR_UNCOMPRESS, [](Bytef *to, uLongf *length, const Bytef *from, uLong n) {
    return uncompress(to, length, from, n);
  });
}
