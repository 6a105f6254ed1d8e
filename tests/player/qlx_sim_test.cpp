// The simulation player through QLX_CONTROL, its position moving with the
// (fake) framework clock.
#include <cstring>

#include "qlx_support.h"

namespace qlxtest {
namespace {

// Drives simulated players through QLX_CONTROL on a fake clock and checks position, status bits
// and completions. Each case begins with a started layer and unit 1 of type 14; a unit is parked
// at a known timecode, given a command, and the clock is moved by hand. Positions are compared as
// frame counts, so the expected values are plain arithmetic at 25 frames a second. Results of
// commands arrive in gDone, separately from the return value of the call.
class QlxSim : public QlxTest {
 protected:
  // The layer has to run before a unit is added to it. A failed ASSERT here keeps the test body
  // from running.
  void SetUp() override {
    QlxTest::SetUp();
    Start();
    ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  }
  static u32 Pos(u32 id = 1) {
    SMPTERec p = Status(id).position;
    return SMPTE_TIME2FRAMES(&p);
  }
  // Without QLX_SEL_KEEP_PLAYING the unit stands still afterwards. A failed ASSERT leaves only
  // this helper, and the calling test goes on.
  static void Go(u32 id, SMPTERec position) {
    CLIPSELECTION sel{};
    sel.flags = QLX_SEL_POSITION;
    sel.position = position;
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_GOTO, 0, &sel, nullptr, Completion, 0));
  }
  // The clock moves first, so that the pass already sees the new time. There is one pass per call,
  // however long the step.
  static void Run(u32 ms) {
    Advance(ms);
    Pass();
  }
};

TEST_F(QlxSim, PositionFollowsTheClockAtEverySpeed) {
  // Shuttle rates grow with the square of the speed: 50 * 50 / 625 = 4 frames per frame time, or
  // 100 a second, and the sign gives the direction.
  struct Case { u16 command; f32 speed; i32 framesPerSecond; u32 bits; } cases[] = {
      {QLX_CMD_PLAY, 0, 25, QLX_ST_PLAYING},
      {QLX_CMD_SHUTTLE, 25, 25, QLX_ST_SHUTTLING},
      {QLX_CMD_SHUTTLE, 50, 100, QLX_ST_SHUTTLING},
      {QLX_CMD_SHUTTLE, -50, -100, QLX_ST_SHUTTLING},
      {QLX_CMD_FFD, 0, 400, QLX_ST_SHUTTLING},
      {QLX_CMD_REW, 0, -400, QLX_ST_SHUTTLING},
      {QLX_CMD_SHUTTLE, 10, 4, QLX_ST_SHUTTLING},  // 100/625 per frame, truncated
  };
  for (auto& k : cases) {
    // One hour leaves room to run backwards: REW covers 3 * 400 = 1200 frames, or 48 seconds, in
    // the loop below.
    Go(1, SMPTE_MAKE(1, 0, 0, 0));
    u32 start = Pos();
    ASSERT_TRUE(QLX_CONTROL(1, k.command, 0, &k.speed, nullptr, Completion, 0));
    EXPECT_EQ(Status(1).status, k.bits);
    for (int s = 1; s <= 3; ++s) {
      Run(1000);
      // Both counts are unsigned and would wrap when the unit runs backwards, so they are widened
      // before subtracting.
      EXPECT_EQ(i64(Pos()) - i64(start), i64(k.framesPerSecond) * s) << k.command << " " << k.speed << " " << s;
    }
  }
  // Shuttle 0 stands still.
  f32 zero = 0;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_SHUTTLE, 0, &zero, nullptr, Completion, 0));
  u32 at = Pos();
  Run(1000);
  EXPECT_EQ(Pos(), at);
  EXPECT_EQ(Status(1).status, QLX_ST_STILL);
}

TEST_F(QlxSim, ShuttleBackwardsStopsAtTheInPointAndGoesIdle) {
  CLIPSELECTION pts{};
  // The flags name the fields that count. In point and position are 2 seconds apart, which leaves
  // 50 frames to run back.
  pts.flags = QLX_SEL_IN | QLX_SEL_POSITION;
  pts.in = SMPTE_MAKE(0, 0, 10, 0);
  pts.position = SMPTE_MAKE(0, 0, 12, 0);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_SET_POINTS, 0, &pts, nullptr, Completion, 0));
  f32 speed = -50;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_SHUTTLE, 0, &speed, nullptr, Completion, 0));
  Run(200);  // 5 frames of time, 20 frames back
  EXPECT_EQ(Pos(), 12u * 25 - 20);
  // Another 400 ms would be 40 frames back, but only 30 are left, so the unit must stop exactly on
  // the in point.
  Run(400);
  EXPECT_EQ(Status(1).position, pts.in);
  EXPECT_EQ(Status(1).status, QLX_ST_IDLE);
  Run(1000);
  EXPECT_EQ(Status(1).position, pts.in);
}

TEST_F(QlxSim, PlayWithTheDefaultOutPointNeverStopsAndStepWraps) {
  SMPTERec last = Status(1).out;
  EXPECT_EQ(SMPTE_TIME2FRAMES(&last), 24u * 3600 * 25 - 1);
  Go(1, SMPTE_MAKE(0, 0, 10, 0));
  // The fake clock stands still until Run, so the time read here is also the time at which Play
  // starts.
  ZKT began{};
  ZKT_GET(&began);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0));
  Run(60000);
  EXPECT_EQ(Pos(), 70u * 25);
  EXPECT_EQ(Status(1).status, QLX_ST_PLAYING);
  EXPECT_EQ(Status(1).time2, began.time);  // the time of day the play began

  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 0));
  EXPECT_EQ(Status(1).status, QLX_ST_IDLE);
  Go(1, SMPTE_MAKE(0, 0, 0, 2));
  i16 back = -5;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STEP, 0, &back, nullptr, Completion, 0));
  // From frame 2 five steps back give -3, which wraps round midnight to 2160000 - 3.
  EXPECT_EQ(Pos(), 24u * 3600 * 25 - 3);
}

TEST_F(QlxSim, GotoKeepsPlayingOnlyWhenAsked) {
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0));
  CLIPSELECTION sel{};
  sel.flags = QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING;
  sel.position = SMPTE_MAKE(0, 5, 0, 0);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_GOTO, 0, &sel, nullptr, Completion, 0));
  Run(1000);
  EXPECT_EQ(Pos(), 5u * 60 * 25 + 25);
  EXPECT_EQ(Status(1).status, QLX_ST_PLAYING);
  // The same jump without the flag: the position stays on the target even after a second has
  // passed.
  sel.flags = QLX_SEL_POSITION;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_GOTO, 0, &sel, nullptr, Completion, 0));
  Run(1000);
  EXPECT_EQ(Pos(), 5u * 60 * 25);
  EXPECT_EQ(Status(1).status, QLX_ST_STILL);
}

TEST_F(QlxSim, RecordOnTypesWithoutRecordClipsCountsUpFromZero) {
  // Types 14, 6 and 3 keep no clips: Open Clip (Play) is refused, recording
  // moves without a record clip.
  for (u16 type : {14, 6, 3}) {
    u32 id = 10 + type;
    // The simulation flag puts types 6 and 3 on the simulation player too, instead of a driver of
    // their own.
    ASSERT_NE(Add(Unit(type, id, "Rec", QLX_SETUP_SIMULATION)), nullptr);
    gDone.clear();
    Go(id, SMPTE_MAKE(1, 0, 0, 0));
    CLIPSPEC c = Clip("Take 1");
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
    // The call itself returned true, as the command was accepted; the refusal shows only in the
    // completion.
    EXPECT_EQ(gDone.back().result, -1);
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_OPEN_RECORD, 0, &c, nullptr, Completion, 0));
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_RECORD_ON, 0, nullptr, nullptr, Completion, 0));
    EXPECT_EQ(gDone.back().result, 0);
    EXPECT_EQ(gDone.back().dataSize, 0u);
    EXPECT_EQ(Status(id).status, QLX_ST_RECORDING);
    Run(2000);
    // Recording began at 0 and not at the hour set by Go: 2 seconds * 25 = 50.
    EXPECT_EQ(Pos(id), 50u) << type;
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_RECORD_OFF, 0, nullptr, nullptr, Completion, 0));
    EXPECT_EQ(gDone.back().result, 0);
    Run(1000);
    EXPECT_EQ(Pos(id), 50u);
    EXPECT_EQ(Status(id).status, QLX_ST_IDLE);
  }
}

TEST_F(QlxSim, RecordClipOfOtherTypesIsOpenedFilledAndClosed) {
  ASSERT_NE(Add(Unit(kRec, 2, "Sim VDCP", QLX_SETUP_SIMULATION)), nullptr);
  CLIPSPEC c = Clip("Take 2");
  c.selection.flags = QLX_SEL_OUT;
  c.selection.out = SMPTE_MAKE(0, 1, 0, 0);
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_RECORD, 0, &c, nullptr, Completion, 0));
  // The completion of Open Record hands back the clip reference that the later record commands
  // pass along.
  u32 ref = gDone.back().dataWord;
  EXPECT_NE(ref, 0u);
  EXPECT_EQ(Status(2).recordClipCount, 1);
  EXPECT_EQ(Status(2).recordClip.ref, ref);
  EXPECT_EQ(Logged("[QLX] Simulation VTR: Open for Record"), 1);
  EXPECT_EQ(Logged("\"Take 2\"\" Max: 00:01:00:00 @ Sim VDCP"), 1);
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_RECORD_ON, ref, nullptr, nullptr, Completion, 0));
  ASSERT_EQ(gDone.back().dataSize, sizeof(CLIPSPEC));
  Run(1000);
  EXPECT_EQ(Pos(2), 25u);
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_RECORD_OFF, ref, nullptr, nullptr, Completion, 0));
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_CLOSE_RECORD, ref, nullptr, nullptr, Completion, 0));
  // The size has to be asserted before the copy below, which would otherwise read past the end of
  // a shorter answer.
  ASSERT_EQ(gDone.back().dataSize, sizeof(CLIPSPEC));
  CLIPSPEC closed;
  std::memcpy(&closed, gDone.back().data.data(), sizeof closed);
  // Only an out point was given on opening. The closed clip carries both points, and they span the
  // one second recorded.
  EXPECT_EQ(closed.selection.flags, QLX_SEL_IN | QLX_SEL_OUT);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&closed.selection.out) - SMPTE_TIME2FRAMES(&closed.selection.in), 25u);
  EXPECT_EQ(Status(2).recordClipCount, 0);
  EXPECT_TRUE(Status(2).condition & QLX_COND_NO_MEDIA);
  // Now a play clip may open; its CD-track in point moves the position.
  CLIPSPEC track = Clip("Track 3");
  track.flags |= QLX_CLIP_SELECTION;
  track.selection.flags = QLX_SEL_IN;
  track.selection.in = SMPTE_MAKE(0, 3, 0, 0);
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &track, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, 0);
  EXPECT_EQ(Status(2).position, track.selection.in);
  EXPECT_EQ(Status(2).playClipCount, 1);
  EXPECT_FALSE(Status(2).condition & QLX_COND_NO_MEDIA);
}

TEST_F(QlxSim, FollowerTakesTheOtherPositionButNeverFollowsItself) {
  ASSERT_NE(Add(Unit(14, 2, "Leader")), nullptr);
  Go(2, SMPTE_MAKE(0, 0, 20, 0));
  // Passed as raw bytes: the leader's id, then an offset in frames. The leader stands at 20 * 25 =
  // 500, so the follower belongs at 475, or 19 seconds.
  struct { u32 id; i32 offset; } follow{2, -25};
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_FOLLOW, 0, &follow, nullptr, Completion, 0));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0));
  Run(1000);
  EXPECT_EQ(Pos(1), 19u * 25);
  follow.id = 1;
  // Following itself is accepted by the call, but the position must then hold still.
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_FOLLOW, 0, &follow, nullptr, Completion, 0));
  u32 at = Pos(1);
  Run(1000);
  EXPECT_EQ(Pos(1), at);
}

TEST_F(QlxSim, AbortIsRefusedSoWaitingCommandsStayAndEjectClearsNoMediaLater) {
  QLX_WHEN w{0, {SMPTE_MAKE(23, 0, 0, 0), ZKT_GDN_2040}, 0};
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 9));
  // The refused abort returns false and makes no completion, and the waiting Play is not completed
  // either.
  EXPECT_FALSE(QLX_CONTROL(1, QLX_CMD_ABORT, 0, nullptr, nullptr, Completion, 0));
  EXPECT_TRUE(gDone.empty());
  // Unknown commands are refused: the completion gets -1.
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLIPLIST, 0, nullptr, nullptr, Completion, 0));
  Run(11000);  // also lets the timed Play give up waiting
  Pass(3);
  ASSERT_GE(gDone.size(), 2u);
  // Play was queued first, so it completes first, and the unknown command behind it has to wait
  // for its -1.
  EXPECT_EQ(gDone[0].user, 9u);
  EXPECT_EQ(gDone[0].result, 0);
  EXPECT_EQ(gDone[1].result, -1);

  // Closing a recording sets the no-media condition even though no clip was opened.
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLOSE_RECORD, 0, nullptr, nullptr, Completion, 0));
  EXPECT_TRUE(Status(1).condition & QLX_COND_NO_MEDIA);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_EJECT, 0, nullptr, nullptr, Completion, 0));
  // Eject clears the condition with a delay: it still holds after 9 seconds and is gone after
  // 10.1.
  Run(9000);
  EXPECT_TRUE(Status(1).condition & QLX_COND_NO_MEDIA);
  Run(1100);
  EXPECT_FALSE(Status(1).condition & QLX_COND_NO_MEDIA);
}

}  // namespace
}  // namespace qlxtest
