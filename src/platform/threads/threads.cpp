/*
 * Keeps semaphores, recursive locks and gated threads in one table keyed by 32-bit handles. A call
 * looks its handle up under the table lock, takes a shared reference, drops the table lock and
 * only then locks the object, so a blocked wait never holds up the table. Deleting takes the entry
 * out first, then marks the object and wakes its waiters, whose own references keep it alive until
 * they return. A thread passes from waiting at its gate, through released, to ended; those flags
 * change only under its mutex.
 */
#include "platform/threads/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each kind of object names itself, so a handle's lookup checks a byte
// instead of casting through the type system.
enum Kind : u8 { kSema = 1, kCrit, kThread };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  // Find and Remove compare this with T::kKind before the static cast, so a semaphore's handle
  // given to a lock call counts as unknown.
  const Kind kind;
};

struct Sema : Object {
  static constexpr Kind kKind = kSema;
  Sema() : Object(kKind) {}
  std::mutex m;
  std::condition_variable cv;
  // count stays within 0 to maximum: creation refuses a larger start and signalling stops at the
  // limit.
  u32 count = 0, maximum = 1;
  bool deleted = false;
};

struct Crit : Object {
  static constexpr Kind kKind = kCrit;
  Crit() : Object(kKind) {}
  std::mutex m;
  std::condition_variable cv;
  // Means something only while depth is above 0.
  std::thread::id owner;
  u32 depth = 0;
  bool deleted = false;
};

struct Thread : Object {
  static constexpr Kind kKind = kThread;
  Thread() : Object(kKind) {}
  std::mutex m;
  std::condition_variable cv;
  // skip is set only in the locked step that also sets released, so it no longer changes once the
  // thread has seen its gate open.
  bool released = false, skip = false, ended = false;
  std::thread t;
  PLAT_THREAD_BODY body = nullptr;
  void* context = nullptr;
};

// Made once and never destroyed: threads still running when the process
// ends keep using the table while static objects are torn down.
std::shared_mutex& gTableLock = *new std::shared_mutex();
std::unordered_map<u32, std::shared_ptr<Object>>& gTable = *new std::unordered_map<u32, std::shared_ptr<Object>>();
u32 gNextHandle = 0;

// At the process's end, threads whose work has ended but whose handles were
// never deleted (the exit leaves the async layer's records where they are)
// are joined, so that no ended thread outlives the process unjoined; threads
// still running are left alone.
struct JoinEndedAtExit {
  // References are gathered under the table lock and joined after it is dropped.
  ~JoinEndedAtExit() {
    std::vector<std::shared_ptr<Thread>> ended;
    {
      std::shared_lock<std::shared_mutex> lock(gTableLock);
      for (const auto& entry : gTable) {
        if (entry.second->kind != Thread::kKind) continue;
        auto t = std::static_pointer_cast<Thread>(entry.second);
        std::lock_guard<std::mutex> hold(t->m);
        if (t->ended && t->t.joinable()) ended.push_back(t);
      }
    }
    for (const auto& t : ended) t->t.join();
  }
} gJoinEndedAtExit;

u32 Add(std::shared_ptr<Object> o) {
  std::unique_lock<std::shared_mutex> lock(gTableLock);
  // The counter may wrap: after 0xFFFFFFFF comes 0, which means no handle, so it moves on to 1, or
  // further if 1 is still in use.
  do { ++gNextHandle; } while (gNextHandle == 0 || gTable.count(gNextHandle));
  gTable.emplace(gNextHandle, std::move(o));
  return gNextHandle;
}

template <class T>
std::shared_ptr<T> Find(u32 h) {
  if (!h) return nullptr;
  std::shared_lock<std::shared_mutex> lock(gTableLock);
  auto it = gTable.find(h);
  if (it == gTable.end() || it->second->kind != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

template <class T>
std::shared_ptr<T> Remove(u32 h) {
  if (!h) return nullptr;
  std::unique_lock<std::shared_mutex> lock(gTableLock);
  auto it = gTable.find(h);
  if (it == gTable.end() || it->second->kind != T::kKind) return nullptr;
  auto o = std::static_pointer_cast<T>(it->second);
  gTable.erase(it);
  // The caller's reference keeps the object alive after the erase, so it can still be marked and
  // its waiters woken.
  return o;
}

// Waits on cv until pred holds or the timeout passes; -1 waits forever.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, i64 timeoutMs, Pred pred) {
  if (timeoutMs < 0) {
    cv.wait(lock, pred);
    return true;
  }
  // The deadline is fixed once, so spurious wake-ups don't lengthen the wait. With a timeout of 0
  // the predicate is still tested, which makes it a single try.
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

u32 PLAT_SEMA_CREATE(u32 initial, u32 maximum) {
  if (maximum == 0 || initial > maximum) return 0;
  auto s = std::make_shared<Sema>();
  s->count = initial;
  s->maximum = maximum;
  return Add(s);
}

u8 PLAT_SEMA_WAIT(u32 handle, i64 timeoutMs) {
  auto s = Find<Sema>(handle);
  if (!s) return 0;
  std::unique_lock<std::mutex> lock(s->m);
  if (!WaitFor(s->cv, lock, timeoutMs, [&] { return s->count > 0 || s->deleted; })) return 0;
  // Deletion wins over a count that is left: a waiter woken by it takes nothing.
  if (s->deleted) return 0;
  --s->count;
  return 1;
}

u8 PLAT_SEMA_SIGNAL(u32 handle) {
  auto s = Find<Sema>(handle);
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lock(s->m);
    if (s->count >= s->maximum) return 0;
    ++s->count;
  }
  // One count can satisfy one waiter, so one is woken, after the unlock so that it needn't block
  // on the mutex.
  s->cv.notify_one();
  return 1;
}

void PLAT_SEMA_DELETE(u32 handle) {
  auto s = Remove<Sema>(handle);
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->deleted = true;
  }
  s->cv.notify_all();
}

u32 PLAT_CRIT_CREATE() { return Add(std::make_shared<Crit>()); }

i32 PLAT_CRIT_ENTER(u32 handle, i64 timeoutMs) {
  auto c = Find<Crit>(handle);
  if (!c) return -1;
  auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(c->m);
  // Must come before the wait: a holder entering again would otherwise wait for its own depth to
  // reach 0.
  if (c->depth > 0 && c->owner == me) {
    ++c->depth;
    return 1;
  }
  if (!WaitFor(c->cv, lock, timeoutMs, [&] { return c->depth == 0 || c->deleted; })) return 0;
  if (c->deleted) return -1;
  c->owner = me;
  c->depth = 1;
  return 1;
}

u8 PLAT_CRIT_LEAVE(u32 handle) {
  auto c = Find<Crit>(handle);
  if (!c) return 0;
  {
    std::lock_guard<std::mutex> lock(c->m);
    if (c->depth == 0 || c->owner != std::this_thread::get_id()) return 0;
    // Entered twice, depth is 2: the first leave makes it 1 and wakes nobody, the second makes it
    // 0 and frees the lock.
    if (--c->depth > 0) return 1;
    c->owner = std::thread::id();
  }
  c->cv.notify_one();
  return 1;
}

void PLAT_CRIT_DELETE(u32 handle) {
  auto c = Remove<Crit>(handle);
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->deleted = true;
  }
  c->cv.notify_all();
}

u32 PLAT_THREAD_CREATE(PLAT_THREAD_BODY body, void* context) {
  if (!body) return 0;
  auto t = std::make_shared<Thread>();
  t->body = body;
  t->context = context;
  try {
    // The thread holds its own reference, so a deleted handle never frees the
    // state under a running body.
    t->t = std::thread([t] {
      {
        std::unique_lock<std::mutex> lock(t->m);
        t->cv.wait(lock, [&] { return t->released; });
      }
      if (!t->skip) t->body(t->context);
      {
        std::lock_guard<std::mutex> lock(t->m);
        t->ended = true;
      }
      t->cv.notify_all();
    });
  } catch (...) {
    return 0;
  }
  // The thread is already started but held at its gate, so the body can't run before the handle
  // exists.
  return Add(t);
}

void PLAT_THREAD_RELEASE(u32 handle) {
  auto t = Find<Thread>(handle);
  if (!t) return;
  {
    std::lock_guard<std::mutex> lock(t->m);
    t->released = true;
  }
  t->cv.notify_all();
}

u8 PLAT_THREAD_ENDED(u32 handle) {
  auto t = Find<Thread>(handle);
  if (!t) return 1;
  std::lock_guard<std::mutex> lock(t->m);
  return t->ended ? 1 : 0;
}

u8 PLAT_THREAD_JOIN(u32 handle, i64 timeoutMs) {
  auto t = Find<Thread>(handle);
  if (!t) return 1;
  std::unique_lock<std::mutex> lock(t->m);
  if (!t->released) {
    t->released = true;
    t->skip = true;
    t->cv.notify_all();
  }
  // Waits for the ended flag only; the std::thread itself is joined on deletion or at process
  // exit.
  return WaitFor(t->cv, lock, timeoutMs, [&] { return t->ended; }) ? 1 : 0;
}

void PLAT_THREAD_DELETE(u32 handle) {
  auto t = Remove<Thread>(handle);
  if (!t) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(t->m);
    if (!t->released) {
      t->released = true;
      t->skip = true;
      t->cv.notify_all();
    }
    ended = t->ended;
  }
  // An ended thread has only its last steps left, so the join is short. Otherwise, as when a body
  // deletes its own handle, it is detached and lives on its own reference.
  if (ended && t->t.joinable()) t->t.join();
  else if (t->t.joinable()) t->t.detach();
}

void PLAT_SLEEP_MS(u32 ms) {
  if (ms == 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
