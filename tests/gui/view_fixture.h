// A headless GUI for view tests: the window manager with its screens in
// memory, the core's state, the resource file, the appearance colours, and
// a click hook that records every message and answers what a test asks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "gui/apbe/apbe.h"
#include "gui/desktop/desktop.h"
#include "gui/gdi_fixture.h"
#include "gui/view/view.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "platform/resources/resources.h"
#include "platform/screen/screen.h"

namespace zktest {

// Messages each view's hook received, and the answers it gives.
struct HookLog {
  std::vector<std::pair<ZK_VIEW*, u32>> messages;
  std::map<u32, u32> answers;
  void (*onMessage)(ZK_VIEW* view, u32 message) = nullptr;
  size_t Count(ZK_VIEW* v, u32 m) const {
    size_t n = 0;
    for (auto& e : messages) n += (e.first == v && e.second == m);
    return n;
  }
};
inline HookLog gHookLog;

inline u32 RecordingHook(ZK_VIEW* v, u32 message, uintptr_t, uintptr_t) {
  gHookLog.messages.push_back({v, message});
  if (gHookLog.onMessage) gHookLog.onMessage(v, message);
  auto it = gHookLog.answers.find(message);
  return it == gHookLog.answers.end() ? 0 : it->second;
}

class ViewTest : public ::testing::Test {
 protected:
  i16 resRef = 0;
  RGBColor savedColors[13];
  u16 savedScheme = 0;
  void SetUp() override {
    // The standard pens are made once for every GUI test, with their colours.
    PensUp();
    std::memcpy(savedColors, ap.colors, sizeof savedColors);
    savedScheme = ap.colorScheme;
    ap.flags &= ~ZK_APP_FLAG_NO_GUI;
    ap.foreground = 1;
    ap.running = 1;
    ap.clickCount = 0;
    ap.colorScheme = 1;
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    ASSERT_TRUE(_ZK_CORE_MAKE());
    resRef = RES_OPEN(ZK_RESOURCE_FILE);
    ZK_APBE_APPE appe;
    ZK_APBE_APPE_DEFAULT(&appe);
    appe.base = RGBColor{0xC000, 0xC000, 0xC000};
    appe.flags &= ~1u;  // selection colour as given
    ZK_APBE_APPE_APPLY(&appe);
    ZK_CORE_GUI_PROCS procs{};
    ZK_VIEW_FILL_GUI_PROCS(&procs);
    ZK_CORE_SET_GUI(&procs);
    Screens({{1920, 1080, 32}});
    ASSERT_TRUE(ZK_VIEW_GUI_START(0));
    gHookLog = HookLog{};
  }
  void TearDown() override {
    while (gVIEWLIST) ZK_VIEW_KILL(gVIEWLIST);
    ZK_VIEW_GUI_END();
    ZK_CORE_SET_GUI(nullptr);
    if (gMACOS) std::memset(gMACOS->buttonDown, 0, sizeof gMACOS->buttonDown);
    if (gMACOS) gMACOS->modifiers = 0;
    if (resRef) RES_CLOSE(resRef);
    std::memcpy(ap.colors, savedColors, sizeof savedColors);
    ap.colorScheme = savedScheme;
    PLAT_CLOCK_FAKE_OFF();
    PLAT_EVENT e;
    while (PLAT_LOOP_WAIT(0, &e) != PLAT_EV_NONE) {
    }
  }
  // Sets the screens and takes a new snapshot.
  static void Screens(std::vector<PLAT_SCREEN_DESC> list) {
    ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(list.data(), u16(list.size())));
    ZK_DESKTOP_CHANGED();
  }
  static ZK_VIEW* New(u32 flags, i16 resId = 0) { return ZK_VIEW_NEW(resId, flags, RecordingHook, 0); }
  static ZK_VIEW* Shown(u32 flags) {
    ZK_VIEW* v = New(flags);
    ZK_VIEW_SHOW(v);
    return v;
  }
  static void Size(ZK_VIEW* v, i16* w, i16* h) { ZK_VIEW_GET_SIZE(v, w, h); }
  static Point Pos(ZK_VIEW* v) {
    i16 h = 0, vv = 0;
    ZK_VIEW_GET_POS(v, &h, &vv);
    return Point{vv, h};
  }
  // A scripted platform event of the kind at a global point.
  static PLAT_EVENT Mouse(u16 kind, i16 h, i16 v) {
    PLAT_EVENT e{};
    e.kind = kind;
    e.button = 1;
    e.x = h;
    e.y = v;
    return e;
  }
};

}  // namespace zktest
