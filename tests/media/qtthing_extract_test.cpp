// Descriptions of new media from data descriptions, image descriptions
// stored in either byte order, timecode definitions and drop-frame counts.
#include <gtest/gtest.h>

#include <cstring>

#include "core/core_support.h"
#include "media/qtcodec/imagedesc.h"
#include "media/qtthing/qtthing_extract.h"

namespace {

// The four bytes at `at` are read most significant first and widened to u32 before shifting, so a
// set top bit never lands in the sign of an int. Bytes 00 00 00 22 (hex) give 34. There is no
// bounds check: at + 3 must lie inside the vector.
u32 Be32(const std::vector<u8>& b, size_t at) {
  return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}

class QtDescTest : public zkcore::CoreTest {};

// A stored image description of `size` bytes for 720 x 576 'dvcp', in the
// byte order asked.
_DEF_DATADESCRIPTION_ Stored(u16 size, bool bigEndian) {
  // Value-initialised, so the part of ext beyond the copied structure stays zero.
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(FOURCC("dvcp"), 720, 576, 24, nullptr, nullptr, 0);
  // For 900 and 1000 this is more than the structure copied below; the bytes between are the zeros
  // of ext.
  desc->idSize = size;
  // A size that is not zero, so the test can see it come back as 0.
  desc->dataSize = 144000;
  std::memcpy(d.ext, desc, sizeof *desc);
  // The copy is swapped, not desc, which is disposed of in host order. Any field set after this
  // point would end up in the wrong order.
  if (bigEndian) ZK_QT_IMAGEDESC_SWAP(reinterpret_cast<ZK_QT_IMAGEDESC*>(d.ext));
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  d.extUsed = size;
  d.mediaFlags = DEF_DD_MEDIA_IMAGEDESC;
  return d;
}

TEST_F(QtDescTest, StoredImageDescriptionsComeBackInHostOrderWhicheverOrderTheyHad) {
  for (u16 size : {u16(86), u16(900), u16(1000)})
    for (bool be : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (be ? " big-endian" : " host order"));
      const _DEF_DATADESCRIPTION_ d = Stored(size, be);
      ZK_QT_IMAGEDESC* out = ZK_QT_DD2IMDH(&d);
      // Asserted rather than expected because the next lines read through the pointer.
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->idSize, size);
      EXPECT_EQ(out->cType, FOURCC("dvcp"));
      EXPECT_EQ(out->width, 720);
      EXPECT_EQ(out->height, 576);
      EXPECT_EQ(out->dataSize, 0);
      ZK_QT_IMAGEDESC_DISPOSE(&out);
    }
}

TEST_F(QtDescTest, SampleDescriptionsOfEachKind) {
  struct Case {
    const char* name;
    OSTYPE format;
    u32 timeMode, flags, rate;
    u16 channels;
    OSTYPE type;
    u32 scale, duration;
    size_t bytes;
  };
  // Time mode 3 must give 30000/1001 and mode 1 gives 25/1, while sound takes its scale from the
  // sample rate. 22050 is passed as 16.16 fixed point; 96000 exceeds the 16-bit whole part, hence
  // the DEF_RATE_96K constant.
  const Case cases[] = {
      {"29.97 drop-frame timecode", FOURCC("dftc"), 3, 1u << 28, 0, 0, FOURCC("tmcd"), 30000, 1001, 34},
      {"25 timecode", FOURCC("dftc"), 1, 0, 0, 0, FOURCC("tmcd"), 25, 1, 34},
      {"captions", FOURCC("dfcc"), 1, 0, 0, 0, FOURCC("c608"), 25, 1, 16},
      {"48 kHz sound", FOURCC("radi"), 1, 0, DEF_RATE_48K, 2, FOURCC("twos"), 48000, 1, 52},
      {"22.05 kHz sound", FOURCC("radi"), 1, 0, 22050u << 16, 1, FOURCC("twos"), 22050, 1, 52},
      {"96 kHz sound", FOURCC("radi"), 1, 0, DEF_RATE_96K, 2, FOURCC("twos"), 96000, 1, 52},
      {"DV video", FOURCC("cvid"), 1, DEF_DD_VIDEO, 0, 0, FOURCC("dvcp"), 25, 1, 86},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _DEF_DATADESCRIPTION_ d{};
    d.size = DEF_DATADESCRIPTION_SIZE;
    d.format = c.format;
    d.flags = c.flags;
    d.sampleRate = c.rate;
    d.channels = c.channels;
    // These sound and picture fields are the same in every case, so they cannot be what tells the
    // kinds apart.
    d.bitsPerSample = 16;
    d.audioFormat = FOURCC("twos");
    d.codec = FOURCC("dvcp");
    d.width = 720;
    d.height = 576;
    MOVIE_SAMPLE_DESC out;
    u32 scale = 0, duration = 0;
    u16 w = 9, h = 9;
    ASSERT_EQ(ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(&d, c.timeMode, &scale, &duration, 0, &w, &h, &out), 1);
    EXPECT_EQ(out.format, c.type);
    EXPECT_EQ(out.bytes.size(), c.bytes);
    // The description starts with its own length, big-endian, which must agree with the vector
    // holding it.
    EXPECT_EQ(Be32(out.bytes, 0), c.bytes);
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(duration, c.duration);
    if (c.type == FOURCC("tmcd")) {
      MOVIE_TC_DEF def;
      ASSERT_EQ(MOVIE_TC_DEF_OF(out, &def), 1);
      // Bit 28 of the data description's flags becomes bit 0 of the definition: 7 with it, 6
      // without.
      EXPECT_EQ(def.flags, (c.flags & (1u << 28)) ? 7u : 6u);
      EXPECT_EQ(def.framesPerSecond, c.timeMode == 3 ? 30 : 25);
    }
    if (c.type == FOURCC("dvcp")) {
      EXPECT_EQ(w * h, 720 * 576);
    }
  }
  _DEF_DATADESCRIPTION_ none{};
  none.format = FOURCC("dftc");
  MOVIE_SAMPLE_DESC out;
  u32 scale = 0, duration = 0;
  EXPECT_EQ(ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(&none, 0, &scale, &duration, 0, nullptr, nullptr, &out), 0);
  none.format = FOURCC("????");
  EXPECT_EQ(ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(&none, 1, &scale, &duration, 0, nullptr, nullptr, &out), 0);
}

TEST_F(QtDescTest, TimecodeDefinitionsGiveTimebasesAndDropFrameCounts) {
  struct Case {
    u8 fps;
    u32 flags;
    u16 timebase;
  };
  for (const Case& c : {Case{30, 1, 3}, Case{29, 1, 3}, Case{30, 0, 2}, Case{60, 1, 5}, Case{60, 0, 6},
                        Case{25, 0, 1}, Case{50, 0, 7}, Case{24, 0, 0}}) {
    MOVIE_TC_DEF def;
    def.framesPerSecond = c.fps;
    def.flags = c.flags;
    // Four different digits, so two exchanged fields would spoil the 1234 computed below.
    const MOVIE_TC_RECORD r{1, 2, 3, 4, 0};
    MEDIA_TIMECODE_SAMPLE s{};
    s.userBits = 0x1234;
    SMPTERec t = 0;
    ASSERT_EQ(ZK_QT_QTTC_2_ZKTC(&def, &r, &s, &t), 1);
    EXPECT_EQ(s.source, FOURCC("qttc"));
    EXPECT_EQ(s.timeFormat, c.timebase) << int(c.fps);
    EXPECT_EQ(s.hours * 1000 + s.minutes * 100 + s.seconds * 10 + s.frames, 1234);
    EXPECT_EQ(SMPTE_HOURS(t), 1u);
    EXPECT_EQ(SMPTE_FRAMES(t), 4u);
  }
  // Drop frame at 29.97: two labels a minute skipped, none each tenth.
  MOVIE_TC_DEF df{7, 30000, 1001, 30};
  // 00:01:00:02 is 60 * 30 + 2 = 1802 labels, less the 2 skipped: 1800. Ten minutes are 18000 - 9
  // * 2 = 17982, and ten hours 1080000 - 540 * 2 = 1078920.
  EXPECT_EQ(MOVIE_TC_TO_FRAME(df, MOVIE_TC_RECORD{0, 1, 0, 2, 0}), 1800u);
  EXPECT_EQ(MOVIE_TC_TO_FRAME(df, MOVIE_TC_RECORD{0, 10, 0, 0, 0}), 17982u);
  EXPECT_EQ(MOVIE_TC_TO_FRAME(df, MOVIE_TC_RECORD{10, 0, 0, 0, 0}), 1078920u);
  // The frames lie on both sides of a skip, a tenth minute and the tenth hour: 1799 is
  // 00:00:59:29, 1800 is 00:01:00:02 and 17982 is 00:10:00:00.
  for (u32 f : {0u, 1799u, 1800u, 17981u, 17982u, 1078919u}) {
    const MOVIE_TC_RECORD r = MOVIE_TC_FROM_FRAME(df, f);
    EXPECT_EQ(MOVIE_TC_TO_FRAME(df, r), f);
    EXPECT_FALSE(r.minutes % 10 != 0 && r.seconds == 0 && r.frames < 2) << f;
  }
}

}  // namespace
