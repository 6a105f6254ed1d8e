// Shared fixture of the KONA layer tests: a clean core with a settings folder
// beside a temporary application, the card kit on its stepper, the layer
// initialised over the kit's boards, and test callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/kona/kona.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"
#include "support/messages.h"

// One message of the layer as written: sentence, code, text.
struct KonaMsg {
  std::string module;
  i32 code;
  std::string text;
  u32 count;
};

class KonaTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({{BOARD_ID_KONA3}}); }
  void TearDown() override {
    gAutoStepFormat = 33;
    for (_AJA_CNTRL_CHANNEL_*& ch : open_) AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);
    gAutoStepFormat = 0;
    open_.clear();
    CloseAll();
    ZK_CORE_HOOK_UNREGISTER(hook_);
    Drain();
    pfs::CloseTable();
  }

  void Start(std::vector<KONA_SIM_BOARD> boards, NumVersion driver = {6, 0x50, 0, 0}) {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    _ZK_ASYNC_INIT();  // threads available; the "Async" hook
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    ap.running = 1;
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("Kona Test");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    KONA_SIM_CONFIG c;
    c.boards = std::move(boards);
    c.driver = driver;
    c.keepFrames = 64;
    c.frameLogFolder = tree.str();
    KONA_SIM_CONFIGURE(c);
    KONA_SIM_USE_STEPPER(true);
    std::memset(&gAJAINFO, 0, sizeof gAJAINFO);
    ASSERT_EQ(AJA_CNTRL_INIT(&gAJAINFO, nullptr), 1);
    hook_ = ZK_CORE_HOOK_REGISTER_EXTENDED(StepHook, 0, 3, PStr("KONA test clock"), 1);
    Messages();
  }

  // Closing the last channel waits for the worker; the test clock moves on
  // while the main loop runs.
  static void StepHook(u32) {
    if (gAutoStepFormat) KONA_SIM_STEP_FIELD(gAutoStepFormat);
  }
  void CloseAll() {
    open_.clear();
    gAutoStepFormat = 33;
    _AJA_CNTRL_RESET();
    gAutoStepFormat = 0;
    for (int i = 0; i < 10; ++i) _ZK_ASYNC_TASKS(0);
  }
  void Close(_AJA_CNTRL_CHANNEL_* ch) {
    for (auto& o : open_)
      if (o == ch) o = nullptr;
    gAutoStepFormat = 33;
    AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);
    gAutoStepFormat = 0;
  }
  _AJA_CNTRL_CHANNEL_* Open(u8 ingest, i16 board, i16 store, u32 fbf, u32 vf, AJA_FRAME_PROC cb, u32 refcon,
                            i16 input = 1, AJA_STATUS_PROC status = nullptr) {
    _AJA_CNTRL_CHANNEL_* ch =
        AJA_CNTRL_OPEN_KONA_CHANNEL(ingest, &gAJAINFO, board, store, fbf, vf, cb, refcon, 0, status, refcon, input);
    if (ch) open_.push_back(ch);
    return ch;
  }
  // Starts the workers made since the last pass and waits until they park.
  static void Run() {
    _ZK_ASYNC_TASKS(0);
    ASSERT_TRUE(KONA_SIM_SETTLE());
  }
  static void Step(u32 fields, u32 videoFormat) { ASSERT_TRUE(KONA_SIM_STEP_FIELDS(fields, videoFormat)); }

  static void Drain() { zktest::DrainMessages(); }
  // The messages written since the last call.
  static std::vector<KonaMsg> Messages() {
    Drain();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    std::vector<KonaMsg> out;
    for (u16 i = 0; i < n; ++i)
      out.push_back({std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]), ring[i].code,
                     std::string(reinterpret_cast<const char*>(ring[i].text + 1), ring[i].text[0]),
                     u32(ring[i].repeat) + 1});
    ZK_CORE_MSG_RING_CLEAR();
    return out;
  }
  static u32 Count(const std::vector<KonaMsg>& m, const std::string& module) {
    u32 n = 0;
    for (const KonaMsg& x : m)
      if (x.module == module) n += x.count;
    return n;
  }

  static inline u32 gAutoStepFormat = 0;
  TempTree tree;
  u32 hook_ = 0;
  std::vector<_AJA_CNTRL_CHANNEL_*> open_;
};
