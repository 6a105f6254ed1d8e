// Smooth mode: anti-aliased, alpha-blended shapes on the same canvas, made
// from one coverage rasterizer for paths of straight edges.
#include <cmath>
#include <optional>

#include "platform/canvas/canvas_internal.h"

using namespace cvi;

namespace {

constexpr int kSubRows = 4;  // vertical samples a pixel row with antialiasing

struct Edge {
  double x0, y0, x1, y1;  // device pixels, y downward
};

void reset(CANVAS* c) {
  CV_SM_STATE& s = c->sm;
  s = CV_SM_STATE{};
  s.fill[3] = s.stroke[3] = 1.0f;
  s.lineWidth = 1.0f;
  s.antialias = true;
  int32_t t, l, b, r;
  if (!clip_box(c, t, l, b, r)) { t = l = b = r = 0; }
  // The clip in smooth coordinates (y upward).
  s.clip[0] = float(l);
  s.clip[1] = float(c->height - b);
  s.clip[2] = float(r);
  s.clip[3] = float(c->height - t);
  c->smStack.clear();
}

// Adds a closed contour of points given in smooth coordinates.
void add_contour(const CANVAS* c, std::vector<Edge>& edges, const std::vector<double>& xy) {
  size_t n = xy.size() / 2;
  if (n < 2) return;
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n;
    double ax = xy[2 * i] + c->sm.tx, ay = c->height - (xy[2 * i + 1] + c->sm.ty);
    double bx = xy[2 * j] + c->sm.tx, by = c->height - (xy[2 * j + 1] + c->sm.ty);
    if (ay != by) edges.push_back(Edge{ax, ay, bx, by});
  }
}

// Adds coverage w over [xa, xb) to a row, with partial pixels at the ends.
void add_cover(std::vector<float>& cov, double xa, double xb, float w, int32_t& lo, int32_t& hi) {
  int32_t n = int32_t(cov.size());
  xa = std::max(xa, 0.0);
  xb = std::min(xb, double(n));
  if (xa >= xb) return;
  int32_t ia = int32_t(xa), ib = int32_t(xb);
  lo = std::min(lo, ia);
  hi = std::max(hi, std::min(ib, n - 1));
  if (ia == ib) { cov[ia] += float(xb - xa) * w; return; }
  cov[ia] += float(ia + 1 - xa) * w;
  for (int32_t x = ia + 1; x < ib; ++x) cov[x] += w;
  if (ib < n) cov[ib] += float(xb - ib) * w;
}

void blend_pixel(CANVAS* c, uint8_t* row, int32_t x, float a, const float* col) {
  uint32_t raw = read_px(c, row, x);
  CV_RGB d = CV_RAW_TO_COLOR(c, raw);
  float dc[3] = {d.red / 65535.0f, d.green / 65535.0f, d.blue / 65535.0f};
  float out[3];
  for (int k = 0; k < 3; ++k) {
    float s = c->sm.difference ? std::fabs(dc[k] - col[k]) : col[k];
    out[k] = s * a + dc[k] * (1.0f - a);
  }
  auto ch = [](float v) { return uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)); };
  uint32_t v = CV_COLOR_TO_RAW(c, CV_RGB{ch(out[0]), ch(out[1]), ch(out[2])});
  if (is_32(c)) {
    uint32_t da = raw >> 24;
    if (c->flags & CV_FLAG_ALPHA) da = uint32_t(std::lround((a + (da / 255.0f) * (1.0f - a)) * 255.0f));
    v |= (da & 0xFF) << 24;
  }
  write_px(c, row, x, v);
}

// Where a pixel is covered whole, a fill's blend depends on each channel's
// old value alone: three tables of the 256 results (and one for the alpha
// byte), made with blend_pixel's own arithmetic so that the pixels come out
// the same, stand in for it on the 24- and 32-bit layouts.
struct FullCover {
  uint8_t ch[3][256];
  uint8_t alpha[256];
  FullCover(const CANVAS* c, float a, const float* col) {
    for (int k = 0; k < 3; ++k)
      for (uint32_t x = 0; x < 256; ++x) {
        const float dc = float(uint16_t(x * 257u)) / 65535.0f;
        const float s = c->sm.difference ? std::fabs(dc - col[k]) : col[k];
        const float out = s * a + dc * (1.0f - a);
        ch[k][x] = uint8_t(uint16_t(std::lround(std::clamp(out, 0.0f, 1.0f) * 65535.0f)) >> 8);
      }
    for (uint32_t da = 0; da < 256; ++da)
      alpha[da] = (c->flags & CV_FLAG_ALPHA) ? uint8_t(uint32_t(std::lround((a + (da / 255.0f) * (1.0f - a)) * 255.0f)) & 0xFF)
                                            : uint8_t(da);
  }
  void blend(CANVAS* c, uint8_t* row, int32_t x) const {
    uint8_t* p = row + 4 * size_t(x);
    if (c->layout == 9) {  // blue, green, red, alpha in memory
      p[0] = ch[2][p[0]], p[1] = ch[1][p[1]], p[2] = ch[0][p[2]], p[3] = alpha[p[3]];
      return;
    }
    if (c->layout == 6) {  // alpha, red, green, blue
      p[0] = alpha[p[0]], p[1] = ch[0][p[1]], p[2] = ch[1][p[2]], p[3] = ch[2][p[3]];
      return;
    }
    const uint32_t raw = read_px(c, row, x);
    uint32_t v = (uint32_t(ch[0][(raw >> 16) & 0xFF]) << 16) | (uint32_t(ch[1][(raw >> 8) & 0xFF]) << 8) |
                 ch[2][raw & 0xFF];
    if (is_32(c)) v |= uint32_t(alpha[raw >> 24]) << 24;
    write_px(c, row, x, v);
  }
};

// The tables of the last fill on this thread are kept: text and cell boxes
// are filled many times over in one colour.
const FullCover& FullCoverOf(const CANVAS* c, const float* col) {
  struct Kept {
    float col[4];
    bool difference, alpha;
    std::optional<FullCover> tables;
  };
  thread_local Kept kept{};
  const bool alpha = (c->flags & CV_FLAG_ALPHA) != 0;
  if (!kept.tables || std::memcmp(kept.col, col, sizeof kept.col) != 0 || kept.difference != c->sm.difference ||
      kept.alpha != alpha) {
    std::memcpy(kept.col, col, sizeof kept.col);
    kept.difference = c->sm.difference;
    kept.alpha = alpha;
    kept.tables.emplace(c, col[3], col);
  }
  return *kept.tables;
}

// Fills the edges with a colour, nonzero winding rule.
void fill(CANVAS* c, const std::vector<Edge>& edges, const float* col) {
  if (edges.empty() || col[3] <= 0.0f) return;
  const CV_SM_STATE& s = c->sm;
  // The smooth clip in device pixels: those whose centre lies inside it.
  int32_t cl = int32_t(std::ceil(s.clip[0] - 0.5)), cr = int32_t(std::ceil(s.clip[2] - 0.5));
  int32_t ct = int32_t(std::ceil(c->height - s.clip[3] - 0.5)), cb = int32_t(std::ceil(c->height - s.clip[1] - 0.5));
  double ymin = 1e30, ymax = -1e30;
  for (const Edge& e : edges) { ymin = std::min({ymin, e.y0, e.y1}); ymax = std::max({ymax, e.y0, e.y1}); }
  int32_t top = std::max({int32_t(std::floor(ymin)), ct, 0});
  int32_t bottom = std::min({int32_t(std::ceil(ymax)), cb, c->height});
  const int subs = s.antialias ? kSubRows : 1;
  const float w = 1.0f / float(subs);
  std::vector<float> cov(size_t(c->width) + 1, 0.0f);
  std::vector<std::pair<double, int>> xs;
  const bool direct = c->layout >= 6 && c->layout <= 9;
  const FullCover* full = nullptr;
  for (int32_t y = top; y < bottom; ++y) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int k = 0; k < subs; ++k) {
      double sy = y + (k + 0.5) / subs;
      xs.clear();
      for (const Edge& e : edges) {
        double y0 = std::min(e.y0, e.y1), y1 = std::max(e.y0, e.y1);
        if (sy < y0 || sy >= y1) continue;
        double x = e.x0 + (sy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
        xs.push_back({x, e.y1 > e.y0 ? 1 : -1});
      }
      std::sort(xs.begin(), xs.end());
      int wind = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        wind += xs[i].second;
        if (wind == 0) continue;
        double xa = xs[i].first, xb = xs[i + 1].first;
        if (s.antialias) {
          add_cover(cov, xa, xb, w, lo, hi);
        } else {  // pixels whose centre lies inside
          add_cover(cov, std::ceil(xa - 0.5), std::ceil(xb - 0.5), 1.0f, lo, hi);
        }
      }
    }
    if (hi < 0) continue;
    uint8_t* row = CV_ROW(c, y);
    for_clipped(c, y, std::max(lo, cl), std::min(hi + 1, cr), [&](int32_t a, int32_t z) {
      for (int32_t x = a; x < z; ++x) {
        float cv = std::min(cov[x], 1.0f);
        if (cv >= 1.0f && direct) {
          if (!full) full = &FullCoverOf(c, col);
          full->blend(c, row, x);
        } else if (cv > 0.0f) {
          blend_pixel(c, row, x, cv * col[3], col);
        }
      }
    });
    std::fill(cov.begin() + std::max(lo, 0), cov.begin() + std::min<int32_t>(hi + 2, int32_t(cov.size())), 0.0f);
  }
}

std::vector<double> rect_pts(double x, double y, double w, double h, bool reverse) {
  if (reverse) return {x, y, x, y + h, x + w, y + h, x + w, y};
  return {x, y, x + w, y, x + w, y + h, x, y + h};
}

std::vector<double> ellipse_pts(double x, double y, double w, double h, bool reverse) {
  double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
  int n = std::clamp(int(std::ceil(M_PI * (rx + ry))), 16, 720);
  std::vector<double> p;
  p.reserve(size_t(2 * n));
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * (reverse ? n - i : i) / n;
    p.push_back(cx + rx * std::cos(t));
    p.push_back(cy + ry * std::sin(t));
  }
  return p;
}

using Shape = std::vector<double> (*)(double, double, double, double, bool);

void fill_shape(CANVAS* c, float x, float y, float w, float h, Shape shape) {
  if (!c || !c->smooth || w <= 0 || h <= 0) return;
  std::vector<Edge> e;
  add_contour(c, e, shape(x, y, w, h, false));
  fill(c, e, c->sm.fill);
}

// The ring between a shape grown and shrunk by half the line width; the
// inner contour runs the other way, so the nonzero rule leaves it open.
void stroke_ring(CANVAS* c, float x, float y, float w, float h, Shape shape) {
  if (!c || !c->smooth || w < 0 || h < 0) return;
  double lw = c->sm.lineWidth, hw = lw / 2;
  std::vector<Edge> e;
  add_contour(c, e, shape(x - hw, y - hw, w + lw, h + lw, false));
  if (w > lw && h > lw) add_contour(c, e, shape(x + hw, y + hw, w - lw, h - lw, true));
  fill(c, e, c->sm.stroke);
}

}  // namespace

void CV_SET_SMOOTH(CANVAS* c, bool on) {
  if (!c) return;
  c->smooth = on;
  reset(c);
}

void CV_SM_SAVE(CANVAS* c) { if (c && c->smooth) c->smStack.push_back(c->sm); }
void CV_SM_RESTORE(CANVAS* c) {
  if (!c || !c->smooth || c->smStack.empty()) return;
  c->sm = c->smStack.back();
  c->smStack.pop_back();
}
void CV_SM_TRANSLATE(CANVAS* c, float dx, float dy) {
  if (c && c->smooth) { c->sm.tx += dx; c->sm.ty += dy; }
}
void CV_SM_SET_ANTIALIAS(CANVAS* c, bool on) { if (c && c->smooth) c->sm.antialias = on; }
void CV_SM_SET_FILL(CANVAS* c, float r, float g, float b, float a) {
  if (c && c->smooth) { c->sm.fill[0] = r; c->sm.fill[1] = g; c->sm.fill[2] = b; c->sm.fill[3] = std::clamp(a, 0.0f, 1.0f); }
}
void CV_SM_SET_STROKE(CANVAS* c, float r, float g, float b, float a) {
  if (c && c->smooth) { c->sm.stroke[0] = r; c->sm.stroke[1] = g; c->sm.stroke[2] = b; c->sm.stroke[3] = std::clamp(a, 0.0f, 1.0f); }
}
void CV_SM_SET_LINE_WIDTH(CANVAS* c, float width) { if (c && c->smooth) c->sm.lineWidth = std::max(width, 0.0f); }
void CV_SM_SET_DIFFERENCE(CANVAS* c, bool on) { if (c && c->smooth) c->sm.difference = on; }

void CV_SM_CLIP_RECT(CANVAS* c, float x, float y, float w, float h) {
  if (!c || !c->smooth) return;
  float x0 = x + c->sm.tx, y0 = y + c->sm.ty;
  float* k = c->sm.clip;
  k[0] = std::max(k[0], x0);
  k[1] = std::max(k[1], y0);
  k[2] = std::min(k[2], x0 + w);
  k[3] = std::min(k[3], y0 + h);
  if (k[2] < k[0]) k[2] = k[0];
  if (k[3] < k[1]) k[3] = k[1];
}

void CV_SM_FILL_RECT(CANVAS* c, float x, float y, float w, float h) { fill_shape(c, x, y, w, h, rect_pts); }

void CV_SM_STROKE_RECT(CANVAS* c, float x, float y, float w, float h) { stroke_ring(c, x, y, w, h, rect_pts); }

void CV_SM_FILL_ELLIPSE(CANVAS* c, float x, float y, float w, float h) { fill_shape(c, x, y, w, h, ellipse_pts); }

void CV_SM_STROKE_ELLIPSE(CANVAS* c, float x, float y, float w, float h) { stroke_ring(c, x, y, w, h, ellipse_pts); }

void CV_SM_FILL_PATH(CANVAS* c, const float* xy, int count) {
  if (!c || !c->smooth || !xy || count < 3) return;
  std::vector<double> p(xy, xy + 2 * count);
  std::vector<Edge> e;
  add_contour(c, e, p);
  fill(c, e, c->sm.fill);
}

void CV_SM_STROKE_LINES(CANVAS* c, const float* xy, int count) {
  if (!c || !c->smooth || !xy || count < 2) return;
  double hw = c->sm.lineWidth / 2;
  std::vector<Edge> e;
  for (int i = 0; i + 1 < count; ++i) {
    double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * i + 2], by = xy[2 * i + 3];
    double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    if (len == 0) continue;
    // Left normal: every quad turns the same way, so the nonzero rule paints
    // the union of the segments once.
    double nx = -dy / len * hw, ny = dx / len * hw;
    add_contour(c, e, {ax - nx, ay - ny, bx - nx, by - ny, bx + nx, by + ny, ax + nx, ay + ny});
  }
  fill(c, e, c->sm.stroke);
}
