// Resolving an object URL without blocking: an idle hook steps the request,
// a worker thread checks the volume and resolves, and the hook gives up when
// the volume does not answer in time.
#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "core/timers/timers.h"

namespace {

enum : u16 { kStart = 0, kStartThread = 1, kWaiting = 5, kFinishing = 10 };

struct Request {
  u16 state;
  char url[ZK_OBJURL_SIZE];
  u32 flags;
  i32 kind;
  ZK_OBJURL_CALLBACK callback;
  u32 refcon;
  TICK_DEADLINE deadline;
  u32 hookId;
  i32 result;
  ZK_FSPEC spec;
  // The worker resolves into its own spec; its completion (main thread)
  // copies it, so a spec handed to a timed-out callback is never written
  // by the worker at the same time.
  ZK_FSPEC found;
  ZK_COOKIE cookie;  // hooks and threads carry 32-bit reference values
};

void Trace(const char* module, i32 code) {
  ZK_CORE_MESSAGE(PStr(module), code, nullptr, PStr("[ZKFS]"), 1, ZK_MSG_LEVEL_INFO);
}

void Free(Request* r) {
  ZK_ASYNC_UNREGISTER_COOKIE(r->cookie);
  MEM_DISPOSE_PTR(&r);
}

// The worker: mounts nothing; a share must be there already.
i32 _ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_TH(_ZKASYNC_*, u32 cookie) {
  auto* r = static_cast<Request*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!r) return -1;
  i32 volumeField = (r->flags & ZK_OBJURL_USE_B) ? ZK_OBJURL_OTHERVOL : ZK_OBJURL_VOLUME;
  bool present = ZK_FS_OBJ_OBJURL_PRESENT(ZK_FS_OBJ_OBJURL_VALUE(r->url, volumeField));
  for (i32 id : {ZK_OBJURL_NFS, ZK_OBJURL_AFP, ZK_OBJURL_SMB})
    if (!present) present = ZK_FS_OBJ_OBJURL_PRESENT(ZK_FS_OBJ_OBJURL_VALUE(r->url, id));
  if (!present) {
    Trace("Resolving OBJURL Error, Volume not found", -1);
    return -1;
  }
  // Its volume is here, so flag 1 would mount nothing: leave it out for sure.
  return ZK_FS_OBJ_OBJURL_TO_FSPEC(r->url, &r->found, r->flags & ~u32(ZK_OBJURL_MOUNT), r->kind) ? 0 : -1;
}

void _ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_TH_DONE(_ZKASYNC_*, i32 status, u32, u32 cookie) {
  auto* r = static_cast<Request*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!r) return;
  if (r->hookId == 0) {  // timed out: the hook has gone and left the request to us
    Free(r);
    return;
  }
  r->result = status;
  r->spec = r->found;
  r->deadline = 0;
  r->state = kFinishing;
}

void Finish(Request* r) {
  ZK_CORE_HOOK_UNREGISTER(r->hookId);
  r->hookId = 0;
  Trace("Resolving OBJURL end", r->result);
  if (r->callback) r->callback(&r->spec, r->result == 0 ? 1 : 2, 0, r->refcon);
  if (r->result != ZK_OBJURL_TIMED_OUT) Free(r);  // else the worker's completion frees it
}

void _ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_IDLE(u32 cookie) {
  auto* r = static_cast<Request*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!r || r->hookId == 0) return;
  switch (r->state) {
    case kStart:
      Trace("Resolving OBJURL Init", 0);
      r->deadline = TIMEOUT_MARK(0, (r->flags & ZK_OBJURL_MOUNT) ? 35 : 3);
      r->state = kStartThread;
      break;
    case kStartThread:
      if (ZK_ASYNC_NEW_THREAD(nullptr, 0, _ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_TH, r->cookie,
                              _ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_TH_DONE, r->cookie)) {
        r->state = kWaiting;
      } else {
        r->result = -1;
        r->state = kFinishing;
      }
      break;
    case kWaiting:
      if (r->deadline && TIMEOUT_IS_EXPIRED(r->deadline)) {
        r->result = ZK_OBJURL_TIMED_OUT;
        Finish(r);
      }
      break;
    case kFinishing:
      Finish(r);
      break;
    default:
      break;
  }
}

}  // namespace

u8 ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(const char* url, u32 flags, i32 kind, ZK_OBJURL_CALLBACK callback, u32 refcon) {
  auto* r = static_cast<Request*>(MEM_NEW_PTR(sizeof(Request), MEM_FLAGS_DEFAULT));
  if (!r) return 0;
  if (url) std::memcpy(r->url, url, strnlen(url, ZK_OBJURL_SIZE - 1));
  r->flags = flags;
  r->kind = kind;
  r->callback = callback;
  r->refcon = refcon;
  r->cookie = ZK_ASYNC_REGISTER_COOKIE(r);
  if (r->cookie)
    r->hookId = ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC_IDLE, r->cookie, 3,
                                               PStr("ZKFSVolumePing"), 10);
  if (!r->hookId) {
    Free(r);
    return 0;
  }
  return 1;
}
