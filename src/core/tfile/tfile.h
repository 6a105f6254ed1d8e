// Threaded files: the file layer's asynchronous file object. Each open object
// owns one worker thread that performs the file calls of its jobs (open,
// write, read, close) one after another in queue order; completions come back
// to the main thread through the idle hook "ZK Filesystem" (except event 6 and
// the completions of 0x8000 jobs, which run on the worker). Synchronous calls
// wait on the calling thread and deliver the completions themselves, in
// completion order.
//
// Calling order: open; any reads and writes; one close. After event 2 (open
// failed) queue nothing more except, from the event-2 hook, an asynchronous
// close. After an asynchronous close do not touch the object again.
//
// Positions are 64-bit and go whole to the platform; a byte count of 4 GiB or
// more is refused (result 0), never cut.
#pragma once

#include <cstdint>

#include "core/base/base.h"
#include "core/fs/fs.h"

struct ZK_FS_FILEREF;
struct ZK_FS_FILEIOREF;

// Events of the hook.
enum : u32 {
  kZK_FSFILE_EV_OPENED = 1,     // main thread
  kZK_FSFILE_EV_OPEN_FAILED = 2,
  kZK_FSFILE_EV_CLOSED = 3,
  kZK_FSFILE_EV_READ = 4,       // main; worker with 0x8000
  kZK_FSFILE_EV_WRITTEN = 5,    // main; worker with 0x8000
  kZK_FSFILE_EV_OPEN_WORKER = 6 // worker, before event 1
};

// The hook: (object, event, buffer, byte count, reserved 0, sixth place,
// OS result, reference value, user data). The sixth place is the user data
// for event 4 and a pointer to the job's 64-bit position for event 5.
using ZK_FS_FILE_HOOK = u32 (*)(ZK_FS_FILEREF* object, u32 event, void* buffer, u32 count, u32 reserved,
                                uintptr_t sixth, i32 osResult, u32 refcon, u32 userData);

// Open flags.
enum : u32 {
  ZK_FSFILE_OPEN_READ = 1,
  ZK_FSFILE_OPEN_WRITE = 2,   // create when missing; truncated unless 8
  ZK_FSFILE_OPEN_APPEND = 8,  // with 2: position at the end
  ZK_FSFILE_OPEN_ASYNC = 0x10
};
// Job flags.
enum : u32 {
  ZK_FSFILE_ASYNC = 0x10,
  ZK_FSFILE_COPY_DATA = 0x20,     // write: the job keeps a copy of the data
  ZK_FSFILE_OWN_BUFFER = 0x80,    // read: into the job's own area
  ZK_FSFILE_AT_POSITION = 0x100,  // use the given position
  ZK_FSFILE_DROP_ALL = 0x200,     // close: drop every pending job
  ZK_FSFILE_NO_HOOK = 0x400,
  ZK_FSFILE_CHUNKED = 0x2000,     // set by the layer
  ZK_FSFILE_ON_WORKER = 0x8000,   // deliver on the worker
  ZK_FSFILE_NO_CACHE = 0x10000    // read: bypass the file cache
};
// Job kinds.
enum : u16 { kZK_FSFILEIO_DO_OPEN = 1, kZK_FSFILEIO_DO_WRITE = 2, kZK_FSFILEIO_DO_READ = 3, kZK_FSFILEIO_DO_CLOSE = 4 };

// Property ids.
enum : u32 { ZK_FSFILE_PROP_SIZE = 1, ZK_FSFILE_PROP_POSITION = 4, ZK_FSFILE_PROP_SPEC = 21 };

u8 ZK_FS_FILE_OPEN(const ZK_FSPEC* spec, u32 flags, ZK_FS_FILE_HOOK hook, u32 refcon, ZK_FS_FILEREF** out);
u8 ZK_FS_FILE_READ(ZK_FS_FILEREF* object, void* buffer, u64 count, u64 position, u32 flags, u32 userData);
u8 ZK_FS_FILE_WRITE(ZK_FS_FILEREF* object, const void* data, u64 count, u64 position, u32 flags, u32 userData);
u8 ZK_FS_FILE_CLOSE(ZK_FS_FILEREF** object, u32 flags);
u8 ZK_FS_FILE_FINISH_IO(ZK_FS_FILEREF* object);
// 1 file size (u64), 4 current position (u64), 21 the spec (ZK_FSPEC).
u8 ZK_FS_FILE_GET_PROPERTY(ZK_FS_FILEREF* object, u32 id, void* out);
// 1 sets the file's size, 4 the position (from the start); the value from
// `value` when given, else from the two words. On the calling thread, only
// while no job of the object is in flight.
u8 ZK_FS_FILE_SET_PROPERTY(ZK_FS_FILEREF* object, u32 id, const u64* value, u32 low, u32 high);

// The "ZK Filesystem" idle pass (main thread) and the exit hook.
void _ZK_FS_FILE_IDLE(u32 refcon);
void _ZK_FS_FILE_KILL(u32 refcon);
// The pool sweep of the 10-second interval.
void _ZK_FS_FILE_IDLE_BUFFER(i32 status, u32 refcon);

// The number of open objects (not yet disposed).
u32 ZK_FS_FILE_OPEN_COUNT();

// The file calls the worker makes. Tests put a fake in place (before any
// object is open); null restores the host's calls. Results are the platform
// codes of platform/fs.h.
struct ZK_FS_FILE_IO {
  i32 (*open)(const char* path, u8 write, int* fd);  // write: read/write, created when missing
  i32 (*readAt)(int fd, u64 pos, void* buf, u32 count, u32* done);
  i32 (*writeAt)(int fd, u64 pos, const void* buf, u32 count, u32* done);
  i32 (*getEof)(int fd, u64* eof);
  i32 (*setEof)(int fd, u64 eof);
  i32 (*close)(int fd);
  void (*dropCache)(int fd, u64 pos, u64 count);  // after a no-cache read
};
void ZK_FS_FILE_SET_IO(const ZK_FS_FILE_IO* io);
const ZK_FS_FILE_IO* ZK_FS_FILE_HOST_IO();
