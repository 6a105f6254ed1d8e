// Text fields and menus: the popup choice's attached menu (popped up from
// the arrow, stepped through by the arrow keys), and the context menus of
// timecode and date fields.
#include "core/date/date.h"
#include "gui/ctxm/ctxm.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

constexpr i16 kTimecodeMenu = 2012;
constexpr i16 kDateMenu = 2009;
constexpr i16 kStepMenu = 208;
constexpr u16 kStepItem = 18;  // the date menu's item holding the step sub-menu
constexpr u16 kCalendarItem = 19;
constexpr u16 kCopy = 53, kPaste = 54;

// The step codes of the step sub-menu's items 1 to 4.
constexpr i32 kStepCodes[4] = {1, 7, 2, 365};

ZK_MENU* Attached(const N_TextField* f) { return static_cast<ZK_MENU*>(f->element->attachment); }

bool InChain(const N_TextField* f) { return (f->element->flags & ZK_ELEM_IN_CHAIN) != 0; }

// The element is still the field it was (a hook run in between may have
// closed the window or re-made the element).
bool Alive(ZKWIND* w, ZKELEMENT* e, u16 index) {
  return ZK_WIND_EXISTS(w) && ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) == e && N_TN_OF(e);
}

void Enable(ZK_MENU* m, u16 from, u16 to, bool on) {
  for (u16 i = from; i <= to; ++i) ZK_MENU_SET_ITEM_ENABLE(m, i, on ? 1 : 0);
}

DT_DATE Day(i32 gdn) {
  DT_DATE d{};
  d.gdn = gdn;
  DT_GDN_TO_DATE(&d);
  return d;
}

i32 Today() {
  DT_DATE d{};
  DT_GETCURRENT(&d);
  return d.gdn;
}

// Monday and Sunday of the week holding the day. Late December days may
// lie in week 1 of the next year and early January days in the last week
// of the year before, so the week's own year is asked for.
void WeekOf(i32 gdn, i32* first, i32* last) {
  const DT_DATE d = Day(gdn);
  const i16 week = DT_GETWEEKNUM(&d);
  i16 year = i16(d.year);
  if (week == 1 && d.month == 12) ++year;
  else if (week >= 52 && d.month == 1) --year;
  DT_DATE a{}, b{};
  DT_GETWEEKDATA(week, year, &a, &b);
  *first = a.gdn;
  *last = b.gdn;
}

void MonthOf(i32 gdn, i32* first, i32* last) {
  DT_DATE a = Day(gdn), b = a;
  DT_GET_MONTH_START(&a);
  DT_GET_MONTH_END(&b);
  *first = a.gdn;
  *last = b.gdn;
}

// The day of a date item of menu 2009, false for other items.
bool DateOfItem(const N_TextField* f, u16 item, i32* day) {
  const i32 today = Today();
  i32 first = 0, last = 0;
  switch (item) {
    case 4: *day = today - 1; return true;
    case 5: *day = today; return true;
    case 6: *day = today + 1; return true;
    case 8: case 9: WeekOf(today, &first, &last); break;
    case 10: case 11: MonthOf(today, &first, &last); break;
    case 13: case 14: WeekOf(f->dayNumber, &first, &last); break;
    case 15: case 16: MonthOf(f->dayNumber, &first, &last); break;
    default: return false;
  }
  *day = (item == 8 || item == 10 || item == 13 || item == 15) ? first : last;
  return true;
}

u32 DateSetup(N_TextField* f, ZK_MENU* m) {
  if (!InChain(f)) {
    Enable(m, 1, kStepItem, false);
    return 0;
  }
  Enable(m, 1, 2, true);
  const i32 lo = i32(f->minimum), hi = i32(f->maximum);
  for (u16 item : {4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16}) {
    i32 day = 0;
    DateOfItem(f, item, &day);
    Enable(m, item, item, day >= lo && day <= hi);
  }
  if (f->flags & N_TN_NO_ARROWS) {
    Enable(m, kStepItem, kStepItem, false);
    return 1;
  }
  Enable(m, kStepItem, kStepItem, true);
  if (m->itemCount >= kStepItem) {
    if (ZK_MENU* steps = m->items[kStepItem - 1].submenu) {
      ZK_MENU_DEL_CHECKITEMS(steps);
      for (u16 i = 0; i < 4; ++i)
        if (i32(f->step) == kStepCodes[i]) ZK_MENU_SET_ITEM_CHECK(steps, u16(i + 1), 1);
    }
  }
  return 1;
}

// Copy and paste run through the focused editor, which is the field's while
// its context menu runs.
void EditCommand(u16 command) { ZK_WIND_HANDLE_EDIT_MENU(command); }

}  // namespace

namespace tn {

void RegisterContextMenu(N_TextField* f) {
  ZKELEMENT* e = f->element;
  if (f->kind == N_TN_TIMECODE) ZK_CTXM_REGISTER_BY_WIND(e->owner, e->index, kTimecodeMenu);
  else if (f->kind == N_TN_DATE) ZK_CTXM_REGISTER_BY_WIND(e->owner, e->index, kDateMenu);
}

void UnregisterContextMenu(N_TextField* f) {
  ZKELEMENT* e = f->element;
  if (e && (f->kind == N_TN_TIMECODE || f->kind == N_TN_DATE)) ZK_CTXM_UNREGISTER_BY_WIND(e->owner, e->index);
}

u16 PopChoice(N_TextField* f) {
  ZKELEMENT* e = f->element;
  ZKWIND* w = e->owner;
  const u16 index = e->index;
  if (!ZK_MENU_COUNT_ITEMS(Attached(f))) return 0;
  _ZK_WIND_CALL(w, ZK_WMSG_POPUP_OPENING, 0, e, Attached(f));
  // The hook may have filled the menu anew, or closed the window.
  if (!Alive(w, e, index)) return 0;
  ZK_MENU* menu = Attached(f);
  if (!ZK_MENU_COUNT_ITEMS(menu)) return 0;
  ZK_VIEW* v = w->view;
  const Rect& a = f->arrowsRect;
  Rect pressed = a;
  DRW_INSETRECT(&pressed, 1, 1);
  ZKGDI_SAVE save{};
  GDI_ENTER(ZK_VIEW_GET_GDI(v), &save);
  ZK_VIEW_SHADOWRECT(v, &pressed, 2, 0, 1);
  GDI_LEAVE(ZK_VIEW_GET_GDI(v), &save);
  Point at{};
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(v, Point{a.top, i16(a.right + 2)}, &at);
  const u16 item = ZK_MENU_POPUP(menu, ZK_ELEMENT_PACK_POINT(at), 0, nullptr);
  if (!Alive(w, e, index)) return 0;
  if (item) {
    _ZK_WIND_CALL(w, ZK_WMSG_POPUP_ITEM, i16(item), e, nullptr);
    if (!Alive(w, e, index)) return 0;
    e->value = item;
  }
  // The arrow's bevels come back with the field.
  DrawWhole(f);
  return item;
}

void ChoiceTaken(N_TextField* f, u16 item) {
  ZKELEMENT* e = f->element;
  ZK_MENU* menu = Attached(f);
  u32 reference = 0;
  ZK_MENU_GET_PROPERTY(menu, item, 1, &reference);
  ZK_ELEMENT_SETVAL_BY_TYPE(e->owner, e->index, ZK_VAL_HEX, &reference);
  u8 text[ZK_MENU_TEXT_MAX + 1];
  ZK_MENU_GET_ITEM_TEXT(menu, item, text);
  N_TN_SETTEXT(f, text);
  ReportChange(f, 1);
}

u32 StepChoice(N_TextField* f, bool up) {
  ZKELEMENT* e = f->element;
  ZK_MENU* menu = Attached(f);
  const u32 count = ZK_MENU_COUNT_ITEMS(menu);
  const u32 v = e->value;
  u32 next = v;
  if (up && v < count) next = v + 1;
  else if (!up && count && v <= count) next = v > 1 ? v - 1 : 1;
  if (next != v) {
    e->value = next;
    // The reference value follows the item, as after a pick from the menu.
    u32 reference = 0;
    ZK_MENU_GET_PROPERTY(menu, u16(next), 1, &reference);
    N_TN_SETVALHEX(f, reference);
    u8 text[ZK_MENU_TEXT_MAX + 1];
    ZK_MENU_GET_ITEM_TEXT(menu, u16(next), text);
    N_TN_SETTEXT(f, text);
  }
  ReportChange(f, 1);
  return 1;
}

u32 ContextSetup(N_TextField* f, ZK_MENU* menu) {
  ZKELEMENT* e = f->element;
  if (!menu) menu = ZK_CTXM_FIND_BY_WIND(e->owner, e->index);
  if (!menu) return 0;
  if (f->kind == N_TN_DATE) return DateSetup(f, menu);
  if (f->kind != N_TN_TIMECODE) return 0;
  if (!InChain(f)) {
    Enable(menu, 1, 4, false);
    return 0;
  }
  for (u16 item : {1, 2, 4}) Enable(menu, item, item, true);
  return 1;
}

void ContextItem(N_TextField* f, u16 item, i16 menuId) {
  ZKELEMENT* e = f->element;
  ZKWIND* w = e->owner;
  const u16 index = e->index;
  if (f->kind == N_TN_TIMECODE && menuId == kTimecodeMenu) {
    if (item == 1 || item == 2) {
      EditCommand(item == 1 ? kCopy : kPaste);
      if (!Alive(w, e, index)) return;
      SelectDigit(f, Digit(f));
    } else if (item == 4) {
      N_TN_SETVALSMPTE(f, SMPTE_MAKE(0, 0, 0, 0));
    }
  } else if (f->kind == N_TN_DATE && menuId == kDateMenu) {
    i32 day = 0;
    if (item == 1 || item == 2) {
      EditCommand(item == 1 ? kCopy : kPaste);
      if (!Alive(w, e, index)) return;
    } else if (DateOfItem(f, item, &day)) {
      N_TN_SETVALGDN(f, day);
    } else if (item == kCalendarItem) {
      ZKT date{};
      date.gdn = f->dayNumber;
      const u8 picked = ZK_STDDLG_ASK_CAL(&date, PStr("Pick Date"), 0);
      // The dialog's loop runs other code: the field may be gone.
      if (!Alive(w, e, index)) return;
      if (picked) N_TN_SETVALGDN(f, date.gdn);
    }
  } else if (f->kind == N_TN_DATE && menuId == kStepMenu) {
    if (item >= 1 && item <= 4) f->step = kStepCodes[item - 1];
  }
  ReportChange(f, 1);
}

}  // namespace tn
