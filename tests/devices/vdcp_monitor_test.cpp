// The emulated disk recorder's monitor window and settings dialog on the
// headless window manager, with the real widgets: the emulator speaks on a
// pty pair, the window follows its clip list, clips and online state, and
// the dialog edits the settings record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comms/cm/cm.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "devices/vdcp_support.h"
#include "gui/button/button.h"
#include "gui/dlg_fixture.h"
#include "gui/fp/fp.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/widget/widget.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/serial/serial.h"
#include "platform/screen/screen.h"
#include "support/pty.h"
#include "support/tempdir.h"

namespace {

using vdcptest::Bytes;
using vdcptest::Frame;

std::string Text(ZKWIND* w, u16 index) {
  Str255 text{};
  ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_PSTRING, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

class VdcpWindows : public zktest::DlgTest {
 protected:
  zktest::PtyPair pty;
  zktest::TempDir settings;
  VDCP_PREFS prefs{};
  VDCP_EMU_DEV* emu = nullptr;
  u32 savedFlags = 0;
  char savedHome[sizeof ap.homePath] = {};
  std::vector<u32> requests;
  zktest::RealWidgets widgets;

  static void Hook(void*, u32 event, u32, u32 request, void* data, void* refcon, u32) {
    auto* self = static_cast<VdcpWindows*>(refcon);
    if (event != VDCP_EMU_EV_REQUEST) {
      if (data) std::memset(data, 0, 4);
      return;
    }
    self->requests.push_back(request);
  }

  void SetUp() override {
    DlgTest::SetUp();
    // The real widgets in place of the window fixture's plain test controls.
    ZK_FP_INSTALL();
    widgets.Install();
    ASSERT_TRUE(pty.ok());
    savedFlags = ap.flags;
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", settings.str().c_str());
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("Auto=" + pty.slave());
    ASSERT_TRUE(C_INIT());
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
    VDCP_INIT_PREFS(&prefs);
    prefs.adr.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.adr.serialPort, PStr("AUTO"));
  }
  void TearDown() override {
    VDCP_EMU_KILL(&emu);
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    ZK_STDDLG_SET_PICKERS(nullptr);
    _C_KILL(0);
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    PLAT_SERIAL_SET_CONFIGURED("");
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    DlgTest::TearDown();
    widgets.Restore();
  }

  ZKWIND* Make() {
    emu = VDCP_EMU_NEW(&prefs, Hook, this);
    EXPECT_NE(emu, nullptr);
    if (!emu) return nullptr;
    for (int i = 0; i < 20 && !emu->pipeOpen; ++i) VDCP_EMU_IDLE(emu);
    EXPECT_TRUE(emu->pipeOpen);
    return static_cast<ZKWIND*>(emu->window);
  }
  // One command from the automation system, idled until it is answered.
  void Command(const Bytes& frame) {
    pty.Send(frame);
    Bytes got;
    ASSERT_TRUE(zktest::WaitFor([&] {
      VDCP_EMU_IDLE(emu);
      got += pty.Take(0);
      return !got.empty();
    }));
  }
  N_RowView* List(ZKWIND* w) {
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 5);
    return e ? reinterpret_cast<N_RowView*>(e->hookRef) : nullptr;
  }
  void Add(const char* name, SMPTERec duration) {
    VDCP_EMU_ADD_FILE(emu, nullptr, 1, PStr(name), &duration, nullptr);
  }
  static std::string Id(const VDCP_CLIP& c) { return std::string(reinterpret_cast<const char*>(c.id + 1), c.id[0]); }
};

TEST_F(VdcpWindows, TheMonitorLivesWithTheEmulatorAndFollowsItsList) {
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->classId, FOURCC("VDCP"));
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->view->title + 1), w->view->title[0]), "VDCP Emulator");
  struct {
    u16 index, type;
  } elements[] = {{1, ZK_ELEM_TEXT_FIELD}, {2, ZK_ELEM_TEXT_FIELD}, {3, ZK_ELEM_RADIO}, {5, ZK_ELEM_ROW_VIEW},
                  {7, ZK_ELEM_ICON_BUTTON}, {8, ZK_ELEM_ICON_BUTTON}};
  for (auto& e : elements) {
    ZKELEMENT* el = ZK_ELEMENT_FIND_BY_INDEX(w->elements, e.index);
    ASSERT_NE(el, nullptr) << e.index;
    EXPECT_EQ(el->type, e.type) << e.index;
  }
  EXPECT_EQ(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 3)->variant, 1);
  N_RowView* rv = List(w);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->columnCount, 5);
  EXPECT_EQ(rv->rowCount, 0u);

  Add("SPOT01", SMPTE_MAKE(0, 0, 30, 0));
  Add("PROMO", SMPTE_MAKE(0, 1, 0, 0));
  Add("SPOT01", SMPTE_MAKE(0, 0, 20, 0));  // an update: no new row
  EXPECT_EQ(rv->rowCount, 2u);
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("PROMO"));
  EXPECT_EQ(rv->rowCount, 1u);

  // Closing hides the window; the emulator keeps it and it shows again.
  EXPECT_TRUE(w->view->flags & ZK_VIEW_FLAG_CLOSE);
  ZK_WIND_SELECT(w);
  ZK_WIND_HIT_CLOSEBOX(ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(0, 0, 0));
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  ASSERT_EQ(emu->window, w);
  ZK_WIND_SHOW(w);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  EXPECT_EQ(rv->rowCount, 1u);

  VDCP_EMU_KILL(&emu);
  EXPECT_FALSE(ZK_WIND_EXISTS(w));
}

TEST_F(VdcpWindows, ClipNamesAndTheOnlineLampFollowTheEmulator) {
  prefs.emuOptions = VDCP_EMU_OPT_EXCLUSIVE;
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 3), 0);
  Command(Frame(0x30, 0x01, Bytes{char(1), char(0)}));
  EXPECT_EQ(emu->online, 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 3), 1);
  Click(Centre(w, 3));  // the lamp only shows
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 3), 1);

  // The names show at the window's next idle pass after a change.
  STR_COPY(emu->current.name, PStr("ON AIR"));
  STR_COPY(emu->next.name, PStr("NEXT UP"));
  emu->current.ref = 7;
  emu->windowChanged = 1;
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Text(w, 1), "ON AIR");
  EXPECT_EQ(Text(w, 2), "NEXT UP");
  EXPECT_EQ(emu->windowChanged, 0);

  // Fifteen seconds of silence: the window's idle takes it offline, closes
  // its clips and says so; the names go with them.
  requests.clear();
  PLAT_CLOCK_FAKE_ADVANCE(16000000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(emu->online, 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 3), 0);
  EXPECT_EQ(requests, (std::vector<u32>{VDCP_EMU_RQ_CLOSE_PLAY, VDCP_EMU_RQ_OFFLINE}));
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Text(w, 1), "");
  EXPECT_EQ(Text(w, 2), "");
}

TEST_F(VdcpWindows, TheRemoveButtonQueuesTheSelectedClip) {
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  for (const char* n : {"A", "B", "C"}) Add(n, SMPTE_MAKE(0, 0, 10, 0));
  N_RowView* rv = List(w);
  ASSERT_NE(rv, nullptr);
  emu->pendingAdded.clear();

  // Nothing selected: nothing removed.
  N_RV_SELECT_NONE(rv, 1);
  Click(Centre(w, 7));
  EXPECT_EQ(emu->clips.size(), 3u);

  N_RV_SELECT_ITEM(rv, 1);
  Click(Centre(w, 7));
  ASSERT_EQ(emu->clips.size(), 2u);
  EXPECT_EQ(Id(emu->clips[0]), "A");
  EXPECT_EQ(Id(emu->clips[1]), "C");
  ASSERT_EQ(emu->pendingRemoved.size(), 1u);
  EXPECT_EQ(Id(emu->pendingRemoved[0]), "B");
  EXPECT_EQ(rv->rowCount, 2u);

  // Offered to the automation system two quiet seconds later.
  PLAT_CLOCK_FAKE_ADVANCE(2100000);
  VDCP_EMU_IDLE(emu);
  EXPECT_EQ(emu->removedReady, 1);
}

TEST_F(VdcpWindows, TheAddButtonListsAMovieChosenWithTheFilePicker) {
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  zktest::TempDir media;
  const auto movie = media.Write("Promo.mov", std::string{0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0,
                                                          2, 0, 'q', 't', ' ', ' ', 0, 0, 0, 8, 'm', 'o', 'o', 'v'});
  media.Write("Notes.txt", "not a movie");
  pfs::FinderInfo fi{};
  fi.type = FOURCC("MooV");
  ASSERT_EQ(pfs::SetFinderInfo(movie.string(), fi), 0);
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(media.str().c_str(), &gZK_FP_REMEMBERED));

  std::vector<std::string> listed;
  // Runs once the picker is up (the button's own press tracking turns the
  // loop before it opens).
  gSteps.push_back([&] {
    if (!Running()) return false;
    auto* picker = reinterpret_cast<ZK_FP_STATE*>(Running()->userData);
    if (!picker) return true;
    for (u16 i = 0; i < picker->count; ++i)
      listed.emplace_back(reinterpret_cast<const char*>(picker->entries[i].name + 1), picker->entries[i].name[0]);
    EXPECT_EQ(listed, std::vector<std::string>{"Promo.mov"});
    // The movie's row, then the picker's confirm button.
    const Rect c = picker->list.contentRect;
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(picker->window->view,
                                  Point{i16(c.top + picker->list.rowHeight / 2), i16(c.left + 20)}, &g);
    Click(g);
    Click(Centre(Running(), 1));
    return true;
  });
  emu->pendingAdded.clear();
  Click(Centre(w, 8));
  ASSERT_EQ(emu->clips.size(), 1u);
  EXPECT_EQ(Id(emu->clips[0]), "Promo");
  ASSERT_EQ(emu->pendingAdded.size(), 1u);
  EXPECT_EQ(List(w)->rowCount, 1u);
}

TEST_F(VdcpWindows, APictureOfTheMonitor) {
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  // A movie file in a folder: its row shows the file's name and path.
  zktest::TempDir media;
  const std::string movie = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ',
                             0, 0, 0, 8, 'm', 'o', 'o', 'v'};
  ZK_FSPEC file{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(media.Write("Opener.mov", movie).string().c_str(), &file));
  VDCP_EMU_ADD_FILE(emu, &file, 1, nullptr, nullptr, nullptr);
  ASSERT_EQ(emu->clips.size(), 1u);
  EXPECT_EQ(Id(emu->clips[0]), "Opener");
  Add("SPOT01", SMPTE_MAKE(0, 0, 30, 0));
  Add("PROMO_LONG_NAME", SMPTE_MAKE(0, 1, 0, 0));
  Add("NEWS", SMPTE_MAKE(1, 0, 0, 0));
  Command(Frame(0x30, 0x01, Bytes{char(1), char(0)}));
  STR_COPY(emu->current.name, PStr("SPOT01"));
  STR_COPY(emu->next.name, PStr("PROMO_LONG_NAME"));
  emu->windowChanged = 1;
  _ZK_WIND_IDLE_ALL();
  N_RV_SELECT_ITEM(List(w), 1);
  ZK_VIEW_DRAW(w->view);
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, "vdcp_monitor.png"));
}

TEST_F(VdcpWindows, TheSettingsDialogEditsTheOptionsAndShowsTheFolders) {
  zktest::TempDir watch;
  ZK_FSPEC folder{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(watch.str().c_str(), &folder));
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, prefs.watchUrl, 2));
  const std::string url = prefs.watchUrl;

  struct Case {
    const char* what;
    u8 before;
    std::vector<u16> clicks;  // check boxes, then the button that ends it
    u8 result, after;
  } cases[] = {
      // Boxes 6 and 7 are not offered (their bits change nothing): their
      // stored bits stay as they were.
      {"confirmed", VDCP_EMU_OPT_1 | VDCP_EMU_OPT_LOG, {12, 10, 1}, 1,
       VDCP_EMU_OPT_1 | VDCP_EMU_OPT_LOG | VDCP_EMU_OPT_EXCLUSIVE | VDCP_EMU_OPT_KEEP_EXT},
      {"cancelled", VDCP_EMU_OPT_2, {8, 2}, 0, VDCP_EMU_OPT_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prefs.emuOptions = c.before;
    std::map<u16, u16> shown;
    std::string field;
    Then([&] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      for (u16 box : {6, 7, 8, 10, 12}) shown[box] = ZK_ELEMENT_GETVAL(d, box);
      field = Text(d, 5);
      if (c.result) {
        EXPECT_TRUE(PLAT_WIN_WRITE_PNG(d->view->window, "vdcp_settings.png"));
      }
      for (u16 index : c.clicks) Click(Centre(d, index));
    });
    EXPECT_EQ(VDCP_EMU_EDIT_PREFS(&prefs), c.result);
    EXPECT_EQ(prefs.emuOptions, c.after);
    const u8 bits[] = {VDCP_EMU_OPT_1, VDCP_EMU_OPT_2, VDCP_EMU_OPT_LOG, VDCP_EMU_OPT_EXCLUSIVE, VDCP_EMU_OPT_KEEP_EXT};
    const u16 boxes[] = {6, 7, 8, 10, 12};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[boxes[i]], (c.before & bits[i]) ? 1 : 0) << boxes[i];
    EXPECT_EQ(field, watch.str());  // a folder here is shown as its path
    EXPECT_EQ(std::string(prefs.watchUrl), url);
  }
  EXPECT_EQ(VDCP_EMU_EDIT_PREFS(nullptr), 0);
}

// A folder on a share with its password: the field shows the URL with
// bullets for the password, and the settings keep the password, confirmed or
// not.
TEST_F(VdcpWindows, TheSettingsDialogMasksAFoldersPassword) {
  const std::string url = "[h=store.studio.test][s=Media][u=ops][w=s3cret pass][p=Clips:Day 1]";
  std::snprintf(prefs.backupUrl, sizeof prefs.backupUrl, "%s", url.c_str());
  for (u16 button : {1, 2}) {
    std::string field;
    Then([&] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      field = Text(d, 9);
      Click(Centre(d, button));
    });
    VDCP_EMU_EDIT_PREFS(&prefs);
    EXPECT_EQ(field.find("s3cret"), std::string::npos) << field;
    EXPECT_NE(field.find("[w=\x95\x95\x95\x95\x95\x95\x95\x95]"), std::string::npos) << field;
    EXPECT_NE(field.find("[u=ops]"), std::string::npos) << field;
    EXPECT_EQ(std::string(prefs.backupUrl), url);
  }
}

// The folder the stand-in folder picker answers with.
ZK_FSPEC gPicked{};

TEST_F(VdcpWindows, AFolderChosenForAFieldGoesIntoTheSettingsAtOnce) {
  zktest::TempDir chosen;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(chosen.str().c_str(), &gPicked));
  char expected[500] = {};
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&gPicked, expected, 2));
  ZK_STDDLG_PICKERS pickers{};
  pickers.chooseFolder = [](ZK_FSPEC* out) -> u8 {
    *out = gPicked;
    return 1;
  };
  ZK_STDDLG_SET_PICKERS(&pickers);
  struct Case {
    u16 field;
    const char* chooserTitle;
    char* url;
  } cases[] = {
      {5, "Select Watch Folder", prefs.watchUrl},
      {9, "Select Batch Folder", prefs.backupUrl},
      {11, "Select Recording Folder", prefs.recordUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chooserTitle);
    std::string title, shown;
    Then([&] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      // The object-URL dialog opens on the click: its choose button asks
      // for the folder, its confirm button takes it.
      Then([&] {
        ZKWIND* ask = Running();
        ASSERT_NE(ask, d);
        title = std::string(reinterpret_cast<const char*>(ask->view->title + 1), ask->view->title[0]);
        Click(Centre(ask, 3));
        Click(Centre(ask, 1));
      });
      Click(Centre(d, c.field));
      shown = Text(d, c.field);
      Click(Centre(d, 2));  // cancelled: what was chosen stays chosen
    });
    EXPECT_EQ(VDCP_EMU_EDIT_PREFS(&prefs), 0);
    EXPECT_EQ(title, c.chooserTitle);
    EXPECT_STREQ(c.url, expected);
    EXPECT_EQ(shown, chosen.str());  // a folder here is shown as its path
  }
  ZK_STDDLG_SET_PICKERS(nullptr);
}

}  // namespace

namespace {

// A restart of the emulator (its setup saved) makes a new window; with the
// default behaviour settings it opens where the operator left the old one.
TEST_F(VdcpWindows, TheMonitorOpensAgainWhereItWasAfterARestart) {
  ZK_APBE_BEHA_DEFAULT(Beha());
  ZKWIND* w = Make();
  ASSERT_NE(w, nullptr);
  ZK_VIEW_SET_POS_EXTENDED(w->view, 300, 200, 1);
  i16 h0 = 0, v0 = 0;
  ZK_VIEW_GET_POS(w->view, &h0, &v0);
  VDCP_EMU_KILL(&emu);
  w = Make();
  ASSERT_NE(w, nullptr);
  i16 h = 0, v = 0;
  ZK_VIEW_GET_POS(w->view, &h, &v);
  EXPECT_EQ(h, h0);
  EXPECT_EQ(v, v0);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  VDCP_EMU_KILL(&emu);
}

}  // namespace
