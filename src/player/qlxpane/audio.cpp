// The audio mixer pane: eight channel meters and two mixdown meters fed by
// the driver's levels, a monitor volume with mute, and the boxes that choose
// the channels of the left and the right mixdown. It commands the device
// only through tagged properties ('VOLU', 'asel') on the pane's command path.
#include <algorithm>
#include <cstring>

#include "core/def/def.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/slider/slider.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"
#include "player/qlxpane/internal.h"

namespace {

// Shows a device's audio levels and lets the operator set monitor volume and mixdown channels.
// _QLX_PANE_AUDIO_HOOK receives the window's messages: idle time brings levels and status from the
// device to the elements, and a changed element sends a property back. Changes made by the pane
// itself run under a Quiet guard, so they do not return to the device as commands. Create
// allocates the property block and window handle that Closing releases. The meters, left boxes and
// right boxes have consecutive numbers, 5 to 28, and several loops run straight across them.
enum : u16 { kBack = 1, kMute = 2, kVolume = 4, kFirstMeter = 5, kFirstLeft = 13, kFirstRight = 21, kMixLeft = 30,
             kMixRight = 31 };
// Meters opens the level display, Selection enables both rows of boxes, and FreeSelection enables
// the left row and turns the boxes into check boxes.
constexpr u32 kKindMeters = 0x200, kKindSelection = 0x400, kKindFreeSelection = 0x1000;
constexpr u32 kCapVolume = 0x8000;

// Set while the pane itself changes element values, so that the value
// notices those changes send are not taken for the operator's.
u8 gQuiet = 0;

// A count and not a flag, so guards can nest: the pane stays quiet until the outermost one ends.
struct Quiet {
  Quiet() { ++gQuiet; }
  ~Quiet() { --gQuiet; }
};

// The pane's single block is cleared and filled again for each property; without a block the
// command is dropped.
void Send(QLX_PANE* p, u32 tag, f32 value, u32 word) {
  if (!p->prop) return;
  std::memset(p->prop, 0, sizeof(PROP));
  p->prop->tag = tag;
  p->prop->value48 = value;
  p->prop->word = word;
  _QLX_PANE_CONTROL(p, QLX_CMD_PROPERTY, 0xFFFFFFFFu, p->prop, nullptr, nullptr, 0);
}

// Bits 0 to 7 are the left boxes and bits 16 to 23 the right ones. Channel 1 left with channel 2
// right gives 0x00020001. Refresh reads the device's word by the same layout.
u32 SelectionWord(ZKWIND* w) {
  u32 word = 0;
  for (u16 i = 0; i < 8; ++i) {
    if (ZK_ELEMENT_GETVAL(w, u16(kFirstLeft + i))) word |= 1u << i;
    if (ZK_ELEMENT_GETVAL(w, u16(kFirstRight + i))) word |= 1u << (16 + i);
  }
  return word;
}

// The volume is the upper half of the word: 0x00640000 means 100.
u16 Level(const QLX_PANE* p) { return u16(p->status.driverWord40 >> 16); }

void Levels(QLX_PANE* p, ZKWIND* w) {
  if (!(p->desc.kindFlags & kKindMeters) || !p->device) return;
  // The whole buffer a driver may fill: 19 channel numbers from byte 6 and
  // 19 levels from byte 44; a larger count is cut to what fits.
  alignas(4) u8 buffer[QLX_PANE_VU_BUFFER] = {};
  QLX_GET_VUMETER_LEVELS(p->device, buffer);
  u32 kind = 0;
  u16 count = 0;
  std::memcpy(&kind, buffer, 4);
  std::memcpy(&count, buffer + 4, 2);
  // The cut keeps both arrays inside the buffer: 19 channel numbers of two bytes from byte 6 end
  // exactly at byte 44, where the levels begin.
  count = std::min(count, QLX_PANE_VU_MAX_ENTRIES);
  for (u16 i = 0; i < count; ++i) {
    u16 channel = 0;
    f32 level = 0;
    std::memcpy(&channel, buffer + 6 + 2 * i, 2);
    std::memcpy(&level, buffer + 44 + 4 * i, 4);
    // Channels 1 to 8 go to elements 5 to 12, and 100 and 101 to the mixdown meters. Other numbers
    // give 0 and are skipped.
    const u16 element = channel >= 1 && channel <= 8 ? u16(channel + 4)
                        : channel == 100            ? kMixLeft
                        : channel == 101            ? kMixRight
                                                    : 0;
    if (!element) continue;
    u32 v = DEF_DATAFORMATS_CALCULATE_VU(kind, 1, level, nullptr, nullptr);
    ZK_ELEMENT_SETVAL_BY_TYPE(w, element, ZK_VAL_U32, &v);
  }
}

// Copies the last device status to the boxes, fader and mute button. Mute is lit from a level of
// 0, whoever set it, while p->muted stays as it was.
void Refresh(QLX_PANE* p, ZKWIND* w) {
  Quiet q;
  const u32 word = p->status.driverWord44;
  for (u16 i = 0; i < 8; ++i) {
    ZK_ELEMENT_SETVAL(w, u16(kFirstLeft + i), (word >> i) & 1);
    ZK_ELEMENT_SETVAL(w, u16(kFirstRight + i), (word >> (16 + i)) & 1);
  }
  const u16 level = Level(p);
  ZK_ELEMENT_SETVAL(w, kVolume, level);
  ZK_ELEMENT_SETVAL(w, kMute, level == 0 ? 1 : 0);
  p->refresh = 0;
}

void Changed(QLX_PANE* p, ZKWIND* w, u16 index) {
  if (index == kMute) {
    if (ZK_ELEMENT_GETVAL(w, kMute)) {
      ZK_ELEMENT_SETSTATE(w, kVolume, 0);
      // The fader position is kept before zero is sent, because the next Refresh moves the fader
      // to the device's level.
      p->mutedLevel = ZK_ELEMENT_GETVAL(w, kVolume);
      p->muted = 1;
      Send(p, FOURCC("VOLU"), 0.0f, p->propWindow);
    } else {
      ZK_ELEMENT_SETSTATE(w, kVolume, 1);
      p->muted = 0;
      // A remembered level of 0 comes back as 100, so releasing mute always gives sound: muted at
      // 70 returns to 70, muted at 0 to 100.
      const u16 back = p->mutedLevel ? p->mutedLevel : 100;
      p->mutedLevel = 0;
      Send(p, FOURCC("VOLU"), f32(back), p->propWindow);
    }
  } else if (index == kVolume) {
    Send(p, FOURCC("VOLU"), f32(ZK_ELEMENT_GETVAL(w, kVolume)), p->propWindow);
  } else if (index >= kFirstLeft && index < kFirstRight + 8) {
    Send(p, FOURCC("asel"), 0.0f, SelectionWord(w));
  }
}

void Create(QLX_PANE* p, ZKWIND* w) {
  // Set first, because _QLX_PANE_AUDIO_DESCRIPTION below returns at once without a child window.
  p->child = w;
  p->prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), 0));
  p->propWindow = QLX_HANDLE_NEW(w, QLX_HK_WINDOW);
  ZK_ELEMENT_SETVIS(w, 3, 0);
  Str255 t;
  STR_COPY(t, PStr("Mute / Unmute"));
  ZK_ELEMENT_SET_PROPERTY(w, kMute, 28, t);
  N_SL_INIT_BIG(nullptr, w, PStr(""), kVolume, N_SL_KIND_VFADER, 100, 0, nullptr, 20);
  STR_COPY(t, PStr("Monitor Volume"));
  ZK_ELEMENT_SET_PROPERTY(w, kVolume, 28, t);
  auto meter = [w](u16 index, const char* hover) {
    N_VU_INIT(nullptr, w, index, N_VU_PEAK_HOLD, 0, 165, 239, 255);
    ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, index, 26, 7);
    Str255 h;
    STR_COPY(h, PStr(hover));
    ZK_ELEMENT_SET_PROPERTY(w, index, 28, h);
  };
  static const char* kChannels[] = {"Channel 1", "Channel 2", "Channel 3", "Channel 4",
                                    "Channel 5", "Channel 6", "Channel 7", "Channel 8"};
  for (u16 i = 0; i < 8; ++i) meter(u16(kFirstMeter + i), kChannels[i]);
  meter(kMixLeft, "Left Mixdow");
  meter(kMixRight, "Right Mixdown");
  STR_COPY(t, PStr("Mixdown Selection"));
  for (u16 i = 0; i < 16; ++i) ZK_ELEMENT_SET_PROPERTY(w, u16(kFirstLeft + i), 28, t);
  _QLX_PANE_AUDIO_DESCRIPTION(p);
  QLX_PANE_UPDATE_STATUS(p, nullptr, 0);
}

// Releases what Create allocated. The child pointer is cleared only if it still names this window.
void Closing(QLX_PANE* p, ZKWIND* w) {
  MEM_DISPOSE_PTR(&p->prop);
  QLX_HANDLE_FREE(p->propWindow);
  p->propWindow = 0;
  if (p->child == w) p->child = nullptr;
}

// Eleven equal columns in the width less 10: the eight channels (meter over
// its left and right boxes), the volume 3 pixels further, the two mixdown
// meters sharing the rest.
void Grow(ZKWIND* w) {
  Rect b{};
  ZK_WIND_GET_PROPERTY(w, 3, &b);
  ZK_ELEMENT_SETPOS_EXTENDED(w, kBack, &b, 0);
  const i16 width = i16(b.right - b.left), height = i16(b.bottom - b.top);
  // At least one pixel, so a very narrow window gives no zero or negative column. A width of 340
  // gives (340 - 10) / 11 = 30.
  const i16 column = i16(std::max(1, (width - 10) / 11));
  const i16 x0 = i16(b.left + 5), top = i16(b.top + 6), boxes = 16;
  // Leaves 42 pixels at the bottom for two boxes of 16 with their gaps.
  const i16 meterBottom = i16(b.bottom - 6 - 2 * (boxes + 2));
  for (u16 i = 0; i < 8; ++i) {
    const i16 x = i16(x0 + i * column);
    const i16 mid = i16(x + column / 2);
    Rect m{top, i16(mid - 5), meterBottom, i16(mid + 5)};
    ZK_ELEMENT_SETPOS_EXTENDED(w, u16(kFirstMeter + i), &m, 0);
    Rect l{i16(meterBottom + 3), i16(mid - 7), i16(meterBottom + 3 + boxes), i16(mid + 9)};
    ZK_ELEMENT_SETPOS_EXTENDED(w, u16(kFirstLeft + i), &l, 0);
    Rect r{i16(l.bottom + 2), l.left, i16(l.bottom + 2 + boxes), l.right};
    ZK_ELEMENT_SETPOS_EXTENDED(w, u16(kFirstRight + i), &r, 0);
  }
  const i16 vx = i16(x0 + 8 * column + 3);
  Rect mute{top, vx, i16(top + 18), i16(vx + column - 3)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kMute, &mute, 0);
  Rect vol{i16(top + 24), i16(vx + (column - 3) / 2 - 10), i16(b.bottom - 6), i16(vx + (column - 3) / 2 + 10)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kVolume, &vol, 0);
  // The meters stand at one and three quarters of the rest. With width 340 from left edge 0, the
  // rest starts at 275 and is 60 wide, so the centres are 290 and 320.
  const i16 rest = i16(b.right - 5 - (x0 + 9 * column));
  const i16 mx = i16(x0 + 9 * column);
  Rect ml{top, i16(mx + rest / 4 - 5), i16(b.bottom - 6), i16(mx + rest / 4 + 5)};
  Rect mr{top, i16(mx + 3 * rest / 4 - 5), i16(b.bottom - 6), i16(mx + 3 * rest / 4 + 5)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kMixLeft, &ml, 0);
  ZK_ELEMENT_SETPOS_EXTENDED(w, kMixRight, &mr, 0);
  (void)height;
  ZK_WIND_REFRESH(w);
}

void Draw(ZKWIND* w) {
  _QLX_PANE_DRAW_BACKGROUND(w);
  Rect r{};
  if (!ZK_ELEMENT_GETPOS(w, kVolume, &r)) return;
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  DRW_INSETRECT(&r, -2, -2);
  if (gdi && w->view) ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, &r, 1, 0, 1, 1, 1, gdi);
}

}  // namespace

// Makes the sixteen boxes again to suit the device: separate check boxes in group 0 for a free
// selection, otherwise radio buttons with the left row in group 2 and the right in group 3.
void _QLX_PANE_AUDIO_DESCRIPTION(QLX_PANE* p) {
  ZKWIND* w = p->child;
  if (!w) return;
  Quiet q;
  const bool free = (p->desc.kindFlags & kKindFreeSelection) != 0;
  for (u16 i = 0; i < 16; ++i) {
    const u16 index = u16(kFirstLeft + i);
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
    if (!e) continue;
    // Place and value are copied out before the element is added again under the same index, and e
    // is not used after that.
    Rect at = e->rect;
    const u16 value = u16(e->value);
    ZK_ELEMENT_ADD(w, free ? ZK_ELEM_CHECK_BOX : ZK_ELEM_RADIO, index, &at, value, PStr(""), 0);
    ZK_ELEMENT_SETVARIANT(w, index, free ? 1 : 2);
    ZK_ELEMENT_SETGROUP(w, index, free ? 0 : i < 8 ? 2 : 3);
    Str255 t;
    STR_COPY(t, PStr("Mixdown Selection"));
    ZK_ELEMENT_SET_PROPERTY(w, index, 28, t);
  }
}

void _QLX_PANE_AUDIO_ENABLE(QLX_PANE* p) {
  ZKWIND* w = p->child;
  if (!w) return;
  Quiet q;
  const bool a = p->enabled != 0;
  const u32 kind = p->desc.kindFlags;
  const bool volume = a && (p->desc.capabilities & kCapVolume);
  ZK_ELEMENT_SETSTATE(w, kMute, volume);
  // The fader stays locked while the pane is muted, even if the device allows volume.
  ZK_ELEMENT_SETSTATE(w, kVolume, volume && !p->muted);
  const bool meters = a && (kind & kKindMeters);
  for (u16 i = 0; i < 8; ++i) {
    ZK_ELEMENT_SETSTATE(w, u16(kFirstMeter + i), meters);
    ZK_ELEMENT_SETSTATE(w, u16(kFirstLeft + i), a && (kind & (kKindSelection | kKindFreeSelection)));
    ZK_ELEMENT_SETSTATE(w, u16(kFirstRight + i), a && (kind & kKindSelection));
  }
  ZK_ELEMENT_SETSTATE(w, kMixLeft, meters);
  ZK_ELEMENT_SETSTATE(w, kMixRight, meters);
  // A disabled pane shows no old values: meters are cleared through the u32 type they are fed
  // with, boxes through the plain value.
  if (!a)
    for (u16 i = kFirstMeter; i < kFirstRight + 8; ++i) {
      u32 zero = 0;
      if (i < kFirstLeft) ZK_ELEMENT_SETVAL_BY_TYPE(w, i, ZK_VAL_U32, &zero);
      else ZK_ELEMENT_SETVAL(w, i, 0);
    }
}

u32 _QLX_PANE_AUDIO_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData) {
  QLX_PANE* p = _QLX_PANE_FROM(userData);
  if (p) switch (message) {
      case ZK_WMSG_CREATE: Create(p, w); break;
      case ZK_WMSG_CLOSING: Closing(p, w); break;
      case ZK_WMSG_DRAW: Draw(w); break;
      case ZK_WMSG_GROW: Grow(w); break;
      case ZK_WMSG_IDLE:
        // A hidden pane does not poll the driver; its refresh flag stays set until the view is
        // visible again.
        if (w->view && ZK_VIEW_IS_VISIBLE(w->view)) {
          Levels(p, w);
          if (p->refresh) Refresh(p, w);
        }
        break;
      case ZK_WMSG_VALUE_CHANGED:
        // The operator's changes come with parameter 1; the pane's own sets
        // and the press tracking with 0.
        if (!gQuiet && parameter == 1) Changed(p, w, u16(index));
        break;
      default: break;
    }
  // Each message goes on to the standard handling, also when the pane no longer exists.
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
