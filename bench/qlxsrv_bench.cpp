// Status pushes of the player server to 50 subscribed clients of one playing
// simulation player over loopback: the server process's CPU per second of
// play, and the delay from a status change (the device step that changed
// the position) to its arrival at each client, median and 99th percentile.
// Reference in the same run: a plain non-blocking TCP fan-out that writes the
// same 1648-byte status with a packet header to the same 50 sockets at every
// change, without throttle. The clients live in a child process and read
// with poll(2); both processes stamp with CLOCK_MONOTONIC.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "player/qlx/qlx.h"
#include "player/qlxsrv/qlxsrv.h"
#include "support/free_port.h"

namespace {

// A run forks these clients into a child process and changes statuses in the parent for kSeconds.
// The parent keeps a map from position to the time it first appeared, the child a list of
// positions with arrival times. The list comes back over a pipe, and Report joins the two by
// position.
constexpr int kClients = 50;
constexpr int kSeconds = 5;

u64 NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000000ull + u64(t.tv_nsec);
}

// User plus system time of this process with all its threads. RUSAGE_SELF leaves out the forked
// clients, so the difference of two calls is the cost of the sending side alone.
u64 CpuNs() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (u64(r.ru_utime.tv_sec) + u64(r.ru_stime.tv_sec)) * 1000000000ull +
         (u64(r.ru_utime.tv_usec) + u64(r.ru_stime.tv_usec)) * 1000ull;
}

// 16 zero bytes, then seven big-endian words: the type lands at offset 20, the flags at 24 and the
// payload size at 28 and again at 32. The readers below rely on 20, 24 and 32.
void Header(u8* h, u32 type, u32 flags, u32 size) {
  std::memset(h, 0, 44);
  const u32 words[7] = {FOURCC("MwAf"), type, flags, size, size, 1, 1};
  for (int i = 0; i < 7; ++i) {
    const u32 be = htonl(words[i]);
    std::memcpy(h + 16 + 4 * i, &be, 4);
  }
}

void SendPacket(int fd, u32 type, u32 flags, const void* payload, u32 size) {
  std::vector<u8> p(44 + size);
  Header(p.data(), type, flags, size);
  if (size) std::memcpy(p.data() + 44, payload, size);
  size_t at = 0;
  // write may take only part of the packet; the loop goes on from the first unsent byte, so
  // packets never interleave on a socket.
  while (at < p.size()) {
    const ssize_t n = write(fd, p.data() + at, p.size() - at);
    if (n > 0) at += size_t(n);
  }
}

// One arrival: the status's position word and the time it came.
struct Arrival {
  // Copied as it arrived, without ntohl; Report looks it up in the map as it stands.
  u32 position;
  u64 ns;
};

// The child: kClients connections; each answers the server's polls,
// subscribes (when asked to) and stamps every status push.
void RunClients(u16 port, bool subscribe, int resultFd) {
  std::vector<int> fds;
  std::vector<std::vector<u8>> bufs(kClients);
  for (int i = 0; i < kClients; ++i) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The server may not listen yet.
    int fd = -1;
    for (int tries = 0; tries < 500; ++tries) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      // A socket whose connect failed is replaced by a new one. 500 tries with 10 ms between them
      // give the server about 5 s.
      close(fd);
      fd = -1;
      usleep(10000);
    }
    if (fd < 0) _exit(2);
    fds.push_back(fd);
    if (subscribe) {
      u8 body[76] = {};
      // A length byte and five letters, then the device id big-endian at offset 64. The id has to
      // be that of the player the parent creates, 1.
      body[0] = 5;
      std::memcpy(body + 1, "bench", 5);
      const u32 id = htonl(1);
      std::memcpy(body + 64, &id, 4);
      SendPacket(fd, QLX_MSG_SUBSCRIBE, 0, body, sizeof body);
    }
  }
  std::vector<Arrival> got;
  got.reserve(200000);
  // The 2 s on top cover the parent's first second, before play starts, and leave about one more
  // for late pushes.
  const u64 end = NowNs() + u64(kSeconds + 2) * 1000000000ull;
  std::vector<pollfd> pf(kClients);
  u8 chunk[65536];
  while (NowNs() < end) {
    for (int i = 0; i < kClients; ++i) pf[size_t(i)] = {fds[size_t(i)], POLLIN, 0};
    // The 100 ms limit lets the loop see the end time even when nothing arrives.
    if (poll(pf.data(), kClients, 100) <= 0) continue;
    // One stamp serves every socket this poll found ready. Taken before the reads, it keeps the
    // cost of parsing out of this round's delays.
    const u64 now = NowNs();
    for (int i = 0; i < kClients; ++i) {
      if (!(pf[size_t(i)].revents & POLLIN)) continue;
      const ssize_t n = read(fds[size_t(i)], chunk, sizeof chunk);
      if (n <= 0) continue;
      std::vector<u8>& b = bufs[size_t(i)];
      b.insert(b.end(), chunk, chunk + n);
      size_t at = 0;
      // Whole packets; encapsulated ones are opened.
      std::vector<std::pair<size_t, size_t>> spans;
      // Only complete packets become spans. With 2000 bytes buffered and a status packet of 44 +
      // 1648 = 1692 at the front, one span is made and 308 bytes wait for the next read.
      while (b.size() - at >= 44) {
        u32 sz;
        std::memcpy(&sz, b.data() + at + 32, 4);
        sz = ntohl(sz);
        if (b.size() - at < 44 + sz) break;
        spans.push_back({at, 44 + sz});
        at += 44 + sz;
      }
      for (size_t k = 0; k < spans.size(); ++k) {
        const u8* h = b.data() + spans[k].first;
        u32 type, flags, sz;
        std::memcpy(&type, h + 20, 4);
        std::memcpy(&flags, h + 24, 4);
        std::memcpy(&sz, h + 32, 4);
        type = ntohl(type);
        flags = ntohl(flags);
        sz = ntohl(sz);
        if (type == FOURCC("PCKS") && (flags & 0x1000)) {
          // The payload is a row of packets, each with its own 44-byte header; the loop condition
          // makes sure a whole header is there before it is read.
          for (size_t in = 0; in + 44 <= sz;) {
            u32 isz;
            std::memcpy(&isz, h + 44 + in + 32, 4);
            isz = ntohl(isz);
            u32 itype;
            std::memcpy(&itype, h + 44 + in + 20, 4);
            if (ntohl(itype) == QLX_MSG_STATUS && isz == sizeof(DEVSTATUS)) {
              u32 pos;
              // Past the outer header (44), the inner packets before this one (in) and the inner
              // header (44), the position is at offset 16 of the status.
              std::memcpy(&pos, h + 44 + in + 44 + 16, 4);
              got.push_back({pos, now});
            }
            in += 44 + isz;
          }
        } else if (type == FOURCC("POLL") && (flags & 0x20)) {
          u8 reply[16] = {};
          SendPacket(fds[size_t(i)], FOURCC("POLL"), 0x40, reply, 16);
        } else if (type == QLX_MSG_STATUS && sz == sizeof(DEVSTATUS)) {
          u32 pos;
          std::memcpy(&pos, h + 44 + 16, 4);
          got.push_back({pos, now});
        }
      }
      // Done only after the loop over the spans, because h points into b.
      b.erase(b.begin(), b.begin() + ptrdiff_t(at));
    }
  }
  // The count goes first so that Collect knows how many bytes follow.
  const u64 count = got.size();
  (void)!write(resultFd, &count, sizeof count);
  (void)!write(resultFd, got.data(), got.size() * sizeof(Arrival));
  _exit(0);
}

pid_t StartClients(u16 port, bool subscribe, int* readFd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunClients(port, subscribe, fds[1]);
  }
  // With the parent's copy of the write end closed, a child that exits early gives Collect an end
  // of file instead of a read that never returns.
  close(fds[1]);
  *readFd = fds[0];
  return pid;
}

// Blocks until the child's window is over. The pipe is drained before waitpid: 125 changes to 50
// clients are 6250 arrivals of 16 bytes, 100000 in all, more than a default Linux pipe holds, so
// waiting first would leave both processes stuck.
std::vector<Arrival> Collect(pid_t pid, int fd) {
  u64 count = 0;
  std::vector<Arrival> v;
  if (read(fd, &count, sizeof count) == sizeof count) {
    v.resize(count);
    size_t want = count * sizeof(Arrival), at = 0;
    u8* p = reinterpret_cast<u8*>(v.data());
    while (at < want) {
      const ssize_t n = read(fd, p + at, want - at);
      if (n <= 0) break;
      at += size_t(n);
    }
  }
  close(fd);
  waitpid(pid, nullptr, 0);
  return v;
}

void Report(benchmark::State& state, const std::map<u32, u64>& changed, const std::vector<Arrival>& got,
            u64 cpuNs, u64 wallNs) {
  std::vector<double> delays;
  for (const Arrival& a : got) {
    auto it = changed.find(a.position);
    // Arrivals whose position has no recorded change give no delay, though they still count as
    // pushes below.
    if (it != changed.end() && a.ns >= it->second) delays.push_back(double(a.ns - it->second) / 1000.0);
  }
  std::sort(delays.begin(), delays.end());
  // Takes the lower neighbour in the sorted list: with 6250 delays the median is index 3124 and
  // the 99th percentile index 6186.
  auto at = [&](double q) { return delays.empty() ? 0.0 : delays[size_t(q * double(delays.size() - 1))]; };
  state.counters["cpu_ms_per_s"] = double(cpuNs) / 1e6 / (double(wallNs) / 1e9);
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["pushes_per_client_s"] = double(got.size()) / kClients / (double(wallNs) / 1e9);
}

using zktest::FreePort;

// The hook finds the running benchmark's map here; while it is null the hook records nothing.
std::map<u32, u64>* gChanged = nullptr;
void StatusHook(u32, DEVSTATUS* s, DEVDESC*, u32) {
  // emplace keeps the first time of a position, so a status repeated with the same position does
  // not shorten the delay.
  if (s && gChanged) gChanged->emplace(s->position, NowNs());
}

// One pass of the application's loop for the layer, then the 1 ms the
// loop's timer would sleep.
void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  _QLX_IDLE(0);
  usleep(1000);
}

void BM_PlayerServerStatusPushes(benchmark::State& state) {
  for (auto _ : state) {
    static std::string home = (std::filesystem::temp_directory_path() / "qlxsrv_bench").string();
    std::filesystem::create_directories(home);
    _ZK_CORE_MAKE();
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    ap.running = 1;
    std::strcpy(ap.homePath, home.c_str());
    // Length byte and five letters, without the terminating zero. The literal is split because B
    // and e are hex digits and would be read into the escape.
    std::memcpy(ap.appName, "\x05" "Bench", 6);
    const u16 port = FreePort();
    int fd = -1;
    // The clients start before the layer's threads.
    const pid_t child = StartClients(port, true, &fd);
    QLX_INIT_EXT(QLX_INIT_SERVER_P, port);
    DEVSETUP s{};
    s.type = 14;
    s.id = 1;
    std::memcpy(s.name, "\x03" "Sim", 4);
    QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
    _QLX_DEV_OPEN(dev);
    std::map<u32, u64> changed;
    gChanged = &changed;
    QLX_ADD_STATUS_HOOK(1, StatusHook, 0);
    // Connected and subscribed: the first second.
    for (u64 until = NowNs() + 1000000000ull; NowNs() < until;) Pass();
    f32 speed = 1;
    QLX_CONTROL(1, QLX_CMD_PLAY, 0, &speed, nullptr, nullptr, 0);
    // Read after the warm-up and the Play command, so connecting and subscribing are not in the
    // CPU figure.
    const u64 cpu0 = CpuNs(), wall0 = NowNs();
    for (u64 until = wall0 + u64(kSeconds) * 1000000000ull; NowNs() < until;) Pass();
    const u64 cpu = CpuNs() - cpu0, wall = NowNs() - wall0;
    QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, nullptr, nullptr, 0);
    std::vector<Arrival> got = Collect(child, fd);
    // The map is a local of this iteration; clearing the pointer before QLX_KILL keeps a status
    // during shutdown from reaching it.
    gChanged = nullptr;
    QLX_KILL();
    Report(state, changed, got, cpu, wall);
  }
}

// The reference: the same statuses, written by hand to 50 accepted sockets
// at every change (25 a second), no packet layer, no throttle.
void BM_PlainTcpFanOut(benchmark::State& state) {
  for (auto _ : state) {
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening before the fork, with room for all clients in the queue, lets them connect before
    // the first accept. Port 0 made the system choose one, which getsockname reads back.
    listen(lfd, kClients);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
    int rfd = -1;
    const pid_t child = StartClients(ntohs(a.sin_port), false, &rfd);
    std::vector<int> conns;
    for (int i = 0; i < kClients; ++i) conns.push_back(accept(lfd, nullptr, nullptr));
    std::map<u32, u64> changed;
    DEVSTATUS st{};
    st.id = 1;
    const u64 cpu0 = CpuNs(), wall0 = NowNs();
    u32 frame = 0;
    for (u64 next = wall0; NowNs() < wall0 + u64(kSeconds) * 1000000000ull;) {
      if (NowNs() >= next) {
        // Steps from the planned time, not from now, so late wake-ups do not add up: 5 s hold 125
        // frames.
        next += 40000000ull;  // one frame
        ++frame;
        st.position = SMPTE_FRAMES2TIME(frame);
        // Stamped before the first write, so the delay of the last socket includes the writes to
        // the 49 before it.
        changed.emplace(st.position, NowNs());
        // The conversion works in place, hence on a copy; st stays in host form for the next
        // frame.
        DEVSTATUS wire = st;
        _QLX_SWIXEL_DEVSTATUS(&wire);
        for (int c : conns) SendPacket(c, QLX_MSG_STATUS, 0, &wire, sizeof wire);
      }
      usleep(1000);
    }
    const u64 cpu = CpuNs() - cpu0, wall = NowNs() - wall0;
    std::vector<Arrival> got = Collect(child, rfd);
    for (int c : conns) close(c);
    close(lfd);
    Report(state, changed, got, cpu, wall);
  }
}

// One iteration, since each run lasts its fixed seconds and the results are in the counters.
// Benchmarks run in the order registered, so this one forks its clients before the other has
// started the layer.
BENCHMARK(BM_PlainTcpFanOut)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlayerServerStatusPushes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
