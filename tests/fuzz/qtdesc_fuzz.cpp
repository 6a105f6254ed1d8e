// Feeds arbitrary bytes to the description conversions, as stored data
// descriptions (from files and peers) carry image and sound descriptions
// of any size and byte order: the data description to image description
// and back, to the sample descriptions of each media kind, and the
// timecode definitions those describe.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "media/qtcodec/imagedesc.h"
#include "media/qtthing/qtthing_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _DEF_DATADESCRIPTION_ d{};
  std::memcpy(&d, data, std::min(size, sizeof d));
  if (d.extUsed > DEF_DATADESCRIPTION_EXT_SIZE) d.extUsed = DEF_DATADESCRIPTION_EXT_SIZE;
  if (ZK_QT_IMAGEDESC* desc = ZK_QT_DD2IMDH(&d)) {
    if (desc->idSize < i32(sizeof(ZK_QT_IMAGEDESC))) std::abort();
    size_t n = 0;
    ZK_QT_IMAGEDESC_CODEC_SETUP(desc, &n);
    _DEF_DATADESCRIPTION_ back{};
    ZK_QT_QTIMAGEDESCRIPTION_2_DESC(desc, &back);
    if (back.extUsed > DEF_DATADESCRIPTION_EXT_SIZE) std::abort();
    ZK_QT_IMAGEDESC_DISPOSE(&desc);
  }
  for (OSTYPE format : {FOURCC("cvid"), FOURCC("dfcc"), FOURCC("dftc"), FOURCC("radi")}) {
    d.format = format;
    for (u32 mode : {0u, 1u, 3u, 9u, 254u}) {
      MOVIE_SAMPLE_DESC out;
      u32 scale = 0, duration = 0;
      u16 w = 0, h = 0;
      std::vector<u32> labels;
      if (!ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(&d, mode, &scale, &duration, 0, &w, &h, &out, &labels)) continue;
      if (out.bytes.size() < 16 || labels.size() > 64 + 0xFFFF) std::abort();
      MOVIE_TC_DEF def;
      if (MOVIE_TC_DEF_OF(out, &def)) {
        const MOVIE_TC_RECORD r = MOVIE_TC_FROM_FRAME(def, i64(d.sampleRate));
        MOVIE_TC_TO_FRAME(def, r);
      }
    }
  }
  return 0;
}
