/*
 * Plays small hand-made buffers through channels and checks what a device pulled from them, mostly
 * by reading back the samples in the file it wrote. With a stepped file device the test asks for
 * frames itself, so positions and completions can be checked to the frame. Two tests use devices
 * that pull on another thread and share state through atomics or a mutex. The last swaps in its
 * own opener and a fake clock, so that minutes of retrying pass without waiting.
 */
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sound/internal.h"
#include "support/temp_tree.h"

namespace {

// The WAVE file the file device wrote: its 16-bit stereo samples.
std::vector<i16> WavSamples(const std::string& bytes) {
  std::vector<i16> out;
  // 44 bytes is the header of a plain PCM WAVE file. Shorter input gives no samples; without this
  // check the unsigned subtraction below would wrap to a huge size.
  if (bytes.size() < 44) return out;
  out.resize((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

struct Done {
  std::atomic<int> count{0};
  static void Call(SND_CHANNEL*, void* user) { ++static_cast<Done*>(user)->count; }
};

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SND_USE_FILE_DEVICE((tree / "out.wav").c_str(), 8000, SND_FILE_STEPPED));
    dev = SND_DEVICE_GET(1);
    ASSERT_NE(dev, nullptr);
  }
  void TearDown() override { SND_RESET(); }
  std::vector<i16> Out() { return WavSamples(tree.Read("out.wav")); }
  TempTree tree;
  SND_DEVICE* dev = nullptr;
};

TEST_F(SoundTest, FileDeviceHoldsBuffersSeamlesslyAndCompletesEachWhenConsumed) {
  Done done;
  SND_CHANNEL* c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, Done::Call, &done);
  ASSERT_TRUE(SND_CHANNEL_FORMAT(c, 8000u << 16, 2, SND_ENC_S16BE));
  // Two big-endian stereo buffers: frame i holds (i, -i).
  std::vector<u8> a, b;
  // Frames 0 to 99 go to a and 100 to 149 to b, high byte first: at i = 100 the right sample -100
  // is 0xFF9C and appends FF, 9C to b.
  for (int i = 0; i < 150; ++i)
    for (int s : {i, -i}) (i < 100 ? a : b).insert((i < 100 ? a : b).end(), {u8(u16(s) >> 8), u8(s)});
  ASSERT_TRUE(SND_CHANNEL_PLAY(c, a.data(), 100));
  ASSERT_TRUE(SND_CHANNEL_PLAY(c, b.data(), 50));
  EXPECT_EQ(SND_CHANNEL_QUEUED(c), 2u);
  SND_FILE_STEP(dev, 99);
  EXPECT_EQ(done.count, 0);
  SND_FILE_STEP(dev, 1);
  EXPECT_EQ(done.count, 1);
  // Only 50 frames are left, so the last 10 of these 60 are silence, which the device still counts
  // and writes: 100 + 60 = 160.
  SND_FILE_STEP(dev, 60);
  EXPECT_EQ(done.count, 2);
  EXPECT_EQ(SND_DEVICE_FRAMES(dev), 160u);
  std::vector<i16> out = Out();
  ASSERT_EQ(out.size(), 320u);
  for (int i = 0; i < 160; ++i) {
    EXPECT_EQ(out[2 * i], i < 150 ? i : 0) << i;
    EXPECT_EQ(out[2 * i + 1], i < 150 ? -i : 0) << i;
  }
  SND_CHANNEL_KILL(c);
}

TEST_F(SoundTest, EncodingsRoutesAndVolume) {
  const u8 u8mono[] = {0x80 + 3};
  const u8 s8mono[] = {u8(-3)};
  const u8 le[] = {0x34, 0x12, 0xCC, 0xED};  // 0x1234, -0x1234
  const u8 be[] = {0x12, 0x34, 0xED, 0xCC};
  struct {
    u32 encoding;
    u16 channels;
    const u8* data;
    // The high half of volume scales the left side and the low half the right, with 0x0100 as
    // unity: 0x00800200 halves 0x1234 to 0x091A and doubles -0x1234 to -0x2468. Eight-bit samples
    // widen by 256, unsigned ones after taking off 128, so 0x83 becomes 3 * 256 = 768.
    u32 route, volume;
    i16 left, right;
  } cases[] = {
      {SND_ENC_U8, 1, u8mono, SND_ROUTE_BOTH, 0x01000100, 768, 768},
      {SND_ENC_S8, 1, s8mono, SND_ROUTE_BOTH, 0x01000100, -768, -768},
      {SND_ENC_S16LE, 2, le, SND_ROUTE_BOTH, 0x01000100, 0x1234, -0x1234},
      {SND_ENC_S16BE, 2, be, SND_ROUTE_BOTH, 0x00800200, 0x091A, -0x2468},
      {SND_ENC_S16BE, 2, be, SND_ROUTE_LEFT, 0x01000100, 0, 0},  // the stereo pair mixed down
      {SND_ENC_S8, 1, s8mono, SND_ROUTE_LEFT, 0x01000100, -768, 0},
      {SND_ENC_S8, 1, s8mono, SND_ROUTE_RIGHT, 0x01000100, 0, -768},
  };
  // The cases share one file, which grows by one stereo frame each time; this is the index of the
  // current case's left sample.
  size_t at = 0;
  for (const auto& k : cases) {
    SND_CHANNEL* c = SND_CHANNEL_NEW(dev, k.route, nullptr, nullptr);
    ASSERT_TRUE(SND_CHANNEL_FORMAT(c, 8000u << 16, k.channels, k.encoding));
    SND_CHANNEL_VOLUME(c, k.volume);
    ASSERT_TRUE(SND_CHANNEL_PLAY(c, k.data, 1));
    SND_FILE_STEP(dev, 1);
    SND_CHANNEL_KILL(c);
    std::vector<i16> out = Out();
    ASSERT_EQ(out.size(), at + 2);
    EXPECT_EQ(out[at], k.left) << at / 2;
    EXPECT_EQ(out[at + 1], k.right) << at / 2;
    at += 2;
  }
}

TEST_F(SoundTest, ChannelsMixWithSaturation) {
  const u8 big[] = {0x70, 0x00, 0x90, 0x00};  // 28672, -28672
  SND_CHANNEL* a = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, nullptr, nullptr);
  SND_CHANNEL* b = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, nullptr, nullptr);
  for (SND_CHANNEL* c : {a, b}) {
    SND_CHANNEL_FORMAT(c, 8000u << 16, 2, SND_ENC_S16BE);
    SND_CHANNEL_PLAY(c, big, 1);
  }
  SND_FILE_STEP(dev, 1);
  // The sides add up to 57344 and -57344, beyond 16 bits, and must stop at the limits rather than
  // wrap round.
  EXPECT_EQ(Out(), (std::vector<i16>{32767, -32768}));
  SND_CHANNEL_KILL(a);
  SND_CHANNEL_KILL(b);
}

TEST_F(SoundTest, HoldKeepsThePlaceAndLevelsAreZeroBetweenBuffers) {
  Done done;
  SND_CHANNEL* c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, Done::Call, &done);
  SND_CHANNEL_FORMAT(c, 8000u << 16, 1, SND_ENC_S16LE);
  std::vector<i16> ramp(40);
  for (int i = 0; i < 40; ++i) ramp[i] = i16(1000 + i);
  SND_CHANNEL_PLAY(c, ramp.data(), 40);
  SND_FILE_STEP(dev, 10);
  u8 l = 0, r = 0;
  SND_CHANNEL_LEVELS(c, &l, &r);
  // The level follows the last frame pulled, value 1009, scaled down to 8 bits: 1009 >> 7 = 7.
  EXPECT_EQ(l, (1000 + 9) >> 7);
  EXPECT_EQ(r, l);
  SND_CHANNEL_HOLD(c, 1);
  SND_FILE_STEP(dev, 10);
  SND_CHANNEL_LEVELS(c, &l, &r);
  EXPECT_EQ(l + r, 0);
  SND_CHANNEL_HOLD(c, 0);
  SND_FILE_STEP(dev, 40);
  EXPECT_EQ(done.count, 1);
  SND_CHANNEL_LEVELS(c, &l, &r);
  EXPECT_EQ(l + r, 0);  // nothing queued
  std::vector<i16> out = Out();
  for (int i = 0; i < 60; ++i) {
    // Frames 10 to 19 are the silence of the hold, and frame 20 carries on with 1010, the value
    // that was next when it began.
    const int want = i < 10 ? 1000 + i : i < 20 ? 0 : i < 50 ? 1000 + i - 10 : 0;
    EXPECT_EQ(out[2 * i], want) << i;
  }
  SND_CHANNEL_KILL(c);
}

// Rate conversion: a 4000 Hz buffer on the 8000 Hz device lasts twice as
// long; at pitch 2.0 an 8000 Hz buffer lasts half. A buffer completes once
// the converter has taken it, ahead of its sound by the converter's delay
// (under 64 frames).
TEST_F(SoundTest, RatesAndPitchGoThroughTheConverter) {
  struct {
    u32 rate, pitch;
    u32 expectFrames;
  } cases[] = {{4000, 0x10000, 800}, {8000, 0x20000, 200}, {16000, 0x10000, 200}};
  for (const auto& k : cases) {
    SND_USE_FILE_DEVICE((tree / "out.wav").c_str(), 8000, SND_FILE_STEPPED);
    dev = SND_DEVICE_GET(1);
    Done done;
    SND_CHANNEL* c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, Done::Call, &done);
    SND_CHANNEL_FORMAT(c, k.rate << 16, 1, SND_ENC_S16LE);
    SND_CHANNEL_PITCH(c, k.pitch);
    std::vector<i16> tone(400);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = i16(10000 * std::sin(2 * M_PI * 100 * double(i) / k.rate));
    SND_CHANNEL_PLAY(c, tone.data(), 400);
    // The cap of 4000 makes a completion that never comes fail the range check below instead of
    // hanging the test.
    u32 stepped = 0;
    while (!done.count && stepped < 4000) SND_FILE_STEP(dev, 1), ++stepped;
    // Accepts from 64 frames early up to exactly on time: 736 to 800 for the first case.
    EXPECT_NEAR(double(stepped), double(k.expectFrames) - 32, 32.0) << k.rate << " " << k.pitch;
    SND_FILE_STEP(dev, 64);  // the converter's tail
    std::vector<i16> out = Out();
    // A 100 Hz tone at the device's rate (pitch doubles it): its peak stays
    // near 10000.
    i16 peak = 0;
    for (size_t i = 0; i < out.size(); i += 2) peak = std::max<i16>(peak, i16(std::abs(out[i])));
    EXPECT_NEAR(peak, 10000, 600);
    SND_CHANNEL_KILL(c);
  }
}

// On a device that pulls on its own thread, a stop from another thread
// returns only when no completion runs; none comes after it.
TEST_F(SoundTest, StopWaitsForACompletionInProgress) {
  SND_USE_FILE_DEVICE((tree / "fast.wav").c_str(), 8000, SND_FILE_FAST);
  dev = SND_DEVICE_GET(1);
  // Every completion queues the buffer again, so the chain would go on without end but for the
  // stop. The inside count is above zero while a completion runs.
  struct Chain {
    std::vector<i16> data = std::vector<i16>(16, 7);
    SND_CHANNEL* c = nullptr;
    std::atomic<int> inside{0}, calls{0};
    std::atomic<bool> overlap{false};
    static void Call(SND_CHANNEL* ch, void* u) {
      auto* k = static_cast<Chain*>(u);
      ++k->inside;
      ++k->calls;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      SND_CHANNEL_PLAY(ch, k->data.data(), 16);
      --k->inside;
    }
  } chain;
  chain.c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, Chain::Call, &chain);
  SND_CHANNEL_FORMAT(chain.c, 8000u << 16, 1, SND_ENC_S16LE);
  SND_CHANNEL_PLAY(chain.c, chain.data.data(), 16);
  while (chain.calls < 50) std::this_thread::yield();
  SND_CHANNEL_STOP(chain.c);
  EXPECT_EQ(chain.inside, 0);
  const int after = chain.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(chain.calls, after);
  // A completion caught by the stop may have queued its buffer again, and that one must be gone as
  // well.
  EXPECT_EQ(SND_CHANNEL_QUEUED(chain.c), 0u);
  SND_CHANNEL_KILL(chain.c);
}

TEST_F(SoundTest, RefusedCalls) {
  SND_CHANNEL* c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, nullptr, nullptr);
  const i16 s[2] = {1, 2};
  EXPECT_FALSE(SND_CHANNEL_PLAY(c, s, 1));  // no format yet
  EXPECT_FALSE(SND_CHANNEL_FORMAT(c, 8000u << 16, 0, SND_ENC_S16LE));
  EXPECT_FALSE(SND_CHANNEL_FORMAT(c, 8000u << 16, 2, 99));
  EXPECT_TRUE(SND_CHANNEL_FORMAT(c, 8000u << 16, 2, SND_ENC_S16LE));
  EXPECT_FALSE(SND_CHANNEL_PLAY(c, s, 0));
  EXPECT_FALSE(SND_CHANNEL_PITCH(c, 0));
  EXPECT_EQ(SND_CHANNEL_NEW(nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_FALSE(SND_FILE_STEP(nullptr, 1));
  EXPECT_FALSE(SND_USE_FILE_DEVICE((tree / "no/such/folder.wav").c_str(), 8000, SND_FILE_STEPPED));
  EXPECT_EQ(SND_DEVICE_COUNT(), 1);  // the file device stays chosen
  EXPECT_EQ(SND_DEVICE_NAME(1), "File Output");
  SND_CHANNEL_KILL(c);
}

// SDL2's disk driver writes what its device pulled to a file.
TEST(SoundSdlTest, DiskDriverFileHoldsThePlayedSamples) {
  TempTree tree;
  SND_RESET();
  const std::string raw = tree / "disk.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  unsetenv("ZK_SOUND_OUTPUT");
  SND_DEVICE* dev = SND_DEVICE_GET(0);
  if (!dev) {
    unsetenv("SDL_AUDIODRIVER");
    GTEST_SKIP() << "SDL2 has no disk audio driver here";
  }
  // The completion comes on SDL's audio thread, so done is guarded by m and the test sleeps on cv
  // instead of polling.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    static void Call(SND_CHANNEL*, void* u) {
      auto* w = static_cast<Wait*>(u);
      std::lock_guard<std::mutex> g(w->m);
      w->done = true;
      w->cv.notify_all();
    }
  } wait;
  // Playing at the device's own rate avoids rate conversion, so the samples can be expected in the
  // file byte for byte.
  const u32 rate = SND_DEVICE_RATE(dev);
  SND_CHANNEL* c = SND_CHANNEL_NEW(dev, SND_ROUTE_BOTH, Wait::Call, &wait);
  SND_CHANNEL_FORMAT(c, rate << 16, 2, SND_ENC_S16LE);
  std::vector<i16> pattern(2 * 512);
  // Runs from 1 to 3070 without repeating or touching zero, so it cannot be mistaken for silence
  // or match at a shifted place.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = i16(3 * i + 1);
  SND_CHANNEL_PLAY(c, pattern.data(), 512);
  {
    std::unique_lock<std::mutex> g(wait.m);
    EXPECT_TRUE(wait.cv.wait_for(g, std::chrono::seconds(10), [&] { return wait.done; }));
  }
  // A completion only says that the samples were taken, so the device is reset before its file is
  // read.
  SND_RESET();
  unsetenv("SDL_AUDIODRIVER");
  const std::string bytes = tree.Read("disk.raw");
  const std::string want(reinterpret_cast<const char*>(pattern.data()), pattern.size() * 2);
  EXPECT_NE(bytes.find(want), std::string::npos) << bytes.size();
}

// An output that cannot be opened is tried again only after a back-off of
// 1, 2, 4 ... seconds (at most a minute), the first failure is told once,
// and the output opens at the first attempt after it has come back.
TEST(SoundOpenTest, AMissingOutputIsTriedAgainAfterAGrowingBackOff) {
  // Static, so that the lambda can use them without a capture; a lambda with captures does not
  // convert to a plain function pointer.
  static std::vector<u64> attempts;
  static bool present;
  static TempTree* tree;
  TempTree t;
  tree = &t;
  attempts.clear();
  present = false;
  SND_RESET();
  unsetenv("ZK_SOUND_OUTPUT");
  PLAT_CLOCK_FAKE_SET(5000000, 0, 0, 0);
  _SND_SET_OPENER([](i32) -> SND_DEVICE* {
    attempts.push_back(PLAT_CLOCK_MICROSECONDS() - 5000000);
    return present ? _SND_FILE_OPEN((*tree / "out.wav").c_str(), 8000, SND_FILE_STEPPED) : nullptr;
  });
  // Asked every 50 ms, as a player's pass does, for 200 seconds.
  int told = 0;
  SND_DEVICE* got = nullptr;
  for (u64 ms = 0; ms <= 200000 && !got; ms += 50) {
    // The output comes back in the middle of a wait: the attempt at 123 s failed, so the next is
    // not due until 183 s.
    if (ms == 180000) present = true;
    u8 first = 0;
    got = SND_DEVICE_GET(0, &first);
    told += first;
    PLAT_CLOCK_FAKE_ADVANCE(50000);
  }
  // The gaps are 1, 2, 4, 8, 16 and 32 seconds, then 60 twice, since 64 is over the limit.
  const std::vector<u64> want = {0,         1000000,   3000000,   7000000,   15000000, 31000000,
                                 63000000,  123000000, 183000000};
  EXPECT_EQ(attempts, want);
  EXPECT_EQ(told, 1);
  EXPECT_NE(got, nullptr);
  EXPECT_EQ(SND_DEVICE_GET(0), got);  // kept open
  EXPECT_EQ(attempts.size(), want.size());
  // The reset comes while the folder written to still exists; then the lambda is removed, because
  // its tree pointer dangles once t goes out of scope.
  SND_RESET();
  _SND_SET_OPENER(nullptr);
  PLAT_CLOCK_FAKE_OFF();
}

}  // namespace
