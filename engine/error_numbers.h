// The error and message numbers, named once for the whole library (engine/error_list.inc).
#pragma once
#include <cstddef>
#include <cstdint>

enum ErrorNumber : uint16_t {
#define ERROR_NUMBER(number, name) name = number,
#include "engine/error_list.inc"
#undef ERROR_NUMBER
};

struct ErrorNumberEntry {
  uint16_t number;
  const char *name;
};

// Every number of the list with its name, in ascending order.
inline constexpr ErrorNumberEntry ERROR_NUMBERS[] = {
#define ERROR_NUMBER(number, name) {number, #name},
#include "engine/error_list.inc"
#undef ERROR_NUMBER
};

// The list's order is ascending with no number twice: a misplaced or doubled line fails the build.
constexpr bool ErrorNumbersAscend() {
  for (size_t i = 1; i < sizeof ERROR_NUMBERS / sizeof ERROR_NUMBERS[0]; ++i)
    if (ERROR_NUMBERS[i - 1].number >= ERROR_NUMBERS[i].number) return false;
  return true;
}
static_assert(ErrorNumbersAscend(), "engine/error_list.inc: numbers in ascending order, each once");
