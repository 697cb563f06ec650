#include "host/intcontrol.h"
#include "engine/entry.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "builtins/data/maps.h"
#include "builtins/data/strings_text.h"
#include "engine/dispatch.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keyword_entry.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/user_functions.h"
#include "host/extenders.h"

namespace {

constexpr uint16_t NO_UDF = 65535;

// The leading decimal integer of at most the first 18 characters of a text.
int32_t LeadingInt(const char *text) {
  char head[19] = {};
  if (text) strncpy(head, text, 18);
  return TextToIntA(head);
}

const char *OrEmpty(const char *text) { return text ? text : ""; }

// Requests served by the host (or nobody): outside 1 to 101 and this list.
bool HostRequest(int32_t request) {
  if (request < 1 || request > 101) return true;
  switch (request) {
    case 2: case 3: case 6: case 9: case 10: case 11: case 27: case 95: return true;
    default: return request >= 14 && request <= 19;
  }
}

// Requests that need subsystems this library does not have yet.
bool NotServedYet(int32_t request) {
  switch (request) {
    case 1: case 8: case 21: case 22: case 23: case 24: case 25: case 30: case 31: case 32: case 34:
    case 36: case 37: case 42: case 44: case 47: case 48: case 54: case 56: case 57: case 58: case 59:
    case 60: case 64: case 66: case 67: case 68: case 69: case 71: case 75: case 76: case 77: case 79:
    case 80: case 84: case 89: case 90: case 92: case 93: case 94: case 96: case 97: case 98: case 99:
      return true;
    default: return false;
  }
}

// Hands the request to the first host function named "intcontrol"; 3171 with an empty answer
// when the host has none.
void ToHost(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
            const char *p4) {
  const int32_t host = FindHostFunction(ctx, "intcontrol");
  if (host >= 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", request);
    CallExternalFunction(ctx, host, result, number, OrEmpty(p1), OrEmpty(p2), OrEmpty(p3), OrEmpty(p4), nullptr, 5);
    return;
  }
  SetResultText<char>(ctx, result, "");
  ctx->ErrorNumber = ERROR_INTCONTROL_OPCODE;
}

// Seeds the generator Random draws from: a value of 0 or more as it is, -1 from the clock.
void SeedRuntimeRandom(int32_t value) {
  if (value >= 0) {
    srand(unsigned(value));
    return;
  }
  if (value == -1) SeedRandomFromClock();
}

bool UdfRunning(const BDS *ctx) { return ctx->CurrentUdf != NO_UDF || ctx->UdfCallDepth > 0; }

// Request 78: one function by name (N1 = 1), else all of them; answers the removal's result or the
// number of body copies freed, -1 when refused with the answer left at "1".
int64_t RemoveFunctions(BDS *ctx, int32_t n1, const char *name) {
  if (n1 == 1) return RemoveUserFunction(ctx, name);
  if (UdfRunning(ctx)) {
    ctx->ErrorNumber = ERROR_INTCONTROL_UDF_RUNNING;
    return -1;
  }
  int64_t freed = 0;
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i)
    if (UdfRecord *r = UserFunctionRecord(ctx, i); r && r->body) ++freed;
  FreeUserFunctions(ctx);
  ctx->CurrentUdf = NO_UDF;
  return freed;
}

// Stores a handler mode (0-3) with the function's name for mode 3; the previous mode.
int32_t SetHandlerMode(BDS *ctx, int32_t *mode, char *name, int32_t n1, int32_t n2, const char *p3) {
  int32_t previous = *mode;
  if (n1 >= 0 && n1 <= 3) *mode = n1;
  if (n2 == 1) FreeMoreErrorInfo(ctx);
  if (n1 == 3) lstrcpynA(name, OrEmpty(p3), 31);
  return previous;
}

// Sets *field to value when value passes the test; the previous value.
template <class T, class Test>
int64_t Swap(T &field, int32_t value, Test ok) {
  int64_t previous = int64_t(field);
  if (ok(value)) field = T(value);
  return previous;
}
bool Binary(int32_t v) { return v == 0 || v == 1; }
bool NotNegative(int32_t v) { return v >= 0; }
bool Always(int32_t) { return true; }
auto Upto(int32_t last) {
  return [last](int32_t v) { return v >= 0 && v <= last; };
}

}  // namespace

void IntControl(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
                const char *p4) {
  if (HostRequest(request)) return ToHost(ctx, result, request, p1, p2, p3, p4);
  if (NotServedYet(request)) {
    ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
    return;
  }
  const int32_t n1 = LeadingInt(p1), n2 = LeadingInt(p2);
  int64_t answer = 1;
  char digit[2] = {};   // a one-character answer, when set
  auto nonZero = [&](uint32_t &field) {
    digit[0] = char('0' + field);
    field = n1 != 0;
  };
  switch (request) {
    case 4: nonZero(ctx->RequireFileSelection); break;
    case 5: nonZero(ctx->ShowHiddenFiles); break;
    case 7: nonZero(ctx->StatementEcho); break;
    case 12: {
      digit[0] = char('0' + ctx->TerminationOptions);
      ctx->TerminationOptions = uint32_t(n1);
      if ((n1 & 3) == 2 && p2 && *p2 && strcmp(p2, "0")) lstrcpynA(ctx->TerminationText, p2, 256);
      break;
    }
    case 13:
      if (n1 == 6666 || n1 == 7777) {
        ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
        return;
      }
      if (n1 >= 0 && n1 <= 10) ctx->DebugWords[n1] = LeadingInt(p3);
      break;
    case 20: answer = int64_t(uint32_t(uintptr_t(ctx->ScriptWindow))); break;
    case 26: {
      char ignored[4];
      LoadMyString(ctx, 0, ignored, sizeof ignored);
      break;
    }
    case 28:
      digit[0] = char('0' + ctx->DialogFontMode);
      ctx->DialogFontMode = n1 == 2 && Os().newShell ? 2 : n1 != 0;
      break;
    case 29: {
      char previous[2] = {ctx->ListDelimiterA, 0};
      if (!SetResultText<char>(ctx, result, previous)) return;
      size_t length = strlen(OrEmpty(p1));
      if (length > 1) {
        ctx->ErrorNumber = ERROR_INTCONTROL_DELIMITER;
      } else if (length == 1) {
        wchar_t wide = 0;
        if (MultiByteToWideChar(ctx->CodePage, 0, p1, 1, &wide, 1) != 1) wide = wchar_t(uint8_t(*p1));
        ctx->ListDelimiterA = *p1;
        ctx->ListDelimiterW = wide;
      }
      return;
    }
    case 33: nonZero(ctx->ListMultiSelect); break;
    case 35:
      answer = ctx->SendKeyDelay;
      if (n1 >= 0) ctx->SendKeyDelay = n1;
      if (n2 >= 0) ctx->MouseClickDelay = n2;
      break;
    case 38:
      answer = Swap(ctx->NoDialogMode, n1, Binary);
      if (p2 && *p2) lstrcpynA(ctx->ErrorLogPath, p2, sizeof ctx->ErrorLogPath);
      break;
    case 39:
    case 40: {
      int32_t &mode = request == 39 ? ctx->FileReadShareMode : ctx->FileWriteShareMode;
      if (n1 > 3) {
        ctx->ErrorNumber = ERROR_INTCONTROL_SHARE_MODE;
        return;
      }
      answer = Swap(mode, n1, Upto(3));
      break;
    }
    case 41: answer = Swap(ctx->FourDigitYear, n1, Binary); break;
    case 43: answer = Swap(ctx->SendKeyWaitIdle, n1, Binary); break;
    case 45: answer = Swap(ctx->SendKeyConsoleMode, n1, Binary); break;
    case 46: answer = Swap(ctx->WindowRetries, n1, NotNegative); break;
    case 49:
      answer = Swap(ctx->DialogSysMenuFlags, n1, NotNegative);
      ctx->DialogCloseValue = n2;
      break;
    case 50:
      answer = Swap(ctx->SupportPageOption, n1, Binary);
      if (p2 && *p2 && strcmp(p2, "0")) lstrcpynA(ctx->SupportPageAddress, p2, 256);
      break;
    case 51: answer = Swap(ctx->CreationFlags, n1, Always); break;
    case 52:
      answer = Swap(ctx->DefaultGuiFontFlag, n1, [](int32_t v) { return Os().newShell && Binary(v); });
      break;
    case 53: answer = Swap(ctx->LineTerminator, n1, Upto(4)); break;
    case 61: answer = Swap(ctx->ActivateMethod, n1, Upto(5)); break;
    case 62:
      answer = Swap(ctx->OwnWindowActivateMethod, n1, [](int32_t v) { return Upto(5)(v) || v == -2; });
      break;
    case 63: {
      const char *p[4] = {p1, p2, p3, p4};
      for (int i = 0; i < 4; ++i) ctx->AskTextBoxPlacement[i] = LeadingInt(p[i]);
      break;
    }
    case 65:
      answer = Swap(ctx->FileBufferSize, n1, [](int32_t v) { return v >= 0 || v == -2; });
      break;
    case 70:
      answer = Swap(n2 == 1 ? ctx->WinActionDelay : ctx->WinWaitDelay, n1, NotNegative);
      break;
    case 72:
      answer = SetHandlerMode(ctx, &ctx->CancelHandlerMode, ctx->CancelHandlerName, n1, n2, p3);
      break;
    case 73:
      answer = SetHandlerMode(ctx, &ctx->ErrorHandlerMode, ctx->ErrorHandlerName, n1, n2, p3);
      break;
    case 74: answer = Swap(ctx->InputIdleTimeout, n1, NotNegative); break;
    case 78: {
      int64_t removed = RemoveFunctions(ctx, n1, p2);
      if (removed >= 0) answer = removed;
      break;
    }
    case 81:
    case 82: SeedRuntimeRandom(n1); break;
    case 83: ctx->ErrorNumber = ERROR_INTCONTROL_OBSOLETE; return;
    case 85: answer = Swap(ctx->ScriptControlValue, n1, Upto(2)); break;
    case 87: answer = Swap(ctx->ExecuteErrorMode, n1, Upto(2)); break;
    case 88:
      if (n1 == 1 && !Os().win95 && Os().newShell) ctx->UseSendInput = 1;
      else if (n1 == 0) ctx->UseSendInput = 0;
      break;
    case 91: answer = Swap(ctx->FileMaskMode, n1, Upto(2)); break;
    case 100: answer = SetDefaultMapSize(ctx, n1); break;
    default: break;   // 101 and the requests without an effect answer "1"
  }
  // The errors of the requests that still answer (1606, 1665) leave the text set.
  const uint16_t error = ctx->ErrorNumber;
  if (digit[0]) {
    SetResultText<char>(ctx, result, digit);
  } else {
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(answer));
    SetResultText<char>(ctx, result, text);
  }
  if (error && !ctx->ErrorNumber) ctx->ErrorNumber = error;
}
