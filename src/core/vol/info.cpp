// File objects: dates, sizes, the in-use test, properties and deletion with
// retries.
//
// The in-use test on this host: a file carrying the busy creation date (kept
// in the stand-in's own store) is in use. Otherwise it is in use while its
// last access is less than 16 seconds ago or its last modification not more
// than the settle time ago; the access date is the one the mount keeps
// (with relatime a read does not renew it, so in practice the modification
// date decides). A settled file is then probed: a locked file is not in use;
// else it is opened for reading and writing and closed again, and a read
// lease is asked for, which the kernel refuses while any process has the
// file open for writing (in use). A file we may not write (EACCES) says
// nothing about a writer: its settled dates decide, it is not in use.
#include <cstring>
#include <ctime>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs_internal.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/vol/vol.h"
#include "core/vol/vol_internal.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"

namespace {

constexpr u32 kBehaInUseSeconds = 386;  // u16; 0 stands for 120
constexpr i64 kAccessSettle = 16;

using zkfs::kMacToUnix;
using zkfs::LocalOffset;
using zkfs::ToZkt;

i64 BusyDateUtc() {
  const i64 local = i64(kMagicBusyCreationDate) - kMacToUnix;
  return local - LocalOffset(local);
}

u8 InUse(const ZK_FSPEC* spec, const std::string& path, const pfs::Info& info) {
  PLAT_WALLTIME now;
  PLAT_CLOCK_WALL(&now);
  u32 settle = ZK_CORE_BEHA_U16(kBehaInUseSeconds);
  if (settle == 0) settle = 120;
  if (info.created == BusyDateUtc()) {
    ZK_CORE_MESSAGE(PStr("kMagicBusyCreationDate Detected"), 0, spec->name, PStr("[ZKFS]"), 0, 2);
    return 1;
  }
  const i64 sinceAccess = now.seconds - info.accessed, sinceModified = now.seconds - info.modified;
  if (!(sinceAccess >= kAccessSettle && sinceModified > i64(settle))) return 1;  // too recent (or ahead)
  if (info.locked || info.isDir) return 0;
  bool writer = false;
  const i32 err = pfs::WriterProbe(path, &writer);
  if (err == 0) return writer ? 1 : 0;
  if (err == pfs::kAccessDenied || err == pfs::kPermErr || err == pfs::kWPrErr) return 0;
  if (err == pfs::kFBsyErr) return 1;  // busy text file: being run or written
  if (err == pfs::kNsvErr || err == pfs::kFnfErr) return 0;
  ZK_CORE_MESSAGE(PStr("FSOpenVarn Error (File in Use)"), err, spec->name, PStr("[ZKFS]"), 0, 0);
  return 1;
}

// The catalog entry a spec names and its path; false when there is none.
bool Entry(const ZK_FSPEC* spec, std::string* path, pfs::Info* info) {
  bool exists = false;
  return spec && zkfs::ItemPath(spec, path, &exists) == 0 && exists && pfs::GetInfo(*path, info) == 0;
}

void LogError(const ZK_FSPEC* spec, i32 code, const char* text) {
  std::string module = "[DELETE] ";
  if (spec->name[0]) module += " - \"" + zkfs::Name(spec) + "\"";
  if (module.size() > 255) module.resize(255);
  ZK_CORE_MESSAGE(PStr(module.c_str()), code, PStr(text), PStr("[ZKFS]"), 1, 1);
}

// _ZK_FS_OBJ_DELETE: 1 when gone.
u8 DeleteNow(const ZK_FSPEC* spec) {
  const u8 kind = ZK_FS_OBJ_KIND(spec);
  if (kind != ZK_FS_KIND_FILE && kind != ZK_FS_KIND_FOLDER) {
    LogError(spec, 0, "Invalid FSpec for Directory or File");
    return 1;
  }
  if (!ZK_FS_OBJ_EXISTS(spec)) return 1;
  ZK_FSREF ref;
  if (!_ZK_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref)) return 0;
  if (i32 err = pfs::Remove(ref.path)) {
    LogError(spec, err, kind == ZK_FS_KIND_FOLDER ? "OS FSDeleteObject Directory Error" : "OS FSDeleteObject File Error");
    return 0;
  }
  return 1;
}

void ScheduleRetry(ZK_FSPEC* copy);

// _ZK_FS_OBJ_DELETE_RETRY: the refcon holds a cookie of the spec's copy.
void Retry(i32 status, u32 cookie) {
  auto* copy = static_cast<ZK_FSPEC*>(ZK_ASYNC_FIND_COOKIE(cookie));
  ZK_ASYNC_UNREGISTER_COOKIE(cookie);
  if (!copy) return;
  if (status == 0 && DeleteNow(copy)) {
    MEM_DISPOSE_PTR(&copy);
    return;
  }
  ScheduleRetry(copy);
}

void ScheduleRetry(ZK_FSPEC* copy) {
  ZKD d{};
  d.seconds = 30;
  const ZK_COOKIE c = ZK_ASYNC_REGISTER_COOKIE(copy);
  if (!c || !ZK_ASYNC_NEW_DELAY(nullptr, 0, &d, Retry, c)) {
    if (c) ZK_ASYNC_UNREGISTER_COOKIE(c);
    MEM_DISPOSE_PTR(&copy);
  }
}

}  // namespace

u8 _ZK_FS_OBJ_INFO(const ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZKT* accessed, u64* dataSize,
                   u64* rsrcSize, u32* kind, u8* inUse, u32* items) {
  if (dataSize) *dataSize = 0;
  if (rsrcSize) *rsrcSize = 0;
  if (kind) *kind = 0;
  std::string path;
  pfs::Info info;
  if (!Entry(spec, &path, &info)) return 0;
  const bool folder = info.isDir;
  if (kind) *kind = folder ? 2 : 1;
  if (inUse) *inUse = InUse(spec, path, info);
  if (items) {
    *items = 0;
    if (folder) pfs::CountEntries(path, items);
  }
  if (dataSize) *dataSize = info.dataSize;
  ToZkt(info.modified, modified);
  ToZkt(info.created, created);
  ToZkt(info.accessed, accessed);
  return 1;
}

u8 ZK_FS_OBJ_GET_PROPERTY(const ZK_FSPEC* spec, u32 id, void* out) {
  if (!spec || !out) return 0;
  switch (id) {
    case ZK_FS_PROP_DATA_SIZE:
      return _ZK_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, static_cast<u64*>(out), nullptr, nullptr, nullptr, nullptr);
    case ZK_FS_PROP_RSRC_SIZE:
      return _ZK_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, static_cast<u64*>(out), nullptr, nullptr, nullptr);
    case ZK_FS_PROP_ITEMS:
      return _ZK_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<u32*>(out));
    case ZK_FS_PROP_IN_USE:
      return _ZK_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<u8*>(out), nullptr);
    case ZK_FS_PROP_CREATED:
      return _ZK_FS_OBJ_INFO(spec, nullptr, static_cast<ZKT*>(out), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    case ZK_FS_PROP_MODIFIED:
      return _ZK_FS_OBJ_INFO(spec, static_cast<ZKT*>(out), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    case ZK_FS_PROP_ACCESSED:
      return _ZK_FS_OBJ_INFO(spec, nullptr, nullptr, static_cast<ZKT*>(out), nullptr, nullptr, nullptr, nullptr, nullptr);
    case ZK_FS_PROP_TOTAL_SIZE: {
      u64* total = static_cast<u64*>(out);
      *total = 0;
      const u8 kind = ZK_FS_OBJ_KIND(spec);
      if (kind == ZK_FS_KIND_FILE) {
        u64 d = 0, r = 0;
        if (!_ZK_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, &d, &r, nullptr, nullptr, nullptr)) return 0;
        *total = d + r;
        return 1;
      }
      if (kind != ZK_FS_KIND_FOLDER) return 0;
      ZK_FSPEC* specs = nullptr;
      const u32 n = ZK_FS_OBJ_ITERATOR_GET_ALL(nullptr, spec, &specs, nullptr, 0, nullptr);
      for (u32 i = 0; i < n; ++i) {
        u64 d = 0, r = 0;
        if (_ZK_FS_OBJ_INFO(&specs[i], nullptr, nullptr, nullptr, &d, &r, nullptr, nullptr, nullptr)) *total += d + r;
      }
      MEM_DISPOSE_PTR(&specs);
      return 1;
    }
    case ZK_FS_PROP_CREATOR:
    case ZK_FS_PROP_TYPE: {
      std::string path;
      pfs::Info info;
      if (!Entry(spec, &path, &info)) return 0;
      const u32 v = id == ZK_FS_PROP_TYPE ? info.finder.type : info.finder.creator;
      std::memcpy(out, &v, 4);
      return 1;
    }
    case ZK_FS_PROP_NAME: {
      u8* name = static_cast<u8*>(out);
      const u8 kind = ZK_FS_OBJ_KIND(spec);
      if (kind == ZK_FS_KIND_FILE) {
        std::memcpy(name, spec->name, spec->name[0] + 1u);
        return 1;
      }
      if (kind != ZK_FS_KIND_FOLDER) return 0;
      std::string n;
      if (pfs::FolderName(spec->vRefNum, spec->parID, &n) == 0) zkfs::PutStr(n, name);
      else std::memcpy(name, spec->name, spec->name[0] + 1u);
      return 1;
    }
    case ZK_FS_PROP_EXTENSION: {
      u8* ext = static_cast<u8*>(out);
      ext[0] = 0;
      if (!spec->name[0]) return 0;
      const std::string name = zkfs::Name(spec);
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos) return 0;
      std::string e = name.substr(dot + 1);
      if (e.size() > 5) e.resize(5);
      zkfs::PutStr(e, ext);
      return e.size() >= 2 && e.size() <= 4 ? 1 : 0;
    }
    default:
      return 0;
  }
}

u8 ZK_FS_OBJ_SET_PROPERTY(const ZK_FSPEC* spec, u32 id, const void* value, u32 word) {
  if (!spec) return 0;
  if (id == ZK_FS_PROP_DATA_SIZE) return 1;  // accepted without effect
  if (id != ZK_FS_PROP_CREATOR && id != ZK_FS_PROP_TYPE && id != ZK_FS_PROP_LOCKED) return 0;
  std::string path;
  pfs::Info info;
  if (!Entry(spec, &path, &info)) return 0;
  if (id == ZK_FS_PROP_LOCKED) {
    const bool lock = (value ? *static_cast<const u8*>(value) : u8(word)) != 0;
    if (lock == info.locked) return 1;
    return pfs::SetLocked(path, lock) == 0;
  }
  u32 v = word;
  if (value) std::memcpy(&v, value, 4);
  pfs::FinderInfo fi = info.finder;
  fi.flags &= u16(~kFinderAliasFlag);  // the link flag is not stored
  if (id == ZK_FS_PROP_TYPE) fi.type = v;
  else fi.creator = v;
  return pfs::SetFinderInfo(path, fi) == 0;
}

u8 ZK_FS_OBJ_DELETE(const ZK_FSPEC* spec, u32 flags) {
  if (!spec) return 0;
  if (DeleteNow(spec)) return 1;
  if (!(flags & ZK_FS_DELETE_RETRY)) return 0;
  auto* copy = static_cast<ZK_FSPEC*>(MEM_COPY_MEM(spec, sizeof *spec, 0));
  if (!copy) return 0;
  ScheduleRetry(copy);
  return 1;
}
