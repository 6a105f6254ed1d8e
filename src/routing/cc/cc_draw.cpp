// Drawing the displayed memory: 16 rows of 32 cells over the rectangle, each
// non-empty cell a black box with its character in the cell's colour.
#include <cstring>

#include "gui/drw/drw.h"
#include "gui/fonts/fonts.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "routing/cc/internal.h"

namespace {

struct Colour {
  u16 r, g, b;
};
// By the attribute's colour bits; 7 is white.
constexpr Colour kColours[8] = {{65535, 65535, 65535}, {0, 65535, 0},     {0, 0, 65535},     {0, 65535, 65535},
                                {65535, 0, 0},         {65535, 65535, 0}, {65535, 0, 65535}, {65535, 65535, 65535}};

// The start of each of n parts of length total: the first part has the plain
// size, each of the next total mod n parts one more.
void Edges(i32 origin, i32 total, i32 n, i32* edges) {
  const i32 size = total / n, extra = total % n;
  edges[0] = origin;
  for (i32 i = 0; i < n; ++i) edges[i + 1] = edges[i] + size + (i >= 1 && i <= extra ? 1 : 0);
}

}  // namespace

void _CC_DRAW(CC_DECODER* d, ZKGDI* gdi, const Rect* rect) {
  const i32 H = rect->bottom - rect->top, W = rect->right - rect->left;
  if (H < i32(CC_ROWS) || W < i32(CC_COLUMNS)) return;
  i32 rows[CC_ROWS + 1], cells[CC_COLUMNS + 1];
  Edges(rect->top, H, CC_ROWS, rows);
  Edges(rect->left, W, CC_COLUMNS, cells);
  const i16 h = i16(H / CC_ROWS);
  // The picture is drawn smoothly (antialiased text, Windows Latin-1
  // characters); a context not yet in smooth mode is put there for the draw.
  const bool ownSmooth = gdi->cg == nullptr;
  if (ownSmooth) GDI_CG_CONTEXT_BEGIN(gdi);
  const i16 face = i16(gdi->face & ~(ZK_FACE_ITALIC | ZK_FACE_UNDERLINE));
  GDI_SET_TEXT_SPECS(gdi, PStr("Monaco"), face, i16(h - 2));
  GDI_SET_ANTIALIAS(gdi, 1);
  const auto& memory = d->screen[d->displayed];
  for (u16 r = 0; r < CC_ROWS; ++r) {
    for (u16 c = 0; c < CC_COLUMNS; ++c) {
      const CC_CELL& cell = memory[r][c];
      if (!cell.character) continue;
      const Rect box{i16(rows[r]), i16(cells[c]), i16(rows[r + 1] + 1), i16(cells[c + 1] + 1)};
      // The boxes are painted without antialiasing, so that they tile the
      // cells with sharp edges; the character is drawn antialiased.
      GDI_SET_ANTIALIAS(gdi, 0);
      GDI_SET_FORE_RGB(gdi, 0, 0, 0);
      DRW_PAINT_RECT(gdi, &box);
      const Colour& k = kColours[cell.attribute & CC_ATTR_COLOUR];
      GDI_SET_FORE_RGB(gdi, k.r, k.g, k.b);
      const bool italic = cell.attribute & CC_ATTR_ITALICS;
      const i16 cellFace = i16(face | (italic ? ZK_FACE_ITALIC : 0) |
                               ((cell.attribute & CC_ATTR_UNDERLINE) ? ZK_FACE_UNDERLINE : 0));
      GDI_SET_TEXT_SPECS(gdi, PStr("Monaco"), cellFace, i16(h - 2));
      DRW_MOVETO(gdi, i16(cells[c] + (italic ? -1 : 2)), i16(rows[r + 1] - 4));
      const u8 text[2] = {1, cell.character};
      GDI_SET_ANTIALIAS(gdi, 1);
      DRW_STRING(gdi, text);
    }
  }
  GDI_SET_ANTIALIAS(gdi, 0);
  if (ownSmooth) GDI_CG_CONTEXT_END(gdi);
}

u8 CC_DRAW(u32 id, ZKGDI* gdi, const Rect* rect) {
  if (!gdi || !rect) return 0;
  CC_DECODER* d = _CC_ENTER(id, false);
  if (!d) return 0;
  const bool screen = (d->options & CC_OPT_SCREEN) != 0;
  if (screen) _CC_DRAW(d, gdi, rect);
  _CC_LEAVE(d);
  return screen ? 1 : 0;
}
