// The watch: passes over the folder, the purge, the stability check and the
// presence reports.
#include "core/hotfolder/hotfolder.h"

#include <cstring>

#include "core/hotfolder/listing.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/vol/vol.h"

namespace {

constexpr u32 kRow = sizeof(ZK_FS_HOTFOLDER_ITEM);

// The file layer's in-use test (a file still being written is in use) and
// its deletion with retries every 30 seconds.
u8 InUse(const ZK_FSPEC* spec, u8* busy) { return ZK_FS_OBJ_GET_PROPERTY(spec, ZK_FS_PROP_IN_USE, busy); }
u8 DeleteWithRetries(const ZK_FSPEC* spec) { return ZK_FS_OBJ_DELETE(spec, ZK_FS_DELETE_RETRY); }

i32 Call(ZK_FS_HOTFOLDER* hf, ZK_FS_HOTFOLDER_ITEM* item, u32 event) {
  return hf->callback ? hf->callback(item, event, 0, hf->refcon) : 0;
}

// Reports a file that is new to the table (also one dropped again under a
// known name): event 10, then at once 11 unless it waits for stability.
void Arrived(ZK_FS_HOTFOLDER* hf, u32 index, const zkhot::Entry& e) {
  ZK_FS_HOTFOLDER_ITEM* row = &hf->items[index];
  std::memset(row, 0, kRow);
  row->file = e.file;
  row->inode = e.inode;
  row->ctimeSec = e.ctimeSec;
  row->ctimeNsec = e.ctimeNsec;
  hf->changed = 1;
  if (Call(hf, row, ZK_HOTFOLDER_NEW) == ZK_HOTFOLDER_DELETE) row->remove = 1;
  if (!row->remove && !(hf->options & ZK_HOTFOLDER_STABLE)) {
    if (Call(hf, row, ZK_HOTFOLDER_READY) == ZK_HOTFOLDER_DELETE) hf->items[index].remove = 1;
  } else {
    row->waiting = 1;
  }
  hf->items[index].seen = 1;
}

// One entry of a pass. Names that differ only in case are one file.
void Found(ZK_FS_HOTFOLDER* hf, const zkhot::Entry& e) {
  for (u32 i = 0; i < hf->count; ++i) {
    ZK_FS_HOTFOLDER_ITEM* row = &hf->items[i];
    if (STR_COMPARE(row->file.name, e.file.name) != 0) continue;
    if (row->seen) return;  // the same name again in this pass
    if (row->missed || row->inode != e.inode || row->ctimeSec != e.ctimeSec || row->ctimeNsec != e.ctimeNsec) {
      Arrived(hf, i, e);  // deleted and dropped again: a new file, never the old row's deletion
      return;
    }
    row->seen = 1;
    return;
  }
  if (!MEM_DB_ADD_AT_END(&hf->items, kRow, MEM_FLAGS_DEFAULT)) return;
  ++hf->count;
  Arrived(hf, hf->count - 1, e);
}

void EndPass(ZK_FS_HOTFOLDER* hf) {
  if (hf->iterator) closedir(hf->iterator);
  hf->iterator = nullptr;
  for (u32 i = 0; i < hf->count; ++i) {
    hf->items[i].missed = hf->items[i].seen ? 0 : 1;
    if (hf->items[i].missed && (hf->options & ZK_HOTFOLDER_FOLLOW)) hf->changed = 1;
  }
  hf->nextPass = TIMEOUT_MARK(0, 1);
  hf->state = 1;
  Call(hf, nullptr, ZK_HOTFOLDER_PASS);
}

void Purge(ZK_FS_HOTFOLDER* hf) {
  hf->changed = 0;
  for (u32 i = 0; i < hf->count;) {
    ZK_FS_HOTFOLDER_ITEM* row = &hf->items[i];
    if (row->seen && !row->remove) {
      ++i;
      continue;
    }
    if (row->remove) {
      // Only the file the owner was shown: one dropped again under its name
      // since then is left for the next pass to report.
      u64 inode = 0;
      i64 sec = 0, nsec = 0;
      bool same = zkhot::Identity(&row->file, &inode, &sec, &nsec) && inode == row->inode &&
                  sec == row->ctimeSec && nsec == row->ctimeNsec;
      if (same && gZK_HOTFOLDER_DISK.remove) gZK_HOTFOLDER_DISK.remove(&row->file);
    } else if (!row->waiting || (hf->options & ZK_HOTFOLDER_FOLLOW)) {
      Call(hf, row, ZK_HOTFOLDER_GONE);
    }
    MEM_DB_DELETE_BY_INDEX(&hf->items, kRow, i);
    --hf->count;
  }
}

void Stability(ZK_FS_HOTFOLDER* hf) {
  for (u32 i = 0; i < hf->count; ++i) {
    ZK_FS_HOTFOLDER_ITEM* row = &hf->items[i];
    if (!row->waiting || !TIMEOUT_IS_EXPIRED(row->stable)) continue;
    u64 size = 0;
    if (!FT_GET_FINFO(&row->file, nullptr, nullptr, nullptr, &size, nullptr) || size == 0) continue;
    if (size != row->lastSize) {
      row->lastSize = size;
      row->stable = TIMEOUT_MARK(0, 20);
      continue;
    }
    u8 busy = 1;
    if (hf->options & ZK_HOTFOLDER_FOLLOW) busy = 0;
    else if (!gZK_HOTFOLDER_DISK.inUse || !gZK_HOTFOLDER_DISK.inUse(&row->file, &busy)) continue;
    if (busy) continue;
    row->waiting = 0;
    if (Call(hf, row, ZK_HOTFOLDER_READY) == ZK_HOTFOLDER_DELETE) {
      hf->items[i].remove = 1;
      hf->changed = 1;
    }
  }
}

void Presence(ZK_FS_HOTFOLDER* hf) {
  for (u32 i = 0; i < hf->count; ++i) {
    if (hf->items[i].waiting || !hf->items[i].seen) continue;
    if (Call(hf, &hf->items[i], ZK_HOTFOLDER_STILL) == ZK_HOTFOLDER_DELETE) {
      hf->items[i].remove = 1;
      hf->changed = 1;
    }
  }
  Call(hf, nullptr, ZK_HOTFOLDER_PASS);
}

void StartPass(ZK_FS_HOTFOLDER* hf) {
  if (!TIMEOUT_IS_EXPIRED(hf->nextPass)) return;
  i64 sec = 0, nsec = 0;
  if (!zkhot::FolderDate(&hf->folder, &sec, &nsec)) return;
  if (hf->state != 0 && sec == hf->dateSec && nsec == hf->dateNsec) return;
  hf->dateSec = sec;
  hf->dateNsec = nsec;
  hf->iterator = zkhot::Begin(&hf->folder);
  if (!hf->iterator) return;
  for (u32 i = 0; i < hf->count; ++i) hf->items[i].seen = 0;
  hf->state = 2;
}

}  // namespace

ZK_FS_HOTFOLDER_DISK gZK_HOTFOLDER_DISK = {InUse, DeleteWithRetries};

ZK_FS_HOTFOLDER* ZK_FS_OBJ_HOTFOLDER_SETUP(const ZK_FSPEC* folder, u32 options, ZK_FS_HOTFOLDER_PROC callback,
                                           u32 refcon) {
  if (!folder || ZK_FS_OBJ_KIND(folder) != ZK_FS_KIND_FOLDER || !ZK_FS_OBJ_EXISTS(folder)) return nullptr;
  auto* hf = static_cast<ZK_FS_HOTFOLDER*>(MEM_NEW_PTR(sizeof(ZK_FS_HOTFOLDER), MEM_FLAGS_DEFAULT));
  if (!hf) return nullptr;
  hf->folder = *folder;
  hf->options = options;
  hf->callback = callback;
  hf->refcon = refcon;
  return hf;
}

u8 ZK_FS_OBJ_HOTFOLDER_SCAN(ZK_FS_HOTFOLDER* hf) {
  if (!hf) return 0;
  if (hf->state == 2) {
    zkhot::Entry e;
    if (zkhot::Next(hf->iterator, &hf->folder, &e)) Found(hf, e);
    else EndPass(hf);
    return 1;
  }
  if (hf->changed) Purge(hf);
  if (hf->options & ZK_HOTFOLDER_STABLE) Stability(hf);
  if ((hf->options & ZK_HOTFOLDER_PRESENCE) && hf->callback) Presence(hf);
  StartPass(hf);
  return 1;
}

u8 ZK_FS_OBJ_HOTFOLDER_KILL(ZK_FS_HOTFOLDER** hf) {
  if (!hf || !*hf) return 0;
  if ((*hf)->iterator) closedir((*hf)->iterator);
  MEM_DISPOSE_PTR(&(*hf)->items);
  MEM_DISPOSE_PTR(hf);
  return 1;
}
