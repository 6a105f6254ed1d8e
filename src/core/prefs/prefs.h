// Preference files: one file per key holding a settings record exactly as it
// lies in memory (host byte order, nothing before or after it). The file is
// named after the key made safe for the file system, followed by ".intel",
// and has the type 'pref' and the application's creator. A read reports
// whether the stored record was shorter or longer than the caller's, so the
// caller fills its defaults, reads over them, and the fields the file does
// not reach keep their defaults.
//
// A write never leaves a torn record: the bytes go to a temporary file in the
// same folder ("#" + the file name; '#' never occurs in a key's file name),
// which is synced and then renamed over the old file.
//
// Main thread.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"

// Read results.
enum : u8 {
  FT_PREFS_MISSING = 0,  // no file, or the read failed
  FT_PREFS_EXACT = 1,    // the file has the requested size (or a whole copy was read)
  FT_PREFS_SHORTER = 2,  // the file is shorter: all of it was read
  FT_PREFS_LONGER = 3,   // the file is longer: the requested size was read
};
using FT_PREFS_RESULT = u8;

// Path kinds of FT_GET_SYSTEM_PATH.
enum : u16 {
  FT_PATH_SETTINGS = 2,      // Preferences / maker folder of `ap`; kind 10 with `ap` flag 8
  FT_PATH_EXTENSIONS = 3,
  FT_PATH_CONTROL_PANELS = 4,
  FT_PATH_STARTUP_ITEMS = 5,
  FT_PATH_MENU_ITEMS = 6,
  FT_PATH_DESKTOP = 7,
  FT_PATH_TEMPORARY = 9,
  FT_PATH_APP_SETTINGS = 10,  // "<application name> Settings" beside the application
  FT_PATH_APP_DATA = 11,      // "<application name> Data" beside the application
};

// Flag of FT_PREFS_READ_EX: the file is named by the bare key.
enum : u8 { FT_PREFS_NO_SUFFIX = 1 };

// Fills `out` with the folder of the kind (folder form), creating missing
// folders on the way, then enters (and creates) the sub-folder when one is
// named. 1, or 0 for a refused kind (0, 1, 8, above 11) or a failure.
u8 FT_GET_SYSTEM_PATH(u16 kind, ZK_FSPEC* out, const u8* subFolder);

// Size above 0: stores size bytes of data under the key; size 0 deletes the
// key's file (1 also when there was none). The folder: `folder` (its volume
// and folder id) when given, else the kind's folder (0 = 2); a non-empty
// sub-folder is entered and created. 1 on success.
u8 FT_PREFS_WRITE(const void* data, u64 size, const u8* key, const u8* subFolder, u16 kind, const ZK_FSPEC* folder);

// Reads the key's record into `buf` (up to `size` bytes; bytes beyond what
// the file holds are left as they were) and/or a whole copy of the file into
// a new pointer block in *copy (null when missing or empty; the caller frees
// it with MEM_DISPOSE_PTR). Folder as for FT_PREFS_WRITE.
FT_PREFS_RESULT FT_PREFS_READ_EX(void* buf, u64 size, const u8* key, const u8* subFolder, u16 kind, void** copy,
                                 const ZK_FSPEC* folder, u8 flags);
FT_PREFS_RESULT FT_PREFS_READ(void* buf, u64 size, const u8* key, const u8* subFolder, u16 kind, void** copy,
                              const ZK_FSPEC* folder);

// The whole file of the key in the default settings folder as a new pointer
// block owned by the caller, or null when missing or unreadable.
void* FT_READ_PREFS_VAR(const u8* key, u32 ignored, const u8* subFolder);
