// The file-format table's look-ups, detection and the name part of
// conforming.
#include <cstring>

#include "core/def/def.h"
#include "core/fs/fs.h"
#include "core/str/str.h"

const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_CODE(u32 code) {
  for (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_TABLE; r->name.s[0]; ++r)
    if (r->code == code) return r;
  return nullptr;
}

const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_TYPE(OSTYPE type) {
  for (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_TABLE; r->name.s[0]; ++r)
    if (r->type == type) return r;
  return nullptr;
}

const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_EXTENSION(const u8* ext) {
  if (!ext || !ext[0]) return nullptr;
  for (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_TABLE; r->name.s[0]; ++r)
    if (STR_COMPARE(r->ext, ext) == 0) return r;
  return nullptr;
}

u32 DEF_FILEFORMATS_DETECT_CONTENT(const u8* head, u32 length) {
  if (head && length >= 6 && std::memcmp(head, "LEITCH", 6) == 0) return FOURCC("ldv1");
  if (head && length >= 12) {
    // AIFC is the same format code; its compressed row differs only by Mac type.
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
      return FOURCC("AIFF");
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return FOURCC("WAVE");
  }
  return FOURCC("????");
}

// What detection reads of the file itself, in one place: its first bytes
// (up to length), or -1 when it does not open. This goes through the file
// layer's sequential files until the threaded files take over.
static i32 _DEF_FILEFORMATS_READ_HEAD(const ZK_FSPEC* spec, u8* buf, u32 length) {
  FT_FILEREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, 0)) return -1;
  i64 eof = FT_GET_EOF(ref);
  u32 n = eof < 0 ? 0 : eof < i64(length) ? u32(eof) : length;
  if (n && !FT_R_READOBJ(ref, n, buf)) n = 0;
  FT_R_CLOSE(&ref);
  return i32(n);
}

// The file's Mac type when it has one that says something: a file that was
// never given one reports no type (0 or '????'), and neither counts.
static u8 _DEF_FILEFORMATS_READ_TYPE(const ZK_FSPEC* spec, OSTYPE* type) {
  ZK_FSPEC copy = *spec;  // the catalog call may resolve an alias in place
  ZK_FINFO info{};
  if (!FT_GET_FINFO(&copy, nullptr, nullptr, &info, nullptr, nullptr)) return 0;
  if (info.type == 0 || info.type == FOURCC("????")) return 0;
  *type = info.type;
  return 1;
}

u32 DEF_FILEFORMATS_DETECT(const ZK_FSPEC* spec, PSTRING name) {
  if (!spec) return FOURCC("????");
  Str255 ext;
  if (FT_GET_FILENAME_EXTENSION(spec->name, ext)) {
    if (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_EXTENSION(ext)) {
      STR_COPY(name, r->name);
      return r->code;
    }
  }
  OSTYPE type = 0;
  if (_DEF_FILEFORMATS_READ_TYPE(spec, &type)) {
    if (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_TYPE(type)) {
      STR_COPY(name, r->name);
      return r->code;
    }
  }
  u8 head[12];
  i32 n = _DEF_FILEFORMATS_READ_HEAD(spec, head, sizeof head);
  if (n < 0) return FOURCC("????");
  u32 code = DEF_FILEFORMATS_DETECT_CONTENT(head, u32(n));
  static const DEF_NAME kKnown("Known Format");
  const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_CODE(code);
  STR_COPY(name, r ? r->name.s : kKnown.s);
  return code;
}

u8 DEF_FILEFORMATS_CONFORM(u32 code, ZK_FSPEC* spec, u8 changeExtension) {
  const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_CODE(code);
  if (!r || !spec) return 0;
  ZK_FSPEC copy = *spec;
  ZK_FINFO info{};
  if (FT_GET_FINFO(&copy, nullptr, nullptr, &info, nullptr, nullptr)) {
    info.type = r->type;
    info.creator = r->creator;
    FT_SET_FINFO(&copy, nullptr, nullptr, &info);
  }
  if (changeExtension) {
    Str255 ext;
    if (FT_GET_FILENAME_EXTENSION(spec->name, ext)) spec->name[0] = u8(spec->name[0] - ext[0] - 1);
    static const DEF_NAME kDot(".");
    STR_ADD_MAX(spec->name, kDot, 63);
    STR_ADD_MAX(spec->name, r->ext, 63);
  }
  return 1;
}
