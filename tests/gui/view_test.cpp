// Views on the headless window manager: flags, geometry, zoom, preferences,
// clicks, drags and tracking through scripted events, and the kill rules.
#include <gtest/gtest.h>

#include <cstring>

#include "core/event/event.h"
#include "core/mem/mem.h"
#include "gui/mouse/mouse.h"
#include "gui/view/view.h"
#include "gui/view_fixture.h"

namespace {

using zktest::gHookLog;
using zktest::ViewTest;

// Each row creates a view from the given flags and compares what was stored. Some rows show bits
// being dropped or added: 0x225 is stored as 0x300, losing 0x1, 0x4 and 0x20 and gaining 0x100,
// and plain 0x3 gains 0x20 and becomes a document.
TEST_F(ViewTest, FlagsAreNormalisedAndChooseLayerAndFrame) {
  struct Case {
    u32 given, stored;
    // A pointer to the global layer table rather than its value, because the table is allocated
    // and released as views come and go. It has to be read after the view exists.
    ZK_VIEW*** table;
    u16 wdef;
  } cases[] = {
      {0x200 | 0x1 | 0x4 | 0x20, 0x300, &gVIEW_TBR, PLAT_WDEF_PLAIN},
      {0x400 | 0x8 | 0x800, 0x500, &gVIEW_TBR, PLAT_WDEF_PLAIN},
      {0x1 | 0x2, 0x23, &gVIEW_DOC, PLAT_WDEF_DOCUMENT},
      // The document test comes first, the dialog's frame all the same.
      {0x10 | 0x20, 0x30, &gVIEW_DOC, PLAT_WDEF_FLOATING},
      {0x10, 0x10, &gVIEW_DLG, PLAT_WDEF_FLOATING},
      {0x40 | 0x8, 0x48, &gVIEW_PAL, PLAT_WDEF_FLOATING},
      {0x1000 | 0x20, 0x1020, &gVIEW_BCK, PLAT_WDEF_DOCUMENT},
      {0x800, 0x800, &gVIEW_FRT, PLAT_WDEF_DOCUMENT},
      {0x100, 0x120, &gVIEW_DOC, PLAT_WDEF_PLAIN},
  };
  // The kill at the end of each pass matters. With the previous view gone, a non-null table can be
  // credited to this row's view and not to a leftover from an earlier one.
  for (const Case& c : cases) {
    ZK_VIEW* v = New(c.given);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, c.stored) << std::hex << c.given;
    ASSERT_NE(*c.table, nullptr) << std::hex << c.given;
    EXPECT_EQ(PLAT_WIN_WDEF(v->window), c.wdef) << std::hex << c.given;
    ZK_VIEW_KILL(v);
  }
  // A drawer joins no layer.
  ZK_VIEW* d = New(0x10000);
  ASSERT_NE(d, nullptr);
  // The loop above has killed its own views, so a document count of zero here speaks for the
  // drawer alone.
  EXPECT_EQ(gNUM_VIEW_DOC, 0);
  EXPECT_EQ(PLAT_WIN_WDEF(d->window), PLAT_WDEF_DRAWER);
}

TEST_F(ViewTest, FrameInsetsFollowTheWindowDefinition) {
  ZK_VIEW* doc = New(0x20);
  ZK_VIEW* floating = New(0x48);
  ZK_VIEW* plain = New(0x100);
  // Index 1 of the insets is the top edge, which is why it is compared with the top member of the
  // platform's constants. A floating frame adds an extra amount of its own on top of the
  // platform's inset.
  EXPECT_EQ(doc->insets[1], PLAT_INSETS_DOCUMENT.top);
  EXPECT_EQ(floating->insets[1], PLAT_INSETS_FLOATING.top + ZK_VIEW_FLOATING_EXTRA_TOP);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plain->insets[i], 0);
  EXPECT_EQ(plain->title[0], 0);
}

TEST_F(ViewTest, NewRefusesWithoutHookOrResource) {
  // Two separate refusals: a missing hook, and a resource id that cannot be found even though the
  // hook is valid. The empty view list afterwards shows that a failed creation leaves no half-made
  // view linked.
  EXPECT_EQ(ZK_VIEW_NEW(0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(ZK_VIEW_NEW(31999, 0, zktest::RecordingHook, 0), nullptr);
  EXPECT_EQ(gVIEWLIST, nullptr);
}

TEST_F(ViewTest, KeepOnScreenTable) {
  // Desktop (22, 0, 1080, 1920); the view is 100 wide with a 22-pixel top inset.
  ZK_VIEW* v = New(0x20);
  struct Case {
    i16 h, v, wantH, wantV;
  } cases[] = {
      {300, 300, 300, 300},
      {300, 30, 300, 44},     // title bar under the menu bar
      {300, 1075, 300, 1075},
      {300, 1076, 300, 1075}, // at or below bottom - 5
      {1899, 300, 1899, 300},
      {1900, 300, 1900, 300}, // at right - 20 stays
      {2500, 300, 1900, 300},
      {-100, 300, -100, 300}, // a whole width off stays
      {-101, 300, -90, 300},  // further: 10 pixels show
  };
  // One view is reused, so each row starts from where the last one left it, and the result must
  // depend on the requested point alone. Worked limits: the top is 22 + 22 = 44, the bottom 1080 -
  // 5 = 1075, the right 1920 - 20 = 1900. At -101 the 100-pixel view would be lost, so it lands at
  // -90 and 10 pixels stay in sight.
  for (const Case& c : cases) {
    ZK_VIEW_SET_POS_EXTENDED(v, c.h, c.v, 1);
    const Point p = Pos(v);
    EXPECT_EQ(p.h, c.wantH) << c.h << "," << c.v;
    EXPECT_EQ(p.v, c.wantV) << c.h << "," << c.v;
  }
}

TEST_F(ViewTest, DocumentsCascadeAndOthersCentre) {
  // Positions are those of the content, not the frame. The first document sits one frame pixel
  // from the left edge and a 22-pixel title bar below the 22-pixel menu bar. The second steps one
  // pixel right and 22 down, giving 2 and 66.
  ZK_VIEW* first = Shown(0x20);
  EXPECT_EQ(Pos(first).h, 1);
  EXPECT_EQ(Pos(first).v, 22 + 22);
  ZK_VIEW* second = New(0x20);
  EXPECT_EQ(Pos(second).h, 2);
  EXPECT_EQ(Pos(second).v, 66);
  ZK_VIEW* dialog = New(0x10);  // 100 x 100 content, floating frame
  const Point p = Pos(dialog);
  // The whole frame is centred, then the inset is added to reach the content. Across, (1920 - 102)
  // / 2 + 1 = 910. Down, the area below the menu bar is 1080 - 22 = 1058 high, so 22 + (1058 -
  // 118) / 2 + 16 = 508.
  EXPECT_EQ(p.h, (1920 - 102) / 2 + 1);
  EXPECT_EQ(p.v, 22 + (1058 - 118) / 2 + 16);
}

// The toggle's result depends on the current state and on the modifier keys. Without a key, 0 and
// 3 go to 1, while 1 and 2 go to 3; Option leads to 2 and Command to 0 in the rows tried.
TEST_F(ViewTest, ZoomTogglesWithOptionAndCommand) {
  struct Case {
    u16 from;
    u32 modifiers;
    u16 want;
  } cases[] = {
      {0, 0, 1}, {1, 0, 3}, {2, 0, 3}, {3, 0, 1},
      {0, PLAT_MOD_OPTION, 2}, {1, PLAT_MOD_OPTION, 2},
      {1, PLAT_MOD_COMMAND, 0}, {3, PLAT_MOD_COMMAND, 0},
  };
  for (const Case& c : cases) {
    ZK_VIEW* v = New(0x23);
    ZK_VIEW_ZOOM(v, c.from);
    // The toggle takes the keys from this shared state, not from an argument. They are set only
    // around the one call, so that neither the explicit zoom before it nor the next row sees them.
    gMACOS->modifiers = c.modifiers;
    ZK_VIEW_ZOOM(v, ZK_VIEW_ZOOM_TOGGLE);
    gMACOS->modifiers = 0;
    EXPECT_EQ(v->zoomState, c.want) << c.from << " " << c.modifiers;
    ZK_VIEW_KILL(v);
  }
}

TEST_F(ViewTest, FullZoomFillsTheAvailableAreaAndComesBack) {
  ZK_VIEW* v = New(0x23);
  ZK_VIEW_SET_POS_EXTENDED(v, 300, 200, 1);
  ZK_VIEW_SET_SIZE(v, 250, 150, 0);
  // The state is put to 3 by hand so that the zoom below leaves from 3. The later zoom back to 3
  // must then bring the 250 by 150 size and the old position again.
  v->zoomState = 3;
  ZK_VIEW_ZOOM(v, 1);
  i16 w = 0, h = 0;
  Size(v, &w, &h);
  // The content is the available area less the frame: one pixel on each side gives 1918, and 22
  // above plus one below gives 1058 - 23 = 1035.
  EXPECT_EQ(w, 1920 - 2);
  EXPECT_EQ(h, 1058 - 23);
  // The count covers everything since the view was made, so the explicit size change and the zoom
  // together may send a single resize message.
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_RESIZE), 1u);
  ZK_VIEW_ZOOM(v, 3);
  Size(v, &w, &h);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 150);
  EXPECT_EQ(Pos(v).h, 300);
  // A hook that resizes itself keeps the framework from resizing.
  gHookLog.answers[ZK_VIEW_MSG_RESIZE] = 1;
  ZK_VIEW_ZOOM(v, 1);
  Size(v, &w, &h);
  // The recording hook claims the resize by answering 1 but changes nothing itself, so the width
  // stays at 250 instead of growing to 1918.
  EXPECT_EQ(w, 250);
}

TEST_F(ViewTest, ShowHideAndTheirMessages) {
  ZK_VIEW* a = New(0x20);
  ZK_VIEW* b = New(0x20);
  ZK_VIEW_SHOW(a);
  ZK_VIEW_SHOW(b);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_WILL_SHOW), 1u);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_SHOWN), 1u);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_DRAW), 1u);
  // Showing a visible view behind another only brings it to the front.
  ZK_VIEW_SHOW(a);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_WILL_SHOW), 1u);
  EXPECT_EQ(ZK_VIEW_GET_TOP_WINDOW(), a);
  EXPECT_EQ(PLAT_WIN_AT(0), a->window);
  // A refusing hook keeps the view visible and shown.
  gHookLog.answers[ZK_VIEW_MSG_WILL_HIDE] = 1;
  ZK_VIEW_HIDE(a);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(a));
  EXPECT_EQ(a->shown, 1);
  gHookLog.answers.clear();
  // The log is emptied because the view already lost its highlight once when the second one was
  // shown. Only then does a count of one belong to this hide.
  gHookLog.messages.clear();
  ZK_VIEW_HIDE(a);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(a));
  EXPECT_EQ(a->shown, 0);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_UNHILITED), 1u);
  // Hiding the front view hands both the top place and the highlight to the next visible one.
  EXPECT_EQ(ZK_VIEW_GET_TOP_WINDOW(), b);
  EXPECT_TRUE(b->hilited);
}

TEST_F(ViewTest, PreferenceBlocksRoundTripAndClampToTheDesktop) {
  ZK_VIEW* v = New(0x24);
  // The test reads and patches the block by byte offset: format at 0, hidden flag at 2, position
  // at 16 and size at 32. It uses memcpy since a byte array promises no alignment for wider types.
  u8 block[40] = {};
  ZK_VIEW_SET_POS_EXTENDED(v, 400, 300, 1);
  ZK_VIEW_SET_SIZE(v, 320, 240, 0);
  ZK_VIEW_GET_PREF(v, block);
  u16 format, hidden;
  std::memcpy(&format, block, 2);
  std::memcpy(&hidden, block + 2, 2);
  EXPECT_EQ(format, 3);
  // The view was created but never shown, so the block records it as hidden, and the view that
  // takes the block over stays hidden too.
  EXPECT_EQ(hidden, 1);
  ZK_VIEW* w = New(0x24);
  ZK_VIEW_SET_PREF(w, block);
  EXPECT_EQ(Pos(w).h, 400);
  i16 width = 0, height = 0;
  Size(w, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(w->zoomState, 3);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w));
  // A stored size beyond the desktop reaches no pixel buffer as it is.
  const Point huge{30000, 30000};
  std::memcpy(block + 32, &huge, sizeof huge);
  ZK_VIEW_SET_PREF(w, block);
  Size(w, &width, &height);
  EXPECT_EQ(width, 1920);
  // The clamp is to the desktop below the menu bar, 1920 by 1058, without taking off the frame as
  // a full zoom does.
  EXPECT_EQ(height, 1080 - 22);
  // A zero size neither resizes nor moves, but a shown flag still shows.
  const Point zero{0, 0}, far{900, 900};
  u16 visible = 0;
  std::memcpy(block + 32, &zero, sizeof zero);
  std::memcpy(block + 16, &far, sizeof far);
  std::memcpy(block + 2, &visible, 2);
  ZK_VIEW_SET_PREF(w, block);
  // The block now holds 900 as its position, so a horizontal position of 400 proves that the zero
  // size made the call skip the move as well.
  EXPECT_EQ(Pos(w).h, 400);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w));
}

TEST_F(ViewTest, PropertiesTitleOpacityAndSharedPictures) {
  ZK_VIEW* v = New(0x20);
  u8 title[100];
  // A Pascal string: the first byte is the length, 7. The hex escape ends before the M because M
  // is not a hex digit; a title starting with a letter from A to F would be swallowed into the
  // escape.
  u8 name[] = "\x07Monitor";
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(v, 6, 0, name), 1);
  ASSERT_EQ(ZK_VIEW_GET_PROPERTY(v, 6, title), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Monitor");
  EXPECT_EQ(ZK_VIEW_GET_PROPERTY(v, 5, title), 0);
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(v, 10, 0, nullptr), 0);
  // The return value is 0 although the opacity does take effect, so 0 must not be read as failure
  // for this property. The value is a percentage: 40 becomes an alpha of 0.4.
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(v, 7, 40, nullptr), 0);
  EXPECT_FLOAT_EQ(PLAT_WIN_ALPHA(v->window), 0.4f);
  // Two views with background picture 2000 share it; killing one keeps it.
  ZK_VIEW* w = New(0x20);
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(v, 1, 2000, nullptr), 1);
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(w, 1, 2000, nullptr), 1);
  ASSERT_EQ(v->bgKind, ZK_VIEW_BG_PICTURE);
  EXPECT_EQ(v->bgPicture, w->bgPicture);
  ZK_VIEW_KILL(v);
  // Asking for the block's size shows that the picture is still allocated after its other user has
  // gone.
  EXPECT_GT(MEM_GET_SIZE_PTR(w->bgPicture), 10u);
  // A missing picture leaves no background.
  EXPECT_EQ(ZK_VIEW_SET_PROPERTY(w, 1, 31999, nullptr), 1);
  EXPECT_EQ(w->bgKind, ZK_VIEW_BG_NONE);
}

// --- Clicks through the core's dispatch ----------------------------------------------

class ViewClickTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Time stands still unless a test advances it, so the double-click interval does not depend on
    // how fast the machine runs.
    PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  }
  // A mouse-down comes after the mouse moved there, as with a real mouse.
  static void Dispatch(u16 kind, i16 h, i16 v) {
    if (kind == PLAT_EV_MOUSE_DOWN) _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, h, v));
    _Mac_DISPATCH(Mouse(kind, h, v));
  }
  // Queues an event for a nested tracking loop to fetch. The queue must be filled before the
  // mouse-down is dispatched, because that call returns only when tracking has ended.
  static void Script(u16 kind, i16 h, i16 v) { PLAT_LOOP_SCRIPT_PUSH(Mouse(kind, h, v)); }
};

TEST_F(ViewClickTest, ASecondClickSevenPixelsAwayIsASingleClick) {
  ZK_VIEW* v = Shown(0x20);
  const Point o = Pos(v);
  struct Case {
    i16 dh, dv;
    u16 count;
  } cases[] = {{0, 0, 2}, {6, 6, 2}, {7, 0, 1}, {0, -7, 1}};
  // Each row makes a pair of clicks. An offset of 6 in both directions still counts as a double
  // click, while 7 in either one starts again at 1.
  for (const Case& c : cases) {
    PLAT_CLOCK_FAKE_ADVANCE(2000000);  // far apart from the previous pair
    Dispatch(PLAT_EV_MOUSE_DOWN, i16(o.h + 40), i16(o.v + 40));
    Dispatch(PLAT_EV_MOUSE_UP, i16(o.h + 40), i16(o.v + 40));
    EXPECT_EQ(ap.clickCount, 1);
    PLAT_CLOCK_FAKE_ADVANCE(100000);  // 6 ticks: within the double-click time
    Dispatch(PLAT_EV_MOUSE_DOWN, i16(o.h + 40 + c.dh), i16(o.v + 40 + c.dv));
    Dispatch(PLAT_EV_MOUSE_UP, i16(o.h + 40 + c.dh), i16(o.v + 40 + c.dv));
    EXPECT_EQ(ap.clickCount, c.count) << c.dh << "," << c.dv;
  }
  // Four rows of two clicks: the second click of a pair reaches the hook as its own message
  // whether or not it counts as a double click.
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_CLICK), 8u);
}

TEST_F(ViewClickTest, AWheelTurnReachesTheViewUnderTheMouse) {
  ZK_VIEW* v = Shown(0x20);
  const Point o = Pos(v);
  PLAT_EVENT e = Mouse(PLAT_EV_WHEEL, i16(o.h + 10), i16(o.v + 10));
  e.delta = -3;
  _Mac_DISPATCH(e);
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_WHEEL), 1u);
  e.x = 1800;  // the desktop
  _Mac_DISPATCH(e);
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_WHEEL), 1u);
}

TEST_F(ViewClickTest, TitleBarDragMovesTheWindowBelowTheMenuBar) {
  ZK_VIEW* v = Shown(0x20);
  ZK_VIEW_SET_POS_EXTENDED(v, 500, 400, 1);
  Script(PLAT_EV_MOUSE_MOVED, 560, 390);
  Script(PLAT_EV_MOUSE_MOVED, 600, 100);
  Script(PLAT_EV_MOUSE_MOVED, 640, 5);
  Script(PLAT_EV_MOUSE_UP, 640, 5);
  // The press is 20 right of and 10 above the content's corner. The release at 640 is 120 further
  // right, so 500 becomes 620. Vertically 400 - 385 would give 15, which the menu bar and title
  // bar limit to 44.
  Dispatch(PLAT_EV_MOUSE_DOWN, 520, 390);  // the title bar
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_TITLE_CLICK), 1u);
  EXPECT_EQ(Pos(v).h, 620);
  EXPECT_EQ(Pos(v).v, 22 + 22);
}

TEST_F(ViewClickTest, CloseBoxReleasedInsideOrOutside) {
  ZK_VIEW* v = Shown(0x21);
  CV_RECT box;
  ASSERT_TRUE(PLAT_WIN_PART_RECT(v->window, PLAT_PART_CLOSE, &box));
  const i16 h = i16(box.left + 3), vv = i16(box.top + 3);
  Script(PLAT_EV_MOUSE_UP, h, vv);
  Dispatch(PLAT_EV_MOUSE_DOWN, h, vv);
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_CLOSE), 1u);
  Script(PLAT_EV_MOUSE_MOVED, i16(h + 100), vv);
  Script(PLAT_EV_MOUSE_UP, i16(h + 100), vv);
  Dispatch(PLAT_EV_MOUSE_DOWN, h, vv);
  // Leaving the box before the release cancels the close, so the count stays at the one from the
  // first press.
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_CLOSE), 1u);
}

TEST_F(ViewClickTest, GrowBoxTracksANewSizeWithinTheDesktop) {
  ZK_VIEW* v = Shown(0x24);
  ZK_VIEW_SET_POS_EXTENDED(v, 300, 300, 1);
  Script(PLAT_EV_MOUSE_MOVED, 300 + 95 + 150, 300 + 95 + 60);
  Script(PLAT_EV_MOUSE_UP, 300 + 95 + 150, 300 + 95 + 60);
  // The press is 5 pixels inside the corner of the 100 by 100 content, and the size grows by the
  // mouse's travel, not to the mouse's position: 100 + 150 = 250 and 100 + 60 = 160.
  Dispatch(PLAT_EV_MOUSE_DOWN, 300 + 95, 300 + 95);
  i16 w = 0, h = 0;
  Size(v, &w, &h);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 160);
  EXPECT_EQ(v->zoomState, 3);
  // The tracked size is also kept as the size of zoom state 3, and the press in the grow box never
  // reaches the hook as a click.
  EXPECT_EQ(v->zoomSize[3].h, 250);
  EXPECT_EQ(gHookLog.Count(v, ZK_VIEW_MSG_CLICK), 0u);
}

// A hook that kills its view while a nested event cycle runs (a drag, the
// 75 % drag beside a dialog, grow tracking): the tracking ends at once.
ZK_VIEW* gVictim = nullptr;
// Runs inside the tracking loop when the scripted key arrives. Clearing the victim keeps a second
// key from killing a dead view and tells the test that the hook really ran.
u8 KillOnKey(ZK_OSHOOK_EVENT* holder, u32) {
  if (holder->event->what == 3 && gVictim) {
    ZK_VIEW_KILL(gVictim);
    gVictim = nullptr;
  }
  return 0;
}

TEST_F(ViewClickTest, AViewKilledDuringNestedTrackingIsLeftAlone) {
  const u32 hook = ZK_CORE_HOOK_REGISTER_OSHOOK(KillOnKey, 0, PStr("test"));
  PLAT_EVENT key{};
  key.kind = PLAT_EV_KEY_DOWN;
  key.charCode = 'k';
  struct Case {
    u32 flags;
    i16 dh, dv;  // where the click lands from the content's top-left
    bool dialog;
  } cases[] = {
      {0x20, 20, -10, false},  // title bar drag
      {0x24, 95, 95, false},   // grow box
      {0x20, 40, 40, true},    // the 75 % drag of a window beside a dialog
  };
  for (const Case& c : cases) {
    ZK_VIEW* v = Shown(c.flags);
    ZK_VIEW_SET_POS_EXTENDED(v, 300, 300, 1);
    ZK_VIEW* dialog = c.dialog ? Shown(0x10) : nullptr;
    if (dialog) ZK_VIEW_SET_POS_EXTENDED(dialog, 1200, 600, 1);
    gVictim = v;
    // The order of the script is the point: a first move gets the tracking going, the key kills
    // the view in the middle, and the later move and release must not touch what was freed.
    Script(PLAT_EV_MOUSE_MOVED, i16(300 + c.dh + 5), i16(300 + c.dv + 5));
    PLAT_LOOP_SCRIPT_PUSH(key);
    Script(PLAT_EV_MOUSE_MOVED, i16(300 + c.dh + 30), i16(300 + c.dv + 30));
    Script(PLAT_EV_MOUSE_UP, i16(300 + c.dh + 30), i16(300 + c.dv + 30));
    Dispatch(PLAT_EV_MOUSE_DOWN, i16(300 + c.dh), i16(300 + c.dv));
    EXPECT_EQ(gVictim, nullptr) << c.flags;
    // The existence check takes the address of a pointer and clears it when the view is gone, so
    // it gets a copy.
    ZK_VIEW* gone = v;
    EXPECT_FALSE(ZK_VIEW_EXISTS(&gone));
    if (dialog) ZK_VIEW_KILL(dialog);
    PLAT_EVENT rest;
    // Tracking that stops at the kill leaves the later move and release in the queue. They are
    // drained here, or the next row would read them as its own.
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) {
    }
    // The drained release was never dispatched, so the button would still count as held when the
    // next row presses it.
    gMACOS->buttonDown[1] = 0;
  }
  ZK_CORE_HOOK_UNREGISTER(hook);
}

TEST_F(ViewClickTest, BesideADialogAClickOnlyMovesTheOtherWindowHalfSeeThrough) {
  ZK_VIEW* doc = Shown(0x20);
  ZK_VIEW_SET_POS_EXTENDED(doc, 300, 300, 1);
  ZK_VIEW* dialog = Shown(0x10);
  Script(PLAT_EV_MOUSE_MOVED, 380, 380);
  Script(PLAT_EV_MOUSE_UP, 380, 380);
  Dispatch(PLAT_EV_MOUSE_DOWN, 340, 340);
  EXPECT_FLOAT_EQ(PLAT_WIN_ALPHA(doc->window), 1.0f);  // restored afterwards
  // The mouse travels from 340 to 380, so the window goes 40 pixels from 300. The press serves the
  // drag alone: the hook gets no click and the dialog remains on top.
  EXPECT_EQ(Pos(doc).h, 340);
  EXPECT_EQ(gHookLog.Count(doc, ZK_VIEW_MSG_CLICK), 0u);
  EXPECT_EQ(ZK_VIEW_GET_TOP_DIALOG(), dialog);
  EXPECT_EQ(PLAT_SCREEN_CURSOR_ID(), 0);  // the arrow is back
}

// --- Kill ---------------------------------------------------------------------------------

std::vector<ZK_VIEW*> gNoticed;
// Records which view the kill was reported for; the test compares the pointer's value and never
// looks behind it.
u8 PaneNotice(ZK_VIEW* v) {
  gNoticed.push_back(v);
  return 1;
}

TEST_F(ViewTest, KillTellsTheWindowModuleOnceAndFreesEverything) {
  ZK_VIEW_SET_KILL_NOTICE(PaneNotice);
  ZK_VIEW* v = Shown(0x20);
  ZK_VIEW* copy = v;
  ZK_VIEW_KILL(v);
  // The notice is global, so it is taken out before anything else can be killed and recorded.
  ZK_VIEW_SET_KILL_NOTICE(nullptr);
  ASSERT_EQ(gNoticed.size(), 1u);
  EXPECT_EQ(gNoticed[0], copy);
  EXPECT_FALSE(ZK_VIEW_EXISTS(&copy));
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(gNUM_VIEW_DOC, 0);
  // Removing the last document releases the layer's table altogether instead of leaving an empty
  // one.
  EXPECT_EQ(gVIEW_DOC, nullptr);
  EXPECT_EQ(PLAT_WIN_AT(0), nullptr);
}

TEST_F(ViewTest, WithoutAGuiAViewHoldsOnlyItsContext) {
  // The GUI is ended while the flag still says there is one, and only then is the flag set.
  ZK_VIEW_GUI_END();
  ap.flags |= ZK_APP_FLAG_NO_GUI;
  ZK_VIEW* v = New(0x20);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->window, nullptr);
  EXPECT_EQ(v->gdi.bounds.right, 200);
  ZK_VIEW_SHOW(v);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(v));
  EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(0, 0), nullptr);
  ZK_VIEW_KILL(v);
  ap.flags &= ~ZK_APP_FLAG_NO_GUI;
  // The fixture's teardown ends the GUI again, so the flag is cleared and the GUI restarted to
  // give it the state it expects.
  ASSERT_TRUE(ZK_VIEW_GUI_START(0));
}

TEST_F(ViewTest, CursorsComeFromCursRecords) {
  CU_SET(4);
  EXPECT_EQ(PLAT_SCREEN_CURSOR_ID(), 4);
  CU_SET(2001);
  EXPECT_EQ(PLAT_SCREEN_CURSOR_ID(), 2001);
  // A missing cursor shows the arrow but is remembered: setting it again
  // does nothing.
  CU_SET(31000);
  // The remembered number is the one asked for, not the arrow that is really on the screen.
  EXPECT_EQ(CU_GET(), 31000);
  CU_SET(1);
  CU_SET(1);
  EXPECT_EQ(CU_GET(), 1);
  CU_RESET();
  EXPECT_EQ(CU_GET(), 0);
}

}  // namespace
