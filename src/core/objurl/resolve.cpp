// Object URLs from file specs and back: the folder path a URL names, the
// resolution at once, and the local-host test.
#include <cstring>
#include <string>

#include "core/core/core.h"
#include "core/objurl/objurl.h"
#include "core/shares/shares.h"
#include "core/str/str.h"
#include "platform/fs/fs.h"

namespace {

// The text must be at most 255 characters, because the length byte is cut to 8 bits while the copy
// takes the whole string. GET_PATHNAME2 tests its path first, and a field value cannot be longer.
void Put(const std::string& s, u8* out) {
  out[0] = u8(s.size());
  std::memcpy(out + 1, s.data(), s.size());
}

// The colon path of the application's home folder without its trailing ':'.
// A home spec that names no folder yet falls back to the home path.
std::string HomePath() {
  ZK_FSPEC home = *ZK_CORE_GET_HOMEDIR();
  if (!(_ZK_FS_OBJ_SPEC_VALIDATE(&home) & 0x40)) {
    std::string posix(home.path, strnlen(home.path, sizeof home.path));
    if (posix.empty()) posix = ap.homePath;
    if (posix.empty() || !FT_FSSpec_FROM_POSIX(posix.c_str(), &home)) return {};
  }
  // Without a name the spec stands for the folder itself, so the path below is the folder's.
  home.name[0] = 0;
  Str255 path;
  if (!ZK_FS_OBJ_FSPEC_TO_PATHNAME(&home, path)) return {};
  std::string s(reinterpret_cast<const char*>(path + 1), path[0]);
  // GET_PATHNAME2 puts its own separator before the path field; a ':' kept here would give an
  // empty element, as in "Disk:App::Clips", which the walk refuses.
  if (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

}  // namespace

u8 _ZK_FS_OBJ_IS_LOCAL_HOST(const u8* host) {
  if (!host) return 0;
  // One match is enough, and a variable that cannot be read is passed over.
  for (u32 id : {ZK_VAR_HOST_ADDRESS, ZK_VAR_HOST_NAME}) {
    Str255 text;
    if (ZK_CORE_VAR_GET_STRING(id, text) && STR_COMPARE(host, text) == 0) return 1;
  }
  return 0;
}

u8 _ZK_FS_OBJ_OBJURL_VOLUME_PRESENT(const u8* name) {
  if (!name || !name[0]) return 0;
  i16 ref = 0;
  // Only the success of the lookup (0) counts; the reference number is not used.
  if (pfs::VolumeByName(std::string(reinterpret_cast<const char*>(name + 1), name[0]), &ref) == 0) return 1;
  return _ZK_FS_OBJ_TEMPVOLS_HAS(name);
}

u8 ZK_FS_OBJ_OBJURL_FROM_FSPEC(const ZK_FSPEC* spec, char* out, u32 mode, u32 capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  if (!spec || !_ZK_FS_OBJ_SPEC_VALIDATE(spec)) return 0;
  std::string url;
  if (mode != 2) {
    // The display name: a file's own name, a folder's name from the catalog.
    std::string name;
    if (ZK_FS_OBJ_KIND(spec) == ZK_FS_KIND_FILE) {
      name.assign(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    } else if (ZK_FS_OBJ_KIND(spec) == ZK_FS_KIND_FOLDER) {
      Str255 n;
      // When the catalog gives no name, the one in the spec stands in.
      if (FT_DIRNAME_FROM_DIRID(spec, n) == 0) name.assign(reinterpret_cast<const char*>(n + 1), n[0]);
      else name.assign(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    }
    if (!name.empty()) url += "[f=" + name + "]";
  }
  pfs::Volume vol;
  if (pfs::VolumeByRef(spec->vRefNum, &vol) == 0 && !vol.name.empty()) url += "[v=" + vol.name + "]";
  ZK_FSPEC folder = *spec;
  // With the name cleared, l holds the folder of a file and not the file, whose name is already in
  // f.
  folder.name[0] = 0;
  Str255 full;
  if (ZK_FS_OBJ_FSPEC_TO_PATHNAME(&folder, full)) {
    std::string path(reinterpret_cast<const char*>(full + 1), full[0]);
    std::size_t colon = path.find(':');
    // The volume name goes into v, so l starts after the first ':'. "Media:Clips:Day 1:" becomes
    // "Clips:Day 1"; "Media:" leaves nothing, and the field is left out.
    path = colon == std::string::npos ? std::string() : path.substr(colon + 1);
    if (!path.empty() && path.back() == ':') path.pop_back();
    if (!path.empty()) url += "[l=" + path + "]";
  }
  if (url.size() + 1 > capacity) return 0;  // never into the fields behind it
  std::memcpy(out, url.c_str(), url.size() + 1);
  return url.empty() ? 0 : 1;
}

// Tries three sources in order. An o field decides alone: "1" means the home folder, another value
// gives 0. Next comes the volume with l, when the host is this one. Last comes a present share
// with p. For "[h=srv][v=Media][s=Clips][p=A:B]", with srv a remote host, Media absent and Clips
// present, the path is "Clips:A:B" and the result 2.
u8 ZK_FS_OBJ_OBJURL_GET_PATHNAME2(const char* url, i32 platform, u8* out, u8 includeFile, u8 useB) {
  if (!out) return 0;
  out[0] = 0;
  if (!url || !url[0]) return 0;
  i32 pf = platform == 1 ? ZK_OBJURL_MAC : platform;
  char sep = pf == ZK_OBJURL_WINDOWS ? '\\' : pf == ZK_OBJURL_UNIX ? '/' : ':';
  std::string host = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_HOST);
  std::string volume = ZK_FS_OBJ_OBJURL_VALUE(url, useB ? ZK_OBJURL_OTHERVOL : ZK_OBJURL_VOLUME);
  PStr hostP(host.c_str());
  // A URL without a host counts as local, as those from FROM_FSPEC do, since they carry no h
  // field.
  bool local = host.empty() || _ZK_FS_OBJ_IS_LOCAL_HOST(hostP);
  std::string volPart, pathPart;
  u8 result = 0;
  if (_ZK_FS_OBJ_OBJURL_HAS_FIELD(url, ZK_OBJURL_ORIGIN)) {
    if (ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_ORIGIN).starts_with('1')) {
      volPart = HomePath();
      pathPart = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_PATH, pf);
      result = 1;
    }
  } else {
    if (!local && ZK_FS_OBJ_OBJURL_PRESENT(volume)) local = true;  // the volume is here: so is the host
    if (local && !volume.empty()) {
      volPart = volume;
      pathPart = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_PATH, pf);
      result = 1;
    } else {
      // The first of the three that is present wins, not the first that is filled in.
      for (i32 id : {ZK_OBJURL_NFS, ZK_OBJURL_AFP, ZK_OBJURL_SMB}) {
        std::string share = ZK_FS_OBJ_OBJURL_VALUE(url, id);
        if (ZK_FS_OBJ_OBJURL_PRESENT(share)) {
          volPart = share;
          pathPart = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_SHAREPATH, pf);
          result = 2;
          break;
        }
      }
    }
  }
  // A home folder that could not be found leaves volPart empty although result is already 1.
  if (!result || volPart.empty()) return 0;
  std::string path = volPart;
  if (!pathPart.empty()) path += sep + pathPart;
  if (includeFile) {
    std::string f = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_FILE, pf);
    std::string e = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_EXT);
    if (!f.empty()) path += sep + f;
    if (!e.empty()) path += "." + e;
  }
  if (path.size() > 255) return 0;  // a cut path would name another folder
  Put(path, out);
  return result;
}

u8 ZK_FS_OBJ_OBJURL_TO_FSPEC(const char* url, ZK_FSPEC* out, u32 flags, i32 kind) {
  if (!out) return 0;
  FT_INIT_SPEC(out);
  if (!url || !url[0]) return 0;
  // This comes before the mount, so that a password in this URL is already held by then.
  _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(url, 0);
  // The mount's outcome is not looked at here; the path and the walk below decide.
  if (flags & ZK_OBJURL_MOUNT) _ZK_FS_OBJ_MOUNT_SHARE(url);
  Str255 path;
  if (!ZK_FS_OBJ_OBJURL_GET_PATHNAME2(url, ZK_OBJURL_MAC, path, 0, (flags & ZK_OBJURL_USE_B) ? 1 : 0)) return 0;
  // The last character sits at path[path[0]], as the text starts at 1. The ':' marks the last
  // element as a folder: "Media" (5) gets it at index 6. A path of 255 has no room for it.
  if (path[path[0]] != ':') {
    if (path[0] == 255) return 0;
    path[++path[0]] = ':';
  }
  // The walk refuses "..", "." and empty elements; a folder path must end in
  // an existing folder, not in the name of a missing one.
  if (!ZK_FS_OBJ_FSPEC_FROM_PATHNAME(out, path) || out->name[0]) {
    FT_INIT_SPEC(out);
    return 0;
  }
  std::string f = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_FILE);
  // Another kind, or a URL without f, yields the folder itself.
  if (kind == 1 && !f.empty()) {
    if (pfs::CheckName(f)) {
      FT_INIT_SPEC(out);
      return 0;
    }
    Put(f, out->name);
  } else {
    out->name[0] = 0;
  }
  if ((flags & ZK_OBJURL_MUST_EXIST) && !ZK_FS_OBJ_EXISTS(out)) return 0;
  return _ZK_FS_OBJ_SPEC_VALIDATE(out) ? 1 : 0;
}
