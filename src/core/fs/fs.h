// The file layer: file specifications and folders, path names, catalog
// operations on files, names and types, and sequential files with tagged
// blocks. It stands on the file-system stand-in (platform/fs), which maps
// volume references, folder ids and 8-bit names onto POSIX.
//
// Results are 1/0 flags unless a call says it returns a platform error
// (0 on success, the classic negative codes of platform/fs.h otherwise).
// Names and path names are length-prefixed strings (at most 255 characters).
// A name that is empty, ".", "..", or holds '/' or NUL never reaches the
// disk: every call that would use it fails (platform error -37), so a name
// from a peer or a stored record cannot leave its folder.
#pragma once

#include <cstddef>
#include <string>

#include "core/base/base.h"

// ---------------------------------------------------------------------------
// File spec record: 522 bytes, stored inside settings and database records
// exactly as it lies in memory (host byte order).
#pragma pack(push, 1)
struct ZK_FSPEC {
  i16 vRefNum;   // volume reference, 0: none
  u32 parID;     // holding folder; the folder's own id in the folder form.
                 // 2 a volume's root, 1 the virtual parent of a root, 0 none
  u8 name[256];  // length-prefixed; empty in the folder form
  char path[260];  // zero-terminated path text of listings and the picker
};
#pragma pack(pop)
static_assert(sizeof(ZK_FSPEC) == 522);
static_assert(offsetof(ZK_FSPEC, parID) == 2 && offsetof(ZK_FSPEC, name) == 6 && offsetof(ZK_FSPEC, path) == 262);

// Finder information as listings and the catalog calls give it, 16 bytes.
#pragma pack(push, 1)
struct ZK_FINFO {
  u32 type;     // 0xFFFFFFFF for a folder, 'disk' for a volume in listings
  u32 creator;
  u16 flags;    // 0x8000: an alias
  i16 v, h;     // location
  u16 folder;
};
#pragma pack(pop)
static_assert(sizeof(ZK_FINFO) == 16);

constexpr u32 ZK_FINFO_FOLDER_TYPE = 0xFFFFFFFF;

// The platform's reference to an existing item: its POSIX path, the volume
// and, for a folder, the folder's own id (for a file its node id).
struct ZK_FSREF {
  i16 vRefNum = 0;
  u32 nodeID = 0;
  bool isFolder = false;
  std::string path;
};

// ---- records and comparison ----
void FT_INIT_SPEC(ZK_FSPEC* spec);                  // zeroes all 522 bytes
void ZK_FS_OBJ_FSPEC_INIT(ZK_FSPEC* spec);          // the same; nothing for null
void FT_FSSpec_COPY(const ZK_FSPEC* src, ZK_FSPEC* dst);
// Volume, folder id and path text; dst keeps its name.
void FT_FSSpec_COPY_DIR(const ZK_FSPEC* src, ZK_FSPEC* dst);
// Kind 1 with a folder and a name: target = folder spec with that name (the
// name may lie inside the target); kind 2 with a folder: target = folder spec
// with an empty name; anything else leaves the target unchanged.
void ZK_FS_OBJ_FSPEC_MAKE(u32 kind, const ZK_FSPEC* folder, const u8* name, ZK_FSPEC* target);
u8 FT_DIR_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b);            // volume and folder id
u8 ZK_FS_OBJ_FSPEC_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b);   // and the name ignoring case
// Mask bits: 0x10 name (ignoring case), 0x20 folder id and volume, 0x40
// volume. Mask 0 gives 1.
u8 ZK_FS_OBJ_EQUAL(const ZK_FSPEC* a, const ZK_FSPEC* b, u32 mask);
// Validation bits: 1 name, 4 volume, 2 folder id and volume, 8 path text,
// 0x80 = 4, 0x40 = 4 and 2, 0x20 = 0x40 and 1; 0 for null.
u8 _ZK_FS_OBJ_SPEC_VALIDATE(const ZK_FSPEC* spec);
enum : u8 { ZK_FS_KIND_NONE = 0, ZK_FS_KIND_FILE = 1, ZK_FS_KIND_FOLDER = 2, ZK_FS_KIND_VOLUME = 3 };
u8 ZK_FS_OBJ_KIND(const ZK_FSPEC* spec);  // the spec's form, not what is on disk
// Kind 1: 1 when the item exists and is a file; kind 2: when the folder exists.
u8 ZK_FS_OBJ_EXISTS(const ZK_FSPEC* spec);

// ---- the platform reference ----
// 1 when the item exists and *ref was made. A missing folder or entry gives
// 0 silently; other errors are also queued ("PBMakeFSRefSync Error").
u8 _ZK_FS_OBJ_MAC_FSPEC2FSREF(const ZK_FSPEC* spec, ZK_FSREF* ref);

// ---- the host's paths ----
// The spec of the POSIX path: an existing folder in the folder form
// (volume, own id, empty name), anything else as (volume, holding folder,
// name); the holding folder must exist. 1 on success.
u8 FT_FSSpec_FROM_POSIX(const char* path, ZK_FSPEC* out);
// The POSIX path of a spec (the folder for the folder form); the item need
// not exist, its folder must. 1 on success.
u8 FT_FSSpec_TO_POSIX(const ZK_FSPEC* spec, std::string* out);

// ---- path names (':' separates volume, folders and name) ----
// Walks the path through existing folders; 1 when every folder of it
// exists (the last element need not; it is then the name). A path ending
// with ':' gives the folder form; a volume name alone names its root.
u8 ZK_FS_OBJ_FSPEC_FROM_PATHNAME(ZK_FSPEC* out, const u8* path);
// The spec's full path: volume name, each folder followed by ':', then the
// name (a folder-form spec ends with ':'). *out is zero-terminated behind
// its last character when it is shorter than 255. 1 when the spec's folder
// could be referenced and the whole path fits in 255 characters, else 0.
u8 ZK_FS_OBJ_FSPEC_TO_PATHNAME(const ZK_FSPEC* spec, u8* out);
// A path starting with ':' is relative to folder 1 of `vRefNum` (its first
// element names the volume's root); one ending with ':' names a folder:
// (volume, the folder's own id, its name); else (volume, holding folder,
// name) with a holding folder that exists. 1 on success.
u8 FT_PATHNAME2FSSpec(const u8* path, ZK_FSPEC* out, i16 vRefNum);
// As ZK_FS_OBJ_FSPEC_TO_PATHNAME; returns the platform error, -37 when the
// path does not fit in 255 characters.
i16 FT_FSSpec2PATHNAME(const ZK_FSPEC* spec, u8* out);

// ---- folders ----
u8 FT_DIR_EXISTS(const ZK_FSPEC* spec);  // (volume, folder id); 0 when both are 0
i16 FT_DIRNAME_FROM_DIRID(const ZK_FSPEC* spec, u8* name);  // platform error
// target = source's volume root: volume and path text copied, folder id 2,
// target's name kept.
void FT_GET_ROOT_FROM_DIRID(const ZK_FSPEC* src, ZK_FSPEC* target);
// Folder id 2 or 1: out = (volume, 1), 0. Else out = (volume, parent), 1; on
// an error out's volume and folder become 0 and the result is 0. Only the
// volume and folder id of out are written.
u8 FT_GET_PARENT_ID(const ZK_FSPEC* spec, ZK_FSPEC* out);
// The id of sub-folder `name` of the folder (out may be the folder spec);
// with `create` a missing one is made. 1 on success.
u8 FT_GET_DIR_ID(const ZK_FSPEC* folder, const u8* name, ZK_FSPEC* out, u8 create);
// Like FT_GET_DIR_ID, in the folder form, for any entry of that name (a
// file's id too); flag 4 creates a missing folder.
enum : u32 { ZK_FS_CHILD_CREATE = 4 };
u8 ZK_FS_OBJ_GET_CHILD(const ZK_FSPEC* folder, ZK_FSPEC* out, const u8* name, u32 flags);
u32 FT_COUNT_FILES_IN_DIR(const ZK_FSPEC* spec);  // entries of (volume, folder id); 0 on error

// ---- names and types ----
// '/' and ':' become '_', '#' becomes '-', characters outside 32..126 '_';
// "." becomes "_" and ".." "__".
void FT_FIX_FILENAME(u8* name);
// The characters after the last '.' (at most 32); 1 for 2, 3 or 4 of them.
u8 FT_GET_FILENAME_EXTENSION(const u8* name, u8* ext);
void FT_OSType_TO_TEXT(u32 code, u8* out);  // 4 characters, high byte first
u32 FT_TEXT_TO_OSType(u8* text);            // pads with '?' to 4 characters
u32 FT_EXT2OSType(const u8* name);          // '????' without an extension
// A type of 0, '????', 'BINA' or four spaces becomes FT_EXT2OSType(name).
void FT_FIX_FILETYPE(const u8* name, u32* type);
// Appends a row to the extension map (searched before the built-in table);
// without an extension the row is stored as "." + the type and never found
// by one. Names over 63 and extensions over 15 characters are cut. 1.
u8 FT_FILETYPE_REGISTER(u32 type, const u8* ext, const u8* name);
// The rows registered so far, and dropping the newest down to a count: a
// module stopped and started again in one process (tests) leaves the map as
// it found it.
u32 _FT_FILETYPE_ROWS();
void _FT_FILETYPE_DROP_TO(u32 rows);

// ---- catalog information ----
struct ZKT;  // framework time (core/time)

// Modification and creation dates, Finder information, and the stream sizes
// in bytes, 64-bit (never sign-extended); every out may be null. 1 for a
// file; 0 for a folder (the spec then holds the folder's own id, the type is
// 0xFFFFFFFF), for a folder alias (the spec is resolved to the folder) and on
// errors. The resource stream is always empty on this host.
u8 FT_GET_FINFO(ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZK_FINFO* info, u64* dataSize, u64* rsrcSize);
// The same with the sizes cut to their low 32 bits.
u8 FT_GET_FINFO_OLD(ZK_FSPEC* spec, ZKT* modified, ZKT* created, ZK_FINFO* info, u32* dataSize,
                    u32* rsrcSize);
u8 FT_FILE_EXISTS(ZK_FSPEC* spec);  // 1 when the spec names an existing file
// Sets the given items (each may be null) on a file; 0 for a folder or an
// error.
u8 FT_SET_FINFO(const ZK_FSPEC* spec, const ZKT* modified, const ZKT* created, const ZK_FINFO* info);

// ---- file operations ----
// With a name: 1 when no such entry exists, else deletes it; with an empty
// name deletes the (empty) folder (volume, folder id). Errors are queued as
// "HDelete Error" and give 0.
u8 FT_DELETE(const ZK_FSPEC* spec);
// Renames `oldName` to `newName` in the spec's folder (for the folder form in
// the folder's parent). Never replaces: -48 when the new name is taken.
// Returns the platform error.
i16 FT_RENAME(const ZK_FSPEC* spec, const u8* oldName, const u8* newName);
// Copies a file with its creator, type and dates. 1 when every part of the
// copy succeeded; 0 when the source cannot be read (also a FIFO, socket or
// device, which is never opened), a stream cannot be
// opened, a transfer failed (the target then holds only what was written),
// or source and target are the same file.
u8 FT_COPY(const ZK_FSPEC* src, const ZK_FSPEC* target, u8 copyData, u8 copyRsrc);
// FT_COPY now; when it succeeded and `done` is given, done(0, refCon) two
// seconds later from the "Async" pass. Returns FT_COPY's result.
using FT_COPY_DONE = void (*)(i32 status, u32 refCon);
u8 FT_COPY_ASYNC(const ZK_FSPEC* src, const ZK_FSPEC* target, u8 copyData, u8 copyRsrc, FT_COPY_DONE done,
                 u32 refCon);
// Copies the whole content of one open stream into another (the target ends
// with exactly what was written); the platform error of the transfers (a
// read error too), -50 without a buffer.
i16 FT_COPYVARN(i16 srcRef, i16 targetRef);
// Resolves a symbolic link (an alias), following chains, into its target.
// Returns the platform error (0 also for a spec that is not an alias).
i16 FT_RESOLVE_ALIAS(ZK_FSPEC* spec);

// ---- file pickers ----
// The framework's own file picker, shown only when the behaviour's file
// flags have bit 1 (mask 2, set by default); with the bit clear every call
// answers 0 at once and shows nothing. Without a GUI they answer 0 too.
// Main thread only; each runs a modal dialog (idle hooks go on meanwhile).
//
// Choose-file mode: non-zero from the filter hides that entry.
using FT_ENTRY_FILTER = u8 (*)(const ZK_FSPEC* file, u32 type);
// Saving: `location`'s name is the name offered (empty: none); on 1 the record
// names the chosen (repaired) name in the chosen folder, which need not
// exist. The caller writes the file. 0: cancelled, or no picker.
u8 FT_SFSAVE(ZK_FSPEC* location, const u8* prompt);
// Opening: on 1 `location` names an existing file of the type filter (four
// spaces: any type) that the entry filter (null: none) did not hide.
u8 FT_SFOPEN(ZK_FSPEC* location, const u8* prompt, u32 typeFilter, FT_ENTRY_FILTER filter);
// A folder, prompted with string 4 of list 2052: on 1 `location` is the chosen
// folder in the folder form (volume, its own id, empty name).
u8 FT_GET_DIRECTORY(ZK_FSPEC* location);

// ---------------------------------------------------------------------------
// Sequential files. Positions and ends of file are 64-bit.
struct FT_FILEREF;
using FT_ASYNC_PROC = void (*)(i32 status, u32 bytesRead, u32 refCon);

constexpr i32 FT_ASYNC_READ_FAILED = -2988;
// FT_ASYNC_READOBJ's position for "at the logical position". No real offset
// can have this value, so 0xFFFFFFFF reads at 4 GiB - 1 like any offset.
constexpr u64 FT_FPOS_LOGICAL = ~u64(0);
enum : u8 { FT_ASYNC_CALL_AT_COMPLETION = 1 };

// Every open of the file layer (these, the threaded files, copies, log
// files) takes regular files only: a FIFO, socket or device is refused as a
// missing file (-43, "HOpen/HOpenRF Error" for a reported write open) before
// it is opened, so no open waits for another process.
u8 FT_R_OPEN_EXTENDED(const ZK_FSPEC* spec, FT_FILEREF** ref, u8 rsrc);
u8 FT_W_OPEN_EXTENDED(const ZK_FSPEC* spec, u32 creator, u32 type, FT_FILEREF** ref, u8 rsrc, u8 append);
u8 FT_W_OPEN_EXTENDED2(const ZK_FSPEC* spec, u32 creator, u32 type, FT_FILEREF** ref, u8 rsrc, u8 append,
                       u8 report);
u8 FT_R_READOBJ(FT_FILEREF* ref, u32 count, void* buf);
u8 FT_W_WRITEOBJ(FT_FILEREF* ref, u32 count, const void* data);
u8 FT_R_READTAG(FT_FILEREF* ref, u32* tag);          // three words, from big-endian
u8 FT_W_WRITETAG(FT_FILEREF* ref, const u32* tag);   // three words, big-endian
u8 FT_W_WRITE(FT_FILEREF* ref, u32 id, u32 count, u32 size, const void* data);
i64 FT_GET_EOF(FT_FILEREF* ref);
u8 FT_W_SET_EOF(FT_FILEREF* ref, u64 eof);
u8 FT_SET_FPOS(FT_FILEREF* ref, u64 pos);
u8 FT_GET_FPOS(FT_FILEREF* ref, u64* pos);
u8 FT_GET_FPOS_OLD(FT_FILEREF* ref, u32* pos);
u8 FT_ASYNC_READOBJ(FT_FILEREF* ref, u64 pos, u32 count, void* buf, u8 flags, FT_ASYNC_PROC proc, u32 refCon);
u8 FT_ASYNC_ABORT(FT_FILEREF* ref);
// Applies the logical end of file and writes the file's data through to the
// disk (preference files sync before they replace the old record). 1 or 0.
u8 _FT_W_SYNC(FT_FILEREF* ref);
u8 FT_R_CLOSE(FT_FILEREF** ref);
u8 FT_W_CLOSE_EXTENDED(FT_FILEREF** ref, u8 flag);

// The "File I/O" idle pass: calls the callback of the first handle whose
// asynchronous read is due (one per pass). The first asynchronous read
// registers it as the idle hook "File I/O"; a completion due for it wakes the
// main loop.
void _FT_ASYNC_CHECK();
