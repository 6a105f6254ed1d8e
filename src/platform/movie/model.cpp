// The movie model: opening a file (atom file or import), reading samples,
// mapping movie time to media time and samples.
#include "platform/movie/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/movie/model_internal.h"

MOVIE_MODEL::MOVIE_MODEL() : state(std::make_unique<MOVIE_MODEL_STATE>()) {}
MOVIE_MODEL::~MOVIE_MODEL() = default;

MOVIE_MODEL_STATE::~MOVIE_MODEL_STATE() {
  if (fd >= 0) ::close(fd);
  for (auto& [path, refFd] : refFiles)
    if (refFd >= 0) ::close(refFd);
  MovieFrameStateFree(this);
}

namespace {

// The top-level atom types an atom file starts with.
bool AtomFileStart(OSTYPE type) {
  switch (type) {
    case FOURCC("ftyp"): case FOURCC("moov"): case FOURCC("mdat"): case FOURCC("free"):
    case FOURCC("skip"): case FOURCC("wide"): case FOURCC("pnot"): case FOURCC("uuid"):
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MovieReadAt(int fd, u64 at, void* into, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, static_cast<u8*>(into) + done, n - done, off_t(at + done));
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

namespace {

u64 Be(const u8* p, int n) {
  u64 v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The largest movie atom we load: sample tables of many hours fit well
// inside it, a hostile size does not make us allocate gigabytes.
constexpr u64 kMaxMoov = u64(512) << 20;

// Walks the top-level atoms for 'moov' and parses it.
i32 OpenAtomFile(MOVIE_MODEL* m) {
  const int fd = m->state->fd;
  u64 at = 0;
  while (at + 8 <= m->fileSize) {
    u8 h[16];
    if (!MovieReadAt(fd, at, h, 8)) return MOVIE_ERR_FILE;
    u64 size = Be(h, 4);
    const OSTYPE type = OSTYPE(Be(h + 4, 4));
    u64 header = 8;
    if (size == 1) {
      if (at + 16 > m->fileSize || !MovieReadAt(fd, at + 8, h + 8, 8)) return MOVIE_ERR_BAD_TABLE;
      size = Be(h + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = m->fileSize - at;
    }
    if (size < header || size > m->fileSize - at) return MOVIE_ERR_BAD_TABLE;
    if (type == FOURCC("moov")) {
      if (size - header > kMaxMoov) return MOVIE_ERR_BAD_TABLE;
      std::vector<u8> body(size_t(size - header));
      if (!MovieReadAt(fd, at + header, body.data(), body.size())) return MOVIE_ERR_FILE;
      return MOVIE_ATOMS_PARSE(body.data(), body.size(), m->fileSize, m);
    }
    at += size;
  }
  return MOVIE_ERR_BAD_TABLE;  // an atom file without a movie
}

}  // namespace

i32 MOVIE_MODEL_OPEN(const std::string& path, MOVIE_MODEL** out) {
  if (!out) return MOVIE_ERR_PARAM;
  *out = nullptr;
  auto m = std::make_unique<MOVIE_MODEL>();
  m->path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MOVIE_ERR_FILE;
  m->state->fd = fd;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return MOVIE_ERR_FILE;
  m->fileSize = u64(st.st_size);
  if (m->fileSize == 0) return MOVIE_ERR_NOT_MOVIE;
  u8 h[8] = {};
  const bool atoms = m->fileSize >= 8 && MovieReadAt(fd, 0, h, 8) && AtomFileStart(OSTYPE(Be(h + 4, 4)));
  const i32 err = atoms ? OpenAtomFile(m.get()) : MovieImport(m.get());
  if (err != MOVIE_OK) return err;
  *out = m.release();
  return MOVIE_OK;
}

void MOVIE_MODEL_CLOSE(MOVIE_MODEL** model) {
  if (!model) return;
  delete *model;
  *model = nullptr;
}

namespace {

// A sample of a reference movie, read from the file its data reference
// names; the file is opened once and kept with the movie.
i32 ReadReferenced(MOVIE_MODEL* m, const std::string& path, const MOVIE_SAMPLE& s, std::vector<u8>* out) {
  if (path.empty()) return MOVIE_ERR_DATAREF;
  int refFd = -1;
  {
    std::lock_guard<std::mutex> hold(m->state->refLock);
    for (const auto& [p, f] : m->state->refFiles)
      if (p == path) refFd = f;
    if (refFd < 0) {
      refFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (refFd < 0) return MOVIE_ERR_DATAREF;
      m->state->refFiles.emplace_back(path, refFd);
    }
  }
  struct stat st {};
  if (::fstat(refFd, &st) != 0) return MOVIE_ERR_FILE;
  const u64 size = u64(st.st_size);
  if (s.offset > size || s.size > size - s.offset) return MOVIE_ERR_FILE;
  out->resize(s.size);
  if (!MovieReadAt(refFd, s.offset, out->data(), s.size)) return MOVIE_ERR_FILE;
  return MOVIE_OK;
}

}  // namespace

i32 MOVIE_SAMPLE_READ(MOVIE_MODEL* m, size_t track, size_t sample, std::vector<u8>* out) {
  if (!m || !out || track >= m->tracks.size()) return MOVIE_ERR_PARAM;
  const MOVIE_MEDIA& media = m->tracks[track].media;
  if (sample >= media.samples.size()) return MOVIE_ERR_PARAM;
  const MOVIE_SAMPLE& s = media.samples[sample];
  if (s.descIndex == 0 || s.descIndex > media.descs.size()) return MOVIE_ERR_PARAM;
  const u16 ref = media.descs[s.descIndex - 1].dataRefIndex;
  // Without a data reference table the data is in the movie file.
  if (!media.dataRefs.empty()) {
    if (ref == 0 || ref > media.dataRefs.size()) return MOVIE_ERR_DATAREF;
    const MOVIE_DATAREF_ENTRY& d = media.dataRefs[ref - 1];
    if (d.type == FOURCC("hndl")) {
      const std::vector<u8>* held = track < m->state->held.size() ? &m->state->held[track] : nullptr;
      if (!held || s.offset > held->size() || s.size > held->size() - s.offset) return MOVIE_ERR_FILE;
      out->assign(held->begin() + i64(s.offset), held->begin() + i64(s.offset + s.size));
      return MOVIE_OK;
    }
    // A memory data reference: the bytes are the entry's own.
    if (d.type == FOURCC("ptr ")) {
      if (s.offset > d.data.size() || s.size > d.data.size() - s.offset) return MOVIE_ERR_FILE;
      out->assign(d.data.begin() + i64(s.offset), d.data.begin() + i64(s.offset + s.size));
      return MOVIE_OK;
    }
    if (d.path != m->path) return ReadReferenced(m, d.path, s, out);
  }
  out->resize(s.size);
  if (s.offset > m->fileSize || s.size > m->fileSize - s.offset) return MOVIE_ERR_FILE;
  if (!MovieReadAt(m->state->fd, s.offset, out->data(), s.size)) return MOVIE_ERR_FILE;
  return MOVIE_OK;
}

i64 MOVIE_TRACK_MEDIA_TIME(const MOVIE_MODEL* m, const MOVIE_TRACK& t, i64 movieTime) {
  if (!m || movieTime < 0 || m->timeScale == 0 || t.media.timeScale == 0) return -1;
  const auto toMedia = [&](i64 v) { return i64((__int128)v * t.media.timeScale / m->timeScale); };
  if (t.edits.empty()) return toMedia(movieTime);
  // Edit durations come from the file: sums that do not fit end the list.
  i64 start = 0, end = 0;
  for (const MOVIE_EDIT& e : t.edits) {
    if (e.duration < 0 || __builtin_add_overflow(start, e.duration, &end)) return -1;
    if (movieTime < end) {
      if (e.mediaTime < 0) return -1;
      // A rate other than 1 scales the time inside the edit (0: a dwell).
      const __int128 at = (__int128)e.mediaTime + (__int128)toMedia(movieTime - start) * e.rate / 0x10000;
      return at < 0 || at > INT64_MAX ? -1 : i64(at);
    }
    start = end;
  }
  return -1;
}

i64 MOVIE_MEDIA_SAMPLE_AT(const MOVIE_MEDIA& media, i64 mediaTime) {
  if (mediaTime < 0) return -1;
  // Decode order is display order without display offsets: search it.
  bool offsets = false;
  for (const MOVIE_SAMPLE& s : media.samples)
    if (s.displayOffset) { offsets = true; break; }
  if (!offsets) {
    auto it = std::upper_bound(media.samples.begin(), media.samples.end(), mediaTime,
                               [](i64 t, const MOVIE_SAMPLE& s) { return t < s.decodeTime; });
    if (it == media.samples.begin()) return -1;
    --it;
    if (mediaTime >= it->decodeTime + i64(it->duration)) return -1;
    return it - media.samples.begin();
  }
  // With display offsets: the sample whose display interval holds the time,
  // else the last one displayed before it.
  i64 best = -1, bestAt = 0;
  for (size_t i = 0; i < media.samples.size(); ++i) {
    const MOVIE_SAMPLE& s = media.samples[i];
    const i64 shown = s.decodeTime + s.displayOffset;
    if (shown <= mediaTime && (best < 0 || shown > bestAt)) {
      best = i64(i);
      bestAt = shown;
    }
  }
  if (best >= 0 && mediaTime >= bestAt + i64(media.samples[size_t(best)].duration)) {
    // past the end of the last shown sample
    i64 last = 0;
    for (const MOVIE_SAMPLE& s : media.samples) last = std::max(last, s.decodeTime + s.displayOffset + i64(s.duration));
    if (mediaTime >= last) return -1;
  }
  return best;
}

i32 MOVIE_MODEL_SET_TIME_SCALE(MOVIE_MODEL* m, u32 timeScale) {
  if (!m || timeScale == 0) return MOVIE_ERR_PARAM;
  const u32 was = m->timeScale;
  if (was == timeScale) return MOVIE_OK;
  const auto conv = [&](i64 v) { return i64((__int128)v * timeScale / (was ? was : 1)); };
  m->duration = u64(conv(i64(m->duration)));
  for (MOVIE_TRACK& t : m->tracks) {
    t.duration = u64(conv(i64(t.duration)));
    for (MOVIE_EDIT& e : t.edits) e.duration = conv(e.duration);
  }
  if (m->segmentStart >= 0) {
    m->segmentStart = conv(m->segmentStart);
    m->segmentDuration = conv(m->segmentDuration);
  }
  m->state->time = conv(m->state->time);
  m->timeScale = timeScale;
  MovieTimeBaseMoved(m);
  return MOVIE_OK;
}
