// The class library's locks. CSimpleLock is a re-entrant critical region that
// can make itself on first use; CReadWriteLock lets any number of readers in
// together, or one writer alone, with the nesting the log router relies on.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/base.h"

class CSimpleLock {
 public:
  // With autoCreate the lock makes its region on the first Lock and releases
  // it when destroyed. Without, the region is left as it is: a static lock that
  // was initialised before its constructor ran keeps its region. The time-out
  // (milliseconds) is kept for the owner; every wait here is without limit.
  constexpr CSimpleLock(bool autoCreate, u32 timeout) : m_AutoCreate(autoCreate), m_TimeOut(timeout) {
    if (autoCreate) m_Created = false;
  }
  virtual ~CSimpleLock();
  CSimpleLock(const CSimpleLock&) = delete;
  CSimpleLock& operator=(const CSimpleLock&) = delete;

  // Enters the region (making it first when auto-create is set), waiting
  // without limit. The owning thread may enter again and must leave as often.
  // A lock without a region (no auto-create, not initialised) excludes
  // nothing.
  void Lock() const;
  void Unlock() const;

  // Releases a region made before, makes a new one and sets created. Returns
  // 0 (the platform status). The argument is not used.
  int Initialize(u32 timeout) const;
  // Releases the region when one was made and clears created.
  void Finish() const;

  bool IsCreated() const { return m_Created; }
  u32 GetTimeOut() const { return m_TimeOut; }

 private:
  bool m_AutoCreate;
  u32 m_TimeOut;
  mutable std::recursive_mutex* m_pRegion = nullptr;
  mutable bool m_Created = false;
};

// Scoped use of a CSimpleLock.
class CSimpleLockGuard {
 public:
  explicit CSimpleLockGuard(const CSimpleLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~CSimpleLockGuard() { m_Lock.Unlock(); }
  CSimpleLockGuard(const CSimpleLockGuard&) = delete;
  CSimpleLockGuard& operator=(const CSimpleLockGuard&) = delete;

 private:
  const CSimpleLock& m_Lock;
};

class CReadWriteLock {
 public:
  CReadWriteLock() = default;
  virtual ~CReadWriteLock() = default;
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  // Shared access. A thread that already holds the reader or the writer lock
  // gets in at once, even while a writer waits (so a listener that logs from
  // inside a routed line cannot deadlock against a waiting writer). New
  // readers wait while a writer holds the lock or waits for it.
  void LockReader() const;
  void ReleaseReader() const;
  // Exclusive access: no other thread holds the reader or writer lock
  // meanwhile. The writer may take the writer and the reader lock again.
  void LockWriter() const;
  void ReleaseWriter() const;

  // How often the calling thread holds the reader lock (0: not at all), and
  // whether it holds the writer lock.
  u32 ReaderDepthOfThisThread() const;
  bool IsWriterThisThread() const;

 private:
  struct CHolder {
    std::thread::id m_Thread;
    u32 m_Count;
  };
  CHolder* FindReader(std::thread::id id) const;
  bool OtherReaders(std::thread::id id) const;

  mutable std::mutex m_Book;  // guards the bookkeeping below
  mutable std::condition_variable m_Changed;
  mutable std::vector<CHolder> m_Readers;
  mutable std::thread::id m_Writer;
  mutable u32 m_WriterCount = 0;
  mutable u32 m_WaitingWriters = 0;
};
