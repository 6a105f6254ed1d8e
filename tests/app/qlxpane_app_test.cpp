// End to end: the application under Xvfb with a simulation player whose
// setup asks for panes. A first run makes the control and the audio pane
// (hidden, as windows never shown before); with their places remembered as
// shown, the next run opens both on the screen, and a screenshot of the X
// server shows them where they were remembered.
#include "remembered_windows.h"

namespace {

using zktest::RememberedWindowsRun;

TEST(PaneApp, ASetupWithPanesShowsTheControlAndTheAudioPane) {
  RememberedWindowsRun run;
  if (!run.Ready()) GTEST_SKIP() << run.why() << ": the pane run needs an X server";
  run.Install(QLX_SETUP_PANES);
  std::vector<ZK_WIND_AUTOPOSI> records = run.FirstRun();
  int panes = 0;
  for (ZK_WIND_AUTOPOSI& r : records) {
    if (r.classId != FOURCC("QLXW")) continue;
    ++panes;
    const std::string title = RememberedWindowsRun::Title(r);
    const bool audio = title == "Sim 1 - Audio";
    EXPECT_TRUE(audio || title == "Sim 1 - Control") << title;
    RememberedWindowsRun::Show(r, audio ? 400 : 150, 200);
  }
  ASSERT_EQ(panes, 2);

  // Second run: both panes show where they were remembered: the control
  // pane's timecode display (green on black) and the audio pane's meters
  // against the desktop.
  const auto got = run.SecondRun(records, "300 215 230 520 960 540", "qlxpane_app.png", [](const auto& c) {
    return c.size() == 3 && !RememberedWindowsRun::Desktop(c[0]) && !RememberedWindowsRun::Desktop(c[1]) &&
           RememberedWindowsRun::Desktop(c[2]);
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(RememberedWindowsRun::Desktop(got[0])) << got[0];
  EXPECT_FALSE(RememberedWindowsRun::Desktop(got[1])) << got[1];
  EXPECT_TRUE(RememberedWindowsRun::Desktop(got[2])) << got[2];
}

}  // namespace
