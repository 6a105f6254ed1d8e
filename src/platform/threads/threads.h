// Threads and locks of the host, behind 32-bit handles (0 = none). A handle
// stays valid until it is deleted; a call with a deleted or unknown handle
// does nothing and reports failure as each call states.
//
// Every call may be made from any thread.
#pragma once

#include "core/base/base.h"

// Timeouts in milliseconds; PLAT_WAIT_FOREVER waits without limit.
constexpr i64 PLAT_WAIT_FOREVER = -1;

// --- Semaphores -------------------------------------------------------------
// A counting semaphore with a maximum: signalling a semaphore at its maximum
// does nothing. Not tied to a thread (any thread may signal).
u32 PLAT_SEMA_CREATE(u32 initial, u32 maximum);  // 0 when maximum is 0 or initial > maximum
// 1 when a count was taken within the timeout (0 tries once), 0 on timeout,
// unknown handle, or when the semaphore is deleted while waiting.
u8 PLAT_SEMA_WAIT(u32 handle, i64 timeoutMs);
// 1 when the count was raised, 0 at the maximum or for an unknown handle.
u8 PLAT_SEMA_SIGNAL(u32 handle);
void PLAT_SEMA_DELETE(u32 handle);

// --- Critical regions ---------------------------------------------------------
// Recursive: the holder may enter again and must leave as often.
u32 PLAT_CRIT_CREATE();
// 1 entered, 0 timeout (0 tries once), -1 unknown or deleted handle.
i32 PLAT_CRIT_ENTER(u32 handle, i64 timeoutMs);
// Leaves once; 0 when the calling thread does not hold it.
u8 PLAT_CRIT_LEAVE(u32 handle);
void PLAT_CRIT_DELETE(u32 handle);

// --- Threads ------------------------------------------------------------------
// A thread made behind a start gate: it runs body(context) only after
// PLAT_THREAD_RELEASE. SIGINT and SIGTERM stay blocked in it (the mask of the
// creating thread is inherited; the main loop blocks them first).
using PLAT_THREAD_BODY = void (*)(void* context);
u32 PLAT_THREAD_CREATE(PLAT_THREAD_BODY body, void* context);  // 0 when it cannot be made
void PLAT_THREAD_RELEASE(u32 handle);                           // opens the gate (once)
// 1 when the body has returned (or never will run: released-less threads
// count as running), 0 otherwise.
u8 PLAT_THREAD_ENDED(u32 handle);
// Waits up to timeoutMs for the body to return; 1 when it has. A thread whose
// gate was never opened is released with a flag so that its body is skipped.
u8 PLAT_THREAD_JOIN(u32 handle, i64 timeoutMs);
// Forgets the handle; joins an ended thread, detaches one that still runs.
void PLAT_THREAD_DELETE(u32 handle);

// Suspends the calling thread; 0 returns at once.
void PLAT_SLEEP_MS(u32 ms);
