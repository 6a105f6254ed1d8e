// The window layer's entries in the core's GUI table: whether a display is
// there, the screens' bounds, start and end, the frame idle, mouse-downs and
// activation changes.
#include "gui/desktop/desktop.h"
#include "gui/mouse/mouse.h"
#include "gui/view/view.h"

namespace {

void Lock() { _GDI_LOCK(); }
void Unlock() { _GDI_UNLOCK(); }

void ScreenBounds(Rect* bounds, i16* menuBar) {
  const CV_RECT d = PLAT_SCREEN_DESKTOP();
  if (bounds) *bounds = Rect{d.top, d.left, d.bottom, d.right};
  if (menuBar) *menuBar = PLAT_MENU_BAR_HEIGHT;
}

void GuiEnd() {
  while (gVIEWLIST) ZK_VIEW_KILL(gVIEWLIST);
  ZK_VIEW_GUI_END();
}

// A wheel turn goes to the view under the mouse as message 26 with the
// point in its coordinates (the delta is kept by the core's dispatch).
void Wheel(i16, Point where, u8) {
  PLAT_WINDOW* w = nullptr;
  if (PLAT_WIN_FIND(where.h, where.v, &w) != PLAT_PART_CONTENT) return;
  ZK_VIEW* v = _ZK_VIEW_GET_VIEW(w);
  if (!v || !v->hook) return;
  Point local{};
  ZK_VIEW_GLOBAL_TO_LOCAL_POINT(v, where, &local);
  v->hook(v, ZK_VIEW_MSG_WHEEL, reinterpret_cast<uintptr_t>(&local), v->owner);
}

void ContextSwitch(u8 foreground) {
  if (foreground) _ZK_DESKTOP_ACTIVATE();
  _ZK_VIEW_SUSRES(foreground);
}

}  // namespace

u8 ZK_VIEW_GUI_START(u8 present) {
  PLAT_SCREEN_SET_LOCK(Lock, Unlock);
  if (!gSTDPENS[0]) _ZK_PEN_INIT();
  // Without a usable display the window manager keeps its screens in memory.
  if (!PLAT_SCREEN_START(present) && !PLAT_SCREEN_START(0)) return 0;
  ZK_DESKTOP_CHANGED();
  _ZK_VIEW_INIT();
  CU_RESET();
  return 1;
}

void ZK_VIEW_GUI_END() {
  _ZK_VIEW_KILL();
  PLAT_SCREEN_STOP();
  PLAT_SCREEN_SET_LOCK(nullptr, nullptr);
}

void ZK_VIEW_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* p) {
  if (!p) return;
  p->guiAvailable = PLAT_SCREEN_DISPLAY_AVAILABLE;
  p->screenBounds = ScreenBounds;
  p->desktopStart = _ZK_DESKTOP_INIT;
  p->desktopEnd = _ZK_DESKTOP_KILL;
  p->guiStart = [] { ZK_VIEW_GUI_START(1); };
  p->guiEnd = GuiEnd;
  p->frameIdle = _ZK_VIEW_IDLE;
  p->mouseDown = _ZK_VIEW_MOUSE_DOWN;
  p->contextSwitch = ContextSwitch;
  p->wheel = Wheel;
  p->recheckLayers = _ZK_VIEW_LAYER_CHECK_Z_ORDER;
}

void ZK_VIEW_INSTALL() {
  ZK_CORE_GUI_PROCS p = gZK_GUI;
  ZK_VIEW_FILL_GUI_PROCS(&p);
  ZK_CORE_SET_GUI(&p);
}
