// Hexadecimal digits and hex-dump lines.
#include "core/num/num.h"

#include "core/core/core.h"
#include "core/str/str.h"

namespace {

// Turns numbers into fixed-width hex text, reads hex digits back, and builds dump lines from raw
// bytes. The number writers share one digit routine and differ only in width and digit table. The
// window dump sends a header and then one line per 16 bytes, reusing a single line buffer.
const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";

// Writes the low `width` nibbles of value as digits, most significant first.
void Digits(u64 value, u32 width, const char* set, PSTRING dst) {
  // Fills from the right: 0x1F at width 2 puts the F digit in dst[2], then '1' in dst[1]. Nibbles
  // above the width are dropped.
  for (u32 i = 0; i < width; ++i) dst[width - i] = u8(set[(value >> (4 * i)) & 15]);
  dst[0] = u8(width);
}

}  // namespace

u8 HEX_CHAR2NIBBLE(u8 c) {
  if (c >= '0' && c <= '9') return u8(c - '0');
  if (c >= 'A' && c <= 'F') return u8(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return u8(c - 'a' + 10);
  return 0;
}

u8 HEX_NIBBLE2CHAR(u8 value) { return u8(kLower[value & 15]); }
u8 HEX_NIBBLE2CHAR_UPPER(u8 value) { return u8(kUpper[value & 15]); }

u32 HEX_STRING2LONG(const u8* src) {
  u32 n = src[0] < 8 ? src[0] : 8, value = 0;
  // A non-digit still shifts in a zero nibble, so "0x1F" gives 0x1F but "1 2" gives 0x102.
  for (u32 i = 1; i <= n; ++i) value = (value << 4) | HEX_CHAR2NIBBLE(src[i]);
  return value;
}

void HEX_BYTE2STRING(u8 value, PSTRING dst) { Digits(value, 2, kLower, dst); }
void HEX_BYTE2STRING_UPPER(u8 value, PSTRING dst) { Digits(value, 2, kUpper, dst); }
void HEX_WORD2STRING(u16 value, PSTRING dst) { Digits(value, 4, kLower, dst); }
void HEX_WORD2STRING_UPPER(u16 value, PSTRING dst) { Digits(value, 4, kUpper, dst); }
void HEX_LONG2STRING(u32 value, PSTRING dst) { Digits(value, 8, kLower, dst); }
void HEX_LONG2STRING_UPPER(u32 value, PSTRING dst) { Digits(value, 8, kUpper, dst); }
void HEX_LONGLONG2STRING(u64 value, PSTRING dst) { Digits(value, 16, kLower, dst); }

void DUMP_MAKE_LINE(const void* data, u8 n, PSTRING dst) {
  // 63 bytes make 188 + 2 + 63 = 253 characters.
  if (n > 63) n = 63;
  const u8* bytes = static_cast<const u8*>(data);
  u32 len = 0;
  for (u32 i = 0; i < n; ++i) {
    if (i > 0) dst[++len] = ' ';
    dst[++len] = u8(kUpper[bytes[i] >> 4]);
    dst[++len] = u8(kUpper[bytes[i] & 15]);
  }
  // Added even when n is 0, so an empty line is two spaces.
  dst[++len] = ' ';
  dst[++len] = ' ';
  for (u32 i = 0; i < n; ++i) dst[++len] = (bytes[i] >= 32 && bytes[i] <= 126) ? bytes[i] : u8('.');
  dst[0] = u8(len);
}

void DUMP_DATA(const void* data, u32 size, void* textWindow) {
  if (!textWindow || !gZK_GUI.textWindowAddString) return;
  u8 line[256];
  u8 hex[8];
  STR_COPY(line, PStr("Data "));
  STR_ADD_NUM(line, size);
  STR_ADD(line, PStr(" ["));
  // The cast drops the high half: a size of 65537 shows as 0001 here, beside its full decimal
  // count.
  HEX_WORD2STRING(u16(size), hex);
  STR_ADD(line, hex);
  STR_ADD(line, PStr("] bytes \r"));
  gZK_GUI.textWindowAddString(textWindow, line);
  const u8* bytes = static_cast<const u8*>(data);
  // Null data leaves just the header; 20 bytes give a line of 16 and one of 4.
  for (u32 at = 0; bytes && at < size; at += 16) {
    const u32 n = size - at < 16 ? size - at : 16;
    DUMP_MAKE_LINE(bytes + at, u8(n), line);
    line[++line[0]] = 13;  // a 16-byte line is 66 characters: room enough
    gZK_GUI.textWindowAddString(textWindow, line);
  }
}
