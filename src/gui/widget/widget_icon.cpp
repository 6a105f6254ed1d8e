// Icon buttons (type 7; made as 4 from an icon set, as 100 from one colour
// icon) and the frame they share with image buttons.
#include <cstring>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/view/view.h"
#include "gui/widget/widget.h"
#include "gui/widget/widget_internal.h"

using namespace zkbut;

namespace zkwidget {

// The value is tested before the flat flag, so a flat button with a non-zero value gets the
// pressed frame too. The inside is inset by 2 where the frame takes two pixels and by 1 for the
// single flat ring, so painting or erasing it leaves the rings just drawn intact.
void DrawFrame(ZKELEMENT* e, const ZKGUI_BUT_PASS* p, bool paintInside) {
  const Rect r = e->rect;
  const i16 state = _ZKGUI_BUT_STATE(e);
  if (e->value) {
    Ring(p, r, p->color ? 2 : 1, 1, 0, state);
    if (paintInside) {
      const Rect r2 = Inset(r, 2);
      Pen(p, 5, state);
      DRW_PAINT_RECT(p->gdi, &r2);
    }
  } else if (e->flags & ZK_ELEM_FLAT) {
    Ring(p, r, 1, 0, 0, state);
    if (paintInside) Erase(p, Inset(r, 1));
  } else {
    Ring(p, r, 1, 1, 0, state);
    Ring(p, Inset(r, 1), 1, 0, 0, state);
    if (paintInside) Erase(p, Inset(r, 2));
  }
}

// Half of the spare space goes to the left and top, and an odd pixel falls to the right or bottom:
// 16 in a width of 33 starts 8 pixels in. Nothing is clipped or scaled; 20 in a width of 16 starts
// at -2 and overhangs by 2 on both sides.
Rect Centred(const Rect& in, i16 width, i16 height) {
  const i16 left = i16(in.left + ((in.right - in.left) - width) / 2);
  const i16 top = i16(in.top + ((in.bottom - in.top) - height) / 2);
  return Rect{top, left, i16(top + height), i16(left + width)};
}

// With no icon nothing is plotted and `drawn` is left untouched, so a caller that reads it must
// initialise it first.
void PlotCentred(ZKGDI* gdi, const Rect& in, const ZK_CICON* icon, Rect* drawn) {
  if (!icon) return;
  const Rect at = Centred(in, i16(icon->width), i16(icon->height));
  DRW_PLOT_CICON(gdi, &at, icon);
  if (drawn) *drawn = at;
}

u32 ButtonMessage(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, ZKGUI_BUT_DRAWPROC draw) {
  u32 answer = 0;
  // The shared button code gets each message first, and its answer is final when it returns true.
  // Only what it declines reaches the switch below.
  if (_ZKGUI_BUT_HANDLE_COMMON(e, message, first, second, draw, 1, &answer)) return answer;
  switch (message) {
    case ZK_ELEM_MSG_IDLE:
      _ZKGUI_BUT_BLINK(e, draw);
      return 0;
    case ZK_ELEM_MSG_LAYOUT:
      e->boundsRect = e->rect;
      // The negative inset makes the focus rectangle reach 2 pixels beyond the element on each
      // side, while the bounds stay at the element itself.
      e->focusRect = Inset(e->rect, -2);
      return 0;
    default:
      return 0;
  }
}

}  // namespace zkwidget

using namespace zkwidget;

namespace {

// Slots: 0 off, 1 off disabled, 2 on, 3 on disabled, 4 mixed, 5 mixed
// disabled, 6 to 8 the pressed values 3 to 5.
struct IconTable {
  ZK_CICON* slot[9];
};

IconTable* Table(ZKELEMENT* e) { return reinterpret_cast<IconTable*>(e->hookRef); }

void DrawIcon(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  IconTable* t = Table(e);
  if (!t) return;
  if (e->flags & ZK_ELEM_STYLE_MASK) DrawFrame(e, p, true);
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  const u32 v = e->value;
  // Pressed values ignore the enabled flag: 3 gives slot 6. The others pair up: value 1 gives slot
  // 2, or 3 when disabled. Values above 5 count as off.
  u16 slot = v >= 3 && v <= 5 ? u16(v + 3) : u16((v <= 2 ? v : 0) * 2 + (enabled ? 0 : 1));
  // An empty slot falls back to the disabled off icon for a disabled button that has one, else to
  // the plain off icon.
  if (!t->slot[slot]) slot = (!enabled && t->slot[1]) ? 1 : 0;
  Rect drawn{};
  PlotCentred(p->gdi, e->rect, t->slot[slot], &drawn);
  // Slot 0 standing in for the disabled look is greyed.
  if (!enabled && slot == 0 && t->slot[0]) ZK_VIEW_APPEARANCE_DIM_RECT_EXT(p->view, &drawn, p->gdi);
}

// 'GSSB': five colour icon ids into slots 0, 1, 2, 3 and 6.
bool LoadSet(ZKELEMENT* e, IconTable* t) {
  auto* set = static_cast<u16*>(GET_RESOURCE(FOURCC("GSSB"), i16(e->link)));
  if (!set) return false;
  // The size in bytes halved gives the number of 16-bit ids. A shorter resource, or an id of 0,
  // leaves its slots empty for DrawIcon's fallback to handle.
  const u32 n = MEM_GET_SIZE_PTR(set) / 2;
  static const u16 kSlots[5] = {0, 1, 2, 3, 6};
  for (u32 i = 0; i < 5 && i < n; ++i)
    if (set[i]) t->slot[kSlots[i]] = GETCICON(i16(set[i]));
  DISPOSE_RESOURCE(set);
  return true;
}

}  // namespace

u32 ZKGUI_BUT_ICON(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  if (!e) return 0;
  switch (message) {
    case ZK_ELEM_MSG_CREATED: {
      auto* t = static_cast<IconTable*>(MEM_NEW_PTR(sizeof(IconTable), MEM_FLAGS_DEFAULT));
      if (!t) return 1;
      e->hookRef = reinterpret_cast<uintptr_t>(t);
      // At creation a cursor value of 1 marks `link` as the id of a single icon instead of a set.
      // It is cleared once read.
      if (e->cursor == 1) {
        t->slot[0] = GETCICON(i16(e->link));
        e->cursor = 0;
      } else if (!LoadSet(e, t)) {
        // Without a set, `link` is taken as an icon id, and the style bits are replaced so that
        // DrawIcon draws a frame.
        e->flags = (e->flags & ~ZK_ELEM_STYLE_MASK) | 0x100;
        t->slot[0] = GETCICON(i16(e->link));
      }
      return 0;
    }
    case ZK_ELEM_MSG_DISPOSED: {
      IconTable* t = Table(e);
      if (!t) return 0;
      for (ZK_CICON*& icon : t->slot) {
        DISPOSECICON(icon);
        icon = nullptr;
      }
      MEM_DISPOSE_PTR(&t);
      e->hookRef = 0;
      return 0;
    }
    default:
      return ButtonMessage(e, message, first, second, DrawIcon);
  }
}
