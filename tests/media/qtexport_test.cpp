// Export and compression settings without the dialog: the export kinds and
// the components they open, the movie exporter's settings round trip (atoms
// of other writers kept), the frame rates in both stored forms, settings
// into a description for the media-file layer and for the codec layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "gui/apbe/apbe.h"
#include "media/dff/dff_qtsettings.h"
#include "media/qtexport/qtexport.h"

namespace {

u32 Fix(u32 num, u32 den) { return u32(u64(num) * 65536u / den); }

struct Msg {
  std::string module;
  i32 code;
  std::string text;
};

class QtExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    running = ap.running;
    ap.running = 1;  // messages are written only while the application runs
    Messages();
    ASSERT_EQ(QT_EXPORT_INSTALL(), 1);
  }
  void TearDown() override {
    MOVIE_COMPONENT_UNREGISTER_ALL();
    Messages();
    ap.running = running;
  }
  u8 running = 0;
  static std::vector<Msg> Messages() {
    for (u32 i = 0; i < 10000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    std::vector<Msg> out;
    for (u16 i = 0; i < n; ++i)
      out.push_back({std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]), ring[i].code,
                     std::string(reinterpret_cast<const char*>(ring[i].text + 1), ring[i].text[0])});
    ZK_CORE_MSG_RING_CLEAR();
    return out;
  }

  // Settings as the exporter writes them, with the given changes.
  static std::vector<u8> Blob(const QT_EXPORT_SETTINGS& s, ATOMCONT_NODE tree = {}) {
    QT_EXPORT_SETTINGS_WRITE(s, &tree);
    std::vector<u8> b;
    EXPECT_EQ(ATOMCONT_FLATTEN(tree, &b), 1);
    return b;
  }
  static QT_EXPORT_SETTINGS DvPal() {
    QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
    s.width = 720;
    s.height = 576;
    return s;
  }
};

TEST_F(QtExport, ExportKindsOpenTheMovieExporterOrNothing) {
  struct Case {
    u32 kind;
    OSTYPE subtype;
    bool opens;
  };
  const Case cases[] = {
      {1, FOURCC("MooV"), true},   {12, FOURCC("MooV"), true},  {0, FOURCC("MooV"), true},
      {99, FOURCC("MooV"), true},  {2, FOURCC("AIFF"), false},  {3, FOURCC("WAVE"), false},
      {4, FOURCC("dvc!"), false},  {5, FOURCC("mpg4"), false},  {6, FOURCC("VfW "), false},
      {7, FOURCC("MPEG"), false},  {8, FOURCC("ASF_"), false},  {9, FOURCC("MPG "), false},
      {10, FOURCC("MPEG"), false}, {11, FOURCC("3gpp"), false}, {13, FOURCC("MooV"), false},
  };
  for (const Case& c : cases) {
    OSTYPE subtype = 0;
    const u32 component = _QT_MOVIE_CONVERT_OPEN_COMPONENT(c.kind, &subtype);
    EXPECT_EQ(subtype, c.subtype) << c.kind;
    EXPECT_EQ(component != 0, c.opens) << c.kind;
    if (component) {
      EXPECT_NE(QT_EXPORTER_OF(component), nullptr);
      MOVIE_COMPONENT_CLOSE(component);
    }
  }
  // A kind without its exporter answers 0 and leaves the settings alone.
  u8 buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  u16 length = 7;
  EXPECT_EQ(QT_MOVIE_CONVERT_CONFIG(7, 1, 1, buffer, &length, sizeof buffer), 0);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(buffer[0], 0x5A);
  // Without a GUI the dialog cannot run: a failure, not a confirmation,
  // and the key blocking is given back.
  EXPECT_EQ(QT_MOVIE_CONVERT_CONFIG(1, 1, 1, buffer, &length, sizeof buffer), 0);
  EXPECT_EQ(ZK_QT_COMPRESSION_SETUP(nullptr, 1, 1, 0, 0, 1, buffer, &length, sizeof buffer), 0);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(buffer[0], 0x5A);
  if (auto* beha = static_cast<ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR())) {
    EXPECT_FALSE(beha->keyboardFlags & 1);
  }
  // The compression settings find the exporter through the same table.
  const u32 c = ZK_QT_COMP_OPEN(FOURCC("spit"), FOURCC("MooV"), FOURCC("appl"), 0, 0);
  EXPECT_NE(c, 0u);
  MOVIE_COMPONENT_CLOSE(c);
  MOVIE_COMPONENT_UNREGISTER_ALL();
  EXPECT_EQ(ZK_QT_COMPRESSION_SETUP(nullptr, 1, 1, 0, 0, 1, buffer, &length, sizeof buffer), 0);
  EXPECT_EQ(length, 7);
}

TEST_F(QtExport, TheExporterKeepsSettingsItDoesNotKnow) {
  // Another writer's settings: an atom of its own at the root and in
  // 'vide', a 29.97 rate in the hundredths form and a codec we do not offer.
  QT_EXPORT_SETTINGS s = DvPal();
  s.codec = FOURCC("mp4v");
  s.frameRate = 0x001D6100;
  s.keyFrameRate = 15;
  s.channels = 6;
  ATOMCONT_NODE tree;
  ATOMCONT_NODE_SET_U32(&tree, FOURCC("zeqx"), 77);
  ATOMCONT_NODE_SET_U16(ATOMCONT_NODE_ENSURE(&tree, FOURCC("vide")), FOURCC("cmfr"), 3);
  const std::vector<u8> stored = Blob(s, tree);

  const u32 component = _QT_MOVIE_CONVERT_OPEN_COMPONENT(1, nullptr);
  QT_EXPORTER* x = QT_EXPORTER_OF(component);
  ASSERT_TRUE(x);
  std::vector<u8> fresh;
  ASSERT_EQ(x->procs->getSettings(x, &fresh), 0);
  QT_EXPORT_SETTINGS defaults{};
  QT_EXPORT_SETTINGS_READ({fresh.data(), u32(fresh.size())}, &defaults);
  EXPECT_EQ(defaults.codec, FOURCC("dvcp"));
  EXPECT_EQ(defaults.frameRate, 0x00190000u);

  ASSERT_EQ(x->procs->setSettings(x, stored.data(), u32(stored.size())), 0);
  std::vector<u8> back;
  ASSERT_EQ(x->procs->getSettings(x, &back), 0);
  EXPECT_EQ(back, stored);
  // Settings that do not parse are missing atoms: what was set stays.
  const u8 junk[] = {1, 2, 3};
  x->procs->setSettings(x, junk, sizeof junk);
  ASSERT_EQ(x->procs->getSettings(x, &back), 0);
  QT_EXPORT_SETTINGS after{};
  QT_EXPORT_SETTINGS_READ({back.data(), u32(back.size())}, &after);
  EXPECT_EQ(after.codec, FOURCC("mp4v"));
  EXPECT_EQ(after.channels, 6);
  MOVIE_COMPONENT_CLOSE(component);
}

TEST_F(QtExport, FrameRatesInBothFormsGiveTheirTimeModes) {
  EXPECT_EQ(ZK_QT_RATE_OF_TIMEMODE(1), 0x00190000u);
  EXPECT_EQ(ZK_QT_RATE_OF_TIMEMODE(3), Fix(30000, 1001));  // true 16.16, 29.97 fps to an encoder
  EXPECT_EQ(ZK_QT_RATE_OF_TIMEMODE(0), 0u);
  EXPECT_EQ(ZK_QT_RATE_OF_TIMEMODE(77), 0u);
  struct Case {
    u32 rate;
    u32 timeMode;
    bool standard;
  };
  const Case cases[] = {
      {0x00190000, 1, true},       {0x001D6100, 3, true},       {Fix(30000, 1001), 3, true},
      {Fix(2997, 100), 3, true},   {Fix(2997, 100) + 1, 3, true}, {0x00176200, 8, true},
      {Fix(2398, 100), 8, true},   {Fix(24000, 1001), 8, true}, {0x003B5E00, 5, true},
      {Fix(60000, 1001), 5, true}, {0x00180000, 4, true},       {0x001E0000, 2, true},
      {0x00320000, 7, true},       {0x003C0000, 6, true},       {0, 0, true},
      {0x001C0000, 0, false},      {0x001D0000, 0, false},      {Fix(30000, 1001) + 9, 0, false},
  };
  for (const Case& c : cases) {
    u32 mode = 99;
    EXPECT_EQ(ZK_QT_TIMEMODE_OF_RATE(c.rate, &mode), c.standard ? 1 : 0) << std::hex << c.rate;
    EXPECT_EQ(mode, c.timeMode) << std::hex << c.rate;
  }
}

TEST_F(QtExport, CompressionSettingsSetADescriptionsSizeRateAndCodec) {
  struct Case {
    const char* what;
    u32 rate;
    u32 timeModeBefore;
    u32 timeModeAfter;
    const char* report;  // the rate's text of a "non standard" report, or null
  };
  const Case cases[] = {
      {"25 fps", 0x00190000, 0, 1, nullptr},
      {"25 fps, a time mode set", 0x00190000, 2, 2, nullptr},
      {"29.97, hundredths", 0x001D6100, 0, 3, nullptr},
      {"29.97, true 16.16", Fix(30000, 1001), 0, 3, nullptr},
      {"28 fps", 0x001C0000, 0, 0, "001C0000"},
      {"28 fps, a time mode set", 0x001C0000, 7, 7, nullptr},
  };
  for (const Case& c : cases) {
    QT_EXPORT_SETTINGS s = DvPal();
    s.codec = FOURCC("apcn");
    s.frameRate = c.rate;
    s.width = 1920;
    s.height = 1080;
    const std::vector<u8> b = Blob(s);
    _DEF_DATADESCRIPTION_ d{};
    d.timeMode = c.timeModeBefore;
    d.width = 5;
    auto h = ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&d, b.data(), u16(b.size()));
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(*h, b) << c.what;
    EXPECT_EQ(d.timeMode, c.timeModeAfter) << c.what;
    EXPECT_EQ(d.width, 1920) << c.what;
    EXPECT_EQ(d.height, 1080) << c.what;
    EXPECT_EQ(d.codec, FOURCC("apcn")) << c.what;
    const std::vector<Msg> m = Messages();
    if (c.report) {
      ASSERT_EQ(m.size(), 1u) << c.what;
      EXPECT_EQ(m[0].module, "Compression framerate is non standard");
      EXPECT_EQ(m[0].code, -1);
      EXPECT_EQ(m[0].text, c.report);
    } else {
      EXPECT_TRUE(m.empty()) << c.what;
    }
  }

  // No blob: the description's own settings bytes; a size of 0 in 'isiz'
  // and missing atoms leave the fields.
  QT_EXPORT_SETTINGS s = DvPal();
  s.width = 0;
  ATOMCONT_NODE tree;
  QT_EXPORT_SETTINGS_WRITE(s, &tree);
  tree.children.erase(tree.children.begin());  // no 'vide'
  std::vector<u8> b;
  ATOMCONT_FLATTEN(tree, &b);
  _DEF_DATADESCRIPTION_ d{};
  d.width = 640;
  d.codec = FOURCC("jpeg");
  d.extUsed = u16(b.size());
  std::memcpy(d.ext, b.data(), b.size());
  auto h = ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&d, nullptr, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, b);
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(d.codec, FOURCC("jpeg"));
  EXPECT_EQ(d.timeMode, 0u);
  // Without a description the copy is the answer; without bytes none.
  auto copy = ZK_QT_COMPRESSION_SETUP_TO_HANDLE(nullptr, b.data(), u16(b.size()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, b);
  _DEF_DATADESCRIPTION_ empty{};
  EXPECT_FALSE(ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&empty, nullptr, 0));
}

TEST_F(QtExport, ExportSettingsBecomeTheRecordingsDescription) {
  const std::vector<u8> b = Blob(DvPal());
  _DEF_DATADESCRIPTION_ d;
  std::memset(&d, 0xEE, sizeof d);
  _DFF_OPAQQTSETTINGS2DESC(&d, b.data(), u32(b.size()) | 0x50000);  // only the low 16 bits count
  EXPECT_EQ(d.size, 1276);
  EXPECT_EQ(d.codec, FOURCC("dvcp"));
  EXPECT_EQ(d.colourSpace, DEF_DATAFORMATS_VIDEOSTD_INFO(0, FOURCC("dvcp"))->colourSpace);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(d.format, FOURCC("cvid"));
  EXPECT_EQ(d.subFormat, FOURCC("qtvi"));
  EXPECT_EQ(d.audioFormat, FOURCC("twos"));
  EXPECT_EQ(d.bitsPerSample, 16);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.sampleRate, DEF_RATE_48K);
  EXPECT_EQ(d.extUsed, b.size());
  EXPECT_EQ(std::memcmp(d.ext, b.data(), b.size()), 0);
  EXPECT_EQ(d.timeMode | d.kind | d.flags | d.duration.total, 0u);

  // Pixel formats: the codec's video-standard row wins over the depth.
  struct Case {
    OSTYPE codec;
    u16 depth;
    u16 pixelFormat;
  };
  const Case cases[] = {
      {FOURCC("rle "), 8, 4},  {FOURCC("rle "), 16, 5}, {FOURCC("rle "), 24, 6}, {FOURCC("rle "), 32, 7},
      {FOURCC("raw "), 1, 6},  {FOURCC("jpeg"), 24, 10}, {FOURCC("dvcp"), 32, 10}, {FOURCC("mx5p"), 8, 10},
  };
  for (const Case& c : cases) {
    QT_EXPORT_SETTINGS s = DvPal();
    s.codec = c.codec;
    s.depth = c.depth;
    const std::vector<u8> v = Blob(s);
    _DFF_OPAQQTSETTINGS2DESC(&d, v.data(), u32(v.size()));
    EXPECT_EQ(d.colourSpace, c.pixelFormat) << std::hex << c.codec << " " << std::dec << c.depth;
  }

  // 1000 bytes are kept, 1001 parsed but not kept; no 'soun', no audio.
  for (u32 total : {1000u, 1001u}) {
    ATOMCONT_NODE tree;
    QT_EXPORT_SETTINGS_WRITE(DvPal(), &tree);
    tree.children.erase(tree.children.begin() + 1);  // 'soun'
    std::vector<u8> p;
    ATOMCONT_FLATTEN(tree, &p);
    ATOMCONT_NODE_SET_LEAF(&tree, FOURCC("fill"), std::vector<u8>(total - p.size() - 20).data(),
                           u32(total - p.size() - 20));
    ATOMCONT_FLATTEN(tree, &p);
    ASSERT_EQ(p.size(), total);
    _DFF_OPAQQTSETTINGS2DESC(&d, p.data(), total);
    EXPECT_EQ(d.codec, FOURCC("dvcp")) << total;
    EXPECT_EQ(d.extUsed, total == 1000 ? 1000 : 0) << total;
    EXPECT_EQ(d.audioFormat | d.bitsPerSample | d.channels | d.sampleRate, 0u) << total;
  }

  // Nothing to read: a cleared description of size 1276.
  std::memset(&d, 0xEE, sizeof d);
  _DFF_OPAQQTSETTINGS2DESC(&d, b.data(), 0x10000);
  EXPECT_EQ(d.size, 1276);
  EXPECT_EQ(d.codec | d.extUsed | d.width, 0u);
}

}  // namespace
