// The VU meter module's own helpers, shared by its files.
#pragma once

#include "gui/vu/vu.h"

namespace zkvu {

// Rectangles, scale maximum and peak cap from the element rectangle.
void Layout(N_VuMeter* m);

// Draws the meter when its window may draw: everything (full), else the
// segments between the drawn and the shown level, the peak line, or the
// needle.
void Draw(N_VuMeter* m, bool full);

// Renders the analog scale picture into the background context.
void RenderScale(N_VuMeter* m);

// The scale maximum: limit 3, else limit 2, else limit 1.
u32 Maximum(const N_VuMeter* m);

}  // namespace zkvu
