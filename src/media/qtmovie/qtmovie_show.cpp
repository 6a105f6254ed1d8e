// Showing a movie: in a window or one of its elements, the element, movie
// window and stage hooks, and the VU window of a metered movie.
#include <cstring>

#include "core/qt/qt.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"
#include "media/qtmovie/qtmovie.h"
#include "media/qtmovie/qtmovie_internal.h"

// Connects movie records to the windows and elements that show them. QT_MOVIE_SET_OUTPUT detaches
// a record from its old place, fits the movie box into the new one and points the movie at the
// window's pixels; for an element it also adds a node to this doubly linked list. The element hook
// walks the list to repaint, refit or detach the movies in its element. Movie pixels bypass the
// canvas calls, so each update is followed by marking the movie's box as changed. The stage and VU
// windows have hooks of their own.
QT_ELEM_NODE* gQTELEMS = nullptr;

namespace {

constexpr u16 kVuWindow = 2302, kMovieWindow = 2300;
constexpr u32 kWindowFlags = 73;

// Frees the node, so a caller walking the list must take its next pointer beforehand or stop.
void RemoveNode(QT_ELEM_NODE* n) {
  if (n->previous) n->previous->next = n->next;
  else gQTELEMS = n->next;
  if (n->next) n->next->previous = n->previous;
  delete n;
}

// Dark grey is 10240 of 65535 in each channel, about 16 percent; otherwise black. The drawing
// context keeps the colour afterwards.
void PaintGrey(ZKGDI* gdi, const Rect* r, bool grey) {
  const u16 c = grey ? 10240 : 0;
  GDI_SET_FORE_RGB(gdi, c, c, c);
  DRW_PAINT_RECT(gdi, r);
}

// The movie box letterboxed into a rectangle (a box without width or
// height: the rectangle itself).
Rect Letterbox(const QT_MOVIE* r, const Rect& into) {
  const Rect& box = r->movieBox;
  // A box with a zero side has no proportions to keep.
  if (box.right - box.left == 0 || box.bottom - box.top == 0) return into;
  Rect out{};
  DRW_LETTERBOX_RECT(&box, &into, &out);
  return out;
}

// The target is set again before each update, so the movie draws into the canvas the window has
// now.
void UpdateMovie(QT_MOVIE* r) {
  if (!r->movie) return;
  MOVIE_MODEL_SET_TARGET(r->movie, QtMovieOutputPlane(r));
  MOVIE_MODEL_UPDATE(r->movie);
  QtMovieMarkOutput(r);
}

}  // namespace

void QtMovieMarkOutput(QT_MOVIE* r) {
  if (!r || !r->movie || !r->outputWindow) return;
  ZKGDI* gdi = ZK_WIND_GET_GDI(r->outputWindow);
  // The port is preferred; the pixel map is used when there is none.
  CANVAS* c = gdi ? (gdi->port ? gdi->port : gdi->pixMap) : nullptr;
  if (!c) return;
  const MOVIE_RECT box = MOVIE_MODEL_GET_BOX(r->movie);
  CV_MARK(c, CV_RECT{i16(box.top), i16(box.left), i16(box.bottom), i16(box.right)});
}

const PB_PLANE* QtMovieOutputPlane(QT_MOVIE* r) {
  // One plane is shared by all records: the next successful call overwrites what an earlier
  // pointer shows.
  static PB_PLANE plane;
  if (!r || !r->outputWindow) return nullptr;
  ZKGDI* gdi = ZK_WIND_GET_GDI(r->outputWindow);
  CANVAS* c = gdi ? (gdi->port ? gdi->port : gdi->pixMap) : nullptr;
  if (!c || !c->base) return nullptr;
  plane = PB_PLANE{c->base, c->rowBytes, c->width, c->height, PB_LAYOUT_FORMAT(c->layout)};
  return &plane;
}

u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* r, ZKWIND* w, u16 index) {
  if (!r) return 0;
  // The stored index is the one really used. Asking for a missing element 7 stores 0, so asking
  // for 7 again runs the whole change once more.
  if (w == r->outputWindow && index == r->outputIndex) return 1;
  // The movie is inactive during the change and becomes active again only when there is a window.
  if (r->movie) r->movie->active = 0;
  // The old node goes before a new one is added, so a record has at most one. The loop must stop
  // there because the node has been freed.
  for (QT_ELEM_NODE* n = gQTELEMS; n; n = n->next)
    if (n->movie == r && n->element == r->outputElement) {
      RemoveNode(n);
      break;
    }
  r->outputElement = nullptr;
  Rect rect{0, 0, 1, 1};
  bool visible = false;
  ZKELEMENT* element = nullptr;
  if (w) {
    element = index ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
    if (element) {
      rect = element->rect;
      // An element counts as visible only when the window's view is visible too.
      visible = ZK_ELEMENT_GETVIS(w, index) && w->view && ZK_VIEW_IS_VISIBLE(w->view);
    } else {
      index = 0;
      ZK_WIND_GET_PROPERTY(w, 3, &rect);
      visible = w->view && ZK_VIEW_IS_VISIBLE(w->view);
    }
    if (visible) {
      ZKGDI* gdi = ZK_WIND_GET_GDI(w);
      _GDI_LOCK();
      if (gdi) PaintGrey(gdi, &rect, true);
      _GDI_UNLOCK();
      // An empty movie box is read afresh from the movie first, since letterboxing needs its
      // proportions.
      if (r->movieBox.right <= r->movieBox.left || r->movieBox.bottom <= r->movieBox.top) {
        r->movieBox = Rect{};
        _QT_MOVIE_GET_INFO(r);
      }
      rect = Letterbox(r, rect);
    }
  }
  // A movie that is not visible gets a display rectangle of one pixel.
  if (!w || !visible) rect = Rect{0, 0, 1, 1};
  QT_MOVIE_SET_PROPERTY(r, 15, &rect);
  if (w) {
    // Must be set before the target below, because QtMovieOutputPlane reads the window from the
    // record.
    r->outputWindow = w;
    if (element) {
      element->hook = _QT_MOVIE_ELEMENT_HOOK;
      element->hookRef = 0;
      r->outputElement = element;
      // The new node becomes the head of the list, and the old head is linked back to it.
      auto* n = new QT_ELEM_NODE{gQTELEMS, nullptr, w, element, r};
      if (gQTELEMS) gQTELEMS->previous = n;
      gQTELEMS = n;
    }
    if (r->movie) {
      r->movie->active = 1;
      MOVIE_MODEL_SET_TARGET(r->movie, QtMovieOutputPlane(r));
    }
  } else if (r->movie) {
    MOVIE_MODEL_SET_TARGET(r->movie, nullptr);
  }
  r->outputWindow = w;
  r->outputIndex = index;
  return 1;
}

// Message 1 paints, 8 tests a point, 11 detaches the element's movies and 20 refits them to a
// changed rectangle.
u32 _QT_MOVIE_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  switch (message) {
    case 1: {
      ZKGDI* gdi = e->owner ? ZK_WIND_GET_GDI(e->owner) : nullptr;
      if (gdi) {
        _GDI_LOCK();
        // The ground is grey while any movie is shown in an element, and black when the list is
        // empty.
        PaintGrey(gdi, &e->rect, gQTELEMS != nullptr);
        // The shadow frame: a dark edge right and below.
        Rect shadow = e->rect;
        DRW_OFFSETRECT(&shadow, 1, 1);
        GDI_SET_FORE_RGB(gdi, 0, 0, 0);
        DRW_FRAME_RECT(gdi, &shadow);
        _GDI_UNLOCK();
      }
      // Movies are drawn last, over the ground and frame; several records may share one element.
      for (QT_ELEM_NODE* n = gQTELEMS; n; n = n->next)
        if (n->element == e) UpdateMovie(n->movie);
      return 0;
    }
    case 3: return 1;
    case 8: {
      // The point comes packed in one value: 0x00140032 gives 20 from the high half and 50 from
      // the low half.
      const Point p{i16(second >> 16), i16(second & 0xFFFF)};
      (void)first;
      return DRW_PTINRECT(p, &e->rect);
    }
    case 11:
      for (QT_ELEM_NODE* n = gQTELEMS; n;) {
        // Taken first, because detaching the movie frees this node.
        QT_ELEM_NODE* next = n->next;
        if (n->element == e) QT_MOVIE_SET_OUTPUT(n->movie, nullptr, 0);
        n = next;
      }
      return 0;
    case 20:
      for (QT_ELEM_NODE* n = gQTELEMS; n; n = n->next) {
        if (n->element != e) continue;
        Rect r = Letterbox(n->movie, e->rect);
        QT_MOVIE_SET_PROPERTY(n->movie, 15, &r);
      }
      e->focusRect = e->rect;
      // A negative inset enlarges: the focus rectangle lies 2 pixels outside the element on each
      // side.
      DRW_INSETRECT(&e->focusRect, -2, -2);
      e->boundsRect = e->rect;
      return 0;
    default: return 0;
  }
}

u32 _QT_MOVIE_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData) {
  if (message == ZK_WMSG_DISPOSED) {
    auto* r = reinterpret_cast<QT_MOVIE*>(userData);
    // A window made without a record has user data 0, so nothing is disposed for it.
    if (r && (r->options & QT_MOVIE_OPT_WINDOW_OWNS)) QT_MOVIE_DISPOSE(&r);
    return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
  if (message == ZK_WMSG_CLOSE_BOX) {
    ZK_WIND_KILL(w);
    return 0;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u32 _QT_MOVIE_STAGE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData) {
  // A click anywhere in the stage window drags the window.
  if (message == ZK_WMSG_HIT) {
    if (w->view) {
      Point start{};
      ZK_VIEW_GET_GLOBAL_MOUSE_FROM_CLICK(w->view, &start);
      ZK_VIEW_DRAG(w->view, &start);
    }
    return 0;
  }
  if (message == ZK_WMSG_DISPOSED) delete reinterpret_cast<u16*>(userData);
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

ZKWIND* QT_MOVIE_STAGE_NEW(u32, u32 windowFlags, i16 resId, u16 userValue) {
  if (!QT_INSTALLED()) return nullptr;
  // Holds the user value for the window's lifetime. The stage hook deletes it on disposal; if no
  // window is made, it is deleted here.
  auto* block = new u16(userValue);
  // Window flags of 0 become 0x4049, and 0x4000 is added to any others: 0x49 also ends as 0x4049.
  ZKWIND* w = ZK_WIND_NEW_EXT(u16(resId), (windowFlags ? windowFlags : 0x4049) | 0x4000, _QT_MOVIE_STAGE_HOOK,
                              reinterpret_cast<uintptr_t>(block), 0, nullptr, FOURCC("qtst"));
  if (!w) {
    delete block;
    return nullptr;
  }
  w->classId = FOURCC("qtst");
  return w;
}

u32 _QT_MOVIE_VU_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                      uintptr_t userData) {
  if (message == ZK_WMSG_IDLE) {
    auto* r = reinterpret_cast<QT_MOVIE*>(userData);
    if (!r) return 0;
    for (size_t i = 0; i < r->soundRows.size(); ++i) {
      u8 channels = 0, left = 0, right = 0;
      // Without a movie or readable levels both meters drop to 0 instead of holding their last
      // value.
      if (!r->movie ||
          MOVIE_TRACK_LEVELS(r->movie, r->soundRows[i].handler, MOVIE_MODEL_GET_TIME(r->movie), &channels, &left,
                             &right) != MOVIE_OK)
        channels = 0;
      u32 l = channels ? left : 0, rt = channels ? right : 0;
      // Row i owns elements 2i+1 and 2i+2, left then right: row 0 has 1 and 2, row 1 has 3 and 4.
      // _QT_MOVIE_VU_OPEN numbers them the same way.
      ZK_ELEMENT_SETVAL_BY_TYPE(w, u16(2 * i + 1), ZK_VAL_U32, &l);
      ZK_ELEMENT_SETVAL_BY_TYPE(w, u16(2 * i + 2), ZK_VAL_U32, &rt);
    }
    return 0;
  }
  if (message == ZK_WMSG_DISPOSED) {
    auto* r = reinterpret_cast<QT_MOVIE*>(userData);
    // Only the window the record still points to is forgotten, so a different VU window stays
    // recorded.
    if (r && r->vuWindow == w) r->vuWindow = nullptr;
    return 0;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Does not store the window in the record. The hook keeps the record's pointer as user data and
// reads it on each idle message, so the record must outlive the window.
ZKWIND* _QT_MOVIE_VU_OPEN(QT_MOVIE* r) {
  if (!r || r->soundRows.empty()) return nullptr;
  ZKWIND* w = ZK_WIND_NEW_EXT(kVuWindow, kWindowFlags, _QT_MOVIE_VU_HOOK, reinterpret_cast<uintptr_t>(r), 0,
                              nullptr, 0);
  if (!w || !w->view) return w;
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &height);
  for (size_t i = 0; i < r->soundRows.size(); ++i) {
    for (u16 side = 0; side < 2; ++side) {
      const u16 index = u16(2 * i + 1 + side);
      // Bars are 6 wide and start every 10 pixels from 2: row 1 has its left bar at 22 to 28 and
      // its right bar at 32 to 38.
      const i16 left = i16(2 + (2 * i + side) * 10);
      const Rect rect{2, left, i16(height - 2), i16(left + 6)};
      ZK_ELEMENT_ADD(w, 5, index, &rect, 0, nullptr, 0);
      N_VU_INIT(nullptr, w, index, 0, 0, 162, 230, 255);
    }
  }
  // Each row takes 20 pixels. Two rows make 40, which leaves a margin of 2 after the last bar at
  // 38.
  ZK_VIEW_SET_SIZE(w->view, i16(20 * r->soundRows.size()), height, 0);
  ZK_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<u8*>(static_cast<const u8*>(PStr("VU"))));
  STR_COPY_MAX(w->menuName, PStr("-"), 35);
  ZK_WIND_SHOW(w);
  return w;
}

void QtMovieKillVu(ZKWIND* w) {
  // The window may already be gone, so its existence is checked before the kill.
  if (w && ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
}

namespace {
void* MakeMovieWindow() { return ZK_WIND_NEW_EXT(kMovieWindow, kWindowFlags, _QT_MOVIE_WINDOW_HOOK, 0, 0, nullptr, 0); }
void KillMovieWindow(void* w) { QtMovieKillVu(static_cast<ZKWIND*>(w)); }
}  // namespace

// A second call makes no second window, since one is made only while gQT.movieWindow is null.
void QT_MOVIE_INSTALL() {
  QT_SET_WINDOW_PROCS(MakeMovieWindow, KillMovieWindow);
  // The toolbox starts before the windows can: its window comes now.
  if (QT_INSTALLED() && !gQT.movieWindow && !(ap.flags & ZK_APP_FLAG_NO_GUI)) gQT.movieWindow = MakeMovieWindow();
}
