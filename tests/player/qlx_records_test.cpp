// Byte-order conversions of the player records and the handle table.
#include <cstring>
#include <random>
#include <vector>

#include "player/qlx/qlx.h"
#include "qlx_support.h"

namespace {

// Fills records with repeatable pseudo-random bytes, converts them in place and compares the raw
// memory before and after. Swapping bytes is its own inverse, so a second call has to restore the
// first state. Further cases pin down which fields are turned and which stay, and how the payload
// behind a remote action is converted along with its header. The closing cases cover the argument
// size per command and the lookup of handles by kind and generation.
template <class T>
T Random(u32 seed) {
  T r;
  std::mt19937 g(seed);
  auto* p = reinterpret_cast<u8*>(&r);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = u8(g());
  return r;
}

template <class T>
void TwiceIsIdentity(void (*swixel)(T*)) {
  for (u32 seed : {1u, 2u, 3u}) {
    T r = Random<T>(seed), copy = r;
    swixel(&r);
    // Without this check a conversion that does nothing would pass as its own inverse.
    EXPECT_NE(std::memcmp(&r, &copy, sizeof(T)), 0);
    swixel(&r);
    EXPECT_EQ(std::memcmp(&r, &copy, sizeof(T)), 0) << typeid(T).name();
  }
}

TEST(QlxRecords, EverySwapAppliedTwiceIsTheIdentity) {
  TwiceIsIdentity(_QLX_SWIXEL_DEVDESC);
  TwiceIsIdentity(_QLX_SWIXEL_DEVSTATUS);
  TwiceIsIdentity(_QLX_SWIXEL_CLIPSTATUS);
  TwiceIsIdentity(_QLX_SWIXEL_CLIPSPEC);
  TwiceIsIdentity(_QLX_SWIXEL_CLIPSELECTION);
  TwiceIsIdentity(_QLX_SWIXEL_TIMED);
  TwiceIsIdentity(_QLX_SWIXEL_PROP);
}

TEST(QlxRecords, StatusSwapTouchesNumbersAndClipRefsButNeverNamesOrTimecodes) {
  DEVSTATUS s = Random<DEVSTATUS>(9), before = s;
  _QLX_SWIXEL_DEVSTATUS(&s);
  EXPECT_EQ(s.id, __builtin_bswap32(before.id));
  EXPECT_EQ(s.playClipCount, __builtin_bswap16(before.playClipCount));
  EXPECT_EQ(s.position, before.position);
  EXPECT_EQ(s.out, before.out);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s.playClips[i].ref, __builtin_bswap32(before.playClips[i].ref));
    EXPECT_EQ(std::memcmp(s.playClips[i].name, before.playClips[i].name, 64), 0);
    EXPECT_EQ(s.playClips[i].in, before.playClips[i].in);
  }
  EXPECT_EQ(s.recordClip.ref, __builtin_bswap32(before.recordClip.ref));
}

TEST(QlxRecords, BigEndianSetupIsRecognisedByItsTypeAndConverted) {
  DEVSETUP s = qlxtest::Unit(30, 7, "Soup");
  s.flags = 0x14;
  DEVSETUP wire = s;
  _QLX_SWIXEL_DEVSETUP(&wire);
  // 30 is 0x001E; with its two bytes exchanged it reads 0x1E00, which is 7680. The second call has
  // to know the record by that value.
  EXPECT_EQ(wire.type, 7680);
  EXPECT_EQ(std::memcmp(wire.name, s.name, 64), 0);
  EXPECT_EQ(std::memcmp(wire.driver, s.driver, sizeof s.driver), 0);
  _QLX_SWIXEL_DEVSETUP(&wire);
  EXPECT_EQ(std::memcmp(&wire, &s, sizeof s), 0);

  // Type 13 converts its remote device id, type 6 its u16 at 458.
  DEVSETUP alias = qlxtest::Unit(13, 2, "Alias");
  u32 remote = 0x01020304;
  std::memcpy(alias.driver + 456, &remote, 4);
  _QLX_SWIXEL_DEVSETUP(&alias);
  std::memcpy(&remote, alias.driver + 456, 4);
  EXPECT_EQ(remote, 0x04030201u);
  _QLX_SWIXEL_DEVSETUP(&alias);
  EXPECT_EQ(alias.type, 13);
}

TEST(QlxRecords, RemoteActionConvertsItsArgumentExactlyOnce) {
  // The argument has to lie directly behind the header, since the conversion is handed no other
  // pointer to it.
  struct {
    RMTACTION h;
    f32 speed;
    u32 spare;
  } m{};
  m.h.command = QLX_CMD_PLAY;
  m.h.device = 5;
  m.h.argSize = 4;
  m.h.whenLatency = 40;
  m.h.whenTime = SMPTE_MAKE(10, 0, 0, 0);
  m.speed = 1.5f;
  auto before = m;
  _QLX_SWIXEL_RMTACTION(&m.h, 0);
  u32 bits;
  // 1.5f is 0x3FC00000 and must come out as 0x0000C03F, so the bits are compared as integers, not
  // as floats.
  std::memcpy(&bits, &m.speed, 4);
  u32 orig;
  std::memcpy(&orig, &before.speed, 4);
  EXPECT_EQ(bits, __builtin_bswap32(orig));
  EXPECT_EQ(m.h.command, 0x0500);
  EXPECT_EQ(m.h.argSize, 0x04000000u);
  EXPECT_EQ(m.h.whenLatency, 40u);  // the sender's own order
  EXPECT_EQ(m.h.whenTime, before.h.whenTime);
  // Now the header comes in swapped, with a size that reads 0x04000000, yet the four argument
  // bytes must still be found and turned back.
  _QLX_SWIXEL_RMTACTION(&m.h, 0);
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
}

// Every completion that answers with clip records (recording on and off,
// closing a recording, the clip list) converts them per entry.
TEST(QlxRecords, CompletionClipRecordsAreConvertedPerEntry) {
  for (u16 command : {QLX_CMD_RECORD_ON, QLX_CMD_RECORD_OFF, QLX_CMD_CLOSE_RECORD, QLX_CMD_CLIPLIST}) {
    SCOPED_TRACE(command);
    std::vector<u8> buf(sizeof(RMTACTION) + 2 * sizeof(CLIPSPEC));
    auto* h = reinterpret_cast<RMTACTION*>(buf.data());
    h->command = command;
    h->argSize = 2 * sizeof(CLIPSPEC);
    auto* records = reinterpret_cast<CLIPSPEC*>(buf.data() + sizeof(RMTACTION));
    records[0].flags = 1;
    records[1].flags = 2;
    _QLX_SWIXEL_RMTACTION(h, 1);
    EXPECT_EQ(records[0].flags, 0x01000000u);
    // argSize spans two records, so a conversion that stopped after the first would fail here.
    EXPECT_EQ(records[1].flags, 0x02000000u);
    _QLX_SWIXEL_RMTACTION(h, 1);
    EXPECT_EQ(records[1].flags, 2u);
  }
}

TEST(QlxRecords, ArgumentSizesPerCommand) {
  // A length byte and three characters; command 24 has to count both, 1 + 3 = 4.
  u8 text[] = {3, 'a', 'b', 'c'};
  CLIPSPEC c{};
  struct Case { u16 command; const void* arg; u32 size; } cases[] = {
      {1, &c, 856}, {5, &c, 4}, {10, &c, 2}, {11, &c, 20}, {13, &c, 28}, {24, text, 4}, {25, &c, 8},
      {31, &c, 1712}, {7, &c, 0}, {5, nullptr, 0}};
  // Each call offers 1712 as the last parameter, but in this table command 31 alone returns it. A
  // null argument gives 0.
  for (auto& k : cases) EXPECT_EQ(_QLX_DEV_ACTIONCONTEXTSIZE(k.command, k.arg, 1712), k.size) << k.command;
}

TEST(QlxHandles, StaleForgedAndWrongKindHandlesFindNothing) {
  int a = 1, b = 2;
  u32 ha = QLX_HANDLE_NEW(&a, QLX_HK_WINDOW);
  ASSERT_NE(ha, 0u);
  EXPECT_EQ(QLX_HANDLE_GET(ha, QLX_HK_WINDOW), &a);
  EXPECT_EQ(QLX_HANDLE_GET(ha, QLX_HK_MEMBUF), nullptr);
  QLX_HANDLE_FREE(ha);
  EXPECT_EQ(QLX_HANDLE_GET(ha, QLX_HK_WINDOW), nullptr);
  // The slot is reused under a new generation: the old handle stays dead.
  u32 hb = QLX_HANDLE_NEW(&b, QLX_HK_WINDOW);
  EXPECT_NE(hb, ha);
  EXPECT_EQ(QLX_HANDLE_GET(ha, QLX_HK_WINDOW), nullptr);
  EXPECT_EQ(QLX_HANDLE_GET(hb, QLX_HK_WINDOW), &b);
  // Zero, all ones, a neighbouring value and a live handle with bit 16 flipped must all miss while
  // hb is still valid.
  for (u32 forged : {0u, 0xFFFFFFFFu, hb + 1, hb ^ 0x10000u}) EXPECT_EQ(QLX_HANDLE_GET(forged, QLX_HK_WINDOW), nullptr);
  QLX_HANDLE_FREE(hb);
  QLX_HANDLE_FREE(hb);  // twice is harmless
  // A null pointer gets no handle, which is reported as 0, a value that the lookup above also
  // rejects.
  EXPECT_EQ(QLX_HANDLE_NEW(nullptr, QLX_HK_WINDOW), 0u);
}

}  // namespace
