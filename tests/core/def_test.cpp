#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/def/def.h"
#include "platform/fs/fs.h"
#include "support/pstring.h"
#include "support/temp_tree.h"

namespace {

std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void S2P(const std::string& s, PSTRING p) {
  p[0] = u8(s.size());
  std::memcpy(p + 1, s.data(), s.size());
}

// ---------------------------------------------------------------------------
// Media tables

TEST(DefTables, DataFormatLookUps) {
  struct Case {
    OSTYPE type;
    u8 found;
    OSTYPE base;
    const char* name;
    u32 level;
  } cases[] = {
      {FOURCC("dv25"), 1, FOURCC("muxd"), "DV", 6},
      {FOURCC("mpgi"), 1, FOURCC("eyes"), "IMX", 5},  // level shared with 'mpeg'
      {FOURCC("dftc"), 1, FOURCC("time"), "Extended Timecode", 13},
      {FOURCC("SLEV"), 1, FOURCC("modi"), "Level", 1},
      {FOURCC("????"), 1, FOURCC("muxd"), "Anything", 12},
      {FOURCC("xxxx"), 0, 0, "Unknown", 0},
      {0, 0, 0, "Unknown", 0},  // the closing row is not a match
  };
  for (const Case& c : cases) {
    OSTYPE base = 0xDEADBEEF;
    Str255 name;
    u32 level = 99;
    EXPECT_EQ(DEF_DATAFORMATS_TYPE2NAME(c.type, &base, name), c.found) << c.name;
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(P2S(name), c.name);
    EXPECT_EQ(DEF_DATAFORMATS_TYPE2IDX(c.type, &level), c.found) << c.name;
    EXPECT_EQ(level, c.level) << c.name;
  }
  EXPECT_EQ(DEF_DATAFORMATS_TYPE2NAME(FOURCC("dv25"), nullptr, nullptr), 1);
}

TEST(DefTables, SubFormatLookUps) {
  OSTYPE format = 1, base = 1;
  Str255 name;
  EXPECT_EQ(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("sd60"), &format, &base, name), 1);
  EXPECT_EQ(format, FOURCC("dv25"));
  EXPECT_EQ(base, FOURCC("muxd"));
  EXPECT_EQ(P2S(name), "SD NTSC");
  EXPECT_EQ(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("zkgd"), &format, &base, name), 1);
  EXPECT_EQ(format, FOURCC("cvid"));
  EXPECT_EQ(P2S(name), "Pixels");
  EXPECT_EQ(DEF_DATAFORMATS_SUBTYPE2NAME(FOURCC("nope"), &format, &base, name), 0);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(P2S(name), "Unknown");
}

TEST(DefTables, TimeModes) {
  Str255 name;
  u16 tb = 0;
  u32 num = 0, den = 0;
  const DEF_TIMEMODE* r = DEF_DATAFORMATS_TIMEBASE_INFO(3, name, &tb, &num, &den);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(P2S(name), "29.97 fps (NTSC DF)");
  EXPECT_EQ(tb, 3);
  EXPECT_EQ(num, 30000u);
  EXPECT_EQ(den, 1001u);
  EXPECT_EQ(r->frameRate, u32(30000ull * 65536 / 1001));

  // Id 0 is a real row, ids behind it are still found.
  ASSERT_NE(DEF_DATAFORMATS_TIMEBASE_INFO(0, name, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(P2S(name), "Global Setting");
  ASSERT_NE(DEF_DATAFORMATS_TIMEBASE_INFO(255, name, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(P2S(name), "Invalid");
  EXPECT_EQ(DEF_DATAFORMATS_TIMEBASE_INFO(8, nullptr, nullptr, nullptr, nullptr)->timebase, 255);
  EXPECT_EQ(DEF_DATAFORMATS_TIMEBASE_INFO(8, nullptr, nullptr, nullptr, nullptr)->frameRate, 1571553u);

  name[0] = 7;
  tb = 77;
  EXPECT_EQ(DEF_DATAFORMATS_TIMEBASE_INFO(100, name, &tb, &num, &den), nullptr);
  EXPECT_EQ(name[0], 7);  // untouched
  EXPECT_EQ(tb, 77);
}

TEST(DefTables, VideoStandardsFirstMatchWins) {
  const DEF_VIDEOSTD* r = DEF_DATAFORMATS_VIDEOSTD_INFO(0, FOURCC("dvc "));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(P2S(r->name), "NTSC - DV25");
  EXPECT_EQ(r->codedHeight, 480);
  r = DEF_DATAFORMATS_VIDEOSTD_INFO(3, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(P2S(r->name), "NTSC - DVCProHD 1080i");
  // Either criterion matches: row 0 has time mode 1 even though its codec differs.
  r = DEF_DATAFORMATS_VIDEOSTD_INFO(1, FOURCC("hdv2"));
  EXPECT_EQ(P2S(r->name), "PAL - DVCProHD 1080i");
  EXPECT_EQ(DEF_DATAFORMATS_VIDEOSTD_INFO(0, 0), nullptr);
  EXPECT_EQ(DEF_DATAFORMATS_VIDEOSTD_INFO(99, FOURCC("nope")), nullptr);
  EXPECT_EQ(DEF_DATAFORMATS_VIDEOSTD_INFO(0, FOURCC("mx3n"))->bytesPerFrame, 125440u);
}

TEST(DefTables, MeterValues) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    u32 kind, mode;
    f32 level;
    u16 meter;
    f32 dB;  // expected when checkDB
    bool checkDB;
    u8 above;
  } cases[] = {
      {4, 1, -57, 0, 0, true, 0},
      {4, 1, -100, 0, 0, true, 0},
      {4, 1, -12, 191, 0, true, 0},
      {4, 1, -6, 216, 0, true, 0},
      {4, 1, 3, 255, 0, true, 0},     // +9 dB is full scale
      {4, 1, 100, 255, 0, true, 0},
      {4, 1, nan, 0, 0, true, 0},
      {4, 1, inf, 255, 0, true, 0},
      {4, 1, -inf, 0, 0, true, 0},
      {5, 1, 11626, 216, 0, true, 0},
      {3, 1, 116.26f, 216, 0, false, 0},
      {5, 1, 116260, 255, 20, true, 1},
      {5, 1, 0, 0, -51, true, 0},
      {5, 1, -5, 0, -51, true, 0},    // no log of a negative level
      {5, 1, nan, 0, -51, true, 0},
      {5, 1, inf, 255, 0, false, 1},
      {7, 1, 100, 100, 0, false, 0},
      {7, 1, 300, 255, 0, false, 0},
      {7, 1, -3, 255, 0, false, 0},
      {7, 1, nan, 0, 0, false, 0},
      {7, 1, 1e30f, 255, 0, false, 0},
      {4, 0, 300, 300, 0, false, 0},  // other modes: the level itself
      {4, 0, 65536 + 17, 17, 0, false, 0},
      {4, 0, -1, 0xFFFF, 0, false, 0},
      {4, 0, nan, 0, 0, false, 0},
      {4, 2, 1e30f, 0xFFFF, 0, false, 0},
      {4, 2, -1e30f, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    f32 dB = 12345;
    u8 above = 9;
    EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(c.kind, c.mode, c.level, &dB, &above), c.meter)
        << "kind " << c.kind << " mode " << c.mode << " level " << c.level;
    if (c.checkDB) {
      EXPECT_NEAR(dB, c.dB, 1e-3) << c.level;
      EXPECT_EQ(above, c.above) << c.level;
    }
    if (c.kind == 5 && c.mode == 1) {
      EXPECT_EQ(above, c.above) << c.level;
    }
  }
  // Other modes write nothing.
  f32 dB = 1;
  u8 above = 2;
  DEF_DATAFORMATS_CALCULATE_VU(5, 0, 11626, &dB, &above);
  EXPECT_EQ(dB, 1);
  EXPECT_EQ(above, 2);
  EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(5, 1, 11626, nullptr, nullptr), 216);
}

// ---------------------------------------------------------------------------
// File formats

TEST(DefFileFormats, TableLookUpsTakeTheFirstRow) {
  ASSERT_EQ(DEF_FILEFORMATS_TABLE[60].name.s[0], 0);
  ASSERT_NE(DEF_FILEFORMATS_TABLE[59].name.s[0], 0);
  struct Case {
    const char* ext;
    u32 code;
    const char* name;
  } byExt[] = {
      {"mov", FOURCC("MooV"), "QuickTime Movie"},
      {"MOV", FOURCC("MooV"), "QuickTime Movie"},
      {"txt", FOURCC("PTXT"), "Text File"},
      {"aiff", FOURCC("AIFF"), "AIFF Audio"},
      {"wav", FOURCC("WAVE"), "WAVE Audio"},
      {"Dif", FOURCC("dvc!"), "DV"},
      {"motn", FOURCC(".mtn"), "Motion"},
      {"cc", FOURCC(".cc "), "QuickTime Closed Caption"},
  };
  for (const Case& c : byExt) {
    Str255 ext;
    S2P(c.ext, ext);
    const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_EXTENSION(ext);
    ASSERT_NE(r, nullptr) << c.ext;
    EXPECT_EQ(r->code, c.code) << c.ext;
    EXPECT_EQ(P2S(r->name), c.name) << c.ext;
  }
  Str255 ext;
  S2P("xyz", ext);
  EXPECT_EQ(DEF_FILEFORMATS_FIND_EXTENSION(ext), nullptr);

  EXPECT_EQ(DEF_FILEFORMATS_FIND_TYPE(FOURCC("MooV")), &DEF_FILEFORMATS_TABLE[1]);
  EXPECT_EQ(DEF_FILEFORMATS_FIND_TYPE(FOURCC("TEXT"))->code, FOURCC("PTXT"));
  EXPECT_EQ(P2S(DEF_FILEFORMATS_FIND_TYPE(FOURCC("AIFC"))->name), "AIFF Audio Compressed");
  EXPECT_EQ(DEF_FILEFORMATS_FIND_TYPE(FOURCC(".WAV"))->code, FOURCC("WAVE"));
  EXPECT_EQ(DEF_FILEFORMATS_FIND_CODE(FOURCC("dvc!")), &DEF_FILEFORMATS_TABLE[0]);
  EXPECT_EQ(P2S(DEF_FILEFORMATS_FIND_CODE(0xFF001022u)->name), "Omneon MPEG");
  EXPECT_EQ(DEF_FILEFORMATS_FIND_CODE(0), nullptr);
}

TEST(DefFileFormats, ContentBytes) {
  struct Case {
    const char* bytes;
    u32 n;
    u32 code;
  } cases[] = {
      {"LEITCH", 6, FOURCC("ldv1")},
      {"LEITCHxxxxxx", 12, FOURCC("ldv1")},
      {"leitch", 6, FOURCC("????")},  // case-sensitive
      {"FORM\0\0\0\x10" "AIFF", 12, FOURCC("AIFF")},
      {"FORM\0\0\0\x10" "AIFC", 12, FOURCC("AIFF")},  // compressed AIFF is the same format
      {"FORM\0\0\0\x10" "AIFc", 12, FOURCC("????")},
      {"RIFF\x24\0\0\0WAVE", 12, FOURCC("WAVE")},
      {"RIFF\x24\0\0\0AIFF", 12, FOURCC("????")},
      {"FORM\0\0\0\x10WAVE", 12, FOURCC("????")},
      {"RIFF\x24\0\0\0WAV", 11, FOURCC("????")},
      {"", 0, FOURCC("????")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DEF_FILEFORMATS_DETECT_CONTENT(reinterpret_cast<const u8*>(c.bytes), c.n), c.code) << c.bytes;
}

class DefFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0); }
  void TearDown() override { pfs::CloseTable(); }

  // The spec of a file in the tree, written first when content is given.
  ZK_FSPEC Spec(const std::string& name, const std::string* content = nullptr) {
    if (content) tree.Write(name, *content);
    ZK_FSPEC folder, item;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(tree.str().c_str(), &folder));
    ZK_FS_OBJ_FSPEC_MAKE(ZK_FS_KIND_FILE, &folder, PStr(name.c_str()), &item);
    return item;
  }
  void SetType(ZK_FSPEC* spec, OSTYPE type) {
    ZK_FINFO info{};
    ASSERT_TRUE(FT_GET_FINFO(spec, nullptr, nullptr, &info, nullptr, nullptr));
    info.type = type;
    ASSERT_TRUE(FT_SET_FINFO(spec, nullptr, nullptr, &info));
  }
  TempTree tree;
};

TEST_F(DefFiles, DetectionByExtensionThenTypeThenContent) {
  const OSTYPE aifc = FOURCC("AIFC"), none = FOURCC("zzzz"), text = FOURCC("TEXT"), unset = 0;
  const std::string riff("RIFF\x10\0\0\0WAVEfmt ", 16), form("FORM\0\0\0\x20" "AIFFCOMM", 16);
  const std::string formc("FORM\0\0\0\x20" "AIFCFVER", 16);
  struct Case {
    const char* file;
    std::string content;
    const OSTYPE* type;  // null: never given one
    u32 code;
    const char* name;
  } cases[] = {
      {"clip.MOV", "junk", nullptr, FOURCC("MooV"), "QuickTime Movie"},
      {"notes.txt", "hello", &text, FOURCC("PTXT"), "Text File"},
      {"clip.wav", form, &aifc, FOURCC("WAVE"), "WAVE Audio"},  // the extension wins
      {"sound", "anything", &aifc, FOURCC("AIFF"), "AIFF Audio Compressed"},
      {"take.motion", "x", &text, FOURCC("PTXT"), "Text File"},  // 6 characters: no extension look-up
      {"tape.xyz", "x", &text, FOURCC("PTXT"), "Text File"},     // unknown extension: the type decides
      {"server", "LEITCH\x01\x02", nullptr, FOURCC("ldv1"), "Leitch Server DV"},
      {"a.b", "LEITCH", nullptr, FOURCC("ldv1"), "Leitch Server DV"},  // 1 character is no extension
      {"audio1", form, &none, FOURCC("AIFF"), "AIFF Audio"},
      {"take.aifc", formc, nullptr, FOURCC("AIFF"), "AIFF Audio"},  // no row has "aifc": the content decides
      {"take4", formc, &none, FOURCC("AIFF"), "AIFF Audio"},
      {"audio2", riff, nullptr, FOURCC("WAVE"), "WAVE Audio"},
      {"audio3", riff, &unset, FOURCC("WAVE"), "WAVE Audio"},
      {"other", std::string("MThd\0\0\0\x06", 8), nullptr, FOURCC("????"), "Known Format"},
      {"empty", "", nullptr, FOURCC("????"), "Known Format"},
      {"short", "RIFF", nullptr, FOURCC("????"), "Known Format"},
  };
  for (const Case& c : cases) {
    ZK_FSPEC spec = Spec(c.file, &c.content);
    if (c.type) SetType(&spec, *c.type);
    TestPStr name("untouched");
    EXPECT_EQ(DEF_FILEFORMATS_DETECT(&spec, name), c.code) << c.file;
    EXPECT_EQ(name.str(), c.name) << c.file;
  }
  // A file that does not open: '????' and the name left alone.
  ZK_FSPEC gone = Spec("gone");
  TestPStr name("untouched");
  EXPECT_EQ(DEF_FILEFORMATS_DETECT(&gone, name), FOURCC("????"));
  EXPECT_EQ(name.str(), "untouched");
  EXPECT_EQ(DEF_FILEFORMATS_DETECT(nullptr, name), FOURCC("????"));
}

TEST_F(DefFiles, ConformingSetsTypeCreatorAndTheSpecsName) {
  const std::string bytes = "data";
  ZK_FSPEC spec = Spec("take1.wav", &bytes);
  EXPECT_EQ(DEF_FILEFORMATS_CONFORM(FOURCC("AIFF"), &spec, 1), 1);
  EXPECT_EQ(P2S(spec.name), "take1.aif");
  ZK_FSPEC onDisk = Spec("take1.wav");  // the file keeps its name
  ZK_FINFO info{};
  ASSERT_TRUE(FT_GET_FINFO(&onDisk, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, FOURCC("AIFF"));
  EXPECT_EQ(info.creator, FOURCC("TVOD"));

  // Without the flag only the file changes; detection then goes by the type.
  ZK_FSPEC level = Spec("levels", &bytes);
  EXPECT_EQ(DEF_FILEFORMATS_CONFORM(FOURCC("LEVL"), &level, 0), 1);
  EXPECT_EQ(P2S(level.name), "levels");
  TestPStr name;
  EXPECT_EQ(DEF_FILEFORMATS_DETECT(&level, name), FOURCC("LEVL"));
  EXPECT_EQ(name.str(), "Level File");
  ASSERT_TRUE(FT_GET_FINFO(&level, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.creator, FOURCC("VaRn"));

  EXPECT_EQ(DEF_FILEFORMATS_CONFORM(FOURCC("none"), &spec, 1), 0);
  EXPECT_EQ(P2S(spec.name), "take1.aif");
  EXPECT_EQ(DEF_FILEFORMATS_CONFORM(FOURCC("AIFF"), nullptr, 1), 0);
}

TEST_F(DefFiles, ConformedNames) {
  struct Case {
    std::string name;
    u32 code;
    std::string out;
  } cases[] = {
      {"take1.wav", FOURCC("AIFF"), "take1.aif"},
      {"take1", 0xFF000012u, "take1.mov"},
      {"take.motion", FOURCC("dvc!"), "take.motion.dv"},
      {"a.tar.gz", FOURCC("mpg "), "a.tar.mpg"},
      {"x.mpeg", FOURCC("vob "), "x.vob"},
      // Each piece is limited to 63 characters.
      {std::string(62, 'n'), FOURCC("AIFF"), std::string(62, 'n') + "."},
      {std::string(60, 'n'), FOURCC("AIFF"), std::string(60, 'n') + "..."},
  };
  for (const Case& c : cases) {
    ZK_FSPEC spec = Spec(c.name);  // no such file: only the name changes
    EXPECT_EQ(DEF_FILEFORMATS_CONFORM(c.code, &spec, 1), 1) << c.name;
    EXPECT_EQ(P2S(spec.name), c.out) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Data description

_DEF_DATADESCRIPTION_ Zeroed() {
  _DEF_DATADESCRIPTION_ d;
  std::memset(&d, 0, sizeof d);
  return d;
}

TEST(DefDescription, InitDV) {
  struct Case {
    OSTYPE sub;
    u32 timeScale, bytes, width, height;
    OSTYPE codec;
  } cases[] = {
      {FOURCC("sd60"), 30000, 120000, 720, 480, FOURCC("dvc ")},
      {FOURCC("sd50"), 25, 144000, 720, 576, FOURCC("dvcp")},
  };
  for (const Case& c : cases) {
    for (int byCodec = 0; byCodec < 2; ++byCodec) {
      _DEF_DATADESCRIPTION_ d = Zeroed();
      if (byCodec)
        DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(&d, FOURCC("muxd"), FOURCC("dv25"), c.sub, FOURCC("xxxx"), 3);
      else
        DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("dv25"), c.sub, 3);
      EXPECT_EQ(d.size, 1276);
      EXPECT_EQ(d.kind, FOURCC("muxd"));
      EXPECT_EQ(d.subFormat, c.sub);
      EXPECT_EQ(d.flags, 3u);
      EXPECT_EQ(d.timeScale, c.timeScale);
      EXPECT_EQ(d.videoBytesPerFrame, c.bytes);
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
      EXPECT_EQ(d.codec, c.codec);
      EXPECT_EQ(d.colourSpace, byCodec ? 10 : 6);
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(d.bitsPerSample, 16);
      EXPECT_EQ(d.sampleRate, 0xBB800000u);
      EXPECT_EQ(d.maxSampleSize, c.bytes);
    }
  }
  // Without the audio flag the audio part stays; a set largest sample stays.
  _DEF_DATADESCRIPTION_ d = Zeroed();
  d.maxSampleSize = 777;
  d.reserved2[5] = 0x5A;
  DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("dv25"), FOURCC("sd50"), 1);
  EXPECT_EQ(d.maxSampleSize, 777u);
  EXPECT_EQ(d.channels, 0);
  EXPECT_EQ(d.reserved2[5], 0x5A);
}

TEST(DefDescription, InitByVideoCodec) {
  _DEF_DATADESCRIPTION_ d = Zeroed();
  DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(&d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), FOURCC("mx5n"), 1);
  EXPECT_EQ(d.codec, FOURCC("mx5n"));
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 486);
  EXPECT_EQ(d.videoBytesPerFrame, 208896u);
  EXPECT_EQ(d.timeScale, 30000u);
  EXPECT_EQ(d.colourSpace, 10);
  EXPECT_EQ(d.maxSampleSize, 208896u);

  d = Zeroed();
  DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(&d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), FOURCC("hdv3"), 1);
  EXPECT_EQ(d.width, 1440);  // the coded size, not the display size
  EXPECT_EQ(d.timeScale, 25u);

  d = Zeroed();
  DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(&d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), FOURCC("none"), 1);
  EXPECT_EQ(d.codec, 0u);
  EXPECT_EQ(d.width, 0);
}

TEST(DefDescription, AudioPart) {
  struct Case {
    u16 channels, bits;
    u16 samples, bytes;
    u32 outSamples, outBytes;
  } cases[] = {
      {0, 0, 1920, 0, 1920, 3840},
      {2, 0, 0, 7680, 1920, 7680},
      {2, 24, 1920, 0, 1920, 11520},
      {8, 32, 0, 30720, 960, 30720},
      // Narrow samples count in bits instead of dividing by zero.
      {1, 4, 0, 960, 1920, 960},
      {2, 4, 1920, 0, 1920, 1920},
      {3, 1, 5, 0, 5, 2},
  };
  for (const Case& c : cases) {
    _DEF_DATADESCRIPTION_ d = Zeroed();
    d.channels = c.channels;
    d.bitsPerSample = c.bits;
    d.flags = 1;
    EXPECT_EQ(DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&d, 4, c.samples, c.bytes), c.outBytes);
    EXPECT_EQ(d.samplesPerFrame, c.outSamples);
    EXPECT_EQ(d.audioBytesPerFrame, c.outBytes);
    EXPECT_EQ(d.sampleRate, 0xBB800000u);
    EXPECT_EQ(d.flags, 5u);
  }
  _DEF_DATADESCRIPTION_ d = Zeroed();
  d.sampleRate = DEF_RATE_96K;
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&d, 0, 1, 0);
  EXPECT_EQ(d.sampleRate, 0x77000000u);  // the stored form of 96 kHz stays
  EXPECT_EQ(d.channels, 1);
  EXPECT_EQ(d.bitsPerSample, 16);
}

TEST(DefDescription, SwapTouchesExactlyTheListedFields) {
  _DEF_DATADESCRIPTION_ d;
  u8* b = reinterpret_cast<u8*>(&d);
  for (u32 i = 0; i < sizeof d; ++i) b[i] = u8(i * 7 + 3);
  u8 before[1276];
  std::memcpy(before, b, sizeof before);
  DEF_DATADESCRIPTION_SWIXEL(&d);

  struct Field {
    u32 offset, width;
  } fields[] = {{0, 2},    {68, 4},  {72, 4},  {76, 4},  {80, 4},  {84, 4},  {92, 2},  {100, 4},
                {104, 8},  {112, 8}, {120, 4}, {124, 4}, {128, 4}, {132, 2}, {134, 2}, {136, 4},
                {140, 4},  {144, 4}, {148, 2}, {252, 4}, {256, 4}, {260, 4}, {264, 4}, {268, 2},
                {270, 2},  {272, 2}, {274, 2}};
  bool swapped[1276] = {};
  for (const Field& f : fields)
    for (u32 i = 0; i < f.width; ++i) {
      EXPECT_EQ(b[f.offset + i], before[f.offset + f.width - 1 - i]) << f.offset;
      swapped[f.offset + i] = true;
    }
  for (u32 i = 0; i < sizeof d; ++i)
    if (!swapped[i]) {
      EXPECT_EQ(b[i], before[i]) << i;
    }

  DEF_DATADESCRIPTION_SWIXEL(&d);
  EXPECT_EQ(std::memcmp(b, before, sizeof before), 0);

  // A host-order description reads in the other order after the swap.
  d = Zeroed();
  DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("dv25"), FOURCC("sd50"), 3);
  DEF_DATADESCRIPTION_SWIXEL(&d);
  EXPECT_EQ(d.size, 0xFC04);
  EXPECT_EQ(d.format, FOURCC("52vd"));
  EXPECT_EQ(d.sampleRate, 0x000080BBu);
}

TEST(DefDescription, ValidationOfReceivedDescriptions) {
  _DEF_DATADESCRIPTION_ d = Zeroed();
  DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("dv25"), FOURCC("sd50"), 3);
  d.extUsed = 1000;
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(&d), 1);
  d.extUsed = 1001;
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(&d), 0);
  d.extUsed = 12;
  // From a peer of the other byte order: not valid until swapped.
  DEF_DATADESCRIPTION_SWIXEL(&d);
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(&d), 0);
  DEF_DATADESCRIPTION_SWIXEL(&d);
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(&d), 1);
  d.size = 1275;
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(&d), 0);
  EXPECT_EQ(DEF_DATADESCRIPTION_VALIDATE(nullptr), 0);
}

u8 TestColourSpaces(u32 id, PSTRING name) {
  const char* s = id == 6 ? "RGB" : id == 7 ? "RGB+A" : (id == 10 || id == 11) ? "YUV8" : id == 12 ? "YUV10" : nullptr;
  if (!s) return 0;
  S2P(s, name);
  return 1;
}

std::string Text(const _DEF_DATADESCRIPTION_& d) {
  Str255 out;
  DEF_DATADESCRIPTION_TOSTRING(&d, out);
  return P2S(out);
}

TEST(DefDescription, TextForms) {
  DEF_DATADESCRIPTION_SET_COLOURSPACE_PROC(TestColourSpaces);
  _DEF_DATADESCRIPTION_ dv = Zeroed();
  DEF_DATADESCRIPTION_INIT(&dv, FOURCC("muxd"), FOURCC("dv25"), FOURCC("sd50"), DEF_DD_VIDEO | DEF_DD_WIDESCREEN);
  dv.timeMode = 1;
  EXPECT_EQ(Text(dv), "DV - SD PAL [T: 25 fps (PAL)] [V: 720 * 576 RGB 'PAL - DV25' |16:9]");

  // A duration shows when its total is not 0.
  _DEF_DATADESCRIPTION_ timed = dv;
  timed.duration.minutes = 1;
  timed.duration.seconds = 2;
  timed.duration.frames = 3;
  EXPECT_EQ(Text(timed), Text(dv));
  timed.duration.total = 1553;
  EXPECT_EQ(Text(timed), "DV - SD PAL - 00:01:02:03 [T: 25 fps (PAL)] [V: 720 * 576 RGB 'PAL - DV25' |16:9]");

  dv.flags |= DEF_DD_PROGRESSIVE;
  dv.colourSpace = 99;  // not a known colour space: no name
  dv.codec = FOURCC("abcd");
  EXPECT_EQ(Text(dv), "DV - SD PAL [T: 25 fps (PAL)] [V: 720 * 576 'abcd' |16:9|Progressive]");

  _DEF_DATADESCRIPTION_ a = Zeroed();
  DEF_DATADESCRIPTION_INIT(&a, FOURCC("ears"), FOURCC("radi"), 0, 0);
  a.channels = 2;
  a.bitsPerSample = 16;
  a.sampleRate = DEF_RATE_48K;
  a.audioFormat = FOURCC("twos");
  a.mediaFlags = DEF_DD_MEDIA_LOCKED | DEF_DD_MEDIA_STEREO;
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&a, DEF_DD_AUDIO_TRACK1 | (DEF_DD_AUDIO_TRACK1 << 1), 1920, 0);
  EXPECT_EQ(Text(a), "Uncompressed Audio [T: Global Setting] [A: 16B, 2Ch, 48K BE |LOCK|STEREO]");

  struct Rate {
    u32 rate;
    OSTYPE format;
    const char* tail;
  } rates[] = {
      {DEF_RATE_96K, FOURCC("sowt"), " 96K LE ]"},
      {DEF_RATE_44K1, FOURCC("NONE"), " 44.1K NE ]"},
      {DEF_RATE_32K, FOURCC("fl32"), " 32K FL ]"},
      {22050u << 16, FOURCC("23lf"), " ?? FL ]"},
      {DEF_RATE_48K, FOURCC("dvca"), " 48K 'dvca' ]"},
  };
  a.mediaFlags = 0;
  a.flags = DEF_DD_AUDIO_TRACK1 << 1;
  a.timeMode = 77;  // not a time mode: nothing inside the brackets
  for (const Rate& r : rates) {
    a.sampleRate = r.rate;
    a.audioFormat = r.format;
    EXPECT_EQ(Text(a), std::string("Uncompressed Audio [T: ] [A: 16B, 2Ch,") + r.tail);
  }

  _DEF_DATADESCRIPTION_ u = dv;
  u.format = FOURCC("what");
  EXPECT_EQ(Text(u), "Unknown");
  DEF_DATADESCRIPTION_SET_COLOURSPACE_PROC(nullptr);
  EXPECT_EQ(Text(dv).find("RGB"), std::string::npos);
}

TEST(DefDescription, TextFormStaysWithin255) {
  _DEF_DATADESCRIPTION_ d = Zeroed();
  DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("mpeg"), FOURCC("mg2m"), 0xFFFFFFFFu);
  d.timeMode = 8;
  d.width = 65535;
  d.height = 65535;
  d.channels = 65535;
  d.bitsPerSample = 65535;
  d.mediaFlags = 0xFFFFFFFFu;
  std::string t = Text(d);
  EXPECT_LE(t.size(), 255u);
  EXPECT_EQ(t.substr(0, 28), "MPEG - MPEG2 Program Stream ");
}

}  // namespace
