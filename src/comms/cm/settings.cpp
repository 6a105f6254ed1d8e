// "Serial Port Setup": one 'COMM' block (tag id, count 1, size 306) per
// connection in list order; numbers inside the record in host order.
#include <cstring>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"

namespace {

constexpr u32 kTagCOMM = FOURCC("COMM");
// Set by the first restore, so that a later one does not overwrite settings changed since.
u8 gREAD_PREFS = 0;

// Offsets of the stored record.
enum : u32 {
  kOfsType = 8,
  kOfsName = 14,      // length byte and up to 105 characters
  kOfsLine = 120,     // the ten line bytes
  kOfsPacket = 134,
  kOfsCustom = 136,
  kOfsReserved = 138,
  kOfsModem = 181,
  kOfsInit = 182,     // length byte and up to 63 characters
  kOfsPrefix = 246,   // length byte and up to 15 characters
  kOfsDialMode = 262,
};
// Each limit fills its field exactly up to the next offset: the name has 14 + 1 + 105 = 120, the
// init string 182 + 1 + 63 = 246 and the prefix 246 + 1 + 15 = 262. A larger limit would run into
// the neighbouring field.
constexpr u8 kNameMax = 105, kInitMax = 63, kPrefixMax = 15;

// Copied bytewise, because a u8 buffer gives no alignment for a direct u16 access.
void Put16(u8* rec, u32 at, u16 v) { std::memcpy(rec + at, &v, 2); }
u16 Get16(const u8* rec, u32 at) {
  u16 v;
  std::memcpy(&v, rec + at, 2);
  return v;
}

// Copies a stored length-prefixed text, its length byte clamped to max.
void GetText(const u8* rec, u32 at, u8 max, u8* out) {
  // The length comes from a file, so a stored 200 for the init string is cut to 63; out needs room
  // for max + 1 bytes.
  u8 n = rec[at] > max ? max : rec[at];
  out[0] = n;
  std::memcpy(out + 1, rec + at + 1, n);
}
void PutText(u8* rec, u32 at, u8 max, const u8* text) {
  u8 n = text[0] > max ? max : text[0];
  rec[at] = n;
  std::memcpy(rec + at + 1, text + 1, n);
}

void MakeSpec(const ZK_FSPEC* folder, const u8* name, ZK_FSPEC* out) { ZK_FS_OBJ_FSPEC_MAKE(1, folder, name, out); }

// The older file's name: the application's name and ".con".
void OldName(u8* out) {
  STR_COPY(out, ap.appName);
  STR_ADD(out, PStr(".con"));
}

// Applies the stored records to ports that already exist, matched by name; a record whose name is
// not in the list is dropped and no port is created. Reading stops at the first block with another
// id or record size.
void ReadBlocks(FT_FILEREF* ref) {
  u32 tag[3];
  u8 rec[C_STORED_SIZE];
  while (FT_R_READTAG(ref, tag) && tag[0] == kTagCOMM && tag[2] == C_STORED_SIZE) {
    for (u32 k = 0; k < tag[1]; ++k) {
      // A short file ends the reading, but the records loaded before it stay in effect.
      if (!FT_R_READOBJ(ref, C_STORED_SIZE, rec)) return;
      // The whole record has been read by now, so skipping it leaves the file at the next one.
      if (Get16(rec, kOfsType) != C_TYPE_SERIAL) continue;
      u8 name[256];
      GetText(rec, kOfsName, kNameMax, name);
      for (C_CON* c = C_SYSTEM->list; c; c = c->next)
        if (STR_COMPARE(c->name, name) == 0) {
          _C_LOAD_RECORD(c, rec);
          break;
        }
    }
  }
}

}  // namespace

void _C_STORE_RECORD(const C_CON* con, u8* rec) {
  // Clears the gaps between the fields and, for other connection types, the line fields that are
  // not filled below.
  std::memset(rec, 0, C_STORED_SIZE);
  Put16(rec, kOfsType, con->type);
  PutText(rec, kOfsName, kNameMax, con->name);
  if (con->type == C_TYPE_SERIAL) {
    std::memcpy(rec + kOfsLine, &con->line, sizeof con->line);
    Put16(rec, kOfsPacket, con->packetSize);
    Put16(rec, kOfsCustom, con->customSpeed);
    Put16(rec, kOfsReserved, con->reserved);
  }
  rec[kOfsModem] = con->modem;
  PutText(rec, kOfsInit, kInitMax, con->initString);
  PutText(rec, kOfsPrefix, kPrefixMax, con->dialPrefix);
  Put16(rec, kOfsDialMode, con->dialMode);
}

// Leaves name and type alone, since ReadBlocks has already chosen the connection by them. It reads
// the line fields without a test, so it is meant for records of serial type.
void _C_LOAD_RECORD(C_CON* con, const u8* rec) {
  con->modem = rec[kOfsModem];
  GetText(rec, kOfsInit, kInitMax, con->initString);
  GetText(rec, kOfsPrefix, kPrefixMax, con->dialPrefix);
  con->dialMode = Get16(rec, kOfsDialMode);
  std::memcpy(&con->line, rec + kOfsLine, sizeof con->line);
  con->packetSize = Get16(rec, kOfsPacket);
  con->customSpeed = Get16(rec, kOfsCustom);
  con->reserved = Get16(rec, kOfsReserved);
}

void C_SAVE_SETTINGS(const u8* subFolder) {
  if (!C_SYSTEM) return;
  ZK_FSPEC folder, spec;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &folder, subFolder)) return;
  MakeSpec(&folder, PStr("Serial Port Setup"), &spec);
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, FOURCC("pref"), &ref, 0, 0)) return;
  u8 rec[C_STORED_SIZE];
  for (C_CON* c = C_SYSTEM->list; c; c = c->next) {
    _C_STORE_RECORD(c, rec);
    // Each connection gets its own block with count 1. A failed write ends the loop, but the file
    // is still closed below.
    if (!FT_W_WRITE(ref, kTagCOMM, 1, C_STORED_SIZE, rec)) break;
  }
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

// Looks for the current file in the given folder first and then in the settings folder, and only
// when neither has one for the older file. It needs the port list to be complete, as records are
// matched against it.
void C_RESTORE_SETTINGS(const ZK_FSPEC* folder, const u8* subFolder) {
  if (gREAD_PREFS || !C_SYSTEM) return;
  gREAD_PREFS = 1;
  ZK_FSPEC places[2];
  int count = 0;
  if (folder) places[count++] = *folder;
  // The path is written to the next free place, which counts only if the call succeeds, so a
  // failure leaves no half-filled entry in use.
  if (FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &places[count], subFolder)) ++count;
  ZK_FSPEC spec;
  for (int i = 0; i < count; ++i) {
    MakeSpec(&places[i], PStr("Serial Port Setup"), &spec);
    if (!FT_FILE_EXISTS(&spec)) continue;
    FT_FILEREF* ref = nullptr;
    if (FT_R_OPEN_EXTENDED(&spec, &ref, 0)) {
      ReadBlocks(ref);
      FT_R_CLOSE(&ref);
    }
    // The first file that exists ends the search, even when it could not be opened.
    return;
  }
  u8 oldName[256];
  OldName(oldName);
  for (int i = 0; i < count; ++i) {
    MakeSpec(&places[i], oldName, &spec);
    if (!FT_FILE_EXISTS(&spec)) continue;
    FT_FILEREF* ref = nullptr;
    if (FT_R_OPEN_EXTENDED(&spec, &ref, 0)) {
      ReadBlocks(ref);
      FT_R_CLOSE(&ref);
    }
    FT_DELETE(&spec);
    // Writes the values just read under the current name, always into the settings folder, even if
    // the older file lay in the given one.
    C_SAVE_SETTINGS(subFolder);
    return;
  }
}

// Lets the next C_RESTORE_SETTINGS read the file again.
void _C_SETTINGS_FORGET() { gREAD_PREFS = 0; }
