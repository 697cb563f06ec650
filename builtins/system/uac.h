// User Account Control queries: the token's elevation, whether a program needs elevation, and the
// host executable's manifest and signature.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <string>

constexpr uint32_t MANIFEST_CHARS = 1280;

// 0 unknown (or before Vista), 1 default, 2 full, 3 limited.
int32_t UacElevationLevel(BDS *ctx);
// 1 when starting the command line needs elevation, 0 when it starts without (it is stopped at
// once, before it runs), -1 on any other failure.
int32_t UacExePromptTest(BDS *ctx, const wchar_t *commandLine);
// Request 0 manifest present, 1 its requested level, 2 its uiAccess value, 3 signature verifies.
void UacManifestSettings(BDS *ctx, resultants *result, int32_t request);

// 1 with the text of the module's manifest (resource type 24, id 1) in the buffer.
int LoadResourceFromFile(BDS *ctx, const char *path, char *buffer, uint32_t size);
// 1 when the file's embedded signature verifies.
int VerifyFileSignature(BDS *ctx, const char *path);
// The value of the attribute (" level=\"" or " uiAccess=\"" form) of a manifest that requests an
// execution level, up to the next double quote; "" when absent or unclosed.
std::string ManifestAttribute(const char *manifest, const char *attribute);
