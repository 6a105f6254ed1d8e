// The window manager's own state, shared by its files.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/screen/screen.h"

struct PLAT_WINDOW {
  u16 wdef;
  u32 attrs;
  PLAT_INSETS insets;
  i16 h, v;              // content top-left, global
  i32 width, height;     // content size
  CANVAS* structure;     // frame and content
  CANVAS* port;          // wraps the content part of `structure`
  std::string title;     // Windows Latin-1
  u8 visible, hilite, collapsed, drawerOpen;
  f32 alpha;
  void* refcon;
  CV_RGB back;
  const CANVAS* backPattern;
  PLAT_WINDOW* parent;   // drawers only
  u8 frameDirty;
};

namespace platscreen {

// Z-order of the windows that are not drawers, front first; drawers in
// their own list.
extern std::vector<PLAT_WINDOW*> gZ;
extern std::vector<PLAT_WINDOW*> gDrawers;
extern std::atomic<u8> gDirty;

// Draws a window's frame into its structure canvas (our window definitions).
void DrawFrame(PLAT_WINDOW* w);
// Where a drawer sits while open (its content top-left).
void PlaceDrawer(PLAT_WINDOW* d);
// The title-bar box rectangles relative to the structure's top-left.
u8 BoxRect(const PLAT_WINDOW* w, u16 part, CV_RECT* out);
void Lock();
void Unlock();
// Latin-1 byte to Unicode code point.
inline uint32_t Latin1(u8 c) {
  static const uint16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                   0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
}
// Screens (screen_composite.cpp).
void ScreensFromEnvironment();
void DisposeAllScreens();
// The presenter's side (screen_sdl.cpp).
void PresenterScreensChanged();
void PresenterStop();

}  // namespace platscreen
