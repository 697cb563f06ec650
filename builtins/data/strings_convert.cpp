// The context's code page and the Chr conversions between ANSI text, UTF-16 text and the
// hexadecimal spelling of their bytes and units.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/number_text.h"

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Whole hexadecimal text whose length is a multiple of group.
bool IsHexGroups(const char *hex, size_t length, size_t group) {
  // The group is 2 digits for a byte and 4 for a UTF-16 unit. Length 0 passes, so empty input
  // converts to empty text.
  if (length % group) return false;
  for (size_t k = 0; k < length; ++k) {
    // Raised to upper case first, so "a" to "f" are accepted as well.
    char c = AnsiText::Upper(hex[k]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The byte spelled by the two digits at hex.
uint8_t HexByte(const char *hex) {
  // The parser gets no length, so the two digits are copied out and terminated; otherwise it would
  // read on into the following pairs. Callers check the digits with IsHexGroups first.
  char pair[3] = {hex[0], hex[1], 0};
  return uint8_t(RadixTextToIntA(pair, 16));
}

// Writes exactly two characters and no terminator: 0xA5 becomes "A5".
void PutHexByte(char *out, uint8_t b) {
  out[0] = HEX_DIGITS[b >> 4];
  out[1] = HEX_DIGITS[b & 15];
}

}  // namespace

int32_t ChrGetCodePage(BDS *ctx, int32_t request) {
  if (request == 0) return int32_t(ctx->CodePage);
  if (request != 1 && request != 2) {
    ctx->ErrorNumber = ERR_BAD_REQUEST;
    return 0;
  }
  // The locale call delivers the code page number as decimal text, which is parsed at the end.
  char text[16];
  LCID locale = request == 1 ? LOCALE_SYSTEM_DEFAULT : LOCALE_USER_DEFAULT;
  if (!GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, text, sizeof text)) {
    ctx->ErrorNumber = ERR_CODE_PAGE;
    return 0;
  }
  return TextToIntA(text);
}

int32_t ChrSetCodePage(BDS *ctx, int32_t codePage) {
  uint32_t previous = ctx->CodePage;
  // Stored as given; ChrUnicodeToString uses the new value from its next call on.
  ctx->CodePage = uint32_t(codePage);
  return int32_t(previous);
}

void ChrHexToString(BDS *ctx, resultants *result, const char *hex) {
  hex = OrEmpty<AnsiText>(hex);
  size_t n = strlen(hex);
  // Checked before the result is allocated, so bad text sets the error without making a result.
  if (!IsHexGroups(hex, n, 2)) {
    ctx->ErrorNumber = ERR_BAD_HEX;
    return;
  }
  // A pair "00" ends the text there.
  char *out = NewResultText<char>(ctx, result, n / 2);
  if (!out) return;
  // Two digits make one byte: "4142" gives 0x41 and 0x42, "AB".
  for (size_t k = 0; k < n / 2; ++k) out[k] = char(HexByte(hex + 2 * k));
}

void ChrHexToUnicode(BDS *ctx, resultants *result, const char *hex, int32_t byteOrder) {
  hex = OrEmpty<AnsiText>(hex);
  size_t n = strlen(hex);
  if (!IsHexGroups(hex, n, 4)) {
    ctx->ErrorNumber = ERR_BAD_HEX;
    return;
  }
  wchar_t *out = NewResultText<wchar_t>(ctx, result, n / 4);
  if (!out) return;
  // Four digits make one unit. "4100" reads as first 0x41 and second 0x00: byte order 0 gives
  // 0x0041, any other value gives 0x4100.
  for (size_t k = 0; k < n / 4; ++k) {
    uint8_t first = HexByte(hex + 4 * k), second = HexByte(hex + 4 * k + 2);
    // Byte order 0 lists the low byte first.
    out[k] = byteOrder == 0 ? wchar_t(second << 8 | first) : wchar_t(first << 8 | second);
  }
}

void ChrStringToHex(BDS *ctx, resultants *result, const char *text) {
  text = OrEmpty<AnsiText>(text);
  size_t n = strlen(text);
  char *out = NewResultText<char>(ctx, result, 2 * n);
  if (!out) return;
  // The cast to uint8_t keeps bytes from 0x80 up from turning negative, which would index outside
  // HEX_DIGITS; 0xE9 is written as "E9".
  for (size_t k = 0; k < n; ++k) PutHexByte(out + 2 * k, uint8_t(text[k]));
}

// The text already arrives as UTF-16, so only the result has to be set.
void ChrStringToUnicode(BDS *ctx, resultants *result, const wchar_t *text) { SetResultText(ctx, result, text); }

void ChrUnicodeToHex(BDS *ctx, resultants *result, const wchar_t *text, int32_t byteOrder) {
  text = OrEmpty<WideText>(text);
  size_t n = wcslen(text);
  char *out = NewResultText<char>(ctx, result, 4 * n);
  if (!out) return;
  // Mirrors ChrHexToUnicode, so the same byteOrder leads back to the same units: 0x0041 is written
  // "4100" for order 0 and "0041" otherwise.
  for (size_t k = 0; k < n; ++k) {
    uint8_t high = uint8_t(text[k] >> 8), low = uint8_t(text[k] & 0xFF);
    PutHexByte(out + 4 * k, byteOrder == 0 ? low : high);
    PutHexByte(out + 4 * k + 2, byteOrder == 0 ? high : low);
  }
}

void ChrUnicodeToString(BDS *ctx, resultants *result, const wchar_t *text) {
  text = OrEmpty<WideText>(text);
  // The first call only measures. Length -1 includes the terminator in the count, hence bytes - 1
  // for the text below, while the second call gets the full count and writes the terminator
  // itself.
  int bytes = WideCharToMultiByte(ctx->CodePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A code page that converts nothing gives empty text.
  char *out = NewResultText<char>(ctx, result, bytes > 0 ? size_t(bytes - 1) : 0);
  if (out && bytes > 0) WideCharToMultiByte(ctx->CodePage, 0, text, -1, out, bytes, nullptr, nullptr);
}
