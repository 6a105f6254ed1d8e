// Status and description of the devices: the drivers' modify calls, reading
// them by id, the status hooks, the pending clip lists and the automatic
// clip detection that polls a device's clip list.
#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "player/qlx/internal.h"
#include "player/qlxpane/qlxpane.h"
#include "player/qlxsrv/qlxsrv.h"

// Keeps each device's status and condition words, its status hooks and its pending clip lists, and
// derives clip changes by comparing successive clip lists. The modify calls raise statusChanged
// when a stored value really changes, and that flag is what the clip and detection paths also end
// in. A clip list reply is compared by name with the list kept from the previous reply; a new or
// finished clip goes through QLX_CLIPLIST_CHANGED into the pending lists. The public calls find
// the device by id first and return 0 when there is none.
void _QLX_DEV_MODIFY_STATUS(QLX_DEV* dev, u32, u32 bit, u8 set) {
  u32 before = dev->status.status;
  u32 s = set ? (before | bit) : (before & ~bit);
  // Idle is kept set exactly when no other bit is.
  s = (s & ~QLX_ST_IDLE) ? (s & ~QLX_ST_IDLE) : QLX_ST_IDLE;
  // The comparison comes after the idle rule: clearing the last other bit counts as a change to
  // idle, while setting idle beside another bit changes nothing.
  if (s != before) {
    dev->status.status = s;
    dev->statusChanged = 1;
  }
}

void _QLX_DEV_MODIFY_DEV_STATUS(QLX_DEV* dev, u32 bit, u8 set) {
  u32 before = dev->status.condition;
  u32 c = set ? (before | bit) : (before & ~bit);
  if (c != before) {
    dev->status.condition = c;
    dev->statusChanged = 1;
  }
}

// Copies the clip's in and out points into the play entry with the same ref. The search stops at
// 20 entries even if the count is higher, and a clip that isn't listed is ignored.
void _QLX_DEV_MODIFIED_CLIP_STATUS(QLX_DEV* dev, QLX_OPENCLIP* clip) {
  for (u16 i = 0; i < dev->status.playClipCount && i < 20; ++i) {
    CLIPSTATUS& e = dev->status.playClips[i];
    if (e.ref != clip->ref) continue;
    if (e.in != clip->in) {
      e.in = clip->in;
      dev->statusChanged = 1;
    }
    if (e.out != clip->out) {
      e.out = clip->out;
      dev->statusChanged = 1;
    }
    return;
  }
}

// The player server's subscriptions and the player panes; the status hooks
// are called by the device step.
void _QLX_BROADCAST_STATUS(DEVSTATUS* status) {
  if (!status) return;
  _QLX_SRV_DEV_STATUS_CHANGED(status->id);
  QLX_PANE_UPDATE_STATUS(nullptr, status, 0);
}
void _QLX_BROADCAST_DESCRIPTION(DEVDESC* desc) {
  if (!desc) return;
  QLX_PANE_UPDATE_DESCRIPTION(nullptr, desc);
  _QLX_SRV_DEV_DESC_CHANGED(desc->id);
}

// A null out still tests whether the device exists. The id is filled from the setup in the stored
// record itself, so later readers of that record see it too.
u8 QLX_GET_STATUS(u32 device, DEVSTATUS* out) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return 0;
  if (dev->status.id == 0) dev->status.id = dev->setup.id;
  if (out) *out = dev->status;
  return 1;
}

u8 QLX_DESCRIBE(u32 device, DEVDESC* out) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return 0;
  if (dev->desc.id == 0) dev->desc.id = dev->setup.id;
  if (out) *out = dev->desc;
  return 1;
}

u8 QLX_GET_VUMETER_LEVELS(u32 device, void* levels) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev || !dev->driverOpen) return 0;
  return u8(dev->main(dev, QLX_MAIN_VU, levels) & 0xFF);
}

// Adding the same proc and user pair twice succeeds without a second entry; the same proc with
// another user is a separate hook.
u8 QLX_ADD_STATUS_HOOK(u32 device, QLX_STATUS_HOOK hook, u32 user) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev || !hook) return 0;
  for (u16 i = 0; i < dev->hookCount; ++i)
    if (dev->hooks[i].proc == hook && dev->hooks[i].user == user) return 1;
  if (!MEM_SET_PTR_SIZE(&dev->hooks, (dev->hookCount + 1u) * sizeof(QLX_HOOK_PAIR), 0)) return 0;
  dev->hooks[dev->hookCount++] = QLX_HOOK_PAIR{hook, user};
  return 1;
}

u8 QLX_DEL_STATUS_HOOK(u32 device, QLX_STATUS_HOOK hook, u32 user) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return 0;
  for (u16 i = 0; i < dev->hookCount; ++i) {
    if (dev->hooks[i].proc != hook || dev->hooks[i].user != user) continue;
    // Closing the gap keeps the remaining hooks in order: with 3 hooks and i = 1, one pair moves
    // down. For the last hook the size is 0.
    std::memmove(dev->hooks + i, dev->hooks + i + 1, (dev->hookCount - i - 1u) * sizeof(QLX_HOOK_PAIR));
    if (--dev->hookCount == 0) MEM_DISPOSE_PTR(&dev->hooks);
    return 1;
  }
  return 0;
}

namespace {

// Merges clips into one pending list and takes them out of the other: an
// identity already pending in `into` is overwritten, one pending in `from`
// is deleted there; identity 0 is never merged.
void Merge(const CLIPSPEC* clips, u16 n, CLIPSPEC** into, u32* intoCount, CLIPSPEC** from, u32* fromCount) {
  for (u16 k = 0; k < n; ++k) {
    const CLIPSPEC& c = clips[k];
    bool merged = false;
    if (c.identity) {
      for (u32 i = 0; i < *intoCount; ++i)
        if ((*into)[i].identity == c.identity) {
          (*into)[i] = c;
          merged = true;
        }
      // The index stays put after a deletion, because the next entry has moved into the slot. An
      // identity 7 pending as added thus leaves that list when 7 is reported removed.
      for (u32 i = 0; i < *fromCount;) {
        if ((*from)[i].identity == c.identity) {
          std::memmove(*from + i, *from + i + 1, (*fromCount - i - 1) * sizeof(CLIPSPEC));
          --*fromCount;
        } else {
          ++i;
        }
      }
      if (*fromCount == 0) MEM_DISPOSE_PTR(from);
    }
    // Clips with identity 0 always get here unmerged, so each report of one appends another entry.
    if (merged) continue;
    if (!MEM_SET_PTR_SIZE(into, (*intoCount + 1) * sizeof(CLIPSPEC), MEM_FLAG_VALID)) continue;
    (*into)[(*intoCount)++] = c;
  }
}

void Autolog(const char* what, const CLIPSPEC& c, bool withOut) {
  // The frame conversion takes a pointer, so it gets a local copy rather than the const clip's own
  // field.
  SMPTERec out = c.selection.out;
  ZK_CORE_MESSAGE(PStr(what), withOut ? i32(SMPTE_TIME2FRAMES(&out)) : 0, c.name, PStr("QLX"), 0, 2);
}

// The result points into the list and is valid only while that block lives. An empty list may be
// null.
const CLIPSPEC* ByName(const CLIPSPEC* list, u32 n, const u8* name) {
  for (u32 i = 0; i < n; ++i)
    if (STR_COMPARE(list[i].name, name) == 0) return &list[i];
  return nullptr;
}

}  // namespace

u8 QLX_CLIPLIST_CHANGED(u32 device, const CLIPSPEC* added, const CLIPSPEC* removed, u16 addedCount, u16 removedCount) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return 0;
  if (added && addedCount) {
    Merge(added, addedCount, &dev->pendingAdded, &dev->pendingAddedCount, &dev->pendingRemoved,
          &dev->pendingRemovedCount);
    _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_CLIPS_ADDED, 1);
    // Needed besides the call above, which raises the flag only when the condition bit changes: a
    // second batch arriving with the bit already set would otherwise go unnoticed.
    dev->statusChanged = 1;
  }
  // Removals are merged after additions, so a nonzero identity passed in both arrays is taken out
  // of the added list again.
  if (removed && removedCount) {
    Merge(removed, removedCount, &dev->pendingRemoved, &dev->pendingRemovedCount, &dev->pendingAdded,
          &dev->pendingAddedCount);
    _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_CLIPS_REMOVED, 1);
    dev->statusChanged = 1;
  }
  return 1;
}

// Owns the data block: it is freed for an unknown device or a failed request, and otherwise kept
// as the list for the next comparison.
void _QLX_DEV_AUTO_CLIPDETECT_COMPLETION(u32 device, i32 result, u16, u32, void* data, u32 dataSize, u32) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // Set before the result is checked, so a failed request also moves the deadline to five seconds
  // from now and is no longer outstanding.
  dev->autoDeadline = _QLX_TICKS() + 5 * QLX_TICKS_PER_SECOND;
  dev->autoOutstanding = 0;
  if (result != 0) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  CLIPSPEC* list = static_cast<CLIPSPEC*>(data);
  u32 n = data ? dataSize / sizeof(CLIPSPEC) : 0;
  // The first list only serves as the baseline; clips already on the device are not reported as
  // added.
  if (dev->autoFirstReceived) {
    for (u32 i = 0; i < n; ++i) {
      CLIPSPEC& c = list[i];
      // A clip without an out point is passed over but stays in the kept list, so its first
      // nonzero out later counts as growing, not as new.
      if (c.selection.out == 0) continue;
      const CLIPSPEC* old = ByName(dev->autoLast, dev->autoLastCount, c.name);
      if (!old) {
        Autolog("Autodetect - Clip is added to Device (without Growing)", c, true);
        QLX_CLIPLIST_CHANGED(device, &c, nullptr, 1, 0);
      } else if (old->selection.out != c.selection.out) {
        // The flag is written into the list that becomes autoLast, so the next reply can tell that
        // growth has stopped. With outs 100, 150, 150 after the baseline, the clip is reported as
        // added, then logged as growing, then reported as added again with its final length.
        c.flags |= QLX_CLIP_GROWING;
        Autolog("Autodetect - Clip is Added in Device (Growing)", c, true);
      } else if (old->flags & QLX_CLIP_GROWING) {
        Autolog("Autodetect - Clip is added to Device (no more Growing)", c, true);
        QLX_CLIPLIST_CHANGED(device, &c, nullptr, 1, 0);
      }
    }
    for (u32 i = 0; i < dev->autoLastCount; ++i)
      if (!ByName(list, n, dev->autoLast[i].name)) Autolog("Autodetect - Clip is removed from Device", dev->autoLast[i], false);
  }
  dev->autoFirstReceived = 1;
  // The old list can go only now, since both loops above read from it.
  MEM_DISPOSE_PTR(&dev->autoLast);
  dev->autoLast = list;
  dev->autoLastCount = n;
}
