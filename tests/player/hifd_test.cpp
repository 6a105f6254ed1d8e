// The human-interface device layer: computed values, ids, firing, the
// preference files and the settings export file.
#include <cmath>
#include <fstream>

#include "hifd_support.h"

using namespace hifdtest;

namespace {

// raw and previousRaw stay 0 here; the loops that use the control fill them in before asking for a
// value.
HIFD_CONTROL Axis(i32 lo, i32 hi, i32 centre, u32 dz, u32 flags) {
  HIFD_CONTROL c{};
  c.kind = HIFD_KIND_AXIS;
  c.deviceMinimum = lo;
  c.deviceMaximum = hi;
  c.centre = centre;
  c.property.deadZone = dz;
  c.property.flags = flags;
  return c;
}

}  // namespace

// The calculation needs nothing but the control itself, so this test runs without the fixture, a
// device or an initialised layer.
TEST(HifdCalc, ValuesOfEveryKind) {
  struct Case {
    const char* what;
    HIFD_CONTROL c;
    i32 raw, previous;
    f32 expect;
  };
  auto button = [](u32 flags) {
    HIFD_CONTROL c{};
    c.kind = HIFD_KIND_BUTTON;
    c.property.flags = flags;
    return c;
  };
  HIFD_CONTROL raw{};
  raw.kind = HIFD_KIND_RAW;
  // Jog values are hundredths of a step count taken the short way round: from 250 to 5 is -245,
  // plus the 256 positions of the range makes 11, hence 0.11. A plain axis maps its range to 0..1,
  // so 0 within -100..100 is 100/200. A centred axis scales the two sides apart and gives 0 from
  // 117 to 137, both ends included, for centre 127 and dead zone 10.
  const Case cases[] = {
      {"button down", button(0), 1, 0, 1.0f},
      {"button up", button(0), 0, 0, 0.0f},
      {"reversed button down", button(HIFD_PF_REVERSE), 1, 0, 0.0f},
      {"reversed button up", button(HIFD_PF_REVERSE), 0, 0, 1.0f},
      {"raw number", raw, -42, 0, -42.0f},
      {"jog wraps forward", Axis(0, 255, 0, 0, HIFD_PF_JOG), 5, 250, 0.11f},
      {"jog wraps back", Axis(0, 255, 0, 0, HIFD_PF_JOG), 250, 5, -0.11f},
      {"jog short step", Axis(0, 255, 0, 0, HIFD_PF_JOG), 20, 10, 0.10f},
      {"centred inside dead zone low", Axis(0, 255, 127, 10, HIFD_PF_CENTERED), 117, 0, 0.0f},
      {"centred inside dead zone high", Axis(0, 255, 127, 10, HIFD_PF_CENTERED), 137, 0, 0.0f},
      {"centred bottom", Axis(0, 255, 127, 10, HIFD_PF_CENTERED), 0, 0, -1.0f},
      {"centred top", Axis(0, 255, 127, 10, HIFD_PF_CENTERED), 255, 0, 1.0f},
      {"centred reversed top", Axis(0, 255, 127, 10, HIFD_PF_CENTERED | HIFD_PF_REVERSE), 255, 0, -1.0f},
      {"plain axis half", Axis(-100, 100, 0, 0, 0), 0, 0, 0.5f},
      {"plain axis clamped", Axis(0, 100, 0, 0, 0), 500, 0, 1.0f},
      {"plain reversed", Axis(0, 100, 0, 0, HIFD_PF_REVERSE), 25, 0, 0.75f},
      {"hi equals lo", Axis(5, 5, 5, 0, 0), 9, 0, 0.0f},
      // The centre at an end, or a dead zone reaching past it: no division
      // by a span of 0 or less.
      {"centre at the bottom", Axis(0, 255, 0, 0, HIFD_PF_CENTERED), 0, 0, 0.0f},
      {"centre at the bottom, moved", Axis(0, 255, 0, 0, HIFD_PF_CENTERED), 255, 0, 1.0f},
      {"dead zone past the bottom", Axis(0, 255, 10, 20, HIFD_PF_CENTERED), 0, 0, 0.0f},
      {"dead zone past the top", Axis(0, 255, 250, 20, HIFD_PF_CENTERED), 255, 0, 0.0f},
      {"dead zone past both, below", Axis(0, 10, 5, 20, HIFD_PF_CENTERED), 0, 0, 0.0f},
      {"centre at the top, below", Axis(0, 255, 255, 0, HIFD_PF_CENTERED), 100, 0, -1.0f + 100.0f / 255.0f},
  };
  for (const Case& k : cases) {
    HIFD_CONTROL c = k.c;
    c.raw = k.raw;
    // The previous raw value matters for the jog cases, whose result is a difference; the other
    // cases leave it at 0.
    c.previousRaw = k.previous;
    const f32 v = _HIFD_CALC_VALUE(&c);
    EXPECT_TRUE(std::isfinite(v)) << k.what;
    EXPECT_NEAR(v, k.expect, 1e-5) << k.what;
  }
  // Every raw value of degenerate centred axes stays finite and in range.
  for (i32 r = -5; r <= 300; ++r) {
    // With centre 255 and dead zone 300 the zone runs from -45 to 555, beyond both ends of the
    // range. The raw values tried also go past 0 and 255, as a device may report more than it
    // declared.
    HIFD_CONTROL a = Axis(0, 255, 255, 300, HIFD_PF_CENTERED);
    a.raw = r;
    const f32 v = _HIFD_CALC_VALUE(&a);
    ASSERT_TRUE(std::isfinite(v) && v >= -1.0f && v <= 1.0f) << r;
  }
}

TEST_F(HifdTest, NeedKeysAndIds) {
  // "Deck - Play": byte sum of the length byte 11 and the letters.
  const PStr full("Deck - Play");
  u32 sum = 0;
  for (u32 i = 0; i <= full.buf[0]; ++i) sum += full.buf[i];
  // The low 16 bits of the sum fill the upper half of the key and the need's number the lower
  // half. Here the sum is 901, or 0x385, so number 3 gives 0x03850003.
  EXPECT_EQ(_HIFD_NEED_KEY(full.buf, 3), ((sum & 0xFFFF) << 16) | 3);
  u8 built[100];
  // Owner and name are joined with " - " before summing, so the key of the built name must equal
  // that of the literal one.
  _HIFD_NEED_FULLNAME(built, PStr("Deck").buf, PStr("Play").buf);
  EXPECT_EQ(_HIFD_NEED_KEY(built, 3), _HIFD_NEED_KEY(full.buf, 3));

  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  HIFD_DEVICE* kb = Device("Keyboard");
  ASSERT_NE(kb, nullptr);
  // The sum starts at 8 because the length byte counts too. The letters add 817, which makes 825,
  // and its low byte 0x39 goes into bits 16 to 23. The low 16 bits of a device id stay free for
  // the position of a control.
  u32 kbSum = 8;
  for (char ch : std::string("Keyboard")) kbSum += u8(ch);
  EXPECT_EQ(kb->id, (0u << 24) | ((kbSum & 0xFF) << 16));
  // Controls by position: "Return Key" first, "A" after the keys, F-keys,
  // modifiers, punctuation and digits (14 + 15 + 11 + 10 + 1).
  EXPECT_EQ(Control(kb, "Return Key")->id, kb->id | 1);
  // Positions count from 1, so F1 follows the 14 keys before it at 15. Adding a control in the
  // middle of the list would shift the ids after it, and saved links refer to controls by these
  // ids.
  EXPECT_EQ(Control(kb, "F1")->id, kb->id | 15);
  EXPECT_EQ(Control(kb, "A")->id, kb->id | 51);
  EXPECT_EQ(Control(kb, "'NM' Jog")->id, kb->id | 78);
  EXPECT_EQ(_HIFD_ITEM_FIND(kb->id | 51, nullptr), Control(kb, "A"));
  EXPECT_EQ(_HIFD_CONTROL_FIND(kb->id | 51), Control(kb, "A"));
}

TEST_F(HifdTest, CollidingNamesShareOneLink) {
  // "VTR 12" and "VTR 21" have the same byte sum: one link fires both.
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  // The user values 12 and 21 tell the two owners apart in the recorded calls, since their keys
  // are equal.
  HIFD_ADD_NEEDS(PStr("VTR 12").buf, PStr("Play").buf, 1, HIFD_KIND_BUTTON, Record, 12);
  HIFD_ADD_NEEDS(PStr("VTR 21").buf, PStr("Play").buf, 1, HIFD_KIND_BUTTON, Record, 21);
  // The second need with a known key gets no row of its own in needs; it is counted in
  // moreNeedCount and shares the first one's key.
  EXPECT_EQ(gHIFD->needCount, 1u);
  EXPECT_EQ(gHIFD->moreNeedCount, 1u);
  HIFD_CONTROL* f5 = Control(Device("Keyboard"), "F5");
  Link(gHIFD->needs[0].key, f5->id);
  _HIFD_IDLE();
  Move(f5, 1);
  ASSERT_EQ(gCalls.size(), 2u);
  // Needs that share a key fire in the order in which they were registered.
  EXPECT_EQ(gCalls[0].user, 12u);
  EXPECT_EQ(gCalls[1].user, 21u);
  EXPECT_EQ(gCalls[0].value, 1.0f);
  // Removing one owner's needs leaves the other's.
  HIFD_REMOVE_NEEDS(Record, 12);
  // The need removed is the one that held the row in needs, so the remaining one has to keep
  // working with the same link and key.
  gCalls.clear();
  Move(f5, 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].user, 21u);
}

TEST_F(HifdTest, ModifiersGateFiring) {
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  HIFD_DEVICE* kb = Device("Keyboard");
  HIFD_CONTROL* a = Control(kb, "A");
  HIFD_CONTROL* shift = Control(kb, "Shift Key");
  HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Play").buf, 1, HIFD_KIND_BUTTON, Record, 1);
  HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Stop").buf, 2, HIFD_KIND_BUTTON, Record, 2);
  // Both links have A as their main control. Row 0 also asks for Shift, while row 1 fires whatever
  // the modifiers do.
  Link(gHIFD->needs[0].key, a->id, shift->id);
  Link(gHIFD->needs[1].key, a->id);  // a second need on the same key fires too
  // The links went straight into the table, so one pass runs before the first control moves.
  _HIFD_IDLE();
  // Shift has to be down before A, because the modifiers are looked at when the main control
  // changes. Shift is the main control of neither link, so its own pass fires nothing.
  Move(shift, 1);
  Move(a, 1);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].number, 1);
  EXPECT_EQ(gCalls[1].number, 2);
  // fireState remembers that the link has fired its press and not yet come back.
  EXPECT_EQ(gHIFD->links[0].fireState, 1u);
  // Shift released first: the release of A fires only the unmodified link.
  gCalls.clear();
  Move(shift, 0);
  Move(a, 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].number, 2);
  // The first need got no release call, yet its link must not stay marked as pressed, or the state
  // would carry over to the next press.
  EXPECT_EQ(gHIFD->links[0].fireState, 0u);
}

TEST_F(HifdTest, PulseJogAndCentreFollowUps) {
  // No start flag is given, so the only device is the one built here by hand.
  ASSERT_TRUE(HIFD_INIT(0));
  HIFD_DEVICE* d = _HIFD_DEVICE_ADD(HIFD_DEVICE_USB, PStr("Box").buf);
  HIFD_CONTROL* pulse = _HIFD_CONTROL_ADD(d, HIFD_KIND_BUTTON, PStr("Pulse").buf);
  // A pulse control reports only its press. The test never sets raw back to 0, so the release that
  // follows comes from the layer.
  pulse->flags = HIFD_CF_PULSE;
  HIFD_CONTROL* jog = _HIFD_CONTROL_ADD(d, HIFD_KIND_AXIS, PStr("Jog").buf);
  jog->deviceMaximum = 255;
  HIFD_CONTROL* stick = _HIFD_CONTROL_ADD(d, HIFD_KIND_AXIS, PStr("Stick").buf);
  stick->deviceMaximum = 200;
  stick->centre = 100;
  *_HIFD_SETUP_APPEND(jog->id) = HIFD_PROPERTY{jog->id, 0, 0, 0, HIFD_PF_JOG, {}};
  *_HIFD_SETUP_APPEND(stick->id) = HIFD_PROPERTY{stick->id, 0, 0, 0, HIFD_PF_CENTERED | HIFD_PF_RELEARN, {}};
  // Owner and name are the same for all three needs. Only the number differs, which is enough for
  // three separate keys and rows.
  for (u16 n = 1; n <= 3; ++n) HIFD_ADD_NEEDS(PStr("Box").buf, PStr("N").buf, n, HIFD_KIND_AXIS, Record, n);
  Link(gHIFD->needs[0].key, pulse->id);
  Link(gHIFD->needs[1].key, jog->id);
  Link(gHIFD->needs[2].key, stick->id);
  // The property rows were appended directly, so the controls take up their flags only with this
  // new match.
  HIFD_MATCH_NEEDS();

  Move(pulse, 1);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].value, 1.0f);
  _HIFD_IDLE();  // the release on the next pass
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].value, 0.0f);

  gCalls.clear();
  Move(jog, 10);
  _HIFD_IDLE();  // every movement is followed by a step of 0
  // The second quiet pass shows that the step of 0 is sent once and not repeated: the count stays
  // at 2.
  _HIFD_IDLE();
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_NEAR(gCalls[0].value, 0.10f, 1e-6);
  EXPECT_EQ(gCalls[1].value, 0.0f);

  // The stick rests off-centre: after 30 s the centre is learnt from it.
  gCalls.clear();
  Move(stick, 150);
  ASSERT_EQ(gCalls.size(), 1u);
  // The right side of the stick spans 200 - 100 = 100 positions, so raw 150 is 50/100.
  EXPECT_NEAR(gCalls[0].value, 0.5f, 1e-6);
  // This is 1790 ticks, just short of the 1800 that make 30 s, so the centre must still be 100.
  // The 20 ticks added below cross the limit.
  Ticks(30 * 60 - 10);
  _HIFD_IDLE();
  EXPECT_EQ(stick->centre, 100);
  Ticks(20);
  _HIFD_IDLE();
  EXPECT_EQ(stick->centre, 150);
  // Learning the centre changes the value without any movement: raw 150 now equals the centre, so
  // the need is told 0.
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].value, 0.0f);
}

TEST_F(HifdTest, SavedTablesHoldTheirRowsOnly) {
  ASSERT_TRUE(HIFD_INIT(0));
  // The rows get the need keys 0x10000, 0x20000 and 0x30000, and the main ids 0x10001, 0x20002 and
  // 0x30003, so they can be told apart after the deletion.
  for (u32 i = 1; i <= 3; ++i) Link(i << 16, 0x10001 * i);
  _HIFD_SETUP_APPEND(7)->flags = HIFD_PF_CENTERED;
  _HIFD_LINK_DELETE(&gHIFD->links[1]);
  // Saving is put off: the flag only asks for it, and the next idle pass writes the files.
  gHIFD->savePending = 1;
  _HIFD_IDLE();
  const std::string links = PrefsFile("HIFD Links 2.0"), props = PrefsFile("HIFD Properties");
  ASSERT_FALSE(links.empty());
  // A link row is six 32-bit fields, 24 bytes, and a property row is 60. The sizes show that the
  // deleted row and any spare room in the tables stay out of the files.
  EXPECT_EQ(std::filesystem::file_size(links), 2u * 24);
  EXPECT_EQ(std::filesystem::file_size(props), 60u);
  // A restart reads them back.
  _HIFD_KILL(0);
  ASSERT_TRUE(HIFD_INIT(0));
  ASSERT_EQ(gHIFD->linkCount, 2u);
  // Deleting the middle row closed the gap, so the third link is now at index 1.
  EXPECT_EQ(gHIFD->links[1].needKey, 3u << 16);
  ASSERT_EQ(gHIFD->propertyCount, 1u);
  EXPECT_EQ(gHIFD->properties[0].flags, u32(HIFD_PF_CENTERED));
}

TEST_F(HifdTest, ExportImportAndTheOtherByteOrder) {
  ASSERT_TRUE(HIFD_INIT(0));
  Link(0x12340001, 0x00AB0003, 0x00AB0004);
  *_HIFD_SETUP_APPEND(0x00AB0003) = HIFD_PROPERTY{0x00AB0003, -20, 300, 5, HIFD_PF_CENTERED | HIFD_PF_ROUTED, {}};
  const ZK_FSPEC out = FileAt("HIFD Export.hifd");
  ASSERT_TRUE(_HIFD_EXPORT_FILE(&out));
  // The rows are copied because the next step empties the tables they live in.
  const std::vector<HIFD_LINK> links(gHIFD->links, gHIFD->links + 1);
  const HIFD_PROPERTY prop = gHIFD->properties[0];
  // With the tables empty, what is found after the import can only have come from the file.
  _HIFD_SET_TABLES(nullptr, 0, nullptr, 0);
  ASSERT_TRUE(_HIFD_IMPORT_FILE(&out));
  ASSERT_EQ(gHIFD->linkCount, 1u);
  // The whole 24-byte row is compared, so the modifiers and the unused fields have to survive as
  // well.
  EXPECT_EQ(std::memcmp(gHIFD->links, links.data(), 24), 0);
  ASSERT_EQ(gHIFD->propertyCount, 1u);
  EXPECT_EQ(std::memcmp(gHIFD->properties, &prop, 60), 0);
  EXPECT_TRUE(gAlerts.empty());
  EXPECT_TRUE(gHIFD->savePending);

  // The same rows from a big-endian writer.
  {
    std::ofstream rows(tree / "rows.json");
    // The numbers are the link and property from above in decimal: 305397761 is 0x12340001 and
    // 11206659 is 0x00AB0003. The stream is closed at the end of this block, so the rows are on
    // disk before the peer reads them.
    rows << R"({"links": [[305397761, 11206659, 11206660, 0, 0, 0]], "properties": [[11206659, -20, 300, 5, 10]]})";
  }
  _HIFD_SET_TABLES(nullptr, 0, nullptr, 0);
  // The creator and application name match those set in SetUp, so the import asks no question and
  // gAlerts stays empty. The single quotes keep the paths and the name whole in the shell.
  Peer("export '" + tree / "be.hifd" + "' 'ZEQ!' 'HID Test' '" + tree / "rows.json" + "'");
  const ZK_FSPEC be = FileAt("be.hifd");
  ASSERT_TRUE(_HIFD_IMPORT_FILE(&be));
  EXPECT_TRUE(gAlerts.empty());
  ASSERT_EQ(gHIFD->linkCount, 1u);
  EXPECT_EQ(std::memcmp(gHIFD->links, links.data(), 24), 0);
  ASSERT_EQ(gHIFD->propertyCount, 1u);
  EXPECT_EQ(std::memcmp(gHIFD->properties, &prop, 60), 0);
}

TEST_F(HifdTest, BadImportsLeaveTheTables) {
  ASSERT_TRUE(HIFD_INIT(0));
  Link(0x00010001, 0x00AB0003);
  const ZK_FSPEC good = FileAt("good.hifd");
  ASSERT_TRUE(_HIFD_EXPORT_FILE(&good));
  const std::string bytes = tree.Read("good.hifd");
  // The cases below patch bytes at fixed places, so the layout is checked first: a 12-byte block
  // head, 72 bytes of file information, a second head, one 24-byte link row, and a last head
  // without rows, 132 bytes in all.
  ASSERT_EQ(bytes.size(), 12u + 72 + 12 + 24 + 12);
  struct Case {
    const char* what;
    std::string file;
    const char* alert;
    u8 answer;
  };
  // The good file is left alone and a copy with one changed byte is returned, so a failure can be
  // traced to that byte.
  auto with = [&](size_t at, char ch) {
    std::string b = bytes;
    b[at] = ch;
    return b;
  };
  std::string foreign = bytes;
  // The name starts with its length at offset 8 of the information block, so offset 9 is its first
  // letter. The creator still matches, which shows that the name is compared on its own.
  foreign[12 + 9] = 'X';  // another application's name
  std::string pastEnd = bytes;
  // This is the last, lowest byte of the size in the block head. The rows start at offset 96, and
  // 96 + 48 is 144, more than the 132 bytes present.
  pastEnd[12 + 72 + 7] = 48;  // the links block claims two rows
  const Case cases[] = {
      {"foreign creator declined", with(12 + 4, '?'), "This HIFD file was created by a different application. Do you want to import it anyway?", 0},
      {"foreign name declined", foreign, "This HIFD file was created by a different application. Do you want to import it anyway?", 0},
      {"mark 3", with(12, 3), "Not an HIFD settings file!", 1},
      {"version 2", with(13, 2), "Incorrect HIFD file version!", 1},
      {"block past the end", pastEnd, "Not an HIFD settings file!", 1},
      {"unknown tag", with(12 + 72 + 3, 'x'), "Not an HIFD settings file!", 1},
      {"torn row", bytes.substr(0, bytes.size() - 12 - 1), "Not an HIFD settings file!", 1},
  };
  for (const Case& k : cases) {
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // import opens it.
    std::ofstream(tree / "bad.hifd", std::ios::binary) << k.file;
    gAlerts.clear();
    // Only the two foreign files are declined. The others run with the answer 1, so their refusal
    // comes from the check itself and not from a declined question.
    gAnswer = k.answer;
    const ZK_FSPEC bad = FileAt("bad.hifd");
    EXPECT_FALSE(_HIFD_IMPORT_FILE(&bad)) << k.what;
    ASSERT_FALSE(gAlerts.empty()) << k.what;
    EXPECT_EQ(gAlerts.back(), k.alert) << k.what;
    // The row must be the one from before: the tables may be replaced only once the whole file has
    // passed.
    ASSERT_EQ(gHIFD->linkCount, 1u) << k.what;
    EXPECT_EQ(gHIFD->links[0].mainId, 0x00AB0003u) << k.what;
  }
  // Accepted anyway: the foreign file's rows are taken.
  std::ofstream(tree / "bad.hifd", std::ios::binary) << with(12 + 4, '?');
  gAnswer = 1;
  const ZK_FSPEC accepted = FileAt("bad.hifd");
  EXPECT_TRUE(_HIFD_IMPORT_FILE(&accepted));
}

TEST_F(HifdTest, LaterStartAddsUsbOnce) {
  PLAT_HID_SIM_ADD("/dev/hidraw0", "Jog Box", Hex(Peer("descriptor jogbox")), 1);
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  EXPECT_EQ(Device("Jog Box"), nullptr);
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD | HIFD_INIT_USB));
  // All start bits are set this time, including both that are already running, and nothing may be
  // added twice.
  ASSERT_TRUE(HIFD_INIT(0xFF));
  int keyboards = 0, boxes = 0;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next) {
    // Each comparison adds 0 or 1, so the sums are the number of devices of that kind.
    keyboards += d->kind == HIFD_DEVICE_KEYBOARD;
    boxes += d->kind == HIFD_DEVICE_USB;
  }
  EXPECT_EQ(keyboards, 1);
  EXPECT_EQ(boxes, 1);
  // The keyboard was asked for three times, but a second hook would handle each key event twice.
  EXPECT_EQ(gCORE->osHookCount, 1);
}

TEST_F(HifdTest, UsbControllerThroughTheLayer) {
  const std::vector<u8> jog = Hex(Peer("descriptor jogbox"));
  PLAT_HID_SIM_ADD("/dev/hidraw0", "Jog Box", jog, 1);
  PLAT_HID_SIM_ADD("/dev/hidraw1", "Rotary", Hex(Peer("descriptor rotary")), 1);
  PLAT_HID_SIM_ADD("/dev/hidraw2", "Locked", jog, 0);
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_USB));
  HIFD_DEVICE* box = Device("Jog Box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind, u32(HIFD_DEVICE_USB));
  std::vector<std::string> names;
  std::vector<u32> ids;
  for (HIFD_CONTROL* c = box->controls; c; c = c->next) {
    names.emplace_back(reinterpret_cast<const char*>(c->name + 1), c->name[0]);
    ids.push_back(c->id);
  }
  // The controls are fifteen buttons, the dial, the wheel and one vendor control, in the order
  // checked below.
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names[0], "Button 1");
  EXPECT_EQ(names[14], "Button 15");
  EXPECT_EQ(names[15], "Dial");
  EXPECT_EQ(names[16], "Wheel");
  EXPECT_EQ(names[17], "Vendor Special");
  EXPECT_EQ(Control(box, "Button 1")->kind, u32(HIFD_KIND_BUTTON));
  HIFD_CONTROL* wheel = Control(box, "Wheel");
  EXPECT_EQ(wheel->kind, u32(HIFD_KIND_AXIS));
  EXPECT_EQ(wheel->deviceMinimum, -127);
  EXPECT_EQ(wheel->centre, 0);
  EXPECT_EQ(Control(box, "Dial")->centre, 127);
  // A usage without a name of its own still gives a control; it gets a general name and keeps its
  // number in usage.
  EXPECT_NE(Control(Device("Rotary"), "Generic Control"), nullptr);
  EXPECT_EQ(Device("Rotary")->controls->usage, 51u);
  ASSERT_NE(Device("Locked"), nullptr);
  // A device that cannot be opened is listed all the same, with a null hid, so code that reads
  // from devices has to expect that.
  EXPECT_EQ(Device("Locked")->hid, nullptr);

  // The dial turned through 25 positions: ten events per pass.
  std::vector<u8> report = Hex(Peer("report jogbox 0 0 0 0"));
  for (int i = 1; i <= 25; ++i) {
    report[2] = u8(i);  // the dial's byte
    PLAT_HID_SIM_REPORT("/dev/hidraw0", report);
  }
  HIFD_CONTROL* dial = Control(box, "Dial");
  // All 25 reports are waiting before the first pass. Two passes take ten each, the third takes
  // the last five, and the fourth finds nothing and leaves the value alone.
  const i32 after[] = {10, 20, 25, 25};
  for (i32 raw : after) {
    _HIFD_IDLE();
    EXPECT_EQ(dial->raw, raw);
  }

  // A second enumeration gives the same ids.
  _HIFD_KILL(0);
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_USB));
  // Saved links store control ids, so ids that changed from one start to the next would make them
  // point at other controls.
  std::vector<u32> again;
  for (HIFD_CONTROL* c = Device("Jog Box")->controls; c; c = c->next) again.push_back(c->id);
  EXPECT_EQ(again, ids);
}

// A device whose descriptor repeats a full usage range: its first 4096
// controls are taken, the rest refused with one message.
TEST_F(HifdTest, AUsbDeviceWithMillionsOfElementsIsCutAtTheBound) {
  PLAT_HID_SIM_ADD("/dev/hidraw0", "Flood Box", Hex(Peer("descriptor flood")), 1);
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  // Messages from the start of the core are drained and wiped first, so the count below covers
  // only this device.
  ZK_CORE_MSG_RING_CLEAR();
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_USB));
  HIFD_DEVICE* box = Device("Flood Box");
  ASSERT_NE(box, nullptr);
  size_t controls = 0;
  for (HIFD_CONTROL* c = box->controls; c; c = c->next) ++controls;
  EXPECT_EQ(controls, PLAT_HID_ELEMENTS_MAX);
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  u16 rows = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&rows);
  // A repeated message is folded into one row with a repeat count, so a row stands for 1 + repeat
  // messages. Counting rows alone would miss a message sent for every refused control.
  int said = 0;
  for (u16 i = 0; i < rows; ++i)
    if (std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]).find("more controls") !=
        std::string::npos)
      said += 1 + ring[i].repeat;
  EXPECT_EQ(said, 1);
}

TEST_F(HifdTest, WindowCellRulesAndTexts) {
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  HIFD_DEVICE* kb = Device("Keyboard");
  HIFD_DEVICE* box = _HIFD_DEVICE_ADD(HIFD_DEVICE_USB, PStr("Box").buf);
  HIFD_CONTROL* counter = _HIFD_CONTROL_ADD(box, HIFD_KIND_RAW, PStr("Counter").buf);
  HIFD_CONTROL* button = Control(kb, "A");
  HIFD_CONTROL* axis = Control(kb, "'NM' Jog");
  HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Play").buf, 1, HIFD_KIND_BUTTON, Record, 1);
  HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Jog").buf, 2, HIFD_KIND_AXIS, Record, 1);
  const HIFD_NEED play = gHIFD->needs[0], jog = gHIFD->needs[1];
  struct Case {
    const HIFD_NEED* need;
    u16 column;
    HIFD_CONTROL* control;
    u8 drop;
    u8 taken;
  };
  // Column 1 takes the main control and wants the kind of the need, whether clicked or dropped.
  // The modifier columns take a button by click, refuse an axis, and take a raw control only when
  // it is dropped. Columns 0 and 5 lie outside the cells that can be linked.
  const Case cases[] = {
      {&play, 1, axis, 0, 0},    {&play, 1, axis, 1, 0},    {&play, 1, button, 0, 1},  {&jog, 1, axis, 1, 1},
      {&jog, 1, button, 0, 0},   {&play, 2, button, 0, 1},  {&play, 3, axis, 1, 0},    {&play, 3, counter, 0, 0},
      {&play, 3, counter, 1, 1}, {&play, 5, button, 0, 0},  {&play, 0, button, 1, 0},
  };
  for (const Case& k : cases) {
    // Cleared before each case, so a refused control is also shown to leave the settings unmarked
    // for saving.
    gHIFD->savePending = 0;
    EXPECT_EQ(_HIFD_UI_TAKE(k.need, k.column, k.control, k.drop), k.taken)
        << "column " << k.column << " drop " << int(k.drop);
    EXPECT_EQ(gHIFD->savePending, k.taken);
  }
  // The three cells taken for Play went into one row and the Jog cell into another, so four
  // accepted cases make two links.
  ASSERT_EQ(gHIFD->linkCount, 2u);
  const HIFD_LINK* l = _HIFD_LINK_FIND(0, play.key);
  EXPECT_EQ(l->mainId, button->id);
  // Columns 2 and 3 fill modifier 0 and 1: the modifier index is the column minus 2.
  EXPECT_EQ(l->modifier[0], button->id);
  EXPECT_EQ(l->modifier[1], counter->id);
  // Option-click: clearing the only linked cell of a need deletes its link.
  EXPECT_TRUE(_HIFD_UI_CLEAR(&jog, 1));
  EXPECT_EQ(_HIFD_LINK_FIND(0, jog.key), nullptr);
  ASSERT_EQ(gHIFD->linkCount, 1u);
  EXPECT_TRUE(_HIFD_UI_CLEAR(&play, 1));
  EXPECT_EQ(gHIFD->linkCount, 1u);  // the modifiers are still there

  // An edited property shows at once after the re-match.
  u8 text[256];
  auto cell = [&](HIFD_CONTROL* c, u16 column) {
    // The text buffer is shared by all calls, so the result is copied into a string before the
    // next call overwrites it.
    _HIFD_UI_CELL_TEXT(c, column, text);
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  };
  HIFD_CONTROL* stick = _HIFD_CONTROL_ADD(box, HIFD_KIND_AXIS, PStr("Stick").buf);
  stick->deviceMaximum = 255;
  stick->centre = 127;
  EXPECT_EQ(cell(stick, 2), "[RANGE = 0 <-> +255 C=127]");
  // The flags are written straight into the setup table; the control shows them only after
  // HIFD_MATCH_NEEDS.
  _HIFD_SETUP_APPEND(stick->id)->flags = HIFD_PF_CENTERED | HIFD_PF_REVERSE;
  HIFD_MATCH_NEEDS();
  EXPECT_EQ(cell(stick, 2), "[CENTERED][CENTER][REVERSE][RANGE = 0 <-> +255 C=127]");
  Move(stick, 255);
  // Raw 255 is the top of the range, so the centred value is 1, reversed to -1 and shown as a
  // percentage. Column 3 still shows the raw number.
  EXPECT_EQ(cell(stick, 1), "-100.00");
  EXPECT_EQ(cell(stick, 3), "255");
  Move(button, 1);
  EXPECT_EQ(cell(button, 1), "Pushed");
  EXPECT_EQ(cell(button, 2), "[RANGE = On - Off]");
  EXPECT_EQ(cell(axis, 2), "[CENTERED][CENTER][RANGE = -15 <-> +15 C=0]");
}
