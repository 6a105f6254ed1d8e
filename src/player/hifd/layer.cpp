// The module record, needs, links, properties, the computed values and the
// interval task.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"
#include "platform/hid/hid.h"
#include "player/hifd/internal.h"
#include "player/hifd/window.h"

// Keeps the layer's single record and carries a control's change from raw value to need hook.
// Devices write raw values and mark controls changed; _HIFD_IDLE then lets _HIFD_CONTROL_UPDATED
// compute the value, and _HIFD_TESTCONTROL fires the links that have the control as main. Links
// and properties refer to controls by id, so HIFD_MATCH_NEEDS must run after devices or rows
// change to copy the properties into the controls. The record can exist before HIFD_INIT, because
// registering a need makes it, and _HIFD_KILL frees it with all its tables.
HIFD_SYS* gHIFD = nullptr;
HIFD_UI_PROCS gHIFD_UI{};
HIFD_ROUTING_PROCS gHIFD_ROUTING{};

namespace {

const PStr kLinksFile("HIFD Links 2.0");
const PStr kPropertiesFile("HIFD Properties");

// The length byte is part of the sum, and the order of the characters makes no difference. Stored
// ids and need keys are built on it, so another formula would orphan saved links and properties.
u32 ByteSum(const u8* s) {
  u32 sum = 0;
  for (u32 i = 0; i <= s[0]; ++i) sum += s[i];
  return sum;
}

// Makes room for one more row and clears it; the caller raises the count. On failure the old table
// stays valid, but on success it may have moved, so earlier row pointers must not be used.
template <class T>
bool Grow(T*& table, u32 count) {
  void* p = std::realloc(table, sizeof(T) * (count + 1));
  if (!p) return false;
  table = static_cast<T*>(p);
  std::memset(table + count, 0, sizeof(T));
  return true;
}

void IntervalTask(i32, u32) { _HIFD_IDLE(); }

void DropSocket(HIFD_CONTROL* c) {
  if (c->socket && gHIFD_ROUTING.remove) gHIFD_ROUTING.remove(c->socket);
  c->socket = nullptr;
}

// A routed axis gets its level source, named device "." control.
void OfferSocket(HIFD_DEVICE* d, HIFD_CONTROL* c) {
  if (c->socket || !gHIFD_ROUTING.add) return;
  u8 name[256];
  STR_COPY(name, d->name);
  STR_ADD(name, PStr("."));
  STR_ADD(name, c->name);
  c->socket = gHIFD_ROUTING.add(name, c);
}

// The caller has already taken the device off the list. The window and the router are told while
// the controls still exist, because both are handed pointers to them.
void FreeDevice(HIFD_DEVICE* d) {
  if (gHIFD_UI.deviceRemoved) gHIFD_UI.deviceRemoved(d);
  for (HIFD_CONTROL* c = d->controls; c; c = c->next) DropSocket(c);
  if (d->osHook) ZK_CORE_HOOK_UNREGISTER(d->osHook);
  PLAT_HID_CLOSE(&d->hid);
  for (HIFD_CONTROL* c = d->controls; c;) {
    HIFD_CONTROL* next = c->next;
    delete c;
    c = next;
  }
  delete d;
}

}  // namespace

u32 _HIFD_TICKS() { return PLAT_CLOCK_TICKS(); }

u8 _HIFD_MAKE() {
  if (gHIFD) return 1;
  gHIFD = new (std::nothrow) HIFD_SYS{};
  return gHIFD ? 1 : 0;
}

// For the full name "A - B" the bytes sum to 245 with the length 5, so number 3 gives key
// 0x00F50003. Different names can share a key, and such needs fire together.
u32 _HIFD_NEED_KEY(const u8* fullName, u16 number) { return ((ByteSum(fullName) & 0xFFFF) << 16) | number; }

void _HIFD_NEED_FULLNAME(u8* out, const u8* owner, const u8* needName) {
  out[0] = 0;
  STR_ADD_MAX(out, owner, 99);
  STR_ADD_MAX(out, PStr(" - ").buf, 99);
  STR_ADD_MAX(out, needName, 99);
}

// The control must already be in the device's list, since its position from 1 is the low half of
// the id. "Keyboard" sums to 0x339, of which 0x39 is kept, so its first control is 0x00390001. No
// position is 0, which leaves id 0 free to mean none.
u32 _HIFD_ITEM_GENNUM(HIFD_DEVICE* device, HIFD_CONTROL* control) {
  device->id = (device->kind << 24) | ((ByteSum(device->name) & 0xFF) << 16);
  if (!control) return device->id;
  u32 n = 1;
  for (HIFD_CONTROL* c = device->controls; c && c != control; c = c->next) ++n;
  return device->id | n;
}

HIFD_DEVICE* _HIFD_DEVICE_ADD(u32 kind, const u8* name) {
  if (!_HIFD_MAKE()) return nullptr;
  auto* d = new (std::nothrow) HIFD_DEVICE{};
  if (!d) return nullptr;
  d->kind = kind;
  STR_COPY(d->name, name);
  _HIFD_ITEM_GENNUM(d, nullptr);
  HIFD_DEVICE** at = &gHIFD->devices;
  while (*at) at = &(*at)->next;
  *at = d;
  return d;
}

HIFD_CONTROL* _HIFD_CONTROL_ADD(HIFD_DEVICE* device, u32 kind, const u8* name) {
  auto* c = new (std::nothrow) HIFD_CONTROL{};
  if (!c) return nullptr;
  c->device = device;
  c->kind = kind;
  c->name[0] = 0;
  STR_ADD_MAX(c->name, name, 31);
  HIFD_CONTROL** at = &device->controls;
  while (*at) at = &(*at)->next;
  *at = c;
  c->id = _HIFD_ITEM_GENNUM(device, c);
  return c;
}

// ---- needs ----

u8 HIFD_ADD_NEEDS(const u8* owner, const u8* needName, u16 number, u32 kind, HIFD_NEED_HOOK hook, uintptr_t user) {
  if (!_HIFD_MAKE()) return 0;
  HIFD_NEED n{};
  _HIFD_NEED_FULLNAME(n.name, owner, needName);
  n.key = _HIFD_NEED_KEY(n.name, number);
  n.hook = hook;
  n.user = user;
  n.number = number;
  n.kind = kind;
  bool known = false;
  for (u32 i = 0; i < gHIFD->needCount; ++i) known |= gHIFD->needs[i].key == n.key;
  // A need with a known key goes to the second table, so the first table holds each key once and
  // the window is not told of a new need.
  if (known) {
    if (Grow(gHIFD->moreNeeds, gHIFD->moreNeedCount)) gHIFD->moreNeeds[gHIFD->moreNeedCount++] = n;
    return 1;
  }
  if (!Grow(gHIFD->needs, gHIFD->needCount)) return 1;
  gHIFD->needs[gHIFD->needCount++] = n;
  gHIFD->refreshPending = 1;
  if (gHIFD_UI.needsChanged) gHIFD_UI.needsChanged();
  return 1;
}

u8 HIFD_REMOVE_NEEDS(HIFD_NEED_HOOK hook, uintptr_t user) {
  if (!gHIFD || !hook) return 0;
  // Closes the gaps in place and keeps the order of the remaining needs. A need left in the second
  // table still fires after its namesake in the first is gone, because _HIFD_TESTCONTROL searches
  // both tables.
  auto strip = [&](HIFD_NEED* table, u32& count) {
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i)
      if (!(table[i].hook == hook && table[i].user == user)) table[kept++] = table[i];
    const bool changed = kept != count;
    count = kept;
    return changed;
  };
  strip(gHIFD->moreNeeds, gHIFD->moreNeedCount);
  if (strip(gHIFD->needs, gHIFD->needCount)) {
    gHIFD->refreshPending = 1;
    if (gHIFD_UI.needsChanged) gHIFD_UI.needsChanged();
  }
  return 1;
}

// ---- lookups ----

HIFD_PROPERTY* _HIFD_SETUP_FIND(u32 controlId) {
  if (!gHIFD) return nullptr;
  for (u32 i = 0; i < gHIFD->propertyCount; ++i)
    if (gHIFD->properties[i].controlId == controlId) return &gHIFD->properties[i];
  return nullptr;
}

HIFD_LINK* _HIFD_LINK_FIND(u32 controlId, u32 needKey) {
  if (!gHIFD) return nullptr;
  for (u32 i = 0; i < gHIFD->linkCount; ++i) {
    HIFD_LINK& l = gHIFD->links[i];
    const bool hasControl = l.mainId == controlId || l.modifier[0] == controlId || l.modifier[1] == controlId ||
                            l.modifier[2] == controlId;
    // An id of 0 has to be left out of the comparison, because unused modifier slots hold 0 and
    // would match it.
    if (controlId && needKey ? (hasControl && l.needKey == needKey) : controlId ? hasControl : l.needKey == needKey)
      return &l;
  }
  return nullptr;
}

// Finds the control by its position within the device, while _HIFD_CONTROL_FIND compares the
// stored ids.
HIFD_CONTROL* _HIFD_ITEM_FIND(u32 controlId, HIFD_DEVICE** device) {
  if (!gHIFD) return nullptr;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next) {
    if ((d->id >> 16) != (controlId >> 16)) continue;
    u32 n = 1;
    for (HIFD_CONTROL* c = d->controls; c; c = c->next, ++n)
      if (n == (controlId & 0xFFFF)) {
        if (device) *device = d;
        return c;
      }
  }
  return nullptr;
}

HIFD_CONTROL* _HIFD_CONTROL_FIND(u32 controlId) {
  if (!gHIFD || !controlId) return nullptr;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next)
    for (HIFD_CONTROL* c = d->controls; c; c = c->next)
      if (c->id == controlId) return c;
  return nullptr;
}

// The returned row is valid only until the next append or table replacement, either of which can
// move or free the table.
HIFD_LINK* _HIFD_LINK_APPEND() {
  if (!_HIFD_MAKE() || !Grow(gHIFD->links, gHIFD->linkCount)) return nullptr;
  return &gHIFD->links[gHIFD->linkCount++];
}

HIFD_PROPERTY* _HIFD_SETUP_APPEND(u32 controlId) {
  if (!_HIFD_MAKE() || !Grow(gHIFD->properties, gHIFD->propertyCount)) return nullptr;
  HIFD_PROPERTY* p = &gHIFD->properties[gHIFD->propertyCount++];
  p->controlId = controlId;
  return p;
}

void _HIFD_LINK_DELETE(HIFD_LINK* link) {
  if (!gHIFD || link < gHIFD->links || link >= gHIFD->links + gHIFD->linkCount) return;
  const u32 at = u32(link - gHIFD->links);
  // Deleting row 2 of 5 moves the 2 rows behind it down. Pointers to later rows then refer to
  // their successors.
  std::memmove(link, link + 1, sizeof(HIFD_LINK) * (gHIFD->linkCount - at - 1));
  --gHIFD->linkCount;
}

u8 _HIFD_SET_TABLES(const HIFD_LINK* links, u32 linkCount, const HIFD_PROPERTY* props, u32 propCount) {
  if (!_HIFD_MAKE()) return 0;
  void* l = linkCount ? std::malloc(sizeof(HIFD_LINK) * linkCount) : nullptr;
  void* p = propCount ? std::malloc(sizeof(HIFD_PROPERTY) * propCount) : nullptr;
  // Both copies are allocated before the old tables are touched, so a shortage of memory leaves
  // the current links and properties as they were.
  if ((linkCount && !l) || (propCount && !p)) {
    std::free(l);
    std::free(p);
    return 0;
  }
  if (linkCount) std::memcpy(l, links, sizeof(HIFD_LINK) * linkCount);
  if (propCount) std::memcpy(p, props, sizeof(HIFD_PROPERTY) * propCount);
  std::free(gHIFD->links);
  std::free(gHIFD->properties);
  gHIFD->links = static_cast<HIFD_LINK*>(l);
  gHIFD->linkCount = linkCount;
  gHIFD->properties = static_cast<HIFD_PROPERTY*>(p);
  gHIFD->propertyCount = propCount;
  return 1;
}

// ---- preference files ----

void _HIFD_SAVE() {
  // count × row size: rows beyond the count (slack left by a deletion) are
  // not links any more.
  FT_PREFS_WRITE(gHIFD->links, u64(gHIFD->linkCount) * sizeof(HIFD_LINK), kLinksFile.buf, ap.settingsSubFolder, 0,
                 nullptr);
  FT_PREFS_WRITE(gHIFD->properties, u64(gHIFD->propertyCount) * sizeof(HIFD_PROPERTY), kPropertiesFile.buf,
                 ap.settingsSubFolder, 0, nullptr);
}

void _HIFD_LOAD() {
  void* links = nullptr;
  void* props = nullptr;
  FT_PREFS_READ(nullptr, 0, kLinksFile.buf, ap.settingsSubFolder, 0, &links, nullptr);
  FT_PREFS_READ(nullptr, 0, kPropertiesFile.buf, ap.settingsSubFolder, 0, &props, nullptr);
  // The row count comes from the size of the block, and an incomplete last row is dropped: 50
  // bytes give 2 links. A file that yields no block gives an empty table.
  const u32 linkCount = links ? MEM_GET_SIZE_PTR(links) / sizeof(HIFD_LINK) : 0;
  const u32 propCount = props ? MEM_GET_SIZE_PTR(props) / sizeof(HIFD_PROPERTY) : 0;
  _HIFD_SET_TABLES(static_cast<HIFD_LINK*>(links), linkCount, static_cast<HIFD_PROPERTY*>(props), propCount);
  if (links) MEM_DISPOSE_PTR(&links);
  if (props) MEM_DISPOSE_PTR(&props);
}

// ---- start and end ----

u8 HIFD_INIT(u32 flags) {
  if (gHIFD && gHIFD->started) {
    // A later call adds the device kinds no earlier call added.
    const u32 add = flags & ~gHIFD->kindsAdded;
    if (add & HIFD_INIT_KEYBOARD) _HIFD_KEY_ADD();
    if (add & HIFD_INIT_USB) _HIFD_USB_ADD();
    gHIFD->kindsAdded |= flags & (HIFD_INIT_KEYBOARD | HIFD_INIT_USB);
    if (add & (HIFD_INIT_KEYBOARD | HIFD_INIT_USB)) gHIFD->rematchPending = 1;
    return 1;
  }
  if (!FT_FILETYPE_REGISTER(HIFD_FILE_TYPE, PStr("hifd").buf, PStr("HIFD Settings Export File").buf)) return 0;
  if (!_HIFD_MAKE()) return 0;
  // Set only after the steps that can fail, so a failed start can be tried again. The record's
  // existence alone cannot tell, as HIFD_ADD_NEEDS may have made it.
  gHIFD->started = 1;
  if (!gHIFD_UI.create && ZK_CORE_HAS_GUI()) _HIFD_UI_INSTALL();
  // Comes before the devices are added, so that their deviceAdded calls reach a window module that
  // has been set up.
  if (gHIFD_UI.create) gHIFD_UI.create();
  if (flags & HIFD_INIT_KEYBOARD) _HIFD_KEY_ADD();
  if (flags & HIFD_INIT_USB) _HIFD_USB_ADD();
  gHIFD->kindsAdded = flags & (HIFD_INIT_KEYBOARD | HIFD_INIT_USB);
  ZKD frame{};
  ZKD_MAKE_FROM_FRAMES(&frame, 1);
  ZK_ASYNC_NEW_INTERVAL(&gHIFD->task, 0, &frame, IntervalTask, 0);
  gHIFD->exitHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_HIFD_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("HIFD Driver").buf, 1);
  _HIFD_LOAD();
  // The devices were added before the stored rows were read, so the first pass has to copy the
  // properties into their controls.
  gHIFD->rematchPending = 1;
  return 1;
}

void HIFD_REMOVE_DEVICE(HIFD_DEVICE** device) {
  if (!gHIFD || !device || !*device) return;
  for (HIFD_DEVICE** at = &gHIFD->devices; *at; at = &(*at)->next) {
    if (*at != *device) continue;
    *at = (*device)->next;
    FreeDevice(*device);
    HIFD_MATCH_NEEDS();
    *device = nullptr;
    return;
  }
}

void _HIFD_KILL(u32) {
  if (!gHIFD) return;
  if (gHIFD_UI.destroy) gHIFD_UI.destroy();
  while (HIFD_DEVICE* d = gHIFD->devices) {
    gHIFD->devices = d->next;
    FreeDevice(d);
  }
  if (gHIFD->task && _ZK_ASYNC_IN_LIST(gHIFD->task)) ZK_ASYNC_FINISHED(gHIFD->task);
  if (gHIFD->exitHook) ZK_CORE_HOOK_UNREGISTER(gHIFD->exitHook);
  std::free(gHIFD->needs);
  std::free(gHIFD->moreNeeds);
  std::free(gHIFD->links);
  std::free(gHIFD->properties);
  delete gHIFD;
  gHIFD = nullptr;
}

// ---- values and firing ----

void HIFD_MATCH_NEEDS() {
  if (!gHIFD) return;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next)
    for (HIFD_CONTROL* c = d->controls; c; c = c->next) {
      if (const HIFD_PROPERTY* p = _HIFD_SETUP_FIND(c->id)) {
        c->property = *p;
        c->hasProperty = 1;
      } else {
        // Without a stored row the copy is cleared, except for controls such as the keyboard axes,
        // whose built-in flags would otherwise be lost.
        if (!(c->property.flags & HIFD_PF_KEEP)) c->property = HIFD_PROPERTY{};
        c->hasProperty = 0;
      }
      if ((c->property.flags & HIFD_PF_ROUTED) && c->kind == HIFD_KIND_AXIS) {
        OfferSocket(d, c);
      } else {
        DropSocket(c);
      }
    }
}

f32 _HIFD_CALC_VALUE(const HIFD_CONTROL* c) {
  const u32 F = c->property.flags;
  // The raw values are widened to 64 bits so that differences between extreme 32-bit values cannot
  // overflow.
  const i64 r = c->raw, p = c->previousRaw;
  const i64 lo = c->property.minimum ? c->property.minimum : c->deviceMinimum;
  const i64 hi = c->property.maximum ? c->property.maximum : c->deviceMaximum;
  const i64 dz = c->property.deadZone;
  if (c->kind == HIFD_KIND_BUTTON) return (r != 0) != ((F & HIFD_PF_REVERSE) != 0) ? 1.0f : 0.0f;
  if (c->kind == HIFD_KIND_RAW) return f32(r);
  f64 x;
  if (F & HIFD_PF_JOG) {
    i64 d = r - p;
    const i64 span = hi - lo;
    // A step longer than half the range is taken as a wrap past the end. With a range of 0 to 255,
    // going from 250 to 2 is -248, which becomes +8 and gives 0.08.
    if (std::llabs(d) * 2 > span) d = r > p ? d - (span + 1) : d + (span + 1);
    x = f64(d) / 100.0;
    return (F & HIFD_PF_REVERSE) ? f32(1.0 - x) : f32(x);
  }
  if (hi < lo) return 0.0f;
  const i64 span = hi - lo;
  const i64 v = (r < lo ? lo : r > hi ? hi : r) - lo;
  const i64 cc = c->centre - lo;
  // With a range of 0 to 255, centre 128 and dead zone 8, raw 60 gives -(1 - 60/120) = -0.5, raw
  // 120 to 136 gives 0, and raw 255 gives 119/119 = 1.
  if (F & HIFD_PF_CENTERED) {
    // Divide only by a positive span: a centre at (or past) an end, or a
    // dead zone reaching it, gives -1/+1 beyond the dead zone.
    const i64 below = cc - dz, above = span - cc - dz;
    if (v < cc - dz) x = below > 0 ? -(1.0 - f64(v) / f64(below)) : -1.0;
    else if (v > cc + dz) x = above > 0 ? f64(v - cc - dz) / f64(above) : 1.0;
    else x = 0.0;
    if (x < -1.0) x = -1.0;
    if (x > 1.0) x = 1.0;
    return (F & HIFD_PF_REVERSE) ? f32(-x) : f32(x);
  }
  // Over 0 to 255, raw 51 gives 0.2, or 0.8 when reversed. An empty range leaves v at 0, so the
  // division is skipped.
  x = span ? f64(v) / f64(span) : f64(v);
  return (F & HIFD_PF_REVERSE) ? f32(1.0 - x) : f32(x);
}

// A change of the main control to 0 fires as well, so hooks also hear of releases. Modifiers are
// only read at that moment; changing one alone fires nothing here.
void _HIFD_TESTCONTROL(HIFD_CONTROL* c) {
  if (!gHIFD || !gHIFD->linkCount) return;
  for (u32 i = 0; gHIFD && i < gHIFD->linkCount; ++i) {
    HIFD_LINK& l = gHIFD->links[i];
    if (l.mainId != c->id) continue;
    l.fireState = 1;
    for (u32 m : l.modifier) {
      if (!m) continue;
      const HIFD_CONTROL* mc = _HIFD_CONTROL_FIND(m);
      // A modifier whose control is not found, for example on a removed device, does not hold the
      // link back.
      if (mc && mc->value == 0.0f) l.fireState = 0;
    }
    if (!l.fireState) continue;
    const u32 key = l.needKey;
    for (u32 n = 0; n < gHIFD->needCount; ++n) {
      // The need is copied because its hook may add or remove needs, which can move the table. For
      // the same reason the outer loops test gHIFD again after hooks have run.
      const HIFD_NEED need = gHIFD->needs[n];
      if (need.key != key) continue;
      if (need.hook) need.hook(c->value, c, need.number, need.user);
      break;
    }
    for (u32 n = 0; gHIFD && n < gHIFD->moreNeedCount; ++n) {
      const HIFD_NEED need = gHIFD->moreNeeds[n];
      if (need.key == key && need.hook) need.hook(c->value, c, need.number, need.user);
    }
  }
}

void _HIFD_CONTROL_UPDATED(HIFD_CONTROL* c) {
  const f32 value = _HIFD_CALC_VALUE(c);
  if (value != c->value) {
    c->value = value;
    c->changeDeadline = _HIFD_DEADLINE(HIFD_CHANGE_TICKS);
    _HIFD_TESTCONTROL(c);
    if (c->socket && gHIFD_ROUTING.push) gHIFD_ROUTING.push(c->socket, value * 200.0f);
    if (gHIFD_UI.controlChanged) gHIFD_UI.controlChanged(c);
  }
  const bool jog = c->kind == HIFD_KIND_AXIS && (c->property.flags & HIFD_PF_JOG);
  // A pulse control gets no release from its device: the press is reported above, then raw goes to
  // 0 while the changed mark stays.
  if ((c->flags & HIFD_CF_PULSE) && c->raw != 0) {
    c->raw = c->previousRaw = 0;
    return;  // stays changed: the next pass reports the release
  }
  // A jog value is the step since the last pass, so after a move the control stays marked and the
  // next pass computes 0. The comparison must come before previousRaw is updated.
  c->changed = jog && c->raw != c->previousRaw;
  c->previousRaw = c->raw;
}

void _HIFD_IDLE() {
  if (!gHIFD) return;
  // Properties are matched before the controls are visited, so values in this pass already use the
  // new settings.
  if (gHIFD->rematchPending) {
    HIFD_MATCH_NEEDS();
    gHIFD->rematchPending = 0;
  }
  if (gHIFD->savePending) {
    _HIFD_SAVE();
    gHIFD->savePending = 0;
  }
  _HIFD_USB_IDLE();
  for (HIFD_DEVICE* d = gHIFD ? gHIFD->devices : nullptr; d; d = d->next)
    for (HIFD_CONTROL* c = d->controls; c; c = c->next) {
      if (c->resetDeadline && _HIFD_PASSED(c->resetDeadline)) {
        c->raw = c->centre;
        c->resetDeadline = 0;
        c->changed = 1;
      }
      // A control that has kept its value for 30 seconds is taken to be at rest, and its raw value
      // becomes the new centre. Clearing the deadline makes this happen once per change.
      if (!c->changed && (c->property.flags & HIFD_PF_RELEARN) && c->changeDeadline &&
          _HIFD_PASSED(c->changeDeadline)) {
        c->changeDeadline = 0;
        if (c->raw != c->centre) {
          c->centre = c->raw;
          c->changed = 1;
        }
      }
      if (c->changed) _HIFD_CONTROL_UPDATED(c);
    }
}
