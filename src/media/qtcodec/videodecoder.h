// The class library's video decoder: one decompression session, set up from
// an image description and a pixel format, one encoded frame a call, every
// frame the session emits handed to PushDecodedFrame with the reference
// that came with its encoded frame. CQuickTimeErrorHandler turns codec
// error codes into log lines.
//
// Both report through the log router: the decoder as "Video Decoder", the
// handler as "QuickTime Error Handler"; debug texts are built only while
// somebody listens at the debug level.
//
// Threads: Initialize, Release and DecodeFrame on the owner's thread (under
// the owner's lock); TrackingCallback and so PushDecodedFrame on the
// session's thread. The decoder takes no lock.
#pragma once

#include "core/base/base.h"
#include "core/classes/logrouter.h"
#include "media/qtcodec/imagedesc.h"
#include "platform/codec/codec.h"

class CQuickTimeErrorHandler {
 public:
  CQuickTimeErrorHandler();
  ~CQuickTimeErrorHandler();
  CQuickTimeErrorHandler(const CQuickTimeErrorHandler&) = delete;
  CQuickTimeErrorHandler& operator=(const CQuickTimeErrorHandler&) = delete;

  // The code -100000 asks the codec layer for the calling thread's last
  // error. 0: false. Otherwise logs "<caller>: QuickTime error <code> in
  // function <function>" and answers true.
  bool ErrorOccurred(const char* callingFunction, const char* function, i32 code) const;
};

// The code that makes ErrorOccurred ask for the thread's last error.
constexpr i32 kQuickTimeAskLastError = -100000;

class CVideoDecoder {
 public:
  CVideoDecoder();
  virtual ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // A decoded frame (buffer null after a last call that emitted none). The
  // buffer is valid for the call; retain it to keep it.
  virtual bool PushDecodedFrame(PB_BUFFER* buffer, i64 displayTime, i64 displayDuration, void* reference) = 0;

  // Releases first, then makes a session for the description's codec and
  // size giving buffers of the pixel format. False when none can be made.
  bool Initialize(const ZK_QT_IMAGEDESC* desc, u32 pixelFormat);
  // Flushes and releases the session, if any. Always true.
  bool Release();
  // Hands one encoded frame to the session: display time = time + display
  // offset, in units of the time-scale field. True when it was taken.
  bool DecodeFrame(const void* data, u32 size, u32 frameNumber, i64& time, i64& duration, i64& displayOffset,
                   u32 mediaSampleFlags, void* reference);

  // The session's callback; the refcon is the decoder.
  static void TrackingCallback(void* decoder, i32 result, u32 trackingFlags, PB_BUFFER* buffer, i64 displayTime,
                               i64 displayDuration, u32 validTimes, void* sourceFrameRef);

  u32 m_TimeScale = 0;
  CODEC_DSESSION* m_pDecompressionSession = nullptr;
  CQuickTimeErrorHandler m_ErrorHandler;
};
