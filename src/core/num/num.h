// Numbers as text: decimal integers, fixed-point and exponent texts of
// floating-point values, byte counts with units, numeric version records,
// hexadecimal digits and hex-dump lines. Every text is a length-prefixed
// string written into the caller's 256-byte buffer. Any thread may call these.
#pragma once

#include "core/base/base.h"

// ---- Decimal -------------------------------------------------------------------

// The decimal text of value as printf "%lld" writes it.
void NUM_TO_STRING(i64 value, PSTRING dst);

// Appends that text to dst; nothing when the result would pass 255 bytes.
void STR_ADD_NUM(PSTRING dst, i64 value);

// Parses src by the C atoi rules (leading white space, optional sign, digits
// up to the first non-digit), reading no further than its length byte. A value
// beyond 32 bits gives INT32_MAX or INT32_MIN. Stores the value in *result
// (when not null) and returns it.
i32 STRING_TO_NUM(const u8* src, i32* result);

// Flags of FLOAT_TO_PSTRING_X.
enum : u8 {
  kFLOAT_EXPONENT = 1,  // the "%8.<d>e" form
  kFLOAT_BY_MAGNITUDE = 2,  // fixed when -d <= log10|v| <= d, exponent form otherwise; 0 gives "0"
};

// Text of value with at most `decimals` fraction digits (negative counts as 0).
// The fixed form is the integer part (magnitudes from 2^32 show 4294967295),
// then the first `decimals` digits of the shortest decimal text that reads
// back as value, cut, not rounded, and without trailing zeros; ".0" when no
// digit is left. Infinities and NaN read "inf", "-inf", "nan". Nothing when dst
// is null.
void FLOAT_TO_PSTRING_X(f64 value, PSTRING dst, i8 decimals, u8 flags);

// FLOAT_TO_PSTRING_X with 2 decimals and flags 0: 29.97 gives "29.97", 1.999
// gives "1.99", 3 gives "3.0".
void FLOAT_TO_PSTRING(f64 value, PSTRING dst);

// The value of an optional '-', integer digits and, optionally, '.' or ','
// and fraction digits (only the first nine fraction digits count).
f64 PSTRING_TO_FLOAT(const u8* src);

// A byte count in units of 1000: "999 bytes", "1 Kb", "1.500 Kb", "1.234567 Mb",
// "5 Gb". The text of a zero count comes from the application's resources;
// until they are read it is empty.
void BYTECOUNT_TO_STRING(u64 count, PSTRING dst);

// The text of a 4-byte numeric version record (major in BCD, minor and bug-fix
// nibbles, stage, non-release number in BCD): bytes 01 23 80 00 give "1.2.3",
// bytes 01 20 60 05 give "1.2 " followed by the beta sign (UTF-8 C3 9F) and "5".
void VERSION2STRING(const u8* version, PSTRING dst);

// ---- Hexadecimal -----------------------------------------------------------------
// Digits most significant first, with leading zeros to the full width.

// 0..15 for '0'..'9', 'A'..'F', 'a'..'f'; 0 for any other byte.
u8 HEX_CHAR2NIBBLE(u8 c);
// The digit of the low 4 bits of value.
u8 HEX_NIBBLE2CHAR(u8 value);
u8 HEX_NIBBLE2CHAR_UPPER(u8 value);

// The value of the first 8 characters of src at most, each read as a digit
// (a non-digit counts as 0); 0 for an empty string.
u32 HEX_STRING2LONG(const u8* src);

void HEX_BYTE2STRING(u8 value, PSTRING dst);         // 2 digits
void HEX_BYTE2STRING_UPPER(u8 value, PSTRING dst);
void HEX_WORD2STRING(u16 value, PSTRING dst);        // 4 digits
void HEX_WORD2STRING_UPPER(u16 value, PSTRING dst);
void HEX_LONG2STRING(u32 value, PSTRING dst);        // 8 digits
void HEX_LONG2STRING_UPPER(u32 value, PSTRING dst);
void HEX_LONGLONG2STRING(u64 value, PSTRING dst);    // 16 digits, lower case

// ---- Dumps -----------------------------------------------------------------------

// One dump line of n bytes (at most 63; more count as 63): upper-case
// two-digit hex numbers separated by one space, two spaces, then the bytes as
// characters (32..126 as they are, others as '.').
void DUMP_MAKE_LINE(const void* data, u8 n, PSTRING dst);

// A hex dump into a text window: the header line "Data ", the size, " [",
// the size's low 16 bits as 4 lower-case hex digits, "] bytes " and a CR,
// then one DUMP_MAKE_LINE line of up to 16 bytes and a CR each, appended
// through the GUI's text-window entry. Nothing without a window or that
// entry. Main thread.
void DUMP_DATA(const void* data, u32 size, void* textWindow);
