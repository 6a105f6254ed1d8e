// USB HID devices: one device of kind 2 per node, its input elements with a
// value range as controls (depth-first, so ids stay from run to run), and
// its event queue drained in the interval task.
#include <cstring>

#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "platform/hid/hid.h"
#include "player/hifd/internal.h"

namespace {
constexpr u32 kEventsPerPass = 10;
}

// Writes a length-prefixed name into out, which must hold 32 bytes: the button branch caps the
// text at 31 characters. Page 9 with usage 3 gives "Button 3", page 1 with usage 48 gives "X", and
// page 1 with an unlisted usage ends at "Generic Control".
void _HIFD_USB_GETHIDNAME(u32 page, u32 usage, u8* out) {
  const char* name = nullptr;
  if (page == 1) {
    switch (usage) {
      case 48: name = "X"; break;
      case 49: name = "Y"; break;
      case 50: name = "Z"; break;
      case 54: name = "Slider"; break;
      case 55: name = "Dial"; break;
      case 56: name = "Wheel"; break;
      case 57: name = "Hatswitch"; break;
      default: break;
    }
  } else if (page == 9) {
    u8 number[16] = {0};
    NUM_TO_STRING(usage, number);
    STR_COPY(out, PStr("Button ").buf);
    STR_ADD_MAX(out, number, 31);
    return;
  } else if (page > 0xFEFF) {
    name = "Vendor Special";
  }
  STR_COPY(out, PStr(name ? name : "Generic Control").buf);
}

void _HIFD_USB_ADD() {
  for (const PLAT_HID_INFO& info : PLAT_HID_ENUMERATE()) {
    HIFD_DEVICE* d = _HIFD_DEVICE_ADD(HIFD_DEVICE_USB, info.product);
    if (!d) return;
    if (info.capped)
      ZK_CORE_ERROR(PStr("HIFD USB device has more controls than a device can have, the rest ignored"), -1,
                    info.product);
    for (const PLAT_HID_ELEMENT& e : info.elements) {
      u8 name[32] = {0};
      _HIFD_USB_GETHIDNAME(e.usagePage, e.usage, name);
      const u32 kind = e.usagePage == 9 || e.usagePage == 7 ? HIFD_KIND_BUTTON : HIFD_KIND_AXIS;
      HIFD_CONTROL* c = _HIFD_CONTROL_ADD(d, kind, name);
      if (!c) break;
      c->flags = 0x51;
      c->deviceMinimum = e.minimum;
      c->deviceMaximum = e.maximum;
      // Summed in 64 bits because two i32 limits can overflow an i32. Limits 0 and 255 give 127;
      // -128 and 127 give 0, as the division truncates toward zero.
      c->centre = i32((i64(e.minimum) + i64(e.maximum)) / 2);
      c->usagePage = e.usagePage;
      c->usage = e.usage;
      c->cookie = e.cookie;
      // The vector is indexed by cookie and grows with null gaps: cookie 5 on an empty vector
      // makes six entries, 0 to 4 null. The idle pass therefore tests the entry as well as the
      // size.
      if (d->byCookie.size() <= e.cookie) d->byCookie.resize(e.cookie + 1, nullptr);
      d->byCookie[e.cookie] = c;
    }
    // A node that cannot be opened stays listed without a queue.
    d->hid = PLAT_HID_OPEN(info);
    // Comes after the controls are attached, since the window's tree builds its rows from the
    // device's control list.
    if (gHIFD_UI.deviceAdded) gHIFD_UI.deviceAdded(d);
  }
}

void _HIFD_USB_IDLE() {
  if (!gHIFD) return;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next) {
    if (d->kind != HIFD_DEVICE_USB || !d->hid) continue;
    u32 cookie = 0;
    i32 value = 0;
    // The count is tested before the call, so an eleventh event is not fetched and lost but left
    // for a later pass, and one busy device cannot hold up the others.
    for (u32 n = 0; n < kEventsPerPass && PLAT_HID_NEXT_EVENT(d->hid, &cookie, &value); ++n) {
      HIFD_CONTROL* c = cookie < d->byCookie.size() ? d->byCookie[cookie] : nullptr;
      if (c && c->raw != value) {
        c->raw = value;
        c->changed = 1;
      }
    }
  }
}
