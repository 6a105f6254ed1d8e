// Catalog operations on single files: information, existence, delete,
// rename, copy and alias resolution.
#include <ctime>
#include <memory>
#include <new>

#include "core/async/async.h"
#include "core/time/time.h"

#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/msg/msg.h"
#include "platform/fs/fs.h"

namespace {

// The catalog entry a spec names (or its folder for an empty name).
i32 Entry(const ZK_FSPEC* spec, std::string* path, pfs::Info* info) {
  // ItemPath can succeed for an item that is not there, so existence is tested separately and
  // turned into kFnfErr. Callers can then treat 0 as "info is filled".
  bool exists = false;
  if (i32 err = zkfs::ItemPath(spec, path, &exists)) return err;
  if (!exists) return pfs::kFnfErr;
  return pfs::GetInfo(*path, info);
}

// The spec of an existing POSIX path in the item form (volume, holding
// folder, name); a volume's mount point in the folder form of its root.
bool ItemSpec(const std::string& path, ZK_FSPEC* spec) {
  i16 vol = 0;
  u32 dir = 0;
  std::string name;
  // A name over 255 characters is refused here because PutStr would cut it and the spec would name
  // another item. The spec is written only once a form has been found, so on false it is
  // unchanged.
  if (pfs::SplitPath(path, &vol, &dir, &name) == 0 && pfs::CheckName(name) == 0 && name.size() <= 255) {
    spec->vRefNum = vol;
    spec->parID = dir;
    zkfs::PutStr(name, spec->name);
    return true;
  }
  if (pfs::FolderId(path, &vol, &dir)) return false;
  spec->vRefNum = vol;
  spec->parID = dir;
  spec->name[0] = 0;
  return true;
}

void Report(const char* module, i32 code, const char* text) { ZK_CORE_ERROR(PStr(module), code, PStr(text)); }

}  // namespace

namespace zkfs {

// The offset is the one in force at the given moment, daylight saving included; 0 when the time
// cannot be converted.
i64 LocalOffset(i64 unixSeconds) {
  std::time_t t = std::time_t(unixSeconds);
  std::tm local;
  return localtime_r(&t, &local) ? i64(local.tm_gmtoff) : 0;
}

void ToZkt(i64 unixSeconds, ZKT* out) {
  if (!out) return;
  // The sum is clamped to 32 bits, as DT_SYS_TO_ZKT gets a u32. Unix time 0 at one hour east gives
  // 2082844800 + 3600 = 2082848400.
  i64 mac = unixSeconds + kMacToUnix + LocalOffset(unixSeconds);
  DT_SYS_TO_ZKT(out, u32(mac < 0 ? 0 : mac > 0xFFFFFFFF ? 0xFFFFFFFF : mac));
}

i64 FromZkt(const ZKT* t) {
  // Undoes ToZkt: at one hour east, Unix 1000 was stored as local 4600, and 4600 - 3600 gives 1000
  // again. The offset is looked up with the local seconds, as the UTC value is not known yet.
  i64 local = i64(DT_ZKT_TO_SYS(t)) - kMacToUnix;
  return local - LocalOffset(local);
}

}  // namespace zkfs

using zkfs::FromZkt;
using zkfs::ToZkt;

// ---- catalog information ----

u8 FT_GET_FINFO(ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZK_FINFO* info, u64* dataSize, u64* rsrcSize) {
  // Cleared before anything can fail, so errors, folders and folder aliases all leave the sizes at
  // 0.
  if (dataSize) *dataSize = 0;
  if (rsrcSize) *rsrcSize = 0;
  std::string path;
  pfs::Info entry;
  if (Entry(spec, &path, &entry)) return 0;
  ToZkt(entry.modified, modified);
  ToZkt(entry.created, created);
  ZK_FINFO fi = {entry.finder.type, entry.finder.creator, entry.finder.flags, entry.finder.v, entry.finder.h,
                 entry.finder.folder};
  // The information is stored before the alias is resolved, so it describes the link while spec
  // moves on to the target. The answer is 0 whether or not resolving works.
  if (entry.isLink && entry.linkToDir) {
    fi.type = ZK_FINFO_FOLDER_TYPE;
    fi.creator = 0;
    if (info) *info = fi;
    FT_RESOLVE_ALIAS(spec);
    return 0;
  }
  if (entry.isDir) {
    i16 vol = 0;
    u32 id = 0;
    if (pfs::FolderId(path, &vol, &id) == 0) {
      spec->vRefNum = vol;
      spec->parID = id;
    }
    fi.type = ZK_FINFO_FOLDER_TYPE;
    fi.creator = 0;
    if (info) *info = fi;
    return 0;
  }
  if (dataSize) *dataSize = entry.dataSize;
  // Needs the type read from the catalog and must run before info is stored, so that the caller
  // sees the repaired type.
  FT_FIX_FILETYPE(spec->name, &fi.type);
  if (info) *info = fi;
  return 1;
}

u8 FT_GET_FINFO_OLD(ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZK_FINFO* info, u32* dataSize,
                    u32* rsrcSize) {
  u64 data = 0, rsrc = 0;
  u8 result = FT_GET_FINFO(spec, modified, created, info, &data, &rsrc);
  // Only the low 32 bits survive: a file of 5 GiB is given as 1 GiB.
  if (dataSize) *dataSize = u32(data);
  if (rsrcSize) *rsrcSize = u32(rsrc);
  return result;
}

// The spec is not const because the call can rewrite it: for a folder or a folder alias the answer
// is 0, yet spec may have changed.
u8 FT_FILE_EXISTS(ZK_FSPEC* spec) { return FT_GET_FINFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr); }

u8 FT_SET_FINFO(const ZK_FSPEC* spec, const ZKT* modified, const ZKT* created, const ZK_FINFO* info) {
  std::string path;
  pfs::Info entry;
  if (Entry(spec, &path, &entry) || entry.isDir || entry.linkToDir) return 0;
  if (modified || created) {
    i64 m = modified ? FromZkt(modified) : 0, c = created ? FromZkt(created) : 0;
    // A date not given goes down as a null pointer, not as the 0 held in m or c, which would be a
    // real date. Dates are set first, so a later failure with the Finder information leaves them
    // changed.
    if (pfs::SetDates(path, modified ? &m : nullptr, created ? &c : nullptr)) return 0;
  }
  if (info) {
    pfs::FinderInfo fi;
    fi.type = info->type;
    fi.creator = info->creator;
    fi.flags = info->flags;
    fi.v = info->v;
    fi.h = info->h;
    fi.folder = info->folder;
    if (pfs::SetFinderInfo(path, fi)) return 0;
  }
  return 1;
}

// ---- file operations ----

u8 FT_DELETE(const ZK_FSPEC* spec) {
  std::string path;
  bool exists = false;
  i32 err = zkfs::ItemPath(spec, &path, &exists);
  // With a name, a missing folder or volume counts as already deleted. For the folder form the
  // same errors are reported.
  if (spec->name[0] && (err == pfs::kDirNFErr || err == pfs::kNsvErr || (!err && !exists)))
    return 1;  // nothing of that name to delete
  if (!err) err = pfs::Remove(path);
  if (err) {
    Report("HDelete Error", err, "FT_DELETE");
    return 0;
  }
  return 1;
}

i16 FT_RENAME(const ZK_FSPEC* spec, const u8* oldName, const u8* newName) {
  // The name in spec only chooses the folder to work in; the entry to rename comes from oldName.
  ZK_FSPEC folder = *spec;
  if (spec->name[0] == 0 && !FT_GET_PARENT_ID(spec, &folder)) return pfs::kParamErr;  // a root
  std::string from, to;
  bool exists = false;
  if (i32 err = pfs::EntryPath(folder.vRefNum, folder.parID, zkfs::Str(oldName), &from, &exists)) return i16(err);
  if (!exists) return pfs::kFnfErr;
  bool taken = false;
  if (i32 err = pfs::EntryPath(folder.vRefNum, folder.parID, zkfs::Str(newName), &to, &taken)) return i16(err);
  // The entry found under the new name may be the file itself, as when only the case changes, and
  // that is allowed.
  if (taken && !pfs::SameFile(from, to)) return pfs::kDupFNErr;
  // The new name as given (a change of case included), not as found.
  to = to.substr(0, to.rfind('/') + 1) + pfs::NameToHost(zkfs::Str(newName));
  return i16(pfs::Rename(from, to));
}

// Copies in steps until a read or write reports an error, end of file being the normal one. 60000
// bytes go as 24576, 24576 and 10848.
i16 FT_COPYVARN(i16 srcRef, i16 targetRef) {
  constexpr u32 kChunk = 24576;
  std::unique_ptr<u8[]> buf(new (std::nothrow) u8[25600]);
  if (!buf) return pfs::kParamErr;
  u64 pos = 0;
  i32 err = 0;
  for (;;) {
    u32 got = 0, put = 0;
    i32 readErr = pfs::ReadAt(srcRef, pos, buf.get(), kChunk, &got);
    // A read can bring bytes along with an error, so they are written before readErr is looked at;
    // otherwise the tail of the file could be lost.
    if (got) err = pfs::WriteAt(targetRef, pos, buf.get(), got, &put);
    // Advances by the bytes written, not those read, so that after a short write pos is still the
    // true length for SetEof.
    pos += put;
    if (err) break;
    if (readErr) {
      if (readErr != pfs::kEofErr) err = readErr;  // a failed read is a failed copy
      break;
    }
  }
  // The target holds exactly what was written: never a longer file that
  // looks complete.
  i32 eofErr = pfs::SetEof(targetRef, pos);
  return i16(err ? err : eofErr);
}

u8 FT_COPY(const ZK_FSPEC* src, const ZK_FSPEC* target, u8 copyData, u8 /*copyRsrc*/) {
  std::string from, to;
  pfs::Info info;
  // Special files are turned away here, before the open further down, which could wait on a FIFO.
  if (Entry(src, &from, &info) || info.isDir || info.linkToDir || info.special) return 0;
  bool exists = false;
  if (zkfs::ItemPath(target, &to, &exists) || target->name[0] == 0) return 0;
  if (exists && pfs::SameFile(from, to)) return 0;  // cutting the target would cut the source
  int out = -1;
  if (pfs::OpenFile(to, pfs::kReadWrite, true, &out)) return 0;
  // Only a newly made target takes over the source's type and creator; an existing one keeps its
  // own.
  if (!exists) {
    pfs::FinderInfo fi;
    fi.type = info.finder.type;
    fi.creator = info.finder.creator;
    pfs::SetFinderInfo(to, fi);
  }
  bool ok = true;
  if (copyData && info.dataSize > 0) {
    int in = -1;
    if (pfs::OpenFile(from, pfs::kRead, false, &in)) {
      pfs::CloseFile(out);
      return 0;
    }
    // The target is emptied first, and when that fails the transfer is not started.
    if (pfs::SetEof(out, 0) || FT_COPYVARN(i16(in), i16(out))) {
      Report("FT_COPYVARN Error", -1, "FT_COPY");
      ok = false;
    }
    pfs::CloseFile(in);
  }
  // The resource stream is always empty on this host: nothing to copy.
  if (pfs::CloseFile(out)) ok = false;
  pfs::SyncVolume(to);
  // The dates come last, after the writes and the close, because writing to the file would renew
  // its modification date.
  if (pfs::SetDates(to, &info.modified, &info.created)) ok = false;
  return ok;
}

u8 FT_COPY_ASYNC(const ZK_FSPEC* src, const ZK_FSPEC* target, u8 copyData, u8 copyRsrc, FT_COPY_DONE done,
                 u32 refCon) {
  u8 result = FT_COPY(src, target, copyData, copyRsrc);
  // After a failure done is never scheduled, so a caller has to act on the returned 0 and not wait
  // for the callback.
  if (result && done) {
    ZKD twoSeconds{};
    twoSeconds.seconds = 2;
    ZK_ASYNC_NEW_DELAY(nullptr, 0, &twoSeconds, done, refCon);
  }
  return result;
}

i16 FT_RESOLVE_ALIAS(ZK_FSPEC* spec) {
  std::string path, target;
  pfs::Info info;
  // On every error, and for an item that is no link, spec stays as it was; only a resolved target
  // is written into it.
  if (i32 err = Entry(spec, &path, &info)) return i16(err);
  if (!info.isLink) return 0;
  if (i32 err = pfs::ResolveLinks(path, &target)) return i16(err);
  if (!ItemSpec(target, spec)) return pfs::kFnfErr;
  return 0;
}
