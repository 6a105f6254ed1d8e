// Lines and shapes, plain and smooth.
#include "gui/drw/drw.h"

namespace {

// Sends lines and shapes either to the smooth context, when the context has one, or to the plain
// port; with neither, nothing is drawn. Smooth calls take rectangles and points flipped to a
// bottom-up y axis, while the port gets the original coordinates. The pen position lives in the
// context and is shared by both ways, so moving must come before drawing a line. Shapes leave it
// unchanged.
f32 flip(const ZKGDI* g, i32 v) { return f32(g->bounds.bottom - v - 1); }

DRW_CGRECT cg_rect(const ZKGDI* g, const Rect* r) {
  DRW_CGRECT c;
  DRW_RECT_TO_CGRECT(g, r, &c);
  return c;
}

// After a smooth shape the smooth pen is back at the context's pen: the pen
// position is kept in the context, so nothing moves it.

}  // namespace

// The size is one less because it spans from the first pixel to the last. With B 100, rows 30 to
// 50 give y 50 and h 19, so the top is 69, the same value flip gives for row 30.
void DRW_RECT_TO_CGRECT(const ZKGDI* gdi, const Rect* r, DRW_CGRECT* out) {
  if (!r || !out) return;
  out->x = r->left;
  out->y = gdi ? f32(gdi->bounds.bottom - r->bottom) : f32(r->top);
  out->w = f32(r->right - r->left - 1);
  out->h = f32(r->bottom - r->top - 1);
}

void DRW_RECT_TO_HIRECT(const ZKGDI*, const Rect* r, DRW_CGRECT* out) {
  if (!r || !out) return;
  *out = DRW_CGRECT{f32(r->left), f32(r->top), f32(r->right - r->left - 1), f32(r->bottom - r->top - 1)};
}

void DRW_MOVETO(ZKGDI* gdi, i16 h, i16 v) {
  if (_GDI_CHECKGDI(&gdi)) return;
  // The port's pen is moved as well, since a plain line starts there and not at penPos.
  if (gdi->port) CV_MOVE_TO(gdi->port, h, v);
  gdi->penPos = Point{v, h};
}

void DRW_LINETO(ZKGDI* gdi, i16 h, i16 v) {
  if (_GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    const f32 xy[4] = {f32(gdi->penPos.h), flip(gdi, gdi->penPos.v), f32(h), flip(gdi, v)};
    CV_SM_STROKE_LINES(gdi->cg, xy, 2);
    // The smooth stroke does not use the port's pen, so it is moved by hand to keep step with
    // penPos.
    CV_MOVE_TO(gdi->port, h, v);
  } else if (gdi->port) {
    CV_LINE_TO(gdi->port, h, v);
  }
  gdi->penPos = Point{v, h};
}

void DRW_FRAME_RECT(ZKGDI* gdi, const Rect* r) {
  if (!r || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    DRW_CGRECT c = cg_rect(gdi, r);
    CV_SM_STROKE_RECT(gdi->cg, c.x, c.y, c.w, c.h);
  } else if (gdi->port) {
    CV_FRAME_RECT(gdi->port, GDI_CV_RECT(*r));
  }
}

void DRW_FRAME_OVAL(ZKGDI* gdi, const Rect* r) {
  if (!r || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    DRW_CGRECT c = cg_rect(gdi, r);
    CV_SM_STROKE_ELLIPSE(gdi->cg, c.x, c.y, c.w, c.h);
  } else if (gdi->port) {
    CV_FRAME_OVAL(gdi->port, GDI_CV_RECT(*r));
  }
}

void DRW_PAINT_RECT(ZKGDI* gdi, const Rect* r) {
  if (!r || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    DRW_CGRECT c = cg_rect(gdi, r);
    CV_SM_FILL_RECT(gdi->cg, c.x, c.y, c.w, c.h);
  } else if (gdi->port) {
    CV_PAINT_RECT(gdi->port, GDI_CV_RECT(*r));
  }
}

void DRW_PAINT_OVAL(ZKGDI* gdi, const Rect* r) {
  if (!r || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    DRW_CGRECT c = cg_rect(gdi, r);
    CV_SM_FILL_ELLIPSE(gdi->cg, c.x, c.y, c.w, c.h);
  } else if (gdi->port) {
    CV_PAINT_OVAL(gdi->port, GDI_CV_RECT(*r));
  }
}

void DRW_PAINT_POLYPOINT(ZKGDI* gdi, const Point* points, i16 count) {
  // The limit of 30 matches both local arrays, 60 floats and 30 points; raise them together.
  if (!points || count < 1 || count > 30 || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    f32 xy[60];
    for (i16 i = 0; i < count; ++i) {
      xy[2 * i] = points[i].h;
      xy[2 * i + 1] = flip(gdi, points[i].v);
    }
    CV_SM_FILL_PATH(gdi->cg, xy, count);
  } else if (gdi->port) {
    CV_POINT p[30];
    for (i16 i = 0; i < count; ++i) p[i] = CV_POINT{points[i].v, points[i].h};
    // Plain drawing outlines the polygon as well as filling it; smooth drawing only fills.
    CV_FRAME_POLY(gdi->port, p, count);
    CV_PAINT_POLY(gdi->port, p, count);
  }
}

void DRW_INVERT_RECT(ZKGDI* gdi, const Rect* r) {
  if (!r || _GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    DRW_CGRECT c = cg_rect(gdi, r);
    CV_SM_SAVE(gdi->cg);
    // White in difference mode turns each channel into one minus itself, so 0.25 becomes 0.75.
    // Save and restore keep the fill and the mode from reaching later drawing.
    CV_SM_SET_FILL(gdi->cg, 1, 1, 1, 1);
    CV_SM_SET_DIFFERENCE(gdi->cg, true);
    CV_SM_FILL_RECT(gdi->cg, c.x, c.y, c.w, c.h);
    CV_SM_RESTORE(gdi->cg);
  } else if (CANVAS* p = gdi->port) {
    // The inversion runs as black on white whatever colours are selected, so they are read first
    // and put back afterwards.
    CV_RGB fore = p->fore, back = p->back;
    CV_SET_FORE(p, CV_RGB{0, 0, 0});
    CV_SET_BACK(p, CV_RGB{65535, 65535, 65535});
    CV_INVERT_RECT(p, GDI_CV_RECT(*r));
    CV_SET_FORE(p, fore);
    CV_SET_BACK(p, back);
  }
}
