// The mirrored device's window: a pane per player with its name, its
// position and three lamps (online, active, standby), refreshed on the
// window's idle pass when the player's status changed.
#include <cstring>

#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/pane/pane.h"
#include "gui/wind/wind.h"
#include "player/mirror/internal.h"

namespace {

// Builds two panes inside one window and fills them from the mirrored device's state. The flag
// paneChanged marks a pane as out of date; the idle pass or _QLX_MIRROR_WINDOW_REFRESH then
// redraws the marked ones through Refresh. The window procedure is given the device's id instead
// of a pointer and looks the state up for each message that needs it, so a message that finds no
// state does nothing.
constexpr u16 kWindow = 4208, kPaneLayout = 4209;
enum : u16 { kName = 1, kPosition = 2, kOnline = 3, kActive = 4, kStandby = 5 };

// The window's user data is the mirrored device's id.
QLX_MIRROR_STATE* Of(uintptr_t id) { return _QLX_MIRROR_STATE_OF(_QLX_DEV_FIND(nullptr, u32(id), 0)); }

// Index p is 0 for the main player and 1 for the backup. Without a living pane window it returns
// before the flag is cleared, so the change stays pending.
void Refresh(QLX_MIRROR_STATE* m, u16 p) {
  ZKWIND* child = m->paneWindow[p];
  if (!child || !ZK_WIND_EXISTS(child)) return;
  m->paneChanged[p] = 0;
  _ZK_ELEMENT_SETTEXT(child, kName, p ? m->s.backupName : m->s.mainName);
  Str255 tc;
  const SMPTERec position = m->last[p].position;
  SMPTE_TIME2STRING(&position, tc, 1);
  _ZK_ELEMENT_SETTEXT(child, kPosition, tc);
  ZK_ELEMENT_SETVAL(child, kOnline, (m->last[p].condition & QLX_COND_OFFLINE) ? 0 : 1);
  ZK_ELEMENT_SETVAL(child, kActive, m->active == p);
  // Standby is simply the opposite of active: it says nothing about whether that player is online.
  ZK_ELEMENT_SETVAL(child, kStandby, m->active != p);
}

}  // namespace

u32 _QLX_DEV_MAIN_MIRRORED_MONITOR_PANE(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                        uintptr_t) {
  // The lamps show; they are not the operator's to set.
  if (message == ZK_WMSG_HIT) return 0;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u32 _QLX_DEV_MAIN_MIRRORED_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData) {
  switch (message) {
    case ZK_WMSG_CREATE: {
      QLX_MIRROR_STATE* m = Of(userData);
      if (!m) return 1;
      for (u16 p = 0; p < 2; ++p) {
        ZK_PANE* c = ZK_PANE_NEW(w, u16(p + 1), nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS | ZK_PANE_TABS_NO_FRAME);
        if (!c || !ZK_PANE_ADD(c, PStr(""), 1, kPaneLayout, 0, _QLX_DEV_MAIN_MIRRORED_MONITOR_PANE, u32(userData)) ||
            !ZK_PANE_SELECT(c, 1, 0))
          return 1;
        m->pane[p] = c;
        m->paneWindow[p] = ZK_PANE_GET_SELECTED_WIND(c);
        // Marked as changed so that the first idle pass fills the new pane.
        m->paneChanged[p] = 1;
      }
      return 0;
    }
    case ZK_WMSG_IDLE:
      if (QLX_MIRROR_STATE* m = Of(userData))
        for (u16 p = 0; p < 2; ++p)
          if (m->paneChanged[p]) Refresh(m, p);
      return 0;
    case ZK_WMSG_CLOSING:
      if (QLX_MIRROR_STATE* m = Of(userData))
        for (u16 p = 0; p < 2; ++p) {
          // With these pointers cleared, a later Refresh stops at its first check instead of
          // drawing into a pane that is going away.
          m->pane[p] = nullptr;
          m->paneWindow[p] = nullptr;
        }
      return 0;
    case ZK_WMSG_DISPOSED:
      // Only the window on record is forgotten; if the field already holds another window, or
      // nothing after _QLX_MIRROR_WINDOW_CLOSE, it stays as it is.
      if (QLX_MIRROR_STATE* m = Of(userData); m && m->window == w) m->window = nullptr;
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

void _QLX_MIRROR_WINDOW_OPEN(QLX_DEV* dev, QLX_MIRROR_STATE* m) {
  ZKWIND* w = ZK_WIND_NEW_EXT(kWindow, 0x4061, _QLX_DEV_MAIN_MIRRORED_MONITOR, dev->setup.id, 0, nullptr,
                              FOURCC("QLXm"));
  if (!w) return;
  m->window = w;
  ZK_WIND_SET_PROPERTY(w, 11, 0, dev->setup.name);
  ZK_WIND_SHOW_PREFERED(w);
}

void _QLX_MIRROR_WINDOW_CLOSE(QLX_MIRROR_STATE* m) {
  ZKWIND* w = m->window;
  // Cleared before the kill, so that the state no longer names a window that is being torn down.
  m->window = nullptr;
  if (w && ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
}

void _QLX_MIRROR_WINDOW_REFRESH(QLX_MIRROR_STATE* m) {
  for (u16 p = 0; p < 2; ++p)
    if (m->paneChanged[p]) Refresh(m, p);
}
