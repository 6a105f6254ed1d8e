// Strings, numbers, string boxes and text boxes.
#include <cstring>
#include <string>

#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/fonts/fonts.h"

// Draws Pascal strings and counted runs of characters at the pen or inside a rectangle, through
// ATSU when the ZKGDI has a CG context and through the canvas port otherwise. Numbers and the
// lines of a string box end up in DRW_STRING, which moves the pen; DRW_TEXTBOX works on the port
// directly and wraps by words. A non-zero gSTRCAPSTATE makes the next string or string box copy
// its text to gSTRCAP, once.
u8 gSTRCAPSTATE = 0;
Str255 gSTRCAP = {0};

namespace {

// The capture comes before the guard, for an empty text too.
void capture(const u8* text) {
  if (!gSTRCAPSTATE) return;
  STR_COPY(gSTRCAP, text);
  gSTRCAPSTATE = 0;
}

i16 line_height(ZKGDI* gdi) { return ZK_FONTS_GET_HEIGHT(ZK_FONTS_FIND_BY_NAME(gdi->fontName, nullptr), gdi->size); }

}  // namespace

void DRW_STRING(ZKGDI* gdi, const u8* text) {
  if (!text) return;
  capture(text);
  if (!text[0] || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    auto* style = static_cast<ZK_ATSU_STYLE*>(gdi->atsuStyle);
    GDI_SET_ANTIALIAS(gdi, 1);
    ZK_ATSU_LAYOUT* layout = ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(style, &gdi->cg, text);
    if (layout) {
      // ATSU takes 16.16 fixed-point coordinates, hence the shift by 16, and v is measured up from
      // the bottom: with bounds.bottom 200 and the pen at 50, the text goes to 150.
      if (ZK_FONTS_ATSU_DRAW_TEXT(layout, i32(gdi->penPos.h - 1) << 16, i32(gdi->bounds.bottom - gdi->penPos.v) << 16) == 0) {
        Rect image{};
        ZK_FONTS_ATSU_MEASURE_TEXT_IMAGE(layout, &image);
        gdi->penPos.h = i16(gdi->penPos.h + (image.right - image.left) + 2);
        CV_MOVE_TO(gdi->port, gdi->penPos.h, gdi->penPos.v);
      }
      ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(&layout);
    }
    GDI_SET_ANTIALIAS(gdi, 0);
    return;
  }
  if (!gdi->port) return;
  const u8* chars = _ZK_FONTS_HOOK_TEXT(text + 1, text[0]);
  _ZK_FONTS_PORT_DRAW(gdi->port, chars, text[0]);
  gdi->penPos = Point{gdi->port->pen.v, gdi->port->pen.h};
}

void DRW_NUM(ZKGDI* gdi, i32 value) {
  Str255 s;
  NUM_TO_STRING(value, s);
  DRW_STRING(gdi, s);
}

void DRW_STRING_BOX(ZKGDI* gdi, const u8* text, const Rect* rect, u8 centred) {
  if (!text) return;
  // Capturing here clears the flag, so the DRW_STRING calls below cannot overwrite the whole text
  // with a single wrapped line.
  capture(text);
  if (!rect || _GDI_CHECKGDI(&gdi)) return;
  const Rect& r = *rect;
  const bool multi = std::memchr(text + 1, 13, text[0]) != nullptr;
  const i32 width = multi ? 0 : GDI_GET_TEXT_WIDTH(gdi, text);
  // A centred box keeps 3 units free on each side, otherwise 5: a centred box 100 wide has 94
  // usable, and a text 40 wide starts at left + 50 - 20 = left + 30.
  const i32 usable = (r.right - r.left) - (centred ? 6 : 10);
  const i32 lh = line_height(gdi);
  if (!multi && width < usable) {
    if (centred) DRW_MOVETO(gdi, i16(r.left + ((r.right - r.left) / 2 - width / 2)), i16(r.top + (r.bottom - r.top) / 2 + 4));
    else DRW_MOVETO(gdi, i16(r.left + 5), i16(r.top + lh));
    DRW_STRING(gdi, text);
    return;
  }
  if (lh <= 0) return;
  const i32 lines = ((r.bottom - r.top) - (centred ? 6 : 10)) / lh;
  if (lines <= 0) return;
  CANVAS* port = gdi->port;
  const CV_RECT keep = port ? port->clip : CV_RECT{};
  const CV_RECT box = GDI_CV_RECT(r);
  if (port) CV_SET_CLIP(port, &box);
  u32 pos = 1;
  const u32 n = text[0];
  for (i32 line = 0; line < lines; ++line) {
    Str255 buf;
    buf[0] = 0;
    // Wraps by character, not by word. A CR ends the line, an LF is dropped, and spaces at the
    // start of a line are skipped.
    while (pos <= n && buf[0] < 255) {
      const u8 ch = text[pos];
      if (ch == 13) { ++pos; break; }
      if (ch == 10 || (ch == ' ' && buf[0] == 0)) { ++pos; continue; }
      buf[++buf[0]] = ch;
      ++pos;
      if (GDI_GET_TEXT_WIDTH(gdi, buf) >= usable) {
        --buf[0];  // the character starts the next line
        --pos;
        break;
      }
    }
    if (buf[0]) {
      const i32 w = GDI_GET_TEXT_WIDTH(gdi, buf);
      const i32 x = centred ? r.left + ((r.right - r.left) / 2 - w / 2) : r.left + 5;
      DRW_MOVETO(gdi, i16(x), i16(r.top + lh + line * lh));
      DRW_STRING(gdi, buf);
    }
    if (pos > n) break;
  }
  if (port) CV_SET_CLIP(port, &keep);
}

void DRW_TEXTBOX(ZKGDI* gdi, const u8* chars, i32 length, const Rect* box, i16 justification) {
  if (!chars || length <= 0 || !box || _GDI_CHECKGDI(&gdi) || !gdi->port) return;
  const bool hadCG = gdi->cg != nullptr;
  // Text goes straight to the port here, so the CG context is closed meanwhile and begun again at
  // the end; the guards have to return before this point.
  if (hadCG) GDI_CG_CONTEXT_END(gdi);
  CANVAS* port = gdi->port;
  const CV_RECT keep = port->clip;
  const CV_RECT clip = GDI_CV_RECT(*box);
  CV_SET_CLIP(port, &clip);
  i32 ascent = 0, descent = 0;
  TX_METRICS(_ZK_FONTS_PORT_SPEC(port), &ascent, &descent);
  const i32 boxW = box->right - box->left;
  i32 v = box->top + ascent, i = 0;
  auto width = [&](i32 a, i32 b) { return _ZK_FONTS_PORT_WIDTH(port, chars + a, u32(b - a)); };
  while (i < length && v - ascent < box->bottom) {
    // The longest run of whole words that fits; a word wider than the box is
    // broken where it stops fitting.
    i32 end = i, lastBreak = -1;
    while (end < length && chars[end] != 13) {
      if (width(i, end + 1) > boxW) break;
      if (chars[end] == ' ') lastBreak = end;
      ++end;
    }
    i32 lineEnd = end;
    // With 10 units per character and a box of 50, "ab cdef" stops fitting at end = 5; the break
    // at 2 gives "ab", and "cdef" follows after the skipped space.
    if (end < length && chars[end] != 13 && lastBreak > i) lineEnd = lastBreak;
    // Takes one character even if it is too wide, or i would stay put and the rest of the box
    // would fill with empty lines.
    if (lineEnd == i && end < length && chars[end] != 13) lineEnd = i + 1;
    i32 w = width(i, lineEnd);
    i32 x = justification == 1 ? box->left + (boxW - w) / 2 : justification == -1 ? box->right - w : box->left;
    CV_MOVE_TO(port, i16(x), i16(v));
    _ZK_FONTS_PORT_DRAW(port, chars + i, u32(lineEnd - i));
    i = lineEnd;
    while (i < length && chars[i] == ' ') ++i;
    // Skips one CR only, so two in a row leave an empty line.
    if (i < length && chars[i] == 13) ++i;
    v += ascent + descent;
  }
  CV_SET_CLIP(port, &keep);
  if (hadCG) GDI_CG_CONTEXT_BEGIN(gdi);
}
