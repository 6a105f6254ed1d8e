// Raw DV, LDV and DV-in-AVI files through the media file layer: described and
// read frame by frame, compared with the file's bytes and ffmpeg's decode.
#include <gtest/gtest.h>

#include "dv_support.h"

namespace {

using namespace zkmedia;

// Builds or fetches small DV files, opens them through DFF_OPEN and checks what comes back to the
// callback for each single-frame read. Open hands over the callback and a user word, Read empties
// the shared gDeliveries list, issues one read and pumps until the read-done message is last, and
// Describe fetches the data description. gDeliveries is guarded by gMsgLock, because completions
// can arrive on a worker thread. MakeLdv and MakeType1 assemble containers byte by byte, so a test
// can damage one known field. A refused file still yields a handle, so those tests look for the
// open-failed message and close it as usual.
class DvFiles : public DffTest {
 protected:
  // The base fixture is set up first. The delivery list is a global that outlives a single test,
  // so it is emptied here under its lock, or one test would see the frames of the one before.
  void SetUp() override {
    DffTest::SetUp();
    std::lock_guard<std::mutex> g(gMsgLock);
    gDeliveries.clear();
  }
  // DFF_OPEN_SYNC is added to whatever flags the caller gives, so the opened or failed message can
  // be counted as soon as this returns. The user word comes back in Delivery.userWord, which lets
  // a test with two open files tell their deliveries apart.
  DFF_FILE* Open(const std::string& path, u32 flags = 0, u32 user = 7) {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(path.c_str(), &s));
    return DFF_OPEN(&s, flags | DFF_OPEN_SYNC, Keeper, user);
  }
  // One read and what it delivered (message 9, if any, then 3).
  std::vector<Delivery> Read(DFF_FILE* f, u64 first, u32 word3 = 0, OSTYPE kind = 0, u8* issued = nullptr) {
    {
      // The lock is held just for the clear and released before the read is issued. The wait below
      // takes the same non-recursive mutex in its predicate, so holding it any longer would
      // deadlock.
      std::lock_guard<std::mutex> g(gMsgLock);
      gDeliveries.clear();
    }
    // Asks for exactly one sample. A refused read returns an empty list without waiting, since no
    // completion would end the wait; callers that expect a refusal pass issued to tell it from a
    // failed delivery.
    const u8 ok = DFF_READ_SAMPLES(f, first, 1, 0, 0, word3, kind);
    if (issued) *issued = ok;
    if (!ok) return {};
    // The read-done message closes a read, so once it is last in the list, an audio message
    // belonging to the same read is already in front of it.
    EXPECT_TRUE(PumpUntil([] {
      std::lock_guard<std::mutex> g(gMsgLock);
      return !gDeliveries.empty() && gDeliveries.back().message == DFF_MSG_READ_DONE;
    }));
    std::lock_guard<std::mutex> g(gMsgLock);
    return gDeliveries;
  }
  _DEF_DATADESCRIPTION_ Describe(DFF_FILE* f) {
    _DEF_DATADESCRIPTION_ d{};
    EXPECT_EQ(DFF_GET_PROPERTY(f, FOURCC("DESC"), &d), 1);
    return d;
  }
};

// The description carries the number of frames in mediaTimeScale, whatever the field's name
// suggests: the three-frame PAL file gives 3 here.
u64 Samples(const _DEF_DATADESCRIPTION_& d) { return d.mediaTimeScale; }

TEST_F(DvFiles, RawDvFramesReadAsTheFileBytesWithFfmpegsPcmAndTheirTimecode) {
  struct Case {
    const char* fixture;
    u32 frameBytes;
    u32 frames;
  };
  // A 625/50 DV frame at 25 Mbit/s has 12 sequences of 12000 bytes, which makes 144000; a 525/60
  // frame has 10, which makes 120000. The PAL file must therefore be 3 * 144000 = 432000 bytes
  // long.
  const Case cases[] = {{"pal", 144000, 3}, {"ntsc", 120000, 5}, {"tc169", 144000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = Fixture(c.fixture);
    const std::vector<u8> file = Bytes(path);
    const std::vector<i16> pcm = FfmpegPcm(path);
    ASSERT_EQ(file.size(), size_t(c.frameBytes) * c.frames);
    gMsgs.clear();
    DFF_FILE* f = Open(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CountOf(DFF_MSG_OPENED), 1u);
    const _DEF_DATADESCRIPTION_ d = Describe(f);
    EXPECT_EQ(Samples(d), c.frames);
    // reserved112 holds the size of the whole file in bytes, beside the frame count and the bytes
    // per frame.
    EXPECT_EQ(d.reserved112, file.size());
    EXPECT_EQ(d.videoBytesPerFrame, c.frameBytes);
    EXPECT_EQ(ZKD_TO_FRAMES(&d.duration), c.frames);
    // Position in ffmpeg's interleaved PCM, counted in 16-bit values over all channels. It
    // advances by what each frame delivered, because NTSC frames need not carry equal amounts: at
    // 48 kHz one frame lasts 1601.6 samples.
    size_t at = 0;
    for (u32 n = 0; n < c.frames; ++n) {
      SCOPED_TRACE(n);
      const std::vector<Delivery> got = Read(f, n);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].message, DFF_MSG_AUDIO_READ);
      EXPECT_TRUE(got[0].hasMetadata);
      EXPECT_FALSE(got[0].hasObject);
      const size_t count = got[0].data.size() / 2;
      // Has to be an ASSERT: the comparison below would run off the end of pcm if a frame
      // delivered more audio than ffmpeg decoded.
      ASSERT_LE(at + count, pcm.size());
      EXPECT_TRUE(std::equal(pcm.begin() + at, pcm.begin() + at + count, reinterpret_cast<const i16*>(got[0].data.data())));
      at += count;
      EXPECT_EQ(got[1].message, DFF_MSG_READ_DONE);
      EXPECT_TRUE(got[1].hasObject);
      EXPECT_EQ(got[1].status, 0);
      EXPECT_TRUE(got[1].data == FrameOf(file, c.frameBytes, n));
      EXPECT_EQ(got[0].metadata.timecode.source, FOURCC("vitc"));
      // The tc169 fixture starts at hour 10 and the others at 0. The frame digits equal n in all
      // three because each recording starts on frame 0 of a second.
      EXPECT_EQ(got[0].metadata.timecode.hours, std::string(c.fixture) == "tc169" ? 10 : 0);
      EXPECT_EQ(got[0].metadata.timecode.frames, n);
    }
    // Catches audio missing at the end, which the comparisons frame by frame would not notice.
    EXPECT_EQ(at, pcm.size());
    CloseAndWait(&f);
    EXPECT_TRUE(LinesWith("Readpool Not Freed").empty());
  }
}

TEST_F(DvFiles, ShortOrInconsistentFramesGoOutWithTheirRealCountAndNoAudio) {
  // A truncated last frame, and an NTSC file whose second frame claims 625/50
  // in its 120000 bytes.
  std::vector<u8> pal = Bytes(Fixture("pal"));
  // 2 * 144000 + 50000 = 338000 bytes: two whole frames and part of a third. The description
  // counts the whole ones, 2, yet reading index 2 is still issued and delivers the 50000 bytes
  // that are there.
  pal.resize(2 * 144000 + 50000);
  PutFile(Path("short.dv"), pal);
  std::vector<u8> ntsc = Bytes(Fixture("ntsc"));
  // The top bit of a DV frame's fourth byte tells 625/50 from 525/60. Setting it in frame 1
  // promises 144000 bytes where the file has 120000 per frame; the file length is unchanged, so
  // five frames are still described.
  ntsc[120000 + 3] |= 0x80;
  PutFile(Path("claims.dv"), ntsc);
  struct Case {
    const char* name;
    u64 frames;
    u64 read;
    u32 count;
  };
  const Case cases[] = {{"short.dv", 2, 2, 50000}, {"claims.dv", 5, 1, 120000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DFF_FILE* f = Open(Path(c.name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Samples(Describe(f)), c.frames);
    const std::vector<Delivery> got = Read(f, c.read);
    // A single delivery means that no audio message came ahead of the read-done one.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, DFF_MSG_READ_DONE);
    EXPECT_EQ(got[0].data.size(), c.count);
    EXPECT_TRUE(got[0].hasObject);
    // The frame before it still comes with its audio.
    EXPECT_EQ(Read(f, c.read - 1).size(), 2u);
    CloseAndWait(&f);
  }
}

TEST_F(DvFiles, TwoRawDvFilesReadOnTheirWorkersKeepTheirOwnAudio) {
  // Completions on each file's worker thread: the two files' audio must not
  // meet in one buffer.
  const std::string paths[2] = {Fixture("pal"), Fixture("pal32")};
  const std::vector<i16> pcm[2] = {FfmpegPcm(paths[0]), FfmpegPcm(paths[1])};
  // The user words 0 and 1 double as indexes into pcm and samples when the deliveries are sorted
  // out below.
  DFF_FILE* f[2] = {Open(paths[0], DFF_OPEN_ON_WORKER, 0), Open(paths[1], DFF_OPEN_ON_WORKER, 1)};
  ASSERT_NE(f[0], nullptr);
  ASSERT_NE(f[1], nullptr);
  // Samples per channel in one 25 Hz frame: 48000 / 25 = 1920 and 32000 / 25 = 1280. The different
  // sizes make a mixed-up buffer visible by its length alone.
  const u32 samples[2] = {1920, 1280};
  for (u32 n = 0; n < 3; ++n) {
    {
      std::lock_guard<std::mutex> g(gMsgLock);
      gDeliveries.clear();
    }
    ASSERT_EQ(DFF_READ_SAMPLES(f[0], n, 1, 0, 0, 0, 0), 1);
    ASSERT_EQ(DFF_READ_SAMPLES(f[1], n, 1, 0, 0, 0, 0), 1);
    // Waits for a count, not for a last message as Read does: two files times audio plus read-done
    // gives four, and the two workers may interleave them in either order.
    ASSERT_TRUE(PumpUntil([] {
      std::lock_guard<std::mutex> g(gMsgLock);
      return gDeliveries.size() == 4;
    }));
    std::lock_guard<std::mutex> g(gMsgLock);
    for (const Delivery& d : gDeliveries) {
      if (d.message != DFF_MSG_AUDIO_READ) continue;
      // count is in 16-bit values for two channels. For file 1 it is 1280 * 2 = 2560, so frame 2
      // is compared with values 5120 to 7679 of that file's PCM.
      const u32 k = d.userWord, count = samples[k] * 2;
      ASSERT_EQ(d.data.size(), count * 2u);
      EXPECT_TRUE(std::equal(pcm[k].begin() + n * count, pcm[k].begin() + (n + 1) * count,
                             reinterpret_cast<const i16*>(d.data.data())))
          << "file " << k << " frame " << n;
    }
  }
  // Shows that the audio callback really ran off the main thread; with both files completing on
  // one thread the loop above would prove little.
  EXPECT_FALSE(MessagesOf(DFF_MSG_AUDIO_READ).at(0).onMain);
  CloseAndWait(&f[0]);
  CloseAndWait(&f[1]);
}

TEST_F(DvFiles, RawDvWeWriteIsReadByFfprobeAsDvAndByUs) {
  const std::vector<u8> dv = Bytes(Fixture("pal"));
  ZK_FSPEC s = Location("written.dv");
  DFF_FILE* f = DFF_NEW(&s, FOURCC("dvc!"), 0, Recorder, 0);
  ASSERT_NE(f, nullptr);
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(dv.data(), 144000, &d), 1);
  std::vector<std::vector<u8>> frames;
  for (u32 n = 0; n < 3; ++n) {
    frames.push_back(FrameOf(dv, 144000, n));
    // Stamps 01:02:03:00 to 01:02:03:02 into the copies in frames before they are written. The
    // read-back at the end therefore compares with frames[2] and not with the fixture's own bytes.
    const SMPTERec tc = SMPTE_MAKE(1, 2, 3, n);
    DV_STD_WRITE_TC_IN_FRAME(frames.back().data(), &tc);
  }
  for (const std::vector<u8>& frame : frames)
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frame.data(), frame.size(), nullptr, &d, 0, nullptr, 0), 1);
  // Each write reports its own job-done message, so the file is closed once all three have been
  // counted.
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 3; }));
  CloseAndWait(&f);
  const std::string probe = Capture("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames:"
                                    "format=format_name:format_tags=timecode -of default=nw=1 " +
                                    Shell(Path("written.dv")));
  EXPECT_NE(probe.find("codec_name=dvvideo"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=dv"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:timecode=01:02:03:00"), std::string::npos) << probe;
  // The write session left its messages behind; they are dropped before the same path is opened
  // for reading.
  gMsgs.clear();
  f = Open(Path("written.dv"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Samples(Describe(f)), 3u);
  const std::vector<Delivery> got = Read(f, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].metadata.timecode.frames, 2);
  EXPECT_EQ(got[0].metadata.timecode.seconds, 3);
  EXPECT_TRUE(got[1].data == frames[2]);
  CloseAndWait(&f);
}

TEST_F(DvFiles, RawDvThatIsNotDvDoesNotDescribe) {
  // 200000 bytes are more than one frame of either standard needs, so it is the content that gets
  // the file turned down, not a lack of data.
  PutFile(Path("noise.dv"), std::vector<u8>(200000, 0x42));
  ZK_FSPEC s = Location("noise.dv");
  _DEF_DATADESCRIPTION_ d{};
  EXPECT_EQ(DFF_DESCRIBE(&s, 0, &d), 0);
  EXPECT_EQ(d.format, 0u);
  PutFile(Path("pal.dv"), Bytes(Fixture("pal")));
  s = Location("pal.dv");
  EXPECT_EQ(DFF_DESCRIBE(&s, 0, &d), 1);
  EXPECT_EQ(d.mediaTimeScale, 3u);
}

// An LDV file from the layout: per frame a 60-byte video header, the frame
// without audio, a 60-byte audio header, the PCM of the first channel then
// of the second (16-bit little-endian).
std::vector<u8> MakeLdv(const std::vector<u8>& dv, u32 frameBytes, const std::vector<i16>& pcm, u32 perFrame,
                        u32 frames, u32 countInHeader) {
  // The file header is 180 bytes: a six-character signature at 0, the header length 60 at 12 and
  // the little-endian frame count at 92. The count is a separate argument from frames, so a file
  // can claim more frames than it holds.
  std::vector<u8> out(180, 0);
  std::memcpy(out.data(), "LEITCH", 6);
  out[12] = 60;
  for (int i = 0; i < 4; ++i) out[92 + i] = u8(countInHeader >> (8 * i));
  for (u32 n = 0; n < frames; ++n) {
    std::vector<u8> frame = FrameOf(dv, frameBytes, n);
    DV_STD_SILENCE_AUDIO_SAMPLES(0, frame.data());
    // Each 12000-byte sequence has nine audio blocks, the first at byte 480 after six 80-byte
    // blocks, the next ones 16 blocks or 1280 bytes apart. Past the 3-byte block id lie the 5
    // bytes of the pack, set to 0xFF for no information. Sequence 1, block 2 gives 12000 + 480 +
    // 2560 + 3 = 15043.
    for (u32 s = 0; s < frameBytes / 12000; ++s)  // no packs either
      for (u32 b = 0; b < 9; ++b) std::memset(frame.data() + s * 12000 + 480 + b * 1280 + 3, 0xFF, 5);
    out.insert(out.end(), 60, 0);
    out.insert(out.end(), frame.begin(), frame.end());
    out.insert(out.end(), 60, 0);
    for (u32 c = 0; c < 2; ++c)
      for (u32 i = 0; i < perFrame; ++i) {
        // The source is interleaved, the target is one channel after the other. With 1920 samples
        // per frame, frame 1, sample 0, second channel is pcm[2 * 1920 + 1] = pcm[3841].
        const u16 v = u16(pcm[2 * (n * perFrame + i) + c]);
        out.push_back(u8(v));
        out.push_back(u8(v >> 8));
      }
  }
  return out;
}

TEST_F(DvFiles, LdvFramesGetTheFilesAudioBackAndDecodeInFfmpeg) {
  const std::vector<u8> dv = Bytes(Fixture("pal"));
  const std::vector<i16> pcm = FfmpegPcm(Fixture("pal"));
  ASSERT_EQ(pcm.size(), 3u * 1920 * 2);
  PutFile(Path("rec.ldv"), MakeLdv(dv, 144000, pcm, 1920, 3, 3));
  gMsgs.clear();
  DFF_FILE* f = Open(Path("rec.ldv"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  const _DEF_DATADESCRIPTION_ d = Describe(f);
  EXPECT_EQ(d.format, FOURCC("dv25"));
  EXPECT_EQ(Samples(d), 3u);
  // 1920 samples times two channels times two bytes, 7680 in all.
  EXPECT_EQ(d.audioBytesPerFrame, 1920u * 4);
  EXPECT_TRUE(LinesWith("File still growing").empty());
  std::vector<u8> rebuilt;
  for (u32 n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const std::vector<Delivery> got = Read(f, n);
    // Here the audio is put back into the frame itself, so there is one message per read and no
    // separate audio delivery as with raw DV.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 0);
    EXPECT_TRUE(got[0].hasObject);
    ASSERT_EQ(got[0].data.size(), 144000u);
    const u8* frame = got[0].data.data();
    // 4323 = 480 + 3 * 1280 + 3, the pack of the fourth audio block in an even sequence. MakeLdv
    // left 0xFF there, so the 0x50 of an audio source pack must have been written by the reader.
    EXPECT_EQ(frame[4323], 0x50);
    EXPECT_EQ(frame[4323 + 12000 * 2], 0x50);
    EXPECT_EQ(frame[480 + 12000 + 3], 0x50);  // odd sequences: in their first audio block
    _DEF_DATADESCRIPTION_ fd{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(frame, 144000, &fd), 1);
    std::vector<i16> back(3840);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, back.data(), nullptr, nullptr, &fd, nullptr);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), pcm.begin() + n * 3840));
    rebuilt.insert(rebuilt.end(), got[0].data.begin(), got[0].data.end());
  }
  // The frames are joined into a plain DV file so that ffmpeg judges the rebuilt audio
  // independently of our own extraction.
  PutFile(Path("rebuilt.dv"), rebuilt);
  EXPECT_TRUE(FfmpegPcm(Path("rebuilt.dv")) == pcm);
  CloseAndWait(&f);
  EXPECT_TRUE(LinesWith("Readpool Not Freed").empty());
}

TEST_F(DvFiles, LdvHeadersThatAreWrongAreRefusedAndAShortFileIsStillGrowing) {
  const std::vector<u8> dv = Bytes(Fixture("pal"));
  const std::vector<i16> pcm = FfmpegPcm(Fixture("pal"));
  const std::vector<u8> good = MakeLdv(dv, 144000, pcm, 1920, 3, 3);
  std::vector<u8> other = good;
  std::memcpy(other.data(), "LEITCX", 6);
  std::vector<u8> length = good;
  length[12] = 61;
  struct Case {
    const char* name;
    std::vector<u8> bytes;
  };
  // Each file breaks one check: 179 bytes is one short of the file header, the second has a wrong
  // last letter in its signature, the third a header length of 61.
  const Case refused[] = {{"tiny.ldv", std::vector<u8>(good.begin(), good.begin() + 179)},
                          {"other.ldv", other},
                          {"length.ldv", length}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    PutFile(Path(c.name), c.bytes);
    gMsgs.clear();
    DFF_FILE* f = Open(Path(c.name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CountOf(DFF_MSG_OPEN_FAILED), 1u);
    EXPECT_FALSE(LinesWith("Incorrect File Format").empty());
    CloseAndWait(&f);
  }
  // Two frames on disk of the five the header counts: it opens, says so, and
  // the frames it has read.
  PutFile(Path("growing.ldv"), MakeLdv(dv, 144000, pcm, 1920, 2, 5));
  gMsgs.clear();
  DFF_FILE* f = Open(Path("growing.ldv"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  EXPECT_EQ(LinesWith("[DFF] File still growing").size(), 1u);
  // The described count comes from the header, 5, and not from the two frames on disk.
  EXPECT_EQ(Samples(Describe(f)), 5u);
  EXPECT_EQ(Read(f, 1).at(0).data.size(), 144000u);
  // Past what is on disk: the short read goes out as it is.
  const std::vector<Delivery> past = Read(f, 3);
  // A stored frame takes 60 + 144000 + 60 + 7680 = 151800 bytes. The file ends at 180 + 2 * 151800
  // = 303780, while frame 3 would start at 455580. The read is issued all the same, because the
  // header's count allows it.
  ASSERT_EQ(past.size(), 1u);
  EXPECT_TRUE(past[0].data.size() < 144000u);
  CloseAndWait(&f);
}

// ---- AVI ----

void Put32(std::vector<u8>& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void PutId(std::vector<u8>& b, const char* id) { b.insert(b.end(), id, id + 4); }
// Writes id, little-endian size and data. An odd length gets one padding byte that the size does
// not count: 5 bytes of data are written as size 5 and occupy 6. A reader that forgets the padding
// loses its place at the next chunk.
void Chunk(std::vector<u8>& b, const char* id, const std::vector<u8>& data) {
  PutId(b, id);
  Put32(b, u32(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}
// Gives just the payload of a list, its type followed by the body; the caller wraps it with Chunk
// under "LIST" or "RIFF", which adds the size.
std::vector<u8> List(const char* type, const std::vector<u8>& body) {
  std::vector<u8> data;
  PutId(data, type);
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

// A type-1 DV AVI after the public layout: one 'iavs' stream of 'dvsd'
// frames, each a '00dc' chunk of 'movi', listed in 'idx1'.
std::vector<u8> MakeType1(const std::vector<u8>& dv, u32 frames, bool withIndex) {
  std::vector<u8> avih;
  // 40000 microseconds per frame is 25 frames a second. The 0x10 flag announces an index and stays
  // set even when withIndex is false, so such a file contradicts its own header.
  for (u32 v : {40000u, 0u, 0u, 0x10u, frames, 0u, 1u, 144000u, 720u, 576u, 0u, 0u, 0u, 0u}) Put32(avih, v);
  std::vector<u8> strh;
  PutId(strh, "iavs");
  PutId(strh, "dvsd");
  // Scale 1 and rate 25 give the frame rate; the length of the stream is counted in frames.
  for (u32 v : {0u, 0u, 0u, 1u, 25u, 0u, frames, 144000u, 0u, 0u, 0u, 0u}) Put32(strh, v);
  std::vector<u8> strf(32, 0);  // the DV stream's format block
  std::vector<u8> strl;
  Chunk(strl, "strh", strh);
  Chunk(strl, "strf", strf);
  std::vector<u8> hdrl;
  Chunk(hdrl, "avih", avih);
  Chunk(hdrl, "LIST", List("strl", strl));
  std::vector<u8> movi, idx1;
  for (u32 n = 0; n < frames; ++n) {
    PutId(idx1, "00dc");
    Put32(idx1, 0x10);
    // Offsets count from the 'movi' type, so row 0 holds 4 and row 1 holds 4 + 144008 = 144012.
    // The row must be built before its chunk is appended, while movi.size() is still the chunk's
    // start.
    Put32(idx1, u32(4 + movi.size()));
    Put32(idx1, 144000);
    Chunk(movi, "00dc", FrameOf(dv, 144000, n));
  }
  std::vector<u8> riff;
  Chunk(riff, "LIST", List("hdrl", hdrl));
  Chunk(riff, "LIST", List("movi", movi));
  if (withIndex) Chunk(riff, "idx1", idx1);
  std::vector<u8> file;
  Chunk(file, "RIFF", List("AVI ", riff));
  return file;
}

TEST_F(DvFiles, FfmpegsDvAviReadsEachFrameAtItsPacketAndKeepsItsIndexPastAnOddChunk) {
  const std::string path = Fixture("avi");
  const std::vector<u8> file = Bytes(path);
  // Where ffprobe finds each video packet's data.
  std::vector<std::pair<u64, u32>> packets;
  // Each line is read as size, then position, although the request names them the other way round.
  // stoul stops at the comma and yields the size; the text after it is the position.
  std::istringstream probe(Capture("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " +
                                   Shell(path)));
  for (std::string line; std::getline(probe, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) packets.push_back({std::stoull(line.substr(comma + 1)), u32(std::stoul(line))});
  }
  ASSERT_EQ(packets.size(), 5u);
  // Makes sure the fixture still holds the title chunk this test depends on. The + 4 leaves out
  // the literal's terminating zero, which is not part of the id.
  ASSERT_NE(std::search(file.begin(), file.end(), std::begin("INAM"), std::begin("INAM") + 4), file.end());
  gMsgs.clear();
  DFF_FILE* f = Open(path);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  const _DEF_DATADESCRIPTION_ d = Describe(f);
  EXPECT_EQ(d.format, FOURCC("dv25"));
  EXPECT_EQ(d.videoBytesPerFrame, 144000u);  // the standard of the first frame
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(Samples(d), 5u);
  EXPECT_FALSE(LinesWith("AVI RIFF TAG").empty());
  EXPECT_FALSE(LinesWith("AVI LIST TAG").empty());
  for (u32 n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    // The play buffers' plain read (word 3 = 0, no kind) and the FireWire DV
    // player's (13, 'dv25') both get frames.
    const std::vector<Delivery> got = Read(f, n, n % 2 ? 13 : 0, n % 2 ? FOURCC("dv25") : 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].hasObject);
    ASSERT_EQ(got[0].data.size(), packets[n].second);
    EXPECT_TRUE(std::equal(got[0].data.begin(), got[0].data.end(), file.begin() + i64(packets[n].first)));;
  }
  // Starts at 1 so that the 0 seen below can only have been stored by Read.
  u8 issued = 1;
  Read(f, 0, 3, 0, &issued);  // metadata-only reads are for type-1 files
  EXPECT_EQ(issued, 0);
  Read(f, 0, 1, FOURCC("mpeg"), &issued);
  EXPECT_EQ(issued, 0);
  Read(f, 5, 1, 0, &issued);  // past the index
  EXPECT_EQ(issued, 0);
  CloseAndWait(&f);
}

TEST_F(DvFiles, Type1AviOpensHereAndInFfprobeAndServesWordThree) {
  const std::vector<u8> dv = Bytes(Fixture("pal"));
  const std::vector<u8> avi = MakeType1(dv, 3, true);
  PutFile(Path("type1.avi"), avi);
  // Has ffprobe accept the hand-built file first, so a later failure points at our reader and not
  // at MakeType1.
  EXPECT_NE(Capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Shell(Path("type1.avi")))
                .find("dvvideo"),
            std::string::npos);
  gMsgs.clear();
  DFF_FILE* f = Open(Path("type1.avi"));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  EXPECT_EQ(Samples(Describe(f)), 3u);
  // Unlike on the ffmpeg file above, word 3 = 3 is accepted here, and it brings the same complete
  // frame as word 3 = 1.
  for (u32 word3 : {3u, 1u}) {
    const std::vector<Delivery> got = Read(f, 2, word3, FOURCC("dv25"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].data == FrameOf(dv, 144000, 2));
  }
  CloseAndWait(&f);
}

TEST_F(DvFiles, AvisWithoutAnIndexOrWithoutDvAreRefused) {
  const std::vector<u8> dv = Bytes(Fixture("pal"));
  PutFile(Path("noindex.avi"), MakeType1(dv, 3, false));
  // An index whose rows point past the file, and one that claims more rows
  // than the file holds: the rows outside are never read.
  std::vector<u8> wild = MakeType1(dv, 3, true);
  // Position of the 'idx1' id. The chunk's size follows at + 4 and its 16-byte rows at + 8.
  const size_t idx = size_t(std::search(wild.begin(), wild.end(), std::begin("idx1"), std::begin("idx1") + 4) - wild.begin());
  // 8 skips the chunk header, 16 row 0, 8 the id and flags of row 1, and 3 reaches the top byte of
  // the little-endian offset. 144012 (0x0002328C) becomes 0x7F02328C, far past the end.
  wild[idx + 8 + 16 + 8 + 3] = 0x7F;   // row 1's offset
  // Three rows are 48 bytes, 0x30; with this top byte the chunk claims 0x10000030.
  wild[idx + 4 + 3] = 0x10;           // the chunk's size
  PutFile(Path("wild.avi"), wild);
  for (const char* name : {"noindex.avi"}) {
    SCOPED_TRACE(name);
    gMsgs.clear();
    DFF_FILE* f = Open(Path(name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CountOf(DFF_MSG_OPEN_FAILED), 1u);
    CloseAndWait(&f);
  }
  gMsgs.clear();
  // An AVI whose video is not DV is refused with the format message.
  DFF_FILE* f = Open(Fixture("mjpeg"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(DFF_MSG_OPEN_FAILED), 1u);
  EXPECT_FALSE(LinesWith("Incorrect File Format").empty());
  CloseAndWait(&f);

  gMsgs.clear();
  f = Open(Path("wild.avi"));
  ASSERT_NE(f, nullptr);
  // One bad row does not condemn the file: it opens, the read of row 1 is refused, and row 2
  // behind it still delivers its frame.
  ASSERT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  u8 issued = 1;
  Read(f, 1, 1, 0, &issued);
  EXPECT_EQ(issued, 0);
  EXPECT_EQ(Read(f, 2, 1).size(), 1u);
  CloseAndWait(&f);
}

}  // namespace
