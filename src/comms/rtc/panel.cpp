// The "RTC" panel of the preferences dialog.
#include "comms/rtc/rtc.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kMonitor = 1, kMasterAddress = 5, kSecondButton = 6, kThirdButton = 7;
// The selectors' popups: element, menu.
constexpr u16 kSelectorElements[3] = {2, 3, 4};
// Matched by position with kSelectorElements and prefs->source: entry 0 is element 2, menu 4670
// and source[0].
constexpr i16 kSelectorMenus[3] = {4670, 4671, 4672};
// The check boxes and the flag bit each one shows.
struct Check {
  u16 element;
  u8 flag;
};
// Read in both directions, to fill the boxes and to store them, so both loops pick up a row added
// here.
constexpr Check kChecks[] = {{kMonitor, RTC_FLAG_MONITOR},
                             {8, RTC_FLAG_CLOCK_SOURCE},
                             {9, RTC_FLAG_FIXED_DATE},
                             {10, RTC_FLAG_JUMP_WATCH},
                             {11, RTC_FLAG_VERBOSE}};

// Does nothing while gTC100_SELECT_HOST is unset. The selector is handed the settings' own address
// record, not a copy.
void SelectHost(RTC_PREFS* prefs) {
  if (gTC100_SELECT_HOST) gTC100_SELECT_HOST(&prefs->master, PStr("Setup Connection:"));
}

}  // namespace

// The panel keeps the pointer and edits these settings in place, so they must outlive the dialog.
// A clock already made holds its own copy from RTC_NEW and does not see the edits.
void RTC_APPEND_PREFS(PP_DIALOG* dialog, RTC_PREFS* prefs) {
  PP_ADD_PANEL(dialog, PStr("RTC"), RTC_PANEL_ITEMS, RTC_PANEL_ICON, _RTC_EDIT_PREFS, uintptr_t(prefs),
               FOURCC("RTCl"));
}

u32 _RTC_EDIT_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref) {
  RTC_PREFS* prefs = reinterpret_cast<RTC_PREFS*>(ref);
  if (!prefs) return 0;
  switch (message) {
    case ZK_WMSG_CREATE:
      for (int i = 0; i < 3; ++i)
        if (N_Popup* p = N_PU_INIT(nullptr, kSelectorMenus[i], w, kSelectorElements[i], 0))
          N_PU_SETVAL(p, prefs->source[i]);
      for (const Check& c : kChecks) ZK_ELEMENT_SETVAL(w, c.element, (prefs->flags & c.flag) ? 1 : 0);
      return 0;
    // The boxes and selectors are stored at this message. Bits outside kChecks survive: flags 0x06
    // with the monitor box cleared become 0x06 & 0xFD = 0x04.
    case ZK_WMSG_PANE_REMOVED_SET:
      for (const Check& c : kChecks) {
        if (ZK_ELEMENT_GETVAL(w, c.element)) prefs->flags |= c.flag;
        else prefs->flags &= u8(~c.flag);
      }
      for (int i = 0; i < 3; ++i) prefs->source[i] = ZK_ELEMENT_GETVAL(w, kSelectorElements[i]);
      return 0;
    case ZK_WMSG_HIT:
      if (index == kMasterAddress) {
        SelectHost(prefs);
        return 0;
      }
      if (index == kSecondButton || index == kThirdButton) {
        // Each belongs to its selector: the reader's settings when it shows
        // the reader, else the master clock's address.
        const u16 popup = kSelectorElements[index == kSecondButton ? 1 : 2];
        // The popup itself is asked, because prefs->source still holds the earlier choice until
        // the pane's values are stored.
        if (ZK_ELEMENT_GETVAL(w, popup) == RTC_SOURCE_READER) TC100_EDIT_PREFS(&prefs->reader);
        else SelectHost(prefs);
        return 0;
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}
