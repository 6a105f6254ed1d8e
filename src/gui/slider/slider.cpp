// Sliders: attachment, layout, thumb geometry, values, keys, wheel and the
// element hook. Drawing is slider_draw.cpp, click tracking slider_track.cpp.
#include "gui/slider/slider.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/slider/slider_internal.h"
#include "gui/wind/wind.h"

namespace zkslider {

// Keeps a slider's geometry and value in step with its element. The hook receives the element's
// messages and passes them on: layout splits the element's rectangle into arrow boxes and track,
// and the thumb is then placed from that track, so layout has to come first. Value calls, keys and
// the wheel change the element's value and report through one shared function, which also sets a
// flag. The idle message clears that flag and draws the thumb, so drawing after a change is put
// off until then.
bool Enabled(const ZKELEMENT* e) { return (e->flags & ZK_ELEM_ENABLED) != 0; }

bool Proportional(const N_Slider* s) { return ap.proportionalThumbs && !s->noProportional; }

bool HasThumb(const N_Slider* s) {
  const ZKELEMENT* e = s->element;
  // The range test covers kinds 2 to 5 and relies on the order of the enum. The levels and faders
  // get a thumb even when disabled or with maximum 0, so their thumb code must cope with a maximum
  // of 0 itself.
  if (s->kind >= N_SL_KIND_VSCROLL && s->kind <= N_SL_KIND_PAD) return Enabled(e) && e->maximum != 0;
  return true;
}

namespace {


// The offset of a fixed thumb along a travel: the whole travel at or past
// the maximum, else its share of the value, truncated.
i32 FixedOffset(i32 travel, u32 value, u32 maximum) {
  // Guards the division. The pad's second maximum gets here untested, since HasThumb looks at the
  // element's maximum only.
  if (maximum == 0) return 0;
  if (value >= maximum) return travel;
  // For a travel of 87, value 50 of 200 gives 21.75, stored as 21.
  return i32(f64(travel) / f64(maximum) * f64(value));
}

}  // namespace

// Works in two steps: the edges across the bar come from the element's rectangle, those along it
// from the track and the value. The track must therefore be laid out already.
void ComputeThumb(N_Slider* s) {
  ZKELEMENT* e = s->element;
  const Rect& t = s->track;
  const Rect& r = e->rect;
  Rect& th = s->thumb;
  const u32 v = e->value, max = e->maximum;
  // The thumb's edges across the bar.
  switch (s->kind) {
    case N_SL_KIND_VLEVEL:
    case N_SL_KIND_VSCROLL:
      th.left = i16(r.left + 1);
      th.right = i16(r.right - 1);
      break;
    case N_SL_KIND_HFADER:
      th.top = r.top;
      th.bottom = r.bottom;
      break;
    case N_SL_KIND_VFADER:
      th.left = r.left;
      th.right = r.right;
      break;
    default:
      th.top = i16(r.top + 1);
      th.bottom = i16(r.bottom - 1);
      break;
  }
  // Without a thumb the rectangle becomes the inside of the track. Returning here also keeps a
  // maximum of 0 away from the scroll bar division below.
  if (!HasThumb(s)) {
    th = t;
    th.top = i16(th.top + 1);
    th.left = i16(th.left + 1);
    th.bottom = i16(th.bottom - 1);
    th.right = i16(th.right - 1);
    return;
  }
  switch (s->kind) {
    case N_SL_KIND_VLEVEL:
      // A level moves one pixel per unit, with no scaling. With the track's bottom at 200, value
      // 30 puts the thumb from 158 to 169, 11 pixels high.
      th.bottom = i16(t.bottom - i32(v) - 1);
      th.top = i16(t.bottom - i32(v) - 12);
      break;
    case N_SL_KIND_HLEVEL:
      th.left = i16(t.left + i32(v) + 1);
      th.right = i16(t.left + i32(v) + 12);
      break;
    case N_SL_KIND_VSCROLL:
    case N_SL_KIND_HSCROLL: {
      const bool vertical = s->kind == N_SL_KIND_VSCROLL;
      const i32 start = vertical ? t.top : t.left, end = vertical ? t.bottom : t.right;
      const f64 len = end - start;
      // The product wraps in 32 bits as the stored record's arithmetic did.
      const u32 scaled = u32(s->scale) * max;
      // The thumb takes the share of the track that the track has of track plus scaled maximum. A
      // track of 200 with scale 1 and maximum 300 gives 200 * 200 / 500 = 80 pixels; value 150
      // then starts it 120 / 300 * 150 = 60 pixels in.
      const f64 thumbLen = len * len / (f64(scaled) + len);
      i32 a, b;
      // A proportional thumb of 13 pixels or less would be hard to tell from the fixed one, whose
      // 11 pixels and two margins take 13, so the fixed form takes over there.
      if (thumbLen > 13 && Proportional(s)) {
        const f64 first = start + (len - thumbLen) / f64(max) * f64(v);
        a = i32(first);
        b = i32(f64(a) + thumbLen);
      } else {
        const i32 off = FixedOffset(i32(len) - 13, v, max);
        a = start + off + 1;
        b = start + off + 12;
      }
      // Keeps a pixel of track free at both ends. The proportional thumb needs this: at value 0 it
      // starts exactly on the track's start, and at the maximum it reaches the track's end.
      if (b > end - 1) b = end - 1;
      if (a < start + 1) a = start + 1;
      if (vertical) {
        th.top = i16(a);
        th.bottom = i16(b);
      } else {
        th.left = i16(a);
        th.right = i16(b);
      }
      break;
    }
    case N_SL_KIND_HSLIDER: {
      // The 35 is the 33 pixel thumb plus a free pixel at each end, so at the maximum the thumb
      // stops one pixel short of the track's right edge.
      const i32 off = FixedOffset(t.right - t.left - 35, v, max);
      th.left = i16(t.left + off + 1);
      th.right = i16(t.left + off + 34);
      break;
    }
    case N_SL_KIND_PAD: {
      const i32 h = FixedOffset(t.right - t.left - 17, v, max);
      th.left = i16(t.left + h + 1);
      th.right = i16(t.left + h + 16);
      // The second axis has its own value and maximum and grows downward. This replaces the top
      // and bottom edges set by the first switch.
      const i32 vv = FixedOffset(t.bottom - t.top - 17, s->secondValue, s->secondMaximum);
      th.top = i16(t.top + vv + 1);
      th.bottom = i16(t.top + vv + 16);
      break;
    }
    case N_SL_KIND_HFADER: {
      const i32 len = s->thumbIcon ? s->thumbIconWidth : 10;
      // With maximum 0 the thumb rests at the value-0 end.
      const i32 off = max ? i32(f64(t.right - t.left - len - 2) / f64(max) * f64(v)) : 0;
      th.left = i16(t.left + off + 1);
      th.right = i16(th.left + len);
      break;
    }
    case N_SL_KIND_VFADER: {
      const i32 len = s->thumbIcon ? s->thumbIconHeight : 10;
      const i32 off = max ? i32(f64(t.bottom - t.top - len - 2) / f64(max) * f64(v)) : 0;
      // Measured from the bottom, so a larger value sits higher. On a track from 0 to 112 with a
      // length of 10 the travel is 100; value 25 of 50 gives an offset of 50 and a thumb from 51
      // to 61.
      th.top = i16(t.bottom - len - off - 1);
      th.bottom = i16(th.top + len);
      break;
    }
    default:
      break;
  }
}

// Sizes are measured from the element's left and top edges, so running this again with the same
// maximum and style size gives the same rectangles.
void Layout(N_Slider* s) {
  ZKELEMENT* e = s->element;
  Rect r = e->rect;
  const u16 len = u16(e->maximum & 0xFFFF);
  switch (s->kind) {
    case N_SL_KIND_VLEVEL:
      r.right = i16(r.left + s->styleSize);
      // The 39 is two 13 pixel ends for the arrow boxes and 13 for the thumb with its margins.
      // Maximum 100 gives a height of 139, a track of 113 and exactly 100 pixels of travel, one
      // for each unit.
      r.bottom = i16(r.top + len + 39);
      break;
    case N_SL_KIND_HLEVEL:
      r.right = i16(r.left + len + 39);
      r.bottom = i16(r.top + s->styleSize);
      break;
    case N_SL_KIND_VSCROLL:
    case N_SL_KIND_VFADER:
      r.right = i16(r.left + s->styleSize);
      break;
    case N_SL_KIND_HSCROLL:
    case N_SL_KIND_HSLIDER:
    case N_SL_KIND_HFADER:
      r.bottom = i16(r.top + s->styleSize);
      break;
    default:
      break;
  }
  e->rect = r;
  Rect& inc = s->increaseBox;
  Rect& dec = s->decreaseBox;
  Rect& t = s->track;
  // All four start as the whole element, so the cases below move only the edges that differ.
  inc = dec = t = s->thumb = r;
  switch (s->kind) {
    case N_SL_KIND_VLEVEL:
    case N_SL_KIND_VSCROLL: {
      // The level slider grows upward: its increase arrow is the top one.
      Rect& topBox = s->kind == N_SL_KIND_VLEVEL ? inc : dec;
      Rect& bottomBox = s->kind == N_SL_KIND_VLEVEL ? dec : inc;
      // The boxes are 12 pixels deep and the track starts at 13, which leaves one pixel between
      // them.
      topBox.bottom = i16(r.top + 12);
      bottomBox.top = i16(r.bottom - 12);
      t.top = i16(r.top + 13);
      t.bottom = i16(r.bottom - 13);
      break;
    }
    case N_SL_KIND_HLEVEL:
    case N_SL_KIND_HSCROLL:
      dec.right = i16(r.left + 12);
      inc.left = i16(r.right - 12);
      t.left = i16(r.left + 13);
      t.right = i16(r.right - 13);
      break;
    case N_SL_KIND_HFADER:
      // A box of no width counts as empty, which is how a kind without arrows is marked.
      inc.right = inc.left;
      dec.right = dec.left;
      // A track two pixels thick in the middle of the bar: style size 16 puts it at 7 to 9 from
      // the top.
      t.top = i16(r.top + s->styleSize / 2 - 1);
      t.bottom = i16(t.top + 2);
      break;
    case N_SL_KIND_VFADER:
      inc.right = inc.left;
      dec.right = dec.left;
      t.left = i16(r.left + s->styleSize / 2 - 1);
      t.right = i16(t.left + 2);
      break;
    default:  // kinds 4 and 5: no boxes, the whole element
      inc.right = inc.left;
      dec.right = dec.left;
      break;
  }
  // The bounds are what the hit test uses. They grow past the element's rectangle to take in marks
  // and title text drawn outside the bar.
  Rect b = r;
  if (s->kind == N_SL_KIND_VLEVEL && s->displayOffset != 0) {
    b.left = i16(b.left - 4);
    b.right = i16(b.right + 4);
  }
  if (e->title[0]) {
    const i16 font = i16(ap.fontSizes[0] + 4);
    if (s->kind == N_SL_KIND_VLEVEL) {
      // The first title byte is its length, and each character adds two pixels on either side: a
      // title of 10 widens the bounds by 20 left and right.
      b.left = i16(b.left - 2 * e->title[0]);
      b.right = i16(b.right + 2 * e->title[0]);
      b.bottom = i16(b.bottom + font);
    } else if (s->kind == N_SL_KIND_HLEVEL || s->kind == N_SL_KIND_HSLIDER || s->kind == N_SL_KIND_HFADER) {
      b.top = i16(b.top - font);
    }
  }
  e->boundsRect = b;
  e->focusRect = Rect{i16(r.top - 2), i16(r.left - 2), i16(r.bottom + 2), i16(r.right + 2)};
  // Comes last because it reads both the track and the element's rectangle as stored above.
  ComputeThumb(s);
}

// Call it after the new value is stored. The flag asks the next idle message for a thumb drawing,
// so several changes before that idle cost one drawing.
void Changed(N_Slider* s, u16 parameter) {
  s->element->flags |= ZK_ELEM_WIDGET_RESERVED;
  ZK_ELEMENT_DISPATCH_VALCHANGED(s->element, parameter);
}

namespace {

// Stores a new value limited to the maximum; 1 when it changed.
bool Store(ZKELEMENT* e, u32 value) {
  if (value > e->maximum) value = e->maximum;
  // The comparison follows the limiting, so asking for 150 when the value already stands at a
  // maximum of 100 counts as no change.
  if (value == e->value) return false;
  e->value = value;
  return true;
}

// Answers 1 for a known code and 0 for others, whether or not the value moved. The value is
// remembered first, so a change is reported once and only if it ended up different, also when a
// lower maximum pulled it down.
u32 SetValue(N_Slider* s, u16 code, const void* p) {
  ZKELEMENT* e = s->element;
  const u32 before = e->value;
  switch (code) {
    case ZK_VAL_I16:
    case ZK_VAL_U16: {
      u16 v;
      // Signed and unsigned codes share one unsigned read: a 16-bit -1 arrives as 65535 and is
      // then cut to the maximum.
      std::memcpy(&v, p, 2);
      if (v != e->value) Store(e, v);
      break;
    }
    case ZK_VAL_I32:
    case ZK_VAL_U32: {
      u32 v;
      std::memcpy(&v, p, 4);
      if (v != e->value) Store(e, v);
      break;
    }
    case ZK_VAL_F32: {
      f32 f;
      std::memcpy(&f, p, 4);
      // Converting a float outside the target's range is undefined, so the ends are handled first.
      // Negative values and NaN fail the first test and become 0; 2^32 and above become the
      // largest u32.
      const u32 v = !(f >= 0) ? 0u : f >= 4294967296.0f ? 0xFFFFFFFFu : u32(f);
      if (v != e->value) Store(e, v);
      break;
    }
    case ZK_VAL_MAXIMUM: {
      u32 m;
      std::memcpy(&m, p, 4);
      const u32 old = e->maximum;
      e->maximum = m;
      // Keeps the value at or below the maximum, which the subtractions in Key depend on.
      if (e->value > m) e->value = m;
      // The whole slider is redrawn if the thumb may appear or vanish, since the arrows change
      // with it, or if the thumb's length may depend on the maximum.
      if ((old == 0) != (m == 0) || Proportional(s)) DrawWhole(s);
      break;
    }
    case ZK_VAL_STEP:
      std::memcpy(&e->step, p, 4);
      return 1;
    case ZK_VAL_PAGE:
      std::memcpy(&s->pageSize, p, 4);
      return 1;
    case 21:
      std::memcpy(&s->displayOffset, p, 4);
      return 1;
    default:
      return 0;
  }
  if (e->value != before) Changed(s, 0);
  return 1;
}

void GetValue(N_Slider* s, u16 code, void* p) {
  ZKELEMENT* e = s->element;
  switch (code) {
    case ZK_VAL_I16:
    case ZK_VAL_U16: {
      // Only the low 16 bits are given: a value of 70000 reads as 4464.
      const u16 v = u16(e->value);
      std::memcpy(p, &v, 2);
      break;
    }
    case ZK_VAL_I32:
    case ZK_VAL_U32:
      std::memcpy(p, &e->value, 4);
      break;
    case ZK_VAL_F32: {
      const f32 f = f32(e->value);
      std::memcpy(p, &f, 4);
      break;
    }
    case ZK_VAL_MAXIMUM:
      std::memcpy(p, &e->maximum, 4);
      break;
    case ZK_VAL_STEP:
      std::memcpy(p, &e->step, 4);
      break;
    case ZK_VAL_PAGE:
      std::memcpy(p, &s->pageSize, 4);
      break;
    case 21:
      std::memcpy(p, &s->displayOffset, 4);
      break;
    default:
      break;
  }
}

void Key(N_Slider* s, u16 key) {
  ZKELEMENT* e = s->element;
  if (s->kind == N_SL_KIND_VLEVEL) {
    // The level slider grows upward: the keys act mirrored.
    switch (key) {
      case 1: key = 4; break;
      case 4: key = 1; break;
      case 11: key = 12; break;
      case 12: key = 11; break;
      case 28: key = 29; break;
      case 29: key = 28; break;
      case 30: key = 31; break;
      case 31: key = 30; break;
      default: return;
    }
  }
  const u32 max = e->maximum, v = e->value;
  if (max == 0) return;
  const u32 page = u32(s->pageSize);
  u32 n = v;
  switch (key) {
    case 1: n = 0; break;
    case 4: n = max; break;
    case 11: n = v > page ? v - page : 0; break;
    // Compares the room left instead of adding first, so the sum can't wrap. With maximum 100,
    // value 95 and page 10 the room is 5, and the value goes to 100.
    case 12: n = (max - v > page) ? v + page : max; break;
    case 28:
    case 30: n = v ? v - 1 : 0; break;
    case 29:
    case 31: n = v < max ? v + 1 : max; break;
    default: return;
  }
  if (n == v) return;
  e->value = n;
  Changed(s, 1);
}

void Wheel(N_Slider* s, const i16* notches) {
  ZKELEMENT* e = s->element;
  if (!notches) return;
  i16 amount = i16(*notches * i16(s->wheelStep));
  // A positive amount lowers the value below; for these horizontal kinds the sign is turned, so it
  // raises it.
  if (s->kind == N_SL_KIND_HLEVEL || s->kind == N_SL_KIND_HSCROLL || s->kind == N_SL_KIND_HSLIDER)
    amount = i16(-amount);
  const u32 v = e->value, max = e->maximum;
  u32 n;
  if (amount > 0) {
    if (v == 0) return;
    n = v > u32(amount) ? v - u32(amount) : 0;
  } else {
    // Widened before it is negated, so -32768 gives 32768. An amount of 0 also comes this way,
    // leaves the value as it was and ends without a report.
    const u32 up = u32(-i32(amount));
    if (v >= max) return;
    n = max - v > up ? v + up : max;
  }
  if (n == v) return;
  e->value = n;
  Changed(s, 1);
}

}  // namespace
}  // namespace zkslider

using namespace zkslider;

u32 N_SL_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* s = reinterpret_cast<N_Slider*>(ref);
  if (!e || !s || message > ZK_ELEM_MSG_SET_PROPERTY) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      DrawWhole(s);
      return 0;
    case ZK_ELEM_MSG_FOCUS_FRAME:
      DrawFocus(s);
      return 1;
    case ZK_ELEM_MSG_KEY:
      Key(s, first);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) ? 1 : 0;
    case ZK_ELEM_MSG_WHEEL:
      Wheel(s, reinterpret_cast<const i16*>(second));
      return 0;
    case ZK_ELEM_MSG_DISPOSED:
      // The icon belongs to the slider; the element frees an allocated record.
      s->thumbIcon = nullptr;
      // Value calls and drawing test this pointer, so after disposal they do nothing.
      s->element = nullptr;
      return 0;
    case ZK_ELEM_MSG_IDLE:
      if (e->flags & ZK_ELEM_WIDGET_RESERVED) {
        // Cleared before drawing, because the drawing can call the owner's callback; a change made
        // there sets the flag again and is drawn at the next idle.
        e->flags &= ~ZK_ELEM_WIDGET_RESERVED;
        DrawThumbOnly(s);
      }
      return 0;
    case ZK_ELEM_MSG_SET_VALUE:
      return second ? SetValue(s, first, reinterpret_cast<const void*>(second)) : 0;
    case ZK_ELEM_MSG_GET_VALUE:
      if (second) GetValue(s, first, reinterpret_cast<void*>(second));
      return 0;
    case ZK_ELEM_MSG_TITLE:
    // A new title changes the bounds, so it needs the same full layout as a new rectangle.
    case ZK_ELEM_MSG_LAYOUT:
      Layout(s);
      return 0;
    case ZK_ELEM_MSG_SET_PROPERTY: {
      if (!second) return 0;
      u16 v;
      std::memcpy(&v, reinterpret_cast<const void*>(second), 2);
      if (first == 38) {
        s->scale = v;
        DrawWhole(s);
      } else if (first == 44) {
        s->wheelStep = v;
      }
      return 0;
    }
    default:
      return 0;
  }
}

N_Slider* N_SL_INIT_BIG(N_Slider* s, ZKWIND* w, const u8* title, u16 index, u16 kind, u32 maximum,
                        i32 displayOffset, N_SL_CALLBACK callback, u16 styleSize) {
  if (!w) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  if (!s) {
    s = static_cast<N_Slider*>(MEM_NEW_PTR(sizeof(N_Slider), MEM_FLAGS_DEFAULT));
    if (!s) return nullptr;
    // Only a record allocated here is handed to the element to free; one passed in stays its
    // owner's.
    e->widgetBlock = s;
  }
  e->widgetState = s;
  e->hookRef = reinterpret_cast<uintptr_t>(s);
  e->type = ZK_ELEM_SLIDER;
  e->hook = N_SL_HOOK;
  e->value = 0;
  e->maximum = maximum;
  e->step = 1;
  s->element = e;
  s->kind = kind;
  s->styleSize = styleSize;
  s->displayOffset = displayOffset;
  s->callback = callback;
  s->secondMaximum = maximum;
  s->pageSize = 1;
  s->scale = 1;
  s->wheelStep = 1;
  s->thumbIcon = nullptr;
  s->offscreen = 0;
  // Must precede the layout call, which reads the title's length. A null title leaves the
  // element's text as it is.
  if (title) STR_COPY_MAX(e->title, title, 255);
  N_SL_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  return s;
}

N_Slider* N_SL_INIT(N_Slider* s, ZKWIND* w, const u8* title, u16 index, u16 kind, u32 maximum, i32 displayOffset,
                    N_SL_CALLBACK callback) {
  return N_SL_INIT_BIG(s, w, title, index, kind, maximum, displayOffset, callback,
                       kind == N_SL_KIND_HSLIDER ? 10 : 16);
}

namespace {
// The value is passed by address and the hook copies it during the call, so the address of a
// caller's parameter is enough. A null or disposed slider answers 0.
u32 Send(N_Slider* s, u16 code, void* value) {
  if (!s || !s->element) return 0;
  return _ZK_ELEMENT_CALL(s->element, ZK_ELEM_MSG_SET_VALUE, code, reinterpret_cast<uintptr_t>(value));
}
}  // namespace

u32 N_SL_SETMAX(N_Slider* s, u32 maximum) { return Send(s, ZK_VAL_MAXIMUM, &maximum); }
u32 N_SL_SETVAL(N_Slider* s, u32 value) { return Send(s, ZK_VAL_U32, &value); }
u32 N_SL_SETPAGESIZE(N_Slider* s, i32 pageSize) { return Send(s, ZK_VAL_PAGE, &pageSize); }

void N_SL_INSTALL() {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_SLIDER, N_SL_HOOK);
  ZK_WIND_SET_HIT_PROC(ZK_ELEM_SLIDER, _N_SL_WINDOW_HIT);
}
