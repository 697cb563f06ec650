// File digests: message digests and HMACs of a file's contents as upper-case hexadecimal text, and
// the key blobs that the HMACs take, derived from a pass phrase. Plain digests go through CNG where
// it is present; HMACs and key derivation through the CryptoAPI's default RSA provider.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// MD2, MD5, SHA (SHA1), SHA256, HMAC-MD2, HMAC-MD5, HMAC-SHA (HMAC-SHA1), names without case. With
// grouping, a separator ("-" for the MD kinds, else a blank) after every 8 digits. An HMAC needs the
// key blob as hexadecimal text and the base 16 (count: the arguments given). 1, or 0 with the error.
int FileDigest(BDS *ctx, resultants *result, const wchar_t *file, const char *algorithm, int32_t grouping,
               const char *key, int32_t base, int32_t count);
// The plain-text blob of a key of the key algorithm (DES, RC2, RC4) derived from the pass phrase's
// hash (MD2, MD5, SHA, SHA1); keyBits 0 the provider's default length. 1, or 0 with the error.
int FileDigestGetKey(BDS *ctx, resultants *result, int32_t sourceType, const char *passPhrase, int32_t base,
                     const char *hash, const char *keyAlgorithm, int32_t keyBits, int32_t count);

// The CryptoAPI way that FileDigest takes for the HMACs, and for the plain digests where CNG is
// missing: the digest of the file from its current position, read in blocks of 1 MB through the
// buffer, into out (2050 bytes); *length receives its size. 1, or 0 with 1772, 1801 or 1825.
int CryptoApiDigest(BDS *ctx, const char *algorithm, HANDLE file, uint8_t *buffer, const uint8_t *keyBlob,
                    size_t keyBytes, uint8_t *out, uint32_t *length);

// Two upper-case hexadecimal digits per byte; with grouping the separator after every 4 bytes.
void DigestToHex(const uint8_t *bytes, size_t count, char separator, char *out);
