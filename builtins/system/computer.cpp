// Computer name and network provider builtins.
#include "builtins/system/computer.h"
#include "engine/error_numbers.h"
#include <cstring>
#include "builtins/data/strings_text.h"

namespace {

constexpr DWORD NAME_BUFFER = 2049;
// Bytes the registry may write. The array holds one more, so the terminator still fits when a
// value fills all 1280.
constexpr DWORD PROVIDER_BUFFER = 1280;

// The Ex functions are looked up at run time: not every system has them.
template <class Fn>
Fn Kernel32Function(const char *name) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

// Format 0 asks for the plain computer name; 100 to 107 are the system's COMPUTER_NAME_FORMAT
// values 0 to 7 plus 100, so 103 asks for value 3, the fully qualified DNS name.
void ComputerNameGetW(BDS *ctx, resultants *result, int32_t format) {
  if (format != 0 && (format < 100 || format > 107)) {
    ctx->ErrorNumber = ERR_COMPUTER_NAME_FORMAT;
    return;
  }
  wchar_t name[NAME_BUFFER];
  // Goes in as the room in characters and comes back, on success, as the name's length without its
  // terminator, which the result uses.
  DWORD size = NAME_BUFFER;
  BOOL ok;
  if (format == 0) {
    ok = GetComputerNameW(name, &size);
  } else {
    using GetEx = BOOL(WINAPI *)(COMPUTER_NAME_FORMAT, LPWSTR, LPDWORD);
    GetEx get = Kernel32Function<GetEx>("GetComputerNameExW");
    ok = get && get(static_cast<COMPUTER_NAME_FORMAT>(format - 100), name, &size);
  }
  if (!ok || size >= NAME_BUFFER) {
    ctx->ErrorNumber = ERR_COMPUTER_NAME_GET;
    return;
  }
  SetResultText<wchar_t>(ctx, result, name, size);
}

int32_t ComputerNameSetW(BDS *ctx, const wchar_t *name, int32_t format) {
  // A null or empty name answers 0 and leaves ErrorNumber alone, unlike the failures below.
  if (!name || !*name) return 0;
  if (format == 0) {
    // The default becomes 105, inside the settable range 104 to 106, and so reaches the system as
    // 5.
    format = 100 + ComputerNamePhysicalDnsHostname;
  } else if (format < 104 || format > 106) {
    ctx->ErrorNumber = ERR_COMPUTER_NAME_FORMAT;
    return 0;
  }
  using SetEx = BOOL(WINAPI *)(COMPUTER_NAME_FORMAT, LPCWSTR);
  SetEx set = Kernel32Function<SetEx>("SetComputerNameExW");
  if (!set || !set(static_cast<COMPUTER_NAME_FORMAT>(format - 100), name)) {
    ctx->ErrorNumber = ERR_COMPUTER_NAME_SET;
    return 0;
  }
  return 1;
}

void NetInfo(BDS *ctx, resultants *result, int32_t request) {
  if (request == 0) {
    SetResultText<char>(ctx, result, "WINNT");
    return;
  }
  char order[PROVIDER_BUFFER + 1];
  DWORD length = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\NetworkProvider\\Order", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, bytes = PROVIDER_BUFFER;
    if (RegQueryValueExA(key, "ProviderOrder", nullptr, &type, reinterpret_cast<BYTE *>(order), &bytes) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // The stored value need not end in a terminator.
      order[bytes] = 0;
      length = DWORD(strlen(order));
    }
    RegCloseKey(key);
  }
  // Length is still 0 if the key or value could not be read, was too long or was not text; the
  // result is then empty, with no error.
  for (DWORD i = 0; i < length; ++i)
    if (order[i] == ',') order[i] = ctx->ListDelimiterA;
  // One trailing delimiter is dropped: with ';' as delimiter, "A,B," gives "A;B".
  if (length && order[length - 1] == ctx->ListDelimiterA) --length;
  SetResultText<char>(ctx, result, order, length);
}
