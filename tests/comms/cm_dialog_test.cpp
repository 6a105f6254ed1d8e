// The port dialogs on the headless window manager: the port list (choose,
// add, delete, edit a modem's settings in place) with the port-name menu
// following it, and the line settings of one port.
#include <gtest/gtest.h>

#include "conn_dlg_fixture.h"
#include "gui/popup/popup.h"
#include "support/pty.h"

using namespace conntest;

namespace {

class PortDialogs : public ConnDialog {
 protected:
  static N_Popup* PopupAt(u16 index) {
    ZKELEMENT* e = RunningElem(index);
    return e && e->type == ZK_ELEM_POPUP ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr;
  }
};

TEST_F(PortDialogs, AddAndDeleteKeepIndexesUniqueAndTheMenuInStep) {
  Ports("A=/dev/null;B=/dev/null");
  C_SYSTEM_REC* sys = C_GETSYSPTR();
  EXPECT_EQ(MenuNames(), "A,B");
  // The first two rows are never deleted.
  EXPECT_EQ(C_PREF_DEL_PORT(sys, 0), 0);
  EXPECT_EQ(C_PREF_DEL_PORT(sys, 1), 0);
  ASSERT_EQ(C_PREF_ADD_PORT(sys), 1);
  ASSERT_EQ(C_PREF_ADD_PORT(sys), 1);
  ASSERT_EQ(C_PREF_ADD_PORT(sys), 1);
  EXPECT_EQ(ListNames(), "A:0,B:1,COM2:2,COM3:3,COM4:4");
  // Deleting a middle port keeps the others' indexes; the next port gets a
  // fresh index and name, not the count's.
  ASSERT_EQ(C_PREF_DEL_PORT(sys, 3), 1);
  ASSERT_EQ(C_PREF_ADD_PORT(sys), 1);
  EXPECT_EQ(ListNames(), "A:0,B:1,COM2:2,COM4:4,COM5:5");
  EXPECT_EQ(sys->count, 5);
  EXPECT_EQ(MenuNames(), "A,B,COM2,COM4,COM5");
  EXPECT_EQ(P2S(C_CON_FROM_INDEX(5)->name), "COM5");
  EXPECT_EQ(C_CON_FROM_ROW(4), C_CON_FROM_INDEX(5));
  EXPECT_EQ(C_CON_FROM_INDEX(3), nullptr);
  const C_CON* added = C_CON_FROM_INDEX(5);
  EXPECT_EQ(added->line.speed, 9);
  EXPECT_EQ(added->packetSize, 2000);
  EXPECT_EQ(C_PREF_DEL_PORT(sys, 9), 0);
}

TEST_F(PortDialogs, AnOpenPortIsNotDeleted) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Ports("A=/dev/null;B=/dev/null;Line=" + pty.slave());
  u8 none[1] = {0};
  C_CON* c = C_OPEN(2, none);
  ASSERT_TRUE(c);
  EXPECT_EQ(C_PREF_DEL_PORT(C_SYSTEM, 2), 0);
  C_CLOSE(&c);
  EXPECT_EQ(C_PREF_DEL_PORT(C_SYSTEM, 2), 1);
  EXPECT_EQ(MenuNames(), "A,B");
}

TEST_F(PortDialogs, TheListAnswersTheChosenPortsIndexNotItsRow) {
  Ports("A=/dev/null;B=/dev/null;C=/dev/null;D=/dev/null");
  ASSERT_EQ(C_PREF_DEL_PORT(C_SYSTEM, 2), 1);  // C (index 2) goes: D is row 2, index 3
  Then([&] {
    N_RowView* rv = ListOf(4);
    ASSERT_TRUE(rv);
    EXPECT_EQ(rv->rowCount, 3u);
    u16 row = 99;
    ASSERT_TRUE(N_RV_GET_FIRST_SELECTED(rv, &row));
    EXPECT_EQ(row, 1);  // opened on index 1
    N_RV_SELECT_ITEM(rv, 2);
    Picture(Running(), "port_list");
    Click(Centre(Running(), 1));
  });
  EXPECT_EQ(C_ASK_CONTYPE(1), 3);
  // Add and Delete in the dialog; cancel answers the index it was given.
  Then([&] {
    Click(Centre(Running(), 6));
    EXPECT_EQ(ListOf(4)->rowCount, 4u);
    N_RV_SELECT_ITEM(ListOf(4), 0);
    Click(Centre(Running(), 8));  // row 0 stays
    EXPECT_EQ(ListOf(4)->rowCount, 4u);
    N_RV_SELECT_ITEM(ListOf(4), 2);
    Click(Centre(Running(), 8));
    EXPECT_EQ(ListOf(4)->rowCount, 3u);
    Click(Centre(Running(), 2));
  });
  EXPECT_EQ(C_ASK_CONTYPE(0), 0);
  EXPECT_EQ(ListNames(), "A:0,B:1,COM4:4");
  EXPECT_EQ(MenuNames(), "A,B,COM4");
}

TEST_F(PortDialogs, CellsToggleTheModemAndEditItsTextsInPlace) {
  Ports("A=/dev/null;B=/dev/null");
  Then([&] {
    N_RowView* rv = ListOf(4);
    ASSERT_TRUE(rv);
    C_PORT_LIST_ACTIVATE(rv, 1, 1);
    C_PORT_LIST_ACTIVATE(rv, 1, 4);
    C_PORT_LIST_ACTIVATE(rv, 1, 2);
    ASSERT_TRUE(gEDITRV);
    N_TN_SETTEXT(&gEDITTEXTOBJ, PStr("&F1E0"));
    N_RV_HANDLE_TEXT_INPUT_END();
    C_PORT_LIST_ACTIVATE(rv, 1, 3);
    ASSERT_TRUE(gEDITRV);
    // The prefix holds 15 characters.
    N_TN_SETTEXT(&gEDITTEXTOBJ, PStr("0123456789ABCDEFGH"));
    N_RV_HANDLE_TEXT_INPUT_END();
    Picture(Running(), "port_list_modem");
    Click(Centre(Running(), 2));
  });
  C_ASK_CONTYPE(0);
  const C_CON* b = C_CON_FROM_INDEX(1);
  EXPECT_EQ(b->modem, 1);
  EXPECT_EQ(b->dialMode, 1);
  EXPECT_EQ(P2S(b->initString), "&F1E0");
  EXPECT_EQ(P2S(b->dialPrefix), "0123456789ABCDE");
  EXPECT_EQ(C_CON_FROM_INDEX(0)->modem, 0);
}

TEST_F(PortDialogs, SetupEnablesByCapabilityAndRebuildsTheLineBytes) {
  Ports("A=/dev/null");
  C_CON* c = C_CON_FROM_INDEX(0);
  c->line.flags = 0x08 | 0x01;  // bit 3 is the open's own
  Then([&] {
    ZKWIND* w = Running();
    ASSERT_TRUE(w);
    std::vector<u16> enabled;
    for (u16 i : {6, 11, 12, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29})
      if (ZK_ELEMENT_GETSTATE(w, i)) enabled.push_back(i);
    EXPECT_EQ(enabled, (std::vector<u16>{6, 19, 25, 28, 29}));
    // The defaults shown: CTS output flow, DTR input flow, the dump box.
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 6), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 25), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 19), 1);
    EXPECT_EQ(N_PU_GETVAL(PopupAt(13)), 9);
    // The custom speed only with the speed popup's item 17.
    EXPECT_EQ(ZK_ELEMENT_GETSTATE(w, 9), 0);
    N_PU_SETVAL(PopupAt(13), 17);
    EXPECT_EQ(ZK_ELEMENT_GETSTATE(w, 9), 1);
    N_PU_SETVAL(PopupAt(13), 12);
    EXPECT_EQ(ZK_ELEMENT_GETSTATE(w, 9), 0);
    N_PU_SETVAL(PopupAt(4), 3);
    N_PU_SETVAL(PopupAt(5), 4);
    N_TN_SETTEXT(N_TN_OF(RunningElem(7)), PStr("1"));
    N_TN_SETTEXT(N_TN_OF(RunningElem(10)), PStr("512"));
    // A radio of the first group on, the dump box off, box 29 on.
    ZK_ELEMENT_SETVAL(w, 20, 1);
    ZK_ELEMENT_SETVAL(w, 19, 0);
    ZK_ELEMENT_SETVAL(w, 29, 1);
    Picture(w, "port_setup");
    Click(Centre(w, 1));
  });
  ASSERT_EQ(C_SER_PORT_SETUP(c), 1);
  EXPECT_EQ(c->line.speed, 12);
  EXPECT_EQ(c->line.parity, 3);
  EXPECT_EQ(c->line.handshake, 4);
  EXPECT_EQ(c->line.xon, 1);
  EXPECT_EQ(c->packetSize, 512);
  EXPECT_EQ(c->line.outFlow, 0x01 | 0x04);
  EXPECT_EQ(c->line.dtrDsr, 0x08);
  EXPECT_EQ(c->line.flags, 0x08 | 0x10);

  // Cancel keeps the record.
  const C_LINE before = c->line;
  Then([&] {
    N_PU_SETVAL(PopupAt(13), 1);
    ZK_ELEMENT_SETVAL(Running(), 21, 1);
    Click(Centre(Running(), 3));
  });
  EXPECT_EQ(C_SER_PORT_SETUP(c), 0);
  EXPECT_EQ(std::memcmp(&before, &c->line, sizeof before), 0);
}

}  // namespace
