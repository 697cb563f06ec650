// Service entry for hosts and extenders, and the services only it uses.
#pragma once
#include "engine/context.h"

extern "C" int64_t DLLServices(HGLOBAL context, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4);
// The final error of the last run as request 4 reports it.
uint32_t FinalRunError(const BDS *ctx);

// The binary-buffer handle a variable of the current table holds (an integer flagged as a buffer
// handle), else 0.
int32_t FindBinaryBufferByName(BDS *ctx, const char *name);
// Copies min(size, buffer size) bytes to the start of the buffer and makes that the used size: 1
// when all fitted, 0 when cut; no data or size 0: used size 0 and -1; -1 for a bad handle.
int32_t CopyToBinaryBuffer(BDS *ctx, const void *data, uint32_t size, int32_t handle);
// Field n (from 1) of the text into TitleText (2047 characters at most); fields are separated by
// the delimiter's first character, a TAB when it is empty.
void GetDelimitedField(BDS *ctx, int n, const char *text, const char *delimiter);
// Inflates a zlib stream in place into a buffer of capacity bytes, which must hold the uncompressed
// size and a terminating zero: the new length, or -1 (a null buffer or first byte 0, zero sizes, too
// little room, a failed inflation).
int32_t UncompressBufferBounded(void *buffer, uint32_t compressedSize, uint32_t uncompressedSize, uint64_t capacity);
// The exported form: the buffer must hold uncompressedSize + 1 bytes.
extern "C" int32_t UncompressBuffer(void *buffer, uint32_t compressedSize, uint32_t uncompressedSize);
// Starts a program, or the program of a data file's extension ([Extensions] of WIN.INI); 1 when
// started, 0 otherwise (1933 when no program is defined for the file).
int32_t RunByAssociation(BDS *ctx, uint16_t show, const char *file, uint32_t addExtension, uint32_t wait);
