// The text editor: records, text, lines, geometry, drawing, keys, clicks and
// edit commands.
#include "gui/te/te.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/drag/drag.h"
#include "gui/fonts/fonts.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clock/clock.h"

// Keeps text editors in one linked list, each with a separately allocated engine that holds its
// text, selection, scroll offsets and line table. An edit changes the text and selection first,
// then goes through Changed, which breaks the lines again, follows the caret where asked and
// redraws; Notify then tells the owner's callback for the edits that report. Geometry, hit testing
// and painting read the line table and character widths that Layout fills, so a change to text,
// font or view width must pass through Layout before they run. Keys, commands and the caret's
// blinking act on the first focused editor in the list.
ZKTEXTED* gTEXTEDS = nullptr;

// The editing state behind one ZKTEXTED. It holds a string and a vector, so it is made with new
// and destroyed with delete instead of living in the zero-filled record.
struct ZK_TE_ENGINE {
  std::string text;            // 8-bit characters; 13 ends a line
  // selStart is the fixed end and selEnd the moving end, where the caret is. Either may be the
  // larger, so code that needs a range takes the minimum and maximum; equal values mean a caret
  // without a selection.
  u32 selStart = 0, selEnd = 0;
  i32 scrollH = 0, scrollV = 0;  // view origin minus text origin, pixels
  // Layout starts this with 0, so after a layout even an empty text has one line. PointOf,
  // OffsetAt and LineEnd index it without checking.
  std::vector<u32> lines;      // offset of each line's first character
  i32 lineHeight = 12, ascent = 10;
  i32 widest = 0;              // the widest line, pixels
  i32 widths[256] = {};        // advance of each character in the editor's font
  Str63 widthsFont = {0};      // the font the widths were measured in
  u16 widthsSize = 0, widthsFace = 0;
  // Together with the font name, size and face this is the key of the width table: a difference in
  // any of them makes the next Layout with a drawing context measure all characters again.
  u8 widthsDrawMode = 0xFF;
  // The blink phase. The idle routine flips it, and Changed sets it back to 1 so that the caret is
  // visible right after typing or moving.
  u8 caretShown = 1;
  u32 caretTick = 0;
};

namespace {

// A threshold and not a hard limit: ZK_TEXTED_SET_INSERT_TEXT starts to drop text from the front
// once the text is longer than this.
constexpr u32 kMaxInsertText = 32000;
// Ticks between two flips of the caret, so a full on and off cycle takes at least 60.
constexpr u32 kCaretTicks = 30;
constexpr u32 kModShift = 1;

// The colours and text of the editor selected into the view's context for
// the length of one operation.
struct Drawing {
  ZKGDI* gdi = nullptr;
  ZKGDI_SAVE save{};
  // gdi stays null when the view has no context, and the destructor then has nothing to restore.
  // Code that goes on to paint must rule that out first, as Redraw does through MayDraw.
  explicit Drawing(ZKTEXTED* te) {
    gdi = ZK_VIEW_GET_GDI(te->view);
    if (!gdi) return;
    GDI_ENTER(gdi, &save);
    GDI_SET_TEXT_SPECS(gdi, te->fontName, i16(te->face), i16(te->size));
  }
  ~Drawing() {
    if (gdi) GDI_LEAVE(gdi, &save);
  }
};

// The text's length is itself a valid offset, the caret position after the last character.
u32 Clip(const ZK_TE_ENGINE& e, u32 offset) { return std::min<u32>(offset, u32(e.text.size())); }

// Width of characters [from, to) of the text: the sum of the characters'
// advances in the editor's font (what one drawn run moves the pen by).
i32 Width(const ZK_TE_ENGINE& e, u32 from, u32 to) {
  i32 w = 0;
  // The cast to u8 matters: where char is signed, a character from 0x80 up would index the table
  // with a negative number.
  for (u32 i = from; i < to && i < e.text.size(); ++i) w += e.widths[u8(e.text[i])];
  return w;
}

// The text begins 2 pixels inside the left edge, so a view 100 pixels wide leaves 98 for text. The
// floor of 1 keeps the wrapping limit positive for a tiny or empty rectangle.
i32 TextWidth(const ZKTEXTED* te) { return std::max(1, te->viewRect.right - te->viewRect.left - 2); }

// Breaks the text into lines: at carriage returns and, where a line passes
// the view's width, after the last space that keeps it inside (or before
// the character that passes when there is none).
void Layout(ZKTEXTED* te, ZKGDI* gdi) {
  ZK_TE_ENGINE& e = *te->engine;
  i32 ascent = 0, descent = 0;
  if (gdi && gdi->port) TX_METRICS(_ZK_FONTS_PORT_SPEC(gdi->port), &ascent, &descent);
  if (ascent <= 0) ascent = te->size ? te->size : 12;
  if (descent < 0) descent = 0;
  e.ascent = ascent;
  e.lineHeight = std::max(1, ascent + descent);
  // The comparison covers the length byte and the characters of the name. Without a context
  // neither the widths nor this key change, so a later layout that has one still sees the
  // difference and measures.
  const bool sameFont = e.widthsSize == te->size && e.widthsFace == te->face && e.widthsDrawMode == ap.drawThroughCG &&
                        std::memcmp(e.widthsFont, te->fontName, te->fontName[0] + 1) == 0;
  if (gdi && !sameFont) {
    STR_COPY(e.widthsFont, te->fontName);
    e.widthsSize = te->size;
    e.widthsFace = te->face;
    e.widthsDrawMode = ap.drawThroughCG;
    // Each character's advance, measured between two others: smooth drawing
    // measures a text's inked image, which leaves out a space alone.
    Str255 pair = {2, 'x', 'x'}, three = {3, 'x', 0, 'x'};
    // The width of "xx" is taken off the width of "x", the character and "x". If "xx" measures 14
    // and "x x" measures 17, a space advances by 3.
    const i32 base = GDI_GET_TEXT_WIDTH(gdi, pair);
    for (u32 c = 0; c < 256; ++c) {
      three[2] = u8(c);
      // Control characters get no width, which includes the carriage return and the tab. A
      // negative difference is raised to 0, so the running width of a line never shrinks.
      e.widths[c] = (c < 32) ? 0 : std::max(0, GDI_GET_TEXT_WIDTH(gdi, three) - base);
    }
  }
  e.lines.assign(1, 0);
  e.widest = 0;
  const std::string& s = e.text;
  const u32 n = u32(s.size());
  const i32 limit = TextWidth(te);
  u32 start = 0;
  for (;;) {
    u32 end = start, lastBreak = 0;
    i32 w = 0;
    bool broke = false;
    while (end < n && s[end] != 13) {
      const i32 cw = e.widths[u8(s[end])];
      // The test for end > start gives every line at least one character, even one wider than the
      // view. Without it a narrow view would add the same line start for ever.
      if (w + cw > limit && end > start) {
        broke = true;
        break;
      }
      w += cw;
      if (s[end] == ' ') lastBreak = end + 1;
      ++end;
    }
    e.widest = std::max(e.widest, w);
    if (end >= n) break;
    // With characters 10 pixels wide and a limit of 50, "ab cdefg" overflows at offset 5. The last
    // space ended at 3, so the next line starts at 3 with "cdefg". After a carriage return the
    // next line starts one past it.
    const u32 next = broke ? (lastBreak > start ? lastBreak : end) : end + 1;
    e.lines.push_back(next);
    start = next;
    if (start >= n) break;  // a closing carriage return leaves an empty last line
  }
}

u32 LineOf(const ZK_TE_ENGINE& e, u32 offset) {
  u32 line = 0;
  for (u32 i = 1; i < e.lines.size(); ++i)
    if (e.lines[i] <= offset) line = i;
  return line;
}

u32 LineEnd(const ZK_TE_ENGINE& e, u32 line) {
  u32 end = line + 1 < e.lines.size() ? e.lines[line + 1] : u32(e.text.size());
  if (end > e.lines[line] && end <= e.text.size() && e.text[end - 1] == 13) --end;
  return end;
}

i32 TextHeight(const ZK_TE_ENGINE& e) { return i32(e.lines.size()) * e.lineHeight; }

// The point (left of the character, top of its line) of an offset, in view
// coordinates.
Point PointOf(ZKTEXTED* te, ZKGDI*, u32 offset) {
  const ZK_TE_ENGINE& e = *te->engine;
  const u32 line = LineOf(e, offset);
  const i32 x = te->viewRect.left + 2 - e.scrollH + Width(e, e.lines[line], offset);
  const i32 y = te->viewRect.top - e.scrollV + i32(line) * e.lineHeight;
  // Point takes the vertical coordinate first.
  return Point{i16(y), i16(x)};
}

// The offset nearest to a point of the view.
u32 OffsetAt(ZKTEXTED* te, ZKGDI*, Point p) {
  const ZK_TE_ENGINE& e = *te->engine;
  i32 line = (p.v - (te->viewRect.top - e.scrollV)) / std::max(1, e.lineHeight);
  if (p.v < te->viewRect.top - e.scrollV) line = 0;
  line = std::clamp<i32>(line, 0, i32(e.lines.size()) - 1);
  const u32 from = e.lines[u32(line)], to = LineEnd(e, u32(line));
  const i32 x = p.h - (te->viewRect.left + 2 - e.scrollH);
  i32 before = 0;
  for (u32 i = from; i < to; ++i) {
    const i32 after = Width(e, from, i + 1);
    // A point left of a character's middle, rounded up, gives the offset before it. For a
    // character from 10 to 17 the limit is 13 + 1 = 14, so x = 13 returns this character and x =
    // 14 moves on to the next.
    if (x < (before + after) / 2 + ((before + after) & 1)) return i;
    before = after;
  }
  return to;
}

// Keeps the caret (the selection's end) inside the view.
void ScrollToCaret(ZKTEXTED* te, ZKGDI*) {
  // Needs a line table that matches the text, so Changed calls it after Layout. It moves each
  // scroll offset by no more than it takes to bring the caret into view.
  ZK_TE_ENGINE& e = *te->engine;
  if (!te->autoScroll) return;
  const u32 line = LineOf(e, e.selEnd);
  const i32 viewH = te->viewRect.bottom - te->viewRect.top;
  const i32 top = i32(line) * e.lineHeight;
  if (top < e.scrollV) e.scrollV = top;
  else if (top + e.lineHeight > e.scrollV + viewH) e.scrollV = std::max(0, top + e.lineHeight - viewH);
  // After a deletion the text may end above the old scroll position; this pulls it back so that no
  // needless blank space shows below the last line.
  const i32 maxV = std::max(0, TextHeight(e) - viewH);
  if (e.scrollV > maxV) e.scrollV = maxV;
  const i32 x = Width(e, e.lines[line], e.selEnd);
  const i32 viewW = TextWidth(te);
  // The caret must stay within the text width: with viewW 98 and a caret at 120, scrollH becomes
  // 120 - 98 + 1 = 23.
  if (x < e.scrollH) e.scrollH = x;
  else if (x > e.scrollH + viewW - 1) e.scrollH = x - viewW + 1;
  if (e.scrollH < 0) e.scrollH = 0;
}

// Answers whether an editor may paint now: it needs an engine, a view with an unlocked context, an
// owner window that is not suppressed and a visible view. An editor without an element skips the
// window and element tests.
bool MayDraw(ZKTEXTED* te) {
  if (!te || !te->engine || !te->view) return false;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(te->view);
  if (!gdi || gdi->drawLock > 0) return false;
  if (te->element && te->element->owner && (te->element->owner->flags & ZK_WIND_SUPPRESSED)) return false;
  // A hidden element's editor keeps its text but does not paint over what
  // the window shows there.
  if (te->element && !(te->element->flags & ZK_ELEM_VISIBLE)) return false;
  return ZK_VIEW_IS_VISIBLE(te->view) != 0;
}

// Expects a non-null context with the editor's font already selected by a Drawing, and a current
// line table. It fills the whole view rectangle first, so it always repaints everything.
void Paint(ZKTEXTED* te, ZKGDI* gdi) {
  ZK_TE_ENGINE& e = *te->engine;
  Rect keepClip{};
  // The editor's rectangle is cut with the clip already in force, so painting stays inside what
  // the caller allowed. That clip, or its absence, is put back at the end.
  const u8 hadClip = GDI_GET_CLIP_RECT(gdi, &keepClip);
  Rect clip = te->viewRect;
  if (hadClip) DRW_SECTRECT(&clip, &keepClip, &clip);
  GDI_SET_CLIP_RECT(gdi, &clip);
  GDI_SET_FORE_RGB(gdi, te->backColor.red, te->backColor.green, te->backColor.blue);
  DRW_PAINT_RECT(gdi, &te->viewRect);
  const u32 s0 = std::min(e.selStart, e.selEnd), s1 = std::max(e.selStart, e.selEnd);
  const i32 originX = te->viewRect.left + 2 - e.scrollH;
  for (u32 line = 0; line < e.lines.size(); ++line) {
    const i32 top = te->viewRect.top - e.scrollV + i32(line) * e.lineHeight;
    if (top >= te->viewRect.bottom) break;
    if (top + e.lineHeight <= te->viewRect.top) continue;
    const u32 from = e.lines[line], to = LineEnd(e, line);
    // The selection shows only while the editor has the focus. The comparisons include the line's
    // ends, so an empty line inside a selection takes part and can be marked by the extension to
    // the right edge.
    if (te->focused && s1 > s0 && s0 <= to && s1 >= from) {
      const u32 a = std::max(s0, from), b = std::min(s1, to);
      Rect hi{i16(top), i16(originX + Width(e, from, a)), i16(top + e.lineHeight),
              i16(originX + Width(e, from, b))};
      if (s1 > to && line + 1 < e.lines.size()) hi.right = te->viewRect.right;
      if (hi.right > hi.left) {
        GDI_SET_HILITE_RGB(gdi);
        DRW_PAINT_RECT(gdi, &hi);
      }
    }
    if (to > from) {
      GDI_SET_FORE_RGB(gdi, te->textColor.red, te->textColor.green, te->textColor.blue);
      std::string run = e.text.substr(from, to - from);
      i32 x = originX;
      // A Str255 has a one-byte length, so a long run is drawn in pieces: 600 characters go as
      // 255, 255 and 90. Each piece starts at the sum of the layout's widths, which keeps text,
      // highlight and caret in step.
      for (u32 at = 0; at < run.size(); at += 255) {
        Str255 part;
        part[0] = u8(std::min<size_t>(255, run.size() - at));
        std::memcpy(part + 1, run.data() + at, part[0]);
        DRW_MOVETO(gdi, i16(x), i16(top + e.ascent));
        DRW_STRING(gdi, part);
        x += Width(e, u32(from + at), u32(from + at + part[0]));
      }
    }
  }
  // The caret is drawn one pixel left of its character. The text's inset of 2 leaves room for it,
  // so at offset 0 of an unscrolled line it stands at viewRect.left + 1, still inside the clip.
  if (te->focused && s0 == s1 && e.caretShown) {
    const Point c = PointOf(te, gdi, s0);
    GDI_SET_FORE_RGB(gdi, te->textColor.red, te->textColor.green, te->textColor.blue);
    DRW_MOVETO(gdi, i16(c.h - 1), c.v);
    DRW_LINETO(gdi, i16(c.h - 1), i16(c.v + e.lineHeight - 1));
  }
  if (hadClip) GDI_SET_CLIP_RECT(gdi, &keepClip);
  else GDI_RESTORE_CLIP(gdi);
}

void Redraw(ZKTEXTED* te) {
  if (!MayDraw(te)) return;
  Drawing d(te);
  Paint(te, d.gdi);
}

// Re-breaks the lines, follows the caret (not after a whole new text, which
// shows from its top) and draws.
void Changed(ZKTEXTED* te, bool draw, bool follow = true) {
  {
    Drawing d(te);
    Layout(te, d.gdi);
    if (follow) ScrollToCaret(te, d.gdi);
  }
  te->engine->caretShown = 1;
  te->engine->caretTick = PLAT_CLOCK_TICKS();
  if (draw) Redraw(te);
}

// Gives 0 without a callback. The key is passed by pointer, so the callback can change it or set
// it to 0 before _ZK_TEXTED_KEY reads it again.
u8 Notify(ZKTEXTED* te, u16 message, u16* key) {
  return te->callback ? te->callback(te, message, key, te->owner) : 0;
}

// Offers 8-bit text about to be set to the application hook (message 17);
// the hook may hand back a converted copy, which the caller frees when
// *owned is set.
const u8* Convert(const u8* text, u32* length, bool* owned) {
  *owned = false;
  if (!ap.appHook || !text) return text;
  // The hook gets the addresses of both pointer and length and may change either. Ownership needs
  // a non-zero result and a different pointer, because an unchanged pointer is still the caller's
  // memory and must not be freed.
  const u8* p = text;
  u32 len = *length;
  const u32 r = ZK_CORE_APP_HOOK(17, 0, reinterpret_cast<uintptr_t>(&len), 0, uintptr_t(i16(*length)),
                                 reinterpret_cast<uintptr_t>(&p));
  *owned = r != 0 && p != text;
  *length = len;
  return p;
}

// Null text empties the editor. The caret goes to the end while the scroll returns to the top, and
// the line table is stale until the caller runs Changed.
void Replace(ZKTEXTED* te, const u8* text, u32 length) {
  bool owned = false;
  const u8* p = Convert(text, &length, &owned);
  ZK_TE_ENGINE& e = *te->engine;
  e.text.assign(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const u8*>("")), p ? length : 0);
  e.selStart = e.selEnd = u32(e.text.size());
  e.scrollH = e.scrollV = 0;
  // The string has taken its own copy by now, so the converted block can go.
  if (owned) {
    void* copy = const_cast<u8*>(p);
    MEM_DISPOSE_PTR(&copy);
  }
}

// Also serves as delete when given an empty string. The caret ends after the new text: replacing 1
// to 3 of "abcd" by "X" gives "aXd" with the caret at 2. The caller must run Changed afterwards.
void ReplaceSelection(ZKTEXTED* te, const std::string& with) {
  ZK_TE_ENGINE& e = *te->engine;
  const u32 s0 = Clip(e, std::min(e.selStart, e.selEnd)), s1 = Clip(e, std::max(e.selStart, e.selEnd));
  e.text.replace(s0, s1 - s0, with);
  e.selStart = e.selEnd = s0 + u32(with.size());
}

// Used to widen a double click to a word. Every character from 0x80 up counts as part of a word,
// so accented letters do not split it.
bool IsWordChar(u8 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }

// Windows Latin-1 code points of 0x80..0x9F (0 where the code page has none).
constexpr u16 kWin1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

u32 CodePoint(u8 c) {
  // 0x80 becomes 0x20AC, the euro sign; a position without an entry, such as 0x81, keeps its own
  // number.
  if (c >= 0x80 && c < 0xA0) return kWin1252[c - 0x80] ? kWin1252[c - 0x80] : c;
  return c;
}

// The reverse of CodePoint, with '?' for a character that has no 8-bit form. Code point 0 returns
// at the first test, so the table's empty entries are never matched.
u8 ByteOf(u32 cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) return u8(cp);
  for (u8 i = 0; i < 32; ++i)
    if (kWin1252[i] == cp) return u8(0x80 + i);
  return '?';
}

u32 Utf8Length(u32 cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// UTF-8 to 8-bit text; a malformed byte counts as itself.
std::string FromUtf8(const u8* s, u32 n) {
  std::string out;
  for (u32 i = 0; i < n;) {
    const u8 c = s[i];
    u32 cp = c, len = 1;
    // The lead byte gives the length and the top bits. C3 A9 becomes (3 << 6) | 0x29 = 0xE9, and
    // E2 82 AC becomes 0x20AC, stored as 0x80.
    if (c >= 0xC0 && c < 0xE0) cp = c & 0x1F, len = 2;
    else if (c >= 0xE0 && c < 0xF0) cp = c & 0x0F, len = 3;
    else if (c >= 0xF0 && c < 0xF8) cp = c & 0x07, len = 4;
    if (len > 1) {
      // A sequence cut off by the end of the input falls back to its lead byte alone; with len 1
      // the loop below does not run, so nothing is read past the end.
      if (i + len > n) len = 1, cp = c;
      for (u32 k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
          // Only the lead byte is used up and the bytes after it are decoded afresh: E9 61 gives
          // the character E9 and then "a".
          len = 1;
          cp = c;
          break;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    out += char(ByteOf(cp));
    i += len;
  }
  return out;
}

}  // namespace

// --- Creation and lifetime ---------------------------------------------------------------

ZKTEXTED* ZK_TEXTED_NEW(ZK_VIEW* view, ZKELEMENT* element, const Rect* rect, const u8* fontName, u16 face, u16 size,
                        u32 allocFlags, ZK_TEXTED_CALLBACK callback, uintptr_t owner) {
  if (!ZK_FONTS_FIND_BY_NAME(fontName, nullptr)) return nullptr;
  // The record is zero-filled, so fields not set below, such as the focus flag, start at 0. An
  // unknown font name has already returned null, before anything was allocated.
  auto* te = MEM_LLD_CREATE_BEFORE(&gTEXTEDS, u32(sizeof(ZKTEXTED)), allocFlags | MEM_FLAG_CLEAR);
  if (!te) return nullptr;
  te->engine = new ZK_TE_ENGINE();
  if (fontName) STR_COPY_MAX(te->fontName, fontName, 63);
  te->size = size;
  te->face = face;
  if (rect) te->viewRect = *rect;
  te->view = view;
  te->element = element;
  te->callback = callback;
  te->owner = owner;
  te->autoScroll = 1;
  te->textColor = ap.colors[7];   // colour slot 8, the text
  te->backColor = ap.colors[11];  // colour slot 12, the field
  if (view) {
    Drawing d(te);
    Layout(te, d.gdi);
  }
  return te;
}

// Frees the engine before the record that points to it. The caller's pointer is dead afterwards.
void ZK_TEXTED_KILL(ZKTEXTED* te) {
  if (!te) return;
  delete te->engine;
  te->engine = nullptr;
  MEM_LLD_DELETE(te, &gTEXTEDS);
}

ZKTEXTED* ZK_TEXTED_FIND_BY_ELEMENT(const ZKELEMENT* element) {
  for (ZKTEXTED* te = gTEXTEDS; te; te = te->next)
    if (te->element == element) return te;
  return nullptr;
}

// Also reports the window that owns the editor's element: null when no editor has the focus or the
// focused one has no element.
ZKTEXTED* ZK_TEXTED_GET_THE_ONE(ZKWIND** window) {
  for (ZKTEXTED* te = gTEXTEDS; te; te = te->next)
    if (te->focused) {
      if (window) *window = te->element ? te->element->owner : nullptr;
      return te;
    }
  if (window) *window = nullptr;
  return nullptr;
}

void _ZK_TEXTED_INIT() {}

void _ZK_TEXTED_KILL() {
  while (gTEXTEDS) ZK_TEXTED_KILL(gTEXTEDS);
}

// --- Text ------------------------------------------------------------------------------------

u32 ZK_TEXTED_COUNT_TEXT(ZKTEXTED* te) { return (te && te->engine) ? u32(te->engine->text.size()) : 0; }

void ZK_TEXTED_GET_TEXT(ZKTEXTED* te, u8* buffer, u32 length, u32 start) {
  if (!te || !te->engine || !buffer) return;
  const std::string& s = te->engine->text;
  // Start and length are cut to the text: 10 characters, start 8 and length 5 copy 2. No
  // terminator is added, and application hook 18 then gets the copied bytes in the caller's
  // buffer.
  const u32 from = std::min<u32>(start, u32(s.size()));
  const u32 n = std::min<u32>(length, u32(s.size()) - from);
  std::memcpy(buffer, s.data() + from, n);
  ZK_CORE_APP_HOOK(18, 0, 0, 0, uintptr_t(i16(n)), reinterpret_cast<uintptr_t>(buffer));
}

void ZK_TEXTED_SET_TEXT(ZKTEXTED* te, const u8* text, u32 length) {
  if (!te || !te->engine) return;
  Replace(te, text, length);
  Changed(te, true, false);
  Notify(te, ZK_TEXTED_MSG_CHANGED, nullptr);
}

// Unlike ZK_TEXTED_SET_TEXT this sends no change message, but the lines are still broken again.
void ZK_TEXTED_SET_TEXT_NO_DRAW(ZKTEXTED* te, const u8* text, u32 length) {
  if (!te || !te->engine) return;
  Replace(te, text, length);
  Changed(te, false, false);
}

void ZK_TEXTED_SET_INSERT_TEXT(ZKTEXTED* te, const u8* text, u32 length, u32 position) {
  if (!te || !te->engine || !text) return;
  bool owned = false;
  const u8* p = Convert(text, &length, &owned);
  ZK_TE_ENGINE& e = *te->engine;
  // Drops as many characters from the front as are coming in, so a text that is appended to again
  // and again stops growing. With 32100 characters, 50 more at position 32100 cut 50, move the
  // position to 32050 and leave 32100.
  if (e.text.size() > kMaxInsertText) {
    const u32 cut = std::min<u32>(length, u32(e.text.size()));
    e.text.erase(0, cut);
    position = position > cut ? position - cut : 0;
  }
  position = Clip(e, position);
  e.text.insert(position, reinterpret_cast<const char*>(p), length);
  e.selStart = e.selEnd = position + length;
  if (owned) {
    void* copy = const_cast<u8*>(p);
    MEM_DISPOSE_PTR(&copy);
  }
  Changed(te, true);
}

void ZK_TEXTED_SET_TEXT_UTF8(ZKTEXTED* te, const u8* text, u32 length, u8 draw) {
  if (!te || !te->engine) return;
  if (!text || !length) {
    if (draw) ZK_TEXTED_SET_TEXT(te, nullptr, 0);
    else ZK_TEXTED_SET_TEXT_NO_DRAW(te, nullptr, 0);
    return;
  }
  // The decoded text goes straight into the engine and does not pass through Convert, whose hook
  // deals with 8-bit input.
  const std::string s = FromUtf8(text, length);
  ZK_TE_ENGINE& e = *te->engine;
  e.text = s;
  e.selStart = e.selEnd = u32(s.size());
  e.scrollH = e.scrollV = 0;
  Changed(te, draw != 0, false);
  Notify(te, ZK_TEXTED_MSG_CHANGED, nullptr);
}

void ZK_TEXTED_GET_TEXT_UTF8(ZKTEXTED* te, u8* buffer, u32 size, u32 start, u32* used) {
  if (!buffer || !size) return;
  u32 n = 0;
  if (te && te->engine) {
    const std::string& s = te->engine->text;
    std::string one;
    for (u32 i = std::min<u32>(start, u32(s.size())); i < s.size(); ++i) {
      one.clear();
      PLAT_TEXT_PUT_UTF8(one, CodePoint(u8(s[i])));
      // Stops before a character that would not fit whole, so no sequence is split: two euro signs
      // of 3 bytes each into a buffer of 4 give used = 3. The start counts characters, not bytes.
      if (n + one.size() > size) break;
      std::memcpy(buffer + n, one.data(), one.size());
      n += u32(one.size());
    }
  }
  if (used) *used = n;
}

u32 ZK_TEXTED_UTF8_SIZE(ZKTEXTED* te) {
  if (!te || !te->engine) return 0;
  u32 n = 0;
  for (char c : te->engine->text) n += Utf8Length(CodePoint(u8(c)));
  return n;
}

// --- Geometry and scrolling --------------------------------------------------------------------

void ZK_TEXTED_GET_BOX_SIZE(ZKTEXTED* te, u16* width, u16* height) {
  if (!te || !te->engine) return;
  if (width) *width = u16(TextWidth(te));
  if (height) *height = u16(TextHeight(*te->engine));
}

void ZK_TEXTED_GET_SCROLL_MAX(ZKTEXTED* te, u16* horizontal, u16* vertical) {
  if (!te || !te->engine) {
    if (horizontal) *horizontal = 0;
    if (vertical) *vertical = 0;
    return;
  }
  const ZK_TE_ENGINE& e = *te->engine;
  const i32 viewW = te->viewRect.right - te->viewRect.left, viewH = te->viewRect.bottom - te->viewRect.top;
  const i32 destW = TextWidth(te);
  // For a view at least 3 pixels wide this is 2: a width of 100 gives 98 + 4 - 100. Lines wrap to
  // the view, so there is little to scroll sideways. Five lines of 12 in a height of 40 give a
  // vertical maximum of 20.
  if (horizontal) *horizontal = u16(destW + 4 > viewW ? destW + 4 - viewW : 0);
  if (vertical) *vertical = u16(TextHeight(e) > viewH ? TextHeight(e) - viewH : 0);
}

void ZK_TEXTED_GET_SCROLL(ZKTEXTED* te, u16* horizontal, u16* vertical) {
  const ZK_TE_ENGINE* e = te ? te->engine : nullptr;
  if (horizontal) *horizontal = e ? u16(e->scrollH) : 0;
  if (vertical) *vertical = e ? u16(e->scrollV) : 0;
}

void ZK_TEXTED_SET_SCROLL(ZKTEXTED* te, u16 horizontal, u16 vertical) {
  if (!te || !te->engine) return;
  // The offsets are stored as given, without a limit; ZK_TEXTED_GET_SCROLL_MAX supplies the range.
  // No layout is needed, because scrolling does not alter the line breaks.
  te->engine->scrollH = horizontal;
  te->engine->scrollV = vertical;
  Redraw(te);
}

void ZK_TEXTED_SET_VIEW_RECT(ZKTEXTED* te, const Rect* rect) {
  if (!te || !te->engine || !rect) return;
  te->viewRect = *rect;
  Changed(te, true);
}

void ZK_TEXTED_SET_ALIGNMENT(ZKTEXTED*, i16) {}

// --- Selection, focus, drawing -----------------------------------------------------------------

u8 ZK_TEXTED_GET_SELECTION(ZKTEXTED* te, u32* start, u32* end) {
  const ZK_TE_ENGINE* e = te ? te->engine : nullptr;
  // The caller gets the range in order whichever way it was selected. The result is 1 only for a
  // range that is not empty.
  const u32 s0 = e ? std::min(e->selStart, e->selEnd) : 0, s1 = e ? std::max(e->selStart, e->selEnd) : 0;
  if (start) *start = s0;
  if (end) *end = s1;
  return s1 > s0 ? 1 : 0;
}

void ZK_TEXTED_SET_SELECTION(ZKTEXTED* te, u32 start, u32 end) {
  if (!te || !te->engine) return;
  ZK_TE_ENGINE& e = *te->engine;
  // The order is kept, so an end before the start is allowed: the caret, and with it the
  // scrolling, follows the end.
  e.selStart = Clip(e, start);
  e.selEnd = Clip(e, end);
  Changed(te, true);
}

void ZK_TEXTED_FOCUS(ZKTEXTED* te) {
  // The others lose the focus before the checks on te, so passing null, or an editor that cannot
  // take the focus, still clears it elsewhere. Nothing is drawn here.
  for (ZKTEXTED* o = gTEXTEDS; o; o = o->next)
    if (o != te && o->focused) ZK_TEXTED_DEFOCUS(o);
  if (!te || te->focused || !te->element || !(te->element->flags & ZK_ELEM_IN_CHAIN)) return;
  te->focused = 1;
  if (te->engine) {
    te->engine->caretShown = 1;
    te->engine->caretTick = PLAT_CLOCK_TICKS();
  }
}

void ZK_TEXTED_DEFOCUS(ZKTEXTED* te) {
  if (!te) return;
  te->focused = 0;
  // The selection is lost with the focus: both ends return to 0. The caller does the redrawing.
  if (te->engine) te->engine->selStart = te->engine->selEnd = 0;
}

void ZK_TEXTED_DRAW(ZKTEXTED* te) { Redraw(te); }

namespace {

// A drag of the selection: Unicode text, and the 8-bit text beside it (the
// engine holds only characters that have an 8-bit form). A text field does
// not take its own drop as a copy: it moves the text inside itself.
void DragSelection(ZKTEXTED* te, u32 s0, u32 s1) {
  const std::string text = te->engine->text.substr(s0, s1 - s0);
  ZK_DRAG_FLAVOR f[2] = {};
  f[0].type = FOURCC("utxt");
  // Two bytes per character are enough, since CodePoint never gives a value above 0xFFFF.
  f[0].size = u32(text.size() * 2);
  f[0].data = MEM_NEW_PTR(f[0].size, MEM_FLAGS_DEFAULT);
  f[0].flags = ZK_DRAG_FLAVOR_BLOCK;
  f[1].type = FOURCC("TEXT");
  f[1].size = u32(text.size());
  f[1].data = MEM_NEW_PTR(f[1].size, MEM_FLAGS_DEFAULT);
  f[1].flags = ZK_DRAG_FLAVOR_BLOCK;
  // The drag needs both blocks; when one is missing, the other is released and no drag starts.
  if (!f[0].data || !f[1].data) {
    if (f[0].data) MEM_DISPOSE_PTR(&f[0].data);
    if (f[1].data) MEM_DISPOSE_PTR(&f[1].data);
    return;
  }
  u16* uni = static_cast<u16*>(f[0].data);
  for (size_t i = 0; i < text.size(); ++i) uni[i] = u16(CodePoint(u8(text[i])));
  std::memcpy(f[1].data, text.data(), text.size());
  ZKELEMENT* el = te->element;
  const u16 options = el->type == ZK_ELEM_TEXT_FIELD ? 0 : ZK_DRAG_OPT_SELF;
  // A drag that reports 0 leaves both blocks with this function, which frees them. Otherwise they
  // are not touched here again.
  if (!ZK_DRAG(el->owner, el->index, f, 2, nullptr, nullptr, options)) {
    MEM_DISPOSE_PTR(&f[0].data);
    MEM_DISPOSE_PTR(&f[1].data);
  }
}

}  // namespace

u32 ZK_TEXTED_OFFSET_AT(ZKTEXTED* te, Point where) {
  if (!te || !te->engine) return 0;
  Drawing d(te);
  return OffsetAt(te, d.gdi, where);
}

u8 ZK_TEXTED_CLICK(ZKTEXTED* te, Point where) {
  if (!te || !te->engine || !te->focused) return 0;
  ZK_TE_ENGINE& e = *te->engine;
  u32 anchor;
  {
    u32 at = 0;
    {
      // This Drawing ends before the drag test, so the view's context is restored before a drag
      // takes over.
      Drawing d(te);
      at = OffsetAt(te, d.gdi, where);
    }
    const u32 s0 = std::min(e.selStart, e.selEnd), s1 = std::max(e.selStart, e.selEnd);
    // Without Shift, a press inside a selection may be the start of a drag, so it is tested before
    // the click can replace the selection.
    if (!(ZK_CORE_GET_MODKEYS() & kModShift) && s1 > s0 && at >= s0 && at < s1 && te->element &&
        ZK_DRAG_TEST_DRAG_START()) {
      DragSelection(te, Clip(e, s0), Clip(e, s1));
      return 0;
    }
    Drawing d(te);
    if (ZK_CORE_GET_MODKEYS() & kModShift) {
      // Shift keeps the lower end as the anchor: with 5 to 8 selected, a click at 2 gives start 5
      // and end 2, which covers 2 to 5.
      anchor = std::min(e.selStart, e.selEnd);
      e.selStart = anchor;
      e.selEnd = at;
    } else if (ap.clickCount >= 2) {
      u32 a = at, b = at;
      while (a > 0 && IsWordChar(u8(e.text[a - 1]))) --a;
      while (b < e.text.size() && IsWordChar(u8(e.text[b]))) ++b;
      e.selStart = anchor = a;
      e.selEnd = b;
    } else {
      e.selStart = e.selEnd = anchor = at;
    }
  }
  Changed(te, true);
  // The selection follows the mouse while the button is held.
  ZK_VIEW* view = te->view;
  while (gMACOS && gMACOS->buttonDown[1] && ap.running) {
    _Mac_EventCycle(1);
    if (!ZK_VIEW_EXISTS(&view) || !ZK_TEXTED_FIND_BY_ELEMENT(te->element)) return 0;
    Point p{};
    ZK_VIEW_GET_LOCAL_MOUSE(view, &p, nullptr);
    Drawing d(te);
    const u32 at = OffsetAt(te, d.gdi, p);
    // Repaints only when the mouse reaches another offset. The text has not been edited by this
    // step, so scrolling and painting are enough without a new layout.
    if (at == e.selEnd) continue;
    e.selStart = anchor;
    e.selEnd = at;
    ScrollToCaret(te, d.gdi);
    Paint(te, d.gdi);
  }
  return 0;
}

// --- Styles ------------------------------------------------------------------------------------

void ZK_TEXTED_SET_STYLE(ZKTEXTED* te, u16, u16, ZK_TEXT_STYLE style, u32 mask) {
  // The two range arguments are ignored: a style applies to the whole editor. A mask without any
  // of the four low bits changes nothing.
  if (!te || !te->engine || !(mask & 15)) return;
  if (mask & ZK_TEXTED_STYLE_FONT) STR_COPY_MAX(te->fontName, style.fontName, 63);
  if (mask & ZK_TEXTED_STYLE_SIZE) te->size = style.size;
  if (mask & ZK_TEXTED_STYLE_FACE) te->face = style.face;
  if (mask & ZK_TEXTED_STYLE_COLOR) te->textColor = style.color;
  // ZK_TEXTED_STYLE_NO_DRAW holds back the painting only; the lines are still broken again, since
  // font, size and face alter the widths.
  const bool draw = !(mask & ZK_TEXTED_STYLE_NO_DRAW) && MayDraw(te);
  Changed(te, draw);
}

void ZK_TEXTED_GET_STYLE(ZKTEXTED* te, i16, ZK_TEXT_STYLE* out) {
  if (!te || !out) return;
  out->size = te->size;
  out->face = te->face;
  out->color = te->textColor;
}

// --- Editing -------------------------------------------------------------------------------------

namespace {

constexpr u32 kClipText = FOURCC("TEXT"), kClipUtxt = FOURCC("utxt");

// The 8-bit text a paste puts into the editor, by the paste rules: a field
// of UTF-8 text takes the clipboard's Unicode text when its length filter
// accepts it; another field takes Unicode text only when every character
// has an 8-bit form and a text kind's maximum holds; without Unicode text
// any editor takes the plain text. False refuses the paste.
bool PasteText(ZKTEXTED* te, N_TextField* f, std::string* out) {
  ZK_TE_ENGINE& e = *te->engine;
  const u32 s0 = Clip(e, std::min(e.selStart, e.selEnd)), s1 = Clip(e, std::max(e.selStart, e.selEnd));
  u32 size = 0;
  if (ZK_CLIP_HAS_FLAVOR(kClipUtxt)) {
    void* block = ZK_CLIP_GET(&size, kClipUtxt);
    if (!block) return false;
    std::vector<u16> uni(size / 2);
    std::memcpy(uni.data(), block, uni.size() * 2);
    MEM_DISPOSE_PTR(&block);
    if (uni.empty()) return false;
    if (f && (f->flags & N_TN_UTF8_MAX)) {
      if (N_TN_UTF8_LENGTH_FILTER(f, uni.data(), u32(uni.size() * 2))) return false;
      out->clear();
      // Here a character without an 8-bit form becomes '?', while the loop further down refuses
      // the whole paste for it.
      for (u16 u : uni) out->push_back(char(ByteOf(u)));
      return true;
    }
    out->clear();
    for (u16 u : uni) {
      // A real question mark also maps to '?', so it is let through explicitly.
      if (u != '?' && ByteOf(u) == '?') return false;  // no 8-bit form
      out->push_back(char(ByteOf(u)));
    }
  } else {
    // A field with the N_TN_UTF8_MAX flag takes Unicode text only, so a clipboard without it is
    // refused.
    if (f && (f->flags & N_TN_UTF8_MAX)) return false;
    void* block = ZK_CLIP_GET(&size, kClipText);
    if (!block) return false;
    out->assign(static_cast<const char*>(block), size);
    MEM_DISPOSE_PTR(&block);
  }
  if (f && (f->kind <= N_TN_CHOICE || f->kind == N_TN_PASSWORD)) {
    // Counts the length after the paste, with the selection gone. With a maximum of 10, 8
    // characters and 3 of them selected, a paste of 5 gives 10 and is accepted, while 6 gives 11
    // and is refused. A maximum of 0 or less sets no limit.
    const f64 after = f64(e.text.size() - (s1 - s0) + out->size());
    if (f->maximum > 0 && after > f->maximum) return false;
  }
  return true;
}

// Copy puts the selection as plain and as Unicode text.
void CopyText(const std::string& text) {
  // Clearing first keeps flavors of an earlier copy from staying beside the new text.
  ZK_CLIP_CLEAR();
  ZK_CLIP_SET(text.data(), u32(text.size()), kClipText);
  std::vector<u16> uni;
  for (char c : text) uni.push_back(u16(CodePoint(u8(c))));
  ZK_CLIP_SET(uni.data(), u32(uni.size() * 2), kClipUtxt);
}

void PastePassword(ZKTEXTED* te, N_TextField* f, const std::string& clip) {
  Str255 pw;
  STR_COPY(pw, f->password);
  // Works on the stored password and not on the stars shown. Any selection discards the old
  // password; otherwise the paste is appended up to 32 characters, so 30 present and 5 pasted take
  // only the first 2.
  if (ZK_TEXTED_GET_SELECTION(te, nullptr, nullptr)) pw[0] = 0;
  for (char c : clip)
    if (pw[0] < 32) pw[++pw[0]] = u8(c);
  N_TN_SETTEXT(f, pw);
}

}  // namespace

void ZK_TEXTED_EDIT(ZKTEXTED* te, u16 command) {
  if (!te || !te->engine) return;
  ZK_TE_ENGINE& e = *te->engine;
  N_TextField* field = te->element ? N_TN_OF(te->element) : nullptr;
  // A timecode's commands act on the whole timecode.
  if (field && field->kind == N_TN_TIMECODE) {
    e.selStart = 0;
    e.selEnd = Clip(e, 11);
  }
  const u32 s0 = Clip(e, std::min(e.selStart, e.selEnd)), s1 = Clip(e, std::max(e.selStart, e.selEnd));
  switch (command) {
    case ZK_TEXTED_COPY:
    case ZK_TEXTED_CUT:
      // An empty selection leaves the clipboard as it was. Cut goes on into the clear case once
      // the text is copied.
      if (s1 > s0) CopyText(e.text.substr(s0, s1 - s0));
      if (command == ZK_TEXTED_COPY) return;
      [[fallthrough]];
    case ZK_TEXTED_CLEAR:
      // The stars of a password stand for all of it: removing any removes it.
      if (field && field->kind == N_TN_PASSWORD && s1 > s0) N_TN_SETTEXT(field, nullptr);
      else ReplaceSelection(te, "");
      break;
    case ZK_TEXTED_PASTE: {
      std::string clip;
      // A refused paste beeps and leaves text and selection alone, without a change message.
      if (!PasteText(te, field, &clip)) {
        ZK_WIND_BEEP();
        return;
      }
      if (field && field->kind == N_TN_PASSWORD) {
        PastePassword(te, field, clip);
        break;
      }
      ReplaceSelection(te, clip);
      break;
    }
    // Returns early because only the selection changes: the view is redrawn, but no change message
    // is sent.
    case ZK_TEXTED_SELECT_ALL:
      e.selStart = 0;
      e.selEnd = u32(e.text.size());
      Changed(te, true);
      return;
    default:
      return;
  }
  Changed(te, true);
  Notify(te, ZK_TEXTED_MSG_CHANGED, nullptr);
}

u8 _ZK_TEXTED_KEY(u16* key) {
  ZKTEXTED* te = ZK_TEXTED_GET_THE_ONE(nullptr);
  if (!te || !te->engine || !key) return 0;
  if (Notify(te, ZK_TEXTED_MSG_KEY, key) == 1 || *key == 0) return 0;
  if (!ZK_VIEW_EXISTS(&te->view)) return 1;
  ZK_TE_ENGINE& e = *te->engine;
  // Read after the callback, so a key that the callback replaced is the one that acts.
  const u16 k = *key;
  const bool shift = (ZK_CORE_GET_MODKEYS() & kModShift) != 0;
  const u32 s0 = Clip(e, std::min(e.selStart, e.selEnd)), s1 = Clip(e, std::max(e.selStart, e.selEnd));
  // With Shift only the caret's end moves and the anchor stays, which extends the selection;
  // without it both ends meet at the new offset.
  auto moveTo = [&](u32 at) {
    at = Clip(e, at);
    if (shift) e.selEnd = at;
    else e.selStart = e.selEnd = at;
  };
  switch (k) {
    case 8:  // backspace
      if (s1 > s0) ReplaceSelection(te, "");
      else if (s0 > 0) {
        e.text.erase(s0 - 1, 1);
        e.selStart = e.selEnd = s0 - 1;
      }
      break;
    case 6:  // forward delete
      if (s1 > s0) ReplaceSelection(te, "");
      else if (s0 < e.text.size()) e.text.erase(s0, 1);
      break;
    case 28:
      // Without Shift, a selection collapses to its left end instead of moving by one; key 29 does
      // the same with the right end.
      if (!shift && s1 > s0) moveTo(s0);
      else moveTo(e.selEnd > 0 ? e.selEnd - 1 : 0);
      break;
    case 29:
      if (!shift && s1 > s0) moveTo(s1);
      else moveTo(e.selEnd + 1);
      break;
    case 30:
    case 31: {
      Drawing d(te);
      const Point c = PointOf(te, d.gdi, e.selEnd);
      const u32 line = LineOf(e, e.selEnd);
      // Looks for the offset nearest to the caret's horizontal place, one line higher or lower. On
      // the first line this goes to the start of the text and on the last line to its end. The
      // place is taken anew from the caret at each press.
      if (k == 30) moveTo(line == 0 ? 0 : OffsetAt(te, d.gdi, Point{i16(c.v - e.lineHeight), c.h}));
      else moveTo(line + 1 >= e.lines.size() ? u32(e.text.size())
                                             : OffsetAt(te, d.gdi, Point{i16(c.v + e.lineHeight), c.h}));
      break;
    }
    case 1:
      moveTo(0);
      break;
    case 4:
      moveTo(u32(e.text.size()));
      break;
    default:
      // Return, tab and characters from 32 to 255 except 127 replace the selection. Other codes
      // alter nothing but still reach the redraw and the change message below, as do plain caret
      // moves.
      if (k == 13 || k == 9 || (k >= 32 && k <= 255 && k != 127)) ReplaceSelection(te, std::string(1, char(k)));
      break;
  }
  Changed(te, true);
  Notify(te, ZK_TEXTED_MSG_CHANGED, key);
  return 1;
}

u8 _ZK_TEXTED_UNICODE_FOR_KEY(const u16* text, u32 bytes) {
  ZKTEXTED* te = ZK_TEXTED_GET_THE_ONE(nullptr);
  N_TextField* f = (te && te->element) ? N_TN_OF(te->element) : nullptr;
  if (!te || !te->engine || !text || !f || !(f->flags & N_TN_UTF8_MAX)) return 0;
  // A non-zero answer from the length filter refuses the input before anything changes, and the
  // caller gets 0.
  if (N_TN_UTF8_LENGTH_FILTER(f, text, bytes)) return 0;
  std::string s;
  for (u32 i = 0; i < bytes / 2; ++i) s += char(ByteOf(text[i]));
  ReplaceSelection(te, s);
  Changed(te, true);
  Notify(te, ZK_TEXTED_MSG_CHANGED, nullptr);
  return 1;
}

u8 _ZK_TEXTED_CMD(i16 command) {
  ZKTEXTED* te = ZK_TEXTED_GET_THE_ONE(nullptr);
  if (!te) return 0;
  // The result says that a focused editor was there, not that the command had an effect.
  ZK_TEXTED_EDIT(te, u16(command));
  return 1;
}

void _ZK_TEXTED_IDLE() {
  ZKTEXTED* te = ZK_TEXTED_GET_THE_ONE(nullptr);
  if (!te || !te->engine) return;
  ZK_TE_ENGINE& e = *te->engine;
  const u32 now = PLAT_CLOCK_TICKS();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks, enough for a flip.
  if (now - e.caretTick < kCaretTicks) return;
  e.caretTick = now;
  // Paint shows no caret over a selection, so there is nothing to blink and the redraw is spared.
  if (ZK_TEXTED_GET_SELECTION(te, nullptr, nullptr)) return;
  e.caretShown ^= 1;
  Redraw(te);
}
