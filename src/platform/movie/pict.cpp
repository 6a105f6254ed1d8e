// PICT pictures decoded by GraphicsMagick's PICT coder, named explicitly so
// that no other coder or delegate ever sees the bytes.
#include <magick/api.h>

#include <cstring>
#include <mutex>

#include "platform/movie/image.h"

namespace {

constexpr i32 kMaxSide = 32767;
constexpr size_t kFileHeader = 512;  // the coder reads a file: header, then the picture

std::once_flag gMagickOnce;
std::mutex gMagickLock;  // the coder's limits are process-wide

i32 BE16(const u8* p) { return i16(u16(p[0] << 8 | p[1])); }

}  // namespace

u8 MOVIE_PICT_DECODE(const void* data, size_t size, MOVIE_IMAGE* out) {
  if (!out) return 0;
  *out = MOVIE_IMAGE{};
  if (!data || size < 10) return 0;
  const u8* d = static_cast<const u8*>(data);
  const i32 top = BE16(d + 2), left = BE16(d + 4), bottom = BE16(d + 6), right = BE16(d + 8);
  const i32 w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;

  // The application keeps its own signal handling.
  std::call_once(gMagickOnce, [] {
    ExceptionInfo ex;
    GetExceptionInfo(&ex);
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &ex);
    DestroyExceptionInfo(&ex);
    SetMagickResourceLimit(ThreadsResource, 1);  // small pictures: no worker threads
  });
  std::vector<u8> blob(kFileHeader + size, 0);
  std::memcpy(blob.data() + kFileHeader, d, size);

  std::lock_guard<std::mutex> lock(gMagickLock);
  // The picture may not be larger than its frame says.
  SetMagickResourceLimit(WidthResource, magick_int64_t(w));
  SetMagickResourceLimit(HeightResource, magick_int64_t(h));
  SetMagickResourceLimit(PixelsResource, magick_int64_t(w) * h);
  ImageInfo* info = CloneImageInfo(nullptr);
  if (!info) return 0;
  std::strcpy(info->magick, "PICT");
  std::strcpy(info->filename, "PICT:picture");
  info->affirm = MagickTrue;
  ExceptionInfo ex;
  GetExceptionInfo(&ex);
  Image* img = BlobToImage(info, blob.data(), blob.size(), &ex);
  u8 ok = 0;
  if (img && img->columns > 0 && img->rows > 0 && img->columns <= size_t(w) && img->rows <= size_t(h)) {
    std::vector<u8> pixels(size_t(img->columns) * img->rows * 4);
    if (DispatchImage(img, 0, 0, img->columns, img->rows, "ARGB", CharPixel, pixels.data(), &ex) == MagickPass) {
      out->width = w;
      out->height = h;
      out->depth = 32;
      out->pixels.assign(size_t(w) * size_t(h) * 4, 0);
      const size_t row = size_t(img->columns) * 4;
      for (size_t y = 0; y < img->rows; ++y) std::memcpy(&out->pixels[y * size_t(w) * 4], &pixels[y * row], row);
      ok = 1;
    }
  }
  if (img) DestroyImageList(img);
  DestroyImageInfo(info);
  DestroyExceptionInfo(&ex);
  return ok;
}
