// Inside the volume module: sorted snapshots of a folder's entries.
#pragma once

#include <string>
#include <vector>

#include "core/fs/fs.h"
#include "platform/fs/fs.h"

namespace zkvol {

struct Entry {
  std::string name;  // 8-bit
  std::string path;  // POSIX
  pfs::Info info;
};

struct Listing {
  i16 vol = 0;
  u32 dir = 0;
  std::string path;
  i64 stamp = 0;  // the folder's modification time when taken
  std::vector<Entry> entries;  // by name ignoring case
};

// Takes the snapshot of folder (vRefNum, parID); the platform error.
i32 Snapshot(const ZK_FSPEC* folder, Listing* out);
// A name starting with '.' or the Finder's invisible flag.
bool Hidden(const Entry& e);
ZK_FINFO Finder(const pfs::Info& info);

}  // namespace zkvol
