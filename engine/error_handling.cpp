/*
 * Turns a run-time error or a cancel into data for the script's handler and for the host.
 * SetErrorHandlerVars gathers number, texts and position into the array variable kverrorarray;
 * CallErrorHandlerUdf finds that variable by name and passes it to the user's handler, so it has
 * to run second. NotifyHostOfError is independent of both and sends a formatted report to the
 * host's hook. The first works from LastErrorNumber, the last from ErrorNumber.
 */
#include "engine/error_handling.h"
#include "builtins/data/arrays.h"
#include "engine/messages.h"
#include "engine/script_loading.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "engine/host_calls.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int HANDLER_ARRAY_SIZE = 12;

// Error numbers that stand for an error reported elsewhere; LastError gives the one behind them.
bool IsWrapped(uint32_t e) { return e == ERR_CALL_FAILED || e == ERR_FUNCTION_FAILED_INSIDE; }
// For these numbers the message comes from ExtenderErrorText, not from the message table.
bool IsExtenderSummary(uint32_t e) {
  switch (e) {
    case ERROR_EXTENDER_MINOR: case ERR_USER_MINOR: case ERROR_EXTENDER_MODERATE: case ERR_USER_MODERATE:
    case ERROR_EXTENDER_SEVERE: case ERR_USER_SEVERE: case ERROR_EXTENDER_REPORTED: case ERR_USER_ERROR_REPORTED:
      return true;
    default:
      return false;
  }
}

void SetText(BDS *ctx, StoredValue *element, const char *text) {
  StoredValue source = {};
  source.ansi = reinterpret_cast<uint64_t>(text);
  CopyElementValue(ctx, element, &source, TF_ANSI, 1);
}

// Overwrites the element without releasing what it held, so it suits only a newly created array.
void SetInt(StoredValue *element, int32_t value) {
  element->i = value;
  element->type = TF_INT;
}

// The line of the statement being run, in its own file (an included file's name replaces the
// script's); 0 when no line is current.
int ErrorLine(BDS *ctx, HGLOBAL script, char *file, uint32_t size, int64_t *lineInFunction, int32_t *flag) {
  lstrcpynA(file, ctx->SourceFileName, int(size));
  *lineInFunction = 0;
  *flag = -1;
  // The file name is already filled in at this point, so a caller gets the script's name even
  // without a line.
  if (ctx->LineOffset < 0 || !script) return 0;
  const UdfRecord *function = CurrentFunction(ctx);
  return GetSourceLineInfo(ctx, script, uint64_t(ctx->LineOffset), file, size, nullptr, 0, lineInFunction, flag,
                           ctx->CurrentUdf, function && ctx->CurrentUdfBody);
}

}  // namespace

// Returns 0 only when the array cannot be created, before any variable is set. With arrayOnly the
// separate variables are left as they were.
int SetErrorHandlerVars(BDS *ctx, HGLOBAL script, int isCancel, int arrayOnly) {
  resultants cell = {};
  if (CreateMyArray(ctx, &cell, HANDLER_ARRAY_SIZE, 0, 0, 0, 0, 0, 1) != 1) return 0;
  ArrayHeader *array = CellArray(&cell);
  SetVarByName(ctx, "kverrorarray", array, 0, TF_ARRAY);
  AddArrayHolder(ctx, array);   // the variable's reference

  uint32_t number = isCancel ? ERROR_CANCEL : ctx->LastErrorNumber;
  char message[SCRATCH_TEXT] = {};
  if (isCancel) {
    lstrcpyA(message, "Cancel");
  } else if (IsExtenderSummary(number)) {
    // The summary number says only how severe the error was, so the handler is given the inner
    // number instead.
    number = ctx->InnerErrorNumber;
    lstrcpynA(message, ctx->ExtenderErrorText, sizeof message);
  } else {
    if (IsWrapped(number)) number = ctx->InnerErrorNumber;
    if (!LoadMyString(ctx, number, message, sizeof message)) message[0] = 0;
  }
  char additional[SCRATCH_TEXT] = {};
  if (isCancel) {
    lstrcpyA(additional, "User pressed Cancel");
  } else if (ctx->MoreErrorInfo) {
    if (const char *info = static_cast<const char *>(GlobalLock(ctx->MoreErrorInfo))) {
      lstrcpynA(additional, info, sizeof additional);
      GlobalUnlock(ctx->MoreErrorInfo);
    }
  }

  const UdfRecord *function = CurrentFunction(ctx);
  char file[SOURCE_NAME_MAX + 1];
  int32_t flag = -1;
  int64_t lineInFunction = 0;
  int lineNumber = ErrorLine(ctx, script, file, sizeof file, &lineInFunction, &flag);

  char assignment[VARNAMESIZE + 1] = {};
  uint32_t mark = function ? function->assignmentMark : ctx->LastAssignMark;
  uint16_t slot = uint16_t(mark & 0xFFFF);
  // The mark holds the scope in its high 16 bits and the slot in the low ones: 0x0002000A is slot
  // 10 of scope 2. VarTable is indexed only when that scope is the current one and the slot is in
  // use; otherwise the name stays empty.
  if (mark != 0xFFFFFFFFu && (mark >> 16) == ctx->CurrentScope && ctx->VarTable && slot < ctx->VarTableUsed)
    lstrcpynA(assignment, ctx->VarTable[slot].name, sizeof assignment);

  char line[SCRATCH_TEXT];
  lstrcpynA(line, ctx->CurrentLine ? ctx->CurrentLine : "", sizeof line);
  const char *segment = function ? function->name : "";
  const int32_t offset = int32_t(ctx->LineOffset);

  // Handlers read these elements by index, so the order must not change.
  StoredValue *e = array->elements;
  SetInt(&e[0], int32_t(number));
  SetText(ctx, &e[1], line);
  SetInt(&e[2], offset);
  SetText(ctx, &e[3], assignment);
  SetText(ctx, &e[4], file);
  SetText(ctx, &e[5], message);
  SetText(ctx, &e[6], additional);
  SetText(ctx, &e[7], segment);
  SetInt(&e[8], lineNumber);
  SetInt(&e[9], int32_t(lineInFunction));
  SetInt(&e[10], flag);
  SetInt(&e[11], 0);
  if (arrayOnly) return 1;
  // These variables repeat elements 1 to 8. The error number, the line within the function and the
  // flag are found in the array alone.
  SetVarByName(ctx, "kverrorhandlerline", line, 0, TF_ANSI);
  SetVarByName(ctx, "kverrorhandleroffset", nullptr, offset, TF_INT);
  SetVarByName(ctx, "kverrorhandlerassignment", assignment, 0, TF_ANSI);
  SetVarByName(ctx, "kverrorhandlerfile", file, 0, TF_ANSI);
  SetVarByName(ctx, "kverrortextstring", message, 0, TF_ANSI);
  SetVarByName(ctx, "kverroradditionalinfo", additional, 0, TF_ANSI);
  SetVarByName(ctx, "kverrorinsegment", segment, 0, TF_ANSI);
  SetVarByName(ctx, "kverrorhandlerlinenumber", nullptr, lineNumber, TF_INT);
  return 1;
}

// Returns 1 when the handler ran without error and its answer lacks bit 2. Bit 1 of the answer
// keeps the handler switched on: answer 0 switches it off and returns 1, answer 1 keeps it and
// returns 1, answer 2 switches it off and returns 0, answer 3 keeps it and returns 0.
int CallErrorHandlerUdf(BDS *ctx, int isCancel) {
  const char *name = isCancel ? ctx->CancelHandlerName : ctx->ErrorHandlerName;
  if (!name[0] || !IsCharAlphaA(name[0]) || ctx->UdfCount <= 0) return 0;
  int index = FindUserFunction(ctx, name);
  if (index < 0) return 0;
  const auto *record = static_cast<const UdfRecord *>(ctx->UdfRecords[index]);
  // The array is the single argument, so a function with any other parameter count is not called
  // and the handler mode stays as it is.
  if (record->parameterCount != 1) return 0;

  // Arguments count from 1; element 0 is unused.
  resultants args[2];
  InitValue(ctx, &args[1], CELL_TEMP, 0);
  ArrayHeader *array = nullptr;
  int slot = FindVarSlot(ctx, "kverrorarray");
  if (slot >= 0 && (array = CellArray(&ctx->VarTable[slot].value)) != nullptr) {
    args[1].type = TF_ARRAY;
    args[1].ansi = reinterpret_cast<uint64_t>(array);
    AddArrayHolder(ctx, array);   // kept while the handler runs, whatever it does to the variable
  }
  resultants result;
  InitValue(ctx, &result, CELL_TEMP, 0);
  int started = CallUserFunction(ctx, UDFSTART + uint32_t(index), &result, args, nullptr, CALL_HANDLER);
  // Gives back the holder added above, also when the handler could not be started.
  if (array) {
    uint64_t field = reinterpret_cast<uint64_t>(array);
    FreeMyArray(ctx, &field, 0);
  }
  int32_t answer = 0;
  bool failed = !started || ctx->ErrorNumber != 0;
  if (!failed) {
    // ErrorNumber is 0 here, so restoring it means that an answer which is no integer counts as 0
    // and raises no new error.
    uint16_t saved = ctx->ErrorNumber;
    if (ConvertToInteger(ctx, &result, 1)) answer = result.i;
    ctx->ErrorNumber = saved;
  }
  ReleaseStatementValue(ctx, &result);
  // A handler that failed has answer 0 and is switched off here too.
  if (!(answer & 1)) (isCancel ? ctx->CancelHandlerMode : ctx->ErrorHandlerMode) = 0;
  return !failed && !(answer & 2);
}

int NotifyHostOfError(BDS *ctx, HGLOBAL script, int withOffset) {
  uint32_t e = ctx->ErrorNumber;
  // Numbers outside 100 to 8999 are not reported; the return value is 1 all the same.
  if (e < 100 || e > 8999) return 1;
  char message[SCRATCH_TEXT];
  if (!LoadMyString(ctx, e, message, sizeof message)) message[0] = 0;
  snprintf(ctx->ErrorMessageText, SCRATCH_TEXT, "%u:  %s", e, message);
  int64_t offset = 0;
  if (withOffset && ctx->LineOffset >= 0) {
    const UdfRecord *f = CurrentFunction(ctx);
    // Inside a function body LineOffset counts from the start of the body, so that start is added:
    // offset 25 in a body at 400 is reported as 425.
    offset = ctx->LineOffset + (f && ctx->CurrentUdfBody ? int64_t(f->bodyStart) : 0);
  }
  char file[SOURCE_NAME_MAX + 1], offsetText[24], lineFile[SOURCE_NAME_MAX + 1], lineText[24] = "";
  lstrcpynA(file, ctx->SourceFileName, sizeof file);
  snprintf(offsetText, sizeof offsetText, "%lld", static_cast<long long>(offset));
  // Finding the line reads the script up to the statement: not done for the minor errors that
  // ErrorMode @OFF lets pass, which a loop may meet many times.
  int line = 0;
  lineFile[0] = 0;
  if (!(ErrorSeverity(e) == SEVERITY_MINOR && ctx->ErrorMode == ERRORMODE_OFF)) {
    int64_t lineInFunction;
    int32_t flag;
    line = ErrorLine(ctx, script, lineFile, sizeof lineFile, &lineInFunction, &flag);
  }
  // Without a line number both line fields go out empty. Minor errors that skipped the search
  // still reach the hook this way.
  if (line > 0) snprintf(lineText, sizeof lineText, "%d", line);
  else lineFile[0] = 0;
  CallHostHook(ctx, HOOK_RUN_ERROR, file, offsetText, ctx->ErrorMessageText, lineText, lineFile);
  return 1;
}
