// Names taken apart, short names, temporary files, file sizes, comparison and deletion.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// The low 32 bits of the size, or -16 for a size of 4 GiB or more; FileSizeByHandle and
// GetFileSizeByOpenW leave the size in out (by the context's size format), the others too.
constexpr int32_t SIZE_TOO_LARGE = -16;

// The cell's size as the size format stored it.
uint64_t SizeInCell(const BDS *ctx, const resultants *cell);
void StoreSizeInCell(const BDS *ctx, resultants *cell, uint64_t size);

int32_t FileSizeByHandle(BDS *ctx, HANDLE file, resultants *out);
// From a directory search, without opening the file; 0 and a size of 0 when not found.
int32_t GetFileSizeByFindW(BDS *ctx, const wchar_t *path, resultants *out);
int32_t GetFileSizeByFindA(BDS *ctx, const char *path, resultants *out);
// Through a handle opened for reading; 0 and a size of 0 when it cannot be opened.
int32_t GetFileSizeByOpenW(BDS *ctx, const wchar_t *path, resultants *out);

// FileBaseName, FileExtension, FilePath and FileRoot, told apart by the id.
int FileBaseName(BDS *ctx, resultants *result, const wchar_t *path, int32_t id, int32_t dotFlag);
int FileNameShort(BDS *ctx, resultants *result, const wchar_t *name);
int FileCreateTemp(BDS *ctx, resultants *result, const wchar_t *prefix);
// The total size of the list's files; format 1 gives decimal text.
int FileSize(BDS *ctx, resultants *result, const wchar_t *list, int32_t format);
int FileSizeEx(BDS *ctx, resultants *result, const wchar_t *list, int32_t format);
int FileCompare(BDS *ctx, const wchar_t *first, const wchar_t *second);
int FileDelete(BDS *ctx, const wchar_t *list);

// A size total of FileSize or DirSize as its result: format 1 the decimal text of the 64-bit count
// kept in the float field, else an integer when it fits, or the float.
int SettleSizeResult(BDS *ctx, resultants *result, int32_t format);
