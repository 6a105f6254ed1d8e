// Device type 24, the network stream player, in the player layer on the
// default router: an encoder in this process serves FFmpeg-made DV frames
// and PCM over TCP on 127.0.0.1, the device's set-up address points at it,
// Play wires decoder, monitor and audio player, the properties reach the
// sender and the player, and Stop unwires them.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/ctxm/ctxm.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "media/dv/dv.h"
#include "platform/canvas/canvas.h"
#include "routing/aplayer/aplayer.h"
#include "routing/audiort_fixture.h"
#include "routing/qlxdev/qlxdev.h"
#include "routing/routing_support.h"
#include "routing/vtrans/vtrans.h"
#include "routing/zes/zes.h"
#include "support/free_port.h"
#include "support/tempdir.h"

namespace gvrtest {
namespace {

// Runs both ends of a network stream in one process: a live encoder transcoder is the sender and a
// type-24 device the receiver. Frames sent into the encoder's sockets travel over TCP to the
// decoder the device sets up, and from there across router crosspoints to a video monitor and an
// audio player. Nothing moves by itself: the tests call Pass, directly or through Cmd and
// PumpUntil, to let the network, the player layer and the queued messages advance. The checks read
// the crosspoints, the monitor's pixels, the meter levels and the encoder's own state.
constexpr u32 kId = 24;

struct Done {
  i32 result;
  u16 command;
};
std::vector<Done> gDone;
// Keeps just the result and the command; Cmd counts the entries to see its answer arrive.
void Completion(u32, i32 result, u16 command, u32, void*, u32, u32) { gDone.push_back({result, command}); }

// What reached the audio player's volume input.
std::vector<f32> gVolumes;
// The player's own hook while VolumeProbe stands in for it. It has to be set before the probe is
// installed, as the probe calls it unchecked.
GVR_SOCKET_HOOK gVolumeHook = nullptr;
u32 VolumeProbe(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                uintptr_t user, const void* time, u32 word) {
  // Only data messages of exactly 4 bytes are recorded; every message still goes on to the
  // player's hook, so the volume takes effect as usual.
  if (message == GVR_MSG_DATA && data && size && *size == 4) {
    f32 v = 0;
    std::memcpy(&v, data, 4);
    gVolumes.push_back(v);
  }
  return gVolumeHook(message, desc, flags, data, size, buffer, user, time, word);
}

// Ten DV25 PAL frames of colour bars, made once.
const std::vector<std::string>& DvBars() {
  static zktest::TempDir dir;
  static std::vector<std::string> frames;
  // An empty list after a failed ffmpeg run is not taken as done, so the next call tries again.
  if (!frames.empty()) return frames;
  const std::string path = dir.str() + "/bars.dv";
  EXPECT_EQ(routingtest::Ffmpeg("-f lavfi -i smptebars=s=720x576:r=25 -frames:v 10 -pix_fmt yuv420p -c:v dvvideo "
                                "-f dv '" + path + "'"),
            0);
  const routingtest::Bytes file = routingtest::ReadFile(path);
  // Cuts the file into whole frames; a short tail is dropped.
  for (size_t at = 0; at + kDV_FRAME_625 <= file.size(); at += kDV_FRAME_625)
    frames.emplace_back(reinterpret_cast<const char*>(file.data() + at), kDV_FRAME_625);
  return frames;
}

// libavcodec's RGB decode of a DV frame.
std::vector<u8> Rgb(const std::string& frame) {
  // Stays empty when the decoder does not open or gives no frame, which the caller's size check
  // catches.
  std::vector<u8> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  if (avcodec_open2(c, codec, nullptr) == 0) {
    // The packet borrows the string's bytes instead of copying them, so the frame must outlive the
    // decode. The pointer is taken out again before the packet is freed.
    p->data = reinterpret_cast<u8*>(const_cast<char*>(frame.data()));
    p->size = int(frame.size());
    if (avcodec_send_packet(c, p) == 0 && avcodec_receive_frame(c, f) == 0) {
      out.resize(size_t(f->width) * size_t(f->height) * 3);
      // Source and target sizes are equal, so this converts the pixel format without scaling the
      // picture.
      SwsContext* s = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
      u8* dst[1] = {out.data()};
      const int stride[1] = {f->width * 3};
      sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
      sws_freeContext(s);
    }
  }
  p->data = nullptr;
  p->size = 0;
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return out;
}

// Holds the sender's side as members, while the receiver is a device each test makes for itself.
// Serve has to run before Frame, which sends through the two producer sockets Serve connects.
class ZespTest : public AudioRtTest {
 protected:
  // The encoder's description taken while it was still a template. Its id and sockets stay good
  // afterwards, because a connection turns that same record into the instance.
  MST_TRANSCODER_DESC enc{};
  GVR_SOCKET* audio = nullptr;
  GVR_SOCKET* video = nullptr;
  // Belongs to the transcoder; the tests only look into it.
  MST_ZES_ENCODER_INSTANCE* e = nullptr;
  u16 port = 0;

  void SetUp() override {
    AudioRtTest::SetUp();
    ZK_QT_GDI_INIT();
    ZK_CTXM_INSTALL();
    FT_PREFS_WRITE(nullptr, 0, PStr(ZES_VIEWERS_KEY).buf, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
    gDone.clear();
    gVolumes.clear();
    // Started without flag 0x1, so no automatic sound players join the device under test.
    ASSERT_EQ(QLX_INIT(0), 1u);
    _QLX_DEV_ZESP_REGISTER();
  }
  void TearDown() override {
    // The layer stops while its driver is still registered and the router still exists, so an open
    // device can close through both.
    QLX_KILL();
    QLX_REGISTER_DRIVER(24, nullptr);
    AudioRtTest::TearDown();
  }
  // The network pass with the player layer's.
  static void Pass() {
    // The network goes first so that the layer's idle finds what has arrived; Drain comes last for
    // the messages the two have queued.
    NetPass();
    _QLX_IDLE(0);
    Drain();
  }
  // Hides the fixture's version to put this class's Pass between the checks; the network pass
  // alone would leave the player layer standing.
  static bool PumpUntil(const std::function<bool()>& done) { return AudioRtTest::PumpUntil(done, 20, Pass); }
  // The sender: an encoder serving on a free port, its meters set.
  void Serve() {
    enc = Template(MST_KIND_ZES_ENCODER);
    port = zktest::FreePort();
    // The port is set on the template, before the first connection makes it an instance.
    ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("IPPO"), &port), 1);
    // One meter per byte, lowest byte first: 0x04030201 gives meters 1 to 4 the levels 1 to 4, and
    // the second word gives 5 to 8 theirs. The meter check further down expects these values.
    u32 meters[2] = {0x04030201, 0x08070605};
    MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("Vu12"), &meters[0]);
    MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("Vu56"), &meters[1]);
    audio = Out("Programme Audio");
    ASSERT_EQ(Connect(audio, enc.sockets[0].socket), 1);
    // Possible only after the audio connection, which is what creates the instance.
    e = static_cast<MST_ZES_ENCODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(enc.sockets[0].socket)));
    ASSERT_NE(e, nullptr);
    Announce(audio, AudioDescription(2, 16, "Pgm"));
    video = Out("Programme Video", FOURCC("cvid"));
    ASSERT_EQ(Connect(video, enc.sockets[1].socket), 1);
    _DEF_DATADESCRIPTION_ d{};
    // The video description is derived from a real frame, so it matches what Frame sends.
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(DvBars()[0].data()), kDV_FRAME_625, &d), 1);
    Announce(video, d);
  }
  // One frame of the programme: 1920 stereo samples and a DV frame.
  void Frame(size_t i) {
    // 0.04 second is one frame at 25 a second, and 1920 samples in that time make 48000 a second.
    // The picture index wraps after the last bar frame.
    Seconds(0.04);
    Send(audio, Sine(2, 1920, 8000));
    Send(video, DvBars()[i % DvBars().size()]);
  }
  QLX_DEV* Device(u16 serverPort) {
    DEVSETUP s{};
    s.type = 24;
    s.id = kId;
    std::memcpy(s.name, "\x0eNetwork Stream", 15);
    // The setup's driver bytes hold the server address for this device type. The host in it is a
    // Pascal string, hence the conversion.
    auto* a = reinterpret_cast<CLS_ADR*>(s.driver);
    a->transport = CLS_KIND_TCP;
    STR_C2P("127.0.0.1", a->host);
    a->port = serverPort;
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  i32 Cmd(u16 command, const void* argument = nullptr) {
    const size_t before = gDone.size();
    EXPECT_TRUE(QLX_CONTROL(kId, command, 0, argument, nullptr, Completion, 0)) << command;
    // Allows up to five passes, as an answer may take more than one here. With no completion the
    // result is 1, which no caller accepts.
    for (int i = 0; i < 5 && gDone.size() == before; ++i) Pass();
    EXPECT_EQ(gDone.size(), before + 1) << command;
    return gDone.size() > before ? gDone.back().result : 1;
  }
  // Fills both value fields; the tag decides which one counts: 'VOLU' is given the float and
  // 'asel' the word.
  i32 Property(u32 tag, f32 value, u32 word) {
    PROP p{};
    p.tag = tag;
    p.value48 = value;
    p.word = word;
    return Cmd(QLX_CMD_PROPERTY, &p);
  }
  static QLX_DEV_ZESP* Record(QLX_DEV* d) { return static_cast<QLX_DEV_ZESP*>(d->driverState); }
  static u16 CrossInto(u16 port, u16 level) {
    // Source 0 stands for no connection, which is what the checks after Stop look for.
    u16 source = 0;
    GVR_ROUTER_GET_CROSS(nullptr, &source, port, level);
    return source;
  }
};

TEST_F(ZespTest, PlayShowsAndMetersTheServersStreamAndStopUnwires) {
  Serve();
  QLX_DEV* dev = Device(port);
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->driverOpen);
  EXPECT_EQ(dev->desc.kindFlags, 0x600u);
  EXPECT_EQ(dev->desc.capabilities, 0x8021u);
  // The word is shared: the upper half is the volume, 100 at first, and the lower half the port of
  // the meter source.
  EXPECT_EQ(dev->status.driverWord40 >> 16, 100u);
  QLX_DEV_ZESP* z = Record(dev);

  ASSERT_EQ(Cmd(QLX_CMD_PLAY), 0);
  EXPECT_TRUE(dev->status.status & QLX_ST_PLAYING);
  ASSERT_NE(z->monitorId, 0u);
  ASSERT_NE(z->monitorInPort, 0);
  ASSERT_NE(z->playerInPort, 0);
  EXPECT_EQ(CrossInto(z->monitorInPort, z->monitorInLevel), z->videoOutPort);
  EXPECT_EQ(CrossInto(z->playerInPort, z->playerInLevel), z->audioOutPort);
  ASSERT_NE(z->levelSocket, nullptr);
  EXPECT_EQ(CrossInto(z->levelPort, z->levelLevel), z->vuPort);
  EXPECT_EQ(dev->status.driverWord40 & 0xFFFF, z->vuPort);

  // The decoder connects; frames flow until the monitor's window shows one.
  ASSERT_TRUE(PumpUntil([&] { return e->clients > 0; }));
  MST_VIDEO_INSTANCE* monitor = nullptr;
  // Searches the live list, not the templates: a monitor is there only because Play connected it.
  for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
    if (t->desc.kind == MST_KIND_VIDEO_MONITOR) monitor = static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
  ASSERT_NE(monitor, nullptr);
  ZKWIND* w = monitor->vmon.window;
  ASSERT_NE(w, nullptr);
  CANVAS* port = PLAT_WIN_PORT(w->view->window);
  auto white = [&](i16 h, i16 v) {
    CV_RGB p{};
    CV_GET_PIXEL(port, h, v, &p);
    return p.red == 0xFFFF && p.green == 0xFFFF && p.blue == 0xFFFF;
  };
  size_t sent = 0;
  // Each check that fails sends one more frame, so the stream keeps flowing while the passes run.
  // It ends after at least four frames, once a point near each side of the picture is no longer
  // white.
  ASSERT_TRUE(PumpUntil([&] {
    if (sent > 3 && !white(50, 150) && !white(650, 150)) return true;
    Frame(sent++);
    return false;
  }));
  const std::vector<u8> bars = Rgb(DvBars()[0]);
  ASSERT_EQ(bars.size(), 720u * 576 * 3);
  // Bars of the picture above the status box, as libavcodec decodes them.
  for (i16 h : {50, 150, 250, 350, 450, 550, 650}) {
    CV_RGB p{};
    CV_GET_PIXEL(port, h, 150, &p);
    // Three bytes a pixel, 720 pixels a row: for h = 50 this is (150 * 720 + 50) * 3 = 324150.
    const size_t at = (size_t(150) * 720 + size_t(h)) * 3;
    // Canvas colours have 16 bits, so the upper byte is compared. The margin of 16 allows for the
    // two sides converting the colours differently.
    EXPECT_NEAR(p.red >> 8, bars[at], 16) << h;
    EXPECT_NEAR(p.green >> 8, bars[at + 1], 16) << h;
    EXPECT_NEAR(p.blue >> 8, bars[at + 2], 16) << h;
  }
  const std::string png = (std::filesystem::temp_directory_path() / "zesp_monitor.png").string();
  // Written to the system's temporary directory so that the picture can still be looked at after
  // the run; ffmpeg then proves the file decodes.
  ASSERT_EQ(CV_WRITE_PNG(port, png.c_str()), 1);
  EXPECT_EQ(routingtest::Ffmpeg("-v error -i '" + png + "' -f null -"), 0);
  std::printf("picture: %s\n", png.c_str());

  // Message 10: the sender's meter bytes, and the monitor levels.
  const u32 vu = 0x12340800;  // right 0x1234, left 0x0800 (hundredths)
  // Puts a known word on the level input in place of the decoder's, so the expected left and right
  // levels can be computed.
  GVR_ROUTER_PUSH_WITHOUT_SOCKET(z->levelLevel, z->levelPort, &vu, 4, 6, nullptr, nullptr);
  Drain();
  // The layout read below: kind at 0, count at 4, the 16-bit ids from 6 and the float levels from
  // 44. Id 3 in row 2 therefore sits at 10 and its level at 52.
  alignas(4) u8 levels[200] = {};
  ASSERT_EQ(QLX_GET_VUMETER_LEVELS(kId, levels), 1);
  u32 kind = 0;
  u16 count = 0;
  std::memcpy(&kind, levels, 4);
  std::memcpy(&count, levels + 4, 2);
  EXPECT_EQ(kind, 1u);
  ASSERT_EQ(count, 10);
  const u16 left = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(0x0800), nullptr, nullptr);
  const u16 right = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(0x1234), nullptr, nullptr);
  // Ids 1 to 8 are the sender's meter bytes from Serve; 100 and 101 are the left and right monitor
  // levels.
  const std::array<std::pair<u16, f32>, 10> want = {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                                                     {100, f32(left)}, {101, f32(right)}}};
  for (u16 i = 0; i < 10; ++i) {
    u16 id = 0;
    f32 level = 0;
    std::memcpy(&id, levels + 6 + 2 * i, 2);
    std::memcpy(&level, levels + 44 + 4 * i, 4);
    EXPECT_EQ(id, want[i].first) << i;
    EXPECT_EQ(level, want[i].second) << i;
  }

  // 'asel': the sender's mask changes, and the stream says so.
  EXPECT_EQ(Property(FOURCC("asel"), 0, 0x30003), -1);
  // The device notes the mask at once, but the encoder learns of it over the connection, so that
  // side has to be pumped for.
  EXPECT_EQ(dev->status.driverWord44, 0x30003u);
  ASSERT_TRUE(PumpUntil([&] { return e->audioMask == 0x30003u; }));

  // 'VOLU': 150 reaches the player's volume input; 201 is ignored.
  MST_AUDIO_PLAYER_INSTANCE* player = nullptr;
  for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
    if (t->desc.kind == MST_KIND_AUDIO_PLAYER) player = static_cast<MST_AUDIO_PLAYER_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
  ASSERT_NE(player, nullptr);
  // Saved first, then replaced: a message between the two steps in the other order would find no
  // hook to pass on to.
  gVolumeHook = player->volumeInput->hook;
  player->volumeInput->hook = VolumeProbe;
  EXPECT_EQ(Property(FOURCC("VOLU"), 150, 0), -1);
  // An ignored volume returns the same -1 as an accepted one, so only the recorded list and the
  // status word tell them apart.
  EXPECT_EQ(Property(FOURCC("VOLU"), 201, 0), -1);
  EXPECT_EQ(gVolumes, std::vector<f32>{150.0f});
  EXPECT_EQ(dev->status.driverWord40 >> 16, 150u);

  // A second Play sets up once.
  GVR_SOCKET* level = z->levelSocket;
  ASSERT_EQ(Cmd(QLX_CMD_PLAY), 0);
  EXPECT_EQ(z->levelSocket, level);
  EXPECT_EQ(gVolumes, (std::vector<f32>{150.0f, 150.0f}));  // the level goes to the player again
  // The player gets its own hook back before Stop lets it go.
  player->volumeInput->hook = gVolumeHook;

  // Stop: both crosspoints and the level socket go.
  MST_ZES_DECODER_INSTANCE* decoder = nullptr;
  for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
    if (t->desc.kind == MST_KIND_ZES_DECODER) decoder = static_cast<MST_ZES_DECODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->control, &_QLX_DEV_ZESP_CONTROL_HOOK);
  // The decoder holds a plain pointer to the device, so Stop has to clear the hook before the
  // device can go away.
  EXPECT_EQ(decoder->controlUser, uintptr_t(dev));
  // Copied now because Stop clears the record, and the crosspoints must be checked by their old
  // numbers.
  const u16 monitorPort = z->monitorInPort, monitorLevel = z->monitorInLevel;
  const u16 playerPort = z->playerInPort, playerLevel = z->playerInLevel;
  ASSERT_EQ(Cmd(QLX_CMD_STOP), 0);
  EXPECT_FALSE(dev->status.status & QLX_ST_PLAYING);
  EXPECT_EQ(CrossInto(monitorPort, monitorLevel), 0);
  EXPECT_EQ(CrossInto(playerPort, playerLevel), 0);
  EXPECT_EQ(z->levelSocket, nullptr);
  EXPECT_FALSE(GVR_SOCKET_IS_REGISTERED(level));
  EXPECT_EQ(z->monitorId, 0u);
  EXPECT_EQ(decoder->control, nullptr) << "no packet reaches the device once it closed";
  // Unwired, the decoder and the monitor end while the sender still serves.
  ASSERT_TRUE(PumpUntil([&] {
    for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
      if (t->desc.kind == MST_KIND_ZES_DECODER || t->desc.kind == MST_KIND_VIDEO_MONITOR) return false;
    return true;
  }));
}

// An address carried in a clip's URL field becomes the connection address,
// turned to host order when it came in network order.
TEST_F(ZespTest, AClipCarriesTheStreamsAddressInEitherOrder) {
  QLX_DEV* dev = Device(0);
  ASSERT_NE(dev, nullptr);
  CLS_ADR host{};
  host.transport = CLS_KIND_TCP;
  host.port = 4455;
  host.atRetryCount = 3;
  host.ip[0] = 0x7F000001;
  STR_C2P("127.0.0.1", host.host);
  CLS_ADR network = host;
  // Swaps the two bytes of each 16-bit field: port 4455 is 0x1167 and travels as 0x6711, or 26385.
  // The retry count 3 becomes 0x0300. The host text is bytes and stays as it is.
  network.transport = u16(CLS_KIND_TCP << 8 | CLS_KIND_TCP >> 8);
  network.port = u16(4455 << 8 | 4455 >> 8);
  network.atRetryCount = u16(3 << 8);
  network.ip[0] = __builtin_bswap32(0x7F000001);
  for (const CLS_ADR* carried : {&host, &network}) {
    SCOPED_TRACE(carried == &host ? "host order" : "network order");
    // Wiped in each round, so the address found afterwards can only have come from the clip and
    // not from the round before.
    std::memset(dev->setup.driver, 0, sizeof(CLS_ADR));
    CLIPSPEC c{};
    c.flags = QLX_CLIP_URL;
    STR_C2P("Stream", c.name);
    // The URL field carries the raw address record, not text.
    std::memcpy(c.url, carried, sizeof(CLS_ADR));
    ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
    Pass();
    ASSERT_FALSE(gDone.empty());
    EXPECT_EQ(gDone.back().result, 0);
    const auto* a = reinterpret_cast<const CLS_ADR*>(dev->setup.driver);
    EXPECT_EQ(a->transport, CLS_KIND_TCP);
    EXPECT_EQ(a->port, 4455);
    EXPECT_EQ(a->atRetryCount, 3);
    EXPECT_EQ(a->ip[0], 0x7F000001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->host + 1), a->host[0]), "127.0.0.1");
    // Closes the clip, if one was opened, before the other byte order is tried on the same device.
    if (dev->clips) {
      ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_CLOSE_PLAY, dev->clips->ref, nullptr, nullptr, Completion, 0));
      Pass();
    }
  }
}

}  // namespace
}  // namespace gvrtest
