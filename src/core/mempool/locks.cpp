// Critical sections and mutexes of the pools as handles into a table of
// host locks. Handles of deleted locks are reused.
#include "core/mempool/locks.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Maps u32 handles to heap-allocated host locks, one table for the re-entrant sections and one for
// the plain mutexes. Each call looks its handle up under the table's own mutex, then locks or
// unlocks the host lock after that mutex is free again, so a long wait does not hold up other
// handles. A lock must be neither held nor waited for when it is deleted.
template <class Lock>
class LockTable {
 public:
  u32 Create() {
    std::lock_guard<std::mutex> guard(table_);
    auto lock = std::make_unique<Lock>();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]) {
        slots_[i] = std::move(lock);
        // Handles are the slot index plus 1, which keeps 0 for none. After handles 1 to 3,
        // deleting 2 empties slot 1 and the next lock gets handle 2 again.
        return u32(i + 1);
      }
    }
    slots_.push_back(std::move(lock));
    return u32(slots_.size());
  }

  Lock* Find(u32 handle) {
    std::lock_guard<std::mutex> guard(table_);
    if (handle == 0 || handle > slots_.size()) return nullptr;
    return slots_[handle - 1].get();
  }

  void Delete(u32 handle) {
    std::lock_guard<std::mutex> guard(table_);
    if (handle != 0 && handle <= slots_.size()) slots_[handle - 1].reset();
  }

 private:
  std::mutex table_;
  std::vector<std::unique_ptr<Lock>> slots_;
};

LockTable<std::recursive_mutex>& Sections() {
  static LockTable<std::recursive_mutex> table;
  return table;
}

LockTable<std::mutex>& Mutexes() {
  static LockTable<std::mutex> table;
  return table;
}

}  // namespace

MEM_CRITSECT _MEM_CRITSECT_CREATE() { return Sections().Create(); }

u8 _MEM_CRITSECT_ENTER(MEM_CRITSECT cs) {
  std::recursive_mutex* lock = Sections().Find(cs);
  if (!lock) return 0;
  lock->lock();
  return 1;
}

void _MEM_CRITSECT_LEAVE(MEM_CRITSECT cs) {
  // The holding thread must leave once for each time it entered.
  if (std::recursive_mutex* lock = Sections().Find(cs)) lock->unlock();
}

void _MEM_CRITSECT_DISPOSE(MEM_CRITSECT* cs) {
  if (!cs || !*cs) return;
  Sections().Delete(*cs);
  *cs = 0;
}

MEM_MUTEX _MEM_MUTEX_CREATE() { return Mutexes().Create(); }

u8 _MEM_MUTEX_LOCK(MEM_MUTEX m) {
  std::mutex* lock = Mutexes().Find(m);
  if (!lock) return 0;
  lock->lock();
  return 1;
}

void _MEM_MUTEX_UNLOCK(MEM_MUTEX m) {
  if (std::mutex* lock = Mutexes().Find(m)) lock->unlock();
}

void _MEM_MUTEX_DISPOSE(MEM_MUTEX* m) {
  if (!m || !*m) return;
  Mutexes().Delete(*m);
  *m = 0;
}
