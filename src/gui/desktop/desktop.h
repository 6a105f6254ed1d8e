// The screens as the GUI sees them: a snapshot of the attached screens, the
// desktop rectangle, and the colour depth each view takes from the screens
// it touches. The snapshot is taken from the screen service.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZK_VIEW;

struct ZK_DESKTOP_SCREEN {
  u16 width, height;
  Rect rect;       // global
  Rect avail;      // available for windows (the main screen without the menu bar)
  u16 depth;
  u16 code1, code2;
  u8 main;
};

struct ZK_DESKTOP_REC {
  ZK_DESKTOP_SCREEN screens[16];
  u16 count;
  Rect desktop;     // union of all screens
  Rect mainAvail;
  u8 displayManager;
};
extern ZK_DESKTOP_REC gDESKTOP;

// Depth, code 1 and code 2 of a pixel size; 0 (the three left unchanged)
// for a size the table does not know.
u8 _ZK_DESKTOP_DEPTH_OF(u16 pixelSize, u16* depth, u16* code1, u16* code2);

// Core start-up: clears the record and takes the first snapshot.
void _ZK_DESKTOP_INIT();
void _ZK_DESKTOP_KILL();
void _ZK_DESKTOP_IDLE();
// Takes a new snapshot (written to `ap`); 1 when it differs from the last.
u8 ZK_DESKTOP_CHANGED();
// On activation: a changed snapshot updates the views.
void _ZK_DESKTOP_ACTIVATE();
// Applies the screens to every view and re-lays the docked toolbars.
void ZK_DESKTOP_UPDATE();
// The view's depth from the shallowest screen it covers (0 when it covers
// none, colour flag then unchanged); 1 when the depth changed.
u8 ZK_DESKTOP_APPLY_TO_VIEW(ZK_VIEW* view);
void ZK_DESKTOP_GET_RECT(Rect* out);
u16 ZK_DESKTOP_SCREEN_COUNT();
// The main screen's available area of the last snapshot.
void ZK_DESKTOP_GET_MAIN_AVAIL(Rect* out);
