// The monitor picture: black, the decoded frame scaled and centred, the
// captions and the status overlay, drawn on the codec's callback thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/date/date.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/offscreen/offscreen.h"
#include "gui/pen/pen.h"
#include "media/qtgdi/qtgdi.h"
#include "routing/cc/cc.h"
#include "routing/vmon/vmon.h"
#include "routing/vupeak/vupeak.h"  // the description's name

namespace {

constexpr u16 kCells = 16;  // characters a status line shows

struct SourceLabel {
  u32 code;
  const char* label;
};
constexpr SourceLabel kSources[] = {
    {FOURCC("altc"), "ATC  "}, {FOURCC("avi1"), "VIT1 "}, {FOURCC("avi2"), "VIT2 "}, {FOURCC("vitc"), "VITC "},
    {FOURCC("oltc"), "LTC  "}, {FOURCC("qttc"), "QTC  "}, {FOURCC("real"), "RTC  "}, {FOURCC("zero"), "ZERO "},
};

const char* RateLabel(u32 timeMode) {
  switch (timeMode) {
    case 0: return "      sys";
    case 1: return "   25 f/s";
    case 2: return "   30 f/s";
    case 3: case 9: return "29.97 f/s";
    case 4: return "   24 f/s";
    case 5: return "59.94 f/s";
    case 6: return "   60 f/s";
    case 7: return "   50 f/s";
    case 8: return "23.98 f/s";
    case 254: return "      any";
    default: return "      ???";
  }
}

const char* StateLabel(u32 state) {
  if (state == 0) return "STANDBY";
  if (state & 1) return "PLAY   ";
  if (state & 2) return "RECORD ";
  return "STOP   ";
}

const MEDIA_TIMECODE_SAMPLE* Sample(const MEDIA_FRAME_METADATA& md, int i) {
  return i == 0 ? &md.timecode : &md.moreTimecodes[i - 1];
}

bool HasTimecode(const MEDIA_FRAME_METADATA* md) {
  if (!md) return false;
  for (int i = 0; i < 5; ++i)
    if (Sample(*md, i)->source) return true;
  return false;
}

// Two decimal digits of a value below 100; frames (up to 255) keep their last two.
std::string Two(u32 n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; }

void Store(const std::string& s, PSTRING out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// Cell i's left edge from the line's left: the first cell is C wide, each
// of the next R cells C + 1.
i16 CellLeft(i16 boxLeft, i32 C, i32 R, i32 i) { return i16(boxLeft + i * C + (i > 1 ? std::min(i - 1, R) : 0)); }

void DrawLine(ZKGDI* gdi, const u8* text, i16 boxLeft, i16 lineBottom, i32 C, i32 R) {
  const u16 n = text[0] < kCells ? text[0] : kCells;
  for (u16 i = 0; i < n; ++i) {
    const u8 c = text[1 + i];
    if (c == ' ') continue;
    const u8 one[2] = {1, c};
    DRW_MOVETO(gdi, i16(CellLeft(boxLeft, C, R, i) + 2), i16(lineBottom - 4));
    DRW_STRING(gdi, one);
  }
}

// The grey box of the status overlay, then white for its text.
void PaintBox(ZKGDI* gdi, const Rect& box) {
  GDI_SET_ANTIALIAS(gdi, 1);
  GDI_SET_FORE_RGB(gdi, 30000, 30000, 30000);
  GDI_SET_OPACITY(gdi, 0.7f);
  DRW_PAINT_RECT(gdi, &box);
  GDI_SET_OPACITY(gdi, 1.0f);
  GDI_FORE_COLOR(gdi, 30);
}

// Each ARGB byte of a picture pixel.
u8* PixelAt(ZKGDI* gdi, i32 h, i32 v) { return gdi->base + size_t(v) * gdi->rowBytes + 4 * size_t(h); }

}  // namespace

// The status overlay as drawn for the texts of a frame with timecode. The box
// changes each byte of the pixels it covers by that byte alone, so it is kept
// as four tables taken from one painting over every byte value (its edge,
// covered in part, is painted); each character is kept as the coverage of
// its pixels around its pen, taken from one drawing over black, and the
// texts' pixels are put together from them only when a text changes. Each
// frame then takes the box's tables and, at the texts' pixels, the same blend
// of white the glyph drawing does, so the picture is the one the drawing
// gives.
struct MST_VMON_OVERLAY {
  ZK_QT_GDI* scratch = nullptr;  // a picture of the same kind to draw in
  bool tried = false, usable = false;
  u8 box[4][256]{};  // alpha, red, green, blue after the box
  bool textKept = false;
  Str255 line1{}, line2{};
  std::vector<std::pair<u32, u8>> text;  // byte offset in the picture, coverage
  struct Pixel {
    i32 dh, dv;
    u8 coverage;
  };
  struct Glyph {
    bool made = false, ok = false;
    std::vector<Pixel> px;  // around the pen
  };
  Glyph glyphs[256];
  bool blendMade[256]{};
  u8 blend[256][256]{}, blendAlpha[256][256]{};  // by coverage and old byte
  ~MST_VMON_OVERLAY() {
    if (scratch) ZK_QT_GDI_DISPOSE(&scratch->gdi);
  }
};

void MST_VMON_FORGET_OVERLAY(MST_VMON* m) {
  delete m->overlay;
  m->overlay = nullptr;
}

namespace {

// Draws in the scratch picture as the monitor's drawing would: entered, in
// its smooth context.
template <class Draw>
void InScratch(ZKGDI* gdi, Draw draw) {
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  const bool ownSmooth = gdi->cg == nullptr;
  if (ownSmooth) GDI_CG_CONTEXT_BEGIN(gdi);
  draw();
  if (ownSmooth) GDI_CG_CONTEXT_END(gdi);
  GDI_LEAVE(gdi, &save);
}

// The box's tables, from painting it over a pattern of every byte value
// (opaque, as a frame's blit leaves the picture); false when a pixel inside
// its edge does not follow them. The edge's pixels are covered in part.
bool KeepBox(MST_VMON_OVERLAY* o, ZKGDI* gdi, const Rect& box) {
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  auto pattern = [&](i32 h, i32 v) { return u8((h + 7 * v) & 0xFF); };
  for (i32 v = 0; v < H; ++v)
    for (i32 h = 0; h < W; ++h) {
      u8* p = PixelAt(gdi, h, v);
      std::memset(p, pattern(h, v), 4);
      p[0] = 0xFF;
    }
  InScratch(gdi, [&] {
    PaintBox(gdi, box);
    GDI_SET_ANTIALIAS(gdi, 0);
  });
  bool seen[4][256]{};
  for (i32 v = box.top + 1; v < box.bottom - 1; ++v)
    for (i32 h = box.left + 1; h < box.right - 1; ++h) {
      const u8* p = PixelAt(gdi, h, v);
      const u8 was = pattern(h, v);
      if (p[0] != 0xFF) return false;
      for (int k = 1; k < 4; ++k) {
        if (seen[k][was] && o->box[k][was] != p[k]) return false;
        seen[k][was] = true;
        o->box[k][was] = p[k];
      }
    }
  for (int k = 1; k < 4; ++k)
    for (int x = 0; x < 256; ++x)
      if (!seen[k][x]) return false;
  return true;
}

// The box's edge, painted as the whole box paints it, a strip at a time.
void PaintEdge(ZKGDI* gdi, const Rect& box) {
  const Rect strips[] = {
      {i16(box.top - 1), i16(box.left - 1), i16(box.top + 1), i16(box.right + 1)},
      {i16(box.bottom - 1), i16(box.left - 1), i16(box.bottom + 1), i16(box.right + 1)},
      {i16(box.top + 1), i16(box.left - 1), i16(box.bottom - 1), i16(box.left + 1)},
      {i16(box.top + 1), i16(box.right - 1), i16(box.bottom - 1), i16(box.right + 1)},
  };
  for (const Rect& strip : strips) {
    GDI_SET_CLIP_RECT(gdi, &strip);
    PaintBox(gdi, box);
    GDI_RESTORE_CLIP(gdi);
  }
}

// A character's coverage around its pen, from drawing it white over black
// in the scratch picture's middle; empty and not usable when a pixel is not a
// grey (it would not blend as one white) or the glyph reaches the rows
// cleared for it.
bool KeepChar(MST_VMON_OVERLAY* o, ZKGDI* gdi, u8 c, i32 L) {
  MST_VMON_OVERLAY::Glyph& g = o->glyphs[c];
  g.made = true;
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  const i32 penH = W / 2, penV = H / 2, top = std::max<i32>(0, penV - 2 * L), bottom = std::min<i32>(H, penV + 2 * L);
  for (i32 v = top; v < bottom; ++v) std::memset(PixelAt(gdi, 0, v), 0, 4 * size_t(W));
  InScratch(gdi, [&] {
    GDI_SET_ANTIALIAS(gdi, 1);
    GDI_SET_OPACITY(gdi, 1.0f);
    GDI_FORE_COLOR(gdi, 30);
    GDI_SET_TEXT_SPECS(gdi, PStr("Monaco"), 0, i16(L - 2));
    const u8 one[2] = {1, c};
    DRW_MOVETO(gdi, i16(penH), i16(penV));
    DRW_STRING(gdi, one);
    GDI_SET_ANTIALIAS(gdi, 0);
  });
  for (i32 v = top; v < bottom; ++v)
    for (i32 h = 0; h < W; ++h) {
      const u8* p = PixelAt(gdi, h, v);
      if (!p[1] && !p[2] && !p[3]) continue;
      if (p[1] != p[2] || p[1] != p[3] || v == top || v + 1 == bottom || h == 0 || h + 1 == W) return false;
      g.px.push_back({h - penH, v - penV, p[1]});
    }
  g.ok = true;
  return true;
}

// The texts' pixels, from their characters' kept coverage; false when a
// character cannot be kept or two characters' pixels meet (they would not
// blend as one coverage).
bool KeepText(MST_VMON_OVERLAY* o, ZKGDI* gdi, const Rect& box, i32 L, i32 C, i32 R, const u8* line1,
              const u8* line2) {
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  o->text.clear();
  const u8* lines[2] = {line1, line2};
  const i16 bottoms[2] = {i16(box.top + L), box.bottom};
  for (int line = 0; line < 2; ++line) {
    const u8* text = lines[line];
    const u16 n = text[0] < kCells ? text[0] : kCells;
    for (u16 i = 0; i < n; ++i) {
      const u8 c = text[1 + i];
      if (c == ' ') continue;
      if (!o->glyphs[c].made) KeepChar(o, gdi, c, L);
      if (!o->glyphs[c].ok) return false;
      const i32 penH = CellLeft(box.left, C, R, i) + 2, penV = bottoms[line] - 4;
      for (const MST_VMON_OVERLAY::Pixel& p : o->glyphs[c].px) {
        const i32 h = penH + p.dh, v = penV + p.dv;
        if (h < 0 || h >= W || v < 0 || v >= H) continue;
        o->text.emplace_back(u32(size_t(v) * gdi->rowBytes + 4 * size_t(h)), p.coverage);
      }
    }
  }
  std::sort(o->text.begin(), o->text.end());
  for (size_t k = 1; k < o->text.size(); ++k)
    if (o->text[k].first == o->text[k - 1].first) return false;
  return true;
}

// White blended at a coverage over each old byte, in the glyph drawing's
// arithmetic (a pixel covered whole takes white and a full alpha).
void MakeBlend(MST_VMON_OVERLAY* o, u8 coverage) {
  const float cov = coverage / 255.0f * 1.0f;
  for (u32 x = 0; x < 256; ++x) {
    if (cov == 1.0f) {
      o->blend[coverage][x] = 0xFF, o->blendAlpha[coverage][x] = 0xFF;
      continue;
    }
    const float dc = float(u16(x * 257u)) / 65535.0f;
    const float out = 1.0f * cov + dc * (1.0f - cov);
    o->blend[coverage][x] = u8(u16(std::lround(std::clamp(out, 0.0f, 1.0f) * 65535.0f)) >> 8);
    o->blendAlpha[coverage][x] = u8(u32(std::lround((cov + (x / 255.0f) * (1.0f - cov)) * 255.0f)) & 0xFF);
  }
  o->blendMade[coverage] = true;
}

// The kept overlay over the picture, made again when a text changed; false
// when it cannot be kept (the overlay is then drawn).
bool DrawKept(MST_VMON* m, ZKGDI* gdi, const Rect& box, i32 L, i32 C, i32 R, const u8* line1, const u8* line2) {
  if (!m->overlay) m->overlay = new MST_VMON_OVERLAY;
  MST_VMON_OVERLAY* o = m->overlay;
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  if (!o->tried) {
    o->tried = true;
    o->scratch = ZK_QT_GDI_NEW(nullptr, i16(W), i16(H), 6, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
    o->usable = o->scratch && o->scratch->gdi.rowBytes == gdi->rowBytes && KeepBox(o, &o->scratch->gdi, box);
  }
  if (!o->usable) return false;
  if (!o->textKept || std::memcmp(o->line1, line1, size_t(line1[0]) + 1) != 0 ||
      std::memcmp(o->line2, line2, size_t(line2[0]) + 1) != 0) {
    o->textKept = KeepText(o, &o->scratch->gdi, box, L, C, R, line1, line2);
    if (!o->textKept) return false;
    std::memcpy(o->line1, line1, size_t(line1[0]) + 1);
    std::memcpy(o->line2, line2, size_t(line2[0]) + 1);
  }
  // The tables hold for an opaque picture, as a frame's blit leaves it.
  for (i32 v = box.top + 1; v < box.bottom - 1; ++v) {
    const u8* p = PixelAt(gdi, box.left + 1, v);
    for (i32 h = box.left + 1; h < box.right - 1; ++h, p += 4)
      if (p[0] != 0xFF) return false;
  }
  for (i32 v = box.top + 1; v < box.bottom - 1; ++v) {
    u8* p = PixelAt(gdi, box.left + 1, v);
    for (i32 h = box.left + 1; h < box.right - 1; ++h, p += 4)
      p[1] = o->box[1][p[1]], p[2] = o->box[2][p[2]], p[3] = o->box[3][p[3]];
  }
  PaintEdge(gdi, box);
  for (const auto& [offset, coverage] : o->text) {
    if (!o->blendMade[coverage]) MakeBlend(o, coverage);
    u8* p = gdi->base + offset;
    p[0] = o->blendAlpha[coverage][p[0]];
    for (int k = 1; k < 4; ++k) p[k] = o->blend[coverage][p[k]];
  }
  return true;
}

// The status overlay over the entered picture.
void DrawStatus(MST_VMON* m, ZKGDI* gdi, const MEDIA_FRAME_METADATA* md, const _DEF_DATADESCRIPTION_* desc) {
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  const i32 L = H / 15, C = W / 20, R = W - 20 * C;
  const Rect box{i16(H - 3 * L), i16(2 * C), i16(H - L), i16(W - 2 * C)};
  const u32 state = md ? md->state : 0;

  Str255 line1{}, line2{};
  if (!MST_VMON_STATUS_TEXTS(m->source, m->lineMode, md, line1, line2)) {
    PaintBox(gdi, box);
    if (m->previousState && m->captions) CC_RESET(m->captions);
    GDI_SET_CLIP_RECT(gdi, &box);
    GDI_SET_TEXT_SPECS(gdi, gdi->fontName, gdi->face, 25);
    Str255 name{};
    if (desc) MST_AUDIO_DESCRIPTION_NAME(*desc, name);
    const i32 width = GDI_GET_TEXT_WIDTH(gdi, name);
    DRW_MOVETO(gdi, i16(box.left + (box.right - box.left) / 2 - width / 2), i16(box.bottom - L / 2 - 4));
    DRW_STRING(gdi, name);
    GDI_RESTORE_CLIP(gdi);
    m->previousState = state;
  } else {
    if ((state & 1) && !(m->previousState & 1) && m->captions) CC_RESET(m->captions);
    m->previousState = state;
    const bool kept = DrawKept(m, gdi, box, L, C, R, line1, line2);
    if (kept) {  // the drawing state the painting leaves
      GDI_SET_ANTIALIAS(gdi, 1);
      GDI_SET_FORE_RGB(gdi, 30000, 30000, 30000);
      GDI_SET_OPACITY(gdi, 1.0f);
      GDI_FORE_COLOR(gdi, 30);
    } else {
      PaintBox(gdi, box);
    }
    GDI_SET_TEXT_SPECS(gdi, PStr("Monaco"), 0, i16(L - 2));
    if (!kept) {
      DrawLine(gdi, line1, box.left, i16(box.top + L), C, R);
      DrawLine(gdi, line2, box.left, box.bottom, C, R);
    }
  }
  GDI_SET_ANTIALIAS(gdi, 0);
}

}  // namespace

u8 MST_VMON_STATUS_TEXTS(u32 source, u32 lineMode, const MEDIA_FRAME_METADATA* md, PSTRING line1,
                         PSTRING line2) {
  line1[0] = line2[0] = 0;
  if (!HasTimecode(md)) return 0;
  std::string one;
  if (source == FOURCC("frm#")) {
    const std::string number = std::to_string(md->frameNumber);
    one = "FRAME";
    one.append(number.size() < 11 ? 11 - number.size() : 0, ' ');
    one += number;
  } else {
    const char* label = nullptr;
    for (const SourceLabel& s : kSources)
      if (s.code == source) label = s.label;
    if (!label) {
      one = "???  --:--:--:--";
    } else {
      one = label;
      const MEDIA_TIMECODE_SAMPLE* found = nullptr;
      for (int i = 0; i < 5 && !found; ++i)
        if (Sample(*md, i)->source == source) found = Sample(*md, i);
      if (!found) one += "--:--:--:--";
      else
        for (u32 field : {found->hours & 0x1Fu, found->minutes & 0x3Fu, found->seconds & 0x3Fu, found->frames & 0xFFu}) {
          if (one.size() > 5) one += ':';
          one += Two(field);
        }
    }
  }
  std::string two = StateLabel(md->state);
  if (md->state == 0) {
    two += "      n/a";
  } else if (lineMode == MST_VMON_LINE_RATE) {
    two += RateLabel(md->timeMode);
  } else if (lineMode == MST_VMON_LINE_DATE) {
    if (!md->dayNumber) {
      two += "      n/a";
    } else {
      DT_DATE d{};
      d.gdn = i32(md->dayNumber);
      DT_GDN_TO_DATE(&d);
      Str255 date{};
      DT_DATE_TO_STRING(&d, 0, date);
      two.append(reinterpret_cast<const char*>(date + 1), date[0]);
    }
  } else {
    two += std::string(9, ' ');
  }
  Store(one, line1);
  Store(two, line2);
  return 1;
}

void MST_VMON_DRAW(MST_VMON* m, ZKGDI* frame, const MEDIA_FRAME_METADATA* md,
                   const _DEF_DATADESCRIPTION_* desc) {
  if (!m || !frame || !m->overlayWanted || !m->lock) return;
  if (m->overlayDeadline && !TIMEOUT_IS_EXPIRED(m->overlayDeadline)) return;
  if (!ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(m->lock)) return;
  if (!m->picture)
    m->picture = ZK_QT_GDI_NEW(nullptr, MST_VMON_WIDTH, MST_VMON_HEIGHT, 6, 0,
                               ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
  if (!m->picture) {
    ZK_ASYNC_CRITSECT_LEAVE(m->lock);
    return;
  }
  ZKGDI* gdi = &m->picture->gdi;
  GDI_CLEAR(gdi);
  ZK_QT_GDI_BLIT(frame, gdi, nullptr, nullptr);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  // The overlay is drawn smoothly whatever the appearance setting says: the
  // box is translucent and the captions are Windows Latin-1 text.
  const bool ownSmooth = gdi->cg == nullptr;
  if (ownSmooth) GDI_CG_CONTEXT_BEGIN(gdi);
  if (m->captionsOn && m->captions) {
    const Rect all = gdi->bounds;
    CC_DRAW(m->captions, gdi, &all);
  }
  if (m->statusOn) DrawStatus(m, gdi, md, desc);
  if (ownSmooth) GDI_CG_CONTEXT_END(gdi);
  GDI_LEAVE(gdi, &save);
  m->overlayDeadline = TIMEOUT_MARK(2, 0);
  m->pictureReady = 1;
  ZK_ASYNC_CRITSECT_LEAVE(m->lock);
}
