// Image buttons (type 24): a set of colour icons or pictures, one per value,
// from a 'ZEQB' resource (16-bit fields, host order after GET_RESOURCE):
//   0 image for off; 1 on and 2 mixed (0: field 0); 3 pressed (0: none);
//   4 non-zero: the element takes the image's size, 0: the image is
//   stretched into it (variant 1); 5 unused; 6 non-zero: framed (style
//   bits 1) and 4 pixels larger; 7 non-zero: the ids are pictures drawn
//   through an offscreen context, 0: colour icons.
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/offscreen/offscreen.h"
#include "gui/view/view.h"
#include "gui/widget/widget.h"
#include "gui/widget/widget_internal.h"

using namespace zkbut;
using namespace zkwidget;

namespace {

// Icons in slots 0, 2, 4, 6 and pictures in 9, 11, 13, 15 for off, on,
// mixed and pressed.
constexpr u16 kPictureBase = 9;

// An icon sits at its pair index and a picture 9 above it, so pressed uses 6 or 15 and 16 slots
// are enough. Width and height come from the off image, and `offscreen` may be used only while
// `hasOffscreen` is set.
struct ImageTable {
  void* slot[16];
  i16 width, height;
  u8 pictures;
  ZKGDI offscreen;
  u8 hasOffscreen;
};

ImageTable* Table(ZKELEMENT* e) { return reinterpret_cast<ImageTable*>(e->hookRef); }

// Every value from 3 up shares the pressed index 6.
u16 Pair(u32 value) { return value == 0 ? 0 : value == 1 ? 2 : value == 2 ? 4 : 6; }

// Pictures are composed and toned in the offscreen context and then copied over; icons go straight
// to the target and are inverted or dimmed there. The title comes after the image in both cases,
// so it lies on top.
void DrawImage(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ImageTable* t = Table(e);
  if (!t) return;
  ZKGDI* gdi = p->gdi;
  const Rect r = e->rect;
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  const bool style = e->flags & ZK_ELEM_STYLE_MASK;
  const bool pressed = e->value >= 3 && e->value <= 5;
  // For pictures the inside is left unpainted, since the offscreen copy brings its own background.
  if (style) DrawFrame(e, p, !t->pictures);
  u16 pair = Pair(e->value);
  if (!t->slot[pair] && !t->slot[pair + kPictureBase]) pair = 0;
  auto* icon = static_cast<ZK_CICON*>(t->slot[pair]);
  void* picture = t->slot[pair + kPictureBase];
  // Looked up apart from `pair`, which may already have fallen back to 0: a pressed button without
  // its own image shows the off image, changed by the pressed effect below.
  const bool noPressedImage = !t->slot[6] && !t->slot[6 + kPictureBase];
  if (t->pictures) {
    if (t->hasOffscreen) {
      ZKGDI* off = &t->offscreen;
      ZKGDI_SAVE save{};
      GDI_ENTER(off, &save);
      const RGBColor& back = ap.colors[kButtonBackSlot];
      GDI_SET_FORE_RGB(off, back.red, back.green, back.blue);
      // The context is kept between draws, so the previous image must be painted over first.
      DRW_PAINT_RECT(off, &off->bounds);
      if (picture) {
        i16 box[4] = {0, 0, 0, 0};
        GETPICTURE_BOX(picture, box);
        const Rect at = Centred(off->bounds, i16(box[3] - box[1]), i16(box[2] - box[0]));
        DRW_DRAW_PICTURE(off, &at, picture);
      } else {
        PlotCentred(off, off->bounds, icon, nullptr);
      }
      GDI_LEAVE(off, &save);
      // Disabled wins over pressed. Toning the offscreen image before the copy leaves the frame
      // unaffected.
      if (!enabled) GDI_AMPLIFY(off, off->bounds, 60);
      else if (pressed && noPressedImage) GDI_AMPLIFY(off, off->bounds, 130);
      // Variant 1 stretches the image to the area inside a 2 pixel border; otherwise it keeps its
      // own size in the middle.
      const Rect to = e->variant ? Inset(r, 2) : Centred(r, t->width, t->height);
      GDI_COPYBITS_EXTENDED(off, nullptr, gdi, off->bounds, to, 0, 0, nullptr, nullptr);
    }
  } else {
    if (icon) {
      // Icons are plotted at their own size whatever the variant.
      PlotCentred(gdi, r, icon, nullptr);
    } else if (picture) {
      const Rect at = Centred(r, t->width, t->height);
      DRW_DRAW_PICTURE(gdi, &at, picture);
    }
    if (pressed && noPressedImage) {
      // With a frame, the inversion stops 2 pixels short of the edge to spare the rings.
      const Rect inv = style ? Inset(r, 2) : r;
      DRW_INVERT_RECT(gdi, &inv);
    }
  }
  if (e->title[0]) {
    Pen(p, 8, _ZKGUI_BUT_STATE(e));
    _ZKGUI_BUT_DRAW_TITLE(e, gdi, &r);
  }
  // Pictures were toned offscreen already, so only icon buttons are dimmed here, frame and title
  // included.
  if (!enabled && !t->pictures) ZK_VIEW_APPEARANCE_DIM_RECT_EXT(p->view, &r, gdi);
}

// The slot index alone decides which disposer is called, so an image must never be stored on the
// wrong side of kPictureBase. Only the local pointer is passed to MEM_DISPOSE_PTR, so the caller
// has to clear `hookRef`.
void Dispose(ImageTable* t) {
  if (!t) return;
  for (u16 i = 0; i < 16; ++i) {
    if (!t->slot[i]) continue;
    if (i >= kPictureBase) DISPOSEPICTURE(t->slot[i]);
    else DISPOSECICON(static_cast<ZK_CICON*>(t->slot[i]));
    t->slot[i] = nullptr;
  }
  if (t->hasOffscreen) GDI_DISPOSE(&t->offscreen);
  MEM_DISPOSE_PTR(&t);
}

u32 Create(ZKELEMENT* e) {
  auto* t = static_cast<ImageTable*>(MEM_NEW_PTR(sizeof(ImageTable), MEM_FLAGS_DEFAULT));
  if (!t) return 1;
  auto* f = static_cast<u16*>(GET_RESOURCE(FOURCC("ZEQB"), i16(e->link)));
  // Eight 16-bit fields take 16 bytes; a shorter resource would make the read of field 7 run past
  // its end.
  if (!f || MEM_GET_SIZE_PTR(f) < 16) {
    if (f) DISPOSE_RESOURCE(f);
    MEM_DISPOSE_PTR(&t);
    return 1;
  }
  t->pictures = f[7] ? 1 : 0;
  for (u16 i = 0; i < 4; ++i) {
    if (!f[i]) continue;
    if (t->pictures) t->slot[kPictureBase + 2 * i] = GETPICTURE(i16(f[i]));
    else t->slot[2 * i] = GETCICON(i16(f[i]));
  }
  if (t->pictures) {
    i16 box[4] = {0, 0, 0, 0};
    GETPICTURE_BOX(t->slot[kPictureBase], box);
    t->width = i16(box[3] - box[1]);
    t->height = i16(box[2] - box[0]);
    // A failure here does not fail the creation: DrawImage then draws only the frame and title.
    t->hasOffscreen = GDI_NEW(&t->offscreen, t->width, t->height, 6, 0);
  } else if (auto* icon = static_cast<ZK_CICON*>(t->slot[0])) {
    t->width = i16(icon->width);
    t->height = i16(icon->height);
  }
  e->hookRef = reinterpret_cast<uintptr_t>(t);
  e->link = 0;
  if (f[6]) e->flags = (e->flags & ~ZK_ELEM_STYLE_MASK) | 0x100;
  if (f[4]) {
    e->rect.bottom = i16(e->rect.top + t->height);
    e->rect.right = i16(e->rect.left + t->width);
  } else {
    e->variant = 1;
  }
  // This must follow the sizing above, because the 4 pixels are added to its result: a framed 32 x
  // 20 image gives a 36 x 24 element, leaving 2 pixels on each side for the rings. A stretched
  // element grows by 4 as well.
  if (f[6]) {
    e->rect.bottom = i16(e->rect.bottom + 4);
    e->rect.right = i16(e->rect.right + 4);
  }
  DISPOSE_RESOURCE(f);
  return 0;
}

}  // namespace

u32 ZKGUI_BUT_ZEQ(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  if (!e) return 0;
  switch (message) {
    case ZK_ELEM_MSG_CREATED:
      return Create(e);
    case ZK_ELEM_MSG_DISPOSED:
      Dispose(Table(e));
      e->hookRef = 0;
      return 0;
    default:
      return ButtonMessage(e, message, first, second, DrawImage);
  }
}
