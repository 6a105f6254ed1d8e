// The device settings that edit their connection in the host dialog: the
// VTR controller, the VTR emulator (its own line, then the slave VTR's) and
// the settings dialogs of the VDCP emulator and controller. A confirmed host
// dialog changes the stored address, a cancelled one leaves it.
#include <gtest/gtest.h>

#include "comms/cls/gui.h"
#include "comms/conn_dlg_fixture.h"
#include "devices/srs422a/srs422a.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "devices/vdcp/vdcp.h"
#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "gui/popup/popup.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "support/tempdir.h"

namespace {

class HostCallers : public conntest::ConnDialog {
 protected:
  // In the running host dialog: checks its prompt, chooses the dummy
  // transport and confirms or cancels, as the operator's buttons do.
  static void Answer(const std::string& prompt, bool confirm) {
    // The dialog may open a pass after the click that asks for it.
    gSteps.push_back([prompt, confirm] {
      ZKWIND* host = DialogOf(CLS_HOST_DLOG);
      if (!host) return false;
      EXPECT_EQ(conntest::P2S(ZK_ELEMENT_FIND_BY_INDEX(host->elements, 11)->title), prompt);
      for (ZKWIND* w = gWINDLIST; w; w = w->next)
        if ((w->flags & ZK_WIND_PANE_CHILD) && w->ditlId == 4554)
          N_PU_SETVAL(reinterpret_cast<N_Popup*>(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1)->hookRef), 1);
      const u16 button = confirm ? 1 : 2;
      _ZK_WIND_CALL(host, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(host->elements, button), nullptr);
      return true;
    });
  }
  static CLS_ADR Tcp() {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.transport = CLS_KIND_TCP;
    std::memcpy(a.host, "\x09" "127.0.0.1", 10);
    a.port = 3811;
    return a;
  }
};

TEST_F(HostCallers, VtrControllerAndEmulator) {
  for (bool confirm : {true, false}) {
    SRS422A_PREFS vtr{};
    SRS422A_INIT_PREFS(&vtr);
    vtr.adr = Tcp();
    Answer("Select VTR Connection", confirm);
    EXPECT_EQ(SRS422A_EDIT_PREFS(&vtr), confirm ? 1 : 0);
    EXPECT_EQ(vtr.adr.transport, confirm ? CLS_KIND_DUMMY : CLS_KIND_TCP);
  }
  // The emulator's own line is confirmed; its slave's dialog decides the
  // slave-configured byte.
  for (bool confirmSlave : {true, false}) {
    SRS422A_EMU_PREFS emu{};
    SRS422A_EMU_INIT_PREFS(&emu);
    emu.own = Tcp();
    emu.slave = Tcp();
    Answer("Select VTR Emu Connection", true);
    Answer("Select VTR Slave Connection", confirmSlave);
    EXPECT_EQ(SRS422A_EMU_EDIT_PREFS(&emu), 1);
    EXPECT_EQ(emu.own.transport, CLS_KIND_DUMMY);
    EXPECT_EQ(emu.slave.transport, confirmSlave ? CLS_KIND_DUMMY : CLS_KIND_TCP);
    EXPECT_EQ(emu.slaveConfigured, confirmSlave ? 1 : 0);
  }
}

// The emulator's and the controller's settings dialogs both edit the
// address in place on element 3.
TEST_F(HostCallers, VdcpSettingsOpenTheHostDialogOnElement3) {
  struct Dialog {
    u16 id;
    u8 (*edit)(VDCP_PREFS*);
  } dialogs[] = {{6019, VDCP_EMU_EDIT_PREFS}, {6016, VDCP_EDIT_PREFS}};
  for (const Dialog& dlg : dialogs) {
    for (bool confirm : {true, false}) {
      SCOPED_TRACE(dlg.id);
      VDCP_PREFS prefs;
      VDCP_INIT_PREFS(&prefs);
      prefs.adr = Tcp();
      Then([] { Click(Centre(Running(), 3)); });
      Answer("Select VDCP Connection:", confirm);
      const u16 id = dlg.id;
      gSteps.push_back([id] {
        if (DialogOf(CLS_HOST_DLOG)) return false;  // until the host dialog has gone
        ZKWIND* d = DialogOf(id);
        _ZK_WIND_CALL(d, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(d->elements, 1), nullptr);
        return true;
      });
      EXPECT_EQ(dlg.edit(&prefs), 1);
      EXPECT_EQ(prefs.adr.transport, confirm ? CLS_KIND_DUMMY : CLS_KIND_TCP);
    }
  }
}

// The settings dialog shows a folder as its path, and does not offer the
// option boxes that change nothing (their stored bits are kept).
TEST_F(HostCallers, TheVdcpEmulatorSettingsShowFoldersAsPathsAndKeepTheUnofferedBits) {
  zktest::TempDir folder;
  ZK_FSPEC spec;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(folder.str().c_str(), &spec));
  VDCP_PREFS prefs;
  VDCP_INIT_PREFS(&prefs);
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&spec, prefs.watchUrl, 2, sizeof prefs.watchUrl));
  prefs.emuOptions = VDCP_EMU_OPT_1 | VDCP_EMU_OPT_EXCLUSIVE;
  std::string shown;
  bool sixShown = true, sevenShown = true;
  Then([&] {
    ZKWIND* d = DialogOf(6019);
    Picture(d, "vdcp_emulation_setup");
    N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(d->elements, 5));
    ASSERT_NE(f, nullptr);
    shown.resize(ZK_TEXTED_COUNT_TEXT(f->editor));
    ZK_TEXTED_GET_TEXT(f->editor, reinterpret_cast<u8*>(shown.data()), u32(shown.size()), 0);
    sixShown = ZK_ELEMENT_FIND_BY_INDEX(d->elements, 6)->flags & ZK_ELEM_VISIBLE;
    sevenShown = ZK_ELEMENT_FIND_BY_INDEX(d->elements, 7)->flags & ZK_ELEM_VISIBLE;
    _ZK_WIND_CALL(d, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(d->elements, 1), nullptr);
  });
  EXPECT_EQ(VDCP_EMU_EDIT_PREFS(&prefs), 1);
  std::string want;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&spec, &want));
  EXPECT_EQ(shown, want);
  EXPECT_EQ(shown.find("[v="), std::string::npos);
  EXPECT_FALSE(sixShown);
  EXPECT_FALSE(sevenShown);
  EXPECT_EQ(prefs.emuOptions, VDCP_EMU_OPT_1 | VDCP_EMU_OPT_EXCLUSIVE);
}

}  // namespace
