// The setup editor of one device: its name, type, general flags and the
// fourteen timing entries. A new device gets only its name, type and flags
// here; its timing comes from its driver's defaults once it is made.
#include <cstddef>
#include <cstring>

#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/popup/popup.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"
#include "player/qlxmon/qlxmon.h"

namespace {

enum : u16 {
  kOk = 1,
  kCancel = 2,
  kName = 3,
  kDriverDialog = 4,
  kType = 5,
  kPanes = 7,
  kViewOnly = 8,
  kSimulation = 21,
  kAutoDetect = 24,
  kPlayer = 25
};

struct Timing {
  u16 element;
  const char* label;
  u32 offset;  // into DEVTIMING
};
constexpr Timing kTimings[] = {
    {9, "Open Play Duration", 0},    {10, "Open Record Duration", 4}, {11, "Preroll", 36},
    {12, "Timed Play Latency", 8},   {13, "Timed Still Latency", 12}, {14, "Postroll", 40},
    {15, "Search Duration", 20},     {16, "Play Latency", 16},        {17, "Still Latency", 24},
    {18, "Rec Start Latency", 28},   {19, "Rec Stop Latency", 32},    {20, "File Available Delay", 44},
    {22, "File Update Interval", 48}, {23, "Record TC Latency", 52},
};

struct FlagBox {
  u16 element;
  u32 flag;
};
constexpr FlagBox kFlags[] = {{kPanes, QLX_SETUP_PANES},
                              {kViewOnly, QLX_SETUP_VIEW_ONLY},
                              {kSimulation, QLX_SETUP_SIMULATION},
                              {kAutoDetect, QLX_SETUP_AUTODETECT}};

// Popup item -> device type; 0 where the item offers no type.
constexpr u16 kItemTypes[] = {0,  1,  2,  0,  3,  20, 19, 0,  6,  7,  8,  5,  0,  9,  17, 0,  10, 18,
                              29, 31, 0,  13, 14, 15, 25, 0,  21, 11, 0,  22, 23, 24, 26, 27, 30};
constexpr u16 kItemCount = sizeof kItemTypes / sizeof kItemTypes[0] - 1;

// The emulator types of the type popup: VTR (6) and VDCP (9, 10, 18).
bool EmulatorType(u16 type) { return type == 6 || type == 9 || type == 10 || type == 18; }

struct Editor {
  DEVSETUP* setup;
  QLX_DEV* dev;
  u32 player = 0;  // an emulator's attached player while the dialog runs
  N_TextField* name = nullptr;
  N_TextField* timing[sizeof kTimings / sizeof kTimings[0]] = {};
  N_Popup* type = nullptr;
};

SMPTERec* TimingAt(DEVTIMING* t, u32 offset) { return reinterpret_cast<SMPTERec*>(reinterpret_cast<u8*>(t) + offset); }

bool IsEmulator(const Editor& ed) { return ed.dev ? ed.dev->emulator != 0 : EmulatorType(ed.setup->type); }

// The attached player's button: "Player: " and its name, "Player: None"
// while it has none or its player is gone.
void ShowPlayer(ZKWIND* w, const Editor& ed) {
  u8 title[256] = {0};
  STR_COPY(title, PStr("Player: "));
  const QLX_DEV* p = ed.player ? _QLX_DEV_FIND(nullptr, ed.player, 0) : nullptr;
  if (p) {
    u8 name[64];
    STR_COPY_MAX(name, p->setup.name, 63);
    STR_ADD(title, name);
  } else {
    STR_ADD(title, PStr("None"));
  }
  _ZK_ELEMENT_SETTEXT(w, kPlayer, title);
}

void Enable(ZKWIND* w, const Editor& ed) {
  const bool existing = ed.dev != nullptr;
  ZK_ELEMENT_SETSTATE(w, kDriverDialog, existing);
  ZK_ELEMENT_SETSTATE(w, kType, !existing);
  ZK_ELEMENT_SETSTATE(w, kViewOnly, ZK_ELEMENT_GETVAL(w, kPanes) != 0);
  ZK_ELEMENT_SETSTATE(w, kSimulation, existing && ed.setup->type != 14);
  for (const Timing& t : kTimings) ZK_ELEMENT_SETSTATE(w, t.element, existing);
}

u8 Create(ZKWIND* w, Editor& ed) {
  ed.name = N_TN_INIT(nullptr, w, kName, PStr("Device Name"), N_TN_TEXT, N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, nullptr,
                      nullptr, 0, 0, 63);
  if (!ed.name) return 0;
  u8 name[64];
  STR_COPY_MAX(name, ed.setup->name, 63);
  N_TN_SETTEXT(ed.name, name);
  ZK_WIND_ADD_FOCUS(w, kName);
  for (size_t i = 0; i < sizeof kTimings / sizeof kTimings[0]; ++i) {
    const Timing& t = kTimings[i];
    ed.timing[i] = N_TN_INIT(nullptr, w, t.element, PStr(t.label), N_TN_TIMECODE, N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE,
                             nullptr, nullptr, 0, 0, 0);
    if (!ed.timing[i]) return 0;
    N_TN_SETVALSMPTE(ed.timing[i], *TimingAt(&ed.setup->timing, t.offset));
    ZK_WIND_ADD_FOCUS(w, t.element);
  }
  ed.type = N_PU_INIT(nullptr, i16(QLX_EDIT_DLOG), w, kType, 0);
  if (ed.type) {
    // An emulator answers as a VTR or a VDCP recorder: the other types
    // cannot be chosen for it.
    if (IsEmulator(ed) && ed.type->menu)
      for (u16 i = 1; i <= kItemCount; ++i)
        if (!EmulatorType(kItemTypes[i])) ZK_MENU_SET_ITEM_ENABLE(ed.type->menu, i, 0);
    N_PU_SETVAL(ed.type, _QLX_EDIT_TYPE_ITEM(ed.setup->type));
  }
  for (const FlagBox& f : kFlags) ZK_ELEMENT_SETVAL(w, f.element, (ed.setup->flags & f.flag) ? 1 : 0);
  // An emulator drives one player, chosen from this host's players.
  ed.player = ed.setup->attachedPlayer;
  if (IsEmulator(ed)) ShowPlayer(w, ed);
  else ZK_ELEMENT_SETVIS(w, kPlayer, 0);
  Enable(w, ed);
  return 1;
}

// Reads the dialog back into the setup.
void Confirm(ZKWIND* w, Editor& ed) {
  DEVSETUP* s = ed.setup;
  if (ed.dev) {
    for (size_t i = 0; i < sizeof kTimings / sizeof kTimings[0]; ++i) {
      _N_TN_TEXTTOVAL(ed.timing[i]);
      *TimingAt(&s->timing, kTimings[i].offset) = ed.timing[i]->timecode;
    }
  }
  for (const FlagBox& f : kFlags) {
    if (ZK_ELEMENT_GETVAL(w, f.element)) s->flags |= f.flag;
    else s->flags &= ~f.flag;
  }
  Str255 name;
  N_TN_GETTEXTMAX(ed.name, name, 63);
  std::memset(s->name, 0, sizeof s->name);
  std::memcpy(s->name, name, 1u + name[0]);
  if (!ed.dev && ed.type) {
    const u16 type = _QLX_EDIT_ITEM_TYPE(N_PU_GETVAL(ed.type));
    if (type) s->type = type;
  }
  if (IsEmulator(ed)) s->attachedPlayer = ed.player;
}

}  // namespace

u16 _QLX_EDIT_TYPE_ITEM(u16 type) {
  for (u16 i = 1; i <= kItemCount; ++i)
    if (kItemTypes[i] == type) return i;
  return 0;
}

u16 _QLX_EDIT_ITEM_TYPE(u16 item) { return item >= 1 && item <= kItemCount ? kItemTypes[item] : 0; }

u32 _QLX_EDIT_PREFS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData) {
  Editor& ed = *reinterpret_cast<Editor*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      return Create(w, ed) ? 0 : 1;
    case ZK_WMSG_HIT:
      switch (index) {
        case kOk:
          Confirm(w, ed);
          ZK_DLG_DONE(w, 1);
          return 0;
        case kCancel:
          ZK_DLG_DONE(w, 0);
          return 0;
        case kDriverDialog:
          if (ed.dev && ed.dev->main) ed.dev->main(ed.dev, QLX_MAIN_DIALOG, ed.setup);
          return 0;
        case kPlayer:
          if (const u32 id = QLX_DEVICE_PICKER(nullptr, nullptr, nullptr, 0)) {
            ed.player = id;
            ShowPlayer(w, ed);
          }
          return 0;
        case kPanes:
        case kViewOnly:
        case kSimulation:
        case kAutoDetect:
          ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
          Enable(w, ed);
          return 0;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 _QLX_EDIT_PREFS(DEVSETUP* setup, QLX_DEV* dev) {
  if (!setup) return 0;
  const u32 simulationBefore = setup->flags & QLX_SETUP_SIMULATION;
  Editor ed{setup, dev};
  if (ZK_DLG_DO(QLX_EDIT_DLOG, ZK_DLG_VIEW_FLAG, _QLX_EDIT_PREFS_HOOK, reinterpret_cast<uintptr_t>(&ed)) != 1) return 0;
  if (dev) std::memcpy(dev->desc.name, setup->name, sizeof dev->desc.name);
  // The driver was chosen at the start: the new mode waits for the next one.
  if ((setup->flags & QLX_SETUP_SIMULATION) != simulationBefore)
    ZK_STDDLG_ALERT(PStr("Please re-launch to change Simulation mode..."), 0, 0, 0);
  return 1;
}
