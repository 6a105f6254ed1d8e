// The still-image service: decodes picture files into plain pixel rows for
// the image readers, and one frame of a movie for the same callers. Stills
// go through FFmpeg's image demuxers (PNG, JPEG, TIFF, GIF, SGI, PSD...); a
// file that no image demuxer takes is opened as a movie. PICT pictures go
// through GraphicsMagick's PICT coder alone.
//
// Files and picture data are outside input: sizes are checked, decoders are
// limited to the sizes the callers can hold (1 to 32767 pixels a side).
// Any thread; calls do not share state except the PICT coder's limits, which
// are set under a lock of their own.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

// What a file holds and, after a decode, its pixels.
struct MOVIE_IMAGE {
  i32 width = 0, height = 0;
  // Rows from the top, width pixels each, no padding:
  //  16: 1-5-5-5 little-endian (RGB with 15 bits or 16)
  //  24: red, green, blue (RGB without alpha, and every YUV format)
  //  32: alpha, red, green, blue (formats with alpha; every movie frame)
  //   8: indices into `palette` (paletted and grey formats, and the rest)
  u16 depth = 0;
  u8 fromMovie = 0;               // no image demuxer took the file: a movie frame
  std::vector<u8> pixels;         // filled by MOVIE_IMAGE_DECODE
  std::vector<u16> palette;       // 256 x (red, green, blue), 16 bits each, depth 8
};

// Results of the calls below.
enum : i32 {
  MOVIE_IMAGE_OK = 1,
  MOVIE_IMAGE_CANNOT_OPEN = 0,      // not a file FFmpeg can open, or no video stream
  MOVIE_IMAGE_NO_DESCRIPTION = -1,  // a picture stream without a pixel format
  MOVIE_IMAGE_NO_BOUNDS = -2,       // a picture stream without a size
  MOVIE_IMAGE_DECODE_FAILED = -3    // the stream was described but gave no picture
};

// Fills width, height, depth and fromMovie for the file at path.
i32 MOVIE_IMAGE_PEEK(const std::string& path, MOVIE_IMAGE* out);
// Decodes the file's picture: for a still its first picture, for a movie the
// first frame shown at or after `seconds` (the last frame when the time lies
// past the end). Fills every field.
i32 MOVIE_IMAGE_DECODE(const std::string& path, f64 seconds, MOVIE_IMAGE* out);

// Decodes PICT data (the picture size, the frame and the opcodes, without
// the 512-byte file header) into 32-bit pixels of the frame's size, bytes
// alpha, red, green, blue per pixel as MOVIE_IMAGE depth 32. 1, or 0 for data
// the coder refuses, a frame of zero or negative size, or one of over 32767
// pixels a side. The coder may allocate no picture larger than the frame.
u8 MOVIE_PICT_DECODE(const void* data, size_t size, MOVIE_IMAGE* out);
