// The ZES encoder and decoder on the default router: packets pushed to a
// local 'zesf' consumer, served over TCP on 127.0.0.1 to the independent
// viewer (fast, slow, refused by the "ZES Viewers" setting) and taken by
// the decoder from the independent big-endian sender; packets made here
// check the decoder's fit rule.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "routing/audiort_fixture.h"
#include "routing/zes/zes.h"
#include "support/free_port.h"
#include "support/peer_lines.h"
#include "support/peer_process.h"
#include "support/tempdir.h"

namespace gvrtest {
namespace {

// What one consumer heard: descriptions and buffers in order.
struct Heard {
  std::vector<_DEF_DATADESCRIPTION_> descriptions;
  std::vector<std::string> buffers;
};
// Files what the router hands a consumer into the Heard whose address was given as the user word
// at registration. Description and data are copied during the call, so a test can look at them
// later. A description message without data is skipped, and the answer is 1 whatever the message.
u32 ConsumerHook(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                 const void*, u32) {
  auto* h = reinterpret_cast<Heard*>(userWord);
  if (message == GVR_MSG_DESCRIPTION && data) {
    _DEF_DATADESCRIPTION_ d;
    std::memcpy(&d, data, sizeof d);
    h->descriptions.push_back(d);
  }
  if (message == GVR_MSG_DATA) h->buffers.emplace_back(static_cast<const char*>(data), *size);
  return 1;
}

// The owner's control callback.
struct Control {
  // The call count tells a repeated report of equal values from no report, which the values alone
  // could not show.
  u32 calls = 0, mask = 0, word1 = 0, word2 = 0;
};
// Keeps the last report and counts the calls; user is the address SetControl set under 'COMR'.
void ControlProc(u32 mask, u32 word1, u32 word2, uintptr_t user) {
  auto* c = reinterpret_cast<Control*>(user);
  ++c->calls;
  c->mask = mask;
  c->word1 = word1;
  c->word2 = word2;
}

// A packet as the stream carries it.
struct Packet {
  ZES_PACKET_HEADER h{};
  std::string audioDesc, videoDesc, audio, video;
};
// Cuts a packet into its parts in stream order: header, audio description, video description,
// audio, video, each as long as the header says. The bytes must hold at least a full header, as
// the first copy does not check.
Packet Parse(const std::string& bytes) {
  Packet p;
  std::memcpy(&p.h, bytes.data(), sizeof p.h);
  size_t at = sizeof p.h;
  auto take = [&](u32 n) {
    std::string s = bytes.substr(at, n);
    // Moves on by the announced length even when substr returned less, so a packet cut short in
    // its last part ends past the real size and fails the check below.
    at += n;
    return s;
  };
  p.audioDesc = take(p.h.audioDescSize);
  p.videoDesc = take(p.h.videoDescSize);
  p.audio = take(p.h.audioSize);
  p.video = take(p.h.videoSize);
  // The announced sizes must use up the packet exactly, with no byte missing and none left over.
  EXPECT_EQ(at, bytes.size());
  return p;
}
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string Header(const ZES_PACKET_HEADER& h) { return Bytes(&h, sizeof h); }

using Lines = zktest::PeerLines;

// Lowercase hex without prefix or leading zeros, the form in which the peers print sizes and
// masks: 32 gives "20", 1000 gives "3e8".
std::string Hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

_DEF_DATADESCRIPTION_ VideoDescription() {
  _DEF_DATADESCRIPTION_ d = Description(FOURCC("cvid"));
  d.kind = FOURCC("cvid");
  d.format = FOURCC("dvc ");
  d.codec = FOURCC("dvc ");
  d.width = 720;
  d.height = 576;
  return d;
}

class ZesTest : public AudioRtTest {
 protected:
  std::deque<Heard> heard;  // stable addresses
  Control control;

  // Adds a fresh Heard and registers an input socket that reports into it. The caller finds it as
  // heard.back() until the next call adds another. The running number in the name keeps the
  // consumers apart.
  GVR_SOCKET* Consumer(OSTYPE flavor) {
    heard.emplace_back();
    GVR_SOCKET_DESC d{};
    STR_C2P(("Consumer " + std::to_string(heard.size())).c_str(), d.name);
    d.flavor = flavor;
    return GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, ConsumerHook, uintptr_t(&heard.back()));
  }
  // Sets the callback and its user pointer as two properties. The tests do this on the template's
  // id, before a connection makes the instance.
  void SetControl(u32 id) {
    EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("zeqs"), reinterpret_cast<void*>(&ControlProc)), 1);
    EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("COMR"), &control), 1);
  }
  // Lets the message queue run empty first, so that late messages are in the ring too, then copies
  // the texts. Each is a Pascal string: the length in byte 0, the text from byte 1.
  static std::vector<std::string> Messages() {
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    std::vector<std::string> out;
    for (u16 i = 0; i < n; ++i) out.emplace_back(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]);
    return out;
  }
};

// ---- the encoder ----------------------------------------------------------------------

class ZesEncoderTest : public ZesTest {
 protected:
  MST_TRANSCODER_DESC t{};
  GVR_SOCKET* audio = nullptr;
  GVR_SOCKET* video = nullptr;
  // Null until Start has connected the audio source.
  MST_ZES_ENCODER_INSTANCE* e = nullptr;

  void SetUp() override {
    ZesTest::SetUp();
    t = Template(MST_KIND_ZES_ENCODER);
    // The order the tests rely on: socket 0 takes audio, 1 takes video, 2 gives the packet stream.
    ASSERT_EQ(t.socketCount, 3);
    EXPECT_EQ(Name(&t.sockets[2].socket->desc), "ZES Encoder Out#" + std::to_string(t.id));
    SetControl(t.id);
    // The settings live in a folder of the test's own.
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedSub, ap.settingsSubFolder, sizeof savedSub);
    // Flags, home path and subfolder are all saved before the first of them is changed, since
    // TearDown puts back all three.
    savedFlags = ap.flags;
    std::strncpy(ap.homePath, dir.str().c_str(), sizeof ap.homePath - 1);
    std::memset(ap.settingsSubFolder, 0, sizeof ap.settingsSubFolder);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
  }
  // The base class is torn down while the settings still point into the test's folder; only then
  // do the old paths and flags return.
  void TearDown() override {
    ZesTest::TearDown();
    ap.flags = savedFlags;
    std::memcpy(ap.settingsSubFolder, savedSub, sizeof savedSub);
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
  }
  zktest::TempDir dir;
  char savedHome[sizeof ap.homePath];
  u8 savedSub[sizeof ap.settingsSubFolder];
  u32 savedFlags = 0;
  // Sources on both inputs make the instance; with `port` it serves there.
  void Start(u16 port = 0, bool withVideo = true) {
    // The port has to be on the template before the connect below makes the instance. With 0 the
    // property is left alone and no server is expected.
    if (port) {
      ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("IPPO"), &port), 1);
    }
    audio = Out("Audio Out");
    ASSERT_EQ(Connect(audio, t.sockets[0].socket), 1);
    MST_TRANSCODER* record = InstanceOf(t.sockets[0].socket);
    ASSERT_NE(record, nullptr);
    e = static_cast<MST_ZES_ENCODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(record));
    Announce(audio, AudioDescription(2, 16, "Pgm"));
    // Without video the pointer stays null, which makes Pair send audio alone.
    if (withVideo) {
      video = Out("Video Out", FOURCC("cvid"));
      ASSERT_EQ(Connect(video, t.sockets[1].socket), 1);
      Announce(video, VideoDescription());
    }
  }
  // Connects one more 'zesf' consumer to the encoder's output. The reference stays good when later
  // calls add consumers, because a deque does not move its elements at the end.
  Heard& Listen() {
    GVR_SOCKET* c = Consumer(FOURCC("zesf"));
    EXPECT_EQ(Connect(t.sockets[2].socket, c), 1);
    return heard.back();
  }
  // One audio and one video buffer whose letter tells the pair: pair 3 is 'd' and 'D', and pair 26
  // starts again at 'a' and 'A'. Audio goes first.
  void Pair(u32 i, u32 videoBytes = 64) {
    Send(audio, std::string(32, char('a' + i % 26)));
    if (video) Send(video, std::string(videoBytes, char('A' + i % 26)));
  }
};

TEST_F(ZesEncoderTest, AnAudioOnlySenderGivesOnePacketPerBufferOneBehind) {
  Start(0, false);
  Heard& local = Listen();
  for (u32 i = 0; i < 4; ++i) Pair(i);
  // Port 0: no server, the local output still gets the stream.
  EXPECT_EQ(e->server, nullptr);
  // Four buffers went in and three packets came out: a buffer leaves when the next one arrives, so
  // the fourth is still held.
  ASSERT_EQ(local.buffers.size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    const Packet p = Parse(local.buffers[i]);
    EXPECT_EQ(p.h.version, ZES_VERSION);
    EXPECT_EQ(p.h.audioMask, ZES_DEFAULT_MASK);
    EXPECT_EQ(p.audio, std::string(32, char('a' + i))) << i;
    EXPECT_EQ(p.h.videoSize, 0u);
    EXPECT_EQ(p.h.videoDescSize, 0u);  // the video input was never described
  }
  // The new destination asks for the description in its first packets.
  EXPECT_EQ(Parse(local.buffers[0]).h.audioDescSize, ZES_DESC_SIZE);
  // By the third packet the description is no longer repeated.
  EXPECT_EQ(Parse(local.buffers[2]).h.audioDescSize, 0u);
  ASSERT_FALSE(local.descriptions.empty());
  EXPECT_EQ(local.descriptions.back().format, FOURCC("zesf"));
  EXPECT_EQ(local.descriptions.back().kind, FOURCC("muxd"));
  // The stream's own description takes its channel count from the audio that was announced.
  EXPECT_EQ(local.descriptions.back().channels, 2);
}

TEST_F(ZesEncoderTest, ADestinationJoiningMidStreamGetsBothDescriptions) {
  Start();
  Heard& first = Listen();
  for (u32 i = 0; i < 5; ++i) Pair(i);
  const Packet settled = Parse(first.buffers.back());
  EXPECT_EQ(settled.h.audioDescSize + settled.h.videoDescSize, 0u);
  // Five pairs were sent and the fifth is still held, so the newest packet carries pair 3, whose
  // video letter is 'D'.
  EXPECT_EQ(settled.video, std::string(64, 'A' + 3));

  Heard& late = Listen();
  // One more pair pushes out the held pair 4, the first packet the late consumer can get. It must
  // already bring both descriptions, though the stream had stopped carrying them.
  Pair(5);
  ASSERT_FALSE(late.buffers.empty());
  const Packet joined = Parse(late.buffers[0]);
  EXPECT_EQ(joined.h.audioDescSize, ZES_DESC_SIZE);
  EXPECT_EQ(joined.h.videoDescSize, ZES_DESC_SIZE);
  _DEF_DATADESCRIPTION_ v;
  std::memcpy(&v, joined.videoDesc.data(), sizeof v);
  EXPECT_EQ(v.codec, FOURCC("dvc "));
  EXPECT_EQ(v.width, 720);
}

TEST_F(ZesEncoderTest, MaskAndMetersAreTakenAndCarried) {
  Start();
  Heard& local = Listen();
  const u32 mask = 0x3, m1 = 0x01020304, m2 = 0x05060708;
  // The values are set on the running instance's id, not on the template's. The cast is there
  // because the property call takes a pointer to non-const data.
  for (auto [code, value] : {std::pair{FOURCC("Amsk"), &mask}, {FOURCC("Vu12"), &m1}, {FOURCC("Vu56"), &m2}})
    EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(InstanceOf(t.sockets[0].socket)->desc.id, code, const_cast<u32*>(value)),
              1);
  for (u32 i = 0; i < 3; ++i) Pair(i);
  const Packet p = Parse(local.buffers.back());
  EXPECT_EQ(p.h.audioMask, mask);
  EXPECT_EQ(p.h.meter1, m1);
  EXPECT_EQ(p.h.meter2, m2);
}

TEST_F(ZesEncoderTest, AViewerGetsDescriptionsAndItsControlPacketChangesTheMask) {
  const u16 port = zktest::FreePort();
  // The server must be open before the viewer process is started with the same port.
  Start(port);
  ASSERT_NE(e->server, nullptr);
  for (u32 i = 0; i < 3; ++i) Pair(i);  // a stream already running
  zktest::PeerProcess peer("zes_viewer.py", {std::to_string(port), "--control", "0x5"});
  Lines out(peer);
  // The comma reads the viewer's new lines before the condition looks at them, on each pass.
  ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.Has("control") && e->clients == 1; }));
  // A separate wait, since the viewer may print its line before the encoder has read the control
  // packet.
  ASSERT_TRUE(PumpUntil([&] { return control.calls > 0; }));
  // Sent big-endian by the viewer, read in its order.
  EXPECT_EQ(control.mask, 0x5u);
  EXPECT_EQ(control.word1, 7u);
  EXPECT_EQ(control.word2, 9u);
  // Counting goes on from the three pairs already sent; each pass sends another until the viewer
  // has printed three packets.
  u32 i = 3;
  ASSERT_TRUE(PumpUntil([&] {
    Pair(i++, 1000);
    out.Read();
    return out.With("packet ").size() >= 3;
  }));
  const auto packets = out.With("packet ");
  // packet ORDER MASK M1 M2 ADESC VDESC ASIZE VSIZE AKIND VKIND
  EXPECT_EQ(packets[0][1], "le");
  EXPECT_EQ(packets[0][5], Hex(ZES_DESC_SIZE));
  EXPECT_EQ(packets[0][6], Hex(ZES_DESC_SIZE));
  EXPECT_EQ(packets[0][7], Hex(32));
  EXPECT_EQ(packets[0][10], "cvid");
  // The mask asked for by the viewer, 5, is now in the packets sent to it.
  EXPECT_EQ(packets.back()[2], "5");
  EXPECT_EQ(packets.back()[5], "0");
  // Checked on the last packet, not the first: the encoder runs one pair behind, so the first one
  // the viewer gets still holds pair 2 with its 64 video bytes.
  EXPECT_EQ(packets.back()[8], Hex(1000));
}

// Two viewers share one server, and a viewer that stops reading must not cost the other a byte.
// For the slow one the loss has an order: video goes first, then whole packets.
TEST_F(ZesEncoderTest, ASlowViewerLosesVideoThenEverythingWhileAFastOneGetsEveryPacketWhole) {
  const u16 port = zktest::FreePort();
  Start(port);
  zktest::PeerProcess slowPeer("zes_viewer.py", {std::to_string(port), "--slow"});
  zktest::PeerProcess fastPeer("zes_viewer.py", {std::to_string(port)});
  Lines slow(slowPeer), fast(fastPeer);
  ASSERT_TRUE(PumpUntil([&] { return slow.Read(), fast.Read(), slow.Has("connected") && fast.Has("connected"); }));
  // Both must be counted as clients before the first pair, or a viewer could miss the start of the
  // stream.
  ASSERT_TRUE(PumpUntil([&] { return e->clients == 2; }));
  // 160 times 144000 bytes is about 23 MB, all of it unread by the slow viewer while it is being
  // sent.
  constexpr u32 kPairs = 160, kVideo = 144000;  // PAL DV frames
  // After pair i has been sent, i packets are out, as the newest is held back. Pair 0 therefore
  // waits for nothing and pair 5 for five packets.
  for (u32 i = 0; i < kPairs; ++i) {
    Pair(i, kVideo);
    // The fast viewer keeps up: it has the packet before the next is made.
    ASSERT_TRUE(PumpUntil([&] { return fast.Read(), fast.With("packet ").size() >= i; })) << i;
  }
  // 160 pairs make 159 packets; the last pair stays in the encoder.
  ASSERT_TRUE(PumpUntil([&] { return fast.Read(), fast.With("packet ").size() >= kPairs - 1; }));
  for (const auto& p : fast.With("packet ")) ASSERT_EQ(p[8], Hex(kVideo));

  // Up to here the slow viewer has left its socket unread. Now it takes what was kept for it and
  // reports when no more comes.
  slow.Send("read\n");
  ASSERT_TRUE(PumpUntil([&] { return slow.Read(), slow.Has("quiet"); }, 60));
  const auto got = slow.With("packet ");
  u32 whole = 0, audioOnly = 0;
  bool thinnedSeen = false;
  // Walks the packets in order of arrival: whole ones may only come before the first one without
  // video.
  for (const auto& p : got) {
    if (p[8] == "0") {
      ++audioOnly;
      thinnedSeen = true;
    } else {
      EXPECT_FALSE(thinnedSeen) << "a whole packet after the video was left out";
      ++whole;
    }
    // Video is dropped as a unit and the audio of a delivered packet stays complete.
    EXPECT_EQ(p[7], Hex(32));
  }
  EXPECT_GT(whole, 0u);
  EXPECT_GT(audioOnly, 0u);
  // Fewer than the 159 packets arrived, so some were left out altogether, not just thinned.
  EXPECT_LT(got.size(), kPairs - 1) << "nothing is queued for a viewer more than 40 behind";
}

TEST_F(ZesEncoderTest, TheViewersSettingRefusesOtherHostsAndTheirControl) {
  // Written before Start, so that the setting is in place when the server opens. The 10 bytes are
  // the Pascal string's length byte and the nine characters of the address.
  ASSERT_TRUE(FT_PREFS_WRITE(PStr("127.0.0.3").buf, 10, PStr(ZES_VIEWERS_KEY).buf, ap.settingsSubFolder,
                             FT_PATH_SETTINGS, nullptr));
  const u16 port = zktest::FreePort();
  Start(port);
  zktest::PeerProcess refusedPeer("zes_viewer.py", {std::to_string(port), "--bind", "127.0.0.2", "--control", "9"});
  Lines refused(refusedPeer);
  ASSERT_TRUE(PumpUntil([&] { return refused.Read(), refused.Has("closed"); }));
  const auto messages = Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[ZES] Viewer refused: 127.0.0.2"), messages.end());

  zktest::PeerProcess allowedPeer("zes_viewer.py", {std::to_string(port), "--bind", "127.0.0.3"});
  Lines allowed(allowedPeer);
  // One client, not two: the refused viewer does not count.
  ASSERT_TRUE(PumpUntil([&] { return allowed.Read(), allowed.Has("connected") && e->clients == 1; }));
  u32 i = 0;
  ASSERT_TRUE(PumpUntil([&] { return Pair(i++), allowed.Read(), allowed.With("packet ").size() >= 2; }));
  EXPECT_TRUE(refused.With("packet ").empty());
  EXPECT_EQ(control.calls, 0u);
  // The refused viewer's mask 9 has not reached the stream, which still carries the default.
  EXPECT_EQ(allowed.With("packet ").back()[2], Hex(ZES_DEFAULT_MASK));
}

// Tests the address rule alone, without sockets. A stored list decides by itself: unreadable
// entries are skipped, and a list left with no valid entry admits nobody, unlike an empty one.
TEST(ZesViewers, TheSettingsTextNamesHostsAndNetworks) {
  struct Case {
    const char* list;
    const char* ip;
    bool allowed;
  } cases[] = {
      {"", "10.1.2.3", true},  // an empty list lets everyone in
      {"192.168.10.0/24", "192.168.10.77", true},
      {"192.168.10.0/24", "192.168.11.1", false},
      {"10.0.0.1, 10.0.0.2", "10.0.0.2", true},
      {"10.0.0.1,10.0.0.2", "10.0.0.3", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"garbage 300.1.1.1 10.0.0.0/33", "10.0.0.1", false},  // nothing valid: nobody
      {"garbage 10.0.0.9", "10.0.0.9", true},
  };
  for (const Case& c : cases) {
    ZES_VIEWERS v{};
    // Marks the list as a stored setting; at 0 the table of networks decides, as in the second
    // half.
    v.stored = 1;
    STR_C2P(c.list, v.list);
    u32 a, b, cc, d;
    std::sscanf(c.ip, "%u.%u.%u.%u", &a, &b, &cc, &d);
    EXPECT_EQ(ZES_VIEWER_ALLOWED(&v, (a << 24) | (b << 16) | (cc << 8) | d), c.allowed) << c.list << " " << c.ip;
  }
  // Without the setting: loopback and this machine's own networks.
  ZES_VIEWERS v{};
  v.nets[0] = 0x7F000000;
  v.masks[0] = 0xFF000000;
  v.nets[1] = 0xC0A80A05;
  v.masks[1] = 0xFFFFFF00;
  v.count = 2;
  EXPECT_TRUE(ZES_VIEWER_ALLOWED(&v, 0x7F000002));
  EXPECT_TRUE(ZES_VIEWER_ALLOWED(&v, 0xC0A80A63));
  EXPECT_FALSE(ZES_VIEWER_ALLOWED(&v, 0xC0A80B01));
}

// ---- the decoder ----------------------------------------------------------------------

class ZesDecoderTest : public ZesTest {
 protected:
  MST_TRANSCODER_DESC t{};
  MST_ZES_DECODER_INSTANCE* d = nullptr;
  Heard* audioOut = nullptr;
  Heard* videoOut = nullptr;

  void SetUp() override {
    ZesTest::SetUp();
    t = Template(MST_KIND_ZES_DECODER);
    // Here socket 0 takes the packet stream, 1 gives audio and 2 gives video.
    ASSERT_EQ(t.socketCount, 3);
    SetControl(t.id);
  }
  // Consumers on both outputs make the instance; with a port it connects.
  void Start(u16 port = 0) {
    // The address goes on the template before the connects below make the instance that uses it.
    if (port) {
      CLS_ADR a;
      CLS_ADR_INIT(&a);
      a.transport = CLS_KIND_TCP;
      STR_C2P("127.0.0.1", a.host);
      a.port = port;
      ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(t.id, FOURCC("CLSa"), &a), 1);
    }
    GVR_SOCKET* a = Consumer(FOURCC("radi"));
    // Taken before the next Consumer call, after which heard.back() is the video consumer's.
    audioOut = &heard.back();
    GVR_SOCKET* v = Consumer(FOURCC("cvid"));
    videoOut = &heard.back();
    ASSERT_EQ(Connect(t.sockets[1].socket, a), 1);
    ASSERT_EQ(Connect(t.sockets[2].socket, v), 1);
    d = static_cast<MST_ZES_DECODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(t.sockets[1].socket)));
    ASSERT_NE(d, nullptr);
  }
  // The viewer's channel choice, set on the decoder.
  u8 SetMask(u32 mask) {
    // Goes to the instance made by Start, so Start must have run.
    return MST_TRANSCODER_SET_PROPERTY(InstanceOf(t.sockets[1].socket)->desc.id, FOURCC("Amsk"), &mask);
  }
  // What the sender prints for the 16-byte control packet carrying `mask`.
  static std::string ControlLine(u32 mask) {
    // Four words in this machine's own byte order, so the expected line fits what a decoder on the
    // same machine sends.
    ZES_CONTROL_PACKET c{1, mask, 0, 0};
    std::string hex;
    // Hex drops leading zeros, so a byte such as 5 gets one in front to keep two digits each.
    for (u8 b : Bytes(&c, sizeof c)) hex += Hex(b).size() == 1 ? "0" + Hex(b) : Hex(b);
    return "message 2 16 " + hex;
  }
};

TEST_F(ZesDecoderTest, ABigEndianSenderIsReadInItsOrder) {
  zktest::PeerProcess peer("zes_sender.py");
  // The sender's first line is the port it listens on; it must be read before the decoder can be
  // pointed there.
  const u16 port = u16(std::stoi(peer.ReadLine()));
  Start(port);
  Lines out(peer);
  ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.Has("connected"); }));
  auto send = [&](const std::string& command) {
    // Counted before the command goes out, so the sender's answer is seen as a new line even if it
    // comes at once.
    const size_t before = out.lines.size();
    out.Send(command + "\n");
    ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.lines.size() > before; }));
    usleep(50000);  // the bytes are in this side's socket before the passes
  };
  // A fixed number of passes, not a wait for a result, because several steps check that nothing
  // arrives.
  auto settle = [&] {
    for (int i = 0; i < 200; ++i) NetPass();
  };

  // The first packet after connecting describes both outputs, even without
  // descriptions of its own: with none stored yet the router holds the data
  // back until one comes.
  EXPECT_FALSE(d->audioOutput->flags.load() & GVR_FLAG_DESCRIBED);
  send("plain 1");
  settle();
  EXPECT_TRUE(d->audioOutput->flags.load() & GVR_FLAG_DESCRIBED);
  EXPECT_TRUE(d->videoOutput->flags.load() & GVR_FLAG_DESCRIBED);
  EXPECT_TRUE(audioOut->buffers.empty());
  // The first packet reports its mask and meters, although its audio is held back.
  EXPECT_EQ(control.calls, 1u);
  EXPECT_EQ(control.mask, 0x30003u);
  EXPECT_EQ(control.word1, 0x11223344u);
  EXPECT_EQ(control.word2, 0x55667788u);

  send("whole");
  settle();
  ASSERT_EQ(audioOut->descriptions.size(), 1u);
  ASSERT_EQ(videoOut->descriptions.size(), 1u);
  const _DEF_DATADESCRIPTION_& a = audioOut->descriptions.back();
  EXPECT_EQ(a.size, ZES_DESC_SIZE);
  EXPECT_EQ(a.kind, FOURCC("radi"));
  EXPECT_EQ(a.audioFormat, FOURCC("twos"));
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bitsPerSample, 16);
  EXPECT_EQ(a.sampleRate, DEF_RATE_48K);
  EXPECT_EQ(a.samplesPerFrame, 1920u);
  const _DEF_DATADESCRIPTION_& v = videoOut->descriptions.back();
  EXPECT_EQ(v.codec, FOURCC("dvc "));
  EXPECT_EQ(v.width, 720);
  EXPECT_EQ(v.height, 576);
  EXPECT_EQ(audioOut->buffers.back(), "\x01\x02\x03\x04\x05\x06\x07\x08");
  ASSERT_FALSE(videoOut->buffers.empty());
  EXPECT_EQ(videoOut->buffers.back().size(), 16u);
  // The cast matters: where char is signed, the byte 0xA0 would compare as -96.
  EXPECT_EQ(u8(videoOut->buffers.back()[0]), 0xA0);
  EXPECT_EQ(control.calls, 1u);  // mask and meters unchanged: not called again

  // Version 1 carries no mask or meters.
  send("v1");
  settle();
  EXPECT_EQ(audioOut->buffers.back(), std::string(4, '\x71'));
  // The zeros differ from the values last reported, so the callback runs a second time.
  EXPECT_EQ(control.calls, 2u);
  EXPECT_EQ(control.mask, 0u);
  EXPECT_EQ(control.word1, 0u);
  EXPECT_EQ(control.word2, 0u);

  // A size sum that wraps in 32 bits, and a description of 1000 bytes.
  const size_t buffers = audioOut->buffers.size();
  send("wrap");
  send("desc1000");
  settle();
  EXPECT_EQ(audioOut->buffers.size(), buffers);

  // 30 at once: while 25 or more wait behind one, it is dropped.
  send("burst 30");
  settle();
  // Counted from 0, packet n has 29 - n behind it: packets 0 to 4 have 29 to 25 and are dropped,
  // packet 5 has 24 and is kept. That leaves 25, from 5 to 29.
  ASSERT_EQ(audioOut->buffers.size(), buffers + 25);
  EXPECT_EQ(audioOut->buffers[buffers], std::string(4, char(5)));
  EXPECT_EQ(audioOut->buffers.back(), std::string(4, char(29)));

  // 'Amsk' goes to the sender as one 16-byte control packet.
  const u32 mask = 0x00050005;
  EXPECT_EQ(SetMask(mask), 1);
  // Has the sender print what it has received from the decoder.
  out.Send("take\n");
  ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.Has("message"); }));
  EXPECT_EQ(out.lines.back(), ControlLine(mask));

  // A lost connection is tried again 3 s later.
  out.Send("close\n");
  // The pipe is tested first, since it may be null while the client changes state.
  ASSERT_TRUE(PumpUntil([&] { return d->client->pipe && (d->client->pipe->flags & CLS_PIPE_F_RECONNECT); }));
  // Read right after the wait, before another pass moves the clock, because the retry time is
  // compared byte for byte.
  ZKT expected = zkcore::gNow;
  ZKT_ADD_SECONDS(&expected, 3);
  EXPECT_EQ(std::memcmp(&d->client->pipe->reconnectAt, &expected, sizeof expected), 0);
}

// The viewer may choose its channels while the decoder is still connecting
// (the player's first commands come at once): the choice is kept and goes
// to the sender as soon as the connection opens.
TEST_F(ZesDecoderTest, AChoiceMadeBeforeTheConnectionOpensReachesTheSenderWhenItDoes) {
  zktest::PeerProcess peer("zes_sender.py");
  const u16 port = u16(std::stoi(peer.ReadLine()));
  Start(port);
  // No network pass runs between Start and SetMask, so the choice is surely made while the client
  // is offline.
  ASSERT_FALSE(CLS_CLIENT_IS_ONLINE(d->client));
  const u32 mask = 0x00030003;
  EXPECT_EQ(SetMask(mask), 1);
  Lines out(peer);
  ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.Has("connected"); }));
  out.Send("take\n");
  ASSERT_TRUE(PumpUntil([&] { return out.Read(), out.Has("message"); }));
  EXPECT_EQ(out.lines.back(), ControlLine(mask));
}

// Hands packets straight to the decode function, without a network, and compares its verdict for
// each.
TEST_F(ZesDecoderTest, PacketsThatDoNotFitTheirBytesAreDropped) {
  Start();
  const _DEF_DATADESCRIPTION_ desc = AudioDescription(2);
  // The 4 is the audio size and matches the four letters of audio4; both description sizes and the
  // video size are 0.
  ZES_PACKET_HEADER h{ZES_VERSION, 0, ZES_DEFAULT_MASK, 0, 0, 0, 0, 4, 0};
  const std::string audio4 = "wxyz";
  struct Case {
    const char* what;
    std::string bytes;
    bool decoded;
  };
  // Changes a copy of the header, so no case affects the next.
  auto with = [&](auto change) {
    ZES_PACKET_HEADER c = h;
    change(c);
    return c;
  };
  // In the last case 0xFFFFFFFF + 5 wraps to 4 in 32 bits, just the number of bytes that follow,
  // so a 32-bit sum would accept it. The 100-byte description does fit its packet and is refused
  // for its size alone.
  const std::vector<Case> cases = {
      {"whole", Header(h) + audio4, true},
      {"short by one", Header(h) + "wxy", false},
      {"shorter than its header", Header(h).substr(0, 35), false},
      {"a description of 100 bytes", Header(with([](auto& c) { c.audioDescSize = 100; })) + std::string(100, 0) +
                                         audio4,
       false},
      {"a whole description", Header(with([](auto& c) { c.audioDescSize = ZES_DESC_SIZE; })) + Bytes(&desc, sizeof desc) +
                                  audio4,
       true},
      {"sizes that wrap", Header(with([](auto& c) { c.audioSize = 0xFFFFFFFF; c.videoSize = 5; })) + audio4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_MST_ZES_DECODE_PACKET(d, c.bytes.data(), u32(c.bytes.size())), c.decoded) << c.what;
  Drain();
  // Both accepted packets are heard. The first came without a description, so the router held its
  // audio until the later one brought one.
  EXPECT_EQ(audioOut->buffers.size(), 2u);
}

// Joins encoder and decoder through the router alone, so a packet written by one is read by the
// other without a socket between them.
TEST_F(ZesDecoderTest, TheLocalStreamFromAnEncoderComesOutOfTheDecoder) {
  Start();
  MST_TRANSCODER_DESC enc = Template(MST_KIND_ZES_ENCODER);
  GVR_SOCKET* audio = Out("Audio Out");
  ASSERT_EQ(Connect(audio, enc.sockets[0].socket), 1);
  ASSERT_EQ(Connect(enc.sockets[2].socket, t.sockets[0].socket), 1);
  Announce(audio, AudioDescription(2, 16, "Pgm"));
  for (u32 i = 0; i < 3; ++i) Send(audio, std::string(8, char('0' + i)));
  // Three buffers give two packets, as the encoder holds the third; the last one heard is
  // therefore the '1' buffer.
  ASSERT_EQ(audioOut->buffers.size(), 2u);
  EXPECT_EQ(audioOut->buffers[1], std::string(8, '1'));
  EXPECT_EQ(audioOut->descriptions.back().channels, 2);
}

}  // namespace
}  // namespace gvrtest
