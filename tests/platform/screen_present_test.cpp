// The presenter under a real X server (an Xvfb of the test's own): after a
// series of changes shown tick by tick, by rectangle, the X server's
// screen equals the screen composited whole in memory; a change of the
// whole screen takes several ticks, each a bounded part; and ticks with
// nothing changed leave the pending work empty.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/screen/screen.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

// The leak checker of the sanitizer build looks away while the host's
// display libraries start (a thread-checking build has none).
void LeakCheckOff() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
}
void LeakCheckOn() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
}

constexpr CV_RGB kRed{0xFFFF, 0, 0}, kBlue{0, 0, 0xFFFF}, kGreen{0, 0xFFFF, 0}, kBlack{0, 0, 0};

PLAT_WINDOW* Filled(u16 wdef, i16 h, i16 v, i32 width, i32 height, const CV_RGB& color) {
  PLAT_WINDOW* w = PLAT_WIN_NEW(wdef, PLAT_WA_CLOSE, h, v, width, height);
  PLAT_WIN_SET_BACK_COLOR(w, color);
  PLAT_WIN_ERASE(w, CV_RECT{0, 0, i16(height), i16(width)});
  PLAT_WIN_SHOW(w, 1);
  return w;
}

// Ticks until every change is shown (a tick composites a bounded part).
void Present() {
  for (int i = 0; i < 200 && (PLAT_SCREEN_PENDING(0, nullptr) || i < 2); ++i) PLAT_SCREEN_TICK();
}

TEST(ScreenPresent, TheXServerShowsWhatAFullRedrawComposites) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why;
  const char* was = std::getenv("DISPLAY");
  const std::string keep = was ? was : "";
  setenv("DISPLAY", x.display.c_str(), 1);
  unsetenv("ZK_HEADLESS");
  PLAT_SCREEN_DESC one{1920, 1080, 32};
  ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(&one, 1));
  // What the host's display libraries keep for the process's life is theirs.
  LeakCheckOff();
  const u8 started = PLAT_SCREEN_START(1);
  LeakCheckOn();
  if (!started) {
    if (was) setenv("DISPLAY", keep.c_str(), 1);
    GTEST_SKIP() << "SDL2 could not open a window on the X server";
  }
  ASSERT_TRUE(PLAT_SCREEN_PRESENTING());
  PLAT_WINDOW* back = Filled(PLAT_WDEF_DOCUMENT, 100, 100, 500, 300, kRed);
  PLAT_WINDOW* middle = Filled(PLAT_WDEF_FLOATING, 300, 250, 400, 200, kBlue);
  PLAT_WINDOW* tip = Filled(PLAT_WDEF_PLAIN, 420, 330, 120, 24, CV_RGB{0xFFFF, 0xFFFF, 0xCCCC});
  PLAT_WIN_SET_ALPHA(tip, 0.8f);
  PLAT_WIN_BRING_TO_FRONT(middle);
  PLAT_WIN_BRING_TO_FRONT(tip);
  Present();
  // Changes, each shown by the ticks before the next.
  CANVAS* port = PLAT_WIN_PORT(back);
  CV_SET_FORE(port, kBlack);
  for (i16 i = 0; i < 5; ++i) {
    CV_PAINT_RECT(port, CV_RECT{20, i16(20 + 40 * i), 40, i16(50 + 40 * i)});
    Present();
  }
  PLAT_WIN_MOVE(middle, 900, 500);
  Present();
  PLAT_WIN_COLLAPSE(back, 1);
  Present();
  PLAT_WIN_COLLAPSE(back, 0);
  PLAT_WIN_BRING_TO_FRONT(back);
  Present();
  PLAT_WIN_DISPOSE(tip);
  PLAT_WINDOW* late = Filled(PLAT_WDEF_DOCUMENT, 1500, 700, 300, 300, kGreen);
  Present();
  PLAT_WIN_SHOW(late, 0);
  Present();
  // A change of the whole screen is shown over several ticks: one tick
  // composites a bounded part and leaves the rest for the next.
  PLAT_WINDOW* cover = Filled(PLAT_WDEF_PLAIN, 0, 0, 1920, 1080, kBlue);
  PLAT_SCREEN_TICK();
  CV_RECT left{};
  ASSERT_TRUE(PLAT_SCREEN_PENDING(0, &left));
  EXPECT_GT(left.top, 0);
  Present();
  PLAT_WIN_DISPOSE(cover);
  Present();
  // Nothing changed: the ticks find nothing to do.
  PLAT_SCREEN_TICK();
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));

  const std::filesystem::path png = dir.path() / "present.png";
  x.Shot(png);
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CANVAS* shot = CV_READ_PNG(bytes.data(), bytes.size());
  ASSERT_NE(shot, nullptr);
  // The whole screen composited anew: configuring the same screen drops its
  // canvas (and opens the host window again, which is not looked at).
  LeakCheckOff();
  ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(&one, 1));
  LeakCheckOn();
  const CANVAS* full = PLAT_SCREEN_COMPOSITE(0);
  ASSERT_EQ(shot->width, full->width);
  ASSERT_EQ(shot->height, full->height);
  int differ = 0;
  std::string first;
  for (i32 v = 0; v < full->height; ++v)
    for (i32 h = 0; h < full->width; ++h)
      if ((CV_GET_RAW(shot, h, v) & 0xFFFFFF) != (CV_GET_RAW(full, h, v) & 0xFFFFFF) && differ++ == 0)
        first = std::to_string(h) + ", " + std::to_string(v);
  EXPECT_EQ(differ, 0) << "first at " << first;
  CV_DISPOSE(&shot);
  LeakCheckOff();
  PLAT_SCREEN_STOP();
  LeakCheckOn();
  if (was) setenv("DISPLAY", keep.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace
