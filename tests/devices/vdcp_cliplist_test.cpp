// The emulator's clip lists: ids from names and files, durations, the
// change queues behind the 2-second timer, and the backup list.
#include <gtest/gtest.h>

#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "vdcp_support.h"

using namespace vdcptest;

namespace {

constexpr SMPTERec kMin = SMPTE_MAKE(0, 1, 0, 0);

SMPTERec gDescribed = SMPTE_MAKE(0, 0, 30, 5);
u8 Describe(const ZK_FSPEC*, SMPTERec* duration) {
  *duration = gDescribed;
  return 1;
}

class VdcpClips : public Emulator {
 protected:
  std::vector<std::string> Ids() const {
    std::vector<std::string> out;
    for (const VDCP_CLIP& c : emu->clips) out.push_back(P2S(c.id));
    return out;
  }
  // Every id of a list read out with 0xB-type requests (first, then next).
  std::vector<std::string> ReadList(u8 first) {
    std::vector<std::string> out;
    Bytes r = Sense(0xB0, first);
    for (int i = 0; i < 100 && r.size() >= 3; ++i) {
      u16 remaining = u16(u8(r[0]) << 8 | u8(r[1]));
      if (u8(r[2])) out.push_back(r.substr(3, u8(r[2])));
      if (!remaining) break;
      r = Sense(0xB0, 0x02);
    }
    return out;
  }
  Bytes Flags() { return Status(0x02).substr(1); }
};

TEST_F(VdcpClips, IdsFromNamesAndFiles) {
  struct Case {
    const char* file;
    OSTYPE type;  // given to the file, 0 none
    u8 options;
    const char* name;  // given by the caller, null none
    const char* id;    // null: not listed
  } cases[] = {
      {"Spot01.mov", 0, 0, nullptr, "Spot01"},
      {"Spot01.mov", 0, VDCP_EMU_OPT_KEEP_EXT, nullptr, "Spot01.mov"},
      {"Clip.mpg", 0, 0, nullptr, nullptr},
      {"Promo.moov", FOURCC("MooV"), 0, nullptr, "Promo.moov"},
      {"Named.mov", 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    prefs.emuOptions = c.options;
    Make();
    ZK_FSPEC f = File(c.file);
    if (c.type) {
      ZK_FINFO info{};
      info.type = c.type;
      ASSERT_TRUE(FT_SET_FINFO(&f, nullptr, nullptr, &info));
    }
    Str255 name;
    if (c.name) STR_C2P(c.name, name);
    VDCP_EMU_ADD_FILE(emu, &f, 1, c.name ? name : nullptr, nullptr, nullptr);
    if (c.id) {
      EXPECT_EQ(Ids(), std::vector<std::string>{c.id});
    } else {
      EXPECT_TRUE(Ids().empty());
    }
    VDCP_EMU_KILL(&emu);
  }
  // A long file name still fits the id field.
  Make();
  ZK_FSPEC f = File(std::string(100, 'n') + ".mov");
  VDCP_EMU_ADD_FILE(emu, &f, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(Ids(), std::vector<std::string>{std::string(63, 'n')});
  // Neither name nor file.
  VDCP_EMU_ADD_FILE(emu, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(Ids().back(), "error");
}

TEST_F(VdcpClips, DurationsAndUpdates) {
  Make();
  ZK_FSPEC a = File("A.mov"), b = File("B.mov");
  // No describer yet: a file without a given duration lists with 0.
  VDCP_EMU_ADD_FILE(emu, &a, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(emu->clips.at(0).duration, 0u);
  VDCP_EMU_SET_DESCRIBE_PROC(Describe);
  VDCP_EMU_ADD_FILE(emu, &a, 0, nullptr, nullptr, nullptr);  // the same file: updated
  ASSERT_EQ(emu->clips.size(), 1u);
  EXPECT_EQ(emu->clips[0].duration, gDescribed);
  SMPTERec start = SMPTE_MAKE(0, 0, 2, 0);
  VDCP_EMU_ADD_FILE(emu, &b, 0, PStr("BEE"), &kMin, &start);
  EXPECT_EQ(emu->clips.at(1).duration, kMin);
  EXPECT_EQ(emu->clips[1].start, start);
  // An update by name alone keeps what it cannot give.
  VDCP_EMU_ADD_FILE(emu, nullptr, 0, PStr("bee"), nullptr, nullptr);
  ASSERT_EQ(emu->clips.size(), 2u);
  EXPECT_EQ(emu->clips[1].duration, kMin);
  EXPECT_EQ(emu->clips[1].start, start);
  EXPECT_EQ(P2S(emu->clips[1].file.name), "B.mov");
  SMPTERec other = SMPTE_MAKE(0, 2, 0, 0);
  VDCP_EMU_ADD_FILE(emu, nullptr, 0, PStr("BEE"), &other, nullptr);
  EXPECT_EQ(emu->clips[1].duration, other);
  EXPECT_EQ(Sense(0x30, 0x14, Id8("BEE")), B({0, 0, 2, 0}));
  // A new entry by name alone.
  VDCP_EMU_ADD_FILE(emu, nullptr, 0, PStr("NEW"), nullptr, nullptr);
  EXPECT_EQ(emu->clips.at(2).duration, 0u);
}

TEST_F(VdcpClips, ChangesAreOfferedAfterTwoQuietSeconds) {
  Make();
  ZK_FSPEC a = File("A.mov");
  // Two adds with report of the same name: one entry, two copies queued.
  VDCP_EMU_ADD_FILE(emu, &a, 1, PStr("CLIP"), &kMin, nullptr);
  VDCP_EMU_ADD_FILE(emu, &a, 1, PStr("CLIP"), &kMin, nullptr);
  EXPECT_EQ(emu->clips.size(), 1u);
  Advance(1);
  EXPECT_EQ(Flags(), B({0x00}));
  // A list request re-arms the timer too.
  EXPECT_EQ(Sense(0x30, 0x02), B({0, 0}));
  Advance(1);
  EXPECT_EQ(Flags(), B({0x00}));
  Advance(2);
  EXPECT_EQ(Flags(), B({0x02}));
  EXPECT_EQ(ReadList(0x18), (std::vector<std::string>{"CLIP", "CLIP"}));
  EXPECT_EQ(Flags(), B({0x00}));

  // A removal; a name that is not listed changes nothing.
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("NOSUCH"));
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("clip"));
  EXPECT_TRUE(emu->clips.empty());
  Advance(3);
  EXPECT_EQ(Flags(), B({0x04}));
  // While the collected list waits, a later removal waits behind it.
  VDCP_EMU_ADD_FILE(emu, &a, 0, PStr("OTHER"), &kMin, nullptr);
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("OTHER"));
  Advance(3);
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"CLIP"});
  EXPECT_EQ(Flags(), B({0x00}));
  Advance(3);
  EXPECT_EQ(Flags(), B({0x04}));
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"OTHER"});
  EXPECT_TRUE(ReadList(0x19).empty());
}

TEST_F(VdcpClips, AFullListAnswersForWaitingChanges) {
  Make();
  ZK_FSPEC a = File("A.mov");
  for (const char* id : {"ONE", "TWO", "THREE"}) VDCP_EMU_ADD_FILE(emu, &a, 1, PStr(id), &kMin, nullptr);
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("TWO"));
  Advance(3);
  EXPECT_EQ(Flags(), B({0x06}));
  EXPECT_EQ(ReadList(0x11), (std::vector<std::string>{"ONE", "THREE"}));
  EXPECT_EQ(Flags(), B({0x00}));
  // Removals after the full list are still reported.
  VDCP_EMU_DEL_FILE(emu, 0, 0, PStr("ONE"));
  Advance(3);
  EXPECT_EQ(Flags(), B({0x04}));
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"ONE"});
}

TEST_F(VdcpClips, TheBackupListIsForCuesOnly) {
  Make();
  ZK_FSPEC spare = File("Spare.mov"), text = File("Notes.txt");
  EXPECT_EQ(_VDCP_EMU_ADD_BACKUP(emu, &spare), 0);  // nothing can describe it yet
  VDCP_EMU_SET_DESCRIBE_PROC(Describe);
  EXPECT_EQ(_VDCP_EMU_ADD_BACKUP(emu, &text), 0);
  EXPECT_EQ(_VDCP_EMU_ADD_BACKUP(emu, &spare), 1);
  EXPECT_EQ(_VDCP_EMU_ADD_BACKUP(emu, &spare), 0);  // its name is listed
  AddClip("Main.mov", "MAIN", kMin);

  EXPECT_EQ(ReadList(0x11), std::vector<std::string>{"MAIN"});
  EXPECT_EQ(Sense(0x30, 0x16, Id8("SPARE")), B({1, 0, 0}));
  EXPECT_EQ(Sense(0x30, 0x14, Id8("Spare")), B({0x05, 0x30, 0x00, 0x00}));
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("Spare"))), kAck);
  const Call* open = Last(VDCP_EMU_RQ_OPEN_PLAY);
  ASSERT_TRUE(open);
  EXPECT_EQ(P2S(open->clipSpec.name), "Spare.mov");
  EXPECT_EQ(open->clipSpec.flags & QLX_CLIP_SELECTION, 0u);
  // A main-list id wins over a backup one of the same id.
  AddClip("Other.mov", "Spare", kMin);
  EXPECT_EQ(Ask(Frame(0x20, 0x24, Id8("SPARE"))), kAck);
  EXPECT_EQ(P2S(Last(VDCP_EMU_RQ_OPEN_PLAY)->clipSpec.name), "Other.mov");

  _VDCP_EMU_DEL_BACKUP(emu, PStr("spare.mov"));
  EXPECT_TRUE(emu->backup.empty());
  // A main-list entry by its file's name (a file that left the watch folder).
  _VDCP_EMU_DEL_BY_FILE(emu, PStr("main.MOV"));
  Advance(3);
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"MAIN"});
  EXPECT_EQ(ReadList(0x11), std::vector<std::string>{"Spare"});
}

}  // namespace
