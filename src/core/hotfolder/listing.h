// Inside the hot folder: the listing it walks a folder with.
#pragma once

#include <dirent.h>

#include "core/fs/fs.h"

namespace zkhot {

struct Entry {
  ZK_FSPEC file;  // (volume, folder id, name)
  u64 inode;
  i64 ctimeSec, ctimeNsec;
};

// Opens a listing of the folder (folder form); null when it cannot be read.
DIR* Begin(const ZK_FSPEC* folder);
// The next visible regular file of the folder: names starting with '.',
// invisible entries, folders, FIFOs, sockets, devices and links to any of
// them are skipped. False at the end.
bool Next(DIR* dir, const ZK_FSPEC* folder, Entry* out);
// The inode and change time of the file named; false when it is gone.
bool Identity(const ZK_FSPEC* spec, u64* inode, i64* ctimeSec, i64* ctimeNsec);
// The folder's modification date in seconds and nanoseconds.
bool FolderDate(const ZK_FSPEC* folder, i64* sec, i64* nsec);

}  // namespace zkhot
