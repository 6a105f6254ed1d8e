// The shell's File and Edit menus and its preferences dialog, in process on
// the headless window manager with the application's own menu bar and
// resources: each item's text against what the shell does with its number,
// the command keys that reach the shell through the menu bar, and the
// "Server Settings" panel confirmed and cancelled with the server port
// stored for the next start.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/shell/shell.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/drag/drag.h"
#include "gui/menu_fixture.h"
#include "gui/pp/pp.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/widget/widget.h"
#include "support/tempdir.h"

namespace zktest {
namespace {

class ShellMenuTest : public MenuTest {
 protected:
  zktest::RealWidgets widgets;
  TempDir home;
  char savedHome[sizeof ap.homePath] = {};
  Str63 savedName = {};
  u32 savedFlags = 0;

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    // The settings folder beside the application, in a temporary home.
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    savedFlags = ap.flags;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home.str().c_str());
    STR_COPY(ap.appName, PStr("VARN Clipspinner Pro"));
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    // Only the menu entry of the shell: its quit would stop the player layer.
    ZK_CORE_SHELL_PROCS shell{};
    shell.handleMenu = STDHandleMenu;
    ZK_CORE_SET_SHELL(&shell);
    ZK_MENU_SET_MENUBAR(ZK_MENU_LOAD_MENUBAR(128));
    gSTD_SERVER_PORT = 0;
  }
  void TearDown() override {
    ZK_CORE_SET_SHELL(nullptr);
    MenuTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
    ZK_CLIP_CLEAR();
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    ap.flags = savedFlags;
    gSTD_SERVER_PORT = 0;
  }

  static std::string Item(i16 menu, u16 item) { return Text(ZK_MENU_GET_REF(menu), item); }
  // A shown document window with a close box.
  static ZKWIND* Document() {
    ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_CLOSE);
    ZK_WIND_SHOW(w);
    return w;
  }
  static bool Shown(ZKWIND* w) { return ZK_VIEW_IS_VISIBLE(w->view); }
  static std::string FieldText(N_TextField* f) {
    Str255 s;
    N_TN_GETTEXT(f, s);
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
  }
  static void Type(const char* keys) {
    for (const char* k = keys; *k; ++k) Key(u8(*k));
  }
};

TEST_F(ShellMenuTest, EditItemsCarryTheEditCommandTheirTextNames) {
  ZKWIND* w = Document();
  struct Case {
    u16 item;
    const char* text;
    i16 command;  // 0: a separator, nothing happens
  } cases[] = {
      {1, "Undo", ZK_WMSG_UNDO},   {2, "-", 0},
      {3, "Cut", ZK_WMSG_CUT},     {4, "Copy", ZK_WMSG_COPY},
      {5, "Paste", ZK_WMSG_PASTE}, {6, "Clear", ZK_WMSG_CLEAR},
      {7, "-", 0},                 {8, "Select All", ZK_WMSG_SELECT_ALL},
      {9, "-", 0},
  };
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(ZK_MENU_GET_REF(130)), 10u);
  EXPECT_EQ(Item(130, 10), "Preferences\x85");  // the ellipsis in Windows Latin-1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Item(130, c.item), c.text);
    gWind.wind.clear();
    STDHandleMenu(130, c.item);
    // Without a focused text the command goes to the front window's hook.
    std::vector<i16> commands;
    for (const WindEvent& e : gWind.wind)
      if (e.window == w && e.message >= ZK_WMSG_COPY && e.message <= ZK_WMSG_REDO) commands.push_back(e.message);
    EXPECT_EQ(commands, c.command ? std::vector<i16>{c.command} : std::vector<i16>{});
  }
}

TEST_F(ShellMenuTest, EditItemsActOnTheFocusedTextField) {
  ZKWIND* w = Document();
  const Rect r{110, 10, 126, 150};
  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
  N_TextField* f = N_TN_INIT(nullptr, w, e->index, PStr(""), N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 255);
  ASSERT_NE(f, nullptr);
  N_TN_SETTEXT(f, PStr("Studio 4"));
  ZK_WIND_ADD_FOCUS(w, i16(e->index));
  ZK_WIND_SETFOCUS(w, e->index);
  STDHandleMenu(130, 8);  // select all
  STDHandleMenu(130, 3);  // cut
  EXPECT_EQ(FieldText(f), "");
  STDHandleMenu(130, 5);  // paste
  STDHandleMenu(130, 5);
  EXPECT_EQ(FieldText(f), "Studio 4Studio 4");
  STDHandleMenu(130, 8);
  STDHandleMenu(130, 6);  // clear
  EXPECT_EQ(FieldText(f), "");
}

TEST_F(ShellMenuTest, FileItemsCloseTheTopMostVisibleWindowAndQuit) {
  EXPECT_EQ(Item(129, 1), "Test");
  EXPECT_EQ(Item(129, 2), "Close");
  EXPECT_EQ(Item(129, 3), "-");
  EXPECT_EQ(Item(129, 4), "Quit");
  ZKWIND* back = Document();
  ZKWIND* front = Document();
  ZKWIND* hidden = Make(501, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_CLOSE);  // newest, never shown
  // "Test" asks for a file with the picker; cancelled, nothing is walked.
  u16 picker = 0;
  Then([&] {
    if (ZKWIND* w = Running()) {
      picker = w->ditlId;
      ZK_DLG_DONE(w, 2);
    }
  });
  STDHandleMenu(129, 1);
  EXPECT_EQ(picker, 2099);
  EXPECT_TRUE(Shown(back) && Shown(front));
  auto closes = [](ZKWIND* w) {
    size_t n = 0;
    for (const WindEvent& e : gWind.wind) n += e.window == w && e.message == ZK_WMSG_CLOSE_BOX;
    return n;
  };
  STDHandleMenu(129, 2);
  EXPECT_EQ(closes(front), 1u);
  EXPECT_FALSE(Shown(front));
  EXPECT_TRUE(Shown(back));
  Key('w', 0, PLAT_MOD_COMMAND);  // the same through its command key
  EXPECT_FALSE(Shown(back));
  EXPECT_EQ(closes(back), 1u);
  EXPECT_EQ(closes(hidden), 0u);
  STDHandleMenu(129, 2);  // no visible window left: nothing to close
  EXPECT_EQ(gWIND_BEEP_COUNT, 0u);
  EXPECT_EQ(ap.running, 1);
  Key('q', 0, PLAT_MOD_COMMAND);
  EXPECT_EQ(ap.running, 0);
}

TEST_F(ShellMenuTest, ThePreferencesDialogStoresTheServerPortWhenConfirmed) {
  struct Case {
    const char* name;
    const char* typed;
    u16 button;  // 0: Return
    u16 port;    // the server port afterwards
    i32 stored;  // "QLX Server Port" in the settings folder; -1: none
  } cases[] = {
      {"confirmed", "9000", PP_CONFIRM, 9000, 9000},
      {"confirmed with Return", "8036", 0, 8036, 8036},
      {"cancelled", "9000", PP_CANCEL, 8037, -1},
      {"emptied and confirmed", "", PP_CONFIRM, 0, 0},
      {"past the range", "70000", PP_CONFIRM, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path() / "VARN Clipspinner Pro Settings");
    gSTD_SERVER_PORT = 8037;
    bool seen = false;
    Then([&] {
      ZKWIND* w = Running();
      ASSERT_NE(w, nullptr);
      const PP_DIALOG* d = reinterpret_cast<PP_DIALOG*>(w->userData);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->title + 1), d->title[0]), "Preferences:");
      ASSERT_EQ(d->panelCount, 2);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->panels[0].name + 1), d->panels[0].name[0]),
                "Server Settings");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->panels[1].name + 1), d->panels[1].name[0]), "RTC");
      EXPECT_NE(d->panels[0].icon, nullptr);
      EXPECT_TRUE(ZK_ELEMENT_GETVIS(w, PP_APPEARANCE));  // the standard panels
      ZKELEMENT* e = RunningElem(1);
      ASSERT_NE(e, nullptr);
      N_TextField* f = N_TN_OF(e);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->kind, N_TN_INTEGER);
      EXPECT_EQ(f->flags, 6);
      EXPECT_EQ(f->minimum, 0);
      EXPECT_EQ(f->maximum, 65535);
      EXPECT_EQ(f->value, 8037);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]), "Server Port");
      EXPECT_TRUE(e->flags & ZK_ELEM_IN_CHAIN);
      seen = true;
      Click(Centre(w, 1));
      u16 focus = 0;
      EXPECT_EQ(ZK_WIND_GETFOCUS(&focus), w);
      EXPECT_EQ(focus, 1);
      Key('a', 0, PLAT_MOD_COMMAND);
      Key(8);  // the selected text goes
      Type(c.typed);
      if (c.button == PP_CONFIRM && c.port == 9000) {
        ZK_WIND_REFRESH(w);
        const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "shell_prefs.png";
        EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, png.c_str()));
      }
      if (c.button) Click(Centre(w, c.button));
      else Key(13);
    });
    STDHandleMenu(130, 10);
    EXPECT_TRUE(seen);
    EXPECT_EQ(Running(), nullptr);
    EXPECT_EQ(gSTD_SERVER_PORT, c.port);
    u16 stored = 0xABCD;
    FT_PREFS_READ(&stored, 2, PStr("QLX Server Port"), nullptr, FT_PATH_SETTINGS, nullptr, nullptr);
    EXPECT_EQ(stored, c.stored < 0 ? 0xABCD : c.stored);
    // The house clock's settings are stored with it.
    void* rtc = nullptr;
    FT_PREFS_READ(nullptr, 0, PStr("RTC"), ap.settingsSubFolder, FT_PATH_SETTINGS, &rtc, nullptr);
    EXPECT_EQ(MEM_GET_SIZE_PTR(rtc), c.stored >= 0 ? 1072u : 0u);
    MEM_DISPOSE_PTR(&rtc);
  }
}

}  // namespace
}  // namespace zktest
