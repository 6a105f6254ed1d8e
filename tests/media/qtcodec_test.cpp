// Decoder sessions over clips made by ffmpeg: the messages of each frame,
// buffers equal to ffmpeg's decode, drawing contexts and ARGB buffers, the
// codec choices, the pass-through and the YUV8 wrap, and the video decoder.
#include "media/qtcodec/qtcodec.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/qt/qt.h"
#include "media/qtcodec/videodecoder.h"
#include "qtcodec_support.h"

using qtcodectest::Describe;
using qtcodectest::QtCodecTest;

namespace {

// One message as the recorder saw it. The pixels stay empty and the format 0 unless the message
// was a decoded picture with a buffer. The frame pointer is kept to tell frames apart and is not
// valid once the frame is released.
struct Event {
  u32 message;
  i32 status;
  bool gdi;
  MEM_OBJ* frame;
  u8 descriptionNew;
  u32 frameType;
  std::vector<u8> pixels;
  u32 format;
  std::thread::id thread;
};

// Keeps every decoder message; frames of message 21 are kept for release.
struct DecRecorder {
  // Guards the counters and lists below, which the codec thread fills while the test thread waits
  // or reads.
  std::mutex lock;
  std::condition_variable arrived;
  // Counts decoded messages whatever their status, so a failed frame also ends a wait for its
  // answer.
  size_t decoded = 0;
  std::vector<Event> events;
  std::vector<MEM_OBJ*> frames;
  // A copy of the structure alone: its pointers still lead into the frame's buffer, so they hold
  // only until that frame is released.
  ZKGDI lastGdi{};
  bool releaseAtOnce = false;  // an owner that keeps no frame
  // Copies the picture while its buffer is locked, then records the event under the recorder's
  // lock. The user value is the recorder's address, so the recorder has to outlive the session.
  static u8 Proc(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32 status, _ZK_QT_ENCDEC_FRAME_INFO_* info, ZKGDI* gdi,
                 PB_BUFFER* pb, uintptr_t user, void*, MEM_OBJ* frame, u64) {
    DecRecorder* r = reinterpret_cast<DecRecorder*>(user);
    Event e{message, status, gdi != nullptr, frame, info ? info->descriptionNew : u8(0),
            info ? info->metadata.frameType : 0u, {}, 0, std::this_thread::get_id()};
    if (pb && message == ZK_QT_MSG_DECODED) {
      PB_LOCK_BASE(pb, 1);
      e.format = PB_GET_FORMAT(pb);
      // Bytes of a row without padding. Copying this much from each row gives the tight layout of
      // ffmpeg's raw output: a 64 pixel row of '2vuy' is 128 bytes, however far apart the buffer's
      // rows lie.
      const size_t packed = PB_FORMAT_ROW_BYTES(e.format, PB_GET_WIDTH(pb));
      const u8* base = static_cast<const u8*>(PB_GET_BASE(pb));
      for (size_t y = 0; y < PB_GET_HEIGHT(pb); ++y)
        e.pixels.insert(e.pixels.end(), base + y * PB_GET_ROW_BYTES(pb), base + y * PB_GET_ROW_BYTES(pb) + packed);
      PB_UNLOCK_BASE(pb, 1);
    }
    {
      // The block ends before the release below. A release can call this function again with
      // message 20, and taking this non-recursive mutex twice on one thread would hang.
      std::lock_guard<std::mutex> hold(r->lock);
      if (gdi) r->lastGdi = *gdi;
      r->events.push_back(std::move(e));
      // A refused input is answered with a null frame, which leaves nothing to release later.
      if (message == ZK_QT_MSG_DECODED && frame && !r->releaseAtOnce) r->frames.push_back(frame);
      if (message == ZK_QT_MSG_DECODED) ++r->decoded;
    }
    r->arrived.notify_all();
    if (message == ZK_QT_MSG_DECODED && frame && r->releaseAtOnce) {
      EXPECT_EQ(ZK_QT_DEC_RELEASE_FRAME(s, &frame), 1);
    }
    return 1;
  }
  // Returns copies, pixels included, so the caller can look at them without the lock while later
  // messages arrive.
  std::vector<Event> Decoded() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.message == ZK_QT_MSG_DECODED) out.push_back(e);
    return out;
  }
  // Takes the list out under the lock and releases the frames after dropping it, because each
  // release may enter Proc, which needs the same lock. The swap also keeps a second call from
  // releasing a frame twice.
  void ReleaseAll(_ZK_QT_ENCDEC_SESSION_* s) {
    std::vector<MEM_OBJ*> mine;
    {
      std::lock_guard<std::mutex> hold(lock);
      mine.swap(frames);
    }
    for (MEM_OBJ* f : mine) EXPECT_EQ(ZK_QT_DEC_RELEASE_FRAME(s, &f), 1);
  }
};

// Waits for the codec thread to answer every frame (10 s at most), without
// copying the pictures kept so far.
bool AwaitDecoded(DecRecorder& r, size_t n) {
  std::unique_lock<std::mutex> hold(r.lock);
  // The condition is tested before the first wait, so answers that came in earlier are not missed.
  // False means the time ran out.
  return r.arrived.wait_for(hold, std::chrono::seconds(10), [&] { return r.decoded >= n; });
}

}  // namespace

TEST_F(QtCodecTest, SamplesDecodeFrameByFrameToFfmpegsPictures) {
  struct Case {
    const char* name;
    const char* input;
    const char* args;
    u32 flags;
    u32 format;  // the codec's preferred buffers
    const char* ffmpegFormat;
    // The least likeness accepted, in dB. On a peak of 255, one byte off by one in a 829440 byte
    // picture still gives about 107 dB, so 1000 can be met by identical bytes only, while 30 and
    // 40 leave room for decoders that round differently.
    double psnr;
  };
  const char* pal = "smptebars=size=720x576:rate=25";
  const Case cases[] = {
      {"dvpal.mov", pal, "-c:v dvvideo -pix_fmt yuv420p", 0, PB_FORMAT_2VUY, "uyvy422", 40},
      {"dvntsc.mov", "smptebars=size=720x480:rate=30000/1001", "-c:v dvvideo -pix_fmt yuv411p", 0, PB_FORMAT_2VUY,
       "uyvy422", 40},
      {"dv50.mov", pal, "-c:v dvvideo -pix_fmt yuv422p", 0, PB_FORMAT_2VUY, "uyvy422", 1000},
      {"prores.mov", pal, "-c:v prores_ks -profile:v 3", 0, PB_FORMAT_V210, "v210", 1000},
      {"mjpeg.mov", pal, "-c:v mjpeg -q:v 3", 0, PB_FORMAT_32_ARGB, "argb", 30},
      {"rle.mov", "smptebars=size=320x240:rate=25", "-c:v qtrle", 0, PB_FORMAT_32_ARGB, "argb", 1000},
      // With a drawing context asked for, '2vuy' goes to the codec.
      {"2vuy.mov", pal, "-c:v rawvideo -pix_fmt uyvy422", ZK_QT_ENCDEC_WANT_GDI, PB_FORMAT_2VUY, "uyvy422", 1000},
      {"v210.mov", pal, "-c:v v210", 0, PB_FORMAT_V210, "v210", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, c.input, std::string("-frames:v 3 ") + c.args);
    const zktest::AvClip clip = zktest::ReadClip(path);
    const _DEF_DATADESCRIPTION_ d = Describe(clip);
    DecRecorder rec;
    _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, c.flags, DecRecorder::Proc, reinterpret_cast<uintptr_t>(&rec));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, ZK_QT_MODE_ICM);
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      _ZK_QT_ENCDEC_FRAME_INFO_ info{};
      info.metadata.sampleNumber = i;
      ASSERT_EQ(ZK_QT_DEC_DECODE(s, clip.packets[i].data.data(), u32(clip.packets[i].data.size()), nullptr, &info), 1);
    }
    // The decode calls above only queue their input, so the events are complete only after this
    // wait.
    ASSERT_TRUE(AwaitDecoded(rec, clip.packets.size()));
    const std::string theirs = zktest::FfmpegDecode(path, c.ffmpegFormat);
    const auto decoded = rec.Decoded();
    // For 720x576 '2vuy' this is 1440 * 576 = 829440 bytes, and three frames make 2488320.
    // ffmpeg's output is the frames end to end, so frame i starts at i * frameBytes.
    const size_t frameBytes = PB_FORMAT_ROW_BYTES(c.format, size_t(clip.width)) * size_t(clip.height);
    ASSERT_EQ(theirs.size(), frameBytes * decoded.size());
    {
      // The events are read in place here rather than through Decoded(), so the lock has to be
      // held by hand.
      std::lock_guard<std::mutex> hold(rec.lock);
      // Message 20 comes before 21 for each frame object, on the codec thread.
      for (size_t i = 0; i < rec.events.size(); ++i) {
        EXPECT_NE(rec.events[i].thread, std::this_thread::get_id());
        if (rec.events[i].message != ZK_QT_MSG_DECODED) continue;
        bool input = false;
        // Searching by frame object is unambiguous because the recorder still holds all the
        // frames: none can go back to be handed out for a later picture.
        for (size_t k = 0; k < i; ++k) input |= rec.events[k].message == ZK_QT_MSG_INPUT_DONE && rec.events[k].frame == rec.events[i].frame;
        EXPECT_TRUE(input) << "frame " << i;
      }
    }
    for (size_t i = 0; i < decoded.size(); ++i) {
      const Event& e = decoded[i];
      EXPECT_EQ(e.status, 0);
      // The description is reported as new with the first picture and not repeated while the
      // format stays the same.
      EXPECT_EQ(e.descriptionNew, i == 0 ? 1 : 0);
      EXPECT_EQ(e.frameType, MEDIA_FRAME_TYPE_I);
      EXPECT_EQ(e.gdi, (c.flags & ZK_QT_ENCDEC_WANT_GDI) != 0);
      // Format and size are asserted before the comparison, which reads frameBytes from both
      // pictures and would run past a shorter one.
      ASSERT_EQ(e.format, c.format);
      ASSERT_EQ(e.pixels.size(), frameBytes);
      EXPECT_GE(zktest::Psnr(e.pixels.data(), reinterpret_cast<const u8*>(theirs.data()) + i * frameBytes, frameBytes), c.psnr);
    }
    EXPECT_EQ(s->output.width, clip.width);
    EXPECT_EQ(s->output.height, clip.height);
    // The decoded output carries the same subformat that selects the pass-through mode in the
    // codec choice test below.
    EXPECT_EQ(s->output.subFormat, FOURCC("zkgd"));
    EXPECT_EQ(s->output.colourSpace, ZK_QT_GDI_GET_CSINFO(0, c.format)->id);
    rec.ReleaseAll(s);
    ZK_QT_DEC_DISPOSE(&s);
    EXPECT_EQ(s, nullptr);
    // Fetching the messages also clears the ring, so the counts cover this case alone: one input
    // and one output line for a session, not one for each of its three frames.
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "Decoder Input ("), 1u);
    EXPECT_EQ(Count(lines, "Decoder Output ("), 1u);
  }
}

TEST_F(QtCodecTest, ArgbFlagGivesBitmapBuffersAndTheGdiFlagADrawingContextOverThem) {
  const zktest::AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 1 -c:v dvvideo -pix_fmt yuv420p"));
  const _DEF_DATADESCRIPTION_ d = Describe(clip);
  // Three flag sets: bitmap buffers alone, both together, and a context over the codec's preferred
  // '2vuy'. The casts give the list a single element type.
  for (u32 flags : {u32(ZK_QT_ENCDEC_ARGB), u32(ZK_QT_ENCDEC_ARGB | ZK_QT_ENCDEC_WANT_GDI), u32(ZK_QT_ENCDEC_WANT_GDI)}) {
    SCOPED_TRACE(flags);
    DecRecorder rec;
    _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, flags, DecRecorder::Proc, reinterpret_cast<uintptr_t>(&rec));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ZK_QT_DEC_DECODE(s, clip.packets[0].data.data(), u32(clip.packets[0].data.size()), nullptr, nullptr), 1);
    ASSERT_TRUE(AwaitDecoded(rec, 1));
    const Event e = rec.Decoded()[0];
    EXPECT_EQ(e.format, (flags & ZK_QT_ENCDEC_ARGB) ? u32(PB_FORMAT_32_ARGB) : u32(PB_FORMAT_2VUY));
    ASSERT_EQ(e.gdi, (flags & ZK_QT_ENCDEC_WANT_GDI) != 0);
    // The frame record may be read here because the recorder has not released the frame yet.
    auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(rec.frames[0]));
    ASSERT_NE(f->pixelBuffer, nullptr);
    if (e.gdi) {
      // The context draws into the decoded buffer's own pixels.
      EXPECT_EQ(rec.lastGdi.videoBuffer, f->pixelBuffer);
      EXPECT_EQ(static_cast<void*>(rec.lastGdi.base), PB_GET_BASE(f->pixelBuffer));
      EXPECT_EQ(rec.lastGdi.bounds.right, 720);
    }
    if (flags & ZK_QT_ENCDEC_ARGB) {
      // Shows that the buffer can serve as memory for a bitmap context of 8 bits a component with
      // alpha first, using the buffer's own row bytes. The base stays locked for as long as the
      // context exists.
      PB_COLORSPACE* cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
      PB_LOCK_BASE(f->pixelBuffer, 0);
      CANVAS* ctx = PB_BITMAP_CONTEXT_NEW(PB_GET_BASE(f->pixelBuffer), 720, 576, 8, PB_GET_ROW_BYTES(f->pixelBuffer), cs,
                                          PB_BITMAP_PREMULTIPLIED_FIRST);
      EXPECT_NE(ctx, nullptr);
      if (ctx) CV_DISPOSE(&ctx);
      PB_UNLOCK_BASE(f->pixelBuffer, 0);
      PB_COLORSPACE_RELEASE(cs);
    }
    // The test's own reference keeps the buffer alive past the frame and the session, so its count
    // can still be read. A final count of 1 is this reference and nothing else.
    PB_BUFFER* pb = PB_RETAIN(f->pixelBuffer);
    rec.ReleaseAll(s);
    // Counted once the codec thread is done with the frame it handed over
    // (the dispose waits for it): the callback comes before its own release.
    ZK_QT_DEC_DISPOSE(&s);
    EXPECT_EQ(PB_RETAIN_COUNT(pb), 1u) << "the frame gave its buffer back";
    PB_RELEASE(pb);
  }
}

TEST_F(QtCodecTest, CodecChoicesAndColourSpaceLines) {
  // One question to the codec choice: the description's three codes, whether it is for encoding,
  // whether no drawing context is wanted, and the mode expected.
  struct Case {
    OSTYPE format, subFormat, codec;
    u8 encoding, noGdi;
    u32 mode;
  };
  const OSTYPE cvid = FOURCC("cvid"), qtvi = FOURCC("qtvi");
  // Rows that differ in one column show what decides. '2vuy' is wrapped only when decoding with no
  // context wanted; changing either column sends it to the codec. The last row keeps the
  // pass-through subformat but changes the format, and gets no mode.
  const Case cases[] = {
      {cvid, qtvi, FOURCC("2vuy"), 0, 1, ZK_QT_MODE_WRAP_YUV8},
      {cvid, qtvi, FOURCC("2vuy"), 0, 0, ZK_QT_MODE_ICM},
      {cvid, qtvi, FOURCC("2vuy"), 1, 1, ZK_QT_MODE_ICM},
      {cvid, qtvi, FOURCC("avc1"), 0, 0, ZK_QT_MODE_LONG_GOP},
      {cvid, qtvi, FOURCC("xd5c"), 0, 1, ZK_QT_MODE_LONG_GOP},
      {cvid, FOURCC("movi"), FOURCC("hdv3"), 0, 1, ZK_QT_MODE_LONG_GOP},
      {cvid, qtvi, FOURCC("avc1"), 1, 0, ZK_QT_MODE_NONE},  // no H.264 encoder here, and never long-GOP
      {cvid, qtvi, FOURCC("xd5c"), 1, 0, ZK_QT_MODE_NONE},
      {cvid, FOURCC("dp25"), FOURCC("dvpp"), 1, 0, ZK_QT_MODE_ICM},
      {cvid, FOURCC("sd50"), FOURCC("dvcp"), 0, 0, ZK_QT_MODE_ICM},
      {cvid, qtvi, FOURCC("zzzz"), 0, 0, ZK_QT_MODE_NONE},
      {cvid, FOURCC("zkgd"), 0, 0, 0, ZK_QT_MODE_PASS_THRU},
      {cvid, FOURCC("cpgd"), 0, 1, 0, ZK_QT_MODE_PASS_THRU},
      {FOURCC("radi"), FOURCC("zkgd"), 0, 0, 0, ZK_QT_MODE_NONE},
  };
  for (const Case& c : cases) {
    _DEF_DATADESCRIPTION_ d{};
    d.format = c.format, d.subFormat = c.subFormat, d.codec = c.codec;
    EXPECT_EQ(ZK_QT_BEST_CODEC_FOR_DD(&d, c.encoding, c.noGdi), c.mode)
        << std::hex << c.subFormat << " " << c.codec << " enc " << int(c.encoding) << " nogdi " << int(c.noGdi);
  }
  // The long-GOP mode sets up whatever the flags, under its own name.
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = FOURCC("avc1"), d.width = 320, d.height = 240;
  for (u32 flags : {0u, u32(ZK_QT_ENCDEC_WANT_GDI)}) {
    // The user value is 0, so Proc would write through a null recorder. That holds up only because
    // no sample is submitted before the dispose.
    _ZK_QT_ENCDEC_SESSION_* lg = ZK_QT_DEC_SETUP(&d, flags, DecRecorder::Proc, 0);
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(lg->mode, u32(ZK_QT_MODE_LONG_GOP));
    EXPECT_EQ(qtcodectest::P2S(lg->modeName), "Long GOP Decoder");
    ZK_QT_DEC_DISPOSE(&lg);
  }
  // The dispose takes a session off the global list, so a session left behind by any earlier step
  // would show here.
  EXPECT_EQ(gZK_QT_ENCDEC_SESSIONS, nullptr);
  // Drops the lines of the setups above, so that the list compared at the end holds only those of
  // the colour space calls.
  Messages();

  u32 preferred = 0;
  Str255 name;
  // The result tells whether the codec takes the format asked about, and the preferred format is
  // filled in either way: DV accepts ARGB here yet prefers '2vuy'.
  EXPECT_EQ(ZK_QT_BEST_COLORSPACE_FOR_CODEC(FOURCC("dvcp"), PB_FORMAT_32_ARGB, &preferred, 0, name), 1);
  EXPECT_EQ(preferred, u32(PB_FORMAT_2VUY));
  EXPECT_EQ(qtcodectest::P2S(name), "DV - PAL");
  EXPECT_EQ(ZK_QT_BEST_COLORSPACE_FOR_CODEC(FOURCC("rle "), PB_FORMAT_2VUY, &preferred, 1, nullptr), 0);
  EXPECT_EQ(preferred, u32(PB_FORMAT_32_ARGB));
  // An unknown codec sets the preferred format to 0 instead of leaving the last answer in place,
  // and posts no line.
  EXPECT_EQ(ZK_QT_BEST_COLORSPACE_FOR_CODEC(FOURCC("zzzz"), PB_FORMAT_2VUY, &preferred, 0, nullptr), 0);
  EXPECT_EQ(preferred, 0u);
  // Two lines for each known codec, the preferred format first and then the one asked about.
  const std::vector<std::string> want = {"DV - PAL loves \"YUV8\" Pixels", "DV - PAL loves \"RGB\" Pixels",
                                         "Animation loves \"RGB\" Pixels", "Animation hates \"YUV8\" Pixels"};
  EXPECT_EQ(Messages(), want);
}

TEST_F(QtCodecTest, PassThroughAndYuv8WrapRefuseWrongSizes) {
  DecRecorder rec;
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("zkgd"), DEF_DD_VIDEO);
  _ZK_QT_ENCDEC_SESSION_* pass = ZK_QT_DEC_SETUP(&d, 0, DecRecorder::Proc, reinterpret_cast<uintptr_t>(&rec));
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(qtcodectest::P2S(pass->modeName), "Pass Thrue");
  ZK_QT_GDI* ctx = ZK_QT_GDI_NEW(nullptr, 64, 32, 10, 14, 0, 0, 0, nullptr);
  ASSERT_NE(ctx, nullptr);
  const u8 junk[100] = {};
  // This mode takes a drawing context structure as its input, so any other size is refused. The
  // refusal still sends a decoded message, with status -1 and no frame.
  EXPECT_EQ(ZK_QT_DEC_DECODE(pass, junk, sizeof junk, nullptr, nullptr), 0);
  EXPECT_EQ(ZK_QT_DEC_DECODE(pass, &ctx->gdi, sizeof(ZKGDI), nullptr, nullptr), 1);
  // No wait is needed: in this mode the answer arrives before the decode call returns. The same
  // holds for the wrap below.
  auto decoded = rec.Decoded();
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].status, -1);
  EXPECT_EQ(decoded[0].frame, nullptr);
  EXPECT_EQ(decoded[1].status, 0);
  EXPECT_EQ(decoded[1].format, u32(PB_FORMAT_2VUY));
  rec.ReleaseAll(pass);
  EXPECT_EQ(rec.events.back().message, ZK_QT_MSG_INPUT_DONE) << "the release gives the input back";
  // The session goes first, since the context made above was its input.
  ZK_QT_DEC_DISPOSE(&pass);
  ZK_QT_GDI_DISPOSE(&ctx->gdi);

  // '2vuy' without a drawing context wanted: the bytes are wrapped, never read past their end.
  DecRecorder wrapRec;
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = FOURCC("2vuy"), d.width = 64, d.height = 32;
  _ZK_QT_ENCDEC_SESSION_* wrap = ZK_QT_DEC_SETUP(&d, 0, DecRecorder::Proc, reinterpret_cast<uintptr_t>(&wrapRec));
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->mode, ZK_QT_MODE_WRAP_YUV8);
  EXPECT_EQ(wrap->output.codec, FOURCC("2vuy"));
  std::vector<u8> bytes(2 * 64 * 32);
  // The pattern repeats after 256 bytes, which is two rows of 128. Row 1 starts with 896 modulo
  // 256 = 128 where row 0 starts with 0, so a picture shifted by one row would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 7);
  // One byte short of the 4096 that 64x32 needs, so it is refused before anything is wrapped.
  EXPECT_EQ(ZK_QT_DEC_DECODE(wrap, bytes.data(), u32(bytes.size() - 1), nullptr, nullptr), 0);
  EXPECT_EQ(ZK_QT_DEC_DECODE(wrap, bytes.data(), u32(bytes.size()), nullptr, nullptr), 1);
  decoded = wrapRec.Decoded();
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].status, -1);
  EXPECT_EQ(decoded[1].status, 0);
  EXPECT_FALSE(decoded[1].gdi) << "contexts go to the callback only when asked for";
  EXPECT_EQ(decoded[1].pixels, bytes);
  // The frame's context points at the caller's own bytes, with no copy made. They have to stay in
  // place until the release, which brings message 20.
  EXPECT_EQ(static_cast<void*>(static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(wrapRec.frames[0]))->gdi.gdi.base),
            bytes.data());
  wrapRec.ReleaseAll(wrap);
  EXPECT_EQ(wrapRec.events.back().message, ZK_QT_MSG_INPUT_DONE);
  EXPECT_EQ(ZK_QT_DEC_DECODE(wrap, nullptr, 10, nullptr, nullptr), 0);
  // A null argument counts as nothing to do and succeeds, while a pointer to a null frame is an
  // error.
  EXPECT_EQ(ZK_QT_DEC_RELEASE_FRAME(wrap, nullptr), 1);
  MEM_OBJ* none = nullptr;
  EXPECT_EQ(ZK_QT_DEC_RELEASE_FRAME(wrap, &none), 0);
  ZK_QT_DEC_DISPOSE(&wrap);
  // Exactly one such line: the null data posts it, and the two inputs of a wrong size do not.
  EXPECT_EQ(Count(Messages(), "ZK_QT_DEC_DECODE Failed No Data Provided"), 1u);
}

TEST_F(QtCodecTest, DisposeWithFramesInsideTheCodecGivesEveryFrameBack) {
  const zktest::AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 2 -c:v dvvideo -pix_fmt yuv420p"));
  const _DEF_DATADESCRIPTION_ d = Describe(clip);
  DecRecorder rec;
  // With the frames released inside the callback, none is outstanding when the dispose runs.
  rec.releaseAtOnce = true;
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, ZK_QT_ENCDEC_ARGB | ZK_QT_ENCDEC_WANT_GDI, DecRecorder::Proc,
                                              reinterpret_cast<uintptr_t>(&rec));
  ASSERT_NE(s, nullptr);
  // Enough input that the dispose is expected to overtake the codec. The frames it had not reached
  // then come back with a failure status, which the count of failed events relies on.
  const size_t n = 40;
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(ZK_QT_DEC_DECODE(s, clip.packets[i % 2].data.data(), u32(clip.packets[i % 2].data.size()), nullptr, nullptr), 1);
  ZK_QT_DEC_DISPOSE(&s);
  // Every frame came back once, decoded or not, before the dispose returned.
  const auto decoded = rec.Decoded();
  EXPECT_EQ(decoded.size(), n);
  size_t failed = 0;
  for (const Event& e : decoded) failed += e.status != 0;
  EXPECT_GT(failed, 0u);
  // The count is taken again after a pause, so a callback that arrives after the dispose has
  // returned would show as an extra event.
  const size_t events = rec.events.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec.events.size(), events);
}

namespace {

// Stands in for the owner of a video decoder by overriding the push hook. Of the buffer it records
// only whether there was one, so it needs no reference to it.
class Decoder : public CVideoDecoder {
 public:
  struct Push {
    bool buffer;
    i64 time, duration;
    void* ref;
  };
  std::mutex lock;
  std::vector<Push> pushes;
  bool PushDecodedFrame(PB_BUFFER* b, i64 t, i64 d, void* ref) override {
    std::lock_guard<std::mutex> hold(lock);
    pushes.push_back({b != nullptr, t, d, ref});
    return true;
  }
};

// Collects log lines as "caller: text" and leaves out the time and the other arguments. The
// constructor sets the global router to errors only, and nothing here puts the former level back.
class Lines : public CLogListener {
 public:
  Lines() { CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogError); }
  std::mutex lock;
  std::vector<std::string> lines;
  void Log(const void*, const CRealTime&, const char*, const char* caller, const char* text) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(std::string(caller) + ": " + text);
  }
};

}  // namespace

TEST_F(QtCodecTest, VideoDecoderPushesFramesWithTimesAndLogsWhatGoesWrong) {
  const zktest::AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 3 -c:v dvvideo -pix_fmt yuv420p"));
  // Declared before the decoder and so destroyed after it, which lets it outlive whatever the
  // decoder does on its way out.
  Lines log;
  Decoder dec;
  ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(clip.fourcc, 720, 576, 24, PStr("DV"), nullptr, 0);
  ASSERT_TRUE(dec.Initialize(desc, PB_FORMAT_2VUY));
  dec.m_TimeScale = 25;
  for (u32 i = 0; i < 3; ++i) {
    i64 t = i, d = 1, offset = 0;
    // The references run from 1 to 3, so each push can be matched to its sample and none is null.
    ASSERT_TRUE(dec.DecodeFrame(clip.packets[i].data.data(), u32(clip.packets[i].data.size()), i, t, d, offset, 0,
                                reinterpret_cast<void*>(uintptr_t(i + 1))));
  }
  // All pushes have to be in by the time this returns, as the list is read next without waiting.
  EXPECT_TRUE(dec.Release());
  ASSERT_EQ(dec.pushes.size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_TRUE(dec.pushes[i].buffer);
    EXPECT_EQ(dec.pushes[i].time, i64(i));
    EXPECT_EQ(dec.pushes[i].duration, 1);
    EXPECT_EQ(dec.pushes[i].ref, reinterpret_cast<void*>(uintptr_t(i + 1)));
  }
  // A last call that emitted nothing, and one without a decoder.
  CVideoDecoder::TrackingCallback(&dec, 0, CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, 0, 0, 0, reinterpret_cast<void*>(9));
  // The owner still gets a push, with no buffer but with its reference, so it learns that this
  // sample will bring no picture.
  ASSERT_EQ(dec.pushes.size(), 4u);
  EXPECT_FALSE(dec.pushes[3].buffer);
  EXPECT_EQ(dec.pushes[3].ref, reinterpret_cast<void*>(9));
  CVideoDecoder::TrackingCallback(nullptr, 0, CODEC_TRACK_EMIT, nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ(dec.pushes.size(), 4u);
  // A failed decode's error is what the next release finds as the thread's last error.
  ASSERT_TRUE(dec.Initialize(desc, PB_FORMAT_2VUY));
  i64 t = 0, d = 1, offset = 0;
  // A size of 0 makes the decode fail with -8961. The release after it logs the same number under
  // its own name, which accounts for the third and fourth lines expected below.
  EXPECT_FALSE(dec.DecodeFrame(clip.packets[0].data.data(), 0, 0, t, d, offset, 0, nullptr));
  dec.Release();
  // A pixel format no session gives.
  EXPECT_FALSE(dec.Initialize(desc, PB_FORMAT_8_INDEXED));
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  // In the order of the calls above. Comparing the whole list also proves that the three good
  // decodes and the first release logged no error.
  const std::vector<std::string> want = {
      "Video Decoder: Tracking Callback: Last call without a decoded frame being emitted",
      "Video Decoder: Tracking Callback: Empty DecompressionTrackingRefCon supplied",
      "QuickTime Error Handler: DecodeFrame: QuickTime error -8961 in function ICMDecompressionSessionDecodeFrame",
      "QuickTime Error Handler: VideoDecoder: QuickTime error -8961 in function ICMDecompressionSessionRelease",
      "QuickTime Error Handler: VideoDecoder: QuickTime error -8962 in function ICMDecompressionSessionCreate"};
  std::lock_guard<std::mutex> hold(log.lock);
  EXPECT_EQ(log.lines, want);
}

TEST_F(QtCodecTest, VideoDecoderDebugLinesNameTheFlagsAndTheBuffer) {
  const zktest::AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 1 -c:v dvvideo -pix_fmt yuv420p"));
  Lines log;
  Decoder dec;
  // Has to come after the listener is made, because its constructor sets the level to errors only.
  CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogAll);
  ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(clip.fourcc, 720, 576, 24, PStr("DV"), nullptr, 0);
  ASSERT_TRUE(dec.Initialize(desc, PB_FORMAT_32_ARGB));
  dec.m_TimeScale = 25;
  // The callback reports the display time, decode time plus offset: 5 + 2 = 7 in the lines below.
  i64 t = 5, d = 1, offset = 2;
  ASSERT_TRUE(dec.DecodeFrame(clip.packets[0].data.data(), u32(clip.packets[0].data.size()), 7, t, d, offset, 0x40000001,
                              reinterpret_cast<void*>(3)));
  dec.Release();
  // The router is global, so the level goes back to errors for whatever runs next.
  CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogError);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  std::lock_guard<std::mutex> hold(log.lock);
  // One line for the call and three from the callback: the input's release, the last call that
  // emits the picture, and the buffer's details.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0], "Video Decoder: DecodeFrame: Frame 7, Time 5, Duration 1, DisplayOffset 2, Flags 40000001h, Size 144000, RefCon 3");
  EXPECT_EQ(log.lines[1], "Video Decoder: Tracking Callback: Result 0, Flags Release, Display Time 7, DisplayDuration 1, Valid Display Time & Display Duration, RefCon 3");
  EXPECT_EQ(log.lines[2], "Video Decoder: Tracking Callback: Result 0, Flags Last & Emitting & Decoded, Display Time 7, DisplayDuration 1, Valid Display Time & Display Duration, RefCon 3");
  // Only the start of the line is compared, as the address after it changes from run to run. ARGB
  // takes 720 * 4 = 2880 bytes a row, and 2880 * 576 = 1658880 in all.
  EXPECT_EQ(log.lines[3].rfind("Video Decoder: Tracking Callback: Emitted Frame BytesPerRow 2880, DataSize 1658880, Size 720x576, FormatType ARGB, Planes 0, Address ", 0), 0u)
      << log.lines[3];
}
