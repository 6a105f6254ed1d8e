// Fonts and text styles: the two sorted font lists (one for plain drawing with
// family numbers, one for smooth drawing with face identifiers), lookups by
// name, line heights, and the text styles and layouts of smooth drawing.
//
// The lists are built once, at the first lookup, from the installed families
// (the text service); the classic names the settings and layouts use
// ("Geneva", "Monaco", "Chicago", "Helvetica", "Arial", "Courier", "Times"...)
// are entries of their own that stand for an installed family. "Osaka" and
// "Verdana" are not among them: they count only when installed under their
// own names. Lookups after the build only read.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"
#include "gui/gdi/gdi.h"
#include "platform/text/text.h"

// One entry of a font list (rows of one block).
struct ZK_FONT_ENTRY {
  Str63 name;    // at most 63 characters
  i16 qdNumber;  // plain list: the family number
  u32 atsuId;    // smooth list: the face identifier
};

extern ZK_FONT_ENTRY* gFONTS;
extern u32 gFONT_COUNT;
extern ZK_FONT_ENTRY* gFONTS_Q2D;
extern u32 gFONT_COUNT_Q2D;

// Face bits.
enum : i16 { ZK_FACE_BOLD = 1, ZK_FACE_ITALIC = 2, ZK_FACE_UNDERLINE = 4, ZK_FACE_CONDENSED = 32, ZK_FACE_EXTENDED = 64 };

// What the lists are built from: the families with their numbers, and the
// faces in the order the text service reports them.
struct ZK_FONT_SOURCE {
  std::vector<std::pair<std::string, i16>> families;
  std::vector<std::pair<std::string, u32>> faces;  // family name, face identifier
};

// Builds both lists once (nothing when the plain list exists).
void _ZK_FONTS_INIT();
// Shut-down: nothing (the lists live to the end of the process).
void _ZK_FONTS_KILL();
// Builds the lists from a source, replacing any built before (start-up uses
// the installed fonts).
void _ZK_FONTS_BUILD(const ZK_FONT_SOURCE& source);

// In the current mode's list: a found name answers its entry and stores its
// index; a name not found answers the first entry and index 0; a null or
// empty name answers the first entry and leaves the index. Null only for an
// empty list.
ZK_FONT_ENTRY* ZK_FONTS_FIND_BY_NAME(const u8* name, u32* index);
// The entry of that name in the smooth (1) or plain (0) list, null when
// the name is not listed.
ZK_FONT_ENTRY* _ZK_FONTS_FIND_EXACT(u8 smooth, const u8* name);
// Lets the user choose a font from the list. The list dialog is not there
// yet: answers null, as a cancelled dialog does.
ZK_FONT_ENTRY* ZK_FONTS_SELECT(const u8* currentName);
// Draws one row of the font list in its own font (the list dialog's row
// callback).
void _ZK_FONTS_SELECT_PICK(ZKGDI* gdi, void* list, i32 index);
// Line height: plain drawing with an entry: ascent plus descent of the
// current port's font; otherwise trunc(size x 1.2).
i16 ZK_FONTS_GET_HEIGHT(const ZK_FONT_ENTRY* entry, i16 size);

// --- Text styles and layouts of smooth drawing -------------------------------------

struct ZK_ATSU_STYLE {
  u32 fontId;  // 0: the default family
  u8 bold, italic, underline, condensed, extended;
  i32 size;    // 16.16 fixed point
  RGBColor color;
  u8 colorSet;  // without a colour the text takes the smooth fill colour
};
struct ZK_ATSU_LAYOUT {
  ZK_ATSU_STYLE* style;
  CANVAS** context;  // the address of the context's smooth canvas reference
  u16* text;         // UTF-16, a pointer block the layout owns
  u32 length;
  u8 transient;      // font fallback
};

u8 ZK_FONTS_ATSU_STYLE_CREATE(ZK_ATSU_STYLE** out);
void ZK_FONTS_ATSU_STYLE_DISPOSE(ZK_ATSU_STYLE** style);
// Name (found in the smooth list; else nothing), face bits, size, colour,
// each when given; 1 when every requested attribute was set.
u8 ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(ZK_ATSU_STYLE* style, const u8* name, const i16* face, const i16* size,
                                      const RGBColor* color);
// A layout of a length-prefixed Windows Latin-1 text; null for a null or
// empty text, style or context reference.
ZK_ATSU_LAYOUT* ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(ZK_ATSU_STYLE* style, CANVAS** context,
                                                                    const u8* text);
// A layout of UTF-16 characters (copied); null for any null argument or none.
ZK_ATSU_LAYOUT* ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_CFSTRING(ZK_ATSU_STYLE* style, CANVAS** context,
                                                               const u16* chars, u32 count);
void ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(ZK_ATSU_LAYOUT** layout);
// Draws the layout with its origin at (x, y) in smooth coordinates (16.16);
// 0 when drawn.
i32 ZK_FONTS_ATSU_DRAW_TEXT(ZK_ATSU_LAYOUT* layout, i32 x, i32 y);
// The inked bounds of the text at the origin (top and bottom 0); 0 when measured.
i32 ZK_FONTS_ATSU_MEASURE_TEXT_IMAGE(ZK_ATSU_LAYOUT* layout, Rect* bounds);

// --- Plain drawing on a port --------------------------------------------------------

// The text a drawing call is about to draw, offered to the application hook
// (message 17) for code-page conversion: answers the characters to draw (the
// given ones when the hook leaves them).
const u8* _ZK_FONTS_HOOK_TEXT(const u8* chars, u32 length);
// Mac Roman byte to Unicode (the plain path's table).
u32 _ZK_FONTS_MAC_ROMAN(u8 byte);
// Draws Mac Roman characters at the port's pen in its text state and fore
// colour and advances the pen; answers the advance.
i32 _ZK_FONTS_PORT_DRAW(CANVAS* port, const u8* chars, u32 length);
// The advance the same characters would take.
i32 _ZK_FONTS_PORT_WIDTH(const CANVAS* port, const u8* chars, u32 length);
// The text service's description of the port's text state.
TX_SPEC _ZK_FONTS_PORT_SPEC(const CANVAS* port);
