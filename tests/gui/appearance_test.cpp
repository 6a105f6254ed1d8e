// View appearance: 3-D frames as pixel fixtures, the black-and-white pens,
// the dim pen, the erase by scheme and screen depth, the loop over the
// screens, and a screenshot of stacked framed windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/drw/drw.h"
#include "gui/view/view.h"
#include "gui/view_fixture.h"

namespace {

using zktest::ViewTest;

struct Drawing {
  ZKGDI* gdi;
  ZKGDI_SAVE save{};
  explicit Drawing(ZK_VIEW* v) : gdi(&v->gdi) { GDI_ENTER(gdi, &save); }
  ~Drawing() { GDI_LEAVE(gdi, &save); }
};

bool Same(const CV_RGB& a, const RGBColor& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
// Equal at the 8 bits a channel the windows keep.
bool Near(const CV_RGB& a, const CV_RGB& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

class AppearanceTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Distinct shades, so each pixel tells which pen drew it.
    ap.colors[0] = RGBColor{0x1111, 0x1111, 0x1111};  // kind 0
    ap.colors[1] = RGBColor{0x8888, 0x8888, 0x8888};  // kind 1
    ap.colors[2] = RGBColor{0xEEEE, 0xEEEE, 0xEEEE};  // kind 2
    ap.colors[4] = RGBColor{0x4040, 0x8080, 0xC0C0};  // BG
    ZK_VIEW_CHANGE_COLORS();
  }
  // The content as rows of pen letters: 0, 1, 2 for kinds 0 to 2, '.' for
  // BG, 'w' white, 'k' black, '?' anything else.
  static std::vector<std::string> Letters(ZK_VIEW* v) {
    const CANVAS* c = PLAT_WIN_PORT(v->window);
    std::vector<std::string> rows;
    for (int y = 0; y < c->height; ++y) {
      std::string r;
      for (int x = 0; x < c->width; ++x) {
        CV_RGB p{};
        CV_GET_PIXEL(c, x, y, &p);
        char ch = '?';
        for (int k = 0; k < 3; ++k)
          if (Same(p, ap.colors[k])) ch = char('0' + k);
        if (Same(p, ap.colors[4])) ch = '.';
        if (p.red == 0xFFFF && p.green == 0xFFFF && p.blue == 0xFFFF) ch = 'w';
        if (p.red == 0 && p.green == 0 && p.blue == 0) ch = 'k';
        r += ch;
      }
      rows.push_back(r);
    }
    return rows;
  }
  ZK_VIEW* Plain(i16 w, i16 h) {
    ZK_VIEW* v = Shown(0x100);
    ZK_VIEW_SET_SIZE(v, w, h, 1);
    return v;
  }
};

TEST_F(AppearanceTest, RaisedAndSunkenFramesPixelByPixel) {
  struct Case {
    u8 raised, outside;
    Rect rect;
    std::vector<std::string> want;
  } cases[] = {
      {1, 0, {0, 0, 6, 8}, {"22222220", "12222200", "11....00", "11....00", "10000000", "00000000"}},
      {0, 0, {0, 0, 6, 8}, {"00000001", "00000011", "00....11", "00....11", "02222221", "22222222"}},
      // "outside": the first outline lies a pixel outside the rectangle, the
      // second one further out (here beyond the content).
      {1, 1, {1, 1, 5, 7}, {"22222220", "1......0", "1......0", "1......0", "1......0", "00000000"}},
  };
  for (const Case& c : cases) {
    ZK_VIEW* v = Plain(8, 6);
    {
      Drawing d(v);
      ZK_VIEW_SHADOWRECT(v, &c.rect, 2, c.raised, c.outside);
    }
    EXPECT_EQ(Letters(v), c.want) << int(c.raised) << int(c.outside);
    ZK_VIEW_KILL(v);
  }
}

TEST_F(AppearanceTest, BlackAndWhiteFramesAndPens) {
  ZK_VIEW* v = Plain(6, 4);
  {
    Drawing d(v);
    const Rect r{0, 0, 4, 6};
    ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 3, 1, 0, 0, 1, nullptr);
  }
  EXPECT_EQ(Letters(v), (std::vector<std::string>{"kkkkkk", "k....k", "k....k", "kkkkkk"}));
  // Colour mode 0: white for the backgrounds (kinds 4, 5, 7) and for the
  // selected selection text (kinds 6 and 8, state 2), black for the rest.
  for (i16 kind = 0; kind <= 8; ++kind)
    for (i16 state = 0; state <= 2; ++state) {
      const bool white = kind == 4 || kind == 5 || kind == 7 || ((kind == 6 || kind == 8) && state == 2);
      Drawing d(v);
      ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, 0, state, nullptr);
      const Rect px{0, 0, 1, 1};
      DRW_PAINT_RECT(&v->gdi, &px);
      EXPECT_EQ(Letters(v)[0][0], white ? 'w' : 'k') << kind << "/" << state;
    }
}

TEST_F(AppearanceTest, TheDimPenTurnsEveryOtherPixelToTheBackground) {
  ZK_VIEW* v = Plain(4, 2);
  {
    Drawing d(v);
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 0, 1, 1, nullptr);
    const Rect all{0, 0, 2, 4};
    DRW_PAINT_RECT(&v->gdi, &all);
    ZK_VIEW_APPEARANCE_DIM_RECT_EXT(v, &all, nullptr);
  }
  const auto rows = Letters(v);
  EXPECT_TRUE((rows == std::vector<std::string>{".0.0", "0.0."}) ||
              (rows == std::vector<std::string>{"0.0.", ".0.0"}))
      << rows[0] << "/" << rows[1];
}

TEST_F(AppearanceTest, GraniteErasesOnDeepScreensOnly) {
  ap.colorScheme = 6;
  ASSERT_NE(gVIEWGRANITEPP, nullptr);
  CV_RGB tile{};
  CV_GET_PIXEL(gVIEWGRANITEPP->port, 3, 2, &tile);
  struct Case {
    u16 depth;
    bool granite;
  } cases[] = {{32, true}, {8, false}};
  for (const Case& c : cases) {
    Screens({{1920, 1080, c.depth}});
    ZK_VIEW* v = Plain(8, 8);
    ZK_DESKTOP_APPLY_TO_VIEW(v);
    {
      Drawing d(v);
      ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &v->gdi.bounds, nullptr);
    }
    CV_RGB p{};
    CV_GET_PIXEL(PLAT_WIN_PORT(v->window), 3, 2, &p);
    if (c.granite) EXPECT_TRUE(Near(p, tile));
    else EXPECT_TRUE(Same(p, ap.colors[4])) << c.depth;
    // The window's own background is granite all the same.
    _ZK_VIEW_SETBG(v);
    PLAT_WIN_ERASE(v->window, CV_RECT{0, 0, 8, 8});
    CV_GET_PIXEL(PLAT_WIN_PORT(v->window), 3, 2, &p);
    EXPECT_TRUE(Near(p, tile)) << c.depth;
    ZK_VIEW_KILL(v);
  }
  ap.colorScheme = 1;
}

struct Call {
  u8 color;
  i16 depth;
  Rect clip;
};
std::vector<Call> gCalls;
void Record(ZK_VIEW* v, u8 color, i16 depth, void*) {
  Rect clip{};
  GDI_GET_CLIP_RECT(&v->gdi, &clip);
  gCalls.push_back({color, depth, clip});
}

TEST_F(AppearanceTest, DeviceLoopOnOneAndOnTwoScreens) {
  struct Case {
    std::vector<PLAT_SCREEN_DESC> screens;
    i16 left;
    u16 scheme;
    std::vector<std::pair<u8, i16>> calls;
  } cases[] = {
      {{{1920, 1080, 32}}, 1800, 1, {{1, 32}}},                        // no loop on one screen
      {{{1920, 1080, 32}, {1280, 1024, 8}}, 1800, 1, {{1, 8}, {1, 8}}}, // straddling both
      {{{1920, 1080, 32}, {1280, 1024, 8}}, 300, 1, {{1, 8}}},          // the second is missed
      // A view touching a 2-bit screen draws in black and white: no loop.
      {{{1920, 1080, 32}, {1280, 1024, 2}}, 1800, 1, {{0, 1}}},
      {{{1920, 1080, 32}, {1280, 1024, 8}}, 1800, 4, {{0, 1}}},         // scheme 4: once
  };
  for (const Case& c : cases) {
    Screens(c.screens);
    ap.colorScheme = c.scheme;
    ZK_VIEW* v = Plain(300, 100);
    ZK_VIEW_SET_POS_EXTENDED(v, c.left, 200, 0);
    ZK_DESKTOP_APPLY_TO_VIEW(v);
    gCalls.clear();
    {
      Drawing d(v);
      ZK_VIEW_MULTI_MONITOR_DRAW(v, &v->gdi.bounds, Record, nullptr);
      Rect after{};
      EXPECT_FALSE(GDI_GET_CLIP_RECT(&v->gdi, &after)) << "the clip is restored";
    }
    ASSERT_EQ(gCalls.size(), c.calls.size()) << c.screens.size() << " " << c.left;
    for (size_t i = 0; i < gCalls.size(); ++i) {
      EXPECT_EQ(gCalls[i].color, c.calls[i].first);
      EXPECT_EQ(gCalls[i].depth, c.calls[i].second);
    }
    if (c.calls.size() == 2) {
      // Each pass is clipped to its screen, in the view's coordinates.
      EXPECT_EQ(gCalls[0].clip.right, 120);
      EXPECT_EQ(gCalls[1].clip.left, 120);
    }
    ZK_VIEW_KILL(v);
  }
  ap.colorScheme = 1;
}

u32 FillHook(ZK_VIEW* v, u32 message, uintptr_t, uintptr_t) {
  if (message == ZK_VIEW_MSG_DRAW) {
    Rect r = v->gdi.bounds;
    DRW_INSETRECT(&r, 8, 8);
    ZK_VIEW_SHADOWRECT(v, &r, 2, 1, 0);
    DRW_INSETRECT(&r, 12, 12);
    ZK_VIEW_SHADOWRECT(v, &r, 1, 0, 0);
  }
  return 0;
}

TEST_F(AppearanceTest, AScreenshotOfThreeStackedFramedWindows) {
  struct Win {
    u32 flags;
    const char* title;
    RGBColor back;
    i16 h, v;
  } wins[] = {
      {0x27, "Document", {0xFFFF, 0xF0F0, 0xD0D0}, 200, 150},
      {0x49, "Palette", {0xD0D0, 0xF0F0, 0xD0D0}, 330, 250},
      {0x11, "Dialog", {0xD0D0, 0xE0E0, 0xFFFF}, 460, 330},
  };
  std::vector<ZK_VIEW*> views;
  for (const Win& w : wins) {
    ZK_VIEW* v = ZK_VIEW_NEW(0, w.flags, FillHook, 0);
    ASSERT_NE(v, nullptr);
    u8 title[32];
    title[0] = u8(std::strlen(w.title));
    std::memcpy(title + 1, w.title, title[0]);
    ZK_VIEW_SET_PROPERTY(v, 6, 0, title);
    RGBColor back = w.back;
    ZK_VIEW_SET_PROPERTY(v, 3, 0, &back);
    ZK_VIEW_SET_SIZE(v, 300, 200, 0);
    ZK_VIEW_SET_POS_EXTENDED(v, w.h, w.v, 1);
    ZK_VIEW_SHOW(v);
    ZK_VIEW_REFRESH(v);
    views.push_back(v);
  }
  // Showing the palette last brings nothing above the dialog: layers decide.
  ZK_VIEW_ACTIVATE(views[1]);
  EXPECT_EQ(PLAT_WIN_AT(0), views[2]->window);
  EXPECT_EQ(PLAT_WIN_AT(1), views[1]->window);
  EXPECT_EQ(PLAT_WIN_AT(2), views[0]->window);
  CANVAS* screen = PLAT_SCREEN_COMPOSITE(0);
  ASSERT_NE(screen, nullptr);
  auto at = [&](int h, int v) {
    CV_RGB p{};
    CV_GET_PIXEL(screen, h, v, &p);
    return p;
  };
  EXPECT_TRUE(Same(at(520, 400), wins[2].back));  // all three overlap here
  EXPECT_TRUE(Same(at(340, 270), wins[1].back));
  EXPECT_TRUE(Same(at(210, 170), wins[0].back));
  // Only the dialog has the active look: its title bar is darker below.
  const CV_RGB activeBar = at(460 + 240, 330 - 3), idleBar = at(200 + 60, 150 - 3);
  EXPECT_LT(activeBar.red, idleBar.red);
  EXPECT_TRUE(views[2]->hilited);
  EXPECT_FALSE(views[0]->hilited);
  EXPECT_FALSE(views[1]->hilited);
  // For a person to look at: the build's test folder keeps it.
  EXPECT_TRUE(PLAT_SCREEN_WRITE_PNG(0, "view_stack.png"));
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(views[2]->window, "view_dialog.png"));
}

}  // namespace
