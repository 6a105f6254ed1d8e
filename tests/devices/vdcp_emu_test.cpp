// The emulated disk recorder over a pty pair: commands in, answer bytes and
// player requests out, loads timed on the fake clock.
#include <gtest/gtest.h>
#include <termios.h>

#include "devices/vdcp/vdcp.h"
#include "vdcp_support.h"

using namespace vdcptest;

namespace {

constexpr SMPTERec kMin = SMPTE_MAKE(0, 1, 0, 0);
constexpr SMPTERec kSec10 = SMPTE_MAKE(0, 0, 10, 0);

class VdcpEmu : public Emulator {
 protected:
  // Cues the id and completes the player's open with the reference.
  void CueAndLoad(const std::string& id, u32 ref) {
    EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8(id))), kAck);
    VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, ref);
  }
};

TEST_F(VdcpEmu, GoingOnlineComesBeforeTheFirstAnswer) {
  struct Case {
    u8 options;
    u8 may;
    std::vector<u32> first;  // requests of the first command (10.01)
    u8 online;
  } cases[] = {
      {0, 1, {VDCP_EMU_RQ_ONLINE, VDCP_EMU_RQ_PLAY}, 1},
      {VDCP_EMU_OPT_EXCLUSIVE, 1, {VDCP_EMU_RQ_MAY_CONTROL, VDCP_EMU_RQ_ONLINE, VDCP_EMU_RQ_PLAY}, 1},
      {VDCP_EMU_OPT_EXCLUSIVE, 0, {VDCP_EMU_RQ_MAY_CONTROL}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.options * 10 + c.may));
    prefs.emuOptions = c.options;
    mayControl = c.may;
    Make(false);
    EXPECT_EQ(Ask(Frame(0x10, 0x01)), kAck);
    EXPECT_EQ(Requests(), c.first);
    EXPECT_EQ(emu->online, c.online);
    // Sense requests are answered online or not; offline, each command asks again.
    calls.clear();
    EXPECT_EQ(Status(0x01), B({0x01, 0x01, 0x01}));
    if (!c.may) {
      EXPECT_EQ(Requests(), std::vector<u32>{VDCP_EMU_RQ_MAY_CONTROL});
    }
    VDCP_EMU_KILL(&emu);
  }
}

TEST_F(VdcpEmu, CuePlayAndTheNextClip) {
  Make();
  AddClip("Spot01.mov", "SPOT01", kMin);
  AddClip("Spot02.mov", "SPOT02", kMin);
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("SPOT01"))), kAck);
  const Call* open = Last(VDCP_EMU_RQ_OPEN_PLAY);
  ASSERT_TRUE(open);
  EXPECT_EQ(P2S(open->clipSpec.name), "Spot01.mov");
  EXPECT_EQ(open->clipSpec.flags & (QLX_CLIP_FILE | QLX_CLIP_PATH | QLX_CLIP_URL | QLX_CLIP_SELECTION),
            QLX_CLIP_FILE | QLX_CLIP_PATH | QLX_CLIP_URL | QLX_CLIP_SELECTION);
  EXPECT_EQ(open->clipSpec.selection.flags, QLX_SEL_OUT);
  EXPECT_EQ(open->clipSpec.selection.out, kMin);
  EXPECT_EQ(Status(0x01), B({0x01, 0x42 | 0x01, 0x01}));

  // Nothing plays: the loaded clip becomes current at once.
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 7);
  EXPECT_EQ(Status(0x01), B({0x01, 0x80 | 0x01, 0x01}));
  EXPECT_EQ(Sense(0x30, 0x07), B({1}) + Id8("SPOT01"));
  EXPECT_EQ(Sense(0xB0, 0x07), B({1}) + VarId("SPOT01"));
  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x01)), kAck);
  ASSERT_EQ(Requests(), std::vector<u32>{VDCP_EMU_RQ_PLAY});
  EXPECT_EQ(calls.back().clipRef, 7u);

  // While it plays the next cue waits behind it; 10.01 switches.
  statusWord = VDCP_DS_PLAY;
  CueAndLoad("SPOT02", 8);
  EXPECT_EQ(Sense(0x30, 0x07), B({1}) + Id8("SPOT01"));
  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x01)), kAck);
  ASSERT_EQ(Requests(), (std::vector<u32>{VDCP_EMU_RQ_PLAY, VDCP_EMU_RQ_CLOSE_PLAY}));
  EXPECT_EQ(calls[0].clipRef, 8u);
  EXPECT_EQ(calls[1].clipRef, 7u);
  EXPECT_EQ(Sense(0x30, 0x07), B({1}) + Id8("SPOT02"));

  // A load while nothing plays replaces the current clip and stills the new one.
  statusWord = VDCP_DS_STILL;
  calls.clear();
  CueAndLoad("SPOT01", 9);
  std::vector<u32> rq;
  for (const Call& c : calls)
    if (c.event == VDCP_EMU_EV_REQUEST && c.request != VDCP_EMU_RQ_OPEN_PLAY) rq.push_back(c.request * 100 + c.clipRef);
  EXPECT_EQ(rq, (std::vector<u32>{1108, 309}));

  // 10.00 stills the player on the current clip, then closes what is open.
  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x00)), kAck);
  EXPECT_EQ(Requests(), (std::vector<u32>{VDCP_EMU_RQ_STILL, VDCP_EMU_RQ_CLOSE_PLAY}));
  EXPECT_EQ(calls[0].clipRef, 9u);
  EXPECT_EQ(calls[1].clipRef, 9u);
  EXPECT_EQ(Sense(0x30, 0x07), B({0}));

  // With nothing open it still stills the player, as 10.01 plays it.
  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x00)), kAck);
  EXPECT_EQ(Requests(), std::vector<u32>{VDCP_EMU_RQ_STILL});
  EXPECT_EQ(calls[0].clipRef, 0u);
}

TEST_F(VdcpEmu, TwoCuesInARowCloseTheOvertakenLoad) {
  Make();
  AddClip("A.mov", "A", kMin);
  AddClip("B.mov", "B", kMin);
  cmtest::Messages();
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("B"))), kAck);
  calls.clear();
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 21);
  ASSERT_EQ(Requests(), std::vector<u32>{VDCP_EMU_RQ_CLOSE_PLAY});
  EXPECT_EQ(calls[0].clipRef, 21u);
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VDCP EMU] Previous Clip Load Cancelled"}));
  EXPECT_EQ(u8(Status(0x01)[1]), 0x42 | 0x01);
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 22);
  EXPECT_EQ(u8(Status(0x01)[1]), 0x80 | 0x01);
  EXPECT_EQ(Sense(0x30, 0x07), B({1}) + Id8("B"));

  // The overtaken load fails: the newer one is still awaited and succeeds.
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("B"))), kAck);
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, -327, 0);
  EXPECT_EQ(Status(0x05), B({0x05, 0x43, 0x01, 0x00, 0x00, 0x00}));
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 23);
  EXPECT_EQ(Status(0x05), B({0x05, 0x81, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(VdcpEmu, LoadsThatFailOrNeverComeAreFlagged) {
  Make();
  AddClip("A.mov", "A", kMin);
  // An unknown id: acknowledged, flagged once.
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("NOSUCH"))), kAck);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Status(0x04), B({0x04, 0x00, 0x40, 0x00}));
  EXPECT_EQ(Status(0x04), B({0x04, 0x00, 0x00, 0x00}));

  // A failed load.
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, -327, 0);
  EXPECT_EQ(Status(0x05), B({0x05, 0x01, 0x01, 0x00, 0x40, 0x00}));

  // A load whose completion never comes: 10 seconds later it is given up.
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  Advance(9);
  EXPECT_EQ(Status(0x05), B({0x05, 0x43, 0x01, 0x00, 0x00, 0x00}));
  Advance(2);
  EXPECT_EQ(Status(0x05), B({0x05, 0x01, 0x01, 0x00, 0x40, 0x00}));

  // It opens late: the clip is closed at once instead of staying open in
  // the player, and nothing becomes current.
  calls.clear();
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 31);
  ASSERT_EQ(Requests(), std::vector<u32>{VDCP_EMU_RQ_CLOSE_PLAY});
  EXPECT_EQ(calls[0].clipRef, 31u);
  EXPECT_EQ(Sense(0x30, 0x07), B({0}));
  // Other completions are not loads.
  calls.clear();
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_RECORD_ON, 0, 32);
  EXPECT_TRUE(calls.empty());
}

TEST_F(VdcpEmu, PortStatusTransportBitFromTheStatusWord) {
  struct Case {
    u32 word;
    u8 bit;
  } cases[] = {
      {0x0200, 0x10}, {0x0401, 0x10}, {0x0021, 0x20}, {0x0001, 0x04}, {0x0041, 0x04}, {0x2000, 0x04},
      {0x2040, 0x08}, {0x4000, 0x01}, {0x0040, 0x08}, {0x0002, 0x01}, {0x0000, 0x01},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    statusWord = c.word;
    EXPECT_EQ(Status(0x01), B({0x01, c.bit, 0x01}));
  }
  // The extra bits of a load ride on top; a selected port is reported.
  AddClip("A.mov", "A", kMin);
  statusWord = 0x40;
  EXPECT_EQ(Ask(Frame(0x20, 0x22, B({0x05}))), kAck);
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  EXPECT_EQ(Status(0x01), B({0x01, 0x4A, 0x05}));
  // Every field of the mask, in bit order (3 to 6 are zeros).
  EXPECT_EQ(Status(0x7F), B({0x7F, 0x4A, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VdcpEmu, FixedAndVariableFormsFollowTheRequest) {
  Make();
  for (const char* id : {"CLIPNUMBER1", "C2", "C3"}) AddClip(std::string(id) + ".mov", id, kMin);
  // Type 3: 8-character ids, the exhausted list answers the count alone.
  EXPECT_EQ(Sense(0x30, 0x11), B({0, 2}) + "CLIPNUMB");
  EXPECT_EQ(Sense(0x30, 0x02), B({0, 1}) + Id8("C2"));
  EXPECT_EQ(Sense(0x30, 0x02), B({0, 0}) + Id8("C3"));
  EXPECT_EQ(Sense(0x30, 0x02), B({0, 0}));
  EXPECT_EQ(Sense(0x30, 0x03), B({0, 0}));
  // Type 0xB: length-prefixed ids and an empty id at the end.
  EXPECT_EQ(Sense(0xB0, 0x11), B({0, 2}) + VarId("CLIPNUMBER1"));
  EXPECT_EQ(Sense(0xB0, 0x03), B({0, 2}) + VarId("CLIPNUMBER1"));
  EXPECT_EQ(Sense(0xB0, 0x02), B({0, 1}) + VarId("C2"));
  EXPECT_EQ(Sense(0xB0, 0x02), B({0, 0}) + VarId("C3"));
  EXPECT_EQ(Sense(0xB0, 0x02), B({0, 0, 0}));
  // Fixed ids compare on 8 characters; variable ones whole.
  EXPECT_EQ(Sense(0x30, 0x16, "CLIPNUMB"), B({1, 0, 0}));
  EXPECT_EQ(Sense(0xB0, 0x16, VarId("CLIPNUMB")), B({0, 1, 0}));
  EXPECT_EQ(Sense(0xB0, 0x16, VarId("clipnumber1")), B({1, 0, 0}));
  EXPECT_EQ(Sense(0xB0, 0x14, VarId("CLIPNUMBER1")), B({0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(Sense(0x30, 0x14, Id8("NONE")), B({0, 0, 0, 0}));
  // An empty list.
  VDCP_EMU_KILL(&emu);
  Make();
  EXPECT_EQ(Sense(0x30, 0x11), B({0, 0}));
  EXPECT_EQ(Sense(0xB0, 0x11), B({0, 0, 0}));
}

TEST_F(VdcpEmu, PositionsOfTheClipOnAir) {
  Make();
  AddClip("A.mov", "A", kMin, SMPTE_MAKE(0, 0, 5, 0));
  // 20.25: in point 10 s, duration 30 s.
  EXPECT_EQ(Ask(Frame(0x20, 0x25, Id8("A") + B({0, 0x10, 0, 0, 0, 0x30, 0, 0}))), kAck);
  const Call* open = Last(VDCP_EMU_RQ_OPEN_PLAY);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->clipSpec.selection.flags, QLX_SEL_IN | QLX_SEL_OUT);
  EXPECT_EQ(open->clipSpec.selection.in, kSec10);
  EXPECT_EQ(open->clipSpec.selection.out, SMPTE_MAKE(0, 0, 40, 0));
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 3);
  position = SMPTE_MAKE(0, 0, 15, 0);
  EXPECT_EQ(Sense(0x30, 0x06, B({2})), B({2, 0, 0x15, 0, 0}));
  EXPECT_EQ(Sense(0x30, 0x06, B({1})), B({1, 0, 0x05, 0, 0}));
  EXPECT_EQ(Sense(0x30, 0x06, B({0})), B({0, 0, 0x25, 0, 0}));
  position = SMPTE_MAKE(0, 0, 45, 0);  // past the out point
  EXPECT_EQ(Sense(0x30, 0x06, B({0})), B({0, 0, 0, 0, 0}));
  position = SMPTE_INVALID;
  EXPECT_EQ(Sense(0x30, 0x06, B({2})), B({2, 0, 0, 0, 0}));

  // 20.24 of an entry with a start: from its start for its duration.
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("A"))), kAck);
  open = Last(VDCP_EMU_RQ_OPEN_PLAY);
  EXPECT_EQ(open->clipSpec.selection.in, SMPTE_MAKE(0, 0, 5, 0));
  EXPECT_EQ(open->clipSpec.selection.out, SMPTE_MAKE(0, 1, 5, 0));
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 4);
  position = SMPTE_MAKE(0, 0, 35, 0);
  EXPECT_EQ(Sense(0x30, 0x06, B({0})), B({0, 0, 0x30, 0, 0}));
  // 20.25 with no duration runs to the entry's end.
  EXPECT_EQ(Ask(Frame(0x20, 0x25, Id8("A") + B({0, 0x20, 0, 0, 0, 0, 0, 0}))), kAck);
  EXPECT_EQ(Last(VDCP_EMU_RQ_OPEN_PLAY)->clipSpec.selection.flags, QLX_SEL_IN);
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, 5);
  EXPECT_EQ(Sense(0x30, 0x06, B({0})), B({0, 0, 0x30, 0, 0}));
}

TEST_F(VdcpEmu, TransportCommands) {
  Make();
  struct Case {
    Bytes frame;
    u32 request;
    f32 speed;
    i16 frames;
  } cases[] = {
      {Frame(0x10, 0x04), VDCP_EMU_RQ_STILL, 0, 0},
      {Frame(0x10, 0x05), VDCP_EMU_RQ_STEP, 0, 1},
      {Frame(0x10, 0x06), VDCP_EMU_RQ_PLAY, 0, 0},
      {Frame(0x10, 0x07, B({0xFE})), VDCP_EMU_RQ_STEP, 0, -2},
      {Frame(0x10, 0x07, B({0, 0, 0x01, 0x00})), VDCP_EMU_RQ_STEP, 0, 256},
      {Frame(0x10, 0x08, B({0x01, 0, 0})), VDCP_EMU_RQ_SHUTTLE, 64.0f, 0},
      {Frame(0x10, 0x08, B({0xFF, 0, 0})), VDCP_EMU_RQ_SHUTTLE, -64.0f, 0},
      {Frame(0x10, 0x08, B({0x00, 0x80, 0})), VDCP_EMU_RQ_SHUTTLE, 32.0f, 0},
      {Frame(0x10, 0x08, B({0xFF, 0xFF, 0xFF})), VDCP_EMU_RQ_SHUTTLE, 0.0f, 0},  // toward zero
      {Frame(0x90, 0x04), VDCP_EMU_RQ_STILL, 0, 0},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(Ask(c.frame), kAck);
    ASSERT_EQ(Requests(), std::vector<u32>{c.request});
    EXPECT_EQ(calls[0].speed, c.speed);
    EXPECT_EQ(calls[0].frames, c.frames);
  }
}

TEST_F(VdcpEmu, RefusalsAndCommandsWithoutEffect) {
  Make();
  struct Case {
    Bytes frame;
    Bytes answer;
  } cases[] = {
      {Frame(0x40, 0x01), kNak},            // no such group
      {Frame(0xC0, 0x01), kNak},
      {Frame(0x30, 0x55), kNak},            // no such request
      {Frame(0x20, 0x1D, Id8("A")), kNak},  // rename
      {Frame(0x20, 0x26, Id8("A")), kNak},  // delete
      {Frame(0x10, 0x55), kNak},            // no such immediate command
      {Frame(0x10, 0x0A), kAck},
      {Frame(0x20, 0x43, B({0, 5})), kAck},
      {Frame(0x20, 0x55), kNak},            // no such preset command
      {Frame(0x90, 0x7F), kNak},
      {Frame(0x00, 0x11), kAck},
      {Frame(0x80, 0x11), kAck},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.frame), c.answer) << u8(c.frame[2]) * 1 << "." << u8(c.frame[3]) * 1;
  EXPECT_EQ(Status(0x04), B({0x04, 0x80, 0x80, 0x00}));
  EXPECT_EQ(Sense(0x30, 0x01, B({1, 0})), B({1}));
  EXPECT_EQ(Sense(0x30, 0x08), "Omneon:Director");
  EXPECT_EQ(Sense(0x30, 0x10, B({0x01})), B({0x01, 0, 0, 0, 0x23, 0, 0, 0, 0}));
  EXPECT_EQ(Sense(0x30, 0x10, B({0x7F})).size(), 1u + 8 + 2 + 1 + 2 + 4 + 2 + 6);
  EXPECT_EQ(Ask(Frame(0x20, 0x21, B({7}))), kAck);
  EXPECT_EQ(Status(0x01)[2], 7);
}

TEST_F(VdcpEmu, ShortCommandsReadNothingOfTheLastOne) {
  Make();
  AddClip("A.mov", "A", kMin);
  // A full 20.25 leaves its times in the port's receive record; a 20.25 that
  // brings only the id must not cue with them.
  EXPECT_EQ(Ask(Frame(0x20, 0x25, Id8("A") + B({0, 0x10, 0, 0, 0, 0x30, 0, 0}))), kAck);
  EXPECT_EQ(Ask(Frame(0x20, 0x25, Id8("A"))), kAck);
  const Call* open = Last(VDCP_EMU_RQ_OPEN_PLAY);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->clipSpec.flags & QLX_CLIP_SELECTION, 0u);
  // A 10.08 with no speed after a 10.08 at full speed.
  EXPECT_EQ(Ask(Frame(0x10, 0x08, B({0x01, 0, 0}))), kAck);
  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x08)), kAck);
  EXPECT_EQ(Last(VDCP_EMU_RQ_SHUTTLE)->speed, 0.0f);
  // A variable id whose length byte points past the data.
  EXPECT_EQ(Ask(Frame(0xA0, 0x24, B({60}) + "A")), kAck);
  EXPECT_EQ(P2S(Last(VDCP_EMU_RQ_OPEN_PLAY)->clipSpec.name), "A.mov");
  // 30.05 without its mask after one with every bit.
  EXPECT_EQ(Status(0x7F).size(), 16u);
  EXPECT_EQ(Sense(0x30, 0x05), B({0x00}));
  // 30.06 without its request byte answers request 0.
  EXPECT_EQ(Sense(0x30, 0x06, B({2})).size(), 5u);
  EXPECT_EQ(Sense(0x30, 0x06)[0], 0);
}

TEST_F(VdcpEmu, RecordPrepareStartStop) {
  Make();
  EXPECT_EQ(Ask(Frame(0x20, 0x23, Id8("REC1") + B({0, 0, 0x01, 0}))), kAck);
  const Call* open = Last(VDCP_EMU_RQ_OPEN_RECORD);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->clipSpec.flags, QLX_CLIP_FILE | QLX_CLIP_URL | QLX_CLIP_SELECTION);
  EXPECT_EQ(P2S(open->clipSpec.name), "REC1");
  EXPECT_EQ(open->clipSpec.selection.flags, QLX_SEL_OUT);
  EXPECT_EQ(open->clipSpec.selection.out, kMin);
  EXPECT_NE(open->clipSpec.identity, 0u);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_VALUE(open->clipSpec.url, ZK_OBJURL_FILE), "REC1");
  ZK_FSPEC target;
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_TO_FSPEC(open->clipSpec.url, &target, 0, 1));
  std::string path;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&target, &path));
  EXPECT_EQ(path, dir.str() + "/REC1");
  EXPECT_EQ(u8(Status(0x01)[1]), 0x43);

  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_RECORD, 0, 40);
  EXPECT_EQ(u8(Status(0x01)[1]), 0x81);
  ASSERT_EQ(emu->clips.size(), 1u);
  EXPECT_EQ(P2S(emu->clips[0].file.name), "REC1");
  EXPECT_EQ(Sense(0x30, 0x14, Id8("REC1")), B({0, 0, 1, 0}));
  position = kSec10;
  EXPECT_EQ(Sense(0x30, 0x06, B({0})), B({0, 0, 0x50, 0, 0}));

  calls.clear();
  EXPECT_EQ(Ask(Frame(0x10, 0x02)), kAck);
  EXPECT_EQ(Ask(Frame(0x10, 0x00)), kAck);
  EXPECT_EQ(Requests(), (std::vector<u32>{VDCP_EMU_RQ_RECORD_ON, VDCP_EMU_RQ_RECORD_OFF, VDCP_EMU_RQ_CLOSE_RECORD}));
  for (const Call& c : calls) EXPECT_EQ(c.clipRef, 40u);
  EXPECT_EQ(emu->clips.size(), 1u);
  EXPECT_EQ(Sense(0x30, 0x07), B({0}));

  // Prepared and stopped before it started: its id leaves the list again and
  // is reported as removed.
  EXPECT_EQ(Ask(Frame(0x20, 0x23, Id8("REC2") + B({0, 0, 0x01, 0}))), kAck);
  VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_RECORD, 0, 41);
  EXPECT_EQ(emu->clips.size(), 2u);
  EXPECT_EQ(Ask(Frame(0x10, 0x00)), kAck);
  EXPECT_EQ(emu->clips.size(), 1u);
  Advance(3);
  EXPECT_EQ(Status(0x02), B({0x02, 0x06}));
  EXPECT_EQ(Sense(0x30, 0x19), B({0, 0}) + Id8("REC2"));
  EXPECT_EQ(Sense(0x30, 0x18), B({0, 1}) + Id8("REC1"));
}

TEST_F(VdcpEmu, RecordIdsStayPlainFileNames) {
  struct Case {
    Bytes frame;
    std::string clip;  // empty: the preparation fails
    std::string file;
  } cases[] = {
      {Frame(0x20, 0x23, Id8("../x") + B({0, 0, 0, 0})), "../x", ".._x"},
      {Frame(0xA0, 0x23, VarId("..") + B({0, 0, 0, 0})), "..", "__"},
      {Frame(0xA0, 0x23, VarId("a/b:c") + B({0, 0, 0, 0})), "a/b:c", "a_b_c"},
      {Frame(0xA0, 0x23, VarId("x][h=evil") + B({0, 0, 0, 0})), "x][h=evil", "x__h_evil"},
      {Frame(0xA0, 0x23, VarId(std::string(70, 'L')) + B({0, 0, 0, 0})), std::string(63, 'L'), std::string(63, 'L')},
      {Frame(0x20, 0x23, Bytes(8, ' ') + B({0, 0, 0, 0})), "", ""},
      {Frame(0xA0, 0x23, VarId("") + B({0, 0, 0, 0})), "", ""},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    calls.clear();
    EXPECT_EQ(Ask(c.frame), kAck);
    const Call* open = Last(VDCP_EMU_RQ_OPEN_RECORD);
    if (c.clip.empty()) {
      EXPECT_EQ(open, nullptr);
      EXPECT_EQ(Status(0x05), B({0x05, 0x01, 0x01, 0x00, 0x40, 0x00}));
      continue;
    }
    ASSERT_TRUE(open);
    EXPECT_EQ(P2S(open->clipSpec.name), c.clip);
    EXPECT_EQ(ZK_FS_OBJ_OBJURL_VALUE(open->clipSpec.url, ZK_OBJURL_FILE), c.file);
    EXPECT_FALSE(_ZK_FS_OBJ_OBJURL_HAS_FIELD(open->clipSpec.url, ZK_OBJURL_HOST));
    ZK_FSPEC target;
    ASSERT_TRUE(ZK_FS_OBJ_OBJURL_TO_FSPEC(open->clipSpec.url, &target, 0, 1));
    std::string path;
    ASSERT_TRUE(FT_FSSpec_TO_POSIX(&target, &path));
    EXPECT_EQ(path, dir.str() + "/" + c.file);
    VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_RECORD, 0, 50);
    EXPECT_EQ(P2S(emu->clips.back().id), c.clip.substr(0, 36));
    EXPECT_EQ(P2S(emu->clips.back().file.name), c.file);
    EXPECT_EQ(Ask(Frame(0x10, 0x02)), kAck);
    EXPECT_EQ(Ask(Frame(0x10, 0x00)), kAck);
  }
}

TEST_F(VdcpEmu, LogLinesOfCommandsAndAnswers) {
  prefs.emuOptions = VDCP_EMU_OPT_LOG;
  Make();
  cmtest::Messages();
  EXPECT_EQ(Status(0x01).size(), 3u);
  EXPECT_EQ(Ask(Frame(0x10, 0x07, B({0xFE}))), kAck);
  auto lines = cmtest::Messages();
  EXPECT_TRUE(cmtest::Has(lines, {"[VDCP EMU] Cmd", "CMD: 30\xE2\x80\xA2" "05 DATA: 01"}));
  EXPECT_TRUE(cmtest::Has(lines, {"[VDCP EMU] Ret", "Cmd: 03\xE2\x80\xA2" "85 DATA: 010101"}));
  EXPECT_TRUE(cmtest::Has(lines, {"[VDCP EMU] Cmd", "CMD: 10\xE2\x80\xA2" "07 DATA: fe"}));
  EXPECT_TRUE(cmtest::Has(lines, {"[VDCP EMU] Step", "-2"}));
  EXPECT_TRUE(cmtest::Has(lines, {"[VDCP EMU] Ret", "Cmd: FF\xE2\x80\xA2" "00"}));
}

TEST_F(VdcpEmu, SilenceTakesItOfflineOnlyWhenChecked) {
  for (u8 options : {u8(0), u8(VDCP_EMU_OPT_EXCLUSIVE)}) {
    SCOPED_TRACE(int(options));
    prefs.emuOptions = options;
    Make();
    AddClip("A.mov", "A", kMin);
    CueAndLoad("A", 5);
    Advance(16);
    EXPECT_EQ(emu->online, 1);  // the idle pass alone never takes it offline
    calls.clear();
    _VDCP_EMU_CHECK_SILENCE(emu);
    EXPECT_EQ(emu->online, 0);
    if (options) {
      EXPECT_EQ(Requests(), (std::vector<u32>{VDCP_EMU_RQ_CLOSE_PLAY, VDCP_EMU_RQ_OFFLINE}));
    } else {
      EXPECT_TRUE(Requests().empty());
    }
    calls.clear();
    EXPECT_EQ(Ask(Frame(0x10, 0x04)), kAck);
    EXPECT_EQ(Requests().front(), options ? VDCP_EMU_RQ_MAY_CONTROL : VDCP_EMU_RQ_ONLINE);
    VDCP_EMU_KILL(&emu);
  }
}

}  // namespace

namespace {

TEST_F(VdcpEmu, CreationForcesTheSerialLineAndNeedsAPipe) {
  C_CON* con = C_CON_FROM_INDEX(0);
  ASSERT_NE(con, nullptr);
  con->line.speed = 9;
  con->line.parity = 1;
  Make();
  EXPECT_EQ(con->line.speed, 12);
  EXPECT_EQ(con->line.dataBits, 4);
  EXPECT_EQ(con->line.parity, 3);
  EXPECT_EQ(con->line.handshake, 1);
  termios t{};
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));  // a pty keeps no parity bits to look at
  EXPECT_EQ(emu->selectedPort, 1);
  VDCP_EMU_KILL(&emu);
  EXPECT_EQ(emu, nullptr);
  VDCP_EMU_KILL(&emu);  // nothing to kill

  prefs.adr.transport = CLS_KIND_ADSP;  // no such transport here
  EXPECT_EQ(VDCP_EMU_NEW(&prefs, Hook, this), nullptr);
  EXPECT_EQ(VDCP_EMU_NEW(nullptr, Hook, this), nullptr);
}

}  // namespace
