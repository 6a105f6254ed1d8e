// Drag sources, flavours, drop-target registrations, the drag-start tests,
// rectangle drags and the clipboard.
#include "gui/drag/drag.h"

#include <cstring>
#include <string>

#include "core/fs/fs.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/tools/tools.h"
#include "gui/apbe/apbe.h"
#include "gui/drag/drag_internal.h"
#include "gui/element/element.h"
#include "gui/mouse/mouse.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"

namespace zkdrag {

// Runs drags from an element, keeps the list of elements that accept drops, moves rectangle
// outlines with the mouse and copies clipboard data. gState ties the parts together: ZK_DRAG
// stores the source and its flavours there, PLAT_DRAG_TRACK runs the drag, and Send serves the
// data from there on request. Both are cleared when the drag ends. _ZK_DRAG_INIT installs the
// receiving handlers over the same state, and elements are remembered as ElemRef so that Alive can
// tell whether they still exist.
State gState;

// The window is checked before its element list is read, and the remembered element is only
// compared by address, never read, so a reference to a deleted element can be tested.
bool Alive(const ElemRef& r) {
  return r.element && ZK_WIND_EXISTS(r.window) && ZK_ELEMENT_FIND_BY_INDEX(r.window->elements, r.index) == r.element;
}

ElemRef RefOf(ZKELEMENT* e) { return e ? ElemRef{e->owner, e->index, e} : ElemRef{}; }

// Bit 5 of the behaviour's window flags turns dragging off; without a behaviour record dragging
// stays on.
bool Off() {
  const auto* b = static_cast<const ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR());
  return b && (b->windowFlags & (1u << 5));
}

ZKWIND* WindowOf(PLAT_WINDOW* pw) {
  if (!pw) return nullptr;
  ZK_VIEW* v = _ZK_VIEW_GET_VIEW(pw);
  return v ? ZK_WIND_OF_VIEW(v) : nullptr;
}

PLAT_DRAG_HFS HfsOf(const ZK_DRAG_FILE& f) {
  PLAT_DRAG_HFS h{};
  h.fileType = f.fileType;
  h.fileCreator = f.fileCreator;
  h.fdFlags = f.fdFlags;
  h.vRefNum = f.location.vRefNum;
  h.parID = f.location.parID;
  // The length byte is capped before the copy so that it never claims more than was copied: a
  // length of 80 becomes 63 for both.
  const u8 n = f.location.name[0] > 63 ? 63 : f.location.name[0];
  h.name[0] = n;
  std::memcpy(h.name + 1, f.location.name + 1, n);
  return h;
}

ZK_DRAG_FILE FileOf(const PLAT_DRAG_HFS& h) {
  ZK_DRAG_FILE f{};
  f.fileType = h.fileType;
  f.fileCreator = h.fileCreator;
  f.fdFlags = h.fdFlags;
  // The spec is initialised before its fields are filled, since doing it afterwards could wipe
  // them.
  FT_INIT_SPEC(&f.location);
  f.location.vRefNum = h.vRefNum;
  f.location.parID = h.parID;
  const u8 n = h.name[0] > 63 ? 63 : h.name[0];
  f.location.name[0] = n;
  std::memcpy(f.location.name + 1, h.name + 1, n);
  return f;
}

// Only handle and block flavours own their data. Data of other kinds stays with whoever supplied
// it.
void FreeFlavors(ZK_DRAG_FLAVOR* list, u16 count) {
  for (u16 i = 0; list && i < count; ++i)
    if ((list[i].flags == ZK_DRAG_FLAVOR_HANDLE || list[i].flags == ZK_DRAG_FLAVOR_BLOCK) && list[i].data)
      MEM_DISPOSE_PTR(&list[i].data);
}

namespace {

// "file://localhost" and the file's POSIX path, each byte outside the
// unreserved set and '/' percent-encoded.
std::string FileUrl(const ZK_DRAG_FILE& f) {
  std::string path;
  if (!FT_FSSpec_TO_POSIX(&f.location, &path)) return std::string();
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://localhost";
  // The bytes must be unsigned, or those from 0x80 up would give a negative index into hex. 0xC3
  // becomes "%C3", and "/a b" becomes "/a%20b".
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) url += char(c);
    else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Called when a receiver wants data. ZK_DRAG announces its flavours with null data, so the bytes
// are looked up only now, and gState.flavors has to stay valid for the whole drag.
i16 Send(PLAT_DRAG* drag, u32 item, u32 type, void*) {
  ZK_DRAG_FLAVOR* list = gState.flavors;
  const u16 count = gState.flavorCount;
  if (!list || !count) return PLAT_DRAG_NO_FLAVOR;
  // The caller need not list this type: it is built here from the file entry, matching the extra
  // flavour that ZK_DRAG announces.
  if (type == kFurl) {
    // The last 'hfs ' entry names the file.
    std::string url;
    for (u16 i = 0; i < count; ++i)
      if (list[i].type == kHfs && list[i].data && list[i].size >= sizeof(ZK_DRAG_FILE))
        url = FileUrl(*static_cast<const ZK_DRAG_FILE*>(list[i].data));
    if (url.empty()) return PLAT_DRAG_NO_FLAVOR;
    PLAT_DRAG_SET_DATA(drag, item, type, url.data(), u32(url.size()));
    return 0;
  }
  for (u16 i = 0; i < count; ++i) {
    if (list[i].type != type || !list[i].data) continue;
    if (type == kHfs || type == kDiry) {
      // The size is checked before the cast, so a block too short for a file record is refused
      // instead of being read past its end.
      if (list[i].size < sizeof(ZK_DRAG_FILE)) return PLAT_DRAG_NO_FLAVOR;
      const PLAT_DRAG_HFS h = HfsOf(*static_cast<const ZK_DRAG_FILE*>(list[i].data));
      PLAT_DRAG_SET_DATA(drag, item, type, &h, sizeof h);
    } else {
      PLAT_DRAG_SET_DATA(drag, item, type, list[i].data, list[i].size);
    }
    return 0;
  }
  return PLAT_DRAG_NO_FLAVOR;
}

u8 Step(void*) { return N_SL_TRACK_PASS(); }

void MouseOf(i16* h, i16* v, u32* mods, void*) {
  *h = ap.mouseLocation.h;
  *v = ap.mouseLocation.v;
  *mods = gMACOS ? gMACOS->modifiers : 0;
}

const PLAT_DRAG_PUMP kPump{Step, MouseOf, nullptr};

// The corners are converted one by one, and Point takes v before h, which is why top pairs with
// left and bottom with right.
CV_RECT GlobalRect(ZKWIND* w, const Rect& r) {
  Point a{}, b{};
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{r.top, r.left}, &a);
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{r.bottom, r.right}, &b);
  return CV_RECT{a.v, a.h, b.v, b.h};
}

// Each axis is tested alone: a move of 3 is still near, a move of 4 either way is far.
bool Far(Point a, Point b) {
  const i32 dh = a.h - b.h, dv = a.v - b.v;
  return dh > 3 || dh < -3 || dv > 3 || dv < -3;
}

// Waits while the button is down for a move of more than 3 pixels from the
// click within `ticks` of it.
bool MovesWithin(u32 ticks) {
  const Point first = ap.currentEvent.where;
  const u32 click = ap.currentEvent.when;
  while (gMACOS && gMACOS->buttonDown[1]) {
    // Time is tested before distance, so a move first seen after the limit does not count. Time
    // runs from the click event, not from this call.
    if (PLAT_CLOCK_TICKS() - click > ticks) return false;
    if (Far(ap.mouseLocation, first)) return true;
    if (!N_SL_TRACK_PASS()) return false;
  }
  return false;
}

}  // namespace
}  // namespace zkdrag

using namespace zkdrag;

void _ZK_DRAG_INIT() {
  CancelHover();
  gState = State{};
  // Static, so the address handed to the platform stays valid after this function returns.
  static const PLAT_DRAG_HANDLERS handlers{TrackHandler, ReceiveHandler, &gState};
  PLAT_DRAG_SET_HANDLERS(&handlers);
}

void _ZK_DRAG_KILL() {
  CancelHover();
  PLAT_DRAG_SET_HANDLERS(nullptr);
  gState.table.clear();
}

u8 ZK_DRAG_ADD_ELEMENT_FLAVOR(ZKWIND* w, u16 index, u32 type) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return 0;
  if (!e->owner || !ZK_WIND_EXISTS(e->owner)) {
    ZK_CORE_ERROR(PStr("Element Withour an Owner!!"), -1, PStr("ZK_DRAG_ADD_ELEMENT_FLAVOR"));
    return 0;
  }
  // The window recorded is the element's owner, which is what Alive later checks.
  const ElemRef at = RefOf(e);
  // Registering the same element and type again answers 1 without a second entry.
  for (const Registration& r : gState.table)
    if (r.at.element == e && r.at.window == at.window && r.type == type) return 1;
  try {
    gState.table.push_back({at, type});
  } catch (...) {
    return 0;
  }
  return 1;
}

// Index 0 drops all of the window's entries whatever their type; with an index, type 0 drops all
// types of that element. Pointers are only compared here, so the window itself is not read.
void ZK_DRAG_REMOVE_ELEMENT_FLAVOR(ZKWIND* w, u16 index, u32 type) {
  auto& t = gState.table;
  for (size_t i = 0; i < t.size();) {
    const bool match = index == 0 ? t[i].at.window == w
                                  : t[i].at.window == w && t[i].at.index == index && (type == 0 || t[i].type == type);
    // After an erase the next entry has moved into slot i, so i must not advance or that entry
    // would be skipped.
    if (match) t.erase(t.begin() + long(i));
    else ++i;
  }
}

u32 ZK_DRAG_REGISTRATION_COUNT(ZKWIND* w, u16 index) {
  u32 n = 0;
  for (const Registration& r : gState.table) n += r.at.window == w && (index == 0 || r.at.index == index);
  return n;
}

// Returns only when the drag is over. An answer of 0 means that it never started and the flavour
// data is still the caller's; after 1 the handle and block data has been freed, and 1 does not say
// that anything was dropped.
u8 ZK_DRAG(ZKWIND* w, u16 index, ZK_DRAG_FLAVOR* flavors, u16 count, const CV_REGION* outline, const Rect* rect,
           u16 options) {
  ZKELEMENT* e = ZK_WIND_EXISTS(w) ? _ZK_ELEMENT_RESOLVE(w, index) : nullptr;
  if (Off() || !e || !e->owner || !flavors || !count || PLAT_DRAG_RUNNING()) return 0;
  w = e->owner;
  PLAT_DRAG* drag = PLAT_DRAG_NEW(Send, nullptr);
  if (!drag) return 0;
  // Outline: the region, else the rectangle, else the element's (local).
  CV_RECT box{};
  if (outline && !CV_RGN_EMPTY(outline)) {
    const CV_RECT b = CV_RGN_BOUNDS(outline);
    box = GlobalRect(w, Rect{b.top, b.left, b.bottom, b.right});
  } else {
    box = GlobalRect(w, rect ? *rect : e->rect);
  }
  bool hfs = false;
  for (u16 i = 0; i < count; ++i) {
    if (!flavors[i].data) continue;  // not offered; its flags still count after the drag
    PLAT_DRAG_ADD_FLAVOR(drag, 1, flavors[i].type, nullptr, 0, 0);
    hfs |= flavors[i].type == kHfs;
  }
  // A file entry with data also promises a URL, which Send makes when asked.
  if (hfs) PLAT_DRAG_ADD_FLAVOR(drag, 1, kFurl, nullptr, 0, 0);
  const Point mouse = ap.mouseLocation;
  gState.selfOk = options & ZK_DRAG_OPT_SELF;
  gState.rowMove = 1;
  // Source, rows and flavours have to be in place before PLAT_DRAG_TRACK, because the callbacks
  // read them while it runs.
  gState.source = RefOf(e);
  gState.sourceRow = gState.dropRow = kNone;
  gState.flavors = flavors;
  gState.flavorCount = count;
  if (e->type == ZK_ELEM_ROW_VIEW && e->widgetState) {
    auto* rv = static_cast<N_RowView*>(e->widgetState);
    // With multiple selection the first selected row stands for the source, and more than one
    // selected row clears rowMove. With single selection, a selectedRow outside the row count
    // leaves sourceRow at kNone.
    if (rv->flags & N_RV_FLAG_MULTI) {
      u32 first = 0;
      if (N_RV_GET_FIRST_SELECTED_X(rv, &first)) gState.sourceRow = u16(first);
      if (N_RV_GET_MAX_SELECTED(rv, nullptr) > 1) gState.rowMove = 0;
    } else if (rv->selectedRow < rv->rowCount) {
      gState.sourceRow = u16(rv->selectedRow);
    }
  }
  if (!(options & ZK_DRAG_OPT_OUTLINE)) {
    CU_SET(CU_DRAG_START);
    // Without the outline option the box computed above gives way to one 40 wide and 10 high
    // around the mouse. A mouse at v 100, h 200 gives top 95, left 180, bottom 105, right 220.
    box = CV_RECT{i16(mouse.v - 5), i16(mouse.h - 20), i16(mouse.v + 5), i16(mouse.h + 20)};
  }
  gState.bounds = box;
  PLAT_DRAG_SET_BOUNDS(drag, 1, box);
  CU_SET(CU_DRAGGING);
  PLAT_DRAG_TRACK(drag, &kPump);
  PLAT_DRAG_DISPOSE(drag);
  gState.source = ElemRef{};
  // The state lets go of the list before its data is freed, so Send finds no flavours instead of
  // freed memory.
  gState.flavors = nullptr;
  gState.flavorCount = 0;
  FreeFlavors(flavors, count);
  CU_SET(CU_ARROW);
  return 1;
}

u8 ZK_DRAG_DRAGGING() { return gState.tracking || gState.reorderPending ? 1 : 0; }

u8 ZK_DRAG_TEST_DRAG_START() {
  if (Off() || !gMACOS || !gMACOS->buttonDown[1] || ZK_DRAG_DRAGGING() || PLAT_DRAG_RUNNING()) return 0;
  // A limit of 60 ticks is one second. Success also sets the drag cursor, which
  // ZK_DRAG_TEST_MOUSE_MOVE does not do.
  if (!MovesWithin(60)) return 0;
  CU_SET(CU_DRAG_START);
  return 1;
}

u8 ZK_DRAG_TEST_MOUSE_MOVE() { return MovesWithin(120) ? 1 : 0; }

// Tracks until the button is released and answers the feedback's last result, or 1 without
// feedback. The rectangle comes in local to *window and goes out local to the window under the
// mouse.
u32 ZK_DRAG_RECT(Point* point, ZKWIND** window, Rect* rect, ZK_DRAG_RECT_FEEDBACK feedback, u32 reference) {
  ZKWIND* w = window ? *window : nullptr;
  if (!rect || !ZK_WIND_EXISTS(w)) return 0;
  CU_SET(CU_DRAGGING);
  // The box is shifted by the mouse's distance from this point. From a start of v 50, h 50, a
  // mouse at v 60, h 80 moves it down 10 and right 30.
  Point start = ap.mouseLocation;
  if (point) ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, *point, &start);
  const CV_RECT box = GlobalRect(w, *rect);
  u32 answer = 1;
  // The starting value of last is far from a normal mouse position, so the first pass counts as a
  // move.
  Point m = ap.mouseLocation, last{-32000, -32000};
  ZKWIND* under = w;
  auto place = [&](Point at) {
    const CV_RECT r{i16(box.top + at.v - start.v), i16(box.left + at.h - start.h), i16(box.bottom + at.v - start.v),
                    i16(box.right + at.h - start.h)};
    PLAT_SCREEN_SET_OUTLINE(&r);
  };
  auto find = [&](Point at) {
    ZK_VIEW* v = nullptr;
    ZKWIND* f = ZK_WIND_GET_FROM_SCREEN_LOCATION(at, &v, nullptr);
    return f;
  };
  place(m);
  for (;;) {
    m = ap.mouseLocation;
    // Feedback runs on each pass, even with the mouse at rest, but the window search is repeated
    // only after a move.
    if (feedback) {
      if (m.h != last.h || m.v != last.v) under = find(m);
      Point local = m;
      // The window found earlier may have closed since. With none under the mouse, feedback gets
      // null and the point stays global.
      if (under && ZK_WIND_EXISTS(under)) ZK_VIEW_GLOBAL_TO_LOCAL_POINT(under->view, m, &local);
      else under = nullptr;
      answer = feedback(under, local, reference);
    } else if (m.h != last.h || m.v != last.v) {
      under = find(m);
    }
    if (m.h != last.h || m.v != last.v) place(m);
    last = m;
    if (!N_SL_TRACK_PASS()) break;
  }
  // Read again because the last tracking pass may have moved the mouse after the loop's own
  // reading.
  m = ap.mouseLocation;
  PLAT_SCREEN_SET_OUTLINE(nullptr);
  under = find(m);
  if (!ZK_WIND_EXISTS(under)) under = nullptr;
  const CV_RECT moved{i16(box.top + m.v - start.v), i16(box.left + m.h - start.h), i16(box.bottom + m.v - start.v),
                      i16(box.right + m.h - start.h)};
  // Over no window the result is expressed in the original window's coordinates, while *window
  // still becomes null. If that window is gone as well, rect and point keep their old values.
  ZKWIND* into = under ? under : (ZK_WIND_EXISTS(w) ? w : nullptr);
  if (into) {
    Point a{}, b{};
    ZK_VIEW_GLOBAL_TO_LOCAL_POINT(into->view, Point{moved.top, moved.left}, &a);
    ZK_VIEW_GLOBAL_TO_LOCAL_POINT(into->view, Point{moved.bottom, moved.right}, &b);
    *rect = Rect{a.v, a.h, b.v, b.h};
    if (point) ZK_VIEW_GLOBAL_TO_LOCAL_POINT(into->view, m, point);
  }
  if (window) *window = under;
  CU_SET(CU_ARROW);
  return answer;
}

void ZK_DRAG_GET_DROPRECT(Rect* out) {
  if (out) *out = gState.dropRect;
}

// --- The clipboard ----------------------------------------------------------------------

void ZK_CLIP_CLEAR() { PLAT_CLIP_CLEAR(); }

u8 ZK_CLIP_HAS_FLAVOR(u32 type) { return PLAT_CLIP_HAS(type); }

void* ZK_CLIP_GET(u32* size, u32 type) {
  std::vector<u8> data;
  if (!PLAT_CLIP_GET(type, &data)) return nullptr;
  // At least one byte is requested, so an empty flavour gives a block with size 0, and null is
  // left to mean missing data or no memory. The caller owns the block; *size is written only on
  // success.
  void* block = MEM_NEW_PTR(u32(data.size() ? data.size() : 1), MEM_FLAGS_DEFAULT);
  if (!block) return nullptr;
  if (!data.empty()) std::memcpy(block, data.data(), data.size());
  if (size) *size = u32(data.size());
  return block;
}

u8 ZK_CLIP_SET(const void* data, u32 size, u32 type) {
  // Null data is accepted only together with size 0.
  if (!data && size) return 0;
  return PLAT_CLIP_SET(type, data, size);
}
