// A drawing context over a 32-bit canvas, and the pen set for the GUI tests.
#pragma once

#include <gtest/gtest.h>

#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"

namespace zktest {

// Makes the drawing lock and the standard pens once, with a known hilite.
inline void PensUp() {
  static bool up = [] {
    ap.colors[9] = RGBColor{0x1111, 0x2222, 0xEEEE};
    _ZK_PEN_INIT();
    return true;
  }();
  (void)up;
}

struct TestGdi {
  CANVAS* canvas;
  ZKGDI gdi{};
  explicit TestGdi(int w = 8, int h = 8, uint16_t layout = 9) {
    PensUp();
    canvas = CV_NEW(w, h, layout);
    gdi.port = canvas;
    gdi.bounds = Rect{0, 0, i16(h), i16(w)};
    _GDI_INIT(&gdi);
  }
  ~TestGdi() {
    _GDI_KILL(&gdi);
    CV_DISPOSE(&canvas);
  }
  ZKGDI* operator&() { return &gdi; }
  CV_RGB at(int h, int v) const {
    CV_RGB p{};
    CV_GET_PIXEL(canvas, h, v, &p);
    return p;
  }
};

inline bool Same(const CV_RGB& a, const CV_RGB& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace zktest
