/*
 * Pins the packing order of four-character codes and two string type sizes.
 */
#include <gtest/gtest.h>

#include "core/base/base.h"

TEST(Base, FourCharacterCodesPutTheFirstCharacterHigh) {
  static_assert(FOURCC("MwAf") == 0x4D774166u);
  EXPECT_EQ(FOURCC("TEXT"), 0x54455854u);
  EXPECT_EQ(sizeof(Str255), 256u);
  EXPECT_EQ(sizeof(Str63), 64u);
}
