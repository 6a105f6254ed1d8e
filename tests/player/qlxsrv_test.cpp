// The player server and the alias player over real sockets of this host:
// the independent peer as the server's client and as an alias's server,
// malformed messages, the push throttle, connections that end under a
// command, the immediate blocks, and the alias's matching, time-out and
// closing rules on the fake clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "player/alias/alias.h"
#include "player/qlxsrv/qlxsrv.h"
#include "qlx_support.h"
#include "support/peer_process.h"

namespace qlxtest {
namespace {

// The peer script with its arguments; it prints the port it listens on
// and takes instructions on its standard input.
struct Peer : zktest::PeerProcess {
  explicit Peer(const std::vector<std::string>& args) : PeerProcess("qlx_peer.py", args) {}
  u16 Port() { return u16(std::atoi(ReadLine().c_str())); }
  void Say(const std::string& line) {
    const std::string l = line + "\n";
    (void)!write(in(), l.data(), l.size());
  }
};

// What an in-process client of the server hears.
struct Heard {
  std::vector<std::pair<u32, std::vector<u8>>> messages;
  int count(u32 type) const {
    int n = 0;
    for (auto& m : messages) n += m.first == type;
    return n;
  }
  const std::vector<u8>* last(u32 type) const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->first == type) return &it->second;
    return nullptr;
  }
};
void HeardData(void* ref, u32 type, void* data, u32 size, CLS_PIPE*) {
  const u8* p = static_cast<const u8*>(data);
  static_cast<Heard*>(ref)->messages.push_back({type, std::vector<u8>(p, p + size)});
  MEM_DISPOSE_PTR(&data);
}

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// A remote command as a sender lays it out, in host order.
std::vector<u8> Command(u32 device, u16 command, u32 sequence, const void* arg = nullptr, u32 argSize = 0) {
  std::vector<u8> m(QLX_RMT_MIN + argSize, 0);
  RMTACTION* h = reinterpret_cast<RMTACTION*>(m.data());
  h->device = device;
  h->command = command;
  h->sequence = sequence;
  h->token = 1;
  h->argSize = argSize;
  if (argSize) std::memcpy(m.data() + sizeof(RMTACTION), arg, argSize);
  _QLX_SWIXEL_RMTACTION(h, 0);
  return m;
}

class QlxSrv : public QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    // The server listens wherever the system puts it.
    u8 prefs[312];
    _QLX_SERVER_PREFS_DEFAULT(prefs, 0);
    const u16 any = 0;
    std::memcpy(prefs + 108, &any, 2);
    WriteFile("QLX Server Setup.intel", prefs, sizeof prefs);
    ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_SERVER_P, 0), 1u);
    ASSERT_TRUE(gQLXSYS->server);
    // Loopback stays loopback: the peers listen on 127.0.0.1 only.
    savedIp = gCLSDATA->localIp;
    gCLSDATA->localIp = 0x7F000001;
    ASSERT_TRUE(PumpUntil([] { return _QLX_SRV_PORT(gQLXSYS) != 0; }));
    port = _QLX_SRV_PORT(gQLXSYS);
  }
  void TearDown() override {
    for (CLS_CLIENT* c : clients) CLS_CLIENT_KILL(c);
    QlxTest::TearDown();
    for (int i = 0; i < 20; ++i) Pass(0);
    if (gCLSDATA) gCLSDATA->localIp = savedIp;
  }
  // One main-loop pass of the network, the layer and the player layer; the
  // fake clock moves by ms.
  static void Pass(u32 ms) {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    for (CLS_CLIENT* c = gCLS_CLIENTS; c; c = c->next) CLS_CLIENT_IDLE(c);
    _QLX_IDLE(0);
    if (ms) Advance(ms);
  }
  static bool PumpUntil(const std::function<bool()>& done, int seconds = 30, u32 ms = 2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      Pass(ms);
      usleep(200);
    }
    return done();
  }
  int RunPeer(Peer& peer, int seconds = 60) {
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return peer.Exited(&status); }, seconds)) << "the peer did not finish";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  CLS_CLIENT* Client(Heard* heard) {
    CLS_CLIENT* c = CLS_CLIENT_INIT(HeardData, nullptr, nullptr, heard);
    CLS_ADR adr = Loopback(port);
    EXPECT_TRUE(CLS_CLIENT_OPEN_ASYNC(c, &adr));
    EXPECT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c); }));
    clients.push_back(c);
    return c;
  }
  void Subscribe(CLS_CLIENT* c, Heard* heard, u32 device) {
    u8 body[76] = {};
    body[0] = 4;
    std::memcpy(body + 1, "Test", 4);
    const u32 id = __builtin_bswap32(device);
    std::memcpy(body + 64, &id, 4);
    const int before = heard->count(QLX_MSG_SUBSCRIBED);
    ASSERT_TRUE(CLS_CLIENT_SEND(c, body, QLX_MSG_SUBSCRIBE, sizeof body));
    ASSERT_TRUE(PumpUntil([&] { return heard->count(QLX_MSG_SUBSCRIBED) > before; }));
  }
  static int Subscriptions(u32 device) {
    QLX_DEV* d = _QLX_DEV_FIND(nullptr, device, 0);
    return d ? int(MEM_LLD_COUNT(d->subscriptions)) : -1;
  }

  u16 port = 0;
  u32 savedIp = 0;
  std::vector<CLS_CLIENT*> clients;
};

TEST_F(QlxSrv, TheIndependentClientListsSubscribesAndCommandsASimulationPlayer) {
  ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  Peer peer({"client", std::to_string(port), "1"});
  EXPECT_EQ(RunPeer(peer), 0) << "the peer found a fault (see its output)";
  EXPECT_EQ(Logged("Remote Alias Connected"), 1);
  EXPECT_GE(Logged("Remote Alias Subscribed"), 1);
  EXPECT_EQ(Logged("Datasize Incorrect"), 1);  // the short command
  ASSERT_TRUE(PumpUntil([] { return Subscriptions(1) == 0; }));
}

TEST_F(QlxSrv, MalformedMessagesAreAnsweredWithoutBeingReadPast) {
  ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  Peer peer({"bad", std::to_string(port), "1"});
  EXPECT_EQ(RunPeer(peer), 0) << "the peer found a fault (see its output)";
  EXPECT_EQ(Logged("Datasize Incorrect"), 9);
  EXPECT_EQ(Status(1).status, QLX_ST_IDLE);  // nothing was carried out
}

TEST_F(QlxSrv, StatusPushesComeAtMostEveryFourTicksAndTheLastStateArrives) {
  ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  Heard heard;
  CLS_CLIENT* c = Client(&heard);
  Subscribe(c, &heard, 1);
  f32 speed = 1;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 0));
  // The position changes at every pass (one tick each) for two seconds.
  const int before = heard.count(QLX_MSG_STATUS);
  for (int i = 0; i < 120; ++i) {
    Pass(17);
    usleep(300);
  }
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, nullptr, Completion, 0));
  const DEVSTATUS final = Status(1);
  // Quiet from here: the last change must come.
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<u8>* s = heard.last(QLX_MSG_STATUS);
    return s && Be32(s->data() + 4) == QLX_ST_STILL;
  }, 30, 5));
  const int pushes = heard.count(QLX_MSG_STATUS) - before;
  EXPECT_LE(pushes, 120 / 4 + 2);
  EXPECT_GE(pushes, 5);
  const std::vector<u8>& last = *heard.last(QLX_MSG_STATUS);
  ASSERT_EQ(last.size(), sizeof(DEVSTATUS));
  EXPECT_EQ(std::memcmp(last.data() + 16, &final.position, 4), 0);
}

// A driver that holds Play: the command is under way when its connection
// ends, and the completion that follows finds no connection.
TEST_F(QlxSrv, AConnectionThatEndsTakesItsSubscriptionsAndLateCompletionsAreDropped) {
  ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  ASSERT_NE(Add(Unit(kRec, 2, "Held")), nullptr);
  gRec.endAtOnce = false;
  Heard first;
  CLS_CLIENT* c = Client(&first);
  Subscribe(c, &first, 1);
  Subscribe(c, &first, 2);
  Subscribe(c, &first, 2);  // answered as the first, kept once
  EXPECT_EQ(first.last(QLX_MSG_SUBSCRIBED)->size(), size_t(QLX_SUBSCRIBED_SIZE));
  EXPECT_EQ(Subscriptions(1), 1);
  EXPECT_EQ(Subscriptions(2), 1);
  f32 speed = 1;
  std::vector<u8> play = Command(2, QLX_CMD_PLAY, 7, &speed, 4);
  ASSERT_TRUE(CLS_CLIENT_SEND(c, play.data(), QLX_MSG_COMMAND, u32(play.size())));
  ASSERT_TRUE(PumpUntil([&] { return first.count(QLX_MSG_COMMAND) == 1; }));
  EXPECT_EQ(*first.last(QLX_MSG_COMMAND), play);  // the echo, byte for byte
  ASSERT_EQ(gRec.started.size(), 1u);

  clients.clear();
  CLS_CLIENT_KILL(c);
  ASSERT_TRUE(PumpUntil([] { return Subscriptions(1) == 0 && Subscriptions(2) == 0; }));
  EXPECT_EQ(Logged("Remote Alias Disconnected"), 1);
  // The next client may get the same pool pipe: it must not receive the
  // completion of the command the last one gave.
  Heard second;
  Client(&second);
  QLX_DEV* held = _QLX_DEV_FIND(nullptr, 2, 0);
  ASSERT_TRUE(_QLX_DEV_CONTROL_END(held, 0, 0, nullptr, 0));
  PumpUntil([] { return false; }, 1);
  EXPECT_EQ(second.count(QLX_MSG_COMPLETION), 0);
  EXPECT_EQ(first.count(QLX_MSG_COMPLETION), 0);
}

TEST_F(QlxSrv, ImmediateBlocksAreAnsweredWithTheirResult) {
  ASSERT_NE(Add(Unit(kRec, 2, "Blocks")), nullptr);
  Heard heard;
  CLS_CLIENT* c = Client(&heard);
  std::vector<CLIPSPEC> specs{Clip("one", 1), Clip("two", 2)};
  specs[1].flags |= QLX_CLIP_EXTRA;  // a reference from another host
  specs[1].identity = 0x00010001;
  specs[0].name[0] = 200;            // a name longer than its slot
  for (u16 command : {QLX_CMD_BLOCK31, QLX_CMD_BLOCK32, QLX_CMD_BLOCK33}) {
    gRec.blocks.clear();
    std::vector<u8> m = Command(2, command, command, specs.data(), u32(specs.size() * sizeof(CLIPSPEC)));
    const int before = heard.count(QLX_MSG_COMPLETION);
    ASSERT_TRUE(CLS_CLIENT_SEND(c, m.data(), QLX_MSG_COMMAND, u32(m.size())));
    ASSERT_TRUE(PumpUntil([&] { return heard.count(QLX_MSG_COMPLETION) > before; }));
    const std::vector<u8>& reply = *heard.last(QLX_MSG_COMPLETION);
    ASSERT_GE(reply.size(), QLX_RMT_MIN);
    EXPECT_EQ(i32(Be32(reply.data() + 44)), 0) << command;
    ASSERT_EQ(gRec.blocks.size(), 1u) << command;
    ASSERT_EQ(gRec.blocks[0].size(), 2 * sizeof(CLIPSPEC));
    const CLIPSPEC* got = reinterpret_cast<const CLIPSPEC*>(gRec.blocks[0].data());
    EXPECT_EQ(got[0].name[0], 63);
    EXPECT_FALSE(got[1].flags & QLX_CLIP_EXTRA);
    EXPECT_EQ(std::memcmp(got[1].name, specs[1].name, 4), 0);
  }
}

// The driver of the extra-data test: what an "Open Clip" brought.
struct Seen {
  static inline std::vector<u8> extra;
  static inline bool flagged = false;
  static u8 Control(QLX_DEV* dev, ACTION* a) {
    flagged = a->clipSpec.flags & QLX_CLIP_EXTRA;
    if (void* b = QLX_HANDLE_GET(a->clipSpec.identity, QLX_HK_MEMBUF))
      extra.assign(static_cast<u8*>(b), static_cast<u8*>(b) + MEM_GET_SIZE_PTR(b));
    _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
    return 1;
  }
};

TEST_F(QlxSrv, AnOpenClipCarriesItsExtraDataToTheDevice) {
  QLX_DRIVER d{RecMain, Seen::Control, nullptr, nullptr};
  QLX_REGISTER_DRIVER(kRec, &d);
  ASSERT_NE(Add(Unit(kRec, 2, "Clips")), nullptr);
  Heard heard;
  CLS_CLIENT* c = Client(&heard);
  CLIPSPEC clipSpec = Clip("with extra");
  clipSpec.flags |= QLX_CLIP_EXTRA;
  std::vector<u8> m = Command(2, QLX_CMD_OPEN_PLAY, 1, &clipSpec, sizeof clipSpec);
  for (u8 b : {u8(1), u8(2), u8(3), u8(4), u8(5)}) m.push_back(b);
  ASSERT_TRUE(CLS_CLIENT_SEND(c, m.data(), QLX_MSG_COMMAND, u32(m.size())));
  ASSERT_TRUE(PumpUntil([&] { return heard.count(QLX_MSG_COMPLETION) == 1; }));
  EXPECT_TRUE(Seen::flagged);
  EXPECT_EQ(Seen::extra, (std::vector<u8>{1, 2, 3, 4, 5}));
}

TEST_F(QlxSrv, KillingTheLayerWithACommandUnderWayDropsItsCompletion) {
  ASSERT_NE(Add(Unit(kRec, 2, "Held")), nullptr);
  gRec.endAtOnce = false;
  Heard heard;
  CLS_CLIENT* c = Client(&heard);
  Subscribe(c, &heard, 2);
  std::vector<u8> stop = Command(2, QLX_CMD_STOP, 1);
  ASSERT_TRUE(CLS_CLIENT_SEND(c, stop.data(), QLX_MSG_COMMAND, u32(stop.size())));
  ASSERT_TRUE(PumpUntil([&] { return gRec.started.size() == 1; }));
  // The server goes first; the disposal's -1 finds no connection. ASan
  // reports a leaked or freed message.
  QLX_KILL();
  EXPECT_EQ(gQLXSYS, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !CLS_CLIENT_IS_ONLINE(c); }));
  EXPECT_EQ(heard.count(QLX_MSG_COMPLETION), 0);
}

// ---- The alias against the independent peer as its server ------------------

class QlxAlias : public QlxSrv {
 protected:
  static constexpr u32 kRemote = 77;
  QLX_DEV* MakeAlias(u16 serverPort) {
    DEVSETUP s = Unit(QLX_TYPE_ALIAS, 5, "Alias");
    _QLX_DEV_MAIN_REMOTE(nullptr, QLX_MAIN_DEFAULTS, &s);
    CLS_ADR adr = Loopback(serverPort);
    std::memcpy(s.driver, &adr, sizeof adr);
    std::memcpy(s.driver + 456, &kRemote, 4);
    s.timing.playLatency = SMPTE_MAKE(0, 0, 0, 7);
    return Add(s);
  }
  static bool Mirrored() { return !(Status(5).condition & QLX_COND_NO_STATUS_YET) && Status(5).status == QLX_ST_PLAYING; }
};

TEST_F(QlxAlias, MirrorsItsPlayerAndMatchesRepliesBySequenceNumber) {
  Peer peer({"server", std::to_string(kRemote)});
  const u16 p = peer.Port();
  ASSERT_NE(p, 0);
  QLX_DEV* alias = MakeAlias(p);
  ASSERT_TRUE(alias && alias->driverOpen);
  EXPECT_EQ(Status(5).condition, QLX_COND_OFFLINE | QLX_COND_LOCAL | QLX_COND_NO_STATUS_YET);
  // Not connected yet: refused at once, and no completion ever follows.
  f32 speed = 1.5f;
  EXPECT_FALSE(QLX_CONTROL(5, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 1));
  ASSERT_TRUE(PumpUntil(Mirrored, 30, 20));
  const DEVSTATUS st = Status(5);
  EXPECT_EQ(st.id, 5u);
  EXPECT_EQ(st.playClipCount, 1);
  EXPECT_EQ(st.playClips[0].ref, 77u);
  EXPECT_EQ(st.playClips[0].name[0], 63);  // a length of 200 clamped
  DEVDESC desc{};
  QLX_DESCRIBE(5, &desc);
  EXPECT_EQ(desc.id, 5u);
  EXPECT_EQ(desc.capabilities, QLX_CAP_PLAY | QLX_CAP_GOTO);
  EXPECT_EQ(desc.timing.playLatency, SMPTE_MAKE(0, 0, 0, 7));  // the alias's own timing

  // Still, then Stop: the peer completes Stop first.
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_STILL, 0, nullptr, nullptr, Completion, 11));
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 12));
  ASSERT_TRUE(PumpUntil([] { return gDone.size() == 2; }));
  EXPECT_EQ(gDone[0].user, 12u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_VTR);
  EXPECT_EQ(gDone[1].user, 11u);
  EXPECT_EQ(gDone[1].result, 0);
  EXPECT_EQ(gDone[1].dataWord, 0x77u);
  EXPECT_EQ(gDone[1].device, 5u);
  peer.Say("bye");
  EXPECT_EQ(RunPeer(peer), 0) << "the peer found a fault (see its output)";
}

// A clip opened through the alias leaves this host without the share
// password of its URL; the caller's clip record keeps it.
TEST_F(QlxAlias, AClipRecordLeavesWithoutItsSharePassword) {
  Peer peer({"server", std::to_string(kRemote)});
  const u16 p = peer.Port();
  ASSERT_NE(p, 0);
  QLX_DEV* alias = MakeAlias(p);
  ASSERT_TRUE(alias && alias->driverOpen);
  ASSERT_TRUE(PumpUntil(Mirrored, 30, 20));
  CLIPSPEC clip{};
  const char* url = "[h=store.studio.test][s=Media][u=ops][w=s3cret][p=Clips][f=Spot.mov]";
  std::snprintf(clip.url, sizeof clip.url, "%s", url);
  clip.flags = QLX_CLIP_FILE | QLX_CLIP_URL;
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 21));
  ASSERT_TRUE(PumpUntil([] { return gDone.size() == 1; }));
  EXPECT_STREQ(clip.url, url);
  peer.Say("bye");
  EXPECT_EQ(RunPeer(peer), 0) << "the peer found a fault (see its output)";
}

TEST_F(QlxAlias, AnAcknowledgedPlayWithoutReplyTimesOutOnceAndTheLateReplyIsIgnored) {
  Peer peer({"server", std::to_string(kRemote)});
  const u16 p = peer.Port();
  ASSERT_NE(MakeAlias(p), nullptr);
  ASSERT_TRUE(PumpUntil(Mirrored, 30, 20));
  f32 speed = 1.5f;
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 21));
  // Acknowledged at once; the clock stands still meanwhile.
  PumpUntil([] { return false; }, 1, 0);
  EXPECT_TRUE(gDone.empty());
  Advance(4900);
  PumpUntil([] { return false; }, 1, 0);
  EXPECT_TRUE(gDone.empty());
  Advance(200);
  ASSERT_TRUE(PumpUntil([] { return !gDone.empty(); }, 10, 0));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, QLX_ERR_ALIAS_TIMEOUT);
  EXPECT_EQ(gDone[0].user, 21u);
  EXPECT_EQ(Logged("Controling Alias Timeout, was confirmed but not completed"), 1);
  peer.Say("late");
  ASSERT_TRUE(PumpUntil([&] { return Logged("Control Alias reply not found (was expired)") == 1; }, 10, 0));
  EXPECT_EQ(gDone.size(), 1u);

  // Closing the alias fails what still waits with -326.
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_PLAY, 0, &speed, nullptr, Completion, 22));
  PumpUntil([] { return false; }, 1, 0);
  _QLX_DEV_DISPOSE_ONE(_QLX_DEV_FIND(nullptr, 5, 0));
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[1].result, QLX_ERR_ALIAS_GONE);
  EXPECT_EQ(gDone[1].user, 22u);
  peer.Say("bye");
  EXPECT_EQ(RunPeer(peer), 0) << "the peer found a fault (see its output)";
}

TEST_F(QlxAlias, ReconnectsByItsOwnTimerAndSubscribesAgain) {
  u16 p = 0;
  {
    Peer first({"server", std::to_string(kRemote)});
    p = first.Port();
    ASSERT_NE(MakeAlias(p), nullptr);
    ASSERT_TRUE(PumpUntil(Mirrored, 30, 20));
    EXPECT_EQ(Status(5).condition & QLX_COND_OFFLINE, 0u);
    first.Say("bye");
    EXPECT_EQ(RunPeer(first), 0) << "the peer found a fault (see its output)";
  }
  ASSERT_TRUE(PumpUntil([] { return (Status(5).condition & QLX_COND_OFFLINE) != 0; }, 30, 20));
  // The same host comes back: within the retry time the alias is online
  // and mirrors its player again.
  Peer second({"server", std::to_string(kRemote), std::to_string(p)});
  ASSERT_EQ(second.Port(), p);
  ASSERT_TRUE(PumpUntil([] { return !(Status(5).condition & QLX_COND_OFFLINE); }, 30, 50));
  EXPECT_EQ(Status(5).status, QLX_ST_PLAYING);
  second.Say("bye");
  EXPECT_EQ(RunPeer(second), 0) << "the peer found a fault (see its output)";
}

}  // namespace
}  // namespace qlxtest
