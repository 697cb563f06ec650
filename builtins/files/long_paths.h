// Paths beyond the classic 260-character limit: a buffer that keeps short texts inline and moves
// longer ones to the process heap behind the "\\?\" or "\\?\UNC\" prefix, and the path
// operations built on it.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <cstddef>
#include <cstdint>

constexpr uint32_t LONG_PATH_INLINE = 260;     // units of the inline array
constexpr uint32_t LONG_PATH_MAX = 32767;      // longest text, terminator included
constexpr uint32_t PLAIN_LIMIT_FILE = 260;     // largest total that stays unprefixed
constexpr uint32_t PLAIN_LIMIT_DIRECTORY = 248;

enum : int { PREFIX_NONE = 0, PREFIX_DRIVE = 1, PREFIX_UNC = 3 };

// Always a local: the constructor and destructor run LongPathInit and LongPathFree, so that every
// way out of the function releases the heap block.
struct LongPathBuffer {
  wchar_t *text;
  wchar_t inlineText[LONG_PATH_INLINE];
  uint32_t capacity;
  LongPathBuffer();
  ~LongPathBuffer();
  LongPathBuffer(const LongPathBuffer &) = delete;
  LongPathBuffer &operator=(const LongPathBuffer &) = delete;
};

void LongPathInit(LongPathBuffer *buffer);
// Back to the inline array; the text becomes empty.
void LongPathFree(LongPathBuffer *buffer);
// Room for count units: 1 (nothing changes below 260), or 0 with 1433 or 1588. A heap block of
// count + 1 zeroed units replaces the text.
int LongPathReserve(BDS *ctx, uint32_t count, LongPathBuffer *buffer);
// Appends the text; past plainLimit (terminator counted) the whole text moves to the heap with the
// prefix its start calls for. 1, or 0 with 1433 or 1588 and the buffer unchanged.
int LongPathAppend(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, uint32_t plainLimit);
// The same for the first units units of the text.
int LongPathAppendN(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, size_t units, uint32_t plainLimit);
// Empties the text and appends the given one.
int LongPathSet(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, uint32_t plainLimit);

int HasLongPathPrefix(const wchar_t *text);
int GetLongPathPrefixKind(const wchar_t *text);
// Units of the prefix of a kind: 0, 4 or 8.
size_t LongPathPrefixUnits(int kind);

// The process's current directory; 1, or 0 when the buffer cannot grow.
int LongPathCurrentDir(BDS *ctx, LongPathBuffer *buffer);
// 0 absent, 1 present, 2 present but held by another process (only with the open test).
int LongPathFileExists(BDS *ctx, const LongPathBuffer *buffer, int openTest);
int LongPathExists(BDS *ctx, const LongPathBuffer *buffer, int openTest);

// Drive (3 units), directory (into a fresh buffer), name and extension (256 units each); any
// output may be null. 1, or 0 when the directory cannot be stored.
int SplitLongPathW(BDS *ctx, const wchar_t *path, wchar_t *drive, LongPathBuffer *directory, wchar_t *name,
                   wchar_t *extension);

int DirectoryExistsW(BDS *ctx, const LongPathBuffer *buffer);
int DirectoryExistsPrefixedW(BDS *ctx, const LongPathBuffer *buffer);

// The path with every component after the drive or the server and share replaced by the name
// the file system stores; its length, or 0 with 1423.
int ExpandLongFileNameW(BDS *ctx, const LongPathBuffer *input, LongPathBuffer *output);
int LongFileNameW(BDS *ctx, const wchar_t *input, wchar_t *output, uint32_t outputSize);
// The ANSI form; the result reaches the output only when it fits, the length is answered anyway.
int ExpandLongFileNameA(BDS *ctx, const char *input, char *output, uint32_t outputSize);
