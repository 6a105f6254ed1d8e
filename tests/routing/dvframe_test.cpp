// The DV frame codec against frames made by FFmpeg's dvvideo encoder and DV
// muxer; FFmpeg's DV demuxer reads back what we write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "routing/dvframe/dvframe.h"
#include "routing/routing_support.h"
#include "support/tempdir.h"

namespace {

using routingtest::Bytes;
using routingtest::Ffmpeg;
using routingtest::ReadFile;
using routingtest::Recorder;
using routingtest::WriteFile;
using Frame = CDigitalVideoFrame;

// A DIF sequence is 12000 bytes (150 blocks of 80). PAL has 12 sequences, 12 * 12000 = 144000;
// NTSC has 10, giving 120000; DVCPRO50 carries two DIF channels of 10, giving 240000.
constexpr u32 kPal = 144000, kNtsc = 120000, kD50 = 240000;

// Frames from FFmpeg: a test picture, a 16-bit 48 kHz stereo tone, a timecode.
// The muxer wants a whole frame's audio for every picture, so the length is
// given as time (3 frames; 1 of DVCPRO50).
struct SFixtures {
  zktest::TempDir dir;
  Bytes pal, ntsc, d50;
  // The exit codes of the three encodes are not looked at here. SetUpTestSuite compares the file
  // sizes instead, before the frame helpers slice the buffers.
  SFixtures() {
    const std::string tone = "-f lavfi -i sine=frequency=997:sample_rate=48000 -ac 2 ";
    const std::string out = " -c:a pcm_s16le -ar 48000 -f dv ";
    // 0.12 s is three PAL frames of 40 ms. The NTSC run below uses 3 * 1001/30000 = 0.1001 s, and
    // the DVCPRO50 run rounds one frame of 0.03337 s up to 0.0334.
    Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 " + tone +
           "-t 0.12 -c:v dvvideo -pix_fmt yuv420p -timecode 10:11:12:13" + out + dir.str() + "/pal.dv");
    Ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001 " + tone +
           "-t 0.1001 -c:v dvvideo -pix_fmt yuv411p -timecode 01:02:03:04" + out + dir.str() + "/ntsc.dv");
    Ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001 " + tone +
           "-t 0.0334 -c:v dvvideo -pix_fmt yuv422p -timecode 00:00:01:02" + out + dir.str() + "/d50.dv");
    pal = ReadFile(dir.str() + "/pal.dv");
    ntsc = ReadFile(dir.str() + "/ntsc.dv");
    d50 = ReadFile(dir.str() + "/d50.dv");
    // A DVCPRO50 frame is SMPTE only: its application codes must say 1.
    for (int i = 4; i < 8 && d50.size() >= kD50; ++i)
      for (u32 seq = 0; seq < 20; ++seq) d50[seq * 12000 + i] = u8((d50[seq * 12000 + i] & 0xF8) | 1);
  }
};
// The function-local static runs the encoders once, on first use, and keeps the result for the
// whole process. Tests must not alter these buffers; they work on the copies returned by the
// helpers below.
SFixtures& Fixtures() {
  static SFixtures f;
  return f;
}
// Returns a copy, so a test can spoil its frame without touching the shared fixture. There is no
// range check: n must be 0 to 2, as the fixture holds three frames.
Bytes PalFrame(int n = 0) { return Bytes(Fixtures().pal.begin() + n * kPal, Fixtures().pal.begin() + (n + 1) * kPal); }
Bytes NtscFrame(int n = 0) {
  return Bytes(Fixtures().ntsc.begin() + n * kNtsc, Fixtures().ntsc.begin() + (n + 1) * kNtsc);
}
Bytes D50Frame() { return Bytes(Fixtures().d50.begin(), Fixtures().d50.begin() + kD50); }

// Six blocks come before the first audio block of a sequence (header, two subcode, three VAUX),
// and 15 video blocks follow each audio block, hence the stride of 16. For example (6, 2) is (900
// + 6 + 32) * 80 = 75040.
u32 AudioBlockPos(u32 sequence, u32 k) { return (sequence * 150 + 6 + 16 * k) * 80; }
// Gives the position of a pack's code byte. Six packs share a subcode block; the first 3 skips the
// block's ID and the last 3 the ID in front of the pack. Number 8 of sequence 0 is 2 * 80 + 3 + 16
// + 3 = 182.
u32 SubcodePackPos(u32 sequence, u32 number) { return (sequence * 150 + 1 + number / 6) * 80 + 3 + 8 * (number % 6) + 3; }

class DvFrameTest : public ::testing::Test {
 protected:
  // Builds the fixtures before the first test and pins their sizes, which the frame helpers rely
  // on when they compute iterators without checks.
  static void SetUpTestSuite() {
    ASSERT_EQ(Fixtures().pal.size(), 3 * kPal) << "ffmpeg made no PAL frames";
    ASSERT_EQ(Fixtures().ntsc.size(), 3 * kNtsc);
    ASSERT_EQ(Fixtures().d50.size(), kD50);
  }
  std::string Path(const std::string& name) const { return m_Dir.str() + "/" + name; }
  // FFmpeg's decode of audio stream `stream` of a DV file, as host samples.
  std::vector<i16> Decode(const Bytes& file, int stream = 0) {
    // The input and output names are reused by each call, so a test that decodes twice, as the
    // 12-bit one does per channel pair, overwrites its earlier files.
    WriteFile(Path("in.dv"), file);
    const std::string raw = Path("out.raw");
    // Without this, a failed decode could leave the samples of an earlier call in place and they
    // would be compared as if they were new.
    std::remove(raw.c_str());
    EXPECT_EQ(Ffmpeg("-f dv -i " + Path("in.dv") + " -map 0:a:" + std::to_string(stream) + " -f s16le -c:a pcm_s16le " +
                     raw),
              0);
    Bytes b = ReadFile(raw);
    // Two bytes make one sample; an odd last byte would be dropped. The copy takes the s16le bytes
    // as they are, which is host order on a little-endian machine.
    std::vector<i16> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
  }
  zktest::TempDir m_Dir;
};

// Interleaved big-endian samples with a value per sample frame and channel.
template <typename F>
Bytes MakeAudio(u32 samples, u32 channels, F value) {
  Bytes a(samples * channels * 2);
  for (u32 n = 0; n < samples; ++n)
    for (u32 c = 0; c < channels; ++c) {
      // The cast keeps the low 16 bits in two's complement, so -2 is stored as FF FE. Callers pass
      // lambdas that return int or i32 and keep the values inside the 16-bit range.
      const u16 v = u16(value(n, c));
      a[(n * channels + c) * 2] = u8(v >> 8);
      a[(n * channels + c) * 2 + 1] = u8(v);
    }
  return a;
}
// The index counts samples, not bytes, and is not checked against the size. The bytes are joined
// as int and the cast restores the sign: FF FE gives 65534, then -2.
i16 BigEndianAt(const CDataArray& data, u32 index) {
  return i16((data.GetData()[index * 2] << 8) | data.GetData()[index * 2 + 1]);
}

TEST_F(DvFrameTest, ParsesFramesFromTheEncoder) {
  struct Case {
    const char* name;
    Bytes frame;
    u32 system, application, difChannels, frameSize, signalType, channels;
    const char* signalText;
    const char* timeCode;
    CTimeCode::EFormat format;
  } cases[] = {
      {"PAL", PalFrame(), 1, 0, 1, kPal, 0x00, 2, "4:2:0", "10:11:12:13", CTimeCode::eFormat25},
      {"NTSC", NtscFrame(), 0, 1, 1, kNtsc, 0x00, 2, "4:1:1", "01:02:03:04", CTimeCode::eFormat30},
      {"DVCPRO50", D50Frame(), 0, 1, 2, kD50, 0x04, 4, "4:2:2", "00:00:01:02", CTimeCode::eFormat30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame dv;
    // A new recorder for each case keeps the line counts below per frame.
    Recorder log(eLogAll);
    Frame::CBasicInfo basic;
    Frame::CVideoInfo video;
    Frame::CAudioInfo audio;
    Frame::CExtendedInfo extended;
    ASSERT_TRUE(dv.GetInfo(c.frame.data(), u32(c.frame.size()), &basic, &video, &audio, &extended));
    EXPECT_TRUE(dv.m_InfoValid);
    EXPECT_EQ(basic.m_System, c.system);
    EXPECT_EQ(basic.m_Application, c.application);
    EXPECT_EQ(basic.m_DifChannels, c.difChannels);
    EXPECT_EQ(basic.m_FrameSize, c.frameSize);
    EXPECT_TRUE(basic.m_AudioValid && basic.m_VideoValid && basic.m_SubcodeValid);
    EXPECT_EQ(basic.m_TimeCode.GetFormat(), c.format);
    EXPECT_EQ(basic.m_TimeCode.GetAsString(), c.timeCode);
    EXPECT_EQ(video.m_SignalType, c.signalType);
    EXPECT_EQ(audio.m_SampleRate, 48000u);
    EXPECT_EQ(audio.m_Bits, 16u);
    EXPECT_EQ(audio.m_ChannelsPerBlock, 1u);
    // Each DIF channel carries two audio blocks, so DVCPRO50 has four. With one channel per block
    // it reports four audio channels, although the tone was encoded from a stereo source.
    EXPECT_EQ(audio.m_BlocksPerFrame, 2 * c.difChannels);
    EXPECT_EQ(audio.m_Channels, c.channels);
    EXPECT_EQ(dv.m_BasicInfo.m_FrameSize, c.frameSize);
    // The streamed message is evaluated only when the expectation fails. Then at least one line
    // was recorded, so front() is valid.
    EXPECT_TRUE(log.Matching("Error").empty() && log.Matching("Warning").empty()) << log.m_Lines.front();
    const auto info = log.Matching("Info");
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], std::string("Info: GetInfo: Basic, System ") + (c.system ? "50 Hz" : "60 Hz") +
                           ", Valid VAS, Application " + (c.application ? "DVCPRO (SMPTE)" : "DV (IEC)") +
                           ", DvChannels " + std::to_string(c.difChannels) + ", FrameSize " +
                           std::to_string(c.frameSize) + ", TimeCode " + c.timeCode);
    // rfind with start 0 and result 0 tests for a prefix, leaving the rest of the video line
    // unpinned.
    EXPECT_EQ(info[1].rfind(std::string("Info: GetInfo: Video, Signal ") + c.signalText + ", Aspect Ratio 4:3", 0), 0u)
        << info[1];
    EXPECT_NE(info[2].find(", SampleRate 48000, 16 Bits, "), std::string::npos) << info[2];
  }
  // The Info lines are made only for a listener that takes them.
  Frame dv;
  Recorder errorsOnly(eLogError);
  Bytes pal = PalFrame();
  // All four output records are optional. The frame is still parsed, with the results kept in the
  // object's own members.
  ASSERT_TRUE(dv.GetInfo(pal.data(), kPal, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(errorsOnly.m_Lines.empty());
}

TEST_F(DvFrameTest, RefusalsLeaveTheCallerRecordsAlone) {
  struct Case {
    const char* name;
    Bytes frame;
    // The size handed to GetInfo, which may be less than the buffer: the "short" case claims 11999
    // bytes of a full PAL frame.
    u32 size;
    // The VAUX cases change byte 3 of the first pack, at 243 + 3 = 246. Its low five bits are the
    // signal type and bit 0x20 the 50 Hz flag: 0xE7 is type 7 at 50 Hz, while 0xC0 is type 0 at 60
    // Hz and so contradicts the PAL header.
    void (*spoil)(Bytes&);
    const char* error;
  } cases[] = {
      {"short", PalFrame(), 11999, [](Bytes&) {}, "GetInfo: Specified frame size 11999 is less than DV sequence size 12000"},
      {"header id", PalFrame(), kPal, [](Bytes& f) { f[0] = 0x3F; },
       "GetInfo: Illegal Header ID section 3F 07 00 at position 0"},
      {"application codes", NtscFrame(), kNtsc, [](Bytes& f) { f[4] &= 0xF8; },
       "GetInfo: Application codes not equal APT 00, AP1 01, AP2 01, AP3 01"},
      {"unknown application", PalFrame(), kPal, [](Bytes& f) { for (int i = 4; i < 8; ++i) f[i] |= 3; },
       "GetInfo: Unknown Application code 03"},
      {"DVCPRO50 as IEC", D50Frame(), kD50, [](Bytes& f) { for (int i = 4; i < 8; ++i) f[i] &= 0xF8; },
       "GetInfo: Incorrect video signal type for DVCPRO (SMPTE) application"},
      {"unknown signal", PalFrame(), kPal, [](Bytes& f) { f[3 * 80 + 3 + 3] = 0xE7; },
       "GetInfo: Unknown video signal 07 in VAUX0-0 section at position 243"},
      {"VAUX system", PalFrame(), kPal, [](Bytes& f) { f[3 * 80 + 3 + 3] = 0xC0; },
       "GetInfo: 60 Hz system in VAUX0-0 section at position 243 differs from 50 Hz system in Header section"},
      {"subcode id", PalFrame(), kPal, [](Bytes& f) { f[160 + 2] = 0; },
       "GetInfo: Illegal Subcode1 ID section 3F 07 00 at position 160"},
      {"audio id", PalFrame(), kPal, [](Bytes& f) { f[AudioBlockPos(6, 2) + 2] = 7; },
       "GetInfo: Illegal Audio2 ID section 76 67 07 at position 75040"},
      {"audio blocks", PalFrame(), kPal, [](Bytes& f) { f[AudioBlockPos(0, 3) + 3 + 3] = 0xE2; },
       "GetInfo: Audio blocks per frame 4 from Audio3 section at position 4323 differs from calculated value 1x2"},
  };
  // Not const, because spoil changes the case's own copy of the frame.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(c.frame);
    Frame dv;
    Recorder log(eLogAll);
    Frame::CBasicInfo basic;
    // 77 is a marker the parser would not produce for these fields, so a partial write before the
    // refusal would show up.
    basic.m_System = 77;
    basic.m_FrameSize = 77;
    Frame::CVideoInfo video;
    video.m_SignalType = 77;
    Frame::CAudioInfo audio;
    audio.m_SampleRate = 77;
    EXPECT_FALSE(dv.GetInfo(c.frame.data(), c.size, &basic, &video, &audio, nullptr));
    EXPECT_EQ(basic.m_System, 77u);
    EXPECT_EQ(basic.m_FrameSize, 77u);
    EXPECT_EQ(video.m_SignalType, 77u);
    EXPECT_EQ(audio.m_SampleRate, 77u);
    EXPECT_FALSE(dv.m_InfoValid);
    // The object's own record is in its unset state: system 2 is neither 60 Hz (0) nor 50 Hz (1),
    // and frame size 0 means no size has been fixed.
    EXPECT_EQ(dv.m_BasicInfo.m_System, 2u);
    EXPECT_EQ(dv.m_BasicInfo.m_FrameSize, 0u);
    // Parsing stops at the first fault, so exactly one error is logged. No Info line may appear
    // either, even for sections that were read before the fault.
    ASSERT_EQ(log.Matching("Error").size(), 1u);
    EXPECT_EQ(log.Matching("Error")[0], std::string("Error: ") + c.error);
    EXPECT_TRUE(log.Matching("Info").empty());
  }
}

TEST_F(DvFrameTest, TransmittingFlagsLeaveTheirFieldsAtInitialValues) {
  Bytes noSubcode = PalFrame(), noAudio = PalFrame();
  // The top bit of a header byte marks a section as not transmitted: byte 7 is for subcode, byte 5
  // for audio. Setting it in the first sequence's header is enough.
  noSubcode[7] |= 0x80;
  noAudio[5] |= 0x80;
  Frame dv;
  Frame::CBasicInfo basic;
  Frame::CAudioInfo audio;
  ASSERT_TRUE(dv.GetInfo(noSubcode.data(), kPal, &basic, nullptr, &audio, nullptr));
  EXPECT_FALSE(basic.m_SubcodeValid);
  EXPECT_EQ(basic.m_TimeCode.GetFormat(), CTimeCode::eFormatUnknown);
  // Audio is still parsed when only the subcode is absent: 48000 / 25 = 1920 samples per frame.
  EXPECT_EQ(audio.m_SamplesPerFrame, 1920u);
  // The same object and records are used again on purpose. The audio record still holds 1920
  // samples and 48000 Hz, so the zeros below prove that the call resets it instead of leaving old
  // values behind.
  ASSERT_TRUE(dv.GetInfo(noAudio.data(), kPal, &basic, nullptr, &audio, nullptr));
  EXPECT_FALSE(basic.m_AudioValid);
  EXPECT_EQ(basic.m_TimeCode.GetAsString(), "10:11:12:13");
  EXPECT_EQ(audio.m_SamplesPerFrame, 0u);
  EXPECT_EQ(audio.m_SampleRate, 0u);
  EXPECT_EQ(audio.m_Channels, 0u);
  // The initial value of these two fields is not zero: 2 and 255 stand for "not set".
  EXPECT_EQ(audio.m_StereoMode, 2u);
  EXPECT_EQ(audio.m_AudioMode[0], 255u);
}

TEST_F(DvFrameTest, PacksThatDifferOrAreUnknownWarnAndParsingGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, u8>> pokes;  // position, byte
    // The complete list in order, empty where the packs are accepted. In the first case both
    // warnings name 10:11:12:13 as the previous timecode, so the first one read stays the
    // reference even after a different one was seen.
    std::vector<std::string> warnings;
  } cases[] = {
      {"two timecodes that differ",
       {{SubcodePackPos(0, 4) + 1, 0x05}, {SubcodePackPos(0, 8) + 4, 0x11}},
       {"Warning: GetInfo: Different timecode 10:11:12:05 from previous timecode 10:11:12:13 in Subcode0-4 section at "
        "position 118",
        "Warning: GetInfo: Different timecode 11:11:12:13 from previous timecode 10:11:12:13 in Subcode1-8 section at "
        "position 182"}},
      {"AAUX 0x54", {{AudioBlockPos(0, 7) + 3, 0x54}}, {"Warning: GetInfo: Unknown Audio7 Pack code 54 at position 9443"}},
      {"AAUX 0x52 and 0x53", {{AudioBlockPos(0, 0) + 3, 0x52}, {AudioBlockPos(0, 1) + 3, 0x53}}, {}},
      {"VAUX 0x70", {{3 * 80 + 3 + 5 * 7, 0x70}}, {"Warning: GetInfo: Unknown VAUX0-7 Pack code 70 at position 278"}},
      {"subcode binary groups",
       {{SubcodePackPos(0, 0), 0x14}, {SubcodePackPos(0, 0) + 1, 0x21}, {SubcodePackPos(0, 1), 0x14},
        {SubcodePackPos(0, 1) + 1, 0x31}},
       {"Warning: GetInfo: Different Binary Group 3h data from previous data 2h in Subcode0-1 section at position 94"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = PalFrame();
    // The pokes hit single bytes of a pack. For the timecode, +1 is the frames byte (0x05 gives
    // :05) and +4 the hours byte (0x11 gives 11:).
    for (auto [pos, byte] : c.pokes) f[pos] = byte;
    Frame dv;
    Recorder log(eLogError | eLogWarning);
    EXPECT_TRUE(dv.GetInfo(f.data(), kPal, nullptr, nullptr, nullptr, nullptr));
    // Comparing the whole list also shows that no error and no further warning was logged.
    EXPECT_EQ(log.m_Lines, c.warnings);
    EXPECT_EQ(dv.m_BasicInfo.m_TimeCode.GetAsString(), "10:11:12:13");
  }
}

TEST_F(DvFrameTest, SixteenBitAudioRoundTripsAndFfmpegDecodesIt) {
  // PAL 1920 x 2 at 48 kHz; NTSC alternating 1600 and 1602 sample frames.
  struct Case {
    const char* name;
    // Default arguments are lost through a function pointer, so the frame number must be passed
    // explicitly.
    Bytes (*frame)(int);
    u32 frameSize;
    std::vector<u32> samples;
    // The frame stores its sample count as an offset from this minimum: PAL 1920 - 1896 = 24, NTSC
    // 1600 - 1580 = 20 and 1602 - 1580 = 22. The offset has six bits.
    u32 minimum;
  } cases[] = {
      {"PAL", PalFrame, kPal, {1920, 1920, 1920}, 1896},
      {"NTSC", NtscFrame, kNtsc, {1600, 1602, 1600}, 1580},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One writer and one reader serve all three frames, so state carried from frame to frame is
    // tested too, including the change of sample count in NTSC.
    Frame writer, reader;
    Bytes file;
    std::vector<i16> expected;
    for (int i = 0; i < 3; ++i) {
      const u32 n = c.samples[size_t(i)];
      Bytes f = c.frame(i);
      // 0x8000 is the missing-sample code, which decoders conceal; not used.
      Bytes audio = MakeAudio(n, 2, [&](u32 s, u32 ch) { return i32(s * 37 + ch * 20000 + i * 1000) % 65535 - 32767; });
      ASSERT_TRUE(writer.InsertAudio(f.data(), c.frameSize, audio.data(), u32(audio.size()), n, 2, 16, 48000, 0, false));
      EXPECT_EQ(f[AudioBlockPos(0, 3) + 4] & 0x3F, n - c.minimum);  // AF size
      CDataArray data;
      // Padding starts at 9 so that the later check for 0 shows it was really written.
      u32 samples = 0, channels = 0, bits = 0, rate = 0, padding = 9;
      ASSERT_TRUE(reader.ExtractAudio(f.data(), c.frameSize, data, samples, channels, bits, rate, padding));
      EXPECT_EQ(samples, n);
      EXPECT_EQ(channels, 2u);
      EXPECT_EQ(bits, 16u);
      EXPECT_EQ(rate, 48000u);
      EXPECT_EQ(padding, 0u);
      ASSERT_EQ(u32(data.GetSize()), audio.size());
      EXPECT_EQ(std::memcmp(data.GetData(), audio.data(), audio.size()), 0);
      // The input is big-endian, while Decode returns host samples, so the expected values are
      // converted here.
      for (u32 k = 0; k < audio.size(); k += 2) expected.push_back(i16((audio[k] << 8) | audio[k + 1]));
      file.insert(file.end(), f.begin(), f.end());
    }
    // The frames are decoded as one stream. Equality covers the length as well: 3 * 1920 * 2 =
    // 11520 values for PAL, (1600 + 1602 + 1600) * 2 = 9604 for NTSC.
    EXPECT_EQ(Decode(file), expected);
  }
}

// The 12-bit rule by segments: resolution halves for each doubling of the
// magnitude from 512 on; positives round down, negatives round down from x + 1,
// and nothing goes below the lowest code's value (0x801: 0x800 marks a missing
// sample).
i16 Expected12Bit(int x) {
  static const struct {
    int below, step;
  } kSegments[] = {{512, 1}, {1024, 2}, {2048, 4}, {4096, 8}, {8192, 16}, {16384, 32}, {32768, 64}};
  // Mirrors the negatives onto the positive segments: -1 becomes 0, -512 becomes 511 and -32768
  // becomes 32767, so the last segment catches what the others do not.
  const int magnitude = x >= 0 ? x : -x - 1;
  int step = 1;
  for (const auto& s : kSegments)
    if (magnitude < s.below) {
      step = s.step;
      break;
    }
  // For 1001 the magnitude lies below 1024, the step is 2 and the result is 1000.
  if (x >= 0) return i16(x - x % step);
  // C++ division truncates toward zero, so negatives need an explicit floor. For -1000 the step is
  // 2: x + 1 = -999 floors to -500, and -500 * 2 - 1 = -1001. Only x = -1 takes the first branch.
  const int floorDiv = (x + 1) >= 0 ? (x + 1) / step : -((-(x + 1) + step - 1) / step);
  // The limit matters at the bottom of the range: -32768 would give -512 * 64 - 1 = -32769, which
  // does not even fit in 16 bits, and becomes -32641 instead.
  return i16(std::max(floorDiv * step - 1, -32641));
}

TEST_F(DvFrameTest, TwelveBitAudioInAnIecFrame) {
  // Four channels at 32 kHz: channel 0 walks -640..639, the others the whole
  // 16-bit range.
  const u32 n = 1280;
  // With n = 1280 the largest product is 5119 * 65535, which still fits in 32 bits. Channels 1 to
  // 3 run from -32756 to 32754.
  auto value = [](u32 s, u32 ch) { return ch == 0 ? int(s) - 640 : -32768 + int((s * 4 + ch) * 65535 / (4 * n)); };
  Bytes audio = MakeAudio(n, 4, value);
  Bytes f = PalFrame();
  Frame writer, reader;
  // The input is still declared as 16-bit; the writer does the reduction, and the reader reports
  // 12 bits as what the frame holds.
  ASSERT_TRUE(writer.InsertAudio(f.data(), kPal, audio.data(), u32(audio.size()), n, 4, 16, 32000, 0, true));
  CDataArray data;
  u32 samples, channels, bits, rate, padding;
  ASSERT_TRUE(reader.ExtractAudio(f.data(), kPal, data, samples, channels, bits, rate, padding));
  EXPECT_EQ(reader.m_AudioInfo.m_Bits, 12u);
  ASSERT_EQ(samples, n);
  ASSERT_EQ(channels, 4u);
  EXPECT_EQ(rate, 32000u);
  // Counts the samples that must survive exactly. Channel 0 alone supplies 1024 of them (-512 to
  // 511), so the bound below makes sure the linear range was really exercised.
  int unchanged = 0;
  for (u32 s = 0; s < n; ++s)
    for (u32 ch = 0; ch < 4; ++ch) {
      const int x = i16(value(s, ch));
      const i16 got = BigEndianAt(data, s * 4 + ch);
      ASSERT_EQ(got, Expected12Bit(x)) << "sample " << s << " channel " << ch << " value " << x;
      if (x >= -512 && x <= 511) {
        // Checked directly against the input, so this range does not depend on Expected12Bit being
        // right.
        ASSERT_EQ(got, x);
        ++unchanged;
      }
    }
  EXPECT_GE(unchanged, 1024);
  // FFmpeg gives the two channel pairs as two stereo streams.
  for (int pair = 0; pair < 2; ++pair) {
    // Stream 0 holds channels 0 and 1, stream 1 holds channels 2 and 3; hence the offset pair * 2
    // into the four-channel data.
    const std::vector<i16> decoded = Decode(f, pair);
    ASSERT_EQ(decoded.size(), 2 * n) << "pair " << pair;
    for (u32 s = 0; s < n; ++s)
      for (u32 ch = 0; ch < 2; ++ch)
        ASSERT_EQ(decoded[s * 2 + ch], BigEndianAt(data, s * 4 + pair * 2 + ch)) << "pair " << pair << " sample " << s;
  }
}

TEST_F(DvFrameTest, InsertAudioRefusalsAndTheChannelLimit) {
  struct Case {
    const char* name;
    bool ntsc;
    u32 samples, channels, bits, rate, padding, audioSize;  // audioSize 0: exact
    bool result;
    // The single line expected for the case. The values sit right at the limits: 1895 is one below
    // the PAL minimum, 1601 falls between the permitted 1600 and 1602, and 7679 is one byte short
    // of 1920 * 2 * 2 = 7680.
    const char* line;
  } cases[] = {
      {"32 kHz into SMPTE", true, 1600, 2, 16, 32000, 0, 0, false,
       "Error: InsertAudio: Unsupported sample rate 32000 for DVCPRO (SMPTE)"},
      {"22050 Hz into IEC", false, 1920, 2, 16, 22050, 0, 0, false,
       "Error: InsertAudio: Unsupported sample rate 22050 for DV (IEC)"},
      {"24 bits", false, 1920, 2, 24, 48000, 0, 0, false, "Error: InsertAudio: Incorrect sample bits 24, expected 16"},
      {"IEC limits", false, 1895, 2, 16, 48000, 0, 0, false,
       "Error: InsertAudio: Audio samples 1895 out of range for DV (IEC)"},
      {"SMPTE 525/60 count", true, 1601, 2, 16, 48000, 0, 0, false,
       "Error: InsertAudio: Audio samples 1601 out of range for DVCPRO (SMPTE)"},
      {"padding", false, 1920, 2, 16, 48000, 8, 0, false, "Error: InsertAudio: Incorrect padding back bits 8, expected 0"},
      {"short audio", false, 1920, 2, 16, 48000, 0, 7679, false,
       "Error: InsertAudio: Supplied audio size 7679 less than 7680 required"},
      {"3 channels", false, 1920, 3, 16, 48000, 0, 0, true,
       "Warning: InsertAudio: Supplied 3 audio channels exceeds maximum 2 for 1 DV (IEC) channel(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = c.ntsc ? NtscFrame() : PalFrame();
    Bytes f = original;
    // The ramp differs by 1000 between channels, so swapped or mixed channels would not pass the
    // comparison.
    Bytes audio = MakeAudio(c.samples, c.channels, [](u32 s, u32 ch) { return int(s + 1000 * ch + 1); });
    Frame dv;
    Recorder log(eLogError | eLogWarning);
    EXPECT_EQ(dv.InsertAudio(f.data(), u32(f.size()), audio.data(), c.audioSize ? c.audioSize : u32(audio.size()),
                             c.samples, c.channels, c.bits, c.rate, c.padding, false),
              c.result);
    EXPECT_EQ(log.m_Lines, std::vector<std::string>{c.line});
    if (!c.result) {
      // A refusal must come before the first write: the frame is compared byte for byte.
      EXPECT_TRUE(f == original);
      continue;
    }
    Frame reader;
    CDataArray data;
    u32 samples, channels, bits, rate, padding;
    ASSERT_TRUE(reader.ExtractAudio(f.data(), u32(f.size()), data, samples, channels, bits, rate, padding));
    // Surplus channels are dropped, not refused. The first two are stored and read back unchanged.
    ASSERT_EQ(channels, 2u);
    for (u32 s = 0; s < samples; ++s)
      for (u32 ch = 0; ch < 2; ++ch) ASSERT_EQ(BigEndianAt(data, s * 2 + ch), int(s + 1000 * ch + 1));
  }
  // The first frame fixes the frame size until Erase.
  Frame dv;
  Recorder log(eLogError);
  Bytes ntsc = NtscFrame(), pal = PalFrame();
  // Sized for the PAL calls. The NTSC call uses only 1600 of the 1920 sample frames, as a buffer
  // larger than required is accepted.
  Bytes audio = MakeAudio(1920, 2, [](u32, u32) { return 5; });
  ASSERT_TRUE(dv.InsertAudio(ntsc.data(), kNtsc, audio.data(), u32(audio.size()), 1600, 2, 16, 48000, 0, false));
  const Bytes before = pal;
  EXPECT_FALSE(dv.InsertAudio(pal.data(), kPal, audio.data(), u32(audio.size()), 1920, 2, 16, 48000, 0, false));
  EXPECT_EQ(log.m_Lines, std::vector<std::string>{"Error: InsertAudio: Incorrect frame size 144000, expected 120000"});
  EXPECT_TRUE(pal == before);
  dv.Erase();
  EXPECT_TRUE(dv.InsertAudio(pal.data(), kPal, audio.data(), u32(audio.size()), 1920, 2, 16, 48000, 0, false));
}

TEST_F(DvFrameTest, InsertTimeCodeWritesTheSubcodeThatFfprobeReads) {
  struct Case {
    const char* name;
    bool ntsc;
    CTimeCode::EFormat format;
    u8 h, m, s, f;
    // Frames, seconds, minutes and hours in BCD. The frames byte carries flags on top: 0x92 is
    // 0x80 | 0x12 for frame 12, and the drop-frame row adds 0x40, so 0xC4 is 0x80 | 0x40 | 0x04.
    u8 pc[4];
    const char* probe;  // FFmpeg's reading of the file's timecode; null: not asked
  } cases[] = {
      {"25 fps", false, CTimeCode::eFormat25, 10, 20, 30, 12, {0x92, 0x30, 0x20, 0x10}, "10:20:30:12"},
      {"29.97 drop-frame", true, CTimeCode::eFormat2997, 1, 2, 3, 4, {0xC4, 0x03, 0x02, 0x01}, nullptr},
      {"30 fps", true, CTimeCode::eFormat30, 23, 59, 58, 29, {0xA9, 0x58, 0x59, 0x23}, "23:59:58:29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = c.ntsc ? NtscFrame() : PalFrame();
    const u32 size = u32(f.size());
    f[7] |= 0x80;  // subcode marked absent: the writer marks it present again
    CTimeCode tc(c.format, 0);
    ASSERT_TRUE(tc.SetFrame(0, c.h, c.m, c.s, c.f));
    Frame dv;
    ASSERT_TRUE(dv.InsertTimeCode(f.data(), size, tc));
    // Each sequence of the frame must hold the timecode: 10 in NTSC, 12 in PAL.
    const u32 sequences = c.ntsc ? 10 : 12;
    for (u32 seq = 0; seq < sequences; ++seq)
      for (u32 number : {3u, 9u}) {
        // Pack 3 lies in the first subcode block and pack 9 at the same place in the second, so
        // both blocks are covered.
        const u32 pos = SubcodePackPos(seq, number);
        EXPECT_EQ(f[pos], 0x13);
        EXPECT_EQ(Bytes(f.begin() + pos + 1, f.begin() + pos + 5), Bytes(c.pc, c.pc + 4)) << seq << "-" << number;
      }
    // If the flag stayed set, GetInfo would skip the subcode and the timecode just written would
    // not be found.
    EXPECT_EQ(f[7] & 0x80, 0);
    Frame reader;
    Frame::CBasicInfo basic;
    ASSERT_TRUE(reader.GetInfo(f.data(), size, &basic, nullptr, nullptr, nullptr));
    // The format comes back from the frame as well: 29.97 drop-frame and 30 fps share the 60 Hz
    // system and are told apart by the timecode pack.
    EXPECT_EQ(basic.m_TimeCode.GetFormat(), c.format);
    EXPECT_EQ(basic.m_TimeCode.GetFrame(), tc.GetFrame());
    if (!c.probe) continue;
    WriteFile(Path("tc.dv"), f);
    const std::string out = Path("tc.txt");
    ASSERT_EQ(zktest::RunShell("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + Path("tc.dv") +
                               " > " + out),
              0);
    Bytes text = ReadFile(out);
    // ffprobe ends its output with a newline, which belongs to the comparison.
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(c.probe) + "\n");
  }
  Frame dv;
  Recorder log(eLogError);
  Bytes f = PalFrame();
  // The buffer is a whole PAL frame, but the size given is that of NTSC. The size expected comes
  // from the frame's own header, so the two disagree.
  EXPECT_FALSE(dv.InsertTimeCode(f.data(), kNtsc, CTimeCode(CTimeCode::eFormat25, 0)));
  EXPECT_EQ(log.m_Lines, std::vector<std::string>{"Error: InsertTimeCode: Incorrect frame size 120000, expected 144000"});
}

// Without samples the audio blocks keep their identifiers, so decoders still
// find them; everything else in them is 0xFF and the header marks the audio
// absent.
TEST_F(DvFrameTest, NoSamplesKeepsTheAudioIdentifiers) {
  Frame writer;
  Bytes file;
  Bytes audio = MakeAudio(1920, 2, [](u32 s, u32 ch) { return int(s * 11 + ch * 3 + 1); });
  for (int i = 0; i < 3; ++i) {
    Bytes f = PalFrame(i);
    const bool silent = i > 0;
    // Zero samples is what asks for silence; the audio buffer and its format are passed as usual
    // and must not reach the frame.
    ASSERT_TRUE(writer.InsertAudio(f.data(), kPal, audio.data(), u32(audio.size()), silent ? 0 : 1920, 2, 16, 48000,
                                   0, false));
    file.insert(file.end(), f.begin(), f.end());
    if (!silent) continue;
    for (u32 seq = 0; seq < 12; ++seq) {
      EXPECT_EQ(f[seq * 12000 + 5] & 0x80, 0x80);
      for (u32 k = 0; k < 9; ++k) {
        const u32 pos = AudioBlockPos(seq, k);
        EXPECT_EQ(f[pos], 0x70);
        // The high nibble is the sequence number: sequence 6 gives 0x67, the same value the
        // encoder's frame shows in the audio ID refusal above.
        EXPECT_EQ(f[pos + 1], u8((seq << 4) | 0x07));
        EXPECT_EQ(f[pos + 2], k);
        // Bytes 3 to 79 cover the audio pack and the sample data, so the sample count and format
        // are blanked along with the samples.
        for (u32 b = 3; b < 80; ++b) ASSERT_EQ(f[pos + b], 0xFF) << seq << " " << k << " " << b;
      }
    }
    Frame reader;
    Frame::CBasicInfo basic;
    ASSERT_TRUE(reader.GetInfo(f.data(), kPal, &basic, nullptr, nullptr, nullptr));
    EXPECT_FALSE(basic.m_AudioValid);
  }
  // FFmpeg decodes the first frame's samples and nothing but silence after.
  const std::vector<i16> decoded = Decode(file);
  // 3840 is one frame of 1920 stereo samples. Only a lower bound is set, because the amount of
  // silence the decoder adds for the other two frames is not pinned.
  ASSERT_GE(decoded.size(), 3840u);
  for (u32 k = 0; k < 3840; ++k) ASSERT_EQ(decoded[k], i16((audio[k * 2] << 8) | audio[k * 2 + 1]));
  for (size_t k = 3840; k < decoded.size(); ++k) ASSERT_EQ(decoded[k], 0) << k;
}

// A stream whose first frame has no audio: the later frames' audio is not lost.
TEST_F(DvFrameTest, AudioAfterASilentFirstFrameIsExtracted) {
  // The reader must be shared by the three frames: a new one for each frame would not show whether
  // a silent start affects what follows.
  Frame writer, reader;
  for (int i = 0; i < 3; ++i) {
    Bytes f = PalFrame(i);
    // The term i * 100 gives each frame its own samples, so data left over from the frame before
    // would be noticed.
    Bytes audio = MakeAudio(1920, 2, [&](u32 s, u32 ch) { return int(s * 7 + ch * 5 + i * 100 + 1); });
    ASSERT_TRUE(writer.InsertAudio(f.data(), kPal, audio.data(), u32(audio.size()), i == 0 ? 0 : 1920, 2, 16, 48000,
                                   0, false));
    CDataArray data;
    u32 samples, channels, bits, rate, padding;
    // A frame without audio is a success with empty data, not an error.
    ASSERT_TRUE(reader.ExtractAudio(f.data(), kPal, data, samples, channels, bits, rate, padding)) << i;
    if (i == 0) {
      EXPECT_EQ(data.GetSize(), 0);
      continue;
    }
    EXPECT_EQ(samples, 1920u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 48000u);
    ASSERT_EQ(u32(data.GetSize()), audio.size());
    EXPECT_EQ(std::memcmp(data.GetData(), audio.data(), audio.size()), 0) << i;
  }
  // The frame size is known even though the first frame had no audio to describe.
  EXPECT_EQ(reader.m_BasicInfo.m_FrameSize, kPal);
}

// A VAUX pack may claim more DIF channels than the buffer holds; no reader or
// writer goes past the size given.
TEST_F(DvFrameTest, ClaimedChannelsBeyondTheBufferAreRefused) {
  Bytes f = PalFrame();
  for (int i = 4; i < 8; ++i) f[i] = u8((f[i] & 0xF8) | 1);  // SMPTE
  // The packs at places 0 and 9 of all three VAUX blocks get the same value. 0xF8 keeps the 50 Hz
  // bit, so the signal still agrees with the PAL header.
  for (u32 k = 0; k < 3; ++k)
    for (u32 p : {0u, 9u}) f[(3 + k) * 80 + 3 + 5 * p + 3] = 0xF8;  // 720p: 4 DIF channels
  // This has to match 4 DIF channels * 2 blocks, or GetInfo would refuse the frame for its audio
  // block count and the size checks below would not be reached.
  f[AudioBlockPos(0, 3) + 3 + 3] = 0xE3;                    // 8 audio blocks
  Frame dv;
  Recorder log(eLogError);
  Frame::CBasicInfo basic;
  // GetInfo succeeds and reports the claimed size, 576000, although only 144000 bytes were given.
  // Callers must therefore not take m_FrameSize as the size of their buffer.
  ASSERT_TRUE(dv.GetInfo(f.data(), kPal, &basic, nullptr, nullptr, nullptr));
  EXPECT_EQ(basic.m_FrameSize, 4u * 12 * 12000);
  CDataArray data;
  u32 samples, channels, bits, rate, padding;
  EXPECT_FALSE(dv.ExtractAudio(f.data(), kPal, data, samples, channels, bits, rate, padding));
  Bytes audio = MakeAudio(1920, 2, [](u32, u32) { return 1; });
  const Bytes before = f;
  EXPECT_FALSE(dv.InsertAudio(f.data(), kPal, audio.data(), u32(audio.size()), 1920, 2, 16, 48000, 0, false));
  EXPECT_FALSE(dv.InsertTimeCode(f.data(), kPal, CTimeCode(CTimeCode::eFormat25, 0)));
  EXPECT_TRUE(f == before);
  // One line per refused call, in call order. The reader names the claimed size in brackets, while
  // both writers report it as the size they expected.
  EXPECT_EQ(log.m_Lines, (std::vector<std::string>{
                             "Error: ExtractAudio: Insufficient 144000 (576000) bytes in supplied DV frame",
                             "Error: InsertAudio: Incorrect frame size 144000, expected 576000",
                             "Error: InsertTimeCode: Incorrect frame size 144000, expected 576000"}));
}

}  // namespace
