// The drawn frames of a playout channel: the default and black frames, and
// the test preset's five numbered bar frames. Main thread, inside the
// surface's drawing lock.
#include <cstring>

#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/image/image.h"
#include "gui/pen/pen.h"

namespace {

// Paints a playout slot's picture into the drawing context and rectangle the caller hands in. The
// default frame is a black fill with an optional home-folder picture over it, and the black frame
// goes through the same routine. The test frame layers colour bars, labels and a movie picture,
// and also writes the slot's timecode.
constexpr i32 kBlack = 33;  // the classic black colour constant
constexpr i32 kWhite = 30;

// Draws the picture file of the home folder at the top left corner, when
// it exists.
void DrawHomeImage(ZKGDI* gdi, const Rect* rect, const char* file, u32 frame) {
  std::string path = std::string(ap.homePath) + "/" + file;
  Str255 p{};
  STR_COPY(p, PStr(path.c_str()));
  ZK_FSPEC location{};
  // A Str255 holds at most 255 characters, so a longer path draws nothing, just like one that
  // gives no file location.
  if (path.size() > 255 || !ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&location, p)) return;
  ZK_IMAGE_INFO info{};
  ZK_IMAGE* image = ZK_IMAGE_EXT_READ_EXTENDED(&location, &info, frame);
  if (!image) return;
  // The target takes the picture's own size, so the picture is not scaled to the frame.
  Rect dst{rect->top, rect->left, i16(rect->top + image->height), i16(rect->left + image->width)};
  ZK_IMAGE_DRAW(image, nullptr, &dst, gdi);
  ZK_IMAGE_DISPOSE(&image);
}

void Text(ZKGDI* gdi, i16 size, i32 colour, i16 h, i16 v, const u8* text) {
  GDI_SET_TEXT_SPECS(gdi, nullptr, 0, size);
  GDI_FORE_COLOR(gdi, colour);
  DRW_MOVETO(gdi, h, v);
  DRW_STRING(gdi, text);
}

}  // namespace

void _SOUP_DRAW_DEFAULT_FRAME(_SOUP_PLAY_BUFFER_*, SOUP_FRAME_SLOT*, ZKGDI* gdi, const Rect* rect, uintptr_t) {
  GDI_FORE_COLOR(gdi, kBlack);
  DRW_PAINT_RECT(gdi, rect);
  DrawHomeImage(gdi, rect, "playout.tga", 0);
}

void _SOUP_DRAW_BLACK_FRAME(_SOUP_PLAY_BUFFER_* b, SOUP_FRAME_SLOT* s, ZKGDI* gdi, const Rect* rect, uintptr_t r) {
  _SOUP_DRAW_DEFAULT_FRAME(b, s, gdi, rect, r);
}

void _SOUP_DRAW_DEFAULT_FRAME_TEST(_SOUP_PLAY_BUFFER_*, SOUP_FRAME_SLOT* s, ZKGDI* gdi, const Rect* rect,
                                   uintptr_t) {
  DRW_COLORBAR(gdi, rect, 1, 0);
  const i16 width = i16(rect->right - rect->left), height = i16(rect->bottom - rect->top);
  const bool sd = width < 577;
  const i16 size = sd ? 100 : 150;
  Text(gdi, size, kWhite, i16(rect->left + width / 8), i16(rect->top + height * 3 / 4),
       PStr(sd ? "SD MODE" : "HD MODE"));
  Str255 number{};
  // The slot counts frames from 0 and the display from 1, so frame 0 shows as 1.
  STR_ADD_NUM(number, i32(s->frame + 1));
  Text(gdi, size, kWhite, i16(rect->left + width * 3 / 4), i16(rect->top + height * 3 / 4), number);
  Str255 dims{};
  STR_ADD_NUM(dims, width);
  STR_ADD(dims, PStr(" x "));
  STR_ADD_NUM(dims, height);
  Text(gdi, 60, kBlack, i16(rect->left + width / 8), i16(rect->top + height / 4), dims);
  s->metadata.timecode.hours = 0;
  s->metadata.timecode.minutes = 0;
  s->metadata.timecode.seconds = 0;
  // Keeps the low 16 bits, so frame 65536 gives 0 again. The count does not carry into the
  // seconds.
  s->metadata.timecode.frames = u16(s->frame & 0xFFFF);
  // Drawn last, so it covers bars and labels where they overlap.
  DrawHomeImage(gdi, rect, "playout.mov", u32(s->frame));
}
