// The LCD module's own helpers, shared by its files.
#pragma once

#include "gui/lc/lc.h"

namespace zklcd {

// Digits, separators and frame from the element rectangle; every digit shows
// the layout's start codes.
void Layout(N_Lcd* s);

// Drawing passes; each runs only while the window may draw (or the drawing
// override is on) and the element is visible.
void DrawWhole(N_Lcd* s);
// The digits whose bit is set in `which` (bit i: digit i).
void DrawDigits(N_Lcd* s, u32 which);
void DrawSeparators(N_Lcd* s);

}  // namespace zklcd
