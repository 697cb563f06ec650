// Tag scanning in a binary buffer: the text between a start tag and an end tag. The whole search
// state travels in a text that the script hands from call to call; nothing is kept in the context.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/number_text.h"
#include <cstdio>

namespace {

enum : int32_t { STATE_INIT = 'I', STATE_FOUND = 'F', STATE_REPLACED = 'R' };
constexpr size_t STATE_HEAD = 48;   // the seven fixed-width hexadecimal fields

struct TagState {
  int32_t length, slot, offset, state, startLength, endLength, inner;
  const char *startTag, *endTag;
};

bool IsHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// One fixed-width field as a signed 32-bit hexadecimal value; false when a character is no digit.
bool Field(const char *at, size_t width, int32_t *out) {
  char digits[9];
  memcpy(digits, at, width);
  digits[width] = 0;
  for (size_t k = 0; k < width; ++k)
    if (!IsHexChar(digits[k])) return false;
  *out = RadixTextToIntA(digits, 16);
  return true;
}

// Reads and checks a state text; false with 1581.
bool ParseState(BDS *ctx, const char *text, TagState *s) {
  text = OrEmpty<AnsiText>(text);
  const size_t length = strlen(text);
  int32_t *const fields[] = {&s->length, &s->slot, &s->offset, &s->state, &s->startLength, &s->endLength, &s->inner};
  const size_t widths[] = {8, 8, 8, 8, 4, 4, 8};
  bool ok = length >= STATE_HEAD;
  for (size_t k = 0, at = 0; ok && k < 7; at += widths[k++]) ok = Field(text + at, widths[k], fields[k]);
  ok = ok && s->length >= 0 && size_t(s->length) == length && s->slot >= 0 && s->offset >= 0 && s->inner >= 0 &&
       (s->state == STATE_INIT || s->state == STATE_FOUND || s->state == STATE_REPLACED) && s->startLength >= 0 &&
       s->endLength >= 1 && STATE_HEAD + size_t(s->startLength) + size_t(s->endLength) + 2 == length;
  if (!ok) {
    ctx->ErrorNumber = ERR_TAG_STATE;
    return false;
  }
  s->startTag = text + STATE_HEAD;
  s->endTag = s->startTag + s->startLength + 1;
  return true;
}

// The state text into the result; 3096 when the heap is full.
void SetState(BDS *ctx, resultants *result, const TagState &s) {
  const size_t length = STATE_HEAD + size_t(s.startLength) + size_t(s.endLength) + 2;
  char *out = NewResultText<char>(ctx, result, length);
  if (!out) return;
  snprintf(out, length + 1, "%08lX%08lX%08lX%08lX%04lX%04lX%08lX%.*s %.*s ", (unsigned long)length,
           (unsigned long)s.slot, (unsigned long)s.offset, (unsigned long)s.state, (unsigned long)s.startLength,
           (unsigned long)s.endLength, (unsigned long)s.inner, int(s.startLength), s.startTag, int(s.endLength),
           s.endTag);
}

// The buffer of a state's slot; null with 3023 when it is not in use.
BinaryBuffer *StateBuffer(BDS *ctx, const TagState &s) {
  if (s.slot >= BINARY_BUFFER_COUNT || !ctx->BinaryBuffers[s.slot].memory) {
    ctx->ErrorNumber = ERR_BINARY_HANDLE;
    return nullptr;
  }
  return &ctx->BinaryBuffers[s.slot];
}

// Whether the current pair (both tags and the text between them) lies within the data.
bool PairWithinData(const BinaryBuffer &b, const TagState &s) {
  return int64_t(s.offset) + s.startLength + s.inner + s.endLength <= b.eod;
}

bool IsLineSpace(char c) { return c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int64_t FindBinaryTag(BDS *ctx, int slot, int64_t from, const char *text, size_t length) {
  if (slot < 0 || slot >= BINARY_BUFFER_COUNT || !ctx->BinaryBuffers[slot].memory) {
    ctx->ErrorNumber = ERR_BINARY_HANDLE;
    return -1;
  }
  const BinaryBuffer &b = ctx->BinaryBuffers[slot];
  if (!RangesHold(ctx, {{b, from, int64_t(length)}},
                  {{Bound::OFFSET_NEGATIVE, 0}, {Bound::OFFSET_AT_SIZE, 0}, {Bound::END_BEYOND_EOD, 0}}))
    return -1;
  const auto *tag = reinterpret_cast<const uint8_t *>(text);
  const ByteFold fold(false);
  for (int64_t at = from; at + int64_t(length) <= b.eod; ++at)
    if (fold.Same(b.data + at, tag, length)) return at;
  return -1;
}

void BinaryTagInit(BDS *ctx, resultants *result, int32_t handle, const char *startTag, const char *endTag) {
  const int slot = BinBufSlotFromHandle(ctx, handle);
  if (slot < 0) return;
  startTag = OrEmpty<AnsiText>(startTag);
  endTag = OrEmpty<AnsiText>(endTag);
  if (!*endTag) {
    ctx->ErrorNumber = ERR_TAG_BLANK;
    return;
  }
  TagState s{0, slot, 0, STATE_INIT, int32_t(strlen(startTag)), int32_t(strlen(endTag)), 0, startTag, endTag};
  SetState(ctx, result, s);
}

void BinaryTagFind(BDS *ctx, resultants *result, const char *state) {
  TagState s;
  if (!ParseState(ctx, state, &s) || !StateBuffer(ctx, s)) return;
  int64_t from = s.offset;
  if (s.state == STATE_FOUND) from += int64_t(s.startLength) + s.inner + s.endLength;
  int64_t position = from;
  if (s.startLength) position = FindBinaryTag(ctx, s.slot, from, s.startTag, size_t(s.startLength));
  int64_t end = -1;
  if (position >= 0) end = FindBinaryTag(ctx, s.slot, position + s.startLength, s.endTag, size_t(s.endLength));
  if (end < 0) {
    SetResultText<char>(ctx, result, "", 0);
    return;
  }
  s.offset = int32_t(position);
  s.state = STATE_FOUND;
  s.inner = int32_t(end - position - s.startLength);
  SetState(ctx, result, s);
}

void BinaryTagExtr(BDS *ctx, resultants *result, const char *state, int32_t flags) {
  TagState s;
  if (!ParseState(ctx, state, &s)) return;
  const BinaryBuffer *b = StateBuffer(ctx, s);
  if (!b) return;
  // A state left from before the data shrank must not read beyond it.
  if (!PairWithinData(*b, s)) {
    ctx->ErrorNumber = ERR_TAG_STATE;
    return;
  }
  const char *inner = reinterpret_cast<const char *>(b->data) + s.offset + s.startLength;
  char *out = NewResultText<char>(ctx, result, size_t(s.inner));
  if (!out) return;
  if (!(flags & 1)) {
    memcpy(out, inner, size_t(s.inner));
    return;
  }
  // Line breaks and tabs become one blank, or vanish next to a blank.
  size_t n = 0;
  for (int32_t k = 0; k < s.inner; ++k) {
    const char c = inner[k];
    if (!IsLineSpace(c)) out[n++] = c;
    else if (!(n && out[n - 1] == ' ') && !(k + 1 < s.inner && inner[k + 1] == ' ')) out[n++] = ' ';
  }
  out[n] = 0;
}

int32_t BinaryTagIndex(BDS *ctx, const char *state, int32_t mode) {
  TagState s;
  if (!ParseState(ctx, state, &s)) return 0;
  if (mode != 0 && mode != 1) {
    ctx->ErrorNumber = ERR_TAG_MODE;
    return 0;
  }
  return int32_t(mode == 0 ? int64_t(s.offset) + s.startLength : s.offset);
}

int32_t BinaryTagLen(BDS *ctx, const char *state, int32_t mode) {
  TagState s;
  if (!ParseState(ctx, state, &s)) return 0;
  if (mode != 0 && mode != 1) {
    ctx->ErrorNumber = ERR_TAG_MODE;
    return 0;
  }
  return int32_t(mode == 0 ? s.inner : int64_t(s.startLength) + s.inner + s.endLength);
}

void BinaryTagRepl(BDS *ctx, resultants *result, const char *state, const char *replacement) {
  TagState s;
  if (!ParseState(ctx, state, &s)) return;
  BinaryBuffer *b = StateBuffer(ctx, s);
  if (!b) return;
  // Only a pair that lies within the data is replaced; after I or R that is the two tags.
  if (!PairWithinData(*b, s)) {
    ctx->ErrorNumber = ERR_TAG_STATE;
    return;
  }
  replacement = OrEmpty<AnsiText>(replacement);
  const int64_t pair = int64_t(s.startLength) + s.inner + s.endLength;
  const int64_t length = int64_t(strlen(replacement));
  int64_t offset = s.offset + pair;
  if (length <= int64_t(b->size) - b->eod + pair) {
    auto *work = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T(b->size) + 1));
    offset = s.offset;
    if (work) {
      const int64_t tail = b->eod - (s.offset + pair);
      memcpy(work, b->data, size_t(s.offset));
      memcpy(work + s.offset, replacement, size_t(length));
      memcpy(work + s.offset + length, b->data + s.offset + pair, size_t(tail));
      memcpy(b->data, work, size_t(b->size));
      HeapFree(GetProcessHeap(), 0, work);
      b->eod = int32_t(s.offset + length + tail);
      offset = s.offset + length;
    }
  }
  s.offset = int32_t(offset);
  s.state = STATE_REPLACED;
  s.inner = 0;
  SetState(ctx, result, s);
}
