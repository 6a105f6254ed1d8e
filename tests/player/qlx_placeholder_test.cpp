// The placeholder players (types 7 and 4): they describe themselves and end
// every command at once; the layer refuses their Open Clip.
#include <string>

#include "qlx_support.h"

namespace qlxtest {
namespace {

class QlxPlaceholder : public QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    Start();
    ASSERT_NE(Add(Unit(7, 1, "Mav")), nullptr);
    ASSERT_NE(Add(Unit(4, 2, "Still")), nullptr);
  }
};

TEST_F(QlxPlaceholder, DescribeAsMav70AndEndEveryCommandAtOnce) {
  for (u32 id : {1u, 2u}) {
    DEVDESC d{};
    ASSERT_TRUE(QLX_DESCRIBE(id, &d));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.shownName + 1), d.shownName[0]), "MAV-70");
    EXPECT_EQ(d.capabilities, 99u);
    EXPECT_EQ(d.clipFlags, 0u);
    EXPECT_EQ(d.maxPlayClips, 0u);
    EXPECT_EQ(d.maxRecordClips, 0u);
    struct Case {
      u16 command;
      u32 clipRef;
      i32 result;
    } cases[] = {
        {QLX_CMD_PLAY, 0, QLX_ERR_CLIP_NOT_OPEN},   {QLX_CMD_STOP, 0, QLX_ERR_CLIP_NOT_OPEN},
        {QLX_CMD_FFD, 0, QLX_ERR_CLIP_NOT_OPEN},    {QLX_CMD_PLAY, 0xFFFFFFFFu, QLX_ERR_CLIP_NOT_OPEN},
        {QLX_CMD_CLOSE_PLAY, 17, QLX_ERR_CLIP_NOT_OPEN},
    };
    for (const Case& k : cases) {
      gDone.clear();
      f32 speed = 1;
      ASSERT_TRUE(QLX_CONTROL(id, k.command, k.clipRef, &speed, nullptr, Completion, 0));
      Pass();
      ASSERT_EQ(gDone.size(), 1u) << id << " " << k.command;
      EXPECT_EQ(gDone[0].result, k.result) << id << " " << k.command;
      EXPECT_EQ(Status(id).status, QLX_ST_IDLE);
    }
    // Open Clip is refused by the layer: no play clips may be open.
    gDone.clear();
    CLIPSPEC clip = Clip("Tape");
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 0));
    Pass();
    ASSERT_EQ(gDone.size(), 1u);
    EXPECT_EQ(gDone[0].result, QLX_ERR_MAX_CLIPS);
    EXPECT_EQ(Status(id).playClipCount, 0u);
  }
}

}  // namespace
}  // namespace qlxtest
