// Run-length coder, Huffman coder and the XOR chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/coders/coders.h"
#include "core/mem/mem.h"

namespace {

using Bytes = std::vector<u8>;

// Owns a block that a coder made.
struct Block {
  void* p = nullptr;
  u32 size = 0;
  ~Block() { MEM_DISPOSE_PTR(&p); }
  const u8* bytes() const { return static_cast<const u8*>(p); }
  Bytes copy() const { return Bytes(bytes(), bytes() + size); }
};

u32 BE32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }
u32 LE32(const u8* p) { return (u32(p[3]) << 24) | (u32(p[2]) << 16) | (u32(p[1]) << 8) | p[0]; }

// Compressible blocks of several kinds and sizes.
std::vector<Bytes> CompressibleBlocks() {
  std::vector<Bytes> blocks;
  std::mt19937 rng(7);
  const std::string text =
      "The player layer queues the action and starts it when the player is free; a timed action waits for "
      "its wall-clock time or for a reference device's timecode. ";
  for (u32 size : {20u, 64u, 333u, 1000u, 4096u, 65536u + 17}) {
    Bytes runs, prose, skewed, mixed;
    for (u32 i = 0; i < size; ++i) {
      runs.push_back(u8((i / 37) * 13));
      prose.push_back(u8(text[i % text.size()]));
      skewed.push_back(u8(rng() % 100 < 90 ? 'a' + rng() % 4 : rng() % 256));
      mixed.push_back(i % 512 < 200 ? u8(0) : i % 512 < 400 ? u8(text[i % text.size()]) : u8(rng()));
    }
    for (Bytes* b : {&runs, &prose, &skewed, &mixed}) blocks.push_back(*b);
  }
  return blocks;
}

Bytes RandomBytes(u32 size, u32 seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (u8& x : b) x = u8(rng());
  return b;
}

// Run-length coder.

TEST(CodersRle, PacksRunsIntoTheBlockFormat) {
  Block out;
  const Bytes zeros(100, 0);
  ASSERT_EQ(MEM_RLE_ENCODE(zeros.data(), 100, &out.p, &out.size), 1);
  const Bytes expect = {'R', 'L', 'E', 'C', 0, 0, 0, 100, 0, 0, 0, 3, 1, 100, 0};
  EXPECT_EQ(out.copy(), expect);
  EXPECT_EQ(MEM_GET_SIZE_PTR(out.p), 15u);  // cut to header plus codes

  Block six;
  const Bytes same(600, 0xAB);
  ASSERT_EQ(MEM_RLE_ENCODE(same.data(), 600, &six.p, &six.size), 1);
  const Bytes codes = {1, 255, 0xAB, 1, 255, 0xAB, 1, 90, 0xAB};
  ASSERT_EQ(six.size, 12u + 9u);
  EXPECT_EQ(Bytes(six.bytes() + 12, six.bytes() + 21), codes);
  EXPECT_EQ(BE32(six.bytes() + 4), 600u);
  EXPECT_EQ(BE32(six.bytes() + 8), 9u);

  // Literals close after 255 bytes; a run ends an open literal.
  Bytes lit;
  for (int i = 0; i < 300; ++i) lit.push_back(u8(i * 7));  // no two equal neighbours
  lit.insert(lit.end(), 1000, 0);
  Block l;
  ASSERT_EQ(MEM_RLE_ENCODE(lit.data(), u32(lit.size()), &l.p, &l.size), 1);
  EXPECT_EQ(l.bytes()[12], 2);
  EXPECT_EQ(l.bytes()[13], 255);
  EXPECT_EQ(l.bytes()[12 + 2 + 255], 2);
  EXPECT_EQ(l.bytes()[12 + 2 + 255 + 1], 45);
  EXPECT_EQ(l.bytes()[12 + 2 + 255 + 2 + 45], 1);
}

TEST(CodersRle, GivesUpWhenPackingDoesNotPay) {
  Block out;
  out.size = 99;
  const Bytes small(19, 0);
  EXPECT_EQ(MEM_RLE_ENCODE(small.data(), 19, &out.p, &out.size), 2);
  EXPECT_EQ(out.p, nullptr);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(MEM_RLE_ENCODE(nullptr, 100, &out.p, &out.size), 2);
  Bytes varied(300);
  for (int i = 0; i < 300; ++i) varied[size_t(i)] = u8(i * 7);
  EXPECT_EQ(MEM_RLE_ENCODE(varied.data(), 300, &out.p, &out.size), 2);
  const Bytes noise = RandomBytes(5000, 1);
  EXPECT_EQ(MEM_RLE_ENCODE(noise.data(), 5000, &out.p, nullptr), 2);
}

TEST(CodersRle, CompressibleBlocksRoundTrip) {
  int packed = 0;
  for (const Bytes& in : CompressibleBlocks()) {
    Block enc;
    const i32 r = MEM_RLE_ENCODE(in.data(), u32(in.size()), &enc.p, &enc.size);
    ASSERT_TRUE(r == 1 || r == 2);
    if (r == 2) continue;
    ++packed;
    ASSERT_LE(enc.size, in.size());
    Block dec;
    ASSERT_EQ(MEM_RLE_DECODE(enc.p, enc.size, &dec.p, &dec.size), 1);
    EXPECT_EQ(dec.copy(), in);

    // Into a buffer of the caller's with room enough, and refused without.
    Bytes mine(in.size() + 5, 0xEE);
    void* p = mine.data();
    u32 size = 0;
    ASSERT_EQ(MEM_RLE_DECODE(enc.p, enc.size, &p, &size, u32(mine.size())), 1);
    EXPECT_EQ(p, mine.data());
    EXPECT_EQ(size, in.size());
    EXPECT_TRUE(std::equal(in.begin(), in.end(), mine.begin()));
    EXPECT_EQ(MEM_RLE_DECODE(enc.p, enc.size, &p, &size, u32(in.size() - 1)), 0);
    EXPECT_EQ(p, mine.data());
  }
  EXPECT_GE(packed, 10);
}

TEST(CodersRle, CorruptBlocksAreRefused) {
  Block good;
  Bytes in(200, 5);
  for (int i = 0; i < 50; ++i) in[size_t(i)] = u8(i);
  ASSERT_EQ(MEM_RLE_ENCODE(in.data(), u32(in.size()), &good.p, &good.size), 1);
  const Bytes base = good.copy();

  struct Case {
    const char* what;
    size_t offset;  // where to change a byte (SIZE_MAX: no change)
    u8 value;
    u32 trim;       // bytes cut off the end of the block
    i32 result;
  } cases[] = {
      {"code byte 7", 12, 7, 0, 3},
      {"no magic", 0, 'X', 0, 2},
      {"unpacked size larger than the codes give", 7, u8(base[7] + 1), 0, 3},
      {"unpacked size smaller than the codes give", 7, u8(base[7] - 1), 0, 3},
      {"code bytes beyond the block", 11, u8(base[11] + 1), 0, 3},
      {"block cut short", SIZE_MAX, 0, 1, 3},
      {"header cut short", SIZE_MAX, 0, u32(base.size() - 8), 3},
      {"magic only", SIZE_MAX, 0, u32(base.size() - 4), 3},
      {"unpacked size above 85 per code byte", 4, 0x7F, 0, 3},
  };
  for (const Case& c : cases) {
    Bytes b = base;
    if (c.offset != SIZE_MAX) b[c.offset] = c.value;
    b.resize(b.size() - c.trim);
    void* out = nullptr;
    u32 size = 77;
    EXPECT_EQ(MEM_RLE_DECODE(b.data(), u32(b.size()), &out, &size), c.result) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(size, 0u) << c.what;
  }

  // A run count or literal that would overrun the unpacked size.
  const Bytes overrun = {'R', 'L', 'E', 'C', 0, 0, 0, 4, 0, 0, 0, 3, 1, 5, 9};
  const Bytes shortLiteral = {'R', 'L', 'E', 'C', 0, 0, 0, 4, 0, 0, 0, 4, 2, 4, 9, 9};
  for (const Bytes& b : {overrun, shortLiteral}) {
    void* out = nullptr;
    EXPECT_EQ(MEM_RLE_DECODE(b.data(), u32(b.size()), &out, nullptr), 3);
    EXPECT_EQ(out, nullptr);
  }
  // A caller's buffer stays the caller's after a corrupt block.
  Bytes mine(300);
  void* p = mine.data();
  Bytes bad = base;
  bad[12] = 7;
  EXPECT_EQ(MEM_RLE_DECODE(bad.data(), u32(bad.size()), &p, nullptr, 300), 3);
  EXPECT_EQ(p, mine.data());

  void* out = nullptr;
  EXPECT_EQ(MEM_RLE_DECODE(nullptr, 10, &out, nullptr), 0);
  EXPECT_EQ(MEM_RLE_DECODE(base.data(), 0, &out, nullptr), 0);
}

// Huffman coder. A reader of the block's table, written from the format.
struct HufTable {
  u32 tag, size;
  std::vector<std::pair<u32, u32>> entries;  // symbol, code length
};

HufTable ReadTable(const Block& b) {
  u64 bit = 0;
  auto get = [&](u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n; ++i, ++bit) v |= u32((b.bytes()[bit / 8] >> (bit % 8)) & 1) << i;
    return v;
  };
  HufTable t;
  t.tag = get(32);
  t.size = get(32);
  const u32 n = get(8) + 1;
  for (u32 i = 0; i < n; ++i) {
    const u32 symbol = get(8), length = get(8);
    get(length);
    t.entries.push_back({symbol, length});
  }
  return t;
}

// The first compressible text of at least size bytes that the coder keeps
// (streams whose last word holds 9 to 31 bits are given up).
std::string PackableText(const std::string& seed, Block& out) {
  std::string s = seed;
  for (int i = 0; i < 200; ++i) {
    if (MEM_HUF_ENCODE(s.data(), u32(s.size()), &out.p, &out.size) == 1) return s;
    s += "e";
  }
  return {};
}

TEST(CodersHuffman, BlockLayoutAndEscapes) {
  Block b;
  // 'Z' occurs twice: it is written as escape code plus the byte.
  std::string seed;
  for (int i = 0; i < 40; ++i) seed += "abracadabra ";
  seed += "Z and Z.";
  const std::string text = PackableText(seed, b);
  ASSERT_FALSE(text.empty());
  const HufTable t = ReadTable(b);
  EXPECT_EQ(t.tag, MEM_HUF_TAG);
  EXPECT_EQ(LE32(b.bytes()), 0x68554666u);  // the tag's first byte is its low byte
  EXPECT_EQ(b.bytes()[0], 0x66);
  EXPECT_EQ(LE32(b.bytes() + 4), text.size());
  EXPECT_EQ(t.size, text.size());
  // Ascending symbols, the escape last as 0, no entry for 'Z' or '.'.
  ASSERT_GE(t.entries.size(), 2u);
  EXPECT_EQ(t.entries.back().first, 0u);
  for (size_t i = 0; i + 1 < t.entries.size(); ++i) {
    EXPECT_NE(t.entries[i].first, u32('Z'));
    EXPECT_NE(t.entries[i].first, u32('.'));
    if (i) {
      EXPECT_LT(t.entries[i - 1].first, t.entries[i].first);
    }
  }
  // The block is the estimate rounded up to whole words.
  EXPECT_EQ(MEM_GET_SIZE_PTR(b.p), (b.size + 3) & ~3u);
  Block d;
  ASSERT_EQ(MEM_HUF_DECODE(b.p, b.size, &d.p, &d.size), 1);
  EXPECT_EQ(std::string(static_cast<char*>(d.p), d.size), text);
  EXPECT_EQ(MEM_GET_SIZE_PTR(d.p), text.size());
}

TEST(CodersHuffman, GivesUpWhenPackingDoesNotPay) {
  for (u32 size : {1u, 2u, 100u, 4096u, 100000u}) {
    const Bytes zeros(size, 0);
    Block out;
    EXPECT_EQ(MEM_HUF_ENCODE(zeros.data(), size, &out.p, &out.size), 2) << size;
    EXPECT_EQ(out.p, nullptr);
  }
  Block out;
  const Bytes noise = RandomBytes(10000, 3);
  EXPECT_EQ(MEM_HUF_ENCODE(noise.data(), 10000, &out.p, &out.size), 2);
  EXPECT_EQ(MEM_HUF_ENCODE(nullptr, 10, &out.p, &out.size), 2);
  EXPECT_EQ(MEM_HUF_ENCODE(noise.data(), 0, &out.p, &out.size), 2);
}

TEST(CodersHuffman, CompressibleBlocksRoundTrip) {
  int packed = 0;
  for (const Bytes& in : CompressibleBlocks()) {
    Block enc;
    const i32 r = MEM_HUF_ENCODE(in.data(), u32(in.size()), &enc.p, &enc.size);
    ASSERT_TRUE(r == 1 || r == 2);
    if (r == 2) continue;
    ++packed;
    EXPECT_LT(enc.size, in.size());
    Block dec;
    ASSERT_EQ(MEM_HUF_DECODE(enc.p, enc.size, &dec.p, &dec.size), 1);
    EXPECT_EQ(dec.copy(), in);
  }
  // Only streams ending in the first byte of a word are kept; across these
  // blocks some are.
  EXPECT_GE(packed, 2);

  // A lone symbol gets the one-bit code 0: 72 + 17 + 1000 bits end one bit
  // into a word.
  Block one;
  const Bytes as(1000, 'A');
  ASSERT_EQ(MEM_HUF_ENCODE(as.data(), 1000, &one.p, &one.size), 1);
  EXPECT_EQ(one.size, 137u);
  const HufTable t = ReadTable(one);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0], (std::pair<u32, u32>{'A', 1}));
  Block back;
  ASSERT_EQ(MEM_HUF_DECODE(one.p, one.size, &back.p, &back.size), 1);
  EXPECT_EQ(back.copy(), as);
  // Eight bytes more end nine bits into the word: given up.
  const Bytes more(1008, 'A');
  Block none;
  EXPECT_EQ(MEM_HUF_ENCODE(more.data(), 1008, &none.p, &none.size), 2);
}

TEST(CodersHuffman, CorruptBlocksAreRefused) {
  Block good;
  std::string seed;
  for (int i = 0; i < 30; ++i) seed += "the quick brown fox jumps over the lazy dog ";
  const std::string text = PackableText(seed, good);
  ASSERT_FALSE(text.empty());
  const Bytes base = good.copy();

  auto decode = [](Bytes b, u32 size) {
    void* out = nullptr;
    u32 n = 5;
    i32 r = MEM_HUF_DECODE(b.data(), size, &out, &n);
    if (r != 1) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(n, 0u);
    }
    MEM_DISPOSE_PTR(&out);
    return r;
  };
  const u32 size = u32(base.size());
  Bytes tag = base;
  tag[2] ^= 0x10;
  EXPECT_EQ(decode(tag, size), 2);
  Bytes longer = base;
  longer.push_back(0);
  EXPECT_EQ(decode(longer, size + 1), 3);
  EXPECT_EQ(decode(base, size - 1), 3);
  EXPECT_EQ(decode(base, 9), 3);
  EXPECT_EQ(decode(base, 3), 2);
  Bytes big = base;
  big[7] = 0x10;  // an unpacked size far above 8 per block byte
  EXPECT_EQ(decode(big, size), 3);
  Bytes length = base;
  length[10] = 33;  // the first entry's code length (bits 80..87)
  EXPECT_EQ(decode(length, size), 3);
  Bytes entries = base;
  entries[8] = 0xFF;  // 256 entries: the table runs past the block
  EXPECT_EQ(decode(entries, size), 3);

  // Every single-bit change gives a clean answer, never a read outside.
  for (size_t bit = 0; bit < base.size() * 8; bit += 3) {
    Bytes b = base;
    b[bit / 8] ^= u8(1u << (bit % 8));
    const i32 r = decode(b, size);
    EXPECT_TRUE(r == 1 || r == 2 || r == 3);
  }
}

TEST(CodersHuffman, CallersOnSeveralThreads) {
  const std::vector<Bytes> blocks = CompressibleBlocks();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        for (const Bytes& in : blocks) {
          Block enc, dec;
          if (MEM_HUF_ENCODE(in.data(), u32(in.size()), &enc.p, &enc.size) != 1) continue;
          if (MEM_HUF_DECODE(enc.p, enc.size, &dec.p, &dec.size) != 1 || dec.copy() != in) ++bad;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

// XOR chain.

TEST(CodersXor, ScramblesAndRestores) {
  u8 b[3] = {1, 2, 3};
  MEM_ENCRYPT(b, 3);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{3, 1, 0}));
  MEM_DECRYPT(b, 3);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));

  u8 one = 0x5A;
  MEM_ENCRYPT(&one, 1);
  MEM_DECRYPT(&one, 1);
  EXPECT_EQ(one, 0x5A);
  MEM_ENCRYPT(b, 0);
  MEM_ENCRYPT(b, -4);
  MEM_ENCRYPT(nullptr, 10);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));

  for (u32 size : {2u, 17u, 4096u}) {
    const Bytes in = RandomBytes(size, size);
    Bytes work = in;
    MEM_ENCRYPT(work.data(), i32(size));
    EXPECT_NE(work, in);
    MEM_DECRYPT(work.data(), i32(size));
    EXPECT_EQ(work, in);
  }
}

}  // namespace
