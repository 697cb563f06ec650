/*
 * Serves variable-sized blocks out of one contiguous arena and names them by their offset from
 * HeapBase. Free blocks form a circular doubly linked list through a header at offset 0, so 0 can
 * also stand for "no block". VMalloc searches that list from the rover and calls Grow when nothing
 * fits; Grow passes its new space to VFree, which merges neighbours by the tags at both block
 * ends. InitStringHeap has to lay out the header first: while HeapEnd is 0, VMalloc answers 0.
 */
#include "engine/string_heap.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"

namespace {

inline uint64_t &W(BDS *ctx, uint64_t off) { return *reinterpret_cast<uint64_t *>(ctx->HeapBase + off); }

// Block fields: tag at 0, size at 8, next at 16, prev at 24 (free blocks), end size at size-16, end tag at size-8.
inline uint64_t &Tag(BDS *c, uint64_t b) { return W(c, b); }
inline uint64_t &Size(BDS *c, uint64_t b) { return W(c, b + 8); }
inline uint64_t &Next(BDS *c, uint64_t b) { return W(c, b + 16); }
inline uint64_t &Prev(BDS *c, uint64_t b) { return W(c, b + 24); }
inline uint64_t &Rover(BDS *c) { return W(c, 56); }

// A used block has no end size, because its payload runs up to the end tag. The word at size-16
// therefore counts only once the end tag says the block is free.
void WriteFreeEnd(BDS *c, uint64_t b) {
  uint64_t s = Size(c, b);
  W(c, b + s - 16) = s;
  W(c, b + s - 8) = HEAP_TAG_FREE;
}

// The header keeps its links at 16 and 24 like a block, so the first and last blocks need no
// special case. A rover on the removed block returns to the header, since that block's links no
// longer count.
void Unlink(BDS *c, uint64_t b) {
  uint64_t n = Next(c, b), p = Prev(c, b);
  Next(c, p) = n;
  Prev(c, n) = p;
  if (Rover(c) == b) Rover(c) = 0;
}

void ReportTagDamage(BDS *c, int which) {
  char text[256], caption[256];
  LoadMyString(c, which == 1 ? MSG_TAG_OVERWRITE_1 : MSG_TAG_OVERWRITE_2, text, sizeof text);
  LoadMyString(c, MSG_HEAP_ERROR_CAPTION, caption, sizeof caption);
  ReportMessage(c, GetFocus(), text, caption, MB_SETFOREGROUND);
}

uint64_t Committed(BDS *c) { return *reinterpret_cast<uint64_t *>(c->HostHeapDescriptor + HOST_HEAP_COMMITTED_AT); }

// Commits more of the reserved range and frees the new space into the list; false when it cannot.
bool Grow(BDS *c, uint64_t need) {
  if (!c->HostHeapDescriptor) return false;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  uint64_t page = si.dwPageSize;
  // With 4096-byte pages, 65536 committed bytes and a need of 124 give 98428, rounded up to
  // 102400. Committing again from the start of the region leaves the pages already in use
  // unchanged.
  uint64_t size = (Committed(c) + need + 32768 + page - 1) / page * page;
  void *p = VirtualAlloc(c->HeapRegion, size, MEM_COMMIT, PAGE_READWRITE);
  if (!p) {
    DWORD e = GetLastError();
    if (e != ERROR_NOT_ENOUGH_MEMORY && e != ERROR_INVALID_ADDRESS) {
      char text[32];
      wsprintfA(text, "%lu", e);
      MessageBoxA(GetFocus(), text, "VMalloc error - VirtualAlloc failed", MB_SETFOREGROUND);
    }
    return false;
  }
  c->HeapBase = static_cast<uint8_t *>(p);
  *reinterpret_cast<uint64_t *>(c->HostHeapDescriptor + HOST_HEAP_COMMITTED_AT) = size;
  *reinterpret_cast<uint8_t **>(c->HostHeapDescriptor + HOST_HEAP_BASE_AT) = c->HeapBase;
  // The new block starts on the old end tag and is 24 bytes shorter than the space added, which
  // leaves room for the new end tag. It is dressed as a used block so that VFree accepts it and
  // joins it to a free block before it.
  uint64_t b = c->HeapEnd, bs = need + 32744;
  Tag(c, b) = HEAP_TAG_USED;
  Size(c, b) = bs;
  W(c, b + bs - 16) = bs;
  W(c, b + bs - 8) = HEAP_TAG_USED;
  c->HeapEnd = b + bs;
  W(c, c->HeapEnd) = HEAP_TAG_USED;
  VFree(c, b + 16);
  return true;
}

}  // namespace

void InitStringHeap(BDS *c, uint64_t S) {
  c->HeapEnd = 0;
  if (S < HEAP_HEADER_SIZE + HEAP_MIN_BLOCK + 8) return;
  W(c, 0) = HEAP_TAG_USED;
  W(c, 8) = 0;
  W(c, 16) = W(c, 24) = HEAP_HEADER_SIZE;
  W(c, 32) = W(c, 40) = HEAP_TAG_USED;
  W(c, 48) = 0;
  Rover(c) = HEAP_HEADER_SIZE;
  // This word lies just before the first block, where VFree looks for the left neighbour's end
  // tag; the used tag keeps it from merging into the header.
  W(c, 72) = HEAP_TAG_USED;
  uint64_t b = HEAP_HEADER_SIZE;
  Tag(c, b) = HEAP_TAG_FREE;
  Size(c, b) = S - 108;
  Next(c, b) = Prev(c, b) = 0;
  WriteFreeEnd(c, b);
  c->HeapEnd = b + Size(c, b);
  W(c, c->HeapEnd) = HEAP_TAG_USED;
}

extern "C" uint64_t VMalloc(BDS *c, uint64_t n) {
  if (!c || !c->HeapBase || !c->HeapEnd) return 0;
  if (n > (1ull << 40)) return 0;
  // Adds 24 bytes for tag, size and end tag, rounded up to a multiple of 4: 100 bytes need 124,
  // while 10 give 36 and are raised to 52.
  uint64_t need = (n + 27) & ~uint64_t(3);
  if (need < HEAP_MIN_BLOCK) need = HEAP_MIN_BLOCK;
  uint64_t p = Rover(c);
  int headerSeen = 0;
  for (;;) {
    uint64_t q = Next(c, p);
    if (q == 0) {
      // Meeting the header twice means the whole list was tried, wherever the rover started.
      if (++headerSeen == 2) {
        if (!Grow(c, need)) return 0;
        headerSeen = 1;  // the grown block now heads the list
      }
      p = 0;
      continue;
    }
    Rover(c) = q;
    uint64_t s = Size(c, q);
    if (s >= need) {
      uint64_t block;
      // The block is cut from the tail, so the free part keeps its place and links. A remainder
      // under 52 could not stand as a free block and goes along with the allocation.
      if (s - need >= HEAP_MIN_BLOCK) {
        Size(c, q) = s - need;
        WriteFreeEnd(c, q);
        block = q + s - need;
      } else {
        Unlink(c, q);
        block = q;
        need = s;
      }
      Tag(c, block) = HEAP_TAG_USED;
      Size(c, block) = need;
      W(c, block + need - 8) = HEAP_TAG_USED;
      return block + 16;
    }
    p = q;
  }
}

bool VGrowInPlace(BDS *c, uint64_t off, uint64_t n) {
  if (!c || !off || !c->HeapBase || n > (1ull << 40)) return false;
  const uint64_t b = off - 16, have = Size(c, b);
  uint64_t need = (n + 27) & ~uint64_t(3);
  if (need < HEAP_MIN_BLOCK) need = HEAP_MIN_BLOCK;
  if (need <= have) return true;
  const uint64_t right = b + have;
  if (Tag(c, b) != HEAP_TAG_USED || right >= c->HeapEnd || Tag(c, right) != HEAP_TAG_FREE) return false;
  // With have 124 and n 150, need is 176 and extra 52, so the free block must hold at least 104
  // bytes.
  const uint64_t rightSize = Size(c, right), extra = need - have;
  if (rightSize < extra + HEAP_MIN_BLOCK) return false;
  // The free block's rest takes its place in the list; its fields are read before the rest's
  // header, which may overlap them, is written.
  const uint64_t next = Next(c, right), prev = Prev(c, right), rest = right + extra;
  const bool rover = Rover(c) == right;
  Tag(c, rest) = HEAP_TAG_FREE;
  Size(c, rest) = rightSize - extra;
  Next(c, rest) = next;
  Prev(c, rest) = prev;
  Next(c, prev) = rest;
  Prev(c, next) = rest;
  if (rover) Rover(c) = rest;
  WriteFreeEnd(c, rest);
  Size(c, b) = need;
  W(c, b + need - 8) = HEAP_TAG_USED;
  return true;
}

extern "C" void VFree(BDS *c, uint64_t off) {
  if (!c || !off || !c->HeapBase) return;
  uint64_t b = off - 16;
  // A block that is not in use (freed twice, or not a block at all) must not be linked again.
  if (Tag(c, b) != HEAP_TAG_USED) {
    ReportTagDamage(c, 1);
    return;
  }
  if (Size(c, b) < HEAP_MIN_BLOCK || b + Size(c, b) > c->HeapEnd || W(c, b + Size(c, b) - 8) != HEAP_TAG_USED) {
    ReportTagDamage(c, 2);
    return;
  }
  // The left neighbour's size is read only after its end tag shows it free; in a used block that
  // word is payload.
  uint64_t left = W(c, b - 8);
  if (left == HEAP_TAG_FREE) {
    uint64_t lb = b - W(c, b - 16);
    Unlink(c, lb);
    Size(c, lb) += Size(c, b);
    b = lb;
  } else if (left != HEAP_TAG_USED) {
    ReportTagDamage(c, 1);
    return;
  }
  uint64_t right = b + Size(c, b);
  if (Tag(c, right) == HEAP_TAG_FREE) {
    Unlink(c, right);
    Size(c, b) += Size(c, right);
  } else if (Tag(c, right) != HEAP_TAG_USED) {
    ReportTagDamage(c, 2);
    return;
  }
  // The block goes in right behind the header, which is why the search after Grow meets the new
  // space first.
  uint64_t first = Next(c, 0);
  Next(c, b) = first;
  Prev(c, b) = Prev(c, first);
  Prev(c, first) = b;
  Next(c, 0) = b;
  Tag(c, b) = HEAP_TAG_FREE;
  WriteFreeEnd(c, b);
}
