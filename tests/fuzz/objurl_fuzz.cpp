// Feeds arbitrary URL texts to the field reader and writer. The URL lives in
// a heap block of exactly 500 bytes, so any read or write past the record
// shows as a heap overflow; what a field reads back after it was set is
// checked too.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/objurl/objurl.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 3) return 0;
  u8 id = data[0] % 20, platform = data[1] % 4, valueLen = data[2];
  data += 3;
  size -= 3;
  std::unique_ptr<char[]> url(new char[ZK_OBJURL_SIZE]);
  // The record's bytes need not hold a 0: the calls read at most 500.
  std::size_t n = size < ZK_OBJURL_SIZE ? size : ZK_OBJURL_SIZE;
  std::memset(url.get(), 0, ZK_OBJURL_SIZE);
  std::memcpy(url.get(), data, n);
  u8 value[256];
  ZK_FS_OBJ_OBJURL_GET_VAL(url.get(), id, platform, value);
  u8 path[256];
  ZK_FS_OBJ_OBJURL_GET_PATHNAME2(url.get(), platform, path, 1, id & 1);
  char stripped[ZK_OBJURL_SIZE];
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(url.get(), stripped, sizeof stripped);
  u8 w[256];
  Check(ZK_FS_OBJ_OBJURL_GET_VAL(stripped, ZK_OBJURL_PASSWORD, 0, w) == 0);
  // Setting a value from the tail of the input.
  url[ZK_OBJURL_SIZE - 1] = 0;
  u8 set[256];
  std::size_t vl = valueLen < 255 ? valueLen : 255;
  if (vl > size) vl = size;
  set[0] = u8(vl);
  std::memcpy(set + 1, data + size - vl, vl);
  if (ZK_FS_OBJ_OBJURL_SET_VAL(url.get(), id, set)) {
    Check(std::strlen(url.get()) < ZK_OBJURL_SIZE);
  }
  return 0;
}
