// Feeds arbitrary bytes to the string and number calls. The buffers are
// exactly 256 bytes on the heap, so a write past a length-prefixed string
// shows as a heap overflow; the limits the calls promise are checked too.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/num/num.h"
#include "core/str/str.h"

namespace {

struct Buf {
  std::unique_ptr<u8[]> p{new u8[256]};
  operator u8*() { return p.get(); }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 4) return 0;
  u8 op = data[0], n = data[1];
  u16 max = u16(data[2] | (data[3] << 8));
  data += 4;
  size -= 4;
  // Two strings from the input: the first byte splits it.
  size_t cut = size ? data[0] % (size + 1) : 0;
  Buf a, b, out;
  auto fill = [](u8* s, const u8* from, size_t len) {
    s[0] = u8(len > 255 ? 255 : len);
    std::memcpy(s + 1, from, s[0]);
  };
  fill(a, data, cut);
  fill(b, data + cut, size - cut);

  switch (op % 8) {
    case 0:
      STR_COPY(out, a);
      STR_ADD(out, b);
      STR_ADD_MAX(out, b, max);
      Check(out[0] >= a[0]);
      STR_COPY_MAX(out, b, max);
      Check(out[0] <= max);
      break;
    case 1:
      STR_LEFT(out, a, max);
      STR_RIGHT(out, b, max);
      STR_PART(out, a, n, max);
      Check(out[0] <= a[0]);
      break;
    case 2:
      STR_COMPARE(a, b);
      STR_COMPARE_BEGIN(a, b);
      STR_COMPARE_END(a, b);
      STR_COMPARE_END_CASE(a, b);
      Check(STR_COMPARE_CASE(a, b) == -STR_COMPARE_CASE(b, a));
      Check(STR_INSTR(a, b) <= b[0] + 1);
      break;
    case 3:
      STR_CLEANUP_EXTENDED(a, n);
      break;
    case 4: {
      u8 len = STR_UTF8_PSTRING_TRUNCATE(a, n);
      Check(len <= n && len == a[0]);
      break;
    }
    case 5: {
      std::unique_ptr<u16[]> uni(new u16[a[0] + 1]);
      STR_UNI_STR2UNI(a, uni.get());
      Check(STR_UNI_UNI2STR(uni.get(), out, a[0]) == 1);
      break;
    }
    case 6: {
      i32 v;
      STRING_TO_NUM(a, &v);
      PSTRING_TO_FLOAT(b);
      HEX_STRING2LONG(a);
      break;
    }
    case 7: {
      f64 v = 0;
      std::memcpy(&v, b + 1, b[0] < 8 ? b[0] : 8);
      FLOAT_TO_PSTRING_X(v, out, i8(n), u8(max));
      DUMP_MAKE_LINE(a + 1, n, out);
      break;
    }
  }
  return 0;
}
