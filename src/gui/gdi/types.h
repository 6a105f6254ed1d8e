// The drawing layer's small records (point, rectangle, colour: the core's
// `Point`, `Rect` and `RGBColor`) and their canvas forms.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "platform/canvas/canvas.h"

static_assert(sizeof(RGBColor) == sizeof(CV_RGB) && sizeof(Rect) == sizeof(CV_RECT));

inline CV_RECT GDI_CV_RECT(const Rect& r) { return CV_RECT{r.top, r.left, r.bottom, r.right}; }
inline CV_RGB GDI_CV_RGB(const RGBColor& c) { return CV_RGB{c.red, c.green, c.blue}; }
