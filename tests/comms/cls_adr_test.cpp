// Address records: defaults, comparison, display texts, IPv4 texts, byte
// order and the favourites block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "comms/cls/cls.h"

namespace {

// Strings here carry their length in byte 0 and their characters from byte 1, so the text is built
// from that count and needs no terminator.
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The slot's capacity is not checked here: the caller must pass text that fits the field, and at
// most 255 characters, as the length is one byte. Bytes behind the new text keep their old
// contents.
void Set(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// Starts from the defaults, so a test states just the fields it is about. An address left at 0
// counts as not given: the display text leaves out a second address of 0.
CLS_ADR Tcp(const std::string& host, u16 port, u32 ip0 = 0, u32 ip1 = 0) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  Set(a.host, host);
  a.port = port;
  a.ip[0] = ip0;
  a.ip[1] = ip1;
  return a;
}

TEST(ClsAdr, FreshRecordIsADummyThatMatchesEveryDummy) {
  CLS_ADR a, b;
  CLS_ADR_INIT(&a);
  CLS_ADR_INIT(&b);
  // The host differs on purpose: two dummies compare as equal whatever else they hold.
  Set(b.host, "elsewhere");
  EXPECT_EQ(S(a.atName), "=");
  EXPECT_EQ(S(a.atZone), "*");
  EXPECT_EQ(a.atRetryCount, 15);
  EXPECT_EQ(a.atRetryInterval, 1);
  EXPECT_EQ(a.transport, CLS_KIND_DUMMY);
  Str255 t;
  CLS_ADR_TO_STRING(&a, t);
  EXPECT_EQ(S(t), "Dummy");
  EXPECT_EQ(CLS_ADR_COMPARE(&a, &b), 1);
}

TEST(ClsAdr, CompareByTransport) {
  CLS_ADR serialA, serialB;
  CLS_ADR_INIT(&serialA);
  serialA.transport = CLS_KIND_SERIAL;
  Set(serialA.serialPort, "ttyS0");
  Set(serialA.phone, "0123");
  serialB = serialA;
  Set(serialB.serialPort, "TTYS0");  // case is ignored
  CLS_ADR serialC = serialA;
  Set(serialC.phone, "0124");
  CLS_ADR other;
  CLS_ADR_INIT(&other);
  other.transport = 7;
  // An exact copy, yet the expected result is 0: a transport the comparison does not know never
  // matches, not even itself.
  CLS_ADR other2 = other;
  struct Case {
    const char* what;
    CLS_ADR a, b;
    u8 same;
  } cases[] = {
      {"different host texts, same addresses and port", Tcp("alpha", 80), Tcp("beta", 80), 1},
      {"different port", Tcp("alpha", 80), Tcp("alpha", 81), 0},
      {"different first address", Tcp("a", 80, 1), Tcp("a", 80, 2), 0},
      {"different second address", Tcp("a", 80, 1, 5), Tcp("a", 80, 1, 6), 0},
      {"serial, port name case", serialA, serialB, 1},
      {"serial, phone", serialA, serialC, 0},
      {"different kinds", Tcp("a", 0), serialA, 0},
      {"unknown kind", other, other2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CLS_ADR_COMPARE(&c.a, &c.b), c.same) << c.what;
}

TEST(ClsAdr, DisplayTexts) {
  CLS_ADR at;
  CLS_ADR_INIT(&at);
  at.transport = CLS_KIND_ADSP;
  Set(at.atName, "Server");
  // The default zone "*" is not displayed; a named zone is added behind an "@".
  CLS_ADR atZone = at;
  Set(atZone.atZone, "Studio");
  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.transport = CLS_KIND_SERIAL;
  Set(serial.serialPort, "Modem");
  CLS_ADR dialled = serial;
  Set(dialled.phone, "0800");
  CLS_ADR none;
  CLS_ADR_INIT(&none);
  // Has to be set by hand, because a fresh record is of the dummy kind and would show "Dummy"
  // instead of "empty".
  none.transport = 0;
  struct Case {
    CLS_ADR adr;
    const char* text;
  } cases[] = {
      {Tcp("playout", 40000), "playout:40000 (TCP/IP)"},
      {Tcp("playout", 1, 0x0A000001), "playout:1 (TCP/IP)"},  // the first address is not shown
      {Tcp("playout", 1, 0x0A000001, 0xC0A80102), "playout:1 ,192.168.1.2 (TCP/IP)"},
      {at, "Server (AppleTalk)"},
      {atZone, "Server@Studio (AppleTalk)"},
      {serial, "Modem (Serial)"},
      {dialled, "Modem@0800 (Serial)"},
      {none, "empty"},
  };
  for (const Case& c : cases) {
    Str255 t;
    CLS_ADR_TO_STRING(&c.adr, t);
    EXPECT_EQ(S(t), c.text);
  }
}

TEST(ClsAdr, TelephoneNumberStopsBeforeTheOptionByte) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_SERIAL;
  Set(a.serialPort, "P");
  Set(a.phone, std::string(31, '1'));
  a.option = 1;
  // The option byte directly follows the telephone number: phone[31] lies at offset 452, so a 32nd
  // character would be read from offset 453.
  EXPECT_EQ(reinterpret_cast<u8*>(&a)[453], 1);
  EXPECT_EQ(a.phone[31], '1');  // the 31st character is the last one before 453
  // A stored record whose length byte claims 32 characters shows 31.
  a.phone[0] = 32;
  Str255 t;
  // The clamp has not run yet, so the display text has to limit the length itself. Without that,
  // the option byte 1 would appear as a 32nd character.
  CLS_ADR_TO_STRING(&a, t);
  EXPECT_EQ(S(t), "P@" + std::string(31, '1') + " (Serial)");
  CLS_ADR_CLAMP(&a);
  EXPECT_EQ(a.phone[0], 31);
}

TEST(ClsAdr, Ipv4Texts) {
  struct Case {
    const char* text;
    u8 real;
    u32 ip;
  } cases[] = {
      {"10.0.0.1", 1, 0x0A000001},
      {"192.168.1.255", 1, 0xC0A801FF},
      {"10..0.1", 1, 0x0A000001},  // an empty part counts 0
      {"1.2.3", 1, 0x01020300},
      {"10.0.a.1", 0, 0},
      {"", 0, 0},
      {"1.2.3.4.5", 1, 0},  // a fifth part
      {"256.1.1.1", 1, 0},  // would spill into the next octet
      {"1.2.3.9999999999", 1, 0},
  };
  for (const Case& c : cases) {
    PStr t(c.text);
    EXPECT_EQ(CLS_IS_REAL_IP(t), c.real) << c.text;
    EXPECT_EQ(CLS_IPS2IP(t), c.ip) << c.text;
  }
  Str255 back;
  CLS_IP2IPS(0x0A000001, back);
  EXPECT_EQ(S(back), "10.0.0.1");
  CLS_IP2IPS(0xFFFFFFFF, back);
  EXPECT_EQ(S(back), "255.255.255.255");
}

TEST(ClsAdr, SwixelTurnsTheNumbersOnly) {
  CLS_ADR a = Tcp("h", 0x1234, 0x0A000001, 0x01020304);
  CLS_ADR b = a;
  // Puts the numbers in big-endian order in place: port 0x1234 must then lie in memory as 0x12,
  // 0x34. Texts are left alone.
  CLS_ADR_SWIXEL(&b);
  const u8* p = reinterpret_cast<const u8*>(&b);
  EXPECT_EQ(p[172], 0x12);
  EXPECT_EQ(p[173], 0x34);
  EXPECT_EQ(p[240], 0x0A);
  EXPECT_EQ(p[243], 0x01);
  EXPECT_EQ(p[454], 0x00);
  EXPECT_EQ(p[455], 0x02);
  EXPECT_EQ(p[100], 0x00);
  EXPECT_EQ(p[101], 15);
  EXPECT_EQ(S(b.host), "h");
  // The exchange is its own inverse, so the same call turns a record back, and the whole record
  // must match the original byte for byte.
  CLS_ADR_SWIXEL(&b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(ClsAdr, FavouritesBlock) {
  std::vector<CLS_ADR> list = {Tcp("one", 1), Tcp("two", 2)};
  std::vector<u8> bytes;
  CLS_FAV_ENCODE(list, &bytes);
  // A 12-byte header precedes the records, 456 bytes each: 12 + 2 * 456 = 924.
  ASSERT_EQ(bytes.size(), 12u + 2 * 456);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ADDR");
  EXPECT_EQ(bytes[6], 0x01);  // 456 = 0x1C8, big-endian
  EXPECT_EQ(bytes[7], 0xC8);
  EXPECT_EQ(bytes[11], 2);
  auto back = CLS_FAV_DECODE(bytes.data(), bytes.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::memcmp(back.data(), list.data(), 2 * 456), 0);

  // Each row overwrites the byte at `at` with `value`, then drops `cut` bytes from the end. The
  // last row writes the 'A' that is already there, so it tests the cut alone.
  struct Bad {
    const char* what;
    size_t at;
    u8 value;
    size_t cut;
  } bad[] = {
      {"another tag", 0, 'B', 0},
      {"another element size", 7, 0xC9, 0},
      {"no records", 11, 0, 0},
      {"more records than bytes", 11, 3, 0},
      {"cut short", 0, 'A', 100},
  };
  // Every round damages a fresh copy. A count of 3 would need 12 + 3 * 456 = 1380 bytes where 924
  // exist. The block cut to 824 bytes still holds a complete first record, but the result is
  // empty: a list is taken whole or not at all.
  for (const Bad& b : bad) {
    std::vector<u8> copy = bytes;
    copy[b.at] = b.value;
    copy.resize(copy.size() - b.cut);
    EXPECT_TRUE(CLS_FAV_DECODE(copy.data(), copy.size()).empty()) << b.what;
  }
}

// The values depend on the machine running the test, so lengths and agreement between results are
// checked, not fixed texts.
TEST(ClsAdr, HostValues) {
  ASSERT_EQ(CLS_INIT(), 1);
  Str63 name;
  CLS_GET_MACHINE_NAME(name);
  EXPECT_GT(name[0], 0);
  EXPECT_LE(name[0], 62);
  CLS_GET_USER_NAME(name);
  EXPECT_LE(name[0], 62);
  Str63 hex;
  const u32 hw = CLS_GET_HARDWARE_ADR(hex);
  char expect[16];
  // The text form is the same number as at least eight lowercase hex digits, padded with zeros.
  std::snprintf(expect, sizeof expect, "%08x", hw);
  EXPECT_EQ(S(hex), expect);
  // Without TCP/IP there is neither an address nor a hardware address.
  gCLSDATA->tcpAvailable = 0;
  EXPECT_EQ(CLS_GET_HARDWARE_ADR(nullptr), 0u);
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(nullptr, nullptr), 0u);
  // The flag sits in shared data that outlives this test, so it is switched back on.
  gCLSDATA->tcpAvailable = 1;
}

}  // namespace

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "support/tempdir.h"

namespace {

TEST(ClsAdr, AddressBookFile) {
  zktest::TempDir dir;
  // The settings folder is derived from the global `ap`, so its flags and home path are saved here
  // and put back at the end.
  const u32 savedFlags = ap.flags;
  char savedHome[sizeof ap.homePath];
  std::memcpy(savedHome, ap.homePath, sizeof savedHome);
  ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
  std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
  Set(ap.appName, "Book");
  EXPECT_EQ(CLS_FAV_READ(), nullptr);  // no file yet

  // The write gets no count: the number of records follows from the size of the memory block, so
  // the list must be a block of its own from MEM_NEW_PTR.
  CLS_ADR* rows = static_cast<CLS_ADR*>(MEM_NEW_PTR(2 * sizeof(CLS_ADR), 0));
  rows[0] = Tcp("studio", 4000);
  rows[1] = Tcp("gallery", 4001);
  ASSERT_EQ(CLS_FAV_WRITE(rows), 1);
  const auto file = dir.path() / "Book Settings" / "Address Book";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 12u + 2 * 456);
  void* back = CLS_FAV_READ();
  ASSERT_TRUE(back);
  // The reader's result carries its length the same way: 912 bytes mean two records. The caller
  // disposes of the block.
  EXPECT_EQ(MEM_GET_SIZE_PTR(back), 2u * 456);
  EXPECT_EQ(std::memcmp(back, rows, 2 * 456), 0);
  MEM_DISPOSE_PTR(&back);

  // Another element size reads as no list; writing replaces the file.
  {
    // Opening for both reading and writing keeps the existing contents. Byte 7 is the low byte of
    // the element size, so 0xC8 to 0xC9 turns 456 into 457. The inner scope closes the stream, so
    // the change is in the file before it is read.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(7);
    f.put(char(0xC9));
  }
  EXPECT_EQ(CLS_FAV_READ(), nullptr);
  // Shrinking the block to one record is what shortens the list. The file must then be 468 bytes,
  // with nothing left of the former 924.
  MEM_SET_SIZE_PTR(&rows, sizeof(CLS_ADR));
  ASSERT_EQ(CLS_FAV_WRITE(rows), 1);
  EXPECT_EQ(std::filesystem::file_size(file), 12u + 456);
  back = CLS_FAV_READ();
  ASSERT_TRUE(back);
  EXPECT_EQ(MEM_GET_SIZE_PTR(back), 456u);
  MEM_DISPOSE_PTR(&back);
  MEM_DISPOSE_PTR(&rows);
  ap.flags = savedFlags;
  std::memcpy(ap.homePath, savedHome, sizeof savedHome);
  ap.appName[0] = 0;
}

}  // namespace
