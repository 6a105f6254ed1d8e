// Text fields under the keyboard, the mouse and the wheel: key filters, the
// editor's key and change callback, focus, clicks, stepping and the digit
// editing of timecodes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/date/date.h"
#include "core/event/event.h"
#include "core/mac/mac.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/drw/drw.h"
#include "gui/tn/tn_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

enum : u16 {
  kHome = 1, kEnter = 3, kEnd = 4, kForwardDelete = 6, kBackspace = 8, kTab = 9, kReturn = 13, kEscape = 27,
  kLeft = 28, kRight = 29, kUp = 30, kDown = 31,
};
constexpr u32 kModShift = 1;

bool IsDigit(u16 k) { return k >= '0' && k <= '9'; }
bool ReadOnly(const N_TextField* f) { return (f->state & N_TN_ST_READ_ONLY) != 0; }

// The character of digit position p in "HH:MM:SS:FF".
constexpr u16 kDigitChar[8] = {0, 1, 3, 4, 6, 7, 9, 10};

// N_TN_TIME has no frame digits, so its last position is 5, the seconds' units.
u16 LastDigit(const N_TextField* f) { return f->kind == N_TN_TIMECODE ? 7 : 5; }

bool TextStartsWithMinus(N_TextField* f) {
  u8 first = 0;
  if (f->editor && ZK_TEXTED_COUNT_TEXT(f->editor)) ZK_TEXTED_GET_TEXT(f->editor, &first, 1, 0);
  return first == '-';
}

// Digit steps of a timecode: hours' tens down to frames.
u32 DigitStep(u16 p) {
  // A fractional rate is rounded to whole frames: 29.97 gives 30, so one step of the minutes'
  // units is 60 * 30 = 1800 frames.
  const u32 fps = u32(gFPS + 0.5f);
  static constexpr u32 kSeconds[6] = {36000, 3600, 600, 60, 10, 1};
  if (p < 6) return kSeconds[p] * fps;
  return p == 6 ? 10 : 1;
}

// Steps the value by the weight of the selected digit. An invalid timecode counts from zero. A
// step that would pass either end of the day is dropped whole, not shortened, and the change is
// reported in either case.
void StepTimecodeDigit(N_TextField* f, bool up) {
  SMPTERec t = f->timecode == SMPTE_INVALID ? 0 : f->timecode;
  const u32 count = SMPTE_TIME2FRAMES(&t);
  const u32 step = DigitStep(tn::Digit(f));
  // The last frame of a day: at 25 frames per second 86400 * 25 - 1 = 2159999.
  const u32 day = u32(86400.0 * gFPS + 0.5) - 1;
  u32 next = count;
  if (up) {
    if (count + step <= day) next = count + step;
  } else if (step <= count) {
    // The test before the subtraction keeps the unsigned count from wrapping below zero.
    next = count - step;
  }
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(next));
  tn::ReportChange(f, 1);
}

// Keys that end an edit of an embedded field or one whose end keys go to
// the window: message 33 to the window hook, whose answer decides.
bool EndKey(u16 k) { return k == kTab || k == kEnter || k == kEscape || k == kReturn || k == kUp || k == kDown; }

// The element message 33 names: the row view's list while this field edits
// one of its cells, else the field's own.
ZKELEMENT* EndKeyElement(N_TextField* f, ZKWIND* w) {
  u16 field = 0, list = 0;
  if ((f->state & N_TN_ST_EMBEDDED) && w && ZK_WIND_GET_CELL_EDIT(&field, &list) == w && field == f->element->index)
    if (ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, list)) return e;
  return f->element;
}

// Moves the selected digit or steps it, and never lets these keys edit the characters. An answer
// of 1 means the position ran past the last digit and the key leaves the field; otherwise the key
// is cleared and the digit selected.
u8 TimecodeKey(N_TextField* f, u16* key) {
  const u16 k = *key;
  u16 p = tn::Digit(f);
  const bool shift = (ZK_CORE_GET_MODKEYS() & kModShift) != 0;
  switch (k) {
    case kBackspace:
    case kForwardDelete:
    case kLeft:
      if (p > 0) --p;
      break;
    case kTab:
      // Position 8 lies past the last digit of both kinds, so Shift-Tab on the first digit leaves
      // the field, as Tab on the last one does.
      if (shift) p = p == 0 ? 8 : u16(p - 1);
      else p = p >= 7 ? 8 : u16(p + 1);
      break;
    case kRight:
      p = p >= 7 ? 0 : u16(p + 1);
      break;
    case kUp:
    case kDown:
      // The typed text is read into the value first, or the step would start from an older value.
      _N_TN_TEXTTOVAL(f);
      StepTimecodeDigit(f, k == kUp);
      break;
    default:
      break;
  }
  if (p > LastDigit(f)) {
    tn::SetDigit(f, p);
    return 1;
  }
  tn::SelectDigit(f, p);
  *key = 0;
  return 0;
}

// Decides what happens to a key before the editor acts on it. As in the key filters, 0 accepts the
// key and 1 refuses it, and the key may be rewritten on the way. The order matters: end keys of
// embedded fields go first, then keys that don't navigate, then the special handling of each kind,
// and the field's filter last.
u8 KeyDecision(N_TextField* f, u16* key) {
  const u16 k = *key;
  ZKWIND* w = tn::Window(f);
  if (((f->state & N_TN_ST_EMBEDDED) || (f->flags & N_TN_END_KEYS_TO_WINDOW)) && EndKey(k)) {
    *key = 0;
    return u8(_ZK_WIND_CALL(w, ZK_WMSG_END_CELL_EDIT, i16(ap.lastKey), EndKeyElement(f, w), nullptr));
  }
  const bool navigation = k == kTab || k == kLeft || k == kRight || k == kUp || k == kDown || k == kBackspace ||
                          k == kForwardDelete;
  if (!navigation) {
    if (k == kEnter || k == kEscape || k == kReturn) {
      // Return is a line break in an editable field of several lines, so the editor gets it.
      if (k == kReturn && f->kind == N_TN_TEXT_LINES && !(f->flags & N_TN_SINGLE_LINE) && !ReadOnly(f)) return 0;
      if (k == kEscape) {
        ZK_WIND_SETFOCUS(w, 0);
        return 1;
      }
      // Enter and Return give up the focus in a dialog; elsewhere they turn into Tab.
      if (w && w->view && (w->view->flags & ZK_VIEW_FLAG_DIALOG)) ZK_WIND_SETFOCUS(w, 0);
      else *key = kTab;
      return 1;
    }
    if (ReadOnly(f) || !f->keyFilter) return 1;
    return u8(f->keyFilter(key, f) ? 1 : 0);
  }
  // A read-only timecode still gets the delete keys, because TimecodeKey merely moves the digit
  // with them.
  if (ReadOnly(f) && (k == kBackspace || k == kForwardDelete) && !tn::Timecode(f)) return 1;
  if (tn::Timecode(f)) return TimecodeKey(f, key);
  if (f->kind == N_TN_DATE && (k == kUp || k == kDown)) {
    if (k == kUp) N_TN_INCREMENT(f);
    else N_TN_DECREMENT(f);
    return 0;
  }
  if ((f->kind == N_TN_CHOICE || f->kind == N_TN_INTEGER) && (k == kUp || k == kDown)) {
    if (k == kUp) N_TN_INCREMENT(f);
    else N_TN_DECREMENT(f);
    return 1;
  }
  // Tab is refused before the filter could see it.
  if (k == kTab) return 1;
  return f->keyFilter ? u8(f->keyFilter(key, f) ? 1 : 0) : 0;
}

// Runs after the editor's text changed. The callback gets a value that already matches the text.
// For a timecode changed by a key, the text is then forced into a valid time and the next digit is
// selected.
void TextChanged(N_TextField* f, u16* key) {
  if (f->callback) {
    _N_TN_TEXTTOVAL(f);
    f->callback(f);
  }
  // FocusLost reads this flag to decide whether a text, choice or password edit has to be
  // reported.
  f->state |= N_TN_ST_CHANGED;
  if (key && tn::Timecode(f)) {
    // Converting to the value and back corrects the typed digit: a 9 typed as the minutes' tens
    // comes back as 5.
    _N_TN_TEXTTOVAL(f);
    tn::ValueToText(f);
    const u16 p = u16(tn::Digit(f) + 1);
    if (p > LastDigit(f)) {
      tn::SetDigit(f, p);
      // After the last digit a Tab is sent to move on, except in an embedded field, which keeps
      // its edit open.
      if (!(f->state & N_TN_ST_EMBEDDED)) _ZK_CORE_DISPATCH_KEY_HIT(kTab);
    } else {
      tn::SelectDigit(f, p);
    }
  }
  tn::UpdateScrollBar(f);
}

// The digit whose rectangle holds the point, or -1.
i16 DigitAt(const N_TextField* f, Point p) {
  for (u16 i = 0; i <= LastDigit(f); ++i)
    if (DRW_PTINRECT(p, &f->digitRects[i])) return i16(i);
  return -1;
}

// The point is stored in where even if it misses the rectangle; without a view it is left
// untouched.
bool MouseIn(N_TextField* f, const Rect& r, Point* where) {
  Point p{};
  ZK_VIEW* v = tn::View(f);
  if (!v) return false;
  ZK_VIEW_GET_LOCAL_MOUSE(v, &p, nullptr);
  if (where) *where = p;
  return DRW_PTINRECT(p, &r) != 0;
}

bool ButtonDown() { return gMACOS && gMACOS->buttonDown[1]; }

// Holds the stepper: one step at once, one every pass after 12 ticks while
// the button stays down and the value still moves.
void HoldStepper(N_TextField* f, bool up, Rect part) {
  u32 (*step)(N_TextField*) = up ? N_TN_INCREMENT : N_TN_DECREMENT;
  // A step that answers 0 has no room left, so there is nothing to hold; N_TN_HANDLE redraws the
  // field afterwards.
  if (!step(f)) return;
  // Set before DrawWhole, which then leaves the arrows alone and shows the text in its focused
  // look.
  f->state |= N_TN_ST_STEPPER_HELD;
  ZK_VIEW* v = tn::View(f);
  Rect pressed = part;
  if (up) pressed.bottom = i16(pressed.bottom - 1);
  else pressed.top = i16(pressed.top + 1);
  if (v) {
    ZKGDI_SAVE save{};
    GDI_ENTER(ZK_VIEW_GET_GDI(v), &save);
    ZK_VIEW_SHADOWRECT(v, &pressed, 1, 0, 0);
    GDI_LEAVE(ZK_VIEW_GET_GDI(v), &save);
  }
  tn::DrawWhole(f);
  WAIT_FRAMES(6);
  // The window is kept in a local because the field may be gone once events have run; the window
  // is checked before the field is touched again.
  ZKWIND* w = tn::Window(f);
  while (ButtonDown() && ap.running) {
    // Events must run here, or the button state would not follow the mouse. They may also close
    // the window.
    _Mac_EventCycle(1);
    if (!ZK_WIND_EXISTS(w) || !ButtonDown()) break;
    if (!step(f)) break;
    ZK_CORE_YIELD_TO_ALL();
    if (!ZK_WIND_EXISTS(w)) return;
    tn::DrawWhole(f);
    WAIT_FRAMES(1);
  }
  if (!ZK_WIND_EXISTS(w)) return;
  if (v) {
    // One pixel larger on each side than the part, to take the pressed shadow away with it.
    Rect erase = part;
    DRW_INSETRECT(&erase, -1, -1);
    ZKGDI_SAVE save{};
    GDI_ENTER(ZK_VIEW_GET_GDI(v), &save);
    ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &erase, ZK_VIEW_GET_GDI(v));
    GDI_LEAVE(ZK_VIEW_GET_GDI(v), &save);
  }
  // With the flag cleared, the caller's DrawWhole paints the arrows again.
  f->state &= ~N_TN_ST_STEPPER_HELD;
}

}  // namespace

namespace tn {

// Stores the position and selects its one character, so that a typed digit replaces it. Position 2
// selects character 3, past the colon. A position beyond 7 is stored without selecting anything.
void SelectDigit(N_TextField* f, u16 p) {
  SetDigit(f, p);
  if (!f->editor || p > 7) return;
  const u16 c = kDigitChar[p];
  ZK_TEXTED_SET_SELECTION(f->editor, c, c + 1);
}

u8 EditorCallback(ZKTEXTED*, u16 message, u16* key, uintptr_t owner) {
  auto* f = reinterpret_cast<N_TextField*>(owner);
  // Dispose clears the element, so a message that still arrives for a disposed field stops here.
  if (!f || !f->element) return 1;
  if (message == ZK_TEXTED_MSG_KEY) return key ? KeyDecision(f, key) : 1;
  if (message == ZK_TEXTED_MSG_CHANGED) TextChanged(f, key);
  return 1;
}

void FocusGained(N_TextField* f) {
  // A focused editor is left alone; N_TN_HANDLE clears the editor's focused flag on purpose to get
  // past this line.
  if (!f->editor || f->editor->focused) return;
  f->editor->backColor = tn::Slot(11);
  f->editor->textColor = tn::Slot(8);
  ZK_TEXTED_FOCUS(f->editor);
  // From here on the flag stands for changes made during this focus.
  f->state &= ~N_TN_ST_CHANGED;
  Point p{};
  const bool click = ButtonDown() && MouseIn(f, f->textRect, &p);
  if (Timecode(f)) {
    if (!click) {
      SelectDigit(f, Digit(f));
    } else {
      const i16 d = DigitAt(f, p);
      if (d >= 0) {
        SelectDigit(f, u16(d));
      } else {
        SetDigit(f, 0);
        if (f->kind == N_TN_TIMECODE) ZK_TEXTED_SET_SELECTION(f->editor, 10, 11);
        else ZK_TEXTED_SET_SELECTION(f->editor, 7, 8);
      }
    }
  } else if (!(f->state & N_TN_ST_MULTI_LINE)) {
    // The whole text is selected in a field of one line, so typing replaces it.
    ZK_TEXTED_SET_SELECTION(f->editor, 0, ZK_TEXTED_COUNT_TEXT(f->editor));
  }
  // The click that brought the focus must not also place the caret; N_TN_HANDLE does that from the
  // next click on.
  f->state &= ~N_TN_ST_CLICKED;
  DrawWhole(f);
}

void FocusLost(N_TextField* f) {
  if (f->editor) {
    f->editor->backColor = tn::Slot(12);
    f->editor->textColor = tn::Slot(8);
    if (f->editor->focused) ZK_TEXTED_DEFOCUS(f->editor);
  }
  // The value kinds report their change in here if the value moved. The kinds tested below have no
  // such value and go by the changed flag.
  _N_TN_TEXTTOVAL(f);
  DrawWhole(f);
  if ((f->kind == N_TN_TEXT_LINES || f->kind == N_TN_CHOICE || f->kind == N_TN_PASSWORD) &&
      (f->state & N_TN_ST_CHANGED)) {
    // Cleared before the report, so that a handler that causes another focus loss doesn't report
    // the same edit twice.
    f->state &= ~N_TN_ST_CHANGED;
    ReportChange(f, 1);
  }
}

u32 Wheel(N_TextField* f, i16 notches) {
  ZKELEMENT* e = f->element;
  // Both bits are needed: the wheel does nothing on a disabled field or one outside the chain.
  if ((e->flags & (ZK_ELEM_ENABLED | ZK_ELEM_IN_CHAIN)) != (ZK_ELEM_ENABLED | ZK_ELEM_IN_CHAIN)) return 0;
  if (f->kind == N_TN_TEXT_LINES) {
    // Scrolls through its scroll bar (nothing without one).
    if (ZKELEMENT* bar = ScrollBar(f)) {
      // Positive notches scroll towards the top: 3 notches from 10 give 7, and from 2 they give 0.
      u32 v = u32(std::max<i32>(0, i32(bar->value) - notches));
      ZK_ELEMENT_SETVAL_BY_TYPE(e->owner, bar->index, ZK_VAL_U32, &v);
    }
    return 1;
  }
  if (notches >= 0) N_TN_INCREMENT(f);
  else N_TN_DECREMENT(f);
  return 1;
}

}  // namespace tn

using namespace tn;

// --- Key filters ---------------------------------------------------------------------

u32 N_TN_ASCII_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  u16& k = *key;
  if (k > 65520) return 1;
  const bool keep = k == kBackspace || k == kLeft || k == kRight;
  if (f->flags & N_TN_UTF8_MAX) {
    const u16 ch = k;
    // One key is a single 16-bit character, hence 2 bytes.
    if (!keep && N_TN_UTF8_LENGTH_FILTER(f, &ch, 2)) return 1;
  } else if (f->editor) {
    const u32 length = ZK_TEXTED_COUNT_TEXT(f->editor);
    // The limit is a floating value; it is clamped first because converting one outside the 32-bit
    // range is undefined.
    const u32 max = f->maximum <= 0 ? 0 : f->maximum >= 4294967295.0 ? 4294967295u : u32(f->maximum);
    // A full field still takes a key while something is selected, since the character replaces the
    // selection.
    if (length >= max && !ZK_TEXTED_GET_SELECTION(f->editor, nullptr, nullptr) && !keep) return 1;
  }
  if (k == kForwardDelete && f->editor) {
    u32 s0 = 0, s1 = 0;
    if (ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1)) {
      k = kBackspace;
    } else if (s0 < ZK_TEXTED_COUNT_TEXT(f->editor)) {
      // With the caret at 1 in "abc" this selects the b, which the backspace then removes. At the
      // end of the text the key becomes 0.
      ZK_TEXTED_SET_SELECTION(f->editor, s0, s0 + 1);
      k = kBackspace;
    } else {
      k = 0;
    }
  }
  return 0;
}

u32 N_TN_NUM_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (IsDigit(k) || k == kBackspace || k == kLeft || k == kRight) return 0;
  // A minus is let in as long as the text does not begin with one.
  if (k == '-' && !TextStartsWithMinus(f)) return 0;
  return 1;
}

u32 N_TN_FLOAT_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (IsDigit(k) || k == '.' || k == ',' || k == kBackspace || k == kLeft || k == kRight) return 0;
  if (k == '-' && !TextStartsWithMinus(f)) return 0;
  return 1;
}

u32 N_TN_SMPTE_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (IsDigit(k) || k == kBackspace) return 0;
  // A minus makes the timecode invalid and shows dashes; the key itself is refused. The value is
  // set directly, so that a later _N_TN_TEXTTOVAL reads the dashes and finds nothing changed.
  if (k == '-') {
    f->timecode = SMPTE_INVALID;
    N_TN_SETTEXT(f, f->kind == N_TN_TIMECODE ? PStr("--:--:--:--") : PStr("--:--:--"));
  }
  return 1;
}

u32 N_TN_HEX_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  u16& k = *key;
  // The key is rewritten in place, so the editor receives capitals: a (97) becomes A (65).
  if (k >= 'a' && k <= 'f') k = u16(k - 32);
  if (IsDigit(k) || (k >= 'A' && k <= 'F') || k == kBackspace || k == kLeft || k == kRight) return 0;
  return 1;
}

u32 N_TN_DATE_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (IsDigit(k) || k == u16(u8(DT_GETDATESEP())) || k == kBackspace || k == kLeft || k == kRight) return 0;
  return 1;
}

// Keeps the real characters in the field's own string and hands the editor a star for each. The
// two must change together, so a selection or a backspace clears both completely instead of
// removing single characters.
u32 N_TN_PW_FILTER(u16* key, N_TextField* f) {
  if (!key || !f) return 1;
  const u16 k = *key;
  if (f->editor && ZK_TEXTED_GET_SELECTION(f->editor, nullptr, nullptr)) {
    f->password[0] = 0;
    ZK_TEXTED_SET_TEXT_NO_DRAW(f->editor, nullptr, 0);
  }
  if (k == kBackspace) {
    f->password[0] = 0;
    if (f->editor) ZK_TEXTED_SET_TEXT_NO_DRAW(f->editor, nullptr, 0);
    return 0;
  }
  if (k > 15) {
    // The string holds at most 32 characters, its length in the first byte.
    if (f->password[0] >= 32) return 1;
    f->password[++f->password[0]] = u8(k);
    *key = '*';
    return 0;
  }
  return 0;
}

// Answers 1 if the new characters would push the text past the maximum in UTF-8 bytes. The
// selection is subtracted because it gets replaced. A maximum of 0 means no limit.
u32 N_TN_UTF8_LENGTH_FILTER(N_TextField* f, const u16* chars, u32 bytes) {
  if (!f) return 1;
  if (f->maximum == 0) return 0;
  if (!f->editor) return 1;
  u32 n = 0;
  for (u32 i = 0; chars && i < bytes / 2; ++i) n += chars[i] < 0x80 ? 1 : chars[i] < 0x800 ? 2 : 3;
  const u32 t = ZK_TEXTED_UTF8_SIZE(f->editor);
  u32 s0 = 0, s1 = 0, sel = 0;
  if (ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1)) {
    // The selection's UTF-8 length: the text from its start less the text
    // from its end.
    const u32 chars = ZK_TEXTED_COUNT_TEXT(f->editor);
    // A character takes at most 4 bytes in UTF-8.
    std::vector<u8> buf(4 * size_t(chars) + 4);
    u32 fromStart = 0, fromEnd = 0;
    ZK_TEXTED_GET_TEXT_UTF8(f->editor, buf.data(), u32(buf.size()), s0, &fromStart);
    ZK_TEXTED_GET_TEXT_UTF8(f->editor, buf.data(), u32(buf.size()), s1, &fromEnd);
    sel = fromStart - fromEnd;
  }
  const f64 rest = f64(t) - f64(sel);
  // With a maximum of 10 and 9 bytes of text, a character of 2 bytes would make 11 and is refused;
  // with 3 of those bytes selected the sum is 8 and it fits.
  if (rest >= f->maximum || rest + n > f->maximum) return 1;
  return 0;
}

// --- Clicks --------------------------------------------------------------------------

u16 N_TN_HANDLE(N_TextField* f) {
  if (!f || !f->element) return 0;
  ZKELEMENT* e = f->element;
  ZKWIND* w = e->owner;
  if (!(e->flags & ZK_ELEM_ENABLED) || !w || (w->flags & ZK_WIND_SUPPRESSED)) return 0;
  Point p{};
  const bool inArrows = ButtonDown() && f->kind >= N_TN_CHOICE && f->kind <= N_TN_DATE &&
                        MouseIn(f, f->arrowsRect, &p);
  if (inArrows) {
    if (ReadOnly(f)) return 0;
    u16 item = 0;
    if (f->kind == N_TN_CHOICE) {
      const u16 index = e->index;
      item = PopChoice(f);
      // The menu may have closed the window or remade the element, so window, element and field
      // are all checked before the field is used.
      if (!ZK_WIND_EXISTS(w) || ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) != e || N_TN_OF(e) != f) return 0;
    } else {
      Rect upper = f->arrowsRect, lower = f->arrowsRect;
      // In a field 16 pixels high the upper part is rows 0 to 9 and the lower part rows 6 to 15.
      // The upper one is tested first, so the shared rows step up.
      upper.bottom = i16(upper.bottom - 6);
      lower.top = i16(lower.top + 6);
      // Stepping has to start from what was typed, not from the last stored value.
      _N_TN_TEXTTOVAL(f);
      if (DRW_PTINRECT(p, &upper)) HoldStepper(f, true, upper);
      else if (DRW_PTINRECT(p, &lower)) HoldStepper(f, false, lower);
      if (!ZK_WIND_EXISTS(w)) return 0;
      if (e->flags & ZK_ELEM_FOCUSED) {
        // The focus handling again: the editor takes the focus back.
        if (f->editor) f->editor->focused = 0;
        FocusGained(f);
      }
    }
    DrawWhole(f);
    // Set after FocusGained, which clears it.
    f->state |= N_TN_ST_CLICKED;
    return item;
  }
  if (f->state & N_TN_ST_CLICKED) {
    MouseIn(f, f->textRect, &p);
    if (Timecode(f)) {
      const i16 d = DigitAt(f, p);
      // A click between the digits keeps the current one.
      SelectDigit(f, d >= 0 ? u16(d) : Digit(f));
    } else if (f->editor) {
      ZK_TEXTED_CLICK(f->editor, p);
    }
  }
  if (ZK_WIND_EXISTS(w)) f->state |= N_TN_ST_CLICKED;
  return 0;
}

// --- Stepping --------------------------------------------------------------------------

namespace {

// Steps by f->step and stops exactly on the limit: 95 with step 10 and maximum 100 becomes 100.
// The answer is 1 while there is room for another step, which is what keeps HoldStepper going.
u32 StepNumber(N_TextField* f, bool up) {
  const f64 v = f->value;
  if (up) {
    if (v + f->step <= f->maximum) N_TN_SETVAL(f, v + f->step);
    else if (v < f->maximum) N_TN_SETVAL(f, f->maximum);
  } else {
    if (v - f->step >= f->minimum) N_TN_SETVAL(f, v - f->step);
    else if (v > f->minimum) N_TN_SETVAL(f, f->minimum);
  }
  ReportChange(f, 1);
  return (up ? f->value < f->maximum : f->value > f->minimum) ? 1 : 0;
}

u32 StepHex(N_TextField* f, bool up) {
  // Calculated in floating point within the 32-bit range, so that a step down from 5 by 10 lands
  // on the lower limit and doesn't wrap round.
  const f64 v = f->hexValue, hi = std::min(f->maximum, 4294967295.0), lo = std::max(f->minimum, 0.0);
  f64 next = v;
  if (up) next = v + f->step <= hi ? v + f->step : (v < hi ? hi : v);
  else next = v - f->step >= lo ? v - f->step : (v > lo ? lo : v);
  N_TN_SETVALHEX(f, u32(next));
  ReportChange(f, 1);
  return (up ? f->hexValue < hi : f->hexValue > lo) ? 1 : 0;
}

u32 Step(N_TextField* f, bool up) {
  if (!f) return 0;
  switch (f->kind) {
    case N_TN_TEXT_LINES:
      return 0;
    case N_TN_INTEGER:
    case N_TN_DECIMAL:
      return StepNumber(f, up);
    case N_TN_TIMECODE:
      StepTimecodeDigit(f, up);
      // Timecodes answer 1 even when the step was dropped, so holding goes on until the button is
      // released.
      return 1;
    case N_TN_HEX:
      return StepHex(f, up);
    case N_TN_TIME: {
      SMPTERec t = f->timecode == SMPTE_INVALID ? 0 : f->timecode;
      SMPTE_TIMEADD(&t, up ? 25 : -25);
      N_TN_SETVALSMPTE(f, t);
      ReportChange(f, 1);
      return 1;
    }
    case N_TN_DATE:
      return StepDate(f, up);
    case N_TN_CHOICE:
      return StepChoice(f, up);
    default:
      ReportChange(f, 1);
      return 1;
  }
}

}  // namespace

u32 N_TN_INCREMENT(N_TextField* f) { return Step(f, true); }
u32 N_TN_DECREMENT(N_TextField* f) { return Step(f, false); }
