// Running routines: user-defined functions and subroutines, Call of script files, and ParseData.
#include "engine/call.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "builtins/data/arrays.h"
#include "engine/builtin_calls.h"
#include "engine/error_report.h"
#include "engine/executor.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "engine/scopes.h"
#include "engine/script_loading.h"
#include "engine/statement_loop.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/trace_calls.h"
#include "engine/variables.h"
#include "engine/host_calls.h"
#include "host/request_numbers.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stack that must be left when a routine starts: its own levels and the builtins it may call.
constexpr size_t STACK_RESERVE_PER_ROUTINE = 192 * 1024;

// What a nested run of the statement loop changes and the routine caller gives back afterwards.
struct RoutineState {
  // The calling statement's place. A function body's run of the statement loop gives back the
  // loop's own fields (line, statementText, lineStart, script, scan, end) itself: kept here only
  // for a run that may not go through the loop.
  bool loopFields;
  char *line;
  const char *prog;
  const char *tokenStart;
  const char *statementText;
  uint64_t lineStart;
  HGLOBAL script;
  uint64_t *scan;
  uint64_t end;
  uint32_t firstLine;
  uint16_t nestedKeyword;
  // The calling routine.
  int64_t lineOffset;
  uint32_t statementKind;
  uint32_t conditionFlag;
  HGLOBAL lastLineScript;
  uint16_t lastLineFunction;
  uint16_t function;
  uint32_t body;
  uint32_t assignMark;
  int32_t ifState;
  // Handlers, tracing and stepping, which do not reach into routines.
  int32_t cancelMode;
  int32_t errorMode;
  uint32_t debugStep;
  uint32_t traceMode;
  uint32_t savedTraceMode;
  // Whether each name below was kept: most runs have none, and the flags lie beside the other
  // fields (a first byte of each name would touch lines of the stack that are used for nothing else).
  bool traceKept, cancelKept, errorKept;
  char traceFile[sizeof(BDS::TraceFile)];
  char cancelName[sizeof(BDS::CancelHandlerName)];
  char errorName[sizeof(BDS::ErrorHandlerName)];
};

void SaveRoutineState(const BDS *ctx, RoutineState *s, bool loopFields = true) {
  s->loopFields = loopFields;
  if (loopFields) {
    s->line = ctx->CurrentLine;
    s->statementText = ctx->StatementTextPointer;
    s->lineStart = ctx->StatementLineStart;
    s->script = ctx->StatementScript;
    s->scan = ctx->ScanOffsetPointer;
    s->end = ctx->EndOffset;
  }
  s->prog = ctx->prog;
  s->tokenStart = ctx->tokenStart;
  s->firstLine = ctx->FirstLine;
  s->nestedKeyword = ctx->NestedKeyword;
  s->lineOffset = ctx->LineOffset;
  s->statementKind = ctx->StatementKind;
  s->conditionFlag = ctx->ConditionFlag;
  s->lastLineScript = ctx->LastLineScript;
  s->lastLineFunction = ctx->LastLineFunction;
  s->function = ctx->CurrentUdf;
  s->body = ctx->CurrentUdfBody;
  s->assignMark = ctx->LastAssignMark;
  s->ifState = ctx->IfState;
  s->cancelMode = ctx->CancelHandlerMode;
  s->errorMode = ctx->ErrorHandlerMode;
  s->debugStep = ctx->DebugStep;
  s->traceMode = ctx->TraceMode;
  s->savedTraceMode = ctx->SavedTraceMode;
  // Most runs have no trace file and no handler names: then the flags are all there is to keep.
  if ((s->traceKept = ctx->TraceFile[0] != 0)) memcpy(s->traceFile, ctx->TraceFile, sizeof s->traceFile);
  if ((s->cancelKept = ctx->CancelHandlerName[0] != 0))
    memcpy(s->cancelName, ctx->CancelHandlerName, sizeof s->cancelName);
  if ((s->errorKept = ctx->ErrorHandlerName[0] != 0)) memcpy(s->errorName, ctx->ErrorHandlerName, sizeof s->errorName);
}

void RestoreRoutineState(BDS *ctx, const RoutineState &s) {
  if (s.loopFields) {
    ctx->CurrentLine = s.line;
    ctx->StatementTextPointer = s.statementText;
    ctx->StatementLineStart = s.lineStart;
    ctx->StatementScript = s.script;
    ctx->ScanOffsetPointer = s.scan;
    ctx->EndOffset = s.end;
  }
  ctx->prog = s.prog;
  ctx->tokenStart = s.tokenStart;
  ctx->FirstLine = s.firstLine;
  ctx->NestedKeyword = s.nestedKeyword;
  ctx->LineOffset = s.lineOffset;
  ctx->StatementKind = s.statementKind;
  ctx->ConditionFlag = s.conditionFlag;
  ctx->LastLineScript = s.lastLineScript;
  ctx->LastLineFunction = s.lastLineFunction;
  ctx->CurrentUdf = s.function;
  ctx->CurrentUdfBody = s.body;
  ctx->LastAssignMark = s.assignMark;
  ctx->IfState = s.ifState;
  ctx->CancelHandlerMode = s.cancelMode;
  ctx->ErrorHandlerMode = s.errorMode;
  ctx->DebugStep = s.debugStep;
  ctx->TraceMode = s.traceMode;
  ctx->SavedTraceMode = s.savedTraceMode;
  if (s.traceKept) memcpy(ctx->TraceFile, s.traceFile, sizeof s.traceFile);
  else ctx->TraceFile[0] = 0;
  if (s.cancelKept) memcpy(ctx->CancelHandlerName, s.cancelName, sizeof s.cancelName);
  else ctx->CancelHandlerName[0] = 0;
  if (s.errorKept) memcpy(ctx->ErrorHandlerName, s.errorName, sizeof s.errorName);
  else ctx->ErrorHandlerName[0] = 0;
}

// The state a routine starts with: handlers off, no tracing or stepping.
void EnterRoutine(BDS *ctx, uint16_t function, uint32_t body) {
  ctx->CurrentUdf = function;
  ReleaseLastValue(ctx);
  ctx->CurrentUdfBody = body;
  ctx->CancelHandlerMode = -1;
  ctx->ErrorHandlerMode = 0;
  ctx->DebugStep = 0;
  ctx->SavedTraceMode = ctx->TraceMode;
  ctx->TraceMode = 0;
}

// Sends a host hook event, keeping the current directory and the error number.
void HostEvent(BDS *ctx, int32_t event, const char *a, const char *b, const char *c) {
  char folder[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
  uint16_t kept = ctx->ErrorNumber;
  resultants answer;
  InitValue(ctx, &answer, CELL_TEMP, 0);
  CallExternalFunction(ctx, event, &answer, a, b, c, "", "", nullptr, 0);
  FreeValue(ctx, &answer, NO_SLOT, CELL_TEMP);
  if (n && n < sizeof folder) SetCurrentDirectoryA(folder);
  ctx->ErrorNumber = kept;
}

// Length of a source file name field's text (the runtime's strnlen walks byte by byte).
size_t NameLength(const char *name) {
  const size_t n = TextLength(name);
  return n < sizeof(BDS::SourceFileName) - 1 ? n : sizeof(BDS::SourceFileName) - 1;
}

// The source file a routine's lines come from, and the host's file event around it. Only the
// name's own bytes are kept and put back: a path is short beside the field. A call of a function
// from its own file, the rule, changes nothing and keeps nothing: the name is put back from the
// function's record only if the host set another one meanwhile.
struct SourceFileSwitch {
  char previous[sizeof(BDS::SourceFileName)];
  size_t previousBytes = 0;
  bool kept = true;
  bool event = false;
  uint32_t sets;

  SourceFileSwitch(BDS *ctx, const char *file, bool always) : sets(ctx->SourceFileNameSets) {
    // Only the host's event needs to know whether the file changed; the comparison costs per call.
    event = (ctx->HostHooks & HOOK_BIT_SOURCE_FILE) && (always || lstrcmpiA(file, ctx->SourceFileName) != 0);
    if (file != ctx->SourceFileName) {
      // Both names lie in fields of the context field's size (a record's, a path's).
      kept = !SameText(file, ctx->SourceFileName, sizeof ctx->SourceFileName);
      if (kept) {
        Keep(ctx);
        const size_t n = NameLength(file);
        CopyBytes(ctx->SourceFileName, file, n);
        ctx->SourceFileName[n] = 0;
      }
    } else {
      Keep(ctx);
    }
    if (event) HostEvent(ctx, HOOK_SOURCE_FILE, ctx->SourceFileName, "1", "");
  }
  void Keep(BDS *ctx) {
    previousBytes = NameLength(ctx->SourceFileName);
    CopyBytes(previous, ctx->SourceFileName, previousBytes);
    previous[previousBytes] = 0;
  }
  // file: the routine's file name as the constructor had it (its record may have moved since).
  void Leave(BDS *ctx, bool failed, const char *file) {
    char left[sizeof previous];
    if (event) lstrcpynA(left, ctx->SourceFileName, sizeof left);
    if (kept) CopyBytes(ctx->SourceFileName, previous, previousBytes + 1);
    else if (ctx->SourceFileNameSets != sets && file) lstrcpynA(ctx->SourceFileName, file, sizeof previous);
    if (event) HostEvent(ctx, HOOK_SOURCE_FILE, left, failed ? "-1" : "0", "");
  }
};

// Each nested routine runs the statement loop again on the host's thread, about 16 KB of stack a
// level; a host with a small stack would overflow before the frame limit is reached.
bool StackRoomLeft(BDS *ctx) {
  // The bottom of the thread's stack reservation: asked by the outermost routine call, which may run
  // on another thread than the last one, and by a call on a stack outside the one known (the stacks
  // of running threads do not overlap).
  const char here = 0;
  const uintptr_t at = uintptr_t(&here);
  if (ctx->UdfCallDepth <= 1 || at <= ctx->StackLow || at >= ctx->StackHigh) {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    ctx->StackLow = low;
    ctx->StackHigh = high;
  }
  return !ctx->StackLow || at - ctx->StackLow > STACK_RESERVE_PER_ROUTINE;
}

// Opens the frame of a routine at the stack top: null with 3353 when 100 frames are open (or the
// thread's stack is nearly used up).
StructFrame *OpenRoutineFrame(BDS *ctx, uint32_t kind, int callKind) {
  if (ctx->FrameDepth < 0) ctx->FrameDepth = 0;
  if (ctx->FrameDepth >= MAX_FRAMES || !StackRoomLeft(ctx)) {
    ctx->ErrorNumber = ERR_STRUCTURES_TOO_DEEP;
    return nullptr;
  }
  StructFrame &f = ctx->Frames[ctx->FrameDepth];
  f = StructFrame{};
  f.kind = kind;
  f.resume = uint64_t(uint32_t(callKind));
  f.function = NO_SLOT;
  // A native callback runs nested in a statement, as a dialog callback does.
  if (kind == FRAME_CALL || callKind == CALL_FROM_EXPRESSION || callKind == CALL_DIALOG || callKind == CALL_NATIVE) {
    f.lineStart = ctx->StatementLineStart;
    f.script = ctx->StatementScript;
    f.function = ctx->CurrentUdf;
    f.body = uint16_t(ctx->CurrentUdfBody);
  }
  f.breakable = ctx->Breakable;
  ctx->Breakable = 0;
  ++ctx->FrameDepth;
  return &f;
}

// Drops the routine's frame and every frame its body left open above it.
void CloseRoutineFrame(BDS *ctx, int depth) {
  StructFrame &f = ctx->Frames[depth];
  ctx->Breakable = f.breakable;
  f.extra = 0;
  ctx->FrameDepth = depth;
}

bool Returned(const BDS *ctx, int depth, uint32_t kind) {
  return ctx->Frames[depth].kind == kind && ctx->Frames[depth].extra != 0;
}

// Releases every variable of the current (a function's own) table. A returned array that these
// variables hold loses their references here without being freed: the result keeps it.
void ReleaseFunctionVariables(BDS *ctx, resultants *result) {
  ArrayHeader *kept = result ? CellArray(result) : nullptr;
  for (int i = 0; i < ctx->VarTableUsed; ++i) {
    StoredValue &v = ctx->VarTable[i].value;
    if (kept && (v.type & TF_ARRAY) && v.ansi == reinterpret_cast<uint64_t>(kept)) {
      v.type &= ~TF_ARRAY;
      v.ansi = 0;
      if (kept->holders > 1) --kept->holders;
    }
    if (HoldsStorage(&v)) FreeValue(ctx, &v, uint16_t(i), CELL_SLOT);
  }
}

// Assigns argument i to parameter i in the current table; false on an error.
bool BindParameters(BDS *ctx, const UdfRecord &r, resultants *args) {
  // A function's new table holds only its reserved slot: distinct names take the slots after it.
  if (!r.subroutine && r.parametersDistinct && ctx->VarTableUsed == 1 && r.parameterCount + 1 < ctx->VarTableCapacity)
    return AssignNewVariables(ctx, r.parametersFolded, r.parameterCount, args + 1);
  for (int i = 1; i <= r.parameterCount; ++i) {
    resultants &a = args[i];
    // A subroutine may bind an array to the variable it came from: held once more meanwhile.
    ArrayHeader *held = r.subroutine ? CellArray(&a) : nullptr;
    if (held) AddArrayHolder(ctx, held);
    AssignVarByName(ctx, r.parameterNames[i - 1], &a);
    if (held) FreeMyArray(ctx, &a.ansi, 0);
    if (ctx->ErrorNumber) return false;
  }
  return true;
}

}  // namespace

int CallUserFunction(BDS *ctx, uint32_t id, resultants *result, resultants *args, const UdfRunner *runner, int kind) {
  const int index = int(id) - UDFSTART;
  UdfRecord *r = UserFunctionRecord(ctx, index);
  if (!r || !r->body) {
    ctx->ErrorNumber = ERR_NO_BODY;
    return 0;
  }
  char name[sizeof r->name];
  memcpy(name, r->name, sizeof name);
  const uint32_t names = NameMeaningGeneration();
  const bool subroutine = r->subroutine != 0;
  RoutineState saved;
  // Nothing but the body's run changes the loop's fields, and the loop gives them back.
  SaveRoutineState(ctx, &saved, runner != nullptr);

  ++ctx->UdfCallDepth;
  const int depth = ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth;
  if (!OpenRoutineFrame(ctx, FRAME_UDF, kind)) {
    --ctx->UdfCallDepth;
    return 0;
  }
  ctx->NestedKeyword = 0;
  uint16_t scope = 0;
  if (!subroutine && !(scope = NewVarTable(ctx, ctx->VarTableCapacity))) {
    CloseRoutineFrame(ctx, depth);
    --ctx->UdfCallDepth;
    ctx->ErrorNumber = ERR_NO_FUNCTION_TABLE;
    return 0;
  }
  SourceFileSwitch source(ctx, r->sourceFile[0] ? r->sourceFile : ctx->SourceFileName, false);
  // A traced caller gets its statement back: the function may trace statements of its own.
  std::string tracedStatement;
  // Traced or stepped at the call: the return is too, unless the user cancelled at the step into it.
  enum : uint8_t { UNWATCHED, WATCHED, CANCELLED } watch = UNWATCHED;
  if (ctx->TraceMode | ctx->DebugStep) [[unlikely]] {
    watch = TraceRoutineCall(ctx, TRACE_CALL_UDF, 1, uint16_t(index)) ? WATCHED : CANCELLED;
    tracedStatement = ctx->StatementText;
    // Run pressed at the step stops stepping for the caller too.
    saved.debugStep = ctx->DebugStep;
  }
  EnterRoutine(ctx, uint16_t(index), 1);
  const uint32_t savedMark = r->assignmentMark;
  resultants *const savedArguments = r->arguments;

  bool started = true;
  int answer = 1;
  SavedVarTable caller{};
  if (scope && !SwitchVarTable(ctx, scope, &caller)) {
    FreeVarTable(ctx, scope);
    scope = 0;
    ctx->ErrorNumber = ERR_FUNCTION_TABLE_LOCK;
    started = false;
  }
  if (started && scope) {
    // The reserved slot 0: nameless and uninitialised (a new table's memory is zero-filled).
    ctx->VarTable[0].value.type = TF_UNINIT;
    ctx->VarTable[0].value.i = -1;
    ctx->VarTableUsed = 1;
  }
  if (started) {
    if (watch == CANCELLED) [[unlikely]] {
      answer = 0;   // cancelled at the step into it (error 9999): the body does not run
    } else if (runner) {
      runner->run(ctx, result, runner->argument);
    } else if (args && !BindParameters(ctx, *r, args)) {
      started = false;
    } else {
      r->arguments = args;
      answer = RunFunctionBody(ctx, result, *r);
    }
  }
  // A removal of an earlier function while this one ran has moved its record down (and changed
  // what names mean).
  if (NameMeaningGeneration() != names && strcmp(r->name, name) != 0)
    r = UserFunctionRecord(ctx, FindUserFunction(ctx, name));
  if (r) {
    r->arguments = savedArguments;
    r->assignmentMark = savedMark;
  }

  const bool returned = Returned(ctx, depth, FRAME_UDF);
  if (scope) {
    ReleaseFunctionVariables(ctx, returned ? result : nullptr);
    ClearCurrentTable(ctx);
    if (!RestoreVarTable(ctx, &caller)) ctx->ErrorNumber = ERR_FUNCTION_TABLE_LOCK;
    FreeVarTable(ctx, scope);
    // The value no longer belongs to a variable of the released table.
    if (result->ownerSlot < ELEMENT_SLOT) {
      result->ownerSlot = NO_SLOT;
      result->ownerScope = NO_SCOPE;
    }
  }
  if (!returned) ReleaseStatementValue(ctx, result);
  // The caller's function may have moved down by a removal too: its frame keeps it current.
  RestoreRoutineState(ctx, saved);
  if (kind == CALL_FROM_EXPRESSION || kind == CALL_DIALOG || kind == CALL_NATIVE) ctx->CurrentUdf = ctx->Frames[depth].function;
  if (watch == WATCHED) [[unlikely]] {
    if (TraceWritesNow(ctx)) lstrcpynA(ctx->StatementText, tracedStatement.c_str(), sizeof ctx->StatementText);
    if (!TraceRoutineCall(ctx, TRACE_CALL_UDF, 0, uint16_t(index))) {
      answer = 0;
      ctx->ErrorNumber = ERROR_CANCEL;
    }
  }
  CloseRoutineFrame(ctx, depth);
  --ctx->UdfCallDepth;
  // Exit, a stop request (Terminate) and a cancel end the caller as well; any other error that
  // stopped the body was reported inside it.
  const uint16_t e = ctx->ErrorNumber;
  if (answer == 0 && e && e != ERR_EXIT && e != ERROR_STOP_QUIET && e != ERROR_CANCEL)
    ctx->ErrorNumber = uint16_t(ctx->InnerErrorNumber = ERR_FUNCTION_FAILED_INSIDE);
  source.Leave(ctx, answer == 0 || !started, r ? r->sourceFile : nullptr);
  ReleaseLastValue(ctx);
  return started ? 1 : 0;
}

int32_t CallUserFunctionByName(BDS *ctx, HWND window, const char *name, int32_t number, const resultants *first,
                               const resultants *second, const UdfRunner *runner) {
  if (!name || !name[0] || !IsCharAlphaA(name[0]) || ctx->UdfCount <= 0) return -1;
  const int index = FindUserFunction(ctx, name);
  const UdfRecord *r = UserFunctionRecord(ctx, index);
  if (!r || r->parameterCount != 5) return -1;
  // The arguments share the callers' texts: binding copies them.
  resultants args[6];
  for (resultants &a : args) InitValue(ctx, &a, CELL_TEMP, 0);
  if (!runner) {
    args[1].i = int32_t(reinterpret_cast<intptr_t>(window));
    args[2].i = number;
    auto share = [](resultants &to, const resultants *from, uint32_t forms) {
      if (!from) return;
      to.i = from->i;
      to.f = from->f;
      to.type = from->type & (TF_INT | TF_FLOAT | TF_FILEHANDLE | TF_BINBUF | forms);
      if (to.type & TF_ANSI) to.ansi = from->ansi;
      if (to.type & TF_WIDE) to.wide = from->wide;
      if (!to.type) to.type = TF_INT;
    };
    share(args[3], first, TF_ANSI);
    share(args[5], second, TF_ANSI | TF_WIDE);
  }
  HWND host = ctx->HostWindow;
  ctx->HostWindow = window;
  resultants result;
  InitValue(ctx, &result, CELL_TEMP, 0);
  int ran = CallUserFunction(ctx, uint32_t(UDFSTART + index), &result, args, runner, CALL_DIALOG);
  ctx->HostWindow = host;
  int32_t answer = -1;
  const uint16_t kept = ctx->ErrorNumber;
  if (ran && ConvertToInteger(ctx, &result, 1)) answer = result.i;
  ctx->ErrorNumber = kept;
  ReleaseStatementValue(ctx, &result);
  return answer;
}

namespace {

// Closes a Call frame opened at depth: the result released unless the script returned a value,
// the run state given back, and 9013 for a run that failed on an error.
void EndCallFrame(BDS *ctx, resultants *result, const RoutineState &saved, int depth, int answer) {
  if (!Returned(ctx, depth, FRAME_CALL)) ReleaseStatementValue(ctx, result);
  RestoreRoutineState(ctx, saved);
  CloseRoutineFrame(ctx, depth);
  --ctx->CallDepth;
  // A stop request (Terminate) and a cancel end the caller as well.
  if (answer == 0 && ctx->ErrorNumber != ERROR_STOP_QUIET && ctx->ErrorNumber != ERROR_CANCEL)
    ctx->ErrorNumber = uint16_t(ctx->InnerErrorNumber = ERR_CALL_FAILED);
}

}  // namespace

void Call(BDS *ctx, resultants *result, resultants *args) {
  ++ctx->CallDepth;
  const resultants &parameters = args[2];
  if (parameters.type & TF_WIDE) ParseDataW(ctx, HeapTextW(ctx, parameters.wide));
  else ParseDataA(ctx, HeapText(ctx, parameters.ansi));
  char name[SCRATCH_TEXT], path[SOURCE_NAME_MAX + 1];
  lstrcpynA(name, (args[1].type & TF_ANSI) && args[1].ansi ? HeapText(ctx, args[1].ansi) : "", sizeof name);
  if (ctx->ErrorNumber || LocateFileA(ctx, path, name, sizeof path, 0) == LOCATE_NOT_FOUND) {
    if (!ctx->ErrorNumber) {
      ctx->ErrorNumber = ERR_CALL_NOT_FOUND;
      AddMoreErrorInfoA(ctx, name);
    }
    --ctx->CallDepth;
    return;
  }
  RoutineState saved;
  SaveRoutineState(ctx, &saved);
  const int depth = ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth;
  if (!OpenRoutineFrame(ctx, FRAME_CALL, 0)) {
    --ctx->CallDepth;
    return;
  }
  ctx->NestedKeyword = 0;
  SourceFileSwitch source(ctx, path, true);
  char level[16];
  snprintf(level, sizeof level, "%d", ctx->CallDepth);
  const bool callEvent = ctx->HostHooks & HOOK_BIT_CALL;
  if (callEvent) HostEvent(ctx, HOOK_CALL, path, level, "1");
  std::string tracedStatement;
  bool cancelled = false;
  if (ctx->TraceMode | ctx->DebugStep) [[unlikely]] {
    cancelled = !TraceRoutineCall(ctx, TRACE_CALL_SCRIPT, 1, NO_SLOT);
    tracedStatement = ctx->StatementText;
    saved.debugStep = ctx->DebugStep;
  }
  EnterRoutine(ctx, ctx->CurrentUdf, 0);

  int answer = cancelled ? 0 : LoadAndRunBatchFile(ctx, result, path);

  EndCallFrame(ctx, result, saved, depth, answer);
  // The returning entry names the called file: the caller's name comes back after it.
  if ((ctx->TraceMode | ctx->DebugStep) && !cancelled) [[unlikely]] {
    if (TraceWritesNow(ctx)) lstrcpynA(ctx->StatementText, tracedStatement.c_str(), sizeof ctx->StatementText);
    if (!TraceRoutineCall(ctx, TRACE_CALL_SCRIPT, 0, NO_SLOT)) {
      answer = 0;
      ctx->ErrorNumber = ERROR_CANCEL;
    }
  }
  source.Leave(ctx, answer == 0, path);
  if (callEvent) HostEvent(ctx, HOOK_CALL, path, level, answer == 0 ? "-1" : "0");
  ReleaseLastValue(ctx);
}

int CallScriptText(BDS *ctx, resultants *result, HGLOBAL text) {
  char *t = static_cast<char *>(GlobalLock(text));
  if (!t) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  NormalizeLineEnds(t);
  ScrambleBuffer(ctx, reinterpret_cast<uint8_t *>(t), uint64_t(strlen(t)) + 1);
  GlobalUnlock(text);
  ++ctx->CallDepth;
  RoutineState saved;
  SaveRoutineState(ctx, &saved);
  const int depth = ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth;
  if (!OpenRoutineFrame(ctx, FRAME_CALL, 0)) {
    --ctx->CallDepth;
    return 0;
  }
  ctx->NestedKeyword = 0;
  EnterRoutine(ctx, ctx->CurrentUdf, 0);
  int answer = RunStatementLoop(ctx, text, 0, result);
  EndCallFrame(ctx, result, saved, depth, answer);
  ReleaseLastValue(ctx);
  return answer;
}

// ---- ParseData ----

namespace {

template <class Ch>
struct TextForm;
template <>
struct TextForm<char> {
  static constexpr uint32_t type = TF_ANSI;
  static bool Lead(char c) { return IsDBCSLeadByte(BYTE(c)); }
};
template <>
struct TextForm<wchar_t> {
  static constexpr uint32_t type = TF_WIDE;
  static bool Lead(wchar_t) { return false; }
};

template <class Ch>
bool IsBlank(Ch c) {
  return c == ' ' || c == '\t';
}

template <class Ch>
bool IsQuote(Ch c) {
  return c == '"' || c == '\'' || c == '`';
}

// Removes param1 ... param<param0> and sets param0 to 0.
void ClearParameterVariables(BDS *ctx) {
  int count = 0;
  int slot = FindVarSlot(ctx, "param0");
  if (slot >= 0 && (ctx->VarTable[slot].value.type & TF_INT)) count = ctx->VarTable[slot].value.i;
  if (count > ctx->VarTableCapacity) count = ctx->VarTableCapacity;
  SetVarByName(ctx, "param0", nullptr, 0, TF_INT);
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "param%d", i);
    int s = FindVarSlot(ctx, name);
    if (s < 1) continue;
    FreeValue(ctx, &ctx->VarTable[s].value, uint16_t(s), CELL_SLOT);
    memset(&ctx->VarTable[s], 0, sizeof(VarSlot));
    if (s == ctx->VarTableUsed - 1) --ctx->VarTableUsed;
  }
}

// The next word of the text from p, its quoted parts unquoted; false at the end of the text.
template <class Ch>
bool NextWord(const Ch *&p, std::basic_string<Ch> &word) {
  while (IsBlank(*p)) ++p;
  if (!*p) return false;
  word.clear();
  while (*p && !IsBlank(*p)) {
    if (IsQuote(*p)) {
      const Ch quote = *p++;
      while (*p) {
        if (*p == quote) {
          if (p[1] != quote) {
            ++p;
            break;
          }
          word += quote;
          p += 2;
          continue;
        }
        if (TextForm<Ch>::Lead(*p) && p[1]) word += *p++;
        word += *p++;
      }
      continue;
    }
    if (TextForm<Ch>::Lead(*p) && p[1]) word += *p++;
    word += *p++;
  }
  return true;
}

template <class Ch>
int ParseData(BDS *ctx, const Ch *text) {
  if (!ctx->VarTable) return 0;
  // The text may lie in the string heap, which the new variables can move.
  const std::basic_string<Ch> copy = text ? text : std::basic_string<Ch>();
  const uint16_t before = ctx->ErrorNumber;
  ClearParameterVariables(ctx);
  int count = 0;
  const Ch *p = copy.c_str();
  std::basic_string<Ch> word;
  while (ctx->ErrorNumber == before && NextWord(p, word)) {
    char name[16];
    snprintf(name, sizeof name, "param%d", count + 1);
    SetVarByName(ctx, name, word.c_str(), 0, TextForm<Ch>::type);
    if (ctx->ErrorNumber == before) ++count;
  }
  if (count) SetVarByName(ctx, "param0", nullptr, count, TF_INT);
  return count;
}

}  // namespace

int ParseDataA(BDS *ctx, const char *text) { return ParseData(ctx, text); }
int ParseDataW(BDS *ctx, const wchar_t *text) { return ParseData(ctx, text); }
