// View layers: the hilite rules, the walk from the front, the z-order the
// window manager is given, suspend and resume, docked toolbars.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/view/view.h"
#include "gui/view_fixture.h"

namespace {

using zktest::gHookLog;
using zktest::ViewTest;

TEST_F(ViewTest, HiliteRulesByForegroundFrontDialogAndLayer) {
  struct Case {
    u32 flags;
    bool foreground, dialog;
    u8 hilited;
  } cases[] = {
      {0x800, true, false, 1},  {0x800, true, true, 1},  {0x800, false, false, 0},
      {0x1000, true, false, 1}, {0x1000, true, true, 1}, {0x1000, false, false, 0},
      {0x20, true, false, 1},   {0x20, true, true, 0},   {0x20, false, false, 0},
      {0x8, true, false, 1},    {0x8, true, true, 0},    {0x8, false, false, 0},
      {0x200, true, false, 1},  {0x400, true, true, 0},  {0x200, false, false, 0},
  };
  for (const Case& c : cases) {
    ap.foreground = c.foreground ? 1 : 0;
    ZK_VIEW* v = Shown(c.flags);
    ZK_VIEW* d = c.dialog ? Shown(0x10) : nullptr;
    _ZK_VIEW_LAYER_CHECK_HILITE();
    EXPECT_EQ(v->hilited, c.hilited) << std::hex << c.flags << " fg " << c.foreground << " dlg " << c.dialog;
    EXPECT_EQ(PLAT_WIN_IS_HILITED(v->window), c.hilited);
    if (d) {
      EXPECT_EQ(d->hilited, c.foreground ? 1 : 0);
      // Hiding the dialog hands the active look back.
      ZK_VIEW_HIDE(d);
      EXPECT_EQ(v->hilited, c.foreground ? 1 : 0) << std::hex << c.flags;
      ZK_VIEW_KILL(d);
    }
    ZK_VIEW_KILL(v);
  }
}

TEST_F(ViewTest, OnlyTheFrontDocumentIsHilitedAndMessagesTellIt) {
  ZK_VIEW* a = Shown(0x20);
  ZK_VIEW* b = Shown(0x20);
  EXPECT_FALSE(a->hilited);
  EXPECT_TRUE(b->hilited);
  gHookLog.messages.clear();
  ZK_VIEW_ACTIVATE(a);
  EXPECT_TRUE(a->hilited);
  EXPECT_FALSE(b->hilited);
  EXPECT_EQ(gHookLog.Count(a, ZK_VIEW_MSG_HILITED), 1u);
  EXPECT_EQ(gHookLog.Count(b, ZK_VIEW_MSG_UNHILITED), 1u);
}

TEST_F(ViewTest, WalkOrderAndPlatformOrderFollowTheLayers) {
  ZK_VIEW* back = Shown(0x1000);
  ZK_VIEW* doc1 = Shown(0x20);
  ZK_VIEW* doc2 = Shown(0x20);
  ZK_VIEW* pal = Shown(0x8);
  ZK_VIEW* bar = Shown(0x200);
  ZK_VIEW* dlg = Shown(0x10);
  ZK_VIEW* front = Shown(0x800);
  ZK_VIEW* hidden = New(0x20);  // in the document layer's back, not shown
  // A background view brought to the front stays behind every document.
  ZK_VIEW_ACTIVATE(back);
  ZK_VIEW_ACTIVATE(doc1);
  // A new view joins the front of its layer, shown or not.
  ZK_VIEW* order[] = {front, dlg, bar, pal, doc1, hidden, doc2, back};
  for (u16 i = 0; i < 8; ++i) {
    EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(i, 0), order[i]) << i;
    EXPECT_EQ(PLAT_WIN_AT(i), order[i]->window) << i;
  }
  EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(8, 0), nullptr);
  EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(6, 1), back);  // the hidden view is skipped
  EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(7, 1), nullptr);
  // Top queries skip hidden views; a toolbar is always front.
  ZK_VIEW_HIDE(doc1);
  EXPECT_EQ(ZK_VIEW_GET_TOP_WINDOW(), doc2);
  EXPECT_EQ(gVIEW_DOC[0], doc1);  // sent to the back of its layer
  EXPECT_TRUE(ZK_VIEW_IS_FRONT(bar));
  EXPECT_FALSE(ZK_VIEW_IS_FRONT(doc1));
  EXPECT_EQ(ZK_VIEW_GET_TOP_BACKMOST(), back);
  EXPECT_EQ(ZK_VIEW_GET_TOP_PALETTE(), pal);
  EXPECT_EQ(ZK_VIEW_GET_TOP_FRONTMOST(), front);
}

TEST_F(ViewTest, TwoTopToolbarsShrinkTheAvailableArea) {
  ZK_VIEW* first = New(0x200);
  ZK_VIEW_SET_SIZE(first, 300, 30, 0);
  ZK_VIEW* second = New(0x200);  // newer: nearest the top of the screen
  ZK_VIEW_SET_SIZE(second, 300, 40, 0);
  ZK_VIEW* bottom = New(0x400);
  ZK_VIEW_SET_SIZE(bottom, 300, 50, 0);
  ZK_VIEW_SHOW(first);
  ZK_VIEW_SHOW(second);
  ZK_VIEW_SHOW(bottom);
  EXPECT_EQ(Pos(second).v, 22);
  EXPECT_EQ(Pos(first).v, 62);
  EXPECT_EQ(Pos(bottom).v, 1080 - 50);
  EXPECT_EQ(ap.screenRect.top, 22 + 40 + 30);
  EXPECT_EQ(ap.screenRect.bottom, 1080 - 50);
  i16 w = 0;
  ZK_VIEW_GET_SIZE(first, &w, nullptr);
  EXPECT_EQ(w, 1920);  // re-laid to the area's width, then told with message 12
  EXPECT_GE(gHookLog.Count(first, ZK_VIEW_MSG_RESIZE), 1u);
  // A full-screen zoom uses what is left.
  ZK_VIEW* doc = New(0x22);
  ZK_VIEW_ZOOM(doc, 1);
  EXPECT_EQ(Pos(doc).v, 22 + 70 + 22);
  ZK_VIEW_HIDE(second);
  EXPECT_EQ(Pos(first).v, 22);
  EXPECT_EQ(ap.screenRect.top, 22 + 30);
}

TEST_F(ViewTest, SuspendHidesFloatersWhenTheBehaviourAsks) {
  ZK_VIEW* pal = Shown(0x8);
  ZK_VIEW* bar = Shown(0x200);
  ZK_VIEW* doc = Shown(0x20);
  ZK_VIEW* hiddenPal = New(0x8);
  auto* beha = static_cast<u8*>(ZK_CORE_GET_BEHAVIOR());
  ASSERT_NE(beha, nullptr);
  for (u8 flag : {u8(0), u8(2)}) {
    beha[8] = flag;
    ap.foreground = 0;
    _ZK_VIEW_SUSRES(0);
    EXPECT_EQ(ZK_VIEW_IS_VISIBLE(pal), flag ? 0 : 1);
    EXPECT_EQ(ZK_VIEW_IS_VISIBLE(bar), flag ? 0 : 1);
    EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(doc));
    EXPECT_FALSE(doc->hilited);
    ap.foreground = 1;
    _ZK_VIEW_SUSRES(1);
    EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(pal));
    EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(bar));
    EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(hiddenPal));
    EXPECT_TRUE(doc->hilited);
  }
  beha[8] = 0;
}

TEST_F(ViewTest, DrawersOpenBesideTheirParentOutsideTheLayers) {
  ZK_VIEW* parent = Shown(0x20);
  ZK_VIEW* drawer = New(0x10000);
  ZK_VIEW_SET_PROPERTY(drawer, 8, 0, parent);
  ZK_VIEW_SHOW(drawer);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(drawer));
  const CV_RECT p = PLAT_WIN_STRUCTURE(parent->window), d = PLAT_WIN_CONTENT(drawer->window);
  EXPECT_EQ(d.left, p.right);
  EXPECT_EQ(ZK_VIEW_WALK_TOP_DOWN(1, 0), nullptr);
  ZK_VIEW_HIDE(drawer);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(drawer));
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(parent));
}

}  // namespace
