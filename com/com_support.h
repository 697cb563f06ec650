// Services of the COM subsystem that other areas use: node blocks and hash-table bucket arrays.
#pragma once
#include <cstdint>
#include <cstdlib>

// Allocates a block of count elements of size bytes behind an 8-byte link and puts it at the head
// of the chain; the elements start 8 bytes into the block. Null when count or size is 0 or memory fails.
void *AllocPlexBlock(void **chainHead, uint32_t count, uint32_t size);
// Frees every block of a chain made by AllocPlexBlock; a null chain does nothing.
void FreePlexChain(void *first);

// Sizes the bucket array of a hash table with the fields buckets, bucketCount and failed: frees the
// old array; with allocate and a non-zero count makes a zeroed one. A failed allocation sets the
// failure flag and leaves the count unrecorded.
template <class Table>
void InitHashTable(Table *table, uint32_t count, int allocate) {
  if (table->buckets) {
    free(table->buckets);
    table->buckets = nullptr;
  }
  if (allocate && count) {
    table->buckets = static_cast<decltype(table->buckets)>(calloc(count, sizeof *table->buckets));
    if (!table->buckets) {
      table->failed = 1;
      return;
    }
  }
  table->bucketCount = count;
}
