// The monitor picture: black, the decoded frame scaled and centred, the
// captions and the status overlay, drawn on the codec's callback thread.
#include <algorithm>
#include <cstring>
#include <string>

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

// The status overlay over the entered picture.
void DrawStatus(MST_VMON* m, ZKGDI* gdi, const MEDIA_FRAME_METADATA* md, const _DEF_DATADESCRIPTION_* desc) {
  const i32 W = gdi->bounds.right - gdi->bounds.left, H = gdi->bounds.bottom - gdi->bounds.top;
  const i32 L = H / 15, C = W / 20, R = W - 20 * C;
  const Rect box{i16(H - 3 * L), i16(2 * C), i16(H - L), i16(W - 2 * C)};
  const u32 state = md ? md->state : 0;
  GDI_SET_ANTIALIAS(gdi, 1);
  GDI_SET_FORE_RGB(gdi, 30000, 30000, 30000);
  GDI_SET_OPACITY(gdi, 0.7f);
  DRW_PAINT_RECT(gdi, &box);
  GDI_SET_OPACITY(gdi, 1.0f);
  GDI_FORE_COLOR(gdi, 30);

  Str255 line1{}, line2{};
  if (!MST_VMON_STATUS_TEXTS(m->source, m->lineMode, md, line1, line2)) {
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
    GDI_SET_TEXT_SPECS(gdi, PStr("Monaco"), 0, i16(L - 2));
    DrawLine(gdi, line1, box.left, i16(box.top + L), C, R);
    DrawLine(gdi, line2, box.left, box.bottom, C, R);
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
