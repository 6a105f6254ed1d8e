// "QLX Monitors": eight cells, each a video area and a label under the
// name of the player that draws into it. The players get the window as a
// handle in a 'WIND' property; Command-F and Command-R switch the first
// QuickTime player to full screen and back.
#include <cstring>
#include <string>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "player/qlx/internal.h"
#include "player/qlxmon/qlxmon.h"

namespace {

// Shows the picture of up to eight players in one window by handing each a cell to draw into.
// _QLX_MOWI_OPEN has to run first: it creates the window, the handle and the property block that
// _QLX_MOWI_ATTACH_PLAYERS sends out, and _QLX_MOWI_CLOSE gives them back. In between, the hook
// _QLX_MOWI_WIND labels, paints and lays out the cells and takes the keys. Elements are numbered
// in pairs, odd for video and even for the label, and the painting, layout and attach code all
// count on that.
constexpr u16 kLayout = 4214;
constexpr u16 kCells = 8;
constexpr i16 kCellWidth = 188, kCellHeight = 158;
constexpr u32 kCommandKey = 32;  // in the core's modifier word

// The window's handle (the 'WIND' word) and the block of its commands 28.
u32 gHandle = 0;
PROP* gProp = nullptr;

ZKWIND* Window() { return gQLXSYS ? static_cast<ZKWIND*>(gQLXSYS->monitorsWindow) : nullptr; }

// Cell i owns elements 2i+1 (video) and 2i+2 (label): cell 0 has 1 and 2, cell 7 has 15 and 16.
void Layout(ZKWIND* w, u16 width) {
  for (u16 i = 0; i < kCells; ++i) {
    Rect label{}, video{};
    _QLX_MOWI_CELL(i, width, &label, &video);
    ZK_ELEMENT_SETPOS_EXTENDED(w, u16(2 * i + 2), &label, 0);
    ZK_ELEMENT_SETPOS_EXTENDED(w, u16(2 * i + 1), &video, 0);
  }
}

// Installed as window property 4 on creation. It moves the cells to the proposed width and leaves
// both dimensions as they came.
u8 SizeHook(ZKWIND* w, u16* width, u16*) {
  Layout(w, *width);
  return 1;
}

// The one block is cleared for each command, so no field of the last one goes along. Without a
// block, before opening or after closing, it answers 0 and sends nothing.
u8 Send(u32 device, u32 tag, f32 value, u32 word) {
  if (!gProp) return 0;
  std::memset(gProp, 0, sizeof(PROP));
  gProp->tag = tag;
  gProp->value48 = value;
  gProp->word = word;
  return QLX_CONTROL(device, QLX_CMD_PROPERTY, 0xFFFFFFFFu, gProp, nullptr, nullptr, 0);
}

void FullScreen(ZKWIND* w, bool full) {
  ZK_WIND_BEEP();
  if (gQLXSYS && gQLXSYS->monitorsQuickTime) Send(gQLXSYS->monitorsQuickTime, FOURCC("FULL"), full ? 2.0f : 0.0f, 0);
  // The window is tested after the command has gone out, before its view is read.
  if (ZK_WIND_EXISTS(w) && w->view) ZK_VIEW_SET_PROPERTY(w->view, 7, full ? 0 : 100, nullptr);
}

}  // namespace

// At least one column is kept, so a width below 188 cannot divide by zero. At width 752 there are
// 4 columns, and cell 5 is column 1, row 1: label top 166, left 192, bottom 316, right 376, with
// the video at 170, 194, 314, 374.
void _QLX_MOWI_CELL(u16 i, u16 width, Rect* label, Rect* video) {
  const u16 columns = width / kCellWidth ? width / kCellWidth : 1;
  const i16 column = i16(i % columns), row = i16(i / columns);
  *label = Rect{i16(kCellHeight * row + 8), i16(kCellWidth * column + 4), i16(kCellHeight * row + kCellHeight),
                i16(kCellWidth * column + kCellWidth)};
  *video = Rect{i16(label->top + 4), i16(label->left + 2), i16(label->bottom - 2), i16(label->right - 2)};
}

u32 _QLX_MOWI_WIND(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      for (u16 k = 1; k <= kCells; ++k) {
        const std::string text = "Moni " + std::to_string(k);
        Str255 label;
        label[0] = u8(text.size());
        std::memcpy(label + 1, text.data(), text.size());
        _ZK_ELEMENT_SETTEXT(w, u16(2 * k), label);
      }
      ZK_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(SizeHook));
      return 0;
    case ZK_WMSG_DRAW: {
      ZKGDI* gdi = ZK_WIND_GET_GDI(w);
      if (!gdi) return 0;
      GDI_SET_FORE_RGB(gdi, 0, 0, 0);
      for (u16 k = 1; k <= kCells; ++k) {
        Rect r{};
        if (ZK_ELEMENT_GETPOS(w, u16(2 * k - 1), &r)) DRW_PAINT_RECT(gdi, &r);
      }
      return 0;
    }
    case ZK_WMSG_GROW:
      if (data) Layout(w, u16(static_cast<Point*>(data)->h));
      return 1;
    case ZK_WMSG_KEY: {
      if (!(ZK_CORE_GET_MODKEYS() & kCommandKey)) break;
      const char key = char(parameter);
      if (key == 'F' || key == 'f') FullScreen(w, true);
      else if (key == 'R' || key == 'r') FullScreen(w, false);
      else break;
      return 1;
    }
    case ZK_WMSG_DISPOSED:
      // Cleared only while it still names this window, so a different window recorded there is
      // left alone.
      if (gQLXSYS && gQLXSYS->monitorsWindow == w) gQLXSYS->monitorsWindow = nullptr;
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

void _QLX_MOWI_OPEN() {
  if (!gQLXSYS || Window()) return;
  ZKWIND* w = ZK_WIND_NEW_EXT(kLayout, 77, _QLX_MOWI_WIND, 0, 0, nullptr, FOURCC("QLMO"));
  if (!w) return;
  gQLXSYS->monitorsWindow = w;
  ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(PStr("QLX Monitors").buf));
  gHandle = QLX_HANDLE_NEW(w, QLX_HK_WINDOW);
  gProp = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), 0));
  ZK_WIND_SHOW_PREFERED(w);
}

void _QLX_MOWI_ATTACH_PLAYERS() {
  ZKWIND* w = Window();
  if (!w) return;
  u16 n = 0;
  // n counts only the players taken, so cells fill without gaps: the third one has n = 2, gets
  // video element 5 and puts its name on element 6.
  for (QLX_DEV* d = gQLXSYS->players; d && n < kCells; d = d->next) {
    const u16 type = d->setup.type;
    if (type != 2 && type != 24 && type != 26) continue;
    if (type == 2 && !gQLXSYS->monitorsQuickTime) gQLXSYS->monitorsQuickTime = d->setup.id;
    const u32 id = d->setup.id;
    Send(id, FOURCC("WIND"), f32(2 * n + 1), gHandle);
    // Window and device are looked up again because the command may have removed either, and
    // d->setup.name and d->next are read next. The id was copied beforehand for this test.
    if (!ZK_WIND_EXISTS(w) || !_QLX_DEV_FIND(nullptr, id, 0)) return;
    _ZK_ELEMENT_SETTEXT(w, u16(2 * n + 2), d->setup.name);
    ++n;
  }
}

void _QLX_MOWI_CLOSE() {
  if (ZKWIND* w = Window(); w && ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
  if (gQLXSYS) {
    gQLXSYS->monitorsWindow = nullptr;
    gQLXSYS->monitorsQuickTime = 0;
  }
  if (gHandle) QLX_HANDLE_FREE(gHandle);
  gHandle = 0;
  MEM_DISPOSE_PTR(&gProp);
}
