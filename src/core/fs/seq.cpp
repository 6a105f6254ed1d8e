// Sequential files: handles with a logical position and end of file, tagged
// blocks, and one asynchronous read per handle.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "platform/fs/fs.h"

struct FT_FILEREF {
  FT_FILEREF* next = nullptr;  // gOPENFILEQ (a list of the memory module), linked at the front
  FT_FILEREF* prev = nullptr;
  // Asynchronous read: written by the completion, read by the owner.
  std::atomic<i32> status{0};
  std::atomic<u32> bytesRead{0};
  std::atomic<u8> done{0};
  u8 callAtCompletion = 0;
  std::atomic<u8> pending{0};
  std::atomic<u8> dueForIdle{0};
  FT_ASYNC_PROC proc = nullptr;
  u32 refCon = 0;
  i16 refNum = -1;
  u64 platformEof = 0;  // as last read from or set in the platform
  u64 logicalEof = 0;   // as the caller sees it; applied at close
  u64 platformPos = 0;  // where the platform's mark stands, as far as we know
  u64 logicalPos = 0;   // the caller's position
};

namespace {

FT_FILEREF* gOPENFILEQ = nullptr;

// Guards the end of asynchronous reads, so that closing waits for them.
std::mutex gAsyncLock;
std::condition_variable gAsyncDone;

u32 gFILE_IO_HOOK = 0;

void _FT_ASYNC_CHECK_HOOK(u32 /*refcon*/) { _FT_ASYNC_CHECK(); }

// The idle hook that hands completed reads to the main thread. Only
// asynchronous reads need it, so it joins with the first of them: the files
// the core opens while it starts (the crash marker, the settings) leave the
// order of the start-up hooks as it is.
void RegisterFileIoHook() {
  if (!gFILE_IO_HOOK)
    gFILE_IO_HOOK = ZK_CORE_HOOK_REGISTER_EXTENDED(_FT_ASYNC_CHECK_HOOK, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                   PStr("File I/O"), 1);
}

FT_FILEREF* _FT_CREATE_FILEREF(int fd) {
  void* block = MEM_NEW_PTR(sizeof(FT_FILEREF), MEM_FLAGS_DEFAULT);
  if (!block) return nullptr;
  FT_FILEREF* ref = new (block) FT_FILEREF;
  MEM_LLD_LINK_BEFORE(ref, &gOPENFILEQ);
  ref->refNum = i16(fd);
  u64 eof = 0;
  pfs::GetEof(fd, &eof);
  ref->platformEof = ref->logicalEof = eof;
  return ref;
}

// Brings the platform's mark to the logical position before a transfer.
bool _FT_SET_REAL_FPOS(FT_FILEREF* ref) {
  if (ref->platformPos == ref->logicalPos) return true;
  if (ref->logicalPos > u64(INT64_MAX)) return false;
  ref->platformPos = ref->logicalPos;
  return true;
}

bool _FT_W_SET_REAL_EOF(FT_FILEREF* ref, u64 eof) {
  if (pfs::SetEof(ref->refNum, eof)) return false;
  ref->platformEof = ref->logicalEof = eof;
  return true;
}

void _FT_MAC_IO_COMPLETION(void* ctx, i32 err, u32 count) {
  FT_FILEREF* ref = static_cast<FT_FILEREF*>(ctx);
  ref->status = err ? FT_ASYNC_READ_FAILED : 0;
  ref->bytesRead = count;
  bool forIdle = !(ref->callAtCompletion && ref->proc);
  if (!forIdle) ref->proc(ref->status, count, ref->refCon);
  else ref->dueForIdle = 1;
  {
    std::lock_guard<std::mutex> g(gAsyncLock);
    ref->done = 1;
    ref->pending = 0;
    gAsyncDone.notify_all();
  }
  // The handle may be gone from here on; the main loop takes the callback.
  if (forIdle) ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
}

u8 _FT_CLOSE(FT_FILEREF** var) {
  if (!var || !*var) return 0;
  FT_FILEREF* ref = *var;
  if (ref->platformEof != ref->logicalEof) pfs::SetEof(ref->refNum, ref->logicalEof);
  FT_ASYNC_ABORT(ref);
  pfs::CloseFile(ref->refNum);
  MEM_LLD_UNLINK(ref, &gOPENFILEQ);
  ref->~FT_FILEREF();
  MEM_DISPOSE_PTR(&ref);
  *var = nullptr;
  return 1;
}

}  // namespace

u8 FT_R_OPEN_EXTENDED(const ZK_FSPEC* spec, FT_FILEREF** var, u8 rsrc) {
  *var = nullptr;
  if (rsrc) return 0;  // no resource streams on this host
  std::string path;
  bool exists = false;
  int fd = -1;
  if (zkfs::ItemPath(spec, &path, &exists) || !exists || spec->name[0] == 0 ||
      pfs::OpenFile(path, pfs::kRead, false, &fd))
    return 0;
  *var = _FT_CREATE_FILEREF(fd);
  if (!*var) pfs::CloseFile(fd);
  return *var != nullptr;
}

u8 FT_W_OPEN_EXTENDED2(const ZK_FSPEC* spec, u32 creator, u32 type, FT_FILEREF** var, u8 rsrc, u8 append,
                       u8 report) {
  *var = nullptr;
  std::string path;
  bool exists = false;
  int fd = -1;
  i32 err = rsrc ? pfs::kParamErr : zkfs::ItemPath(spec, &path, &exists);
  if (!err && spec->name[0] == 0) err = pfs::kFnfErr;  // a folder is no file
  if (!err) err = pfs::OpenFile(path, pfs::kReadWrite, true, &fd);
  if (err) {
    if (report) ZK_CORE_ERROR(PStr("HOpen/HOpenRF Error"), err, spec->name);
    return 0;
  }
  if (!exists) {
    pfs::FinderInfo fi;
    fi.type = type;
    fi.creator = creator;
    pfs::SetFinderInfo(path, fi);
  }
  FT_FILEREF* ref = _FT_CREATE_FILEREF(fd);
  if (!ref) {
    pfs::CloseFile(fd);
    return 0;
  }
  if (append) ref->logicalPos = ref->logicalEof;
  else ref->logicalEof = 0;  // the file keeps what is written before the close
  *var = ref;
  return 1;
}

u8 FT_W_OPEN_EXTENDED(const ZK_FSPEC* spec, u32 creator, u32 type, FT_FILEREF** var, u8 rsrc, u8 append) {
  return FT_W_OPEN_EXTENDED2(spec, creator, type, var, rsrc, append, 1);
}

u8 FT_R_READOBJ(FT_FILEREF* ref, u32 count, void* buf) {
  if (!ref || !_FT_SET_REAL_FPOS(ref)) return 0;
  if (count == 0) return 1;
  u64 at = ref->logicalPos;
  ref->logicalPos += count;
  ref->platformPos += count;
  return pfs::ReadAt(ref->refNum, at, buf, count, nullptr) == 0;
}

u8 FT_W_WRITEOBJ(FT_FILEREF* ref, u32 count, const void* data) {
  if (!ref) return 0;
  if (ref->logicalPos > ref->platformEof && !_FT_W_SET_REAL_EOF(ref, ref->logicalEof)) return 0;
  if (!_FT_SET_REAL_FPOS(ref)) return 0;
  u64 at = ref->logicalPos;
  ref->logicalPos += count;
  ref->platformPos += count;
  if (ref->logicalPos > ref->logicalEof) ref->logicalEof = ref->logicalPos;
  if (ref->platformPos > ref->platformEof) ref->platformEof = ref->platformPos;
  return pfs::WriteAt(ref->refNum, at, data, count, nullptr) == 0;
}

u8 FT_R_READTAG(FT_FILEREF* ref, u32* tag) {
  u8 raw[12];
  u8 ok = FT_R_READOBJ(ref, 12, raw);
  for (int i = 0; i < 3; ++i)
    tag[i] = u32(raw[4 * i]) << 24 | u32(raw[4 * i + 1]) << 16 | u32(raw[4 * i + 2]) << 8 | raw[4 * i + 3];
  return ok;
}

u8 FT_W_WRITETAG(FT_FILEREF* ref, const u32* tag) {
  u8 raw[12];
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) raw[4 * i + b] = u8(tag[i] >> (24 - 8 * b));
  return FT_W_WRITEOBJ(ref, 12, raw);
}

u8 FT_W_WRITE(FT_FILEREF* ref, u32 id, u32 count, u32 size, const void* data) {
  const u32 tag[3] = {id, count, size};
  u8 ok = FT_W_WRITETAG(ref, tag);
  if (data) ok = FT_W_WRITEOBJ(ref, count * size, data);
  return ok;
}

i64 FT_GET_EOF(FT_FILEREF* ref) { return ref ? i64(ref->logicalEof) : 0; }

u8 FT_W_SET_EOF(FT_FILEREF* ref, u64 eof) {
  if (!ref) return 0;
  ref->logicalEof = eof;
  if (ref->logicalPos > eof) ref->logicalPos = eof;
  return 1;
}

u8 FT_SET_FPOS(FT_FILEREF* ref, u64 pos) {
  if (!ref) return 0;
  ref->logicalPos = pos;
  return 1;
}

u8 FT_GET_FPOS(FT_FILEREF* ref, u64* pos) {
  if (!ref) return 0;
  if (pos) *pos = ref->logicalPos;
  return 1;
}

u8 FT_GET_FPOS_OLD(FT_FILEREF* ref, u32* pos) {
  if (!ref) return 0;
  if (pos) *pos = u32(ref->logicalPos);
  return 1;
}

u8 FT_ASYNC_READOBJ(FT_FILEREF* ref, u64 pos, u32 count, void* buf, u8 flags, FT_ASYNC_PROC proc, u32 refCon) {
  if (!ref || !buf || ref->pending) return 0;
  RegisterFileIoHook();
  ref->callAtCompletion = flags & FT_ASYNC_CALL_AT_COMPLETION;
  ref->proc = proc;
  ref->refCon = refCon;
  if (count == 0) {
    if (pos != FT_FPOS_LOGICAL) ref->logicalPos = pos;
    ref->done = 1;
    ref->pending = 0;
    if (proc) proc(0, 0, refCon);
    return 1;
  }
  ref->bytesRead = 0;
  ref->done = 0;
  ref->status = 0;
  ref->pending = 1;
  u64 at = pos == FT_FPOS_LOGICAL ? ref->logicalPos : pos;
  if (pfs::ReadAtAsync(ref->refNum, at, buf, count, _FT_MAC_IO_COMPLETION, ref)) {
    ref->status = FT_ASYNC_READ_FAILED;
    ref->bytesRead = 0;
    ref->done = 1;
    ref->pending = 0;
    return 0;
  }
  // The read moves the platform's mark: the next transfer positions first.
  ref->platformPos = FT_FPOS_LOGICAL;
  return 1;
}

u8 FT_ASYNC_ABORT(FT_FILEREF* ref) {
  if (!ref) return 1;
  std::unique_lock<std::mutex> g(gAsyncLock);
  gAsyncDone.wait(g, [ref] { return !ref->pending; });
  return 1;
}

u8 _FT_W_SYNC(FT_FILEREF* ref) {
  if (!ref) return 0;
  if (ref->platformEof != ref->logicalEof && !_FT_W_SET_REAL_EOF(ref, ref->logicalEof)) return 0;
  return pfs::SyncFile(ref->refNum) == 0;
}

u8 FT_R_CLOSE(FT_FILEREF** var) { return _FT_CLOSE(var); }

u8 FT_W_CLOSE_EXTENDED(FT_FILEREF** var, u8 /*flag*/) { return _FT_CLOSE(var); }

void _FT_ASYNC_CHECK() {
  for (FT_FILEREF* ref = gOPENFILEQ; ref; ref = ref->next) {
    if (!ref->dueForIdle) continue;
    ref->dueForIdle = 0;
    if (ref->proc) ref->proc(ref->status, ref->bytesRead, ref->refCon);
    return;
  }
}
