// The directory builtins and the routines that change, test and create directories.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// Changes the current directory (a drive-relative name by that drive's current directory) and
// records it in the per-drive environment variable; 1, or 0 with 1031 or the drive's error.
int DirChangeW(BDS *ctx, const wchar_t *directory);
int DirExistW(BDS *ctx, const wchar_t *path);
// Creates every missing level of the path; 1, or 0 (extra error information "DirCreate").
int DirCreateW(BDS *ctx, const wchar_t *path, int prefixKind);

int DirGetW(BDS *ctx, resultants *result);
int DirHomeW(BDS *ctx, resultants *result);
int DirMake(BDS *ctx, const wchar_t *list);
int DirRemove(BDS *ctx, const wchar_t *list);
int DirRename(BDS *ctx, const wchar_t *from, const wchar_t *to);
// flags bit 0 rounds each file up to whole clusters; format 1 gives decimal text.
int DirSize(BDS *ctx, resultants *result, const wchar_t *directory, int32_t flags, int32_t format);

int GetClusterSizeW(BDS *ctx, const wchar_t *path);
// Adds the sizes of all files under the directory to the result's double field (format 1: the
// bits of a 64-bit integer); 1, or 0 when a path cannot be built.
int DirSizeWalk(BDS *ctx, resultants *result, const wchar_t *directory, uint32_t clusterSize, int32_t format);
