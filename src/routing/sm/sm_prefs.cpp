// The sound device's settings dialog: its channel panel (the output device)
// and the module's "Sound System" panel.
#include <cstring>

#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/menu/menu.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "gui/tn/tn.h"
#include "routing/sm/sm.h"

namespace {

// One channel panel is open at a time: its popup is this record.
N_Popup gOutputPopup{};

N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

}  // namespace

// Copies gSMPREF into the controls at create and back only when the pane is removed with its
// values kept, so hits never touch the settings. The tables below drive both directions: a row
// ties an element index to the field it shows.
u32 SM_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  struct Number {
    u16 index;
    f64 minimum, maximum;
    u16* value;
  };
  const Number numbers[] = {{1, 1, 100000000, &gSMPREF.localSeconds},
                            {2, 1, 100000000, &gSMPREF.networkSeconds},
                            {3, 2, 100, &gSMPREF.buffers}};
  struct Switch {
    u16 index;
    u8* value;
  };
  // Index 7 has no row, so neither the create nor the store step touches that element.
  const Switch switches[] = {{4, &gSMPREF.repeatOnUnderrun}, {5, &gSMPREF.silenceFiller},
                             {6, &gSMPREF.movieForAiffWave}, {8, &gSMPREF.asyncReads},
                             {9, &gSMPREF.monitorWindow}};
  switch (message) {
    case ZK_WMSG_CREATE:
      // The labels come from string list 4506 at 42 plus the index: fields 1 to 3 use strings 43
      // to 45. String 46 names the panel and 47 titles element 4, so a fourth number cannot simply
      // continue the sequence.
      for (const Number& n : numbers)
        if (N_TextField* f = N_TN_INIT_STR(nullptr, w, n.index, 4506, i16(42 + n.index), N_TN_INTEGER,
                                           N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, nullptr, nullptr, 0, n.minimum,
                                           n.maximum)) {
          N_TN_SETVAL(f, *n.value);
          ZK_WIND_ADD_FOCUS(w, n.index);
        }
      if (ZKELEMENT* box = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 4)) GET_IND_STRING(box->title, 4506, 47);
      for (const Switch& s : switches) ZK_ELEMENT_SETVAL(w, s.index, *s.value ? 1 : 0);
      return 0;
    case ZK_WMSG_PANE_REMOVED_SET:
      // The numbers are kept to 16 bits, as the settings record holds them.
      for (const Number& n : numbers)
        if (N_TextField* f = Field(w, n.index)) {
          // The typed text must be converted first, because the next line reads f->value and not
          // the text.
          _N_TN_TEXTTOVAL(f);
          *n.value = u16(u32(f->value));
        }
      for (const Switch& s : switches) *s.value = ZK_ELEMENT_GETVAL(w, s.index) ? 1 : 0;
      return 0;
    case ZK_WMSG_HIT:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}

// The reference is the SM_CHANNEL_SETUP pointer handed to PP_ADD_PANEL, so the record must stay
// valid as long as the panel can receive messages.
u32 _SM_CHANNEL_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                      uintptr_t reference) {
  auto* setup = reinterpret_cast<SM_CHANNEL_SETUP*>(reference);
  switch (message) {
    case ZK_WMSG_CREATE: {
      // The record is shared by successive dialogs, so it is cleared before the new menu and
      // window go in.
      gOutputPopup = N_Popup{};
      ZK_MENU* menu = ZK_MENU_GET(4506);
      if (menu) SM_FILL_OUTPUT_MENU(menu);
      gOutputPopup.menu = menu;
      if (!N_PU_INIT(&gOutputPopup, 0, w, 1, 1)) return 0;
      if (ZK_MENU_COUNT_ITEMS(gOutputPopup.menu) > 1) {
        // Popup values start at 1 and device numbers at 0: device 2 is shown as value 3, and the
        // store step subtracts the 1 again.
        N_PU_SETVAL(&gOutputPopup, u16(setup->outputDevice + 1));
      } else {
        // With at most one item there is nothing to choose. The popup shows value 1, which stands
        // for device 0, whatever device the setup held.
        N_PU_SETVAL(&gOutputPopup, 1);
        if (ZKELEMENT* p = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1)) p->flags &= ~ZK_ELEM_ENABLED;
      }
      // The recording settings come with audio capture.
      if (ZKELEMENT* b = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 4)) b->flags &= ~ZK_ELEM_ENABLED;
      return 0;
    }
    case ZK_WMSG_PANE_REMOVED_SET:
      setup->outputDevice = u16(N_PU_GETVAL(&gOutputPopup) - 1);
      return 0;
    case ZK_WMSG_HIT:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}

// Both panels are attempted even if the first fails, and the answer is 1 only when both were
// added. Only the channel panel gets the setup; the other works on the global gSMPREF and takes 0.
u8 SM_CHANNEL_PREFS_APPEND(PP_DIALOG* d, const u8* title, SM_CHANNEL_SETUP* setup) {
  Str255 name;
  GET_IND_STRING(name, 4506, 46);
  const u8 one = PP_ADD_PANEL(d, title, 4508, 4507, _SM_CHANNEL_PREFS, reinterpret_cast<uintptr_t>(setup),
                              FOURCC("SM  "));
  const u8 two = PP_ADD_PANEL(d, name, 4507, 4507, SM_PREFS, 0, FOURCC("SMSE"));
  return one && two;
}

// Answers 0 for a null setup or when no dialog can be made; otherwise the dialog's own result,
// taken before the dialog is killed.
u8 SM_CHANNEL_PREFS(SM_CHANNEL_SETUP* setup) {
  if (!setup) return 0;
  PP_DIALOG* d = PP_INIT(0, 0, PStr("Settings:"));
  if (!d) return 0;
  SM_CHANNEL_PREFS_APPEND(d, PStr("Channel"), setup);
  const u8 result = PP_HANDLE_PANEL(d);
  PP_KILL(d);
  return result;
}
