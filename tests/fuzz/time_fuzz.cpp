// Feeds arbitrary bytes to the timecode and date readers, the pattern
// formatter and the frame conversions. Texts lie in heap buffers exactly as
// long as their length says, so a read past a text shows as a heap
// overflow; output buffers are exactly 256 bytes.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/date/date.h"
#include "core/time/time.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

u32 Word(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 12) return 0;
  const u8 op = data[0], arg = data[1], sep = data[2];
  const u32 w1 = Word(data + 4), w2 = Word(data + 8);
  data += 12;
  size -= 12;
  const size_t len = size > 255 ? 255 : size;
  std::unique_ptr<u8[]> text(new u8[len + 1]);
  text[0] = u8(len);
  std::memcpy(text.get() + 1, data, len);
  std::unique_ptr<u8[]> out(new u8[256]);
  SMPTE_SET_FORMAT(arg & 15);  // ids past 7 included
  switch (op % 5) {
    case 0: {
      SMPTERec t = w1;
      SMPTE_STRING2TIME(&t, text.get());
      Check((t & SMPTE_SPARE_MASK) == (w1 & SMPTE_SPARE_MASK));
      SMPTE_TIME2STRING(&t, out.get(), arg & 1);
      Check(out[0] >= 8 && out[0] <= 12);
      break;
    }
    case 1: {
      gDATE.order = arg % 8;  // unknown orders too
      gDATE.separator = sep;
      DT_DATE d{};
      if (DT_STRING_TO_DATE(text.get(), &d)) {
        Check(d.valid == 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
              d.day <= DT_MONTHLEN(i16(d.month), d.year));
        DT_DATE back{};
        back.gdn = d.gdn;
        DT_GDN_TO_DATE(&back);
        Check(back.year == d.year && back.month == d.month && back.day == d.day);
      }
      break;
    }
    case 2: {
      const ZKT t{w1, i32(w2)};
      ZKT_TO_FORMAT_STRING(&t, text.get(), out.get());
      DT_DATE d{};
      d.gdn = i32(w2);
      DT_GDN_TO_DATE(&d);
      DT_DATE_TO_STRING(&d, arg % 4, out.get());
      break;
    }
    case 3: {
      // Frame counts of one day come back unchanged in every timebase.
      const u32 id = sep & 7;
      const u32 day = u32(SMPTE_GETIT()[id].perDay);
      const u32 n = w1 % day;
      const SMPTERec t = SMPTE_FRAMES2TIME_WF(n, id);
      Check(SMPTE_TIME2FRAMES_WF(&t, id) == n);
      Check(SMPTE_HOURS(SMPTE_FRAMES2TIME_WF(w2, sep)) < 24);
      SMPTERec a = w2;
      SMPTE_TIMEADD(&a, i32(w1));
      SMPTE_CONVERT_TIMEBASE(&t, &a, u16(w1), u16(w2));
      break;
    }
    default: {
      ZKT t{w1, i32(w2)};
      ZKD d{};
      std::memcpy(&d, data, len < sizeof d ? len : sizeof d);
      ZKT_ADD_DURATION(&t, &d);
      ZKT_SUB_DURATION(&t, &d);
      ZKT_ADD_SECONDS(&t, w1);
      ZKD diff;
      const ZKT u{w2, i32(w1)};
      const i32 c = ZKT_COMPARE(&t, &u, &diff);
      Check(c == ZKT_COMPARE(&t, &u, nullptr) || (c != 0 && t.gdn == u.gdn));
      ZKD_MAKE_FROM_FRAMES(&d, w1);
      Check(d.total == w1);
      ZKD_TO_FRAMES(&d);
      ZKT_TO_ZKT_INFO(&t, reinterpret_cast<ZKT_INFO*>(out.get()));
      break;
    }
  }
  return 0;
}
