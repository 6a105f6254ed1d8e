// Volumes, folder listings and iterators, and single file objects: their
// dates, sizes, kind, type and creator, names, the in-use test, their lock,
// and deletion with retries.
//
// Volumes are the mount points of the file-system stand-in (platform/fs):
// pseudo file systems are left out and names are unique ignoring case. A
// read-only mount is locked (flag 1); one under /media or /run/media, where
// removable media are mounted, is also ejectable (flag 8 with 1). The
// desktop folder is ~/Desktop.
//
// Listings are sorted by name ignoring case and read from a snapshot of the
// folder, taken by FT_GET_FILES and by the iterator when they start and by
// FT_GETNTH_FILE at index 1 (or for another folder), so an index stays
// stable while the listing runs.
//
// On this host an item is locked when its owner may not write it (no user
// write bit); setting the lock clears or restores the write bits.
//
// Calls run on the calling thread; the snapshot of FT_GETNTH_FILE is guarded.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"

// A row of FT_GET_VOLUMES, packed.
#pragma pack(push, 1)
struct FT_VOLUME_ROW {
  i16 vRefNum;
  u32 flags;         // 1 locked, 8 locked and ejectable
  u8 name[34];       // length-prefixed
  u8 nameColon[34];  // the name followed by ':'
};
#pragma pack(pop)
static_assert(sizeof(FT_VOLUME_ROW) == 74 && offsetof(FT_VOLUME_ROW, name) == 6 &&
              offsetof(FT_VOLUME_ROW, nameColon) == 40);
enum : u32 { FT_VOL_LOCKED = 1, FT_VOL_EJECTABLE = 8 };

// Framework bits of the iterator's Finder flags.
enum : u16 { ZK_FINFO_FOLDER = 2, ZK_FINFO_LOCKED = 8, ZK_FINFO_OPEN = 0x10, ZK_FINFO_INVISIBLE = 0x20,
             ZK_FINFO_ALIAS = 0x40 };
// Iterator filter flags.
enum : u32 { ZK_FS_ITER_HIDDEN = 1, ZK_FS_ITER_FOLDERS_ONLY = 2, ZK_FS_ITER_FILES_ONLY = 4 };
// The Finder's invisible flag and the alias flag in stored Finder flags.
constexpr u16 kFinderInvisible = 0x4000;
constexpr u16 kFinderAliasFlag = 0x8000;

// ---- volumes ----
u16 FT_GET_VOLUMES(FT_VOLUME_ROW** rows);  // the caller owns *rows (MEM_DISPOSE_PTR)
u8 FT_GETV_SPACE_INFO(const ZK_FSPEC* spec, u64* freeBytes, u64* totalBytes, u64* usedBytes, u32* files,
                      u32* folders);
u64 FT_GETV_FREESPACE(const ZK_FSPEC* spec);
u8 FT_GETV_INFO(const ZK_FSPEC* spec, u8* copyFile, u8* server, u8* catSearch);
i16 FT_VOLNAME_FROM_VREF(const ZK_FSPEC* spec, u8* name);
i16 FT_VREF_FROM_VOLNAME(const u8* name, ZK_FSPEC* spec);
u8 FT_FIND_VOL(const u8* name, ZK_FSPEC* spec);
u8 _ZK_FS_OBJ_MAC_FINDVOLUME(const u8* name, i16* vRefNum);

// ---- listings ----
i16 FT_GETNTH_FILE(const ZK_FSPEC* folder, u16 index, ZK_FSPEC* out, ZK_FINFO* info, u8 resolveAliases);
// Arrays of 522-byte specs and 16-byte infos, owned by the caller.
u16 FT_GET_FILES(const ZK_FSPEC* folder, ZK_FSPEC** specs, ZK_FINFO** infos, u8 resolveAliases);

struct ZK_FS_OBJ_ITERATOR;
ZK_FS_OBJ_ITERATOR* ZK_FS_OBJ_ITERATOR_BEGIN(const ZK_FSPEC* folder, u32 filter, u32* count, u32 = 0, u32 = 0);
u8 ZK_FS_OBJ_ITERATOR_NEXT(ZK_FS_OBJ_ITERATOR* it, ZK_FSPEC* spec, ZK_FINFO* info, u8* changed, u32* kind);
u8 ZK_FS_OBJ_ITERATOR_END(ZK_FS_OBJ_ITERATOR** it);
u32 ZK_FS_OBJ_ITERATOR_GET_ALL(ZK_FS_OBJ_ITERATOR* it, const ZK_FSPEC* folder, ZK_FSPEC** specs,
                               ZK_FINFO** infos, u32 filter, u8* changed);

// ---- file objects ----
enum : u32 {
  ZK_FS_PROP_DATA_SIZE = 1, ZK_FS_PROP_RSRC_SIZE = 2, ZK_FS_PROP_TOTAL_SIZE = 3, ZK_FS_PROP_ITEMS = 6,
  ZK_FS_PROP_IN_USE = 7, ZK_FS_PROP_CREATOR = 8, ZK_FS_PROP_TYPE = 9, ZK_FS_PROP_LOCKED = 10,
  ZK_FS_PROP_CREATED = 11, ZK_FS_PROP_MODIFIED = 12, ZK_FS_PROP_ACCESSED = 13, ZK_FS_PROP_NAME = 15,
  ZK_FS_PROP_EXTENSION = 20
};
// Mac seconds (local) of the Finder's busy creation date, 1946-02-14.
constexpr u32 kMagicBusyCreationDate = 0x4F3AFDB0;
// ZK_FS_OBJ_DELETE flag: retry every 30 seconds until deleted.
constexpr u32 ZK_FS_DELETE_RETRY = 8;

u8 _ZK_FS_OBJ_INFO(const ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZKT* accessed, u64* dataSize,
                   u64* rsrcSize, u32* kind, u8* inUse, u32* items);
u8 ZK_FS_OBJ_GET_PROPERTY(const ZK_FSPEC* spec, u32 id, void* out);
u8 ZK_FS_OBJ_SET_PROPERTY(const ZK_FSPEC* spec, u32 id, const void* value, u32 word);
u8 ZK_FS_OBJ_DELETE(const ZK_FSPEC* spec, u32 flags);
