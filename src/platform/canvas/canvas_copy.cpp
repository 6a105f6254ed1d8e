// Copy-bits: source modes, colourizing, masks and nearest-pixel scaling.
#include "platform/canvas/canvas_internal.h"

using namespace cvi;

namespace {

// Copies a rectangle between canvases, or within one, with nearest-pixel scaling and a choice of
// combining modes. CV_COPY_BITS walks the destination rows, maps each back to a source row and
// lets for_clipped supply the visible spans. Copies that need no colour mixing take shortcuts; the
// rest turn both pixels into colours, combine them with channel_op, weigh them by the mask with
// mix, and convert back to the destination's layout. Source pixels outside the source canvas are
// skipped, leaving the destination as it was.
bool empty(const CV_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Channels run from 0 for black to 65535 for white, so OR is a bitwise AND: a black source gives
// black and a white one leaves d. The caller has already inverted s for the NOT modes.
uint16_t channel_op(uint16_t mode, uint16_t s, uint16_t d) {
  switch (mode & 3) {
    case CV_SRC_OR: return uint16_t(d & s);
    case CV_SRC_XOR: return uint16_t(~(d ^ s));
    case CV_SRC_BIC: return uint16_t(d | uint16_t(~s));
    default: return s;
  }
}

uint16_t mix(uint16_t a, uint16_t b, uint32_t w) {  // a where w = 0, b where w = 65535
  // Adding 32767 rounds to the nearest value: from 0 to 1, w = 32767 gives 0 and w = 32768 gives
  // 1.
  return uint16_t((uint64_t(a) * (65535u - w) + uint64_t(b) * w + 32767u) / 65535u);
}

// Order counts: the same colours at other indexes make the tables differ, since raw indexes are
// copied when this holds.
bool same_table(const CANVAS* a, const CANVAS* b) {
  if (a->ctab.count != b->ctab.count) return false;
  return std::memcmp(a->ctab.colors, b->ctab.colors, sizeof(CV_RGB) * a->ctab.count) == 0;
}

}  // namespace

int CV_COPY_BITS(const CANVAS* src, CANVAS* dst, const CV_RECT& sr, const CV_RECT& dr, uint16_t mode,
                 const CANVAS* mask) {
  if (!src || !dst) return 0;
  // The dither flag is accepted but has no effect on the copy.
  uint16_t m = uint16_t(mode & ~CV_DITHER);
  if (m > CV_NOT_SRC_BIC || empty(sr) || empty(dr)) return 0;
  // The mask is read at source coordinates, so it must cover the whole source rectangle, while the
  // source canvas need not.
  if (mask && (sr.left < 0 || sr.top < 0 || sr.right > mask->width || sr.bottom > mask->height)) return 0;

  // A copy within one canvas reads a snapshot of the source rectangle.
  CANVAS* snap = nullptr;
  int32_t offH = 0, offV = 0;
  const CANVAS* s = src;
  if (src == dst) {
    // Same layout and table, so raw values carry over unchanged. Without the snapshot, overlapping
    // rectangles would read pixels already overwritten.
    snap = CV_NEW(sr.right - sr.left, sr.bottom - sr.top, src->layout, &src->ctab, src->flags);
    if (!snap) return 0;
    for (int32_t y = std::max<int32_t>(sr.top, 0); y < std::min<int32_t>(sr.bottom, src->height); ++y)
      for (int32_t x = std::max<int32_t>(sr.left, 0); x < std::min<int32_t>(sr.right, src->width); ++x)
        write_px(snap, CV_ROW(snap, y - sr.top), x - sr.left, read_px(src, CV_ROW(src, y), x));
    s = snap;
    // Snapshot column 0 is sr.left: with sr.left = 100, source column 120 is read at 20.
    offH = sr.left;
    offV = sr.top;
  }

  const int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  const int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  // Black on white leaves source colours as they are; other pen colours need the mixing step.
  const bool colorize = !(dst->fore.red == 0 && dst->fore.green == 0 && dst->fore.blue == 0) ||
                        !(dst->back.red == 65535 && dst->back.green == 65535 && dst->back.blue == 65535);
  // Moving bytes needs whole-byte pixels, hence depth 8 or more, and for indexed layouts equal
  // tables.
  const bool fast = m == CV_SRC_COPY && !mask && sw == dw && sh == dh && src->layout == dst->layout &&
                    src->depth >= 8 && !colorize && (!is_indexed(src) || same_table(src, dst));
  const size_t bpp = src->depth / 8;
  const bool plain = m == CV_SRC_COPY && !mask && !colorize && !is_indexed(dst);
  const bool direct = plain && src->depth >= 24 && dst->depth >= 24;

  for (int32_t y = std::max<int32_t>(dr.top, 0); y < std::min<int32_t>(dr.bottom, dst->height); ++y) {
    // Doubling 2 rows to 4 maps destination rows 0, 1, 2, 3 to source rows 0, 0, 1, 1. The 64-bit
    // product avoids overflow.
    int32_t sy = sr.top + int32_t(int64_t(y - dr.top) * sh / dh);
    if (sy < 0 || sy >= src->height) continue;
    const uint8_t* srow = CV_ROW(s, sy - offV);
    const uint8_t* mrow = mask ? CV_ROW(mask, sy) : nullptr;
    uint8_t* drow = CV_ROW(dst, y);
    for_clipped(dst, y, dr.left, dr.right, [&](int32_t a, int32_t z) {
      if (fast) {
        // Keep the source columns inside the source buffer.
        int32_t lo = std::max(a, dr.left - sr.left), hi = std::min(z, dr.left - sr.left + src->width);
        // With dr.left = 10 and sr.left = -3, lo becomes 13, the first column that has a source
        // pixel. The range is empty when the span misses the source entirely.
        if (lo < hi)
          std::memmove(drow + bpp * size_t(lo), srow + bpp * size_t(lo - dr.left + sr.left - offH),
                       bpp * size_t(hi - lo));
        return;
      }
      if (direct && sw == dw && is_32(src) && is_32(dst)) {
        // Layouts 6 and 9 are each other's byte order.
        int32_t lo = std::max(a, dr.left - sr.left), hi = std::min(z, dr.left - sr.left + src->width);
        const uint8_t* sp = srow + 4 * size_t(lo - dr.left + sr.left - offH);
        uint8_t* dp = drow + 4 * size_t(lo);
        for (int32_t i = 0; i < hi - lo; ++i) {
          uint32_t w;
          std::memcpy(&w, sp + 4 * size_t(i), 4);
          w = __builtin_bswap32(w);
          std::memcpy(dp + 4 * size_t(i), &w, 4);
        }
        return;
      }
      for (int32_t x = a; x < z; ++x) {
        int32_t sx = sw == dw ? sr.left + (x - dr.left) : sr.left + int32_t(int64_t(x - dr.left) * sw / dw);
        if (sx < 0 || sx >= src->width) continue;
        uint32_t sraw = read_px(s, srow, sx - offH);
        if (direct) {  // 24- and 32-bit values share the 0x(AA)RRGGBB form
          write_px(dst, drow, x, is_32(src) && is_32(dst) ? sraw : sraw & 0xFFFFFF);
          continue;
        }
        CV_RGB sc = CV_RAW_TO_COLOR(s, sraw);
        if (plain) {  // a layout conversion only: the destination is not read
          uint32_t raw = CV_COLOR_TO_RAW(dst, sc);
          // Alpha is carried over from a 32-bit source; other sources leave it 0.
          if (is_32(dst)) raw |= (is_32(src) ? sraw >> 24 : 0) << 24;
          write_px(dst, drow, x, raw);
          continue;
        }
        uint32_t draw = read_px(dst, drow, x);
        CV_RGB dc = CV_RAW_TO_COLOR(dst, draw);
        if (m >= CV_NOT_SRC_COPY) sc = CV_RGB{uint16_t(~sc.red), uint16_t(~sc.green), uint16_t(~sc.blue)};
        // Black source becomes the fore colour and white the back colour. This follows the
        // inversion, so the NOT copy swaps the two.
        if (colorize && (m & 3) == CV_SRC_COPY) {
          sc = CV_RGB{mix(dst->fore.red, dst->back.red, sc.red), mix(dst->fore.green, dst->back.green, sc.green),
                      mix(dst->fore.blue, dst->back.blue, sc.blue)};
        }
        CV_RGB out{channel_op(m, sc.red, dc.red), channel_op(m, sc.green, dc.green), channel_op(m, sc.blue, dc.blue)};
        if (mrow) {
          // A black mask pixel takes the new colour, a white one keeps the old, and values between
          // blend per channel.
          CV_RGB mc = CV_RAW_TO_COLOR(mask, read_px(mask, mrow, sx));
          out = CV_RGB{mix(out.red, dc.red, mc.red), mix(out.green, dc.green, mc.green), mix(out.blue, dc.blue, mc.blue)};
        }
        uint32_t raw = CV_COLOR_TO_RAW(dst, out);
        if (is_32(dst)) {
          // An unmasked plain copy sets alpha from the source; the other modes keep the
          // destination's.
          uint32_t alpha = (m == CV_SRC_COPY && !mask) ? (is_32(src) ? sraw >> 24 : 0) : draw >> 24;
          raw |= alpha << 24;
        }
        write_px(dst, drow, x, raw);
      }
    });
  }
  // Does nothing when no snapshot was made, as snap is then null.
  CV_DISPOSE(&snap);
  return 1;
}
