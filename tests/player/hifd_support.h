// Shared fixture of the human-interface device tests: a clean core with a
// settings folder in a temporary tree, the fake host clock, the simulated
// USB back-end, need hooks that record their calls, and answers for the
// settings file's alerts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/hid/hid.h"
#include "player/hifd/hifd.h"
#include "support/temp_tree.h"

namespace hifdtest {

// The control is kept as its id rather than as a pointer, so a recorded call can still be compared
// after its device is gone.
struct Call {
  f32 value;
  u32 control;
  u16 number;
  uintptr_t user;
};
inline std::vector<Call> gCalls;
// A call made without a control is recorded with id 0 instead of reading through a null pointer.
inline void Record(f32 value, HIFD_CONTROL* c, u16 number, uintptr_t user) {
  gCalls.push_back({value, c ? c->id : 0, number, user});
}

inline std::vector<std::string> gAlerts;
inline u8 gAnswer = 1;
inline void TestAlert(const u8* t) { gAlerts.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]); }
// A question lands in gAlerts as well, so a test can check its wording and choose the answer
// through gAnswer beforehand.
inline u8 TestAsk(const u8* t) {
  TestAlert(t);
  return gAnswer;
}

// Output of a command (the independent peer).
inline std::string Run(const std::string& cmd) {
  // A pipe that cannot be opened gives an empty string. Trailing line ends are cut off so that the
  // hex digits can go straight to Hex.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
inline std::vector<u8> Hex(const std::string& h) {
  std::vector<u8> b;
  // Two digits make one byte, so "0aff" gives 10 and 255. An odd last digit is dropped, and text
  // that is not hex makes std::stoi throw.
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(u8(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}
inline std::string Peer(const std::string& args) {
  // The arguments reach the shell as they are, so a caller must put its own quotes around paths
  // and names with spaces.
  return Run("python3 " + std::string(ZK_TEST_PEERS_DIR) + "/hid_device.py " + args);
}

class HifdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    ap.running = 1;
    ap.foreground = 1;
    ap.creator = 0x5A455121;  // 'ZEQ!'
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("HID Test");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    // Hooks left by an earlier test are dropped here. LaterStartAddsUsbOnce relies on this when it
    // expects exactly one OS hook.
    gCORE->hookCount = 0;
    gCORE->osHookCount = 0;
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    PLAT_HID_SIM_USE(1);
    PLAT_HID_SIM_CLEAR();
    gCalls.clear();
    gAlerts.clear();
    gAnswer = 1;
    gHIFD_ALERT = TestAlert;
    gHIFD_ASK = TestAsk;
  }
  void TearDown() override {
    _HIFD_KILL(0);
    PLAT_HID_SIM_CLEAR();
    PLAT_HID_SIM_USE(0);
    PLAT_CLOCK_FAKE_OFF();
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    pfs::CloseTable();
  }
  // Sixtieths of a second become microseconds. The division rounds down, so the extra 1 carries
  // the clock past the tick: 2 ticks are 33333.3, and 33334 is added.
  static void Ticks(u32 n) { PLAT_CLOCK_FAKE_ADVANCE(u64(n) * 1000000 / 60 + 1); }
  static HIFD_DEVICE* Device(const char* name) {
    for (HIFD_DEVICE* d = gHIFD ? gHIFD->devices : nullptr; d; d = d->next)
      if (d->name[0] == std::strlen(name) && !std::memcmp(d->name + 1, name, d->name[0])) return d;
    return nullptr;
  }
  // A null device gives null, so the result of Device can be passed on unchecked. With equal names
  // the first control wins.
  static HIFD_CONTROL* Control(HIFD_DEVICE* d, const char* name) {
    for (HIFD_CONTROL* c = d ? d->controls : nullptr; c; c = c->next)
      if (c->name[0] == std::strlen(name) && !std::memcmp(c->name + 1, name, c->name[0])) return c;
    return nullptr;
  }
  static HIFD_LINK* Link(u32 key, u32 main, u32 m1 = 0) {
    HIFD_LINK* l = _HIFD_LINK_APPEND();
    *l = HIFD_LINK{key, main, {m1, 0, 0}, 0};
    return l;
  }
  // Sets a control's raw value and runs one pass.
  static void Move(HIFD_CONTROL* c, i32 raw) {
    c->raw = raw;
    c->changed = 1;
    _HIFD_IDLE();
  }
  // The file need not exist yet, as the export test names its target this way before writing it.
  ZK_FSPEC FileAt(const std::string& name) {
    ZK_FSPEC s{};
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((tree / name).c_str(), &s));
    return s;
  }
  // The path of a preference file of the settings folder.
  std::string PrefsFile(const std::string& key) {
    // The key is compared with the start of the file name only, and an empty string means that no
    // file matched.
    for (auto& e : std::filesystem::recursive_directory_iterator(tree.str()))
      if (e.path().filename().string().rfind(key, 0) == 0) return e.path().string();
    return {};
  }
  TempTree tree;
};

}  // namespace hifdtest
