// What the operator sees of the client/server layer on the headless window
// manager: a request that gets no answer runs under the busy cursor and
// ends with a message window; a file sent from a client to a server over
// 127.0.0.1 shows a progress window on each side that fills and closes,
// also when the connection drops, and a file of one packet shows none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cls_support.h"
#include "comms/cls/ot.h"
#include "core/res/res.h"
#include "gui/mouse/mouse.h"
#include "gui/stddlg/stddlg.h"
#include "gui/wind_fixture.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "support/spawn_attr.h"

using namespace clstest;

namespace {

// Plays client, server and main loop in one process: Pass calls the idle routines in turn, and
// PumpUntil repeats it until a condition holds. ClsProgress starts a server on the port it reports
// in boundPort, whose owner rx puts offered files into a temporary folder through ReceiverHook.
// The tests open clients to it and look through the window list between passes. A wrapped progress
// bar hook records values in gBars, so a bar can still be checked after its window has closed. One
// test starts this same program again as a separate sending process.
void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next) CLS_SERVER_IDLE(s);
  for (CLS_CLIENT* c = gCLS_CLIENTS; c; c = c->next) CLS_CLIENT_IDLE(c);
}

// The condition is tested before each pass and once more when the time is up. each runs after
// every pass, so it sees short-lived windows before the condition can end the loop. The limit runs
// on the real clock, which FakeClock does not stop.
bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& each = nullptr, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Pass();
    if (each) each();
    usleep(200);
  }
  return done();
}

CLS_ADR Loopback(u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  // The host is a Pascal string: its length of 9, then the characters without a terminator.
  a.host[0] = 9;
  std::memcpy(a.host + 1, "127.0.0.1", 9);
  a.port = port;
  return a;
}

std::vector<ZKWIND*> Windows(ZK_WIND_HOOK hook) {
  std::vector<ZKWIND*> out;
  for (ZKWIND* w = gWINDLIST; w; w = w->next)
    if (w->hook == hook) out.push_back(w);
  return out;
}

// Property 11 gives the title as a Pascal string. The buffer starts zeroed, so a title that is not
// filled in reads as empty.
std::string Title(ZKWIND* w) {
  u8 t[256] = {0};
  ZK_WIND_GET_PROPERTY(w, 11, t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

// The server takes every offered file into its folder and keeps it.
struct Receiver : Owner {
  CLS_SERVER* server = nullptr;
  std::string folder;
  std::vector<u16> hookMessages;
};


u8 ReceiverHook(void* ref, u16 message, ZK_FSPEC* location, u32, u32, CLS_PIPE*, u32, void*) {
  Receiver* r = static_cast<Receiver*>(ref);
  r->hookMessages.push_back(message);
  if (message == CLS_FILE_OFFERED) {
    // Copied out first, because the next call overwrites location with the destination path.
    const std::string name(reinterpret_cast<const char*>(location->name + 1), location->name[0]);
    return FT_FSSpec_FROM_POSIX((r->folder + "/" + name).c_str(), location);
  }
  return message == CLS_FILE_ARRIVED ? 1 : 0;
}

struct Sender : Owner {
  std::vector<u16> sent;
};

u8 SenderHook(void* ref, u16 message, ZK_FSPEC*, u32, u32, CLS_PIPE*, u32, void*) {
  static_cast<Sender*>(ref)->sent.push_back(message);
  return 0;
}

// Every value a progress bar is given, with the caption of its window.
struct BarValue {
  std::string caption;
  u32 value;
};
std::vector<BarValue> gBars;
ZK_ELEMENT_HOOK gBarHook = nullptr;
// Notes a new value and then hands the message to the real hook; without that the bar would not
// change. The value comes by pointer, and a null one is not recorded. The caption is element 2 of
// the window, so a bar in a window without one is left out.
u32 RecordingBarHook(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  if (message == ZK_ELEM_MSG_SET_VALUE && first == ZK_VAL_U32 && second)
    if (const ZKELEMENT* label = ZK_ELEMENT_FIND_BY_INDEX(e->owner->elements, 2))
      gBars.push_back({std::string(reinterpret_cast<const char*>(label->title + 1), label->title[0]),
                       *reinterpret_cast<const u32*>(second)});
  return gBarHook(e, message, first, second, ref);
}
// Values are stored in order of time, so the last match is the latest. 0 if the caption was never
// seen.
u32 LastBar(const std::string& caption) {
  u32 v = 0;
  for (const BarValue& b : gBars)
    if (b.caption == caption) v = b.value;
  return v;
}

class ClsProgress : public zktest::WindTest {
 protected:
  zktest::RealWidgets widgets;
  zktest::TempDir dir;
  Receiver rx;
  CLS_SRV_PREFS prefs{};
  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    // Taken after the real widgets are installed, so that the wrapper forwards to their hook and
    // not to an earlier one.
    gBarHook = ZK_ELEMENT_GET_TYPE_HOOK(ZK_ELEM_PROGRESS);
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_PROGRESS, RecordingBarHook);
    gBars.clear();
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    // These counters are global and may still carry what an earlier test left.
    gPROGCNT = 0;
    gMESCOUNT = 0;
    gMESPOS = 0;
    std::filesystem::create_directories(dir.path() / "in");
    rx.folder = (dir.path() / "in").string();
    prefs.transports = CLS_SRV_TCP;
    prefs.tcpPipes = 2;
    rx.server = CLS_SERVER_INIT(&prefs, DataProc, ReceiverHook, StatusProc, nullptr, &rx);
    ASSERT_TRUE(rx.server);
    // Port() reads through ears, so no test may start before the listener exists and has its port.
    ASSERT_TRUE(PumpUntil([&] { return rx.server->ears && rx.server->ears->boundPort != 0; }));
  }
  void TearDown() override {
    CLS_SERVER_KILL(rx.server);
    // Gives the closing of connections and windows time to finish while the window fixture still
    // stands.
    for (int i = 0; i < 50; ++i) Pass();
    WindTest::TearDown();
    widgets.Restore();
  }
  u16 Port() const { return rx.server->ears->boundPort; }
};

// The client of the request: once its first packet has gone out, the time
// of the request passes (the peer never answers).
struct Asking : Owner {
  bool asking = false;
  u16 cursorWhileWaiting = 0;
};

void AskingStatus(CLS_PIPE*, i16 message, void* ref) {
  Asking* a = static_cast<Asking*>(ref);
  // Wakes are left out of the list of statuses.
  if (message == CLS_ST_WAKE) return;
  a->statuses.push_back(message);
  // The retrieve call does not return while it waits, so this callback is where the test can look
  // at the cursor and move the time. asking is cleared first: a request of 20000 bytes takes
  // several packets, and the clock must jump once.
  if (a->asking && message == CLS_ST_PACKET_WRITTEN) {
    a->asking = false;
    a->cursorWhileWaiting = CU_GET();
    ZKT_ADD_SECONDS(&FakeClock::now, 61);
  }
}

TEST_F(ClsProgress, ARequestWithoutAnswerShowsTheBusyCursorThenSaysSo) {
  zktest::PeerProcess peer("silent_peer.py", {"127.0.0.1"});
  // The peer prints the port it listens on as its first line.
  const int port = std::stoi(peer.ReadLine());
  ASSERT_GT(port, 0);
  Asking a;
  CLS_ADR adr = Loopback(u16(port));
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, AskingStatus, &a);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c); }));
  FakeClock clock;
  // A cursor other than the busy one, so that both the change and the return to it can be seen.
  CU_SET(CU_TEXT);
  // Larger than a packet: the busy cursor at once.
  const std::string request(20000, 's');
  u8 failed = 0;
  u32 type = 0;
  a.asking = true;
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE(c, FOURCC("SLOW"), request.data(), u32(request.size()), FOURCC("ANSW"), 0,
                                     &failed, &type),
            nullptr);
  EXPECT_EQ(a.cursorWhileWaiting, CU_WATCH);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(type, CLS_TYPE_NILL);
  EXPECT_EQ(CU_GET(), CU_TEXT);
  // The 2-second message of the failure.
  const std::vector<ZKWIND*> shown = Windows(_ZK_STDDLG_MESSAGE_HOOK);
  ASSERT_EQ(shown.size(), 1u);
  const ZKELEMENT* text = ZK_ELEMENT_FIND_BY_INDEX(shown[0]->elements, 2);
  // Compared with the resource itself, so the test does not depend on its wording. The length
  // check guards against two empty strings being equal.
  const u8* expected = GETRESSTR(4550, 11);
  ASSERT_GT(expected[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->title + 1), text->title[0]),
            std::string(reinterpret_cast<const char*>(expected + 1), expected[0]));
  EXPECT_NE(static_cast<ZK_STDDLG_MESSAGE_STATE*>(ZK_WIND_EXTRA(shown[0]))->timer, nullptr);
  // The close handshake waits for a poll reply that never comes: under the
  // busy cursor, until its time passes; the cursor comes back.
  CLS_PIPE_CLOSE(c->pipe);
  CLS_CLIENT_KILL(c);
  EXPECT_EQ(CU_GET(), CU_TEXT);
}

TEST_F(ClsProgress, AFileTransferShowsItsProgressOnBothSides) {
  std::mt19937 rng(3);
  // At 8192 bytes a packet this is at least 15 packets, enough for the bar to be seen on its way.
  std::string content(120000, 0);  // many packets
  for (char& ch : content) ch = char(rng());
  const std::string src = dir.Write("out/Show 12.mov", content).string();
  struct Case {
    const char* what;
    bool drop;
  } cases[] = {{"whole", false}, {"dropped", true}};
  for (const Case& k : cases) {
    rx.hookMessages.clear();
    gBars.clear();
    // Removes the file of the round before, so that finding one later says something about this
    // transfer.
    std::filesystem::remove(rx.folder + "/Show 12.mov");
    Sender tx;
    std::vector<u16>& sent = tx.sent;
    CLS_ADR adr = Loopback(Port());
    CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, SenderHook, StatusProc, &tx);
    ASSERT_TRUE(c);
    // Both ends must be up: the client can be online before the server's pipe is open.
    ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c) && rx.server->pool && CLS_PIPE_IS_OPEN(rx.server->pool); }));
    ZK_FSPEC location;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(src.c_str(), &location));
    ASSERT_EQ(CLS_PAD_SND_FILE(c->pipe, &location, FOURCC("FILE"), nullptr, 0), 1);
    u32 sendMax = 0, receiveMax = 0, sendWindows = 0, receiveWindows = 0;
    std::vector<std::string> titles;
    // Runs after each pass and keeps the highest value seen, since the windows are gone by the
    // time of the checks. Both sides live in this process, so the caption tells them apart.
    auto watch = [&] {
      for (ZKWIND* w : Windows(_ZK_STDDLG_PROGRESS_HOOK)) {
        const ZKELEMENT* label = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 2);
        const std::string caption(reinterpret_cast<const char*>(label->title + 1), label->title[0]);
        const u32 bar = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1)->value;
        if (caption == "Sending file") sendMax = std::max(sendMax, bar), sendWindows = 1;
        if (caption == "Receiving file") receiveMax = std::max(receiveMax, bar), receiveWindows = 1;
        titles.push_back(Title(w));
      }
    };
    if (k.drop) {
      // The connection goes while the file is halfway.
      ASSERT_TRUE(PumpUntil([&] { return receiveMax > 100; }, watch)) << k.what;
      CLS_PIPE_CLOSE(c->pipe);
      // Keeps the client from connecting again by itself after the close.
      c->pipe->flags &= ~CLS_PIPE_F_REOPEN;
      EXPECT_TRUE(PumpUntil([&] { return Windows(_ZK_STDDLG_PROGRESS_HOOK).empty(); }, watch)) << k.what;
      // A file that did not arrive whole must not be left in the folder.
      EXPECT_FALSE(std::filesystem::exists(rx.folder + "/Show 12.mov")) << k.what;
    } else {
      ASSERT_TRUE(PumpUntil([&] {
        // Arrival on the server and completion on the client may fall in different passes, so both
        // are awaited.
        return std::count(rx.hookMessages.begin(), rx.hookMessages.end(), CLS_FILE_ARRIVED) &&
               std::count(sent.begin(), sent.end(), CLS_FILE_SENT);
      }, watch)) << k.what;
      // Full before each window closed.
      EXPECT_EQ(LastBar("Sending file"), 255u);
      EXPECT_EQ(LastBar("Receiving file"), 255u);
      EXPECT_GT(sendMax, 0u);
      EXPECT_TRUE(Windows(_ZK_STDDLG_PROGRESS_HOOK).empty());
      std::ifstream f(rx.folder + "/Show 12.mov", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), content);
    }
    EXPECT_EQ(sendWindows, 1u) << k.what;
    EXPECT_EQ(receiveWindows, 1u) << k.what;
    for (const std::string& t : titles) EXPECT_EQ(t, "Show 12.mov") << k.what;
    CLS_CLIENT_KILL(c);
    // Waits until the progress count is back at 0 too, so the next round starts without leftovers.
    EXPECT_TRUE(PumpUntil([&] { return Windows(_ZK_STDDLG_PROGRESS_HOOK).empty() && gPROGCNT == 0; })) << k.what;
  }

  // A file of one packet (the request alone): no window on either side.
  const std::string empty = dir.Write("out/empty.txt", "").string();
  Sender tx;
  CLS_ADR adr = Loopback(Port());
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, SenderHook, StatusProc, &tx);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c); }));
  ZK_FSPEC location;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(empty.c_str(), &location));
  rx.hookMessages.clear();
  ASSERT_EQ(CLS_PAD_SND_FILE(c->pipe, &location, FOURCC("FILE"), nullptr, 0), 1);
  bool anyWindow = false;
  ASSERT_TRUE(PumpUntil([&] { return std::count(rx.hookMessages.begin(), rx.hookMessages.end(), CLS_FILE_ARRIVED) > 0; },
                        [&] { anyWindow = anyWindow || !Windows(_ZK_STDDLG_PROGRESS_HOOK).empty(); }));
  EXPECT_FALSE(anyWindow);
  EXPECT_TRUE(std::filesystem::exists(rx.folder + "/empty.txt"));
  CLS_CLIENT_KILL(c);
}

}  // namespace

namespace {

// The sending process of the test below: the same test program, started
// with the server's port and the file in its environment. It sends the
// file and ends, or with ZK_PROGRESS_DROP ends abruptly halfway.
TEST(ClsProgressSender, SendsTheFileItIsGiven) {
  const char* port = getenv("ZK_PROGRESS_PORT");
  const char* file = getenv("ZK_PROGRESS_FILE");
  // In an ordinary run of the test program the variables are not set, and this test has nothing to
  // do.
  if (!port || !file) GTEST_SKIP() << "runs as the sending process of ClsProgress only";
  const bool drop = getenv("ZK_PROGRESS_DROP") != nullptr;
  ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
  Sender tx;
  CLS_ADR adr = Loopback(u16(std::atoi(port)));
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, SenderHook, StatusProc, &tx);
  ASSERT_TRUE(c);
  ZK_FSPEC location;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(file, &location));
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c); }));
  ASSERT_EQ(CLS_PAD_SND_FILE(c->pipe, &location, FOURCC("FILE"), nullptr, 0), 1);
  if (drop) {
    // The file has 150000 bytes, at least 19 packets of 8192, so eight written packets leave a
    // good part unsent.
    PumpUntil([&] { return std::count(tx.statuses.begin(), tx.statuses.end(), CLS_ST_PACKET_WRITTEN) >= 8; });
    // Ends without destructors or a proper close, so the server learns of it only through the
    // connection breaking.
    _exit(0);
  }
  ASSERT_TRUE(PumpUntil([&] { return std::count(tx.sent.begin(), tx.sent.end(), CLS_FILE_SENT) > 0; }));
  CLS_CLIENT_KILL(c);
}

}  // namespace

TEST_F(ClsProgress, AFileFromAnotherProcessFillsTheReceivingWindow) {
  std::mt19937 rng(4);
  std::string content(150000, 0);
  for (char& ch : content) ch = char(rng());
  const std::string src = dir.Write("out/Clip 7.mxf", content).string();
  // The path of the running program on Linux, so the child is the same build.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (bool drop : {false, true}) {
    gBars.clear();
    rx.hookMessages.clear();
    std::filesystem::remove(rx.folder + "/Clip 7.mxf");
    std::vector<std::string> env = {"ZK_PROGRESS_PORT=" + std::to_string(Port()), "ZK_PROGRESS_FILE=" + src};
    if (drop) env.push_back("ZK_PROGRESS_DROP=1");
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<std::string> args = {self, "--gtest_filter=ClsProgressSender.*"};
    // Built before the fork, so the child has little to do before execve. The pointers lead into
    // args and env, which must not grow or go away after this; a null ends each list.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      zktest::ClearSignalMask();
      const int null = open("/dev/null", O_WRONLY);
      // Hides the child's own test report, which would otherwise mix with this one.
      dup2(null, 1);
      execve(self.c_str(), argv.data(), envp.data());
      // Reached only if execve fails. It keeps the child from running on as a second copy of this
      // test.
      _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    bool sawWindow = false;
    auto watch = [&] { sawWindow = sawWindow || !Windows(_ZK_STDDLG_PROGRESS_HOOK).empty(); };
    const bool ended = PumpUntil(
        [&] {
          // A status of -1 means the child is still running. Once it has been reaped the first
          // test stops further waits.
          if (status == -1 && waitpid(child, &status, WNOHANG) != child) status = -1;
          const bool arrived = std::count(rx.hookMessages.begin(), rx.hookMessages.end(), CLS_FILE_ARRIVED) > 0;
          // There is no window before the transfer starts either, so an empty list counts only
          // after one was seen. A dropped transfer never reports an arrival, so that is not asked
          // of it.
          return status != -1 && (drop || arrived) && Windows(_ZK_STDDLG_PROGRESS_HOOK).empty() && sawWindow;
        },
        watch, 30);
    // On a timeout the child is ended and reaped here, before the ASSERT below can leave the test.
    if (status == -1) {
      kill(child, SIGTERM);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << drop;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << drop;
    EXPECT_EQ(gPROGCNT, 0u) << drop;
    if (drop) {
      // The transfer had begun but was not finished: the bar moved and stopped short of 255.
      EXPECT_GT(LastBar("Receiving file"), 0u);
      EXPECT_LT(LastBar("Receiving file"), 255u);
      EXPECT_FALSE(std::filesystem::exists(rx.folder + "/Clip 7.mxf"));
    } else {
      EXPECT_EQ(LastBar("Receiving file"), 255u);
      std::ifstream f(rx.folder + "/Clip 7.mxf", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), content);
    }
  }
}
