// The connection dialogs on the headless window manager: the menu fixture
// (menus, popups, context menus, the scripted dialog driver) with the
// application's own widgets, a settings folder of its own, configured
// serial ports, and a PNG of a running dialog for a person to look at.
#pragma once

#include <filesystem>
#include <string>

#include "comms/cm/cm.h"
#include "core/str/str.h"
#include "gui/menu_fixture.h"
#include "platform/serial/serial.h"
#include "support/tempdir.h"

namespace conntest {

inline std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class ConnDialog : public zktest::MenuTest {
 protected:
  static void SetUpTestSuite() { PackResources(zktest::kMenuResources); }

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    savedFlags = ap.flags;
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    std::memcpy(ap.appName, PStr("Conn").buf, 5);
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("");
  }
  void TearDown() override {
    _C_KILL(0);
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    PLAT_SERIAL_SET_CONFIGURED("");
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    MenuTest::TearDown();
    widgets.Restore();
  }
  // The manager on the ports of a configured list ("name=path;...").
  static void Ports(const std::string& list) {
    PLAT_SERIAL_SET_CONFIGURED(list);
    ASSERT_TRUE(C_INIT());
  }
  // The names of the port-name menu's items.
  static std::string MenuNames() {
    std::string out;
    ZK_MENU* m = ZK_MENU_GET_REF(C_PORT_NAME_MENU);
    if (!m) return "(no menu)";
    u8 text[256];
    for (u16 i = 1; i <= ZK_MENU_COUNT_ITEMS(m); ++i) {
      ZK_MENU_GET_ITEM_TEXT(m, i, text);
      out += (out.empty() ? "" : ",") + P2S(text);
    }
    return out;
  }
  static std::string ListNames() {
    std::string out;
    for (C_CON* c = C_SYSTEM ? C_SYSTEM->list : nullptr; c; c = c->next)
      out += (out.empty() ? "" : ",") + P2S(c->name) + ":" + std::to_string(c->index);
    return out;
  }
  // The running dialog's window as a PNG in the test's folder (kept when
  // ZK_KEEP_PNG names a folder to copy it to).
  void Picture(ZKWIND* w, const std::string& name) {
    ASSERT_TRUE(w && w->view && w->view->window);
    ZK_WIND_UPDATE(w);
    const std::string path = (dir.path() / (name + ".png")).string();
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
    if (const char* keep = std::getenv("ZK_KEEP_PNG"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // The running dialog of a layout, null when none runs.
  static ZKWIND* DialogOf(i32 ditl) {
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if ((w->flags & ZK_WIND_DIALOG) && w->ditlId == ditl) return w;
    return nullptr;
  }
  static N_RowView* ListOf(u16 index, ZKWIND* w = nullptr) {
    if (!w) w = Running();
    ZKELEMENT* e = w ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
    return e && e->type == ZK_ELEM_ROW_VIEW ? reinterpret_cast<N_RowView*>(e->hookRef) : nullptr;
  }

  zktest::TempDir dir;
  zktest::RealWidgets widgets;
  u32 savedFlags = 0;
  char savedHome[sizeof ap.homePath] = {};
  u8 savedName[sizeof ap.appName] = {};
};

}  // namespace conntest
