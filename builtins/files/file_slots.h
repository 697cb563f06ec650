// Text files line by line through the context's file slots: FileOpen, FileRead, FileWrite and
// FileClose.
#pragma once
#include "engine/context.h"

// Slot mode bits.
enum : uint64_t {
  SLOT_READ = 1,
  SLOT_END_SEEN = 2,
  SLOT_WRITE = 4,
  SLOT_END_RETURNED = 8,
  SLOT_WRITTEN = 16,
  SLOT_MARK_WANTED = 32,   // a UTF-16 slot that writes FF FE before its first line
};

// The slot that holds the script's handle value (its 32 bits widened with the sign); -1 when none.
int FindFileSlot(BDS *ctx, int32_t handle);
// The automatic read-buffer size: the file's size, within 4096 and 32768.
uint32_t FileReadBufferSize(BDS *ctx, HANDLE file);

// Fills the result with the file handle value (type flags 5).
void FileOpen(BDS *ctx, resultants *result, const wchar_t *name, const char *mode, int32_t unicode,
              int32_t timeout);
// The next line of the slot's file, or "*EOF*" once at its end.
void FileReadA(BDS *ctx, resultants *result, int32_t slot);
void FileReadW(BDS *ctx, resultants *result, int32_t slot);
void FileWriteA(BDS *ctx, int32_t slot, const char *text);
void FileWriteW(BDS *ctx, int32_t slot, const wchar_t *text);
void FileClose(BDS *ctx, resultants *handle);

// Closes every open slot and frees its buffer (shut-down).
void CloseAllFileSlots(BDS *ctx);
