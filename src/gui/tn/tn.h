// The typed text field (element type 14): an editable one-line or
// multi-line text beside a label that can stand for a typed value (plain
// text, a menu choice, an integer or decimal number with a unit, a
// timecode, a hexadecimal number, a date or a password). The text lives in
// a text editor of the window's view; the field keeps the typed value
// beside it, converts between the two, filters keys by kind and draws a
// frame, the label and small stepper arrows around the editor.
//
// Values and text also pass through the element calls
// (ZK_ELEMENT_SETVAL_BY_TYPE / ZK_ELEMENT_GETVAL_BY_TYPE, value types of
// element.h; 14 a length-prefixed text of at most 255 characters, 16 a C
// string of the whole text, 23 a UTF-8 C string; for 16 and 23 the caller
// provides room for the text and its terminating 0).
// Changes reach the window hook as message 35: parameter 1 for the user's
// (typed and committed, stepped), 0 for a program's.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/time/time.h"
#include "gui/element/element.h"
#include "gui/te/te.h"

struct N_TextField;

// Kinds.
enum : u16 {
  N_TN_TEXT = 0,
  N_TN_TEXT_LINES = 1,  // multi-line when the element is more than one line high
  N_TN_CHOICE = 2,      // text chosen from the element's attached menu
  N_TN_INTEGER = 3,
  N_TN_DECIMAL = 4,
  N_TN_TIMECODE = 5,    // "HH:MM:SS:FF"
  N_TN_HEX = 6,         // byte, word or long by the maximum
  N_TN_TIME = 7,        // "HH:MM:SS"
  N_TN_DATE = 8,        // a Gregorian day number
  N_TN_PASSWORD = 9,
};
using N_TN_KIND = u16;

// Creation flags.
enum : u16 {
  N_TN_LABEL_ABOVE = 2,
  N_TN_SINGLE_LINE = 4,
  N_TN_NO_ARROWS = 8,
  N_TN_NO_FRAME = 16,
  N_TN_END_KEYS_TO_WINDOW = 32,
  N_TN_SCROLL_BAR = 0x40,
  N_TN_EMBEDDED = 0x80,
  N_TN_UTF8_MAX = 0x100,  // the maximum counts UTF-8 bytes
};

// State flags.
enum : u16 {
  N_TN_ST_STEPPER_HELD = 1,
  N_TN_ST_MULTI_LINE = 2,
  N_TN_ST_CLICKED = 4,
  N_TN_ST_EMBEDDED = 8,
  N_TN_ST_DIGIT_MASK = 0xF0,  // the selected timecode digit 0 to 8
  N_TN_ST_CHANGED = 0x100,
  N_TN_ST_READ_ONLY = 0x200,
  N_TN_ST_AT_MIN = 0x800,
  N_TN_ST_AT_MAX = 0x1000,
};

// Key filter: 0 accepts (the filter may change the key), 1 refuses.
using N_TN_KEYFILTER = u32 (*)(u16* key, N_TextField* field);
// Called after every drawing of the text and every change of the text.
using N_TN_DRAWPROC = u32 (*)(N_TextField* field);

struct N_TextField {
  ZKELEMENT* element;   // cleared on disposal
  Rect labelRect;
  Rect textRect;        // the editor's view rectangle
  Rect arrowsRect;      // (-1000, -1000, -999, -999) without arrows
  N_TN_DRAWPROC callback;
  N_TN_KEYFILTER keyFilter;
  u16 flags;
  u16 kind;
  u16 width;            // not 0: the element's width at layout (kinds other than 5 and 7)
  u16 scrollIndex;      // element index of the scroll bar, 0 without
  u32 hexValue;         // kind 6; kind 2: the chosen item's reference value
  f64 value;            // kinds 3 and 4
  f64 minimum;
  f64 maximum;          // text kinds: the maximum length
  f64 step;             // dates: the step code
  SMPTERec timecode;    // kinds 5 and 7
  i32 dayNumber;        // kind 8
  u8 password[33];      // length-prefixed, at most 32 characters
  u8 unit[16];          // length-prefixed, at most 15 characters
  ZKTEXTED* editor;
  ZK_TEXT_STYLE style;
  u16 state;
  Rect digitRects[8];
  u32 callbackRef;      // survives the re-creation of an embedded record
  u8 allocated;         // the creation call allocated the record
};

// --- Creation ------------------------------------------------------------------------
// Makes element `index` of the window a field of the kind. Font size 0 and
// an empty or null name take the kind's defaults. Returns the record (the
// given one, or one allocated that the element frees), null for a null
// window, a missing element or short memory.
N_TextField* N_TN_INIT_EXTENDED(N_TextField* field, ZKWIND* w, u16 index, const u8* text, u16 kind, u16 flags,
                                i16 fontSize, const u8* fontName, u16 width, f64 minimum, f64 maximum);
// The same in the appearance's first font, then the key filter (when not
// null) and the callback.
N_TextField* N_TN_INIT(N_TextField* field, ZKWIND* w, u16 index, const u8* text, u16 kind, u16 flags,
                       N_TN_KEYFILTER filter, N_TN_DRAWPROC callback, u16 width, f64 minimum, f64 maximum);
// The label taken from a resource string list.
N_TextField* N_TN_INIT_STR(N_TextField* field, ZKWIND* w, u16 index, i16 listId, i16 stringIndex, u16 kind,
                           u16 flags, N_TN_KEYFILTER filter, N_TN_DRAWPROC callback, u16 width, f64 minimum,
                           f64 maximum);
void N_TN_SETKEYFILTER(N_TextField* field, N_TN_KEYFILTER filter);
void N_TN_SETDRAWPROC(N_TextField* field, N_TN_DRAWPROC callback, u32 reference);

// --- Text ------------------------------------------------------------------------------
// Sets the text (null: empty), redraws it and, when it changed, reports
// value-changed with parameter 0.
void N_TN_SETTEXT(N_TextField* field, const u8* text);
void N_TN_SETTEXT_UTF8(N_TextField* field, const u8* bytes, u32 length);
// At most 255 characters (text kinds: at most the maximum); the password
// for kind 9.
void N_TN_GETTEXT(N_TextField* field, PSTRING out);
void N_TN_GETTEXTMAX(N_TextField* field, PSTRING out, u32 limit);
void N_TN_GETTEXT_UTF8(N_TextField* field, u8* buffer, u32 size, u16* length);

// --- Values ----------------------------------------------------------------------------
// Limited to the maximum, then raised to the minimum; the text follows.
void N_TN_SETVAL(N_TextField* field, f64 value);
void N_TN_SETVALHEX(N_TextField* field, u32 value);
void N_TN_SETVALSMPTE(N_TextField* field, SMPTERec value);
void N_TN_SETVALGDN(N_TextField* field, i32 dayNumber);
void N_TN_SETVALDATEMAC(N_TextField* field, u32 macSeconds);
u32 N_TN_GETVALDATEMAC(N_TextField* field);
void N_TN_SETMIN(N_TextField* field, f64 minimum);
void N_TN_SETMAX(N_TextField* field, f64 maximum);
// Commits the text to the value; value-changed with parameter 1 when the
// value moved.
void _N_TN_TEXTTOVAL(N_TextField* field);

// --- Keys, clicks, stepping ----------------------------------------------------------------
u32 N_TN_ASCII_FILTER(u16* key, N_TextField* field);
u32 N_TN_NUM_FILTER(u16* key, N_TextField* field);
u32 N_TN_FLOAT_FILTER(u16* key, N_TextField* field);
u32 N_TN_SMPTE_FILTER(u16* key, N_TextField* field);
u32 N_TN_HEX_FILTER(u16* key, N_TextField* field);
u32 N_TN_DATE_FILTER(u16* key, N_TextField* field);
u32 N_TN_PW_FILTER(u16* key, N_TextField* field);
// 1 when inserting `bytes` bytes of UTF-16 characters over the selection
// would pass the field's maximum in UTF-8 bytes.
u32 N_TN_UTF8_LENGTH_FILTER(N_TextField* field, const u16* chars, u32 bytes);
// A mouse-down on the field (the window's standard handling of element
// hits calls it): 0, or the chosen item of kind 2's menu.
u16 N_TN_HANDLE(N_TextField* field);
// One step up or down by kind: value-changed with parameter 1; 0 when the
// value cannot move further.
u32 N_TN_INCREMENT(N_TextField* field);
u32 N_TN_DECREMENT(N_TextField* field);

// The field record of an element of type 14, else null.
N_TextField* N_TN_OF(ZKELEMENT* e);

// Registers the element hook of type 14 and the field's click handling
// with the window module (called from ZK_WIND_INSTALL).
void N_TN_INSTALL();
