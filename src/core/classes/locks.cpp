/*
 * Implements a re-entrant region around a heap-allocated recursive mutex, and a reader-writer lock
 * built from a mutex, a condition variable and a list of reading threads. In the reader-writer
 * lock m_Book is held just for the bookkeeping; a thread that has to wait sleeps on m_Changed and
 * tests its condition again when a last hold is released.
 */
#include "core/classes/locks.h"

#include <algorithm>

CSimpleLock::~CSimpleLock() {
  if (m_AutoCreate && m_Created) {
    delete m_pRegion;
    m_pRegion = nullptr;
    m_Created = false;
  }
}

int CSimpleLock::Initialize(u32 /*timeout*/) const {
  // No thread may hold the region or wait for it here, since its mutex is deleted.
  delete m_pRegion;
  m_pRegion = new std::recursive_mutex;
  m_Created = true;
  return 0;
}

void CSimpleLock::Finish() const {
  if (!m_Created) return;
  delete m_pRegion;
  m_pRegion = nullptr;
  m_Created = false;
}

void CSimpleLock::Lock() const {
  if (m_AutoCreate && !m_Created) Initialize(m_TimeOut);
  if (m_pRegion) m_pRegion->lock();
}

void CSimpleLock::Unlock() const {
  if (m_pRegion) m_pRegion->unlock();
}

// The result points into m_Readers, so it is valid only while m_Book is held and the list is
// unchanged.
CReadWriteLock::CHolder* CReadWriteLock::FindReader(std::thread::id id) const {
  for (CHolder& h : m_Readers)
    if (h.m_Thread == id) return &h;
  return nullptr;
}

bool CReadWriteLock::OtherReaders(std::thread::id id) const {
  return std::any_of(m_Readers.begin(), m_Readers.end(), [id](const CHolder& h) { return h.m_Thread != id; });
}

void CReadWriteLock::LockReader() const {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> book(m_Book);
  if (CHolder* h = FindReader(me)) {
    ++h->m_Count;
    return;
  }
  // The writing thread skips the wait, which would otherwise be for itself. Waiting writers also
  // hold back new readers, so a stream of readers cannot keep a writer out.
  if (m_WriterCount == 0 || m_Writer != me)
    m_Changed.wait(book, [this] { return m_WriterCount == 0 && m_WaitingWriters == 0; });
  m_Readers.push_back({me, 1});
}

void CReadWriteLock::ReleaseReader() const {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> book(m_Book);
  CHolder* h = FindReader(me);
  // A release by a thread without a reader hold is ignored.
  if (!h) return;
  if (--h->m_Count == 0) {
    m_Readers.erase(m_Readers.begin() + (h - m_Readers.data()));
    m_Changed.notify_all();
  }
}

void CReadWriteLock::LockWriter() const {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> book(m_Book);
  if (m_WriterCount != 0 && m_Writer == me) {
    ++m_WriterCount;
    return;
  }
  ++m_WaitingWriters;
  // The thread's own reader holds do not count, so a sole reader can become the writer.
  m_Changed.wait(book, [this, me] { return m_WriterCount == 0 && !OtherReaders(me); });
  --m_WaitingWriters;
  // m_Book has been held since the wait ended, so no thread sees the moment between the lowered
  // waiting count and the new owner.
  m_Writer = me;
  m_WriterCount = 1;
}

void CReadWriteLock::ReleaseWriter() const {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> book(m_Book);
  if (m_WriterCount == 0 || m_Writer != me) return;
  if (--m_WriterCount == 0) {
    m_Writer = std::thread::id();
    m_Changed.notify_all();
  }
}

u32 CReadWriteLock::ReaderDepthOfThisThread() const {
  std::lock_guard<std::mutex> book(m_Book);
  const CHolder* h = FindReader(std::this_thread::get_id());
  return h ? h->m_Count : 0;
}

bool CReadWriteLock::IsWriterThisThread() const {
  std::lock_guard<std::mutex> book(m_Book);
  return m_WriterCount != 0 && m_Writer == std::this_thread::get_id();
}
