// The MPEG-2 analyser against ffmpeg's own header trace, and the video
// distributor's walk through a group of pictures with a scripted owner and
// decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/classes/logrouter.h"
#include "media/video/mpeganalyser.h"
#include "media/video/videodistributor.h"
#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

using A = CMpegAnalyser;

// ffmpeg's trace of each packet's headers before its first slice: one map
// "Section.field" -> value per packet.
std::vector<std::map<std::string, long long>> TraceHeaders(const std::string& path) {
  const std::string text =
      zktest::Capture("ffmpeg -hide_banner -i '" + path + "' -c:v copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<std::map<std::string, long long>> packets;
  std::istringstream in(text);
  std::string line, section;
  bool inSlices = true;
  while (std::getline(in, line)) {
    const size_t at = line.find("[trace_headers @");
    if (at == std::string::npos) continue;
    std::string rest = line.substr(line.find("] ", at) + 2);
    if (rest.rfind("Packet:", 0) == 0) {
      packets.emplace_back();
      inSlices = false;
      continue;
    }
    if (packets.empty() || inSlices) continue;
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) {
      section = rest;
      if (section == "Slice Header") inSlices = true;
      continue;
    }
    std::istringstream f(rest);
    std::string pos, name, bits, eq;
    long long value = 0;
    f >> pos >> name >> bits >> eq >> value;
    packets.back()[section + "." + name] = value;
  }
  return packets;
}

struct Records {
  A::CGroupOfPictures gop;
  A::CPictureHeader pic;
  A::CSequenceHeader seq;
  A::CSequenceExtension ext;
  A::CSequenceDisplayExtension disp;
  A::CQuantMatrixExtension quant;
  A::CPictureCodingExtension pce;
  bool Analyse(const A& a, const u8* d, u32 n) { return a.Analyse(d, n, &gop, &pic, &seq, &ext, &disp, &quant, &pce); }
};

// Every field the trace shows, compared with the analyser's records.
void ExpectSameAsTrace(const Records& r, const std::map<std::string, long long>& t, size_t packet) {
  SCOPED_TRACE("packet " + std::to_string(packet));
  auto has = [&](const std::string& k) { return t.count(k) != 0; };
  auto v = [&](const std::string& k) { return t.at(k); };
  EXPECT_EQ(r.seq.m_Present, has("Sequence Header.horizontal_size_value"));
  if (r.seq.m_Present) {
    EXPECT_EQ(r.seq.m_HorizontalSize & 0xFFF, v("Sequence Header.horizontal_size_value"));
    EXPECT_EQ(r.seq.m_VerticalSize & 0xFFF, v("Sequence Header.vertical_size_value"));
    static const u32 kAspect[][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
    const long long aspect = v("Sequence Header.aspect_ratio_information");
    EXPECT_EQ(r.seq.m_AspectNumerator, aspect < 5 ? kAspect[aspect][0] : 0);
    EXPECT_EQ(r.seq.m_AspectDenominator, aspect < 5 ? kAspect[aspect][1] : 0);
    static const u32 kRate[][2] = {{0, 0}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1},
                                   {60000, 1001}, {60, 1}};
    const long long rate = v("Sequence Header.frame_rate_code");
    EXPECT_EQ(r.seq.m_FrameRateNumerator, kRate[rate][0]);
    EXPECT_EQ(r.seq.m_FrameRateDenominator, kRate[rate][1]);
    EXPECT_EQ((r.seq.m_BitRate / 400) & 0x3FFFF, u64(v("Sequence Header.bit_rate_value")));
    EXPECT_EQ(r.seq.m_BitRate % 400, 0u);
    EXPECT_EQ(r.seq.m_VBVBufferSize & 0x3FF, v("Sequence Header.vbv_buffer_size_value"));
    EXPECT_EQ(r.seq.m_ConstrainedParameters, v("Sequence Header.constrained_parameters_flag"));
    EXPECT_EQ(r.seq.m_IntraMatrixLoaded, v("Sequence Header.load_intra_quantiser_matrix"));
    EXPECT_EQ(r.seq.m_NonIntraMatrixLoaded, v("Sequence Header.load_non_intra_quantiser_matrix"));
  }
  EXPECT_EQ(r.ext.m_Present, has("Sequence Extension.progressive_sequence"));
  if (r.ext.m_Present) {
    const long long pl = v("Sequence Extension.profile_and_level_indication");
    const u32 profile = (pl >> 4) & 7, level = pl & 15;
    if (pl & 0x80) {  // escaped, as ffmpeg's 4:2:2 profile is
      EXPECT_EQ(r.ext.m_Profile, A::eProfileEscaped) << pl;
      EXPECT_EQ(r.ext.m_Level, A::eLevelEscaped) << pl;
    } else {
      EXPECT_EQ(r.ext.m_Profile, profile - 1) << pl;
      const std::map<u32, u32> levels = {{4, A::eLevelHigh}, {6, A::eLevelHigh1440}, {8, A::eLevelMain},
                                         {10, A::eLevelLow}};
      EXPECT_EQ(r.ext.m_Level, levels.at(level));
    }
    EXPECT_EQ(r.ext.m_ProgressiveSequence, v("Sequence Extension.progressive_sequence"));
    EXPECT_EQ(r.ext.m_ChromaFormat, v("Sequence Extension.chroma_format") - 1);
    EXPECT_EQ(r.ext.m_HorizontalSizeExtension, v("Sequence Extension.horizontal_size_extension"));
    EXPECT_EQ(r.ext.m_VerticalSizeExtension, v("Sequence Extension.vertical_size_extension"));
    EXPECT_EQ(r.ext.m_BitRateExtension, v("Sequence Extension.bit_rate_extension"));
    EXPECT_EQ(r.ext.m_VBVBufferSizeExtension, v("Sequence Extension.vbv_buffer_size_extension"));
    EXPECT_EQ(r.ext.m_LowDelay, v("Sequence Extension.low_delay"));
    EXPECT_EQ(r.ext.m_FrameRateExtensionN, v("Sequence Extension.frame_rate_extension_n"));
    EXPECT_EQ(r.ext.m_FrameRateExtensionD, v("Sequence Extension.frame_rate_extension_d"));
    // The extension's bits widen the header's values.
    EXPECT_EQ(r.seq.m_BitRate / 400 >> 18, u64(v("Sequence Extension.bit_rate_extension")));
    EXPECT_EQ(r.seq.m_VBVBufferSize >> 10, v("Sequence Extension.vbv_buffer_size_extension"));
    EXPECT_EQ(r.seq.m_HorizontalSize >> 12, v("Sequence Extension.horizontal_size_extension"));
  }
  EXPECT_EQ(r.disp.m_Present, has("Sequence Display Extension.video_format"));
  if (r.disp.m_Present) {
    EXPECT_EQ(r.disp.m_VideoFormat, v("Sequence Display Extension.video_format"));
    EXPECT_EQ(r.disp.m_ColourDescription, v("Sequence Display Extension.colour_description"));
    if (r.disp.m_ColourDescription) {
      EXPECT_EQ(r.disp.m_ColourPrimaries, v("Sequence Display Extension.colour_primaries"));
      EXPECT_EQ(r.disp.m_TransferCharacteristics, v("Sequence Display Extension.transfer_characteristics"));
      EXPECT_EQ(r.disp.m_MatrixCoefficients, v("Sequence Display Extension.matrix_coefficients"));
    }
    EXPECT_EQ(r.disp.m_DisplayHorizontalSize, v("Sequence Display Extension.display_horizontal_size"));
    EXPECT_EQ(r.disp.m_DisplayVerticalSize, v("Sequence Display Extension.display_vertical_size"));
  }
  EXPECT_EQ(r.gop.m_Present, has("Group of Pictures Header.time_code"));
  if (r.gop.m_Present) {
    const long long tc = v("Group of Pictures Header.time_code");
    EXPECT_EQ(r.gop.m_DropFrame, (tc >> 24) & 1);
    EXPECT_EQ(r.gop.m_Hours, (tc >> 19) & 31);
    EXPECT_EQ(r.gop.m_Minutes, (tc >> 13) & 63);
    EXPECT_EQ(r.gop.m_Seconds, (tc >> 6) & 63);
    EXPECT_EQ(r.gop.m_Pictures, tc & 63);
    EXPECT_EQ(r.gop.m_ClosedGOP, v("Group of Pictures Header.closed_gop"));
    EXPECT_EQ(r.gop.m_BrokenLink, v("Group of Pictures Header.broken_link"));
  }
  ASSERT_TRUE(r.pic.m_Present);
  EXPECT_EQ(r.pic.m_TemporalReference, v("Picture Header.temporal_reference"));
  EXPECT_EQ(r.pic.m_PictureCodingType, v("Picture Header.picture_coding_type"));
  EXPECT_EQ(r.pic.m_VBVDelay, v("Picture Header.vbv_delay"));
  ASSERT_TRUE(r.pce.m_Present);
  const std::string pce = "Picture Coding Extension.";
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(r.pce.m_FCode[i][j], v(pce + "f_code[" + std::to_string(i) + "][" + std::to_string(j) + "]"));
  EXPECT_EQ(r.pce.m_IntraDCPrecision, 8 + v(pce + "intra_dc_precision"));
  EXPECT_EQ(r.pce.m_PictureStructure, v(pce + "picture_structure"));
  EXPECT_EQ(r.pce.m_TopFieldFirst, v(pce + "top_field_first"));
  EXPECT_EQ(r.pce.m_FramePredFrameDCT, v(pce + "frame_pred_frame_dct"));
  EXPECT_EQ(r.pce.m_ConcealmentMotionVectors, v(pce + "concealment_motion_vectors"));
  EXPECT_EQ(r.pce.m_QScaleType, v(pce + "q_scale_type"));
  EXPECT_EQ(r.pce.m_IntraVLCFormat, v(pce + "intra_vlc_format"));
  EXPECT_EQ(r.pce.m_AlternateScan, v(pce + "alternate_scan"));
  EXPECT_EQ(r.pce.m_RepeatFirstField, v(pce + "repeat_first_field"));
  EXPECT_EQ(r.pce.m_Chroma420Type, v(pce + "chroma_420_type"));
  EXPECT_EQ(r.pce.m_ProgressiveFrame, v(pce + "progressive_frame"));
  EXPECT_EQ(r.pce.m_CompositeDisplay, v(pce + "composite_display_flag"));
  const bool quant = has("Quant Matrix Extension.load_intra_quantiser_matrix");
  EXPECT_EQ(r.quant.m_Present, quant);
}

std::string Matrix(int base, int spread) {
  std::string m;
  for (int i = 0; i < 64; ++i) m += (i ? "," : "") + std::to_string(base + i % spread);
  return m;
}

class MpegAnalyserTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = dir.str() + "/" + name;
    EXPECT_EQ(zktest::RunShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 26 "
                               "-c:v mpeg2video -g 12 -bf 2 " + args + " '" + path + "'"),
              0);
    return path;
  }
  zktest::TempDir dir;
};

TEST_F(MpegAnalyserTest, EveryFieldEqualsFfmpegsTraceOfTheSameSample) {
  struct Clip {
    const char* name;
    std::string args;
  };
  const Clip clips[] = {
      // 4:2:0, open GOPs, progressive.
      {"open420.m2v", "-pix_fmt yuv420p"},
      // 4:2:2 interlaced, closed GOPs, loaded matrices, the display extension
      // with a colour description, a bit rate and VBV size that need the
      // sequence extension's bits.
      {"closed422.m2v",
       "-pix_fmt yuv422p -flags +cgop+ildct+ilme -sc_threshold 1000000000 -top 1 -intra_vlc 1 -alternate_scan 1 "
       "-non_linear_quant 1 -qmax 28 -seq_disp_ext always -video_format pal -color_primaries bt709 "
       "-color_trc bt709 -colorspace bt709 -b:v 120M -maxrate 120M -bufsize 30M -minrate 0 -intra_matrix " +
           Matrix(8, 40) + " -inter_matrix " + Matrix(16, 30)},
  };
  A analyser;
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, c.args);
    const zktest::AvClip clip = zktest::ReadClip(path);
    const auto trace = TraceHeaders(path);
    ASSERT_EQ(clip.packets.size(), 26u);
    ASSERT_EQ(trace.size(), clip.packets.size());
    std::set<u32> types;
    bool allClosed = true, sawMatrices = false, sawDisplay = false, sawRateExt = false;
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      Records r;
      const auto& d = clip.packets[i].data;
      ASSERT_TRUE(r.Analyse(analyser, d.data(), u32(d.size()))) << i;
      ExpectSameAsTrace(r, trace[i], i);
      types.insert(r.pic.m_PictureCodingType);
      if (r.gop.m_Present) allClosed &= r.gop.m_ClosedGOP;
      sawMatrices |= r.seq.m_IntraMatrixLoaded && r.seq.m_NonIntraMatrixLoaded;
      sawDisplay |= r.disp.m_ColourDescription;
      sawRateExt |= r.ext.m_BitRateExtension != 0 && r.ext.m_VBVBufferSizeExtension != 0;
    }
    EXPECT_EQ(types, (std::set<u32>{A::eI, A::eP, A::eB}));
    const bool closed = std::string(c.name) == "closed422.m2v";
    EXPECT_EQ(allClosed, closed);  // ffmpeg closes an open clip's first GOP only
    EXPECT_EQ(sawMatrices, closed);
    EXPECT_EQ(sawDisplay, closed);
    EXPECT_EQ(sawRateExt, closed);
  }
}

// A listener that keeps the analyser's and the distributor's lines.
class Lines : public CLogListener {
 public:
  explicit Lines(ELogBitmap levels) { CLogRouter::m_pLogRouter->SetAllCrossPoints(levels); }
  ~Lines() override { CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogError); }
  std::mutex lock;
  std::vector<std::string> lines;
  void Log(const void*, const CRealTime&, const char*, const char* caller, const char* text) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(std::string(caller) + ": " + text);
  }
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// Header bytes written by hand.
std::vector<u8> Bytes(std::initializer_list<int> b) { return std::vector<u8>(b.begin(), b.end()); }

TEST_F(MpegAnalyserTest, EdgeCasesOfTheHeaderWalk) {
  A analyser;
  Lines log(eLogAll);
  // An I picture of a GOP's first sample, from ffmpeg: true at the first slice.
  const zktest::AvClip clip = zktest::ReadClip(Make("i.m2v", "-pix_fmt yuv420p"));
  ASSERT_FALSE(clip.packets.empty());
  Records r;
  ASSERT_TRUE(r.Analyse(analyser, clip.packets[0].data.data(), u32(clip.packets[0].data.size())));
  EXPECT_EQ(r.pic.m_PictureCodingType, A::eI);
  EXPECT_TRUE(r.seq.m_Present && r.ext.m_Present && r.gop.m_Present && r.pce.m_Present);
  EXPECT_EQ(log.Count("MPEG Analyser: Analyse: Slice 01 Header at "), 1u);
  EXPECT_EQ(log.Count("MPEG Analyser: Analyse: Picture Header at "), 1u);
  EXPECT_EQ(log.Count("Type I-Frame"), 1u);
  EXPECT_EQ(log.Count("Analyse: Sequence Header at 0h, Size 352x288, AspectRatio 1:1, FrameRate 25/1"), 1u);
  EXPECT_EQ(log.Count("Analyse: Group Of Pictures Header at "), 1u);

  struct Case {
    const char* what;
    std::vector<u8> data;
    bool result;
    u32 type;  // picture type after a true answer
    const char* line;
  };
  // A P picture header: temporal reference 5, type 2, VBV delay 0xFFFF, then the f-code byte.
  const std::vector<u8> p = {0, 0, 1, 0x00, 0x01, 0x57, 0xFF, 0xF8, 0x80};
  auto cat = [](std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"under 4 bytes", Bytes({0, 0, 1}), true, A::eUnknownType, nullptr},
      {"no start code", Bytes({0, 1, 1, 0xB3, 0}), false, 0, "Analyse: Invalid header 00 01 01 B3 at position 0h"},
      {"padding between headers", cat(cat(p, Bytes({0})), Bytes({0, 0, 1, 1})), false, 0,
       "Analyse: Invalid header 00 00 00 01 at position 9h"},
      {"P picture then a slice", cat(p, Bytes({0, 0, 1, 1, 0x22})), true, A::eP, "Analyse: Slice 01 Header at 9h"},
      {"unknown header", Bytes({0, 0, 1, 0xB9, 0, 0}), false, 0, "Analyse: Unknown header 00 00 01 B9 at position 0h"},
      {"unknown extension", Bytes({0, 0, 1, 0xB5, 0x40, 0}), false, 0,
       "Analyse: Unknown Extension header 04 at position 0h"},
      {"user data to the next start code", cat(Bytes({0, 0, 1, 0xB2, 'a', 'b', 'c'}), p), true, A::eP,
       "Analyse: User Data at 0h, Size 3, Data 61 62 63"},
      {"user data to the end", Bytes({0, 0, 1, 0xB2, 'a', 'b', 'c', 0, 0}), true, A::eUnknownType,
       "Analyse: User Data at 0h, Size 5, Data 61 62 63 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    Records out;
    out.pic.m_PictureCodingType = 99;
    EXPECT_EQ(out.Analyse(analyser, c.data.data(), u32(c.data.size())), c.result);
    EXPECT_EQ(out.pic.m_PictureCodingType, c.result ? c.type : 99u);  // false: the out-records are left alone
    if (c.line) {
      EXPECT_EQ(log.Count(c.line), 1u) << (log.lines.empty() ? "" : log.lines.back());
    }
  }

  // A sequence header with both matrices is 136 bytes long: the header
  // after it is found there. Then a sequence extension with every
  // extension bit set widens sizes, bit rate and VBV size.
  std::vector<u8> seq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x1A | 0x02};
  // load-intra is the second-last bit of byte 11; the matrix follows, then load-non-intra as byte 75's last bit.
  seq.resize(76 + 64 + 4, 0x10);
  seq[11] = 0x18 | 0x02;  // VBV low bits, load intra
  seq[75] = 0x11;         // last matrix byte with load non-intra set
  const std::vector<u8> ext = {0, 0, 1, 0xB5, 0x14, 0x8F, 0xFF, 0xFF, 0xFF, 0xFE};
  std::vector<u8> both(seq.begin(), seq.begin() + 140);
  both = cat(cat(both, ext), Bytes({0, 0, 1, 1}));
  Records w;
  log.lines.clear();
  ASSERT_TRUE(w.Analyse(analyser, both.data(), u32(both.size()))) << (log.lines.empty() ? "" : log.lines.back());
  EXPECT_TRUE(w.seq.m_IntraMatrixLoaded && w.seq.m_NonIntraMatrixLoaded);
  EXPECT_TRUE(w.ext.m_Present);
  EXPECT_EQ(log.Count("Analyse: Sequence Extension Header at 8Ch"), 1u);
  EXPECT_EQ(log.Count(", Intra+Non-Intra Quantiser Matrix"), 1u);
  EXPECT_EQ(w.seq.m_HorizontalSize, 0x3000u | 0x160);
  EXPECT_EQ(w.seq.m_VerticalSize, 0x3000u | 0x120);
  EXPECT_EQ(w.seq.m_BitRate, 400ull * (0xFFFull << 18 | 0x3FFFF));
  EXPECT_EQ(w.seq.m_VBVBufferSize, 0xFFu << 10 | (0x3FFu & ((0x00 << 5) | 0x18 >> 3)));
}

// Each header cut at every byte: the analysis never reads past the cut
// (ASan watches the exactly sized copy), a cut inside a header answers
// false, a cut at a header's end (with at most 3 bytes more) true.
TEST_F(MpegAnalyserTest, TruncationAtEveryByteOfAHeader) {
  const zktest::AvClip clip = zktest::ReadClip(
      Make("t.m2v", "-pix_fmt yuv422p -seq_disp_ext always -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
                    "-intra_matrix " + Matrix(8, 40) + " -inter_matrix " + Matrix(16, 30)));
  ASSERT_FALSE(clip.packets.empty());
  const std::vector<u8>& whole = clip.packets[0].data;
  // The headers' starts up to the first slice.
  std::vector<u32> starts;
  u32 slice = 0;
  for (u32 i = 0; i + 3 < whole.size(); ++i)
    if (whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1) {
      if (whole[i + 3] >= 1 && whole[i + 3] <= 0xAF) {
        slice = i;
        break;
      }
      starts.push_back(i);
    }
  ASSERT_GE(starts.size(), 5u);
  u32 pictureEnd = 0;
  for (size_t k = 0; k < starts.size(); ++k)
    if (whole[starts[k] + 3] == 0) pictureEnd = k + 1 < starts.size() ? starts[k + 1] : slice;
  A analyser;
  for (u32 n = 0; n <= slice + 4; ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    const std::vector<u8> cut(whole.begin(), whole.begin() + n);
    bool expected = n < 4 || n >= slice + 4;
    for (u32 s : starts)
      if (s > 0 && n >= s && n < s + 4) expected = true;
    if (n >= slice && n < slice + 4) expected = true;
    Records r;
    r.pic.m_PictureCodingType = 99;
    ASSERT_EQ(r.Analyse(analyser, n ? cut.data() : nullptr, n), expected);
    if (expected) {
      EXPECT_EQ(r.pic.m_PictureCodingType, n >= pictureEnd ? A::eI : A::eUnknownType);
    }
  }
}

}  // namespace

namespace {

using D = CVideoDistributor;

// Sample flags as the movie layer gives them.
constexpr u32 kI = 0x40000000, kP = 0x40000001, kB = 0x08000001;

// A distributor whose owner answers from a table of sample flags (at once,
// or later when `deferred`) and whose decoder is scripted: decodes wait in
// a queue until Pump hands their frames back, as the decoder's thread would.
class Scripted : public CVideoDistributor {
 public:
  struct Result {
    u32 status, sample;
    void* reference;
    bool buffer;
  };
  // Types in decode order, one character a sample: I, P, B.
  explicit Scripted(const std::string& types) {
    for (char c : types) flags.push_back(c == 'I' ? kI : c == 'P' ? kP : kB);
    offsets.assign(flags.size(), 0);
    SetSampleRange(1, u32(flags.size()));
    SetSampleDuration(100);
  }
  ~Scripted() override { Release(); }

  bool RequestEncodedFrame(u32 sample, bool, void* reference) override {
    requests.push_back(sample);
    if (deferred) {
      asked.push_back({sample, reference});
      return true;
    }
    Answer(sample, reference);
    return true;
  }
  void Answer(u32 sample, void* reference) {
    static const u8 kByte = 0xAA;  // not MPEG-2: the flags tell the type
    const bool known = sample >= 1 && sample <= flags.size();
    PushEncodedFrame(&kByte, 1, sample, known ? offsets[sample - 1] : 0, known ? flags[sample - 1] : 0, reference);
  }
  bool PushDecodedFrame(u32 status, u32 sample, PB_BUFFER* buffer, i64, i64, void* reference) override {
    results.push_back({status, sample, reference, buffer != nullptr});
    if (onRequested && status == eStatusRequested) {
      auto f = onRequested;
      onRequested = nullptr;
      f();
    }
    return true;
  }
  bool DecodeEncodedFrame(const void*, u32, u32 sample, u32) override {
    decodes.push_back(sample);
    pending.push_back(sample);
    return true;
  }
  // The decoder's frames come back, one at a time, until none waits.
  void Pump() {
    while (!pending.empty()) {
      const u32 s = pending.front();
      pending.pop_front();
      PB_BUFFER* b = nullptr;
      if (!noPicture.count(s)) PB_CREATE(16, 16, PB_FORMAT_2VUY, 0, &b);
      ReceiveFrameFromDecoder(s, b, i64(s) * 100, 100);
      PB_RELEASE(b);
    }
  }
  // The statuses for one reference, in order.
  std::vector<u32> StatusesFor(void* reference) const {
    std::vector<u32> out;
    for (const Result& r : results)
      if (r.reference == reference) out.push_back(r.status);
    return out;
  }
  std::vector<u32> flags;
  std::vector<i64> offsets;
  std::vector<u32> requests, decodes;
  std::deque<u32> pending;
  std::vector<CRequestInfo> asked;
  std::vector<Result> results;
  std::set<u32> noPicture;
  bool deferred = false;
  std::function<void()> onRequested;
};

void* Ref(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Asks for a sample and lets the decoder run: the result that ended it.
Scripted::Result Serve(Scripted& d, u32 sample, void* ref) {
  d.RequestDecodedFrame(sample, ref);
  d.Pump();
  return d.results.empty() ? Scripted::Result{99, 0, nullptr, false} : d.results.back();
}

TEST(VideoDistributorTest, WalksAGroupOfPicturesDecodingOnlyWhatTheTargetNeeds) {
  // Decode order of two GOPs: I1 P2 B3 B4 P5 B6 B7 P8, then an open GOP I9 B10 B11 P12.
  const std::string gop = "IPBBPBBPIBBP";
  struct Case {
    const char* what;
    std::vector<u32> before;  // targets served first
    u32 target;
    std::vector<u32> decodes;  // for the target
    std::vector<u32> statuses;  // for the target
  };
  const Case cases[] = {
      {"an I target: one decode", {}, 1, {1}, {1}},
      {"a P target walks back to its I and skips the B frames", {}, 8, {1, 2, 5, 8}, {0, 0, 0, 1}},
      {"a B target needs both its references (2 and 5), decoded before it", {}, 7, {1, 2, 5, 7}, {0, 0, 0, 1}},
      {"an open-GOP B right after its I, both references decoded last", {8, 9}, 10, {10}, {1}},
      {"an open-GOP B without its earlier reference decoded", {}, 10, {1, 2, 5, 8, 9, 10}, {0, 0, 0, 0, 0, 1}},
      {"a P right after the last reference", {5}, 8, {8}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted d(gop);
    uintptr_t n = 100;
    for (u32 s : c.before) ASSERT_EQ(Serve(d, s, Ref(++n)).status, D::eStatusRequested);
    d.decodes.clear();
    d.results.clear();
    const Scripted::Result r = Serve(d, c.target, Ref(1));
    EXPECT_EQ(r.status, D::eStatusRequested);
    EXPECT_EQ(r.sample, c.target);
    EXPECT_TRUE(r.buffer);
    EXPECT_EQ(d.decodes, c.decodes);
    EXPECT_EQ(d.StatusesFor(Ref(1)), c.statuses);
    EXPECT_EQ(d.GetProcessState(), u32(D::eIdle));
  }
}

TEST(VideoDistributorTest, AnIFrameTargetIsOneInfoAndOneDataRequestAndACachedOneNone) {
  Scripted d("IPPIPP");
  EXPECT_EQ(Serve(d, 4, Ref(1)).status, D::eStatusRequested);
  EXPECT_EQ(d.requests, (std::vector<u32>{4, 4}));  // its type first, then its data
  EXPECT_EQ(d.decodes, (std::vector<u32>{4}));
  d.requests.clear();
  d.RequestDecodedFrame(4, Ref(2));
  EXPECT_TRUE(d.requests.empty());
  EXPECT_EQ(d.StatusesFor(Ref(2)), (std::vector<u32>{D::eStatusRequested}));
  EXPECT_TRUE(d.results.back().buffer);
}

TEST(VideoDistributorTest, EncodedCacheBaseAndDecodedRadius) {
  Scripted d(std::string(1, 'I') + std::string(399, 'P'));
  struct Step {
    u32 target;
    u32 base;
  };
  // With P frames after one I, a walk back reads every type on the way; only the base matters here.
  for (Step s : {Step{150, 50}, Step{155, 50}, Step{161, 61}, Step{30, 1}}) {
    SCOPED_TRACE(s.target);
    Serve(d, s.target, Ref(s.target));
    EXPECT_EQ(d.GetEncodedCacheBase(), s.base);
  }
  // Decoded frames 80..170 on the way to 170 (an I at 80); a request for
  // 130 keeps 109..151 and answers from the cache.
  Scripted e(std::string(79, 'P') + "I" + std::string(120, 'P'));
  EXPECT_EQ(Serve(e, 170, Ref(1)).status, D::eStatusRequested);
  std::vector<u32> all = e.GetDecodedSamples();
  EXPECT_EQ(all.front(), 80u);
  EXPECT_EQ(all.back(), 170u);
  e.decodes.clear();
  EXPECT_EQ(Serve(e, 130, Ref(2)).status, D::eStatusRequested);
  EXPECT_TRUE(e.decodes.empty());
  std::vector<u32> kept = e.GetDecodedSamples();
  std::sort(kept.begin(), kept.end());
  std::vector<u32> window;
  for (u32 s = 109; s <= 151; ++s) window.push_back(s);
  EXPECT_EQ(kept, window);
}

TEST(VideoDistributorTest, ErrorStatusesEndTheRequestAndTheNextOneIsServed) {
  struct Case {
    const char* what;
    u32 flags, sample;
    i64 offset;
    bool noPicture;
    u32 status;
  };
  const Case cases[] = {
      {"flags 0 with a display offset", 0, 2, 100, false, D::eStatusUnknownType},
      {"flags of no known type", 0x00000002, 2, 0, false, D::eStatusUnknownType},
      {"flags 0 without an offset are an I frame", 0, 2, 0, false, D::eStatusRequested},
      {"the decoder gives no picture", kP, 2, 0, true, D::eStatusNoFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted d("IPPP");
    d.flags[c.sample - 1] = c.flags;
    d.offsets[c.sample - 1] = c.offset;
    if (c.noPicture) d.noPicture.insert(c.sample);
    const Scripted::Result r = Serve(d, c.sample, Ref(1));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(d.GetProcessState(), u32(D::eIdle));
    // The distributor goes on with the next request.
    EXPECT_EQ(Serve(d, 1, Ref(2)).status, D::eStatusRequested);
  }
  // A sample 200 or more past the base.
  Scripted d("IPPP");
  d.deferred = true;
  d.RequestDecodedFrame(3, Ref(1));
  ASSERT_EQ(d.asked.size(), 1u);
  static const u8 kByte = 0xAA;
  EXPECT_FALSE(d.PushEncodedFrame(&kByte, 1, 201, 0, kP, Ref(1)));
  EXPECT_EQ(d.StatusesFor(Ref(1)), (std::vector<u32>{D::eStatusOutOfCache}));
  // An empty sample while decoding.
  Scripted e("IPPP");
  e.deferred = true;
  e.RequestDecodedFrame(1, Ref(1));
  e.Answer(1, Ref(1));  // its type: I, so its data is asked for next
  ASSERT_EQ(e.asked.size(), 2u);
  EXPECT_FALSE(e.PushEncodedFrame(nullptr, 0, 1, 0, kI, Ref(1)));
  EXPECT_EQ(e.StatusesFor(Ref(1)), (std::vector<u32>{D::eStatusEmptySample}));
}

TEST(VideoDistributorTest, RequestsWhileBusyAreServedInOrderAndKillAnswersEach) {
  Scripted d("IPBBPBBP");
  d.RequestDecodedFrame(8, Ref(1));  // its decodes wait in the decoder
  EXPECT_TRUE(d.RequestDecodedFrame(2, Ref(2)));
  EXPECT_TRUE(d.RequestDecodedFrame(7, Ref(3)));
  d.Pump();
  std::vector<std::pair<u32, void*>> served;
  for (const auto& r : d.results)
    if (r.status == D::eStatusRequested) served.push_back({r.sample, r.reference});
  EXPECT_EQ(served, (std::vector<std::pair<u32, void*>>{{8, Ref(1)}, {2, Ref(2)}, {7, Ref(3)}}));

  // Mid-walk: the target and every queued request get status 2 once.
  Scripted k("IPBBPBBP");
  k.RequestDecodedFrame(8, Ref(1));
  k.RequestDecodedFrame(5, Ref(2));
  k.RequestDecodedFrame(3, Ref(3));
  EXPECT_TRUE(k.KillPendingAndQueue());
  for (uintptr_t r = 1; r <= 3; ++r) EXPECT_EQ(k.StatusesFor(Ref(r)), (std::vector<u32>{D::eStatusCancelled})) << r;
  EXPECT_EQ(k.GetProcessState(), u32(D::eIdle));
  k.Pump();  // frames the decoder still had find nothing to serve
  for (uintptr_t r = 1; r <= 3; ++r) EXPECT_EQ(k.StatusesFor(Ref(r)).size(), 1u) << r;
}

TEST(VideoDistributorTest, ARequestWhileIdleWithOthersQueuedIsTheInternalError) {
  Scripted d("IPPP");
  Lines log(eLogError | eLogWarning);
  EXPECT_EQ(Serve(d, 1, Ref(1)).status, D::eStatusRequested);
  // Answered from the cache, inside the answer (idle, the queue being
  // served) the owner asks twice: the second finds one waiting.
  std::vector<bool> answers;
  d.onRequested = [&] {
    answers.push_back(d.RequestDecodedFrame(2, Ref(2)));
    answers.push_back(d.RequestDecodedFrame(3, Ref(3)));
  };
  d.RequestDecodedFrame(1, Ref(4));
  d.Pump();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.Count("RequestDecodedFrame: Internal error, idle state with request queue size 2 not equal to 1"), 1u);
  EXPECT_GE(log.Count("ProcessQueue: Re-entering function in same thread"), 1u);
  // Both are served all the same, in order.
  EXPECT_EQ(d.StatusesFor(Ref(2)).back(), u32(D::eStatusRequested));
  EXPECT_EQ(d.StatusesFor(Ref(3)).back(), u32(D::eStatusRequested));
}

}  // namespace
