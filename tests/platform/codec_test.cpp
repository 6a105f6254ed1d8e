// Codec sessions on libavcodec: clips made by ffmpeg decode to ffmpeg's own
// pictures, with every frame's tracking calls and times; frames we encode
// are read back by ffprobe and ffmpeg; flush, complete and release with
// frames in flight.
#include "platform/codec/codec.h"
#include "platform/movie/movie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/atom_container.h"
#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

using zktest::AvClip;

// One decoder callback copied by value, so a test can examine it after the session and its buffers
// are gone. A call that came without a buffer leaves pixels empty and the sizes and format at 0.
struct Call {
  i32 result;
  u32 flags;
  std::vector<u8> pixels;  // packed rows of an emitted buffer
  size_t width = 0, height = 0, rowBytes = 0;
  u32 format = 0;
  i64 displayTime, displayDuration;
  u32 valid;
  // The token given to CODEC_DSESSION_DECODE, here a small integer cast to a pointer. Most tests
  // pass i + 1 for packet i, so ref - 1 finds the packet again whatever order the calls arrive in.
  uintptr_t ref;
  std::thread::id thread;
};

// Records every decoder callback.
struct Recorder {
  // Guards calls: Proc appends on the session's thread while a test may be polling Last() on its
  // own.
  std::mutex lock;
  std::vector<Call> calls;
  static void Proc(void* refcon, i32 result, u32 flags, PB_BUFFER* b, i64 t, i64 d, u32 valid, void* ref) {
    Recorder* r = static_cast<Recorder*>(refcon);
    // The values follow the field order of Call: after the empty pixels, the four zeros are width,
    // height, rowBytes and format, which are filled in below only if there is a buffer.
    Call c{result, flags, {}, 0, 0, 0, 0, t, d, valid, reinterpret_cast<uintptr_t>(ref), std::this_thread::get_id()};
    if (b) {
      // The base address is read only between this lock and the unlock, and both must be given the
      // same flag.
      PB_LOCK_BASE(b, 1);
      c.width = PB_GET_WIDTH(b), c.height = PB_GET_HEIGHT(b), c.rowBytes = PB_GET_ROW_BYTES(b);
      c.format = PB_GET_FORMAT(b);
      // Rows are copied without the padding at their ends, so pixels has the layout of ffmpeg's
      // raw output and the two can be compared byte for byte.
      const size_t packed = PB_FORMAT_ROW_BYTES(c.format, c.width);
      const u8* base = static_cast<const u8*>(PB_GET_BASE(b));
      for (size_t y = 0; y < c.height; ++y) c.pixels.insert(c.pixels.end(), base + y * c.rowBytes, base + y * c.rowBytes + packed);
      PB_UNLOCK_BASE(b, 1);
    }
    // Taken only after the picture has been copied, so a test polling Last() is not held up for
    // the length of a frame copy.
    std::lock_guard<std::mutex> hold(r->lock);
    r->calls.push_back(std::move(c));
  }
  // Returns copies, pixels included, of the calls that ended a source, in the order they arrived.
  // Copies stay valid while Proc goes on appending to calls, which may move its elements.
  std::vector<Call> Last() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.flags & CODEC_TRACK_LAST) out.push_back(c);
    return out;
  }
};

class CodecTest : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  // Runs ffmpeg through the shell. The path is quoted but input and args are not: args has to
  // split into separate options, and input must hold no spaces or shell characters. A failed run
  // is recorded but does not stop the caller, which still gets the path.
  std::string Make(const std::string& name, const std::string& input, const std::string& args) {
    const std::string path = dir.str() + "/" + name;
    EXPECT_EQ(zktest::RunShell("ffmpeg -v error -y -f lavfi -i " + input + " " + args + " '" + path + "'"), 0);
    return path;
  }
  // Decodes every packet (display times in the stream's units) and flushes.
  static CODEC_DSESSION* DecodeAll(const AvClip& clip, u32 format, Recorder* rec, bool flush = true) {
    CODEC_DSESSION* s = nullptr;
    CODEC_DECODE_SETUP setup{clip.fourcc, u16(clip.width), u16(clip.height), clip.extra.data(), clip.extra.size(), format, 0};
    EXPECT_EQ(CODEC_DSESSION_CREATE(setup, Recorder::Proc, rec, &s), CODEC_OK);
    // EXPECT does not leave the function, so a refused session is returned as null. Passing that
    // null on to CODEC_DSESSION_RELEASE is allowed.
    if (!s) return nullptr;
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      const auto& p = clip.packets[i];
      // Times are handed over in ticks of 1/den, so they equal the packet's own pts and duration
      // only for a time base whose numerator is 1. The last field tells which times are set; here
      // the display time and duration.
      CODEC_FRAME_TIME t{p.pts, p.duration, u32(clip.timeBase.den), u32(i), CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION};
      // The token is i + 1 rather than i, so packet 0 does not look like a call without a token.
      EXPECT_EQ(CODEC_DSESSION_DECODE(s, p.data.data(), p.data.size(), &t, reinterpret_cast<void*>(i + 1)), CODEC_OK);
    }
    if (flush) {
      EXPECT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
    }
    return s;
  }
};

// Decodes each clip twice, with a session and with ffmpeg, and compares frame by frame. The
// recorded calls are first checked for their tracking order and reduced to the LAST ones, which
// must then line up one to one with ffmpeg's frames.
TEST_F(CodecTest, ClipsDecodeToFfmpegsPicturesWithTheirTimesInDisplayOrder) {
  struct Case {
    const char* name;
    const char* input;
    const char* args;
    OSTYPE fourcc;
    u32 format;
    const char* ffmpegFormat;
    double psnr;  // 1000: exact
  };
  const char* pal = "smptebars=size=720x576:rate=25";
  // The bar depends on the conversion. The first two DV rows carry 4:2:0 and 4:1:1 chroma that
  // must be resampled to 4:2:2, so 40 dB will do; dv50 is 4:2:2 already and has to match exactly.
  const Case cases[] = {
      {"dvpal.mov", pal, "-frames:v 4 -c:v dvvideo -pix_fmt yuv420p", FOURCC("dvcp"), PB_FORMAT_2VUY, "uyvy422", 40},
      {"dvntsc.mov", "smptebars=size=720x480:rate=30000/1001", "-frames:v 4 -c:v dvvideo -pix_fmt yuv411p",
       FOURCC("dvc "), PB_FORMAT_2VUY, "uyvy422", 40},
      {"dv50.mov", pal, "-frames:v 4 -c:v dvvideo -pix_fmt yuv422p", FOURCC("dv5p"), PB_FORMAT_2VUY, "uyvy422", 1000},
      {"m2i.mov", pal, "-frames:v 4 -c:v mpeg2video -g 1 -pix_fmt yuv422p -q:v 3", FOURCC("m2v1"), PB_FORMAT_2VUY,
       "uyvy422", 1000},
      {"h264.mp4", "testsrc2=size=320x240:rate=25", "-frames:v 12 -c:v libx264 -bf 2 -g 12", FOURCC("avc1"),
       PB_FORMAT_2VUY, "uyvy422", 40},
      {"prores.mov", pal, "-frames:v 4 -c:v prores_ks -profile:v 2", FOURCC("apcn"), PB_FORMAT_V210, "v210", 1000},
      {"mjpeg.mov", pal, "-frames:v 4 -c:v mjpeg -q:v 3", FOURCC("jpeg"), PB_FORMAT_2VUY, "uyvy422", 40},
      {"rle.mov", "smptebars=size=320x240:rate=25", "-frames:v 4 -c:v qtrle", FOURCC("rle "), PB_FORMAT_24_RGB,
       "rgb24", 1000},
      {"2vuy.mov", pal, "-frames:v 4 -c:v rawvideo -pix_fmt uyvy422", FOURCC("2vuy"), PB_FORMAT_2VUY, "uyvy422", 1000},
      {"v210.mov", pal, "-frames:v 4 -c:v v210", FOURCC("v210"), PB_FORMAT_V210, "v210", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, c.input, c.args);
    const AvClip clip = zktest::ReadClip(path);
    // Makes sure ffmpeg wrote the code this row is about; otherwise the row would pass or fail for
    // some other codec.
    ASSERT_EQ(clip.fourcc, c.fourcc);
    Recorder rec;
    // DecodeAll has flushed and the session is released at once, so no callback is running any
    // more and rec.calls can be read below without its lock.
    CODEC_DSESSION_RELEASE(DecodeAll(clip, c.format, &rec));
    const std::string theirs = zktest::FfmpegDecode(path, c.ffmpegFormat);

    // Each source: RELEASE first, then one LAST with the picture, on the session thread.
    std::vector<Call> last;
    std::set<uintptr_t> released;
    for (const Call& k : rec.calls) {
      EXPECT_NE(k.thread, std::this_thread::get_id());
      // Compared with ==, not masked: the release call must carry this flag alone. LAST is masked
      // in the next test because it arrives together with other flags.
      if (k.flags == CODEC_TRACK_RELEASE) released.insert(k.ref);
      if (k.flags & CODEC_TRACK_LAST) {
        EXPECT_TRUE(released.count(k.ref)) << "LAST before RELEASE for " << k.ref;
        // The exact set also rules out CODEC_TRACK_DROPPED, so every packet has to give a picture.
        EXPECT_EQ(k.flags, CODEC_TRACK_LAST | CODEC_TRACK_EMIT | CODEC_TRACK_DECODED);
        last.push_back(k);
      }
    }
    ASSERT_EQ(last.size(), clip.packets.size());
    // For 2vuy at 720x576 this is 1440 bytes a row times 576 rows, 829440 bytes; ffmpeg's output
    // must be exactly this times the number of pictures.
    const size_t frameBytes = PB_FORMAT_ROW_BYTES(c.format, size_t(clip.width)) * size_t(clip.height);
    ASSERT_EQ(theirs.size(), frameBytes * last.size());
    for (size_t i = 0; i < last.size(); ++i) {
      const Call& k = last[i];
      if (i) {
        EXPECT_GT(k.displayTime, last[i - 1].displayTime) << "display order";
      }
      // Packets lie in decode order and the calls come in display order, so with B frames the i-th
      // call is not the i-th packet; the token finds the right one. ffmpeg writes its pictures in
      // display order, so there i is the right index.
      const auto& p = clip.packets[k.ref - 1];
      EXPECT_EQ(k.displayTime, p.pts);
      EXPECT_EQ(k.displayDuration, p.duration);
      EXPECT_EQ(k.valid, CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION);
      ASSERT_EQ(k.format, c.format);
      ASSERT_EQ(k.pixels.size(), frameBytes);
      const double psnr = zktest::Psnr(k.pixels.data(), reinterpret_cast<const u8*>(theirs.data()) + i * frameBytes, frameBytes);
      EXPECT_GE(psnr, c.psnr) << "frame " << i;
    }
  }
}

// Checks that a decoded buffer outlives its session, that its memory can carry a bitmap context,
// and that the bytes of each pixel lie in the order alpha, red, green, blue.
TEST_F(CodecTest, ArgbBuffersMakeBitmapContextsOverTheDecodedBars) {
  const AvClip clip = zktest::ReadClip(Make("bars.mov", "smptebars=size=720x576:rate=25", "-frames:v 1 -c:v dvvideo -pix_fmt yuv420p"));
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  // The session keeps its buffer for the test through a retain in the callback.
  struct Keep {
    PB_BUFFER* b = nullptr;
    static void Proc(void* refcon, i32, u32, PB_BUFFER* b, i64, i64, u32, void*) {
      // Without this retain the buffer could be gone once the callback returns. Calls without a
      // buffer are passed over, so they do not overwrite the kept one with null. There is room for
      // one buffer, which is enough for the single packet decoded here.
      if (b) static_cast<Keep*>(refcon)->b = PB_RETAIN(b);
    }
  } keep;
  ASSERT_EQ(CODEC_DSESSION_CREATE({clip.fourcc, 720, 576, nullptr, 0, PB_FORMAT_32_ARGB, 0}, Keep::Proc, &keep, &s), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_DECODE(s, clip.packets[0].data.data(), clip.packets[0].data.size(), nullptr, nullptr), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  CODEC_DSESSION_RELEASE(s);
  ASSERT_NE(keep.b, nullptr);
  // The test's own retain is the only one left, so the session has given up its reference.
  // PB_RELEASE at the end is then the one that frees the buffer.
  EXPECT_EQ(PB_RETAIN_COUNT(keep.b), 1u);
  PB_LOCK_BASE(keep.b, 0);
  PB_COLORSPACE* cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
  CANVAS* ctx = PB_BITMAP_CONTEXT_NEW(PB_GET_BASE(keep.b), 720, 576, 8, PB_GET_ROW_BYTES(keep.b), cs, PB_BITMAP_PREMULTIPLIED_FIRST);
  EXPECT_NE(ctx, nullptr);
  if (ctx) CV_DISPOSE(&ctx);
  // The first bar is 75 % grey, the second yellow, opaque.
  const u8* row = static_cast<const u8*>(PB_GET_BASE(keep.b)) + 100 * PB_GET_ROW_BYTES(keep.b);
  // The picture has seven bars of about 103 pixels each, so pixel 50 lies in the first and pixel
  // 150 in the second. A pixel takes 4 bytes with alpha at offset 0, and 75 % of 255 is about 191.
  // The tolerances allow for the codec's loss and the conversion to RGB.
  EXPECT_EQ(row[4 * 50], 255);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(row[4 * 50 + k], 191, 8);
  EXPECT_NEAR(row[4 * 150 + 1], 191, 8);
  EXPECT_NEAR(row[4 * 150 + 3], 0, 12);
  PB_UNLOCK_BASE(keep.b, 0);
  PB_COLORSPACE_RELEASE(cs);
  PB_RELEASE(keep.b);
}

// Covers the pictures a reordering decoder keeps until it knows that nothing earlier is still to
// come, and that a flush leaves the session usable rather than ended.
TEST_F(CodecTest, HeldBackPicturesComeOutOnFlushAndTheSessionStartsAgain) {
  const AvClip clip = zktest::ReadClip(Make("h264.mp4", "testsrc2=size=320x240:rate=25", "-frames:v 12 -c:v libx264 -bf 2 -g 12"));
  Recorder rec;
  CODEC_DSESSION* s = DecodeAll(clip, PB_FORMAT_2VUY, &rec, false);
  ASSERT_NE(s, nullptr);
  // Give the thread the queue: pictures with later references stay inside.
  for (int i = 0; i < 200 && rec.Last().size() < clip.packets.size() - 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The polling above gives up after 200 rounds of 5 ms, about a second, or once 10 of the 12
  // pictures are out. Reaching 10 is not required; what counts is that not all 12 come out before
  // the flush.
  EXPECT_LT(rec.Last().size(), clip.packets.size());
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  // No waiting is needed here: CODEC_DSESSION_FLUSH returns only after the callbacks of all frames
  // handed in before it.
  EXPECT_EQ(rec.Last().size(), clip.packets.size());
  // After the flush the clip decodes again from its key frame.
  for (size_t i = 0; i < clip.packets.size(); ++i)
    ASSERT_EQ(CODEC_DSESSION_DECODE(s, clip.packets[i].data.data(), clip.packets[i].data.size(), nullptr, reinterpret_cast<void*>(100 + i)), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  const auto last = rec.Last();
  ASSERT_EQ(last.size(), 2 * clip.packets.size());
  // The recorder holds both passes, 24 LAST calls for 12 packets. Each pass arrives in display
  // order, so call i of the second is the same picture as call i - 12 of the first.
  for (size_t i = clip.packets.size(); i < last.size(); ++i) {
    EXPECT_EQ(last[i].flags & CODEC_TRACK_EMIT, CODEC_TRACK_EMIT);
    EXPECT_EQ(last[i].valid, 0u) << "frames handed in without times come out without them";
    EXPECT_EQ(last[i].pixels, last[i - clip.packets.size()].pixels);
  }
  CODEC_DSESSION_RELEASE(s);
}

// Releases a session with its queue still full. Each source must end exactly once, with a picture
// or as dropped, and nothing may be called after the release returns.
TEST_F(CodecTest, ReleaseWithFramesInFlightEndsEverySourceOnceAndCallsNoMore) {
  const AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 3 -c:v dvvideo -pix_fmt yuv420p"));
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  ASSERT_EQ(CODEC_DSESSION_CREATE({clip.fourcc, 720, 576, nullptr, 0, PB_FORMAT_32_ARGB, 0}, Recorder::Proc, &rec, &s), CODEC_OK);
  const size_t n = 60;
  for (size_t i = 0; i < n; ++i) {
    // Goes round the three packets of the clip. This works because every DV frame is coded by
    // itself and decodes without its neighbours.
    const auto& p = clip.packets[i % clip.packets.size()];
    ASSERT_EQ(CODEC_DSESSION_DECODE(s, p.data.data(), p.data.size(), nullptr, reinterpret_cast<void*>(i + 1)), CODEC_OK);
  }
  // There is no flush before this, so the release itself has to answer for the frames still
  // waiting.
  CODEC_DSESSION_RELEASE(s);
  const size_t calls = rec.calls.size();
  // A multiset, so that a source ended twice shows up as a count of 2 instead of being merged.
  std::multiset<uintptr_t> ends;
  size_t dropped = 0;
  for (const Call& k : rec.Last()) {
    ends.insert(k.ref);
    dropped += (k.flags & CODEC_TRACK_DROPPED) != 0;
    // A call with EMIT must have brought pixels; one without it must say DROPPED. A source that
    // ends with neither fails here.
    EXPECT_TRUE((k.flags & CODEC_TRACK_EMIT) ? !k.pixels.empty() : (k.flags & CODEC_TRACK_DROPPED) != 0);
  }
  EXPECT_EQ(ends.size(), n);
  for (size_t i = 1; i <= n; ++i) EXPECT_EQ(ends.count(i), 1u) << i;
  // Depends on timing: handing in 60 frames has to be faster than decoding them. If the decoder
  // ever kept up, this line would fail although the release works.
  EXPECT_GT(dropped, 0u) << "60 PAL frames to ARGB do not decode while the queue is filled";
  // Gives a stray callback time to arrive before the number of calls is compared again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec.calls.size(), calls);
}

// Separates the two ways to fail. Bad arguments are refused by the call itself and get no
// callback, while data that turns out to be broken is accepted and reported later through the
// callback.
TEST_F(CodecTest, RefusalsAndBrokenFrames) {
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("zzzz"), 720, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_NO_CODEC);
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 720, 576, nullptr, 0, PB_FORMAT_8_INDEXED, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_PIXEL_FORMAT);
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 0, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_PARAM);
  // All three refusals must leave the session pointer as it was.
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 720, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_OK);
  const u8 junk[64] = {0, 0, 0, 64, 'i', 'c', 'p', 'f', 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, nullptr, 10, nullptr, nullptr), CODEC_ERR_PARAM);
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, junk, 0, nullptr, nullptr), CODEC_ERR_PARAM);
  // Returns OK because only the pointer and size are judged here; the content is not looked at
  // until the frame is decoded.
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, junk, sizeof junk, nullptr, reinterpret_cast<void*>(7)), CODEC_OK);
  EXPECT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  CODEC_DSESSION_RELEASE(s);
  const auto last = rec.Last();
  // Just the accepted frame is answered. The two refused calls above must not produce a LAST of
  // their own.
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].ref, 7u);
  EXPECT_TRUE(last[0].flags & CODEC_TRACK_DROPPED);
  EXPECT_LT(last[0].result, 0);
  CODEC_DSESSION_RELEASE(nullptr);
}

}  // namespace

namespace {

// One encoder callback copied by value. When the callback brings no frame, data stays empty and
// the types, flags and times stay 0, leaving status and ref as the only information.
struct Encoded {
  i32 status;
  std::vector<u8> data;
  u32 frameType, sampleFlags, valid;
  i64 displayTime, decodeTime, displayDuration, displayOffset;
  uintptr_t ref;
};

// Records the encoder's callbacks, in order: 'E' for an encoded frame, 'S'
// for a source-tracking call.
struct EncRecorder {
  std::mutex lock;
  std::vector<Encoded> frames;
  // Both kinds of callback in one list, since the order between a frame and the end of its source
  // cannot be told from two separate ones.
  std::vector<std::pair<char, uintptr_t>> order;
  // The flags of the 'S' entries, in the same order as these appear in order.
  std::vector<u32> sourceFlags;
  static void Out(void* refcon, i32 status, const CODEC_ENCODED_FRAME* f, void* ref) {
    EncRecorder* r = static_cast<EncRecorder*>(refcon);
    Encoded e{status, {}, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(ref)};
    if (f) {
      // The bytes are copied inside the callback, so the test does not depend on how long the
      // encoder keeps its frame.
      e.data.assign(f->data, f->data + f->size);
      e.frameType = f->frameType, e.sampleFlags = f->sampleFlags, e.valid = f->validTimes;
      e.displayTime = f->displayTime, e.decodeTime = f->decodeTime, e.displayDuration = f->displayDuration;
      e.displayOffset = f->displayOffset;
    }
    std::lock_guard<std::mutex> hold(r->lock);
    r->frames.push_back(std::move(e));
    r->order.push_back({'E', reinterpret_cast<uintptr_t>(ref)});
  }
  static void Source(void* refcon, u32 flags, void* ref) {
    EncRecorder* r = static_cast<EncRecorder*>(refcon);
    std::lock_guard<std::mutex> hold(r->lock);
    r->order.push_back({'S', reinterpret_cast<uintptr_t>(ref)});
    r->sourceFlags.push_back(flags);
  }
};

}  // namespace

// Encodes six pictures per codec, checks the callbacks, writes the frames into a movie and lets
// ffprobe and ffmpeg judge it. The reading side is thus independent of the encoder under test.
TEST_F(CodecTest, EncodedFramesAreReadByFfprobeWithTheirCodecSizeAndRate) {
  struct Case {
    OSTYPE codec;
    u16 width, height;
    // The frame rate is timeScale / frameDuration: 30000 / 1001 is about 29.97 frames a second,
    // and frame 2 is displayed at tick 2002.
    u32 timeScale, frameDuration;
    u32 sourceFormat;
    u8 temporal, reordering;
    AVCodecID id;
    const char* codecName;
    const char* rate;
    double psnr;
  };
  const Case cases[] = {
      {FOURCC("dvcp"), 720, 576, 25, 1, PB_FORMAT_2VUY, 0, 0, AV_CODEC_ID_DVVIDEO, "dvvideo", "25/1", 30},
      {FOURCC("dvc "), 720, 480, 30000, 1001, PB_FORMAT_32_ARGB, 0, 0, AV_CODEC_ID_DVVIDEO, "dvvideo", "30000/1001", 28},
      {FOURCC("mx5n"), 720, 512, 30000, 1001, PB_FORMAT_2VUY, 1, 1, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", "30000/1001", 30},
      {FOURCC("apcn"), 720, 576, 25, 1, PB_FORMAT_V210, 0, 0, AV_CODEC_ID_PRORES, "prores", "25/1", 40},
      {FOURCC("mp4v"), 320, 240, 25, 1, PB_FORMAT_2VUY, 1, 1, AV_CODEC_ID_MPEG4, "mpeg4", "25/1", 28},
      {FOURCC("2vuy"), 320, 240, 25, 1, PB_FORMAT_2VUY, 0, 0, AV_CODEC_ID_RAWVIDEO, "rawvideo", "25/1", 1000},
  };
  const int n = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, char(c.codec >> 24)) + char(c.codec >> 16) + char(c.codec >> 8) + char(c.codec));
    EncRecorder rec;
    CODEC_CSESSION* s = nullptr;
    // After the rate come quality 768 and key frame rate 0, then whether frames may refer to
    // others and whether they may be reordered.
    CODEC_COMPRESS_OPTIONS o{c.codec, c.width, c.height, c.timeScale, c.frameDuration, 768, 0, c.temporal, c.reordering};
    ASSERT_EQ(CODEC_CSESSION_CREATE(o, EncRecorder::Out, EncRecorder::Source, &rec, &s), CODEC_OK);
    std::vector<PB_BUFFER*> sources;
    for (int i = 0; i < n; ++i) {
      // The pictures differ by their index, and the test keeps its own reference to each so that
      // the retain counts can be checked after the session is gone.
      sources.push_back(zktest::TestPicture(c.width, c.height, c.sourceFormat, i));
      ASSERT_EQ(CODEC_CSESSION_ENCODE(s, sources.back(), i64(i) * c.frameDuration, c.frameDuration, reinterpret_cast<void*>(i + 1)),
                CODEC_OK);
    }
    ASSERT_EQ(CODEC_CSESSION_COMPLETE(s), CODEC_OK);
    const CODEC_STREAM_INFO info = *CODEC_CSESSION_STREAM(s);
    // Copied before the release, because info holds just a pointer to these bytes. The movie
    // written further down still needs them.
    const std::vector<u8> extra(info.extra, info.extra + info.extraSize);
    CODEC_CSESSION_RELEASE(s);

    ASSERT_EQ(rec.frames.size(), size_t(n));
    // Every source: its encoded frame, then its last tracking call.
    std::set<uintptr_t> encoded;
    for (auto& [kind, ref] : rec.order) {
      if (kind == 'E') encoded.insert(ref);
      else EXPECT_TRUE(encoded.count(ref)) << "source " << ref << " ended before its frame";
    }
    // A source is expected to be copied whenever it has to be converted or compressed. The one
    // exception is the 2vuy row, whose source already has the codec's own layout, so LAST must
    // come alone there.
    for (u32 f : rec.sourceFlags)
      EXPECT_EQ(f, CODEC_SOURCE_LAST | (c.sourceFormat == PB_FORMAT_32_ARGB || c.codec != FOURCC("2vuy") ? u32(CODEC_SOURCE_COPIED) : 0u));
    std::vector<zktest::AvOutPacket> packets;
    bool sawB = false;
    for (const Encoded& e : rec.frames) {
      EXPECT_EQ(e.status, 0);
      // The token gives the source's number. The position in rec.frames would not do, as frames
      // arrive in decode order once B frames are in use.
      EXPECT_EQ(e.displayTime, i64(e.ref - 1) * c.frameDuration);
      EXPECT_EQ(e.displayDuration, i64(c.frameDuration));
      EXPECT_EQ(e.decodeTime + e.displayOffset, e.displayTime);
      sawB |= e.frameType == CODEC_FRAME_B;
      if (!c.temporal) {
        EXPECT_EQ(e.frameType, CODEC_FRAME_I);
      }
      EXPECT_EQ(e.sampleFlags & CODEC_SAMPLE_NOT_SYNC, e.frameType == CODEC_FRAME_I ? 0u : 1u);
      packets.push_back({e.data, e.displayTime, e.decodeTime, e.displayDuration, e.frameType == CODEC_FRAME_I});
    }
    if (c.codec == FOURCC("mp4v")) {
      EXPECT_TRUE(sawB) << "reordering allowed";
      EXPECT_TRUE(rec.frames[1].valid & CODEC_TIME_DISPLAY_OFFSET);
    }
    if (c.codec == FOURCC("mx5n")) {
      EXPECT_FALSE(sawB) << "IMX is intra only";
    }

    const std::string path = dir.str() + "/out.mov";
    ASSERT_TRUE(zktest::WriteMovie(path, c.id, c.codec, c.width, c.height, AVRational{1, int(c.timeScale)}, extra, packets));
    const std::string probe = zktest::Capture(
        "ffprobe -v error -select_streams v -show_entries stream=codec_name,profile,width,height,r_frame_rate -of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codecName), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(c.width)), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(c.height)), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << probe;
    if (c.codec == FOURCC("apcn")) {
      EXPECT_NE(probe.find("profile=Standard"), std::string::npos) << "the code's profile, not the best one: " << probe;
    }
    // The elementary stream states the same rate itself.
    if (c.codec == FOURCC("mx5n")) {
      // The frames are joined without a container, so the rate ffprobe reports here can come only
      // from the stream's own header and not from the movie's time scale.
      std::string es;
      for (const Encoded& e : rec.frames) es.append(e.data.begin(), e.data.end());
      const auto m2v = dir.Write("out.m2v", es);
      EXPECT_NE(zktest::Capture("ffprobe -v error -show_entries stream=r_frame_rate -of default=nw=1 '" + m2v.string() + "'")
                    .find("30000/1001"),
                std::string::npos);
    }
    // ffmpeg's decode of what we wrote is the source, within the codec's loss.
    const std::string back = zktest::FfmpegDecode(path, "uyvy422");
    // ffmpeg is asked for uyvy422, which takes 2 bytes a pixel whatever format the sources had.
    const size_t frameBytes = size_t(c.width) * c.height * 2;
    ASSERT_EQ(back.size(), frameBytes * n);
    // Picture 2 is drawn again directly as 2vuy and compared with the third decoded frame.
    // ffmpeg's output is in display order, so the index holds even for the codec that reorders.
    PB_BUFFER* ref = zktest::TestPicture(c.width, c.height, PB_FORMAT_2VUY, 2);
    const double psnr = zktest::Psnr(static_cast<const u8*>(PB_GET_BASE(ref)), reinterpret_cast<const u8*>(back.data()) + 2 * frameBytes, frameBytes);
    EXPECT_GE(psnr, c.psnr);
    PB_RELEASE(ref);
    for (PB_BUFFER* b : sources) {
      EXPECT_EQ(PB_RETAIN_COUNT(b), 1u) << "the session gave its reference back";
      PB_RELEASE(b);
    }
  }
}

// Completing ends a sequence but not the session: the next frame must not refer to anything before
// it, and its times may start again at 0.
TEST_F(CodecTest, AfterCompleteTheNextFrameStartsANewSequenceWithAKeyFrame) {
  EncRecorder rec;
  CODEC_CSESSION* s = nullptr;
  // Temporal compression is allowed and reordering is not, so there are no B frames and the frames
  // come out in the order they went in: three from the first sequence, then frames[3] opens the
  // second.
  ASSERT_EQ(CODEC_CSESSION_CREATE({FOURCC("mp4v"), 320, 240, 25, 1, 0, 0, 1, 0}, EncRecorder::Out, EncRecorder::Source, &rec, &s), CODEC_OK);
  PB_BUFFER* b = zktest::TestPicture(320, 240, PB_FORMAT_2VUY);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CODEC_CSESSION_ENCODE(s, b, i, 1, nullptr), CODEC_OK);
  ASSERT_EQ(CODEC_CSESSION_COMPLETE(s), CODEC_OK);
  ASSERT_EQ(CODEC_CSESSION_ENCODE(s, b, 0, 1, nullptr), CODEC_OK);
  ASSERT_EQ(CODEC_CSESSION_COMPLETE(s), CODEC_OK);
  CODEC_CSESSION_RELEASE(s);
  ASSERT_EQ(rec.frames.size(), 4u);
  EXPECT_EQ(rec.frames[0].frameType, CODEC_FRAME_I);
  EXPECT_EQ(rec.frames[1].frameType, CODEC_FRAME_P);
  EXPECT_EQ(rec.frames[3].frameType, CODEC_FRAME_I);
  EXPECT_EQ(rec.frames[3].displayTime, 0);
  PB_RELEASE(b);
}

// Covers refused options and sources, then a release with 40 frames queued and no complete before
// it. Whatever becomes of the frames, each source has to end once and be given back.
TEST_F(CodecTest, EncoderRefusalsAndReleaseWithFramesQueued) {
  EncRecorder rec;
  CODEC_CSESSION* s = nullptr;
  EXPECT_EQ(CODEC_CSESSION_CREATE({FOURCC("zzzz"), 720, 576, 25, 1, 0, 0, 0, 0}, EncRecorder::Out, nullptr, &rec, &s), CODEC_ERR_NO_CODEC);
  EXPECT_EQ(CODEC_CSESSION_CREATE({FOURCC("dvcp"), 720, 576, 0, 1, 0, 0, 0, 0}, EncRecorder::Out, nullptr, &rec, &s), CODEC_ERR_PARAM);
  // DV takes only its own sizes.
  EXPECT_LT(CODEC_CSESSION_CREATE({FOURCC("dvcp"), 640, 480, 25, 1, 0, 0, 0, 0}, EncRecorder::Out, nullptr, &rec, &s), 0);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(CODEC_CSESSION_CREATE({FOURCC("dvcp"), 720, 576, 25, 1, 0, 0, 0, 0}, EncRecorder::Out, EncRecorder::Source, &rec, &s), CODEC_OK);
  PB_BUFFER* b = zktest::TestPicture(720, 576, PB_FORMAT_32_ARGB);
  PB_BUFFER* indexed = nullptr;
  ASSERT_EQ(PB_CREATE(16, 16, PB_FORMAT_8_INDEXED, 0, &indexed), PB_OK);
  // Refused sources must not be tracked: the count of 'S' calls below allows for the 40 accepted
  // frames and no more.
  EXPECT_EQ(CODEC_CSESSION_ENCODE(s, indexed, 0, 1, nullptr), CODEC_ERR_PIXEL_FORMAT);
  EXPECT_EQ(CODEC_CSESSION_ENCODE(s, nullptr, 0, 1, nullptr), CODEC_ERR_PARAM);
  const int n = 40;
  // The same buffer is queued every time, so the session's references add up on one object. The
  // count of 1 after the release shows that none of them was left behind.
  for (int i = 0; i < n; ++i) ASSERT_EQ(CODEC_CSESSION_ENCODE(s, b, i, 1, reinterpret_cast<void*>(i + 1)), CODEC_OK);
  CODEC_CSESSION_RELEASE(s);
  std::multiset<uintptr_t> ends;
  for (auto& [kind, ref] : rec.order)
    if (kind == 'S') ends.insert(ref);
  EXPECT_EQ(ends.size(), size_t(n));
  for (int i = 1; i <= n; ++i) EXPECT_EQ(ends.count(uintptr_t(i)), 1u);
  EXPECT_EQ(PB_RETAIN_COUNT(b), 1u);
  PB_RELEASE(b);
  PB_RELEASE(indexed);
}

using zktest::Atom;
using zktest::Be;
using zktest::Container;

TEST(CodecSettingsTest, ContainersGiveCodecQualityRateKeyFramesAndSize) {
  // Be writes 4 bytes unless told otherwise, so the 24 takes 2. The code in the first field and
  // the 1023 in the last are what the options must take over as codec and quality.
  const std::string sptl = Atom("sptl", Be(FOURCC("mx5n")) + Be(0) + Be(24, 2) + Be(1023));
  struct Case {
    const char* what;
    std::string bytes;
    u8 answer;
    CODEC_COMPRESS_OPTIONS want;
  };
  // What the options hold before each call. Atoms missing from a container must leave these values
  // alone, and a refused container must change none of the compared fields.
  const CODEC_COMPRESS_OPTIONS start{FOURCC("dvcp"), 720, 576, 25, 1, 512, 0, 1, 1};
  // The rate is the second field of tprl. In 0x001D6100, 0x1D is 29 and 0x61 is 97, giving 29.97
  // and so 30000/1001; 0x003B5E00 reads 59 and 94 in the same way, and 0x00320000 is a plain 50.
  // The third field is the key frame rate, where 1 also turns temporal compression off while 0, 12
  // and 25 leave it on.
  const Case cases[] = {
      {"29.97 and every frame a key frame", Container(Atom("vide", sptl + Atom("tprl", Be(512) + Be(0x001D6100) + Be(1)), 2)), 1,
       {FOURCC("mx5n"), 720, 576, 30000, 1001, 1023, 1, 0, 1}},
      {"59.94, 25 key frames", Container(Atom("vide", Atom("tprl", Be(512) + Be(0x003B5E00) + Be(25)), 1)), 1,
       {FOURCC("dvcp"), 720, 576, 60000, 1001, 512, 25, 1, 1}},
      {"a whole rate and a size", Container(Atom("vide", Atom("tprl", Be(0) + Be(0x00320000) + Be(0)), 1) +
                                            Atom("isiz", Atom("iwdt", Be(1920)) + Atom("ihgt", Be(1080)), 2), 2), 1,
       {FOURCC("dvcp"), 1920, 1080, 50, 1, 512, 0, 1, 1}},
      {"no stored root, rate 0 keeps the rate", std::string(12, '\0') + Atom("vide", Atom("tprl", Be(0) + Be(0) + Be(12)), 1), 1,
       {FOURCC("dvcp"), 720, 576, 25, 1, 512, 12, 1, 1}},
      {"a size past the end", Container(Atom("vide", sptl, 1)).substr(0, 40), 0, start},
      {"too short", std::string(8, '\0'), 0, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CODEC_COMPRESS_OPTIONS o = start;
    EXPECT_EQ(CODEC_OPTIONS_FROM_SETTINGS(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size(), &o), c.answer);
    EXPECT_EQ(o.codec, c.want.codec);
    EXPECT_EQ(o.width, c.want.width);
    EXPECT_EQ(o.height, c.want.height);
    EXPECT_EQ(o.timeScale, c.want.timeScale);
    EXPECT_EQ(o.frameDuration, c.want.frameDuration);
    EXPECT_EQ(o.quality, c.want.quality);
    EXPECT_EQ(o.keyFrameRate, c.want.keyFrameRate);
    EXPECT_EQ(o.allowTemporal, c.want.allowTemporal);
  }
}

// Decoders and encoders are registered separately, so one code can have the first without the
// second, as avc1 and mjpb do here.
TEST(CodecTableTest, ComponentsStandForWhatLibavcodecDecodesAndEncodes) {
  CODEC_REGISTER_COMPONENTS();
  struct Case {
    OSTYPE type, subtype;
    const char* name;  // null: no component
  };
  const Case cases[] = {
      {FOURCC("imdc"), FOURCC("dvcp"), "DV - PAL"},   {FOURCC("imco"), FOURCC("dvcp"), "DV - PAL"},
      {FOURCC("imdc"), FOURCC("avc1"), "H.264"},      {FOURCC("imco"), FOURCC("avc1"), nullptr},
      {FOURCC("imdc"), FOURCC("mjpb"), "Motion JPEG B"}, {FOURCC("imco"), FOURCC("mjpb"), nullptr},
      {FOURCC("imco"), FOURCC("apch"), "ProRes 422 HQ"}, {FOURCC("imdc"), FOURCC("zzzz"), nullptr},
  };
  for (const Case& c : cases) {
    // Opening gives 0 when no component matches, which is the expected answer for rows without a
    // name.
    const u32 component = MOVIE_COMPONENT_OPEN({c.type, c.subtype, 0, 0, 0});
    if (!c.name) {
      EXPECT_EQ(component, 0u) << std::hex << c.type << " " << c.subtype;
      continue;
    }
    ASSERT_NE(component, 0u) << std::hex << c.type << " " << c.subtype;
    const auto* info = static_cast<const CODEC_INFO*>(MOVIE_COMPONENT_INSTANCE(component));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, c.name);
    EXPECT_NE(info->pixelFormats[0], 0u) << "a pixel format list";
    MOVIE_COMPONENT_CLOSE(component);
  }
  // Every row names its code once, whatever this host offers.
  std::set<OSTYPE> codes;
  // The table ends with a row whose fourcc is 0. insert reports false for a code already seen, so
  // a duplicate row fails here.
  for (const CODEC_INFO* r = CODEC_TABLE(); r->fourcc; ++r) EXPECT_TRUE(codes.insert(r->fourcc).second);
  EXPECT_GE(codes.size(), 25u);
}

namespace {

// Waits until the recorder holds n LAST calls (false after 10 s).
bool WaitLast(Recorder& rec, size_t n) {
  for (int i = 0; i < 2000; ++i) {
    // Last() takes the recorder's lock, so this can poll while the session's thread is still
    // recording.
    if (rec.Last().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// Decode immediately: each frame's picture comes before the next frame is
// handed in (the caller waits for it), in decode order, equal to ffmpeg's
// picture of that frame; also for codecs that reorder.
TEST_F(CodecTest, DecodeOrderGivesEachPictureBeforeTheNextFrame) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"m2v.mov", "-c:v mpeg2video -g 12 -bf 2 -tag:v xd5c"},
      {"hdv2.mov", "-c:v mpeg2video -g 12 -bf 2 -tag:v hdv2"},  // a code of the family the table does not name
      {"mp4v.mov", "-c:v mpeg4 -g 12 -bf 2"},
      {"avc1.mov", "-c:v libx264 -g 12 -bf 3 -pix_fmt yuv420p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, "testsrc2=size=320x240:rate=25", std::string("-frames:v 30 ") + c.args);
    const AvClip clip = zktest::ReadClip(path);
    ASSERT_EQ(clip.packets.size(), 30u);
    const std::string ref = zktest::FfmpegDecode(path, "uyvy422");
    const size_t frameBytes = size_t(clip.width) * clip.height * 2;
    ASSERT_EQ(ref.size(), frameBytes * clip.packets.size());
    std::vector<std::pair<int64_t, size_t>> order;
    for (size_t i = 0; i < clip.packets.size(); ++i) order.push_back({clip.packets[i].pts, i});
    std::sort(order.begin(), order.end());
    std::vector<size_t> display(order.size());
    // Turns decode positions into display positions. For packets with pts 0, 3, 1, 2 the sorted
    // list names packets 0, 2, 3, 1, so display becomes 0, 3, 1, 2: packet 1 is compared with
    // ffmpeg's picture 3.
    for (size_t k = 0; k < order.size(); ++k) display[order[k].second] = k;

    Recorder rec;
    CODEC_DSESSION* s = nullptr;
    // The final 1 asks for pictures in decode order. DecodeAll leaves this field out, which makes
    // it 0 and gives display order.
    CODEC_DECODE_SETUP setup{clip.fourcc, u16(clip.width), u16(clip.height), clip.extra.data(), clip.extra.size(),
                             PB_FORMAT_2VUY, 0, 1};
    ASSERT_EQ(CODEC_DSESSION_CREATE(setup, Recorder::Proc, &rec, &s), CODEC_OK);
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      ASSERT_EQ(CODEC_DSESSION_DECODE(s, clip.packets[i].data.data(), clip.packets[i].data.size(), nullptr,
                                      reinterpret_cast<void*>(i + 1)),
                CODEC_OK);
      // The next packet is held back until this one is answered. A session that waits for later
      // frames before giving a picture would run into the 10 s limit here.
      ASSERT_TRUE(WaitLast(rec, i + 1)) << "no picture for frame " << i;
      // With a single frame under way at a time, the newest LAST call has to be the one for packet
      // i.
      const Call last = rec.Last().back();
      EXPECT_EQ(last.ref, i + 1);
      ASSERT_EQ(last.flags & CODEC_TRACK_EMIT, CODEC_TRACK_EMIT) << i;
      ASSERT_EQ(last.pixels.size(), frameBytes);
      EXPECT_EQ(std::memcmp(last.pixels.data(), ref.data() + display[i] * frameBytes, frameBytes), 0) << "frame " << i;
    }
    CODEC_DSESSION_RELEASE(s);
  }
  // An open GOP's leading B frame handed in after its I alone has no
  // earlier reference: it is answered at once, without a picture.
  const AvClip clip = zktest::ReadClip(Make("open.mov", "testsrc2=size=320x240:rate=25",
                                            "-frames:v 30 -c:v mpeg2video -g 12 -bf 2 -tag:v xd5c"));
  // 0 stands for not found, which is possible because the search starts at 1, after the key frame
  // that opens the clip.
  size_t secondI = 0;
  for (size_t i = 1; i < clip.packets.size() && !secondI; ++i)
    if (clip.packets[i].key) secondI = i;
  ASSERT_GT(secondI, 0u);
  ASSERT_LT(clip.packets[secondI + 1].pts, clip.packets[secondI].pts);  // a leading B
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  CODEC_DECODE_SETUP setup{clip.fourcc, u16(clip.width), u16(clip.height), nullptr, 0, PB_FORMAT_2VUY, 0, 1};
  ASSERT_EQ(CODEC_DSESSION_CREATE(setup, Recorder::Proc, &rec, &s), CODEC_OK);
  for (size_t k = 0; k < 2; ++k) {
    const auto& p = clip.packets[secondI + k];
    ASSERT_EQ(CODEC_DSESSION_DECODE(s, p.data.data(), p.data.size(), nullptr, reinterpret_cast<void*>(k + 1)), CODEC_OK);
    ASSERT_TRUE(WaitLast(rec, k + 1));
  }
  const auto last = rec.Last();
  EXPECT_EQ(last[0].flags & CODEC_TRACK_EMIT, CODEC_TRACK_EMIT);
  // Masking both flags and expecting DROPPED alone checks two things at once: the frame was
  // dropped, and no picture was given out for it.
  EXPECT_EQ(last[1].flags & (CODEC_TRACK_EMIT | CODEC_TRACK_DROPPED), CODEC_TRACK_DROPPED);
  EXPECT_EQ(last[1].ref, 2u);
  CODEC_DSESSION_RELEASE(s);
}
