// Drag and drop on the headless window manager with a scripted mouse and
// fake ticks, over two windows: registrations, the drag-start test, row
// reorders and copies, hovering and scroll bands, drops below the rows,
// flavour lists with file records and their URL, text and colour receipt,
// deliveries whose target went away, drops from other programs, the paste
// rules of the text editor and the host's clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/str/str.h"
#include "gui/drag/drag.h"
#include "gui/mouse/mouse.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/wind_fixture.h"
#include "platform/clipboard/clipboard.h"
#include "platform/drag/drag.h"

namespace zktest {
namespace {

// Rect is top, left, bottom, right and Point is vertical first, so the point {170, 150} used by
// the tests lies inside this one.
const Rect kSpot{150, 100, 200, 300};
constexpr u16 kList = 10, kBar = 11, kField = 20, kField2 = 21, kPicker = 22, kTarget = 23;

// Holds its own copy of the bytes, so a test can compare them after the delivery is over and its
// memory is gone.
struct Flav {
  u32 type;
  std::vector<u8> data;
};
// One recorded window message. The flavours, row, column and count are filled in for a drop that
// brings a flavour list; for other messages they stay empty or zero.
struct Drop {
  ZKWIND* window;
  i16 message;
  i16 parameter;
  i16 index;
  uintptr_t data;  // message 37: the drop row
  std::vector<Flav> flavors;
  u16 row = 0, column = 0, count = 0;
};
std::vector<Drop> gDrops;
std::function<void(ZKWIND*, i16)> gOnMessage;

// Records the drag messages, then lets the running test react through gOnMessage, then passes the
// message on to the standard handling.
u32 DropHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  if (message == ZK_WMSG_DROP || message == ZK_WMSG_ROWS_SWAPPED || message == 48 || message == ZK_WMSG_DRAG_ENTERED ||
      message == ZK_WMSG_DRAG_LEFT) {
    Drop d{w, message, parameter, index, reinterpret_cast<uintptr_t>(data), {}};
    // For a flavour list, parameter is the number of entries in data. A colour drop comes with
    // parameter 0, so its data is not read as a list.
    if (message == ZK_WMSG_DROP && data && parameter > 0) {
      auto* list = static_cast<ZK_DRAG_FLAVOR*>(data);
      // The drop position and the count are taken from the first entry and stand for the whole
      // list.
      d.row = list[0].row;
      d.column = list[0].column;
      d.count = list[0].count;
      for (i16 i = 0; i < parameter; ++i) {
        const u8* p = static_cast<const u8*>(list[i].data);
        d.flavors.push_back({list[i].type, std::vector<u8>(p, p + list[i].size)});
      }
    }
    // Stored before gOnMessage runs, so a message is on record even when the callback kills the
    // window that got it.
    gDrops.push_back(d);
  }
  if (gOnMessage) gOnMessage(w, message);
  // gOnMessage may have killed w; the standard handling must not be given a window that no longer
  // exists.
  if (!ZK_WIND_EXISTS(w)) return 1;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

std::vector<std::string> gRows;
// The list is given a row drawing callback, but the tests check rows and messages, not pixels, so
// it draws nothing.
void DrawRow(N_RowView*, i16, u16, u16, Rect, u8) {}

// Passes of the core's idle run this when set (the clock moves between
// scripted events).
std::function<void()> gEachPass;
void Pass(u32) {
  if (gEachPass) gEachPass();
}

size_t Count(i16 message) {
  size_t n = 0;
  for (auto& d : gDrops) n += d.message == message;
  return n;
}
// Searches from the newest record backwards. The pointer goes into gDrops, so it is good until the
// next message is recorded or the vector is cleared.
const Drop* Last(i16 message) {
  for (auto it = gDrops.rbegin(); it != gDrops.rend(); ++it)
    if (it->message == message) return &*it;
  return nullptr;
}

// Two windows, each 420 pixels wide, at 100 and 600: a covers 100 to 520 and b starts at 600, so a
// point in one is not covered by the other. Window a also holds a list of 20 rows.
class DragTest : public WindTest {
 protected:
  RealWidgets widgets;
  ZKWIND* a = nullptr;
  ZKWIND* b = nullptr;
  N_RowView listA{};
  N_RowView listB{};
  N_RowView* rv = nullptr;
  u32 passHook = 0;

  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    // With a fake clock, time moves when a test advances it, so double clicks, the one-second
    // limit and hovering do not depend on how fast the run is.
    PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
    gDrops.clear();
    gOnMessage = nullptr;
    gEachPass = nullptr;
    ZK_CLIP_CLEAR();
    passHook = ZK_CORE_HOOK_REGISTER_EXTENDED(Pass, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND | ZK_HOOK_REENTRANT,
                                              PStr("Drag test"), 1);
    a = Window(100);
    b = Window(600);
    rv = List(a, &listA);
    ZK_WIND_SELECT(a);  // clicks in a go to its elements
  }
  void TearDown() override {
    // The callbacks capture locals of the test body, which are gone by now. They are cleared first
    // because the settling and the closing of windows below can still send messages and run
    // passes.
    gOnMessage = nullptr;
    gEachPass = nullptr;
    ZK_CORE_HOOK_UNREGISTER(passHook);
    // Delivers what is still deferred while the windows and the real widgets are in place.
    Settle();
    WindTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
    ZK_CLIP_CLEAR();
  }
  static ZKWIND* Window(i16 h) {
    ZKWIND* w = ZK_WIND_NEW_EXT(501, ZK_VIEW_FLAG_DOCUMENT, DropHook, 0, 0, nullptr, 0);
    ZK_VIEW_SET_SIZE(w->view, 420, 300, 0);
    ZK_VIEW_SET_POS_EXTENDED(w->view, h, 100, 0);
    ZK_WIND_SHOW(w);
    return w;
  }
  // A list of 20 rows of 13 pixels (7 shown) with its bar, at (20, 100).
  static N_RowView* List(ZKWIND* w, N_RowView* own, u32 rows = 20) {
    // 111 - 20 is 91 pixels, exactly seven rows of 13.
    const Rect list{20, 100, 111, 360};
    const Rect bar{0, 0, 10, 10};
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kList, &list, 0, nullptr, 0);
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kBar, &bar, 0, nullptr, 0);
    *own = N_RowView{};
    // The fields are set on a freshly zeroed record and before the init call, which receives the
    // record; the row count follows through N_RV_SETMAX.
    own->listElement = kList;
    own->vBar = kBar;
    own->rowHeight = 13;
    own->columnCount = 2;
    for (u16 c = 0; c < N_RV_MAX_COLUMNS; ++c) own->columns[c].width = 100;
    N_RowView* r = N_RV_INIT_EXTENDED(own, w, DrawRow, 0);
    N_RV_SETMAX(r, rows);
    return r;
  }
  static N_TextField* Field(ZKWIND* w, u16 index, Rect r, const char* text, u16 flags = 0) {
    ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, index, &r, 0, nullptr, 0);
    Str255 s;
    STR_C2P(text, s);
    // Starts empty with a maximum of 100; the text is set afterwards, once the field is in the
    // focus chain. The element's own index is used from here on.
    N_TextField* f = N_TN_INIT(nullptr, w, e->index, PStr(""), N_TN_TEXT_LINES, flags, nullptr, nullptr, 0, 0, 100);
    ZK_WIND_ADD_FOCUS(w, i16(e->index));
    N_TN_SETTEXT(f, s);
    return f;
  }
  static std::string Text(N_TextField* f) {
    Str255 s;
    N_TN_GETTEXT(f, s);
    // These are Pascal strings: byte 0 holds the length and the characters start at byte 1.
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
  }
  // Runs the async hook until deferred deliveries are out.
  static void Settle() {
    // Several rounds, so that work which one round defers again still gets its turn.
    for (int i = 0; i < 3; ++i) _ZK_ASYNC_TASKS(0);
  }
  static Point G(ZKWIND* w, Point local) {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, local, &g);
    return g;
  }
  Point Row(u32 i, i16 h = 30) const {
    // The middle of row i in global coordinates, counted from the first row shown. With firstRow
    // 5, row 6 is 1 * 13 + 6 = 19 pixels below the top of the content.
    return G(a, Point{i16(rv->contentRect.top + (i - rv->firstRow) * 13 + 6), i16(rv->contentRect.left + h)});
  }
  // Calls `start` with the button down at g and the path (then the release)
  // scripted, as a click's handler would.
  static void Scripted(Point g, const std::vector<Point>& path, const std::function<void()>& start, u32 mods = 0) {
    // Dispatched at once, so the pointer is at g before start runs. The path and the release are
    // only queued; the drag loop inside start takes them one by one.
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v));
    for (const Point& p : path) PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_MOVED, p.h, p.v));
    // The button is released at the last point of the path, or where it went down if there is no
    // path.
    const Point end = path.empty() ? g : path.back();
    PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, end.h, end.v));
    // No mouse-down event is sent, so the button, the modifiers and the current event are set by
    // hand to look like a click being handled.
    gMACOS->buttonDown[1] = 1;
    gMACOS->modifiers = mods;
    ap.currentEvent.when = PLAT_CLOCK_TICKS();
    ap.currentEvent.where = g;
    start();
    // If start returns without running a loop, the scripted events are still waiting. They are
    // used up here so they cannot leak into the next case.
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    gMACOS->buttonDown[1] = 0;
    gMACOS->modifiers = 0;
  }
  // A drag of the given flavours from element `from` of window a.
  static void DragFlavors(ZKWIND* w, u16 from, std::vector<ZK_DRAG_FLAVOR> flavors, Point g,
                          const std::vector<Point>& path, u32 mods = 0) {
    // ZK_DRAG answers 1 once the drag has run, also when the target refuses the data or its window
    // closes on the way. What arrived is checked through gDrops after Settle.
    Scripted(g, path, [&] { EXPECT_EQ(ZK_DRAG(w, from, flavors.data(), u16(flavors.size()), nullptr, nullptr, 0), 1); },
             mods);
  }
  // By default the data stays the caller's, which suits the literals and locals passed here. With
  // ZK_DRAG_FLAVOR_BLOCK the flavour hands over a heap block to be freed.
  static ZK_DRAG_FLAVOR Flavor(const char* type, const void* data, u32 size, u32 flags = ZK_DRAG_FLAVOR_KEEP) {
    ZK_DRAG_FLAVOR f{};
    f.type = FOURCC_RT(type);
    f.data = const_cast<void*>(data);
    f.size = size;
    f.flags = flags;
    return f;
  }
  // Packs four characters with the first in the top byte, so "TEXT" gives 0x54455854. The string
  // must have at least four characters.
  static u32 FOURCC_RT(const char* t) { return (u32(u8(t[0])) << 24) | (u32(u8(t[1])) << 16) | (u32(u8(t[2])) << 8) | u8(t[3]); }
};

TEST_F(DragTest, RegistrationsAreKeptOncePerPairAndGoWithTheirElement) {
  EXPECT_EQ(ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 1, FOURCC("TEXT")), 1);
  // Adding the same pair again still answers 1, but the count below stays at one.
  EXPECT_EQ(ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 1, FOURCC("TEXT")), 1);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 1), 1u);
  EXPECT_EQ(ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 1, FOURCC("hfs ")), 1);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 1), 2u);
  // Type 0 removes every flavour of the element: both TEXT and 'hfs ' go in one call.
  ZK_DRAG_REMOVE_ELEMENT_FLAVOR(b, 1, 0);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 1), 0u);
  EXPECT_EQ(ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 99, FOURCC("TEXT")), 0);  // no such element
  // Killing the element or the window takes its registrations along.
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 2, FOURCC("TEXT"));
  // Element 3 is registered as a control: killing element 2 must leave this entry alone, and
  // killing the window then takes it.
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, 3, FOURCC("TEXT"));
  ZK_ELEMENT_KILL(b, Elem(b, 2));
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 2), 0u);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 3), 1u);
  ZK_WIND_KILL(b);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(b, 0), 0u);
  b = nullptr;
}

TEST_F(DragTest, TheDragCursorsAreResources) {
  for (u16 id : {u16(CU_DRAGGING), u16(CU_DRAG_START), u16(ZK_DRAG_CURSOR_UP), u16(ZK_DRAG_CURSOR_DOWN),
                 u16(ZK_DRAG_CURSOR_ACCEPT), u16(ZK_DRAG_CURSOR_MOVE)}) {
    u32 size = 0;
    EXPECT_NE(RES_FIND(FOURCC("CURS"), i16(id), &size), nullptr) << id;
    // A CURS resource is a 16 by 16 one-bit image and its mask, 32 bytes each, plus 4 bytes for
    // the hot spot: 68.
    EXPECT_EQ(size, 68u) << id;
  }
}

TEST_F(DragTest, DragStartNeedsMoreThanThreePixelsWithinASecond) {
  struct Case {
    i16 dh;
    u32 lateTicks;
    u8 expect;
  } cases[] = {{3, 0, 0}, {4, 0, 1}, {4, 61, 0}};
  const Point g = Row(1);
  for (const Case& c : cases) {
    // 9 is neither answer, so a call that did not happen would show.
    u8 got = 9;
    Scripted(g, {Point{g.v, i16(g.h + c.dh)}}, [&] {
      // Replaces the time that Scripted has just set, which makes the click look older without
      // moving the clock.
      ap.currentEvent.when = PLAT_CLOCK_TICKS() - c.lateTicks;  // the click was that long ago
      got = ZK_DRAG_TEST_DRAG_START();
    });
    EXPECT_EQ(got, c.expect) << c.dh << " px, " << c.lateTicks << " ticks";
  }
}

TEST_F(DragTest, DragAndDropOffRefusesDragsAndDrops) {
  // Bit 5 of the window flags switches drag and drop off. The ten-pixel move below would otherwise
  // count as a drag.
  Beha()->windowFlags |= 1u << 5;
  const Point g = Row(1);
  u8 started = 9, dragged = 9;
  ZK_DRAG_FLAVOR f = Flavor("TEXT", "abc", 3);
  Scripted(g, {Point{g.v, i16(g.h + 10)}}, [&] {
    started = ZK_DRAG_TEST_DRAG_START();
    dragged = ZK_DRAG(a, kList, &f, 1, nullptr, nullptr, 0);
  });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(dragged, 0);
  N_TextField* field = Field(b, kField, Rect{150, 100, 200, 300}, "keep");
  // The field is registered for the flavour and the drop point lies inside it, so the flag is the
  // one reason left for a refusal.
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kField, FOURCC("TEXT"));
  ZK_DRAG_DROP_TEXT("new", G(b, Point{160, 150}));
  Settle();
  EXPECT_EQ(Text(field), "keep");
  EXPECT_EQ(Count(ZK_WMSG_DROP), 0u);
}

TEST_F(DragTest, RowDragsReorderOnlyInsideTheList) {
  struct Case {
    const char* name;
    bool outAndBack;
    u32 mods;
    i16 expect;
  } cases[] = {{"row 1 to row 3", false, 0, ZK_WMSG_ROWS_SWAPPED},
               {"out and back", true, 0, ZK_WMSG_DROP},
               {"with Option", false, PLAT_MOD_OPTION, ZK_WMSG_DROP}};
  for (const Case& c : cases) {
    gDrops.clear();
    PLAT_CLOCK_FAKE_ADVANCE(2000000);  // never a double click
    N_RV_SELECT_ITEM(rv, 0);
    const Point down = Row(1);
    // Six pixels sideways is past the three-pixel limit, so the press turns into a drag while the
    // pointer is still on row 1.
    std::vector<Point> path{Point{down.v, i16(down.h + 6)}};
    // 390 is right of the list's edge at 360 but still inside the window. Having left the list
    // once is enough to turn the reorder into an ordinary drop, even though the pointer returns to
    // row 3.
    if (c.outAndBack) path.push_back(G(a, Point{200, 390}));
    path.push_back(Row(3));
    path.push_back(Row(3));
    MouseDrag(down, path, c.mods);
    Settle();
    // Stays at one over all the cases: repeated row drags do not register the list again.
    EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(a, kList), 1u) << c.name;
    EXPECT_EQ(rv->selectedRow, 3u) << c.name;
    EXPECT_EQ(Count(ZK_WMSG_ROWS_SWAPPED) + Count(ZK_WMSG_DROP), 1u) << c.name;
    const Drop* d = Last(c.expect);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->window, a);
    // For a reorder, parameter is the row that was dragged and data is the target row itself, not
    // a pointer.
    if (c.expect == ZK_WMSG_ROWS_SWAPPED) {
      EXPECT_EQ(d->parameter, 1);
      EXPECT_EQ(d->data, 3u);
    } else {
      // Outside the plain reorder the owner gets a flavour list instead, with one 'swap' entry,
      // and finds the target row in the entry.
      ASSERT_EQ(d->flavors.size(), 1u) << c.name;
      EXPECT_EQ(d->flavors[0].type, FOURCC("swap"));
      EXPECT_EQ(std::string(d->flavors[0].data.begin(), d->flavors[0].data.end()), "Hoi");
      EXPECT_EQ(d->row, 3);
    }
    EXPECT_EQ(Count(ZK_WMSG_DRAG_ENTERED), 2u) << c.name;  // one per window
    EXPECT_EQ(Count(ZK_WMSG_DRAG_LEFT), 2u) << c.name;
    EXPECT_EQ(ZK_DRAG_DRAGGING(), 0);
  }
}

TEST_F(DragTest, RestingOverAListSendsTheHoverMessageOnce) {
  N_RV_SELECT_ITEM(rv, 0);
  const Point down = Row(1);
  std::vector<Point> path{Point{down.v, i16(down.h + 6)}, Row(4)};
  for (int i = 0; i < 12; ++i) path.push_back(Row(4));  // resting: half a second a pass
  u32 passes = 0;
  gEachPass = [&] {
    // The clock stands still for the first two passes of the drag, then moves half a second per
    // pass, so the pointer rests on row 4 long enough to count as hovering.
    if (ZK_DRAG_DRAGGING() && ++passes > 2) PLAT_CLOCK_FAKE_ADVANCE(500000);
    // Runs the deferred tasks during the drag too, not just after it.
    _ZK_ASYNC_TASKS(0);
  };
  MouseDrag(down, path);
  gEachPass = nullptr;
  Settle();
  // The pointer goes on resting after the message was sent, and it must not be sent again.
  EXPECT_EQ(Count(48), 1u);
}

TEST_F(DragTest, AboveAScrolledListScrollsOneStepPerCallAndDropsOnRowZero) {
  // Scrolled down by five, so there is room to scroll up; the bar's value follows the first row
  // shown.
  N_RV_SET_LIST_START(rv, 5);
  ZKELEMENT* bar = Elem(a, kBar);
  ASSERT_GT(bar->maximum, 0u);
  const u32 before = bar->value;
  ASSERT_EQ(before, 5u);
  N_RV_SELECT_ITEM(rv, 6);
  const Point down = Row(6);
  const Point above = G(a, Point{i16(rv->contentRect.top - 12 + 6), i16(rv->contentRect.left + 30)});
  // The band starts 10 pixels above the rows: 12 above the row middle is 6 above the top.
  MouseDrag(down, {Point{down.v, i16(down.h + 6)}, above, above, above});
  Settle();
  // Three events above the rows scroll one step each, from 5 to 2.
  EXPECT_EQ(bar->value, before - 3);
  EXPECT_EQ(rv->firstRow, before - 3);
  const Drop* d = Last(ZK_WMSG_ROWS_SWAPPED);
  ASSERT_NE(d, nullptr);
  // The drop goes to row 0 of the whole list, although row 2 is the first one shown by then.
  EXPECT_EQ(d->data, 0u);
}

TEST_F(DragTest, AFlavourListBelowTheLastRowGetsTheRowCount) {
  ZKWIND* c = b;
  N_RowView* rb = List(c, &listB, 3);
  ZK_DRAG_ADD_ELEMENT_FLAVOR(c, kList, FOURCC("TEXT"));
  ZK_DRAG_FLAVOR f = Flavor("TEXT", "abc", 3);
  // 3 * 13 + 20 puts the point 20 pixels below the last of the three rows, but still within the 91
  // pixels of the list element.
  const Point below = G(c, Point{i16(rb->contentRect.top + 3 * 13 + 20), i16(rb->contentRect.left + 30)});
  DragFlavors(a, 1, {f}, G(a, Point{20, 40}), {G(a, Point{25, 45}), below, below});
  Settle();
  const Drop* d = Last(ZK_WMSG_DROP);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->window, c);
  // Rows count from 0, so 3 is one past the last row: the drop means "after the end".
  EXPECT_EQ(d->row, 3);
  // A swap with that row moves nothing (it is past the owner's array).
  char items[3] = {'A', 'B', 'C'};
  N_RV_HANDLE_SWAP_ITEMS(rb, items, 1, 0, d->row);
  N_RV_HANDLE_SWAP_ITEMS(rb, items, 1, d->row, 0);
  EXPECT_EQ(std::string(items, 3), "ABC");
  // This is a move, not an exchange: A is taken out, B and C close the gap and A goes in at row 2,
  // giving BCA. An exchange would give CBA.
  N_RV_HANDLE_SWAP_ITEMS(rb, items, 1, 0, 2);
  EXPECT_EQ(std::string(items, 3), "BCA");
}

TEST_F(DragTest, TextAndFileOnAnyFlavourTargetArriveTogetherWithTheFileUrl) {
  TempDir dir;
  dir.Write("My File.txt", "x");
  ZK_DRAG_FILE file{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((dir.path() / "My File.txt").c_str(), &file.location));
  file.fileType = FOURCC("TEXT");
  ZKELEMENT* t = ZK_ELEMENT_ADD(b, ZK_ELEM_PLACEHOLDER, kTarget, &kSpot, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  // '****' stands for any flavour, so a single registration lets the text, the file and the
  // unknown 'xtra' arrive in one list.
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kTarget, FOURCC("****"));
  // A flavour without data is not offered; its block is still freed.
  void* unused = MEM_NEW_PTR(16, MEM_FLAGS_DEFAULT);
  ZK_DRAG_FLAVOR nodata = Flavor("PICT", nullptr, 0, ZK_DRAG_FLAVOR_BLOCK);
  ZK_DRAG_FLAVOR owned = Flavor("xtra", unused, 16, ZK_DRAG_FLAVOR_BLOCK);
  const Point at = G(b, Point{170, 150});
  DragFlavors(a, 1, {Flavor("TEXT", "hello", 5), Flavor("hfs ", &file, sizeof file), nodata, owned},
              G(a, Point{20, 40}), {G(a, Point{25, 45}), at, at});
  Settle();
  const Drop* d = Last(ZK_WMSG_DROP);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->window, b);
  EXPECT_EQ(d->index, kTarget);
  std::vector<u32> types;
  for (auto& f : d->flavors) types.push_back(f.type);
  // The entries keep the order in which they were offered. PICT had no data and is missing, and
  // 'furl', made from the file record, is added at the end.
  EXPECT_EQ(types, (std::vector<u32>{FOURCC("TEXT"), FOURCC("hfs "), FOURCC("xtra"), FOURCC("furl")}));
  EXPECT_EQ(d->count, 4);
  ASSERT_EQ(d->flavors[1].data.size(), sizeof(ZK_DRAG_FILE));
  ZK_DRAG_FILE got;
  // Copied out instead of cast, because the recorded bytes need not be aligned for the structure.
  std::memcpy(&got, d->flavors[1].data.data(), sizeof got);
  EXPECT_EQ(got.fileType, FOURCC("TEXT"));
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&got.location, &file.location));
  const std::string url(d->flavors[3].data.begin(), d->flavors[3].data.end());
  std::string path = dir.path().string();
  // The space in the file name is escaped as %20, and the path brings its own leading slash after
  // the host.
  EXPECT_EQ(url, "file://localhost" + path + "/My%20File.txt");
}

TEST_F(DragTest, ADeliveryWhoseTargetWentAwayFreesItsDataUnseen) {
  struct Case {
    const char* name;
    bool closeAtEnter;
  } cases[] = {{"window closed at 30", true}, {"element killed before delivery", false}};
  for (const Case& c : cases) {
    gDrops.clear();
    // Each case needs a fresh window, since the first one closes it. It is shown last and at the
    // place of b, so it lies in front and gets the drag.
    ZKWIND* other = Window(600);
    ZK_ELEMENT_ADD(other, ZK_ELEM_PLACEHOLDER, kTarget, &kSpot, 0, nullptr, 0);
    ZK_DRAG_ADD_ELEMENT_FLAVOR(other, kTarget, FOURCC("TEXT"));
    bool closed = false;
    gOnMessage = [&](ZKWIND* w, i16 m) {
      // closed makes the kill happen once, even if further messages come in for the window while
      // it is going away.
      if (c.closeAtEnter && m == ZK_WMSG_DRAG_ENTERED && w == other && !closed) {
        closed = true;
        ZK_WIND_KILL(other);
      }
    };
    const Point at = G(other, Point{170, 150});
    DragFlavors(a, 1, {Flavor("TEXT", "abc", 3)}, G(a, Point{20, 40}), {G(a, Point{25, 45}), at, at});
    gOnMessage = nullptr;
    // The drag is over, but its delivery is deferred until Settle. Killing the element between the
    // two leaves the delivery without its target.
    if (!c.closeAtEnter) ZK_ELEMENT_KILL(other, Elem(other, kTarget));
    Settle();
    EXPECT_EQ(Count(ZK_WMSG_DROP), 0u) << c.name;
    if (ZK_WIND_EXISTS(other)) ZK_WIND_KILL(other);
  }
  b = nullptr;
}

TEST_F(DragTest, ColoursNeedSixBytes) {
  ZK_ELEMENT_ADD(b, ZK_ELEM_COLOR_PICKER, kPicker, &kSpot, 0, nullptr, 0);
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kPicker, FOURCC("RGBA"));
  const Point at = G(b, Point{170, 150});
  const u8 rgb[6] = {0xFF, 0xFF, 0, 0, 0, 0};
  // Both drags offer the same bytes and differ in the size alone: with 4 nothing is sent, with 6
  // the drop arrives.
  DragFlavors(a, 1, {Flavor("RGBA", rgb, 4)}, G(a, Point{20, 40}), {G(a, Point{25, 45}), at, at});
  Settle();
  EXPECT_EQ(Count(ZK_WMSG_DROP), 0u);
  DragFlavors(a, 1, {Flavor("RGBA", rgb, 6)}, G(a, Point{20, 40}), {G(a, Point{25, 45}), at, at});
  Settle();
  const Drop* d = Last(ZK_WMSG_DROP);
  ASSERT_NE(d, nullptr);
  // The colour does not come as a flavour list, so there is no entry count here.
  EXPECT_EQ(d->parameter, 0);
}

TEST_F(DragTest, TextFieldsTakePlainTextOrUnicodeTheyCanHold) {
  N_TextField* field = Field(b, kField, Rect{150, 100, 200, 300}, "");
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kField, FOURCC("TEXT"));
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kField, FOURCC("utxt"));
  const Point at = G(b, Point{160, 150});
  struct Case {
    const char* name;
    std::vector<u16> uni;
    const char* plain;  // null: no plain flavour
    std::string expect;
    bool beep;
  } cases[] = {{"ASCII Unicode with plain text", {'a', 'b'}, "XY", "XY", false},
               {"accented Unicode alone", {'e', 0xE9}, nullptr, "", true},
               {"plain text alone", {}, "pq", "pq", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the expected text is exactly what the drop put in.
    N_TN_SETTEXT(field, PStr(""));
    std::vector<ZK_DRAG_FLAVOR> fl;
    // Offered ahead of the plain text, yet the first case expects "XY": when both are there, plain
    // text wins. The size is in bytes, two per unit.
    if (!c.uni.empty()) fl.push_back(Flavor("utxt", c.uni.data(), u32(c.uni.size() * 2)));
    if (c.plain) fl.push_back(Flavor("TEXT", c.plain, u32(std::strlen(c.plain))));
    const u32 beeps = gWIND_BEEP_COUNT;
    gDrops.clear();
    DragFlavors(a, 1, fl, G(a, Point{20, 40}), {G(a, Point{25, 45}), at, at});
    Settle();
    EXPECT_EQ(Text(field), c.expect);
    EXPECT_EQ(gWIND_BEEP_COUNT > beeps, c.beep);
    // A refused drop beeps and is not reported to the window at all.
    EXPECT_EQ(Count(ZK_WMSG_DROP), c.beep ? 0u : 1u);
  }
}

TEST_F(DragTest, SelectedTextMovesInsideItsFieldOrCopiesWithOption) {
  struct Case {
    u32 mods;
    std::string expect;
  } cases[] = {{0, " worldhello"}, {PLAT_MOD_OPTION, "hello worldhello"}};
  for (const Case& c : cases) {
    PLAT_CLOCK_FAKE_ADVANCE(2000000);  // never a double click
    N_TextField* f = Field(a, kField, Rect{150, 100, 200, 300}, "hello world");
    EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(a, kField), 1u);  // the focus chain registers 'TEXT'
    // Six pixels into the text, so the press lands on the selected "hello" and drags it instead of
    // starting a new selection.
    const Point in = G(a, Point{i16(f->textRect.top + 6), i16(f->textRect.left + 6)});
    // Close to the right edge, past the last character, so the text goes in at the end.
    const Point end = G(a, Point{i16(f->textRect.top + 6), i16(f->textRect.right - 4)});
    Click(in);  // the first click focuses the field
    PLAT_CLOCK_FAKE_ADVANCE(2000000);
    // Set after the click, because a click in the text changes the selection.
    ZK_TEXTED_SET_SELECTION(f->editor, 0, 5);
    MouseDrag(in, {Point{in.v, i16(in.h + 6)}, end, end}, c.mods);
    Settle();
    EXPECT_EQ(Text(f), c.expect) << c.mods;
    // Makes room for the next case, which adds a field with the same index.
    ZK_ELEMENT_KILL(a, Elem(a, kField));
  }
}

TEST_F(DragTest, FilesFromOutsideGoToTheirTargetOrTheApplication) {
  TempDir dir;
  dir.Write("clip.mov", "x");
  const std::string path = (dir.path() / "clip.mov").string();
  // The event carries a list of paths, each ended by a zero, with one more zero to end the list.
  std::string paths = path + '\0' + '\0';
  ZKELEMENT* t = ZK_ELEMENT_ADD(b, ZK_ELEM_PLACEHOLDER, kTarget, &kSpot, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  ZK_DRAG_ADD_ELEMENT_FLAVOR(b, kTarget, FOURCC("hfs "));
  // Static because the hook below is a plain function pointer and cannot capture a local. It
  // therefore outlives a run of the test and is emptied first.
  static std::vector<std::string> gAppDrops;
  gAppDrops.clear();
  ap.appHook = [](u16 m, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) -> u32 {
    // Application message 12 brings one dropped file; its last argument points to the file record,
    // whose name is a Pascal string.
    if (m == 12) gAppDrops.push_back(std::string(reinterpret_cast<const char*>(reinterpret_cast<const ZK_FSPEC*>(p5)->name + 1),
                                                 reinterpret_cast<const ZK_FSPEC*>(p5)->name[0]));
    return 1;
  };
  PLAT_EVENT ev{};
  ev.kind = PLAT_EV_DROP_FILES;
  std::memcpy(ev.paths, paths.data(), paths.size());
  const Point on = G(b, Point{170, 150});
  ev.x = on.h, ev.y = on.v;
  _Mac_DISPATCH(ev);
  Settle();
  const Drop* d = Last(ZK_WMSG_DROP);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->flavors.size(), 1u);
  EXPECT_EQ(d->flavors[0].type, FOURCC("hfs "));
  ZK_DRAG_FILE got;
  ASSERT_EQ(d->flavors[0].data.size(), sizeof got);
  std::memcpy(&got, d->flavors[0].data.data(), sizeof got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.location.name + 1), got.location.name[0]), "clip.mov");
  EXPECT_TRUE(gAppDrops.empty());
  // Dropped on no element: the application's file drop.
  const Point off = G(b, Point{250, 380});
  ev.x = off.h, ev.y = off.v;
  _Mac_DISPATCH(ev);
  Settle();
  // Still the one from the first drop: the second went to the application and not to the window.
  EXPECT_EQ(Count(ZK_WMSG_DROP), 1u);
  EXPECT_EQ(gAppDrops, (std::vector<std::string>{"clip.mov"}));
  // The hook is global state and would go on receiving messages after this test.
  ap.appHook = nullptr;
}

TEST_F(DragTest, PasteFollowsTheFieldsRules) {
  N_TextField* plain = Field(b, kField, Rect{150, 100, 170, 300}, "");
  ZK_WIND_SELECT(b);
  struct Case {
    const char* name;
    std::vector<u16> uni;   // empty: no Unicode flavour
    const char* text;       // null: no plain flavour
    u16 kind;
    f64 maximum;
    std::string expect;     // empty with beep: refused
    bool beep;
  } cases[] = {
      {"Unicode with 8-bit forms", {'G', 0xFC, 'n'}, nullptr, N_TN_TEXT_LINES, 10, "G\xFCn", false},
      {"plain text", {}, "abc", N_TN_TEXT_LINES, 10, "abc", false},
      {"Unicode without 8-bit forms", {0x3A9}, nullptr, N_TN_TEXT_LINES, 10, "", true},
      {"Unicode past the maximum", {'a', 'b', 'c'}, nullptr, N_TN_TEXT_LINES, 2, "", true},
      {"nothing to paste", {}, nullptr, N_TN_TEXT_LINES, 10, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plain->kind = c.kind;
    // The limit applies to the whole paste: three characters into a maximum of two are refused
    // with a beep, not cut to fit.
    plain->maximum = c.maximum;
    N_TN_SETTEXT(plain, PStr(""));
    // ZK_CLIP_SET adds a flavour to those already there, so without this the flavours of the
    // previous case would be pasted too.
    ZK_CLIP_CLEAR();
    if (!c.uni.empty()) ZK_CLIP_SET(c.uni.data(), u32(c.uni.size() * 2), FOURCC("utxt"));
    if (c.text) ZK_CLIP_SET(c.text, u32(std::strlen(c.text)), FOURCC("TEXT"));
    // The edit command has no target argument; it works on the element that holds the focus.
    ZK_WIND_SETFOCUS(b, kField);
    const u32 beeps = gWIND_BEEP_COUNT;
    ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_PASTE);
    EXPECT_EQ(Text(plain), c.expect);
    EXPECT_EQ(gWIND_BEEP_COUNT > beeps, c.beep);
  }
  // Copy puts both text flavours; a set adds to what is there.
  N_TN_SETTEXT(plain, PStr("Gr\xFC\xDF"));
  ZK_TEXTED_SET_SELECTION(plain->editor, 0, 4);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_COPY);
  EXPECT_TRUE(ZK_CLIP_HAS_FLAVOR(FOURCC("TEXT")));
  u32 size = 0;
  void* uni = ZK_CLIP_GET(&size, FOURCC("utxt"));
  ASSERT_NE(uni, nullptr);
  // Four characters at two bytes each. The third, at index 2, is the 0xFC of the field's text,
  // unchanged as a 16-bit unit.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(static_cast<u16*>(uni)[2], 0xFC);
  // ZK_CLIP_GET hands out a block that the caller has to free.
  MEM_DISPOSE_PTR(&uni);
  ZK_CLIP_SET("x", 1, FOURCC("xtra"));
  EXPECT_TRUE(ZK_CLIP_HAS_FLAVOR(FOURCC("TEXT")));
  EXPECT_TRUE(ZK_CLIP_HAS_FLAVOR(FOURCC("xtra")));
}

}  // namespace
}  // namespace zktest
