// Catalog entries: information, Finder information in the extended
// attribute, dates, renames that never replace, removal, folders and links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs/fs.h"
#include "platform/fs/table.h"

namespace pfs {
namespace {

// Reads and changes what a folder entry carries besides its contents, and turns failures of the
// host's calls into the program's error codes. Type, creator, flags and position live in one
// extended attribute of 16 bytes, or 24 when a creation time follows; GetInfo merges that record
// with the host's own file status, while SetFinderInfo and SetDates each rewrite it and keep the
// other's part. Rename refuses names that differ from a present one only by case, and tells the
// folder table when a folder has moved.
const char* const kAttr = "user.zk.finfo";
constexpr std::uint32_t kFolderAliasType = 0x66647270;  // 'fdrp'

// Numbers are stored high byte first whatever the host's order, so 0x66647270 becomes the bytes 66
// 64 72 70. Get32 is the inverse, and the two must change together or kept records become
// unreadable.
void Put32(unsigned char* p, std::uint32_t v) {
  p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v;
}
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The stored record: 16 bytes of Finder information, then optionally the
// creation time. Returns the bytes read (0: none kept).
int ReadAttr(const std::string& path, bool follow, unsigned char (&raw)[24]) {
  ssize_t n = follow ? ::getxattr(path.c_str(), kAttr, raw, sizeof raw)
                     : ::lgetxattr(path.c_str(), kAttr, raw, sizeof raw);
  // A record of another length counts as none, as does a failed read; a value longer than 24 bytes
  // fails with ERANGE.
  return n == 16 || n == 24 ? int(n) : 0;
}

FinderInfo Decode(const unsigned char* p) {
  FinderInfo fi;
  fi.type = Get32(p);
  fi.creator = Get32(p + 4);
  fi.flags = std::uint16_t(p[8] << 8 | p[9]);
  fi.v = std::int16_t(p[10] << 8 | p[11]);
  fi.h = std::int16_t(p[12] << 8 | p[13]);
  fi.folder = std::uint16_t(p[14] << 8 | p[15]);
  return fi;
}

void Encode(const FinderInfo& fi, unsigned char* p) {
  Put32(p, fi.type);
  Put32(p + 4, fi.creator);
  p[8] = fi.flags >> 8; p[9] = std::uint8_t(fi.flags);
  p[10] = std::uint16_t(fi.v) >> 8; p[11] = std::uint8_t(fi.v);
  p[12] = std::uint16_t(fi.h) >> 8; p[13] = std::uint8_t(fi.h);
  p[14] = fi.folder >> 8; p[15] = std::uint8_t(fi.folder);
}

std::int32_t WriteAttr(const std::string& path, const unsigned char* raw, std::size_t n) {
  if (::setxattr(path.c_str(), kAttr, raw, n, 0) == 0) return kNoErr;
  if (errno == ENOTSUP) return kNoErr;  // no attributes here: types come from the extension
  return ErrorFromErrno(errno);
}

std::int64_t BirthTime(const std::string& path, std::int64_t fallback) {
  struct statx sx;
  // The call can succeed on a file system that keeps no birth time, so the mask must be checked
  // before the field is used.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return sx.stx_btime.tv_sec;
  return fallback;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string Parent(const std::string& path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}
// Without a slash, rfind answers npos, and npos + 1 wraps to 0, so the whole string is the name.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An entry of `folder` other than `self` whose name equals `name` ignoring case.
bool TakenIgnoringCase(const std::string& folder, const std::string& name, const std::string& selfName) {
  std::string want = NameFromHost(name);
  bool taken = false;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || n == selfName) continue;
      if (NamesEqual(NameFromHost(n), want)) taken = true;
    }
    ::closedir(d);
  }
  return taken;
}

}  // namespace

std::int32_t GetInfo(const std::string& path, Info* out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  Info info;
  unsigned char raw[24] = {};
  int kept = 0;
  // The modification time stands in until a birth time or a stored creation time replaces it; a
  // link gets no birth time lookup.
  std::int64_t created = st.st_mtim.tv_sec;
  if (S_ISLNK(st.st_mode)) {
    info.isLink = true;
    struct stat target;
    // Size and record come from the link's target. A dangling link still succeeds, with size and
    // Finder information left at their defaults.
    if (::stat(path.c_str(), &target) == 0) {
      info.linkToDir = S_ISDIR(target.st_mode);
      info.special = !info.linkToDir && !S_ISREG(target.st_mode);
      if (!info.linkToDir) info.dataSize = std::uint64_t(target.st_size);
      kept = ReadAttr(path, true, raw);
    }
  } else {
    info.isDir = S_ISDIR(st.st_mode);
    info.special = !info.isDir && !S_ISREG(st.st_mode);
    if (!info.isDir) info.dataSize = std::uint64_t(st.st_size);
    kept = ReadAttr(path, false, raw);
    created = BirthTime(path, created);
  }
  if (kept) info.finder = Decode(raw);
  // A stored creation time wins over the host's birth time, which SetDates has no way to change.
  if (kept == 24) created = std::int64_t(std::uint64_t(Get32(raw + 16)) << 32 | Get32(raw + 20));
  if (info.isLink) {
    // Set after decoding, because the record read belongs to the target and would otherwise
    // overwrite the alias flag and folder type.
    info.finder.flags |= kFinderAlias;
    if (info.linkToDir) info.finder.type = kFolderAliasType;
  }
  info.modified = st.st_mtim.tv_sec;
  info.accessed = st.st_atim.tv_sec;
  info.locked = !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
  info.created = created;
  *out = info;
  return kNoErr;
}

std::int32_t SetFinderInfo(const std::string& path, const FinderInfo& fi) {
  unsigned char raw[24] = {};
  // Reading first brings any creation time into bytes 16 to 23; Encode replaces only bytes 0 to
  // 15, so the time survives the write.
  int kept = ReadAttr(path, true, raw);
  Encode(fi, raw);
  return WriteAttr(path, raw, kept == 24 ? 24 : 16);
}

std::int32_t SetDates(const std::string& path, const std::int64_t* modified, const std::int64_t* created) {
  if (modified) {
    struct timespec ts[2];
    // Leaves the access time as it is; only the second entry, the modification time, is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[0].tv_sec = 0;
    ts[1].tv_sec = *modified;
    ts[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return ErrorFromErrno(errno);
  }
  if (created) {
    unsigned char raw[24] = {};
    // Keeps the Finder information already stored. With no record, the first 16 bytes are written
    // as zeros and the record grows to 24.
    ReadAttr(path, true, raw);
    std::uint64_t c = std::uint64_t(*created);
    Put32(raw + 16, std::uint32_t(c >> 32));
    Put32(raw + 20, std::uint32_t(c));
    return WriteAttr(path, raw, 24);
  }
  return kNoErr;
}

std::int32_t SetLocked(const std::string& path, bool locked) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  if (locked) {
    // Locking clears write permission for everybody, unlocking gives it back to the owner alone:
    // 0664 becomes 0444, then 0644.
    mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(path.c_str(), mode) != 0) return ErrorFromErrno(errno);
  return kNoErr;
}

std::int32_t Rename(const std::string& from, const std::string& to) {
  struct stat src, dst;
  if (::lstat(from.c_str(), &src) != 0) return ErrorFromErrno(errno);
  // Same device and inode means both names reach one entry, as when only the case changes on a
  // folder that ignores case; the collision checks would refuse that.
  bool self = ::lstat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  if (!self && (::lstat(to.c_str(), &dst) == 0 || TakenIgnoringCase(Parent(to), Base(to), Base(from))))
    return kDupFNErr;
  // Resolved before the move, while both parent paths still lead where the caller meant; the
  // folder table gets these real paths.
  std::string fromParent = RealPath(Parent(from)), toParent = RealPath(Parent(to));
  if (toParent.empty()) return kDirNFErr;
  int rc;
  if (self) {
    rc = ::rename(from.c_str(), to.c_str());  // a change of case on a folder that ignores case
  } else {
    // The kernel refuses an existing target in the same step as the rename, which closes the gap
    // after the checks above. EINVAL or ENOSYS leads to the fallbacks.
    rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    bool unsupported = rc != 0 && (errno == EINVAL || errno == ENOSYS);
    if (unsupported && !S_ISDIR(src.st_mode)) {
      // No RENAME_NOREPLACE here: a hard link cannot replace either.
      rc = ::link(from.c_str(), to.c_str());
      if (rc == 0) ::unlink(from.c_str());
    } else if (unsupported) {
      rc = ::rename(from.c_str(), to.c_str());  // checked free above
    }
  }
  if (rc != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(src.st_mode)) TableFolderMoved(fromParent, Base(from), toParent, Base(to));
  return kNoErr;
}

std::int32_t ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrorFromErrno(errno);
  return kNoErr;
}

std::int32_t Remove(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  // Some file systems report a folder that is not empty as EEXIST, which here means busy rather
  // than a duplicate name.
  if (rc != 0) return errno == EEXIST ? kFBsyErr : ErrorFromErrno(errno);
  return kNoErr;
}

std::int32_t MakeFolder(const std::string& path, std::int16_t* vol, std::uint32_t* id) {
  if (::mkdir(path.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  return FolderId(path, vol, id);
}

std::int32_t ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return ErrorFromErrno(errno);
  names->clear();
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(d);
  return kNoErr;
}

std::int32_t CountEntries(const std::string& path, std::uint32_t* count) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return ErrorFromErrno(errno);
  std::uint32_t n = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  *count = n;
  return kNoErr;
}

std::int32_t ResolveLinks(const std::string& path, std::string* target) {
  std::string real = RealPath(path);
  // A chain of links that never ends is answered as a parameter error. This relies on errno still
  // holding RealPath's failure.
  if (real.empty()) return errno == ELOOP ? kParamErr : ErrorFromErrno(errno);
  *target = real;
  return kNoErr;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void SyncVolume(const std::string& path) {
  // Non-blocking: the path may name a FIFO or a device.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // An entry that cannot be opened for reading can still be synced through its folder, since
  // syncfs flushes the whole file system behind the descriptor. If that fails too, nothing is
  // reported.
  if (fd < 0) fd = ::open(Parent(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace pfs
