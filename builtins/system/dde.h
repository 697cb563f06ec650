// The DDE client: up to ten conversations per context, texts as CF_TEXT, synchronous transactions
// that wait the context's time-out.
#pragma once
#include "engine/context.h"

// DDEInitiate: the channel (1-10) of a new conversation, or 0 when the server refuses it (its two
// string handles are freed). Errors: 3153 DDEML could not start, 3138 no free channel, 3140.
int32_t DDEInitiate(BDS *ctx, const char *application, const char *topic);
// DDEExecute: 1 when the server carried the command out, else 0. Errors: 3152 a channel outside
// 1-10, 3139 a channel without a conversation.
int32_t DDEExecute(BDS *ctx, int32_t channel, const char *command);
// DDERequest: the item's text into result, or "***NACK***" when the server gives none. Errors:
// 3152, 3139, 3154, 3156, 3096.
void DDERequest(BDS *ctx, resultants *result, int32_t channel, const char *item);
// DDEPoke: 1 when the server took the data, else 0. Errors: 3152, 3139, 3154.
int32_t DDEPoke(BDS *ctx, int32_t channel, const char *item, const char *data);
// DDETerminate: ends the conversation and frees the channel; 1. Errors: 3152, 1144 (answer 0).
int32_t DDETerminate(BDS *ctx, int32_t channel);
// DDETimeout: sets the transaction time-out and answers the previous one.
int32_t DDETimeout(BDS *ctx, int32_t milliseconds);

// Ends every conversation of the context and releases its DDEML instance (shut-down).
void DdeTerminateAll(BDS *ctx);

// The DDEML callback of every context's instance: a conversation the server ends frees its channel.
extern "C" HDDEDATA CALLBACK ClientCallback(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                                            HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);
