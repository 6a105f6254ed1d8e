/*
 * Checks text measuring and drawing against the installed fonts, which have to include the DejaVu
 * families. Widths are compared with each other, narrower or wider, rather than with fixed
 * numbers, so the tests do not hang on one font build. Family numbers and font ids start at 1, and
 * looking up an unknown family gives 0.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Makes one code point of each byte, so it suits ASCII literals only; UTF-8 sequences would come
// apart.
std::vector<uint32_t> u(const char* s) {
  std::vector<uint32_t> v;
  for (; *s; ++s) v.push_back(uint8_t(*s));
  return v;
}

TEST(Text, FamiliesAreListedOnceAndNumbered) {
  ASSERT_GT(TX_FAMILY_COUNT(), 0u);
  std::set<std::string> seen;
  for (uint32_t n = 1; n <= TX_FAMILY_COUNT(); ++n) {
    std::string name = TX_FAMILY_NAME(int16_t(n));
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(TX_FAMILY_NUMBER(name.c_str()), int16_t(n));
  }
  EXPECT_EQ(TX_FAMILY_NUMBER("No Such Family"), 0);
  EXPECT_EQ(std::string(TX_FAMILY_NAME(TX_DEFAULT_FAMILY())), "DejaVu Sans");
  // Several faces of one family, each knowing its family's number.
  int sansFaces = 0;
  for (uint32_t id = 1; id <= TX_FONT_COUNT(); ++id) {
    const TX_FONT* f = TX_FONT_GET(id);
    EXPECT_EQ(std::string(TX_FAMILY_NAME(f->familyNumber)), f->family);
    sansFaces += f->family == "DejaVu Sans";
  }
  EXPECT_GT(sansFaces, 1);
  EXPECT_EQ(TX_FONT_GET(0), nullptr);
}

TEST(Text, MetricsAndAdvancesFollowSizeAndStyle) {
  const int16_t sans = TX_FAMILY_NUMBER("DejaVu Sans"), mono = TX_FAMILY_NUMBER("DejaVu Sans Mono");
  ASSERT_NE(mono, 0);
  int32_t a10, d10, a20, d20;
  ASSERT_EQ(TX_METRICS(TX_SPEC{sans, 0, 10}, &a10, &d10), 1);
  TX_METRICS(TX_SPEC{sans, 0, 20}, &a20, &d20);
  EXPECT_GT(a10, d10);
  EXPECT_GT(a20 + d20, a10 + d10);
  auto ii = u("iiii"), ww = u("WWWW");
  EXPECT_LT(TX_MEASURE(TX_SPEC{sans, 0, 14}, ii.data(), 4), TX_MEASURE(TX_SPEC{sans, 0, 14}, ww.data(), 4));
  // In a fixed-width face i and W advance alike, whereas the proportional face above must tell
  // them apart.
  EXPECT_EQ(TX_MEASURE(TX_SPEC{mono, 0, 14}, ii.data(), 4), TX_MEASURE(TX_SPEC{mono, 0, 14}, ww.data(), 4));
  auto t = u("Condensed text");
  const int32_t plain = TX_MEASURE(TX_SPEC{mono, 0, 14}, t.data(), uint32_t(t.size()));
  EXPECT_LT(TX_MEASURE(TX_SPEC{mono, TX_CONDENSED, 14}, t.data(), uint32_t(t.size())), plain);  // made by scaling
  EXPECT_GT(TX_MEASURE(TX_SPEC{mono, TX_EXTENDED, 14}, t.data(), uint32_t(t.size())), plain);
  EXPECT_LT(TX_MEASURE(TX_SPEC{sans, TX_CONDENSED, 14}, t.data(), uint32_t(t.size())),
            TX_MEASURE(TX_SPEC{sans, 0, 14}, t.data(), uint32_t(t.size())));  // the installed condensed face
}

TEST(Text, DrawingAdvancesAsMeasuredAndStaysInTheClip) {
  CANVAS* c = CV_NEW(120, 30, 9);
  ASSERT_TRUE(c);
  // The sides are top, left, bottom, right: all 30 rows stay open, but columns from 40 on are
  // shut.
  const CV_RECT clip{0, 0, 30, 40};
  CV_SET_CLIP(c, &clip);
  // No letter here has a descender, so ink from the baseline row 20 down is taken as the
  // underline.
  auto t = u("Hexane xx");
  const TX_SPEC spec{0, TX_UNDERLINE, 16};
  // The advance returned covers the whole text, even the part that the clip hides.
  EXPECT_EQ(TX_DRAW(c, spec, 2, 20, t.data(), uint32_t(t.size()), CV_RGB{65535, 0, 0}, 1.0f),
            TX_MEASURE(spec, t.data(), uint32_t(t.size())));
  bool inked = false, outside = false, underline = false;
  for (int v = 0; v < 30; ++v)
    for (int h = 0; h < 120; ++h) {
      CV_RGB p;
      CV_GET_PIXEL(c, h, v, &p);
      if (!p.red) continue;
      EXPECT_EQ(p.green, 0);
      inked |= v < 20;
      underline |= v >= 20;
      outside |= h >= 40;
    }
  EXPECT_TRUE(inked);
  EXPECT_TRUE(underline);
  EXPECT_FALSE(outside);
  int32_t left, right;
  EXPECT_EQ(TX_INK_BOUNDS(spec, t.data(), uint32_t(t.size()), &left, &right), 1);
  EXPECT_GT(right, left);
  auto sp = u("   ");
  // Spaces advance the pen but leave no ink, which is reported as 0.
  EXPECT_EQ(TX_INK_BOUNDS(spec, sp.data(), 3, &left, &right), 0);
  CV_DISPOSE(&c);
}

}  // namespace
