// Environment builtins. Programs started by the Run family inherit what these change.
#include "builtins/system/environment.h"
#include "engine/error_numbers.h"
#include <cstring>
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "engine/number_text.h"

namespace {

constexpr DWORD VALUE_BUFFER = 1281;
constexpr size_t NAME_BUFFER = 2050;   // the name is read with at most 2049 characters

// The variable's value into buffer (size bytes): its length, or the size it needs (terminator
// included) when it does not fit; 0 when it is not set or empty.
DWORD ReadVariable(const char *name, char *buffer, DWORD size) {
  DWORD n = GetEnvironmentVariableA(name, buffer, size);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    // Some callers store names in upper case only.
    size_t length = strlen(name);
    char *upper = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, length + 1));
    if (!upper) return 0;
    memcpy(upper, name, length + 1);
    CharUpperA(upper);
    n = GetEnvironmentVariableA(upper, buffer, size);
    HeapFree(GetProcessHeap(), 0, upper);
  }
  return n;
}

}  // namespace

void Environment(BDS *ctx, const char *source, resultants *result) {
  char name[NAME_BUFFER];
  xstrcpyA(ctx, name, source ? source : "", NAME_BUFFER);
  char buffer[VALUE_BUFFER];
  DWORD n = ReadVariable(name, buffer, VALUE_BUFFER);
  if (n < VALUE_BUFFER) {
    SetResultText<char>(ctx, result, buffer, n);
    return;
  }
  // Too long for the buffer: n is the size it needs; read again, as often as the value grows.
  for (;;) {
    char *block = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, n + 1));
    if (!block) {
      ctx->ErrorNumber = ERR_NO_MEMORY;
      return;
    }
    DWORD got = ReadVariable(name, block, n + 1);
    if (got <= n) {
      SetResultText<char>(ctx, result, block, got);
      HeapFree(GetProcessHeap(), 0, block);
      return;
    }
    HeapFree(GetProcessHeap(), 0, block);
    n = got;
  }
}

int32_t EnvironSet(BDS *, const char *name, const char *value) {
  if (!name) name = "";
  // Name and value are held in the system's counted strings; a longer one is refused as too long.
  if (!FitsSystemTextA(name) || (value && !FitsSystemTextA(value))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return SetEnvironmentVariableA(name, value && *value ? value : nullptr) ? 1 : 0;
}

void EnvItemize(BDS *ctx, resultants *result) {
  char *block = GetEnvironmentStringsA();
  if (!block) {
    SetResultText<char>(ctx, result, "", 0);
    return;
  }
  size_t total = 0;
  while (block[total]) total += strlen(block + total) + 1;
  if (char *text = NewResultText<char>(ctx, result, total)) {
    memcpy(text, block, total);
    for (size_t i = 0; i < total; ++i)
      if (!text[i]) text[i] = '\n';
  }
  FreeEnvironmentStringsA(block);
}
