// Named-pipe builtins: a script as pipe server or client exchanging text messages.
#pragma once
#include "engine/context.h"

// Pipe failures are results: these texts, with the Windows error kept for PipeInfo.
constexpr char PIPE_ERROR_TEXT[] = "*ERROR*";
constexpr char PIPE_TIMER_TEXT[] = "*TIMER*";

// Time-outs in seconds (-1 no limit, below -1 no wait, at most a day) as milliseconds.
DWORD PipeTimeoutMs(int32_t seconds);
// CancelIo looked up at run time: its answer, 0 when it is missing.
BOOL CallCancelIo(HANDLE handle);

// Each fills the result cell: a handle, a message, 1, "*ERROR*" or "*TIMER*"; nothing when the
// terminate flag ended a wait.
void PipeServerCreate(BDS *ctx, resultants *result, const char *name, int32_t timeout);
void PipeServerRead(BDS *ctx, resultants *result, int32_t handle, int32_t timeout);
void PipeServerWrite(BDS *ctx, resultants *result, int32_t handle, const char *text);
void PipeServerClose(BDS *ctx, resultants *result, int32_t handle, int32_t timeout);
void PipeClientOpen(BDS *ctx, resultants *result, const char *name, int32_t timeout);
void PipeClientSendRecvData(BDS *ctx, resultants *result, int32_t handle, const char *text, int32_t timeout);
// 1 when the handle was a client pipe of the context and is closed, else 0 (last pipe error 6).
int32_t PipeClientClose(BDS *ctx, int32_t handle);
// Request 0: the last pipe error; others store 1809 and give 0.
int32_t PipeInfo(BDS *ctx, int32_t request, int32_t handle);

// Closes every pipe the context still holds (shut-down).
void CloseAllPipes(BDS *ctx);
