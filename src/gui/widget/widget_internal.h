// Helpers shared by the widget files.
#pragma once

#include "core/res/res.h"
#include "gui/button/button.h"

namespace zkwidget {

// The frame of an icon or image button for its value and style: pressed
// values raised with two rings (one without colour), value 0 sunken when
// flat, else raised around a sunken ring. With `paintInside` the inside is
// painted (pressed) or erased.
void DrawFrame(ZKELEMENT* e, const ZKGUI_BUT_PASS* p, bool paintInside);
// A width x height rectangle centred in another.
Rect Centred(const Rect& in, i16 width, i16 height);
// Draws a colour icon centred in a rectangle; where it went, when asked.
void PlotCentred(ZKGDI* gdi, const Rect& in, const ZK_CICON* icon, Rect* drawn);
// The messages icon and image buttons answer alike: drawing passes,
// tracking, hit test, blinking, values and layout.
u32 ButtonMessage(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, ZKGUI_BUT_DRAWPROC draw);

}  // namespace zkwidget
