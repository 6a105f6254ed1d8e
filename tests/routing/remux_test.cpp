// The audio remultiplexer on the default router: a producer feeding its
// input, consumers on its left, right and selected outputs, the channel
// mask and the output description set on the free template as the capture
// does, rebuilds at each output's first and last destination, and input
// descriptions that cannot be cut into frames.
#include "routing/audiort_fixture.h"
#include "routing/remux/remux.h"

namespace gvrtest {
namespace {

// What one consumer heard: the last description and every buffer.
struct Heard {
  _DEF_DATADESCRIPTION_ description{};
  u32 descriptions = 0;
  std::vector<std::string> buffers;
};
// The user word is the address of the Heard to fill, so one hook serves all three consumers.
// Messages other than a description or data change nothing and are still answered with 1.
u32 ConsumerHook(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                 const void*, u32) {
  auto* h = reinterpret_cast<Heard*>(userWord);
  if (message == GVR_MSG_DESCRIPTION && data) {
    // A later description overwrites the earlier one, so a test sees the one in force after its
    // last Play.
    std::memcpy(&h->description, data, sizeof h->description);
    ++h->descriptions;
  }
  if (message == GVR_MSG_DATA) h->buffers.emplace_back(static_cast<const char*>(data), *size);
  return 1;
}

// Input channel c, sample i: distinct in every channel.
i16 Sample(u32 c, u32 i) { return i16((c + 1) * 1000 + i); }

// Socket 0 of the template is the input; sockets 1 to 3 are the left, right and selected outputs,
// which Output and the arrays here index as 0 to 2. A test connects consumers with Listen and the
// producer with Feed, then compares what one Play delivered with the bytes built by Channels.
class RemuxTest : public AudioRtTest {
 protected:
  MST_TRANSCODER_DESC t{};
  GVR_SOCKET* source = nullptr;
  Heard heard[3];
  GVR_SOCKET* consumers[3] = {};

  void SetUp() override {
    AudioRtTest::SetUp();
    t = Template(MST_KIND_AUDIO_REMUX);
    ASSERT_EQ(t.socketCount, 4);
  }
  GVR_SOCKET* Output(u32 o) const { return t.sockets[1 + o].socket; }
  void Listen(u32 o) {
    // The consumer is registered once and its pointer kept, so a Listen after Unlisten connects
    // the same socket again.
    if (!consumers[o]) {
      GVR_SOCKET_DESC d{};
      STR_C2P(("Consumer " + std::to_string(o)).c_str(), d.name);
      d.flavor = FOURCC("radi");
      consumers[o] = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, ConsumerHook, uintptr_t(&heard[o]));
    }
    ASSERT_EQ(Connect(Output(o), consumers[o]), 1);
  }
  // A null source takes the consumer off its output. The consumer stays registered, ready for
  // another Listen.
  void Unlisten(u32 o) { GVR_ROUTER_SET_CROSS(nullptr, 0, Port(consumers[o]), Level(consumers[o])); }
  void Feed(const _DEF_DATADESCRIPTION_& d) {
    source = Out("Capture Out");
    // The source carries its description before the connection is made, and the instance must
    // exist as soon as Connect has returned.
    Announce(source, d);
    ASSERT_EQ(Connect(source, t.sockets[0].socket), 1);
    ASSERT_NE(InstanceOf(t.sockets[0].socket), nullptr);
  }
  void Play(u32 channels, u32 frames = 8, const _DEF_DATADESCRIPTION_* d = nullptr) {
    // Only the buffers are cleared. Descriptions stay, because one may arrive while connecting,
    // before the first Play.
    for (Heard& h : heard) h.buffers.clear();
    Send(source, Pcm16(channels, frames, Sample), d);
  }
  static std::string Channels(const std::vector<u32>& in, u32 frames = 8) {
    // The position in the list is the output channel and the value the input channel: {1, 3} gives
    // frames of 2000, 4000, then 2001, 4001.
    return Pcm16(u32(in.size()), frames, [&](u32 c, u32 i) { return Sample(in[c], i); });
  }
};

TEST_F(RemuxTest, OnlyTheRightOutputCarriesChannelOne) {
  Listen(1);
  Feed(AudioDescription(2, 16, "Mic"));
  Play(2);
  ASSERT_EQ(heard[1].buffers.size(), 1u);
  EXPECT_EQ(heard[1].buffers[0], Channels({1}));
  EXPECT_EQ(heard[1].description.channels, 1);
  EXPECT_EQ(heard[1].description.flags, 8u);
  // 1920 samples of one channel at two bytes each, 3840 in all; the stereo input would have twice
  // that.
  EXPECT_EQ(heard[1].description.audioBytesPerFrame, 1920u * 2);
  EXPECT_EQ(Name(&Output(1)->desc), "Mic (R)");
  EXPECT_TRUE(heard[0].buffers.empty());
}

TEST_F(RemuxTest, LeftGoingLeavesRightOnChannelOne) {
  Listen(0);
  Listen(1);
  Feed(AudioDescription(2, 16, "Mic"));
  Play(2);
  EXPECT_EQ(heard[0].buffers.at(0), Channels({0}));
  EXPECT_EQ(heard[0].description.flags, 4u);
  EXPECT_EQ(Name(&Output(0)->desc), "Mic (L)");
  EXPECT_EQ(heard[1].buffers.at(0), Channels({1}));
  // The right output must go on taking input channel 1 when it is the only one left, and not fall
  // back to the first channel.
  Unlisten(0);
  Play(2);
  EXPECT_TRUE(heard[0].buffers.empty());
  ASSERT_EQ(heard[1].buffers.size(), 1u);
  EXPECT_EQ(heard[1].buffers[0], Channels({1}));
  // Back again: both outputs from the same frame.
  Listen(0);
  Play(2);
  EXPECT_EQ(heard[0].buffers.at(0), Channels({0}));
  EXPECT_EQ(heard[1].buffers.at(0), Channels({1}));
}

// Each case sets a mask, a 'DESC' or both on a fresh template and feeds it the same four channels.
// The two halves of the mask act together: 0x20001 holds bit 0 in the low half and bit 1 in the
// high half, which selects channels 0 and 1.
TEST_F(RemuxTest, MaskAndOutputDescriptionShapeTheSelectedOutput) {
  struct Case {
    const char* what;
    u32 mask;
    u16 wantChannels, wantBits;  // of 'DESC', 0 for none
    u16 channels, bits;
    u32 flags;
    OSTYPE audioFormat;
    std::vector<u32> inputs;
  } cases[] = {
      {"mask 0x20001", 0x20001, 0, 0, 2, 16, 0x30 | 12, FOURCC("sowt"), {0, 1}},
      {"mask over the high half", 0x000A0000, 0, 0, 2, 16, 0x30 | 0x28, FOURCC("sowt"), {1, 3}},
      {"mask wider than DESC", 0xF, 3, 0, 3, 16, 0x30 | 0x3C, FOURCC("sowt"), {0, 1, 2}},
      {"no mask", 0, 0, 0, 4, 16, 12, FOURCC("sowt"), {0, 1, 2, 3}},
      {"DESC of one channel", 0, 1, 0, 1, 16, 4, FOURCC("sowt"), {0}},
      {"DESC of 8 bits", 0x3, 0, 8, 2, 8, 0x30 | 12, FOURCC("raw "), {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t = Template(MST_KIND_AUDIO_REMUX);
    // Without this, a description left from the previous case could satisfy the checks below.
    heard[2] = Heard{};
    if (c.mask) {
      EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("Amsk"), const_cast<u32*>(&c.mask)), 1);
    }
    if (c.wantChannels || c.wantBits) {
      _DEF_DATADESCRIPTION_ want{};
      want.channels = c.wantChannels;
      want.bitsPerSample = c.wantBits;
      EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("DESC"), &want), 1);
    }
    // A property the remultiplexer does not know is answered with 0.
    EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("what"), const_cast<u32*>(&c.mask)), 0);
    Listen(2);
    _DEF_DATADESCRIPTION_ in = AudioDescription(4, 16, "Deck");
    // With a mask these bits are expected in the output flags beside the mask shifted left by two:
    // 0xA gives 0x28. The mask counts in full even where 'DESC' allows fewer channels, so 0xF
    // gives 0x3C for three. Without a mask they are expected to be gone.
    in.flags = 0x30;
    Feed(in);
    Play(4);
    ASSERT_EQ(heard[2].buffers.size(), 1u);
    const _DEF_DATADESCRIPTION_& d = heard[2].description;
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.bitsPerSample, c.bits);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.audioFormat, c.audioFormat);
    EXPECT_EQ(d.audioBytesPerFrame, 1920u * c.channels * c.bits / 8);
    EXPECT_EQ(Name(&Output(2)->desc), "Deck (Selected)");
    if (c.bits == 16) {
      EXPECT_EQ(heard[2].buffers[0], Channels(c.inputs));
    } else {
      // Offset binary: the high byte of each sample plus 128.
      std::string want;
      // Sample 0 of channel 0 is 1000, or 0x03E8, whose high byte 3 becomes 131.
      for (u32 i = 0; i < 8; ++i)
        for (u32 in : c.inputs) want.push_back(char(u8((Sample(in, i) >> 8) + 128)));
      EXPECT_EQ(heard[2].buffers[0], want);
    }
    // Both ends go before the next case, since Feed makes a new source and Listen registers a
    // consumer only when it finds a null pointer. The idle passes follow so that pending work is
    // done before the next template is taken.
    GVR_SOCKET_UNREGISTER(&source);
    GVR_SOCKET_UNREGISTER(&consumers[2]);
    for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  }
}

// A mask set while the selected output plays re-describes it to its
// consumer before the next buffer.
TEST_F(RemuxTest, MaskChangedWhilePlayingReachesTheConsumer) {
  Listen(2);
  Feed(AudioDescription(4, 16, "Deck"));
  Play(4);
  EXPECT_EQ(heard[2].description.channels, 4);
  // Bit 2 alone selects input channel 2, so the output drops from four channels to one.
  const u32 mask = 0x4;
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("Amsk"), const_cast<u32*>(&mask)), 1);
  Play(4);
  EXPECT_EQ(heard[2].description.channels, 1);
  EXPECT_EQ(heard[2].buffers.at(0), Channels({2}));
}

TEST_F(RemuxTest, DescriptionWithoutChannelsOrBitsIgnoresData) {
  Listen(0);
  Listen(2);
  Feed(AudioDescription(2, 16, "Mic"));
  // No channels, no bits, and fewer bits than one byte. The samples pushed are ordinary 16-bit
  // stereo each time, so the description alone makes the data unusable.
  for (const auto& [channels, bits] : {std::pair<u16, u16>{0, 16}, {2, 0}, {2, 7}}) {
    SCOPED_TRACE(channels * 100 + bits);
    const _DEF_DATADESCRIPTION_ bad = AudioDescription(channels, bits);
    Play(2, 8, &bad);
    EXPECT_TRUE(heard[0].buffers.empty());
    EXPECT_TRUE(heard[2].buffers.empty());
  }
  // The same connections must deliver again once a usable description comes with the data.
  const _DEF_DATADESCRIPTION_ good = AudioDescription(2);
  Play(2, 8, &good);
  EXPECT_EQ(heard[0].buffers.at(0), Channels({0}));
  EXPECT_EQ(heard[2].buffers.at(0), Channels({0, 1}));
}

}  // namespace
}  // namespace gvrtest
