// The sound device's settings dialog on the headless window manager, with
// the application's resources: the channel panel's output popup and the
// "Sound System" panel's numbers and switches.
#include <cstring>

#include "gui/dlg_fixture.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "gui/tn/tn.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"
#include "support/tempdir.h"

namespace {

class SmPrefs : public zktest::DlgTest {
 protected:
  zktest::RealWidgets widgets;
  zktest::TempDir sound;
  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install(false);
    ASSERT_TRUE(SND_USE_FILE_DEVICE((sound.str() + "/out.wav").c_str(), 44100, SND_FILE_STEPPED));
    gSMPREF = SM_SYSTEM_PREFS{};
    gSMPREF.buffers = 2;
    gSMPREF.repeatOnUnderrun = 1;
    gSMPREF.localSeconds = 1;
    gSMPREF.networkSeconds = 4;
  }
  void TearDown() override {
    SND_RESET();
    DlgTest::TearDown();
    widgets.Restore();
  }
  static N_TextField* FieldOf(u16 index) { return N_TN_OF(RunningElem(index)); }
};

TEST_F(SmPrefs, ConfirmingKeepsTheChosenOutputAndTheSoundSystemValues) {
  SM_CHANNEL_SETUP setup{};
  ASSERT_TRUE(SM_CHANNEL_PREFS_INIT(&setup));
  EXPECT_EQ(setup.outputDevice, 1);
  PP_DIALOG* d = PP_INIT(0, 0, PStr("Settings:"));
  ASSERT_TRUE(SM_CHANNEL_PREFS_APPEND(d, PStr("Channel"), &setup));
  EXPECT_EQ(d->panelCount, 2);
  Then([&] {
    // The channel panel: "Default Output" and the file device; the popup
    // shows output 1 as item 2.
    ZKELEMENT* popup = RunningElem(1);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->type, ZK_ELEM_POPUP);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 1), 2);
    EXPECT_FALSE(RunningElem(4)->flags & ZK_ELEM_ENABLED);  // the recording settings wait for capture
    ZK_ELEMENT_SETVAL(Running(), 1, 1);                      // the default output
    const Rect c = d->list.contentRect;
    const Point local{i16(c.top + d->list.rowHeight + d->list.rowHeight / 2), i16((c.left + c.right) / 2)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(d->window->view, local, &g);
    Click(g);
  });
  Then([&] {
    ASSERT_EQ(d->current, 1);
    const struct {
      u16 index;
      f64 value;
    } numbers[] = {{1, 1}, {2, 4}, {3, 2}};
    for (const auto& n : numbers) {
      ASSERT_NE(FieldOf(n.index), nullptr) << n.index;
      EXPECT_EQ(FieldOf(n.index)->value, n.value) << n.index;
    }
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 4), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 8), 0);
    const u8* title = RunningElem(4)->title;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]),
              "Repeat the last buffer when the next is late");
    N_TN_SETTEXT(FieldOf(3), PStr("7"));
    N_TN_SETTEXT(FieldOf(1), PStr("500"));  // beyond the buffer count's limit is fine here
    ZK_ELEMENT_SETVAL(Running(), 8, 1);
    ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CONFIRM));
  });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 1);
  PP_KILL(d);
  EXPECT_EQ(setup.outputDevice, 0);
  EXPECT_EQ(gSMPREF.buffers, 7);
  EXPECT_EQ(gSMPREF.localSeconds, 500);
  EXPECT_EQ(gSMPREF.asyncReads, 1);
  EXPECT_EQ(gSMPREF.repeatOnUnderrun, 1);
}

}  // namespace
