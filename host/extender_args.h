// Arguments and answers of extenders of protocols 2 and 3: 24-byte records instead of value cells,
// arrays sent as copies in global memory and written back after the call.
#pragma once
#include "engine/context.h"

struct ExtenderArgRecord {
  double f;           // 0
  int32_t i;          // 8
  uint32_t type;      // 12: TF_INT, TF_ANSI, TF_FLOAT as the cell had them, or TF_ARRAY
  uint64_t pointer;   // 16: the ANSI text, or with TF_ARRAY the element block; inside a block a
                      //     text element's string-heap offset
};
static_assert(sizeof(ExtenderArgRecord) == 24);

// The array form of a record: five u16 dimension sizes, their count and the array's flag byte in
// the first 12 bytes; the pointer a locked global block of one record per element (row-major).
struct ExtenderArrayForm {
  uint16_t dims[5];
  uint8_t dimCount;
  uint8_t flags;
  uint32_t unused;
  uint64_t block;
};
static_assert(sizeof(ExtenderArrayForm) == 24);

// The records of the 16 argument cells (text fields holding pointers). 1, or 0 with the error
// number set; the records' array blocks are freed by FreeExtArgs either way.
int CellsToExtArgs(BDS *ctx, StoredValue *cells, ExtenderArgRecord *records);
// After the call: every array argument's changed elements written back to the script's array when
// its shape is unchanged, then every array block freed.
void CopyBackExtArgs(BDS *ctx, StoredValue *cells, ExtenderArgRecord *records);
void FreeExtArgs(ExtenderArgRecord *records);

// Answer callback of protocols 2 and 3: the code, or -7 when an array answer cannot be built.
extern "C" int32_t ExtAnswerV2(int32_t code, int64_t reserved, void *services, const ExtenderArgRecord *answer);
// Answer callback of protocol 1: type 0 integer, 2 a number given as text, else ANSI text.
extern "C" int32_t ExtAnswerV1(int32_t code, int64_t reserved, void *services, uint32_t type, int32_t integer,
                               const char *text);
