// The video monitor, headless: the two status lines built for chosen
// metadata, FFmpeg-made PAL DV frames drawn into the monitor picture (the
// scaled frame, the grey box at alpha 0.7, the status cells, the input's
// name, the captions, the overlay switched off), the draw rate and the busy
// lock, 'DISp', the context menus and the window (hidden by its close box,
// showing the picture at idle, written as a PNG), the caption hook's
// messages and kill.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/date/date.h"
#include "core/msg/msg.h"
#include "gui/ctxm/ctxm.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/offscreen/offscreen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "gui/wind_fixture.h"
#include "media/qtgdi/qtgdi.h"
#include "platform/canvas/canvas.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"
#include "routing/cc/cc.h"
#include "routing/routing_support.h"
#include "routing/vmon/vmon.h"
#include "support/tempdir.h"

namespace {

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

MEDIA_TIMECODE_SAMPLE Tc(const char (&source)[5], u16 h, u16 m, u16 s, u16 f) {
  MEDIA_TIMECODE_SAMPLE t{};
  t.source = FOURCC(source);
  t.hours = h, t.minutes = m, t.seconds = s, t.frames = f;
  return t;
}

// Metadata with timecode samples in order (the first in the timecode field).
MEDIA_FRAME_METADATA Meta(std::vector<MEDIA_TIMECODE_SAMPLE> samples, u32 state = 1, u32 timeMode = 1) {
  MEDIA_FRAME_METADATA md{};
  for (size_t i = 0; i < samples.size() && i < 5; ++i) (i ? md.moreTimecodes[i - 1] : md.timecode) = samples[i];
  md.state = state;
  md.timeMode = timeMode;
  return md;
}

TEST(VmonStatusTexts, LinesForChosenMetadata) {
  Str255 date{};
  struct Case {
    const char* name;
    u32 source, mode;
    MEDIA_FRAME_METADATA md;
    bool timecode;
    std::string line1, line2;
  };
  MEDIA_FRAME_METADATA frame42 = Meta({Tc("real", 1, 2, 3, 4)});
  frame42.frameNumber = 42;
  MEDIA_FRAME_METADATA masked = Meta({Tc("altc", 0, 0, 0, 0), Tc("zero", 0, 0, 0, 0), Tc("real", 37, 70, 71, 260)});
  MEDIA_FRAME_METADATA dated = Meta({Tc("real", 0, 0, 0, 0)}, 1);
  dated.dayNumber = 162231;  // 2026-12-17 counted from 1582-10-15
  DT_DATE d{};
  d.gdn = 162231;
  DT_GDN_TO_DATE(&d);
  DT_DATE_TO_STRING(&d, 0, date);
  const Case cases[] = {
      {"no timecode samples", FOURCC("real"), 1, Meta({}), false, "", ""},
      {"vitc chosen, frame has altc and real", FOURCC("vitc"), 1,
       Meta({Tc("altc", 1, 2, 3, 4), Tc("real", 5, 6, 7, 8)}), true, "VITC --:--:--:--", "PLAY      25 f/s"},
      {"frame number", FOURCC("frm#"), 1, frame42, true, "FRAME         42", "PLAY      25 f/s"},
      {"standby", FOURCC("real"), 1, Meta({Tc("real", 10, 0, 0, 0)}, 0), true, "RTC  10:00:00:00",
       "STANDBY      n/a"},
      {"play at 29.97", FOURCC("altc"), 1, Meta({Tc("altc", 23, 59, 59, 29)}, 1, 3), true, "ATC  23:59:59:29",
       "PLAY   29.97 f/s"},
      {"date without a day number", FOURCC("real"), 2, Meta({Tc("real", 0, 0, 0, 0)}), true, "RTC  00:00:00:00",
       "PLAY         n/a"},
      {"date", FOURCC("real"), 2, dated, true, "RTC  00:00:00:00", "PLAY   " + S(date)},
      {"the first sample of the source, its fields masked", FOURCC("real"), 1, masked, true, "RTC  05:06:07:04",
       "PLAY      25 f/s"},
      {"recording, any rate", FOURCC("zero"), 1, Meta({Tc("zero", 0, 0, 1, 0)}, 2, 254), true, "ZERO 00:00:01:00",
       "RECORD       any"},
      {"stopped, unknown rate", FOURCC("avi2"), 1, Meta({Tc("avi2", 0, 0, 1, 0)}, 4, 77), true, "VIT2 00:00:01:00",
       "STOP         ???"},
      {"unknown source, other mode", FOURCC("abcd"), 3, Meta({Tc("oltc", 0, 0, 1, 0)}), true, "???  --:--:--:--",
       "PLAY            "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Str255 one{}, two{};
    EXPECT_EQ(MST_VMON_STATUS_TEXTS(c.source, c.mode, &c.md, one, two), c.timecode ? 1 : 0);
    EXPECT_EQ(S(one), c.line1);
    EXPECT_EQ(S(two), c.line2);
  }
  Str255 one{}, two{};
  EXPECT_EQ(MST_VMON_STATUS_TEXTS(FOURCC("real"), 1, nullptr, one, two), 0);  // pushed without metadata
  EXPECT_EQ(S(date).empty(), false);
}

// An 8-bit pixel.
struct Px {
  int r, g, b;
};
Px At(ZKGDI* gdi, i16 h, i16 v) {
  CV_RGB p{};
  CV_GET_PIXEL(gdi->port, h, v, &p);
  return Px{p.red >> 8, p.green >> 8, p.blue >> 8};
}
bool Near(const Px& a, const Px& b, int tolerance = 4) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class VmonTest : public zktest::WindTest {
 protected:
  static inline std::vector<u8> gFrame;  // one decoded PAL DV frame, '2vuy'
  static void SetUpTestSuite() {
    WindTest::SetUpTestSuite();
    zktest::TempDir dir;
    const std::string dv = (dir.path() / "frame.dv").string(), raw = (dir.path() / "frame.uyvy").string();
    // A bluish frame, DV-coded by ffmpeg and decoded back to 4:2:2.
    ASSERT_EQ(routingtest::Ffmpeg("-f lavfi -i color=c=0x3050A0:size=720x576:rate=25 -frames:v 1 -c:v dvvideo "
                                  "-pix_fmt yuv420p -f dv '" + dv + "'"),
              0);
    ASSERT_EQ(routingtest::Ffmpeg("-i '" + dv + "' -f rawvideo -pix_fmt uyvy422 '" + raw + "'"), 0);
    gFrame = routingtest::ReadFile(raw);
    ASSERT_EQ(gFrame.size(), 720u * 576 * 2);
  }

  MST_VMON m{};
  ZK_QT_GDI* frame = nullptr;
  _DEF_DATADESCRIPTION_ desc{};

  void SetUp() override {
    WindTest::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
    ZK_QT_GDI_INIT();
    ZK_CTXM_INSTALL();
    frame = ZK_QT_GDI_NEW(nullptr, 720, 576, 10, 0, ZK_QT_GDI_NO_CLEAR, 0, 0, nullptr);
    ASSERT_NE(frame, nullptr);
    for (int v = 0; v < 576; ++v)
      std::memcpy(frame->gdi.base + size_t(v) * frame->gdi.rowBytes, gFrame.data() + size_t(v) * 1440, 1440);
    desc.size = DEF_DATADESCRIPTION_SIZE;
    const char* name = "DV Input A";
    desc.reserved2[0] = u8(std::strlen(name));
    std::memcpy(desc.reserved2 + 1, name, desc.reserved2[0]);
    ASSERT_EQ(MST_VMON_INIT(&m), 1);
    routingtest::CoreMessages();
  }
  void TearDown() override {
    MST_VMON_KILL(&m);
    MST_VMON_DISPOSE(&m);
    ZK_QT_GDI_DISPOSE(&frame->gdi);
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  static void Ticks(u32 n) { PLAT_CLOCK_FAKE_ADVANCE(u64(n) * 1000000 / 60 + 1); }
  // Draws a frame after the deadline; 1 when a picture was made.
  u8 Draw(const MEDIA_FRAME_METADATA* md) {
    Ticks(2);
    m.pictureReady = 0;
    MST_VMON_DRAW(&m, &frame->gdi, md, &desc);
    return m.pictureReady;
  }
  ZKGDI* Pic() { return &m.picture->gdi; }
  static void Feed(MST_VMON* m, const std::vector<u16>& pairs) {
    for (u16 p : pairs) {
      MEDIA_FRAME_METADATA md = Meta({Tc("real", 0, 0, 0, 0)});
      md.caption.field1[0] = u8(p >> 8), md.caption.field1[1] = u8(p), md.caption.valid = 1;
      MST_VMON_FEED(m, &md);
    }
  }
  void WritePng(ZKGDI* gdi, const char* name) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    ASSERT_EQ(CV_WRITE_PNG(gdi->port, path.c_str()), 1);
    std::printf("picture: %s\n", path.c_str());
  }
  // White pixels (text) in a rectangle of the picture.
  int White(const Rect& r) {
    int n = 0;
    for (i16 v = r.top; v < r.bottom; ++v)
      for (i16 h = r.left; h < r.right; ++h) n += At(Pic(), h, v).r >= 230 && At(Pic(), h, v).b >= 230 ? 1 : 0;
    return n;
  }
};

// Box 72..648 x 462..538 (L 38, C 36); lines 462..500 and 500..538.
constexpr Rect kBox{462, 72, 538, 648};
constexpr i16 kCell = 36, kLine = 38;
Rect Cell(int line, int i) {
  return Rect{i16(kBox.top + line * kLine), i16(kBox.left + i * kCell), i16(kBox.top + (line + 1) * kLine),
              i16(kBox.left + (i + 1) * kCell)};
}

TEST_F(VmonTest, PictureWithStatusOverlayAndCaptions) {
  MST_VMON_SETUP(&m);
  ASSERT_NE(m.window, nullptr);
  ASSERT_NE(m.element, nullptr);
  // A roll-up caption while playing.
  Feed(&m, {0x1425, 0x1425, 0x4849, 0x1470, 0x1470});
  MEDIA_FRAME_METADATA md = Meta({Tc("real", 12, 34, 56, 7)}, 1, 1);
  m.previousState = 1;  // already playing: the caption stays
  ASSERT_EQ(Draw(&md), 1);
  WritePng(Pic(), "vmon_picture.png");
  const Px blue = At(Pic(), 360, 100);
  EXPECT_GT(blue.b, blue.r + 40);  // the frame fills the picture
  EXPECT_TRUE(Near(At(Pic(), 5, 5), blue, 6));
  EXPECT_TRUE(Near(At(Pic(), 715, 570), blue, 6));
  // The box: 0.7 of grey 30000 over 0.3 of the frame, in a blank cell
  // ("RTC  12:34:56:07": cells 3 and 4 are spaces).
  const int grey = 30000 >> 8;
  const Px mixed{int(0.7 * grey + 0.3 * blue.r), int(0.7 * grey + 0.3 * blue.g), int(0.7 * grey + 0.3 * blue.b)};
  const Rect blank = Cell(0, 3);
  EXPECT_TRUE(Near(At(Pic(), i16(blank.left + 18), i16(blank.top + 19)), mixed, 5));
  EXPECT_TRUE(Near(At(Pic(), 70, 500), blue, 6));  // left of the box
  EXPECT_TRUE(Near(At(Pic(), 360, 460), blue, 6));  // above it
  // Characters stand in their cells: "R" in cell 0, digits in 5..15 of line
  // 1; "PLAY" in 0..3, spaces in 4..6 of line 2.
  EXPECT_GT(White(Cell(0, 0)), 20);
  EXPECT_EQ(White(Cell(0, 3)), 0);
  for (int i = 5; i < 16; ++i) EXPECT_GT(White(Cell(0, i)), 10) << i;
  for (int i = 0; i < 4; ++i) EXPECT_GT(White(Cell(1, i)), 10) << i;
  for (int i = 4; i < 7; ++i) EXPECT_EQ(White(Cell(1, i)), 0) << i;
  // The caption: "HI" in row 14, cells 0 and 1 (22 wide, 36 high), black boxes.
  EXPECT_TRUE(Near(At(Pic(), 1, 14 * 36 + 1), Px{0, 0, 0}, 0));
  EXPECT_TRUE(Near(At(Pic(), 44, 14 * 36 + 1), Px{0, 0, 0}, 0));
  EXPECT_TRUE(Near(At(Pic(), 50, 14 * 36 + 1), blue, 6));

  // Overlay off: the box and its texts go, the captions stay.
  m.statusOn = 0;
  ASSERT_EQ(Draw(&md), 1);
  EXPECT_TRUE(Near(At(Pic(), i16(blank.left + 18), i16(blank.top + 19)), blue, 6));
  EXPECT_EQ(White(kBox), 0);
  EXPECT_TRUE(Near(At(Pic(), 1, 14 * 36 + 1), Px{0, 0, 0}, 0));
  // Captions off as well: only the frame.
  m.captionsOn = 0;
  ASSERT_EQ(Draw(&md), 1);
  EXPECT_TRUE(Near(At(Pic(), 1, 14 * 36 + 1), blue, 6));
}

// The status overlay over a frame of luma and chroma ramps (every byte value
// under the box) is the same, pixel for pixel, as painting the box and
// drawing each cell's character over the frame's blit, through a series of
// frames whose texts change, stay and change back, in each second-line mode.
TEST_F(VmonTest, StatusOverlayEqualsItsDrawing) {
  for (int v = 0; v < 576; ++v) {
    u8* row = frame->gdi.base + size_t(v) * frame->gdi.rowBytes;
    for (int x = 0; x < 1440; x += 2) row[x] = u8(16 + (x / 2 + 3 * v) % 225), row[x + 1] = u8(16 + (x / 3 + v) % 220);
  }
  m.captionsOn = 0;
  ZK_QT_GDI* ref = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
  ASSERT_NE(ref, nullptr);
  // The picture as drawn from its steps: the blit, the box at 0.7, then each
  // non-space character at its cell's left + 2, baseline the line's bottom - 4.
  auto drawn = [&](const MEDIA_FRAME_METADATA& md) {
    ZKGDI* g = &ref->gdi;
    GDI_CLEAR(g);
    ZK_QT_GDI_BLIT(&frame->gdi, g, nullptr, nullptr);
    ZKGDI_SAVE save{};
    GDI_ENTER(g, &save);
    GDI_CG_CONTEXT_BEGIN(g);
    GDI_SET_ANTIALIAS(g, 1);
    GDI_SET_FORE_RGB(g, 30000, 30000, 30000);
    GDI_SET_OPACITY(g, 0.7f);
    DRW_PAINT_RECT(g, &kBox);
    GDI_SET_OPACITY(g, 1.0f);
    GDI_FORE_COLOR(g, 30);
    GDI_SET_TEXT_SPECS(g, PStr("Monaco"), 0, i16(kLine - 2));
    Str255 lines[2]{};
    EXPECT_EQ(MST_VMON_STATUS_TEXTS(m.source, m.lineMode, &md, lines[0], lines[1]), 1);
    for (int line = 0; line < 2; ++line)
      for (int i = 0; i < lines[line][0] && i < 16; ++i) {
        if (lines[line][1 + i] == ' ') continue;
        const u8 one[2] = {1, lines[line][1 + i]};
        DRW_MOVETO(g, i16(kBox.left + i * kCell + 2), i16(Cell(line, i).bottom - 4));
        DRW_STRING(g, one);
      }
    GDI_SET_ANTIALIAS(g, 0);
    GDI_CG_CONTEXT_END(g);
    GDI_LEAVE(g, &save);
  };
  struct Case {
    const char* what;
    u32 source, lineMode;
    MEDIA_FRAME_METADATA md;
  };
  MEDIA_FRAME_METADATA dated = Meta({Tc("vitc", 1, 2, 3, 4)}, 2);
  dated.dayNumber = 738000;
  MEDIA_FRAME_METADATA numbered = Meta({Tc("real", 0, 0, 0, 0)}, 1);
  numbered.frameNumber = 9876543;
  const Case cases[] = {
      {"first text", FOURCC("real"), 1, Meta({Tc("real", 12, 34, 56, 7)}, 1, 1)},
      {"next frame", FOURCC("real"), 1, Meta({Tc("real", 12, 34, 56, 8)}, 1, 1)},
      {"same text", FOURCC("real"), 1, Meta({Tc("real", 12, 34, 56, 8)}, 1, 1)},
      {"other rate", FOURCC("real"), 1, Meta({Tc("real", 12, 34, 56, 8)}, 4, 8)},
      {"date", FOURCC("vitc"), 2, dated},
      {"frame number", FOURCC("frm#"), 1, numbered},
      {"source missing", FOURCC("oltc"), 1, Meta({Tc("real", 1, 1, 1, 1)}, 0)},
      {"back to the first", FOURCC("real"), 1, Meta({Tc("real", 12, 34, 56, 7)}, 1, 1)},
  };
  for (const Case& c : cases) {
    m.source = c.source;
    m.lineMode = c.lineMode;
    ASSERT_EQ(Draw(&c.md), 1) << c.what;
    drawn(c.md);
    int differing = 0;
    for (int v = 0; v < 576; ++v)
      differing += std::memcmp(Pic()->base + size_t(v) * Pic()->rowBytes, ref->gdi.base + size_t(v) * ref->gdi.rowBytes,
                               720 * 4) != 0;
    EXPECT_EQ(differing, 0) << c.what;
  }
  EXPECT_GT(White(Cell(0, 0)), 20);  // the texts are there at all
  ZK_QT_GDI_DISPOSE(&ref->gdi);
}

// A frame without timecode shows the input's name centred in the box and
// resets the captions after a frame that had a state; play starting resets
// them too.
TEST_F(VmonTest, NameWithoutTimecodeAndCaptionResets) {
  MST_VMON_SETUP(&m);
  auto captionShown = [&] {
    CC_DECODER d{};
    CC_SNAPSHOT(m.captions, &d, nullptr, nullptr);
    return d.screen[d.displayed][14][0].character != 0;
  };
  Feed(&m, {0x1425, 0x1425, 0x4849});
  ASSERT_TRUE(captionShown());
  MEDIA_FRAME_METADATA none = Meta({}, 0);
  ASSERT_EQ(Draw(&none), 1);  // previous state 0: kept
  EXPECT_TRUE(captionShown());
  WritePng(Pic(), "vmon_name.png");
  // The name's white pixels lie around the box's middle, in its lower line.
  int n = 0;
  long sum = 0;
  for (i16 v = kBox.top; v < kBox.bottom; ++v)
    for (i16 h = kBox.left; h < kBox.right; ++h)
      if (At(Pic(), h, v).r >= 230 && At(Pic(), h, v).b >= 230) ++n, sum += h;
  ASSERT_GT(n, 50);
  EXPECT_NEAR(double(sum) / n, 360.0, 12.0);
  // Without metadata and description as well (no name at all).
  ASSERT_EQ(Draw(nullptr), 1);

  // Playing, then a frame without timecode: the captions are reset.
  MEDIA_FRAME_METADATA playing = Meta({Tc("real", 0, 0, 0, 0)}, 1);
  m.previousState = 1;
  ASSERT_EQ(Draw(&playing), 1);
  EXPECT_TRUE(captionShown());
  none.state = 1;
  ASSERT_EQ(Draw(&none), 1);
  EXPECT_FALSE(captionShown());
  // Standing by, then play starts: reset again.
  Feed(&m, {0x1425, 0x1425, 0x4849});
  MEDIA_FRAME_METADATA standby = Meta({Tc("real", 0, 0, 0, 0)}, 0);
  ASSERT_EQ(Draw(&standby), 1);
  EXPECT_TRUE(captionShown());
  ASSERT_EQ(Draw(&playing), 1);
  EXPECT_FALSE(captionShown());
  // Captions are fed only from frames that play.
  MEDIA_FRAME_METADATA still = Meta({}, 0);
  still.caption.field1[0] = 0x14, still.caption.field1[1] = 0x25, still.caption.valid = 1;
  MST_VMON_FEED(&m, &still);
  MST_VMON_FEED(&m, &still);
  CC_DECODER d{};
  CC_SNAPSHOT(m.captions, &d, nullptr, nullptr);
  EXPECT_EQ(d.active, 0);
}

// At most one picture per 2 ticks, none while the lock is held elsewhere,
// none without a frame or while no overlay is wanted.
TEST_F(VmonTest, DrawRateAndBusyLock) {
  MST_VMON_SETUP(&m);
  MEDIA_FRAME_METADATA md = Meta({Tc("real", 0, 0, 0, 0)});
  ASSERT_EQ(Draw(&md), 1);
  m.pictureReady = 0;
  MST_VMON_DRAW(&m, &frame->gdi, &md, &desc);  // within 2 ticks
  EXPECT_EQ(m.pictureReady, 0);
  Ticks(1);
  MST_VMON_DRAW(&m, &frame->gdi, &md, &desc);
  EXPECT_EQ(m.pictureReady, 0);
  Ticks(1);
  MST_VMON_DRAW(&m, &frame->gdi, &md, &desc);
  EXPECT_EQ(m.pictureReady, 1);
  // The display holds the lock on another thread: the frame draws nothing.
  std::atomic<int> phase{0};
  std::thread holder([&] {
    ZK_ASYNC_CRITSECT_ENTER(m.lock);
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    ZK_ASYNC_CRITSECT_LEAVE(m.lock);
  });
  while (phase != 1) std::this_thread::yield();
  EXPECT_EQ(Draw(&md), 0);
  phase = 2;
  holder.join();
  EXPECT_EQ(Draw(&md), 1);
  m.pictureReady = 0;
  Ticks(2);
  MST_VMON_DRAW(&m, nullptr, &md, &desc);  // the decoder handed no context over
  EXPECT_EQ(m.pictureReady, 0);
  m.overlayWanted = 0;
  EXPECT_EQ(Draw(&md), 0);
}

// The codec thread draws (and resets the captions as the state changes)
// while the main thread feeds captions and shows the pictures.
TEST_F(VmonTest, CodecThreadDrawsWhileMainFeedsAndShows) {
  MST_VMON_SETUP(&m);
  std::atomic<bool> done{false};
  std::atomic<int> drawn{0};
  std::thread codec([&] {
    for (int i = 0; !done || drawn < 20; ++i) {
      MEDIA_FRAME_METADATA md = Meta({Tc("real", 0, 0, 0, u16(i % 25))}, i % 10 < 5 ? 1 : 0);
      m.overlayDeadline = 0;
      MST_VMON_DRAW(&m, &frame->gdi, &md, &desc);
      ++drawn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    Feed(&m, {0x1425, 0x1425, 0x4849, 0x142D, 0x142D});
    MST_VMON_IDLE(&m);
  }
  done = true;
  codec.join();
  EXPECT_GE(drawn.load(), 20);
}

// 'DISp': the same element changes nothing; a new one drops the picture and
// moves the context menu; none stops the drawing.
TEST_F(VmonTest, DisplayElement) {
  MST_VMON_SETUP(&m);
  ZKWIND* own = m.window;
  ZKELEMENT* first = m.element;
  ASSERT_NE(ZK_CTXM_FIND_BY_WIND(own, 1), nullptr);
  MEDIA_FRAME_METADATA md = Meta({Tc("real", 0, 0, 0, 0)});
  ASSERT_EQ(Draw(&md), 1);
  ZK_QT_GDI* picture = m.picture;
  EXPECT_EQ(MST_VMON_SET_DISPLAY(&m, first), 0);
  EXPECT_EQ(m.picture, picture);
  EXPECT_EQ(m.pictureReady, 1);

  ZKWIND* pane = Make(500, 0);
  ASSERT_NE(pane, nullptr);
  ZKELEMENT* other = ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 7);
  ASSERT_NE(other, nullptr);
  MST_VMON_SET_DISPLAY(&m, other);
  EXPECT_EQ(m.picture, nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(own, 1), nullptr);
  ASSERT_NE(ZK_CTXM_FIND_BY_WIND(pane, 7), nullptr);
  EXPECT_EQ(ZK_MENU_GET_ID(ZK_CTXM_FIND_BY_WIND(pane, 7)), MST_VMON_MENU);
  ASSERT_EQ(Draw(&md), 1);
  ASSERT_NE(m.picture, nullptr);
  // At idle the picture goes into the element's rectangle of the pane.
  MST_VMON_IDLE(&m);
  EXPECT_EQ(m.pictureReady, 0);
  const Rect r = other->rect;
  CV_RGB p{};
  CV_GET_PIXEL(PLAT_WIN_PORT(pane->view->window), i16((r.left + r.right) / 2), i16(r.top + 2), &p);
  EXPECT_GT(p.blue >> 8, (p.red >> 8) + 40);

  MST_VMON_SET_DISPLAY(&m, nullptr);
  EXPECT_EQ(m.overlayWanted, 0);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(pane, 7), nullptr);
  EXPECT_EQ(Draw(&md), 0);
  ZK_WIND_KILL(pane);
}

// Menu set-up sets the check marks and enabled items of 4910 and the
// current source in 199; choices switch them, through the window's hook.
TEST_F(VmonTest, ContextMenus) {
  MST_VMON_SETUP(&m);
  ZKWIND* w = m.window;
  ZK_MENU* menu = ZK_CTXM_FIND_BY_WIND(w, 1);
  ASSERT_NE(menu, nullptr);
  auto checked = [](ZK_MENU* mn, u16 item) { return (mn->items[item - 1].flags & ZK_MENU_ITEM_CHECKED) != 0; };
  auto enabled = [](ZK_MENU* mn, u16 item) { return (mn->items[item - 1].flags & ZK_MENU_ITEM_DISABLED) == 0; };
  auto setup = [&] { w->hook(w, ZK_WMSG_CONTEXT_OPENING, MST_VMON_MENU, 1, m.element, menu, w->userData); };
  auto choose = [&](i16 menuId, u16 item) {
    w->hook(w, ZK_WMSG_CONTEXT_ITEM, i16(item), 1, m.element, reinterpret_cast<void*>(uintptr_t(u16(menuId))),
            w->userData);
  };
  setup();
  EXPECT_TRUE(checked(menu, 1));
  EXPECT_TRUE(enabled(menu, 3));
  EXPECT_TRUE(checked(menu, 5));
  EXPECT_FALSE(checked(menu, 6));
  EXPECT_TRUE(checked(menu, 8));
  ZK_MENU* sources = ZK_MENU_GET_REF(MST_VMON_SOURCE_MENU);
  ASSERT_NE(sources, nullptr);
  for (u16 i : {1, 2, 3, 4, 5, 6, 7, 8, 10}) EXPECT_EQ(checked(sources, i), i == 7) << i;

  const struct {
    i16 menu;
    u16 item;
    u32 source;
  } picks[] = {{199, 4, FOURCC("vitc")}, {199, 10, FOURCC("frm#")}, {199, 9, FOURCC("frm#")}, {199, 1, FOURCC("altc")}};
  for (const auto& p : picks) {
    choose(p.menu, p.item);
    EXPECT_EQ(m.source, p.source) << p.item;
  }
  setup();
  for (u16 i : {1, 2, 3, 4, 5, 6, 7, 8, 10}) EXPECT_EQ(checked(sources, i), i == 1) << i;

  choose(MST_VMON_MENU, 6);
  EXPECT_EQ(m.lineMode, MST_VMON_LINE_DATE);
  choose(MST_VMON_MENU, 8);
  EXPECT_EQ(m.captionsOn, 0);
  const u32 before = m.overlayDeadline;
  choose(MST_VMON_MENU, 1);
  EXPECT_EQ(m.statusOn, 0);
  EXPECT_NE(m.overlayDeadline, before);
  setup();
  EXPECT_FALSE(checked(menu, 1));
  EXPECT_FALSE(enabled(menu, 3));
  EXPECT_FALSE(enabled(menu, 5));
  EXPECT_FALSE(enabled(menu, 6));
  EXPECT_TRUE(checked(menu, 6));
  EXPECT_FALSE(checked(menu, 8));
  EXPECT_TRUE(enabled(menu, 8));
  choose(MST_VMON_MENU, 5);
  EXPECT_EQ(m.lineMode, MST_VMON_LINE_RATE);

  // Without a registered menu nothing changes.
  MST_VMON_SET_DISPLAY(&m, nullptr);
  MST_VMON_MENU_CHOICE(&m, MST_VMON_MENU, 8);
  EXPECT_EQ(m.captionsOn, 0);
}

// The monitor's window: titled, shown, sized to the picture at idle; its
// close box only hides it; the PNG shows the frame with the grey box.
TEST_F(VmonTest, WindowShowsThePictureAndOnlyHides) {
  MST_VMON_SETUP(&m);
  ZKWIND* w = m.window;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  Str255 title{};
  ZK_WIND_GET_PROPERTY(w, 11, title);
  EXPECT_EQ(S(title), "Video Monitor");
  ZK_VIEW_SET_SIZE(w->view, 400, 300, 1);
  MEDIA_FRAME_METADATA md = Meta({Tc("real", 1, 2, 3, 4)});
  ASSERT_EQ(Draw(&md), 1);
  MST_VMON_IDLE(&m);
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 576);
  CANVAS* port = PLAT_WIN_PORT(w->view->window);
  for (const auto& [h, v] : std::vector<std::pair<i16, i16>>{{360, 100}, {Cell(0, 3).left + 18, Cell(0, 3).top + 19}}) {
    CV_RGB p{};
    CV_GET_PIXEL(port, h, v, &p);
    EXPECT_TRUE(Near(Px{p.red >> 8, p.green >> 8, p.blue >> 8}, At(Pic(), h, v), 2)) << h << "," << v;
  }
  const std::string png = (std::filesystem::temp_directory_path() / "vmon_window.png").string();
  ASSERT_EQ(CV_WRITE_PNG(port, png.c_str()), 1);
  std::printf("picture: %s\n", png.c_str());

  EXPECT_EQ(w->hook(w, ZK_WMSG_CLOSE_BOX, 0, 0, nullptr, nullptr, w->userData), 0u);
  EXPECT_TRUE(ZK_WIND_EXISTS(w));
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));

  // Killed by someone else: the monitor lets go of it and its element.
  ASSERT_EQ(Draw(&md), 1);
  ZK_WIND_KILL(w);
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.element, nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, 1), nullptr);
  MST_VMON_IDLE(&m);
  EXPECT_EQ(m.pictureReady, 1);  // nowhere to show it
}

// Words and lines of the captions are information messages; kill removes
// the window and the decoder.
TEST_F(VmonTest, CaptionMessagesAndKill) {
  MST_VMON_SETUP(&m);
  Feed(&m, {0x1420, 0x1420, 0x1470, 0x1470, 0x4849, 0x2054, 0x4845, 0x5245, 0x142F, 0x142F});
  std::vector<std::pair<std::string, std::string>> captions;
  for (const auto& msg : routingtest::CoreMessages())
    if (msg.module.rfind("Closed Caption", 0) == 0) captions.push_back({msg.module, msg.text});
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Closed Caption word:", "HI"}, {"Closed Caption word:", "THERE"}, {"Closed Caption line:", "HI THERE"}};
  EXPECT_EQ(captions, want);
  const u32 id = m.captions;
  ZKWIND* w = m.window;
  MST_VMON_KILL(&m);
  EXPECT_FALSE(ZK_WIND_EXISTS(w));
  EXPECT_EQ(CC_SNAPSHOT(id, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.captions, 0u);
}

// A monitor whose owner gave an element before set-up makes no window.
TEST_F(VmonTest, OwnersElementBeforeSetUp) {
  ZKWIND* pane = Make(500, 0);
  ASSERT_NE(pane, nullptr);
  MST_VMON_SET_DISPLAY(&m, ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 7));
  MST_VMON_SETUP(&m);
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.overlayWanted, 1);
  MST_VMON_KILL(&m);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(pane, 7), nullptr);
  ZK_WIND_KILL(pane);
}

}  // namespace
