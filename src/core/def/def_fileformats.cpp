// The file-format table's look-ups, detection and the name part of
// conforming.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/def/def.h"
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
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFF", 4) == 0) return FOURCC("AIFF");
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return FOURCC("WAVE");
  }
  return FOURCC("????");
}

// Reads up to length bytes from the start of a file: the number read, or -1
// when the file does not open. This is the one place where detection touches
// the file itself; it reads with plain POSIX calls until the threaded file
// layer takes over.
static i32 _DEF_FILEFORMATS_READ_HEAD(const char* path, u8* buf, u32 length) {
  if (!path) return -1;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  u32 got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, buf + got, length - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += u32(n);
  }
  ::close(fd);
  return i32(got);
}

u32 _DEF_FILEFORMATS_DETECT(const u8* extension, const OSTYPE* type, const char* path, PSTRING name) {
  if (extension && extension[0] >= 2 && extension[0] <= 4) {
    if (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_EXTENSION(extension)) {
      STR_COPY(name, r->name);
      return r->code;
    }
  }
  if (type) {
    if (const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_TYPE(*type)) {
      STR_COPY(name, r->name);
      return r->code;
    }
  }
  u8 head[12];
  i32 n = _DEF_FILEFORMATS_READ_HEAD(path, head, sizeof head);
  if (n < 0) return FOURCC("????");
  u32 code = DEF_FILEFORMATS_DETECT_CONTENT(head, u32(n));
  static const DEF_NAME kKnown("Known Format");
  const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_CODE(code);
  STR_COPY(name, r ? r->name.s : kKnown.s);
  return code;
}

u8 _DEF_FILEFORMATS_NAME_EXTENSION(const u8* fileName, PSTRING ext) {
  if (ext) ext[0] = 0;
  if (!fileName) return 0;
  u32 dot = 0;
  for (u32 i = fileName[0]; i >= 1; --i)
    if (fileName[i] == '.') {
      dot = i;
      break;
    }
  if (!dot) return 0;
  u32 n = fileName[0] - dot;
  if (ext) {
    u32 keep = n > 5 ? 5 : n;
    std::memcpy(ext + 1, fileName + dot + 1, keep);
    ext[0] = u8(keep);
  }
  return n >= 2 && n <= 4 ? 1 : 0;
}

u8 _DEF_FILEFORMATS_CONFORM_NAME(u32 code, PSTRING fileName) {
  const DEF_FILEFORMAT* r = DEF_FILEFORMATS_FIND_CODE(code);
  if (!r || !fileName) return 0;
  Str255 ext;
  if (_DEF_FILEFORMATS_NAME_EXTENSION(fileName, ext)) fileName[0] = u8(fileName[0] - ext[0] - 1);
  static const DEF_NAME kDot(".");
  STR_ADD_MAX(fileName, kDot, 63);
  STR_ADD_MAX(fileName, r->ext, 63);
  return 1;
}
