// Byte counts with units and numeric version records as text.
#include <cstring>

#include "core/num/num.h"
#include "core/res/res.h"
#include "core/str/str.h"

namespace {

// Builds byte-count and version texts piece by piece, appending each number and literal behind
// what dst already holds. Both public functions therefore zero the length byte before the first
// append. This helper relies on dst[0] being a valid length and on the texts staying short.
void AddText(PSTRING dst, const char* text) {
  u32 n = u32(std::strlen(text));
  std::memcpy(dst + 1 + dst[0], text, n);
  dst[0] = u8(dst[0] + n);
}

}  // namespace

void BYTECOUNT_TO_STRING(u64 count, PSTRING dst) {
  dst[0] = 0;
  if (count == 0) {
    STR_COPY(dst, GETRESSTR(2054, 1));  // the zero-count text is a resource string
    return;
  }
  if (count < 1000) {
    STR_ADD_NUM(dst, i64(count));
    AddText(dst, " bytes");
    return;
  }
  u64 unit = 1000000000;
  u32 places = 9;
  const char* name = " Gb";
  if (count < 1000000) unit = 1000, places = 3, name = " Kb";
  else if (count < 1000000000) unit = 1000000, places = 6, name = " Mb";
  STR_ADD_NUM(dst, i64(count / unit));
  if (u64 rest = count % unit) {
    // The remainder with its leading zeros, trailing zeros included.
    AddText(dst, ".");
    u32 at = dst[0];
    // Filled right to left so leading zeros survive: 1050 leaves rest 50, which becomes "050" and
    // makes "1.050 Kb".
    for (u32 i = places; i > 0; --i, rest /= 10) dst[at + i] = u8('0' + rest % 10);
    dst[0] = u8(at + places);
  }
  AddText(dst, name);
}

void VERSION2STRING(const u8* version, PSTRING dst) {
  dst[0] = 0;
  // The tens digit is left out when zero: 0x12 gives "12", 0x01 gives "1".
  if (version[0] >> 4) STR_ADD_NUM(dst, version[0] >> 4);
  STR_ADD_NUM(dst, version[0] & 15);
  AddText(dst, ".");
  STR_ADD_NUM(dst, version[1] >> 4);
  if (version[1] & 15) {
    AddText(dst, ".");
    STR_ADD_NUM(dst, version[1] & 15);
  }
  // With a zero non-release number the stage is not shown either.
  if (version[3] == 0) return;
  AddText(dst, " ");
  switch (version[2] & 0xF0) {
    case 0x20: AddText(dst, "d"); break;
    case 0x40: AddText(dst, "a"); break;
    case 0x60: AddText(dst, "\xC3\x9F"); break;  // the beta sign, in UTF-8
    case 0x80: AddText(dst, "f"); break;
    default: break;
  }
  // BCD again: 0x15 gives 5 + 10 * 1 = 15.
  STR_ADD_NUM(dst, (version[3] & 15) + 10 * (version[3] >> 4));
}
