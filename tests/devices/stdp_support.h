// Test owners of a framed command port: what its completions, status events
// and command hook saw, and a port on a socket whose far end the test holds.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_support.h"
#include "devices/stdp/stdp.h"
#include "platform/clock/clock.h"

namespace stdptest {

using Bytes = std::vector<u8>;

struct Done {
  u32 code;
  u32 count;
  Bytes data;
  bool final;
  u32 tag;
  bool inFlightDuring;  // the record was the port's command in flight during the call
};

struct Got {
  u8 cmd1, cmd2;
  Bytes data;
  u32 event = STDP_EV_COMMAND;  // 12 a failed checksum, 13 a half frame timed out
};

// Everything the port told its owner, in order.
struct Owner {
  std::vector<Done> done;
  std::vector<u32> events;     // status events, in order
  std::vector<Got> commands;   // slave: what the command hook received (every event)
  std::vector<std::string> log;  // "e<event>" and "c<code>" interleaved
  std::function<void(STDP_PORT*, u32, void*)> onEvent;
  std::function<void(STDP_PORT*, STDP_CMD*, u8*, u32)> onCommand;
  std::function<void(STDP_PORT*, u32, STDP_CMD*)> onDone;

  static void Status(STDP_PORT* port, u32 event, u32, void* refcon, void* extra) {
    auto* o = static_cast<Owner*>(refcon);
    o->events.push_back(event);
    o->log.push_back("e" + std::to_string(event));
    if (o->onEvent) o->onEvent(port, event, extra);
  }
  static void Completion(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1) {
    auto* o = static_cast<Owner*>(ref1);
    Bytes d;
    if (data) d.assign(data, data + count);
    o->done.push_back({code, count, d, STDP_CMD_IS_FINAL(cmd), cmd->tag, port->inFlight == cmd});
    o->log.push_back("c" + std::to_string(code));
    if (o->onDone) o->onDone(port, code, cmd);
  }
  static void Command(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void* refcon) {
    auto* o = static_cast<Owner*>(refcon);
    EXPECT_TRUE(event >= STDP_EV_COMMAND && event <= STDP_EV_TIMEOUT) << event;
    o->commands.push_back({cmd->cmd1, cmd->cmd2, Bytes(data, data + count), event});
    if (o->onCommand) o->onCommand(port, cmd, data, count);
  }
  u32 Count(u32 event) const {
    u32 n = 0;
    for (u32 e : events) n += e == event;
    return n;
  }
};

inline STDP_CONFIG Config(u32 protocol, u8 role, u8 unit = 0, u8 ampPort = 0) {
  STDP_CONFIG c{};
  c.protocol = protocol;
  c.role = role;
  c.unit = unit;
  c.ampPort = ampPort;
  return c;
}

// Everything the descriptor (a socket or a pty master) holds now, without
// waiting.
inline Bytes ReadNow(int fd) {
  Bytes out;
  u8 buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// What the descriptor holds once at least n bytes have come (waiting for
// them at most ms milliseconds of real time), with whatever else it holds
// by then. Bytes reach the far end some time after the port writes them,
// longer on a busy machine.
inline Bytes ReadAtLeast(int fd, size_t n, int ms = 20000) {
  Bytes out;
  u8 buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) break;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) break;
    out.insert(out.end(), buf, buf + k);
  }
  const Bytes more = ReadNow(fd);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Passes the port until done() holds, at most ms milliseconds of real time
// (a short pause between passes); whether it came to hold.
inline bool PassUntil(STDP_PORT* port, const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    STDP_PORT_IDLE(port);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

inline void Send(int fd, const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size())); }

// The fake tick clock (1/60 s) for the port's deadlines.
struct FakeTicks {
  FakeTicks() { PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0); }
  ~FakeTicks() { PLAT_CLOCK_FAKE_OFF(); }
  static void Advance(u32 ticks) { PLAT_CLOCK_FAKE_ADVANCE(u64(ticks) * 1000000ull / 60ull + 1); }
};

}  // namespace stdptest
