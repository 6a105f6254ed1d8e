// The 'AIFF' kind's pieces that stand on their own: the header walk over any
// byte source, the 80-bit rate conversions and the compression names.
#pragma once

#include "core/def/def.h"

// A byte source for the walk: readAt fills count bytes at position and
// answers 1, or 0 when they cannot all be read.
struct DFF_READ_IO {
  void* context;
  u8 (*readAt)(void* context, u64 position, void* buffer, u32 count);
  u64 size;  // the walk reads from offset 0 while the offset is below it
};

// Walks the chunks (FORM, COMM, SSND or APCM) into the description: channels,
// sample frames (the sample count), bits, rate, audio format ('NONE' for
// AIFF, the compression type for AIFC), the SSND size as total byte size;
// with bits and rate known also the kind, format, sub-format, flags and
// duration. Odd chunks are stepped over with their pad byte.
void _DFF_AIFF_WALK(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d);

// The 80-bit IEEE extended sample rate to 16.16 fixed point (the low 32
// bits, so 96000 gives 0x77000000) and its integer part in *hz. An infinite,
// not-a-number, negative or out-of-range value gives 0.
u32 _DFF_AIFF_RATE_FROM_EXTENDED(const u8 ext[10], u64* hz);
// The 16.16 rate as 80-bit extended; the words that rates from 88.2 to
// 192 kHz leave in 32 bits are those rates (DEF_RATE_HZ).
void _DFF_AIFF_RATE_TO_EXTENDED(u32 rate, u8 ext[10]);

// The name an AIFC file gives its compression type (length-prefixed, at most
// 31 characters; empty for a type this table does not know).
void _DFF_AIFF_COMPRESSION_NAME(OSTYPE type, u8* name);
