// The movie layer's reading of a timebase id as a time mode.
#include "media/qt/qt.h"

#include <gtest/gtest.h>

#include "core/def/def.h"

namespace {

TEST(QtTimebaseTimeMode, EveryTimebaseNamesATimeModeOfItsRate) {
  // timebase id, time mode, frames per second as numerator / denominator
  const struct {
    u16 timebase;
    u32 mode, num, den;
  } cases[] = {
      {0, 4, 24, 1},          // 24 fps, not "Global Setting" (no rate)
      {1, 1, 25, 1},
      {2, 2, 30, 1},
      {3, 3, 30000, 1001},    // the drop-frame row, not the 29.97 approximation
      {4, 1, 25, 1},          // 100 fps has no time mode: 25 fps
      {5, 5, 60000, 1001},
      {6, 6, 60, 1},
      {7, 7, 50, 1},
      {200, 1, 25, 1},        // past the table
  };
  for (const auto& c : cases) {
    const u32 mode = QT_TIMEBASE_TIMEMODE(c.timebase);
    EXPECT_EQ(mode, c.mode) << c.timebase;
    u32 num = 0, den = 0;
    ASSERT_NE(DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, nullptr, &num, &den), nullptr);
    EXPECT_EQ(num, c.num) << c.timebase;
    EXPECT_EQ(den, c.den) << c.timebase;
  }
}

}  // namespace
