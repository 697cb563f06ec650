// FileDigest against published test vectors (RFC 1319, 1321, FIPS 180 examples, RFC 2202 for the
// HMACs), through the router as a script calls it; HMAC-MD2, for which none are published, against
// the HMAC construction over the builtin's own MD2.
#include <gtest/gtest.h>
#include <string>
#include "builtins/files/file_digests.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Gives two uppercase digits a byte, high half first, so byte 0x0B becomes "0B". The loop variable
// is unsigned because a negative char would index outside the table for bytes above 0x7F.
std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Changes ASCII letters only. The vectors are written in lowercase while the builtin answers in
// uppercase, so expected digests pass through here before they are compared.
std::string Upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// Both ends are included: Range(1, 25) is a 25-byte key running from 0x01 to 0x19.
std::string Range(int first, int last) {
  std::string s;
  for (int k = first; k <= last; ++k) s += char(k);
  return s;
}

// The plain-text key blob of an HMAC key, as FileDigest takes it.
std::string KeyBlob(const std::string &key) {
  // The explicit length 8 is needed because the literal holds zero bytes, and without it the
  // string would stop at the first one.
  std::string blob("\x08\x02\x00\x00\x02\x66\x00\x00", 8);
  const uint32_t n = uint32_t(key.size());
  // The key length follows as four bytes, lowest first: an 80-byte key adds 50 00 00 00.
  for (int k = 0; k < 4; ++k) blob += char((n >> (8 * k)) & 0xFF);
  // Header, length and key are all turned to hex, so a 16-byte key gives 8 + 4 + 16 = 28 bytes, or
  // 56 digits.
  return Hex(blob + key);
}

class DigestTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    path_ = TempFileName("qdg");
  }
  void TearDown() override {
    DeleteFileA(path_.c_str());
    BuiltinCallTest::TearDown();
  }
  // Replaces the whole file, since CREATE_ALWAYS drops what an earlier case left there. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void Contents(const std::string &bytes) {
    HANDLE f = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // With empty contents nothing is written and written stays 0, which still equals the size
    // checked below.
    if (!bytes.empty()) WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    // The handle was opened without sharing, so it must be closed before the builtin can open the
    // file. Closing ahead of the second ASSERT also keeps a short write from leaking it.
    CloseHandle(f);
    ASSERT_EQ(written, bytes.size());
  }
  // The builtin's answer for the file, or "error N".
  std::string Digest(const std::string &algorithm, int32_t grouping = 0, const std::string *key = nullptr) {
    Wide(1, std::wstring(path_.begin(), path_.end()));
    Ansi(2, algorithm);
    Int(3, grouping);
    int count = 3;
    // Without a key the call has three arguments; with one, the key and its companion value make
    // it five.
    if (key) {
      Ansi(4, *key);
      Int(5, 16);
      count = 5;
    }
    const uint16_t error = Call("filedigest", count);
    // An error text can never equal an uppercase hex digest, so a failed call fails the comparison
    // and shows its error number in the message.
    return error ? "error " + std::to_string(error) : ResultText();
  }
  std::string path_;
};

TEST_F(DigestTest, PublishedDigests) {
  const std::string million(1000000, 'a');
  // At 56 bytes, the padding byte and 8-byte length make 65, one more than a 64-byte block, so the
  // hash has to finish in a second block.
  const std::string two56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    const char *algorithm;
    std::string data;
    const char *digest;
  } cases[] = {
      {"MD2", "", "8350e5a3e24c153df2275c9f80692773"},
      {"MD2", "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"MD2", "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"MD5", million, "7707d6ae4e027c70eea2a935c2296f21"},
      {"SHA", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", two56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"SHA1", million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"Sha256", two56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " of " + std::to_string(c.data.size()) + " bytes");
    Contents(c.data);
    EXPECT_EQ(Digest(c.algorithm), Upper(c.digest));
  }
}

TEST_F(DigestTest, PublishedHmacs) {
  const std::string larger = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    const char *algorithm;
    std::string key, data;
    // The whole digest is expected in every case, also for the "Test With Truncation" data: 32
    // digits for MD5, 40 for SHA-1.
    const char *digest;
  } cases[] = {
      {"HMAC-MD5", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"HMAC-MD5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {"HMAC-MD5", std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"HMAC-MD5", Range(1, 25), std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {"HMAC-MD5", std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {"HMAC-MD5", std::string(80, '\xaa'), larger, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"HMAC-SHA1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"HMAC-SHA", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"hmac-sha1", std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"HMAC-SHA1", Range(1, 25), std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"HMAC-SHA1", std::string(80, '\xaa'), larger, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " with a key of " + std::to_string(c.key.size()) + " bytes");
    Contents(c.data);
    // Digest takes the key by pointer, with null meaning no key, so the blob needs a name and must
    // live through the call.
    const std::string blob = KeyBlob(c.key);
    EXPECT_EQ(Digest(c.algorithm, 0, &blob), Upper(c.digest));
  }
}

// The CryptoAPI way, which plain digests take only where CNG is missing, gives the same digests.
TEST_F(DigestTest, CryptoApiDigests) {
  struct Case {
    const char *algorithm;
    std::string data;
    // Null where there is no published value; the builtin's own answer for the same file is then
    // expected.
    const char *digest;
  } cases[] = {
      {"MD2", "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", std::string(3 << 20, 'q'), nullptr},   // three blocks and more: the same as CNG's
      {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // CryptoApiDigest is given no size for this buffer, so it must be at least as large as the
  // blocks the function reads.
  std::string buffer(0x100000, '\0');
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " of " + std::to_string(c.data.size()) + " bytes");
    // The added byte makes the large case 3 * 1048576 + 1 = 3145729 bytes, which leaves a last
    // block of a single byte.
    Contents(c.data + (c.digest ? "" : "!"));
    const std::string expected = c.digest ? Upper(c.digest) : Digest(c.algorithm);
    HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint8_t out[SCRATCH_TEXT];
    uint32_t length = 0;
    const int ok = CryptoApiDigest(ctx, c.algorithm, f, reinterpret_cast<uint8_t *>(buffer.data()), nullptr, 0, out,
                                   &length);
    // Closed before the ASSERT, so that a failure doesn't leave the file open when TearDown
    // deletes it.
    CloseHandle(f);
    ASSERT_EQ(ok, 1) << ctx->ErrorNumber;
    // Two digits a byte and the terminator; separator 0 adds no characters between groups.
    char text[2 * SCRATCH_TEXT + 1];
    DigestToHex(out, length, 0, text);
    EXPECT_EQ(text, expected);
  }
  HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  uint32_t length = 0;
  uint8_t out[SCRATCH_TEXT];
  // An algorithm it doesn't take gives 0, with the reason left in ctx->ErrorNumber.
  EXPECT_EQ(CryptoApiDigest(ctx, "MD4", f, reinterpret_cast<uint8_t *>(buffer.data()), nullptr, 0, out, &length), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_DIGEST_ALGORITHM);
  CloseHandle(f);
}

// HMAC-MD2: MD2 of (key ^ opad) and MD2 of (key ^ ipad) and the data. The system's HMAC pads the
// key to 64 bytes whatever the hash's block (16 bytes for MD2).
TEST_F(DigestTest, HmacMd2IsTheConstructionOverMd2) {
  // The reverse of Hex: the outer hash runs over the raw 16 bytes of the inner digest, not over
  // its 32 digits.
  auto bytesOf = [](const std::string &hex) {
    std::string out;
    for (size_t k = 0; k < hex.size(); k += 2) out += char(std::stoi(hex.substr(k, 2), nullptr, 16));
    return out;
  };
  // Keys here must not exceed 64 bytes, or the unsigned 64 - key.size() below would wrap.
  for (const std::string &key : {std::string(16, '\x0b'), std::string("Jefe!"), Range(1, 10)}) {
    const std::string data = "what do ya want for nothing?";
    std::string padded = key + std::string(64 - key.size(), '\0'), inner = padded, outer = padded;
    for (char &c : inner) c ^= 0x36;
    for (char &c : outer) c ^= 0x5c;
    // The one file serves each step in turn: 64 + 28 bytes for the inner hash, 64 + 16 for the
    // outer, then the data alone for the HMAC call. Each digest must be taken before the next
    // Contents overwrites its input.
    Contents(inner + data);
    const std::string innerDigest = Digest("MD2");
    Contents(outer + bytesOf(innerDigest));
    const std::string expected = Digest("MD2");
    Contents(data);
    const std::string blob = KeyBlob(key);
    EXPECT_EQ(Digest("HMAC-MD2", 0, &blob), expected) << key.size();
  }
}

// Groups are four bytes, eight digits. The builtin takes a number for the style, 1 giving dashes
// and 7 spaces, while DigestToHex takes the separator character itself.
TEST_F(DigestTest, Grouping) {
  Contents("abc");
  EXPECT_EQ(Digest("MD5", 1), "90015098-3CD24FB0-D6963F7D-28E17F72");
  EXPECT_EQ(Digest("SHA1", 7), "A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D");
  const std::string blob = KeyBlob(std::string(16, '\x0b'));
  Contents("Hi There");
  EXPECT_EQ(Digest("HMAC-MD5", 1, &blob), "9294727A-3638BB1C-13F48EF8-158BFC9D");
  char text[64];
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  DigestToHex(bytes, 5, '-', text);
  EXPECT_STREQ(text, "01020304-05");
  // A separator stands only between groups, so exactly four bytes end without one.
  DigestToHex(bytes, 4, '-', text);
  EXPECT_STREQ(text, "01020304");
  // No bytes still give a terminated, empty string.
  DigestToHex(bytes, 0, '-', text);
  EXPECT_STREQ(text, "");
}

}  // namespace
