// String library: length-prefixed strings (one length byte, then at most 255
// bytes of 8-bit text; position 1 is the first character) and the few
// zero-terminated strings met at platform boundaries.
//
// Every call trusts the length byte of its sources and writes at most the 256
// bytes of a length-prefixed destination. Destination and source may be the
// same buffer. Read-only strings are const u8*. Any thread may call these;
// they keep no state.
#pragma once

#include <cstddef>

#include "core/base/base.h"

// The 8-bit side of every Unicode conversion: Windows Latin-1 (encoding
// number 0x0500). The conversions below implement exactly this encoding.
extern u32 gMacCodePage;
constexpr u32 kZK_TEXT_ENCODING_WINDOWS_LATIN1 = 0x0500;

// ---- Copy, append, parts -------------------------------------------------

// Copies src (length byte and characters) to dst. Nothing when either is null.
void STR_COPY(PSTRING dst, const u8* src);

// Appends src to dst. When the two lengths add up to more than 255 nothing is
// appended. Returns the new length, or the refused sum.
u16 STR_ADD(PSTRING dst, const u8* src);

// Copies src whole when it has at most max characters; a longer src becomes
// its first max-3 characters and "..." (length max). Below 3 the result is
// the dots that fit. Nothing when either is null.
void STR_COPY_MAX(PSTRING dst, const u8* src, u16 max);

// Appends src to dst without passing max characters (max above 255 counts as
// 255). When it does not fit: with more than 3 places left, the first
// (places-3) characters of src go on; then '.' while the length is below max,
// at most three. A dst already at max or longer is left alone. Nothing when
// either is null.
void STR_ADD_MAX(PSTRING dst, const u8* src, u16 max);

// The first min(n, length) characters of src.
void STR_LEFT(PSTRING dst, const u8* src, u16 n);

// The last n characters of src; the whole of src when n is beyond its length.
void STR_RIGHT(PSTRING dst, const u8* src, u16 n);

// n characters of src starting after its first offset characters, clamped to
// the text (an offset at or past the end gives an empty string).
void STR_PART(PSTRING dst, const u8* src, u16 offset, u16 n);

// The length byte.
inline u8 STR_LEN(const u8* s) { return s[0]; }

// ---- Length-prefixed and zero-terminated strings ---------------------------
// The zero-terminated destinations take their buffer size in bytes; the
// text is cut so that it and its 0 byte fit (a size of 0 writes nothing).

// Copies the characters of pstring and a 0 byte. Returns the number of
// characters written.
u16 STR_P2C(const u8* pstring, char* cbuffer, std::size_t cbufferSize);

// Copies at most 255 bytes of cstring into pstring. Returns the length.
u8 STR_C2P(const char* cstring, PSTRING pstring);

// Bytes before the 0 byte, counted up to 65535.
u16 STR_LENC(const char* cstring);

// Copies csrc with its 0 byte.
void STR_COPYC(char* cdst, const char* csrc, std::size_t cdstSize);

// Appends csrc to cdst.
void STR_ADDC(char* cdst, const char* csrc, std::size_t cdstSize);

// Appends the characters of pstring to cdst and ends it with 0.
void STR_ADDP2C(char* cdst, const u8* pstring, std::size_t cdstSize);

// ---- Comparison ------------------------------------------------------------
// Ignoring case folds a byte in 'a'..'z' or 192..255 onto its 0x20-less form
// (so 224..255 meet 192..223); other bytes compare as they are (unsigned).

// 0 equal, 1 when a sorts after b, -1 before; a prefix sorts first.
i16 STR_COMPARE(const u8* a, const u8* b);
i16 STR_COMPARE_CASE(const u8* a, const u8* b);
i16 STR_COMPAREC(const char* a, const char* b);

// 0 when b begins with a; otherwise 1 when b sorts after a and -1 when b sorts
// before it (b placed relative to the prefix a).
i16 STR_COMPARE_BEGIN(const u8* a, const u8* b);
i16 STR_COMPARE_BEGIN_CASE(const u8* a, const u8* b);

// Ignoring case: -1 when a is empty, 1 when a is longer than b, 0 when b ends
// with a, else the order of the first differing pair counted from the ends.
i16 STR_COMPARE_END(const u8* a, const u8* b);

// Case-sensitive: 0 when either is empty or the shorter ends the longer;
// else 1 or -1 by the first differing pair counted from the ends.
i16 STR_COMPARE_END_CASE(const u8* a, const u8* b);

// ---- Finding ---------------------------------------------------------------

// 1-based position of the first pattern in text (ignoring case); 0 when none
// or when pattern is longer than text; 1 for an empty pattern.
u16 STR_INSTR(const u8* pattern, const u8* text);
u16 STR_INSTR_CASE(const u8* pattern, const u8* text);

// ---- Cleaning up -----------------------------------------------------------

enum : u8 {
  kSTR_CLEAN_CAPITALIZE = 1,       // first letter of each run of letters upper, others lower
  kSTR_CLEAN_TRAIL_SPACE = 2,      // trailing spaces and 0 bytes
  kSTR_CLEAN_TRAIL_CRLF = 4,       // trailing CR and LF
  kSTR_CLEAN_WORDPART_ONLY = 8,    // remove what is not CHAR_IS_WORDPART
  kSTR_CLEAN_LEAD_SPACE = 16,      // leading spaces
  kSTR_CLEAN_TRAIL_TAB = 32,       // trailing tabs
  kSTR_CLEAN_LEAD_CRLF = 64,       // leading CR and LF
  kSTR_CLEAN_LEAD_TAB = 128,       // leading tabs
};

// Cleans s in place by the flag bits above.
void STR_CLEANUP_EXTENDED(PSTRING s, u8 flags);

// ---- Characters ------------------------------------------------------------

inline u8 CHAR_IS_NUMBER(u8 c) { return c >= '0' && c <= '9'; }
inline u8 CHAR_IS_UPPER(u8 c) { return c >= 'A' && c <= 'Z'; }
inline u8 CHAR_IS_LOWER(u8 c) { return c >= 'a' && c <= 'z'; }
inline u8 CHAR_IS_ALPHA(u8 c) { return CHAR_IS_UPPER(c) || CHAR_IS_LOWER(c); }
inline u8 CHAR_IS_HEX(u8 c) {
  return CHAR_IS_NUMBER(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline u8 CHAR_IS_BIN(u8 c) { return c == '0' || c == '1'; }
inline u8 CHAR_IS_OCT(u8 c) { return c >= '0' && c <= '7'; }
inline u8 CHAR_IS_VALID(u8 c) { return c >= 32 && c <= 126; }
inline u8 CHAR_IS_WORDPART(u8 c) { return CHAR_IS_ALPHA(c) || CHAR_IS_NUMBER(c) || c == '-'; }
inline u8 CHAR_IS_TEXTPART(u8 c) {
  return CHAR_IS_ALPHA(c) || CHAR_IS_NUMBER(c) || c == '_' || c == '-' || c == ' ' || c == '\'';
}
inline u8 CHAR_TO_UPPER(u8 c) { return CHAR_IS_LOWER(c) ? u8(c - 0x20) : c; }
inline u8 CHAR_TO_LOWER(u8 c) { return CHAR_IS_UPPER(c) ? u8(c + 0x20) : c; }

// ---- UTF-8 and UTF-16 --------------------------------------------------------

// Shortens a UTF-8 string to at most n bytes without ending inside a
// multi-byte character. Returns the new length.
u8 STR_UTF8_PSTRING_TRUNCATE(PSTRING s, u8 n);

// Windows Latin-1 to UTF-16: one unit per byte and a 0 unit (uni holds
// length+1 units). Every byte has a unit. Returns 1.
u8 STR_UNI_STR2UNI(const u8* pstring, u16* uni);

// The units before the first 0 unit, at most max of them, to Windows Latin-1
// (pstring holds max+1 bytes). 1 on success; 0 when a unit has no Latin-1
// byte or the text passes 255 bytes, and pstring is then empty.
u8 STR_UNI_UNI2STR(const u16* uni, PSTRING pstring, u16 max);

// 1 when each of the lengthInBytes/2 units has a Windows Latin-1 byte.
u8 STR_UNI_CONTAINS_ASCII_ONLY(const u16* uni, u32 lengthInBytes);
