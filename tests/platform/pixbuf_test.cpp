// Pixel buffers: sizes and refusals, references and the release callback,
// base locks, attachments, the bitmap context over the bytes, and 'v210'
// rows against libswscale on the same 10-bit planes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pixbuf/pixbuf.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

TEST(PixelBuffer, RowBytesAndRefusedSizes) {
  struct Row {
    uint32_t format;
    size_t width, packed;
  };
  const Row rows[] = {
      {PB_FORMAT_2VUY, 720, 1440}, {PB_FORMAT_2VUY, 721, 1444}, {PB_FORMAT_V210, 720, 1920},
      {PB_FORMAT_V210, 1920, 5120}, {PB_FORMAT_V210, 1, 128},   {PB_FORMAT_16_555BE, 3, 6},
      {PB_FORMAT_1_INDEXED, 9, 2},  {PB_FORMAT_24_RGB, 5, 15},  {PB_FORMAT_32_ARGB, 5, 20},
      {PB_FORMAT_2VUY, 0, 0},       {0x12345678, 10, 0},        {PB_FORMAT_32_ARGB, SIZE_MAX / 2, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(PB_FORMAT_ROW_BYTES(r.format, r.width), r.packed) << r.format << " " << r.width;

  struct Bad {
    size_t w, h;
    uint32_t format;
    size_t rowBytes;
    int err;
  };
  const Bad bad[] = {
      {0, 10, PB_FORMAT_32_ARGB, 0, PB_ERR_PARAM},           {10, 0, PB_FORMAT_32_ARGB, 0, PB_ERR_PARAM},
      {10, 10, 0x12345678, 0, PB_ERR_PARAM},                 {720, 2, PB_FORMAT_2VUY, 1439, PB_ERR_PARAM},
      {SIZE_MAX / 2, 1, PB_FORMAT_32_ARGB, 0, PB_ERR_MEMORY}, {1 << 20, SIZE_MAX / 1024, PB_FORMAT_8_GREY, 0, PB_ERR_MEMORY},
  };
  uint8_t bytes[64];
  for (const Bad& b : bad) {
    PB_BUFFER* out = reinterpret_cast<PB_BUFFER*>(1);
    EXPECT_EQ(PB_CREATE(b.w, b.h, b.format, b.rowBytes, &out), b.err);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(PB_CREATE_WITH_BYTES(b.w, b.h, b.format, bytes, b.rowBytes, nullptr, nullptr, &out), b.err);
  }
  PB_BUFFER* out = nullptr;
  EXPECT_EQ(PB_CREATE_WITH_BYTES(4, 4, PB_FORMAT_8_GREY, nullptr, 4, nullptr, nullptr, &out), PB_ERR_PARAM);

  // Buffers of their own round rows up to 16 bytes and start zeroed.
  ASSERT_EQ(PB_CREATE(721, 3, PB_FORMAT_2VUY, 0, &out), PB_OK);
  EXPECT_EQ(PB_GET_ROW_BYTES(out), 1456u);
  const auto* p = static_cast<const uint8_t*>(PB_GET_BASE(out));
  EXPECT_EQ(std::vector<uint8_t>(p, p + 1456 * 3), std::vector<uint8_t>(1456 * 3, 0));
  PB_RELEASE(out);
}

struct Released {
  int calls = 0;
  const void* base = nullptr;
};

void OnRelease(void* refcon, const void* base) {
  auto* r = static_cast<Released*>(refcon);
  r->calls++;
  r->base = base;
}

TEST(PixelBuffer, LastReleaseCallsBackOnceAndAttachmentsOutliveTheBuffer) {
  std::vector<uint8_t> bytes(16 * 4);
  Released r;
  PB_BUFFER* b = nullptr;
  ASSERT_EQ(PB_CREATE_WITH_BYTES(4, 4, PB_FORMAT_32_ARGB, bytes.data(), 16, OnRelease, &r, &b), PB_OK);
  PB_ATTRS_SET(PB_GET_ATTACHMENTS(b), PB_FOURCC("fiel"), "\x02\x01", 2);
  PB_ATTRS* kept = PB_ATTRS_RETAIN(PB_GET_ATTACHMENTS(b));
  PB_COLORSPACE* cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
  PB_SET_COLORSPACE(b, cs);
  PB_COLORSPACE_RELEASE(cs);

  EXPECT_EQ(PB_UNLOCK_BASE(b, 0), PB_ERR_NOT_LOCKED);
  EXPECT_EQ(PB_LOCK_BASE(b, 1), PB_OK);
  EXPECT_EQ(PB_LOCK_BASE(b, 0), PB_OK);
  EXPECT_EQ(PB_LOCK_COUNT(b), 2u);
  EXPECT_EQ(PB_UNLOCK_BASE(b, 0), PB_OK);
  EXPECT_EQ(PB_UNLOCK_BASE(b, 1), PB_OK);
  EXPECT_EQ(PB_UNLOCK_BASE(b, 0), PB_ERR_NOT_LOCKED);

  PB_RETAIN(b);
  PB_RELEASE(b);
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(PB_RETAIN_COUNT(b), 1u);
  PB_RELEASE(b);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.base, bytes.data());

  // The attachment set another holder retained is still whole.
  std::vector<uint8_t> v;
  ASSERT_TRUE(PB_ATTRS_GET(kept, PB_FOURCC("fiel"), &v));
  EXPECT_EQ(v, (std::vector<uint8_t>{2, 1}));
  PB_ATTRS* copy = PB_ATTRS_CREATE();
  PB_ATTRS_COPY(kept, copy);
  PB_ATTRS_REMOVE(kept, PB_FOURCC("fiel"));
  EXPECT_FALSE(PB_ATTRS_GET(kept, PB_FOURCC("fiel"), &v));
  EXPECT_TRUE(PB_ATTRS_GET(copy, PB_FOURCC("fiel"), &v));
  PB_ATTRS_RELEASE(kept);
  PB_ATTRS_RELEASE(copy);
}

TEST(PixelBuffer, BitmapContextDrawsIntoTheBufferBytesAndImagesComposeSourceOver) {
  PB_COLORSPACE* cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
  PB_BUFFER* b = nullptr;
  ASSERT_EQ(PB_CREATE(8, 4, PB_FORMAT_32_ARGB, 0, &b), PB_OK);
  uint8_t* base = static_cast<uint8_t*>(PB_GET_BASE(b));
  const size_t rb = PB_GET_ROW_BYTES(b);
  EXPECT_EQ(PB_BITMAP_CONTEXT_NEW(base, 8, 4, 8, rb, nullptr, 2), nullptr);
  EXPECT_EQ(PB_BITMAP_CONTEXT_NEW(base, 8, 4, 16, rb, cs, 2), nullptr);
  EXPECT_EQ(PB_BITMAP_CONTEXT_NEW(base, 8, 4, 8, rb, cs, 1), nullptr);
  CANVAS* ctx = PB_BITMAP_CONTEXT_NEW(base, 8, 4, 8, rb, cs, 2);
  ASSERT_NE(ctx, nullptr);
  // Smooth coordinates: the bottom row is y 0.
  CV_SM_SET_FILL(ctx, 1, 0, 0, 1);
  CV_SM_FILL_RECT(ctx, 0, 0, 8, 1);
  const uint8_t red[4] = {255, 255, 0, 0};
  EXPECT_EQ(std::memcmp(base + 3 * rb, red, 4), 0);
  EXPECT_EQ(base[2 * rb], 0);

  // A half-transparent premultiplied white over that red row.
  PB_BUFFER* src = nullptr;
  ASSERT_EQ(PB_CREATE(2, 2, PB_FORMAT_32_ARGB, 0, &src), PB_OK);
  auto* s = static_cast<uint8_t*>(PB_GET_BASE(src));
  for (size_t y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memset(s + y * PB_GET_ROW_BYTES(src) + 4 * x, 128, 4);
  EXPECT_EQ(PB_IMAGE_CREATE(src, nullptr), nullptr);
  PB_IMAGE* img = PB_IMAGE_CREATE(src, cs);
  PB_RELEASE(src);  // the image keeps it
  ASSERT_EQ(PB_IMAGE_DRAW(ctx, img, 0, 0, 4, 2), PB_OK);
  // The scaler may round a channel by one.
  const uint8_t mixed[4] = {255, 255, 128, 128};  // 128 + 255 x 127 / 255, then 128 + 0
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(base[3 * rb + k], mixed[k], 1) << k;
    EXPECT_NEAR(base[2 * rb + k], 128, 1) << k;
  }
  EXPECT_EQ(base[1 * rb], 0);          // above the rectangle
  EXPECT_EQ(base[3 * rb + 4 * 4], 255);  // right of it: red as it was
  EXPECT_EQ(base[3 * rb + 4 * 4 + 2], 0);
  PB_IMAGE_RELEASE(img);
  CV_DISPOSE(&ctx);
  PB_RELEASE(b);
  PB_COLORSPACE_RELEASE(cs);
}

// 'v210' rows read and written as the 10-bit planes libswscale converts.
TEST(PixelBuffer, V210RowsMatchSwscaleOnTheSamePlanes) {
  const int w = 20, h = 3;  // not a whole 48-pixel block, not a whole group of 6
  // A 2vuy picture with every byte different.
  std::vector<uint8_t> yuv(size_t(PB_FORMAT_ROW_BYTES(PB_FORMAT_2VUY, w)) * h);
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = uint8_t(16 + (i * 37) % 220);
  const size_t vrb = PB_FORMAT_ROW_BYTES(PB_FORMAT_V210, w);
  std::vector<uint8_t> v210(vrb * h, 0xEE);
  PB_PLANE a{yuv.data(), size_t(2 * w), w, h, PB_FORMAT_2VUY};
  PB_PLANE b{v210.data(), vrb, w, h, PB_FORMAT_V210};
  const CV_RECT all{0, 0, int16_t(h), int16_t(w)};
  ASSERT_EQ(PB_SCALE(a, all, b, all), PB_OK);

  // swscale's own 10-bit planes of the same picture.
  std::vector<uint16_t> y(size_t(w) * h), u(size_t(w / 2) * h), v(size_t(w / 2) * h);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_YUV422P10LE, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  const uint8_t* sd[4] = {yuv.data()};
  int ss[4] = {2 * w};
  uint8_t* dd[4] = {reinterpret_cast<uint8_t*>(y.data()), reinterpret_cast<uint8_t*>(u.data()),
                    reinterpret_cast<uint8_t*>(v.data())};
  int ds[4] = {2 * w, w, w};
  sws_scale(c, sd, ss, 0, h, dd, ds);
  sws_freeContext(c);
  // Group by group: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = v210.data() + size_t(r) * vrb;
    std::vector<uint16_t> s;
    for (int k = 0; k < 16; ++k) {
      uint32_t word;
      std::memcpy(&word, row + 4 * k, 4);
      s.push_back(word & 0x3FF), s.push_back((word >> 10) & 0x3FF), s.push_back((word >> 20) & 0x3FF);
    }
    for (int x = 0; x < w; ++x) {
      const int g = x / 6, i = x % 6;
      static const int kY[6] = {1, 3, 5, 7, 9, 11};
      EXPECT_EQ(s[size_t(12 * g + kY[i])], y[size_t(r * w + x)]) << r << "," << x;
    }
    for (int x = 0; x < w / 2; ++x) {
      const int g = x / 3, i = x % 3;
      static const int kU[3] = {0, 4, 8}, kV[3] = {2, 6, 10};
      EXPECT_EQ(s[size_t(12 * g + kU[i])], u[size_t(r * w / 2 + x)]);
      EXPECT_EQ(s[size_t(12 * g + kV[i])], v[size_t(r * w / 2 + x)]);
    }
  }

  // And back: v210 to 2vuy equals swscale's 10-bit planes to 2vuy.
  std::vector<uint8_t> back(yuv.size()), ref(yuv.size());
  PB_PLANE c2{back.data(), size_t(2 * w), w, h, PB_FORMAT_2VUY};
  ASSERT_EQ(PB_SCALE(b, all, c2, all), PB_OK);
  c = sws_getContext(w, h, AV_PIX_FMT_YUV422P10LE, w, h, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* sd2[4] = {dd[0], dd[1], dd[2]};
  uint8_t* dd2[4] = {ref.data()};
  int ds2[4] = {2 * w};
  sws_scale(c, sd2, ds, 0, h, dd2, ds2);
  sws_freeContext(c);
  EXPECT_EQ(back, ref);

  // Rectangles outside a plane and formats without a converter are refused.
  EXPECT_EQ(PB_SCALE(a, CV_RECT{0, 0, int16_t(h + 1), int16_t(w)}, b, all), PB_ERR_PARAM);
  EXPECT_EQ(PB_SCALE(a, CV_RECT{0, 4, int16_t(h), 4}, b, all), PB_ERR_PARAM);
  PB_PLANE idx{yuv.data(), size_t(w), w, h, PB_FORMAT_8_INDEXED};
  EXPECT_EQ(PB_SCALE(idx, all, b, all), PB_ERR_UNSUPPORTED);
}

}  // namespace
