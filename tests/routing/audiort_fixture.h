// The audio transcoders on the real default router with the built-in table
// registered: test producers and consumers on real sockets, PCM made by the
// test, the meter's window layout packed beside the test dialogs, and a fake
// clock under the tick deadlines.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "comms/cls/ot.h"
#include "platform/clock/clock.h"
#include "routing/gvr_fixture.h"
#include "routing/mst/mst.h"

namespace gvrtest {

// The meter's window (layout 4910) comes with the application's resources.
inline const std::string kAudioRtResources = std::string(zktest::kWindResources);

// Interleaved little-endian 16-bit PCM: sample i of channel c is f(c, i).
template <typename F>
std::string Pcm16(u32 channels, u32 frames, F f) {
  std::string out(size_t(channels) * frames * 2, '\0');
  for (u32 i = 0; i < frames; ++i)
    for (u32 c = 0; c < channels; ++c) {
      const i16 v = i16(f(c, i));
      std::memcpy(&out[(size_t(i) * channels + c) * 2], &v, 2);
    }
  return out;
}
// A sine of the amplitude, a different frequency per channel.
inline std::string Sine(u32 channels, u32 frames, f64 amplitude) {
  return Pcm16(channels, frames, [&](u32 c, u32 i) {
    return amplitude * std::sin(2 * M_PI * (440.0 * (c + 1)) * i / 48000.0);
  });
}

inline _DEF_DATADESCRIPTION_ AudioDescription(u16 channels, u16 bits = 16, const char* name = "",
                                              OSTYPE audioFormat = FOURCC("sowt")) {
  _DEF_DATADESCRIPTION_ d = Description(FOURCC("radi"));
  d.format = FOURCC("NONE");
  d.audioFormat = audioFormat;
  d.channels = channels;
  d.bitsPerSample = bits;
  d.flags = channels > 1 ? 12 : 4;
  d.reserved2[0] = u8(std::strlen(name));
  std::memcpy(d.reserved2 + 1, name, d.reserved2[0]);
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&d, 0, 1920, 0);
  d.channels = channels;  // the calculation puts 1 channel and 16 bits for 0
  d.bitsPerSample = bits;
  return d;
}

class AudioRtTest : public GvrTest {
 protected:
  static void SetUpTestSuite() { PackResources(kAudioRtResources); }
  void SetUp() override {
    GvrTest::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
    ASSERT_EQ(MST_INIT(), 1);
  }
  void TearDown() override {
    MST_KILL();
    GvrTest::TearDown();
  }
  static MST_TRANSCODER_DESC Template(u16 kind) {
    MST_TRANSCODER_DESC d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  // The live instance that owns the socket.
  static MST_TRANSCODER* InstanceOf(GVR_SOCKET* s) {
    for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
      for (u16 i = 0; i < t->desc.socketCount; ++i)
        if (t->desc.sockets[i].socket == s) return t;
    return nullptr;
  }
  static void Seconds(f64 s) { PLAT_CLOCK_FAKE_ADVANCE(u64(s * 1e6)); }
  // A push; with a description that differs from the output's, the
  // inputs hear the new description before the data.
  static void Send(GVR_SOCKET* out, const std::string& pcm, const _DEF_DATADESCRIPTION_* d = nullptr) {
    Push(out, pcm, 6, 0, d);
    Drain();
  }
  // One pass of what the main loop runs for the client/server layer, the
  // transcoder registry and the router.
  static void NetPass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    _MST_IDLE_TASKS(0);
    Drain();
  }
  // Passes until done(); the bound only guards against a hang.
  static bool PumpUntil(const std::function<bool()>& done, int seconds = 20, void (*pass)() = NetPass) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      pass();
      usleep(200);
    }
    return done();
  }
  static void Announce(GVR_SOCKET* out, const _DEF_DATADESCRIPTION_& d) {
    GVR_SOCKET_DESCRIBE_DATA(out, &d, 0);
    Drain();
  }
};

}  // namespace gvrtest
