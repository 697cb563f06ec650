// Code signing with a certificate of the current user's "My" store (IntControl 93).
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

constexpr size_t CERT_THUMBPRINT_TEXT = 41;   // 20 bytes as hexadecimal and a terminator

// Requests are TAB-separated fields. Each operation answers non-zero on success; system failures
// are logged with their operation text (LogApiError). Argument errors set 1824 (and 1253 for a
// system without the signing calls); a failure without an error number is left to the caller.

// File, certificate name, description, information URL, time-stamp URL: signed without a user
// interface through the signing wizard.
int SignFileWizard(BDS *ctx, const char *request);
// The thumbprint text (two upper-case hexadecimal digits per byte) of the code-signing certificate
// of a signed file whose validity starts latest; 1 found, 0 not.
int FindFileSignerCertificate(BDS *ctx, const char *file, char *out, size_t size);
// Gives the store certificate of the thumbprint (two digits per byte, or the older form without a
// leading zero per byte) a friendly name.
int SetCertificateProperty(BDS *ctx, const char *thumbprint, const char *friendlyName);
// The fields of SignFileWizard and the time-stamp hash (SHA1, SHA256, SHA384, SHA512 or empty for
// SHA256): signed through SignerSignEx2.
int SignFileSignerEx2(BDS *ctx, const char *request);

// Thumbprint texts of a hash: two digits per byte (twoDigits) or without leading zeros.
void ThumbprintText(const uint8_t *hash, size_t n, bool twoDigits, char *out, size_t size);
