// Choosing a date: the calendar pane on a small modal dialog.
#include "gui/dlg/dlg.h"
#include "gui/stddlg/stddlg.h"
#include "gui/stdpane/stdpane.h"

namespace {

// Lets the user pick a date in a modal dialog. ZK_STDDLG_ASK_CAL copies the caller's date into a
// local block, which the hook loads into a calendar pane and, on button 1, fills from it again.
// The caller's date changes only when the dialog returns 1.
constexpr u16 kPaneElement = 3;

ZK_STDDLG_CAL_BLOCK* BlockOf(uintptr_t userData) { return reinterpret_cast<ZK_STDDLG_CAL_BLOCK*>(userData); }

}  // namespace

u32 _ZK_STDDLG_ASK_CAL_DLG(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                           uintptr_t userData) {
  ZK_STDDLG_CAL_BLOCK* b = BlockOf(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      b->cal = ZK_STDPANE_EDIT_CAL_CREATE(w, kPaneElement, 0, nullptr);
      ZK_STDPANE_EDIT_CAL_SET(b->cal, 0, &b->date);
      return 0;
    case ZK_WMSG_CLOSING:
      // The pane goes first, then the standard handling still sees the closing message.
      ZK_STDPANE_EDIT_CAL_REMOVE(&b->cal);
      break;
    case ZK_WMSG_HIT:
      if (index == 1) {
        // Read the pane before ending the dialog, because closing removes it.
        ZK_STDPANE_EDIT_CAL_GET(b->cal, 0, &b->date);
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == 2) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 ZK_STDDLG_ASK_CAL(ZKT* date, const void* title, u32 reserved) {
  if (!date) return 0;
  ZK_STDDLG_CAL_BLOCK b{};
  b.date = *date;
  b.title = title;
  b.reserved = reserved;
  if (ZK_DLG_DO(ZK_STDDLG_CAL_DLOG, ZK_DLG_VIEW_FLAG, _ZK_STDDLG_ASK_CAL_DLG, reinterpret_cast<uintptr_t>(&b)) != 1)
    return 0;
  *date = b.date;
  return 1;
}
