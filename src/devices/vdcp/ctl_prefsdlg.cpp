// The disk-recorder controller's settings dialog: ports, latencies, total
// storage, maximum shuttle, three switches and the connection.
#include <cstring>

#include "comms/cls/gui.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kPrefsDialog = 6016;
enum : u16 { kConfirm = 1, kCancel = 2, kConnection = 3, kTitle = 5 };
// Numbers 6, 8 and 13 of the same window belong to the switches in kSwitches, so a new field must
// avoid them too.
enum : u16 {
  kPlayPort = 4, kRecordPort = 10, kPlayingLatency = 9, kCuedLatency = 12, kLatencyFix = 15, kHours = 11,
  kMinutes = 14, kMaxShuttle = 7
};

// The dialog works on a copy; confirm stores the fields into the settings.
struct Edit {
  VDCP_PREFS* prefs;
};

// One numeric field: its label and limits go to N_TN_INIT when the dialog is created.
struct Number {
  u16 element;
  const char* label;
  f64 minimum, maximum;
};
// PrefsHook builds the fields from this table. A new row also needs a case in Shown, or it opens
// at 0, and a line in Store, or its value is lost on confirm.
constexpr Number kNumbers[] = {
    {kPlayPort, "Play Port ID", 0, 255},
    {kRecordPort, "Rec Port ID", 0, 255},
    {kPlayingLatency, "Play Latency When Playing", 0, 255},
    {kCuedLatency, "Play Latency When Cued", 0, 255},
    {kLatencyFix, "Latency Fix", -100, 100},
    {kHours, "Total Storage (H)", 0, 1000},
    {kMinutes, "M", 1, 59},
    {kMaxShuttle, "Max Shuttle", 1, 100},
};

// The member pointer lets one loop load the switches in PrefsHook and another save them in Store.
struct Switch {
  u16 element;
  u8 VDCP_PREFS::*field;
};
constexpr Switch kSwitches[] = {
    {6, &VDCP_PREFS::stopAsStill}, {8, &VDCP_PREFS::log}, {13, &VDCP_PREFS::sendPreroll}};

N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

f64 Shown(const VDCP_PREFS& p, u16 element) {
  switch (element) {
    // A play port of 0 gives way to playPortShown: with 0 and 3 the field opens at 3, and a
    // confirm then stores 3 as the play port.
    case kPlayPort: return p.playPort ? p.playPort : p.playPortShown;
    case kRecordPort: return p.recordPort;
    case kPlayingLatency: return p.playLatency;
    case kCuedLatency: return p.cuedLatency;
    case kLatencyFix: return p.latencyFix;
    // Hours and minutes are two fields of the dialog but parts of one packed time, which Store
    // puts together again.
    case kHours: return SMPTE_HOURS(p.totalStorage);
    case kMinutes: return SMPTE_MINUTES(p.totalStorage);
    case kMaxShuttle: return p.maxShuttle;
    default: return 0;
  }
}

f64 Read(ZKWIND* w, u16 element) {
  N_TextField* f = Field(w, element);
  if (!f) return 0;
  // The text is converted first, so that the value returned reflects what was typed last.
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

// Runs on confirm only. The narrowing casts of ports and latencies fit the limits in kNumbers: 255
// for the u8 ports, -100 to 100 for the signed latency fix.
void Store(ZKWIND* w, VDCP_PREFS* p) {
  p->playPort = u8(Read(w, kPlayPort));
  p->recordPort = u8(Read(w, kRecordPort));
  p->playLatency = u16(Read(w, kPlayingLatency));
  p->cuedLatency = u16(Read(w, kCuedLatency));
  p->latencyFix = i16(Read(w, kLatencyFix));
  // The hours field goes to 1,000; the record's hours hold 5 bits.
  const u32 hours = u32(Read(w, kHours)), minutes = u32(Read(w, kMinutes));
  // Hours go to bits 0 to 4 and minutes to bits 8 to 13, while the other bits of the time keep
  // their value. Ten hours and 30 minutes become 0x0A | 0x1E00 = 0x1E0A.
  p->totalStorage = (p->totalStorage & ~0x3F1Fu) | (hours & 0x1F) | ((minutes & 0x3F) << 8);
  p->maxShuttle = f32(Read(w, kMaxShuttle));
  for (const Switch& s : kSwitches) p->*s.field = ZK_ELEMENT_GETVAL(w, s.element) ? 1 : 0;
}

u32 PrefsHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  // The user word is the caller's settings themselves, so whatever is written through it takes
  // effect at once.
  auto* prefs = reinterpret_cast<VDCP_PREFS*>(user);
  switch (message) {
    case ZK_WMSG_CREATE:
      _ZK_ELEMENT_SETTEXT(w, kTitle, PStr("VDCP Setup:"));
      for (const Number& n : kNumbers) {
        // Maximum shuttle is stored as a float and gets a decimal field; the others are whole
        // numbers.
        N_TextField* f = N_TN_INIT(nullptr, w, n.element, PStr(n.label), n.element == kMaxShuttle ? N_TN_DECIMAL
                                                                                                 : N_TN_INTEGER,
                                   N_TN_SINGLE_LINE, nullptr, nullptr, 0, n.minimum, n.maximum);
        if (!f) continue;
        N_TN_SETVAL(f, Shown(*prefs, n.element));
        ZK_WIND_ADD_FOCUS(w, n.element);
      }
      for (const Switch& s : kSwitches) ZK_ELEMENT_SETVAL(w, s.element, prefs->*s.field ? 1 : 0);
      return 0;
    case ZK_WMSG_HIT:
      if (index == kConnection) {
        // The address is edited in place, whatever the dialog's end.
        CLS_SELECT_HOST(&prefs->adr, PStr("Select VDCP Connection:"));
        return 0;
      }
      if (index == kConfirm) {
        // The fields are read before the dialog is told to end, while its elements are still
        // there.
        Store(w, prefs);
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kCancel) {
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

// Returns 1 when the dialog ended by confirm and 0 on cancel or without settings. The settings
// must stay valid until the call returns, as the dialog works on them directly.
u8 VDCP_EDIT_PREFS(VDCP_PREFS* prefs) {
  if (!prefs) return 0;
  return ZK_DLG_DO(kPrefsDialog, 0, PrefsHook, reinterpret_cast<uintptr_t>(prefs)) ? 1 : 0;
}
