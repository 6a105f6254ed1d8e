// The disk-recorder player (device types 9, 10 and 18) in the player layer,
// on the independent recorder simulator over a pty pair: player commands to
// VDCP commands, the clip list, what cannot be sent, the description.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm_support.h"
#include "core/async/async.h"
#include "core/str/str.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/qlxdev/vdcp.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "devices/vdcp_recorder_support.h"

namespace {

// Runs a player device against a simulated recorder and checks both ends: the bytes the recorder
// got and the completion the caller got. Make builds the whole chain for one device type, from the
// recorder's port up to an opened device with its first status in. Command then sends one player
// command, and Until keeps the player layer, the async tasks and the recorder turning until
// Completion has added a Done to gDone. That global list is shared by the helpers and the tests
// and is cleared before each new command, so a clip reference must be taken from it before the
// next one.
struct Done {
  u16 command;
  i32 result;
  u32 word;
  std::vector<CLIPSPEC> records;
};
std::vector<Done> gDone;
void Completion(u32, i32 result, u16 command, u32 word, void* data, u32 size, u32) {
  Done d{command, result, word, {}};
  // The size counts bytes, so it is divided into records. They are copied here, so the tests read
  // them without relying on the layer's buffer.
  if (command == QLX_CMD_CLIPLIST && data)
    d.records.assign(static_cast<CLIPSPEC*>(data), static_cast<CLIPSPEC*>(data) + size / sizeof(CLIPSPEC));
  gDone.push_back(d);
}

class VdcpPlayer : public cmtest::Manager {
 protected:
  // The player layer is shut down first, while the recorder and the communications manager it uses
  // still exist.
  void TearDown() override {
    QLX_KILL();
    pfs::CloseTable();
    rec.Stop();
    cmtest::Manager::TearDown();
  }
  void Make(u16 type, std::vector<std::string> args = {}, u8 playPort = 1) {
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    const std::string slave = rec.Start(args);
    ASSERT_FALSE(slave.empty());
    Start("REC=" + slave);
    ASSERT_EQ(pfs::OpenTable(dir.str() + "/.ids"), 0);
    gCORE->hookCount = 0;
    gDone.clear();
    QLXDEV_REGISTER_ALL();
    ASSERT_EQ(QLX_INIT(0x52), 1u);
    DEVSETUP s{};
    s.type = type;
    s.id = 7;
    // Five bytes are the length byte and the four letters of the name.
    std::memcpy(s.name, PStr("Disk").buf, 5);
    dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    ASSERT_NE(dev, nullptr);
    // The port settings go into the device's own setup between create and open, because the open
    // needs the line they name.
    auto* p = reinterpret_cast<VDCP_PREFS*>(dev->setup.driver);
    p->adr.transport = CLS_KIND_SERIAL;
    STR_COPY(p->adr.serialPort, PStr("REC"));
    p->playPort = playPort;
    ASSERT_EQ(_QLX_DEV_OPEN(dev), 1);
    ASSERT_TRUE(Until([&] { return Ctl() && Ctl()->statusReceived && !(Ctl()->status & 0x18); }));
  }
  VDCP_DEV* Ctl() const { return static_cast<VDCP_DEV*>(dev->driverState); }
  // The deadline uses the real steady clock, since the layer's clock is faked and stands still
  // unless a test advances it. The condition is tested before each pass, so one that already holds
  // costs no idle.
  bool Until(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      _QLX_IDLE(0);
      _ZK_ASYNC_TASKS(0);
      rec.Read();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Gives a command and idles until it has completed; its result.
  i32 Command(u16 command, u32 clipRef = 0, const void* arg = nullptr) {
    // Old completions would end the wait at once. The helper itself returns 1 when the layer
    // refuses the command and 2 when no completion comes within 20 seconds.
    gDone.clear();
    if (!QLX_CONTROL(dev->setup.id, command, clipRef, arg, nullptr, Completion, 0)) return 1;
    if (!Until([] { return !gDone.empty(); })) return 2;
    return gDone.back().result;
  }
  CLIPSPEC Record(const char* name) {
    CLIPSPEC c{};
    c.flags = QLX_CLIP_DEVICE;
    STR_COPY(c.name, PStr(name));
    return c;
  }

  vdcprec::Recorder rec;
  QLX_DEV* dev = nullptr;
};

TEST_F(VdcpPlayer, OpensPlaysStillsAndStopsAClipOnTheRecorder) {
  Make(10);
  CLIPSPEC c = Record("News.MOV");
  ASSERT_EQ(Command(QLX_CMD_OPEN_PLAY, 0, &c), 0);
  // Kept in a variable because the next Command empties gDone.
  const u32 ref = gDone.back().word;
  // Only type 9 drops the extension.
  EXPECT_TRUE(rec.Got("20.24 " + std::string("4e6577732e4d4f56")));
  ASSERT_EQ(Command(QLX_CMD_PLAY, ref), 0);
  EXPECT_TRUE(rec.Got("10.01"));
  // The completion of the play does not by itself show the playing bit, so the status is waited
  // for.
  ASSERT_TRUE(Until([&] { return (dev->status.status & QLX_ST_PLAYING) != 0; }));
  ASSERT_EQ(Command(QLX_CMD_STILL, ref), 0);
  EXPECT_TRUE(rec.Got("10.04"));
  ASSERT_EQ(Command(QLX_CMD_STOP, ref), 0);
  EXPECT_TRUE(rec.Got("10.00"));
}

TEST_F(VdcpPlayer, PlayTakesTheOpenedClipsReportedDurationAsOutPoint) {
  Make(10);
  CLIPSPEC c = Record("NEWS");
  ASSERT_EQ(Command(QLX_CMD_OPEN_PLAY, 0, &c), 0);
  // A plain open reports a clip of 4 hours.
  ASSERT_EQ(Command(QLX_CMD_PLAY, gDone.back().word), 0);
  // The clip record carried no out point, so these four hours can only come from the recorder's
  // report.
  EXPECT_EQ(dev->status.out, SMPTE_MAKE(4, 0, 0, 0));
}

// A delete settles 125 frames after the recorder's answer on types 10 and
// 18; on type 9 it ends with the answer.
TEST_F(VdcpPlayer, ADeleteSettlesOnTypesTenAndEighteenOnly) {
  for (u16 type : {10, 9}) {
    SCOPED_TRACE(type);
    // TearDown runs once per test, so the second round takes the first device, recorder and
    // manager down by hand before Make builds them again.
    if (type == 9) {
      QLX_KILL();
      pfs::CloseTable();
      rec.Stop();
      _C_KILL(0);
    }
    Make(type);
    CLIPSPEC c = Record("OLD");
    gDone.clear();
    // Sent directly, because Command would wait for a completion that cannot come on type 10 while
    // the fake clock stands still.
    ASSERT_TRUE(QLX_CONTROL(dev->setup.id, QLX_CMD_DELETE_CLIP, 0, &c, nullptr, Completion, 0));
    ASSERT_TRUE(Until([&] { return rec.Got("20.26") && (type == 9 || !Ctl()->actions); }));
    if (type == 10) {
      // A hundred passes without any clock movement must not end the delete: the settling depends
      // on time, not on idles.
      for (int i = 0; i < 100; ++i) _QLX_IDLE(0), _ZK_ASYNC_TASKS(0);
      EXPECT_TRUE(gDone.empty());
      // 125 frames at 25 fps are 5.0 seconds, so 5.1 leaves a margin of 0.1.
      PLAT_CLOCK_FAKE_ADVANCE(5'100'000);  // 125 frames at 25 fps
    }
    ASSERT_TRUE(Until([] { return !gDone.empty(); }));
    EXPECT_EQ(gDone.back().result, 0);
  }
}

TEST_F(VdcpPlayer, TypeNineSendsClipNamesWithoutTheirMovExtension) {
  Make(9);
  CLIPSPEC news = Record("News.MOV");
  ASSERT_EQ(Command(QLX_CMD_OPEN_PLAY, 0, &news), 0);
  // Four letters are left after the extension is dropped, and four spaces (20) fill the name up to
  // eight bytes.
  EXPECT_TRUE(rec.Got("20.24 " + std::string("4e65777320202020")));  // "News"
  // The recorder is cued now: the second clip is cued by its play.
  CLIPSPEC sport = Record("Sport.mpg");
  ASSERT_EQ(Command(QLX_CMD_OPEN_PLAY, 0, &sport), 0);
  ASSERT_EQ(Command(QLX_CMD_PLAY, gDone.back().word), 0);
  EXPECT_TRUE(rec.Got("20.24 " + std::string("53706f72742e6d70")));  // "Sport.mp" (8 characters)
}

TEST_F(VdcpPlayer, WhatCannotBeSentEndsWithClipNotOpen) {
  Make(10);
  CLIPSELECTION noPosition{};
  EXPECT_EQ(Command(QLX_CMD_GOTO, 0, &noPosition), QLX_ERR_CLIP_NOT_OPEN);
  EXPECT_EQ(Command(QLX_CMD_EJECT), QLX_ERR_CLIP_NOT_OPEN);
  // This play is sent and the recorder refuses it, hence a different error from the two commands
  // above.
  rec.Tell("refuse 10.01");
  CLIPSPEC c = Record("NEWS");
  ASSERT_EQ(Command(QLX_CMD_OPEN_PLAY, 0, &c), 0);
  EXPECT_EQ(Command(QLX_CMD_PLAY, gDone.back().word), QLX_ERR_VTR);
}

TEST_F(VdcpPlayer, TheClipListHasTheRecordersIdsWithDurations) {
  Make(10, {"--clips", "b=00:00:05:00,A=00:01:00:00"});
  ASSERT_EQ(Command(QLX_CMD_CLIPLIST), 0);
  const auto& records = gDone.back().records;
  ASSERT_EQ(records.size(), 2u);
  // Byte 0 of a name is its length, so the first letter is at 1. The recorder was given b before
  // A, yet A is expected first.
  EXPECT_EQ(records[0].name[1], 'A');
  EXPECT_EQ(records[0].selection.out, SMPTE_MAKE(0, 1, 0, 0));
  EXPECT_EQ(records[0].flags, QLX_CLIP_DEVICE);
  EXPECT_EQ(records[1].name[1], 'b');
}

TEST_F(VdcpPlayer, DescriptionByTypeAndPorts) {
  // With play port 0 the device still opens, but is expected to offer no capabilities and no play
  // clips.
  Make(18, {}, 0);
  EXPECT_EQ(dev->desc.kindFlags, 0x927u);
  EXPECT_EQ(dev->desc.capabilities, 0u);
  EXPECT_EQ(dev->desc.maxPlayClips, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dev->desc.shownName + 1), dev->desc.shownName[0]),
            "MediaStream @ port 0");
  EXPECT_EQ(SMPTE_SECONDS(dev->setup.timing.openPlayDuration), 4u);
  EXPECT_EQ(SMPTE_FRAMES(dev->setup.timing.searchDuration), 20u);
}

}  // namespace
