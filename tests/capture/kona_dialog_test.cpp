// The KONA settings dialog on the headless window manager: the stored
// record in and out, and the H and V timing reaching a running card live.
#include <cstdlib>
#include <cstring>

#include "capture/kona/kona.h"
#include "gui/dlg_fixture.h"
#include "gui/element/element.h"
#include "gui/tn/tn.h"
#include "support/temp_tree.h"

// Drives the KONA settings dialog over a hand-made card, so that an edit can be followed to the
// global record, the stored file and the simulated board. SetUp saves the application's flags,
// home path and name, moves the settings into a temporary folder and hangs a zeroed card on board
// 0 into gKONAS; TearDown puts all of it back. The steps to run inside the dialog are handed to
// Then before AJA_CNTRL_EDIT_SETUP is called, since they look up the running window.
class KonaDialog : public zktest::DlgTest {
 protected:
  void SetUp() override {
    DlgTest::SetUp();
    savedFlags = ap.flags;
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", tree.str().c_str());
    PStr name("Kona Dialog");
    // The name is a length byte followed by its characters, hence the extra 1: "Kona Dialog" has
    // 11 characters and 12 bytes are copied.
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    KONA_SIM_CONFIG c;
    c.boards = {{BOARD_ID_KONA3}};
    KONA_SIM_CONFIGURE(c);
    // The lock is made once and left in place by TearDown, so later tests in the process find it
    // already there.
    if (!gKONACS) gKONACS = ZK_ASYNC_CRITSECT_CREATE();
    // A running card as the layer keeps it.
    card = static_cast<_AJA_CNTRL_BOARD_*>(std::calloc(1, sizeof(_AJA_CNTRL_BOARD_)));
    card->card = new CNTV2Card(0, false, BOARDTYPE_KONA, nullptr);
    gKONAS = card;
  }
  void TearDown() override {
    // Cleared first, so the global list never points at freed memory. The CNTV2Card came from new
    // and the record from calloc, so each needs its own kind of release.
    gKONAS = nullptr;
    delete card->card;
    std::free(card);
    std::memset(&gGLOBALKONASETUP, 0, sizeof gGLOBALKONASETUP);
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    DlgTest::TearDown();
  }
  static N_TextField* FieldOf(u16 index) { return N_TN_OF(RunningElem(index)); }

  TempTree tree;
  _AJA_CNTRL_BOARD_* card = nullptr;
  u32 savedFlags = 0;
  char savedHome[sizeof ap.homePath] = {};
  u8 savedName[sizeof ap.appName] = {};
};

TEST_F(KonaDialog, EditsTheRecordAndAppliesTheTimingLive) {
  gGLOBALKONASETUP = {};
  // Three bits set out of five boxes: elements 6, 8 and 13 must read 1, and 7 and 9 must read 0.
  gGLOBALKONASETUP.options = AJA_OPTION_COPY_VBI | AJA_OPTION_SDI1_FOLLOWS | AJA_OPTION_SPARE;
  gGLOBALKONASETUP.discontinuityLevel = 12.5f;
  std::memcpy(gGLOBALKONASETUP.kernelDriver, "\004kona", 5);
  gGLOBALKONASETUP.hTiming = 5;
  gGLOBALKONASETUP.vTiming = -7;
  gGLOBALKONASETUP.vbiCompensation = 20;
  Then([&] {
    ZKWIND* w = Running();
    ASSERT_TRUE(w);
    ASSERT_TRUE(FieldOf(5) && FieldOf(10) && FieldOf(11) && FieldOf(12));
    EXPECT_DOUBLE_EQ(FieldOf(5)->value, 12.5);
    EXPECT_DOUBLE_EQ(FieldOf(10)->value, 5);
    EXPECT_DOUBLE_EQ(FieldOf(11)->value, -7);
    EXPECT_DOUBLE_EQ(FieldOf(12)->value, 20);
    u8 text[256];
    N_TN_GETTEXT(FieldOf(4), text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "kona");
    const u16 boxes[] = {ZK_ELEMENT_GETVAL(w, 6), ZK_ELEMENT_GETVAL(w, 7), ZK_ELEMENT_GETVAL(w, 8),
                         ZK_ELEMENT_GETVAL(w, 9), ZK_ELEMENT_GETVAL(w, 13)};
    EXPECT_EQ(std::vector<u16>(boxes, boxes + 5), (std::vector<u16>{1, 0, 1, 0, 1}));
    // Typed timing reaches the running card at once; the range holds.
    N_TN_SETTEXT(FieldOf(10), PStr("123"));
    EXPECT_EQ(KONA_SIM_GET_BOARD(0).hOffset, 123);
    // Lies below the range, so both the board here and the stored record later must hold -3000.
    N_TN_SETTEXT(FieldOf(11), PStr("-5000"));
    EXPECT_EQ(KONA_SIM_GET_BOARD(0).vOffset, -3000);
    N_TN_SETTEXT(FieldOf(5), PStr("99.25"));
    N_TN_SETTEXT(FieldOf(12), PStr("1000"));
    ZK_ELEMENT_SETVAL(w, 7, 1);
    ZK_ELEMENT_SETVAL(w, 13, 0);
    Click(Centre(w, 1));
  });
  ASSERT_EQ(AJA_CNTRL_EDIT_SETUP(), 1);
  const std::string stored = tree.Read("Kona Dialog Settings/Global KONA Settings.intel");
  ASSERT_EQ(stored.size(), 84u);
  _AJA_CNTRL_SETUP_ r;
  std::memcpy(&r, stored.data(), 84);
  EXPECT_EQ(r.options, u32(AJA_OPTION_COPY_VBI | AJA_OPTION_TALL_PLAYOUT | AJA_OPTION_SDI1_FOLLOWS));
  EXPECT_FLOAT_EQ(r.discontinuityLevel, 99.25f);
  EXPECT_EQ(r.hTiming, 123);
  EXPECT_EQ(r.vTiming, -3000);
  EXPECT_EQ(r.vbiCompensation, 1000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.kernelDriver + 1), r.kernelDriver[0]), "kona");
  // The global record and the file must agree byte for byte over the whole 84 bytes, so padding
  // counts too.
  EXPECT_EQ(std::memcmp(&r, &gGLOBALKONASETUP, 84), 0);

  // Cancel keeps the settings and writes nothing.
  Then([&] { Click(Centre(Running(), 2)); });
  EXPECT_EQ(AJA_CNTRL_EDIT_SETUP(), 0);
  EXPECT_EQ(gGLOBALKONASETUP.hTiming, 123);
}
