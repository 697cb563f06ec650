// ExeTypeInfo: the header signatures of DOS, LE, NE and PE executables.
#include "builtins/system/exe_type.h"
#include "engine/error_numbers.h"
#include <cstdio>
#include <cstring>
#include "builtins/system/exe_headers.h"
#include "engine/error_report.h"

namespace {

// Classifies an executable from its 64-byte MZ header and the signature in the 64 bytes at the
// offset stored there. For PE files, PeKind settles the answer after the handle is closed.
constexpr DWORD HEADER_BYTES = MZ_HEADER_BYTES;
constexpr WORD PE32_PLUS_MAGIC = 0x20B;

// 20 for a 64-bit program, else 10. The binary-type query knows programs only; for a DLL (or when
// the query is missing) the optional header's magic tells.
int32_t PeKind(const char *file, const unsigned char *header) {
  using BinaryType = BOOL(WINAPI *)(LPCSTR, LPDWORD);
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  auto query = kernel ? reinterpret_cast<BinaryType>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetBinaryTypeA")))
                      : nullptr;
  DWORD type = 0;
  if (query && query(file, &type)) return type == SCS_64BIT_BINARY ? 20 : 10;
  // The optional header follows the 4-byte signature and 20-byte file header, so its magic is at
  // 24.
  return ReadU16(header + 24) == PE32_PLUS_MAGIC ? 20 : 10;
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
  // A file shorter than 64 bytes fails this read and stays 0, even if it begins with MZ.
  if (ReadFileAt(h, 0, mz, HEADER_BYTES) && mz[0] == 'M' && mz[1] == 'Z') {
    kind = 1;
    // A relocation table offset below 64, or a failed second read, leaves the answer at 1.
    if (ReadU16(mz + MZ_RELOCATIONS_AT) >= HEADER_BYTES && ReadFileAt(h, ReadU32(mz + MZ_NEW_HEADER_AT), next, HEADER_BYTES)) {
      uint16_t signature = ReadU16(next);
      if (next[0] == 'L' && next[1] == 'E') kind = 2;
      else if (next[0] == 'N' && next[1] == 'E') kind = 3;
      else if (next[0] == 'P' && next[1] == 'E') kind = -1;
      else {
        char text[16];
        // Shown in decimal, low byte first: "LX" gives 76 + 88 * 256 = 22604.
        snprintf(text, sizeof text, "%u", unsigned(signature));
        CloseHandle(h);
        ReportMessage(ctx, ctx->HostWindow, text, "Valid but unrecognized EXE", MB_SETFOREGROUND);
        return 99;
      }
    }
  }
  CloseHandle(h);
  // -1 is an internal mark for PE, set only after next was filled.
  return kind == -1 ? PeKind(file, next) : kind;
}
