// Pictures between libavcodec frames and pixel buffers: a plain copy where
// the layouts agree, 'v210' packed from and unpacked to 10-bit planes, and
// libswscale for everything else.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/codec/codec_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

CODEC_CONVERTER::~CODEC_CONVERTER() {
  sws_freeContext(sws);
  av_frame_free(&planes);
}

struct CODEC_BUFFER_POOL {
  std::mutex lock;
  std::vector<void*> blocks;  // free, of `size` bytes
  size_t size = 0;
  std::atomic<int> refs{1};
};

namespace {

constexpr size_t kPoolKeep = 8;

void PoolDrop(CODEC_BUFFER_POOL* pool) {
  if (--pool->refs > 0) return;
  for (void* b : pool->blocks) std::free(b);
  delete pool;
}

void PoolGiveBack(void* refcon, const void* base) {
  CODEC_BUFFER_POOL* pool = static_cast<CODEC_BUFFER_POOL*>(refcon);
  void* block = const_cast<void*>(base);
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    if (pool->blocks.size() < kPoolKeep && pool->refs > 1) pool->blocks.push_back(block), block = nullptr;
  }
  std::free(block);
  PoolDrop(pool);
}

// A buffer over pool memory, or over new memory when the pool has none of
// the shape. Its pixels are not cleared: the conversion writes every row.
int PoolBuffer(CODEC_BUFFER_POOL* pool, size_t w, size_t h, u32 format, PB_BUFFER** out) {
  const size_t rowBytes = (PB_FORMAT_ROW_BYTES(format, w) + 63) & ~size_t(63);
  if (!rowBytes || h > SIZE_MAX / rowBytes) return PB_ERR_MEMORY;
  const size_t size = rowBytes * h;
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    if (pool->size != size) {
      for (void* b : pool->blocks) std::free(b);
      pool->blocks.clear();
      pool->size = size;
    }
    if (!pool->blocks.empty()) block = pool->blocks.back(), pool->blocks.pop_back();
  }
  if (!block && !(block = std::aligned_alloc(64, size))) return PB_ERR_MEMORY;
  ++pool->refs;
  const int err = PB_CREATE_WITH_BYTES(w, h, format, block, rowBytes, PoolGiveBack, pool, out);
  if (err) {
    std::free(block);
    PoolDrop(pool);
  }
  return err;
}

}  // namespace

CODEC_BUFFER_POOL* _CODEC_POOL_NEW() { return new (std::nothrow) CODEC_BUFFER_POOL; }
void _CODEC_POOL_RELEASE(CODEC_BUFFER_POOL* pool) {
  if (pool) PoolDrop(pool);
}

namespace {

// A scaler on the codec's slice threads (the whole frame in one call).
SwsContext* ThreadedScaler(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df) {
  SwsContext* s = sws_alloc_context();
  if (!s) return nullptr;
  av_opt_set_int(s, "srcw", sw, 0);
  av_opt_set_int(s, "srch", sh, 0);
  av_opt_set_int(s, "src_format", sf, 0);
  av_opt_set_int(s, "dstw", dw, 0);
  av_opt_set_int(s, "dsth", dh, 0);
  av_opt_set_int(s, "dst_format", df, 0);
  av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(s, "threads", _CODEC_THREADS, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) sws_freeContext(s), s = nullptr;
  return s;
}

// The scaler for one job shape; the matrix follows the picture's own tag,
// else its height (HD above 576 lines). A threaded scaler serves whole
// frames through sws_scale_frame only.
SwsContext* Scaler(CODEC_CONVERTER* c, int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df,
                   AVColorSpace tag, bool threaded = false) {
  if (!c->sws || sw != c->sw || sh != c->sh || sf != c->sf || dw != c->dw || dh != c->dh || df != c->df ||
      threaded != c->threaded) {
    sws_freeContext(c->sws);
    c->sws = threaded ? ThreadedScaler(sw, sh, sf, dw, dh, df)
                      : sws_getContext(sw, sh, sf, dw, dh, df, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!c->sws) return nullptr;
    c->sw = sw, c->sh = sh, c->sf = sf, c->dw = dw, c->dh = dh, c->df = df, c->threaded = threaded;
    c->matrix = -1;
  }
  const int yuvHeight = (av_pix_fmt_desc_get(sf)->flags & AV_PIX_FMT_FLAG_RGB) ? dh : sh;
  int matrix = yuvHeight > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  if (tag == AVCOL_SPC_BT709) matrix = SWS_CS_ITU709;
  else if (tag == AVCOL_SPC_BT470BG || tag == AVCOL_SPC_SMPTE170M) matrix = SWS_CS_ITU601;
  // The ranges follow the shape; the matrix is set again only when it changes
  // (setting it remakes the tables of every slice context).
  if (matrix == c->matrix) return c->sws;
  c->matrix = matrix;
  const int* coefs = sws_getCoefficients(matrix);
  const bool srcFull = sf == AV_PIX_FMT_YUVJ420P || sf == AV_PIX_FMT_YUVJ422P || sf == AV_PIX_FMT_YUVJ444P;
  const bool dstFull = df == AV_PIX_FMT_YUVJ420P || df == AV_PIX_FMT_YUVJ422P || df == AV_PIX_FMT_YUVJ444P;
  sws_setColorspaceDetails(c->sws, coefs, srcFull || (av_pix_fmt_desc_get(sf)->flags & AV_PIX_FMT_FLAG_RGB), coefs,
                           dstFull || (av_pix_fmt_desc_get(df)->flags & AV_PIX_FMT_FLAG_RGB), 0, 1 << 16, 1 << 16);
  return c->sws;
}

// 10-bit 4:2:2 planes of a size, kept between frames.
AVFrame* Planes(CODEC_CONVERTER* c, int w, int h) {
  if (c->planes && c->planes->width == w && c->planes->height == h) return c->planes;
  av_frame_free(&c->planes);
  c->planes = av_frame_alloc();
  if (!c->planes) return nullptr;
  c->planes->width = w, c->planes->height = h, c->planes->format = AV_PIX_FMT_YUV422P10LE;
  if (av_frame_get_buffer(c->planes, 32) < 0) av_frame_free(&c->planes);
  return c->planes;
}

void PackRows(const AVFrame* p, u8* base, size_t rowBytes, int first, int end) {
  for (int y = first; y < end; ++y)
    PB_V210_PACK_ROW(base + size_t(y) * rowBytes, p->width,
                     reinterpret_cast<const u16*>(p->data[0] + size_t(y) * p->linesize[0]),
                     reinterpret_cast<const u16*>(p->data[1] + size_t(y) * p->linesize[1]),
                     reinterpret_cast<const u16*>(p->data[2] + size_t(y) * p->linesize[2]));
}

void UnpackRows(const u8* base, size_t rowBytes, AVFrame* p) {
  for (int y = 0; y < p->height; ++y)
    PB_V210_UNPACK_ROW(base + size_t(y) * rowBytes, p->width, reinterpret_cast<u16*>(p->data[0] + size_t(y) * p->linesize[0]),
                       reinterpret_cast<u16*>(p->data[1] + size_t(y) * p->linesize[1]),
                       reinterpret_cast<u16*>(p->data[2] + size_t(y) * p->linesize[2]));
}

struct PackJob {
  const AVFrame* planes;
  u8* base;
  size_t rowBytes;
  int bands;
};
int PackBand(AVCodecContext*, void* arg, int band, int) {
  const PackJob& j = *static_cast<const PackJob*>(arg);
  const int h = j.planes->height;
  PackRows(j.planes, j.base, j.rowBytes, int(i64(h) * band / j.bands), int(i64(h) * (band + 1) / j.bands));
  return 0;
}

// Packs 'v210' rows in bands on the decoder's slice threads when it has them.
void Pack(CODEC_CONVERTER* c, const AVFrame* planes, u8* base, size_t rowBytes) {
  AVCodecContext* w = c->workers;
  if (!w || !(w->active_thread_type & FF_THREAD_SLICE) || w->thread_count < 2 || planes->height < 64) {
    PackRows(planes, base, rowBytes, 0, planes->height);
    return;
  }
  PackJob job{planes, base, rowBytes, std::min(w->thread_count * 2, planes->height / 16)};
  w->execute2(w, PackBand, &job, nullptr, job.bands);
}

void NoFree(void*, u8*) {}

// Converts a decoded frame into `dst` on the scaler's threads. The frame
// over the buffer's bytes holds a reference that frees nothing.
bool ScaleFrame(SwsContext* sws, const AVFrame* frame, u8* base, size_t rowBytes, AVPixelFormat df) {
  AVFrame* dst = av_frame_alloc();
  if (!dst) return false;
  dst->format = df, dst->width = frame->width, dst->height = frame->height;
  dst->data[0] = base, dst->linesize[0] = int(rowBytes);
  dst->buf[0] = av_buffer_create(base, rowBytes * size_t(frame->height), NoFree, nullptr, 0);
  const bool done = dst->buf[0] && sws_scale_frame(sws, dst, frame) >= 0;
  av_frame_free(&dst);
  return done;
}

}  // namespace

int _CODEC_FRAME_TO_BUFFER(CODEC_CONVERTER* c, const AVFrame* frame, u32 pixelFormat, PB_BUFFER** out) {
  *out = nullptr;
  const int w = frame->width, h = frame->height;
  const AVPixelFormat sf = AVPixelFormat(frame->format);
  PB_BUFFER* b = nullptr;
  const int made = c->pool ? PoolBuffer(c->pool, size_t(w), size_t(h), pixelFormat, &b)
                           : PB_CREATE(size_t(w), size_t(h), pixelFormat, 0, &b);
  if (made) return made == PB_ERR_MEMORY ? CODEC_ERR_MEMORY : CODEC_ERR_PIXEL_FORMAT;
  PB_LOCK_BASE(b, 0);
  u8* base = static_cast<u8*>(PB_GET_BASE(b));
  const size_t rowBytes = PB_GET_ROW_BYTES(b);
  int result = CODEC_OK;
  if (pixelFormat == PB_FORMAT_V210) {
    const AVFrame* planes = frame;
    if (sf != AV_PIX_FMT_YUV422P10LE) {
      AVFrame* p = Planes(c, w, h);
      SwsContext* sws = p ? Scaler(c, w, h, sf, w, h, AV_PIX_FMT_YUV422P10LE, frame->colorspace, frame->buf[0] != nullptr) : nullptr;
      if (!sws) result = CODEC_ERR_MEMORY;
      else if (frame->buf[0]) result = sws_scale_frame(sws, p, frame) >= 0 ? CODEC_OK : CODEC_ERR_MEMORY;
      else sws_scale(sws, frame->data, frame->linesize, 0, h, p->data, p->linesize);
      planes = p;
    }
    if (result == CODEC_OK) Pack(c, planes, base, rowBytes);
  } else {
    const AVPixelFormat df = _CODEC_AV_FORMAT(pixelFormat);
    u8* dData[4] = {base, nullptr, nullptr, nullptr};
    int dStride[4] = {int(rowBytes), 0, 0, 0};
    if (df == AV_PIX_FMT_NONE) {
      result = CODEC_ERR_PIXEL_FORMAT;
    } else if (df == sf) {
      av_image_copy_plane(base, int(rowBytes), frame->data[0], frame->linesize[0],
                          int(PB_FORMAT_ROW_BYTES(pixelFormat, size_t(w))), h);
    } else if (SwsContext* sws = Scaler(c, w, h, sf, w, h, df, frame->colorspace, frame->buf[0] != nullptr)) {
      if (!frame->buf[0]) sws_scale(sws, frame->data, frame->linesize, 0, h, dData, dStride);
      else if (!ScaleFrame(sws, frame, base, rowBytes, df)) result = CODEC_ERR_MEMORY;
    } else {
      result = CODEC_ERR_PIXEL_FORMAT;
    }
  }
  PB_UNLOCK_BASE(b, 0);
  if (result != CODEC_OK) {
    PB_RELEASE(b);
    return result;
  }
  *out = b;
  return CODEC_OK;
}

int _CODEC_BUFFER_TO_FRAME(CODEC_CONVERTER* c, PB_BUFFER* buffer, AVFrame* frame) {
  const u32 format = PB_GET_FORMAT(buffer);
  const int sw = int(PB_GET_WIDTH(buffer)), sh = int(PB_GET_HEIGHT(buffer));
  PB_LOCK_BASE(buffer, 1);
  const u8* base = static_cast<const u8*>(PB_GET_BASE(buffer));
  const size_t rowBytes = PB_GET_ROW_BYTES(buffer);
  int result = CODEC_OK;
  const AVFrame* src = nullptr;
  AVPixelFormat sf = _CODEC_AV_FORMAT(format);
  if (format == PB_FORMAT_V210) {
    AVFrame* p = Planes(c, sw, sh);
    if (!p) result = CODEC_ERR_MEMORY;
    else UnpackRows(base, rowBytes, p), src = p, sf = AV_PIX_FMT_YUV422P10LE;
  } else if (sf == AV_PIX_FMT_NONE) {
    result = CODEC_ERR_PIXEL_FORMAT;
  }
  if (result == CODEC_OK) {
    const u8* sData[4] = {base, nullptr, nullptr, nullptr};
    int sStride[4] = {int(rowBytes), 0, 0, 0};
    if (src) {
      for (int i = 0; i < 4; ++i) sData[i] = src->data[i], sStride[i] = src->linesize[i];
    }
    const AVPixelFormat df = AVPixelFormat(frame->format);
    if (sf == df && sw == frame->width && sh == frame->height) {
      av_image_copy(frame->data, frame->linesize, sData, sStride, df, sw, sh);
    } else if (SwsContext* sws = Scaler(c, sw, sh, sf, frame->width, frame->height, df, AVCOL_SPC_UNSPECIFIED)) {
      sws_scale(sws, sData, sStride, 0, sh, frame->data, frame->linesize);
    } else {
      result = CODEC_ERR_PIXEL_FORMAT;
    }
  }
  PB_UNLOCK_BASE(buffer, 1);
  return result;
}
