// The drag session: items, promised flavours, and the tracking loop.
#include "platform/drag/drag.h"

#include <new>

#include "platform/screen/screen.h"

// Keeps the running drag, with its items and their typed flavours, and walks it over the windows
// while calling the installed handlers. A caller makes the drag, fills its items, then runs either
// PLAT_DRAG_TRACK, which follows the mouse through the pump, or PLAT_DRAG_DROP_AT, which plays the
// same messages at one point. Handlers read flavours through PLAT_DRAG_GET_DATA, which turns a
// promise into stored data on demand. The handler set and the running drag are file-wide state,
// and the drag stays registered until PLAT_DRAG_DISPOSE.
struct PLAT_DRAG {
  struct Flavor {
    u32 type;
    u32 flags;
    bool promised;
    std::vector<u8> data;
  };
  struct Item {
    CV_RECT bounds{};
    std::vector<Flavor> flavors;
  };
  std::vector<Item> items;
  PLAT_DRAG_SEND send = nullptr;
  void* context = nullptr;
  bool outside = false;
  bool accepted = false;
  i16 startH = 0, startV = 0, mouseH = 0, mouseV = 0;
  bool tracking = false;
  u32 modifiers = 0;
};

namespace {

PLAT_DRAG_HANDLERS gHandlers{};
PLAT_DRAG* gRunning = nullptr;

// Items count from 1, so item 0 and numbers past the end find nothing. The pointer goes into a
// vector and may dangle once a flavour or item is added.
PLAT_DRAG::Flavor* Find(const PLAT_DRAG* d, u32 item, u32 type) {
  if (!d || item == 0 || item > d->items.size()) return nullptr;
  for (auto& f : const_cast<PLAT_DRAG*>(d)->items[item - 1].flavors)
    if (f.type == type) return &f;
  return nullptr;
}

void Track(u16 message, PLAT_WINDOW* w, PLAT_DRAG* d) {
  if (gHandlers.track) gHandlers.track(message, w, gHandlers.ref, d);
}

// The window under a point, or null over the desktop and the menu bar.
PLAT_WINDOW* WindowAt(i16 h, i16 v) {
  PLAT_WINDOW* w = nullptr;
  const u16 part = PLAT_WIN_FIND(h, v, &w);
  return part == PLAT_PART_NONE || part == PLAT_PART_MENUBAR ? nullptr : w;
}

void ShowOutline(const PLAT_DRAG* d) {
  if (d->items.empty()) return;
  const CV_RECT r = PLAT_DRAG_ITEM_BOUNDS(d, 1);
  // Bounds without width or height make no call, so an item never given bounds shows no outline.
  if (r.right > r.left && r.bottom > r.top) PLAT_SCREEN_SET_OUTLINE(&r);
}

}  // namespace

void PLAT_DRAG_SET_HANDLERS(const PLAT_DRAG_HANDLERS* handlers) { gHandlers = handlers ? *handlers : PLAT_DRAG_HANDLERS{}; }

PLAT_DRAG* PLAT_DRAG_NEW(PLAT_DRAG_SEND send, void* context) {
  if (gRunning) return nullptr;
  PLAT_DRAG* d = new (std::nothrow) PLAT_DRAG;
  if (!d) return nullptr;
  d->send = send;
  d->context = context;
  gRunning = d;
  return d;
}

void PLAT_DRAG_DISPOSE(PLAT_DRAG* drag) {
  if (!drag) return;
  if (gRunning == drag) gRunning = nullptr;
  delete drag;
}

u8 PLAT_DRAG_RUNNING() { return gRunning ? 1 : 0; }

u8 PLAT_DRAG_ADD_FLAVOR(PLAT_DRAG* d, u32 item, u32 type, const void* data, u32 size, u32 flags) {
  if (!d || item == 0 || item > 0xFFFF || Find(d, item, type)) return 0;
  // Item 3 on an empty drag also makes items 1 and 2, without flavours.
  if (d->items.size() < item) d->items.resize(item);
  // Only a null pointer makes a promise; non-null data of size 0 is a real, empty flavour.
  PLAT_DRAG::Flavor f{type, flags, data == nullptr, {}};
  if (data) f.data.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
  d->items[item - 1].flavors.push_back(std::move(f));
  return 1;
}

u8 PLAT_DRAG_SET_DATA(PLAT_DRAG* d, u32 item, u32 type, const void* data, u32 size) {
  PLAT_DRAG::Flavor* f = Find(d, item, type);
  if (!f) return 0;
  f->data.clear();
  if (data) f->data.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
  // Null data settles the promise too, with empty contents, so later reads do not ask the send
  // routine again.
  f->promised = false;
  return 1;
}

void PLAT_DRAG_SET_BOUNDS(PLAT_DRAG* d, u32 item, const CV_RECT& bounds) {
  if (!d || item == 0 || item > 0xFFFF) return;
  if (d->items.size() < item) d->items.resize(item);
  d->items[item - 1].bounds = bounds;
}

u32 PLAT_DRAG_ITEM_COUNT(const PLAT_DRAG* d) { return d ? u32(d->items.size()) : 0; }

CV_RECT PLAT_DRAG_ITEM_BOUNDS(const PLAT_DRAG* d, u32 item) {
  if (!d || item == 0 || item > d->items.size()) return CV_RECT{};
  CV_RECT r = d->items[item - 1].bounds;
  if (d->tracking) {
    // A press at h 100 and a mouse now at 130 give dh 30, so a left edge stored as 10 is answered
    // as 40.
    const i16 dh = i16(d->mouseH - d->startH), dv = i16(d->mouseV - d->startV);
    r.left = i16(r.left + dh), r.right = i16(r.right + dh);
    r.top = i16(r.top + dv), r.bottom = i16(r.bottom + dv);
  }
  return r;
}

u32 PLAT_DRAG_FLAVOR_COUNT(const PLAT_DRAG* d, u32 item) {
  if (!d || item == 0 || item > d->items.size()) return 0;
  return u32(d->items[item - 1].flavors.size());
}

u32 PLAT_DRAG_FLAVOR_TYPE(const PLAT_DRAG* d, u32 item, u32 index, u32* flags) {
  if (!d || item == 0 || item > d->items.size() || index >= d->items[item - 1].flavors.size()) return 0;
  const auto& f = d->items[item - 1].flavors[index];
  if (flags) *flags = f.flags;
  return f.type;
}

u8 PLAT_DRAG_HAS_FLAVOR(const PLAT_DRAG* d, u32 item, u32 type) { return Find(d, item, type) ? 1 : 0; }

i16 PLAT_DRAG_GET_DATA(PLAT_DRAG* d, u32 item, u32 type, std::vector<u8>* out) {
  PLAT_DRAG::Flavor* f = Find(d, item, type);
  if (!f) return PLAT_DRAG_NO_FLAVOR;
  if (f->promised) {
    if (!d->send) return PLAT_DRAG_NO_FLAVOR;
    const i16 err = d->send(d, item, type, d->context);
    if (err) return err;
    // The send routine may have added flavours and so moved the vector, hence the second search.
    // If it answered 0 without giving data, the flavour is still promised and counts as missing.
    f = Find(d, item, type);
    if (!f || f->promised) return PLAT_DRAG_NO_FLAVOR;
  }
  if (out) *out = f->data;
  return 0;
}

void PLAT_DRAG_MOUSE(const PLAT_DRAG* d, i16* h, i16* v, u32* modifiers) {
  if (!d) return;
  if (h) *h = d->mouseH;
  if (v) *v = d->mouseV;
  if (modifiers) *modifiers = d->modifiers;
}

u8 PLAT_DRAG_FROM_OUTSIDE(const PLAT_DRAG* d) { return d && d->outside ? 1 : 0; }
void PLAT_DRAG_SET_ACCEPTED(PLAT_DRAG* d) {
  if (d) d->accepted = true;
}
u8 PLAT_DRAG_ACCEPTED(const PLAT_DRAG* d) { return d && d->accepted ? 1 : 0; }

i16 PLAT_DRAG_TRACK(PLAT_DRAG* d, const PLAT_DRAG_PUMP* pump) {
  if (!d || !pump || !pump->step || !pump->mouse) return -128;
  pump->mouse(&d->mouseH, &d->mouseV, &d->modifiers, pump->context);
  d->startH = d->mouseH;
  d->startV = d->mouseV;
  d->tracking = true;
  ShowOutline(d);
  Track(PLAT_DRAG_ENTER, WindowAt(d->mouseH, d->mouseV), d);
  PLAT_WINDOW* current = nullptr;
  bool down = true;
  for (;;) {
    PLAT_WINDOW* under = WindowAt(d->mouseH, d->mouseV);
    if (current && !PLAT_WIN_EXISTS(current)) current = nullptr;  // closed by a handler
    if (under != current) {
      if (current) Track(PLAT_DRAG_LEAVE_WINDOW, current, d);
      current = under;
      if (current) Track(PLAT_DRAG_ENTER_WINDOW, current, d);
    }
    // Leaving only here gives one more pass after the button goes up, so the enter and leave
    // messages catch up with the release point before the drop.
    if (!down) break;
    // The enter handler just called may have closed the window.
    if (current && PLAT_WIN_EXISTS(current)) Track(PLAT_DRAG_IN_WINDOW, current, d);
    down = pump->step(pump->context) != 0;
    pump->mouse(&d->mouseH, &d->mouseV, &d->modifiers, pump->context);
    ShowOutline(d);
  }
  PLAT_SCREEN_SET_OUTLINE(nullptr);
  i16 result = -128;
  if (current && PLAT_WIN_EXISTS(current)) {
    if (gHandlers.receive) gHandlers.receive(current, gHandlers.ref, d);
    // The receive handler's answer is dropped: a release over a live window gives 0 even if
    // nothing was taken.
    result = 0;
    if (PLAT_WIN_EXISTS(current)) Track(PLAT_DRAG_LEAVE_WINDOW, current, d);
  }
  Track(PLAT_DRAG_LEAVE, nullptr, d);
  // Cleared last, so handlers up to the leave message still see the moved bounds.
  d->tracking = false;
  return result;
}

i16 PLAT_DRAG_DROP_AT(PLAT_DRAG* d, i16 h, i16 v, u32 modifiers) {
  if (!d) return -128;
  d->outside = true;
  d->mouseH = d->startH = h;
  d->mouseV = d->startV = v;
  d->modifiers = modifiers;
  PLAT_WINDOW* w = WindowAt(h, v);
  Track(PLAT_DRAG_ENTER, w, d);
  i16 result = -128;
  // The window is tested again before each message because a handler may close it; if that happens
  // before the drop, the result stays -128.
  if (w && PLAT_WIN_EXISTS(w)) Track(PLAT_DRAG_ENTER_WINDOW, w, d);
  if (w && PLAT_WIN_EXISTS(w)) Track(PLAT_DRAG_IN_WINDOW, w, d);
  if (w && PLAT_WIN_EXISTS(w)) {
    if (gHandlers.receive) gHandlers.receive(w, gHandlers.ref, d);
    result = 0;
    if (PLAT_WIN_EXISTS(w)) Track(PLAT_DRAG_LEAVE_WINDOW, w, d);
  }
  Track(PLAT_DRAG_LEAVE, nullptr, d);
  return result;
}
