/*
 * Writes a script's execution trace to a file or to the debugger output. An entry is written late:
 * BeforeTracedStatement runs ahead of a statement, has TraceStatement write the previous one,
 * whose outcome and error are known by then, and stores the new text in ctx->StatementText.
 * TraceRunEnd and TraceRoutineEnd write the entry still pending and clear that text. DebugTrace
 * sets the mode, target name and option bits in the context that the others read.
 */
#include "host/trace.h"
#include "engine/error_numbers.h"
#include "builtins/data/dates.h"
#include "builtins/files/locate.h"
#include "builtins/system/uac.h"
#include "engine/error_report.h"
#include "engine/executor.h"
#include "engine/line_runner.h"
#include "engine/statement_loop.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/values.h"
#include "host/debugger.h"
#include "host/dumps.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char DEBUGGER_TARGET[] = "*DEBUGDATA*";
constexpr size_t VALUE_LINE_MAX = 1281;   // bound of an outcome line with its value text
constexpr size_t MARKED_TEXT_MAX = 2042;  // part of a statement whose jump markers are rewritten
constexpr uint8_t MARK_GOTO = 0x9F, MARK_GOSUB = 0x9E;
// Added to an error number in TraceErrorNumber to mark an error that ended the run;
// StatementErrorText takes it off again.
constexpr uint16_t TERMINAL_OFFSET = 10000;

bool IsDebuggerTarget(const char *name) { return strcmp(name, DEBUGGER_TARGET) == 0; }

// A message that cannot be loaded becomes an empty string, so callers can print the result
// unchecked.
std::string Message(BDS *ctx, uint32_t id) {
  char text[1024];
  if (!LoadMyString(ctx, id, text, sizeof text)) text[0] = 0;
  return text;
}

const char *ErrorModeName(int32_t mode) {
  switch (mode) {
    case ERRORMODE_OFF: return "@OFF";
    case ERRORMODE_CANCEL: return "@CANCEL";
    case ERRORMODE_NOTIFY: return "@NOTIFY";
    default: return "???";
  }
}

// The date and time as TimeDate gives them, keeping the error number.
std::string NowText(BDS *ctx) {
  const uint16_t kept = ctx->ErrorNumber;
  resultants cell = {};
  TimeDate(ctx, &cell, 0);
  std::string text = (cell.type & TF_ANSI) ? HeapText(ctx, cell.ansi) : "";
  // The text has been copied into a std::string by now, so the temporary cell can be released.
  FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
  ctx->ErrorNumber = kept;
  return text;
}

const char *UdfName(BDS *ctx, uint16_t index) {
  const UdfRecord *f = UserFunctionRecord(ctx, index);
  return f ? f->name : "";
}

// Type text of a value's flags: the parts that apply joined by "/".
std::string VarTypeToText(uint32_t type) {
  if (type == 0) return "UNDEFINED";
  if (type == TF_UNINIT) return "UNINITIALIZED";
  std::string out;
  auto add = [&out](const char *part) {
    if (!out.empty()) out += '/';
    out += part;
  };
  // File handles and binary buffers also carry TF_INT, so INT is named only when neither flag is
  // set: TF_INT with TF_BINBUF gives "BINBUF", TF_INT with TF_ANSI gives "INT/STRING".
  if ((type & TF_INT) && !(type & TF_FILEHANDLE) && !(type & TF_BINBUF)) add("INT");
  if (type & TF_ANSI) add("STRING");
  if ((type & TF_INT) && (type & TF_FILEHANDLE)) add("FILE");
  if (type & TF_FLOAT) add("FLOAT");
  if ((type & TF_INT) && (type & TF_BINBUF)) add("BINBUF");
  if (type & TF_ARRAY) add("ARRAY");
  if ((type & TF_VARIANT) && (type & TF_OBJECT)) add("COMOBJ");
  else if (type & TF_VARIANT) add("VARIANT");
  if (type & TF_WIDE) add("UNICODE");
  if (type & TF_FOREACH_TEMP) add("COMTEMP");
  return out.empty() ? "UNKNOWN" : out;
}

// The kept statement value as text: quoted when it was an ANSI string, "<array>" for an array.
std::string ValueText(BDS *ctx) {
  resultants *v = &ctx->LastValue;
  if (!ctx->LastValueKept || !v->type) return "";
  if (v->type & TF_ARRAY) return "<array>";
  // Read before the conversion below, which works on the kept value itself; afterwards a number
  // would look like a string and get quotes.
  const bool quoted = (v->type & TF_ANSI) != 0;
  const uint16_t kept = ctx->ErrorNumber;
  std::string text;
  if (ConvertToAnsi(ctx, v) && (v->type & TF_ANSI)) text = HeapText(ctx, v->ansi);
  ctx->ErrorNumber = kept;
  return quoted ? "\"" + text + "\"" : text;
}

// The label counts towards the limit: after the 10 characters of "==>TRUE=> " at most 1271
// characters of value are added.
void Bounded(std::string &line, const std::string &more) {
  if (line.size() >= VALUE_LINE_MAX) return;
  line.append(more, 0, VALUE_LINE_MAX - line.size());
}

// Whether the entry text is written (step 1): empty statement text writes nothing of the entry.
bool EntryIsWritten(const BDS *ctx) { return ctx->StatementText[0] != 0; }

// The end block of kinds 2 to 4.
void WriteEndBlock(BDS *ctx, TraceTarget &out, uint32_t kind, uint32_t number) {
  char text[1200];
  // Leaving a user-defined function gives one line only; the structure warning and the end-of-job
  // line belong to the main script.
  if (ctx->CurrentUdf != NO_SLOT) {
    snprintf(text, sizeof text, "--- %s (%s) ---", Message(ctx, MSG_LEAVING_UDF).c_str(), UdfName(ctx, ctx->CurrentUdf));
    out.Line(text);
    return;
  }
  // Bit 0 of the number is set by TraceRunEnd when structure frames are still open.
  if (number & 1) out.Line("********** Warning: Structure level not 0 **********");
  // An exit counts as a normal end although it arrives as a control entry with the terminal
  // offset. Other control entries get just the end-of-job line.
  if (kind == TRACE_ENTRY_END || (kind == TRACE_ENTRY_CONTROL && ctx->TraceErrorNumber == TERMINAL_OFFSET + ERR_EXIT)) {
    snprintf(text, sizeof text, "--- %s ---", Message(ctx, MSG_NORMAL_END).c_str());
    out.Line(text);
  }
  snprintf(text, sizeof text, ";;;%s;;;", Message(ctx, MSG_END_OF_JOB).c_str());
  out.Line(text);
}

}  // namespace

TraceTarget::TraceTarget(BDS *ctx) {
  if (IsDebuggerTarget(ctx->TraceFile)) {
    debugger_ = true;
    return;
  }
  // OPEN_ALWAYS creates a missing file and keeps an existing one, and the seek makes new text
  // append. Share mode 0 means a second open of the same file fails while this handle lives, so
  // code that already holds a TraceTarget must pass it on instead of making another.
  file_ = CreateFileA(ctx->TraceFile, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ != INVALID_HANDLE_VALUE) SetFilePointer(file_, 0, nullptr, FILE_END);
}

TraceTarget::~TraceTarget() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void TraceTarget::Write(const char *text) {
  if (debugger_) {
    OutputDebugStringA(text);
    return;
  }
  if (file_ == INVALID_HANDLE_VALUE || !*text) return;
  DWORD written = 0;
  WriteFile(file_, text, DWORD(strlen(text)), &written, nullptr);
}

// Breaks the line before the text as well as after it, because a caller may have left something
// unfinished, such as the tick prefix "(120) ".
void TraceTarget::Line(const char *text) {
  Eol();
  Write(text);
  Eol();
}

// Copies a statement and turns stored jump marks back into words. The byte 0x9F, four more bytes
// and then "Done" come out as "goto Done". The size must be at least 1, since the terminator is
// written in any case.
void CopyStatementText(char *out, const char *text, size_t size) {
  size_t n = 0;
  for (const char *p = text; *p && n + 1 < size;) {
    // Where char is signed, the byte 0x9F would be negative and never equal the mark without this
    // cast.
    const uint8_t c = uint8_t(*p);
    if ((c == MARK_GOTO || c == MARK_GOSUB) && size_t(p - text) < MARKED_TEXT_MAX) {
      const char *word = c == MARK_GOTO ? "goto " : "gosub";
      for (int i = 0; i < 5 && n + 1 < size; ++i) out[n++] = word[i];
      // A mark occupies five bytes, as many as the word that replaces it, so the text keeps its
      // length. The test of *p stops at the terminator if the statement was cut inside a mark.
      for (int i = 0; i < 5 && *p; ++i) ++p;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
}

// The kind picks the wording and the bit tells whether the condition held or, for calls, whether
// the routine is being entered. A kept string abc of kind 0 gives VALUE STRING => "abc" in the
// trace and VALUE=> "abc" in the debugger form. An unlisted kind gives an empty text.
void StatementOutcomeText(BDS *ctx, uint32_t kind, uint32_t bit, bool debuggerForm, char *out, size_t size) {
  std::string line;
  auto withValue = [&](const char *label) {
    line = label;
    Bounded(line, ValueText(ctx));
  };
  auto typedValue = [&](const char *label) {
    line = label;
    if (debuggerForm) {
      line += "=> ";
    } else {
      line += ' ';
      // The type has to be named before ValueText runs, because that call converts the kept value
      // to ANSI text.
      line += VarTypeToText(ctx->LastValueKept ? ctx->LastValue.type : 0);
      line += " => ";
    }
    Bounded(line, ValueText(ctx));
  };
  char text[600];
  switch (kind) {
    case 0: typedValue("VALUE"); break;
    case 1:
      if (bit) withValue("==>TRUE=> ");
      else line = "==>FALSE=> (skipped)";
      break;
    case 2: line = "STATEMENT SKIPPED"; break;
    case 3: line = bit ? "WHILE==>TRUE" : "WHILE==>FALSE"; break;
    case 4: line = "END OPERATOR"; break;
    case 5: withValue("SWITCH==>"); break;
    case 6: line = bit ? "BREAKING" : "BREAK IGNORED"; break;
    case 7: line = bit ? "CONTINUING" : "CONTINUE IGNORED"; break;
    case 8: withValue(bit ? "FOR TRUE==>" : "FOR FALSE==>"); break;
    case 9:
      // One kind serves both directions: with the bit set it is the jump, perhaps into a cancel or
      // error handler, and with the bit clear it is the return with its value.
      if (bit) {
        line = "GOSUB";
        if (ctx->HandlerKind == 1) line += " Cancel handler";
        else if (ctx->HandlerKind == 2) line += " Error handler";
      } else {
        typedValue("RETURN VALUE");
      }
      break;
    case 10: line = bit ? "IF DO==>TRUE" : "IF DO==>FALSE"; break;
    case 11: line = bit ? "ELSE DO==>TRUE" : "ELSE DO==>FALSE"; break;
    case 12: withValue(bit ? "CASE TRUE==>" : "CASE FALSE==>"); break;
    case 13:
      snprintf(text, sizeof text, "%s (%s)", bit ? "CALLING UDF" : "RETURNING FROM UDF", UdfName(ctx, ctx->TracedCallUdf));
      line = text;
      break;
    case 14:
      snprintf(text, sizeof text, "%s (%s)", bit ? "CALLING SCRIPT" : "RETURNING FROM SCRIPT", ctx->SourceFileName);
      line = text;
      break;
    case 15: line = bit ? "ELSEIF DO==>TRUE" : "ELSEIF DO==>FALSE"; break;
    default: break;
  }
  lstrcpynA(out, line.c_str(), int(size));
}

// Leaves the text empty when there is nothing to report: no error, the bare offset, or an exit.
// Otherwise the offset decides between "TERMINAL" and "SUPPRESSED": if 123 is an ordinary error
// number, 123 gives "QOR ERROR SUPPRESSED =>123" and 10123 gives "TERMINAL QOR ERROR=>123", each
// followed by the message when detail is wanted.
void StatementErrorText(BDS *ctx, uint16_t error, bool withDetail, char *out, size_t size) {
  out[0] = 0;
  uint32_t e = error;
  if (e == 0 || e == TERMINAL_OFFSET || e == TERMINAL_OFFSET + ERR_EXIT) return;
  const bool terminal = e > TERMINAL_OFFSET;
  if (terminal) e -= TERMINAL_OFFSET;
  // A failed Call is replaced by the error inside it before the classes below are tested, so the
  // label fits the actual cause.
  if (e == ERR_CALL_FAILED) e = ctx->InnerErrorNumber;
  const char *label;
  uint32_t shown = e;
  std::string detail;
  if (e == ERROR_EXTENDER_MINOR || e == ERROR_EXTENDER_MODERATE || e == ERROR_EXTENDER_SEVERE ||
      e == ERROR_EXTENDER_REPORTED) {
    label = terminal ? "TERMINAL EXTENDER ERROR=>" : "EXTENDER ERROR SUPPRESSED =>";
    // For extender errors the inner number is the telling one, and the wording comes from the
    // context instead of the message table.
    shown = ctx->InnerErrorNumber;
    detail = ctx->ExtenderErrorText;
  } else if (e == ERR_FUNCTION_FAILED_INSIDE) {
    // A function failure that did not end the run produces no text.
    if (!terminal) return;
    label = "TERMINAL UDF ERROR OCCURRED -- JOB EXITING=>";
    shown = ctx->InnerErrorNumber;
    detail = Message(ctx, shown);
  } else if (e == ERR_USER_MINOR || e == ERR_USER_MODERATE || e == ERR_USER_SEVERE || e == ERR_USER_ERROR_REPORTED) {
    label = terminal ? "TERMINAL USER-DEFINED ERROR=>" : "USER-DEFINED ERROR SUPPRESSED =>";
    shown = ctx->InnerErrorNumber;
    detail = ctx->ExtenderErrorText;
  } else {
    label = terminal ? "TERMINAL QOR ERROR=>" : "QOR ERROR SUPPRESSED =>";
    detail = Message(ctx, e);
  }
  std::string line = label + std::to_string(shown);
  if (withDetail && !detail.empty()) line += " (" + detail.substr(0, VALUE_LINE_MAX) + ")";
  lstrcpynA(out, line.c_str(), int(size));
}

// Writes one entry and returns 1 in every case, also when tracing is off or the target cannot be
// opened. The target is opened and closed within the call, so the dump routines can open it
// afterwards.
int TraceStatement(BDS *ctx, uint32_t kind, uint32_t number) {
  if (!ctx->TraceMode || !HasTraceTarget(ctx)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  char text[2200];
  // The first call after the start writes only the heading and returns, whatever entry it was
  // asked for.
  if (!ctx->TraceStartTick) {
    ctx->TraceStartTick = GetTickCount() | 1;   // 0 means "not yet"
    out.Eol();
    out.Write(std::string(60, '*').c_str());
    out.Eol();
    out.Line(kind == TRACE_ENTRY_DUMP_START ? "*** Error Dump Initialized ***" : "*** Debug Initialized ***");
    WriteSystemInfo(ctx, out);
    return 1;
  }
  if (kind == TRACE_ENTRY_ERRORMODE) {
    snprintf(text, sizeof text, "********** ErrorMode: %s **********", ErrorModeName(ctx->ErrorMode));
    out.Line(text);
    return 1;
  }
  if (kind == TRACE_ENTRY_MESSAGE) {
    out.Line(Message(ctx, number).c_str());
    return 1;
  }
  const bool noTicks = ctx->TraceOptions & 1;
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF01 to 0x00000064
  // gives 355 milliseconds.
  const DWORD elapsed = GetTickCount() - ctx->TraceStartTick;
  // The heading naming the function appears when the function differs from that of the last entry,
  // not before each of its statements.
  if (kind != TRACE_ENTRY_CALL && ctx->CurrentUdf != NO_SLOT && ctx->CurrentUdf != ctx->LastTracedUdf) {
    const std::string in = Message(ctx, MSG_IN_UDF);
    if (noTicks) snprintf(text, sizeof text, "--- %s (%s) ---", in.c_str(), UdfName(ctx, ctx->CurrentUdf));
    else snprintf(text, sizeof text, "--- (%lu) %s (%s) ---", elapsed, in.c_str(), UdfName(ctx, ctx->CurrentUdf));
    out.Line(text);
    out.Write(NowText(ctx).c_str());
    out.Eol();
  }
  // At main-script level this stores NO_SLOT, so a later entry from the same function gets its
  // heading again.
  ctx->LastTracedUdf = ctx->CurrentUdf;
  const uint32_t traceKind = ctx->StatementKind, bit = ctx->ConditionFlag;
  // On the way back from a function or script the statement text is left out and only the outcome
  // line is written.
  const bool returning = (traceKind == 13 || traceKind == 14) && !bit;
  if (EntryIsWritten(ctx)) {
    if (returning) {
      out.Eol();
    } else {
      CopyStatementText(text, ctx->StatementText, sizeof text);
      out.Line(text);
    }
    if (!noTicks) {
      snprintf(text, sizeof text, "(%lu) ", elapsed);
      out.Write(text);
    }
    if (traceKind <= 15) {
      StatementOutcomeText(ctx, traceKind, bit, false, text, sizeof text);
      out.Write(text);
      out.Eol();
    }
    StatementErrorText(ctx, ctx->TraceErrorNumber, true, text, sizeof text);
    if (text[0]) out.Line(text);
  }
  // The range test depends on the numeric order of the entry kinds. It stands outside the block
  // above so that the end lines appear even when no statement was pending.
  if (kind >= TRACE_ENTRY_END && kind <= TRACE_ENTRY_CONTROL) WriteEndBlock(ctx, out, kind, number);
  return 1;
}

// Borrows the statement fields for one call or return entry and then puts them back, because the
// calling statement's own outcome is still to be written. TracedCallUdf is not restored. Returns
// false only when stepping is on and the debug dialog answers 0.
bool TraceRoutineCall(BDS *ctx, uint32_t kind, uint32_t bit, uint16_t function) {
  const uint32_t keptKind = ctx->StatementKind, keptBit = ctx->ConditionFlag;
  const uint16_t keptError = ctx->TraceErrorNumber;
  ctx->StatementKind = kind;
  ctx->ConditionFlag = bit;
  ctx->TracedCallUdf = function;
  // Keeps an earlier error from being printed under the call line.
  ctx->TraceErrorNumber = 0;
  if (TraceWritesNow(ctx)) TraceStatement(ctx, TRACE_ENTRY_CALL, 0);
  const bool go = !ctx->DebugStep || RunDebugDialog(ctx) != 0;
  ctx->StatementKind = keptKind;
  ctx->ConditionFlag = keptBit;
  ctx->TraceErrorNumber = keptError;
  return go;
}

// Without force a comment needs trace mode 1; with force a target name is enough. Style 4 puts 80
// dollar signs on either side, so "Hi" becomes a line of 162 characters.
int TraceWriteComment(BDS *ctx, int style, const char *text, int force) {
  if (!HasTraceTarget(ctx) || (!force && ctx->TraceMode != 1)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  if (style == 4) {
    const std::string bar(80, '$');
    out.Line((bar + text + bar).c_str());
  } else {
    out.Line(text);
  }
  return 1;
}

int ArePerfCountersDisabled() {
  DWORD value = 0, size = sizeof value, type = 0;
  // A missing key or value, or data larger than four bytes, makes the read fail and counts as "not
  // disabled". Any type is accepted here, which is why the type is tested afterwards.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance",
                   "Disable Performance Counters", RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS)
    return 0;
  return type == REG_DWORD && value == 1;
}

// Picks the two attributes out of the manifest text: level="asInvoker" uiAccess="false" yields UAC
// Manifest Settings: level="asInvoker" uiAccess="false". Without the element name the result is
// empty and the caller writes no line.
std::string UacManifestLine(const char *manifest) {
  constexpr char WORD[] = "requestedExecutionLevel";
  const char *word = strstr(manifest, WORD);
  if (!word) return "";
  const char *from = word + strlen(WORD);
  std::string line = "UAC Manifest Settings:";
  // Both searches start at the element name, so the order of the attributes does not matter. The
  // leading space is copied along and separates the parts; a value not in double quotes is left
  // out.
  for (const char *attribute : {" level=", " uiAccess="}) {
    const char *a = strstr(from, attribute);
    if (!a) continue;
    const char *open = a + strlen(attribute);
    const char *close = *open == '"' ? strchr(open + 1, '"') : nullptr;
    if (close) line.append(a, size_t(close + 1 - a));
  }
  return line;
}

// Takes the caller's open target because the file cannot be opened a second time while that one is
// held.
void WriteSystemInfo(BDS *ctx, TraceTarget &out) {
  char text[1400];
  const std::string bar(30, '=');
  out.Eol();
  out.Write(bar.c_str());
  out.Eol();
  // Kept across NowText so that the script's setting survives and the ErrorMode line below reports
  // it.
  const int32_t mode = ctx->ErrorMode;
  out.Write(NowText(ctx).c_str());
  ctx->ErrorMode = mode;
  out.Eol();
  snprintf(text, sizeof text, "QOR DLL %s", Message(ctx, MSG_VERSION).c_str());
  out.Write(text);
  out.Eol();
  if (ctx->SourceFileName[0]) {
    out.Write(ctx->SourceFileName);
    out.Eol();
  }
  // From Windows 8.1 on this call reports no higher version than the host's manifest declares
  // support for, so the trace can show an older system than the real one.
  OSVERSIONINFOA os = {sizeof os};
  GetVersionExA(&os);
  const bool nt = os.dwPlatformId == VER_PLATFORM_WIN32_NT, nine = os.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  // On Windows 9x the high word repeats the major and minor version, so only the low word is the
  // build.
  const unsigned long build = nt ? os.dwBuildNumber : nine ? (os.dwBuildNumber & 0xFFFF) : 0;
  int n = snprintf(text, sizeof text, "Windows platform: %s, version: %lu.%lu, build: %lu", nt ? "NT" : nine ? "9x" : "??",
                   os.dwMajorVersion, os.dwMinorVersion, build);
  const char *pack = os.szCSDVersion;
  while (*pack == ' ') ++pack;
  if (*pack) snprintf(text + n, sizeof text - size_t(n), " (%s)", pack);
  out.Write(text);
  out.Eol();
  snprintf(text, sizeof text, "ErrorMode: %s", ErrorModeName(ctx->ErrorMode));
  out.Write(text);
  out.Eol();
  if (ArePerfCountersDisabled()) {
    out.Write("Performance counters are disabled (HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\PerfProc\\"
              "Performance[Disable Performance Counters])");
    out.Eol();
  }
  // A null module means the running executable: the signature and manifest lines describe the host
  // program, not this library.
  char host[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, host, sizeof host);
  snprintf(text, sizeof text, "Valid Code Signature: %s", VerifyFileSignature(ctx, host) ? "Yes" : "No");
  out.Write(text);
  out.Eol();
  char manifest[MANIFEST_CHARS + 1];
  if (LoadResourceFromFile(ctx, host, manifest, sizeof manifest)) {
    const std::string line = UacManifestLine(manifest);
    if (!line.empty()) {
      out.Write(line.c_str());
      out.Eol();
    }
  }
  static const char *const levels[] = {"Unsupported Platform", "Standard User or Disabled", "Elevated",
                                       "Admin Not Elevated"};
  // The level is the index into the table above, 0 to 3; other answers are shown as "<Unknown>".
  const int32_t level = UacElevationLevel(ctx);
  snprintf(text, sizeof text, "UAC Elevation Level: %s", level >= 0 && level <= 3 ? levels[level] : "<Unknown>");
  out.Write(text);
  out.Eol();
  out.Write(bar.c_str());
  out.Eol();
}

// Leaves TraceStartTick alone, so a forced report does not replace the heading of the first traced
// entry.
int TraceSystemInfo(BDS *ctx, int force) {
  if (!HasTraceTarget(ctx) || (!force && ctx->TraceMode != 1)) return 1;
  TraceTarget out(ctx);
  if (out.open()) WriteSystemInfo(ctx, out);
  return 1;
}

void TraceExtenderLoaded(BDS *ctx, const char *path) {
  if (!TraceWritesNow(ctx)) return;
  TraceTarget out(ctx);
  if (!out.open()) return;
  std::string version;
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
  if (size) {
    std::string block(size, '\0');
    char *value = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoA(path, 0, size, block.data())) {
      struct {
        WORD language, codePage;
      } *translation = nullptr;
      UINT tl = 0;
      // The string block is named after a language and code page pair, which must be looked up
      // first. The length test makes sure that one full pair of two WORDs is there.
      if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &tl) &&
          tl >= 4) {
        char key[64];
        // Language 0x0409 with code page 0x04B0 gives "\StringFileInfo\040904b0\FileVersion".
        snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", translation->language,
                 translation->codePage);
        // The value points into the version block, so it is copied, up to 99 characters, before
        // the block goes away.
        if (VerQueryValueA(block.data(), key, reinterpret_cast<void **>(&value), &length) && value)
          version.assign(value, strnlen(value, 99));
      }
    }
  }
  if (version.empty()) version = "???";
  char text[MAX_PATH + 200];
  snprintf(text, sizeof text, "----- Extender loaded: %s (file version: %s)\r\n", path, version.c_str());
  out.Eol();
  out.Write(text);
  ctx->ErrorNumber = 0;
}

namespace {

// Whether the statement is passed over: inside a block being skipped, except for the words that act
// on the block's own frame while it looks for its next branch or its end.
bool IsSkippedStatement(BDS *ctx, const char *statement) {
  const uint32_t skip = InnermostSkip(ctx);
  if (!skip) return false;
  // Here even an else or end word is passed over, since no branch of this block can become active.
  if (skip & SKIP_ALL) return true;
  while (*statement == ' ' || *statement == '\t') ++statement;
  char word[12];
  size_t n = 0;
  while (n + 1 < sizeof word && IsCharAlphaA(statement[n])) {
    // Setting bit 0x20 lowers ASCII letters, so "EndIf" matches "endif".
    word[n] = char(statement[n] | 0x20);
    ++n;
  }
  word[n] = 0;
  // The buffer holds 11 letters and the longest frame word has 9, so a word that goes on beyond it
  // cannot be one of them.
  if (IsCharAlphaA(statement[n])) return true;
  static const char *const frameWords[] = {"else", "elseif", "case", "end", "endif", "endselect", "endswitch",
                                           "endwhile", "endfor", "next"};
  for (const char *w : frameWords)
    if (strcmp(word, w) == 0) return false;
  return true;
}

}  // namespace

// Must run before the statement executes, while the context still holds the outcome of the one
// before. Returns true when not stepping, otherwise the answer of the step debugger.
bool BeforeTracedStatement(BDS *ctx, const char *statement) {
  const bool skipped = IsSkippedStatement(ctx, statement);
  if (skipped) {
    // Only the first skipped statement saves the outcome. For a false If with two skipped lines,
    // the If's kind, bit and error are saved at the first line, left alone at the second and
    // restored at the EndIf, so "IF DO==>FALSE" is written under the If's own text.
    if (!ctx->TraceOutcomeKept) {
      ctx->TraceOutcomeKept = 1;
      ctx->TraceKindKept = ctx->StatementKind;
      ctx->TraceBitKept = ctx->ConditionFlag;
      ctx->TraceErrorKept = ctx->PrevErrorNumber;
    }
    ctx->TraceErrorNumber = ctx->TraceErrorKept;
  } else {
    ctx->TraceErrorNumber = ctx->PrevErrorNumber;
    if (ctx->TraceOutcomeKept) {
      // The next statement resets the kind fields anyway.
      ctx->TraceOutcomeKept = 0;
      ctx->StatementKind = ctx->TraceKindKept;
      ctx->ConditionFlag = ctx->TraceBitKept;
      ctx->TraceErrorNumber = ctx->TraceErrorKept;
    }
    if (TraceWritesNow(ctx)) {
      TraceStatement(ctx, TRACE_ENTRY_STATEMENT, 0);
      // The new text may replace the old only after the entry above has been written.
      lstrcpynA(ctx->StatementText, statement, sizeof ctx->StatementText);
    }
  }
  if (!ctx->DebugStep) return true;
  return StepDebugger(ctx, statement, skipped);
}

void TraceRunEnd(BDS *ctx, int answer, uint16_t error) {
  const uint32_t open = ctx->FrameDepth > 0 ? 1 : 0;
  if (ctx->TraceMode) {
    ctx->TraceErrorNumber = error;
    if (!error) {
      if (ctx->TraceMode == 1) TraceStatement(ctx, TRACE_ENTRY_END, open);
    } else if (error >= ERR_EXIT && (error < ERR_CALL_FAILED || error > ERR_USER_ERROR_REPORTED)) {
      // Exits and similar control numbers end the run without being run-time errors: they get the
      // closing lines in mode 1 and no dumps.
      ctx->TraceErrorNumber = uint16_t(error + TERMINAL_OFFSET);
      if (ctx->TraceMode == 1) TraceStatement(ctx, TRACE_ENTRY_CONTROL, open);
    } else {
      ctx->TraceErrorNumber = uint16_t(error + TERMINAL_OFFSET);
      // Mode 2, or option bit 2 set by request 102, asks for an error dump with the variable
      // table; plain tracing dumps the structure stack and settings instead.
      if (ctx->TraceMode == 2 || (ctx->TraceOptions & 2)) {
        TraceStatement(ctx, TRACE_ENTRY_DUMP_START, open);
        TraceStatement(ctx, TRACE_ENTRY_ERROR, open);
        // The dumps run with the plain error number, without the offset.
        ctx->TraceErrorNumber = error;
        if (error != ERR_FUNCTION_FAILED_INSIDE) DumpVariableTable(ctx, 0);
      } else {
        TraceStatement(ctx, TRACE_ENTRY_ERROR, open);
        ctx->TraceErrorNumber = error;
        if (error != ERR_FUNCTION_FAILED_INSIDE) {
          DumpStructureStack(ctx, 0);
          DumpSettingsIni(ctx);
        }
        if (error == ERR_UNINITIALIZED) DumpFunctionTable(ctx, 0);
      }
    }
    // Clearing the error and the text keeps this run's last statement from turning up as a pending
    // entry later.
    ctx->TraceErrorNumber = 0;
    ctx->StatementText[0] = 0;
  }
  (void)answer;
  // A user who cancelled wants out: no last step to click away.
  if (ctx->DebugStep && error != ERROR_CANCEL) StepDebuggerEnd(ctx);
}

void TraceRoutineEnd(BDS *ctx, const resultants *result) {
  if (!TraceWritesNow(ctx)) return;
  // The value of a Return went into the result.
  if (ctx->StatementKind == 9 && !ctx->ConditionFlag && (!ctx->LastValueKept || !ctx->LastValue.type) && result &&
      result->type) {
    // The old kept value is released first, then the result takes its place so that the "RETURN
    // VALUE" line has something to show.
    ReleaseLastValue(ctx);
    KeepLastValue(ctx, result);
  }
  ctx->TraceErrorNumber = ctx->PrevErrorNumber;
  // A function with a body of its own ends with the leaving line; otherwise only the pending
  // statement is written.
  TraceStatement(ctx, ctx->CurrentUdfBody ? TRACE_ENTRY_END : TRACE_ENTRY_STATEMENT, 0);
  ctx->TraceErrorNumber = 0;
  ctx->StatementText[0] = 0;
}

// Returns 1 if tracing was on before the request and 0 if it was off. A failed request also
// returns 0, so callers must look at ErrorNumber to tell the two apart.
int32_t DebugTrace(BDS *ctx, int32_t request, const char *text1, const char *text2) {
  const int32_t was = ctx->TraceMode != 0;
  if (!text1) text1 = "";
  // A new target name: the full path, cut to the field; the debugger output's name unchanged.
  auto setName = [ctx](const char *name) {
    if (!*name || IsDebuggerTarget(name)) {
      lstrcpynA(ctx->TraceFile, name, sizeof ctx->TraceFile);
      return;
    }
    char full[MAX_PATH * 2];
    // The file is reopened for each entry, so a relative name would lead elsewhere once the
    // current directory changed.
    GetFullPathA(ctx, name, full, sizeof full);
    lstrcpynA(ctx->TraceFile, full, sizeof ctx->TraceFile);
  };
  auto deleteTarget = [ctx] {
    if (HasTraceTarget(ctx) && !IsDebuggerTarget(ctx->TraceFile)) DeleteFileA(ctx->TraceFile);
  };
  auto fail = [ctx](uint16_t error) {
    ctx->ErrorNumber = error;
    return 0;
  };
  // The text is read as a number: "1" sets the bit, "0" or text without a number clears it.
  auto flag = [ctx, text1](uint32_t bit) {
    if (TextToIntA(text1)) ctx->TraceOptions |= bit;
    else ctx->TraceOptions &= ~bit;
  };
  switch (request) {
    case -1: break;
    case 0: ctx->TraceMode = 0; break;
    case 1:
    case 10:
      // Switching on starts afresh: an entry left from an earlier traced stretch is not written.
      if (!ctx->TraceMode) ctx->StatementText[0] = 0;
      ctx->TraceMode = 1;
      // An empty name keeps the earlier target; request 2 below, by contrast, clears it.
      if (*text1) setName(text1);
      if (!HasTraceTarget(ctx)) return fail(ERR_TRACE_NO_FILE);
      // Has to follow setName, so that the newly named file is the one deleted and the trace
      // starts empty.
      if (request == 10) deleteTarget();
      break;
    case 2:
      if (!ctx->TraceMode) ctx->StatementText[0] = 0;
      ctx->TraceMode = 2;
      setName(text1);
      break;
    case 3:
    case 4: TraceWriteComment(ctx, request, text1, 0); break;
    case 22:
      // Acts only inside a function or Call with tracing off, and goes back to the mode saved
      // earlier.
      if ((ctx->UdfCallDepth > 0 || ctx->CallDepth > 0) && !ctx->TraceMode) {
        ctx->StatementText[0] = 0;
        ctx->TraceMode = ctx->SavedTraceMode;
      }
      break;
    case 100:
    case 101:
      if (!*text1) return fail(ERR_TRACE_NO_FILE);
      setName(text1);
      if (request == 101) deleteTarget();
      break;
    case 102: flag(2); break;
    case 103: flag(4); break;
    case 104: flag(1); break;
    case 200:
      ctx->TraceMode = 0;
      ctx->TraceOptions = 0;
      setName(text1);
      break;
    case 203:
    // Taking off 200 turns requests 203 and 204 into comment styles 3 and 4, here written even
    // when tracing is off.
    case 204: TraceWriteComment(ctx, request - 200, text1, 1); break;
    case 205: DumpFunctionTable(ctx, 1); break;
    case 206: DumpVariableTable(ctx, 1); break;
    case 207: DumpStructureStack(ctx, 1); break;
    case 208: TraceSystemInfo(ctx, 1); break;
    case 277: DumpInternalInfo(ctx, text1, text2 ? TextToIntA(text2) : 0, 1); break;
    default: return fail(ERR_BAD_REQUEST);
  }
  return was;
}
