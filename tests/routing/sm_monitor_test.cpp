// The "Sound Monitor" window on the headless window manager with the
// application's resources, fed by players on the stepped file device: the
// grid of 18 panes, a pane per slot showing its player's name, levels,
// position and playing lamp, the disk load of the reads at idle, the 19th
// player without a pane, and closing the window.
#include <filesystem>
#include <set>

#include "core/prefs/prefs.h"
#include "gui/pane/pane.h"
#include "gui/vu/vu.h"
#include "gui/wind_fixture.h"
#include "platform/screen/screen.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"

namespace {

class SmMonitorTest : public zktest::WindTest {
 protected:
  zktest::RealWidgets widgets;
  zktest::TempDir dir;

  void SetUp() override {
    WindTest::SetUp();
    widgets.Install(false);
    std::strncpy(ap.homePath, dir.str().c_str(), sizeof ap.homePath - 1);
    std::memcpy(ap.appName, "\x04Test", 5);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::memset(ap.settingsSubFolder, 0, sizeof ap.settingsSubFolder);
    gFPS = 25.0f;
    ASSERT_TRUE(SND_USE_FILE_DEVICE((dir.str() + "/out.wav").c_str(), 44100, SND_FILE_STEPPED));
  }
  void TearDown() override {
    _SM_KILL(0);
    SND_RESET();
    WindTest::TearDown();
    widgets.Restore();
  }
  // Starts the module with the monitor setting as given.
  static void Start(u8 monitor) {
    SM_SYSTEM_PREFS prefs{};
    prefs.buffers = 2;
    prefs.repeatOnUnderrun = 1;
    prefs.localSeconds = 1;
    prefs.networkSeconds = 4;
    prefs.monitorWindow = monitor;
    ASSERT_TRUE(FT_PREFS_WRITE(&prefs, sizeof prefs, PStr("Sound System"), ap.settingsSubFolder, 0, nullptr));
    ASSERT_TRUE(SM_INIT());
  }
  // Stereo 16-bit square waves, left at +-left and right at +-right, by
  // Python's own wave writer.
  void Wav(const std::string& name, double seconds, int left, int right) {
    const std::string py = "import struct, wave\nw = wave.open('" + dir.str() + "/" + name +
                           "', 'wb')\nw.setnchannels(2)\nw.setsampwidth(2)\nw.setframerate(44100)\n"
                           "n = int(44100 * " + std::to_string(seconds) + ")\n"
                           "w.writeframes(b''.join(struct.pack('<hh', " + std::to_string(left) +
                           " * (1 - 2 * (i % 2)), " + std::to_string(right) +
                           " * (1 - 2 * (i % 2))) for i in range(n)))\nw.close()\n";
    dir.Write("make.py", py);
    ASSERT_EQ(zktest::RunShell("python3 '" + dir.str() + "/make.py'"), 0);
  }
  SM_PLAYER* Open(const std::string& name) {
    ZK_FSPEC s{};
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((dir.str() + "/" + name).c_str(), &s));
    return SM_OPEN(&s, 2, 1, 0, nullptr, 0);
  }
  // One pass of the application: the module's idle, then the windows'.
  static void Pass() {
    _SM_IDLE(0);
    _ZK_WIND_IDLE_ALL();
  }
  // Steps the device by frames in blocks, a pass after each.
  static void Run(u32 frames, u32 block = 2205) {
    for (u32 done = 0; done < frames; done += block) {
      SND_FILE_STEP(SND_DEVICE_GET(1), std::min(block, frames - done));
      Pass();
    }
  }
  static ZKWIND* Pane(u16 slot) { return ZK_PANE_GET_SELECTED_WIND(gSM->monitorPanes[slot]); }
  static u32 Target(ZKWIND* w, u16 index) {
    ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
    return e && e->type == ZK_ELEM_VU_METER ? reinterpret_cast<N_VuMeter*>(e->hookRef)->target : 9999;
  }
  static std::vector<u32> Zones(ZKWIND* w, u16 index) {
    ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
    if (!e || e->type != ZK_ELEM_VU_METER) return {};
    const auto* m = reinterpret_cast<N_VuMeter*>(e->hookRef);
    return {m->limits[0], m->limits[1], m->limits[2]};
  }
  static std::string Name(ZKWIND* w) {
    const u8* t = _ZK_ELEMENT_RESOLVE(w, SM_PANE_NAME)->title;
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  // What a pane shows: "" while its elements are hidden.
  struct Shown {
    std::string name;
    u32 left, right, position, total;
    u16 playing;
    bool operator==(const Shown&) const = default;
  };
  static Shown Of(u16 slot) {
    ZKWIND* w = Pane(slot);
    if (!(_ZK_ELEMENT_RESOLVE(w, SM_PANE_NAME)->flags & ZK_ELEM_VISIBLE)) return Shown{"", 0, 0, 0, 0, 0};
    ZKELEMENT* bar = _ZK_ELEMENT_RESOLVE(w, SM_PANE_POSITION);
    return Shown{Name(w),          Target(w, SM_PANE_LEFT), Target(w, SM_PANE_RIGHT), bar->value, bar->maximum,
                 ZK_ELEMENT_GETVAL(w, SM_PANE_PLAYING)};
  }
};

TEST_F(SmMonitorTest, SettingMakesTheWindowWithEighteenPanesInThreeColumns) {
  Start(1);
  ZKWIND* w = gSM->monitor;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->classId, SM_MONITOR_CLASS);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  u8 title[256]{};
  ZK_VIEW_GET_PROPERTY(w->view, 6, title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Sound Monitor");
  // The resource's strip is 30 pixels high; six rows of 63 and 3 below.
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 30 + 6 * 63 + 3);
  struct Cell {
    u16 slot;
    Rect area;
  } cells[] = {
      {0, {33, 3, 93, 197}},       {5, {348, 3, 408, 197}},    {6, {33, 203, 93, 397}},
      {11, {348, 203, 408, 397}}, {12, {33, 403, 93, 597}},   {17, {348, 403, 408, 597}},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.slot);
    ASSERT_NE(gSM->monitorPanes[c.slot], nullptr);
    Rect r{};
    ZK_PANE_GET_POS(gSM->monitorPanes[c.slot], &r);
    EXPECT_EQ(r.top, c.area.top);
    EXPECT_EQ(r.left, c.area.left);
    EXPECT_EQ(r.bottom, c.area.bottom);
    EXPECT_EQ(r.right, c.area.right);
    ZKWIND* pane = Pane(c.slot);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->userData, c.slot);
    // An empty slot's pane shows nothing.
    for (u16 i = SM_PANE_LEFT; i <= SM_PANE_PLAYING; ++i) EXPECT_FALSE(ZK_ELEMENT_GETVIS(pane, i)) << i;
    EXPECT_EQ(_ZK_ELEMENT_RESOLVE(pane, SM_PANE_POSITION)->type, ZK_ELEM_PROGRESS);
    EXPECT_EQ(Zones(pane, SM_PANE_LEFT), (std::vector<u32>{162, 230, 255}));
    EXPECT_EQ(Zones(pane, SM_PANE_RIGHT), (std::vector<u32>{162, 230, 255}));
  }
  EXPECT_EQ(Zones(w, SM_MONI_DISK), (std::vector<u32>{50, 75, 100}));
  EXPECT_EQ(Zones(w, SM_MONI_CPU), (std::vector<u32>{75, 87, 100}));
  // Closing kills the panes; the module forgets the window.
  ZK_WIND_KILL(w);
  EXPECT_EQ(gSM->monitor, nullptr);
  for (ZK_PANE* p : gSM->monitorPanes) EXPECT_EQ(p, nullptr);
  for (ZKWIND* x = gWINDLIST; x; x = x->next) EXPECT_FALSE(x->flags & ZK_WIND_PANE_CHILD);
  _SM_KILL(0);
  // Without the setting there is no window.
  Start(0);
  EXPECT_EQ(gSM->monitor, nullptr);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(SmMonitorTest, PanesShowTheirPlayersLevelsAndPositions) {
  Wav("loud.wav", 4.0, 16384, 4096);
  Wav("quiet.wav", 2.0, 1024, 8192);
  Start(1);
  SM_PLAYER* a = Open("loud.wav");
  SM_PLAYER* b = Open("quiet.wav");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->monitorSlot, 0);
  ASSERT_EQ(b->monitorSlot, 1);
  Pass();
  // Open, not playing: names and a bar at the start, no levels.
  EXPECT_EQ(Of(0), (Shown{"loud.wav", 0, 0, 0, 100, 0}));
  EXPECT_EQ(Of(1), (Shown{"quiet.wav", 0, 0, 0, 50, 0}));
  EXPECT_EQ(Of(2), (Shown{"", 0, 0, 0, 0, 0}));
  ASSERT_TRUE(SM_START(a));
  ASSERT_TRUE(SM_START(b));
  Run(44100);
  // Peaks of the last block on the 0-255 scale: 16384 >> 7 and so on.
  EXPECT_EQ(Of(0), (Shown{"loud.wav", 128, 32, 25, 100, 1}));
  EXPECT_EQ(Of(1), (Shown{"quiet.wav", 8, 64, 25, 50, 1}));
  Run(44100 / 2);
  EXPECT_EQ(Of(0).position, 37u);
  // Paused: still playing, no levels, the position held.
  ASSERT_TRUE(SM_PAUSE(a));
  Run(4410);
  EXPECT_EQ(Of(0), (Shown{"loud.wav", 0, 0, 37, 100, 1}));
  // A hidden window is left as it stands.
  ZK_WIND_HIDE(gSM->monitor);
  ASSERT_TRUE(SM_PAUSE(a));
  Run(44100 / 5);
  EXPECT_EQ(Of(0).position, 37u);
  ZK_WIND_SHOW(gSM->monitor);
  Pass();
  EXPECT_EQ(Of(0).position, 42u);
  // The picture: two panes in the first column, their meters lit where
  // the empty third pane shows only the background.
  for (int i = 0; i < 12; ++i) _ZK_WIND_IDLE_ALL();  // the meters rise to their levels
  ZK_WIND_UPDATE(gSM->monitor);
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(gSM->monitor->view->window, (dir.str() + "/sound_monitor.png").c_str()));
  auto distinct = [&](u16 slot) {
    const Rect r = _ZK_ELEMENT_RESOLVE(Pane(slot), SM_PANE_LEFT)->rect;
    std::set<u64> colours;
    for (i16 x = r.left; x < r.right; ++x) {
      const CV_RGB c = Pixel(gSM->monitor, x, i16((r.top + r.bottom) / 2));
      colours.insert(u64(c.red) << 32 | u64(c.green) << 16 | c.blue);
    }
    return colours.size();
  };
  EXPECT_GT(distinct(0), 1u);
  EXPECT_EQ(distinct(2), 1u);
  // b ends after its two seconds and stops at idle: the lamp goes out.
  Run(44100);
  EXPECT_EQ(Of(1).playing, 0);
  EXPECT_EQ(Of(1).left + Of(1).right, 0u);
  // Closing empties the slot; the next player takes it with its own name.
  SM_CLOSE(&b);
  Pass();
  EXPECT_EQ(Of(1), (Shown{"", 0, 0, 0, 0, 0}));
  EXPECT_EQ(Name(Pane(1)), "");
  SM_CLOSE(&a);
  SM_PLAYER* c = Open("quiet.wav");
  ASSERT_EQ(c->monitorSlot, 0);
  Pass();
  EXPECT_EQ(Of(0), (Shown{"quiet.wav", 0, 0, 0, 50, 0}));
}

TEST_F(SmMonitorTest, DiskLoadFollowsTheReadsAndTheNineteenthPlayerHasNoPane) {
  Wav("long.wav", 3.0, 100, 100);
  Wav("short.wav", 0.05, 100, 100);
  Start(1);
  ZKWIND* w = gSM->monitor;
  SM_PLAYER* longer = Open("long.wav");
  SM_PLAYER* shorter = Open("short.wav");
  ASSERT_NE(longer, nullptr);
  ASSERT_NE(shorter, nullptr);
  // Each pass reads once per player: the short file in one buffer, the
  // long one's two buffers in two passes, then nothing is left to read.
  struct Step {
    u32 disk;
    u16 lamp;
  } steps[] = {{100, 1}, {50, 1}, {0, 0}};
  for (const Step& s : steps) {
    Pass();
    EXPECT_EQ(Target(w, SM_MONI_DISK), s.disk);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, SM_MONI_READING), s.lamp);
  }
  EXPECT_LE(Target(w, SM_MONI_CPU), 100u);
  std::vector<SM_PLAYER*> players;
  for (int i = 0; i < 17; ++i) players.push_back(Open("short.wav"));
  ASSERT_EQ(players.back()->monitorSlot, -1);
  Pass();
  for (u16 slot = 0; slot < 18; ++slot) EXPECT_NE(Of(slot).name, "") << slot;
  // Its place comes free only by a close; it is not given one afterwards.
  SM_CLOSE(&players[4]);
  Pass();
  EXPECT_EQ(Of(6).name, "");
  EXPECT_EQ(players.back()->monitorSlot, -1);
}

}  // namespace
