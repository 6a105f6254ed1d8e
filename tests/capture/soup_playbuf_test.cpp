// Play buffers over raw DV clips the test makes: the transport rules of the
// current frame (repeat, wrap, cue, seek, countdown, underruns), read
// errors, abort and disposal, the decoder's sample requests, and the audio
// copied into the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/soup/internal.h"
#include "soup_clips.h"
#include "platform/clock/clock.h"

namespace {

using namespace zkmedia;

using soupclips::Clip;
using soupclips::gBuf;
using soupclips::gFailFrame;
using soupclips::gFailStatus;

struct Answer {
  u32 transcoder, size, request;
  u64 sample;
};
std::vector<Answer> gAnswers;
u8 Answerer(u32 transcoder, u32 size, MEM_OBJ*, const MEDIA_FRAME_METADATA* md, u32 request) {
  gAnswers.push_back({transcoder, size, request, md ? md->sampleNumber : 0});
  return 1;
}

class PlayBuffer : public DffTest {
 protected:
  void SetUp() override {
    DffTest::SetUp();
    PLAT_CLOCK_FAKE_SET(1'000'000, 0, 0, 0);
    pool_ = _SOUP_POOL_NEW(100);
    gSOUP_RETURN_REQUESTED_SAMPLE = Answerer;
    gAnswers.clear();
    gFailFrame = ~0ull;
  }
  void TearDown() override {
    SOUP_PLAY_BUFFER_DISPOSE(&b_);
    gBuf = nullptr;
    if (file_) CloseAndWait(&file_);
    _SOUP_POOL_RELEASE(&pool_);
    gSOUP_RETURN_REQUESTED_SAMPLE = nullptr;
    PLAT_CLOCK_FAKE_OFF();
    DffTest::TearDown();
  }
  // The output format of a 625 KONA channel: 8 channels of 32 bits.
  static _DEF_DATADESCRIPTION_ Output(u32 samples = 1920) {
    _DEF_DATADESCRIPTION_ d{};
    DEF_DATADESCRIPTION_INIT(&d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), 1);
    d.width = 720;
    d.height = 576;
    d.colourSpace = 10;
    d.channels = 8;
    d.bitsPerSample = 32;
    d.sampleRate = DEF_RATE_48K;
    d.samplesPerFrame = samples;
    d.audioFormat = FOURCC("twos");
    d.audioBytesPerFrame = 8 * samples * 4;
    return d;
  }
  // A buffer of `slots` frames over the clip, every frame as read.
  void Make(u32 frames, u16 slots, u64 loopStart = 0, u64 loopEnd = 0, u32 flags = SOUP_PB_RAW,
            _SOUP_PLAY_BUFFER_* fallback = nullptr, bool fill = true) {
    file_ = soupclips::Open(frames);
    ASSERT_NE(file_, nullptr);
    const _DEF_DATADESCRIPTION_ out = Output();
    ASSERT_EQ(SOUP_PLAY_BUFFER_CREATE(&b_, pool_, 0, slots, &out, 0, 0, flags, fallback), 1);
    gBuf = &b_;
    ASSERT_EQ(SOUP_PLAY_BUFFER_FILL_BY_DFF(&b_, file_, 0, 0, loopStart, loopEnd), 1);
    if (fill) Fill();
  }
  // Idle passes until no read is outstanding and the ready marks are set.
  void Fill() {
    ASSERT_TRUE(PumpUntil([&] { return !SOUP_PLAY_BUFFER_IDLE(&b_, 1) && AllReadable(); }));
    SOUP_PLAY_BUFFER_IDLE(&b_, 1);
  }
  bool AllReadable() {
    for (u16 i = 0; i < b_.count; ++i) {
      const SOUP_FRAME_SLOT& s = b_.slots[i];
      if (!s.ready && !(s.state & SOUP_SLOT_FAILED) && s.frame < b_.endFrame) {
        if (s.state & SOUP_SLOT_PICTURE) continue;  // marked at the next pass
        return false;
      }
    }
    return true;
  }
  SOUP_FRAME_REQUEST Ask(f32 speed, u16 mode = SOUP_PLAY_NORMAL, i64 cue = -1, u8 reselect = 0) {
    SOUP_FRAME_REQUEST r{};
    r.speed = speed;
    r.playMode = mode;
    r.reselected = reselect;
    if (cue >= 0) {
      r.cue = 1;
      r.cueTarget = u64(cue);
    }
    last_ = SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&b_, &r);
    return r;
  }
  // The frames served by n requests, filling between them when asked.
  std::vector<u64> Serve(u32 n, f32 speed, u16 mode = SOUP_PLAY_NORMAL, bool fill = true) {
    std::vector<u64> out;
    for (u32 i = 0; i < n; ++i) {
      out.push_back(Ask(speed, mode).frame);
      if (fill) Fill();
    }
    return out;
  }
  std::vector<u64> Wanted(u32 n) const { return std::vector<u64>(b_.wanted, b_.wanted + n); }

  _SOUP_PLAY_BUFFER_ b_{};
  DFF_FILE* file_ = nullptr;
  MEM_OBJ_POOL_REC* pool_ = nullptr;
  u8 last_ = 0;
};

std::vector<u64> Repeat(std::initializer_list<std::pair<u64, u32>> runs) {
  std::vector<u64> out;
  for (auto [f, n] : runs) out.insert(out.end(), n, f);
  return out;
}

TEST_F(PlayBuffer, AShortClipKeepsOneSlotAFrameAndPlaysToItsEndOrWraps) {
  Make(3, 25);
  EXPECT_EQ(b_.count, 3);
  SOUP_FRAME_REQUEST r = Ask(100);
  EXPECT_EQ(r.frame, 0u);
  EXPECT_EQ(r.videoSize, 144000u);
  const std::vector<u8> file = Bytes(Clip(3));
  EXPECT_EQ(std::memcmp(r.video, file.data(), 144000), 0);
  EXPECT_EQ(Serve(4, 100), (std::vector<u64>{1, 2, 2, 2}));
  r = Ask(100);
  EXPECT_TRUE(r.atEnd);
  EXPECT_TRUE(r.still);
  EXPECT_EQ(std::memcmp(r.video, file.data() + 2 * 144000, 144000), 0);
  // Loop mode wraps without an end.
  SOUP_PLAY_BUFFER_DISPOSE(&b_);
  CloseAndWait(&file_);
  Make(3, 25);
  std::vector<u64> seen;
  bool ended = false;
  for (int i = 0; i < 7; ++i) {
    r = Ask(100, SOUP_PLAY_LOOP);
    seen.push_back(r.frame);
    ended |= r.atEnd;
    Fill();
  }
  EXPECT_EQ(seen, (std::vector<u64>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_FALSE(ended);
}

TEST_F(PlayBuffer, SlowSpeedsServeEachFrameAgainAndFastOnesStepTheWindow) {
  struct Case {
    f32 speed;
    u32 times;
  };
  for (const Case c : {Case{50, 6}, Case{10, 10}}) {
    SCOPED_TRACE(c.speed);
    Make(10, 10);
    EXPECT_EQ(Serve(3 * c.times, c.speed), Repeat({{0, c.times}, {1, c.times}, {2, c.times}}));
    SOUP_PLAY_BUFFER_DISPOSE(&b_);
    CloseAndWait(&file_);
  }
  Make(10, 10);
  Ask(200);
  EXPECT_EQ(Wanted(2), (std::vector<u64>{0, 8}));
  ASSERT_NE(b_.next, nullptr);
  EXPECT_EQ(b_.next->frame, 8u);
  EXPECT_EQ(Ask(200).frame, 8u);
  Ask(0, SOUP_PLAY_NORMAL, 9);
  Fill();
  EXPECT_EQ(Ask(0).frame, 9u);
  Ask(-150);
  EXPECT_EQ(Wanted(2), (std::vector<u64>{9, 3}));
  EXPECT_EQ(Ask(-150).frame, 3u);
}

TEST_F(PlayBuffer, ALoopRangeWrapsUntilAReselectLetsItRunToTheEnd) {
  Make(10, 10, 2, 5);
  EXPECT_EQ(Serve(9, 100, SOUP_PLAY_LOOP_RANGE), (std::vector<u64>{0, 1, 2, 3, 4, 2, 3, 4, 2}));
  Ask(100, SOUP_PLAY_LOOP_RANGE, -1, 1);  // the reselect
  Fill();
  EXPECT_EQ(Serve(8, 100, SOUP_PLAY_LOOP_RANGE), (std::vector<u64>{4, 5, 6, 7, 8, 9, 9, 9}));
}

TEST_F(PlayBuffer, CuesSwitchInsideTheRingAndSeekOutsideIt) {
  Make(10, 4);
  EXPECT_EQ(Ask(0).frame, 0u);
  Ask(0, SOUP_PLAY_NORMAL, 2);  // held in a slot: next request
  EXPECT_EQ(Ask(0).frame, 2u);
  Ask(0, SOUP_PLAY_NORMAL, 8);  // not buffered: the current picture stays
  EXPECT_TRUE(b_.seekPending || b_.next);
  EXPECT_EQ(Ask(0).frame, 2u);
  Fill();
  Ask(0);
  Fill();
  EXPECT_EQ(Ask(0).frame, 8u);
  // A target at or past the last frame cues the last one.
  Ask(0, SOUP_PLAY_NORMAL, 10 + 10000);
  Fill();
  Ask(0);
  Fill();
  EXPECT_EQ(Ask(0).frame, 9u);
  EXPECT_EQ(b_.countdown, 0u);
}

TEST_F(PlayBuffer, AFarCueCountsDownAtFrameZero) {
  Make(10, 4);
  Ask(100, SOUP_PLAY_NORMAL, 10 + 10001);
  EXPECT_EQ(b_.countdown, 125u);
  Fill();
  Ask(100);
  Fill();
  // The countdown shows the second before midnight's end: one second less
  // the frames left, wrapping within the day.
  const u32 day = 24 * 3600 * 25;
  std::vector<u64> shown;
  for (int i = 0; i < 3; ++i) shown.push_back(Ask(100).frame);
  EXPECT_EQ(shown[0], u64(day + 25 - 124));
  EXPECT_EQ(shown[1], u64(day + 25 - 123));
  while (b_.countdown) Ask(100);
  EXPECT_EQ(b_.current->frame, 0u);
}

TEST_F(PlayBuffer, UnderrunsHoldTheFrameAndCountAtNormalSpeed) {
  Make(10, 4);
  EXPECT_EQ(Serve(6, 100, SOUP_PLAY_NORMAL, false), (std::vector<u64>{0, 1, 2, 3, 3, 3}));
  EXPECT_GE(b_.underruns, 2u);
  Fill();
  EXPECT_EQ(Ask(100).frame, 4u);
}

TEST_F(PlayBuffer, AReadFailingWithMinus50ShowsTheFallbackAndPausesReadsForOneSecond) {
  _SOUP_PLAY_BUFFER_ black{};
  const _DEF_DATADESCRIPTION_ out = Output();
  ASSERT_EQ(SOUP_PLAY_BUFFER_CREATE(&black, pool_, 0, 1, &out, 0, 0, 0, nullptr), 1);
  MEM_OBJ* pic = MEM_OBJ_NEW(nullptr, 64, 5);
  std::memset(MEM_OBJ_GET_BASE(pic), 0x10, 64);
  black.slots[0].picture = {pic, MEM_OBJ_GET_BASE(pic), 64};
  gFailFrame = 1;
  Make(10, 3, 0, 0, SOUP_PB_RAW, &black, false);
  ASSERT_TRUE(PumpUntil([&] {
    SOUP_PLAY_BUFFER_IDLE(&b_, 1);
    return b_.retryDeadline && !b_.pendingRead;
  }));
  SOUP_PLAY_BUFFER_IDLE(&b_, 1);
  // The buffer holds its own reference on the borrowed frame.
  SOUP_PLAY_BUFFER_DISPOSE(&black);
  ASSERT_TRUE(MEM_OBJ_CHECK(pic));
  EXPECT_NE(b_.retryDeadline, 0u);
  const SOUP_FRAME_SLOT* s1 = _SOUP_PLAY_BUFFER_FIND(&b_, 1);
  ASSERT_NE(s1, nullptr);
  EXPECT_TRUE(s1->ready);
  EXPECT_EQ(s1->picture.object, pic);
  EXPECT_EQ(b_.readErrors, 0u);
  EXPECT_EQ(Serve(3, 100, SOUP_PLAY_NORMAL, false), (std::vector<u64>{0, 1, 1}));
  // Reads wait for the second to pass.
  SOUP_PLAY_BUFFER_IDLE(&b_, 1);
  EXPECT_EQ(b_.pendingRead, nullptr);
  PLAT_CLOCK_FAKE_ADVANCE(1'100'000);
  SOUP_PLAY_BUFFER_IDLE(&b_, 1);
  EXPECT_NE(b_.pendingRead, nullptr);
  Fill();
  EXPECT_EQ(Serve(2, 100), (std::vector<u64>{2, 3}));
}

TEST_F(PlayBuffer, OtherReadErrorsFailTheSlotAndPlayoutHoldsTheFrameBefore) {
  gFailFrame = 1;
  gFailStatus = -36;
  Make(10, 3);
  gFailStatus = -50;
  EXPECT_EQ(b_.readErrors, 1u);
  EXPECT_EQ(Serve(3, 100), (std::vector<u64>{0, 0, 0}));
}

TEST_F(PlayBuffer, AnAbortedBufferIsDisposableOnceItsReadEndsOrThreeSecondsAfterwards) {
  Make(10, 3);
  SOUP_PLAY_BUFFER_ABORT(&b_);
  SOUP_FRAME_REQUEST r{};
  r.speed = 100;
  EXPECT_EQ(SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&b_, &r), 0);
  EXPECT_EQ(SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&b_), 1);
  // A transcoder that never answers.
  b_.decoderCount = 2;
  EXPECT_EQ(SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&b_), 0);
  PLAT_CLOCK_FAKE_ADVANCE(2'900'000);
  EXPECT_EQ(SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&b_), 0);
  PLAT_CLOCK_FAKE_ADVANCE(200'000);
  EXPECT_EQ(SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&b_), 1);
  EXPECT_EQ(LinesWith("Framebuffer Decode Timeout, aborting").size(), 1u);
  SOUP_PLAY_BUFFER_DISPOSE(&b_);
  SOUP_PLAY_BUFFER_DISPOSE(&b_);
  EXPECT_EQ(b_.slots, nullptr);
}

TEST_F(PlayBuffer, DecoderRequestsAreReadIntoTheSpareAndAReplacedOneIsAnsweredEmpty) {
  Make(10, 3);
  // Not in the ring: read into the spare slot by the main loop's pass and
  // answered with its bytes.
  SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(2, 6, 77, 0, b_.cookie, 9);
  EXPECT_TRUE(b_.requestPending);
  ASSERT_TRUE(PumpUntil([&] {
    SOUP_PLAY_BUFFER_IDLE(&b_, 1);
    return !gAnswers.empty();
  }));
  ASSERT_EQ(gAnswers.size(), 1u);
  EXPECT_EQ(gAnswers[0].request, 77u);
  EXPECT_EQ(gAnswers[0].size, 144000u);
  EXPECT_EQ(gAnswers[0].sample, 6u);
  EXPECT_EQ(gAnswers[0].transcoder, 9u);
  EXPECT_EQ(b_.requestPending, 0);
  // A second request while one waits: the first gets an empty answer.
  gAnswers.clear();
  b_.retryDeadline = PLAT_CLOCK_TICKS() + 600;  // hold the reads
  SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(2, 7, 78, 0, b_.cookie, 9);
  SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(3, 8, 79, 0, b_.cookie, 9);
  ASSERT_EQ(gAnswers.size(), 1u);
  EXPECT_EQ(gAnswers[0].request, 78u);
  EXPECT_EQ(gAnswers[0].size, 0u);
  EXPECT_EQ(LinesWith("Need to read for decoder already busy!").size(), 1u);
  b_.retryDeadline = 0;
  ASSERT_TRUE(PumpUntil([&] {
    SOUP_PLAY_BUFFER_IDLE(&b_, 1);
    return gAnswers.size() == 2;
  }));
  EXPECT_EQ(gAnswers[1].request, 79u);
  EXPECT_EQ(gAnswers[1].size, 0u);  // metadata only
  EXPECT_EQ(gAnswers[1].sample, 8u);
  // Message 1: the frame ended without output.
  b_.slots[1].state |= SOUP_SLOT_AT_TRANSCODER;
  b_.decoderCount = 1;
  SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(1, 0, 0, 1, b_.cookie, 9);
  EXPECT_EQ(b_.decoderCount, 0);
  EXPECT_TRUE(b_.slots[1].state & SOUP_SLOT_FAILED);
  EXPECT_EQ(b_.slots[1].picture.object, nullptr);
}

// The slot audio of one read: the file's own rate reaches the mapper, the
// copy stops at the slot's room, and a file without usable audio gives
// silence.
TEST_F(PlayBuffer, SlotAudioIsMappedAtTheFilesRateWithinTheSlotsRoom) {
  struct Case {
    const char* name;
    u32 outputSamples;  // the output's room
    u32 fileRate;       // 16.16, 0: none named
    u16 channels, bits;
    u32 fileSamples;
    u32 wantBytes;
  };
  const Case cases[] = {
      // 25 fps audio on a 525 output: the copy stops at its room.
      {"25 on 525", 1604, DEF_RATE_48K, 2, 16, 1920, (1604 * 32 + 100) / 32 * 32},
      // 44.1 kHz resampled to 48 kHz: 1764 samples become 1920.
      {"44.1 kHz", 1920, DEF_RATE_44K1, 2, 16, 1764, 1920 * 32},
      {"no rate", 1920, 0, 2, 16, 1920, 1920 * 32},
      {"no channels", 1920, DEF_RATE_48K, 0, 16, 1920, 1920 * 32},
      {"4 bits", 1920, DEF_RATE_48K, 2, 4, 1920, 1920 * 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DFF_FILE file{};
    file.description.channels = c.channels;
    file.description.bitsPerSample = c.bits;
    file.description.sampleRate = c.fileRate;
    file.description.audioFormat = FOURCC("sowt");
    const _DEF_DATADESCRIPTION_ out = Output(c.outputSamples);
    _SOUP_PLAY_BUFFER_ b{};
    ASSERT_EQ(SOUP_PLAY_BUFFER_CREATE(&b, pool_, 0, 1, &out, 0, 0, 0, nullptr), 1);
    b.file = &file;
    b.pendingRead = &b.slots[0];
    std::vector<i16> pcm(size_t(c.fileSamples) * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = i16(8000 * ((i / 2) % 50 < 25 ? 1 : -1));
    const u32 bytes = c.channels ? u32(pcm.size() * 2) : 0;
    SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(&b, pcm.data(), bytes ? bytes : 7680, 0, nullptr);
    const SOUP_FRAME_SLOT& s = b.slots[0];
    const u32 room = MEM_OBJ_GET_SIZE(s.audio.object);
    EXPECT_LE(s.audio.size, room);
    const bool silent = !c.channels || c.bits < 8;
    if (silent) {
      EXPECT_EQ(s.audio.size, out.audioBytesPerFrame);
      EXPECT_TRUE(std::all_of(static_cast<u8*>(s.audio.base), static_cast<u8*>(s.audio.base) + s.audio.size,
                              [](u8 v) { return v == 0; }));
    } else {
      EXPECT_NEAR(double(s.audio.size), double(c.wantBytes), 32.0 * 2);
      EXPECT_GT(s.audioLevels[0], 0);
    }
    b.pendingRead = nullptr;
    b.file = nullptr;
    SOUP_PLAY_BUFFER_DISPOSE(&b);
  }
}

// The back-end's thread takes frames while the main thread reads ahead.
TEST_F(PlayBuffer, AThreadTakesFramesAsFastAsTheBufferGivesThem) {
  Make(10, 4);
  std::atomic<bool> stop{false};
  std::atomic<size_t> changes{0};
  std::vector<u64> frames;  // the back-end's own until it is joined
  std::thread backend([&] {
    while (!stop) {
      SOUP_FRAME_REQUEST r{};
      r.speed = 100;
      r.playMode = SOUP_PLAY_LOOP;
      if (SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&b_, &r) && (frames.empty() || frames.back() != r.frame))
        frames.push_back(r.frame), ++changes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(PumpUntil([&] {
    SOUP_PLAY_BUFFER_IDLE(&b_, 1);
    return changes >= 25;
  }));
  stop = true;
  backend.join();
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], (frames[i - 1] + 1) % 10) << i;
}

}  // namespace
