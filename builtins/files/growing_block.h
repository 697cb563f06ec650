// A heap block of elements that grows by doubling up to a limit and by that limit from then on;
// freed with its owner. Room for `slack` more elements than the capacity is always there. For
// plain records and texts (copied bytewise).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstring>

template <class T>
struct GrowingBlock {
  T *data = nullptr;
  size_t used = 0, capacity = 0;
  const size_t first, limit, slack;
  GrowingBlock(size_t first, size_t limit, size_t slack) : first(first), limit(limit), slack(slack) {}
  ~GrowingBlock() {
    if (data) HeapFree(GetProcessHeap(), 0, data);
  }
  GrowingBlock(const GrowingBlock &) = delete;
  GrowingBlock &operator=(const GrowingBlock &) = delete;

  // Room for `need` elements; false when the block cannot be had.
  bool Reserve(size_t need) {
    size_t grown = capacity ? capacity : first ? first : 1;
    while (need > grown) grown = grown < limit || !limit ? grown * 2 : grown + limit;
    if (data && grown == capacity) return true;
    const size_t bytes = (grown + slack) * sizeof(T);
    void *p = data ? HeapReAlloc(GetProcessHeap(), 0, data, bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!p) return false;
    data = static_cast<T *>(p);
    capacity = grown;
    return true;
  }

  // Appends n elements, growing the block first when they would not fit; false when it cannot.
  bool Append(const T *items, size_t n) {
    if (used + n > capacity && !Reserve(used + n)) return false;
    memcpy(static_cast<void *>(data + used), items, n * sizeof(T));
    used += n;
    return true;
  }
};
