// The calendar pane: a month title, previous and next buttons, a grid of
// six weeks from the Monday on or before the first of the month, and a date
// field; the grid and the field always show the same day.
#include <cstring>

#include "core/async/async.h"
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/stdpane/stdpane.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kTitle = 1, kPrevious = 2, kNext = 3, kGrid = 4, kDate = 5;
constexpr u32 kPaneId = 1;
constexpr u16 kColumns = 8, kDays = 7, kRows = 6;
constexpr u16 kFieldFlags = 1;
// Day numbers count from a Friday, so day 3 is a Monday.
constexpr i32 kFirstMonday = 3;

// Indexed by grid column, Monday first; DrawCell takes exactly two characters of each.
const char* const kDayNames[kDays] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Goes through the cookie rather than a raw pointer. The hook treats a null answer as no record
// and takes the standard path.
ZK_STDPANE_CAL* RecordOf(uintptr_t cookie) {
  return static_cast<ZK_STDPANE_CAL*>(ZK_ASYNC_FIND_COOKIE(ZK_COOKIE(cookie)));
}

DT_DATE DateOf(i32 day) {
  DT_DATE d{};
  d.gdn = day;
  DT_GDN_TO_DATE(&d);
  return d;
}

// Redraws the cell of a day when it lies in the grid.
void RedrawDay(ZK_STDPANE_CAL* c, i32 day) {
  const i32 offset = day - c->firstDay;
  if (offset < 0 || offset >= kDays * kRows) return;
  // Offset 17, for example, is row 2, column 3.
  N_RV_REDRAW_ONE_FIELD(&c->rows, u32(offset / kDays), u16(offset % kDays));
}

// Brings title, grid and date field to a new value without telling the container. Months begin at
// least 28 days apart, so their first Mondays differ, and comparing those is enough to know
// whether title and grid must change.
u32 Show(ZK_STDPANE_CAL* c, const ZKT* value) {
  const i32 oldDay = c->value.gdn;
  // Stored before anything is redrawn, because DrawCell compares each day with it to find the
  // selected one.
  c->value = *value;
  const i32 first = _ZK_STDPANE_CAL_FIRST_DAY(value->gdn);
  ZKWIND* w = c->window;
  if (first != c->firstDay) {
    c->firstDay = first;
    u8 title[256] = {0};
    ZKT_TO_FORMAT_STRING(value, PStr("mmmm yyyy"), title);
    if (N_TextField* f = w ? N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, kTitle)) : nullptr) N_TN_SETTEXT(f, title);
    if (w) N_RV_REDRAW(&c->rows);
  } else if (w) {
    // Within one month only two cells change: the one losing the selection and the one gaining it.
    RedrawDay(c, oldDay);
    RedrawDay(c, value->gdn);
  }
  if (!w) return 0;
  u32 day = u32(value->gdn);
  return ZK_ELEMENT_SETVAL_BY_TYPE(w, kDate, ZK_VAL_U32, &day);
}

void TellContainer(ZK_STDPANE_CAL* c) {
  ZK_PANE_SEND_CONTAINER_MSG(c->pane, ZK_WMSG_VALUE_CHANGED, 1, i16(c->elementIndex), nullptr, nullptr);
}

// The route for changes made by the user: arrows, wheel, grid and date field.
// ZK_STDPANE_EDIT_CAL_SET calls Show directly, so a value set by the program is not reported back.
// Only the day number is replaced; the rest of the value stays.
void ChangeDay(ZK_STDPANE_CAL* c, i32 day) {
  ZKT v = c->value;
  v.gdn = day;
  Show(c, &v);
  TellContainer(c);
}

void StepMonth(ZK_STDPANE_CAL* c, i32 direction) {
  ChangeDay(c, _ZK_STDPANE_CAL_STEP_MONTH(c->value.gdn, direction));
}

// Rows share the grid's height below its header; each of the eight columns
// is a seventh of its width, so the filler takes only what is left over.
void LayOut(ZK_STDPANE_CAL* c) {
  N_RowView& rv = c->rows;
  ZKELEMENT* e = c->window ? ZK_ELEMENT_FIND_BY_INDEX(c->window->elements, kGrid) : nullptr;
  if (!e) return;
  // The row view's own rectangle counts once it has a height; until then the element's is used.
  const Rect r = rv.elementRect.bottom > rv.elementRect.top ? rv.elementRect : e->rect;
  const i32 height = r.bottom - r.top - rv.headerHeight;
  // A grid 200 high with a header of 16 leaves 184, so rows are 30 high. The floor of 1 applies
  // when the header takes the whole height.
  rv.rowHeight = u16(height > 0 ? height / kRows : 1);
  // At a width of 150 each column gets 21: the days fill 147 and the filler shows in the last 3.
  for (u16 i = 0; i < kColumns; ++i) rv.columns[i].width = u16((r.right - r.left) / kDays);
  // The row view lays itself out again for the new row height.
  ZK_ELEMENT_SETPOS_EXTENDED(c->window, kGrid, &r, 0);
  N_RV_SETMAX_NO_DRAW(&rv, kRows);
}

void Fore(ZKGDI* gdi, const RGBColor& c) { GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue); }

void DrawCentred(ZKGDI* gdi, const u8* text, const Rect& cell, i16 baseline) {
  const i32 width = GDI_GET_TEXT_WIDTH(gdi, text);
  DRW_MOVETO(gdi, i16(cell.left + (cell.right - cell.left - width) / 2), baseline);
  DRW_STRING(gdi, text);
}

// Part 0 is the header and part 2 a cell; other parts draw nothing. The record comes from
// ownerRef, which Create sets before the row view is initialised.
void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  auto* c = reinterpret_cast<ZK_STDPANE_CAL*>(rv->ownerRef);
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!c || !gdi) return;
  if (part == 0) {
    if (column >= kDays) return;
    u8 name[4] = {2, u8(kDayNames[column][0]), u8(kDayNames[column][1]), 0};
    N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
    DrawCentred(gdi, name, cell, i16(cell.bottom - 4));
    return;
  }
  if (part != 2) return;
  if (column >= kDays) {
    N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, color);
    DRW_PAINT_RECT(gdi, &cell);
    return;
  }
  // Row 2, column 3 is the day 17 after the top-left one. The hook turns clicks into days by the
  // same sum, so the two must stay alike.
  const i32 day = i32(row) * kDays + c->firstDay + column;
  const bool selected = day == c->value.gdn;
  // The right and bottom edges in the 93 % shade of the base colour.
  Fore(gdi, ap.colors[2]);
  DRW_MOVETO(gdi, i16(cell.right - 1), cell.top);
  DRW_LINETO(gdi, i16(cell.right - 1), i16(cell.bottom - 1));
  DRW_LINETO(gdi, cell.left, i16(cell.bottom - 1));
  // One pixel short at the right and bottom, so that painting the cell does not cover the two edge
  // lines just drawn.
  Rect inner{cell.top, cell.left, i16(cell.bottom - 1), i16(cell.right - 1)};
  N_RV_SET_DRAW_COLOR(rv, selected ? 1 : 0, 0, 1, color);
  DRW_PAINT_RECT(gdi, &inner);
  ZKT now{};
  // Asked again for each cell, so the frame around today follows the date at the next redraw.
  ZKT_GET(&now);
  if (day == now.gdn) {
    RGBColor hilite{};
    GDI_GET_HILITE_COLOR(&hilite);
    Fore(gdi, hilite);
    DRW_FRAME_RECT(gdi, &inner);
  }
  const DT_DATE d = DateOf(day), shown = DateOf(c->value.gdn);
  u8 text[4] = {0};
  text[0] = 2;
  // Two digits in each case: day 7 is drawn as 07.
  text[1] = u8('0' + d.day / 10);
  text[2] = u8('0' + d.day % 10);
  // The 42 cells are more than a month has days, so some belong to a neighbouring month and get a
  // different colour setting.
  const bool sameMonth = d.month == shown.month && d.year == shown.year;
  N_RV_SET_DRAW_COLOR(rv, selected ? 1 : 0, 1, sameMonth ? 1 : 0, color);
  DrawCentred(gdi, text, inner, i16(inner.bottom - 5));
}

// The push button, with an arrow over it.
u32 ArrowHook(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  // The standard button hook runs first for each message, so the element goes on behaving as a
  // push button; only drawing adds something on top.
  ZK_ELEMENT_HOOK standard = ZK_ELEMENT_GET_TYPE_HOOK(ZK_ELEM_PUSH_BUTTON);
  const u32 result = standard ? standard(e, message, first, second, ref) : 0;
  if (message != ZK_ELEM_MSG_DRAW) return result;
  ZKGDI* gdi = ZK_WIND_GET_GDI(e->owner);
  if (!gdi) return result;
  Rect r = e->rect;
  DRW_INSETRECT(&r, 8, 3);
  r.top = i16(r.top + 1);
  const u16 direction = e->index == kPrevious ? 2 : 3;
  ZK_PEN_SELECT(ZK_PEN_GET_STD(3), gdi);
  DRW_DRAWARROW(gdi, &r, direction);
  // The second arrow, one pixel up and left in another pen, leaves an edge of the first one
  // visible.
  DRW_OFFSETRECT(&r, -1, -1);
  ZK_PEN_SELECT(ZK_PEN_GET_STD(0), gdi);
  DRW_DRAWARROW(gdi, &r, direction);
  return result;
}

void Create(ZKWIND* w, ZK_STDPANE_CAL* c) {
  // Set first because LayOut, called at the end, and Show reach the elements through it.
  c->window = w;
  N_TN_INIT_EXTENDED(nullptr, w, kTitle, PStr(""), N_TN_TEXT_LINES, kFieldFlags, 0, nullptr, 0, 0, 0);
  N_TN_INIT_EXTENDED(nullptr, w, kDate, PStr(""), N_TN_DATE, kFieldFlags, 0, nullptr, 0, 0, 0);
  N_RowView& rv = c->rows;
  rv = N_RowView{};
  rv.listElement = kGrid;
  rv.columnCount = kColumns;
  rv.ownerRef = reinterpret_cast<uintptr_t>(c);
  // A font size of 12 gives 16.6, cut to 16.
  rv.headerHeight = u16(f64(ap.fontSizes[0]) * 1.3 + 1);
  // DrawCell paints the cell backgrounds and edges itself, so the row view's own painting and
  // horizontal lines are turned off.
  if (N_RV_INIT_EXTENDED(&rv, w, DrawCell, N_RV_OPT_PAINT)) rv.flags &= u16(~(N_RV_FLAG_PAINT | N_RV_FLAG_HGRID));
  ZK_WIND_ADD_FOCUS(w, kDate);
  for (u16 i : {kPrevious, kNext})
    if (ZKELEMENT* b = ZK_ELEMENT_FIND_BY_INDEX(w->elements, i)) b->hook = ArrowHook;
  LayOut(c);
}

}  // namespace

// If the month starts on day 12, 12 - 3 is 9, two days past a Monday, so the answer is 10. If it
// starts on day 1, the floor modulo of -2 is 5 and the answer is -4, again a Monday.
i32 _ZK_STDPANE_CAL_FIRST_DAY(i32 day) {
  DT_DATE d = DateOf(day);
  DT_GET_MONTH_START(&d);
  // Back to the Monday: a floor modulo, so days before day 3 work too.
  return d.gdn - (d.gdn - kFirstMonday - DT_LFLOOR(d.gdn - kFirstMonday, 7) * 7);
}

// The direction must be -1 or +1, as the wrap goes just to month 12 or month 1: December forward
// gives 13, which becomes January of the next year.
i32 _ZK_STDPANE_CAL_STEP_MONTH(i32 day, i32 direction) {
  DT_DATE d = DateOf(day);
  i32 month = i32(d.month) + direction, year = d.year;
  if (month < 1) {
    month = 12;
    --year;
  } else if (month > 12) {
    month = 1;
    ++year;
  }
  d.month = u16(month);
  d.year = u16(year);
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

u32 _ZK_STDPANE_EDIT_CAL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                              uintptr_t userData) {
  ZK_STDPANE_CAL* c = RecordOf(userData);
  // The range test relies on the numbers of all messages handled below lying between these two.
  if (!c || message < ZK_WMSG_GROW || message > ZK_WMSG_VALUE_CHANGED)
    return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w, c);
      return 0;
    case ZK_WMSG_GROW:
      LayOut(c);
      return 0;
    case ZK_WMSG_HIT:
      if (index == kPrevious || index == kNext) {
        StepMonth(c, index == kPrevious ? -1 : 1);
        return 0;
      }
      if (index == kGrid) {
        u16 column = 0;
        // The click gives the column; the row is read from the row view's selection afterwards.
        const i16 r = N_RV_HANDLE_EXTENDED(&c->rows, nullptr, nullptr, &column);
        u16 row = 0;
        // The filler column, or a click beside the columns, picks no day.
        if ((r == N_RV_CLICK_SELECTION || r == N_RV_CLICK_SAME) && column < kDays &&
            N_RV_GET_FIRST_SELECTED(&c->rows, &row))
          ChangeDay(c, i32(row) * kDays + c->firstDay + column);
        return 0;
      }
      break;
    case ZK_WMSG_WHEEL:
      if (index == kTitle) {
        // Only the sign of the parameter counts: one message moves one month.
        StepMonth(c, parameter < 0 ? -1 : 1);
        return 0;
      }
      break;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == kDate && parameter != 0) {
        u32 day = 0;
        ZK_ELEMENT_GETVAL_BY_TYPE(w, kDate, ZK_VAL_U32, &day);
        ChangeDay(c, i32(day));
      }
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

ZK_STDPANE_CAL* ZK_STDPANE_EDIT_CAL_CREATE(ZKWIND* w, i16 elementIndex, u32, const u8* title) {
  if (!w || !ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(elementIndex))) return nullptr;
  auto* c = static_cast<ZK_STDPANE_CAL*>(MEM_NEW_PTR(sizeof(ZK_STDPANE_CAL), MEM_FLAGS_DEFAULT));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  if (title) STR_COPY_MAX(c->title, title, 63);
  c->elementIndex = u16(elementIndex);
  // No first day yet: the first value shown lays the grid out.
  c->firstDay = INT32_MIN;
  // Registered before the pane is made, because the pane child's hook finds the record through the
  // cookie, and without it Create would not run.
  c->cookie = ZK_ASYNC_REGISTER_COOKIE(c);
  c->pane = ZK_PANE_NEW(w, u16(elementIndex), nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS | ZK_PANE_TABS_NO_FRAME);
  // REMOVE copes with a half-built record: it skips a missing pane or cookie, which the zero fill
  // and the assignments above leave as 0.
  if (!c->cookie || !c->pane ||
      !ZK_PANE_ADD(c->pane, PStr("Calendar Pane"), kPaneId, ZK_STDPANE_CAL_DITL, 0, _ZK_STDPANE_EDIT_CAL_HOOK,
                   c->cookie) ||
      !ZK_PANE_SELECT(c->pane, kPaneId, 0)) {
    ZK_STDPANE_EDIT_CAL_REMOVE(&c);
    return nullptr;
  }
  return c;
}

u32 ZK_STDPANE_EDIT_CAL_SET(ZK_STDPANE_CAL* c, u32, const ZKT* value) {
  if (!c || !value) return 0;
  return Show(c, value);
}

void ZK_STDPANE_EDIT_CAL_GET(ZK_STDPANE_CAL* c, u32, ZKT* out) {
  if (c && out) *out = c->value;
}

void ZK_STDPANE_EDIT_CAL_REMOVE(ZK_STDPANE_CAL** cal) {
  if (!cal || !*cal) return;
  ZK_STDPANE_CAL* c = *cal;
  // The pane goes first, while the cookie still leads its hook to a live record; the memory is
  // freed last.
  if (c->pane) ZK_PANE_KILL(c->pane);
  if (c->cookie) ZK_ASYNC_UNREGISTER_COOKIE(c->cookie);
  MEM_DISPOSE_PTR(cal);
}
