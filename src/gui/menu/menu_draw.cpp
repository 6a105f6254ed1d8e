// Layout and drawing of the bar and of open menus, in the menu font (the
// appearance's first font) on a light background.
#include "gui/menu/menu_draw.h"

#include <algorithm>
#include <cstring>

#include "core/core/core.h"
#include "gui/drw/drw.h"
#include "gui/pen/pen.h"
#include "platform/screen/screen.h"

namespace {

struct Shade {
  u16 r, g, b;
};
constexpr Shade kBack{0xF0F0, 0xF0F0, 0xF0F0};  // the screen's plain bar
constexpr Shade kFrame{0x9999, 0x9999, 0x9999};
constexpr Shade kText{0, 0, 0};
constexpr Shade kDisabled{0x9C9C, 0x9C9C, 0x9C9C};
constexpr Shade kSelect{0x2F2F, 0x6B6B, 0xD4D4};
constexpr Shade kSelectText{0xFFFF, 0xFFFF, 0xFFFF};
constexpr Shade kBarLine{0x9999, 0x9999, 0x9999};

void Color(ZKGDI* g, Shade s) { GDI_SET_FORE_RGB(g, s.r, s.g, s.b); }

// Falls back to 12 when the first size is 0. Item heights (size + 6) and the bar's baseline follow
// from this value.
i16 FontSize() { return i16(ap.fontSizes[0] ? ap.fontSizes[0] : 12); }

void Font(ZKGDI* g, i16 style) { GDI_SET_TEXT_SPECS(g, ap.fontNames[0], style, FontSize()); }

// A context for measuring outside drawing.
ZKGDI* Measure() {
  // Made on the first call and kept. When CV_NEW fails the pointer stays null, so the next call
  // tries again. 4 by 4 pixels are enough, as only text widths are asked of it.
  static CANVAS* canvas = nullptr;
  static ZKGDI gdi{};
  if (!canvas) {
    canvas = CV_NEW(4, 4, 9);
    if (!canvas) return nullptr;
    gdi.port = canvas;
    gdi.bounds = Rect{0, 0, 4, 4};
    _GDI_INIT(&gdi);
  }
  return &gdi;
}

i32 Width(const u8* text, i16 style) {
  ZKGDI* g = Measure();
  // Without a measuring context each text counts as 0 wide, so a title shrinks to its padding.
  if (!g) return 0;
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  Font(g, style);
  const i32 w = GDI_GET_TEXT_WIDTH(g, text);
  GDI_LEAVE(g, &save);
  return w;
}

// Cuts at 255 bytes, the most a length byte can hold; `out` needs room for 256.
void P(const std::string& s, u8* out) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// A title of one control character (the application menu's) shows the
// application's name in bold.
void TitleText(const MM_MENU* m, u8* out, i16* style) {
  *style = m->titleStyle;
  // With an empty application name the control character itself stays the title.
  if (m->title.size() == 1 && u8(m->title[0]) < 0x20 && ap.appName[0]) {
    std::memcpy(out, ap.appName, size_t(ap.appName[0]) + 1);
    *style |= 1;
    return;
  }
  P(m->title, out);
}

// With a 12-point font an item is 18 pixels high and a separator 8.
i16 ItemHeight(const MM_ITEM& it) { return MM_IS_SEPARATOR(it) ? MM_SEPARATOR_HEIGHT : i16(FontSize() + 6); }

// Draws the same stroke twice, one pixel apart, for a thicker mark. For top 5 and height 18, v is
// 14: the first stroke goes from 14 down to 17 and up to 10.
void Check(ZKGDI* g, i16 left, i16 top, i16 height) {
  const i16 v = i16(top + height / 2);
  DRW_MOVETO(g, i16(left + 5), v);
  DRW_LINETO(g, i16(left + 8), i16(v + 3));
  DRW_LINETO(g, i16(left + 13), i16(v - 4));
  DRW_MOVETO(g, i16(left + 5), i16(v + 1));
  DRW_LINETO(g, i16(left + 8), i16(v + 4));
  DRW_LINETO(g, i16(left + 13), i16(v - 3));
}

}  // namespace

// MM_TITLE_RECT and _MM_DRAW_BAR both add up these widths from MM_BAR_FIRST_TITLE, so the reported
// rectangles match the drawn titles.
i16 _MM_TITLE_WIDTH(const MM_MENU* m) {
  u8 text[256];
  i16 style = 0;
  TitleText(m, text, &style);
  return i16(Width(text, style) + 2 * MM_TITLE_PAD);
}

void _MM_KEY_TEXT(u16 key, u8* out) {
  out[0] = 0;
  if (!key) return;
  // Copies the length byte and five characters. The literal is split because 'C' is a hex digit
  // and would otherwise join the \x05 escape.
  std::memcpy(out, "\x05" "Ctrl+", 6);
  // Small letters are shown as capitals: 's' (115) becomes 'S' (83). `out` needs at least 7 bytes.
  out[6] = u8(key >= 'a' && key <= 'z' ? key - 32 : key);
  out[0] = 6;
}

// The widest text and the widest key are found separately, since each has its own column. Text 80
// and keys 40 give 2 + 18 + 80 + 12 + 20 + 40 = 172; any submenu adds 14 for the arrow.
u16 _MM_LAYOUT_WIDTH(const MM_MENU* m) {
  i32 text = 0, keys = 0;
  bool arrows = false;
  for (const MM_ITEM& it : m->items) {
    if (MM_IS_SEPARATOR(it)) continue;
    u8 t[256];
    P(it.text, t);
    text = std::max(text, Width(t, it.style));
    // An item with a submenu shows the arrow in place of its key, so its key is not measured.
    if (it.submenu) arrows = true;
    else if (it.key) {
      u8 k[16];
      _MM_KEY_TEXT(it.key, k);
      keys = std::max(keys, Width(k, 0));
    }
  }
  i32 w = 2 * MM_FRAME + MM_MARK_COLUMN + text + MM_RIGHT_MARGIN;
  if (keys) w += MM_KEY_GAP + keys;
  if (arrows) w += MM_ARROW_COLUMN;
  return u16(std::min<i32>(w, 4096));
}

i16 MM_ITEM_HEIGHT(const MM_MENU* m, u16 item) {
  const MM_ITEM* it = MM_ITEM_AT(m, item);
  return it ? ItemHeight(*it) : 0;
}

i16 MM_HEIGHT(const MM_MENU* m) {
  // Three 18-pixel items and one separator give 10 + 54 + 8 = 72; a null menu gives 10.
  i32 h = 2 * (MM_FRAME + MM_MARGIN);
  if (m)
    for (const MM_ITEM& it : m->items) h += ItemHeight(it);
  return i16(std::min<i32>(h, 8000));
}

// Sums the heights above the item: with 18-pixel items, item 1 starts at 5 and item 2 at 23. A
// number past the end gives the bottom of the last item.
i16 _MM_ITEM_TOP(const MM_MENU* m, u16 item) {
  i32 top = MM_FRAME + MM_MARGIN;
  for (u16 i = 1; i < item && i <= m->items.size(); ++i) top += ItemHeight(m->items[i - 1]);
  return i16(top);
}

// The inverse of _MM_ITEM_TOP, with the lower edge excluded: with 18-pixel items, 22 is item 1 and
// 23 is item 2. Separators and disabled items are returned too, so callers must test for them.
u16 _MM_ITEM_AT(const MM_MENU* m, i16 v) {
  i32 top = MM_FRAME + MM_MARGIN;
  for (u16 i = 1; i <= m->items.size(); ++i) {
    const i16 h = ItemHeight(m->items[i - 1]);
    if (v >= top && v < top + h) return i;
    top += h;
  }
  return 0;
}

void _MM_DRAW_BAR(ZKGDI* g, const std::vector<MM_MENU*>& bar, i16 hilited) {
  const Rect all = g->bounds;
  Color(g, kBack);
  // Stops one pixel short of the bottom; that last row holds the bar's line.
  Rect back{0, 0, i16(all.bottom - 1), all.right};
  DRW_PAINT_RECT(g, &back);
  Color(g, kBarLine);
  Rect line{i16(all.bottom - 1), 0, all.bottom, all.right};
  DRW_PAINT_RECT(g, &line);
  i16 left = MM_BAR_FIRST_TITLE;
  // For the 22-pixel bar and size 12 this is 34 / 2 - 1 = 16.
  const i16 base = i16((PLAT_MENU_BAR_HEIGHT + FontSize()) / 2 - 1);
  for (const MM_MENU* m : bar) {
    u8 text[256];
    i16 style = 0;
    TitleText(m, text, &style);
    const i16 w = _MM_TITLE_WIDTH(m);
    const bool on = m->id == hilited;
    if (on) {
      Color(g, kSelect);
      Rect r{0, left, i16(all.bottom - 1), i16(left + w)};
      DRW_PAINT_RECT(g, &r);
    }
    // The hilite goes before the enable state: a hilited title gets the selected colour even when
    // its menu is disabled.
    Color(g, on ? kSelectText : m->enabled ? kText : kDisabled);
    Font(g, style);
    DRW_MOVETO(g, i16(left + MM_TITLE_PAD), base);
    DRW_STRING(g, text);
    left = i16(left + w);
  }
}

void _MM_DRAW_MENU(ZKGDI* g, const MM_MENU* m, u16 hilite, i16 width) {
  const i16 height = MM_HEIGHT(m);
  Rect all{0, 0, height, width};
  Color(g, kBack);
  DRW_PAINT_RECT(g, &all);
  Color(g, kFrame);
  DRW_FRAME_RECT(g, &all);
  // Keys are right-aligned here. In a menu 172 wide the edge is 159, so a 40-pixel key starts at
  // 119, 20 after an 80-pixel text that starts at 19.
  i16 keyRight = i16(width - MM_FRAME - MM_RIGHT_MARGIN);
  for (u16 i = 1; i <= m->items.size(); ++i) {
    const MM_ITEM& it = m->items[i - 1];
    const i16 top = _MM_ITEM_TOP(m, i), h = ItemHeight(it);
    if (MM_IS_SEPARATOR(it)) {
      Color(g, kFrame);
      Rect r{i16(top + h / 2), i16(MM_FRAME + 1), i16(top + h / 2 + 1), i16(width - MM_FRAME - 1)};
      DRW_PAINT_RECT(g, &r);
      continue;
    }
    // A disabled item, or any item of a disabled menu, is not shown selected even when `hilite`
    // names it.
    const bool on = i == hilite && it.enabled && m->enabled;
    if (on) {
      Color(g, kSelect);
      Rect r{top, MM_FRAME, i16(top + h), i16(width - MM_FRAME)};
      DRW_PAINT_RECT(g, &r);
    }
    Color(g, on ? kSelectText : (it.enabled && m->enabled) ? kText : kDisabled);
    const i16 base = i16(top + h - 5);
    // The check mark is drawn with lines; any other mark is drawn as a character of the menu font.
    if (it.mark == MM_CHECK_MARK) Check(g, MM_FRAME, top, h);
    else if (it.mark && !it.submenu) {
      u8 mark[2] = {1, u8(it.mark)};
      Font(g, 0);
      DRW_MOVETO(g, i16(MM_FRAME + 5), base);
      DRW_STRING(g, mark);
    }
    u8 text[256];
    P(it.text, text);
    Font(g, it.style);
    DRW_MOVETO(g, i16(MM_FRAME + MM_MARK_COLUMN), base);
    DRW_STRING(g, text);
    if (it.submenu) {
      Rect a{i16(top + h / 2 - 4), i16(width - MM_FRAME - 12), i16(top + h / 2 + 4), i16(width - MM_FRAME - 6)};
      DRW_DRAWARROW(g, &a, 3);
    } else if (it.key) {
      u8 key[16];
      _MM_KEY_TEXT(it.key, key);
      Font(g, 0);
      DRW_MOVETO(g, i16(keyRight - GDI_GET_TEXT_WIDTH(g, key)), base);
      DRW_STRING(g, key);
    }
  }
}
