// The hook table and the idle pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "core/timers/timers.h"
#include "platform/clock/clock.h"

namespace {

// Set by ZK_CORE_YIELD_NO_SLEEP while a hook runs; stored as the hook's
// wants-no-sleep byte when it returns.
u8 gHookNoSleep = 0;

// Copies a length-prefixed string, so dst needs capacity + 1 bytes. A null or empty src takes the
// fallback, and either source is cut at capacity.
void CopyName(u8* dst, u32 capacity, const u8* src, const char* fallback) {
  u32 n = 0;
  if (src && src[0]) {
    n = src[0] > capacity ? capacity : src[0];
    std::memcpy(dst + 1, src + 1, n);
  } else {
    n = u32(std::strlen(fallback));
    if (n > capacity) n = capacity;
    std::memcpy(dst + 1, fallback, n);
  }
  dst[0] = u8(n);
}

template <class T>
bool Grow(T*& rows, u32& capacity, u32 count) {
  // Room for one more row is needed only when count has reached capacity; the table then goes from
  // 0 to 16 rows and doubles after that. If realloc fails, the old rows and capacity stay in use.
  // On success the rows may have moved, so row pointers taken earlier are stale.
  if (count < capacity) return true;
  u32 cap = capacity ? capacity * 2 : 16;
  T* p = static_cast<T*>(std::realloc(rows, sizeof(T) * cap));
  if (!p) return false;
  rows = p;
  capacity = cap;
  return true;
}

ZK_HOOK_REC* FindHook(u32 id) {
  for (u32 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == id) return &gCORE->hooks[i];
  return nullptr;
}

}  // namespace

u32 ZK_CORE_HOOK_REGISTER_EXTENDED(ZK_HOOK_PROC proc, u32 refcon, u32 mask, const u8* name, u16 divider) {
  if (!_ZK_CORE_MAKE() || !proc) return 0;
  // The row count is 16 bits wide, so it stops at 0xFFFF instead of wrapping to 0. Grow has to run
  // before the row's address is taken.
  if (gCORE->hookCount == 0xFFFF || !Grow(gCORE->hooks, gCORE->hookCapacity, gCORE->hookCount)) return 0;
  ZK_HOOK_REC* r = &gCORE->hooks[gCORE->hookCount];
  // New memory from realloc is not cleared and a removed row leaves its bytes behind, so busy,
  // counter and wantsNoSleep get their zeros here.
  std::memset(r, 0, sizeof *r);
  r->proc = proc;
  r->id = ++gCORE->nextHookId;  // ids start at 1: 0 means only failure
  r->refcon = refcon;
  r->enabled = 1;
  r->mask = mask;
  r->divider = divider ? divider : 1;
  CopyName(r->name, 35, name, "unknown hook");
  ++gCORE->hookCount;
  // Counts the rows that carry this bit. ZK_CORE_HOOK_UNREGISTER takes it back by the same test,
  // so the bit must not change while the row exists.
  if (mask & ZK_HOOK_EXIT_WAIT) ++gCORE->exitWaitCount;
  // Tells a ZK_CORE_HOOK_CALL that is waiting for its hook to return that its row pointer may be
  // stale.
  gCORE->tableChanged = 1;
  return r->id;
}

u32 ZK_CORE_HOOK_REGISTER_OSHOOK(ZK_OSHOOK_PROC proc, u32 refcon, const u8* name) {
  if (!_ZK_CORE_MAKE() || !proc) return 0;
  if (gCORE->osHookCount == 0xFFFF || !Grow(gCORE->osHooks, gCORE->osHookCapacity, gCORE->osHookCount)) return 0;
  ZK_OSHOOK_REC* r = &gCORE->osHooks[gCORE->osHookCount];
  std::memset(r, 0, sizeof *r);
  r->proc = proc;
  // Both tables draw ids from one counter, so an id names a single row across them and
  // ZK_CORE_HOOK_UNREGISTER needs no table argument.
  r->id = ++gCORE->nextHookId;
  r->refcon = refcon;
  CopyName(r->name, 35, name, "unknown OS hook");
  ++gCORE->osHookCount;
  gCORE->tableChanged = 1;
  return r->id;
}

void ZK_CORE_HOOK_UNREGISTER(u32 id) {
  if (!gCORE || id == 0) return;
  for (u32 i = 0; i < gCORE->hookCount; ++i) {
    if (gCORE->hooks[i].id != id) continue;
    // The mask has to be read before the memmove overwrites this row.
    if (gCORE->hooks[i].mask & ZK_HOOK_EXIT_WAIT) --gCORE->exitWaitCount;
    // Closes the gap and keeps the calling order. With 5 rows and i = 1, 5 - 1 - 1 = 3 rows move;
    // for the last row the size is 0.
    std::memmove(&gCORE->hooks[i], &gCORE->hooks[i + 1], sizeof(ZK_HOOK_REC) * (gCORE->hookCount - i - 1));
    --gCORE->hookCount;
    gCORE->tableChanged = 1;
    return;
  }
  for (u32 i = 0; i < gCORE->osHookCount; ++i) {
    if (gCORE->osHooks[i].id != id) continue;
    std::memmove(&gCORE->osHooks[i], &gCORE->osHooks[i + 1],
                 sizeof(ZK_OSHOOK_REC) * (gCORE->osHookCount - i - 1));
    --gCORE->osHookCount;
    gCORE->tableChanged = 1;
    return;
  }
}

void ZK_CORE_HOOK_CALL(u32 mask) {
  if (!gCORE) return;
  for (u32 i = 0; i < gCORE->hookCount; ++i) {
    ZK_HOOK_REC* r = &gCORE->hooks[i];
    if (!r->enabled) continue;
    // A hook that yields can get back here while it is still running; without the reentrant bit it
    // is passed over.
    if (r->busy && !(r->mask & ZK_HOOK_REENTRANT)) continue;
    // With divider 3, two passes are skipped and the third goes on with the counter back at 0.
    // Disabled and busy rows never get here, so their counters stand still.
    if (r->divider > 1) {
      // The counter advances in passes whose mask does not match too.
      if (++r->counter < r->divider) continue;
      r->counter = 0;
    }
    // The counter has already been reset at this point, so a due turn that fails the mask is used
    // up and the next one comes a full divider later.
    if (!(r->mask & mask)) continue;
    // A no-sleep pass serves only hooks that asked for it during their latest completed run.
    if ((mask & ZK_HOOK_NOSLEEP_PASS) && !r->wantsNoSleep) continue;

    // The id and function are copied because the hook may unregister itself or make the table
    // move, after which r cannot be read.
    const u32 id = r->id;
    const ZK_HOOK_PROC proc = r->proc;
    const ZK_HOOK_REC* array = gCORE->hooks;
    const u16 count = gCORE->hookCount;
    const u32 start = PLAT_CLOCK_TICKS();
    r->busy = 1;
    gCORE->tableChanged = 0;
    gHookNoSleep = 0;
    proc(r->refcon);
    // Once a hook has ended the run, the walk stops without touching the table again; the row's
    // busy byte stays 1.
    if (!ap.running) return;
    // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32.
    const u32 took = PLAT_CLOCK_TICKS() - start;
    // The function may have changed the table (and moved it): find the row
    // again by its id; the walk goes on at i + 1 of the table as it is now.
    if (gCORE->tableChanged || array != gCORE->hooks || count != gCORE->hookCount) r = FindHook(id);
    // r is null when the hook removed its own row. Nothing is stored then, and a slow call is
    // reported by address alone.
    if (r) {
      r->busy = 0;
      r->wantsNoSleep = gHookNoSleep;
    }
    if (took > 30) {
      char text[256];
      if (r && r->name[0])
        std::snprintf(text, sizeof text, "%08llX - %.*s", (unsigned long long)(uintptr_t)proc, int(r->name[0]),
                      reinterpret_cast<const char*>(r->name + 1));
      else
        std::snprintf(text, sizeof text, "%08llX", (unsigned long long)(uintptr_t)proc);
      ZK_CORE_ERROR(PStr("Hook took long ZK_CORE_CALL_HOOK"), i32(took), PStr(text));
    }
  }
}

u8 _ZK_CORE_CALL_OSHOOK(EventRecord* event) {
  if (!gCORE) return 0;
  ZK_OSHOOK_EVENT holder{event};
  for (u32 i = 0; i < gCORE->osHookCount; ++i) {
    // The row is fetched anew on each turn, since a hook that registers another may move the
    // table. The first hook to return nonzero claims the event and later ones do not see it.
    ZK_OSHOOK_REC& r = gCORE->osHooks[i];
    if (r.proc(&holder, r.refcon)) return 1;
  }
  return 0;
}

void _ZK_CORE_YIELD_TO_CORE(u8 noSleepPass) {
  ZK_TIMERS_IDLE();
  // Tested after the timers, because a timer may have ended the run.
  if (!ap.running || !gCORE) return;
  u32 mask = ap.foreground ? ZK_HOOK_FOREGROUND : ZK_HOOK_BACKGROUND;
  if (noSleepPass) mask |= ZK_HOOK_NOSLEEP_PASS;
  u16 extra = ZK_CORE_BEHA_U16(ZK_BEHA_OFS_EXTRA_PASSES);
  // The extra passes come on top of the regular one: a value of 2 gives three passes, and
  // inExtraPasses is 1 only during the first two.
  if (extra) {
    gCORE->inExtraPasses = 1;
    for (u16 k = 0; k < extra; ++k) ZK_CORE_HOOK_CALL(mask);
    gCORE->inExtraPasses = 0;
  }
  ZK_CORE_HOOK_CALL(mask);
}

void ZK_CORE_YIELD_TO_OS() {
  _OS_SYS_NULL_EVENTS();
  ZK_TIMERS_IDLE();
}

void ZK_CORE_YIELD_TO_ME() { _OS_NULL_EVENTS(); }

void ZK_CORE_YIELD_TO_ALL() {
  ZK_CORE_YIELD_TO_OS();
  ZK_CORE_YIELD_TO_ME();
}

void ZK_CORE_YIELD_NO_SLEEP() {
  // Counts only when called from inside a hook, because the flag is cleared just before each hook
  // starts. The request in ap is made in either case.
  gHookNoSleep = 1;
  ap.noSleepRequest.store(1);
}

u8 ZK_CORE_USER_ABORTED() { return TestUserAbort(); }
u32 ZK_CORE_GET_MODKEYS() { return _Mac_GetModKeys(); }
const ZK_FSPEC* ZK_CORE_GET_HOMEDIR() { return &ap.homeFolder; }
void* ZK_CORE_GET_APPEARANCE() { return gCORE ? gCORE->appearance : nullptr; }
void* ZK_CORE_GET_BEHAVIOR() { return gCORE ? gCORE->behavior : nullptr; }

u32 ZK_CORE_BEHA_U32(u32 offset) {
  // The whole value must lie inside the block, so the last offset accepted is ZK_BEHA_SIZE - 4.
  // Callers cannot tell a refused offset from a stored 0.
  if (!gCORE || offset + 4 > ZK_BEHA_SIZE) return 0;
  u32 v;
  // memcpy allows offsets that are not aligned for a u32; the bytes are taken in host order.
  std::memcpy(&v, gCORE->behavior + offset, 4);
  return v;
}

u16 ZK_CORE_BEHA_U16(u32 offset) {
  if (!gCORE || offset + 2 > ZK_BEHA_SIZE) return 0;
  u16 v;
  std::memcpy(&v, gCORE->behavior + offset, 2);
  return v;
}
