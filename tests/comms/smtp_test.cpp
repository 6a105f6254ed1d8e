// The SMTP client against the independent server of tests/peers
// (smtp_server.py, scripted per test) on 127.0.0.1, and against the name
// server of tests/peers/dns_server.py for the mail-exchanger look-ups. The
// servers listen on free ports; the client's port seam points it there.
// Time is faked where the client or the resolver counts it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cls_support.h"
#include "dns_fixture.h"
#include "comms/cls/dnr.h"
#include "comms/cls/ot.h"
#include "comms/mail/mail.h"
#include "core/mac/mac.h"
#include "platform/clock/clock.h"
#include "platform/dns/dns.h"
#include "platform/loop/loop.h"
#include "support/peer_process.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void Set(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> Lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

// A port of 127.0.0.1 that nothing listens on.
u16 ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The scripted SMTP server: its port, and what each session left behind.
struct SmtpServer {
  std::filesystem::path logs;
  zktest::PeerProcess peer;
  u16 port = 0;

  SmtpServer(const zktest::TempDir& dir, const std::string& name, const std::string& script)
      : logs(dir.path() / name), peer("smtp_server.py", {Prepare(dir, name, script), (dir.path() / name).string()}) {
    std::string line;
    char c;
    while (read(peer.out(), &c, 1) == 1 && c != '\n') line.push_back(c);
    port = line.empty() ? 0 : u16(std::stoi(line));
  }
  static std::string Prepare(const zktest::TempDir& dir, const std::string& name, const std::string& script) {
    std::filesystem::create_directories(dir.path() / name);
    return dir.Write(name + ".json", script).string();
  }
  bool Done(int session) const { return std::filesystem::exists(logs / ("session" + std::to_string(session) + ".done")); }
  std::vector<std::string> Commands(int session) const {
    return Lines(logs / ("session" + std::to_string(session) + ".cmds"));
  }
  std::string Data(int session) const { return ReadFile(logs / ("session" + std::to_string(session) + ".data")); }
};

using zktest::NameServer;

const char* kZone = R"({
  "A": {
    "one.mx.test": ["127.0.0.1"],
    "two.mx.test": ["127.0.0.1"],
    "relay.single.test": ["127.0.0.1"]
  },
  "MX": {"two.test": [[20, "two.mx.test."], [10, "one.mx.test."]],
         "single.test": [[10, "relay.single.test."]]},
  "SILENT": ["silent.test"]
})";

struct Event {
  i16 event;
  std::string text;
  i16 result;
};

struct Outcome {
  std::vector<Event> events;
  bool finished = false;
  i16 result = -1;
  bool Has(const std::string& text) const {
    for (const auto& e : events)
      if (e.text == text) return true;
    return false;
  }
  size_t Count(i16 event) const {
    size_t n = 0;
    for (const auto& e : events) n += e.event == event;
    return n;
  }
  std::string Last() const { return events.empty() ? "" : events.back().text; }
};

void Completion(SMTP_CLIENT*, i16 event, const u8* text, MIME_MAIL* mail, i16 result, void* ref) {
  Outcome* o = static_cast<Outcome*>(ref);
  o->events.push_back({event, Text(text), result});
  if (event == SMTP_EV_FINISHED) {
    EXPECT_NE(mail, nullptr);
    o->finished = true;
    o->result = result;
  }
}

u8 NeverOwn(u32) { return 0; }

class Smtp : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  MessageLog messages;
  NameServer dns{dir, kZone};
  ZK_FSPEC folder{};
  u32 savedFlags = ap.flags;
  u32 savedLocalIp = 0;
  char savedHome[sizeof ap.homePath] = {};
  Str255 savedName = {};

  void SetUp() override {
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    ASSERT_GT(dns.child, 0);
    PLAT_DNS_SET_SERVER(0x7F000001, dns.port);
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    Set(ap.appName, "Smtp");
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    // The network layer sends what is meant for 127.0.0.1 to this machine's
    // own address; here that address is the loopback one, so no packet of
    // these tests leaves 127.0.0.1.
    savedLocalIp = gCLSDATA->localIp;
    gCLSDATA->localIp = 0x7F000001;
    CLS_DNR_KILL();
    CLS_DNR_INIT(1);  // nothing cached from one test to the next
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir.str().c_str(), &folder));
    gSMTP_SEAM = {};
  }
  void TearDown() override {
    // Every delivery ends, and the hook goes with the last.
    EXPECT_EQ(gSMTPCLS, nullptr);
    EXPECT_EQ(gSMTPCLS_IDLE, 0u);
    gSMTP_SEAM = {};
    gCLSDATA->localIp = savedLocalIp;
    CLS_DNR_KILL();
    PLAT_DNS_SET_SERVER(0, 0);
    PLAT_CLOCK_FAKE_OFF();
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
  }

  // One pass of what the main loop runs for the client (its own hook, the
  // network's, the resolver's and the file layer's).
  static void Pass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    _FT_ASYNC_CHECK();  // the "File I/O" pass: the message is read without waiting
    if (gSMTPCLS_IDLE) _SMTP_CLIENT_IDLE(0);
  }
  static bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      Pass();
      usleep(100);
    }
    return done();
  }

  // A finished mail file with this message text; its location.
  ZK_FSPEC MailFile(const std::string& text, u32 id) {
    ZK_FSPEC location = folder;
    MIME_MAIL* mail = MIME_CREATE_MAIL(&location, id);
    EXPECT_NE(mail, nullptr);
    MIME_APPEND_DATA(mail, text.data(), u32(text.size()));
    MIME_DESTROY_MAIL(&mail);
    return location;
  }
  // Starts a delivery; relay and helo may be empty.
  bool Send(const ZK_FSPEC& location, Outcome* out, const std::string& recipient, const std::string& relay,
            const std::string& helo = "studio.test", const std::string& sender = "alarm@studio.test") {
    Str255 s, r, m, h;
    Set(s, sender);
    Set(r, recipient);
    Set(m, relay);
    Set(h, helo);
    return SMTP_CLIENT_SEND(&location, s, r, m, h, 0, Completion, out) == 1;
  }
  void Through(u16 port) { gSMTP_SEAM.ports[0] = gSMTP_SEAM.ports[1] = gSMTP_SEAM.ports[2] = gSMTP_SEAM.ports[3] = port; }
};

const std::string kMessage =
    "From: alarm@studio.test\r\nTo: ops@studio.test\r\nSubject: test\r\n\r\nFirst line\r\n.starts with a dot\r\n"
    "..two dots\r\n.\r\nlast\r\n";

TEST_F(Smtp, AMailReachesTheServerAsBuilt) {
  SmtpServer server(dir, "plain", "{}");
  ASSERT_NE(server.port, 0);
  Through(server.port);
  const ZK_FSPEC location = MailFile(kMessage, 0x100);
  Outcome o;
  ASSERT_TRUE(Send(location, &o, "Ops Desk <ops@studio.test>", "127.0.0.1", "", "Alarm <alarm@studio.test>"));
  EXPECT_NE(gSMTPCLS_IDLE, 0u);
  ASSERT_TRUE(PumpUntil([&] { return o.finished && server.Done(1); }));
  EXPECT_EQ(o.result, SMTP_RESULT_DELIVERED);
  EXPECT_EQ(server.Data(1), kMessage);
  // Without a name, HELO gives this machine's address as an address literal.
  EXPECT_EQ(server.Commands(1), (std::vector<std::string>{"HELO [127.0.0.1]", "MAIL FROM:<alarm@studio.test>",
                                                           "RCPT TO:<ops@studio.test>", "DATA", "QUIT"}));
  for (const char* text : {"[SMTP OUT] Resolving MX domain [127.0.0.1]", "[SMTP OUT] Hostname resolved to IP(s)",
                           "[SMTP OUT] Connecting to host [127.0.0.1]", "[SMTP OUT] Connection Open (127.0.0.1)",
                           "[SMTP OUT] I said: \"DATA\"", "[SMTP OUT] I said: \"End-of-Data\"",
                           "[SMTP OUT] I said: \"Quit\"", "[SMTP OUT] Cleanup"})
    EXPECT_TRUE(o.Has(text)) << text;
  EXPECT_EQ(o.Count(SMTP_EV_OPENED), 1u);
  EXPECT_EQ(o.events.back().event, SMTP_EV_FINISHED);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "00000100")) << "the mail file stays";
}

TEST_F(Smtp, DotsAtLineStartsSurviveEveryBlockBoundary) {
  SmtpServer server(dir, "large", "{}");
  ASSERT_NE(server.port, 0);
  Through(server.port);
  // Block one ends right after a CR LF and the next block starts with a ".";
  // then a "." whose doubling would not fit in the block; then about 1 MiB
  // of lines of every length, half of them starting with ".".
  const std::string head = "Subject: big\r\n\r\n";
  auto fill = [](size_t bytes) {  // dot-free lines of exactly this many bytes, ending in CR LF
    std::string s;
    while (bytes - s.size() > 82) s += std::string(78, 'x') + "\r\n";
    s += std::string(bytes - s.size() - 2, 'y') + "\r\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  std::string random = head;
  for (u32 i = 0; random.size() < (1u << 20); ++i) random += std::string(i % 3 ? 1 : 0, '.') + std::string(i % 41, 'z') + "\r\n";
  random += "no line end at the very end";
  const Case cases[] = {
      {"boundary after CR LF", head + fill(SMTP_BLOCK_SIZE - head.size()) + ".next block\r\n..\r\n.\r\n"},
      {"doubling past the block", head + fill(SMTP_BLOCK_SIZE - 1 - head.size()) + ".x\r\n"},
      {"1 MiB", random},
  };
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++session;
    const ZK_FSPEC location = MailFile(c.text, 0x200 + u32(session));
    Outcome o;
    ASSERT_TRUE(Send(location, &o, "ops@studio.test", "127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return o.finished && server.Done(session); }, 120));
    EXPECT_EQ(o.result, SMTP_RESULT_DELIVERED);
    const std::string got = server.Data(session);
    // A last line without CR LF gets one: SMTP carries lines.
    const std::string want = c.text.ends_with("\r\n") ? c.text : c.text + "\r\n";
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the message arrived changed";
    for (const auto& e : o.events)
      if (e.text.starts_with("[SMTP OUT] Sending ")) {
        const u32 n = u32(std::stoul(e.text.substr(19)));
        EXPECT_LE(n, SMTP_BLOCK_SIZE);
        EXPECT_GT(n, 0u);
      }
  }
}

TEST_F(Smtp, AMessageCutInTheMiddleIsNotADelivery) {
  // The server drops the line in mid-message, or the mail file loses its
  // end while it is sent: no end-of-data line goes out, so the server never
  // takes the cut mail for a whole one.
  struct Case {
    const char* name;
    const char* script;
    bool cutFile;
  };
  const Case cases[] = {{"the server closes", R"({"close_in_data": 100000})", false},
                        {"the file cannot be read", "{}", true}};
  std::string text = "Subject: cut\r\n\r\n";
  while (text.size() < (1u << 20)) text += std::string(70, 'c') + "\r\n";
  u32 id = 0x250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server(dir, std::string("cut") + std::to_string(id), c.script);
    ASSERT_NE(server.port, 0);
    Through(server.port);
    const ZK_FSPEC location = MailFile(text, ++id);
    Outcome o;
    ASSERT_TRUE(Send(location, &o, "ops@studio.test", "127.0.0.1"));
    if (c.cutFile) {
      ASSERT_TRUE(PumpUntil([&] { return o.Has("[SMTP OUT] I said: \"DATA\""); }));
      std::filesystem::resize_file(dir.path() / Text(location.name), 12 + 20000);
    }
    ASSERT_TRUE(PumpUntil([&] { return o.finished && server.Done(1); }, 60));
    EXPECT_EQ(o.result, SMTP_RESULT_NOT_NOW);
    EXPECT_FALSE(o.Has("[SMTP OUT] I said: \"End-of-Data\""));
    EXPECT_EQ(server.Commands(1), (std::vector<std::string>{"HELO studio.test", "MAIL FROM:<alarm@studio.test>",
                                                             "RCPT TO:<ops@studio.test>", "DATA"}));
    if (c.cutFile) {
      EXPECT_TRUE(o.Has("[SMTP OUT] Reading the mail file failed"));
    }
  }
}

TEST_F(Smtp, TheDialogueFollowsTheServersReplies) {
  struct Case {
    const char* name;
    const char* script;
    i16 result;
    std::vector<std::string> commands;  // as the server received them
    const char* text;                   // a report the delivery must give
    bool waitForClock;                  // the server keeps silent: the time-out ends it
  };
  const std::string H = "HELO studio.test", M = "MAIL FROM:<alarm@studio.test>", R = "RCPT TO:<ops@studio.test>",
                    D = "DATA", Q = "QUIT";
  const std::vector<std::string> all = {H, M, R, D, Q};
  const Case cases[] = {
      {"multi-line greeting and HELO reply",
       R"({"greeting": ["220-peer.test hello", "220-second line", "220 ready"], "replies": {"HELO": ["250-peer.test", "250-SIZE 1000", "250 HELP"]}})",
       SMTP_RESULT_DELIVERED, all, "[SMTP OUT] Host said: \"220-second line\"", false},
      {"replies cut across reads", R"({"chunked": true, "greeting": ["220-a", "220 b"]})", SMTP_RESULT_DELIVERED, all,
       "[SMTP OUT] Host said: \"250 2.0.0 Ok: queued\"", false},
      {"a bare code ends its reply", R"({"replies": {"HELO": ["250"], "MAIL": ["250"]}})", SMTP_RESULT_DELIVERED, all,
       "[SMTP OUT] Host said: \"250\"", false},
      {"452 to RCPT", R"({"replies": {"RCPT": ["452 4.2.2 Mailbox full"]}})", SMTP_RESULT_REFUSED, {H, M, R, Q},
       "[SMTP OUT] Host error: \"4.2.2 Mailbox full\"", false},
      {"multi-line 550 to RCPT", R"({"replies": {"RCPT": ["550-no such user", "550 really"]}})", SMTP_RESULT_REFUSED,
       {H, M, R, Q}, "[SMTP OUT] Host error: \"no such user\"", false},
      {"421 greeting", R"({"greeting": ["421 4.3.2 Shutting down"]})", SMTP_RESULT_NOT_NOW, {Q},
       "[SMTP OUT] Host error: \"4.3.2 Shutting down\"", false},
      {"421 to MAIL", R"({"replies": {"MAIL": ["421 busy"]}})", SMTP_RESULT_NOT_NOW, {H, M, Q},
       "[SMTP OUT] Host error: \"busy\"", false},
      {"421 to the end of data", R"({"replies": {"END": ["421 later"]}})", SMTP_RESULT_NOT_NOW, all,
       "[SMTP OUT] Host error: \"later\"", false},
      {"554 to the end of data", R"({"replies": {"END": ["554 5.7.1 Rejected"]}})", SMTP_RESULT_REFUSED, all,
       "[SMTP OUT] Host error: \"5.7.1 Rejected\"", false},
      {"a greeting that is no reply", R"({"greeting": ["hello there"]})", SMTP_RESULT_REFUSED, {Q},
       "[SMTP OUT] Unknown response by host: \"hello there]\"", false},
      {"a close in mid-dialogue", R"({"replies": {"RCPT": "close"}})", SMTP_RESULT_NOT_NOW, {H, M, R},
       "[SMTP OUT] Connection Closed (127.0.0.1)", false},
      {"a close after the end of data", R"({"replies": {"QUIT": "close"}})", SMTP_RESULT_DELIVERED, all,
       "[SMTP OUT] Connection Closed (127.0.0.1)", false},
      {"500 to QUIT", R"({"replies": {"QUIT": ["500 what"]}})", SMTP_RESULT_DELIVERED, all,
       "[SMTP OUT] Host said: \"500 what\"", false},
      {"no answer to QUIT", R"({"replies": {"QUIT": []}})", SMTP_RESULT_DELIVERED, all,
       "[SMTP OUT] Timeout in response", true},
      {"a silent greeting", R"({"greeting": []})", SMTP_RESULT_NOT_NOW, {}, "[SMTP OUT] Timeout in response", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server(dir, "dialogue" + std::to_string(++n), c.script);
    ASSERT_NE(server.port, 0);
    Through(server.port);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
    const ZK_FSPEC location = MailFile(kMessage, 0x300 + u32(n));
    Outcome o;
    ASSERT_TRUE(Send(location, &o, "ops@studio.test", "127.0.0.1"));
    if (c.waitForClock) {
      // Everything the server will say has been said; only the clock runs on.
      ASSERT_TRUE(PumpUntil([&] {
        return server.Commands(1).size() == c.commands.size() && o.Has("[SMTP OUT] Connection Open (127.0.0.1)");
      }));
      for (int i = 0; i < 200; ++i) Pass();
      EXPECT_FALSE(o.finished);
      PLAT_CLOCK_FAKE_ADVANCE(61ull * 1000000);
    }
    ASSERT_TRUE(PumpUntil([&] { return o.finished; }));
    PLAT_CLOCK_FAKE_OFF();
    EXPECT_EQ(o.result, c.result);
    EXPECT_TRUE(o.Has(c.text)) << c.text;
    EXPECT_EQ(o.Count(SMTP_EV_FINISHED), 1u);
    // The server's log is complete once the connection is gone.
    ASSERT_TRUE(PumpUntil([&] { return server.Done(1); }));
    EXPECT_EQ(server.Commands(1), c.commands);
  }
}

// A server whose greeting comes a byte at a time, each byte 20 seconds after
// the last by the client's clock: the line is not whole within the 60
// seconds of the time-out, which ends the delivery however many bytes come.
TEST_F(Smtp, AReplyThatDripsEndsWithTheTimeOut) {
  SmtpServer server(dir, "drip", R"({"drip": 0.02, "greeting": ["220 peer.test ESMTP ready"]})");
  ASSERT_NE(server.port, 0);
  Through(server.port);
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  const ZK_FSPEC location = MailFile(kMessage, 0x3F0);
  Outcome o;
  ASSERT_TRUE(Send(location, &o, "ops@studio.test", "127.0.0.1"));
  ASSERT_TRUE(PumpUntil([&] { return o.Has("[SMTP OUT] Connection Open (127.0.0.1)"); }));
  u32 seen = 0;
  while (!o.finished) {
    ASSERT_TRUE(PumpUntil([&] { return o.finished || (gSMTPCLS && gSMTPCLS->bytesReceived > seen); }));
    if (o.finished) break;
    seen = gSMTPCLS->bytesReceived;
    PLAT_CLOCK_FAKE_ADVANCE(20ull * 1000000);
  }
  PLAT_CLOCK_FAKE_OFF();
  EXPECT_EQ(o.result, SMTP_RESULT_NOT_NOW);
  EXPECT_TRUE(o.Has("[SMTP OUT] Timeout in response"));
  EXPECT_LT(seen, 27u) << "the whole greeting came before the time-out";
}

TEST_F(Smtp, OutsideTextAddsNoCommands) {
  SmtpServer server(dir, "inject", "{}");
  ASSERT_NE(server.port, 0);
  Through(server.port);
  const ZK_FSPEC location = MailFile(kMessage, 0x400);
  Outcome o;
  ASSERT_TRUE(Send(location, &o, "ops@studio.test\r\nRSET", "127.0.0.1", "studio.test\r\nNOOP",
                   "alarm@studio.test\r\nDATA"));
  ASSERT_TRUE(PumpUntil([&] { return o.finished && server.Done(1); }));
  EXPECT_EQ(o.result, SMTP_RESULT_DELIVERED);
  EXPECT_EQ(server.Commands(1), (std::vector<std::string>{"HELO studio.testNOOP", "MAIL FROM:<alarm@studio.testDATA>",
                                                           "RCPT TO:<ops@studio.testRSET>", "DATA", "QUIT"}));
}

TEST_F(Smtp, ExchangersAreTriedInOrderOfPreference) {
  SmtpServer server(dir, "second", "{}");
  ASSERT_NE(server.port, 0);
  // Exchanger 10 (tried first) refuses; exchanger 20 takes the mail. Both
  // are on this host, which here does not count as "this machine".
  gSMTP_SEAM.ports[0] = ClosedPort();
  gSMTP_SEAM.ports[1] = server.port;
  gSMTP_SEAM.isOwnIp = NeverOwn;
  const ZK_FSPEC location = MailFile(kMessage, 0x500);
  Outcome o;
  ASSERT_TRUE(Send(location, &o, "ops@two.test", ""));
  ASSERT_TRUE(PumpUntil([&] { return o.finished && server.Done(1); }));
  EXPECT_EQ(o.result, SMTP_RESULT_DELIVERED);
  EXPECT_EQ(dns.Count("two.test MX"), 1u);
  EXPECT_TRUE(o.Has("[SMTP OUT] Resolving MX domain [two.test]"));
  EXPECT_TRUE(o.Has("[SMTP OUT] Trying next host"));
  EXPECT_EQ(server.Data(1), kMessage);

  // With the refusing exchanger as the only one, and this machine's own
  // address counted as such.
  gSMTP_SEAM.ports[0] = ClosedPort();
  gSMTP_SEAM.isOwnIp = nullptr;
  Outcome own;
  ASSERT_TRUE(Send(location, &own, "ops@single.test", ""));
  ASSERT_TRUE(PumpUntil([&] { return own.finished; }));
  EXPECT_EQ(own.result, SMTP_RESULT_NOT_NOW);
  EXPECT_TRUE(own.Has("[SMTP OUT] Sending mail to this machine failed, receiving process is dead"));
  gSMTP_SEAM.isOwnIp = NeverOwn;
  Outcome none;
  ASSERT_TRUE(Send(location, &none, "ops@single.test", ""));
  ASSERT_TRUE(PumpUntil([&] { return none.finished; }));
  EXPECT_EQ(none.result, SMTP_RESULT_NOT_NOW);
  EXPECT_TRUE(none.Has("[SMTP OUT] Sending mail failed none of the hosts are responding"));
  EXPECT_FALSE(none.Has("[SMTP OUT] Trying next host"));
}

TEST_F(Smtp, ResolverFailuresEndTheDelivery) {
  const ZK_FSPEC location = MailFile(kMessage, 0x600);
  Outcome unknown;
  ASSERT_TRUE(Send(location, &unknown, "ops@nosuch.test", ""));
  ASSERT_TRUE(PumpUntil([&] { return unknown.finished; }));
  EXPECT_EQ(unknown.result, SMTP_RESULT_REFUSED);
  EXPECT_TRUE(unknown.Has("[SMTP OUT] Hostname is not known [nosuch.test]"));

  // A name server that never answers: five tries of the resolver's own
  // time-out, and a delivery that waits through them.
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  Outcome silent;
  ASSERT_TRUE(Send(location, &silent, "ops@silent.test", ""));
  for (size_t attempt = 1; attempt <= SMTP_DNS_TRIES; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(PumpUntil([&] { return dns.Count("silent.test MX") >= attempt; }));
    for (int i = 0; i < 100; ++i) Pass();
    EXPECT_FALSE(silent.finished) << "a delivery still resolving ended";
    ASSERT_NE(gSMTPCLS, nullptr);
    EXPECT_EQ(gSMTPCLS->state, SMTP_ST_RESOLVING);
    PLAT_CLOCK_FAKE_ADVANCE(121ull * 1000000);
    ASSERT_TRUE(PumpUntil([&] {
      size_t retries = 0;
      for (const auto& e : silent.events) retries += e.text == "[SMTP OUT] DNS Timeout, retrying";
      return retries >= attempt || silent.finished;
    }));
  }
  EXPECT_TRUE(silent.finished);
  EXPECT_EQ(silent.result, SMTP_RESULT_NOT_NOW);
  EXPECT_EQ(silent.events.back().text, "[SMTP OUT] DNS Timeout after retrying a few times");
  size_t retries = 0;
  for (const auto& e : silent.events) retries += e.text == "[SMTP OUT] DNS Timeout, retrying";
  EXPECT_EQ(retries, SMTP_DNS_TRIES - 1u);
}

TEST_F(Smtp, AMailFileThatDoesNotOpenStartsNothing) {
  ZK_FSPEC location = folder;
  Set(location.name, "00000999");
  Outcome o;
  EXPECT_FALSE(Send(location, &o, "ops@studio.test", "127.0.0.1"));
  EXPECT_EQ(gSMTPCLS, nullptr);
  EXPECT_EQ(gSMTPCLS_IDLE, 0u);
  EXPECT_TRUE(o.events.empty());
}

}  // namespace
