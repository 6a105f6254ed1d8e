// The human-operated VTR (type 15) on the headless window manager: each
// transport command opens a request window; the operator's buttons end it,
// and the device's own transport pane lights what the operator confirmed.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/view/view.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "player/qlx/qlx.h"
#include "player/qlxpane/qlxpane.h"
#include "player/qlx_window_fixture.h"
#include "support/temp_tree.h"

namespace {

struct Done {
  u32 device;
  i32 result;
  u16 command;
};
std::vector<Done> gDone;
// Keeps three of the seven arguments. The cases compare only the device, the result and the
// command.
void Completion(u32 device, i32 result, u16 command, u32, void*, u32, u32) { gDone.push_back({device, result, command}); }

// Only the id and the size are kept, so no pointer to the sound's data outlives the call.
std::vector<std::pair<i16, u32>> gSounds;  // id, size
void Sound(i16 id, const void*, u32 size) { gSounds.emplace_back(id, size); }

std::string Str(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class QlxHuman : public QlxWindowTest {
 protected:
  void SetUp() override {
    QlxWindowTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so without this test the
    // set-up would go on with no window manager.
    if (HasFatalFailure()) return;
    gDone.clear();
    gSounds.clear();
    // Installed before any device exists, so every request sound of a case lands in gSounds.
    ZK_CORE_SET_SOUND_PROC(Sound);
    gQLXDEVID = 0;
    ASSERT_EQ(QLX_INIT(0x12), 1u);
    ASSERT_NE(Add(1, "Deck A"), nullptr);
  }
  void TearDown() override {
    // One case has already called QLX_KILL itself, so a second call has to be harmless. The sound
    // hook is removed only after the player layer is down.
    QLX_KILL();
    ZK_CORE_SET_SOUND_PROC(nullptr);
    QlxWindowTest::TearDown();
  }
  // The result says only that the device was created; whether it opened is not reported.
  static QLX_DEV* Add(u32 id, const char* name, u32 flags = 0) {
    DEVSETUP s{};
    s.type = 15;
    s.id = id;
    s.flags = flags;
    STR_COPY(s.name, PStr(name));
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  // Picks the request windows out of the global window list by their class, so panes and other
  // windows do not disturb the counts.
  static std::vector<ZKWIND*> Requests() {
    std::vector<ZKWIND*> out;
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if (w->classId == FOURCC("QLXu")) out.push_back(w);
    return out;
  }
  static std::string Field(ZKWIND* w, u16 index) {
    Str255 text{};
    ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_PSTRING, text);
    return Str(text);
  }
  // Sends the hit straight to the window, with no mouse position involved. Button 3 confirms the
  // request and button 4 reports a failure.
  static void Press(ZKWIND* w, u16 button) {
    _ZK_WIND_CALL(w, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(w->elements, button), nullptr);
  }
  static void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) _QLX_IDLE(0);
  }
  static bool Send(u32 id, u16 command) {
    // Room for any command's argument; speed 1.0 first.
    alignas(8) u8 argument[sizeof(CLIPSPEC)]{};
    const f32 speed = 1;
    std::memcpy(argument, &speed, sizeof speed);
    // `ok` tells whether the command was accepted, not how it ended; that arrives through
    // Completion. The pass after it lets the command start, which is when the request window
    // opens.
    const bool ok = QLX_CONTROL(id, command, 0, argument, nullptr, Completion, 0);
    Pass();
    return ok;
  }
  // Needs an existing id, as the device found is used unchecked. 0 means neither playing nor
  // still, which is how a stopped deck reads.
  static u32 Motion(u32 id) { return _QLX_DEV_FIND(nullptr, id, 0)->status.status & (QLX_ST_PLAYING | QLX_ST_STILL); }
};

TEST_F(QlxHuman, DescribesItselfAndGivesTwoMinuteDefaults) {
  DEVDESC d{};
  ASSERT_TRUE(QLX_DESCRIBE(1, &d));
  EXPECT_EQ(Str(d.shownName), "VTR Operated by a Human being");
  EXPECT_EQ(d.capabilities, 0x3u);
  EXPECT_EQ(d.kindFlags, 0x10u);
  DEVSETUP s{};
  // The default replaces only a minutes field other than the one in stillLatency: 1:07:05:03
  // becomes 1:02:05:03 and 0:00:09:00 becomes 0:02:09:00. Hours, seconds, frames and the extra
  // bits set here must survive. stillLatency keeps its four minutes.
  s.timing.playLatency = SMPTE_MAKE(1, 7, 5, 3) | 0x00C0C0E0u;
  s.timing.searchDuration = SMPTE_MAKE(0, 0, 9, 0);
  s.timing.stillLatency = SMPTE_MAKE(0, 4, 0, 0);
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, 1, 0);
  ASSERT_EQ(dev->main(dev, QLX_MAIN_DEFAULTS, &s), 1u);
  EXPECT_EQ(s.timing.playLatency, SMPTE_MAKE(1, 2, 5, 3) | 0x00C0C0E0u);
  EXPECT_EQ(s.timing.searchDuration, SMPTE_MAKE(0, 2, 9, 0));
  EXPECT_EQ(s.timing.recStartLatency, SMPTE_MAKE(0, 2, 0, 0));
  EXPECT_EQ(s.timing.recStopLatency, SMPTE_MAKE(0, 2, 0, 0));
  EXPECT_EQ(s.timing.stillLatency, SMPTE_MAKE(0, 4, 0, 0));
}

TEST_F(QlxHuman, CommandsWithoutAnInstructionAreRefusedAtOnce) {
  for (u16 command : {QLX_CMD_FFD, QLX_CMD_REW, QLX_CMD_SHUTTLE, QLX_CMD_STEP, QLX_CMD_EJECT}) {
    // Cleared per command, so the count of one below shows that each refusal completes exactly
    // once.
    gDone.clear();
    Send(1, command);
    ASSERT_EQ(gDone.size(), 1u) << command;
    EXPECT_EQ(gDone[0].result, QLX_ERR_ABORTED) << command;
    EXPECT_TRUE(Requests().empty()) << command;
  }
  EXPECT_TRUE(gSounds.empty());
}

TEST_F(QlxHuman, DoneSetsTheTransportAndEndsTheCommand) {
  // The order matters, as all three run on the same deck. Play must clear the still bit left by
  // the first case, and stop must clear the playing bit left by the second.
  struct Case {
    u16 command;
    const char* instruction;
    u32 motion;
  } cases[] = {
      {QLX_CMD_STILL, "Please put the VTR in PAUSE mode...", QLX_ST_STILL},
      {QLX_CMD_PLAY, "Please put the VTR in PLAY mode...", QLX_ST_PLAYING},
      {QLX_CMD_STOP, "Please put the VTR in STOP mode...", 0},
  };
  for (const Case& k : cases) {
    gDone.clear();
    gSounds.clear();
    ASSERT_TRUE(Send(1, k.command));
    auto open = Requests();
    ASSERT_EQ(open.size(), 1u) << k.command;
    ZKWIND* w = open[0];
    EXPECT_EQ(w->ditlId, 4205);
    u8 title[100]{};
    ASSERT_TRUE(ZK_VIEW_GET_PROPERTY(w->view, 6, title));
    // 2026-12-16 10:00:00 UTC was a Wednesday.
    const std::string t = Str(title);
    // rfind with position 0 tests for a prefix: it can match only at the very start.
    EXPECT_EQ(t.rfind("Human Operated VTR Request [", 0), 0u) << t;
    EXPECT_EQ(t.back(), ']') << t;
    EXPECT_NE(t.find(" - "), std::string::npos) << t;
    // The fixture's clock stands at 16 December, and the title writes the day before the month.
    EXPECT_NE(t.find("16/12"), std::string::npos) << t;
    EXPECT_EQ(Field(w, 1), k.instruction);
    EXPECT_EQ(Field(w, 2), "Deck A");
    ASSERT_EQ(gSounds.size(), 1u);
    EXPECT_EQ(gSounds[0].first, 4200);
    EXPECT_GT(gSounds[0].second, 100u);
    // Waiting for the operator: nothing ends, however long.
    PLAT_CLOCK_FAKE_ADVANCE(60'000'000);
    Pass(5);
    EXPECT_TRUE(gDone.empty());
    // Everything checked next has to happen inside the press, since no idle pass follows it.
    Press(w, 3);
    EXPECT_TRUE(Requests().empty());
    ASSERT_EQ(gDone.size(), 1u);
    EXPECT_EQ(gDone[0].result, 0);
    EXPECT_EQ(gDone[0].command, k.command);
    EXPECT_EQ(Motion(1), k.motion) << k.command;
  }
}

TEST_F(QlxHuman, FailedAndAbortEndTheCommandAndFreeTheDevice) {
  ASSERT_TRUE(Send(1, QLX_CMD_PLAY));
  ASSERT_EQ(Requests().size(), 1u);
  Press(Requests()[0], 4);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_VTR);
  EXPECT_TRUE(Requests().empty());
  // A reported failure must not light the transport: the play was never confirmed, so neither bit
  // is set.
  EXPECT_EQ(Motion(1), 0u);
  // Abort while a request is open, with another command waiting behind it.
  gDone.clear();
  ASSERT_TRUE(Send(1, QLX_CMD_STILL));
  // Accepted, but it waits behind the open still request, so there is one window and not two.
  ASSERT_TRUE(Send(1, QLX_CMD_PLAY));
  ASSERT_EQ(Requests().size(), 1u);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_ABORT, 0, nullptr, nullptr, Completion, 0));
  Pass();
  EXPECT_TRUE(Requests().empty());
  // Two completions for three calls: the abort was also given Completion but adds no entry of its
  // own.
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_ABORTED);
  EXPECT_EQ(gDone[1].result, QLX_ERR_ABORTED);
  // The device is free again: the next command asks the operator.
  gDone.clear();
  ASSERT_TRUE(Send(1, QLX_CMD_STOP));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Field(Requests()[0], 1), "Please put the VTR in STOP mode...");
  Press(Requests()[0], 3);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, 0);
}

TEST_F(QlxHuman, AStaleRequestEndsNothing) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, 1, 0);
  ASSERT_TRUE(Send(1, QLX_CMD_PLAY));
  ASSERT_EQ(Requests().size(), 1u);
  ZKWIND* first = Requests()[0];
  // A second request for the same command replaces the first one's claim.
  ASSERT_EQ(_QLX_DEV_HUMAN_ASK(dev->current, dev, PStr("Again")), 1);
  ASSERT_EQ(Requests().size(), 2u);
  // The first window closes on its button, but its claim on the command is gone. Neither the
  // command nor the transport may change, or the second request would be left asking about a
  // finished command.
  Press(first, 3);
  EXPECT_TRUE(gDone.empty());
  EXPECT_EQ(Motion(1), 0u);
  ASSERT_EQ(Requests().size(), 1u);
  Press(Requests()[0], 4);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_VTR);
  // A device disposed under its request: the window goes with it and the
  // command ends once.
  gDone.clear();
  ASSERT_TRUE(Send(1, QLX_CMD_STILL));
  ASSERT_EQ(Requests().size(), 1u);
  // Disposal has to close the window and end the command itself, because no pass follows. `dev`
  // must not be used after this line.
  _QLX_DEV_DISPOSE_ONE(dev);
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_ABORTED);
}

TEST_F(QlxHuman, KillClosesEveryRequestWindow) {
  ASSERT_NE(Add(2, "Deck B"), nullptr);
  ASSERT_TRUE(Send(1, QLX_CMD_PLAY));
  ASSERT_TRUE(Send(2, QLX_CMD_STILL));
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(gSounds.size(), 2u);
  QLX_KILL();
  // Both windows and both commands must be finished when QLX_KILL returns, as there is no idle
  // pass afterwards.
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(gDone.size(), 2u);
  for (const Done& d : gDone) EXPECT_EQ(d.result, QLX_ERR_ABORTED);
}

TEST_F(QlxHuman, ThePanesButtonsAskTheOperatorAndLightWhatWasConfirmed) {
  ASSERT_NE(Add(3, "Deck P", QLX_SETUP_PANES), nullptr);
  QLX_PANE* pane = nullptr;
  // The audio pane is passed over, as the transport buttons checked here belong to the other one.
  for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
    if (p->device == 3 && !(p->flags & QLX_PANE_AUDIO)) pane = p;
  ASSERT_NE(pane, nullptr);
  ZK_WIND_SHOW(pane->window);
  constexpr u16 kPlayButton = 1, kStillButton = 12;
  // The cases build on each other. The third presses still and reports a failure, so the play
  // light must be the one left by the second.
  struct Case {
    u16 button;
    u16 press;
    u8 playLit, stillLit;
  } cases[] = {
      {kStillButton, 3, 0, 1},
      {kPlayButton, 3, 1, 0},
      {kStillButton, 4, 1, 0},  // failed: the pane keeps showing play
  };
  for (const Case& k : cases) {
    // Goes through the pane's own button instead of Send, so the pane has to issue the command
    // that opens the request.
    ZK_WIND_HIT_ELEMENT(pane->child, i16(k.button));
    Pass();
    auto open = Requests();
    ASSERT_EQ(open.size(), 1u) << k.button;
    Press(open[0], k.press);
    Pass();
    PLAT_CLOCK_FAKE_ADVANCE(200'000);  // past the button's pressed look
    _ZK_WIND_IDLE_ALL();
    EXPECT_EQ(ZK_ELEMENT_GETVAL(pane->child, kPlayButton), k.playLit) << k.button << " " << k.press;
    EXPECT_EQ(ZK_ELEMENT_GETVAL(pane->child, kStillButton), k.stillLit) << k.button << " " << k.press;
    // The pane must stop waiting after a failure as well as after a success, or it would go on
    // showing a command as under way.
    EXPECT_EQ(pane->pending, 0) << k.button;
  }
}

TEST_F(QlxHuman, PictureOfARequestWindow) {
  ASSERT_TRUE(Send(1, QLX_CMD_STILL));
  ASSERT_EQ(Requests().size(), 1u);
  ZKWIND* w = Requests()[0];
  // Draws the window first, so the picture holds its contents.
  ZK_WIND_REFRESH(w);
  const std::string path = (std::filesystem::temp_directory_path() / "human_request.png").string();
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
  // Shows only that a picture of some size was written; its contents are not compared. The file
  // stays in the temporary folder, and the next run uses the same name.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

TEST_F(QlxHuman, PlaySoundSkipsAMissingResource) {
  PLAY_SND(4200);
  PLAY_SND(4201);
  // Two calls but one sound: 4201 has no resource and must not reach the hook, not even with a
  // size of 0.
  ASSERT_EQ(gSounds.size(), 1u);
  EXPECT_EQ(gSounds[0].first, 4200);
  ZK_CORE_SET_SOUND_PROC(nullptr);
  PLAY_SND(4200);  // nothing to play through
  EXPECT_EQ(gSounds.size(), 1u);
}

}  // namespace
