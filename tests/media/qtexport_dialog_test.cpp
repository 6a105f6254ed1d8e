// The export settings dialog on the headless window manager, driven by
// scripted events: a confirmed DV PAL setting read back as a recording's
// description, cancel and an oversized container, the movies the settings
// calls make (sound only, video without a size), the seeded frame rate, and
// a picture of the dialog in the test's folder.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "gui/menu_fixture.h"
#include "media/dff/dff_qtsettings.h"
#include "platform/movie/movie.h"
#include "media/qtexport/qtexport.h"
#include "platform/screen/screen.h"

namespace {

enum : u16 {
  kOK = 1, kCancel = 2, kCodec = 4, kDepth = 5, kQuality = 6, kRate = 8, kKeyFrames = 9, kWidth = 10,
  kHeight = 11, kFormat = 13, kBits = 14, kChannels = 15, kSampleRate = 16,
};
// Menu items.
constexpr u16 kDvPal = 2, kProRes422 = 14, kRate25 = 4, kRate2997 = 5;

u32 Fix(u32 num, u32 den) { return u32(u64(num) * 65536u / den); }

class QtExportDialog : public zktest::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    ASSERT_EQ(QT_EXPORT_INSTALL(), 1);
  }
  void TearDown() override {
    MOVIE_COMPONENT_UNREGISTER_ALL();
    MenuTest::TearDown();
  }
  static ZKELEMENT* E(u16 index) { return RunningElem(index); }
  static bool Enabled(u16 index) { return E(index) && (E(index)->flags & ZK_ELEM_ENABLED); }
  static f64 FieldValue(u16 index) { return N_TN_OF(E(index))->value; }
  // A click on a popup whose tracking is driven by the steps after it; the
  // steps queued behind stay (the fixture's Press ends them).
  static void PressPopup(u16 index) {
    const Point p = Centre(Running(), index);
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, p.h, p.v));
    PLAT_EVENT down = Mouse(PLAT_EV_MOUSE_DOWN, p.h, p.v);
    down.button = 1;
    _Mac_DISPATCH(down);
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    std::memset(gMACOS->buttonDown, 0, sizeof gMACOS->buttonDown);
  }
  // Chooses item of the popup by mouse.
  static void ChooseByMouse(u16 index, u16 item) {
    Then([index] { PressPopup(index); });
    MoveOnto(0, item);
    ReleaseOn(0, item);
  }
  static std::vector<u8> Blob(const QT_EXPORT_SETTINGS& s) {
    ATOMCONT_NODE tree;
    QT_EXPORT_SETTINGS_WRITE(s, &tree);
    std::vector<u8> b;
    ATOMCONT_FLATTEN(tree, &b);
    return b;
  }
  static QT_EXPORT_SETTINGS Read(const u8* b, u16 n) {
    QT_EXPORT_SETTINGS s{};
    QT_EXPORT_SETTINGS_READ({b, n}, &s);
    return s;
  }
};

TEST_F(QtExportDialog, DvPalConfirmedIsTheDescriptionOfTheRecording) {
  // Stored settings of another kind: ProRes HD at 29.97 (hundredths form),
  // 24-bit mono at 44.1 kHz.
  QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
  s.codec = FOURCC("apcn");
  s.width = 1920;
  s.height = 1080;
  s.frameRate = 0x001D6100;
  s.sampleSize = 24;
  s.channels = 1;
  s.sampleRate = DEF_RATE_44K1;
  const std::vector<u8> stored = Blob(s);
  u8 buffer[4000];
  std::memcpy(buffer, stored.data(), stored.size());
  u16 length = u16(stored.size());

  bool blockedDuring = false;
  zktest::TempDir pictures;
  const std::string png = (pictures.path() / "export_settings.png").string();
  Then([&] {
    ASSERT_TRUE(Running());
    blockedDuring = Beha()->keyboardFlags & 1;
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), kCodec), kProRes422);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), kRate), kRate2997);
    EXPECT_EQ(FieldValue(kWidth), 1920);
    EXPECT_TRUE(Enabled(kWidth) && Enabled(kRate) && Enabled(kFormat));
  });
  ChooseByMouse(kCodec, kDvPal);
  When([] { return MM_OPEN_COUNT() == 0 && ZK_ELEMENT_GETVAL(Running(), kCodec) == kDvPal; },
       [&] {
         ZKWIND* w = Running();
         // DV PAL's raster and rate, fixed.
         EXPECT_EQ(FieldValue(kWidth), 720);
         EXPECT_EQ(FieldValue(kHeight), 576);
         EXPECT_EQ(ZK_ELEMENT_GETVAL(w, kRate), kRate25);
         EXPECT_FALSE(Enabled(kWidth) || Enabled(kHeight) || Enabled(kRate));
         ZK_ELEMENT_SETVAL(w, kBits, 2);        // 16 bits
         ZK_ELEMENT_SETVAL(w, kChannels, 2);    // stereo
         ZK_ELEMENT_SETVAL(w, kSampleRate, 3);  // 48 kHz
         ZK_ELEMENT_SETVAL(w, kQuality, 3);     // high
         N_TN_SETTEXT(N_TN_OF(E(kKeyFrames)), PStr("12"));
         EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, png.c_str()));
         Click(Centre(w, kOK));
       });
  ASSERT_EQ(QT_MOVIE_CONVERT_CONFIG(1, 1, 1, buffer, &length, sizeof buffer), 1);
  EXPECT_TRUE(blockedDuring);
  EXPECT_FALSE(Beha()->keyboardFlags & 1);
  EXPECT_TRUE(std::filesystem::file_size(png) > 0);
  // ZK_KEEP_PICTURES names a folder that keeps a copy for a person to look at.
  if (const char* keep = std::getenv("ZK_KEEP_PICTURES"))
    std::filesystem::copy_file(png, std::filesystem::path(keep) / "export_settings.png",
                               std::filesystem::copy_options::overwrite_existing);

  _DEF_DATADESCRIPTION_ d;
  _DFF_OPAQQTSETTINGS2DESC(&d, buffer, length);
  EXPECT_EQ(d.codec, FOURCC("dvcp"));
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(d.colourSpace, DEF_DATAFORMATS_VIDEOSTD_INFO(0, FOURCC("dvcp"))->colourSpace);
  EXPECT_EQ(d.audioFormat, FOURCC("twos"));
  EXPECT_EQ(d.bitsPerSample, 16);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.sampleRate, DEF_RATE_48K);
  const QT_EXPORT_SETTINGS back = Read(buffer, length);
  EXPECT_EQ(back.frameRate, 0x00190000u);
  EXPECT_EQ(back.keyFrameRate, 12u);
  EXPECT_EQ(back.spatialQuality, 0x300u);
  EXPECT_EQ(back.depth, 24);
  // The codec layer reads the same blob: 25 fps is time mode 1.
  _DEF_DATADESCRIPTION_ c{};
  ASSERT_TRUE(ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&c, buffer, length));
  EXPECT_EQ(c.timeMode, 1u);
  EXPECT_EQ(c.width, 720);
}

TEST_F(QtExportDialog, CancelLeavesTheSettingsAndAnOversizedContainerComesBackEmpty) {
  u8 buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  u16 length = 0;
  Then([] { Click(Centre(Running(), kCancel)); });
  EXPECT_EQ(QT_MOVIE_CONVERT_CONFIG(12, 1, 1, buffer, &length, sizeof buffer), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_FALSE(Beha()->keyboardFlags & 1);

  // Confirmed, but the settings do not fit 64 bytes.
  length = 9;
  Then([] { Click(Centre(Running(), kOK)); });
  EXPECT_EQ(QT_MOVIE_CONVERT_CONFIG(1, 1, 1, buffer, &length, sizeof buffer), 1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], 0x5A);
  // The same through the compression settings.
  length = 9;
  Then([] { Click(Centre(Running(), kOK)); });
  EXPECT_EQ(ZK_QT_COMPRESSION_SETUP(nullptr, 0, 1, 0, 0, 1, buffer, &length, sizeof buffer), 1);
  EXPECT_EQ(length, 0);
  // A blocking flag the caller had set stays set.
  Beha()->keyboardFlags |= 1;
  Then([] { Click(Centre(Running(), kCancel)); });
  EXPECT_EQ(ZK_QT_COMPRESSION_SETUP(nullptr, 1, 0, 0, 0, 0, buffer, &length, sizeof buffer), 0);
  EXPECT_TRUE(Beha()->keyboardFlags & 1);
}

TEST_F(QtExportDialog, ValuesTheMenusLackSurviveAConfirm) {
  // Another writer's settings: a codec, rate, channel count and sample rate
  // that no menu offers.
  QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
  s.codec = FOURCC("mp4v");
  s.frameRate = 0x001C0000;  // 28 fps
  s.width = 352;
  s.height = 288;
  s.channels = 3;
  s.sampleSize = 20;
  s.sampleRate = 22050u << 16;
  s.soundFormat = FOURCC("QDM2");
  const std::vector<u8> stored = Blob(s);
  u8 buffer[4000];
  std::memcpy(buffer, stored.data(), stored.size());
  u16 length = u16(stored.size());
  std::string codecItem, rateItem;
  Then([&] {
    ZKELEMENT* e = E(kCodec);
    ASSERT_TRUE(e);
    const auto* menu = static_cast<const ZK_MENU*>(e->attachment);
    const u16 item = ZK_ELEMENT_GETVAL(Running(), kCodec);
    EXPECT_EQ(item, ZK_MENU_COUNT_ITEMS(menu));
    codecItem = Text(menu, item);
    rateItem = Text(static_cast<const ZK_MENU*>(E(kSampleRate)->attachment), ZK_ELEMENT_GETVAL(Running(), kSampleRate));
    Click(Centre(Running(), kOK));
  });
  ASSERT_EQ(QT_MOVIE_CONVERT_CONFIG(1, 1, 1, buffer, &length, sizeof buffer), 1);
  EXPECT_EQ(codecItem, "Other: 'mp4v'");
  EXPECT_EQ(rateItem, "22050 Hz");
  EXPECT_EQ(std::vector<u8>(buffer, buffer + length), stored);
}

TEST_F(QtExportDialog, TheSettingsCallsMoviesAndTheSeededFrameRate) {
  // A codec of free size, so the fields show the movie's size.
  QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
  s.codec = FOURCC("apcn");
  const std::vector<u8> stored = Blob(s);
  struct Case {
    const char* what;
    u8 sound, video;
    u16 width, height;
    u32 timeMode;
    u32 width_out, height_out;
    u32 rate_out;
  };
  const Case cases[] = {
      {"sound only", 1, 0, 0, 0, 0, 0, 0, 0x00190000},
      {"video without a size", 0, 1, 0, 0, 3, 720, 576, Fix(30000, 1001)},
      {"video of a size", 1, 1, 1280, 720, 7, 1280, 720, 0x00320000},
  };
  for (const Case& c : cases) {
    u8 buffer[4000];
    std::memcpy(buffer, stored.data(), stored.size());
    u16 length = u16(stored.size());
    Then([&] {
      ASSERT_TRUE(Running()) << c.what;
      for (u16 i : {kCodec, kDepth, kQuality, kKeyFrames, kWidth, kHeight, kRate})
        EXPECT_EQ(Enabled(i), c.video != 0) << c.what << " " << i;
      for (u16 i : {kFormat, kBits, kChannels, kSampleRate}) EXPECT_EQ(Enabled(i), c.sound != 0) << c.what << " " << i;
      Click(Centre(Running(), kOK));
    });
    ASSERT_EQ(ZK_QT_COMPRESSION_SETUP(nullptr, c.sound, c.video, c.width, c.height, c.timeMode, buffer, &length,
                                      sizeof buffer),
              1)
        << c.what;
    const QT_EXPORT_SETTINGS back = Read(buffer, length);
    EXPECT_EQ(back.width, c.width_out) << c.what;
    EXPECT_EQ(back.height, c.height_out) << c.what;
    EXPECT_EQ(back.frameRate, c.rate_out) << c.what;
    EXPECT_EQ(back.codec, FOURCC("apcn")) << c.what;
    _DEF_DATADESCRIPTION_ d{};
    ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&d, buffer, length);
    EXPECT_EQ(d.timeMode, c.timeMode ? c.timeMode : 1) << c.what;
  }
}

}  // namespace
