// ANSI text without a system call per character: the character classes of the process's ANSI
// code page read once (the answers of IsCharAlphaA, IsCharAlphaNumericA and IsDBCSLeadByte), name
// lowering with an ASCII fast path, and the length of long texts.
#pragma once
#include <windows.h>
#include <emmintrin.h>
#include <cstddef>
#include <cstdint>

enum : uint8_t { ACP_ALPHA = 1, ACP_ALNUM = 2, ACP_LEAD = 4 };

inline uint8_t g_acpClasses[256];
inline volatile bool g_acpClassesBuilt = false;
void BuildAcpClasses();

// The class bits of each byte; built on first use (every thread builds the same table).
inline const uint8_t *AcpClasses() {
  if (!g_acpClassesBuilt) BuildAcpClasses();
  return g_acpClasses;
}

inline bool AcpIsAlpha(char c) { return AcpClasses()[uint8_t(c)] & ACP_ALPHA; }
inline bool AcpIsAlnum(char c) { return AcpClasses()[uint8_t(c)] & ACP_ALNUM; }
inline bool AcpIsLeadByte(char c) { return AcpClasses()[uint8_t(c)] & ACP_LEAD; }

// Lowers n characters in place as CharLowerBuffA does; text of ASCII characters only is lowered
// directly, as it reads the same in every ANSI code page.
inline void AcpLower(char *text, size_t n) {
  uint8_t high = 0;
  for (size_t i = 0; i < n; ++i) high |= uint8_t(text[i]);
  if (high & 0x80) {
    CharLowerBuffA(text, DWORD(n));
    return;
  }
  for (size_t i = 0; i < n; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = char(text[i] + ('a' - 'A'));
}

// strlen sixteen bytes at a time (the runtime's walks byte by byte, which shows on long texts).
// Aligned blocks never reach into the next page, so reading the whole block is safe.
inline size_t TextLength(const char *text) {
  const uintptr_t skew = uintptr_t(text) & 15;
  const __m128i zero = _mm_setzero_si128();
  const char *block = text - skew;
  unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(block)), zero)));
  mask >>= skew;
  if (mask) return size_t(__builtin_ctz(mask));
  for (;;) {
    block += 16;
    mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(block)), zero)));
    if (mask) return size_t(block - text) + size_t(__builtin_ctz(mask));
  }
}
