// The framed port's VSR parser on arbitrary reads, both roles.
#include "stdp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  return stdpfuzz::Run(STDP_PROTO_VSR, data, size);
}
