// The watchdog's panels of the preferences dialog: "Watchdog" (role and
// upstream address), "Relay/Collector" (the server) and "E-mail".
#include "comms/cls/gui.h"
#include "comms/watchdog/watchdog.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

// Offers the watchdog's settings for editing in the preferences dialog. WATCHDOG_APPEND_PREFS
// registers the panels with pointers into the running record, and the two hooks here cast that
// reference back to the settings. A hook fills its controls on ZK_WMSG_CREATE and copies them back
// on ZK_WMSG_PANE_REMOVED_SET, straight into the record. Writing the record's settings to storage
// is left to WATCHDOG_SAVE_PREFS.
u8 (*gWATCHDOG_SELECT_HOST)(CLS_ADR* adr, const u8* prompt) = CLS_SELECT_HOST;

namespace {

constexpr u16 kModePopup = 1, kAddressButton = 2;
constexpr u16 kMailOn = 1;
// One row ties a text item to its place in the settings, so that filling and reading back walk the
// same list.
struct MailField {
  u16 index;
  const char* label;
  u32 offset;
};
constexpr MailField kMailFields[] = {
    {2, "E-mail Sender", offsetof(WATCHDOG_PREFS, mailSender)},
    {3, "Send E-mail to", offsetof(WATCHDOG_PREFS, mailRecipient)},
    {4, "E-mail Host", offsetof(WATCHDOG_PREFS, mailHost)},
};
// A slot is 100 bytes: one length byte and 99 characters.
constexpr u16 kMailTextMax = 99;

u8* Slot(WATCHDOG_PREFS* p, const MailField& f) { return reinterpret_cast<u8*>(p) + f.offset; }

}  // namespace

u8 WATCHDOG_APPEND_PREFS(PP_DIALOG* dialog) {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w || !dialog) return 0;
  PP_ADD_PANEL(dialog, PStr("Watchdog").buf, WATCHDOG_PANEL_ITEMS, WATCHDOG_PANEL_ICON, _WATCHDOG_PREFS,
               uintptr_t(&w->prefs), FOURCC("WATC"));
  // Tested while the dialog is being built: a role chosen in the popup afterwards adds no panel to
  // it.
  if (w->prefs.mode >= WATCHDOG_REGISTERING) {
    PP_ADD_PANEL(dialog, PStr("Relay/Collector").buf, CLS_SERVER_PREFS_DITL, CLS_SERVER_PREFS_DITL, CLS_SERVER_PREFS,
                 uintptr_t(&w->prefs.server), FOURCC("SRVR"));
    PP_ADD_PANEL(dialog, PStr("E-mail").buf, WATCHDOG_MAIL_ITEMS, WATCHDOG_PANEL_ICON, _WATCHDOG_EMAIL_PREFS,
                 uintptr_t(&w->prefs), FOURCC("WATE"));
  }
  return 1;
}

u32 _WATCHDOG_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref) {
  WATCHDOG_PREFS* p = reinterpret_cast<WATCHDOG_PREFS*>(ref);
  if (!p) return 0;
  switch (message) {
    case ZK_WMSG_CREATE:
      if (N_Popup* pu = N_PU_INIT(nullptr, WATCHDOG_MODE_MENU, w, kModePopup, 0)) N_PU_SETVAL(pu, p->mode);
      return 0;
    case ZK_WMSG_PANE_REMOVED_SET: {
      const u16 mode = ZK_ELEMENT_GETVAL(w, kModePopup);
      // A popup value outside 1 to 8, such as 0, leaves the mode as it was.
      if (mode >= WATCHDOG_OFF && mode <= WATCHDOG_COLLECTOR) p->mode = mode;
      return 0;
    }
    case ZK_WMSG_HIT:
      if (index == kAddressButton) {
        // The host dialog gets the record's own address, so this edit does not wait for the pane
        // to be removed.
        if (gWATCHDOG_SELECT_HOST) gWATCHDOG_SELECT_HOST(&p->adr, PStr("Setup Connection:").buf);
        return 0;
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}

u32 _WATCHDOG_EMAIL_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t ref) {
  WATCHDOG_PREFS* p = reinterpret_cast<WATCHDOG_PREFS*>(ref);
  if (!p) return 0;
  switch (message) {
    case ZK_WMSG_CREATE:
      ZK_ELEMENT_SETVAL(w, kMailOn, p->mailOn ? 1 : 0);
      for (const MailField& f : kMailFields)
        if (N_TextField* t = N_TN_INIT(nullptr, w, f.index, PStr(f.label).buf, N_TN_TEXT,
                                       N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, nullptr, nullptr, 0, 0, kMailTextMax)) {
          N_TN_SETTEXT(t, Slot(p, f));
          ZK_WIND_ADD_FOCUS(w, f.index);
        }
      return 0;
    case ZK_WMSG_PANE_REMOVED_SET:
      p->mailOn = ZK_ELEMENT_GETVAL(w, kMailOn) ? 1 : 0;
      for (const MailField& f : kMailFields)
        if (N_TextField* t = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, f.index))) {
          Str255 text;
          N_TN_GETTEXT(t, text);
          // Str255 can hold 255 characters, but the slots lie back to back: a sender longer than
          // 99 would run from offset 785 past 884 into the recipient.
          if (text[0] > kMailTextMax) text[0] = u8(kMailTextMax);
          STR_COPY(Slot(p, f), text);
        }
      return 0;
    case ZK_WMSG_HIT:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}
