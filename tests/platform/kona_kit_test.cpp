// The simulated video card kit: format tables, the timecode object, the VITC
// and caption line coders, and an output and a capture ring on the stepped
// clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kona/kona.h"
#include "support/tempdir.h"

TEST(KonaKit, FormatTablesAgreeWithTheControlLayersNumbers) {
  struct Case {
    u32 format, standard, rate;
    u32 pictureBytes;  // 8-bit 4:2:2
  };
  // Two bytes a pixel, so a 720-pixel line takes 1440 bytes.
  for (const Case c : {Case{1, NTV2_STANDARD_1080, 5, 1920 * 2 * 1080}, Case{2, NTV2_STANDARD_1080, 4, 1920 * 2 * 1080},
                       Case{4, NTV2_STANDARD_720, 2, 1280 * 2 * 720}, Case{17, NTV2_STANDARD_720, 8, 1280 * 2 * 720},
                       Case{32, NTV2_STANDARD_525, 4, 1440 * 486}, Case{33, NTV2_STANDARD_625, 5, 1440 * 576}}) {
    EXPECT_EQ(GetNTV2StandardFromVideoFormat(c.format), c.standard) << c.format;
    EXPECT_EQ(GetNTV2FrameRateFromVideoFormat(c.format), c.rate) << c.format;
    EXPECT_EQ(GetVideoWriteSize(c.format, 1, false, false), c.pictureBytes) << c.format;
  }
  // The third argument adds 22 lines to the 486 of the plain picture.
  EXPECT_EQ(GetVideoWriteSize(32, 1, true, false), 1440u * 508);
  EXPECT_EQ(GetNTV2StandardFromVideoFormat(99), u32(NTV2_STANDARD_INVALID));
  // The 29.97 cadence: 8,008 samples in five frames.
  const u32 want[5] = {1602, 1601, 1602, 1601, 1602};
  // Ten frames go through the five-frame pattern twice, which shows that it repeats.
  for (u32 f = 0; f < 10; ++f) EXPECT_EQ(GetAudioSamplesPerFrame(4, NTV2_AUDIO_48K, f, false), want[f % 5]);
  u32 sum = 0;
  // At this rate five frames hold 4,004 samples, 800.8 each, so single frames cannot all be equal
  // and only the sum is checked.
  for (u32 f = 0; f < 5; ++f) sum += GetAudioSamplesPerFrame(2, NTV2_AUDIO_48K, f, false);
  EXPECT_EQ(sum, 4004u);
  // 48,000 / 25 divides evenly, so there is no cadence here.
  EXPECT_EQ(GetAudioSamplesPerFrame(5, NTV2_AUDIO_48K, 3, false), 1920u);
  EXPECT_DOUBLE_EQ(GetFrameTime(5), 40.0);
}

TEST(KonaKit, VitcAndCaptionLinesRoundTripAndRejectDamage) {
  struct Case {
    u32 h, m, s, f, format, standard, field;
  };
  for (const Case c : {Case{23, 59, 59, 29, 4, NTV2_STANDARD_525, 1}, Case{0, 0, 0, 0, 2, NTV2_STANDARD_625, 0},
                       Case{12, 34, 56, 24, 2, NTV2_STANDARD_625, 1}}) {
    CRP188 tc;
    tc.SetRP188(c.h, c.m, c.s, c.f, c.format);
    RP188_STRUCT r;
    tc.GetRP188Reg(r);
    // Bit 10 of the low word tells the two formats used here apart: set for 4, clear for 2.
    EXPECT_EQ((r.Low >> 10) & 1, c.format == 4 ? 1u : 0u);
    CNTV2_VITC coder;
    coder.SetStandard(c.standard);
    std::vector<u8> line(KONA_LINE_BYTES);
    ASSERT_TRUE(coder.EncodeLine(line.data(), r, c.field));
    RP188_STRUCT back{};
    // Neither 0 nor 1, so the decoder must have written the field for the later check to pass.
    u32 field = 9;
    ASSERT_TRUE(coder.DecodeLine(line.data(), &back, &field));
    // A second object, filled only from the decoded registers, so nothing can carry over from the
    // one that was encoded.
    CRP188 t;
    t.SetRP188(back, c.format);
    EXPECT_EQ(t.GetRP188Hrs(), c.h);
    EXPECT_EQ(t.GetRP188Mins(), c.m);
    EXPECT_EQ(t.GetRP188Secs(), c.s);
    EXPECT_EQ(t.GetRP188Frms(), c.f);
    EXPECT_EQ(field, c.field);
    // Pixel k has its luma in byte 2k + 1, so this inverts the odd bytes 201 to 215 and leaves the
    // chroma alone.
    for (u32 k = 100; k < 108; ++k) line[2 * k + 1] ^= 0xFF;  // one data bit inverted: the check fails
    EXPECT_FALSE(coder.DecodeLine(line.data(), &back));
  }
  std::vector<u8> line(KONA_LINE_BYTES);
  // Caption bytes carry odd parity: 0xC8 has three bits set and 0x01 has one.
  ASSERT_TRUE(CNTV2Line21Captioner::EncodeLine(line.data(), 0xC8, 0x01));
  u8 a = 0, b = 0;
  ASSERT_TRUE(CNTV2Line21Captioner::DecodeLine(line.data(), &a, &b));
  EXPECT_EQ(a, 0xC8);
  EXPECT_EQ(b, 0x01);
  // Luma 0x10 is video black; a flat line holds no caption signal to decode.
  for (u32 k = 0; k < KONA_LINE_PIXELS; ++k) line[2 * k + 1] = 0x10;
  EXPECT_FALSE(CNTV2Line21Captioner::DecodeLine(line.data(), &a, &b));
}

TEST(KonaKit, AnOutputShowsOneFramePerVerticalAndRepeatsTheLastWhenEmpty) {
  KONA_SIM_CONFIG config;
  config.boards = {{BOARD_ID_KONA3}};
  KONA_SIM_CONFIGURE(config);
  KONA_SIM_USE_STEPPER(true);
  {
    // The card object is gone before the clock is stepped: the ring belongs to the simulated board
    // and runs on without it.
    CNTV2Card card(0, false, BOARDTYPE_KONA, nullptr);
    ASSERT_TRUE(card.IsOpen());
    ASSERT_TRUE(card.SetVideoFormat(33, true));
    ASSERT_TRUE(card.InitAutoCirculate(NTV2CROSSPOINT_CHANNEL1, 0, 3, true, true));
    std::vector<u8> frame(1440 * 576);
    AUTOCIRCULATE_TRANSFER_STRUCT t{};
    AUTOCIRCULATE_TRANSFER_STATUS_STRUCT s{};
    t.channelSpec = NTV2CROSSPOINT_CHANNEL1;
    t.videoBuffer = reinterpret_cast<u32*>(frame.data());
    t.videoBufferSize = u32(frame.size());
    for (u8 i = 0; i < 2; ++i) {
      // One differing byte gives the two pictures different hashes, by which the records below
      // tell them apart.
      frame[0] = i;
      ASSERT_TRUE(card.TransferWithAutoCirculate(&t, &s));
      EXPECT_EQ(s.transferFrame, i);
    }
    // Started only after both frames are queued, so the ring runs dry at a known point.
    ASSERT_TRUE(card.StartAutoCirculate(NTV2CROSSPOINT_CHANNEL1));
  }
  // Two frames at 25 fps: four fields, then one vertical more with the ring empty.
  ASSERT_TRUE(KONA_SIM_STEP_FIELDS(6, 33));
  const auto r = KONA_SIM_OUTPUT_RECORDS(0, 1);
  // Six fields make three frame times: frames 0 and 1, then frame 1 again, marked as dropped.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].frame, 0u);
  EXPECT_EQ(r[1].frame, 1u);
  EXPECT_FALSE(r[1].dropped);
  EXPECT_TRUE(r[2].dropped);
  EXPECT_EQ(r[2].hash, r[1].hash);
  EXPECT_NE(r[0].hash, r[1].hash);
  EXPECT_EQ(r[1].vertical, r[0].vertical + 1);
  // The stepper is a global switch, so it is turned off for the tests that follow.
  KONA_SIM_USE_STEPPER(false);
}

TEST(KonaKit, ABoardIsClaimedByOneApplicationAndProcessAtATime) {
  KONA_SIM_CONFIG config;
  config.boards = {{BOARD_ID_KONA3}};
  KONA_SIM_CONFIGURE(config);
  // Two handles on the same board, and one for index 5, where the configuration has no board.
  CNTV2Card a(0, false, BOARDTYPE_KONA, nullptr), b(0, false, BOARDTYPE_KONA, nullptr), none(5, false, 8, nullptr);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_TRUE(a.AcquireStreamForApplication(FOURCC("vqlx"), 10));
  // A claim belongs to the pair of application code and process number, not to the handle, so
  // repeating it through another handle succeeds.
  EXPECT_TRUE(b.AcquireStreamForApplication(FOURCC("vqlx"), 10));
  EXPECT_FALSE(b.AcquireStreamForApplication(FOURCC("vqlx"), 11));
  // The process number matches but the code does not, and both are needed to release.
  EXPECT_FALSE(b.ReleaseStreamForApplication(FOURCC("othr"), 10));
  EXPECT_TRUE(a.ReleaseStreamForApplication(FOURCC("vqlx"), 10));
  // Two claims were made and one release freed the board, so claims are not counted.
  EXPECT_TRUE(b.AcquireStreamForApplication(FOURCC("othr"), 11));
}

TEST(KonaKit, ACaptureNobodyTakesFromDropsWhatItsRingCannotHoldAndLogsEach) {
  zktest::TempDir logs;
  KONA_SIM_CONFIG config;
  config.boards = {{BOARD_ID_KONA3}};
  config.frameLogFolder = logs.str();
  // The simulated input carries the same format the card is set to below.
  config.inputFormat = 33;
  KONA_SIM_CONFIGURE(config);
  KONA_SIM_USE_STEPPER(true);
  {
    CNTV2Card card(0, false, BOARDTYPE_KONA, nullptr);
    ASSERT_TRUE(card.IsOpen());
    ASSERT_TRUE(card.SetVideoFormat(33, true));
    ASSERT_TRUE(card.InitAutoCirculate(NTV2CROSSPOINT_INPUT1, 0, 3, true, true));
    ASSERT_TRUE(card.StartAutoCirculate(NTV2CROSSPOINT_INPUT1));
  }
  // Six frames at 25 fps into a ring of four.
  ASSERT_TRUE(KONA_SIM_STEP_FIELDS(12, 33));
  {
    // A new handle finds the ring still there, with its level and drop count.
    CNTV2Card card(0, false, BOARDTYPE_KONA, nullptr);
    AUTOCIRCULATE_STATUS_STRUCT st{};
    ASSERT_TRUE(card.GetAutoCirculate(NTV2CROSSPOINT_INPUT1, &st));
    EXPECT_EQ(st.bufferLevel, 4u);
    // Six frames came in and four fit, so at least two were lost.
    EXPECT_GE(st.framesDropped, 2u);
    std::ifstream in(logs.path() / "board0-capture1.log");
    u32 lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
      EXPECT_NE(line.find(" dropped"), std::string::npos) << line;
    // Each line reads as dropped and their number equals the drop count, so frames still waiting
    // in the ring have no line yet.
    EXPECT_EQ(lines, st.framesDropped);
    card.StopAutoCirculate(NTV2CROSSPOINT_INPUT1);
  }
  KONA_SIM_USE_STEPPER(false);
}
