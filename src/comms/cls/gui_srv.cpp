// The server settings panel of the preferences dialog: TCP/IP, serial and
// options panes over a working copy of a server's settings, taken into the
// caller's record only when the dialog takes the panel's values.
#include <cstring>

#include "comms/cls/gui.h"
#include "comms/cm/cm.h"
#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/element/element.h"
#include "gui/pane/pane.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"

namespace {

// Lets the operator edit a server's settings in three panes that share one heap state holding a
// working copy. CLS_SERVER_PREFS creates that state, keeps its cookie in the window's userValue2
// and hands the same cookie to each pane hook. Each hook fills its controls from the copy on
// CREATE, with filling set, and stores later changes back into it. The panes are killed before the
// copy is handed to the caller and before the state is freed, since their hooks and the port list
// use that state.
constexpr u16 kTcpLayout = 4563, kSerialLayout = 4565, kOptionsLayout = 4561;
enum : u32 { kTcpPane = 1, kSerialPane = 2, kOptionsPane = 4 };
constexpr u16 kContainer = 1;
constexpr u16 kMaxSerialPorts = u16(sizeof(CLS_SRV_PREFS::serialPorts) / sizeof(u16));

// The row view is part of this block, so the serial pane must be gone before the block is freed.
struct PanelState {
  ZK_PANE* pane;
  N_RowView rows;        // the serial pane's port list
  CLS_SRV_PREFS work;
  u32 cookie;
  u8 filling;            // a pane is being made: its own changes are not edits
};

PanelState* StateOf(uintptr_t cookie) { return static_cast<PanelState*>(ZK_ASYNC_FIND_COOKIE(ZK_COOKIE(cookie))); }

N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

// Converts the text to a value first, so a number still being typed is read as it stands. A
// missing field counts as 0.
f64 NumberOf(ZKWIND* w, u16 index) {
  N_TextField* f = Field(w, index);
  if (!f) return 0;
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

// The lower limit is 0 for all these fields. The value is set only when the field could be made.
void NumberField(ZKWIND* w, u16 index, i16 label, f64 maximum, f64 value) {
  if (N_TextField* f = N_TN_INIT_STR(nullptr, w, index, CLS_GUI_TEXTS, label, N_TN_INTEGER, 0, nullptr, nullptr, 0,
                                     0, maximum))
    N_TN_SETVAL(f, value);
  ZK_WIND_ADD_FOCUS(w, i16(index));
}

void SetBit(u32* word, u32 bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// ---- TCP/IP ---------------------------------------------------------------------------

enum : u16 { kTcpOn = 1, kTcpPort = 2, kTcpPipes = 3, kTcpOption = 4, kTcpNumber = 5 };

// Reads every control of the pane, so it must not run before all of them are filled.
void TcpStore(ZKWIND* w, CLS_SRV_PREFS* p) {
  SetBit(&p->transports, CLS_SRV_TCP, ZK_ELEMENT_GETVAL(w, kTcpOn) != 0);
  p->tcpPort = u16(NumberOf(w, kTcpPort));
  p->tcpPipes = u16(NumberOf(w, kTcpPipes));
  p->paneNumber = u16(NumberOf(w, kTcpNumber));
  // Only bit 0 belongs to the check box; the other bits are kept. A value of 6 with the box on
  // becomes 7.
  p->paneOption = u16((p->paneOption & ~1u) | (ZK_ELEMENT_GETVAL(w, kTcpOption) ? 1u : 0u));
}

u32 _CLS_SERVER_PREFS_TCP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t cookie) {
  PanelState* s = StateOf(cookie);
  if (s) switch (message) {
      case ZK_WMSG_CREATE:
        // Without this a change reported during the fill would run TcpStore while later fields do
        // not exist yet, and their settings would be stored as 0.
        s->filling = 1;
        ZK_ELEMENT_SETVAL(w, kTcpOn, (s->work.transports & CLS_SRV_TCP) ? 1 : 0);
        NumberField(w, kTcpPort, 6, 65535, s->work.tcpPort);
        NumberField(w, kTcpPipes, 5, CLS_SRV_PIPES_MAX, s->work.tcpPipes);
        NumberField(w, kTcpNumber, 7, 65535, s->work.paneNumber);
        ZK_ELEMENT_SETVAL(w, kTcpOption, s->work.paneOption & 1);
        s->filling = 0;
        return 0;
      case ZK_WMSG_VALUE_CHANGED:
      case ZK_WMSG_FOCUS_LOST:
        if (!s->filling) TcpStore(w, &s->work);
        break;
      default:
        break;
    }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- serial ---------------------------------------------------------------------------

enum : u16 { kSerialOn = 1, kSerialList = 2, kSerialBar = 3, kSerialAdd = 4, kSerialDelete = 5 };

// The selected rows' port indexes, in row order, as many as the record holds.
void SerialStore(PanelState* s) {
  CLS_SRV_PREFS& p = s->work;
  u16 n = 0;
  for (u32 row = 0; row < s->rows.rowCount && n < kMaxSerialPorts; ++row)
    if (N_RV_GET_SELECTED(&s->rows, row))
      if (const C_CON* c = C_CON_FROM_ROW(row)) p.serialPorts[n++] = c->index;
  for (u16 i = n; i < kMaxSerialPorts; ++i) p.serialPorts[i] = 0;
  p.serialPipes = n;
}

void SerialCreate(ZKWIND* w, PanelState* s) {
  ZK_ELEMENT_SETVAL(w, kSerialOn, (s->work.transports & CLS_SRV_SERIAL) ? 1 : 0);
  if (!C_PORT_LIST_ATTACH(&s->rows, w, kSerialList, kSerialBar, N_RV_OPT_MULTI | N_RV_OPT_PAINT | N_RV_OPT_HGRID))
    return;
  // The stored indexes name ports, wherever their rows are now.
  const u16 n = s->work.serialPipes < kMaxSerialPorts ? s->work.serialPipes : kMaxSerialPorts;
  // A stored index whose port has no row is skipped. As SerialStore keeps only selected rows, such
  // a port drops out of the settings at the next store.
  for (u16 i = 0; i < n; ++i)
    if (const i32 row = C_ROW_FROM_CON(C_CON_FROM_INDEX(s->work.serialPorts[i])); row >= 0)
      N_RV_SET_SELECTED(&s->rows, u32(row), 1, 0);
  ZK_WIND_ADD_FOCUS(w, kSerialList);
}

void RowsChanged(PanelState* s) {
  // Without a port system the list shows no rows.
  N_RV_SETMAX(&s->rows, C_SYSTEM ? C_SYSTEM->count : 0);
  N_RV_REDRAW(&s->rows);
}

u32 _CLS_SERVER_PREFS_SER_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t cookie) {
  PanelState* s = StateOf(cookie);
  if (!s) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      // Selecting rows can report selection changes. A store after the first of two stored ports
      // would zero the second entry before SerialCreate has read it.
      s->filling = 1;
      SerialCreate(w, s);
      s->filling = 0;
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      // Only the check box is handled here; the list stores through its own hit and selection
      // messages.
      if (index == kSerialOn && !s->filling) SetBit(&s->work.transports, CLS_SRV_SERIAL, ZK_ELEMENT_GETVAL(w, kSerialOn) != 0);
      break;
    case ZK_WMSG_HIT:
      switch (index) {
        case kSerialList: {
          u16 column = 0;
          const i16 r = N_RV_HANDLE_EXTENDED(&s->rows, nullptr, nullptr, &column);
          // A double click acts on selectedRow, or on the first selected row when selectedRow
          // holds 0xFFFFFFFF.
          u32 row = 0;
          if (r == N_RV_CLICK_DOUBLE && N_RV_GET_FIRST_SELECTED_X(&s->rows, &row))
            C_PORT_LIST_ACTIVATE(&s->rows, s->rows.selectedRow == 0xFFFFFFFF ? row : s->rows.selectedRow, column);
          SerialStore(s);
          return 0;
        }
        case kSerialAdd:
          if (C_PREF_ADD_PORT(C_GETSYSPTR())) RowsChanged(s);
          SerialStore(s);
          return 0;
        case kSerialDelete: {
          u32 row = 0;
          // Deletes one port per click, the first selected one, even when several rows are
          // selected.
          if (N_RV_GET_FIRST_SELECTED_X(&s->rows, &row) && C_PREF_DEL_PORT(C_GETSYSPTR(), row)) {
            // Selection goes by row number, and the rows after the deleted one move up, so a kept
            // selection would mark other ports. With none selected, the SerialStore below writes
            // an empty list.
            N_RV_SELECT_NONE(&s->rows, 0);
            RowsChanged(s);
          }
          SerialStore(s);
          return 0;
        }
        default:
          break;
      }
      break;
    case ZK_WMSG_ROW_SELECTION:
    case ZK_WMSG_ROW_SELECTION_CLEARED:
      if (!s->filling) SerialStore(s);
      break;
    case ZK_WMSG_CELL_EDIT_ENDED:
      // Here data carries a plain number, not a pointer.
      C_PORT_LIST_EDIT_ENDED(&s->rows, u32(reinterpret_cast<uintptr_t>(data)), u16(parameter));
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- options --------------------------------------------------------------------------

enum : u16 { kMsgCompress = 3, kMsgScramble = 4, kFileCompress = 5, kFileScramble = 6, kSameMachine = 8,
             kKeepAlive = 9, kMsgRle = 10, kMsgHuffman = 11, kFileHuffman = 12, kFileRle = 13 };

// A compression box and its two radios: (box, run-length radio, Huffman radio).
struct Coder {
  u16 box, rle, huffman;
  u16 CLS_SRV_PREFS::*field;
};
constexpr Coder kCoders[] = {{kMsgCompress, kMsgRle, kMsgHuffman, &CLS_SRV_PREFS::msgCompression},
                             {kFileCompress, kFileRle, kFileHuffman, &CLS_SRV_PREFS::fileCompression}};

// The radios can be used only while the box is on. Turning the box on with neither radio set picks
// run-length; without that, OptionsStore would store 2 while no radio shows as chosen.
void CoderState(ZKWIND* w, const Coder& c, bool justTurnedOn) {
  const bool on = ZK_ELEMENT_GETVAL(w, c.box) != 0;
  if (on && justTurnedOn && !ZK_ELEMENT_GETVAL(w, c.rle) && !ZK_ELEMENT_GETVAL(w, c.huffman))
    ZK_ELEMENT_SETVAL(w, c.rle, 1);
  ZK_ELEMENT_SETSTATE(w, c.rle, on ? 1 : 0);
  ZK_ELEMENT_SETSTATE(w, c.huffman, on ? 1 : 0);
}

void OptionsStore(ZKWIND* w, CLS_SRV_PREFS* p) {
  for (const Coder& c : kCoders)
    p->*c.field = !ZK_ELEMENT_GETVAL(w, c.box) ? 0 : ZK_ELEMENT_GETVAL(w, c.rle) ? 1 : 2;
  p->msgScrambled = ZK_ELEMENT_GETVAL(w, kMsgScramble) ? 1 : 0;
  p->fileScrambled = ZK_ELEMENT_GETVAL(w, kFileScramble) ? 1 : 0;
  p->sameMachine = ZK_ELEMENT_GETVAL(w, kSameMachine) ? 1 : 0;
  // The field's limit of 255 makes the value fit the byte.
  p->keepAlive = u8(NumberOf(w, kKeepAlive));
}

u32 _CLS_SERVER_PREFS_OPTIONS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t cookie) {
  PanelState* s = StateOf(cookie);
  if (!s) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE: {
      s->filling = 1;
      const CLS_SRV_PREFS& p = s->work;
      for (const Coder& c : kCoders) {
        // Both radios take their box's number as group, which keeps the two compression settings
        // apart.
        ZK_ELEMENT_SETGROUP(w, c.rle, c.box);
        ZK_ELEMENT_SETGROUP(w, c.huffman, c.box);
        ZK_ELEMENT_SETVAL(w, c.box, p.*c.field ? 1 : 0);
        ZK_ELEMENT_SETVAL(w, c.rle, p.*c.field == 1 ? 1 : 0);
        ZK_ELEMENT_SETVAL(w, c.huffman, p.*c.field == 2 ? 1 : 0);
        CoderState(w, c, false);
      }
      ZK_ELEMENT_SETVAL(w, kMsgScramble, p.msgScrambled ? 1 : 0);
      ZK_ELEMENT_SETVAL(w, kFileScramble, p.fileScrambled ? 1 : 0);
      ZK_ELEMENT_SETVAL(w, kSameMachine, p.sameMachine ? 1 : 0);
      NumberField(w, kKeepAlive, 13, 255, p.keepAlive);
      s->filling = 0;
      return 0;
    }
    case ZK_WMSG_VALUE_CHANGED:
    case ZK_WMSG_FOCUS_LOST:
      if (s->filling) break;
      // Runs before the store, so a default radio chosen here is already part of what OptionsStore
      // reads.
      for (const Coder& c : kCoders)
        if (index == c.box) CoderState(w, c, true);
      OptionsStore(w, &s->work);
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- the panel ------------------------------------------------------------------------

void RemovePanes(PanelState* s) {
  if (s->pane) ZK_PANE_KILL(s->pane);
  s->pane = nullptr;
}

}  // namespace

u32 CLS_SERVER_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                     uintptr_t reference) {
  auto* caller = reinterpret_cast<CLS_SRV_PREFS*>(reference);
  // The state is found through the cookie in the window, so it is null before CREATE and after
  // DISPOSED.
  PanelState* s = w ? StateOf(uintptr_t(u32(w->userValue2))) : nullptr;
  switch (message) {
    case ZK_WMSG_CREATE: {
      if (!caller) return 0;
      s = static_cast<PanelState*>(MEM_NEW_PTR(sizeof(PanelState), MEM_FLAGS_DEFAULT));
      if (!s) return 0;
      std::memset(s, 0, sizeof *s);
      // The copy must be in place before a pane is selected, as the panes fill themselves from it.
      s->work = *caller;
      s->cookie = ZK_ASYNC_REGISTER_COOKIE(s);
      w->userValue2 = i32(s->cookie);
      s->pane = ZK_PANE_NEW(w, kContainer, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_TABS_STYLE_4);
      if (s->pane) {
        ZK_PANE_ADD(s->pane, GETRESSTR(CLS_GUI_TEXTS, 9), kTcpPane, kTcpLayout, 0, _CLS_SERVER_PREFS_TCP_HOOK,
                    s->cookie);
        ZK_PANE_ADD(s->pane, GETRESSTR(CLS_GUI_TEXTS, 10), kSerialPane, kSerialLayout, 0, _CLS_SERVER_PREFS_SER_HOOK,
                    s->cookie);
        ZK_PANE_ADD(s->pane, GETRESSTR(CLS_GUI_TEXTS, 12), kOptionsPane, kOptionsLayout, 0,
                    _CLS_SERVER_PREFS_OPTIONS_HOOK, s->cookie);
        ZK_PANE_SELECT(s->pane, kTcpPane, 1);
      }
      return 0;
    }
    case ZK_WMSG_PANE_REMOVED_SET:
      // The panes go first, so a field still being edited gives its value.
      if (s) {
        RemovePanes(s);
        // The state stays alive after this; DISPOSED frees it.
        if (caller) *caller = s->work;
      }
      return 0;
    case ZK_WMSG_DISPOSED:
      if (s) {
        // Without a preceding set message the working copy is dropped here and the caller's record
        // keeps its old values. The panes go while the cookie still resolves, so their hooks can
        // still find the state as they close.
        RemovePanes(s);
        ZK_ASYNC_UNREGISTER_COOKIE(s->cookie);
        w->userValue2 = 0;
        MEM_DISPOSE_PTR(&s);
      }
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
