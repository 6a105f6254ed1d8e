// Icon buttons, image buttons, pictures and the static items on the headless
// window manager: creation from their resources, the image a value shows,
// press feedback, layout, progress drawing and the pixels of a dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/button/button.h"
#include "gui/widget/widget.h"
#include "gui/wind_fixture.h"
#include "platform/screen/screen.h"

namespace {

using namespace zktest;

// One entry feeds two places: a PNG painted in this colour and a resource line with the same id
// that names that PNG.
struct Solid {
  u16 id;
  const char* type;  // "cicn" or "PICT"
  i16 width, height;
  CV_RGB color;
};
// Solid images whose colour tells which one was drawn.
const Solid kImages[] = {
    {7001, "cicn", 16, 16, {0xFFFF, 0, 0}},          // off
    {7002, "cicn", 16, 16, {0x8080, 0, 0x8080}},     // off disabled
    {7003, "cicn", 16, 16, {0, 0xFFFF, 0}},          // on
    {7004, "cicn", 16, 16, {0, 0x8080, 0}},          // on disabled
    {7005, "cicn", 16, 16, {0, 0, 0xFFFF}},          // pressed
    {7010, "cicn", 16, 16, {0xFFFF, 0xFFFF, 0}},     // a lone icon
    {7101, "PICT", 20, 12, {0x6464, 0x6464, 0x6464}},
};

// Tests rely on the item order of DITL 700: the icon is element 1 and the check box element 2.
// GSSB 700 lists its five icons in the order of kImages: off, off disabled, on, on disabled,
// pressed.
const char* kWidgetResources =
    "DLOG 700\n  rect 100 100 300 440\n  ditl 700\n  title \"Widgets\"\n"
    "DITL 700\n"
    "  icon 10 10 42 42 7010\n"
    "  check 60 20 76 120 \"Inside\"\n"
    "GSSB 700\n  be16 7001 7002 7003 7004 7005\n"
    "ZEQB 800\n  be16 7001 7003 0 0 1 0 0 0\n"
    "ZEQB 801\n  be16 7101 0 0 0 1 0 1 1\n"
    "ZEQB 802\n  be16 7101 0 0 0 0 0 0 1\n";

class WidgetTest : public WindTest {
 protected:
  static void SetUpTestSuite() {
    std::string text = std::string(kWindResources) + kWidgetResources;
    for (const Solid& s : kImages) {
      const std::string file = "solid/" + std::to_string(s.id) + ".png";
      // The file name must follow the same rule as in the callback below, or the packer looks for
      // an image that was never painted. A PICT entry names its file with "png", a cicn entry with
      // "file".
      text += std::string(s.type) + " " + std::to_string(s.id) + "\n  " +
              (std::string(s.type) == "PICT" ? "png " : "file ") + file + "\n";
    }
    // PackResources runs this callback after linking the application's resources into its
    // temporary source folder and before it starts the packer, so the images exist by the time the
    // resource text refers to them.
    PackResources(text, [](const std::filesystem::path& src) {
      std::filesystem::create_directories(src / "solid");
      for (const Solid& s : kImages) {
        CANVAS* c = CV_NEW(s.width, s.height, 6);
        CV_SET_FORE(c, s.color);
        CV_PAINT_RECT(c, CV_BOUNDS(c));
        CV_WRITE_PNG(c, (src / "solid" / (std::to_string(s.id) + ".png")).c_str());
        CV_DISPOSE(&c);
      }
    });
  }
  // The base goes first because it opens the packed resources, initialises the window module and
  // sets the plain test hooks. The application's hooks are installed on top of that.
  void SetUp() override {
    WindTest::SetUp();
    ZKGUI_BUT_INSTALL();
    ZKGUI_WIDGET_INSTALL();
  }
  // The base kills the remaining windows first, while their elements still have the hooks they
  // were created with. Clearing the hooks earlier would leave those elements without them during
  // disposal.
  void TearDown() override {
    WindTest::TearDown();
    for (u16 t : {6, 7, 9, 10, 11, 24, 25}) ZK_ELEMENT_SET_TYPE_HOOK(t, nullptr);
  }

  static ZKWIND* Window() {
    ZKWIND* w = Make(700, ZK_VIEW_FLAG_DOCUMENT);
    EXPECT_NE(w, nullptr);
    if (w) ZK_WIND_SHOW(w);
    return w;
  }
  // Rect is ordered top, left, bottom, right, but Pixel takes the horizontal coordinate first. A
  // rect of 10 10 42 42 is sampled at (26, 26).
  static CV_RGB Middle(ZKWIND* w, ZKELEMENT* e) {
    return Pixel(w, i16((e->rect.left + e->rect.right) / 2), i16((e->rect.top + e->rect.bottom) / 2));
  }
  // Keeps the high byte of each 16-bit channel, so {0x8080, 0, 0x8080} becomes 0x800080.
  static u32 Hex(CV_RGB c) { return (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | u32(c.blue >> 8); }
  static u32 Hex(RGBColor c) { return Hex(CV_RGB{c.red, c.green, c.blue}); }
  // The pens lie in groups of three states per kind, so kind 7 in state 1 is entry 22. Reading
  // expected colours from the pens keeps the tests independent of the actual colours.
  static u32 PenHex(int kind, int state) { return Hex(gVIEWPENS[3 * kind + state]->attr.color); }
  // For icons, image buttons and pictures, value carries the resource id. A null title is passed
  // on as null rather than as an empty string, which the untitled group box case depends on.
  static ZKELEMENT* Add(ZKWIND* w, u16 type, Rect r, u16 value, const char* title = nullptr) {
    return ZK_ELEMENT_ADD(w, type, 0, &r, value, title ? PStr(title) : nullptr, 0);
  }
  static void Press(ZKWIND* w, ZKELEMENT* e) {
    // Point takes the vertical coordinate first, the reverse of Pixel. Click works with global
    // points, hence the conversion below.
    Point c{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, c, &g);
    Click(g);
  }
};

TEST_F(WidgetTest, IconButtonsShowTheIconOfTheirValueAndState) {
  struct Case {
    const char* name;
    u16 type, id;
    bool framed;
    // The rows use 0 for off, 1 for on, 2 for mixed, 3 for pressed and 4 for pressed while on. The
    // row with 4 is also disabled and expects the disabled off icon.
    u32 value;
    bool enabled;
    u32 want;    // the colour in the middle
    bool dimmed;
  } cases[] = {
      {"one colour icon", 100, 7010, false, 0, true, 0xFFFF00, false},
      {"one colour icon disabled", 100, 7010, false, 0, false, 0xFFFF00, true},
      {"icon set off", 4, 700, false, 0, true, 0xFF0000, false},
      {"icon set off disabled", 4, 700, false, 0, false, 0x800080, false},
      {"icon set on", 4, 700, false, 1, true, 0x00FF00, false},
      {"icon set on disabled", 4, 700, false, 1, false, 0x008000, false},
      {"icon set pressed", 4, 700, false, 3, true, 0x0000FF, false},
      {"icon set mixed falls back to off", 4, 700, false, 2, true, 0xFF0000, false},
      {"icon set pressed while on", 4, 700, false, 4, false, 0x800080, false},
      {"no set: one framed icon", 4, 7010, true, 0, true, 0xFFFF00, false},
      {"no set: dimmed when disabled", 4, 7010, true, 0, false, 0xFFFF00, true},
  };
  for (const Case& c : cases) {
    ZKWIND* w = Window();
    ZKELEMENT* e = Add(w, c.type, Rect{100, 100, 130, 140}, c.id);
    ASSERT_NE(e, nullptr) << c.name;
    // Both type numbers in the table, 100 and 4, must end up as this one element type.
    EXPECT_EQ(e->type, ZK_ELEM_ICON_BUTTON);
    EXPECT_EQ((e->flags & ZK_ELEM_STYLE_MASK) != 0, c.framed) << c.name;
    EXPECT_EQ(e->cursor, 0);
    // Value and flags are written straight into the element, which draws nothing, so the refresh
    // below has to come after both.
    e->value = c.value;
    if (!c.enabled) e->flags &= ~ZK_ELEM_ENABLED;
    ZK_VIEW_REFRESH(w->view);
    const i16 mh = i16((e->rect.left + e->rect.right) / 2), mv = i16((e->rect.top + e->rect.bottom) / 2);
    // Dimming greys every other pixel of the icon's area.
    const u32 a = Hex(Pixel(w, mh, mv)), b = Hex(Pixel(w, i16(mh + 1), mv));
    // The inequality of the two tests is an exclusive or: exactly one of the two neighbours must
    // keep the icon's colour. Undimmed icons match at both pixels and fully greyed ones at
    // neither, so both would fail.
    if (c.dimmed) {
      EXPECT_TRUE((a == c.want) != (b == c.want)) << c.name << std::hex << " " << a << " " << b;
    } else {
      EXPECT_EQ(a, c.want) << c.name;
      EXPECT_EQ(b, c.want) << c.name;
    }
    ZK_WIND_KILL(w);
  }
}

TEST_F(WidgetTest, TheDialogItemIconIsOneUnframedIcon) {
  ZKWIND* w = Window();
  ZKELEMENT* e = Elem(w, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, ZK_ELEM_ICON_BUTTON);
  EXPECT_EQ(e->flags & ZK_ELEM_STYLE_MASK, 0u);
  ZK_VIEW_REFRESH(w->view);
  EXPECT_EQ(Hex(Middle(w, e)), 0xFFFF00u);
}

TEST_F(WidgetTest, ImageButtonsComeFromTheirImageSet) {
  ZKWIND* w = Window();
  // Creating the element must fail and return null when no ZEQB resource has the id.
  EXPECT_EQ(Add(w, ZK_ELEM_IMAGE_BUTTON, Rect{100, 10, 140, 60}, 899), nullptr) << "no image set";
  // Set 800 shrinks the given 50 by 40 rect to its 16 by 16 icon. Set 801 ends up 4 larger both
  // ways than its 20 by 12 picture, and 802 keeps the given size with the same picture.
  struct Case {
    u16 id;
    i16 width, height;
    bool framed;
    u16 variant;
  } cases[] = {{800, 16, 16, false, 0}, {801, 24, 16, true, 0}, {802, 50, 40, false, 1}};
  for (const Case& c : cases) {
    ZKELEMENT* e = Add(w, ZK_ELEM_IMAGE_BUTTON, Rect{100, 10, 140, 60}, c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(e->rect.right - e->rect.left, c.width) << c.id;
    EXPECT_EQ(e->rect.bottom - e->rect.top, c.height) << c.id;
    EXPECT_EQ((e->flags & ZK_ELEM_STYLE_MASK) != 0, c.framed) << c.id;
    EXPECT_EQ(e->variant, c.variant) << c.id;
    EXPECT_EQ(e->link, 0);
    ZK_ELEMENT_KILL(w, e);
  }
}

TEST_F(WidgetTest, PressingAnImageButtonWithoutPressedImageInvertsOrBrightens) {
  struct Case {
    u16 id;
    // Inverting 0xFF0000 gives 0x00FFFF. Brightening takes 0x64, which is 100, to 130, which is
    // 0x82.
    u32 idle, pressed;
  } cases[] = {
      {800, 0xFF0000, 0x00FFFF},  // an icon: inverted
      {801, 0x646464, 0x828282},  // a picture: 130 %
  };
  for (const Case& c : cases) {
    ZKWIND* w = Window();
    ZKELEMENT* e = Add(w, ZK_ELEM_IMAGE_BUTTON, Rect{100, 150, 140, 200}, c.id);
    ASSERT_NE(e, nullptr);
    ZK_VIEW_REFRESH(w->view);
    EXPECT_EQ(Hex(Middle(w, e)), c.idle) << c.id;
    std::vector<u32> seen;
    // The pressed look is gone once Press returns, so the pixel is read while the window handles
    // the pressed message. Returning 0 lets the standard handling go on.
    gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
      if (m == ZK_WMSG_PRESSED) seen.push_back(Hex(Middle(w, e)));
      return 0;
    };
    // Drops the messages from creation and drawing, so the hit count below covers this press
    // alone.
    gWind.wind.clear();
    Press(w, e);
    // The lambda refers to locals of this loop pass, so it must be removed before they go out of
    // scope and before killing the window sends more messages.
    gWind.onWind = nullptr;
    ASSERT_EQ(seen.size(), 1u) << c.id;
    EXPECT_EQ(seen[0], c.pressed) << c.id;
    EXPECT_EQ(Hex(Middle(w, e)), c.idle) << c.id;
    EXPECT_EQ(gWind.Count(ZK_WMSG_HIT), 1u);
    ZK_WIND_KILL(w);
  }
}

TEST_F(WidgetTest, PicturesLoadReplaceAndFollowTheirState) {
  ZKWIND* w = Window();
  EXPECT_EQ(Add(w, ZK_ELEM_PICTURE, Rect{100, 10, 112, 30}, 7999), nullptr) << "no picture";
  ZKELEMENT* e = Add(w, ZK_ELEM_PICTURE, Rect{100, 10, 112, 30}, 7101);
  ASSERT_NE(e, nullptr);
  ZK_VIEW_REFRESH(w->view);
  EXPECT_EQ(Hex(Middle(w, e)), 0x646464u);
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, e->index, 11, 3301);
  // There is no refresh after the property is set, so setting it must itself have redrawn the
  // picture.
  EXPECT_NE(Hex(Middle(w, e)), 0x646464u) << "the new picture is drawn";
  ZK_ELEMENT_SETSTATE(w, e->index, 0);
  EXPECT_TRUE(e->flags & ZK_ELEM_NOT_TRACKABLE);
  ZK_ELEMENT_SETSTATE(w, e->index, 1);
  EXPECT_FALSE(e->flags & ZK_ELEM_NOT_TRACKABLE);
}

TEST_F(WidgetTest, StaticItemsLayOutAroundTheirTitles) {
  ZKWIND* w = Window();
  const i16 s = i16(ap.fontSizes[0]);
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  ZKGDI_SAVE save{};
  // The title is measured in the font the expected rects assume; enter and leave bracket the
  // change of text settings.
  GDI_ENTER(gdi, &save);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 1, s);
  const i16 tw = i16(GDI_GET_TEXT_WIDTH(gdi, PStr("Level")));
  GDI_LEAVE(gdi, &save);
  // With s = 12, the label's rect ends at 112 and its bounds at 116, while the titled group box
  // has bounds from 88 to 105. An untitled group box 2 high turns into a separator, and separators
  // are cut to 2 thick across their longer side.
  struct Case {
    u16 type;
    Rect given;
    const char* title;
    u16 typeAfter;
    Rect rect, bounds;
  } cases[] = {
      {ZK_ELEM_LABEL, {100, 20, 130, 200}, "Level", ZK_ELEM_LABEL,
       {100, 20, i16(100 + s), i16(20 + tw + 1)}, {99, 17, i16(100 + s + s / 3), i16(20 + tw + 3)}},
      {ZK_ELEM_GROUP_BOX, {100, 20, 160, 200}, "Level", ZK_ELEM_GROUP_BOX,
       {100, 20, 160, 200}, {i16(100 - s), 20, i16(100 + s / 3 + 1), 202}},
      {ZK_ELEM_GROUP_BOX, {100, 20, 102, 200}, nullptr, ZK_ELEM_SEPARATOR,
       {100, 20, 102, 200}, {100, 20, 102, 202}},
      {ZK_ELEM_SEPARATOR, {100, 20, 105, 200}, "Level", ZK_ELEM_SEPARATOR,
       {100, 20, 102, 200}, {i16(100 - s), 20, i16(102 + s / 4), 202}},
      {ZK_ELEM_SEPARATOR, {100, 20, 160, 24}, nullptr, ZK_ELEM_SEPARATOR,
       {100, 20, 160, 22}, {100, 20, 162, 22}},
      {ZK_ELEM_PROGRESS, {100, 20, 110, 200}, nullptr, ZK_ELEM_PROGRESS,
       {100, 20, 110, 200}, {98, 18, 112, 202}},
  };
  for (const Case& c : cases) {
    ZKELEMENT* e = Add(w, c.type, c.given, 0, c.title);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, c.typeAfter);
    EXPECT_TRUE(e->flags & ZK_ELEM_NOT_TRACKABLE);
    EXPECT_EQ(std::memcmp(&e->rect, &c.rect, sizeof(Rect)), 0)
        << c.type << ": " << e->rect.top << " " << e->rect.left << " " << e->rect.bottom << " " << e->rect.right;
    EXPECT_EQ(std::memcmp(&e->boundsRect, &c.bounds, sizeof(Rect)), 0)
        << c.type << ": " << e->boundsRect.top << " " << e->boundsRect.left << " " << e->boundsRect.bottom << " "
        << e->boundsRect.right;
    ZK_ELEMENT_KILL(w, e);
  }
}

TEST_F(WidgetTest, ProgressBarsClampWhenDrawnAndRedrawTheirValuePart) {
  ZKWIND* w = Window();
  ZKELEMENT* bar = Add(w, ZK_ELEM_PROGRESS, Rect{150, 20, 160, 120}, 0);
  ASSERT_NE(bar, nullptr);
  ZK_VIEW_REFRESH(w->view);
  // Row 155 is the middle of the bar, which spans 20 to 120, so columns 45 and 95 lie at 25 % and
  // 75 %.
  auto at = [&](i16 h) { return Hex(Pixel(w, h, 155)); };
  struct Case {
    f32 value, maximum;
    // The stored value is not clamped: 150 of 100 stays 150 though the bar is drawn full. A
    // maximum of 0 draws it empty, and 50 of 100 ends the fill at column 70, between the two
    // samples.
    u32 stored;
    u32 left, right;  // colours at 25 % and 75 %
  } cases[] = {
      {150, 100, 150, PenHex(0, 1), PenHex(0, 1)},
      {40, 0, 40, PenHex(7, 1), PenHex(7, 1)},
      {50, 100, 50, PenHex(0, 1), PenHex(7, 1)},
  };
  for (const Case& c : cases) {
    ZK_ELEMENT_SETBAR(w, bar->index, c.value, c.maximum);
    EXPECT_EQ(bar->value, c.stored);
    EXPECT_EQ(at(45), c.left) << c.value << "/" << c.maximum;
    EXPECT_EQ(at(95), c.right) << c.value << "/" << c.maximum;
  }
  // The whole bar uses pen 1 for what is not done, inside a raised ring.
  ZK_ELEMENT_DRAW(bar);
  EXPECT_EQ(at(95), PenHex(1, 1));
  // Row 149 is just above the bar's top edge at 150, so this pixel belongs to the ring.
  EXPECT_EQ(Hex(Pixel(w, 60, 149)), PenHex(2, 1));
}

TEST_F(WidgetTest, RemovingAGroupBoxLeavesWhatIsInside) {
  ZKWIND* w = Window();
  ZKELEMENT* box = Add(w, ZK_ELEM_GROUP_BOX, Rect{50, 10, 90, 200}, 0, "Group");
  ASSERT_NE(box, nullptr);
  // Ticking the check box gives the comparison a mark that a careless erase would remove.
  ZK_ELEMENT_SETVAL(w, 2, 1);
  ZK_VIEW_REFRESH(w->view);
  ZKELEMENT* inside = Elem(w, 2);
  // This refers into the element itself, so the check box must still exist when the second scan
  // uses it after the removal.
  const Rect& r = inside->rect;
  std::vector<u32> before;
  for (i16 y = r.top; y < r.bottom; ++y)
    for (i16 x = r.left; x < r.left + 40; ++x) before.push_back(Hex(Pixel(w, x, y)));
  EXPECT_EQ(Hex(Pixel(w, 10, 70)), PenHex(0, 1)) << "the frame's left line";
  // A point inside the 340 by 200 window but away from its items supplies the background colour.
  const u32 background = Hex(Pixel(w, 300, 190));
  ZK_WIND_REMOVE_DITL_EXTENDED(w, box->index, u16(box->index + 1), 1);
  // No refresh comes between the removal and this read, so the removal itself must have erased the
  // frame. The next check samples the bottom line, in the last row above 90.
  EXPECT_EQ(Hex(Pixel(w, 10, 70)), background);
  EXPECT_EQ(Hex(Pixel(w, 100, 89)), background);
  std::vector<u32> after;
  for (i16 y = r.top; y < r.bottom; ++y)
    for (i16 x = r.left; x < r.left + 40; ++x) after.push_back(Hex(Pixel(w, x, y)));
  EXPECT_EQ(before, after);
}

// Builds a dialog with the widgets side by side and saves it for viewing; no pixels are compared.
TEST_F(WidgetTest, DialogPicture) {
  ZKWIND* w = Window();
  Add(w, ZK_ELEM_GROUP_BOX, Rect{50, 10, 90, 200}, 0, "Options");
  Add(w, ZK_ELEM_LABEL, Rect{100, 10, 110, 100}, 0, "Level:");
  ZKELEMENT* bar = Add(w, ZK_ELEM_PROGRESS, Rect{102, 80, 112, 200}, 0);
  ZK_ELEMENT_SETBAR(w, bar->index, 60, 100);
  Add(w, ZK_ELEM_SEPARATOR, Rect{120, 10, 122, 320}, 0, "More");
  Add(w, ZK_ELEM_SEPARATOR, Rect{10, 220, 90, 222}, 0);
  Add(w, ZK_ELEM_ICON_BUTTON, Rect{135, 10, 161, 40}, 700);
  ZKELEMENT* on = Add(w, ZK_ELEM_ICON_SET, Rect{135, 50, 161, 80}, 700);
  on->value = 1;
  Add(w, ZK_ELEM_ICON_SET, Rect{135, 90, 161, 120}, 7010);
  Add(w, ZK_ELEM_IMAGE_BUTTON, Rect{135, 130, 161, 160}, 801);
  Add(w, ZK_ELEM_PICTURE, Rect{135, 180, 175, 320}, 3301);
  ZK_VIEW_REFRESH(w->view);
  // The fixed name means a later run overwrites the earlier picture.
  const std::string path = (std::filesystem::temp_directory_path() / "zk-widget-dialog.png").string();
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
  std::printf("widget dialog: %s\n", path.c_str());
}

}  // namespace
