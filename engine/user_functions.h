// User-defined functions and subroutines: the records a script's #DefineFunction lines make.
#pragma once
#include "engine/context.h"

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
  char parameterNames[UDF_MAX_PARAMETERS][31];
  char sourceFile[261];
  resultants *arguments;     // argument cells during a call
};

// Takes the place of argument binding and the body run of a call: called with the result cell and
// its argument, it does both itself (COM events, dialog callbacks).
struct UdfRunner {
  void (*run)(BDS *ctx, resultants *result, void *argument);
  void *argument;
};

// Runs user-defined function id (UDFSTART + index) with argument cells 1 to its parameter count;
// kind: 0 expression, 1 dialog callback, 2 error or cancel handler, 3 COM event. 1 when it ran (an
// error number may be set), 0 when the call could not start.
int CallUserFunction(BDS *ctx, uint32_t id, resultants *result, resultants *args, const UdfRunner *runner, int kind);

// Call kinds of CallUserFunction (kept in the user-function frame's resume field).
enum : int32_t { CALL_FROM_EXPRESSION = 0, CALL_DIALOG = 1, CALL_HANDLER = 2, CALL_COM_EVENT = 3 };

// Replaces argument binding and the body run of a call: called with the result cell and argument.
struct UdfRunner {
  void (*run)(BDS *ctx, resultants *result, void *argument);
  void *argument;
};

// Makes sure the record of index exists (blocks of 16 records, at most 32 blocks) and points
// ctx->UdfRecords[index] at it: 1, or 0 when no block can be had.
int AllocUdfRecord(BDS *ctx, int index);
// Reads "name(a, b)" after a #DefineFunction keyword into the cleared record: 1 parsed (or the name
// exists already: SkipDefinition is set), 0 syntax error.
int ParseUdfHeader(BDS *ctx, const char *text, UdfRecord *record);
// Index of the function of that name (compared ignoring case), or -1.
int FindUserFunction(BDS *ctx, const char *name);
// Calls function id (UDFSTART + index) with args[1..parameterCount]: 1 (an error number may be set),
// 0 when the call could not start.
int CallUserFunction(BDS *ctx, uint32_t id, resultants *result, resultants *args, const UdfRunner *runner,
                     int32_t callKind);
// Frees every body copy and record block (shut-down).
void FreeUserFunctions(BDS *ctx);
