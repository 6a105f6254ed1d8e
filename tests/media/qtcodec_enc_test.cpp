// Encoder sessions: colour bars encoded from settings blobs and read back by
// ffprobe; a sequence reset; the copy of YUV8 bytes and its statistics line;
// padded YUV8 rows packed, or encoded by a compressed output; the
// pass-through of drawing contexts.
#include <mutex>
#include <thread>

#include "media/qt/qt.h"
#include "media/qtcodec/qtcodec.h"
#include "qtcodec_support.h"
#include "support/atom_container.h"

using qtcodectest::QtCodecTest;

namespace {

// Runs encoder sessions from ZK_QT_ENC_SETUP over ZK_QT_ENC_ENCODE to ZK_QT_DEC_DISPOSE and checks
// what their callback delivered. EncRecorder::Proc finds its recorder through the session's user
// value and keeps each message as one record, with the bytes and the frame info copied; the tests
// then pick out the messages of one kind. They dispose the session before they read the results,
// so frames still held back have come out. Depending on source and output, a session encodes,
// copies the bytes or passes a drawing context through.
struct Out {
  u32 message;
  i32 status;
  std::vector<u8> data;
  _ZK_QT_ENCDEC_FRAME_INFO_ info;
  // Without it, a zeroed info could not be told from one that really came with the message.
  bool hasInfo;
  // The caller value given to ZK_QT_ENC_ENCODE, kept as a number. Tests that tell frames apart by
  // it pass the frame index plus 1, so 0 means none was given.
  uintptr_t caller;
};

// Collects one session's messages in the order they arrive. The lock covers both lists of results,
// so Proc may run on another thread than the test. The recorder must outlive its session, which
// holds its address as the user value.
struct EncRecorder {
  std::mutex lock;
  std::vector<Out> outs;
  _DEF_DATADESCRIPTION_ output{};  // as the first encoded frame completed it
  static u8 Proc(_ZK_QT_ENCDEC_SESSION_*, u32 message, i32 status, MEM_OBJ* data, u32 size,
                 _ZK_QT_ENCDEC_FRAME_INFO_* info, u32, uintptr_t user, void* caller) {
    auto* r = reinterpret_cast<EncRecorder*>(user);
    Out o{message, status, {}, {}, info != nullptr, reinterpret_cast<uintptr_t>(caller)};
    // Copied into the record, so the test does not depend on the memory object after the callback
    // returns.
    if (data) {
      const u8* p = static_cast<const u8*>(MEM_OBJ_GET_BASE(data));
      o.data.assign(p, p + size);
    }
    if (info) o.info = *info;
    std::lock_guard<std::mutex> hold(r->lock);
    // The description is copied only with the frame that announces a new one. After a session with
    // a single description, output holds what its first encoded frame brought.
    if (info && info->descriptionNew && info->outputDescription && message == ZK_QT_MSG_ENCODED)
      r->output = *info->outputDescription;
    r->outs.push_back(std::move(o));
    return 1;
  }
  // Returns copies made under the lock, so the caller can walk them freely while more messages
  // come in.
  std::vector<Out> Of(u32 message) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Out> r;
    for (auto& o : outs)
      if (o.message == message) r.push_back(o);
    return r;
  }
};

// The initialiser sets defaults, and the codec given here then replaces the one it was passed. A
// colour space of 0 keeps the default, and a time mode of 0 stays in the description as no rate.
_DEF_DATADESCRIPTION_ Video(OSTYPE codec, u16 w, u16 h, u32 timeMode, u16 colourSpace = 0) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = codec, d.width = w, d.height = h, d.timeMode = timeMode;
  if (colourSpace) d.colourSpace = colourSpace;
  return d;
}

}  // namespace

TEST_F(QtCodecTest, ColourBarsEncodeFromSettingsBlobsAndAreReadByFfprobe) {
  struct Case {
    const char* what;
    _DEF_DATADESCRIPTION_ output;
    std::string blob;
    u32 sourceFormat;
    AVCodecID id;
    const char* codecName;
    const char* rate;
    // The rate as a fraction: 30000 / 1001 is 29.97 frames per second, 25 / 1 is exactly 25.
    u32 timeScale, frameDuration;
  };
  const Case cases[] = {
      // The blob names the codec and the rate of a description that has none.
      {"DV25 PAL", Video(FOURCC("dvcp"), 720, 576, 0), zktest::VideoSettings(FOURCC("dvcp"), 512, 0x00190000, 1), PB_FORMAT_2VUY,
       AV_CODEC_ID_DVVIDEO, "dvvideo", "25/1", 25, 1},
      {"IMX 50 at 29.97", Video(FOURCC("mx5n"), 720, 512, 3), zktest::VideoSettings(FOURCC("mx5n"), 768, 0x001D6100, 1),
       PB_FORMAT_2VUY, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", "30000/1001", 30000, 1001},
      {"ProRes", Video(FOURCC("apcn"), 720, 576, 1), zktest::VideoSettings(FOURCC("apcn"), 1023, 0x00190000, 1),
       PB_FORMAT_V210, AV_CODEC_ID_PRORES, "prores", "25/1", 25, 1},
  };
  const int n = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncRecorder rec;
    std::vector<PB_BUFFER*> pictures;
    for (int i = 0; i < n; ++i) pictures.push_back(zktest::TestPicture(c.output.width, c.output.height, c.sourceFormat, i));
    // The first picture shows the session what its source looks like; it is encoded as a frame
    // only in the loop below.
    _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&c.output, nullptr, nullptr, pictures[0], 0, c.blob.data(),
                                                u32(c.blob.size()), EncRecorder::Proc, reinterpret_cast<uintptr_t>(&rec));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, ZK_QT_MODE_ICM);
    EXPECT_EQ(s->options.timeScale, c.timeScale);
    EXPECT_EQ(s->options.frameDuration, c.frameDuration);
    for (int i = 0; i < n; ++i) {
      _ZK_QT_ENCDEC_FRAME_INFO_ info{};
      info.metadata.frameNumber = u64(i);
      // The index plus 1 travels as the caller value, so each encoded frame can be matched with
      // the call that brought it.
      ASSERT_EQ(ZK_QT_ENC_ENCODE(s, nullptr, pictures[size_t(i)], nullptr, &info, reinterpret_cast<void*>(uintptr_t(i + 1))), 1);
    }
    // Disposing finishes the frames still in the encoder. Counting before this point could find
    // fewer than five.
    ZK_QT_DEC_DISPOSE(&s);
    const _DEF_DATADESCRIPTION_ out = rec.output;
    const auto encoded = rec.Of(ZK_QT_MSG_ENCODED);
    const auto done = rec.Of(ZK_QT_MSG_SOURCE_DONE);
    ASSERT_EQ(encoded.size(), size_t(n));
    EXPECT_EQ(done.size(), size_t(n));
    std::vector<zktest::AvOutPacket> packets;
    for (size_t i = 0; i < encoded.size(); ++i) {
      const Out& o = encoded[i];
      EXPECT_EQ(o.status, 0);
      ASSERT_TRUE(o.hasInfo);
      EXPECT_EQ(o.caller, i + 1);
      // Only the first frame announces the description; repeating it would tell a writer that the
      // format changed.
      EXPECT_EQ(o.info.descriptionNew, i == 0 ? 1 : 0);
      EXPECT_EQ(o.info.encodedSize, o.data.size());
      EXPECT_EQ(o.info.metadata.frameType, MEDIA_FRAME_TYPE_I);
      EXPECT_EQ(u32(o.info.metadata.timeScale), c.timeScale);
      // Times count in units of the time scale: at 30000 / 1001, frame 2 is shown at 2002.
      EXPECT_EQ(i64(o.info.metadata.displayTime), i64(i * c.frameDuration));
      packets.push_back({o.data, i64(o.info.metadata.displayTime), i64(o.info.metadata.decodeTime), i64(o.info.metadata.displayDuration), true});
    }
    EXPECT_EQ(out.codec, c.output.codec);
    EXPECT_EQ(out.subFormat, FOURCC("qtvi"));
    EXPECT_TRUE(out.mediaFlags & DEF_DD_MEDIA_IMAGEDESC);
    // Only the DV case comes without a time mode. Its 25 fps can only come from the settings blob,
    // and must reach the output description as time mode 1.
    if (!c.output.timeMode) {
      EXPECT_EQ(out.timeMode, 1u) << "the blob's 25 fps";
    }
    const std::string path = dir.str() + "/out.mov";
    // Written with the description the encoder reported, so ffprobe judges both the frames and
    // that description.
    ASSERT_TRUE(zktest::WriteMovie(path, c.id, out.codec, out.width, out.height, AVRational{1, int(c.timeScale)}, {}, packets));
    const std::string probe = zktest::Capture(
        "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate -of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codecName), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(c.output.width)), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(c.output.height)), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << probe;
    for (PB_BUFFER* b : pictures) {
      // A count of 1 means the session gave back every reference it took; only the test's own is
      // left to release.
      EXPECT_EQ(PB_RETAIN_COUNT(b), 1u);
      PB_RELEASE(b);
    }
    const auto lines = Messages();
    // Exactly 1 in every round, so Messages has to give only the lines logged since the round
    // before.
    EXPECT_EQ(Count(lines, "Encoder Input ("), 1u);
    EXPECT_EQ(Count(lines, "Encoder Output ("), 1u);
  }
}

TEST_F(QtCodecTest, ASequenceResetStartsANewSessionAtDisplayTimeZeroWithAKeyFrame) {
  EncRecorder rec;
  const _DEF_DATADESCRIPTION_ out = Video(FOURCC("mp4v"), 320, 240, 1);
  PB_BUFFER* picture = zktest::TestPicture(320, 240, PB_FORMAT_2VUY);
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&out, nullptr, nullptr, picture, 0, nullptr, 0, EncRecorder::Proc,
                                              reinterpret_cast<uintptr_t>(&rec));
  ASSERT_NE(s, nullptr);
  // A global setting, so it is put back to 0 before the checks; an ASSERT that ends the test early
  // must not leave it on for others.
  gZK_QT_PREFS[0] = 1;
  const int n = 8, reset = 5;
  for (int i = 0; i < n; ++i) {
    _ZK_QT_ENCDEC_FRAME_INFO_ info{};
    info.metadata.frameNumber = u64(i);
    // Only frame 5 asks for the reset. With caller values one higher than the index, it comes back
    // as caller 6.
    if (i == reset) info.metadata.flags = MEDIA_FRAME_RESET_SEQUENCE;
    ASSERT_EQ(ZK_QT_ENC_ENCODE(s, nullptr, picture, nullptr, &info, reinterpret_cast<void*>(uintptr_t(i + 1))), 1);
  }
  ZK_QT_DEC_DISPOSE(&s);
  gZK_QT_PREFS[0] = 0;
  const auto encoded = rec.Of(ZK_QT_MSG_ENCODED);
  ASSERT_EQ(encoded.size(), size_t(n));
  bool sawOther = false;
  for (const Out& o : encoded) {
    if (o.caller == reset + 1) {
      // Without the reset this frame would be shown at five frame durations. The 0 shows that the
      // times start anew with the new session.
      EXPECT_EQ(i64(o.info.metadata.displayTime), 0);
      EXPECT_EQ(o.info.metadata.frameType, MEDIA_FRAME_TYPE_I);
    } else if (o.caller > 1 && o.caller < reset + 1) {
      // Looks at frames 1 to 4. At least one must not be a key frame, because with key frames
      // alone the one after the reset would prove nothing.
      sawOther |= o.info.metadata.frameType != MEDIA_FRAME_TYPE_I;
    }
  }
  EXPECT_TRUE(sawOther) << "frames between key frames";
  const auto lines = Messages();
  EXPECT_EQ(Count(lines, "Encode Input [RESET SEQUENCE]"), 1u);
  PB_RELEASE(picture);
}

TEST_F(QtCodecTest, Yuv8InAndOutOfOneSizeCopiesBytesAndReportsItsTimesEvery125Frames) {
  EncRecorder rec;
  _DEF_DATADESCRIPTION_ input = Video(FOURCC("2vuy"), 64, 32, 1, 10);
  const _DEF_DATADESCRIPTION_ out = Video(FOURCC("2vuy"), 64, 32, 1, 10);
  _ZK_QT_ENCDEC_FRAME_INFO_ first{};
  // The first frame's info carries the description of the source here, even though the field is
  // named for the output. With equal codec, size and colour space on both sides the session can
  // copy.
  first.outputDescription = &input;
  PB_BUFFER* picture = zktest::TestPicture(64, 32, PB_FORMAT_2VUY);
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&out, &first, nullptr, picture, 0, nullptr, 0, EncRecorder::Proc,
                                              reinterpret_cast<uintptr_t>(&rec));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mode, ZK_QT_MODE_DIRECT_PIXELBUFFER);
  // No compression session exists in this mode, as nothing is encoded.
  EXPECT_EQ(s->compression, nullptr);
  EXPECT_EQ(qtcodectest::P2S(s->modeName), "Direct PixelBuffer Access");
  gZK_QT_PREFS[0] = 1;
  // Exactly 125 frames bring the statistics line once. The frame from the drawing context below is
  // number 126 and must not bring a second.
  for (int i = 0; i < 125; ++i) ASSERT_EQ(ZK_QT_ENC_ENCODE(s, nullptr, picture, nullptr, nullptr, nullptr), 1);
  // A drawing context without a pixel buffer argument gives its own.
  ZK_QT_GDI* ctx = ZK_QT_GDI_NEW(nullptr, 64, 32, 10, 14, 0, 0, 0, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ZK_QT_ENC_ENCODE(s, &ctx->gdi, nullptr, nullptr, nullptr, nullptr), 1);
  gZK_QT_PREFS[0] = 0;
  ZK_QT_DEC_DISPOSE(&s);
  const auto encoded = rec.Of(ZK_QT_MSG_ENCODED);
  ASSERT_EQ(encoded.size(), 126u);
  EXPECT_EQ(rec.Of(ZK_QT_MSG_SOURCE_DONE).size(), 126u);
  // Whole rows of the buffer, 32 of them, as the expected bytes of the first frame.
  std::vector<u8> bytes(static_cast<const u8*>(PB_GET_BASE(picture)),
                        static_cast<const u8*>(PB_GET_BASE(picture)) + PB_GET_ROW_BYTES(picture) * 32);
  EXPECT_EQ(encoded[0].data, bytes);
  EXPECT_EQ(encoded[0].info.descriptionNew, 1);
  EXPECT_EQ(encoded[1].info.descriptionNew, 0);
  // The last frame has the size of the context's own buffer, which shows that its pixels were used
  // and not the earlier picture's. The context must stay alive until this check has read it.
  EXPECT_EQ(encoded[125].data.size(), PB_GET_ROW_BYTES(static_cast<PB_BUFFER*>(ctx->gdi.videoBuffer)) * 32);
  const auto lines = Messages();
  EXPECT_EQ(Count(lines, "Encoding (Direct PixelBuffer Access) stats: shortest = "), 1u);
  ZK_QT_GDI_DISPOSE(&ctx->gdi);
  PB_RELEASE(picture);
}

// YUV8 pixel buffers whose rows are padded (36 pixels are 72 bytes, the
// buffer's rows 80): an uncompressed 4:2:2 output gets the rows packed;
// a compressed output of the same colour space and size is encoded.
TEST_F(QtCodecTest, Yuv8PixelBuffersGoOutAsPackedRowsOrEncodedByTheOutputsCodec) {
  PB_BUFFER* picture = zktest::TestPicture(36, 16, PB_FORMAT_2VUY);
  // The test rests on this padding: with rows of just 72 bytes, packed and unpacked output would
  // look the same.
  ASSERT_GT(PB_GET_ROW_BYTES(picture), 72u);
  _DEF_DATADESCRIPTION_ input = Video(FOURCC("2vuy"), 36, 16, 1, 10);
  struct Case {
    OSTYPE codec;
    u32 mode;
  };
  // The two cases differ only in the output codec, so the codec alone decides between copying and
  // encoding.
  const Case cases[] = {{FOURCC("2vuy"), ZK_QT_MODE_DIRECT_PIXELBUFFER}, {FOURCC("jpeg"), ZK_QT_MODE_ICM}};
  for (const Case& c : cases) {
    SCOPED_TRACE((std::string{char(c.codec >> 24), char(c.codec >> 16), char(c.codec >> 8), char(c.codec)}));
    EncRecorder rec;
    const _DEF_DATADESCRIPTION_ out = Video(c.codec, 36, 16, 1, 10);
    _ZK_QT_ENCDEC_FRAME_INFO_ first{};
    first.outputDescription = &input;
    _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&out, &first, nullptr, picture, 0, nullptr, 0, EncRecorder::Proc,
                                                reinterpret_cast<uintptr_t>(&rec));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, c.mode);
    ASSERT_EQ(ZK_QT_ENC_ENCODE(s, nullptr, picture, nullptr, nullptr, nullptr), 1);
    ZK_QT_DEC_DISPOSE(&s);
    const auto encoded = rec.Of(ZK_QT_MSG_ENCODED);
    ASSERT_EQ(encoded.size(), 1u);
    ASSERT_EQ(encoded[0].status, 0);
    const std::vector<u8>& data = encoded[0].data;
    if (c.mode == ZK_QT_MODE_DIRECT_PIXELBUFFER) {
      std::vector<u8> packed;
      const u8* base = static_cast<const u8*>(PB_GET_BASE(picture));
      // Takes the first 72 bytes of each row and skips the rest. 16 rows give 1152 bytes, against
      // 1280 with rows of 80.
      for (size_t r = 0; r < 16; ++r)
        packed.insert(packed.end(), base + r * PB_GET_ROW_BYTES(picture), base + r * PB_GET_ROW_BYTES(picture) + 72);
      EXPECT_EQ(data, packed);
      EXPECT_EQ(encoded[0].info.encodedSize, 72u * 16);
    } else {
      ASSERT_GE(data.size(), 2u);
      // A JPEG stream begins with the bytes FF D8.
      EXPECT_EQ(data[0], 0xFF);
      EXPECT_EQ(data[1], 0xD8) << "a JPEG picture, not the raw bytes";
    }
  }
  PB_RELEASE(picture);
}

TEST_F(QtCodecTest, DrawingContextsPassThroughTheEncoderAsTheirRecord) {
  EncRecorder rec;
  _DEF_DATADESCRIPTION_ out{};
  DEF_DATADESCRIPTION_INIT(&out, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("cpgd"), DEF_DD_VIDEO);
  // No sample picture is needed, since the output's sub-format already asks for drawing contexts.
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&out, nullptr, nullptr, nullptr, 0, nullptr, 0, EncRecorder::Proc,
                                              reinterpret_cast<uintptr_t>(&rec));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mode, ZK_QT_MODE_PASS_THRU);
  ZK_QT_GDI* ctx = ZK_QT_GDI_NEW(nullptr, 16, 16, 6, 7, 0, 0, 0, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ZK_QT_ENC_ENCODE(s, &ctx->gdi, nullptr, nullptr, nullptr, reinterpret_cast<void*>(5)), 1);
  // With neither a context nor a picture there is nothing to pass on. The call returns 0 and must
  // not send a message, so the count below stays at the two from the first call.
  EXPECT_EQ(ZK_QT_ENC_ENCODE(s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ZK_QT_DEC_DISPOSE(&s);
  ASSERT_EQ(rec.outs.size(), 2u);
  // In this mode the source is reported done before its data arrives, so the order is part of the
  // check.
  EXPECT_EQ(rec.outs[0].message, ZK_QT_MSG_SOURCE_DONE);
  EXPECT_EQ(rec.outs[1].message, ZK_QT_MSG_ENCODED);
  // The data is the context record itself, byte for byte, and not its pixels. Any pointers in it
  // are still the original's, so the context is disposed only after the comparison.
  ASSERT_EQ(rec.outs[1].data.size(), sizeof(ZKGDI));
  EXPECT_EQ(std::memcmp(rec.outs[1].data.data(), &ctx->gdi, sizeof(ZKGDI)), 0);
  EXPECT_EQ(rec.outs[1].caller, 5u);
  ZK_QT_GDI_DISPOSE(&ctx->gdi);
}
