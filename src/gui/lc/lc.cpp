// LCD digit display: attachment, layout, colour schemes, values, blinking and
// the element hook. The glyphs and all drawing are in lc_draw.cpp.
#include "gui/lc/lc.h"

#include <algorithm>
#include <cstring>

#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/time/time.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/lc/lc_internal.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace zklcd {

// The width is divided in whole pixels, so the division remainder is dropped and r.right is
// rewritten as the sum of the cells and gaps. The divisor must not be zero, which the clamp in
// N_LC_INIT provides for.
void Layout(N_Lcd* s) {
  ZKELEMENT* e = s->element;
  Rect& r = e->rect;
  const i32 w = r.right - r.left;
  const i32 n = s->digitCount;
  i32 cell = 0, gap = 0, sep = 0;
  switch (s->mode) {
    case N_LC_MODE_DATE:
      // The two dashes together take about one cell, hence the one extra cell in the divisor. With
      // 8 digits in 200 pixels a cell is 200 / 9 = 22, a gap 10, and the row 8 * 22 + 2 * 10 = 196
      // wide.
      sep = n < 5 ? 1 : 2;
      cell = w / (n + sep / 2);
      gap = cell / 2 - 1;
      break;
    case N_LC_MODE_TIME:
      // One pair of dots after each pair of digits but the last; more than
      // five never fit the record (1 digit would give -1, 16 digits 7).
      sep = std::clamp(n / 2 - 1, 0, i32(N_LC_MAX_SEPARATORS));
      // Three gaps share one extra cell. With 8 digits in 200 pixels there are 3 gaps, a cell is
      // 22, a gap 6, and the row 194 wide.
      cell = w / (n + sep / 3);
      gap = cell / 3 - 1;
      break;
    default:
      cell = w / n;
      break;
  }
  s->separatorCount = u8(sep);
  r.right = i16(r.left + cell * n + gap * sep);
  i32 x = r.left, k = 0;
  for (i32 i = 0; i < n; ++i) {
    s->digits[i] = Rect{r.top, i16(x), r.bottom, i16(x + cell)};
    x += cell;
    // An odd index closes a pair. The test on k stops the gaps early, so in an 8-digit date they
    // follow digits 1 and 3 while digits 4 to 7 stay together as the year.
    if ((i & 1) && k < sep) {
      s->separators[k++] = Rect{r.top, i16(x), r.bottom, i16(x + gap)};
      x += gap;
    }
  }
  const bool counter = s->mode == N_LC_MODE_NUMERIC || s->mode == N_LC_MODE_ALPHA;
  // Time and date start as zeros, the counter modes as blanks. Only the record changes here,
  // nothing is drawn.
  std::memset(s->codes, counter ? int(N_LC_CODE_BLANK) : 0, sizeof s->codes);
  // An empty counter shows a single 0 in its last digit.
  if (s->mode == N_LC_MODE_NUMERIC) s->codes[n - 1] = 0;
  e->focusRect = Rect{i16(r.top - 2), i16(r.left - 2), i16(r.bottom + 2), i16(r.right + 2)};
  e->boundsRect = Rect{i16(r.top - 1), i16(r.left - 1), i16(r.bottom + 1), i16(r.right + 1)};
  // The title is drawn above the rectangle, so the bounds must grow upwards by its height. They
  // are both the area handed to the drawing pass and the area of the hit test.
  if (e->title[0]) e->boundsRect.top = i16(e->boundsRect.top - ap.fontSizes[0] - 2);
}

}  // namespace zklcd

using namespace zklcd;

namespace {

const RGBColor kDefaultLit{0x1FFF, 0xEFFF, 0x1FFF};

void Colour(ZK_PEN* pen, const RGBColor& c) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_COLOR;
  a.attr.color = c;
  ZK_PEN_CHANGE(pen, &a);
}

// Lit pen the colour, unlit pen the colour at 10 % (variant 1) or 30 %,
// background at 10 %.
void ColourFrom(N_Lcd* s, const RGBColor& lit) {
  RGBColor unlit, back;
  GDI_FADE_RGB(&lit, &unlit, s->element->variant == 1 ? 10 : 30);
  GDI_FADE_RGB(&lit, &back, 10);
  Colour(s->lit, lit);
  Colour(s->unlit, unlit);
  Colour(s->background, back);
}

// Used on attachment only; a later RGB value goes straight to ColourFrom. Variant 2 ignores the
// colour passed in.
void ColourScheme(N_Lcd* s, const RGBColor* color) {
  if (s->element->variant == 2) {
    Colour(s->lit, RGBColor{0x6B6B, 0x6B6B, 0x5A5A});
    Colour(s->unlit, RGBColor{0xB5B5, 0xCECE, 0xBDBD});
    Colour(s->background, RGBColor{0xD6D6, 0xDEDE, 0xBDBD});
    return;
  }
  ColourFrom(s, color ? *color : kDefaultLit);
}

u8 Digit(u32 n) { return u8(n % 10); }

// Text characters as glyph codes: digits as 0 to 9, '-' as the dash.
u8 CharCode(u8 c) {
  if (c >= '0' && c <= '9') return u8(c - '0');
  return c == '-' ? u8(N_LC_CODE_DASH) : c;
}

// The unsigned decimal text right-aligned, leading digits blank; a longer
// text keeps its last digits.
void ShowNumber(N_Lcd* s, u32 value) {
  // The text is length-prefixed. "123" on 8 digits gives from = 3 - 8 = -5 for the first digit, a
  // blank, and 0 at i = 5, the '1'. "12345" on 3 digits starts at from = 2 and shows 345.
  u8 text[256];
  NUM_TO_STRING(i64(value), text);
  u8 codes[N_LC_MAX_DIGITS];
  const u32 n = s->digitCount;
  for (u32 i = 0; i < n; ++i) {
    const i32 from = i32(text[0]) - i32(n - i);  // position in the text, 0-based
    codes[i] = from >= 0 ? CharCode(text[1 + from]) : u8(N_LC_CODE_BLANK);
  }
  N_LC_SETVAL_BCD(s, codes, u16(n));
}

// Digits after the eighth keep their codes, and a shorter display takes only as many dashes as it
// has digits.
void ShowDashes(N_Lcd* s) {
  u8 codes[8];
  std::memset(codes, N_LC_CODE_DASH, sizeof codes);
  N_LC_SETVAL_BCD(s, codes, 8);
}

// Pairs of decimal digits, most significant first.
void ShowPairs(N_Lcd* s, const u32* pairs, u16 count, u16 total) {
  u8 codes[N_LC_MAX_DIGITS];
  std::memset(codes, N_LC_CODE_BLANK, sizeof codes);
  // The second condition keeps both writes of a pair inside the array. Digits past the last pair
  // but below `total` go out as blanks, which clears what an earlier value left there.
  for (u16 i = 0; i < count && 2 * i + 1 < N_LC_MAX_DIGITS; ++i) {
    codes[2 * i] = Digit(pairs[i] / 10);
    codes[2 * i + 1] = Digit(pairs[i]);
  }
  N_LC_SETVAL_BCD(s, codes, total);
}

// The stored time plus the frame offset, or dashes for "no time".
void ShowTime(N_Lcd* s) {
  const ZKELEMENT* e = s->element;
  if (e->value == SMPTE_INVALID) return ShowDashes(s);
  SMPTERec t = e->value;
  // The offset is added to a copy, so the element keeps the plain time and reading the value back
  // does not include the offset.
  SMPTE_TIMEADD(&t, i32(e->step));
  const u32 p[4] = {SMPTE_HOURS(t), SMPTE_MINUTES(t), SMPTE_SECONDS(t), SMPTE_FRAMES(t)};
  ShowPairs(s, p, 4, 8);
}

void ShowDate(N_Lcd* s) {
  const u32 gdn = s->element->value;
  if (gdn == 0xFFFFFFFFu) return ShowDashes(s);
  DT_DATE d{};
  d.gdn = i32(gdn);
  DT_GDN_TO_DATE(&d);
  // A four-digit year needs two pairs: 2024 goes out as 20 and 24. With 7 digits or fewer only 24
  // is sent.
  const bool longYear = s->digitCount > 7;
  const u32 p[4] = {u32(d.day), d.month, longYear ? d.year / 100u : d.year % 100u, d.year % 100u};
  ShowPairs(s, p, longYear ? 4 : 3, 8);
}

void ShowHex(N_Lcd* s, u32 v) {
  u8 codes[8];
  // The highest four bits come first: 0x1A2B becomes 0 0 0 0 1 10 2 11, and these numbers are
  // themselves the glyph codes. A display of fewer than 8 digits therefore shows the upper part.
  for (int i = 0; i < 8; ++i) codes[i] = u8((v >> (28 - 4 * i)) & 0xF);
  N_LC_SETVAL_BCD(s, codes, 8);
}

// A time value of sub-codes 8 and 11: shown as time in every mode but the
// date mode, which only stores it.
void ShowTimeValue(N_Lcd* s) {
  if (s->mode != N_LC_MODE_DATE) ShowTime(s);
}

// Copying bytes lets the caller's data lie at any alignment.
template <typename T>
T Read(uintptr_t p) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(p), sizeof v);
  return v;
}

void SetValue(N_Lcd* s, u16 code, uintptr_t data) {
  ZKELEMENT* e = s->element;
  switch (code) {
    case ZK_VAL_I16:
    case ZK_VAL_U16:
      // Only two bytes are read, and without sign extension: -1 arrives as 65535 and is shown so.
      e->value = Read<u16>(data);
      ShowNumber(s, e->value);
      break;
    case ZK_VAL_I32:
    case ZK_VAL_U32:
      e->value = Read<u32>(data);
      ShowNumber(s, e->value);
      break;
    case ZK_VAL_SMPTE:
      e->value = Read<u32>(data);
      ShowTimeValue(s);
      break;
    case ZK_VAL_TIMECODE: {
      // Minutes, seconds and frames in the first six digits, the rest blank.
      e->value = Read<u32>(data);
      const SMPTERec t = e->value;
      const u32 p[3] = {SMPTE_MINUTES(t), SMPTE_SECONDS(t), SMPTE_FRAMES(t)};
      ShowPairs(s, p, 3, s->digitCount);
      break;
    }
    case ZK_VAL_HEX:
      e->value = Read<u32>(data);
      ShowHex(s, e->value);
      break;
    case ZK_VAL_ZKT: {
      const ZKT t = Read<ZKT>(data);
      if (s->mode == N_LC_MODE_DATE) {
        e->value = u32(t.gdn);
        ShowDate(s);
      } else {
        e->value = t.time;
        ShowTimeValue(s);
      }
      break;
    }
    case ZK_VAL_HEX_DIGITS:
      // The caller must supply at least digitCount bytes. These codes do not touch the element's
      // value.
      N_LC_SETVAL_BCD(s, reinterpret_cast<const u8*>(data), s->digitCount);
      break;
    case ZK_VAL_PSTRING: {
      const u8* text = reinterpret_cast<const u8*>(data);
      u8 codes[N_LC_MAX_DIGITS];
      // A space has no segments in the glyph table, so a short text is left-aligned with dark
      // digits after it.
      std::memset(codes, ' ', sizeof codes);
      for (u32 i = 0; i < text[0] && i < s->digitCount; ++i) codes[i] = text[1 + i];
      N_LC_SETVAL_BCD(s, codes, s->digitCount);
      break;
    }
    case ZK_VAL_RGB: {
      const RGBColor c = Read<RGBColor>(data);
      if (c.red == e->color.red && c.green == e->color.green && c.blue == e->color.blue) break;
      e->color = c;
      ColourFrom(s, c);
      // A new colour affects every segment and the background, so the whole display is drawn
      // instead of the changed digits.
      _N_LC_ELEMENT_HOOK(e, ZK_ELEM_MSG_DRAW, 0, 0, reinterpret_cast<uintptr_t>(s));
      break;
    }
    case 21:
      // Nothing is redrawn here; the offset shows with the next time value.
      e->step = Read<u32>(data);  // the time mode's frame offset
      break;
    default:
      break;
  }
}

// The caller's buffer must fit the type: 2 or 4 bytes for numbers, digitCount bytes for the codes,
// and one more for the string because of its length byte.
void GetValue(N_Lcd* s, u16 code, uintptr_t data) {
  ZKELEMENT* e = s->element;
  void* out = reinterpret_cast<void*>(data);
  switch (code) {
    case ZK_VAL_I16:
    case ZK_VAL_U16: {
      const u16 v = u16(e->value);
      std::memcpy(out, &v, 2);
      break;
    }
    case ZK_VAL_I32:
    case ZK_VAL_U32:
    case ZK_VAL_SMPTE:
      std::memcpy(out, &e->value, 4);
      break;
    case ZK_VAL_HEX_DIGITS:
      std::memcpy(out, s->codes, s->digitCount);
      break;
    case ZK_VAL_PSTRING:
      N_LC_GETVAL_STR(s, static_cast<u8*>(out));
      break;
    case ZK_VAL_RGB:
      std::memcpy(out, &e->color, sizeof e->color);
      break;
    default:
      break;
  }
}

// Message 12: mode 1 blinks with the value's frames (on in the first half of
// each second), the others with the window module's blink phase.
void Blink(N_Lcd* s) {
  ZKELEMENT* e = s->element;
  if (!(e->flags & ZK_ELEM_BLINKS)) return;
  // At 25 frames the limit is 13, so frames 0 to 12 are on and 13 to 24 off.
  const u8 phase = s->mode == N_LC_MODE_TIME ? (f32(SMPTE_FRAMES(e->value)) < (1.0f + gFPS) / 2.0f ? 1 : 0)
                                             : (ap.blinkPhase ? 1 : 0);
  // Idle messages keep coming; drawing only on a change of phase avoids needless passes.
  if (phase == s->blinkPhase) return;
  s->blinkPhase = phase;
  DrawSeparators(s);
}

// Clearing the element makes the hook, N_LC_SETVAL_BCD and the drawing passes return early from
// now on. The record itself is not freed here.
void Dispose(N_Lcd* s) {
  ZK_VIEW_DISPOSE_PEN(s->background);
  ZK_VIEW_DISPOSE_PEN(s->unlit);
  ZK_VIEW_DISPOSE_PEN(s->lit);
  s->background = s->unlit = s->lit = nullptr;
  s->element = nullptr;
}

}  // namespace

u32 _N_LC_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* s = reinterpret_cast<N_Lcd*>(ref);
  if (!e || !s || s->element != e || message < 0 || message > ZK_ELEM_MSG_LAYOUT) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      DrawWhole(s);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) ? 1 : 0;
    case ZK_ELEM_MSG_DISPOSED:
      Dispose(s);
      return 0;
    case ZK_ELEM_MSG_IDLE:
      Blink(s);
      return 0;
    case ZK_ELEM_MSG_SET_VALUE:
      if (second) SetValue(s, first, second);
      return 0;
    case ZK_ELEM_MSG_GET_VALUE:
      if (second) GetValue(s, first, second);
      return 0;
    case ZK_ELEM_MSG_TITLE:
    case ZK_ELEM_MSG_LAYOUT:
      // A title changes the bounds, so it needs a new layout. This also puts the start codes back,
      // while the element's value stays.
      Layout(s);
      return 0;
    default:
      return 0;
  }
}

N_Lcd* N_LC_INIT(N_Lcd* s, ZKWIND* w, u16 index, u8 mode, u8 digitCount, const RGBColor* color, u16 style) {
  if (!w) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  if (!s) {
    s = static_cast<N_Lcd*>(MEM_NEW_PTR(sizeof(N_Lcd), MEM_FLAGS_DEFAULT));
    if (!s) return nullptr;
    // Set only for a record allocated here; the failure path below compares it to tell such a
    // record from one the caller embeds.
    e->widgetBlock = s;
  }
  e->hook = _N_LC_ELEMENT_HOOK;
  e->type = ZK_ELEM_LCD;
  e->widgetState = s;
  e->hookRef = reinterpret_cast<uintptr_t>(s);
  e->flags = (e->flags & ~ZK_ELEM_STYLE_MASK) | (u32(style & 3) << 8);
  e->maximum = u32(i32(e->rect.right - e->rect.left));
  s->element = e;
  s->mode = mode;
  // The layout divides by the digit count: no digits means one.
  s->digitCount = u8(std::clamp<u32>(digitCount, 1, N_LC_MAX_DIGITS));
  s->separatorCount = 0;
  s->background = ZK_PEN_CREATE();
  s->unlit = ZK_PEN_CREATE();
  s->lit = ZK_PEN_CREATE();
  if (!s->background || !s->unlit || !s->lit) {
    // The pens are released through the record, so this must come before the record is freed. The
    // element then goes back to being a placeholder with no reference to the record.
    Dispose(s);
    e->hook = _ZK_ELEMENT_DUMMY_HOOK;
    e->hookRef = 0;
    e->widgetState = nullptr;
    e->type = ZK_ELEM_PLACEHOLDER;
    if (e->widgetBlock == s) MEM_DISPOSE_PTR(&e->widgetBlock);
    return nullptr;
  }
  ColourScheme(s, color);
  // Element, mode and digit count must be set by now: the hook ignores a record whose element does
  // not match, and the layout reads the other two.
  _N_LC_ELEMENT_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  return s;
}

void N_LC_SETVAL_BCD(N_Lcd* s, const u8* codes, u16 count) {
  if (!s || !s->element || !codes) return;
  u32 changed = 0;
  const u16 n = std::min<u16>(count, s->digitCount);
  for (u16 i = 0; i < n; ++i) {
    if (s->codes[i] == codes[i]) continue;
    s->codes[i] = codes[i];
    // Bit i stands for digit i. Going from 12 to 13 on 8 digits changes only the last one and
    // gives 0x80. Codes are stored before the drawing because the pass reads them from the record.
    changed |= 1u << i;
  }
  if (changed) DrawDigits(s, changed);
}

void N_LC_GETVAL_STR(const N_Lcd* s, u8* out) {
  if (!s || !out || !s->digitCount) return;
  out[0] = s->digitCount;
  // These are raw glyph codes, not characters: a numeric 7 comes back as the byte 7, not as '7'.
  std::memcpy(out + 1, s->codes, s->digitCount);
}

void N_LC_INSTALL() { ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_LCD, _N_LC_ELEMENT_HOOK); }
