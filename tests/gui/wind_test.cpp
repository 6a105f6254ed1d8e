// Windows: creation from item lists, refusal, kills, properties, showing,
// the click table, keys and keyboard focus, the window idle and a PNG of a
// dialog, driven by scripted platform events on the headless manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core/core.h"
#include "core/res/res.h"
#include "gui/gdi/gdi.h"
#include "gui/wind_fixture.h"
#include "platform/loop/loop.h"

namespace {

using zktest::ElemEvent;
using zktest::gWind;
using zktest::WindTest;

std::string Title(const ZKELEMENT* e) { return std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]); }

TEST_F(WindTest, DialogIsBuiltFromItsItemListNewestFirst) {
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ditlId, 500);
  EXPECT_EQ(w->view->ownerTag, FOURCC("WIND"));
  EXPECT_TRUE(w->flags & ZK_WIND_BUILT);
  EXPECT_TRUE(w->flags & ZK_WIND_NOT_POSITIONED);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  // The list runs from the last item back to the first.
  std::vector<u16> order;
  for (ZKELEMENT* e = w->elements; e; e = e->next) order.push_back(e->index);
  EXPECT_EQ(order, (std::vector<u16>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  struct Case {
    u16 index, type;
    const char* title;
    u32 flagsSet, flagsClear;
  } cases[] = {
      {1, ZK_ELEM_PUSH_BUTTON, "OK", ZK_ELEM_DEFAULT | ZK_ELEM_ENABLED, ZK_ELEM_CANCEL},
      {2, ZK_ELEM_PUSH_BUTTON, "Cancel", ZK_ELEM_CANCEL, ZK_ELEM_DEFAULT},
      {3, ZK_ELEM_CHECK_BOX, "Loud", ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE, 0},
      {6, ZK_ELEM_LABEL, "Level:", 0, 0},
      {7, ZK_ELEM_PLACEHOLDER, "", 0, 0},
      {8, ZK_ELEM_PUSH_BUTTON, "Apply", 0, ZK_ELEM_ENABLED | ZK_ELEM_DEFAULT | ZK_ELEM_CANCEL},
      {9, ZK_ELEM_PICTURE, "", 0, 0},
  };
  for (const Case& c : cases) {
    ZKELEMENT* e = Elem(w, c.index);
    ASSERT_NE(e, nullptr) << c.index;
    EXPECT_EQ(e->type, c.type) << c.index;
    EXPECT_EQ(Title(e), c.title) << c.index;
    EXPECT_EQ(e->flags & c.flagsSet, c.flagsSet) << c.index;
    EXPECT_EQ(e->flags & c.flagsClear, 0u) << c.index;
    EXPECT_EQ(e->owner, w);
  }
  // OK keeps its right edge, Cancel its left edge 10; both get the wider title's width + 20.
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_SET_TEXT_SPECS(gdi, gdi->fontName, gdi->face, i16(ap.fontSizes[1]));
  const i32 wide = std::max(GDI_GET_TEXT_WIDTH(gdi, Elem(w, 1)->title), GDI_GET_TEXT_WIDTH(gdi, Elem(w, 2)->title));
  GDI_LEAVE(gdi, &save);
  EXPECT_EQ(Elem(w, 1)->rect.right, 300);
  EXPECT_EQ(Elem(w, 1)->rect.left, 300 - (wide + 20));
  EXPECT_EQ(Elem(w, 2)->rect.left, 10);
  EXPECT_EQ(Elem(w, 2)->rect.right, 10 + wide + 20);
  // Every element got 10 (made) and 20 (laid out) from its hook.
  EXPECT_EQ(gWind.ElemCount(3, ZK_ELEM_MSG_CREATED), 1u);
  EXPECT_EQ(gWind.ElemCount(3, ZK_ELEM_MSG_LAYOUT), 1u);
  EXPECT_EQ(gWind.Messages(w), (std::vector<i16>{ZK_WMSG_CREATE}));
}

TEST_F(WindTest, ADocumentKeepsItsButtonsAndTitlesAsGiven) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Title(Elem(w, 1)), "One");
  EXPECT_EQ(Elem(w, 1)->rect.left, 10);
  EXPECT_EQ(Elem(w, 1)->rect.right, 90);
  EXPECT_EQ(Elem(w, 1)->flags & (ZK_ELEM_DEFAULT | ZK_ELEM_CANCEL), 0u);
  // Untitled buttons of a window that is no dialog get no title.
  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PUSH_BUTTON, 2, nullptr, 0, nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->title[0], 0);
}

TEST_F(WindTest, RefusalAtCreateLeavesNothingBehind) {
  ZKWIND* keep = Make(501, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Keep"));
  ASSERT_NE(keep, nullptr);
  gWind.wind.clear();
  ZK_VIEW* views = gVIEWLIST;
  Beha()->windowFlags = 4;  // positions are remembered and restored
  gWind.onWind = [](ZKWIND*, i16 m) -> u32 { return m == ZK_WMSG_CREATE ? 1 : 0; };
  EXPECT_EQ(ZK_WIND_NEW_EXT(500, ZK_VIEW_FLAG_DIALOG, zktest::TestWindowHook, 0, 0, nullptr, FOURCC("Refu")),
            nullptr);
  std::vector<i16> seen;
  for (auto& e : gWind.wind) seen.push_back(e.message);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), ZK_WMSG_CREATE);
  EXPECT_EQ(gWind.Count(ZK_WMSG_CLOSING), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_DISPOSED), 1u);
  EXPECT_EQ(seen.back(), ZK_WMSG_DISPOSED);
  EXPECT_EQ(gWINDLIST, keep);
  EXPECT_EQ(keep->next, nullptr);
  EXPECT_EQ(gVIEWLIST, views);
  EXPECT_EQ(views->next, nullptr);
  // No remembered position for the refused window's class; a normal kill remembers one.
  EXPECT_EQ(gNUMAUTOPOSI, 0u);
  gWind.onWind = nullptr;
  ZK_WIND_KILL(keep);
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  EXPECT_EQ(gAUTOPOSI[0].classId, FOURCC("Keep"));
}

TEST_F(WindTest, ExtraBytesBecomeTheUserData) {
  void* extra = nullptr;
  ZKWIND* w = ZK_WIND_NEW_EXT(0, ZK_VIEW_FLAG_DOCUMENT, zktest::TestWindowHook, 0, 24, &extra, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(extra, ZK_WIND_EXTRA(w));
  EXPECT_EQ(w->userData, reinterpret_cast<uintptr_t>(extra));
  const u8 zero[24] = {};
  EXPECT_EQ(std::memcmp(extra, zero, 24), 0);
  // Given user data wins; the out pointer is then left alone.
  void* untouched = nullptr;
  ZKWIND* v = ZK_WIND_NEW_EXT(0, ZK_VIEW_FLAG_DOCUMENT, zktest::TestWindowHook, 77, 8, &untouched, 0);
  EXPECT_EQ(v->userData, 77u);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(ZK_WIND_NEW_EXT(0, 0, nullptr, 0, 0, nullptr, 0), nullptr);
}

TEST_F(WindTest, PropertyTable) {
  ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  ZK_VIEW_SET_SIZE(w->view, 240, 130, 0);
  struct Case {
    u16 code;
    i32 set;
    u8 setOk, getOk;
    i64 want;  // -1: not compared
  } cases[] = {
      {0, FOURCC("Abcd"), 1, 1, FOURCC("Abcd")},
      {1, 0, 0, 1, 240},
      {2, 0, 0, 1, 130},
      {5, 3, 1, 1, 1},
      {6, 0, 0, 1, 0},
      {7, 1, 1, 1, 1},
      {8, 0, 0, 0, -1},
      {13, 4321, 1, 1, 4321},
      {14, -9, 1, 1, -9},
      {15, 1, 0, 0, -1},
      {99, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    const bool settable = c.code == 0 || c.code == 5 || c.code == 7 || c.code == 12 || c.code == 13 || c.code == 14;
    if (settable || c.code >= 15 || c.code == 8) {
      EXPECT_EQ(ZK_WIND_SET_PROPERTY(w, c.code, c.set, nullptr), c.setOk) << c.code;
    }
    u8 out[16] = {};
    EXPECT_EQ(ZK_WIND_GET_PROPERTY(w, c.code, out), c.getOk) << c.code;
    if (c.want < 0) continue;
    i64 got = 0;
    switch (c.code) {
      case 0: { u32 v; std::memcpy(&v, out, 4); got = v; break; }
      case 1: case 2: { u16 v; std::memcpy(&v, out, 2); got = v; break; }
      case 5: case 6: case 7: got = out[0]; break;
      case 13: { uintptr_t v; std::memcpy(&v, out, sizeof v); got = i64(v); break; }
      case 14: { i32 v; std::memcpy(&v, out, 4); got = v; break; }
    }
    EXPECT_EQ(got, c.want) << c.code;
  }
  EXPECT_TRUE(w->flags & ZK_WIND_MODIFIED);
  u8 unused[4];
  EXPECT_EQ(ZK_WIND_GET_PROPERTY(w, 12, unused), 0);
  Rect r{};
  ASSERT_TRUE(ZK_WIND_GET_PROPERTY(w, 3, &r));
  EXPECT_EQ(r.bottom, 130);
  EXPECT_EQ(r.right, 240);
  // A value read through the pointer wins over the integer.
  i32 through = 0;
  ZK_WIND_SET_PROPERTY(w, 5, 1, &through);
  EXPECT_FALSE(w->flags & ZK_WIND_MODIFIED);
  // Code 12 zooms the view.
  EXPECT_EQ(ZK_WIND_SET_PROPERTY(w, 12, ZK_VIEW_ZOOM_FULL, nullptr), 1);
  EXPECT_EQ(w->view->zoomState, ZK_VIEW_ZOOM_FULL);
  // The title goes to the view and back.
  ASSERT_TRUE(ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(static_cast<const u8*>(PStr("Monitor")))));
  u8 title[100] = {};
  ASSERT_TRUE(ZK_WIND_GET_PROPERTY(w, 11, title));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Monitor");
  EXPECT_EQ(ZK_WIND_SET_PROPERTY(nullptr, 0, 1, nullptr), 0);
  u8 none[4];
  EXPECT_EQ(ZK_WIND_GET_PROPERTY(nullptr, 0, none), 0);
}

}  // namespace
