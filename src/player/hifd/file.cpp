// The settings export file: tagged blocks, each a 12-byte tag of three
// big-endian words (tag, byte size, 1) and then its bytes. 'hifd' is the
// header, 'hiff' the link rows, 'hifg' the property rows, 'hife' skipped.
// The rows are in the byte order the header's mark names (1 little, 2 big).
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/str/str.h"
#include "gui/stddlg/stddlg.h"
#include "player/hifd/internal.h"

namespace {

constexpr u32 kHeaderTag = 0x68696664;    // 'hifd'
constexpr u32 kLinksTag = 0x68696666;     // 'hiff'
constexpr u32 kPropsTag = 0x68696667;     // 'hifg'
constexpr u32 kSkipTag = 0x68696665;      // 'hife'
constexpr u32 kHeaderSize = 72;

void StdAlert(const u8* text) { ZK_STDDLG_ALERT(text, 0, 0, 0); }
u8 StdAsk(const u8* text) { return ZK_STDDLG_ASK_QUESTION(text, 0, 0); }

u32 BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
// Reads a word at any alignment on a little-endian host: the bytes 00 00 00 05 give 5 with swap
// and 0x05000000 without.
u32 Word(const u8* p, bool swap) {
  u32 v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

void Alert(const char* text) { gHIFD_ALERT(PStr(text).buf); }

}  // namespace

// Both prompts go through pointers, so they can be replaced; by default they show the standard
// dialogs.
void (*gHIFD_ALERT)(const u8* text) = StdAlert;
u8 (*gHIFD_ASK)(const u8* text) = StdAsk;

u8 _HIFD_IMPORT_FILE(const ZK_FSPEC* file) {
  if (!_HIFD_MAKE()) return 0;
  // The whole file first: the tables change only when every block read well.
  std::vector<u8> bytes;
  {
    FT_FILEREF* ref = nullptr;
    if (!FT_R_OPEN_EXTENDED(file, &ref, 0)) return 0;
    const i64 eof = FT_GET_EOF(ref);
    // Below 1 GiB the length surely fits the 32-bit count that the read call takes.
    bool ok = eof >= 0 && eof < (i64(1) << 30);
    if (ok) {
      // An empty file gets through the read and the loop, and is then refused for having no
      // header.
      bytes.resize(size_t(eof));
      ok = bytes.empty() || FT_R_READOBJ(ref, u32(eof), bytes.data());
    }
    FT_R_CLOSE(&ref);
    if (!ok) return 0;
  }
  std::vector<HIFD_LINK> links;
  std::vector<HIFD_PROPERTY> props;
  bool header = false, swap = false;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) {
      Alert("Not an HIFD settings file!");
      return 0;
    }
    const u32 tag = BE32(&bytes[at]), size = BE32(&bytes[at + 4]);
    at += 12;
    // Compared with what is left rather than by adding to the offset, so a huge size can't wrap
    // past the test. This keeps the offset within the file.
    if (size > bytes.size() - at) {
      Alert("Not an HIFD settings file!");
      return 0;
    }
    const u8* b = &bytes[at];
    at += size;
    if (tag == kHeaderTag) {
      if (size != kHeaderSize || (b[0] != 1 && b[0] != 2)) {
        Alert("Not an HIFD settings file!");
        return 0;
      }
      // The mark sets the order for the rows that follow; tag and size words are big-endian in
      // either case.
      swap = b[0] == 2;
      if (b[1] != 1) {
        Alert("Incorrect HIFD file version!");
        return 0;
      }
      // The creator code was written in the mark's order.
      const u32 creator = swap ? BE32(b + 4) : Word(b + 4, false);
      u8 name[64] = {0};
      // The name field takes bytes 8 to 71 of the 72: a length byte and up to 63 characters, so a
      // clipped length never reads past the header.
      name[0] = b[8] > 63 ? 63 : b[8];
      std::memcpy(name + 1, b + 9, name[0]);
      // A file from another application needs the user's consent; declining ends the import
      // without an alert.
      if ((creator != ap.creator || STR_COMPARE(name, ap.appName) != 0) &&
          !gHIFD_ASK(PStr("This HIFD file was created by a different application. Do you want to import it anyway?").buf))
        return 0;
      header = true;
    } else if (tag == kLinksTag || tag == kPropsTag) {
      const bool isLinks = tag == kLinksTag;
      const u32 row = isLinks ? sizeof(HIFD_LINK) : sizeof(HIFD_PROPERTY);
      // The header must come first, since the rows can't be read without its byte order, and a
      // block must hold whole rows.
      if (!header || size % row) {
        Alert("Not an HIFD settings file!");
        return 0;
      }
      for (u32 r = 0; r < size / row; ++r) {
        const u8* p = b + r * row;
        if (isLinks) {
          u32 w[6];
          for (u32 k = 0; k < 6; ++k) w[k] = Word(p + 4 * k, swap);
          // Rows are appended, so several link blocks in one file add up.
          links.push_back({w[0], w[1], {w[2], w[3], w[4]}, w[5]});
        } else {
          HIFD_PROPERTY q{};
          // The whole row is copied first, then its first five words are put in host order; the
          // bytes after them stay as they were in the file.
          std::memcpy(&q, p, row);
          u32 w[5];
          for (u32 k = 0; k < 5; ++k) w[k] = Word(p + 4 * k, swap);
          std::memcpy(&q, w, sizeof w);
          props.push_back(q);
        }
      }
    } else if (tag != kSkipTag) {
      Alert("Not an HIFD settings file!");
      return 0;
    }
  }
  if (!header) {
    Alert("Not an HIFD settings file!");
    return 0;
  }
  // The tables are replaced only here, after the last block has passed; until then a refusal
  // leaves them unchanged.
  if (!_HIFD_SET_TABLES(links.data(), u32(links.size()), props.data(), u32(props.size()))) return 0;
  gHIFD->rematchPending = 1;
  gHIFD->refreshPending = 1;
  gHIFD->savePending = 1;
  return 1;
}

u8 _HIFD_EXPORT_FILE(const ZK_FSPEC* file) {
  // Unlike the import, this doesn't make the tables: without them there is nothing to export.
  if (!gHIFD) return 0;
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(file, ap.creator, HIFD_FILE_TYPE, &ref, 0, 0)) return 0;
  u8 header[kHeaderSize] = {0};
  header[0] = 1;  // the rows follow in this host's (little-endian) order
  // The import refuses a file whose second byte is not 1.
  header[1] = 1;
  std::memcpy(header + 4, &ap.creator, 4);
  STR_COPY_MAX(header + 8, ap.appName, 63);
  const u32 linkBytes = gHIFD->linkCount * u32(sizeof(HIFD_LINK));
  const u32 propBytes = gHIFD->propertyCount * u32(sizeof(HIFD_PROPERTY));
  const u32 t1[3] = {kHeaderTag, kHeaderSize, 1}, t2[3] = {kLinksTag, linkBytes, 1}, t3[3] = {kPropsTag, propBytes, 1};
  // Writing stops at the first failure. An empty table still gets its tag, with size 0, but no
  // data write.
  const bool ok = FT_W_WRITETAG(ref, t1) && FT_W_WRITEOBJ(ref, kHeaderSize, header) && FT_W_WRITETAG(ref, t2) &&
                  (!linkBytes || FT_W_WRITEOBJ(ref, linkBytes, gHIFD->links)) && FT_W_WRITETAG(ref, t3) &&
                  (!propBytes || FT_W_WRITEOBJ(ref, propBytes, gHIFD->properties));
  // The file is closed even after a failed write, and success needs both the writes and the close.
  const u8 closed = FT_W_CLOSE_EXTENDED(&ref, 0);
  return ok && closed ? 1 : 0;
}

u8 _HIFD_IMPORT() {
  ZK_FSPEC file{};
  if (!FT_SFOPEN(&file, PStr("Import HIFD Settings").buf, 0x20202020, nullptr)) return 0;
  return _HIFD_IMPORT_FILE(&file);
}

u8 _HIFD_EXPORT() {
  ZK_FSPEC file{};
  // The save dialog starts in the home directory if there is one; only the name is then replaced.
  if (const ZK_FSPEC* home = ZK_CORE_GET_HOMEDIR()) file = *home;
  STR_COPY(file.name, PStr("HIFD Export.hifd").buf);
  if (!FT_SFSAVE(&file, PStr("Export HIFD Settings").buf)) return 0;
  return _HIFD_EXPORT_FILE(&file);
}
