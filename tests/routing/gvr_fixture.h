// Routing sockets on the headless window manager (the router's status
// window is real) with a fake framework clock: one recording hook over
// every socket and the router's event hook, and helpers to make sockets,
// descriptions and pushes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async.h"
#include "core/core_support.h"
#include "core/str/str.h"
#include "gui/wind_fixture.h"
#include "routing/gvr/gvr.h"

namespace gvrtest {

// One hook call as the recording hook saw it.
struct Call {
  std::string socket;  // the receiving socket's name
  u32 message = 0;
  std::string peer;  // messages 5 to 8, and 3 at connection: the peer's name
  u32 flags = 0;
  u32 pushWord = 0;
  u32 size = 0;
  std::string data;  // message 2: the bytes
  const _DEF_DATADESCRIPTION_* pushDescription = nullptr;
  const MEDIA_FRAME_METADATA* pushMetadata = nullptr;
  u64 frameNumber = 0;  // of the metadata that came with it
  std::thread::id thread;
  std::string Short() const {
    if (socket == "router") return "E" + std::to_string(message - 100);
    return socket + ":" + std::to_string(message) + (peer.empty() ? "" : ":" + peer);
  }
};

struct Recorder {
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::string> events;  // "E1 A X", "E2 A X"
  // What a timer-driven output's hook answers and writes.
  u32 wantAnswer = 1;
  std::string wantData = "tick";
  std::function<void(u32 event, GVR_SOCKET* source, GVR_SOCKET* destination)> onEvent;

  std::vector<std::string> Short() {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.Short());
    return out;
  }
  std::vector<Call> Of(const std::string& socket, u32 message) {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.socket == socket && c.message == message) out.push_back(c);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mutex);
    calls.clear();
    events.clear();
  }
};
inline Recorder* gRec = nullptr;

inline std::string Name(const GVR_SOCKET_DESC* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->name + 1), d->name[0]) : std::string();
}

// The socket's own name travels as the user word (a string the test keeps).
inline u32 RecordingHook(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ*,
                         uintptr_t userWord, const void*, u32 pushWord) {
  Call c;
  c.socket = *reinterpret_cast<const std::string*>(userWord);
  c.message = message;
  c.flags = flags;
  c.pushWord = pushWord;
  c.size = size ? *size : 0;
  c.thread = std::this_thread::get_id();
  u32 answer = 0;
  if (message >= GVR_MSG_CONNECTED || (message == GVR_MSG_DESCRIPTION && Name(desc) != c.socket)) c.peer = Name(desc);
  if (message == GVR_MSG_DATA) {
    c.data.assign(static_cast<const char*>(data), c.size);
    c.pushDescription = desc->pushDescription;
    c.pushMetadata = desc->pushMetadata;
    if (c.pushMetadata) c.frameNumber = c.pushMetadata->frameNumber;
  }
  if (message == GVR_MSG_WANT_DATA) {
    std::lock_guard<std::mutex> l(gRec->mutex);
    answer = gRec->wantAnswer;
    std::memcpy(data, gRec->wantData.data(), gRec->wantData.size());
    *size = u32(gRec->wantData.size());
  }
  std::lock_guard<std::mutex> l(gRec->mutex);
  gRec->calls.push_back(std::move(c));
  return answer;
}

inline u8 RecordingEventHook(GVR_ROUTER*, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event, u16, u16, u16,
                             uintptr_t) {
  {
    std::lock_guard<std::mutex> l(gRec->mutex);
    gRec->events.push_back("E" + std::to_string(event) + " " + Name(&source->desc) + " " + Name(&destination->desc));
    Call c;
    c.socket = "router";
    c.message = event + 100;
    gRec->calls.push_back(c);
  }
  if (gRec->onEvent) gRec->onEvent(event, source, destination);
  return 1;
}

// A description of a format; `variant` changes one field so two differ.
inline _DEF_DATADESCRIPTION_ Description(OSTYPE format, u32 variant = 0) {
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.kind = FOURCC("ears");
  d.format = format;
  d.channels = 2;
  d.bitsPerSample = 16;
  d.sampleRate = DEF_RATE_48K;
  d.samplesPerFrame = 1920 + variant;
  return d;
}

class GvrTest : public zktest::WindTest {
 protected:
  zktest::RealWidgets widgets;
  Recorder rec;
  std::deque<std::string> names;  // stable storage of the user words

  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    gRec = &rec;
    _ZK_ASYNC_INIT();
    zkcore::gNow = ZKT{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
    ZK_ASYNC_CLOCK_SET_SOURCE(zkcore::FakeClock, 0);
    ASSERT_NE(GVR_ROUTER_GET(nullptr), nullptr);
    GVR_ROUTER_ADD_EVENT_HOOK(nullptr, RecordingEventHook, 0);
  }
  void TearDown() override {
    rec.onEvent = nullptr;
    _GVR_KILL();
    for (_ZKASYNC_* r = gASYNCS; r; r = r->next) r->finished = 1;
    _ZK_ASYNC_TASKS(0);
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    gRec = nullptr;
    WindTest::TearDown();
    widgets.Restore();
  }

  static GVR_ROUTER* Router() { return GVR_ROUTER_GET(nullptr); }
  GVR_SOCKET* Make(const std::string& name, u32 direction, OSTYPE flavor = FOURCC("radi"), u32 flags = 0,
                   u32 mode = 2, u32 timerSize = 0, u32 timerPeriod = 0) {
    GVR_SOCKET_DESC d{};
    STR_COPY(d.name, PStr(name.c_str()));
    d.flavor = flavor;
    d.socketClass = FOURCC("TEST");
    d.timerSize = timerSize;
    d.timerPeriod = timerPeriod;
    names.push_back(name);
    return GVR_SOCKET_REGISTER(nullptr, i32(direction), i32(direction == GVR_DIR_INPUT ? 0 : mode), &d, flags,
                               RecordingHook, uintptr_t(&names.back()));
  }
  GVR_SOCKET* Out(const std::string& name, OSTYPE flavor = FOURCC("radi")) {
    return Make(name, GVR_DIR_OUTPUT, flavor);
  }
  GVR_SOCKET* In(const std::string& name, OSTYPE flavor = FOURCC("radi"), u32 flags = 0) {
    return Make(name, GVR_DIR_INPUT, flavor, flags);
  }
  static u16 Port(GVR_SOCKET* s) {
    u16 port = 0, level = 0;
    GVR_SOCKET_FIND_INDEX(s, Router(), &port, &level);
    return port;
  }
  static u16 Level(GVR_SOCKET* s) {
    u16 port = 0, level = 0;
    GVR_SOCKET_FIND_INDEX(s, Router(), &port, &level);
    return level;
  }
  static u8 Connect(GVR_SOCKET* source, GVR_SOCKET* destination) {
    return GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, source, destination);
  }
  // A queued (or with flags 0x20 immediate) raw-byte push of a text.
  static u8 Push(GVR_SOCKET* s, const std::string& text, u32 flags = 6, u32 word = 0,
                 const _DEF_DATADESCRIPTION_* d = nullptr) {
    return GVR_SOCKET_PUSH_DATA_WITH_METADATA(s, text.data(), u32(text.size()), flags, nullptr, nullptr, word,
                                              nullptr, d);
  }
  // A push of a buffer object holding the text.
  static u8 PushBuffer(GVR_SOCKET* s, const std::string& text, u32 flags, u32 word = 0,
                       const _DEF_DATADESCRIPTION_* d = nullptr) {
    MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), u32(text.size()), 0);
    MEM_OBJ_SET_DATA(b, text.data(), u32(text.size()), 0);
    const u8 r = GVR_SOCKET_PUSH_DATA_WITH_METADATA(s, MEM_OBJ_GET_BASE(b), u32(text.size()), flags, b, nullptr,
                                                    word, nullptr, d);
    MEM_OBJ_RELEASE(&b);
    return r;
  }
  static void Describe(GVR_SOCKET* s, u32 variant = 0) {
    const _DEF_DATADESCRIPTION_ d = Description(s->desc.flavor, variant);
    GVR_SOCKET_DESCRIBE_DATA(s, &d, 0);
  }
  // Entries waiting in the queue (read under the queue's lock).
  static u32 QueueCount() {
    ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gGVRSOCKETS_CS);
    const u32 n = gGVRBASE->waiting;
    ZK_ASYNC_CRITSECT_LEAVE(gGVRSOCKETS_CS);
    return n;
  }
  static u32 Drain() {
    u32 passes = 0;
    while (QueueCount()) {
      _GVR_IDLE(0);
      ++passes;
    }
    return passes;
  }
  // Frames of the fake clock, one async pass each.
  static void Frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      ZKT_ADD_FRAMES(&zkcore::gNow, 1);
      _ZK_ASYNC_TASKS(0);
    }
  }
};

}  // namespace gvrtest
