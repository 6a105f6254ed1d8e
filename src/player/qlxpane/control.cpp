// The control pane: its child window's elements, enable rules and lit
// values, the buttons' commands, the shuttle slider, the timecode search
// entry, the context menus, loading and recording clips, the server
// settings, and the controller needs with J-K-L.
#include <cmath>
#include <cstring>

#include "comms/cls/gui.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/objurl/objurl.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "gui/apbe/apbe.h"
#include "gui/ctxm/ctxm.h"
#include "gui/dlg/dlg.h"
#include "gui/drag/drag.h"
#include "gui/drw/drw.h"
#include "gui/lc/lc.h"
#include "gui/menu/menu.h"
#include "gui/pane/pane.h"
#include "gui/pp/pp.h"
#include "gui/slider/slider.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"
#include "player/hifd/hifd.h"
#include "player/qlxpane/internal.h"

namespace {

// Turns clicks, keys, drops, menu choices and controller input into device commands, and shows the
// device's status on the pane's elements. _QLX_PANE_HOOK is the entry for the window and
// _QLX_PANE_HIFD_HOOK for the controller, which mostly hits the same buttons. Commands leave
// through _QLX_PANE_ISSUE or _QLX_PANE_CONTROL; results come back in p->status, and Idle copies
// them to the elements when p->refresh is set. Dialogs, broadcasts and commands may end the pane,
// so code that uses it afterwards asks _QLX_PANE_EXISTS first.
constexpr u32 kTicksPerSecond = 60;

enum : u16 {
  kPlay = 1, kStop = 2, kName = 3, kSlider = 4, kLoad = 7, kEject = 8, kDisplay = 10, kBusy = 11, kStill = 12,
  kRewind = 13, kFast = 14, kStepBack = 15, kStepFwd = 16, kMarkIn = 17, kMarkOut = 18, kServer = 19,
  kExtra = 20, kAlarm = 21, kGotoIn = 22, kGotoOut = 23, kHidden = 24
};

// One button and its icon in each form of the pane. A row with compactOnly set is hidden in the
// full pane.
struct IconRow {
  u16 index;
  u16 icon;
  u16 compactIcon;  // 0: hidden in a compact pane
  u8 compactOnly;
  const char* hover;
};
constexpr IconRow kIcons[] = {
    {kPlay, 4200, 4200, 0, "Play"},
    {kStop, 4201, 4201, 0, "Stop"},
    {kLoad, 4209, 0, 0, "Load Clip, Hold down to Select Clip"},
    {kEject, 4211, 0, 0, "Eject"},
    {kStill, 4202, 4202, 0, "Still"},
    {kRewind, 4203, 4203, 0, "Rewind"},
    {kFast, 4204, 4204, 0, "Fast Forward"},
    {kStepBack, 4206, 4206, 0, "Step Backwards, Context Menu to Select Stepcount"},
    {kStepFwd, 4205, 4205, 0, "Step Forward, Context Menu to Select Stepsize"},
    {kMarkIn, 4207, 4215, 0, "Mark In"},
    {kMarkOut, 4208, 4216, 0, "Mark Out"},
    {kServer, 4212, 0, 0, ""},
    {kExtra, 4210, 0, 0, "Extra Features"},
    {kGotoIn, 4213, 4213, 1, "Goto In"},
    {kGotoOut, 4214, 4214, 1, "Goto Out"},
};

// Menu item i + 1 stands for entry i, so item 6 is 10 frames. The menu code counts to 7 by hand
// and has to change together with this table.
constexpr u16 kStepSizes[] = {1, 2, 3, 4, 5, 10, 25};

bool Compact(const QLX_PANE* p) { return (p->flags & QLX_PANE_COMPACT) != 0; }
u32 Caps(const QLX_PANE* p) { return p->desc.capabilities; }

QLX_PANE* PaneOf(uintptr_t userData) { return _QLX_PANE_FROM(userData); }

void Hover(ZKWIND* w, u16 index, const char* text) {
  if (!text || !text[0]) return;
  Str255 t;
  STR_COPY(t, PStr(text));
  ZK_ELEMENT_SET_PROPERTY(w, index, 28, t);
}

// Speed of a shuttle slider value: a percentage of normal speed.
f32 SliderSpeed(u32 s) {
  // 50 is the rest position and each step away from it is two percent: 75 gives 50, 20 gives -60,
  // 0 gives -100. The value is made signed first so that the lower half can become negative.
  const i32 v = i32(s);
  return v < 50 ? f32(-2 * (50 - v)) : v > 50 ? f32(2 * (v - 50)) : 0.0f;
}

void Shuttle(QLX_PANE* p, f32 speed) { _QLX_PANE_ISSUE(p, QLX_CMD_SHUTTLE, &speed); }

// A negative count steps backwards; the command takes the count as 16 bits.
void Step(QLX_PANE* p, i32 frames) {
  const i16 n = i16(frames);
  _QLX_PANE_ISSUE(p, QLX_CMD_STEP, &n);
}

void Play(QLX_PANE* p, f32 speed) { _QLX_PANE_ISSUE(p, QLX_CMD_PLAY, &speed); }

void GotoFrames(QLX_PANE* p, SMPTERec at, u32 flags) {
  CLIPSELECTION sel{};
  sel.flags = flags;
  sel.position = at;
  _QLX_PANE_ISSUE(p, QLX_CMD_GOTO, &sel);
}

// ---- Search entry ----------------------------------------------------------------

void ShowDigits(QLX_PANE* p) { ZK_ELEMENT_SETVAL_BY_TYPE(p->child, kDisplay, ZK_VAL_HEX_DIGITS, p->digits); }

void StartSearch(QLX_PANE* p) {
  // Five seconds to type the first digit; after that SearchKey sets the deadline anew with each
  // digit. Idle ends the entry when it passes.
  p->searchDeadline = PLAT_CLOCK_TICKS() + 5 * kTicksPerSecond;
  p->digitCount = 0;
  std::memset(p->digits, 0, sizeof p->digits);
  p->searchActive = 1;
  ShowDigits(p);
}

void EndSearch(QLX_PANE* p) {
  p->searchActive = 0;
  p->digitCount = 0;
  // Idle leaves the display alone during an entry, so a refresh is asked for to bring the running
  // time back.
  p->refresh = 1;
}

// Frames a second of the default timebase, as labels count them (30 for
// 29.97).
u32 FrameLabels() { return u32(std::ceil(gFPS)); }

// Runs the search the digits spell; a time of day that cannot be (hours
// above 23, minutes or seconds above 59, frames beyond the timebase) beeps
// and searches nothing, so no field is cut to its width.
void Search(QLX_PANE* p) {
  // The digits stand right-aligned, two to a field: typing 1 2 1 5 leaves 00 00 12 15, which is 12
  // seconds and 15 frames.
  const u8* d = p->digits;
  const u32 h = d[0] * 10u + d[1], m = d[2] * 10u + d[3], s = d[4] * 10u + d[5], f = d[6] * 10u + d[7];
  // The entry ends whether or not the time is valid. It leaves p->digits alone, and the fields
  // have been read already.
  EndSearch(p);
  if (h > 23 || m > 59 || s > 59 || f >= FrameLabels()) {
    SYS_BEEP(30);
    return;
  }
  SMPTERec t = SMPTE_MAKE(h, m, s, f);
  // In modes 2 and 3 the typed time is moved back by the stored difference before it is used as a
  // device position: with a difference of 250 frames the search goes to 250 frames earlier.
  if (p->displayMode == 2 && p->mode2Offset) SMPTE_TIMEADD(&t, -p->mode2Offset);
  if (p->displayMode == 3 && p->thirdDifference) SMPTE_TIMEADD(&t, -p->thirdDifference);
  GotoFrames(p, t, QLX_SEL_POSITION);
}

// A key for the search entry: 1 when it was used.
u8 SearchKey(QLX_PANE* p, u16 key) {
  if (key >= '0' && key <= '9') {
    // A ninth digit is swallowed without changing the entry or its deadline.
    if (p->digitCount >= 8) return 1;
    // A digit may also open the entry without a click, so the old digits are cleared here too.
    if (!p->searchActive) {
      std::memset(p->digits, 0, sizeof p->digits);
      p->digitCount = 0;
      p->searchActive = 1;
    }
    // The digits move one place left and the new one enters at the right. The ranges overlap,
    // which memmove allows.
    std::memmove(p->digits, p->digits + 1, 7);
    p->digits[7] = u8(key - '0');
    ++p->digitCount;
    // Two seconds for the next digit, five once all eight are in and only the confirming key is
    // awaited.
    p->searchDeadline = PLAT_CLOCK_TICKS() + (p->digitCount >= 8 ? 5 : 2) * kTicksPerSecond;
    ShowDigits(p);
    return 1;
  }
  // Escape, Enter, Return and 's' count only during an entry; otherwise they are left to the
  // standard handling.
  if (!p->searchActive) return 0;
  if (key == 27) {
    EndSearch(p);
    return 1;
  }
  if ((key == 3 || key == 13 || key == 's') && (Caps(p) & QLX_CAP_GOTO)) {
    Search(p);
    return 1;
  }
  return 0;
}

// ---- Loading and recording ------------------------------------------------------

void Load(QLX_PANE* p) {
  if (p->flags & QLX_PANE_VIEW_ONLY) return;
  CLIPSPEC clipRecord{};
  // The picker may keep a dialog up for long, so the pane is tested after it and before the
  // command.
  if (gQLX_PANE_PICK && gQLX_PANE_PICK(p, &clipRecord) && _QLX_PANE_EXISTS(p)) _QLX_PANE_ISSUE(p, QLX_CMD_OPEN_PLAY, &clipRecord);
}

// Opens the first usable file of a drop and ignores those behind it, even when that file cannot be
// turned into a clip.
void Dropped(QLX_PANE* p, const ZK_DRAG_FLAVOR* f) {
  if (!f || (p->flags & QLX_PANE_VIEW_ONLY) || !(Caps(p) & QLX_CAP_FILES)) return;
  for (u16 i = 0; i < f->count; ++i) {
    // The size is tested before the copy so that a short flavor is not read beyond its end.
    if (f[i].type != FOURCC("hfs ") || !f[i].data || f[i].size < sizeof(ZK_DRAG_FILE)) continue;
    ZK_DRAG_FILE file;
    std::memcpy(&file, f[i].data, sizeof file);
    CLIPSPEC clipRecord{};
    if (QLX_FSPEC_TO_CLIPSPEC(&file.location, &clipRecord)) _QLX_PANE_ISSUE(p, QLX_CMD_OPEN_PLAY, &clipRecord);
    return;
  }
}

// The record dialog's state while it runs.
struct RecordDialog {
  QLX_PANE* pane;
};

// Buttons 1 to 3 open a record clip and switch recording on and off with the dialog staying up; 4
// closes the clip and the dialog, 6 just the dialog.
u32 RecordDialogHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                     uintptr_t userData) {
  auto* d = reinterpret_cast<RecordDialog*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      N_TN_INIT(nullptr, w, 5, PStr("Max Duration"), 5, 2, nullptr, nullptr, 0, 0, 4294967295.0);
      ZK_WIND_ADD_FOCUS(w, 5);
      break;
    case ZK_WMSG_HIT: {
      // The pane can go while the dialog is up, so each hit looks it up before using the pointer
      // and ends the dialog if it is gone.
      if (!_QLX_PANE_EXISTS(d->pane)) {
        ZK_DLG_DONE(w, 0);
        return 1;
      }
      switch (index) {
        case 1: {
          SMPTERec max = 0;
          ZK_ELEMENT_GETVAL_BY_TYPE(w, 5, ZK_VAL_SMPTE, &max);
          _QLX_PANE_OPEN_RECORD(d->pane, max);
          return 1;
        }
        case 2: _QLX_PANE_ISSUE(d->pane, QLX_CMD_RECORD_ON, nullptr); return 1;
        case 3: _QLX_PANE_ISSUE(d->pane, QLX_CMD_RECORD_OFF, nullptr); return 1;
        case 4:
          _QLX_PANE_ISSUE(d->pane, QLX_CMD_CLOSE_RECORD, nullptr);
          ZK_DLG_DONE(w, 1);
          return 1;
        case 6: ZK_DLG_DONE(w, 0); return 1;
        default: break;
      }
      break;
    }
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// The player layer's server settings: the panel over the record, written
// to "QLX Server Setup" when confirmed. The running server stays as it is.
void ServerSettings() {
  if (!gQLXSYS) return;
  PP_DIALOG* d = PP_INIT(0, 0, PStr("Server Settings:"));
  if (!d) return;
  const u8* title = GETRESSTR(CLS_GUI_TEXTS, 1);
  // The conditions run in order: the panel is added, then handled, and the record is written only
  // after a confirmation. gQLXSYS is tested again because the layer may have ended while the panel
  // was open. PP_KILL follows on each of these paths.
  if (PP_ADD_PANEL(d, title ? title : PStr(""), CLS_SERVER_PREFS_DITL, 4560, CLS_SERVER_PREFS,
                   reinterpret_cast<uintptr_t>(gQLXSYS->serverPrefs), FOURCC("CLSS")) &&
      PP_HANDLE_PANEL(d) && gQLXSYS)
    FT_PREFS_WRITE(gQLXSYS->serverPrefs, sizeof gQLXSYS->serverPrefs, PStr("QLX Server Setup"), ap.settingsSubFolder,
                   0, nullptr);
  PP_KILL(d);
}

// ---- Context menus ------------------------------------------------------------------

void MenuOpening(QLX_PANE* p, u16 index, ZK_MENU* menu) {
  if (!menu) return;
  const DEVSTATUS& s = p->status;
  switch (index) {
    case kLoad:
      // The clip list is built anew at each opening. MenuItem relies on the same order and the
      // same limit of 20.
      ZK_MENU_DEL_ITEMS(menu);
      for (u16 i = 0; i < s.playClipCount && i < 20; ++i) {
        u8 name[64];
        std::memcpy(name, s.playClips[i].name, sizeof name);
        // The length byte is held to the 63 characters the copy has room for; an empty name shows
        // as a space.
        if (name[0] > 63) name[0] = 63;
        ZK_MENU_APPEND_ITEM(menu, name[0] ? name : PStr(" "), 0, 0);
        ZK_MENU_SET_ITEM_CHECK(menu, u16(i + 1), s.playClips[i].ref == p->selectedClip);
      }
      break;
    case kDisplay:
      for (u16 i = 1; i <= 6; ++i) ZK_MENU_SET_ITEM_CHECK(menu, i, p->displayMode == i);
      // Mode 2 needs an offset; MenuItem tests for it again when the item is chosen.
      ZK_MENU_SET_ITEM_ENABLE(menu, 2, p->mode2Offset != 0);
      break;
    case kStepBack:
    case kStepFwd:
      for (u16 i = 0; i < 7; ++i) ZK_MENU_SET_ITEM_CHECK(menu, u16(i + 1), p->stepSize == kStepSizes[i]);
      break;
    case kSlider:
      ZK_MENU_SET_ITEM_ENABLE(menu, 1, (Caps(p) & QLX_CAP_SHUTTLE) != 0);
      ZK_MENU_SET_ITEM_ENABLE(menu, 2, (Caps(p) & QLX_CAP_SHUTTLE_MODE2) != 0);
      for (u16 i = 1; i <= 3; ++i) ZK_MENU_SET_ITEM_CHECK(menu, i, p->sliderMode == i);
      break;
    case kExtra: {
      const u32 cf = p->desc.clipFlags;
      // Opening and closing a record clip need both flags, while switching recording on and off
      // needs just the first.
      const bool rec = cf & QLX_CLIPF_RECORDS, recClips = rec && (cf & QLX_CLIPF_RECORD_CLIPS);
      ZK_MENU_SET_ITEM_ENABLE(menu, 1, recClips);
      ZK_MENU_SET_ITEM_ENABLE(menu, 2, rec);
      ZK_MENU_SET_ITEM_ENABLE(menu, 3, rec);
      ZK_MENU_SET_ITEM_ENABLE(menu, 4, recClips);
      ZK_MENU_SET_ITEM_ENABLE(menu, 6, (p->desc.kindFlags & QLX_KIND_PROPERTIES) != 0);
      break;
    }
    default:
      break;
  }
}

void MenuItem(QLX_PANE* p, u16 index, u16 item) {
  switch (index) {
    case kLoad:
      // The status can change while the menu is open, so the item is checked against the present
      // number of clips before it is used as an index.
      if (item >= 1 && item <= p->status.playClipCount && item <= 20)
        QLX_PANE_SELECT_CLIP(p, p->status.playClips[item - 1].ref);
      break;
    case kDisplay:
      if (item >= 1 && item <= 6 && (item != 2 || p->mode2Offset)) {
        p->displayMode = item;
        p->refresh = 1;
      }
      break;
    case kStepBack:
    case kStepFwd:
      if (item >= 1 && item <= 7) p->stepSize = kStepSizes[item - 1];
      break;
    case kSlider:
      if (item < 1 || item > 3) break;
      p->sliderMode = item;
      // Mode 1 is the shuttle with its rest at 50. The other modes start with a maximum of 300,
      // which Idle replaces by the clip's length in mode 2.
      if (item == 1) {
        u32 max = 101;
        ZK_ELEMENT_SETVAL_BY_TYPE(p->child, kSlider, ZK_VAL_MAXIMUM, &max);
        ZK_ELEMENT_SETVAL(p->child, kSlider, 50);
      } else {
        u32 max = 300;
        ZK_ELEMENT_SETVAL_BY_TYPE(p->child, kSlider, ZK_VAL_MAXIMUM, &max);
      }
      p->refresh = 1;
      break;
    case kExtra:
      switch (item) {
        case 1: _QLX_PANE_OPEN_RECORD(p, 0); break;
        case 2: _QLX_PANE_ISSUE(p, QLX_CMD_RECORD_ON, nullptr); break;
        case 3: _QLX_PANE_ISSUE(p, QLX_CMD_RECORD_OFF, nullptr); break;
        case 4: _QLX_PANE_ISSUE(p, QLX_CMD_CLOSE_RECORD, nullptr); break;
        case 6:
          _QLX_PANE_CONTROL(p, QLX_CMD_PROPERTIES, 0, nullptr, nullptr, _QLX_PANE_CONTROL_COMPLETION, p->attachment);
          break;
        default: break;
      }
      break;
    default:
      break;
  }
}

// ---- Clicks ------------------------------------------------------------------------------

bool Playing(const QLX_PANE* p) { return (p->status.status & QLX_ST_PLAYING) != 0; }

// Takes the time from the display element, not from the status, and sends it to the windows
// instead of the device. An invalid time sends nothing.
void Mark(QLX_PANE* p, u16 code) {
  SMPTERec tc = SMPTE_INVALID;
  ZK_ELEMENT_GETVAL_BY_TYPE(p->child, kDisplay, ZK_VAL_SMPTE, &tc);
  if (tc != SMPTE_INVALID) _QLX_PANE_BROADCAST(p, code, tc);
}

// A click on an element (after the click event went to every window);
// answers whether the standard handling still runs.
bool Clicked(QLX_PANE* p, u16 index) {
  switch (index) {
    case kPlay:
      // In a compact pane the button turns into a pause while the device plays. Otherwise it plays
      // at normal speed, or backwards when the modifier test answers true.
      if (Compact(p) && Playing(p)) _QLX_PANE_ISSUE(p, QLX_CMD_STILL, nullptr);
      else Play(p, TEST_KEYMODIFIER(0) ? -100.0f : 100.0f);
      return false;
    case kStop: _QLX_PANE_ISSUE(p, QLX_CMD_STOP, nullptr); return false;
    case kLoad: Load(p); return false;
    case kEject:
      // The eject command goes out only if the device can eject and no clip is open for play or
      // record; in all other cases the button closes the play clip.
      if ((p->desc.kindFlags & QLX_KIND_EJECT) && p->status.playClipCount == 0 && p->status.recordClipCount == 0)
        _QLX_PANE_ISSUE(p, QLX_CMD_EJECT, nullptr);
      else _QLX_PANE_ISSUE(p, QLX_CMD_CLOSE_PLAY, nullptr);
      return false;
    case kDisplay:
      if (Caps(p) & QLX_CAP_GOTO) StartSearch(p);
      return true;  // the standard handling gives the display the focus
    case kBusy: _QLX_PANE_CONTROL(p, QLX_CMD_ABORT, 0, nullptr, nullptr, nullptr, 0); return false;
    case kStill:
      // On a device that keeps its shuttle speed the slider would still show the old speed, so it
      // is put back to rest.
      if (p->sliderMode == 1 && (Caps(p) & QLX_CAP_SHUTTLE_KEEP)) ZK_ELEMENT_SETVAL(p->child, kSlider, 50);
      _QLX_PANE_ISSUE(p, QLX_CMD_STILL, nullptr);
      return false;
    case kRewind: _QLX_PANE_ISSUE(p, QLX_CMD_REW, nullptr); return false;
    case kFast: _QLX_PANE_ISSUE(p, QLX_CMD_FFD, nullptr); return false;
    case kStepBack: Step(p, -i32(p->stepSize)); return false;
    case kStepFwd: Step(p, p->stepSize); return false;
    case kMarkIn: Mark(p, QLX_PANE_EV_MARK_IN); return false;
    case kMarkOut: Mark(p, QLX_PANE_EV_MARK_OUT); return false;
    case kServer: ServerSettings(); return false;
    case kExtra: _QLX_PANE_RECORD_DLG(p); return false;
    case kGotoIn: _QLX_PANE_BROADCAST(p, QLX_PANE_EV_GOTO_IN, 0); return false;
    case kGotoOut: _QLX_PANE_BROADCAST(p, QLX_PANE_EV_GOTO_OUT, 0); return false;
    default: return true;
  }
}

// The shuttle slider's release, after the standard handling tracked it.
void SliderReleased(QLX_PANE* p) {
  if (p->sliderMode != 1) return;
  // Where the speed is kept, it is sent once, on release. Elsewhere the slider acts like a spring:
  // speed 0 goes out and the knob returns to 50, if the pane survived the command.
  if (Caps(p) & QLX_CAP_SHUTTLE_KEEP) {
    Shuttle(p, SliderSpeed(ZK_ELEMENT_GETVAL(p->child, kSlider)));
  } else {
    Shuttle(p, 0.0f);
    if (_QLX_PANE_EXISTS(p) && p->child) ZK_ELEMENT_SETVAL(p->child, kSlider, 50);
  }
}

// Runs while the knob is dragged. In mode 1 only devices that do not keep the speed follow each
// move; in mode 2 the value is a number of frames after the in point, so 100 goes to in + 100.
void SliderMoved(QLX_PANE* p, u32 s) {
  if (p->sliderMode == 1) {
    if (!(Caps(p) & QLX_CAP_SHUTTLE_KEEP)) Shuttle(p, SliderSpeed(s));
  } else if (p->sliderMode == 2) {
    SMPTERec at = p->status.in;
    SMPTE_TIMEADD(&at, i32(s));
    GotoFrames(p, at, QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  }
}

// ---- Idle --------------------------------------------------------------------------------

u32 Frames(SMPTERec t) { return SMPTE_TIME2FRAMES(&t); }

// Busy light, alarm light and the search deadline are handled on each pass; the rest waits for
// p->refresh.
void Idle(QLX_PANE* p, ZKWIND* w) {
  ZK_ELEMENT_SETVAL(w, kBusy, p->pending ? 1 : 0);
  const u32 c = p->status.condition;
  ZK_ELEMENT_SETVAL(w, kAlarm, (c & (0x4 | 0x8 | 0x20 | 0x40)) ? 1 : 0);
  // The signed difference still works when the tick counter wraps: with deadline 0xFFFFFFF0 and
  // now 0x00000010 it is 32, so the entry ends.
  if (p->searchActive && i32(PLAT_CLOCK_TICKS() - p->searchDeadline) >= 0) EndSearch(p);
  if (!p->refresh) return;
  const DEVSTATUS& s = p->status;
  // While the operator drags the knob, its range and position are left alone.
  if (p->sliderMode == 2 && !p->sliderTracking) {
    const u32 in = Frames(s.in), out = Frames(s.out);
    // The highest value is the last frame before the out point: in 100 and out 200 give 99. An
    // empty or reversed range gives 0, where the unsigned subtraction would otherwise wrap.
    u32 max = out > in + 1 ? out - in - 1 : 0;
    ZK_ELEMENT_SETVAL_BY_TYPE(w, kSlider, ZK_VAL_MAXIMUM, &max);
    if (s.position != SMPTE_INVALID) {
      const u32 pos = Frames(s.position);
      ZK_ELEMENT_SETVAL(w, kSlider, u16(pos > in ? pos - in : 0));
    }
  }
  if (!p->searchActive) {
    SMPTERec v = s.position;
    u16 kind = ZK_VAL_SMPTE;
    // Modes 3 to 6 pick another field of the status, with mode 4 shown as hex; the remaining modes
    // show the position.
    switch (p->displayMode) {
      case 3: v = s.time3; break;
      case 4: v = s.time2; kind = ZK_VAL_HEX; break;
      case 5: v = s.in; break;
      case 6: v = s.out; break;
      default: break;
    }
    ZK_ELEMENT_SETVAL_BY_TYPE(w, kDisplay, kind, &v);
  }
  const u32 st = s.status;
  // Value 1 lights the button for play and 2 for record; play wins when both bits are set.
  ZK_ELEMENT_SETVAL(w, kPlay, (st & QLX_ST_PLAYING) ? 1 : (st & QLX_ST_RECORDING) ? 2 : 0);
  ZK_ELEMENT_SETVAL(w, kStop, (st & QLX_ST_IDLE) ? 1 : 0);
  ZK_ELEMENT_SETVAL(w, kStill, (st & QLX_ST_STILL) ? 1 : 0);
  ZK_ELEMENT_SETVAL(w, kRewind, (st & 0x20) ? 1 : 0);
  ZK_ELEMENT_SETVAL(w, kFast, (st & 0x40) ? 1 : 0);
  // One status bit lights both step buttons, so they do not show the direction.
  ZK_ELEMENT_SETVAL(w, kStepFwd, (st & 0x80) ? 1 : 0);
  ZK_ELEMENT_SETVAL(w, kStepBack, (st & 0x80) ? 1 : 0);
  p->refresh = 0;
}

// ---- Creation ------------------------------------------------------------------------------

void Create(QLX_PANE* p, ZKWIND* w) {
  p->child = w;
  ZK_ELEMENT_SETVIS(w, kHidden, 0);
  const bool compact = Compact(p);
  for (const IconRow& r : kIcons) {
    Rect at{};
    // Each button takes the place of the layout's element with the same index; an index the layout
    // does not have is skipped.
    if (!ZK_ELEMENT_GETPOS(w, r.index, &at)) continue;
    const u16 icon = compact ? r.compactIcon : r.icon;
    const bool hidden = compact ? icon == 0 : r.compactOnly;
    // A hidden button is created as well, with its full icon, and then made invisible, so its
    // index exists in both forms of the pane.
    ZK_ELEMENT_ADD(w, ZK_ELEM_IMAGE_BUTTON, r.index, &at, hidden ? r.icon : icon, PStr(""), 0);
    Hover(w, r.index, r.hover);
    if (hidden) ZK_ELEMENT_SETVIS(w, r.index, 0);
  }
  // The name is shown only in a pane without a window of its own, and only if the flags do not
  // suppress it.
  ZK_ELEMENT_SETVIS(w, kName, !p->window && !(p->flags & QLX_PANE_NO_TITLE));
  N_SL_INIT(nullptr, w, PStr(""), kSlider, N_SL_KIND_HSLIDER, 101, 0, nullptr);
  ZK_ELEMENT_SETVAL(w, kSlider, 50);
  Hover(w, kSlider, "Shuttle, Context Menu for extras");
  N_LC_INIT(nullptr, w, kDisplay, N_LC_MODE_TIME, 8, nullptr, compact ? 2 : 1);
  Hover(w, kDisplay, "Current Time, Click to Search to TC, Context Menu to Select Mode");
  ZK_WIND_ADD_FOCUS(w, kDisplay);
  const RGBColor yellow{0xFFFF, 0xDDDD, 0x0000};
  ZK_ELEMENT_SETVARIANT(w, kBusy, 1);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kBusy, ZK_VAL_RGB, const_cast<RGBColor*>(&yellow));
  Hover(w, kBusy, "Busy, Click to Abort");
  ZK_ELEMENT_SETVARIANT(w, kAlarm, 1);
  Hover(w, kAlarm, "Hardware Alarm");
  ZK_CTXM_REGISTER_BY_WIND(w, kDisplay, 4201);
  ZK_CTXM_REGISTER_BY_WIND(w, kSlider, 4204);
  ZK_CTXM_REGISTER_BY_WIND(w, kStepBack, 4202);
  ZK_CTXM_REGISTER_BY_WIND(w, kStepFwd, 4202);
  // The compact pane hides the load and extra buttons, so they get no context menu there.
  if (!compact) {
    ZK_CTXM_REGISTER_BY_WIND(w, kLoad, 4200);
    ZK_CTXM_REGISTER_BY_WIND(w, kExtra, 4205);
  }
  QLX_PANE_UPDATE_STATUS(p, nullptr, 0);
}

void Closing(QLX_PANE* p, ZKWIND* w) {
  // All six are unregistered, although a compact pane registered only four.
  for (u16 i : {kDisplay, kSlider, kStepBack, kStepFwd, kLoad, kExtra}) ZK_CTXM_UNREGISTER_BY_WIND(w, i);
  if (p && p->child == w) p->child = nullptr;
}

void Grow(QLX_PANE* p, ZKWIND* w) {
  Rect bounds{};
  ZK_WIND_GET_PROPERTY(w, 3, &bounds);
  // Offsets of the display inside the window; its size stays 110 by 25. In a full pane with its
  // bounds at 0, 0 it lies from top 44, left 54 to bottom 69, right 164.
  const i16 left = Compact(p) ? 129 : 54, top = Compact(p) ? 5 : 44;
  Rect r{i16(bounds.top + top), i16(bounds.left + left), i16(bounds.top + top + 25), i16(bounds.left + left + 110)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kDisplay, &r, 1);
}

}  // namespace

// The procedure Load calls to choose a clip. It can be replaced; with null, Load does nothing.
QLX_PANE_PICK_PROC gQLX_PANE_PICK = _QLX_PANE_PICK_CLIP;

u8 _QLX_PANE_PICK_CLIP(QLX_PANE* pane, CLIPSPEC* out) {
  // A device with a clip list offers it first; a cancel there falls back
  // to the file picker for devices that play files.
  if (pane->desc.kindFlags & QLX_KIND_CLIPLIST) {
    if (QLX_CHOOSE_CLIP(pane->device, out)) return 1;
    if (!_QLX_PANE_EXISTS(pane)) return 0;  // killed while the list was up
  }
  if (!(pane->desc.capabilities & QLX_CAP_FILES)) return 0;
  return QLX_FILE_PICKER(out, pane->device);
}

// Asks for a target, a file or a plain clip name depending on the device's clip flags, and opens
// it for recording. A cancelled dialog or a pane that went meanwhile gives 0.
u8 _QLX_PANE_OPEN_RECORD(QLX_PANE* p, SMPTERec maxDuration) {
  CLIPSPEC clipRecord{};
  if (p->desc.clipFlags & 0x8) {
    ZK_FSPEC file{};
    if (!FT_SFSAVE(&file, PStr("Save As"))) return 0;
    STR_COPY_MAX(clipRecord.name, file.name, 63);
    clipRecord.path[0] = 1;
    clipRecord.flags = QLX_CLIP_FILE | QLX_CLIP_URL;
    ZK_FS_OBJ_OBJURL_FROM_FSPEC(&file, clipRecord.url, 1, sizeof clipRecord.url);
  } else {
    Str255 name{};
    if (!ZK_STDDLG_ASK_STRING(name, PStr("Enter Clipname:"))) return 0;
    STR_COPY_MAX(clipRecord.name, name, 63);
    clipRecord.flags = QLX_CLIP_DEVICE;
  }
  if (!_QLX_PANE_EXISTS(p)) return 0;
  // The duration travels as the out point, with the in point left at zero.
  clipRecord.selection.out = maxDuration;
  return _QLX_PANE_ISSUE(p, QLX_CMD_OPEN_RECORD, &clipRecord);
}

u32 _QLX_PANE_RECORD_DLG(QLX_PANE* pane) {
  RecordDialog d{pane};
  return ZK_DLG_DO(4213, 0, RecordDialogHook, reinterpret_cast<uintptr_t>(&d));
}

void _QLX_PANE_BROADCAST(QLX_PANE* pane, u16 code, SMPTERec timecode) {
  // The event lives on the stack, so a receiver that needs it after the call has to copy it.
  QLX_PANE_EVENT ev{timecode, code, 0, pane->device};
  ZK_WIND_SEND_EVENT(QLX_PANE_EVENT_MSG, 0, 0, reinterpret_cast<uintptr_t>(&ev), 1, 0);
}

// The audio pane draws its background with this too.
void _QLX_PANE_DRAW_BACKGROUND(ZKWIND* w) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!gdi || !w->view) return;
  Rect r{};
  ZK_WIND_GET_PROPERTY(w, 3, &r);
  DRW_INSETRECT(&r, 1, 1);
  // The applied appearance's base colour (the window background slot).
  DRW_GRADIENT_RECT(gdi, &r, &ap.colors[3], 100, 60, 5);
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, &r, 1, 1, 1, 1, 1, gdi);
}

void _QLX_PANE_CONTROL_ENABLE(QLX_PANE* p) {
  ZKWIND* w = p->child;
  if (!w) return;
  // a means the pane is enabled, e that a medium is present as well. Transport buttons need e,
  // while stop, load, display and marks need just a, so a clip can still be loaded into an empty
  // device.
  const bool a = p->enabled != 0, e = a && !(p->status.condition & QLX_COND_NO_MEDIA);
  const u32 caps = Caps(p);
  ZK_ELEMENT_SETSTATE(w, kStill, e && (caps & QLX_CAP_PLAY));
  ZK_ELEMENT_SETSTATE(w, kRewind, e && (caps & QLX_CAP_REWIND));
  ZK_ELEMENT_SETSTATE(w, kFast, e && (caps & QLX_CAP_FFWD));
  ZK_ELEMENT_SETSTATE(w, kStepBack, e && (caps & QLX_CAP_STEP));
  ZK_ELEMENT_SETSTATE(w, kStepFwd, e && (caps & QLX_CAP_STEP));
  ZK_ELEMENT_SETSTATE(w, kPlay, e && (caps & QLX_CAP_PLAY));
  ZK_ELEMENT_SETSTATE(w, kSlider, e && (caps & QLX_CAP_SHUTTLE));
  ZK_ELEMENT_SETSTATE(w, kEject, e && (p->desc.kindFlags & QLX_KIND_EJECT));
  ZK_ELEMENT_SETSTATE(w, kStop, a);
  ZK_ELEMENT_SETSTATE(w, kLoad, a && (caps & QLX_CAP_CLIPS));
  for (u16 i : {kDisplay, kBusy, kMarkIn, kMarkOut, kExtra, kAlarm, kGotoIn, kGotoOut}) ZK_ELEMENT_SETSTATE(w, i, a);
}

u32 _QLX_PANE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  QLX_PANE* p = PaneOf(userData);
  if (!p) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(p, w);
      break;
    case ZK_WMSG_CLOSING:
      Closing(p, w);
      break;
    case ZK_WMSG_DRAW:
      _QLX_PANE_DRAW_BACKGROUND(w);
      break;
    case ZK_WMSG_GROW:
      Grow(p, w);
      break;
    case ZK_WMSG_POPUP_ITEM:
    case ZK_WMSG_POPUP_OPENING:
      return 0;
    case ZK_WMSG_IDLE:
      Idle(p, w);
      break;
    case ZK_WMSG_HIT: {
      // The broadcast lets other windows react first. They may kill the pane, close the window or
      // put another device on the pane; in each case the click is dropped so that it does not
      // reach the wrong device.
      const u32 device = p->device;
      _QLX_PANE_BROADCAST(p, QLX_PANE_EV_CLICK, 0);
      if (!_QLX_PANE_EXISTS(p) || !ZK_WIND_EXISTS(w) || p->device != device) return 1;
      if (index == kSlider) {
        // The standard handling tracks the knob inside the call below, and the moves arrive
        // meanwhile as value changes. The flag keeps Idle from moving the knob under the mouse and
        // is cleared only if the pane still exists.
        p->sliderTracking = 1;
        const u32 r = ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
        if (!_QLX_PANE_EXISTS(p)) return r;
        p->sliderTracking = 0;
        SliderReleased(p);
        return r;
      }
      // Buttons that Clicked has dealt with skip the standard handling; the display goes on to it
      // to receive the focus.
      if (!Clicked(p, u16(index))) return 0;
      break;
    }
    case ZK_WMSG_VALUE_CHANGED:
      // Parameter 1 marks the operator's change, so positions set by Idle do not go out as
      // commands.
      if (index == kSlider && parameter == 1) SliderMoved(p, ZK_ELEMENT_GETVAL(w, kSlider));
      break;
    case ZK_WMSG_KEY: {
      u16 focus = 0;
      // Digits are taken only while the time display has the focus in an active view; other keys
      // go to the standard handling.
      if (ZK_WIND_GETFOCUS(&focus) == w && focus == kDisplay && w->view && ZK_VIEW_IS_ACTIVE(w->view) &&
          SearchKey(p, u16(u8(parameter))))
        return 1;
      break;
    }
    case ZK_WMSG_DROP:
      if (index == kLoad) {
        Dropped(p, static_cast<const ZK_DRAG_FLAVOR*>(data));
        return 1;
      }
      break;
    case ZK_WMSG_CONTEXT_OPENING:
      MenuOpening(p, u16(index), static_cast<ZK_MENU*>(data));
      break;
    case ZK_WMSG_CONTEXT_ITEM:
      MenuItem(p, u16(index), u16(parameter));
      return 1;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Closing the pane's own window also ends the pane. The comparison with p->window leaves a pane
// alone that belongs to another window.
u32 _QLX_PANE_CONTAINER_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData) {
  if (message == ZK_WMSG_CLOSING) {
    if (QLX_PANE* p = PaneOf(userData); p && p->window == w) {
      p->window = nullptr;  // the window is going already
      QLX_PANE_KILL(&p);
    }
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- Controllers -------------------------------------------------------------------------

namespace {

// Number 139 goes backwards, 141 forwards, and 140 pauses while it is held. Each press moves the
// level by one and plays at 100 percent per level, up to 9 either way: from 0, three presses of
// 141 give 100, 200 and 300.
void Jkl(QLX_PANE* p, u16 number, f32 v) {
  if (number == 140) {
    // Noted on press and release, because 139 and 141 act differently while it is down.
    p->kHeld = v != 0.0f;
    if (v != 0.0f && p->jklLevel != 0) _QLX_PANE_ISSUE(p, QLX_CMD_STILL, nullptr);
    return;
  }
  if (v == 0.0f) return;
  if (p->kHeld) {
    // With 140 held, the step buttons are hit instead, so the chosen step size applies.
    ZK_WIND_HIT_ELEMENT(p->child, number == 139 ? kStepBack : kStepFwd);
    return;
  }
  i16 level = p->jklLevel;
  if (level < -9 || level > 9) return;
  // Level 0 is passed over when the direction turns: from 3, number 139 goes to 2, then 1, then
  // -1.
  if (number == 139) level = level == 1 ? -1 : level > -9 ? i16(level - 1) : level;
  else level = level == -1 ? 1 : level < 9 ? i16(level + 1) : level;
  if (level == 0) level = number == 139 ? -1 : 1;
  Play(p, f32(level) * 100.0f);
  // The level is stored after the command, and only if the pane survived it.
  if (_QLX_PANE_EXISTS(p)) p->jklLevel = level;
}

}  // namespace

void _QLX_PANE_HIFD_HOOK(f32 v, HIFD_CONTROL*, u16 number, uintptr_t user) {
  QLX_PANE* p = PaneOf(user);
  // Only a pane in an active view answers, so controller input does not move a pane in the
  // background.
  if (!p || !p->child || !p->child->view || !ZK_VIEW_IS_ACTIVE(p->child->view)) return;
  ZKWIND* w = p->child;
  const bool axis = number == 10 || number == 11;
  // A zero is a button's release and is dropped. The axes 10 and 11 need it to come to rest, and
  // 140 needs it to end the hold.
  if (!axis && number != 140 && v == 0.0f) return;
  switch (number) {
    case 3: ZK_WIND_HIT_ELEMENT(w, kPlay); break;
    case 2: ZK_WIND_HIT_ELEMENT(w, kStop); break;
    case 7: ZK_WIND_HIT_ELEMENT(w, kRewind); break;
    case 14: ZK_WIND_HIT_ELEMENT(w, kFast); break;
    case 8: ZK_WIND_HIT_ELEMENT(w, kStepFwd); break;
    case 9: ZK_WIND_HIT_ELEMENT(w, kStepBack); break;
    case 5: ZK_WIND_HIT_ELEMENT(w, kMarkIn); break;
    case 6: ZK_WIND_HIT_ELEMENT(w, kMarkOut); break;
    // The fraction is cut off, so small deflections do nothing: 0.005 gives 0 frames, 0.5 gives
    // 50.
    case 10: Step(p, i32(101.0f * v)); break;
    case 11: Shuttle(p, 100.0f * v); break;
    case 109: Step(p, 1); break;
    case 110: Step(p, 10); break;
    case 111: Step(p, 25); break;
    case 112: Step(p, -1); break;
    case 113: Step(p, -10); break;
    case 114: Step(p, -25); break;
    case 115:
      if (Playing(p)) _QLX_PANE_ISSUE(p, QLX_CMD_STILL, nullptr);
      else _QLX_PANE_ISSUE(p, QLX_CMD_PLAY, nullptr);
      break;
    case 116: ZK_WIND_HIT_ELEMENT(w, kGotoIn); break;
    case 117: ZK_WIND_HIT_ELEMENT(w, kGotoOut); break;
    case 139: case 140: case 141: Jkl(p, number, v); break;
    default: {
      static constexpr i16 kSteps[] = {10, 20, 40, 50, 70, 100, 120, 200};
      // Numbers 121 to 128 shuttle backwards and 131 to 138 forwards at the table's percentages:
      // 121 gives -10, 138 gives 200. The range tests keep the index inside the eight entries, and
      // other numbers do nothing.
      if (number >= 121 && number <= 128) Shuttle(p, -f32(kSteps[number - 121]));
      else if (number >= 131 && number <= 138) Shuttle(p, f32(kSteps[number - 131]));
      break;
    }
  }
}
