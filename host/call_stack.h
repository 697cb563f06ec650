// Texts of the structure stack's frames: the call-stack list and the traceback rows.
#pragma once
#include "engine/context.h"
#include "engine/host_calls.h"

// Formats frame `index` (from 0 at the bottom). Without columns: "n<TAB>kind<TAB>line<TAB>statement
// <TAB>path"; with columns: fixed-width fields, the statement cut to 32 and the file reduced to its
// name; with a list view the row is appended to it instead. Answers the length of the text.
int FormatCallStackEntry(BDS *ctx, int index, const StructFrame *frame, char *out, size_t size, int columns,
                         HWND listView);
// Appends one row of five column texts to a report list view.
void AddCallStackRow(HWND listView, const char *const columns[5]);
// A statement for a 32-character column: longer ones become 29 characters and "...".
void CutStatementForColumn(const char *statement, char *out, size_t size);
// The name and extension of a path.
const char *FileNamePart(const char *path);
// The call-stack list: every open frame from the bottom up, formatted with or without columns, each
// line ended by CR LF (withCr) or LF but the last. The text becomes an ANSI result; the number of
// frames, 0 with 3096 when the heap cannot hold the text.
int CallStackListText(BDS *ctx, resultants *result, int columns, int withCr);
