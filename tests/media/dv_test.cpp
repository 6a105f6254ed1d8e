// The DV frame helpers over frames ffmpeg makes; ffmpeg's decode and ffprobe
// are the reference for the timecode and audio we write into frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dv_support.h"

namespace {

using namespace zkmedia;

// Runs the DV helpers on whole frames in memory and checks the results against fixed values or
// ffmpeg's own decode. Frames of one kind share one length, such as 144000 bytes for PAL, so a
// test reaches frame n of a file by multiplying. Classifying a frame fills a description that
// extraction needs as input, and extraction in turn describes the audio it hands out. An audio
// test therefore changes the frame first where it has to, then classifies, extracts and compares.
class DvHelpers : public DffTest {};

TEST_F(DvHelpers, FramesOfEveryKindClassifyWithTheirSizesCodecsAndAudio) {
  struct Case {
    const char* fixture;
    u32 frameBytes;
    OSTYPE subFormat, codec;
    u16 width, height;
    u32 timeScale;
    bool wide;
    u32 rate, samples;  // rate 0: no audio
    bool consumer = false;  // header patched from DVCPRO to consumer DV
  };
  // The sample counts follow from the two rates: 48000 / 25 is 1920 and 32000 / 25 is 1280. NTSC
  // shows 30000/1001 frames a second, so its 48 kHz frames average 1601.6 samples and single
  // frames differ; 1600 is the smaller count.
  const Case cases[] = {
      {"pal", 144000, FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 25, false, DEF_RATE_48K, 1920},
      // ffmpeg's 4:1:1 NTSC frames are DVCPRO: its audio minimum is the 48 kHz one.
      {"ntsc", 120000, FOURCC("dp26"), FOURCC("dvc "), 720, 480, 30000, false, DEF_RATE_48K, 1600},
      {"ntsc", 120000, FOURCC("sd60"), FOURCC("dvc "), 720, 480, 30000, false, DEF_RATE_48K, 1600, true},
      {"dv50", 288000, FOURCC("dp55"), FOURCC("dv5p"), 720, 576, 25, false, DEF_RATE_48K, 1920},
      {"hd", 576000, FOURCC("dph5"), FOURCC("dvh5"), 1920, 1080, 25, true, 0, 0},
      {"tc169", 144000, FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 25, true, DEF_RATE_48K, 1920},
      {"pal32", 144000, FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 25, false, DEF_RATE_32K, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::vector<u8> file = Bytes(Fixture(c.fixture));
    ASSERT_GE(file.size(), c.frameBytes);
    // Clearing the low three bits of header bytes 4 to 6 is the sole difference between the two
    // ntsc rows. It moves subFormat from 'dp26' to 'sd60' and leaves the codec as it was.
    if (c.consumer)
      for (int i = 4; i < 7; ++i) file[i] &= 0xF8;
    _DEF_DATADESCRIPTION_ d{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(file.data(), c.frameBytes, &d), 1);
    EXPECT_EQ(d.kind, DEF_KIND_MUXED);
    // The format is 'dv25' even for the dv50 and hd rows; subFormat and codec tell the kinds
    // apart.
    EXPECT_EQ(d.format, FOURCC("dv25"));
    EXPECT_EQ(d.subFormat, c.subFormat);
    EXPECT_EQ(d.codec, c.codec);
    EXPECT_EQ(d.videoBytesPerFrame, c.frameBytes);
    EXPECT_EQ(d.maxSampleSize, c.frameBytes);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.timeScale, c.timeScale);
    EXPECT_EQ((d.flags & DEF_DD_WIDESCREEN) != 0, c.wide);
    EXPECT_TRUE(d.flags & DEF_DD_VIDEO);
    if (c.rate) {
      EXPECT_EQ(d.flags & 12u, 12u);
      EXPECT_EQ(d.audioFormat, FOURCC("dvca"));
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(d.bitsPerSample, 16);
      EXPECT_EQ(d.sampleRate, c.rate);
      EXPECT_EQ(d.samplesPerFrame, c.samples);
      // Two channels of 16 bits take 4 bytes a sample: 1920 * 4 = 7680 for PAL at 48 kHz.
      EXPECT_EQ(d.audioBytesPerFrame, c.samples * 4);
    } else {
      EXPECT_EQ(d.flags & 12u, 0u);
      EXPECT_EQ(d.audioFormat, 0u);
    }
  }
  // One byte short of the smallest frame: not classified, nothing touched.
  const std::vector<u8> pal = Bytes(Fixture("pal"));
  _DEF_DATADESCRIPTION_ d{};
  d.format = FOURCC("keep");
  EXPECT_EQ(DV_STD_FRAME2DATADESCRIPTION(pal.data(), 119999, &d), 0);
  EXPECT_EQ(d.format, FOURCC("keep"));
  EXPECT_EQ(d.kind, 0u);
  // A header that is not a DV header.
  std::vector<u8> bad = FrameOf(pal, 144000, 0);
  // The length is right this time, so this one changed byte alone must get the frame refused. The
  // description still holds 'keep' from the call before and must hold it afterwards.
  bad[2] = 1;
  EXPECT_EQ(DV_STD_FRAME2DATADESCRIPTION(bad.data(), 144000, &d), 0);
  EXPECT_EQ(d.format, FOURCC("keep"));
}

TEST_F(DvHelpers, TimecodeFfmpegWroteScansAsVitc) {
  const std::vector<u8> file = Bytes(Fixture("tc169"));
  MEDIA_FRAME_METADATA m{};
  // The scan takes no length, so the pointer must stand at the start of a whole frame.
  DV_STD_SCAN_FOR_METADATA(file.data(), &m);
  EXPECT_EQ(m.timecode.source, FOURCC("vitc"));
  EXPECT_EQ(m.timecode.hours, 10);
  EXPECT_EQ(m.timecode.minutes, 0);
  EXPECT_EQ(m.timecode.seconds, 0);
  EXPECT_EQ(m.timecode.frames, 0);
  // The third frame starts at byte 288000, and the timecode counts up from 10:00:00:00, so it
  // reads frame 2. Using m again shows that a scan replaces the frame number left by the one
  // before.
  DV_STD_SCAN_FOR_METADATA(file.data() + 2 * 144000, &m);
  EXPECT_EQ(m.timecode.frames, 2);
}

TEST_F(DvHelpers, OurTimecodeInPalFramesIsReadByFfprobeAndScannedBackWhileNtscFramesStayAsTheyAre) {
  std::vector<u8> pal = Bytes(Fixture("pal"));
  const SMPTERec tc = SMPTE_MAKE(12, 34, 56, 24);
  // Each frame gets the same timecode, so ffprobe's answer for the file and the later scan of the
  // second frame must agree. Frame number 24 is the last one of a second at 25 frames.
  for (u32 n = 0; n < pal.size() / 144000; ++n) DV_STD_WRITE_TC_IN_FRAME(pal.data() + n * 144000, &tc);
  const std::string path = Path("tc.dv");
  PutFile(path, pal);
  const std::string probe = Capture("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 " +
                                    Shell(path));
  EXPECT_EQ(probe, "12:34:56:24\n");
  MEDIA_FRAME_METADATA m{};
  DV_STD_SCAN_FOR_METADATA(pal.data() + 144000, &m);
  EXPECT_EQ(m.timecode.source, FOURCC("vitc"));
  EXPECT_EQ(m.timecode.hours, 12);
  EXPECT_EQ(m.timecode.minutes, 34);
  EXPECT_EQ(m.timecode.seconds, 56);
  EXPECT_EQ(m.timecode.frames, 24);
  EXPECT_EQ(m.timecode.userBits, 0u);  // the empty binary group beside it
  // ffmpeg still decodes the picture.
  EXPECT_EQ(Capture("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of "
                    "default=nw=1:nk=1 " + Shell(path)),
            "3\n");

  const std::vector<u8> ntsc = Bytes(Fixture("ntsc"));
  std::vector<u8> frame = FrameOf(ntsc, 120000, 0);
  // The writer reports nothing back, so the only proof that it left the NTSC frame alone is a byte
  // comparison with a fresh copy.
  DV_STD_WRITE_TC_IN_FRAME(frame.data(), &tc);
  EXPECT_TRUE(frame == FrameOf(ntsc, 120000, 0));
}

// A 440 Hz tone at one amplitude per channel, n samples of 48 kHz stereo.
std::vector<i16> Sine(u32 samples, u32 offset = 0) {
  std::vector<i16> s(samples * 2);
  for (u32 n = 0; n < samples; ++n) {
    // The offset carries the phase from one frame to the next: the second PAL frame starts at
    // sample 1920, so the joined frames form one unbroken tone.
    const double v = std::sin(2 * M_PI * 440 * (n + offset) / 48000.0);
    s[2 * n] = i16(v * 20000);
    // The second channel is inverted, quieter and shifted by 7, so swapped or doubled channels
    // can't pass as equal. Even sample 0 differs, with 0 on the left and 7 on the right.
    s[2 * n + 1] = i16(-v * 9000 + 7);
  }
  return s;
}

TEST_F(DvHelpers, SamplesMuxedIntoFramesComeBackFromFfmpegAndFromOurExtraction) {
  struct Case {
    const char* fixture;
    u32 frameBytes;
    std::vector<u32> counts;  // samples of each frame written
    std::vector<u8> pack;     // the AAUX source pack's byte 1 we expect
  };
  const Case cases[] = {
      {"pal", 144000, {1920, 1920, 1920}, {0xD8, 0xD8, 0xD8}},
      {"ntsc", 120000, {1600, 1602, 1602}, {0xD4, 0xD6, 0xD6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::vector<u8> file = Bytes(Fixture(c.fixture));
    file.resize(size_t(c.frameBytes) * c.counts.size());
    std::vector<i16> all;
    u32 at = 0;
    for (size_t n = 0; n < c.counts.size(); ++n) {
      u8* frame = file.data() + n * c.frameBytes;
      // The caller's buffer holds only the frame's samples: past them the
      // frame gets silence and nothing beyond the buffer is read (ASan).
      std::vector<i16> samples = Sine(c.counts[n], at);
      at += c.counts[n];
      DV_STD_MUX_AUDIO_SAMPLES(frame, samples.data(), DEF_RATE_48K, 2, 16, 0, c.counts[n]);
      // Offset 4323 is 480 + 3 * 1280 + 3: the fourth audio block of the first sequence, past its
      // 3-byte block header. 0x50 there marks the audio source pack.
      EXPECT_EQ(frame[4323], 0x50);
      // The low six bits count the samples above a minimum for the system and rate. 0xD8 holds 24,
      // and 1896 + 24 = 1920 for PAL; 0xD4 and 0xD6 hold 20 and 22 above 1580, giving 1600 and
      // 1602 for NTSC.
      EXPECT_EQ(frame[4324], c.pack[n]);
      _DEF_DATADESCRIPTION_ fd{}, ad{};
      // Classify again after the mux: the sample count comes from the pack just written, and
      // extraction below takes this description.
      ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(frame, c.frameBytes, &fd), 1);
      EXPECT_EQ(fd.samplesPerFrame, c.counts[n]);
      // The 0x5555 filling shows up in the comparison if extraction leaves a sample unwritten.
      std::vector<i16> back(c.counts[n] * 2, 0x5555), left(c.counts[n]), right(c.counts[n]);
      DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, back.data(), nullptr, nullptr, &fd, &ad);
      EXPECT_TRUE(back == samples);
      EXPECT_EQ(ad.kind, DEF_KIND_AUDIO);
      EXPECT_EQ(ad.format, FOURCC("radi"));
      EXPECT_EQ(ad.audioFormat, FOURCC("sowt"));
      EXPECT_EQ(ad.samplesPerFrame, c.counts[n]);
      EXPECT_EQ(ad.audioBytesPerFrame, c.counts[n] * 4);
      // The same call splits the channels when given two buffers in place of the interleaved one.
      // The buffer and the audio description that aren't wanted are passed as null.
      DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, nullptr, left.data(), right.data(), &fd, nullptr);
      for (u32 i = 0; i < c.counts[n]; ++i) {
        ASSERT_EQ(left[i], samples[2 * i]) << i;
        ASSERT_EQ(right[i], samples[2 * i + 1]) << i;
      }
      // With a first argument of 1 just the first channel comes out, so half the room is enough
      // and the bytes per frame halve too.
      std::vector<i16> mono(c.counts[n]);
      DV_STD_EXTRACT_AUDIO_SAMPLES(1, frame, mono.data(), nullptr, nullptr, &fd, &ad);
      EXPECT_TRUE(mono == left);
      EXPECT_EQ(ad.channels, 1);
      EXPECT_EQ(ad.audioBytesPerFrame, c.counts[n] * 2);
      all.insert(all.end(), samples.begin(), samples.end());
    }
    const std::string path = Path(std::string("mux_") + c.fixture + ".dv");
    PutFile(path, file);
    // ffmpeg decodes the file as one stream, so this also checks the joins between frames. For
    // NTSC it must give 1600 + 1602 + 1602 = 4804 pairs, or 9608 values.
    EXPECT_TRUE(FfmpegPcm(path) == all) << "ffmpeg decoded " << FfmpegPcm(path).size() << " of " << all.size();
  }
}

TEST_F(DvHelpers, ByteSwappedSamplesAndSilence) {
  std::vector<u8> frame = FrameOf(Bytes(Fixture("pal")), 144000, 0);
  std::vector<i16> samples = Sine(1920);
  std::vector<i16> swapped(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) swapped[i] = i16(__builtin_bswap16(u16(samples[i])));
  // The 1 before the count tells the mux that the input bytes are swapped; the frame must then
  // hold the same samples as an unswapped call would store.
  DV_STD_MUX_AUDIO_SAMPLES(frame.data(), swapped.data(), DEF_RATE_48K, 2, 16, 1, 1920);
  _DEF_DATADESCRIPTION_ fd{};
  ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(frame.data(), 144000, &fd), 1);
  std::vector<i16> back(3840), left(1920), right(1920);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame.data(), back.data(), nullptr, nullptr, &fd, nullptr);
  EXPECT_TRUE(back == samples);
  // The words past the 1920 samples given are silence: seen by claiming the
  // blocks' whole room of 1944.
  std::vector<u8> room = frame;
  // A PAL frame has 12 sequences of 12000 bytes, each with 9 audio blocks 1280 bytes apart from
  // offset 480. Only blocks that carry the 0x50 pack are patched, since other blocks hold other
  // packs in those bytes. The new count is 1896 + 48 = 1944, which is what 6 sequences of 9 blocks
  // with 36 samples hold for one channel.
  for (u32 s = 0; s < 12; ++s)
    for (u32 b = 0; b < 9; ++b)
      if (room[s * 12000 + 480 + b * 1280 + 3] == 0x50) room[s * 12000 + 480 + b * 1280 + 4] = 0xC0 | 48;
  std::vector<i16> whole(1944 * 2, 0x5555);
  // The description still says 1920 samples, yet 1944 are expected: extraction goes by the count
  // in the frame's own packs. The buffer must be sized for that count.
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, room.data(), whole.data(), nullptr, nullptr, &fd, nullptr);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin()));
  EXPECT_TRUE(std::all_of(whole.begin() + 3840, whole.end(), [](i16 v) { return v == 0; }));
  // Silencing the first half keeps the second channel.
  DV_STD_SILENCE_AUDIO_SAMPLES(1, frame.data());
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame.data(), nullptr, left.data(), right.data(), &fd, nullptr);
  EXPECT_TRUE(left == std::vector<i16>(1920, 0));
  // Sample 100 of the second channel is at 2 * 100 + 1 = 201 in the interleaved input.
  EXPECT_EQ(right[100], samples[201]);
  DV_STD_SILENCE_AUDIO_SAMPLES(0, frame.data());
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame.data(), nullptr, left.data(), right.data(), &fd, nullptr);
  EXPECT_TRUE(right == std::vector<i16>(1920, 0));
  // Other bit depths get the packs only.
  std::vector<u8> other = FrameOf(Bytes(Fixture("pal")), 144000, 0);
  std::vector<u8> before = other;
  DV_STD_MUX_AUDIO_SAMPLES(other.data(), samples.data(), DEF_RATE_48K, 2, 24, 0, 1920);
  // Bytes 8 to 79 are the samples of the first audio block. They must stay as they were, while the
  // 8 bytes before them, which include the pack, may change.
  EXPECT_TRUE(std::equal(other.begin() + 480 + 8, other.begin() + 480 + 80, before.begin() + 480 + 8));
}

TEST_F(DvHelpers, ThirtyTwoKilohertzAudioCountsAndDecodesAsFfmpegDoes) {
  const std::string path = Fixture("pal32");
  const std::vector<u8> file = Bytes(path);
  const std::vector<i16> ref = FfmpegPcm(path);
  std::vector<i16> ours;
  for (u32 n = 0; n < file.size() / 144000; ++n) {
    const u8* frame = file.data() + n * 144000;
    _DEF_DATADESCRIPTION_ fd{}, ad{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(frame, 144000, &fd), 1);
    // With no buffer given, the call only fills the audio description. Its count then sizes the
    // buffer for the second call, so no fixed size has to be assumed.
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, nullptr, nullptr, nullptr, &fd, &ad);
    EXPECT_EQ(ad.sampleRate, DEF_RATE_32K);
    EXPECT_EQ(ad.samplesPerFrame, 1280u);  // its own rate's minimum, not 48 kHz's
    std::vector<i16> pcm(ad.samplesPerFrame * 2);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, pcm.data(), nullptr, nullptr, &fd, nullptr);
    ours.insert(ours.end(), pcm.begin(), pcm.end());
  }
  EXPECT_TRUE(ours == ref) << ours.size() << " samples, ffmpeg " << ref.size();
}

TEST_F(DvHelpers, TwelveBitExpansionIsTheNonLinearRule) {
  // Linear near zero, each segment doubling its step, symmetric around zero,
  // and rising over the whole range.
  struct Point {
    u16 code;
    i16 value;
  };
  // Up to 0x1FF a code is its own value. From 0x200 the step is 2, so 0x300 gives 0x200 + 0x100 *
  // 2 = 0x400; from 0x300 it is 4, so 0x400 gives 0x800. From 0x700 it has reached 64, and 0x7FF
  // gives 0x4000 + 0xFF * 64 = 0x7FC0.
  const Point points[] = {{0x000, 0},      {0x1FF, 0x1FF},  {0x200, 0x200},  {0x300, 0x400},
                          {0x400, 0x800},  {0x7FF, 0x7FC0}, {0xFFF, -1},     {0x800, -32705}};
  for (const Point& p : points) EXPECT_EQ(DV_STD_12TO16(p.code), p.value) << std::hex << p.code;
  for (u32 c = 0; c < 0x1000; ++c) {
    // The symmetry is by complement, not by sign: code 0 gives 0 and its partner 0xFFF gives -1,
    // just as 0x7FF gives 32704 and 0x800 gives -32705.
    ASSERT_EQ(DV_STD_12TO16(u16(~c & 0xFFF)), i16(~DV_STD_12TO16(u16(c)))) << c;
    const u32 next = (c + 1) & 0xFFF;
    if (next != 0x800) {  // the wrap from the most positive to the most negative code
      ASSERT_LT(DV_STD_12TO16(u16(c)), DV_STD_12TO16(u16(next))) << c;
    }
  }
}

TEST_F(DvHelpers, TwelveBitFramesDecodeAsFfmpegDecodesThem) {
  // 32 kHz 12-bit: both channels' codes in the first half's blocks, 3 bytes a pair.
  std::vector<u8> file = Bytes(Fixture("pal"));
  file.resize(2 * 144000);
  for (u32 n = 0; n < 2; ++n) {
    u8* f = file.data() + n * 144000;
    for (u32 s = 0; s < 12; ++s)
      for (u32 b = 0; b < 9; ++b) {
        u8* block = f + s * 12000 + 480 + b * 1280;
        if (block[3] == 0x50) {
          block[4] = 0xC0 | 16;       // 1264 + 16 = 1280 samples
          block[7] = (2 << 3) | 1;    // 32 kHz, 12 bits
        }
        // The pattern depends on byte, sequence, block and frame, so samples taken from the wrong
        // place come out different. The 72 bytes hold 24 pairs, and 6 sequences of 9 blocks have
        // room for 1296, enough for the 1280 claimed.
        for (u32 i = 0; i < 72; ++i) block[8 + i] = u8(i * 37 + s * 11 + b * 5 + n);
      }
  }
  const std::string path = Path("twelve.dv");
  PutFile(path, file);
  const std::vector<i16> ref = FfmpegPcm(path);
  std::vector<i16> ours;
  for (u32 n = 0; n < 2; ++n) {
    _DEF_DATADESCRIPTION_ fd{}, ad{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(file.data() + n * 144000, 144000, &fd), 1);
    EXPECT_EQ(fd.bitsPerSample, 12);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, file.data() + n * 144000, nullptr, nullptr, nullptr, &fd, &ad);
    EXPECT_EQ(ad.sampleRate, DEF_RATE_32K);
    // The frame stores 12 bits, but extraction expands each code, so its description says 16.
    EXPECT_EQ(ad.bitsPerSample, 16);
    ASSERT_EQ(ad.samplesPerFrame, 1280u);
    std::vector<i16> pcm(2560);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, file.data() + n * 144000, pcm.data(), nullptr, nullptr, &fd, nullptr);
    ours.insert(ours.end(), pcm.begin(), pcm.end());
  }
  ASSERT_EQ(ref.size(), ours.size());
  EXPECT_TRUE(ours == ref);
}

TEST_F(DvHelpers, CaptionsAndUserBitsScanFromTheirPacks) {
  std::vector<u8> frame = FrameOf(Bytes(Fixture("pal")), 144000, 0);
  const u8 cc[5] = {0x65, 0x94, 0x2C, 0x80, 0x80};
  // Offset 473 is byte 73 of the sixth 80-byte block, the last 5-byte pack there. After the pack
  // id 0x65 come two bytes for field 1 and two for field 2.
  std::memcpy(frame.data() + 473, cc, 5);
  const u8 bg[5] = {0x14, 0x21, 0x43, 0x65, 0x87};
  // Offset 94 is byte 14 of the second 80-byte block. The four bytes after the id 0x14 are read
  // with the last one highest, so 21 43 65 87 becomes 0x87654321.
  std::memcpy(frame.data() + 94, bg, 5);
  MEDIA_FRAME_METADATA m{};
  DV_STD_SCAN_FOR_METADATA(frame.data(), &m);
  EXPECT_EQ(m.caption.field1[0], 0x94);
  EXPECT_EQ(m.caption.field1[1], 0x2C);
  EXPECT_EQ(m.caption.field2[0], 0x80);
  EXPECT_EQ(m.caption.valid, 3u);
  EXPECT_EQ(m.timecode.userBits, 0x87654321u);
}

}  // namespace
