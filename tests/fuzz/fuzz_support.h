// What the targets share: the core made once, a folder of their own for the files they write, a
// file written from input bytes, an exactly sized copy of input bytes, and a
// reader of the steering bytes some targets take before their payload.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/fs/fs.h"

namespace fuzz {

// Makes the framework core once, muted: no message queue growing over
// millions of runs.
inline void Core() {
  static const bool made = [] {
    _ZK_CORE_MAKE();
    gCORE->muted = 1;
    return true;
  }();
  (void)made;
}

// The target's own folder under /tmp, made on first use and kept for the run.
inline const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zk-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

// Writes the bytes as a file of the folder and answers its path.
inline std::string Write(const std::string& name, const void* data, size_t size) {
  const std::string path = Folder() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

inline ZK_FSPEC Spec(const std::string& path) {
  ZK_FSPEC place{};
  if (!FT_FSSpec_FROM_POSIX(path.c_str(), &place)) std::abort();
  return place;
}

// The bytes in a heap block exactly as long, so that a read past them is an
// overflow the sanitizer reports (a block of one for no bytes).
inline std::unique_ptr<u8[]> Copy(const u8* data, size_t size) {
  std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  return copy;
}

// Input bytes taken from the front; 0 once they run out.
struct Steer {
  const u8* data;
  size_t size;
  u8 Next() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  u32 Next16() { return u32(Next()) << 8 | Next(); }
};

}  // namespace fuzz
