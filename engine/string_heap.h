// The string heap: blocks addressed by offsets from the heap base.
#pragma once
#include "engine/context.h"

constexpr uint64_t HEAP_TAG_USED = 0x38373635;  // "5678"
constexpr uint64_t HEAP_TAG_FREE = 0x54535251;  // "QRST"
constexpr uint64_t HEAP_HEADER_SIZE = 80;
constexpr uint64_t HEAP_MIN_BLOCK = 52;
// Fields of the host's heap descriptor that the library reads and writes.
constexpr size_t HOST_HEAP_BASE_AT = 16;
constexpr size_t HOST_HEAP_COMMITTED_AT = 440;

void InitStringHeap(BDS *ctx, uint64_t committed);
extern "C" uint64_t VMalloc(BDS *ctx, uint64_t size);
extern "C" void VFree(BDS *ctx, uint64_t offset);
// Grows the block at offset in place to hold size bytes, from the front of the free block right
// after it; false (nothing changed) when that block is not free or would leave a remainder too
// small to stay a block of its own.
bool VGrowInPlace(BDS *ctx, uint64_t offset, uint64_t size);

// Address of a heap offset (0 stays null).
inline char *HeapText(BDS *ctx, uint64_t off) { return off ? reinterpret_cast<char *>(ctx->HeapBase + off) : nullptr; }
inline wchar_t *HeapTextW(BDS *ctx, uint64_t off) { return off ? reinterpret_cast<wchar_t *>(ctx->HeapBase + off) : nullptr; }
