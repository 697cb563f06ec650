#include "engine/user_functions.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "engine/keywords.h"
#include "engine/variables.h"
#include <cstring>

namespace {

constexpr int RECORDS_PER_BLOCK = 16;
constexpr int RECORD_BLOCKS = UDF_MAX / RECORDS_PER_BLOCK;
constexpr uint32_t UDF_FRAME = 29500;

// Copies a word ended by a blank, a tab or one of the stop characters; false when it is empty or
// longer than VARNAMESIZE.
bool ReadWord(const char *&p, const char *stops, char *out) {
  size_t n = 0;
  while (*p && !IsBlank(*p) && !strchr(stops, *p)) {
    if (n == VARNAMESIZE) return false;
    out[n++] = *p++;
  }
  out[n] = 0;
  return n != 0;
}

// Function indexes kept elsewhere in the context follow a removal: the removed one cannot be
// among them (it is not running), later ones move down by one.
void ShiftIndex(uint16_t &index, int removed) {
  if (index != NO_SLOT && index > removed) --index;
}

// Frees a function's body copy; the lines known from bodies are compared with their bytes again.
void FreeBody(BDS *ctx, UdfRecord *r) {
  if (!r->body) return;
  GlobalFree(r->body);
  r->body = nullptr;
  ++ctx->FunctionBodyWrites;
}

}  // namespace

int AllocUdfRecord(BDS *ctx, int index) {
  if (index < 0 || index >= UDF_MAX) return 0;
  int block = index / RECORDS_PER_BLOCK;
  while (ctx->UdfHighestBlock < block) {
    int next = ctx->UdfHighestBlock + 1;
    if (next >= RECORD_BLOCKS) return 0;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, RECORDS_PER_BLOCK * sizeof(UdfRecord));
    void *p = h ? GlobalLock(h) : nullptr;   // stays locked while the context lives
    if (!p) {
      if (h) GlobalFree(h);
      return 0;
    }
    ctx->UdfBlocks[next] = h;
    for (int i = 0; i < RECORDS_PER_BLOCK; ++i)
      ctx->UdfRecords[next * RECORDS_PER_BLOCK + i] = static_cast<UdfRecord *>(p) + i;
    ctx->UdfHighestBlock = next;
  }
  return ctx->UdfRecords[index] != nullptr;
}

int ParseUdfHeader(BDS *ctx, const char *text, UdfRecord *record) {
  ctx->SkipDefinition = 0;
  const char *p = SkipBlanks(text);
  char name[VARNAMESIZE + 1];
  if (!ReadWord(p, "(", name)) return 0;
  CharLowerBuffA(name, DWORD(strlen(name)));
  if (FindUserFunction(ctx, name) >= 0) {
    ctx->SkipDefinition = 1;
    return 1;
  }
  memcpy(record->name, name, sizeof name);
  record->nameLength = uint16_t(strlen(name));
  p = SkipBlanks(p);
  if (*p++ != '(') return 0;
  p = SkipBlanks(p);
  int count = 0;
  if (*p == ')') {
    ++p;
  } else {
    for (;;) {
      if (count == UDF_MAX_PARAMETERS) return 0;
      if (!ReadWord(p, ",)", record->parameterNames[count])) return 0;
      ++count;
      p = SkipBlanks(p);
      if (*p == ')') {
        ++p;
        break;
      }
      if (*p++ != ',') return 0;
      p = SkipBlanks(p);
    }
  }
  p = SkipBlanks(p);
  if (*p && *p != ';') return 0;
  record->parameterCount = uint16_t(count);
  // Folded into the cleared record, so zero-padded as slot names are.
  record->parametersDistinct = 1;
  for (int i = 0; i < count; ++i) {
    char *folded = record->parametersFolded[i];
    FoldVarName(record->parameterNames[i], folded);
    for (int j = 0; j < i; ++j)
      if (!strcmp(record->parametersFolded[j], folded)) record->parametersDistinct = 0;
  }
  return 1;
}

int FindUserFunction(BDS *ctx, const char *name) {
  size_t n = strlen(name);
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i) {
    const UdfRecord *r = UserFunctionRecord(ctx, i);
    if (r && r->nameLength == n && !_strnicmp(r->name, name, n)) return i;
  }
  return -1;
}

int RemoveUserFunction(BDS *ctx, const char *name) {
  int index = name ? FindUserFunction(ctx, name) : -1;
  if (index < 0) return 0;
  bool running = ctx->CurrentUdf == index;
  if (!running && ctx->UdfCallDepth > 1) {
    for (int i = 0; i < ctx->FrameDepth && i < MAX_FRAMES; ++i)
      if (ctx->Frames[i].kind == UDF_FRAME && ctx->Frames[i].function == index) running = true;
  }
  if (running) {
    ctx->ErrorNumber = ERR_REMOVE_RUNNING;
    return 0;
  }
  DllCallbacksForRemovedFunction(ctx, index);
  FreeBody(ctx, UserFunctionRecord(ctx, index));
  // A record still being collected lies just past the count and moves with the others.
  int last = ctx->UdfCount - 1 + (ctx->DefiningUdf && ctx->UdfCount < UDF_MAX ? 1 : 0);
  auto slot = [&](int i) { return static_cast<UdfRecord *>(ctx->UdfRecords[i]); };
  for (int i = index; i < last; ++i) *slot(i) = *slot(i + 1);
  memset(slot(last), 0, sizeof(UdfRecord));
  --ctx->UdfCount;
  ShiftIndex(ctx->CurrentUdf, index);
  ShiftIndex(ctx->LastLineFunction, index);
  for (int i = 0; i <= ctx->FrameDepth && i <= MAX_FRAMES; ++i) ShiftIndex(ctx->Frames[i].function, index);
  InvalidateFunctionIndex(ctx);
  return 1;
}

void FreeUserFunctions(BDS *ctx) {
  // Every callback names one of them.
  FreeAllDllCallbacks(ctx);
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i)
    if (UdfRecord *r = UserFunctionRecord(ctx, i)) FreeBody(ctx, r);
  for (int b = 0; b <= ctx->UdfHighestBlock && b < RECORD_BLOCKS; ++b) {
    if (ctx->UdfBlocks[b]) {
      GlobalUnlock(ctx->UdfBlocks[b]);
      GlobalFree(ctx->UdfBlocks[b]);
    }
    ctx->UdfBlocks[b] = nullptr;
  }
  memset(ctx->UdfRecords, 0, sizeof ctx->UdfRecords);
  ctx->UdfCount = 0;
  ctx->UdfHighestBlock = -1;
  InvalidateFunctionIndex(ctx);
}
