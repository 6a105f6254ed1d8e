// Movie-backed sound players: files the module's own readers do not take
// (MP3, AAC, more than 16 bits, high rates) play through the application
// movie object, opened for its sound (options 768) and served by its idle
// pass.
#include "media/qtmovie/qtmovie.h"
#include "routing/sm/sm.h"

namespace {

void* Open(const ZK_FSPEC* file, u32 outputComponent) {
  QT_MOVIE* r = QT_MOVIE_OPEN(file, 768);
  if (!r) return nullptr;
  // The player's output device is the movie's sound output.
  QT_MOVIE_GET_PROPERTY(r, 8, &outputComponent);
  return r;
}

void Dispose(void* movie) {
  auto* r = static_cast<QT_MOVIE*>(movie);
  QT_MOVIE_DISPOSE(&r);
}

u8 Command(void* movie, u16 command, u32 argument) {
  u8 pause = argument ? 1 : 0;
  return QT_MOVIE_DO(static_cast<QT_MOVIE*>(movie), command, command == 4 ? &pause : nullptr);
}

u8 GetProperty(void* movie, u16 id, u32* value) {
  if (id == 5 && value) *value = 0;  // the levels of the movie's one sound
  return QT_MOVIE_GET_PROPERTY(static_cast<QT_MOVIE*>(movie), id, value);
}

u8 SetProperty(void* movie, u16 id, const u32* value) {
  if (id == 12) {
    u8 loop = value && *value ? 1 : 0;
    return QT_MOVIE_SET_PROPERTY(static_cast<QT_MOVIE*>(movie), id, &loop);
  }
  return QT_MOVIE_SET_PROPERTY(static_cast<QT_MOVIE*>(movie), id, const_cast<u32*>(value));
}

}  // namespace

const SM_MOVIE_PROCS* SM_QT_MOVIE_PROCS() {
  static const SM_MOVIE_PROCS procs{Open, Dispose, Command, GetProperty, SetProperty};
  return &procs;
}
