// The popup button (element type 16): attachment, layout, drawing, keys,
// values and the click that pops its menu up.
#include "gui/popup/popup.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/screen/screen.h"

namespace {

// The appearance's first font (control text) and second (marks).
i16 Font1Size() { return i16(ap.fontSizes[0]); }
// The drawing code calls this again after each switch to another font or style, so that later text
// starts from the control font.
void Font1(ZKGDI* gdi, i16 style = 0) { GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], style, Font1Size()); }

// N_PU_INIT stores the popup's address in hookRef; this is the way back from an element to its
// popup.
N_Popup* Of(ZKELEMENT* e) { return e ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr; }

bool Enabled(const ZKELEMENT* e) { return e->flags & ZK_ELEM_ENABLED; }

// A box as wide as the menu (+1), at most the maximum when one is set; a
// box of 9 pixels or less gets 20 more.
void Width(N_Popup* p) {
  ZKELEMENT* e = p->element;
  i32 w = i32(ZK_MENU_GET_WIDTH(p->menu)) + 1;
  if (p->maxWidth && w > p->maxWidth) w = p->maxWidth;
  // Tested after the maximum, so a box cut to a small maximum is widened too: 1 becomes 21 and 9
  // becomes 29, while 10 stays 10.
  if (w <= 9) w += 20;
  e->rect.right = i16(e->rect.left + w);
}

void Layout(N_Popup* p) {
  ZKELEMENT* e = p->element;
  // The height follows the font: with size 12 and a top of 100 the bottom is 116.
  e->rect.bottom = i16(e->rect.top + Font1Size() + 4);
  Rect t = e->rect;
  if (p->titleAbove) {
    t.top = i16(t.top - 13);
    t.bottom = i16(e->rect.top - 1);
    // DrawPass starts the text 3 pixels inside titleRect, so this shift lines the title up with
    // the box's left edge. For a box top of 100 the title runs from 87 to 99.
    t.left = i16(t.left - 3);
  } else if (ZKGDI* gdi = ZK_WIND_GET_GDI(e->owner)) {
    // The title's width can only be measured inside a context. Without one, titleRect stays equal
    // to the box, and TitleInverts then answers no.
    ZKGDI_SAVE save{};
    GDI_ENTER(gdi, &save);
    Font1(gdi);
    const i32 width = GDI_GET_TEXT_WIDTH(gdi, e->title);
    GDI_LEAVE(gdi, &save);
    // A box at left 200 with a title 50 wide gets a title area from 144 to 198; the text runs from
    // 147 to 197.
    t.left = i16(e->rect.left - width - 6);
    t.right = i16(e->rect.left - 2);
    t.top = i16(t.top + 1);
  }
  p->titleRect = t;
  // The bounds cover title and box plus 2 pixels on each side. The hit test uses them, so a click
  // on the title counts as well.
  DRW_UNIONRECT(&e->rect, &t, &e->boundsRect);
  DRW_INSETRECT(&e->boundsRect, -2, -2);
  e->focusRect = e->rect;
  DRW_INSETRECT(&e->focusRect, -2, -2);
}

void DrawPass(ZKELEMENT* e, const ZKGUI_BUT_PASS* pass) {
  N_Popup* p = Of(e);
  ZK_VIEW* v = pass->view;
  ZKGDI* g = pass->gdi;
  const u8 enabled = Enabled(e) ? 1 : 0;
  // Only the box is erased here. Whoever darkens the title must erase it before drawing again, as
  // N_PU_HANDLE does.
  ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &e->rect, g);
  Font1(g);
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, pass->color, enabled, g);
  DRW_MOVETO(g, i16(p->titleRect.left + 3), i16(p->titleRect.bottom - 3));
  DRW_STRING(g, e->title);
  // An empty menu shows its title alone, without box or arrow.
  if (!ZK_MENU_COUNT_ITEMS(p->menu)) return;
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &e->rect, 1, 0, 1, pass->color, enabled, g);
  // Items count from 1, so an unset value is stored as the first item while drawing.
  if (e->value == 0) e->value = 1;
  const u16 item = u16(e->value);
  u8 text[256];
  ZK_MENU_GET_ITEM_TEXT(p->menu, item, text);
  // The text looks enabled only when both the control and the chosen item are.
  const u8 itemState = enabled ? ZK_MENU_GET_ITEM_ENABLE(p->menu, item) : 0;
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 8, pass->color, itemState, g);
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], ZK_MENU_GET_ITEM_STYLE(p->menu, item), g->size);
  Rect clip = e->rect;
  // Long item texts stop 15 pixels before the right edge, which keeps them off the arrow that
  // starts 12 pixels before it.
  clip.right = i16(clip.right - 15);
  GDI_SET_CLIP_RECT(g, &clip);
  DRW_MOVETO(g, i16(e->rect.left + 12), i16(e->rect.bottom - 3));
  DRW_STRING(g, text);
  GDI_RESTORE_CLIP(g);
  Font1(g);
  if (const i16 mark = ZK_MENU_GET_ITEM_MARK(p->menu, item)) {
    // A string starts with its length byte, so one mark character becomes length 1 and the
    // character.
    const u8 m[2] = {1, u8(mark)};
    GDI_SET_TEXT_SPECS(g, ap.fontNames[1], 0, 9);
    DRW_MOVETO(g, i16(e->rect.left + 2), i16(e->rect.bottom - 3));
    DRW_STRING(g, m);
    Font1(g);
  }
  Rect arrow{i16(e->rect.top + 2), i16(e->rect.right - 12), i16(e->rect.top + 7), i16(e->rect.right - 2)};
  if (enabled) {
    Rect shade = arrow;
    // The shade lies one pixel right and down and is drawn first, so the arrow covers most of it.
    DRW_OFFSETRECT(&shade, 1, 1);
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 3, pass->color, 1, g);
    DRW_DRAWARROW(g, &shade, 0);
  }
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 0, pass->color, enabled, g);
  DRW_DRAWARROW(g, &arrow, 0);
}

// Moves the choice to the nearest enabled item in a direction.
void Step(N_Popup* p, i32 direction) {
  ZKELEMENT* e = p->element;
  const i32 count = ZK_MENU_COUNT_ITEMS(p->menu);
  // Disabled items are skipped and the search ends at either end without wrapping. With five
  // items, 3 and 4 disabled, a step down from 2 lands on 5; a further step does nothing.
  for (i32 i = i32(e->value) + direction; i >= 1 && i <= count; i += direction)
    if (ZK_MENU_GET_ITEM_ENABLE(p->menu, u16(i))) {
      e->value = u32(i);
      ZK_ELEMENT_DRAW(e);
      // The last argument is 1 for keys and for a menu choice, and 0 when SetValue stores the
      // value.
      ZK_ELEMENT_DISPATCH_VALCHANGED(e, 1);
      return;
    }
}

u32 SetValue(ZKELEMENT* e, u16 code, uintptr_t value) {
  if (!value) return 0;
  u32 item;
  if (code == ZK_VAL_I16 || code == ZK_VAL_U16) {
    u16 x;
    // `value` is the address of the number, and `code` tells how many bytes may be read there.
    // 16-bit values are widened without a sign.
    std::memcpy(&x, reinterpret_cast<const void*>(value), 2);
    item = x;
  } else if (code == ZK_VAL_I32 || code == ZK_VAL_U32) {
    std::memcpy(&item, reinterpret_cast<const void*>(value), 4);
  } else return 0;
  // Setting the current value again neither draws nor notifies, so a change handler that sets the
  // same value does not start a loop.
  if (item == e->value) return 0;
  e->value = item;
  ZK_ELEMENT_DRAW(e);
  ZK_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  return 0;
}

u32 GetValue(ZKELEMENT* e, u16 code, uintptr_t out) {
  if (!out) return 0;
  if (code == ZK_VAL_I16 || code == ZK_VAL_U16) {
    // A 16-bit reader gets the low half of the value; with an unknown code the caller's buffer
    // stays untouched.
    const u16 x = u16(e->value);
    std::memcpy(reinterpret_cast<void*>(out), &x, 2);
  } else if (code == ZK_VAL_I32 || code == ZK_VAL_U32) {
    std::memcpy(reinterpret_cast<void*>(out), &e->value, 4);
  }
  return 0;
}

bool TitleInverts(const N_Popup* p) {
  const ZKELEMENT* e = p->element;
  const u8* t = e->title;
  // Only a title wholly to the left of the box is inverted, and not when it is empty or a single
  // space. A title above shares the box's right edge and so fails the first test.
  return p->titleRect.right <= e->rect.left && t[0] && !(t[0] == 1 && t[1] == ' ');
}

u32 WindowHit(ZKWIND*, ZKELEMENT* e, ZKELEMENT*) {
  // The returned item is dropped, because N_PU_HANDLE has already stored the choice and reported
  // the change.
  N_PU_HANDLE(Of(e));
  return 0;
}

}  // namespace

N_Popup* N_PU_INIT(N_Popup* p, i16 menuId, ZKWIND* w, u16 index, u8 titleAbove) {
  if (!w) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  if (!p) {
    p = static_cast<N_Popup*>(MEM_NEW_PTR(sizeof(N_Popup), MEM_FLAGS_DEFAULT));
    if (!p) return nullptr;
    // widgetBlock records that the popup was allocated here, and the disposal message frees it
    // through this field. For a block passed in by the caller, the field is not set.
    e->widgetBlock = p;
  }
  e->type = ZK_ELEM_POPUP;
  e->hook = N_PU_HOOK;
  e->widgetState = p;
  e->hookRef = reinterpret_cast<uintptr_t>(p);
  p->element = e;
  if (menuId) {
    p->menu = ZK_MENU_GET(menuId);
    p->menuId = menuId;
  } else {
    // With id 0 a menu already placed in the caller's block is kept, and a new one is made only
    // when there is none.
    if (!p->menu) p->menu = ZK_MENU_NEW(0, nullptr);
    p->menuId = ZK_MENU_GET_ID(p->menu);
  }
  e->rect.bottom = i16(e->rect.top + Font1Size() + 4);
  const u16 saved = p->maxWidth;
  p->maxWidth = 0;  // the maximum applies from the first menu change on
  Width(p);
  p->maxWidth = saved;
  // Item 0 is the menu's own title, which becomes the title of the control.
  ZK_MENU_GET_ITEM_TEXT(p->menu, 0, e->title);
  p->reserved = 1;
  p->titleRect = e->rect;
  p->titleAbove = titleAbove;
  e->value = 1;
  e->attachment = p->menu;
  // Layout comes last because it needs the box width, the title text and titleAbove.
  N_PU_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  return p;
}

u16 N_PU_GETVAL(const N_Popup* p) { return p && p->element ? u16(p->element->value) : 1; }

void N_PU_SETVAL(N_Popup* p, u16 item) {
  if (p && p->element) ZK_ELEMENT_SETVAL(p->element->owner, p->element->index, item);
}

void N_PU_MENU_CHANGED(N_Popup* p, u8 redraw) {
  if (!p || !p->element) return;
  ZKELEMENT* e = p->element;
  // The old picture is removed while the old bounds still hold; the lines below change them.
  if (redraw) ZK_ELEMENT_UNDRAW(e);
  e->attachment = p->menu;
  Width(p);
  ZK_MENU_GET_ITEM_TEXT(p->menu, 0, e->title);
  // A choice beyond the shortened menu falls back to item 1, without a change notification.
  if (e->value > ZK_MENU_COUNT_ITEMS(p->menu)) e->value = 1;
  N_PU_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  if (redraw) ZK_ELEMENT_DRAW(e);
}

u16 N_PU_HANDLE(N_Popup* p) {
  if (!p || !p->element) return 0;
  ZKELEMENT* e = p->element;
  // A disabled popup opens no menu and reports its current value.
  if (!Enabled(e)) return u16(e->value);
  ZKWIND* w = e->owner;
  ZK_VIEW* v = w ? w->view : nullptr;
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!v || !gdi) return u16(e->value);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  // Decided once, so that the erasing after the menu matches the painting before it.
  const bool inverted = TitleInverts(p);
  if (inverted) {
    // Black paint under white text makes the title look pressed. ZK_PEN_SELECT runs no guard, so
    // this relies on the GDI_ENTER above.
    ZK_PEN_SELECT(ZK_PEN_GET_STD(0), gdi);
    DRW_PAINT_RECT(gdi, &p->titleRect);
    ZK_PEN_SELECT(ZK_PEN_GET_STD(1), gdi);
    Font1(gdi);
    DRW_MOVETO(gdi, i16(p->titleRect.left + 3), i16(p->titleRect.bottom - 3));
    DRW_STRING(gdi, e->title);
    // The drawing lock stays held while the menu is up: the inverted
    // title is handed to the screen now.
    GDI_CG_CONTEXT_SYNCHRONIZE(gdi);
    PLAT_SCREEN_DAMAGE();
  }
  Point corner{};
  // The menu is placed from the box's top left corner, which must first be turned from view into
  // global coordinates.
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(v, Point{e->rect.top, e->rect.left}, &corner);
  const u16 before = u16(e->value);
  const u16 item = ZK_MENU_POPUP(p->menu, ZK_ELEMENT_PACK_POINT(corner), before, nullptr);
  if (!ZK_WIND_EXISTS(w) || ZK_ELEMENT_FIND_BY_INDEX(w->elements, e->index) != e) {
    GDI_LEAVE(gdi, &save);
    return item;
  }
  // Item 0, an item beyond the menu and the item already chosen all leave the value alone. The
  // caller still gets the item as the menu returned it.
  const bool changed = item >= 1 && item <= ZK_MENU_COUNT_ITEMS(p->menu) && item != before;
  if (changed) e->value = item;
  if (inverted) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &p->titleRect, gdi);
  // The context is left before the redraw and the notification, so the change handler runs outside
  // this enter and leave pair.
  GDI_LEAVE(gdi, &save);
  ZK_ELEMENT_DRAW(e);
  if (changed) ZK_ELEMENT_DISPATCH_VALCHANGED(e, 1);
  return item;
}

u32 N_PU_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* p = reinterpret_cast<N_Popup*>(ref);
  if (!e || !p) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      _ZKGUI_BUT_DRAW_PASSES(e, first, DrawPass);
      return 0;
    case ZK_ELEM_MSG_KEY:
      switch (first) {
        case 13:
        case 32:
          // Return and space go through the window's hit handling, the same route for which
          // WindowHit is registered.
          ZK_WIND_HIT_ELEMENT(e->owner, i16(e->index));
          break;
        case 28:
        case 30:
          Step(p, -1);
          break;
        case 29:
        case 31:
          Step(p, 1);
          break;
        default:
          break;
      }
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      // `second` is the address of a point; zero counts as a miss.
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) ? 1 : 0;
    case ZK_ELEM_MSG_DISPOSED: {
      // The popup disposes of its menu even when N_PU_INIT found it by id, so the menu must not be
      // used elsewhere afterwards.
      ZK_MENU_KILL(p->menu);
      p->menu = nullptr;
      e->attachment = nullptr;
      // Cleared before the block below is freed, since `p` may be that block. In a caller's own
      // block the null element turns later N_PU calls into no-ops.
      p->element = nullptr;
      if (e->widgetBlock) MEM_DISPOSE_PTR(&e->widgetBlock);
      return 0;
    }
    case ZK_ELEM_MSG_SET_VALUE:
      return SetValue(e, first, second);
    case ZK_ELEM_MSG_GET_VALUE:
      return GetValue(e, first, second);
    case ZK_ELEM_MSG_TITLE:
    // A new title can have another width, so it needs the same layout as a moved box.
    case ZK_ELEM_MSG_LAYOUT:
      Layout(p);
      return 0;
    default:
      return 0;
  }
}

void N_PU_INSTALL() {
  // Both registrations are needed: the hook answers the element's messages, and the hit procedure
  // opens the menu.
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_POPUP, N_PU_HOOK);
  ZK_WIND_SET_HIT_PROC(ZK_ELEM_POPUP, WindowHit);
}
