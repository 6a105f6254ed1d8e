// Async records: delays, timers, intervals, worker threads and deferred
// callbacks, walked by the "Async" idle hook on the main thread; the
// framework clock source; cookies; the locks every module uses.
//
// Records are made, walked and completed on the main thread. Any thread may
// use the cookie functions, the clock, the lock functions,
// ZK_ASYNC_THREAD_SIGNAL_ABORT / _TASK_IS_ABORTED / _SLEEP and
// ZK_ASYNC_THREAD_TASK_WAKE_MAIN.
#pragma once

#include <atomic>

#include "core/base/base.h"
#include "core/time/time.h"

// Lock handles (0 = none).
using ZK_MUTEX = u32;    // a semaphore of maximum 1, not re-entrant
using ZK_SEMA = u32;     // a counting semaphore with a maximum
using ZK_CRITSECT = u32; // a critical section the holder may enter again
using ZK_COOKIE = u32;

struct _ZKASYNC_;

// Kinds of async records.
enum : u16 { ZK_ASYNC_DELAY = 1, ZK_ASYNC_TIMER = 2, ZK_ASYNC_INTERVAL = 3, ZK_ASYNC_THREAD = 4, ZK_ASYNC_DEFERRED = 6 };
// Record flags.
enum : u32 { ZK_ASYNC_FLAG_PAUSED = 1, ZK_ASYNC_FLAG_SUSPENDED = 2 };
// Status given to a done callback by an abort with status 0.
constexpr i32 ZK_ASYNC_ABORTED = -2994;
// How long ZK_ASYNC_THREAD_KILL waits for a thread to end, in milliseconds.
constexpr i64 ZK_ASYNC_KILL_WAIT_MS = 2000;

using ZK_ASYNC_DONE = void (*)(i32 status, u32 refcon);
using ZK_ASYNC_DEFERRED_PROC = void (*)(u32 a1, u32 a2, u32 a3, u32 a4);
using ZK_ASYNC_THREAD_ENTRY = i32 (*)(_ZKASYNC_* record, u32 arg);
using ZK_ASYNC_THREAD_DONE = void (*)(_ZKASYNC_* record, i32 status, u32 reserved, u32 refcon);
// A clock source: fills out, returns the microseconds of the current second.
using ZK_ASYNC_CLOCK_PROC = u32 (*)(ZKT* out, u32 zero, u32 argument, u32 refcon);

// The async record. The caller may keep the pointer as its handle until the
// record is finished; a finished record is freed by the next "Async" walk.
struct _ZKASYNC_ {
  _ZKASYNC_* next = nullptr;
  _ZKASYNC_* prev = nullptr;
  u32 flags = 0;
  ZKT due{};
  ZKD period{};
  u16 kind = 0;
  ZK_ASYNC_DONE done = nullptr;
  u32 refcon = 0;
  u8 finished = 0;   // marked: the next walk frees it; refuses abort and finish
  u8 suspended = 0;
  // Deferred callbacks.
  ZK_ASYNC_DEFERRED_PROC deferred = nullptr;
  u32 a1 = 0, a2 = 0, a3 = 0, a4 = 0;
  u16 passes = 0;
  // Worker threads; status, done and abort are written under the mutex.
  ZK_ASYNC_THREAD_ENTRY entry = nullptr;
  ZK_ASYNC_THREAD_DONE completion = nullptr;
  u32 arg = 0;
  u32 reserved = 0;
  std::atomic<i32> status{0};
  std::atomic<u8> threadDone{0};
  u8 startPending = 0;
  std::atomic<u8> abortRequested{0};
  ZK_MUTEX mutex = 0;
  u32 task = 0;      // the platform thread
  u8 outlived = 0;   // killed but still running: freed when the thread ends
};

// The list of records, oldest first.
extern _ZKASYNC_* gASYNCS;

u8 ZK_ASYNC_NEW_DELAY(_ZKASYNC_** out, u32 flags, const ZKD* duration, ZK_ASYNC_DONE done, u32 refcon);
u8 ZK_ASYNC_NEW_TIMER(_ZKASYNC_** out, u32 flags, const ZKT* due, ZK_ASYNC_DONE done, u32 refcon);
u8 ZK_ASYNC_NEW_INTERVAL(_ZKASYNC_** out, u32 flags, const ZKD* period, ZK_ASYNC_DONE callback, u32 refcon);
u8 ZK_ASYNC_NEW_DEFERRED_CALLBACK(u32 flags, u32 a1, u32 a2, u32 a3, u32 a4, ZK_ASYNC_DEFERRED_PROC proc);
void ZK_ASYNC_ABORT(_ZKASYNC_* record, i32 status);
void ZK_ASYNC_FINISHED(_ZKASYNC_* record);
// Unlinks and frees a record at once (reported when it is not in the list).
void _ZK_ASYNC_REMOVE(_ZKASYNC_* record);
// 1 when the record is in the list (finished or not).
u8 _ZK_ASYNC_IN_LIST(const _ZKASYNC_* record);

void ZK_ASYNC_CLOCK_SET_SOURCE(ZK_ASYNC_CLOCK_PROC proc, u32 refcon);
u32 ZK_ASYNC_CLOCK_TIME2(ZKT* out, u32 argument);
u32 ZK_ASYNC_CLOCK_TIME(ZKT* out);
u32 ZK_ASYNC_CLOCK_RTC_TIME(ZKT* out);
u32 ZK_ASYNC_CLOCK_CYCLE();

ZK_COOKIE ZK_ASYNC_REGISTER_COOKIE(void* pointer);
void ZK_ASYNC_UNREGISTER_COOKIE(ZK_COOKIE id);
void* ZK_ASYNC_FIND_COOKIE(ZK_COOKIE id);

void _ZK_ASYNC_INIT();
void _ZK_ASYNC_KILL();
// The "Async" hook.
void _ZK_ASYNC_TASKS(u32 refcon);

// --- Worker threads -------------------------------------------------------------
u8 ZK_ASYNC_NEW_THREAD(_ZKASYNC_** out, u32 flags, ZK_ASYNC_THREAD_ENTRY entry, u32 arg,
                       ZK_ASYNC_THREAD_DONE completion, u32 refcon);
void ZK_ASYNC_THREAD_START(_ZKASYNC_* record);
void ZK_ASYNC_THREAD_SIGNAL_ABORT(_ZKASYNC_* record, i32 status);
u8 ZK_ASYNC_THREAD_TASK_IS_ABORTED(_ZKASYNC_* record);
// Asks the thread to end, waits for it, runs its completion on the calling
// thread and marks the record; 0 for a record that is not a live thread.
u8 ZK_ASYNC_THREAD_JOIN(_ZKASYNC_* record, u32* reserved, i32* status);
// Asks the thread to end and waits up to ZK_ASYNC_KILL_WAIT_MS; a thread that
// outlives the wait is reported and its record kept until it ends. No
// completion runs.
void ZK_ASYNC_THREAD_KILL(_ZKASYNC_* record);
void ZK_ASYNC_THREAD_SLEEP(u32 ms);
void ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
// Threads waiting on a killed record that outlived the kill.
u32 _ZK_ASYNC_OUTLIVED_COUNT();

// --- Locks ---------------------------------------------------------------------------
ZK_MUTEX ZK_ASYNC_MUTEX_CREATE();
// flags bit 0: wait at most timeout milliseconds; else without limit.
u8 ZK_ASYNC_MUTEX_LOCK(ZK_MUTEX handle, u8 flags, u32 timeout);
void ZK_ASYNC_MUTEX_UNLOCK(ZK_MUTEX handle);
void ZK_ASYNC_MUTEX_DISPOSE(ZK_MUTEX* handle);

ZK_SEMA ZK_ASYNC_SEMA_CREATE(u32 initial, u32 maximum);
u8 ZK_ASYNC_SEMA_WAITFOR(ZK_SEMA handle);
void ZK_ASYNC_SEMA_SIGNAL(ZK_SEMA handle);
void ZK_ASYNC_SEMA_DISPOSE(ZK_SEMA* handle);

ZK_CRITSECT ZK_ASYNC_CRITSECT_CREATE();
u8 ZK_ASYNC_CRITSECT_ENTER(ZK_CRITSECT handle);
u8 ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(ZK_CRITSECT handle);
u8 ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(ZK_CRITSECT* handle);
void ZK_ASYNC_CRITSECT_LEAVE(ZK_CRITSECT handle);
void ZK_ASYNC_CRITSECT_DISPOSE(ZK_CRITSECT* handle);
