// Table-driven cyclic redundancy checks of 8 to 32 bits with the usual model
// parameters: width, polynomial, initial value, reflection, final XOR. One
// 256-entry table per (width, polynomial, reflection), built on first use and
// shared by every CCrc for the life of the program.
#pragma once

#include <vector>

#include "core/base/base.h"
#include "core/classes/locks.h"

class CCrc {
 public:
  CCrc(unsigned width, u32 polynomial, u32 initial, bool reflected, u32 finalXor);

  // Feeds length bytes into the register (which is not reset, so successive
  // calls give the CRC of everything fed so far) and returns that CRC.
  u32 UpdateCrc(const unsigned char* data, unsigned length);

  // Index of the shared table for these parameters, built when missing.
  static unsigned BuildTable(unsigned width, u32 polynomial, bool reflected);
  // value with its lowest bits mirrored; higher bits unchanged.
  static u32 Reflect(u32 value, unsigned bits);

  struct CLookUpTable {
    u32 m_Width;
    u32 m_Polynomial;  // reflected when m_Reflected
    bool m_Reflected;
    u32 m_Table[256];
  };
  // The shared tables, read under the reader lock and grown under the writer
  // lock; tables are never removed.
  static std::vector<CLookUpTable> m_LookUpTableList;
  static CReadWriteLock m_TableLock;

 private:
  u32 m_Register;  // in reflected bit order when reflected
  u32 m_Width;
  bool m_Reflected;
  u32 m_FinalXor;
  u32 m_TableIndex;
};
