// Calls into outside code that defines functions: the host's callback (its functions and hook
// events) and extender DLLs of every protocol; and the answer callback through which they return
// a value.
#include <cstring>
#include <cwchar>
#include "com/com_values.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/dispatch.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/no_throw.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "host/extender_args.h"
#include "host/extender_services.h"
#include "host/extenders.h"
#include "host/host_services.h"

namespace {

constexpr uint32_t UNDERLYING_UNKNOWN = 999;
constexpr int32_t ANSWER_NOT_STORED = -4;
constexpr uint32_t HOOK_BIT_RUN_ERROR = 32;
constexpr UINT STYLE_NOTICE = MB_ICONEXCLAMATION | MB_SETFOREGROUND;

}  // namespace

void FillExtenderServices(BDS *ctx, ExtenderServices &s, resultants *result) {
  memset(&s, 0, sizeof s);
  s.context = ctx;
  s.result = result;
  s.version = EXTENDER_SERVICES_VERSION;
  s.size = sizeof s;
  s.dllServices = reinterpret_cast<void *>(&DLLServices);
  s.contextHandle = ctx->ContextHandle;
  s.impersonationToken = ctx->ImpersonationToken;
  s.scriptWindow = ctx->ScriptWindow;
  FillServiceCallbacks(s.serviceCallbacks);
}

namespace {

// The record gets a VARIANT of its own, so that the callee and the release after the call never
// touch the script's; an object value goes out as a plain dispatch VARIANT.
int OwnVariant(BDS *ctx, StoredValue &r) {
  if (!(r.type & TF_VARIANT)) return 1;
  if (!IsObjectValue(r.type, &r)) return CopyComValue(ctx, r.type, &r, &r);
  auto *wrapper = static_cast<ComObjectWrapper *>(r.var.byref);
  IUnknown *object = wrapper ? wrapper->Interface() : nullptr;
  VARIANT v;
  VariantInit(&v);
  if (object) {
    IDispatch *dispatch = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch))) && dispatch) {
      v.vt = VT_DISPATCH;
      v.pdispVal = dispatch;
    } else {
      object->AddRef();
      v.vt = VT_UNKNOWN;
      v.punkVal = object;
    }
  }
  r.var = v;
  r.type &= ~TF_OBJECT;
  return 1;
}

void ReleaseVariants(StoredValue *records, int count) {
  for (int i = 0; i < count; ++i)
    if (records[i].type & TF_VARIANT) {
      FreeComValue(records[i].type, &records[i]);
      records[i].type &= ~(TF_VARIANT | TF_OBJECT);
    }
}

int PrepareVariants(BDS *ctx, StoredValue *records) {
  for (int i = 0; i < MAX_CALL_ARGUMENTS; ++i)
    if (!OwnVariant(ctx, records[i])) {
      // The failed record holds nothing now; the later ones still share the script's VARIANTs.
      records[i].type &= ~(TF_VARIANT | TF_OBJECT);
      ReleaseVariants(records, i);
      return 0;
    }
  return 1;
}

// The number in front of an extender's error text ("123: text"), 0 for none.
int32_t LeadingNumber(const char *text) {
  char head[11];
  lstrcpynA(head, text, sizeof head);
  for (char *p = head; *p; ++p)
    if (*p == ':') *p = 0;
  return TextToIntA(head);
}

void Message(BDS *ctx, uint32_t id, char *buf, uint32_t size) {
  buf[0] = 0;
  LoadMyString(ctx, id, buf, size);
}

const char *StatementText(BDS *ctx) { return ctx->StatementTextPointer ? ctx->StatementTextPointer : ""; }

// An extender error inside Execute: shown in a box of its own, or not at all (mode 2).
int ReportInsideExecute(BDS *ctx) {
  if (ctx->ExecuteErrorMode != 2) {
    char caption[SCRATCH_TEXT];
    lstrcpynA(caption, "EXECUTE::", sizeof caption);
    BoundedAppendA(ctx, caption, ctx->DetailText, sizeof caption, ctx->CodePage);
    int previous = SuspendIgnoreInput(ctx, 1);
    if (ctx->Sounds) PlaySystemSound(ctx, "SystemHand");
    UINT style = ctx->ExecuteErrorMode == 1 ? STYLE_NOTICE : STYLE_NOTICE | MB_OKCANCEL;
    int answer = ReportMessage(ctx, ctx->HostWindow, StatementText(ctx), caption, style);
    SuspendIgnoreInput(ctx, previous);
    if (answer == IDCANCEL) {
      ctx->ErrorNumber = ERROR_CANCEL;
      return 0;
    }
  }
  ctx->ErrorNumber = ERROR_EXTENDER_REPORTED;
  ctx->ErrorShownFlag = 1;
  return 1;
}

// The extender error report: the host's error hook, then the run-time error dialog (or the log).
int ReportExtenderError(BDS *ctx, bool severe) {
  char message[SCRATCH_TEXT];
  Message(ctx, MSG_EXTENDER_ERROR, message, sizeof message);
  BoundedAppendA(ctx, message, "  ", sizeof message, ctx->CodePage);
  BoundedAppendA(ctx, message, ctx->DetailText, sizeof message, ctx->CodePage);
  if (ctx->HostHooks & HOOK_BIT_RUN_ERROR) {
    char file[261], line[34];
    lstrcpynA(file, ctx->SourceFileName, sizeof file);
    IntToTextA(ctx->CurrentLineNumber > 0 ? int32_t(ctx->CurrentLineNumber) : 0, line, 10);
    uint16_t error = ctx->ErrorNumber;
    uint32_t underlying = ctx->InnerErrorNumber;
    CallExternalFunction(ctx, HOOK_RUN_ERROR, nullptr, file, line, message, "", "", nullptr, 0);
    ctx->ErrorNumber = error;
    ctx->InnerErrorNumber = underlying;
  }
  lstrcpynA(ctx->ErrorText, message, SCRATCH_TEXT);
  lstrcpynA(ctx->DetailText, StatementText(ctx), SCRATCH_TEXT);
  uint32_t lastError = ctx->LastErrorNumber;
  int goOn = ShowRunTimeError(ctx, ctx->HostWindow, 0, 0, severe ? SEVERITY_FATAL : SEVERITY_MODERATE);
  ctx->LastErrorNumber = lastError;
  ctx->ErrorNumber = ERROR_EXTENDER_REPORTED;
  if (!goOn) return 0;
  ctx->ErrorShownFlag = 1;
  return 1;
}

// What the callee's answer means for the script: 1 go on, 0 stop. An answer to the error hook,
// which is sent from inside a report, is never reported itself.
int CallOutcome(BDS *ctx, int32_t answer, bool reportable) {
  if (answer >= 0) return 1;
  ctx->InnerErrorNumber = UNDERLYING_UNKNOWN;
  ctx->ErrorNumber = ERROR_EXTENDER_RESULT;
  bool severe = false;
  switch (answer) {
    case -1: ctx->ErrorNumber = ERROR_EXTENDER_MINOR; break;
    case -2: ctx->ErrorNumber = ERROR_EXTENDER_MODERATE; break;
    case -3: ctx->ErrorNumber = ERROR_EXTENDER_SEVERE; severe = true; break;
    case -4: case -5: case -6: case -7: severe = true; break;
    // Not one of the defined results: said so, rather than reported as a memory shortage.
    default:
      ctx->ErrorNumber = ERROR_EXTENDER_UNKNOWN_RESULT;
      severe = true;
      if (!ctx->DetailText[0]) {
        Message(ctx, ERROR_EXTENDER_UNKNOWN_RESULT, ctx->DetailText, SCRATCH_TEXT);
        lstrcpynA(ctx->ExtenderErrorText, ctx->DetailText, sizeof ctx->ExtenderErrorText);
      }
      break;
  }
  if (int32_t n = LeadingNumber(ctx->DetailText)) ctx->InnerErrorNumber = uint32_t(n);
  switch (answer) {
    case -4: return 0;
    case -5: ctx->ErrorNumber = ERROR_CANCEL; return 0;
    case -6: ctx->ErrorNumber = ERROR_STOP_QUIET; return 0;
    case -7: ctx->ErrorNumber = ERROR_EXTENDER_ARRAY; return 0;
  }
  if (!reportable) return 0;
  if (answer == -1 && ctx->ErrorMode == ERRORMODE_OFF) return 0;
  if (ctx->ErrorHandlerMode != 0) return 0;   // the script's error handler takes it
  if (ctx->ExecuteActive) return ReportInsideExecute(ctx);
  return ReportExtenderError(ctx, severe);
}

// A call in the host callback's form (the host, and extenders of protocols 2 to 5): the argument
// cells, or five text cells a to e when the caller gave none.
int CallForm4(BDS *ctx, ParentCallback entry, int32_t op, void *dataWord, resultants *result,
              const char *const texts[5], StoredValue *records, uint32_t count, bool reportable) {
  StoredValue textCells[MAX_CALL_ARGUMENTS] = {};
  StoredValue *block = records;
  if (!block) {
    for (int i = 0; i < 5; ++i) {
      textCells[i].type = TF_ANSI;
      textCells[i].ansi = reinterpret_cast<uint64_t>(texts[i]);
    }
    block = textCells;
    count = 5;
  } else {
    if (count > MAX_CALL_ARGUMENTS) count = MAX_CALL_ARGUMENTS;
    if (!PrepareVariants(ctx, block)) return 0;
  }
  ExtenderServices services;
  FillExtenderServices(ctx, services, result);
  StoredValue scratch = {};
  int32_t answer = entry(ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE, int32_t(uint16_t(op)),
                         reinterpret_cast<void *>(&ZelphAnswer), &services, dataWord, block, count, &scratch);
  if (block == records) ReleaseVariants(records, MAX_CALL_ARGUMENTS);
  return CallOutcome(ctx, answer, reportable);
}

// A function's error text is its own: none stays behind from an earlier error.
void ClearErrorTexts(BDS *ctx) {
  ctx->DetailText[0] = 0;
  ctx->ExtenderErrorText[0] = 0;
}

int CallHost(BDS *ctx, int32_t id, resultants *result, const char *const texts[5], StoredValue *records,
             uint32_t count) {
  if (!ctx->HostCallback) return 1;
  // Hooks leave the error texts, since they are sent while an error is being reported.
  if (id >= 0) ClearErrorTexts(ctx);
  int32_t op = id >= 0 ? id - PARENTSTART : id;
  return CallForm4(ctx, ctx->HostCallback, op, nullptr, result, texts, records, count, id != HOOK_RUN_ERROR);
}

int CallExtender(BDS *ctx, int32_t id, resultants *result, const char *const texts[5], StoredValue *records,
                 uint32_t count) {
  const int index = id - ADDONSTART;
  const KeywordEntry &row = ExtenderRows(ctx)[index];
  const int slot = int(row.id / ADDONSTART) - 1;
  if (index >= ctx->nNextExtEntry || slot < 0 || slot >= 32 || !ctx->ExtenderModules[slot]) {
    ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
    return 0;
  }
  FARPROC entry = ExtenderEntry(ctx, slot);
  if (!entry) {
    char text[SCRATCH_TEXT], caption[256];
    Message(ctx, MSG_EXTENDER_NO_ENTRY, text, sizeof text);
    Message(ctx, MSG_INTERNAL, caption, sizeof caption);
    ReportMessage(ctx, GetFocus(), text, caption, STYLE_NOTICE);
    return 0;
  }
  ClearErrorTexts(ctx);
  const int32_t op = int32_t(row.id % ADDONSTART);
  void *dataWord = &ctx->ExtenderData[slot];
  const int32_t protocol = ctx->ExtenderProtocol[slot];
  if (protocol == 1) {
    ExtenderServices services;
    FillExtenderServices(ctx, services, result);
    int32_t answer = reinterpret_cast<ExtenderEntryV1>(entry)(
        ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE, int32_t(uint16_t(op)),
        reinterpret_cast<void *>(&ExtAnswerV1), &services, dataWord, const_cast<char *>(texts[0]),
        const_cast<char *>(texts[1]), const_cast<char *>(texts[2]), const_cast<char *>(texts[3]),
        const_cast<char *>(texts[4]));
    return CallOutcome(ctx, answer, true);
  }
  if ((protocol == 2 || protocol == 3) && records) {
    ExtenderArgRecord args[MAX_CALL_ARGUMENTS] = {};
    if (!CellsToExtArgs(ctx, records, args)) {
      FreeExtArgs(args);
      return 0;
    }
    ExtenderServices services;
    FillExtenderServices(ctx, services, result);
    ExtenderArgRecord answerBlock = {};
    int32_t answer = reinterpret_cast<ParentCallback>(entry)(
        ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE, int32_t(uint16_t(op)),
        reinterpret_cast<void *>(&ExtAnswerV2), &services, dataWord, args,
        count > MAX_CALL_ARGUMENTS ? MAX_CALL_ARGUMENTS : count, &answerBlock);
    CopyBackExtArgs(ctx, records, args);
    return CallOutcome(ctx, answer, true);
  }
  return CallForm4(ctx, reinterpret_cast<ParentCallback>(entry), op, dataWord, result, texts, records, count, true);
}

// Frees what the result cell holds and makes it a fresh temporary, before an answer is stored.
void ResetResult(BDS *ctx, resultants *result) {
  FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
  InitValue(ctx, result, CELL_TEMP, 0);
}

// A heap copy of a text that may itself lie in the heap; 0 when the heap is full.
uint64_t HeapCopyOf(BDS *ctx, const void *text, size_t bytes) {
  const uint8_t *p = static_cast<const uint8_t *>(text);
  uint64_t inside = ctx->HeapBase && p >= ctx->HeapBase && p < ctx->HeapBase + ctx->HeapEnd ? p - ctx->HeapBase : 0;
  uint64_t off = VMalloc(ctx, bytes);
  if (!off) return 0;
  memcpy(ctx->HeapBase + off, inside ? ctx->HeapBase + inside : p, bytes);
  return off;
}

void StoreErrorText(BDS *ctx, const char *text) {
  BoundedCopyA(ctx, ctx->DetailText, text ? text : "", SCRATCH_TEXT, ctx->CodePage);
  BoundedCopyA(ctx, ctx->ExtenderErrorText, text ? text : "", sizeof ctx->ExtenderErrorText, ctx->CodePage);
}

}  // namespace

int CallExternalFunction(BDS *ctx, int32_t id, resultants *result, const char *a, const char *b, const char *c,
                         const char *d, const char *e, StoredValue *records, uint32_t count) {
  const char *const texts[5] = {a, b, c, d, e};
  if (id < 0 || (id >= PARENTSTART && uint32_t(id) <= PARENT_LAST))
    return CallHost(ctx, id, result, texts, records, count);
  if (id >= ADDONSTART && id < ADDONSTART + EXTENDER_FUNCTION_MAX)
    return CallExtender(ctx, id, result, texts, records, count);
  ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  return 0;
}

int32_t FindHostFunction(BDS *ctx, const char *name) {
  const KeywordEntry *host = ctx->HostKeywordTable;
  for (int i = 0; host && i < int(PARENT_LAST) - PARENTSTART + 1 && host[i].nameLength; ++i)
    if (!strcmp(host[i].name, name)) return PARENTSTART + i;
  return -1;
}

namespace {

int32_t StoreAnswer(int32_t code, ExtenderServices *services, const StoredValue *answer) {
  BDS *ctx = services ? services->context : nullptr;
  resultants *result = services ? services->result : nullptr;
  if (!ctx || !answer) return ANSWER_NOT_STORED;
  uint32_t type = answer->type;
  if ((type & (TF_VARIANT | TF_OBJECT)) == (TF_VARIANT | TF_OBJECT)) return ANSWER_NOT_STORED;
  bool typed = type & (TF_VARIANT | TF_ARRAY | TF_WIDE | TF_FLOAT | TF_INT);
  if (code < 0) {
    if (typed) {
      char text[SCRATCH_TEXT];
      Message(ctx, MSG_EXTENDER_UNDEFINED_ERROR, text, sizeof text);
      StoreErrorText(ctx, text);
    } else {
      StoreErrorText(ctx, reinterpret_cast<const char *>(answer->ansi));
    }
    return code;
  }
  if (!result || !(typed || (type & TF_ANSI))) return ANSWER_NOT_STORED;
  uint16_t error = ctx->ErrorNumber;
  ResetResult(ctx, result);
  if (type & TF_VARIANT) {
    if (!CopyComValue(ctx, TF_VARIANT, answer, result)) {
      ctx->ErrorNumber = error;
      return ANSWER_NOT_STORED;
    }
    result->type = TF_VARIANT;
  } else if (type & TF_ARRAY) {
    result->ansi = answer->ansi;
    result->type = TF_ARRAY;
  } else if (type & TF_WIDE) {
    const wchar_t *text = answer->ansi ? reinterpret_cast<const wchar_t *>(answer->ansi) : L"";
    uint64_t off = HeapCopyOf(ctx, text, 2 * (wcslen(text) + 1));
    if (!off) return ANSWER_NOT_STORED;
    SetTextOffset(*result, off, TF_WIDE);
  } else if (type & TF_FLOAT) {
    result->f = answer->f;
    result->type = TF_FLOAT;
  } else if (type & TF_INT) {
    result->i = answer->i;
  } else {
    const char *text = answer->ansi ? reinterpret_cast<const char *>(answer->ansi) : "";
    uint64_t off = HeapCopyOf(ctx, text, strlen(text) + 1);
    if (!off) return ANSWER_NOT_STORED;
    SetTextOffset(*result, off, TF_ANSI);
  }
  return code;
}

}  // namespace

// Called by extenders: nothing it throws may unwind into them.
extern "C" int32_t ZelphAnswer(int32_t code, int64_t, ExtenderServices *services, const StoredValue *answer) {
  return NoThrow(services ? services->context : nullptr, int32_t(ANSWER_NOT_STORED),
                 [&] { return StoreAnswer(code, services, answer); });
}
