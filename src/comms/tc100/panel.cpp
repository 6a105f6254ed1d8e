// The reader's settings panel and its own small dialog.
#include "comms/tc100/tc100.h"
#include "comms/cls/gui.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "gui/wind/wind.h"

// Shows one settings panel and edits the caller's record in place: its address travels as the
// panel's ref, so the record must stay alive while the dialog is up. The popup is filled from the
// type on create and read back on the pane-removed message, whereas the address button hands the
// record's own address field straight to the replaceable host-selection hook.
TC100_SELECT_HOST_PROC gTC100_SELECT_HOST = CLS_SELECT_HOST;

namespace {
constexpr i16 kItems = 4700, kIcon = 4700, kTypeMenu = 4700;
constexpr u16 kType = 1, kAddress = 2;
constexpr u16 kTypes = 8;
}  // namespace

u8 TC100_EDIT_PREFS(TC100_PREFS* prefs) {
  if (!prefs) return 0;
  PP_DIALOG* d = PP_INIT(0, 0, PStr("TC Reader Settings:"));
  if (!d) return 0;
  TC100_APPEND_PREFS(d, prefs);
  const u8 confirmed = PP_HANDLE_PANEL(d);
  PP_KILL(d);
  return confirmed;
}

void TC100_APPEND_PREFS(PP_DIALOG* dialog, TC100_PREFS* prefs) {
  PP_ADD_PANEL(dialog, PStr("TC Reader"), kItems, kIcon, _TC100_EDIT_PREFS, uintptr_t(prefs), FOURCC("RTCl"));
}

u32 _TC100_EDIT_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref) {
  TC100_PREFS* prefs = reinterpret_cast<TC100_PREFS*>(ref);
  switch (message) {
    case ZK_WMSG_CREATE:
      // Popup items count from 1 and types from 0, so type 3 shows item 4; a stored type of 8 or
      // more shows item 1.
      if (N_Popup* p = N_PU_INIT(nullptr, kTypeMenu, w, kType, 0))
        N_PU_SETVAL(p, u16(prefs && prefs->type < kTypes ? prefs->type + 1 : 1));
      return 0;
    case ZK_WMSG_PANE_REMOVED_SET: {
      const u16 item = ZK_ELEMENT_GETVAL(w, kType);
      // An item outside 1 to 8 leaves the stored type as it was.
      if (prefs && item >= 1 && item <= kTypes) prefs->type = u16(item - 1);
      return 0;
    }
    case ZK_WMSG_HIT:
      if (index == kAddress) {
        if (prefs && gTC100_SELECT_HOST) gTC100_SELECT_HOST(&prefs->adr, PStr("Setup Connection:"));
        return 0;
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}
