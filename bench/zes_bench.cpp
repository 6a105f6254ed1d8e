// The ZES stream over this host's loopback: PAL DV frames (144000 bytes)
// with 1920 samples of stereo 16-bit audio pushed into an encoder that
// serves them on TCP, a decoder connected to it pushing them out again, at
// most eight frames on the way; beside it a plain non-blocking TCP
// connection that carries the same bytes per frame in the same thread with
// the same window. Both count frames per second; the ratio is what the
// stream costs over the bare connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "loopback_pair.h"
#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/async/async.h"
#include "core/str/str.h"
#include "headless_gui.h"
#include "ratio_reporter.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"
#include "routing/zes/zes.h"
#include "support/free_port.h"

namespace {

constexpr u32 kVideo = 144000, kAudio = 1920 * 4, kFrames = 200, kWindow = 8;

u32 gFrames = 0;

u32 VideoIn(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) {
  if (message == GVR_MSG_DATA) ++gFrames;
  return 1;
}

GVR_SOCKET* Socket(const char* name, u32 direction, OSTYPE flavor, GVR_SOCKET_HOOK hook) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name, d.name);
  d.flavor = flavor;
  return GVR_SOCKET_REGISTER(nullptr, i32(direction), direction == GVR_DIR_OUTPUT ? 1 : 0, &d, 0, hook, 0);
}

template <class T>
T* Instance(u16 kind) {
  for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
    if (t->desc.kind == kind) return static_cast<T*>(MST_TRANSCODER_INSTANCE(t));
  return nullptr;
}

void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  _MST_IDLE_TASKS(0);
  _GVR_IDLE(0);
}

template <class F>
bool PumpUntil(F done) {
  for (int i = 0; i < 20000000; ++i) {
    if (done()) return true;
    Pass();
  }
  return done();
}

void BM_ZesEncoderToDecoder(benchmark::State& state) {
  if (!benchgui::StartGui("zes_bench")) {
    state.SkipWithError("no headless GUI");
    return;
  }
  _ZK_ASYNC_INIT();
  if (!MST_INIT()) {
    state.SkipWithError("no router");
    return;
  }
  u16 port = zktest::FreePort();
  MST_TRANSCODER_DESC enc{}, dec{};
  const u32 encId = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_ZES_ENCODER, 0, 0, &enc);
  const u32 decId = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_ZES_DECODER, 0, 0, &dec);
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  STR_C2P("127.0.0.1", a.host);
  a.port = port;
  GVR_SOCKET* audio = Socket("Audio", GVR_DIR_OUTPUT, FOURCC("radi"), nullptr);
  GVR_SOCKET* video = Socket("Video", GVR_DIR_OUTPUT, FOURCC("cvid"), nullptr);
  GVR_SOCKET* watch = Socket("Watch", GVR_DIR_INPUT, FOURCC("cvid"), VideoIn);
  if (!encId || !decId || !MST_TRANSCODER_SET_PROPERTY(encId, FOURCC("IPPO"), &port) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, audio, enc.sockets[0].socket) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, video, enc.sockets[1].socket)) {
    state.SkipWithError("no encoder");
    return;
  }
  auto* e = Instance<MST_ZES_ENCODER_INSTANCE>(MST_KIND_ZES_ENCODER);
  if (!e || !e->server || !PumpUntil([&] { return e->server->ears && e->server->ears->boundPort; }) ||
      !MST_TRANSCODER_SET_PROPERTY(decId, FOURCC("CLSa"), &a) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, dec.sockets[2].socket, watch) ||
      !PumpUntil([&] { return e->clients == 1; })) {
    state.SkipWithError("no viewer");
    return;
  }
  _DEF_DATADESCRIPTION_ ad{}, vd{};
  DEF_DATADESCRIPTION_INIT(&ad, FOURCC("ears"), FOURCC("radi"), 0, 2);
  ad.audioFormat = FOURCC("sowt");
  ad.channels = 2;
  ad.bitsPerSample = 16;
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&ad, 0, 1920, 0);
  DEF_DATADESCRIPTION_INIT(&vd, FOURCC("cvid"), FOURCC("dvc "), 0, 0);
  GVR_SOCKET_DESCRIBE_DATA(audio, &ad, 0);
  GVR_SOCKET_DESCRIBE_DATA(video, &vd, 0);
  const std::vector<u8> a1(kAudio, 0x11), v1(kVideo, 0x22);
  u32 pushed = 0;
  auto push = [&] {
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(audio, a1.data(), kAudio, 6, nullptr, nullptr, 0, nullptr, nullptr);
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(video, v1.data(), kVideo, 6, nullptr, nullptr, 0, nullptr, nullptr);
    ++pushed;
  };
  // The first frames out carry the descriptions.
  push();
  push();
  if (!PumpUntil([&] { return gFrames >= 1; })) {
    state.SkipWithError("nothing came through");
    return;
  }
  for (auto _ : state) {
    // A packet leaves once the next frame is in: pushed - 1 are on their way.
    const u32 want = gFrames + kFrames;
    while (gFrames < want) {
      if (pushed - 1 - gFrames < kWindow) push();
      Pass();
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
  GVR_SOCKET_UNREGISTER(&watch);
  GVR_SOCKET_UNREGISTER(&video);
  GVR_SOCKET_UNREGISTER(&audio);
  for (int i = 0; i < 100; ++i) Pass();
  MST_KILL();
}
BENCHMARK(BM_ZesEncoderToDecoder)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the packet's bytes (header, audio, video) per frame over a
// plain loopback connection, both ends non-blocking in this thread.
void BM_PlainTcpFrames(benchmark::State& state) {
  const LoopbackPair link;
  const int tx = link.connecting;
  const int rx = link.accepted;
  constexpr u32 kPacket = sizeof(ZES_PACKET_HEADER) + kAudio + kVideo;
  const std::vector<u8> out(kPacket, 0x33);
  std::vector<u8> in(kPacket);
  for (auto _ : state) {
    u64 sent = 0, got = 0;
    const u64 total = u64(kFrames) * kPacket;
    while (got < total) {
      // As many frames on the way as the stream allows.
      if (sent < total && sent - got < u64(kWindow) * kPacket) {
        const u64 at = sent % kPacket;
        const ssize_t w = send(tx, out.data() + at, kPacket - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) sent += u64(w);
      }
      const ssize_t r = recv(rx, in.data(), in.size(), MSG_DONTWAIT);
      if (r > 0) got += u64(r);
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}
BENCHMARK(BM_PlainTcpFrames)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.m_Rates["BM_ZesEncoderToDecoder/iterations:5/real_time"];
  const double plain = reporter.m_Rates["BM_PlainTcpFrames/iterations:5/real_time"];
  if (plain > 0)
    std::printf("ZES encoder to decoder: %.0f frames/s; plain TCP: %.0f frames/s; ratio %.2f\n", ours, plain,
                ours / plain);
  benchmark::Shutdown();
  return 0;
}
