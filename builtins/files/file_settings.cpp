// Start values of the context fields of the file builtins.
#include "engine/context_defaults.h"
#include <cstring>

// FileOpen and FileWrite work from several of these: terminator 1 ends a written line with CR LF,
// write share mode 0 keeps other openers out, and a negative buffer size lets FileOpen go by the
// file's size.
void SetFileDefaults(BDS *ctx) {
  ctx->LineTerminator = 1;
  ctx->FileReadShareMode = 1;
  ctx->FileWriteShareMode = 0;
  ctx->FileBufferSize = -2;
  ctx->FourDigitYear = 1;
  ctx->FileTimeOption = 0;
  ctx->SizeFormat = 0;
  ctx->FileMaskMode = 0;
  ctx->ShowHiddenFiles = 0;
  ctx->CopyAttributeText[0] = 0;
  ctx->CopyAnswer = 0;
  ctx->CopyBufferHandle = nullptr;
  ctx->CopyBuffer = nullptr;
  ctx->CopyBufferSize = 0;
  ctx->LastPipeError = 0;
  ctx->RestartManager = nullptr;
  memset(ctx->PipeSlots, 0, sizeof ctx->PipeSlots);
}
