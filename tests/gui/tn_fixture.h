// Text fields on the headless window manager: the window fixture with the
// field's module installed, a shown document or dialog window to put fields
// on, and helpers that type, click and read fields.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/date/date.h"
#include "gui/drag/drag.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/wind_fixture.h"

namespace zktest {

// The field helpers over a window fixture (the plain one, or the menus'
// with its scripted steps).
template <class Base>
class TnTestOn : public Base {
 protected:
  using Base::Click;
  using Base::Key;
  using Base::Make;
  ZKWIND* win = nullptr;
  void SetUp() override {
    Base::SetUp();
    N_TN_INSTALL();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
  }
  void TearDown() override {
    win = nullptr;
    Base::TearDown();
    _ZK_TEXTED_KILL();
    ZK_CLIP_CLEAR();
  }
  // A shown window of the size (a dialog view with dialog = true).
  ZKWIND* Window(i16 width = 400, i16 height = 260, bool dialog = false) {
    win = Make(0, dialog ? ZK_VIEW_FLAG_DIALOG : ZK_VIEW_FLAG_DOCUMENT);
    ZK_VIEW_SET_SIZE(win->view, width, height, 0);
    ZK_WIND_SHOW(win);
    return win;
  }
  // A field on a new element of the window (in its focus chain).
  N_TextField* Field(Rect r, u16 kind, const char* label = "", u16 flags = 0, f64 min = 0, f64 max = 0) {
    if (!win) Window();
    ZKELEMENT* e = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
    Str255 l;
    STR_C2P(label, l);
    N_TextField* f = N_TN_INIT(nullptr, win, e->index, l, kind, flags, nullptr, nullptr, 0, min, max);
    ZK_WIND_ADD_FOCUS(win, i16(e->index));
    ZK_ELEMENT_DRAW(e);
    return f;
  }
  static std::string Text(N_TextField* f) {
    Str255 s;
    N_TN_GETTEXT(f, s);
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
  }
  static void SetText(N_TextField* f, const char* text) {
    Str255 s;
    STR_C2P(text, s);
    N_TN_SETTEXT(f, s);
  }
  static void Type(const char* keys) {
    for (const char* k = keys; *k; ++k) Key(u8(*k));
  }
  void Focus(N_TextField* f) { ZK_WIND_SETFOCUS(win, f->element->index); }
  // The global point of a view point.
  Point Global(Point local) const {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(win->view, local, &g);
    return g;
  }
  void ClickAt(Point local, u32 modifiers = 0) { Click(Global(local), modifiers); }
  // The colour of a view pixel.
  CV_RGB Pixel(i16 h, i16 v) const {
    CV_RGB p{};
    CV_GET_PIXEL(PLAT_WIN_PORT(win->view->window), h, v, &p);
    return p;
  }
  // The day number of a date.
  static i32 Gdn(u16 year, u16 month, i16 day) {
    DT_DATE x{};
    x.year = year;
    x.month = month;
    x.day = day;
    DT_DATE_TO_GDN(&x);
    return x.gdn;
  }
  static CV_RGB Rgb(const RGBColor& c) { return CV_RGB{u16(c.red), u16(c.green), u16(c.blue)}; }
  size_t Changes(u16 index, i16 parameter) const {
    size_t n = 0;
    for (auto& e : gWind.wind) n += e.message == ZK_WMSG_VALUE_CHANGED && e.index == i16(index) && e.parameter == parameter;
    return n;
  }
};

using TnTest = TnTestOn<WindTest>;

}  // namespace zktest
