// The Dialog builtin: picks the engine by the template's format variable.
#include <cstdio>
#include <cstring>

#include "dialogs/dialog_engines.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"
#include "engine/variables.h"

// Runs a template dialog from script variables whose names are ctx->DialogName plus a suffix, so
// DialogName must be set before either reader is called. DialogBuiltin sets it, reads the Format
// variable and passes 6.2 and 6.1 to DialogRunV6. Other formats go to DialogRunV5, which checks
// the version itself.
int GetDialogVarString(BDS *ctx, const char *suffix, char *buffer, size_t size) {
  char name[128];
  snprintf(name, sizeof name, "%s%s", ctx->DialogName, suffix);
  if (size) buffer[0] = 0;
  return GetVarAsText(ctx, name, buffer, size) ? 1 : 0;
}

// Answers -9999 for a missing variable, so callers cannot tell that from a stored -9999.
int32_t GetDialogVarInt(BDS *ctx, const char *suffix) {
  char text[40];
  if (!GetDialogVarString(ctx, suffix, text, sizeof text)) return -9999;
  return TextToIntA(text);
}

namespace {

// The format text with every blank removed, compared without regard to case.
bool IsFormat(const char *text, const char *tag) {
  char packed[40];
  size_t n = 0;
  for (const char *p = text; *p && n + 1 < sizeof packed; ++p)
    if (*p != ' ') packed[n++] = *p;
  packed[n] = 0;
  return _stricmp(packed, tag) == 0;
}

}  // namespace

int32_t DialogBuiltin(BDS *ctx, const char *name, int32_t secondGiven, int32_t second) {
  // A second argument of 0 opens nothing and answers the close value.
  if (secondGiven && second == 0) {
    ctx->DialogResult = ctx->DialogCloseValue;
    return ctx->DialogResult;
  }
  if (strlen(name) > 19) {
    ctx->ErrorNumber = ERROR_DIALOG_NAME_TOO_LONG;
    return 0;
  }
  // The copy is unbounded and relies on the length check above.
  strcpy(ctx->DialogName, name);
  char format[40];
  if (!GetDialogVarString(ctx, "Format", format, sizeof format)) {
    ctx->ErrorNumber = ERROR_DIALOG_FORMAT_MISSING;
    DialogError(ctx, ERROR_DIALOG_FORMAT_MISSING, "Format", "<NOT FOUND>");
    return 0;
  }
  if (IsFormat(format, "VIRARARO,6.2")) return DialogRunV6(ctx, 62);
  if (IsFormat(format, "VIRARARO,6.1")) return DialogRunV6(ctx, 61);
  // The 6.x formats have returned by now, so this refuses just the older templates.
  if (ctx->EngineObjectMode) {
    ctx->ErrorNumber = ERROR_NOT_IN_ENGINE_OBJECT;
    return 0;
  }
  return DialogRunV5(ctx, name);
}
