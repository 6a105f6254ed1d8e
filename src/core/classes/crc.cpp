/*
 * Computes CRCs of a chosen width, polynomial and bit order, one byte per table lookup. The
 * constructor sets the starting register and has BuildTable find or make the matching table;
 * UpdateCrc then feeds bytes through the register and may be called piece by piece. Tables are
 * shared between objects under a reader/writer lock, and each object keeps an index, which stays
 * valid when the list grows.
 */
#include "core/classes/crc.h"

std::vector<CCrc::CLookUpTable> CCrc::m_LookUpTableList;
CReadWriteLock CCrc::m_TableLock;

namespace {
// Width 32 is handled apart because shifting a u32 by 32 is undefined; width 16 gives 0xFFFF.
u32 WidthMask(u32 width) { return width >= 32 ? 0xFFFFFFFFu : (u32(1) << width) - 1; }
}  // namespace

// Mirrors the low bits and leaves those above them unchanged: 0x1021 over 16 bits becomes 0x8408.
u32 CCrc::Reflect(u32 value, unsigned bits) {
  if (bits == 0) return value;
  if (bits > 32) bits = 32;
  u32 mirrored = 0;
  for (unsigned i = 0; i < bits; ++i)
    if (value & (u32(1) << i)) mirrored |= u32(1) << (bits - 1 - i);
  return (value & ~WidthMask(bits)) | mirrored;
}

CCrc::CCrc(unsigned width, u32 polynomial, u32 initial, bool reflected, u32 finalXor)
    : m_Register(reflected ? Reflect(initial, width) : initial),
      m_Width(width),
      m_Reflected(reflected),
      m_FinalXor(finalXor),
      m_TableIndex(BuildTable(width, polynomial, reflected)) {}

unsigned CCrc::BuildTable(unsigned width, u32 polynomial, bool reflected) {
  // Tables store the polynomial already mirrored, so the search must compare this form.
  const u32 p = reflected ? Reflect(polynomial, width) : polynomial;
  m_TableLock.LockReader();
  for (size_t i = 0; i < m_LookUpTableList.size(); ++i) {
    const CLookUpTable& t = m_LookUpTableList[i];
    if (t.m_Width == width && t.m_Polynomial == p && t.m_Reflected == reflected) {
      m_TableLock.ReleaseReader();
      return unsigned(i);
    }
  }
  m_TableLock.ReleaseReader();

  // Built outside the lock; two threads may each append an equal table, and
  // either index serves.
  CLookUpTable t{width, p, reflected, {}};
  for (u32 i = 0; i < 256; ++i) {
    u32 c;
    if (reflected) {
      c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ p : c >> 1;
    } else {
      const u32 top = u32(1) << (width - 1);
      // Puts the byte at the top of the register, which needs a width of 8 to 32. With width 16
      // and polynomial 0x1021, entry 1 starts as 0x100, reaches 0x8000 after seven shifts and ends
      // as 0x11021, whose bit 16 is masked off later.
      c = i << (width - 8);
      for (int k = 0; k < 8; ++k) c = (c & top) ? (c << 1) ^ p : c << 1;
    }
    t.m_Table[i] = c;
  }
  m_TableLock.LockWriter();
  m_LookUpTableList.push_back(t);
  unsigned index = unsigned(m_LookUpTableList.size() - 1);
  m_TableLock.ReleaseWriter();
  return index;
}

u32 CCrc::UpdateCrc(const unsigned char* data, unsigned length) {
  // Held for the whole loop, since an append by another thread may move the tables that the
  // pointer refers to.
  m_TableLock.LockReader();
  const u32* table = m_LookUpTableList[m_TableIndex].m_Table;
  u32 r = m_Register;
  if (m_Reflected) {
    for (unsigned i = 0; i < length; ++i) {
      r ^= data[i];
      r = (r >> 8) ^ table[r & 0xFF];
    }
  } else {
    // Bits above the width may collect in the register; the result is masked.
    const unsigned s = m_Width - 8;
    for (unsigned i = 0; i < length; ++i) {
      r ^= u32(data[i]) << s;
      r = (r << 8) ^ table[(r >> s) & 0xFF];
    }
  }
  m_TableLock.ReleaseReader();
  // Stored without the final XOR or mask, so the next call continues the same CRC; a length of 0
  // just returns the current value.
  m_Register = r;
  return (r ^ m_FinalXor) & WidthMask(m_Width);
}
