/*
 * Connects a movie object to the place its picture goes (memory, an element or window, a full
 * screen or nowhere) and puts a still background behind movies with alpha. Setting a context
 * undoes the one in force, works out a pixel plane and a rectangle, gives the movie a copy of the
 * plane kept in the object's drawing state, and requests activation if the object is active. The
 * element list leads the element hook, which receives only the element, back to the movies shown
 * there. Queued frame requests are served one at a time over repeated calls.
 */
#include "media/qtthing/qtthing_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/async/async.h"
#include "core/msg/msg.h"
#include "core/timers/timers.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "media/qt/qt.h"
#include "platform/codec/codec.h"
#include "platform/screen/screen.h"

// Head of the doubly linked list that ties an element to the movie shown in it. An element may
// have several nodes, one for each object that was pointed at it.
ZK_QT_ELEM_NODE* gZK_QT_ELEMS2MOV = nullptr;
// One row per full screen, shared by the objects showing on it: the window and the number of
// contexts using it.
ZK_QT_FS_ROW gZK_QT_FSSTATE[ZK_QT_FS_SCREENS] = {};

namespace {

// Builds a length-prefixed string for the message service; text beyond 255 bytes is cut, so the
// length fits its byte and the text fits the buffer.
void Post(const char* text, i32 code) {
  u8 module[256];
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  module[0] = u8(n);
  std::memcpy(module + 1, text, n);
  ZK_CORE_MESSAGE(module, code, nullptr, PStr("ZKQT"), 0, 2);
}
void Verbose(const char* text, i32 code) {
  if (gZK_QT_PREFS[0]) Post(text, code);
}

// The two rectangle types order their fields differently (top, left against left, top), and this
// direction also narrows to 16 bits.
Rect ToRect(const MOVIE_RECT& r) { return Rect{i16(r.top), i16(r.left), i16(r.bottom), i16(r.right)}; }
MOVIE_RECT ToMovie(const Rect& r) { return MOVIE_RECT{r.left, r.top, r.right, r.bottom}; }

// The natural box letterboxed into a rectangle (an empty box: the rectangle).
Rect Letterbox(const ZK_QT_THING* t, const Rect& into) {
  const Rect box = ToRect(t->naturalBox);
  if (box.right - box.left <= 0 || box.bottom - box.top <= 0) return into;
  Rect out{};
  DRW_LETTERBOX_RECT(&box, &into, &out);
  return out;
}

// A missing canvas or one without pixels gives an empty plane, so callers test the plane's base
// instead of the canvas.
PB_PLANE PlaneOf(const CANVAS* c) {
  if (!c || !c->base) return PB_PLANE{};
  return PB_PLANE{c->base, c->rowBytes, c->width, c->height, PB_LAYOUT_FORMAT(c->layout)};
}

// The box is recorded in pendingBox even when no movie is open yet. movieLock is not recursive, so
// a caller must not hold it here, nor around Detach or Target.
void SetBox(ZK_QT_THING* t, const Rect& r) {
  t->pendingBox = ToMovie(r);
  std::lock_guard<std::mutex> g(t->movieLock);
  if (t->movie) MOVIE_MODEL_SET_BOX(t->movie, t->pendingBox);
}

// Inactive and drawing nowhere.
void Detach(ZK_QT_THING* t, ZK_QT_VC_STATE* vc) {
  vc->plane = PB_PLANE{};
  std::lock_guard<std::mutex> g(t->movieLock);
  if (!t->movie) return;
  t->movie->active = 0;
  MOVIE_MODEL_SET_TARGET(t->movie, nullptr);
}

// The movie receives the address of the copy in the drawing state, so the caller's PB_PLANE may be
// a temporary. The pixels it points to must still outlive the context. The drawing state must
// already exist.
void Target(ZK_QT_THING* t, const PB_PLANE& plane) {
  _ZK_QT_VC(t)->plane = plane;
  std::lock_guard<std::mutex> g(t->movieLock);
  if (t->movie) MOVIE_MODEL_SET_TARGET(t->movie, &_ZK_QT_VC(t)->plane);
}

// A node without a predecessor is the head, so the list's global pointer moves on instead.
void RemoveNode(ZK_QT_ELEM_NODE* n) {
  if (n->prev) n->prev->next = n->next;
  else gZK_QT_ELEMS2MOV = n->next;
  if (n->next) n->next->prev = n->prev;
  delete n;
}

void RemoveNodesOf(ZK_QT_THING* t) {
  for (ZK_QT_ELEM_NODE* n = gZK_QT_ELEMS2MOV; n;) {
    // The successor is read first because RemoveNode deletes the node.
    ZK_QT_ELEM_NODE* next = n->next;
    if (n->thing == t) RemoveNode(n);
    n = next;
  }
}

// Closes the window if it still exists and clears the whole row, use count included, so this is
// only for a screen with no users left.
void EndFullScreen(u32 screen) {
  ZK_QT_FS_ROW& row = gZK_QT_FSSTATE[screen];
  if (row.window && PLAT_WIN_EXISTS(row.window)) PLAT_WIN_DISPOSE(row.window);
  row = ZK_QT_FS_ROW{};
}

// Gives back this object's one use of its screen; the last user closes the window. UINT32_MAX
// means no screen is held, which makes a second call harmless.
void ReleaseScreen(ZK_QT_VC_STATE* vc) {
  if (vc->screen >= ZK_QT_FS_SCREENS) return;
  ZK_QT_FS_ROW& row = gZK_QT_FSSTATE[vc->screen];
  if (row.uses) --row.uses;
  if (!row.uses) EndFullScreen(vc->screen);
  vc->screen = UINT32_MAX;
}

// A window of the screen service over the n-th screen (the last one when
// there are fewer), above every other window.
PLAT_WINDOW* BeginFullScreen(u32 screen) {
  const u16 count = PLAT_SCREEN_COUNT();
  if (!count) return nullptr;
  PLAT_SCREEN_INFO info{};
  // With two screens, a request for screen 3 gives min(3, 1) = 1, the second one.
  if (!PLAT_SCREEN_GET(u16(std::min<u32>(screen, count - 1u)), &info)) return nullptr;
  const CV_RECT& r = info.rect;
  PLAT_WINDOW* w = PLAT_WIN_NEW(PLAT_WDEF_PLAIN, PLAT_WA_NO_SHADOW | PLAT_WA_MENU_LAYER, r.left, r.top,
                                r.right - r.left, r.bottom - r.top);
  if (!w) return nullptr;
  PLAT_WIN_SET_BACK_COLOR(w, CV_RGB{0, 0, 0});
  PLAT_WIN_ERASE(w, PLAT_WIN_CONTENT(w));
  PLAT_WIN_SHOW(w, 1);
  PLAT_WIN_BRING_TO_FRONT(w);
  return w;
}

// Undoes the context in force.
void Undo(ZK_QT_THING* t, ZK_QT_VC_STATE* vc) {
  // The movie lets go of its plane before the full-screen window or the offscreen context that
  // holds the pixels is disposed of.
  Detach(t, vc);
  RemoveNodesOf(t);
  ReleaseScreen(vc);
  if (vc->offscreen) {
    ZK_QT_GDI_DISPOSE(&vc->offscreen->gdi);
    vc->offscreen = nullptr;
  }
  t->state &= ~ZK_QT_STATE_CONTEXT;
}

void RemoveBackgroundTrack(ZK_QT_THING* t) {
  std::lock_guard<std::mutex> g(t->movieLock);
  MOVIE_MODEL* m = t->movie;
  const i32 i = _ZK_QT_BG_TRACK(m);
  if (i < 0) return;
  // Track indexes name the model's decoders: only the last track goes, an
  // earlier one is left empty and disabled.
  if (size_t(i) + 1 == m->tracks.size()) m->tracks.pop_back();
  else {
    m->tracks[size_t(i)].enabled = 0;
    m->tracks[size_t(i)].media.samples.clear();
  }
  MOVIE_MODEL_SET_TIME(m, MOVIE_MODEL_GET_TIME(m));
}

// Where a window or element shows the movie: letterboxed into the rectangle.
void ShowIn(ZK_QT_THING* t, const PB_PLANE& plane, const Rect& rect) {
  Target(t, plane);
  SetBox(t, Letterbox(t, rect));
}

// Collects the encoder's single frame. The callback writes it and _ZK_QT_CREATE_BG_MEDIA reads it,
// both under the lock.
struct Encoded {
  std::mutex lock;
  std::vector<u8> data;
  u16 depth = 0;
  i32 status = 0;
};

// The bytes are copied out of the frame. A call with status 0 but no frame counts as a failure,
// -1.
void OnEncoded(void* refcon, i32 status, const CODEC_ENCODED_FRAME* frame, void*) {
  auto* e = static_cast<Encoded*>(refcon);
  std::lock_guard<std::mutex> g(e->lock);
  if (status || !frame) {
    e->status = status ? status : -1;
    return;
  }
  e->data.assign(frame->data, frame->data + frame->size);
  if (frame->stream) e->depth = frame->stream->depth;
}
// Nothing to release here: the source buffer belongs to the drawing context, which is disposed of
// after the session.
void OnSource(void*, u32, void*) {}

void Be16(std::vector<u8>& v, size_t at, u16 x) {
  v[at] = u8(x >> 8);
  v[at + 1] = u8(x);
}
// Writes the high byte first, so 86 becomes 0, 0, 0, 86. The vector must already reach at + 4
// bytes, as nothing grows it.
void Be32(std::vector<u8>& v, size_t at, u32 x) {
  for (int b = 0; b < 4; ++b) v[at + size_t(b)] = u8(x >> (24 - 8 * b));
}

void Fill(ZKGDI* gdi, const Rect& r, u16 red, u16 green, u16 blue) {
  GDI_SET_FORE_RGB(gdi, red, green, blue);
  DRW_PAINT_RECT(gdi, &r);
}

// Returns false when there is nothing to draw, that is for an unknown kind or a missing picture;
// the caller then skips encoding.
bool DrawBackground(ZKGDI* gdi, u32 kind, const void* picture, i16 width, i16 height) {
  const Rect all{0, 0, height, width};
  switch (kind) {
    case ZK_QT_BG_BLACK: Fill(gdi, all, 0, 0, 0); return true;
    case ZK_QT_BG_WHITE: Fill(gdi, all, 65535, 65535, 65535); return true;
    case ZK_QT_BG_CHESS: {
      // 20 columns; a picture narrower than 20 pixels still gets squares.
      const i16 side = i16(std::max(1, width / 20));
      Fill(gdi, all, 65535, 65535, 65535);
      // The area is already white, so only squares whose row and column add up to an odd number
      // are painted, and the top left stays white. At 640 pixels wide a side is 32; squares at the
      // right and bottom edges are cut to fit.
      for (i16 y = 0, row = 0; y < height; y = i16(y + side), ++row)
        for (i16 x = 0, col = 0; x < width; x = i16(x + side), ++col)
          if ((row + col) % 2) Fill(gdi, Rect{y, x, i16(std::min<i32>(y + side, height)),
                                              i16(std::min<i32>(x + side, width))}, 0, 0, 0);
      return true;
    }
    case ZK_QT_BG_BARS: {
      // Seven bars at 75%: white, yellow, cyan, green, magenta, red, blue.
      static const u8 kBars[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
      // Three quarters of 65535, rounded down.
      constexpr u16 kOn = 49151;
      for (int i = 0; i < 7; ++i) {
        // Each bar ends where the next begins, so rounding leaves no gap: at width 100 the first
        // bars are 0 to 14 and 14 to 28, and the last is 85 to 100.
        const Rect bar{0, i16(width * i / 7), height, i16(width * (i + 1) / 7)};
        Fill(gdi, bar, kBars[i][0] * kOn, kBars[i][1] * kOn, kBars[i][2] * kOn);
      }
      return true;
    }
    case ZK_QT_BG_PICTURE:
      if (!picture) return false;
      // Black goes underneath for whatever the picture leaves unpainted.
      Fill(gdi, all, 0, 0, 0);
      DRW_DRAW_PICTURE(gdi, &all, picture);
      return true;
    default: return false;
  }
}

}  // namespace

// Makes the drawing state on first use and returns the same one afterwards. The result is null
// without an object or when memory runs out.
ZK_QT_VC_STATE* _ZK_QT_VC(ZK_QT_THING* t) {
  if (!t) return nullptr;
  if (!t->vc) t->vc = new (std::nothrow) ZK_QT_VC_STATE;
  return t->vc;
}

// Undoes the context while the drawing state still exists, then answers the requests still in the
// queue with message 15 and result -1 before deleting them.
void _ZK_QT_VC_FREE(ZK_QT_THING* t) {
  if (!t || !t->vc) return;
  ZK_QT_VC_STATE* vc = t->vc;
  Undo(t, vc);
  for (ZK_QT_FRAME_DRAW_REQUEST* r = vc->requests; r;) {
    ZK_QT_FRAME_DRAW_REQUEST* next = r->next;
    if (r->completion) r->completion(t, 15, -1, r->userWord);
    delete r;
    r = next;
  }
  delete vc;
  t->vc = nullptr;
}

// Finds the background by its reserved layer and video handler and returns a 0-based index, or -1.
// A track that RemoveBackgroundTrack emptied still matches, so _ZK_QT_ADD_BG_MEDIA refills it
// instead of adding another. It takes no lock; the callers here hold movieLock.
i32 _ZK_QT_BG_TRACK(const MOVIE_MODEL* m) {
  if (!m) return -1;
  for (size_t i = 0; i < m->tracks.size(); ++i)
    if (m->tracks[i].layer == ZK_QT_BG_LAYER && m->tracks[i].media.handler == FOURCC("vide")) return i32(i);
  return -1;
}

// Draws the background into a temporary bitmap, encodes it as one frame and builds the matching
// image description. Both outputs are written only on success.
u8 _ZK_QT_CREATE_BG_MEDIA(u32 kind, const void* picture, i32 width, i32 height, std::vector<u8>* description,
                          std::vector<u8>* data) {
  // The 8192 limit keeps the sizes within the 16-bit coordinates used for drawing and the 16-bit
  // fields of the description.
  if (!description || !data || width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
  if (kind < ZK_QT_BG_BLACK || kind > ZK_QT_BG_PICTURE || (kind == ZK_QT_BG_PICTURE && !picture)) return 0;
  ZK_QT_GDI_INIT();
  ZK_QT_GDI* q = ZK_QT_GDI_NEW(nullptr, width, height, 6, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
  if (!q) return 0;
  ZKGDI_SAVE save{};
  GDI_ENTER(&q->gdi, &save);
  const bool drawn = DrawBackground(&q->gdi, kind, picture, i16(width), i16(height));
  GDI_LEAVE(&q->gdi, &save);
  auto* buffer = static_cast<PB_BUFFER*>(q->gdi.videoBuffer);
  Encoded e;
  // From here err carries the first failure: each encoding step runs only while it is 0, and the
  // session and drawing context are released either way.
  i32 err = drawn && buffer ? 0 : -1;
  CODEC_CSESSION* s = nullptr;
  if (!err) {
    CODEC_COMPRESS_OPTIONS o{};
    o.codec = FOURCC("rle ");
    o.width = u16(width);
    o.height = u16(height);
    o.timeScale = 600;
    o.frameDuration = 1;
    o.quality = 1024;
    o.keyFrameRate = 1;
    err = CODEC_CSESSION_CREATE(o, OnEncoded, OnSource, &e, &s);
  }
  if (!err) err = CODEC_CSESSION_ENCODE(s, buffer, 0, 1, nullptr);
  if (!err) err = CODEC_CSESSION_COMPLETE(s);
  CODEC_CSESSION_RELEASE(s);
  ZK_QT_GDI_DISPOSE(&q->gdi);
  // The frame is read only after the session has been completed and released.
  std::lock_guard<std::mutex> g(e.lock);
  if (err || e.status || e.data.empty()) return 0;
  // The image description: 86 bytes, zero-filled, then the fields.
  std::vector<u8> d(86, 0);
  Be32(d, 0, 86);
  Be32(d, 4, FOURCC("rle "));
  Be16(d, 14, 1);             // data reference
  Be32(d, 28, 1024);          // spatial quality
  Be16(d, 32, u16(width));
  Be16(d, 34, u16(height));
  Be32(d, 36, 72u << 16);     // resolution
  Be32(d, 40, 72u << 16);
  Be16(d, 48, 1);             // frames a sample
  static const char kName[] = "Animation";
  // The name is length-prefixed: sizeof counts the closing zero, so 10 - 1 = 9 goes to byte 50 and
  // the letters follow from byte 51.
  d[50] = u8(sizeof kName - 1);
  std::memcpy(&d[51], kName, sizeof kName - 1);
  // The depth stays 0 when the encoder's frame named no stream; 24 is used then.
  Be16(d, 82, e.depth ? e.depth : 24);
  Be16(d, 84, 0xFFFF);        // no colour table
  *description = std::move(d);
  *data = std::move(e.data);
  return 1;
}

// Puts the encoded picture into the movie as a one-sample video track, reusing the background
// track if there is one. A duration of 0 means the movie's own.
u8 _ZK_QT_ADD_BG_MEDIA(ZK_QT_THING* t, u64 duration, i32 width, i32 height, const std::vector<u8>& description,
                       const std::vector<u8>& data) {
  if (!t || description.size() < 86 || data.empty()) return 0;
  std::lock_guard<std::mutex> g(t->movieLock);
  MOVIE_MODEL* m = t->movie;
  if (!m) return 0;
  const i32 at = _ZK_QT_BG_TRACK(m);
  if (at < 0) {
    MOVIE_TRACK fresh;
    u32 id = 0;
    // The new id is one above the highest in use, so it cannot clash; in a movie without tracks it
    // is 1.
    for (const MOVIE_TRACK& k : m->tracks) id = std::max(id, k.id);
    fresh.id = id + 1;
    fresh.layer = ZK_QT_BG_LAYER;
    fresh.volume = 256;
    fresh.box = MOVIE_RECT{0, 0, width, height};
    m->tracks.push_back(std::move(fresh));
  }
  MOVIE_TRACK& k = m->tracks[at < 0 ? m->tracks.size() - 1 : size_t(at)];
  k.enabled = 1;
  // The old media goes; the sample's bytes live in the movie's memory.
  k.media = MOVIE_MEDIA{};
  k.media.handler = FOURCC("vide");
  k.media.timeScale = m->timeScale;
  k.media.duration = 1;
  MOVIE_SAMPLE_DESC d;
  d.bytes = description;
  d.format = FOURCC("rle ");
  d.width = u16(width);
  d.height = u16(height);
  // Reads back the big-endian depth at bytes 82 and 83, one reason a description shorter than 86
  // bytes is refused above.
  d.depth = u16(description[82] << 8 | description[83]);
  k.media.descs.push_back(std::move(d));
  k.media.dataRefs.push_back(MOVIE_DATAREF_ENTRY{FOURCC("ptr "), 0, data, ""});
  MOVIE_SAMPLE s;
  s.size = u32(data.size());
  s.duration = 1;
  k.media.samples.push_back(s);
  // One unit shown over the whole duration.
  const u64 whole = duration ? duration : m->duration;
  k.duration = whole;
  k.edits.assign(1, MOVIE_EDIT{i64(whole), 0, 0});
  MOVIE_MODEL_SET_TIME(m, MOVIE_MODEL_GET_TIME(m));
  // Copied back so that the object's box agrees with the model's after the track change.
  t->naturalBox = m->naturalBox;
  return 1;
}

// Returns 0 if the context is refused. Arguments are checked before the old context is undone; a
// failure after that point, such as no offscreen memory or no window, leaves the object without
// the CONTEXT bit and does not bring the old context back.
u8 _ZK_QT_SET_VISUAL_CONTEXT(ZK_QT_THING* t, const ZK_QT_VISUAL_CONTEXT* in) {
  ZK_QT_VC_STATE* vc = _ZK_QT_VC(t);
  if (!vc || !in) return 0;
  ZK_QT_VISUAL_CONTEXT c = *in;
  // An element context without a window is treated as drawing nowhere rather than refused.
  if (c.kind == 3 && !c.window) c.kind = 2;
  if (c.kind == 0 || c.kind > 5 || (c.kind == 4 && !c.platformWindow)) return 0;
  // This is the old background's kind, not the kind of the old context. Both values are saved
  // because t->context is overwritten below.
  const u32 oldKind = t->context.background;
  const void* oldPicture = t->context.picture;
  if (t->state & ZK_QT_STATE_CONTEXT) Undo(t, vc);
  // The background is kept while its kind and picture stay.
  bool wanted = false;
  // Pictures are compared by address, not content. A change to another background leaves the old
  // track in place, since _ZK_QT_ADD_BG_MEDIA replaces its media; only a change to none removes it
  // here.
  if (c.background != oldKind || c.picture != oldPicture) {
    if (c.background == ZK_QT_BG_NONE) RemoveBackgroundTrack(t);
    vc->bgData.clear();
    vc->bgDesc.clear();
    wanted = !(c.background == ZK_QT_BG_NONE && c.picture == oldPicture);
  }
  t->context = c;
  const i32 nw = t->naturalBox.right - t->naturalBox.left, nh = t->naturalBox.bottom - t->naturalBox.top;
  switch (c.kind) {
    case 1:
      Verbose("Setting visual Context to Offscreen", 0);
      if (c.plane && c.plane->base) {
        Target(t, *c.plane);
      } else {
        ZK_QT_GDI_INIT();
        // The natural box may still be empty, so each side is at least one pixel.
        vc->offscreen = ZK_QT_GDI_NEW(nullptr, std::max(1, nw), std::max(1, nh), 6, 0,
                                      ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
        if (!vc->offscreen) return 0;
        Target(t, PlaneOf(vc->offscreen->gworld));
      }
      // The stored context points at the object's own copy from now on, not at the caller's
      // structure.
      t->context.plane = &vc->plane;
      SetBox(t, ToRect(t->naturalBox));
      break;
    case 3:
    case 4:
    // The three kinds differ only in how they find the plane and the rectangle. Only kind 3 can
    // turn out not to be visible, and it then falls through to drawing nowhere.
    case 5: {
      Rect rect{};
      PB_PLANE plane{};
      bool visible = true;
      ZKELEMENT* element = nullptr;
      if (c.kind == 3) {
        Verbose("Setting visual Context to Window Element", 0);
        ZKWIND* w = c.window;
        // Index 0 and an index that is not found both end up with the window's whole content.
        element = c.element ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(c.element)) : nullptr;
        if (element) {
          rect = element->rect;
          visible = ZK_ELEMENT_GETVIS(w, u16(c.element)) && w->view && ZK_VIEW_IS_VISIBLE(w->view);
        } else {
          ZK_WIND_GET_PROPERTY(w, 3, &rect);
          visible = w->view && ZK_VIEW_IS_VISIBLE(w->view);
        }
        ZKGDI* gdi = ZK_WIND_GET_GDI(w);
        plane = PlaneOf(gdi ? (gdi->port ? gdi->port : gdi->pixMap) : nullptr);
        if (!plane.base) visible = false;
      } else if (c.kind == 4) {
        Verbose("Setting visual Context to WindowRef", 0);
        CANVAS* port = PLAT_WIN_EXISTS(c.platformWindow) ? PLAT_WIN_PORT(c.platformWindow) : nullptr;
        if (!port) return 0;
        plane = PlaneOf(port);
        rect = Rect{0, 0, i16(port->height), i16(port->width)};
      } else {
        // A screen number out of range becomes 0, in the stored context too.
        if (c.screen >= ZK_QT_FS_SCREENS) c.screen = t->context.screen = 0;
        char line[64];
        std::snprintf(line, sizeof line, "Setting visual Context to Full Screen %u", c.screen + 1);
        Verbose(line, 0);
        ZK_QT_FS_ROW& row = gZK_QT_FSSTATE[c.screen];
        // Only the first user opens the window; later ones just raise the count. Any leftover
        // window of an unused row is closed first.
        if (!row.uses) {
          EndFullScreen(c.screen);
          row.window = BeginFullScreen(c.screen);
          if (!row.window) return 0;
        }
        ++row.uses;
        // Remembered so that ReleaseScreen gives back exactly this use.
        vc->screen = c.screen;
        CANVAS* port = PLAT_WIN_PORT(row.window);
        plane = PlaneOf(port);
        rect = Rect{0, 0, i16(port->height), i16(port->width)};
      }
      if (visible) {
        ShowIn(t, plane, rect);
        if (element) {
          // The hook is how the movie learns that its element is redrawn, resized or disposed of.
          // The node goes in at the head of the list; if it cannot be allocated, the movie still
          // shows but the hook will not find it.
          element->hook = _ZK_QT_VISUAL_CONTEXT_ELEM_HOOK;
          element->hookRef = 0;
          auto* n = new (std::nothrow) ZK_QT_ELEM_NODE{gZK_QT_ELEMS2MOV, nullptr, c.window, element, t};
          if (n) {
            if (gZK_QT_ELEMS2MOV) gZK_QT_ELEMS2MOV->prev = n;
            gZK_QT_ELEMS2MOV = n;
          }
        }
        break;
      }
      [[fallthrough]];
    }
    case 2:
      Verbose("Setting visual Context to Invisible", 0);
      // Also reached by an element that is not visible; t->context then still says kind 3 although
      // the movie has no target.
      Detach(t, vc);
      SetBox(t, Rect{0, 0, 1, 1});
      t->state |= ZK_QT_STATE_CONTEXT;
      // The movie's time and sound go on without a picture.
      if (t->state & ZK_QT_STATE_ACTIVE) t->request |= ZK_QT_REQ_ACTIVATE;
      return 1;
    default: return 0;
  }
  // Made only for a new background, a movie with alpha and a box that is not empty. If encoding
  // fails, the context is still set, just without the new background.
  if (wanted && (t->state & ZK_QT_STATE_ALPHA) && nw > 0 && nh > 0) {
    if (vc->bgData.empty() &&
        !_ZK_QT_CREATE_BG_MEDIA(c.background, c.picture, nw, nh, &vc->bgDesc, &vc->bgData)) {
      vc->bgData.clear();
      vc->bgDesc.clear();
    }
    if (!vc->bgData.empty()) _ZK_QT_ADD_BG_MEDIA(t, 0, nw, nh, vc->bgDesc, vc->bgData);
  }
  t->state |= ZK_QT_STATE_CONTEXT;
  // Undoing the previous context cleared the movie's active flag, so an active object has to ask
  // for activation again.
  if (t->state & ZK_QT_STATE_ACTIVE) t->request |= ZK_QT_REQ_ACTIVATE;
  return 1;
}

// Acts on the element's messages: 1 draws, 8 tests a point, 11 cuts the movie loose before the
// element goes, and 20 refits the movie to the element's rectangle.
u32 _ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(ZKELEMENT* e, i16 message, u16, uintptr_t second, uintptr_t) {
  switch (message) {
    case 1: {
      ZK_QT_ELEM_NODE* n = gZK_QT_ELEMS2MOV;
      while (n && n->element != e) n = n->next;
      if (!n) return 0;
      ZK_QT_THING* t = n->thing;
      // The owner may paint the background itself and return 0; any other answer, or having no
      // hook, gets the grey fill with a black frame one pixel down and right. Command 5 follows in
      // both cases.
      const u32 answer = t->hook ? t->hook(t, 11, 0, 0, e, 0, t->userWord) : 1;
      if (answer) {
        ZKGDI* gdi = e->owner ? ZK_WIND_GET_GDI(e->owner) : nullptr;
        if (gdi) {
          _GDI_LOCK();
          Fill(gdi, e->rect, 10240, 10240, 10240);
          Rect shadow = e->rect;
          DRW_OFFSETRECT(&shadow, 1, 1);
          GDI_SET_FORE_RGB(gdi, 0, 0, 0);
          DRW_FRAME_RECT(gdi, &shadow);
          _GDI_UNLOCK();
        }
      } else {
        Verbose("Custom Drawn Movie Background", 0);
      }
      ZK_QT_DO(t, 5, nullptr);
      return 0;
    }
    case 3: return 1;
    case 8: {
      const Point p{i16(second >> 16), i16(second & 0xFFFF)};
      return DRW_PTINRECT(p, &e->rect);
    }
    case 11:
      for (ZK_QT_ELEM_NODE* n = gZK_QT_ELEMS2MOV; n;) {
        ZK_QT_ELEM_NODE* next = n->next;
        if (n->element == e) {
          ZK_QT_THING* t = n->thing;
          Post("Element Disposed Before Movie...", -1);
          // The worker may be drawing into the element's window.
          for (bool said = false;;) {
            // The count is read under t->cs, which is left again before yielding so that the
            // worker can take it. The main thread stays in this loop until the object has no
            // active task, and only then is the target taken away.
            ZK_ASYNC_CRITSECT_ENTER(t->cs);
            const u32 busy = t->activeTasks;
            ZK_ASYNC_CRITSECT_LEAVE(t->cs);
            if (!busy) break;
            if (!said) Post("Waiting...", 0);
            said = true;
            std::this_thread::yield();
          }
          if (t->vc) Detach(t, t->vc);
          RemoveNode(n);
        }
        n = next;
      }
      return 0;
    case 20:
      for (ZK_QT_ELEM_NODE* n = gZK_QT_ELEMS2MOV; n; n = n->next)
        if (n->element == e) SetBox(n->thing, Letterbox(n->thing, e->rect));
      e->focusRect = e->rect;
      // A negative inset enlarges: the focus rectangle lies two pixels outside the element on each
      // side.
      DRW_INSETRECT(&e->focusRect, -2, -2);
      e->boundsRect = e->rect;
      return 0;
    default: return 0;
  }
}

// Works in two phases. With nothing being served, it takes the first request, sends the movie to
// its time and returns; later calls wait until the position matches or the deadline passes. It
// therefore has to be called repeatedly, and a request never finishes in the call that starts it.
void _ZK_QT_SERVICE_FRAME_DRAW_TASKS(ZK_QT_THING* t) {
  ZK_QT_VC_STATE* vc = t ? t->vc : nullptr;
  if (!vc) return;
  if (!vc->serving) {
    ZK_QT_FRAME_DRAW_REQUEST* r = vc->requests;
    if (!r) return;
    vc->requests = r->next;
    if (r->next) r->next->prev = nullptr;
    r->next = r->prev = nullptr;
    vc->serving = r;
    vc->deadline = TIMEOUT_MARK(0, 5);
    ZK_QT_DO(t, 8, &r->time);
    return;
  }
  ZK_QT_FRAME_DRAW_REQUEST* r = vc->serving;
  const bool reached = t->position == r->time;
  if (!reached && !TIMEOUT_IS_EXPIRED(vc->deadline)) return;
  Verbose("Drawing Frame", reached ? 0 : -1);
  // Pixels are copied only from the object's own offscreen context. With any other target nothing
  // is copied, yet the completion still reports 0 once the time is reached.
  if (reached && t->context.kind == 1 && r->destination && vc->offscreen) {
    ZKGDI* src = &vc->offscreen->gdi;
    const Rect from = ToRect(t->naturalBox);
    // The corners are packed with the vertical value in the low word: 0x00640032 gives top 50 and
    // left 100.
    const Rect to{i16(r->topLeft & 0xFFFF), i16(r->topLeft >> 16), i16(r->bottomRight & 0xFFFF),
                  i16(r->bottomRight >> 16)};
    // Keeps tasks that draw under movieLock from changing the picture during the copy.
    std::lock_guard<std::mutex> g(t->movieLock);
    ZKGDI_SAVE save{};
    GDI_ENTER(r->destination, &save);
    GDI_COPYBITS_EXTENDED(src, nullptr, r->destination, from, to, 0, 0, nullptr, nullptr);
    GDI_LEAVE(r->destination, &save);
  }
  // Cleared before the completion runs, so the slot is already free if the completion calls back
  // in here. The request is deleted right after, so the completion must not keep a pointer to it.
  vc->serving = nullptr;
  if (r->completion) r->completion(t, 15, reached ? 0 : -1, r->userWord);
  delete r;
}
