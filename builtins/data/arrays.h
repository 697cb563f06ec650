// Array storage: one movable block per array, the header followed by 56-byte element cells.
#pragma once
#include "engine/context.h"
#include <cstddef>

enum : uint8_t { ARRAY_GROWABLE = 1, ARRAY_MAP = 2 };

constexpr uint32_t ARRAY_MAX_DIMS = 5;
constexpr uint32_t ARRAY_CELL_SIZE = 56;

// The block's header: read by hosts and extenders at these fixed offsets.
struct ArrayHeader {
  uint32_t dims[ARRAY_MAX_DIMS];  // 0: sizes; unused dimensions 0
  uint8_t dimCount;               // 20: 0 to 5
  uint8_t flags;                  // 21: ARRAY_GROWABLE, ARRAY_MAP
  uint8_t reserved22;
  uint8_t reserved23;
  StoredValue *elements;          // 24: always the header's address + 56 (a map's table)
  uint32_t count;                 // 32: elements (a map's entries)
  uint32_t areaSize;              // 36: bytes of the element area
  uint32_t capacity;              // 40: elements with the spare room
  uint32_t holders;               // 44: 1 for the array itself plus 1 for each further holder
  uint64_t stamp;                 // 48: performance counter at creation
};
static_assert(sizeof(ArrayHeader) == 56);
static_assert(offsetof(ArrayHeader, dims) == 0 && offsetof(ArrayHeader, dimCount) == 20 &&
              offsetof(ArrayHeader, flags) == 21 && offsetof(ArrayHeader, reserved22) == 22 &&
              offsetof(ArrayHeader, reserved23) == 23 && offsetof(ArrayHeader, elements) == 24 &&
              offsetof(ArrayHeader, count) == 32 && offsetof(ArrayHeader, areaSize) == 36 &&
              offsetof(ArrayHeader, capacity) == 40 && offsetof(ArrayHeader, holders) == 44 &&
              offsetof(ArrayHeader, stamp) == 48);

// The array held by a cell (null when it holds none or the array was released under it).
inline ArrayHeader *CellArray(const void *cell) {
  const StoredValue *v = static_cast<const StoredValue *>(cell);
  return (v->type & TF_ARRAY) ? reinterpret_cast<ArrayHeader *>(v->ansi) : nullptr;
}

// Makes an array into the cell; 1 with dimensions, 0 without, -1 after an error.
extern "C" int CreateMyArray(BDS *ctx, void *cell, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                             uint8_t flags, int32_t count);
// Drops one holder, or frees the array when it is the last one or force is set.
int FreeMyArray(BDS *ctx, uint64_t *arrayField, int force);
// Counts one more holder: a variable that takes the array.
void AddArrayHolder(BDS *ctx, void *header);

// Row-major position of the subscripts (one per dimension); no bound check.
uint64_t ArrayLinearIndex(BDS *ctx, const ArrayHeader *header, const uint32_t *subscripts);
// Copies one form of the source into the element; with addresses the text fields hold plain
// addresses instead of heap offsets. 1, or 0 with 3096.
int CopyElementValue(BDS *ctx, StoredValue *destination, const void *source, uint32_t type, int addresses);

// Gives the new block the old block's holders and frees the old block.
void ReplaceArrayBlock(ArrayHeader *newHeader, ArrayHeader *oldHeader);
// Makes every variable that refers to the old block refer to the new one.
void RepointArrayReferences(BDS *ctx, ArrayHeader *newHeader, ArrayHeader *oldHeader);
// Makes the argument's owning variable hold the argument's array; 1, or 0 with 3815 or 3816.
int BindArrayToOwnerVariable(BDS *ctx, resultants *argument);

// 1 when the text is a bracketed subscript followed directly by a dot.
int IsSubscriptThenDot(const char *text);
// The character after the ']' that closes the subscript opening at text ('['), quoted texts and
// nested brackets skipped; null when it is not closed.
const char *SkipSubscript(const char *text);
// Text of one element of the array in the given slot of the current table; 1, or 0.
int ArrayElementToText(BDS *ctx, int slot, const char *subscripts, char *buffer, int size);
