// The sound converter against the ffmpeg command line on the same samples:
// rates, channel counts and sample sizes, the companding and ADPCM codecs
// byte for byte, AAC both ways; the buffer-size rules, the information
// selectors and the records it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sndconv/sndconv.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::string;

SNDCONV_COMPONENT Record(OSTYPE format, u16 channels, u16 bits, u32 hz) {
  SNDCONV_COMPONENT c{};
  c.format = format;
  c.channels = channels;
  c.sampleSize = bits;
  c.sampleRate = hz == 96000 ? 0x77000000u : hz << 16;
  return c;
}

// Interleaved little-endian samples of `bytes` bytes each: two tones a
// channel at about half of full scale.
Bytes Tones(u32 channels, u32 frames, u32 bytes, u32 hz = 48000) {
  Bytes out(size_t(frames) * channels * bytes, '\0');
  for (u32 i = 0; i < frames; ++i)
    for (u32 c = 0; c < channels; ++c) {
      const f64 t = f64(i) / hz;
      const f64 v = 0.3 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * 3000.0 * t);
      const i64 s = i64(std::lround(v * f64((1ll << (8 * bytes - 1)) - 1)));
      for (u32 b = 0; b < bytes; ++b) out[(size_t(i) * channels + c) * bytes + b] = char(u8(s >> (8 * b)));
    }
  return out;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int Ffmpeg(const std::string& args) {
  return zktest::RunShell("ffmpeg -nostdin -hide_banner -loglevel error -y " + args);
}

// Runs the input through a converter in pieces of about `piece` bytes
// (the converter's own buffer size when 0), output buffers of the size it
// asks for, and returns everything it gave.
Bytes Convert(const SNDCONV_COMPONENT& in, const SNDCONV_COMPONENT& out, const Bytes& input, u32 piece = 0,
              const Bytes& params = "") {
  SNDCONV* c = nullptr;
  EXPECT_EQ(SNDCONV_OPEN(&in, &out, &c), 0);
  if (!c) return "";
  if (!params.empty()) {
    EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_PARAMS, params.data(), u32(params.size())), 0);
  }
  u32 frames = 0, inBytes = 0, outBytes = 0;
  EXPECT_EQ(SNDCONV_GET_BUFFER_SIZES(c, piece ? piece : 8192, &frames, &inBytes, &outBytes), 0);
  EXPECT_EQ(SNDCONV_BEGIN(c), 0);
  const u32 frameBytes = u32(in.channels) * (in.sampleSize / 8u);
  Bytes result, buffer(outBytes, '\0');
  for (size_t at = 0; at + frameBytes <= input.size();) {
    const u32 n = u32(std::min<size_t>(inBytes, input.size() - at)) / frameBytes;
    u32 gotFrames = 0, gotBytes = 0;
    EXPECT_EQ(SNDCONV_CONVERT(c, input.data() + at, n, buffer.data(), outBytes, &gotFrames, &gotBytes), 0);
    EXPECT_LE(gotBytes, outBytes);
    result.append(buffer.data(), gotBytes);
    at += size_t(n) * frameBytes;
  }
  SNDCONV_CLOSE(&c);
  EXPECT_EQ(c, nullptr);
  return result;
}

std::vector<i32> Samples16(const Bytes& b) {
  std::vector<i32> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = i16(u8(b[2 * i]) | u8(b[2 * i + 1]) << 8);
  return v;
}

// The largest difference over the samples both have.
i32 MaxDifference(const std::vector<i32>& a, const std::vector<i32>& b, size_t skip = 0) {
  i32 worst = 0;
  for (size_t i = skip; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Signal to noise of b against a, b taken `lag` samples later, in dB.
f64 Snr(const std::vector<i32>& a, const std::vector<i32>& b, size_t lag, size_t from) {
  f64 signal = 0, noise = 0;
  for (size_t i = from; i + lag < b.size() && i < a.size(); ++i) {
    signal += f64(a[i]) * a[i];
    noise += f64(a[i] - b[i + lag]) * (a[i] - b[i + lag]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

class SndconvTest : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  std::string Path(const std::string& name) const { return dir.str() + "/" + name; }
  void Write(const std::string& name, const Bytes& b) const { dir.Write(name, b); }
};

// PCM reshaped by the converter and by the command line from the same
// input: within one step of the 16-bit output (the two cut the stream at
// other places, so the resampler's rounding may differ by one).
TEST_F(SndconvTest, PcmMatchesTheCommandLine) {
  struct Case {
    const char* what;
    SNDCONV_COMPONENT in, out;
    const char* inArgs;
    const char* outArgs;
  } cases[] = {
      {"48 kHz 24-bit stereo to 44.1 kHz 16-bit", Record(FOURCC("sowt"), 2, 24, 48000),
       Record(FOURCC("sowt"), 2, 16, 44100), "-f s24le -ar 48000 -ac 2", "-f s16le -ar 44100 -ac 2"},
      {"stereo to mono", Record(FOURCC("sowt"), 2, 16, 48000), Record(FOURCC("sowt"), 1, 16, 48000),
       "-f s16le -ar 48000 -ac 2", "-f s16le -ac 1"},
      {"mono to four channels at 32 kHz", Record(FOURCC("sowt"), 1, 16, 48000), Record(FOURCC("sowt"), 4, 16, 32000),
       "-f s16le -ar 48000 -ac 1", "-f s16le -ac 4 -ar 32000"},
      {"96 kHz 32-bit to 48 kHz 16-bit", Record(FOURCC("sowt"), 2, 32, 96000), Record(FOURCC("sowt"), 2, 16, 48000),
       "-f s32le -ar 96000 -ac 2", "-f s16le -ar 48000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 inHz = SNDCONV_RATE_HZ(c.in.sampleRate);
    const Bytes input = Tones(c.in.channels, inHz / 2, c.in.sampleSize / 8, inHz);
    Write("in.raw", input);
    ASSERT_EQ(Ffmpeg(std::string(c.inArgs) + " -i " + Path("in.raw") + " " + c.outArgs + " " + Path("want.raw")), 0);
    const std::vector<i32> want = Samples16(ReadAll(Path("want.raw")));
    const std::vector<i32> got = Samples16(Convert(c.in, c.out, input, 3000));
    // Everything but the resampler's tail, which only the end of a file
    // flushes.
    EXPECT_GT(got.size(), want.size() * 98 / 100);
    EXPECT_LE(got.size(), want.size());
    EXPECT_LE(MaxDifference(want, got), 1);
  }
}

// The layouts of the same samples: byte order, offset binary and size.
TEST_F(SndconvTest, PcmLayoutsConvertExactly) {
  const Bytes sowt16 = Tones(2, 480, 2);
  Bytes twos16 = sowt16;
  for (size_t i = 0; i < twos16.size(); i += 2) std::swap(twos16[i], twos16[i + 1]);
  Bytes raw8, twos8;
  for (size_t i = 0; i < sowt16.size(); i += 2) {
    raw8.push_back(char(u8(sowt16[i + 1]) ^ 0x80));
    twos8.push_back(sowt16[i + 1]);
  }
  struct Case {
    OSTYPE from;
    u16 fromBits;
    const Bytes* input;
    OSTYPE to;
    u16 toBits;
    const Bytes* want;
  } cases[] = {
      {FOURCC("sowt"), 16, &sowt16, FOURCC("twos"), 16, &twos16}, {FOURCC("NONE"), 16, &twos16, FOURCC("sowt"), 16, &sowt16},
      {FOURCC("sowt"), 16, &sowt16, FOURCC("raw "), 8, &raw8},    {FOURCC("sowt"), 16, &sowt16, FOURCC("twos"), 8, &twos8},
      {FOURCC("NONE"), 8, &raw8, FOURCC("twos"), 8, &twos8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    EXPECT_EQ(Convert(Record(c.from, 2, c.fromBits, 48000), Record(c.to, 2, c.toBits, 48000), *c.input), *c.want);
  }
}

// The sound bytes of an AIFF-C file: its 'SSND' chunk after the offset
// and block-size words.
Bytes SoundChunk(const Bytes& file) {
  const size_t at = file.find("SSND");
  if (at == Bytes::npos || at + 16 > file.size()) return "";
  const u32 size = u32(u8(file[at + 4])) << 24 | u32(u8(file[at + 5])) << 16 | u32(u8(file[at + 6])) << 8 |
                   u8(file[at + 7]);
  return file.substr(at + 16, size - 8);
}

// mu-law, A-law and IMA ADPCM come out as the command line's encoders make
// them, byte for byte, and decode back as its decoders do.
TEST_F(SndconvTest, CodecsMatchTheCommandLine) {
  struct Case {
    OSTYPE format;
    const char* encode;  // output options of the command line
    const char* decode;  // input options to read the file back
    bool aiff;           // the stream sits in an AIFF-C file
  } cases[] = {
      {FOURCC("ulaw"), "-f mulaw", "-f mulaw -ar 48000 -ac 2", false},
      {FOURCC("alaw"), "-f alaw", "-f alaw -ar 48000 -ac 2", false},
      {FOURCC("ima4"), "-c:a adpcm_ima_qt -f aiff", "", true},
  };
  const Bytes input = Tones(2, 64 * 300, 2);
  Write("in.raw", input);
  const SNDCONV_COMPONENT pcm = Record(FOURCC("sowt"), 2, 16, 48000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encode);
    const SNDCONV_COMPONENT coded = Record(c.format, 2, 16, 48000);
    ASSERT_EQ(Ffmpeg("-f s16le -ar 48000 -ac 2 -i " + Path("in.raw") + " " + c.encode + " " + Path("want.bin")), 0);
    const Bytes file = ReadAll(Path("want.bin"));
    const Bytes want = c.aiff ? SoundChunk(file) : file;
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Convert(pcm, coded, input, 1000), want);
    // Back to PCM from pieces that cut packets in two.
    const Bytes back = Convert(coded, pcm, want, 1002);
    ASSERT_EQ(Ffmpeg(std::string(c.decode) + " -i " + Path("want.bin") + " -f s16le " + Path("back.raw")), 0);
    EXPECT_EQ(back, ReadAll(Path("back.raw")));
    EXPECT_EQ(back.size(), input.size());
    EXPECT_GT(Snr(Samples16(input), Samples16(back), 0, 0), 25.0);
  }
}

// AAC out is an ADTS stream the command line reads back as the tones,
// at the bit rate asked for; the command line's own AAC decodes here to
// its samples.
TEST_F(SndconvTest, AacBothWays) {
  const Bytes input = Tones(2, 24000, 2);
  const Bytes params("brat\x00\x01\x77\x00", 8);  // 96000
  const Bytes aac = Convert(Record(FOURCC("sowt"), 2, 16, 48000), Record(FOURCC("aac "), 2, 16, 48000), input,
                            10000, params);
  Write("ours.aac", aac);
  ASSERT_EQ(zktest::RunShell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 " +
                             Path("ours.aac") + " > " + Path("probe.txt")),
            0);
  EXPECT_EQ(ReadAll(Path("probe.txt")), "aac,48000,2\n");
  // Half a second at about 96 kbit/s, less the frames the encoder holds.
  EXPECT_GE(aac.size(), 6000u * 20 / 24);
  EXPECT_LE(aac.size(), 6000u * 11 / 10);
  ASSERT_EQ(Ffmpeg("-i " + Path("ours.aac") + " -f s16le " + Path("decoded.raw")), 0);
  const std::vector<i32> decoded = Samples16(ReadAll(Path("decoded.raw")));
  const std::vector<i32> original = Samples16(input);
  f64 best = -100;
  for (size_t lag = 0; lag <= 2 * 2048; lag += 2) best = std::max(best, Snr(original, decoded, lag, 2 * 4096));
  EXPECT_GT(best, 20.0);

  Write("in.raw", input);
  ASSERT_EQ(Ffmpeg("-f s16le -ar 48000 -ac 2 -i " + Path("in.raw") + " -c:a aac -f adts " + Path("theirs.aac")), 0);
  ASSERT_EQ(Ffmpeg("-i " + Path("theirs.aac") + " -f s16le " + Path("want.raw")), 0);
  const std::vector<i32> want = Samples16(ReadAll(Path("want.raw")));
  const Bytes theirs = ReadAll(Path("theirs.aac"));
  const std::vector<i32> got =
      Samples16(Convert(Record(FOURCC("aac "), 2, 16, 48000), Record(FOURCC("sowt"), 2, 16, 48000), theirs, 700));
  // All but the packet the parser holds until the next one starts.
  EXPECT_GE(got.size() + 2 * 1024, want.size());
  EXPECT_LE(MaxDifference(want, got), 1);
}

TEST_F(SndconvTest, BufferSizes) {
  struct Case {
    const char* what;
    SNDCONV_COMPONENT in, out;
    u32 ask;
    i32 result;
    u32 frames, bytes;
  } cases[] = {
      {"PCM takes whole frames", Record(FOURCC("sowt"), 2, 24, 48000), Record(FOURCC("twos"), 2, 16, 48000), 1001, 0,
       166, 996},
      {"AAC takes whole codec frames", Record(FOURCC("sowt"), 2, 16, 48000), Record(FOURCC("aac "), 2, 16, 48000),
       7680, 0, 1024, 4096},
      {"shorter than an AAC frame", Record(FOURCC("sowt"), 2, 16, 48000), Record(FOURCC("aac "), 2, 16, 48000), 2000,
       SNDCONV_ERR_BUFFER, 1024, 4096},
      {"AAC frame at another rate", Record(FOURCC("sowt"), 1, 16, 48000), Record(FOURCC("aac "), 1, 16, 24000), 5000,
       0, 2500, 5000},
      {"shorter than an IMA packet", Record(FOURCC("sowt"), 2, 16, 48000), Record(FOURCC("ima4"), 2, 16, 48000), 200,
       SNDCONV_ERR_BUFFER, 64, 256},
      {"IMA input in whole packets", Record(FOURCC("ima4"), 2, 16, 48000), Record(FOURCC("sowt"), 2, 16, 48000), 1000,
       0, 14 * 64, 14 * 68},
      {"IMA input shorter than a packet", Record(FOURCC("ima4"), 2, 16, 48000), Record(FOURCC("sowt"), 2, 16, 48000),
       60, SNDCONV_ERR_BUFFER, 64, 68},
      {"mu-law input", Record(FOURCC("ulaw"), 2, 16, 48000), Record(FOURCC("sowt"), 2, 16, 48000), 1001, 0, 500,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SNDCONV* conv = nullptr;
    ASSERT_EQ(SNDCONV_OPEN(&c.in, &c.out, &conv), 0);
    u32 frames = 0, bytes = 0, out = 0;
    EXPECT_EQ(SNDCONV_GET_BUFFER_SIZES(conv, c.ask, &frames, &bytes, &out), c.result);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_GT(out, 0u);
    SNDCONV_CLOSE(&conv);
  }
}

// Output beyond the caller's buffer waits and comes first the next time:
// small buffers give the same stream as large ones.
TEST_F(SndconvTest, OutputThatDoesNotFitWaits) {
  const SNDCONV_COMPONENT in = Record(FOURCC("ima4"), 1, 16, 48000), out = Record(FOURCC("sowt"), 1, 16, 48000);
  const Bytes ima = Convert(out, in, Tones(1, 64 * 40, 2));
  const Bytes whole = Convert(in, out, ima);
  SNDCONV* c = nullptr;
  ASSERT_EQ(SNDCONV_OPEN(&in, &out, &c), 0);
  ASSERT_EQ(SNDCONV_BEGIN(c), 0);
  Bytes pieces, buffer(100, '\0');
  u32 frames = 0, bytes = 0;
  EXPECT_EQ(SNDCONV_CONVERT(c, ima.data(), u32(ima.size() / 2), buffer.data(), 100, &frames, &bytes), 0);
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(frames, 50u);
  pieces.append(buffer.data(), bytes);
  do {
    EXPECT_EQ(SNDCONV_CONVERT(c, nullptr, 0, buffer.data(), 100, &frames, &bytes), 0);
    pieces.append(buffer.data(), bytes);
  } while (bytes);
  EXPECT_EQ(pieces, whole);
  SNDCONV_CLOSE(&c);
}

TEST_F(SndconvTest, InformationAndRefusals) {
  const SNDCONV_COMPONENT pcm = Record(FOURCC("sowt"), 2, 16, 48000);
  struct Bad {
    const char* what;
    SNDCONV_COMPONENT in, out;
  } bad[] = {
      {"unknown format", pcm, Record(FOURCC("MPA3"), 2, 16, 48000)},
      {"no channels", Record(FOURCC("sowt"), 0, 16, 48000), pcm},
      {"nine channels", pcm, Record(FOURCC("twos"), 9, 16, 48000)},
      {"12-bit PCM", Record(FOURCC("twos"), 2, 12, 48000), pcm},
      {"16-bit 'raw '", Record(FOURCC("raw "), 2, 16, 48000), pcm},
      {"no rate", pcm, Record(FOURCC("twos"), 2, 16, 0)},
      {"AAC at 30 kHz", pcm, Record(FOURCC("aac "), 2, 16, 30000)},
      {"AAC of 7 channels", pcm, Record(FOURCC("aac "), 7, 16, 48000)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    SNDCONV* c = reinterpret_cast<SNDCONV*>(1);
    EXPECT_EQ(SNDCONV_OPEN(&b.in, &b.out, &c), SNDCONV_ERR_BAD_FORMAT);
    EXPECT_EQ(c, nullptr);
  }

  const SNDCONV_COMPONENT aac = Record(FOURCC("aac "), 2, 16, 48000);
  SNDCONV* c = nullptr;
  ASSERT_EQ(SNDCONV_OPEN(&pcm, &aac, &c), 0);
  u8 info[16] = {};
  u32 size = 0;
  ASSERT_EQ(SNDCONV_GET_INFO(c, SNDCONV_INFO_PARAMS, info, sizeof info, &size), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), size), Bytes("brat\x00\x01\xF4\x00", 8));  // 128000
  EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_PARAMS, "brat\x00\x00\x00\x01", 8), SNDCONV_ERR_PARAM);
  EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_PARAMS, "brat\x00", 5), SNDCONV_ERR_PARAM);
  EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_PARAMS, "xxxx\x00\x00\x00\x01" "brat\x00\x01\x77\x00", 16), 0);
  ASSERT_EQ(SNDCONV_GET_INFO(c, SNDCONV_INFO_PARAMS_WAVE, info, sizeof info, &size), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), size), Bytes("brat\x00\x01\x77\x00", 8));
  const u16 mono = 1;
  EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_CHANNELS, &mono, 2), 0);
  u16 channels = 0;
  EXPECT_EQ(SNDCONV_GET_INFO(c, SNDCONV_INFO_CHANNELS, &channels, 2, &size), 0);
  EXPECT_EQ(channels, 1);
  u32 dialog = 7;
  EXPECT_EQ(SNDCONV_GET_INFO(c, SNDCONV_INFO_OPTIONS, &dialog, 4, &size), 0);
  EXPECT_EQ(dialog, 0u);
  EXPECT_EQ(SNDCONV_SET_INFO(c, FOURCC("what"), &mono, 2), SNDCONV_ERR_UNKNOWN_INFO);
  EXPECT_EQ(SNDCONV_GET_INFO(c, FOURCC("what"), info, sizeof info, &size), SNDCONV_ERR_UNKNOWN_INFO);
  u8 out[64];
  u32 frames = 0, bytes = 0;
  EXPECT_EQ(SNDCONV_CONVERT(c, info, 1, out, sizeof out, &frames, &bytes), SNDCONV_ERR_PARAM);
  ASSERT_EQ(SNDCONV_BEGIN(c), 0);
  EXPECT_EQ(SNDCONV_BEGIN(c), SNDCONV_ERR_PARAM);
  EXPECT_EQ(SNDCONV_SET_INFO(c, SNDCONV_INFO_CHANNELS, &mono, 2), SNDCONV_ERR_PARAM);
  SNDCONV_CLOSE(&c);

  u16 count = 0;
  const SNDCONV_COMPRESSOR* list = SNDCONV_COMPRESSORS(&count);
  ASSERT_EQ(count, 4);
  for (u16 i = 0; i < count; ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_LE(std::strlen(list[i].name), 33u);
    // Every compressor listed opens from 16-bit stereo.
    const SNDCONV_COMPONENT out = Record(list[i].format, 2, 16, 48000);
    ASSERT_EQ(SNDCONV_OPEN(&pcm, &out, &c), 0);
    EXPECT_EQ(SNDCONV_BEGIN(c), 0);
    SNDCONV_CLOSE(&c);
  }
}

}  // namespace
