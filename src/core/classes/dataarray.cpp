/*
 * Keeps bytes in counted values that several handles can share until one of them changes its
 * content. Each handle method takes the common lock and reaches the value through m_Value;
 * GetBuffer, MakeUnique, Erase and a Resize to another size first give a sharing handle a value of
 * its own. The value class does no locking; it manages size, capacity and block, and reports
 * failed allocations to the log router. Methods ending in Locked expect the lock to be held
 * already.
 */
#include "core/classes/dataarray.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Holds the memory lock without ever destroying it: worker threads may still
// copy data arrays while the process runs its exit handlers.
union NeverDestroyedLock {
  CSimpleLock lock;
  constexpr NeverDestroyedLock() : lock(false, 4000) {}
  ~NeverDestroyedLock() {}
};
// The lock object is ready before any dynamic initialiser runs; its region follows with the first
// CDataArrayInit counter.
constinit NeverDestroyedLock gDataArrayMemoryLock;
}  // namespace

CSimpleLock& CDataArray::m_MemoryLock = gDataArrayMemoryLock.lock;
int CDataArrayInit::m_ObjectCount = 0;

CDataArrayInit::CDataArrayInit() {
  // This lock does not make its own region, so it excludes nothing until this has run. The
  // IsCreated test matters because Initialize deletes an existing region.
  if (++m_ObjectCount == 1 && !CDataArray::m_MemoryLock.IsCreated()) CDataArray::m_MemoryLock.Initialize(4000);
}

// The region is kept when the last counter goes: threads may still copy or
// release data arrays while the program's static objects are destroyed.
CDataArrayInit::~CDataArrayInit() { --m_ObjectCount; }

namespace {

// A minCapacity of -1 asks for an exact fit: size 3 gives 3 with -1, but 8 with a minimum of 8. A
// negative size counts as 0.
int CapacityFor(int size, int minCapacity) {
  if (size < 0) size = 0;
  return (size > minCapacity || minCapacity == -1) ? size : minCapacity;
}

void LogAllocation(const char* operation, int bytes) {
  if (CLogRouter::m_pLogRouter)
    CLogRouter::m_pLogRouter->Log(LogCallerId(eLogCallerDataArray), eLogError, "%s: Error allocating %d bytes of memory",
                                  operation, bytes);
}

}  // namespace

using CDataArrayValue = CDataArray::CDataArrayValue;

bool CDataArrayValue::Allocate(int capacity) {
  // No capacity counts as success without a block, so constructors that can end up here test the
  // pointer or the size before writing.
  if (capacity <= 0) return true;
  m_pData = new (std::nothrow) unsigned char[size_t(capacity)];
  if (!m_pData) {
    LogAllocation("Constructor", capacity);
    return false;
  }
  m_Capacity = capacity;
  return true;
}

CDataArrayValue::CDataArrayValue(int size, int fill, int minCapacity) {
  // After a failed allocation size and capacity both stay 0, so the size does not promise bytes
  // that have no block.
  if (!Allocate(CapacityFor(size, minCapacity))) return;
  m_Size = std::max(size, 0);
  if (m_pData && fill != -1) std::memset(m_pData, fill, size_t(m_Size));
}

CDataArrayValue::CDataArrayValue(const unsigned char* bytes, int size, int minCapacity) {
  if (!Allocate(CapacityFor(size, minCapacity))) return;
  m_Size = std::max(size, 0);
  if (m_pData && bytes && m_Size) std::memcpy(m_pData, bytes, size_t(m_Size));
}

CDataArrayValue::CDataArrayValue(u32 value) {
  if (!Allocate(4)) return;
  m_Size = 4;
  m_pData[0] = u8(value >> 24);
  m_pData[1] = u8(value >> 16);
  m_pData[2] = u8(value >> 8);
  m_pData[3] = u8(value);
}

// The base class copy starts with a reference count of 0, since the references to the other value
// do not belong to this one.
CDataArrayValue::CDataArrayValue(const CDataArrayValue& other) : CReferenceCountedObject(other) {
  if (!Allocate(other.m_Size)) return;
  m_Size = other.m_Size;
  if (m_Size) std::memcpy(m_pData, other.m_pData, size_t(m_Size));
}

CDataArrayValue::~CDataArrayValue() { delete[] m_pData; }

void CDataArrayValue::Erase(bool freeMemory) {
  m_Size = 0;
  // Without freeMemory the block and its capacity stay, ready for the next bytes.
  if (freeMemory) {
    delete[] m_pData;
    m_pData = nullptr;
    m_Capacity = 0;
  }
}

bool CDataArrayValue::Resize(int size, int capacity, int fill) {
  size = std::max(size, 0);
  // The capacity is never below the size. With 4 bytes in a block of 8, a call with size 6 and
  // capacity 8 keeps the block, while size 2 and capacity 0 moves 2 bytes into a block of 2.
  const int newCapacity = std::max(size, capacity);
  if (newCapacity != m_Capacity) {
    if (newCapacity <= 0) {
      delete[] m_pData;
      m_pData = nullptr;
      m_Capacity = 0;
    } else {
      // The new block is obtained before the old one is freed, so a failure can return with the
      // value untouched.
      unsigned char* block = new (std::nothrow) unsigned char[size_t(newCapacity)];
      if (!block) {
        LogAllocation("Resize", newCapacity);
        return false;
      }
      const int keep = std::min(size, m_Size);
      if (keep > 0) std::memcpy(block, m_pData, size_t(keep));
      delete[] m_pData;
      m_pData = block;
      m_Capacity = newCapacity;
    }
  }
  // Needs the old m_Size to know where the new bytes begin, so the size is stored afterwards.
  // Growing from 4 to 6 fills bytes 4 and 5.
  if (size > m_Size && fill != -1 && m_pData) std::memset(m_pData + m_Size, fill, size_t(size - m_Size));
  m_Size = size;
  return true;
}

CDataArray::CDataArray(int size, int fill, int minCapacity) {
  // No other handle can see the new value yet, so it is built outside the lock.
  CDataArrayValue* v = new CDataArrayValue(size, fill, minCapacity);
  CSimpleLockGuard guard(m_MemoryLock);
  m_Value.Initialize(v);
}

CDataArray::CDataArray(const unsigned char* bytes, int size, int minCapacity) {
  CDataArrayValue* v = new CDataArrayValue(bytes, size, minCapacity);
  CSimpleLockGuard guard(m_MemoryLock);
  m_Value.Initialize(v);
}

CDataArray::CDataArray(const CDataArray& other) {
  CSimpleLockGuard guard(m_MemoryLock);
  // Shares the value and raises its count. The count is a plain integer, so the lock is what keeps
  // concurrent copies and releases correct.
  m_Value.Initialize(other.m_Value.Get());
}

CDataArray& CDataArray::operator=(const CDataArray& other) {
  CSimpleLockGuard guard(m_MemoryLock);
  // Initialize releases the old value before it takes the new one. With equal values that could
  // delete the very value about to be taken, hence the test.
  if (m_Value.Get() != other.m_Value.Get()) m_Value.Initialize(other.m_Value.Get());
  return *this;
}

CDataArray::~CDataArray() {
  CSimpleLockGuard guard(m_MemoryLock);
  // Releasing here puts the uncounting under the lock. The pointer's own destructor runs after the
  // guard has gone and finds null.
  m_Value.Release();
}

int CDataArray::GetSize() const {
  CSimpleLockGuard guard(m_MemoryLock);
  return m_Value->m_Size;
}

int CDataArray::GetCapacity() const {
  CSimpleLockGuard guard(m_MemoryLock);
  return m_Value->m_Capacity;
}

// The lock is given up on return, so the pointer holds only as long as the value keeps this block.
const unsigned char* CDataArray::GetData() const {
  CSimpleLockGuard guard(m_MemoryLock);
  return m_Value->m_pData;
}

unsigned char* CDataArray::GetBuffer() {
  CSimpleLockGuard guard(m_MemoryLock);
  // Fetch the pointer again after copying the handle: the copy shares this block, and writes
  // through the old pointer would show in both.
  MakeUniqueLocked();
  return m_Value->m_pData;
}

void CDataArray::Resize(int size, int capacity, int fill) {
  CSimpleLockGuard guard(m_MemoryLock);
  CDataArrayValue* v = m_Value.Get();
  if (size < 0) size = v->m_Size;
  if (capacity < 0) capacity = v->m_Capacity;
  // The capacity is settled before the sharing test so that a replacement value gets its final
  // block at once.
  capacity = std::max(size, capacity);
  if (v->m_ReferenceCount >= 2 && size != v->m_Size) {
    // Copies no more than the old value holds. Growing a shared value from 10 to 12 bytes copies
    // 10 into a block of 12, and the Resize below then fills bytes 10 and 11. The old value lives
    // until Initialize releases it, so reading from v is valid here.
    m_Value.Initialize(new CDataArrayValue(v->m_pData, std::min(size, v->m_Size), capacity));
    v = m_Value.Get();
  }
  v->Resize(size, capacity, fill);
}

void CDataArray::Erase(bool freeMemory) {
  CSimpleLockGuard guard(m_MemoryLock);
  // A shared value stays as it is for the other handles; this one gets an empty value without a
  // block, whatever freeMemory says.
  if (m_Value->m_ReferenceCount >= 2) m_Value.Initialize(new CDataArrayValue(0, -1, -1));
  else m_Value->Erase(freeMemory);
}

void CDataArray::MakeUniqueLocked() {
  // The copy's capacity equals the size in use, so spare capacity is lost when a shared value is
  // split.
  if (m_Value->m_ReferenceCount > 1) m_Value.Initialize(new CDataArrayValue(*m_Value.Get()));
}

void CDataArray::MakeUnique() {
  CSimpleLockGuard guard(m_MemoryLock);
  MakeUniqueLocked();
}

// The range rule of GetString and Format: false for a negative start, one not
// below the size or no block; a negative count or one past the end runs to
// the end.
bool CDataArray::RangeLocked(int start, int count, int& end) const {
  const CDataArrayValue* v = m_Value.Get();
  if (start < 0 || start >= v->m_Size || !v->m_pData) return false;
  // Comparing count with the bytes left avoids overflow in start + count. For size 10 and start 4,
  // count 3 ends at 7 and count 20 ends at 10.
  end = (count < 0 || count > v->m_Size - start) ? v->m_Size : start + count;
  return true;
}

CStdString CDataArray::GetString(int start, int count) const {
  CSimpleLockGuard guard(m_MemoryLock);
  int end;
  if (!RangeLocked(start, count, end)) return {};
  return CStdString(reinterpret_cast<const char*>(m_Value->m_pData + start), size_t(end - start));
}

// flags: bits 0-1 the mode (0 characters, 1 hexadecimal, 2 and 3 mixed),
// bit 2 upper-case hexadecimal, bits 3-4 the separator (8 space, 16 dot, 24
// dash), bit 5 " ..." when the range ends before the data. Mixed mode shows
// printable bytes as themselves and the others in hexadecimal: "ABC 0d 0a".
CStdString CDataArray::Format(unsigned short flags, int start, int count) const {
  CSimpleLockGuard guard(m_MemoryLock);
  int end;
  if (!RangeLocked(start, count, end)) return {};
  static const char kSeparators[4] = {0, ' ', '.', '-'};
  const unsigned mode = flags & 3;
  const char separator = kSeparators[(flags >> 3) & 3];
  const char* hex = (flags & 4) ? "%02X" : "%02x";
  CStdString out;
  // Starts as true so that the first byte gets no separator in front of it.
  bool previousPrintable = true;
  for (int i = start; i < end; ++i) {
    const unsigned char b = m_Value->m_pData[i];
    const bool printable = b >= 0x20 && b < 0x7F;
    // In hexadecimal mode a separator goes before each byte but the first. In mixed mode it goes
    // before and after a hexadecimal byte, so 'A', 0x0d, 'B' with spaces gives "A 0d B" and
    // neighbouring characters stay together. Character mode has none.
    if (mode != 0 && separator && ((i != start && (mode == 1 || !printable)) || !previousPrintable)) out += separator;
    if (mode == 0) out += printable ? char(b) : '.';
    else if (mode == 1 || !printable) out.AppendFormat(hex, b);
    else out += char(b);
    previousPrintable = printable;
  }
  if ((flags & 32) && end < m_Value->m_Size) out += " ...";
  return out;
}
