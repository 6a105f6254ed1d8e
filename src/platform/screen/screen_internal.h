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
// Damage (screen_composite.cpp): a global rectangle to composite again; a
// window's extent where it shows (its open drawers too), called before and
// after a change of place, order or visibility.
void AddDamage(const CV_RECT& r);
void DamageWindow(PLAT_WINDOW* w);
// The presenter's side of composition: composites at most `budget` pixels
// of what is pending on a screen; then takes what was composited and not yet
// shown (screen-local rectangles) with the screen's canvas; PresentAgain
// marks the whole screen to be shown again (the host window was exposed).
u8 ComposeForPresent(u16 index, u64 budget);
u8 TakeUnpresented(u16 index, CV_REGION* out, const CANVAS** canvas);
void PresentAgain(u16 index);
u8 AnyPending();
// Screens (screen_composite.cpp).
void ScreensFromEnvironment();
void DisposeAllScreens();
// The presenter's side (screen_sdl.cpp).
void PresenterScreensChanged();
void PresenterStop();

}  // namespace platscreen
