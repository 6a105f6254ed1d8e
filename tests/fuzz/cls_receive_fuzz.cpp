// The receive path of the packet layer on bytes from outside: headers,
// encapsulations, polls, configuration and private packets, reassembly and
// decoding. The pipe reads from the input through a transport of memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comms/cls/cls.h"
#include "core/mem/mem.h"

namespace {

struct Feed {
  const u8* data;
  size_t size;
  size_t at;
};
Feed gFeed;

u8 Read(CLS_PIPE*, void* buffer, u32* count) {
  size_t n = gFeed.size - gFeed.at;
  if (n > *count) n = *count;
  std::memcpy(buffer, gFeed.data + gFeed.at, n);
  gFeed.at += n;
  *count = u32(n);
  return n > 0;
}
u8 Write(CLS_PIPE*, const void*, u32*) { return 1; }
u8 Count(CLS_PIPE* pipe, u32* count) {
  *count = u32(gFeed.size - gFeed.at);
  return CLS_PIPE_IS_OPEN(pipe);
}
i32 WriteDone(CLS_PIPE*) { return 0; }
u8 Close(CLS_PIPE* pipe) {
  if (CLS_PIPE_IS_OPEN(pipe)) CLS_PIPE_REPORT_CLOSED(pipe);
  return 1;
}

const CLS_TRANSPORT kMemory = {Read, Write, Count, WriteDone, nullptr, nullptr, Close, nullptr, nullptr, nullptr, 8192};

void Deliver(void*, u32, void* data, u32, CLS_PIPE*) { MEM_DISPOSE_PTR(&data); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, nullptr, nullptr, 0, 0);
  if (!pipe) return 0;
  // The first byte chooses the pipe's side and transport kind.
  pipe->fn = &kMemory;
  pipe->kind = (data[0] & 1) ? CLS_KIND_TCP : CLS_KIND_SERIAL;
  if (data[0] & 2) pipe->flags |= CLS_PIPE_F_SERVER;
  pipe->largest = pipe->defaultLargest = 8192;
  CLS_PIPE_REPORT_OPENED(pipe);
  gFeed = {data + 1, size - 1, 0};
  for (int pass = 0; pass < 64 && CLS_PIPE_IS_OPEN(pipe); ++pass) {
    CLS_PROCESS_PIPE_PACKETS(pipe, Deliver, nullptr, nullptr);
    if (gFeed.at >= gFeed.size && pipe->inQueue.empty()) break;
  }
  CLS_PIPE_KILL(pipe, &list);
  return 0;
}
