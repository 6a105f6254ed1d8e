// End to end: the application under Xvfb starts its player layer with the
// monitor window. A first run makes "Media Player Status" (hidden, as a
// window never shown before); with its place remembered as shown, the next
// run opens it there, and a screenshot of the X server shows it.
#include "remembered_windows.h"

namespace {

using zktest::RememberedWindowsRun;

TEST(MonitorApp, TheMonitorWindowShowsWhereItWasRemembered) {
  RememberedWindowsRun run;
  if (!run.Ready()) GTEST_SKIP() << run.why() << ": the monitor run needs an X server";
  run.Install(0);
  std::vector<ZK_WIND_AUTOPOSI> records = run.FirstRun();
  int monitors = 0;
  for (ZK_WIND_AUTOPOSI& r : records) {
    if (r.classId != FOURCC("QLXM")) continue;
    ++monitors;
    EXPECT_EQ(RememberedWindowsRun::Title(r), "Media Player Status");
    RememberedWindowsRun::Show(r, 120, 120);
  }
  ASSERT_EQ(monitors, 1);

  // Second run: the window shows; its tree (inside) covers the desktop,
  // which shows beside it.
  const auto got = run.SecondRun(records, "300 450 960 540", "qlxmon_app.png", [](const auto& c) {
    return c.size() == 2 && !RememberedWindowsRun::Desktop(c[0]) && RememberedWindowsRun::Desktop(c[1]);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(RememberedWindowsRun::Desktop(got[0])) << got[0];
  EXPECT_TRUE(RememberedWindowsRun::Desktop(got[1])) << got[1];
}

}  // namespace
