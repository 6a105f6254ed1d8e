// Length-prefixed test buffers made from any bytes (a std::string may hold 0
// and bytes above 127). The bytes past the text are filled with 0xEE so that a
// call that reads or writes past the length shows.
#pragma once

#include <cstring>
#include <string>

#include "core/base/base.h"

struct TestPStr {
  u8 buf[256];
  TestPStr(const std::string& s = "") {
    std::memset(buf, 0xEE, sizeof buf);
    buf[0] = u8(s.size() > 255 ? 255 : s.size());
    std::memcpy(buf + 1, s.data(), buf[0]);
  }
  operator u8*() { return buf; }
  // The text as bytes, without the length byte.
  std::string str() const { return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]); }
};
