/*
 * Hands out node storage in blocks linked through their first pointer, so that a whole chain can
 * be freed at once.
 */
#include "com/com_support.h"

void *AllocPlexBlock(void **chainHead, uint32_t count, uint32_t size) {
  if (!count || !size) return nullptr;
  uint64_t bytes = uint64_t(count) * size + 8;
  if (bytes > SIZE_MAX) return nullptr;
  void **block = static_cast<void **>(malloc(size_t(bytes)));
  if (!block) return nullptr;
  *block = *chainHead;
  *chainHead = block;
  return block;
}

void FreePlexChain(void *first) {
  while (first) {
    // Read before free destroys the link.
    void *next = *static_cast<void **>(first);
    free(first);
    first = next;
  }
}
