// The independent automation peer (tests/peers/vdcp_automation.py) plays a
// clip through the emulator, over a pty pair and over loopback TCP, while a
// scripted player answers the emulator's requests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm_support.h"
#include "comms/cls/ot.h"
#include "comms/cls/tcp.h"
#include "core/async/async.h"
#include "core/mac/mac.h"
#include "core/str/str.h"
#include "platform/loop/loop.h"
#include "devices/vdcp/vdcp.h"
#include "support/peer_process.h"
#include "support/pty.h"

namespace {

// The peer's report: what it printed after its first line, up to the end
// of its output (it closes it when it ends).
struct Report {
  std::string text;
  bool ended = false;
  void Take(int fd) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    if (n == 0) ended = true;
  }
};

class VdcpPeer : public cmtest::Manager {
 protected:
  void TearDown() override {
    VDCP_EMU_KILL(&emu);
    cmtest::Manager::TearDown();
  }
  // The scripted player: opens complete on the next pass, transport
  // requests change its status word, the position runs on.
  static void Hook(void*, u32 event, u32 code, u32 request, void* data, void* refcon, u32) {
    auto* self = static_cast<VdcpPeer*>(refcon);
    if (event == VDCP_EMU_EV_REQUEST) {
      self->requests.push_back(request);
      if (request == VDCP_EMU_RQ_OPEN_PLAY) self->pendingOpen = true;
      if (request == VDCP_EMU_RQ_PLAY) self->word = VDCP_DS_PLAY;
      if (request == VDCP_EMU_RQ_STILL) self->word = VDCP_DS_STILL;
      if (request == VDCP_EMU_RQ_CLOSE_PLAY) self->word = VDCP_DS_IDLE;
    } else if (code == VDCP_EMU_Q_STATUS) {
      *static_cast<u32*>(data) = self->word;
    } else if (code == VDCP_EMU_Q_POSITION) {
      *static_cast<SMPTERec*>(data) = SMPTE_MAKE(10, 0, 0, 0);
    }
  }
  void Run(const std::string& mode, u16 transport, const std::string& table = "") {
    const std::string clips = "OPENER01,Second clip with a long id,C3";
    // The peer's waits leave room for a busy machine.
    std::vector<std::string> args = {mode, "--clips", clips, "--wait", "20", "--answer-wait", "20"};
    if (!table.empty()) args.push_back(table);
    zktest::PeerProcess peer("vdcp_automation.py", args);
    const std::string first = peer.ReadLine();
    ASSERT_FALSE(first.empty());
    fcntl(peer.out(), F_SETFL, O_NONBLOCK);
    Report report;
    VDCP_PREFS prefs;
    VDCP_INIT_PREFS(&prefs);
    prefs.adr.transport = transport;
    if (transport == CLS_KIND_SERIAL) {
      Start("Auto=" + first);
      STR_COPY(prefs.adr.serialPort, PStr("AUTO"));
    } else {
      ASSERT_TRUE(C_INIT());
      ASSERT_TRUE(CLS_INIT());
      STR_COPY(prefs.adr.host, PStr("127.0.0.1"));
      prefs.adr.port = u16(std::stoi(first));
    }
    // The peer listens on the loopback only: this machine's address is the
    // loopback's while the emulator connects.
    const u32 savedIp = gCLSDATA ? gCLSDATA->localIp : 0;
    if (gCLSDATA) gCLSDATA->localIp = 0x7F000001;
    emu = VDCP_EMU_NEW(&prefs, Hook, this);
    ASSERT_NE(emu, nullptr);
    SMPTERec duration = SMPTE_MAKE(0, 0, 30, 0);
    for (const char* id : {"OPENER01", "Second clip with a long id", "C3"})
      VDCP_EMU_ADD_FILE(emu, nullptr, 0, PStr(id), &duration, nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!report.ended && std::chrono::steady_clock::now() < until) {
      report.Take(peer.out());
      // What the main loop runs for the network layer, then the emulator.
      _OT_IDLE(0);
      _CLS_IDLE(0);
      _ZK_ASYNC_TASKS(0);
      VDCP_EMU_IDLE(emu);
      if (pendingOpen) {
        pendingOpen = false;
        VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, 0, ++ref);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (gCLSDATA) gCLSDATA->localIp = savedIp;
    EXPECT_TRUE(report.ended);
    int status = -1;
    EXPECT_TRUE(zktest::WaitFor([&] { return peer.Exited(&status); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.text;
    EXPECT_NE(report.text.find("{\"ok\": true}"), std::string::npos) << report.text;
    lastReport = report.text;
    if (!table.empty()) return;
    auto has = [&](u32 r) { return std::find(requests.begin(), requests.end(), r) != requests.end(); };
    for (u32 r : {VDCP_EMU_RQ_ONLINE, VDCP_EMU_RQ_OPEN_PLAY, VDCP_EMU_RQ_PLAY, VDCP_EMU_RQ_STILL, VDCP_EMU_RQ_CLOSE_PLAY})
      EXPECT_TRUE(has(r)) << r;
  }

  VDCP_EMU_DEV* emu = nullptr;
  std::vector<u32> requests;
  u32 word = VDCP_DS_IDLE;
  bool pendingOpen = false;
  std::string lastReport;
  u32 ref = 100;
};

TEST_F(VdcpPeer, AutomationPlaysAClipOverAPty) { Run("--pty", CLS_KIND_SERIAL); }

// The peer's malformed rows over a pty: every one refused as the public rule
// says, and the line still answers right after it.
TEST_F(VdcpPeer, AMalformedLineIsRefusedAndStaysUsable) {
  Run("--pty", CLS_KIND_SERIAL, "--malformed");
  // The rule allows silence for a broken frame; this recorder says time-out.
  for (const char* row : {"count above the data", "bytes 20 ms apart"})
    EXPECT_NE(lastReport.find(std::string("\"malformed ") + row + "\", \"ok\": true, \"got\": \"0580\""),
              std::string::npos)
        << row << lastReport;
  // The corrupted stop stopped nothing: the one still is the last stop's.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), VDCP_EMU_RQ_STILL), 1);
}

TEST_F(VdcpPeer, AutomationPlaysAClipOverTcp) {
  // The main loop and the core's event state exist before the network does.
  ASSERT_TRUE(_Mac_MAKE_STATE());
  ASSERT_TRUE(PLAT_LOOP_INIT());
  ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
  Run("--tcp", CLS_KIND_TCP);
}

}  // namespace
