// The 'MooV' describe row: the atom walk over an open movie file. All
// numbers in the file are big-endian.
#include "media/dff/dff_mov.h"

#include <cstring>
#include <new>
#include <string>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "media/qt/qt.h"
#include "platform/movie/alias.h"

namespace {

constexpr OSTYPE kMooV = FOURCC("MooV");

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
// Joins two 32-bit halves, high half first, so p must have 8 readable bytes. Callers check the
// payload length before using any of these readers.
u64 Be64(const u8* p) { return u64(Be32(p)) << 32 | Be32(p + 4); }

// For these types the payload is not skipped or gathered: the next byte is read as the header of
// the first child. No stack of open containers is kept, so parents and children come out as one
// flat run of atoms.
bool IsContainer(u32 type) {
  switch (type) {
    case FOURCC("moov"): case FOURCC("trak"): case FOURCC("mdia"): case FOURCC("minf"):
    case FOURCC("stbl"): case FOURCC("dinf"): case FOURCC("edts"): case FOURCC("gmhd"):
      return true;
    default:
      return false;
  }
}

// Leaves whose whole payload is gathered before it is looked at. The size test for 'dref' lets a
// large one be passed over, while any other listed leaf of that size ends the walk in Begin.
bool IsCollected(u32 type, u64 payload) {
  switch (type) {
    case FOURCC("mvhd"): case FOURCC("tkhd"): case FOURCC("elst"): case FOURCC("hdlr"): case FOURCC("vmhd"):
    case FOURCC("smhd"): case FOURCC("stsd"): case FOURCC("text"): case FOURCC("tmcd"):
      return true;
    case FOURCC("dref"):
      return payload < kDFF_MOV_COLLECT;  // a larger one is skipped
    default:
      return false;
  }
}

void LogDetail(const u8* text, const u8* tag) {
  ZK_CORE_MESSAGE(PStr("DFF"), 0, text, tag, 0, ZK_MSG_LEVEL_DETAIL);
}

// Null until a 'tkhd' has been accepted. The row is looked up by index each time because adding a
// track may move the array, so don't keep the pointer across MEM_DB_ADD_AT_END.
DFF_MOV_TRACK* Track(DFF_MOV_WALK* w) {
  if (!w->trackKind || w->currentTrack >= w->info->trackCount) return nullptr;
  return &w->info->tracks[w->currentTrack];
}

// ---- the leaves ----

void MovieHeader(DFF_MOV_WALK* w, const u8* p, u32 n) {
  if (n < 1) return;
  u64 scale = 0, duration = 0;
  if (p[0] == 1) {  // version 1: 64-bit dates and duration
    // Version and flags take 4 bytes and the two 64-bit dates 16, which puts the time scale at 20
    // and the duration at 24 to 31.
    if (n < 32) return;
    scale = Be32(p + 20);
    duration = Be64(p + 24);
  } else {
    // With 32-bit dates the time scale moves to 12 and the duration to 16 to 19.
    if (n < 20) return;
    scale = Be32(p + 12);
    duration = Be32(p + 16);
  }
  w->haveMovie = 1;
  _DEF_DATADESCRIPTION_* d = w->description;
  if (!d) return;
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->kind = DEF_KIND_MUXED;
  d->format = FOURCC("movi");
  d->subFormat = FOURCC("movi");
  if (!scale) return;  // no time scale, no frame count
  u64 frames = QT_GETMOVIE_VIDEO_FRAMECOUNT(scale, duration);
  // A movie shorter than one frame still has something to show, so it counts as one frame.
  if (duration && !frames) frames = 1;
  _DFF_DESC_SAMPLE_COUNT(d) = frames;
  // The sample count keeps all 64 bits; the duration is made from a 32-bit frame count, so a
  // larger one is held at the maximum instead of wrapping.
  ZKD_MAKE_FROM_FRAMES(&d->duration, frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(frames));
}

void TrackHeader(DFF_MOV_WALK* w, const u8* p, u32 n) {
  DFF_MOVIE_INFO* info = w->info;
  // The four bytes are the version and flags read below. trackCount is 16 bits wide, and stopping
  // at 0xFFFF keeps it from wrapping to 0.
  if (n < 4 || info->trackCount == 0xFFFF) return;
  if (!MEM_DB_ADD_AT_END(&info->tracks, sizeof(DFF_MOV_TRACK), MEM_FLAGS_DEFAULT)) return;
  w->currentTrack = info->trackCount++;
  DFF_MOV_TRACK* t = &info->tracks[w->currentTrack];
  t->versionFlags = w->trackFlags = Be32(p);
  // The track ID follows the two dates: 4 + 8 + 8 = 20 with the 64-bit dates of version 1, 4 + 4 +
  // 4 = 12 otherwise. A header too short for it still makes a track.
  const u32 idAt = p[0] == 1 ? 20 : 12;
  if (n >= idAt + 4) t->movieTrackId = Be32(p + idAt);
  // From here on the leaves that need a track are accepted. The edit count is cleared because a
  // track may have no 'elst' and would otherwise inherit the previous track's.
  w->trackKind = 1;
  w->editCount = 0;
}

// Reads the first entry only. It starts at payload offset 8, after version, flags and entry count,
// so its format code is at 12. How the rest is read depends on trackKind, so 'vmhd' or 'smhd' must
// have come before this atom in the track.
void SampleDescription(DFF_MOV_WALK* w, const u8* p, u32 n) {
  _DEF_DATADESCRIPTION_* d = w->description;
  DFF_MOV_TRACK* t = Track(w);
  if (n < 16) return;  // no first entry
  const u32 format = Be32(p + 12);
  if (w->trackKind == 2) {
    if (!d || n < 44) return;
    d->codec = format;
    d->width = Be16(p + 40);
    d->height = Be16(p + 42);
    d->colourSpace = 32;
    // The DV formats have a fixed frame size: 120000 bytes at 525/60 and 144000 at 625/50. Other
    // codecs leave these fields as they were.
    if (format == FOURCC("dvc ")) {
      d->videoBytesPerFrame = d->maxSampleSize = 120000;
      d->timeScale = 30000;
    } else if (format == FOURCC("dvcp") || format == FOURCC("dvpp") || format == FOURCC("AVdv")) {
      d->videoBytesPerFrame = d->maxSampleSize = 144000;
      d->timeScale = 25;
    }
  } else if (w->trackKind == 3) {
    if (n < 44) return;
    // Version 0's fields; version 2 keeps placeholders there (3 channels,
    // 16 bits, rate 1.0) and its own after them: a 64-bit float rate, then
    // the channel count and bits. 24- and 32-bit formats are that wide
    // whatever the version-0 bits field says.
    const u16 version = Be16(p + 24);
    u16 channels = Be16(p + 32), bits = Be16(p + 34);
    u32 rate = Be32(p + 40);
    // The longer version 2 layout is used when its last field, the bits at 64 to 67, is there; a
    // shorter entry keeps the version 0 values.
    if (version == 2 && n >= 68) {
      u64 b = u64(Be32(p + 48)) << 32 | Be32(p + 52);
      f64 hz;
      std::memcpy(&hz, &b, 8);
      // Converting a float outside the range of u32 is undefined, so zero, negative and too large
      // rates are refused, and NaN fails the comparison too. The version 0 rate then stands.
      if (hz > 0 && hz < 4294967295.0) rate = DEF_RATE_WORD(u32(hz));
      channels = u16(Be32(p + 56));
      bits = u16(Be32(p + 64));
    }
    if (format == FOURCC("in24")) bits = 24;
    if (format == FOURCC("in32") || format == FOURCC("fl32")) bits = 32;
    if (d) {
      d->audioFormat = format;
      d->channels = channels;
      d->bitsPerSample = bits;
      d->sampleRate = rate;
      // Multiplied in 64 bits before the division. Two channels, 1920 samples and 16 bits give
      // 7680 bytes; samplesPerFrame is taken as the description already holds it.
      d->audioBytesPerFrame = u32(u64(d->channels) * d->samplesPerFrame * d->bitsPerSample / 8);
    }
    if (t) {
      t->stereo = channels > 1;
      t->channels = channels;
    }
  }
}

// A resolved file: into the list of referenced files once, and the current
// track's first of this atom.
void AddReferencedFile(DFF_MOV_WALK* w, const ZK_FSPEC& location) {
  DFF_MOVIE_INFO* info = w->info;
  bool known = false;
  // Compares against each file listed so far, so tracks that share a media file add one row. If
  // the array can't grow, fileCount stays as it was.
  for (u32 i = 0; i < info->fileCount && !known; ++i) known = ZK_FS_OBJ_FSPEC_EQUAL(&info->files[i], &location);
  if (!known && MEM_DB_ADD_AT_END(&info->files, sizeof(ZK_FSPEC), MEM_FLAGS_DEFAULT))
    FT_FSSpec_COPY(&location, &info->files[info->fileCount++]);
  // DataReferences clears the flag at the start of each 'dref' it resolves, so the first file
  // found in that atom is kept and later entries don't replace it.
  if (DFF_MOV_TRACK* t = Track(w); t && !w->trackHasDataRef) {
    FT_FSSpec_COPY(&location, &t->dataRefFile);
    w->trackHasDataRef = 1;
  }
  u8 path[256];
  // The path itself is not used; the conversion is tried so that a location without a pathname
  // leaves a log line.
  if (!ZK_FS_OBJ_FSPEC_TO_PATHNAME(&location, path))
    ZK_CORE_MESSAGE(PStr("DFF"), -1, PStr("[QT PARSE]"), location.name, 0, 0);
}

// Finds the file of an alias record (the movie's folder for the last step).
u8 ResolveAlias(DFF_MOV_WALK* w, const u8* record, u32 length, ZK_FSPEC* out) {
  MOVIE_ALIAS alias;
  if (!MOVIE_ALIAS_READ(record, length, &alias)) return 0;
  std::string folder, path;
  // The walk state starts zeroed, so an empty name means that no movie file was given, and the
  // alias is then resolved without a folder. Blanking the name in a copy turns the file's location
  // into that of its folder.
  if (w->movie.name[0]) {
    ZK_FSPEC dir = w->movie;
    dir.name[0] = 0;
    if (!FT_FSSpec_TO_POSIX(&dir, &folder)) folder.clear();
  }
  // A resolved path is not enough: the file must also exist, or the entry counts as not found.
  if (MOVIE_ALIAS_RESOLVE(alias, folder, &path, nullptr) && FT_FSSpec_FROM_POSIX(path.c_str(), out) &&
      ZK_FS_OBJ_EXISTS(out))
    return 1;
  Str255 name{};
  // Str255 keeps its length in the first byte, so a longer name is cut to 255 for the log line.
  name[0] = u8(alias.targetName.size() > 255 ? 255 : alias.targetName.size());
  std::memcpy(name + 1, alias.targetName.data(), name[0]);
  ZK_CORE_MESSAGE(PStr("DFF"), -43, PStr("File could not be found from alias record"), name, 0, 0);
  return 0;
}

void DataReferences(DFF_MOV_WALK* w, const u8* p, u32 n) {
  if (n < 8) return;
  const u32 count = Be32(p + 4);
  const u16 shown = count > 0xFFFF ? 0xFFFF : u16(count);
  // Kept as the maximum over the 'dref' atoms seen, and before the alias test, so it is filled
  // even when references are not resolved.
  if (shown > w->info->largestDrefCount) w->info->largestDrefCount = shown;
  if (!w->resolveAliases) return;
  w->trackHasDataRef = 0;
  // Entries are walked inside the payload: one under 12 bytes or reaching
  // past it ends the list, whatever the count says.
  u32 at = 8;
  // The subtraction can't wrap: at starts at 8 with n at least 8, and each accepted size is at
  // most n - at.
  for (u32 i = 0; i < count && n - at >= 12; ++i) {
    const u32 size = Be32(p + at);
    if (size < 12 || size > n - at) break;
    const u32 type = Be32(p + at + 4);
    const u32 flags = Be32(p + at + 8);
    // Bit 0 marks data that lies in the movie file itself, so such an entry names no other file.
    if (!(flags & 1) && (type == FOURCC("alis") || type == FOURCC("rsrc"))) {
      ZK_FSPEC location;
      FT_INIT_SPEC(&location);
      if (ResolveAlias(w, p + at + 12, size - 12, &location)) AddReferencedFile(w, location);
      else LogDetail(PStr("Could not resolve Datareference"), w->file ? w->file->location.name : nullptr);
    }
    at += size;
  }
}

// Hands a gathered payload to its reader. It may be empty, so each reader checks the length before
// touching a byte. Leaves that describe a track are ignored until a 'tkhd' has come.
void Complete(DFF_MOV_WALK* w) {
  const u8* p = w->collect;
  const u32 n = w->fill;
  DFF_MOVIE_INFO* info = w->info;
  _DEF_DATADESCRIPTION_* d = w->description;
  const bool track = w->trackKind != 0;
  switch (w->type) {
    case FOURCC("mvhd"):
      MovieHeader(w, p, n);
      break;
    case FOURCC("tkhd"):
      TrackHeader(w, p, n);
      break;
    case FOURCC("elst"):
      if (track && n >= 8) w->editCount = u16(Be32(p + 4) > 0xFFFF ? 0xFFFF : Be32(p + 4));
      break;
    case FOURCC("vmhd"):
      if (!track) break;
      w->trackKind = 2;
      if (d) d->flags |= DEF_DD_VIDEO;
      ++info->videoCount;
      // The edit list stands ahead of the media atoms in a track, so editCount already belongs to
      // this one. Each further video track overwrites the value.
      info->lastVideoEdits = w->editCount;
      // The count was raised just before, so the first video track gets 0x10001 and the second
      // 0x10002.
      if (DFF_MOV_TRACK* t = Track(w)) t->systemId = 0x10000u + info->videoCount;
      if (info->videoCount > 1 && !(w->trackFlags & 1)) info->disabledVideo = 1;
      break;
    case FOURCC("smhd"):
      if (!track) break;
      w->trackKind = 3;
      if (d) d->flags |= DEF_DD_AUDIO_DEFAULT;
      ++info->soundCount;
      info->lastSoundEdits = w->editCount;
      if (DFF_MOV_TRACK* t = Track(w)) t->systemId = 0x20000u + info->soundCount;
      break;
    // Text and timecode tracks stay at trackKind 1, so their 'stsd' changes nothing in the
    // description.
    case FOURCC("text"):
      if (!track) break;
      if (d) d->flags |= 1u << 13;
      ++info->textCount;
      if (DFF_MOV_TRACK* t = Track(w)) t->systemId = 0x50000u + info->textCount;
      break;
    case FOURCC("tmcd"):
      if (!track) break;
      if (d) d->flags |= DEF_DD_TIMECODE;
      ++info->timecodeCount;
      if (DFF_MOV_TRACK* t = Track(w)) t->systemId = 0x60001u;
      break;
    case FOURCC("stsd"):
      if (track) SampleDescription(w, p, n);
      break;
    case FOURCC("dref"):
      DataReferences(w, p, n);
      break;
    default:  // 'hdlr': nothing is kept
      break;
  }
}

// The header is complete: what to do with the payload.
void Begin(DFF_MOV_WALK* w) {
  const u32 type = w->type;
  if (type == FOURCC("free") || type == FOURCC("moov")) w->moovOrFreeSeen = 1;
  w->state = 0;
  w->size32 = 0;
  if (IsContainer(type)) return;  // the next byte starts its first child
  // The position is already past the header here. The comparison keeps the unsigned subtraction
  // from wrapping.
  const u64 left = w->position <= w->fileSize ? w->fileSize - w->position : 0;
  if (IsCollected(type, w->payload)) {
    // Refusing this size keeps every gathered payload below the size of the collect buffer, which
    // the copy in the byte loop relies on.
    if (w->payload >= kDFF_MOV_COLLECT) {
      _DFF_LOG(w->file, "[QT PARSE] Buffer to small", -1);
      w->done = 1;
      return;
    }
    w->fill = 0;
    // An empty leaf is finished at once; if it were the last atom, no further byte would come to
    // complete it from the loop.
    if (w->payload == 0) Complete(w);
    else w->state = 9;
    return;
  }
  if (w->payload == 0) return;
  // Offsets never wrap: a skip past the end of the file ends the walk.
  if (w->payload > left) {
    w->done = 1;
    return;
  }
  w->skip = w->payload;
  w->state = 8;
}

}  // namespace

// A state machine whose whole state is in w, so a header or payload cut by the end of one chunk
// goes on with the next. Headers are taken a byte at a time, payloads in runs. Every state but the
// last consumes input or changes state, so the loop ends.
u64 _DFF_MOV_PARSE_LOOP(DFF_MOV_WALK* w, const u8* data, u32 n) {
  u32 i = 0;
  while (i < n && !w->done) {
    const u16 s = w->state;
    if (s < 4) {
      w->size32 = w->size32 << 8 | data[i++];
      ++w->position;
      ++w->state;
    } else if (s < 8) {
      w->type = w->type << 8 | data[i++];
      ++w->position;
      if (++w->state == 8) {
        // A 32-bit size of 1 says that the real size follows the type as 64 bits, so eight more
        // bytes are read before Begin.
        if (w->size32 == 1) {
          w->extended = 0;
          w->state = 0x14;
        } else {
          // The size includes the 8 header bytes: an atom of 108 bytes has a payload of 100.
          w->payload = w->size32 >= 8 ? w->size32 - 8u : w->size32;
          Begin(w);
        }
      }
    } else if (s == 8) {
      const u64 m = w->skip < n - i ? w->skip : n - i;
      i += u32(m);
      w->position += m;
      w->skip -= m;
      if (!w->skip) w->state = 0;
    } else if (s == 9) {
      const u64 want = w->payload - w->fill;
      // Takes what is still wanted or what the chunk has left, whichever is less, so neither
      // buffer is overrun.
      const u32 m = u32(want < n - i ? want : n - i);
      std::memcpy(w->collect + w->fill, data + i, m);
      w->fill += m;
      i += m;
      w->position += m;
      if (w->fill == w->payload) {
        w->state = 0;
        w->size32 = 0;
        Complete(w);
      }
    } else if (s >= 0x14 && s < 0x1c) {
      w->extended = w->extended << 8 | data[i++];
      ++w->position;
      if (++w->state == 0x1c) {
        // An extended size below its own 16 header bytes counts as past the end.
        if (w->extended < 16) {
          w->done = 1;
          break;
        }
        // The size and type take 8 bytes and the extended size another 8.
        w->payload = w->extended - 16;
        Begin(w);
      }
    } else {
      w->done = 1;
    }
  }
  if (w->done || w->state != 8) return 0;
  // The rest of a skipped atom lies beyond this chunk: seek past it.
  const u64 skip = w->skip;
  // If 8048 bytes of a 1000000-byte payload lay in this chunk, the caller is told to seek 991952
  // further. The state is set as if those bytes had been read, so the next chunk must start at the
  // following header.
  w->position += skip;
  w->skip = 0;
  w->state = 0;
  w->size32 = 0;
  return skip;
}

u8 _DFF_MOV_WALK_RUN(const DFF_READ_IO* io, const ZK_FSPEC* movie, u8 resolveAliases, DFF_FILE* file,
                     _DEF_DATADESCRIPTION_* description, DFF_MOVIE_INFO* info) {
  const u64 fileSize = io->size;
  DFF_MOVIE_INFO local{};
  DFF_MOV_WALK w{};
  w.collect = static_cast<u8*>(MEM_NEW_PTR(kDFF_MOV_COLLECT, MEM_FLAG_VALID));
  if (!w.collect) return 0;  // nothing is parsed without it
  // A small file is read in one piece. An empty one gets no buffer, and the walk answers 0.
  const u32 chunk = fileSize < kDFF_MOV_CHUNK ? u32(fileSize) : kDFF_MOV_CHUNK;
  u8* buffer = chunk ? static_cast<u8*>(MEM_NEW_PTR(chunk, MEM_FLAG_VALID)) : nullptr;
  if (!buffer) {
    MEM_DISPOSE_PTR(&w.collect);
    return 0;
  }
  if (movie) FT_FSSpec_COPY(movie, &w.movie);
  w.resolveAliases = resolveAliases;
  w.fileSize = fileSize;
  w.file = file;
  w.description = description;
  // The leaves write to info without testing it, so a local one stands in when the caller wants
  // none.
  w.info = info ? info : &local;
  u64 offset = 0;
  while (offset < fileSize && !w.done) {
    const u64 left = fileSize - offset;
    const u32 n = left < chunk ? u32(left) : chunk;
    // A failed read ends the walk but not the call: what was gathered so far stays and the answer
    // is still 1.
    if (!io->readAt(io->context, offset, buffer, n)) break;
    w.position = offset;
    const u64 skip = _DFF_MOV_PARSE_LOOP(&w, buffer, n);
    offset += n;
    // offset is at most fileSize here, so the subtraction can't wrap, and the test keeps the
    // addition below within the file.
    if (skip > fileSize - offset) break;
    offset += skip;
  }
  // Worked out after the walk because the count comes from 'mvhd' and the sample size from 'stsd':
  // 250 frames of 144000 bytes make 36000000.
  if (description)
    _DFF_DESC_TOTAL_BYTES(description) = _DFF_DESC_SAMPLE_COUNT(description) * description->maxSampleSize;
  // The arrays of the local information end here; those in a caller's info pass to the caller, who
  // frees them.
  if (!info) {
    DFF_MOVIE_INFO* p = &local;
    MEM_DISPOSE_PTR(&p->files);
    MEM_DISPOSE_PTR(&p->tracks);
  }
  MEM_DISPOSE_PTR(&buffer);
  MEM_DISPOSE_PTR(&w.collect);
  return 1;
}

// The two arrays come from the MEM allocator and the struct from new, so each is freed its own
// way. It clears the pointer it is given; callers that pass a copy of movieInfo must reset the
// field themselves.
void DFF_MOVIE_INFO_DISPOSE(DFF_MOVIE_INFO** info) {
  if (!info || !*info) return;
  MEM_DISPOSE_PTR(&(*info)->files);
  MEM_DISPOSE_PTR(&(*info)->tracks);
  delete *info;
  *info = nullptr;
}

namespace {

u8 ReadFile(void* context, u64 pos, void* buf, u32 n) {
  return _DFF_READ_SYNC(static_cast<DFF_FILE*>(context), pos, buf, n);
}

// Reading: the describe opens (flags 0x10 / 0x20) walk the atoms through a
// file object; a playout open reads through a framework movie object.
u8 OpenRead(DFF_FILE* f, u32 flags) {
  if (flags & (DFF_OPEN_ATOM_DESCRIBE | DFF_OPEN_ATOM_FILES)) return DFF_ROW_USE_FILE;
  return _DFF_MOV_PLAY_OPEN(f);
}

u8 Close(DFF_FILE* f, u32 /*flags*/) { return _DFF_MOV_PLAY_CLOSE(f); }

// The walk's answer is not used. The open succeeds if the description has a format or a frame
// count, so a walk that found no usable 'mvhd' does not pass by itself.
u8 Opened(DFF_FILE* f) {
  _DFF_MOV_PARSE(f);
  return f->description.format != 0 || _DFF_DESC_SAMPLE_COUNT(&f->description) != 0;
}

// The movie information lives as long as the file.
u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  // Files being written are handed over whole, before the close handling below.
  if (f->openForWriting) return _DFF_MOV_WRITE_EVENT(f, ev);
  if (ev->event == kZK_FSFILE_EV_CLOSED) {
    auto* info = static_cast<DFF_MOVIE_INFO*>(f->movieInfo);
    DFF_MOVIE_INFO_DISPOSE(&info);
    f->movieInfo = nullptr;
  }
  return 0;
}

}  // namespace

u8 _DFF_MOV_PARSE(DFF_FILE* f) {
  if (!f || !f->fileObject) return 0;
  DFF_MOVIE_INFO* info = nullptr;
  if (f->openFlags & DFF_OPEN_ATOM_FILES) {
    // A repeated parse replaces the old information, so that is freed first. If the new allocation
    // fails, movieInfo is null and the walk still runs with its local one.
    auto* old = static_cast<DFF_MOVIE_INFO*>(f->movieInfo);
    DFF_MOVIE_INFO_DISPOSE(&old);
    info = new (std::nothrow) DFF_MOVIE_INFO{};
    f->movieInfo = info;
  }
  _DEF_DATADESCRIPTION_* d = (f->openFlags & DFF_OPEN_ATOM_DESCRIBE) ? &f->description : nullptr;
  const DFF_READ_IO io{f, ReadFile, _DFF_FILE_SIZE(f)};
  return _DFF_MOV_WALK_RUN(&io, &f->location, !(f->openFlags & DFF_OPEN_NO_ALIASES), f, d, info);
}

// One row serves three uses: describing through Opened and the walk, playout through the
// _DFF_MOV_PLAY functions, and writing through the _DFF_MOV_WRITE ones.
const DFF_KIND_ROW gDFF_ROW_MOOV = {
    .code = kMooV,
    .flags = DFF_ROW_READS,
    .openRead = OpenRead,
    .opened = Opened,
    .read = _DFF_MOV_PLAY_READ,
    .fileEvent = FileEvent,
    .create = _DFF_MOV_WRITE_CREATE,
    .header = _DFF_MOV_WRITE_HEADER,
    .issue = _DFF_MOV_WRITE_ISSUE,
    .close = Close};
