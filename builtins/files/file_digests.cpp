/*
 * Turns a file's content into a hexadecimal digest or HMAC, and a pass phrase into a hexadecimal
 * key blob. A plain digest goes through HashFile where the system has CNG and otherwise through
 * CryptoDigest, which also computes the HMACs. The HMAC key is the hexadecimal text of a key blob,
 * the form FileDigestGetKey returns. Failures put a number in ctx->ErrorNumber and return 0, while
 * handles and buffers are released by their owners' destructors. Raw results pass through
 * ctx->WorkText1 before HexResult converts them.
 */
#include "builtins/files/file_digests.h"
#include "engine/error_numbers.h"
#include "builtins/data/hashes.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/process_state.h"
#include <wincrypt.h>
#include <cstring>

namespace {

// CryptoDigest asks ReadFile for this many bytes whatever buffer it is given, so a buffer passed
// to CryptoApiDigest must be at least this large.
constexpr DWORD READ_BLOCK = 0x100000;
// Announced to CryptoAPI as the room in out, so output buffers must really hold this many bytes.
constexpr size_t DIGEST_CAPACITY = SCRATCH_TEXT;

struct DigestAlgorithm {
  const char *name;
  ALG_ID id;
  ALG_ID inner;          // the HMAC's hash; 0 for a plain digest
  const wchar_t *cng;    // null for the HMACs
  char separator;
};

// A row with an inner hash must have a null CNG name: FileDigest picks the route by cng but
// demands a key by inner. SHA and SHA1 are two names for the same algorithm.
constexpr DigestAlgorithm DIGESTS[] = {
    {"MD2", CALG_MD2, 0, L"MD2", '-'},
    {"MD5", CALG_MD5, 0, L"MD5", '-'},
    {"SHA", CALG_SHA1, 0, L"SHA1", ' '},
    {"SHA1", CALG_SHA1, 0, L"SHA1", ' '},
    {"SHA256", CALG_SHA_256, 0, L"SHA256", ' '},
    {"HMAC-MD2", CALG_HMAC, CALG_MD2, nullptr, '-'},
    {"HMAC-MD5", CALG_HMAC, CALG_MD5, nullptr, '-'},
    {"HMAC-SHA", CALG_HMAC, CALG_SHA1, nullptr, ' '},
    {"HMAC-SHA1", CALG_HMAC, CALG_SHA1, nullptr, ' '},
};

struct NamedId {
  const char *name;
  ALG_ID id;
};
constexpr NamedId KEY_HASHES[] = {{"MD2", CALG_MD2}, {"MD5", CALG_MD5}, {"SHA", CALG_SHA1}, {"SHA1", CALG_SHA1}};
constexpr NamedId KEY_ALGORITHMS[] = {{"DES", CALG_DES}, {"RC2", CALG_RC2}, {"RC4", CALG_RC4}};

// Names match without regard to case. SHA256 counts as unknown when Os().nt6 is false, because the
// PROV_RSA_FULL provider used here does not offer it.
const DigestAlgorithm *FindDigest(const char *name) {
  if (!name) return nullptr;
  for (const DigestAlgorithm &d : DIGESTS)
    if (!lstrcmpiA(d.name, name)) return d.id == CALG_SHA_256 && !Os().nt6 ? nullptr : &d;
  return nullptr;
}

template <size_t N>
ALG_ID FindId(const NamedId (&table)[N], const char *name) {
  for (const NamedId &n : table)
    if (name && !lstrcmpiA(n.name, name)) return n.id;
  return 0;
}

// The failing step's Windows error under its label; the answer is 0 with the error number.
int FailStep(BDS *ctx, const char *label, uint16_t error, DWORD code = GetLastError()) {
  // The default argument reads GetLastError at the call, before logging or the destructors of the
  // caller's objects can change it.
  LogApiError(ctx, code, label, 1);
  ctx->ErrorNumber = error;
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of an even-length hexadecimal text; false for any other text.
bool HexToBytes(const char *text, uint8_t *out, size_t capacity, size_t *count) {
  const size_t n = strlen(text);
  // Empty text passes and yields 0 bytes; "0A1" is refused for its odd length.
  if (n % 2 || n / 2 > capacity) return false;
  for (size_t k = 0; k < n; k += 2) {
    const int high = HexValue(text[k]), low = HexValue(text[k + 1]);
    if (high < 0 || low < 0) return false;
    // "1F" gives 1 * 16 + 15 = 31. A bad digit further on leaves the bytes before it already
    // written.
    out[k / 2] = uint8_t(high * 16 + low);
  }
  *count = n / 2;
  return true;
}

// The provider and the objects made from it, released on every way out.
struct CryptoSession {
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  HCRYPTHASH hash = 0;
  // The hash goes first because an HMAC hash refers to the key, and the provider goes last because
  // both were made from it.
  ~CryptoSession() {
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
  }
  // CRYPT_VERIFYCONTEXT gives a temporary context without a stored key container, so nothing
  // persists after release.
  bool Acquire() { return CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); }
};

struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Movable memory has an address only while locked. If locking fails, the destructor still frees
// the block.
struct ReadBuffer {
  HGLOBAL handle = nullptr;
  uint8_t *bytes = nullptr;
  ~ReadBuffer() {
    if (bytes) GlobalUnlock(handle);
    if (handle) GlobalFree(handle);
  }
  bool Take(SIZE_T size) {
    handle = GlobalAlloc(GMEM_MOVEABLE, size);
    bytes = handle ? static_cast<uint8_t *>(GlobalLock(handle)) : nullptr;
    return bytes != nullptr;
  }
};

// The CryptoAPI way: the digest or HMAC of the file from its current position into out.
int CryptoDigest(BDS *ctx, const DigestAlgorithm &algorithm, HANDLE file, uint8_t *buffer, const uint8_t *keyBlob,
                 size_t keyBytes, uint8_t *out, DWORD *length) {
  CryptoSession s;
  if (!s.Acquire()) return FailStep(ctx, "Error opening key container", ERR_FUNCTION_FAILED);
  const bool hmac = algorithm.inner != 0;
  // The blob is parsed here, so hexadecimal text that is well formed but no valid key fails at
  // this step. The flag admits RC2 keys longer than 16 bytes.
  if (hmac && !CryptImportKey(s.provider, keyBlob, DWORD(keyBytes), 0, CRYPT_IPSEC_HMAC_KEY, &s.key))
    return FailStep(ctx, "Error importing key", ERR_FUNCTION_FAILED);
  if (!CryptCreateHash(s.provider, algorithm.id, s.key, 0, &s.hash))
    return FailStep(ctx, "Error creating hash", ERR_FUNCTION_FAILED);
  if (hmac) {
    HMAC_INFO info{};
    info.HashAlgid = algorithm.inner;
    // The inner hash must be set before any data is added. The zeroed remainder of info selects
    // the standard HMAC padding.
    if (!CryptSetHashParam(s.hash, HP_HMAC_INFO, reinterpret_cast<const BYTE *>(&info), 0))
      return FailStep(ctx, "Error setting hash parameters", ERR_FUNCTION_FAILED);
  }
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, READ_BLOCK, &read, nullptr)) return FailStep(ctx, "ReadFile", ERR_READ);
    // A successful read of 0 bytes is the end of the file; an empty file therefore gets the digest
    // of no data, not an error.
    if (!read) break;
    if (!CryptHashData(s.hash, buffer, read, 0)) return FailStep(ctx, "Error computing hash", ERR_FUNCTION_FAILED);
  }
  *length = DWORD(DIGEST_CAPACITY);
  // Fetching the value finishes the hash, so no data can follow. Length goes in as the capacity
  // and comes back as the digest's size.
  if (!CryptGetHashParam(s.hash, HP_HASHVAL, out, length, 0))
    return FailStep(ctx, "Error retrieving hash value", ERR_FUNCTION_FAILED);
  return 1;
}

// The label an export failure is recorded under.
const char *ExportErrorLabel(DWORD code) {
  // The NTE codes are signed HRESULT values, and without the casts they would be narrowing case
  // labels for an unsigned switch.
  switch (code) {
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case DWORD(NTE_BAD_FLAGS): return "NTE_BAD_FLAGS";
    case DWORD(NTE_BAD_KEY): return "NTE_BAD_KEY";
    case DWORD(NTE_BAD_KEY_STATE): return "NTE_BAD_KEY_STATE";
    case DWORD(NTE_BAD_PUBLIC_KEY): return "NTE_BAD_PUBLIC_KEY";
    case DWORD(NTE_BAD_TYPE): return "NTE_BAD_TYPE";
    case DWORD(NTE_BAD_UID): return "NTE_BAD_UID";
    case DWORD(NTE_NO_KEY): return "NTE_NO_KEY";
    default: return "Error exporting key";
  }
}

int HexResult(BDS *ctx, resultants *result, const uint8_t *bytes, size_t count, char separator) {
  // Two digits a byte, a separator for every four bytes and the final null fit within three
  // characters a byte.
  char text[3 * DIGEST_CAPACITY];
  DigestToHex(bytes, count, separator, text);
  return SetResultText<char>(ctx, result, text);
}

}  // namespace

// For callers that hold an open file and want raw bytes. The key blob matters only for HMACs, and
// length is written only on success.
int CryptoApiDigest(BDS *ctx, const char *algorithm, HANDLE file, uint8_t *buffer, const uint8_t *keyBlob,
                    size_t keyBytes, uint8_t *out, uint32_t *length) {
  const DigestAlgorithm *found = FindDigest(algorithm);
  // The comma form stores the error number and then returns 0.
  if (!found) return ctx->ErrorNumber = ERR_DIGEST_ALGORITHM, 0;
  DWORD got = 0;
  if (!CryptoDigest(ctx, *found, file, buffer, keyBlob, keyBytes, out, &got)) return 0;
  *length = got;
  return 1;
}

void DigestToHex(const uint8_t *bytes, size_t count, char separator, char *out) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t k = 0; k < count; ++k) {
    // Separators stand between groups of four bytes, never at the ends: 16 bytes of MD5 give 32
    // digits and 3 separators, 35 characters.
    if (separator && k && k % 4 == 0) *out++ = separator;
    *out++ = digits[bytes[k] >> 4];
    *out++ = digits[bytes[k] & 15];
  }
  *out = 0;
}

int FileDigest(BDS *ctx, resultants *result, const wchar_t *file, const char *algorithmName, int32_t grouping,
               const char *key, int32_t base, int32_t count) {
  const DigestAlgorithm *algorithm = FindDigest(algorithmName);
  if (!algorithm) return ctx->ErrorNumber = ERR_DIGEST_ALGORITHM, 0;
  FileHandle f;
  // Others may read the file meanwhile but not write it; one already open for writing fails here
  // with ERR_OPEN.
  f.handle = CreateFileW(file ? file : L"", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f.handle == INVALID_HANDLE_VALUE) return FailStep(ctx, "CreateFile", ERR_OPEN);
  ReadBuffer buffer;
  if (!buffer.Take(READ_BLOCK)) return ctx->ErrorNumber = ERR_NO_MEMORY, 0;
  uint8_t *digest = reinterpret_cast<uint8_t *>(ctx->WorkText1);
  const char separator = grouping ? algorithm->separator : 0;

  if (algorithm->cng && Os().nt6) {
    // Kept so that a failed CNG attempt leaves no error number behind when the CryptoAPI route
    // takes over.
    const uint16_t earlier = ctx->ErrorNumber;
    uint32_t length = DIGEST_CAPACITY;
    if (HashFile(ctx, f.handle, buffer.bytes, READ_BLOCK, algorithm->cng, digest, &length))
      return HexResult(ctx, result, digest, length, separator);
    // Only a system without CNG falls back; SHA256 has no other way.
    if (ctx->CngLibrary || algorithm->id == CALG_SHA_256) return 0;
    ctx->ErrorNumber = earlier;
  }

  // Half the text size is enough, since two digits make one byte.
  uint8_t blob[SCRATCH_TEXT / 2];
  size_t blobBytes = 0;
  // Only HMACs look at count, base and key; a plain digest ignores them.
  if (algorithm->inner) {
    if (count < 5) return ctx->ErrorNumber = ERR_DIGEST_MISSING, 0;
    if (base != 16) return ctx->ErrorNumber = ERR_DIGEST_BASE, 0;
    if (!HexToBytes(key ? key : "", blob, sizeof blob, &blobBytes)) return ctx->ErrorNumber = ERR_BAD_HEX, 0;
  }
  DWORD length = 0;
  if (!CryptoDigest(ctx, *algorithm, f.handle, buffer.bytes, blob, blobBytes, digest, &length)) return 0;
  return HexResult(ctx, result, digest, length, separator);
}

// The same phrase, hash, algorithm and key length give the same key again, so the blob need not be
// stored.
int FileDigestGetKey(BDS *ctx, resultants *result, int32_t sourceType, const char *passPhrase, int32_t base,
                     const char *hashName, const char *keyName, int32_t keyBits, int32_t count) {
  if (base != 16) return ctx->ErrorNumber = ERR_DIGEST_BASE, 0;
  if (sourceType != 0) return ctx->ErrorNumber = ERR_DIGEST_TYPE, 0;
  if (count < 6) return ctx->ErrorNumber = ERR_GETKEY_MISSING, 0;
  const ALG_ID hash = FindId(KEY_HASHES, hashName);
  if (!hash) return ctx->ErrorNumber = ERR_GETKEY_HASH, 0;
  const ALG_ID keyAlgorithm = FindId(KEY_ALGORITHMS, keyName);
  if (!keyAlgorithm) return ctx->ErrorNumber = ERR_GETKEY_KEY, 0;

  CryptoSession s;
  if (!s.Acquire()) return FailStep(ctx, "Error opening key container", ERR_FUNCTION_FAILED);
  if (!CryptCreateHash(s.provider, hash, 0, 0, &s.hash)) return FailStep(ctx, "Error creating hash", ERR_FUNCTION_FAILED);
  const char *phrase = passPhrase ? passPhrase : "";
  // The phrase's bytes are hashed without the terminating null.
  if (!CryptHashData(s.hash, reinterpret_cast<const BYTE *>(phrase), DWORD(strlen(phrase)), 0))
    return FailStep(ctx, "Error computing hash", ERR_FUNCTION_FAILED);
  // The upper 16 bits carry the key length, 0 meaning the algorithm's default: 128 bits gives
  // 0x00800001. Without CRYPT_EXPORTABLE the export below would fail.
  const DWORD flags = CRYPT_EXPORTABLE | (DWORD(keyBits & 0xFFFF) << 16);
  if (!CryptDeriveKey(s.provider, keyAlgorithm, s.hash, flags, &s.key))
    return FailStep(ctx, "Error generating key", ERR_FUNCTION_FAILED);
  uint8_t *blob = reinterpret_cast<uint8_t *>(ctx->WorkText1);
  DWORD length = DWORD(DIGEST_CAPACITY);
  // The blob is a 12-byte header followed by the unencrypted key, so a 128-bit key gives 28 bytes,
  // or 56 digits.
  if (!CryptExportKey(s.key, 0, PLAINTEXTKEYBLOB, 0, blob, &length)) {
    const DWORD code = GetLastError();
    return FailStep(ctx, ExportErrorLabel(code), ERR_FUNCTION_FAILED, code);
  }
  // No separator, because HexToBytes refuses anything but digits when the text comes back as an
  // HMAC key.
  return HexResult(ctx, result, blob, length, 0);
}
