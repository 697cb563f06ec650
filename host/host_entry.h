// The lock every host export takes: the context, its variable table made current and the string
// heap's base, as the host handed them over. Everything goes back when the lock ends.
#pragma once
#include "engine/context.h"

class HostEntry {
 public:
  explicit HostEntry(HGLOBAL context) : handle_(context), ctx_(LockContext(context)) {
    if (!ctx_) return;
    table_ = ctx_->VarTableHandle ? static_cast<VarSlot *>(GlobalLock(ctx_->VarTableHandle)) : nullptr;
    if (!table_) {
      UnlockContext(handle_);
      ctx_ = nullptr;
      return;
    }
    // Calls between runs find the context's pointer stale: the host's table is the current one.
    kept_ = ctx_->VarTable;
    ctx_->VarTable = table_;
    ctx_->HeapBase = ctx_->HeapRegion;
  }
  ~HostEntry() {
    if (!ctx_) return;
    ctx_->VarTable = kept_;
    GlobalUnlock(ctx_->VarTableHandle);
    UnlockContext(handle_);
  }
  HostEntry(const HostEntry &) = delete;
  HostEntry &operator=(const HostEntry &) = delete;
  // Null when the context or its variable table could not be locked.
  BDS *ctx() const { return ctx_; }

 private:
  HGLOBAL handle_;
  BDS *ctx_;
  VarSlot *table_ = nullptr;
  VarSlot *kept_ = nullptr;
};
