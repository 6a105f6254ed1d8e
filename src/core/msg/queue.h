// The message queue's storage: waiting messages in arrival order under one
// lock. Any thread may push; the main thread pops.
#pragma once

#include <deque>

#include "core/async/async.h"
#include "core/msg/msg.h"

class ZK_MSG_QUEUE {
 public:
  ~ZK_MSG_QUEUE() { ZK_ASYNC_CRITSECT_DISPOSE(&lock_); }
  // Drops the message (0) when more than `limit` already wait.
  u8 Push(const ZK_MESSAGE_REC& m, u32 limit) {
    if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&lock_)) return 0;
    u8 ok = 0;
    if (items_.size() <= limit) {
      items_.push_back(m);
      ok = 1;
    }
    ZK_ASYNC_CRITSECT_LEAVE(lock_);
    return ok;
  }
  u8 Pop(ZK_MESSAGE_REC* out) {
    if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&lock_)) return 0;
    u8 ok = 0;
    if (!items_.empty()) {
      *out = items_.front();
      items_.pop_front();
      ok = 1;
    }
    ZK_ASYNC_CRITSECT_LEAVE(lock_);
    return ok;
  }
  u32 Count() {
    if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&lock_)) return 0;
    u32 n = u32(items_.size());
    ZK_ASYNC_CRITSECT_LEAVE(lock_);
    return n;
  }

 private:
  ZK_CRITSECT lock_ = 0;
  std::deque<ZK_MESSAGE_REC> items_;
};
