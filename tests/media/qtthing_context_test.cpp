// Where a movie object draws: offscreen, window elements, full screens, the
// element hook, backgrounds behind alpha movies and frame-draw requests.
// Headless windows and screens, the fake clock, movies made by ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../support/av_clip.h"
#include "qtthing_support.h"
#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "gui/element/element.h"
#include "gui/wind_fixture.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"
#include "media/qtthing/qtthing_context.h"
#include "platform/canvas/canvas.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"

namespace {

using zkmedia::QtIdle;
using zkmedia::QtPass;
using zkmedia::QtRun;
using zkmedia::QtSettle;

using zktest::RunShell;

// The value Owner returns for message 11. SetUp puts it back to 1, so a test that sets 0 does not
// affect the next one.
u32 gOwnerAnswer = 1;
u32 gDrawMessages = 0;
// SetUp leaves this alone, so a test that stores a movie must set it to 1 itself before the call,
// or it would read an earlier store's result.
i32 gStored = 1;  // the result of the last store; 1 while none ended
// Callback that Open gives to each object. It keeps the result carried by message 3, counts
// message 11 and answers it with gOwnerAnswer, and returns 0 for other messages.
u32 Owner(ZK_QT_THING*, u32 message, u32, i32 result, void*, u32, u32) {
  if (message == 3) gStored = result;
  if (message == 11) {
    ++gDrawMessages;
    return gOwnerAnswer;
  }
  return 0;
}

// Fixture for tests that move one object between visual contexts. Open loads a movie, Apply
// installs a context and waits for it, and Box, Offscreen and Pixel then show where the picture
// landed. TearDown disposes the objects a test leaves open, so the tests do not do it themselves.
class QtContext : public zkmedia::MovieFolderTest {
 protected:
  static void SetUpTestSuite() {
    MovieFolderTest::SetUpTestSuite();
    // 160 x 120, the left half transparent; the file's video track is marked
    // for straight alpha (its vmhd graphics mode 0x100).
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i \"testsrc=size=160x120:rate=25:duration=2,format=argb,"
                       "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,80),0,255)'\" -c:v qtrle '" +
                       File("alpha.mov") + "' && ffmpeg -v error -y -f lavfi -i \"testsrc=size=16x12:rate=25:"
                       "duration=1,format=argb,geq=r=0:g=0:b=0:a=0\" -c:v qtrle '" + File("tiny.mov") +
                       "' && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v qtrle '" +
                       File("plain.mov") + "'"),
              0);
    // plain.mov is left out on purpose, as it serves as the movie without alpha.
    for (const char* name : {"alpha.mov", "tiny.mov"}) {
      std::fstream f(File(name), std::ios::in | std::ios::out | std::ios::binary);
      // The iterators read the stream's buffer directly and leave its state flags alone, so the
      // same stream can still seek and write afterwards.
      std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const size_t at = d.find("vmhd");
      ASSERT_NE(at, std::string::npos);
      // The search finds the atom's type. Four bytes of type and four of version and flags come
      // before the graphics mode, hence the 8. The mode is a big-endian 16-bit value, so 0x0100 is
      // written as 01 00, with an explicit length because of the zero byte.
      f.seekp(std::streamoff(at + 8));
      f.write("\x01\x00", 2);
    }
  }
  void SetUp() override {
    WindTest::SetUp();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    // A fixed start time makes the timed runs repeatable. The async system starts after the fake
    // clock is in place, and TearDown stops it before the real clock returns.
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
    _ZK_ASYNC_INIT();
    gOwnerAnswer = 1;
    gDrawMessages = 0;
    ZK_CORE_MSG_RING_CLEAR();
  }
  void TearDown() override {
    // Objects already being disposed are skipped so that none is disposed twice. The loop reads
    // t->next after the dispose call, so it counts on the object outliving that call and going
    // away later, while QtSettle runs.
    for (ZK_QT_THING* t = gZK_QT_LIST; t; t = t->next)
      if (!(t->request & ZK_QT_REQ_DISPOSING)) {
        ZK_QT_THING* p = t;
        ZK_QT_DISPOSE(&p, 0);
      }
    QtSettle([] { return gZK_QT_LIST == nullptr; });
    // With the last object gone, no element node and no full-screen window may remain. A leftover
    // here means that some context was not released.
    EXPECT_EQ(gZK_QT_LIST, nullptr);
    EXPECT_EQ(gZK_QT_ELEMS2MOV, nullptr);
    for (const ZK_QT_FS_ROW& row : gZK_QT_FSSTATE) EXPECT_EQ(row.window, nullptr);
    _ZK_ASYNC_KILL();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  // Returns an object that is ready for use: its movie exists, it is idle and its load request has
  // been served. The checks are EXPECTs because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  static ZK_QT_THING* Open(const char* name) {
    ZK_FSPEC l{};
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File(name).c_str(), &l), 1);
    ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(0, &l, Owner, 0);
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(QtSettle([t] { return t->movie && QtIdle(t) && !(t->request & ZK_QT_REQ_LOADED); }));
    return t;
  }
  // Sets property 5, the visual context, and runs the object until the change has been carried
  // out. A served request clears ZK_QT_REQ_CONTEXT, so a context that is meant to stay pending
  // cannot go through here.
  static void Apply(ZK_QT_THING* t, const ZK_QT_VISUAL_CONTEXT& c) {
    ZK_QT_SET_PROPERTY(t, 5, const_cast<ZK_QT_VISUAL_CONTEXT*>(&c), 0, 0);
    QtRun(t, 80);
    EXPECT_FALSE(t->request & ZK_QT_REQ_CONTEXT);
  }
  // The kinds used below are 1 for offscreen, 2 for leaving a window or screen, 3 for a window or
  // one of its elements, 4 for a platform window and 5 for a full screen.
  static ZK_QT_VISUAL_CONTEXT Context(u32 kind, u32 background = 0) {
    ZK_QT_VISUAL_CONTEXT c{};
    c.kind = kind;
    c.background = background;
    return c;
  }
  static MOVIE_RECT Box(ZK_QT_THING* t) { return MOVIE_MODEL_GET_BOX(t->movie); }
  // Waiting messages are worked off first so that they are in the ring when it is searched. Module
  // names are Pascal strings: byte 0 holds the length and the text starts at byte 1.
  static bool Reported(const char* module) {
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    for (u16 i = 0; i < n; ++i)
      if (std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]) == module) return true;
    return false;
  }
  // A pixel of the object's own offscreen context.
  static CV_RGB Offscreen(ZK_QT_THING* t, i32 h, i32 v) {
    CV_RGB c{};
    // A missing context fails the test here, and the black pixel returned instead keeps the caller
    // from following a null pointer.
    EXPECT_NE(t->vc->offscreen, nullptr);
    if (t->vc->offscreen) CV_GET_PIXEL(t->vc->offscreen->gworld, h, v, &c);
    return c;
  }
  // A picture block (size, frame, PNG) of one colour, made by ffmpeg.
  static void* Picture(const char* colour) {
    const std::string png = File(std::string(colour) + ".png");
    EXPECT_EQ(RunShell(std::string("ffmpeg -v error -y -f lavfi -i color=") + colour + ":s=8x8 -frames:v 1 '" + png +
                       "'"),
              0);
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The ten bytes are a size word left at 0 and then top 0, left 0, bottom 8 and right 8 as
    // big-endian words, matching the 8x8 PNG. The explicit length keeps the zero bytes from ending
    // the string.
    std::string block = std::string("\0\0\0\0\0\0\0\x08\0\x08", 10) + bytes;
    // The caller owns the copy and releases it with MEM_DISPOSE_PTR.
    return MEM_COPY_MEM(block.data(), u32(block.size()), MEM_FLAGS_DEFAULT);
  }
};

TEST_F(QtContext, AnElementLetterboxesTheMovieAndAHiddenWindowShowsNothing) {
  ZK_QT_THING* t = Open("plain.mov");
  ZKWIND* hidden = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(hidden, nullptr);
  ZK_QT_VISUAL_CONTEXT c = Context(3);
  c.window = hidden;
  Apply(t, c);
  // The window was never shown, so the movie's box shrinks to a single pixel and no element node
  // is made.
  EXPECT_EQ(Box(t).right, 1);
  EXPECT_EQ(Box(t).bottom, 1);
  EXPECT_EQ(gZK_QT_ELEMS2MOV, nullptr);

  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_VIEW_SET_SIZE(w->view, 400, 200, 0);
  ZK_WIND_SHOW(w);
  const Rect place{20, 20, 140, 260};  // 240 x 120: the 4:3 picture pillarboxed
  ASSERT_NE(ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 7, &place, 0, nullptr, 0), nullptr);
  c.window = w;
  c.element = 7;
  Apply(t, c);
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  const MOVIE_RECT b = Box(t);
  // The element is 120 high, so a 4:3 picture is 160 wide. That leaves 80 of the 240 pixels, 40 on
  // each side: left is 20 + 40 = 60 and right is 60 + 160 = 220.
  EXPECT_EQ(b.left, 60);
  EXPECT_EQ(b.right, 220);
  EXPECT_EQ(b.top, 20);
  EXPECT_EQ(b.bottom, 140);
  ZKELEMENT* e = Elem(w, 7);
  ASSERT_NE(gZK_QT_ELEMS2MOV, nullptr);
  EXPECT_EQ(gZK_QT_ELEMS2MOV->thing, t);
  EXPECT_EQ(e->hook, _ZK_QT_VISUAL_CONTEXT_ELEM_HOOK);
  // The owner is asked for the background: grey bars beside the picture.
  ZK_ELEMENT_DRAW(e);
  QtRun(t, 80);
  EXPECT_EQ(gDrawMessages, 1u);
  CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), File("element.png").c_str());
  // Column 30 lies in the left bar, which runs from 20 to 60, and (62, 22) lies just inside the
  // picture's top left corner. Comparing high bytes tests for a grey of 40 on a scale of 255.
  EXPECT_EQ(Pixel(w, 30, 80).red >> 8, 10240 >> 8);
  EXPECT_NE(Pixel(w, 62, 22).red >> 8, 10240 >> 8);
  // An owner that draws its own background is left to it.
  gOwnerAnswer = 0;
  // The preference is global, so it is switched on just around this call and cleared again below.
  gZK_QT_PREFS[0] = 1;
  EXPECT_EQ(_ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(e, 1, 0, 0, 0), 0u);
  EXPECT_TRUE(Reported("Custom Drawn Movie Background"));
  gZK_QT_PREFS[0] = 0;

  // Hit test, focus and layout.
  const auto point = [](i16 v, i16 h) { return uintptr_t(u32(u16(v)) << 16 | u16(h)); };
  // Points are packed with v in the high word and h in the low one. (30, 30) is in the grey bar,
  // not the picture, so the whole element takes the hit, while v = 150 is below its bottom edge at
  // 140.
  EXPECT_EQ(_ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(e, 8, 0, point(30, 30), 0), 1u);
  EXPECT_EQ(_ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(e, 8, 0, point(150, 30), 0), 0u);
  EXPECT_EQ(_ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(e, 3, 0, 0, 0), 1u);
  e->rect = Rect{0, 0, 60, 160};  // 160 x 60: letterboxed 80 wide
  // Message 20 lays the movie out again from the element's new rectangle without a new context
  // being applied. The focus rectangle reaches 2 pixels outside the element, hence -2 for a left
  // edge of 0.
  _ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(e, 20, 0, 0, 0);
  EXPECT_EQ(Box(t).left, 40);
  EXPECT_EQ(Box(t).right, 120);
  EXPECT_EQ(e->focusRect.left, -2);
  EXPECT_EQ(e->boundsRect.right, 160);

  // Another context removes the node.
  Apply(t, Context(2));
  EXPECT_EQ(gZK_QT_ELEMS2MOV, nullptr);
}

TEST_F(QtContext, AnElementDisposedBeforeItsMovieLetsGoOfIt) {
  ZK_QT_THING* t = Open("plain.mov");
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  const Rect place{0, 0, 60, 80};
  ASSERT_NE(ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 9, &place, 0, nullptr, 0), nullptr);
  ZK_QT_VISUAL_CONTEXT c = Context(3);
  c.window = w;
  c.element = 9;
  Apply(t, c);
  ASSERT_NE(gZK_QT_ELEMS2MOV, nullptr);
  // The element goes while the movie is still showing in it. Its node must leave the list at once,
  // and the movie is made inactive because it has nowhere left to draw.
  ZK_ELEMENT_KILL(w, Elem(w, 9));
  EXPECT_EQ(gZK_QT_ELEMS2MOV, nullptr);
  EXPECT_TRUE(Reported("Element Disposed Before Movie..."));
  EXPECT_EQ(t->movie->active, 0);
  // The object goes on and can be shown elsewhere.
  Apply(t, Context(1));
  EXPECT_NE(t->vc->offscreen, nullptr);
}

TEST_F(QtContext, ObjectsOnOneScreenShareItsFullScreen) {
  const PLAT_SCREEN_DESC screens[2] = {{640, 480, 32}, {320, 240, 32}};
  ASSERT_EQ(PLAT_SCREEN_CONFIGURE(screens, 2), 1);
  ZK_QT_THING* a = Open("plain.mov");
  ZK_QT_THING* b = Open("plain.mov");
  ZK_QT_VISUAL_CONTEXT c = Context(5);
  c.screen = 1;
  Apply(a, c);
  PLAT_WINDOW* fs = gZK_QT_FSSTATE[1].window;
  ASSERT_NE(fs, nullptr);
  // The second screen lies to the right of the first, so its content starts at 640, the first
  // screen's width.
  EXPECT_EQ(PLAT_WIN_CONTENT(fs).left, 640);
  Apply(b, c);
  EXPECT_EQ(gZK_QT_FSSTATE[1].window, fs);
  // The row counts the objects that use the window, not the times a context was applied.
  EXPECT_EQ(gZK_QT_FSSTATE[1].uses, 2);
  // Letterboxed into the 320 x 240 screen.
  EXPECT_EQ(Box(a).right, 320);
  EXPECT_EQ(Box(a).bottom, 240);
  ZK_QT_DO(a, 5, nullptr);
  QtRun(a, 80);
  EXPECT_EQ(PLAT_SCREEN_WRITE_PNG(1, File("screen1.png").c_str()), 1);
  CV_RGB px{};
  CV_GET_PIXEL(PLAT_WIN_PORT(fs), 100, 100, &px);
  EXPECT_GT(px.red | px.green | px.blue, 0);  // testsrc's picture, not the black of the window

  // Applying the same screen again counts the object once.
  Apply(a, c);
  // If the second application were counted too, the two releases below would leave the count at 1
  // and the window would never close.
  EXPECT_EQ(gZK_QT_FSSTATE[1].uses, 2);
  Apply(a, Context(2));
  EXPECT_EQ(gZK_QT_FSSTATE[1].window, fs);
  // The first object to leave lowers the count but keeps the window for the other one. The window
  // closes when the last user has gone.
  EXPECT_EQ(gZK_QT_FSSTATE[1].uses, 1);
  Apply(b, Context(2));
  EXPECT_EQ(gZK_QT_FSSTATE[1].window, nullptr);
  EXPECT_FALSE(PLAT_WIN_EXISTS(fs));

  // Screen 12 is the main screen.
  c.screen = 12;
  Apply(a, c);
  EXPECT_NE(gZK_QT_FSSTATE[0].window, nullptr);
  EXPECT_EQ(a->context.screen, 0u);
  EXPECT_EQ(PLAT_WIN_CONTENT(gZK_QT_FSSTATE[0].window).left, 0);
  Apply(a, Context(2));
  EXPECT_EQ(gZK_QT_FSSTATE[0].window, nullptr);
}

TEST_F(QtContext, APlatformWindowOrABadKindAsContext) {
  ZK_QT_THING* t = Open("plain.mov");
  // A kind it does not know, or a platform window context without a window,
  // stays pending.
  for (u32 kind : {0u, 4u, 6u}) {
    SCOPED_TRACE(kind);
    ZK_QT_VISUAL_CONTEXT c = Context(kind);
    // Apply is not used because it expects the request to be cleared. Each bad context takes the
    // place of the one before, and the valid one further down is still accepted.
    ZK_QT_SET_PROPERTY(t, 5, &c, 0, 0);
    QtRun(t, 80);
    EXPECT_TRUE(t->request & ZK_QT_REQ_CONTEXT);
  }
  PLAT_WINDOW* w = PLAT_WIN_NEW(PLAT_WDEF_PLAIN, 0, 0, 0, 320, 120);
  ASSERT_NE(w, nullptr);
  ZK_QT_VISUAL_CONTEXT c = Context(4);
  c.platformWindow = w;
  Apply(t, c);
  // 160 x 120 letterboxed into 320 x 120.
  EXPECT_EQ(Box(t).left, 80);
  EXPECT_EQ(Box(t).right, 240);
  EXPECT_EQ(Box(t).bottom, 120);
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  CV_RGB px{};
  CV_GET_PIXEL(PLAT_WIN_PORT(w), 160, 60, &px);
  EXPECT_GT(px.red | px.green | px.blue, 0);
  // The object leaves the window before the window is disposed, so that its context does not go on
  // pointing at it.
  Apply(t, Context(2));
  PLAT_WIN_DISPOSE(w);
}

TEST_F(QtContext, BackgroundsGoBehindAlphaMoviesOnly) {
  // A chess board behind the transparent left half; the right half is the movie.
  ZK_QT_THING* t = Open("alpha.mov");
  // This state comes from the graphics mode that SetUpTestSuite patched into the file. Without it
  // no background track would be made and the rest of the test would mean nothing.
  ASSERT_TRUE(t->state & ZK_QT_STATE_ALPHA);
  Apply(t, Context(1, ZK_QT_BG_CHESS));
  // The background is a track of the movie itself. The function returns its index, or -1 when
  // there is none.
  const i32 bg = _ZK_QT_BG_TRACK(t->movie);
  ASSERT_GE(bg, 0);
  EXPECT_EQ(t->movie->tracks[size_t(bg)].media.descs[0].format, FOURCC("rle "));
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  CV_WRITE_PNG(t->vc->offscreen->gworld, File("chess.png").c_str());
  // Squares of 160 / 20 = 8 pixels, white first.
  EXPECT_EQ(Offscreen(t, 4, 4).red, 65535);
  // Column 12 is in square 1 and row 4 in square 0, an odd sum, so black. At (12, 12) the sum is
  // 2, so white. Both points lie left of column 80, where the movie is transparent.
  EXPECT_EQ(Offscreen(t, 12, 4).red, 0);
  EXPECT_EQ(Offscreen(t, 12, 12).red, 65535);
  const std::vector<u8> board = t->vc->bgData;
  // Stored, the background's sample is written into the file with the rest.
  ZK_FSPEC out{};
  ASSERT_EQ(FT_FSSpec_FROM_POSIX(File("stored.mov").c_str(), &out), 1);
  gStored = 1;
  // The return value says that the store has begun. Its outcome arrives later through message 3 in
  // Owner, so the test waits for gStored to change.
  EXPECT_EQ(ZK_QT_STORE(t, 0, &out), 1);
  EXPECT_TRUE(QtSettle([] { return gStored != 1; }));
  EXPECT_EQ(gStored, 0);
  // Two seconds at 25 frames per second give the movie's 50 frames. The background is a single
  // sample in a second video track.
  EXPECT_EQ(zktest::Capture("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                            File("stored.mov") + "'"),
            "qtrle,50\nqtrle,1\n");
  const std::string stored = zktest::Capture("ffmpeg -v error -i '" + File("stored.mov") +
                                             "' -map 0:v:1 -frames:v 1 -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(stored.size(), size_t(160 * 120));
  // Grey output has one byte per pixel and no padding, so pixel (h, v) is at v * 160 + h. These
  // are two of the squares checked offscreen above.
  EXPECT_EQ(u8(stored[4 * 160 + 4]), 255);
  EXPECT_EQ(u8(stored[4 * 160 + 12]), 0);

  // The same background is kept; a new context of other kind re-renders.
  Apply(t, Context(1, ZK_QT_BG_CHESS));
  EXPECT_EQ(t->vc->bgData, board);
  Apply(t, Context(1, ZK_QT_BG_WHITE));
  EXPECT_NE(t->vc->bgData, board);
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  EXPECT_EQ(Offscreen(t, 12, 4).red, 65535);
  // The new background goes into the existing track, so changing it does not pile up tracks.
  EXPECT_EQ(_ZK_QT_BG_TRACK(t->movie), bg);

  // A picture background: a new picture renders a new background; kind 0
  // with the same picture removes the track.
  void* red = Picture("red");
  void* blue = Picture("blue");
  ZK_QT_VISUAL_CONTEXT p = Context(1, ZK_QT_BG_PICTURE);
  p.picture = red;
  Apply(t, p);
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  // The point is transparent in the movie and outside the picture's own 8x8 frame, so this also
  // shows that the picture covers more of the box than that frame.
  EXPECT_GT(Offscreen(t, 10, 10).red, 60000);
  EXPECT_LT(Offscreen(t, 10, 10).blue, 5000);
  p.picture = blue;
  Apply(t, p);
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  EXPECT_LT(Offscreen(t, 10, 10).red, 5000);
  EXPECT_GT(Offscreen(t, 10, 10).blue, 60000);
  p.background = 0;
  Apply(t, p);
  EXPECT_EQ(_ZK_QT_BG_TRACK(t->movie), -1);
  EXPECT_TRUE(t->vc->bgData.empty());

  // A movie without alpha never gets one.
  ZK_QT_THING* plain = Open("plain.mov");
  EXPECT_FALSE(plain->state & ZK_QT_STATE_ALPHA);
  Apply(plain, Context(1, ZK_QT_BG_CHESS));
  EXPECT_EQ(_ZK_QT_BG_TRACK(plain->movie), -1);
  MEM_DISPOSE_PTR(&red);
  MEM_DISPOSE_PTR(&blue);
}

TEST_F(QtContext, BackgroundPicturesByKind) {
  struct Case {
    u32 kind;
    i32 width;
    bool picture, made;
  } cases[] = {
      {ZK_QT_BG_NONE, 32, false, false}, {ZK_QT_BG_BLACK, 32, false, true},  {ZK_QT_BG_WHITE, 32, false, true},
      {ZK_QT_BG_CHESS, 32, false, true}, {ZK_QT_BG_CHESS, 10, false, true},  {ZK_QT_BG_BARS, 70, false, true},
      {ZK_QT_BG_PICTURE, 32, false, false}, {ZK_QT_BG_PICTURE, 32, true, true}, {6, 32, false, false},
  };
  void* pic = Picture("green");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.width);
    std::vector<u8> desc, data;
    // The function returns 1 and fills both vectors when it makes a background. It returns 0 for
    // the none kind, for a picture kind without a picture and for a kind it does not know.
    EXPECT_EQ(_ZK_QT_CREATE_BG_MEDIA(c.kind, c.picture ? pic : nullptr, c.width, 12, &desc, &data),
              c.made ? 1 : 0);
    if (!c.made) continue;
    // A QuickTime image description without extensions is 86 bytes long. The codec type is at
    // offset 4 and the width, a big-endian word, at offset 32.
    ASSERT_EQ(desc.size(), 86u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&desc[4]), 4), "rle ");
    EXPECT_EQ(desc[32] << 8 | desc[33], c.width);
    EXPECT_FALSE(data.empty());
  }
  MEM_DISPOSE_PTR(&pic);
  // A box narrower than 20 pixels still gets a board of 1-pixel squares.
  ZK_QT_THING* t = Open("tiny.mov");
  Apply(t, Context(1, ZK_QT_BG_CHESS));
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 80);
  // tiny.mov is 16 wide, and 16 / 20 is 0 in whole numbers, so the square size has to be raised to
  // 1. Neighbouring pixels then alternate.
  EXPECT_EQ(Offscreen(t, 0, 0).red, 65535);
  EXPECT_EQ(Offscreen(t, 1, 0).red, 0);
  EXPECT_EQ(Offscreen(t, 1, 1).red, 65535);
}

// The starting values mark a request that has not completed: message 0 is not the completion's 15,
// and status 1 is neither the 0 of success nor the -1 of a timeout.
struct Done {
  u32 message = 0;
  i32 status = 1;
  u32 user = 0;
};
Done gDone;
void Completed(ZK_QT_THING*, u32 message, i32 status, u32 user) { gDone = Done{message, status, user}; }

TEST_F(QtContext, FrameDrawRequestsAreServedOrTimeOut) {
  ZK_QT_THING* t = Open("plain.mov");
  Apply(t, Context(1));
  ZK_QT_SET_PROPERTY(t, 2, nullptr, 1, 0);
  ZK_QT_GDI* dst = ZK_QT_GDI_NEW(nullptr, 80, 60, 6, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
  ASSERT_NE(dst, nullptr);
  auto* r = new ZK_QT_FRAME_DRAW_REQUEST;
  r->completion = Completed;
  r->userWord = 7;
  r->destination = &dst->gdi;
  r->topLeft = ZK_QT_GDI_POINT(0, 0);
  // Points are given as v, then h, so (60, 80) is the bottom right corner of the 80 x 60
  // destination.
  r->bottomRight = ZK_QT_GDI_POINT(60, 80);
  r->time = SMPTE_FRAMES2TIME(10);
  // The request is put straight at the head of the object's list, replacing what was there, so an
  // earlier request must have completed first. The test does not use or delete it after this.
  t->vc->requests = r;
  QtRun(t, 400);
  EXPECT_EQ(gDone.message, 15u);
  EXPECT_EQ(gDone.status, 0);
  EXPECT_EQ(gDone.user, 7u);
  // Serving the request leaves the object at the requested frame, 10, which is 0.4 s into the
  // movie.
  EXPECT_EQ(SMPTE_TIME2FRAMES(&t->position), 10u);
  CV_WRITE_PNG(dst->gworld, File("frame.png").c_str());
  CV_RGB px{};
  CV_GET_PIXEL(dst->gworld, 25, 25, &px);
  EXPECT_GT(px.red | px.green | px.blue, 0);

  // A time the movie never shows (past its end) completes with -1 after 5 s.
  gDone = Done{};
  r = new ZK_QT_FRAME_DRAW_REQUEST;
  r->completion = Completed;
  // 1500 frames are 60 s, while the movie lasts 2 s.
  r->time = SMPTE_FRAMES2TIME(25 * 60);
  t->vc->requests = r;
  // The two runs bracket the limit: after 4000 ms nothing may have completed, and after 5200 ms
  // the request must have failed.
  QtRun(t, 4000);
  EXPECT_EQ(gDone.message, 0u);
  QtRun(t, 1200);
  EXPECT_EQ(gDone.message, 15u);
  EXPECT_EQ(gDone.status, -1);
  ZK_QT_GDI_DISPOSE(&dst->gdi);
}

}  // namespace
