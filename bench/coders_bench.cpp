// Run-length and Huffman throughput on a 1 MiB block of mixed data (runs,
// text, skewed bytes and noise), beside memcpy of the same block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/coders/coders.h"
#include "core/mem/mem.h"

namespace {

// Measures both coders in each direction on one shared block that is built on first use. The
// decoders pack it once before timing and then unpack it again and again. All rates count unpacked
// bytes, so they stand directly beside memcpy.
constexpr u32 kBlock = 1u << 20;

// Mixed data in 4 KiB stretches. The Huffman coder keeps only streams that
// end in the first byte of a word, so the last bytes are varied until it
// does.
const std::vector<u8>& Mixed() {
  static std::vector<u8> data = [] {
    std::vector<u8> d(kBlock);
    // The fixed seed gives the same block on every run, which keeps rates and ratios comparable.
    std::mt19937 rng(1);
    const std::string text =
        "The house clock follows the network master; the watchdog sends its pulse every second. ";
    for (u32 i = 0; i < kBlock; ++i) {
      switch ((i / 4096) % 4) {
        // Runs of 61 equal bytes, with values going round 0 to 63.
        case 0: d[i] = u8((i / 61) & 0x3F); break;
        case 1: d[i] = u8(text[i % text.size()]); break;
        // Seven bytes in eight come from a to f, on average; the rest are noise.
        case 2: d[i] = u8(rng() % 8 ? 'a' + rng() % 6 : rng()); break;
        default: d[i] = u8(rng() % 3 ? 0 : rng()); break;
      }
    }
    // Each failed try changes one of the last 64 bytes, going backwards: k = 0 sets the last byte
    // to 'a', k = 64 comes back to it with 'a' + 64 = 161. At most 256 tries are made.
    for (u32 k = 0; k < 256; ++k) {
      void* b = nullptr;
      u32 n = 0;
      const i32 r = MEM_HUF_ENCODE(d.data(), kBlock, &b, &n);
      MEM_DISPOSE_PTR(&b);
      if (r == 1) break;
      d[kBlock - 1 - k % 64] = u8('a' + k);
    }
    return d;
  }();
  return data;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(i64(state.iterations()) * kBlock); }

void BM_Memcpy(benchmark::State& state) {
  const auto& in = Mixed();
  std::vector<u8> out(kBlock);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kBlock);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_RleEncode(benchmark::State& state) {
  const auto& in = Mixed();
  u32 packed = 0;
  for (auto _ : state) {
    void* b = nullptr;
    if (MEM_RLE_ENCODE(in.data(), kBlock, &b, &packed) != 1) state.SkipWithError("not packed");
    MEM_DISPOSE_PTR(&b);
  }
  // Packed size over original size, so a smaller figure means better packing.
  state.counters["ratio"] = double(packed) / kBlock;
  SetBytes(state);
}

void BM_RleDecode(benchmark::State& state) {
  const auto& in = Mixed();
  void* block = nullptr;
  u32 packed = 0;
  MEM_RLE_ENCODE(in.data(), kBlock, &block, &packed);
  std::vector<u8> out(kBlock);
  for (auto _ : state) {
    // Unpacks into the caller's buffer with kBlock as its limit, so no output block is disposed of
    // inside the loop; p is set anew each pass because its address is handed over.
    void* p = out.data();
    u32 n = 0;
    if (MEM_RLE_DECODE(block, packed, &p, &n, kBlock) != 1) state.SkipWithError("not unpacked");
  }
  MEM_DISPOSE_PTR(&block);
  SetBytes(state);
}

void BM_HufEncode(benchmark::State& state) {
  const auto& in = Mixed();
  u32 packed = 0;
  for (auto _ : state) {
    void* b = nullptr;
    if (MEM_HUF_ENCODE(in.data(), kBlock, &b, &packed) != 1) state.SkipWithError("not packed");
    MEM_DISPOSE_PTR(&b);
  }
  state.counters["ratio"] = double(packed) / kBlock;
  SetBytes(state);
}

void BM_HufDecode(benchmark::State& state) {
  const auto& in = Mixed();
  void* block = nullptr;
  u32 packed = 0;
  MEM_HUF_ENCODE(in.data(), kBlock, &block, &packed);
  for (auto _ : state) {
    // Unlike the run-length case, the decoder starts from a null pointer and its block is disposed
    // of each pass, so that cost is part of the time.
    void* b = nullptr;
    u32 n = 0;
    if (MEM_HUF_DECODE(block, packed, &b, &n) != 1) state.SkipWithError("not unpacked");
    MEM_DISPOSE_PTR(&b);
  }
  MEM_DISPOSE_PTR(&block);
  SetBytes(state);
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RleEncode);
BENCHMARK(BM_RleDecode);
BENCHMARK(BM_HufEncode);
BENCHMARK(BM_HufDecode);
BENCHMARK_MAIN();
