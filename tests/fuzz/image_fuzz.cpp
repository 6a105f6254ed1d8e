// The BMP, Targa and framework-format readers on arbitrary files. The first
// input byte picks the reader; the rest is the file. Pictures whose headers
// declare more than 256 K pixels are skipped so that a run stays within its
// memory limit (the readers would make them; that is not a fault).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fs/fs.h"
#include "gui/gdi/gdi.h"
#include "gui/image/image.h"
#include "gui/offscreen/offscreen.h"
#include "gui/pen/pen.h"

namespace {

std::string gDir;

void Setup() {
  char tmpl[] = "/tmp/zk-image-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  gDir = tmpl;
  _ZK_PEN_INIT();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (gDir.empty()) Setup();
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 which = data[0] % 3;
  const std::string path = gDir + (which == 1 ? "/input.tga" : "/input.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  ZK_FSPEC location{};
  if (!FT_FSSpec_FROM_POSIX(path.c_str(), &location)) std::abort();

  ZK_IMAGE_INFO info{};
  ZK_IMAGE* img = nullptr;
  u8 peeked = 0, read = 0;
  switch (which) {
    case 0: peeked = ZK_IMAGE_EXT_PEEK_BMP(&location, &info); break;
    case 1: peeked = ZK_IMAGE_EXT_PEEK_TGA(&location, &info); break;
    default: peeked = ZK_IMAGE_PEEK(&location, &info); break;
  }
  if (peeked && u64(info.width) * info.height > (u64(1) << 18)) return 0;
  switch (which) {
    case 0: read = ZK_IMAGE_EXT_READ_BMP(&img, &info, &location); break;
    case 1: read = ZK_IMAGE_EXT_READ_TGA(&img, &info, &location); break;
    default: read = ZK_IMAGE_READ(&img, &location); break;
  }
  if (read != (img != nullptr)) std::abort();
  if (read && !peeked) std::abort();  // a read never takes a file its peek refuses
  if (img) {
    ZKGDI dst{};
    if (GDI_NEW(&dst, 8, 8, 6, 0)) {
      ZK_IMAGE_DRAW(img, nullptr, nullptr, &dst);
      GDI_DISPOSE(&dst);
    }
  }
  ZK_IMAGE_DISPOSE(&img);
  return 0;
}
