// The codec table: four-character codes to libavcodec decoders and encoders.
#include <mutex>

#include "platform/codec/codec_internal.h"
#include "platform/movie/movie.h"

namespace {

// Maps four-character codes to libavcodec codecs and tells the rest of the service which of them
// this host can decode or encode. A constant table is copied once into a writable one, where the
// host's abilities are filled in; look-ups, the public list and the component registration all
// start from that copy. Rows end at a zero code, so new ones go before it. The per-thread last
// error and the mapping of pixel formats to libavcodec layouts are kept here too.
constexpr u32 k2vuy = PB_FORMAT_2VUY, kV210 = PB_FORMAT_V210, kARGB = PB_FORMAT_32_ARGB, kRGB = PB_FORMAT_24_RGB;
// Leaves the profile to the encoder: Open sets one only for rows with another value.
constexpr int kAny = FF_PROFILE_UNKNOWN;

// Rows whose decoder or encoder libavcodec lacks on a host are kept and
// answer as absent through CODEC_FIND.
const CODEC_ROW kRows[] = {
    {{FOURCC("dvc "), "DV - NTSC", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV411P, kAny},
    {{FOURCC("dvcp"), "DV - PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV420P, kAny},
    {{FOURCC("dvpp"), "DVCPRO - PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV411P, kAny},
    {{FOURCC("dv5n"), "DVCPRO50 - NTSC", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("dv5p"), "DVCPRO50 - PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("dvh5"), "DVCPRO HD 1080i50", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("dvh6"), "DVCPRO HD 1080i60", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("dvhq"), "DVCPRO HD 720p50", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("dvhp"), "DVCPRO HD 720p60", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_DVVIDEO, "dvvideo", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx5n"), "IMX 50 NTSC", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx5p"), "IMX 50 PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx4n"), "IMX 40 NTSC", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx4p"), "IMX 40 PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx3n"), "IMX 30 NTSC", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("mx3p"), "IMX 30 PAL", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, kAny},
    {{FOURCC("m2v1"), "MPEG-2 Video", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV420P, kAny},
    {{FOURCC("xd5c"), "XDCAM HD422 1080i60", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, nullptr, AV_PIX_FMT_NONE, kAny},
    {{FOURCC("hdv3"), "HDV 1080i50", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG2VIDEO, nullptr, AV_PIX_FMT_NONE, kAny},
    {{FOURCC("apch"), "ProRes 422 HQ", 0, 0, 24, {kV210, k2vuy, kARGB}}, AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10LE, 3},
    {{FOURCC("apcn"), "ProRes 422", 0, 0, 24, {kV210, k2vuy, kARGB}}, AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10LE, 2},
    {{FOURCC("apcs"), "ProRes 422 LT", 0, 0, 24, {kV210, k2vuy, kARGB}}, AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10LE, 1},
    {{FOURCC("apco"), "ProRes 422 Proxy", 0, 0, 24, {kV210, k2vuy, kARGB}}, AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10LE, 0},
    {{FOURCC("ap4h"), "ProRes 4444", 0, 0, 32, {kARGB, kV210, k2vuy}}, AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV444P10LE, 4},
    {{FOURCC("jpeg"), "Photo - JPEG", 0, 0, 24, {kARGB, k2vuy}}, AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ422P, kAny},
    {{FOURCC("mjpa"), "Motion JPEG A", 0, 0, 24, {kARGB, k2vuy}}, AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ422P, kAny},
    {{FOURCC("mjpb"), "Motion JPEG B", 0, 0, 24, {kARGB, k2vuy}}, AV_CODEC_ID_MJPEGB, nullptr, AV_PIX_FMT_NONE, kAny},
    {{FOURCC("rle "), "Animation", 0, 0, 24, {kARGB, kRGB}}, AV_CODEC_ID_QTRLE, "qtrle", AV_PIX_FMT_RGB24, kAny},
    {{FOURCC("2vuy"), "Component Y'CbCr 8-bit 4:2:2", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_RAWVIDEO, "rawvideo", AV_PIX_FMT_UYVY422, kAny},
    {{FOURCC("v210"), "Component Y'CbCr 10-bit 4:2:2", 0, 0, 24, {kV210, k2vuy, kARGB}}, AV_CODEC_ID_V210, "v210", AV_PIX_FMT_YUV422P10LE, kAny},
    {{FOURCC("mp4v"), "MPEG-4 Video", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_MPEG4, "mpeg4", AV_PIX_FMT_YUV420P, kAny},
    // Encoded H.264 would need its parameter sets and slices put into the movie form first.
    {{FOURCC("avc1"), "H.264", 0, 0, 24, {k2vuy, kARGB}}, AV_CODEC_ID_H264, nullptr, AV_PIX_FMT_NONE, kAny},
    {{0, nullptr, 0, 0, 0, {}}, AV_CODEC_ID_NONE, nullptr, AV_PIX_FMT_NONE, kAny},
};

// The table with what this host's libavcodec offers filled in, once.
CODEC_ROW* Rows() {
  // Writable because the constant rows cannot hold what the host offers. Static, so pointers to
  // rows stay valid while sessions and components use them.
  static CODEC_ROW rows[sizeof kRows / sizeof kRows[0]];
  static std::once_flag once;
  // Sessions may be created on several threads; call_once makes later callers wait until the rows
  // are complete.
  std::call_once(once, [] {
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
      rows[i] = kRows[i];
      // The end row is copied before the loop leaves, so walks over this table find their zero
      // code.
      if (!rows[i].info.fourcc) break;
      rows[i].info.decodes = avcodec_find_decoder(rows[i].id) != nullptr;
      // Encoders are found by name, since libavcodec can have several for one codec id and the
      // row's encodeFormat suits this one. A null name means no encoding, whatever the host has.
      rows[i].info.encodes = rows[i].encoder && avcodec_find_encoder_by_name(rows[i].encoder) != nullptr;
    }
  });
  return rows;
}

// A flat copy of the rows' public part, so that callers can step through it without knowing
// CODEC_ROW.
CODEC_INFO gInfos[sizeof kRows / sizeof kRows[0]];

// The type decides the direction: 'imco' asks for an encoder, and other types for a decoder. The
// instance is the table's own entry, or null when the host lacks that direction.
void* OpenComponent(const MOVIE_COMPONENT_DESC* desc, u32) {
  const CODEC_INFO* info = CODEC_FIND(desc->subtype, desc->type == FOURCC("imco"));
  return const_cast<CODEC_INFO*>(info);
}
// Nothing to free, since an instance is only a pointer into the static table.
void CloseComponent(void*, u32) {}

}  // namespace

namespace {
// One value per thread, so a failure on one thread does not show up as another's last error.
thread_local i32 tLastError = CODEC_OK;
}

i32 CODEC_GET_LAST_ERROR() { return tLastError; }
int _CODEC_RESULT(int result) {
  // Success is stored as well, so a good call clears the error of the one before.
  tLastError = result;
  return result;
}

const CODEC_ROW* _CODEC_ROW(OSTYPE fourcc) {
  // The loop ends at the zero code before comparing it, so asking for code 0 gives null and not
  // the end row.
  for (const CODEC_ROW* r = Rows(); r->info.fourcc; ++r)
    if (r->info.fourcc == fourcc) return r;
  return nullptr;
}

const CODEC_INFO* CODEC_FIND(OSTYPE fourcc, u8 encode) {
  const CODEC_ROW* r = _CODEC_ROW(fourcc);
  // A known code still answers null when this host lacks the wanted direction. 'avc1' names no
  // encoder, so asking to encode it gives null on every host.
  if (!r || !(encode ? r->info.encodes : r->info.decodes)) return nullptr;
  return &r->info;
}

const CODEC_INFO* CODEC_TABLE() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CODEC_ROW* rows = Rows();
    // Copies the whole array, end row included, so the public list also stops at a zero code.
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) gInfos[i] = rows[i].info;
  });
  return gInfos;
}

void CODEC_REGISTER_COMPONENTS() {
  // Once per table: again after the table was emptied.
  const u32 probe = MOVIE_COMPONENT_OPEN({FOURCC("imdc"), FOURCC("dvcp"), FOURCC("zkav"), 0, 0});
  if (probe) {
    // The probe was a real open, so it has to be closed again before leaving.
    MOVIE_COMPONENT_CLOSE(probe);
    return;
  }
  // Decoder and encoder are registered apart, each only if the host has it. One code can therefore
  // give two components, one or none.
  for (const CODEC_ROW* r = Rows(); r->info.fourcc; ++r) {
    if (r->info.decodes)
      MOVIE_COMPONENT_REGISTER({FOURCC("imdc"), r->info.fourcc, FOURCC("zkav"), 0, 0}, OpenComponent, CloseComponent, 0);
    if (r->info.encodes)
      MOVIE_COMPONENT_REGISTER({FOURCC("imco"), r->info.fourcc, FOURCC("zkav"), 0, 0}, OpenComponent, CloseComponent, 0);
  }
}

// QueueSource refuses formats that answer none here, apart from 'v210', so a new case also makes
// sessions accept that format. Encode compares the answer with the encoder's format: a 2vuy buffer
// matches the '2vuy' row, while 32-bit ARGB matches no row and is always marked as copied.
AVPixelFormat _CODEC_AV_FORMAT(u32 pixelFormat) {
  switch (pixelFormat) {
    case PB_FORMAT_2VUY: return AV_PIX_FMT_UYVY422;
    case PB_FORMAT_32_ARGB: return AV_PIX_FMT_ARGB;
    case PB_FORMAT_32_BGRA: return AV_PIX_FMT_BGRA;
    case PB_FORMAT_24_RGB: return AV_PIX_FMT_RGB24;
    case PB_FORMAT_16_555BE: return AV_PIX_FMT_RGB555BE;
    case PB_FORMAT_8_GREY: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
  }
}
