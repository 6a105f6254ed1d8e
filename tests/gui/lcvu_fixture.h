// The LCD and VU meter widgets on the headless window manager: a shown
// document window, placeholder elements to attach them to, and the window's
// pixels read back whole or as the box of what changed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/lc/lc.h"
#include "gui/vu/vu.h"
#include "gui/wind_fixture.h"

namespace zktest {

class LcvuTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;
  ZK_ELEMENT_HOOK savedLcd = nullptr, savedVu = nullptr;

  void SetUp() override {
    WindTest::SetUp();
    savedLcd = ZK_ELEMENT_GET_TYPE_HOOK(ZK_ELEM_LCD);
    savedVu = ZK_ELEMENT_GET_TYPE_HOOK(ZK_ELEM_VU_METER);
    N_LC_INSTALL();
    N_VU_INSTALL();
    w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_VIEW_SET_SIZE(w->view, 640, 420, 0);
    ZK_WIND_SHOW(w);
  }
  void TearDown() override {
    WindTest::TearDown();
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_LCD, savedLcd);
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_VU_METER, savedVu);
  }

  ZKELEMENT* Place(u16 index, Rect r, const char* title = nullptr) {
    return ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, index, &r, 0, title ? PStr(title) : nullptr, 0);
  }
  CANVAS* Port() const { return PLAT_WIN_PORT(w->view->window); }
  CV_RGB At(i32 h, i32 v) const {
    CV_RGB c{};
    CV_GET_PIXEL(Port(), h, v, &c);
    return c;
  }
  std::vector<u32> Snap() const {
    const CANVAS* c = Port();
    std::vector<u32> out;
    out.reserve(size_t(c->width) * size_t(c->height));
    for (i32 v = 0; v < c->height; ++v)
      for (i32 h = 0; h < c->width; ++h) out.push_back(CV_GET_RAW(c, h, v) & 0xFFFFFF);
    return out;
  }
  // The smallest rectangle holding every pixel that differs (empty: none).
  Rect Changed(const std::vector<u32>& a, const std::vector<u32>& b) const {
    const i32 width = Port()->width;
    Rect r{32767, 32767, -32768, -32768};
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      const i16 h = i16(i % size_t(width)), v = i16(i / size_t(width));
      r.top = std::min(r.top, v);
      r.left = std::min(r.left, h);
      r.bottom = std::max(r.bottom, i16(v + 1));
      r.right = std::max(r.right, i16(h + 1));
    }
    return r.bottom > r.top ? r : Rect{0, 0, 0, 0};
  }
  static bool Inside(const Rect& inner, const Rect& outer) {
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right;
  }
  static bool Empty(const Rect& r) { return r.bottom <= r.top; }
  // Colours compare at the canvas's 8 bits a channel.
  static bool Near(const CV_RGB& a, const RGBColor& b) {
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
  }
  void WritePng(const char* name) const {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    ASSERT_EQ(CV_WRITE_PNG(Port(), path.c_str()), 1);
    std::printf("picture: %s\n", path.c_str());
  }
};

}  // namespace zktest
