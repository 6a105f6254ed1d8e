// Whole-frame reads of the DV kinds into objects of the read pool.
#include <cstring>

#include "media/dff/dff_dvrows.h"

MEM_OBJ* _DFF_DV_READ(DFF_FILE* f, u64 position, u32 bytes, u32 extraFlags, u32* cookie) {
  if (!f || !f->fileObject || !bytes) return nullptr;
  // Valid (not zero-filled): the read fills what the frame needs.
  MEM_OBJ* object = MEM_OBJ_NEW(&f->readPool, bytes, 1 | ((f->openFlags & DFF_OPEN_WIRED) ? u32(MEM_OBJ_FLAG_WIRED) : 0u));
  if (!object) return nullptr;
  const u32 id = ZK_ASYNC_REGISTER_COOKIE(object);
  u32 flags = ZK_FSFILE_ASYNC | ZK_FSFILE_AT_POSITION | extraFlags;
  if (f->openFlags & DFF_OPEN_ON_WORKER) flags |= ZK_FSFILE_ON_WORKER;
  // Known before the read is issued: a completion on the worker may come at once.
  if (cookie) *cookie = id;
  if (!id || !ZK_FS_FILE_READ(f->fileObject, MEM_OBJ_GET_BASE(object), bytes, position, flags, id)) {
    if (id) ZK_ASYNC_UNREGISTER_COOKIE(id);
    MEM_OBJ_RELEASE(&object);
    if (cookie) *cookie = 0;
    return nullptr;
  }
  return object;
}

MEM_OBJ* _DFF_DV_TAKE(const DFF_FILE_EVENT* ev) {
  if (!ev->userData) return nullptr;
  auto* object = static_cast<MEM_OBJ*>(ZK_ASYNC_FIND_COOKIE(ev->userData));
  ZK_ASYNC_UNREGISTER_COOKIE(ev->userData);
  return object;
}

void _DFF_DV_PASS_ON(DFF_FILE* f, void* data, u32 count, i32 status, MEM_OBJ** object) {
  if (status) _DFF_LOG(f, "File Read Error", status);
  _DFF_SEND(f, DFF_MSG_READ_DONE, uintptr_t(data), count, 0, f->readWord3, status, *object);
  MEM_OBJ_RELEASE(object);
}
