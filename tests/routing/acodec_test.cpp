// The audio transcoder on the default router: a producer feeding its 'radi'
// or 'cadi' input, consumers on its outputs, the wanted format set on the
// free template as the capture does. Block cutting, the order of 'DESC'
// and the input description, two chained instances through IMA ADPCM read
// back by libavcodec's own decoder, the 'MPA3' rule, the converter's
// reports, overflow while the worker is held, and descriptions changing
// under a pushing thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/msg/msg.h"
#include "routing/acodec/acodec.h"
#include "routing/audiort_fixture.h"

namespace gvrtest {
namespace {

// What one consumer heard: the last description and every buffer, under a
// lock (immediate pushes deliver on the pushing thread).
struct Heard {
  std::mutex mutex;
  _DEF_DATADESCRIPTION_ description{};
  u32 descriptions = 0;
  std::vector<std::string> buffers;
  std::string All() {
    std::lock_guard<std::mutex> l(mutex);
    std::string s;
    for (const std::string& b : buffers) s += b;
    return s;
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(mutex);
    return buffers.size();
  }
};
u32 ConsumerHook(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                 const void*, u32) {
  auto* h = reinterpret_cast<Heard*>(userWord);
  std::lock_guard<std::mutex> l(h->mutex);
  if (message == GVR_MSG_DESCRIPTION && data) {
    std::memcpy(&h->description, data, sizeof h->description);
    ++h->descriptions;
  }
  if (message == GVR_MSG_DATA) h->buffers.emplace_back(static_cast<const char*>(data), *size);
  return 1;
}

std::string Swapped(const std::string& pcm) {
  std::string s = pcm;
  for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return s;
}

// 48 kHz 16-bit little-endian stereo in packets of 1920 frames: blocks of
// 7680 bytes once the converter has been asked.
constexpr u32 kBlock = 1920 * 4;

_DEF_DATADESCRIPTION_ Wanted(OSTYPE format, const std::string& params = "") {
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.audioFormat = format;
  d.reserved148 = u16(params.size());
  std::memcpy(d.reserved150, params.data(), params.size());
  return d;
}

struct Msg {
  std::string module;
  i32 code;
};
std::vector<Msg> Messages() {
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  std::vector<Msg> out;
  for (u16 i = 0; i < n; ++i)
    out.push_back({std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]), ring[i].code});
  ZK_CORE_MSG_RING_CLEAR();
  return out;
}

class AcodecTest : public AudioRtTest {
 protected:
  std::deque<Heard> heard;  // stable addresses
  std::vector<GVR_SOCKET*> consumers;

  void SetUp() override {
    AudioRtTest::SetUp();
    Messages();
  }
  // The free template; its socket entries: input 'radi', output 'cadi',
  // input 'cadi', output 'radi'.
  static MST_TRANSCODER_DESC Free() {
    MST_TRANSCODER_DESC t = Template(MST_KIND_AUDIO_TRANSCODER);
    EXPECT_EQ(t.socketCount, 4);
    return t;
  }
  static GVR_SOCKET* InputRadi(const MST_TRANSCODER_DESC& t) { return t.sockets[0].socket; }
  static GVR_SOCKET* OutputCadi(const MST_TRANSCODER_DESC& t) { return t.sockets[1].socket; }
  static GVR_SOCKET* InputCadi(const MST_TRANSCODER_DESC& t) { return t.sockets[2].socket; }
  static GVR_SOCKET* OutputRadi(const MST_TRANSCODER_DESC& t) { return t.sockets[3].socket; }
  static MST_AUDIO_CODEC_INSTANCE* Codec(GVR_SOCKET* s) {
    return static_cast<MST_AUDIO_CODEC_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(s)));
  }
  Heard& Listen(GVR_SOCKET* output) {
    heard.emplace_back();
    GVR_SOCKET_DESC d{};
    STR_C2P(("Consumer " + std::to_string(heard.size())).c_str(), d.name);
    d.flavor = output->desc.flavor;
    GVR_SOCKET* s = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, ConsumerHook, uintptr_t(&heard.back()));
    consumers.push_back(s);
    EXPECT_EQ(Connect(output, s), 1);
    return heard.back();
  }
  // A producer on the flavor, described and connected to the input.
  GVR_SOCKET* Feed(GVR_SOCKET* input, const _DEF_DATADESCRIPTION_& d) {
    GVR_SOCKET* source = Out("Capture Out " + std::to_string(consumers.size()), input->desc.flavor);
    Announce(source, d);
    EXPECT_EQ(Connect(source, input), 1);
    EXPECT_NE(InstanceOf(input), nullptr);
    return source;
  }
  // Runs the loop (queue, registry idle) until the consumer holds n
  // buffers or five seconds went by; the worker runs on its own.
  static bool AwaitBuffers(Heard& h, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      Drain();
      _MST_IDLE_TASKS(0);
      if (h.Count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static void Settle() {
    for (int i = 0; i < 20; ++i) {
      Drain();
      _MST_IDLE_TASKS(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static u8 Want(u32 id, const _DEF_DATADESCRIPTION_& d) {
    return MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), const_cast<_DEF_DATADESCRIPTION_*>(&d));
  }
};

TEST_F(AcodecTest, PushesAreCutIntoBlocksOfTheConverterSize) {
  const MST_TRANSCODER_DESC t = Free();
  EXPECT_EQ(Want(t.id, Wanted(FOURCC("twos"))), 1);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("Amsk"), nullptr), 0);
  Heard& radi = Listen(OutputRadi(t));
  Heard& cadi = Listen(OutputCadi(t));
  GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Mic"));
  MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
  ASSERT_TRUE(m->ready);
  EXPECT_EQ(m->inputBlockSize, kBlock);
  EXPECT_EQ(Name(&OutputRadi(t)->desc), "Mic Transcoded");

  const std::string pcm = Sine(2, 1920 * 5, 8000);
  // Exactly one block: one conversion, no block left open.
  Send(source, pcm.substr(0, kBlock));
  EXPECT_EQ(m->currentBlock, nullptr);
  ASSERT_TRUE(AwaitBuffers(radi, 1));
  // Three and a half: three conversions, half a block kept.
  Send(source, pcm.substr(kBlock, kBlock * 7 / 2));
  ASSERT_TRUE(AwaitBuffers(radi, 4));
  ASSERT_NE(m->currentBlock, nullptr);
  EXPECT_EQ(static_cast<MST_AUDIO_BLOCK*>(MEM_OBJ_GET_BASE(m->currentBlock))->fill, kBlock / 2);
  // The other half completes it.
  Send(source, pcm.substr(kBlock * 9 / 2));
  ASSERT_TRUE(AwaitBuffers(radi, 5));
  Settle();
  EXPECT_EQ(radi.Count(), 5u);
  for (const std::string& b : radi.buffers) EXPECT_EQ(b.size(), kBlock);
  EXPECT_EQ(radi.All(), Swapped(pcm));
  EXPECT_EQ(cadi.Count(), 0u);
  EXPECT_EQ(cadi.descriptions, 0u);

  const _DEF_DATADESCRIPTION_& d = radi.description;
  EXPECT_EQ(d.format, FOURCC("cadi"));
  EXPECT_EQ(d.audioFormat, FOURCC("twos"));
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bitsPerSample, 16);
  EXPECT_EQ(d.samplesPerFrame, 1920u);
  EXPECT_EQ(d.audioBytesPerFrame, kBlock);
  EXPECT_EQ(d.maxSampleSize, kBlock);
  // The idle pass has given every converted block back.
  EXPECT_EQ(m->blockPool.inUseCount, 0u);
}

// 'DESC' on the free template before the input is described, or on the
// instance after it: the same output description and the same samples.
TEST_F(AcodecTest, WantedFormatBeforeOrAfterTheInputDescription) {
  const std::string pcm = Sine(2, 1920 * 3, 8000);
  std::string streams[2];
  _DEF_DATADESCRIPTION_ descriptions[2];
  for (int after = 0; after < 2; ++after) {
    SCOPED_TRACE(after ? "after" : "before");
    const MST_TRANSCODER_DESC t = Free();
    if (!after) {
      EXPECT_EQ(Want(t.id, Wanted(FOURCC("ima4"))), 1);
    }
    Heard& cadi = Listen(OutputCadi(t));
    GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Deck"));
    if (after) {
      // Nothing is converted before the wanted format is known.
      Send(source, pcm);
      Settle();
      EXPECT_EQ(cadi.Count(), 0u);
      EXPECT_EQ(Want(t.id, Wanted(FOURCC("ima4"))), 1);
    }
    Send(source, pcm);
    ASSERT_TRUE(AwaitBuffers(cadi, 3));
    streams[after] = cadi.All();
    descriptions[after] = cadi.description;
    EXPECT_EQ(cadi.description.audioFormat, FOURCC("ima4"));
    EXPECT_EQ(Name(&OutputCadi(t)->desc), "Deck Transcoded");
    GVR_SOCKET_UNREGISTER(&source);
    for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  }
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(std::memcmp(&descriptions[0], &descriptions[1], sizeof descriptions[0]), 0);
  // 1920 frames a block make 30 IMA packets of 68 bytes.
  EXPECT_EQ(streams[0].size(), 3u * 30 * 68);
}

// libavcodec's own IMA ADPCM decoder (QuickTime framing) on a stream.
std::string DecodeIma(const std::string& stream, int channels) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_QT);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  av_channel_layout_default(&c->ch_layout, channels);
  c->sample_rate = 48000;
  c->block_align = 34 * channels;
  std::string out;
  if (avcodec_open2(c, codec, nullptr) < 0) return out;
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  for (size_t at = 0; at + size_t(c->block_align) <= stream.size(); at += size_t(c->block_align)) {
    av_new_packet(p, c->block_align);
    std::memcpy(p->data, stream.data() + at, size_t(c->block_align));
    avcodec_send_packet(c, p);
    av_packet_unref(p);
    while (avcodec_receive_frame(c, f) == 0) {
      // Planar 16-bit samples to interleaved big-endian ones.
      for (int i = 0; i < f->nb_samples; ++i)
        for (int ch = 0; ch < channels; ++ch) {
          const i16 v = reinterpret_cast<const i16*>(f->extended_data[ch])[i];
          out.push_back(char(u16(v) >> 8));
          out.push_back(char(v & 0xFF));
        }
      av_frame_unref(f);
    }
  }
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return out;
}

// PCM into IMA ADPCM on one instance, back to 'twos' on a second one fed
// from the first one's compressed output: that one goes out on 'radi'.
TEST_F(AcodecTest, TwoChainedInstancesCompressAndExpand) {
  const MST_TRANSCODER_DESC first = Free();
  EXPECT_EQ(Want(first.id, Wanted(FOURCC("ima4"))), 1);
  Heard& middle = Listen(OutputCadi(first));
  GVR_SOCKET* source = Feed(InputRadi(first), AudioDescription(2, 16, "Mic"));
  const MST_TRANSCODER_DESC second = Free();
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(Want(second.id, Wanted(FOURCC("twos"))), 1);
  ASSERT_EQ(Connect(OutputCadi(first), InputCadi(second)), 1);
  Heard& expanded = Listen(OutputRadi(second));
  Heard& unused = Listen(OutputCadi(second));

  const u32 frames = 1920 * 25;  // one second
  const std::string pcm = Sine(2, frames, 12000);
  for (u32 at = 0; at < pcm.size(); at += 4000) Send(source, pcm.substr(at, 4000));
  ASSERT_TRUE(AwaitBuffers(middle, 25));
  // The second instance's blocks are counted in 16-bit frames of the first
  // one's description: 7680 bytes ask for 112 whole IMA packets, so the
  // 25 packets of the first one's output fill six of them.
  const MST_AUDIO_CODEC_INSTANCE* m2 = Codec(InputCadi(second));
  ASSERT_TRUE(m2->ready);
  EXPECT_EQ(m2->inputBlockSize, 112u * 68);
  ASSERT_TRUE(AwaitBuffers(expanded, 6));
  Settle();
  EXPECT_EQ(unused.Count(), 0u);
  EXPECT_EQ(expanded.description.audioFormat, FOURCC("twos"));
  EXPECT_EQ(Name(&OutputRadi(second)->desc), "Mic Transcoded Transcoded");

  const std::string stream = middle.All();
  EXPECT_EQ(stream.size(), 25u * 30 * 68);
  const std::string reference = DecodeIma(stream, 2);
  ASSERT_EQ(reference.size(), pcm.size());
  const std::string ours = expanded.All();
  ASSERT_EQ(ours.size(), 6u * 112 * 64 * 4);  // whole blocks only: the rest waits
  EXPECT_EQ(ours, reference.substr(0, ours.size()));
  // And the samples are the sine's, to within the codec's noise.
  f64 signal = 0, noise = 0;
  for (size_t i = 0; i + 1 < ours.size(); i += 2) {
    const i16 want = i16(u8(pcm[i]) | u8(pcm[i + 1]) << 8);
    const i16 got = i16(u8(ours[i]) << 8 | u8(ours[i + 1]));
    signal += f64(want) * want;
    noise += f64(want - got) * (want - got);
  }
  EXPECT_GT(10 * std::log10(signal / noise), 25.0);
}

// Wanted 'MPA3' from 16-bit PCM: laid out for 1152-frame packets, never
// ready, everything dropped.
TEST_F(AcodecTest, Mpa3FromSixteenBitsIsNeverReady) {
  const MST_TRANSCODER_DESC t = Free();
  EXPECT_EQ(Want(t.id, Wanted(FOURCC("MPA3"))), 1);
  Heard& cadi = Listen(OutputCadi(t));
  GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Mic"));
  const MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
  EXPECT_FALSE(m->ready);
  EXPECT_EQ(m->converter, nullptr);
  EXPECT_EQ(m->inputBlockSize, 2u * 1152);
  EXPECT_EQ(m->outputBufferSize, 1u);
  EXPECT_EQ(m->outputDescription.samplesPerFrame, 1152u);
  EXPECT_EQ(m->outputDescription.audioBytesPerFrame, 1u);
  Send(source, Sine(2, 1920 * 4, 8000));
  Settle();
  EXPECT_EQ(cadi.Count(), 0u);
  EXPECT_EQ(cadi.descriptions, 0u);
  EXPECT_EQ(m->currentBlock, nullptr);
  EXPECT_TRUE(Messages().empty());
}

// The converter's refusals are reported; buffer sizes refused for a short
// packet are asked again for up to ten times the packet.
TEST_F(AcodecTest, ConverterReports) {
  struct Case {
    const char* what;
    OSTYPE wanted;
    u32 packetFrames;  // of the input description
    std::string params;
    const char* report;  // nullptr: none
    i32 code;
    bool ready;
    u32 block;
  } cases[] = {
      {"unknown format", FOURCC("QDM2"), 1920, "", "[AUDIO CODEC] SoundConverterOpen failed", -206, false, 0},
      {"AAC from 110-frame packets", FOURCC("aac "), 110, "", nullptr, 0, true, 4096},
      {"AAC from 100-frame packets", FOURCC("aac "), 100, "", "[AUDIO CODEC] SoundConverterGetBufferSizes (Still) failed",
       -207, true, 4096},
      {"AAC at a bit rate", FOURCC("aac "), 1920, std::string("brat\x00\x01\x77\x00", 8), nullptr, 0, true, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MST_TRANSCODER_DESC t = Free();
    EXPECT_EQ(Want(t.id, Wanted(c.wanted, c.params)), 1);
    _DEF_DATADESCRIPTION_ in = AudioDescription(2, 16, "Mic");
    in.samplesPerFrame = c.packetFrames;
    in.audioBytesPerFrame = c.packetFrames * 4;
    GVR_SOCKET* source = Feed(InputRadi(t), in);
    const MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
    EXPECT_EQ(bool(m->ready), c.ready);
    EXPECT_EQ(m->inputBlockSize, c.block);
    const std::vector<Msg> messages = Messages();
    if (c.report) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].module, c.report);
      EXPECT_EQ(messages[0].code, c.code);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    if (c.wanted == FOURCC("aac ")) {
      // The parameters in force travel in the output description.
      const std::string want = c.params.empty() ? std::string("brat\x00\x01\xF4\x00", 8) : c.params;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->outputDescription.reserved150),
                            m->outputDescription.reserved148),
                want);
    }
    GVR_SOCKET_UNREGISTER(&source);
    for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  }
}

// Descriptions the blocks cannot be counted in (no channels, under 8 bits)
// count as none: data is ignored, the next good description works.
TEST_F(AcodecTest, UnusableDescriptionIgnoresData) {
  const MST_TRANSCODER_DESC t = Free();
  EXPECT_EQ(Want(t.id, Wanted(FOURCC("twos"))), 1);
  Heard& radi = Listen(OutputRadi(t));
  GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Mic"));
  const MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
  const std::string pcm = Sine(2, 1920, 8000);
  for (const auto& [channels, bits] : {std::pair<u16, u16>{0, 16}, {2, 0}, {2, 7}}) {
    SCOPED_TRACE(channels * 100 + bits);
    const _DEF_DATADESCRIPTION_ bad = AudioDescription(channels, bits);
    Send(source, pcm, &bad);
    EXPECT_FALSE(m->ready);
    EXPECT_EQ(m->converter, nullptr);
  }
  Settle();
  EXPECT_EQ(radi.Count(), 0u);
  const _DEF_DATADESCRIPTION_ good = AudioDescription(2);
  Send(source, pcm, &good);
  ASSERT_TRUE(AwaitBuffers(radi, 1));
  EXPECT_EQ(radi.All(), Swapped(pcm));
}

// A converter that falls behind (its lock held here): above ten blocks in
// use the idle pass sets both inputs' overflow, the router skips them and
// its window says so; once the worker catches up, it is cleared.
TEST_F(AcodecTest, TooManyBlocksOverflowTheInputs) {
  const MST_TRANSCODER_DESC t = Free();
  EXPECT_EQ(Want(t.id, Wanted(FOURCC("twos"))), 1);
  Heard& radi = Listen(OutputRadi(t));
  GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Mic"));
  MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
  ZK_ASYNC_CRITSECT_ENTER(m->converterLock);
  const std::string pcm = Sine(2, 1920 * 11, 8000);
  Send(source, pcm);
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(m->blockPool.inUseCount, 11u);
  for (GVR_SOCKET* in : {InputRadi(t), InputCadi(t)}) EXPECT_EQ(in->state & GVR_STATE_OVERFLOW, GVR_STATE_OVERFLOW);
  Str255 cell{};
  GVR_PORT* port = nullptr;
  for (GVR_LEVEL* l = Router()->levels; l && !port; l = l->next)
    for (GVR_PORT* p = l->destinations; p; p = p->next)
      if (p->socket == InputRadi(t)) port = p;
  ASSERT_NE(port, nullptr);
  _GVR_ROUTER_MONITOR_CELL(port->item, 1, cell);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell + 1), cell[0]).rfind("[OVERFLOW]", 0), 0u);
  // Skipped at the router: not even cut into a block.
  Send(source, pcm.substr(0, kBlock));
  EXPECT_EQ(m->currentBlock, nullptr);
  EXPECT_EQ(m->blockPool.inUseCount, 11u);
  ZK_ASYNC_CRITSECT_LEAVE(m->converterLock);
  ASSERT_TRUE(AwaitBuffers(radi, 11));
  Settle();
  EXPECT_EQ(radi.Count(), 11u);
  EXPECT_EQ(radi.All(), Swapped(pcm));
  for (GVR_SOCKET* in : {InputRadi(t), InputCadi(t)}) EXPECT_EQ(in->state & GVR_STATE_OVERFLOW, 0u);
}

// A producer thread pushes immediately (its deliveries run on that
// thread) and changes its description every few pushes, while the main
// thread changes the wanted format every few milliseconds: each rebuild
// drops the blocks of the old format and nothing is used after it went.
TEST_F(AcodecTest, DescriptionsChangeWhileAThreadPushes) {
  const MST_TRANSCODER_DESC t = Free();
  EXPECT_EQ(Want(t.id, Wanted(FOURCC("twos"))), 1);
  Heard& radi = Listen(OutputRadi(t));
  Heard& cadi = Listen(OutputCadi(t));
  GVR_SOCKET* source = Feed(InputRadi(t), AudioDescription(2, 16, "Mic"));
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    const std::string pcm = Sine(2, 1000, 8000);
    _DEF_DATADESCRIPTION_ d[2] = {AudioDescription(2, 16, "Mic"), AudioDescription(1, 16, "Mic")};
    d[1].audioBytesPerFrame = 1500 * 2;
    for (u32 n = 0; !stop; ++n) {
      const u32 flags = 6 | GVR_PUSH_IMMEDIATE | (n % 7 == 0 ? u32(GVR_PUSH_DESCRIPTION_CHANGED) : 0u);
      PushBuffer(source, pcm, flags, 0, &d[(n / 7) % 2]);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  const OSTYPE formats[] = {FOURCC("ima4"), FOURCC("twos"), FOURCC("ulaw"), FOURCC("aac "), FOURCC("sowt")};
  for (u32 i = 0; i < 100; ++i) {
    EXPECT_EQ(Want(t.id, Wanted(formats[i % 5])), 1);
    Drain();
    _MST_IDLE_TASKS(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop = true;
  producer.join();
  Settle();
  EXPECT_GT(radi.Count() + cadi.Count(), 0u);
  // The last rebuild stands: 'sowt' out of 'radi'.
  const MST_AUDIO_CODEC_INSTANCE* m = Codec(InputRadi(t));
  EXPECT_TRUE(m->ready);
  EXPECT_EQ(m->outputDescription.audioFormat, FOURCC("sowt"));
  EXPECT_EQ(OutputRadi(t)->dataDesc.audioFormat, FOURCC("sowt"));
}

}  // namespace
}  // namespace gvrtest
