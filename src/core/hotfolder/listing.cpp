// The hot folder's view of the disk: its own small listing of a folder's
// visible files, one entry a call, and the folder's date to full precision.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/fs/fs.h"
#include "core/hotfolder/listing.h"
#include "platform/fs/fs.h"

namespace zkhot {

namespace {
constexpr u16 kInvisible = 0x4000;  // Finder flag
}

DIR* Begin(const ZK_FSPEC* folder) {
  std::string path;
  if (!FT_FSSpec_TO_POSIX(folder, &path)) return nullptr;
  return opendir(path.c_str());
}

bool Next(DIR* dir, const ZK_FSPEC* folder, Entry* out) {
  std::string base;
  if (!FT_FSSpec_TO_POSIX(folder, &base)) return false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    std::string path = base + "/" + e->d_name;
    struct stat st;
    // Regular files (and links to them) only: folders, FIFOs, sockets and
    // devices are no files to watch, and opening a FIFO or a device to
    // describe it could block or act on it.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    pfs::Info info;
    if (pfs::GetInfo(path, &info) == 0 && (info.finder.flags & kInvisible)) continue;
    std::string name = pfs::NameFromHost(e->d_name);
    if (name.size() > 255 || pfs::CheckName(name)) continue;
    FT_INIT_SPEC(&out->file);
    out->file.vRefNum = folder->vRefNum;
    out->file.parID = folder->parID;
    out->file.name[0] = u8(name.size());
    std::memcpy(out->file.name + 1, name.data(), name.size());
    out->inode = st.st_ino;
    out->ctimeSec = st.st_ctim.tv_sec;
    out->ctimeNsec = st.st_ctim.tv_nsec;
    return true;
  }
  return false;
}

bool Identity(const ZK_FSPEC* spec, u64* inode, i64* ctimeSec, i64* ctimeNsec) {
  std::string path;
  struct stat st;
  if (!FT_FSSpec_TO_POSIX(spec, &path) || stat(path.c_str(), &st) != 0) return false;
  *inode = st.st_ino;
  *ctimeSec = st.st_ctim.tv_sec;
  *ctimeNsec = st.st_ctim.tv_nsec;
  return true;
}

bool FolderDate(const ZK_FSPEC* folder, i64* sec, i64* nsec) {
  std::string path;
  struct stat st;
  if (!FT_FSSpec_TO_POSIX(folder, &path) || stat(path.c_str(), &st) != 0) return false;
  *sec = st.st_mtim.tv_sec;
  *nsec = st.st_mtim.tv_nsec;
  return true;
}

}  // namespace zkhot
