// Growable buffers: a pointer block that grows by at least one step per
// reallocation and shrinks back when more than a step is spare.
#include <cstring>

#include "core/mem/mem.h"
#include "core/mempool/mempool.h"

// Keeps a byte buffer as a small record plus a separate data block, counting the bytes in use
// apart from the bytes allocated. Appends and size changes resize the block first and update
// allocatedSize and dataSize only once that has worked, so a failed resize leaves both as they
// were. Creation relies on the default allocation being zero-filled for the fields it does not
// set.
MEM_BUF* MEM_BUF_NEW(u32 initialSize, u32 growthStep) {
  MEM_BUF* buf = static_cast<MEM_BUF*>(MEM_NEW_PTR(sizeof(MEM_BUF), MEM_FLAGS_DEFAULT));
  if (!buf) return nullptr;
  buf->initialSize = initialSize;
  buf->growthStep = growthStep ? growthStep : 1;
  if (initialSize > 0) {
    buf->data = static_cast<u8*>(MEM_NEW_PTR(initialSize, MEM_FLAGS_DEFAULT));
    if (!buf->data) {
      MEM_DISPOSE_PTR(&buf);
      return nullptr;
    }
    buf->allocatedSize = initialSize;
  }
  return buf;
}

MEM_BUF* MEM_BUF_COPY(const MEM_BUF* buf) {
  if (!buf) return nullptr;
  MEM_BUF* copy = MEM_BUF_NEW(0, buf->growthStep);
  if (!copy) return nullptr;
  copy->initialSize = buf->initialSize;
  if (buf->dataSize > 0) {
    copy->data = static_cast<u8*>(MEM_COPY_MEM(buf->data, buf->dataSize, MEM_FLAG_VALID));
    if (!copy->data) {
      MEM_DISPOSE_PTR(&copy);
      return nullptr;
    }
    copy->allocatedSize = copy->dataSize = buf->dataSize;
  }
  return copy;
}

void MEM_BUF_DISPOSE(MEM_BUF** var) {
  if (!var || !*var) return;
  // The data goes first, because its pointer lives in the record.
  MEM_DISPOSE_PTR(&(*var)->data);
  MEM_DISPOSE_PTR(var);
}

u8* MEM_BUF_GET_DATA(const MEM_BUF* buf) { return buf ? buf->data : nullptr; }

u32 MEM_BUF_GET_DATASIZE(const MEM_BUF* buf) { return buf ? buf->dataSize : 0; }

u8* MEM_BUF_STEAL_DATA(MEM_BUF* buf) {
  if (!buf) return nullptr;
  u8* data = buf->data;
  buf->data = nullptr;
  // With the allocated size at 0 the next append allocates a fresh block instead of writing to the
  // one given away.
  buf->allocatedSize = 0;
  buf->dataSize = 0;
  return data;
}

u8 MEM_BUF_SET_DATASIZE(MEM_BUF* buf, u32 size) {
  if (!buf) return 0;
  u64 allocated = buf->allocatedSize;
  u64 step = buf->growthStep;
  u64 target = allocated;
  if (allocated > size + step) {
    target = size > buf->initialSize ? size : buf->initialSize;
  } else if (allocated < size) {
    // Rounds up to a whole number of steps: size 1000 with step 256 gives 1255 / 256 = 4 steps, so
    // 1024 bytes.
    target = (u64(size) + step - 1) / step * step;
    if (target > UINT32_MAX) target = size;
  }
  if (target != allocated) {
    if (!MEM_SET_SIZE_PTR(&buf->data, u32(target))) return 0;
    buf->allocatedSize = u32(target);
  }
  buf->dataSize = size;
  return 1;
}

u8 MEM_BUF_ADD_MEM(MEM_BUF* buf, const void* source, u32 count) {
  if (!buf) return 0;
  // In 64 bits: counts from peers must not wrap the sum.
  u64 need = u64(buf->dataSize) + count;
  if (need > UINT32_MAX) return 0;
  if (need > buf->allocatedSize) {
    u64 grown = u64(buf->allocatedSize) + buf->growthStep;
    // With 100 bytes allocated and a step of 64, a need of 110 grows the block to 164, while a
    // need of 190 gets exactly 190.
    u64 target = need > grown ? need : grown;
    if (target > UINT32_MAX) target = need;
    if (!MEM_SET_PTR_SIZE(&buf->data, u32(target), MEM_FLAG_VALID)) return 0;
    buf->allocatedSize = u32(target);
  }
  if (source && count) std::memcpy(buf->data + buf->dataSize, source, count);
  buf->dataSize = u32(need);
  return 1;
}

u8 MEM_BUF_ADD_PSTR(MEM_BUF* buf, const u8* text) {
  if (!text) return 0;
  return MEM_BUF_ADD_MEM(buf, text + 1, text[0]);
}

u8 MEM_BUF_DELETE(MEM_BUF* buf, u32 offset, u32 count) {
  if (!buf || offset > buf->dataSize) return 0;
  u32 rest = buf->dataSize - offset;
  if (count < rest) {
    // The ranges may overlap, hence memmove. With 10 bytes, offset 2 and count 3, the 5 bytes from
    // index 5 move to index 2 and the size becomes 7.
    std::memmove(buf->data + offset, buf->data + offset + count, rest - count);
    return MEM_BUF_SET_DATASIZE(buf, buf->dataSize - count);
  }
  buf->dataSize = offset;
  return 1;
}
