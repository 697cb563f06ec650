// Icons of executables and ICO files: listing, extracting and replacing images byte for byte.
#pragma once
#include "engine/context.h"

enum : int32_t { ICON_INFO_EXECUTABLE = 0, ICON_INFO_ICO_FILE = 1 };
enum : int32_t { ICON_REPLACE_REBUILD_GROUP = 1 };   // IconReplace flag: the group lists only new images

// IconInfo: the images of an ICO file (type 1) as a rows x 4 array, or the icon groups of a PE
// executable (type 0) as a groups x images x 4 array; a file that cannot be read gives the array
// with a count of 0 and no error. Errors: 1759 other types, 1680 an unreadable group, 3096.
void IconInfo(BDS *ctx, resultants *result, const char *file, int32_t type);

// IconExtract: writes icon group number group (1-based) of a PE executable as an ICO file (the
// file is replaced whole) and answers its image count. Errors: 1466, 1303, 1308, 1309, 1757, 1680,
// 1305, 1758.
int32_t IconExtract(BDS *ctx, const char *executable, const char *icoFile, int32_t group);

// IconReplace (also IntControl 37): writes images of the ICO file over the images of icon group
// number index (PE) or icon image number index (NE) that have the same size (and, in a PE group,
// the same dimensions), in place; answers the count written. With ICON_REPLACE_REBUILD_GROUP a PE
// group is rewritten to list only the replaced images. Both files are taken at their names as
// given (not looked for along the search path). Errors: 1466, 1303, 1304, 1305-1311, 1313, 1314,
// 1445, 1446, 1680.
int32_t IconReplace(BDS *ctx, const char *executable, const char *icoFile, int32_t index, int32_t flags);
