// The 56-byte keyword record, shared by the static table, the host's and the extenders' tables.
#pragma once
#include <cstddef>
#include <cstdint>

struct KeywordEntry {
  uint32_t id;
  uint32_t kind;       // 0 operator, 1 unary-capable operator, 2 builtin, 3 @constant, 4 immediate,
                       // 5 comparison, 6 variable-level builtin, 8 structure keyword; 0x2000 disabled
  uint64_t signature;  // 4 bits per argument, first argument lowest
  uint8_t required;    // 255 = any; an @constant keeps its value in required..reserved
  uint8_t optional;
  uint16_t reserved;
  uint16_t nameLength; // 0 ends a host's table
  char name[34];       // lower case
};
static_assert(sizeof(KeywordEntry) == 56);
static_assert(offsetof(KeywordEntry, signature) == 8 && offsetof(KeywordEntry, required) == 16 &&
              offsetof(KeywordEntry, optional) == 17 && offsetof(KeywordEntry, nameLength) == 20 &&
              offsetof(KeywordEntry, name) == 22);
