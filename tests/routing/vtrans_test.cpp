// The video transcoder on the default router with the real codec layer:
// DV25 that ffmpeg made into Photo-JPEG read back by libavcodec, frames
// that end without output, one decoder per input description, drawn
// surfaces encoded without a decode, the properties, more jobs than the
// work semaphore counts, running behind, the kill with jobs waiting or with
// a decoder thread inside its encode, and the long-GOP requests of the
// decoder callback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "core/msg/msg.h"
#include "gui/ctxm/ctxm.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/canvas/canvas.h"
#include "media/dv/dv.h"
#include "routing/audiort_fixture.h"
#include "routing/routing_support.h"
#include "routing/sink_fixture.h"
#include "routing/vtrans/vtrans.h"
#include "media/qtcodec_support.h"
#include "platform/movie/model.h"
#include "support/av_clip.h"

namespace gvrtest {
namespace {

// libavcodec's decode of one frame in a packed format of its own size
// (8-bit grey or 24-bit RGB).
std::vector<u8> Decode(AVCodecID id, const std::string& data, AVPixelFormat format, int* width = nullptr,
                       int* height = nullptr) {
  const int bytes = format == AV_PIX_FMT_RGB24 ? 3 : 1;
  std::vector<u8> out;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  if (avcodec_open2(c, codec, nullptr) == 0) {
    p->data = reinterpret_cast<u8*>(const_cast<char*>(data.data()));
    p->size = int(data.size());
    if (avcodec_send_packet(c, p) == 0 && avcodec_receive_frame(c, f) == 0) {
      out.resize(size_t(f->width) * size_t(f->height) * size_t(bytes));
      SwsContext* s = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, format,
                                     SWS_POINT, nullptr, nullptr, nullptr);
      u8* dst[1] = {out.data()};
      const int stride[1] = {f->width * bytes};
      sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
      sws_freeContext(s);
      if (width) *width = f->width;
      if (height) *height = f->height;
    }
  }
  p->data = nullptr;
  p->size = 0;
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return out;
}
std::vector<u8> Grey(AVCodecID id, const std::string& data, int* width = nullptr, int* height = nullptr) {
  return Decode(id, data, AV_PIX_FMT_GRAY8, width, height);
}

const zktest::TempDir& Dir() {
  static zktest::TempDir dir;
  return dir;
}

// Six frames of DV25 PAL with audio, made once.
const std::vector<std::string>& PalFrames() {
  static std::vector<std::string> frames;
  if (!frames.empty()) return frames;
  const std::string path = Dir().str() + "/pal.dv";
  EXPECT_EQ(routingtest::Ffmpeg("-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=440:r=48000 -t 0.24 -ac 2 "
                                "-pix_fmt yuv420p -c:v dvvideo -f dv '" + path + "'"),
            0);
  const routingtest::Bytes file = routingtest::ReadFile(path);
  for (size_t at = 0; at + kDV_FRAME_625 <= file.size(); at += kDV_FRAME_625)
    frames.emplace_back(reinterpret_cast<const char*>(file.data() + at), kDV_FRAME_625);
  return frames;
}

_DEF_DATADESCRIPTION_ Jpeg(u16 width, u16 height) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = FOURCC("jpeg");
  d.width = width;
  d.height = height;
  d.timeMode = 1;  // 25 frames a second
  return d;
}

// A drawn surface as the play buffers push it: its description and the
// drawing-context record over a pixel buffer.
_DEF_DATADESCRIPTION_ Surface(u16 width, u16 height) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("cpgd"), DEF_DD_VIDEO);
  d.width = width;
  d.height = height;
  d.colourSpace = 10;
  return d;
}

// What the owner callback heard.
struct OwnerHeard {
  u16 message;
  u32 sample;
  MEM_OBJ* request;
  u32 pushWord;
  u32 ownerWord;
};
struct Owner {
  std::mutex mutex;
  std::vector<OwnerHeard> heard;
  std::function<void(const OwnerHeard&, MST_VIDEO_INSTANCE*)> answer;
  std::vector<OwnerHeard> Of(u16 message) {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<OwnerHeard> out;
    for (const OwnerHeard& h : heard)
      if (h.message == message) out.push_back(h);
    return out;
  }
};
Owner* gOwner = nullptr;
void OwnerProc(u16 message, u32 sample, MEM_OBJ* request, u32 pushWord, u32 ownerWord, MST_VIDEO_INSTANCE* m) {
  const OwnerHeard h{message, sample, request, pushWord, ownerWord};
  {
    std::lock_guard<std::mutex> l(gOwner->mutex);
    gOwner->heard.push_back(h);
  }
  if (gOwner->answer) gOwner->answer(h, m);
}

struct Msg {
  std::string module;
  i32 code;
  std::string tag;
};
std::vector<Msg> Messages() {
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  std::vector<Msg> out;
  for (u16 i = 0; i < n; ++i)
    for (u16 k = 0; k <= ring[i].repeat; ++k)
      out.push_back({std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]), ring[i].code,
                     std::string(reinterpret_cast<const char*>(ring[i].tag + 1), ring[i].tag[0])});
  ZK_CORE_MSG_RING_CLEAR();
  return out;
}
std::vector<Msg> Matching(const std::vector<Msg>& all, const std::string& module) {
  std::vector<Msg> out;
  for (const Msg& m : all)
    if (m.module == module) out.push_back(m);
  return out;
}

// The codec sessions' lock, held by a test: an encoder that copies pixel
// buffers waits for it inside its encode call, and with it the worker.
struct HeldEncoder {
  HeldEncoder() {
    ZK_QT_GDI_INIT();
    ZK_ASYNC_CRITSECT_ENTER(gZK_QT_CV_CS);
  }
  void Release() {
    if (held) ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_CV_CS);
    held = false;
  }
  ~HeldEncoder() { Release(); }
  bool held = true;
};

class VtransTest : public AudioRtTest {
 protected:
  Sinks sinks;
  Owner owner;
  MST_TRANSCODER_DESC t{};
  GVR_SOCKET* source = nullptr;
  Sink* out = nullptr;
  std::thread::id main = std::this_thread::get_id();

  void SetUp() override {
    AudioRtTest::SetUp();
    gOwner = &owner;
    Messages();
  }
  void TearDown() override {
    AudioRtTest::TearDown();
    gOwner = nullptr;
    if (picture) PB_RELEASE(picture);
  }
  // A free transcoder fed on its input of the flavor, its output heard.
  void Start(OSTYPE flavor, u16 kind = MST_KIND_VIDEO_TRANSCODER) {
    t = Template(kind);
    source = Out("Source", flavor);
    GVR_SOCKET* input = flavor == FOURCC("dv25") ? t.sockets[0].socket
                        : flavor == FOURCC("mpeg") ? t.sockets[1].socket
                                                   : t.sockets[2].socket;
    ASSERT_EQ(Connect(source, input), 1);
    if (kind == MST_KIND_VIDEO_TRANSCODER) out = &sinks.Listen(t.sockets[3].socket);
    Set(FOURCC("COML"), reinterpret_cast<void*>(&OwnerProc));
    u32 word = 0x77;
    Set(FOURCC("COMR"), &word);
  }
  u8 Set(u32 code, void* value) { return MST_TRANSCODER_SET_PROPERTY(t.id, code, value); }
  MST_VIDEO_INSTANCE* Instance() {
    return static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(t.sockets[0].socket)));
  }
  // One push of bytes with a description, metadata, word, and a time when given.
  void Push(const std::string& bytes, const _DEF_DATADESCRIPTION_& d, u32 word, const MEDIA_FRAME_METADATA* meta,
            const u8* time = nullptr, u32 flags = 6) {
    MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), u32(bytes.size()), 0);
    MEM_OBJ_SET_DATA(b, bytes.data(), u32(bytes.size()), 0);
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(source, nullptr, u32(bytes.size()), flags, b, time, word, meta, &d);
    MEM_OBJ_RELEASE(&b);
  }
  // Drawn surfaces of 32 x 16 into an output whose encoder copies the
  // pixel bytes, pushed immediately: the encoder takes the codec sessions'
  // lock for each copy, so a test that holds it holds the worker.
  void StartCopying() {
    Start(FOURCC("cvid"));
    _DEF_DATADESCRIPTION_ copy = Surface(32, 16);
    copy.subFormat = FOURCC("qtvi");
    Set(FOURCC("DESC"), &copy);
    picture = zktest::TestPicture(32, 16, PB_FORMAT_2VUY);
    surface.videoBuffer = picture;
  }
  void PushSurface(u32 word) {
    Push(Record(surface), Surface(32, 16), word, nullptr, nullptr, 6 | GVR_PUSH_IMMEDIATE);
  }
  // The first surface, once the worker holds it inside its encode (the
  // test holds the lock): every later push waits as a job.
  void PushFirstIntoTheHeldEncoder() {
    PushSurface(0);
    for (int i = 0; i < 5000 && _MST_VIDEO_WAITING_JOBS(Instance()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(_MST_VIDEO_WAITING_JOBS(Instance()), 0u);
  }
  PB_BUFFER* picture = nullptr;
  ZKGDI surface{};
  static std::string Record(const ZKGDI& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }
  // Drains the queue until the sink has n pushes or the owner n messages 1.
  bool Await(const std::function<bool()>& done, int ms = 20000) {
    for (int i = 0; i < ms; ++i) {
      Drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(VtransTest, TemplatesOfTheTranscoderAndTheMonitor) {
  struct Case {
    u16 kind;
    const char* name;
    const char* socketName;
    u16 sockets;
  };
  const Case cases[] = {{MST_KIND_VIDEO_TRANSCODER, "Video Transcoder V2", "Video Transcoder #", 4},
                        {MST_KIND_VIDEO_MONITOR, "Video Monitor", "Video Monitor #", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MST_TRANSCODER_DESC d = Template(c.kind);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0]), c.name);
    ASSERT_EQ(d.socketCount, c.sockets);
    const OSTYPE flavors[] = {FOURCC("dv25"), FOURCC("mpeg"), FOURCC("cvid"), FOURCC("cvid")};
    for (u16 i = 0; i < d.socketCount; ++i) {
      EXPECT_EQ(Name(&d.sockets[i].desc), c.socketName + std::to_string(d.id));
      EXPECT_EQ(d.sockets[i].desc.flavor, flavors[i]);
      EXPECT_EQ(d.sockets[i].output, i == 3 ? 1 : 0);
    }
  }
}

// DV PAL into JPEG, queued and immediate: every frame comes out in order
// with its word and metadata, a time only where it came with one, and
// libavcodec reads the pictures back.
TEST_F(VtransTest, DvPalIsEncodedIntoTheDescribedCodec) {
  const auto& frames = PalFrames();
  ASSERT_EQ(frames.size(), 6u);
  for (u8 immediate : {0, 1}) {
    SCOPED_TRACE(immediate ? "immediate" : "queued");
    Start(FOURCC("dv25"));
    _DEF_DATADESCRIPTION_ jpeg = Jpeg(720, 576);
    EXPECT_EQ(Set(FOURCC("thrp"), &immediate), 1);
    EXPECT_EQ(Set(FOURCC("DESC"), &jpeg), 1);
    _DEF_DATADESCRIPTION_ d{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &d), 1);
    for (size_t i = 0; i < frames.size(); ++i) {
      MEDIA_FRAME_METADATA meta{};
      meta.frameNumber = 100 + i;
      meta.timecode.source = FOURCC("vitc");
      meta.timecode.hours = 10;
      meta.timecode.frames = u16(i);
      const u8 time[8] = {1, 2, 3, 4, 5, 6, 7, u8(i)};
      Push(frames[i], d, u32(40 + i), &meta, i % 2 ? nullptr : time);
    }
    ASSERT_TRUE(Await([&] { return out->Count() == frames.size(); }));
    const auto got = out->Data();
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const Got& g = got[i];
      EXPECT_EQ(g.word, 40 + i);
      EXPECT_EQ(g.flags & 0xC4u, 0xC4u);
      EXPECT_EQ(g.flags & GVR_PUSH_IMMEDIATE, immediate ? u32(GVR_PUSH_IMMEDIATE) : 0u);
      EXPECT_EQ((g.flags & GVR_PUSH_HAS_TIME) != 0, i % 2 == 0);
      EXPECT_EQ(g.timed, i % 2 == 0);
      if (g.timed) {
        EXPECT_EQ(g.time[7], u8(i));
      }
      ASSERT_TRUE(g.hasMetadata);
      EXPECT_EQ(g.metadata.frameNumber, 100 + i);
      EXPECT_EQ(g.metadata.timecode.hours, 10);
      EXPECT_EQ(g.metadata.timecode.frames, i);
      ASSERT_TRUE(g.hasDescription);
      EXPECT_EQ(g.description.codec, FOURCC("jpeg"));
      EXPECT_EQ(g.description.width, 720);
      if (immediate) {
        EXPECT_NE(g.thread, main);  // the encoder's thread
      } else {
        EXPECT_EQ(g.thread, main);
      }
      int w = 0, h = 0;
      const std::vector<u8> ours = Grey(AV_CODEC_ID_MJPEG, g.data, &w, &h);
      ASSERT_EQ(w, 720);
      ASSERT_EQ(h, 576);
      const std::vector<u8> theirs = Grey(AV_CODEC_ID_DVVIDEO, frames[i]);
      ASSERT_EQ(theirs.size(), ours.size());
      EXPECT_GE(zktest::Psnr(ours.data(), theirs.data(), ours.size()), 28);
    }
    // One decoder, one encoder, every job back in its pool.
    MST_VIDEO_INSTANCE* m = Instance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MEM_LLD_COUNT(m->decoders), 1u);
    EXPECT_NE(m->encoder, nullptr);
    // The last job ends on the encoder's thread just after its push.
    EXPECT_TRUE(Await([m] {
      ZK_ASYNC_CRITSECT_ENTER(m->busyPool.critSect);
      const u32 busy = m->busyPool.inUseCount;
      ZK_ASYNC_CRITSECT_LEAVE(m->busyPool.critSect);
      return busy == 0;
    }));
    EXPECT_TRUE(owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).empty());
    MST_KILL();
    ASSERT_EQ(MST_INIT(), 1);
  }
}

TEST_F(VtransTest, FramesThatEndWithoutOutputTellTheOwner) {
  const auto& frames = PalFrames();
  struct Case {
    const char* what;
    bool describe;
    OSTYPE subFormat;  // of the input
    const char* report;
  };
  const Case cases[] = {
      {"before 'DESC'", false, FOURCC("sd50"), nullptr},
      {"an input no codec decodes", true, FOURCC("xxxx"), "Can't Decode this media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(FOURCC("dv25"));
    _DEF_DATADESCRIPTION_ jpeg = Jpeg(720, 576);
    if (c.describe) Set(FOURCC("DESC"), &jpeg);
    _DEF_DATADESCRIPTION_ d{};
    DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &d);
    d.subFormat = c.subFormat;
    for (u32 i = 0; i < 3; ++i) Push(frames[i], d, 10 + i, nullptr);
    ASSERT_TRUE(Await([&] { return owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).size() == 3; }));
    const auto ended = owner.Of(MST_VIDEO_OWNER_NO_OUTPUT);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(ended[i].pushWord, 10 + i);
      EXPECT_EQ(ended[i].sample, 0u);
      EXPECT_EQ(ended[i].request, nullptr);
      EXPECT_EQ(ended[i].ownerWord, 0x77u);
    }
    Drain();
    EXPECT_EQ(out->Count(), 0u);
    const auto reports = Messages();
    if (c.report) {
      const auto r = Matching(reports, c.report);
      ASSERT_EQ(r.size(), 3u);
      EXPECT_EQ(r[0].code, -1);
      EXPECT_EQ(r[0].tag, "MST");
    }
    MST_KILL();
    ASSERT_EQ(MST_INIT(), 1);
    owner.heard.clear();
  }
}

TEST_F(VtransTest, EachDistinctInputDescriptionGetsItsOwnDecoder) {
  const auto& frames = PalFrames();
  Start(FOURCC("dv25"));
  _DEF_DATADESCRIPTION_ jpeg = Jpeg(720, 576);
  Set(FOURCC("DESC"), &jpeg);
  _DEF_DATADESCRIPTION_ a{};
  DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &a);
  _DEF_DATADESCRIPTION_ b = a;
  b.ext[999] = 1;  // the last byte differs
  Push(frames[0], a, 1, nullptr);
  Push(frames[1], a, 2, nullptr);
  Push(frames[2], b, 3, nullptr);
  ASSERT_TRUE(Await([&] { return out->Count() == 3; }));
  MST_VIDEO_INSTANCE* m = Instance();
  ASSERT_EQ(MEM_LLD_COUNT(m->decoders), 2u);
  EXPECT_NE(m->decoders->session, m->decoders->next->session);
  EXPECT_EQ(m->decoders->next->input.ext[999], 1);
}

// A drawn surface goes to the encoder as it is; 'opqs' out of range and a
// later 'DESC' leave the running encoder alone.
TEST_F(VtransTest, DrawnSurfacesAreEncodedWithoutADecodeAndTheEncoderStays) {
  Start(FOURCC("cvid"));
  u16 size = 10001;
  EXPECT_EQ(Set(FOURCC("opqs"), &size), 0);
  EXPECT_EQ(Instance()->optionsSize, 0u);
  _DEF_DATADESCRIPTION_ jpeg = Jpeg(160, 120);
  Set(FOURCC("DESC"), &jpeg);
  std::vector<PB_BUFFER*> pictures;
  std::vector<ZKGDI> surfaces(3);
  for (int i = 0; i < 3; ++i) {
    pictures.push_back(zktest::TestPicture(160, 120, PB_FORMAT_2VUY, i * 10));
    surfaces[size_t(i)].videoBuffer = pictures.back();
    surfaces[size_t(i)].bounds = Rect{0, 0, 120, 160};
  }
  const _DEF_DATADESCRIPTION_ d = Surface(160, 120);
  Push(Record(surfaces[0]), d, 1, nullptr);
  ASSERT_TRUE(Await([&] { return out->Count() == 1; }));
  MST_VIDEO_INSTANCE* m = Instance();
  ASSERT_EQ(MEM_LLD_COUNT(m->decoders), 1u);
  EXPECT_EQ(m->decoders->session->mode, ZK_QT_MODE_PASS_THRU);
  _ZK_QT_ENCDEC_SESSION_* encoder = m->encoder;
  _DEF_DATADESCRIPTION_ other = Jpeg(320, 240);
  other.codec = FOURCC("apcn");
  EXPECT_EQ(Set(FOURCC("DESC"), &other), 1);
  EXPECT_EQ(m->outputDescription.codec, FOURCC("apcn"));
  Push(Record(surfaces[1]), d, 2, nullptr);
  Push(Record(surfaces[2]), d, 3, nullptr);
  ASSERT_TRUE(Await([&] { return out->Count() == 3; }));
  EXPECT_EQ(m->encoder, encoder);
  const auto got = out->Data();
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].description.codec, FOURCC("jpeg"));
    int w = 0, h = 0;
    const std::vector<u8> ours = Grey(AV_CODEC_ID_MJPEG, got[i].data, &w, &h);
    ASSERT_EQ(w, 160);
    const std::string raw = zktest::Capture("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -vf 'select=eq(n\\," +
                                            std::to_string(i * 10) + ")' -frames:v 1 -pix_fmt gray -f rawvideo -");
    ASSERT_EQ(raw.size(), ours.size());
    EXPECT_GE(zktest::Psnr(ours.data(), reinterpret_cast<const u8*>(raw.data()), ours.size()), 28);
  }
  MST_KILL();
  ASSERT_EQ(MST_INIT(), 1);
  for (PB_BUFFER* p : pictures) PB_RELEASE(p);
}

// A play buffer disposes its drawing surface while the frame it pushed
// still waits for the encoder: the job keeps the surface's pixels.
TEST_F(VtransTest, ASurfaceLetGoWhileItsFrameWaitsIsStillEncoded) {
  Start(FOURCC("cvid"));
  _DEF_DATADESCRIPTION_ jpeg = Jpeg(160, 120);
  Set(FOURCC("DESC"), &jpeg);
  PB_BUFFER* pb = zktest::TestPicture(160, 120, PB_FORMAT_2VUY, 0);
  ZKGDI drawn{};
  drawn.videoBuffer = pb;
  drawn.bounds = Rect{0, 0, 120, 160};
  MST_VIDEO_INSTANCE* m = Instance();
  ZK_ASYNC_CRITSECT_ENTER(m->encodeLock);  // the encoder is busy
  Push(Record(drawn), Surface(160, 120), 1, nullptr, nullptr, 6 | GVR_PUSH_IMMEDIATE);
  PB_RELEASE(pb);
  ZK_ASYNC_CRITSECT_LEAVE(m->encodeLock);
  ASSERT_TRUE(Await([&] { return out->Count() == 1; }));
  int w = 0, h = 0;
  const std::vector<u8> ours = Grey(AV_CODEC_ID_MJPEG, out->Data()[0].data, &w, &h);
  ASSERT_EQ(w, 160);
  const std::string raw = zktest::Capture(
      "ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 1 -pix_fmt gray -f rawvideo -");
  ASSERT_EQ(raw.size(), ours.size());
  EXPECT_GE(zktest::Psnr(ours.data(), reinterpret_cast<const u8*>(raw.data()), ours.size()), 28);
}

// A monitor decodes for its picture only: nothing without a display, and
// every frame ends without output.
TEST_F(VtransTest, AMonitorDecodesOnlyWithADisplayAndHasNoOutput) {
  ZK_CTXM_INSTALL();
  Start(FOURCC("cvid"), MST_KIND_VIDEO_MONITOR);
  MST_VIDEO_INSTANCE* m = Instance();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->monitor, 1);
  // Its own window went with someone else's kill: no display is left.
  ASSERT_NE(m->vmon.window, nullptr);
  ZK_WIND_KILL(m->vmon.window);
  EXPECT_EQ(m->vmon.element, nullptr);
  PB_BUFFER* pb = zktest::TestPicture(32, 16, PB_FORMAT_2VUY);
  picture = pb;
  surface.videoBuffer = pb;
  const _DEF_DATADESCRIPTION_ d = Surface(32, 16);
  Push(Record(surface), d, 1, nullptr);
  Drain();
  EXPECT_EQ(m->decoders, nullptr) << "no display: the frame is ignored";
  ZKWIND* pane = zktest::WindTest::Make(4911, 73);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(Set(FOURCC("DISp"), ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 1)), 0);
  _DEF_DATADESCRIPTION_ jpeg = Jpeg(32, 16);
  Set(FOURCC("DESC"), &jpeg);
  for (u32 i = 2; i < 5; ++i) {
    Push(Record(surface), d, i, nullptr);
    Drain();
    ASSERT_TRUE(Await([&] { return owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).size() == i - 1; }));
  }
  ASSERT_NE(m->decoders, nullptr);
  EXPECT_EQ(m->decoders->session->flags, u32(ZK_QT_ENCDEC_WANT_GDI | ZK_QT_ENCDEC_ARGB));
  EXPECT_EQ(m->encoder, nullptr);
  EXPECT_EQ(owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).back().pushWord, 4u);
  MST_KILL();
  ASSERT_EQ(MST_INIT(), 1);
  ZK_WIND_KILL(pane);
}

// FFmpeg-made DV frames into a monitor, its display in an owner's pane given
// to the free monitor before it was connected, or in the window it makes
// for itself: the pane shows the decoded picture under the grey status box
// with its text, the timecode source and the status overlay are chosen from
// its context menu through the registry, and the kill lets go of the pane.
TEST_F(VtransTest, AMonitorShowsDvFramesWithTheStatusOverlay) {
  ZK_QT_GDI_INIT();
  ZK_CTXM_INSTALL();
  const auto& frames = PalFrames();
  ASSERT_EQ(frames.size(), 6u);
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &d), 1);
  // Box 72..648 x 462..538: two lines of 16 cells 36 pixels wide.
  constexpr i16 kLeft = 72, kTop = 462, kCell = 36, kLine = 38;
  for (const bool ownWindow : {false, true}) {
    SCOPED_TRACE(ownWindow ? "its own window" : "the owner's pane");
    owner.heard.clear();
    t = Template(MST_KIND_VIDEO_MONITOR);
    ZKWIND* pane = ownWindow ? nullptr : zktest::WindTest::Make(4911, 73);
    if (!ownWindow) {
      ASSERT_NE(pane, nullptr);
      EXPECT_EQ(Set(FOURCC("DISp"), ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 1)), 0);
    }
    source = Out("Camera", FOURCC("dv25"));
    ASSERT_EQ(Connect(source, t.sockets[0].socket), 1);
    Set(FOURCC("COML"), reinterpret_cast<void*>(&OwnerProc));
    MST_VIDEO_INSTANCE* m = Instance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vmon.window != nullptr, ownWindow);
    ZKWIND* shown = ownWindow ? m->vmon.window : pane;
    ASSERT_NE(shown, nullptr);
    if (ownWindow) {
      Str255 title{};
      ZK_WIND_GET_PROPERTY(shown, 11, title);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]), "Video Monitor");
    }
    ASSERT_NE(ZK_CTXM_FIND_BY_WIND(shown, 1), nullptr);
    CANVAS* port = PLAT_WIN_PORT(shown->view->window);
    auto px = [&](i16 h, i16 v) {
      CV_RGB p{};
      CV_GET_PIXEL(port, h, v, &p);
      return std::array<int, 3>{p.red >> 8, p.green >> 8, p.blue >> 8};
    };
    // Each frame is drawn (the deadline of 2 ticks has passed) and shown at idle.
    auto show = [&](size_t i) {
      MEDIA_FRAME_METADATA meta{};
      meta.state = 1;
      meta.timeMode = 1;
      meta.timecode.source = FOURCC("real");
      meta.timecode.hours = 10;
      meta.timecode.frames = u16(i);
      meta.moreTimecodes[0].source = FOURCC("vitc");
      meta.moreTimecodes[0].hours = 11;
      const size_t before = owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).size();
      Seconds(0.05);
      Push(frames[i], d, u32(i), &meta);
      Drain();
      ASSERT_TRUE(Await([&] { return owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).size() == before + 1; }));
      _MST_IDLE_TASKS(0);
    };
    for (size_t i = 0; i < 3; ++i) show(i);
    const std::vector<u8> rgb = Decode(AV_CODEC_ID_DVVIDEO, frames[2], AV_PIX_FMT_RGB24);
    ASSERT_EQ(rgb.size(), 720u * 576 * 3);
    auto theirs = [&](i16 h, i16 v, f64 alpha = 0) {
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k)
        c[size_t(k)] = int(alpha * (30000.0 / 257) + (1 - alpha) * rgb[(size_t(v) * 720 + size_t(h)) * 3 + size_t(k)]);
      return c;
    };
    auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
      for (int k = 0; k < 3; ++k)
        if (std::abs(a[size_t(k)] - b[size_t(k)]) > 14) return false;
      return true;
    };
    auto white = [&](int line, int cell) {
      int n = 0;
      for (i16 v = i16(kTop + line * kLine); v < kTop + (line + 1) * kLine; ++v)
        for (i16 h = i16(kLeft + cell * kCell); h < kLeft + (cell + 1) * kCell; ++h) {
          const auto p = px(h, v);
          n += p[0] >= 230 && p[1] >= 230 && p[2] >= 230 ? 1 : 0;
        }
      return n;
    };
    // The picture outside the box, and the box at alpha 0.7 in blank cells.
    for (const auto& [h, v] : std::vector<std::pair<i16, i16>>{{100, 100}, {360, 300}, {650, 40}, {30, 500}})
      EXPECT_TRUE(near(px(h, v), theirs(h, v))) << h << "," << v;
    for (const auto& [line, cell] : std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 5}, {1, 9}}) {
      const i16 h = i16(kLeft + cell * kCell + 18), v = i16(kTop + line * kLine + 19);
      EXPECT_TRUE(near(px(h, v), theirs(h, v, 0.7))) << line << "/" << cell;
      EXPECT_EQ(white(line, cell), 0) << line << "/" << cell;
    }
    // "RTC  10:00:00:02" and "PLAY      25 f/s".
    for (const auto& [line, cell] : std::vector<std::pair<int, int>>{{0, 0}, {0, 5}, {0, 15}, {1, 0}, {1, 13}})
      EXPECT_GT(white(line, cell), 10) << line << "/" << cell;
    if (!ownWindow) {
      const std::string png = (std::filesystem::temp_directory_path() / "vmon_engine_pane.png").string();
      ASSERT_EQ(CV_WRITE_PNG(port, png.c_str()), 1);
      EXPECT_EQ(routingtest::Ffmpeg("-v error -i '" + png + "' -f null -"), 0);
      std::printf("picture: %s\n", png.c_str());
    }

    // The context menu through the registry: set-up checks the switches,
    // VITC chosen from the sources shows its timecode in cell 5 and after.
    ZK_MENU* menu = ZK_CTXM_FIND_BY_WIND(shown, 1);
    ASSERT_NE(menu, nullptr);
    MST_TRANSCODER_CONTEXT_MENU(t.id, MST_VMON_MENU, 0, 1);
    EXPECT_TRUE(menu->items[MST_VMON_ITEM_STATUS - 1].flags & ZK_MENU_ITEM_CHECKED);
    EXPECT_TRUE(menu->items[MST_VMON_ITEM_RATE - 1].flags & ZK_MENU_ITEM_CHECKED);
    MST_TRANSCODER_CONTEXT_MENU(t.id, MST_VMON_SOURCE_MENU, 4, 0);
    EXPECT_EQ(m->vmon.source.load(), FOURCC("vitc"));
    show(3);
    EXPECT_GT(white(0, 3), 10);  // "VITC 11:00:00:00", where "RTC  " had a blank
    // Status overlay off: the whole picture is the frame.
    MST_TRANSCODER_CONTEXT_MENU(t.id, MST_VMON_MENU, MST_VMON_ITEM_STATUS, 0);
    EXPECT_EQ(m->vmon.statusOn.load(), 0);
    show(4);
    show(5);
    const std::vector<u8> last = Decode(AV_CODEC_ID_DVVIDEO, frames[5], AV_PIX_FMT_RGB24);
    for (const auto& [line, cell] : std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {1, 0}}) {
      const i16 h = i16(kLeft + cell * kCell + 18), v = i16(kTop + line * kLine + 19);
      const size_t at = (size_t(v) * 720 + size_t(h)) * 3;
      EXPECT_TRUE(near(px(h, v), {last[at], last[at + 1], last[at + 2]})) << line << "/" << cell;
    }

    // Disconnected, the monitor dies: the context menu goes, its own window too.
    GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, nullptr, t.sockets[0].socket);
    _MST_IDLE_TASKS(0);
    for (int i = 0; i < 5000 && gMST_DYING; ++i) {
      _ZK_ASYNC_TASKS(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gMST_DYING, nullptr);
    if (pane) {
      EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(pane, 1), nullptr);
      ZK_WIND_KILL(pane);
    } else {
      EXPECT_FALSE(ZK_WIND_EXISTS(shown));
    }
    GVR_SOCKET_UNREGISTER(&source);
  }
}

// More pushes than the work semaphore counts arrive while the encoder is
// held: each wake serves every job that waits, so all come out in order.
TEST_F(VtransTest, TwelveHundredFramesPushedAtOnceAllComeOutInOrder) {
  StartCopying();
  constexpr u32 kFrames = 1200;
  {
    HeldEncoder held;
    PushFirstIntoTheHeldEncoder();
    for (u32 i = 1; i < kFrames; ++i) PushSurface(i);
    // The worker waits inside its first encode; the rest wait as jobs.
    EXPECT_GT(_MST_VIDEO_WAITING_JOBS(Instance()), 1000u);
  }
  ASSERT_TRUE(Await([&] { return out->Count() == kFrames; })) << out->Count();
  const auto got = out->Data();
  for (u32 i = 0; i < kFrames; ++i) ASSERT_EQ(got[i].word, i);
  EXPECT_EQ(got[0].data.size(), 32u * 16 * 2);
  MST_KILL();
  ASSERT_EQ(MST_INIT(), 1);
}

N_TreeItem* ItemOf(GVR_SOCKET* s) {
  for (GVR_LEVEL* l = GVR_ROUTER_GET(nullptr)->levels; l; l = l->next)
    for (GVR_PORT* p = l->destinations; p; p = p->next)
      if (p->socket == s) return p->item;
  return nullptr;
}

TEST_F(VtransTest, RunningBehindIsReportedEveryTenSecondsAndShownAsOverflow) {
  StartCopying();
  GVR_SOCKET* input = t.sockets[2].socket;
  HeldEncoder held;
  PushFirstIntoTheHeldEncoder();
  for (u32 i = 1; i < 60; ++i) PushSurface(i);
  Seconds(9);
  PushSurface(60);
  Seconds(2);
  PushSurface(61);
  auto reports = Matching(Messages(), "Video Transcoding is running behind, lack of CPU Power to compress Video");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, -51);
  EXPECT_EQ(reports[1].code, -60);
  EXPECT_EQ(reports[0].tag, "MST");
  _MST_IDLE_TASKS(0);
  EXPECT_TRUE(input->state.load() & GVR_STATE_OVERFLOW);
  if (N_TreeItem* item = ItemOf(input)) {
    Str255 cell{};
    _GVR_ROUTER_MONITOR_CELL(item, 1, cell);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell + 1), cell[0]).rfind("[OVERFLOW]", 0), 0u);
  }
  held.Release();
  // Nothing was dropped.
  ASSERT_TRUE(Await([&] { return out->Count() == 62; }));
  _MST_IDLE_TASKS(0);
  EXPECT_FALSE(input->state.load() & GVR_STATE_OVERFLOW);
  MST_KILL();
  ASSERT_EQ(MST_INIT(), 1);
}

// The kill while 60 jobs wait: the worker stops at its next wake, the
// completion gives every pushed buffer back and frees the record.
TEST_F(VtransTest, KillWithJobsWaitingGivesEveryBufferBack) {
  StartCopying();
  MEM_OBJ_POOL_REC* pool = GVR_SOCKET_GET_POOL();
  const u32 before = pool->inUseCount;
  {
    HeldEncoder held;
    PushFirstIntoTheHeldEncoder();
    for (u32 i = 1; i < 61; ++i) PushSurface(i);
    EXPECT_EQ(_MST_VIDEO_WAITING_JOBS(Instance()), 60u);
    MST_TRANSCODER* record = InstanceOf(t.sockets[2].socket);
    GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, nullptr, t.sockets[2].socket);
    GVR_SOCKET_UNREGISTER(&out->socket);
    _MST_IDLE_TASKS(0);  // killed: no connection is left
    ASSERT_NE(gMST_DYING, nullptr);
    EXPECT_EQ(gMST_DYING, record);
  }
  for (int i = 0; i < 5000 && gMST_DYING; ++i) {
    _ZK_ASYNC_TASKS(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(gMST_DYING, nullptr);
  Drain();
  EXPECT_EQ(pool->inUseCount, before);
  EXPECT_TRUE(owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).empty()) << "no owner hears of a killed instance";
}

// DV decoded on the codec's own thread into an output whose encoder copies
// the pixel bytes; another thread holds the codec sessions' lock, so that
// encoder waits for it inside its encode call. The instance is killed
// meanwhile: its worker returns at once, and the worker's completion must
// not dispose the encoder under the encode call that is still running.
TEST_F(VtransTest, AKillWhileADecoderThreadEncodesWaitsForThatEncode) {
  const auto& frames = PalFrames();
  Start(FOURCC("dv25"));
  _DEF_DATADESCRIPTION_ yuv = Jpeg(720, 576);
  yuv.codec = FOURCC("2vuy");
  yuv.colourSpace = 10;
  Set(FOURCC("DESC"), &yuv);
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &d), 1);
  MEM_OBJ_POOL_REC* pool = GVR_SOCKET_GET_POOL();
  const u32 before = pool->inUseCount;
  MST_VIDEO_INSTANCE* m = Instance();
  ASSERT_NE(m, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, letGo = false;
  ZK_QT_GDI_INIT();
  std::thread holder([&] {
    ZK_ASYNC_CRITSECT_ENTER(gZK_QT_CV_CS);
    std::unique_lock<std::mutex> l(mutex);
    held = true;
    changed.notify_all();
    changed.wait(l, [&] { return letGo; });
    ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_CV_CS);
  });
  {
    std::unique_lock<std::mutex> l(mutex);
    changed.wait(l, [&] { return held; });
  }
  Push(frames[0], d, 1, nullptr);
  // The encoder is made just before its encode call.
  for (int i = 0; i < 5000; ++i) {
    Drain();
    ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
    const bool made = m->encoder != nullptr;
    ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
    if (made) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(m->encoder, nullptr);
  EXPECT_EQ(m->encoder->mode, u32(ZK_QT_MODE_DIRECT_PIXELBUFFER));
  MST_TRANSCODER* record = InstanceOf(t.sockets[0].socket);
  GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, nullptr, t.sockets[0].socket);
  GVR_SOCKET_UNREGISTER(&out->socket);
  _MST_IDLE_TASKS(0);
  ASSERT_EQ(gMST_DYING, record);
  // The lock goes a while after the completion had its chance to run.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> l(mutex);
    letGo = true;
    changed.notify_all();
  });
  for (int i = 0; i < 5000 && gMST_DYING; ++i) {
    _ZK_ASYNC_TASKS(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.join();
  holder.join();
  EXPECT_EQ(gMST_DYING, nullptr);
  Drain();
  EXPECT_EQ(pool->inUseCount, before) << "the frame's data came back";
}

// An MPEG-2 movie with B frames through a real long-GOP session: each push
// asks for one sample's picture, the decoder's own sample is served from
// the job and the others by the owner from the movie, and every JPEG out is
// ffmpeg's picture of that sample.
TEST_F(VtransTest, LongGopSamplesAreDecodedWithTheOwnersAnswers) {
  const std::string path = Dir().str() + "/gop.mov";
  ASSERT_EQ(routingtest::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v mpeg2video -g 12 -bf 2 "
                                "-tag:v xd5c '" + path + "'"),
            0);
  MOVIE_MODEL* movie = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(path, &movie), MOVIE_OK);
  const MOVIE_MEDIA& media = movie->tracks[0].media;
  const size_t n = media.samples.size();
  ASSERT_EQ(n, 12u);
  std::vector<std::string> samples(n);
  std::vector<std::pair<i64, size_t>> order;
  for (size_t i = 0; i < n; ++i) {
    std::vector<u8> bytes;
    ASSERT_EQ(MOVIE_SAMPLE_READ(movie, 0, i, &bytes), MOVIE_OK);
    samples[i].assign(bytes.begin(), bytes.end());
    order.push_back({media.samples[i].decodeTime + media.samples[i].displayOffset, i});
  }
  std::sort(order.begin(), order.end());
  std::vector<size_t> displayIndex(n);
  for (size_t k = 0; k < n; ++k) displayIndex[order[k].second] = k;
  // ffmpeg's pictures in display order, grey.
  const std::string grey = Dir().str() + "/gop.grey";
  ASSERT_EQ(routingtest::Ffmpeg("-i '" + path + "' -f rawvideo -pix_fmt gray '" + grey + "'"), 0);
  const routingtest::Bytes reference = routingtest::ReadFile(grey);
  ASSERT_EQ(reference.size(), n * 320 * 240);

  Start(FOURCC("cvid"));
  const _DEF_DATADESCRIPTION_ d = qtcodectest::Describe(zktest::ReadClip(path));
  _DEF_DATADESCRIPTION_ jpeg = Jpeg(320, 240);
  Set(FOURCC("DESC"), &jpeg);
  std::atomic<int> answered{0};
  owner.answer = [&](const OwnerHeard& h, MST_VIDEO_INSTANCE* in) {
    if (h.message != MST_VIDEO_OWNER_NEED_SAMPLE && h.message != MST_VIDEO_OWNER_NEED_METADATA) return;
    if (h.sample < 1 || h.sample > n) {
      MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(in, 0, nullptr, nullptr, h.request);
      return;
    }
    const MOVIE_SAMPLE& smp = media.samples[h.sample - 1];
    MEDIA_FRAME_METADATA md{};
    md.sampleNumber = h.sample;
    md.displayOffset = smp.displayOffset;
    md.mediaSampleFlags = smp.flags;
    const std::string& bytes = samples[h.sample - 1];
    MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), u32(bytes.size()), 0);
    MEM_OBJ_SET_DATA(b, bytes.data(), u32(bytes.size()), 0);
    MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(in, u32(bytes.size()), b, &md, h.request);
    MEM_OBJ_RELEASE(&b);
    ++answered;
  };
  const std::vector<u64> asked = {1, 6, 12, 3, 2};
  for (size_t i = 0; i < asked.size(); ++i) {
    const u64 sample = asked[i];
    MEDIA_FRAME_METADATA meta{};
    meta.sampleNumber = sample;
    meta.sampleCount = n;
    meta.timeScale = media.timeScale;
    meta.sampleDuration = media.samples[0].duration;
    meta.displayOffset = media.samples[sample - 1].displayOffset;
    meta.mediaSampleFlags = media.samples[sample - 1].flags;
    Push(samples[sample - 1], d, u32(sample), &meta);
    ASSERT_TRUE(Await([&] { return out->Count() == i + 1; })) << "sample " << sample;
  }
  ASSERT_NE(Instance()->decoders, nullptr);
  EXPECT_EQ(Instance()->decoders->session->mode, u32(ZK_QT_MODE_LONG_GOP));
  EXPECT_GT(answered.load(), 0) << "the owner served the samples a picture depends on";
  const auto got = out->Data();
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(asked[i]));
    EXPECT_EQ(got[i].word, asked[i]);
    int w = 0, h = 0;
    const std::vector<u8> ours = Grey(AV_CODEC_ID_MJPEG, got[i].data, &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    const u8* theirs = reference.data() + displayIndex[asked[i] - 1] * 320 * 240;
    EXPECT_GE(zktest::Psnr(ours.data(), theirs, ours.size()), 28);
  }
  EXPECT_TRUE(owner.Of(MST_VIDEO_OWNER_NO_OUTPUT).empty());
  MOVIE_MODEL_CLOSE(&movie);
}

// A scripted long-GOP session: the decoder callback's requests on an
// instance whose worker does not run, so the published answers can be read.
TEST_F(VtransTest, LongGopRequestsAreAnsweredFromTheJobOrByTheOwner) {
  MST_VIDEO_INSTANCE m{};
  ASSERT_TRUE(MEM_OBJ_POOL_CREATE(&m.requestPool));
  m.work = ZK_ASYNC_SEMA_CREATE(0, 1000);
  m.stateLock = ZK_ASYNC_CRITSECT_CREATE();
  m.guard = ZK_ASYNC_CRITSECT_CREATE();
  m.ownerWord = 5;
  MEM_OBJ* encoded = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), 100, 0);
  MEM_OBJ* answer = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), 50, 0);
  MST_VIDEO_JOB job{};
  job.encodedBuffer = encoded;
  job.encodedSize = 100;
  job.pushWord = 9;
  job.metadata.sampleNumber = (u64(1) << 32) | 7;
  job.metadata.frameNumber = 3;
  MEM_OBJ* frame = reinterpret_cast<MEM_OBJ*>(0x1000);  // the decoder's own, only handed back
  auto call = [&](u32 message, u64 sample) {
    return _MST_VIDEO_DECODER_PROC(nullptr, message, 0, nullptr, nullptr, nullptr, uintptr_t(&m), &job, frame, sample);
  };
  EXPECT_EQ(call(ZK_QT_MSG_LG_REQUEST, 8), 0) << "no owner";
  m.ownerCallback = OwnerProc;
  MEDIA_FRAME_METADATA theirs{};
  theirs.frameNumber = 44;
  owner.answer = [&](const OwnerHeard& h, MST_VIDEO_INSTANCE* in) {
    if (h.sample == 8) MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(in, 50, answer, &theirs, h.request);
    else MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(in, 0, nullptr, nullptr, h.request);
  };
  struct Case {
    u32 message;
    u64 sample;
    bool owner;         // the owner was asked
    MEM_OBJ* buffer;    // of the answer
    u32 size;
    bool record;        // a sample record goes to the decoder
    u64 frameNumber;    // of its metadata
  };
  const Case cases[] = {
      {ZK_QT_MSG_LG_REQUEST, job.metadata.sampleNumber, false, encoded, 100, true, 3},
      {ZK_QT_MSG_LG_FLAGS, job.metadata.sampleNumber, false, nullptr, 0, true, 3},
      {ZK_QT_MSG_LG_REQUEST, 8, true, answer, 50, true, 44},
      {ZK_QT_MSG_LG_FLAGS, 7, true, nullptr, 0, false, 0},  // same low word, other sample: not the job's
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.message, c.sample), 1);
  const auto asked = owner.heard;
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].message, MST_VIDEO_OWNER_NEED_SAMPLE);
  EXPECT_EQ(asked[0].sample, 8u);
  EXPECT_EQ(asked[0].pushWord, 9u);
  EXPECT_EQ(asked[0].ownerWord, 5u);
  EXPECT_EQ(asked[1].message, MST_VIDEO_OWNER_NEED_METADATA);
  size_t i = 0;
  for (MEM_OBJ* o = m.requestPool.inUseList; o; o = o->next, ++i) {
    ASSERT_LT(i, std::size(cases));
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const auto* r = static_cast<const MST_VIDEO_REQUEST*>(MEM_OBJ_GET_BASE(o));
    EXPECT_EQ(r->job, &job);
    EXPECT_EQ(r->frame, frame);
    EXPECT_EQ(r->metadataOnly, c.message == ZK_QT_MSG_LG_FLAGS ? 1 : 0);
    EXPECT_EQ(r->sampleBuffer, c.buffer);
    EXPECT_EQ(r->sampleSize, c.size);
    EXPECT_EQ(r->notFound, c.record ? 0 : 1);
    EXPECT_EQ(r->sampleRecord.metadataPresent, c.record ? 1u : 0u);
    EXPECT_EQ(r->sampleRecord.metadata.frameNumber, c.frameNumber);
    EXPECT_EQ(r->sampleNumber, u32(c.sample));
  }
  EXPECT_EQ(i, std::size(cases));
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(encoded), 2u);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(answer), 2u);
  // Closing: no request is raised.
  m.closing = 1;
  EXPECT_EQ(call(ZK_QT_MSG_LG_REQUEST, 8), 0);
  std::vector<MEM_OBJ*> published;
  for (MEM_OBJ* o = m.requestPool.inUseList; o; o = o->next) published.push_back(o);
  for (MEM_OBJ* o : published) {
    MEM_OBJ_RELEASE(&static_cast<MST_VIDEO_REQUEST*>(MEM_OBJ_GET_BASE(o))->sampleBuffer);
    MEM_OBJ_RELEASE(&o);
  }
  MEM_OBJ_POOL_DISPOSE(&m.requestPool);
  MEM_OBJ_RELEASE(&encoded);
  MEM_OBJ_RELEASE(&answer);
  ZK_ASYNC_SEMA_DISPOSE(&m.work);
  ZK_ASYNC_CRITSECT_DISPOSE(&m.stateLock);
  ZK_ASYNC_CRITSECT_DISPOSE(&m.guard);
}

}  // namespace
}  // namespace gvrtest
