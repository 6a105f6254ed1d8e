// Fixed-width types, length-prefixed string buffers and four-character codes
// shared by every module. Stored and sent records use these widths exactly.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using f32 = float;
using f64 = double;

static_assert(sizeof(f32) == 4 && sizeof(f64) == 8, "IEEE floats expected");

// Length-prefixed strings: one length byte, then that many bytes of 8-bit
// text (Windows Latin-1 where converted to or from Unicode). Position 1 is the
// first character. The buffer types give the usual capacities.
using Str255 = u8[256];
using Str63 = u8[64];
using Str32 = u8[33];
using Str31 = u8[32];
using Str15 = u8[16];
using PSTRING = u8*;
using CPSTRING = const u8*;

// Four-character codes ('MwAf', 'TEXT') as 32-bit values, first character in
// the high byte, the way they are compared and stored big-endian.
using OSTYPE = u32;
constexpr OSTYPE FOURCC(const char (&s)[5]) {
  return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3]));
}

// The program's version, shown in "Software Release" and the about box.
#define ZK_VERSION_STRING "0.1.0"

// A length-prefixed copy of a C string literal for calls that take PSTRING
// arguments: ZK_CORE_ERROR(PStr("[ZKFS]"), -43, PStr("FT_OPEN")). Longer
// texts are cut at 255 bytes. The temporary lives to the end of the call.
struct PStr {
  u8 buf[256];
  constexpr PStr(const char* s) : buf{} {
    u32 n = 0;
    while (s && s[n] && n < 255) { buf[n + 1] = u8(s[n]); ++n; }
    buf[0] = u8(n);
  }
  constexpr operator const u8*() const { return buf; }
  constexpr operator u8*() { return buf; }
};
