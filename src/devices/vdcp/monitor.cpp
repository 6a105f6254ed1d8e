// The emulator's monitor window: the clip on air and the one cued behind it,
// the online lamp, and the main clip list with its add and remove buttons.
// Its idle pass also takes the emulator offline after silence.
#include <cstring>

#include "core/fs/fs.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "devices/vdcp/internal.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/fp/fp.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/wind/winmenu.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kMonitorWindow = 6018;
// A document window with a close box: closing hides it, the emulator keeps
// it, and the Window menu shows it again.
constexpr u32 kMonitorViewFlags = 0x21;
constexpr u32 kMonitorTag = FOURCC("VDCP");
// Elements of the window. The row view adds the add and remove buttons.
enum : u16 {
  kCurrentField = 1,
  kNextField = 2,
  kOnlineLamp = 3,
  kHorizontalBar = 4,
  kList = 5,
  kVerticalBar = 6,
  kRemoveButton = 7,
  kAddButton = 8,
};
enum : u16 { kColumnId, kColumnStart, kColumnDuration, kColumnFile, kColumnPath, kColumnCount };
constexpr u16 kClipNameMax = 63;

struct Monitor {
  VDCP_EMU_DEV* emu;
  N_RowView* list;  // the row view's own copy, freed with its element
};

Monitor* MonitorOf(ZKWIND* w) { return w ? static_cast<Monitor*>(ZK_WIND_EXTRA(w)) : nullptr; }
ZKWIND* WindowOf(VDCP_EMU_DEV* emu) {
  auto* w = static_cast<ZKWIND*>(emu ? emu->window : nullptr);
  return w && ZK_WIND_EXISTS(w) ? w : nullptr;
}

void TimeText(SMPTERec t, u8* out) { SMPTE_TIME2STRING(&t, out, 1); }

// The text of one cell of the clip list; the header row when row is none.
void CellText(const VDCP_EMU_DEV* emu, u16 column, const VDCP_CLIP* clip, u8* out) {
  out[0] = 0;
  if (!clip) {
    static const char* const kTitles[kColumnCount] = {"Clip ID (", "Start", "Duration", "Filename", "Pathname"};
    STR_COPY(out, PStr(kTitles[column]));
    if (column == kColumnId) {
      Str31 count;
      NUM_TO_STRING(i64(emu->clips.size()), count);
      STR_ADD(out, count);
      STR_ADD(out, PStr(")"));
    }
    return;
  }
  switch (column) {
    case kColumnId: STR_COPY(out, clip->id); break;
    case kColumnStart: TimeText(clip->start, out); break;
    case kColumnDuration: TimeText(clip->duration, out); break;
    case kColumnFile: STR_COPY(out, clip->file.name); break;
    case kColumnPath:
      if (clip->file.name[0] && !ZK_FS_OBJ_FSPEC_TO_PATHNAME(&clip->file, out)) out[0] = 0;
      break;
    default: break;
  }
}

// The row view asks for its header cells (part 0) and row cells (part 2).
void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect, u8) {
  auto* emu = reinterpret_cast<VDCP_EMU_DEV*>(rv->ownerRef);
  if (!emu || column >= kColumnCount || (part != 0 && part != 2)) return;
  const VDCP_CLIP* clip = nullptr;
  if (part == 2) {
    if (row >= emu->clips.size()) return;
    clip = &emu->clips[row];
  }
  Str255 text;
  CellText(emu, column, clip, text);
  // The row view has placed the pen in the cell.
  DRW_STRING(N_RV_GET_GDI(rv), text);
}

void ShowClipName(ZKWIND* w, u16 field, const u8* name) {
  Str63 text;
  _VDCP_COPY_CUT(text, name, kClipNameMax);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, field, ZK_VAL_PSTRING, text);
}

// The remove button: the first selected row leaves the list, queued as
// removed like any other removal.
void RemoveSelected(Monitor* m) {
  u32 row = 0;
  if (!m->list || !N_RV_GET_FIRST_SELECTED_X(m->list, &row) || row >= m->emu->clips.size()) return;
  _VDCP_EMU_ARM_LIST_TIMER(m->emu);
  _VDCP_EMU_REMOVE_AT(m->emu, row);
}

// The add button: a movie file chosen with the file picker joins the list
// and is reported as added. The picker runs modally, so the emulator (and
// this window with it) may be gone when it returns.
void AddChosenFile(ZKWIND* w) {
  ZK_FSPEC file{};
  if (!ZK_FP_SELECT_FILE(&file, PStr("Add a file"), FOURCC("MooV"), nullptr)) return;
  if (!ZK_WIND_EXISTS(w) || !MonitorOf(w)->emu) return;
  VDCP_EMU_ADD_FILE(MonitorOf(w)->emu, &file, 1, nullptr, nullptr, nullptr);
}

// The window's user data is the emulator; its extra bytes hold the rest.
u32 MonitorHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  Monitor* m = MonitorOf(w);
  // Messages that come after the emulator let go of its window (the kill's
  // closing messages) find no emulator.
  if (message != ZK_WMSG_CREATE && !m->emu) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE: {
      m->emu = reinterpret_cast<VDCP_EMU_DEV*>(user);
      N_TN_INIT(nullptr, w, kCurrentField, PStr("Current Clip"), N_TN_TEXT, 0, nullptr, nullptr, 0, 0,
                kClipNameMax);
      N_TN_INIT(nullptr, w, kNextField, PStr("Next Clip"), N_TN_TEXT, 0, nullptr, nullptr, 0, 0, kClipNameMax);
      ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, kCurrentField, 45, 1);
      ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, kNextField, 45, 1);
      ZK_ELEMENT_SETVARIANT(w, kOnlineLamp, 1);
      ZK_ELEMENT_SETVAL(w, kOnlineLamp, m->emu->online ? 1 : 0);
      m->list = N_RV_INIT_NEW(w, kList, kVerticalBar, kHorizontalBar, kAddButton, kRemoveButton, 0, 0, kColumnCount,
                              0, DrawCell, reinterpret_cast<uintptr_t>(m->emu));
      return 0;
    }
    case ZK_WMSG_IDLE:
      VDCP_EMU_MONITOR_IDLE(m->emu);
      return 0;
    case ZK_WMSG_HIT:
      // The lamp shows; a click does not flip it.
      if (index == kOnlineLamp) return 0;
      if (index == kRemoveButton) {
        RemoveSelected(m);
        return 0;
      }
      if (index == kAddButton) {
        AddChosenFile(w);
        return 0;
      }
      break;
    case ZK_WMSG_DISPOSED:
      m->list = nullptr;
      if (m->emu->window == w) m->emu->window = nullptr;
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

void _VDCP_EMU_MONITOR_NEW(VDCP_EMU_DEV* emu) {
  if (!emu) return;
  ZKWIND* w = ZK_WIND_NEW_EXT(kMonitorWindow, kMonitorViewFlags, MonitorHook, reinterpret_cast<uintptr_t>(emu),
                              sizeof(Monitor), nullptr, kMonitorTag);
  if (!w) return;
  emu->window = w;
  ZK_WIND_SHOW(w);
}

void _VDCP_EMU_MONITOR_KILL(VDCP_EMU_DEV* emu) {
  ZKWIND* w = WindowOf(emu);
  if (emu) emu->window = nullptr;
  if (!w) return;
  MonitorOf(w)->emu = nullptr;
  ZK_WIND_KILL(w);
}

void _VDCP_EMU_MONITOR_ROWS(VDCP_EMU_DEV* emu) {
  ZKWIND* w = WindowOf(emu);
  if (!w || !MonitorOf(w)->list) return;
  N_RowView* rv = MonitorOf(w)->list;
  N_RV_SETMAX(rv, u32(emu->clips.size()));
  // The columns follow what they show (ids, times and paths come and go),
  // until the operator's remembered widths were applied; the first column's
  // title counts the rows.
  if (!ZK_WIND_AUTOROVI_WAS_APPLIED(rv)) N_RV_AUTO_SIZE_COLUMNS(rv, 1);
  N_RV_REDRAW(rv);
}

void _VDCP_EMU_MONITOR_ONLINE(VDCP_EMU_DEV* emu) {
  if (ZKWIND* w = WindowOf(emu)) ZK_ELEMENT_SETVAL(w, kOnlineLamp, emu->online ? 1 : 0);
}

void VDCP_EMU_MONITOR_IDLE(VDCP_EMU_DEV* emu) {
  if (!emu) return;
  if (emu->windowChanged) {
    if (ZKWIND* w = WindowOf(emu)) {
      ShowClipName(w, kCurrentField, emu->current.name);
      ShowClipName(w, kNextField, emu->next.name);
    }
    emu->windowChanged = 0;
  }
  _VDCP_EMU_CHECK_SILENCE(emu);
}
