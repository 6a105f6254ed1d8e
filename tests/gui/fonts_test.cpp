/*
 * Checks the font lists, the line heights, the smooth-text styles and the modal font chooser. One
 * test builds the lists from made-up families; the others use the installed fonts, among which
 * DejaVu Sans has to be. Text is set up, measured and drawn on a test port between GDI_ENTER and
 * GDI_LEAVE. Two globals choose the path: ap.drawThroughCG turns smooth text on, and ap.appHook
 * converts bytes for plain text. The tests put both back by hand at their end, since the next test
 * would otherwise run on the wrong path.
 */
#include "gui/fonts/fonts.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/textconv/textconv.h"
#include "gdi_fixture.h"
#include "gui/dlg_fixture.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/drw/drw.h"

using zktest::TestGdi;

namespace {

// Entry names are Pascal strings, with the length in byte 0 and the text from byte 1. A null entry
// reads as "(null)", so a failed lookup shows as a mismatch instead of a crash.
std::string name_of(const ZK_FONT_ENTRY* e) { return e ? std::string(reinterpret_cast<const char*>(e->name + 1), e->name[0]) : "(null)"; }

// Rebuilds the lists from the installed fonts when a test replaced them.
struct InstalledFontsAfter {
  // As a destructor this also runs when an ASSERT leaves the test early, so later tests that look
  // up Monaco or DejaVu Sans do not meet the made-up families.
  ~InstalledFontsAfter() {
    MEM_DISPOSE_PTR(&gFONTS);
    _ZK_FONTS_INIT();
  }
};

TEST(Fonts, ListsAreSortedOncePerFamilyWithTheClassicNames) {
  InstalledFontsAfter restore;
  const std::string longName(70, 'L');
  ZK_FONT_SOURCE src;
  src.families = {{"Zeta", 5}, {"alpha", 2}, {"DejaVu Sans", 1}, {longName, 3}};
  // DejaVu Sans has two faces, 10 and 12, and face 14 has no name. The smooth list must still show
  // the family once and hold no blank entry.
  src.faces = {{"DejaVu Sans", 10}, {"Zeta", 11}, {"DejaVu Sans", 12}, {"alpha", 13}, {"", 14}, {longName, 15}};
  _ZK_FONTS_BUILD(src);

  std::string plain, smooth;
  // Cutting names to ten characters keeps the expected string short: "DejaVu Sans" reads "DejaVu
  // San" and the seventy L's read as ten.
  for (u32 i = 0; i < gFONT_COUNT; ++i) plain += name_of(&gFONTS[i]).substr(0, 10) + "|";
  for (u32 i = 0; i < gFONT_COUNT_Q2D; ++i) smooth += name_of(&gFONTS_Q2D[i]).substr(0, 10) + "|";
  // The classic names of DejaVu Sans's stand-ins join; those of missing
  // families (the mono and serif ones) do not; "Osaka" and "Verdana" never.
  const char* want = "alpha|Arial|Charcoal|Chicago|DejaVu San|Geneva|Helvetica|LLLLLLLLLL|Lucida Gra|Zeta|";
  // The order ignores case: by byte value "alpha" would come after "Zeta", but here it stands
  // before "Arial".
  EXPECT_EQ(plain, want);
  EXPECT_EQ(smooth, want);

  // Starts at a value no entry has, so a lookup that forgot to write the index would show.
  // Counting from 0, Geneva follows alpha, Arial, Charcoal, Chicago and DejaVu Sans, hence 5.
  u32 index = 99;
  ZK_FONT_ENTRY* e = ZK_FONTS_FIND_BY_NAME(PStr("GENEVA"), &index);
  EXPECT_EQ(name_of(e), "Geneva");
  EXPECT_EQ(e->qdNumber, 1);  // stands for DejaVu Sans
  EXPECT_EQ(index, 5u);
  e = ZK_FONTS_FIND_BY_NAME(PStr("Osaka"), &index);  // a miss: the first entry
  EXPECT_EQ(name_of(e), "alpha");
  EXPECT_EQ(index, 0u);
  // An empty or null name also gives the first entry but leaves the index alone, unlike a miss,
  // which writes 0.
  index = 77;
  EXPECT_EQ(ZK_FONTS_FIND_BY_NAME(PStr(""), &index), gFONTS);
  EXPECT_EQ(ZK_FONTS_FIND_BY_NAME(nullptr, &index), gFONTS);
  EXPECT_EQ(index, 77u);
  e = ZK_FONTS_FIND_BY_NAME(PStr(longName.substr(0, 63).c_str()), &index);
  EXPECT_EQ(name_of(e), longName.substr(0, 63));  // cut to 63 characters, found by its cut name

  ap.drawThroughCG = 1;
  e = ZK_FONTS_FIND_BY_NAME(PStr("dejavu sans"), nullptr);
  EXPECT_EQ(e->atsuId, 10u);  // the first of the family's faces
  EXPECT_EQ(ZK_FONTS_FIND_BY_NAME(PStr("Helvetica"), nullptr)->atsuId, 10u);
  ap.drawThroughCG = 0;
  EXPECT_EQ(ZK_FONTS_SELECT(PStr("Zeta")), nullptr);  // no GUI: the dialog cannot run
}

TEST(Fonts, InstalledFamiliesAndHeights) {
  ZK_FONT_ENTRY* sans = ZK_FONTS_FIND_BY_NAME(PStr("DejaVu Sans"), nullptr);
  ASSERT_EQ(name_of(sans), "DejaVu Sans");
  EXPECT_EQ(ZK_FONTS_FIND_BY_NAME(PStr("Geneva"), nullptr)->qdNumber, sans->qdNumber);
  EXPECT_EQ(name_of(ZK_FONTS_FIND_BY_NAME(PStr("Monaco"), nullptr)), "Monaco");
  // Strictly less, so this proves that no name is listed twice as well as the order.
  for (u32 i = 1; i < gFONT_COUNT; ++i) EXPECT_LT(STR_COMPARE(gFONTS[i - 1].name, gFONTS[i].name), 0);

  // Without an entry the height is the size plus a fifth, cut to a whole number: 10 gives 12, and
  // 9 gives 10.8 and so 10.
  EXPECT_EQ(ZK_FONTS_GET_HEIGHT(nullptr, 10), 12);
  EXPECT_EQ(ZK_FONTS_GET_HEIGHT(nullptr, 9), 10);
  TestGdi g(10, 10);
  ZKGDI_SAVE s{};
  GDI_ENTER(&g, &s);
  GDI_SET_TEXT_SPECS(&g, PStr("Geneva"), 0, 20);
  i32 a = 0, d = 0;
  TX_METRICS(TX_SPEC{sans->qdNumber, 0, 20}, &a, &d);
  EXPECT_EQ(ZK_FONTS_GET_HEIGHT(sans, 99), a + d);  // the port's font, not the size given
  EXPECT_GT(a + d, 20);
  ap.drawThroughCG = 1;
  // On the smooth path the metrics are not used: 20 plus a fifth is 24.
  EXPECT_EQ(ZK_FONTS_GET_HEIGHT(sans, 20), 24);
  ap.drawThroughCG = 0;
  GDI_LEAVE(&g, &s);
}

TEST(Fonts, StyleAttributesAndLayouts) {
  ZK_ATSU_STYLE* st = nullptr;
  ASSERT_EQ(ZK_FONTS_ATSU_STYLE_CREATE(&st), 1);
  // Style bits: 1 bold, 2 italic, 4 underline, 32 condensed, 64 extended.
  const i16 all = 1 | 2 | 4 | 32 | 64, none = 0, size = 18;
  EXPECT_EQ(ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(st, PStr("DejaVu Serif"), &all, &size, nullptr), 1);
  EXPECT_TRUE(st->bold && st->italic && st->underline && st->condensed && st->extended);
  // The style keeps its size as 16.16 fixed point, so 18 is stored as 1179648.
  EXPECT_EQ(st->size, 18 << 16);
  u32 serif = st->fontId;
  EXPECT_NE(serif, 0u);
  // An unknown name still answers 1, and the style bits of the same call are applied. Only a null
  // style answers 0.
  EXPECT_EQ(ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(st, PStr("No Such Family"), &none, nullptr, nullptr), 1);
  EXPECT_EQ(st->fontId, serif);  // an unlisted name sets nothing
  EXPECT_FALSE(st->bold || st->italic || st->underline || st->condensed || st->extended);
  EXPECT_EQ(ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(nullptr, nullptr, &none, nullptr, nullptr), 0);

  CANVAS* c = CV_NEW(4, 4, 9);
  // Empty text or a null canvas pointer gives no layout, so a caller has to be ready for null.
  EXPECT_EQ(ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(st, &c, PStr("")), nullptr);
  EXPECT_EQ(ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(st, nullptr, PStr("x")), nullptr);
  ZK_ATSU_LAYOUT* l = ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(st, &c, PStr("\x80"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text[0], 0x20AC);  // Windows Latin-1 on the smooth path
  // The layout goes before the canvas and the style it was made with. Disposing takes the address
  // of the pointer and clears it.
  ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(&l);
  EXPECT_EQ(l, nullptr);
  CV_DISPOSE(&c);
  ZK_FONTS_ATSU_STYLE_DISPOSE(&st);
  EXPECT_EQ(st, nullptr);
}

// The application hook of the shell for message 17: Windows Latin-1 to
// Mac Roman into a buffer of its own.
u8 gConverted[256];
u32 gHookCalls = 0;
// Parameter p4 is the byte count and p5 the address of the caller's text pointer, which is
// redirected to the converted bytes. Other messages and a null p5 are neither handled nor counted.
u32 ToMac(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t p4, uintptr_t p5) {
  if (message != 17 || !p5) return 0;
  ++gHookCalls;
  auto** text = reinterpret_cast<u8**>(p5);
  u32 n = u32(p4);
  // The conversion works through the addresses of block and length, so it gets a heap copy and the
  // caller's bytes stay as they were.
  u8* block = static_cast<u8*>(MEM_COPY_MEM(*text, n, 0));
  CONV_TXT_WIN2MAC(&block, &n, 0);
  // The result has to outlive this call, so it moves to the static buffer before the block is
  // freed. The 256 bytes hold the longest Pascal text, 255 characters, and the next call
  // overwrites them.
  std::memcpy(gConverted, block, n);
  MEM_DISPOSE_PTR(&block);
  *text = gConverted;
  return 0;
}

TEST(Fonts, PlainWidthIsThePenAdvanceOfTheDrawnBytes) {
  CONV_TXT_INIT();
  for (bool hook : {false, true}) {
    ap.appHook = hook ? ToMac : nullptr;
    for (const char* face : {"Geneva", "Times", "Courier"})
      for (i16 style : {0, 1, 2, 4, 32, 64}) {
        for (const char* text : {"Hello, world", "Caf\xE9 \xD6l \xE0 la cr\xE8me", "\x80 99"}) {
          TestGdi g(300, 40);
          ZKGDI_SAVE s{};
          GDI_ENTER(&g, &s);
          GDI_SET_TEXT_SPECS(&g, PStr(face), style, 14);
          DRW_MOVETO(&g, 7, 30);
          const i32 width = GDI_GET_TEXT_WIDTH(&g, PStr(text));
          // Read after measuring, so that only the hook calls made by drawing are counted: one per
          // string.
          u32 calls = gHookCalls;
          DRW_STRING(&g, PStr(text));
          EXPECT_EQ(gHookCalls, calls + (hook ? 1 : 0));
          // The pen started at 7, so what it gained must equal the width measured beforehand.
          EXPECT_EQ(g.gdi.penPos.h - 7, width) << face << " " << style << " " << text;
          EXPECT_EQ(g.gdi.penPos.v, 30);
          GDI_LEAVE(&g, &s);
        }
      }
  }
  // With the hook, an accented Latin-1 letter is drawn and measured as that
  // letter: "\xE9" measures as "e" with its accent, not as Mac Roman's E-grave.
  ap.appHook = ToMac;
  TestGdi g(50, 50);
  ZKGDI_SAVE s{};
  GDI_ENTER(&g, &s);
  GDI_SET_TEXT_SPECS(&g, PStr("Geneva"), 0, 30);
  TX_SPEC spec = _ZK_FONTS_PORT_SPEC(g.canvas);
  // These are Unicode values. Byte 0xE9 is e-acute in Latin-1 but E-grave, U+00C8, in Mac Roman.
  const u32 eAcute = 0xE9, eGrave = 0xC8;
  EXPECT_EQ(GDI_GET_TEXT_WIDTH(&g, PStr("\xE9")), TX_MEASURE(spec, &eAcute, 1));
  // Were both letters equally wide, the check above could not tell a right conversion from a wrong
  // one.
  EXPECT_NE(TX_MEASURE(spec, &eAcute, 1), TX_MEASURE(spec, &eGrave, 1));
  GDI_LEAVE(&g, &s);
  ap.appHook = nullptr;
}

TEST(Fonts, SmoothStringsMoveThePenByTheImageWidthPlusTwo) {
  TestGdi g(200, 40);
  ap.drawThroughCG = 1;
  ZKGDI_SAVE s{};
  GDI_ENTER(&g, &s);
  GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
  GDI_SET_TEXT_SPECS(&g, PStr("Helvetica"), 0, 16);
  DRW_MOVETO(&g, 10, 30);
  const i32 right = GDI_GET_TEXT_WIDTH(&g, PStr("Width"));
  ZK_ATSU_LAYOUT* l =
      ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(static_cast<ZK_ATSU_STYLE*>(g.gdi.atsuStyle), &g.gdi.cg, PStr("Width"));
  Rect image{};
  ZK_FONTS_ATSU_MEASURE_TEXT_IMAGE(l, &image);
  ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(&l);
  // The measured width is the image's right edge, not its extent. With edges 1 and 40, say, it
  // would be 40, while the pen would move 39 + 2 = 41.
  EXPECT_EQ(right, image.right);
  DRW_STRING(&g, PStr("Width"));
  EXPECT_EQ(g.gdi.penPos.h, 10 + (image.right - image.left) + 2);
  GDI_LEAVE(&g, &s);
  ap.drawThroughCG = 0;
  // The text took the pen's colour and stands above the baseline row.
  bool above = false, below = false;
  // The baseline is row 30 and "Width" has no descenders, so bright pixels may appear in rows 0 to
  // 29 only.
  for (int v = 0; v < 40; ++v)
    for (int x = 0; x < 200; ++x)
      if (g.at(x, v).red > 0x8000) (v < 30 ? above : below) = true;
  EXPECT_TRUE(above);
  EXPECT_FALSE(below);
}

TEST(Fonts, TextSheetForAPerson) {
  // Three families in four styles, each line drawn plain and smooth.
  const char* families[] = {"Geneva", "Times", "Courier"};
  const i16 styles[] = {0, 1, 2, 4};
  const char* label[] = {"plain", "bold", "italic", "underline"};
  static const i16 kSize = 16;
  // Twelve rows of 26 pixels: the last baseline is at 26 + 26 * 11 = 312, which leaves 10 rows for
  // descenders.
  TestGdi g(720, 12 * 26 + 10);
  CONV_TXT_INIT();
  ap.appHook = ToMac;  // as the shell's hook converts for the plain path
  for (u8 smooth : {0, 1}) {
    ap.drawThroughCG = smooth;
    ZKGDI_SAVE s{};
    GDI_ENTER(&g, &s);
    if (!smooth) {
      GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
      Rect all = g.gdi.bounds;
      // Painted in the plain pass only, which comes first; painting again would wipe out the left
      // column.
      DRW_PAINT_RECT(&g, &all);
    }
    GDI_SET_FORE_RGB(&g, 0, 0, smooth ? 0x9000 : 0);
    int row = 0;
    for (const char* f : families)
      for (int k = 0; k < 4; ++k, ++row) {
        GDI_SET_TEXT_SPECS(&g, PStr(f), styles[k], 16);
        if (smooth) ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(static_cast<ZK_ATSU_STYLE*>(g.gdi.atsuStyle), PStr(f), &styles[k], &kSize, nullptr);
        DRW_MOVETO(&g, i16(smooth ? 370 : 10), i16(26 + 26 * row));
        std::string t = std::string(f) + " " + label[k] + ": Caf\xE9 \xE0 1080i";
        DRW_STRING(&g, PStr(t.c_str()));
      }
    GDI_LEAVE(&g, &s);
  }
  ap.drawThroughCG = 0;
  ap.appHook = nullptr;
  auto d = std::filesystem::temp_directory_path() / "zk-gfx-test";
  std::filesystem::create_directories(d);
  std::string path = (d / "text-styles.png").string();
  // Only the writing of the picture is checked; its look is left to the person.
  ASSERT_EQ(CV_WRITE_PNG(g.canvas, path.c_str()), 1);
  std::printf("text in three families and four styles: %s\n", path.c_str());
}

// The font chooser: the standard list dialog over the current list, with the
// current font chosen when it opens.
class FontChooser : public zktest::DlgTest {
 protected:
  void SetUp() override {
    DlgTest::SetUp();
    N_SL_INSTALL();
    N_RV_INSTALL();
  }
};

TEST_F(FontChooser, OpensOnTheCurrentFontAndAnswersTheChosenOne) {
  u32 count = 0, monaco = 0;
  ASSERT_NE(ZK_FONTS_FIND_BY_NAME(PStr("Monaco"), &monaco), nullptr);
  count = gFONT_COUNT;
  // The "one row down" case needs an entry after Monaco.
  ASSERT_GT(count, monaco + 1);
  struct Case {
    const char* what;
    const char* current;
    std::vector<u16> keys;
    const ZK_FONT_ENTRY* expected;
  } cases[] = {
      {"the current font", "Monaco", {13}, &gFONTS[monaco]},
      {"one row down", "Monaco", {31, 13}, &gFONTS[monaco + 1]},
      {"an unknown font starts at the first", "No Such Font", {13}, &gFONTS[0]},
      {"cancelled", "Monaco", {27}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Queued before the call below, which blocks until the dialog closes. Key 13 is Return, 31 the
    // down arrow and 27 Escape.
    Then([&] {
      ASSERT_NE(Running(), nullptr);
      for (u16 k : c.keys) Key(k);
    });
    // Compares addresses within gFONTS, so the list must not be rebuilt while the cases run.
    EXPECT_EQ(ZK_FONTS_SELECT(PStr(c.current)), c.expected);
  }
}

}  // namespace

