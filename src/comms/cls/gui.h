// The connection dialogs of the client/server layer: the address pane that
// edits one address record (a transport popup over a dummy, a TCP/IP and a
// serial sub-pane, favourites in a context menu), the modal host dialog
// built on it, and the server settings panel of the preferences dialog.
//
// Main thread only. Texts, layouts and menus come from the resource file:
// dialog 4552, pane layouts 4554-4557, panel layouts 4561, 4563, 4565,
// menus 4550 and 4551, string lists 4550 and 4560.
#pragma once

#include "comms/cls/cls.h"
#include "gui/wind/wind.h"

struct ZK_PANE;
struct CLS_GUI_ADDRESS_PANE;

// Runs the host dialog (4552) on a working copy of adr, the prompt shown
// above the address pane: non-zero when the operator confirmed, and then the
// working copy is in adr; a cancel leaves adr as it was. An AppleTalk record
// opens as TCP/IP.
u8 CLS_SELECT_HOST(CLS_ADR* adr, const u8* prompt);

// An address pane on element `element` of window w, editing a working copy
// of adr (the caller's record is never written by the pane): the record, or
// none when the element is missing or memory runs out. Panels of other
// modules (the house clock's among them) place it on an item of their own
// and read the result with _GET before they store.
CLS_GUI_ADDRESS_PANE* CLS_GUI_ADDRESS_PANE_ADD(ZKWIND* w, u16 element, const CLS_ADR* adr);
// Copies the working copy out (nothing for a null record).
void CLS_GUI_ADDRESS_PANE_GET(const CLS_GUI_ADDRESS_PANE* pane, CLS_ADR* out);
// Kills the pane (its favourites are written as it closes) and frees the
// record; *pane becomes null.
void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_GUI_ADDRESS_PANE** pane);

// The server settings panel's hook: added to a preferences dialog
// (PP_ADD_PANEL) with the CLS_SRV_PREFS record as its reference. It edits a
// working copy in TCP/IP, serial and options panes; panel message 38 (the
// values are taken) copies it into the record, anything else leaves the
// record as it was.
u32 CLS_SERVER_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                     uintptr_t reference);
// The panel's layout (an item list whose element 1 holds the panes).
constexpr i16 CLS_SERVER_PREFS_DITL = 4560;

// Resource numbers.
constexpr i16 CLS_HOST_DLOG = 4552;
constexpr i16 CLS_GUI_LABELS = 4550;   // string list of labels, and menu 4550 of transports
constexpr i16 CLS_GUI_TEXTS = 4560;    // string list of prompts and titles
constexpr i16 CLS_GUI_FAVOURITES_MENU = 4551;

// The record of an address pane.
struct CLS_GUI_ADDRESS_PANE {
  ZK_PANE* pane;       // the container on the caller's element
  ZK_PANE* sub;        // the transports' container inside it
  ZKWIND* window;      // the pane's own window, while it is shown
  CLS_ADR adr;         // the working copy
  CLS_ADR* favourites; // a pointer block of 456-byte rows, none when empty
  u32 cookie;          // the record's handle for the pane hooks
  u8 filling;          // a sub-pane is being filled: its own changes are not edits
};
