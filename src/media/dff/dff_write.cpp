// The write queue: queueing jobs from any thread, issuing them to the file
// object in queue order, ending them, and the write completions.
#include <cstring>

#include "core/timers/timers.h"
#include "core/vol/vol.h"
#include "media/dff/dff_internal.h"

namespace {

class Section {
 public:
  explicit Section(ZK_CRITSECT cs) : cs_(cs) { ZK_ASYNC_CRITSECT_ENTER(cs_); }
  ~Section() { ZK_ASYNC_CRITSECT_LEAVE(cs_); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  ZK_CRITSECT cs_;
};

void LinkIssued(DFF_FILE* f, DFF_IOJOB* job) {
  job->issuedPrev = nullptr;
  job->issuedNext = nullptr;
  if (!f->issued) {
    f->issued = job;
    job->issuedPrev = job;  // the head's previous is the tail
    return;
  }
  DFF_IOJOB* tail = f->issued->issuedPrev;
  tail->issuedNext = job;
  job->issuedPrev = tail;
  f->issued->issuedPrev = job;
}

void UnlinkIssued(DFF_FILE* f, DFF_IOJOB* job) {
  if (!job->issuedPrev) return;  // not issued
  if (f->issued == job) {
    f->issued = job->issuedNext;
    if (f->issued) f->issued->issuedPrev = job->issuedPrev;
  } else {
    job->issuedPrev->issuedNext = job->issuedNext;
    if (job->issuedNext) job->issuedNext->issuedPrev = job->issuedPrev;
    else f->issued->issuedPrev = job->issuedPrev;
  }
  job->issuedPrev = job->issuedNext = nullptr;
}

// Lets go of a job that will never complete: its buffer, its cookie, the job.
void FreeJob(DFF_IOJOB* job) {
  MEM_OBJ_RELEASE(&job->buffer);
  if (job->cookie) ZK_ASYNC_UNREGISTER_COOKIE(job->cookie);
  job->cookie = 0;
  MEM_OBJ* obj = MEM_OBJ_GET_OBJ(job);
  MEM_OBJ_RELEASE(&obj);
}

enum class Issue { kNone, kIssued, kFailed };

// Takes the oldest queued job and hands it to the file object (or the row),
// all under the section, so that jobs queued from several threads reach the
// file object in queue order, each at its own position.
Issue IssueOne(DFF_FILE* f, DFF_IOJOB** failed) {
  Section section(f->critSect);
  if (f->descriptionSet && !f->headerExists) _DFF_WRITE_HEADER(f);
  // A file object that has not opened yet gets its jobs once it has (an
  // appended file's end is known only then).
  if (f->fileObject && !f->fileOpened) return Issue::kNone;
  MEM_OBJ_POOL_CURSOR cursor;
  MEM_OBJ* obj = nullptr;
  auto* job = static_cast<DFF_IOJOB*>(MEM_OBJ_POOL_WALK_FIRST(&f->writePool, &cursor, &obj, nullptr));
  if (!job) return Issue::kNone;
  MEM_OBJ_UNPOOL(obj);
  if (f->row && f->row->issue) {
    if (f->row->issue(f, job)) return Issue::kIssued;
    *failed = job;
    return Issue::kFailed;
  }
  if (job->kind == DFF_JOB_AUDIO) f->audioBlocks += f->description.samplesPerFrame;
  _DFF_DESC_SAMPLE_COUNT(&f->description) += job->sampleCount;
  if (f->writePosition != 0) f->hasData = 1;
  const u64 at = f->writePosition;
  f->writePosition += job->size;
  if (f->writePosition > f->dataEnd) f->dataEnd = f->writePosition;
  if (_DFF_IOJOB_WRITE(f, job, at)) return Issue::kIssued;
  *failed = job;
  return Issue::kFailed;
}

void HeaderDue(DFF_FILE* f) {
  f->headerDeadline = TIMEOUT_MARK(0, f->headerInterval);
  if (!f->headerDeadline) f->headerDeadline = 1;  // 0 means not armed
}

}  // namespace

u8 DFF_WRITE_SAMPLES(DFF_FILE* f, u64 sampleCount, const void* data, u64 size, MEM_OBJ* buffer,
                     const _DEF_DATADESCRIPTION_* description, u32 trackMask, u16 sampleFlags,
                     const MEDIA_FRAME_METADATA* metadata, u32 userA, u32 userB, u16 kind) {
  if (!f || size == 0) return 0;
  if (kind == DFF_JOB_AUDIO && trackMask && !(trackMask & f->audioMask)) return 1;
  if (!data && buffer) data = MEM_OBJ_GET_BASE(buffer);
  {
    Section section(f->critSect);
    if (description && !f->isWrapper && !f->descriptionSet) {
      std::memcpy(&f->description, description, sizeof f->description);
      f->descriptionSet = 1;
    }
    MEM_OBJ* obj = MEM_OBJ_NEW(&f->writePool, sizeof(DFF_IOJOB), MEM_OBJ_FLAG_UNRETAINED);
    if (!obj) return 0;
    auto* job = static_cast<DFF_IOJOB*>(MEM_OBJ_GET_BASE(obj));
    std::memset(job, 0, sizeof *job);  // a reused job keeps its old bytes
    if (metadata) {
      std::memcpy(&job->metadata, metadata, sizeof job->metadata);
      job->hasMetadata = 1;
    }
    if (description) {
      std::memcpy(&job->description, description, sizeof job->description);
      job->hasDescription = 1;
    }
    job->userA = userA;
    job->size = size;
    job->buffer = buffer;
    job->trackMask = trackMask;
    job->sampleFlags = sampleFlags;
    job->userB = userB;
    job->data = data;
    job->kind = kind;
    // A caption sample is the caption record of its own metadata.
    if (kind == DFF_JOB_CAPTIONS && size == 8 && metadata) job->data = &job->metadata.caption;
    // Video has no channels or sample bits: the count is left as given.
    if (description && sampleCount == 0) {
      const u32 channels = description->channels, bytes = description->bitsPerSample / 8u;
      if (channels && bytes) sampleCount = size / channels / bytes;
    }
    job->sampleCount = sampleCount;
    if (buffer) MEM_OBJ_RETAIN(buffer);
    MEM_OBJ_RETAIN(obj);  // queued at the end of the in-use list
  }
  DFF_IOJOB_NEXT(f);
  return 1;
}

u8 DFF_WRITE_VIDEO_SAMPLES(DFF_FILE* f, u32, u32, u64 sampleCount, const void* data, u64 size, MEM_OBJ* buffer,
                           const _DEF_DATADESCRIPTION_* description, u16 sampleFlags,
                           const MEDIA_FRAME_METADATA* metadata, u32 userB) {
  return DFF_WRITE_SAMPLES(f, sampleCount, data, size, buffer, description, 0, sampleFlags, metadata, 0, userB,
                           DFF_JOB_VIDEO);
}

u8 DFF_WRITE_AUDIO_SAMPLES(DFF_FILE* f, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                           u32 trackMask, const _DEF_DATADESCRIPTION_* description,
                           const MEDIA_FRAME_METADATA* metadata, u32 userB) {
  return DFF_WRITE_SAMPLES(f, sampleCount, data, size, buffer, description, trackMask, 0, metadata, 0, userB,
                           DFF_JOB_AUDIO);
}

u8 DFF_WRITE_TC_SAMPLES(DFF_FILE* f, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                        u32 trackMask, const _DEF_DATADESCRIPTION_* description, const MEDIA_FRAME_METADATA* metadata,
                        u32 userB) {
  return DFF_WRITE_SAMPLES(f, sampleCount, data, size, buffer, description, trackMask, 0, metadata, 0, userB,
                           DFF_JOB_TIMECODE);
}

u8 DFF_WRITE_CC_SAMPLES(DFF_FILE* f, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                        u32 trackMask, const _DEF_DATADESCRIPTION_* description, const MEDIA_FRAME_METADATA* metadata,
                        u32 userB) {
  return DFF_WRITE_SAMPLES(f, sampleCount, data, size, buffer, description, trackMask, 0, metadata, 0, userB,
                           DFF_JOB_CAPTIONS);
}

u8 _DFF_IOJOB_WRITE(DFF_FILE* f, DFF_IOJOB* job, u64 at) {
  job->cookie = ZK_ASYNC_REGISTER_COOKIE(job);
  LinkIssued(f, job);
  return job->cookie && f->fileObject &&
         ZK_FS_FILE_WRITE(f->fileObject, job->data, job->size, at, ZK_FSFILE_ASYNC | ZK_FSFILE_AT_POSITION,
                          job->cookie);
}

void DFF_IOJOB_NEXT(DFF_FILE* f) {
  if (!f) return;
  for (;;) {
    DFF_IOJOB* failed = nullptr;
    const Issue r = IssueOne(f, &failed);
    if (r == Issue::kNone) return;
    if (r == Issue::kFailed) DFF_IOJOB_DONE(f, failed, -1, 0);
  }
}

void DFF_IOJOB_DONE(DFF_FILE* f, DFF_IOJOB* job, i32 status, u8 next) {
  if (!f || !job) return;
  _DFF_SEND(f, DFF_MSG_JOB_DONE, uintptr_t(job->data), u32(job->size), u32(job->size >> 32), 0, status, nullptr,
            job->hasMetadata ? &job->metadata : nullptr, job->userB);
  {
    Section section(f->critSect);
    UnlinkIssued(f, job);
    if (job->cookie) ZK_ASYNC_UNREGISTER_COOKIE(job->cookie);
    job->cookie = 0;
    MEM_OBJ_RELEASE(&job->buffer);
    MEM_OBJ* obj = MEM_OBJ_GET_OBJ(job);
    MEM_OBJ_POOL(obj, &f->writePool);
    MEM_OBJ_RELEASE(&obj);  // back to the free list
  }
  if (next) DFF_IOJOB_NEXT(f);
}

void _DFF_IOJOB_ORPHAN(u32 cookie) {
  if (cookie == 0 || cookie == kDFF_HEADER_WRITE) return;
  if (auto* job = static_cast<DFF_IOJOB*>(ZK_ASYNC_FIND_COOKIE(cookie))) FreeJob(job);
}

void _DFF_IOJOB_DROP_ALL(DFF_FILE* f) {
  if (!f->critSect) return;
  Section section(f->critSect);
  while (DFF_IOJOB* job = f->issued) {
    UnlinkIssued(f, job);
    FreeJob(job);
  }
  MEM_OBJ_POOL_CURSOR cursor;
  MEM_OBJ* obj = nullptr;
  while (auto* job = static_cast<DFF_IOJOB*>(MEM_OBJ_POOL_WALK_FIRST(&f->writePool, &cursor, &obj, nullptr))) {
    MEM_OBJ_RELEASE(&job->buffer);
    MEM_OBJ_RELEASE(&obj);
  }
}

void _DFF_WRITE_HEADER(DFF_FILE* f) {
  Section section(f->critSect);
  if (f->row && f->row->header) {
    f->row->header(f);
  } else {
    f->headerExists = 1;
    _DFF_SEND(f, DFF_MSG_HEADER);
  }
}

void _DFF_WRITE_EVENT(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  switch (ev->event) {
    case kZK_FSFILE_EV_OPEN_WORKER: {
      // On the worker, right after the open: the kind's Mac type and creator.
      ZK_FSPEC location = f->location;
      DEF_FILEFORMATS_CONFORM(f->kind, &location, 0);
      break;
    }
    case kZK_FSFILE_EV_OPENED: {
      const u64 size = _DFF_FILE_SIZE(f);
      {
        Section section(f->critSect);
        f->openSize = size;
        // An appended file continues at its end; a new one is empty, and a
        // header written before the open completed stays in front.
        if (f->openFlags & DFF_OPEN_APPEND) f->writePosition = f->dataEnd = size;
        f->fileOpened = 1;
      }
      _DFF_SEND(f, DFF_MSG_OPENED);
      DFF_IOJOB_NEXT(f);
      break;
    }
    case kZK_FSFILE_EV_OPEN_FAILED:
      f->fileObject = nullptr;  // the file object ends by itself
      _DFF_SEND(f, DFF_MSG_OPEN_FAILED, 0, 0, 0, 0, ev->status);
      DFF_IOJOB_NEXT(f);  // the queued jobs end with -1
      break;
    case kZK_FSFILE_EV_WRITTEN: {
      if (ev->userData == 0 || ev->userData == kDFF_HEADER_WRITE) break;
      auto* job = static_cast<DFF_IOJOB*>(ZK_ASYNC_FIND_COOKIE(ev->userData));
      if (!job) break;
      if (ev->status) {
        f->writeFailed = 1;
        _DFF_LOG(f, "File Write Error", ev->status);
        DFF_IOJOB_DONE(f, job, ev->status, 1);
        break;
      }
      {
        Section section(f->critSect);  // a writer thread's issue reads them
        f->hasData = 1;
        f->bytesWritten += ev->count;
      }
      _DFF_SEND(f, DFF_MSG_WRITTEN, 0, ev->count, 0, ev->sixth, 0, nullptr, job->hasMetadata ? &job->metadata : nullptr,
                job->userB);
      if (!f->firstWriteCompleted) {
        f->firstWriteCompleted = 1;
        _DFF_WRITE_HEADER(f);
      }
      if (!f->firstDataReported) {  // has-data was set just above
        if (f->headerInterval && !f->headerDeadline) HeaderDue(f);
        f->firstDataReported = 1;
        _DFF_SEND(f, DFF_MSG_FIRST_DATA);
      }
      if (f->headerDeadline && TIMEOUT_IS_EXPIRED(f->headerDeadline)) {
        HeaderDue(f);
        _DFF_WRITE_HEADER(f);
      }
      DFF_IOJOB_DONE(f, job, 0, 1);
      break;
    }
    case kZK_FSFILE_EV_CLOSED: {
      f->fileObject = nullptr;
      // Only a file that holds no bytes at all goes: an append that got
      // nothing new keeps the earlier recording.
      if (f->bytesWritten == 0 && f->openSize == 0) ZK_FS_OBJ_DELETE(&f->location, 0);
      _DFF_SEND(f, DFF_MSG_CLOSED);
      _DFF_DISPOSE(f);
      break;
    }
    default:
      break;
  }
}
