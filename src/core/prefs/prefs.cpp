// Preference files and the settings folders.
#include "core/prefs/prefs.h"

#include <cstring>
#include <string>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "platform/fs/fs.h"

namespace {

// A null string reads as empty, like one of length 0.
std::string Str(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Enters (creating) the sub-folder when one is named.
bool EnterSub(ZK_FSPEC* folder, const u8* subFolder) {
  // The same spec is start and result, so it moves down into the sub-folder in place.
  if (!subFolder || subFolder[0] == 0) return true;
  return FT_GET_DIR_ID(folder, subFolder, folder, 1);
}

// The folder a preference call works in.
bool PrefsFolder(const u8* subFolder, u16 kind, const ZK_FSPEC* folder, ZK_FSPEC* out) {
  // Without a folder the kind chooses, 0 meaning the settings folder; with one the kind is
  // ignored.
  if (!folder) return FT_GET_SYSTEM_PATH(kind ? kind : u16(FT_PATH_SETTINGS), out, subFolder);
  FT_INIT_SPEC(out);
  // Only the volume and folder id are taken over, so a file name in the caller's spec plays no
  // part.
  out->vRefNum = folder->vRefNum;
  out->parID = folder->parID;
  return EnterSub(out, subFolder);
}

// The spec of the key's file (or of its temporary twin) in the folder.
bool PrefsFile(const ZK_FSPEC* folder, const u8* key, bool suffix, const char* prefix, ZK_FSPEC* out) {
  Str255 name;
  // The name is made safe in a copy; the caller's key stays as it is.
  std::memcpy(name, key, key[0] + 1u);
  FT_FIX_FILENAME(name);
  std::string n = prefix + Str(name) + (suffix ? ".intel" : "");
  // An empty name would put such keys together in one file, ".intel". The limit covers the
  // additions: a fixed name of 249 characters makes 255 with the suffix and can be read, but its
  // "#" twin needs 256, so a write is refused before it touches the old file.
  if (name[0] == 0 || n.size() > 255) return false;
  *out = *folder;
  PStr p(n.c_str());
  std::memcpy(out->name, p.buf, p.buf[0] + 1u);
  return true;
}

// Transfers size bytes from the start of the file in pieces that fit the
// transfer's 32-bit count.
template <class Bytes, class Transfer>
bool InPieces(FT_FILEREF* ref, Bytes* p, u64 size, Transfer transfer) {
  // Starting at 0 each time lets READ_EX read the same open file twice, once for the copy and once
  // for the buffer.
  if (!FT_SET_FPOS(ref, 0)) return false;
  while (size) {
    // Pieces are at most 1 GiB: 2.5 GiB goes as 1, 1 and 0.5. A size of 0 transfers nothing and
    // succeeds.
    u32 n = size > 0x40000000 ? 0x40000000 : u32(size);
    if (!transfer(ref, n, p)) return false;
    p += n;
    size -= n;
  }
  return true;
}

bool WriteAll(FT_FILEREF* ref, const void* data, u64 size) {
  return InPieces(ref, static_cast<const u8*>(data), size, FT_W_WRITEOBJ);
}

bool ReadAll(FT_FILEREF* ref, void* buf, u64 size) {
  return InPieces(ref, static_cast<u8*>(buf), size, FT_R_READOBJ);
}

}  // namespace

u8 FT_GET_SYSTEM_PATH(u16 kind, ZK_FSPEC* out, const u8* subFolder) {
  // After this switch the maker folder below is not entered, since kinds 10 and 11 return before
  // it.
  if (kind == FT_PATH_SETTINGS && (ap.flags & ZK_APP_FLAG_SETTINGS_BESIDE)) kind = FT_PATH_APP_SETTINGS;
  FT_INIT_SPEC(out);
  if (kind == FT_PATH_APP_SETTINGS || kind == FT_PATH_APP_DATA) {
    ZK_FSPEC home;
    std::string name = Str(ap.appName) + (kind == FT_PATH_APP_SETTINGS ? " Settings" : " Data");
    // A name left in the spec means that the home path did not end in an existing folder.
    if (!ap.homePath[0] || !FT_FSSpec_FROM_POSIX(ap.homePath, &home) || home.name[0]) return 0;
    if (!FT_GET_DIR_ID(&home, PStr(name.c_str()), out, 1)) return 0;
    return EnterSub(out, subFolder);
  }
  // Indexed by kind; a null entry is a refused kind.
  static const char* const codes[] = {nullptr, nullptr, "pref", "extn", "ctrl", "strt", "amnu", "desk", nullptr, "temp"};
  if (kind >= sizeof codes / sizeof codes[0] || !codes[kind]) return 0;
  const char* c = codes[kind];
  std::string path;
  // The four letters are packed first letter highest, so "pref" becomes 0x70726566.
  if (pfs::SystemFolder(u32(u8(c[0])) << 24 | u32(u8(c[1])) << 16 | u32(u8(c[2])) << 8 | u8(c[3]), &path) ||
      !FT_FSSpec_FROM_POSIX(path.c_str(), out) || out->name[0])
    return 0;
  if (kind == FT_PATH_SETTINGS && ap.makerName[0] && !FT_GET_DIR_ID(out, ap.makerName, out, 1)) return 0;
  return EnterSub(out, subFolder);
}

u8 FT_PREFS_WRITE(const void* data, u64 size, const u8* key, const u8* subFolder, u16 kind, const ZK_FSPEC* folder) {
  ZK_FSPEC dir, file, temp;
  if (!key || !PrefsFolder(subFolder, kind, folder, &dir) || !PrefsFile(&dir, key, true, "", &file)) return 0;
  // Deleting comes before the test of data, so data may be null here.
  if (size == 0) return FT_DELETE(&file);
  if (!data || !PrefsFile(&dir, key, true, "#", &temp)) return 0;
  FT_DELETE(&temp);  // what a writer killed before left behind
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&temp, ap.creator, FOURCC("pref"), &ref, 0, 0)) return 0;
  // The bytes must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(ref, data, size) && _FT_W_SYNC(ref);
  // The close stands left of the && so that it also runs after a failed write.
  ok = FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
  std::string from, to;
  // Each step runs only if those before it succeeded; until the replacement, the old file is
  // untouched.
  ok = ok && FT_FSSpec_TO_POSIX(&temp, &from) && FT_FSSpec_TO_POSIX(&file, &to) && pfs::ReplaceFile(from, to) == 0;
  if (!ok) FT_DELETE(&temp);
  return ok;
}

FT_PREFS_RESULT FT_PREFS_READ_EX(void* buf, u64 size, const u8* key, const u8* subFolder, u16 kind, void** copy,
                                 const ZK_FSPEC* folder, u8 flags) {
  ZK_FSPEC dir, file;
  if (copy) *copy = nullptr;
  if (!key || !PrefsFolder(subFolder, kind, folder, &dir) ||
      !PrefsFile(&dir, key, !(flags & FT_PREFS_NO_SUFFIX), "", &file))
    return FT_PREFS_MISSING;
  FT_FILEREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&file, &ref, 0)) return FT_PREFS_MISSING;
  u64 stored = u64(FT_GET_EOF(ref));
  FT_PREFS_RESULT result = FT_PREFS_EXACT;
  u64 amount = size;
  // If a record grew from 100 to 120 bytes, an old file gives SHORTER and amount 100, and the
  // caller's last 20 bytes keep their defaults.
  if (stored < size) {
    result = FT_PREFS_SHORTER;
    amount = stored;
  } else if (stored > size) {
    result = FT_PREFS_LONGER;
  }
  if (copy && stored) {
    void* block = stored && stored <= 0xFFFFFFFFu ? MEM_NEW_PTR(u32(stored), MEM_FLAG_VALID) : nullptr;
    if (block && ReadAll(ref, block, stored)) {
      // A whole copy counts as exact whatever size was asked for, which replaces the comparison
      // above.
      result = FT_PREFS_EXACT;
    } else {
      MEM_DISPOSE_PTR(&block);
      result = FT_PREFS_MISSING;
    }
    *copy = block;
  }
  // A failed read overrides the result; the buffer may then be partly filled.
  if (buf && !ReadAll(ref, buf, amount)) result = FT_PREFS_MISSING;
  FT_R_CLOSE(&ref);
  return result;
}

FT_PREFS_RESULT FT_PREFS_READ(void* buf, u64 size, const u8* key, const u8* subFolder, u16 kind, void** copy,
                              const ZK_FSPEC* folder) {
  return FT_PREFS_READ_EX(buf, size, key, subFolder, kind, copy, folder, 0);
}

void* FT_READ_PREFS_VAR(const u8* key, u32 /*ignored*/, const u8* subFolder) {
  void* block = nullptr;
  // The result code is not needed, as a null block already tells of failure.
  FT_PREFS_READ_EX(nullptr, 0, key, subFolder, 0, &block, nullptr, 0);
  return block;
}
