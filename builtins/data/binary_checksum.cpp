// Checksums and digests of a binary buffer's data as hexadecimal text: MD5 and the two CRCs are
// computed here, SHA-1 and SHA-256 by the system's CNG services.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/hashes.h"
#include "builtins/data/strings_text.h"
#include "engine/process_state.h"
#include <zlib.h>
#include <cmath>
#include <cstdio>

namespace {

// BinaryChecksum finds the buffer by handle, runs the algorithm that the request selects over the
// bytes up to eod and leaves the text in ctx->WorkText1, from which SetResultText makes the
// result. Md5 takes data through Add, which calls Round at each full 64-byte block, and gives its
// digest through one closing Finish. An error returns before SetResultText, so the result is set
// only after a case has filled the text.
enum : int32_t { CHECK_MD5, CHECK_CRC16, CHECK_CRC32, CHECK_SHA1, CHECK_SHA256 };
constexpr uint32_t DIGEST_CAPACITY = 2050;

// MD5 as RFC 1321 defines it.
class Md5 {
 public:
  void Add(const uint8_t *data, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      block_[used_++] = data[k];
      if (used_ == 64) Round();
    }
    // Finish pads through Add as well, so padding is counted here too.
    bits_ += uint64_t(n) * 8;
  }
  void Finish(uint8_t out[16]) {
    // Taken before the padding, because the digest covers the length of the data alone.
    const uint64_t bits = bits_;
    static const uint8_t pad = 0x80, zero = 0;
    // Zeros run up to byte 56 of a block, which leaves eight for the length. With 60 bytes
    // waiting, the 0x80 makes 61, three zeros complete that block and 56 more start the next.
    Add(&pad, 1);
    while (used_ != 56) Add(&zero, 1);
    uint8_t length[8];
    for (int k = 0; k < 8; ++k) length[k] = uint8_t(bits >> (8 * k));
    // These eight bytes complete the block, so Add runs the last Round before h_ is read.
    Add(length, 8);
    for (int k = 0; k < 16; ++k) out[k] = uint8_t(h_[k / 4] >> (8 * (k % 4)));
  }

 private:
  // The shifts lie between 4 and 23, so neither shift here reaches 32, which would be undefined.
  static uint32_t Rotate(uint32_t x, int s) { return x << s | x >> (32 - s); }
  void Round() {
    static const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static uint32_t sines[64];
    // The first entry comes from sin(1), about 0.84, and is never 0 once filled, so it also marks
    // the table as made.
    if (!sines[0])
      for (int k = 0; k < 64; ++k) sines[k] = uint32_t(fabs(sin(double(k + 1))) * 4294967296.0);
    uint32_t m[16];
    for (int k = 0; k < 16; ++k)
      m[k] = uint32_t(block_[4 * k] | block_[4 * k + 1] << 8 | block_[4 * k + 2] << 16 | uint32_t(block_[4 * k + 3]) << 24);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    for (int k = 0; k < 64; ++k) {
      uint32_t f;
      int g;
      if (k < 16) f = (b & c) | (~b & d), g = k;
      else if (k < 32) f = (d & b) | (~d & c), g = (5 * k + 1) % 16;
      else if (k < 48) f = b ^ c ^ d, g = (3 * k + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * k) % 16;
      const uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotate(a + f + sines[k] + m[g], shifts[k]);
      a = next;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d;
    used_ = 0;
  }
  uint32_t h_[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  uint8_t block_[64];
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final complement.
uint16_t Crc16(const uint8_t *data, size_t n) {
  static uint16_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t k = 0; k < 256; ++k) {
      uint32_t c = k;
      // Eight steps for one byte value: k = 1 ends as 0xC0C1.
      for (int bit = 0; bit < 8; ++bit) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
      table[k] = uint16_t(c);
    }
    made = true;
  }
  uint16_t crc = 0;
  for (size_t k = 0; k < n; ++k) crc = uint16_t(crc >> 8 ^ table[(crc ^ data[k]) & 0xFF]);
  return crc;
}

// The digest bytes as hexadecimal pairs into text; with dashes after every fourth byte but the last.
void HexDigest(char *text, const uint8_t *digest, uint32_t n, const char *format, bool dashes) {
  for (uint32_t k = 0; k < n; ++k) {
    text += sprintf(text, format, digest[k]);
    // A 16-byte digest gets dashes after bytes 4, 8 and 12, 35 characters in all.
    if (dashes && k % 4 == 3 && k + 1 < n) *text++ = '-';
  }
  *text = 0;
}

}  // namespace

void BinaryChecksum(BDS *ctx, resultants *result, int32_t handle, int32_t request) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return;
  const uint8_t *data = b->data;
  const uint32_t n = uint32_t(b->eod);
  char *text = ctx->WorkText1;
  switch (request) {
    case CHECK_MD5: {
      Md5 md5;
      md5.Add(data, n);
      uint8_t digest[16];
      md5.Finish(digest);
      HexDigest(text, digest, 16, "%02x", true);
      break;
    }
    case CHECK_CRC16: sprintf(text, "%04x", unsigned(Crc16(data, n))); break;
    // The inner call with a null pointer returns zlib's starting value.
    case CHECK_CRC32: sprintf(text, "%08lx", (unsigned long)crc32(crc32(0, nullptr, 0), data, n)); break;
    case CHECK_SHA1:
    case CHECK_SHA256: {
      // CNG exists from Windows major version 6 on.
      if (Os().major < 6) {
        ctx->ErrorNumber = ERR_CHECKSUM_REQUEST;
        return;
      }
      uint8_t digest[DIGEST_CAPACITY];
      // Passed in as the room in digest; after the call HexDigest prints as many bytes as it
      // holds.
      uint32_t length = DIGEST_CAPACITY;
      if (!HashBuffer(ctx, data, n, request == CHECK_SHA1 ? L"SHA1" : L"SHA256", digest, &length)) return;
      HexDigest(text, digest, length, "%02X", false);
      break;
    }
    default: ctx->ErrorNumber = ERR_CHECKSUM_REQUEST; return;
  }
  SetResultText<char>(ctx, result, text);
}
