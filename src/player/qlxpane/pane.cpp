// The pane record: creation in a window of its own or in a host element,
// attachment to a device, status and description updates, the command path
// with its completion, and the operations that drive a pane by number.
#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/drag/drag.h"
#include "gui/pane/pane.h"
#include "gui/stddlg/stddlg.h"
#include "gui/wind/wind.h"
#include "player/hifd/hifd.h"
#include "player/qlxpane/internal.h"

// Live panes sit on this one linked list, and an address is looked up there before a pane handed
// in from outside is used. Descriptions and status come in through the update functions, which
// keep a copy, mark the pane for refresh and run the enable rules of its kind only when something
// changed. Commands go out through the procedure given at attach, and their answers come back to a
// completion that finds the pane by its attachment handle. That handle is renewed on attach and
// freed on detach, so a late answer can't touch a pane that has moved on.
QLX_PANE* gQLX_PANES = nullptr;

namespace {

constexpr u16 kOwnControlWindow = 4204, kOwnAudioWindow = 4216;
constexpr u16 kControlChild = 4201, kCompactChild = 4206, kAudioChild = 4215;
constexpr u32 kDefaultViewFlags = 0x4061;

bool IsAudio(const QLX_PANE* p) { return (p->flags & QLX_PANE_AUDIO) != 0; }

// The needs a pane registers with flag 0x2: number, name, kind.
struct NeedRow {
  u16 number;
  const char* name;
  u32 kind;
};
// Shuttle numbers pair up by sign: adding 10 to a minus row gives the plus row of the same speed,
// as 124 for - 0.5 and 134 for + 0.5.
constexpr NeedRow kNeeds[] = {
    {3, "Play", HIFD_KIND_BUTTON},
    {2, "Stop", HIFD_KIND_BUTTON},
    {7, "Rewind", HIFD_KIND_BUTTON},
    {14, "Fast Forward", HIFD_KIND_BUTTON},
    {8, "Step Forward", HIFD_KIND_BUTTON},
    {9, "Step Backwards", HIFD_KIND_BUTTON},
    {5, "Mark In", HIFD_KIND_BUTTON},
    {6, "Mark Out", HIFD_KIND_BUTTON},
    {10, "Jog", HIFD_KIND_AXIS},
    {11, "Shuttle", HIFD_KIND_AXIS},
    {109, "Step Forward 1 Frame", HIFD_KIND_BUTTON},
    {110, "Step Forward 10 Frames", HIFD_KIND_BUTTON},
    {111, "Step Forward 25 Frames", HIFD_KIND_BUTTON},
    {112, "Step Backwards 1 Frame", HIFD_KIND_BUTTON},
    {113, "Step Backwards 10 Frames", HIFD_KIND_BUTTON},
    {114, "Step Backwards 25 Frames", HIFD_KIND_BUTTON},
    {115, "Play/Pause", HIFD_KIND_BUTTON},
    {116, "Goto In", HIFD_KIND_BUTTON},
    {117, "Goto Out", HIFD_KIND_BUTTON},
    {121, "Shuttle - 0.1", HIFD_KIND_BUTTON},
    {122, "Shuttle - 0.2", HIFD_KIND_BUTTON},
    {123, "Shuttle - 0.4", HIFD_KIND_BUTTON},
    {124, "Shuttle - 0.5", HIFD_KIND_BUTTON},
    {125, "Shuttle - 0.7", HIFD_KIND_BUTTON},
    {126, "Shuttle - 1.0", HIFD_KIND_BUTTON},
    {127, "Shuttle - 1.2", HIFD_KIND_BUTTON},
    {128, "Shuttle - 2.0", HIFD_KIND_BUTTON},
    {131, "Shuttle + 0.1", HIFD_KIND_BUTTON},
    {132, "Shuttle + 0.2", HIFD_KIND_BUTTON},
    {133, "Shuttle + 0.4", HIFD_KIND_BUTTON},
    {134, "Shuttle + 0.5", HIFD_KIND_BUTTON},
    {135, "Shuttle + 0.7", HIFD_KIND_BUTTON},
    {136, "Shuttle + 1.0", HIFD_KIND_BUTTON},
    {137, "Shuttle + 1.2", HIFD_KIND_BUTTON},
    {138, "Shuttle + 2.0", HIFD_KIND_BUTTON},
    {139, "J", HIFD_KIND_BUTTON},
    {140, "K", HIFD_KIND_BUTTON},
    {141, "L", HIFD_KIND_BUTTON},
};

// Also takes down a half-built pane, hence the null tests. It leaves the record itself allocated,
// so the caller must dispose of it afterwards.
void Undo(QLX_PANE* p) {
  if (p->container) ZK_PANE_KILL(p->container);
  p->container = nullptr;
  p->child = nullptr;
  if (p->window) {
    ZKWIND* w = p->window;
    // Cleared before the kill, so code that runs while the window goes down no longer finds it in
    // the record.
    p->window = nullptr;
    ZK_WIND_KILL(w);
  }
  // The needs were registered under the self handle, so they are removed while that handle is
  // still valid.
  HIFD_REMOVE_NEEDS(_QLX_PANE_HIFD_HOOK, p->self);
  QLX_HANDLE_FREE(p->self);
  MEM_LLD_UNLINK(p, &gQLX_PANES);
}

// Ref 0 stands for no clip and never counts as open. The record clip's ref is believed only while
// the record count is non-zero.
bool ClipOpen(const DEVSTATUS& s, u32 ref) {
  if (!ref) return false;
  if (s.recordClipCount && s.recordClip.ref == ref) return true;
  // The scan stops at 20 entries whatever the count says: with a count of 25, only indexes 0 to 19
  // are read.
  for (u16 i = 0; i < s.playClipCount && i < 20; ++i)
    if (s.playClips[i].ref == ref) return true;
  return false;
}

}  // namespace

// Compares addresses without reading through the argument, so it can be asked about a pane that
// was already disposed of.
u8 _QLX_PANE_EXISTS(const QLX_PANE* pane) {
  if (!pane) return 0;
  for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
    if (p == pane) return 1;
  return 0;
}

// Self and attachment handles are made with the same kind, so either one leads to the pane. A
// caller that needs the current attachment must compare it itself.
QLX_PANE* _QLX_PANE_FROM(uintptr_t self) {
  return static_cast<QLX_PANE*>(QLX_HANDLE_GET(u32(self), QLX_HK_PANE));
}

QLX_PANE* QLX_PANE_NEW(ZKWIND* host, u16 elementIndex, u32 flags, const u8* name, u32 viewFlags) {
  // A compact control pane therefore never gets a title; QLX_PANE_SET_TITLE ignores this flag for
  // audio panes.
  if (flags & QLX_PANE_COMPACT) flags |= QLX_PANE_NO_TITLE;
  // The record must come back zeroed: Undo and the first attach read fields such as container,
  // window and device that are not set here.
  auto* p = static_cast<QLX_PANE*>(MEM_NEW_PTR(sizeof(QLX_PANE), 0));
  if (!p) return nullptr;
  p->flags = flags;
  p->displayMode = 1;
  p->stepSize = 1;
  p->sliderMode = 1;
  // 0xFF means that no enabled state has been given yet. A status sent to all panes turns it into
  // 1.
  p->enabled = 0xFF;
  p->status.time3 = SMPTE_INVALID;
  if (name) STR_COPY_MAX(p->name, name, 63);
  // Linked this early because the existence check, which QLX_PANE_SET_TITLE makes below, must
  // already accept the pane. Each failure from here on goes through Undo, which unlinks it.
  MEM_LLD_LINK_BEFORE(p, &gQLX_PANES);
  p->self = QLX_HANDLE_NEW(p, QLX_HK_PANE);
  if (!p->self) {
    Undo(p);
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  ZKWIND* w = host;
  u16 element = elementIndex;
  if (!host) {
    w = ZK_WIND_NEW_EXT(IsAudio(p) ? kOwnAudioWindow : kOwnControlWindow, viewFlags ? viewFlags : kDefaultViewFlags,
                        _QLX_PANE_CONTAINER_HOOK, p->self, 0, nullptr, FOURCC("QLXW"));
    if (!w) {
      Undo(p);
      MEM_DISPOSE_PTR(&p);
      return nullptr;
    }
    p->window = w;
    ZK_WIND_SET_PROPERTY(w, 0, i32(FOURCC("QLXW")), nullptr);
    // In a window of its own the container takes element 1, and the caller's elementIndex is
    // ignored.
    element = 1;
  }
  p->container = ZK_PANE_NEW(w, element, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS | ZK_PANE_TABS_NO_FRAME);
  const u16 childRes = IsAudio(p) ? kAudioChild : (flags & QLX_PANE_COMPACT) ? kCompactChild : kControlChild;
  // The steps depend on each other and stop at the first failure: the child is added as entry 1,
  // selected, and only then fetched as the selected window.
  if (!p->container ||
      !ZK_PANE_ADD(p->container, PStr(""), 1, childRes, 0, IsAudio(p) ? _QLX_PANE_AUDIO_HOOK : _QLX_PANE_HOOK,
                   p->self) ||
      !ZK_PANE_SELECT(p->container, 1, 0) || !(p->child = ZK_PANE_GET_SELECTED_WIND(p->container))) {
    Undo(p);
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  if (p->window && name && name[0]) QLX_PANE_SET_TITLE(p, name);
  if (p->window) ZK_WIND_SHOW_PREFERED(p->window);
  if ((flags & QLX_PANE_NEEDS) && name && name[0] && !IsAudio(p))
    for (const NeedRow& n : kNeeds) HIFD_ADD_NEEDS(name, PStr(n.name), n.number, n.kind, _QLX_PANE_HIFD_HOOK, p->self);
  return p;
}

void QLX_PANE_KILL(QLX_PANE** pane) {
  if (!pane || !_QLX_PANE_EXISTS(*pane)) return;
  QLX_PANE* p = *pane;
  // Freed first, so completions still on their way find no pane during the teardown.
  QLX_HANDLE_FREE(p->attachment);
  p->attachment = 0;
  Undo(p);
  MEM_DISPOSE_PTR(pane);
}

void QLX_PANE_KILL_ALL() {
  while (gQLX_PANES) {
    // The list head is copied because Undo moves gQLX_PANES on to the next pane. Passing the
    // address of the head itself would make the final dispose hit that next pane.
    QLX_PANE* p = gQLX_PANES;
    QLX_PANE_KILL(&p);
  }
}

u8 QLX_PANE_ATTACH(QLX_PANE* pane, const DEVDESC* desc, QLX_PANE_CONTROL_PROC control, uintptr_t extra) {
  if (!_QLX_PANE_EXISTS(pane) || !desc) return 0;
  // Attaching again to the same device changes nothing, not even the control procedure or its
  // extra value; detach first to replace those.
  if (pane->device && pane->device == desc->id) return 1;
  if (pane->device) QLX_PANE_DETTACH(pane);
  if (!IsAudio(pane) && pane->child) {
    ZK_ELEMENT_SETVAL_BY_TYPE(pane->child, 4, ZK_VAL_MAXIMUM, nullptr);
    u32 max = 101;
    ZK_ELEMENT_SETVAL_BY_TYPE(pane->child, 4, ZK_VAL_MAXIMUM, &max);
    ZK_ELEMENT_SETVAL(pane->child, 4, 50);
  }
  // Must be set before the description update below, which ignores a pane whose device differs
  // from the description's id.
  pane->device = desc->id;
  pane->control = control;
  pane->controlExtra = extra;
  // A new handle per attachment: completions of an earlier one find nothing.
  QLX_HANDLE_FREE(pane->attachment);
  pane->attachment = QLX_HANDLE_NEW(pane, QLX_HK_PANE);
  // Wiping the old copy lets the comparison in QLX_PANE_UPDATE_DESCRIPTION see a difference, even
  // when the pane returns to a device it had before.
  std::memset(&pane->desc, 0, sizeof pane->desc);
  pane->desc.id = desc->id;
  QLX_PANE_UPDATE_DESCRIPTION(pane, desc);
  QLX_PANE_SET_TITLE(pane, desc->name);
  if (!IsAudio(pane) && !(pane->flags & QLX_PANE_VIEW_ONLY) && (desc->capabilities & QLX_CAP_FILES) && pane->child)
    ZK_DRAG_ADD_ELEMENT_FLAVOR(pane->child, 7, FOURCC("hfs "));
  return 1;
}

u8 QLX_PANE_DETTACH(QLX_PANE* pane) {
  if (!_QLX_PANE_EXISTS(pane) || !pane->device) return 0;
  if (pane->child && !IsAudio(pane)) ZK_DRAG_REMOVE_ELEMENT_FLAVOR(pane->child, 7, FOURCC("hfs "));
  std::memset(&pane->status, 0, sizeof pane->status);
  // A zeroed time would count as a real timecode in the third time difference, so it is marked
  // invalid explicitly.
  pane->status.time3 = SMPTE_INVALID;
  pane->device = 0;
  pane->control = nullptr;
  pane->controlExtra = 0;
  // Commands still running are forgotten here. Their completions can't lower a later count,
  // because their attachment handle is freed below.
  pane->pending = 0;
  pane->selectedClip = 0;
  pane->mode2Offset = 0;
  QLX_HANDLE_FREE(pane->attachment);
  pane->attachment = 0;
  if (!pane->window) QLX_PANE_SET_TITLE(pane, PStr("Control Disabled"));
  // The null status keeps the cleared copy; enabled 0 runs the enable rules unless the pane was
  // already at 0.
  QLX_PANE_UPDATE_STATUS(pane, nullptr, 0);
  return 1;
}

u8 QLX_PANE_UPDATE_DESCRIPTION(QLX_PANE* pane, const DEVDESC* desc) {
  if (!desc) return 0;
  // A null pane means each pane attached to the described device.
  if (!pane) {
    for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
      if (p->device && p->device == desc->id) QLX_PANE_UPDATE_DESCRIPTION(p, desc);
    return 1;
  }
  if (!_QLX_PANE_EXISTS(pane) || pane->device != desc->id) return 1;
  if (std::memcmp(&pane->desc, desc, sizeof *desc) == 0) return 1;
  pane->desc = *desc;
  pane->refresh = 1;
  if (IsAudio(pane)) _QLX_PANE_AUDIO_DESCRIPTION(pane);
  // The enable rules read the description: apply them anew.
  const u8 enabled = pane->enabled;
  // The inverted value is sure to differ from the one passed next, which forces the rules to run.
  // With enabled 1 the field becomes 0xFE, then the update sees a change and puts 1 back.
  pane->enabled = u8(~enabled);
  QLX_PANE_UPDATE_STATUS(pane, nullptr, enabled);
  return 1;
}

// With a null pane the status goes to each pane on its device, and the result tells whether there
// was one. With a pane, a null status changes only the enabled state, and an unchanged call still
// returns 1.
u8 QLX_PANE_UPDATE_STATUS(QLX_PANE* pane, const DEVSTATUS* status, u8 enabled) {
  if (!pane) {
    if (!status) return 0;
    u8 any = 0;
    for (QLX_PANE* p = gQLX_PANES; p;) {
      // Fetched before the update and looked up again after it, since the update may end in a pane
      // being killed. If the next pane has gone, the walk stops.
      QLX_PANE* next = p->next;
      if (p->device && p->device == status->id) {
        QLX_PANE_UPDATE_STATUS(p, status, p->enabled == 0xFF ? 1 : p->enabled);
        any = 1;
      }
      p = _QLX_PANE_EXISTS(next) ? next : nullptr;
    }
    return any;
  }
  if (!_QLX_PANE_EXISTS(pane)) return 0;
  const bool enabledChanged = pane->enabled != enabled;
  pane->enabled = enabled;
  bool statusChanged = false;
  if (status && std::memcmp(status, &pane->status, sizeof *status) != 0) {
    statusChanged = true;
    pane->status = *status;
    // A selected clip that closed is let go first, so the same status picks
    // another open clip.
    if (!ClipOpen(pane->status, pane->selectedClip)) pane->selectedClip = 0;
    const bool autoSelect =
        pane->selectedClip == 0 && (status->playClipCount != 0 || status->recordClipCount != 0);
    pane->refresh = 1;
    if (autoSelect && !IsAudio(pane)) {
      // An open record clip wins over the first play clip. If clip 7 was selected and the new
      // status lists only play clips 3 and 5, the selection drops to 0 and then becomes 3.
      if (pane->status.recordClip.ref && pane->status.recordClipCount) pane->selectedClip = pane->status.recordClip.ref;
      else if (pane->status.playClipCount) pane->selectedClip = pane->status.playClips[0].ref;
    }
    const SMPTERec third = pane->status.time3, pos = pane->status.position;
    // Both times are turned into signed frame counts before subtracting, so a third time behind
    // the position gives a negative value: frame 25 against frame 50 gives -25. If either is
    // invalid the difference is 0.
    pane->thirdDifference = third != SMPTE_INVALID && pos != SMPTE_INVALID
                                ? i32(SMPTE_TIME2FRAMES(&third)) - i32(SMPTE_TIME2FRAMES(&pos))
                                : 0;
  }
  if (!statusChanged && !enabledChanged) return 1;
  if (IsAudio(pane)) _QLX_PANE_AUDIO_ENABLE(pane);
  else _QLX_PANE_CONTROL_ENABLE(pane);
  return 1;
}

// The name goes to the window title for a pane with its own window, and to an element of the child
// for a hosted control pane. A hosted audio pane shows none.
void QLX_PANE_SET_TITLE(QLX_PANE* pane, const u8* name) {
  if (!_QLX_PANE_EXISTS(pane) || !name) return;
  if (!IsAudio(pane) && (pane->flags & QLX_PANE_NO_TITLE)) return;
  if (pane->window) {
    Str255 title;
    STR_COPY(title, name);
    STR_ADD(title, PStr(IsAudio(pane) ? " - Audio" : " - Control"));
    // Byte 0 is the length, so lowering it cuts the text. A name of 60 characters plus the 10 of "
    // - Control" makes 70, and only " - " survives of the suffix.
    if (title[0] > 63) title[0] = 63;
    ZK_WIND_SET_PROPERTY(pane->window, 11, 0, title);
  } else if (!IsAudio(pane) && pane->child) {
    Str255 text;
    STR_COPY(text, name);
    ZK_ELEMENT_SETVAL_BY_TYPE(pane->child, 3, ZK_VAL_PSTRING, text);
  }
}

u8 QLX_PANE_SELECT_CLIP(QLX_PANE* pane, u32 clipRef) {
  if (!_QLX_PANE_EXISTS(pane) || IsAudio(pane)) return 0;
  // Stored even if the clip isn't open. The next changed status drops a ref that is not open by
  // then and picks another.
  pane->selectedClip = clipRef;
  if (ClipOpen(pane->status, clipRef)) pane->refresh = 1;
  return 1;
}

u8 QLX_PANE_DEVICE_REMOVED(u32 device) {
  for (QLX_PANE* p = gQLX_PANES; p;) {
    QLX_PANE* next = p->next;
    // Unattached panes hold device 0, so without the first test a call with 0 would match them and
    // kill those control panes that have their own window.
    if (device && p->device == device) {
      QLX_PANE_DETTACH(p);
      if (!IsAudio(p) && p->window) QLX_PANE_KILL(&p);
    }
    p = _QLX_PANE_EXISTS(next) ? next : nullptr;
  }
  return 1;
}

// ---- The command path ----------------------------------------------------------

u8 _QLX_PANE_CONTROL(QLX_PANE* pane, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                     QLX_COMPLETION completion, u32 user) {
  if (!_QLX_PANE_EXISTS(pane) || !pane->control) return 0;
  // Reported as success although nothing is sent, so no completion will follow.
  if (pane->flags & QLX_PANE_VIEW_ONLY) return 1;
  // Reset by each command that gets this far, so a caller building up a level has to set it after
  // issuing its command.
  pane->jklLevel = 0;
  // Handled ahead of the condition checks, so an abort still goes out when the device is local,
  // offline or without media. It has no completion and isn't counted as pending.
  if (command == QLX_CMD_ABORT) {
    pane->control(pane->device, QLX_CMD_ABORT, 0, nullptr, nullptr, nullptr, 0, pane->controlExtra);
    return 1;
  }
  const u32 c = pane->status.condition;
  // Only the first matching condition is shown, in the order local, offline, no media.
  const char* alert = (c & QLX_COND_LOCAL)     ? "Device is in Local Mode"
                      : (c & QLX_COND_OFFLINE) ? "Device is offline"
                      : (c & QLX_COND_NO_MEDIA) ? "Device has no Media"
                                                : nullptr;
  if (alert) {
    ZK_STDDLG_ALERT(PStr(alert), 0, 0, 10);
    return 0;
  }
  // Counted before the call, because the driver may run the completion before it returns.
  if (completion) ++pane->pending;
  const u32 device = pane->device;
  const u8 ok = pane->control(device, command, clipRef, argument, when, completion, user, pane->controlExtra);
  if (!ok) {
    // The call may have killed the pane or moved it to another device, so the count is taken back
    // only if the same device is still attached.
    if (completion && _QLX_PANE_EXISTS(pane) && pane->device == device && pane->pending) --pane->pending;
    SYS_BEEP(30);
  }
  return ok;
}

// The pane must be live, since selectedClip is read before any check. The attachment handle goes
// along as user value instead of a pointer, which lets the completion detect a pane that has gone.
u8 _QLX_PANE_ISSUE(QLX_PANE* pane, u16 command, const void* argument) {
  const u32 clip = (command == QLX_CMD_OPEN_PLAY || command == QLX_CMD_OPEN_RECORD) ? 0 : pane->selectedClip;
  return _QLX_PANE_CONTROL(pane, command, clip, argument, nullptr, _QLX_PANE_CONTROL_COMPLETION, pane->attachment);
}

void _QLX_PANE_CONTROL_COMPLETION(u32 device, i32 result, u16 command, u32, void* data, u32 dataSize, u32 user) {
  QLX_PANE* pane = _QLX_PANE_FROM(user);
  // The properties array is the completion's to free, whoever it finds.
  const bool ownsData = command == QLX_CMD_PROPERTIES || command == QLX_CMD_CLIPLIST;
  // The handle alone isn't enough: a self handle would resolve too, so the value must equal the
  // current attachment. The pending count is left alone here, as it belongs to a later attachment.
  if (!pane || pane->attachment != user || pane->device != device) {
    if (ownsData) MEM_DISPOSE_PTR(&data);
    return;
  }
  // A failure is reported but doesn't end the function, because the data must still be freed and
  // the pending count lowered.
  if (result != 0) {
    Str255 text;
    QLX_ERROR2TEXT(result, text);
    ZK_CORE_ERROR(PStr("[QLX] Control failed"), result, text);
  }
  if (command == QLX_CMD_CLOSE_RECORD) {
    Str255 text;
    // The clip record is read only if the data is large enough to hold it; otherwise the message
    // shows a zero time.
    if (data && dataSize >= sizeof(CLIPSPEC)) {
      CLIPSPEC clipRecord;
      std::memcpy(&clipRecord, data, sizeof clipRecord);
      const SMPTERec out = clipRecord.selection.out;
      SMPTE_TIME2STRING(&out, text, 1);
    } else {
      STR_COPY(text, PStr("00:00:00:00"));
    }
    ZK_CORE_ERROR(PStr("[QLX] Record Clip Closed"), result, text);
  }
  if (command == QLX_CMD_PROPERTIES && data) {
    // Rows of 56 bytes; a name's length byte never reads past its row.
    const u8* rows = static_cast<const u8*>(data);
    // The division drops an incomplete last row: 120 bytes give 2 rows, and the remaining 8 are
    // ignored.
    for (u32 i = 0; i < dataSize / sizeof(PROP); ++i) {
      const u8* row = rows + i * sizeof(PROP);
      Str255 text;
      STR_COPY(text, PStr("Property: "));
      u8 name[32];
      std::memcpy(name, row, sizeof name);
      if (name[0] > 31) name[0] = 31;
      STR_ADD(text, name);
      ZK_CORE_ERROR(PStr("[QLX] Properties"), result, text);
    }
  }
  if (ownsData) MEM_DISPOSE_PTR(&data);
  if (pane->pending > 0) --pane->pending;
}

// ---- Driving a pane by number ------------------------------------------------

u8 QLX_PANE_CONTROL(QLX_PANE* pane, u16 command, const void* argument, f32 speed) {
  // Null picks the head of the list. If that is an audio pane the call returns 0 and looks no
  // further.
  if (!pane) pane = gQLX_PANES;
  if (!_QLX_PANE_EXISTS(pane) || IsAudio(pane)) return 0;
  ZKWIND* w = pane->child;
  // Most numbers act by hitting an element of the child window, so they take the same path as the
  // operator's click.
  auto hit = [w](i16 index) {
    if (w) ZK_WIND_HIT_ELEMENT(w, index);
  };
  switch (command) {
    case 1: hit(7); break;
    case 2: hit(2); break;
    case 3: hit(1); break;
    case 4:
      if (argument) {
        CLIPSELECTION sel{};
        // The position is a bare SMPTERec from the caller, wrapped here in a selection that asks
        // to keep playing.
        sel.flags = QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING;
        std::memcpy(&sel.position, argument, sizeof(SMPTERec));
        _QLX_PANE_ISSUE(pane, QLX_CMD_GOTO, &sel);
      }
      break;
    case 5: hit(17); break;
    case 6: hit(18); break;
    case 7: hit(13); break;
    case 8: hit(16); break;
    case 9: hit(15); break;
    // The argument points at this function's own parameter, so it is valid only until the call
    // returns.
    case 11: _QLX_PANE_ISSUE(pane, QLX_CMD_SHUTTLE, &speed); break;
    case 12: hit(12); break;
    case 13:
      if (argument) _QLX_PANE_ISSUE(pane, QLX_CMD_REVIEW, argument);
      break;
    case 14: hit(14); break;
    default: break;
  }
  // Says only that a control pane was found: unknown numbers, missing arguments and refused
  // commands also end here with 1.
  return 1;
}
