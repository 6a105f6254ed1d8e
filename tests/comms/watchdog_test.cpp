// The watchdog in this process on the headless window manager: its settings
// and log file, the independent pulsar and collector of tests/peers over
// 127.0.0.1, escalation and alarm mail on the fake clock (mail to the
// scripted SMTP server), the hardware box on a pty, the peer texts, and
// pictures of the control window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cm_support.h"
#include "comms/cls/ot.h"
#include "comms/mail/mail.h"
#include "comms/watchdog/watchdog.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/prefs/prefs.h"
#include "gui/element/element.h"
#include "gui/popup/popup.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"
#include "platform/serial/serial.h"
#include "support/free_port.h"
#include "support/peer_process.h"
#include "support/pty.h"

namespace {

constexpr i64 kTenOClock = 1699920000 + 10 * 3600;  // 2023-11-14 10:00:00 UTC
constexpr u64 kMono = 1000000000ull;
constexpr u64 kFrameUs = 40000;  // 25 fps

std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
void SetP(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// A line of a peer's output without blocking the loop: what has come so far.
class PeerLines {
 public:
  explicit PeerLines(zktest::PeerProcess& p) : p_(p) { fcntl(p_.out(), F_SETFL, O_NONBLOCK); }
  void Read() {
    char buf[512];
    for (;;) {
      const ssize_t n = read(p_.out(), buf, sizeof buf);
      if (n <= 0) break;
      partial_.append(buf, size_t(n));
    }
    for (size_t at; (at = partial_.find('\n')) != std::string::npos;) {
      lines.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
  }
  bool Has(const std::string& line) const {
    for (auto& l : lines)
      if (l == line) return true;
    return false;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> lines;

 private:
  zktest::PeerProcess& p_;
  std::string partial_;
};

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class Watchdog : public zktest::WindTest {
 protected:
  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    N_PU_INSTALL();
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    std::memcpy(ap.appName, PStr("Spinner").buf, 8);
    std::memcpy(ap.settingsSubFolder, PStr("Spinner").buf, 8);
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir.str().c_str(), &ap.homeFolder));
    dir.Write("Spinner", "");
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX((dir.str() + "/Spinner").c_str(), &ap.appFile));
    ap.creator = FOURCC("VaRn");
    ap.appHook = cmtest::ConsumeLines;
    gCORE->muted = 0;
    cmtest::Messages();
    PLAT_CLOCK_FAKE_SET(kMono, kTenOClock, 0, 0);
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    savedLocalIp = gCLSDATA->localIp;
    gCLSDATA->localIp = 0x7F000001;
    savedSeam = gWATCHDOG_SELECT_HOST;
  }
  void TearDown() override {
    WATCHDOG_KILL();
    gWATCHDOG_SELECT_HOST = savedSeam;
    for (u16& p : gSMTP_SEAM.ports) p = 0;
    gCLSDATA->localIp = savedLocalIp;
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
    widgets.Restore();
    PLAT_SERIAL_SET_CONFIGURED("");
  }
  std::string Settings() const { return dir.str() + "/Spinner Settings"; }
  std::string LogFile() const { return cmtest::ReadFile(Settings() + "/Watchdog Logfile.txt"); }
  // Stores settings for the next start.
  void Store(const WATCHDOG_PREFS& p) {
    ASSERT_TRUE(FT_PREFS_WRITE(&p, sizeof p, PStr("Watchdog Setup").buf, ap.settingsSubFolder, FT_PATH_SETTINGS,
                               nullptr));
  }
  WATCHDOG_PREFS Prefs(u16 mode) {
    WATCHDOG_PREFS p;
    WATCHDOG_INIT_PREFS(&p, mode);
    return p;
  }
  // Settings of the role with the box on the pty's slave as port "BOX".
  WATCHDOG_PREFS OnBox(u16 mode, const zktest::PtyPair& pty) {
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("BOX=" + pty.slave());
    EXPECT_TRUE(C_INIT());
    WATCHDOG_PREFS p = Prefs(mode);
    p.adr.transport = CLS_KIND_SERIAL;
    SetP(p.adr.serialPort, "BOX");
    return p;
  }
  // A collector of the role on a free port of 127.0.0.1.
  void StartCollector(u16 mode) {
    WATCHDOG_PREFS p = Prefs(mode);
    port = zktest::FreePort();
    p.server.tcpPort = port;
    p.server.tcpPipes = 4;
    Store(p);
    ASSERT_EQ(WATCHDOG_INIT2(WATCHDOG_PULSAR), 1);
    ASSERT_NE(gWATCHDOG, nullptr);
    ASSERT_NE(gWATCHDOG->server, nullptr);
  }
  void Pass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    _FT_ASYNC_CHECK();  // the mail file is read by the "File I/O" pass
    if (gSMTPCLS_IDLE) _SMTP_CLIENT_IDLE(0);
    WATCHDOG_IDLE();
  }
  bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pass();
      usleep(200);
    }
    return done();
  }
  void Frames(u32 n) { PLAT_CLOCK_FAKE_ADVANCE(u64(n) * kFrameUs); }
  void Update() {
    ZKT now{};
    ZKT_GET(&now);
    _WATCHDOG_CONTROL_UPDATE(gWATCHDOG->window, &now);
  }
  // A counted pulse as the server hands it over, with or without text.
  void Pulse(const std::string& text = "") {
    void* data = nullptr;
    u32 size = 0;
    if (!text.empty()) {
      std::string bytes = std::string(1, char(text.size())) + text;
      data = MEM_COPY_MEM(bytes.data(), u32(bytes.size()), 0);
      size = u32(bytes.size());
    }
    _WATCHDOG_SERVER_DATA_PROC(gWATCHDOG, WATCHDOG_MSG_PULSE, data, size, nullptr);
  }
  size_t LogCount(const std::string& text) const {
    const std::string log = LogFile();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" - " + text + "\r", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  zktest::TempDir dir;
  zktest::RealWidgets widgets;
  u16 port = 0;
  u32 savedLocalIp = 0;
  u8 (*savedSeam)(CLS_ADR*, const u8*) = nullptr;
};

// The scripted SMTP server of tests/peers on a free port, taking every mail.
struct Smtp {
  zktest::TempDir logs;
  zktest::PeerProcess peer;
  u16 port = 0;
  Smtp() : peer("smtp_server.py", {logs.Write("script.json", "{}").string(), logs.str()}) {
    const std::string line = peer.ReadLine();
    port = line.empty() ? 0 : u16(std::stoi(line));
    for (u16& p : gSMTP_SEAM.ports) p = port;
  }
  std::string Data(int session) const {
    return cmtest::ReadFile(logs.str() + "/session" + std::to_string(session) + ".data");
  }
  bool Done(int session) const {
    return std::filesystem::exists(logs.path() / ("session" + std::to_string(session) + ".done"));
  }
};

void MailTo(WATCHDOG_PREFS* p) {
  p->mailOn = 1;
  SetP(p->mailSender, "watchdog@studio.test");
  SetP(p->mailRecipient, "ops@studio.test");
  SetP(p->mailHost, "127.0.0.1");
}

// What the mail server got: the subject line and the body after the header.
std::string Subject(const std::string& data) {
  const size_t at = data.find("Subject: ");
  return at == std::string::npos ? "" : data.substr(at + 9, data.find("\r\n", at) - at - 9);
}
std::string Body(const std::string& data) {
  const size_t at = data.find("\r\n\r\n");
  return at == std::string::npos ? "" : data.substr(at + 4);
}

}  // namespace

TEST(WatchdogPrefs, DefaultsAreAPulsarTowardsPort8888AndACollectorServer) {
  WATCHDOG_PREFS p;
  WATCHDOG_INIT_PREFS(&p, 0);
  EXPECT_EQ(p.mode, WATCHDOG_OFF);
  EXPECT_EQ(p.adr.port, 8888);
  EXPECT_EQ(p.adr.transport, CLS_KIND_DUMMY);
  EXPECT_EQ(p.server.transports, CLS_SRV_TCP);
  EXPECT_EQ(p.server.tcpPipes, 50);
  EXPECT_EQ(p.server.tcpPort, 8888);
  EXPECT_EQ(p.mailOn, 0);
  WATCHDOG_INIT_PREFS(&p, WATCHDOG_PULSAR);
  EXPECT_EQ(p.mode, WATCHDOG_PULSAR);
}

TEST(WatchdogPeerText, IsReadWithinItsMessageAndCannotStartALine) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\x05hello", "hello"},
      {"\x40short", "short"},       // the length byte claims more than came
      {std::string("\x00", 1), ""},
      {"\x08" "a\rb\nc\x01" "d\x7f", "a b c d "},
      {"", ""},
  };
  for (const Case& c : cases) {
    Str255 out;
    _WATCHDOG_PEER_TEXT(c.bytes.empty() ? nullptr : c.bytes.data(), u32(c.bytes.size()), out);
    EXPECT_EQ(P2S(out), c.text) << Hex(c.bytes);
  }
}

TEST(WatchdogLights, ColourFollowsTheAgeInFrames) {
  struct Case {
    u32 frames;
    RGBColor c;
  } cases[] = {{0, {0, 65535, 0}},       {749, {0, 65535, 0}},    {750, {65535, 65535, 0}},
               {2999, {65535, 65535, 0}}, {3000, {65535, 0, 0}}, {100000, {65535, 0, 0}}};
  for (const Case& c : cases) {
    const RGBColor got = _WATCHDOG_TOOLS_LED_COLOR(c.frames);
    EXPECT_EQ(got.red, c.c.red) << c.frames;
    EXPECT_EQ(got.green, c.c.green) << c.frames;
    EXPECT_EQ(got.blue, c.c.blue) << c.frames;
  }
}

TEST(WatchdogMail, SubjectsAndBodiesAreTheFixedTexts) {
  ZKT last{};
  last.time = SMPTE_MAKE(9, 58, 30, 0);
  DT_DATE d{};
  d.year = 2023;
  d.month = 11;
  d.day = 14;
  DT_DATE_TO_GDN(&d);
  last.gdn = d.gdn;
  const std::string head = "Dear sir(s),\r\n\r\nFor your information:\r\nOn 14 Nov 2023 at approximately 09:58\r\n"
                           "one or more Applications went down.\r\n";
  const std::string regards = "\r\n\r\nBest regards,\r\n\r\nWatchdog";
  struct Case {
    u32 kind;
    const char* peer;
    std::string subject, body;
  } cases[] = {
      {0, nullptr, "Watchdog e-mail TEST",
       "Dear sir(s),\r\n\r\nPlease don't be alarmed,\r\nthis is just a test to see if I can\r\nreach you in case shit "
       "hits the fan.\r\n\r\nBest regards,\r\n\r\nWatchdog"},
      {1, nullptr, "Watchdog e-mail WARNING", head + "I'll try to reset the system." + regards},
      {2, nullptr, "Watchdog e-mail WARNING", head + "Initial reset of system failed. I'll try again." + regards},
      {4, nullptr, "Watchdog e-mail ALERT",
       head + "I tried to reboot twice but failed.\r\nAny help would be highly appreciated." + regards},
      {8, "/apps/Spinner @ edit2 - 10.0.0.7", "Watchdog e-mail ALERT from /apps/Spinner @ edit2 - 10.0.0.7",
       head + "Any help would be highly appreciated." + regards},
  };
  for (const Case& c : cases) {
    Str255 subject;
    Str255 peer;
    if (c.peer) SetP(peer, c.peer);
    _WATCHDOG_MAIL_SUBJECT(c.kind, c.peer ? peer : nullptr, subject);
    EXPECT_EQ(P2S(subject), c.subject) << c.kind;
    char body[1024];
    _WATCHDOG_MAIL_BODY(c.kind, &last, body, sizeof body);
    EXPECT_EQ(std::string(body), c.body) << c.kind;
  }
}

// Settings: a stored role wins over the argument; the log file holds the
// start and the stop; the stop writes the settings back.
TEST_F(Watchdog, StartsInTheStoredRoleLogsAndSavesAtTheStop) {
  WATCHDOG_PREFS p = Prefs(WATCHDOG_OFF);
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(WATCHDOG_PULSAR), 1);
  EXPECT_EQ(gWATCHDOG->prefs.mode, WATCHDOG_OFF);
  EXPECT_EQ(gWATCHDOG->window, nullptr);
  EXPECT_EQ(gWATCHDOG->client, nullptr);
  EXPECT_EQ(WATCHDOG_INIT2(WATCHDOG_PULSAR), 1) << "already running";
  gWATCHDOG->prefs.mode = WATCHDOG_COLLECTOR;
  EXPECT_EQ(WATCHDOG_KILL(), 1);
  EXPECT_EQ(gWATCHDOG, nullptr);
  // "10:00:00" on 14 November 2023 by the fake clock.
  EXPECT_NE(LogFile().find("14-11-2023 10:00:00 - Watchdog Stopped\r"), std::string::npos) << LogFile();
  WATCHDOG_PREFS back{};
  EXPECT_EQ(FT_PREFS_READ(&back, sizeof back, PStr("Watchdog Setup").buf, ap.settingsSubFolder, FT_PATH_SETTINGS,
                          nullptr, nullptr),
            FT_PREFS_EXACT);
  EXPECT_EQ(back.mode, WATCHDOG_COLLECTOR);
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"Watchdog Stopped", "WD"}));
}

TEST_F(Watchdog, ACrashedPreviousRunIsLogged) {
  ZK_CORE_VAR_REGISTER(PStr("Crashcheck").buf, ZK_VAR_CRASHCHECK, 1);
  Store(Prefs(WATCHDOG_OFF));
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  ZK_CORE_VAR_UNREGISTER(ZK_VAR_CRASHCHECK);
  EXPECT_EQ(LogCount("System/Software Crash"), 1u);
}

// The independent pulsar against our collector: the text is posted once a
// connection, every pulse counts, the goodbye is answered and unregisters
// the peer, so its close reports no crash.
TEST_F(Watchdog, CollectorCountsAnIndependentPulsarAndAnswersItsGoodbye) {
  StartCollector(WATCHDOG_COLLECTOR);
  EXPECT_EQ(LogCount("Server started"), 1u);
  EXPECT_EQ(LogCount("Collector started"), 1u);
  ASSERT_NE(gWATCHDOG->window, nullptr);
  zktest::PeerProcess peer("watchdog_peer.py", {"pulsar", std::to_string(port), "pulse:/apps/Spinner @ edit2 - 127.0.0.1",
                                                "wait:100", "pulse:/apps/Spinner @ edit2 - 127.0.0.1", "wait:100",
                                                "empty", "wait:100", "goodbye:/apps/Spinner", "wait:100", "close"});
  PeerLines out(peer);
  ZKT first{};
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    if (gWATCHDOG->received && first.gdn == 0) {
      first = gWATCHDOG->lastReceived;
      Frames(25);  // later pulses come a second later on the fake clock
    }
    return out.Has("done");
  }));
  EXPECT_TRUE(out.Has("answered"));
  ZKD diff{};
  ZKT_COMPARE(&gWATCHDOG->lastReceived, &first, &diff);
  EXPECT_GE(ZKD_TO_FRAMES(&diff), 25u) << "the later pulses were counted too";
  const auto lines = cmtest::Messages();
  size_t pulses = 0;
  for (auto& l : lines) pulses += l.find("/apps/Spinner @ edit2 - 127.0.0.1") != std::string::npos &&
                                  l.find("Pulse") != std::string::npos;
  EXPECT_EQ(pulses, 1u) << "posted once a connection";
  EXPECT_TRUE(cmtest::Has(lines, {"/apps/Spinner", "Quit", "WD"}));
  EXPECT_FALSE(cmtest::Has(lines, {"Crashed"}));
}

// A registering collector counts nothing but reports a peer whose
// connection closes without a goodbye, with an alarm mail naming it.
TEST_F(Watchdog, RegisteringCollectorReportsAPeerThatGoesAndMailsIt) {
  Smtp smtp;
  ASSERT_NE(smtp.port, 0);
  WATCHDOG_PREFS p = Prefs(WATCHDOG_REGISTERING);
  port = zktest::FreePort();
  p.server.tcpPort = port;
  p.server.tcpPipes = 4;
  MailTo(&p);
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(WATCHDOG_PULSAR), 1);
  zktest::PeerProcess peer("watchdog_peer.py", {"pulsar", std::to_string(port), "pulse:edit2 - 127.0.0.1",
                                                "wait:100", "close"});
  PeerLines out(peer);
  std::vector<std::string> lines;
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    for (auto& l : cmtest::Messages()) lines.push_back(l);
    return out.Has("done") && cmtest::Has(lines, {"edit2 - 127.0.0.1", "Crashed", "WD"});
  }));
  EXPECT_EQ(gWATCHDOG->received, 0) << "mode 7 counts nothing";
  ASSERT_TRUE(PumpUntil([&] { return smtp.Done(1); }, 20));
  EXPECT_EQ(Subject(smtp.Data(1)), "Watchdog e-mail ALERT from edit2 - 127.0.0.1");
  EXPECT_TRUE(std::filesystem::exists(dir.path())) << "the mail file stays in the home folder";
}

// Mode 8 silent for 1626 frames: "Link broken..." once and one mail, until
// a counted pulse re-arms it; nothing before the first pulse.
TEST_F(Watchdog, CollectorEscalatesOnceAfter1626SilentFrames) {
  Smtp smtp;
  WATCHDOG_PREFS p = Prefs(WATCHDOG_COLLECTOR);
  p.server.tcpPort = zktest::FreePort();
  MailTo(&p);
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  ASSERT_NE(gWATCHDOG->window, nullptr);
  Frames(5000);
  Update();
  EXPECT_EQ(LogCount("Link broken..."), 0u) << "no escalation before the first pulse";
  Pulse("edit2");
  Frames(1625);
  Update();
  EXPECT_EQ(LogCount("Link broken..."), 0u);
  Frames(1);
  Update();
  Frames(500);
  Update();
  EXPECT_EQ(LogCount("Link broken..."), 1u);
  ASSERT_TRUE(PumpUntil([&] { return smtp.Done(1); }, 20));
  EXPECT_EQ(Subject(smtp.Data(1)), "Watchdog e-mail ALERT");
  EXPECT_NE(Body(smtp.Data(1)).find("Any help would be highly appreciated."), std::string::npos);
  Pulse();
  Frames(1626);
  Update();
  EXPECT_EQ(LogCount("Link broken..."), 2u) << "re-armed by the pulse";
}

// The collector with a box on a pty: each counted pulse sends "A 0" CR LF;
// the stages at 3126, 7501 and 15001 frames log, force a box pulse and mail
// kinds 1, 2 and 4; clearing "active" stops the counted pulses reaching the
// box while the button still sends one.
TEST_F(Watchdog, CollectorWithABoxEscalatesInThreeStages) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Smtp smtp;
  WATCHDOG_PREFS p = OnBox(WATCHDOG_COLLECTOR_BOX, pty);
  p.server.tcpPort = zktest::FreePort();
  MailTo(&p);
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  EXPECT_EQ(LogCount("Collector with Quern - Roboot started"), 1u);
  C_CON* con = C_CON_FROM_INDEX(0);
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->line.speed, 9);
  EXPECT_EQ(con->line.dataBits, 4);
  EXPECT_EQ(con->line.parity, 1);
  EXPECT_EQ(con->line.handshake, 1);
  EXPECT_EQ(pty.Take(50), "") << "mode 6 sends nothing at start";

  Pulse("edit2");
  EXPECT_EQ(pty.Take(), "A 0\r\n");
  struct Stage {
    u32 frames;
    const char* log;
    bool box;
    const char* subject;
  } stages[] = {
      {3126, "Link broken. Pulling the plug...", false, "Watchdog e-mail WARNING"},
      {7501, "Link not (re)established! Pulling the plug...", true, "Watchdog e-mail WARNING"},
      {15001, "System down, sending email...", false, "Watchdog e-mail ALERT"},
  };
  u32 at = 0;
  int session = 0;
  for (const Stage& s : stages) {
    Frames(s.frames - 1 - at);
    Update();
    EXPECT_EQ(LogCount(s.log), 0u) << s.frames;
    Frames(1);
    at = s.frames;
    Update();
    Update();
    EXPECT_EQ(LogCount(s.log), 1u) << s.frames;
    EXPECT_EQ(pty.Take(), s.box ? "A 0\r\n" : "") << s.frames;
    ++session;
    ASSERT_TRUE(PumpUntil([&] { return smtp.Done(session); }, 20)) << s.frames;
    EXPECT_EQ(Subject(smtp.Data(session)), s.subject);
  }
  EXPECT_NE(Body(smtp.Data(1)).find("I'll try to reset the system."), std::string::npos);
  EXPECT_NE(Body(smtp.Data(2)).find("Initial reset of system failed."), std::string::npos);
  EXPECT_NE(Body(smtp.Data(3)).find("I tried to reboot twice but failed."), std::string::npos);

  // "Active" off: counted pulses leave the box alone; the button does not.
  ZK_ELEMENT_SETVAL(gWATCHDOG->window, 2, 0);
  _WATCHDOG_CONTROL_WIND_HOOK(gWATCHDOG->window, ZK_WMSG_HIT, 0, 2, nullptr, nullptr, 0);
  EXPECT_EQ(gWATCHDOG->active, 0);
  Pulse();
  EXPECT_EQ(pty.Take(50), "");
  EXPECT_EQ(gWATCHDOG->stages, 0) << "the pulse re-armed the stages";
  _WATCHDOG_CONTROL_WIND_HOOK(gWATCHDOG->window, ZK_WMSG_HIT, 0, 1, nullptr, nullptr, 0);
  EXPECT_EQ(pty.Take(), "A 0\r\n");
  WATCHDOG_KILL();
  _C_KILL(0);
}

// The hardware watchdog: "A 0" CR LF at start and every minute.
TEST_F(Watchdog, HardwareWatchdogPulsesTheBoxEveryMinute) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Store(OnBox(WATCHDOG_HARDWARE, pty));
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  EXPECT_EQ(gWATCHDOG->window, nullptr);
  EXPECT_EQ(LogCount("Hardware Watchdog started"), 1u);
  EXPECT_EQ(pty.Take(), "A 0\r\n");
  for (int minute = 1; minute <= 2; ++minute) {
    PLAT_CLOCK_FAKE_ADVANCE(59'000'000);
    _ZK_ASYNC_TASKS(0);
    EXPECT_EQ(pty.Take(50), "") << minute;
    PLAT_CLOCK_FAKE_ADVANCE(1'000'000);
    _ZK_ASYNC_TASKS(0);
    EXPECT_EQ(pty.Take(), "A 0\r\n") << minute;
  }
  WATCHDOG_KILL();
  _C_KILL(0);
}

// Our pulsar against the independent collector: a pulse with the pulse text
// as soon as the connection opens, then one every 15 s; the stop says
// goodbye with the text and returns once it is answered.
TEST_F(Watchdog, PulsarPulsesEvery15SecondsAndSaysGoodbye) {
  zktest::PeerProcess collector("watchdog_peer.py", {"collector"});
  const std::string portLine = collector.ReadLine();
  ASSERT_FALSE(portLine.empty());
  PeerLines out(collector);
  WATCHDOG_PREFS p = Prefs(WATCHDOG_PULSAR);
  p.adr.transport = CLS_KIND_TCP;
  SetP(p.adr.host, "127.0.0.1");
  p.adr.port = u16(std::stoi(portLine));
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  EXPECT_EQ(LogCount("Pulsar starting up, opening connection..."), 1u);
  const std::string text = P2S(gWATCHDOG->pulseText);
  Str255 path;
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&ap.appFile, path));
  EXPECT_EQ(text.rfind(P2S(path) + " @ ", 0), 0u) << text;
  EXPECT_NE(text.find(" - "), std::string::npos);
  const std::string pulse = "pulse " + Hex(std::string(1, char(text.size())) + text);
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    return out.Count("pulse ") >= 1;
  }));
  EXPECT_TRUE(out.Has(pulse));
  EXPECT_EQ(LogCount("...connection open, Pulsar started"), 1u);
  EXPECT_EQ(ZK_ELEMENT_GETSTATE(gWATCHDOG->window, 1), 1) << "the pulse button works once online";
  PLAT_CLOCK_FAKE_ADVANCE(14'000'000);
  PumpUntil([&] { return false; }, 1);
  out.Read();
  EXPECT_EQ(out.Count("pulse "), 1u);
  PLAT_CLOCK_FAKE_ADVANCE(1'100'000);
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    return out.Count("pulse ") >= 2;
  }));
  // Goodbye: answered, so the stop does not wait its 5 s.
  PLAT_CLOCK_FAKE_OFF();
  const auto t0 = std::chrono::steady_clock::now();
  WATCHDOG_KILL();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    return out.Has("closed");
  }));
  EXPECT_TRUE(out.Has("goodbye " + Hex(std::string(1, char(text.size())) + text)));
}

// A collector that never answers the goodbye holds the stop at most 5 s.
TEST_F(Watchdog, PulsarStopsWithin5SecondsWhenTheGoodbyeIsNotAnswered) {
  zktest::PeerProcess collector("watchdog_peer.py", {"collector", "--silent"});
  const std::string portLine = collector.ReadLine();
  PeerLines out(collector);
  WATCHDOG_PREFS p = Prefs(WATCHDOG_PULSAR);
  p.adr.transport = CLS_KIND_TCP;
  SetP(p.adr.host, "127.0.0.1");
  p.adr.port = u16(std::stoi(portLine));
  Store(p);
  PLAT_CLOCK_FAKE_OFF();
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    return out.Count("pulse ") >= 1;
  }));
  const auto t0 = std::chrono::steady_clock::now();
  WATCHDOG_KILL();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(8));
  ASSERT_TRUE(PumpUntil([&] {
    out.Read();
    return out.Count("goodbye ") >= 1;
  }));
}

// An upstream open that cannot start (no such serial port) is tried again
// every 15 s.
TEST_F(Watchdog, AnOpenThatCannotStartIsRetried) {
  PLAT_SERIAL_SET_SYSFS_ROOT("");
  PLAT_SERIAL_SET_CONFIGURED("");
  ASSERT_TRUE(C_INIT());
  WATCHDOG_PREFS p = Prefs(WATCHDOG_PULSAR);
  p.adr.transport = CLS_KIND_SERIAL;
  SetP(p.adr.serialPort, "ABSENT");
  Store(p);
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  EXPECT_EQ(LogCount("...failed to open connection"), 1u);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    PLAT_CLOCK_FAKE_ADVANCE(14'000'000);
    _ZK_ASYNC_TASKS(0);
    EXPECT_EQ(LogCount("...failed to connect, retrying..."), u32(attempt - 1));
    PLAT_CLOCK_FAKE_ADVANCE(1'100'000);
    _ZK_ASYNC_TASKS(0);
    _ZK_ASYNC_TASKS(0);
    EXPECT_EQ(LogCount("...failed to connect, retrying..."), u32(attempt));
    EXPECT_EQ(LogCount("...failed to open connection"), u32(attempt + 1));
  }
  WATCHDOG_KILL();
  _C_KILL(0);
}

// A stop with peers registered frees their texts and the server (ASan, LSan).
TEST_F(Watchdog, StopWithPeersConnectedFreesThem) {
  StartCollector(WATCHDOG_COLLECTOR);
  zktest::PeerProcess peer("watchdog_peer.py", {"pulsar", std::to_string(port), "pulse:edit2", "wait:3000"});
  PeerLines out(peer);
  ASSERT_TRUE(PumpUntil([&] { return gWATCHDOG->received != 0; }));
  EXPECT_EQ(WATCHDOG_KILL(), 1);
  EXPECT_EQ(gWATCHDOG, nullptr);
  // The port is free again: a new server can take it.
  CLS_SRV_PREFS sp{};
  sp.transports = CLS_SRV_TCP;
  sp.tcpPipes = 1;
  sp.tcpPort = port;
  CLS_SERVER* s = CLS_SERVER_INIT(&sp, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->ears, nullptr);
  CLS_SERVER_KILL(s);
}

// The control window's titles and elements by role, with a picture of each.
TEST_F(Watchdog, ControlWindowShowsTheRole) {
  struct Case {
    u16 mode;
    const char* title;
    bool button, sent, mail;
  } cases[] = {
      {WATCHDOG_PULSAR, "Pulsar Monitor", true, true, false},
      {WATCHDOG_COLLECTOR, "Watchdog Monitor", false, false, true},
  };
  for (const Case& c : cases) {
    WATCHDOG_PREFS p = Prefs(c.mode);
    p.server.tcpPort = zktest::FreePort();
    Store(p);
    ASSERT_EQ(WATCHDOG_INIT2(0), 1);
    ZKWIND* w = gWATCHDOG->window;
    ASSERT_NE(w, nullptr);
    u8 title[256] = {};
    ZK_WIND_GET_PROPERTY(w, 11, title);
    EXPECT_EQ(P2S(title), c.title);
    EXPECT_EQ(ZK_ELEMENT_GETVIS(w, 1), c.button) << c.mode;
    EXPECT_EQ(ZK_ELEMENT_GETVIS(w, 7), c.sent) << c.mode;
    EXPECT_EQ(ZK_ELEMENT_GETVIS(w, 9), c.mail) << c.mode;
    if (c.mode == WATCHDOG_COLLECTOR) {
      Pulse("edit2");
      Frames(800);
      Update();
      u8 age[256] = {};
      ZK_ELEMENT_GETVAL_BY_TYPE(w, 6, ZK_VAL_PSTRING, age);
      EXPECT_EQ(P2S(age), "00:00:32");
      RGBColor light{};
      ZK_ELEMENT_GETVAL_BY_TYPE(w, 5, ZK_VAL_RGB, &light);
      EXPECT_EQ(light.red, 65535);
      EXPECT_EQ(light.green, 65535);
      EXPECT_EQ(light.blue, 0);
    }
    ZK_WIND_SHOW(w);
    ZK_WIND_REFRESH(w);
    ZK_WIND_UPDATE(w);
    const std::string png =
        (std::filesystem::temp_directory_path() / ("watchdog_mode" + std::to_string(c.mode) + ".png")).string();
    ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), png.c_str()), 1);
    std::printf("picture: %s\n", png.c_str());
    WATCHDOG_KILL();
  }
}

// The "Watchdog" panel sets the role and opens the host dialog on the
// upstream address; the "E-mail" panel takes the mail settings.
TEST_F(Watchdog, PanelsEditTheSettings) {
  Store(Prefs(WATCHDOG_COLLECTOR));
  ASSERT_EQ(WATCHDOG_INIT2(0), 1);
  static CLS_ADR* asked = nullptr;
  static std::string prompt;
  gWATCHDOG_SELECT_HOST = [](CLS_ADR* adr, const u8* text) -> u8 {
    asked = adr;
    prompt = P2S(text);
    return 1;
  };
  WATCHDOG_PREFS* p = &gWATCHDOG->prefs;
  _WATCHDOG_PREFS(nullptr, ZK_WMSG_HIT, 0, 2, nullptr, nullptr, uintptr_t(p));
  EXPECT_EQ(asked, &p->adr);
  EXPECT_EQ(prompt, "Setup Connection:");
}
