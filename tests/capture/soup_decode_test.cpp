// Play buffers that decode through the registered video transcoder on the
// simulated KONA card: a DV clip and a movie of MPEG-4 video with B frames
// played by a session reach the card output as their decoded 4:2:2 frames,
// in order, and the drawn default frame goes through the transcoder as a
// drawing surface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "soup_clips.h"
#include "soup_mst_support.h"
#include "media/qtthing/qtthing.h"
#include "support/av_clip.h"

namespace {

using namespace soupkona;

// ffmpeg's decode of a clip into 2vuy frames of the card's size.
std::vector<std::vector<u8>> Reference(const std::string& clip, u32 frames) {
  const std::string out = clip + ".uyvy";
  const std::string cmd = "ffmpeg -v error -y -i " + zkmedia::Shell(clip) + " -f rawvideo -pix_fmt uyvy422 " +
                          zkmedia::Shell(out);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<u8> all = zkmedia::Bytes(out);
  std::vector<std::vector<u8>> r;
  for (u32 n = 0; n < frames && (n + 1) * 829440ull <= all.size(); ++n)
    r.emplace_back(all.begin() + n * 829440ll, all.begin() + (n + 1) * 829440ll);
  return r;
}

class SoupDecode : public SoupKonaTranscoders {
 protected:
  void SetUp() override {
    SoupKonaTranscoders::SetUp();
    out_ = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
    ASSERT_NE(out_, nullptr);
    preset_ = PlayoutPreset(out_, false);
    player_ = SOUP_PLAYER_CREATE(0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(player_, nullptr);
  }
  // One pass of the main loop, the movie layer's idle step included.
  static void Pass() {
    MainLoop(1);
    _ZK_QT_IDLE(0);
    zkmedia::Pass();
  }
  // A playout session of the clip, open.
  _SOUP_PLAYER_SESSION_* Open(u32 frames) { return Open(soupclips::Clip(frames)); }
  _SOUP_PLAYER_SESSION_* Open(const std::string& clip) {
    ZK_FSPEC location;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(clip.c_str(), &location));
    SOUP_SESSION_PARAMS p{};
    p.playoutPreset = SUID_VALUE(preset_->id);
    _SOUP_PLAYER_SESSION_* s = SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &p, 1);
    // A movie opens on the movie layer's thread: at most 10 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s && !s->mainOpen && std::chrono::steady_clock::now() < until) {
      Pass();
    }
    return s;
  }
  // Main-loop passes until every slot of the buffer holds its decoded
  // picture (the transcoder decodes on its own threads: at most 10 s).
  static bool Decoded(_SOUP_PLAY_BUFFER_* b) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      bool all = b->count > 0;
      for (u16 k = 0; k < b->count; ++k) all = all && b->slots[k].ready;
      if (all) return true;
      Pass();
    }
    return false;
  }
  // The main loop reads ahead while the card runs `frames` frames.
  static void Play(u32 frames) { PlayFrames(frames, Pass); }

  _SOUP_CHANNEL_* out_ = nullptr;
  _SOUP_PRESET_* preset_ = nullptr;
};

TEST_F(SoupDecode, ADvClipReachesTheCardAsItsDecodedFramesInOrder) {
  _SOUP_PLAYER_SESSION_* s = Open(10);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->mainOpen);
  _SOUP_PLAY_BUFFER_* b = &s->playBuffer;
  ASSERT_NE(b->transcoder, 0u);
  ASSERT_TRUE(Decoded(b));
  // Each slot holds a whole card frame in the output's format.
  for (u16 k = 0; k < b->count; ++k) {
    EXPECT_EQ(b->slots[k].picture.size, 829440u) << k;
    EXPECT_FALSE(b->slots[k].state & SOUP_SLOT_FAILED) << k;
  }
  const auto reference = Reference(soupclips::Clip(10), 10);
  ASSERT_EQ(reference.size(), 10u);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  Play(24);
  // The card shows ffmpeg's own decode of each frame, byte for byte, in
  // the clip's order (the last one stands, shown with its first field
  // twice, so not among whole frames).
  std::map<u64, u32> frames;
  for (u32 n = 0; n < reference.size(); ++n) frames[KONA_SIM_HASH(reference[n].data(), reference[n].size())] = n;
  std::vector<u32> seen;
  for (const auto& r : KONA_SIM_OUTPUT_RECORDS(0, 1)) {
    auto it = frames.find(r.hash);
    if (r.dropped || it == frames.end()) continue;
    if (seen.empty() || seen.back() != it->second) seen.push_back(it->second);
  }
  EXPECT_EQ(seen, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(b->readErrors, 0u);
}

// A QuickTime movie of MPEG-4 video with B frames: the transcoder's
// long-GOP decoder asks the play buffer for the samples each picture needs.
TEST_F(SoupDecode, ALongGopMovieReachesTheCardAsItsDecodedFramesInOrder) {
  const std::string clip = zkmedia::FixtureDir().str() + "/gop12.mov";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=440:r=48000 "
                         "-ac 2 -t 0.48 -c:v mpeg4 -g 12 -bf 2 -tag:v mp4v -pix_fmt yuv420p -c:a pcm_s16le " +
                         zkmedia::Shell(clip)).c_str()),
            0);
  _SOUP_PLAYER_SESSION_* s = Open(clip);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->mainOpen);
  _SOUP_PLAY_BUFFER_* b = &s->playBuffer;
  ASSERT_NE(b->transcoder, 0u);
  ASSERT_TRUE(Decoded(b));
  const auto reference = Reference(clip, 12);
  ASSERT_EQ(reference.size(), 12u);
  // Each slot holds the picture of its own frame.
  for (u16 k = 0; k < b->count; ++k) {
    SCOPED_TRACE(k);
    const SOUP_FRAME_SLOT& slot = b->slots[k];
    ASSERT_FALSE(slot.state & SOUP_SLOT_FAILED);
    ASSERT_EQ(slot.picture.size, 829440u);
    ASSERT_LT(slot.frame, 12u);
    EXPECT_GE(zktest::Psnr(static_cast<const u8*>(slot.picture.base), reference[slot.frame].data(), 829440), 30);
  }
  std::map<u64, u32> frames;
  for (u32 n = 0; n < reference.size(); ++n) frames[KONA_SIM_HASH(reference[n].data(), reference[n].size())] = n;
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  Play(28);
  std::vector<u32> seen;
  for (const auto& r : KONA_SIM_OUTPUT_RECORDS(0, 1)) {
    auto it = frames.find(r.hash);
    if (r.dropped || it == frames.end()) continue;
    if (seen.empty() || seen.back() != it->second) seen.push_back(it->second);
  }
  EXPECT_EQ(seen, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(b->readErrors, 0u);
}

TEST_F(SoupDecode, TheDefaultFrameIsDrawnThroughTheTranscoder) {
  _SOUP_STREAM_* stream = _SOUP_STREAM_CREATE(preset_->id.lo, preset_->id.hi, 0, nullptr, 6, player_);
  ASSERT_NE(stream, nullptr);
  _SOUP_PLAY_BUFFER_* b = stream->channels->defaultFrame;
  ASSERT_NE(b->transcoder, 0u);
  ASSERT_TRUE(Decoded(b));
  const SOUP_BUFFER_REF pic = b->slots[0].picture;
  ASSERT_EQ(pic.size, 829440u);
  const u8* px = static_cast<const u8*>(pic.base);
  // Black in 4:2:2, all over.
  u32 other = 0;
  for (u32 i = 0; i < pic.size; i += 2) other += px[i] != 0x80 || px[i + 1] != 0x10;
  EXPECT_EQ(other, 0u);
  Run();
  Step(2 * 8, 33);
  u32 shown = 0;
  const u64 want = KONA_SIM_HASH(px, pic.size);
  for (const auto& r : KONA_SIM_OUTPUT_RECORDS(0, 1)) shown += !r.dropped && r.hash == want;
  EXPECT_GE(shown, 6u);
}

}  // namespace
