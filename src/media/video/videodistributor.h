// The video distributor: frame-accurate random access to long-GOP video
// (MPEG-2, H.264 and the like, whose frames depend on earlier and later
// ones). Its owner asks for one decoded frame by media sample number (from
// 1, in decode order); the distributor works out which encoded samples the
// decoder needs and in which order, asks the owner for each, feeds them to
// its decoder, skips what is not needed and hands back the decoded frame.
// It keeps the frame types of 200 encoded samples around the request and
// the decoded frames within 21 samples of it, so that stepping, jogging and
// playing backwards do not decode a whole group of pictures per frame.
//
// The owner derives from it and supplies RequestEncodedFrame (answered by
// PushEncodedFrame, at once or later) and PushDecodedFrame (results).
//
// Threads: the owner calls from its worker; decoded frames arrive on the
// decoder's thread. Every public operation holds the distributor's lock (a
// re-entrant one) for its whole run, the owner's two operations included:
// they must not wait for another thread that needs the lock. Release and
// Initialize wait for the decoder's thread and so must not be called with
// the lock held (from inside the owner's two operations). A derived class
// calls Release in its own destructor, while its operations still exist.
// Logs go through the log router as "Video Distributor"; debug texts are
// built only while somebody listens for them.
#pragma once

#include <atomic>
#include <vector>

#include "core/base/base.h"
#include "core/classes/locks.h"
#include "media/qtcodec/videodecoder.h"
#include "media/video/mpeganalyser.h"

class CVideoDistributor {
 public:
  // Results handed to PushDecodedFrame.
  enum EStatus : u32 {
    eStatusDecoded = 0,       // a frame decoded on the way to the target
    eStatusRequested = 1,     // the requested frame
    eStatusCancelled = 2,     // KillPendingAndQueue, Release or Initialize ended the request
    eStatusIdle = 3,          // a step was asked for while idle
    eStatusUnknownType = 4,   // the sample flags tell no known frame type
    eStatusOutOfCache = 6,    // outside the encoded cache, or a sample needed while decoding has no entry
    eStatusNoProgress = 7,    // neither the state nor the sample changed
    eStatusNoFrame = 8,       // the decoder gave no frame
    eStatusEmptySample = 9,   // an empty sample arrived while decoding
  };
  enum EProcessState : u32 {
    eIdle = 0,
    eCheckInitialFrame = 1,
    eSearchDecodedPorAnyIFrame = 2,
    eSearchInitialReverseB = 3,
    eSearchPrecedingPorIFrame = 4,
    eDecodeFrame = 5,
  };
  enum EFrameType : u32 { eUnknown = 0, eI = 1, eP = 2, eB = 3 };
  static constexpr u32 kNone = 0xFFFFFFFFu;
  static constexpr u32 kEncodedCacheSize = 200;

  struct CRequestInfo {
    u32 m_SampleNumber;
    void* m_Reference;
  };
  struct CDecodedFrameInfo {
    u32 m_SampleNumber;
    PB_BUFFER* m_PixelBuffer;  // retained by the cache
    i64 m_DisplayTime;
    i64 m_DisplayDuration;
  };
  struct CEncodedFrameInfo {
    u32 m_FrameType;  // EFrameType; 0 = empty entry
    u32 m_DisplayNumber;
  };

  // The decoder, whose frames go to its distributor.
  class CMyVideoDecoder : public CVideoDecoder {
   public:
    bool PushDecodedFrame(PB_BUFFER* buffer, i64 displayTime, i64 displayDuration, void* reference) override;
    CVideoDistributor* m_pDistributor = nullptr;
  };

  CVideoDistributor();
  virtual ~CVideoDistributor();
  CVideoDistributor(const CVideoDistributor&) = delete;
  CVideoDistributor& operator=(const CVideoDistributor&) = delete;

  // Fetch an encoded sample (whole: flagsOnly is never set here); the
  // answer comes as PushEncodedFrame with the same reference. True when
  // the request was taken.
  virtual bool RequestEncodedFrame(u32 sampleNumber, bool flagsOnly, void* reference) = 0;
  // A result; the buffer is lent (retain it to keep it).
  virtual bool PushDecodedFrame(u32 status, u32 sampleNumber, PB_BUFFER* buffer, i64 displayTime,
                                i64 displayDuration, void* reference) = 0;

  // Cancels everything (Release), then sets up the decoder for the
  // description and pixel format. False when the decoder cannot be made.
  bool Initialize(const ZK_QT_IMAGEDESC* desc, u32 pixelFormat);
  // Cancels every request (status 2), releases the decoded frames and the
  // decoder, forgets the frame types. Always true.
  bool Release();
  // Ends the request being served and every queued one with status 2.
  bool KillPendingAndQueue();
  // Asks for the decoded frame of a sample; its result comes with status 1
  // (or an error status) through PushDecodedFrame with the reference.
  bool RequestDecodedFrame(u32 sampleNumber, void* reference);
  // The owner's answer to RequestEncodedFrame: the sample's bytes (or
  // null), its display offset (media time) and media sample flags.
  bool PushEncodedFrame(const void* data, u32 size, u32 sampleNumber, i64 displayOffset, u32 mediaSampleFlags,
                        void* reference);

  // What the owner sets under the lock before a request: the decoder's
  // time scale, the sample duration (media units; 0 unknown) and the valid
  // sample numbers (0 = no bound).
  const CSimpleLock& GetLock() const { return m_Lock; }
  void SetTimeScale(u32 timeScale) { m_Decoder.m_TimeScale = timeScale; }
  void SetSampleDuration(u32 duration) { m_SampleDuration = duration; }
  void SetSampleRange(u32 first, u32 last) { m_RangeFirst = first, m_RangeLast = last; }

  static const char* FrameTypeText(u32 type);
  static const char* ProcessStateText(u32 state);

  // For the tests: the state the Part's rules speak of.
  u32 GetEncodedCacheBase() const { return m_EncodedCacheBase; }
  std::vector<u32> GetDecodedSamples() const;
  u32 GetProcessState() const { return m_ProcessState; }

 protected:
  // Hands one sample to the decoder, whose frame comes back through
  // ReceiveFrameFromDecoder with the sample number. A scripted decoder in
  // the tests stands in here.
  virtual bool DecodeEncodedFrame(const void* data, u32 size, u32 sampleNumber, u32 mediaSampleFlags);
  bool ProcessQueue();
  bool DecideNextStep();
  bool ReceiveFrameFromDecoder(u32 sampleNumber, PB_BUFFER* buffer, i64 displayTime, i64 displayDuration);

 private:
  CEncodedFrameInfo* Entry(u32 sample);
  void Rebase(u32 target);
  void ReleaseDecoded(size_t index, const char* function);
  bool Answer(u32 status, u32 sample, PB_BUFFER* buffer, i64 time, i64 duration, void* reference);
  bool Debug() const;

  CSimpleLock m_Lock{true, 4000};
  u32 m_DecodedRadius = 21;
  u32 m_TargetSample = 0;
  void* m_TargetReference = nullptr;
  u32 m_ProcessState = eIdle;
  u32 m_CurrentSample = 0;
  u32 m_IFrameMark = 0;
  u32 m_LastReference = kNone;
  u32 m_PreviousReference = kNone;
  u32 m_SampleDuration = 0;
  u32 m_RangeFirst = 0, m_RangeLast = 0;
  std::vector<CRequestInfo> m_RequestQueue;
  std::vector<CDecodedFrameInfo> m_DecodedCache;
  u32 m_EncodedCacheBase = 1;
  CEncodedFrameInfo m_EncodedCache[kEncodedCacheSize] = {};
  u8 m_QueueBusy = 0;
  u8 m_StepBusy = 0;
  // Set while the decoder is being released outside the lock: frames it
  // still gives up then are dropped.
  std::atomic<bool> m_Discarding{false};
  CMyVideoDecoder m_Decoder;
  CMpegAnalyser m_Analyser;
};
