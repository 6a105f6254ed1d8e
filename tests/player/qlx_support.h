// Shared fixture of the player-layer tests: a clean core, a settings folder
// beside a temporary application, the fake host clock, a recording driver
// bound to type 9, and a recorder of completions and status hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "player/hifd/hifd.h"
#include "player/qlx/qlx.h"
#include "support/temp_tree.h"
#include "support/messages.h"

namespace qlxtest {

struct Done {
  u32 device;
  i32 result;
  u16 command;
  u32 dataWord;
  u32 dataSize;
  u32 user;
  std::vector<u8> data;
};
inline std::vector<Done> gDone;
inline void Completion(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 size, u32 user) {
  Done d{device, result, command, dataWord, size, user, {}};
  if (data && size) d.data.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
  gDone.push_back(d);
  if (command == QLX_CMD_CLIPLIST || command == QLX_CMD_PROPERTIES) MEM_DISPOSE_PTR(&data);
}

// The recording driver: what the layer asked of it, and how it answers.
struct Recorder {
  std::vector<u16> started;        // commands given to CONTROL, in order
  std::vector<u64> startedAtUs;    // host monotonic microseconds of each start
  std::vector<u32> startedIds;     // the device of each start
  std::vector<i16> mains;          // MAIN messages other than idle
  std::vector<std::vector<u8>> blocks;  // the block the device holds at MAIN 11/12/13
  bool endAtOnce = true;
  bool refuse = false;
  bool abortOk = true;
  bool openOk = true;
  u32 caps = QLX_CAP_PLAY;
  u32 clipFlags = 0;
  u32 kind = 0;
  u16 maxPlay = 0, maxRecord = 0;
  std::vector<u32> formats;        // the description's file formats
  std::vector<CLIPSPEC> clipList;  // answer to command 20 selector 0
  i32 listResult = 0;
};
inline Recorder gRec;

inline u32 RecMain(QLX_DEV* dev, i16 message, void* data) {
  if (message != QLX_MAIN_IDLE) gRec.mains.push_back(message);
  switch (message) {
    case QLX_MAIN_OPEN: return gRec.openOk;
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = static_cast<DEVDESC*>(data);
      d->capabilities = gRec.caps;
      d->clipFlags = gRec.clipFlags;
      d->kindFlags = gRec.kind;
      d->maxPlayClips = gRec.maxPlay;
      d->maxRecordClips = gRec.maxRecord;
      for (size_t i = 0; i < gRec.formats.size() && i < 20; ++i) d->formats[i] = gRec.formats[i];
      return 1;
    }
    case QLX_MAIN_ABORT: return gRec.abortOk;
    case QLX_MAIN_BLOCK31: case QLX_MAIN_BLOCK33: case QLX_MAIN_BLOCK32: {
      // An emulator reads the block from the player it is attached to.
      if (dev->emulator) dev = _QLX_DEV_FIND(nullptr, dev->setup.attachedPlayer, 0);
      const void* b = message == QLX_MAIN_BLOCK31 ? dev->block31 : message == QLX_MAIN_BLOCK33 ? dev->block33 : dev->block32;
      u32 n = message == QLX_MAIN_BLOCK31 ? dev->block31Size : message == QLX_MAIN_BLOCK33 ? dev->block33Size : dev->block32Size;
      gRec.blocks.emplace_back(static_cast<const u8*>(b), static_cast<const u8*>(b) + n);
      return 1;
    }
    default: return 1;
  }
}

inline u8 RecControl(QLX_DEV* dev, ACTION* a) {
  gRec.started.push_back(a->command);
  gRec.startedAtUs.push_back(PLAT_CLOCK_MICROSECONDS());
  gRec.startedIds.push_back(dev->setup.id);
  if (gRec.refuse) return 0;
  if (!gRec.endAtOnce) return 1;
  if (a->command == QLX_CMD_CLIPLIST && a->arg16 == 0) {
    if (gRec.listResult) return _QLX_DEV_CONTROL_END(dev, gRec.listResult, 0, nullptr, 0), 1;
    u32 n = u32(gRec.clipList.size() * sizeof(CLIPSPEC));
    void* block = n ? MEM_COPY_MEM(gRec.clipList.data(), n, MEM_FLAG_VALID) : nullptr;
    _QLX_DEV_CONTROL_END(dev, 0, 0, block, n);
    return 1;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
  return 1;
}

inline DEVSETUP Unit(u16 type, u32 id, const char* name, u32 flags = 0) {
  DEVSETUP s{};
  s.type = type;
  s.id = id;
  s.flags = flags;
  PStr n(name);
  std::memcpy(s.name, n.buf, n.buf[0] + 1u);
  for (u32 i = 0; i < sizeof s.driver; ++i) s.driver[i] = u8(i * 7 + id);
  for (u32 i = 0; i < sizeof s.reserved; ++i) s.reserved[i] = u8(i + 3);
  return s;
}

inline CLIPSPEC Clip(const char* name, u32 identity = 0, SMPTERec out = 0) {
  CLIPSPEC c{};
  c.flags = QLX_CLIP_DEVICE;
  PStr n(name);
  std::memcpy(c.name, n.buf, n.buf[0] + 1u);
  c.identity = identity;
  c.selection.out = out;
  return c;
}

// A TCP address of this host's loopback.
inline CLS_ADR Loopback(u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  std::memcpy(a.host, PStr("127.0.0.1").buf, 10);
  a.port = port;
  return a;
}

inline std::vector<std::string> gLines;
inline u32 Hook(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
  if (message == 15) {
    const u8* line = reinterpret_cast<const u8*>(p5);
    gLines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
    return 1;
  }
  return 0;
}

class QlxTest : public ::testing::Test {
 protected:
  static constexpr u32 kRec = 9;  // the recording driver's device type

  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    ap.running = 1;
    ap.foreground = 1;
    ap.appHook = Hook;
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("Player Test");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    gCORE->hookCount = 0;
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    // 2026-12-16 10:00:00 UTC, on a fresh monotonic clock.
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    Drain();
    gLines.clear();
    gDone.clear();
    gRec = Recorder{};
    QLX_DRIVER d{RecMain, RecControl, nullptr, nullptr};
    QLX_REGISTER_DRIVER(kRec, &d);
    gQLXDEVID = 0;
  }
  void TearDown() override {
    QLX_KILL();
    // The start flags' 0x10 started the controllers; each case starts anew.
    _HIFD_KILL(0);
    QLX_REGISTER_DRIVER(kRec, nullptr);
    PLAT_CLOCK_FAKE_OFF();
    Drain();
    ap.appHook = nullptr;
    pfs::CloseTable();
  }
  static void Drain() { zktest::DrainMessages(); }
  // Lines written so far that contain the text.
  int Logged(const std::string& text) {
    Drain();
    int n = 0;
    for (auto& l : gLines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string SettingsPath(const std::string& file) const { return tree / ("Player Test Settings/" + file); }
  void WriteFile(const std::string& file, const void* data, std::size_t n) {
    std::string dir = tree / "Player Test Settings";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
  }
  void WriteSetups(const std::string& file, const std::vector<DEVSETUP>& units) {
    WriteFile(file, units.data(), units.size() * sizeof(DEVSETUP));
  }
  std::string ReadFile(const std::string& file) { return tree.Read("Player Test Settings/" + file); }
  // A started layer with one device per setup, no files.
  QLX_DEV* Add(const DEVSETUP& s) {
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  // The shell's start flags without the player server (its own tests start it).
  void Start() { ASSERT_EQ(QLX_INIT(0x12), 1u); }
  static void Advance(u64 ms) { PLAT_CLOCK_FAKE_ADVANCE(ms * 1000); }
  static void Pass(int n = 1) {
    for (int i = 0; i < n; ++i) _QLX_IDLE(0);
  }
  static DEVSTATUS Status(u32 id) {
    DEVSTATUS s{};
    QLX_GET_STATUS(id, &s);
    return s;
  }

  TempTree tree;
};

}  // namespace qlxtest
