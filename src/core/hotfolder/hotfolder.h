// Hot folders: one folder watched for files that arrive, stay or go, reported
// to the owner's callback; the owner may answer that a file is to be deleted.
// With option 2 a file is ready only once its size has stayed the same for
// 20 seconds and no one else is using it. The owner calls the scan step as
// often as it likes (from its idle hook, say); each step does a little work:
// a pass over the folder takes one step per file plus one.
//
// All steps and callbacks run on the owner's thread; the record has no lock.
#pragma once

#include <dirent.h>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/timers/timers.h"

// Events.
enum : u32 {
  ZK_HOTFOLDER_NEW = 10,     // a file not yet in the table
  ZK_HOTFOLDER_READY = 11,
  ZK_HOTFOLDER_STILL = 12,   // option 4: still there, every step between passes
  ZK_HOTFOLDER_GONE = 13,    // at the purge after a pass that changed the table
  ZK_HOTFOLDER_PASS = 14,    // a pass ended (item null); also after the event-12 reports
};
// Options. With option 8 the watch follows the disk as a clip list needs
// it: a file that went is reported at the purge right after the pass that
// missed it (also one never reported ready), and under option 2 a file is
// ready once its size has held for 20 seconds, without the in-use test
// (whose 120 seconds unmodified would hold a copied-in file back for two
// minutes).
enum : u32 { ZK_HOTFOLDER_STABLE = 2, ZK_HOTFOLDER_PRESENCE = 4, ZK_HOTFOLDER_FOLLOW = 8 };
// A callback answer to events 10, 11 and 12: delete the file at the next purge.
constexpr i32 ZK_HOTFOLDER_DELETE = 4;

// An item row. The callback gets a pointer to the row (it begins with the
// file's record); the row may move once the callback has returned.
struct ZK_FS_HOTFOLDER_ITEM {
  ZK_FSPEC file;
  u8 waiting;     // not yet reported ready
  u8 seen;        // found in the current or last pass
  u8 remove;      // the owner asked for deletion
  u8 missed;      // not found in the last finished pass
  u64 lastSize;
  TICK_DEADLINE stable;
  // What the file on disk was when the row was made: a file of the same name
  // with another inode or change time is a new file dropped again.
  u64 inode;
  i64 ctimeSec, ctimeNsec;
};

using ZK_FS_HOTFOLDER_PROC = i32 (*)(ZK_FS_HOTFOLDER_ITEM* item, u32 event, u32 zero, u32 refcon);

struct ZK_FS_HOTFOLDER {
  DIR* iterator;           // while a pass runs
  // The folder's modification date at the start of the last pass, kept to
  // the file system's full precision so that two changes within one second
  // are not taken for one.
  i64 dateSec, dateNsec;
  ZK_FSPEC folder;
  u32 options;
  ZK_FS_HOTFOLDER_PROC callback;
  u32 refcon;
  i16 state;               // 0 new, 1 between passes, 2 scanning
  TICK_DEADLINE nextPass;  // 0 counts as passed
  u8 changed;              // a row was added or marked since the last purge
  ZK_FS_HOTFOLDER_ITEM* items;
  u32 count;
};

// Creates the record for an existing folder (folder form); null when it does
// not exist or no memory can be had. No scanning happens yet.
ZK_FS_HOTFOLDER* ZK_FS_OBJ_HOTFOLDER_SETUP(const ZK_FSPEC* folder, u32 options, ZK_FS_HOTFOLDER_PROC callback,
                                           u32 refcon);
// One step of the watch; 1, or 0 for null.
u8 ZK_FS_OBJ_HOTFOLDER_SCAN(ZK_FS_HOTFOLDER* hf);
// Ends a running pass, frees the rows and the record, clears the variable;
// 1, or 0 when the address or the record is null.
u8 ZK_FS_OBJ_HOTFOLDER_KILL(ZK_FS_HOTFOLDER** hf);

// What the watch asks of the disk beyond sizes and listings: whether a file
// is in use (1 answered, *inUse set; 0 cannot be read, the file stays
// waiting) and the deletion at the purge. The owner of the file-object layer
// fills them; with no in-use test a file never becomes ready under option 2.
struct ZK_FS_HOTFOLDER_DISK {
  u8 (*inUse)(const ZK_FSPEC* spec, u8* inUse);
  u8 (*remove)(const ZK_FSPEC* spec);
};
extern ZK_FS_HOTFOLDER_DISK gZK_HOTFOLDER_DISK;
