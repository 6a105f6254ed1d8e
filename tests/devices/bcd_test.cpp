/*
 * Checks that a time code turns into four BCD bytes, frames first and hours last, and back again.
 */
#include "devices/bcd/bcd.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BcdTime, FieldsBothWays) {
  struct Case {
    SMPTERec tc;
    u8 bytes[4];
  } cases[] = {
      {SMPTE_MAKE(10, 20, 30, 12), {0x12, 0x30, 0x20, 0x10}},
      {SMPTE_MAKE(10, 59, 58, 24), {0x24, 0x58, 0x59, 0x10}},
      {SMPTE_MAKE(23, 59, 59, 29), {0x29, 0x59, 0x59, 0x23}},
      {SMPTE_MAKE(0, 0, 0, 0), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    u8 out[4];
    BCD_TC_TO_BYTES(c.tc, out);
    EXPECT_EQ(0, memcmp(out, c.bytes, 4)) << std::hex << c.tc;
    SMPTERec back = 0;
    BCD_BYTES_TO_TC(c.bytes, &back);
    EXPECT_EQ(c.tc, back);
  }
}

TEST(BcdTime, TimebaseBitsStayAndAreNotSent) {
  SMPTERec t = SMPTE_MAKE(1, 2, 3, 4) | 0x00400000u;  // a spare bit set
  u8 out[4];
  BCD_TC_TO_BYTES(t, out);
  const u8 want[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, memcmp(out, want, 4));
  // The spare bit belongs to the destination: reading the bytes replaces 9:9:9:9 by 1:2:3:4 and
  // leaves the bit set.
  SMPTERec into = 0x00400000u | SMPTE_MAKE(9, 9, 9, 9);
  BCD_BYTES_TO_TC(want, &into);
  EXPECT_EQ(t, into);
}
