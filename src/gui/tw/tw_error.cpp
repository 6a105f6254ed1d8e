// The error window: a text window of resource 2036 whose upper part lists
// the core's ring of written messages in a row view (element 7, seven
// columns, errors in red) and whose lower part is the text window's text,
// where dumps are written. It is made once, kept hidden until an error
// shows it, and its close box only hides it.
#include <cstdio>
#include <cstring>

#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/msg/msg.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/ctxm/ctxm.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/rv/rv.h"
#include "gui/stddlg/stddlg.h"
#include "gui/te/te.h"
#include "gui/tw/tw_internal.h"
#include "gui/view/view.h"

namespace {

constexpr u16 kDlog = 2036;
constexpr u32 kViewFlags = 0x4047;
constexpr i16 kTexts = 2061;
constexpr i16 kContextMenu = 2000;
constexpr u16 kList = 7, kListVBar = 5, kListHBar = 6, kClearButton = 10;
constexpr u32 kListOptions = 0xE09;
constexpr u16 kColumns = 7;
// Column ids and their header strings of list 2061.
enum : u16 { kLevel = 1, kTime, kTag, kModule, kText, kCode, kRepeat };
constexpr i16 kHeader[kColumns + 1] = {0, 2, 3, 8, 5, 6, 7, 4};
// The level names of list 2061 by level 0 to 3.
constexpr i16 kLevelText[4] = {9, 6, 10, 11};
constexpr i32 kRed = 205, kBlack = 33;  // the platform's colour constants

// The record of the window's own part: the row view.
struct ErrorWind {
  N_RowView rv;
};
ErrorWind* gError = nullptr;


void CellText(const ZK_MESSAGE_REC& m, u16 column, u8* out) {
  out[0] = 0;
  switch (column) {
    case kLevel:
      STR_COPY(out, GETRESSTR(kTexts, kLevelText[m.level < 4 ? m.level : 1]));
      break;
    case kTime: {
      ZKT_TO_FORMAT_STRING(&m.time, PStr("dd-mm-yyyy HH:MM:SS:FF"), out);
      char ms[8];
      std::snprintf(ms, sizeof ms, ".%03u", unsigned(m.ms % 1000));
      STR_ADD(out, PStr(ms));
      break;
    }
    case kTag:
      STR_COPY(out, m.tag);
      break;
    case kModule:
      STR_COPY(out, m.module);
      break;
    case kText:
      STR_COPY(out, m.text);
      break;
    case kCode:
      if (m.code) STR_ADD_NUM(out, m.code);
      break;
    case kRepeat:
      if (m.repeat) STR_ADD_NUM(out, m.repeat);
      break;
    default:
      break;
  }
}

void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8) {
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi || column < 1 || column > kColumns) return;
  u8 text[256];
  if (part == 0) {
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    STR_COPY(text, GETRESSTR(kTexts, kHeader[column]));
  } else if (part == 2) {
    u16 count = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&count);
    if (!ring || row >= count) return;
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
    GDI_FORE_COLOR(gdi, ring[row].code < 0 ? kRed : kBlack);
    CellText(ring[row], column, text);
  } else {
    return;
  }
  DRW_MOVETO(gdi, i16(cell.left + 3), i16(cell.bottom - 3));
  DRW_STRING(gdi, text);
}

// The columns fit their widest text (header and rows).
void SizeColumns(ErrorWind* ew) {
  ZKGDI* gdi = N_RV_GET_GDI(&ew->rv);
  if (!gdi) return;
  u16 count = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&count);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  for (u16 p = 0; p < kColumns; ++p) {
    const u16 id = u16(p + 1);
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    i32 widest = GDI_GET_TEXT_WIDTH(gdi, GETRESSTR(kTexts, kHeader[id]));
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
    u8 text[256];
    for (u16 r = 0; ring && r < count; ++r) {
      CellText(ring[r], id, text);
      const i32 wd = GDI_GET_TEXT_WIDTH(gdi, text);
      if (wd > widest) widest = wd;
    }
    ew->rv.columns[p].width = u16(widest + 8 < 30 ? 30 : widest + 8);
  }
  GDI_LEAVE(gdi, &save);
  N_RV_REDRAW(&ew->rv);
}

void Idle(ZKWIND* w, ErrorWind* ew) {
  if (!w->view || !ZK_VIEW_IS_VISIBLE(w->view)) return;
  ZK_MSG_CHANGES* c = ZK_CORE_MSG_CHANGES();
  if (!c) return;
  u16 count = 0;
  ZK_CORE_MSG_RING(&count);
  if (c->rowsAdded) {
    const bool first = ew->rv.rowCount == 0;
    // A list that showed its last row keeps showing the newest one; one
    // scrolled back to read stays where the reader put it.
    const bool atEnd = first || N_RV_IS_ROW_VISIBLE(&ew->rv, ew->rv.rowCount - 1);
    N_RV_SETMAX(&ew->rv, count);
    if (first && count) SizeColumns(ew);
    if (atEnd && count && !N_RV_IS_ROW_VISIBLE(&ew->rv, count - 1u) && ew->rv.rowHeight) {
      const u32 page = u32(ew->rv.contentRect.bottom - ew->rv.contentRect.top) / ew->rv.rowHeight;
      N_RV_SET_LIST_START(&ew->rv, count > page ? count - page : 0);
    }
  }
  if (c->allChanged) {
    N_RV_SETMAX_NO_DRAW(&ew->rv, count);
    N_RV_REDRAW(&ew->rv);
  }
  if (c->lastChanged && count) N_RV_REDRAW_ONE(&ew->rv, count - 1u);
  *c = ZK_MSG_CHANGES{};
}

void ClearList(ErrorWind* ew) {
  ZK_CORE_MSG_RING_CLEAR();
  N_RV_SETMAX(&ew->rv, 0);
}

// Size rules: at least 200 by 150; the list from 5 to two thirds of the
// height, the text 25 pixels below it.
void SizeRules(ZKWIND* w, u16* width, u16* height) {
  if (*width < 200) *width = 200;
  if (*height < 150) *height = 150;
  TW_WIND* tw = TW_GET(w);
  const i16 bottom = i16(*height / 3 * 2);
  if (tw) tw->topMargin = u16(bottom + 25 - 2);
  const Rect list{5, 3, bottom, i16(*width - 20)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &list, 0);
}

u32 Hook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT*, void*, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE: {
      gError = static_cast<ErrorWind*>(MEM_NEW_PTR(sizeof(ErrorWind), MEM_FLAGS_DEFAULT));
      if (!gError) return 1;
      N_RowView& rv = gError->rv;
      rv.listElement = kList;
      rv.vBar = kListVBar;
      rv.hBar = kListHBar;
      rv.secondButton = kClearButton;
      rv.columnCount = kColumns;
      rv.rowHeight = u16(f64(ap.fontSizes[3]) * 1.3 + 2);
      rv.headerHeight = u16(f64(ap.fontSizes[0]) * 1.3 + 1);
      if (!N_RV_INIT_EXTENDED(&rv, w, DrawCell, kListOptions)) {
        MEM_DISPOSE_PTR(&gError);
        return 1;
      }
      rv.headerHeight = u16(f64(ap.fontSizes[0]) * 1.3 + 1);
      for (u16 p = 0; p < kColumns; ++p) rv.columns[p].word = u16(p + 1);
      ZK_WIND_ADD_FOCUS(w, kList);
      ZK_WIND_ADD_FOCUS(w, 1);
      ZK_ELEMENT_SETSTATE(w, kClearButton, 1);
      SizeColumns(gError);
      ZK_CTXM_REGISTER_BY_WIND(w, 0, kContextMenu);
      return 0;
    }
    case ZK_WMSG_IDLE:
      if (gError) Idle(w, gError);
      return 0;
    case ZK_WMSG_CONTEXT_ITEM:
      if (!gError) return 1;
      switch (parameter) {
        case 1: ClearList(gError); break;
        case 2: TW_CLEAR(w); break;
        case 3:
          ClearList(gError);
          TW_CLEAR(w);
          break;
        case 5: if (gCORE) gCORE->muted = 1; break;
        case 6: if (gCORE) gCORE->muted = 0; break;
        default: break;
      }
      return 1;
    case ZK_WMSG_CLOSE_BOX:
      ZK_WIND_HIDE(w);
      return 1;
    case ZK_WMSG_HIT:
      if (index == kClearButton && gError) {
        u8 question[256];
        STR_COPY(question, GETRESSTR(kTexts, 1));
        if (ZK_STDDLG_ASK_QUESTION(question, 0, 0) == 1 && ZK_WIND_EXISTS(w)) ClearList(gError);
        return 1;
      }
      return index == 4 ? 1 : 0;
    case ZK_WMSG_CLOSING:
      ZK_CTXM_UNREGISTER_BY_WIND(w, 0);
      return 0;
    case ZK_WMSG_DISPOSED:
      if (gError) MEM_DISPOSE_PTR(&gError);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void _ZK_CORE_ERROR_CREATE_GUI() {
  if (ap.errorWindow) return;
  ZKWIND* w = TW_NEW(kDlog, kViewFlags, Hook, SizeRules, 0);
  if (!w) return;
  u8 title[256];
  STR_COPY(title, GETRESSTR(kTexts, 12));
  ZK_VIEW_SET_PROPERTY(w->view, 6, 0, title);
  ap.errorWindow = w;
}
