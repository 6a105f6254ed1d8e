// Stored setups -> device list and back, ids, the driver table and disposal.
#include <cstring>

#include "qlx_support.h"

namespace qlxtest {
namespace {

class QlxRegistry : public QlxTest {};

TEST_F(QlxRegistry, SetupFilesBecomeTheDeviceListAndAreSavedBack) {
  DEVSETUP sim = Unit(14, 3, "Sim A");
  DEVSETUP rec = Unit(kRec, 8, "VTR 1");
  DEVSETUP big = Unit(kRec, 5, "Big Endian");
  _QLX_SWIXEL_DEVSETUP(&big);
  DEVSETUP off = Unit(14, 12, "Disabled", QLX_SETUP_DISABLED);
  DEVSETUP dup = Unit(14, 3, "Same Id");
  DEVSETUP soup = Unit(30, 20, "No Driver Yet");
  WriteSetups("QLX Device Setup.intel", {sim, rec, big, off, dup, soup});
  DEVSETUP emu = Unit(6, 21, "Emu");
  WriteSetups("QLX Emulator Setup.intel", {emu});
  Start();

  // Every unit but the disabled one is in the list, in file order.
  const char* names[] = {"Sim A", "VTR 1", "Big Endian", "Same Id", "No Driver Yet"};
  int i = 0;
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next, ++i) {
    ASSERT_LT(i, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->setup.name + 1), d->setup.name[0]), names[i]);
  }
  EXPECT_EQ(i, 5);
  EXPECT_EQ(_QLX_DEV_FIND(PStr("big endian"), 0, 0)->setup.type, kRec);
  EXPECT_EQ(_QLX_DEV_FIND(nullptr, 3, 0), gQLXSYS->players);  // the first of two with id 3
  EXPECT_EQ(_QLX_DEV_FIND(nullptr, 12, 0), nullptr);
  ASSERT_NE(_QLX_DEV_FIND_EMU(nullptr, 21, 0), nullptr);

  // A type without a driver stays, unopened; commands to it are refused.
  QLX_DEV* soupDev = _QLX_DEV_FIND(nullptr, 20, 0);
  ASSERT_NE(soupDev, nullptr);
  EXPECT_FALSE(soupDev->driverOpen);
  EXPECT_EQ(QLX_CONTROL(20, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0), 0);
  EXPECT_TRUE(gDone.empty());
  EXPECT_EQ(Logged("QLX_CONTROL Failed - Device not open"), 1);
  EXPECT_EQ(QLX_CONTROL(99, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0), 0);

  // New ids skip players, emulators and kept disabled units.
  gQLXDEVID = 0;
  std::vector<u32> fresh;
  for (int k = 0; k < 4; ++k) fresh.push_back(_QLX_NEW_DEVID());
  EXPECT_EQ(fresh, (std::vector<u32>{1, 2, 4, 6}));
  gQLXDEVID = 11;
  EXPECT_EQ(_QLX_NEW_DEVID(), 13u);
  gQLXDEVID = 19;
  EXPECT_EQ(_QLX_NEW_DEVID(), 22u);

  // Saving writes the devices in list order in host order, then the disabled
  // unit unchanged; ids are never renumbered.
  ASSERT_TRUE(_QLX_SAVE_SETUP());
  std::string bytes = ReadFile("QLX Device Setup.intel");
  ASSERT_EQ(bytes.size(), 6 * sizeof(DEVSETUP));
  _QLX_SWIXEL_DEVSETUP(&big);
  const DEVSETUP expect[] = {sim, rec, big, dup, soup, off};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(std::memcmp(bytes.data() + k * sizeof(DEVSETUP), &expect[k], sizeof(DEVSETUP)), 0) << k;
  std::string emus = ReadFile("QLX Emulator Setup.intel");
  ASSERT_EQ(emus.size(), sizeof(DEVSETUP));
  EXPECT_EQ(std::memcmp(emus.data(), &emu, sizeof emu), 0);

  // Started again from the saved files: the same list.
  QLX_KILL();
  Start();
  i = 0;
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) ++i;
  EXPECT_EQ(i, 5);
  EXPECT_EQ(gQLXSYS->disabledCount, 1u);
}

TEST_F(QlxRegistry, SetupFileWithoutSuffixIsReadAndMissingFilesAreNoError) {
  Start();
  EXPECT_EQ(gQLXSYS->players, nullptr);
  QLX_KILL();
  DEVSETUP sim = Unit(14, 4, "Bare");
  WriteSetups("QLX Device Setup", {sim});
  Start();
  ASSERT_NE(_QLX_DEV_FIND(nullptr, 4, 0), nullptr);
  EXPECT_TRUE(_QLX_DEV_FIND(nullptr, 4, 0)->driverOpen);
  // The layer's idle hook, and the exit hook of the controllers that start
  // flag 0x10 started.
  EXPECT_EQ(gCORE->hookCount, 2);
  EXPECT_EQ(QLX_INIT(0x52), 1u);  // already started
  EXPECT_EQ(gCORE->hookCount, 2);
}

TEST_F(QlxRegistry, OpenDescribesMarksIdleAndTheSimulationFlagOverridesTheType) {
  Start();
  QLX_DEV* d = Add(Unit(kRec, 1, "VTR 1", QLX_SETUP_SIMULATION));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(gRec.mains.empty());  // the simulation player, not the recording driver
  DEVDESC desc{};
  ASSERT_TRUE(QLX_DESCRIBE(1, &desc));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(desc.shownName + 1), desc.shownName[0]), "Simulation Player/Recorder");
  EXPECT_EQ(desc.capabilities, 0x425u);
  EXPECT_EQ(desc.maxPlayClips, 20);
  EXPECT_EQ(Status(1).status, QLX_ST_IDLE);
  EXPECT_EQ(Status(1).time3, SMPTE_INVALID);

  gRec.openOk = false;
  QLX_DEV* r = Add(Unit(kRec, 2, "Refuses"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(gRec.mains, (std::vector<i16>{QLX_MAIN_DESCRIBE, QLX_MAIN_OPEN}));
  EXPECT_FALSE(r->driverOpen);
  EXPECT_EQ(QLX_CONTROL(2, QLX_CMD_PLAY, 0, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(QlxRegistry, DisposeCompletesEveryWaitingCommandAndABusyCurrentOneOnce) {
  Start();
  Add(Unit(kRec, 1, "VTR 1"));
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 10));  // current, busy
  QLX_WHEN w{0, {SMPTE_MAKE(23, 0, 0, 0), ZKT_GDN_2040}, 0};
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &w, Completion, 11));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 12));

  for (bool abortOk : {false, true}) {
    gDone.clear();
    if (abortOk) {
      Add(Unit(kRec, 2, "VTR 2"));
      ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 10));
      ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_STILL, 0, nullptr, &w, Completion, 11));
      ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 12));
    }
    gRec.abortOk = abortOk;
    QLX_DEV* d = _QLX_DEV_FIND(nullptr, abortOk ? 2 : 1, 0);
    _QLX_DEV_DISPOSE_ONE(d);
    ASSERT_EQ(gDone.size(), 3u) << abortOk;
    for (auto& k : gDone) EXPECT_EQ(k.result, -1);
    std::vector<u32> users;
    for (auto& k : gDone) users.push_back(k.user);
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<u32>{10, 11, 12}));
    EXPECT_EQ(_QLX_DEV_FIND(nullptr, abortOk ? 2 : 1, 0), nullptr);
  }

  // A current action the driver ended already is not completed again.
  QLX_DEV* d = Add(Unit(kRec, 3, "VTR 3"));
  gDone.clear();
  ASSERT_TRUE(QLX_CONTROL(3, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 1));
  ASSERT_TRUE(_QLX_DEV_CONTROL_END(d, 0, 0, nullptr, 0));
  ASSERT_NE(d->current, nullptr);  // ended, put back only at the next step
  EXPECT_FALSE(_QLX_DEV_CONTROL_END(d, 0, 0, nullptr, 0));  // a late second end is ignored
  _QLX_DEV_DISPOSE_ONE(d);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, 0);
}

TEST_F(QlxRegistry, KillDisposesEmulatorsAndPlayersAndUnregistersTheHook) {
  DEVSETUP emu = Unit(kRec, 30, "Emu");
  WriteSetups("QLX Emulator Setup.intel", {emu});
  WriteSetups("QLX Device Setup.intel", {Unit(kRec, 1, "VTR 1")});
  Start();
  EXPECT_EQ(gCORE->hookCount, 2);  // the layer's idle hook and the controllers' exit hook
  ASSERT_TRUE(QLX_ATTACH_EMU2PLAYER(30, 1));
  EXPECT_FALSE(QLX_ATTACH_EMU2PLAYER(30, 77));
  std::string stored = ReadFile("QLX Emulator Setup.intel");
  ASSERT_EQ(stored.size(), sizeof(DEVSETUP));
  u32 attached;
  std::memcpy(&attached, stored.data() + 5196, 4);
  EXPECT_EQ(attached, 1u);
  gRec.mains.clear();
  EXPECT_EQ(QLX_KILL(), 1u);
  EXPECT_EQ(gQLXSYS, nullptr);
  EXPECT_EQ(gRec.mains, (std::vector<i16>{QLX_MAIN_CLOSE, QLX_MAIN_ABORT, QLX_MAIN_CLOSE}));
  EXPECT_EQ(QLX_KILL(), 1u);
}

TEST_F(QlxRegistry, ServerSettingsDefaults) {
  u8 p[312];
  _QLX_SERVER_PREFS_DEFAULT(p, 0);
  u16 port, pipes;
  std::memcpy(&port, p + 108, 2);
  std::memcpy(&pipes, p + 106, 2);
  EXPECT_EQ(port, 8035);
  EXPECT_EQ(pipes, 50);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(p[37], 3);
  EXPECT_EQ(p[301], 20);
  _QLX_SERVER_PREFS_DEFAULT(p, 9000);
  std::memcpy(&port, p + 108, 2);
  EXPECT_EQ(port, 9000);
}

}  // namespace
}  // namespace qlxtest

#include "support/qlx_setup.h"

namespace qlxtest {
namespace {

TEST_F(QlxRegistry, TheTestHelperWritesASetupTheLayerStartsAndLogs) {
  zktest::WriteSimulationSetup(SettingsPath(""), {{"Sim 1", 1}, {"Sim 2", 2}});
  Start();
  for (u32 id : {1u, 2u}) {
    ASSERT_NE(_QLX_DEV_FIND(nullptr, id, 14), nullptr);
    EXPECT_TRUE(_QLX_DEV_FIND(nullptr, id, 0)->driverOpen);
    EXPECT_EQ(Status(id).status, QLX_ST_IDLE);
  }
  EXPECT_EQ(Logged("[QLX] Device Open"), 2);
  EXPECT_EQ(Logged("Sim 1 (Simulation Player/Recorder): idle"), 1);
}

}  // namespace
}  // namespace qlxtest
