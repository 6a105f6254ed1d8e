#include "platform/movie/alias.h"

#include <sys/stat.h>

#include "platform/fs/fs.h"

namespace {

constexpr u32 kFixedEnd = 150;  // the first tagged entry
constexpr i16 kTagParentName = 0, kTagColonPath = 2, kTagPosixPath = 18, kTagEnd = -1;

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// A length-prefixed name in a field of `field` bytes at `at`, cut to the field
// and to the end of the record.
std::string PName(const u8* data, u32 end, u32 at, u32 field) {
  if (at >= end) return {};
  u32 n = data[at];
  if (n > field - 1) n = field - 1;
  if (at + 1 + n > end) n = end - at - 1;
  return std::string(reinterpret_cast<const char*>(data + at + 1), n);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string MountOf(const std::string& volumeName) {
  std::int16_t ref = 0;
  pfs::Volume v;
  if (volumeName.empty() || pfs::VolumeByName(volumeName, &ref) != 0 || pfs::VolumeByRef(ref, &v) != 0) return {};
  return v.mount;
}

std::string Join(const std::string& folder, const std::string& rest) {
  if (folder.empty() || folder.back() != '/') return folder + "/" + rest;
  return folder + rest;
}

// "Volume:Folder:Name" on this host: the volume's mount point, then each
// element as a host name.
std::string FromColonPath(const std::string& colon) {
  const size_t first = colon.find(':');
  if (first == std::string::npos || first == 0) return {};
  std::string path = MountOf(colon.substr(0, first));
  if (path.empty()) return {};
  size_t at = first + 1;
  while (at < colon.size()) {
    size_t next = colon.find(':', at);
    if (next == std::string::npos) next = colon.size();
    const std::string element = colon.substr(at, next - at);
    if (element.empty() || pfs::CheckName(element) != 0) return {};
    path = Join(path, pfs::NameToHost(element));
    at = next + 1;
  }
  return path;
}

}  // namespace

u8 MOVIE_ALIAS_READ(const u8* data, u32 length, MOVIE_ALIAS* out) {
  if (!data || !out || length < 6) return 0;
  *out = MOVIE_ALIAS{};
  // Nothing is read past the record's own length.
  u32 end = Be16(data + 4);
  if (end > length) end = length;
  if (end >= 10) out->kind = Be16(data + 8);
  out->volumeName = PName(data, end, 10, 28);
  if (end >= 50) out->parentId = Be32(data + 46);
  out->targetName = PName(data, end, 50, 64);
  u32 at = kFixedEnd;
  while (at + 4 <= end) {
    const i16 tag = i16(Be16(data + at));
    const u32 n = Be16(data + at + 2);
    if (tag == kTagEnd) break;
    if (n > end - at - 4) break;  // an entry reaching past the record ends the list
    const std::string bytes(reinterpret_cast<const char*>(data + at + 4), n);
    if (tag == kTagParentName) out->parentName = bytes;
    else if (tag == kTagColonPath) out->colonPath = bytes;
    else if (tag == kTagPosixPath) out->posixPath = bytes;
    at += 4 + ((n + 1) & ~1u);
  }
  return 1;
}

u8 MOVIE_ALIAS_RESOLVE(const MOVIE_ALIAS& alias, const std::string& movieFolder, std::string* path, u32* step) {
  std::string found;
  u32 how = 0;
  const bool nameOk = !alias.targetName.empty() && pfs::CheckName(alias.targetName) == 0;
  // 1: the volume by name, the target by folder id and name.
  if (nameOk && alias.parentId) {
    std::int16_t ref = 0;
    std::string p;
    bool exists = false;
    if (!alias.volumeName.empty() && pfs::VolumeByName(alias.volumeName, &ref) == 0 &&
        pfs::EntryPath(ref, alias.parentId, alias.targetName, &p, &exists) == 0 && exists && IsFile(p)) {
      found = p;
      how = MOVIE_ALIAS_BY_FOLDER_ID;
    }
  }
  // 2: the POSIX path (from the volume's root, or whole), then the ':' path.
  if (!how && !alias.posixPath.empty() && alias.posixPath.find('\0') == std::string::npos) {
    const std::string mount = MountOf(alias.volumeName);
    for (const std::string& p : {mount.empty() ? std::string() : Join(mount, alias.posixPath.substr(
                                                                          alias.posixPath[0] == '/' ? 1 : 0)),
                                 alias.posixPath[0] == '/' ? alias.posixPath : std::string()})
      if (IsFile(p)) {
        found = p;
        how = MOVIE_ALIAS_BY_PATH;
        break;
      }
  }
  if (!how && !alias.colonPath.empty()) {
    const std::string p = FromColonPath(alias.colonPath);
    if (IsFile(p)) {
      found = p;
      how = MOVIE_ALIAS_BY_PATH;
    }
  }
  // 3: the name beside the movie.
  if (!how && nameOk && !movieFolder.empty()) {
    const std::string p = Join(movieFolder, pfs::NameToHost(alias.targetName));
    if (IsFile(p)) {
      found = p;
      how = MOVIE_ALIAS_BY_NAME;
    }
  }
  if (!how) return 0;
  if (path) *path = found;
  if (step) *step = how;
  return 1;
}
