// Version and VersionDll: the host's version text and the library's own.
#pragma once
#include "engine/context.h"

// flag 0: the host's function 1001 answers into the result cell (which stays the integer 0 when the
// host gave no callback); flag 1: message 99, the library's version text (3096 when the heap is full).
void ReportVersion(BDS *ctx, resultants *result, int32_t flag);
