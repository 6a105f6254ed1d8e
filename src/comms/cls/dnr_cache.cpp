// The resolver cache: resolved records kept for a week in memory and in the
// file "DNR-Cache.dat" of the settings folder, one 'CASH' block of the
// tagged-file format (three big-endian words: tag, element size 468, count;
// then the entries in host order).
#include <cstring>

#include "comms/cls/dnr_internal.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"

using namespace cls::dnr;

namespace {

constexpr u32 kTag = FOURCC("CASH");
constexpr u32 kSize = sizeof(CLS_DNR_CACHE_ENTRY);

u8 CacheSpec(ZK_FSPEC* file) {
  ZK_FSPEC dir;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &dir, nullptr)) return 0;
  ZK_FS_OBJ_FSPEC_MAKE(ZK_FS_KIND_FILE, &dir, PStr("DNR-Cache.dat"), file);
  return 1;
}

// Address answers and mail-exchanger answers are told apart by the port the
// record was resolved for.
bool SameKind(u16 a, u16 b) { return (a == CLS_DNR_MAIL_PORT) == (b == CLS_DNR_MAIL_PORT); }

CLS_DNR_CACHE_ENTRY* Row(u32 i) { return S().cache + i; }

}  // namespace

namespace cls::dnr {

u32 CacheCount() { return MEM_DB_OBJCOUNT(S().cache, kSize); }

void CacheExpire() {
  ZKT now;
  ZKT_GET(&now);
  u32 deleted = 0;
  for (u32 i = 0; i < CacheCount();) {
    const CLS_DNR_CACHE_ENTRY* e = Row(i);
    if (e->daysToLive && i64(e->stored.gdn) + e->daysToLive < now.gdn) {
      MEM_DB_DELETE_BY_INDEX(&S().cache, kSize, i);
      ++deleted;
    } else {
      ++i;
    }
  }
  if (deleted) CLS_DNR_CACHE_WRITE();
}

CLS_DNR_CACHE_ENTRY* CacheFindName(const CLS_ADR* adr) {
  for (u32 i = 0; i < CacheCount(); ++i) {
    CLS_DNR_CACHE_ENTRY* e = Row(i);
    if (!SameKind(e->adr.port, adr->port)) continue;
    if (STR_COMPARE(e->adr.host, adr->host) == 0 || STR_COMPARE(e->adr.resolvedName, adr->host) == 0) return e;
  }
  return nullptr;
}

CLS_DNR_CACHE_ENTRY* CacheFindAddr(u32 ip, u16 port) {
  for (u32 i = 0; i < CacheCount(); ++i) {
    CLS_DNR_CACHE_ENTRY* e = Row(i);
    if (SameKind(e->adr.port, port) && e->adr.ip[0] == ip) return e;
  }
  return nullptr;
}

void CacheAdd(const CLS_ADR* adr) {
  State& s = S();
  const u32 n = CacheCount();
  if (!MEM_DB_ADD_AT_END(&s.cache, kSize, MEM_FLAGS_DEFAULT)) return;
  CLS_DNR_CACHE_ENTRY* e = Row(n);
  e->adr = *adr;
  ZKT_GET(&e->stored);
  e->daysToLive = CLS_DNR_CACHE_DAYS;
  CLS_DNR_CACHE_WRITE();
}

void CacheFree() { MEM_DISPOSE_PTR(&S().cache); }

}  // namespace cls::dnr

void CLS_DNR_CACHE_READ() {
  State& s = S();
  s.cacheRead = 1;
  if (s.cacheOff) return;
  CacheFree();
  ZK_FSPEC file;
  FT_FILEREF* ref = nullptr;
  if (!CacheSpec(&file) || !FT_R_OPEN_EXTENDED(&file, &ref, 0)) return;
  u32 tag[3] = {};
  // The count is the file's word: it must fit the file before memory is made.
  const i64 eof = FT_GET_EOF(ref);
  if (FT_R_READTAG(ref, tag) && tag[0] == kTag && tag[1] == kSize && tag[2] != 0 && eof >= 12 &&
      u64(tag[2]) * kSize <= u64(eof) - 12) {
    const u32 size = tag[2] * kSize;
    void* block = MEM_NEW_PTR(size, MEM_FLAG_VALID);
    if (block && FT_R_READOBJ(ref, size, block)) {
      s.cache = static_cast<CLS_DNR_CACHE_ENTRY*>(block);
      for (u32 i = 0; i < tag[2]; ++i) CLS_ADR_CLAMP(&s.cache[i].adr);
    } else {
      MEM_DISPOSE_PTR(&block);
    }
  }
  FT_R_CLOSE(&ref);
}

void CLS_DNR_CACHE_WRITE() {
  if (S().cacheOff) return;
  ZK_FSPEC file;
  FT_FILEREF* ref = nullptr;
  if (!CacheSpec(&file) || !FT_W_OPEN_EXTENDED(&file, FOURCC("????"), FOURCC("????"), &ref, 0, 0)) return;
  FT_W_WRITE(ref, kTag, kSize, CacheCount(), S().cache);
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

u32 CLS_DNR_CACHE_COUNT() { return CacheCount(); }
