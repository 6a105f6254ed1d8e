// The file-system stand-in: volumes, folder ids, names, catalog entries and
// open files, the way the file layer of the core expects them, on POSIX.
//
// Volumes. Every mount point listed in /proc/self/mountinfo is a volume,
// except the kernel's own file systems (proc, sysfs, cgroup, devpts, ...) and
// anything mounted under /proc, /sys or /dev. A volume has a reference number
// (negative, -1 first) and a name: the last element of its mount point, "Root"
// for "/", made unique ignoring case by " 2", " 3", ... A path belongs to the
// volume with the longest mount point that holds it.
//
// Folder ids. Inode numbers cannot serve: they are 64-bit, are reused after a
// delete and no unprivileged call turns one back into a path. So the stand-in
// keeps a table of its own: per volume, id <-> path relative to the mount
// point. 2 is a volume's root, 1 the virtual parent of a root, ids below 16 are
// never handed out, and an id is never handed out twice. A folder keeps its id
// while its path stays the same: deleted and made again under the same name it
// gets the same id back; renamed through Rename(), it and everything under it
// keep their ids; renamed behind our back, it gets a new id at its new path
// and the old id names a missing folder.
//
// The table is kept in a file beside the settings (OpenTable): a text journal,
// one line per volume ("V ref mount name") and per id ("D ref id path"), each
// new id appended as it is handed out, so a crash loses nothing but a torn
// last line, which loading drops. A later line for the same id wins. Rescan()
// re-reads the mount list (new mounts get new references, vanished ones keep
// theirs, offline) and rewrites the journal compacted through a temporary file
// renamed over the old one. Without a table file the ids live in memory only.
//
// Names. The core names things in 8-bit text (Windows Latin-1); names on disk
// are UTF-8. Names are compared ignoring case (ASCII and Latin-1 letters). On
// a case-sensitive file system a name is looked up exactly first; when no
// entry has that exact name, the first entry in byte order whose name equals
// it ignoring case is taken. New entries get the name as given, and a name
// that equals an existing entry ignoring case counts as taken. An 8-bit name
// that is empty, "." or "..", or holds '/' or NUL is refused (kBdNamErr)
// everywhere a name enters the stand-in, so no name leaves its folder.
//
// Finder information (type, creator, flags, location, folder) and the creation
// date live in the extended attribute "user.zk.finfo": 16 bytes of Finder
// information big-endian, then 8 bytes of creation time (Unix seconds,
// big-endian). Where the file system keeps no extended attributes the file
// reads with type 0 (the core then types it by its extension) and setting the
// information succeeds without effect. Without a stored creation date the
// birth time of the file is used, else its modification time.
//
// Resource streams: none. A file's resource stream is always empty; opening
// it fails.
//
// Aliases are symbolic links. Info() describes the link as an alias (flag
// 0x8000) with the type of its target ('fdrp' for a folder).
//
// Errors are the classic file-system codes below, 0 for success. Every call
// may be made from any thread; the id table is guarded by one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pfs {

enum : std::int32_t {
  kNoErr = 0,
  kDskFulErr = -34,   // no space left
  kNsvErr = -35,      // no such volume
  kIoErr = -36,       // I/O error
  kBdNamErr = -37,    // bad name
  kEofErr = -39,      // read reached the end of the file
  kPosErr = -40,      // bad position
  kTmfoErr = -42,     // too many open files
  kFnfErr = -43,      // no such file
  kWPrErr = -44,      // write-protected volume
  kFBsyErr = -47,     // folder not empty, file busy
  kDupFNErr = -48,    // name taken
  kParamErr = -50,    // bad argument
  kRfNumErr = -51,    // bad file reference
  kPermErr = -54,     // permission
  kDirNFErr = -120,   // no such folder
  kAccessDenied = -5000,
};

// The classic code for an errno value (kIoErr for anything unlisted).
std::int32_t ErrorFromErrno(int e);

enum : std::uint32_t { kRootParentId = 1, kRootId = 2, kFirstId = 16 };

// ---- the id table ----

// Loads the table kept in `file` (created when missing, with its folders) and
// re-reads the mount list. Call it before the first id is handed out: ids
// handed out before are forgotten. Returns 0 or the error of making the file.
std::int32_t OpenTable(const std::string& file);

// The folder "Private Items" beside the table file, made when missing and
// kept to this user alone (0700), for files that hold a secret for a moment
// (the credentials a mount tool reads). OpenTable empties it, so what a run
// that ended before it could clean up left there is gone at the next start.
// kParamErr without a table file, kPermErr when the entry is a link, no
// folder or another user's.
std::int32_t PrivateFolder(std::string* path);

// Forgets the table and the volumes (the file stays); the next call starts
// over as at process start. Tests use it to stand for a restart.
void CloseTable();

// Re-reads the mount list and rewrites the table file compacted. 0 or error.
std::int32_t Rescan();

// Tests read the mount list from a file of the same format instead (empty:
// the process's own list again); Rescan() then applies it.
void SetMountList(const std::string& file);

struct Volume {
  std::int16_t ref = 0;
  std::string mount;   // POSIX path of the mount point
  std::string name;    // 8-bit name, at most 31 characters
  bool readOnly = false;
  std::string type;    // the file-system type of the mount list ("ext4", "nfs")
};

// The online volumes in the order of their references (-1, -2, ...).
std::vector<Volume> Volumes();
// 0, or kNsvErr when no online volume has that reference.
std::int32_t VolumeByRef(std::int16_t ref, Volume* out);
// Finds a volume by its 8-bit name ignoring case: 0, or kNsvErr.
std::int32_t VolumeByName(const std::string& name, std::int16_t* ref);

// ---- folders ----

// The POSIX path of folder `id` on volume `vol`. kNsvErr for an unknown
// volume; kDirNFErr for an unknown id, for 1 (it has no path) and for a folder
// that does not exist (any more).
std::int32_t FolderPath(std::int16_t vol, std::uint32_t id, std::string* path);

// The volume and id of the existing folder at POSIX `path` (symbolic links
// followed), handing out a new id when the folder has none. kDirNFErr when the
// path is no folder, kNsvErr when no volume holds it.
std::int32_t FolderId(const std::string& path, std::int16_t* vol, std::uint32_t* id);

// The same for any existing entry, a file too: a file's id names no folder
// (FolderPath refuses it), but it is kept like a folder's.
std::int32_t NodeId(const std::string& path, std::int16_t* vol, std::uint32_t* id);

// The id of a folder's parent: 1 for a root, else the holding folder's id.
// kDirNFErr for id 1 and for unknown or missing folders.
std::int32_t ParentId(std::int16_t vol, std::uint32_t id, std::uint32_t* parent);

// The 8-bit name of a folder; a root's name is its volume's name.
std::int32_t FolderName(std::int16_t vol, std::uint32_t id, std::string* name);

// ---- names ----

// kBdNamErr for an empty name, ".", "..", or a name holding '/' or NUL; else 0.
std::int32_t CheckName(const std::string& name);
// 8-bit (Windows Latin-1) to UTF-8 and back; characters without an 8-bit form
// become '?'; bytes that are not UTF-8 are taken as Latin-1.
std::string NameToHost(const std::string& name);
// The Unicode character of one 8-bit (Windows Latin-1) byte.
char16_t Latin1Char(unsigned char c);
std::string NameFromHost(const std::string& host);
// 8-bit names equal ignoring case (ASCII and Latin-1 letters).
bool NamesEqual(const std::string& a, const std::string& b);

// The POSIX path of entry `name` in folder (vol, dir), found by the name rule
// above. *exists tells whether an entry was found; when none was, the path is
// the one a new entry of that name gets. Errors: kBdNamErr, and those of
// FolderPath.
std::int32_t EntryPath(std::int16_t vol, std::uint32_t dir, const std::string& name, std::string* path,
                       bool* exists);

// Splits a POSIX path into its holding folder's (vol, id) and its 8-bit
// name; the holding folder must exist. A mount point splits into the holding
// volume's folder and its name; "/" has no holder (kBdNamErr).
std::int32_t SplitPath(const std::string& path, std::int16_t* vol, std::uint32_t* dir, std::string* name);

// ---- catalog entries ----

struct FinderInfo {
  std::uint32_t type = 0, creator = 0;
  std::uint16_t flags = 0;
  std::int16_t v = 0, h = 0;
  std::uint16_t folder = 0;
};
enum : std::uint16_t { kFinderAlias = 0x8000 };

struct Info {
  bool isDir = false;        // a folder (a link to a folder is not one)
  bool isLink = false;       // a symbolic link: an alias
  bool linkToDir = false;    // ... whose target is a folder
  bool special = false;      // a FIFO, socket or device (or a link to one): no file to open
  std::uint64_t dataSize = 0;  // of the file (of the target for a link)
  std::int64_t modified = 0;   // Unix seconds
  std::int64_t created = 0;    // Unix seconds (see above)
  std::int64_t accessed = 0;   // Unix seconds, as the mount's atime policy keeps it
  bool locked = false;         // the owner may not write it (no user write bit)
  FinderInfo finder;           // type 'fdrp' and flag 0x8000 for a folder link
};

// Reads the entry at `path` without following a last link. kFnfErr when
// missing.
std::int32_t GetInfo(const std::string& path, Info* out);
// Sets the Finder information, keeping a stored creation date.
std::int32_t SetFinderInfo(const std::string& path, const FinderInfo& fi);
// Sets the modification date and/or the creation date (null: unchanged).
std::int32_t SetDates(const std::string& path, const std::int64_t* modified, const std::int64_t* created);

// Locks (clears every write bit) or unlocks (gives the owner the write bit
// back) an entry.
std::int32_t SetLocked(const std::string& path, bool locked);

// The in-use probe of a file: opens it for reading and writing and closes it
// again (the error of that open, kAccessDenied when we may not write it),
// then asks for a read lease, which the kernel refuses while any open file
// description writes the file: *writer tells that. A lease that cannot be
// had for another reason (not the owner, a file system without leases)
// gives *writer false. Anything but a regular file gives kFnfErr unopened.
std::int32_t WriterProbe(const std::string& path, bool* writer);

// Renames `from` to `to` (same or other folder) without ever replacing an
// entry: kDupFNErr when `to` exists (ignoring case, except a change of case of
// the entry itself). Folder ids under a renamed folder move with it.
std::int32_t Rename(const std::string& from, const std::string& to);
// Puts file `from` in place of `to`, replacing it in one step (a reader sees
// either the old or the new file).
std::int32_t ReplaceFile(const std::string& from, const std::string& to);
// Removes a file or link (kFnfErr when missing), or an empty folder
// (kFBsyErr when it is not empty).
std::int32_t Remove(const std::string& path);
// Makes a folder (kDupFNErr when the name exists) and hands out its id.
std::int32_t MakeFolder(const std::string& path, std::int16_t* vol, std::uint32_t* id);
// The host names of a folder's entries ("." and ".." left out), unsorted.
std::int32_t ListFolder(const std::string& path, std::vector<std::string>* names);
// The number of entries of a folder ("." and ".." not counted).
std::int32_t CountEntries(const std::string& path, std::uint32_t* count);
// The final target of a chain of links; `path` itself when it is no link.
// kFnfErr when the target is missing, kParamErr for a loop.
std::int32_t ResolveLinks(const std::string& path, std::string* target);
// realpath(3) as a string: every link followed, "." and ".." gone; empty on
// failure (errno kept).
std::string RealPath(const std::string& path);
// True when two existing paths are the same file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);
// Flushes the volume's data to disk.
void SyncVolume(const std::string& path);

// ---- open files ----

// A file reference is a POSIX descriptor no higher than 32767, so it fits
// the core's 16-bit references.
enum OpenMode { kRead = 0, kReadWrite = 1 };
// Opens the data stream; `create` makes a missing file (never a folder).
// Only a regular file (or a link to one) opens: a folder, FIFO, socket or
// device gives kFnfErr without ever being opened, so the call never waits
// for another process and never acts on a device. Returns at once.
std::int32_t OpenFile(const std::string& path, OpenMode mode, bool create, int* fd);
// Reads `count` bytes at `pos`; *done gets the bytes read. A read cut short by
// the end of the file gives kEofErr. Retries interrupted and partial reads.
std::int32_t ReadAt(int fd, std::uint64_t pos, void* buf, std::uint32_t count, std::uint32_t* done);
// Writes `count` bytes at `pos`; *done gets the bytes written.
std::int32_t WriteAt(int fd, std::uint64_t pos, const void* buf, std::uint32_t count, std::uint32_t* done);
std::int32_t GetEof(int fd, std::uint64_t* eof);
std::int32_t SetEof(int fd, std::uint64_t eof);
std::int32_t SyncFile(int fd);
std::int32_t CloseFile(int fd);

// Starts reading `count` bytes at `pos` into `buf` on the stand-in's I/O
// thread (one for the process, started with the first such read; it stands
// for the host's own completion thread), which then calls done(ctx, error,
// bytes read) (kEofErr for a read
// cut short by the end of the file). The descriptor and buffer must stay
// valid until then. 0 when started.
using ReadDone = void (*)(void* ctx, std::int32_t err, std::uint32_t count);
std::int32_t ReadAtAsync(int fd, std::uint64_t pos, void* buf, std::uint32_t count, ReadDone done, void* ctx);

// ---- the system's folders ----

// The POSIX path of one of the system's folders by its code ('pref', 'desk',
// 'temp', 'extn', 'ctrl', 'strt', 'amnu'), created when missing:
// preferences in $XDG_CONFIG_HOME (~/.config), the desktop in ~/Desktop,
// temporary items in $TMPDIR (/tmp), the others as folders of their names in
// $XDG_DATA_HOME (~/.local/share). kParamErr for another code.
std::int32_t SystemFolder(std::uint32_t code, std::string* path);

}  // namespace pfs
