// The LCD digit display on the headless window manager: what each value kind
// shows, read back from the window's pixels segment by segment, the layout of
// each mode, redrawing only changed digits, suppressed drawing, the disabled
// look, colours, blinking on fake ticks, and degenerate digit counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/date/date.h"
#include "core/time/time.h"
#include "gui/lcvu_fixture.h"
#include "platform/screen/screen.h"

namespace zktest {
namespace {

// Tests make a display with Lcd(), send values with Set() or SetU32(), paint it, then decode the
// window's pixels with Read() and ReadSeparators(). A value set on an enabled, unsuppressed
// display paints at once, so ZK_ELEMENT_DRAW is needed for the first full picture and after
// suppression. SegmentsAt() carries the decoding: it samples one pixel for each segment through
// PenAt(), and Decode() turns the resulting mask into a character. `smooth` shifts those sample
// points and has to match the drawing path in use before anything is read.
class LcdTest : public LcvuTest {
 protected:
  bool smooth = false;  // the digits are read as smooth drawing paints them
  // The variant goes into the element before N_LC_INIT runs, because the pens the new display gets
  // depend on it. The answer is null when the placeholder could not be added or the display
  // refused it, so callers assert on it first.
  N_Lcd* Lcd(u16 index, Rect r, u8 mode, u8 digits, const RGBColor* color = nullptr, u16 style = 0,
             const char* title = nullptr, u16 variant = 0) {
    ZKELEMENT* e = Place(index, r, title);
    if (!e) return nullptr;
    e->variant = variant;
    return N_LC_INIT(nullptr, w, index, mode, digits, color, style);
  }
  // A cell about 24 pixels wide for each digit, and one more for the separators.
  static Rect Box(u8 digits, i16 top = 120) { return Rect{top, 120, i16(top + 40), i16(120 + 24 * (digits + 1))}; }
  // The message carries the address of the value, not the value itself, so the object behind
  // `value` must have the type and width that `code` names, and must live until the call returns.
  static u32 Set(N_Lcd* s, u16 code, const void* value) {
    return _ZK_ELEMENT_CALL(s->element, ZK_ELEM_MSG_SET_VALUE, code, reinterpret_cast<uintptr_t>(value));
  }
  static void Get(N_Lcd* s, u16 code, void* out) {
    _ZK_ELEMENT_CALL(s->element, ZK_ELEM_MSG_GET_VALUE, code, reinterpret_cast<uintptr_t>(out));
  }
  static void SetU32(N_Lcd* s, u16 code, u32 v) { Set(s, code, &v); }
  // Built from the digit count instead of a terminator, since a code may be 0 and would otherwise
  // end the string early.
  static std::string Codes(const N_Lcd* s) { return std::string(reinterpret_cast<const char*>(s->codes), s->digitCount); }

  // Which of the pens a pixel shows: 0 background, 1 unlit, 2 lit.
  int PenAt(const N_Lcd* s, i32 h, i32 v) const {
    // Picks the nearest pen by squared colour distance, so a blended edge pixel still gets an
    // answer. Channels are cut to their upper 8 bits on both sides, the precision the canvas
    // holds.
    const CV_RGB c = At(h, v);
    const ZK_PEN* pens[3] = {s->background, s->unlit, s->lit};
    int best = 0;
    i64 bestDistance = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      const RGBColor& p = pens[i]->attr.color;
      const i64 dr = (c.red >> 8) - (p.red >> 8), dg = (c.green >> 8) - (p.green >> 8),
                db = (c.blue >> 8) - (p.blue >> 8);
      const i64 d = dr * dr + dg * dg + db * db;
      // The strict comparison gives a tie to the earlier pen: where the unlit and background pens
      // have the same colour, such a pixel reads as 0, background.
      if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
  }
  // The seven segments of a digit cell that show pen `on`, sampled at the
  // middle of each segment.
  u16 SegmentsAt(const N_Lcd* s, const Rect& cell, int on) const {
    // For a cell 24 wide and 40 high at 120,120 the inset leaves 122..142 across and 122..158
    // down. Then the segment thickness k is 20 / 5 + 1 = 5, the middle bar starts at m = 122 + 18
    // - 2 = 138, and the horizontal segments are sampled at cx = 132.
    Rect r = cell;
    DRW_INSETRECT(&r, 2, 2);
    const i32 t = r.top, l = r.left, b = r.bottom, rr = r.right;
    const i32 k = (rr - l) / 5 + 1, m = t + (b - t) / 2 - k / 2, cx = l + (rr - l) / 2;
    // Across a segment: the plain pen hangs below and right of its line,
    // smooth segments are centred on it one pixel further on.
    const i32 c = smooth ? 1 : k / 2;
    // Bits 1, 2 and 4 are the top, middle and bottom bars, 8 and 16 the upper and lower left, 32
    // and 64 the upper and lower right. In the cell above, with c = 2, the top bar is read at
    // (132, 124) and the upper right at (139, 132).
    const struct {
      u16 bit;
      i32 x, y;
    } points[7] = {{1, cx, t + c},           {2, cx, m + c},          {4, cx, b - k + c},
                   {8, l + c, (t + m + k) / 2}, {16, l + c, (m + b) / 2}, {32, rr - k + c, (t + m + k) / 2},
                   {64, rr - k + c, (m + b) / 2}};
    u16 mask = 0;
    for (const auto& p : points)
      if (PenAt(s, p.x, p.y) == on) mask |= p.bit;
    return mask;
  }
  // Compares whole masks, so a digit with one segment missing or one too many reads as '?' unless
  // that makes another digit. The digit shapes come from _N_LC_GLYPH, not from a copy kept here;
  // the middle bar alone is a dash.
  static char Decode(u16 mask) {
    for (u8 d = 0; d < 10; ++d)
      if (_N_LC_GLYPH(N_LC_MODE_NUMERIC, d) == mask) return char('0' + d);
    if (mask == 2) return '-';
    return mask == 0 ? ' ' : '?';
  }
  // The digits as the window shows them, segments in pen `on`.
  std::string Read(const N_Lcd* s, int on = 2) const {
    // Passing 1 for `on` reads the segments painted in the unlit pen, which is how a disabled
    // display shows its glyphs.
    std::string out;
    for (u8 i = 0; i < s->digitCount; ++i) out += Decode(SegmentsAt(s, s->digits[i], on));
    return out;
  }
  // The separators: '-' a dash, ':' lit dots, '.' unlit dots.
  std::string ReadSeparators(const N_Lcd* s) const {
    std::string out;
    for (u8 i = 0; i < s->separatorCount; ++i) {
      const Rect& r = s->separators[i];
      // A date separator is a cell of its own holding a dash, so it is decoded like a digit; the
      // other modes have two dots.
      if (s->mode == N_LC_MODE_DATE) {
        out += Decode(SegmentsAt(s, r, 2));
        continue;
      }
      // The dots are sampled near a quarter and three quarters of the height: for rows 120 to 160
      // the middle is 140, the upper sample lies at 131 and the lower at 150. Dots that disagree,
      // or that show the background, give '?'.
      const i32 middle = r.top + (r.bottom - r.top) / 2;
      const int upper = PenAt(s, (r.left + r.right) / 2, (r.top + middle) / 2 + 1);
      const int lower = PenAt(s, (r.left + r.right) / 2, (middle + r.bottom) / 2);
      out += upper == 2 && lower == 2 ? ':' : upper == 1 && lower == 1 ? '.' : '?';
    }
    return out;
  }
  // Needs at least one rectangle, as the first is read without looking at the count.
  Rect Union(const Rect* rects, u8 count) const {
    Rect u = rects[0];
    for (u8 i = 1; i < count; ++i) DRW_UNIONRECT(&u, &rects[i], &u);
    return u;
  }
};

// Covers cutting as well as padding: 12345 on four digits loses its leading 1, and 0 still shows
// one digit. Seventeen digits are asked for in the last case but sixteen characters are expected,
// because the display stops at sixteen.
TEST_F(LcdTest, NumbersAreRightAlignedAndKeepTheirLastDigits) {
  struct Case {
    u8 digits;
    u16 code;
    u32 value;
    const char* shown;
  } cases[] = {
      {4, ZK_VAL_U32, 12345, "2345"},
      {4, ZK_VAL_U32, 7, "   7"},
      {4, ZK_VAL_U16, 65535, "5535"},
      {6, ZK_VAL_I32, 0, "     0"},
      {17, ZK_VAL_U32, 4294967295u, "      4294967295"},
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_Lcd* s = Lcd(index, Box(c.digits), N_LC_MODE_NUMERIC, c.digits);
    ASSERT_NE(s, nullptr);
    // The 16-bit kind gets a variable of its own width, since the display reads through the
    // pointer by the kind it is told.
    if (c.code == ZK_VAL_U16) {
      const u16 v = u16(c.value);
      Set(s, c.code, &v);
    } else {
      SetU32(s, c.code, c.value);
    }
    ZK_ELEMENT_DRAW(s->element);
    EXPECT_EQ(Read(s), c.shown) << c.value;
    // The element keeps the full number even when the digits show just its end: 12345 is stored
    // while "2345" is visible.
    EXPECT_EQ(s->element->value, c.value);
    ZK_ELEMENT_KILL(w, s->element);
    ++index;
  }
}

TEST_F(LcdTest, TimeAddsTheOffsetAndShowsDashesForNoTime) {
  // The expected strings count on 25 frames a second: an offset of 25 carries 10:00:00:00 to
  // 10:00:01:00, and one frame after 23:59:59:24 is midnight.
  SMPTE_SET_FORMAT(SMPTE_TB_25);
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 420}, N_LC_MODE_TIME, 8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->separatorCount, 3);
  struct Case {
    u16 code;
    SMPTERec time;
    u32 offset;
    const char* shown;
  } cases[] = {
      {ZK_VAL_SMPTE, SMPTE_MAKE(10, 0, 0, 0), 25, "10000100"},
      {ZK_VAL_SMPTE, SMPTE_MAKE(23, 59, 59, 24), 1, "00000000"},  // wraps at midnight
      {ZK_VAL_SMPTE, SMPTE_MAKE(1, 2, 3, 4), 0, "01020304"},
      {ZK_VAL_ZKT, SMPTE_MAKE(12, 34, 56, 7), 0, "12345607"},
      {ZK_VAL_SMPTE, SMPTE_INVALID, 25, "--------"},
      {ZK_VAL_ZKT, SMPTE_INVALID, 0, "--------"},
  };
  for (const Case& c : cases) {
    // Code 21 is the offset. It is sent for every case, zero included, so no case depends on what
    // the one before left behind.
    SetU32(s, 21, c.offset);
    if (c.code == ZK_VAL_ZKT) {
      // The second member is a day number, which must have no influence on a time display.
      const ZKT t{c.time, 150000};
      Set(s, c.code, &t);
    } else {
      SetU32(s, c.code, c.time);
    }
    ZK_ELEMENT_DRAW(s->element);
    EXPECT_EQ(Read(s), c.shown) << std::hex << c.time;
    EXPECT_EQ(ReadSeparators(s), ":::");
    // The offset affects the digits alone. In the midnight case the display shows zeros while the
    // element still holds 23:59:59:24.
    EXPECT_EQ(s->element->value, c.time);
  }
}

TEST_F(LcdTest, DatesShowDayMonthAndTheYearByDigitCount) {
  DT_DATE d{};
  d.year = 2007;
  d.month = 12;
  d.day = 25;
  // Works out the day number from year, month and day; `christmas` copies d.gdn, so this must come
  // first.
  DT_DATE_TO_GDN(&d);
  const ZKT christmas{SMPTE_MAKE(18, 0, 0, 0), d.gdn};
  // A day number of -1 stands for no date and gives dashes in all the digit places, even though
  // the time beside it is a valid zero.
  const ZKT none{0, -1};
  struct Case {
    u8 digits;
    const ZKT* when;
    const char* shown;
    const char* separators;
  } cases[] = {
      {8, &christmas, "25122007", "--"},
      {6, &christmas, "251207", "--"},
      {8, &none, "--------", "--"},
      {4, &christmas, "2512", "-"},
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_Lcd* s = Lcd(index, Box(c.digits), N_LC_MODE_DATE, c.digits);
    ASSERT_NE(s, nullptr);
    Set(s, ZK_VAL_ZKT, c.when);
    ZK_ELEMENT_DRAW(s->element);
    EXPECT_EQ(Read(s), c.shown) << int(c.digits);
    EXPECT_EQ(ReadSeparators(s), c.separators);
    // The dashes sit after the second and the fourth digit.
    EXPECT_EQ(s->separators[0].left, s->digits[1].right);
    EXPECT_EQ(s->digits[2].left, s->separators[0].right);
    // With four digits the year is left out and there is one dash, so the second separator may be
    // looked at for longer displays only.
    if (c.digits > 4) {
      EXPECT_EQ(s->separators[1].left, s->digits[3].right);
    }
    // A date display stores the day number and not the time; for no date the cast turns -1 into
    // 0xFFFFFFFF.
    EXPECT_EQ(s->element->value, u32(c.when->gdn));
    ZK_ELEMENT_KILL(w, s->element);
    ++index;
  }
}

// After the first full draw the values are set without a draw call, so any pixel that differs was
// painted by the set-value message itself. Going from 1234 to 1239 may touch the fourth cell
// alone.
TEST_F(LcdTest, OnlyChangedDigitsAreRedrawn) {
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_U32, 1234);
  ZK_ELEMENT_DRAW(s->element);
  const auto before = Snap();
  SetU32(s, ZK_VAL_U32, 1234);
  EXPECT_TRUE(Empty(Changed(before, Snap())));
  SetU32(s, ZK_VAL_U32, 1239);
  const Rect changed = Changed(before, Snap());
  EXPECT_FALSE(Empty(changed));
  EXPECT_TRUE(Inside(changed, s->digits[3]));
  EXPECT_EQ(Read(s), "1239");
}

// A counting display costs the screen its changed digits only.
TEST_F(LcdTest, ACountingDisplayMarksOnlyItsChangedDigitsOnTheScreen) {
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_U32, 1234);
  ZK_ELEMENT_DRAW(s->element);
  // Compositing takes up the areas marked by the first draw; without it the pending check below
  // would still see them.
  PLAT_SCREEN_COMPOSITE(0);
  SetU32(s, ZK_VAL_U32, 1234);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  SetU32(s, ZK_VAL_U32, 1239);
  CV_RECT r{};
  ASSERT_TRUE(PLAT_SCREEN_PENDING(0, &r));
  // Digit rectangles are local to the window and the pending area is in screen coordinates, hence
  // the content origin added to each edge.
  const CV_RECT content = PLAT_WIN_CONTENT(w->view->window);
  const Rect& digit = s->digits[3];
  EXPECT_GE(r.top, content.top + digit.top);
  EXPECT_GE(r.left, content.left + digit.left);
  EXPECT_LE(r.bottom, content.top + digit.bottom);
  EXPECT_LE(r.right, content.left + digit.right);
}

TEST_F(LcdTest, SuppressedDrawingStoresTheValueForTheNextDraw) {
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_U32, 1234);
  ZK_ELEMENT_DRAW(s->element);
  const auto before = Snap();
  w->flags |= ZK_WIND_SUPPRESSED;
  SetU32(s, ZK_VAL_U32, 5678);
  // Sent straight to the element to show that an explicit draw message is held back as well, not
  // just the redraw that follows a new value.
  _ZK_ELEMENT_CALL(s->element, ZK_ELEM_MSG_DRAW, 0, 0);
  EXPECT_TRUE(Empty(Changed(before, Snap())));
  u8 codes[16] = {};
  Get(s, ZK_VAL_HEX_DIGITS, codes);
  // The codes of a number are the digit values themselves, not ASCII. The 8 is written in
  // hexadecimal because \8 is no octal escape.
  EXPECT_EQ(std::memcmp(codes, "\5\6\7\x08", 4), 0);
  w->flags &= ~ZK_WIND_SUPPRESSED;
  ZK_ELEMENT_DRAW(s->element);
  EXPECT_EQ(Read(s), "5678");
}

TEST_F(LcdTest, DisabledLooksAndColours) {
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_U32, 1);
  ZK_ELEMENT_DRAW(s->element);
  // Enabled: the unlit segments of "1" show faintly.
  EXPECT_EQ(Read(s), "   1");
  // The glyph of "1" is the two right-hand segments, 32 + 64 = 0x60, which leaves 0x1F to show in
  // the unlit pen.
  EXPECT_EQ(SegmentsAt(s, s->digits[3], 1), 0x7F & ~0x60);
  // Changing the state repaints by itself: the reads that follow have no draw call before them.
  ZK_ELEMENT_SETSTATE(w, 10, 0);
  // Disabled: the glyph in the unlit colour, the other segments hidden.
  EXPECT_EQ(Read(s, 1), "   1");
  EXPECT_EQ(Read(s, 2), "    ");
  EXPECT_EQ(SegmentsAt(s, s->digits[3], 0), 0x7F & ~0x60);
  ZK_ELEMENT_SETSTATE(w, 10, 1);

  // The element's colour starts black: black as the first colour is no change.
  const auto before = Snap();
  const RGBColor black{0, 0, 0}, red{0xFFFF, 0, 0};
  Set(s, ZK_VAL_RGB, &black);
  EXPECT_TRUE(Empty(Changed(before, Snap())));
  // The lit pen still has the green of the default scheme, so sending black did not replace it.
  EXPECT_EQ(s->lit->attr.color.green, 0xEFFF);
  Set(s, ZK_VAL_RGB, &red);
  RGBColor got{};
  // Reads back the colour that was set, while the pens hold shades derived from it: 30 % of 0xFFFF
  // is 19660.5, cut to 0x4CCC, and 10 % is cut to 0x1999.
  Get(s, ZK_VAL_RGB, &got);
  EXPECT_EQ(got.red, 0xFFFF);
  EXPECT_EQ(got.green, 0);
  EXPECT_EQ(s->unlit->attr.color.red, 0x4CCC);  // 30 %
  EXPECT_EQ(s->background->attr.color.red, 0x1999);  // 10 %
  EXPECT_EQ(Read(s), "   1");
}

// Looks at the pens alone and draws nothing. Variant 0 without a colour is the green scheme,
// variant 1 takes the given colour and makes unlit and background the same 10 % shade, and variant
// 2 has fixed colours that ignore the blue passed in.
TEST_F(LcdTest, SchemesByVariant) {
  const RGBColor blue{0, 0, 0xFFFF};
  struct Case {
    u16 variant;
    const RGBColor* color;
    RGBColor lit, unlit, back;
  } cases[] = {
      {0, nullptr, {0x1FFF, 0xEFFF, 0x1FFF}, {0x0999, 0x47FF, 0x0999}, {0x0333, 0x17FF, 0x0333}},
      {1, &blue, {0, 0, 0xFFFF}, {0, 0, 0x1999}, {0, 0, 0x1999}},
      {2, &blue, {0x6B6B, 0x6B6B, 0x5A5A}, {0xB5B5, 0xCECE, 0xBDBD}, {0xD6D6, 0xDEDE, 0xBDBD}},
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_Lcd* s = Lcd(index++, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4, c.color, 0, nullptr, c.variant);
    ASSERT_NE(s, nullptr);
    const RGBColor* want[3] = {&c.lit, &c.unlit, &c.back};
    const ZK_PEN* got[3] = {s->lit, s->unlit, s->background};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i]->attr.color.red, want[i]->red) << c.variant << " pen " << i;
      EXPECT_EQ(got[i]->attr.color.green, want[i]->green) << c.variant << " pen " << i;
      EXPECT_EQ(got[i]->attr.color.blue, want[i]->blue) << c.variant << " pen " << i;
    }
    ZK_ELEMENT_KILL(w, s->element);
  }
}

// All cases start from a box 180 wide. Numbers and text divide it by the digit count, 180 / 7 = 25
// and 180 / 8 = 22, while times and dates divide by one more to leave room for separators. The
// element then shrinks to the width really used.
TEST_F(LcdTest, LayoutByMode) {
  struct Case {
    u8 mode, digits;
    const char* title;
    i16 right;
    u8 separators;
  } cases[] = {
      {N_LC_MODE_NUMERIC, 7, nullptr, 120 + 7 * 25, 0},
      {N_LC_MODE_ALPHA, 8, nullptr, 120 + 8 * 22, 0},
      // c = 180 / 9 = 20, three gaps of 20 / 3 - 1 = 5.
      {N_LC_MODE_TIME, 8, "TC", 120 + 8 * 20 + 3 * 5, 3},
      // c = 180 / 9 = 20, two gaps of 20 / 2 - 1 = 9.
      {N_LC_MODE_DATE, 8, nullptr, 120 + 8 * 20 + 2 * 9, 2},
      {N_LC_MODE_DATE, 6, nullptr, 120 + 6 * 25 + 2 * 11, 2},
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_Lcd* s = Lcd(index, Rect{120, 120, 160, 300}, c.mode, c.digits, nullptr, 0, c.title);
    ASSERT_NE(s, nullptr);
    ZKELEMENT* e = s->element;
    // `maximum` keeps the width asked for, since rect.right no longer tells it once the digits are
    // laid out.
    EXPECT_EQ(e->maximum, 180u);
    EXPECT_EQ(e->rect.right, c.right) << int(c.mode);
    EXPECT_EQ(s->separatorCount, c.separators);
    EXPECT_EQ(s->digits[c.digits - 1].right, c.right);
    EXPECT_EQ(e->focusRect.top, 118);
    EXPECT_EQ(e->focusRect.right, c.right + 2);
    // The bounds reach one pixel beyond the box, and a title adds its font size and two more
    // pixels above.
    const i16 top = c.title ? i16(119 - ap.fontSizes[0] - 2) : i16(119);
    EXPECT_EQ(e->boundsRect.top, top);
    EXPECT_EQ(e->boundsRect.bottom, 161);
    // Clicks are taken and hit the bounds, the title included.
    Point in{i16(top + 1), 125}, out{i16(top - 1), 125};
    // `in` lies one row below the top of the bounds and `out` one row above, so the pair pins down
    // the exact edge.
    EXPECT_EQ(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&in)), 1u);
    EXPECT_EQ(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&out)), 0u);
    EXPECT_EQ(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_TRACK, 0, 0), 1u);
    ZK_ELEMENT_KILL(w, e);
    ++index;
  }
}

// A count of 0 becomes one digit, and a time of one digit has no separator. Sixteen time digits
// get five separators, not the seven that one between every two pairs would take, and a date stays
// at two.
TEST_F(LcdTest, DegenerateDigitCountsDrawWithoutFault) {
  struct Case {
    u8 mode, digits;
    u8 count, separators;
  } cases[] = {
      {N_LC_MODE_NUMERIC, 0, 1, 0},
      {N_LC_MODE_TIME, 0, 1, 0},
      {N_LC_MODE_TIME, 1, 1, 0},
      {N_LC_MODE_TIME, 16, 16, 5},
      {N_LC_MODE_DATE, 16, 16, 2},
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_Lcd* s = Lcd(index, Rect{120, 20, 160, 620}, c.mode, c.digits);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->digitCount, c.count);
    EXPECT_EQ(s->separatorCount, c.separators);
    SMPTERec t = SMPTE_MAKE(1, 2, 3, 4);
    SetU32(s, ZK_VAL_SMPTE, t);
    ZK_ELEMENT_DRAW(s->element);
    if (c.mode == N_LC_MODE_NUMERIC) {
      EXPECT_EQ(s->codes[0], 0);
    }
    if (c.mode == N_LC_MODE_TIME && c.digits == 16) {
      // Hours, minutes, seconds and frames fill the first eight places; what the other eight hold
      // is left out of the comparison.
      EXPECT_EQ(Read(s).substr(0, 8), "01020304");
    }
    // Every separator lies inside the element.
    for (u8 i = 0; i < s->separatorCount; ++i) EXPECT_LE(s->separators[i].right, s->element->rect.right);
    ZK_ELEMENT_KILL(w, s->element);
    ++index;
  }
}

TEST_F(LcdTest, OtherValueKindsAndWhatReadsBack) {
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 440}, N_LC_MODE_ALPHA, 8);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_TIMECODE, SMPTE_MAKE(10, 11, 12, 13));
  // Minutes, seconds and frames appear as the pairs 11, 12 and 13, the hour 10 does not appear,
  // and code 0x11 fills the last two places.
  EXPECT_EQ(Codes(s), std::string("\1\1\1\2\1\3\x11\x11", 8));
  SetU32(s, ZK_VAL_HEX, 0x12AB34CDu);
  // Each place takes four bits, the highest first, so 0x12AB34CD gives 1, 2, 10, 11, 3, 4, 12, 13.
  EXPECT_EQ(Codes(s), std::string("\1\2\x0A\x0B\3\4\x0C\x0D", 8));
  Set(s, ZK_VAL_PSTRING, PStr("Hello"));
  // Text is stored as ASCII from the left, padded with spaces and cut at the digit count, unlike
  // numbers, which keep their end.
  EXPECT_EQ(Codes(s), "Hello   ");
  Set(s, ZK_VAL_PSTRING, PStr("much too long"));
  EXPECT_EQ(Codes(s), "much too");
  Set(s, ZK_VAL_HEX_DIGITS, "\x12\x13\x14\x15\x16\x17\x18\x19");
  EXPECT_EQ(Codes(s), "\x12\x13\x14\x15\x16\x17\x18\x19");
  u8 text[256] = {};
  Get(s, ZK_VAL_PSTRING, text);
  // The string read back is a length byte, 8, followed by the raw codes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 9), "\x08\x12\x13\x14\x15\x16\x17\x18\x19");
  SetU32(s, ZK_VAL_U32, 0x12345);
  u16 low = 0;
  u32 whole = 0;
  Get(s, ZK_VAL_U16, &low);
  Get(s, ZK_VAL_SMPTE, &whole);
  // A 16-bit read gives the lower half of the stored 0x12345.
  EXPECT_EQ(low, 0x2345);
  EXPECT_EQ(whole, 0x12345u);
  // A float is no value of the display.
  const f32 f = 3.5f;
  Set(s, ZK_VAL_F32, &f);
  EXPECT_EQ(s->element->value, 0x12345u);
  // ASCII digits are digits in the alphanumeric mode only.
  EXPECT_EQ(_N_LC_GLYPH(N_LC_MODE_ALPHA, '8'), 127);
  EXPECT_EQ(_N_LC_GLYPH(N_LC_MODE_NUMERIC, '8'), 0);
  // 760 does not fit into seven bits: letters use segments beyond the seven of a digit, so glyph
  // masks need 16 bits.
  EXPECT_EQ(_N_LC_GLYPH(N_LC_MODE_ALPHA, 'M'), 760);
  EXPECT_EQ(_N_LC_GLYPH(N_LC_MODE_ALPHA, 200), 0);
}

TEST_F(LcdTest, SeparatorsBlinkWithTheFramesOrTheBlinkPhase) {
  SMPTE_SET_FORMAT(SMPTE_TB_25);
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  ap.blinkTick = 0;  // the phase turns at the first idle, then each second
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 420}, N_LC_MODE_TIME, 8);
  N_Lcd* date = Lcd(11, Rect{200, 120, 240, 420}, N_LC_MODE_DATE, 8);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(date, nullptr);
  u8 on = 1;
  ZK_ELEMENT_SET_PROPERTY(w, 10, 29, &on);
  SetU32(s, ZK_VAL_SMPTE, SMPTE_MAKE(10, 0, 0, 20));
  ZK_ELEMENT_DRAW(s->element);
  EXPECT_EQ(ReadSeparators(s), "...");
  // With 25 frames a second the dots are lit through frame 12 and dark from 13 on. The idle pass
  // may paint inside this box only.
  const Rect separators = Union(s->separators, s->separatorCount);
  struct Step {
    u32 frames;
    const char* shown;
  } steps[] = {{5, ":::"}, {12, ":::"}, {13, "..."}, {24, "..."}, {0, ":::"}};
  for (const Step& st : steps) {
    // The digits change by the value only; the idle pass redraws the dots alone.
    SetU32(s, ZK_VAL_SMPTE, SMPTE_MAKE(10, 0, 0, st.frames));
    const auto before = Snap();
    // 17 milliseconds let the idle pass see a new moment, while all five steps together stay far
    // below the second at which the shared phase turns.
    PLAT_CLOCK_FAKE_ADVANCE(17000);
    _ZK_WIND_IDLE_ALL();
    EXPECT_EQ(ReadSeparators(s), st.shown) << st.frames;
    const Rect changed = Changed(before, Snap());
    // No change at all is fine too, as from frame 5 to 12, where the dots stay lit.
    EXPECT_TRUE(Empty(changed) || Inside(changed, separators)) << st.frames;
  }
  // The other modes follow the window module's phase, which turns each second.
  ZK_ELEMENT_SET_PROPERTY(w, 11, 29, &on);
  _ZK_WIND_IDLE_ALL();
  // Read after an idle pass, so the phase compared with the display is the settled one; one
  // further second must flip both.
  const u8 phase = ap.blinkPhase;
  EXPECT_EQ(date->blinkPhase, phase);
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_NE(ap.blinkPhase, phase);
  EXPECT_EQ(date->blinkPhase, ap.blinkPhase);
}

TEST_F(LcdTest, SmoothDrawingShowsTheSameDigits) {
  // `ap` is shared by all tests in the program, so the setting is put back at the end.
  const u8 saved = ap.drawThroughCG;
  ap.drawThroughCG = 1;
  smooth = true;
  N_Lcd* s = Lcd(10, Rect{120, 120, 170, 420}, N_LC_MODE_TIME, 8);
  ASSERT_NE(s, nullptr);
  SetU32(s, ZK_VAL_SMPTE, SMPTE_MAKE(23, 45, 6, 17));
  ZK_ELEMENT_DRAW(s->element);
  EXPECT_EQ(Read(s), "23450617");
  EXPECT_EQ(ReadSeparators(s), ":::");
  WritePng("zk-lcd-smooth.png");
  ap.drawThroughCG = saved;
}

TEST_F(LcdTest, ADisplayAcrossTwoScreensShowsOnBoth) {
  Screens({{1920, 1080, 32}, {1920, 1080, 32}});
  // Places the view so that 240 of its pixels lie on the first screen. The eight digits are 216 /
  // 8 = 27 wide, which puts the fifth at 228 to 255, across the border.
  ZK_VIEW_SET_POS_EXTENDED(w->view, 1920 - 240, 100, 0);
  ZK_DESKTOP_APPLY_TO_VIEW(w->view);
  N_Lcd* s = Lcd(10, Box(8), N_LC_MODE_NUMERIC, 8);
  ASSERT_NE(s, nullptr);
  // The screens meet at local x 240, inside the fifth digit.
  ASSERT_LT(s->digits[4].left, 240);
  ASSERT_GT(s->digits[4].right, 240);
  SetU32(s, ZK_VAL_U32, 12345678);
  ZK_ELEMENT_DRAW(s->element);
  EXPECT_EQ(Read(s), "12345678");
  // Changes the last digit alone, which lies wholly on the second screen, so the partial redraw is
  // checked there too.
  SetU32(s, ZK_VAL_U32, 12345670);
  EXPECT_EQ(Read(s), "12345670");
}

TEST_F(LcdTest, DisposeFreesThePensOnce) {
  // Walks the global pen list. A display adds three pens, lit, unlit and background, and killing
  // its element must take exactly those out again.
  auto count = [] {
    size_t n = 0;
    for (ZK_PEN* p = gPENS; p; p = p->next) ++n;
    return n;
  };
  const size_t before = count();
  N_Lcd* s = Lcd(10, Rect{120, 120, 160, 300}, N_LC_MODE_NUMERIC, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(count(), before + 3);
  ZK_ELEMENT_KILL(w, s->element);
  EXPECT_EQ(count(), before);
  // Index 99 has no element to attach to, so the display is refused.
  EXPECT_EQ(N_LC_INIT(nullptr, w, 99, 0, 4, nullptr, 0), nullptr);
}

// Paints a sheet to look at: variant 0 in the left column, variant 2 in the right, one row for
// each mode. The checks cover creation and writing the picture, not its looks.
TEST_F(LcdTest, PictureOfEveryModeAndScheme) {
  SMPTE_SET_FORMAT(SMPTE_TB_25);
  DT_DATE d{};
  d.year = 2007;
  d.month = 12;
  d.day = 25;
  DT_DATE_TO_GDN(&d);
  const ZKT when{SMPTE_MAKE(10, 0, 0, 0), d.gdn};
  u16 index = 10;
  for (u16 variant : {0, 2}) {
    for (u8 mode = 0; mode < 4; ++mode) {
      const i16 top = i16(30 + mode * 90), left = i16(variant ? 360 : 110);
      static const char* titles[4] = {"Counter", "Timecode", "Date", "Text"};
      N_Lcd* s = Lcd(index, Rect{top, left, i16(top + 44), i16(left + 250)}, mode, 8, nullptr, u16(1 + (mode & 1)),
                     titles[mode], variant);
      ASSERT_NE(s, nullptr);
      switch (mode) {
        case N_LC_MODE_NUMERIC: SetU32(s, ZK_VAL_U32, 1234567); break;
        case N_LC_MODE_TIME: SetU32(s, ZK_VAL_SMPTE, when.time); break;
        case N_LC_MODE_DATE: Set(s, ZK_VAL_ZKT, &when); break;
        default: Set(s, ZK_VAL_PSTRING, PStr("VU 2 <X>")); break;
      }
      ZK_ELEMENT_DRAW(s->element);
      ++index;
    }
  }
  // Element 10 is the counter at the top left, disabled last so that the sheet shows that look as
  // well.
  ZK_ELEMENT_SETSTATE(w, 10, 0);
  WritePng("zk-lcd.png");
}

}  // namespace
}  // namespace zktest
