// The packet format on the sending side: split and compression, the queue's
// replace and front rules, 'PCKS' encapsulation and the header bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comms/cls/cls.h"

namespace {

// Builds packets in memory and checks their headers, payload bytes and queue order. Each packet
// carries a 44-byte header, and the largest size passed in includes it, so most expected numbers
// come from that size less 44. Tests where coding flags or a pipe's own size limit matter create a
// DummyPipe, which makes a pipe in a list of its own and kills it through the same list at scope
// end. The others pass a null pipe and get plain packets. Messages enter a queue through
// CLS_PAD_MAKE or its extended form, and CLS_PAD_ENCAPSULATE then takes small ones out and joins
// them.
struct DummyPipe {
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = nullptr;
  DummyPipe() { pipe = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, nullptr, nullptr, 0, 0); }
  ~DummyPipe() { CLS_PIPE_KILL(pipe, &list); }
};

// The fixed seed gives the same bytes on every run. They hold too little repetition for either
// packing method to shorten them, which the incompressible cases need.
std::vector<u8> Random(size_t n, u32 seed = 7) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = u8(rng());
  return v;
}

// Repeats a 29-character line. It has few distinct characters but no run longer than two, so it
// suits Huffman coding and not run-length coding.
std::vector<u8> Text(size_t n) {
  const std::string line = "CUE 01:00:00:00 PLAY clip A; ";
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(line[i % line.size()]);
  return v;
}

// Payload sizes follow from the largest size less the header: 8192 - 44 = 8148, so 8192 bytes
// split into 8148 and 44. A largest size of 45 leaves one byte per packet, and 0 gives 65536 - 44
// = 65492. When packing does not shorten a message, it goes out plain with neither packing flag
// set.
TEST(ClsPad, SplitAndCompressionTable) {
  struct Case {
    const char* what;
    std::vector<u8> data;
    u16 largest;
    u32 compression;  // pipe's message compression value
    bool scramble;
    std::vector<u32> sizes;  // payload sizes; empty: only the flags are checked
    // Every packet of the message must carry all of flagsSet and none of flagsClear.
    u32 flagsSet, flagsClear;
  } cases[] = {
      {"8192 bytes at 8192", Random(8192), 8192, 0, false, {8148, 44}, 0, CLS_PF_RLE | CLS_PF_HUFFMAN},
      {"size 0", {}, 8192, 0, false, {0}, CLS_PF_EMPTY, 0},
      {"exactly one payload", Random(8148), 8192, 0, false, {8148}, 0, CLS_PF_EMPTY},
      {"dummy's 0 leaves 65492", Random(70000), 0, 0, false, {65492, 4508}, 0, 0},
      {"incompressible, Huffman", Random(4000), 8192, 2, false, {4000}, 0, CLS_PF_RLE | CLS_PF_HUFFMAN},
      {"incompressible, run-length", Random(4000), 8192, 1, false, {4000}, 0, CLS_PF_RLE | CLS_PF_HUFFMAN},
      {"runs, run-length", std::vector<u8>(20000, 0x20), 8192, 1, false, {}, CLS_PF_RLE, CLS_PF_HUFFMAN},
      {"text, Huffman", Text(1000), 8192, 2, false, {}, CLS_PF_HUFFMAN, CLS_PF_RLE},
      {"too small to pack", Text(10), 8192, 1, false, {10}, 0, CLS_PF_RLE},
      {"scrambled", Text(100), 8192, 0, true, {100}, CLS_PF_SCRAMBLED, 0},
      {"smallest packet", Random(3), 45, 0, false, {1, 1, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh pipe for each case keeps the flags of one row from leaking into the next.
    DummyPipe d;
    // The compression value sits in the pipe's flags from bit 12 up: 1 (run-length) becomes 0x1000
    // and 2 (Huffman) becomes 0x2000.
    d.pipe->flags |= c.compression << 12;
    if (c.scramble) d.pipe->flags |= CLS_PIPE_F_MSG_SCRAMBLE;
    CLS_PACK_QUEUE q;
    ASSERT_EQ(CLS_PAD_MAKE(&q, d.pipe, c.data.data(), u32(c.data.size()), FOURCC("test"), c.largest, 0), 1) << c.what;
    if (!c.sizes.empty()) {
      ASSERT_EQ(q.size(), c.sizes.size()) << c.what;
    }
    u32 index = 1, total = 0;
    for (auto& p : q) {
      EXPECT_EQ(p->h.magic, CLS_PACK_MAGIC);
      EXPECT_EQ(p->h.type, FOURCC("test"));
      EXPECT_EQ(p->h.index, index) << c.what;
      EXPECT_EQ(p->h.count, q.size()) << c.what;
      if (!c.sizes.empty()) {
        EXPECT_EQ(p->h.size, c.sizes[index - 1]) << c.what;
      }
      EXPECT_EQ(p->h.flags & c.flagsSet, c.flagsSet) << c.what;
      EXPECT_EQ(p->h.flags & c.flagsClear, 0u) << c.what;
      total += p->h.size;
      ++index;
    }
    // The total counts payload bytes as queued, after packing, and not the caller's size. That is
    // why the check below can expect it to be smaller than the data when a packing flag is set.
    EXPECT_EQ(q.front()->h.total, total) << c.what;
    if (c.flagsSet & (CLS_PF_RLE | CLS_PF_HUFFMAN)) {
      EXPECT_LT(total, c.data.size()) << c.what;
    }
    // Only plain payloads can be joined and compared with the source directly. Packed or scrambled
    // bytes differ from it, and an empty message has nothing to compare.
    if (c.sizes.size() && !(c.flagsSet & (CLS_PF_SCRAMBLED)) && !c.compression && total) {
      std::vector<u8> joined;
      for (auto& p : q) joined.insert(joined.end(), p->payload.begin(), p->payload.end());
      EXPECT_EQ(joined, c.data) << c.what;
    }
  }
}

// Size 0 decides that a message is empty, whether or not the data pointer is null. It still takes
// one packet, numbered 1 of 1, so the receiver gets the type.
TEST(ClsPad, EmptyMessageWithOrWithoutData) {
  CLS_PACK_QUEUE q;
  u8 byte = 1;
  CLS_PAD_MAKE(&q, nullptr, &byte, 0, FOURCC("aaaa"), 8192, 0);
  CLS_PAD_MAKE(&q, nullptr, nullptr, 0, FOURCC("bbbb"), 8192, 1);
  ASSERT_EQ(q.size(), 2u);
  for (auto& p : q) {
    EXPECT_EQ(p->h.flags & CLS_PF_EMPTY, CLS_PF_EMPTY);
    EXPECT_EQ(p->h.size, 0u);
    EXPECT_EQ(p->h.total, 0u);
    EXPECT_EQ(p->h.count, 1u);
    EXPECT_EQ(p->h.index, 1u);
  }
  // The last argument of 1 on the second message adds CLS_PF_CALLER and no other flag.
  EXPECT_EQ(q.back()->h.flags, CLS_PF_EMPTY | CLS_PF_CALLER);
}

// Nonzero allows the replacement. Both payloads must hold at least one byte, since the first is
// read unchecked.
u8 AllowIfFirstByteEqual(u32, const void* queued, const void* fresh) {
  return *static_cast<const u8*>(queued) == *static_cast<const u8*>(fresh);
}

// With the replace argument at 1, a queued message of the same type and size gets the new payload
// instead of a second entry, unless a compare callback objects.
TEST(ClsPad, ReplaceKeepsTheNewerPayload) {
  CLS_PACK_QUEUE q;
  const u32 type = FOURCC("stat");
  std::string older = "status 1", newer = "status 2", other = "other  3";
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, older.data(), 8, type, 8192, 0, 0, 1, nullptr);
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, newer.data(), 8, type, 8192, 0, 0, 1, nullptr);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(std::string(q.front()->payload.begin(), q.front()->payload.end()), newer);
  // Another size, or a compare callback that says no, queues a second one.
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, "status 22", 9, type, 8192, 0, 0, 1, nullptr);
  // The sizes match here, but 'o' differs from the 's' of "status 2", so the callback refuses and
  // the message is appended.
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, other.data(), 8, type, 8192, 0, 0, 1, AllowIfFirstByteEqual);
  ASSERT_EQ(q.size(), 3u);
  // Of the three queued, only "status 2" has both 8 bytes and a first byte of 's', so the front
  // entry is the one overwritten.
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, "status 9", 8, type, 8192, 0, 0, 1, AllowIfFirstByteEqual);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(std::string(q.front()->payload.begin(), q.front()->payload.end()), "status 9");
}

// A largest size of 100 leaves 56 bytes per packet, so 300 bytes take six: five of 56 and one of
// 20. Replacing must remove or overwrite all six, since leftovers would mix two messages under one
// type. The "keep" packet has another type and must survive.
TEST(ClsPad, ReplaceOfALongerMessageDropsAllItsPackets) {
  CLS_PACK_QUEUE q;
  auto a = Random(300, 1), b = Random(300, 2);
  CLS_PAD_MAKE(&q, nullptr, "x", 1, FOURCC("keep"), 100, 0);
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, a.data(), 300, FOURCC("long"), 100, 0, 0, 1, nullptr);
  ASSERT_EQ(q.size(), 1u + 6);
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, b.data(), 300, FOURCC("long"), 100, 0, 0, 1, nullptr);
  ASSERT_EQ(q.size(), 1u + 6);
  std::vector<u8> joined;
  for (auto& p : q)
    if (p->h.type == FOURCC("long")) joined.insert(joined.end(), p->payload.begin(), p->payload.end());
  EXPECT_EQ(joined, b);
}

// Type and size match, yet the queued packet is scrambled and the new one plain. Putting plain
// bytes under a header that says scrambled would make the receiver decode them wrongly, so both
// stay queued.
TEST(ClsPad, ReplaceNeverTouchesAPacketCodedAnotherWay) {
  DummyPipe d;
  CLS_PACK_QUEUE q;
  d.pipe->flags |= CLS_PIPE_F_MSG_SCRAMBLE;
  CLS_PAD_MAKE_EXTENDED(&q, d.pipe, "abcdefgh", 8, FOURCC("stat"), 8192, 0, 0, 1, nullptr);
  d.pipe->flags &= ~CLS_PIPE_F_MSG_SCRAMBLE;
  CLS_PAD_MAKE_EXTENDED(&q, d.pipe, "ABCDEFGH", 8, FOURCC("stat"), 8192, 0, 0, 1, nullptr);
  EXPECT_EQ(q.size(), 2u);
}

// A request for the front moves a single-packet message ahead of those waiting. The 200-byte
// message needs four packets (three of 56 and one of 32), so its front request has no effect and
// it is appended in order.
TEST(ClsPad, FrontRuleForSinglePackets) {
  CLS_PACK_QUEUE q;
  auto big = Random(200);
  CLS_PAD_MAKE(&q, nullptr, "a", 1, FOURCC("aaaa"), 100, 0);
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, "b", 1, FOURCC("bbbb"), 100, 0, 1, 0, nullptr);
  CLS_PAD_MAKE_EXTENDED(&q, nullptr, big.data(), 200, FOURCC("cccc"), 100, 0, 1, 0, nullptr);
  std::vector<u32> types;
  for (auto& p : q) types.push_back(p->h.type);
  EXPECT_EQ(types, (std::vector<u32>{FOURCC("bbbb"), FOURCC("aaaa"), FOURCC("cccc"), FOURCC("cccc"),
                                     FOURCC("cccc"), FOURCC("cccc")}));
}

TEST(ClsPad, ThreeSmallMessagesTravelAsOnePcks) {
  CLS_PACK_QUEUE q;
  CLS_PAD_MAKE(&q, nullptr, "one", 3, FOURCC("msg1"), 8192, 0);
  CLS_PAD_MAKE(&q, nullptr, nullptr, 0, FOURCC("msg2"), 8192, 0);
  CLS_PAD_MAKE(&q, nullptr, "three", 5, FOURCC("msg3"), 8192, 0);
  CLS_PACKET_PTR outer = CLS_PAD_ENCAPSULATE(&q, 8192);
  ASSERT_TRUE(outer);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(outer->h.type, CLS_TYPE_PCKS);
  EXPECT_EQ(outer->h.flags, CLS_PF_PCKS);
  EXPECT_EQ(outer->h.count, 1u);
  EXPECT_EQ(outer->h.index, 1u);
  // Each inner message keeps its full header, even the empty one: 47 + 44 + 49 = 140 bytes.
  EXPECT_EQ(outer->h.size, 3u * 44 + 8);
  EXPECT_EQ(outer->h.total, outer->h.size);
  // Inner headers are big-endian: the magic reads "MwAf" and the first type "msg1".
  const u8* p = outer->payload.data();
  EXPECT_EQ(std::string(p + 16, p + 20), "MwAf");
  EXPECT_EQ(std::string(p + 20, p + 24), "msg1");
  EXPECT_EQ(p[35], 3);  // payload size 3
  EXPECT_EQ(std::string(p + 44, p + 47), "one");
  // The inner packets are packed without padding, so the second header starts at byte 47, right
  // after the 3-byte payload of the first.
  EXPECT_EQ(std::string(p + 47 + 20, p + 47 + 24), "msg2");
}

TEST(ClsPad, EncapsulationLimits) {
  auto big = Random(200);
  {
    CLS_PACK_QUEUE q;  // the head is a part of a longer message
    CLS_PAD_MAKE(&q, nullptr, big.data(), 200, FOURCC("long"), 100, 0);
    CLS_PAD_MAKE(&q, nullptr, "a", 1, FOURCC("aaaa"), 100, 0);
    // The long message fills four packets, so with "aaaa" the queue holds five. A refusal must
    // leave them all in place.
    EXPECT_FALSE(CLS_PAD_ENCAPSULATE(&q, 8192));
    EXPECT_EQ(q.size(), 5u);
  }
  {
    CLS_PACK_QUEUE q;  // only one fits the largest size
    CLS_PAD_MAKE(&q, nullptr, big.data(), 50, FOURCC("aaaa"), 8192, 0);
    CLS_PAD_MAKE(&q, nullptr, big.data(), 50, FOURCC("bbbb"), 8192, 0);
    // Each inner packet takes 44 + 50 = 94 bytes and the outer header 44 more. At 231 the second
    // is one byte too long, and at 232 both fit. The refused attempt must keep the queue intact
    // for the next call to succeed.
    EXPECT_FALSE(CLS_PAD_ENCAPSULATE(&q, 44 + 94 + 93));
    CLS_PACKET_PTR two = CLS_PAD_ENCAPSULATE(&q, 44 + 94 + 94);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->h.size, 188u);
  }
  {
    CLS_PACK_QUEUE q;  // file packets are passed over and stay
    CLS_PAD_MAKE(&q, nullptr, "a", 1, FOURCC("aaaa"), 8192, 0);
    q.front()->h.flags |= CLS_PF_FILE_DATA;
    CLS_PAD_MAKE(&q, nullptr, "b", 1, FOURCC("bbbb"), 8192, 0);
    CLS_PAD_MAKE(&q, nullptr, "c", 1, FOURCC("cccc"), 8192, 0);
    ASSERT_TRUE(CLS_PAD_ENCAPSULATE(&q, 8192));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front()->h.type, FOURCC("aaaa"));
  }
  {
    CLS_PACK_QUEUE q;  // below 45 nothing is encapsulated
    CLS_PAD_MAKE(&q, nullptr, nullptr, 0, FOURCC("aaaa"), 8192, 0);
    CLS_PAD_MAKE(&q, nullptr, nullptr, 0, FOURCC("bbbb"), 8192, 0);
    // A largest size of 0 means no room here, unlike in CLS_PAD_MAKE, where it gives the widest
    // payload.
    EXPECT_FALSE(CLS_PAD_ENCAPSULATE(&q, 0));
  }
}

// Bytes 16 to 43 of the header are big-endian: magic, type, flags, total, size, count and index.
// For example, 8148 is 0x1FD4 and a total of 0x10000 reads 0, 1, 0, 0. The 16 bytes before them
// are bookkeeping and are not swapped.
TEST(ClsPad, HeaderAndConfigurationOnTheWire) {
  CLS_PACK_HEADER h{};
  h.pipeRef = 0x01020304;
  h.length = 0x0506;
  h.magic = CLS_PACK_MAGIC;
  h.type = FOURCC("qlx ");
  h.flags = 0x1234;
  h.total = 0x10000;
  h.size = 8148;
  h.count = 2;
  h.index = 1;
  u8 w[44];
  CLS_PACK_HEADER_TO_WIRE(&h, w);
  const u8 expect[28] = {'M', 'w', 'A', 'f', 'q', 'l', 'x', ' ', 0, 0, 0x12, 0x34, 0, 1, 0, 0,
                         0,   0,   0x1F, 0xD4, 0, 0, 0, 2, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(w + 16, expect, 28), 0);
  u32 ref;
  std::memcpy(&ref, w + 8, 4);
  EXPECT_EQ(ref, 0x01020304u);  // bookkeeping stays in the sender's order
  CLS_PACK_HEADER back;
  CLS_PACK_HEADER_FROM_WIRE(w, &back);
  // The whole 44 bytes are compared and back starts uninitialised, so reading from the wire must
  // fill every field, the bookkeeping ones included.
  EXPECT_EQ(std::memcmp(&back, &h, 44), 0);

  CLS_CONFIG c{5, 1, 1, 2, 0, CLS_PLATFORM_MAC, 0xAABBCCDD, 30, 8192, 0, 0, 0};
  u8 cw[40];
  CLS_CONFIG_TO_WIRE(&c, cw);
  // Five 16-bit fields and two zero bytes bring the platform to offset 12, where the 32-bit fields
  // begin.
  const u8 cexpect[28] = {0, 5, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 'M', 'A', 'C', ' ',
                          0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 30, 0, 0, 0x20, 0};
  EXPECT_EQ(std::memcmp(cw, cexpect, 28), 0);
  CLS_CONFIG shortBack;
  // Twelve bytes end just before the platform, so the compression value at offset 6 is read and
  // the platform must be set to 0.
  CLS_CONFIG_FROM_WIRE(cw, 12, &shortBack);  // a short payload is padded with 0
  EXPECT_EQ(shortBack.version, 5);
  EXPECT_EQ(shortBack.msgCompression, 2);
  EXPECT_EQ(shortBack.platform, 0u);
}

// 0 passes through unchanged, because it has a meaning of its own. Other values are held between
// 45, a header plus one byte, and 65535, the most a u16 can carry.
TEST(ClsPad, LargestPacketSizeIsClamped) {
  const u32 in[] = {0, 1, 44, 45, 8192, 65535, 65536, 0xFFFFFFFF};
  const u32 out[] = {0, 45, 45, 45, 8192, 65535, 65535, 65535};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(CLS_CLAMP_PACKET_SIZE(in[i]), out[i]) << in[i];
}

TEST(ClsPad, PrivatePackets) {
  DummyPipe d;
  // These senders take no size argument, so the pipe's own largest value is their limit.
  d.pipe->largest = 8192;
  const std::string longName(80, 'n');
  ASSERT_EQ(CLS_PAD_SND_IDENT_MSG(d.pipe, PStr(longName.c_str()), PStr("Alias"), 0x01020304), 1);
  ASSERT_EQ(CLS_PAD_SND_APP_CONFIG(d.pipe), 1);
  ASSERT_EQ(d.pipe->outQueue.size(), 2u);
  CLS_PACKET& ident = *d.pipe->outQueue.front();
  EXPECT_EQ(ident.h.type, 6u);
  EXPECT_EQ(ident.h.flags, CLS_PF_PRIVATE);
  ASSERT_EQ(ident.payload.size(), 144u);
  // Each name fills 64 bytes, a length byte and up to 63 characters, so the 80-character name
  // arrives cut to 63. The alias follows at 64 and the big-endian number at 128.
  EXPECT_EQ(ident.payload[0], 63);
  EXPECT_EQ(ident.payload[64], 5);
  EXPECT_EQ(ident.payload[128], 1);
  EXPECT_EQ(ident.payload[131], 4);
  CLS_PACKET& app = *d.pipe->outQueue.back();
  EXPECT_EQ(app.h.type, 11u);
  ASSERT_EQ(app.payload.size(), 64u);
  EXPECT_EQ(app.payload[3], 1);
  // Too large for the pipe's packets: refused.
  d.pipe->largest = 100;
  // The identity packet needs 144 + 44 = 188 bytes, more than 100. It is refused whole, not split,
  // and nothing is queued.
  EXPECT_EQ(CLS_PAD_SND_IDENT_MSG(d.pipe, nullptr, nullptr, 0), 0);
  EXPECT_EQ(d.pipe->outQueue.size(), 2u);
}

}  // namespace
