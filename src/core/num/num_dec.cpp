// Decimal integers to and from text.
#include <charconv>
#include <cstdint>

#include "core/num/num.h"
#include "core/str/str.h"

// Writes 64-bit integers as decimal text and reads text back into 32 bits. Digits go straight in
// behind the length byte with no terminator, so dst needs at least 21 bytes. Appending builds the
// number in a local string first.
void NUM_TO_STRING(i64 value, PSTRING dst) {
  char* text = reinterpret_cast<char*>(dst + 1);
  auto r = std::to_chars(text, text + 20, value);  // "-9223372036854775808" is 20
  dst[0] = u8(r.ptr - text);
}

void STR_ADD_NUM(PSTRING dst, i64 value) {
  Str255 text;
  NUM_TO_STRING(value, text);
  STR_ADD(dst, text);
}

i32 STRING_TO_NUM(const u8* src, i32* result) {
  u32 len = src[0], i = 1;
  auto isSpace = [](u8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i <= len && isSpace(src[i])) ++i;
  bool negative = false;
  if (i <= len && (src[i] == '-' || src[i] == '+')) negative = src[i++] == '-';
  // Magnitude in 64 bits, held at one past INT32_MAX's magnitude once passed.
  const i64 limit = i64(INT32_MAX) + 1;
  i64 magnitude = 0;
  for (; i <= len && CHAR_IS_NUMBER(src[i]); ++i) {
    magnitude = magnitude * 10 + (src[i] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  i32 value;
  // limit is 2^31, so "-2147483648" lands on it and gives INT32_MIN exactly, while "2147483648" is
  // cut to INT32_MAX.
  if (negative) value = magnitude >= limit ? INT32_MIN : i32(-magnitude);
  else value = magnitude >= limit ? INT32_MAX : i32(magnitude);
  if (result) *result = value;
  return value;
}
