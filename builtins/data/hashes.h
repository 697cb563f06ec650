// Digests through the system's CNG hashing services (Bcrypt.dll), loaded at run time once per
// context so that the library loads without them. Algorithm ids are CNG's: "MD2", "MD5", "SHA1",
// "SHA256".
#pragma once
#include "engine/context.h"

// One computation; zero-initialise it, release it with FreeHashState.
struct HashState {
  bool loaded;
  void *algorithm;
  uint8_t *object;
  uint8_t *digest;
  void *hash;
  uint32_t digestLength;
  LONG(WINAPI *OpenAlgorithmProvider)(void **, const wchar_t *, const wchar_t *, ULONG);
  LONG(WINAPI *GetProperty)(void *, const wchar_t *, UCHAR *, ULONG, ULONG *, ULONG);
  LONG(WINAPI *CreateHash)(void *, void **, UCHAR *, ULONG, UCHAR *, ULONG, ULONG);
  LONG(WINAPI *HashData)(void *, UCHAR *, ULONG, ULONG);
  LONG(WINAPI *FinishHashEntry)(void *, UCHAR *, ULONG, ULONG);
  LONG(WINAPI *DuplicateHash)(void *, void **, UCHAR *, ULONG, ULONG);
  LONG(WINAPI *DestroyHash)(void *);
  LONG(WINAPI *CloseAlgorithmProvider)(void *, ULONG);
};

// Loads Bcrypt.dll into the context when it has none and copies the entry points; the loaded flag.
int LoadBcrypt(HashState *state, BDS *ctx);
// A fresh hash of the algorithm: 1, or 0 with 1253 (no CNG), 1588 or 1825 (the status logged).
int CreateHashObject(HashState *state, BDS *ctx, const wchar_t *algorithm);
// The digest into output (capacity bytes); 1, or 0 with 1425 or 1825.
int FinishHash(HashState *state, BDS *ctx, uint8_t *output, uint32_t capacity);
void FreeHashState(HashState *state);
// The digest of a memory block or of a file read in chunks from its current position. *length
// holds the output's capacity and receives the digest length. 1, or 0 with the error set (1801
// for a failed read).
int HashBuffer(BDS *ctx, const void *data, uint32_t size, const wchar_t *algorithm, uint8_t *output,
               uint32_t *length);
int HashFile(BDS *ctx, HANDLE file, uint8_t *buffer, uint32_t chunk, const wchar_t *algorithm, uint8_t *output,
             uint32_t *length);
