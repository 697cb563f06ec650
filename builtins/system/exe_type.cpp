// ExeTypeInfo: the header signatures of DOS, LE, NE and PE executables.
#include "builtins/system/exe_type.h"
#include "engine/error_numbers.h"
#include <cstdio>
#include <cstring>
#include "engine/error_report.h"

namespace {

constexpr DWORD HEADER_BYTES = 64;
constexpr WORD PE32_PLUS_MAGIC = 0x20B;

uint16_t U16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char *p) { return U16(p) | (uint32_t(U16(p + 2)) << 16); }

bool ReadAt(HANDLE file, DWORD offset, unsigned char *buffer, DWORD bytes) {
  DWORD got = 0;
  return SetFilePointer(file, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, buffer, bytes, &got, nullptr) && got == bytes;
}

// 20 for a 64-bit program, else 10. The binary-type query knows programs only; for a DLL (or when
// the query is missing) the optional header's magic tells.
int32_t PeKind(const char *file, const unsigned char *header) {
  using BinaryType = BOOL(WINAPI *)(LPCSTR, LPDWORD);
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  auto query = kernel ? reinterpret_cast<BinaryType>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetBinaryTypeA")))
                      : nullptr;
  DWORD type = 0;
  if (query && query(file, &type)) return type == SCS_64BIT_BINARY ? 20 : 10;
  return U16(header + 24) == PE32_PLUS_MAGIC ? 20 : 10;
}

}  // namespace

int32_t ExeTypeInfo(BDS *ctx, const char *file) {
  if (!file) file = "";
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ctx->ErrorNumber = ERR_EXE_TYPE_NO_FILE;
    return 0;
  }
  unsigned char mz[HEADER_BYTES], next[HEADER_BYTES];
  int32_t kind = 0;
  if (ReadAt(h, 0, mz, HEADER_BYTES) && mz[0] == 'M' && mz[1] == 'Z') {
    kind = 1;
    if (U16(mz + 24) >= HEADER_BYTES && ReadAt(h, U32(mz + 60), next, HEADER_BYTES)) {
      uint16_t signature = U16(next);
      if (next[0] == 'L' && next[1] == 'E') kind = 2;
      else if (next[0] == 'N' && next[1] == 'E') kind = 3;
      else if (next[0] == 'P' && next[1] == 'E') kind = -1;
      else {
        char text[16];
        snprintf(text, sizeof text, "%u", unsigned(signature));
        CloseHandle(h);
        ReportMessage(ctx, ctx->HostWindow, text, "Valid but unrecognized EXE", MB_SETFOREGROUND);
        return 99;
      }
    }
  }
  CloseHandle(h);
  return kind == -1 ? PeKind(file, next) : kind;
}
