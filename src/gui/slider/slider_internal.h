// The slider module's own helpers, shared by its files.
#pragma once

#include "gui/slider/slider.h"

struct ZKELEMENT;
struct ZKWIND;

namespace zkslider {

bool Enabled(const ZKELEMENT* e);
// Thumbs of kinds 2 and 3 may be proportional.
bool Proportional(const N_Slider* s);
// Kinds 2 to 5 have no thumb while disabled or with maximum 0.
bool HasThumb(const N_Slider* s);
void ComputeThumb(N_Slider* s);
void Layout(N_Slider* s);
// Marks the thumb for the next idle and reports the change.
void Changed(N_Slider* s, u16 parameter);

// Drawing (each a pass of its own, nothing while the window cannot draw).
void DrawWhole(N_Slider* s);
void DrawThumbOnly(N_Slider* s);
void DrawFocus(N_Slider* s);
void DrawBox(N_Slider* s, const Rect& box, bool pressed);

}  // namespace zkslider

// The window's standard handling of a hit slider.
u32 _N_SL_WINDOW_HIT(ZKWIND* w, ZKELEMENT* e, ZKELEMENT* via);
