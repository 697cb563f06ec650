// Facts about the running Windows version that the version builtins report.
#pragma once
#include "engine/context.h"

// 4 on the Windows NT family, 5 on Windows 9x, 3 on Win32s, 0 otherwise.
int32_t GetPlatformCode();
// R becomes the service-pack major (level 6) or minor (7) number, the suite mask (8) or the product
// type (9) of the extended version structure; an empty text when the query fails (3096 when the
// heap is full).
void WinVersionExLevel(BDS *ctx, resultants *result, int32_t level);
// R becomes the "ReleaseId" text of the current version key on Windows 10 and later; otherwise, or
// when it cannot be read, an empty text (3096 when the heap is full).
void WinVersionReleaseId(BDS *ctx, resultants *result);
