// Dumps of the interpreter's tables into the trace target. Unforced dumps are written only in
// trace mode 1, forced ones whenever a target is set. Each answers 1.
#pragma once
#include "engine/context.h"

// Every record of the static keyword table, then the extender functions when any are loaded.
int DumpFunctionTable(BDS *ctx, int force);
// One line per named slot of the current variable table: the name and the value text.
int DumpVariableTable(BDS *ctx, int force);
// The call-stack list, one frame per line.
int DumpStructureStack(BDS *ctx, int force);
// The settings INI file, read whole (mode 1 only).
int DumpSettingsIni(BDS *ctx);
// The state of the keyword lookup's first-byte index (index against its reference copy; built: the
// index exists) and of the token scan (mode 1 only).
int DumpKeywordLookup(BDS *ctx, const uint32_t *index, const uint32_t *reference, bool built);
// The internal-information reports: all of them for an empty request text, else the one request
// (with number) or "Invalid param: " and the text.
int DumpInternalInfo(BDS *ctx, const char *request, int32_t number, int force);
