// Movies for writing and saves: new movie storage, saves into it, whole-file
// saves and temporary files exchanged with the target.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/def/def.h"
#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "core/tools/tools.h"
#include "media/qt/qt.h"
#include "media/qtmovie/qtmovie.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/movie/writer.h"

namespace {

// Makes movie records for writing and puts their movies on disk. A record whose storage descriptor
// is open is saved through that descriptor, and savedOnce and sizeBeforeSave carry the place of
// the first replaceable save to the later ones. A record without storage gets a whole file written
// by path: straight to its location, or, with savedOnce set, to a temporary file that gExchange
// then swaps with the target. Failures are reported here with their code.
void Report(const char* module, i32 code, const char* text) {
  if (text) ZK_CORE_ERROR(PStr(module), code, PStr(text));
  else ZK_CORE_ERROR(PStr(module), code, nullptr);
}

// Exchanges two files' contents atomically where the volume can; else by
// renames through a third name beside them.
int Exchange(const char* a, const char* b) {
  // Swaps the two names in one step, so neither path is missing at any moment; both files must
  // exist.
  if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
  // Only the errors that mean the exchange is not supported lead on to the renames; others, such
  // as ENOENT, go back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  const std::string third = std::string(a) + ".x";
  if (::rename(b, third.c_str()) != 0) return errno;
  // If a cannot take b's name, b is moved back. errno is kept first because that rename can
  // overwrite it.
  if (::rename(a, b) != 0) {
    const int e = errno;
    ::rename(third.c_str(), b);
    return e;
  }
  // By now b's name holds a's contents; this last step gives the old b the name of a.
  return ::rename(third.c_str(), a) == 0 ? 0 : errno;
}

QT_MOVIE_EXCHANGE_PROC gExchange = Exchange;

// The time scale of new movies: the default timebase's rate numerator.
u32 DefaultScale() {
  u32 num = 0, den = 0;
  // A failed look-up or a numerator of 0 gives 25, so a new movie does not get a time scale of 0.
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(QT_TIMEBASE_TIMEMODE(u16(SMPTE_GET_FORMAT())), nullptr, nullptr, &num, &den) ||
      !num)
    num = 25;
  return num;
}

// Creates movie storage: the file emptied, else (where it cannot be) opened
// as it is. The descriptor, or -1 with errno.
int CreateStorage(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd;
}

// The name is a Pascal string: its length in byte 0, the text from byte 1.
std::string NameText(const ZK_FSPEC& l) { return std::string(reinterpret_cast<const char*>(l.name + 1), l.name[0]); }

// Answers 1 on each path; a write error is reported but does not change the answer.
i32 SaveIntoStorage(QT_MOVIE* r, u32 mode, const std::string& path) {
  if (mode == 0) {
    const i32 err = MOVIE_WRITE_STORAGE(r->movie, r->storage, path, UINT64_MAX, 0);
    if (err != MOVIE_OK) Report("UpdateMovieInStorage Error", err, nullptr);
    ::fdatasync(r->storage);
    return 1;
  }
  if (!r->savedOnce) {
    // The size before the first replaceable save is where later ones write. With 5000 bytes in the
    // file, the first save appends after them, and the next passes 5000 and so replaces that movie
    // instead of adding another.
    struct stat st{};
    r->sizeBeforeSave = ::fstat(r->storage, &st) == 0 ? u64(st.st_size) : 0;
    const i32 err = MOVIE_WRITE_STORAGE(r->movie, r->storage, path, UINT64_MAX, 0);
    if (err != MOVIE_OK) Report("UpdateMovieInStorage Error", err, nullptr);
    r->savedOnce = 1;
    return 1;
  }
  const i32 err = MOVIE_WRITE_STORAGE(r->movie, r->storage, path, r->sizeBeforeSave, 0);
  if (err != MOVIE_OK) Report("AddMovieToStorage Error", err, nullptr);
  return 1;
}

}  // namespace

void QT_MOVIE_SET_EXCHANGE(QT_MOVIE_EXCHANGE_PROC proc) { gExchange = proc ? proc : Exchange; }

// The caller owns the record. Each failure after the allocations frees both the movie and the
// record, and the movie is attached only at the end.
QT_MOVIE* QT_MOVIE_NEW(const ZK_FSPEC* location, u32 options) {
  if (!QT_INSTALLED() || !location) return nullptr;
  auto* r = new (std::nothrow) QT_MOVIE{};
  if (!r) return nullptr;
  r->options = options;
  r->stepTarget = SMPTE_INVALID;
  r->location = *location;
  auto* m = new (std::nothrow) MOVIE_MODEL;
  if (!m) {
    delete r;
    return nullptr;
  }
  m->timeScale = DefaultScale();
  m->naturalBox = {};
  if (options & QT_MOVIE_OPT_STORAGE) {
    MOVIE_DATAREF* ref = nullptr;
    if (!QT_ZKSPEC2DATAREF(location, nullptr, &ref)) {
      delete m;
      delete r;
      return nullptr;
    }
    if (!ref) {
      Report("[QT] CreateMovieStorage Error handle == 0", -1, "QT_MOVIE_NEW");
      delete m;
      delete r;
      return nullptr;
    }
    r->storage = CreateStorage(ref->path);
    if (r->storage < 0) {
      // errno is read before the disposals, which could change it.
      Report("[QT] CreateMovieStorage Error", pfs::ErrorFromErrno(errno), "QT_MOVIE_NEW");
      QT_DATAREF_DISPOSE(&ref);
      delete m;
      delete r;
      return nullptr;
    }
    QT_MARK_MOVIE_FILE(ref->path.c_str());
    // Storage saves fall back on this path when the record's location no longer resolves.
    m->path = ref->path;  // the movie's default data reference
    QT_DATAREF_DISPOSE(&ref);
  }
  r->movie = m;
  return r;
}

u8 QT_MOVIE_SAVE_EXT(QT_MOVIE* r, u32 mode) {
  if (!r) return 1;
  if (!r->movie) return 0;
  if (r->storage >= 0) {
    MOVIE_DATAREF* ref = nullptr;
    std::string path = r->movie->path;
    if (QT_ZKSPEC2DATAREF(&r->location, nullptr, &ref) && ref) path = ref->path;
    QT_DATAREF_DISPOSE(&ref);
    return u8(SaveIntoStorage(r, mode, path));
  }
  const u32 started = PLAT_CLOCK_TICKS();
  ZK_FSPEC target = r->location;
  ZK_FSPEC copy = target;
  const bool temporary = r->savedOnce != 0;
  if (temporary) {
    char name[40];
    // Three numbers of eight hex digits make a name of 31 characters, which fits the buffer with
    // its final zero. The pointers' low halves tell records of one process apart.
    std::snprintf(name, sizeof name, "tmp%08x%08x%08x.mov", GET_UID(), u32(uintptr_t(r)), u32(uintptr_t(r->movie)));
    copy.name[0] = u8(std::strlen(name));
    std::memcpy(copy.name + 1, name, copy.name[0]);
    copy.path[0] = 0;
  }
  MOVIE_DATAREF* ref = nullptr;
  if (!QT_ZKSPEC2DATAREF(&copy, nullptr, &ref) || !ref) {
    QT_DATAREF_DISPOSE(&ref);
    return 0;
  }
  const std::string path = ref->path;
  // Making the storage empties the file: never the file the samples are in.
  MOVIE_DATAREF* targetRef = nullptr;
  // Stays equal to path unless a temporary save resolves its target; the test before the exchange
  // relies on this.
  std::string targetPath = path;
  if (temporary && QT_ZKSPEC2DATAREF(&target, nullptr, &targetRef) && targetRef) targetPath = targetRef->path;
  QT_DATAREF_DISPOSE(&targetRef);
  // A temporary save checks the target as well, since the exchange and the unlink after it remove
  // the target's old contents.
  for (const std::string& f : MOVIE_WRITE_SAMPLE_FILES(r->movie))
    if (pfs::SameFile(f, targetPath) || pfs::SameFile(f, path)) {
      Report("[QT] Save refused: the file holds the movie's samples", -47, NameText(target).c_str());
      QT_DATAREF_DISPOSE(&ref);
      return 0;
    }
  // The descriptor serves only to create and empty the file; the movie is then written by path.
  const int fd = CreateStorage(path);
  if (fd < 0) {
    const int e = errno;
    QT_DATAREF_DISPOSE(&ref);
    Report("[QT] CreateMovieStorage Error", pfs::ErrorFromErrno(e), "QT_MOVIE_SAVE");
    return 0;
  }
  ::close(fd);
  const i32 err = MOVIE_WRITE_FILE(r->movie, path, 0);
  if (err != MOVIE_OK) Report("AddMovieToStorage Error", err, nullptr);
  else QT_MARK_MOVIE_FILE(path.c_str());
  QT_DATAREF_DISPOSE(&ref);
  const u32 took = PLAT_CLOCK_TICKS() - started;
  // Ticks are sixtieths of a second, so a save longer than one second is reported: 90 ticks are
  // 1.5 seconds.
  if (took > 60) Report("AddMovieToStorage took x to complete (1/60 th)", i32(took), NameText(copy).c_str());
  if (!temporary) return 1;
  if (targetPath == path) {
    Report("[QT] _ZK_FS_OBJ_MAC_FSPEC2FSREF Error", -1, NameText(target).c_str());
    return 0;
  }
  // After the exchange the temporary name holds the old file, which is then deleted. On failure
  // the new movie stays under the temporary name.
  const int e = gExchange(path.c_str(), targetPath.c_str());
  if (e != 0) {
    Report("[QT] FSExchangeObjectsCompat Error", pfs::ErrorFromErrno(e), "QT_MOVIE_SAVE");
    return 0;
  }
  ::unlink(path.c_str());
  return 1;
}

// Mode 0 appends to open storage; a record without storage does not look at the mode.
u8 QT_MOVIE_SAVE(QT_MOVIE* r) { return QT_MOVIE_SAVE_EXT(r, 0); }
