// Binary buffers: the context's 128 slots, their script handles and the builtins on them. Offsets
// and counts are signed 32-bit script integers; every range check is made in 64 bits, so a sum
// that would overflow counts as out of range. Failures store the error number and return 0 (or
// leave the result cell as it was).
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <initializer_list>

constexpr int32_t BINARY_HANDLE_BASE = 987659;   // handle of slot 0

// The slot of a script handle when it is in range and in use; else 3023 and -1.
int BinBufSlotFromHandle(BDS *ctx, int32_t handle);
// The buffer of a script handle; null with 3023 (BinBufSlotFromHandle's answer as a record).
inline BinaryBuffer *BinBufFromHandle(BDS *ctx, int32_t handle) {
  int slot = BinBufSlotFromHandle(ctx, handle);
  return slot < 0 ? nullptr : &ctx->BinaryBuffers[slot];
}
// Raises the end of data to end when it is lower.
inline void RaiseEod(BinaryBuffer &b, int64_t end) {
  if (end > b.eod) b.eod = int32_t(end);
}

// The range checks of the builtins: count bytes at offset of a buffer. Each builtin checks its own
// bounds in its own order, each with its own error number; a rule names one bound and that number
// (0: the builtin answers without an error when it is broken).
enum class Bound : uint8_t {
  OFFSET_NEGATIVE,    // offset < 0
  COUNT_NEGATIVE,     // count < 0
  OFFSET_AT_SIZE,     // offset >= size: no byte there
  OFFSET_AT_EOD,      // offset >= end of data
  END_BEYOND_SIZE,    // offset + count outside 0..size
  END_BEYOND_EOD,     // offset + count outside 0..end of data
};
struct RangeRule {
  Bound bound;
  uint16_t error;
};
struct BinaryRange {
  const BinaryBuffer &buffer;
  int64_t offset;
  int64_t count;
};
// Tests the rules in their order, each on every range before the next rule. At the first one
// broken, its error number is set (unless 0) and the answer is false; true when all hold.
bool RangesHold(BDS *ctx, std::initializer_list<BinaryRange> ranges, std::initializer_list<RangeRule> rules);
// The whole set in its usual order: 1548, 1549, then beyond the size and the end of data for the
// offset (1543, 1550) and for the end (1544, 1551).
bool RangesWithinData(BDS *ctx, std::initializer_list<BinaryRange> ranges);

// The byte each byte compares as: itself, or its upper case as a single character when case is
// ignored.
struct ByteFold {
  uint8_t to[256];
  explicit ByteFold(bool matchCase);
  bool Same(const uint8_t *at, const uint8_t *sequence, size_t n) const {
    for (size_t k = 0; k < n; ++k)
      if (to[at[k]] != to[sequence[k]]) return false;
    return true;
  }
};

// The lowest free slot gets zero-filled memory of size bytes: its handle, or 0 (3024 no slot, 1126
// negative size or no memory).
int32_t BinaryAlloc(BDS *ctx, int32_t size);
// Frees the buffer and clears its slot; 0.
int32_t BinaryFree(BDS *ctx, int32_t handle);
// Frees every buffer of the context (shut-down).
void FreeAllBinaryBuffers(BDS *ctx);

// value is taken as it is: request -1 tells whether it is a live buffer's handle value; 0 size,
// 1 the low 32 bits of the data address, 2 end of data (1809 for another request).
int32_t BinaryBufInfo(BDS *ctx, const resultants *value, int32_t request);
// The end of data; with set, it becomes n first and the previous one is answered (3127, 1548).
int32_t BinaryEODGet(BDS *ctx, int32_t handle, int32_t set, int32_t n);
// count bytes from source to target, byte by byte upwards; answers count (1548, 3327-3329).
int32_t BinaryCopy(BDS *ctx, int32_t target, int32_t targetOffset, int32_t source, int32_t sourceOffset,
                   int32_t count);
// 1 when the ranges hold the same bytes, 0 when not or when either reaches beyond its end of data.
int32_t BinaryCompare(BDS *ctx, int32_t handle1, int32_t offset1, int32_t handle2, int32_t offset2, int32_t count);
// The target's bytes AND, OR or XOR the source's (by the keyword id); 1.
int32_t BinaryAnd(BDS *ctx, int32_t id, int32_t target, int32_t targetOffset, int32_t source, int32_t sourceOffset,
                  int32_t count);
// Direction (hundreds) and COM data type (remainder) for COM calls; 0 clears the type. 1 (1514-1516).
int32_t BinaryOleType(BDS *ctx, int32_t handle, int32_t type);

// Integers of width 1, 2 or 4 at an offset: peek answers the value there (1 and 2 bytes unsigned),
// poke stores value and answers the old one, incr stores old + 1 and answers it unreduced. Also the
// element access of DLL structures and host services. 0 on error (1548, 3325, 3326, 1425).
int32_t BinaryPeek(BDS *ctx, int32_t handle, int32_t poke, int32_t offset, int32_t value, int32_t increment,
                   int32_t width);
// Forms of BinaryPeek8's read value.
enum : int32_t { PEEK8_ANSI_TEXT = 2, PEEK8_WIDE_TEXT = 128 };
// Eight bytes at an offset. With result, the value there goes into it (decimal text by form, other
// forms an integer when it fits 32 bits); with value, that value is stored after the read (1824
// when it is no 64-bit integer). Answers the 64 bits that were there (0 on error).
int64_t BinaryPeek8(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t form, const resultants *value);
// A double at an offset into result: peek, poke (the old one), incr (the new one).
void BinaryPeekFlt(BDS *ctx, int32_t handle, int32_t poke, int32_t offset, double value, int32_t increment,
                   resultants *result);
// Text from an offset up to max bytes, the end of data or a zero byte (unit); 2331, 1765, 1766.
void BinaryPeekStr(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t max);
void BinaryPeekStrW(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t max, int32_t swap);
// Stores the text's bytes (units, low byte first unless bigEndian) without a terminator; the bytes
// stored (2332).
int32_t BinaryPokeStr(BDS *ctx, int32_t handle, int32_t offset, const char *text);
int32_t BinaryPokeStrW(BDS *ctx, int32_t handle, int32_t offset, const wchar_t *text, int32_t bigEndian);
// count bytes as upper-case hexadecimal text; the bytes of hexadecimal text (pairs, with CR, LF and
// blanks between them) stored at an offset (1720, 1721).
void BinaryPeekHex(BDS *ctx, resultants *result, int32_t handle, int32_t offset, int32_t count);
int32_t BinaryPokeHex(BDS *ctx, int32_t handle, int32_t offset, const char *hex);

// A whole file into the buffer (write 0; answers the new end of data) or the buffer's data into a
// new file (write 1; answers the bytes written). 1077, 1330, 1612, 1613.
int32_t BinaryReadWriteA(BDS *ctx, int32_t handle, int32_t write, const char *path);
int32_t BinaryReadWriteW(BDS *ctx, int32_t handle, int32_t write, const wchar_t *path);
// count bytes between a buffer offset and a file offset given as decimal text (count -1: to the end
// of the file for reading; for writing, the file's length becomes the offset). Bytes moved.
int32_t BinaryReadExA(BDS *ctx, int32_t handle, int32_t bufferOffset, const char *path, const char *fileOffset,
                      int32_t count);
int32_t BinaryReadExW(BDS *ctx, int32_t handle, int32_t bufferOffset, const wchar_t *path, const char *fileOffset,
                      int32_t count);
int32_t BinaryWriteExA(BDS *ctx, int32_t handle, int32_t bufferOffset, const char *path, const char *fileOffset,
                       int32_t count);
int32_t BinaryWriteExW(BDS *ctx, int32_t handle, int32_t bufferOffset, const wchar_t *path, const char *fileOffset,
                       int32_t count);

// The source's data as a zlib stream into the target, and back; the target's new end of data
// (1592, 1593). Level -1 is zlib's default, 0 to 9 its levels.
int32_t BinaryComp(BDS *ctx, int32_t source, int32_t target, int32_t level);
int32_t BinaryUncomp(BDS *ctx, int32_t source, int32_t target);

// Offset of the text from start, forwards (direction 0) or backwards ending at or before start;
// noMatch when there is none. Empty text finds the first byte that is not zero (3333).
int32_t BinaryIndex(BDS *ctx, int32_t handle, int32_t start, const char *text, int32_t direction, int32_t matchCase,
                    int32_t noMatch);
// The same for the bytes of hexadecimal text or of another buffer's data (1714, 1715); -1 when none.
int32_t BinaryIndexBin(BDS *ctx, int32_t handle, int32_t start, const resultants *item, int32_t direction,
                       int32_t matchCase);
// Occurrences of the text that begin from start to end, not overlapping, within the data.
int32_t BinaryStrCnt(BDS *ctx, int32_t handle, int32_t start, int32_t end, const char *text);
// Replaces every occurrence in the data; the number of replacements (1614 when the result would not
// fit, with the buffer left as it was). Empty search text stands for one zero byte.
int32_t BinaryReplace(BDS *ctx, int32_t handle, const char *search, const char *replacement, int32_t matchCase);

// Tag scanning. The tag state is text that the script passes from call to call (1581 when it is
// not one). FindBinaryTag answers the offset of the text at or after from, ignoring case, ending
// within the data; -1 when none (3023 for a slot not in use).
int64_t FindBinaryTag(BDS *ctx, int slot, int64_t from, const char *text, size_t length);
void BinaryTagInit(BDS *ctx, resultants *result, int32_t handle, const char *startTag, const char *endTag);
// The state of the next pair, or empty text when there is none.
void BinaryTagFind(BDS *ctx, resultants *result, const char *state);
// The text between the tags; flag bit 0 turns tabs and line breaks into single blanks.
void BinaryTagExtr(BDS *ctx, resultants *result, const char *state, int32_t flags);
// Mode 0: where the inner text begins, its length; mode 1: the start tag's offset, the pair's length.
int32_t BinaryTagIndex(BDS *ctx, const char *state, int32_t mode);
int32_t BinaryTagLen(BDS *ctx, const char *state, int32_t mode);
// Replaces the pair by the text when it fits (else steps past it); the state after it.
void BinaryTagRepl(BDS *ctx, resultants *result, const char *state, const char *replacement);

// Records of recordSize bytes over the whole buffer. BinarySort orders them by the key at keyOffset
// (flags: 1, 2, 4 unsigned integers of that width, 8 a double, else text of keySize bytes; 16
// descending); 1. BinaryHashRec answers the byte offset of the key's record, claiming a free one
// (first key byte 0) for a new key. 1474-1482.
int32_t BinarySort(BDS *ctx, int32_t handle, int32_t recordSize, int32_t keyOffset, int32_t keySize, int32_t flags);
int32_t BinaryHashRec(BDS *ctx, int32_t handle, int32_t recordSize, int32_t keyOffset, int32_t keySize,
                      const char *key);

// Request 0 MD5 (lower case, dashes between groups of eight digits), 1 CRC-16/ARC, 2 CRC-32, 3 SHA-1,
// 4 SHA-256 (upper case) of the data, as text (1704 for another request).
void BinaryChecksum(BDS *ctx, resultants *result, int32_t handle, int32_t request);

// Clipboard data of a format into the buffer (handle 0: its size only); the size. The buffer's data
// as clipboard data of a format, replacing the clipboard's contents unless appending; 1. 1559-1565.
int32_t BinaryClipGet(BDS *ctx, int32_t handle, int32_t format);
int32_t BinaryClipPut(BDS *ctx, int32_t handle, int32_t format, int32_t append);

// Text types 0 ANSI, 1 OEM, 2 the code page given, 3 UTF-16; flags 1 upper case, 2 lower case. The
// data converted in place; the new length (1552-1557).
int32_t BinaryConvert(BDS *ctx, int32_t handle, int32_t source, int32_t target, int32_t codePage, int32_t flags);
// Every byte (modes 0, 1) or 16-bit unit (modes 2, 3) replaced by its table entry, a byte (modes 0,
// 2) or a 16-bit unit (modes 1, 3); the new length (1656-1663).
int32_t BinaryXlate(BDS *ctx, int32_t dataHandle, int32_t tableHandle, int32_t mode);
