// The LCD digit display: the widget of element type 12. A row of segment
// digits like a hardware counter shows numbers, hexadecimal, timecode
// (hh:mm:ss:ff with two dots between pairs), dates (dd-mm-yy or dd-mm-yyyy)
// and short texts. Unlit segments are drawn faintly behind the lit ones, the
// separators may blink, and a new value redraws only the digits that changed.
//
// Values arrive as element messages (16 set, 17 get) by value type, or as
// glyph codes through N_LC_SETVAL_BCD. The element keeps the value (and, in
// time mode, a frame offset in the field after it); the record keeps the
// glyph codes that every drawing uses.
//
// Main thread only. Drawing enters the window view's drawing context.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "gui/gdi/types.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZK_PEN;

// Modes.
enum : u8 {
  N_LC_MODE_NUMERIC = 0,  // 7-segment digits, no separators
  N_LC_MODE_TIME = 1,     // two dots after every second digit
  N_LC_MODE_DATE = 2,     // dashes after the second and the fourth digit
  N_LC_MODE_ALPHA = 3,    // with the diagonal and half segments; '0' to '9' accepted
};

// Glyph codes with a meaning of their own (0 to 15 are the hex digits).
enum : u8 { N_LC_CODE_DASH = 16, N_LC_CODE_BLANK = 17, N_LC_CODE_POINT = 18 };

constexpr u8 N_LC_MAX_DIGITS = 16;
constexpr u8 N_LC_MAX_SEPARATORS = 5;

// The widget record, in memory only. An owner may embed it and pass it to
// N_LC_INIT; else N_LC_INIT allocates it zero-filled and the element frees it.
struct N_Lcd {
  ZKELEMENT* element;  // cleared when the element is disposed
  Rect digits[N_LC_MAX_DIGITS];
  Rect separators[N_LC_MAX_SEPARATORS];
  u8 mode;
  u8 digitCount;       // 1 to 16
  u8 separatorCount;   // 0 to 5
  u8 codes[N_LC_MAX_DIGITS];
  ZK_PEN* background;
  ZK_PEN* unlit;
  ZK_PEN* lit;
  u8 blinkPhase;       // 1 while blinking separators are on
  u16 thickness;       // segment thickness of the last digit drawn, pixels
};

// Attaches the widget to element `index` of the window: hook, type 12, frame
// style style & 3 (0 none, 1 raised, 2 sunken, 3 none), maximum = the
// element's width; a digit count of 0 counts as 1 and above 16 as 16. The
// colour (null: green) gives the lit segments; the element's variant picks
// the scheme (2 a fixed grey-green display). The record, or null (no
// window, no such element, no memory).
N_Lcd* N_LC_INIT(N_Lcd* lcd, ZKWIND* w, u16 index, u8 mode, u8 digitCount, const RGBColor* color, u16 style);

// Shows glyph codes: each digit below both `count` and the digit count whose
// code differs is stored and redrawn, all inside one enter and leave; while
// the window cannot draw the codes are only stored.
void N_LC_SETVAL_BCD(N_Lcd* lcd, const u8* codes, u16 count);

// The digit codes as a length-prefixed string of digit-count characters;
// `out` is untouched while the record has no digits.
void N_LC_GETVAL_STR(const N_Lcd* lcd, u8* out);

// The element hook of type 12 (the hook reference is the record).
u32 _N_LC_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// The segment mask of a glyph code in a mode (bit 1 top, 2 middle, 4 bottom,
// 8 and 16 left, 32 and 64 right, 0x80 to 0x1000 the diagonals and halves of
// mode 3, 0x2000 the point).
u16 _N_LC_GLYPH(u8 mode, u8 code);

// Registers the type hook; called once by the window module's install.
void N_LC_INSTALL();
