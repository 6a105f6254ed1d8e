// Packed BCD, 16.16 fixed point and bit helpers.
#include <cmath>

#include "core/tools/tools.h"

namespace {

u32 BcdToDec(u32 bcd, int digits) {
  u32 value = 0;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) value = value * 10 + ((bcd >> shift) & 0xF);
  return value;
}

u32 DecToBcd(u32 value, int digits) {
  u32 bcd = 0;
  for (int i = 0; i < digits; ++i, value /= 10) bcd |= (value % 10) << (4 * i);
  return bcd;
}

// A non-negative 16.16 value with the 65535 scale, rounded to the nearest float.
f32 MagnitudeToFloat(u32 m) { return f32(f64(m >> 16) + f64(m & 0xFFFF) / 65535.0); }

u32 FloatToMagnitude(f32 x) {
  if (x >= 32768.0f) return 0x7FFFFFFF;
  f64 whole = std::floor(f64(x));
  u32 high = u32(whole);
  u32 low = u32((f64(x) - whole) * 65535.0);
  // Truncation in the float's own terms: the largest step whose float is not
  // above x, so that a float made by FIXED_TO_FLOAT finds its step again.
  if (low < 65535 && MagnitudeToFloat((high << 16) | (low + 1)) <= x) ++low;
  return (high << 16) | low;
}

}  // namespace

u8 BCD2DEC_C(u8 bcd) { return u8(BcdToDec(bcd, 2)); }
u8 DEC2BCD_C(u8 value) { return u8(DecToBcd(value, 2)); }
u16 BCD2DEC_S(u16 bcd) { return u16(BcdToDec(bcd, 4)); }
u16 DEC2BCD_S(u16 value) { return u16(DecToBcd(value, 4)); }
u32 BCD2DEC_L(u32 bcd) { return BcdToDec(bcd, 8); }
u32 DEC2BCD_L(u32 value) { return DecToBcd(value, 8); }

f32 FIXED_TO_FLOAT(i32 fixed) {
  if (fixed < 0) return -MagnitudeToFloat(u32(-i64(fixed)));
  return MagnitudeToFloat(u32(fixed));
}

i32 FLOAT_TO_FIXED(f32 x) {
  if (std::isnan(x)) return 0;
  if (x < 0) return i32(-i64(FloatToMagnitude(-x)));
  return i32(FloatToMagnitude(x));
}

u8 BB_GETBIT(u8 byte, u8 bit) { return bit < 8 ? u8(byte & (1u << bit)) : 0; }

void BB_SETBIT(u16* value, u8 bit) {
  if (value && bit < 16) *value = u16(*value | (1u << bit));
}

u16 BB_GETBITFIELDVALUE(u16 value, u8 first, u8 last) {
  if (first > last || last > 15) return 0;
  u32 width = u32(last - first + 1);
  return u16((u32(value) >> first) & ((1u << width) - 1));
}
