// The name resolver against a real name server: the independent one in
// tests/peers/dns_server.py, on a UDP socket of 127.0.0.1 that the test
// binds and hands over. Every test points the name services at it before
// anything is resolved, so no question ever leaves this host. Time is faked
// where the resolver counts it (cache days, the request time-out).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cls_support.h"
#include "dns_fixture.h"
#include "comms/cls/dnr.h"
#include "core/mac/mac.h"
#include "platform/clock/clock.h"
#include "platform/dns/dns.h"
#include "platform/loop/loop.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

// The casts to u32 come before the shifts: a u8 would otherwise be promoted to a signed int, which
// 200 << 24 does not fit. The first part lands in the top byte, so IP(127, 0, 0, 1) is 0x7F000001.
constexpr u32 IP(u8 a, u8 b, u8 c, u8 d) { return u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d; }

// The data the name server answers from. The exchangers of mail.test are listed out of preference
// order (20, 10, 30), so an answer in the right order shows that the resolver sorted them. The
// exchanger of long.test has 69 characters in all, but its longest label has 59 and stays within
// the 63 that DNS allows.
const char* kZone = R"({
  "A": {
    "host.dnr.test": ["127.0.0.21"],
    "mail.test": ["127.0.0.30"],
    "relay1.mail.test": ["127.0.0.31"],
    "relay2.mail.test": ["127.0.0.32"],
    "relay3.mail.test": ["127.0.0.33"],
    "plain.test": ["127.0.0.40"],
    "cached.dnr.test": ["127.0.0.51"],
    "many.dnr.test": ["127.0.0.61", "127.0.0.62", "127.0.0.63", "127.0.0.64", "127.0.0.65"],
    "pair.dnr.test": ["127.0.0.71", "127.0.0.72"],
    "an-exchanger-whose-name-runs-on-past-sixty-three-characters.long.test": ["127.0.0.35"]
  },
  "CNAME": {"www.dnr.test": "host.dnr.test"},
  "MX": {"mail.test": [[20, "relay2.mail.test."], [10, "relay1.mail.test."], [30, "relay3.mail.test."]],
         "long.test": [[5, "an-exchanger-whose-name-runs-on-past-sixty-three-characters.long.test"]]},
  "PTR": {"127.0.0.77": "seventy-seven.dnr.test"},
  "SILENT": ["silent.dnr.test"],
  "SERVFAIL": ["broken.dnr.test"]
})";

using zktest::NameServer;

// What Done() records for one request. Its address travels with the request as the reference, so
// it has to stay in place until the answer has come.
struct Answer {
  bool called = false;
  u16 result = 0xFFFF;
  CLS_ADR adr{};
};

// The completion callback of the requests made here. It copies the whole address record, so a test
// can look at the answer after the callback has returned.
void Done(CLS_ADR* adr, u16 result, void* ref) {
  auto* a = static_cast<Answer*>(ref);
  a->called = true;
  a->result = result;
  a->adr = *adr;
}

// Reads a counted string: byte 0 holds the length and the text follows, with no terminator needed.
// The bytes 3, 'a', 'b', 'c' give "abc".
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Writes the counted form that Text() reads. Nothing is checked against the slot, so the text must
// fit it and stay within 255 characters; bytes behind the text keep their old values.
void SetText(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// A request record for a host. The port matters to the resolver: with 25 it looks for mail
// exchangers, while the default 80 asks for the host's own address.
CLS_ADR Tcp(const std::string& host, u16 port = 80) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  SetText(a.host, host);
  a.port = port;
  return a;
}

// Appends the value with its highest byte first, whatever the byte order of the machine: 468
// (0x1D4) goes out as 00 00 01 D4.
void PutU32(std::string* out, u32 v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(char(v >> s));
}

// Gives each test a temporary folder, a name server and a freshly started resolver. A test hands
// in requests with Done() and an Answer, steps the resolver with one of the pump helpers, then
// compares the answer with what the server was asked and what the cache holds.
class DnrTest : public ::testing::Test {
 protected:
  // Declared before dns, which is constructed from it: members are built in the order of
  // declaration and destroyed in reverse.
  zktest::TempDir dir;
  MessageLog messages;
  NameServer dns{dir, kZone};
  // Taken when the fixture is constructed, before SetUp() adds its own flag.
  u32 savedFlags = ap.flags;
  char savedHome[sizeof ap.homePath] = {};
  Str255 savedName = {};

  void SetUp() override {
    // The platform state the user cancel and the wake-ups go through, made
    // before any name-service thread runs (as at start-up).
    ASSERT_TRUE(_Mac_MAKE_STATE());
    // A fatal failure here skips the test body, so no test resolves anything without the local
    // server.
    ASSERT_GT(dns.child, 0);
    PLAT_DNS_SET_SERVER(IP(127, 0, 0, 1), dns.port);
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    // Together with the home path and the application name set below, this puts the settings into
    // the temporary folder, where CacheFile() looks for them.
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    SetText(ap.appName, "Dnr");
    ASSERT_TRUE(CLS_INIT());
    // Set after CLS_INIT(), as the field lies in the layer's shared data. Tests that switch it off
    // see every TCP request fail.
    gCLSDATA->tcpAvailable = 1;
    // Comes last because the resolver reads its cache file when it starts, and the settings path
    // has to be in place by then. The 0 leaves the cache on.
    CLS_DNR_INIT(0);
  }
  void TearDown() override {
    // The resolver goes first, while the server address and the settings path are still those of
    // the test.
    CLS_DNR_KILL();
    PLAT_DNS_SET_SERVER(0, 0);
    // Done here and not at the end of the time-out test, since a failed ASSERT leaves a test early
    // and the fake time would carry over to the next one.
    PLAT_CLOCK_FAKE_OFF();
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
  }

  // The folder name follows from the application name "Dnr" given in SetUp().
  std::filesystem::path CacheFile() const { return dir.path() / "Dnr Settings" / "DNR-Cache.dat"; }

  // Steps the resolver until done() (real time bounds it).
  static bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
    // The limit runs on the steady clock and not on the platform clock, which some tests fake and
    // which may stand still.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      CLS_DNR_IDLE();
      // Leaves the name-service threads and the server process time to work between two steps.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more, so a condition met by the very last step still counts when the time is up.
    return done();
  }
  static bool Pump(const Answer& a, int seconds = 20) {
    return PumpUntil([&] { return a.called; }, seconds);
  }
  // Works on its own copy of the address, so the caller finds the outcome in the returned Answer
  // and not in the record passed in. The pump has to come before the return, because the request
  // carries the address of the local a.
  Answer Resolve(CLS_ADR adr, u8 reverse = 0) {
    Answer a;
    CLS_DNR_RESOLVE_ADRES_CB(&adr, reverse, Done, &a);
    EXPECT_TRUE(Pump(a)) << "no answer for " << Text(adr.host);
    return a;
  }
  // Resolves and tells whether the answer came at once, without a look-up.
  bool AtOnce(CLS_ADR adr, Answer* out) {
    // Two signs are needed for an answer from the cache: the callback ran before the request call
    // returned, and the server's list of questions did not grow.
    const size_t asked = dns.Queries().size();
    Answer a;
    CLS_DNR_RESOLVE_ADRES_CB(&adr, 0, Done, &a);
    // Noted before the pump, which would set a.called for a slow answer as well.
    const bool now = a.called;
    // A request that does need a look-up is still waited for, so out is filled in both cases.
    EXPECT_TRUE(Pump(a));
    *out = a;
    return now && dns.Queries().size() == asked;
  }
  // Drops what the resolver holds in memory and starts it again, so whatever it still knows
  // afterwards was read from the cache file. Pass 1 to start with the cache off.
  void Restart(u8 cacheOff = 0) {
    CLS_DNR_KILL();
    CLS_DNR_INIT(cacheOff);
  }
};

// Runs through the requests that are settled inside the call itself, successes and failures alike,
// then checks that none of them left a trace on the server or in the cache.
TEST_F(DnrTest, AnswersGivenAtOnceNeverReachTheNameServiceOrTheCache) {
  struct Case {
    const char* host;
    u16 transport;
    u8 reverse;
    u8 tcp;
    u16 result;
    u8 resolved;
    const char* name;
    u32 ip;
    const char* ipText;
  };
  const Case cases[] = {
      {"anything", CLS_KIND_SERIAL, 0, 1, 0, 1, "", 0, ""},
      {"localhost", CLS_KIND_TCP, 0, 1, 0, 1, "localhost", IP(127, 0, 0, 1), "127.0.0.1"},
      {"LocalHost", CLS_KIND_TCP, 0, 1, 0, 1, "localhost", IP(127, 0, 0, 1), "127.0.0.1"},
      {"127.0.0.1", CLS_KIND_TCP, 1, 1, 0, 1, "localhost", IP(127, 0, 0, 1), "127.0.0.1"},
      {"10.0.0.1", CLS_KIND_TCP, 0, 1, 0, 1, "10.0.0.1", IP(10, 0, 0, 1), "10.0.0.1"},
      {"10..0.1", CLS_KIND_TCP, 0, 1, 0, 1, "10..0.1", IP(10, 0, 0, 1), "10..0.1"},
      // Digits and dots that make no address are a malformed host text.
      {"1.2.3.4.5", CLS_KIND_TCP, 0, 1, CLS_DNR_BAD_NAME, 0, "", 0, ""},
      {"300.1.1.1", CLS_KIND_TCP, 0, 1, CLS_DNR_BAD_NAME, 0, "", 0, ""},
      // A reverse request needs an IPv4 text, even for the local host.
      {"host.dnr.test", CLS_KIND_TCP, 1, 1, CLS_DNR_FAILED, 0, "", 0, ""},
      {"localhost", CLS_KIND_TCP, 1, 1, CLS_DNR_FAILED, 0, "", 0, ""},
      {"host.dnr.test", CLS_KIND_TCP, 0, 0, CLS_DNR_FAILED, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.reverse ? " reverse" : "") + (c.tcp ? "" : " without TCP/IP"));
    gCLSDATA->tcpAvailable = c.tcp;
    CLS_ADR adr = Tcp(c.host);
    adr.transport = c.transport;
    adr.ip[2] = IP(1, 2, 3, 4);  // left from an earlier resolve
    // Old values are planted in the record to show that a request clears them, also when it fails.
    SetText(adr.resolvedName, "stale.name");
    Answer a;
    // The call returns 1 for the failing cases too; success or failure is told by the result given
    // to the callback.
    EXPECT_EQ(CLS_DNR_RESOLVE_ADRES_CB(&adr, c.reverse, Done, &a), 1);
    // No CLS_DNR_IDLE() has run since the request, so the callback must have been made from within
    // the call.
    ASSERT_TRUE(a.called);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(adr.resolved, c.resolved);
    // The name and address fields are compared for TCP requests with TCP/IP present; for the other
    // cases the table makes no promise about them.
    if (c.transport == CLS_KIND_TCP && c.tcp) {
      EXPECT_EQ(Text(adr.resolvedName), c.name);
      EXPECT_EQ(adr.ip[0], c.ip);
      EXPECT_EQ(adr.ip[2], 0u);
      EXPECT_EQ(Text(adr.ipText[0]), c.ipText);
    }
  }
  gCLSDATA->tcpAvailable = 1;
  // If a request had been queued by mistake, these steps would give it the chance to reach the
  // server before the list of questions is checked.
  for (int i = 0; i < 50; ++i) CLS_DNR_IDLE();
  EXPECT_TRUE(dns.Queries().empty());
  EXPECT_EQ(CLS_DNR_CACHE_COUNT(), 0u);
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
  // The synchronous form answers the same, and 0 without TCP/IP.
  CLS_ADR local = Tcp("localhost");
  EXPECT_EQ(CLS_DNR_RESOLVE_ADRES(&local, 0), 1);
  EXPECT_EQ(local.ip[0], IP(127, 0, 0, 1));
  gCLSDATA->tcpAvailable = 0;
  // The same record resolved a moment ago, so the 0 comes from the missing TCP/IP and not from the
  // host.
  EXPECT_EQ(CLS_DNR_RESOLVE_ADRES(&local, 0), 0);
  gCLSDATA->tcpAvailable = 1;
}

// Ends with the same result as the malformed numeric texts, but from a later step of the resolver
// and not inside the call.
TEST_F(DnrTest, AOneCharacterHostEndsWithBadFormat) {
  Answer a;
  CLS_ADR adr = Tcp("x");
  CLS_DNR_RESOLVE_ADRES_CB(&adr, 0, Done, &a);
  EXPECT_FALSE(a.called);  // queued: the state machine finds it too short
  ASSERT_TRUE(Pump(a));
  EXPECT_EQ(a.result, CLS_DNR_BAD_NAME);
  EXPECT_EQ(a.adr.resolved, 0);
  EXPECT_TRUE(dns.Queries().empty());
}

TEST_F(DnrTest, ANameResolvesToItsCanonicalNameAndIsAnsweredFromTheCacheAfterARestart) {
  Answer a = Resolve(Tcp("www.dnr.test"));
  EXPECT_EQ(a.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(a.adr.resolved, 1);
  EXPECT_EQ(Text(a.adr.resolvedName), "host.dnr.test");
  EXPECT_EQ(a.adr.ip[0], IP(127, 0, 0, 21));
  EXPECT_EQ(Text(a.adr.ipText[0]), "127.0.0.21");
  EXPECT_EQ(a.adr.ip[1], 0u);
  EXPECT_TRUE(dns.Asked("www.dnr.test A"));

  // The file holds one 'CASH' block: big-endian header, the entry as it
  // lies in memory.
  std::ifstream f(CacheFile(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The header is three 32-bit values (tag, entry size, count), which makes 12 bytes; one entry of
  // 468 bytes follows.
  ASSERT_EQ(bytes.size(), 12u + 468u);
  std::string header;
  PutU32(&header, FOURCC("CASH"));
  PutU32(&header, 468);
  PutU32(&header, 1);
  EXPECT_EQ(bytes.substr(0, 12), header);
  CLS_DNR_CACHE_ENTRY entry;
  // Copied out and not read through a cast pointer, as an offset into a string promises no
  // alignment for the entry.
  std::memcpy(&entry, bytes.data() + 12, sizeof entry);
  // The entry keeps the text as it was entered; the canonical name stands beside it in
  // resolvedName.
  EXPECT_EQ(Text(entry.adr.host), "www.dnr.test");
  EXPECT_EQ(entry.adr.ip[0], IP(127, 0, 0, 21));
  EXPECT_EQ(entry.daysToLive, 7u);

  // By the entered text and by the resolved name, now and after a restart.
  for (int restart = 0; restart < 2; ++restart) {
    if (restart) Restart();
    // The upper-case spelling shows that the cache compares names without regard to case.
    for (const char* host : {"WWW.dnr.test", "host.dnr.test"}) {
      SCOPED_TRACE(host);
      Answer b;
      EXPECT_TRUE(AtOnce(Tcp(host), &b));
      EXPECT_EQ(b.adr.ip[0], IP(127, 0, 0, 21));
      EXPECT_EQ(Text(b.adr.resolvedName), "host.dnr.test");
      EXPECT_EQ(b.adr.resolved, 1);
    }
  }
}

// A name with several addresses keeps up to four of them, so a connection
// can go on to the next; the cache gives them back the same.
TEST_F(DnrTest, ANameKeepsUpToFourOfItsAddresses) {
  struct Case {
    const char* host;
    // Which of the addresses are kept is left open: the test asks that they come from this list
    // and that none appears twice. Of the five for many.dnr.test one is dropped.
    std::vector<u32> among;
    size_t kept;
  } cases[] = {
      {"many.dnr.test", {IP(127, 0, 0, 61), IP(127, 0, 0, 62), IP(127, 0, 0, 63), IP(127, 0, 0, 64), IP(127, 0, 0, 65)}, 4},
      {"pair.dnr.test", {IP(127, 0, 0, 71), IP(127, 0, 0, 72)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The first pass asks the server, the second has to find the same set in the cache.
    for (int cached = 0; cached < 2; ++cached) {
      Answer a;
      if (cached) {
        EXPECT_TRUE(AtOnce(Tcp(c.host), &a));
      } else {
        a = Resolve(Tcp(c.host));
      }
      EXPECT_EQ(a.result, CLS_DNR_RESOLVED);
      std::vector<u32> got;
      // A zero marks an unused slot. The texts are later compared by the index in got, which
      // expects the used slots to come first.
      for (u32 ip : a.adr.ip)
        if (ip) got.push_back(ip);
      ASSERT_EQ(got.size(), c.kept);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(std::find(c.among.begin(), c.among.end(), got[i]), c.among.end()) << got[i];
        EXPECT_EQ(std::count(got.begin(), got.end(), got[i]), 1);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", got[i] >> 24, (got[i] >> 16) & 255, (got[i] >> 8) & 255,
                      got[i] & 255);
        EXPECT_EQ(Text(a.adr.ipText[i]), text);
      }
    }
  }
}

TEST_F(DnrTest, FailedLookupsReportTheirResult) {
  struct Case {
    const char* host;
    u8 reverse;
    u16 result;
    const char* name;
  };
  const Case cases[] = {
      {"nosuch.dnr.test", 0, CLS_DNR_UNKNOWN_HOST, ""},
      // A server failure is as passing as a server that does not answer:
      // the caller may try again.
      {"broken.dnr.test", 0, CLS_DNR_TIMEOUT, ""},
      {"bad..name", 0, CLS_DNR_BAD_NAME, ""},
      {"127.0.0.78", 1, CLS_DNR_UNKNOWN_HOST, "unknown.machine.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Emptied for each case, otherwise the line of an earlier failure would satisfy the check at
    // the end of the loop.
    messages.Clear();
    Answer a = Resolve(Tcp(c.host), c.reverse);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.adr.resolved, 0);
    EXPECT_EQ(Text(a.adr.resolvedName), c.name);
    EXPECT_TRUE(messages.Has("[OT DNR]"));
  }
  // Failures are not cached, so a later request for the same name asks again.
  EXPECT_EQ(CLS_DNR_CACHE_COUNT(), 0u);
}

TEST_F(DnrTest, AReverseLookupGivesTheNameAndIsCached) {
  Answer a = Resolve(Tcp("127.0.0.77"), 1);
  EXPECT_EQ(a.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(a.adr.resolved, 1);
  EXPECT_EQ(Text(a.adr.resolvedName), "seventy-seven.dnr.test");
  EXPECT_EQ(a.adr.ip[0], IP(127, 0, 0, 77));
  EXPECT_TRUE(dns.Asked("77.0.0.127.in-addr.arpa PTR"));
  const size_t asked = dns.Queries().size();
  // Written out because AtOnce() makes forward requests; this one has to be reverse to meet the
  // cached entry.
  CLS_ADR again = Tcp("127.0.0.77");
  Answer b;
  CLS_DNR_RESOLVE_ADRES_CB(&again, 1, Done, &b);
  ASSERT_TRUE(b.called);
  EXPECT_EQ(Text(again.resolvedName), "seventy-seven.dnr.test");
  EXPECT_EQ(dns.Queries().size(), asked);
}

// With port 25 the slots hold one address per exchanger, lowest preference number first: 10, 20
// and 30 give .31, .32 and .33. The resolved name is that of the first exchanger.
TEST_F(DnrTest, TheMailPortGetsTheExchangersInPreferenceOrder) {
  Answer a = Resolve(Tcp("mail.test", 25));
  EXPECT_EQ(a.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(a.adr.resolved, 1);
  EXPECT_EQ(Text(a.adr.resolvedName), "relay1.mail.test");
  EXPECT_EQ(a.adr.ip[0], IP(127, 0, 0, 31));
  EXPECT_EQ(a.adr.ip[1], IP(127, 0, 0, 32));
  EXPECT_EQ(a.adr.ip[2], IP(127, 0, 0, 33));
  EXPECT_EQ(a.adr.ip[3], 0u);
  EXPECT_EQ(Text(a.adr.ipText[2]), "127.0.0.33");
  EXPECT_TRUE(dns.Asked("mail.test MX"));
  // The domain's own address is a last resort and is not asked for when exchangers exist.
  EXPECT_FALSE(dns.Asked("mail.test A"));

  // An exchanger is looked up by its whole name, though the record shows
  // only 63 characters of it.
  Answer longName = Resolve(Tcp("long.test", 25));
  EXPECT_EQ(longName.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(longName.adr.ip[0], IP(127, 0, 0, 35));
  // Of the 69 characters the first 63 remain, so the recorded name ends in "characters.lon"
  // although the address belongs to the full name.
  EXPECT_EQ(Text(longName.adr.resolvedName), std::string("an-exchanger-whose-name-runs-on-past-sixty-three-characters.long.test", 63));

  // A domain without exchangers falls back to its own address.
  Answer b = Resolve(Tcp("plain.test", 25));
  EXPECT_EQ(b.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(Text(b.adr.resolvedName), "plain.test");
  EXPECT_EQ(b.adr.ip[0], IP(127, 0, 0, 40));
  EXPECT_EQ(b.adr.ip[1], 0u);
}

// In the zone mail.test has both an address and exchangers. The order matters: the mail answer is
// cached first, so the web request would get the relay if the two kinds were mixed up.
TEST_F(DnrTest, AddressAndMailAnswersAreCachedApart) {
  Answer mail = Resolve(Tcp("mail.test", 25));
  ASSERT_EQ(mail.adr.ip[0], IP(127, 0, 0, 31));
  // Another port wants the host's own address, not the first relay.
  Answer web;
  EXPECT_FALSE(AtOnce(Tcp("mail.test", 80), &web));
  EXPECT_EQ(web.adr.ip[0], IP(127, 0, 0, 30));
  EXPECT_EQ(web.adr.ip[1], 0u);
  EXPECT_EQ(Text(web.adr.resolvedName), "mail.test");
  // Two entries for one host text, one of each kind.
  EXPECT_EQ(CLS_DNR_CACHE_COUNT(), 2u);
  // Both now answer from the cache, each with its own kind.
  Answer again;
  EXPECT_TRUE(AtOnce(Tcp("mail.test", 25), &again));
  EXPECT_EQ(again.adr.ip[0], IP(127, 0, 0, 31));
  EXPECT_EQ(again.adr.ip[2], IP(127, 0, 0, 33));
  // A port not used before still finds the address entry, so what separates the entries is mail or
  // not mail, and not the port number.
  EXPECT_TRUE(AtOnce(Tcp("mail.test", 8080), &again));
  EXPECT_EQ(again.adr.ip[0], IP(127, 0, 0, 30));
}

TEST_F(DnrTest, TheCacheFileIsReadAtStartAndIgnoredWhenMalformed) {
  // Holds the day still, so the entries written below are not too old when they are read.
  FakeClock clock;
  struct Case {
    const char* what;
    // The three header values as written, which may contradict what really follows them.
    u32 tag, size, count;
    size_t entries;  // written after the header
    u8 cacheOff;
    bool answersFromCache;
  };
  // Each row after the first changes one thing from the valid file. In "count beyond the file" the
  // header promises three entries of 468 bytes while one follows.
  const Case cases[] = {
      {"valid", FOURCC("CASH"), 468, 1, 1, 0, true},
      {"other tag", FOURCC("CASX"), 468, 1, 1, 0, false},
      {"other element size", FOURCC("CASH"), 456, 1, 1, 0, false},
      {"no entries", FOURCC("CASH"), 468, 0, 1, 0, false},
      {"count beyond the file", FOURCC("CASH"), 468, 3, 1, 0, false},
      {"cache switched off", FOURCC("CASH"), 468, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLS_DNR_CACHE_ENTRY e{};
    e.adr = Tcp("cached.dnr.test");
    e.adr.resolved = 1;
    SetText(e.adr.resolvedName, "cached.dnr.test");
    e.adr.ip[0] = IP(127, 0, 0, 50);
    SetText(e.adr.ipText[0], "127.0.0.50");
    e.stored = clock.now;
    e.daysToLive = 7;
    std::string file;
    PutU32(&file, c.tag);
    PutU32(&file, c.size);
    PutU32(&file, c.count);
    // Entries are stored as they lie in memory; the header alone has a fixed byte order.
    for (size_t i = 0; i < c.entries; ++i) file.append(reinterpret_cast<const char*>(&e), sizeof e);
    std::filesystem::create_directories(CacheFile().parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Restart() reads it.
    std::ofstream(CacheFile(), std::ios::binary | std::ios::trunc) << file;
    Restart(c.cacheOff);

    Answer a;
    EXPECT_EQ(AtOnce(Tcp("cached.dnr.test"), &a), c.answersFromCache);
    EXPECT_EQ(a.adr.ip[0], c.answersFromCache ? IP(127, 0, 0, 50) : IP(127, 0, 0, 51));
    EXPECT_EQ(a.adr.resolved, 1);
  }
  // With the cache off the look-up wrote nothing.
  std::ifstream f(CacheFile(), std::ios::binary);
  // The last case ran with the cache off, so the file should still be its one hand-written entry.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 12u + 468u);
  EXPECT_EQ(CLS_DNR_CACHE_COUNT(), 0u);
}

// An entry with seven days to live is good while its age is at most 7: stored on day 0, it serves
// on day 7 and not on day 8.
TEST_F(DnrTest, CacheEntriesExpireAfterSevenDays) {
  FakeClock clock;
  const i32 day = clock.now.gdn;
  Answer a = Resolve(Tcp("host.dnr.test"));
  ASSERT_EQ(a.adr.resolved, 1);
  ASSERT_EQ(CLS_DNR_CACHE_COUNT(), 1u);
  Answer b;
  clock.now.gdn = day + 7;
  EXPECT_TRUE(AtOnce(Tcp("host.dnr.test"), &b)) << "still valid on the seventh day";
  // Reads the entry back from the file, so its age has to be counted from the stored day and not
  // from the restart.
  Restart();
  // The day moves on after the restart, so an entry that was still valid when loaded is the one
  // that expires at the look-up.
  clock.now.gdn = day + 8;
  EXPECT_FALSE(AtOnce(Tcp("host.dnr.test"), &b)) << "looked up again on the eighth";
  EXPECT_EQ(b.adr.ip[0], IP(127, 0, 0, 21));
  EXPECT_EQ(CLS_DNR_CACHE_COUNT(), 1u);  // the old entry went, the new one came
  Restart();
  clock.now.gdn = day + 9;
  // The entry is one day old by its new date; counted from the first look-up it would be nine and
  // refused.
  EXPECT_TRUE(AtOnce(Tcp("host.dnr.test"), &b)) << "the new entry counts from its own day";
}

// The second request is queued behind the first, which the server never answers. It may not finish
// before the time-out and has to finish soon after it.
TEST_F(DnrTest, ALookupWithoutAnswerTimesOutAfter120SecondsAndTheQueueMovesOn) {
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  Answer silent, next;
  CLS_ADR s = Tcp("silent.dnr.test"), n = Tcp("host.dnr.test");
  CLS_DNR_RESOLVE_ADRES_CB(&s, 0, Done, &silent);
  CLS_DNR_RESOLVE_ADRES_CB(&n, 0, Done, &next);
  // Time moves only after the question has reached the server, so the look-up is under way when
  // the clock jumps.
  ASSERT_TRUE(PumpUntil([&] { return dns.Asked("silent.dnr.test A"); }));
  // The fake clock advances in microseconds: 119 seconds here is just short of the limit, and two
  // more below make 121.
  PLAT_CLOCK_FAKE_ADVANCE(119ull * 1000000);
  for (int i = 0; i < 20; ++i) CLS_DNR_IDLE();
  EXPECT_FALSE(silent.called);
  EXPECT_FALSE(next.called);
  PLAT_CLOCK_FAKE_ADVANCE(2ull * 1000000);
  for (int i = 0; i < 5 && !silent.called; ++i) CLS_DNR_IDLE();
  ASSERT_TRUE(silent.called);
  EXPECT_EQ(silent.result, CLS_DNR_TIMEOUT);
  EXPECT_EQ(silent.adr.resolved, 0);
  EXPECT_TRUE(messages.Has("[DNR] Timeout after 120 seconds"));
  // The next request does not wait behind the look-up that hangs on.
  ASSERT_TRUE(Pump(next, 4));
  // The wait before this was four real seconds at most, while the fake clock stands still, so no
  // second time-out can have freed the queue.
  EXPECT_EQ(next.result, CLS_DNR_RESOLVED);
  EXPECT_EQ(next.adr.ip[0], IP(127, 0, 0, 21));
}

// The blocking form steps the resolver itself. Giving up ends the wait but not the request, whose
// answer still goes to the cache.
TEST_F(DnrTest, TheSynchronousResolveWaitsAndAUserCancelDetachesIt) {
  CLS_ADR adr = Tcp("www.dnr.test");
  EXPECT_EQ(CLS_DNR_RESOLVE_ADRES(&adr, 0), 1);
  EXPECT_EQ(adr.ip[0], IP(127, 0, 0, 21));
  EXPECT_EQ(Text(adr.resolvedName), "host.dnr.test");

  PLAT_EVENT cancel{};
  cancel.kind = PLAT_EV_KEY_DOWN;
  cancel.charCode = '.';
  cancel.modifiers = PLAT_MOD_COMMAND;
  // Command-period is queued before the call, since nothing else on this thread can run while the
  // call waits.
  PLAT_LOOP_SCRIPT_PUSH(cancel);
  CLS_ADR mail = Tcp("mail.test", 25);
  EXPECT_EQ(CLS_DNR_RESOLVE_ADRES(&mail, 0), 0);
  EXPECT_EQ(mail.resolved, 0);
  ZK_CORE_YIELD_TO_OS();  // the cancel is seen once: later tests start without it
  // The request runs on to its end; the caller's record stays as it was.
  EXPECT_TRUE(PumpUntil([] { return CLS_DNR_CACHE_COUNT() == 2; }));
  EXPECT_EQ(mail.resolved, 0);
  EXPECT_EQ(mail.ip[0], 0u);
}

}  // namespace
