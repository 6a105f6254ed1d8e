// The movie model over movies that ffmpeg makes: sample tables against
// ffprobe's packets, imports, sample flags, frames drawn against ffmpeg's own
// decode, and hand-built sample tables that do not add up.
#include "platform/movie/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/tempdir.h"

namespace {

using zktest::RunShell;
using zktest::TempDir;

// Checks the movie model against two sources of truth. The MovieModel tests open files that ffmpeg
// made once for the whole suite, then compare sample tables with what Probe reads from ffprobe,
// and drawn pictures with FfmpegFrame. The MovieAtoms tests need no files: Moov turns a Tables
// value into atom bytes, and Parse hands them to the parser with a pretended file size. Helper
// output such as probe.csv goes to fixed names in the shared directory and is overwritten by the
// next call, so it is read into memory at once.
struct Packet {
  int stream;
  i64 pts, dts, duration, size, pos;
  bool key;
};

std::string Slurp(const std::string& path) {
  // A file that cannot be opened yields an empty string, which later shows up as missing rows or a
  // PSNR of 0.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ffprobe's packets of a file, in file order.
std::vector<Packet> Probe(const std::string& file, const std::string& out) {
  EXPECT_EQ(RunShell("ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,pos,flags -of csv=p=0 '" +
                     file + "' > '" + out + "'"),
            0);
  std::vector<Packet> rows;
  std::istringstream in(Slurp(out));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Packet p{};
    // Seven characters plus the closing zero fill this buffer, which is why the format below says
    // %7s.
    char flags[8] = {};
    long long v[6];
    // A row with "N/A" in a number field matches fewer than seven items and is dropped, so the
    // callers' count checks would catch it.
    if (std::sscanf(line.c_str(), "%d,%lld,%lld,%lld,%lld,%lld,%7s", &p.stream, &v[0], &v[1], &v[2], &v[3], &v[4],
                    flags) != 7)
      continue;
    p.pts = v[0]; p.dts = v[1]; p.duration = v[2]; p.size = v[3]; p.pos = v[4];
    p.key = flags[0] == 'K';
    rows.push_back(p);
  }
  return rows;
}

// A stream's time base as ffprobe gives it (numerator, denominator).
std::pair<i64, i64> TimeBase(const std::string& file, int stream, const std::string& out) {
  EXPECT_EQ(RunShell("ffprobe -v error -select_streams " + std::to_string(stream) +
                     " -show_entries stream=time_base -of csv=p=0 '" + file + "' > '" + out + "'"),
            0);
  // The base stays 1/1 if ffprobe printed nothing that can be read.
  long long num = 1, den = 1;
  std::sscanf(Slurp(out).c_str(), "%lld/%lld", &num, &den);
  return {num, den};
}

// The directory is static because making the clips is slow: all tests of the suite share one set
// and must leave the clips as they are.
class MovieModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->str() + "/";
    const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string bars = " -f lavfi -i testsrc=size=160x120:rate=25 ";
    // Each entry is an ffmpeg command line ending in a bare file name. BARS and TONE stand for the
    // two inputs above and are filled in below. The two H.264 movies differ in container and in
    // where the 'moov' atom lies: +faststart moves it to the front, without it the atom follows
    // the media data.
    const char* cmds[] = {
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v dvvideo "
        "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 dv.mov",
        "BARS -t 0.6 -c:v mpeg2video -bf 2 -g 6 -flags +cgop -sc_threshold 1000000000 -q:v 2 m2.mov",
        "BARS TONE -t 0.6 -c:v libx264 -bf 2 -g 8 -crf 10 -c:a aac -movflags +faststart h264.mp4",
        "BARS TONE -t 0.6 -c:v libx264 -bf 2 -g 8 -crf 10 -c:a aac h264late.mov",
        "BARS -t 0.3 -c:v prores_ks pr.mov",
        "BARS -t 0.3 -c:v qtrle rle.mov",
        "TONE -t 0.5 -c:a libmp3lame s.mp3",
        "TONE -t 0.3 s.wav",
        "TONE -t 0.3 s.aiff",
        "BARS -t 0.3 -c:v mjpeg v.avi",
        "-f lavfi -i testsrc=size=720x576:rate=25 TONE -t 0.2 -c:v dvvideo -pix_fmt yuv420p -ac 2 -c:a pcm_s16le "
        "-f dv r.dv",
        "-f lavfi -i testsrc=size=40x30 -frames:v 1 still.png",
    };
    for (std::string c : cmds) {
      // Neither replacement text contains BARS or TONE in capitals, so the search runs out and the
      // loop ends.
      for (auto [from, to] : {std::pair<std::string, std::string>{"BARS", bars}, {"TONE", tone}})
        for (size_t at; (at = c.find(from)) != std::string::npos;) c.replace(at, from.size(), to);
      // The output name follows the last space, so inserting `d` there turns "dv.mov" into a path
      // in the shared directory. An option placed after the name would break this.
      const size_t last = c.rfind(' ');
      c.insert(last + 1, d);
      ASSERT_EQ(RunShell("ffmpeg -v error -y " + c), 0) << c;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }

  struct Closer {
    // The close call takes the address of a pointer; here that is the parameter, not the one
    // inside unique_ptr. unique_ptr does not call its deleter for null, so a failed open closes
    // nothing.
    void operator()(MOVIE_MODEL* m) { MOVIE_MODEL_CLOSE(&m); }
  };
  using Model = std::unique_ptr<MOVIE_MODEL, Closer>;
  // A failed open is recorded without stopping the test, and null may come back, so callers check
  // the result before using it.
  static Model Open(const std::string& name) {
    MOVIE_MODEL* m = nullptr;
    EXPECT_EQ(MOVIE_MODEL_OPEN(File(name), &m), MOVIE_OK) << name;
    return Model(m);
  }

  // The track's samples as ffprobe's packets of its stream: offsets, sizes,
  // sync, durations, and times shifted by the track's first edit (ffmpeg
  // shows times after the edit list). ffmpeg splits a chunk of fixed-size
  // sound into packets of at most 1024 frames; the model keeps the chunk, so
  // such packets are joined back where they lie end to end.
  static void ExpectPackets(const MOVIE_MODEL& m, const std::vector<Packet>& all, size_t track, int stream,
                            bool chunks) {
    std::vector<Packet> rows;
    for (const Packet& p : all) {
      if (p.stream != stream) continue;
      // Two packets join when one ends where the next begins: 1024 stereo 16-bit frames are 4096
      // bytes, so a packet at 1000 continues at 5096. Sizes and durations add up, while position,
      // times and key flag stay those of the first.
      if (chunks && !rows.empty() && rows.back().pos + rows.back().size == p.pos) {
        rows.back().size += p.size;
        rows.back().duration += p.duration;
        continue;
      }
      rows.push_back(p);
    }
    const MOVIE_TRACK& t = m.tracks[track];
    const auto& s = t.media.samples;
    // Stops this helper before the loop could index past the shorter list.
    ASSERT_EQ(s.size(), rows.size()) << "track " << track;
    // An edit starting at media time 1024 makes a sample with decode time 0 and display offset
    // 1024 appear at 0, which is the pts ffprobe prints.
    const i64 shift = t.edits.empty() ? 0 : t.edits[0].mediaTime;
    for (size_t i = 0; i < s.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(track) + " sample " + std::to_string(i));
      EXPECT_EQ(i64(s[i].offset), rows[i].pos);
      EXPECT_EQ(i64(s[i].size), rows[i].size);
      EXPECT_EQ(s[i].decodeTime + s[i].displayOffset - shift, rows[i].pts);
      EXPECT_EQ(i64(s[i].duration), rows[i].duration);
      EXPECT_EQ(!(s[i].flags & MOVIE_SAMPLE_NOT_SYNC), rows[i].key);
    }
  }

  static TempDir* dir_;
};
TempDir* MovieModel::dir_ = nullptr;

TEST_F(MovieModel, AtomFileSampleTablesMatchFfprobe) {
  const struct {
    const char* file;
    std::vector<OSTYPE> handlers;
  } cases[] = {
      {"dv.mov", {FOURCC("vide"), FOURCC("soun")}},
      {"m2.mov", {FOURCC("vide")}},
      {"h264.mp4", {FOURCC("vide"), FOURCC("soun")}},
      {"h264late.mov", {FOURCC("vide"), FOURCC("soun")}},
      {"pr.mov", {FOURCC("vide")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(c.file);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->imported, 0);
    ASSERT_EQ(m->tracks.size(), c.handlers.size());
    const auto packets = Probe(File(c.file), File("probe.csv"));
    for (size_t i = 0; i < c.handlers.size(); ++i) {
      EXPECT_EQ(m->tracks[i].media.handler, c.handlers[i]);
      // Little-endian PCM is what needs its packets joined here. AAC and video samples already
      // match packets one to one.
      const bool pcm = c.handlers[i] == FOURCC("soun") && m->tracks[i].media.descs[0].format == FOURCC("sowt");
      ExpectPackets(*m, packets, i, int(i), pcm);
    }
  }
}

TEST_F(MovieModel, MovieTrackAndMediaFields) {
  Model m = Open("dv.mov");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->naturalBox.right, 720);
  EXPECT_EQ(m->naturalBox.bottom, 576);
  // Rate is 16.16 fixed point and volume 8.8, so both values mean 1.0.
  EXPECT_EQ(m->preferredRate, 0x10000);
  EXPECT_EQ(m->preferredVolume, 0x100);
  const MOVIE_TRACK& v = m->tracks[0];
  const MOVIE_TRACK& a = m->tracks[1];
  EXPECT_EQ(v.id, 1u);
  EXPECT_EQ(v.enabled, 1);
  EXPECT_EQ(v.media.timeScale, 12800u);
  EXPECT_EQ(v.media.descs[0].format, FOURCC("dvcp"));
  EXPECT_EQ(v.media.descs[0].width, 720);
  // The size is a four-byte big-endian field; its lowest byte is enough as long as the description
  // stays under 256 bytes.
  ASSERT_EQ(v.media.descs[0].bytes.size(), v.media.descs[0].bytes[3] + 0u);  // size field = its bytes
  ASSERT_FALSE(v.media.dataRefs.empty());
  EXPECT_EQ(v.media.dataRefs[0].flags & 1, 1u);  // self-contained
  EXPECT_EQ(a.media.descs[0].channels, 2);
  EXPECT_EQ(a.media.descs[0].bitsPerSample, 16);
  EXPECT_EQ(a.media.descs[0].sampleRate, 48000.0);
  EXPECT_EQ(a.volume, 0x100);
  // Integer division leaves whole tenths of a second, so small rounding above 0.4 s does no harm.
  EXPECT_EQ(m->duration * 10 / m->timeScale, 4u);  // 0.4 s
  // Every sample reads back its bytes; DV frames start with a DIF header.
  std::vector<u8> bytes;
  ASSERT_EQ(MOVIE_SAMPLE_READ(m.get(), 0, 0, &bytes), MOVIE_OK);
  // A 25 Mbit/s PAL DV frame is 12 sequences of 150 blocks of 80 bytes, which makes 144000.
  EXPECT_EQ(bytes.size(), 144000u);
  EXPECT_EQ(bytes[0] >> 5, 0);  // section type 0: header
  // The first index past the end is refused, for samples here and for tracks below, where 0 and 1
  // exist.
  EXPECT_EQ(MOVIE_SAMPLE_READ(m.get(), 0, v.media.samples.size(), &bytes), MOVIE_ERR_PARAM);
  EXPECT_EQ(MOVIE_SAMPLE_READ(m.get(), 2, 0, &bytes), MOVIE_ERR_PARAM);
}

TEST_F(MovieModel, SampleFlagsInTheToolboxForm) {
  // Without display offsets sync samples are 0; with them 0x40000000. Other
  // samples are 0x40000001, or 0x08000001 where nothing depends on them.
  Model dv = Open("dv.mov");
  // Each DV frame stands alone and is shown in decode order, so no display offsets arise and the
  // flags stay 0.
  for (const MOVIE_SAMPLE& s : dv->tracks[0].media.samples) EXPECT_EQ(s.flags, 0u);
  Model h = Open("h264.mp4");
  const std::string raw = Slurp(File("h264.mp4"));
  // Whether ffmpeg wrote the 'sdtp' atom is looked up in the file itself, so the test holds either
  // way: leaf samples must turn up exactly when the atom is there.
  const bool sdtp = raw.find("sdtp") != std::string::npos;
  size_t leaves = 0;
  for (const MOVIE_SAMPLE& s : h->tracks[0].media.samples) {
    if (!(s.flags & MOVIE_SAMPLE_NOT_SYNC)) EXPECT_EQ(s.flags, 0x40000000u);
    else EXPECT_TRUE(s.flags == 0x40000001u || s.flags == 0x08000001u) << std::hex << s.flags;
    leaves += s.flags == 0x08000001u;
  }
  EXPECT_EQ(leaves > 0, sdtp);
}

TEST_F(MovieModel, ImportsOneMediaPerStreamAsFfprobeSeesThem) {
  const struct {
    const char* file;
    std::vector<OSTYPE> handlers;
    std::vector<OSTYPE> formats;
    u64 header;  // bytes between ffprobe's position and the sample's data
    int held;    // the stream the demuxer gathers (not in the file), or -1
  } cases[] = {
      {"s.mp3", {FOURCC("soun")}, {FOURCC(".mp3")}, 0, -1},
      {"s.wav", {FOURCC("soun")}, {FOURCC("sowt")}, 0, -1},
      {"s.aiff", {FOURCC("soun")}, {FOURCC("twos")}, 0, -1},
      {"v.avi", {FOURCC("vide")}, {FOURCC("jpeg")}, 0, -1},
      {"r.dv", {FOURCC("vide"), FOURCC("soun")}, {FOURCC("dvcp"), FOURCC("sowt")}, 0, 1},  // sound from the frames
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(c.file);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->imported, 1);
    ASSERT_EQ(m->tracks.size(), c.handlers.size());
    const auto packets = Probe(File(c.file), File("probe.csv"));
    const std::string raw = Slurp(File(c.file));
    for (size_t i = 0; i < c.handlers.size(); ++i) {
      const MOVIE_MEDIA& media = m->tracks[i].media;
      EXPECT_EQ(media.handler, c.handlers[i]);
      EXPECT_EQ(media.descs[0].format, c.formats[i]);
      // Unlike the atom files above, an import keeps one sample per packet, so nothing is joined
      // here, not even PCM.
      std::vector<Packet> rows;
      for (const Packet& p : packets)
        if (p.stream == int(i)) rows.push_back(p);
      ASSERT_EQ(media.samples.size(), rows.size());
      // Turns a pts into media units: pts 3 in a base of 1/25 is 3 * 1 * 600 / 25 = 72 in a media
      // with 600 units a second.
      const std::pair<i64, i64> tb = TimeBase(File(c.file), int(i), File("tb.txt"));
      if (media.handler == FOURCC("soun")) {
        EXPECT_EQ(media.timeScale, 48000u);
      }
      for (size_t k = 0; k < rows.size(); ++k) {
        const MOVIE_SAMPLE& s = media.samples[k];
        EXPECT_EQ(i64(s.size), rows[k].size);
        // Sound counts sample frames (its media's time scale is its rate).
        EXPECT_EQ(s.decodeTime + s.displayOffset, i64(rows[k].pts * tb.first * media.timeScale / tb.second));
        EXPECT_EQ(!(s.flags & MOVIE_SAMPLE_NOT_SYNC), rows[k].key);
        std::vector<u8> bytes;
        ASSERT_EQ(MOVIE_SAMPLE_READ(m.get(), i, k, &bytes), MOVIE_OK);
        ASSERT_EQ(bytes.size(), s.size);
        // Sound gathered from DV frames has no single run of bytes in the file to compare with, so
        // the check ends at its size and time.
        if (int(i) == c.held) continue;
        const size_t at = size_t(rows[k].pos + c.header);
        EXPECT_EQ(s.offset, at);
        EXPECT_EQ(raw.compare(at, bytes.size(), reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
      }
    }
  }
}

TEST_F(MovieModel, AStillImportsAsOneVideoSample) {
  Model m = Open("still.png");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 1u);
  EXPECT_EQ(m->tracks[0].media.descs[0].format, FOURCC("png "));
  EXPECT_EQ(m->tracks[0].media.samples.size(), 1u);
  EXPECT_EQ(m->naturalBox.right, 40);
  EXPECT_EQ(m->naturalBox.bottom, 30);
}

// ffmpeg's own decode of frame n, as ARGB of the given size.
std::vector<u8> FfmpegFrame(const std::string& file, int n, int w, int h, const std::string& out) {
  // Frames count from 0. The comma inside eq() needs its backslash, or ffmpeg would take it as the
  // start of the next filter.
  EXPECT_EQ(RunShell("ffmpeg -v error -y -i '" + file + "' -vf \"select=eq(n\\," + std::to_string(n) +
                     "),scale=" + std::to_string(w) + ":" + std::to_string(h) +
                     ":flags=bilinear\" -frames:v 1 -f rawvideo -pix_fmt argb '" + out + "'"),
            0);
  const std::string s = Slurp(out);
  return std::vector<u8>(s.begin(), s.end());
}

f64 Psnr(const std::vector<u8>& a, const std::vector<u8>& b) {
  // A missing or wrongly sized picture scores 0 and so fails any bound used below.
  if (a.size() != b.size() || a.empty()) return 0;
  f64 se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 0) continue;  // alpha
    const f64 d = f64(a[i]) - b[i];
    se += d * d;
  }
  // Three of four bytes are colour, so the mean leaves alpha out of the count too. A picture off
  // by 1 in each colour byte has a mean of 1 and scores about 48 dB; the 40 dB bound allows a mean
  // square error of about 6.5.
  const f64 mse = se / (a.size() * 3 / 4);
  // 99 stands for identical, where the formula would divide by zero. As a bound it demands
  // equality at these sizes: one byte off by 1 among the 57600 colour bytes of a 160 x 120 picture
  // already gives below 96.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(MovieModel, AFrameDrawnAtATimeIsFfmpegsDecodeOfIt) {
  // Frame n of each movie drawn at its natural size into a 32-bit buffer.
  // Lossless pictures must match exactly, others within a PSNR bound; frame
  // 4 of the B-frame movies is decoded out of order.
  const struct {
    const char* file;
    int frame;
    f64 minPsnr;
  } cases[] = {
      {"rle.mov", 5, 99}, {"still.png", 0, 99}, {"dv.mov", 3, 40},
      {"m2.mov", 4, 40},  {"h264.mp4", 4, 40},  {"h264late.mov", 7, 40},
      {"pr.mov", 2, 40},  {"v.avi", 3, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(c.file);
    ASSERT_TRUE(m);
    const int w = m->naturalBox.right, h = m->naturalBox.bottom;
    PB_BUFFER* buf = nullptr;
    ASSERT_EQ(PB_CREATE(size_t(w), size_t(h), PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
    const PB_PLANE plane = PB_PLANE_OF(buf);
    MOVIE_MODEL_SET_TARGET(m.get(), &plane);
    // The middle of frame n, at 25 frames a second.
    MOVIE_MODEL_SET_TIME(m.get(), i64(m->timeScale) * (2 * c.frame + 1) / 50);
    // For frame 4 the time set is 9/50 = 0.18 s, half way between 0.16 and 0.20, so rounding to
    // the movie's time scale cannot slip into a neighbour.
    ASSERT_EQ(MOVIE_MODEL_TASK(m.get()), MOVIE_OK);
    std::vector<u8> ours;
    // Rows are copied without their padding, since rowBytes may exceed w * 4 while ffmpeg's raw
    // output is packed.
    for (int y = 0; y < h; ++y) {
      const u8* row = plane.base + size_t(y) * plane.rowBytes;
      ours.insert(ours.end(), row, row + size_t(w) * 4);
    }
    const auto theirs = FfmpegFrame(File(c.file), c.frame, w, h, File("frame.argb"));
    EXPECT_GE(Psnr(ours, theirs), c.minPsnr);
    // A second task without a change draws nothing: a picture painted over
    // stays until the time moves.
    std::memset(plane.base, 0, plane.rowBytes * size_t(h));
    EXPECT_EQ(MOVIE_MODEL_TASK(m.get()), MOVIE_OK);
    EXPECT_EQ(plane.base[1] | plane.base[2] | plane.base[3], 0);
    PB_RELEASE(buf);
  }
}

TEST_F(MovieModel, AFrameIsScaledIntoTheMovieBoxAndNothingOutsideIt) {
  Model m = Open("rle.mov");
  ASSERT_TRUE(m);
  PB_BUFFER* buf = nullptr;
  ASSERT_EQ(PB_CREATE(200, 100, PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  MOVIE_MODEL_SET_TARGET(m.get(), &plane);
  // The order is left, top, right, bottom, with right and bottom outside the box: column 99 is
  // painted, column 100 is not. Byte 0 of a pixel is alpha, so 255 marks a painted pixel and 0 one
  // left as the new buffer had it.
  MOVIE_MODEL_SET_BOX(m.get(), {20, 10, 100, 70});
  ASSERT_EQ(MOVIE_MODEL_UPDATE(m.get()), MOVIE_OK);
  auto at = [&](int x, int y) { return plane.base + size_t(y) * plane.rowBytes + size_t(x) * 4; };
  EXPECT_EQ(at(19, 40)[0], 0);  // left of the box: untouched
  EXPECT_EQ(at(20, 10)[0], 255);
  EXPECT_EQ(at(99, 69)[0], 255);
  EXPECT_EQ(at(100, 40)[0], 0);
  EXPECT_EQ(at(50, 70)[0], 0);
  // A box outside the target is refused rather than written past it.
  MOVIE_MODEL_SET_BOX(m.get(), {150, 50, 250, 120});
  // This box sticks out of the 200 x 100 target by 50 columns and 20 rows.
  EXPECT_EQ(MOVIE_MODEL_UPDATE(m.get()), MOVIE_ERR_PARAM);
  // Past the end nothing is shown and nothing fails.
  MOVIE_MODEL_SET_BOX(m.get(), {0, 0, 10, 10});
  MOVIE_MODEL_SET_TIME(m.get(), i64(m->duration) + 1);
  EXPECT_EQ(MOVIE_MODEL_UPDATE(m.get()), MOVIE_OK);
  PB_RELEASE(buf);
}

TEST_F(MovieModel, SoundLevelsComeFromTheSoundAroundTheTime) {
  // ffmpeg's tone peaks at 1/8 of full scale: 32 of 255; made stereo, each
  // side 3 dB down: 23.
  const struct {
    const char* file;
    size_t track;
    int level;
  } cases[] = {{"dv.mov", 1, 23}, {"h264.mp4", 1, 32}, {"s.wav", 0, 32}, {"s.mp3", 0, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(c.file);
    ASSERT_TRUE(m);
    u8 n = 9, l = 0, r = 0;
    // A fifth of a second lies inside even the shortest of these clips, which runs 0.3 s. The
    // tolerance of 2 leaves room for the lossy codecs.
    ASSERT_EQ(MOVIE_TRACK_LEVELS(m.get(), c.track, i64(m->timeScale) / 5, &n, &l, &r), MOVIE_OK);
    EXPECT_GE(n, 1);
    EXPECT_NEAR(l, c.level, 2);
    EXPECT_NEAR(r, c.level, 2);
    // Past the end, and on a video track, there is no sound.
    ASSERT_EQ(MOVIE_TRACK_LEVELS(m.get(), c.track, i64(m->duration) + m->timeScale, &n, &l, &r), MOVIE_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(l, 0);
  }
  Model dv = Open("dv.mov");
  // Starting from 9 shows that the call really writes 0 for a video track. The level pointers may
  // be null when just the channel count is wanted.
  u8 n = 9;
  EXPECT_EQ(MOVIE_TRACK_LEVELS(dv.get(), 0, 0, &n, nullptr, nullptr), MOVIE_OK);
  EXPECT_EQ(n, 0);
}

TEST_F(MovieModel, FilesThatAreNotMoviesAreRefused) {
  const struct {
    const char* name;
    std::string bytes;
    i32 err;
  } cases[] = {
      {"empty.mov", "", MOVIE_ERR_NOT_MOVIE},
      {"text.mov", "hello, this is not a movie at all", MOVIE_ERR_NOT_MOVIE},
      {"nomoov.mov", std::string("\0\0\0\x10" "ftypqt  \0\0\0\0", 16), MOVIE_ERR_BAD_TABLE},
      {"long.mov", std::string("\0\0\x10\0" "moov", 8), MOVIE_ERR_BAD_TABLE},  // past the end
  };
  // Bytes that do not look like atoms are no movie. Once the file starts with an atom the error
  // becomes a bad table: one file has a whole 'ftyp' but no 'moov', the other claims 0x1000 = 4096
  // bytes and has 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_->Write(c.name, c.bytes).string();
    // A non-null start value, never followed, proves that a failed open sets the pointer to null.
    MOVIE_MODEL* m = reinterpret_cast<MOVIE_MODEL*>(1);
    EXPECT_EQ(MOVIE_MODEL_OPEN(path, &m), c.err);
    EXPECT_EQ(m, nullptr);
  }
  MOVIE_MODEL* m = nullptr;
  EXPECT_EQ(MOVIE_MODEL_OPEN(File("missing.mov"), &m), MOVIE_ERR_FILE);
}

// ---- hand-built sample tables ----

void Put32(std::string& s, u32 v) {
  // Atoms store numbers high byte first, so 0x1000 goes out as 00 00 10 00.
  for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}
std::string Box(const char* type, const std::string& body) {
  std::string s;
  // The size counts the eight bytes of size and type as well: a body of 4 bytes gives 12. `type`
  // must have exactly four characters.
  Put32(s, u32(body.size() + 8));
  s += type;
  return s + body;
}
// Builds an atom from 32-bit words alone. The version and flags word is not added here, so callers
// pass it as the first word where the atom has one.
std::string Full(const char* type, const std::vector<u32>& words) {
  std::string b;
  for (u32 w : words) Put32(b, w);
  return Box(type, b);
}

// A movie of one video track: four samples of 100 bytes, one in the chunk
// at 1000 and three in the chunk at 1200; samples 1 and 2 sync, 3 and 4 not,
// and by 'sdtp' nothing depends on sample 4.
struct Tables {
  // After version and flags comes one entry: four samples lasting 10 units each.
  std::vector<u32> stts = {0, 1, 4, 10};
  // Entries are first chunk, samples per chunk and description number: one sample in chunk 1,
  // three from chunk 2 on.
  std::vector<u32> stsc = {0, 2, 1, 1, 1, 2, 3, 1};
  // The second word is a size common to all samples; 0 means that the sizes are listed after the
  // count.
  std::vector<u32> stsz = {0, 0, 4, 100, 100, 100, 100};
  std::vector<u32> stco = {0, 2, 1000, 1200};
  // Sync samples are numbered from 1, which is why 0 and 5 are both refused further down.
  std::vector<u32> stss = {0, 2, 1, 2};
  // Left empty, the atom is not written at all.
  std::vector<u32> ctts;
  // One byte per sample follows the four bytes of version and flags. The length is explicit
  // because the string starts with zeros.
  std::string sdtp = std::string("\0\0\0\0\x24\x14\x14\x18", 8);
  u16 dataRef = 1;
  bool described = true;  // the 'stsd' atom is there
};

// Works from the inside out, since Box needs a finished body to know its size. The result is the
// content of 'moov' without that atom's own header, the form that Parse passes on.
std::string Moov(const Tables& t) {
  std::string desc;
  Put32(desc, 86);
  desc += "raw ";
  desc += std::string(6, '\0');
  desc += char(t.dataRef >> 8);
  desc += char(t.dataRef);
  desc += std::string(16, '\0');
  desc += std::string("\0\x10\0\x08", 4);  // 16 x 8
  // 36 bytes are written by now, so 50 zeros bring the description to the 86 that its size field
  // promises.
  desc += std::string(86 - desc.size(), '\0');
  std::string stsd;
  Put32(stsd, 0);
  Put32(stsd, 1);
  // The stsd body is version 0, a count of 1, then the description. Without it the atom is dropped
  // entirely, not written with a count of 0.
  stsd = t.described ? Box("stsd", stsd + desc) : std::string();
  std::string stbl = stsd + Full("stts", t.stts) + Full("stsc", t.stsc) + Full("stsz", t.stsz) +
                     Full("stco", t.stco) + Full("stss", t.stss) + Box("sdtp", t.sdtp);
  if (!t.ctts.empty()) stbl += Full("ctts", t.ctts);
  // One reference of 12 bytes whose flag 1 says the media data is in the movie file itself. That
  // makes 1 the sole valid `dataRef`.
  const std::string dref = Full("dref", {0, 1, 12, FOURCC("alis"), 1});
  const std::string minf = Box("minf", Full("vmhd", {1, 0x00400000, 0}) + Box("dinf", dref) + Box("stbl", stbl));
  // The media runs at 25 units a second for 40 units, matching the four samples of 10.
  const std::string mdia = Box(
      "mdia", Full("mdhd", {0, 0, 0, 25, 40, 0}) + Full("hdlr", {0, FOURCC("mhlr"), FOURCC("vide"), 0, 0, 0}) + minf);
  std::vector<u32> tkhd(21, 0);
  tkhd[0] = 0x0000000F;
  tkhd[3] = 7;  // track id
  // The matrix is the identity: two entries of 1.0 in 16.16 and the last one in 2.30, where 1.0 is
  // 0x40000000. Width and height below are 16.16 as well.
  tkhd[10] = 0x00010000;  // the matrix
  tkhd[14] = 0x00010000;
  tkhd[18] = 0x40000000;
  tkhd[19] = 16 << 16;
  tkhd[20] = 8 << 16;
  // The last byte of this word is 2, which the test reads back to see that the payload arrives in
  // order.
  const std::string udta = Box("udta", Full("zeqp", {0x10002}));
  const std::string trak = Box("trak", Full("tkhd", tkhd) + mdia + udta);
  std::vector<u32> mvhd(25, 0);
  mvhd[3] = 25;
  mvhd[4] = 40;
  mvhd[5] = 0x10000;
  // Volume 1.0 is 0x0100 in the upper half of this word; the lower half is reserved.
  mvhd[6] = 0x01000000;
  return Full("mvhd", mvhd) + trak;
}

// No sample data exists behind the tables. `fileSize` merely tells the parser where the file would
// end, and the last sample, at 1400 with 100 bytes, fits within 2000.
i32 Parse(const Tables& t, MOVIE_MODEL* m, u64 fileSize = 2000) {
  const std::string moov = Moov(t);
  return MOVIE_ATOMS_PARSE(reinterpret_cast<const u8*>(moov.data()), moov.size(), fileSize, m);
}

TEST(MovieAtoms, AHandBuiltTableGivesEverySampleItsPlaceTimeAndFlags) {
  MOVIE_MODEL m;
  ASSERT_EQ(Parse(Tables{}, &m), MOVIE_OK);
  ASSERT_EQ(m.tracks.size(), 1u);
  const MOVIE_TRACK& t = m.tracks[0];
  EXPECT_EQ(t.id, 7u);
  EXPECT_EQ(t.box.right, 16);
  EXPECT_EQ(t.box.bottom, 8);
  ASSERT_EQ(t.userData.size(), 1u);
  EXPECT_EQ(t.userData[0].type, FOURCC("zeqp"));
  ASSERT_EQ(t.userData[0].data.size(), 4u);
  EXPECT_EQ(t.userData[0].data[3], 2);
  const auto& s = t.media.samples;
  ASSERT_EQ(s.size(), 4u);
  // The second chunk starts at 1200, and its later samples follow by adding the sizes before them:
  // 1200 + 100, then 1300 + 100.
  const u64 offsets[] = {1000, 1200, 1300, 1400};
  const u32 flags[] = {0, 0, 0x40000001, 0x08000001};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].offset, offsets[i]) << i;
    EXPECT_EQ(s[i].decodeTime, i64(10 * i)) << i;
    EXPECT_EQ(s[i].flags, flags[i]) << i;
  }
  // Display offsets turn the sync flags into 0x40000000.
  Tables withOffsets;
  // One entry gives all four samples an offset of 10. The sync samples' flags change with it,
  // while sample 4 keeps its leaf flag.
  withOffsets.ctts = {0, 1, 4, 10};
  MOVIE_MODEL m2;
  ASSERT_EQ(Parse(withOffsets, &m2), MOVIE_OK);
  EXPECT_EQ(m2.tracks[0].media.samples[0].flags, 0x40000000u);
  EXPECT_EQ(m2.tracks[0].media.samples[0].displayOffset, 10);
  EXPECT_EQ(m2.tracks[0].media.samples[3].flags, 0x08000001u);
}

TEST(MovieAtoms, TablesThatDoNotAddUpAreRefused) {
  // Each change spoils one thing in tables that parse as they stand, so the refusal can be put
  // down to it. The chunk at 1750 holds 300 bytes and would end at 2050, past 2000. The offset
  // 0xFFFFFFF0 plus 300 would come out as 284 in 32 bits and look valid, so the sum needs a wider
  // type. Four samples in chunk 2 make five in all, against four sizes.
  const struct {
    const char* what;
    void (*change)(Tables&);
  } cases[] = {
      {"a size count past its atom", [](Tables& t) { t.stsz[2] = 0xFFFFFFFF; }},
      {"a fixed size with more samples than the file holds", [](Tables& t) { t.stsz = {0, 100, 0x7FFFFFFF}; }},
      {"times for three samples of four", [](Tables& t) { t.stts = {0, 1, 3, 10}; }},
      {"a chunk past the chunk table", [](Tables& t) { t.stsc = {0, 2, 1, 1, 1, 3, 3, 1}; }},
      {"chunks out of order", [](Tables& t) { t.stsc = {0, 2, 2, 1, 1, 1, 3, 1}; }},
      {"chunks giving more samples than there are", [](Tables& t) { t.stsc = {0, 2, 1, 1, 1, 2, 4, 1}; }},
      {"chunks giving fewer samples", [](Tables& t) { t.stsc = {0, 1, 1, 1, 1}; }},
      {"a description that is not there", [](Tables& t) { t.stsc[4] = 2; }},
      {"samples and no sample description", [](Tables& t) { t.described = false; }},
      {"a data reference that is not there", [](Tables& t) { t.dataRef = 3; }},
      {"a chunk past the end of the file", [](Tables& t) { t.stco[3] = 1750; }},
      {"a chunk offset that wraps", [](Tables& t) { t.stco[3] = 0xFFFFFFF0; }},
      {"a sync sample past the table", [](Tables& t) { t.stss = {0, 1, 5}; }},
      {"a sync sample 0", [](Tables& t) { t.stss = {0, 1, 0}; }},
      {"display offsets for fewer samples", [](Tables& t) { t.ctts = {0, 1, 2, 10}; }},
      {"a display offset count past its atom", [](Tables& t) { t.ctts = {0, 0x10000000, 4, 10}; }},
  };
  for (const auto& c : cases) {
    // Fresh tables for each case keep one change from leaking into the next.
    Tables t;
    c.change(t);
    MOVIE_MODEL m;
    EXPECT_EQ(Parse(t, &m), MOVIE_ERR_BAD_TABLE) << c.what;
  }
}

}  // namespace
