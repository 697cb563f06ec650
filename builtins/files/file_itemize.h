// File and directory itemizing: the names, or the names with sizes, times and attributes, of the
// entries that a list of masks selects. Hidden and system entries count only with IntControl 5.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"
#include <string>

enum : int32_t { ITEMIZE_FILES = 0, ITEMIZE_DIRECTORIES = 1 };
// Flags of the array builtins.
enum : int32_t { INFO_LARGE_AS_TEXT = 1, INFO_FULL_PATHS = 2 };

// The names joined by the file-list delimiter, with each item's directory in front when withPath
// is set; "." and ".." never. An empty list asks the host's "itemizenull" ("itemizenull2" with the
// path), else gives the empty text. 1, or 0 with 3397 or 3096.
int FileItemize(BDS *ctx, resultants *result, const wchar_t *list, int32_t kind, int32_t withPath);
// Row 0: count, total size; then one row per entry: name, size, last write, last access and
// creation times, "RASH" text, attribute bits. 1, or 0 with 3397, 1637, 3096 or the array's error.
int FileInfoToArray(BDS *ctx, resultants *result, const wchar_t *list, int32_t flags, int32_t kind);

// The directory part that the path forms of an item put in front of its names ("" when there is
// none); 1, or 0 when it cannot be built (the error set).
int ItemDirectory(BDS *ctx, const wchar_t *item, size_t units, std::wstring &out);
