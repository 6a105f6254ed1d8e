// The command set's shared pieces: timecode in BCD and the machines named by
// their device-type reply.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/str/str.h"
#include "devices/bcd/bcd.h"
#include "devices/srs422a/srs422a.h"

// Translates between the bytes of the VTR command set and the values the program works with:
// timecode to and from four BCD bytes, speed data to and from a rate, and a device-type reply into
// a machine name. The two speed functions share one exponential curve, so each undoes the other up
// to rounding and the ends of the range. Nothing here keeps state between calls.
void _SRS422A_TC2BCD(const SMPTERec* tc, u8* bcd) { BCD_TC_TO_BYTES(*tc, bcd); }

void _SRS422A_BCD2TC(u8* bcd, SMPTERec* tc) {
  // Machines use the spare bits of each byte as flags (drop frame, colour
  // frame, field); they are cleared in the caller's buffer too.
  bcd[0] &= 0x3F;
  bcd[1] &= 0x7F;
  bcd[2] &= 0x7F;
  bcd[3] &= 0x3F;
  BCD_BYTES_TO_TC(bcd, tc);
}

namespace {

f64 ByteRate(u32 n) { return std::pow(10.0, f64(n) / 32.0 - 2.0); }

}  // namespace

f32 SRS422A_SPEED_RATE(const u8* data, u32 count) {
  if (!data || count == 0) return 0;
  const u32 n = data[0], fine = count >= 2 ? data[1] : 0;
  // Data of 0 is tested apart because the curve never reaches 0: ByteRate(0) is 0.01.
  if (n == 0 && fine == 0) return 0;
  const f64 low = ByteRate(n);
  return f32(low + (ByteRate(n + 1) - low) * f64(fine) / 256.0);
}

u32 SRS422A_RATE_SPEED(f32 rate, u8 out[2]) {
  const f64 r = std::fabs(f64(rate));
  out[0] = 0;
  out[1] = 0;
  // Written as a negation so that a NaN leaves here too.
  if (!(r > 0)) return 1;
  const f64 x = 32.0 * (std::log10(r) + 2.0);
  u32 n = x <= 0 ? 0 : x >= 254.0 ? 254 : u32(x);
  const f64 low = ByteRate(n), high = ByteRate(n + 1);
  // Rate 2 gives an x of about 73.6, so n is 73; 2 lies 160/256 of the way from 1.911 to 2.054,
  // and the bytes are 49 A0.
  f64 fine = std::round((r - low) / (high - low) * 256.0);
  if (fine < 0) fine = 0;
  // Rounding can reach the next step, which is then sent as n + 1 alone; at 254, the highest n,
  // fine stops at 255.
  if (fine >= 256) {
    if (n < 254) {
      ++n;
      fine = 0;
    } else {
      fine = 255;
    }
  }
  out[0] = u8(n);
  out[1] = u8(fine);
  if (out[0] == 0 && out[1] == 0) out[1] = 1;  // 00 alone would be still
  return out[1] ? 2 : 1;
}

namespace {

struct Machine {
  u8 group;  // high nibble of the first byte
  u8 code;
  const char* name;
};

constexpr Machine kMachines[] = {
    {0xA0, 0x40, "BKDE-550"}, {0xA0, 0x60, "MAV-70"},    {0xA0, 0x70, "MAV-555"},  {0xF0, 0x33, "Panasonic-D450"},
    {0x10, 0x1C, "BVU-950"},  {0x20, 0x00, "BVW-10"},    {0x20, 0x02, "BVW-11"},   {0x20, 0x03, "BVW-15"},
    {0x20, 0x10, "BVW-35"},   {0x20, 0x01, "BVW-40"},    {0x20, 0x30, "BVW-50"},   {0x20, 0x20, "BVW-60"},
    {0x20, 0x21, "BVW-65"},   {0x20, 0x22, "BVW-95"},    {0x20, 0x23, "BVW-96"},   {0x20, 0x24, "BVW-70"},
    {0x20, 0x25, "BVW-75"},   {0x20, 0x46, "BVW-D75"},   {0x20, 0x45, "BVW-D265"}, {0x20, 0x47, "BVW-9000"},
    {0x20, 0x18, "BVW-35PM"}, {0x20, 0x28, "BVW-65PM"},  {0x20, 0x29, "BVW-95PM"}, {0x20, 0x2D, "BVW-75PM"},
    {0x20, 0x26, "BVW-85"},   {0x20, 0x2C, "BVW-70S"},   {0x20, 0x2F, "WBR-700"},  {0xB0, 0x00, "DVW-A500"},
    {0xB0, 0x01, "DVW-A510"}, {0xB0, 0x03, "DVW-CA510"}, {0xB0, 0x10, "DVW-500"},  {0xB0, 0x11, "DVW-510"},
    {0xB0, 0x30, "DVW-250"},  {0xB0, 0x49, "DNW-30"},    {0xB0, 0x48, "DNW-A30"},  {0xB0, 0x45, "DNW-A45"},
    {0xB0, 0x43, "DNW-A50"},  {0xB0, 0x41, "DNW-A100"},  {0xB0, 0x4E, "DNW-75"},   {0xB0, 0x70, "J-1"},
};

}  // namespace

u8 SRS422A_DEVICE_NAME(u8 first, u8 second, PSTRING name) {
  const u8 group = first & 0xF0;
  const char* known = nullptr;
  for (const Machine& m : kMachines)
    if (m.group == group && m.code == second) known = m.name;
  char text[16];
  if (known) {
    std::snprintf(text, sizeof text, "%s", known);
  } else {
    // Prints the group, not the whole first byte: 21 99 gives 2099, and the P is added below.
    std::snprintf(text, sizeof text, "%02X%02X", group, second);
  }
  STR_COPY(name, PStr(text));
  if (first & 0x01) STR_ADD(name, PStr("P"));
  return group == 0xB0 && second == 0x70;
}
