// The traffic dump: one entry per read or write in "<port>_dump.txt".
#include <string>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/num/num.h"
#include "core/prefs/prefs.h"

namespace {

// p[0] is the length and the text starts at p[1], so the append goes by count and needs no closing
// zero.
void AddP(std::string* out, const u8* p) { out->append(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

// Builds the whole entry in memory first, then opens the file, writes once and closes it again, so
// no file stays open between calls. A missing folder or a failed open drops the entry silently,
// and the read or write itself is not affected.
void _C_DUMP(const C_CON* con, u8 read, const void* data, u32 count) {
  if (!con || !(con->line.flags & C_FLAG_DUMP) || count == 0) return;
  const u8* bytes = static_cast<const u8*>(data);
  std::string entry;
  Str255 text;
  ZKT_TO_STRING(nullptr, 0, 1, 1, 1, text);
  AddP(&entry, text);
  entry += read ? " READ  " : " WRITE ";
  // Pads a one-digit count so that 9 and 10 take the same width.
  if (count <= 9) entry += ' ';
  entry += std::to_string(count);
  entry += "  - ";
  for (u32 at = 0; at < count; at += 16) {
    // Indents the further lines under the first line's bytes: 37 is a 24-character time, 7 for the
    // direction, 2 for the count and 4 for the dash. A count of 20 gives a line of 16 bytes and an
    // indented one of 4.
    if (at > 0) entry.append(37, ' ');
    u32 n = count - at < 16 ? count - at : 16;
    DUMP_MAKE_LINE(bytes + at, u8(n), text);
    AddP(&entry, text);
    entry += "\r\n";
  }
  ZK_FSPEC folder, spec;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &folder, ap.settingsSubFolder)) return;
  u8 name[256];
  name[0] = 0;
  std::string fileName(reinterpret_cast<const char*>(con->name + 1), con->name[0]);
  fileName += "_dump.txt";
  name[0] = u8(fileName.size());
  for (size_t i = 0; i < fileName.size(); ++i) name[1 + i] = u8(fileName[i]);
  ZK_FS_OBJ_FSPEC_MAKE(1, &folder, name, &spec);
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED2(&spec, FOURCC("ttxt"), FOURCC("TEXT"), &ref, 0, 1, 0)) return;
  FT_W_WRITEOBJ(ref, u32(entry.size()), entry.data());
  FT_W_CLOSE_EXTENDED(&ref, 0);
}
