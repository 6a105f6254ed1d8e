// Windows on the headless window manager: the view fixture plus the window
// module's entries, a resource file with the test dialogs (packed once from
// the application's resources and the dialogs below), element hooks that
// draw plain controls and record their messages, and a window hook that
// records every message and answers what a test asks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "gui/apbe/apbe.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/pen/pen.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/tn/tn.h"
#include "gui/view_fixture.h"
#include "gui/widget/widget.h"
#include "gui/wind/wind.h"
#include "support/tempdir.h"

namespace zktest {

// Dialog 500: OK and Cancel untitled, a check box, two radio buttons, a
// label, a user item, a disabled button and a picture. Dialog 501: a
// document window with three buttons. Item list 502 is appended by tests.
inline const char* kWindResources =
    "DLOG 500\n  rect 100 100 230 420\n  ditl 500\n  title \"Test Dialog\"\n"
    "DITL 500\n"
    "  button 95 230 115 300 \"\"\n"
    "  button 95 10 115 80 \"\"\n"
    "  check 10 10 26 150 \"Loud\"\n"
    "  radio 32 10 48 150 \"Left\"\n"
    "  radio 54 10 70 150 \"Right\"\n"
    "  static 10 170 26 300 \"Level:\"\n"
    "  user 32 170 70 300\n"
    "  button 95 110 115 190 disabled \"Apply\"\n"
    "  picture 75 170 90 200 3301\n"
    "DLOG 501\n  rect 100 100 200 300\n  ditl 501\n  title \"Doc\"\n"
    "DITL 501\n"
    "  button 10 10 30 90 \"One\"\n"
    "  button 40 10 60 90 \"Two\"\n"
    "  button 70 10 90 90 \"Three\"\n"
    "DITL 502\n"
    "  check 10 100 26 190 \"Extra\"\n"
    "  button 40 100 60 190 \"More\"\n";

struct ElemEvent {
  u16 index;
  i16 message;
  u16 first;
};

struct WindEvent {
  ZKWIND* window;
  i16 message;
  i16 parameter;
  i16 index;
};

struct WindLog {
  std::vector<ElemEvent> elem;
  std::vector<WindEvent> wind;
  std::map<i16, u32> windAnswers;                      // by message
  std::map<std::pair<u16, i16>, u32> elemAnswers;      // by (index, message)
  std::function<u32(ZKWIND*, i16)> onWind;             // non-zero: the answer, std handler skipped
  std::function<void(ZKELEMENT*, i16)> onElem;
  std::vector<i16> Messages(ZKWIND* w) const {
    std::vector<i16> out;
    for (auto& e : wind)
      if (e.window == w) out.push_back(e.message);
    return out;
  }
  size_t Count(i16 message, i16 index = -1) const {
    size_t n = 0;
    for (auto& e : wind) n += (e.message == message && (index < 0 || e.index == index));
    return n;
  }
  size_t ElemCount(u16 index, i16 message) const {
    size_t n = 0;
    for (auto& e : elem) n += (e.index == index && e.message == message);
    return n;
  }
};
inline WindLog gWind;

inline u32 TestWindowHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t) {
  gWind.wind.push_back({w, message, parameter, index});
  if (gWind.onWind)
    if (const u32 r = gWind.onWind(w, message)) return r;
  auto it = gWind.windAnswers.find(message);
  if (it != gWind.windAnswers.end()) return it->second;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Plain drawing of the test controls, black on the window's background.
inline void DrawControl(ZKELEMENT* e) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(e->owner);
  if (!gdi) return;
  ZK_PEN_SELECT(ZK_PEN_GET_STD(0), gdi);
  Rect r = e->rect;
  switch (e->type) {
    case ZK_ELEM_PUSH_BUTTON:
      DRW_FRAME_RECT(gdi, &r);
      if (e->flags & ZK_ELEM_DEFAULT) {
        Rect o = r;
        DRW_INSETRECT(&o, -2, -2);
        DRW_FRAME_RECT(gdi, &o);
      }
      if (e->value == 4) DRW_INVERT_RECT(gdi, &r);
      DRW_STRING_BOX(gdi, e->title, &r, 1);
      break;
    case ZK_ELEM_CHECK_BOX:
    case ZK_ELEM_RADIO: {
      Rect box{r.top, r.left, i16(r.top + 12), i16(r.left + 12)};
      if (e->type == ZK_ELEM_RADIO) {
        DRW_FRAME_OVAL(gdi, &box);
        if (e->value) {
          Rect dot = box;
          DRW_INSETRECT(&dot, 3, 3);
          DRW_PAINT_OVAL(gdi, &dot);
        }
      } else {
        DRW_FRAME_RECT(gdi, &box);
        if (e->value) {
          DRW_MOVETO(gdi, box.left, box.top);
          DRW_LINETO(gdi, i16(box.right - 1), i16(box.bottom - 1));
          DRW_MOVETO(gdi, i16(box.right - 1), box.top);
          DRW_LINETO(gdi, box.left, i16(box.bottom - 1));
        }
      }
      DRW_MOVETO(gdi, i16(r.left + 18), i16(r.top + 11));
      DRW_STRING(gdi, e->title);
      break;
    }
    case ZK_ELEM_LABEL:
      DRW_MOVETO(gdi, r.left, i16(r.top + 11));
      DRW_STRING(gdi, e->title);
      break;
    default:
      break;
  }
  if (!(e->flags & ZK_ELEM_ENABLED)) ZK_VIEW_APPEARANCE_DIM_RECT_EXT(e->owner->view, &r, gdi);
}

inline u32 TestElementHook(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  gWind.elem.push_back({e->index, message, first});
  const u16 index = e->index;
  ZKWIND* owner = e->owner;
  if (gWind.onElem) {
    gWind.onElem(e, message);
    if (!ZK_WIND_EXISTS(owner)) return 0;  // the element went with its window
  }
  auto it = gWind.elemAnswers.find({index, message});
  if (it != gWind.elemAnswers.end()) return it->second;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      DrawControl(e);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;  // released inside
    case ZK_ELEM_MSG_HIT_TEST:
      return DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->rect);
    default:
      return 0;
  }
}

// The application's own widgets in place of the plain test controls: a
// fixture installs them after its base's SetUp and restores the hooks that
// were there after its base's TearDown has killed the windows.
struct RealWidgets {
  ZK_ELEMENT_HOOK saved[32] = {};
  void Install(bool textFields = true) {
    for (u16 t = 0; t < 32; ++t) saved[t] = ZK_ELEMENT_GET_TYPE_HOOK(t);
    ZKGUI_BUT_INSTALL();
    ZKGUI_WIDGET_INSTALL();
    N_SL_INSTALL();
    N_RV_INSTALL();
    if (textFields) N_TN_INSTALL();
  }
  void Restore() const {
    for (u16 t = 0; t < 32; ++t) ZK_ELEMENT_SET_TYPE_HOOK(t, saved[t]);
  }
};

class WindTest : public ViewTest {
 protected:
  static inline std::unique_ptr<TempDir> gDir;
  static inline std::string gFile;
  i16 windRes = 0;
  ZK_APBE_BEHA savedBeha{};

  static void SetUpTestSuite() { PackResources(kWindResources); }
  // The application's resources with a test resource source beside them;
  // `prepare` may add files (images) to the source folder first.
  static void PackResources(const std::string& text,
                            const std::function<void(const std::filesystem::path&)>& prepare = nullptr) {
    gDir = std::make_unique<TempDir>();
    const std::filesystem::path src = std::filesystem::path(ZK_RESPACK).parent_path().parent_path().parent_path() /
                                      "resources";
    std::filesystem::create_directories(gDir->path() / "src");
    for (const auto& entry : std::filesystem::directory_iterator(src))
      std::filesystem::create_symlink(entry.path(), gDir->path() / "src" / entry.path().filename());
    if (prepare) prepare(gDir->path() / "src");
    gDir->Write("src/wind_test.rsrc", text);
    gFile = (gDir->path() / "wind.zkr").string();
    ASSERT_EQ(RunShell("python3 " ZK_RESPACK " '" + (gDir->path() / "src").string() + "' '" + gFile + "'"), 0);
  }
  static void TearDownTestSuite() { gDir.reset(); }

  static ZK_APBE_BEHA* Beha() { return static_cast<ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR()); }

  void SetUp() override {
    ViewTest::SetUp();
    windRes = RES_OPEN(gFile);
    ASSERT_NE(windRes, 0);
    ZK_CORE_GUI_PROCS procs{};
    ZK_VIEW_FILL_GUI_PROCS(&procs);
    ZK_WIND_FILL_GUI_PROCS(&procs);
    ZK_CORE_SET_GUI(&procs);
    _ZK_WIND_INIT();
    if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
    gNUMAUTOPOSI = 0;
    savedBeha = *Beha();
    Beha()->keyboardFlags = 0;
    Beha()->windowFlags = 0;
    for (u16 t : {1, 2, 3, 8}) ZK_ELEMENT_SET_TYPE_HOOK(t, TestElementHook);
    gWind = WindLog{};
    gWIND_BEEP_COUNT = 0;
  }
  void TearDown() override {
    gWind.onWind = nullptr;
    gWind.onElem = nullptr;
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
    if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
    gNUMAUTOPOSI = 0;
    gCLOSEALL = 0;
    gTOPDLG = gTOPPAL = gTOPWND = nullptr;
    for (u16 t : {1, 2, 3, 8}) ZK_ELEMENT_SET_TYPE_HOOK(t, nullptr);
    *Beha() = savedBeha;
    ap.appHook = nullptr;
    if (windRes) RES_CLOSE(windRes);
    ViewTest::TearDown();
  }

  static ZKWIND* Make(u16 resId, u32 viewFlags, u32 classId = 0) {
    return ZK_WIND_NEW_EXT(resId, viewFlags, TestWindowHook, 0, 0, nullptr, classId);
  }
  static ZKELEMENT* Elem(ZKWIND* w, u16 index) { return ZK_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  // A pixel of a window's content (local coordinates).
  static CV_RGB Pixel(ZKWIND* w, i16 h, i16 v) {
    CV_RGB c{};
    CV_GET_PIXEL(PLAT_WIN_PORT(w->view->window), h, v, &c);
    return c;
  }
  // The global point at the centre of an element.
  static Point Centre(ZKWIND* w, u16 index) {
    const Rect r = Elem(w, index)->rect;
    Point p{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, p, &g);
    return g;
  }
  // A press at a global point through the platform events: the mouse moves
  // along the path (global points) with the button held and is released at
  // its last point.
  static void MouseDrag(Point g, const std::vector<Point>& path, u32 modifiers = 0) {
    gMACOS->modifiers = modifiers;
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v));
    Point last = g;
    for (const Point& p : path) {
      last = p;
      PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_MOVED, last.h, last.v));
    }
    PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, last.h, last.v));
    PLAT_EVENT down = Mouse(PLAT_EV_MOUSE_DOWN, g.h, g.v);
    down.modifiers = modifiers;
    _Mac_DISPATCH(down);
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    gMACOS->buttonDown[1] = 0;
    gMACOS->modifiers = 0;
  }
  // A click (down and up) at a global point.
  static void Click(Point g, u32 modifiers = 0) { MouseDrag(g, {}, modifiers); }
  static void Key(u16 charCode, u16 keyCode = 0, u32 modifiers = 0) {
    PLAT_EVENT k{};
    k.kind = PLAT_EV_KEY_DOWN;
    k.charCode = charCode;
    k.keyCode = keyCode;
    k.modifiers = modifiers;
    gMACOS->modifiers = modifiers;
    _Mac_DISPATCH(k);
    gMACOS->modifiers = 0;
  }
};

}  // namespace zktest
