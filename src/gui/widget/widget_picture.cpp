// Pictures (type 6): a 'PICT' resource drawn into the element's rectangle.
#include "core/res/res.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/widget/widget.h"

using namespace zkbut;

namespace {

// The property's data is a pointer to a 16-bit picture id.
constexpr u16 kPropertyPicture = 11;

void DrawPicture(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  if (e->flags & ZK_ELEM_STYLE_MASK) {
    const i16 state = _ZKGUI_BUT_STATE(e);
    Ring(p, e->rect, 1, 1, 0, state);
    Ring(p, Inset(e->rect, 1), 1, 0, 0, state);
  }
  // Here `hookRef` holds the picture itself, not a table as in the icon and image buttons.
  DRW_DRAW_PICTURE(p->gdi, &e->rect, reinterpret_cast<void*>(e->hookRef));
}

// The element owns its picture, so the old one is disposed of before the reference is overwritten.
// Passing null just releases it.
void Replace(ZKELEMENT* e, void* picture) {
  DISPOSEPICTURE(reinterpret_cast<void*>(e->hookRef));
  e->hookRef = reinterpret_cast<uintptr_t>(picture);
}

}  // namespace

u32 ZKGUI_ITM_PICTURE(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  if (!e) return 0;
  switch (message) {
    case ZK_ELEM_MSG_CREATED: {
      void* picture = GETPICTURE(i16(e->link));
      if (!picture) return 1;
      e->hookRef = reinterpret_cast<uintptr_t>(picture);
      return 0;
    }
    case ZK_ELEM_MSG_DISPOSED:
      Replace(e, nullptr);
      return 0;
    case ZK_ELEM_MSG_DRAW:
      _ZKGUI_BUT_DRAW_PASSES(e, first, DrawPicture);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      // Answered at once, without following the mouse.
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second ? DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->rect) : 0;
    case ZK_ELEM_MSG_STATE:
      // A non-zero `first` makes the element trackable and 0 stops that; nothing is redrawn.
      if (first) e->flags &= ~ZK_ELEM_NOT_TRACKABLE;
      else e->flags |= ZK_ELEM_NOT_TRACKABLE;
      return 0;
    case ZK_ELEM_MSG_LAYOUT:
      e->boundsRect = e->rect;
      e->focusRect = e->rect;
      return 0;
    case ZK_ELEM_MSG_SET_PROPERTY:
      if (first == kPropertyPicture && second) {
        const u16 id = *reinterpret_cast<const u16*>(second);
        // The new picture is loaded before Replace disposes of the old one. If loading fails, the
        // old one is still released and the element is left without a picture.
        Replace(e, GETPICTURE(i16(id)));
        ZK_ELEMENT_DRAW(e);
      }
      return 0;
    default:
      return 0;
  }
}
