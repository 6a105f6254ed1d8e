// The house clock's windows on the headless window manager: the monitor
// with its lights and numbers (and a picture of it), and the settings
// panel's fields over the settings record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "comms/rtc/rtc.h"
#include "gui/element/element.h"
#include "gui/lc/lc.h"
#include "gui/popup/popup.h"
#include "gui/tn/tn.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"

namespace {

constexpr i64 kTenOClock = 1699920000 + 10 * 3600;  // 2023-11-14 10:00:00 UTC
// Microseconds, like the steps passed to PLAT_CLOCK_FAKE_ADVANCE, so the faked monotonic clock
// starts at 1000 seconds.
constexpr u64 kMono = 1000000000ull;

// The panel's items in a window of their own, as the preferences dialog
// shows them.
const char* kPanelWindow = "DLOG 4990\n  rect 60 60 300 460\n  ditl 4671\n  title \"RTC\"\n";

class RtcWindows : public zktest::WindTest {
 protected:
  static void SetUpTestSuite() { PackResources(kPanelWindow); }
  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    N_LC_INSTALL();
    N_PU_INSTALL();
    // From here time stands still until a test advances it, so the lights' ages depend on the
    // test's own steps alone.
    PLAT_CLOCK_FAKE_SET(kMono, kTenOClock, 0, 0);
  }
  void TearDown() override {
    // Runs even when an ASSERT ends a test early. The panel test makes no clock, so this call has
    // to accept a null one.
    RTC_KILL(&clock);
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
    widgets.Restore();
  }
  u16 Val(u16 index) const { return ZK_ELEMENT_GETVAL(w(), index); }
  f64 Number(u16 index) const { return N_TN_OF(Elem(w(), index))->value; }
  // Valid only once RTC_NEW has filled clock; Val and Number go through it too.
  ZKWIND* w() const { return clock->monitor; }
  zktest::RealWidgets widgets;
  RTC_CLOCK* clock = nullptr;
};

TEST_F(RtcWindows, MonitorShowsTheHouseTimeAndItsLights) {
  RTC_PREFS p;
  RTC_INIT_PREFS(&p);
  p.flags = RTC_FLAG_MONITOR;
  p.source[1] = p.source[2] = RTC_SOURCE_READER;
  p.reader.type = TC100_TYPE_SIMULATED;
  clock = RTC_NEW(&p);
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(clock->monitor, nullptr);
  // A Pascal string: the first byte is the length, so 256 bytes hold up to 255 characters.
  u8 title[256] = {};
  ZK_WIND_GET_PROPERTY(w(), 11, title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Real-Time-Clock");

  SMPTERec reading = SMPTE_MAKE(10, 0, 0, 0);
  // The test plays the reader's part by calling its callback directly: one reading of 10:00:00:00,
  // then a loss without any reading.
  _RTC_TC100_CALLBCK(clock->reader, TC100_MSG_READING, &reading, 1, clock);
  _RTC_TC100_CALLBCK(clock->reader, TC100_MSG_LOST, nullptr, 0, clock);
  clock->roundTrip = 1234;
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Val(2), 1);  // reference
  EXPECT_EQ(Val(3), 1);  // lost
  EXPECT_EQ(Val(4), 1);  // offset changed
  EXPECT_EQ(Number(5), 45000);
  EXPECT_EQ(Number(6), 161102);
  EXPECT_EQ(Number(9), 1234);
  SMPTERec shown = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w(), 1, ZK_VAL_SMPTE, &shown);
  // The mask leaves only the time fields to compare. The display is one frame past the reading:
  // 10:00:00:00 came in, 10:00:00:01 is shown.
  EXPECT_EQ(shown & SMPTE_FIELD_MASK, SMPTE_MAKE(10, 0, 0, 1));
  // The idle pass has taken both flags over into the lights: the record is back to 0 while
  // elements 3 and 4 still show 1.
  EXPECT_EQ(clock->lost, 0);
  EXPECT_EQ(clock->offsetChanged, 0);

  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w()->view));
  ZK_WIND_REFRESH(w());
  ZK_WIND_UPDATE(w());
  const CANVAS* c = PLAT_WIN_PORT(w()->view->window);
  ASSERT_NE(c, nullptr);
  const std::string path = (std::filesystem::temp_directory_path() / "rtc_monitor.png").string();
  // Only the writing is checked; the picture is for a person to look at, and each run replaces the
  // last one.
  ASSERT_EQ(CV_WRITE_PNG(c, path.c_str()), 1);
  std::printf("picture: %s\n", path.c_str());

  // The offset light goes out after a second, the lost light after three,
  // or at once when clicked.
  PLAT_CLOCK_FAKE_ADVANCE(1100000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Val(4), 0);
  EXPECT_EQ(Val(3), 1);
  _ZK_WIND_CALL(w(), ZK_WMSG_HIT, 0, Elem(w(), 3), nullptr);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Val(3), 0);
  // Raising the flag again relights the lamp after the click and starts a new three seconds, which
  // the 3.1-second step below outlasts.
  clock->lost = 1;
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Val(3), 1);
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Val(3), 0);
  EXPECT_EQ(Val(2), 1);
}

// The address buttons reach the host selection through its hook.
std::vector<std::string> gPrompts;
// Stands in for the host dialog. The port it writes shows which address record the button handed
// over, and 1 reports a choice made.
u8 SelectHost(CLS_ADR* adr, const u8* prompt) {
  gPrompts.emplace_back(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
  adr->port = 4711;
  return 1;
}

TEST_F(RtcWindows, PanelShowsAndTakesTheSettings) {
  RTC_PREFS p;
  RTC_INIT_PREFS(&p);
  p.flags = RTC_FLAG_MONITOR | RTC_FLAG_JUMP_WATCH;
  p.source[0] = RTC_SOURCE_MASTER;
  p.source[2] = RTC_SOURCE_READER;
  // The panel gets the address of p and edits that record in place, so p has to outlive the
  // window.
  ZKWIND* panel = ZK_WIND_NEW_EXT(4990, 0, _RTC_EDIT_PREFS, uintptr_t(&p), 0, nullptr, 0);
  ASSERT_NE(panel, nullptr);
  struct Shown {
    u16 element, value;
  };
  // Selector values are not the source constants: the master shows as 2 in the first selector
  // (element 2) but as 1 in the second, and the reader as 6 in element 4.
  for (const Shown& s : {Shown{1, 1}, Shown{2, 2}, Shown{3, 1}, Shown{4, 6}, Shown{8, 0}, Shown{9, 0}, Shown{10, 1},
                         Shown{11, 0}}) {
    SCOPED_TRACE(s.element);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(panel, s.element), s.value);
  }

  gPrompts.clear();
  TC100_SELECT_HOST_PROC saved = gTC100_SELECT_HOST;
  gTC100_SELECT_HOST = SelectHost;
  _ZK_WIND_CALL(panel, ZK_WMSG_HIT, 0, Elem(panel, 5), nullptr);
  _ZK_WIND_CALL(panel, ZK_WMSG_HIT, 0, Elem(panel, 6), nullptr);  // the second selector shows 1: the master
  // The hook is global, so it is put back before any check can end the test.
  gTC100_SELECT_HOST = saved;
  EXPECT_EQ(gPrompts, (std::vector<std::string>{"Setup Connection:", "Setup Connection:"}));
  EXPECT_EQ(p.master.port, 4711);

  ZK_ELEMENT_SETVAL(panel, 1, 0);
  ZK_ELEMENT_SETVAL(panel, 8, 1);
  ZK_ELEMENT_SETVAL(panel, 11, 1);
  // 6 is the reader's entry, as element 4 showed above, so source[1] must come out as
  // RTC_SOURCE_READER.
  ZK_ELEMENT_SETVAL(panel, 3, 6);
  // The edited fields are expected in the record after this message. Element 1 at 0 drops the
  // monitor flag, while the untouched jump watch stays set.
  _ZK_WIND_CALL(panel, ZK_WMSG_PANE_REMOVED_SET, 0, nullptr, nullptr);
  EXPECT_EQ(p.flags, RTC_FLAG_CLOCK_SOURCE | RTC_FLAG_JUMP_WATCH | RTC_FLAG_VERBOSE);
  EXPECT_EQ(p.source[0], RTC_SOURCE_MASTER);
  EXPECT_EQ(p.source[1], RTC_SOURCE_READER);
  EXPECT_EQ(p.source[2], RTC_SOURCE_READER);
  ZK_WIND_KILL(panel);
}

}  // namespace
