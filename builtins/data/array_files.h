// Arrays and maps read from and written to text files: one element per line, or CSV lines. File
// names and texts are ANSI. The readers count the lines first and fill the array second.
#pragma once
#include "engine/context.h"
#include <cstddef>

// A buffered reader of lines for one pass over a file. LF ends a line, CR is dropped anywhere; a
// line must be shorter than the limit.
struct LineReader {
  HANDLE file = INVALID_HANDLE_VALUE;
  HGLOBAL blocks[3] = {};   // the chunk being scanned, the raw bytes of the last read, the line
  char *chunk = nullptr, *raw = nullptr, *line = nullptr;
  size_t chunkLength = 0, scan = 0, lineLength = 0;
  uint32_t limit = 0;       // bytes a read asks for, and the bound of a line
  char nulReplacement = 0;  // 0: NUL bytes are dropped
  bool nulAllowed = false;  // else a NUL byte is 1806
};

// Opens the file for reading with the readers' share mode: 1, or 0 with 1800 or 1588. The caller
// closes the reader either way.
int LineFileOpen(BDS *ctx, LineReader *reader, const char *file, char nulReplacement, int nulAllowed);
// 1 with the next line in reader->line, 0 at the end of the file, -1 after an error (1801, 1806, 1591).
int LineFileReadLine(BDS *ctx, LineReader *reader);
void LineFileClose(LineReader *reader);
// The next CSV field of the line at *cursor, unquoted into out (room for the rest of the line);
// the cursor moves past its delimiter. 1, 0 at the end of the line, -1 with 1808 for an invalid line.
int SplitCsvLine(BDS *ctx, const char **cursor, int32_t flags, char delimiter, char *out);
// Adds "Invalid data found at or near line N" to the extra error information.
void ReportCsvLineError(BDS *ctx, int64_t line);

// Builtins. The readers fill the result; the writers answer the bytes written.
void ArrayFileGet(BDS *ctx, resultants *result, const char *file, const char *nulReplacement, int32_t extra);
void ArrayFileGetCsv(BDS *ctx, resultants *result, const char *file, int32_t flags, const char *delimiter,
                     int32_t extraRows, int32_t extraColumns);
int32_t ArrayFilePut(BDS *ctx, const char *file, resultants *array, int32_t writeUndefined);
int32_t ArrayFilePutCsv(BDS *ctx, const char *file, resultants *array, const char *delimiter,
                        int32_t writeUndefined, int32_t options);
void MapFileGetCsv(BDS *ctx, resultants *result, const char *file, const char *delimiter);
int32_t MapFilePutCsv(BDS *ctx, const char *file, resultants *map, const char *delimiter,
                      int32_t writeUndefined, int32_t options);
