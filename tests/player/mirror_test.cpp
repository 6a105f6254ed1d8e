// The mirrored device over two recording players whose answers the cases
// give (at once, later, never, refused): failover and return of the main,
// clip opening on both with the ref map, the stray-clip scan, the volume
// replacement of object URLs, time-outs and late answers, settings that
// would make it drive itself, and a restart with a command in progress.
#include <map>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "player/mirror/mirror.h"
#include "player/qlx/internal.h"
#include "qlx_support.h"

namespace qlxtest {
namespace {

std::string P(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// What one player was asked and how it answers.
struct Twin {
  bool refuse = false;
  bool later = false;  // keeps the command until the case ends it
  i32 result = 0;
  std::vector<u16> commands;
  std::vector<u32> refs;
  std::vector<std::string> urls;
};
// Keyed by device id. Indexing creates a default Twin, so a player a case has not configured
// answers at once with result 0. Settings and records outlast a command, so a case that reuses a
// player changes or replaces its entry.
std::map<u32, Twin> gTwin;

// Returns 1 to every message, so opening a player cannot fail here. The four play clips leave room
// for a second clip beside the pair's own.
u32 TwinMain(QLX_DEV* dev, i16 message, void* data) {
  if (message == QLX_MAIN_DESCRIBE) {
    DEVDESC* d = static_cast<DEVDESC*>(data);
    d->capabilities = QLX_CAP_PLAY | QLX_CAP_CLIPS;
    d->maxPlayClips = 4;
    return 1;
  }
  (void)dev;
  return 1;
}
// Records the command before choosing the answer, so refused commands appear in the lists too.
// Returning 0 refuses. Returning 1 without _QLX_DEV_CONTROL_END leaves the command current until
// Answer ends it. Otherwise the command ends inside this call.
u8 TwinControl(QLX_DEV* dev, ACTION* a) {
  Twin& t = gTwin[dev->setup.id];
  t.commands.push_back(a->command);
  t.refs.push_back(a->clipRef);
  if (a->command == QLX_CMD_OPEN_PLAY) t.urls.emplace_back(a->clipSpec.url);
  if (t.refuse) return 0;
  if (t.later) return 1;
  // Set before the command ends, so a completion that reads the status already finds the player
  // playing. A failing result leaves the status alone.
  if (t.result == 0 && a->command == QLX_CMD_PLAY) _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 1);
  if (a->command == QLX_CMD_CLIPLIST) {
    CLIPSPEC one = Clip("Listed");
    // The list goes out as its own memory block because `one` is gone when this function returns.
    _QLX_DEV_CONTROL_END(dev, t.result, 0, MEM_COPY_MEM(&one, sizeof one, MEM_FLAG_VALID), sizeof one);
    return 1;
  }
  _QLX_DEV_CONTROL_END(dev, t.result, a->clipRef, nullptr, 0);
  return 1;
}

class Mirror : public QlxTest {
 protected:
  // Ids 1 and 2 serve twice: as keys into gTwin and as the main and backup that Pair writes into
  // the settings.
  void SetUp() override {
    QlxTest::SetUp();
    gTwin.clear();
    QLX_DRIVER d{TwinMain, TwinControl, nullptr, nullptr};
    QLX_REGISTER_DRIVER(kRec, &d);
    Start();
    main = Add(Unit(kRec, 1, "Main"));
    backup = Add(Unit(kRec, 2, "Backup"));
    ASSERT_TRUE(main && backup);
  }
  static DEVSETUP Pair(u32 id, u32 mainId, u32 backupId, const char* backupVolume = "") {
    DEVSETUP s = Unit(QLX_TYPE_MIRRORED, id, "Pair");
    // Clears what Unit left in the driver bytes, so nothing but the mirror settings copied in
    // below remains.
    std::memset(s.driver, 0, sizeof s.driver);
    QLX_MIRROR_SETTINGS m{};
    m.main = mainId;
    m.backup = backupId;
    STR_COPY(m.backupVolume, PStr(backupVolume));
    std::memcpy(s.driver, &m, sizeof m);
    return s;
  }
  QLX_DEV* Mirrored(u32 id = 10) {
    QLX_DEV* d = Add(Pair(id, 1, 2));
    // EXPECT and not ASSERT, since googletest's ASSERT macros return void and this function
    // returns a pointer. After a failure the case runs on.
    EXPECT_TRUE(d && d->driverOpen);
    return d;
  }
  // Ends a player's held command.
  static void Answer(QLX_DEV* player, i32 result, void* data = nullptr, u32 size = 0) {
    // Needs a player with `later` set and enough passes for the command to have become current.
    ASSERT_TRUE(player->current && player->current->busy);
    _QLX_DEV_CONTROL_END(player, result, player->current->clipRef, data, size);
  }
  // gDone also collects completions of commands sent straight to a player, so counts for the pair
  // have to be filtered by device.
  static std::vector<Done> For(u32 device) {
    std::vector<Done> out;
    for (const Done& d : gDone)
      if (d.device == device) out.push_back(d);
    return out;
  }

  QLX_DEV* main = nullptr;
  QLX_DEV* backup = nullptr;
};

TEST_F(Mirror, PlayFailsOverToTheBackupAndTheMainTakesOverAgain) {
  QLX_DEV* pair = Mirrored();
  EXPECT_EQ(P(pair->desc.shownName), "Mirrored Device");
  gTwin[1].refuse = true;
  // The main is now both offline and refusing, so only the backup can carry the play. One success
  // is enough for result 0, and the active index moves from 0 (main) to 1 (backup).
  _QLX_DEV_MODIFY_DEV_STATUS(main, QLX_COND_OFFLINE, 1);
  Pass(2);
  const f32 speed = 1;
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 7));
  Pass(3);
  ASSERT_EQ(For(10).size(), 1u);
  EXPECT_EQ(For(10)[0].result, 0);
  EXPECT_EQ(gTwin[2].commands, std::vector<u16>{QLX_CMD_PLAY});
  EXPECT_EQ(_QLX_MIRROR_ACTIVE(pair), 1);
  const DEVSTATUS st = Status(10);
  EXPECT_TRUE(st.status & QLX_ST_PLAYING);  // the backup's
  EXPECT_TRUE(st.condition & QLX_COND_HALF_OFFLINE);
  EXPECT_FALSE(st.condition & QLX_COND_OFFLINE);

  // The main is back: its next success makes it active again.
  gTwin[1].refuse = false;
  _QLX_DEV_MODIFY_DEV_STATUS(main, QLX_COND_OFFLINE, 0);
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 8));
  Pass(3);
  EXPECT_EQ(_QLX_MIRROR_ACTIVE(pair), 0);
  EXPECT_FALSE(Status(10).condition & QLX_COND_HALF_OFFLINE);

  // Both offline: the device is offline.
  for (QLX_DEV* d : {main, backup}) _QLX_DEV_MODIFY_DEV_STATUS(d, QLX_COND_OFFLINE, 1);
  Pass(3);
  EXPECT_TRUE(Status(10).condition & QLX_COND_OFFLINE);
  EXPECT_FALSE(Status(10).condition & QLX_COND_HALF_OFFLINE);
}

TEST_F(Mirror, OpenClipWaitsForBothAndCloseClosesBoth) {
  QLX_DEV* pair = Mirrored();
  gTwin[1].later = gTwin[2].later = true;
  CLIPSPEC clip = Clip("News");
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 0));
  Pass(2);
  ASSERT_EQ(gTwin[1].commands, std::vector<u16>{QLX_CMD_OPEN_PLAY});
  ASSERT_EQ(gTwin[2].commands, std::vector<u16>{QLX_CMD_OPEN_PLAY});
  // Read while both commands are held, because `current` belongs to the command and cannot be
  // relied on once Answer has ended it.
  const u32 mainRef = main->current->clipRef, backupRef = backup->current->clipRef;
  Answer(main, 0);
  EXPECT_TRUE(For(10).empty());  // an open waits for the backup too
  Answer(backup, 0);
  ASSERT_EQ(For(10).size(), 1u);
  EXPECT_EQ(For(10)[0].result, 0);
  // The pair hands out a ref of its own. The map turns it into the ref each player gave the same
  // clip, and closing by the pair's ref must reach each player under that player's number.
  const u32 ref = For(10)[0].dataWord;
  u32 m = 0, b = 0;
  ASSERT_TRUE(_QLX_MIRROR_MAPPED(pair, ref, &m, &b));
  EXPECT_EQ(m, mainRef);
  EXPECT_EQ(b, backupRef);

  gTwin[1].later = gTwin[2].later = false;
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_CLOSE_PLAY, ref, nullptr, nullptr, Completion, 0));
  Pass(3);
  EXPECT_EQ(gTwin[1].commands.back(), QLX_CMD_CLOSE_PLAY);
  EXPECT_EQ(gTwin[1].refs.back(), mainRef);
  EXPECT_EQ(gTwin[2].refs.back(), backupRef);
  EXPECT_EQ(main->clips, nullptr);
  EXPECT_EQ(backup->clips, nullptr);
  EXPECT_EQ(pair->clips, nullptr);
  EXPECT_FALSE(_QLX_MIRROR_MAPPED(pair, ref, &m, &b));
}

TEST_F(Mirror, AClipOpenedStraightOnTheBackupIsClosedByTheScan) {
  Mirrored();
  CLIPSPEC good = Clip("Good"), stray = Clip("Stray");
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_OPEN_PLAY, 0, &good, nullptr, Completion, 0));
  // Goes to device 2 directly, so the pair has no mapping for this clip and the main never hears
  // of it.
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &stray, nullptr, Completion, 0));
  Pass(3);
  // The pair's open reached the backup first, so the stray is second in its list. The size test
  // keeps `next` from being followed when an open is missing; the 0 then fails the assertion
  // below.
  const u32 strayRef = gTwin[2].refs.size() == 2 ? backup->clips->next->ref : 0;
  ASSERT_NE(strayRef, 0u);
  const f32 speed = 1;
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 0));
  Pass(3);
  EXPECT_EQ(Logged("Clip should not be opened in device"), 0);  // not before the scan time
  Advance(11000);
  Pass(3);
  EXPECT_EQ(Logged("Clip should not be opened in device"), 1);
  EXPECT_EQ(gTwin[2].commands.back(), QLX_CMD_CLOSE_PLAY);
  EXPECT_EQ(gTwin[2].refs.back(), strayRef);
  ASSERT_NE(backup->clips, nullptr);
  EXPECT_EQ(P(backup->clips->clipSpec.name), "Good");
  EXPECT_EQ(backup->clips->next, nullptr);
  // The main's last command is still the play, which shows that no close was sent to it.
  EXPECT_EQ(gTwin[1].commands.back(), QLX_CMD_PLAY);  // the main had nothing stray
}

TEST_F(Mirror, VolumeReplacementForTheBackupOnly) {
  QLX_DEV* pair = Add(Pair(10, 1, 2, "Spare"));
  ASSERT_TRUE(pair && pair->driverOpen);
  CLIPSPEC clip = Clip("Show");
  clip.flags |= QLX_CLIP_URL;
  // Only the volume part changes on the way to the backup: [v=Media] becomes [v=Spare]. The main
  // must get the text unaltered, and one log line means one replacement.
  std::strcpy(clip.url, "[v=Media][l=Clips][f=Show.mov]");
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 0));
  Pass(2);
  ASSERT_EQ(gTwin[1].urls.size(), 1u);
  ASSERT_EQ(gTwin[2].urls.size(), 1u);
  EXPECT_EQ(gTwin[1].urls[0], "[v=Media][l=Clips][f=Show.mov]");
  EXPECT_NE(gTwin[2].urls[0].find("[v=Spare]"), std::string::npos) << gTwin[2].urls[0];
  EXPECT_EQ(gTwin[2].urls[0].find("Media"), std::string::npos) << gTwin[2].urls[0];
  EXPECT_EQ(Logged("Replaced Volume URL"), 1);
}

TEST_F(Mirror, SilentPlayerTimesOutAndItsLateAnswerIsDropped) {
  Mirrored();
  gTwin[1].later = true;  // the main never answers in time
  const u16 selector = 0;
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_CLIPLIST, 0, &selector, nullptr, Completion, 0));
  Pass(2);
  // Unlike an open, a clip list is answered by the first player that succeeds. The main's silence
  // does not hold up the caller.
  ASSERT_EQ(For(10).size(), 1u);  // the backup's list, at once
  EXPECT_EQ(For(10)[0].result, 0);
  EXPECT_EQ(For(10)[0].dataSize, sizeof(CLIPSPEC));
  // 4000 stays below the ten seconds and logs nothing; 6500 more makes 10500 and passes them.
  Advance(4000);
  Pass(2);
  EXPECT_EQ(Logged("Cmd Timeout on one response"), 0);
  Advance(6500);  // 10 seconds for a clip list
  Pass(2);
  EXPECT_EQ(Logged("Cmd Timeout on one response"), 1);
  // Six seconds on, the main's list comes: nobody waits for it, it is freed.
  Advance(6000);
  CLIPSPEC late = Clip("Late");
  // The pair has stopped waiting, but the main's own command is still held, so Answer's
  // precondition is met. The count below stays at one.
  Answer(main, 0, MEM_COPY_MEM(&late, sizeof late, MEM_FLAG_VALID), sizeof late);
  Pass(2);
  EXPECT_EQ(For(10).size(), 1u);

  // Both failing: -1.
  gTwin[1] = Twin{};
  gTwin[1].result = gTwin[2].result = -5;
  const f32 speed = 1;
  ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 0));
  Pass(3);
  ASSERT_EQ(For(10).size(), 2u);
  EXPECT_EQ(For(10)[1].result, -1);
}

TEST_F(Mirror, SettingsThatLeadBackAreRefused) {
  // A second mirror over the main and this device's id-to-be.
  ASSERT_NE(Add(Pair(11, 10, 2)), nullptr);
  struct Case {
    const char* what;
    u32 id, mainId, backupId;
  } cases[] = {{"itself", 12, 12, 2}, {"same pair", 13, 1, 1}, {"a cycle of two", 10, 1, 11}, {"nothing", 14, 0, 2}};
  for (const Case& c : cases) {
    const DEVSETUP s = Pair(c.id, c.mainId, c.backupId);
    EXPECT_FALSE(_QLX_MIRROR_SETTINGS_OK(c.id, reinterpret_cast<const QLX_MIRROR_SETTINGS*>(s.driver))) << c.what;
    // Refused settings still produce a device, only with its driver closed, so each one has to be
    // disposed of here.
    QLX_DEV* d = Add(s);
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_FALSE(d->driverOpen) << c.what;
    _QLX_DEV_DISPOSE_ONE(d);
  }
  // Players 1 and 2 are fine for device 15 although device 11 also names 2: sharing a player is no
  // cycle.
  const DEVSETUP fine = Pair(15, 1, 2);
  EXPECT_TRUE(_QLX_MIRROR_SETTINGS_OK(15, reinterpret_cast<const QLX_MIRROR_SETTINGS*>(fine.driver)));
}

TEST_F(Mirror, RestartOrDisposalMidCommandEndsItOnce) {
  struct Case {
    const char* what;
    bool dispose;
  } cases[] = {{"restart", false}, {"dispose", true}};
  for (const Case& c : cases) {
    // Both cases use id 10, so completions and player records of the first would be counted in the
    // second.
    gDone.clear();
    gTwin[1] = Twin{};
    gTwin[2] = Twin{};
    gTwin[1].later = gTwin[2].later = true;
    QLX_DEV* pair = Mirrored();
    const f32 speed = 1;
    ASSERT_TRUE(QLX_CONTROL(10, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 0));
    Pass(2);
    ASSERT_TRUE(For(10).empty()) << c.what;
    if (c.dispose) {
      _QLX_DEV_DISPOSE_ONE(pair);
    } else {
      // Calls the driver directly with the device's own setup and stores the outcome as
      // driverOpen.
      pair->driverOpen = pair->main(pair, QLX_MAIN_RESTART, &pair->setup) ? 1 : 0;
      EXPECT_TRUE(pair->driverOpen) << c.what;
    }
    // No pass lies between the restart or disposal and this check, so the command must end with -1
    // inside that call.
    ASSERT_EQ(For(10).size(), 1u) << c.what;
    EXPECT_EQ(For(10)[0].result, -1) << c.what;
    // The players' answers come afterwards: dropped.
    Answer(main, 0);
    Answer(backup, 0);
    Pass(3);
    EXPECT_EQ(For(10).size(), 1u) << c.what;
    // After a disposal `pair` no longer points to a device. After a restart it must go, so the
    // next round can create id 10 again.
    if (!c.dispose) _QLX_DEV_DISPOSE_ONE(pair);
  }
}

}  // namespace
}  // namespace qlxtest
