// What the movie model's files share: the file handle and the drawing state.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/movie/model.h"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

struct MOVIE_DECODER {
  AVCodecContext* ctx = nullptr;
  OSTYPE format = 0;
  u32 descIndex = 0;
};

// The time base (play.cpp): the movie time `anchorTime` at clock reading
// `anchorUs`, moving at `rate`.
struct MOVIE_TIMEBASE_STATE {
  i32 rate = 0;
  i64 anchorTime = 0;
  u64 anchorUs = 0;
  u8 done = 0;
};

struct MOVIE_MODEL_STATE {
  int fd = -1;
  // Referenced files (reference movies), opened at their first read.
  std::mutex refLock;
  std::vector<std::pair<std::string, int>> refFiles;
  bool still = false;                    // an imported still picture
  std::vector<std::vector<u8>> held;     // per track: sample bytes under a handle data reference
  // Drawing.
  bool hasTarget = false, hasBox = false, dirty = true;
  PB_PLANE target{};
  MOVIE_RECT box;
  i64 time = 0;
  std::vector<MOVIE_DECODER> decoders;  // one per track, made on first use
  SwsContext* sws = nullptr;
  MOVIE_TIMEBASE_STATE clock;
  ~MOVIE_MODEL_STATE();
};

// The four-character code an imported stream's description takes
// (frame.cpp's codec table, else the stream's own tag).
OSTYPE MovieFormatFor(int codecId, int height, u32 codecTag);
// The decoder id of a description's samples: its code's, low byte first
// under its little-endian flag, and for 'lpcm' its width and flags'; 0 when
// there is none.
int MovieSoundCodec(const MOVIE_SAMPLE_DESC& d);
// The VBI lines an IMX picture carries above its active picture: 32 of
// 608 coded lines for the 625-line codes ('mx3p', 'mx4p', 'mx5p'), 26 of
// 512 for the 525-line ones; 0 for any other code or height.
int MovieVbiLines(OSTYPE format, int codedHeight);
// Reads n bytes at an offset of a file, whole or not at all.
bool MovieReadAt(int fd, u64 at, void* into, size_t n);
// Fills the model from a file a movie imports (import.cpp).
i32 MovieImport(MOVIE_MODEL* m);
// The track's decoder for a description, opened on first use and kept
// while the description stays the same (frame.cpp); null when there is none.
AVCodecContext* MovieDecoder(MOVIE_MODEL_STATE* st, size_t track, const MOVIE_SAMPLE_DESC& d, u32 descIndex);
// Frees the decoders and scaler (frame.cpp).
void MovieFrameStateFree(MOVIE_MODEL_STATE* s);
// The time base re-anchored at the model's time, now (play.cpp).
void MovieTimeBaseMoved(MOVIE_MODEL* m);
// True when a track of that graphics mode composites onto the target:
// straight alpha (256), premultiplied over black (258), alpha blended by the
// operation colour (260), on 32-bit targets with alpha; others copy.
bool MovieModeBlends(u16 mode, u32 targetFormat);
// Composites a picture already scaled to the rectangle (in the target's
// pixel format) into the target by the mode (blend.cpp).
void MovieComposite(const PB_PLANE& t, const MOVIE_RECT& d, const u8* picture, size_t pictureRowBytes, u16 mode,
                    const u16 opColor[3]);
// Decodes the track's sound samples that overlap media times [from, to]
// and gives each decoded frame with its media start time (levels.cpp).
// MOVIE_OK, a read error or MOVIE_ERR_NO_CODEC.
i32 MovieDecodeSound(MOVIE_MODEL* m, size_t track, i64 from, i64 to,
                     const std::function<void(const AVFrame*, i64)>& each);
