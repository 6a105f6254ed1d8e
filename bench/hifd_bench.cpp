// One interval pass of the human-interface device layer with the keyboard
// and three simulated USB controllers of 100 8-bit axes each, ten of whose
// fields change per pass (so each device hands over ten events). The
// reference in the same run: a plain loop that finds the same changed bytes
// in the same reports and computes the same values for every control.
// Prints passes per second and the ratio reference / ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "platform/hid/hid.h"
#include "player/hifd/hifd.h"
#include "ratio_reporter.h"

namespace {

constexpr u32 kDevices = 3, kControls = 100, kChanged = 10;

// Vendor page, usages 1..100, 0..255, 8 bits each: a 100-byte report.
std::vector<u8> Descriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29, u8(kControls), 0x15, 0x00,
          0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, u8(kControls), 0x81, 0x02, 0xC0};
}

// The pass's report: ten fields move by one each pass.
std::vector<u8> Report(u32 pass) {
  std::vector<u8> r(kControls, 0);
  for (u32 k = 0; k < kChanged; ++k) r[(pass + k * 7) % kControls] = u8(pass + k + 1);
  return r;
}

void BM_PlainLoop(benchmark::State& state) {
  std::vector<u8> last(kDevices * kControls, 0);
  std::vector<i32> raw(kDevices * kControls + 80, 0);
  std::vector<u8> changed(raw.size(), 0);
  std::vector<f32> value(raw.size(), 0);
  u32 pass = 0;
  for (auto _ : state) {
    ++pass;
    for (u32 d = 0; d < kDevices; ++d) {
      const std::vector<u8> r = Report(pass);
      for (u32 n = 0; n < kControls; ++n)
        if (r[n] != last[d * kControls + n]) {
          last[d * kControls + n] = r[n];
          raw[d * kControls + n] = r[n];
          changed[d * kControls + n] = 1;
        }
    }
    for (size_t n = 0; n < raw.size(); ++n)
      if (changed[n]) {
        value[n] = f32(raw[n]) / 255.0f;
        changed[n] = 0;
      }
    benchmark::DoNotOptimize(value.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

void BM_HifdIdle(benchmark::State& state) {
  _ZK_CORE_MAKE();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  PLAT_HID_SIM_USE(1);
  for (u32 d = 0; d < kDevices; ++d)
    PLAT_HID_SIM_ADD("/dev/hidraw" + std::to_string(d), "Fader Box " + std::to_string(d), Descriptor(), 1);
  HIFD_INIT(HIFD_INIT_KEYBOARD | HIFD_INIT_USB);
  _HIFD_IDLE();
  const std::string paths[kDevices] = {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"};
  u32 pass = 0;
  for (auto _ : state) {
    ++pass;
    for (u32 d = 0; d < kDevices; ++d) PLAT_HID_SIM_REPORT(paths[d], Report(pass));
    _HIFD_IDLE();
    benchmark::ClobberMemory();
  }
  _HIFD_KILL(0);
  PLAT_HID_SIM_CLEAR();
  state.SetItemsProcessed(i64(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PlainLoop);
BENCHMARK(BM_HifdIdle);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ref = reporter.m_Rates["BM_PlainLoop"], ours = reporter.m_Rates["BM_HifdIdle"];
  if (ref > 0 && ours > 0)
    std::printf("plain loop: %.0f passes/s; interval pass: %.0f passes/s; time ratio %.2f\n", ref, ours, ref / ours);
  benchmark::Shutdown();
  return 0;
}
