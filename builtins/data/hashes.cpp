/*
 * Computes a digest of a memory block or a file through CNG functions fetched at run time.
 * HashBuffer and HashFile each hand Digest a callback that feeds the data; Digest creates the
 * hash, runs the callback, finishes into the caller's output and frees the state. The library
 * handle and entry points stay in the context, so later computations only copy them into their own
 * HashState. A step that fails returns 0 with the context's error number set, which stops the
 * steps after it.
 */
#include "builtins/data/hashes.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"

namespace {

constexpr LONG STATUS_BUFFER_TOO_SMALL_CODE = LONG(0xC0000023);
// The order is shared with CngEntries: LoadBcrypt binds each entry to its HashState field by
// index, so a name moved here must move there too.
constexpr const char *ENTRY_NAMES[8] = {
    "BCryptOpenAlgorithmProvider", "BCryptGetProperty", "BCryptCreateHash",  "BCryptHashData",
    "BCryptFinishHash",            "BCryptDuplicateHash", "BCryptDestroyHash", "BCryptCloseAlgorithmProvider"};

// The sign bit marks failure: 0 and positive statuses pass, while 0xC0000023 is negative as a
// LONG.
bool Failed(LONG status) { return status < 0; }

// Logs a failing status with its label; the error is 1825.
int Fail(BDS *ctx, LONG status, const char *label) {
  LogApiError(ctx, DWORD(status), label, 1);
  ctx->ErrorNumber = ERR_FUNCTION_FAILED;
  return 0;
}

// F comes from the HashState field, so the cast takes its signature from there and the compiler
// cannot notice a wrong index.
template <class F>
void Take(F &to, FARPROC from) {
  to = reinterpret_cast<F>(reinterpret_cast<void *>(from));
}

}  // namespace

int LoadBcrypt(HashState *state, BDS *ctx) {
  if (!ctx->CngLibrary) {
    // Keeps Windows from showing an error box when the load fails; the mode is process-wide, so it
    // is put back at once.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE module = LoadLibraryA("Bcrypt.dll");
    SetErrorMode(previous);
    if (!module) return 0;
    // Gathered locally first: the context is written only when every entry was found, so a
    // non-null CngLibrary means a complete table.
    FARPROC entries[8];
    for (int k = 0; k < 8; ++k) {
      entries[k] = GetProcAddress(module, ENTRY_NAMES[k]);
      if (!entries[k]) {
        FreeLibrary(module);
        return 0;
      }
    }
    ctx->CngLibrary = module;
    memcpy(ctx->CngEntries, entries, sizeof entries);
  }
  Take(state->OpenAlgorithmProvider, ctx->CngEntries[0]);
  Take(state->GetProperty, ctx->CngEntries[1]);
  Take(state->CreateHash, ctx->CngEntries[2]);
  Take(state->HashData, ctx->CngEntries[3]);
  Take(state->FinishHashEntry, ctx->CngEntries[4]);
  Take(state->DuplicateHash, ctx->CngEntries[5]);
  Take(state->DestroyHash, ctx->CngEntries[6]);
  Take(state->CloseAlgorithmProvider, ctx->CngEntries[7]);
  state->loaded = true;
  return 1;
}

void FreeHashState(HashState *state) {
  // The hash goes first, since it lives in the object buffer and belongs to the provider. Clearing
  // the pointers makes a second call harmless, and the entry points stay for reuse.
  if (state->hash) state->DestroyHash(state->hash);
  if (state->algorithm) state->CloseAlgorithmProvider(state->algorithm, 0);
  if (state->object) HeapFree(GetProcessHeap(), 0, state->object);
  if (state->digest) HeapFree(GetProcessHeap(), 0, state->digest);
  state->hash = state->algorithm = nullptr;
  state->object = state->digest = nullptr;
  state->digestLength = 0;
}

int CreateHashObject(HashState *state, BDS *ctx, const wchar_t *algorithm) {
  if (!state->loaded && !LoadBcrypt(state, ctx)) {
    ctx->ErrorNumber = ERR_NOT_SUPPORTED_ON_PLATFORM;
    return 0;
  }
  // Drops an earlier computation, so one state can serve several in turn. After a later failure,
  // what was already acquired stays in the state for the caller to free.
  FreeHashState(state);
  LONG status = state->OpenAlgorithmProvider(&state->algorithm, algorithm, nullptr, 0);
  if (Failed(status)) {
    state->algorithm = nullptr;
    return Fail(ctx, status, "Error opening algorithm provider");
  }
  ULONG objectLength = 0, digestLength = 0, got = 0;
  status = state->GetProperty(state->algorithm, L"ObjectLength", reinterpret_cast<UCHAR *>(&objectLength), 4, &got, 0);
  if (!Failed(status))
    status = state->GetProperty(state->algorithm, L"HashDigestLength", reinterpret_cast<UCHAR *>(&digestLength), 4,
                                &got, 0);
  if (Failed(status)) return Fail(ctx, status, "Error obtaining algorithm property");
  state->object = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, objectLength ? objectLength : 1));
  state->digest = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, digestLength ? digestLength : 1));
  if (!state->object || !state->digest) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  state->digestLength = digestLength;
  status = state->CreateHash(state->algorithm, &state->hash, state->object, objectLength, nullptr, 0, 0);
  if (Failed(status)) {
    state->hash = nullptr;
    return Fail(ctx, status, "Error creating hash handle");
  }
  return 1;
}

int FinishHash(HashState *state, BDS *ctx, uint8_t *output, uint32_t capacity) {
  if (!state->hash) {
    ctx->ErrorNumber = ERR_INTERNAL;
    return 0;
  }
  // Checked before finishing, so a short output leaves the hash unfinished: SHA256 needs 32 bytes,
  // and a capacity of 20 fails here with nothing written.
  if (!output || capacity < state->digestLength) {
    LogApiError(ctx, DWORD(STATUS_BUFFER_TOO_SMALL_CODE), "Error finishing hash", 1);
    ctx->ErrorNumber = ERR_INTERNAL;
    return 0;
  }
  const LONG status = state->FinishHashEntry(state->hash, state->digest, state->digestLength, 0);
  if (Failed(status)) return Fail(ctx, status, "Error finishing hash");
  memcpy(output, state->digest, state->digestLength);
  return 1;
}

namespace {

// Creates the hash, feeds it through `feed` and finishes it into the output; released on every path.
template <class Feed>
int Digest(BDS *ctx, const wchar_t *algorithm, uint8_t *output, uint32_t *length, Feed &&feed) {
  HashState state{};
  // *length is still the capacity here and is replaced only on success.
  int ok = CreateHashObject(&state, ctx, algorithm) && feed(state) && FinishHash(&state, ctx, output, *length);
  if (ok) *length = state.digestLength;
  if (state.loaded) FreeHashState(&state);
  return ok;
}

}  // namespace

int HashBuffer(BDS *ctx, const void *data, uint32_t size, const wchar_t *algorithm, uint8_t *output,
               uint32_t *length) {
  return Digest(ctx, algorithm, output, length, [&](HashState &s) {
    const LONG status = s.HashData(s.hash, static_cast<UCHAR *>(const_cast<void *>(data)), size, 0);
    return Failed(status) ? Fail(ctx, status, "Error hashing data") : 1;
  });
}

int HashFile(BDS *ctx, HANDLE file, uint8_t *buffer, uint32_t chunk, const wchar_t *algorithm, uint8_t *output,
             uint32_t *length) {
  return Digest(ctx, algorithm, output, length, [&](HashState &s) {
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file, buffer, chunk, &read, nullptr)) {
        LogApiError(ctx, GetLastError(), "ReadFile", 1);
        ctx->ErrorNumber = ERR_READ;
        return 0;
      }
      // A read of 0 bytes is the end of the file, so chunk must be above 0. With 10000 bytes and a
      // chunk of 4096, the reads give 4096, 4096, 1808 and 0.
      if (!read) return 1;
      const LONG status = s.HashData(s.hash, buffer, read, 0);
      if (Failed(status)) return Fail(ctx, status, "Error hashing data");
    }
  });
}
