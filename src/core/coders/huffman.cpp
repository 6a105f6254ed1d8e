#include <cstring>
#include <mutex>

#include "core/coders/coders.h"
#include "core/mem/mem.h"

// The coder keeps its symbol table and its tree nodes in two static tables;
// the mutex lets one encode or decode use them at a time, whichever thread
// calls.
namespace {

constexpr u32 kSymbols = 257;  // byte values 0..255 and the escape
constexpr u32 kEscape = 256;
constexpr u32 kMaxCodeLength = 32;
// Bytes that occur this often or less are written as escape code plus byte.
constexpr u32 kEscapeBelow = 4;

struct Symbol {
  u32 count;
  u32 code;
  u32 length;  // 0: no code of its own
};

// Encoder tree nodes are 0..256 (the symbols) and 257.. (joins); the decoder
// uses the same table as a binary trie of the codes, 256 codes of at most 32
// bits.
constexpr u32 kNodes = 256 * kMaxCodeLength + 2;
struct Node {
  u64 count;
  u32 child[2];  // 0: none (node 0 is never a child in the decoder's trie)
  i32 symbol;    // decoder: the symbol at this node, -1 none; kEscape for the escape
};

// The decoder's first kLookBits steps through its trie, by table.
constexpr u32 kLookBits = 10;
struct Look {
  u32 node;  // 0: no code goes this way
  u32 bits;
};

std::mutex gHufLock;
Symbol gSymbolTable[kSymbols];
Node gNodeTable[kNodes];
Look gLook[1u << kLookBits];

// Bits in little-endian words from the least significant bit on: bit k of the
// stream is bit k % 8 of byte k / 8, which is the same thing spelled in bytes.
class BitWriter {
 public:
  BitWriter(u8* out, u64 capacity) : m_Out(out), m_Capacity(capacity) {}
  // Appends the low bits of value (at most 32); false once the block is full.
  bool Put(u32 value, u32 bits) {
    if (bits < 32) value &= (u32(1) << bits) - 1;
    m_Acc |= u64(value) << m_AccBits;
    m_AccBits += bits;
    while (m_AccBits >= 8) {
      if (m_Byte >= m_Capacity) return false;
      m_Out[m_Byte++] = u8(m_Acc);
      m_Acc >>= 8;
      m_AccBits -= 8;
    }
    return true;
  }
  // Writes the bits of a partly filled last byte.
  bool Flush() {
    if (!m_AccBits) return true;
    if (m_Byte >= m_Capacity) return false;
    m_Out[m_Byte] = u8(m_Acc);
    return true;
  }
  u64 Bits() const { return m_Byte * 8 + m_AccBits; }

 private:
  u8* m_Out;
  u64 m_Capacity;
  u64 m_Byte = 0;
  u64 m_Acc = 0;
  u32 m_AccBits = 0;
};

class BitReader {
 public:
  BitReader(const u8* in, u32 size) : m_In(in), m_Size(size), m_Limit(u64(size) * 8) {}
  // A bit outside the block ends the stream: false.
  bool Get(u32& bit) {
    if (m_Bit >= m_Limit) return false;
    bit = (m_In[m_Bit / 8] >> (m_Bit % 8)) & 1;
    ++m_Bit;
    return true;
  }
  bool Get(u32& value, u32 bits) {
    if (bits > m_Limit - m_Bit) return false;
    value = bits ? u32(Peek() & ((u64(1) << bits) - 1)) : 0;
    m_Bit += bits;
    return true;
  }
  // The next 56 bits or more, zeros past the end of the block.
  u64 Peek() const {
    const u64 byte = m_Bit / 8;
    u64 v = 0;
    if (byte + 8 <= m_Size) {
      for (int i = 7; i >= 0; --i) v = (v << 8) | m_In[byte + u64(i)];
    } else {
      for (u64 i = m_Size; i-- > byte;) v = (v << 8) | m_In[i];
    }
    return v >> (m_Bit % 8);
  }
  // Consumes bits already seen through Peek; false past the block.
  bool Skip(u32 bits) {
    if (bits > m_Limit - m_Bit) return false;
    m_Bit += bits;
    return true;
  }
  u64 Bits() const { return m_Bit; }

 private:
  const u8* m_In;
  u64 m_Size;
  u64 m_Limit;
  u64 m_Bit = 0;
};

// The block size of a stream of bits: 4 per complete word, 1 for a partly
// used last word.
u64 StreamSize(u64 bits) { return 4 * (bits / 32) + (bits % 32 ? 1 : 0); }

// Codes from the root of the tree: the branch taken at depth d is bit d.
// False when a code would be longer than 32 bits.
bool AssignCodes(u32 root) {
  struct Step {
    u32 node, code, depth;
  };
  Step stack[kSymbols * 2];
  u32 top = 0;
  stack[top++] = {root, 0, 0};
  while (top) {
    Step s = stack[--top];
    if (s.node < kSymbols) {
      gSymbolTable[s.node].code = s.code;
      gSymbolTable[s.node].length = s.depth;
      continue;
    }
    if (s.depth >= kMaxCodeLength) return false;
    for (u32 b = 0; b < 2; ++b) stack[top++] = {gNodeTable[s.node].child[b], s.code | (b << s.depth), s.depth + 1};
  }
  return true;
}

i32 EncodeLocked(const u8* in, u32 size, void** outBlock, u32* outSize) {
  std::memset(gSymbolTable, 0, sizeof gSymbolTable);
  for (u32 i = 0; i < size; ++i) ++gSymbolTable[in[i]].count;
  u64 escaped = 0;
  for (u32 s = 0; s < 256; ++s) {
    if (gSymbolTable[s].count > 0 && gSymbolTable[s].count < kEscapeBelow) {
      gSymbolTable[kEscape].count += gSymbolTable[s].count;
      escaped += gSymbolTable[s].count;
      gSymbolTable[s].count = 0;
    }
  }

  // The symbols present, sorted by count, largest first (exchange sort; equal
  // counts keep the order this sort gives them, which fixes the codes).
  u32 list[kSymbols];
  u32 n = 0;
  for (u32 s = 0; s < kSymbols; ++s) {
    gNodeTable[s] = {gSymbolTable[s].count, {0, 0}, i32(s)};
    if (gSymbolTable[s].count) list[n++] = s;
  }
  const u32 entries = n;
  for (u32 k = n - 1; k >= 1 && k < n; --k)
    for (u32 i = 0; i < k; ++i)
      if (gNodeTable[list[i]].count < gNodeTable[list[k]].count) std::swap(list[i], list[k]);

  // Join the two smallest (the last two) until one is left; the join moves
  // towards the front past every smaller entry and stays behind equal ones.
  u32 next = kSymbols;
  while (n > 1) {
    Node& join = gNodeTable[next];
    join = {gNodeTable[list[n - 2]].count + gNodeTable[list[n - 1]].count, {list[n - 2], list[n - 1]}, -1};
    --n;
    u32 pos = n - 1;
    list[pos] = next;
    while (pos > 0 && gNodeTable[list[pos - 1]].count < join.count) {
      std::swap(list[pos - 1], list[pos]);
      --pos;
    }
    ++next;
  }
  if (entries == 1) {
    gSymbolTable[list[0]].code = 0;
    gSymbolTable[list[0]].length = 1;
  } else if (!AssignCodes(list[0])) {
    return 2;
  }
  // A lone byte 0 would read back as the escape.
  if (entries == 1 && list[0] == 0) return 2;

  u64 bits = 72;
  for (u32 s = 0; s < kSymbols; ++s)
    if (gSymbolTable[s].count) bits += u64(gSymbolTable[s].count) * gSymbolTable[s].length + gSymbolTable[s].length + 16;
  const u64 estimate = (bits + 7) / 8 + escaped;
  if (size <= estimate) return 2;

  const u64 room = (estimate + 3) & ~u64(3);
  u8* block = static_cast<u8*>(MEM_NEW_PTR(u32(room), MEM_FLAGS_DEFAULT));
  if (!block) return 0;
  BitWriter w(block, estimate);
  bool fits = w.Put(MEM_HUF_TAG, 32) && w.Put(size, 32) && w.Put(entries - 1, 8);
  for (u32 s = 0; s < kSymbols && fits; ++s) {
    const Symbol& sym = gSymbolTable[s];
    if (!sym.count) continue;
    fits = w.Put(s == kEscape ? 0 : s, 8) && w.Put(sym.length, 8) && w.Put(sym.code, sym.length);
  }
  const Symbol& esc = gSymbolTable[kEscape];
  for (u32 i = 0; i < size && fits; ++i) {
    const Symbol& sym = gSymbolTable[in[i]];
    if (sym.length) fits = w.Put(sym.code, sym.length);
    else fits = w.Put(esc.code, esc.length) && w.Put(in[i], 8);
  }
  // Only a stream whose size by words equals the estimate is kept, so one
  // whose last word holds 9 to 31 bits is not.
  fits = fits && w.Flush();
  if (!fits || StreamSize(w.Bits()) != estimate) {
    MEM_DISPOSE_PTR(&block);
    return 2;
  }
  *outBlock = block;
  *outSize = u32(estimate);
  return 1;
}

struct Entry {
  u32 symbol;
  u32 length;
  u32 code;
  bool escape;
};

i32 DecodeLocked(const u8* in, u32 blockSize, void** outBlock, u32* outSize) {
  BitReader r(in, blockSize);
  u32 tag;
  if (!r.Get(tag, 32) || tag != MEM_HUF_TAG) return 2;
  u32 unpacked, count;
  // Every byte takes at least one bit.
  if (!r.Get(unpacked, 32) || unpacked == 0 || u64(unpacked) > u64(blockSize) * 8) return 3;
  u8* out = static_cast<u8*>(MEM_NEW_PTR(unpacked, MEM_FLAG_VALID));
  if (!out) return 0;
  auto corrupt = [&]() -> i32 {
    MEM_DISPOSE_PTR(&out);
    return 3;
  };

  if (!r.Get(count, 8)) return corrupt();
  const u32 entries = count + 1;
  Entry table[256];
  u32 longest = 0;
  for (u32 i = 0; i < entries; ++i) {
    Entry& e = table[i];
    if (!r.Get(e.symbol, 8) || !r.Get(e.length, 8) || e.length > kMaxCodeLength || !r.Get(e.code, e.length))
      return corrupt();
    e.escape = i == entries - 1 && e.symbol == 0;
    if (e.length > longest) longest = e.length;
  }
  // Shorter codes first, in the order this exchange sort leaves them.
  for (u32 k = 1; k < entries; ++k)
    for (u32 i = 0; i < k; ++i)
      if (table[k].length < table[i].length) std::swap(table[i], table[k]);

  // The codes as a trie: a bit sequence matches the first entry of its length
  // in table order, and a code behind a shorter match is never reached.
  u32 nodes = 1;
  gNodeTable[0] = {0, {0, 0}, -1};
  for (u32 i = 0; i < entries; ++i) {
    const Entry& e = table[i];
    if (e.length == 0) continue;
    u32 at = 0;
    bool blocked = false;
    for (u32 d = 0; d < e.length; ++d) {
      if (gNodeTable[at].symbol >= 0) {
        blocked = true;
        break;
      }
      const u32 b = (e.code >> d) & 1;
      if (!gNodeTable[at].child[b]) {
        gNodeTable[nodes] = {0, {0, 0}, -1};
        gNodeTable[at].child[b] = nodes++;
      }
      at = gNodeTable[at].child[b];
    }
    if (blocked || gNodeTable[at].symbol >= 0 || gNodeTable[at].child[0] || gNodeTable[at].child[1]) continue;
    gNodeTable[at].symbol = e.escape ? i32(kEscape) : i32(e.symbol);
  }

  // First steps through the trie by table: the node reached after up to
  // kLookBits bits, and how many of them a code took when it ended there.
  for (u32 p = 0; p < (1u << kLookBits); ++p) {
    u32 at = 0, d = 0;
    while (d < kLookBits && gNodeTable[at].symbol < 0) {
      at = gNodeTable[at].child[(p >> d) & 1];
      ++d;
      if (!at) break;
    }
    gLook[p] = {at, d};
  }

  for (u32 pos = 0; pos < unpacked;) {
    const Look first = gLook[r.Peek() & ((1u << kLookBits) - 1)];
    u32 at = first.node;
    u32 length = first.bits;
    if (length > longest || !r.Skip(length) || !at) return corrupt();
    while (gNodeTable[at].symbol < 0) {
      u32 bit;
      if (length >= longest || !r.Get(bit)) return corrupt();
      ++length;
      at = gNodeTable[at].child[bit];
      if (!at) return corrupt();
    }
    if (gNodeTable[at].symbol == i32(kEscape)) {
      u32 byte;
      if (!r.Get(byte, 8)) return corrupt();
      out[pos++] = u8(byte);
    } else {
      out[pos++] = u8(gNodeTable[at].symbol);
    }
  }
  if (StreamSize(r.Bits()) != blockSize) return corrupt();
  *outBlock = out;
  *outSize = unpacked;
  return 1;
}

}  // namespace

i32 MEM_HUF_ENCODE(const void* data, u32 size, void** outBlock, u32* outSize) {
  if (outBlock) *outBlock = nullptr;
  if (outSize) *outSize = 0;
  if (!outBlock || !outSize) return 0;
  if (!data || size == 0) return 2;
  std::lock_guard<std::mutex> lock(gHufLock);
  return EncodeLocked(static_cast<const u8*>(data), size, outBlock, outSize);
}

i32 MEM_HUF_DECODE(const void* block, u32 blockSize, void** outBlock, u32* outSize) {
  if (outBlock) *outBlock = nullptr;
  if (outSize) *outSize = 0;
  if (!block || !outBlock || !outSize) return 0;
  std::lock_guard<std::mutex> lock(gHufLock);
  return DecodeLocked(static_cast<const u8*>(block), blockSize, outBlock, outSize);
}
