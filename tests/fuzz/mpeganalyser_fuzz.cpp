// The MPEG-2 analyser over arbitrary bytes, with a listener at the debug
// level so that every header's line is built too. It must never read past
// the data (the input is copied to an exactly sized buffer).
#include <cstring>
#include <vector>

#include "core/classes/logrouter.h"
#include "media/video/mpeganalyser.h"

namespace {

class Quiet : public CLogListener {
 public:
  void Log(const void*, const CRealTime&, const char*, const char*, const char* text) override { n += text[0] != 0; }
  unsigned n = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CMpegAnalyser* analyser = [] {
    auto* a = new CMpegAnalyser;
    static Quiet quiet;
    CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogAll);
    return a;
  }();
  // Most inputs start with a start code, so that the walk goes deep.
  std::vector<u8> bytes(size + 3);
  bytes[0] = 0, bytes[1] = 0, bytes[2] = 1;
  if (size) std::memcpy(bytes.data() + 3, data, size);
  for (int prefixed = 0; prefixed < 2; ++prefixed) {
    const u8* p = prefixed ? bytes.data() : data;
    const u32 n = u32(prefixed ? bytes.size() : size);
    std::vector<u8> exact(p, p + n);
    CMpegAnalyser::CGroupOfPictures gop;
    CMpegAnalyser::CPictureHeader pic;
    CMpegAnalyser::CSequenceHeader seq;
    CMpegAnalyser::CSequenceExtension ext;
    CMpegAnalyser::CSequenceDisplayExtension disp;
    CMpegAnalyser::CQuantMatrixExtension quant;
    CMpegAnalyser::CPictureCodingExtension pce;
    if (analyser->Analyse(exact.data(), n, &gop, &pic, &seq, &ext, &disp, &quant, &pce) &&
        pic.m_PictureCodingType > CMpegAnalyser::eUnknownType)
      __builtin_trap();
  }
  return 0;
}
