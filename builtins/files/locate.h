// Locating files by name.
#pragma once
#include "engine/context.h"

enum : int { LOCATE_NOT_FOUND = 0, LOCATE_FOUND = 1, LOCATE_IN_USE = 2 };

// Finds a file: a bare name in the current directory, along PATH, then in the system's search
// order; any other name made full and tested. With openTest the file must open for reading
// (LOCATE_IN_USE when another process holds it without read sharing). out receives the full path.
int LocateFileA(BDS *ctx, char *out, const char *name, uint32_t size, int openTest);
