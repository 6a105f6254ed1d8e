// The "Sound Monitor" window: the disk and CPU load of the module and a
// reading lamp at the top, then 18 panes in three columns of six, one per
// monitor slot, each showing its player's file name, left and right levels,
// position in the file and a playing lamp. Everything is refreshed at the
// window idle while the window shows.
//
// Main thread only.
#include <algorithm>

#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/pane/pane.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"

namespace {

constexpr u32 kViewFlags = 73;  // close box, palette, floating
constexpr u16 kSlots = 18, kRows = 6;
// A pane's cell in the grid, and the pane inside it.
constexpr i16 kCellWidth = 200, kCellHeight = 63, kInset = 3, kPaneWidth = 194, kPaneHeight = 60;
constexpr i16 kWindowWidth = 600;

// The rectangle of a slot's pane below a strip of `top` pixels.
Rect PaneRect(u16 slot, i16 top) {
  const i16 left = i16((slot / kRows) * kCellWidth + kInset);
  const i16 y = i16(top + (slot % kRows) * kCellHeight + kInset);
  return Rect{y, left, i16(y + kPaneHeight), i16(left + kPaneWidth)};
}

// A meter's level (its element value is the smoothed level it shows).
void SetMeter(ZKWIND* w, u16 index, u32 value) {
  u16 v = u16(std::min<u32>(value, 0xFFFF));
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U16, &v);
}

// The highest CPU share of the devices the players sound on.
u32 CpuLoad() {
  u32 load = 0;
  for (SM_PLAYER* p = gSM->players; p; p = p->next)
    if (p->channel && p->channel->channel)
      load = std::max(load, SND_DEVICE_CPU_LOAD(SND_CHANNEL_DEVICE(p->channel->channel)));
  return std::min(load, SND_DEVICE_CPU_MAX);
}

void KillPanes() {
  if (!gSM) return;
  for (ZK_PANE*& pane : gSM->monitorPanes) {
    if (pane) ZK_PANE_KILL(pane);
    pane = nullptr;
  }
}

// A movie-read file's own frame fields hold 1 frame: its length comes from
// its seconds.
u32 TotalFrames(const SM_PLAYER* p) {
  if (p->info.kind == SM_KIND_MOVIE && p->info.seconds > 0) return u32(p->info.seconds * gFPS + 0.5);
  return p->info.videoFrames;
}

void ShowPane(ZKWIND* w, bool on) {
  for (u16 i = SM_PANE_LEFT; i <= SM_PANE_PLAYING; ++i)
    if (ZK_ELEMENT_GETVIS(w, i) != (on ? 1 : 0)) ZK_ELEMENT_SETVIS(w, i, on ? 1 : 0);
}

void PaneIdle(ZKWIND* w, u16 slot) {
  if (!gSM || slot >= kSlots || !w->view || !ZK_VIEW_IS_VISIBLE(w->view)) return;
  SM_PLAYER* p = gSM->monitorSlots[slot];
  if (!p) {
    if (!ZK_ELEMENT_GETVIS(w, SM_PANE_NAME)) return;
    ShowPane(w, false);
    _ZK_ELEMENT_SETTEXT(w, SM_PANE_NAME, PStr(""));
    return;
  }
  // The name is set before the elements appear, and again when another
  // player took the slot between two passes.
  _ZK_ELEMENT_SETTEXT(w, SM_PANE_NAME, p->file.name);
  ShowPane(w, true);
  ZK_ELEMENT_SETVAL(w, SM_PANE_PLAYING, SM_GET_PLAY_STATUS(p));
  u8 left = 0, right = 0;
  SM_GET_VULEVEL(p, &right, &left);
  SetMeter(w, SM_PANE_LEFT, left);
  SetMeter(w, SM_PANE_RIGHT, right);
  u32 frames = 0;
  SM_GET_PROPERTY(p, 2, &frames);
  ZK_ELEMENT_SETBAR(w, SM_PANE_POSITION, f32(frames), f32(TotalFrames(p)));
}

void WindowIdle(ZKWIND* w) {
  if (!gSM || !w->view || !ZK_VIEW_IS_VISIBLE(w->view)) return;
  SetMeter(w, SM_MONI_CPU, CpuLoad());
  const u32 players = gSM->channelPlayers;
  SetMeter(w, SM_MONI_DISK, players ? u32(gSM->readingPlayers) * 100 / players : 0);
  ZK_ELEMENT_SETVAL(w, SM_MONI_READING, gSM->readingPlayers ? 1 : 0);
}

}  // namespace

ZKWIND* _SM_MONI_NEW() {
  if (!gSM) return nullptr;
  if (gSM->monitor && ZK_WIND_EXISTS(gSM->monitor)) return gSM->monitor;
  ZKWIND* w = ZK_WIND_NEW_EXT(SM_MONITOR_LAYOUT, kViewFlags, _SM_MONI_HOOK, reinterpret_cast<uintptr_t>(gSM), 0,
                              nullptr, SM_MONITOR_CLASS);
  if (!w) return nullptr;
  gSM->monitor = w;
  ZK_WIND_SET_PROPERTY(w, 11, 0, PStr("Sound Monitor"));
  i16 width = 0, top = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &top);
  for (u16 slot = 0; slot < kSlots; ++slot) {
    const Rect r = PaneRect(slot, top);
    const u16 index = u16(SM_MONI_PANES + slot);
    if (!ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, index, &r, 0, PStr(""), 0)) continue;
    ZK_PANE* pane = ZK_PANE_NEW(w, index, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
    if (!pane) continue;
    gSM->monitorPanes[slot] = pane;
    if (ZK_PANE_ADD(pane, PStr(""), u32(slot) + 1, SM_MONITOR_PANE_LAYOUT, 0, _SM_MONI_PANE_HOOK, slot))
      ZK_PANE_SELECT(pane, u32(slot) + 1, 0);
  }
  ZK_VIEW_SET_SIZE(w->view, kWindowWidth, i16(top + kRows * kCellHeight + kInset), 1);
  // At its remembered place; a window never placed before shows where it
  // was made, since the setting asks for it.
  ZK_WIND_SHOW_PREFERED(w);
  if (!ZK_VIEW_IS_VISIBLE(w->view)) ZK_WIND_SHOW(w);
  return w;
}

u32 _SM_MONI_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      N_VU_INIT(nullptr, w, SM_MONI_DISK, N_VU_HORIZONTAL, 0, 50, 75, 100);
      N_VU_INIT(nullptr, w, SM_MONI_CPU, N_VU_HORIZONTAL, 0, SND_DEVICE_CPU_MAX * 3 / 4, SND_DEVICE_CPU_MAX * 7 / 8,
                SND_DEVICE_CPU_MAX);
      ZK_ELEMENT_SETVARIANT(w, SM_MONI_READING, 1);
      return 0;
    case ZK_WMSG_IDLE:
      WindowIdle(w);
      return 0;
    case ZK_WMSG_CLOSING:
      KillPanes();
      break;
    case ZK_WMSG_DISPOSED:
      if (gSM && gSM->monitor == w) {
        KillPanes();
        gSM->monitor = nullptr;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u32 _SM_MONI_PANE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                       uintptr_t userData) {
  switch (message) {
    case ZK_WMSG_CREATE: {
      for (u16 i : {SM_PANE_LEFT, SM_PANE_RIGHT}) N_VU_INIT(nullptr, w, i, N_VU_HORIZONTAL, 0, 162, 230, 255);
      Rect bar{};
      if (ZK_ELEMENT_GETPOS(w, SM_PANE_POSITION, &bar))
        ZK_ELEMENT_ADD(w, ZK_ELEM_PROGRESS, SM_PANE_POSITION, &bar, 0, PStr(""), 0);
      ZK_ELEMENT_SETVARIANT(w, SM_PANE_PLAYING, 1);
      ShowPane(w, false);
      return 0;
    }
    case ZK_WMSG_PANE_SHOWN:
      // Showing the pane shows its elements: an empty slot's go again.
      if (!gSM || userData >= kSlots || !gSM->monitorSlots[userData]) ShowPane(w, false);
      break;
    case ZK_WMSG_IDLE:
      PaneIdle(w, u16(userData));
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
