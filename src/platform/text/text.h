// The text service: the installed fonts (found with fontconfig, once per
// process) and glyph measuring and drawing (FreeType) onto canvases.
//
// Fonts are known by face id (1 to TX_FONT_COUNT, one per face file) and by
// family number (1 to TX_FAMILY_COUNT, one per family name). Sizes are points
// at 72 dots an inch, so a point is a pixel. Styles the installed faces lack
// are made with FreeType: bold by emboldening the outline (one pixel wider a
// glyph), italic by a shear, condensed and extended by a horizontal scale.
//
// Any thread may call; the calls share one lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/canvas/canvas.h"

// Style bits.
enum : uint16_t {
  TX_BOLD = 1,
  TX_ITALIC = 2,
  TX_UNDERLINE = 4,
  TX_CONDENSED = 32,
  TX_EXTENDED = 64,
};

struct TX_FONT {
  std::string family;  // the face's first family name
  std::string style;
  std::string file;
  int index;           // face index in the file
  int weight, slant, width;  // fontconfig's scales (80 regular, 200 bold; 0 roman; 100 normal)
  int16_t familyNumber;
};

// What text is drawn in: a family number (0: the default family), style
// bits and a size in points (below 1 counts as 1).
struct TX_SPEC {
  int16_t family;
  uint16_t face;
  int16_t size;
};

// Faces and families, scanned at the first call. Null / empty past the end.
uint32_t TX_FONT_COUNT();
const TX_FONT* TX_FONT_GET(uint32_t id);
uint32_t TX_FAMILY_COUNT();
const char* TX_FAMILY_NAME(int16_t number);
// The family of a name (case-sensitive as fontconfig gives it); 0 when none.
int16_t TX_FAMILY_NUMBER(const char* name);
// The number family 0 stands for: "DejaVu Sans" when installed, else 1
// (0 when no font is installed).
int16_t TX_DEFAULT_FAMILY();

// Ascent and descent in pixels at the spec's size (from the face's ascender
// and descender, rounded up). 0 when no font can be opened.
int TX_METRICS(const TX_SPEC& spec, int32_t* ascent, int32_t* descent);
// The pen advance of the characters in whole pixels (the sum of each glyph's
// rounded advance, exactly what TX_DRAW moves).
int32_t TX_MEASURE(const TX_SPEC& spec, const uint32_t* chars, uint32_t count);
// Left and right edge of the inked pixels relative to the origin; 0 when
// nothing would be inked.
int TX_INK_BOUNDS(const TX_SPEC& spec, const uint32_t* chars, uint32_t count, int32_t* left, int32_t* right);
// Draws the characters with the baseline origin at (h, v) (the glyphs stand
// above row v), antialiased, in the colour at the opacity, through the
// canvas's clips; answers the pen advance.
int32_t TX_DRAW(CANVAS* c, const TX_SPEC& spec, int32_t h, int32_t v, const uint32_t* chars, uint32_t count,
                const CV_RGB& color, float alpha);
