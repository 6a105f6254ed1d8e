// Soup sessions on the simulated KONA card with real DV clips: opening a
// clip (messages 3 then 8), the transport command table with its deferred
// completions, step and shuttle limits, playing to the end, a loop range,
// and closing (also forced, while the file is still opening).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "soup_clips.h"
#include "soup_kona_support.h"

namespace {

using namespace soupkona;

struct Heard {
  u32 message, subKind;
  u64 length;
  bool session;
};
std::vector<Heard> gHeard;

void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_* s, u32 message, u32 subKind, const void* pointer, i32, u32, u32) {
  if (message == SOUP_MESSAGE_STATUS) return;
  u64 length = 0;
  if (message == SOUP_MESSAGE_PLAYOUT_OPENED && pointer) std::memcpy(&length, pointer, sizeof length);
  gHeard.push_back({message, subKind, length, s != nullptr});
}

std::vector<u32> Said(const std::vector<Heard>& h) {
  std::vector<u32> out;
  for (const Heard& x : h) out.push_back(x.message);
  return out;
}

class SoupSession : public SoupKona {
 protected:
  void SetUp() override {
    SoupKona::SetUp();
    gHeard.clear();
    StartSoup();
    out_ = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
    ASSERT_NE(out_, nullptr);
    preset_ = PlayoutPreset(out_, true);
    player_ = SOUP_PLAYER_CREATE(0, Owner, 7, nullptr, nullptr);
    ASSERT_NE(player_, nullptr);
  }
  SOUP_SESSION_PARAMS Params() const {
    SOUP_SESSION_PARAMS p{};
    p.playoutPreset = SUID_VALUE(preset_->id);
    return p;
  }
  // A playout session of a clip of n frames, open (message 3 seen).
  _SOUP_PLAYER_SESSION_* Open(u32 frames, SOUP_SESSION_PARAMS p) {
    ZK_FSPEC location;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(frames).c_str(), &location));
    _SOUP_PLAYER_SESSION_* s = SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &p, 42);
    if (s) PassUntil([] { return Heard(SOUP_MESSAGE_PLAYOUT_OPENED); }, Pass);
    return s;
  }
  _SOUP_PLAYER_SESSION_* Open(u32 frames) { return Open(frames, Params()); }
  static bool Heard(u32 message) {
    for (const auto& h : gHeard)
      if (h.message == message) return true;
    return false;
  }
  // The main loop reads ahead while the card runs `frames` frames.
  static void Pass() {
    MainLoop(1);
    zkmedia::Pass();
  }
  void Play(u32 frames) { PlayFrames(frames, Pass); }
  // Card-frame hash -> clip frame number, for a clip of n frames.
  static std::map<u64, u32> FrameHashes(u32 frames) {
    const std::vector<u8> clip = zkmedia::Bytes(soupclips::Clip(frames));
    std::map<u64, u32> out;
    for (u32 n = 0; n < frames; ++n) {
      std::vector<u8> card(829440);
      for (size_t i = 0; i < card.size(); i += 2) card[i] = 0x80, card[i + 1] = 0x10;
      std::memcpy(card.data(), clip.data() + size_t(n) * 144000, 144000);
      out[KONA_SIM_HASH(card.data(), card.size())] = n;
    }
    return out;
  }
  // The clip frames the card showed, repeats folded.
  static std::vector<u32> Shown(u32 frames) {
    const auto hashes = FrameHashes(frames);
    std::vector<u32> seen;
    for (const auto& r : KONA_SIM_OUTPUT_RECORDS(0, 1)) {
      auto it = hashes.find(r.hash);
      if (r.dropped || it == hashes.end()) continue;
      if (seen.empty() || seen.back() != it->second) seen.push_back(it->second);
    }
    return seen;
  }
  // Plays the open 10-frame clip for 30 frames: the clip once, in order; the
  // last frame stands still at the end, shown with its first field twice (so
  // not among the hashes of whole frames).
  void ExpectPlaysToTheEndAndStands(_SOUP_PLAYER_SESSION_* s) {
    ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
    EXPECT_EQ(player_->state, SOUP_STATE_PLAYING);
    Play(30);
    EXPECT_EQ(Shown(10), (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s->position, 9u);
    EXPECT_EQ(player_->state, SOUP_STATE_STILL);
    EXPECT_EQ(player_->speed, 0.f);
    EXPECT_TRUE(player_->atEnd);
  }
  void SetPosition(_SOUP_PLAYER_SESSION_* s, u64 at) {
    ZK_ASYNC_CRITSECT_ENTER(player_->lock);
    s->position = at;
    ZK_ASYNC_CRITSECT_LEAVE(player_->lock);
  }
  void TearDown() override {
    gAutoStep = 33;
    if (player_) SOUP_PLAYER_DISPOSE(&player_);
    gAutoStep = 0;
    SoupKona::TearDown();
  }

  _SOUP_CHANNEL_* out_ = nullptr;
  _SOUP_PRESET_* preset_ = nullptr;
};

TEST_F(SoupSession, AClipOpensStillWithItsLengthThenPlaysInOrderToItsEndAndStands) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Said(gHeard), (std::vector<u32>{SOUP_MESSAGE_PLAYOUT_OPENED, SOUP_MESSAGE_FROM_MAIN}));
  EXPECT_EQ(gHeard[0].subKind, 5u);
  EXPECT_EQ(gHeard[0].length, 10u);
  EXPECT_TRUE(gHeard[0].session);
  EXPECT_FALSE(gHeard[1].session);  // "playing from main" names no session
  EXPECT_EQ(player_->current, s);
  EXPECT_EQ(player_->state, SOUP_STATE_STILL);
  EXPECT_EQ(s->reference, 42u);

  ExpectPlaysToTheEndAndStands(s);
}

// An out point past the file's last frame (a clip listed longer than its
// recording turned out) plays the file and stands on its last frame.
TEST_F(SoupSession, AnOutPointPastTheFileStandsOnTheLastFrame) {
  SOUP_SESSION_PARAMS p = Params();
  p.endFrame = 25;
  _SOUP_PLAYER_SESSION_* s = Open(10, p);
  ASSERT_NE(s, nullptr);
  ExpectPlaysToTheEndAndStands(s);
}

TEST_F(SoupSession, OpensThatCannotStartAnswerZeroAndLeaveNoSession) {
  SOUP_SESSION_PARAMS none{};  // no preset chosen and none selected
  ZK_FSPEC location;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(10).c_str(), &location));
  EXPECT_EQ(SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &none, 1), nullptr);
  EXPECT_EQ(SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, nullptr, 1), nullptr);
  SOUP_SESSION_PARAMS p = Params();
  p.playoutPreset = 0x1234;  // no such preset: the selected one, and none is
  EXPECT_EQ(SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &p, 1), nullptr);
  MainLoop();
  EXPECT_EQ(player_->sessions, nullptr);
  EXPECT_TRUE(gHeard.empty());
  // A file that is not there fails later: message 4, and the session goes.
  ZK_FSPEC missing;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "missing.dv").c_str(), &missing));
  p = Params();
  ASSERT_NE(SOUP_PLAYER_SESSION_OPEN(player_, &missing, 0, &p, 1), nullptr);
  EXPECT_TRUE(PassUntil([&] { return player_->sessions == nullptr; }, Pass));
  EXPECT_EQ(Said(gHeard), (std::vector<u32>{SOUP_MESSAGE_OPEN_FAILED}));
  // An index chooses by position (the preset is the first and only one).
  p = SOUP_SESSION_PARAMS{};
  p.presetIndex = 1;
  EXPECT_NE(SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &p, 1), nullptr);
}

TEST_F(SoupSession, CommandsAnswerByDirectionAndCompleteTwoAsyncPassesLater) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  MainLoop();
  struct Case {
    u32 command;
    u8 taken;
  } cases[] = {
      {SOUP_CMD_PLAY, 1},       {SOUP_CMD_RECORD, 0},   {SOUP_CMD_RECORD_STOP, 0}, {SOUP_CMD_PRESET_TC, 1},
      {SOUP_CMD_STILL, 1},      {SOUP_CMD_UNSELECT, 1}, {SOUP_CMD_CUE_START, 1},   {SOUP_CMD_CUE, 1},
      {SOUP_CMD_SHUTTLE, 1},    {SOUP_CMD_STEP, 1},     {SOUP_CMD_END_FRAME, 1},   {SOUP_CMD_RESELECT, 1},
      {0, 1},                   {14, 1},
  };
  const u64 frame = 3;
  for (const Case& c : cases) {
    gHeard.clear();
    EXPECT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, nullptr, c.command, 0, &frame), 0) << c.command;
    EXPECT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, c.command, 0, &frame), c.taken) << c.command;
    EXPECT_TRUE(gHeard.empty()) << c.command;  // never inside the call
    _ZK_ASYNC_TASKS(0);
    EXPECT_TRUE(gHeard.empty()) << c.command;
    _ZK_ASYNC_TASKS(0);
    const std::vector<u32> want = c.taken ? std::vector<u32>{SOUP_MESSAGE_COMMAND_DONE} : std::vector<u32>{};
    EXPECT_EQ(Said(gHeard), want) << c.command;
  }
  // Re-create: no session needed, no completion; the streams go.
  gHeard.clear();
  gAutoStep = 33;  // the card's close waits for its worker
  EXPECT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, nullptr, SOUP_CMD_RECREATE, 0, nullptr), 1);
  gAutoStep = 0;
  for (int i = 0; i < 4; ++i) _ZK_ASYNC_TASKS(0);
  EXPECT_TRUE(gHeard.empty());
  EXPECT_EQ(player_->playoutStream, nullptr);
  EXPECT_NE(player_->idlePlayoutDeadline, 0u);
}

TEST_F(SoupSession, CueGotoAndStepMoveOnlyTheCurrentSession) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_UNSELECT, 0, nullptr), 1);
  EXPECT_EQ(player_->current, nullptr);
  EXPECT_EQ(player_->state, SOUP_STATE_IDLE);
  const u64 frame = 4;
  for (u32 c : {SOUP_CMD_CUE_START, SOUP_CMD_CUE, SOUP_CMD_STEP}) {
    EXPECT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, c, 2, &frame), 1);
    EXPECT_FALSE(s->cuePending) << c;
  }
  // Still makes it current; then the goto cues.
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_STILL, 0, nullptr), 1);
  EXPECT_EQ(player_->current, s);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_CUE, 0, &frame), 1);
  EXPECT_TRUE(s->cuePending);
  EXPECT_EQ(s->cueTarget, 4u);
  // Playing from there starts at the cued frame.
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  Play(10);
  std::vector<u32> seen = Shown(10);
  // Frame 0 may show while the cued frame is still being read; 1 to 3 never.
  if (!seen.empty() && seen.front() == 0) seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<u32>{4, 5, 6, 7, 8}));
}

TEST_F(SoupSession, StepAndShuttleStayInsideTheirLimits) {
  SOUP_SESSION_PARAMS p = Params();
  p.firstFrame = 2;
  p.endFrame = 100;
  _SOUP_PLAYER_SESSION_* s = Open(120, p);
  ASSERT_NE(s, nullptr);
  struct Step {
    u64 at;
    f32 by;
    u64 to;
  } steps[] = {{98, 5, 99}, {5, -5, 2}, {20, -5, 15}, {3, -1.5f, 2}, {50, 2.9f, 52}, {99, 1, 99}};
  for (const Step& c : steps) {
    SetPosition(s, c.at);
    ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_STEP, c.by, nullptr), 1);
    EXPECT_EQ(s->cueTarget, c.to) << c.at << " " << c.by;
    EXPECT_TRUE(s->cuePending);
    EXPECT_EQ(player_->state, SOUP_STATE_STILL);
  }
  struct Shuttle {
    f32 value, speed;
    u32 state;
  } shuttles[] = {{1000, 500, SOUP_STATE_SHUTTLE}, {-1000, -500, SOUP_STATE_SHUTTLE},
                  {0, 0, SOUP_STATE_STILL}, {50, 30, SOUP_STATE_SHUTTLE}};
  for (const Shuttle& c : shuttles) {
    ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_SHUTTLE, c.value, nullptr), 1);
    EXPECT_FLOAT_EQ(player_->speed, c.speed) << c.value;
    EXPECT_EQ(player_->state, c.state) << c.value;
  }
}

TEST_F(SoupSession, ALoopRangePlaysItsFramesOverAndOver) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SOUP_PLAYER_SESSION_ADD_LOOP(player_, s, 2, 5, 0), 1);
  EXPECT_EQ(s->playMode, SOUP_PLAY_LOOP_RANGE);
  const u64 start = 2;
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_CUE, 0, &start), 1);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  Play(30);
  std::vector<u32> seen = Shown(10);
  // Drop what the card showed before the cue landed.
  while (!seen.empty() && seen.front() != 2) seen.erase(seen.begin());
  ASSERT_GE(seen.size(), 9u) << ::testing::PrintToString(Shown(10));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 2 + i % 3) << i;
  EXPECT_EQ(player_->state, SOUP_STATE_PLAYING);  // a loop never reaches the end
  // A reselect lets the clip run on past the range, to its end.
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_RESELECT, 0, nullptr), 1);
  EXPECT_TRUE(s->reselect);
  Play(20);
  EXPECT_FALSE(s->reselect);  // taken by a frame request
  EXPECT_EQ(s->position, 9u);
  EXPECT_EQ(player_->state, SOUP_STATE_STILL);
}

TEST_F(SoupSession, CloseEndsWithClipClosedAndAForcedCloseLeavesNoHookBehind) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  Play(4);
  gHeard.clear();
  EXPECT_EQ(SOUP_PLAYER_SESSION_CLOSE(player_, nullptr, 0), 0);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CLOSE(player_, s, 0), 1);
  EXPECT_EQ(player_->current, nullptr);
  EXPECT_TRUE(PassUntil([&] { return player_->sessions == nullptr; }, Pass));
  // The command's completion of the play came before; the close ends with 6.
  ASSERT_FALSE(gHeard.empty());
  EXPECT_EQ(Said(gHeard).back(), SOUP_MESSAGE_CLIP_CLOSED);

  // Forced while its file opens and reads: nothing reaches it afterwards.
  gHeard.clear();
  ZK_FSPEC location;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(10).c_str(), &location));
  SOUP_SESSION_PARAMS p = Params();
  _SOUP_PLAYER_SESSION_* t = SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &p, 1);
  ASSERT_NE(t, nullptr);
  SOUP_PLAYER_SESSION_CONTROL(player_, t, SOUP_CMD_PLAY, 0, nullptr);
  gAutoStep = 33;
  SOUP_PLAYER_DISPOSE(&player_);
  gAutoStep = 0;
  for (int i = 0; i < 20; ++i) Pass();
  EXPECT_TRUE(gHeard.empty());
}

}  // namespace
