// End to end: the application under Xvfb with a Soup player (type 30) on
// the simulated KONA card. Its monitor window, remembered as shown, is
// clicked on its settings button through the X server, and the screen must
// then show the "Soup Settings" dialog (read-only) in the middle of the
// screen; the screenshot is kept for a look. The run then ends normally
// with the dialog open.
#include <cstdlib>

#include "capture/soup/soup.h"
#include "remembered_windows.h"

namespace {

using zktest::RememberedWindowsRun;

void Click(const std::string& display, int h, int v) {
  const std::string cmd = "python3 " ZK_TEST_PEERS_DIR "/xclick.py " + display + " " + std::to_string(h) + " " +
                          std::to_string(v);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(SoupSetupApp, TheMonitorsSettingsButtonOpensTheSettingsDialog) {
  RememberedWindowsRun run;
  if (!run.Ready()) GTEST_SKIP() << run.why() << ": the run needs an X server";
  run.Install(0);
  DEVSETUP unit{};
  unit.type = 30;
  unit.id = 1;
  std::memcpy(unit.name, "\x06Soup 1", 7);
  SOUP_PREFS_INIT(reinterpret_cast<SOUP_PREFS*>(unit.driver));
  run.WriteSetup(&unit, sizeof unit);
  std::vector<ZK_WIND_AUTOPOSI> records = run.FirstRun();
  int found = 0;
  for (ZK_WIND_AUTOPOSI& r : records) {
    if (RememberedWindowsRun::Title(r) != "Soup 1") continue;
    ++found;
    RememberedWindowsRun::Show(r, 100, 100);
  }
  ASSERT_EQ(found, 1);
  bool clicked = false;
  // The settings button at (610, 375) of the screen, and the middle of the
  // screen where the dialog comes.
  run.SecondRun(records, "610 375 960 540", "soup_setup_app.png", [&](const std::vector<std::string>& c) {
    if (c.size() != 2) return false;
    if (!clicked) {
      // Black until the first frame is drawn; then the button shows.
      if (c[0] == "0 0 0" || RememberedWindowsRun::Desktop(c[0])) return false;
      Click(run.display(), 610, 375);
      clicked = true;
      return false;
    }
    return !RememberedWindowsRun::Desktop(c[1]);
  });
  EXPECT_TRUE(clicked);
}

}  // namespace
