// The movie writer against ffprobe and our own reader: movies rewritten with
// their samples, reference movies into other files beside and below, edits,
// timecode, 64-bit offsets and times, and movies put into open storage.
#include "platform/movie/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/movie/alias.h"
#include "support/tempdir.h"

namespace {

using zktest::RunShell;
using zktest::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Closer {
  void operator()(MOVIE_MODEL* m) { MOVIE_MODEL_CLOSE(&m); }
};
using Model = std::unique_ptr<MOVIE_MODEL, Closer>;

Model Open(const std::string& path) {
  MOVIE_MODEL* m = nullptr;
  EXPECT_EQ(MOVIE_MODEL_OPEN(path, &m), MOVIE_OK) << path;
  return Model(m);
}

// What a command prints, run through the shell.
std::string Output(const std::string& cmd, const std::string& scratch) {
  EXPECT_EQ(RunShell(cmd + " > '" + scratch + "'"), 0) << cmd;
  return Slurp(scratch);
}

// ffprobe's packets: stream, size, pts, dts, flags, one line each, sorted
// (a writer may interleave the streams differently).
std::string Packets(const std::string& file, const std::string& scratch, const std::string& extra = "") {
  return Output("ffprobe -v error " + extra + " -show_entries packet=stream_index,size,pts,dts,flags -of csv=p=0 '" +
                    file + "' | sort",
                scratch);
}

// The per-packet lines of a `-c copy` framemd5 (stream, dts, pts, duration,
// size, hash), or only (stream, size, hash) with sizesAndHashes.
std::string FrameMd5(const std::string& file, const std::string& scratch, const std::string& extra,
                     bool sizesAndHashes, const std::string& map = "0") {
  const std::string all =
      Output("ffmpeg -v error " + extra + " -i '" + file + "' -map " + map + " -c copy -f framemd5 -", scratch);
  std::istringstream in(all);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (sizesAndHashes) {
      std::vector<std::string> f;
      std::istringstream l(line);
      for (std::string x; std::getline(l, x, ',');) f.push_back(x);
      if (f.size() < 6) continue;
      line = f[0] + "," + f[4] + "," + f[5];
    }
    out += line + "\n";
  }
  return out;
}

class MovieWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->str() + "/";
    const std::string src =
        " -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v dvvideo "
        "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 ";
    ASSERT_EQ(RunShell("ffmpeg -v error -y" + src + "-timecode 10:00:00:00 '" + d + "dv.mov'"), 0);
    ASSERT_EQ(RunShell("ffmpeg -v error -y" + src + "-f dv '" + d + "r.dv'"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }
  std::string Scratch() { return File("scratch.txt"); }
  static TempDir* dir_;
};
TempDir* MovieWriter::dir_ = nullptr;

TEST_F(MovieWriter, ADvMovieWrittenAnewKeepsItsPacketsTimecodeAndStreamCopy) {
  Model m = Open(File("dv.mov"));
  ASSERT_TRUE(m);
  const std::string out = File("copy.mov");
  ASSERT_EQ(MOVIE_WRITE_FILE(m.get(), out, MOVIE_WRITE_COPY), MOVIE_OK);
  EXPECT_EQ(Packets(out, Scratch()), Packets(File("dv.mov"), Scratch()));
  EXPECT_EQ(FrameMd5(out, Scratch(), "", false), FrameMd5(File("dv.mov"), Scratch(), "", false));
  const std::string tags = Output(
      "ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 '" + out + "'", Scratch());
  EXPECT_NE(tags.find("10:00:00:00"), std::string::npos) << tags;
  // Nothing outside the new file: plain readers need no references.
  Model back = Open(out);
  ASSERT_TRUE(back);
  for (const MOVIE_TRACK& t : back->tracks)
    for (const MOVIE_DATAREF_ENTRY& d : t.media.dataRefs) EXPECT_EQ(d.flags & 1, 1u);
}

TEST_F(MovieWriter, ReferenceMoviesBesideAndAboveTheirEssenceOpenWithReferencesFollowed) {
  struct Case {
    const char* source;
    const char* folder;  // where the essence goes, under the movie's folder
  } cases[] = {{"dv.mov", ""}, {"dv.mov", "Media/"}, {"r.dv", ""}, {"r.dv", "Media/Deep/"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " in '" + c.folder + "'");
    const std::string top = File("ref" + std::to_string(n++));
    std::filesystem::create_directories(top + "/" + c.folder);
    const std::string essence = top + "/" + c.folder + c.source;
    std::filesystem::copy_file(File(c.source), essence);
    Model m = Open(essence);
    ASSERT_TRUE(m);
    const std::string out = top + "/ref.mov";
    ASSERT_EQ(MOVIE_WRITE_FILE(m.get(), out, 0), MOVIE_OK);
    EXPECT_LT(std::filesystem::file_size(out), 144000u) << "the pictures stay in the essence file";
    EXPECT_EQ(FrameMd5(out, Scratch(), "-enable_drefs 1", true, "0:v"), FrameMd5(essence, Scratch(), "", true, "0:v"));
    // The sound: a raw DV file's is taken out of its frames, so its packets
    // are cut differently; its bytes are the same.
    const auto sound = [&](const std::string& f, const std::string& extra) {
      return Output("ffmpeg -v error " + extra + " -i '" + f + "' -map 0:a -c copy -f md5 -", Scratch());
    };
    EXPECT_EQ(sound(out, "-enable_drefs 1"), sound(essence, ""));
    // Our alias reader finds the essence too, by its path: the record
    // follows the first 'alis' entry with flags 0 and a version-2 record.
    const std::string bytes = Slurp(out);
    size_t at = 0;
    for (at = bytes.find("alis"); at != std::string::npos; at = bytes.find("alis", at + 1))
      if (at + 16 < bytes.size() && bytes.compare(at + 4, 4, std::string(4, '\0')) == 0 && bytes[at + 15] == 2) break;
    ASSERT_NE(at, std::string::npos);
    MOVIE_ALIAS alias;
    ASSERT_EQ(MOVIE_ALIAS_READ(reinterpret_cast<const u8*>(bytes.data()) + at + 8, u32(bytes.size() - at - 8), &alias), 1);
    std::string found;
    u32 step = 0;
    ASSERT_EQ(MOVIE_ALIAS_RESOLVE(alias, top, &found, &step), 1);
    EXPECT_TRUE(std::filesystem::equivalent(found, essence));
    EXPECT_EQ(alias.targetName, c.source);
    // Our own reader opens the reference movie and reads each picture from
    // the essence file, the same bytes as the essence's own model gives.
    Model ref = Open(out);
    ASSERT_TRUE(ref);
    for (size_t t = 0; t < ref->tracks.size(); ++t) {
      if (ref->tracks[t].media.handler != FOURCC("vide")) continue;
      size_t e = 0;
      while (e < m->tracks.size() && m->tracks[e].media.handler != FOURCC("vide")) ++e;
      ASSERT_LT(e, m->tracks.size());
      ASSERT_EQ(ref->tracks[t].media.samples.size(), m->tracks[e].media.samples.size());
      for (size_t i = 0; i < ref->tracks[t].media.samples.size(); i += 7) {
        std::vector<u8> a, b;
        ASSERT_EQ(MOVIE_SAMPLE_READ(ref.get(), t, i, &a), MOVIE_OK) << "sample " << i;
        ASSERT_EQ(MOVIE_SAMPLE_READ(m.get(), e, i, &b), MOVIE_OK);
        EXPECT_EQ(a, b) << "sample " << i;
      }
    }
  }
}

TEST_F(MovieWriter, AnEditListIsWhatFfprobeShows) {
  Model m = Open(File("dv.mov"));
  ASSERT_TRUE(m);
  // Video from its third frame for five frames, after one frame of nothing.
  MOVIE_TRACK* video = nullptr;
  for (MOVIE_TRACK& t : m->tracks)
    if (t.media.handler == FOURCC("vide")) video = &t;
  ASSERT_TRUE(video);
  const i64 frameMovie = m->timeScale / 25, frameMedia = video->media.timeScale / 25;
  video->edits = {{frameMovie, -1, 0x10000}, {5 * frameMovie, 2 * frameMedia, 0x10000}};
  video->duration = 6 * u64(frameMovie);
  const std::string out = File("edit.mov");
  ASSERT_EQ(MOVIE_WRITE_FILE(m.get(), out, MOVIE_WRITE_COPY), MOVIE_OK);
  Model back = Open(out);
  ASSERT_TRUE(back);
  for (const MOVIE_TRACK& t : back->tracks)
    if (t.media.handler == FOURCC("vide")) {
      ASSERT_EQ(t.edits.size(), 2u);
      EXPECT_EQ(t.edits[0].mediaTime, -1);
      EXPECT_EQ(t.edits[1].mediaTime, 2 * frameMedia);
      EXPECT_EQ(t.edits[1].duration, 5 * frameMovie);
    }
  // ffmpeg starts the stream one frame late and shows frames 2 to 6.
  const std::string video0 = Output("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 '" +
                                        out + "'",
                                    Scratch());
  EXPECT_EQ(std::stod(video0), 0.04) << video0;
  const std::string frames = Output(
      "ffmpeg -v error -i '" + out + "' -map 0:v:0 -f framemd5 - | grep -vc '^#'", Scratch());
  EXPECT_EQ(std::stoi(frames), 5);
}

TEST_F(MovieWriter, OffsetsAndTimesPast32BitsInASparseFile) {
  // A sparse file: the DV frames and sound of the source put past 4 GiB,
  // then the movie appended as movie storage.
  Model src = Open(File("dv.mov"));
  ASSERT_TRUE(src);
  const std::string big = File("big.mov");
  const int fd = ::open(big.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const u64 base = (u64(4) << 30) + 12345;
  ASSERT_EQ(::ftruncate(fd, off_t(base)), 0);
  u64 at = base;
  std::vector<u8> bytes;
  for (size_t t = 0; t < src->tracks.size(); ++t)
    for (size_t i = 0; i < src->tracks[t].media.samples.size(); ++i) {
      ASSERT_EQ(MOVIE_SAMPLE_READ(src.get(), t, i, &bytes), MOVIE_OK);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
      src->tracks[t].media.samples[i].offset = at;
      at += bytes.size();
    }
  src->path = big;
  // One 'mdat' with a 64-bit size from the start of the file over the samples.
  u8 head[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  for (int i = 0; i < 8; ++i) head[8 + i] = u8(at >> (56 - 8 * i));
  ASSERT_EQ(::pwrite(fd, head, 16, 0), 16);
  // A movie and a first track that last past 32 bits of movie time.
  src->duration = (u64(1) << 32) + 600;
  src->tracks[0].duration = src->duration;
  src->tracks[0].edits = {{i64(src->duration), 0, 0x10000}};
  ASSERT_EQ(MOVIE_WRITE_STORAGE(src.get(), fd, big, UINT64_MAX, 0), MOVIE_OK);
  ::close(fd);
  std::string atoms(size_t(std::filesystem::file_size(big) - at), '\0');
  {
    std::ifstream f(big, std::ios::binary);
    f.seekg(std::streamoff(at));
    f.read(atoms.data(), std::streamsize(atoms.size()));
  }
  EXPECT_NE(atoms.find("co64"), std::string::npos);
  EXPECT_EQ(atoms.find("stco"), std::string::npos);
  const size_t mvhd = atoms.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  EXPECT_EQ(atoms[mvhd + 4], 1) << "version 1 movie header";
  EXPECT_EQ(FrameMd5(big, Scratch(), "", true), FrameMd5(File("dv.mov"), Scratch(), "", true));
  Model back = Open(big);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->duration, src->duration);
  EXPECT_EQ(back->tracks[0].duration, src->tracks[0].duration);
  EXPECT_EQ(back->tracks[0].edits.at(0).duration, i64(src->duration));
  EXPECT_EQ(back->tracks[0].media.samples[0].offset, src->tracks[0].media.samples[0].offset);
}

// Every field of the model, written and read back.
void ExpectSameModel(const MOVIE_MODEL& a, const MOVIE_MODEL& b) {
  EXPECT_EQ(a.timeScale, b.timeScale);
  EXPECT_EQ(a.duration, b.duration);
  EXPECT_EQ(a.preferredRate, b.preferredRate);
  EXPECT_EQ(a.preferredVolume, b.preferredVolume);
  EXPECT_EQ(a.naturalBox.right, b.naturalBox.right);
  EXPECT_EQ(a.naturalBox.bottom, b.naturalBox.bottom);
  ASSERT_EQ(a.userData.size(), b.userData.size());
  for (size_t i = 0; i < a.userData.size(); ++i) {
    EXPECT_EQ(a.userData[i].type, b.userData[i].type);
    EXPECT_EQ(a.userData[i].data, b.userData[i].data);
  }
  ASSERT_EQ(a.tracks.size(), b.tracks.size());
  for (size_t i = 0; i < a.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const MOVIE_TRACK &s = a.tracks[i], &t = b.tracks[i];
    EXPECT_EQ(s.id, t.id);
    EXPECT_EQ(s.enabled, t.enabled);
    EXPECT_EQ(s.layer, t.layer);
    EXPECT_EQ(s.alternateGroup, t.alternateGroup);
    EXPECT_EQ(s.box.left, t.box.left);
    EXPECT_EQ(s.box.top, t.box.top);
    EXPECT_EQ(s.box.right, t.box.right);
    EXPECT_EQ(s.box.bottom, t.box.bottom);
    EXPECT_EQ(s.volume, t.volume);
    EXPECT_EQ(s.duration, t.duration);
    if (s.media.handler == FOURCC("soun")) {
      EXPECT_EQ(s.balance, t.balance);
    }
    if (s.media.handler == FOURCC("vide")) {
      EXPECT_EQ(s.graphicsMode, t.graphicsMode);
      EXPECT_EQ(s.opColor[0], t.opColor[0]);
      EXPECT_EQ(s.opColor[2], t.opColor[2]);
    }
    EXPECT_EQ(s.channelLabels, t.channelLabels);
    ASSERT_EQ(s.userData.size(), t.userData.size());
    for (size_t k = 0; k < s.userData.size(); ++k) {
      EXPECT_EQ(s.userData[k].type, t.userData[k].type);
      EXPECT_EQ(s.userData[k].data, t.userData[k].data);
    }
    ASSERT_EQ(s.edits.size(), t.edits.size());
    for (size_t k = 0; k < s.edits.size(); ++k) {
      EXPECT_EQ(s.edits[k].duration, t.edits[k].duration);
      EXPECT_EQ(s.edits[k].mediaTime, t.edits[k].mediaTime);
      EXPECT_EQ(s.edits[k].rate, t.edits[k].rate);
    }
    const MOVIE_MEDIA &x = s.media, &y = t.media;
    EXPECT_EQ(x.handler, y.handler);
    EXPECT_EQ(x.timeScale, y.timeScale);
    EXPECT_EQ(x.duration, y.duration);
    EXPECT_EQ(x.language, y.language);
    ASSERT_EQ(x.descs.size(), y.descs.size());
    for (size_t k = 0; k < x.descs.size(); ++k) EXPECT_EQ(x.descs[k].bytes, y.descs[k].bytes);
    ASSERT_EQ(x.dataRefs.size(), y.dataRefs.size());
    for (size_t k = 0; k < x.dataRefs.size(); ++k) {
      EXPECT_EQ(x.dataRefs[k].flags, y.dataRefs[k].flags);
      EXPECT_EQ(x.dataRefs[k].path, y.dataRefs[k].path);
    }
    ASSERT_EQ(x.samples.size(), y.samples.size());
    for (size_t k = 0; k < x.samples.size(); ++k) {
      const MOVIE_SAMPLE &p = x.samples[k], &q = y.samples[k];
      ASSERT_TRUE(p.offset == q.offset && p.size == q.size && p.decodeTime == q.decodeTime &&
                  p.duration == q.duration && p.displayOffset == q.displayOffset && p.descIndex == q.descIndex &&
                  p.flags == q.flags && p.count == q.count)
          << "sample " << k;
    }
  }
}

TEST_F(MovieWriter, AMovieInItsOwnStorageReadsBackFieldForField) {
  const std::string file = File("round.mov");
  const std::string h264 = File("h264.mov");
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
                     "-t 0.6 -c:v libx264 -bf 2 -g 8 -c:a pcm_s16le -ac 2 '" + h264 + "'"),
            0);
  for (const std::string& source : {File("dv.mov"), h264}) {
    SCOPED_TRACE(source);
    std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
    const u64 before = std::filesystem::file_size(file);
    Model m = Open(file);
    ASSERT_TRUE(m);
    m->preferredRate = 0x18000;
    m->preferredVolume = 0xC0;
    m->userData.push_back({FOURCC("zcom"), {1, 2, 3}});
    for (MOVIE_TRACK& t : m->tracks) {
      t.layer = -2;
      t.alternateGroup = 3;
      t.graphicsMode = 0x24;
      t.opColor[0] = 0x1234;
      t.balance = -0x40;
      t.userData.push_back({FOURCC("zeqp"), {0, 1, 0, 1}});
      t.media.language = 0x15C7;
    }
    m->tracks[0].enabled = 0;
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MOVIE_WRITE_STORAGE(m.get(), fd, file, UINT64_MAX, 0), MOVIE_OK);
    ::close(fd);
    // The old movie atom is free space now: only the new one is read.
    const std::string bytes = Slurp(file);
    EXPECT_EQ(bytes.find("moov", size_t(before)), size_t(before) + 4);
    EXPECT_EQ(bytes.find("moov"), size_t(before) + 4);
    Model back = Open(file);
    ASSERT_TRUE(back);
    ExpectSameModel(*m, *back);
  }
}

// A media without a data-reference table in a model that has no file yet
// (a movie being made in memory) is written with its self entry.
TEST(MovieWriterMemory, ATableLessMediaOfAMovieWithoutAFileKeepsItsSelfEntry) {
  MOVIE_MODEL m;
  m.tracks.emplace_back();
  m.tracks[0].media.timeScale = 25;
  std::vector<u8> out;
  ASSERT_EQ(MOVIE_WRITE_MOOV(&m, "/nonexistent/target.mov", &out), MOVIE_OK);
  const std::string bytes(out.begin(), out.end());
  const size_t dref = bytes.find("dref");
  ASSERT_NE(dref, std::string::npos);
  EXPECT_EQ(bytes.find("alis", dref), dref + 16);
}

}  // namespace
