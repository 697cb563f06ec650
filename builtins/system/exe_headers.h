// Little-endian fields of executable and icon files, read from bytes or from a file.
#pragma once
#include <windows.h>
#include <cstdint>

inline uint16_t ReadU16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ReadU32(const unsigned char *p) { return ReadU16(p) | (uint32_t(ReadU16(p + 2)) << 16); }

// Reads exactly bytes bytes at the offset; false on a short read.
inline bool ReadFileAt(HANDLE file, DWORD offset, unsigned char *buffer, DWORD bytes) {
  DWORD got = 0;
  return SetFilePointer(file, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, buffer, bytes, &got, nullptr) && got == bytes;
}

constexpr uint32_t MZ_HEADER_BYTES = 64;
constexpr uint32_t MZ_RELOCATIONS_AT = 24;   // offset of the relocation table
constexpr uint32_t MZ_NEW_HEADER_AT = 60;    // offset of the NE/PE header
