// The cursor: set by 'CURS' resource id, the id last set remembered.
//
// Main thread only.
#pragma once

#include "core/base/base.h"

// Cursor ids the GUI layer uses.
enum : u16 {
  CU_ARROW = 2001,
  CU_DRAGGING = 2005,
  CU_DRAG_START = 2007,  // drag start and drag end
  CU_CONTEXT_MENU = 2012,
  CU_TEXT = 1,
  CU_WATCH = 4,
};

// Nothing when the id equals the last one set; 0 and 2001 give the arrow,
// any other id its 'CURS' resource (the arrow when it is missing). The id is
// remembered in every case (also without a GUI, where nothing is shown).
void CU_SET(u16 id);
// The arrow; remembers 0.
void CU_RESET();
u16 CU_GET();
void CU_BUTTON_STATE();
