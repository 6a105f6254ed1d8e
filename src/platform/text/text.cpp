// The text service on fontconfig (which faces exist) and FreeType (glyphs).
#include "platform/text/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Turns a font spec into an opened FreeType face and cached glyphs, from which text is measured,
// bounded and drawn. Measuring, bounds and drawing take this lock, then open() sets size and
// transform on a shared FT_Face, and cached() loads glyphs under that state. So open() must come
// before cached(), with no other open() in between. The lock guards the maps and FreeType itself;
// the font list is read without it, being built once by a static initialiser and constant
// afterwards.
std::mutex gLock;

struct Fonts {
  std::vector<TX_FONT> faces;          // id - 1
  std::vector<std::string> families;   // number - 1, sorted
  int16_t defaultFamily = 0;
};

// Scans the installed outline fonts once; faces in file order so the ids
// stay the same between runs.
const Fonts& fonts() {
  static const Fonts f = [] {
    Fonts r;
    FcConfig* cfg = FcInitLoadConfigAndFonts();
    // The empty result is kept for the whole process: font lookups then find nothing and no later
    // call scans again.
    if (!cfg) return r;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddBool(pat, FC_OUTLINE, FcTrue);
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(cfg, pat, os);
    if (set) {
      for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8 *fam = nullptr, *file = nullptr, *style = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, 0, &fam) != FcResultMatch) continue;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetString(p, FC_STYLE, 0, &style);
        TX_FONT t{};
        t.family = reinterpret_cast<const char*>(fam);
        t.file = reinterpret_cast<const char*>(file);
        t.style = style ? reinterpret_cast<const char*>(style) : "";
        // Defaults for patterns without a plain integer here: a failed FcPatternGetInteger leaves
        // its target alone. Index and slant start at 0 for the same reason.
        t.weight = FC_WEIGHT_REGULAR;
        t.width = FC_WIDTH_NORMAL;
        FcPatternGetInteger(p, FC_INDEX, 0, &t.index);
        FcPatternGetInteger(p, FC_WEIGHT, 0, &t.weight);
        FcPatternGetInteger(p, FC_SLANT, 0, &t.slant);
        FcPatternGetInteger(p, FC_WIDTH, 0, &t.width);
        r.faces.push_back(t);
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    FcConfigDestroy(cfg);
    std::sort(r.faces.begin(), r.faces.end(), [](const TX_FONT& a, const TX_FONT& b) {
      return a.file != b.file ? a.file < b.file : a.index < b.index;
    });
    for (const TX_FONT& t : r.faces) r.families.push_back(t.family);
    std::sort(r.families.begin(), r.families.end());
    r.families.erase(std::unique(r.families.begin(), r.families.end()), r.families.end());
    // The search always hits, since the families were collected from these same faces. The second
    // name in sorted order has offset 1 and so gets number 2.
    for (TX_FONT& t : r.faces)
      t.familyNumber = int16_t(std::lower_bound(r.families.begin(), r.families.end(), t.family) - r.families.begin() + 1);
    auto it = std::find(r.families.begin(), r.families.end(), "DejaVu Sans");
    r.defaultFamily = r.families.empty() ? 0 : it != r.families.end() ? int16_t(it - r.families.begin() + 1) : 1;
    return r;
  }();
  return f;
}

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) l = nullptr;
    return l;
  }();
  return lib;
}

// A face opened at a size, with the styles it has to make itself.
struct Face {
  // Borrowed from gFaces, not owned. Two Face values may share one handle, whose size and
  // transform are those of the latest open().
  FT_Face face = nullptr;
  bool bolden = false;
  FT_Matrix matrix{0x10000, 0, 0, 0x10000};
  bool transform = false;
  bool underline = false;
  int size = 0;
  uint16_t style = 0;
};

// Open faces by file and index, kept open so that the handles stay valid as keys of gFaceSizes and
// gGlyphs.
std::map<std::pair<std::string, int>, FT_Face> gFaces;
// The size each face was last set to: setting it again is not free.
std::map<FT_Face, int> gFaceSizes;
// The face picked for a family and style, by (family, style bits).
std::map<std::pair<int16_t, uint16_t>, const TX_FONT*> gPicked;

// A glyph as drawn: its advance and, once rendered, its coverage bits.
struct Glyph {
  // loaded means the advance is valid; rendered means the bitmap fields are too, though a blank
  // such as a space still has no bits.
  bool loaded = false, rendered = false;
  int32_t advance = 0;
  int32_t width = 0, rows = 0, left = 0, top = 0;
  std::vector<uint8_t> bits;  // width x rows, one byte a pixel
};
// Glyphs by face, size, style bits and character. Text is drawn from a few
// faces at a few sizes, so the cache stays small; it is emptied if a run
// ever fills it.
struct GlyphKey {
  FT_Face face;
  int size;
  uint16_t style;
  uint32_t ch;
  bool operator<(const GlyphKey& o) const {
    if (face != o.face) return face < o.face;
    if (size != o.size) return size < o.size;
    if (style != o.style) return style < o.style;
    return ch < o.ch;
  }
};
std::map<GlyphKey, Glyph> gGlyphs;
constexpr size_t kMaxGlyphs = 16384;

// The installed face of the family closest to the style.
const TX_FONT* pick(int16_t family, uint16_t face) {
  const Fonts& f = fonts();
  // Without installed fonts the default is 0, which no face carries, so the answer is null.
  if (family <= 0 || size_t(family) > f.families.size()) family = f.defaultFamily;
  const int wantWeight = (face & TX_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  const int wantWidth = (face & TX_CONDENSED) ? FC_WIDTH_CONDENSED : FC_WIDTH_NORMAL;
  const bool wantSlant = (face & TX_ITALIC) != 0;
  const TX_FONT* best = nullptr;
  long bestScore = 0;
  for (const TX_FONT& t : f.faces) {
    if (t.familyNumber != family) continue;
    // Lowest score wins. For bold upright text, an upright face of weight 180 scores 20 while a
    // bold italic scores 1000, so the right slant counts before the exact weight. Ties keep the
    // first face in file order.
    long score = std::labs(long(t.weight) - wantWeight) + 2 * std::labs(long(t.width) - wantWidth) +
                 (((t.slant != 0) != wantSlant) ? 1000 : 0);
    if (!best || score < bestScore) { best = &t; bestScore = score; }
  }
  return best;
}

bool open(const TX_SPEC& font, Face* out) {
  FT_Library lib = library();
  if (!lib) return false;
  auto picked = gPicked.find({font.family, font.face});
  if (picked == gPicked.end()) picked = gPicked.emplace(std::make_pair(font.family, font.face), pick(font.family, font.face)).first;
  const TX_FONT* t = picked->second;
  if (!t) return false;
  // A reference into the map, so FT_New_Face fills the slot directly. A failure leaves it null and
  // the next call tries again.
  FT_Face& f = gFaces[{t->file, t->index}];
  if (!f && FT_New_Face(lib, t->file.c_str(), t->index, &f)) { f = nullptr; return false; }
  int size = std::max<int>(font.size, 1);
  int& setSize = gFaceSizes[f];
  if (setSize != size) {
    // Zero never equals a wanted size, which is at least 1, so a failed size change is attempted
    // again next time.
    setSize = 0;
    if (FT_Set_Char_Size(f, 0, FT_F26Dot6(size) * 64, 72, 72)) return false;
    setSize = size;
  }
  out->face = f;
  out->size = size;
  out->style = font.face;
  // Only a face lighter than demibold is thickened; one that is already heavy would come out too
  // dark.
  out->bolden = (font.face & TX_BOLD) && t->weight < FC_WEIGHT_DEMIBOLD;
  double sx = 1.0;
  // A normal-width face is squeezed to 0.8, while a truly condensed one is left as it is. With
  // both width bits set, the extended scale below replaces this one.
  if ((font.face & TX_CONDENSED) && t->width >= FC_WIDTH_SEMICONDENSED) sx = 0.8;
  if (font.face & TX_EXTENDED) sx = 1.2;
  double shear = ((font.face & TX_ITALIC) && t->slant == 0) ? 0.2 : 0.0;
  // 16.16 factors. A shear of 0.2 moves a point 10 pixels above the baseline 2 pixels to the
  // right.
  out->matrix = FT_Matrix{FT_Fixed(sx * 65536), FT_Fixed(shear * 65536), 0, 0x10000};
  out->transform = sx != 1.0 || shear != 0.0;
  out->underline = (font.face & TX_UNDERLINE) != 0;
  // Set on every open, with null to clear: the handle is shared, and upright text would otherwise
  // inherit the slant of an earlier italic call.
  FT_Set_Transform(f, out->transform ? &out->matrix : nullptr, nullptr);
  return true;
}

// Loads one glyph (rendered when asked); its advance in whole pixels.
bool load(const Face& fc, uint32_t ch, bool render, int32_t* advance) {
  // A character the face does not map loads glyph 0, its missing-glyph shape, and counts as
  // success. Embedded bitmaps are refused because the styles need an outline to work on.
  if (FT_Load_Char(fc.face, ch, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP)) return false;
  FT_GlyphSlot g = fc.face->glyph;
  // Rounds 26.6 units to the nearest pixel: 480 (7.5 pixels) gives 8, 474 gives 7.
  int32_t adv = int32_t((g->advance.x + 32) >> 6);
  if (fc.bolden && g->format == FT_GLYPH_FORMAT_OUTLINE) {
    // 64 is one pixel in 26.6 units. The advance was read before this, hence the separate
    // increment.
    FT_Outline_Embolden(&g->outline, 64);
    adv += 1;
  }
  *advance = adv;
  if (render && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL)) return false;
  return true;
}

// The glyph of a character from the cache, loaded (and rendered when asked)
// the first time; null when the face has no such glyph.
const Glyph* cached(const Face& fc, uint32_t ch, bool render) {
  // Clearing frees every glyph, so a returned pointer holds only until the next call; callers
  // finish with one glyph before asking for another.
  if (gGlyphs.size() >= kMaxGlyphs) gGlyphs.clear();
  Glyph& g = gGlyphs[GlyphKey{fc.face, fc.size, fc.style, ch}];
  // A glyph that was only measured is loaded again when it must be drawn. A failed load leaves
  // both flags unset and is retried.
  if (g.loaded && (g.rendered || !render)) return &g;
  int32_t adv = 0;
  if (!load(fc, ch, render, &adv)) return nullptr;
  g.loaded = true;
  g.advance = adv;
  if (!render) return &g;
  g.rendered = true;
  const FT_GlyphSlot gl = fc.face->glyph;
  const FT_Bitmap& b = gl->bitmap;
  // Other bitmaps leave the bits empty: the glyph then draws nothing but still moves the pen.
  if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.buffer && b.pitch > 0) {
    g.width = int32_t(b.width);
    g.rows = int32_t(b.rows);
    g.left = gl->bitmap_left;
    g.top = gl->bitmap_top;
    g.bits.resize(size_t(g.width) * size_t(g.rows));
    // FreeType may pad its rows, so each is copied by pitch and packed to exactly width bytes, the
    // stride TX_DRAW passes on.
    for (int32_t y = 0; y < g.rows; ++y)
      std::copy_n(b.buffer + size_t(y) * size_t(b.pitch), size_t(g.width), g.bits.begin() + ptrdiff_t(y) * g.width);
  }
  return &g;
}

}  // namespace

uint32_t TX_FONT_COUNT() { return uint32_t(fonts().faces.size()); }

const TX_FONT* TX_FONT_GET(uint32_t id) {
  const Fonts& f = fonts();
  // The pointer stays valid for the life of the process, as the list never changes once built.
  return id >= 1 && id <= f.faces.size() ? &f.faces[id - 1] : nullptr;
}

uint32_t TX_FAMILY_COUNT() { return uint32_t(fonts().families.size()); }

const char* TX_FAMILY_NAME(int16_t number) {
  const Fonts& f = fonts();
  return number >= 1 && size_t(number) <= f.families.size() ? f.families[size_t(number) - 1].c_str() : "";
}

int16_t TX_FAMILY_NUMBER(const char* name) {
  if (!name) return 0;
  const Fonts& f = fonts();
  auto it = std::lower_bound(f.families.begin(), f.families.end(), std::string(name));
  return it != f.families.end() && *it == name ? int16_t(it - f.families.begin() + 1) : 0;
}

int16_t TX_DEFAULT_FAMILY() { return fonts().defaultFamily; }

int TX_METRICS(const TX_SPEC& font, int32_t* ascent, int32_t* descent) {
  std::lock_guard<std::mutex> g(gLock);
  Face fc;
  if (!open(font, &fc)) {
    if (ascent) *ascent = 0;
    if (descent) *descent = 0;
    return 0;
  }
  const FT_Size_Metrics& m = fc.face->size->metrics;
  if (ascent) *ascent = int32_t((m.ascender + 63) >> 6);
  // FreeType's descender is negative below the baseline, so it is negated before rounding up: -200
  // gives 263 >> 6 = 4.
  if (descent) *descent = int32_t((-m.descender + 63) >> 6);
  return 1;
}

int32_t TX_MEASURE(const TX_SPEC& font, const uint32_t* chars, uint32_t count) {
  std::lock_guard<std::mutex> g(gLock);
  Face fc;
  if (!chars || !open(font, &fc)) return 0;
  int32_t w = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (const Glyph* gl = cached(fc, chars[i], false)) w += gl->advance;
  return w;
}

int TX_INK_BOUNDS(const TX_SPEC& font, const uint32_t* chars, uint32_t count, int32_t* left, int32_t* right) {
  std::lock_guard<std::mutex> g(gLock);
  Face fc;
  // The bounds start inverted, so lo > hi at the end means that no glyph had ink.
  int32_t lo = INT32_MAX, hi = INT32_MIN, x = 0;
  if (chars && open(font, &fc)) {
    for (uint32_t i = 0; i < count; ++i) {
      const Glyph* gl = cached(fc, chars[i], true);
      if (!gl) continue;
      if (gl->width > 0 && gl->rows > 0) {
        lo = std::min(lo, x + gl->left);
        // The right edge is exclusive: at pen 10, a glyph with left 1 and width 6 covers 11 up to
        // 17. A negative left can put ink before the origin.
        hi = std::max(hi, x + gl->left + gl->width);
      }
      x += gl->advance;
    }
  }
  if (lo > hi) { lo = hi = 0; }
  if (left) *left = lo;
  if (right) *right = hi;
  return hi > lo ? 1 : 0;
}

int32_t TX_DRAW(CANVAS* c, const TX_SPEC& font, int32_t h, int32_t v, const uint32_t* chars, uint32_t count,
                const CV_RGB& color, float alpha) {
  std::lock_guard<std::mutex> g(gLock);
  Face fc;
  if (!c || !chars || !open(font, &fc)) return 0;
  int32_t x = h;
  for (uint32_t i = 0; i < count; ++i) {
    const Glyph* gl = cached(fc, chars[i], true);
    // A glyph that fails to load moves nothing, just as in TX_MEASURE, which keeps both advances
    // equal.
    if (!gl) continue;
    if (!gl->bits.empty())
      CV_BLEND_MASK(c, gl->bits.data(), gl->width, gl->rows, gl->width, x + gl->left, v - gl->top, color, alpha);
    x += gl->advance;
  }
  if (fc.underline && x > h) {
    // Under the baseline as the face puts it, at least one pixel.
    const FT_Face f = fc.face;
    // Converts font units to 26.6 pixels at the size open() set.
    long scale = f->size->metrics.y_scale;
    // The position is negative below the baseline, so negating gives a distance down: -96 becomes
    // 128 >> 6 = 2 rows.
    int32_t pos = std::max<int32_t>(1, int32_t(-FT_MulFix(f->underline_position, scale) + 32) >> 6);
    int32_t thick = std::max<int32_t>(1, int32_t((FT_MulFix(f->underline_thickness, scale) + 32) >> 6));
    // A solid mask as wide as the pen's travel, so the line also runs under spaces.
    std::vector<uint8_t> line(size_t(x - h) * size_t(thick), 255);
    // Centred on the position: with pos 2 and thick 3 the top row is v + 1.
    CV_BLEND_MASK(c, line.data(), x - h, thick, x - h, h, v + pos - thick / 2, color, alpha);
  }
  return x - h;
}
