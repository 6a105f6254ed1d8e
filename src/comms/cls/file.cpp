// File transfer over a pipe. Offered files are declined and requests to
// send fail (packet hook message 11) until the file layer joins.
#include "comms/cls/pad_internal.h"

namespace cls {

void FileInRequest(CLS_PACKET_PTR, CLS_PIPE*, CLS_PACKET_HOOK, void*) {}
void FileInPart(CLS_PACKET_PTR, CLS_PIPE*, CLS_PACKET_HOOK, void*, u8) {}
void FileStateFree(CLS_PIPE*) {}
bool FileOutActive(const CLS_PIPE*) { return false; }
void FileOutStart(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  if (hook) hook(ref, 11, nullptr, pipe->inFlight->h.type, 0, pipe, 0, nullptr);
  pipe->inFlight.reset();
}
void FileOutNext(CLS_PIPE*, CLS_PACKET_HOOK, void*) {}
void FileOutWritten(CLS_PIPE*, CLS_PACKET_HOOK, void*) {}

}  // namespace cls
