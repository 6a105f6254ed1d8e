// Text fields: creation, layout, text and values, and the element hook.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu.h"
#include "gui/mouse/mouse.h"
#include "gui/slider/slider.h"
#include "gui/tn/tn_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace tn {

ZKWIND* Window(const N_TextField* f) { return (f && f->element) ? f->element->owner : nullptr; }

ZK_VIEW* View(const N_TextField* f) {
  ZKWIND* w = Window(f);
  return w ? w->view : nullptr;
}

// Copies at most 255 characters, as the length has to fit the first byte. Without an editor the
// result is empty.
void ReadText(N_TextField* f, PSTRING out) {
  out[0] = 0;
  if (!f || !f->editor) return;
  const u32 n = std::min<u32>(ZK_TEXTED_COUNT_TEXT(f->editor), 255);
  ZK_TEXTED_GET_TEXT(f->editor, out + 1, n, 0);
  out[0] = u8(n);
}

// Looked up by index on each call, so a bar that has been removed is simply not found.
ZKELEMENT* ScrollBar(const N_TextField* f) {
  ZKWIND* w = Window(f);
  return (w && f->scrollIndex) ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, f->scrollIndex) : nullptr;
}

void UpdateScrollBar(N_TextField* f) {
  ZKELEMENT* bar = ScrollBar(f);
  auto* slider = bar ? reinterpret_cast<N_Slider*>(bar->hookRef) : nullptr;
  // The slider record must still name this bar; otherwise the reference does not belong to it.
  if (!slider || slider->element != bar) return;
  u16 range = 0, offset = 0;
  ZK_TEXTED_GET_SCROLL_MAX(f->editor, nullptr, &range);
  ZK_TEXTED_GET_SCROLL(f->editor, nullptr, &offset);
  // The range goes first, so that the offset is set against the new range.
  N_SL_SETMAX(slider, range);
  N_SL_SETVAL(slider, offset);
}

// Tells the element's owner about a change. N_TN_SETTEXT passes 0, while steps and typed edits
// pass 1.
void ReportChange(N_TextField* f, u16 parameter) {
  if (f && f->element) ZK_ELEMENT_DISPATCH_VALCHANGED(f->element, parameter);
}

// Formats the stored value by kind and hands it to N_TN_SETTEXT, which does nothing if the text is
// already the same. Text, choice and password fields return early: they have no separate value to
// show.
void ValueToText(N_TextField* f) {
  Str255 s;
  s[0] = 0;
  switch (f->kind) {
    case N_TN_INTEGER:
    case N_TN_DECIMAL:
      if (f->kind == N_TN_INTEGER) NUM_TO_STRING(i64(std::trunc(f->value)), s);
      else FLOAT_TO_PSTRING(f->value, s);
      // The unit follows after a space, as in "12 px"; _N_TN_TEXTTOVAL takes both off again.
      if (f->unit[0]) {
        STR_ADD(s, PStr(" "));
        STR_ADD(s, f->unit);
      }
      break;
    case N_TN_TIMECODE:
    case N_TN_TIME:
      SMPTE_TIME2STRING(&f->timecode, s, 1);
      // Cuts the frames and their colon: "01:02:03:04" becomes "01:02:03".
      if (f->kind == N_TN_TIME && s[0] >= 3) s[0] = u8(s[0] - 3);
      break;
    case N_TN_HEX:
      // The maximum picks the width: 255 gives a byte, 65535 a word, anything else a long.
      if (f->maximum == 255) HEX_BYTE2STRING(u8(f->hexValue), s);
      else if (f->maximum == 65535) HEX_WORD2STRING_UPPER(u16(f->hexValue), s);
      else HEX_LONG2STRING_UPPER(f->hexValue, s);
      break;
    case N_TN_DATE:
      DateToText(f);
      return;
    default:
      return;
  }
  N_TN_SETTEXT(f, s);
}

// Works out all rectangles of the field from the element's rectangle: text, digits, label, arrows
// and bounds, then moves the editor and the scroll bar to match. The bounds are built up last,
// because they must enclose the label and the arrows for erasing and hit testing.
void Layout(N_TextField* f) {
  ZKELEMENT* e = f->element;
  if (!e) return;
  const i16 line = i16(f->style.size + 4);
  Rect r = e->rect;
  if (f->state & N_TN_ST_EMBEDDED) {
    DRW_OFFSETRECT(&r, 1, Timecode(f) ? 3 : 2);
  } else if (f->flags & N_TN_SINGLE_LINE) {
    r.bottom = i16(r.top + line);
  } else {
    // The height is cut to whole lines, at least one: 50 pixels at size 12 hold 3 lines of 16, so
    // 48 remain.
    const i16 lines = std::max<i16>(1, i16((r.bottom - r.top) / line));
    r.bottom = i16(r.top + lines * line);
  }
  ZK_VIEW* view = View(f);
  ZKGDI* gdi = view ? ZK_VIEW_GET_GDI(view) : nullptr;
  ZKGDI_SAVE save{};
  if (gdi) GDI_ENTER(gdi, &save);
  if (Timecode(f)) {
    // Stand-by widths for a window without a view, where nothing can be measured.
    i32 d = 8, c = 4;
    if (gdi) {
      GDI_SET_TEXT_SPECS(gdi, f->style.fontName, 0, i16(f->style.size));
      d = GDI_GET_TEXT_WIDTH(gdi, PStr("0"));
      c = GDI_GET_TEXT_WIDTH(gdi, PStr(":"));
    }
    if (ap.drawThroughCG) {
      d += 2;
      c -= 1;
    }
    i32 x = r.left;
    for (int i = 0; i < 8; ++i) {
      // The first and last digits are wider for the margins. With digits of 7, colons of 4 and a
      // left edge of 100, digit 0 covers 100 to 109, digit 1 109 to 116, and digit 2 starts at
      // 120.
      const i32 w = i == 0 ? d + 2 : i == 7 ? d + 3 : d;
      f->digitRects[i] = Rect{r.top, i16(x), r.bottom, i16(x + w)};
      x += w;
      if (i == 1 || i == 3 || i == 5) x += c;
    }
    // N_TN_TIME ends where the frames would begin. For both kinds the digits decide the width, and
    // f->width is not used.
    r.right = f->kind == N_TN_TIMECODE ? f->digitRects[7].right : f->digitRects[6].left;
  } else if (f->width) {
    r.right = i16(r.left + f->width);
  }
  // The trimmed rectangle goes back into the element, so the next layout starts from it.
  e->rect = r;
  f->textRect = e->boundsRect = f->labelRect = r;
  i32 titleWidth = 0;
  if (e->title[0] && gdi) {
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    titleWidth = GDI_GET_TEXT_WIDTH(gdi, e->title);
  }
  if (gdi) GDI_LEAVE(gdi, &save);
  Rect& l = f->labelRect;
  const Rect& t = f->textRect;
  const bool above = (f->flags & N_TN_LABEL_ABOVE) != 0;
  if (e->title[0]) {
    if (above) {
      l.bottom = i16(t.top - 2);
      // With a text top of 100 and a label font of 12, the label runs from 84 to 98.
      l.top = i16(t.top - ap.fontSizes[0] - 4);
      l.right = i16(l.left + titleWidth);
    } else {
      l.right = i16(t.left - 3);
      l.left = i16(l.right - titleWidth);
    }
  } else {
    // Without a title the label rectangle gets no height.
    l.top = l.bottom;
  }
  Rect& b = e->boundsRect;
  if (f->flags & N_TN_NO_ARROWS || f->kind == N_TN_TEXT || f->kind == N_TN_TEXT_LINES || f->kind == N_TN_PASSWORD) {
    // Far outside the window, so no mouse position hits it, and Arrows takes -1000 as its sign to
    // draw nothing.
    f->arrowsRect = Rect{-1000, -1000, -999, -999};
  } else {
    // The arrows are 11 wide, which leaves a gap of 3 after the text, or 4 for a choice: text
    // ending at 200 puts the arrows at 203 to 214.
    b.right = i16(b.right + (f->kind == N_TN_CHOICE ? 15 : 14));
    f->arrowsRect = Rect{b.top, i16(b.right - 11), b.bottom, b.right};
  }
  if (!e->title[0]) {
    DRW_INSETRECT(&b, -2, -2);
  } else if (above) {
    b.top = l.top;
    // A label above may be wider than the field, so the wider of the two sets the right edge.
    b.right = i16(std::max(b.right, l.right) + 2);
    b.left = i16(b.left - 2);
    b.bottom = i16(b.bottom + 2);
  } else {
    b.left = l.left;
    b.right = i16(b.right + 2);
    b.bottom = i16(b.bottom + 2);
    b.top = i16(b.top - 2);
  }
  if (f->editor) {
    // The lock keeps the editor from drawing while it is moved.
    GDI_SET_DRAW_LOCK(gdi, 1);
    ZK_TEXTED_SET_VIEW_RECT(f->editor, &f->textRect);
    GDI_SET_DRAW_LOCK(gdi, 0);
  }
  if (ZKELEMENT* bar = ScrollBar(f)) {
    const Rect place{i16(e->rect.top - 1), i16(e->rect.right + 2), i16(e->rect.bottom + 1), i16(e->rect.right + 20)};
    ZK_ELEMENT_SETPOS_EXTENDED(e->owner, bar->index, &place, 0);
    UpdateScrollBar(f);
  }
}

}  // namespace tn

using namespace tn;

namespace {

// The records this module allocated, by element. An element re-made in
// place loses its widget block without a message; its old record is freed
// when a field is made on the element again.
std::unordered_map<const ZKELEMENT*, N_TextField*> gAllocated;

// Set while a field is made again on its element: the attached menu stays.
bool gRemaking = false;

bool SameText(const u8* a, const u8* b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

// Converting a negative or too large floating value to u32 is undefined, so it is clamped first.
u32 Clamp32(f64 v) { return v < 0 ? 0 : v > 4294967295.0 ? 4294967295u : u32(v); }

// Stores a value whose type is given by code. Most codes go through the public setters, which
// update the limit flags, the text and the display. A null pointer changes nothing.
u32 SetValue(N_TextField* f, u16 code, const void* data) {
  if (!data) return 0;
  const u8* p = static_cast<const u8*>(data);
  // The argument just gives the type and size to read; copying the bytes avoids any demand on the
  // alignment of data.
  auto get = [&](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (code) {
    case ZK_VAL_U8: case ZK_VAL_U8B: N_TN_SETVAL(f, p[0]); break;
    case ZK_VAL_I16: N_TN_SETVAL(f, get(i16(0))); break;
    case ZK_VAL_U16: N_TN_SETVAL(f, get(u16(0))); break;
    case ZK_VAL_I32: N_TN_SETVAL(f, get(i32(0))); break;
    case ZK_VAL_U32:
      // For a date the 32 bits are a day number, which may be negative, so they are read back as
      // signed.
      if (f->kind == N_TN_DATE) N_TN_SETVALGDN(f, i32(get(u32(0))));
      else N_TN_SETVAL(f, get(u32(0)));
      break;
    case ZK_VAL_F32: N_TN_SETVAL(f, get(f32(0))); break;
    case ZK_VAL_SMPTE: case ZK_VAL_TIMECODE: N_TN_SETVALSMPTE(f, get(u32(0))); break;
    case ZK_VAL_HEX: case ZK_VAL_HEX_DIGITS: N_TN_SETVALHEX(f, get(u32(0))); break;
    case ZK_VAL_ZKT: {
      const ZKT t = get(ZKT{});
      if (f->kind == N_TN_DATE) N_TN_SETVALGDN(f, t.gdn);
      else if (Timecode(f)) N_TN_SETVALSMPTE(f, t.time);
      break;
    }
    case ZK_VAL_HMSF: {
      const ZKD d = get(ZKD{});
      N_TN_SETVALSMPTE(f, SMPTE_MAKE(d.hours, d.minutes, d.seconds, d.frames));
      break;
    }
    case ZK_VAL_PSTRING: N_TN_SETTEXT(f, p); break;
    case ZK_VAL_CSTRING:
      // Goes straight to the editor, because a C string may be longer than the 255 characters of a
      // Pascal string.
      if (f->editor) ZK_TEXTED_SET_TEXT(f->editor, p, u32(std::strlen(reinterpret_cast<const char*>(p))));
      break;
    case ZK_VAL_MAXIMUM: N_TN_SETMAX(f, get(u32(0))); break;
    case ZK_VAL_MINIMUM: N_TN_SETMIN(f, get(u32(0))); break;
    case ZK_VAL_STEP: f->step = get(u32(0)); break;
    case ZK_VAL_UTF8: N_TN_SETTEXT_UTF8(f, p, u32(std::strlen(reinterpret_cast<const char*>(p)))); break;
    default: break;
  }
  return 0;
}

// The counterpart of SetValue. The caller's buffer must be large enough for the type that code
// names; for a C string that is the text plus one byte.
u32 GetValue(N_TextField* f, u16 code, void* data) {
  if (!data) return 0;
  u8* p = static_cast<u8*>(data);
  auto put = [&](auto v) { std::memcpy(p, &v, sizeof v); };
  // Whole-number codes drop the fraction towards zero: -2.7 is returned as -2.
  const f64 t = std::trunc(f->value);
  switch (code) {
    // The step through i64 makes a negative value keep its low bits, so -1 gives 255.
    case ZK_VAL_U8: case ZK_VAL_U8B: p[0] = u8(i64(t)); break;
    case ZK_VAL_I16: put(i16(i64(t))); break;
    case ZK_VAL_U16: put(u16(i64(t))); break;
    case ZK_VAL_I32: put(i32(i64(t))); break;
    // Other kinds are clamped here instead of wrapped: -5 gives 0.
    case ZK_VAL_U32: put(f->kind == N_TN_DATE ? u32(f->dayNumber) : Clamp32(f->value)); break;
    case ZK_VAL_F32: put(f32(f->value)); break;
    case ZK_VAL_SMPTE: case ZK_VAL_TIMECODE: put(u32(f->timecode)); break;
    case ZK_VAL_HEX: case ZK_VAL_HEX_DIGITS: put(f->hexValue); break;
    case ZK_VAL_ZKT:
      if (f->kind == N_TN_DATE) put(ZKT{0, f->dayNumber});
      else if (Timecode(f)) put(ZKT{f->timecode, 0});
      break;
    case ZK_VAL_HMSF: {
      ZKD d{};
      d.frames = u8(SMPTE_FRAMES(f->timecode));
      d.seconds = u8(SMPTE_SECONDS(f->timecode));
      d.minutes = u8(SMPTE_MINUTES(f->timecode));
      d.hours = u8(SMPTE_HOURS(f->timecode));
      d.total = SMPTE_TIME2FRAMES(&f->timecode);
      put(d);
      break;
    }
    case ZK_VAL_PSTRING: N_TN_GETTEXT(f, p); break;
    case ZK_VAL_CSTRING: {
      const u32 n = ZK_TEXTED_COUNT_TEXT(f->editor);
      if (n) ZK_TEXTED_GET_TEXT(f->editor, p, n, 0);
      p[n] = 0;
      break;
    }
    case ZK_VAL_MAXIMUM: put(Clamp32(f->maximum)); break;
    case ZK_VAL_MINIMUM: put(Clamp32(f->minimum)); break;
    case ZK_VAL_STEP: put(Clamp32(f->step)); break;
    case ZK_VAL_UTF8:
      // Room for the maximum in bytes and the terminating 0, as the C
      // string of sub-code 16 has.
      N_TN_GETTEXT_UTF8(f, p, u32(u16(Clamp32(f->maximum))) + 1, nullptr);
      break;
    default: break;
  }
  return 0;
}

// Takes the field off its element. The scroll bar and the menu are reached through the element, so
// both are dealt with before the element pointer is cleared.
void Dispose(N_TextField* f) {
  ZKELEMENT* e = f->element;
  if (f->allocated) gAllocated.erase(e);
  if (f->editor) ZK_TEXTED_KILL(f->editor);
  UnregisterContextMenu(f);
  if (ZKELEMENT* bar = ScrollBar(f)) ZK_ELEMENT_KILL(e->owner, bar);
  if (f->allocated && !gRemaking) {
    ZK_MENU_KILL(static_cast<ZK_MENU*>(e->attachment));
    e->attachment = nullptr;
  }
  f->scrollIndex = 0;
  f->editor = nullptr;
  // A null element marks the record as detached; drawing, editor messages and clicks all test it.
  f->element = nullptr;
  // An allocated record is the element's widget block, which the element
  // frees; a record handed in stays the caller's.
}

// Receives the element's messages and passes them to the field. The record must name this element;
// otherwise the message belongs to a new element or to a field that has been taken off.
u32 FieldHook(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* f = reinterpret_cast<N_TextField*>(ref);
  if (!f || f->element != e) {
    // An element made as type 14 becomes a text field of kind 1 in the
    // first font, its title the label; N_TN_INIT may make it again.
    if (message == ZK_ELEM_MSG_CREATED && !f && e->owner) {
      Str255 label;
      // The title is copied because N_TN_INIT_EXTENDED empties it before it stores the label.
      STR_COPY(label, e->title);
      return N_TN_INIT_EXTENDED(nullptr, e->owner, e->index, label, N_TN_TEXT_LINES, 0, 0, nullptr, 0, 0, 0) ? 0 : 1;
    }
    // No longer a field: the element behaves as a placeholder.
    return _ZK_ELEMENT_DUMMY_HOOK(e, message, first, second, ref);
  }
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      DrawWhole(f);
      return 0;
    case ZK_ELEM_MSG_FOCUS_FRAME:
      return (f->flags & N_TN_NO_FRAME) || (f->state & N_TN_ST_EMBEDDED) ? 1 : 0;
    case ZK_ELEM_MSG_FOCUS_GAINED:
      // A new focus starts at the first digit. N_TN_HANDLE calls FocusGained directly instead, so
      // the digit survives a use of the stepper.
      if (Timecode(f)) SetDigit(f, 0);
      FocusGained(f);
      return 0;
    case ZK_ELEM_MSG_FOCUS_LOST:
      FocusLost(f);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second ? DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) : 0;
    case ZK_ELEM_MSG_WHEEL:
      return Wheel(f, second ? *reinterpret_cast<const i16*>(second) : 0);
    case ZK_ELEM_MSG_DISPOSED:
      Dispose(f);
      return 0;
    case ZK_ELEM_MSG_STATE:
      if (ZKELEMENT* bar = ScrollBar(f)) ZK_ELEMENT_SETSTATE(e->owner, bar->index, u8(first));
      return 0;
    case ZK_ELEM_MSG_VISIBILITY:
      if (ZKELEMENT* bar = ScrollBar(f)) ZK_ELEMENT_SETVIS(e->owner, bar->index, u8(first));
      return 0;
    case ZK_ELEM_MSG_LINKED_VALUE: {
      ZKELEMENT* bar = ScrollBar(f);
      // Acts just on the field's own bar: its value becomes the vertical scroll position, and the
      // horizontal one is kept.
      if (bar && second && *reinterpret_cast<const u16*>(second) == bar->index) {
        u16 h = 0;
        ZK_TEXTED_GET_SCROLL(f->editor, &h, nullptr);
        ZK_TEXTED_SET_SCROLL(f->editor, h, u16(bar->value));
      }
      return 0;
    }
    case ZK_ELEM_MSG_CURSOR: {
      if (!second) return 0;
      const Point p = *reinterpret_cast<const Point*>(second);
      const u32 need = ZK_ELEM_VISIBLE | ZK_ELEM_FOCUSED;
      return ((e->flags & need) == need && DRW_PTINRECT(p, &f->textRect)) ? CU_TEXT : 0;
    }
    case ZK_ELEM_MSG_SET_VALUE:
      return SetValue(f, first, reinterpret_cast<const void*>(second));
    case ZK_ELEM_MSG_GET_VALUE:
      return GetValue(f, first, reinterpret_cast<void*>(second));
    case ZK_ELEM_MSG_TITLE:
    case ZK_ELEM_MSG_LAYOUT:
      Layout(f);
      // The focus rectangle surrounds the text by 2 pixels and has to follow each layout.
      e->focusRect = f->textRect;
      DRW_INSETRECT(&e->focusRect, -2, -2);
      return 0;
    case ZK_ELEM_MSG_CONTEXT_CLICK:
      return ContextSetup(f, reinterpret_cast<ZK_MENU*>(second));
    case ZK_ELEM_MSG_CONTEXT_ITEM:
      ContextItem(f, first, second ? *reinterpret_cast<const i16*>(second) : 0);
      return 0;
    case ZK_ELEM_MSG_SET_PROPERTY: {
      const u8* p = reinterpret_cast<const u8*>(second);
      if (!p) return 0;
      if (first == 45) {
        if (p[0] & 1) f->state |= N_TN_ST_READ_ONLY;
        else f->state &= ~N_TN_ST_READ_ONLY;
      } else if (first == 46 && (f->kind == N_TN_TEXT_LINES || f->kind == N_TN_INTEGER || f->kind == N_TN_DECIMAL)) {
        // At most 15 characters of the unit are stored; the displayed text is not rebuilt here.
        STR_COPY_MAX(f->unit, p, 15);
      }
      return 0;
    }
    case ZK_ELEM_MSG_GET_PROPERTY:
      if (first == 27 && second) {
        const u32 n = ZK_TEXTED_COUNT_TEXT(f->editor);
        std::memcpy(reinterpret_cast<void*>(second), &n, 4);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Type, hook and back pointer must all agree, so an element that has since become something else
// gives null.
N_TextField* N_TN_OF(ZKELEMENT* e) {
  if (!e || e->type != ZK_ELEM_TEXT_FIELD || e->hook != FieldHook) return nullptr;
  auto* f = reinterpret_cast<N_TextField*>(e->hookRef);
  return (f && f->element == e) ? f : nullptr;
}

// Turns an existing element into a text field. What was on the element is disposed first, then the
// record is set up, and the editor and bar are made before the layout places them. Null means no
// window, a zero or unknown index, or no memory. With a null field the record is allocated here
// and belongs to the element.
N_TextField* N_TN_INIT_EXTENDED(N_TextField* field, ZKWIND* w, u16 index, const u8* text, u16 kind, u16 flags,
                                i16 fontSize, const u8* fontName, u16 width, f64 minimum, f64 maximum) {
  if (!w || !index) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  // The element's widget so far (an earlier field, a label made from an
  // item list) is disposed before the field takes the element over.
  gRemaking = true;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_DISPOSED, 0, 0);
  gRemaking = false;
  // An element re-made in place keeps no message for its old hook: editors
  // still naming the element go here.
  while (ZKTEXTED* stale = ZK_TEXTED_FIND_BY_ELEMENT(e)) ZK_TEXTED_KILL(stale);
  if (auto it = gAllocated.find(e); it != gAllocated.end()) {
    N_TextField* old = it->second;
    gAllocated.erase(it);
    // If the old record is still the element's widget block, it is left for the release of that
    // block below, so that it is not freed twice.
    if (old != e->widgetBlock) MEM_DISPOSE_PTR(&old);
  }
  N_TextField* f = field;
  if (f) {
    // A record handed in is cleared, but its callback reference survives, so a caller may set it
    // beforehand.
    const u32 keep = f->callbackRef;
    std::memset(f, 0, sizeof *f);
    f->callbackRef = keep;
  } else {
    if (e->widgetBlock) MEM_DISPOSE_PTR(&e->widgetBlock);
    f = static_cast<N_TextField*>(MEM_NEW_PTR(u32(sizeof(N_TextField)), MEM_FLAGS_DEFAULT));
    if (!f) return nullptr;
    f->allocated = 1;
    e->widgetBlock = f;
    gAllocated[e] = f;
  }
  // Also keeps the kind within the ten entries of kFilters.
  if (kind > N_TN_PASSWORD) kind = N_TN_TEXT;
  // A label made from an item list was shrunk to its (empty) title and
  // takes no clicks: the field fills the rectangle its layout gave it and
  // is clicked into.
  if (e->type == ZK_ELEM_LABEL) {
    e->rect = e->layoutRect;
    e->boundsRect = e->rect;
    e->flags &= ~ZK_ELEM_NOT_TRACKABLE;
  }
  e->hook = FieldHook;
  e->widgetState = f;
  e->hookRef = reinterpret_cast<uintptr_t>(f);
  e->type = ZK_ELEM_TEXT_FIELD;
  f->style.size = u16(fontSize > 0 ? fontSize : ap.fontSizes[0]);
  f->style.face = 0;
  if (flags & N_TN_EMBEDDED) f->state |= N_TN_ST_EMBEDDED;
  const bool named = fontName && fontName[0];
  // Timecodes use a font whose digits are all equally wide, because Layout measures a single "0"
  // for all eight.
  if (kind >= N_TN_TIMECODE && kind <= N_TN_TIME) {
    const u8* base = named ? fontName : ap.fontNames[0];
    // Compares the last three characters of the font name, which begin at base[0] - 2 as the
    // characters count from 1.
    const bool cy = base[0] >= 3 && std::memcmp(base + base[0] - 2, " CY", 3) == 0;
    STR_COPY(f->style.fontName, cy ? PStr("Monaco CY") : PStr("Monaco"));
    if (ap.drawThroughCG) {
      if (f->style.size > 11) --f->style.size;
    } else if (f->style.size == 11) {
      f->style.size = 10;
    }
  } else if (flags & N_TN_EMBEDDED) {
    STR_COPY_MAX(f->style.fontName, named ? fontName : ap.fontNames[3], 63);
    f->style.size = u16(fontSize > 0 ? fontSize : ap.fontSizes[3]);
  } else {
    STR_COPY_MAX(f->style.fontName, named ? fontName : ap.fontNames[0], 63);
  }
  if (kind <= N_TN_CHOICE) {
    // The number of whole lines that fit: a height of 40 at size 12 gives 40 / 16 = 2.
    const i16 lines = i16((e->rect.bottom - e->rect.top) / (f->style.size + 4));
    if (lines == 1) {
      flags |= N_TN_SINGLE_LINE;
    } else if (lines > 1) {
      if (kind == N_TN_TEXT_LINES && !(flags & N_TN_SINGLE_LINE)) f->state |= N_TN_ST_MULTI_LINE;
      // Makes room for the bar, which stands to the right of the text.
      if (flags & N_TN_SCROLL_BAR) e->rect.right = i16(e->rect.right - 18);
    }
  } else {
    flags |= N_TN_SINGLE_LINE;
  }
  // A field of one line has nothing to scroll, even if a bar was asked for.
  if (flags & N_TN_SINGLE_LINE) flags &= ~N_TN_SCROLL_BAR;
  ZKT now{};
  ZK_ASYNC_CLOCK_TIME(&now);
  f->dayNumber = now.gdn;
  f->width = width;
  f->element = e;
  f->kind = kind;
  if (!ap.drawThroughCG) flags &= ~N_TN_UTF8_MAX;
  f->flags = flags;
  f->step = 1;
  f->minimum = minimum;
  f->maximum = maximum;
  f->value = minimum;
  f->unit[0] = 0;
  // For these kinds the maximum is a text length, and 0 asks for the default of 255.
  if (maximum == 0 && (kind <= N_TN_CHOICE || kind == N_TN_PASSWORD)) f->maximum = 255;
  // Two zero limits let a date be any day a signed 32-bit number can hold.
  if (kind == N_TN_DATE && minimum == 0 && maximum == 0) {
    f->minimum = -2147483647.0;
    f->maximum = 2147483647.0;
  }
  e->title[0] = 0;
  if (text) STR_COPY(e->title, text);
  static constexpr N_TN_KEYFILTER kFilters[] = {N_TN_ASCII_FILTER, N_TN_ASCII_FILTER, N_TN_ASCII_FILTER,
                                                N_TN_NUM_FILTER,   N_TN_FLOAT_FILTER, N_TN_SMPTE_FILTER,
                                                N_TN_HEX_FILTER,   N_TN_SMPTE_FILTER, N_TN_DATE_FILTER,
                                                N_TN_PW_FILTER};
  f->keyFilter = kFilters[kind];
  RegisterContextMenu(f);
  // The text rectangle has not been laid out yet; the layout message below gives the editor its
  // place.
  f->editor = ZK_TEXTED_NEW(w->view, e, &f->textRect, f->style.fontName, 0, f->style.size, 1, EditorCallback,
                            reinterpret_cast<uintptr_t>(f));
  if (f->editor) {
    f->style.color = f->editor->textColor;
    ZK_TEXTED_SET_STYLE(f->editor, 0, 0, f->style, 15 | ZK_TEXTED_STYLE_NO_DRAW);
    if (Timecode(f)) f->editor->autoScroll = 0;
  }
  if (f->flags & N_TN_SCROLL_BAR) {
    // A vertical scroll bar on the right, linked to the field; a bar that
    // cannot be made leaves the field without one.
    const Rect r{i16(e->rect.top - 1), i16(e->rect.right + 2), e->rect.bottom, i16(e->rect.right + 18)};
    ZKELEMENT* bar = ZK_ELEMENT_ADD(w, ZK_ELEM_SLIDER, 0, &r, 0, nullptr, 0);
    if (bar && N_SL_INIT(nullptr, w, nullptr, bar->index, N_SL_KIND_VSCROLL, 0, 0, nullptr)) {
      // The link brings the bar's movements back to FieldHook as ZK_ELEM_MSG_LINKED_VALUE.
      bar->link = index;
      ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, bar->index, 38, u16(f->style.size + 4));
      f->scrollIndex = bar->index;
    } else if (bar) {
      ZK_ELEMENT_KILL(w, bar);
    }
  }
  FieldHook(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  // Shows the starting value, which is the minimum for numbers; it comes after the layout because
  // it also draws.
  ValueToText(f);
  return f;
}

N_TextField* N_TN_INIT(N_TextField* field, ZKWIND* w, u16 index, const u8* text, u16 kind, u16 flags,
                       N_TN_KEYFILTER filter, N_TN_DRAWPROC callback, u16 width, f64 minimum, f64 maximum) {
  N_TextField* f = N_TN_INIT_EXTENDED(field, w, index, text, kind, flags, i16(ap.fontSizes[0]), ap.fontNames[0],
                                      width, minimum, maximum);
  // Both setters accept a null field, so a failed creation needs no test here.
  N_TN_SETKEYFILTER(f, filter);
  N_TN_SETDRAWPROC(f, callback, 0);
  return f;
}

N_TextField* N_TN_INIT_STR(N_TextField* field, ZKWIND* w, u16 index, i16 listId, i16 stringIndex, u16 kind,
                           u16 flags, N_TN_KEYFILTER filter, N_TN_DRAWPROC callback, u16 width, f64 minimum,
                           f64 maximum) {
  Str255 label;
  const u8* s = GETRESSTR(listId, stringIndex);
  label[0] = 0;
  if (s) STR_COPY(label, s);
  return N_TN_INIT(field, w, index, label, kind, flags, filter, callback, width, minimum, maximum);
}

void N_TN_SETKEYFILTER(N_TextField* f, N_TN_KEYFILTER filter) {
  // A null filter keeps the one chosen for the kind.
  if (f && filter) f->keyFilter = filter;
}

void N_TN_SETDRAWPROC(N_TextField* f, N_TN_DRAWPROC callback, u32 reference) {
  if (!f) return;
  f->callback = callback;
  // A zero reference keeps the earlier one, including one that was in a caller's record before
  // creation.
  if (reference) f->callbackRef = reference;
}

// --- Text --------------------------------------------------------------------------------

void N_TN_SETTEXT(N_TextField* f, const u8* text) {
  if (!f) return;
  static const u8 kEmpty[1] = {0};
  if (!text) text = kEmpty;
  Str255 old;
  bool changed;
  if (f->kind != N_TN_PASSWORD) {
    ReadText(f, old);
    // An unchanged text is neither redrawn nor reported, which also lets ValueToText be called
    // freely.
    if (SameText(old, text)) return;
    if (f->editor) ZK_TEXTED_SET_TEXT_NO_DRAW(f->editor, text + 1, text[0]);
    changed = true;
  } else {
    // The password is what changes; the editor shows a star for each of
    // its characters, at most 16.
    STR_COPY(old, f->password);
    // A password longer than 32 characters is ignored and the old one stays, so nothing is
    // reported.
    if (text[0] <= 32) STR_COPY(f->password, text);
    changed = !SameText(old, f->password);
    u8 stars[17];
    stars[0] = u8(std::min<u8>(f->password[0], 16));
    std::memset(stars + 1, '*', stars[0]);
    if (f->editor) ZK_TEXTED_SET_TEXT_NO_DRAW(f->editor, stars + 1, stars[0]);
  }
  DrawText(f);
  if (changed) ReportChange(f, 0);
}

void N_TN_SETTEXT_UTF8(N_TextField* f, const u8* bytes, u32 length) {
  if (!f) return;
  if (!bytes || !length || !(f->flags & N_TN_UTF8_MAX)) {
    N_TN_SETTEXT(f, nullptr);
    return;
  }
  if (!f->editor) return;
  const u32 size = ZK_TEXTED_UTF8_SIZE(f->editor);
  // Texts of different size can't be equal, so the copy and comparison are made just for equal
  // sizes.
  if (size == length) {
    u8* current = static_cast<u8*>(MEM_NEW_PTR(size + 1, MEM_FLAGS_DEFAULT));
    if (!current) return;
    u32 used = 0;
    ZK_TEXTED_GET_TEXT_UTF8(f->editor, current, size, 0, &used);
    const bool same = used == length && std::memcmp(current, bytes, length) == 0;
    MEM_DISPOSE_PTR(&current);
    if (same) return;
  }
  ZK_TEXTED_SET_TEXT_UTF8(f->editor, bytes, length, 0);
  DrawText(f);
  ReportChange(f, 0);
}

void N_TN_GETTEXT(N_TextField* f, PSTRING out) {
  if (!out) return;
  out[0] = 0;
  if (!f) return;
  if (f->kind == N_TN_PASSWORD) {
    N_TN_GETTEXTMAX(f, out, Clamp32(f->maximum));
    return;
  }
  ReadText(f, out);
  // For text kinds the maximum is a length, so the result is cut to it; for numbers it is a value
  // and has no bearing on the length.
  if (TextKind(f) && out[0] > f->maximum) out[0] = u8(std::max(0.0, f->maximum));
}

void N_TN_GETTEXTMAX(N_TextField* f, PSTRING out, u32 limit) {
  if (!out) return;
  out[0] = 0;
  if (!f) return;
  if (f->kind == N_TN_PASSWORD) {
    // A password longer than the limit is not cut: nothing is copied.
    if (f->password[0] <= limit) STR_COPY(out, f->password);
    return;
  }
  ReadText(f, out);
  if (out[0] > limit) out[0] = u8(limit);
}

void N_TN_GETTEXT_UTF8(N_TextField* f, u8* buffer, u32 size, u16* length) {
  if (!f || !buffer || !size) return;
  u32 used = 0;
  // One byte is held back for the terminating 0: a buffer of 16 takes 15 bytes of text.
  if (f->editor) ZK_TEXTED_GET_TEXT_UTF8(f->editor, buffer, size - 1, 0, &used);
  buffer[used] = 0;
  if (length) *length = u16(used);
}

// --- Values ------------------------------------------------------------------------------

namespace {

// Compares the value of the field's kind with both limits and replaces both bits at once, so none
// stays from an earlier value. Kinds without limits get neither bit.
void SetLimitFlags(N_TextField* f) {
  bool atMax = false, atMin = false;
  switch (f->kind) {
    case N_TN_INTEGER:
    case N_TN_DECIMAL:
      atMax = f->value == f->maximum;
      atMin = f->value == f->minimum;
      break;
    case N_TN_DATE:
      atMax = f->dayNumber == f->maximum;
      atMin = f->dayNumber == f->minimum;
      break;
    case N_TN_HEX:
      atMax = f->hexValue == f->maximum;
      atMin = f->hexValue == f->minimum;
      break;
    default:
      break;
  }
  f->state = u16((f->state & ~(N_TN_ST_AT_MAX | N_TN_ST_AT_MIN)) | (atMax ? N_TN_ST_AT_MAX : 0) |
                 (atMin ? N_TN_ST_AT_MIN : 0));
}

}  // namespace

void N_TN_SETVAL(N_TextField* f, f64 v) {
  if (!f) return;
  // The minimum is applied last, so it wins if the limits cross.
  if (v > f->maximum) v = f->maximum;
  if (v < f->minimum) v = f->minimum;
  f->value = v;
  SetLimitFlags(f);
  ValueToText(f);
}

void N_TN_SETVALHEX(N_TextField* f, u32 v) {
  if (!f || f->hexValue == v) return;
  f->hexValue = v;
  // The plain value follows the hex value, so the numeric codes of GetValue return it too. The
  // value is not clamped to the limits here.
  f->value = v;
  SetLimitFlags(f);
  ValueToText(f);
}

void N_TN_SETVALSMPTE(N_TextField* f, SMPTERec v) {
  // An equal timecode returns before the text is rebuilt.
  if (!f || f->timecode == v) return;
  f->timecode = v;
  ValueToText(f);
}

void N_TN_SETVALGDN(N_TextField* f, i32 day) {
  if (!f) return;
  // The day is stored as given, without clamping to the limits.
  f->dayNumber = day;
  SetLimitFlags(f);
  ValueToText(f);
}

void N_TN_SETVALDATEMAC(N_TextField* f, u32 seconds) {
  ZKT t{};
  APPLE2ZKT(seconds, &t);
  N_TN_SETVALGDN(f, t.gdn);
}

u32 N_TN_GETVALDATEMAC(N_TextField* f) { return f ? DT_GDN_TO_MAC(f->dayNumber) : 0; }

namespace {

// A limit stored when it differs; the field is redrawn (its arrows may dim),
// its value is not clamped.
void SetLimit(N_TextField* f, f64 N_TextField::*limit, f64 v) {
  if (!f || f->*limit == v) return;
  f->*limit = v;
  SetLimitFlags(f);
  DrawWhole(f);
}

}  // namespace

void N_TN_SETMIN(N_TextField* f, f64 minimum) { SetLimit(f, &N_TextField::minimum, minimum); }
void N_TN_SETMAX(N_TextField* f, f64 maximum) { SetLimit(f, &N_TextField::maximum, maximum); }

namespace {

// Forces the typed characters of a timecode text into a valid timecode, by
// position (0-based in "HH:MM:SS:FF").
void ForceTimecode(PSTRING s, u16 length, bool frames) {
  auto at = [&](u16 i) -> u8& { return s[1 + i]; };
  // Missing characters are filled with zeros first, so that every position below exists.
  for (u16 i = s[0]; i < length; ++i) at(i) = '0';
  s[0] = u8(std::max<u16>(s[0], length));
  auto digit = [](u8 c) { return c >= '0' && c <= '9'; };
  if (at(0) < '0' || at(0) > '2') at(0) = '2';
  // The hour's units depend on the tens already corrected: after a 2 they stop at 3.
  if (at(1) < '0' || (at(0) == '2' && at(1) > '3')) at(1) = '3';
  for (u16 i : {3, 6}) {
    if (at(i) < '0' || at(i) > '5') at(i) = '5';
    if (!digit(at(u16(i + 1)))) at(u16(i + 1)) = '9';
  }
  if (frames) {
    if (at(9) < '0' || at(9) > '2') at(9) = '2';
    u8& unit = at(10);
    // The highest frame depends on the format: at 25 frames per second a 29 becomes 24.
    switch (SMPTE_GET_FORMAT()) {
      case SMPTE_TB_24:
        if (unit < '0' || (at(9) == '2' && unit > '3')) unit = '3';
        break;
      case SMPTE_TB_25:
        if (unit < '0' || (at(9) == '2' && unit > '4')) unit = '4';
        break;
      case SMPTE_TB_30:
      case SMPTE_TB_2997DF:
        if (!digit(unit)) unit = '9';
        break;
      default:
        break;
    }
  }
  // The separators are written last, over whatever stood in their places.
  at(2) = ':';
  at(5) = ':';
  if (frames) at(8) = ':';
  s[0] = u8(length);
}

}  // namespace

// Reads the editor's text into the value of the field's kind. The setters write the corrected text
// back, and a change is reported if the value really moved. Text and password fields have no value
// to convert.
void _N_TN_TEXTTOVAL(N_TextField* f) {
  if (!f || TextKind(f) || f->kind == N_TN_PASSWORD) return;
  Str255 s;
  ReadText(f, s);
  const f64 oldValue = f->value;
  const SMPTERec oldTime = f->timecode;
  const u32 oldHex = f->hexValue;
  const i32 oldDay = f->dayNumber;
  switch (f->kind) {
    case N_TN_INTEGER:
    case N_TN_DECIMAL: {
      const u8 n = f->unit[0];
      // "12 px" with the unit "px" is cut to "12 " and then to "12" before it is read as a number.
      if (n && STR_COMPARE_END(f->unit, s) == 0) {
        s[0] = u8(s[0] - n);
        if (s[0] && s[s[0]] == ' ') --s[0];
      }
      // An empty number counts as 0, which the setter then clamps to the limits.
      if (!s[0]) STR_COPY(s, PStr("0"));
      if (f->kind == N_TN_INTEGER) {
        i32 v = 0;
        STRING_TO_NUM(s, &v);
        N_TN_SETVAL(f, v);
      } else {
        N_TN_SETVAL(f, PSTRING_TO_FLOAT(s));
      }
      break;
    }
    case N_TN_TIMECODE:
    case N_TN_TIME: {
      const bool frames = f->kind == N_TN_TIMECODE;
      const PStr invalid(frames ? "--:--:--:--" : "--:--:--");
      SMPTERec t = f->timecode;
      // Dashes stand for an invalid timecode and must be caught before ForceTimecode turns them
      // into digits.
      if (SameText(s, invalid)) {
        t = SMPTE_INVALID;
      } else {
        if (!frames && s[0] > 8) s[0] = 8;
        ForceTimecode(s, frames ? 11 : 8, frames);
        // The conversion gets the full form with frames, so a time without them is given zero
        // frames.
        if (!frames) STR_ADD(s, PStr(":00"));
        if (t == SMPTE_INVALID) t = 0;
        SMPTE_STRING2TIME(&t, s);
        if (frames) SMPTE_TIME_VALIDATE(&t);
      }
      N_TN_SETVALSMPTE(f, t);
      break;
    }
    case N_TN_HEX:
      // Eight hex digits fill the 32 bits of the value.
      if (s[0] > 8) s[0] = 8;
      N_TN_SETVALHEX(f, HEX_STRING2LONG(s));
      break;
    case N_TN_DATE:
      // TextToDate handles the whole conversion, so the comparison below is skipped for dates.
      TextToDate(f);
      return;
    default:
      return;
  }
  bool moved = false;
  switch (f->kind) {
    case N_TN_INTEGER: case N_TN_DECIMAL: moved = f->value != oldValue; break;
    case N_TN_TIMECODE: case N_TN_TIME: moved = f->timecode != oldTime; break;
    case N_TN_HEX: moved = f->hexValue != oldHex; break;
    default: moved = f->dayNumber != oldDay; break;
  }
  // Compared after the setters ran, so typed text that is clamped back to the old value isn't
  // reported as an edit.
  if (moved) ReportChange(f, 1);
}

// Connects text fields to the element system: the hook for messages and the hit procedure for
// clicks.
void N_TN_INSTALL() {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_TEXT_FIELD, FieldHook);
  ZK_WIND_SET_HIT_PROC(ZK_ELEM_TEXT_FIELD, [](ZKWIND* w, ZKELEMENT* e, ZKELEMENT*) -> u32 {
    N_TextField* f = N_TN_OF(e);
    if (!f) return 0;
    // The index is taken before the click is handled, since the element may be gone afterwards.
    const u16 index = e->index;
    const u16 item = N_TN_HANDLE(f);
    // Everything is looked up again before the chosen item is applied, because the menu may have
    // let the window or the field go.
    if (item && ZK_WIND_EXISTS(w) && ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) == e && N_TN_OF(e) == f)
      ChoiceTaken(f, item);
    return item;
  });
}
