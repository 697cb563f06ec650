// Mapping file names onto target masks (report.txt onto *.bak is report.bak), and the builtins
// that let a script try a mapping and a list expansion.
#pragma once
#include "engine/context.h"
#include "engine/values.h"

struct LongPathBuffer;

constexpr uint16_t ERR_MAP_NAME_FAILED = 1324;

// The target as a mask: with wildcards as it is; a directory (or a name ending in "\" or ":")
// gets "*.*". 1, or 0 with the buffer's error.
int PrepareTargetMask(BDS *ctx, const wchar_t *target, LongPathBuffer *out);
// The source's name and extension mapped onto the mask, in the mask's directory (or the current
// one); the source's own directory is never used. 1, or 0 with the buffer's error.
int MapNameToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out);

int FileMapName(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *mask);
// A message box with each file's full path.
void FileNameEval1(BDS *ctx, const wchar_t *list);
