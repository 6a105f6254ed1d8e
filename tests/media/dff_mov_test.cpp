// Movies described by the atom walk: movies made by ffmpeg (ffprobe's view is
// the reference), the same movies edited atom by atom, reference movies with
// data references built here, and damaged atom trees walked from memory.
#include <gtest/gtest.h>

#include "core/vol/vol.h"
#include "media/dff/dff_mov.h"
#include "media/qt/qt.h"
#include "movie_support.h"

namespace {

using namespace zkmedia;

// Describes movies by walking their atoms and compares the result with ffprobe, with an undamaged
// twin or with values worked out by hand. MovTest creates the movies: ffmpeg encodes one,
// ParseAtoms turns it into a tree, a test edits atom bodies and Write puts it back together.
// Describe returns the plain data description, while Walk also copies out the tracks and
// referenced files. Frame counts depend on the global SMPTE timebase, so it must be set before a
// movie is described and restored afterwards. The damaged trees bypass files altogether and feed
// the walker through ReadMemory.
const char kPalArgs[] =
    "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -frames:v 10 -t 0.4 -c:v dvvideo "
    "-pix_fmt yuv420p -c:a pcm_s16be -ac 2";
// Has no sound input, so these movies also check that the audio flag stays clear.
const char kNtscArgs[] = "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 10 -c:v dvvideo -pix_fmt yuv411p";

class MovTest : public DffTest {
 protected:
  // The timebase is global and some tests change it; 25 is put back so that the next test counts
  // frames as it expects.
  void TearDown() override {
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    DffTest::TearDown();
  }
  // A failed encode is recorded but does not stop the test, and the path is returned either way.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string out = Path(name);
    EXPECT_TRUE(Ffmpeg(args, out)) << args;
    return out;
  }
  // Encodes the PAL movie on first use and keeps its bytes in the fixture, so a test that asks
  // repeatedly pays for ffmpeg once. It holds 0.4 seconds, 10 frames.
  std::string MakePal() {
    if (pal_.empty()) pal_ = FileBytes(Make("pal-source.mov", kPalArgs));
    return pal_;
  }
  void Put(const std::string& name, const std::string& bytes) { dir_.Write(name, bytes); }
  // The description starts out zeroed, which lets tests compare two of them with memcmp. The
  // answer, 1 when a movie was described, is optional.
  _DEF_DATADESCRIPTION_ Describe(const std::string& name, u8* answer = nullptr, u32 flags = 0) {
    _DEF_DATADESCRIPTION_ d{};
    ZK_FSPEC s = Location(name);
    const u8 a = DFF_DESCRIBE(&s, flags, &d);
    if (answer) *answer = a;
    return d;
  }
  // Opens with the movie information, copies it out and closes.
  struct Info {
    DFF_MOVIE_INFO counts{};
    std::vector<DFF_MOV_TRACK> tracks;
    std::vector<ZK_FSPEC> files;
    _DEF_DATADESCRIPTION_ description{};
  };
  // The movie information hangs off the open file, so tracks, files and description are copied
  // before CloseAndWait. Without movie information the lists stay empty.
  Info Walk(const std::string& name, u32 flags = 0) {
    Info out;
    ZK_FSPEC s = Location(name);
    DFF_FILE* f = DFF_OPEN(&s, DFF_OPEN_SYNC | DFF_OPEN_ATOM_DESCRIBE | DFF_OPEN_ATOM_FILES | flags, Recorder, 0);
    EXPECT_NE(f, nullptr);
    if (!f) return out;
    if (auto* info = static_cast<DFF_MOVIE_INFO*>(f->movieInfo)) {
      out.counts = *info;
      out.tracks.assign(info->tracks, info->tracks + info->trackCount);
      out.files.assign(info->files, info->files + info->fileCount);
      // The struct copy brought along the file's own array pointers. They are cleared so that
      // nobody follows them once the file is closed; the vectors hold the contents.
      out.counts.tracks = nullptr;
      out.counts.files = nullptr;
    }
    out.description = f->description;
    CloseAndWait(&f);
    return out;
  }
  std::string pal_;
};

// File names are length-prefixed: byte 0 is the length and the characters start at byte 1.
std::string Name(const ZK_FSPEC& s) { return std::string(reinterpret_cast<const char*>(s.name + 1), s.name[0]); }

TEST_F(MovTest, DvMoviesDescribeAsFfprobeCountsThem) {
  struct Case {
    const char* name;
    const char* args;
    bool faststart;
    u32 timebase;
    OSTYPE codec;
    u32 bytes, scale;
    u16 width, height;
    bool audio;
  };
  const Case cases[] = {
      {"pal.mov", kPalArgs, false, SMPTE_TB_25, FOURCC("dvcp"), 144000, 25, 720, 576, true},
      {"pal-fast.mov", kPalArgs, true, SMPTE_TB_25, FOURCC("dvcp"), 144000, 25, 720, 576, true},
      {"ntsc.mov", kNtscArgs, false, SMPTE_TB_2997DF, FOURCC("dvc "), 120000, 30000, 720, 480, false},
      {"ntsc-fast.mov", kNtscArgs, true, SMPTE_TB_2997DF, FOURCC("dvc "), 120000, 30000, 720, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, std::string(c.args) + (c.faststart ? " -movflags +faststart" : ""));
    const std::string bytes = FileBytes(path);
    // The two layouts really differ: 'moov' before or after 'mdat'.
    EXPECT_EQ(bytes.find("moov") < bytes.find("mdat"), c.faststart);
    // Must come before Describe, because a duration is turned into frames at the timebase that is
    // current then.
    SMPTE_SET_FORMAT(c.timebase);
    u8 answer = 0;
    const _DEF_DATADESCRIPTION_ d = Describe(c.name, &answer);
    EXPECT_EQ(answer, 1);
    // ffprobe decodes and counts the frames, so the expected number does not rest on the headers
    // our own code reads.
    const u64 frames = std::stoull(ProbeVideo(path, "nb_read_frames"));
    EXPECT_EQ(frames, 10u);
    EXPECT_EQ(d.kind, DEF_KIND_MUXED);
    EXPECT_EQ(d.format, FOURCC("movi"));
    EXPECT_EQ(d.subFormat, FOURCC("movi"));
    EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(const_cast<_DEF_DATADESCRIPTION_*>(&d)), frames);
    EXPECT_EQ(d.duration.total, frames);
    EXPECT_EQ(d.duration.frames, frames);  // under a second
    EXPECT_EQ(d.codec, c.codec);
    EXPECT_EQ(d.maxSampleSize, c.bytes);
    EXPECT_EQ(d.videoBytesPerFrame, c.bytes);
    EXPECT_EQ(d.timeScale, c.scale);
    EXPECT_EQ(std::to_string(d.width), ProbeVideo(path, "width"));
    EXPECT_EQ(std::to_string(d.height), ProbeVideo(path, "height"));
    EXPECT_EQ(d.colourSpace, 32);
    // Counts the video alone, 10 * 144000 = 1440000 bytes for PAL, even though that movie has
    // sound as well.
    EXPECT_EQ(_DFF_DESC_TOTAL_BYTES(const_cast<_DEF_DATADESCRIPTION_*>(&d)), frames * c.bytes);
    EXPECT_TRUE(d.flags & DEF_DD_VIDEO);
    EXPECT_EQ(bool(d.flags & DEF_DD_AUDIO_DEFAULT), c.audio);
    if (c.audio) {
      EXPECT_EQ(d.audioFormat, FOURCC("twos"));
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(d.bitsPerSample, 16);
      EXPECT_EQ(d.sampleRate, DEF_RATE_48K);
    }
  }
}

TEST_F(MovTest, DescribeOpensAreNotRead) {
  Put("pal.mov", MakePal());
  ZK_FSPEC s = Location("pal.mov");
  DFF_FILE* f = DFF_OPEN(&s, DFF_OPEN_SYNC | DFF_OPEN_ATOM_DESCRIBE, Recorder, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  // The file opened successfully, but an atom-describe open just describes: a read is turned down
  // with 0.
  EXPECT_EQ(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0, 0), 0);
  CloseAndWait(&f);

  // A file that holds no movie: opened, nothing described, answer 0.
  Put("zero.mov", std::string(64, '\0'));
  ZK_FSPEC z = Location("zero.mov");
  _DEF_DATADESCRIPTION_ d;
  // Filled with a pattern so that the zeros checked below must have been written by the failing
  // call.
  std::memset(&d, 0xAB, sizeof d);
  EXPECT_EQ(DFF_DESCRIBE(&z, 0, &d), 0);
  EXPECT_EQ(d.format, 0u);
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&d), 0u);
  f = DFF_OPEN(&z, DFF_OPEN_SYNC | DFF_OPEN_ATOM_DESCRIBE, Recorder, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(DFF_MSG_OPEN_FAILED), 1u);
  EXPECT_EQ(LinesWith("Incorrect File Format").size(), 2u);  // the describe's and the open's
  CloseAndWait(&f);
}

TEST_F(MovTest, LeadingMdatWithA64BitSizeIsSkippedExactly) {
  std::vector<Atom> tree = ParseAtoms(MakePal(), 0, MakePal().size());
  std::string moov, ftyp;
  for (const Atom& a : tree) {
    // Only 'ftyp' and 'moov' are kept; the real media data gives way to the decoy built below.
    if (a.type == "moov") moov = Write({a});
    if (a.type == "ftyp") ftyp = Write({a});
  }
  ASSERT_FALSE(moov.empty());
  // Data that looks like atoms: a skip that is off by any amount finds them.
  std::string junk;
  while (junk.size() < 20000) junk += Atom32("mvhd", std::string(100, '\x7f'));
  // A 32-bit size of 1 means that a 64-bit size follows the type. That size includes the 16 header
  // bytes: 186 decoys of 108 bytes are 20088, so 20104 is written.
  std::string mdat = Be32Bytes(1) + "mdat";
  PutBe64(mdat, 16 + junk.size());
  Put("wide.mov", ftyp + mdat + junk + moov);
  Put("plain.mov", ftyp + moov);
  const _DEF_DATADESCRIPTION_ a = Describe("wide.mov"), b = Describe("plain.mov");
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(const_cast<_DEF_DATADESCRIPTION_*>(&a)), 10u);
  // The whole description must match, so not one field may have been picked up from the decoy
  // headers.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST_F(MovTest, TimecodeTwoSoundTracksAndATextTrackGetTheirFlagsAndIds) {
  dir_.Write("t.srt", "1\n00:00:00,000 --> 00:00:00,300\nHello\n");
  Make("multi.mov", std::string("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 ") +
                        "-f lavfi -i sine=r=48000:f=880 -i '" + Path("t.srt") +
                        "' -map 0 -map 1 -map 2 -map 3 -frames:v 10 -t 0.4 -c:v dvvideo -pix_fmt yuv420p "
                        "-c:a pcm_s16be -ac:a:0 2 -c:s mov_text -timecode 10:00:00:00");
  const Info info = Walk("multi.mov");
  const u32 flags = info.description.flags;
  EXPECT_TRUE(flags & (1u << 10));
  EXPECT_TRUE(flags & (1u << 1));
  EXPECT_TRUE(flags & (1u << 13));
  std::vector<u32> ids, movieIds;
  for (const DFF_MOV_TRACK& t : info.tracks) {
    ids.push_back(t.systemId);
    movieIds.push_back(t.movieTrackId);
  }
  // The upper half of an id gives the kind of track and the lower half numbers the tracks of that
  // kind from 1: the two sound tracks become 0x20001 and 0x20002. The movie's own ids simply run
  // on from 1 to 5.
  EXPECT_EQ(ids, (std::vector<u32>{0x10001, 0x20001, 0x20002, 0x50001, 0x60001}));
  EXPECT_EQ(movieIds, (std::vector<u32>{1, 2, 3, 4, 5}));
  EXPECT_EQ(info.counts.videoCount, 1);
  EXPECT_EQ(info.counts.soundCount, 2);
  EXPECT_EQ(info.counts.timecodeCount, 1);
  EXPECT_EQ(info.counts.largestDrefCount, 1);
  // The first sound track is stereo, the second mono.
  ASSERT_EQ(info.tracks.size(), 5u);
  // Only the first sound track was given two channels on the ffmpeg command line; the second keeps
  // the single channel of its sine source.
  EXPECT_EQ(info.tracks[1].channels, 2);
  EXPECT_EQ(info.tracks[1].stereo, 1);
  EXPECT_EQ(info.tracks[2].channels, 1);
  EXPECT_EQ(info.tracks[2].stereo, 0);
  EXPECT_EQ(info.tracks[0].versionFlags & 1, 1u);
}

// mvhd / tkhd bodies as version 1: 64-bit dates (with a high word that is
// not 0, as a date after 2040 has) and durations.
std::string MvhdV1(const std::string& v0) {
  // Version 0 has 4-byte dates and duration, version 1 has 8-byte ones. The fixed front part grows
  // from 20 to 32 bytes, and everything from byte 20 of the old body follows unchanged.
  std::string b = std::string("\x01\0\0\0", 4);
  PutBe64(b, 0x100000000ull | Be32At(v0, 4));
  PutBe64(b, 0x100000000ull | Be32At(v0, 8));
  b += v0.substr(12, 4);  // time scale
  PutBe64(b, Be32At(v0, 16));
  return b + v0.substr(20);
}
std::string TkhdV1(const std::string& v0) {
  // Changes the version byte alone and keeps the three flag bytes. The old front part is 24 bytes,
  // since the track id and a reserved word stand between the dates and the duration.
  std::string b = std::string("\x01", 1) + v0.substr(1, 3);
  PutBe64(b, 0x100000000ull | Be32At(v0, 4));
  PutBe64(b, 0x100000000ull | Be32At(v0, 8));
  b += v0.substr(12, 8);  // track id, reserved
  PutBe64(b, Be32At(v0, 20));
  return b + v0.substr(24);
}

TEST_F(MovTest, Version1HeadersDescribeAsVersion0) {
  const std::string pal = MakePal();
  std::vector<Atom> tree = ParseAtoms(pal, 0, pal.size());
  Put("v0.mov", Write(tree));
  // FindAll points into the tree, so the bodies are replaced in place. The version 0 file has to
  // be written before this.
  for (Atom* a : FindAll(tree, "moov/mvhd")) a->body = MvhdV1(a->body);
  for (Atom* a : FindAll(tree, "moov/trak/tkhd")) a->body = TkhdV1(a->body);
  Put("v1.mov", Write(tree));
  const Info v0 = Walk("v0.mov"), v1 = Walk("v1.mov");
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(const_cast<_DEF_DATADESCRIPTION_*>(&v1.description)), 10u);
  EXPECT_EQ(std::memcmp(&v0.description, &v1.description, sizeof v0.description), 0);
  ASSERT_EQ(v1.tracks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(v1.tracks[i].movieTrackId, v0.tracks[i].movieTrackId);
    EXPECT_EQ(v1.tracks[i].systemId, v0.tracks[i].systemId);
    // The version is the top byte of versionFlags, so that one bit is the whole difference allowed
    // between the two walks.
    EXPECT_EQ(v1.tracks[i].versionFlags, v0.tracks[i].versionFlags | 0x01000000u);
  }
}

TEST_F(MovTest, ZeroDurationKeepsNoFramesAndAnyDurationCountsOne) {
  const std::string pal = MakePal();
  // With a scale of 1000, one frame at 25 fps lasts 40 units. 1 and 39 are less than a frame and
  // still count as one, 41 is not rounded up to two, and 0 stays at none.
  for (const auto& [duration, frames] : std::vector<std::pair<u32, u64>>{{0, 0}, {1, 1}, {39, 1}, {40, 1}, {41, 1}}) {
    SCOPED_TRACE(duration);
    std::vector<Atom> tree = ParseAtoms(pal, 0, pal.size());
    Atom* mvhd = FindAll(tree, "moov/mvhd").at(0);
    // In a version 0 header the duration follows 4 bytes of version and flags, 8 of dates and 4 of
    // time scale. The tracks still hold 10 frames, so the count seen below comes from this field.
    mvhd->body.replace(16, 4, Be32Bytes(duration));  // milliseconds
    Put("d.mov", Write(tree));
    u8 answer = 0;
    _DEF_DATADESCRIPTION_ d = Describe("d.mov", &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&d), frames);
    EXPECT_EQ(d.duration.total, frames);
  }
}

TEST_F(MovTest, AtomsAcrossTheChunkEdgeParseTheSame) {
  const std::string pal = MakePal();
  std::vector<Atom> tree = ParseAtoms(pal, 0, pal.size());
  std::vector<Atom> fast;
  for (const Atom& a : tree)
    if (a.type == "moov") fast.push_back(a);
  Put("ref.mov", Write(fast));
  const Info ref = Walk("ref.mov");
  // find gives the position of the type; the atom starts 4 bytes earlier, at its size.
  const size_t tkhdAt = Write(fast).find("tkhd") - 4;
  const size_t stsdAt = Write(fast).find("stsd") - 4;
  // A 'free' atom in front moves the track header (or the sample
  // description) so that the chunk edge falls inside its header or body.
  struct Case {
    size_t atomAt;
    size_t edgeInto;
  };
  for (const Case& c : {Case{tkhdAt, 1}, Case{tkhdAt, 3}, Case{tkhdAt, 5}, Case{tkhdAt, 8}, Case{tkhdAt, 40},
                        Case{stsdAt, 2}, Case{stsdAt, 50}}) {
    SCOPED_TRACE(c.atomAt + c.edgeInto);
    // Puts the atom at kDFF_MOV_CHUNK - edgeInto, so the chunk ends edgeInto bytes into it: 1, 2
    // and 3 split the size, 5 the type, 8 falls exactly between header and body, 40 and 50 lie in
    // the body.
    const size_t pad = kDFF_MOV_CHUNK - c.edgeInto - c.atomAt;
    // The padding is itself an atom and needs 8 bytes for its header.
    ASSERT_GE(pad, 8u);
    Put("edge.mov", Atom32("free", std::string(pad - 8, '\0')) + Write(fast));
    const Info got = Walk("edge.mov");
    EXPECT_EQ(std::memcmp(&got.description, &ref.description, sizeof ref.description), 0);
    ASSERT_EQ(got.tracks.size(), ref.tracks.size());
    for (size_t i = 0; i < ref.tracks.size(); ++i) {
      EXPECT_EQ(got.tracks[i].systemId, ref.tracks[i].systemId);
      EXPECT_EQ(got.tracks[i].movieTrackId, ref.tracks[i].movieTrackId);
    }
  }
}

TEST_F(MovTest, DataReferencesNameEachFileOnceAndSkipWhatIsNotThere) {
  Put("media/clip.dv", std::string(144000, '\x1f'));
  ZK_FSPEC media = Location("media/clip.dv");
  u8 volume[64]{};
  ASSERT_EQ(FT_VOLNAME_FROM_VREF(&media, volume), 0);
  const std::string vol(reinterpret_cast<const char*>(volume + 1), volume[0]);
  // Three kinds of alias: the first is found by volume name and directory id, the second names an
  // unknown volume and can be found just by the path in its entry 18, the third leads nowhere.
  const std::string byId = AliasRecord(vol, media.parID, "clip.dv");
  const std::string byPath = AliasRecord("No Such Volume", 0, "clip.dv", {{18, Path("media/clip.dv")}});
  const std::string lost = AliasRecord("No Such Volume", 0, "gone.dv");
  const std::string pal = MakePal();
  std::vector<Atom> tree = ParseAtoms(pal, 0, pal.size());
  std::vector<Atom*> drefs = FindAll(tree, "moov/trak/mdia/minf/dinf/dref");
  ASSERT_EQ(drefs.size(), 2u);
  // The last entry has flag 1 and no alias data, which in a data reference means the movie file
  // itself. It names no other file, but counts towards the 4 expected in largestDrefCount.
  drefs[0]->body = DrefBody({{"alis", 0, byId}, {"alis", 0, byPath}, {"alis", 0, lost}, {"alis", 1, ""}});
  drefs[1]->body = DrefBody({{"rsrc", 0, byPath}});
  Put("ref.mov", Write(tree));

  const Info info = Walk("ref.mov");
  // Three references across the two tracks lead to clip.dv, and it is listed once.
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_EQ(Name(info.files[0]), "clip.dv");
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&info.files[0], &media));
  EXPECT_EQ(info.counts.largestDrefCount, 4);
  ASSERT_EQ(info.tracks.size(), 2u);
  for (const DFF_MOV_TRACK& t : info.tracks) EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&t.dataRefFile, &media));
  // Just the lost alias may complain, so each of the two messages appears a single time.
  EXPECT_EQ(LinesWith("Could not resolve Datareference").size(), 1u);
  EXPECT_EQ(LinesWith("File could not be found from alias record").size(), 1u);
  // The description is the same as the self-contained movie's.
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(const_cast<_DEF_DATADESCRIPTION_*>(&info.description)), 10u);

  // Flag 0x1000: no aliases are resolved.
  const Info plain = Walk("ref.mov", DFF_OPEN_NO_ALIASES);
  // Without resolving, no file is listed, but the references are still counted.
  EXPECT_TRUE(plain.files.empty());
  EXPECT_EQ(plain.counts.largestDrefCount, 4);
}

// ---- damaged atom trees, walked from memory ----

struct Memory {
  // Borrowed, not copied: the string must outlive the walk.
  const std::string* bytes;
  u32 reads = 0;
};
u8 ReadMemory(void* context, u64 pos, void* buf, u32 n) {
  auto* m = static_cast<Memory*>(context);
  ++m->reads;
  // A read is granted in full or not at all. The second test subtracts instead of adding pos + n,
  // which could wrap for a position near 2^64 and let a wild read through; the first test keeps
  // the subtraction from going below zero.
  if (pos > m->bytes->size() || n > m->bytes->size() - pos) return 0;
  std::memcpy(buf, m->bytes->data() + pos, n);
  return 1;
}

std::string Mvhd(u32 scale, u32 duration) {
  // Version, flags and both dates are zero, 12 bytes in all. Scale, duration and 80 more zero
  // bytes complete the usual 100-byte body.
  std::string b(12, '\0');
  PutBe32(b, scale);
  PutBe32(b, duration);
  return Atom32("mvhd", b + std::string(80, '\0'));
}
std::string Tkhd(u32 id) {
  // The dates and the tail carry odd non-zero values, so a width or codec taken from leftover
  // track header bytes would show up as something other than 0.
  std::string b = Be32Bytes(1) + Be32Bytes(0xABCDEF01) + Be32Bytes(0xABCDEF01) + Be32Bytes(id);
  return Atom32("tkhd", b + std::string(68, '\x55'));
}
// The smallest video track the walker can recognise, with the sample description body left to the
// caller so that it can be cut short.
std::string Video(const std::string& stsdBody) {
  return Atom32("trak", Tkhd(1) + Atom32("mdia", Atom32("minf", Atom32("vmhd", std::string(12, '\0')) +
                                                                  Atom32("stbl", Atom32("stsd", stsdBody)))));
}

TEST_F(MovTest, DamagedAtomTreesEndInBoundsAndReadNothingStale) {
  // All three begin with size 1, which announces a 64-bit size. The values appended next are 0,
  // 15, one less than the 16-byte header itself, and 2^64 - 1, which would wrap if added to a
  // position.
  std::string ext1 = Be32Bytes(1) + "mdat", ext15 = ext1, extHuge = ext1;
  PutBe64(ext1, 0);
  PutBe64(ext15, 15);
  PutBe64(extHuge, ~u64(0));
  // Claims 2^32 - 1 entries but holds one sound 12-byte entry and a second whose size runs past
  // the payload. The count is kept in 16 bits and is expected to stop at 0xFFFF, not to wrap.
  std::string manyDrefs = Be32Bytes(0) + Be32Bytes(0xFFFFFFFF) + Be32Bytes(12) + "alis" + Be32Bytes(1);
  manyDrefs += Be32Bytes(0xFFFFFF00) + "alis" + Be32Bytes(0);  // reaches past the payload
  struct Case {
    const char* what;
    std::string bytes;
    u64 frames;      // the description's sample count
    u32 videoCount;  // the movie information's
    OSTYPE codec;
    u16 largestDrefs;
    const char* line;  // a line that must have been logged, or null
  };
  // At 25 fps with scale 25, frames equal the duration, so the number shows which header was read.
  // After a size of 0 or 5 the walk finds the next atom; after an impossible extended size it
  // finds none. Behind the oversized leaf the second header with 99 must stay unread, leaving 25.
  const Case cases[] = {
      {"size 0 is an empty atom", Be32Bytes(0) + "junk" + Atom32("moov", Mvhd(25, 50)), 50, 0, 0, 0, nullptr},
      {"size 5 skips 5 bytes", Be32Bytes(5) + "junk" + "12345" + Atom32("moov", Mvhd(25, 75)), 75, 0, 0, 0, nullptr},
      {"size 0xFFFFFFFF past the end", Be32Bytes(0xFFFFFFFF) + "mdat" + Atom32("moov", Mvhd(25, 75)), 0, 0, 0, 0,
       nullptr},
      {"extended size 0", ext1 + Atom32("moov", Mvhd(25, 75)), 0, 0, 0, 0, nullptr},
      {"extended size 15", ext15 + Atom32("moov", Mvhd(25, 75)), 0, 0, 0, 0, nullptr},
      {"extended size 2^64-1", extHuge + Atom32("moov", Mvhd(25, 75)), 0, 0, 0, 0, nullptr},
      {"time scale 0", Atom32("moov", Mvhd(0, 75)), 0, 0, 0, 0, nullptr},
      {"short mvhd", Atom32("moov", Atom32("mvhd", std::string(19, '\x11'))), 0, 0, 0, 0, nullptr},
      {"video header before any track", Atom32("moov", Mvhd(25, 25) + Atom32("vmhd", std::string(12, '\0'))), 25, 0, 0,
       0, nullptr},
      {"short stsd after a track header", Atom32("moov", Mvhd(25, 25) + Video(std::string(8, '\0'))), 25, 1, 0, 0,
       nullptr},
      {"stsd without its sizes", Atom32("moov", Mvhd(25, 25) + Video(Be32Bytes(0) + Be32Bytes(1) + Be32Bytes(80) + "dvcp")),
       25, 1, 0, 0, nullptr},
      {"dref count 2^32-1", Atom32("moov", Mvhd(25, 25) + Atom32("dinf", Atom32("dref", manyDrefs))), 25, 0, 0, 0xFFFF,
       nullptr},
      {"a leaf too large to collect", Atom32("moov", Mvhd(25, 25) + Atom32("stsd", std::string(50000, '\0')) + Mvhd(25, 99)),
       25, 0, 0, 0, "[QT PARSE] Buffer to small"},
      {"children past their parent", Be32Bytes(16) + "moov" + Mvhd(25, 30), 30, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zkcore::Drain();
    zkcore::gLines.clear();
    _DEF_DATADESCRIPTION_ d{};
    d.codec = 0;
    DFF_MOVIE_INFO info{};
    Memory m{&c.bytes};
    const DFF_READ_IO io{&m, ReadMemory, c.bytes.size()};
    // The walk answers 1 for damaged trees as well; the damage shows in the fields that stay
    // empty.
    ASSERT_EQ(_DFF_MOV_WALK_RUN(&io, nullptr, 1, nullptr, &d, &info), 1);
    // Bounds the work by the size of the data, roughly one read per chunk, so a tree that makes
    // the walk loop or go back over old ground fails here.
    EXPECT_LE(m.reads, c.bytes.size() / kDFF_MOV_CHUNK + 2);
    EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&d), c.frames);
    EXPECT_EQ(info.videoCount, c.videoCount);
    EXPECT_EQ(d.codec, c.codec);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(info.largestDrefCount, c.largestDrefs);
    if (c.line) {
      EXPECT_EQ(LinesWith(c.line).size(), 1u);
    }
    DFF_MOVIE_INFO* p = &info;
    // The walk was given our own info struct, so its two arrays are ours to release after each
    // case.
    MEM_DISPOSE_PTR(&p->tracks);
    MEM_DISPOSE_PTR(&p->files);
  }
}

// Runs without the MovTest fixture, so it has to put the timebase back itself at the end.
TEST(MovFrameCount, DurationsCountInTheDefaultTimebase) {
  struct Case {
    u32 timebase;
    u64 scale, duration, frames;
  };
  // Counts are rounded down: 600 / 600 is one second, 29.97 frames, hence 29. The NTSC rate is the
  // exact 30000 / 1001: 60060 / 30000 = 2.002 seconds gives exactly 60, where 29.97 would give
  // 59.99. A scale of 0 gives 0 frames instead of a division, and the largest duration stays at
  // the 64-bit maximum.
  const Case cases[] = {
      {SMPTE_TB_25, 1000, 400, 10},
      {SMPTE_TB_25, 25, 90000, 90000},
      {SMPTE_TB_2997DF, 30000, 108000000, 107892},  // one hour at exactly 29.97
      {SMPTE_TB_2997DF, 1000, 334, 10},
      {SMPTE_TB_2997DF, 30000, 60060, 60},  // 60 NTSC frames, not 59 as at 29.97
      {SMPTE_TB_2997DF, 600, 600, 29},      // one second holds 29.97 frames
      {SMPTE_TB_2997DF, 30000, 30030, 30},
      {SMPTE_TB_5994DF, 60000, 60060, 60},
      {SMPTE_TB_30, 600, 6000, 300},
      {SMPTE_TB_25, 0, 400, 0},
      {SMPTE_TB_25, 1, ~u64(0), ~u64(0)},  // held, never wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    SMPTE_SET_FORMAT(c.timebase);
    EXPECT_EQ(QT_GETMOVIE_VIDEO_FRAMECOUNT(c.scale, c.duration), c.frames);
  }
  SMPTE_SET_FORMAT(SMPTE_TB_25);
}

}  // namespace
