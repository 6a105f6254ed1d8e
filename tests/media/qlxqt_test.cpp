// Device type 2, the movie player, in the player layer: clips are movie
// objects of ffmpeg-made movies, shown in the stage window on the headless
// window manager; the fake clock runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/av_clip.h"
#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/qt/qt.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/wind_fixture.h"
#include "qtthing_support.h"
#include "media/qlxqt/qlxqt.h"
#include "media/qtthing/qtthing.h"
#include "media/qtthing/qtthing_context.h"
#include "platform/clock/clock.h"
#include "platform/movie/play.h"
#include "platform/sound/sound.h"
#include "player/qlx/qlx.h"

namespace {

using zktest::RunShell;

// Drives one type-2 player device through its whole life. The fixture registers the driver,
// creates and opens the device under this id, and the tests send it commands through QLX_CONTROL
// or call its hooks directly. Nothing moves by itself: Pass runs the async tasks, the movie idle
// and the player idle once, Settle repeats passes until a condition holds, and Run also moves the
// fake clock. Completions and socket registrations land in file-wide vectors, which SetUp empties
// so that a test sees only its own entries.
constexpr u32 kId = 2;

// One delivered completion. The answer bytes are copied, so a test can still read them after the
// callback has returned.
struct Done {
  i32 result;
  u16 command;
  std::vector<u8> data;
};
std::vector<Done> gDone;
// A null pointer or a size of 0 leaves the data empty, so a test can tell by the vector's size
// whether an answer came.
void Completion(u32, i32 result, u16 command, u32, void* data, u32 size, u32) {
  Done d{result, command, {}};
  if (data && size) d.data.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
  gDone.push_back(d);
}

// The test's socket table: what the adapter registered and unregistered.
struct Registered {
  std::string name;
  // The owner is read at the QLX_QT_SOCK_CLASS offset; the QLX_QT_SOCK_OWNER offset fills the four
  // words below instead.
  u32 kind, owner, direction, mode;
  // As the socket test checks them: device id, clip reference, track word and property number.
  u32 words[4];
  u32 size;
  QLX_QT_SOCKET_HOOK hook;
  uintptr_t user;
};
std::vector<Registered> gSockets;
int gUnregistered = 0;
// Stands in for the router's register call. It treats the descriptor as raw bytes and copies the
// fields out by offset, so the record does not depend on the descriptor afterwards.
GVR_SOCKET* Register(GVR_ROUTER*, i32 direction, i32 mode, const GVR_SOCKET_DESC* desc, u32, QLX_QT_SOCKET_HOOK hook,
                     uintptr_t user) {
  const u8* d = reinterpret_cast<const u8*>(desc);
  // The name is a counted string: byte 0 holds the length and the text starts at byte 1, with no
  // terminator needed.
  Registered r{std::string(reinterpret_cast<const char*>(d + 1), d[0]), 0, 0, u32(direction), u32(mode), {}, 0,
               hook, user};
  std::memcpy(&r.kind, d + QLX_QT_SOCK_KIND, 4);
  std::memcpy(&r.owner, d + QLX_QT_SOCK_CLASS, 4);
  std::memcpy(r.words, d + QLX_QT_SOCK_OWNER, 16);
  std::memcpy(&r.size, d + QLX_QT_SOCK_SIZE, 4);
  gSockets.push_back(r);
  // The new count serves as the socket pointer: 1 for the first, 6 for the sixth. It is never
  // null, and nothing here may dereference it.
  return reinterpret_cast<GVR_SOCKET*>(gSockets.size());
}
// Only counts and clears the caller's pointer. The entry stays in gSockets, so indexes into the
// vector remain valid after a clip closes.
u8 Unregister(GVR_SOCKET** s) {
  ++gUnregistered;
  *s = nullptr;
  return 1;
}

class QlxMovie : public zkmedia::MovieFolderTest {
 protected:
  // Runs once before the suite's first test, so the tests share the same files and must not change
  // them.
  static void SetUpTestSuite() {
    MovieFolderTest::SetUpTestSuite();
    // 4 s at 25 fps with two sound tracks; 1 s with eleven; a file that is
    // no movie.
    const std::string v = "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v qtrle ";
    const std::string a = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:a pcm_s16le ";
    std::string eleven = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25:duration=1 -f lavfi -i "
                         "sine=sample_rate=48000:duration=1 -map 0:v";
    // Eleven tracks at three sockets each would need 33 sockets, just over the limit of 30 that
    // the socket test checks.
    for (int i = 0; i < 11; ++i) eleven += " -map 1:a";
    // The commands are joined with &&, so the shell returns 0 only when both movies and the broken
    // file were written.
    ASSERT_EQ(RunShell("ffmpeg -v error -y " + v + a + "-map 0:v -map 1:a -map 1:a '" + File("two.mov") + "' && " +
                       eleven + " -c:v qtrle -c:a pcm_s16le '" + File("eleven.mov") + "' && echo nothing > '" +
                       File("broken.mov") + "'"),
              0);
  }
  // The order matters: the time format and the fake clock are set before the layers start, and the
  // driver is registered before QLX_INIT and before a device of its type is created and opened.
  void SetUp() override {
    WindTest::SetUp();
    // At 25 fps a frame lasts 40 ms, the step Run uses, and the 4 s movie has 100 frames. The
    // expected positions in the tests all count on this.
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
    _ZK_ASYNC_INIT();
    // The movies' sound goes into a file, never to the host's output.
    ASSERT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
    QT_INIT();
    gDone.clear();
    gSockets.clear();
    gUnregistered = 0;
    gQLXDEVID = 0;
    _QLX_DEV_QT_REGISTER();
    ASSERT_EQ(QLX_INIT(0), 1u);
    DEVSETUP s{};
    s.type = 2;
    s.id = kId;
    // A counted string again: the length byte 5 and five letters make the 6 bytes copied. The
    // socket names later start with this device name.
    std::memcpy(s.name, "\x05Movie", 6);
    dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(_QLX_DEV_OPEN(dev), 1);
    ASSERT_TRUE(dev->driverOpen);
  }
  // The player goes first, while the async layer still runs, because Settle needs its tasks to
  // finish the disposed movie objects. Only when the list is empty may the async layer, the sound
  // and the fake clock be taken down.
  void TearDown() override {
    QLX_KILL();
    // The objects the kill disposed finish on their workers.
    Settle([] { return gZK_QT_LIST == nullptr; });
    EXPECT_EQ(gZK_QT_LIST, nullptr);
    // Takes the socket calls away again, so a following test starts without a router. The first
    // test's socket count of 0 depends on that.
    QLX_QT_SET_SOCKET_CALLS(nullptr);
    QLX_REGISTER_DRIVER(2, nullptr);
    _ZK_ASYNC_KILL();
    SND_RESET();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }

  QLX_DEV* dev = nullptr;

  static void Pass() {
    _ZK_ASYNC_TASKS(0);
    _ZK_QT_IDLE(0);
    _QLX_IDLE(0);
  }
  // Passes until the condition holds, the movie workers running between them.
  static bool Settle(const std::function<bool()>& done) {
    // Gives up after 3000 passes. The first 101 only yield, the rest also sleep 1 ms each, so a
    // condition that never holds costs about three seconds of real time, not a hang.
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      Pass();
      std::this_thread::yield();
      if (i > 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more, because the last pass may have been the one that met the condition.
    return done();
  }
  // The fake clock moves on by ms, with passes every 40 ms.
  static void Run(int ms) {
    // Run(200) makes 5 steps, which is 5 frames at 25 fps. A time that is no multiple of 40 is
    // rounded up: 50 gives 2 steps, or 80 ms. The 20 passes before each step let the workers catch
    // up with the present clock value.
    for (int at = 0; at < ms; at += 40) {
      for (int i = 0; i < 20; ++i) {
        Pass();
        std::this_thread::yield();
      }
      PLAT_CLOCK_FAKE_ADVANCE(40000);
    }
    // The clock now stands still, and the wait ends only when no movie object has active, queued
    // or finished but uncollected work. Checks after Run therefore read a state at rest.
    Settle([] {
      for (ZK_QT_THING* t = gZK_QT_LIST; t; t = t->next) {
        // The three fields are read together inside the object's critical section, which is left
        // before the early return so that the return cannot leave it locked.
        ZK_ASYNC_CRITSECT_ENTER(t->cs);
        const bool busy = t->activeTasks || t->queued || t->done;
        ZK_ASYNC_CRITSECT_LEAVE(t->cs);
        if (busy) return false;
      }
      return true;
    });
    // One last pass lets the player's idle take over what the movie objects reached while
    // settling.
    Pass();
  }
  // A command and its completion; the result (1 when none came).
  i32 Cmd(u16 command, u32 clipRef = 0, const void* argument = nullptr) {
    // The wait is for the count to grow, and the newest entry is taken as the answer. So only one
    // command may be outstanding when Cmd is used.
    const size_t before = gDone.size();
    EXPECT_TRUE(QLX_CONTROL(kId, command, clipRef, argument, nullptr, Completion, 0)) << command;
    EXPECT_TRUE(Settle([&] { return gDone.size() > before; })) << command;
    // 1 differs from the 0 of a successful command, so a missing completion fails the caller's
    // check too.
    return gDone.size() > before ? gDone.back().result : 1;
  }
  CLIPSPEC FileClip(const std::string& name) {
    ZK_FSPEC l{};
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(File(name).c_str(), &l));
    CLIPSPEC c{};
    EXPECT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&l, &c));
    return c;
  }
  // Opens a clip: its reference, 0 when the open failed.
  u32 Open(const std::string& name) {
    // A successful open answers with a CLIPSPEC, kept in opened because its identity word is the
    // handle by which other tests find the movie.
    CLIPSPEC c = FileClip(name);
    if (Cmd(QLX_CMD_OPEN_PLAY, 0, &c) != 0) return 0;
    CLIPSPEC back{};
    EXPECT_EQ(gDone.back().data.size(), sizeof back);
    // Copied only when the size matches exactly, so a short answer fails the check above without
    // reading past its end.
    if (gDone.back().data.size() == sizeof back) std::memcpy(&back, gDone.back().data.data(), sizeof back);
    opened = back;
    // Relies on new clips being added at the end of the device's list.
    return dev->clips ? LastClip()->ref : 0;
  }
  // Returns null when the device has no clip, so callers make sure that an open succeeded before
  // they use the result.
  QLX_OPENCLIP* LastClip() {
    QLX_OPENCLIP* c = dev->clips;
    while (c && c->next) c = c->next;
    return c;
  }
  static QLX_QT_CLIP* Record(QLX_OPENCLIP* c) { return static_cast<QLX_QT_CLIP*>(c->driverPtr); }
  // Sends the property with clip reference 0, to the device and not to a clip, so it works before
  // any clip is open.
  i32 Property(u32 tag, f32 value, u32 word = 0) {
    PROP p{};
    p.tag = tag;
    p.value48 = value;
    p.word = word;
    return Cmd(QLX_CMD_PROPERTY, 0, &p);
  }
  // Command 27 with a PROP in a memory block.
  i32 Properties(u32 clipRef, u32 tag, u32 word) {
    auto* p = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), MEM_FLAGS_DEFAULT));
    p->tag = tag;
    p->word = word;
    const i32 r = Cmd(QLX_CMD_PROPERTIES, clipRef, p);
    // Cmd has waited for the completion by now, so the block lived as long as the command that
    // used it.
    MEM_DISPOSE_PTR(&p);
    return r;
  }
  SMPTERec Position() const { return dev->status.position; }
  // The position as a frame count: one second and 5 frames give 30.
  u32 Frames() const {
    SMPTERec p = dev->status.position;
    return SMPTE_TIME2FRAMES(&p);
  }
  // The level sits in the upper 16 bits of the status word; a word of 0x00640000 reads as 100.
  u16 Level() const { return u16(dev->status.driverWord40 >> 16); }
  QLX_QT_DRIVER* Driver() const { return static_cast<QLX_QT_DRIVER*>(dev->driverState); }

  CLIPSPEC opened{};
};

TEST_F(QlxMovie, DescribesItselfAndOpensIntoTheStageWindow) {
  EXPECT_EQ(dev->desc.kindFlags, 0x1200u);
  EXPECT_EQ(dev->desc.capabilities, 0x187E7u);
  EXPECT_EQ(dev->desc.maxPlayClips, 20);
  EXPECT_EQ(dev->desc.formats[0], FOURCC("MooV"));
  EXPECT_EQ(dev->desc.formats[4], FOURCC("m4a "));
  // A zero entry ends the format list, so exactly five formats are offered.
  EXPECT_EQ(dev->desc.formats[5], 0u);
  EXPECT_EQ(STR_COMPARE(dev->desc.shownName, PStr("QuickTime Movie Player V2")), 0);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&dev->setup.timing.playLatency), 1u);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&dev->setup.timing.stillLatency), 1u);
  EXPECT_EQ(Level(), 100);

  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  EXPECT_EQ(dev->currentClipRef, ref);
  // The out point is the frame after the last one: 4 s at 25 fps gives 100, while the last frame
  // that can be shown is 99.
  EXPECT_EQ(SMPTE_TIME2FRAMES(&LastClip()->out), 100u);
  EXPECT_EQ(dev->status.playClipCount, 1);
  // A changed setup leaves the driver open with its clip.
  EXPECT_EQ(dev->main(dev, QLX_MAIN_RESTART, &dev->setup), 1u);
  EXPECT_NE(Record(LastClip()), nullptr);
  ZKWIND* stage = Driver()->stage;
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->classId, FOURCC("qtst"));
  // The movie draws into the stage's element 2.
  ZK_QT_THING* t = Record(LastClip())->thing;
  Run(200);
  EXPECT_EQ(t->context.kind, 3u);
  EXPECT_EQ(t->context.window, stage);
  EXPECT_EQ(t->context.element, 2u);
  // Byte 72 of the answer is the movie as a handle.
  MOVIE_MODEL* movie = nullptr;
  // Property 6 gives the movie itself, to compare with what the handle in the open answer resolves
  // to.
  ASSERT_TRUE(ZK_QT_GET_PROPERTY(t, 6, &movie));
  EXPECT_EQ(QLX_HANDLE_GET(opened.identity, QLX_HK_MOVIE), movie);
  // No socket without the routing layer's calls.
  EXPECT_EQ(Record(LastClip())->socketCount, 0);
}

TEST_F(QlxMovie, PlaysAtTheNormalRateOrShuttlesAtOthers) {
  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  const struct {
    f32 speed;
    i32 rate;
    u32 bit, notBit;
  } cases[] = {{100, 0x10000, QLX_ST_PLAYING, QLX_ST_SHUTTLING}, {50, 0x8000, QLX_ST_SHUTTLING, QLX_ST_PLAYING}};
  // Rates are 16.16 fixed point: speed 100 becomes 0x10000, or 1.0, and speed 50 becomes 0x8000,
  // or 0.5.
  ZK_QT_THING* t = Record(LastClip())->thing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    f32 speed = c.speed;
    ASSERT_EQ(Cmd(QLX_CMD_PLAY, ref, &speed), 0);
    Run(400);
    EXPECT_NEAR(t->rate, c.rate, 1);
    EXPECT_TRUE(dev->status.status & c.bit);
    EXPECT_FALSE(dev->status.status & c.notBit);
    EXPECT_FALSE(dev->status.status & QLX_ST_STILL);
    // Taken after the first run, so the time playback needs to get going does not count in the
    // measured distance.
    const u32 at = Frames();
    Run(400);
    // 400 ms hold 10 frames at full rate and 5 at half rate. The tolerance of 2 allows for where
    // in a frame the two readings fall.
    EXPECT_NEAR(double(Frames() - at), 10.0 * c.rate / 0x10000, 2.0);
    ASSERT_EQ(Cmd(QLX_CMD_STILL, ref), 0);
    Run(200);
    EXPECT_TRUE(dev->status.status & QLX_ST_STILL);
    EXPECT_FALSE(dev->status.status & (QLX_ST_PLAYING | QLX_ST_SHUTTLING));
  }
}

TEST_F(QlxMovie, StepsGoToAndRewindWithinTheMovie) {
  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  CLIPSELECTION to{};
  to.flags = QLX_SEL_POSITION;
  to.position = SMPTE_MAKE(0, 0, 0, 5);
  ASSERT_EQ(Cmd(QLX_CMD_GOTO, ref, &to), 0);
  Run(200);
  EXPECT_EQ(Position(), SMPTE_MAKE(0, 0, 0, 5));
  const struct {
    i16 count;
    SMPTERec expect;
  } steps[] = {{-10, SMPTE_MAKE(0, 0, 0, 0)}, {30, SMPTE_MAKE(0, 0, 1, 5)}, {-1, SMPTE_MAKE(0, 0, 1, 4)}};
  // Each step starts where the one before ended, so the order of the cases matters. From frame 5,
  // -10 would give -5 and stops at 0; +30 then gives 1 s 5 frames, and -1 gives 1 s 4 frames.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.count);
    i16 count = s.count;
    ASSERT_EQ(Cmd(QLX_CMD_STEP, ref, &count), 0);
    Run(200);
    EXPECT_EQ(Position(), s.expect);
  }
  ASSERT_EQ(Cmd(QLX_CMD_FFD, ref), 0);
  Run(200);
  // Fast forward lands on the last frame, 99, not on the out point of 100.
  EXPECT_EQ(Frames(), 99u);
  ASSERT_EQ(Cmd(QLX_CMD_REW, ref), 0);
  Run(200);
  EXPECT_EQ(Position(), SMPTE_MAKE(0, 0, 0, 0));
}

// A clip with a selection opens at its in point.
TEST_F(QlxMovie, AClipWithASelectionOpensAtItsInPoint) {
  // Built by hand and not through Open, which makes its own spec without a selection.
  CLIPSPEC c = FileClip("two.mov");
  // The flag marks the selection as valid; the in point set below is frame 60, well away from the
  // default start.
  c.flags |= QLX_CLIP_SELECTION;
  c.selection.in = SMPTE_MAKE(0, 0, 2, 10);
  ASSERT_EQ(Cmd(QLX_CMD_OPEN_PLAY, 0, &c), 0);
  Run(200);
  EXPECT_EQ(Position(), SMPTE_MAKE(0, 0, 2, 10));
}

TEST_F(QlxMovie, ASecondClipBecomesCurrentOnlyWhenACommandNamesIt) {
  const u32 first = Open("two.mov");
  const u32 second = Open("eleven.mov");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Opening adds the second clip to the count but leaves the first one current.
  EXPECT_EQ(dev->currentClipRef, first);
  EXPECT_EQ(dev->status.playClipCount, 2);
  Run(200);
  EXPECT_EQ(dev->status.out, SMPTE_MAKE(0, 0, 4, 0));  // the first clip's duration
  // No speed is passed here, and the clip must still play at the normal rate, as the PLAYING bit
  // shows.
  ASSERT_EQ(Cmd(QLX_CMD_PLAY, first), 0);
  Run(200);
  ASSERT_TRUE(dev->status.status & QLX_ST_PLAYING);
  // Play on the second clip stops the first.
  ASSERT_EQ(Cmd(QLX_CMD_PLAY, second), 0);
  EXPECT_EQ(dev->currentClipRef, second);
  Run(400);
  QLX_OPENCLIP* c1 = dev->clips;
  // The first clip stays open, but its timebase stands still. The status now describes the second
  // clip, whose out point is 1 s instead of 4 s.
  EXPECT_EQ(MOVIE_TIMEBASE_GET_RATE(Record(c1)->thing->movie), 0);
  EXPECT_EQ(dev->status.out, SMPTE_MAKE(0, 0, 1, 0));
}

TEST_F(QlxMovie, PropertiesSetLevelsAndResolveTheirWordsThroughTheHandleTable) {
  // Level: above 200 ignored, negative as 0.
  const struct {
    f32 value;
    // The cases run in order on a device that starts at 100. The first two must leave that 100
    // alone, so they come before the ones that change it; NaN counts as a value to ignore, too.
    u16 level;
  } levels[] = {{250, 100}, {NAN, 100}, {-5, 0}, {80, 80}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.value);
    ASSERT_EQ(Property(FOURCC("VOLU"), l.value), 0);
    EXPECT_EQ(Level(), l.level);
  }
  // 'WIND': a word that finds no window here (another host's) changes
  // nothing; a window of this host is taken, and 0 lets it go.
  ZKWIND* pane = Make(501, 0x4049);
  ASSERT_NE(pane, nullptr);
  // A property word has only 32 bits, so a window travels as a handle of the table and not as a
  // pointer.
  const u32 handle = QLX_HANDLE_NEW(pane, QLX_HK_WINDOW);
  ASSERT_EQ(Property(FOURCC("WIND"), 2, 0x00030007), 0);
  EXPECT_EQ(Driver()->target, 0u);
  EXPECT_EQ(Driver()->noElement, 1);
  ASSERT_EQ(Property(FOURCC("WIND"), 2, handle), 0);
  EXPECT_EQ(Driver()->target, handle);
  EXPECT_EQ(Driver()->elementIndex, 2);
  // Without a clip the element says the player is ready: dark grey.
  const Rect two = Elem(pane, 2)->rect;
  // One pixel inside the corner, to miss the element's edge. The shift keeps the top byte of a
  // 16-bit colour channel.
  const CV_RGB ready = Pixel(pane, i16(two.left + 1), i16(two.top + 1));
  EXPECT_EQ(ready.red >> 8, 40);
  EXPECT_EQ(ready.blue >> 8, 40);
  // Sent again now that a valid target is set: an unknown word must not drop that target.
  ASSERT_EQ(Property(FOURCC("WIND"), 2, 0x00030007), 0);
  EXPECT_EQ(Driver()->target, handle);

  // An open clip draws into the pane's element, with no stage window made.
  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  EXPECT_EQ(Driver()->stage, nullptr);
  ZK_QT_THING* t = Record(LastClip())->thing;
  Run(200);
  EXPECT_EQ(t->context.window, pane);
  EXPECT_EQ(t->context.element, 2u);

  // 'FSPC' and 'PBOX' write only into a memory block of this host's table
  // that is large enough.
  u8* small = static_cast<u8*>(MEM_NEW_PTR(8, MEM_FLAGS_DEFAULT));
  u8* location = static_cast<u8*>(MEM_NEW_PTR(sizeof(ZK_FSPEC), MEM_FLAGS_DEFAULT));
  const u32 smallHandle = QLX_HANDLE_NEW(small, QLX_HK_MEMBUF), locationHandle = QLX_HANDLE_NEW(location, QLX_HK_MEMBUF);
  ASSERT_EQ(Properties(ref, FOURCC("FSPC"), smallHandle), 0);
  EXPECT_EQ(small[6], 0);
  ASSERT_EQ(Properties(ref, FOURCC("FSPC"), locationHandle), 0);
  ZK_FSPEC back{};
  std::memcpy(&back, location, sizeof back);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.name + 1), back.name[0]), "two.mov");
  ASSERT_EQ(Properties(ref, FOURCC("PBOX"), smallHandle), 0);
  i16 box[4];
  std::memcpy(box, small, 8);
  // The third value is the bottom and the fourth the right edge, matching the 160 by 120 test
  // picture.
  EXPECT_EQ(box[2], 120);
  EXPECT_EQ(box[3], 160);
  // The low half of a real address is not a handle. The command still answers 0, as other words
  // that find nothing do.
  ASSERT_EQ(Properties(ref, FOURCC("PBOX"), reinterpret_cast<uintptr_t>(small) & 0xFFFFFFFF), 0);  // an address
  // The handles go before the memory, so no entry of the table points at a disposed block.
  QLX_HANDLE_FREE(smallHandle);
  QLX_HANDLE_FREE(locationHandle);
  MEM_DISPOSE_PTR(&small);
  MEM_DISPOSE_PTR(&location);

  // 'BACK' above 5 takes over a picture of the table; a stale word changes
  // nothing.
  void* picture = GETPICTURE(2000);
  ASSERT_NE(picture, nullptr);
  const u32 pictureHandle = QLX_HANDLE_NEW(picture, QLX_HK_PICTURE);
  ASSERT_EQ(Property(FOURCC("BACK"), 0, pictureHandle), 0);
  // The driver holds the picture itself now and the handle is gone from the table. That is why
  // sending the same word once more finds nothing and leaves the picture in place.
  EXPECT_EQ(Driver()->picture, picture);
  EXPECT_EQ(Driver()->background, 5u);
  EXPECT_EQ(QLX_HANDLE_GET(pictureHandle, QLX_HK_PICTURE), nullptr);
  ASSERT_EQ(Property(FOURCC("BACK"), 0, pictureHandle), 0);
  EXPECT_EQ(Driver()->picture, picture);
  Run(200);
  EXPECT_EQ(t->context.background, 5u);
  EXPECT_EQ(t->context.picture, picture);
  // Values up to 5 are plain background numbers, and choosing one lets the picture go.
  ASSERT_EQ(Property(FOURCC("BACK"), 0, 3), 0);
  EXPECT_EQ(Driver()->picture, nullptr);
  EXPECT_EQ(Driver()->background, 3u);

  // 'FULL' moves the movie to screen n, 0 back into the element.
  ASSERT_EQ(Property(FOURCC("FULL"), 1), 0);
  Run(200);
  EXPECT_EQ(t->context.kind, 5u);
  EXPECT_EQ(t->context.screen, 0u);
  ASSERT_EQ(Property(FOURCC("FULL"), -3), 0);
  Run(200);
  EXPECT_EQ(t->context.kind, 3u);
  QLX_HANDLE_FREE(handle);
}

TEST_F(QlxMovie, SoundTracksBecomeSocketsWhenTheRouterIsThere) {
  const QLX_QT_SOCKET_CALLS calls{Register, Unregister, 328};
  // Must be set before the clip opens, since the sockets are registered while it opens. The 328 is
  // also the size of the descriptor built by hand below.
  QLX_QT_SET_SOCKET_CALLS(&calls);
  const u32 two = Open("two.mov");
  ASSERT_NE(two, 0u);
  ASSERT_EQ(gSockets.size(), 6u);
  const struct {
    const char* suffix;
    u32 direction, mode, kind, property;
  } kinds[] = {{".vu", 1, 3, FOURCC("stvu"), 9}, {".volume", 2, 0, FOURCC("SLEV"), 7},
               {".panorama", 2, 0, FOURCC("SLEV"), 8}};
  ZK_QT_THING* t = Record(LastClip())->thing;
  for (size_t i = 0; i < 6; ++i) {
    const Registered& s = gSockets[i];
    // Sockets come in groups of three per track: i % 3 picks the kind and i / 3 the track. Entry 4
    // is thus the volume of the second track, with track word 0x20002.
    const auto& k = kinds[i % 3];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.name.rfind("Movie.", 0), 0u);
    EXPECT_EQ(s.name.substr(s.name.size() - std::strlen(k.suffix)), k.suffix);
    EXPECT_EQ(s.direction, k.direction);
    EXPECT_EQ(s.mode, k.mode);
    EXPECT_EQ(s.kind, k.kind);
    EXPECT_EQ(s.owner, FOURCC("QLX "));
    EXPECT_EQ(s.words[0], kId);
    EXPECT_EQ(s.words[1], two);
    EXPECT_EQ(s.words[2], 0x20001u + i / 3);
    EXPECT_EQ(s.words[3], k.property);
    EXPECT_EQ(s.size, 4u);
    EXPECT_EQ(s.user, reinterpret_cast<uintptr_t>(t));
  }
  EXPECT_NE(gSockets[0].name, gSockets[3].name);
  // The hooks: a short read, a wrong-sized write; a volume write reaches the
  // track.
  alignas(8) u8 desc[328] = {};
  const u32 words[4] = {kId, two, 0x20001, 7};
  std::memcpy(desc + QLX_QT_SOCK_OWNER, words, 16);
  auto* d = reinterpret_cast<GVR_SOCKET_DESC*>(desc);
  u32 value = 0, size = 2;
  // The value needs 4 bytes. A read with room for 2 and a write of 3 both answer 3 instead of
  // going through; only the exact size gives 1.
  EXPECT_EQ(gSockets[0].hook(1, d, 0, &value, &size, nullptr, gSockets[0].user, nullptr, 0), 3u);
  f32 half = 50;
  size = 3;
  EXPECT_EQ(gSockets[1].hook(2, d, 0, &half, &size, nullptr, gSockets[1].user, nullptr, 0), 3u);
  size = 4;
  EXPECT_EQ(gSockets[1].hook(2, d, 0, &half, &size, nullptr, gSockets[1].user, nullptr, 0), 1u);
  // A volume of 50 becomes 128, half of 256. Index 1 is the first sound track, because the movie
  // file has its video track first.
  EXPECT_EQ(t->movie->tracks[1].volume, 128);

  // Eleven sound tracks stop at 30 sockets; closing unregisters them all.
  const u32 eleven = Open("eleven.mov");
  ASSERT_NE(eleven, 0u);
  // The 6 sockets of the first clip plus 30 for this one: ten tracks get all three, the eleventh
  // gets none.
  EXPECT_EQ(gSockets.size(), 36u);
  EXPECT_EQ(Record(LastClip())->socketCount, 30);
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, eleven), 0);
  // Only the closed clip's sockets are given back; those of the first clip stay registered.
  EXPECT_EQ(gUnregistered, 30);
}

TEST_F(QlxMovie, ClosingTheLastClipLeavesTheDeviceIdle) {
  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  f32 speed = 100;
  ASSERT_EQ(Cmd(QLX_CMD_PLAY, ref, &speed), 0);
  Run(200);
  // Shows that a valid position was there, so the invalid one after closing is a real change and
  // not the starting value.
  ASSERT_NE(Position(), SMPTE_INVALID);
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, ref), 0);
  EXPECT_EQ(dev->clips, nullptr);
  EXPECT_EQ(dev->currentClipRef, 0u);
  // The position and the idle state are filled in by the player's idle, so one pass is needed
  // before they are read.
  Pass();
  EXPECT_EQ(Position(), SMPTE_INVALID);
  EXPECT_EQ(dev->status.status, QLX_ST_IDLE);
  EXPECT_EQ(dev->status.playClipCount, 0);
}

TEST_F(QlxMovie, CommandsWithoutAClipAndFailedOpensAreRefused) {
  // Reference 0 finds no clip here. Each command must still complete, with an error as its result,
  // or Cmd would wait in vain.
  for (u16 command : {QLX_CMD_PLAY, QLX_CMD_STOP, QLX_CMD_STEP, QLX_CMD_CLOSE_PLAY, QLX_CMD_PROPERTIES}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Cmd(command, 0), QLX_ERR_CLIP_NOT_OPEN);
  }
  EXPECT_EQ(Property(FOURCC("LOWR"), 1), 0);
  EXPECT_EQ(Driver()->lower, 1);

  // A file that is no movie: -332, and the error in the stage's status area.
  CLIPSPEC c = FileClip("broken.mov");
  const size_t before = gDone.size();
  // Sent without Cmd, because the wait below also has to look at the status text between passes.
  ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
  std::string shown;
  ASSERT_TRUE(Settle([&] {
    // A state of 0 is taken as a fresh text to read. Setting it back to 1 on every check asks for
    // the next one, and the last text seen is kept.
    if (gSTRCAPSTATE == 0) shown.assign(reinterpret_cast<char*>(gSTRCAP + 1), gSTRCAP[0]);
    gSTRCAPSTATE = 1;
    return gDone.size() > before;
  }));
  gSTRCAPSTATE = 0;
  EXPECT_EQ(gDone.back().result, QLX_ERR_CLIP_NOT_FOUND);
  EXPECT_EQ(shown, "Movie Load Error : broken.mov");
  EXPECT_EQ(dev->clips, nullptr);
  ZKWIND* stage = Driver()->stage;
  ASSERT_NE(stage, nullptr);
  const Rect box = Elem(stage, 2)->rect;
  int red = 0;
  for (i16 v = box.top; v < box.bottom; ++v)
    for (i16 h = box.left; h < box.right; ++h) {
      const CV_RGB p = Pixel(stage, h, v);
      // Counts clearly red pixels instead of comparing a picture, so the test does not depend on
      // the exact shape of the letters.
      red += p.red > 0xC000 && p.green < 0x4000 && p.blue < 0x4000;
    }
  EXPECT_GT(red, 20);
  // The failed object goes; its late message ends nothing.
  EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
  EXPECT_EQ(gDone.size(), before + 1);
}

TEST_F(QlxMovie, AHookCallAfterTheClipIsGoneChangesNothing) {
  const u32 ref = Open("two.mov");
  ASSERT_NE(ref, 0u);
  QLX_QT_CLIP* r = Record(LastClip());
  ZK_QT_THING* t = r->thing;
  // Read before the close, because the record belongs to the clip and must not be touched once the
  // clip is gone.
  const u32 cookie = r->cookie;
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, ref), 0);
  const DEVSTATUS before = dev->status;
  const SMPTERec late = SMPTE_MAKE(0, 0, 2, 0);
  const u8 playing = 1;
  EXPECT_EQ(_QLX_DEV_QT_THING_HOOK(t, 6, 9, 0, const_cast<SMPTERec*>(&late), 0, cookie), 0xFFFFFFFFu);
  EXPECT_EQ(_QLX_DEV_QT_THING_HOOK(t, 7, 0, 0, const_cast<u8*>(&playing), 0, cookie), 0xFFFFFFFFu);
  EXPECT_EQ(_QLX_DEV_QT_THING_HOOK(t, 1, 0, 0, nullptr, 0, cookie), 0xFFFFFFFFu);
  // The whole status is compared byte by byte, so neither the late position nor the playing flag
  // may have reached any field.
  EXPECT_EQ(std::memcmp(&before, &dev->status, sizeof before), 0);
  // Only the open and the close completed; the late hook calls added nothing.
  EXPECT_EQ(gDone.size(), 2u);
}

// A clip can wrap a movie of this host given at byte 72; a word that finds
// none opens a new empty movie.
TEST_F(QlxMovie, AClipWrapsTheMovieItsSpecGives) {
  const u32 first = Open("two.mov");
  ASSERT_NE(first, 0u);
  MOVIE_MODEL* movie = static_cast<MOVIE_MODEL*>(QLX_HANDLE_GET(opened.identity, QLX_HK_MOVIE));
  ASSERT_NE(movie, nullptr);
  const struct {
    u32 word;
    bool same;
  } cases[] = {{opened.identity, true}, {0x12345678, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.word);
    CLIPSPEC c{};
    // The flag marks the identity word as given; the spec names no file at all.
    c.flags = QLX_CLIP_EXTRA;
    c.identity = k.word;
    ASSERT_EQ(Cmd(QLX_CMD_OPEN_PLAY, 0, &c), 0);
    QLX_QT_CLIP* r = Record(LastClip());
    EXPECT_EQ(r->givenMovie, k.same ? 1 : 0);
    // The handle from the first open gives the very same movie object, shared by two clips. The
    // other word gives a clip with a movie of its own.
    EXPECT_EQ(r->thing->movie == movie, k.same);
    EXPECT_EQ(dev->currentClipRef, first);
  }
  // Once its clip is closed, the movie's handle finds nothing.
  const u32 handle = opened.identity;
  // The clips close in the reverse order of opening, so the wrapping clip goes before the one that
  // made the movie. The handle is looked up only after that last close.
  QLX_OPENCLIP* last = LastClip();
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, last->ref), 0);
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, LastClip()->ref), 0);
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, first), 0);
  EXPECT_EQ(QLX_HANDLE_GET(handle, QLX_HK_MOVIE), nullptr);
}

}  // namespace

namespace {

// Start flag 0x1 makes the "QuickTime Player" once, while the toolbox runs;
// without the toolbox no type-2 device opens.
TEST_F(QlxMovie, TheAutomaticPlayerComesOnceAndOnlyWithTheToolbox) {
  // Ends the fixture's own player layer, so that the starts below are the only ones. TearDown
  // calls QLX_KILL again, which therefore has to work on a layer already ended.
  QLX_KILL();
  zktest::TempDir home;
  const std::string savedHome = ap.homePath;
  u8 savedName[sizeof ap.appName];
  std::memcpy(savedName, ap.appName, sizeof savedName);
  const u32 savedFlags = ap.flags;
  std::strcpy(ap.homePath, home.str().c_str());
  std::memcpy(ap.appName, "\x0aMovie Test", 11);
  // The home path and the application name are switched to a temporary folder as well, so the
  // stored devices start from nothing. These globals outlive the test and are put back at the end.
  ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
  auto players = [] {
    int n = 0;
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next)
      n += d->setup.type == 2 && STR_COMPARE(d->setup.name, PStr("QuickTime Player")) == 0 && d->driverOpen;
    return n;
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_EQ(QLX_INIT(QLX_INIT_AUTO_PLAYERS), 1u);
    // The second start finds the player the first one stored, and must open that instead of adding
    // another.
    EXPECT_EQ(players(), 1);
    QLX_KILL();
  }
  gQT.started = 0;
  ASSERT_EQ(QLX_INIT(QLX_INIT_AUTO_PLAYERS), 1u);
  EXPECT_EQ(players(), 0);
  EXPECT_NE(_QLX_DEV_FIND(PStr("QuickTime Player"), 0, 0), nullptr);  // stored, not open
  QLX_KILL();
  // Set again before the fixture's teardown, since later tests in this process share the flag.
  gQT.started = 1;
  std::strcpy(ap.homePath, savedHome.c_str());
  std::memcpy(ap.appName, savedName, sizeof savedName);
  ap.flags = savedFlags;
}

}  // namespace
