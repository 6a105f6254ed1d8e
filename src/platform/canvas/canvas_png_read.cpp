// PNG input (pictures of the resource file) through libpng's memory reader.
#include <png.h>

#include <cstring>

#include "platform/canvas/canvas_internal.h"

CANVAS* CV_READ_PNG(const void* data, size_t size) {
  if (!data || size < 8) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return nullptr;
  if (image.width < 1 || image.height < 1 || image.width > 32767 || image.height > 32767) {
    png_image_free(&image);
    return nullptr;
  }
  // Bytes blue, green, red, alpha: our layout 9.
  image.format = PNG_FORMAT_BGRA;
  CANVAS* c = CV_NEW(int32_t(image.width), int32_t(image.height), 9, nullptr, CV_FLAG_ALPHA);
  if (!c) {
    png_image_free(&image);
    return nullptr;
  }
  if (!png_image_finish_read(&image, nullptr, c->base, png_int_32(c->rowBytes), nullptr)) {
    png_image_free(&image);
    CV_DISPOSE(&c);
    return nullptr;
  }
  return c;
}
