// Binary buffer slots and the builtins that work on whole ranges: allocation, information, end of
// data, copy, compare, bitwise combination and the COM marshalling type.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/dll_calls.h"
#include "engine/keywords.h"

namespace {

// Whether offset + count stays within 0..limit.
bool Within(int64_t offset, int64_t count, int64_t limit) {
  // Offsets and counts come from 32-bit values, so the 64-bit sum cannot wrap: 2147483647 + 1 is
  // simply beyond the limit. A negative count can pass, as 10 + -4 = 6 does, which is why it has a
  // bound of its own.
  int64_t end = offset + count;
  return end >= 0 && end <= limit;
}

// The bounds are named after the breach, so each case tests the opposite.
bool Holds(Bound bound, const BinaryRange &r) {
  switch (bound) {
    case Bound::OFFSET_NEGATIVE: return r.offset >= 0;
    case Bound::COUNT_NEGATIVE: return r.count >= 0;
    // An offset equal to the size fails even for a count of 0, so no offset is valid in an empty
    // buffer.
    case Bound::OFFSET_AT_SIZE: return r.offset < r.buffer.size;
    case Bound::OFFSET_AT_EOD: return r.offset < r.buffer.eod;
    case Bound::END_BEYOND_SIZE: return Within(r.offset, r.count, r.buffer.size);
    case Bound::END_BEYOND_EOD: return Within(r.offset, r.count, r.buffer.eod);
  }
  return false;
}

}  // namespace

bool RangesHold(BDS *ctx, std::initializer_list<BinaryRange> ranges, std::initializer_list<RangeRule> rules) {
  for (const RangeRule &rule : rules)
    for (const BinaryRange &range : ranges)
      if (!Holds(rule.bound, range)) {
        // With error 0 the context's error number keeps its earlier value.
        if (rule.error) ctx->ErrorNumber = rule.error;
        return false;
      }
  return true;
}

// With size 100 and end of data 40, offset 40 breaks the fourth rule even for count 0, and offset
// 30 with count 11 ends at 41 and breaks the last.
bool RangesWithinData(BDS *ctx, std::initializer_list<BinaryRange> ranges) {
  return RangesHold(ctx, ranges,
                    {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET},
                     {Bound::COUNT_NEGATIVE, ERR_BINARY_COUNT},
                     {Bound::OFFSET_AT_SIZE, ERR_BINARY_OFFSET_BEYOND_SIZE},
                     {Bound::OFFSET_AT_EOD, ERR_BINARY_OFFSET_BEYOND_EOD},
                     {Bound::END_BEYOND_SIZE, ERR_BINARY_COUNT_BEYOND_SIZE},
                     {Bound::END_BEYOND_EOD, ERR_BINARY_COUNT_BEYOND_EOD}});
}

int BinBufSlotFromHandle(BDS *ctx, int32_t handle) {
  // Widened first, so that a very negative handle does not overflow the subtraction. Handle 987660
  // gives slot 1.
  int64_t slot = int64_t(handle) - BINARY_HANDLE_BASE;
  if (slot < 0 || slot >= BINARY_BUFFER_COUNT || !ctx->BinaryBuffers[slot].memory) {
    ctx->ErrorNumber = ERR_BINARY_HANDLE;
    return -1;
  }
  return int(slot);
}

int32_t BinaryAlloc(BDS *ctx, int32_t size) {
  int slot = 0;
  while (slot < BINARY_BUFFER_COUNT && ctx->BinaryBuffers[slot].memory) ++slot;
  // The slot is checked before the size, so a full table reports ERR_BINARY_NO_SLOT even for a
  // negative size.
  if (slot == BINARY_BUFFER_COUNT) {
    ctx->ErrorNumber = ERR_BINARY_NO_SLOT;
    return 0;
  }
  if (size < 0) {
    ctx->ErrorNumber = ERR_ALLOC;
    return 0;
  }
  // A movable block of 0 bytes cannot be locked: an empty buffer gets one byte it never uses.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? SIZE_T(size) : 1);
  // The lock lasts until ReleaseBuffer, which keeps the data address valid for the buffer's whole
  // life.
  void *data = memory ? GlobalLock(memory) : nullptr;
  if (!data) {
    if (memory) GlobalFree(memory);
    ctx->ErrorNumber = ERR_ALLOC;
    return 0;
  }
  BinaryBuffer &b = ctx->BinaryBuffers[slot];
  // Clears what an earlier buffer left in the slot, such as comDirection, which ReleaseBuffer does
  // not reset. The end of data starts at 0.
  b = {};
  b.memory = memory;
  b.data = static_cast<uint8_t *>(data);
  b.size = size;
  return slot + BINARY_HANDLE_BASE;
}

namespace {

// The null memory handle is what marks the slot as free for BinaryAlloc, which will then give out
// the same handle value again.
void ReleaseBuffer(BinaryBuffer &b) {
  GlobalUnlock(b.memory);
  GlobalFree(b.memory);
  b.memory = nullptr;
  b.data = nullptr;
  b.size = b.eod = 0;
  b.comType = 0;
}

}  // namespace

int32_t BinaryFree(BDS *ctx, int32_t handle) {
  if (IsBinaryBufferInStruct(ctx, handle)) return 0;   // a structure's storage lives with it
  // The answer is 0 either way; a bad handle shows only in the error number set by the lookup.
  if (BinaryBuffer *b = BinBufFromHandle(ctx, handle)) ReleaseBuffer(*b);
  return 0;
}

// Goes through the slots directly, without BinaryFree's test for structure storage.
void FreeAllBinaryBuffers(BDS *ctx) {
  for (BinaryBuffer &b : ctx->BinaryBuffers)
    if (b.memory) ReleaseBuffer(b);
}

int32_t BinaryBufInfo(BDS *ctx, const resultants *value, int32_t request) {
  // Both flags are needed: a plain integer is no handle, even if its value would fit a slot.
  if ((value->type & (TF_INT | TF_BINBUF)) != (TF_INT | TF_BINBUF)) {
    if (request != -1) ctx->ErrorNumber = ERR_BINARY_HANDLE;
    return 0;
  }
  int64_t slot = int64_t(value->i) - BINARY_HANDLE_BASE;
  // Tested here rather than through BinBufSlotFromHandle, which would set an error for request -1.
  bool live = slot >= 0 && slot < BINARY_BUFFER_COUNT && ctx->BinaryBuffers[slot].memory;
  if (request == -1) return live ? 1 : 0;
  BinaryBuffer *b = BinBufFromHandle(ctx, value->i);
  if (!b) return 0;
  switch (request) {
    case 0: return b->size;
    case 1: return int32_t(uint32_t(reinterpret_cast<uintptr_t>(b->data)));
    case 2: return b->eod;
    default: ctx->ErrorNumber = ERR_BAD_REQUEST; return 0;
  }
}

// The new end is checked before it is stored, so a refused one changes nothing. With size 100 and
// end 40, setting 60 answers 40; the size itself is allowed. The bytes are not touched.
int32_t BinaryEODGet(BDS *ctx, int32_t handle, int32_t set, int32_t n) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  int32_t previous = b->eod;
  if (!set) return previous;
  if (n > b->size) {
    ctx->ErrorNumber = ERR_EOD_BEYOND_SIZE;
    return 0;
  }
  if (n < 0) {
    ctx->ErrorNumber = ERR_BINARY_OFFSET;
    return 0;
  }
  b->eod = n;
  return previous;
}

int32_t BinaryCopy(BDS *ctx, int32_t target, int32_t targetOffset, int32_t source, int32_t sourceOffset,
                   int32_t count) {
  BinaryBuffer *t = BinBufFromHandle(ctx, target);
  if (!t) return 0;
  BinaryBuffer *s = BinBufFromHandle(ctx, source);
  if (!s) return 0;
  const BinaryRange targetRange{*t, targetOffset, count}, sourceRange{*s, sourceOffset, count};
  // The offsets of both ranges are checked before either end. The source is held to its size, not
  // to its end of data.
  if (!RangesHold(ctx, {targetRange, sourceRange},
                  {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET}, {Bound::OFFSET_AT_SIZE, ERR_COPY_OFFSET}}) ||
      !RangesHold(ctx, {targetRange}, {{Bound::END_BEYOND_SIZE, ERR_COPY_WONT_FIT}}) ||
      !RangesHold(ctx, {sourceRange}, {{Bound::END_BEYOND_SIZE, ERR_COPY_SOURCE}}))
    return 0;
  // Only ever raises the end: 5 bytes at offset 10 make it 15, but an end of 20 stays.
  RaiseEod(*t, int64_t(targetOffset) + count);
  // Byte by byte upwards: a copy to a higher offset of the same buffer repeats the leading bytes.
  uint8_t *to = t->data + targetOffset;
  const uint8_t *from = s->data + sourceOffset;
  // Copying 3 bytes of "abcd" from offset 0 to offset 1 gives "aaaa", where memmove would give
  // "aabc".
  for (int32_t k = 0; k < count; ++k) to[k] = from[k];
  return count;
}

int32_t BinaryCompare(BDS *ctx, int32_t handle1, int32_t offset1, int32_t handle2, int32_t offset2, int32_t count) {
  BinaryBuffer *a = BinBufFromHandle(ctx, handle1);
  if (!a) return 0;
  BinaryBuffer *b = BinBufFromHandle(ctx, handle2);
  if (!b) return 0;
  // Ranges within the buffers but beyond an end of data compare as different, without an error.
  if (!RangesHold(ctx, {{*a, offset1, count}, {*b, offset2, count}},
                  {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET},
                   {Bound::COUNT_NEGATIVE, ERR_BINARY_COUNT},
                   {Bound::OFFSET_AT_SIZE, ERR_BINARY_OFFSET_BEYOND_SIZE},
                   {Bound::END_BEYOND_SIZE, ERR_BINARY_COUNT_BEYOND_SIZE},
                   {Bound::END_BEYOND_EOD, 0}}))
    return 0;
  // A count of 0 that passes the checks compares as equal.
  return memcmp(a->data + offset1, b->data + offset2, size_t(count)) == 0 ? 1 : 0;
}

int32_t BinaryAnd(BDS *ctx, int32_t id, int32_t target, int32_t targetOffset, int32_t source, int32_t sourceOffset,
                  int32_t count) {
  BinaryBuffer *t = BinBufFromHandle(ctx, target);
  if (!t) return 0;
  BinaryBuffer *s = BinBufFromHandle(ctx, source);
  if (!s) return 0;
  // The target range must already lie within its data, so the end of data never has to move.
  if (!RangesWithinData(ctx, {{*t, targetOffset, count}, {*s, sourceOffset, count}})) return 0;
  constexpr uint32_t orId = KeywordId("binaryor"), xorId = KeywordId("binaryxor");
  uint8_t *to = t->data + targetOffset;
  const uint8_t *from = s->data + sourceOffset;
  // Upwards byte by byte, so overlapping ranges of one buffer combine as the bytes change.
  for (int32_t k = 0; k < count; ++k) {
    // An id that is neither of the two keywords means AND.
    if (uint32_t(id) == orId) to[k] |= from[k];
    else if (uint32_t(id) == xorId) to[k] ^= from[k];
    else to[k] &= from[k];
  }
  return 1;
}

int32_t BinaryOleType(BDS *ctx, int32_t handle, int32_t type) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  // Clears the data type alone; comDirection keeps its value.
  if (type == 0) {
    b->comType = 0;
    return 1;
  }
  uint16_t error = 0;
  // The valid types are 101 to 111, 201 to 211 and 301 to 311. Of the others, 57 has no direction,
  // 200 has no data type, and 212 has a remainder that is too high.
  if (type < 0 || type >= 400) error = ERR_OLE_TYPE;
  else if (type < 100) error = ERR_OLE_NO_DIRECTION;
  else if (type % 100 == 0) error = ERR_OLE_NO_DATA_TYPE;
  else if (type % 100 >= 12) error = ERR_OLE_TYPE;
  if (error) {
    ctx->ErrorNumber = error;
    return 0;
  }
  // Type 203 is stored as direction 2 and data type 3.
  b->comDirection = uint32_t(type / 100);
  b->comType = uint32_t(type % 100);
  return 1;
}
