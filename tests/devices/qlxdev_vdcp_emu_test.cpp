// The emulated disk recorder's adapter: MAIN messages, requests to the
// attached player, status questions, the completions of the commands it
// sends, and the clip lists kept in step with the player's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/qlxdev/emu.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/vdcp/vdcp.h"
#include "platform/fs/fs.h"
#include "player/qlx_support.h"

namespace {

using qlxtest::gRec;

std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class VdcpEmuAdapter : public qlxtest::QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    QLXDEV_REGISTER_ALL();
    // The scripted recorder stands on type 9, whose player slot the disk
    // recorder's adapter now fills; the emulator keeps its slot.
    const QLX_DRIVER rec{qlxtest::RecMain, qlxtest::RecControl, _QLX_DEV_EMU_MAIN_VDCP, nullptr};
    QLX_REGISTER_DRIVER(kRec, &rec);
    Start();
    player = Add(qlxtest::Unit(kRec, 10, "Player"));
    ASSERT_NE(player, nullptr);
    emu = AddEmulator(10);
    ASSERT_NE(emu, nullptr);
    ASSERT_NE(emu->driverState, nullptr);
  }
  QLX_DEV* AddEmulator(u32 attached, u16 type = 10) {
    DEVSETUP s = qlxtest::Unit(type, 20 + type, "VDCP Emu");
    s.attachedPlayer = attached;
    VDCP_INIT_PREFS(reinterpret_cast<VDCP_PREFS*>(s.driver));  // an unset line: the pipe never opens
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 1);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  VDCP_EMU_DEV* Driver() const { return static_cast<VDCP_EMU_DEV*>(emu->driverState); }
  void Hook(u32 event, u32 code, u32 request, void* data, u32 clipRef = 0) {
    _QLX_DEV_VDCP_EMU_HOOK(emu->driverState, event, code, request, data, emu, clipRef);
  }
  QLX_OPENCLIP* OpenClip(u8 record, const char* name = "Rec") {
    auto* c = static_cast<QLX_OPENCLIP*>(MEM_LLD_CREATE_END(&player->clips, sizeof(QLX_OPENCLIP), 0));
    c->dev = player;
    c->record = record;
    c->clipSpec = qlxtest::Clip(name);
    return c;
  }
  // A block of the player's clips given to the layer as command 31, 32 or 33.
  void Block(u16 command, const std::vector<CLIPSPEC>& clips) {
    void* b = nullptr;
    if (!clips.empty()) b = MEM_COPY_MEM(clips.data(), u32(clips.size() * sizeof(CLIPSPEC)), MEM_FLAG_VALID);
    QLX_CONTROL(player->setup.id, command, 0, b, nullptr, nullptr, 0);
    MEM_DISPOSE_PTR(&b);
  }
  // A clip of the player backed by a movie file in the test's folder.
  CLIPSPEC FileClip(const char* name, const char* file, SMPTERec in, SMPTERec out) {
    const std::string path = tree / file;
    // The smallest QuickTime movie: a file-type atom and an empty movie atom.
    static const u8 kMovie[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ',
                                0, 0, 0, 8, 'm', 'o', 'o', 'v'};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kMovie), sizeof kMovie);
    ZK_FSPEC movie;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(path.c_str(), &movie));
    CLIPSPEC c = qlxtest::Clip(name);
    EXPECT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&movie, c.url, 0));
    c.flags |= QLX_CLIP_URL;
    c.selection.in = in;
    c.selection.out = out;
    return c;
  }
  const VDCP_CLIP* Listed(const char* id) const {
    for (const VDCP_CLIP& c : Driver()->clips)
      if (P2S(c.id) == id) return &c;
    return nullptr;
  }

  QLX_DEV* player = nullptr;
  QLX_DEV* emu = nullptr;
};

TEST_F(VdcpEmuAdapter, MainMessages) {
  DEVDESC d{};
  EXPECT_EQ(emu->main(emu, QLX_MAIN_DESCRIBE, &d), 1u);
  EXPECT_EQ(P2S(d.shownName), "VDCP Emulator");
  EXPECT_EQ(d.kindFlags, 16u);
  EXPECT_EQ(d.capabilities, 455u);
  DEVSETUP s{};
  EXPECT_EQ(emu->main(emu, QLX_MAIN_DEFAULTS, &s), 1u);
  EXPECT_EQ(s.timing.playLatency, SMPTE_MAKE(0, 0, 0, 16));
  EXPECT_EQ(s.timing.searchDuration, SMPTE_MAKE(0, 2, 0, 0));
  EXPECT_EQ(reinterpret_cast<VDCP_PREFS*>(s.driver)->maxShuttle, 75.0f);
  EXPECT_EQ(emu->main(emu, QLX_MAIN_DIALOG, nullptr), 0u);
  for (i16 m : {i16(QLX_MAIN_ABORT), i16(QLX_MAIN_EMU_MODE), i16(QLX_MAIN_VU), i16(40)}) EXPECT_EQ(emu->main(emu, m, nullptr), 0u) << m;
  EXPECT_EQ(emu->status.out, SMPTE_FRAMES2TIME(u32(SMPTE_TIME2FRAMES(&emu->status.out))));
  EXPECT_NE(emu->status.out, 0u);  // one frame before midnight

  // Restart makes a new emulator; its completions' handle stays valid.
  EXPECT_EQ(emu->main(emu, QLX_MAIN_RESTART, nullptr), 1u);
  ASSERT_NE(emu->driverState, nullptr);
  EXPECT_EQ(QLXDEV_EMU_FROM_HANDLE(QLXDEV_EMU_HANDLE(emu)), emu);

  // Blocks with no attached player, and empty blocks: answered, nothing done.
  QLX_DEV* lone = AddEmulator(99, 18);
  ASSERT_NE(lone, nullptr);
  for (i16 m : {QLX_MAIN_BLOCK31, QLX_MAIN_BLOCK33, QLX_MAIN_BLOCK32}) EXPECT_EQ(lone->main(lone, m, nullptr), 1u);
  Block(QLX_CMD_BLOCK33, {});
  Block(QLX_CMD_BLOCK32, {});
  EXPECT_TRUE(Driver()->clips.empty());

  // Without a handle: kill, idle and the blocks answer 0.
  EXPECT_EQ(emu->main(emu, QLX_MAIN_CLOSE, nullptr), 1u);
  EXPECT_EQ(emu->driverState, nullptr);
  for (i16 m : {QLX_MAIN_CLOSE, QLX_MAIN_IDLE, QLX_MAIN_BLOCK31, QLX_MAIN_BLOCK33, QLX_MAIN_BLOCK32})
    EXPECT_EQ(emu->main(emu, m, nullptr), 0u) << m;
}

TEST_F(VdcpEmuAdapter, TypesNineTenAndEighteenAreTheEmulator) {
  for (u16 type : {9, 10, 18}) {
    QLX_DEV* e = type == 10 ? emu : AddEmulator(10, type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->main, _QLX_DEV_EMU_MAIN_VDCP) << type;
  }
  // The player slot of type 9 is left to its own driver.
  EXPECT_EQ(player->main, qlxtest::RecMain);
}

TEST_F(VdcpEmuAdapter, RequestsBecomePlayerCommandsOnTheGivenClip) {
  struct Case {
    u32 request;
    u16 command;  // 0: none
    bool completed;
  } cases[] = {
      {VDCP_EMU_RQ_PLAY, QLX_CMD_PLAY, false},
      {VDCP_EMU_RQ_STILL, QLX_CMD_STILL, false},
      {VDCP_EMU_RQ_SHUTTLE, QLX_CMD_SHUTTLE, false},
      {6, QLX_CMD_FFD, false},
      {7, QLX_CMD_REW, false},
      {VDCP_EMU_RQ_STEP, QLX_CMD_STEP, true},
      {VDCP_EMU_RQ_OPEN_PLAY, QLX_CMD_OPEN_PLAY, true},
      {VDCP_EMU_RQ_CLOSE_PLAY, QLX_CMD_CLOSE_PLAY, false},
      {VDCP_EMU_RQ_OPEN_RECORD, QLX_CMD_OPEN_RECORD, true},
      {VDCP_EMU_RQ_RECORD_ON, QLX_CMD_RECORD_ON, true},
      {VDCP_EMU_RQ_RECORD_OFF, QLX_CMD_RECORD_OFF, false},
      {VDCP_EMU_RQ_CLOSE_RECORD, QLX_CMD_CLOSE_RECORD, true},
      {2, 0, false}, {5, 0, false}, {9, 0, false}, {12, 0, false}, {19, 0, false}, {20, 0, false}, {24, 0, false},
  };
  gRec.endAtOnce = false;  // each command stays current, so its action can be read
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    gRec.started.clear();
    union {
      f32 speed;
      i16 frames;
      CLIPSPEC clipSpec;
    } arg{};
    if (c.request == VDCP_EMU_RQ_SHUTTLE) arg.speed = 12.5f;
    else if (c.request == VDCP_EMU_RQ_STEP) arg.frames = -3;
    else arg.clipSpec = qlxtest::Clip("Spot01");
    Hook(VDCP_EMU_EV_REQUEST, 0, c.request, &arg, 0x1234);
    Pass();
    if (!c.command) {
      EXPECT_TRUE(gRec.started.empty());
      continue;
    }
    ASSERT_EQ(gRec.started.size(), 1u);
    EXPECT_EQ(gRec.started[0], c.command);
    ACTION* a = player->current;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->clipRef, 0x1234u);
    EXPECT_EQ(a->completion != nullptr, c.completed);
    if (c.completed) {
      EXPECT_EQ(a->user, QLXDEV_EMU_HANDLE(emu));
    }
    if (c.command == QLX_CMD_SHUTTLE) {
      EXPECT_FLOAT_EQ(a->speed, 12.5f);
    }
    if (c.command == QLX_CMD_STEP) {
      EXPECT_EQ(a->arg16, -3);
    }
    if (c.command == QLX_CMD_OPEN_PLAY || c.command == QLX_CMD_OPEN_RECORD) {
      EXPECT_EQ(P2S(a->clipSpec.name), "Spot01");
    }
    _QLX_DEV_CONTROL_END(player, 0, 0, nullptr, 0);
    Pass();
  }
}

TEST_F(VdcpEmuAdapter, OpenClipsOnlineAndAGonePlayer) {
  u8 free = 7;
  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_MAY_CONTROL, &free);
  EXPECT_EQ(free, 1);
  OpenClip(1);
  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_MAY_CONTROL, &free);
  EXPECT_EQ(free, 0);
  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_MAY_CONTROL, nullptr);  // no data: nothing written

  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_ONLINE, nullptr);
  EXPECT_TRUE(player->status.condition & 0x2000);
  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_OFFLINE, nullptr);
  EXPECT_FALSE(player->status.condition & 0x2000);

  // Attached to a player that is not there: nothing asked, nothing answered.
  emu->setup.attachedPlayer = 77;
  gRec.started.clear();
  u32 word = 0xABCD;
  Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_PLAY, nullptr);
  Hook(VDCP_EMU_EV_QUERY, VDCP_EMU_Q_STATUS, 0, &word);
  Pass();
  EXPECT_TRUE(gRec.started.empty());
  EXPECT_EQ(word, 0xABCDu);
}

TEST_F(VdcpEmuAdapter, SilenceInTheLayersIdleTakesItOffline) {
  for (u8 options : {u8(0), u8(VDCP_EMU_OPT_EXCLUSIVE)}) {
    SCOPED_TRACE(int(options));
    VDCP_EMU_DEV* e = Driver();
    e->prefs.emuOptions = options;
    e->online = 1;  // as after a first command
    e->silenceDeadline = TIMEOUT_MARK(0, 15);
    Hook(VDCP_EMU_EV_REQUEST, 0, VDCP_EMU_RQ_ONLINE, nullptr);
    Advance(14000);
    Pass();
    EXPECT_EQ(e->online, 1);
    Advance(2000);
    Pass();
    EXPECT_EQ(e->online, 0);
    // Only exclusive control gives the player up.
    EXPECT_EQ((player->status.condition & QLX_COND_EMU_ONLINE) != 0, options == 0);
  }
}

TEST_F(VdcpEmuAdapter, StatusQuestions) {
  struct Case {
    u32 transport, condition, word;
  } cases[] = {
      {QLX_ST_IDLE, 0, 0x02},
      {QLX_ST_PLAYING | QLX_ST_RECORDING, 0, 0x2001},
      {QLX_ST_SHUTTLING, 0, 0x20},
      {QLX_ST_STILL, 0, 0x40},
      {32, 0, 0x100},
      {64, 0, 0x80},
      {256, 0, 0x400},
      {0x800, 0, 0x4000},
      {QLX_ST_IDLE, QLX_COND_LOCAL | QLX_COND_NO_MEDIA | QLX_COND_OFFLINE, 0x02},  // conditions are not reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    player->status.status = c.transport;
    player->status.condition = c.condition;
    u32 word = 0;
    Hook(VDCP_EMU_EV_QUERY, VDCP_EMU_Q_STATUS, 0, &word);
    EXPECT_EQ(word, c.word);
  }
  player->status.in = SMPTE_MAKE(0, 1, 0, 0);
  player->status.time2 = SMPTE_MAKE(10, 0, 0, 0);
  struct Time {
    SMPTERec position;
    u32 code;
    SMPTERec answer;
  } times[] = {
      {SMPTE_MAKE(0, 1, 0, 0), 6, 0},
      {SMPTE_MAKE(0, 1, 2, 5), 6, SMPTE_MAKE(0, 0, 2, 5)},
      {SMPTE_MAKE(0, 1, 2, 5), VDCP_EMU_Q_POSITION, SMPTE_MAKE(0, 1, 2, 5)},
      {SMPTE_MAKE(0, 1, 2, 5), 2, SMPTE_MAKE(10, 0, 0, 0)},
      {SMPTE_MAKE(0, 1, 2, 5), 5, 0x55555555},  // other questions: untouched
  };
  for (const Time& t : times) {
    SCOPED_TRACE(t.code);
    player->status.position = t.position;
    SMPTERec got = 0x55555555;
    Hook(VDCP_EMU_EV_QUERY, t.code, 0, &got);
    EXPECT_EQ(got, t.answer);
  }
}

TEST_F(VdcpEmuAdapter, RecordedClipsAreReportedGrowingThenWithout) {
  QLX_OPENCLIP* rec = OpenClip(1, "News");
  rec->clipSpec.identity = 42;  // one clip to the layer's change lists
  const u32 user = QLXDEV_EMU_HANDLE(emu);
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_RECORD_ON, 0, nullptr, 0, user);
  EXPECT_TRUE(rec->clipSpec.flags & QLX_CLIP_GROWING);
  ASSERT_EQ(player->pendingAddedCount, 1u);
  EXPECT_EQ(P2S(player->pendingAdded[0].name), "News");
  EXPECT_TRUE(player->pendingAdded[0].flags & QLX_CLIP_GROWING);

  // The emulator lists the recording with the length asked for (4 s); the
  // close hands back the length recorded (2 s 10), which 30.14 then gives.
  VDCP_CLIP listed{};
  STR_COPY(listed.id, PStr("News"));
  listed.duration = SMPTE_MAKE(0, 0, 4, 0);
  Driver()->clips.push_back(listed);
  CLIPSPEC closed = rec->clipSpec;
  closed.selection.flags = QLX_SEL_IN | QLX_SEL_OUT;
  closed.selection.in = 0;
  closed.selection.out = SMPTE_FRAMES2TIME(60);
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_CLOSE_RECORD, 0, &closed, sizeof closed, user);
  ASSERT_EQ(Driver()->clips.size(), 1u);
  EXPECT_EQ(Driver()->clips[0].duration, SMPTE_FRAMES2TIME(60));
  ASSERT_EQ(player->pendingAddedCount, 1u);  // the same clip, replaced
  EXPECT_FALSE(player->pendingAdded[0].flags & QLX_CLIP_GROWING);
  EXPECT_TRUE(closed.flags & QLX_CLIP_GROWING) << "the sender's data is not written";

  // Open Clip (Record): its clip record goes over the player's first open clip.
  CLIPSPEC opened = qlxtest::Clip("Opened");
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_OPEN_RECORD, 5, &opened, sizeof opened, user);
  EXPECT_EQ(P2S(rec->clipSpec.name), "Opened");
  // A failed close, a short block and commands 20 and above change nothing.
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, -1, QLX_CMD_CLOSE_RECORD, 0, &closed, sizeof closed, user);
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_OPEN_RECORD, 0, &closed, 100, user);
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, 21, 0, &closed, sizeof closed, user);
  EXPECT_EQ(P2S(rec->clipSpec.name), "Opened");
  EXPECT_EQ(player->pendingAddedCount, 1u);
}

TEST_F(VdcpEmuAdapter, ACompletionAfterTheEmulatorIsGoneDoesNothing) {
  OpenClip(1);
  const u32 user = QLXDEV_EMU_HANDLE(emu);
  ASSERT_NE(user, 0u);
  // Forged and stale user words: no emulator behind them.
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_RECORD_ON, 0, nullptr, 0, user + 1);
  EXPECT_EQ(player->pendingAddedCount, 0u);
  _QLX_DEV_DISPOSE_ONE(emu);
  emu = nullptr;
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_OPEN_PLAY, 9, nullptr, 0, user);
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_RECORD_ON, 0, nullptr, 0, user);
  EXPECT_EQ(player->pendingAddedCount, 0u);
}

TEST_F(VdcpEmuAdapter, AnOpenCompletionReachesTheEmulator) {
  // A cue waits for its load: the player's answer ends it.
  VDCP_EMU_DEV* e = Driver();
  e->loadDeadline = TIMEOUT_MARK(0, 5);
  e->loadIssued = 1;
  e->loadsInFlight = 1;
  STR_COPY(e->loading.id, PStr("Spot01"));
  _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(player->setup.id, 0, QLX_CMD_OPEN_PLAY, 0x77, nullptr, 0, QLXDEV_EMU_HANDLE(emu));
  EXPECT_EQ(e->loadDeadline, 0u);
  EXPECT_EQ(e->current.ref, 0x77u);
  EXPECT_EQ(P2S(e->current.name), "Spot01");
}

TEST_F(VdcpEmuAdapter, FullListsAreReconciledWithTheSavedCopy) {
  const SMPTERec in = SMPTE_MAKE(0, 0, 10, 0), out = SMPTE_MAKE(0, 0, 40, 0);
  CLIPSPEC a = FileClip("Alpha", "Alpha.mov", in, out);
  CLIPSPEC b = FileClip("Beta", "Beta.mov", 0, 0);
  CLIPSPEC gone = qlxtest::Clip("Ghost");  // its URL names nothing
  CLIPSPEC nameless = FileClip("", "Nameless.mov", 0, 0);
  Block(QLX_CMD_BLOCK31, {a, b, gone, nameless});
  ASSERT_NE(Listed("Alpha"), nullptr);
  EXPECT_EQ(Listed("Alpha")->duration, SMPTE_MAKE(0, 0, 30, 0));
  EXPECT_EQ(Listed("Alpha")->start, in);
  EXPECT_NE(Listed("Beta"), nullptr);
  EXPECT_EQ(Driver()->clips.size(), 2u) << "an unresolved or nameless clip is not listed";
  EXPECT_EQ(Driver()->pendingAdded.size(), 2u);

  // Alpha again, now without a file that resolves, and Ghost, in the saved
  // copy since the first list: both updated by name. Beta has left the
  // player's list; Phantom, new and unresolved, stays out.
  CLIPSPEC a2 = qlxtest::Clip("ALPHA");
  a2.selection.in = 0;
  a2.selection.out = SMPTE_MAKE(0, 0, 5, 0);
  Block(QLX_CMD_BLOCK31, {a2, gone, qlxtest::Clip("Phantom")});
  ASSERT_NE(Listed("ALPHA"), nullptr);  // the entry takes the name as given
  EXPECT_EQ(Listed("ALPHA")->duration, SMPTE_MAKE(0, 0, 5, 0));
  EXPECT_NE(Listed("Ghost"), nullptr);
  EXPECT_EQ(Listed("Beta"), nullptr);
  EXPECT_EQ(Driver()->clips.size(), 2u);
  ASSERT_EQ(Driver()->pendingRemoved.size(), 1u);
  EXPECT_EQ(P2S(Driver()->pendingRemoved[0].id), "Beta");

  // An empty full list removes what the saved copy held.
  Block(QLX_CMD_BLOCK31, {});
  EXPECT_TRUE(Driver()->clips.empty());
  EXPECT_EQ(emu->block31, nullptr);
}

TEST_F(VdcpEmuAdapter, AddedAndRemovedBlocksLeaveTheSavedCopy) {
  Block(QLX_CMD_BLOCK33, {FileClip("Gamma", "Gamma.mov", 0, 0), qlxtest::Clip("Unresolved")});
  ASSERT_NE(Listed("Gamma"), nullptr);
  EXPECT_EQ(Driver()->clips.size(), 1u);
  EXPECT_EQ(emu->block31, nullptr);
  Block(QLX_CMD_BLOCK32, {qlxtest::Clip("gamma"), qlxtest::Clip("")});
  EXPECT_TRUE(Driver()->clips.empty());
  EXPECT_EQ(Driver()->pendingRemoved.size(), 1u);
}

}  // namespace
