// Codec sessions: the session list, the codec and colour-space choices, the
// decoder modes and what decoder and encoder share (posts, frames, timing).
#include "media/qtcodec/qtcodec.h"

#include <new>
#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "media/qt/qt.h"
#include "media/qtcodec/imagedesc.h"
#include "media/qtcodec/qtcodec_lg.h"

// Runs the decoder side of codec sessions and the helpers that encoder sessions share. Set-up
// picks a mode from the data description and prepares that mode's decoder. Each decode call then
// takes a frame object from the session's pool, and the object travels with the request until the
// result reaches the owner through the session callback. The owner gives the frame back with the
// release call, which frees what it holds. Dispose comes last, because frames still in flight come
// back during it and need both the pool and the session.
_ZK_QT_ENCDEC_SESSION_* gZK_QT_ENCDEC_SESSIONS = nullptr;
ZK_CRITSECT gZK_QT_ENCDEC_CS = 0;

namespace {

// The first byte is the length and the characters follow without a terminator: 3, 'a', 'b', 'c'
// gives "abc". Null gives an empty string.
std::string Text(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Cuts the name at the 63 characters a Str63 holds after its length byte. No terminator is
// written, so readers must go by that byte; "Long GOP Decoder" stores 16.
void SetName(_ZK_QT_ENCDEC_SESSION_* s, const char* name) {
  const size_t n = std::min<size_t>(std::strlen(name), 63);
  s->modeName[0] = u8(n);
  std::memcpy(s->modeName + 1, name, n);
}

// Holds the pixel buffer lock for one scope, so every way out of the scope leaves it.
struct CvLock {
  CvLock() { ZK_ASYNC_CRITSECT_ENTER(gZK_QT_CV_CS); }
  ~CvLock() { ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_CV_CS); }
};

// Compares the first n characters of the code, top byte first: the shifts are 24, 16, 8 and 0.
// With "xd" and n = 2 the two low bytes may be anything. n must not exceed 4, or the shift would
// go negative.
bool Begins(OSTYPE code, const char* prefix, int n) {
  for (int i = 0; i < n; ++i)
    if (char(code >> (24 - 8 * i)) != prefix[i]) return false;
  return true;
}

}  // namespace

// ---- shared --------------------------------------------------------------------

void _ZK_QT_ENCDEC_POST(const char* text, i32 code, const u8* detail) {
  Str255 module;
  STR_C2P(text, module);
  ZK_CORE_MESSAGE(module, code, detail, PStr("ZKQT"), 0, 2);
}

// Works once per session. On the decoder side it runs with the first frame that succeeds; in modes
// 1 and 2 the output description has its real size by then.
void _ZK_QT_ENCDEC_POST_DESCRIPTIONS(_ZK_QT_ENCDEC_SESSION_* s, u8 encoding) {
  if (s->descriptionsLogged) return;
  s->descriptionsLogged = 1;
  const char* side = encoding ? "Encoder" : "Decoder";
  for (int i = 0; i < 2; ++i) {
    Str255 desc;
    DEF_DATADESCRIPTION_TOSTRING(i ? &s->output : &s->input, desc);
    std::string line = std::string(side) + (i ? " Output (" : " Input (") + Text(s->modeName) + ") " + Text(desc);
    // The text becomes a Str255 in the post call, whose length byte cannot count past 255.
    if (line.size() > 255) line.resize(255);
    _ZK_QT_ENCDEC_POST(line.c_str(), 0);
  }
}

// Measures from the mark set when the frame was accepted to this call, and only while the first
// preference byte is set. A negative measurement counts as 0 ms.
void _ZK_QT_DEC_TIMING_REPORT(_ZK_QT_ENCDEC_SESSION_* s, _ZK_QT_ENCDEC_FRAME_* f, u8 encoding) {
  if (!gZK_QT_PREFS[0]) return;
  const i64 measured = ZK_STOPWATCH_MEASURE(&f->stopwatch, nullptr, 0, 0);
  const u64 ms = measured > 0 ? u64(measured) : 0;
  // Both ends at zero stand for an empty window, so the first time sets both. Times of 12, 9 and
  // 20 ms leave shortest 9 and longest 20.
  if (s->longestMs == 0 && s->shortestMs == 0) s->longestMs = s->shortestMs = ms;
  else if (ms > s->longestMs) s->longestMs = ms;
  else if (ms < s->shortestMs) s->shortestMs = ms;
  if (++s->timingCount >= 125) {
    const std::string line = std::string(encoding ? "Encoding (" : "Decoding (") + Text(s->modeName) +
                             ") stats: shortest = " + std::to_string(s->shortestMs) +
                             "ms, longest = " + std::to_string(s->longestMs) + "ms (out of 125 frames)";
    _ZK_QT_ENCDEC_POST(line.c_str(), 0);
    s->timingCount = 0;
    // The 125th time also seeds the range of the next window, while the count starts again at 0.
    s->longestMs = s->shortestMs = ms;
  }
}

MEM_OBJ* _ZK_QT_ENCDEC_NEW_FRAME(_ZK_QT_ENCDEC_SESSION_* s, _ZK_QT_ENCDEC_FRAME_** frame) {
  MEM_OBJ* obj = MEM_OBJ_NEW(&s->framePool, sizeof(_ZK_QT_ENCDEC_FRAME_), 5);
  if (!obj) return nullptr;
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(obj));
  // The free routine decides by gdiMade and pixelBuffer what to give back, so both must start at
  // zero. On failure the caller's frame pointer is left untouched.
  std::memset(f, 0, sizeof *f);
  f->session = s;
  *frame = f;
  return obj;
}

void _ZK_QT_ENCDEC_FREE_FRAME(MEM_OBJ** frame) {
  if (!frame || !*frame) return;
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(*frame));
  // The drawing context may lie over the pixel buffer, so it goes before the buffer is released.
  // Either may be missing, as in a frame whose decode was refused.
  if (f->gdiMade) {
    ZK_QT_GDI_DISPOSE(&f->gdi.gdi);
    f->gdiMade = 0;
  }
  if (f->pixelBuffer) {
    // The lock ends with this block, so the frame object itself is released outside it.
    CvLock hold;
    PB_RELEASE(f->pixelBuffer);
    f->pixelBuffer = nullptr;
  }
  MEM_OBJ_RELEASE(frame);
}

_ZK_QT_ENCDEC_SESSION_* _ZK_QT_ENCDEC_NEW_SESSION(u32 flags, uintptr_t userWord) {
  ZK_QT_GDI_INIT();
  // The lock starts as 0, hence the entering call that can create it and takes its address.
  ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gZK_QT_ENCDEC_CS);
  auto* s = MEM_LLD_CREATE_END(&gZK_QT_ENCDEC_SESSIONS, sizeof(_ZK_QT_ENCDEC_SESSION_), 5);
  ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_ENCDEC_CS);
  if (s) s->flags = flags, s->userWord = userWord;
  return s;
}

// Set-up's failure path and dispose make this their last use of the session, after releasing what
// it holds.
void _ZK_QT_ENCDEC_UNLINK(_ZK_QT_ENCDEC_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gZK_QT_ENCDEC_CS);
  MEM_LLD_DELETE(s, &gZK_QT_ENCDEC_SESSIONS);
  ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_ENCDEC_CS);
}

// ---- choices -------------------------------------------------------------------

u32 ZK_QT_BEST_CODEC_FOR_DD(const _DEF_DATADESCRIPTION_* d, u8 forEncoding, u8 noGdiWanted) {
  // The order of the tests matters, since 'qtvi' and 'movi' also stand in the general table
  // further down.
  if (!d) return ZK_QT_MODE_NONE;
  const OSTYPE sub = d->subFormat, codec = d->codec;
  // Taken ahead of the table, which would send the same '2vuy' description to the codec service.
  // With a drawing context wanted, it does go there.
  if (!forEncoding && noGdiWanted && d->format == FOURCC("cvid") && sub == FOURCC("qtvi") && codec == FOURCC("2vuy"))
    return ZK_QT_MODE_WRAP_YUV8;
  // For decoding only: 'hdv2' in 'movi' gives mode 2 here, but for encoding it falls through to
  // the codec lookup.
  if (!forEncoding && (sub == FOURCC("qtvi") || sub == FOURCC("movi")) &&
      (Begins(codec, "xd", 2) || Begins(codec, "hdv", 3) || codec == FOURCC("avc1") || codec == FOURCC("mp4v")))
    return ZK_QT_MODE_LONG_GOP;
  static const OSTYPE kCodecSubFormats[] = {FOURCC("qtvi"), FOURCC("movi"), FOURCC("dp25"), FOURCC("dp26"),
                                            FOURCC("dp55"), FOURCC("dp56"), FOURCC("dph5"), FOURCC("dph6"),
                                            FOURCC("sd50"), FOURCC("sd60")};
  // A sub-format in the table settles the answer: when no codec is found the result is none, and
  // the drawn-surface test is not tried.
  for (OSTYPE f : kCodecSubFormats)
    if (sub == f) return CODEC_FIND(codec, forEncoding) ? ZK_QT_MODE_ICM : ZK_QT_MODE_NONE;
  // Drawn surfaces: 'zkgd', and 'cpgd' as the play buffers name them.
  if ((sub == FOURCC("zkgd") || sub == FOURCC("cpgd")) && d->format == FOURCC("cvid")) return ZK_QT_MODE_PASS_THRU;
  return ZK_QT_MODE_NONE;
}

u8 ZK_QT_BEST_COLORSPACE_FOR_CODEC(OSTYPE codec, u32 wanted, u32* preferred, u8 forEncoding, PSTRING name) {
  // Cleared before the lookup, so a caller that ignores the answer still reads 0 when the codec is
  // unknown.
  if (preferred) *preferred = 0;
  const CODEC_INFO* info = CODEC_FIND(codec, forEncoding);
  if (!info) return 0;
  if (name) STR_C2P(info->name, name);
  bool found = false;
  for (u32 format : info->pixelFormats) {
    // A zero entry ends a list shorter than the array.
    if (!format) break;
    const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(0, format);
    if (!row) continue;
    // Takes the codec's first format that the table knows, whether or not it is the wanted one. If
    // the list is A (unknown), B, wanted, then preferred is B and the answer is still 1.
    if (preferred && !*preferred) *preferred = format;
    const std::string line = std::string(info->name) + " loves \"" + Text(row->name) + "\" Pixels";
    _ZK_QT_ENCDEC_POST(line.c_str(), 0);
    // The loop goes on after a match so that every known format is posted. A wanted format missing
    // from the table never gets this far and counts as not found.
    found |= format == wanted;
  }
  if (found) return 1;
  const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(0, wanted);
  const std::string line = std::string(info->name) + " hates \"" + (row ? Text(row->name) : "") + "\" Pixels";
  _ZK_QT_ENCDEC_POST(line.c_str(), 0);
  return 0;
}

// ---- the decoder -------------------------------------------------------------------

void _ZK_QT_DEC_CALL_CALLBACK(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32 status, MEM_OBJ* obj, ZKGDI* gdi, PB_BUFFER* pb) {
  // A failure may be reported without a frame; the callback then gets null information, a null
  // caller record and sample number 0.
  auto* f = obj ? static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(obj)) : nullptr;
  // Logging and timing come before the callback, because the owner may release the frame inside
  // it.
  if (message == ZK_QT_MSG_DECODED && status == 0 && f) {
    _ZK_QT_ENCDEC_POST_DESCRIPTIONS(s, 0);
    _ZK_QT_DEC_TIMING_REPORT(s, f, 0);
  }
  if (!s->decoderCallback) return;
  // A context is withheld without flag 1 even when one is passed in, as pass-through does. The
  // frame is not touched after this call.
  s->decoderCallback(s, message, status, f ? &f->info : nullptr, (s->flags & ZK_QT_ENCDEC_WANT_GDI) ? gdi : nullptr,
                     pb, s->userWord, f ? f->callerRecord : nullptr, obj, f ? f->info.metadata.sampleNumber : 0);
}

// A decoded buffer goes into its frame and out with message 21.
void _ZK_QT_DEC_EMIT_PIXELBUFFER(_ZK_QT_ENCDEC_SESSION_* s, MEM_OBJ* obj, PB_BUFFER* pb) {
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(obj));
  // The frame takes its own reference, so the picture outlives the call that delivered it; freeing
  // the frame drops it.
  f->pixelBuffer = PB_RETAIN(pb);
  f->info.descriptionNew = 0;
  const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(0, PB_GET_FORMAT(pb));
  // Until the first buffer arrives, the output carries the input's size from set-up. The real size
  // replaces it once, and that frame alone is flagged as bringing a new description.
  if (!s->outputComplete) {
    s->output.width = u16(PB_GET_WIDTH(pb));
    s->output.height = u16(PB_GET_HEIGHT(pb));
    if (row) s->output.colourSpace = u16(row->id);
    s->outputComplete = 1;
    f->info.descriptionNew = 1;
  }
  // Overwrites whatever frame type the caller's metadata gave.
  f->info.metadata.frameType = MEDIA_FRAME_TYPE_I;
  f->info.outputDescription = &s->output;
  ZKGDI* gdi = nullptr;
  // A pixel format missing from the table gets no drawing context; the owner still receives the
  // buffer, with a null context.
  if ((s->flags & ZK_QT_ENCDEC_WANT_GDI) && row) {
    // Stored without a further retain: the frame's own reference keeps the buffer alive while the
    // context exists.
    f->gdi.gdi.videoBuffer = pb;
    f->gdi.gdi.bufferAttachment = s->pixelBufferAttributes;
    if (ZK_QT_GDI_NEW(&f->gdi, i32(PB_GET_WIDTH(pb)), i32(PB_GET_HEIGHT(pb)), row->id, row->formatClass,
                      0xa0000001u, PB_GET_ROW_BYTES(pb), 0, nullptr)) {
      // Set only on success, so the free routine disposes of a context only if it was made.
      f->gdiMade = 1;
      gdi = &f->gdi.gdi;
    }
  }
  _ZK_QT_DEC_CALL_CALLBACK(s, ZK_QT_MSG_DECODED, 0, obj, gdi, pb);
}

namespace {

constexpr auto CallDecoder = _ZK_QT_DEC_CALL_CALLBACK;
constexpr auto EmitPixelBuffer = _ZK_QT_DEC_EMIT_PIXELBUFFER;


// The codec session's tracking callback, on its thread: the source
// reference is the frame object.
void DecoderFromCodec(void* refcon, i32 result, u32 flags, PB_BUFFER* pb, i64 displayTime, i64 displayDuration,
                      u32 validTimes, void* sourceRef) {
  auto* s = static_cast<_ZK_QT_ENCDEC_SESSION_*>(refcon);
  MEM_OBJ* obj = static_cast<MEM_OBJ*>(sourceRef);
  if (result) _ZK_QT_ENCDEC_POST("ICMDecompressionSessionDecode", result);
  // One call can carry both release and emit. The input-done message goes first, since the owner
  // may release the frame on message 21 and the object could not be used afterwards.
  if (flags & CODEC_TRACK_RELEASE) CallDecoder(s, ZK_QT_MSG_INPUT_DONE, 0, obj, nullptr, nullptr);
  if ((flags & CODEC_TRACK_EMIT) && pb) {
    auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(obj));
    // The codec's display times replace those the caller gave with the sample.
    f->info.metadata.validTimes = validTimes;
    f->info.metadata.displayTime = displayTime;
    f->info.metadata.displayDuration = displayDuration;
    EmitPixelBuffer(s, obj, pb);
  } else if (flags & CODEC_TRACK_LAST) {
    // No picture came of the frame: the owner still gets its frame back once.
    CallDecoder(s, ZK_QT_MSG_DECODED, result ? result : -1, obj, nullptr, nullptr);
  }
}

// Buffer attributes of the session's frames, carried in their drawing contexts.
PB_ATTRS* Attributes(u16 width, u16 height, u32 pixelFormat, u8 bitmapCompatible) {
  // The caller owns the result; the session keeps it until dispose or a failed set-up.
  PB_ATTRS* a = PB_ATTRS_CREATE();
  if (!a) return nullptr;
  const f32 gamma = 2.2f;
  const u8 yes = 1;
  PB_ATTRS_SET(a, FOURCC("widt"), &width, sizeof width);
  PB_ATTRS_SET(a, FOURCC("heig"), &height, sizeof height);
  PB_ATTRS_SET(a, FOURCC("pixf"), &pixelFormat, sizeof pixelFormat);
  PB_ATTRS_SET(a, FOURCC("gama"), &gamma, sizeof gamma);
  // 11 is the length of the text without its terminator.
  PB_ATTRS_SET(a, FOURCC("ymat"), "ITU_R_601_4", 11);
  if (bitmapCompatible) {
    PB_ATTRS_SET(a, FOURCC("cgbc"), &yes, 1);
    PB_ATTRS_SET(a, FOURCC("cgic"), &yes, 1);
  }
  return a;
}

// Returns no result: the session is kept even when no codec session came of it, and decode calls
// refuse their frames while decompression is null.
void SetupCodecDecoder(_ZK_QT_ENCDEC_SESSION_* s) {
  ZK_QT_IMAGEDESC* desc = ZK_QT_DD2IMDH(&s->input);
  if (!desc) return;
  u32 format = PB_FORMAT_32_ARGB, preferred = 0;
  Str255 name = {0};
  ZK_QT_BEST_COLORSPACE_FOR_CODEC(desc->cType, format, &preferred, 0, name);
  if (name[0]) {
    // Cut to what modeName holds; the copy then takes the length byte and the characters.
    name[0] = std::min<u8>(name[0], 63);
    std::memcpy(s->modeName, name, name[0] + 1u);
  }
  // ARGB stays when the flag asks for it or the codec lists no known format; otherwise the codec's
  // first known format wins.
  if (!(s->flags & ZK_QT_ENCDEC_ARGB) && preferred) format = preferred;
  s->pixelFormat = format;
  s->pixelBufferAttributes = Attributes(s->input.width, s->input.height, format, (s->flags & ZK_QT_ENCDEC_ARGB) != 0);
  size_t setupSize = 0;
  // Points into desc, so the description may be disposed of only after the create call has
  // returned.
  const u8* setup = ZK_QT_IMAGEDESC_CODEC_SETUP(desc, &setupSize);
  const CODEC_DECODE_SETUP d{desc->cType, u16(desc->width), u16(desc->height), setup, setup ? setupSize : 0, format,
                             u16(desc->depth)};
  const int err = CODEC_DSESSION_CREATE(d, DecoderFromCodec, s, &s->decompression);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  if (err) {
    PB_ATTRS_RELEASE(s->pixelBufferAttributes);
    s->pixelBufferAttributes = nullptr;
    _ZK_QT_ENCDEC_POST("ICMDecompressionSessionCreate", err);
  }
}

// The long-GOP decoder over the input's image description.
bool SetupLongGop(_ZK_QT_ENCDEC_SESSION_* s) {
  ZK_QT_IMAGEDESC* desc = ZK_QT_DD2IMDH(&s->input);
  if (!desc) return false;
  u32 preferred = 0;
  ZK_QT_BEST_COLORSPACE_FOR_CODEC(desc->cType, PB_FORMAT_32_ARGB, &preferred, 0, nullptr);
  const u32 format = (s->flags & ZK_QT_ENCDEC_ARGB) || !preferred ? u32(PB_FORMAT_32_ARGB) : preferred;
  s->pixelFormat = format;
  auto* lg = new (std::nothrow) ZK_QT_DEC_LG(s);
  // The router is one static object, so the level set here applies to all long-GOP sessions, not
  // just this one.
  CLogRouter::m_pLogRouter->SetAllCrossPoints(gZK_QT_PREFS[0] ? eLogAll : eLogError | eLogWarning);
  const bool ok = lg && lg->Initialize(desc, format);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  if (!ok) {
    delete lg;
    return false;
  }
  SetName(s, "Long GOP Decoder");
  // The session takes ownership only here, so after a failure the clean-up in set-up finds longGop
  // null and does not delete twice.
  s->longGop = lg;
  return true;
}

}  // namespace

_ZK_QT_ENCDEC_SESSION_* ZK_QT_DEC_SETUP(const _DEF_DATADESCRIPTION_* input, u32 flags, ZK_QT_DEC_PROC callback,
                                       uintptr_t userWord) {
  if (!input) return nullptr;
  _ZK_QT_ENCDEC_SESSION_* s = _ZK_QT_ENCDEC_NEW_SESSION(flags, userWord);
  if (!s) return nullptr;
  s->decoderCallback = callback;
  // The last argument is the flag inverted: '2vuy' bytes are wrapped only if no drawing context is
  // wanted.
  s->mode = ZK_QT_BEST_CODEC_FOR_DD(input, 0, !(flags & ZK_QT_ENCDEC_WANT_GDI));
  // The output starts as a copy of the input to inherit its size and other fields, then is
  // relabelled as a drawn surface.
  s->input = s->output = *input;
  s->output.kind = DEF_KIND_VIDEO;
  s->output.format = FOURCC("cvid");
  s->output.subFormat = FOURCC("zkgd");
  s->output.codec = 0;
  bool ok = true;
  switch (s->mode) {
    case ZK_QT_MODE_ICM: {
      // SetupCodecDecoder reports nothing, so this trial conversion is what turns a shortage of
      // memory into a failed set-up.
      ZK_QT_IMAGEDESC* probe = ZK_QT_DD2IMDH(input);
      ok = probe != nullptr;
      ZK_QT_IMAGEDESC_DISPOSE(&probe);
      if (ok) SetupCodecDecoder(s);
      break;
    }
    case ZK_QT_MODE_LONG_GOP: ok = SetupLongGop(s); break;
    case ZK_QT_MODE_PASS_THRU: SetName(s, "Pass Thrue"); break;
    case ZK_QT_MODE_WRAP_YUV8:
      SetName(s, "Wrap Around YUV8");
      s->output.codec = FOURCC("2vuy");
      break;
    default: ok = false; break;
  }
  if (ok && !MEM_OBJ_POOL_CREATE(&s->framePool)) ok = false;
  // Shared by all modes, so it counts on members the mode did not set up being null.
  if (!ok) {
    // The cast is needed because longGop is a void pointer, and deleting that would not run the
    // destructor.
    delete static_cast<ZK_QT_DEC_LG*>(s->longGop);
    s->longGop = nullptr;
    CODEC_DSESSION_RELEASE(s->decompression);
    PB_ATTRS_RELEASE(s->pixelBufferAttributes);
    _ZK_QT_ENCDEC_UNLINK(s);
    return nullptr;
  }
  return s;
}

u8 ZK_QT_DEC_DECODE(_ZK_QT_ENCDEC_SESSION_* s, const void* data, u32 size, void* callerRecord,
                    const _ZK_QT_ENCDEC_FRAME_INFO_* info) {
  if (!s || !data || !size) {
    _ZK_QT_ENCDEC_POST("ZK_QT_DEC_DECODE Failed No Data Provided", -1);
    return 0;
  }
  _ZK_QT_ENCDEC_FRAME_* f = nullptr;
  MEM_OBJ* obj = _ZK_QT_ENCDEC_NEW_FRAME(s, &f);
  if (!obj) return 0;
  if (info) f->info = *info;
  f->callerRecord = callerRecord;
  // Set after the caller's information is copied in, since the copy would overwrite it.
  f->info.outputDescription = &s->output;
  ZK_STOPWATCH_MARK(&f->stopwatch);
  // Stays 0 while the frame still belongs to this function, and becomes 1 once the codec, the
  // long-GOP decoder or the owner has it.
  u8 answer = 0;
  switch (s->mode) {
    case ZK_QT_MODE_ICM: {
      // The frame object is in flight once the codec has it: its calls may come at once.
      const int err = s->decompression ? CODEC_DSESSION_DECODE(s->decompression, data, size, nullptr, obj) : CODEC_ERR_PARAM;
      if (err) _ZK_QT_ENCDEC_POST("ICMDecompressionSessionDecodeFrame", err);
      else answer = 1;
      break;
    }
    case ZK_QT_MODE_PASS_THRU:
      // The data is itself a drawing context, so its size must match exactly. It is passed on by
      // pointer, not copied, and must stay valid until message 20.
      if (size == sizeof(ZKGDI)) {
        ZKGDI* gdi = static_cast<ZKGDI*>(const_cast<void*>(data));
        PB_BUFFER* pb = static_cast<PB_BUFFER*>(gdi->videoBuffer);
        // Without a pixel buffer the status is -1, yet the answer is 1: the frame has gone out
        // with the message and is the owner's to release.
        CallDecoder(s, ZK_QT_MSG_DECODED, pb ? 0 : -1, obj, gdi, pb);
        answer = 1;
      } else {
        // Sent without the frame, which stays here and is freed below.
        CallDecoder(s, ZK_QT_MSG_DECODED, -1, nullptr, nullptr, nullptr);
      }
      break;
    case ZK_QT_MODE_WRAP_YUV8: {
      const u32 w = s->output.width, h = s->output.height;
      // Fewer bytes than the picture would be read past their end.
      if (u64(size) >= 2ull * w * h && w && h) {
        // The context draws straight from the caller's bytes, so they must stay until message 20,
        // which the release call sends.
        f->gdi.gdi.base = static_cast<u8*>(const_cast<void*>(data));
        if (ZK_QT_GDI_NEW(&f->gdi, i32(w), i32(h), 10, 14, 0x40000001u, 2 * size_t(w), 0, nullptr)) {
          f->gdiMade = 1;
          PB_BUFFER* pb = static_cast<PB_BUFFER*>(f->gdi.gdi.videoBuffer);
          CallDecoder(s, ZK_QT_MSG_DECODED, pb ? 0 : -1, obj, &f->gdi.gdi, pb);
          answer = 1;
          break;
        }
      }
      // Reached when the data is too short, the size is zero or the context could not be made.
      CallDecoder(s, ZK_QT_MSG_DECODED, -1, nullptr, nullptr, nullptr);
      break;
    }
    case ZK_QT_MODE_LONG_GOP: {
      auto* lg = static_cast<ZK_QT_DEC_LG*>(s->longGop);
      if (!lg) break;
      const MEDIA_FRAME_METADATA& m = f->info.metadata;
      // The settings and the request share one hold of the lock, so another decode call cannot
      // slip its own time scale or range in between.
      CSimpleLockGuard hold(lg->GetLock());
      // A zero time scale falls back to 100 units a second.
      lg->SetTimeScale(m.timeScale ? m.timeScale : 100);
      lg->SetSampleDuration(m.sampleDuration);
      lg->SetSampleRange(1, u32(m.sampleCount));
      // The distributor answers every request it takes, with its picture or
      // with status -1 (message 21 either way), so the frame is in flight now.
      lg->Expect(obj);
      lg->RequestDecodedFrame(u32(m.sampleNumber), obj);
      answer = 1;
      break;
    }
    default: break;
  }
  // With answer 1 the owner may already have released the frame, so it must not be touched here.
  if (!answer) _ZK_QT_ENCDEC_FREE_FRAME(&obj);
  return answer;
}

u8 ZK_QT_DEC_PUSH_REQUESTED_SAMPLE(MEM_OBJ* frame, const void* data, u32 size, const _ZK_QT_ENCDEC_FRAME_INFO_* info,
                                   u64 sampleNumber) {
  if (!frame) return 0;
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(frame));
  // The session comes from the frame, so the frame must still be live when the owner answers.
  _ZK_QT_ENCDEC_SESSION_* s = f->session;
  if (!s || s->mode != ZK_QT_MODE_LONG_GOP || !s->longGop) return 0;
  const i64 offset = info ? info->metadata.displayOffset : 0;
  const u32 flags = info ? info->metadata.mediaSampleFlags : 0;
  // The sample number is narrowed to 32 bits just as in the decode request, so the two agree.
  return static_cast<ZK_QT_DEC_LG*>(s->longGop)->PushEncodedFrame(data, size, u32(sampleNumber), offset, flags, frame);
}

u8 ZK_QT_DEC_RELEASE_FRAME(_ZK_QT_ENCDEC_SESSION_* s, MEM_OBJ** frame) {
  if (!frame) return 1;
  if (!s || !*frame) return 0;
  if (s->mode == ZK_QT_MODE_PASS_THRU || s->mode == ZK_QT_MODE_WRAP_YUV8) {
    auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(*frame));
    // The context reads the caller's memory in these modes, so it goes before message 20 tells the
    // owner that the input is free.
    if (f->gdiMade) {
      ZK_QT_GDI_DISPOSE(&f->gdi.gdi);
      f->gdiMade = 0;
    }
    CallDecoder(s, ZK_QT_MSG_INPUT_DONE, 0, *frame, nullptr, nullptr);
  } else if (s->mode == ZK_QT_MODE_LONG_GOP) {
    // The second message 20 of a long-GOP frame: its owner finds nothing left to release.
    CallDecoder(s, ZK_QT_MSG_INPUT_DONE, 0, *frame, nullptr, nullptr);
  }
  // Mode 1 comes straight here, as its message 20 is sent from the codec's callback.
  _ZK_QT_ENCDEC_FREE_FRAME(frame);
  return 1;
}

void ZK_QT_DEC_DISPOSE(_ZK_QT_ENCDEC_SESSION_** ps) {
  if (!ps || !*ps) return;
  // The owner's pointer is cleared first, but callbacks during the teardown still get the live
  // session through this copy.
  _ZK_QT_ENCDEC_SESSION_* s = *ps;
  *ps = nullptr;
  // Open long-GOP requests come back (message 21, status -1) before it goes.
  delete static_cast<ZK_QT_DEC_LG*>(s->longGop);
  s->longGop = nullptr;
  // Frames still inside the codec come back (message 21, status -1) before the release returns.
  CODEC_DSESSION_RELEASE(s->decompression);
  s->decompression = nullptr;
  // Set for encoder sessions. Completing first lets pending frames come out before the compression
  // session is released.
  if (s->compression) {
    if (int err = CODEC_CSESSION_COMPLETE(s->compression)) _ZK_QT_ENCDEC_POST("ICMCompressionSessionCompleteFrames", err);
    CODEC_CSESSION_RELEASE(s->compression);
    s->compression = nullptr;
  }
  PB_ATTRS_RELEASE(s->pixelBufferAttributes);
  s->pixelBufferAttributes = nullptr;
  // Frames returned by the steps above are objects of this pool, so it can go only after the
  // decoders.
  MEM_OBJ_POOL_DISPOSE(&s->framePool);
  _ZK_QT_ENCDEC_UNLINK(s);
}
