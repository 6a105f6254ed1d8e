// Timecode as four bytes of packed BCD, the form device protocols carry it
// in: frames, seconds, minutes, hours, two decimal digits a byte
// (10:20:30:12 is 12 30 20 10).
#pragma once

#include "core/base/base.h"
#include "core/time/time.h"

// Two-digit BCD of a value 0-99 (higher values give their last two digits).
constexpr u8 BCD_FROM_NUM(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
// Value of a BCD byte: units + 10 x tens (nibbles above 9 are taken as they are).
constexpr u32 BCD_TO_NUM(u8 b) { return u32(b >> 4) * 10 + (b & 0x0F); }

// Writes the four fields of t (hours from its 5 bits, minutes and seconds from
// their 6 bits, frames from its 8) to out[0..3]; the timebase bits are not carried.
void BCD_TC_TO_BYTES(SMPTERec t, u8 out[4]);

// Sets the hours, minutes, seconds and frames fields of *t from in[0..3],
// leaving its timebase bits as they were; each field is cut to its width.
void BCD_BYTES_TO_TC(const u8 in[4], SMPTERec* t);
