// The AppleTalk row of the transport table. Linux has no stack for
// AppleTalk's data-stream protocol, so kind 1 answers as on a host without
// AppleTalk: no pipe is made, the name look-up fails, listeners do nothing,
// and every byte function answers as for a pipe that is not open.
#include "comms/cls/tcp.h"

u8 CLS_PIPE_ADSP_INIT(CLS_PIPE*, u8, const u8*, const u8*) { return 0; }
u8 CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR*) { return 0; }
// An unresolved record is looked up first, which fails.
u8 CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE*, CLS_ADR*) { return 0; }
u8 CLS_PIPE_ADSP_OPEN(CLS_PIPE* pipe, CLS_ADR*) { return CLS_PIPE_IS_OPEN(pipe); }
u16 CLS_PIPE_ADSP_OPEN_ASYNC_TEST(CLS_PIPE*) { return 0; }
u8 CLS_PIPE_ADSP_CLOSE(CLS_PIPE*) { return 1; }
void CLS_PIPE_ADSP_KILL(CLS_PIPE*) {}

u8 CLS_PIPE_ADSP_READ(CLS_PIPE*, void*, u32* count) {
  if (count) *count = 0;
  return 0;
}
u8 CLS_PIPE_ADSP_WRITE(CLS_PIPE*, const void*, u32* count) {
  if (count) *count = 0;
  return 0;
}
u8 CLS_PIPE_ADSP_COUNT(CLS_PIPE*, u32* count) {
  if (count) *count = 0;
  return 0;
}
i32 CLS_PIPE_ADSP_WDONE(CLS_PIPE*) { return 0; }
i32 CLS_PIPE_ADSP_IDLE(CLS_PIPE*) { return 0; }
void _CLS_PIPE_ADSP_HOOK(OT_PEER*, u16, i32, u32, void*) {}

u8 CLS_EAR_ADSP_INIT(CLS_EAR*, const u8*, const u8*, u16) { return 1; }
void CLS_EAR_ADSP_KILL(CLS_EAR*) {}
i32 CLS_EAR_ADSP_IDLE(CLS_EAR*) { return 0; }

namespace {

u8 Setup(CLS_PIPE* pipe, u8 listener, u16) { return CLS_PIPE_ADSP_INIT(pipe, listener, nullptr, nullptr); }
u8 Open(CLS_PIPE* pipe, const CLS_ADR* adr, u8 async) {
  CLS_ADR copy = *adr;
  return async ? CLS_PIPE_ADSP_OPEN_ASYNC(pipe, &copy) : CLS_PIPE_ADSP_OPEN(pipe, &copy);
}

const CLS_TRANSPORT kAdsp = {CLS_PIPE_ADSP_READ,  CLS_PIPE_ADSP_WRITE, CLS_PIPE_ADSP_COUNT, CLS_PIPE_ADSP_WDONE,
                             Setup,               Open,                CLS_PIPE_ADSP_CLOSE, CLS_PIPE_ADSP_IDLE,
                             CLS_PIPE_ADSP_KILL,  nullptr,             8192};

}  // namespace

void CLS_PIPE_ADSP_REGISTER() { CLS_TRANSPORT_REGISTER(CLS_KIND_ADSP, &kAdsp); }
