// Choosing the reader for a file and reading it.
#include "core/vol/vol.h"
#include "gui/image/file.h"
#include "gui/mouse/mouse.h"

namespace {

constexpr u16 kBusyCursor = 4;

// Answers 0 for a type it does not know, which sends ZK_IMAGE_EXT_GET_INFO on to the content
// tests.
u16 ReaderOf(u32 type) {
  switch (type) {
    case FOURCC("zeim"): return ZK_IMAGE_READER_ZEQ;
    case FOURCC("PICT"): return ZK_IMAGE_READER_PICT;
    case FOURCC("BMP "): return ZK_IMAGE_READER_BMP;
    case FOURCC("TPIC"): return ZK_IMAGE_READER_TGA;
    case FOURCC(".SGI"): case FOURCC("8BIM"): case FOURCC("GIFf"): case FOURCC("JPEG"):
    case FOURCC("MPG "): case FOURCC("MooV"): case FOURCC("PNGf"): case FOURCC("PNTG"):
    case FOURCC("TIFF"): case FOURCC("qtif"):
      return ZK_IMAGE_READER_QT;
    default: return 0;
  }
}

}  // namespace

u8 ZK_IMAGE_EXT_GET_INFO(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  if (!location || !info) return 0;
  *info = ZK_IMAGE_INFO{};
  u32 type = 0;
  if (!ZK_FS_OBJ_GET_PROPERTY(location, ZK_FS_PROP_TYPE, &type)) return 0;
  // This may change the type, going by the file's name, so it has to run before ReaderOf.
  FT_FIX_FILETYPE(location->name, &type);
  u16 reader = ReaderOf(type);
  if (!reader) {
    // The BMP and 'imag' tests look at leading bytes. The Targa test can pass on a name ending in
    // tga alone, so it comes after them. The image service takes whatever is left; PICT has no
    // content test.
    reader = ZK_IMAGE_EXT_IS_BMP(location)   ? ZK_IMAGE_READER_BMP
             : ZK_IMAGE_EXT_IS_ZEQ(location) ? ZK_IMAGE_READER_ZEQ
             : ZK_IMAGE_EXT_IS_TGA(location) ? ZK_IMAGE_READER_TGA
                                         : ZK_IMAGE_READER_QT;
  }
  // Set before the peek, so the caller learns the chosen reader even when the peek answers 0.
  info->reader = reader;
  switch (reader) {
    case ZK_IMAGE_READER_ZEQ: return ZK_IMAGE_PEEK(location, info);
    case ZK_IMAGE_READER_PICT: return ZK_IMAGE_EXT_PEEK_PICT(location, info);
    case ZK_IMAGE_READER_BMP: return ZK_IMAGE_EXT_PEEK_BMP(location, info);
    case ZK_IMAGE_READER_TGA: return ZK_IMAGE_EXT_PEEK_TGA(location, info);
    default: return ZK_IMAGE_EXT_PEEK_QT(location, info);
  }
}

ZK_IMAGE* ZK_IMAGE_EXT_READ_EXTENDED(const ZK_FSPEC* location, ZK_IMAGE_INFO* out, u32 frame) {
  const u16 cursor = CU_GET();
  CU_SET(kBusyCursor);
  ZK_IMAGE_INFO info{};
  ZK_IMAGE* image = nullptr;
  if (ZK_IMAGE_EXT_GET_INFO(location, &info)) {
    // Copied before the read, so out is filled even if the read then fails; it is left untouched
    // when no info was found.
    if (out) *out = info;
    // The readers' answers can be ignored: each clears image first and sets it only on success.
    // Only the image service uses frame.
    switch (info.reader) {
      case ZK_IMAGE_READER_ZEQ: ZK_IMAGE_READ(&image, location); break;
      case ZK_IMAGE_READER_PICT: ZK_IMAGE_EXT_READ_PICT(&image, &info, location); break;
      case ZK_IMAGE_READER_BMP: ZK_IMAGE_EXT_READ_BMP(&image, &info, location); break;
      case ZK_IMAGE_READER_TGA: ZK_IMAGE_EXT_READ_TGA(&image, &info, location); break;
      default: ZK_IMAGE_EXT_READ_QT(&image, &info, location, frame); break;
    }
  }
  // No path returns early after the busy cursor is set, so the old one is restored on failure too.
  CU_SET(cursor);
  return image;
}
