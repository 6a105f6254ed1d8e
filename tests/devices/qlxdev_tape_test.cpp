// The VTR player (device type 6) in the player layer, on the VTR simulator
// over a pty pair: commands to deck bytes, edit arming, the status word in
// the device status, the record latency, driver errors and restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422a_support.h"
#include "platform/fs/fs.h"

using namespace vtrtest;

namespace {

struct Done {
  u16 command;
  i32 result;
};
// Shared by all tests and filled by Completion. It is cleared before each command, so that an
// entry found later belongs to that command.
std::vector<Done> gDone;
void Completion(u32, i32 result, u16 command, u32, void*, u32, u32) { gDone.push_back({command, result}); }

class Tape : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // A failed ASSERT in the base leaves only the base's own SetUp, so this one has to stop by
    // itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(pfs::OpenTable(dir.str() + "/.ids"), 0);
    gCORE->hookCount = 0;
    gDone.clear();
    // The drivers are registered before the layer starts and before the device of type 6 is
    // created.
    QLXDEV_REGISTER_ALL();
    ASSERT_EQ(QLX_INIT(0x52), 1u);
    DEVSETUP s{};
    s.type = 6;
    s.id = 7;
    // Five bytes are the length byte and the four letters of "Deck".
    std::memcpy(s.name, PStr("Deck").buf, 5);
    // These three frames are the shift that the record latency test expects.
    s.timing.recordTCLatency = SMPTE_MAKE(0, 0, 0, 3);
    dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    ASSERT_NE(dev, nullptr);
    SRS422A_PREFS p = Prefs();
    // The driver's settings lie as raw bytes inside the device setup. They have to be there before
    // the device is opened, since opening connects to the simulator's line with them.
    std::memcpy(dev->setup.driver, &p, sizeof p);
    ASSERT_EQ(_QLX_DEV_OPEN(dev), 1);
    ASSERT_TRUE(dev->driverOpen);
  }
  void TearDown() override {
    // The layer goes down first, while its driver, the id table and the simulator are still there;
    // then they are taken away in the reverse order of SetUp.
    QLX_KILL();
    QLX_REGISTER_DRIVER(6, nullptr);
    pfs::CloseTable();
    SimFixture::TearDown();
  }
  // Looked up on every call, so that no test holds on to a controller across a restart of the
  // device.
  SRS422A* Ctl() const { return static_cast<SRS422A*>(dev->driverState); }
  // The device layer moves on only through these idle passes; without them no reply is handled and
  // no command completes.
  bool Until(const std::function<bool()>& cond, int ms = 20000) {
    return Pump([] { _QLX_IDLE(0); }, cond, ms);
  }
  void Online() {
    // Both conditions are needed: the deck can be known to be online before its first time reply
    // has given a valid position.
    ASSERT_TRUE(Until([this] { return !(dev->status.condition & QLX_COND_OFFLINE) && Ctl()->position != SMPTE_INVALID; }));
  }
  bool Sent(const std::string& frame) {
    // Counted before the idling starts, so an equal frame from earlier in the test does not
    // satisfy the wait.
    const int before = sim->CountReceived(frame);
    return Until([&] { return sim->CountReceived(frame) > before; });
  }
  // Gives a command and idles until it has completed.
  i32 Command(u16 command, const void* arg = nullptr) {
    gDone.clear();
    // A command that is refused outright gives 1 and one that does not complete in time gives 2.
    // Neither is 0, so both fail a check for success.
    if (!QLX_CONTROL(dev->setup.id, command, 0, arg, nullptr, Completion, 0)) return 1;
    if (!Until([] { return !gDone.empty(); })) return 2;
    return gDone.back().result;
  }
  // A Goto whose cue runs until something ends it.
  void StartLongGoto() {
    // So many steps keep the cue from finishing during the test.
    ASSERT_EQ(sim->Say("cuesteps 100000"), "ok");
    CLIPSELECTION sel{};
    sel.flags = QLX_SEL_POSITION;
    sel.position = SMPTE_MAKE(10, 30, 0, 0);
    gDone.clear();
    ASSERT_TRUE(QLX_CONTROL(dev->setup.id, QLX_CMD_GOTO, 0, &sel, nullptr, Completion, 0));
    // Bit 256 is the cueing state, as the table in StatusWordBits shows. Waiting for it makes sure
    // that the deck has really begun, not just that the command was accepted.
    ASSERT_TRUE(Until([this] { return (dev->status.status & 256) != 0; }));
  }
  QLX_DEV* dev = nullptr;
};

TEST_F(Tape, DescriptionDefaultsAndOpen) {
  EXPECT_EQ(dev->desc.kindFlags, 16u);
  EXPECT_EQ(dev->desc.capabilities, 0x1C7u);
  EXPECT_EQ(dev->desc.clipFlags, 0x11u);
  EXPECT_EQ(dev->desc.maxPlayClips, 0);
  EXPECT_EQ(dev->desc.maxRecordClips, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dev->desc.shownName + 1), dev->desc.shownName[0]),
            "VTR via RS422 Protocol");
  const DEVTIMING& t = dev->setup.timing;
  EXPECT_EQ(SMPTE_FRAMES(t.playLatency), 16u);
  EXPECT_EQ(SMPTE_FRAMES(t.recStartLatency), 6u);
  EXPECT_EQ(SMPTE_FRAMES(t.recStopLatency), 6u);
  EXPECT_EQ(SMPTE_MINUTES(t.searchDuration), 2u);
  SMPTERec last = 0;
  // One frame before zero, the value that the out point holds in a fresh device.
  SMPTE_TIMEADD(&last, -1);
  EXPECT_EQ(dev->status.out, last);
  // No idle pass has run yet, so the device still counts as offline.
  EXPECT_TRUE(dev->status.condition & QLX_COND_OFFLINE);
  EXPECT_EQ(dev->main(dev, QLX_MAIN_DIALOG, &dev->setup), 0u);  // no host dialog yet
  EXPECT_EQ(dev->main(dev, QLX_MAIN_DIALOG, nullptr), 0u);
  Online();
  EXPECT_EQ(dev->status.status, QLX_ST_IDLE);  // the deck is stopped
  // The mask keeps the time digits and drops the other bits of the position, which are not part of
  // this check.
  EXPECT_EQ(dev->status.position & SMPTE_FIELD_MASK, SMPTE_MAKE(10, 0, 0, 0));
}

// Calls the driver's hook directly with made-up status words, so no reply from the simulator is
// needed. Each word has to replace the condition and the transport bits as a whole. Several bits
// may be set together, as play with record and local in the last row.
TEST_F(Tape, StatusWordBits) {
  struct Case {
    u32 word;
    u32 condition;
    u32 transport;
  } cases[] = {
      {SRS422A_ST_LOCAL, QLX_COND_LOCAL, QLX_ST_IDLE},      {SRS422A_ST_OFFLINE, QLX_COND_OFFLINE, QLX_ST_IDLE},
      {SRS422A_ST_TAPE_OUT, QLX_COND_NO_MEDIA, QLX_ST_IDLE}, {SRS422A_ST_PLAY, 0, QLX_ST_PLAYING},
      {SRS422A_ST_SHUTTLE, 0, QLX_ST_SHUTTLING},            {SRS422A_ST_STILL, 0, QLX_ST_STILL},
      {SRS422A_ST_REWIND, 0, 32},                           {SRS422A_ST_FAST_FWD, 0, 64},
      {SRS422A_ST_MOVING, 0, 128},                          {SRS422A_ST_CUEING, 0, 256},
      {SRS422A_ST_STOP, 0, QLX_ST_IDLE},                    {SRS422A_ST_RECORD, 0, QLX_ST_RECORDING},
      {SRS422A_ST_PLAY | SRS422A_ST_RECORD | SRS422A_ST_LOCAL, QLX_COND_LOCAL, QLX_ST_PLAYING | QLX_ST_RECORDING},
  };
  for (const Case& k : cases) {
    // Sets the bits beforehand, so a row passes only if the hook also clears those its word does
    // not name.
    dev->status.condition = QLX_COND_OFFLINE | QLX_COND_LOCAL | QLX_COND_NO_MEDIA;
    dev->status.status = 0x3FA;  // every transport bit of the table but idle
    dev->statusChanged = 0;
    u32 word = k.word;
    _QLX_DEV_SRS422A_HOOK(Ctl(), 1, 3, 0, &word, dev);
    EXPECT_EQ(dev->status.condition, k.condition) << std::hex << k.word;
    EXPECT_EQ(dev->status.status, k.transport) << std::hex << k.word;
    EXPECT_TRUE(dev->statusChanged);
  }
  // Other events, and a device gone, change nothing.
  u32 word = SRS422A_ST_PLAY;
  dev->status.status = QLX_ST_IDLE;
  _QLX_DEV_SRS422A_HOOK(Ctl(), 2, 3, 0, &word, dev);
  EXPECT_EQ(dev->status.status, QLX_ST_IDLE);
  // A zeroed device has no driver attached; the hook must leave it as it is.
  QLX_DEV gone{};
  _QLX_DEV_SRS422A_HOOK(Ctl(), 1, 3, 0, &word, &gone);
  EXPECT_EQ(gone.status.status, 0u);
}

// The low half of a frame's first byte is the number of data bytes that follow the second: 0x20
// has none, 0x22 has two. For shuttle the second byte carries the direction, 0x13 for speed 50 and
// 0x23 for -100.
TEST_F(Tape, CommandsToDeckBytes) {
  Online();
  struct Case {
    u16 command;
    f32 speed;
    Bytes frame;
  } cases[] = {
      {QLX_CMD_FFD, 0, {0x20, 0x10}},   {QLX_CMD_REW, 0, {0x20, 0x20}},           {QLX_CMD_PLAY, 0, {0x20, 0x01}},
      {QLX_CMD_STILL, 0, {0x21, 0x13, 0x00}}, {QLX_CMD_SHUTTLE, 50, {0x22, 0x13, 0x53, 0x42}},
      {QLX_CMD_SHUTTLE, -100, {0x22, 0x23, 0x66, 0x86}}, {QLX_CMD_STOP, 0, {0x20, 0x00}}, {QLX_CMD_EJECT, 0, {0x20, 0x0F}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Command(k.command, &k.speed), 0) << Frame(k.frame);
    // At least one, not exactly one: here it matters only that the frame was sent.
    EXPECT_GE(sim->CountReceived(Frame(k.frame)), 1) << Frame(k.frame);
  }
  // No driver action: refused, the layer fails the command.
  for (u16 command : {QLX_CMD_OPEN_PLAY, QLX_CMD_CLOSE_PLAY, QLX_CMD_CLIP_MODIFY, QLX_CMD_SELECT, QLX_CMD_CLIPLIST,
                      QLX_CMD_FOLLOW, QLX_CMD_PROPERTIES})
    EXPECT_EQ(Command(command), QLX_ERR_ABORTED) << command;
}

TEST_F(Tape, GotoNeedsThePositionFlagSetPointsDoNot) {
  Online();
  // The flags stay 0 for the first two commands. The Goto is then refused, but the set points
  // command takes the position all the same.
  CLIPSELECTION sel{};
  sel.position = SMPTE_MAKE(1, 0, 0, 0);
  EXPECT_EQ(Command(QLX_CMD_GOTO, &sel), QLX_ERR_ABORTED);
  // Frames are listed as hex text, and 2431 begins the cue command. None may have reached the deck
  // after the refused Goto.
  for (auto& f : sim->Frames("RX")) EXPECT_NE(f.substr(0, 4), "2431");
  EXPECT_EQ(Command(QLX_CMD_SET_POINTS, &sel), 0);
  // The time goes out with frames first and hours last, so 01:00:00:00 becomes 00 00 00 01.
  EXPECT_EQ(sim->CountReceived(Frame({0x44, 0x04, 0x00, 0x00, 0x00, 0x01})), 1);
  Advance(1100);  // past the preset's hold of the time replies
  ASSERT_EQ(sim->Say("cuesteps 2"), "ok");
  sel.flags = QLX_SEL_POSITION;
  sel.position = SMPTE_MAKE(1, 0, 1, 0);
  EXPECT_EQ(Command(QLX_CMD_GOTO, &sel), 0);
  // 01:00:01:00 as frames, seconds, minutes, hours: 00 01 00 01.
  EXPECT_EQ(sim->CountReceived(Frame({0x24, 0x31, 0x00, 0x01, 0x00, 0x01})), 1);
  EXPECT_EQ(dev->status.position & SMPTE_FIELD_MASK, sel.position);
  // A step: the deck moves by frames until it is there.
  i16 three = 3;
  EXPECT_EQ(Command(QLX_CMD_STEP, &three), 0);
  SMPTERec want = sel.position;
  SMPTE_TIMEADD(&want, 3);
  // Three frames past the cue point, 01:00:01:03. The command completes only once the deck is
  // there, so the position can be checked at once.
  EXPECT_EQ(dev->status.position & SMPTE_FIELD_MASK, want);
}

// The steps build on one another, because the armed state carries over from each to the next.
// Record on sends 20 02 while not armed and 20 65 while armed; stop or closing the record disarms.
// The order of the rows must therefore be kept.
TEST_F(Tape, EditArming) {
  Online();
  CLIPSPEC insert{}, assemble{};
  // Flag 0x400 asks for an assemble edit, which arms with 20 00 where an insert sends 50 0F.
  assemble.flags = 0x400;
  struct Step {
    u16 command;
    const void* arg;
    Bytes frame;
    bool armed;
  } steps[] = {
      {QLX_CMD_RECORD_ON, nullptr, {0x20, 0x02}, false},          // not armed: record
      {QLX_CMD_RECORD_OFF, nullptr, {0x20, 0x00}, false},         // and stop
      {QLX_CMD_OPEN_RECORD, &insert, {0x42, 0x30, 0x50, 0x0F}, true},
      {QLX_CMD_RECORD_ON, nullptr, {0x20, 0x65}, true},           // armed: edit on
      {QLX_CMD_RECORD_OFF, nullptr, {0x20, 0x64}, true},          // edit off
      {QLX_CMD_STOP, nullptr, {0x20, 0x00}, false},               // stop disarms
      {QLX_CMD_RECORD_ON, nullptr, {0x20, 0x02}, false},
      {QLX_CMD_OPEN_RECORD, &assemble, {0x42, 0x30, 0x20, 0x00}, true},
      {QLX_CMD_CLOSE_RECORD, nullptr, {0x42, 0x30, 0x00, 0x00}, false},
      {QLX_CMD_RECORD_OFF, nullptr, {0x20, 0x00}, false},
  };
  for (const Step& s : steps) {
    // Some frames occur more than once in the table, 20 02 for one, so each step is measured
    // against the count just before it.
    const int before = sim->CountReceived(Frame(s.frame));
    EXPECT_EQ(Command(s.command, s.arg), 0) << Frame(s.frame);
    EXPECT_EQ(sim->CountReceived(Frame(s.frame)), before + 1) << Frame(s.frame);
    EXPECT_EQ((dev->status.status & QLX_ST_EDIT_ARMED) != 0, s.armed) << Frame(s.frame);
  }
}

TEST_F(Tape, RecordLatencyShiftsThePositionInRecordOnly) {
  Online();
  EXPECT_EQ(Command(QLX_CMD_RECORD_ON), 0);
  ASSERT_TRUE(Until([this] { return (dev->status.status & QLX_ST_RECORDING) != 0; }));
  // The next time reply after the record bit came.
  const SMPTERec seen = Ctl()->position;
  // The position in the device status is worked out when a time reply comes in. Until a new one
  // arrives it may still date from before the record bit.
  ASSERT_TRUE(Until([&] { return Ctl()->position != seen; }));
  SMPTERec shifted = Ctl()->position;
  // The three frames are the recordTCLatency from SetUp: the device reports the deck's time plus
  // 3.
  SMPTE_TIMEADD(&shifted, 3);
  EXPECT_EQ(dev->status.position & SMPTE_FIELD_MASK, shifted & SMPTE_FIELD_MASK);
  f32 speed = 0;
  EXPECT_EQ(Command(QLX_CMD_PLAY, &speed), 0);
  ASSERT_TRUE(Until([this] { return (dev->status.status & QLX_ST_PLAYING) && !(dev->status.status & QLX_ST_RECORDING); }));
  const SMPTERec seen2 = Ctl()->position;
  ASSERT_TRUE(Until([&] { return Ctl()->position != seen2; }));
  // In play there is no shift, and the position matches the controller's in all its bits.
  EXPECT_EQ(dev->status.position, Ctl()->position);
}

TEST_F(Tape, DriverErrorsEndTheCommandWithVtrFailure) {
  Online();
  // Tells the simulator to refuse the play frame 20 01. The refusal holds for one frame, so the
  // same command succeeds the second time.
  ASSERT_EQ(sim->Say("nak 01 2001"), "ok");
  f32 speed = 0;
  EXPECT_EQ(Command(QLX_CMD_PLAY, &speed), QLX_ERR_VTR);
  EXPECT_EQ(Command(QLX_CMD_PLAY, &speed), 0);
}

// A restart while an emulator holds the deck and a Goto runs: the Goto ends
// (the refused abort would leave it current for ever) and the device goes on.
TEST_F(Tape, RestartDuringACueWhileCaptured) {
  Online();
  StartLongGoto();
  SRS422A_PREFS p = Prefs();
  // Capturing by the same address returns the device's own controller, so the device and the
  // captor share one line.
  ASSERT_EQ(SRS422A_CAPTURE(&p.adr), Ctl());
  EXPECT_EQ(dev->main(dev, QLX_MAIN_RESTART, nullptr), 1u);
  // No idle pass has run since the restart, so the Goto must have completed within the restart
  // call itself.
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].command, QLX_CMD_GOTO);
  EXPECT_EQ(gDone[0].result, QLX_ERR_VTR);
  ASSERT_NE(Ctl(), nullptr);
  EXPECT_FALSE(Ctl()->captured);
  // Takes back the endless cue that StartLongGoto set in the simulator.
  ASSERT_EQ(sim->Say("cuesteps 1"), "ok");
  f32 speed = 0;
  // The restart opens the line afresh, so the device has to come online again before it is given a
  // command.
  Online();
  EXPECT_EQ(Command(QLX_CMD_PLAY, &speed), 0);
}

TEST_F(Tape, AbortEndsTheRunningGoto) {
  Online();
  StartLongGoto();
  // As with the restart, the Goto completes inside this call, with the driver's error as its
  // result. The still frame that halts the deck reaches the simulator only in the idle passes that
  // follow.
  EXPECT_EQ(dev->main(dev, QLX_MAIN_ABORT, nullptr), 1u);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_VTR);
  EXPECT_TRUE(Sent(Frame({0x21, 0x13, 0x00})));
}

}  // namespace
