// The framed port's Pro-Bel parsers (both protocols) on arbitrary reads, both roles.
#include "stdp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  return stdpfuzz::Run(STDP_PROTO_PROBEL6, data, size);
}
