// Shared fixture of the Soup tests on the simulated KONA card: the headless
// window manager (the router keeps its status window), the card kit on its
// stepper, a registry that holds the KONA back-end only, and consumer
// sockets that record what reached them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/kona/kona.h"
#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "gui/wind_fixture.h"
#include "platform/fs/fs.h"
#include "routing/gvr/gvr.h"
#include "support/temp_tree.h"

namespace soupkona {

inline std::string Name(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// What a test consumer socket received on the main thread.
struct Sample {
  u32 size;
  std::vector<u8> bytes;
  u32 metadataFlags;
  u32 descriptionFlags;
  u16 bits;
  bool onMain;
};
struct Consumer {
  GVR_SOCKET* socket = nullptr;
  std::vector<Sample> got;
};
inline std::thread::id gMain;

inline u32 ConsumerHook(u32 message, GVR_SOCKET_DESC* desc, u32, void* data, u32* size, MEM_OBJ*, uintptr_t user,
                 const void*, u32) {
  if (message != GVR_MSG_DATA) return 1;
  auto* c = reinterpret_cast<Consumer*>(user);
  const u32 n = size ? *size : 0;
  Sample s{n, std::vector<u8>(static_cast<u8*>(data), static_cast<u8*>(data) + std::min<u32>(n, 64)),
           desc->pushMetadata ? desc->pushMetadata->flags : 0,
           desc->pushDescription ? desc->pushDescription->flags : 0,
           desc->pushDescription ? desc->pushDescription->bitsPerSample : u16(0), std::this_thread::get_id() == gMain};
  c->got.push_back(std::move(s));
  return 1;
}

inline std::vector<std::string> gAlerts;
inline u8 RecordAlert(const u8* text) {
  gAlerts.push_back(Name(text));
  return 1;
}

// The headless window manager (the router keeps its status window), the
// card kit on its stepper, and a registry that holds the KONA back-end only.
class SoupKona : public zktest::WindTest {
 protected:
  void SetUp() override {
    WindTest::SetUp();
    _ZK_ASYNC_INIT();
    savedFlags_ = ap.flags;
    std::memcpy(savedHome_, ap.homePath, sizeof savedHome_);
    std::memcpy(savedName_, ap.appName, sizeof savedName_);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", tree.str().c_str());
    PStr name("Soup Kona");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    Boards({{BOARD_ID_KONA3}});
    gMain = std::this_thread::get_id();
    ASSERT_NE(GVR_ROUTER_GET(nullptr), nullptr);
    std::memcpy(saved_, gSOUP_API_SLOTS, sizeof saved_);
    for (_SOUP_API_SLOT_& s : gSOUP_API_SLOTS)
      if (s.disableBit != SOUP_DISABLE_KONA) s.registerApi = nullptr;
    savedAlert_ = gSOUP_ALERT;
    gSOUP_ALERT = RecordAlert;
    gAlerts.clear();
    hook_ = ZK_CORE_HOOK_REGISTER_EXTENDED(StepHook, 0, 3, PStr("KONA test clock"), 1);
  }
  void TearDown() override {
    gAutoStep = 33;
    if (player_) SOUP_PLAYER_DISPOSE(&player_);
    _SOUP_RESET();
    _AJA_CNTRL_RESET();
    gAutoStep = 0;
    for (int i = 0; i < 10; ++i) _ZK_ASYNC_TASKS(0);
    for (Consumer* c : consumers_) {
      GVR_SOCKET_UNREGISTER(&c->socket);
      delete c;
    }
    _GVR_KILL();
    ZK_CORE_HOOK_UNREGISTER(hook_);
    std::memcpy(gSOUP_API_SLOTS, saved_, sizeof saved_);
    gSOUP_ALERT = savedAlert_;
    pfs::CloseTable();
    ap.flags = savedFlags_;
    std::memcpy(ap.homePath, savedHome_, sizeof savedHome_);
    std::memcpy(ap.appName, savedName_, sizeof savedName_);
    WindTest::TearDown();
  }
  void Boards(std::vector<KONA_SIM_BOARD> boards) {
    KONA_SIM_CONFIG c;
    c.boards = std::move(boards);
    c.keepFrames = 64;
    KONA_SIM_CONFIGURE(c);
    KONA_SIM_USE_STEPPER(true);
  }
  // Closing a card waits for its worker: the test clock moves on while
  // the main loop runs.
  static void StepHook(u32) {
    if (gAutoStep) KONA_SIM_STEP_FIELD(gAutoStep);
  }
  static void Run() {
    _ZK_ASYNC_TASKS(0);
    ASSERT_TRUE(KONA_SIM_SETTLE());
  }
  static void Step(u32 fields, u32 videoFormat) { ASSERT_TRUE(KONA_SIM_STEP_FIELDS(fields, videoFormat)); }
  static std::vector<std::string> Messages() {
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    std::vector<std::string> out;
    for (u16 i = 0; i < n; ++i)
      for (u32 k = 0; k <= ring[i].repeat; ++k) out.push_back(Name(ring[i].module));
    ZK_CORE_MSG_RING_CLEAR();
    return out;
  }
  static u32 Count(const std::vector<std::string>& m, const std::string& module) {
    return u32(std::count(m.begin(), m.end(), module));
  }
  void StartSoup() {
    ASSERT_EQ(SOUP_INIT(nullptr), 1);
    ASSERT_NE(gSOUP->apis, nullptr);
  }
  static std::vector<_SOUP_CHANNEL_*> Channels() {
    std::vector<_SOUP_CHANNEL_*> out;
    for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
      for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next) out.push_back(c);
    return out;
  }
  static _SOUP_CHANNEL_* Find(const std::string& name, u32 kind) {
    for (_SOUP_CHANNEL_* c : Channels())
      if (Name(c->name) == name && c->kind == kind) return c;
    return nullptr;
  }
  template <class T>
  static T* Named(T* list, const std::string& name) {
    for (T* x = list; x; x = x->next)
      if (Name(x->name) == name) return x;
    return nullptr;
  }
  static _SOUP_CHANNEL_PROFILE_* Profile(_SOUP_CHANNEL_* c, u32 fbf, u32 vf) {
    for (_SOUP_CHANNEL_PROFILE_* p = c->profiles; p; p = p->next)
      if (p->id.hi == ((vf << 16) | fbf)) return p;
    return nullptr;
  }
  void AddTrack(_SOUP_PRESET_* p, u32 kind, _SOUP_CHANNEL_* c, _SOUP_CHANNEL_INPUT_* in, _SOUP_CHANNEL_PROFILE_* pr) {
    _SOUP_TRACK_CONFIG_* t = &p->tracks[p->trackCount++];
    std::memset(t, 0, sizeof *t);
    t->kind = kind;
    t->channel = c->id;
    if (in) t->input = in->id;
    if (pr) t->profile = pr->id;
  }
  // A playout preset (id 0x5150) of six buffers on the frame store `out` in
  // 625i 25; with `raw` the card shows the DV frames as read.
  _SOUP_PRESET_* PlayoutPreset(_SOUP_CHANNEL_* out, bool raw) {
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(0);
    if (raw) p->flags |= SOUP_PB_RAW;
    p->bufferCount = 6;
    p->id = SUID{0x5150, 0};  // the fixture's id table hands out 0
    AddTrack(p, SOUP_KIND_PLAYOUT, out, nullptr, Profile(out, 1, 33));
    return p;
  }
  Consumer* Consume(GVR_SOCKET* producer) {
    auto* c = new Consumer;
    consumers_.push_back(c);
    GVR_SOCKET_DESC d{};
    std::memcpy(d.name, PStr("Test Consumer"), 14);
    d.flavor = FOURCC("????");
    c->socket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, ConsumerHook, reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, producer, c->socket), 1);
    return c;
  }
  // The main loop: routing deliveries and the Soup idle.
  static void MainLoop(int passes = 4) {
    for (int i = 0; i < passes; ++i) {
      _GVR_IDLE(0);
      SOUP_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
  }
  // Runs `pass` until `done` holds, for at most 20 s of real time: a loaded
  // machine closes and opens files slower than any count of passes allows.
  static bool PassUntil(const std::function<bool()>& done, const std::function<void()>& pass) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pass();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // The main loop reads ahead, a `pass` at a time, while the card runs
  // `frames` frames.
  template <class F>
  static void PlayFrames(u32 frames, F pass) {
    Run();
    // The card's fields come no faster than the main loop's passes: at 225
    // passes a second a field of 50 has four passes; the stepper gives it at
    // least two, however the machine's load spreads the two threads.
    std::atomic<bool> done{false};
    std::atomic<u32> passes{0};
    std::thread clock([&] {
      for (u32 i = 0; i < 2 * frames; ++i) {
        const u32 due = passes.load() + 2;
        while (passes.load() < due) std::this_thread::yield();
        KONA_SIM_STEP_FIELD(33);
      }
      done = true;
    });
    while (!done) {
      pass();
      ++passes;
    }
    clock.join();
    MainLoop();
  }
  void Player() {
    player_ = SOUP_PLAYER_CREATE(0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(player_, nullptr);
  }

  static inline u32 gAutoStep = 0;
  TempTree tree;
  u32 hook_ = 0;
  u8 (*savedAlert_)(const u8*) = nullptr;
  u32 savedFlags_ = 0;
  char savedHome_[sizeof ap.homePath] = {};
  u8 savedName_[sizeof ap.appName] = {};
  _SOUP_API_SLOT_ saved_[SOUP_API_SLOT_COUNT];
  _SOUP_PLAYER_* player_ = nullptr;
  std::vector<Consumer*> consumers_;
};

}  // namespace soupkona
