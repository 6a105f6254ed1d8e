// Volumes from the stand-in's volume table, and folder listings from sorted
// snapshots of a folder.
#include "core/vol/vol.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/fs/fs_internal.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/shares/shares.h"
#include "core/str/str.h"
#include "core/vol/vol_internal.h"
#include "platform/fs/fs.h"

namespace zkvol {

// A leading dot or the stored invisible flag is enough. Only the iterator filters by this;
// FT_GET_FILES and FT_GETNTH_FILE return hidden entries too.
bool Hidden(const Entry& e) { return (!e.name.empty() && e.name[0] == '.') || (e.info.finder.flags & kFinderInvisible); }

// Returns 0 or the pfs error. `out` is filled in place, so after an error it may hold the new
// folder's ids with no or stale details and must not be served.
i32 Snapshot(const ZK_FSPEC* folder, Listing* out) {
  std::string path;
  if (i32 err = pfs::FolderPath(folder->vRefNum, folder->parID, &path)) return err;
  out->vol = folder->vRefNum;
  out->dir = folder->parID;
  out->path = path;
  out->entries.clear();
  pfs::Info self;
  // Read before the names: a change made while the folder is being listed then differs from the
  // stamp, and the iterator reports it.
  if (pfs::GetInfo(path, &self) == 0) out->stamp = self.modified;
  std::vector<std::string> names;
  if (i32 err = pfs::ListFolder(path, &names)) return err;
  for (const std::string& host : names) {
    Entry e;
    e.name = pfs::NameFromHost(host);
    e.path = path == "/" ? "/" + host : path + "/" + host;
    // A name over 255 bytes does not fit a length-prefixed string. An entry whose info cannot be
    // read, perhaps deleted since the listing, is left out without failing the rest.
    if (e.name.size() > 255 || pfs::GetInfo(e.path, &e.info)) continue;
    out->entries.push_back(std::move(e));
  }
  // Names that compare equal fall back to byte order, so the order does not depend on how the host
  // lists them: "README" comes before "Readme".
  std::stable_sort(out->entries.begin(), out->entries.end(), [](const Entry& a, const Entry& b) {
    Str255 pa, pb;
    zkfs::PutStr(a.name, pa);
    zkfs::PutStr(b.name, pb);
    const i32 c = STR_COMPARE(pa, pb);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return 0;
}

ZK_FINFO Finder(const pfs::Info& info) {
  return ZK_FINFO{info.finder.type, info.finder.creator, info.finder.flags, info.finder.v, info.finder.h,
                  info.finder.folder};
}

}  // namespace zkvol

using zkvol::Entry;
using zkvol::Listing;

namespace {

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The prefix must end at a path separator: "/media/usb" matches, "/mediafiles" does not.
bool Ejectable(const std::string& mount) {
  auto under = [&](const char* top) {
    const size_t n = std::strlen(top);
    return mount.compare(0, n, top) == 0 && (mount.size() == n || mount[n] == '/');
  };
  return under("/media") || under("/run/media");
}

bool NetworkType(const std::string& type) {
  static const char* const kinds[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "fuse.sshfs", "9p"};
  for (const char* k : kinds)
    if (type == k) return true;
  return false;
}

// Turns a null spec into kParamErr, so the volume calls below pass their spec on unchecked.
i32 VolumeOf(const ZK_FSPEC* spec, pfs::Volume* v) {
  if (!spec) return pfs::kParamErr;
  return pfs::VolumeByRef(spec->vRefNum, v);
}

// The snapshot FT_GETNTH_FILE reads.
std::mutex gNthLock;
// One snapshot for the whole process, used only under gNthLock. Two listings of different folders
// that take turns make each switch read the folder again.
Listing gNth;
bool gNthValid = false;

// Fills spec and info of a listed entry (FT_GETNTH_FILE's steps 2 to 4).
void EntrySpec(const Listing& l, const Entry& e, ZK_FSPEC* out, ZK_FINFO* info, u8 resolve) {
  // A copy: the changes below leave the snapshot's entry as it was, so a later call without
  // `resolve` still reports the alias flag.
  ZK_FINFO fi = zkvol::Finder(e.info);
  out->vRefNum = l.vol;
  out->parID = l.dir;
  zkfs::PutStr(e.name, out->name);
  if (resolve && (fi.flags & kFinderAliasFlag)) {
    if (fi.type == FOURCC("drop") || fi.type == FOURCC("fdrp") || fi.type == FOURCC("srvr") ||
        fi.type == FOURCC("hdsk"))
      fi.type = ZK_FINFO_FOLDER_TYPE;
    FT_RESOLVE_ALIAS(out);
    fi.flags &= u16(~kFinderAliasFlag);
  } else if (e.info.isDir) {
    // A folder is named by its own id with an empty name, a file by its parent's id and its name.
    // If no id can be had, the folder keeps the parent and name form.
    fi.type = ZK_FINFO_FOLDER_TYPE;
    i16 vol = 0;
    u32 id = 0;
    if (pfs::FolderId(e.path, &vol, &id) == 0) {
      out->parID = id;
      out->name[0] = 0;
    }
  }
  if (info) *info = fi;
}

}  // namespace

// ---- volumes ----

u16 FT_GET_VOLUMES(FT_VOLUME_ROW** rows) {
  // With null `rows` the volumes are only counted. Otherwise *rows must start out empty, because
  // rows are written from index 0.
  u16 count = 0;
  for (const pfs::Volume& v : pfs::Volumes()) {
    ++count;
    if (!rows) continue;
    if (!MEM_DB_ADD_AT_END(rows, sizeof(FT_VOLUME_ROW), 5)) break;
    // Looked up again after each addition, since growing the array may move it.
    FT_VOLUME_ROW& r = (*rows)[count - 1];
    r.vRefNum = v.ref;
    // A read-only mount under /media gives 1 | 8 = 9, a read-only one elsewhere 1, and a writable
    // one 0 wherever it is mounted.
    r.flags = v.readOnly ? (FT_VOL_LOCKED | (Ejectable(v.mount) ? FT_VOL_EJECTABLE : 0u)) : 0u;
    // 33 characters and the length byte fill the 34-byte field.
    zkfs::PutStr(v.name, r.name, 33);
    zkfs::PutStr(v.name + ":", r.nameColon, 33);
  }
  return count;
}

u8 FT_GETV_SPACE_INFO(const ZK_FSPEC* spec, u64* freeBytes, u64* totalBytes, u64* usedBytes, u32* files,
                      u32* folders) {
  // Cleared before anything can fail, so a caller that ignores the result reads zeros. `folders`
  // stays 0 on success too.
  for (u64* p : {freeBytes, totalBytes, usedBytes})
    if (p) *p = 0;
  if (files) *files = 0;
  if (folders) *folders = 0;
  pfs::Volume v;
  if (VolumeOf(spec, &v)) return 0;
  struct statvfs st;
  if (::statvfs(v.mount.c_str(), &st) != 0) return 0;
  // f_bavail leaves out blocks reserved for the superuser, so these count as used: of 1000 blocks
  // with 100 free and 50 of them reserved, 950 are used.
  const u64 total = u64(st.f_blocks) * st.f_frsize, avail = u64(st.f_bavail) * st.f_frsize;
  if (freeBytes) *freeBytes = avail;
  if (totalBytes) *totalBytes = total;
  if (usedBytes) *usedBytes = total - avail;
  if (files) *files = u32(std::min<u64>(st.f_files - st.f_ffree, 0xFFFFFFFF));  // inodes in use
  return 1;
}

// 0 means either a full volume or a failed query; FT_GETV_SPACE_INFO tells them apart.
u64 FT_GETV_FREESPACE(const ZK_FSPEC* spec) {
  u64 free = 0;
  return FT_GETV_SPACE_INFO(spec, &free, nullptr, nullptr, nullptr, nullptr) ? free : 0;
}

u8 FT_GETV_INFO(const ZK_FSPEC* spec, u8* copyFile, u8* server, u8* catSearch) {
  pfs::Volume v;
  if (VolumeOf(spec, &v)) return 0;
  if (copyFile) *copyFile = 0;   // no server-side copy here
  if (server) *server = NetworkType(v.type) ? 1 : 0;
  if (catSearch) *catSearch = 0;  // no catalog search here
  return 1;
}

i16 FT_VOLNAME_FROM_VREF(const ZK_FSPEC* spec, u8* name) {
  pfs::Volume v;
  if (i32 err = VolumeOf(spec, &v)) return i16(err);
  zkfs::PutStr(v.name, name);
  return 0;
}

i16 FT_VREF_FROM_VOLNAME(const u8* name, ZK_FSPEC* spec) {
  if (!name || !spec) return i16(pfs::kParamErr);
  std::string n = S(name);  // a copy: looked up by "name:"
  // Exactly one trailing colon is dropped: "Disk" and "Disk:" both look up "Disk", while "Disk::"
  // looks up "Disk:".
  if (n.empty() || n.back() != ':') n += ':';
  n.pop_back();
  i16 ref = 0;
  if (i32 err = pfs::VolumeByName(n, &ref)) return i16(err);
  spec->vRefNum = ref;
  return 0;
}

// The name is compared as given, with no colon removed, unlike in FT_VREF_FROM_VOLNAME. Only
// vRefNum of the spec is written.
u8 FT_FIND_VOL(const u8* name, ZK_FSPEC* spec) {
  if (!name || !spec) return 0;
  for (const pfs::Volume& v : pfs::Volumes()) {
    Str255 vn;
    zkfs::PutStr(v.name, vn);
    if (STR_COMPARE(vn, name) == 0) {
      spec->vRefNum = v.ref;
      return 1;
    }
  }
  return 0;
}

// For a share found only in the last step the result is 1 but *vRefNum is untouched, so callers
// should preset it.
u8 _ZK_FS_OBJ_MAC_FINDVOLUME(const u8* name, i16* vRefNum) {
  if (!name) return 0;
  ZK_FSPEC s{};
  if (FT_FIND_VOL(name, &s)) {
    if (vRefNum) *vRefNum = s.vRefNum;
    return 1;
  }
  // A share this layer mounted itself counts as present, without a reference.
  return _ZK_FS_OBJ_TEMPVOLS_HAS(name);
}

// ---- listings ----

i16 FT_GETNTH_FILE(const ZK_FSPEC* folder, u16 index, ZK_FSPEC* out, ZK_FINFO* info, u8 resolve) {
  if (!folder || !out || index == 0) return i16(pfs::kParamErr);
  std::lock_guard<std::mutex> g(gNthLock);
  // Index 1 reads the folder afresh; higher indexes reuse the snapshot, so a walk 1, 2, 3 sees one
  // state of the folder.
  if (index == 1 || !gNthValid || gNth.vol != folder->vRefNum || gNth.dir != folder->parID) {
    // Dropped first because Snapshot overwrites gNth in place; after a failure the next call must
    // read again.
    gNthValid = false;
    if (i32 err = zkvol::Snapshot(folder, &gNth)) return i16(err);
    gNthValid = true;
  }
  // Running past the last entry is how a caller's loop ends.
  if (index > gNth.entries.size()) return i16(pfs::kFnfErr);
  EntrySpec(gNth, gNth.entries[index - 1u], out, info, resolve);
  return 0;
}

// A null folder lists the volumes followed by the desktop's entries. 0 means an empty list as well
// as a failure.
u16 FT_GET_FILES(const ZK_FSPEC* folder, ZK_FSPEC** specs, ZK_FINFO** infos, u8 resolve) {
  if (!specs && !infos) return 0;
  std::vector<ZK_FSPEC> s;
  std::vector<ZK_FINFO> f;
  if (folder) {
    Listing l;
    if (zkvol::Snapshot(folder, &l) || l.entries.empty()) return 0;
    for (const Entry& e : l.entries) {
      ZK_FSPEC spec{};
      ZK_FINFO fi{};
      EntrySpec(l, e, &spec, &fi, resolve);
      s.push_back(spec);
      f.push_back(fi);
    }
  } else {
    for (const pfs::Volume& v : pfs::Volumes()) {
      ZK_FSPEC spec{};
      spec.vRefNum = v.ref;
      spec.parID = pfs::kRootId;
      zkfs::PutStr(v.name, spec.name);
      std::snprintf(spec.path, sizeof spec.path, "%s:", v.name.c_str());
      ZK_FINFO fi{};
      fi.type = FOURCC("disk");
      s.push_back(spec);
      f.push_back(fi);
    }
    if (s.empty()) return 0;
    std::string desk;
    ZK_FSPEC deskSpec;
    if (pfs::SystemFolder(FOURCC("desk"), &desk) == 0 && FT_FSSpec_FROM_POSIX(desk.c_str(), &deskSpec)) {
      ZK_FSPEC* ds = nullptr;
      ZK_FINFO* di = nullptr;
      // Recurses only once, as the folder is not null here. Aliases on the desktop are resolved
      // whatever `resolve` says.
      const u16 n = FT_GET_FILES(&deskSpec, &ds, &di, 1);
      for (u16 i = 0; i < n; ++i) {
        s.push_back(ds[i]);
        f.push_back(di[i]);
      }
      MEM_DISPOSE_PTR(&ds);
      MEM_DISPOSE_PTR(&di);
    }
  }
  // The result is a u16, so rows past 65535 are cut off.
  const u32 n = u32(std::min<size_t>(s.size(), 0xFFFF));
  if (specs) {
    *specs = static_cast<ZK_FSPEC*>(MEM_COPY_MEM(s.data(), n * u32(sizeof(ZK_FSPEC)), 0));
    if (!*specs) return 0;
  }
  if (infos) {
    *infos = static_cast<ZK_FINFO*>(MEM_COPY_MEM(f.data(), n * u32(sizeof(ZK_FINFO)), 0));
    if (!*infos) return 0;
  }
  return u16(n);
}

// ---- the iterator ----

struct ZK_FS_OBJ_ITERATOR {
  u32 filter = 0;
  ZK_FSPEC folder{};
  Listing listing;
  // Index of the next entry to examine, counting those the filter skips.
  size_t next = 0;
  ZK_FSPEC* specs = nullptr;  // the arrays of ZK_FS_OBJ_ITERATOR_GET_ALL
  ZK_FINFO* infos = nullptr;
  // Rows allocated and rows filled in both arrays.
  u32 capacity = 0, count = 0;
};

ZK_FS_OBJ_ITERATOR* ZK_FS_OBJ_ITERATOR_BEGIN(const ZK_FSPEC* folder, u32 filter, u32* count, u32, u32) {
  if (count) *count = 0;
  if (!folder) return nullptr;
  auto* it = new (std::nothrow) ZK_FS_OBJ_ITERATOR();
  if (!it) return nullptr;
  it->filter = filter;
  it->folder = *folder;
  ZK_FSREF ref;
  // Without the name, a spec that names a file lists the folder holding it.
  ZK_FSPEC asFolder = *folder;
  asFolder.name[0] = 0;
  if (!_ZK_FS_OBJ_MAC_FSPEC2FSREF(&asFolder, &ref)) {
    delete it;
    return nullptr;
  }
  if (i32 err = zkvol::Snapshot(&asFolder, &it->listing)) {
    ZK_CORE_MESSAGE(PStr("FSOpenIterator Error"), err, nullptr, PStr("[ZKFS]"), 0, 0);
    delete it;
    return nullptr;
  }
  // Counted before filtering: with 10 entries, 3 of them hidden, this gives 10 though NEXT may
  // return only 7.
  if (count) *count = u32(it->listing.entries.size());
  return it;
}

u8 ZK_FS_OBJ_ITERATOR_NEXT(ZK_FS_OBJ_ITERATOR* it, ZK_FSPEC* spec, ZK_FINFO* info, u8* changed, u32* kind) {
  if (!it || !spec) return 0;
  // Set before the search, so it is also valid when the call returns 0 at the end.
  if (changed) {
    pfs::Info self;
    *changed = pfs::GetInfo(it->listing.path, &self) == 0 && self.modified != it->listing.stamp;
  }
  while (it->next < it->listing.entries.size()) {
    const Entry& e = it->listing.entries[it->next++];
    const bool folder = e.info.isDir;
    if (zkvol::Hidden(e) && !(it->filter & ZK_FS_ITER_HIDDEN)) continue;
    if (folder && (it->filter & ZK_FS_ITER_FILES_ONLY)) continue;
    // With both "only" flags set nothing passes.
    if (!folder && (it->filter & ZK_FS_ITER_FOLDERS_ONLY)) continue;
    FT_INIT_SPEC(spec);
    spec->vRefNum = it->listing.vol;
    spec->parID = it->listing.dir;
    ZK_FINFO fi = zkvol::Finder(e.info);
    // These framework bits replace the stored Finder flags: a locked, hidden folder gives 2 | 8 |
    // 0x20 = 0x2A.
    u16 bits = 0;
    if (folder) {
      bits |= ZK_FINFO_FOLDER;
      fi.type = ZK_FINFO_FOLDER_TYPE;
      i16 vol = 0;
      u32 id = 0;
      if (pfs::FolderId(e.path, &vol, &id) == 0) spec->parID = id;
    } else {
      zkfs::PutStr(e.name, spec->name);
    }
    if (e.info.locked) bits |= ZK_FINFO_LOCKED;
    if (zkvol::Hidden(e)) bits |= ZK_FINFO_INVISIBLE;
    if (e.info.isLink) bits |= ZK_FINFO_ALIAS;
    fi.flags = bits;
    if (info) *info = fi;
    if (kind) *kind = folder ? 2 : 1;
    return 1;
  }
  return 0;
}

// Also frees arrays left by a GET_ALL that stopped early. The caller's pointer is cleared, so a
// second call returns 0.
u8 ZK_FS_OBJ_ITERATOR_END(ZK_FS_OBJ_ITERATOR** it) {
  if (!it || !*it) return 0;
  MEM_DISPOSE_PTR(&(*it)->specs);
  MEM_DISPOSE_PTR(&(*it)->infos);
  delete *it;
  *it = nullptr;
  return 1;
}

u32 ZK_FS_OBJ_ITERATOR_GET_ALL(ZK_FS_OBJ_ITERATOR* given, const ZK_FSPEC* folder, ZK_FSPEC** specs,
                               ZK_FINFO** infos, u32 filter, u8* changed) {
  // Here `filter` has no effect and `changed` is not written.
  if (!folder && !given) return FT_GET_FILES(nullptr, specs, infos, 0);
  if (!specs) return 0;
  // A given iterator goes on from its current position with its own filter, ignoring `filter`, and
  // stays open for the caller to end.
  ZK_FS_OBJ_ITERATOR* it = given ? given : ZK_FS_OBJ_ITERATOR_BEGIN(folder, filter, nullptr);
  if (!it) return 0;
  for (;;) {
    // Room is made before fetching, since NEXT writes straight into the row. 250 entries grow the
    // arrays to 100, 200 and 300 rows, then they are trimmed to 250.
    if (it->count == it->capacity) {
      // Grown by 100 rows at a time.
      if (!MEM_SET_SIZE_PTR(&it->specs, (it->capacity + 100) * u32(sizeof(ZK_FSPEC))) ||
          !MEM_SET_SIZE_PTR(&it->infos, (it->capacity + 100) * u32(sizeof(ZK_FINFO)))) {
        if (!given) ZK_FS_OBJ_ITERATOR_END(&it);
        return 0;
      }
      it->capacity += 100;
    }
    ZK_FINFO fi{};
    // `changed` is rewritten on each round, so the caller gets the state at the last one.
    if (!ZK_FS_OBJ_ITERATOR_NEXT(it, &it->specs[it->count], &fi, changed, nullptr)) break;
    it->infos[it->count++] = fi;
  }
  const u32 n = it->count;
  if (n) {
    MEM_SET_SIZE_PTR(&it->specs, n * u32(sizeof(ZK_FSPEC)));
    MEM_SET_SIZE_PTR(&it->infos, n * u32(sizeof(ZK_FINFO)));
  } else {
    MEM_DISPOSE_PTR(&it->specs);
    MEM_DISPOSE_PTR(&it->infos);
  }
  *specs = it->specs;
  if (infos) *infos = it->infos;
  else MEM_DISPOSE_PTR(&it->infos);
  // The arrays now belong to the caller; ZK_FS_OBJ_ITERATOR_END would free them if the iterator
  // still held them.
  it->specs = nullptr;
  it->infos = nullptr;
  it->capacity = it->count = 0;
  if (!given) ZK_FS_OBJ_ITERATOR_END(&it);
  return n;
}
