/*
 * Turns a name into a full path, a searched-for path or a long file name, and stores it as the
 * builtin's result. The functions share no state except ErrorNumber on the context.
 */
#include "builtins/files/file_names.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include <string>

namespace {
constexpr uint32_t LOCATE_AREA = 280, LONG_LOCATE_AREA = 2050;
}

// Not cut to a fixed area: a long "\\?\" name comes back whole.
int FileFullName(BDS *ctx, resultants *result, const wchar_t *name) {
  std::wstring full;
  if (!FullPathOf(ctx, name, full)) {
    ctx->ErrorNumber = ERR_FULL_NAME_NOT_EXPANDED;
    return 0;
  }
  return SetResultText<wchar_t>(ctx, result, full.c_str(), full.size());
}

int FileLocate(BDS *ctx, resultants *result, const wchar_t *name) {
  wchar_t found[LOCATE_AREA];
  std::wstring full;
  // A name that is not found leaves the text empty, and that empty text is the result.
  if (LocateFileW(ctx, found, name, LOCATE_AREA, 0) != LOCATE_NOT_FOUND) FullPathOf(ctx, found, full);
  return SetResultText<wchar_t>(ctx, result, full.c_str(), full.size());
}

// An error pending on entry survives a successful call.
int FileNameLong(BDS *ctx, resultants *result, const wchar_t *name) {
  const uint16_t pending = ctx->ErrorNumber;
  // Cleared so that the tests below see only errors raised by this call.
  ctx->ErrorNumber = 0;
  LongPathBuffer in, out;
  if (LongPathAppend(ctx, &in, name, PLAIN_LIMIT_FILE)) ExpandLongFileNameW(ctx, &in, &out);
  // Expansion gave nothing but raised no error: the name is searched for instead, unless it has
  // the long-path prefix.
  if (!ctx->ErrorNumber && !out.text[0] && !HasLongPathPrefix(in.text)) {
    wchar_t located[LONG_LOCATE_AREA];
    if (LocateFileW(ctx, located, in.text, LONG_LOCATE_AREA, 0) == LOCATE_NOT_FOUND)
      ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    else LongPathSet(ctx, &out, located, PLAIN_LIMIT_FILE);
  }
  if (ctx->ErrorNumber || !SetResultText<wchar_t>(ctx, result, out.text)) return 0;
  ctx->ErrorNumber = pending;
  return 1;
}
