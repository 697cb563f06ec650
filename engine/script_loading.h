// Bringing a script into its prepared form: ANSI text, LF line ends, #include files spliced in with
// source markers, every byte scrambled (see process_state.h).
#pragma once
#include "engine/context.h"

// A source marker line: ';' 0x0B flag '@' four line digits, the file name, LF. It says that the next
// line is line N of that file. Flag 1 ordinary text, 0 text decoded from an encoded script.
constexpr char MARKER_LEAD = ';';
constexpr char MARKER_BYTE = 0x0B;
constexpr char ENCODED_HEADER_BYTE = 0x0C;   // ';' 0x0C flag ' ' heads a decoded encoded script
constexpr int MARKER_OVERHEAD = 9;           // marker length beyond the file name
constexpr int INCLUDE_DEPTH_LIMIT = 16;      // the script itself is depth 0
constexpr int SOURCE_NAME_MAX = 260;

// Answers of ExpandIncludes below 1.
enum : int64_t { INCLUDE_NOT_READ = 0, INCLUDE_NO_MEMORY = -1, INCLUDE_TOO_DEEP = -2 };

// Constants of the encoded-script format (the encoder must use the same).
constexpr uint8_t KVX_MODULUS_PLAIN = 241;      // kind 1
constexpr uint8_t KVX_MODULUS_PASSWORD = 251;   // kind 2
constexpr uint8_t KVX_CHECK_XOR = 0xA5;
constexpr uint32_t KVX_CHECK_START = 0x3C5A;
constexpr int KVX_RUN = 1024;

// A UTF-16 byte-order mark in either order.
inline bool HasUtf16Mark(const char *text) {
  auto a = uint8_t(text[0]), b = uint8_t(text[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

// Converts UTF-16 text (after an optional byte-order mark: FE FF reads big-endian, FF FE or none
// little-endian) to ANSI in place. capacity bounds both the UTF-16 text read and the ANSI result, in bytes. Answers
// the ANSI length; 0 on failure with the buffer unchanged.
uint32_t UnicodeBufferToAnsi(BDS *ctx, char *buffer, uint64_t capacity);
// CR LF becomes blank LF; any other CR becomes LF.
void NormalizeLineEnds(char *text);
// Lines that begin (after blanks and tabs) with #include, #DefineFunction or #DefineSubroutine.
int CountMarkerLines(const char *text);
// Writes one marker line; answers its length.
size_t WriteSourceMarker(char *out, const char *fileName, int flag, uint32_t line);
// A new block holding the text with a first marker (line 1) and a marker after each counted line.
HGLOBAL AddSourceMarkers(const char *text, const char *fileName, int flag, int count);
// Marks the text of *buffer and splices its #include files in (recursively); *buffer may be
// reallocated. Answers the expanded length (>= 1) or INCLUDE_NOT_READ (failedName, 261 bytes, holds
// the name), INCLUDE_NO_MEMORY or INCLUDE_TOO_DEEP.
int64_t ExpandIncludes(BDS *ctx, HGLOBAL *buffer, const char *fileName, const char *folder, char *failedName,
                       int depth);
// Line number of a position of a prepared script (0 when the text ends before it), with the file
// and marker flag (-1: no marker) that the markers before it give, and the text of the line. With
// inFunction and a user function index, the buffer is that function's body copy.
int GetSourceLineInfo(BDS *ctx, HGLOBAL script, uint64_t offset, char *fileName, uint32_t fileSize, char *lineText,
                      uint32_t lineSize, int64_t *lineInFunction, int32_t *markerFlag, uint16_t function,
                      int inFunction);
// Decodes an encoded script in place; 1, or 0 after reporting the error.
int DecodeEncodedScript(BDS *ctx, char *buffer, uint64_t length);
// Reads, prepares and runs a script file: the statement loop's answer, or 0 when it could not run.
int LoadAndRunBatchFile(BDS *ctx, resultants *result, const char *path);
