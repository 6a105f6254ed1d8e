// The audio sample player on the default router, playing on the stepped
// file device at 48 kHz (the stream's own rate, so samples pass unchanged):
// the ten-slot queue and its start, the order buffers come out in, the
// formats it plays and those it ignores, volume and pitch pushes, the level
// output beside a held channel lock, a refusing channel, and buffers freed
// on disconnection.
#include <cmath>
#include <limits>
#include <thread>

#include "core/async/async.h"
#include "routing/aplayer/aplayer.h"
#include "routing/aplayer_fixture.h"
#include "routing/audiort_fixture.h"

namespace gvrtest {
namespace {

constexpr u32 kFrames = 100;  // frames of every test buffer

class AplayerTest : public AudioRtTest {
 protected:
  FileOutput output;
  GVR_SOCKET* feed = nullptr;
  MST_TRANSCODER_DESC player{};
  MST_AUDIO_PLAYER_INSTANCE* p = nullptr;
  size_t mark = 0;  // played samples before the current check

  void SetUp() override {
    AudioRtTest::SetUp();
    output.Start();
  }
  void TearDown() override {
    MST_KILL();
    output.Stop();
    AudioRtTest::TearDown();
  }
  // A producer described as d, crossed into a free player.
  void Open(const _DEF_DATADESCRIPTION_& d) {
    feed = Out("Feed");
    Announce(feed, d);
    player = Template(MST_KIND_AUDIO_PLAYER);
    ASSERT_EQ(player.socketCount, 4);
    ASSERT_EQ(Connect(feed, player.sockets[0].socket), 1);
    Drain();
    MST_TRANSCODER* t = InstanceOf(player.sockets[0].socket);
    ASSERT_NE(t, nullptr);
    p = static_cast<MST_AUDIO_PLAYER_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
    ASSERT_NE(p->channel, nullptr);
  }
  // A control source crossed into the player's socket n (1 volume, 2 pitch).
  GVR_SOCKET* Control(u16 n) {
    GVR_SOCKET* s = Out("Control " + std::to_string(n), FOURCC("SLEV"));
    Announce(s, Description(FOURCC("SLEV")));
    EXPECT_EQ(Connect(s, player.sockets[n].socket), 1);
    return s;
  }
  static void Percent(GVR_SOCKET* s, f32 value) {
    Send(s, std::string(reinterpret_cast<const char*>(&value), sizeof value));
  }
  static void Step(u32 frames) { FileOutput::Step(frames); }
  // What was written since the last call.
  std::vector<i16> Fresh() {
    std::vector<i16> all = output.Played();
    std::vector<i16> out(all.begin() + i64(std::min(mark, all.size())), all.end());
    mark = all.size();
    return out;
  }
  u32 Queued() {
    u32 n = 0;
    for (MEM_OBJ* b : p->queue) n += b ? 1 : 0;
    return n;
  }
  // Stereo 'sowt' buffer k: left k x 100, right -k x 100, on every frame.
  static std::string Numbered(u32 k) {
    return Pcm16(2, kFrames, [k](u32 c, u32) { return c ? -i32(k) * 100 : i32(k) * 100; });
  }
};

std::vector<i16> Repeat(std::vector<i16> frame, u32 frames) {
  std::vector<i16> out;
  for (u32 i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TEST_F(AplayerTest, StartsAtTheTenthBufferAndDropsTheOldestOfAFullQueue) {
  Open(AudioDescription(2));
  for (u32 k = 1; k <= 9; ++k) Send(feed, Numbered(k));
  Step(kFrames);
  EXPECT_EQ(p->playing.load(), 0);
  EXPECT_EQ(Queued(), 9u);
  EXPECT_EQ(Fresh(), std::vector<i16>(kFrames * 2, 0));  // nine buffers play nothing
  Send(feed, Numbered(10));
  EXPECT_EQ(p->playing.load(), 1);
  EXPECT_EQ(Queued(), 9u);
  Send(feed, Numbered(11));  // fills the queue again
  Send(feed, Numbered(12));  // drops buffer 2, the oldest queued
  EXPECT_EQ(Queued(), 10u);
  Step(12 * kFrames);
  std::vector<i16> want;
  for (u32 k : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
    const std::vector<i16> f = Repeat({i16(k * 100), i16(-i32(k) * 100)}, kFrames);
    want.insert(want.end(), f.begin(), f.end());
  }
  want.resize(want.size() + kFrames * 2, 0);  // dry: silence
  EXPECT_EQ(Fresh(), want);
  EXPECT_EQ(p->playing.load(), 0);
  EXPECT_EQ(p->currentBuffer, nullptr);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUseCount, 0u);  // every buffer released
  // Every restart waits for ten buffers again.
  for (u32 k = 1; k <= 9; ++k) Send(feed, Numbered(k));
  EXPECT_EQ(p->playing.load(), 0);
}

TEST_F(AplayerTest, PlaysUncompressedFormatsExactlyAndIgnoresOthers) {
  // Sample i of every case: left v(i), right -v(i).
  auto v = [](u32 i) { return i32(i * 613 % 20000) - 10000; };
  struct Case {
    const char* name;
    OSTYPE format;
    u16 channels, bits;
    bool plays;
  } cases[] = {
      {"sowt stereo", FOURCC("sowt"), 2, 16, true}, {"twos stereo", FOURCC("twos"), 2, 16, true},
      {"NONE mono", FOURCC("NONE"), 1, 16, true},   {"raw 8-bit", FOURCC("raw "), 2, 8, true},
      {"ima4", FOURCC("ima4"), 2, 16, false},       {"twos 24-bit", FOURCC("twos"), 2, 24, false},
  };
  Open(AudioDescription(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Announce(feed, AudioDescription(c.channels, c.bits, "", c.format));
    Fresh();
    std::string bytes;
    std::vector<i16> want;
    for (u32 i = 0; i < kFrames; ++i)
      for (u32 ch = 0; ch < c.channels; ++ch) {
        const i32 s = ch ? -v(i) : v(i);
        if (c.bits == 8) {
          bytes += char(u8(128 + (s >> 8)));
        } else if (c.format == FOURCC("sowt")) {
          bytes += {char(s & 0xFF), char((s >> 8) & 0xFF)};
        } else {
          bytes += {char((s >> 8) & 0xFF), char(s & 0xFF)};
          if (c.bits == 24) bytes += char(0);
        }
      }
    for (u32 i = 0; i < kFrames; ++i) {
      const i32 l = c.bits == 8 ? (v(i) >> 8) * 256 : v(i);
      const i32 r = c.channels == 1 ? l : c.bits == 8 ? ((-v(i)) >> 8) * 256 : -v(i);
      want.insert(want.end(), {i16(l), i16(r)});
    }
    for (int n = 0; n < 10; ++n) Send(feed, bytes);
    Step(10 * kFrames);
    const std::vector<i16> got = Fresh();
    if (c.plays) {
      std::vector<i16> all;
      for (int n = 0; n < 10; ++n) all.insert(all.end(), want.begin(), want.end());
      EXPECT_EQ(got, all);
    } else {
      EXPECT_EQ(got, std::vector<i16>(10 * kFrames * 2, 0));
      EXPECT_EQ(Queued(), 0u);
    }
    EXPECT_EQ(p->playing.load(), 0);
  }
}

TEST_F(AplayerTest, VolumeAndPitchPushes) {
  Open(AudioDescription(2));
  GVR_SOCKET* volume = Control(1);
  GVR_SOCKET* pitch = Control(2);
  // One 100-frame block per row while a long run of 1000 / -1000 plays.
  struct Row {
    f32 percent;
    i16 left, right;
  } rows[] = {
      {50.0f, 500, -500},     // 128 on both sides, 0x00800080
      {100.0f, 1000, -1000},  // unity
      {300.0f, 3000, -3000},
      {0.0f, 0, 0},
      {-20.0f, 0, 0},  // below silence: silence
      {std::numeric_limits<f32>::quiet_NaN(), 0, 0},
      {1e30f, 32767, -32768},  // the loudest the channel takes, clipped
  };
  for (int n = 0; n < 10; ++n) Send(feed, Pcm16(2, kFrames, [](u32 c, u32) { return c ? -1000 : 1000; }));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.percent);
    Percent(volume, r.percent);
    Fresh();
    Step(kFrames);
    EXPECT_EQ(Fresh(), Repeat({r.left, r.right}, kFrames));
  }
  // A push shorter than a float leaves the volume as it was.
  Percent(volume, 50.0f);
  Send(volume, std::string(2, '\x7f'));
  Step(kFrames);
  Fresh();
  Step(kFrames);
  EXPECT_EQ(Fresh(), Repeat({500, -500}, kFrames));
  // Pitch 200 % plays at twice the rate: the last 100 frames of the queue
  // go in 50 device frames and the converter's short delay.
  Percent(pitch, 200.0f);
  EXPECT_EQ(p->pitch, 0x20000u);
  EXPECT_EQ(p->channel->pitch.load(), 0x20000u);
  Step(10);
  EXPECT_EQ(p->playing.load(), 1);
  Step(90);
  EXPECT_EQ(p->playing.load(), 0);
  // A disconnection puts the pitch back to unity.
  GVR_ROUTER_SET_CROSS(nullptr, 0, player.sockets[0].port, player.sockets[0].level);
  EXPECT_EQ(p->pitch, 0x10000u);
  EXPECT_EQ(p->channel->pitch.load(), 0x10000u);
}

TEST_F(AplayerTest, LevelOutputGivesRightAndLeftAndSkipsAHeldLock) {
  Open(AudioDescription(2));
  GVR_SOCKET* meter = In("Meter", FOURCC("stvu"));
  ASSERT_EQ(Connect(player.sockets[3].socket, meter), 1);
  auto level = [&]() -> std::vector<u32> {
    rec.Clear();
    _GVR_TIMER(0, 0);
    std::vector<u32> out;
    for (const Call& c : rec.Of("Meter", GVR_MSG_DATA)) {
      u32 v = 0;
      EXPECT_EQ(c.data.size(), 4u);
      std::memcpy(&v, c.data.data(), std::min<size_t>(4, c.data.size()));
      out.push_back(v);
    }
    return out;
  };
  EXPECT_EQ(level(), std::vector<u32>{0u});  // nothing on the channel
  // Peaks 12800 and 25600 read as 100 and 200.
  for (int n = 0; n < 10; ++n) Send(feed, Pcm16(2, kFrames, [](u32 c, u32 i) { return (c ? 25600 : 12800) * (i & 1 ? -1 : 1); }));
  Step(kFrames / 2);
  EXPECT_EQ(level(), std::vector<u32>{200u * 65536 + 100});
  // While another thread hands a buffer to the channel, no level goes.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    ZK_ASYNC_CRITSECT_ENTER(p->channelLock);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    ZK_ASYNC_CRITSECT_LEAVE(p->channelLock);
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_TRUE(level().empty());
  stage = 2;
  holder.join();
  EXPECT_EQ(level(), std::vector<u32>{200u * 65536 + 100});
}

TEST_F(AplayerTest, RefusedBuffersAreReleasedOnce) {
  // Buffers shorter than one frame, and a layout without channels, are
  // refused by the channel; each is released once and never again.
  struct Case {
    const char* name;
    u16 channels;
    std::string bytes;
  } cases[] = {{"under a frame", 2, std::string(3, '\1')}, {"no channels", 0, Numbered(1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(AudioDescription(2));
    _DEF_DATADESCRIPTION_ d = AudioDescription(2);
    d.channels = c.channels;
    Announce(feed, d);
    // Buffers the test keeps a hold on, pushed as they are.
    std::vector<MEM_OBJ*> held;
    for (int n = 0; n < 12; ++n) {
      MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), u32(c.bytes.size()), 0);
      MEM_OBJ_SET_DATA(b, c.bytes.data(), u32(c.bytes.size()), 0);
      MEM_OBJ_SET_ACTUAL_SIZE(b, u32(c.bytes.size()));
      GVR_SOCKET_PUSH_DATA_WITH_METADATA(feed, MEM_OBJ_GET_BASE(b), u32(c.bytes.size()), 6, b, nullptr, 0, nullptr,
                                         nullptr);
      Drain();
      held.push_back(b);
    }
    EXPECT_EQ(p->playing.load(), 0);
    EXPECT_EQ(p->currentBuffer, nullptr);
    Step(kFrames);
    // The first three were refused in turn; the other nine wait.
    for (int n = 0; n < 12; ++n) EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(held[n]), n < 3 ? 1u : 2u) << n;
    GVR_SOCKET_UNREGISTER(&feed);
    for (int n = 0; n < 12; ++n) EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(held[n]), 1u) << n;
    for (MEM_OBJ*& b : held) MEM_OBJ_RELEASE(&b);
    for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  }
}

TEST_F(AplayerTest, DisconnectionFreesEveryBufferAndStops) {
  Open(AudioDescription(2));
  for (u32 k = 1; k <= 12; ++k) Send(feed, Numbered(k));
  Step(kFrames / 2);  // buffer 1 half played
  ASSERT_EQ(p->playing.load(), 1);
  ASSERT_GT(GVR_SOCKET_GET_POOL()->inUseCount, 0u);
  GVR_ROUTER_SET_CROSS(nullptr, 0, player.sockets[0].port, player.sockets[0].level);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUseCount, 0u);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(p->currentBuffer, nullptr);
  EXPECT_EQ(p->described, 0);
  Fresh();
  Step(kFrames);
  EXPECT_EQ(Fresh(), std::vector<i16>(kFrames * 2, 0));
  // The instance goes at the next idle pass, its channel with it.
  for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  EXPECT_EQ(InstanceOf(player.sockets[0].socket), nullptr);
}

// The device pulls on its own thread while the main thread pushes: buffers
// come out whole and in the order they went in (a full queue may drop the
// oldest), and none is left held.
TEST_F(AplayerTest, DeviceThreadAndPushesRunSideBySide) {
  Open(AudioDescription(2));
  constexpr u32 kBuffers = 300;
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop.load()) Step(10);
  });
  for (u32 k = 1; k <= kBuffers; ++k) Send(feed, Numbered(k));
  stop = true;
  device.join();
  while (p->playing.load()) Step(10);
  std::vector<u32> frames(kBuffers + 1, 0);
  i32 last = 0;
  bool ordered = true, paired = true;
  const std::vector<i16> all = Fresh();
  for (size_t i = 0; i + 1 < all.size(); i += 2) {
    if (!all[i]) continue;
    paired = paired && all[i + 1] == -all[i] && all[i] % 100 == 0 && all[i] > 0;
    ordered = ordered && all[i] >= last;
    last = all[i];
    if (paired) ++frames[u32(all[i] / 100)];
  }
  EXPECT_TRUE(paired);
  EXPECT_TRUE(ordered);
  u32 whole = 0;
  for (u32 k = 1; k <= kBuffers; ++k) {
    EXPECT_TRUE(frames[k] == 0 || frames[k] == kFrames) << k << ": " << frames[k];
    whole += frames[k] == kFrames ? 1 : 0;
  }
  EXPECT_GE(whole, 10u);
  GVR_SOCKET_UNREGISTER(&feed);
  EXPECT_EQ(GVR_SOCKET_GET_POOL()->inUseCount, 0u);
}

TEST_F(AplayerTest, DescribesItselfAndNamesItsSockets) {
  const MST_TRANSCODER_DESC t = Template(MST_KIND_AUDIO_PLAYER);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.name + 1), t.name[0]), "Audio Sample Player");
  EXPECT_EQ(t.flags, u32(MST_FLAG_INSTANCE_ON_CONNECT));
  const std::string id = std::to_string(t.id);
  struct Want {
    std::string name;
    OSTYPE flavor;
    u16 output;
    u32 ownerWord;
  } want[] = {{"Audio Player #" + id, FOURCC("radi"), 0, 0},
              {"Audio Player #" + id + " Volume", FOURCC("SLEV"), 0, FOURCC("volu")},
              {"Audio Player #" + id + " Pitch", FOURCC("SLEV"), 0, FOURCC("pitc")},
              {"Audio Player #" + id + " VU", FOURCC("stvu"), 1, 0}};
  ASSERT_EQ(t.socketCount, 4);
  for (u16 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Name(&t.sockets[i].desc), want[i].name);
    EXPECT_EQ(t.sockets[i].desc.flavor, want[i].flavor);
    EXPECT_EQ(t.sockets[i].output, want[i].output);
    EXPECT_EQ(t.sockets[i].desc.owner[1], want[i].ownerWord);
  }
  EXPECT_EQ(t.sockets[3].socket->mode, u32(GVR_MODE_TIMER));
  EXPECT_EQ(t.sockets[3].desc.timerSize, 4u);
  EXPECT_EQ(t.sockets[3].desc.timerPeriod, 1u);
  // No properties, no idle work, no menus.
  for (u16 m : {MST_MSG_IDLE, MST_MSG_SET_PROPERTY, MST_MSG_MENU_SETUP})
    EXPECT_EQ(_MST_SMOUT(nullptr, m, nullptr, nullptr, 0, nullptr, 0), 0) << m;
}

}  // namespace
}  // namespace gvrtest
