// Codec sessions on libavcodec: clips made by ffmpeg decode to ffmpeg's own
// pictures, with every frame's tracking calls and times; frames we encode
// are read back by ffprobe and ffmpeg; flush, complete and release with
// frames in flight.
#include "platform/codec/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

using zktest::AvClip;

struct Call {
  i32 result;
  u32 flags;
  std::vector<u8> pixels;  // packed rows of an emitted buffer
  size_t width = 0, height = 0, rowBytes = 0;
  u32 format = 0;
  i64 displayTime, displayDuration;
  u32 valid;
  uintptr_t ref;
  std::thread::id thread;
};

// Records every decoder callback.
struct Recorder {
  std::mutex lock;
  std::vector<Call> calls;
  static void Proc(void* refcon, i32 result, u32 flags, PB_BUFFER* b, i64 t, i64 d, u32 valid, void* ref) {
    Recorder* r = static_cast<Recorder*>(refcon);
    Call c{result, flags, {}, 0, 0, 0, 0, t, d, valid, reinterpret_cast<uintptr_t>(ref), std::this_thread::get_id()};
    if (b) {
      PB_LOCK_BASE(b, 1);
      c.width = PB_GET_WIDTH(b), c.height = PB_GET_HEIGHT(b), c.rowBytes = PB_GET_ROW_BYTES(b);
      c.format = PB_GET_FORMAT(b);
      const size_t packed = PB_FORMAT_ROW_BYTES(c.format, c.width);
      const u8* base = static_cast<const u8*>(PB_GET_BASE(b));
      for (size_t y = 0; y < c.height; ++y) c.pixels.insert(c.pixels.end(), base + y * c.rowBytes, base + y * c.rowBytes + packed);
      PB_UNLOCK_BASE(b, 1);
    }
    std::lock_guard<std::mutex> hold(r->lock);
    r->calls.push_back(std::move(c));
  }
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
    if (!s) return nullptr;
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      const auto& p = clip.packets[i];
      CODEC_FRAME_TIME t{p.pts, p.duration, u32(clip.timeBase.den), u32(i), CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION};
      EXPECT_EQ(CODEC_DSESSION_DECODE(s, p.data.data(), p.data.size(), &t, reinterpret_cast<void*>(i + 1)), CODEC_OK);
    }
    if (flush) {
      EXPECT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
    }
    return s;
  }
};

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
    ASSERT_EQ(clip.fourcc, c.fourcc);
    Recorder rec;
    CODEC_DSESSION_RELEASE(DecodeAll(clip, c.format, &rec));
    const std::string theirs = zktest::FfmpegDecode(path, c.ffmpegFormat);

    // Each source: RELEASE first, then one LAST with the picture, on the session thread.
    std::vector<Call> last;
    std::set<uintptr_t> released;
    for (const Call& k : rec.calls) {
      EXPECT_NE(k.thread, std::this_thread::get_id());
      if (k.flags == CODEC_TRACK_RELEASE) released.insert(k.ref);
      if (k.flags & CODEC_TRACK_LAST) {
        EXPECT_TRUE(released.count(k.ref)) << "LAST before RELEASE for " << k.ref;
        EXPECT_EQ(k.flags, CODEC_TRACK_LAST | CODEC_TRACK_EMIT | CODEC_TRACK_DECODED);
        last.push_back(k);
      }
    }
    ASSERT_EQ(last.size(), clip.packets.size());
    const size_t frameBytes = PB_FORMAT_ROW_BYTES(c.format, size_t(clip.width)) * size_t(clip.height);
    ASSERT_EQ(theirs.size(), frameBytes * last.size());
    for (size_t i = 0; i < last.size(); ++i) {
      const Call& k = last[i];
      if (i) {
        EXPECT_GT(k.displayTime, last[i - 1].displayTime) << "display order";
      }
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

TEST_F(CodecTest, ArgbBuffersMakeBitmapContextsOverTheDecodedBars) {
  const AvClip clip = zktest::ReadClip(Make("bars.mov", "smptebars=size=720x576:rate=25", "-frames:v 1 -c:v dvvideo -pix_fmt yuv420p"));
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  // The session keeps its buffer for the test through a retain in the callback.
  struct Keep {
    PB_BUFFER* b = nullptr;
    static void Proc(void* refcon, i32, u32, PB_BUFFER* b, i64, i64, u32, void*) {
      if (b) static_cast<Keep*>(refcon)->b = PB_RETAIN(b);
    }
  } keep;
  ASSERT_EQ(CODEC_DSESSION_CREATE({clip.fourcc, 720, 576, nullptr, 0, PB_FORMAT_32_ARGB, 0}, Keep::Proc, &keep, &s), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_DECODE(s, clip.packets[0].data.data(), clip.packets[0].data.size(), nullptr, nullptr), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  CODEC_DSESSION_RELEASE(s);
  ASSERT_NE(keep.b, nullptr);
  EXPECT_EQ(PB_RETAIN_COUNT(keep.b), 1u);
  PB_LOCK_BASE(keep.b, 0);
  PB_COLORSPACE* cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
  CANVAS* ctx = PB_BITMAP_CONTEXT_NEW(PB_GET_BASE(keep.b), 720, 576, 8, PB_GET_ROW_BYTES(keep.b), cs, PB_BITMAP_PREMULTIPLIED_FIRST);
  EXPECT_NE(ctx, nullptr);
  if (ctx) CV_DISPOSE(&ctx);
  // The first bar is 75 % grey, the second yellow, opaque.
  const u8* row = static_cast<const u8*>(PB_GET_BASE(keep.b)) + 100 * PB_GET_ROW_BYTES(keep.b);
  EXPECT_EQ(row[4 * 50], 255);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(row[4 * 50 + k], 191, 8);
  EXPECT_NEAR(row[4 * 150 + 1], 191, 8);
  EXPECT_NEAR(row[4 * 150 + 3], 0, 12);
  PB_UNLOCK_BASE(keep.b, 0);
  PB_COLORSPACE_RELEASE(cs);
  PB_RELEASE(keep.b);
}

TEST_F(CodecTest, HeldBackPicturesComeOutOnFlushAndTheSessionStartsAgain) {
  const AvClip clip = zktest::ReadClip(Make("h264.mp4", "testsrc2=size=320x240:rate=25", "-frames:v 12 -c:v libx264 -bf 2 -g 12"));
  Recorder rec;
  CODEC_DSESSION* s = DecodeAll(clip, PB_FORMAT_2VUY, &rec, false);
  ASSERT_NE(s, nullptr);
  // Give the thread the queue: pictures with later references stay inside.
  for (int i = 0; i < 200 && rec.Last().size() < clip.packets.size() - 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(rec.Last().size(), clip.packets.size());
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  EXPECT_EQ(rec.Last().size(), clip.packets.size());
  // After the flush the clip decodes again from its key frame.
  for (size_t i = 0; i < clip.packets.size(); ++i)
    ASSERT_EQ(CODEC_DSESSION_DECODE(s, clip.packets[i].data.data(), clip.packets[i].data.size(), nullptr, reinterpret_cast<void*>(100 + i)), CODEC_OK);
  ASSERT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  const auto last = rec.Last();
  ASSERT_EQ(last.size(), 2 * clip.packets.size());
  for (size_t i = clip.packets.size(); i < last.size(); ++i) {
    EXPECT_EQ(last[i].flags & CODEC_TRACK_EMIT, CODEC_TRACK_EMIT);
    EXPECT_EQ(last[i].valid, 0u) << "frames handed in without times come out without them";
    EXPECT_EQ(last[i].pixels, last[i - clip.packets.size()].pixels);
  }
  CODEC_DSESSION_RELEASE(s);
}

TEST_F(CodecTest, ReleaseWithFramesInFlightEndsEverySourceOnceAndCallsNoMore) {
  const AvClip clip = zktest::ReadClip(Make("dv.mov", "smptebars=size=720x576:rate=25", "-frames:v 3 -c:v dvvideo -pix_fmt yuv420p"));
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  ASSERT_EQ(CODEC_DSESSION_CREATE({clip.fourcc, 720, 576, nullptr, 0, PB_FORMAT_32_ARGB, 0}, Recorder::Proc, &rec, &s), CODEC_OK);
  const size_t n = 60;
  for (size_t i = 0; i < n; ++i) {
    const auto& p = clip.packets[i % clip.packets.size()];
    ASSERT_EQ(CODEC_DSESSION_DECODE(s, p.data.data(), p.data.size(), nullptr, reinterpret_cast<void*>(i + 1)), CODEC_OK);
  }
  CODEC_DSESSION_RELEASE(s);
  const size_t calls = rec.calls.size();
  std::multiset<uintptr_t> ends;
  size_t dropped = 0;
  for (const Call& k : rec.Last()) {
    ends.insert(k.ref);
    dropped += (k.flags & CODEC_TRACK_DROPPED) != 0;
    EXPECT_TRUE((k.flags & CODEC_TRACK_EMIT) ? !k.pixels.empty() : (k.flags & CODEC_TRACK_DROPPED) != 0);
  }
  EXPECT_EQ(ends.size(), n);
  for (size_t i = 1; i <= n; ++i) EXPECT_EQ(ends.count(i), 1u) << i;
  EXPECT_GT(dropped, 0u) << "60 PAL frames to ARGB do not decode while the queue is filled";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec.calls.size(), calls);
}

TEST_F(CodecTest, RefusalsAndBrokenFrames) {
  Recorder rec;
  CODEC_DSESSION* s = nullptr;
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("zzzz"), 720, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_NO_CODEC);
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 720, 576, nullptr, 0, PB_FORMAT_8_INDEXED, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_PIXEL_FORMAT);
  EXPECT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 0, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_ERR_PARAM);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(CODEC_DSESSION_CREATE({FOURCC("apcn"), 720, 576, nullptr, 0, PB_FORMAT_2VUY, 0}, Recorder::Proc, &rec, &s), CODEC_OK);
  const u8 junk[64] = {0, 0, 0, 64, 'i', 'c', 'p', 'f', 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, nullptr, 10, nullptr, nullptr), CODEC_ERR_PARAM);
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, junk, 0, nullptr, nullptr), CODEC_ERR_PARAM);
  EXPECT_EQ(CODEC_DSESSION_DECODE(s, junk, sizeof junk, nullptr, reinterpret_cast<void*>(7)), CODEC_OK);
  EXPECT_EQ(CODEC_DSESSION_FLUSH(s), CODEC_OK);
  CODEC_DSESSION_RELEASE(s);
  const auto last = rec.Last();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].ref, 7u);
  EXPECT_TRUE(last[0].flags & CODEC_TRACK_DROPPED);
  EXPECT_LT(last[0].result, 0);
  CODEC_DSESSION_RELEASE(nullptr);
}

}  // namespace
