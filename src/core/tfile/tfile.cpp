// Threaded files: objects, jobs, the worker, delivery and the job pool.
#include "core/tfile/tfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/timers/timers.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/threads/threads.h"

// Behaviour field: the file chunk size in KiB (u16).
constexpr u32 kBehaChunkKiB = 384;
// A job holds its count in 32 bits.
constexpr u64 kMaxCount = 0xFFFFFFFFull;

// One allocation holds this header and, behind it, `capacity` bytes of the job's own data. The
// single pair of links means a job is in one list at a time: the object's pending list, its done
// list or the free pool. Between lists it belongs to the thread that unlinked it.
struct ZK_FS_FILEIOREF {
  ZK_FS_FILEIOREF* next;
  ZK_FS_FILEIOREF* previous;
  TICK_DEADLINE expiry;  // while pooled
  ZK_FS_FILEREF* owner;
  u16 kind;
  u8 atCurrent;  // writes: queued at the object's current position
  u64 position;
  u32 flags;
  u32 userData;
  void* buffer;
  i32 osResult;
  // QueueTransfer presets this to the full count, so each path that moves no bytes has to set it
  // to 0 itself.
  u32 done;
  u16 chunk;
  u32 count;
  // The size allocated, not the size in use. It stays with the job through the pool, so a job made
  // for 4096 bytes can later serve a request for 100.
  u32 capacity;
  // the job's own data follows
  u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};

// Shared by the queueing threads and the object's worker. `mutex` guards both job lists,
// `outstanding` and the worker's end condition; file calls and hooks run without it. The object
// outlives its worker, because disposal happens only after the thread has ended or if it could not
// be made.
struct ZK_FS_FILEREF {
  ZK_FS_FILEREF* next;
  ZK_FS_FILEREF* previous;
  u32 flags;
  ZK_FSPEC spec;
  ZK_FS_FILE_HOOK hook;
  u32 refcon;
  u64 position;  // written by the queueing thread
  u64 size;      // written by the worker
  ZK_MUTEX mutex;
  ZK_SEMA sema;     // jobs for the worker, at most 1000
  ZK_SEMA waiters;  // raised whenever a job is done or delivered
  u16 chunk;
  ZK_FS_FILEIOREF* pending;
  ZK_FS_FILEIOREF* doneJobs;
  // Counts jobs from Queue until they are taken for delivery on the calling thread, delivered on
  // the worker, or dropped by a close. Wait returns only at 0, so each path that removes a job
  // must lower it exactly once.
  u32 outstanding;
  _ZKASYNC_* worker;
  // The worker and its completion receive this cookie instead of a pointer and look the object up,
  // so a lookup that finds nothing simply ends them.
  ZK_COOKIE cookie;
  // `closing` is set by the caller and stops new transfers; `opened` is the worker's verdict on
  // the open; `mayEnd` permits the worker to leave, which it does only once both job lists are
  // empty.
  u8 closing, opened, mayEnd;
  i16 fileRef;  // 0 when not open
  int fd;       // the descriptor behind fileRef, -1 when none
  // The owner's write mark: where the last write (or the append open, or
  // property 4) left the data it writes. Reads never move it.
  u64 writeMark;
};

// This list and the job pool below are both guarded by gZKFSBUFFMUTX, not by the mutex of an
// object.
ZK_FS_FILEREF* gZKFSOPENOBJ = nullptr;
ZK_FS_FILEIOREF* gZKFSIOFREE = nullptr;
ZK_MUTEX gZKFSBUFFMUTX = 0;

namespace {

// ---- the file calls ----

i32 HostOpen(const char* path, u8 write, int* fd) {
  return pfs::OpenFile(path, write ? pfs::kReadWrite : pfs::kRead, write != 0, fd);
}
i32 HostRead(int fd, u64 pos, void* buf, u32 count, u32* done) { return pfs::ReadAt(fd, pos, buf, count, done); }
i32 HostWrite(int fd, u64 pos, const void* buf, u32 count, u32* done) {
  return pfs::WriteAt(fd, pos, buf, count, done);
}
i32 HostGetEof(int fd, u64* eof) { return pfs::GetEof(fd, eof); }
i32 HostSetEof(int fd, u64 eof) { return pfs::SetEof(fd, eof); }
i32 HostClose(int fd) { return pfs::CloseFile(fd); }
void HostDropCache(int fd, u64 pos, u64 count) {
  ::posix_fadvise(fd, off_t(pos), off_t(count), POSIX_FADV_DONTNEED);
}

const ZK_FS_FILE_IO kHostIo = {HostOpen, HostRead, HostWrite, HostGetEof, HostSetEof, HostClose, HostDropCache};
const ZK_FS_FILE_IO* gIo = &kHostIo;

u8 gStarted = 0;

_ZKASYNC_* gSweep = nullptr;

void Lock(ZK_MUTEX m) { ZK_ASYNC_MUTEX_LOCK(m, 0, 0); }
void Unlock(ZK_MUTEX m) { ZK_ASYNC_MUTEX_UNLOCK(m); }

void Report(const char* module, i32 code, const ZK_FSPEC* spec, u8 flags, u32 level) {
  ZK_CORE_MESSAGE(PStr(module), code, spec->name, PStr("ZKFS"), flags, level);
}

// ---- the job pool ----

ZK_FS_FILEIOREF* NewJob(u32 capacity) {
  ZK_FS_FILEIOREF* job = nullptr;
  Lock(gZKFSBUFFMUTX);
  for (ZK_FS_FILEIOREF* j = gZKFSIOFREE; j; j = j->next)
    if (j->capacity >= capacity) {
      job = j;
      break;
    }
  if (job) MEM_LLD_UNLINK(job, &gZKFSIOFREE);
  Unlock(gZKFSBUFFMUTX);
  if (job) {
    job->osResult = 0;
    return job;
  }
  // The allocator takes a 32-bit size. A capacity of 0xFFFFFFFF passes the count limit of
  // QueueTransfer but fails here once the header is added, instead of wrapping to a tiny block.
  if (u64(capacity) + sizeof(ZK_FS_FILEIOREF) > 0xFFFFFFFFull) return nullptr;
  job = static_cast<ZK_FS_FILEIOREF*>(MEM_NEW_PTR(u32(sizeof(ZK_FS_FILEIOREF) + capacity), MEM_FLAG_VALID));
  if (!job) return nullptr;
  // Clears the header only. The data area stays uninitialised, so after a short read into it just
  // the first `done` bytes mean anything.
  std::memset(job, 0, sizeof *job);
  job->capacity = capacity;
  return job;
}

// The job goes to the pool and not to the allocator; _ZK_FS_FILE_IDLE_BUFFER disposes it if it is
// still unused when its expiry passes. This takes the pool mutex, so callers must already have
// unlinked the job from its object.
void FreeJob(ZK_FS_FILEIOREF* job) {
  Lock(gZKFSBUFFMUTX);
  job->owner = nullptr;
  job->expiry = TIMEOUT_MARK(0, 10);
  MEM_LLD_LINK_BEFORE(job, &gZKFSIOFREE);
  Unlock(gZKFSBUFFMUTX);
}

void FreeList(ZK_FS_FILEIOREF** head) {
  while (ZK_FS_FILEIOREF* j = *head) {
    MEM_LLD_UNLINK(j, head);
    FreeJob(j);
  }
}

// ---- queueing and delivery ----

void Queue(ZK_FS_FILEREF* obj, ZK_FS_FILEIOREF* job) {
  Lock(obj->mutex);
  job->owner = obj;
  ++obj->outstanding;
  MEM_LLD_LINK_END(job, &obj->pending);
  Unlock(obj->mutex);
  ZK_ASYNC_SEMA_SIGNAL(obj->sema);
}

void Hook(ZK_FS_FILEREF* obj, u32 event, void* buf, u32 count, uintptr_t sixth, i32 os, u32 user) {
  if (obj->hook) obj->hook(obj, event, buf, count, 0, sixth, os, obj->refcon, user);
}

// _ZK_FS_FILE_CALLBACK_ONE: hands one job to the hook and pools it.
void Deliver(ZK_FS_FILEIOREF* job) {
  ZK_FS_FILEREF* obj = job->owner;
  const bool quiet = job->flags & ZK_FSFILE_NO_HOOK;
  switch (job->kind) {
    case kZK_FSFILEIO_DO_READ:
      if (!quiet) Hook(obj, kZK_FSFILE_EV_READ, job->buffer, job->done, job->userData, job->osResult, job->userData);
      break;
    case kZK_FSFILEIO_DO_WRITE:
      if (!quiet)
        Hook(obj, kZK_FSFILE_EV_WRITTEN, job->buffer, job->done, uintptr_t(&job->position), job->osResult,
             job->userData);
      break;
    case kZK_FSFILEIO_DO_CLOSE:
      if (!quiet) Hook(obj, kZK_FSFILE_EV_CLOSED, nullptr, 0, 0, 0, 0);
      break;
    case kZK_FSFILEIO_DO_OPEN:
      // A failed open lets the worker end without a close job. The flag is set before the hook
      // runs and even when the hook is suppressed, otherwise the thread would wait for ever.
      if (job->osResult) {
        Lock(obj->mutex);
        obj->mayEnd = 1;
        Unlock(obj->mutex);
      }
      if (quiet) break;
      if (job->osResult) {
        ZK_CORE_ERROR(PStr("[ZKFS] File Open failed"), job->osResult, obj->spec.name);
        Hook(obj, kZK_FSFILE_EV_OPEN_FAILED, nullptr, 0, 0, job->osResult, 0);
      } else {
        Hook(obj, kZK_FSFILE_EV_OPENED, nullptr, 0, 0, 0, 0);
      }
      break;
  }
  FreeJob(job);
}

// _ZK_FS_FILE_IDLE_ONE: delivers the oldest done job of the object; true
// when one was delivered.
bool IdleOne(ZK_FS_FILEREF* obj, bool fromIdle) {
  Lock(obj->mutex);
  ZK_FS_FILEIOREF* job = obj->doneJobs;
  if (job) {
    MEM_LLD_UNLINK(job, &obj->doneJobs);
    // Lowered before the hook runs, so a hook on this thread may make a synchronous call on the
    // same object: Wait then does not count the job being delivered.
    --obj->outstanding;
  }
  const bool more = obj->doneJobs != nullptr;
  Unlock(obj->mutex);
  if (job) {
    Deliver(job);
    PLAT_SEMA_SIGNAL(obj->waiters);
  }
  if (more && fromIdle) ZK_CORE_YIELD_NO_SLEEP();
  // Checked after the delivery because the hook may have queued more work. The worker refuses to
  // end while done jobs remain and then sleeps on its semaphore, so the delivery that empties the
  // list has to wake it again.
  Lock(obj->mutex);
  const bool end = obj->mayEnd && !obj->pending && !obj->doneJobs;
  Unlock(obj->mutex);
  if (end) ZK_ASYNC_SEMA_SIGNAL(obj->sema);
  return job != nullptr;
}

// _ZK_FS_FILE_FINISH_IO_SYNC: delivers on the calling thread until nothing
// of the object is outstanding; sleeps while the worker is busy.
void Wait(ZK_FS_FILEREF* obj) {
  for (;;) {
    Lock(obj->mutex);
    const u32 n = obj->outstanding;
    Unlock(obj->mutex);
    if (n == 0) return;
    // The semaphore holds at most one signal, so several completions can merge into one wake. The
    // loop therefore trusts only the count and the list, and the timeout makes it look again if
    // another waiter took the signal.
    if (!IdleOne(obj, false)) PLAT_SEMA_WAIT(obj->waiters, 100);
  }
}

// ---- the worker ----

i32 Transfer(ZK_FS_FILEREF* obj, ZK_FS_FILEIOREF* job, u64 at, bool write) {
  u8* buf = static_cast<u8*>(job->buffer);
  // A chunk of 0 must fall back to one single call, since the loop below would otherwise advance
  // by 0 bytes and never finish.
  const bool chunked = (job->flags & ZK_FSFILE_CHUNKED) && job->chunk;
  if (!chunked) {
    u32 got = 0;
    i32 err = write ? gIo->writeAt(obj->fd, at, buf, job->count, &got) : gIo->readAt(obj->fd, at, buf, job->count, &got);
    job->done = got;
    return err;
  }
  job->done = 0;
  i32 err = 0;
  // Splits the transfer and stops at the first error, with `done` holding the bytes moved so far.
  // With a chunk of 32768, a count of 70000 goes out as 32768, 32768 and 4464. `n` never exceeds
  // what is left, so `offset` cannot wrap.
  for (u32 offset = 0; offset < job->count && err == 0;) {
    const u32 n = job->count - offset < job->chunk ? job->count - offset : job->chunk;
    u32 got = 0;
    err = write ? gIo->writeAt(obj->fd, at + offset, buf + offset, n, &got)
                : gIo->readAt(obj->fd, at + offset, buf + offset, n, &got);
    job->done += got;
    offset += n;
  }
  return err;
}

// Runs on the worker. For writing it first makes sure the file exists, then opens it, records
// descriptor and size, and finally either moves to the end or truncates. If that last step fails
// the descriptor stays in the object, to be closed by the close job or by KillObject.
i32 OpenJob(ZK_FS_FILEREF* obj, ZK_FS_FILEIOREF* job) {
  const u32 start = PLAT_CLOCK_TICKS();
  const bool write = job->flags & ZK_FSFILE_OPEN_WRITE;
  i32 result = 0;
  if (write) {
    ZK_FSPEC folder;
    FT_FSSpec_COPY(&obj->spec, &folder);
    // An empty name turns the copied spec into one for the folder, so a missing folder is told
    // apart from a file that merely does not exist yet.
    folder.name[0] = 0;
    ZK_FSREF ref;
    std::string path;
    bool exists = false;
    if (!_ZK_FS_OBJ_MAC_FSPEC2FSREF(&folder, &ref) || zkfs::ItemPath(&obj->spec, &path, &exists)) {
      result = -1;
    } else if (!exists) {
      // The file is created and closed again so that its type, derived from the name, and its
      // creator can be set before the real open below.
      int fd = -1;
      i32 err = gIo->open(path.c_str(), 1, &fd);
      if (err == 0) {
        gIo->close(fd);
        pfs::FinderInfo fi;
        fi.type = FT_EXT2OSType(obj->spec.name);
        fi.creator = ap.creator;
        pfs::SetFinderInfo(path, fi);
      } else if (err != pfs::kDupFNErr) {
        result = err;
      }
    }
  }
  ZK_FSREF file;
  if (result == 0 && !_ZK_FS_OBJ_MAC_FSPEC2FSREF(&obj->spec, &file)) result = -1;
  if (result == 0) {
    int fd = -1;
    i32 err = gIo->open(file.path.c_str(), write ? 1 : 0, &fd);
    if (err && !write) err = gIo->open(file.path.c_str(), 1, &fd);
    if (err == 0) {
      obj->fd = fd;
      obj->fileRef = i16(fd);
      u64 eof = 0;
      gIo->getEof(fd, &eof);
      obj->size = eof;
    }
    result = err;
  }
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ticks, which is above the limit of 30. Slow opens are reported only when a caller was waiting
  // for them.
  const u32 ticks = PLAT_CLOCK_TICKS() - start;
  if (i32(ticks) > 30 && !(job->flags & ZK_FSFILE_OPEN_ASYNC))
    Report("Hook took long kZK_FSFILEIO_DO_OPEN", i32(ticks), &obj->spec, 1, 2);
  if (result == 0 && write) {
    // Setting the position also sets the write mark, so writes already queued behind an
    // asynchronous append open still land at the end of the file, although their jobs were made
    // before the size was known.
    if (job->flags & ZK_FSFILE_OPEN_APPEND) {
      u64 size = 0;
      if (!ZK_FS_FILE_GET_PROPERTY(obj, ZK_FSFILE_PROP_SIZE, &size) ||
          !ZK_FS_FILE_SET_PROPERTY(obj, ZK_FSFILE_PROP_POSITION, &size, 0, 0))
        result = -1;
    } else {
      const u64 zero = 0;
      if (!ZK_FS_FILE_SET_PROPERTY(obj, ZK_FSFILE_PROP_SIZE, &zero, 0, 0)) result = -1;
    }
  }
  Lock(obj->mutex);
  obj->opened = result == 0;
  Unlock(obj->mutex);
  if (result == 0) Hook(obj, kZK_FSFILE_EV_OPEN_WORKER, nullptr, 0, 0, 0, 0);
  return result;
}

// _ZK_FS_FILE_EXECUTE_JOB
void Execute(ZK_FS_FILEREF* obj, ZK_FS_FILEIOREF* job) {
  job->osResult = 0;
  switch (job->kind) {
    case kZK_FSFILEIO_DO_OPEN:
      job->osResult = OpenJob(obj, job);
      break;
    case kZK_FSFILEIO_DO_WRITE: {
      // A transfer queued behind a failed open still reaches this point; it completes with an
      // error instead of using a bad descriptor.
      if (obj->fd < 0) {
        job->done = 0;
        job->osResult = pfs::kRfNumErr;
        break;
      }
      // Writes queued at the current position follow the mark, not the position they recorded. If
      // a write of 100 bytes at 0 moves only 60, the mark is 60, and the next one, recorded at
      // 100, is written at 60 and leaves no gap. A write elsewhere uses its own position and moves
      // the mark behind itself.
      const u64 at = job->atCurrent ? obj->writeMark : job->position;
      job->osResult = Transfer(obj, job, at, true);
      obj->writeMark = at + job->done;
      break;
    }
    case kZK_FSFILEIO_DO_READ:
      if (obj->fd < 0) {
        job->done = 0;
        job->osResult = pfs::kRfNumErr;
        break;
      }
      job->osResult = Transfer(obj, job, job->position, false);
      if (job->flags & ZK_FSFILE_NO_CACHE) gIo->dropCache(obj->fd, job->position, job->count);
      break;
    case kZK_FSFILEIO_DO_CLOSE: {
      const u32 start = PLAT_CLOCK_TICKS();
      Lock(obj->mutex);
      // Only permits the end. The close job itself usually still has to pass through the done
      // list, and the worker stays until that has been delivered.
      obj->mayEnd = 1;
      obj->opened = 0;
      Unlock(obj->mutex);
      if (obj->fd >= 0) {
        gIo->close(obj->fd);
        obj->fd = -1;
        obj->fileRef = 0;
      }
      const u32 ticks = PLAT_CLOCK_TICKS() - start;
      if (i32(ticks) > 30 && !(job->flags & ZK_FSFILE_ASYNC))
        Report("Hook took long kZK_FSFILEIO_DO_CLOSE", i32(ticks), &obj->spec, 1, 2);
      break;
    }
  }
}

// _ZK_FS_FILE_WORKER_THREAD
i32 WorkerThread(_ZKASYNC_*, u32 cookie) {
  auto* obj = static_cast<ZK_FS_FILEREF*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!obj) return 0;
  for (;;) {
    ZK_ASYNC_SEMA_WAITFOR(obj->sema);
    // Each wake drains the whole pending list: a signal lost at the
    // semaphore's maximum loses no job.
    for (;;) {
      Lock(obj->mutex);
      // The job is unlinked under the mutex but executed without it, so callers can go on queueing
      // during a slow file call. A job in the worker's hands is in no list, which is why a close
      // cannot drop it.
      ZK_FS_FILEIOREF* job = obj->pending;
      if (job) MEM_LLD_UNLINK(job, &obj->pending);
      const bool end = !job && obj->mayEnd && !obj->doneJobs;
      Unlock(obj->mutex);
      if (!job) {
        if (end) return 0;
        break;
      }
      Execute(obj, job);
      // Deliver pools the job, so nothing may read it afterwards. The count is lowered only after
      // the hook has returned, so a thread in Wait cannot go on while that hook is still running.
      if (job->flags & ZK_FSFILE_ON_WORKER) {
        Deliver(job);
        Lock(obj->mutex);
        --obj->outstanding;
        Unlock(obj->mutex);
      } else {
        Lock(obj->mutex);
        MEM_LLD_LINK_END(job, &obj->doneJobs);
        Unlock(obj->mutex);
        ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
      }
        PLAT_SEMA_SIGNAL(obj->waiters);
    }
  }
}

// _ZK_FS_KILL_FILEREF
void KillObject(ZK_FS_FILEREF* obj) {
  FreeList(&obj->pending);
  FreeList(&obj->doneJobs);
  // Covers objects that end without an executed close job.
  if (obj->fd >= 0) gIo->close(obj->fd);
  ZK_ASYNC_SEMA_DISPOSE(&obj->sema);
  ZK_ASYNC_MUTEX_DISPOSE(&obj->mutex);
  ZK_ASYNC_SEMA_DISPOSE(&obj->waiters);
  if (obj->cookie) ZK_ASYNC_UNREGISTER_COOKIE(obj->cookie);
  Lock(gZKFSBUFFMUTX);
  MEM_LLD_DELETE(obj, &gZKFSOPENOBJ);
  Unlock(gZKFSBUFFMUTX);
}

// _ZK_FS_FILE_WORKER_THREAD_COMPLETION: main thread, from the "Async" walk.
void WorkerDone(_ZKASYNC_*, i32, u32, u32 cookie) {
  if (auto* obj = static_cast<ZK_FS_FILEREF*>(ZK_ASYNC_FIND_COOKIE(cookie))) KillObject(obj);
}

void Start() {
  if (gStarted) return;
  gStarted = 1;
  ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_FS_FILE_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                 PStr("ZK Filesystem"), 1);
  ZKD period{};
  period.seconds = 10;
  ZK_ASYNC_NEW_INTERVAL(&gSweep, 0, &period, _ZK_FS_FILE_IDLE_BUFFER, 0);
  if (!gZKFSBUFFMUTX) gZKFSBUFFMUTX = ZK_ASYNC_MUTEX_CREATE();
  ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_FS_FILE_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("ZK Filesystem"), 1);
}

// Compares addresses only and never reads through `obj`, so it may be asked about an object that
// has been disposed. The caller holds gZKFSBUFFMUTX.
bool InList(ZK_FS_FILEREF* obj) {
  for (ZK_FS_FILEREF* o = gZKFSOPENOBJ; o; o = o->next)
    if (o == obj) return true;
  return false;
}

// Builds one read or write job and queues it. A result of 1 means accepted, not successful: errors
// of the transfer reach only the hook. Without a job-owned buffer the caller's memory must stay
// valid until the job is complete.
u8 QueueTransfer(ZK_FS_FILEREF* obj, u16 kind, void* buf, u64 count, u64 position, u32 flags, u32 user) {
  if (!obj || obj->closing || count > kMaxCount) return 0;
  const bool own = kind == kZK_FSFILEIO_DO_READ ? (flags & ZK_FSFILE_OWN_BUFFER) : (flags & ZK_FSFILE_COPY_DATA);
  ZK_FS_FILEIOREF* job = NewJob(own ? u32(count) : 0);
  if (!job) return 0;
  // The caller cannot choose chunking; the bit is taken from the object alone.
  job->flags = flags & ~u32(ZK_FSFILE_CHUNKED);
  if (obj->flags & ZK_FSFILE_CHUNKED) job->flags |= ZK_FSFILE_CHUNKED;
  job->userData = user;
  job->kind = kind;
  job->count = u32(count);
  job->done = u32(count);
  job->buffer = own ? job->Data() : buf;
  job->position = (flags & ZK_FSFILE_AT_POSITION) ? position : obj->position;
  job->chunk = obj->chunk;
  // Compared before the position advances. An explicit position equal to the current one counts as
  // current too, so such a write also follows the write mark.
  job->atCurrent = kind == kZK_FSFILEIO_DO_WRITE && job->position == obj->position;
  obj->position += count;
  // The copy is made before the job is queued, so the caller may reuse its data as soon as this
  // returns, even for an asynchronous write.
  if (own && kind == kZK_FSFILEIO_DO_WRITE && count) std::memcpy(job->Data(), buf, count);
  Queue(obj, job);
  if (!(flags & ZK_FSFILE_ASYNC)) Wait(obj);
  return 1;
}

}  // namespace

// ---- the interface ----

u8 ZK_FS_FILE_OPEN(const ZK_FSPEC* spec, u32 flags, ZK_FS_FILE_HOOK hook, u32 refcon, ZK_FS_FILEREF** out) {
  if (out) *out = nullptr;
  if (!spec) return 0;
  Start();
  Lock(gZKFSBUFFMUTX);
  auto* obj = MEM_LLD_CREATE_END(&gZKFSOPENOBJ, sizeof(ZK_FS_FILEREF), 0);
  Unlock(gZKFSBUFFMUTX);
  if (!obj) return 0;
  FT_FSSpec_COPY(spec, &obj->spec);
  obj->flags = flags;
  obj->hook = hook;
  obj->refcon = refcon;
  obj->fd = -1;
  // A setting of 32 gives 32768, while 64 gives 65536, which becomes 0 in 16 bits and leaves each
  // transfer as one call.
  obj->chunk = u16(u32(ZK_CORE_BEHA_U16(kBehaChunkKiB)) * 1024u);  // 64 KiB and above do not fit
  if (obj->chunk) obj->flags |= ZK_FSFILE_CHUNKED;
  obj->mutex = ZK_ASYNC_MUTEX_CREATE();
  obj->sema = ZK_ASYNC_SEMA_CREATE(0, 1000);
  obj->waiters = ZK_ASYNC_SEMA_CREATE(0, 1);
  obj->cookie = ZK_ASYNC_REGISTER_COOKIE(obj);
  ZK_FS_FILEIOREF* job = nullptr;
  // The thread is created suspended, so the steps after it can still fail before the worker looks
  // at the object. The job comes last, so no failure here leaves one to be freed.
  if (!obj->mutex || !obj->sema || !obj->waiters || !obj->cookie ||
      !ZK_ASYNC_NEW_THREAD(&obj->worker, ZK_ASYNC_FLAG_SUSPENDED, WorkerThread, obj->cookie, WorkerDone,
                           obj->cookie) ||
      !(job = NewJob(0))) {
    if (obj->worker) {
      // The worker has not run: release it into an ending object.
      obj->mayEnd = 1;
      // With `mayEnd` set and no job queued, the worker leaves on its first wake, and its
      // completion then disposes the object on the usual path.
      ZK_ASYNC_THREAD_START(obj->worker);
      ZK_ASYNC_SEMA_SIGNAL(obj->sema);
      return 0;
    }
    KillObject(obj);
    return 0;
  }
  ZK_ASYNC_THREAD_START(obj->worker);
  job->kind = kZK_FSFILEIO_DO_OPEN;
  job->flags = flags;
  Queue(obj, job);
  // Stored before waiting, because the hook for the opened event runs inside Wait and may already
  // use the caller's variable.
  if (out) *out = obj;
  if (flags & ZK_FSFILE_OPEN_ASYNC) return 1;
  Wait(obj);
  Lock(obj->mutex);
  const bool opened = obj->opened;
  Unlock(obj->mutex);
  if (!opened) {
    ZK_FS_FILEREF* gone = obj;
    // This close must be asynchronous: delivering the failed open allowed the worker to end, so a
    // waiting close could wait for a job that nobody executes. The hook stays silent because the
    // caller has the failure as its result.
    ZK_FS_FILE_CLOSE(&gone, ZK_FSFILE_ASYNC | ZK_FSFILE_NO_HOOK);
    if (out) *out = nullptr;
    return 0;
  }
  return 1;
}

u8 ZK_FS_FILE_READ(ZK_FS_FILEREF* object, void* buffer, u64 count, u64 position, u32 flags, u32 userData) {
  return QueueTransfer(object, kZK_FSFILEIO_DO_READ, buffer, count, position, flags, userData);
}

u8 ZK_FS_FILE_WRITE(ZK_FS_FILEREF* object, const void* data, u64 count, u64 position, u32 flags, u32 userData) {
  return QueueTransfer(object, kZK_FSFILEIO_DO_WRITE, const_cast<void*>(data), count, position, flags, userData);
}

// Refuses further transfers, drops waiting reads and queues the close behind what is left. With
// write, read, write pending, both writes are still carried out before the close; with
// ZK_FSFILE_DROP_ALL none of the three is. Dropped jobs send no event.
u8 ZK_FS_FILE_CLOSE(ZK_FS_FILEREF** var, u32 flags) {
  if (!var || !*var) return 0;
  ZK_FS_FILEREF* obj = *var;
  obj->closing = 1;
  ZK_FS_FILEIOREF* dropped = nullptr;
  Lock(obj->mutex);
  for (ZK_FS_FILEIOREF* j = obj->pending; j;) {
    ZK_FS_FILEIOREF* next = j->next;
    if (j->kind == kZK_FSFILEIO_DO_READ || (flags & ZK_FSFILE_DROP_ALL)) {
      MEM_LLD_UNLINK(j, &obj->pending);
      // Collected in a local list and pooled after the unlock, so the pool mutex is not taken
      // while the object's mutex is held.
      MEM_LLD_LINK_END(j, &dropped);
      --obj->outstanding;
    }
    j = next;
  }
  Unlock(obj->mutex);
  FreeList(&dropped);
  ZK_FS_FILEIOREF* job = NewJob(0);
  if (!job) return 0;
  job->kind = kZK_FSFILEIO_DO_CLOSE;
  job->flags = flags;
  Queue(obj, job);
  if (flags & ZK_FSFILE_ASYNC) return 1;
  *var = nullptr;
  Wait(obj);
  return 1;
}

u8 ZK_FS_FILE_FINISH_IO(ZK_FS_FILEREF* object) {
  if (!object) return 0;
  Wait(object);
  return 1;
}

// The caller's buffer must hold 8 bytes for the size or position and a whole ZK_FSPEC for the
// spec. The numbers are copied bytewise, so the buffer needs no alignment.
u8 ZK_FS_FILE_GET_PROPERTY(ZK_FS_FILEREF* object, u32 id, void* out) {
  if (!object || !out) return 0;
  switch (id) {
    case ZK_FSFILE_PROP_SIZE:
      std::memcpy(out, &object->size, 8);
      return 1;
    case ZK_FSFILE_PROP_POSITION:
      std::memcpy(out, &object->position, 8);
      return 1;
    case ZK_FSFILE_PROP_SPEC:
      FT_FSSpec_COPY(&object->spec, static_cast<ZK_FSPEC*>(out));
      return 1;
    default:
      return 0;
  }
}

u8 ZK_FS_FILE_SET_PROPERTY(ZK_FS_FILEREF* object, u32 id, const u64* value, u32 low, u32 high) {
  if (!object) return 0;
  // Without a pointer the two words are joined: high 1 and low 0x10 give 0x100000010.
  const u64 v = value ? *value : (u64(high) << 32 | low);
  switch (id) {
    case ZK_FSFILE_PROP_SIZE:
      if (object->fd < 0 || gIo->setEof(object->fd, v)) return 0;
      object->size = v;
      return 1;
    case ZK_FSFILE_PROP_POSITION:
      if (object->fd < 0) return 0;
      // Both are set together so that the next write at the current position really lands at the
      // new place; the worker goes by the mark, callers by the position.
      object->writeMark = v;
      object->position = v;
      return 1;
    default:
      return 0;
  }
}

// Delivers at most one completion per object in a pass, so an object with many done jobs cannot
// hold up the others.
void _ZK_FS_FILE_IDLE(u32) {
  Lock(gZKFSBUFFMUTX);
  ZK_FS_FILEREF* obj = gZKFSOPENOBJ;
  Unlock(gZKFSBUFFMUTX);
  while (obj) {
    Lock(gZKFSBUFFMUTX);
    ZK_FS_FILEREF* next = obj->next;
    Unlock(gZKFSBUFFMUTX);
    IdleOne(obj, true);
    // A hook may have opened or closed objects: go on only while the next
    // one is still open.
    Lock(gZKFSBUFFMUTX);
    obj = next && InList(next) ? next : nullptr;
    Unlock(gZKFSBUFFMUTX);
  }
}

void _ZK_FS_FILE_IDLE_BUFFER(i32, u32) {
  Lock(gZKFSBUFFMUTX);
  for (ZK_FS_FILEIOREF* j = gZKFSIOFREE; j;) {
    // Saved first, because disposing the job takes its links with it.
    ZK_FS_FILEIOREF* next = j->next;
    if (TIMEOUT_IS_EXPIRED(j->expiry)) {
      MEM_LLD_UNLINK(j, &gZKFSIOFREE);
      MEM_DISPOSE_PTR(&j);
    }
    j = next;
  }
  Unlock(gZKFSBUFFMUTX);
}

void _ZK_FS_FILE_KILL(u32) {
  // No idle pass runs any more: files still open are closed here (jobs not
  // yet made are dropped), and every worker is joined, so no thread
  // outlives the exit.
  for (;;) {
    Lock(gZKFSBUFFMUTX);
    // The head is fetched afresh each time, since every round ends with that object disposed.
    ZK_FS_FILEREF* obj = gZKFSOPENOBJ;
    Unlock(gZKFSBUFFMUTX);
    if (!obj) break;
    if (!obj->closing) {
      ZK_FS_FILEREF* var = obj;
      ZK_FS_FILE_CLOSE(&var, ZK_FSFILE_DROP_ALL | ZK_FSFILE_NO_HOOK);
    }
    // Also serves objects whose asynchronous close is still under way: their remaining completions
    // are delivered here, which the worker needs before it may end.
    Wait(obj);
    Lock(obj->mutex);
    obj->mayEnd = 1;
    Unlock(obj->mutex);
    // The worker may already be asleep on its semaphore; without this wake it would not see
    // `mayEnd` and the join would not return.
    ZK_ASYNC_SEMA_SIGNAL(obj->sema);
    if (!ZK_ASYNC_THREAD_JOIN(obj->worker, nullptr, nullptr)) KillObject(obj);  // its completion disposes it
  }
  // The pool is emptied only after the last object is gone, because disposing an object puts its
  // leftover jobs into the pool.
  Lock(gZKFSBUFFMUTX);
  while (ZK_FS_FILEIOREF* j = gZKFSIOFREE) {
    MEM_LLD_UNLINK(j, &gZKFSIOFREE);
    MEM_DISPOSE_PTR(&j);
  }
  Unlock(gZKFSBUFFMUTX);
  ZK_ASYNC_MUTEX_DISPOSE(&gZKFSBUFFMUTX);
  // Lets a later open run Start again and register everything anew.
  gStarted = 0;
}

u32 ZK_FS_FILE_OPEN_COUNT() {
  Lock(gZKFSBUFFMUTX);
  const u32 n = MEM_LLD_COUNT(gZKFSOPENOBJ);
  Unlock(gZKFSBUFFMUTX);
  return n;
}

// Keeps the pointer and not a copy, so the table must outlive its use. The switch takes no lock
// against running workers.
void ZK_FS_FILE_SET_IO(const ZK_FS_FILE_IO* io) { gIo = io ? io : &kHostIo; }
const ZK_FS_FILE_IO* ZK_FS_FILE_HOST_IO() { return &kHostIo; }
