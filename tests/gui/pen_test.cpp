/*
 * Checks pens at two levels: the fields of the pen record itself, and what reaches the canvas once
 * a pen is selected into a TestGdi. Selection tests run between GDI_ENTER and GDI_LEAVE with a
 * save record, and clone a standard pen before changing it. The pen list and the ap settings are
 * global, so the tests take a list count first and compare against it afterwards. The last tests
 * cover plain colour arithmetic and pens made on several threads at once.
 */
#include <cstring>
#include <thread>

#include "gdi_fixture.h"

using zktest::Same;
using zktest::TestGdi;

namespace {

// Walks the list without taking a lock, so call it only while no other thread creates or disposes
// pens.
int list_length() {
  int n = 0;
  for (ZK_PEN* p = gPENS; p; p = p->next) ++n;
  return n;
}

TEST(Pen, StandardPensAsTabled) {
  zktest::PensUp();
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535}, hilite{0x1111, 0x2222, 0xEEEE},
      inverse{0xEEEE, 0xDDDD, 0x1111};
  static const u8 diag[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
  static const u8 dots[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  // A null pattern or a false usesBack means the field is not compared; the back colour in such a
  // row is only a filler.
  struct Case { RGBColor color, back; i16 mode, kind; const u8* pattern; bool usesBack; };
  const Case cases[8] = {
      {black, black, 0, 0, nullptr, false}, {white, black, 0, 0, nullptr, false},
      {black, white, 1, 1, nullptr, true},  {black, white, 1, 2, diag, true},
      {black, white, 3, 2, diag, true},     {hilite, black, 2, 2, dots, true},
      {hilite, black, 0, 0, nullptr, false}, {inverse, black, 0, 0, nullptr, false},
  };
  // The row number is the standard pen number, so the order of the table matters.
  for (u16 n = 0; n < 8; ++n) {
    ZK_PEN* p = ZK_PEN_GET_STD(n);
    ASSERT_TRUE(p) << n;
    const Case& k = cases[n];
    EXPECT_TRUE(Same(GDI_CV_RGB(p->attr.color), GDI_CV_RGB(k.color))) << n;
    if (k.usesBack) { EXPECT_TRUE(Same(GDI_CV_RGB(p->attr.back), GDI_CV_RGB(k.back))) << n; }
    EXPECT_EQ(p->attr.mode, k.mode) << n;
    EXPECT_EQ(p->attr.patKind, k.kind) << n;
    if (k.pattern) { EXPECT_EQ(std::memcmp(p->attr.pattern, k.pattern, 8), 0) << n; }
    EXPECT_EQ(p->attr.size, 1);
    EXPECT_EQ(p->attr.alpha, 1.0f);
    EXPECT_TRUE(p->flags & ZK_PEN_FLAG_STD);
  }
  EXPECT_EQ(ZK_PEN_GET_STD(8), nullptr);
  // Disposing a standard pen must leave it in the list and still obtainable, hence the equal count
  // and the second lookup.
  int before = list_length();
  ZK_PEN_DISPOSE(ZK_PEN_GET_STD(3));
  EXPECT_EQ(list_length(), before);
  EXPECT_TRUE(ZK_PEN_GET_STD(3));
}

TEST(Pen, RepeatedSelectOnlySetsTheMode) {
  TestGdi a;
  ZKGDI_SAVE s{};
  GDI_ENTER(&a, &s);
  ZK_PEN* p = ZK_PEN_CLONE(ZK_PEN_GET_STD(3), nullptr);  // black, xor, diagonal
  ZK_PEN_ATTR big{};
  // Only size and colour are named, so the xor mode and the pattern must survive from the clone;
  // the canvas checks below rely on that.
  big.mask = ZK_PEN_ATTR_SIZE | ZK_PEN_ATTR_COLOR;
  big.attr.size = 3;
  big.attr.color = RGBColor{0, 0, 65535};
  ZK_PEN_CHANGE(p, &big);
  // A change marks the pen with realise 1, and the next select applies it to the canvas and resets
  // the mark to 0.
  EXPECT_EQ(p->realise, 1);
  ZK_PEN* old = a.gdi.selectedPen;
  EXPECT_EQ(ZK_PEN_SELECT(p, &a), old);
  EXPECT_EQ(p->realise, 0);
  EXPECT_TRUE(p->flags & ZK_PEN_FLAG_SELECTED);
  EXPECT_EQ(a.canvas->penWidth, 3);
  EXPECT_EQ(a.canvas->penMode, CV_PAT_XOR);
  EXPECT_EQ(a.canvas->pattern[0], 0xF8);
  EXPECT_EQ(a.canvas->fore.blue, 65535);

  // Disturb the port, then select the same pen again: only the mode returns.
  CV_SET_FORE(a.canvas, CV_RGB{1, 2, 3});
  CV_SET_PEN_SIZE(a.canvas, 9, 9);
  CV_SET_PEN_PAT(a.canvas, CV_PAT_GRAY);
  CV_SET_PEN_MODE(a.canvas, CV_PAT_COPY);
  // The pen is still selected and realise is 0, so the disturbed colour, size and pattern stay.
  // The return value is the pen selected before, here p itself.
  EXPECT_EQ(ZK_PEN_SELECT(p, &a), p);
  EXPECT_EQ(a.canvas->fore.red, 1);
  EXPECT_EQ(a.canvas->penWidth, 9);
  EXPECT_EQ(a.canvas->pattern[0], 0xAA);
  EXPECT_EQ(a.canvas->penMode, CV_PAT_XOR);

  // A new smooth context invalidates the cache: even white is applied.
  ap.drawThroughCG = 1;
  // The second enter needs its own save record, and the flag is already set when it runs.
  ZKGDI_SAVE s2{};
  GDI_LEAVE(&a, &s);
  GDI_ENTER(&a, &s2);
  ZK_PEN_SELECT(ZK_PEN_GET_STD(1), &a);
  EXPECT_EQ(a.canvas->sm.fill[0], 1.0f);
  EXPECT_EQ(a.canvas->sm.stroke[2], 1.0f);
  EXPECT_EQ(a.canvas->sm.fill[3], 1.0f);
  GDI_LEAVE(&a, &s2);
  // Put back so that later tests do not draw through the smooth context.
  ap.drawThroughCG = 0;
  EXPECT_FALSE(p->flags & ZK_PEN_FLAG_SELECTED);
  ZK_PEN_DISPOSE(p);
}

TEST(Pen, ChangeComparesWhatTheMaskNames) {
  zktest::PensUp();
  ZK_PEN* p = ZK_PEN_CLONE(ZK_PEN_GET_STD(3), nullptr);
  ZK_PEN_ATTR c{};
  c.mask = ZK_PEN_ATTR_PATTERN;
  c.attr.patKind = ZK_PEN_PAT_SOLID;
  // These bytes differ from the stored ones, which shows whether the change copied them: not with
  // the solid kind, but with ZK_PEN_PAT_OWN below.
  std::memset(c.attr.pattern, 0x11, 8);
  ZK_PEN_CHANGE(p, &c);
  EXPECT_EQ(p->attr.patKind, ZK_PEN_PAT_SOLID);
  EXPECT_EQ(p->attr.pattern[0], 0xF8) << "kind 0 keeps the stored bytes";
  c.attr.patKind = ZK_PEN_PAT_OWN;
  ZK_PEN_CHANGE(p, &c);
  EXPECT_EQ(p->attr.pattern[0], 0x11);
  // Mode travels with the back colour; a masked-out colour is left alone.
  c.mask = ZK_PEN_ATTR_MODE;
  c.attr.mode = ZK_PEN_MODE_NOTCOPY;
  c.attr.back = RGBColor{5, 6, 7};
  c.attr.color = RGBColor{65535, 65535, 65535};
  ZK_PEN_CHANGE(p, &c);
  EXPECT_EQ(p->attr.mode, ZK_PEN_MODE_NOTCOPY);
  EXPECT_EQ(p->attr.back.blue, 7);
  EXPECT_EQ(p->attr.color.red, 0);
  // A null pen or a null change must be accepted without effect.
  ZK_PEN_CHANGE(nullptr, &c);
  ZK_PEN_CHANGE(p, nullptr);
  EXPECT_EQ(ZK_PEN_CLONE(nullptr, nullptr), nullptr);
  ZK_PEN_DISPOSE(p);
}

TEST(Pen, ContextSettersChangeTheOwnPen) {
  TestGdi a;
  // Set before the hilite setters run, since they read it: the inverse blue is 65535 - 0xEEEE =
  // 0x1111.
  ap.colors[9] = RGBColor{0x1111, 0x2222, 0xEEEE};  // the applied hilite
  ZKGDI_SAVE s{};
  GDI_ENTER(&a, &s);
  // The sizes 1 and 3 end up as the pen's single size 3. The setter also selects the own pen, so
  // the canvas follows without a separate select.
  GDI_SET_PENSIZE(&a, 1, 3);
  EXPECT_EQ(a.gdi.ownPen->attr.size, 3);
  EXPECT_EQ(a.gdi.selectedPen, a.gdi.ownPen);
  EXPECT_EQ(a.canvas->penHeight, 3);
  struct ModeCase { i16 framework, pen; };
  // The last case leaves mode 1 behind, which the check with the unknown mode 9 depends on.
  for (ModeCase k : {ModeCase{1, 1}, {2, 0}, {3, 3}, {4, 1}}) {
    GDI_SET_PENMODE(&a, k.framework);
    EXPECT_EQ(a.gdi.ownPen->attr.mode, k.pen) << k.framework;
  }
  GDI_SET_PENMODE(&a, 9);
  EXPECT_EQ(a.gdi.ownPen->attr.mode, 1) << "unknown modes change nothing";
  struct PatCase { i16 framework, kind; };
  for (PatCase k : {PatCase{1, 1}, {2, 0}, {3, 1}, {4, 1}}) {
    GDI_SET_PENPAT(&a, k.framework);
    EXPECT_EQ(a.gdi.ownPen->attr.patKind, k.kind) << k.framework;
  }
  // 205 is the constant for red, as the table in ColourHelpers shows.
  GDI_FORE_COLOR(&a, 205);
  EXPECT_EQ(a.canvas->fore.red, 65535);
  EXPECT_EQ(a.canvas->fore.green, 0);
  GDI_SET_HILITE_RGB(&a);
  EXPECT_EQ(a.canvas->fore.blue, 0xEEEE);
  GDI_SET_HILITE_INV_RGB(&a);
  EXPECT_EQ(a.canvas->fore.blue, 0x1111);
  GDI_SET_OPACITY(&a, 0.25f);
  EXPECT_EQ(a.gdi.ownPen->attr.alpha, 0.25f);
  GDI_LEAVE(&a, &s);
}

TEST(Pen, ColourHelpers) {
  RGBColor c{40000, 20000, 0}, out{};
  // The last argument is a percentage and the result is clamped: 40000 * 200 / 100 = 80000 becomes
  // 65535, while 20000 becomes 40000.
  GDI_FADE_RGB(&c, &out, 200);
  EXPECT_EQ(out.red, 65535);
  EXPECT_EQ(out.green, 40000);
  EXPECT_EQ(out.blue, 0);
  GDI_FADE_RGB(&c, &out, 33);
  EXPECT_EQ(out.red, 13200);

  RGBColor m{1000, 30000, 65535};
  // The result lives in one global, so the next call overwrites it; each value is checked before
  // calling again.
  RGBColor* l = GDI_RGB_LIGHTEN(&m, 0);
  EXPECT_EQ(l, &gGDI_RGB_LIGHTENED);
  EXPECT_EQ(l->green, 30000);
  l = GDI_RGB_LIGHTEN(&m, 100);
  EXPECT_EQ(l->red, 65535);
  EXPECT_EQ(l->green, 65535);
  l = GDI_RGB_LIGHTEN(&m, -100);
  EXPECT_EQ(l->blue, 0);
  // Positive percentages move towards white: 1000 goes half of the remaining 64535 up, to 33268.
  // Negative ones scale towards black.
  l = GDI_RGB_LIGHTEN(&m, 50);
  EXPECT_EQ(l->red, 65535 - (65535 - 1000) / 2);
  l = GDI_RGB_LIGHTEN(&m, -50);
  EXPECT_EQ(l->green, 15000);

  // Only channels at the full 65535 count, a third of 100 each: with green at 65534 two channels
  // remain, and 200 / 3 gives 66.
  struct L { RGBColor c; i32 lightness; };
  for (L k : {L{{0, 0, 0}, 0}, L{{65535, 0, 0}, 33}, L{{65535, 65534, 65535}, 66}, L{{65535, 65535, 65535}, 100}})
    EXPECT_EQ(GDI_RGB_LIGHTNESS(&k.c), k.lightness);

  // The channels are 0 or 1 and are scaled by 65535 in the checks. The last row shows that an
  // unknown constant gives black.
  struct K { i32 constant; u16 r, g, b; };
  for (K k : {K{30, 1, 1, 1}, K{33, 0, 0, 0}, K{69, 1, 1, 0}, K{137, 1, 0, 1}, K{205, 1, 0, 0}, K{273, 0, 1, 1},
              K{341, 0, 1, 0}, K{409, 0, 0, 1}, K{12345, 0, 0, 0}}) {
    GDI_COLOR_2_RGB(&out, k.constant);
    EXPECT_EQ(out.red, k.r * 65535) << k.constant;
    EXPECT_EQ(out.green, k.g * 65535) << k.constant;
    EXPECT_EQ(out.blue, k.b * 65535) << k.constant;
  }
  RGBColor inv{0, 1, 65535};
  GDI_RGB_INVERT(&inv);
  EXPECT_EQ(inv.red, 65535);
  EXPECT_EQ(inv.green, 65534);
  EXPECT_EQ(inv.blue, 0);
}

TEST(Pen, ThreadsCreateAndDisposePensTogether) {
  zktest::PensUp();
  int before = list_length();
  auto work = [] {
    for (int i = 0; i < 500; ++i) {
      ZK_PEN* p = ZK_PEN_CREATE();
      ASSERT_TRUE(p);
      ZK_PEN_DISPOSE(p);
    }
  };
  std::thread t1(work), t2(work);
  work();
  // Both threads must have ended before the list is counted. Across three workers, 1500 pens were
  // made and disposed, so a lost or doubled link would show in the length.
  t1.join();
  t2.join();
  EXPECT_EQ(list_length(), before);
}

}  // namespace
