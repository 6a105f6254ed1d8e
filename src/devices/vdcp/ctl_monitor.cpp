// The disk-recorder controller's monitor window: the recorder's status and
// error bits as lamps, the storage remaining, the selected port and the
// number of open clips.
#include <cstring>

#include "devices/vdcp/ctl_internal.h"
#include "gui/element/element.h"
#include "gui/pen/pen.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kMonitorWindow = 6017;
constexpr u32 kMonitorTag = FOURCC("VDCP");
enum : u16 {
  kFirstErrorLamp = 1,   // 1-8, 9-16, 17-24: error status bytes 1 to 3
  kFirstPortLamp = 25,   // 25-32: the port status byte
  kFirstStatus2Lamp = 33,  // 33-40: the second status byte
  kStorageField = 41,
  kPortField = 42,
  kClipsField = 43,
  kRecordLamp = 44,
};
// Lamps 25 to 32 in the framework's colour 341 (green).
constexpr i32 kPortLampColour = 341;

struct Monitor {
  VDCP_DEV* dev;
};
Monitor* MonitorOf(ZKWIND* w) { return w ? static_cast<Monitor*>(ZK_WIND_EXTRA(w)) : nullptr; }
ZKWIND* WindowOf(VDCP_DEV* d) {
  auto* w = static_cast<ZKWIND*>(d ? d->window : nullptr);
  return w && ZK_WIND_EXISTS(w) ? w : nullptr;
}
N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

// Eight lamps from bit 0x80 down; sticky lamps are only ever switched on.
void ShowBits(ZKWIND* w, u16 first, u8 bits, bool sticky) {
  for (u16 i = 0; i < 8; ++i) {
    const bool on = bits & (0x80 >> i);
    if (on) ZK_ELEMENT_SETVAL(w, u16(first + i), 1);
    else if (!sticky) ZK_ELEMENT_SETVAL(w, u16(first + i), 0);
  }
}

u32 MonitorHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  Monitor* m = MonitorOf(w);
  if (message != ZK_WMSG_CREATE && !m->dev)
    return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE: {
      m->dev = reinterpret_cast<VDCP_DEV*>(user);
      struct F {
        u16 index;
        const char* label;
        u16 kind;
        f64 minimum, maximum;
      } fields[] = {{kStorageField, "Time Remain", N_TN_TIMECODE, 0, 0},
                    {kPortField, "Selected Port", N_TN_INTEGER, -255, 255},
                    {kClipsField, "Open Clips", N_TN_INTEGER, 0, 255}};
      for (const F& f : fields) {
        N_TN_INIT(nullptr, w, f.index, PStr(f.label), f.kind, 0, nullptr, nullptr, 0, f.minimum, f.maximum);
        ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, f.index, 45, 1);
      }
      for (u16 i = 1; i <= 40; ++i) ZK_ELEMENT_SETVARIANT(w, i, 1);
      ZK_ELEMENT_SETVARIANT(w, kRecordLamp, 1);
      RGBColor c;
      GDI_COLOR_2_RGB(&c, kPortLampColour);
      for (u16 i = kFirstPortLamp; i < kFirstPortLamp + 8; ++i) ZK_ELEMENT_SETVAL_BY_TYPE(w, i, ZK_VAL_RGB, &c);
      return 0;
    }
    case ZK_WMSG_HIT:
      // An error lamp is put out by its click; the status lamps only show.
      if (index >= kFirstErrorLamp && index < kFirstPortLamp) {
        ZK_ELEMENT_SETVAL(w, u16(index), 0);
        return 0;
      }
      if ((index >= kFirstPortLamp && index < kStorageField) || index == kRecordLamp) return 0;
      break;
    case ZK_WMSG_DISPOSED:
      if (m->dev->window == w) m->dev->window = nullptr;
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

namespace vdcpctl {

void MonitorNew(VDCP_DEV* d) {
  ZKWIND* w = ZK_WIND_NEW_EXT(kMonitorWindow, 0, MonitorHook, reinterpret_cast<uintptr_t>(d), sizeof(Monitor),
                              nullptr, kMonitorTag);
  if (!w) return;
  d->window = w;
  ZK_VIEW_SET_PROPERTY(w->view, 6, 0, d->name);
  d->windowChanged = 1;
  // Shown as the operator last left it; never shown before: hidden, and
  // listed in the Window menu.
  ZK_WIND_SHOW_PREFERED(w);
}

void MonitorKill(VDCP_DEV* d) {
  ZKWIND* w = WindowOf(d);
  d->window = nullptr;
  if (!w) return;
  MonitorOf(w)->dev = nullptr;
  ZK_WIND_KILL(w);
}

void MonitorIdle(VDCP_DEV* d) {
  if (!d->windowChanged) return;
  d->windowChanged = 0;
  ZKWIND* w = WindowOf(d);
  if (!w) return;
  ShowBits(w, kFirstPortLamp, d->portStatus, false);
  ShowBits(w, kFirstStatus2Lamp, d->status2, false);
  for (u16 k = 0; k < 3; ++k) ShowBits(w, u16(kFirstErrorLamp + 8 * k), d->error[k], true);
  if (N_TextField* f = Field(w, kStorageField)) N_TN_SETVALSMPTE(f, d->storageRemain);
  if (N_TextField* f = Field(w, kPortField)) N_TN_SETVAL(f, d->selectedPort);
  ZK_ELEMENT_SETVAL(w, kRecordLamp, d->selectedPort > 128 ? 1 : 0);
  u32 open = 0;
  for (VDCP_CLIP_NODE* n = d->clips; n; n = n->next) ++open;
  if (N_TextField* f = Field(w, kClipsField)) N_TN_SETVAL(f, open > 255 ? 255 : open);
}

}  // namespace vdcpctl
