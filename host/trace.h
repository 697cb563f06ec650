// The trace: one entry per executed statement, comments, the system block and the dumps, written
// to a text file (opened, appended and closed for every write) or, under the name "*DEBUGDATA*",
// to the debugger output.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/trace_calls.h"
#include <string>


// Entry kinds of TraceStatement.
enum : uint32_t {
  TRACE_ENTRY_STATEMENT = 1,   // the statement just executed
  TRACE_ENTRY_END = 2,         // the run ended normally
  TRACE_ENTRY_ERROR = 3,       // the run stops on an error
  TRACE_ENTRY_CONTROL = 4,     // the run stops on a control code from 9000 (Exit)
  TRACE_ENTRY_DUMP_START = 5,  // an error dump begins
  TRACE_ENTRY_CALL = 6,        // a function or called script is entered or left
  TRACE_ENTRY_ERRORMODE = 7,   // the ErrorMode line
  TRACE_ENTRY_MESSAGE = 8,     // a message line (number = message id)
};

// One open write to the trace target. Nothing is written when the target cannot be opened.
class TraceTarget {
 public:
  explicit TraceTarget(BDS *ctx);
  ~TraceTarget();
  TraceTarget(const TraceTarget &) = delete;
  TraceTarget &operator=(const TraceTarget &) = delete;
  bool open() const { return debugger_ || file_ != INVALID_HANDLE_VALUE; }
  void Write(const char *text);
  void Line(const char *text);   // CR LF, the text, CR LF
  void Eol() { Write("\r\n"); }

 private:
  bool debugger_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Whether the context has a target (a file name or "*DEBUGDATA*").
inline bool HasTraceTarget(const BDS *ctx) { return ctx->TraceFile[0] != 0; }

// Writes one trace entry of the given kind (the kinds above). For kinds 2 to 4 bit 0 of number
// says that structure blocks are still open; for kind 8 number is the message id. Answers 1.
int TraceStatement(BDS *ctx, uint32_t kind, uint32_t number);
// Style 3: CR LF, text, CR LF; style 4: the same with 80 '$' before and after the text. Without
// force only in mode 1. Answers 1.
int TraceWriteComment(BDS *ctx, int style, const char *text, int force);
// Opens the target and writes the system block (without force only in mode 1). Answers 1.
int TraceSystemInfo(BDS *ctx, int force);
void WriteSystemInfo(BDS *ctx, TraceTarget &out);
// The system block's line of a manifest text: "UAC Manifest Settings:" and the level and uiAccess
// attributes after requestedExecutionLevel, each with its double-quoted value (one without a
// closing quote left out); empty when the manifest has no requestedExecutionLevel.
std::string UacManifestLine(const char *manifest);
// Writes the "Extender loaded" line in mode 1 with a target.
void TraceExtenderLoaded(BDS *ctx, const char *path);
// 1 when the system's performance counters are switched off in the registry.
int ArePerfCountersDisabled();

// The outcome text of a statement's trace kind and bit, with value text appended where the kind
// shows one; debugger form: "VALUE=> " and "RETURN VALUE=> " without the type text.
void StatementOutcomeText(BDS *ctx, uint32_t kind, uint32_t bit, bool debuggerForm, char *out, size_t size);
// The error label and number of a statement's error (empty when there is none); with detail the
// detail text in parentheses follows. terminal is set when the error stopped the run.
void StatementErrorText(BDS *ctx, uint16_t error, bool withDetail, char *out, size_t size);
// Copies a statement text, turning the cached jump markers back into "goto " and "gosub".
void CopyStatementText(char *out, const char *text, size_t size);



// DebugTrace (request [, text1 [, text2]]): 1 when tracing was on before the call, else 0.
int32_t DebugTrace(BDS *ctx, int32_t request, const char *text1, const char *text2);
