// The command set's data forms, read and written on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"

namespace {

// The length is given rather than found, so zero bytes inside a field stay in the string and count
// in a comparison.
std::string S(const u8* p, u32 n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Reads a counted string: the first byte is the length and the text starts behind it.
std::string P(const u8* p) { return S(p + 1, p[0]); }

TEST(VdcpCmdSet, TimesAreBcdFramesFirst) {
  struct Case {
    SMPTERec t;
    u8 bytes[4];
  } cases[] = {
      {SMPTE_MAKE(23, 59, 59, 24), {0x24, 0x59, 0x59, 0x23}},
      {SMPTE_MAKE(23, 0, 0, 0), {0x00, 0x00, 0x00, 0x23}},
      {SMPTE_MAKE(10, 20, 30, 12), {0x12, 0x30, 0x20, 0x10}},
  };
  // One row serves both directions, so writing and reading have to be exact inverses of each
  // other.
  for (const Case& c : cases) {
    u8 out[4];
    VDCP_TIME_PUT(out, c.t);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 4));
    EXPECT_EQ(VDCP_TIME_GET(c.bytes, 4, 0), c.t);
  }
  // Bytes that did not arrive read as 0: a time cut after its seconds.
  const u8 cut[] = {0x24, 0x59, 0x59, 0x23};
  // With two bytes received, 24 and 59 give the frames and the seconds, while minutes and hours
  // stay 0 although their bytes are in the buffer.
  EXPECT_EQ(VDCP_TIME_GET(cut, 2, 0), SMPTE_MAKE(0, 0, 59, 24));
  // Reading starts at offset 4, where the four received bytes end, so nothing is left to read.
  EXPECT_EQ(VDCP_TIME_GET(cut, 4, 4), 0u);
}

// The fixed form is padded with spaces or cut to 8 bytes; the variable form is a length byte and
// the text, so an empty id still takes one byte.
TEST(VdcpCmdSet, IdsInBothForms) {
  struct Case {
    const char* id;
    u8 variable;
    const char* wire;
    u32 size;
  } cases[] = {
      {"AB", 0, "AB      ", 8},
      {"ABCDEFGHIJ", 0, "ABCDEFGH", 8},
      {"AB", 1, "\x02" "AB", 3},
      {"", 1, "\x00", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Str255 id;
    STR_C2P(c.id, id);
    u8 out[80];
    ASSERT_EQ(VDCP_ID_PUT(out, id, c.variable), c.size);
    EXPECT_EQ(S(out, c.size), std::string(c.wire, c.size));
  }
}

TEST(VdcpCmdSet, ReceivedIdsStayInsideTheReceivedBytes) {
  struct Case {
    std::string data;
    u32 count;
    u8 variable;
    std::string id;
    // The offset behind the field follows from the form or the length byte, not from what arrived:
    // 0x32 is 50, so 1 + 50 = 51 even with 4 bytes received.
    u32 after;
  } cases[] = {
      {"SPOT01  ", 8, 0, "SPOT01", 8},
      {std::string("SPOT\0\0\0\0", 8), 8, 0, "SPOT", 8},
      {"SPOT01XYZ", 5, 0, "SPOT0", 8},          // a short command: only what came
      {"\x03" "abcdef", 7, 1, "abc", 4},
      {"\x32" "abc", 4, 1, "abc", 51},           // a length byte past the data
      {"", 0, 1, "", 1},
      {std::string(1, char(70)) + std::string(70, 'x'), 71, 1, std::string(63, 'x'), 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Bytes past the count are really there in the "SPOT01XYZ" row, so a read beyond the count
    // would show up in the id.
    u8 buf[300] = {};
    std::memcpy(buf, c.data.data(), c.data.size());
    Str255 id;
    EXPECT_EQ(VDCP_ID_GET(buf, c.count, 0, id, c.variable), c.after);
    EXPECT_EQ(P(id), c.id);
  }
}

TEST(VdcpCmdSet, SpeedsAndJogs) {
  struct Speed {
    u8 b[3];
    // The bytes are most significant first: 00 80 00 reads as 0x8000.
    i32 v;
  } speeds[] = {
      {{0x01, 0x00, 0x00}, VDCP_SPEED_NORMAL},
      {{0xFF, 0x00, 0x00}, VDCP_SPEED_REVERSE},
      {{0x00, 0x80, 0x00}, 0x8000},  // half speed forward
      {{0x28, 0x00, 0x00}, VDCP_SPEED_FFD},
      {{0xD8, 0x00, 0x00}, VDCP_SPEED_REWIND},
  };
  for (const Speed& s : speeds) {
    EXPECT_EQ(VDCP_SPEED_GET(s.b, 3), s.v);
    u8 out[3];
    VDCP_SPEED_PUT(out, s.v);
    EXPECT_EQ(0, std::memcmp(out, s.b, 3));
  }
  const u8 one[] = {0xFE}, four[] = {0x00, 0x01, 0xFF, 0xFE};
  // A single byte is sign-extended: 0xFE is -2.
  EXPECT_EQ(VDCP_JOG_GET(one, 1), -2);
  EXPECT_EQ(VDCP_JOG_GET(four, 4), -2);  // the low 16 bits
  EXPECT_EQ(VDCP_JOG_GET(four, 0), 0);
}

TEST(VdcpCmdSet, ListEntries) {
  Str255 id;
  STR_C2P("CLIP1", id);
  u8 out[80];
  // The write is an argument of S, so the buffer is filled before S reads it. The literals are
  // split because the C of CLIP1 would otherwise count as a hex digit of the escape.
  EXPECT_EQ(S(out, VDCP_LIST_ENTRY_PUT(out, 2, id, 0)), std::string("\x00\x02" "CLIP1   ", 10));
  EXPECT_EQ(S(out, VDCP_LIST_ENTRY_PUT(out, 0, id, 1)), std::string("\x00\x00\x05" "CLIP1", 8));
  EXPECT_EQ(S(out, VDCP_LIST_ENTRY_PUT(out, 0, nullptr, 0)), std::string("\x00\x00", 2));
  EXPECT_EQ(S(out, VDCP_LIST_ENTRY_PUT(out, 0, nullptr, 1)), std::string("\x00\x00\x00", 3));
}

TEST(VdcpPrefs, Defaults) {
  VDCP_PREFS p;
  // Filling with a nonzero pattern first makes a field that the defaults do not set stand out.
  std::memset(&p, 0xAB, sizeof p);
  VDCP_INIT_PREFS(&p);
  EXPECT_EQ(p.adr.transport, CLS_KIND_DUMMY);
  EXPECT_EQ(p.maxShuttle, 75.0f);
  EXPECT_EQ(p.playLatency, 40);
  EXPECT_EQ(p.cuedLatency, 40);
  EXPECT_EQ(p.playPort, 1);
  EXPECT_EQ(p.recordPort, 0);
  EXPECT_EQ(p.emuOptions, 0);
  EXPECT_EQ(p.watchUrl[0] | p.backupUrl[0] | p.recordUrl[0], 0);
  EXPECT_EQ(p.pad1482[0] | p.pad1485[0], 0);
}

}  // namespace
