// File specifications: the record, comparisons, kinds, the platform
// reference, the host's paths and the folder operations.
#include <cstring>

#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "platform/fs/fs.h"

namespace zkfs {

// An empty name means the spec stands for the folder itself, so a missing folder comes back as an
// error. A missing entry inside a folder that is there gives 0 with *exists false, so callers that
// need the item must test both.
i32 ItemPath(const ZK_FSPEC* spec, std::string* path, bool* exists) {
  if (spec->name[0] == 0) {
    i32 err = pfs::FolderPath(spec->vRefNum, spec->parID, path);
    *exists = err == 0;
    return err;
  }
  return pfs::EntryPath(spec->vRefNum, spec->parID, Name(spec), path, exists);
}

}  // namespace zkfs

using zkfs::Name;
using zkfs::PutStr;
using zkfs::Str;

// ---- records and comparison ----

void FT_INIT_SPEC(ZK_FSPEC* spec) { std::memset(spec, 0, sizeof *spec); }

void ZK_FS_OBJ_FSPEC_INIT(ZK_FSPEC* spec) {
  if (spec) FT_INIT_SPEC(spec);
}

// memmove keeps this valid when both pointers name the same record.
void FT_FSSpec_COPY(const ZK_FSPEC* src, ZK_FSPEC* dst) { std::memmove(dst, src, sizeof *dst); }

// Takes over the folder part only; the name in dst stays as it was.
void FT_FSSpec_COPY_DIR(const ZK_FSPEC* src, ZK_FSPEC* dst) {
  dst->vRefNum = src->vRefNum;
  dst->parID = src->parID;
  std::memmove(dst->path, src->path, sizeof dst->path);
}

// Kind 1 makes the spec of an entry in the folder, kind 2 that of the folder itself. Any other
// kind, or kind 1 without a name, leaves the target untouched.
void ZK_FS_OBJ_FSPEC_MAKE(u32 kind, const ZK_FSPEC* folder, const u8* name, ZK_FSPEC* target) {
  if (!folder || !target) return;
  if (kind == 1 && name) {
    Str255 copy;
    std::memcpy(copy, name, name[0] + 1u);  // the name may lie inside the target
    FT_FSSpec_COPY(folder, target);
    std::memcpy(target->name, copy, copy[0] + 1u);
  } else if (kind == 2) {
    FT_FSSpec_COPY(folder, target);
    target->name[0] = 0;
  }
}

u8 FT_DIR_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b) {
  return a->vRefNum == b->vRefNum && a->parID == b->parID;
}

u8 ZK_FS_OBJ_FSPEC_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b) {
  return FT_DIR_EQUAL(a, b) && STR_COMPARE(a->name, b->name) == 0;
}

// Each mask bit adds one condition: 0x10 the name, 0x20 volume and folder, 0x40 the volume alone.
// All the chosen ones must hold, so a mask with none of these bits answers 1.
u8 ZK_FS_OBJ_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b, u32 mask) {
  if ((mask & 0x10) && STR_COMPARE(a->name, b->name) != 0) return 0;
  if ((mask & 0x20) && !FT_DIR_EQUAL(a, b)) return 0;
  if ((mask & 0x40) && a->vRefNum != b->vRefNum) return 0;
  return 1;
}

// Judges the fields alone and never asks the disk. The low bits say what is filled in: 1 name, 2
// folder, 4 volume, 8 path; the high bits what that adds up to: 0x80 volume, 0x40 folder, 0x20
// file. With volume, folder and name set and no path, 7 grows to 0xE7.
u8 _ZK_FS_OBJ_SPEC_VALIDATE(const ZK_FSPEC* spec) {
  if (!spec) return 0;
  u8 v = 0;
  if (spec->name[0]) v |= 1;
  if (spec->vRefNum) v |= 4;
  // A folder ID means something only within a volume, so without one it is not counted.
  if (spec->vRefNum && spec->parID) v |= 2;
  if (spec->path[0]) v |= 8;
  if (v & 4) v |= 0x80;
  if ((v & 4) && (v & 2)) v |= 0x40;
  if ((v & 0x40) && (v & 1)) v |= 0x20;
  return v;
}

u8 ZK_FS_OBJ_KIND(const ZK_FSPEC* spec) {
  u8 v = _ZK_FS_OBJ_SPEC_VALIDATE(spec);
  // The bits build on each other: a file also carries 0x40 and 0x80, so the narrowest kind has to
  // be tested first.
  if (v & 0x20) return ZK_FS_KIND_FILE;
  if (v & 0x40) return ZK_FS_KIND_FOLDER;
  if (v & 0x80) return ZK_FS_KIND_VOLUME;
  return ZK_FS_KIND_NONE;
}

u8 ZK_FS_OBJ_EXISTS(const ZK_FSPEC* spec) {
  switch (ZK_FS_OBJ_KIND(spec)) {
    case ZK_FS_KIND_FILE: {
      std::string path;
      bool exists = false;
      pfs::Info info;
      if (zkfs::ItemPath(spec, &path, &exists) || !exists || pfs::GetInfo(path, &info)) return 0;
      // A file spec that turns out to name a folder, or a link to one, does not count as an
      // existing file.
      return !info.isDir && !info.linkToDir;
    }
    case ZK_FS_KIND_FOLDER: {
      std::string path;
      return pfs::FolderPath(spec->vRefNum, spec->parID, &path) == 0;
    }
    default:
      return 0;
  }
}

// ---- the platform reference ----

u8 _ZK_FS_OBJ_MAC_FSPEC2FSREF(const ZK_FSPEC* spec, ZK_FSREF* ref) {
  std::string folder;
  if (pfs::FolderPath(spec->vRefNum, spec->parID, &folder)) return 0;  // silently
  if (spec->name[0] == 0) {
    ref->vRefNum = spec->vRefNum;
    ref->nodeID = spec->parID;
    ref->isFolder = true;
    ref->path = folder;
    return 1;
  }
  std::string path;
  bool exists = false;
  i32 err = pfs::EntryPath(spec->vRefNum, spec->parID, Name(spec), &path, &exists);
  if (!err && !exists) return 0;  // a missing entry is no error here
  if (!err) err = pfs::NodeId(path, &ref->vRefNum, &ref->nodeID);
  // The entry can vanish between the lookup and this call; that is treated like a missing one,
  // without a message.
  if (err == pfs::kFnfErr) return 0;
  if (err) {
    ZK_CORE_MESSAGE(PStr("PBMakeFSRefSync Error"), err, spec->name, PStr("[ZKFS]"), 0, 0);
    return 0;
  }
  pfs::Info info;
  ref->isFolder = pfs::GetInfo(path, &info) == 0 && info.isDir;
  ref->path = path;
  return 1;
}

// ---- the host's paths ----

u8 FT_FSSpec_FROM_POSIX(const char* path, ZK_FSPEC* out) {
  // Cleared first and filled only after the checks, so a failure leaves an empty spec.
  FT_INIT_SPEC(out);
  std::string p = path ? path : "";
  if (p.empty()) return 0;
  i16 vol = 0;
  u32 id = 0;
  // An existing folder becomes its own ID with an empty name; any other path becomes its parent
  // folder plus a name.
  if (pfs::FolderId(p, &vol, &id) == 0) {
    out->vRefNum = vol;
    out->parID = id;
    return 1;
  }
  std::string name;
  if (pfs::SplitPath(p, &vol, &id, &name) || pfs::CheckName(name) || name.size() > 255) return 0;
  out->vRefNum = vol;
  out->parID = id;
  PutStr(name, out->name);
  return 1;
}

u8 FT_FSSpec_TO_POSIX(const ZK_FSPEC* spec, std::string* out) {
  bool exists = false;
  return zkfs::ItemPath(spec, out, &exists) == 0;
}

// ---- path names ----

namespace {

struct ColonPath {
  std::string volume;               // the text before the first ':'
  std::vector<std::string> elements;  // what follows, split at ':'
  bool hasColon = false;
  bool endsWithColon = false;
};

// "Disk:a:b:" gives volume "Disk", elements "a" and "b", and endsWithColon. ":a" gives an empty
// volume and "a"; "Disk" gives just the volume, with hasColon false. Doubled colons are kept as
// empty elements: "Disk:a::b" has three.
ColonPath Parse(const std::string& s) {
  ColonPath p;
  std::size_t first = s.find(':');
  if (first == std::string::npos) {
    p.volume = s;
    return p;
  }
  p.hasColon = true;
  p.volume = s.substr(0, first);
  p.endsWithColon = s.back() == ':';
  std::string rest = s.substr(first + 1);
  if (rest.empty()) return p;  // "Volume:"
  // Without this the closing colon would add an empty last element.
  if (p.endsWithColon) rest.pop_back();
  std::size_t at = 0;
  for (;;) {
    std::size_t next = rest.find(':', at);
    p.elements.push_back(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return p;
}

// Walks `count` elements as folders from folder (*vol, id); a folder that is
// the mount point of another volume goes on in that volume's root. 0 or the
// error.
i32 WalkFolders(i16* vol, u32 id, const std::vector<std::string>& elements, std::size_t count, u32* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string path;
    bool exists = false;
    if (i32 err = pfs::EntryPath(*vol, id, elements[i], &path, &exists)) return err;
    if (!exists) return pfs::kDirNFErr;
    // Moves both the volume and the ID on, so after an error *vol may already be that of a folder
    // further down.
    if (i32 err = pfs::FolderId(path, vol, &id)) return err;
  }
  *out = id;
  return 0;
}

// The path of a spec; `lenient` keeps what was found when the walk upwards
// fails (the first form), else the error ends it. 0 or the error.
i32 SpecToPath(const ZK_FSPEC* spec, u8* out, bool lenient) {
  out[0] = 0;
  out[1] = 0;
  std::string folder;
  if (i32 err = pfs::FolderPath(spec->vRefNum, spec->parID, &folder)) return err;
  std::string result;
  u32 id = spec->parID;
  // Builds the path from the inside out: "b:", then "a:b:", then "Disk:a:b:", until the root has
  // been added.
  for (;;) {
    std::string name;
    i32 err = pfs::FolderName(spec->vRefNum, id, &name);
    if (err) {
      if (lenient) break;
      return err;
    }
    // A folder left out would make the path name another item: refuse.
    if (name.size() + 1 + result.size() > 255) return pfs::kBdNamErr;
    result = name + ":" + result;
    if (id == pfs::kRootId) break;
    u32 parent = 0;
    err = pfs::ParentId(spec->vRefNum, id, &parent);
    if (err) {
      if (lenient) break;
      return err;
    }
    id = parent;
  }
  // For a folder spec the name is empty, and the path keeps its closing colon.
  result += Name(spec);
  if (result.size() > 255) return pfs::kBdNamErr;
  PutStr(result, out);
  // Ends the text for C readers too, if there is room: at length 254 the zero lands in out[255],
  // while at 255 the 256 bytes are full.
  if (result.size() < 255) out[result.size() + 1] = 0;
  return 0;
}

}  // namespace

u8 ZK_FS_OBJ_FSPEC_FROM_PATHNAME(ZK_FSPEC* out, const u8* path) {
  // The text is copied before the spec is cleared; an empty path returns with the spec untouched.
  std::string text = Str(path);
  if (text.empty()) return 0;
  FT_INIT_SPEC(out);
  out->parID = pfs::kRootId;
  ColonPath p = Parse(text);
  i16 vol = 0;
  if (pfs::VolumeByName(p.volume, &vol)) return 0;
  out->vRefNum = vol;
  for (std::size_t i = 0; i < p.elements.size(); ++i) {
    const std::string& element = p.elements[i];
    bool last = i + 1 == p.elements.size();
    if (pfs::CheckName(element) || element.size() > 255) return 0;
    // Stored before the lookup, so that a missing last element still yields a usable spec: its
    // parent folder plus the name, and the answer 1. A missing element further up fails.
    PutStr(element, out->name);
    std::string entry;
    bool exists = false;
    if (pfs::EntryPath(vol, out->parID, element, &entry, &exists) || !exists) return last ? 1 : 0;
    // Steps into the element only if more follows or a colon closes the path. "Disk:a" thus stays
    // the entry "a" in the root, while "Disk:a:" becomes the folder a with an empty name.
    if (!last || p.endsWithColon) {
      i16 v = 0;
      u32 id = 0;
      if (pfs::NodeId(entry, &v, &id)) return last ? 1 : 0;
      vol = out->vRefNum = v;
      out->parID = id;
    }
  }
  if (p.endsWithColon) out->name[0] = 0;
  return 1;
}

u8 ZK_FS_OBJ_FSPEC_TO_PATHNAME(const ZK_FSPEC* spec, u8* out) { return SpecToPath(spec, out, true) == 0; }

// The strict form: a failed walk upwards is an error, not a shortened path. Returns the error
// code, 0 for success, where ZK_FS_OBJ_FSPEC_TO_PATHNAME returns 1.
i16 FT_FSSpec2PATHNAME(const ZK_FSPEC* spec, u8* out) { return i16(SpecToPath(spec, out, false)); }

u8 FT_PATHNAME2FSSpec(const u8* path, ZK_FSPEC* out, i16 vRefNum) {
  std::string text = Str(path);
  if (text.empty()) return 0;
  ColonPath p = Parse(text);
  pfs::Volume volume;
  std::vector<std::string> elements = p.elements;
  if (p.hasColon && p.volume.empty()) {
    // Relative to folder 1 of the given volume, whose only entry is the root.
    out->vRefNum = vRefNum;
    out->parID = pfs::kRootParentId;
    if (pfs::VolumeByRef(vRefNum, &volume)) return 0;
    if (elements.empty() || !pfs::NamesEqual(elements.front(), volume.name)) return 0;
    // The root's name has done its work: ":Disk:a" leaves "a", which is walked from the root like
    // the full form.
    elements.erase(elements.begin());
  } else {
    out->parID = 0;
    i16 ref = 0;
    if (pfs::VolumeByName(p.volume, &ref) || pfs::VolumeByRef(ref, &volume)) return 0;
    out->vRefNum = ref;
  }
  i16 vol = volume.ref;
  // Here the result holds the folder's own ID together with its own name, unlike
  // ZK_FS_OBJ_FSPEC_FROM_PATHNAME, which empties the name.
  if (p.endsWithColon || elements.empty()) {
    u32 id = 0;
    std::string name;
    if (WalkFolders(&vol, pfs::kRootId, elements, elements.size(), &id) || pfs::FolderName(vol, id, &name))
      return 0;
    out->vRefNum = vol;
    out->parID = id;
    PutStr(name, out->name);
    return 1;
  }
  const std::string& name = elements.back();
  u32 id = 0;
  // Only the folders above the last element are looked up; the element itself need not exist.
  if (pfs::CheckName(name) || name.size() > 255 ||
      WalkFolders(&vol, pfs::kRootId, elements, elements.size() - 1, &id))
    return 0;
  out->vRefNum = vol;
  out->parID = id;
  PutStr(name, out->name);
  return 1;
}

// ---- folders ----

u8 FT_DIR_EXISTS(const ZK_FSPEC* spec) {
  if (spec->vRefNum == 0 && spec->parID == 0) return 0;
  std::string path;
  return pfs::FolderPath(spec->vRefNum, spec->parID, &path) == 0;
}

i16 FT_DIRNAME_FROM_DIRID(const ZK_FSPEC* spec, u8* name) {
  std::string n;
  i32 err = pfs::FolderName(spec->vRefNum, spec->parID, &n);
  if (err) return i16(err);
  PutStr(n, name);
  return 0;
}

void FT_GET_ROOT_FROM_DIRID(const ZK_FSPEC* src, ZK_FSPEC* target) {
  target->vRefNum = src->vRefNum;
  target->parID = pfs::kRootId;
  std::memmove(target->path, src->path, sizeof target->path);
}

u8 FT_GET_PARENT_ID(const ZK_FSPEC* spec, ZK_FSPEC* out) {
  i16 vol = spec->vRefNum;
  u32 id = spec->parID;
  // The top of the walk: the output is filled, but the 0 tells a climbing caller to stop. A failed
  // lookup also returns 0, with volume and folder zeroed.
  if (id == pfs::kRootId || id == pfs::kRootParentId) {
    out->vRefNum = vol;
    out->parID = pfs::kRootParentId;
    return 0;
  }
  u32 parent = 0;
  if (pfs::ParentId(vol, id, &parent)) {
    out->vRefNum = 0;
    out->parID = 0;
    return 0;
  }
  out->vRefNum = vol;
  out->parID = parent;
  return 1;
}

namespace {

// The child `name` of a folder: its path and whether it is there.
bool Child(i16 vol, u32 dir, const u8* name, std::string* path, bool* exists) {
  return name && pfs::EntryPath(vol, dir, Str(name), path, exists) == 0;
}

}  // namespace

u8 FT_GET_DIR_ID(const ZK_FSPEC* folder, const u8* name, ZK_FSPEC* out, u8 create) {
  // Read before anything is written, since out may be the folder itself.
  i16 vol = folder->vRefNum;
  u32 dir = folder->parID;
  out->vRefNum = vol;
  // A separate output loses its old folder ID, so a failure cannot pass for a result; a shared one
  // keeps the folder it came with.
  if (out != folder) out->parID = 0;
  std::string path;
  bool exists = false;
  if (!Child(vol, dir, name, &path, &exists)) return 0;
  i16 v = 0;
  u32 id = 0;
  if (exists) {
    if (pfs::FolderId(path, &v, &id)) return 0;  // there, but no folder
  } else if (!create || pfs::MakeFolder(path, &v, &id)) {
    return 0;
  }
  // The volume comes from the lookup, as the child may be the mount point of another one.
  out->vRefNum = v;
  out->parID = id;
  return 1;
}

u8 ZK_FS_OBJ_GET_CHILD(const ZK_FSPEC* folder, ZK_FSPEC* out, const u8* name, u32 flags) {
  // Bit 2 is set only along with bit 4, so this asks for a volume; a folder ID alone is refused.
  if (!(_ZK_FS_OBJ_SPEC_VALIDATE(folder) & 6)) return 0;
  i16 vol = folder->vRefNum;
  u32 dir = folder->parID;
  out->vRefNum = vol;
  if (out != folder) out->parID = 0;
  std::string path;
  bool exists = false;
  if (!Child(vol, dir, name, &path, &exists)) return 0;
  i16 v = 0;
  u32 id = 0;
  if (exists) {
    // Takes the ID of whatever entry is there, where FT_GET_DIR_ID insists on a folder.
    if (pfs::NodeId(path, &v, &id)) return 0;
  } else if (!(flags & ZK_FS_CHILD_CREATE) || pfs::MakeFolder(path, &v, &id)) {
    return 0;
  }
  out->vRefNum = v;
  out->parID = id;
  // Emptied last, after the name has been used, so that the spec stands for the child itself.
  out->name[0] = 0;
  return 1;
}

// 0 means an empty folder as well as one that could not be read.
u32 FT_COUNT_FILES_IN_DIR(const ZK_FSPEC* spec) {
  std::string path;
  u32 count = 0;
  if (pfs::FolderPath(spec->vRefNum, spec->parID, &path) || pfs::CountEntries(path, &count)) return 0;
  return count;
}
