/*
 * Answers questions about the running Windows from two sources, the version structure of
 * GetVersionExA and a registry value. Both result-setting functions turn a failed query into an
 * empty text, not an error number.
 */
#include "builtins/windows/system_version.h"
#include "engine/error_numbers.h"
#include "engine/process_state.h"

namespace {

void SetText(BDS *ctx, resultants *result, const char *text) {
  if (!SetValueText(ctx, result, text) && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
}

}  // namespace

int32_t GetPlatformCode() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return 0;
  switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT: return 4;
    case VER_PLATFORM_WIN32_WINDOWS: return 5;
    case VER_PLATFORM_WIN32s: return 3;
    default: return 0;
  }
}

void WinVersionExLevel(BDS *ctx, resultants *result, int32_t level) {
  OSVERSIONINFOEXA v = {};
  // The size tells the system that the extended form is wanted; the fields read below exist only
  // there.
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(&v))) {
    SetText(ctx, result, "");
    return;
  }
  switch (level) {
    case 6: result->i = v.wServicePackMajor; break;
    case 7: result->i = v.wServicePackMinor; break;
    case 8: result->i = v.wSuiteMask; break;
    // Levels other than 6, 7 and 8 all end up here.
    default: result->i = v.wProductType; break;
  }
  result->type = TF_INT;
}

void WinVersionReleaseId(BDS *ctx, resultants *result) {
  char text[SCRATCH_TEXT] = "";
  HKEY key;
  if (Os().major >= 10 &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) == ERROR_SUCCESS) {
    // One byte is held back because registry text need not be null-terminated. A failed or
    // non-text read resets size to 0, so the terminator stored below empties the buffer.
    DWORD type = 0, size = sizeof text - 1;
    if (RegQueryValueExA(key, "ReleaseId", nullptr, &type, reinterpret_cast<BYTE *>(text), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      size = 0;
    text[size < sizeof text ? size : sizeof text - 1] = 0;
    RegCloseKey(key);
  }
  SetText(ctx, result, text);
}
