// The class library's byte buffer: a handle to a shared, reference-counted
// value (size, capacity, bytes). Copying a handle shares the value; changing
// the bytes through a handle gives it its own copy first (copy on write). One
// lock common to all data arrays guards every handle operation, so handles of
// one value may be used from different threads.
#pragma once

#include "core/base/base.h"
#include "core/classes/locks.h"
#include "core/classes/logrouter.h"
#include "core/classes/stdstring.h"

class CReferenceCountedObject {
 public:
  CReferenceCountedObject() = default;
  CReferenceCountedObject(const CReferenceCountedObject&) : CReferenceCountedObject() {}
  CReferenceCountedObject& operator=(const CReferenceCountedObject&) = delete;
  virtual ~CReferenceCountedObject() = default;

  u32 m_ReferenceCount = 0;
  bool m_Shareable = true;
};

// One counted pointer to a value or null. Not locked itself: its owner (the
// data-array handle) calls it under the memory lock.
template <typename T>
class CReferenceCountedPointer {
 public:
  CReferenceCountedPointer() = default;
  CReferenceCountedPointer(const CReferenceCountedPointer&) = delete;
  CReferenceCountedPointer& operator=(const CReferenceCountedPointer&) = delete;
  ~CReferenceCountedPointer() { Release(); }

  // Takes value (a private copy of it when it is not shareable) and counts it.
  void Initialize(T* value) {
    Release();
    if (value && !value->m_Shareable) value = new T(*value);
    m_pValue = value;
    if (m_pValue) ++m_pValue->m_ReferenceCount;
  }
  // Uncounts the value, deleting it with the last reference.
  void Release() {
    if (m_pValue && --m_pValue->m_ReferenceCount == 0) delete m_pValue;
    m_pValue = nullptr;
  }
  T* Get() const { return m_pValue; }
  T* operator->() const { return m_pValue; }

 private:
  T* m_pValue = nullptr;
};

class CDataArray {
 public:
  class CDataArrayValue : public CReferenceCountedObject {
   public:
    // size bytes in use; capacity is size when size exceeds minCapacity or
    // minCapacity is -1, else minCapacity. Unless fill is -1 the bytes in use
    // are set to fill.
    CDataArrayValue(int size, int fill, int minCapacity);
    // The same capacity rule; the bytes in use are copied from bytes (when
    // not null).
    CDataArrayValue(const unsigned char* bytes, int size, int minCapacity);
    // Four bytes, most significant first.
    explicit CDataArrayValue(u32 value);
    // Capacity = the other's size; its bytes copied.
    CDataArrayValue(const CDataArrayValue& other);
    CDataArrayValue& operator=(const CDataArrayValue&) = delete;
    ~CDataArrayValue() override;

    void Erase(bool freeMemory);
    // Capacity becomes max(size, capacity) (a new block when it differs, the
    // block freed for 0); new bytes are set to fill unless it is -1. An
    // allocation failure is logged and leaves the value unchanged (false).
    bool Resize(int size, int capacity, int fill);

    i32 m_Capacity = 0;
    i32 m_Size = 0;
    unsigned char* m_pData = nullptr;

   private:
    bool Allocate(int capacity);
  };

  explicit CDataArray(int size = 0, int fill = -1, int minCapacity = -1);
  CDataArray(const unsigned char* bytes, int size, int minCapacity = -1);
  CDataArray(const CDataArray& other);
  CDataArray& operator=(const CDataArray& other);
  ~CDataArray();

  int GetSize() const;
  int GetCapacity() const;
  // The bytes for reading (null without a block).
  const unsigned char* GetData() const;
  // The bytes for writing: the handle takes its own copy first when shared.
  unsigned char* GetBuffer();

  // A negative size or capacity keeps the current one. A shared value whose
  // size changes is first replaced by a new value of this handle.
  void Resize(int size, int capacity = -1, int fill = -1);
  void Erase(bool freeMemory);
  void MakeUnique();
  // The bytes from start (count < 0 or past the end: to the end); empty for an
  // invalid start.
  CStdString GetString(int start = 0, int count = -1) const;
  // The bytes shown as characters, hexadecimal or mixed (see dataarray.cpp).
  CStdString Format(unsigned short flags, int start = 0, int count = -1) const;

  // Guards every handle operation of every data array. Constant-initialised,
  // never finished and never destroyed, so it outlives every user, worker
  // threads included.
  static CSimpleLock& m_MemoryLock;

 private:
  void MakeUniqueLocked();
  bool RangeLocked(int start, int count, int& end) const;
  CReferenceCountedPointer<CDataArrayValue> m_Value;
};

// Use counter of the data-array module: the first counter makes the memory
// lock's region.
class CDataArrayInit {
 public:
  CDataArrayInit();
  ~CDataArrayInit();
  static int m_ObjectCount;
};
static CDataArrayInit sDataArrayInit;
