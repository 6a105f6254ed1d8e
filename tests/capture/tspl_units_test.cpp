// The known network encoder boxes: the stored list across a restart, whole
// units only, the hostname check, and the setup dialog on the headless
// window manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture/tspl/tspl.h"
#include "core/msg/msg.h"
#include "gui/menu_fixture.h"
#include "gui/element/element.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "platform/canvas/canvas.h"
#include "platform/screen/screen.h"
#include "settings_beside.h"
#include "support/temp_tree.h"

namespace {

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

_TSPL_UNIT_ Unit(const char* name, u32 id, const char* host) {
  _TSPL_UNIT_ u{};
  u.name[0] = u8(std::strlen(name));
  std::memcpy(u.name + 1, name, u.name[0]);
  u.id = id;
  u.hostname[0] = u8(std::strlen(host));
  std::memcpy(u.hostname + 1, host, u.hostname[0]);
  return u;
}

class TsplUnits : public zktest::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    settings.Use(tree.str(), "Tspl Test");
    _TSPL_RESET();
  }
  void TearDown() override {
    _TSPL_RESET();
    settings.Restore();
    MenuTest::TearDown();
    widgets.Restore();
  }
  std::string Stored() const { return tree.Read("Tspl Test Settings/Know Pipelines.intel"); }
  void Store(const std::string& bytes) {
    std::filesystem::create_directories(tree / "Tspl Test Settings");
    std::ofstream(tree / "Tspl Test Settings/Know Pipelines.intel", std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::string Bytes(const std::vector<_TSPL_UNIT_>& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(_TSPL_UNIT_));
  }
  static N_RowView* List() {
    ZKELEMENT* e = RunningElem(4);
    return e ? reinterpret_cast<N_RowView*>(e->hookRef) : nullptr;
  }
  // The global point of a cell of the running dialog's list.
  static Point Cell(u32 row, u16 column) {
    N_RowView* rv = List();
    const Rect r = N_RV_GETITEMRECT(rv, 0, 0, column, row);
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(Running()->view, Point{i16((r.top + r.bottom) / 2), i16(r.left + 10)}, &g);
    return g;
  }
  static void Apart() { ap.previousMouseDownTick = PLAT_CLOCK_TICKS() - 10 * PLAT_CLOCK_DOUBLE_CLICK_TICKS(); }
  // Double-clicks a cell, then answers the text dialog with `text`. A
  // click ends its step, and two idle passes follow it: the press's own
  // tracking runs them before it takes the release.
  static void EditCell(u32 row, u16 column, const char* text) {
    Then([row, column] {
      Apart();
      Click(Cell(row, column));
    });
    Passes(2);
    Then([row, column] { Click(Cell(row, column)); });
    Passes(2);
    Then([text] {
      ZKWIND* d = Running();
      ASSERT_TRUE(d);
      N_TN_SETTEXT(N_TN_OF(RunningElem(4)), PStr(text));
      Click(Centre(d, 1));
    });
    Passes(2);
  }
  static void ClickOn(u16 index) {
    Then([index] { Click(Centre(Running(), index)); });
    Passes(2);
  }

  zktest::RealWidgets widgets;
  TempTree tree;
  zktest::SettingsBeside settings;
};

TEST_F(TsplUnits, TheStoredListComesBackAfterARestartWholeUnitsOnly) {
  std::vector<_TSPL_UNIT_> units = {Unit("Studio A", 7, "10.0.0.5:8554"), Unit("Studio B", 9, "enc-2.example")};
  Store(Bytes(units));
  u32 count = 0;
  _TSPL_UNIT_* list = TSPL_LIST(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(S(list[1].name), "Studio B");
  EXPECT_EQ(list[1].id, 9u);
  EXPECT_EQ(S(list[0].hostname), "10.0.0.5:8554");
  TSPL_LIST_DISPOSE(&list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(TSPL_LIST(&count), gTSPL_UNITS.data());

  // Read once per run: a changed file is not seen until the restart.
  gTSPL_UNITS.pop_back();
  TSPL_LIST_STORE();
  Store(Bytes(units));
  TSPL_INIT();
  EXPECT_EQ(gTSPL_UNITS.size(), 1u);
  _TSPL_RESET();
  TSPL_INIT();
  EXPECT_EQ(gTSPL_UNITS.size(), 2u);

  // 200 bytes: one whole unit and a message for the rest; a length byte
  // above 63 is cut to 63.
  _TSPL_UNIT_ damaged = Unit("x", 3, "y");
  damaged.name[0] = 200;
  damaged.hostname[0] = 64;
  Store(Bytes({damaged}) + std::string(64, 'z'));
  // Messages of earlier tests may still wait: they go first.
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  ZK_CORE_MSG_RING_CLEAR();
  _TSPL_RESET();
  TSPL_LIST(&count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(gTSPL_UNITS[0].name[0], 63);
  EXPECT_EQ(gTSPL_UNITS[0].hostname[0], 63);
  EXPECT_EQ(gTSPL_UNITS[0].id, 3u);
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(S(ring[0].tag), "TS Pipeline");
  EXPECT_NE(S(ring[0].module).find("64 bytes"), std::string::npos) << S(ring[0].module);
}

TEST_F(TsplUnits, OnlyHostNamesAndAddressesAreTaken) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"box 1", false}, {"a\r\nX: y", false}, {"", false}, {"10.0.0.5:8554", true}, {"[::1]", true},
      {"enc-2.example", true}, {"[fe80::1]:554", true}, {"10.0.0.256", false}, {"host:0", false},
      {"host:70000", false}, {"-lead.example", false}, {"a..b", false}, {"[::1", false}, {"::1", false},
      {"rtsp://box", false}, {"box/path", false}, {"1.2.3", false}, {"ENC7", true},
  };
  for (const Case& c : cases) EXPECT_EQ(TSPL_HOSTNAME_VALID(PStr(c.text)), c.ok ? 1 : 0) << '"' << c.text << '"';
  EXPECT_EQ(TSPL_HOSTNAME_VALID(nullptr), 0);
}

TEST_F(TsplUnits, TheDialogAddsEditsAndDeletesUnits) {
  gTSPL_UNITS = {Unit("Old", 5, "old.example")};
  TSPL_INIT();  // nothing stored: the list in memory stays
  ClickOn(7);
  ClickOn(7);
  Then([] {
    EXPECT_EQ(Running()->ditlId, 4498);
    ASSERT_EQ(gTSPL_UNITS.size(), 3u);
    EXPECT_EQ(S(gTSPL_UNITS[1].name), "New Pipeline");
    EXPECT_EQ(S(gTSPL_UNITS[1].hostname), "");
    EXPECT_NE(gTSPL_UNITS[1].id, 0u);
    EXPECT_EQ(gTSPL_UNITS[1].id >> 32, 0u);
    EXPECT_NE(gTSPL_UNITS[1].id, gTSPL_UNITS[2].id);
    EXPECT_EQ(List()->rowCount, 3u);
  });
  EditCell(1, 0, "Encoder 1");
  EditCell(1, 1, "[::1]:8554");
  // A refused hostname: the alert, and the old one kept.
  EditCell(1, 1, "box 1\r\nX: y");
  bool alerted = false;
  Then([&] {
    ZKWIND* d = Running();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ditlId, 2004);
    alerted = true;
    Key(13);
  });
  Passes(2);
  // The second new unit goes.
  Then([] {
    EXPECT_EQ(Running()->ditlId, 4498);
    Apart();
    Click(Cell(2, 0));
  });
  Passes(2);
  ClickOn(6);
  Then([] {
    ZKWIND* w = Running();
    EXPECT_EQ(List()->rowCount, 2u);
    ZK_WIND_UPDATE(w);
    const std::string path = (std::filesystem::temp_directory_path() / "tspl_units_4498.png").string();
    EXPECT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
    std::printf("picture: %s\n", path.c_str());
  });
  ClickOn(2);
  EXPECT_EQ(TSPL_LIST_EDIT(), 0);
  EXPECT_TRUE(alerted);
  // Cancelled: the edits stay in memory, nothing is stored.
  ASSERT_EQ(gTSPL_UNITS.size(), 2u);
  EXPECT_EQ(S(gTSPL_UNITS[1].name), "Encoder 1");
  EXPECT_EQ(S(gTSPL_UNITS[1].hostname), "[::1]:8554");
  EXPECT_EQ(Stored(), "");

  // OK stores the whole list, which a restart reads back.
  ClickOn(1);
  EXPECT_EQ(TSPL_LIST_EDIT(), 1);
  const std::vector<_TSPL_UNIT_> edited = gTSPL_UNITS;
  EXPECT_EQ(Stored(), Bytes(edited));
  _TSPL_RESET();
  u32 count = 0;
  TSPL_LIST(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::memcmp(gTSPL_UNITS.data(), edited.data(), 2 * sizeof(_TSPL_UNIT_)), 0);
}

}  // namespace
