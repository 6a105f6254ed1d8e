// The port dialogs: the port list (choose a port, edit its modem settings
// in place, add, delete, set up) and the line settings of one serial port.
// Both edit the connection records directly; nothing is stored until the
// manager saves its settings.
#include <cstring>

#include "comms/cm/cm.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/popup/popup.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

// Shows the connection list as a table of ports and the line settings of one port as a form. In
// the table, clicks arrive at the dialog hook, which turns the selected row into a connection and
// changes that record directly; the row view then calls back to draw the cells again. The form
// works from tables that tie each control to a field or a bit: one pass over them fills the
// controls, and a second pass at confirmation writes the record. Rows are translated to
// connections on each use, because a row number is not a port index.
const i16 C_PORT_COLUMN_TITLES[C_PORT_COLUMNS] = {23, 28, 21, 22, 29};

namespace {

constexpr i16 kTexts = 3000;       // string list of the dialogs
constexpr i16 kYesNo = 2004;       // items 10 yes, 11 no
// Each limit is one below the size of its field in the connection, which leaves room for the
// length byte.
constexpr u8 kInitMax = 63, kPrefixMax = 15;
constexpr i16 kTextCell = 1;  // a length-prefixed text cell

// The port list's row view: one block while the dialog runs.
N_RowView portlist;

// Port list elements.
enum : u16 { kListOk = 1, kListCancel = 2, kListBar = 3, kList = 4, kListAdd = 6, kListGroup = 7, kListDelete = 8,
             kListSetup = 10 };

void DrawText(ZKGDI* gdi, const Rect& cell, const u8* text) {
  DRW_MOVETO(gdi, i16(cell.left + 4), i16(cell.bottom - 4));
  DRW_STRING(gdi, text);
}

}  // namespace

// The row view calls this for one cell at a time: part 0 is a column title and part 2 a cell of a
// port row; other parts draw nothing. The column test also guards the lookup in the titles table.
void _C_PORT_LIST_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi || column >= C_PORT_COLUMNS) return;
  if (part == 0) {
    N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
    DrawText(gdi, cell, GETRESSTR(kTexts, C_PORT_COLUMN_TITLES[column]));
    return;
  }
  if (part != 2) return;
  const C_CON* c = C_CON_FROM_ROW(row);
  // A row without a connection stays blank.
  if (!c) return;
  const u8 selected = N_RV_GET_SELECTED(rv, row);
  // Columns 2 to 4 matter only with a modem: drawn as disabled without one.
  N_RV_SET_DRAW_COLOR(rv, selected, 1, column < 2 || c->modem ? 1 : 0, color);
  switch (column) {
    case 0: DrawText(gdi, cell, c->name); break;
    case 1: DrawText(gdi, cell, GETRESSTR(kYesNo, c->modem ? 10 : 11)); break;
    case 2: DrawText(gdi, cell, c->initString); break;
    case 3: DrawText(gdi, cell, c->dialPrefix); break;
    // Any mode other than 1 is shown as string 25, matching the toggle, which turns everything but
    // 1 into 1.
    case 4: DrawText(gdi, cell, GETRESSTR(kTexts, c->dialMode == 1 ? 26 : 25)); break;
    default: break;
  }
}

u8 C_PORT_LIST_ATTACH(N_RowView* rv, ZKWIND* w, i16 list, i16 vBar, u32 options) {
  if (!rv || !w || !C_INIT()) return 0;
  *rv = N_RowView{};
  rv->listElement = list;
  rv->vBar = vBar;
  rv->columnCount = C_PORT_COLUMNS;
  rv->rowHeight = u16(ap.fontSizes[3] + 7);
  // With a font size of 12 the rows are 19 high and the header 16, as 16.6 loses its fraction.
  rv->headerHeight = u16(f64(ap.fontSizes[3]) * 1.3 + 1);
  if (!N_RV_INIT_EXTENDED(rv, w, _C_PORT_LIST_RV, options)) return 0;
  // The row count comes from the manager's counter, so whatever adds or removes a connection must
  // keep that counter equal to the list length.
  N_RV_SETMAX_NO_DRAW(rv, C_SYSTEM->count);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  return 1;
}

namespace {

// The text of a cell being edited: the row view writes a whole field's text
// into the cell before it cuts the length, so the edit goes to a full-size
// buffer and only the connection's room is taken from it when it ends.
Str255 gCellText;

}  // namespace

// Changes go straight into the connection, with no copy to fall back on. Columns 0, 1 and 4 are
// finished on return and redraw the row; columns 2 and 3 only start an edit, which
// C_PORT_LIST_EDIT_ENDED completes.
void C_PORT_LIST_ACTIVATE(N_RowView* rv, u32 row, u16 column) {
  C_CON* c = C_CON_FROM_ROW(row);
  if (!rv || !c) return;
  switch (column) {
    case 0: C_PREF_EDIT_PORT(C_SYSTEM, row); break;
    case 1: c->modem = c->modem ? 0 : 1; break;
    case 2:
    case 3:
      // There is one shared buffer, so only one cell can be under edit at a time, whichever list
      // it belongs to.
      STR_COPY(gCellText, column == 2 ? c->initString : c->dialPrefix);
      N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, row, column, kTextCell, 0, column == 2 ? kInitMax : kPrefixMax, 0, gCellText,
                                   0);
      // Returning here skips the redraw below, since the cell is now being edited.
      return;
    case 4: c->dialMode = c->dialMode == 1 ? 2 : 1; break;
    default: return;
  }
  N_RV_REDRAW_ONE(rv, row);
}

void C_PORT_LIST_EDIT_ENDED(N_RowView* rv, u32 row, u16 column) {
  C_CON* c = C_CON_FROM_ROW(row);
  // If the row no longer has a connection the typed text is dropped, but the list is still redrawn
  // to remove the edited cell.
  if (c && (column == 2 || column == 3)) {
    if (column == 2) STR_COPY_MAX(c->initString, gCellText, kInitMax);
    else STR_COPY_MAX(c->dialPrefix, gCellText, kPrefixMax);
  }
  if (rv) N_RV_REDRAW(rv);
}

namespace {

struct PortListState {
  i32 result;
};

void ListCountChanged(ZKWIND* w) {
  // The new count has to be in place before the redraw, or the list would be drawn with the old
  // number of rows.
  N_RV_SETMAX(&portlist, C_SYSTEM ? C_SYSTEM->count : 0);
  N_RV_REDRAW(&portlist);
  ZK_WIND_SETFOCUS(w, kList);
}

u32 _C_ASK_CONTYPE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                        uintptr_t userData) {
  auto* st = reinterpret_cast<PortListState*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE: {
      // Answers 1 when the list cannot be attached; a finished set-up answers 0.
      if (!C_PORT_LIST_ATTACH(&portlist, w, kList, kListBar, N_RV_OPT_PAINT | N_RV_OPT_HGRID)) return 1;
      // The starting port is given by index and has to be turned into a row before it can be
      // selected. An index that matches no port leaves the list without a selection.
      if (C_CON* c = C_CON_FROM_INDEX(st->result))
        if (const i32 row = C_ROW_FROM_CON(c); row >= 0) N_RV_SELECT_ITEM(&portlist, u32(row));
      ZK_WIND_ADD_FOCUS(w, kList);
      Rect r{};
      ZK_ELEMENT_GETPOS(w, kListGroup, &r);
      ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, kListGroup, &r, 0, GETRESSTR(kTexts, 30), 0);
      return 0;
    }
    case ZK_WMSG_HIT: {
      u16 row = 0;
      // The selection is read before the row view handles the click, so a double click acts on the
      // row that was selected when the message arrived and does nothing if there was none.
      const bool selected = N_RV_GET_FIRST_SELECTED(&portlist, &row);
      switch (index) {
        case kList: {
          u16 column = 0;
          if (N_RV_HANDLE_EXTENDED(&portlist, nullptr, nullptr, &column) == N_RV_CLICK_DOUBLE && selected)
            C_PORT_LIST_ACTIVATE(&portlist, row, column);
          return 0;
        }
        case kListOk:
          // Without a selection the result keeps the index the dialog was opened with.
          if (selected)
            if (C_CON* c = C_CON_FROM_ROW(row)) st->result = c->index;
          ZK_DLG_DONE(w, 1);
          return 0;
        case kListCancel:
          ZK_DLG_DONE(w, 0);
          return 0;
        case kListAdd:
          if (C_PREF_ADD_PORT(C_SYSTEM)) ListCountChanged(w);
          return 0;
        case kListDelete:
          if (selected && C_PREF_DEL_PORT(C_SYSTEM, row)) {
            // After a deletion the same row number stands for the next port, so the selection is
            // cleared to keep a second click on Delete from removing that one too.
            N_RV_SELECT_NONE(&portlist, 0);
            ListCountChanged(w);
          }
          return 0;
        case kListSetup:
          // Only a confirmed setup changes the record, so a cancelled one needs no redraw.
          if (selected && C_PREF_EDIT_PORT(C_SYSTEM, row)) N_RV_REDRAW_ONE(&portlist, row);
          return 0;
        default:
          break;
      }
      break;
    }
    case ZK_WMSG_CELL_EDIT_ENDED:
      C_PORT_LIST_EDIT_ENDED(&portlist, u32(reinterpret_cast<uintptr_t>(data)), u16(parameter));
      ZK_WIND_SETFOCUS(w, kList);
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

// Cancelling gives up only the choice of port: modem flags, strings, added ports and deletions
// made in the list stay as they are. The state lives on this stack frame, which outlasts the
// dialog because ZK_DLG_DO returns only when it is done.
i32 C_ASK_CONTYPE(i32 index) {
  if (!C_INIT()) return index;
  PortListState st{index};
  const u8 ok = ZK_DLG_DO(C_PORT_LIST_DLOG, ZK_DLG_VIEW_FLAG, _C_ASK_CONTYPE_HOOK, reinterpret_cast<uintptr_t>(&st));
  // The row view is shared by every run of the dialog, so it is emptied here and keeps nothing of
  // the closed window.
  portlist = N_RowView{};
  return ok == 1 ? st.result : index;
}

// ---------------------------------------------------------------------------
// The line settings of one port.

namespace {

enum : u16 { kSetupOk = 1, kSetupLineGroup = 2, kSetupCancel = 3, kParity = 4, kHandshake = 5, kXon = 7, kXoff = 8,
             kCustomSpeed = 9, kPacketSize = 10, kSpeed = 13, kDataBits = 14, kStopBits = 15, kNameGroup = 18,
             kFlowGroup = 26 };
// The item of the speed menu that turns on the custom speed field.
constexpr u16 kCustomSpeedItem = 17;
constexpr u32 kAlways = 0xFFFFFFFF;

// Which byte of the line settings a control shows.
enum Byte : u8 { kFlags, kOutFlow, kDtrDsr };

struct Control {
  u16 element;
  Byte byte;
  u8 bit;
  u32 capability;  // the capability bit that enables it, kAlways
  u8 group;        // radio group, 0 for a check box
};
// One line per control: element, byte, bit, capability, radio group. Ports are made with
// capabilities 17, which is bits 0 and 4, so elements 6 and 25 are enabled along with the three
// that are always on (19, 28 and 29); the rest show their bit but are disabled.
constexpr Control kControls[] = {
    {19, kFlags, 0, kAlways, 0}, {16, kFlags, 1, 6, 0},       {17, kFlags, 2, 7, 0},
    {28, kFlags, 3, kAlways, 0}, {29, kFlags, 4, kAlways, 0}, {6, kOutFlow, 0, 0, 0},
    {11, kOutFlow, 1, 3, 1},     {20, kOutFlow, 2, 3, 1},     {21, kOutFlow, 3, 2, 1},
    {22, kDtrDsr, 0, 1, 0},      {23, kDtrDsr, 1, 5, 2},      {24, kDtrDsr, 2, 5, 2},
    {25, kDtrDsr, 3, 4, 2},      {12, kDtrDsr, 4, 9, 0},      {27, kDtrDsr, 5, 1, 0},
};

u8* ByteOf(C_LINE* line, Byte b) {
  switch (b) {
    case kFlags: return &line->flags;
    case kOutFlow: return &line->outFlow;
    default: return &line->dtrDsr;
  }
}

// The chosen item number is stored as it is in the line settings. The member pointer lets the same
// table serve both filling and confirming the form.
struct Popup {
  u16 element;
  i16 menu;
  u8 C_LINE::*field;
};
constexpr Popup kPopups[] = {{kSpeed, 3001, &C_LINE::speed},
                             {kDataBits, 3002, &C_LINE::dataBits},
                             {kStopBits, 3003, &C_LINE::stopBits},
                             {kParity, 3004, &C_LINE::parity},
                             {kHandshake, 3005, &C_LINE::handshake}};

struct Number {
  u16 element;
  i16 label;  // string of list 3000
  f64 maximum;
};
// In the focus chain in this order.
constexpr Number kNumbers[] = {{kXon, 34, 255}, {kXoff, 35, 255}, {kCustomSpeed, 36, 57600}, {kPacketSize, 37, 32000}};

N_Popup* PopupOf(ZKWIND* w, u16 element) {
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, element);
  // hookRef is read as a popup only after the type test, because other kinds of element may keep
  // something else there.
  return e && e->type == ZK_ELEM_POPUP ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr;
}

f64 NumberOf(ZKWIND* w, u16 element) {
  N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, element));
  if (!f) return 0;
  // The typed text is converted first; otherwise the value could be the one from before the last
  // edit.
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

void CustomSpeedState(ZKWIND* w) {
  ZK_ELEMENT_SETSTATE(w, kCustomSpeed, N_PU_GETVAL(PopupOf(w, kSpeed)) == kCustomSpeedItem ? 1 : 0);
}

void Group(ZKWIND* w, u16 element, const u8* title) {
  Rect r{};
  // The box takes the place and number of the existing element, so the dialog resource decides the
  // layout. An element that is not found is skipped.
  if (ZK_ELEMENT_GETPOS(w, element, &r)) ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, element, &r, 0, title, 0);
}

void SetupCreate(ZKWIND* w, C_CON* c) {
  Str255 title;
  // The title is built in a copy, so the colon does not end up in the port's name.
  STR_COPY(title, c->name);
  STR_ADD(title, PStr(":"));
  Group(w, kNameGroup, title);
  Group(w, kSetupLineGroup, GETRESSTR(kTexts, 32));
  Group(w, kFlowGroup, GETRESSTR(kTexts, 33));
  const std::pair<u16, i16> titles[] = {{12, 31}, {16, 24}, {17, 38}, {19, 39}};
  for (const auto& [element, item] : titles) _ZK_ELEMENT_SETTEXT(w, element, GETRESSTR(kTexts, item));
  for (const Popup& p : kPopups)
    if (N_Popup* pu = N_PU_INIT(nullptr, p.menu, w, p.element, 0)) N_PU_SETVAL(pu, c->line.*p.field);
  // The order must match kNumbers, as the loop below pairs the two arrays by position.
  const f64 values[] = {f64(c->line.xon), f64(c->line.xoff), f64(c->customSpeed), f64(c->packetSize)};
  for (size_t i = 0; i < std::size(kNumbers); ++i) {
    const Number& n = kNumbers[i];
    if (N_TextField* f = N_TN_INIT(nullptr, w, n.element, GETRESSTR(kTexts, n.label), N_TN_INTEGER, 0, nullptr,
                                   nullptr, 0, 0, n.maximum))
      N_TN_SETVAL(f, values[i]);
    ZK_WIND_ADD_FOCUS(w, i16(n.element));
  }
  for (const Control& k : kControls) {
    if (k.group) ZK_ELEMENT_SETGROUP(w, k.element, k.group);
    // A dtrDsr of 8 shifted right by 3 gives 1, so element 25 is shown as on by default.
    ZK_ELEMENT_SETVAL(w, k.element, (*ByteOf(&c->line, k.byte) >> k.bit) & 1);
    // kAlways is tested first because it is no valid shift count.
    const bool enabled = k.capability == kAlways || ((c->caps >> k.capability) & 1);
    ZK_ELEMENT_SETSTATE(w, k.element, enabled ? 1 : 0);
  }
  // This comes last because it reads the speed popup and sets the state of the custom speed field,
  // and both are made above.
  CustomSpeedState(w);
}

void SetupConfirm(ZKWIND* w, C_CON* c) {
  for (const Popup& p : kPopups) c->line.*p.field = u8(N_PU_GETVAL(PopupOf(w, p.element)));
  // The fields were made with a maximum of 255 for these two and below 65536 for the next two,
  // which is what lets the values fit the narrower types.
  c->line.xon = u8(NumberOf(w, kXon));
  c->line.xoff = u8(NumberOf(w, kXoff));
  c->customSpeed = u16(NumberOf(w, kCustomSpeed));
  c->packetSize = u16(NumberOf(w, kPacketSize));
  // The three bytes are rebuilt from the controls: a radio group sets the
  // first of its bits that is on.
  u8 bytes[3] = {0, 0, 0};
  // Indexed by group number: groups 1 and 2 use their own slots, and slot 0 stays unused because
  // check boxes skip this test.
  u8 groupDone[3] = {0, 0, 0};
  for (const Control& k : kControls) {
    if (!ZK_ELEMENT_GETVAL(w, k.element)) continue;
    if (k.group) {
      // The order of kControls decides: if elements 23 and 25 were both on, only bit 1 of dtrDsr
      // would be stored.
      if (groupDone[k.group]) continue;
      groupDone[k.group] = 1;
    }
    bytes[k.byte] |= u8(1u << k.bit);
  }
  // Bits no control shows are kept (the open sets flag bit 3 itself).
  u8 shown[3] = {0, 0, 0};
  // The masks come out as 0x1F for the flags, 0x0F for outFlow and 0x3F for dtrDsr. Flags of 0x29
  // with element 19 switched off become 0x28: bit 5 has no control and survives, bit 3 comes from
  // its control and bit 0 goes.
  for (const Control& k : kControls) shown[k.byte] |= u8(1u << k.bit);
  // The loop relies on the values of Byte running from 0 to 2, in step with the two arrays.
  for (u8 b = 0; b < 3; ++b) {
    u8* dst = ByteOf(&c->line, Byte(b));
    *dst = u8((*dst & ~shown[b]) | bytes[b]);
  }
}

// The record is read when the form is made and written only on OK, so cancelling leaves it
// unchanged. The user data is the connection itself, which must stay in the list while the dialog
// runs.
u32 _C_SER_PORT_SETUP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                           uintptr_t userData) {
  C_CON* c = reinterpret_cast<C_CON*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      SetupCreate(w, c);
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      // Only the speed popup affects another control; the message still goes on to the standard
      // handler.
      if (index == kSpeed) CustomSpeedState(w);
      break;
    case ZK_WMSG_HIT:
      if (index == kSetupOk) {
        SetupConfirm(w, c);
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kSetupCancel) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

u8 C_SER_PORT_SETUP(C_CON* con) {
  if (!con) return 0;
  return ZK_DLG_DO(C_PORT_SETUP_DLOG, ZK_DLG_VIEW_FLAG, _C_SER_PORT_SETUP_HOOK, reinterpret_cast<uintptr_t>(con)) == 1
             ? 1
             : 0;
}
