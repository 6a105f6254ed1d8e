// Drawing contexts over pixel buffers: the colour-space look-ups and the
// fits, refused sizes, the rows a context makes, disposing what was not made
// here, '2vuy' bars drawn into RGB as libswscale draws them, and a pixel
// buffer taken over and kept after the first context is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/def/def.h"
#include "gui/offscreen/offscreen.h"
#include "media/qtgdi/qtgdi.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

std::string Name(const ZK_GDI_COLORSPACE* row) { return std::string(reinterpret_cast<const char*>(row->name) + 1, row->name[0]); }

class QtGdi : public ::testing::Test {
 protected:
  void SetUp() override {
    ZK_QT_GDI_INIT();
    ASSERT_TRUE(MEM_OBJ_POOL_CREATE(&pool));
  }
  void TearDown() override { MEM_OBJ_POOL_DISPOSE(&pool); }
  MEM_OBJ_POOL_REC pool{};
};

TEST_F(QtGdi, LookUpsAndFits) {
  struct Look {
    u32 id, format;
    u32 row;  // 0: none
    const char* name;
  };
  const Look looks[] = {
      {0, PB_FORMAT_2VUY, 10, "YUV8"}, {0, 32, 6, "RGB"},  {13, 0, 0, ""},          {12, 0, 12, "YUV10"},
      {7, 0, 7, "RGB+A"},             {0, 0, 0, ""},       {0, PB_FORMAT_V210, 12, "YUV10"}, {8, 0, 8, ""},
  };
  for (const Look& l : looks) {
    const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(l.id, l.format);
    if (!l.row) {
      EXPECT_EQ(row, nullptr) << l.id;
      continue;
    }
    ASSERT_NE(row, nullptr) << l.id;
    EXPECT_EQ(row->id, l.row);
    EXPECT_EQ(Name(row), l.name);
  }

  struct Fit {
    i16 sw, sh, dw, dh;
    Rect expect;
  };
  const Fit fits[] = {
      {1920, 1080, 720, 576, {85, 0, 490, 720}},
      {1440, 1080, 720, 576, {18, 0, 558, 720}},  // before the 16:9 correction of a blit
      {720, 576, 1920, 1080, {0, 285, 1080, 1635}},
      {720, 576, 720, 576, {0, 0, 576, 720}},
      {0, 1080, 720, 576, {0, 0, 0, 0}},  // empty source
      {1920, 1080, 720, 0, {0, 0, 0, 0}},  // empty destination
      {1920, 0, 0, 576, {0, 0, 0, 0}},
  };
  for (const Fit& f : fits) {
    Rect r{-1, -1, -1, -1};
    ZK_QT_GDI_CALC_RECT(ZK_QT_GDI_POINT(0, 0), ZK_QT_GDI_POINT(f.sh, f.sw), ZK_QT_GDI_POINT(0, 0),
                        ZK_QT_GDI_POINT(f.dh, f.dw), &r);
    EXPECT_EQ(std::vector<i16>({r.top, r.left, r.bottom, r.right}),
              std::vector<i16>({f.expect.top, f.expect.left, f.expect.bottom, f.expect.right}))
        << f.sw << "x" << f.sh << " into " << f.dw << "x" << f.dh;
  }
}

// The data descriptions' text form names colour spaces from the table once
// the bridge has started.
TEST_F(QtGdi, DescriptionsNameTheirColourSpace) {
  struct Case {
    u32 cs;
    const char* part;
  };
  const Case cases[] = {{10, " * 576 YUV8 '"}, {12, " * 576 YUV10 '"}, {7, " * 576 RGB+A '"}, {999, " * 576 '"}};
  for (const Case& c : cases) {
    _DEF_DATADESCRIPTION_ d{};
    DEF_DATADESCRIPTION_INIT(&d, FOURCC("muxd"), FOURCC("dv25"), FOURCC("sd50"), DEF_DD_VIDEO);
    d.width = 720, d.height = 576, d.colourSpace = c.cs;
    Str255 out;
    DEF_DATADESCRIPTION_TOSTRING(&d, out);
    const std::string text(reinterpret_cast<const char*>(out) + 1, out[0]);
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
  }
}

// A source of one colour blitted into a black 720x576 RGB picture: the rows
// it covers are the fitted rectangle.
TEST_F(QtGdi, BlitsFitAndCentreAnamorphicPicturesOnTheSameMiddleLine) {
  struct Case {
    i32 w, h;
    u32 cs, flags;
    i16 top, bottom;
  };
  const Case cases[] = {
      {1920, 1080, 7, 0, 85, 490},                  // pixel copy
      {1920, 1080, 7, ZK_QT_GDI_BITMAP, 85, 490},   // bitmap contexts on both sides
      {1920, 1080, 6, ZK_QT_GDI_BITMAP, 85, 490},   // "RGB": the alpha byte does not count
      {1920, 1080, 10, 0, 85, 490},                 // through the scaler
      {1440, 1080, 10, 0, 85, 491},                 // 720x540, then 16:9: 405 and a bit, middle line 288
      {960, 720, 7, 0, 85, 491},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " cs " << c.cs << " flags " << c.flags);
    ZK_QT_GDI* src = ZK_QT_GDI_NEW(nullptr, c.w, c.h, c.cs, 0, c.flags | ZK_QT_GDI_NO_CLEAR, 0, 0, &pool);
    ZK_QT_GDI* dst = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, c.flags, 0, 0, &pool);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    // White: ARGB 255s ("RGB" with alpha 0), or 2vuy Cb 128 Y 235.
    for (i32 v = 0; v < c.h; ++v) {
      u8* row = src->gdi.base + size_t(v) * src->gdi.rowBytes;
      for (i32 x = 0; x < c.w; ++x) {
        if (c.cs == 10) row[2 * x] = 128, row[2 * x + 1] = 235;
        else std::memset(row + 4 * x, 255, 4);
        if (c.cs == 6) row[4 * x] = 0;
      }
    }
    EXPECT_EQ(ZK_QT_GDI_BLIT(&src->gdi, &dst->gdi, nullptr, nullptr), 1);
    for (i16 v : {i16(c.top - 1), c.top, i16((c.top + c.bottom) / 2), i16(c.bottom - 1), c.bottom}) {
      const u8* p = dst->gdi.base + size_t(v) * dst->gdi.rowBytes + 4 * 360;
      const bool inside = v >= c.top && v < c.bottom;
      EXPECT_EQ(p[2] > 200, inside) << "row " << v << " red " << int(p[2]);
    }
    ZK_QT_GDI_DISPOSE(&src->gdi);
    ZK_QT_GDI_DISPOSE(&dst->gdi);
  }
  EXPECT_EQ(pool.inUseCount, 0u);
}

// A source rectangle picks the part of the picture, on every path.
TEST_F(QtGdi, BlitsTheSourceRectangleOnly) {
  for (u32 flags : {0u, u32(ZK_QT_GDI_BITMAP)}) {
    SCOPED_TRACE(flags);
    ZK_QT_GDI* src = ZK_QT_GDI_NEW(nullptr, 800, 600, 7, 0, flags, 0, 0, &pool);
    ZK_QT_GDI* dst = ZK_QT_GDI_NEW(nullptr, 720, 576, 7, 0, flags, 0, 0, &pool);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    for (int v = 0; v < 600; ++v) std::memset(src->gdi.base + size_t(v) * src->gdi.rowBytes, 255, 400 * 4);
    // The white left half, 400x600, fits as 384x576 from h 168.
    const Rect left{0, 0, 600, 400};
    ZK_QT_GDI_BLIT(&src->gdi, &dst->gdi, &left, nullptr);
    const u8* row = dst->gdi.base + size_t(288) * dst->gdi.rowBytes;
    for (int h : {170, 300, 456, 549}) EXPECT_EQ(row[4 * h + 2], 255) << h;
    EXPECT_EQ(row[4 * 160 + 2], 0);
    EXPECT_EQ(row[4 * 560 + 2], 0);
    ZK_QT_GDI_DISPOSE(&src->gdi);
    ZK_QT_GDI_DISPOSE(&dst->gdi);
  }
}

TEST_F(QtGdi, RefusedSizesAllocateNothingAndRowsDefaultToThePackedRow) {
  struct Bad {
    i32 w, h;
    u32 cs;
    size_t rowBytes;
  };
  const Bad bad[] = {{0, 576, 6, 0}, {720, 0, 6, 0},    {-720, 576, 6, 0}, {720, 576, 13, 0},
                     {720, 576, 0, 0}, {40000, 2, 6, 0}, {720, 576, 10, 1439}};
  for (const Bad& b : bad) {
    ZK_QT_GDI rec{};
    EXPECT_EQ(ZK_QT_GDI_NEW(&rec, b.w, b.h, b.cs, 0, 0, b.rowBytes, 0, &pool), nullptr) << b.w << "x" << b.h;
    EXPECT_EQ(ZK_QT_GDI_NEW(nullptr, b.w, b.h, b.cs, 0, 0, b.rowBytes, 0, &pool), nullptr);
  }
  EXPECT_EQ(pool.inUseCount, 0u);

  struct Row {
    u32 cs;
    i32 w;
    u32 rowBytes;
    u16 layout, depth, flags;
  };
  // A codec writing whole rows of '2vuy' or 'v210' stays inside them.
  const Row rows[] = {
      {10, 721, 1444, 14, 24, GDI_FLAG_COLOR | GDI_FLAG_OFFSCREEN},
      {12, 720, 1920, 16, 24, GDI_FLAG_COLOR | GDI_FLAG_OFFSCREEN},
      {5, 3, 6, 4, 16, GDI_FLAG_COLOR | GDI_FLAG_OFFSCREEN},
      {6, 5, 20, 6, 24, GDI_FLAG_COLOR | GDI_FLAG_OFFSCREEN},
      {1, 9, 2, 1, 1, GDI_FLAG_OFFSCREEN},
  };
  for (const Row& r : rows) {
    ZK_QT_GDI rec{};
    ASSERT_EQ(ZK_QT_GDI_NEW(&rec, r.w, 4, r.cs, 0, 0, 0, 0, &pool), &rec) << r.cs;
    EXPECT_EQ(rec.gdi.rowBytes, r.rowBytes);
    EXPECT_EQ(rec.gdi.layout, r.layout);
    EXPECT_EQ(rec.gdi.depth, r.depth);
    EXPECT_EQ(rec.gdi.flags, r.flags);
    EXPECT_EQ(PB_GET_ROW_BYTES(static_cast<PB_BUFFER*>(rec.gdi.videoBuffer)), r.rowBytes);
    ZK_QT_GDI_DISPOSE(&rec.gdi);
    EXPECT_EQ(rec.gdi.videoBuffer, nullptr);
  }
  EXPECT_EQ(pool.inUseCount, 0u);
}

TEST_F(QtGdi, FlagsMakeTheViewsAndNewPicturesAreBlack) {
  // Without a record, the record lives in the memory object before the pixels.
  ZK_QT_GDI* q = ZK_QT_GDI_NEW(nullptr, 64, 8, 10, 0, 0, 0, 0, &pool);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->gdi.flags & GDI_FLAG_BRIDGE);
  EXPECT_EQ(MEM_OBJ_GET_BASE(static_cast<MEM_OBJ*>(q->gdi.pixelMemory)), static_cast<void*>(q));
  EXPECT_EQ(q->gdi.port, nullptr);  // '2vuy' has no canvas
  EXPECT_EQ(std::vector<u8>(q->gdi.base, q->gdi.base + 4), (std::vector<u8>{0x80, 0x10, 0x80, 0x10}));
  ZK_QT_GDI_DISPOSE(&q->gdi);

  ZK_QT_GDI rec{};
  ASSERT_NE(ZK_QT_GDI_NEW(&rec, 64, 8, 7, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, &pool), nullptr);
  EXPECT_NE(rec.cgContext, nullptr);
  EXPECT_NE(rec.gdi.colorSpace, nullptr);
  EXPECT_EQ(rec.gdi.port, rec.gworld);
  EXPECT_EQ(rec.gdi.port->base, rec.gdi.base);  // one block of pixels for every view
  EXPECT_EQ(rec.cgContext->base, rec.gdi.base);
  EXPECT_EQ(PB_GET_BASE(static_cast<PB_BUFFER*>(rec.gdi.videoBuffer)), rec.gdi.base);
  EXPECT_EQ(GDI_GET_BASE(&rec.gdi), rec.gdi.base);
  EXPECT_EQ(ZK_QT_GDI_CREATE_CG_IMAGE(&rec.gdi), 1);
  EXPECT_EQ(ZK_QT_GDI_RELEASE_CG_IMAGE(&rec.gdi), 1);
  ZK_QT_GDI_DISPOSE(&rec.gdi);

  // '2vuy' has no bitmap information: no bitmap context, no image; and no
  // graphics world either, which fails the context.
  ASSERT_NE(ZK_QT_GDI_NEW(&rec, 64, 8, 10, 0, ZK_QT_GDI_BITMAP, 0, 0, &pool), nullptr);
  EXPECT_EQ(rec.cgContext, nullptr);
  EXPECT_EQ(ZK_QT_GDI_CREATE_CG_IMAGE(&rec.gdi), 0);
  ZK_QT_GDI_DISPOSE(&rec.gdi);
  EXPECT_EQ(ZK_QT_GDI_NEW(&rec, 64, 8, 10, 0, ZK_QT_GDI_GWORLD, 0, 0, &pool), nullptr);
  EXPECT_EQ(pool.inUseCount, 0u);
}

TEST_F(QtGdi, DisposeLeavesContextsNotMadeHereAlone) {
  ZKGDI plain{};
  ASSERT_EQ(GDI_NEW(&plain, 16, 16, 7, 0), 1);
  u8* base = plain.base;
  ZK_QT_GDI_DISPOSE(&plain);
  ZK_QT_GDI_DISPOSE(nullptr);
  EXPECT_EQ(plain.base, base);
  EXPECT_NE(plain.offscreen, nullptr);
  GDI_DISPOSE(&plain);

  // Disposed twice: the second call finds nothing made here.
  ZK_QT_GDI rec{};
  ASSERT_NE(ZK_QT_GDI_NEW(&rec, 16, 16, 7, 0, 0, 0, 0, &pool), nullptr);
  // A record still in use is not made again over itself.
  EXPECT_EQ(ZK_QT_GDI_NEW(&rec, 16, 16, 7, 0, 0, 0, 0, &pool), nullptr);
  ZK_QT_GDI_DISPOSE(&rec.gdi);
  ZK_QT_GDI_DISPOSE(&rec.gdi);
  EXPECT_EQ(pool.inUseCount, 0u);
}

// Colour bars (the eight SD bars at 75 %) in 1920x1080 '2vuy', blitted into
// 720x576 RGB, equal libswscale's own scaling of the same bytes.
TEST_F(QtGdi, YuvBarsIntoRgbEqualSwscale) {
  const int w = 1920, h = 1080;
  ZK_QT_GDI* src = ZK_QT_GDI_NEW(nullptr, w, h, 10, 0, ZK_QT_GDI_NO_CLEAR, 0, 0, &pool);
  ZK_QT_GDI* dst = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, 0, 0, 0, &pool);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  static const u8 kBars[8][3] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                                 {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};
  for (int v = 0; v < h; ++v) {
    u8* row = src->gdi.base + size_t(v) * src->gdi.rowBytes;
    for (int x = 0; x < w; x += 2) {
      const u8* b = kBars[x * 8 / w];
      row[2 * x] = b[1], row[2 * x + 1] = b[0], row[2 * x + 2] = b[2], row[2 * x + 3] = b[0];
    }
  }
  ASSERT_EQ(ZK_QT_GDI_BLIT(&src->gdi, &dst->gdi, nullptr, nullptr), 1);

  std::vector<u8> ref(size_t(720) * 405 * 4);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_UYVY422, 720, 405, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  const int* hd = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, hd, 0, hd, 0, 0, 1 << 16, 1 << 16);
  const u8* sd[4] = {src->gdi.base};
  int ss[4] = {int(src->gdi.rowBytes)};
  u8* dd[4] = {ref.data()};
  int ds[4] = {720 * 4};
  sws_scale(c, sd, ss, 0, h, dd, ds);
  sws_freeContext(c);
  for (int v = 0; v < 405; ++v)
    ASSERT_EQ(std::memcmp(dst->gdi.base + size_t(85 + v) * dst->gdi.rowBytes, ref.data() + size_t(v) * 720 * 4, 720 * 4), 0)
        << "row " << v;
  // The letterbox stays black, and the first bar reads as 75 % grey.
  EXPECT_EQ(dst->gdi.base[84 * dst->gdi.rowBytes + 4 * 40 + 1], 0);
  EXPECT_NEAR(dst->gdi.base[200 * dst->gdi.rowBytes + 4 * 40 + 1], 191, 3);
  ZK_QT_GDI_DISPOSE(&src->gdi);
  ZK_QT_GDI_DISPOSE(&dst->gdi);
}

// A second context over the first's pixel buffer keeps the pixels after the
// first is disposed (under ASan a freed byte read here fails the run).
TEST_F(QtGdi, TakenOverBufferOutlivesTheFirstContext) {
  for (bool ownRecord : {false, true}) {
    SCOPED_TRACE(ownRecord ? "record of the caller" : "record inside the memory object");
    ZK_QT_GDI firstRec{};
    ZK_QT_GDI* first = ZK_QT_GDI_NEW(ownRecord ? &firstRec : nullptr, 64, 32, 7, 0, ZK_QT_GDI_BITMAP, 0, 0, &pool);
    ASSERT_NE(first, nullptr);
    for (u32 i = 0; i < first->gdi.rowBytes * 32; ++i) first->gdi.base[i] = u8(i * 7);
    auto* buffer = static_cast<PB_BUFFER*>(first->gdi.videoBuffer);
    PB_ATTRS* attrs = PB_ATTRS_CREATE();
    PB_ATTRS_SET(attrs, PB_FOURCC("tcod"), "10:00", 5);

    ZK_QT_GDI second{};
    second.gdi.videoBuffer = buffer;
    second.gdi.bufferAttachment = attrs;
    ASSERT_EQ(ZK_QT_GDI_NEW(&second, 0, 0, 0, 0, ZK_QT_GDI_TAKE_OVER | ZK_QT_GDI_BITMAP | ZK_QT_GDI_NO_CLEAR, 0, 0,
                            &pool),
              &second);
    PB_ATTRS_RELEASE(attrs);  // the context holds its own reference
    EXPECT_TRUE(second.gdi.flags & GDI_FLAG_BRIDGE_WRAP);
    EXPECT_EQ(second.gdi.base, first->gdi.base);
    EXPECT_EQ(second.gdi.rowBytes, 256u);
    EXPECT_EQ(second.gdi.format, 6);  // the first row of the buffer's pixel format
    EXPECT_EQ(PB_LOCK_COUNT(buffer), 1u);

    ZK_QT_GDI_DISPOSE(&first->gdi);
    EXPECT_EQ(pool.inUseCount, 1u);  // the buffer's reference keeps the object
    for (u32 i = 0; i < 256 * 32; ++i) ASSERT_EQ(second.gdi.base[i], u8(i * 7)) << i;
    std::vector<u8> value;
    EXPECT_TRUE(PB_ATTRS_GET(static_cast<PB_ATTRS*>(second.gdi.bufferAttachment), PB_FOURCC("tcod"), &value));
    // Drawing into the survivor still works.
    ZK_QT_GDI* third = ZK_QT_GDI_NEW(nullptr, 32, 16, 7, 0, ZK_QT_GDI_BITMAP, 0, 0, &pool);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ZK_QT_GDI_BLIT(&second.gdi, &third->gdi, nullptr, nullptr), 1);
    const u8* t = third->gdi.base;
    EXPECT_NE(std::vector<u8>(t, t + 32 * 4), std::vector<u8>(32 * 4, 0));  // no longer the cleared black
    ZK_QT_GDI_DISPOSE(&third->gdi);
    ZK_QT_GDI_DISPOSE(&second.gdi);
    EXPECT_EQ(pool.inUseCount, 0u);
  }
  // Nothing to take over: refused.
  ZK_QT_GDI empty{};
  EXPECT_EQ(ZK_QT_GDI_NEW(&empty, 16, 16, 7, 0, ZK_QT_GDI_TAKE_OVER, 0, 0, &pool), nullptr);
}

}  // namespace
