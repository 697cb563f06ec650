// Searching a binary buffer's bytes: the offset of a text or of a byte sequence, forwards or
// backwards, the number of occurrences of a text in a range, and replacing every occurrence. The
// data are bytes: ignoring case upper-cases each byte as a single character.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include <utility>

namespace {

// The buffer and start offset of a search; null with the error set.
BinaryBuffer *SearchTarget(BDS *ctx, int32_t handle, int32_t start) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b || !RangesHold(ctx, {{*b, start, 0}},
                        {{Bound::OFFSET_NEGATIVE, ERR_BINARY_OFFSET}, {Bound::OFFSET_AT_SIZE, ERR_INDEX_BEYOND_SIZE}}))
    return nullptr;
  return b;
}

// Where the sequence first matches: forwards from start within the data, or backwards ending at or
// before start. An empty sequence matches the first byte that is not zero. -1 when nothing does.
int64_t FindSequence(const BinaryBuffer &b, int32_t start, const uint8_t *sequence, size_t n, bool backwards,
                     const ByteFold &fold) {
  const int64_t length = int64_t(n);
  if (!backwards) {
    if (start + length > b.eod) return -1;
    const int64_t last = n ? b.eod - length : b.eod - 1;
    for (int64_t at = start; at <= last; ++at)
      if (n ? fold.Same(b.data + at, sequence, n) : b.data[at] != 0) return at;
    return -1;
  }
  if (start < length) return -1;
  for (int64_t at = n ? start - length + 1 : start; at >= 0; --at)
    if (n ? fold.Same(b.data + at, sequence, n) : b.data[at] != 0) return at;
  return -1;
}

template <class Ch>
bool IsHexChar(Ch c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
template <class Ch>
uint8_t HexNibble(Ch c) {
  return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The bytes spelled by hexadecimal text in a block of the process heap (the caller frees it);
// null with 1715 or 1588. *n receives the byte count.
template <class Ch>
uint8_t *HexSequence(BDS *ctx, const Ch *hex, size_t *n) {
  size_t units = 0;
  while (hex[units]) ++units;
  if (units & 1) {
    ctx->ErrorNumber = ERR_ITEM_HEX;
    return nullptr;
  }
  for (size_t k = 0; k < units; ++k)
    if (!IsHexChar(hex[k])) {
      ctx->ErrorNumber = ERR_ITEM_HEX;
      return nullptr;
    }
  auto *bytes = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, units / 2 + 1));
  if (!bytes) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return nullptr;
  }
  for (size_t k = 0; k < units / 2; ++k) bytes[k] = uint8_t(HexNibble(hex[2 * k]) << 4 | HexNibble(hex[2 * k + 1]));
  *n = units / 2;
  return bytes;
}

}  // namespace

ByteFold::ByteFold(bool matchCase) {
  to[0] = 0;
  for (int c = 1; c < 256; ++c) to[c] = matchCase ? uint8_t(c) : uint8_t(AnsiText::Upper(char(c)));
}

int32_t BinaryIndex(BDS *ctx, int32_t handle, int32_t start, const char *text, int32_t direction, int32_t matchCase,
                    int32_t noMatch) {
  BinaryBuffer *b = SearchTarget(ctx, handle, start);
  if (!b) return 0;
  text = OrEmpty<AnsiText>(text);
  const int64_t at = FindSequence(*b, start, reinterpret_cast<const uint8_t *>(text), strlen(text), direction != 0,
                                  ByteFold(matchCase != 0));
  return at < 0 ? noMatch : int32_t(at);
}

int32_t BinaryIndexBin(BDS *ctx, int32_t handle, int32_t start, const resultants *item, int32_t direction,
                       int32_t matchCase) {
  BinaryBuffer *b = SearchTarget(ctx, handle, start);
  if (!b) return 0;
  const uint8_t *sequence = nullptr;
  uint8_t *block = nullptr;
  size_t n = 0;
  if ((item->type & (TF_INT | TF_BINBUF)) == (TF_INT | TF_BINBUF)) {
    BinaryBuffer *other = BinBufFromHandle(ctx, item->i);
    if (!other) return 0;
    sequence = other->data;
    n = size_t(other->eod);
  } else if ((item->type & TF_ANSI) && item->ansi) {
    block = HexSequence(ctx, HeapText(ctx, item->ansi), &n);
  } else if ((item->type & TF_WIDE) && item->wide) {
    block = HexSequence(ctx, HeapTextW(ctx, item->wide), &n);
  } else {
    ctx->ErrorNumber = ERR_ITEM_KIND;
    return 0;
  }
  if (block) sequence = block;
  else if (!sequence) return 0;
  int32_t answer = start;
  if (n) {
    const int64_t at = FindSequence(*b, start, sequence, n, direction != 0, ByteFold(matchCase != 0));
    answer = at < 0 ? -1 : int32_t(at);
  }
  if (block) HeapFree(GetProcessHeap(), 0, block);
  return answer;
}

int32_t BinaryStrCnt(BDS *ctx, int32_t handle, int32_t start, int32_t end, const char *text) {
  if (start < 0 || end < 0) {
    ctx->ErrorNumber = ERR_INDEX_BEYOND_SIZE;
    return 0;
  }
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  if (start > end) std::swap(start, end);
  if (!RangesHold(ctx, {{*b, end, 0}},
                  {{Bound::OFFSET_AT_SIZE, ERR_INDEX_BEYOND_SIZE}, {Bound::OFFSET_AT_EOD, ERR_BINARY_OFFSET_BEYOND_EOD}}))
    return 0;
  text = OrEmpty<AnsiText>(text);
  const size_t n = strlen(text);
  if (!n) return 0;
  const ByteFold exact(true);
  int32_t count = 0;
  // A match may reach beyond end, not beyond the data; matches do not overlap.
  for (int64_t at = start; at <= end;) {
    if (at + int64_t(n) <= b->eod && exact.Same(b->data + at, reinterpret_cast<const uint8_t *>(text), n)) {
      ++count;
      at += int64_t(n);
    } else {
      ++at;
    }
  }
  return count;
}

int32_t BinaryReplace(BDS *ctx, int32_t handle, const char *search, const char *replacement, int32_t matchCase) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  auto *work = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, SIZE_T(b->size) + 1));
  if (!work) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  search = OrEmpty<AnsiText>(search);
  replacement = OrEmpty<AnsiText>(replacement);
  // Empty search text stands for one zero byte.
  const size_t searchLength = strlen(search);
  const auto *pattern = reinterpret_cast<const uint8_t *>(searchLength ? search : "");
  const int64_t matched = searchLength ? int64_t(searchLength) : 1;
  const int64_t replacementLength = int64_t(strlen(replacement));
  const int64_t growth = replacementLength - matched;
  int64_t room = int64_t(b->size) - b->eod;
  const ByteFold fold(matchCase != 0);
  int64_t out = 0;
  int32_t count = 0;
  for (int64_t at = 0; at < b->eod;) {
    if (at + matched <= b->eod && fold.Same(b->data + at, pattern, size_t(matched))) {
      if (growth > room) {
        HeapFree(GetProcessHeap(), 0, work);
        ctx->ErrorNumber = ERR_REPLACE_OVERRUN;
        return 0;
      }
      memcpy(work + out, replacement, size_t(replacementLength));
      out += replacementLength;
      room -= growth;
      at += matched;
      ++count;
    } else {
      work[out++] = b->data[at++];
    }
  }
  memset(b->data, 0, size_t(b->size));
  memcpy(b->data, work, size_t(out));
  b->eod = int32_t(out);
  HeapFree(GetProcessHeap(), 0, work);
  return count;
}
