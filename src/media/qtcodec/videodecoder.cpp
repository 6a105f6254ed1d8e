/*
 * Runs encoded frames through a decompression session and passes on what comes out. Initialize
 * replaces any earlier session, DecodeFrame submits one frame with its reference, and the session
 * answers through TrackingCallback, which finds the decoder by its refcon and calls the derived
 * class's PushDecodedFrame. Codec calls report through the error handler, whose true means
 * failure, so the methods return its negation. Release flushes before it lets the session go.
 */
#include "media/qtcodec/videodecoder.h"

#include <cinttypes>
#include <string>

namespace {

const char kDecoderName[] = "Video Decoder";

// The names of the set bits, joined by " & ".
std::string Names(u32 bits, const char* const* names, int count) {
  // Bit i selects names[i], and bits from count upwards are ignored: flags of 5 with the tracking
  // names below give "Last & Emitting".
  std::string out;
  for (int i = 0; i < count; ++i)
    if (bits & (1u << i)) {
      if (!out.empty()) out += " & ";
      out += names[i];
    }
  return out;
}

std::string FormatName(u32 format) {
  if (format == PB_FORMAT_32_ARGB) return "ARGB";
  if (format == PB_FORMAT_24_RGB) return "RGB";
  if (format == PB_FORMAT_16_555BE) return "RGB555";
  // Codes below four space characters cannot be four printable letters and are shown as a number,
  // 40 as "40". Others are spelled from the high byte down: 0x32767579 gives "2vuy".
  if (format < 0x20202020) return std::to_string(format);
  return std::string{char(format >> 24), char(format >> 16), char(format >> 8), char(format)};
}

}  // namespace

CQuickTimeErrorHandler::CQuickTimeErrorHandler() {
  // The router knows its callers by address, so the destructor has to take this one out again.
  CLogRouter::m_pLogRouter->AddCaller(this, "QuickTime Error Handler", eLogError, true, nullptr);
}

CQuickTimeErrorHandler::~CQuickTimeErrorHandler() { CLogRouter::m_pLogRouter->RemoveCaller(this); }

bool CQuickTimeErrorHandler::ErrorOccurred(const char* callingFunction, const char* function, i32 code) const {
  // The last error is kept for each thread, so this must run on the thread of the failed call,
  // before another codec call there. If it turns out to be 0, nothing is logged.
  if (code == kQuickTimeAskLastError) code = CODEC_GET_LAST_ERROR();
  if (code == 0) return false;
  CLogRouter::m_pLogRouter->Log(this, eLogError, "%s: QuickTime error %d in function %s",
                                callingFunction ? callingFunction : "Unknown Calling Function", int(code),
                                function ? function : "Unknown");
  return true;
}

CVideoDecoder::CVideoDecoder() { CLogRouter::m_pLogRouter->AddCaller(this, kDecoderName, eLogError, true, nullptr); }

CVideoDecoder::~CVideoDecoder() {
  // Comes before the removal from the router, as the flush can still lead to log lines under this
  // address. The derived part is already gone here, so a derived class that may have an open
  // session must call Release in its own destructor to receive the flushed frames.
  Release();
  CLogRouter::m_pLogRouter->RemoveCaller(this);
}

bool CVideoDecoder::Initialize(const ZK_QT_IMAGEDESC* desc, u32 pixelFormat) {
  // Happens even when the description is null, so a failed call leaves no earlier session in use.
  Release();
  if (!desc) return !m_ErrorHandler.ErrorOccurred("VideoDecoder", "ICMDecompressionSessionCreate", CODEC_ERR_PARAM);
  size_t setupSize = 0;
  const u8* setup = ZK_QT_IMAGEDESC_CODEC_SETUP(desc, &setupSize);
  const CODEC_DECODE_SETUP s{desc->cType, u16(desc->width), u16(desc->height), setup, setup ? setupSize : 0,
                             pixelFormat, u16(desc->depth), 1};
  // Every frame here is decoded at once and comes back in decode order.
  const int err = CODEC_DSESSION_CREATE(s, TrackingCallback, this, &m_pDecompressionSession);
  return !m_ErrorHandler.ErrorOccurred("VideoDecoder", "ICMDecompressionSessionCreate", err);
}

bool CVideoDecoder::Release() {
  if (m_pDecompressionSession) {
    // Frames the session still holds come out through TrackingCallback during the flush, so
    // PushDecodedFrame must be ready to be called from within Release. A flush error is logged but
    // does not stop the release.
    m_ErrorHandler.ErrorOccurred("VideoDecoder", "ICMDecompressionSessionFlush", CODEC_DSESSION_FLUSH(m_pDecompressionSession));
    CODEC_DSESSION_RELEASE(m_pDecompressionSession);
    // The release call's outcome is asked for as the thread's last error, so no other codec call
    // may come between the two.
    m_ErrorHandler.ErrorOccurred("VideoDecoder", "ICMDecompressionSessionRelease", kQuickTimeAskLastError);
    // Cleared so that a second Release does nothing and DecodeFrame sees that there is no session.
    m_pDecompressionSession = nullptr;
  }
  return true;
}

bool CVideoDecoder::DecodeFrame(const void* data, u32 size, u32 frameNumber, i64& time, i64& duration,
                                i64& displayOffset, u32 mediaSampleFlags, void* reference) {
  // A time of 3003 with an offset of 1001 is displayed at 4004. Time, duration and offset are
  // references but are only read here.
  CODEC_FRAME_TIME t{time + displayOffset, i64(u32(duration)), m_TimeScale, frameNumber,
                     CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION};
  // The sample flags serve this log line only; the session does not receive them.
  if (CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogDebug, this))
    CLogRouter::m_pLogRouter->Log(this, eLogDebug,
                                  "DecodeFrame: Frame %lu, Time %lld, Duration %lld, DisplayOffset %lld, Flags %Xh, "
                                  "Size %u, RefCon %u",
                                  static_cast<unsigned long>(frameNumber), static_cast<long long>(time),
                                  static_cast<long long>(duration), static_cast<long long>(displayOffset),
                                  mediaSampleFlags, size, u32(reinterpret_cast<uintptr_t>(reference)));
  // Without a session the call is logged as a parameter error and answers false.
  const int err = m_pDecompressionSession ? CODEC_DSESSION_DECODE(m_pDecompressionSession, data, size, &t, reference)
                                          : CODEC_ERR_PARAM;
  return !m_ErrorHandler.ErrorOccurred("DecodeFrame", "ICMDecompressionSessionDecodeFrame", err);
}

void CVideoDecoder::TrackingCallback(void* refcon, i32 result, u32 flags, PB_BUFFER* buffer, i64 displayTime,
                                     i64 displayDuration, u32 validTimes, void* sourceFrameRef) {
  CVideoDecoder* self = static_cast<CVideoDecoder*>(refcon);
  CLogRouter* router = CLogRouter::m_pLogRouter;
  // With no decoder there is no registered caller to log under, so the line goes out under the
  // plain name.
  if (!self) {
    router->LogUnknown(kDecoderName, eLogError, "Tracking Callback: Empty DecompressionTrackingRefCon supplied");
    return;
  }
  const bool debug = router->IsAnyBodyInterested(eLogDebug, self);
  if (debug) {
    static const char* const kFlags[] = {"Last", "Release", "Emitting", "Decoded", "Dropped", "Requeue"};
    static const char* const kValid[] = {"Display Time", "Display Duration", "Decode Time", "Decode Duration",
                                         "Display Offset"};
    const std::string f = Names(flags, kFlags, 6), v = Names(validTimes, kValid, 5);
    router->Log(self, eLogDebug, "Tracking Callback: Result %d%s, Display Time %lld, DisplayDuration %lld%s, RefCon %u",
                int(result), f.empty() ? "" : (", Flags " + f).c_str(), static_cast<long long>(displayTime),
                static_cast<long long>(displayDuration), v.empty() ? "" : (", Valid " + v).c_str(),
                u32(reinterpret_cast<uintptr_t>(sourceFrameRef)));
  }
  // Emission is tested first, so a callback with both flags pushes once. One with neither, such as
  // a mere "Decoded", pushes nothing. The result code is only logged.
  if (flags & CODEC_TRACK_EMIT) {
    if (buffer && debug) {
      // Locked just long enough to read the base address, which is printed and not read through.
      PB_LOCK_BASE(buffer, 1);
      const uintptr_t base = reinterpret_cast<uintptr_t>(PB_GET_BASE(buffer));
      PB_UNLOCK_BASE(buffer, 1);
      // Buffers here are one plane and never cropped.
      router->Log(self, eLogDebug,
                  "Tracking Callback: Emitted Frame BytesPerRow %u, DataSize %u, Size %ux%u%s, FormatType %s, "
                  "Planes %s%u, Address %lXh.%lXh, Retain %d",
                  u32(PB_GET_ROW_BYTES(buffer)), u32(PB_GET_ROW_BYTES(buffer) * PB_GET_HEIGHT(buffer)),
                  u32(PB_GET_WIDTH(buffer)), u32(PB_GET_HEIGHT(buffer)), "", FormatName(PB_GET_FORMAT(buffer)).c_str(),
                  "", 0u, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)),
                  static_cast<unsigned long>(base), int(PB_RETAIN_COUNT(buffer)));
    }
    self->PushDecodedFrame(buffer, displayTime, displayDuration, sourceFrameRef);
  } else if (flags & CODEC_TRACK_LAST) {
    router->Log(self, eLogError, "Tracking Callback: Last call without a decoded frame being emitted");
    // The null buffer tells the owner that this reference will bring no picture, so a waiting
    // request can be closed.
    self->PushDecodedFrame(nullptr, 0, 0, sourceFrameRef);
  }
}
