// DDE client conversations through DDEML.
#include "builtins/system/dde.h"
#include "engine/error_numbers.h"
#include <cstring>
#include <string>

namespace {

// A client only, told nothing of connections, registrations or unregistrations.
constexpr DWORD CLIENT_FLAGS =
    APPCMD_CLIENTONLY | CBF_SKIP_CONNECT_CONFIRMS | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS;
constexpr char NACK_TEXT[] = "***NACK***";

using Slot = BDS::DdeConversationSlot;

void FreeSlot(BDS *ctx, Slot &slot) {
  if (slot.application) DdeFreeStringHandle(ctx->DdeInstance, slot.application);
  if (slot.topic) DdeFreeStringHandle(ctx->DdeInstance, slot.topic);
  slot = {};
}

// Whether DDEML still holds the conversation connected.
bool StillConnected(HCONV conversation) {
  CONVINFO info = {};
  info.cb = sizeof info;
  return DdeQueryConvInfo(conversation, QID_SYNC, &info) && (info.wStatus & ST_CONNECTED);
}

// A conversation the server ended frees its channel. The callback hears of it where DDEML reports
// the disconnection; where it does not (Wine's keeps the ended conversation and says nothing),
// the channel is found ended here, when it is used or a channel is looked for.
void DropIfEnded(BDS *ctx, Slot &slot) {
  if (!slot.conversation || StillConnected(slot.conversation)) return;
  DdeDisconnect(slot.conversation);
  FreeSlot(ctx, slot);
}

// The slot of an open channel, or null with 3152 (outside 1-10) or the given error.
Slot *OpenChannel(BDS *ctx, int32_t channel, uint16_t notOpen) {
  if (channel < 1 || channel > DDE_CHANNELS) {
    ctx->ErrorNumber = ERR_BAD_CHANNEL;
    return nullptr;
  }
  Slot &slot = ctx->DdeSlots[channel - 1];
  if (ctx->DdeInitialised) DropIfEnded(ctx, slot);
  if (!slot.conversation || !ctx->DdeInitialised) {
    ctx->ErrorNumber = notOpen;
    return nullptr;
  }
  return &slot;
}

// TIMEOUT_ASYNC (-1) would start an asynchronous transaction: the library waits for every answer.
DWORD TransactionTimeout(const BDS *ctx) {
  const DWORD ms = DWORD(ctx->DdeTimeout);
  return ms == TIMEOUT_ASYNC ? TIMEOUT_ASYNC - 1 : ms;
}

// A transaction that carries a text including its terminating zero; whether the server took it.
// The acknowledgement's flags decide too: a refusal can come back as a completed transaction.
int32_t SendText(BDS *ctx, Slot &slot, HSZ item, const char *text, UINT type) {
  const DWORD bytes = DWORD(strlen(text) + 1);
  DWORD flags = 0;
  HDDEDATA answer = DdeClientTransaction(reinterpret_cast<BYTE *>(const_cast<char *>(text)), bytes,
                                         slot.conversation, item, CF_TEXT, type, TransactionTimeout(ctx), &flags);
  return answer && (flags & DDE_FACK) ? 1 : 0;
}

}  // namespace

int32_t DDEInitiate(BDS *ctx, const char *application, const char *topic) {
  if (!ctx->DdeInitialised) {
    DWORD instance = 0;
    if (DdeInitializeA(&instance, reinterpret_cast<PFNCALLBACK>(&ClientCallback), CLIENT_FLAGS, 0) !=
        DMLERR_NO_ERROR) {
      ctx->ErrorNumber = ERR_NO_INSTANCE;
      return 0;
    }
    ctx->DdeInstance = instance;
    ctx->DdeInitialised = 1;
  }
  Slot *slot = nullptr;
  for (Slot &s : ctx->DdeSlots) DropIfEnded(ctx, s);
  for (Slot &s : ctx->DdeSlots)
    if (!s.conversation) {
      slot = &s;
      break;
    }
  if (!slot) {
    ctx->ErrorNumber = ERR_TOO_MANY_CONVERSATIONS;
    return 0;
  }
  HSZ app = DdeCreateStringHandleA(ctx->DdeInstance, application ? application : "", CP_WINANSI);
  HSZ subject = app ? DdeCreateStringHandleA(ctx->DdeInstance, topic ? topic : "", CP_WINANSI) : nullptr;
  if (!subject) {
    if (app) DdeFreeStringHandle(ctx->DdeInstance, app);
    ctx->ErrorNumber = ERR_CREATE_STRING;
    return 0;
  }
  HCONV conversation = DdeConnect(ctx->DdeInstance, app, subject, nullptr);
  if (!conversation) {
    DdeFreeStringHandle(ctx->DdeInstance, app);
    DdeFreeStringHandle(ctx->DdeInstance, subject);
    return 0;
  }
  // The conversation carries its context, for the callback to find when the server ends it.
  DdeSetUserHandle(conversation, QID_SYNC, reinterpret_cast<DWORD_PTR>(ctx->ContextHandle));
  *slot = {conversation, app, subject};
  return int32_t(slot - ctx->DdeSlots) + 1;
}

int32_t DDEExecute(BDS *ctx, int32_t channel, const char *command) {
  Slot *slot = OpenChannel(ctx, channel, ERR_NO_CONVERSATION);
  return slot ? SendText(ctx, *slot, nullptr, command ? command : "", XTYP_EXECUTE) : 0;
}

int32_t DDEPoke(BDS *ctx, int32_t channel, const char *item, const char *data) {
  Slot *slot = OpenChannel(ctx, channel, ERR_NO_CONVERSATION);
  if (!slot) return 0;
  HSZ name = DdeCreateStringHandleA(ctx->DdeInstance, item ? item : "", CP_WINANSI);
  if (!name) {
    ctx->ErrorNumber = ERR_ITEM_STRING;
    return 0;
  }
  const int32_t taken = SendText(ctx, *slot, name, data ? data : "", XTYP_POKE);
  DdeFreeStringHandle(ctx->DdeInstance, name);
  return taken;
}

void DDERequest(BDS *ctx, resultants *result, int32_t channel, const char *item) {
  Slot *slot = OpenChannel(ctx, channel, ERR_NO_CONVERSATION);
  if (!slot) return;
  HSZ name = DdeCreateStringHandleA(ctx->DdeInstance, item ? item : "", CP_WINANSI);
  if (!name) {
    ctx->ErrorNumber = ERR_ITEM_STRING;
    return;
  }
  HDDEDATA data = DdeClientTransaction(nullptr, 0, slot->conversation, name, CF_TEXT, XTYP_REQUEST,
                                       TransactionTimeout(ctx), nullptr);
  DdeFreeStringHandle(ctx->DdeInstance, name);
  std::string text = NACK_TEXT;
  if (data) {
    DWORD size = 0;
    const char *bytes = reinterpret_cast<const char *>(DdeAccessData(data, &size));
    if (!bytes) {
      DdeFreeDataHandle(data);
      ctx->ErrorNumber = ERR_DATA_ACCESS;
      return;
    }
    // Up to the terminating zero, never past the data's end.
    text.assign(bytes, strnlen(bytes, size));
    DdeUnaccessData(data);
    DdeFreeDataHandle(data);
  }
  if (!SetValueText(ctx, result, text.c_str())) ctx->ErrorNumber = ERR_HEAP_FULL;
}

int32_t DDETerminate(BDS *ctx, int32_t channel) {
  Slot *slot = OpenChannel(ctx, channel, ERR_CHANNEL_NOT_OPEN);
  if (!slot) return 0;
  // The slot is let go first: a disconnect notice while DDEML ends the conversation finds nothing.
  Slot ended = *slot;
  slot->conversation = nullptr;
  DdeDisconnect(ended.conversation);
  FreeSlot(ctx, ended);
  *slot = {};
  return 1;
}

int32_t DDETimeout(BDS *ctx, int32_t milliseconds) {
  const int32_t previous = ctx->DdeTimeout;
  ctx->DdeTimeout = milliseconds;
  return previous;
}

void DdeTerminateAll(BDS *ctx) {
  if (!ctx->DdeInitialised) return;
  for (int channel = 1; channel <= DDE_CHANNELS; ++channel)
    if (ctx->DdeSlots[channel - 1].conversation) DDETerminate(ctx, channel);
  DdeUninitialize(ctx->DdeInstance);
  ctx->DdeInstance = 0;
  ctx->DdeInitialised = 0;
}

extern "C" HDDEDATA CALLBACK ClientCallback(UINT type, UINT, HCONV conversation, HSZ, HSZ, HDDEDATA, ULONG_PTR,
                                            ULONG_PTR) {
  if (type != XTYP_DISCONNECT || !conversation) return nullptr;
  CONVINFO info = {};
  info.cb = sizeof info;
  if (!DdeQueryConvInfo(conversation, QID_SYNC, &info) || !info.hUser) return nullptr;
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(info.hUser);
  BDS *ctx = LockContext(handle);
  if (!ctx) return nullptr;
  for (Slot &slot : ctx->DdeSlots)
    if (slot.conversation == conversation) FreeSlot(ctx, slot);
  UnlockContext(handle);
  return nullptr;
}
