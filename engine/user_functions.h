// User-defined functions and subroutines: the records a script's #DefineFunction lines make, and
// calling them.
#pragma once
#include "engine/context.h"
#include "engine/scopes.h"

constexpr int UDF_MAX = 512;
constexpr int UDF_MAX_PARAMETERS = 16;

// One defined function or subroutine; records live in locked blocks of 16, one pointer each in
// ctx->UdfRecords, ctx->UdfCount of them. Its id is UDFSTART + its index.
struct UdfRecord {
  uint16_t parameterCount;
  uint16_t nameLength;
  HGLOBAL body;              // scrambled body copy, 0 until the end line was read
  uint32_t bodyStart;        // offset of the body in the script it came from
  uint32_t bodyLength;
  uint32_t assignmentMark;   // last-assignment mark while it runs, -1 none
  uint32_t subroutine;       // 0 function, 1 subroutine
  char name[31];             // lower case
  char parameterNames[UDF_MAX_PARAMETERS][31];   // as written
  char sourceFile[261];
  resultants *arguments;     // argument cells during a call
  // The parameter names folded as variable names are (zero-padded), which a call binds; and whether
  // no two of them are the same, so that each binds to a new variable of the function's table.
  char parametersFolded[UDF_MAX_PARAMETERS][31];
  uint16_t parametersDistinct;
  // Where a call starts reading the body: past the comment and empty lines before its first
  // statement (the source marker begins every body), which the loop would pass over doing nothing.
  uint32_t firstStatement;
};

// Takes the place of argument binding and the body run of a call: called with the result cell and
// its argument, it does both itself (COM events, dialog callbacks).
struct UdfRunner {
  void (*run)(BDS *ctx, resultants *result, void *argument);
  void *argument;
};

// Call kinds of CallUserFunction (kept in the user-function frame's resume field).
enum : int32_t { CALL_FROM_EXPRESSION = 0, CALL_DIALOG = 1, CALL_HANDLER = 2, CALL_COM_EVENT = 3, CALL_NATIVE = 4 };

// Runs user-defined function id (UDFSTART + index) with argument cells 1 to its parameter count
// (the caller has checked their number); a function runs in a table of its own, a subroutine in
// the caller's. 1 when it ran (an error number may be set: 9015 when its body failed), 0 when the
// call could not start.
int CallUserFunction(BDS *ctx, uint32_t id, resultants *result, resultants *args, const UdfRunner *runner, int kind);
// Calls the function of exactly five parameters named name (window, number, the first value's
// integer and ANSI text, 0, the second value's integer and texts): its result as an integer, or -1
// when there is no such function or its result is no number.
int32_t CallUserFunctionByName(BDS *ctx, HWND window, const char *name, int32_t number, const resultants *first,
                               const resultants *second, const UdfRunner *runner);

// Makes sure the record of index exists (blocks of 16 records, at most 32 blocks) and points
// ctx->UdfRecords[index] at it: 1, or 0 when no block can be had.
int AllocUdfRecord(BDS *ctx, int index);
// Reads "name(a, b)" after a #DefineFunction keyword into the cleared record: 1 parsed (or the name
// exists already: SkipDefinition is set), 0 syntax error.
int ParseUdfHeader(BDS *ctx, const char *text, UdfRecord *record);
// Index of the function of that name (compared ignoring case), or -1.
int FindUserFunction(BDS *ctx, const char *name);
// The record of a function index, or null; inline, as calls and every statement ask for it.
inline UdfRecord *UserFunctionRecord(BDS *ctx, int index) {
  if (index < 0 || index >= ctx->UdfCount || index >= UDF_MAX) return nullptr;
  return static_cast<UdfRecord *>(ctx->UdfRecords[index]);
}
// The record of the running function (ctx->CurrentUdf), or null.
inline UdfRecord *CurrentFunction(BDS *ctx) { return UserFunctionRecord(ctx, ctx->CurrentUdf); }
// Removes the named function; the later ones move down one index. 1, or 0 when there is none or
// it is running (1606).
int RemoveUserFunction(BDS *ctx, const char *name);
// Frees every body copy and record block (shut-down).
void FreeUserFunctions(BDS *ctx);

// The native callbacks of user-defined functions (builtins/data/callbacks.cpp), which follow the
// functions' removal. Releases every callback; the high-water mark and the count in use become 0.
// How many it released.
int FreeAllDllCallbacks(BDS *ctx);
// A user-defined function of this index is being removed: its callbacks are released, those of
// later functions follow their function's new index.
void DllCallbacksForRemovedFunction(BDS *ctx, int index);
