// The framework clock source and the cookie table.
#include <atomic>
#include <utility>
#include <vector>

#include "core/async/async.h"
#include "core/async/internal.h"
#include "core/core/core.h"
#include "core/msg/msg.h"

namespace {

// The source and its refcon are read by any thread (messages stamp their
// time with it); the pair is swapped as one.
struct Source {
  ZK_ASYNC_CLOCK_PROC proc;
  u32 refcon;
};
std::atomic<Source*> gSource{nullptr};
std::vector<Source*>* gSources = new std::vector<Source*>();  // every source installed, kept for late readers

ZK_CRITSECT gCookieLock = 0;
std::vector<std::pair<u32, void*>>* gCookies = nullptr;
u32 gCookieCounter = 0;

}  // namespace

void ZK_ASYNC_CLOCK_SET_SOURCE(ZK_ASYNC_CLOCK_PROC proc, u32 refcon) {
  // Replaced sources are kept: another thread may still be reading one.
  // A source installed again reuses its record, so switching back and forth
  // between a few sources keeps memory bounded.
  Source* s = nullptr;
  if (proc) {
    for (Source* old : *gSources)
      if (old->proc == proc && old->refcon == refcon) s = old;
    if (!s) {
      s = new Source{proc, refcon};
      gSources->push_back(s);
    }
  }
  gSource.store(s, std::memory_order_release);
}

u32 ZK_ASYNC_CLOCK_TIME2(ZKT* out, u32 argument) {
  ZKT t{};
  Source* s = gSource.load(std::memory_order_acquire);
  u32 us = s ? s->proc(&t, 0, argument, s->refcon) : ZKT_RTC_GET(&t);
  if (out) *out = t;
  return us;
}

u32 ZK_ASYNC_CLOCK_TIME(ZKT* out) { return ZK_ASYNC_CLOCK_TIME2(out, 0); }

u32 ZK_ASYNC_CLOCK_RTC_TIME(ZKT* out) {
  ZKT t{};
  u32 us = ZKT_RTC_GET(&t);
  if (out) *out = t;
  return us;
}

u32 ZK_ASYNC_CLOCK_CYCLE() {
  ZKT t{};
  ZK_ASYNC_CLOCK_TIME(&t);
  return SMPTE_TIME2FRAMES(&t.time);
}

ZK_COOKIE ZK_ASYNC_REGISTER_COOKIE(void* pointer) {
  if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gCookieLock)) return 0;
  const u32 id = ++gCookieCounter;  // a null pointer still uses up an id
  if (pointer) {
    if (!gCookies) gCookies = new std::vector<std::pair<u32, void*>>();
    gCookies->emplace_back(id, pointer);
  }
  ZK_ASYNC_CRITSECT_LEAVE(gCookieLock);
  return pointer ? id : 0;
}

void ZK_ASYNC_UNREGISTER_COOKIE(ZK_COOKIE id) {
  if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gCookieLock)) return;
  if (gCookies) {
    for (auto it = gCookies->begin(); it != gCookies->end(); ++it) {
      if (it->first == id) {
        gCookies->erase(it);
        break;
      }
    }
  }
  ZK_ASYNC_CRITSECT_LEAVE(gCookieLock);
}

void* ZK_ASYNC_FIND_COOKIE(ZK_COOKIE id) {
  void* found = nullptr;
  if (ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gCookieLock)) {
    if (gCookies)
      for (auto& c : *gCookies)
        if (c.first == id) {
          found = c.second;
          break;
        }
    ZK_ASYNC_CRITSECT_LEAVE(gCookieLock);
  }
  if (!found) ZK_CORE_ERROR(PStr("[ZK Async] Cookie not found"), -1, nullptr);
  return found;
}

void _ZK_ASYNC_INIT() {
  gZK_ASYNC_THREADS_AVAILABLE = 1;
  ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_ASYNC_TASKS, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND, PStr("Async"), 1);
}
