// AIFF and AIFC files: what we write is read by ffprobe and decoded by ffmpeg
// to our bytes; files ffmpeg writes, and hand-made headers, describe.
#include <gtest/gtest.h>

#include "dff_support.h"
#include "media/dff/dff_aiff.h"

namespace {

using namespace zkmedia;

// Checks the AIFF code in both directions against an independent reader and writer. Recordings go
// through DFF_NEW, DFF_WRITE_AUDIO_SAMPLES and the close, which rewrites the sizes in the header,
// and are then compared byte for byte and through ffmpeg. Files from ffmpeg or from HandMade go
// through DFF_DESCRIBE. Work finishes while messages are pumped, so tests wait for the recorded
// messages before they look at results.
constexpr OSTYPE kAIFF = FOURCC("AIFF");

// The chosen output format prints plain key=value lines without section marks, so callers search
// the text for pairs such as "channels=2".
std::string Probe(const std::string& path, const std::string& entries) {
  return Capture("ffprobe -v error -show_entries " + entries + " -of default=nw=1 '" + path + "'");
}

TEST_F(DffTest, OurAiffAndAifcRecordingsAreReadByFfprobeAndDecodeToOurBytes) {
  struct Case {
    const char* name;
    OSTYPE audioFormat;
    u32 rate;
    const char* codec;
    const char* rateText;
    const char* decodeAs;
    // A plain AIFF has 54 bytes before the data: FORM 12, COMM 26 and SSND 16. FORM does not count
    // its own first 8, hence N + 46. AIFC adds 38, so its data starts at 92.
    u32 extra;  // FORM bytes beyond N + 46
    u32 room;   // the description's samples per block (a capture's room, above what a block holds)
  };
  // AIFC: FVER 12, compression type 4, the padded name "little-endian integer".
  const Case cases[] = {
      {"stereo.aif", FOURCC("twos"), DEF_RATE_48K, "pcm_s16be", "48000", "s16be", 0, 0},
      {"sowt.aif", FOURCC("sowt"), DEF_RATE_48K, "pcm_s16le", "48000", "s16le", 12 + 4 + 22, 0},
      {"hires.aif", FOURCC("twos"), DEF_RATE_96K, "pcm_s16be", "96000", "s16be", 0, 0},
      {"top.aif", FOURCC("twos"), 0xEE000000u, "pcm_s16be", "192000", "s16be", 0, 0},  // 192 kHz in 32 bits
      {"room.aif", FOURCC("twos"), DEF_RATE_48K, "pcm_s16be", "48000", "s16be", 0, 2002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gMsgs.clear();
    ZK_FSPEC s = Location(c.name);
    DFF_FILE* f = DFF_NEW(&s, kAIFF, 0, Recorder, 0);
    ASSERT_NE(f, nullptr);
    _DEF_DATADESCRIPTION_ d = AudioDesc(c.audioFormat, 2, c.rate);
    // The frame count has to come from the bytes written. Each block holds 4800 / 4 = 1200 frames,
    // 4800 in all; counting the room of 2002 per block would give 8008.
    d.samplesPerFrame = c.room;
    // Four blocks of 1200 stereo frames, a ramp that shows any reordering.
    std::vector<std::string> blocks;
    std::string ours;
    for (int b = 0; b < 4; ++b) {
      std::string block(4800, '\0');
      // Neighbouring bytes differ by 7 and each block starts 13 higher, so swapped bytes or blocks
      // change the result.
      for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 7 + b * 13) & 0xFF);
      blocks.push_back(block);
      ours += block;
    }
    // Writing starts once all blocks are in the vector, because a later push could move the
    // strings. They then stay in place until the four jobs are done.
    for (const std::string& block : blocks)
      ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, block.data(), u32(block.size()), 0, nullptr, 1, &d, nullptr, 0), 1);
    ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 4; }));
    CloseAndWait(&f);
    EXPECT_EQ(CountOf(DFF_MSG_FIRST_DATA), 1u);
    const std::string bytes = FileBytes(Path(c.name));
    const u32 n = u32(ours.size());
    const u32 dataStart = 54 + c.extra;
    ASSERT_EQ(bytes.size(), size_t(dataStart) + n);
    EXPECT_EQ(Be32At(bytes, 4), n + 46 + c.extra);  // FORM, after the close rewrite
    // The SSND head takes 16 bytes: id, size, offset and block size. The last two are counted in
    // its size, hence n + 8 below.
    EXPECT_EQ(bytes.substr(dataStart - 16, 4), "SSND");
    EXPECT_EQ(Be32At(bytes, dataStart - 12), n + 8);
    if (c.extra) {
      EXPECT_EQ(bytes.substr(12, 4), "FVER");
    }
    EXPECT_EQ(bytes.substr(dataStart), ours);

    const std::string probe = Probe(Path(c.name), "stream=codec_name,sample_rate,channels,duration_ts");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("sample_rate=") + c.rateText), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration_ts=" + std::to_string(n / 4)), std::string::npos) << probe;
    const std::string decoded =
        Capture(std::string("ffmpeg -v error -i '") + Path(c.name) + "' -f " + c.decodeAs + " -");
    EXPECT_TRUE(decoded == ours) << "ffmpeg decoded " << decoded.size() << " bytes of " << n;
  }
}

TEST_F(DffTest, FilesFfmpegWritesDescribeWithTheirFormatRateFramesAndDuration) {
  struct Case {
    const char* name;
    const char* args;
    OSTYPE audioFormat;
    OSTYPE form;
    u32 rate;
    u32 frames;
  };
  // The title becomes a NAME chunk in front of COMM and SSND, made odd below.
  const Case cases[] = {
      {"titled.aif", "-ar 48000 -c:a pcm_s16be -metadata title=abc", FOURCC("NONE"), kAIFF, DEF_RATE_48K, 96000},
      {"sowt.aif", "-ar 48000 -c:a pcm_s16le", FOURCC("sowt"), FOURCC("AIFC"), DEF_RATE_48K, 96000},
      {"cd.aif", "-ar 44100 -c:a pcm_s16be", FOURCC("NONE"), kAIFF, DEF_RATE_44K1, 88200},
      {"hires.aif", "-ar 96000 -c:a pcm_s16be", FOURCC("NONE"), kAIFF, DEF_RATE_96K, 192000},
      {"hires2.aif", "-ar 192000 -c:a pcm_s16be", FOURCC("NONE"), kAIFF, 0xEE000000u, 384000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zktest::RunShell(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 ") +
                               c.args + " -f aiff '" + Path(c.name) + "'"),
              0);
    if (std::string(c.name) == "titled.aif") {
      // ffmpeg stores "abc" with its NUL as an even chunk; other writers give
      // NAME its true size 3 and the pad byte after it, as here.
      std::string file = FileBytes(Path(c.name));
      const size_t name = file.find("NAME");
      ASSERT_NE(name, std::string::npos);
      ASSERT_EQ(Be32At(file, name + 4), 4u);
      ASSERT_LT(name, file.find("COMM"));
      // Changes the low byte of the big-endian size from 4 to 3. The file keeps its length: the
      // NUL now serves as the pad byte, which the walk has to step over to reach COMM.
      file[name + 7] = 3;
      dir_.Write(c.name, file);
    }
    ZK_FSPEC s = Location(c.name);
    _DEF_DATADESCRIPTION_ d{};
    ASSERT_EQ(DFF_DESCRIBE(&s, 0, &d), 1);
    EXPECT_EQ(d.kind, DEF_KIND_AUDIO);
    EXPECT_EQ(d.format, FOURCC("radi"));
    EXPECT_EQ(d.subFormat, c.form);
    EXPECT_EQ(d.audioFormat, c.audioFormat);
    EXPECT_EQ(d.sampleRate, c.rate);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.bitsPerSample, 16);
    EXPECT_EQ(d.flags, DEF_DD_AUDIO_DEFAULT);
    EXPECT_EQ(d.mediaTimeScale, c.frames);                   // sample count
    // Two channels of 16 bits make 4 bytes a frame, plus the 8 bytes of offset and block size:
    // 96000 frames give 384008.
    EXPECT_EQ(d.reserved112, u64(c.frames) * 4 + 8);           // SSND size as total byte size
    EXPECT_EQ(d.duration.total, 50u);                        // 2 s at 25 frames a second
    SMPTERec duration = 0;
    ASSERT_EQ(DFF_DESCRIBE_DURATION(&s, &duration), 1);
    EXPECT_EQ(duration, SMPTE_MAKE(0, 0, 2, 0));
  }
}

// A hand-made AIFF: FORM, an optional chunk before COMM, COMM with the given
// 80-bit rate, SSND with 8 bytes of data.
std::string HandMade(const u8 rate[10], u32 frames, const std::string& before) {
  auto be32 = [](u32 v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string comm = "COMM" + be32(18) + std::string("\0\2", 2) + be32(frames) + std::string("\0\x10", 2) +
                     std::string(reinterpret_cast<const char*>(rate), 10);
  std::string body = "AIFF" + before + comm + "SSND" + be32(16) + std::string(16, '\0');
  return "FORM" + be32(u32(body.size())) + body;
}

TEST_F(DffTest, RatesThatDoNotConvertGive44100AndRatesBelowAFrameGiveNoDuration) {
  struct Case {
    const char* name;
    // The 80-bit format has a sign and a 15-bit exponent with bias 16383, then a mantissa with its
    // leading 1 written out. For 10 Hz, 0x4002 gives 2^3 and 0xA0 gives 1.25.
    u8 rate[10];
    u32 expectRate;
    u32 expectDuration;  // frames at 25 a second
  };
  // 100 frames of audio each.
  const Case cases[] = {
      {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, DEF_RATE_44K1, 0},
      {"not a number", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, DEF_RATE_44K1, 0},
      {"2^100", {0x40, 0x63, 0x80, 0, 0, 0, 0, 0, 0, 0}, DEF_RATE_44K1, 0},
      {"negative 48000", {0xC0, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, DEF_RATE_44K1, 0},
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DEF_RATE_44K1, 0},
      {"10 Hz", {0x40, 0x02, 0xA0, 0, 0, 0, 0, 0, 0, 0}, 0x000A0000u, 0},
      {"50 Hz", {0x40, 0x04, 0xC8, 0, 0, 0, 0, 0, 0, 0}, 0x00320000u, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("made.aif", HandMade(c.rate, 100, ""));
    ZK_FSPEC s = Location("made.aif");
    _DEF_DATADESCRIPTION_ d{};
    ASSERT_EQ(DFF_DESCRIBE(&s, 0, &d), 1);
    EXPECT_EQ(d.sampleRate, c.expectRate);
    // At 50 Hz a picture frame holds 50 / 25 = 2 samples, so 100 samples last 50 frames. At 10 Hz
    // not even one sample falls into each frame, and at 44100 Hz the 100 samples are fewer than
    // the 1764 of one frame; both give 0.
    EXPECT_EQ(d.duration.total, c.expectDuration);
  }
}

TEST_F(DffTest, TheWalkStepsOverThePadOfOddChunksAndStopsAtShortOrForeignFiles) {
  const u8 rate48k[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  // ANNO announces 3 bytes and is followed by a pad byte. A walk that ignored the pad would look
  // for COMM one byte too early. COMM starts at 24 here, so a cut at 40 falls inside its fields.
  const std::string good = HandMade(rate48k, 100, std::string("ANNO\0\0\0\x03xyz\0", 12));
  struct Case {
    const char* name;
    std::string bytes;
    u8 answer;
  };
  const Case cases[] = {
      {"odd ANNO before COMM", good, 1},
      {"cut inside COMM", good.substr(0, 40), 0},
      {"not AIFF inside", "FORM\0\0\0\x04WAVE", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("walk.aif", c.bytes);
    ZK_FSPEC s = Location("walk.aif");
    _DEF_DATADESCRIPTION_ d{};
    EXPECT_EQ(DFF_DESCRIBE(&s, 0, &d), c.answer);
    if (c.answer) {
      EXPECT_EQ(d.sampleRate, DEF_RATE_48K);
      EXPECT_EQ(d.mediaTimeScale, 100u);
      EXPECT_EQ(d.reserved112, 16u);
    }
  }
}

TEST_F(DffTest, SizesPast4GiBAreHeldAt32BitsAndLoggedOnce) {
  ZK_FSPEC s = Location("long.aif");
  DFF_FILE* f = DFF_NEW(&s, kAIFF, DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  const _DEF_DATADESCRIPTION_ d = AudioDesc(FOURCC("twos"), 2, DEF_RATE_48K);
  ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, "abcd", 4, 1, nullptr, 1, &d, nullptr, 0), 1);
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 1; }));
  // As after hours of recording: the counters pass 32 bits.
  f->bytesWritten = 5ull << 34;
  f->description.mediaTimeScale = 5ull << 32;  // frames, as the counter would hold them
  CloseAndWait(&f);
  const std::string bytes = FileBytes(Path("long.aif"));
  ASSERT_EQ(bytes.size(), 58u);
  EXPECT_EQ(Be32At(bytes, 4), 0xFFFFFFFFu);   // FORM
  EXPECT_EQ(Be32At(bytes, 22), 0xFFFFFFFFu);  // COMM frames
  EXPECT_EQ(Be32At(bytes, 42), 0xFFFFFFFFu);  // SSND
  EXPECT_EQ(bytes.substr(54), "abcd");
  // Three fields are held at the limit, yet one line is logged.
  EXPECT_EQ(LinesWith("4 GiB").size(), 1u);
}

TEST(DffAiffRate, TheWrittenRateReadsBackAndRatesUpTo192KilohertzAreWrittenAsSuch) {
  struct Case {
    // The upper half of a rate word holds the low 16 bits of the rate in Hz. 22050 fits and stays
    // 0x5622, but 88200 is 0x15888 and leaves 0x5888, which read directly would be 22664. The
    // conversion has to recover the missing part for the higher rates.
    u32 rate, hz;
  } cases[] = {
      {DEF_RATE_32K, 32000}, {DEF_RATE_44K1, 44100}, {DEF_RATE_48K, 48000}, {0x56220000u, 22050},
      {DEF_RATE_96K, 96000}, {0x58880000u, 88200},  {0xB1100000u, 176400}, {0xEE000000u, 192000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(DEF_RATE_HZ(c.rate), c.hz);
    EXPECT_EQ(DEF_RATE_WORD(c.hz), c.rate);
    u8 ext[10];
    _DFF_AIFF_RATE_TO_EXTENDED(c.rate, ext);
    u64 hz = 0;
    EXPECT_EQ(_DFF_AIFF_RATE_FROM_EXTENDED(ext, &hz), c.rate);
    EXPECT_EQ(hz, c.hz);
  }
}

}  // namespace

namespace {

TEST_F(DffTest, AnAiffOpenedForReadingIsDescribedAtIdleAndGivesNoSamples) {
  const u8 rate44k[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  dir_.Write("read.aif", HandMade(rate44k, 4410, ""));
  ZK_FSPEC s = Location("read.aif");
  DFF_FILE* f = DFF_OPEN(&s, 0, Recorder, 3);
  ASSERT_NE(f, nullptr);
  // Only the announcement has come so far. The description is made later, while messages are
  // pumped, so DESC is asked for after DFF_MSG_OPENED.
  EXPECT_EQ(Messages(), (std::vector<u32>{DFF_MSG_ABOUT_TO_OPEN}));
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_OPENED) == 1; }));
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DFF_GET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  EXPECT_EQ(d.sampleRate, DEF_RATE_44K1);
  // A frame holds 44100 / 25 = 1764 samples, and 4410 samples make 2.5 frames, cut to 2.
  EXPECT_EQ(d.duration.total, 2u);  // 0.1 s at 25 frames a second
  EXPECT_EQ(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0, 0), 0);
  CloseAndWait(&f);
  // The refused read adds no message of its own to the list.
  EXPECT_EQ(Messages(), (std::vector<u32>{11, 1, 5}));
  // The 3 given to DFF_OPEN comes back with the message.
  EXPECT_EQ(gMsgs.back().userWord, 3u);
  EXPECT_TRUE(Exists("read.aif"));  // reading never deletes
}

}  // namespace
