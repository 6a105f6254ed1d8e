// The audio mapper: track checks, bit layouts against libavcodec's PCM
// decoders and libswresample, the channel map, resampling, NTSC sequences,
// AES3 channel status and D10, meters, and the ZK_AUDIO_MAPPER interface with
// DV frames that FFmpeg reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "routing/audiomap/audiomap.h"
#include "routing/routing_support.h"
#include "support/tempdir.h"

namespace {

using routingtest::Bytes;
using routingtest::Ffmpeg;
using routingtest::ReadFile;
using routingtest::Recorder;
using routingtest::WriteFile;
using M = CAudioMapper;

// Stands in for the frame header, the track header or both where a track has no header bytes.
const CDataArray kNone;

// Interleaved 16-bit samples, big- or little-endian.
Bytes Pcm16(u32 samples, u32 channels, const std::function<int(u32, u32)>& value, bool littleEndian) {
  Bytes b(samples * channels * 2);
  for (u32 s = 0; s < samples; ++s)
    for (u32 c = 0; c < channels; ++c) {
      // The cast wraps a negative value modulo 65536, so -2 becomes 0xFFFE. The two lines below
      // then place the high byte at offset 1 for little-endian and at offset 0 for big-endian:
      // 0x1234 gives 34 12 or 12 34.
      const u16 v = u16(value(s, c));
      b[(s * channels + c) * 2 + (littleEndian ? 1 : 0)] = u8(v >> 8);
      b[(s * channels + c) * 2 + (littleEndian ? 0 : 1)] = u8(v);
    }
  return b;
}
// The bytes are joined as an int between 0 and 65535, and the cast restores the sign: 87 65 is
// 34661, read as -30875.
i16 Be16(const u8* p) { return i16((p[0] << 8) | p[1]); }

// Returns a copy, so a test can keep one frame's result while the mapper goes on to the next. The
// track index is not checked here; callers create the track first.
Bytes TrackBytes(const M& m, size_t track) {
  const CDataArray& d = m.m_Tracks[track].m_Data;
  return Bytes(d.GetData(), d.GetData() + d.GetSize());
}

// Each row makes one track in a fresh mapper and checks three things: whether it was made, the
// exact log, and the settings kept afterwards. The rows show two outcomes for a bad setting. Some
// are corrected with a warning, as 20 DV bits become 16, and others refuse the track with an
// error. Twelve DV bits also become 16, but without a warning and with eDv12Bit set.
TEST(AudioMapperTest, OutputTrackChecks) {
  struct Case {
    const char* name;
    u32 channels, bits, rate, front, back, flags;
    int frameHeader;
    bool made;
    const char* line;  // the one line logged, or null
    // Read for made tracks only, so the rows that expect a refusal leave them at zero.
    u32 keptBits = 0, keptFlags = 0, keptFront = 0;
  } cases[] = {
      {"DV 12 bits", 2, 12, 48000, 0, 0, M::eDv, 0, true, nullptr, 16, M::eDv | M::eDv12Bit, 0},
      {"DV 20 bits", 2, 20, 48000, 0, 0, M::eDv, 0, true,
       "Warning: CreateOutputTrack: Specified number of DV audio bits 20 not equal to required number 16", 16, M::eDv, 0},
      {"DV 0 bits", 2, 0, 32000, 0, 0, M::eDv, 0, true, nullptr, 16, M::eDv, 0},
      {"DV front padding", 2, 16, 48000, 4, 0, M::eDv, 0, true,
       "Warning: CreateOutputTrack: Specified number of DV audio padding front bits 4 not equal to required number 0",
       16, M::eDv, 0},
      {"DV LSB First", 2, 16, 48000, 0, 0, M::eDv | M::eLsbFirst, 0, true,
       "Warning: CreateOutputTrack: Flags 81h for DV may not contain LSB First, Swap Bytes, AES3, D10, Force Channels "
       "or Unsigned",
       16, M::eDv, 0},
      {"DV 9 channels", 9, 16, 48000, 0, 0, M::eDv, 0, false,
       "Error: CreateOutputTrack: DV audio can not have more than 8 channels, 9 specified"},
      {"DV 22050 Hz", 2, 16, 22050, 0, 0, M::eDv, 0, false, "Error: CreateOutputTrack: Unsupported DV audio sample rate 22050"},
      {"DV header", 2, 16, 48000, 0, 0, M::eDv, 4, false,
       "Error: CreateOutputTrack: DV frame header (4) and track header (0) must be empty"},
      {"D10 2 channels", 2, 24, 48000, 4, 4, M::eAes3 | M::eD10, 4, true,
       "Warning: CreateOutputTrack: D10-AES3 audio should have 8 channels, 2 specified", 24, M::eAes3 | M::eD10, 4},
      {"D10 9 channels", 9, 24, 48000, 4, 4, M::eAes3 | M::eD10, 4, false,
       "Error: CreateOutputTrack: D10-AES3 audio can not have more than 8 channels, 9 specified"},
      {"D10 44100 Hz", 8, 24, 44100, 4, 4, M::eAes3 | M::eD10, 4, false,
       "Error: CreateOutputTrack: D10-AES3 audio must have sample rate 48000, 44100 specified"},
      {"raw AES3 3 channels", 3, 24, 48000, 4, 4, M::eAes3, 0, false,
       "Error: CreateOutputTrack: Raw AES3 audio can not have more than 2 channels, 3 specified"},
      {"raw AES3 2 channels", 2, 24, 48000, 4, 4, M::eAes3, 0, true, nullptr, 24, M::eAes3, 4},
      {"AES3 in 3 bytes", 2, 20, 48000, 4, 0, M::eAes3, 0, false,
       "Error: CreateOutputTrack: AES3 audio with sample size of 3 bytes is invalid, should always be 4 bytes, 32 bits"},
      {"zero channels", 0, 16, 48000, 0, 0, 0, 0, false, "Error: CreateOutputTrack: Zero audio channels specified"},
      {"24 in 32", 2, 24, 48000, 0, 8, M::eLsbFirst, 0, true, nullptr, 24, M::eLsbFirst, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    Recorder log(eLogAll);
    const CDataArray header(c.frameHeader, 0);
    EXPECT_EQ(m.CreateOutputTrack(c.channels, c.bits, c.rate, c.front, c.back, c.flags, header, kNone), c.made);
    // The whole log is compared at every level, so a row with a null line demands silence, and an
    // extra debug line from CreateOutputTrack would fail the test.
    EXPECT_EQ(log.m_Lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // A refused track must not be added to the list. The check is an ASSERT because the lines
    // below index m_Tracks[0].
    ASSERT_EQ(m.m_Tracks.size(), c.made ? 1u : 0u);
    if (!c.made) continue;
    EXPECT_EQ(m.m_Tracks[0].m_Bits, c.keptBits);
    EXPECT_EQ(m.m_Tracks[0].m_Flags, c.keptFlags);
    EXPECT_EQ(m.m_Tracks[0].m_PaddingFront, c.keptFront);
  }
}

// One input sample frame through one output track; the bytes of one output
// sample frame.
TEST(AudioMapperTest, BitLayouts) {
  // One sample takes front + bits + back bits, and values are aligned at their top bit when widths
  // differ. In the first row 0x1234 widens to 0x123400, goes out lowest byte first as 00 34 12,
  // and the 8 back padding bits add 00. Unsigned moves the zero point by half the range: the top
  // byte 0x12 becomes 0x92, and 0x87 wraps to 0x07. The two 12-bit Swap Bytes rows are inverses:
  // 0xABC is written as 0xCAB, which reads back as 0xABC.
  struct Case {
    const char* name;
    Bytes input;  // one sample frame
    u32 inChannels, inBits, inFront, inBack, inFlags;
    u32 outChannels, outBits, outFront, outBack, outFlags;
    Bytes output;
  } cases[] = {
      {"16 BE stereo to 24 LSB First in 32", {0x12, 0x34, 0x87, 0x65}, 2, 16, 0, 0, 0, 2, 24, 0, 8, M::eLsbFirst,
       {0x00, 0x34, 0x12, 0x00, 0x00, 0x65, 0x87, 0x00}},
      {"16 signed to 8 unsigned", {0x12, 0x34, 0x87, 0x65}, 2, 16, 0, 0, 0, 2, 8, 0, 0, M::eUnsigned, {0x92, 0x07}},
      {"Swap Bytes on 16 BE reads little-endian", {0x12, 0x34}, 1, 16, 0, 0, M::eSwapBytes, 1, 16, 0, 0, 0, {0x34, 0x12}},
      {"12-bit Swap Bytes in: 0xABC is 0xBCA", {0xAB, 0xC0}, 1, 12, 0, 4, M::eSwapBytes, 1, 12, 0, 4, 0, {0xBC, 0xA0}},
      {"12-bit Swap Bytes out: 0xABC is 0xCAB", {0xAB, 0xC0}, 1, 12, 0, 4, 0, 1, 12, 0, 4, M::eSwapBytes, {0xCA, 0xB0}},
      {"unsigned 8 in to 16 BE", {0x80, 0x7F}, 2, 8, 0, 0, M::eUnsigned, 2, 16, 0, 0, 0, {0x00, 0x00, 0xFF, 0x00}},
      {"16 at bit 4 of 3 bytes, LSB First", {0x40, 0x23, 0x01}, 1, 16, 4, 4, M::eLsbFirst, 1, 16, 0, 0, 0, {0x12, 0x34}},
      {"wider input keeps its top bits", {0x12, 0x34, 0x56}, 1, 24, 0, 0, 0, 1, 16, 0, 0, M::eLsbFirst, {0x34, 0x12}},
      {"wider LSB First input", {0x56, 0x34, 0x12}, 1, 24, 0, 0, M::eLsbFirst, 1, 16, 0, 0, 0, {0x12, 0x34}},
      {"20 bits MSB First after 4 bits of padding", {0x0A, 0xBC, 0xDE}, 1, 20, 4, 0, 0, 1, 24, 0, 0, 0,
       {0xAB, 0xCD, 0xE0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    Recorder log(eLogError);
    ASSERT_TRUE(m.CreateOutputTrack(c.outChannels, c.outBits, 48000, c.outFront, c.outBack, c.outFlags, kNone, kNone));
    m.StartFrame();
    // The sample count is 1 and the size is the row's whole input, so the data is exactly one
    // sample frame long.
    ASSERT_TRUE(m.AddInputTrack(c.input.data(), u32(c.input.size()), 1, 0, c.inChannels, c.inBits, 48000, c.inFront,
                                c.inBack, c.inFlags, 0));
    EXPECT_EQ(TrackBytes(m, 0), c.output);
    EXPECT_TRUE(log.m_Lines.empty());
  }
}

// Our PCM output decoded by libavcodec's PCM decoder equals libswresample's
// conversion of the same s16 input.
TEST(AudioMapperTest, PcmOutputsMatchLibswresample) {
  struct Case {
    const char* name;
    u32 bits, front, back, flags;
    AVCodecID codec;
    // The format the decoder must deliver. The 24-bit codecs deliver 32-bit samples with the value
    // in the top 24 bits, so an input of 0x1234 is 0x12340000 in both the s24 and s32 rows, the
    // same as libswresample makes of it.
    AVSampleFormat format;
  } cases[] = {
      {"s32le", 32, 0, 0, M::eLsbFirst, AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32},
      {"s24le", 24, 0, 0, M::eLsbFirst, AV_CODEC_ID_PCM_S24LE, AV_SAMPLE_FMT_S32},
      {"s16be", 16, 0, 0, 0, AV_CODEC_ID_PCM_S16BE, AV_SAMPLE_FMT_S16},
      {"u8", 8, 0, 0, M::eUnsigned, AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8},
      {"s24be", 24, 0, 0, 0, AV_CODEC_ID_PCM_S24BE, AV_SAMPLE_FMT_S32},
  };
  const u32 n = 1920;
  // 977 is odd, so the 1920 values of a channel are all different modulo 65536 and spread over the
  // full range from -32768 to 32767. Errors in sign, in byte order or at the extremes therefore
  // show.
  const Bytes input = Pcm16(n, 2, [](u32 s, u32 c) { return int((s * 977 + c * 12345) % 65536) - 32768; }, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    ASSERT_TRUE(m.CreateOutputTrack(2, c.bits, 48000, c.front, c.back, c.flags, kNone, kNone));
    m.StartFrame();
    ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), n, 0, 2, 16, 48000, 0, 0, M::eLsbFirst, 0));
    // Not const, because the packet below needs a writable pointer. The packet borrows these
    // bytes, so the vector has to live until they have been sent.
    Bytes ours = TrackBytes(m, 0);

    const AVCodec* codec = avcodec_find_decoder(c.codec);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 48000;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    pkt->data = ours.data();
    pkt->size = int(ours.size());
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
    ASSERT_EQ(frame->nb_samples, int(n));
    ASSERT_EQ(frame->format, c.format);
    const int bytes = av_get_bytes_per_sample(c.format);

    SwrContext* swr = nullptr;
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    // Layout and rate are equal on both sides, so the sample format is all that is converted. No
    // resampling delay arises, and swr_convert must return all n samples in its single call.
    ASSERT_EQ(swr_alloc_set_opts2(&swr, &stereo, c.format, 48000, &stereo, AV_SAMPLE_FMT_S16, 48000, 0, nullptr), 0);
    ASSERT_EQ(swr_init(swr), 0);
    Bytes reference(n * 2 * size_t(bytes));
    u8* out[1] = {reference.data()};
    // AV_SAMPLE_FMT_S16 means the host's own byte order. The input was written little-endian, so
    // this comparison assumes a little-endian host.
    const u8* in[1] = {input.data()};
    ASSERT_EQ(swr_convert(swr, out, int(n), in, int(n)), int(n));
    EXPECT_EQ(std::memcmp(frame->data[0], reference.data(), reference.size()), 0);

    swr_free(&swr);
    av_frame_free(&frame);
    // The packet never owned the vector's memory. Its pointer is taken back so that nothing refers
    // to the vector when the packet is freed.
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
}

// Output channels are numbered through the tracks in order of creation: track 0 holds outputs 0
// and 1, track 1 holds 2 and 3. The map starts as identity, and MapChannel(2, 0) makes the second
// track begin with a copy of input 0. Output 3 still asks for input 3, which a stereo input does
// not have, so it must be silent.
TEST(AudioMapperTest, ChannelMapAcrossTracks) {
  M m;
  Recorder log(eLogError);
  ASSERT_TRUE(m.CreateOutputTrack(2, 16, 48000, 0, 0, 0, kNone, kNone));
  ASSERT_TRUE(m.CreateOutputTrack(2, 16, 48000, 0, 0, 0, kNone, kNone));
  EXPECT_TRUE(m.MapChannel(2, 0));
  EXPECT_FALSE(m.MapChannel(16, 0));
  EXPECT_FALSE(m.MapChannel(1, -1));
  EXPECT_EQ(log.m_Lines, (std::vector<std::string>{
                             "Error: MapChannel: Output channel 16 or input channel 0 out of range",
                             "Error: MapChannel: Output channel 1 or input channel -1 out of range"}));
  // Entry 1 is still 1, which shows that the refused calls changed nothing; entry 2 holds the one
  // accepted change.
  const u32 expectedMap[16] = {0, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(m.m_ChannelMap, expectedMap, sizeof expectedMap), 0);
  const Bytes input = Pcm16(4, 2, [](u32 s, u32 c) { return int(100 * (c + 1) + s); }, false);
  m.StartFrame();
  ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), 4, 0, 2, 16, 48000, 0, 0, 0, 0));
  const Bytes first = TrackBytes(m, 0), second = TrackBytes(m, 1);
  for (u32 s = 0; s < 4; ++s) {
    EXPECT_EQ(Be16(&first[s * 4]), int(100 + s));      // output 0: input 0
    EXPECT_EQ(Be16(&first[s * 4 + 2]), int(200 + s));  // output 1: input 1
    EXPECT_EQ(Be16(&second[s * 4]), int(100 + s));     // output 2: input 0
    EXPECT_EQ(Be16(&second[s * 4 + 2]), 0);            // output 3: input 3, absent
  }
}

// At 48 kHz five 29.97 fps frames last 8008 samples, and both rows of counts add up to that: 3 x
// 1602 + 2 x 1601, and 1600 + 4 x 1602. The plain track reaches its count by repeating a sample.
// The DV track gives out 1600 of its first 1602 samples and carries two, so frame 2 has 2 + 1602
// at hand, writes 1602 and carries two again.
TEST(AudioMapperTest, NtscSequences) {
  struct Case {
    const char* name;
    u32 flags, samples;
    u32 counts[5];
  } cases[] = {
      {"29.97 from 1601", M::eNtsc, 1601, {1602, 1601, 1602, 1601, 1602}},
      {"DV from 1602", M::eNtsc | M::eDv, 1602, {1600, 1602, 1602, 1602, 1602}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    Recorder log(eLogError);
    ASSERT_TRUE(m.CreateOutputTrack(1, 16, 48000, 0, 0, c.flags, kNone, kNone));
    // Keeps the previous frame's input rather than its output, since the carried samples are the
    // last two that went in.
    std::vector<int> previous;
    for (int f = 0; f < 5; ++f) {
      SCOPED_TRACE(f + 1);
      // Frames are 3000 apart while none has more than 1602 samples, so no value occurs in two
      // frames and a carried sample can be told from a new one. The largest, 13601, fits 16 bits.
      auto value = [&](u32 s, u32) { return int(f * 3000 + s); };
      const Bytes input = Pcm16(c.samples, 1, value, false);
      m.StartFrame();
      ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), c.samples, 0, 1, 16, 48000, 0, 0, 0, 0));
      ASSERT_EQ(m.m_Tracks[0].m_FrameSamples, c.counts[f]);
      const Bytes out = TrackBytes(m, 0);
      ASSERT_EQ(out.size(), c.counts[f] * 2);
      if (!(c.flags & M::eDv)) {
        // Positions 1, 3 and 5 repeat the frame's first sample.
        const bool doubled = f % 2 == 0;
        EXPECT_EQ(Be16(&out[0]), value(0, 0));
        // With a repeated first sample the second output is input 0 again; without it, input 1.
        // Either way the frame must end on its last input sample, so nothing is dropped to make
        // room.
        EXPECT_EQ(Be16(&out[2]), value(doubled ? 0 : 1, 0));
        EXPECT_EQ(Be16(&out[out.size() - 2]), value(c.samples - 1, 0));
      } else {
        // Two samples held over each frame, output first in the next.
        const u32 carried = f == 0 ? 0 : 2;
        if (carried) {
          EXPECT_EQ(Be16(&out[0]), previous[c.samples - 2]);
          EXPECT_EQ(Be16(&out[2]), previous[c.samples - 1]);
        }
        EXPECT_EQ(Be16(&out[carried * 2]), value(0, 0));
        // The last sample written is input 1599 of 0 to 1601, because 1600 and 1601 are held for
        // the next frame. This is true of the first frame too, which writes fewer samples but has
        // nothing carried in.
        EXPECT_EQ(Be16(&out[out.size() - 2]), value(c.samples - 3, 0));
        EXPECT_EQ(m.m_Carry[0].size(), 2u);
      }
      previous.clear();
      for (u32 s = 0; s < c.samples; ++s) previous.push_back(value(s, 0));
    }
  }
  // The duplicating warnings stop after the budget of 10.
  M m;
  // Each frame of 1600 falls short of its 1602 or 1601, so all 30 frames duplicate samples and
  // have cause to warn. Exactly 10 lines prove the limit.
  Recorder log(eLogWarning);
  ASSERT_TRUE(m.CreateOutputTrack(1, 16, 48000, 0, 0, M::eNtsc, kNone, kNone));
  const Bytes input = Pcm16(1600, 1, [](u32 s, u32) { return int(s); }, false);
  for (int f = 0; f < 30; ++f) {
    m.StartFrame();
    ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), 1600, 0, 1, 16, 48000, 0, 0, 0, 0));
  }
  ASSERT_EQ(log.m_Lines.size(), 10u);
  EXPECT_EQ(log.m_Lines[0],
            "Warning: AddInputTrack: Duplicating 2 of (0+) 1600 NTSC audio samples, sequence number 1, frame 1, input "
            "channel 1");
}

// Going from 48 to 32 kHz turns 1920 samples into 1280, with a step of 1.5 input samples. Output 0
// lies at position -1, the last sample of the frame before, or zero when there is none. The mapper
// is therefore made outside the loop: its state must pass from frame to frame.
TEST(AudioMapperTest, ResamplingStartsFromThePreviousFramesLastSample) {
  M m;
  ASSERT_TRUE(m.CreateOutputTrack(1, 16, 32000, 0, 0, 0, kNone, kNone));
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    // Slope 3 gives 3 x (1.5 j - 1) = 4.5 j - 3 at output j. The jump of 7000 between the frames
    // shows where output 0 comes from: it must be 5757, the old frame's end, and not a value near
    // 7000. The highest sample, 12757, stays within 16 bits.
    const Bytes input = Pcm16(1920, 1, [&](u32 s, u32) { return int(3 * s) + f * 7000; }, false);
    m.StartFrame();
    ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), 1920, 0, 1, 16, 48000, 0, 0, 0, 0));
    const Bytes out = TrackBytes(m, 0);
    ASSERT_EQ(out.size(), 1280u * 2);
    EXPECT_EQ(Be16(&out[0]), f == 0 ? 0 : 3 * 1919);
    // A ramp stays a ramp: output j lies at input position 1.5 j - 1.
    for (u32 j = 1; j < 1280; ++j) ASSERT_NEAR(Be16(&out[j * 2]), 4.5 * j - 3 + f * 7000, 1.0) << j;
  }
}

TEST(AudioMapperTest, MetersAndTheirInterface) {
  M m;
  m.m_Metering = true;
  ASSERT_TRUE(m.CreateOutputTrack(2, 16, 48000, 0, 0, 0, kNone, kNone));
  // Constant channels make the expected average simply the magnitude of the value, whatever length
  // is measured. The negative one shows that the sign is removed before averaging, not after.
  const Bytes input = Pcm16(1920, 2, [](u32, u32 c) { return c ? 5000 : -1234; }, false);
  m.StartFrame();
  ASSERT_TRUE(m.AddInputTrack(input.data(), u32(input.size()), 1920, 0, 2, 16, 48000, 0, 0, 0, 0));
  EXPECT_EQ(m.GetAverage(0), 1234u);
  EXPECT_EQ(m.GetAverage(1), 5000u);
  // The channel map has entries 0 to 15, so 16 is the first number out of range; it must read as
  // zero.
  EXPECT_EQ(m.GetAverage(16), 0u);

  struct Case {
    u8 metering;
    int value;
  } cases[] = {{1, -1234}, {1, 20000}, {0, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZK_AUDIO_MAPPER* h = ZK_AUDIO_MAPPER_INIT(c.metering);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 1, 16, 1, 0, 0, 0, 48000), 1);
    const Bytes mono = Pcm16(1920, 1, [&](u32, u32) { return c.value; }, true);
    ASSERT_EQ(ZK_AUDIO_MAPPER_SET_FRAME(h, 1, 16, mono.data(), u32(mono.size()), 1920, 1, 0, 0, 48000), 1);
    // Starts at a value that is neither 0 nor 1, so the checks below fail if the call leaves it
    // unwritten.
    u8 over = 7;
    f32 dB = 0;
    const u16 meter = ZK_AUDIO_MAPPER_GET_METERFORTRACK(h, 0, &over, &dB);
    if (!c.metering) {
      // With metering off even a loud input reads as the bottom of the scale, -51 dB and 0, and
      // does not set the over flag.
      EXPECT_EQ(meter, 0);
      EXPECT_FLOAT_EQ(dB, -51.0f);
      EXPECT_EQ(over, 0);
    } else {
      // 0 dB is set at a magnitude of 11626, and the meter maps -51 to +9 dB onto 0 to 255. For
      // -1234 the level is about -19.48 dB, so the meter is 31.52 x 4.25, cut to 133. For 20000 it
      // is about 4.71 dB, giving 236, and being above 0 dB it sets the over flag.
      const double level = 20 * std::log10(std::abs(c.value) / 11626.0);
      EXPECT_NEAR(dB, level, 0.01);
      EXPECT_EQ(meter, u16((level + 51) * 255 / 60));
      EXPECT_EQ(over, level > 0 ? 1 : 0);
    }
    // Erase keeps the handle's metering.
    ZK_AUDIO_MAPPER_ERASE(h);
    EXPECT_EQ(h->mapper->m_Metering, c.metering != 0);
    ZK_AUDIO_MAPPER_KILL(&h);
    EXPECT_EQ(h, nullptr);
  }
}

// ---- AES3 and D10 ----------------------------------------------------------

// The catalogue's CRC-8/AES by bits: polynomial 0x1D, initial 0xFF, no final
// XOR, reflected (least significant bit first) or not.
u8 BitwiseCrc8(const u8* p, size_t n, bool reflected) {
  if (reflected) {
    u8 r = 0xFF;
    for (size_t i = 0; i < n; ++i) {
      r ^= p[i];
      // 0xB8 is 0x1D with its bits reversed, as needed when the register shifts right and the bit
      // leaving it is the lowest. The other branch tests the top bit and shifts left, and its u8
      // cast drops the bit that was pushed out.
      for (int b = 0; b < 8; ++b) r = (r & 1) ? u8((r >> 1) ^ 0xB8) : u8(r >> 1);
    }
    return r;
  }
  u8 r = 0xFF;
  for (size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int b = 0; b < 8; ++b) r = (r & 0x80) ? u8((r << 1) ^ 0x1D) : u8(r << 1);
  }
  return r;
}

// AES3 sub-frames, LSB First: channel number in bits 0-2, block start in bit
// 3, 24 audio bits from bit 4, the channel-status bit in bit 30.
Bytes Aes3(u32 samples, u32 channels, const std::function<int(u32, u32)>& audio, const u8* status, u32 blockStart) {
  Bytes b(samples * channels * 4);
  for (u32 s = 0; s < samples; ++s)
    for (u32 c = 0; c < channels; ++c) {
      // The channel number must stay below 8 to keep clear of the block-start bit. The audio is
      // masked to 24 bits so that a negative or large value cannot reach bits 28 and up. Bits 28,
      // 29 and 31 stay zero.
      u32 word = c | (u32(audio(s, c)) & 0xFFFFFF) << 4;
      // Sub-frames ahead of blockStart carry no status, as when a recording begins in the middle
      // of a block. A null status gives a stream with no block start at all.
      if (status && s >= blockStart) {
        // A block takes 192 samples and carries one status bit per sample, 24 bytes with the
        // lowest bit first. With blockStart 10, sample 210 has k = 200 % 192 = 8, which is bit 0
        // of byte 1. Every channel gets the same status.
        const u32 k = (s - blockStart) % 192;
        if (k == 0) word |= 0x08;
        if ((status[k / 8] >> (k % 8)) & 1) word |= 1u << 30;
      }
      for (int i = 0; i < 4; ++i) b[(s * channels + c) * 4 + i] = u8(word >> (8 * i));
    }
  return b;
}

std::vector<std::string> StatusLines(const Recorder& log, const std::string& side) {
  std::vector<std::string> r;
  // Keeps just the text after " : ", the status bytes in hex. Without the side and channel in
  // front, the lines of a writer and a reader can be compared directly. The recorder has to take
  // debug lines, or nothing is found.
  for (const std::string& l : log.Matching("Debug: AddInputTrack: AES-3 Channel Status for " + side))
    r.push_back(l.substr(l.find(" : ") + 3));
  return r;
}

// Checks the reference function against known results for the digits 1 to 9, since the AES3 tests
// below take their expected CRCs from it.
TEST(AudioMapperTest, CrcCheckValues) {
  const u8 text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(BitwiseCrc8(text, 9, true), 0x97);
  EXPECT_EQ(BitwiseCrc8(text, 9, false), 0xB4);
}

// Our own AES3 and D10 output read back by a mapper: the status bytes equal
// what was written and the CRC check passes.
TEST(AudioMapperTest, OwnAes3AndD10OutputReadsBackClean) {
  struct Case {
    const char* name;
    u32 channels, flags;
    int header;
    u32 statusChannels;  // channels the writer gave status
  } cases[] = {
      {"raw AES3", 2, M::eAes3 | M::eLsbFirst, 0, 2},
      {"D10 with Force Channels", 8, M::eAes3 | M::eD10 | M::eForceChannels | M::eLsbFirst, 4, 4},
  };
  const Bytes input = Pcm16(1920, 2, [](u32 s, u32 c) { return int(s * 13 + c * 999) - 16000; }, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both mappers live through the three frames, so state carried from one frame to the next is
    // tested as well. Each frame of 1920 samples holds exactly ten status blocks of 192.
    M writer, reader;
    Recorder log(eLogAll);
    const CDataArray header(c.header, 0);
    ASSERT_TRUE(writer.CreateOutputTrack(c.channels, 24, 48000, 4, 4, c.flags, header, kNone));
    ASSERT_TRUE(reader.CreateOutputTrack(2, 16, 48000, 0, 0, M::eLsbFirst, kNone, kNone));
    for (int f = 0; f < 3; ++f) {
      writer.StartFrame();
      ASSERT_TRUE(writer.AddInputTrack(input.data(), u32(input.size()), 1920, 0, 2, 16, 48000, 0, 0, M::eLsbFirst, 0));
      const Bytes aes = TrackBytes(writer, 0);
      if (c.header) {
        EXPECT_EQ(aes[0], 0x80);
        // The sample count stands lowest byte first in header bytes 1 and 2: 1920 is 0x0780, so
        // they are 80 07.
        EXPECT_EQ(aes[1] | aes[2] << 8, 1920);
        EXPECT_EQ(aes[3], 0x0F);  // valid: the group of four
      }
      // Writer and reader log to the same recorder. The writer's lines are taken out and the log
      // cleared before the reader runs, or the checks on the reader would see both.
      const std::vector<std::string> written = StatusLines(log, "output");
      log.m_Lines.clear();
      reader.StartFrame();
      ASSERT_TRUE(reader.AddInputTrack(aes.data(), u32(aes.size()), 1920, 0, c.channels, 24, 48000, 4, 4, c.flags,
                                       u32(c.header)));
      // The message after << is evaluated only when the check fails, so front() is never called on
      // an empty list.
      EXPECT_TRUE(log.Matching("Warning").empty()) << log.Matching("Warning").front();
      const std::vector<std::string> read = StatusLines(log, "input");
      ASSERT_EQ(read.size(), c.statusChannels);
      ASSERT_EQ(written.size(), c.statusChannels);
      EXPECT_EQ(read, written);
      // The audio comes back as it went in.
      EXPECT_EQ(TrackBytes(reader, 0), input);
      log.m_Lines.clear();
    }
    // The status CRC is the reflected form over bytes 0-22.
    writer.StartFrame();
    writer.AddInputTrack(input.data(), u32(input.size()), 1920, 0, 2, 16, 48000, 0, 0, M::eLsbFirst, 0);
    const std::string hex = StatusLines(log, "output").at(0);
    u8 block[24];
    // A byte takes three characters in the line, two hex digits and a separator, so byte 5 starts
    // at character 15.
    for (int i = 0; i < 24; ++i) block[i] = u8(std::stoi(hex.substr(size_t(i) * 3, 2), nullptr, 16));
    EXPECT_EQ(block[23], BitwiseCrc8(block, 23, true));
  }
}

TEST(AudioMapperTest, Aes3InputChannelStatus) {
  // Professional, 48 kHz, 20-bit word length; CRC by the given form.
  auto status = [](u8 wordLength, bool reflected) {
    std::vector<u8> b(24, 0);
    b[0] = 0x81;
    b[2] = wordLength;
    b[22] = 0xE0;
    b[23] = BitwiseCrc8(b.data(), 23, reflected);
    return b;
  };
  // The first block declares 20 bits, against the 24 the input is described with. The second
  // agrees with the 24 bits but has the non-reflected CRC, so its one expected warning is about
  // the checksum.
  const std::vector<u8> twenty = status(0x28, true), older = status(0x2C, false);
  // The step is odd, so the lowest four bits keep changing and their clearing can be seen. The
  // highest value stays below 0x7FFFFF, so the samples are positive in 24 bits.
  auto audio = [](u32 s, u32) { return int(s * 4099 + 0x12345); };
  // A block has to be complete before it counts. In the late-start row 200 - 10 leaves 190 of its
  // 192 bits, so there is neither a CRC check nor a word length to apply, and the audio keeps its
  // 24 bits although the status says 20. In the row without a block start the 200 samples would
  // have had room for a whole block, and its absence is reported.
  struct Case {
    const char* name;
    const u8* status;
    u32 samples, blockStart;
    std::vector<std::string> warnings;
    bool lowBitsCleared;
  } cases[] = {
      {"20 bits for 24", twenty.data(), 1920, 0,
       {"Warning: AddInputTrack: AES-3 Channel Status sample bits 20 for input channel 1, frame 1 is not equal to "
        "specified sample bits 24"},
       true},
      {"block start too late", twenty.data(), 200, 10, {}, false},
      {"no block start", nullptr, 200, 0,
       {"Warning: AddInputTrack: Start of AES-3 Channel Status not found for input channel 1"}, false},
      {"older sender's CRC", older.data(), 1920, 5,
       {"Warning: AddInputTrack: AES-3 Channel Status CRC checksum " + ([&] {
          char t[8];
          std::snprintf(t, sizeof t, "%02Xh", older[23]);
          return std::string(t);
        })() + " for input channel 1, frame 1 not correct (using non-reflected algorithm), expected " + ([&] {
          char t[8];
          std::snprintf(t, sizeof t, "%02Xh", BitwiseCrc8(older.data(), 23, true));
          return std::string(t);
        })() + ", data : "},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    Recorder log(eLogError | eLogWarning);
    ASSERT_TRUE(m.CreateOutputTrack(1, 24, 48000, 0, 0, 0, kNone, kNone));
    const Bytes in = Aes3(c.samples, 1, audio, c.status, c.blockStart);
    m.StartFrame();
    ASSERT_TRUE(m.AddInputTrack(in.data(), u32(in.size()), c.samples, 0, 1, 24, 48000, 4, 4, M::eAes3 | M::eLsbFirst, 0));
    ASSERT_EQ(log.m_Lines.size(), c.warnings.size());
    // rfind with position 0 tests whether the line begins with the expected text. The CRC warning
    // goes on with the status bytes, which the table leaves out.
    for (size_t i = 0; i < c.warnings.size(); ++i) EXPECT_EQ(log.m_Lines[i].rfind(c.warnings[i], 0), 0u) << log.m_Lines[i];
    const Bytes out = TrackBytes(m, 0);
    for (u32 s = 0; s < c.samples; ++s) {
      const u32 v = u32(audio(s, 0)) & 0xFFFFFF;
      const u32 got = u32(out[s * 3] << 16 | out[s * 3 + 1] << 8 | out[s * 3 + 2]);
      // A declared word length of 20 clears the lowest 24 - 20 = 4 bits: the first sample 0x012345
      // comes out as 0x012340.
      ASSERT_EQ(got, c.lowBitsCleared ? (v & ~0xFu) : v) << s;
    }
  }
  // The sample-bits warning has a budget of 5, spent only while somebody
  // takes warnings.
  M m;
  ASSERT_TRUE(m.CreateOutputTrack(1, 24, 48000, 0, 0, 0, kNone, kNone));
  const Bytes in = Aes3(1920, 1, audio, twenty.data(), 0);
  // ASSERT_TRUE returns from the function it stands in, which must return void; here it leaves the
  // lambda only, and the test goes on.
  auto frames = [&](int count) {
    for (int f = 0; f < count; ++f) {
      m.StartFrame();
      ASSERT_TRUE(m.AddInputTrack(in.data(), u32(in.size()), 1920, 0, 1, 24, 48000, 4, 4, M::eAes3 | M::eLsbFirst, 0));
    }
  };
  {
    // While this recorder lives, warnings have no taker. The eight frames would use up the budget
    // of 5 if unseen warnings counted, and the second recorder would then get none.
    Recorder errorsOnly(eLogError);
    frames(8);
    EXPECT_TRUE(errorsOnly.m_Lines.empty());
  }
  Recorder log(eLogWarning);
  frames(8);
  EXPECT_EQ(log.m_Lines.size(), 5u);
}

TEST(AudioMapperTest, D10InvalidChannelsAreSkipped) {
  M m;
  Recorder log(eLogAll);
  ASSERT_TRUE(m.CreateOutputTrack(8, 16, 48000, 0, 0, 0, kNone, kNone));
  // The header gives 4 samples, lowest byte first, and the valid bits 0x0F, one for each of
  // channels 1 to 4.
  Bytes in = {0x80, 0x04, 0x00, 0x0F};
  // All eight channels carry sound, so silence on 5 to 8 can come only from their valid bits.
  // Channel c holds (c + 1) << 12 in 24 bits. The 16-bit output drops the low 8 bits, and the
  // sample number with them, so channel index 3 reads 0x004000 >> 8 = 64.
  const Bytes frames = Aes3(4, 8, [](u32 s, u32 c) { return int((c + 1) << 12 | s); }, nullptr, 0);
  in.insert(in.end(), frames.begin(), frames.end());
  m.StartFrame();
  ASSERT_TRUE(m.AddInputTrack(in.data(), u32(in.size()), 4, 0, 8, 24, 48000, 4, 4, M::eAes3 | M::eD10 | M::eLsbFirst, 4));
  EXPECT_EQ(log.Matching("Debug: AddInputTrack: AES3 valid bit"),
            (std::vector<std::string>{"Debug: AddInputTrack: AES3 valid bit not set for channel 5",
                                      "Debug: AddInputTrack: AES3 valid bit not set for channel 6",
                                      "Debug: AddInputTrack: AES3 valid bit not set for channel 7",
                                      "Debug: AddInputTrack: AES3 valid bit not set for channel 8"}));
  const Bytes out = TrackBytes(m, 0);
  for (u32 c = 0; c < 8; ++c) EXPECT_EQ(Be16(&out[c * 2]), c < 4 ? int(c + 1) << 4 : 0) << c;
}

// Each row breaks one rule of the input while the output track is valid, so the single error must
// come from AddInputTrack. In the short-data row 4 samples x 2 channels x 2 bytes need 16 bytes
// and 15 are given.
TEST(AudioMapperTest, InputRefusals) {
  struct Case {
    const char* name;
    u32 dataSize, samples, channels, bits, rate, front, flags;
    const char* error;
  } cases[] = {
      {"no bits", 64, 4, 2, 0, 48000, 0, 0, "Error: AddInputTrack: Invalid input sample bits 0"},
      {"AES3 in 2 bytes", 64, 4, 2, 16, 48000, 0, M::eAes3,
       "Error: AddInputTrack: AES3 audio with sample size of 2 bytes is invalid, should always be 4 bytes, 32 bits"},
      {"raw AES3 3 channels", 64, 4, 3, 24, 48000, 8, M::eAes3,
       "Error: AddInputTrack: Raw AES3 audio can not have more than 2 channels, 3 specified"},
      {"D10 44100 Hz", 256, 4, 8, 24, 44100, 8, M::eAes3 | M::eD10,
       "Error: AddInputTrack: D10-AES3 audio must have sample rate 48000, 44100 specified"},
      {"D10 9 channels", 2048, 4, 9, 24, 48000, 8, M::eAes3 | M::eD10,
       "Error: AddInputTrack: D10-AES3 audio can not have more than 8 channels, 9 specified"},
      {"short data", 15, 4, 2, 16, 48000, 0, 0, "Error: AddInputTrack: Data contains 15 bytes, 16 required"},
      // 0x40000001 x 8 bytes wraps to 8 in 32 bits.
      {"count past 32 bits", 64, 0x40000001, 4, 16, 48000, 0, 0,
       "Error: AddInputTrack: Data contains 64 bytes, 8589934600 required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    Recorder log(eLogError);
    ASSERT_TRUE(m.CreateOutputTrack(2, 16, 48000, 0, 0, 0, kNone, kNone));
    std::vector<u8> data(c.dataSize, 0);
    m.StartFrame();
    EXPECT_FALSE(m.AddInputTrack(data.data(), c.dataSize, c.samples, 0, c.channels, c.bits, c.rate, c.front, 0,
                                 c.flags, 0));
    EXPECT_EQ(log.m_Lines, std::vector<std::string>{c.error});
    // The output is still empty: a refused input must not leave part of a frame behind.
    EXPECT_EQ(m.m_Tracks[0].m_Data.GetSize(), 0);
  }
  M m;
  Recorder log(eLogError);
  // There is no output track here either, yet the one error is about the missing data.
  EXPECT_FALSE(m.AddInputTrack(nullptr, 0, 0, 0, 1, 16, 48000, 0, 0, 0, 0));
  EXPECT_EQ(log.m_Lines, std::vector<std::string>{"Error: AddInputTrack: Empty data supplied"});
}

// ---- The function interface and DV -----------------------------------------

class AudioMapperDvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static zktest::TempDir dir;
    // Runs once for the whole suite. At 25 fps 0.04 seconds is a single frame, and the tests copy
    // it before changing it. The timecode 01:00:00:00 is what a test reads back when nothing has
    // overwritten it.
    Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=997:sample_rate=48000 -ac 2 -t 0.04 "
           "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ar 48000 -timecode 01:00:00:00 -f dv " +
           dir.str() + "/pal.dv");
    sPal = ReadFile(dir.str() + "/pal.dv");
  }
  // A failed ffmpeg run is caught here, ahead of every test, because the suite's setup does not
  // check the result. A PAL DV frame has 144000 bytes.
  void SetUp() override { ASSERT_EQ(sPal.size(), 144000u) << "ffmpeg made no PAL frame"; }
  std::string Path(const std::string& name) const { return m_Dir.str() + "/" + name; }
  // Reads out.dv in the test's own folder, so that file must be written first. The output goes
  // through a file, and csv=p=0 leaves the bare values, each ending in a newline.
  std::string Probe(const std::string& entries) {
    const std::string out = Path("probe.txt");
    EXPECT_EQ(zktest::RunShell("ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + Path("out.dv") + " > " +
                               out),
              0);
    const Bytes b = ReadFile(out);
    return std::string(b.begin(), b.end());
  }
  static Bytes sPal;
  zktest::TempDir m_Dir;
};
Bytes AudioMapperDvTest::sPal;

TEST_F(AudioMapperDvTest, HandleLifetimeAndFetches) {
  // Both a null argument and a pointer to a null handle must be accepted.
  ZK_AUDIO_MAPPER_KILL(nullptr);
  ZK_AUDIO_MAPPER* none = nullptr;
  ZK_AUDIO_MAPPER_KILL(&none);
  EXPECT_EQ(none, nullptr);

  ZK_AUDIO_MAPPER* h = ZK_AUDIO_MAPPER_INIT(0);
  ASSERT_NE(h, nullptr);
  Recorder log(eLogError);
  // The interface returns 1 even though the mapper refused the track. The refusal can be seen only
  // in the log and the track count.
  EXPECT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 0, 16, 1, 0, 0, 0, 48000), 1);
  EXPECT_EQ(h->mapper->m_Tracks.size(), 0u);
  // The 99 shows that a failed fetch writes 0 to the size and does not just leave it alone.
  u32 size = 99;
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(h, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(log.m_Lines, (std::vector<std::string>{"Error: CreateOutputTrack: Zero audio channels specified",
                                                   "Error: GetOutputTrack: Invalid track index 0"}));
  log.m_Lines.clear();

  ASSERT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 2, 16, 1, 0, 0, 0, 48000), 1);
  // The seventh argument makes this a DV track. It gets index 1, as tracks are numbered in the
  // order they were added.
  ASSERT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 2, 16, 0, 0, 0, 1, 48000), 1);
  const Bytes input = Pcm16(1920, 2, [](u32 s, u32 c) { return int(s * 5 + c); }, true);
  ASSERT_EQ(ZK_AUDIO_MAPPER_SET_FRAME(h, 2, 16, input.data(), u32(input.size()), 1920, 1, 0, 0, 48000), 1);
  EXPECT_EQ(h->frameSamples, 1920u);
  EXPECT_EQ(h->frameBits, 16);
  // A null destination reports the size only.
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(h, 0, nullptr, &size), 1);
  // 1920 samples x 2 channels x 2 bytes. This form is not told how large the destination is, so a
  // caller asks for the size first and supplies at least that much.
  EXPECT_EQ(size, 7680u);
  Bytes out(7680, 0xEE);
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(h, 0, out.data(), &size), 1);
  EXPECT_EQ(out, input);
  // The checked form refuses a short destination and says what it needs.
  Bytes shortOut(7679, 0xEE);
  size = 0;
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(h, 0, shortOut.data(), u32(shortOut.size()), &size), 0);
  EXPECT_EQ(size, 7680u);
  EXPECT_EQ(shortOut, Bytes(7679, 0xEE));
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(h, 0, out.data(), u32(out.size()), &size), 1);
  EXPECT_EQ(log.m_Lines, (std::vector<std::string>{
                             "Error: GetOutputTrack: Required audio data size 7680 for track 0 exceeds supplied "
                             "buffer size 7679"}));
  // A DV track can only be written into a frame.
  size = 99;
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(h, 1, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(h, 1, out.data(), u32(out.size()), &size), 0);
  EXPECT_EQ(size, 0u);
  // The buffer still holds track 0's samples, so the refused DV fetch wrote nothing to it.
  EXPECT_EQ(out, input);
  ZK_AUDIO_MAPPER_KILL(&h);
  EXPECT_EQ(h, nullptr);
}

TEST_F(AudioMapperDvTest, MuxedInDvIsReadByFfmpeg) {
  ZK_AUDIO_MAPPER* h = ZK_AUDIO_MAPPER_INIT(0);
  ASSERT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 2, 16, 0, 0, 0, 1, 48000), 1);
  const Bytes input = Pcm16(1920, 2, [](u32 s, u32 c) { return int(s * 17 + c * 3000) - 20000; }, true);
  ASSERT_EQ(ZK_AUDIO_MAPPER_SET_FRAME(h, 2, 16, input.data(), u32(input.size()), 1920, 1, 0, 0, 48000), 1);

  // Frames run from 0 to 24 at 25 fps, so a time with frame 25 cannot be stored: the audio goes
  // in, the call returns 1 and the old timecode stays. A size of 120000 does not fit the PAL
  // track, so the call returns 0 and must leave the frame untouched.
  struct Case {
    const char* name;
    u32 size;
    SMPTERec time;
    u8 result;
    const char* timecode;  // what ffprobe reads afterwards
  } cases[] = {
      {"written", 144000, SMPTE_MAKE(10, 20, 30, 12), 1, "10:20:30:12"},
      {"no 25 fps time", 144000, SMPTE_MAKE(10, 20, 30, 25), 1, "01:00:00:00"},
      {"wrong frame size", 120000, SMPTE_MAKE(10, 20, 30, 12), 0, "01:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a new copy, or the timecode written by the first would be found by the
    // others.
    Bytes frame = sPal;
    Recorder log(eLogError);
    EXPECT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_MUXED_IN_DV(h, 0, frame.data(), c.size, &c.time), c.result);
    if (!c.result) {
      EXPECT_TRUE(frame == sPal);
    }
    WriteFile(Path("out.dv"), frame);
    EXPECT_EQ(Probe("format_tags=timecode"), std::string(c.timecode) + "\n");
    if (!c.result) continue;
    ASSERT_EQ(Ffmpeg("-f dv -i " + Path("out.dv") + " -map 0:a:0 -f s16le -c:a pcm_s16le " + Path("a.raw")), 0);
    // DV stores 48 kHz, 16-bit audio uncompressed, so the samples must return bit for bit.
    EXPECT_EQ(ReadFile(Path("a.raw")), input);
  }
  ZK_AUDIO_MAPPER_KILL(&h);
}

TEST_F(AudioMapperDvTest, DvInputIsMapped) {
  // A PAL frame with known samples, read back through the DV input.
  const Bytes audio = Pcm16(1920, 2, [](u32 s, u32 c) { return int(s * 3 + c * 7) - 5000; }, false);
  Bytes frame = sPal;
  {
    CDigitalVideoFrame dv;
    ASSERT_TRUE(dv.InsertAudio(frame.data(), 144000, audio.data(), u32(audio.size()), 1920, 2, 16, 48000, 0, false));
  }
  ZK_AUDIO_MAPPER* h = ZK_AUDIO_MAPPER_INIT(1);
  // The fourth argument is 0 here, which gives big-endian output, so the result can be compared
  // directly with the big-endian samples put into the frame.
  ASSERT_EQ(ZK_AUDIO_MAPPER_ADD_OUTPUT(h, 2, 16, 0, 0, 0, 0, 48000), 1);
  Recorder log(eLogError | eLogWarning);
  // The stream layer gives 1 sample: the frame's count replaces it.
  ASSERT_EQ(ZK_AUDIO_MAPPER_SET_FRAME_AS_DV(h, 2, 16, frame.data(), 144000, 1, 48000), 1);
  EXPECT_EQ(log.m_Lines, (std::vector<std::string>{
                             "Warning: AddInputTrack: Extracted number of audio samples 1920 from DV frame not equal "
                             "to specified number 1"}));
  u32 size = 0;
  Bytes out(7680);
  ASSERT_EQ(ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(h, 0, out.data(), &size), 1);
  EXPECT_EQ(out, audio);
  // The handle was made with metering on, so sound must give a reading above zero. The over flag
  // and the dB value may be null when they are not wanted.
  EXPECT_GT(ZK_AUDIO_MAPPER_GET_METERFORTRACK(h, 0, nullptr, nullptr), 0);
  ZK_AUDIO_MAPPER_KILL(&h);
}

}  // namespace
