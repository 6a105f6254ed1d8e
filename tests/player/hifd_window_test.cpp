// "HIFD Control" on the headless window manager: the needs list and the
// tree of a simulated controller beside the keyboard, links made by clicks
// and drops by the kind rules, Option-click removal, the property dialog
// changing the tree's texts at once, the layout callback, and a picture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/async/async.h"
#include "core/str/str.h"
#include "gui/dlg_fixture.h"
#include "gui/drag/drag.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/tv/tv.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "player/hifd/internal.h"
#include "player/hifd/window.h"
#include "support/temp_tree.h"

namespace {

std::string Text(const u8* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
// The window registers needs only to have rows to link, so their calls are of no interest here.
void Ignore(f32, HIFD_CONTROL*, u16, uintptr_t) {}

class HifdWindowTest : public zktest::DlgTest {
 protected:
  zktest::RealWidgets widgets;
  TempTree tree;
  ZKWIND* w = nullptr;
  HIFD_DEVICE* box = nullptr;
  HIFD_CONTROL *button = nullptr, *wheel = nullptr, *dial = nullptr;

  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install();
    _ZK_ASYNC_INIT();
    std::strcpy(ap.homePath, tree.str().c_str());
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    // Procedures left by an earlier window must not be called. HIFD_INIT fills the table again,
    // which is why deviceAdded can be used below.
    gHIFD_UI = HIFD_UI_PROCS{};
    ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
    w = gHIFD->window;
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
    // A simulated jog box: a button, a centred wheel and a raw dial.
    box = _HIFD_DEVICE_ADD(HIFD_DEVICE_USB, PStr("Jog Box").buf);
    button = _HIFD_CONTROL_ADD(box, HIFD_KIND_BUTTON, PStr("Button 1").buf);
    wheel = _HIFD_CONTROL_ADD(box, HIFD_KIND_AXIS, PStr("Wheel").buf);
    dial = _HIFD_CONTROL_ADD(box, HIFD_KIND_RAW, PStr("Dial").buf);
    button->deviceMaximum = 1;
    wheel->deviceMinimum = 0;
    wheel->deviceMaximum = 255;
    wheel->raw = wheel->centre = 128;
    dial->deviceMaximum = 99;
    dial->raw = 42;
    // No pass over the devices runs in this fixture, so the value is set by hand beside raw.
    dial->value = 42;
    // This comes after the controls and their ranges are complete. It creates the tree items, and
    // box->treeItem is used right after it.
    gHIFD_UI.deviceAdded(box);
    const u8 open = 1;
    N_TV_SET_ITEM_PROPERTY(Tree(), static_cast<N_TreeItem*>(box->treeItem), 1, &open, 1);
    for (const char* n : {"Play", "Stop"})
      ASSERT_TRUE(HIFD_ADD_NEEDS(PStr("Deck").buf, PStr(n).buf, 0, HIFD_KIND_BUTTON, Ignore, 0));
    ASSERT_TRUE(HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Shuttle").buf, 0, HIFD_KIND_AXIS, Ignore, 0));
    Idle();
  }
  void TearDown() override {
    _HIFD_KILL(0);
    gHIFD_UI = HIFD_UI_PROCS{};
    // What still runs is marked as finished and given a last turn before the base fixture takes
    // the windows down.
    for (_ZKASYNC_* r = gASYNCS; r; r = r->next) r->finished = 1;
    _ZK_ASYNC_TASKS(0);
    PLAT_CLOCK_FAKE_OFF();
    DlgTest::TearDown();
    widgets.Restore();
  }
  // The idle message goes straight to the window's hook, which brings the list up to date with the
  // needs.
  void Idle() { _HIFD_UI_HOOK(w, ZK_WMSG_IDLE, 0, 0, nullptr, nullptr, uintptr_t(gHIFD)); }
  static N_RowView* List() { return static_cast<N_RowView*>(gHIFD->rowView); }
  static N_TreeView* Tree() { return static_cast<N_TreeView*>(gHIFD->tree); }
  // The name is searched for as a part of the full name, so no test depends on the order of the
  // rows. A missing need gives ~0u, which is out of range for any list.
  static u32 Row(const char* needName) {
    for (u32 i = 0; i < gHIFD->needCount; ++i)
      if (Text(gHIFD->needs[i].name).find(needName) != std::string::npos) return i;
    return ~0u;
  }
  static std::string Cell(u32 row, u16 column) {
    Str255 s{};
    _HIFD_UI_LINK_TEXT(&gHIFD->needs[row], column, s);
    return Text(s);
  }
  static std::string TreeCell(N_TreeItem* item, u16 column) {
    Str255 s{};
    _HIFD_UI_ITEM_TEXT(item, column, s);
    return Text(s);
  }
  // A click on a need's cell through the platform events.
  void ClickCell(u32 row, u16 column, u32 modifiers = 0) {
    const Rect r = N_RV_GETITEMRECT(List(), 0, 0, column, row);
    Point g{};
    // The point lies 6 pixels inside the left edge and halfway down the cell. It is converted
    // because Click takes screen coordinates, while the cell's rectangle belongs to the window.
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{i16((r.top + r.bottom) / 2), i16(r.left + 6)}, &g);
    Click(g, modifiers);
  }
  void Drop(u32 row, u16 column, const HIFD_CONTROL* c) {
    u32 id = c->id;
    // The drag carries the control's id and not its pointer. The flavor points at a local
    // variable, which is enough because the hook is called directly and has returned before the
    // variable goes away.
    ZK_DRAG_FLAVOR f{FOURCC("cntr"), &id, sizeof id, ZK_DRAG_FLAVOR_KEEP, u16(row), column, nullptr, 1};
    _HIFD_UI_HOOK(w, ZK_WMSG_DROP, 1, 1, Elem(w, 1), &f, uintptr_t(gHIFD));
  }
};

TEST_F(HifdWindowTest, TheWindowListsNeedsAndTheTreeShowsDevicesAndControls) {
  EXPECT_EQ(w->classId, HIFD_UI_CLASS);
  EXPECT_EQ(List()->rowCount, 3u);
  EXPECT_EQ(List()->columnCount, 5u);
  const u32 play = Row("Play");
  ASSERT_LT(play, 3u);
  EXPECT_EQ(Cell(play, 0), Text(gHIFD->needs[play].name));
  // A cell without a linked control shows a dash, also when the need has no link row at all.
  for (u16 column = 1; column <= 4; ++column) EXPECT_EQ(Cell(play, column), "-");
  // The keyboard at the top, the jog box under "USB Devices".
  HIFD_DEVICE* keyboard = gHIFD->devices;
  ASSERT_NE(keyboard->treeItem, nullptr);
  EXPECT_EQ(TreeCell(static_cast<N_TreeItem*>(keyboard->treeItem), 0), "Keyboard");
  auto* boxItem = static_cast<N_TreeItem*>(box->treeItem);
  ASSERT_NE(boxItem, nullptr);
  EXPECT_EQ(TreeCell(boxItem->parent, 0), "USB Devices");
  EXPECT_EQ(TreeCell(boxItem, 0), "Jog Box");
  EXPECT_EQ(boxItem->firstChild, button->treeItem);
  EXPECT_EQ(TreeCell(static_cast<N_TreeItem*>(dial->treeItem), 3), "42");
  // A need registered later shows at the next idle pass.
  ASSERT_TRUE(HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Eject").buf, 0, HIFD_KIND_BUTTON, Ignore, 0));
  Idle();
  EXPECT_EQ(List()->rowCount, 4u);
  // An unplugged device leaves the tree; the others stay.
  HIFD_REMOVE_DEVICE(&box);
  // Without this check an empty tree would pass the loop below without comparing anything.
  EXPECT_GT(Tree()->shownCount, 0u);
  for (u32 i = 0; i < Tree()->shownCount; ++i) EXPECT_NE(TreeCell(Tree()->shown[i].item, 0), "Jog Box");
}

TEST_F(HifdWindowTest, ClicksAndDropsLinkByTheKindRules) {
  struct Case {
    const char* need;
    u16 column;
    char control;  // b button, w wheel (axis), d dial (raw)
    bool drop;
    bool taken;
  };
  // These are the kind rules of _HIFD_UI_TAKE again, this time through the window: a raw control
  // becomes a modifier by drop and not by click, and an axis is refused as a modifier either way.
  const Case cases[] = {
      {"Play", 1, 'b', false, true},     {"Play", 1, 'w', false, false},    {"Play", 1, 'w', true, false},
      {"Shuttle", 1, 'w', false, true},  {"Shuttle", 1, 'b', true, false},  {"Play", 2, 'b', false, true},
      {"Play", 3, 'd', false, false},    {"Play", 3, 'd', true, true},      {"Play", 4, 'w', true, false},
      {"Play", 4, 'w', false, false},    {"Shuttle", 2, 'b', true, true},   {"Stop", 1, 'd', true, false},
  };
  for (const Case& c : cases) {
    HIFD_CONTROL* control = c.control == 'b' ? button : c.control == 'w' ? wheel : dial;
    // Every case starts without links, so the count afterwards is 0 or 1 and depends on this case
    // alone.
    ASSERT_TRUE(_HIFD_SET_TABLES(nullptr, 0, nullptr, 0));
    const u32 row = Row(c.need);
    if (c.drop) {
      Drop(row, c.column, control);
    } else {
      // A click links whatever is selected in the tree, so the selection has to be made first. A
      // drop brings its own control and needs none.
      ASSERT_TRUE(N_TV_SET_SELECTED(Tree(), static_cast<N_TreeItem*>(control->treeItem)));
      ClickCell(row, c.column);
      u32 selected = ~0u;
      EXPECT_TRUE(N_RV_GET_FIRST_SELECTED_X(List(), &selected));
      // The click selects the row as well, even when the control is refused.
      EXPECT_EQ(selected, row);
    }
    const std::string what = std::string(c.need) + " column " + std::to_string(c.column) + " " + c.control +
                             (c.drop ? " dropped" : " clicked");
    EXPECT_EQ(Cell(row, c.column), c.taken ? "Jog Box." + Text(control->name) : "-") << what;
    EXPECT_EQ(gHIFD->linkCount, c.taken ? 1u : 0u) << what;
  }
}

TEST_F(HifdWindowTest, OptionClickClearsACellAndTheLastClearedCellDeletesTheLink) {
  const u32 play = Row("Play");
  Drop(play, 1, button);
  Drop(play, 2, button);
  Drop(Row("Stop"), 1, button);
  // The two Play cells share one link and Stop has its own, so three drops make two rows.
  ASSERT_EQ(gHIFD->linkCount, 2u);
  gHIFD->savePending = 0;
  ClickCell(play, 1, PLAT_MOD_OPTION);
  EXPECT_EQ(Cell(play, 1), "-");
  EXPECT_EQ(Cell(play, 2), "Jog Box.Button 1");
  // Column 2 still holds a control, so the row must stay although its main control is gone.
  EXPECT_EQ(gHIFD->linkCount, 2u);
  EXPECT_EQ(gHIFD->savePending, 1);
  ClickCell(play, 2, PLAT_MOD_OPTION);
  EXPECT_EQ(gHIFD->linkCount, 1u);
  EXPECT_EQ(Cell(play, 2), "-");
  // Deleting the Play row may move the others up; the link of Stop has to be found by its key and
  // not by its old place.
  EXPECT_EQ(Cell(Row("Stop"), 1), "Jog Box.Button 1");
  // The need's name column takes nothing, with or without Option.
  ClickCell(Row("Stop"), 0, PLAT_MOD_OPTION);
  EXPECT_EQ(gHIFD->linkCount, 1u);
}

TEST_F(HifdWindowTest, ThePropertyDialogChangesTheControlAtOnce) {
  PLAT_CLOCK_FAKE_OFF();  // the modal loop turns on the host's clock
  auto* item = static_cast<N_TreeItem*>(wheel->treeItem);
  // Two positions off the centre of 128 give a value other than 0 at first. The dead zone of 5 set
  // below covers 123 to 133, so the same raw value then shows 0.00.
  wheel->raw = 130;
  _HIFD_CONTROL_UPDATED(wheel);
  EXPECT_EQ(TreeCell(item, 2), "[RANGE = 0 <-> +255 C=128]");
  EXPECT_NE(TreeCell(item, 1), "0.00");
  // Centred with a dead zone of 5, then OK.
  Then([] {
    ZKWIND* d = Running();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ditlId, 2801);
    ZK_ELEMENT_SETVAL(d, 6, 1);
    N_TN_SETTEXT(N_TN_OF(RunningElem(5)), PStr("5").buf);
    Click(Centre(d, 1));
  });
  // The callback returns only when the dialog has closed, so the step that fills in and closes the
  // dialog has to be queued before this call.
  EXPECT_EQ(Tree()->callback(Tree(), 20, item, wheel, nullptr, nullptr, nullptr, Tree()->refcon), 2u);
  const HIFD_PROPERTY* p = _HIFD_SETUP_FIND(wheel->id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags, u32(HIFD_PF_CENTERED));
  EXPECT_EQ(p->deadZone, 5u);
  EXPECT_EQ(gHIFD->savePending, 1);
  // The wheel has not moved and no idle pass has run, so the new text comes from the dialog's own
  // update.
  EXPECT_EQ(TreeCell(item, 1), "0.00");
  EXPECT_EQ(TreeCell(item, 2), "[CENTERED][CENTER][RANGE = 0 <-> +255 C=128]");

  // Cancel leaves the row; reverse and jog round-trip; a negative dead zone
  // is held at 0.
  Then([] { Click(Centre(Running(), 2)); });
  Tree()->callback(Tree(), 20, item, wheel, nullptr, nullptr, nullptr, Tree()->refcon);
  EXPECT_EQ(_HIFD_SETUP_FIND(wheel->id)->flags, u32(HIFD_PF_CENTERED));
  // The dialog edits the row it is given, so a loose row that belongs to no control can be used
  // here.
  HIFD_PROPERTY row{};
  row.controlId = 7;
  row.minimum = -300;
  row.maximum = 300;
  row.deadZone = 9;
  row.flags = HIFD_PF_REVERSE | HIFD_PF_JOG | HIFD_PF_KEEP;
  Then([] {
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 7), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 11), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(Running(), 6), 0);
    ZK_ELEMENT_SETVAL(Running(), 8, 1);
    N_TN_SETTEXT(N_TN_OF(RunningElem(5)), PStr("-40").buf);
    Click(Centre(Running(), 1));
  });
  EXPECT_EQ(_HIFD_UI_EDIT_SETUP(&row), 1);
  EXPECT_EQ(row.minimum, -300);
  EXPECT_EQ(row.maximum, 300);
  EXPECT_EQ(row.deadZone, 0u);
  // Item 8 added the relearn flag. HIFD_PF_KEEP was passed in and must come out again, so the
  // dialog may change only the flags it edits.
  EXPECT_EQ(row.flags, u32(HIFD_PF_REVERSE | HIFD_PF_JOG | HIFD_PF_KEEP | HIFD_PF_RELEARN));
}

TEST_F(HifdWindowTest, TheLayoutKeepsAMinimumAndSplitsTreeAndListWithAPicture) {
  // Both sizes are below the minimum, and the callback corrects them through the pointers, to 120
  // by 300.
  u16 width = 80, height = 100;
  EXPECT_EQ(_HIFD_UI_CLEANUP(w, &width, &height), 1);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 300);
  width = 700;
  height = 600;
  _HIFD_UI_CLEANUP(w, &width, &height);
  u16 size[2] = {};
  ASSERT_TRUE(N_TV_GET_PROPERTY(Tree(), 12, size));
  // The first number is the height: the tree takes half of the 600 and the full width of 700. The
  // list starts 5 below it and ends at least 20 above the bottom edge.
  EXPECT_EQ(size[0], 300);
  EXPECT_EQ(size[1], 700);
  const Rect list = Elem(w, 1)->rect;
  EXPECT_EQ(list.top, 305);
  EXPECT_EQ(list.left, 3);
  EXPECT_LE(list.bottom, 580);

  // A link and live values for the picture.
  Drop(Row("Play"), 1, button);
  Drop(Row("Play"), 2, button);
  Drop(Row("Shuttle"), 1, wheel);
  button->raw = 1;
  // Setting raw alone changes nothing on screen; this call works out the value and refreshes the
  // tree's texts.
  _HIFD_CONTROL_UPDATED(button);
  N_TV_AUTO_SIZE_COLUMNS(Tree());
  ZK_WIND_REFRESH(w);
  const std::string path =
      (std::filesystem::temp_directory_path() / "hifd_control.png").string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

}  // namespace
