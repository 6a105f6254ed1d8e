// The player panes on the headless window manager: a control pane's enable
// rules, alerts, commands, slider, search entry and J-K-L, the compact and
// view-only panes, loading and record clips, completions for panes that
// went, controllers, the server settings, the audio pane's mute, selection
// and meters, the panes the layer opens for a device, and pictures of a
// control, a compact and an audio pane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/def/def.h"
#include "core/fs/fs.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/dlg_fixture.h"
#include "gui/drag/drag.h"
#include "gui/fp/fp.h"
#include "gui/lc/lc.h"
#include "gui/pp/pp.h"
#include "gui/stddlg/stddlg.h"
#include "gui/vu/vu.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "player/hifd/hifd.h"
#include "player/qlx/internal.h"
#include "player/qlxpane/internal.h"
#include "qlx_support.h"
#include "support/messages.h"

namespace {

using qlxtest::gRec;

// These are Pascal strings: byte 0 holds the length and the characters follow it, with no
// terminator to rely on.
std::string Text(const u8* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
void Drain() { zktest::DrainMessages(); }

// What a pane handed its control function.
struct Call {
  u32 device;
  u16 command;
  u32 clip;
  // A copy of the argument bytes, because the pointer handed to the control function need not
  // outlive the call.
  std::vector<u8> arg;
  QLX_COMPLETION completion;
  u32 user;
};
std::vector<Call> gCalls;
// Non-zero makes Control answer 0. The call is still recorded, so a test can tell a refused
// command from one that was never issued.
u8 gRefuse = 0;

// The control function gets a bare pointer with no length, so the size has to follow from the
// command. A command missing here counts as having no argument: its Call keeps an empty arg, and
// Speed, Steps and Selection then fall back to their defaults.
u32 ArgSize(u16 command) {
  switch (command) {
    case QLX_CMD_OPEN_PLAY: case QLX_CMD_OPEN_RECORD: return sizeof(CLIPSPEC);
    case QLX_CMD_GOTO: return sizeof(CLIPSELECTION);
    case QLX_CMD_PLAY: case QLX_CMD_SHUTTLE: return 4;
    case QLX_CMD_STEP: return 2;
    case QLX_CMD_PROPERTY: return sizeof(PROP);
    default: return 0;
  }
}

// Stands in for the device layer. It stores the completion but never runs it, so an accepted
// command stays counted in the pane's pending until a test calls _QLX_PANE_CONTROL_COMPLETION
// itself.
u8 Control(u32 device, u16 command, u32 clip, const void* argument, const QLX_WHEN*, QLX_COMPLETION completion,
           u32 user, uintptr_t) {
  Call c{device, command, clip, {}, completion, user};
  if (argument && ArgSize(command))
    c.arg.assign(static_cast<const u8*>(argument), static_cast<const u8*>(argument) + ArgSize(command));
  gCalls.push_back(c);
  return gRefuse ? 0 : 1;
}

// NaN equals nothing, not even itself, so a command that came without its speed fails an EXPECT_EQ
// instead of passing as speed 0.
f32 Speed(const Call& c) {
  f32 v = NAN;
  if (c.arg.size() >= 4) std::memcpy(&v, c.arg.data(), 4);
  return v;
}
// A missing argument reads as 0 steps, which the tests tell from a real one because the step
// counts they expect are not zero.
i16 Steps(const Call& c) {
  i16 v = 0;
  if (c.arg.size() >= 2) std::memcpy(&v, c.arg.data(), 2);
  return v;
}
CLIPSELECTION Selection(const Call& c) {
  CLIPSELECTION s{};
  if (c.arg.size() >= sizeof s) std::memcpy(&s, c.arg.data(), sizeof s);
  return s;
}
std::vector<u16> Commands() {
  std::vector<u16> out;
  for (auto& c : gCalls) out.push_back(c.command);
  return out;
}

// A driver that reports levels: the count it claims and the entries that
// fit the buffer the pane gives (19).
u16 gLevelCount = 0;
f32 gLevelDb = 0;
// Answers the level request in the layout the pane reads: the kind in bytes 0 to 3, the claimed
// count in 4 and 5, 19 channel numbers of two bytes from 6, and 19 levels of four bytes from 44 (6
// + 2 * 19). Other messages go to the recording driver, so a device of this type otherwise behaves
// like one of type 9.
u32 LevelMain(QLX_DEV* dev, i16 message, void* data) {
  if (message == QLX_MAIN_VU) {
    u8* b = static_cast<u8*>(data);
    const u32 kind = 4;  // levels in dB
    std::memcpy(b, &kind, 4);
    // The count is written as claimed, even when it is above 19. With gLevelCount 25 the pane is
    // told 25 while 19 entries are filled, so it has to clamp the count itself.
    std::memcpy(b + 4, &gLevelCount, 2);
    for (u16 i = 0; i < gLevelCount && i < 19; ++i) {
      // Entries 0 to 7 are channels 1 to 8, entries 8 and 9 are channels 100 and 101, and later
      // ones run from 210 upwards.
      const u16 channel = i < 8 ? u16(i + 1) : i == 8 ? 100 : i == 9 ? 101 : u16(200 + i);
      // Entry 2, which is channel 3, alone carries gLevelDb. The others stay at -60 dB, so a meter
      // showing the wrong entry is noticed.
      const f32 level = i == 2 ? gLevelDb : -60.0f;
      std::memcpy(b + 6 + 2 * i, &channel, 2);
      std::memcpy(b + 44 + 4 * i, &level, 4);
    }
    return 1;
  }
  return qlxtest::RecMain(dev, message, data);
}

class PaneTest : public zktest::DlgTest {
 protected:
  zktest::RealWidgets widgets;
  TempTree tree;
  // The pane the helpers below act on. Open returns its pane without storing it here, so a test
  // assigns the result before it calls Update, Idle, Hit or Need.
  QLX_PANE* pane = nullptr;
  // What Open attaches. A test that needs other capabilities or kind flags changes this before it
  // calls Open.
  DEVDESC desc{};
  DEVSTATUS status{};

  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install();
    N_LC_INSTALL();
    N_VU_INSTALL();
    // Settings are to be stored beside the application, and the home path is the temporary tree,
    // so what a test stores lands there and can be searched for.
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("Player Test");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    // Time stands still until a test calls Advance, which makes the search entry's timeout and the
    // meters' movement repeatable.
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    gCalls.clear();
    gRefuse = 0;
    gSYS_BEEP_COUNT = 0;
    gRec = qlxtest::Recorder{};
    // Type 9 is the plain recorder and type 8 is the one that also reports levels. AddDevice picks
    // between them by the type number.
    QLX_DRIVER d{qlxtest::RecMain, qlxtest::RecControl, nullptr, nullptr};
    QLX_REGISTER_DRIVER(9, &d);
    QLX_DRIVER levels{LevelMain, qlxtest::RecControl, nullptr, nullptr};
    QLX_REGISTER_DRIVER(8, &levels);
    gQLXDEVID = 0;
    gQLX_PANE_PICK = _QLX_PANE_PICK_CLIP;
    qlxtest::gLines.clear();
    qlxtest::gDone.clear();
    ap.appHook = qlxtest::Hook;
    desc = Desc(7, "Sim 1", 0xFFFF, 0);
    status = Status(7);
  }
  // The layer is shut down before the panes and controllers go, and the drivers are unregistered,
  // by passing null, only after that. The picker is put back because a test may have replaced it
  // with its own.
  void TearDown() override {
    QLX_KILL();
    QLX_PANE_KILL_ALL();
    _HIFD_KILL(0);
    QLX_REGISTER_DRIVER(9, nullptr);
    QLX_REGISTER_DRIVER(8, nullptr);
    gQLX_PANE_PICK = _QLX_PANE_PICK_CLIP;
    DlgTest::TearDown();
    PLAT_CLOCK_FAKE_OFF();
    pfs::CloseTable();
    widgets.Restore();
  }

  static DEVDESC Desc(u32 id, const char* name, u32 caps, u32 kind, u32 clipFlags = 0) {
    DEVDESC d{};
    d.id = id;
    PStr n(name);
    // The length byte is copied along with the characters: "Sim 1" takes 5 + 1 = 6 bytes.
    std::memcpy(d.name, n.buf, n.buf[0] + 1u);
    d.capabilities = caps;
    d.kindFlags = kind;
    d.clipFlags = clipFlags;
    return d;
  }
  // The fields not set here are zero, so a test fills in clips, positions or driver words on the
  // result. time3 is marked invalid explicitly, since zero is itself a valid timecode.
  static DEVSTATUS Status(u32 id, u32 bits = QLX_ST_IDLE, u32 condition = 0) {
    DEVSTATUS s{};
    s.id = id;
    s.status = bits;
    s.condition = condition;
    s.time3 = SMPTE_INVALID;
    return s;
  }
  // A shown pane attached to the recording control function.
  QLX_PANE* Open(u32 flags = 0, bool attach = true) {
    QLX_PANE* p = QLX_PANE_NEW(nullptr, 0, flags, PStr("Sim 1"), 0);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    // Controller needs reach a pane only while it is active, so the window is both shown and
    // selected here.
    ZK_WIND_SHOW(p->window);
    ZK_WIND_SELECT(p->window);
    if (attach) {
      // Attach comes before the status: the description brings the capabilities that the enable
      // rules need when the status arrives. With attach false the pane has no device, and the test
      // attaches one later or checks the detached behaviour.
      QLX_PANE_ATTACH(p, &desc, Control, 0);
      QLX_PANE_UPDATE_STATUS(p, &status, 1);
    }
    return p;
  }
  void Update(const DEVSTATUS& s, u8 enabled = 1) { QLX_PANE_UPDATE_STATUS(pane, &s, enabled); }
  // Sends the idle message straight to the pane's hook. A status update leaves work for the next
  // idle, so tests call this before they read element values such as Value(1).
  void Idle() { _QLX_PANE_HOOK(pane->child, ZK_WMSG_IDLE, 0, 0, nullptr, nullptr, pane->self); }
  void AudioIdle() { _QLX_PANE_AUDIO_HOOK(pane->child, ZK_WMSG_IDLE, 0, 0, nullptr, nullptr, pane->self); }
  ZKELEMENT* E(u16 index) { return Elem(pane->child, index); }
  u8 On(u16 index) { return ZK_ELEMENT_GETSTATE(pane->child, index); }
  u16 Value(u16 index) { return ZK_ELEMENT_GETVAL(pane->child, index); }
  void Hit(u16 index) { ZK_WIND_HIT_ELEMENT(pane->child, i16(index)); }
  // A slider value the operator dragged to (the value notice of a drag).
  void Drag(u16 index, u16 value) {
    // The value is set before the notice, because the hook takes the new position from the element
    // and not from the message.
    E(index)->value = value;
    _QLX_PANE_HOOK(pane->child, ZK_WMSG_VALUE_CHANGED, 1, i16(index), E(index), nullptr, pane->self);
  }
  // Calls the pane's controller hook directly, without a key or link in between. The value is 1
  // for a press, 0 for a release, or a fraction for a dial.
  void Need(u16 number, f32 value) { _QLX_PANE_HIFD_HOOK(value, nullptr, number, pane->self); }
  // Tests count in milliseconds and the fake clock in microseconds, so 2100 becomes 2100000.
  static void Advance(u64 ms) { PLAT_CLOCK_FAKE_ADVANCE(ms * 1000); }
  // Writes the picture for a person to look at. Only the writing itself is tested; nothing is
  // compared with a reference image.
  std::string Png(ZKWIND* w, const char* name) {
    ZK_WIND_REFRESH(w);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
    return path;
  }
};

// ---- Control pane ---------------------------------------------------------------------

TEST_F(PaneTest, EnableRulesFollowCapabilityKindAndCondition) {
  pane = Open();
  struct Row {
    u32 caps, kind, condition;
    u8 enabled;
    u16 element;
    u8 expect;
  };
  // Each row reads capabilities, kind, condition, enabled, element, expected state. Still (12),
  // for example, is on with the play capability but off once the media is missing, while Stop (2)
  // needs no capability and stays on without media. The row with enabled 0 turns Stop off again.
  const Row rows[] = {
      {QLX_CAP_PLAY, 0, 0, 1, 1, 1},        {0, 0, 0, 1, 1, 0},
      {QLX_CAP_PLAY, 0, 0, 1, 12, 1},       {QLX_CAP_PLAY, 0, QLX_COND_NO_MEDIA, 1, 12, 0},
      {QLX_CAP_REWIND, 0, 0, 1, 13, 1},     {QLX_CAP_FFWD, 0, 0, 1, 14, 1},
      {QLX_CAP_REWIND, 0, 0, 1, 14, 0},     {QLX_CAP_STEP, 0, 0, 1, 15, 1},
      {QLX_CAP_STEP, 0, 0, 1, 16, 1},       {QLX_CAP_SHUTTLE, 0, 0, 1, 4, 1},
      {0, QLX_KIND_EJECT, 0, 1, 8, 1},      {0, QLX_KIND_EJECT, QLX_COND_NO_MEDIA, 1, 8, 0},
      {0, 0, 0, 1, 2, 1},                   {0, 0, QLX_COND_NO_MEDIA, 1, 2, 1},
      {0, 0, 0, 0, 2, 0},                   {QLX_CAP_CLIPS, 0, QLX_COND_NO_MEDIA, 1, 7, 1},
      {0, 0, 0, 1, 7, 0},                   {QLX_CAP_PLAY, 0, 0, 0, 1, 0},
      {0, 0, 0, 1, 10, 1},                  {0, 0, 0, 1, 11, 1},
      {0, 0, QLX_COND_NO_MEDIA, 1, 17, 1},  {0, 0, 0, 1, 20, 1},
      {0, 0, 0, 0, 21, 0},                  {0, 0, 0, 1, 21, 1},
  };
  for (const Row& r : rows) {
    // Attached anew for each row. The first two rows carry the same status and differ only in
    // capabilities, and a pane that is given a status it already has does not run its rules again.
    QLX_PANE_DETTACH(pane);
    desc = Desc(7, "Sim 1", r.caps, r.kind);
    QLX_PANE_ATTACH(pane, &desc, Control, 0);
    Update(Status(7, QLX_ST_IDLE, r.condition), r.enabled);
    EXPECT_EQ(On(r.element), r.expect) << "caps " << r.caps << " kind " << r.kind << " condition " << r.condition
                                       << " enabled " << int(r.enabled) << " element " << r.element;
  }
  // Detached, everything is off.
  QLX_PANE_DETTACH(pane);
  for (u16 i : {1, 2, 4, 7, 10, 11, 12, 17}) EXPECT_EQ(On(i), 0) << i;
}

TEST_F(PaneTest, AlertsForOfflineLocalAndNoMediaIssueNothingButAbortGoesThrough) {
  pane = Open();
  struct Row {
    u32 condition;
    const char* alert;
  };
  // The second row sets both conditions and expects the text for local mode, which fixes the order
  // in which the pane tests them: local before offline.
  const Row rows[] = {{QLX_COND_OFFLINE, "Device is offline"},
                      {QLX_COND_LOCAL | QLX_COND_OFFLINE, "Device is in Local Mode"},
                      {QLX_COND_NO_MEDIA, "Device has no Media"}};
  for (const Row& r : rows) {
    Update(Status(7, QLX_ST_IDLE, r.condition));
    std::string shown;
    u32 flags = 0;
    // The alert would end by itself after 10 seconds.
    Then([&] {
      auto* params = reinterpret_cast<ZK_STDDLG_PARAMS*>(Running()->userData);
      shown = Text(params->text);
      flags = params->flags;
      ZK_DLG_DONE(Running(), 1);
    });
    gCalls.clear();
    // The alert is modal, so this returns only once the queued action has closed it. If no alert
    // came up, shown would still be empty and the comparison below would fail.
    Hit(2);  // Stop
    EXPECT_EQ(shown, r.alert);
    EXPECT_TRUE(flags & ZK_STDDLG_FLAG_DEADLINE);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(Running(), nullptr);
    Hit(11);  // Abort: no alert, straight to the device
    // The size of 1 also shows that the Stop before it never reached the device, since the list
    // has not been cleared in between.
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].command, QLX_CMD_ABORT);
    EXPECT_EQ(gCalls[0].completion, nullptr);
  }
}

TEST_F(PaneTest, RefusedCommandsBeepAndTheSameStatusRedrawsNothing) {
  pane = Open();
  gRefuse = 1;
  // A refused command beeps and is not counted as pending. Counting it would leave pending at 1
  // for good, as no completion follows a refusal.
  Hit(2);
  EXPECT_EQ(gSYS_BEEP_COUNT, 1u);
  EXPECT_EQ(pane->pending, 0);
  gRefuse = 0;
  Hit(2);
  EXPECT_EQ(pane->pending, 1);
  // The same status and enabled value: no rules run, nothing to redraw.
  DEVSTATUS s = Status(7, QLX_ST_PLAYING);
  Update(s);
  Idle();
  EXPECT_EQ(pane->refresh, 0);
  EXPECT_EQ(Value(1), 1);
  // Switches Stop off behind the pane's back. If the repeated status ran the rules, they would
  // switch it on again, so its staying off proves that the update was skipped. Changing enabled to
  // 0 and back to 1 then runs them.
  ZK_ELEMENT_SETSTATE(pane->child, 2, 0);
  Update(s);
  EXPECT_EQ(pane->refresh, 0);
  EXPECT_EQ(On(2), 0);
  Update(s, 0);
  EXPECT_EQ(On(2), 0);
  Update(s, 1);
  EXPECT_EQ(On(2), 1);
}

TEST_F(PaneTest, ASelectedClipClosedElsewhereMovesToTheRecordClipOrTheFirstPlayClip) {
  pane = Open();
  DEVSTATUS s = Status(7);
  s.playClipCount = 2;
  s.playClips[0].ref = 11;
  s.playClips[1].ref = 12;
  Update(s);
  // With nothing selected before, the first play clip is taken.
  EXPECT_EQ(pane->selectedClip, 11u);
  QLX_PANE_SELECT_CLIP(pane, 12);
  struct Row {
    bool record;
    u32 expect;
  };
  for (const Row r : {Row{true, 20}, Row{false, 11}}) {
    QLX_PANE_SELECT_CLIP(pane, 12);
    DEVSTATUS t = s;
    // The count is what closes the clip: ref 12 is still in the second slot of the array, but with
    // a count of 1 it must no longer be looked at.
    t.playClipCount = 1;  // 12 closed by another caller
    t.recordClipCount = r.record ? 1 : 0;
    t.recordClip.ref = r.record ? 20 : 0;
    t.speed = r.record ? 1.0f : 2.0f;  // a status that differs each time
    Update(t);
    EXPECT_EQ(pane->selectedClip, r.expect);
    // Brings clip 12 back so that the next round can select it again.
    Update(s);
  }
  // Commands go with the selected clip; Open Clip with none.
  gCalls.clear();
  Hit(2);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].clip, pane->selectedClip);
  // The user word is the pane's attachment, which is how a completion finds its pane again. See
  // the test for killed and re-attached panes.
  EXPECT_EQ(gCalls[0].user, pane->attachment);
}

TEST_F(PaneTest, ShuttleSliderSpeedsReleaseAndPositionMode) {
  // Without the keep capability the slider springs back on release. The second half of this test
  // attaches the pane again with it.
  desc = Desc(7, "Sim 1", 0xFFFF & ~QLX_CAP_SHUTTLE_KEEP, 0);
  pane = Open();
  struct Row {
    u16 value;
    f32 speed;
  };
  // The speed is twice the distance from the middle: value 25 gives 2 * (25 - 50) = -50, and value
  // 75 gives 50.
  for (const Row r : {Row{0, -100}, Row{50, 0}, Row{100, 100}, Row{25, -50}, Row{75, 50}}) {
    gCalls.clear();
    Drag(4, r.value);
    ASSERT_EQ(gCalls.size(), 1u) << r.value;
    EXPECT_EQ(gCalls[0].command, QLX_CMD_SHUTTLE);
    EXPECT_EQ(Speed(gCalls[0]), r.speed) << r.value;
  }
  // A real drag towards the right end: the release shuttles at 0 and the
  // slider jumps back to the middle.
  gCalls.clear();
  const Rect r = E(4)->rect;
  Point from{}, to{};
  // A Point lists the vertical coordinate first. The drag starts in the middle of the slider,
  // which is speed 0, and ends 20 pixels short of the right edge so that the mouse stays on the
  // slider.
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(pane->child->view, Point{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)},
                                &from);
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(pane->child->view, Point{i16((r.top + r.bottom) / 2), i16(r.right - 20)}, &to);
  MouseDrag(from, {Point{from.v, i16(from.h + 30)}, to});
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.back().command, QLX_CMD_SHUTTLE);
  EXPECT_EQ(Speed(gCalls.back()), 0.0f);
  EXPECT_EQ(Value(4), 50);
  // With capability 0x2000 the release shuttles at the speed of where the
  // slider stays.
  QLX_PANE_DETTACH(pane);
  desc = Desc(7, "Sim 1", 0xFFFF, 0);
  QLX_PANE_ATTACH(pane, &desc, Control, 0);
  Update(status);
  gCalls.clear();
  MouseDrag(from, {Point{from.v, i16(from.h + 30)}, to});
  ASSERT_EQ(gCalls.size(), 1u);
  // The expected speed is worked out from the value the slider ended on, so the test does not
  // depend on how pixels map to values. A slider left at 80 would have to give 60.
  EXPECT_EQ(Speed(gCalls[0]), Value(4) < 50 ? -2.0f * (50 - Value(4)) : 2.0f * (Value(4) - 50));
  // Still puts a kept slider back first.
  Hit(12);
  EXPECT_EQ(Value(4), 50);
  // Mode 2: Goto at the in point plus the value.
  DEVSTATUS s = Status(7);
  // The clip runs ten seconds at 25 frames, so there are 250 positions and the maximum is 249. The
  // current position lies two seconds in, which is slider value 50. Dragging to 30 means 30 frames
  // after the in point, or one second and five frames: 10:00:01:05.
  s.in = SMPTE_MAKE(10, 0, 0, 0);
  s.out = SMPTE_MAKE(10, 0, 10, 0);
  s.position = SMPTE_MAKE(10, 0, 2, 0);
  Update(s);
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_CONTEXT_ITEM, 2, 4, E(4), nullptr, pane->self);
  EXPECT_EQ(pane->sliderMode, 2);
  Idle();
  EXPECT_EQ(E(4)->maximum, 249u);
  EXPECT_EQ(Value(4), 50);
  gCalls.clear();
  Drag(4, 30);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, QLX_CMD_GOTO);
  EXPECT_EQ(Selection(gCalls[0]).flags, QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  EXPECT_EQ(Selection(gCalls[0]).position, SMPTE_MAKE(10, 0, 1, 5));
  // Mode 3 issues nothing.
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_CONTEXT_ITEM, 3, 4, E(4), nullptr, pane->self);
  gCalls.clear();
  Drag(4, 10);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(PaneTest, TheSearchEntryTakesDigitsAndSearchesOnReturn) {
  pane = Open();
  // Eight slots, two each for hours, minutes, seconds and frames. Digits enter at the right and
  // push the others left, so 1, 2, 3 reads as 00:00:01:23.
  auto digits = [this] { return std::vector<u8>(pane->digits, pane->digits + 8); };
  auto gotos = [] {
    std::vector<SMPTERec> out;
    for (auto& c : gCalls)
      if (c.command == QLX_CMD_GOTO) out.push_back(Selection(c).position);
    return out;
  };
  Click(Centre(pane->child, 10));
  ASSERT_EQ(pane->searchActive, 1);
  for (char k : {'1', '2', '3'}) Key(u16(k));
  EXPECT_EQ(digits(), (std::vector<u8>{0, 0, 0, 0, 0, 1, 2, 3}));
  gCalls.clear();
  Key(13);
  ASSERT_EQ(gotos().size(), 1u);
  EXPECT_EQ(gotos()[0], SMPTE_MAKE(0, 0, 1, 23));
  EXPECT_EQ(Selection(gCalls[0]).flags, QLX_SEL_POSITION);
  EXPECT_EQ(pane->searchActive, 0);

  // A ninth digit is ignored; a first digit without a click starts anew.
  for (char k : {'1', '2', '3', '4', '5', '6', '7', '8', '9'}) Key(u16(k));
  EXPECT_EQ(digits(), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
  Key(27);  // Escape: no search
  gCalls.clear();
  Key(13);
  EXPECT_TRUE(gotos().empty());

  // Two seconds without a key end the entry.
  Key('4');
  // Just past the limit of two seconds. Time alone changes nothing: the entry ends when the next
  // idle looks at the clock.
  Advance(2100);
  Idle();
  EXPECT_EQ(pane->searchActive, 0);
  Key(13);
  EXPECT_TRUE(gotos().empty());

  // A time of day that cannot be beeps and searches nothing.
  struct Row {
    const char* keys;
    bool beeps;
  };
  // The rows break one field each: hours 99, minutes 60, seconds 60 and frames 25. The last row is
  // the highest valid time, 23:59:59:24. It can pass only if the failed entries before it left no
  // digits behind, because a full entry ignores further digits.
  for (const Row r : {Row{"99000000", true}, Row{"00600000", true}, Row{"00006000", true}, Row{"00000025", true},
                      Row{"23595924", false}}) {
    gCalls.clear();
    gSYS_BEEP_COUNT = 0;
    for (const char* k = r.keys; *k; ++k) Key(u16(*k));
    Key(13);
    EXPECT_EQ(gSYS_BEEP_COUNT, r.beeps ? 1u : 0u) << r.keys;
    EXPECT_EQ(gotos().size(), r.beeps ? 0u : 1u) << r.keys;
  }
}

TEST_F(PaneTest, JklPlaysStepsAndStills) {
  pane = Open();
  auto speeds = [] {
    std::vector<f32> out;
    for (auto& c : gCalls)
      if (c.command == QLX_CMD_PLAY) out.push_back(Speed(c));
    return out;
  };
  // 139 is J, 140 is K and 141 is L. Each J goes 100 further back, to -300, and the L then comes
  // one notch back towards zero, to -200.
  for (int i = 0; i < 3; ++i) Need(139, 1);
  Need(141, 1);
  EXPECT_EQ(speeds(), (std::vector<f32>{-100, -200, -300, -200}));
  // Any other command ends the sequence; from -1, L jumps to +100.
  Hit(2);
  gCalls.clear();
  // L after a single J goes from -100 straight to 100. A plain step of 100 would land on 0 and
  // play at no speed.
  Need(139, 1);
  Need(139, 0);  // a release does nothing
  Need(141, 1);
  EXPECT_EQ(speeds(), (std::vector<f32>{-100, 100}));
  // K pressed at a level stills; J with K held steps back.
  gCalls.clear();
  Need(140, 1);
  EXPECT_EQ(Commands(), (std::vector<u16>{QLX_CMD_STILL}));
  gCalls.clear();
  Need(139, 1);
  ASSERT_EQ(Commands(), (std::vector<u16>{QLX_CMD_STEP}));
  EXPECT_EQ(Steps(gCalls[0]), -1);
  // K must be released first, since L with K held would step instead. L then starts at 100,
  // because the still and the step have ended the earlier sequence.
  Need(140, 0);
  gCalls.clear();
  Need(141, 1);
  EXPECT_EQ(speeds(), (std::vector<f32>{100}));
  // The other needs.
  struct Row {
    u16 need;
    f32 value;
    u16 command;
    f32 speed;  // or steps
  };
  // Needs 10 and 11 scale the controller's value by 100: 0.5 becomes 50 steps, -0.25 becomes speed
  // -25. The other rows are buttons with fixed amounts. For the rewind row only the command is
  // checked, as it has no speed.
  const Row rows[] = {{10, 0.5f, QLX_CMD_STEP, 50},        {11, -0.25f, QLX_CMD_SHUTTLE, -25},
                      {110, 1, QLX_CMD_STEP, 10},          {114, 1, QLX_CMD_STEP, -25},
                      {123, 1, QLX_CMD_SHUTTLE, -40},      {138, 1, QLX_CMD_SHUTTLE, 200},
                      {3, 1, QLX_CMD_PLAY, 100},           {7, 1, QLX_CMD_REW, 0}};
  for (const Row& r : rows) {
    gCalls.clear();
    Need(r.need, r.value);
    ASSERT_EQ(gCalls.size(), 1u) << r.need;
    EXPECT_EQ(gCalls[0].command, r.command) << r.need;
    if (r.command == QLX_CMD_STEP) {
      EXPECT_EQ(Steps(gCalls[0]), i16(r.speed)) << r.need;
    }
    if (r.command == QLX_CMD_SHUTTLE || r.command == QLX_CMD_PLAY) {
      EXPECT_EQ(Speed(gCalls[0]), r.speed) << r.need;
    }
  }
  // Play/Pause by the status; a pane that is not active takes nothing.
  Update(Status(7, QLX_ST_PLAYING));
  gCalls.clear();
  Need(115, 1);
  EXPECT_EQ(Commands(), (std::vector<u16>{QLX_CMD_STILL}));
  ZK_WIND_HIDE(pane->window);
  gCalls.clear();
  Need(3, 1);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(PaneTest, CompactPlayStillsViewOnlySwallowsDetachedRefusesSilently) {
  pane = Open(QLX_PANE_COMPACT);
  // The compact pane hides the Open Clip button (7) and shows element 22.
  EXPECT_FALSE(ZK_ELEMENT_GETVIS(pane->child, 7));
  EXPECT_TRUE(ZK_ELEMENT_GETVIS(pane->child, 22));
  Update(Status(7, QLX_ST_PLAYING));
  // In the compact pane the Play button toggles, so pressing it while the device plays sends
  // Still.
  Hit(1);
  EXPECT_EQ(Commands(), (std::vector<u16>{QLX_CMD_STILL}));
  QLX_PANE_KILL(&pane);
  EXPECT_EQ(pane, nullptr);

  pane = Open(QLX_PANE_VIEW_ONLY);
  gCalls.clear();
  // A view-only pane answers 1, as if the command had been accepted, and issues nothing. A
  // detached pane, further down, answers 0, but without the beep a refusing device causes.
  EXPECT_EQ(QLX_PANE_CONTROL(pane, 3, nullptr, 0), 1);
  EXPECT_EQ(_QLX_PANE_CONTROL(pane, QLX_CMD_STOP, 0, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(gCalls.empty());
  QLX_PANE_KILL(&pane);

  pane = Open(0, false);
  EXPECT_EQ(_QLX_PANE_CONTROL(pane, QLX_CMD_STOP, 0, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(gSYS_BEEP_COUNT, 0u);
  // Driving by number: the newest pane, and nothing for an audio pane.
  QLX_PANE_ATTACH(pane, &desc, Control, 0);
  QLX_PANE_UPDATE_STATUS(pane, &status, 1);
  const SMPTERec at = SMPTE_MAKE(1, 2, 3, 4);
  // A null pane stands for the newest one. Action 4 goes to the timecode, 11 shuttles at the given
  // speed and 8 steps; the timecode and the speed must arrive unchanged.
  EXPECT_EQ(QLX_PANE_CONTROL(nullptr, 4, &at, 0), 1);
  EXPECT_EQ(QLX_PANE_CONTROL(nullptr, 11, nullptr, -70.0f), 1);
  EXPECT_EQ(QLX_PANE_CONTROL(nullptr, 8, nullptr, 0), 1);
  ASSERT_EQ(Commands(), (std::vector<u16>{QLX_CMD_GOTO, QLX_CMD_SHUTTLE, QLX_CMD_STEP}));
  EXPECT_EQ(Selection(gCalls[0]).position, at);
  EXPECT_EQ(Selection(gCalls[0]).flags, QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  EXPECT_EQ(Speed(gCalls[1]), -70.0f);
  QLX_PANE* audio = QLX_PANE_NEW(nullptr, 0, QLX_PANE_AUDIO, PStr("Sim 1"), 0);
  EXPECT_EQ(QLX_PANE_CONTROL(audio, 3, nullptr, 0), 0);
  EXPECT_EQ(QLX_PANE_SELECT_CLIP(audio, 3), 0);
}

TEST_F(PaneTest, LoadsThroughThePickerAndDroppedFiles) {
  pane = Open();
  // Static, because the picker is a plain function pointer: the lambda may not capture, so it can
  // reach only static or global data.
  static CLIPSPEC picked{};
  static int asked = 0;
  asked = 0;
  picked = qlxtest::Clip("Picked", 42);
  gQLX_PANE_PICK = [](QLX_PANE*, CLIPSPEC* out) -> u8 {
    ++asked;
    *out = picked;
    return 1;
  };
  Hit(7);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, QLX_CMD_OPEN_PLAY);
  EXPECT_EQ(gCalls[0].clip, 0u);
  EXPECT_EQ(std::memcmp(gCalls[0].arg.data(), &picked, sizeof picked), 0);
  // Cancelled: nothing.
  gQLX_PANE_PICK = [](QLX_PANE*, CLIPSPEC*) -> u8 { return 0; };
  gCalls.clear();
  Hit(7);
  EXPECT_TRUE(gCalls.empty());
  // Without capability 0x200 the default picker offers nothing.
  gQLX_PANE_PICK = _QLX_PANE_PICK_CLIP;
  // The picker is called directly here, and its answer of 0 is the same as a cancelled choice, for
  // which the pane issues nothing.
  desc.capabilities &= ~QLX_CAP_FILES;
  CLIPSPEC none{};
  EXPECT_EQ(_QLX_PANE_PICK_CLIP(pane, &none), 0);
  desc.capabilities |= QLX_CAP_FILES;
  // A dropped file opens as the clip of that file.
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(pane->child, 7), 1u);
  const std::string path = tree / "Take 1.mov";
  tree.Write("Take 1.mov", "movie");
  ZK_DRAG_FILE file{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(path.c_str(), &file.location));
  ZK_DRAG_FLAVOR f{FOURCC("hfs "), &file, sizeof file, ZK_DRAG_FLAVOR_KEEP, 0, 0, E(7), 1};
  gCalls.clear();
  // Delivers the drop to the hook as the drag code would, with the flavour holding the file's
  // location. The pane must turn it into the same clip record that QLX_FSPEC_TO_CLIPSPEC gives,
  // byte for byte.
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_DROP, 1, 7, E(7), &f, pane->self);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, QLX_CMD_OPEN_PLAY);
  CLIPSPEC expect{};
  ASSERT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&file.location, &expect));
  EXPECT_EQ(std::memcmp(gCalls[0].arg.data(), &expect, sizeof expect), 0);
  // Detached, no drops are taken.
  QLX_PANE_DETTACH(pane);
  EXPECT_EQ(ZK_DRAG_REGISTRATION_COUNT(pane->child, 7), 0u);
}

TEST_F(PaneTest, RecordClipsFromATypedNameAndTheRecordDialog) {
  desc = Desc(7, "Sim 1", 0xFFFF, 0, QLX_CLIPF_RECORDS | QLX_CLIPF_RECORD_CLIPS);
  pane = Open();
  // Menu 4205 item 1: "Enter Clipname:".
  Then([] {
    Str255 name;
    STR_COPY(name, PStr("Take 2"));
    ZK_ELEMENT_SETVAL_BY_TYPE(Running(), 4, ZK_VAL_PSTRING, name);
    ZK_WIND_HIT_ELEMENT(Running(), 1);
  });
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_CONTEXT_ITEM, 1, 20, E(20), nullptr, pane->self);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, QLX_CMD_OPEN_RECORD);
  EXPECT_EQ(gCalls[0].clip, 0u);
  CLIPSPEC clipRecord{};
  std::memcpy(&clipRecord, gCalls[0].arg.data(), sizeof clipRecord);
  EXPECT_EQ(Text(clipRecord.name), "Take 2");
  EXPECT_EQ(clipRecord.flags, QLX_CLIP_DEVICE);
  // A cancelled name issues nothing.
  gCalls.clear();
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), 2); });
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_CONTEXT_ITEM, 1, 20, E(20), nullptr, pane->self);
  EXPECT_TRUE(gCalls.empty());
  // The record dialog: Max Duration becomes the out point; Record On;
  // Close Clip (Record) ends the dialog with 1.
  gCalls.clear();
  // The five queued actions run in order: set the duration to one minute, press Open, type the
  // name in the prompt that opens on top, press Record On, press Close Clip. Their order has to
  // match the dialogs that are up at the time, since each acts on the dialog then running.
  Then([] {
    SMPTERec t = SMPTE_MAKE(0, 1, 0, 0);
    ZK_ELEMENT_SETVAL_BY_TYPE(Running(), 5, ZK_VAL_SMPTE, &t);
  });
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), 1); });
  Then([] {
    ZK_ELEMENT_SETVAL_BY_TYPE(Running(), 4, ZK_VAL_PSTRING, const_cast<u8*>(PStr("Take 3").buf));
    ZK_WIND_HIT_ELEMENT(Running(), 1);
  });
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), 2); });
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), 4); });
  EXPECT_EQ(_QLX_PANE_RECORD_DLG(pane), 1u);
  ASSERT_EQ(Commands(), (std::vector<u16>{QLX_CMD_OPEN_RECORD, QLX_CMD_RECORD_ON, QLX_CMD_CLOSE_RECORD}));
  std::memcpy(&clipRecord, gCalls[0].arg.data(), sizeof clipRecord);
  EXPECT_EQ(Text(clipRecord.name), "Take 3");
  // The out point equals the duration because the selection starts at zero: one minute gives
  // 00:01:00:00.
  EXPECT_EQ(clipRecord.selection.out, SMPTE_MAKE(0, 1, 0, 0));
  // The completion of Close Clip (Record) logs the out point.
  CLIPSPEC closed{};
  closed.selection.out = SMPTE_MAKE(0, 0, 42, 5);
  // Called once with a clip record and once with no data. Both are logged, and the one without
  // data shows 00:00:00:00 instead of reading through the null pointer.
  _QLX_PANE_CONTROL_COMPLETION(7, 0, QLX_CMD_CLOSE_RECORD, 0, &closed, sizeof closed, pane->attachment);
  _QLX_PANE_CONTROL_COMPLETION(7, 0, QLX_CMD_CLOSE_RECORD, 0, nullptr, 0, pane->attachment);
  Drain();
  int found = 0;
  for (auto& l : qlxtest::gLines) found += l.find("[QLX] Record Clip Closed") != std::string::npos;
  EXPECT_EQ(found, 2);
  std::string all;
  for (auto& l : qlxtest::gLines) all += l + "\n";
  EXPECT_NE(all.find("00:00:42:05"), std::string::npos) << all;
  EXPECT_NE(all.find("00:00:00:00"), std::string::npos) << all;
}

TEST_F(PaneTest, RecordClipsOfFileDevicesAreNamedInTheSaveDialog) {
  // The extra bit 0x8 is the difference from the test before: with it the name is asked for in the
  // save dialog, not in the typed name prompt.
  desc = Desc(7, "Sim 1", 0xFFFF, 0, QLX_CLIPF_RECORDS | QLX_CLIPF_RECORD_CLIPS | 0x8);
  pane = Open();
  // The home folder is a global that outlives this test's dialog, so it is put back as soon as the
  // dialog has closed, before an assertion can leave the test.
  const ZK_FSPEC savedHome = ap.homeFolder;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(tree.str().c_str(), &ap.homeFolder));  // the picker starts here
  FT_INIT_SPEC(&gZK_FP_REMEMBERED);
  Beha()->fileFlags |= 2;
  // The name typed, then OK as its click reports it.
  Then([] {
    ZK_ELEMENT_SETVAL_BY_TYPE(Running(), 8, ZK_VAL_PSTRING, const_cast<u8*>(PStr("Take 4.mov").buf));
    _ZK_WIND_CALL(Running(), ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(Running()->elements, 1), nullptr);
  });
  _QLX_PANE_HOOK(pane->child, ZK_WMSG_CONTEXT_ITEM, 1, 20, E(20), nullptr, pane->self);
  ap.homeFolder = savedHome;
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].command, QLX_CMD_OPEN_RECORD);
  CLIPSPEC clipRecord{};
  std::memcpy(&clipRecord, gCalls[0].arg.data(), sizeof clipRecord);
  EXPECT_EQ(Text(clipRecord.name), "Take 4.mov");
  EXPECT_EQ(clipRecord.flags, 0x81u);
  EXPECT_EQ(clipRecord.path[0], 1);
  EXPECT_NE(std::string(clipRecord.url).find("Take 4.mov"), std::string::npos) << clipRecord.url;
}

TEST_F(PaneTest, PropertiesAreReadAsFiftySixByteRowsWithNamesClamped) {
  pane = Open();
  // Two whole rows and a cut third; the second name claims 200 bytes.
  const u32 size = 2 * sizeof(PROP) + 20;
  auto* rows = static_cast<u8*>(MEM_NEW_PTR(size, 0));
  std::memcpy(rows, PStr("Gain").buf, 5);
  // The second name claims 200 characters, but its field holds 31. Taken at its word, the log
  // would run on through the rest of the row and past the end of the block.
  rows[sizeof(PROP)] = 200;
  std::memset(rows + sizeof(PROP) + 1, 'x', 31);
  // Set by hand, as no command was issued here. The completion must count it down to 0.
  pane->pending = 1;
  _QLX_PANE_CONTROL_COMPLETION(7, 0, QLX_CMD_PROPERTIES, 0, rows, size, pane->attachment);
  Drain();
  std::vector<std::string> props;
  for (auto& l : qlxtest::gLines)
    if (l.find("Property: ") != std::string::npos) props.push_back(l.substr(l.find("Property: ")));
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0], "Property: Gain");
  EXPECT_EQ(props[1], "Property: " + std::string(31, 'x'));
  EXPECT_EQ(pane->pending, 0);
  // A failure is logged with the error's text.
  _QLX_PANE_CONTROL_COMPLETION(7, QLX_ERR_CLIP_NOT_FOUND, QLX_CMD_PLAY, 0, nullptr, 0, pane->attachment);
  Drain();
  int failed = 0;
  for (auto& l : qlxtest::gLines) failed += l.find("[QLX] Control failed") != std::string::npos;
  EXPECT_EQ(failed, 1);
}

// ---- Through the layer ------------------------------------------------------------------

class PaneLayerTest : public PaneTest {
 protected:
  // Creating the device and opening it are separate steps, and the drivers' answers come from
  // gRec. A test therefore sets gRec.caps or gRec.kind before it calls this.
  QLX_DEV* AddDevice(u16 type, u32 id, const char* name, u32 flags) {
    DEVSETUP s = qlxtest::Unit(type, id, name, flags);
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  static u32 CountPanes(u32 device, bool audio) {
    u32 n = 0;
    for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
      n += p->device == device && ((p->flags & QLX_PANE_AUDIO) != 0) == audio;
    return n;
  }
  // Counts the registered controller needs called "Play" under this owner. Without a running
  // controller layer there is no list to walk, so the answer is 0.
  static u32 Needs(const char* owner) {
    u32 n = 0;
    if (!gHIFD) return 0;
    Str255 full;
    _HIFD_NEED_FULLNAME(full, PStr(owner), PStr("Play"));
    for (u32 i = 0; i < gHIFD->needCount; ++i) n += Text(gHIFD->needs[i].name) == Text(full);
    return n;
  }
};

TEST_F(PaneLayerTest, SetupFlagOneOpensBothPanesAndDisposalKillsTheControlPane) {
  ASSERT_EQ(QLX_INIT(0x10), 1u);
  gRec.caps = QLX_CAP_PLAY | QLX_CAP_STEP;
  // The setup flag makes opening the device create both of its panes; the test itself opens none.
  QLX_DEV* dev = AddDevice(9, 5, "Sim 1", QLX_SETUP_PANES);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(CountPanes(5, false), 1u);
  EXPECT_EQ(CountPanes(5, true), 1u);
  QLX_PANE* control = nullptr;
  for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
    if (!(p->flags & QLX_PANE_AUDIO)) control = p;
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->window->classId, FOURCC("QLXW"));
  Str255 title{};
  ZK_VIEW_GET_PROPERTY(control->window->view, 6, title);
  EXPECT_EQ(Text(title), "Sim 1 - Control");
  // Controllers reach a control pane of its own window.
  EXPECT_EQ(control->flags & QLX_PANE_NEEDS, u32(QLX_PANE_NEEDS));
  EXPECT_EQ(Needs("Sim 1"), 1u);
  // Commands go through the layer; a broadcast status reaches the panes.
  pane = control;
  ZK_WIND_SHOW(pane->window);
  Hit(1);
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_PLAY}));
  // Changing the device's status does not touch the panes. The layer's idle sends it out, which is
  // why the pane is looked at only after _QLX_IDLE.
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 1);
  _QLX_IDLE(0);
  EXPECT_EQ(pane->status.status, u32(QLX_ST_PLAYING));
  EXPECT_EQ(pane->pending, 0);
  // The window idle reaches the pane: Play lit.
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(pane->refresh, 0);
  EXPECT_EQ(Value(1), 1);
  // A view-only setup: a view-only pane without needs.
  AddDevice(9, 6, "Sim 2", QLX_SETUP_PANES | QLX_SETUP_VIEW_ONLY);
  EXPECT_EQ(CountPanes(6, false), 1u);
  EXPECT_EQ(Needs("Sim 2"), 0u);
  // Disposal: the control pane goes, the audio pane stays, detached.
  _QLX_DEV_DISPOSE_ONE(dev);
  EXPECT_EQ(CountPanes(5, false), 0u);
  u32 audio = 0, detached = 0;
  for (QLX_PANE* p = gQLX_PANES; p; p = p->next) {
    audio += (p->flags & QLX_PANE_AUDIO) != 0;
    detached += p->device == 0;
  }
  // The audio panes of devices 5 and 6 are both still there, but only the one of device 5 has lost
  // its device. The needs went with the control pane that had registered them.
  EXPECT_EQ(audio, 2u);
  EXPECT_EQ(detached, 1u);
  EXPECT_EQ(Needs("Sim 1"), 0u);
}

TEST_F(PaneLayerTest, CompletionsForAKilledOrReattachedPaneAreDropped) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  // Commands stay running until the test ends them with _QLX_DEV_CONTROL_END, which lets a
  // completion arrive after its pane has changed.
  gRec.endAtOnce = false;
  QLX_DEV* dev = AddDevice(9, 5, "Sim 1", 0);
  ASSERT_NE(dev, nullptr);
  desc = dev->desc;
  pane = QLX_PANE_NEW(nullptr, 0, 0, PStr("Sim 1"), 0);
  ZK_WIND_SHOW(pane->window);
  QLX_PANE_ATTACH(pane, &dev->desc, _QLX_MONITOR_CONTROL, 0);
  QLX_PANE_UPDATE_STATUS(pane, &dev->status, 1);
  Hit(2);
  _QLX_IDLE(0);
  EXPECT_EQ(pane->pending, 1);
  // Re-attached: the old command's completion leaves the new count alone.
  QLX_PANE_DETTACH(pane);
  QLX_PANE_ATTACH(pane, &dev->desc, _QLX_MONITOR_CONTROL, 0);
  QLX_PANE_UPDATE_STATUS(pane, &dev->status, 1);
  // Still is accepted while Stop is running, so there are two commands in the layer but one
  // counted by the new attachment. When Stop ends, pending must stay 1. Counting it down to 0
  // would show the pane idle with Still outstanding.
  Hit(12);
  EXPECT_EQ(pane->pending, 1);
  _QLX_DEV_CONTROL_END(dev, 0, 0, nullptr, 0);  // the first command
  EXPECT_EQ(pane->pending, 1);
  // With the first command ended, the idles let the layer start the waiting Still, so that the
  // completion after the kill belongs to a command that really ran.
  _QLX_IDLE(0);
  _QLX_IDLE(0);
  // Killed: the second command's completion finds nothing (ASan).
  QLX_PANE_KILL(&pane);
  _QLX_DEV_CONTROL_END(dev, QLX_ERR_VTR, 0, nullptr, 0);
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_STOP, QLX_CMD_STILL}));
  // A forged user word finds nothing either.
  _QLX_PANE_CONTROL_COMPLETION(5, 0, QLX_CMD_PLAY, 0, nullptr, 0, 0x12345678);
}

TEST_F(PaneLayerTest, AStoredKeyLinkPlaysThePaneThroughTheControllerLayer) {
  // A link from the keyboard's P key to "Play" of "Sim 1", stored by one run.
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  HIFD_DEVICE* kb = gHIFD->devices;
  ASSERT_NE(kb, nullptr);
  HIFD_CONTROL* key = nullptr;
  for (HIFD_CONTROL* c = kb->controls; c; c = c->next)
    if (Text(c->name) == "P") key = c;
  ASSERT_NE(key, nullptr);
  Str255 full;
  _HIFD_NEED_FULLNAME(full, PStr("Sim 1"), PStr("Play"));
  HIFD_LINK* l = _HIFD_LINK_APPEND();
  ASSERT_NE(l, nullptr);
  *l = HIFD_LINK{_HIFD_NEED_KEY(full, 3), key->id, {0, 0, 0}, 0};
  // Marks the links as changed so that the idle writes them out. The kill then drops what is in
  // memory, and the link can reach the second start only through storage.
  gHIFD->savePending = 1;
  _HIFD_IDLE();
  _HIFD_KILL(0);
  // The next start: the layer starts the controllers, the pane registers.
  ASSERT_EQ(QLX_INIT(0x10), 1u);
  QLX_DEV* dev = AddDevice(9, 5, "Sim 1", QLX_SETUP_PANES);
  ASSERT_NE(dev, nullptr);
  QLX_PANE* control = nullptr;
  for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
    if (!(p->flags & QLX_PANE_AUDIO)) control = p;
  ASSERT_NE(control, nullptr);
  ZK_WIND_SHOW(control->window);
  ZK_WIND_SELECT(control->window);
  _HIFD_IDLE();
  EventRecord down{};
  // Event 3 is a key press and 4 a release. Each is followed by an idle, so the controller layer
  // sees the two as separate changes and does not merge them.
  down.what = 3;
  down.message = u8('P');
  _ZK_CORE_CALL_OSHOOK(&down);
  _HIFD_IDLE();
  EventRecord up = down;
  up.what = 4;
  _ZK_CORE_CALL_OSHOOK(&up);
  _HIFD_IDLE();
  // One Play for the whole stroke: the release also reaches the pane's need, but with value 0 it
  // issues nothing.
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_PLAY}));
}

TEST_F(PaneLayerTest, ServerSettingsConfirmedAreReadAtTheNextStart) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  pane = Open();
  // Any value that survives the restart would do. It is changed in memory directly, and confirming
  // the panel is what writes the 312 bytes to the file.
  gQLXSYS->serverPrefs[301] = 77;  // keep-alive seconds, as the panel would leave it
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CONFIRM)); });
  Hit(19);
  std::string file;
  for (auto& entry : std::filesystem::recursive_directory_iterator(tree.str()))
    if (entry.path().filename().string().rfind("QLX Server Setup", 0) == 0) file = entry.path().string();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::filesystem::file_size(file), 312u);
  QLX_PANE_KILL(&pane);
  // Ends the layer so that the following start has to read the file; otherwise the value could
  // simply still be in memory.
  QLX_KILL();
  ASSERT_EQ(QLX_INIT(0), 1u);
  EXPECT_EQ(gQLXSYS->serverPrefs[301], 77);
  // Cancelled, nothing is written.
  std::filesystem::remove(file);
  pane = Open();
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CANCEL)); });
  Hit(19);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// ---- Audio pane ------------------------------------------------------------------------------

TEST_F(PaneTest, MuteRemembersTheLevelAndSelectionsSendTheirWord) {
  desc = Desc(7, "Sim 1", 0xFFFF, 0x200 | 0x400);
  pane = Open(QLX_PANE_AUDIO);
  // Checks what holds for each audio command on the way: a property, for no particular clip, with
  // no completion. The selection travels in the word field and the volume in value48, so the tag
  // decides which one is returned.
  auto props = [] {
    std::vector<std::pair<u32, f32>> out;
    for (auto& c : gCalls) {
      EXPECT_EQ(c.command, QLX_CMD_PROPERTY);
      EXPECT_EQ(c.clip, 0xFFFFFFFFu);
      EXPECT_EQ(c.completion, nullptr);
      PROP p{};
      std::memcpy(&p, c.arg.data(), sizeof p);
      out.push_back({p.tag, p.tag == FOURCC("asel") ? f32(p.word) : p.value48});
    }
    return out;
  };
  DEVSTATUS s = Status(7);
  // The upper 16 bits of this word carry the level, here 70.
  s.driverWord40 = 70u << 16;
  Update(s);
  AudioIdle();
  EXPECT_EQ(Value(4), 70);
  EXPECT_EQ(Value(2), 0);
  Click(Centre(pane->child, 2));
  EXPECT_EQ(On(4), 0);
  // The device now reports level 0 because it is muted. The pane must not take that as the level
  // to remember, or unmuting would send 0 instead of 70.
  s.driverWord40 = 0;
  Update(s);
  AudioIdle();
  Click(Centre(pane->child, 2));
  EXPECT_EQ(On(4), 1);
  const u32 volu = FOURCC("VOLU");
  EXPECT_EQ(props(), (std::vector<std::pair<u32, f32>>{{volu, 0.0f}, {volu, 70.0f}}));
  // 'VOLU' carries the pane's window as a handle.
  PROP p{};
  std::memcpy(&p, gCalls[0].arg.data(), sizeof p);
  EXPECT_EQ(QLX_HANDLE_GET(p.word, QLX_HK_WINDOW), pane->child);
  // Unmuting with nothing remembered sends 100.
  gCalls.clear();
  pane->mutedLevel = 0;
  E(2)->value = 1;
  _QLX_PANE_AUDIO_HOOK(pane->child, ZK_WMSG_VALUE_CHANGED, 1, 2, E(2), nullptr, pane->self);
  EXPECT_EQ(props(), (std::vector<std::pair<u32, f32>>{{volu, 0.0f}}));
  gCalls.clear();
  pane->mutedLevel = 0;
  E(2)->value = 0;
  _QLX_PANE_AUDIO_HOOK(pane->child, ZK_WMSG_VALUE_CHANGED, 1, 2, E(2), nullptr, pane->self);
  EXPECT_EQ(props(), (std::vector<std::pair<u32, f32>>{{volu, 100.0f}}));

  // Radios: channel 3 on the left takes the left side alone.
  s.driverWord44 = 0x1 | (0x2u << 16);
  s.speed = 1;
  Update(s);
  AudioIdle();
  gCalls.clear();
  Click(Centre(pane->child, 15));
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(props().back(), (std::pair<u32, f32>{FOURCC("asel"), f32(0x4 | (0x2u << 16))}));
  // Check boxes with kind flag 0x1000: any set.
  desc.kindFlags = 0x200 | 0x400 | 0x1000;
  QLX_PANE_UPDATE_DESCRIPTION(pane, &desc);
  EXPECT_EQ(E(15)->type, ZK_ELEM_CHECK_BOX);
  // A status that differs from the last one makes the pane load the new check boxes from the
  // driver word. The click then adds 0x4 to the 0x1 already set.
  s.speed = 2;
  Update(s);
  AudioIdle();
  gCalls.clear();
  Click(Centre(pane->child, 15));
  EXPECT_EQ(props().back(), (std::pair<u32, f32>{FOURCC("asel"), f32(0x1 | 0x4 | (0x2u << 16))}));
  // The pane's own value changes send nothing.
  gCalls.clear();
  // Sets all eight left channels from the device's side. If the pane sent its own changes on, a
  // status would cause a command and that command another status.
  s.driverWord44 = 0xFF;
  Update(s);
  AudioIdle();
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(PaneLayerTest, MetersShowAtMostNineteenEntriesAndStayOffWithoutTheKind) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  struct Row {
    u32 kind;
    u16 count;
    bool shown;
  };
  // Without kind flag 0x200 the meters stay off although the driver has levels to give. The count
  // of 25 is more than the pane's buffer holds, and 19 fills it exactly.
  for (const Row r : {Row{0, 3, false}, Row{0x200, 25, true}, Row{0x200, 19, true}}) {
    gRec.kind = r.kind;
    QLX_DEV* dev = AddDevice(8, 5, "Sim 1", 0);
    ASSERT_NE(dev, nullptr);
    pane = QLX_PANE_NEW(nullptr, 0, QLX_PANE_AUDIO, PStr("Sim 1"), 0);
    ZK_WIND_SHOW(pane->window);
    QLX_PANE_ATTACH(pane, &dev->desc, _QLX_MONITOR_CONTROL, 0);
    QLX_PANE_UPDATE_STATUS(pane, &dev->status, 1);
    gLevelCount = r.count;
    gLevelDb = -12.0f;
    AudioIdle();
    EXPECT_EQ(On(5), r.shown ? 1 : 0) << r.kind;
    // The meters start at element 5, so element 7 is the third one and shows channel 3, the
    // channel to which LevelMain gives gLevelDb.
    auto* meter = reinterpret_cast<N_VuMeter*>(E(7)->hookRef);
    const u32 expect = r.shown ? DEF_DATAFORMATS_CALCULATE_VU(4, 1, -12.0f, nullptr, nullptr) : 0;
    EXPECT_EQ(meter->target, expect) << r.count;
    if (r.shown) {
      EXPECT_EQ(expect, 191u);
    }
    // The pane and the device both go before the next round, which creates a device with the same
    // id.
    QLX_PANE_KILL(&pane);
    _QLX_DEV_DISPOSE_ONE(dev);
  }
}

// ---- Pictures ------------------------------------------------------------------------------

TEST_F(PaneTest, PicturesOfAControlACompactAndAnAudioPane) {
  DEVSTATUS s = Status(7, QLX_ST_PLAYING);
  s.position = SMPTE_MAKE(10, 12, 34, 5);
  pane = Open();
  Update(s);
  // A pending command lights Abort, which is what Value(11) shows below.
  pane->pending = 1;
  Idle();
  EXPECT_EQ(Value(1), 1);
  EXPECT_EQ(Value(11), 1);
  SMPTERec shown = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(pane->child, 10, ZK_VAL_SMPTE, &shown);
  EXPECT_EQ(shown, s.position);
  Png(pane->window, "qlxpane_control.png");

  // Keeps hold of the first pane, since pane is about to point to others. It is killed at the end
  // of the test.
  QLX_PANE* embedded = pane;
  ZKWIND* host = Make(4204, 0x4061);
  ASSERT_NE(host, nullptr);
  ZK_WIND_SHOW(host);
  // Given a host window, the pane is placed in element 1 of that window instead of getting one of
  // its own. It is killed before its host below.
  pane = QLX_PANE_NEW(host, 1, QLX_PANE_COMPACT, PStr(""), 0);
  ASSERT_NE(pane, nullptr);
  QLX_PANE_ATTACH(pane, &desc, Control, 0);
  Update(Status(7, QLX_ST_STILL));
  Idle();
  EXPECT_EQ(Value(12), 1);
  Png(host, "qlxpane_compact.png");
  QLX_PANE_KILL(&pane);
  ZK_WIND_KILL(host);

  desc = Desc(7, "Sim 1", 0xFFFF, 0x200 | 0x400);
  pane = Open(QLX_PANE_AUDIO);
  s.driverWord40 = 80u << 16;
  s.driverWord44 = 0x1 | (0x2u << 16);
  Update(s);
  for (u16 i = 5; i <= 12; ++i) {
    // A rising staircase over the eight meters: 40, 65, 90 and so on up to 215, so the picture
    // shows different heights.
    u32 v = 40u + 25u * (i - 5);
    ZK_ELEMENT_SETVAL_BY_TYPE(pane->child, i, ZK_VAL_U32, &v);
  }
  AudioIdle();
  // The meters move towards their levels frame by frame.
  for (int i = 0; i < 40; ++i) {
    Advance(40);
    _ZK_WIND_IDLE_ALL();
  }
  EXPECT_EQ(Value(4), 80);
  // Channel 1 on the left is element 13 and channel 2 on the right is element 22, as set in
  // driverWord44 above.
  EXPECT_EQ(Value(13), 1);
  EXPECT_EQ(Value(22), 1);
  Png(pane->window, "qlxpane_audio.png");
  QLX_PANE_KILL(&embedded);
}

}  // namespace
