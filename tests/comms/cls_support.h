// Test owners for pipes: a status log, the messages delivered, a fake
// framework clock, and a pair of pipes on the two ends of a socket pair.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/mem/mem.h"
#include "support/messages.h"

namespace clstest {

struct Message {
  u32 type;
  std::vector<u8> data;
  std::string text() const { return std::string(data.begin(), data.end()); }
};

struct Owner {
  std::vector<i16> statuses;
  std::vector<Message> messages;
  bool has(i16 status) const {
    for (i16 s : statuses)
      if (s == status) return true;
    return false;
  }
};

// Status 15 comes on the network thread and is a bare wake-up: not logged.
inline void StatusProc(CLS_PIPE*, i16 message, void* userData) {
  if (message == CLS_ST_WAKE) return;
  static_cast<Owner*>(userData)->statuses.push_back(message);
}

inline void DataProc(void* ref, u32 type, void* data, u32 size, CLS_PIPE*) {
  const u8* p = static_cast<const u8*>(data);
  static_cast<Owner*>(ref)->messages.push_back({type, std::vector<u8>(p, p + size)});
  MEM_DISPOSE_PTR(&data);
}

// The framework clock, moved only by the test. The clock source is
// installed once and stays (the core keeps every source it was given), and
// reads the computer's clock while no fake is active.
struct FakeClock {
  static inline ZKT now{};
  static inline bool active = false;
  static u32 Proc(ZKT* out, u32, u32, u32) {
    if (!active) return ZK_ASYNC_CLOCK_RTC_TIME(out);
    *out = now;
    return 0;
  }
  FakeClock() {
    static const bool installed = [] {
      ZK_ASYNC_CLOCK_SET_SOURCE(Proc, 0);
      return true;
    }();
    (void)installed;
    now.time = SMPTE_MAKE(10, 0, 0, 0);
    now.gdn = 160000;
    active = true;
  }
  ~FakeClock() { active = false; }
  void Advance(u32 seconds) { ZKT_ADD_SECONDS(&now, seconds); }
};

// Pipe a on one end of a socket pair; the other end is either pipe b or a
// bare descriptor the test reads and writes itself.
struct SocketPipes {
  CLS_PIPE* list = nullptr;
  CLS_PIPE* a = nullptr;
  CLS_PIPE* b = nullptr;
  int raw = -1;
  Owner oa, ob;
  CLS_PACKET_HOOK hookA = nullptr, hookB = nullptr;
  void* hookRef = nullptr;

  explicit SocketPipes(bool bothPipes = true) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    a = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], StatusProc, &oa);
    if (bothPipes)
      b = CLS_PIPE_NEW_ON_SOCKET(&list, sv[1], StatusProc, &ob);
    else
      raw = sv[1];
  }
  ~SocketPipes() {
    if (a) CLS_PIPE_KILL(a, &list);
    if (b) CLS_PIPE_KILL(b, &list);
    if (raw >= 0) close(raw);
  }
  // Packet passes on both pipes until done() or the bound.
  bool Pump(const std::function<bool()>& done, int passes = 10000) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      if (a) CLS_PROCESS_PIPE_PACKETS(a, DataProc, hookA, hookA ? hookRef : &oa);
      if (b) CLS_PROCESS_PIPE_PACKETS(b, DataProc, hookB, hookB ? hookRef : &ob);
    }
    return done();
  }
  void Pump(int passes) {
    Pump([] { return false; }, passes);
  }
};

// The written message lines and the application hook messages while it
// lives (lines are taken by the hook: nothing goes to syslog or stderr).
struct MessageLog {
  static inline std::vector<std::string> lines;
  static inline std::vector<u16> hooks;
  static u32 Hook(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
    hooks.push_back(message);
    if (message != 15) return 0;
    const u8* line = reinterpret_cast<const u8*>(p5);
    lines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
    return 1;
  }
  ZK_APP_HOOK saved = nullptr;
  u32 savedFlags = 0;
  MessageLog() {
    _ZK_CORE_MAKE();
    saved = ap.appHook;
    savedFlags = ap.flags;
    ap.appHook = Hook;
    ap.flags |= ZK_APP_FLAG_NO_GUI;
    ap.running = 1;
    Drain();
    lines.clear();
    hooks.clear();
  }
  ~MessageLog() {
    Drain();
    ap.appHook = saved;
    ap.flags = savedFlags;
    ap.running = 0;
  }
  static void Drain() { zktest::DrainMessages(); }
  bool Has(const std::string& text) {
    Drain();
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    Drain();
    lines.clear();
    hooks.clear();
  }
};

// A packet as it travels: 44 header bytes and the payload.
inline std::vector<u8> Wire(u32 type, u32 flags, const std::vector<u8>& payload, u32 total, u32 count, u32 index) {
  CLS_PACK_HEADER h{};
  h.magic = CLS_PACK_MAGIC;
  h.type = type;
  h.flags = flags;
  h.total = total;
  h.size = u32(payload.size());
  h.count = count;
  h.index = index;
  std::vector<u8> w(44);
  CLS_PACK_HEADER_TO_WIRE(&h, w.data());
  w.insert(w.end(), payload.begin(), payload.end());
  return w;
}

inline void WriteAll(int fd, const std::vector<u8>& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Everything the socket holds now, without waiting.
inline std::vector<u8> ReadAvailable(int fd) {
  std::vector<u8> out;
  u8 buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The bytes the pipe's connection holds unread.
inline u32 ReadAvailableCount(CLS_PIPE* pipe) {
  u32 n = 0;
  CLS_PIPE_COUNT(pipe, &n);
  return n;
}

inline std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

}  // namespace clstest
