/*
 * Answers a version query either through the host's callback or from the library's own message
 * texts.
 */
#include "host/version.h"
#include "builtins/data/strings_text.h"
#include "engine/messages.h"
#include "host/extenders.h"

namespace {
constexpr uint32_t MESSAGE_LIBRARY_VERSION = 99;
// Matches record 1 of the console host's table, id 1000 + 1 = 1001.
constexpr int32_t HOST_VERSION_FUNCTION = PARENTSTART + 1;
}  // namespace

void ReportVersion(BDS *ctx, resultants *result, int32_t flag) {
  if (flag == 0) {
    if (ctx->HostCallback)
      CallExternalFunction(ctx, HOST_VERSION_FUNCTION, result, "", "", "", "", "", nullptr, 5);
    return;
  }
  // Any nonzero flag gets here, not only 1.
  char text[SCRATCH_TEXT] = {};
  LoadMyString(ctx, MESSAGE_LIBRARY_VERSION, text, sizeof text);
  SetResultText<char>(ctx, result, text);
}
