// Alias records: the data-reference codec of movies. A movie's 'alis' or
// 'rsrc' data reference carries a classic alias record naming the file that
// holds the media. This reads the record's public layout and finds the file
// on this host.
//
// The record, all numbers big-endian:
//   0 u32 creator's type, 4 u16 record length, 6 u16 version (2),
//   8 u16 kind (0 file, 1 folder), 10 volume name (Str27, 28 bytes),
//   38 u32 volume date, 42 u16 volume signature, 44 u16 drive type,
//   46 u32 parent folder id, 50 target name (Str63, 64 bytes),
//   114 u32 file number, 118 u32 file date, 122 u32 type, 126 u32 creator,
//   130 u16 levels from, 132 u16 levels to, 134 u32 volume attributes,
//   138 u16 file-system id, 140 10 reserved bytes,
//   150 tagged entries: i16 tag, u16 length, the bytes padded to even;
//       tag -1 ends them. Tag 0 the parent folder's name, 2 the ':' path
//       ("Volume:Folder:Name"), 18 the POSIX path (from the volume's root).
//
// Any thread; the resolver reads the folder-id table of platform/fs.
#pragma once

#include <string>

#include "core/base/base.h"

struct MOVIE_ALIAS {
  u16 kind = 0;
  std::string volumeName;  // 8-bit names as stored
  u32 parentId = 0;        // 0: the record carries no folder id
  std::string targetName;
  std::string parentName;  // tag 0
  std::string colonPath;   // tag 2
  std::string posixPath;   // tag 18
};

// Reads a record of `length` bytes. Fields are read only inside both the
// bytes given and the record's own length; a field that does not fit is left
// empty (0). 1 when the record holds at least its length word.
u8 MOVIE_ALIAS_READ(const u8* data, u32 length, MOVIE_ALIAS* out);

// The steps of MOVIE_ALIAS_RESOLVE, in the order they are tried.
enum : u32 {
  MOVIE_ALIAS_BY_FOLDER_ID = 1,  // the volume by name among the mount points, then (folder id, name)
  MOVIE_ALIAS_BY_PATH = 2,       // the POSIX path, then the ':' path
  MOVIE_ALIAS_BY_NAME = 3,       // the target name beside the movie's own file
};

// Finds the file the alias names: each step in turn, the first that names an
// existing file wins. movieFolder is the POSIX folder of the movie holding
// the reference (empty: step 3 is left out). 1 with *path and *step; 0 when
// no step found an existing file.
u8 MOVIE_ALIAS_RESOLVE(const MOVIE_ALIAS& alias, const std::string& movieFolder, std::string* path, u32* step);
