// The disk-recorder controller's settings dialog and monitor window on the
// headless window manager with the real widgets: the fields show the
// settings, confirm stores them and cancel does not; the lamps follow the
// recorder's bits, error lamps until they are clicked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "gui/dlg_fixture.h"
#include "gui/element/element.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/widget/widget.h"
#include "platform/screen/screen.h"

namespace {

std::string Text(ZKWIND* w, u16 index) {
  Str255 text{};
  ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_PSTRING, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

class VdcpControllerDialog : public zktest::DlgTest {
 protected:
  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install();
  }
  void TearDown() override {
    DlgTest::TearDown();
    widgets.Restore();
  }
  // Types the text into a field as the operator does.
  void Type(ZKWIND* d, u16 index, const std::string& text) {
    N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(d->elements, index));
    ASSERT_NE(f, nullptr);
    Str255 p;
    p[0] = u8(text.size());
    std::memcpy(p + 1, text.data(), text.size());
    N_TN_SETTEXT(f, p);
  }
  zktest::RealWidgets widgets;
};

TEST_F(VdcpControllerDialog, ShowsTheSettingsAndStoresThemOnlyWhenConfirmed) {
  for (u16 button : {1, 2}) {
    SCOPED_TRACE(button);
    VDCP_PREFS prefs;
    VDCP_INIT_PREFS(&prefs);
    prefs.playPort = 0;
    prefs.playPortShown = 7;  // shown while no play port is set
    prefs.recordPort = 130;
    prefs.latencyFix = -12;
    prefs.totalStorage = SMPTE_MAKE(4, 30, 0, 0);
    prefs.log = 1;
    std::string title, shown[6];
    u16 logBox = 0, stillBox = 9;
    Then([&] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      const u8* t = ZK_ELEMENT_FIND_BY_INDEX(d->elements, 5)->title;
      title.assign(reinterpret_cast<const char*>(t + 1), t[0]);
      const u16 fields[] = {4, 10, 15, 11, 14, 7};
      for (int i = 0; i < 6; ++i) shown[i] = Text(d, fields[i]);
      logBox = ZK_ELEMENT_GETVAL(d, 8);
      stillBox = ZK_ELEMENT_GETVAL(d, 6);
      if (button == 1) {
        EXPECT_TRUE(PLAT_WIN_WRITE_PNG(d->view->window, "vdcp_controller_settings.png"));
      }
      Type(d, 4, "3");
      Type(d, 15, "250");  // beyond the range: limited to 100
      Type(d, 7, "50");
      Click(Centre(d, 6));
      Click(Centre(d, button));
    });
    EXPECT_EQ(VDCP_EDIT_PREFS(&prefs), button == 1 ? 1 : 0);
    EXPECT_EQ(title, "VDCP Setup:");
    EXPECT_EQ(shown[0], "7");
    EXPECT_EQ(shown[1], "130");
    EXPECT_EQ(shown[2], "-12");
    EXPECT_EQ(shown[3], "4");
    EXPECT_EQ(shown[4], "30");
    EXPECT_EQ(logBox, 1);
    EXPECT_EQ(stillBox, 0);
    if (button == 1) {
      EXPECT_EQ(prefs.playPort, 3);
      EXPECT_EQ(prefs.latencyFix, 100);
      EXPECT_EQ(prefs.maxShuttle, 50.0f);
      EXPECT_EQ(prefs.stopAsStill, 1);
      EXPECT_EQ(prefs.recordPort, 130);
      EXPECT_EQ(prefs.totalStorage, SMPTE_MAKE(4, 30, 0, 0));
    } else {
      EXPECT_EQ(prefs.playPort, 0);
      EXPECT_EQ(prefs.latencyFix, -12);
      EXPECT_EQ(prefs.maxShuttle, 75.0f);
      EXPECT_EQ(prefs.stopAsStill, 0);
    }
  }
  EXPECT_EQ(VDCP_EDIT_PREFS(nullptr), 0);
}

// Not on a line: the controller's pipe never opens, its window still lives.
TEST_F(VdcpControllerDialog, TheMonitorLampsFollowTheRecorderAndErrorsStayUntilClicked) {
  VDCP_PREFS prefs;
  VDCP_INIT_PREFS(&prefs);
  VDCP_DEV* dev = VDCP_NEW(&prefs, nullptr, nullptr);
  ASSERT_NE(dev, nullptr);
  auto* w = static_cast<ZKWIND*>(dev->window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->classId, FOURCC("VDCP"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->view->title + 1), w->view->title[0]),
            std::string(reinterpret_cast<const char*>(dev->name + 1), dev->name[0]));
  // Never shown before: it stays hidden until the operator asks for it.
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  ZK_WIND_SHOW(w);
  dev->error[1] = 0x40;
  dev->portStatus = 0x81;
  dev->status2 = 0x02;
  dev->selectedPort = 0x82;
  dev->storageRemain = SMPTE_MAKE(1, 2, 3, 4);
  dev->windowChanged = 1;
  VDCP_IDLE(dev);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 10), 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 25), 1);  // cue/init done, bit 0x80
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 32), 1);  // idle, bit 0x01
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 39), 1);  // ids added, bit 0x02
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 44), 1);  // a record port
  EXPECT_EQ(Text(w, 42), "130");
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, "vdcp_controller_monitor.png"));
  // The error is over: the lamp stays on until it is clicked.
  dev->error[1] = 0;
  dev->windowChanged = 1;
  VDCP_IDLE(dev);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 10), 1);
  Click(Centre(w, 10));
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 10), 0);
  // The status lamps only show.
  for (u16 lamp : {25, 32, 39}) {
    Click(Centre(w, lamp));
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, lamp), 1) << lamp;
  }
  VDCP_KILL(&dev);
  EXPECT_EQ(dev, nullptr);
}

}  // namespace
