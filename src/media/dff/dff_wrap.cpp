// Wrapper sets: a recording written as separate essence files (video, a
// second video data file, one AIFF per audio track or stereo pair,
// timecode, captions) and a reference movie whose tracks point into them,
// built from the essence writes as they complete.
//
// The owner sees one file; each of its jobs is routed to the essence files
// it concerns and ends once, after the last of their writes, with the first
// failure among them (a job no essence file takes ends at once). The
// reference movie is stored once every essence file holds data, and at
// close. Essence files and the movie object name the set by cookies, so a
// late message after the set has gone finds nothing.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "core/timers/timers.h"
#include "media/dff/dff_internal.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing_media.h"

namespace {

enum : u16 { kOpening = 1, kReady = 2, kClosed = 3, kFailed = 0 };
enum : u8 { kVideo = 1, kTimecode = 2, kAudio = 3, kCaptions = 4 };
constexpr u32 kMaxEntries = 20;

struct Wrapper;

struct Entry {
  Wrapper* wrapper = nullptr;
  DFF_FILE* file = nullptr;
  ZK_QT_MEDIA_TRACK* track = nullptr;
  u8 opened = 0, failed = 0, hasData = 0, closed = 0;
  u8 role = 0;
  ZK_FSPEC location{};
  u32 writes = 0;
  u64 dataStart = 0;
  OSTYPE kind = 0;
  u32 mask = 0;
  u16 audioTrack = 0;
  u16 stream = 0;  // 0 the main video, 1 the second data file
  u8 trackInit = 0, frozen = 0;
  u8 single = 0;  // the one timecode sample is on its way
  ZK_COOKIE cookie = 0;
};

// A wrapper job on its way through the essence files.
struct Pending {
  u32 remaining = 0;
  i32 status = 0;
  u8 sample[12] = {};  // a timecode or caption sample written for the job
};

struct Wrapper {
  Entry entries[kMaxEntries];
  u16 count = 0;
  u16 state = kOpening;
  u16 opened = 0, failed = 0;
  u8 someData = 0, mayStore = 0, presetWritten = 0, abandoned = 0, closing = 0;
  // While it records the reference movie is stored again each second (one
  // save at a time), so that a process killed mid-recording leaves a movie
  // short of at most its last second.
  u8 storing = 0;
  TICK_DEADLINE nextStore = 0;
  u32 preRoll = 0;
  DFF_FILE* file = nullptr;  // null once the set was abandoned
  u32 options = 0;
  ZK_QT_THING* movie = nullptr;
  ZK_COOKIE cookie = 0;
  std::map<DFF_IOJOB*, Pending> pending;
  std::vector<DFF_IOJOB*> waiting;  // jobs taken before the movie was ready
};

Wrapper* WrapperOf(u32 cookie) { return static_cast<Wrapper*>(ZK_ASYNC_FIND_COOKIE(cookie)); }
Entry* EntryOf(u32 cookie) { return static_cast<Entry*>(ZK_ASYNC_FIND_COOKIE(cookie)); }

void Free(Wrapper* w) {
  for (u16 i = 0; i < w->count; ++i)
    if (w->entries[i].cookie) ZK_ASYNC_UNREGISTER_COOKIE(w->entries[i].cookie);
  if (w->cookie) ZK_ASYNC_UNREGISTER_COOKIE(w->cookie);
  delete w;
}

bool AllClosed(const Wrapper* w) {
  for (u16 i = 0; i < w->count; ++i)
    if (w->entries[i].file && !w->entries[i].closed) return false;
  return true;
}

u32 TimeMode(const DFF_FILE* f) { return QT_TIMEBASE_TIMEMODE(u16(f->timeFormat)); }

// The end of a wrapper job: what the set's own write completion does.
void EndJob(Wrapper* w, DFF_IOJOB* job, i32 status, u64 bytes) {
  w->pending.erase(job);
  DFF_FILE* f = w->file;
  if (!f) return;
  if (!status && bytes) {
    ZK_ASYNC_CRITSECT_ENTER(f->critSect);
    f->hasData = 1;
    ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
    if (!f->firstDataReported) {
      f->firstDataReported = 1;
      _DFF_SEND(f, DFF_MSG_FIRST_DATA);
    }
  }
  DFF_IOJOB_DONE(f, job, status, 1);
}

void StoreIfDue(Wrapper* w) {
  if (w->movie && w->mayStore && ZK_QT_STORE(w->movie, (w->options & (1u << 19)) ? 1 : 0, nullptr)) {
    w->storing = 1;
    w->nextStore = TIMEOUT_MARK(0, 1);
  }
}

// The store of each second while samples come in.
void StoreEachSecond(Wrapper* w) {
  if (w->storing || w->closing || !w->mayStore || (w->nextStore && !TIMEOUT_IS_EXPIRED(w->nextStore))) return;
  StoreIfDue(w);
}

// The set's end: the wrapper file reports closed and goes, then the record.
void End(Wrapper* w) {
  DFF_FILE* f = w->file;
  w->file = nullptr;
  if (f) {
    f->wrapper = nullptr;
    _DFF_SEND(f, DFF_MSG_CLOSED);
    _DFF_DISPOSE(f);
  }
  Free(w);
}

// Once no essence file is open: the movie stored when anything was
// written, then disposed (its end ends the set); without a movie the set
// ends here.
void CloseCheck(Wrapper* w) {
  if (!AllClosed(w)) return;
  if (w->abandoned) {
    Free(w);
    return;
  }
  if (w->state == kClosed) return;
  w->state = kClosed;
  if (w->movie) {
    if (w->someData) ZK_QT_STORE(w->movie, (w->options & (1u << 19)) ? 33 : 32, nullptr);
    ZK_QT_THING* m = w->movie;
    ZK_QT_DISPOSE(&m, 1);  // message 2 when it has ended
    return;
  }
  End(w);
}

void InitTrack(Wrapper* w, Entry* e, const _DEF_DATADESCRIPTION_* d) {
  if (e->trackInit || !w->movie || !e->track) return;
  e->trackInit = 1;
  // Timecode and captions without a description of their own: the time mode's.
  _DEF_DATADESCRIPTION_ own{};
  if (!d && (e->role == kTimecode || e->role == kCaptions)) {
    own.size = DEF_DATADESCRIPTION_SIZE;
    own.kind = e->role == kTimecode ? DEF_KIND_TIME : DEF_KIND_TEXT;
    own.format = e->role == kTimecode ? FOURCC("dftc") : FOURCC("dfcc");
    own.timeMode = TimeMode(w->file);
    d = &own;
  }
  if (e->file) e->dataStart = e->file->dataStart;
  ZK_QT_SET_PROPERTY(w->movie, 7, nullptr, TimeMode(w->file), 0);
  ZK_QT_TRACK_MEDIA_SETUP(w->movie, e->track, d, nullptr, e->stream == 1 ? 1 : 0);
}

u32 EssenceHook(DFF_FILE* file, u32 message, uintptr_t, u32 p3, u32, uintptr_t p5, i32 status, MEM_OBJ*, u32 cookie,
                const MEDIA_FRAME_METADATA*, u32 jobCookie);

void Route(Wrapper* w, DFF_IOJOB* job);

u32 MovieHook(ZK_QT_THING* t, u32 message, u32, i32 result, void*, u32, u32 cookie) {
  Wrapper* w = WrapperOf(cookie);
  if (!w || w->movie != t) return 0;
  DFF_FILE* f = w->file;
  switch (message) {
    case 1: {  // ready
      if (!f || w->state != kOpening) break;
      ZK_QT_SET_PROPERTY(t, 7, nullptr, TimeMode(f), 0);
      for (u16 i = 0; i < w->count; ++i) {
        Entry& e = w->entries[i];
        const u16 kind = e.role == kAudio      ? ZK_QT_MEDIA_SOUND
                         : e.role == kTimecode ? ZK_QT_MEDIA_TIMECODE
                         : e.role == kVideo    ? ZK_QT_MEDIA_VIDEO
                                               : ZK_QT_MEDIA_CAPTIONS;
        e.track = ZK_QT_TRACK_MEDIA_ADD(t, kind, &e.location);
      }
      w->state = kReady;
      _DFF_SEND(f, DFF_MSG_OPENED);
      std::vector<DFF_IOJOB*> jobs;
      jobs.swap(w->waiting);
      for (DFF_IOJOB* job : jobs) Route(w, job);
      break;
    }
    case 3:  // stored
      w->storing = 0;
      if (f && result == 0) {
        f->bytesWritten = std::max<u64>(f->bytesWritten, 1);
        f->hasData = 1;
        f->headerExists = 1;
        _DFF_SEND(f, DFF_MSG_HEADER);
      }
      break;
    case 2:  // disposed
      w->movie = nullptr;
      End(w);
      break;
    default:
      break;
  }
  return 0;
}

u32 EssenceHook(DFF_FILE* file, u32 message, uintptr_t, u32 p3, u32, uintptr_t p5, i32 status, MEM_OBJ*, u32 cookie,
                const MEDIA_FRAME_METADATA*, u32 jobCookie) {
  Entry* e = EntryOf(cookie);
  if (!e) return 0;
  Wrapper* w = e->wrapper;
  DFF_FILE* f = w->file;
  switch (message) {
    case DFF_MSG_ABOUT_TO_OPEN:
      if (f) {
        DFF_SET_PROPERTY(file, FOURCC("prer"), &f->preRoll);
        const u16 tims = u16(f->timeFormat);
        DFF_SET_PROPERTY(file, FOURCC("tims"), &tims);
      }
      return 0;
    case DFF_MSG_OPENED:
    case DFF_MSG_OPEN_FAILED:
      if (message == DFF_MSG_OPENED) {
        e->opened = 1;
        ++w->opened;
        if (e->role == kAudio) DFF_SET_PROPERTY(file, FOURCC("Amsk"), &e->mask);
      } else {
        e->failed = 1;
        ++w->failed;
      }
      if (w->state == kOpening && !w->abandoned && w->opened + w->failed == w->count) {
        if (!w->failed && f) w->movie = ZK_QT_CREATE(0, &f->location, MovieHook, w->cookie);
        if (w->failed || !w->movie) {
          w->state = kFailed;
          if (f) _DFF_SEND(f, DFF_MSG_OPEN_FAILED, 0, 0, 0, 0, -1);
        }
      }
      return 0;
    case DFF_MSG_WRITTEN: {
      auto* job = jobCookie ? static_cast<DFF_IOJOB*>(ZK_ASYNC_FIND_COOKIE(jobCookie)) : nullptr;
      if (!job || !f) return 0;
      InitTrack(w, e, job->hasDescription ? &job->description
                      : (e->role == kVideo || e->role == kAudio) && f->descriptionSet ? &f->description
                                                                                      : nullptr);
      if (!e->track || e->frozen) return 0;
      if (e->role == kTimecode && (w->options & 0x100)) e->frozen = 1;
      u64 at = 0;
      if (p5) std::memcpy(&at, reinterpret_cast<const void*>(p5), 8);
      const u32 count = e->role == kAudio ? u32(job->sampleCount) : u32(std::max<u64>(job->sampleCount, 1));
      ZK_QT_TRACK_MEDIA_APPEND_GENERIC_SAMPLES(w->movie, e->track, at, p3, count,
                                               job->hasMetadata ? &job->metadata : nullptr);
      StoreEachSecond(w);
      return 0;
    }
    case DFF_MSG_FIRST_DATA: {
      e->hasData = 1;
      w->someData = 1;
      bool all = true;
      for (u16 i = 0; i < w->count; ++i) all = all && w->entries[i].hasData;
      if (all && !w->mayStore) {
        w->mayStore = 1;
        if (f) _DFF_WRITE_HEADER(f);
      }
      return 0;
    }
    case DFF_MSG_JOB_DONE: {
      ++e->writes;
      auto* job = jobCookie ? static_cast<DFF_IOJOB*>(ZK_ASYNC_FIND_COOKIE(jobCookie)) : nullptr;
      auto it = job ? w->pending.find(job) : w->pending.end();
      if (it == w->pending.end()) return 0;
      Pending& p = it->second;
      if (status && !p.status) p.status = status;
      if (--p.remaining == 0) EndJob(w, job, p.status, job->size);
      return 0;
    }
    case DFF_MSG_CLOSED:
      e->closed = 1;
      e->file = nullptr;
      CloseCheck(w);
      return 0;
    default:
      return 0;
  }
}

// One essence write of a wrapper job; counts it when queued.
void Write(Wrapper* w, Entry& e, DFF_IOJOB* job, Pending& p, const void* data, u64 size, MEM_OBJ* buffer,
           u16 kind) {
  if (!e.file) return;
  // Sound for tracks outside the file's mask is not the file's.
  if (kind == DFF_JOB_AUDIO && job->trackMask && !(job->trackMask & e.mask)) return;
  if (!DFF_WRITE_SAMPLES(e.file, job->sampleCount, data, size, buffer, job->hasDescription ? &job->description : nullptr,
                         job->trackMask, job->sampleFlags, job->hasMetadata ? &job->metadata : nullptr, 0,
                         job->cookie, kind))
    return;
  ++p.remaining;
  (void)w;
}

// The timecode preset as the first timecode sample, once.
void PresetCheck(Wrapper* w) {
  DFF_FILE* f = w->file;
  if (!(w->options & 0x100) || w->presetWritten || !f) return;
  u64 preset = 0;
  std::memcpy(&preset, f->presetTc, 8);
  if (!preset) return;
  const u32 mode = TimeMode(f);
  MEDIA_FRAME_METADATA md{};
  md.timecode.source = FOURCC("real");
  md.timecode.timeFormat = u16(mode);
  const bool drop = mode == 3 || mode == 5 || mode == 9;
  md.timecode.flags = drop ? 1 : 0;
  // 'prtc' is a framework time: its time of day first.
  SMPTERec at;
  std::memcpy(&at, f->presetTc, sizeof at);
  md.timecode.hours = u16(SMPTE_HOURS(at));
  md.timecode.minutes = u16(SMPTE_MINUTES(at));
  md.timecode.seconds = u16(SMPTE_SECONDS(at));
  md.timecode.frames = u16(SMPTE_FRAMES(at));
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.kind = DEF_KIND_TIME;
  d.format = FOURCC("dftc");
  d.flags = DEF_DD_TIMECODE | (drop ? (1u << 28) : 0u);
  d.timeMode = mode;
  w->presetWritten = DFF_WRITE_TC_SAMPLES(f, &md.timecode, sizeof md.timecode, 1, nullptr, 0, &d, &md, 0);
}

Entry* FirstOf(Wrapper* w, u8 role) {
  for (u16 i = 0; i < w->count; ++i)
    if (w->entries[i].role == role) return &w->entries[i];
  return nullptr;
}

void Route(Wrapper* w, DFF_IOJOB* job) {
  Pending& p = w->pending[job];
  p.remaining = 1;  // held while the writes are queued
  i32 done = -1;    // how a job no essence file takes ends (sound: 0)
  if (job->kind == DFF_JOB_AUDIO) done = 0;
  switch (job->kind) {
    case DFF_JOB_VIDEO:
      for (u16 i = 0; i < w->count; ++i) {
        Entry& e = w->entries[i];
        if (e.role == kVideo && e.stream == job->sampleFlags) {
          Write(w, e, job, p, job->data, job->size, job->buffer, DFF_JOB_VIDEO);
          break;
        }
      }
      break;
    case DFF_JOB_AUDIO:
      for (u16 i = 0; i < w->count; ++i)
        if (w->entries[i].role == kAudio) Write(w, w->entries[i], job, p, job->data, job->size, job->buffer, DFF_JOB_AUDIO);
      break;
    case DFF_JOB_TIMECODE:
      if (Entry* e = FirstOf(w, kTimecode); e && job->size >= sizeof(MEDIA_TIMECODE_SAMPLE)) {
        InitTrack(w, e, job->hasDescription ? &job->description : nullptr);
        MEDIA_TIMECODE_SAMPLE tc;
        std::memcpy(&tc, job->data, sizeof tc);
        // Kept as a single sample: the first one (the preset when there is
        // one) is the movie's; later ones would overwrite the bytes it
        // points at, so they end unwritten.
        const bool single = w->options & 0x100;
        if (single && e->single) {
          done = 0;  // ends below, with 0
        } else if (e->track && ZK_QT_TRACK_MEDIA_CONVERT_TC_SAMPLES(0, e->track, &tc, p.sample)) {
          if (single && e->file) DFF_CONTROL(e->file, DFF_CONTROL_TO_DATA_START, 0, 0, 0);
          e->single = single;
          Write(w, *e, job, p, p.sample, 4, nullptr, DFF_JOB_TIMECODE);
        }
      }
      break;
    case DFF_JOB_CAPTIONS:
      if (Entry* e = FirstOf(w, kCaptions); e && job->hasMetadata) {
        const u8 bytes[4] = {job->metadata.caption.field1[0], job->metadata.caption.field1[1],
                             job->metadata.caption.field2[0], job->metadata.caption.field2[1]};
        ZK_QT_TRACK_MEDIA_CONVERT_CC_SAMPLES(0, 0, bytes, p.sample);
        Write(w, *e, job, p, p.sample, 12, nullptr, DFF_JOB_CAPTIONS);
      }
      break;
    default:
      break;
  }
  const bool unmatched = p.remaining == 1;
  if (job->kind == DFF_JOB_VIDEO || job->kind == DFF_JOB_AUDIO) PresetCheck(w);
  // A job no essence file took ends at once: sound skipped by every mask
  // with 0, anything else with -1.
  if (unmatched) {
    EndJob(w, job, done, 0);
    return;
  }
  if (--w->pending[job].remaining == 0) EndJob(w, job, w->pending[job].status, job->size);
}

// ---- The row ----

std::string Name(const ZK_FSPEC& s) { return std::string(reinterpret_cast<const char*>(s.name + 1), s.name[0]); }

bool AddEntry(Wrapper* w, const std::string& folder, const std::string& base, u8 role, OSTYPE kind, u32 mask,
              u16 audioTrack, u16 stream) {
  if (w->count >= kMaxEntries) return false;
  const DEF_FILEFORMAT* row = DEF_FILEFORMATS_FIND_CODE(kind);
  const std::string ext = row ? std::string(reinterpret_cast<const char*>(row->ext.s + 1), row->ext.s[0]) : "";
  // The extension is appended to the base name: replacing a dot-part would
  // give "show.ep1" and "show.ep2" the same essence names.
  std::string name = base + (audioTrack ? std::to_string(audioTrack) : "") + (stream ? "p" : "");
  if (!ext.empty()) name += "." + ext;
  Entry& e = w->entries[w->count];
  e.wrapper = w;
  e.role = role;
  e.kind = kind;
  e.mask = mask;
  e.audioTrack = audioTrack;
  e.stream = stream;
  if (name.size() > 255 || !FT_FSSpec_FROM_POSIX((folder + "/" + name).c_str(), &e.location)) return false;
  for (u16 i = 0; i < w->count; ++i)
    if (Name(w->entries[i].location) == Name(e.location)) return false;
  ++w->count;
  return true;
}

u8 Create(DFF_FILE* f, u32 flags) {
  auto* w = new (std::nothrow) Wrapper;
  if (!w) return 0;
  w->cookie = ZK_ASYNC_REGISTER_COOKIE(w);
  w->file = f;
  w->options = f->kind & 0x00FFFFFFu;
  w->preRoll = f->preRoll;
  f->wrapper = w;
  f->isWrapper = 1;
  std::string path;
  if (!w->cookie || !FT_FSSpec_TO_POSIX(&f->location, &path)) {
    Free(w);
    f->wrapper = nullptr;
    return 0;
  }
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  const u32 o = w->options;
  if (o & 0x60) {
    folder += (o & 0x20) ? "/media.dir" : "/Media";
    ::mkdir(folder.c_str(), 0755);
  }
  const u32 videoKind = o & 0xF000;
  const OSTYPE video = videoKind == 0x1000   ? FOURCC("mpg ")
                       : videoKind == 0x2000 ? FOURCC("DATA")
                       : videoKind == 0x3000 ? FOURCC("2yuv")
                                             : FOURCC("dvc!");
  bool ok = true;
  if (videoKind != 0xF000) ok = AddEntry(w, folder, base, kVideo, video, 0, 0, 0);
  if (ok && (o & 0x80) && videoKind != 0xF000) ok = AddEntry(w, folder, base, kVideo, FOURCC("DATA"), 0, 0, 1);
  const bool pairs = o & 0x10;
  const u32 tracks = pairs ? (o & 0xF) / 2 : (o & 0xF);
  u32 mask = pairs ? 3 : 1;
  for (u32 n = 1; ok && n <= tracks; ++n, mask <<= pairs ? 2 : 1)
    ok = AddEntry(w, folder, base, kAudio, FOURCC("AIFF"), mask, u16(n), 0);
  if (ok && (o & 0x100100)) ok = AddEntry(w, folder, base, kTimecode, FOURCC(".qtc"), 0, 0, 0);
  if (ok && (o & 0x40000)) ok = AddEntry(w, folder, base, kCaptions, FOURCC(".cc "), 0, 0, 0);
  if (!ok || !w->count) {
    f->wrapper = nullptr;
    Free(w);
    return 0;
  }
  for (u16 i = 0; i < w->count; ++i) {
    Entry& e = w->entries[i];
    e.cookie = ZK_ASYNC_REGISTER_COOKIE(&e);
    e.file = e.cookie ? DFF_NEW(&e.location, e.kind, 0, EssenceHook, e.cookie) : nullptr;
    if (!e.file) {
      e.failed = 1;
      ++w->failed;
    }
  }
  if (w->failed && w->opened + w->failed == w->count) w->state = kFailed;
  if (flags & DFF_OPEN_SYNC) {
    const u32 deadline = TIMEOUT_MARK(0, 30);
    while (w->state == kOpening && !TIMEOUT_IS_EXPIRED(deadline)) ZK_CORE_YIELD_TO_ME();
    if (w->state != kReady) {
      // The essence files may still report: the record goes once all closed.
      w->abandoned = 1;
      w->file = nullptr;
      f->wrapper = nullptr;
      if (w->movie) {
        ZK_QT_THING* m = w->movie;
        w->movie = nullptr;
        ZK_QT_DISPOSE(&m, 0);
      }
      for (u16 i = 0; i < w->count; ++i)
        if (DFF_FILE* e = w->entries[i].file) DFF_CLOSE(&e, DFF_CLOSE_NOW);
      CloseCheck(w);
      return 0;
    }
  }
  return 1;
}

u8 Issue(DFF_FILE* f, DFF_IOJOB* job) {
  auto* w = static_cast<Wrapper*>(f->wrapper);
  if (!w || w->closing || w->state == kFailed || w->state == kClosed) return 0;
  // The essence writes name the job by its cookie (their job user word).
  job->cookie = ZK_ASYNC_REGISTER_COOKIE(job);
  if (!job->cookie) return 0;
  if (w->state != kReady) w->waiting.push_back(job);
  else Route(w, job);
  return 1;
}

void Header(DFF_FILE* f) {
  if (auto* w = static_cast<Wrapper*>(f->wrapper)) StoreIfDue(w);
}

u8 SetProperty(DFF_FILE* f, OSTYPE code, const void* value, u8* answer) {
  if (code != FOURCC("prtc")) return 0;
  std::memcpy(f->presetTc, value, 8);
  if (auto* w = static_cast<Wrapper*>(f->wrapper)) w->presetWritten = 0;
  *answer = 1;
  return 1;
}

u8 Control(DFF_FILE*, u32) { return 1; }

u8 Close(DFF_FILE* f, u32 flags) {
  auto* w = static_cast<Wrapper*>(f->wrapper);
  if (!w) {
    // Nothing of the set is left: the file ends at once.
    _DFF_SEND(f, DFF_MSG_CLOSED);
    _DFF_DISPOSE(f);
    return 1;
  }
  // Jobs still waiting for the movie are never written.
  w->closing = 1;
  std::vector<DFF_IOJOB*> jobs;
  jobs.swap(w->waiting);
  for (DFF_IOJOB* job : jobs) EndJob(w, job, -1, 0);
  // Close flag 0x2 closes the essence files as well: each ends its header.
  for (u16 i = 0; i < w->count; ++i)
    if (DFF_FILE* e = w->entries[i].file) DFF_CLOSE(&e, flags);
  CloseCheck(w);
  return 1;
}

}  // namespace

const DFF_KIND_ROW gDFF_ROW_WRAPPER = {.code = DEF_FILEFORMAT_WRAPPED,
                                       .mask = 0xFF000000u,
                                       .create = Create,
                                       .header = Header,
                                       .issue = Issue,
                                       .setProperty = SetProperty,
                                       .control = Control,
                                       .close = Close};
