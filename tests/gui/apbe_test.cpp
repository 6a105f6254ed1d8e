/*
 * Checks the appearance and behaviour records in memory, without files. A record is filled with
 * defaults, which the application's hook may then change; a preset can overwrite its colours, and
 * applying it copies or derives the values in the global `ap` that drawing and idling use. The
 * conversion of the old record and the entries in the core's table are checked as well. The hook,
 * the timebase, the Mac layer and that table belong to the whole process, so each test that
 * replaces one of them puts it back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/mac/mac.h"
#include "core/time/time.h"
#include "gui/apbe/apbe.h"
#include "gui/pen/pen.h"

namespace {

bool same(const RGBColor& a, const RGBColor& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
std::string name(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

constexpr RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};

TEST(Apbe, DefaultsAsTabled) {
  ZK_APBE_APPE a;
  // Filled with junk first, so a field the defaults forget to set does not pass as zero by luck.
  std::memset(&a, 0x77, sizeof(a));
  ZK_APBE_APPE_DEFAULT(&a);
  EXPECT_EQ(a.flags, 1u);
  EXPECT_EQ(a.scheme, 1);
  const u16 sizes[5] = {9, 12, 9, 9, 12};
  const char* fonts[5] = {"Geneva", "Chicago", "Monaco", "Geneva", "Helvetica"};  // "Osaka", "Verdana" not installed
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.fontSizes[i], sizes[i]) << i;
    EXPECT_EQ(name(a.fontNames[i]), fonts[i]) << i;
  }
  EXPECT_TRUE(same(a.text, RGBColor{0, 0, 0}));
  EXPECT_TRUE(same(a.helpTag, RGBColor{0xFFFF, 0xFFFF, 0xCECE}));
  RGBColor sys;
  // The selection colour comes from the system, so the expected value is asked for at run time
  // rather than tabled.
  _GDI_GET_SYS_HILITE_COLOR(&sys);
  EXPECT_TRUE(same(a.selection, sys));
  for (u8 b : a.reserved) ASSERT_EQ(b, 0);

  ZK_APBE_BEHA b;
  std::memset(&b, 0x77, sizeof(b));
  ZK_APBE_BEHA_DEFAULT(&b);
  struct F { const char* field; u32 got, want; };
  const F fields[] = {
      {"general", b.generalFlags, 1}, {"keyboard", b.keyboardFlags, 0}, {"window", b.windowFlags, 6},
      {"control", b.controlFlags, 2}, {"file", b.fileFlags, 2},         {"log", b.logFlags, 4},
      {"beam sync", b.beamSync, 1},   {"burst", b.burst, 0},            {"popup", b.popup2021, 4},
      {"timebase", b.timebase, 1},    {"speed", b.idleSpeed, 86},       {"extra", b.extraPasses, 0},
      {"chunk", b.fileChunkKiB, 0},   {"age", b.fileInUseAge, 0},
  };
  for (const F& f : fields) EXPECT_EQ(f.got, f.want) << f.field;
  EXPECT_EQ(b.qtTuning, 0.0f);
}

// The defaults call the hook with message 13 for the appearance and 14 for the behaviour, with the
// record's address in p1. The record is already filled by then, or these changes would be
// overwritten.
u32 preset9_hook(u16 message, uintptr_t p1, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  if (message == 13) ZK_APBE_PRESET(reinterpret_cast<ZK_APBE_APPE*>(p1), 9);
  if (message == 14) reinterpret_cast<ZK_APBE_BEHA*>(p1)->beamSync = 0;
  return 0;
}

TEST(Apbe, ApplicationHookChangesDefaultsAndPresetsOverwriteColours) {
  ap.appHook = preset9_hook;
  ZK_APBE_APPE a;
  ZK_APBE_BEHA b;
  ZK_APBE_APPE_DEFAULT(&a);
  ZK_APBE_BEHA_DEFAULT(&b);
  ap.appHook = nullptr;
  EXPECT_EQ(b.beamSync, 0u);
  EXPECT_EQ(a.flags, 0x30u);
  EXPECT_TRUE(same(a.text, RGBColor{0xB38B, 0xB38B, 0xB38B}));
  EXPECT_TRUE(same(a.selection, RGBColor{0xE30A, 0xDCB9, 0x9481}));
  EXPECT_EQ(name(a.fontNames[0]), "Geneva") << "presets leave the fonts";

  // 11 and 0 name no preset, and such a number must leave the whole record untouched.
  ZK_APBE_APPE before = a;
  ZK_APBE_PRESET(&a, 11);
  ZK_APBE_PRESET(&a, 0);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
  // The flags still hold the 0x30 that preset 9 set through the hook, which is how the test sees
  // that preset 6 leaves them alone.
  ZK_APBE_PRESET(&a, 6);
  EXPECT_EQ(a.scheme, 2);
  EXPECT_EQ(a.flags, 0x30u) << "presets below 8 keep the flags";
  EXPECT_TRUE(same(a.scheme2Content, RGBColor{0x51EB, 0x31F9, 0x374D}));
  ZK_APBE_PRESET(&a, 10);
  EXPECT_EQ(a.flags, 0x40000021u);
  EXPECT_TRUE(same(a.base, RGBColor{0xB0B0, 0xB4B4, 0xBABA}));
}

// Without a burst, the tabled speeds from 1 to 100 give (101 - speed) squared: 86 gives 15 * 15 =
// 225, and 100 gives 1. Higher speeds stay at 1, so the rate never reaches zero, and speed 0 gives
// 40000 with or without a burst. Huge bursts stop at 40000 too; 0xFFFFFFFF is there to catch a sum
// that wraps round.
TEST(Apbe, IdleRateTable) {
  struct Case { u16 speed; u32 burst; u32 rate; };
  const Case cases[] = {
      {86, 0, 225},     {1, 0, 10000},     {0, 0, 40000},   {0, 77, 40000},
      {86, 20, 14400},  {100, 0, 1},       {101, 0, 1},     {500, 0, 1},
      {86, 1000000, 40000}, {86, 0xFFFFFFFFu, 40000},
  };
  ZK_APBE_BEHA b;
  ZK_APBE_BEHA_DEFAULT(&b);
  for (const Case& k : cases) {
    b.idleSpeed = k.speed;
    b.burst = k.burst;
    EXPECT_EQ(ZK_APBE_IDLE_RATE(&b), k.rate) << "speed " << k.speed << " burst " << k.burst;
  }
  // Applying copies speed, burst and thumbs into `ap` and sets the timebase.
  b.idleSpeed = 40;
  // Wider than 16 bits on purpose: `ap` keeps only the low half, 0x2345.
  b.burst = 0x12345;
  b.controlFlags = 3;
  b.timebase = 2;
  ZK_APBE_BEHA_APPLY(&b);
  EXPECT_EQ(ap.idleSpeed, 40);
  EXPECT_EQ(ap.idleBurst, 0x2345);
  EXPECT_EQ(ap.proportionalThumbs, 1);
  EXPECT_EQ(SMPTE_GET_FORMAT(), 2u);
  b.timebase = 1;
  ZK_APBE_BEHA_APPLY(&b);
}

TEST(Apbe, AppearanceAppliedToTheColourSlots) {
  ZK_APBE_APPE a;
  ZK_APBE_APPE_DEFAULT(&a);
  // With bit 0 clear the selection is taken from the record, so the odd colour {1, 2, 3} must
  // arrive in slot 10 unchanged.
  a.flags = 0;
  a.base = RGBColor{40000, 20000, 0};
  a.editField = RGBColor{50000, 1000, 0};
  a.selection = RGBColor{1, 2, 3};
  ZK_APBE_APPE_APPLY(&a);
  struct S { int slot, percent; };
  // Slots count from 1 while the array counts from 0. The expected shades come from the same fade
  // function, so this pins the percentages and not the rounding.
  for (S s : {S{1, 33}, S{2, 86}, S{3, 93}, S{4, 61}, S{5, 73}, S{6, 86}}) {
    RGBColor want;
    GDI_FADE_RGB(&a.base, &want, s.percent);
    EXPECT_TRUE(same(ap.colors[s.slot - 1], want)) << "slot " << s.slot;
  }
  EXPECT_TRUE(same(ap.colors[6], a.listBack));
  EXPECT_TRUE(same(ap.colors[7], a.text));
  EXPECT_TRUE(same(ap.colors[8], a.base));
  EXPECT_TRUE(same(ap.colors[9], RGBColor{1, 2, 3}));
  // Black text (lightness 0): slot 11 is the edit field at 150 %, clamped.
  EXPECT_TRUE(same(ap.colors[10], RGBColor{65535, 1500, 0}));
  EXPECT_TRUE(same(ap.colors[11], a.editField));
  // White text: slot 12 at 50 %; flag bit 0 takes the system hilite.
  a.text = kWhite;
  a.flags = 1 | (1u << 30) | (1u << 31) | (1u << 5);
  ZK_APBE_APPE_APPLY(&a);
  EXPECT_TRUE(same(ap.colors[10], a.editField));
  EXPECT_TRUE(same(ap.colors[11], RGBColor{25000, 500, 0}));
  RGBColor sys;
  _GDI_GET_SYS_HILITE_COLOR(&sys);
  EXPECT_TRUE(same(ap.colors[9], sys));
  EXPECT_EQ(ap.drawThroughCG, 1);
  EXPECT_EQ(ap.transientFontMatching, 1);
  EXPECT_EQ(ap.styleFlags[0], 1);
  EXPECT_EQ(ap.styleFlags[1], 0);
  a.flags = 1u << 31;
  ZK_APBE_APPE_APPLY(&a);
  EXPECT_EQ(ap.transientFontMatching, 0) << "only together with bit 30";
  EXPECT_EQ(ap.drawThroughCG, 0);

  // Schemes: 5 and 6 are applied as 1 on an old system, 4 stays 4 and
  // whitens slot 5, 3 greys it, 2 takes the scheme's content colour.
  struct K { u16 scheme, applied; RGBColor slot5; };
  // Slot 5 is normally the base colour at 73 %; the schemes that do not replace it must still show
  // this shade.
  RGBColor shade;
  GDI_FADE_RGB(&a.base, &shade, 73);
  const K schemes[] = {{5, 1, shade}, {6, 1, shade}, {4, 4, kWhite}, {3, 3, {0xAFFF, 0xAFFF, 0xAFFF}},
                       {2, 2, a.scheme2Content}};
  // An old system, whatever Mac layer an earlier test of the process left.
  ZK_MACOS_REC oldSystem{};
  oldSystem.systemVersion = 0x0800;
  ZK_MACOS_REC* const mac = gMACOS;
  // From here to the restore below only EXPECTs are used: a failing ASSERT would return and leave
  // the global pointing at a local that is gone.
  gMACOS = &oldSystem;
  for (const K& k : schemes) {
    a.scheme = k.scheme;
    ZK_APBE_APPE_APPLY(&a);
    EXPECT_EQ(ap.colorScheme, k.applied) << k.scheme;
    // The fallback is made in `ap` only. The record keeps 5 or 6, so storing it afterwards does
    // not lose the user's choice.
    EXPECT_EQ(a.scheme, k.scheme);
    EXPECT_TRUE(same(ap.colors[4], k.slot5)) << k.scheme;
  }
  gMACOS = mac;
  // A stored name with a length byte above 63 is cut to 63 in `ap`.
  std::memset(a.fontNames[2], 'M', 64);
  a.fontNames[2][0] = 200;
  ZK_APBE_APPE_APPLY(&a);
  EXPECT_EQ(ap.fontNames[2][0], 63);
  EXPECT_EQ(ap.fontNames[2][63], 'M');
  // Leaves `ap` with the default appearance instead of the odd colours and the long font name.
  ZK_APBE_APPE_DEFAULT(&a);
  ZK_APBE_APPE_APPLY(&a);
}

// An old record as the previous version wrote it.
std::vector<u8> look_record() {
  // Offsets are in bytes. Each of the two names takes 64, a length byte and 63 characters, so the
  // first runs from 30 to 93 and the second starts at 94.
  std::vector<u8> L(ZK_APBE_LOOK_SIZE, 0);
  auto put16 = [&](size_t at, u16 v) { std::memcpy(&L[at], &v, 2); };
  auto putrgb = [&](size_t at, RGBColor c) { put16(at, c.red); put16(at + 2, c.green); put16(at + 4, c.blue); };
  putrgb(0, {0x1000, 0x2000, 0x3000});
  putrgb(6, {0x4000, 0x5000, 0x6000});
  putrgb(12, {0x7000, 0x8000, 0x9000});
  // The i32 at 18 spans the flag bytes 20 and 21: stored little-endian, its
  // sign is bit 7 of byte 21.
  L[20] = 0x80;
  L[21] = 0x80 | 0x04 | 0x40 | 0x01;  // negative; store no positions, buttons take focus, own picker
  put16(22, 7);
  put16(24, 2);
  put16(26, 10);
  put16(28, 14);
  const char* f = "Charcoal";
  L[30] = u8(std::strlen(f));
  std::memcpy(&L[31], f, std::strlen(f));
  L[94] = 200;  // a broken length byte
  std::memset(&L[95], 'X', 63);
  L[158] = 3;
  put16(160, 2);
  put16(162, 50);
  put16(164, 3);
  return L;
}

TEST(Apbe, OldLookRecordConverts) {
  ZK_APBE_APPE a;
  ZK_APBE_BEHA b;
  ZK_APBE_APPE_DEFAULT(&a);
  ZK_APBE_BEHA_DEFAULT(&b);
  std::vector<u8> L = look_record();
  _ZK_APBE_LOOK_CONVERT(L.data(), &a, &b);
  EXPECT_TRUE(same(a.text, RGBColor{0x1000, 0x2000, 0x3000}));
  EXPECT_TRUE(same(a.listBack, RGBColor{0x4000, 0x5000, 0x6000}));
  EXPECT_TRUE(same(a.base, RGBColor{0x7000, 0x8000, 0x9000}));
  // Window flags from 6: bit 0 (negative), 4, 3, 5 set; bit 1 cleared; 2 kept.
  EXPECT_EQ(b.windowFlags, (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(b.keyboardFlags, 2u);
  EXPECT_EQ(b.fileFlags, 2u);
  EXPECT_EQ(b.popup2021, 7);
  EXPECT_EQ(a.scheme, 3);
  // The old record has just two fonts. The second goes to entry 1 and the first to the four
  // others.
  for (int i : {0, 2, 3, 4}) {
    EXPECT_EQ(a.fontSizes[i], 10) << i;
    EXPECT_EQ(name(a.fontNames[i]), "Charcoal") << i;
  }
  EXPECT_EQ(a.fontSizes[1], 14);
  EXPECT_EQ(a.fontNames[1][0], 63);
  EXPECT_EQ(b.timebase, 2);
  EXPECT_EQ(b.idleSpeed, 50);
  EXPECT_EQ(b.extraPasses, 3);
  EXPECT_EQ(b.beamSync, 1u) << "fields the old record lacks keep their defaults";

  // File flags bit 1 follows bit 0 of byte 21 both ways; bit 0 stays.
  std::memset(&L[18], 0, 4);
  _ZK_APBE_LOOK_CONVERT(L.data(), &a, &b);
  EXPECT_EQ(b.fileFlags, 0u);
  EXPECT_EQ(b.windowFlags & 1u, 0u);
}

TEST(Apbe, InstalledIntoTheCoresGuiTable) {
  // The whole table is saved, then replaced by one with a single entry, so any other entry found
  // later was put there by the install.
  ZK_CORE_GUI_PROCS keep = gZK_GUI;
  ZK_CORE_GUI_PROCS start{};
  start.guiAvailable = [] { return u8(0); };
  ZK_CORE_SET_GUI(&start);
  ZK_APBE_INSTALL();
  EXPECT_TRUE(gZK_GUI.guiAvailable) << "other entries stay";
  // An ASSERT, because the next lines call through this pointer.
  ASSERT_TRUE(gZK_GUI.behaDefault);
  ZK_APBE_BEHA b;
  gZK_GUI.behaDefault(&b);
  EXPECT_EQ(b.idleSpeed, 86);
  EXPECT_TRUE(gZK_GUI.apbeRead && gZK_GUI.apbeStore && gZK_GUI.appeApply && gZK_GUI.behaApply &&
              gZK_GUI.behaApplyLog && gZK_GUI.appeDefault);
  ZK_CORE_SET_GUI(&keep);
}

}  // namespace
