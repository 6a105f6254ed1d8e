// Plain 'MooV' files for writing (stream to file): the movie is made when
// the description is set, each video job is written at the end of the
// file's sample data and becomes one sample of the movie's video track,
// and the movie atom is written behind the data at close.
//
// File layout: a 16-byte 'mdat' header (64-bit size, filled in at close),
// the video samples back to back, then 'moov'. Jobs of other kinds end
// with -1: a plain movie holds one video track.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "media/dff/dff_internal.h"
#include "media/dff/dff_mov.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing_extract.h"
#include "platform/movie/writer.h"

namespace {

constexpr u32 kMdatHeader = 16;

struct PlainMovie {
  MOVIE_MODEL model;
  std::string path;
  u32 sampleDuration = 1;  // media units a video job
  u8 header[kMdatHeader] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
};

PlainMovie* MovieOf(DFF_FILE* f) { return static_cast<PlainMovie*>(f->writeMovie); }

// The movie of the description: one video track when it has video, its
// sample description from the description and the media's rate from its
// time mode (the default timebase's when it has none).
PlainMovie* Make(DFF_FILE* f) {
  auto* p = new (std::nothrow) PlainMovie;
  if (!p) return nullptr;
  if (!FT_FSSpec_TO_POSIX(&f->location, &p->path)) {
    delete p;
    return nullptr;
  }
  MOVIE_MODEL& m = p->model;
  m.path = p->path;
  const _DEF_DATADESCRIPTION_& d = f->description;
  if (d.flags & DEF_DD_VIDEO) {
    _DEF_DATADESCRIPTION_ video = d;
    if (video.format != FOURCC("cvid") && video.format != FOURCC("dv25")) video.format = FOURCC("movi");
    const u32 mode = d.timeMode ? d.timeMode : QT_TIMEBASE_TIMEMODE(u16(SMPTE_GET_FORMAT()));
    MOVIE_SAMPLE_DESC desc;
    u32 scale = 0, duration = 0;
    if (ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(&video, mode, &scale, &duration, 0, nullptr, nullptr, &desc)) {
      // The data-size word of an image description.
      if (desc.bytes.size() >= 48) std::memset(&desc.bytes[44], 0, 4);
      MOVIE_TRACK track;
      track.id = 1;
      track.volume = 0;
      track.box = MOVIE_RECT{0, 0, d.width ? d.width : desc.width, d.height ? d.height : desc.height};
      track.media.handler = FOURCC("vide");
      track.media.timeScale = scale;
      track.media.descs.push_back(desc);
      track.media.dataRefs.push_back(MOVIE_DATAREF_ENTRY{FOURCC("alis"), 1, {}, p->path});
      m.timeScale = scale;
      m.naturalBox = track.box;
      m.tracks.push_back(std::move(track));
      p->sampleDuration = duration ? duration : 1;
    }
  }
  return p;
}

// Opens the file object as the layer does for a plain stream.
u8 Create(DFF_FILE* f, u32 flags) {
  u32 open = ZK_FSFILE_OPEN_WRITE;
  if (!(flags & DFF_OPEN_SYNC)) open |= ZK_FSFILE_OPEN_ASYNC;
  return ZK_FS_FILE_OPEN(&f->location, open, _DFF_FILE_HOOK, f->cookie, &f->fileObject);
}

// The whole movie behind the sample data (at close), on the file's own
// descriptor: every write of the file object has finished by then.
void Finish(DFF_FILE* f, PlainMovie* p) {
  const int fd = ::open(p->path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    _DFF_LOG(f, "[QT] Movie could not be saved", -43);
    return;
  }
  const u64 end = std::max<u64>(f->dataEnd, kMdatHeader);
  u8 size[8];
  for (int i = 0; i < 8; ++i) size[i] = u8(end >> (56 - 8 * i));
  const bool ok = ::pwrite(fd, size, 8, 8) == 8;
  const i32 err = ok ? MOVIE_WRITE_STORAGE(&p->model, fd, p->path, end, 0) : MOVIE_ERR_FILE;
  ::close(fd);
  if (err != MOVIE_OK) _DFF_LOG(f, "[QT] Movie could not be saved", err);
}

void Header(DFF_FILE* f) {
  PlainMovie* p = MovieOf(f);
  if (f->closing) {
    if (p) Finish(f, p);
    delete p;
    f->writeMovie = nullptr;
    _DFF_SEND(f, DFF_MSG_HEADER);
    return;
  }
  if (p || !f->descriptionSet || !f->fileObject) return;
  p = Make(f);
  if (!p) return;
  f->writeMovie = p;
  // The sample data's header, its size written at close.
  ZK_FS_FILE_WRITE(f->fileObject, p->header, kMdatHeader, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_AT_POSITION,
                   kDFF_HEADER_WRITE);
  f->dataStart = f->writePosition = f->dataEnd = kMdatHeader;
  f->headerExists = 1;
  f->bytesWritten = std::max<u64>(f->bytesWritten, 1);  // a movie is kept even without samples
  _DFF_SEND(f, DFF_MSG_HEADER);
}

// Video jobs only, once the movie has its track.
u8 Issue(DFF_FILE* f, DFF_IOJOB* job) {
  PlainMovie* p = MovieOf(f);
  if (!p || p->model.tracks.empty() || job->kind != DFF_JOB_VIDEO || job->size > 0xFFFFFFFFu) return 0;
  _DFF_DESC_SAMPLE_COUNT(&f->description) += job->sampleCount ? job->sampleCount : 1;
  const u64 at = f->writePosition;
  f->writePosition += job->size;
  f->dataEnd = std::max(f->dataEnd, f->writePosition);
  return _DFF_IOJOB_WRITE(f, job, at);
}

// A written video job becomes the track's next sample.
u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  PlainMovie* p = MovieOf(f);
  if (ev->event != kZK_FSFILE_EV_WRITTEN || !p || ev->status || ev->userData == 0 ||
      ev->userData == kDFF_HEADER_WRITE || p->model.tracks.empty())
    return 0;
  u64 at = 0;
  if (ev->sixth) std::memcpy(&at, reinterpret_cast<const void*>(ev->sixth), 8);
  MOVIE_SAMPLE s;
  s.offset = at;
  s.size = ev->count;
  s.duration = p->sampleDuration;
  MOVIE_MEDIA& media = p->model.tracks[0].media;
  if (MOVIE_MEDIA_ADD_SAMPLES(&media, {s}) == MOVIE_OK) {
    MOVIE_TRACK& track = p->model.tracks[0];
    track.duration = media.duration;
    track.edits = {MOVIE_EDIT{i64(media.duration), 0, 0x10000}};
    p->model.duration = media.duration;
    p->model.fileSize = std::max(p->model.fileSize, at + ev->count);
  }
  return 0;
}

}  // namespace

u8 _DFF_MOV_WRITE_CREATE(DFF_FILE* f, u32 flags) { return Create(f, flags); }
void _DFF_MOV_WRITE_HEADER(DFF_FILE* f) { Header(f); }
u8 _DFF_MOV_WRITE_ISSUE(DFF_FILE* f, DFF_IOJOB* job) { return Issue(f, job); }
u8 _DFF_MOV_WRITE_EVENT(DFF_FILE* f, const DFF_FILE_EVENT* ev) { return FileEvent(f, ev); }
