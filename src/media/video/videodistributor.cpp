#include "media/video/videodistributor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/classes/logrouter.h"

namespace {

using UL = unsigned long;

// For log lines only: where unsigned long has 32 bits, the upper half of a 64-bit pointer is cut
// off.
UL Address(const void* p) { return UL(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

const char* CVideoDistributor::FrameTypeText(u32 type) {
  static const char* const kNames[] = {"Unknown", "I", "P", "B"};
  return type < 4 ? kNames[type] : "Unknown";
}

const char* CVideoDistributor::ProcessStateText(u32 state) {
  static const char* const kNames[] = {"Idle", "CheckInitialFrame", "SearchDecodedPorAnyIFrame",
                                       "SearchInitialReverseB", "SearchPrecedingPorIFrame", "DecodeFrame"};
  return state < 6 ? kNames[state] : "Unknown";
}

// The reference is no real pointer but the sample number that DecodeEncodedFrame packed into it,
// so casting it back to u32 loses nothing.
bool CVideoDistributor::CMyVideoDecoder::PushDecodedFrame(PB_BUFFER* buffer, i64 displayTime, i64 displayDuration,
                                                          void* reference) {
  if (!m_pDistributor) {
    CLogRouter::m_pLogRouter->LogUnknown("Video Distributor", eLogError, "PushDecodedFrame: No Video Distributor found");
    return false;
  }
  return m_pDistributor->ReceiveFrameFromDecoder(u32(reinterpret_cast<uintptr_t>(reference)), buffer, displayTime,
                                                 displayDuration);
}

CVideoDistributor::CVideoDistributor() {
  m_Decoder.m_pDistributor = this;
  CLogRouter::m_pLogRouter->AddCaller(this, "Video Distributor", eLogError, true, nullptr);
}

CVideoDistributor::~CVideoDistributor() {
  // Comes first, while the decoder still points back here, so that frames given up meanwhile are
  // dropped in an orderly way. With the pointer cleared afterwards, a later frame only gets the
  // error in PushDecodedFrame.
  Release();
  m_Decoder.m_pDistributor = nullptr;
  CLogRouter::m_pLogRouter->RemoveCaller(this);
}

bool CVideoDistributor::Debug() const { return CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogDebug, this); }

// All results leave through here. The status tells the requested frame from one decoded on the
// way, a cancelled request or a failure.
bool CVideoDistributor::Answer(u32 status, u32 sample, PB_BUFFER* buffer, i64 time, i64 duration, void* reference) {
  return PushDecodedFrame(status, sample, buffer, time, duration, reference);
}

// Lists the samples in the order their frames arrived, not sorted by number. The result is a copy,
// so the caller needs no lock to use it.
std::vector<u32> CVideoDistributor::GetDecodedSamples() const {
  CSimpleLockGuard hold(m_Lock);
  std::vector<u32> out;
  for (const CDecodedFrameInfo& f : m_DecodedCache) out.push_back(f.m_SampleNumber);
  return out;
}

bool CVideoDistributor::Initialize(const ZK_QT_IMAGEDESC* desc, u32 pixelFormat) {
  // The old decoder is released outside the lock (its thread may be
  // waiting for it with a last frame); then the new one is made under it.
  Release();
  CSimpleLockGuard hold(m_Lock);
  return m_Decoder.Initialize(desc, pixelFormat);
}

// The caller holds m_Lock, and index must lie within the cache. Later entries move down by one, so
// a caller that releases several has to go from the back.
void CVideoDistributor::ReleaseDecoded(size_t index, const char* function) {
  CDecodedFrameInfo f = m_DecodedCache[index];
  m_DecodedCache.erase(m_DecodedCache.begin() + ptrdiff_t(index));
  // Count and addresses are read before PB_RELEASE, because the buffer may be gone after it.
  const int retain = int(PB_RETAIN_COUNT(f.m_PixelBuffer));
  if (Debug()) {
    PB_BUFFER* b = f.m_PixelBuffer;
    CLogRouter::m_pLogRouter->Log(this, eLogDebug,
                                  "%s decoded frame %lu, PixelBuffer Address %lXh.%lXh, Retain %d -> %d", function,
                                  UL(f.m_SampleNumber), Address(b), Address(PB_GET_BASE(b)), retain, retain - 1);
  }
  // Gives back the reference that ReceiveFrameFromDecoder took with PB_RETAIN.
  PB_RELEASE(f.m_PixelBuffer);
}

bool CVideoDistributor::Release() {
  {
    CSimpleLockGuard hold(m_Lock);
    KillPendingAndQueue();
    while (!m_DecodedCache.empty()) ReleaseDecoded(m_DecodedCache.size() - 1, "Release: Releasing");
    // Has to be set before the lock is let go, otherwise a late frame could still be cached and
    // answered while the decoder shuts down.
    m_Discarding = true;
  }
  // Frames the decoder still gives up while it is released are dropped.
  m_Decoder.Release();
  CSimpleLockGuard hold(m_Lock);
  m_Discarding = false;
  // Anything that arrived between the two holds is dropped as well.
  while (!m_DecodedCache.empty()) ReleaseDecoded(m_DecodedCache.size() - 1, "Release: Releasing");
  // Nothing known about the old samples may survive. A stale m_LastReference, for example, would
  // let a search start behind a frame that the next decoder has never seen.
  m_EncodedCacheBase = 1;
  std::memset(m_EncodedCache, 0, sizeof m_EncodedCache);
  m_LastReference = m_PreviousReference = kNone;
  return true;
}

// Answers the running request first and then the waiting ones, oldest first, each with its own
// reference. An encoded sample still under way is not called back; it meets the idle state in
// PushEncodedFrame.
bool CVideoDistributor::KillPendingAndQueue() {
  CSimpleLockGuard hold(m_Lock);
  if (m_ProcessState != eIdle) {
    // Set before the answer, so that a call made from inside it finds no running request.
    m_ProcessState = eIdle;
    Answer(eStatusCancelled, m_TargetSample, nullptr, 0, 0, m_TargetReference);
  }
  m_TargetSample = 0;
  m_TargetReference = nullptr;
  // One at a time: an answer may queue a new request.
  while (!m_RequestQueue.empty()) {
    // Copied and taken off the queue before the answer, which may change the vector.
    const CRequestInfo r = m_RequestQueue.front();
    m_RequestQueue.erase(m_RequestQueue.begin());
    Answer(eStatusCancelled, r.m_SampleNumber, nullptr, 0, 0, r.m_Reference);
  }
  return true;
}

bool CVideoDistributor::RequestDecodedFrame(u32 sampleNumber, void* reference) {
  CSimpleLockGuard hold(m_Lock);
  if (Debug()) {
    const size_t waiting = m_RequestQueue.size();
    std::string more;
    if (waiting)
      more = ", " + std::to_string(waiting) + " request" + (waiting == 1 ? "" : "s") + " in queue";
    CLogRouter::m_pLogRouter->Log(this, eLogDebug,
                                  "RequestDecodedFrame: Requesting media sample number %lu, RefCon %Xh, State %s%s",
                                  UL(sampleNumber), u32(reinterpret_cast<uintptr_t>(reference)),
                                  ProcessStateText(m_ProcessState), more.c_str());
  }
  m_RequestQueue.push_back({sampleNumber, reference});
  // The running request goes on undisturbed; ProcessQueue takes this one when its turn comes.
  if (m_ProcessState != eIdle) return true;
  // Idle normally means a drained queue, so the new request is alone in it. If it was made from
  // inside an answer in ProcessQueue, the nested call returns at once and the outer loop picks the
  // request up.
  if (m_RequestQueue.size() == 1) return ProcessQueue();
  CLogRouter::m_pLogRouter->Log(this, eLogError,
                                "RequestDecodedFrame: Internal error, idle state with request queue size %u not equal to 1",
                                u32(m_RequestQueue.size()));
  // Works the queue off all the same, so that the requests do not get stuck, although the result
  // is false.
  ProcessQueue();
  return false;
}

CVideoDistributor::CEncodedFrameInfo* CVideoDistributor::Entry(u32 sample) {
  // The lower bound is tested first, so the subtraction cannot wrap. A frame type of 0 marks an
  // empty entry, so nullptr means either outside the window or not seen yet.
  if (sample < m_EncodedCacheBase || sample - m_EncodedCacheBase >= kEncodedCacheSize) return nullptr;
  CEncodedFrameInfo* e = &m_EncodedCache[sample - m_EncodedCacheBase];
  return e->m_FrameType ? e : nullptr;
}

// Moves the window of known samples so that about 100 before the target stay in reach of the
// search back: target 250 asks for base 150. Entries that remain inside are kept.
void CVideoDistributor::Rebase(u32 target) {
  const u32 base = target > 100 ? target - 100 : 1;
  const u32 old = m_EncodedCacheBase;
  const u32 distance = base > old ? base - old : old - base;
  // Small shifts are skipped: base 150 stays for target 255, which asks for 155. The start is the
  // exception: a move from 8 to 1 is made, as samples 1 to 7 would have no place otherwise.
  if (base == old || (distance <= 10 && !(base == 1 && old != 1))) return;
  if (distance >= kEncodedCacheSize) {
    std::memset(m_EncodedCache, 0, sizeof m_EncodedCache);
  } else if (base > old) {
    // Source and destination may overlap, hence memmove. From base 1 to 51 the entry of sample 51
    // goes from index 50 to 0, and the 50 places freed at the end become empty.
    std::memmove(m_EncodedCache, m_EncodedCache + distance, (kEncodedCacheSize - distance) * sizeof m_EncodedCache[0]);
    std::memset(m_EncodedCache + kEncodedCacheSize - distance, 0, distance * sizeof m_EncodedCache[0]);
  } else {
    // The other direction: known entries move up, and the places in front are emptied for samples
    // not seen yet.
    std::memmove(m_EncodedCache + distance, m_EncodedCache, (kEncodedCacheSize - distance) * sizeof m_EncodedCache[0]);
    std::memset(m_EncodedCache, 0, distance * sizeof m_EncodedCache[0]);
  }
  m_EncodedCacheBase = base;
}

// Also called to end a request, which is why it sets the idle state first. It takes requests until
// one needs decoding or none is left. The caller holds m_Lock.
bool CVideoDistributor::ProcessQueue() {
  CLogRouter* log = CLogRouter::m_pLogRouter;
  m_ProcessState = eIdle;
  // An answer given in the loop below can lead back here through a new request; the outer loop
  // will take it.
  if (m_QueueBusy) {
    log->Log(this, eLogWarning, "ProcessQueue: Re-entering function in same thread");
    return true;
  }
  m_QueueBusy = 1;
  for (;;) {
    if (m_RequestQueue.empty()) {
      m_QueueBusy = 0;
      return true;
    }
    m_TargetSample = m_RequestQueue.front().m_SampleNumber;
    m_TargetReference = m_RequestQueue.front().m_Reference;
    m_RequestQueue.erase(m_RequestQueue.begin());
    // Must precede the search, which finds frame types only inside the window.
    Rebase(m_TargetSample);
    // Runs backwards because ReleaseDecoded moves later entries down. The larger number comes
    // first in the subtraction, so it cannot wrap; a radius of 5 around target 20 keeps 15 to 25.
    for (size_t i = m_DecodedCache.size(); i-- > 0;) {
      const u32 s = m_DecodedCache[i].m_SampleNumber;
      if ((s > m_TargetSample ? s - m_TargetSample : m_TargetSample - s) > m_DecodedRadius)
        ReleaseDecoded(i, "ProcessQueue: Released");
    }
    auto cached = std::find_if(m_DecodedCache.begin(), m_DecodedCache.end(),
                               [this](const CDecodedFrameInfo& f) { return f.m_SampleNumber == m_TargetSample; });
    if (cached != m_DecodedCache.end()) {
      if (Debug())
        log->Log(this, eLogDebug, "ProcessQueue: Returning decoded frame %lu from cache of size %u", UL(m_TargetSample),
                 u32(m_DecodedCache.size()));
      // A copy, because the answer may change m_DecodedCache and make the iterator invalid.
      const CDecodedFrameInfo f = *cached;
      Answer(eStatusRequested, m_TargetSample, f.m_PixelBuffer, f.m_DisplayTime, f.m_DisplayDuration,
             m_TargetReference);
      continue;
    }
    if (Debug())
      log->Log(this, eLogDebug, "ProcessQueue: State %s -> %s, Frame %lu", ProcessStateText(m_ProcessState),
               ProcessStateText(eCheckInitialFrame), UL(m_TargetSample));
    m_ProcessState = eCheckInitialFrame;
    m_CurrentSample = m_TargetSample;
    // Cleared before the call: DecideNextStep can finish this request and come back to
    // ProcessQueue, which would otherwise turn away and leave the queue waiting.
    m_QueueBusy = 0;
    return DecideNextStep();
  }
}

// Runs over known samples until one must be fetched. Take I1 P2 B3 B4 P5 in decoding order with
// target 5 and nothing decoded: it goes back to 1, then decodes 1 and 2, skips 3 and 4 and decodes
// 5. With 2 as m_LastReference it turns round at 2 and decodes only 5. m_StepBusy is cleared
// before each call that leaves the loop, since such a call can lead back here.
bool CVideoDistributor::DecideNextStep() {
  CLogRouter* log = CLogRouter::m_pLogRouter;
  if (m_StepBusy) {
    log->Log(this, eLogWarning, "DecideNextStep: Re-entering function in same thread");
    return true;
  }
  m_StepBusy = 1;
  if (m_ProcessState == eIdle) {
    log->Log(this, eLogError, "DecideNextStep: Idle process state");
    m_StepBusy = 0;
    Answer(eStatusIdle, m_TargetSample, nullptr, 0, 0, m_TargetReference);
    return false;
  }
  while (CEncodedFrameInfo* e = Entry(m_CurrentSample)) {
    const u32 t = e->m_FrameType, cur = m_CurrentSample, before = m_ProcessState;
    // Signed and wider than a sample number, so cur - 1 cannot wrap before the limits below are
    // applied.
    i64 next = cur;
    switch (m_ProcessState) {
      case eCheckInitialFrame:
        m_IFrameMark = kNone;
        if (t == eI) {
          m_ProcessState = eDecodeFrame;
        } else {
          if (t == eP) m_ProcessState = eSearchDecodedPorAnyIFrame;
          else if (t == eB) m_ProcessState = eSearchInitialReverseB;
          next = i64(cur) - 1;
        }
        break;
      case eSearchDecodedPorAnyIFrame:
        if (t == eI) {
          m_ProcessState = eDecodeFrame;
          next = cur == m_LastReference ? i64(cur) + 1 : cur;
        } else if (t == eP && cur == m_LastReference) {
          m_ProcessState = eDecodeFrame;
          next = i64(cur) + 1;
        } else if (m_RangeFirst && cur == m_RangeFirst) {
          next = m_IFrameMark != kNone ? i64(m_IFrameMark) : i64(cur) - 1;
        } else {
          next = i64(cur) - 1;
        }
        break;
      case eSearchInitialReverseB:
        // For a B frame target, other B frames are passed over until a reference turns up. If it
        // is the P frame decoded last, decoding can go on right behind it.
        if (t == eP && cur == m_LastReference) {
          m_ProcessState = eDecodeFrame;
          next = i64(cur) + 1;
        } else if (t == eP) {
          m_ProcessState = eSearchDecodedPorAnyIFrame;
          next = i64(cur) - 1;
        } else if (t == eI) {
          m_ProcessState = eSearchPrecedingPorIFrame;
          m_IFrameMark = cur;
          next = i64(cur) - 1;
        } else {
          next = i64(cur) - 1;
        }
        break;
      case eSearchPrecedingPorIFrame:
        if (t == eI || t == eP) {
          if (cur != m_IFrameMark && m_IFrameMark == m_LastReference && cur == m_PreviousReference) {
            m_ProcessState = eDecodeFrame;
            next = i64(m_IFrameMark) + 1;
          } else {
            m_ProcessState = eSearchDecodedPorAnyIFrame;
            next = cur;
          }
        } else if (m_RangeFirst && cur == m_RangeFirst) {
          m_ProcessState = eSearchDecodedPorAnyIFrame;
          next = m_IFrameMark;
        } else {
          next = i64(cur) - 1;
        }
        break;
      case eDecodeFrame:
        if (t == eI || t == eP || cur == m_TargetSample) {
          if (Debug())
            log->Log(this, eLogDebug, "DecideNextStep: State %s, requesting data Sample %lu (%lu), Type %s, Decoded %lu",
                     ProcessStateText(m_ProcessState), UL(cur), UL(m_TargetSample), FrameTypeText(t),
                     UL(e->m_DisplayNumber));
          // Moves on before the request, so that the DecideNextStep call after this frame is
          // decoded begins at the following sample. On the target the position stays.
          if (cur != m_TargetSample && (!m_RangeLast || cur < m_RangeLast)) ++m_CurrentSample;
          m_StepBusy = 0;
          return RequestEncodedFrame(cur, false, m_TargetReference);
        }
        next = i64(cur) + 1;
        break;
      default:
        m_StepBusy = 0;
        ProcessQueue();
        return false;
    }
    // A limit of 0 means that this end of the range is not set.
    if (m_RangeFirst && next < i64(m_RangeFirst)) next = m_RangeFirst;
    if (m_RangeLast && next > i64(m_RangeLast)) next = m_RangeLast;
    // Sample numbers count from 1, also where no range is set.
    if (next < 1) next = 1;
    if (Debug()) {
      std::string line = std::string("DecideNextStep: State ") + ProcessStateText(before);
      if (m_ProcessState != before) line += std::string(" -> ") + ProcessStateText(m_ProcessState);
      line += ", Sample " + std::to_string(cur) + " (" + std::to_string(m_TargetSample) + ")";
      if (next != cur) line += " -> " + std::to_string(next);
      line += std::string(", Type ") + FrameTypeText(t) + ", Decoded " + std::to_string(e->m_DisplayNumber);
      log->Log(this, eLogDebug, "%s", line.c_str());
    }
    if (m_ProcessState == before && next == cur) {
      log->Log(this, eLogError, "DecideNextStep: No State change %s or Sample change %lu, Range %lu...%lu",
               ProcessStateText(m_ProcessState), UL(cur), UL(m_RangeFirst), UL(m_RangeLast));
      m_StepBusy = 0;
      Answer(eStatusNoProgress, m_TargetSample, nullptr, 0, 0, m_TargetReference);
      ProcessQueue();
      return false;
    }
    m_CurrentSample = u32(next);
  }
  // The search back normally leaves an entry for the samples on the way forward. A gap met while
  // decoding ends the request.
  if (m_ProcessState == eDecodeFrame) {
    log->Log(this, eLogError, "DecideNextStep: No cache entry for frame %lu during decoding", UL(m_CurrentSample));
    m_StepBusy = 0;
    Answer(eStatusOutOfCache, m_TargetSample, nullptr, 0, 0, m_TargetReference);
    ProcessQueue();
    return false;
  }
  if (Debug())
    log->Log(this, eLogDebug, "DecideNextStep: State %s, requesting info Sample %lu (%lu) for cache",
             ProcessStateText(m_ProcessState), UL(m_CurrentSample), UL(m_TargetSample));
  // While searching, only the type of this sample is needed. PushEncodedFrame notes it and calls
  // DecideNextStep again, which then finds the entry.
  m_StepBusy = 0;
  return RequestEncodedFrame(m_CurrentSample, false, m_TargetReference);
}

// Takes one encoded sample and goes on as the state demands. Failures are answered with the
// current target and the reference stored with it, not with the one passed in.
bool CVideoDistributor::PushEncodedFrame(const void* data, u32 size, u32 sampleNumber, i64 displayOffset,
                                         u32 flags, void* reference) {
  (void)reference;
  CSimpleLockGuard hold(m_Lock);
  CLogRouter* log = CLogRouter::m_pLogRouter;
  u32 type;
  if ((flags == 0 && displayOffset == 0) || flags == 0x40000000 || flags == 0x60000000 || flags == 0x40010001 ||
      flags == 0x60010001 || flags == 0x00010001) {
    type = eI;
  } else if (flags == 0x40000001 || flags == 0x00000001) {
    type = eP;
  } else if (flags == 0x08000001) {
    type = eB;
  } else {
    log->Log(this, eLogError, "PushEncodedFrame: Unrecognised frame type from sample flags %Xh, frame %lu", flags,
             UL(sampleNumber));
    Answer(eStatusUnknownType, m_TargetSample, nullptr, 0, 0, m_TargetReference);
    ProcessQueue();
    return false;
  }
  const u8* bytes = static_cast<const u8*>(data);
  if (bytes && size >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
    // MPEG-2: the picture header tells; a header that does not read leaves the flags' type.
    CMpegAnalyser::CPictureHeader picture;
    // Only I, P and B replace the type from the flags; their numbers 1 to 3 fit the table in
    // FrameTypeText. Without a picture header the record keeps eUnknownType and the flags decide.
    if (m_Analyser.Analyse(bytes, size, nullptr, &picture) && picture.m_PictureCodingType >= CMpegAnalyser::eI &&
        picture.m_PictureCodingType <= CMpegAnalyser::eB)
      type = picture.m_PictureCodingType;
  }
  // Guards the array index below, with the same window test as Entry.
  if (sampleNumber < m_EncodedCacheBase || sampleNumber - m_EncodedCacheBase >= kEncodedCacheSize) {
    log->Log(this, eLogError, "PushEncodedFrame: Encoded frame cache with range %lu...%lu can't hold frame %lu",
             UL(m_EncodedCacheBase), UL(m_EncodedCacheBase + kEncodedCacheSize - 1), UL(sampleNumber));
    Answer(eStatusOutOfCache, m_TargetSample, nullptr, 0, 0, m_TargetReference);
    ProcessQueue();
    return false;
  }
  // The offset in whole frames, or 0 without a sample duration, which avoids a division by zero.
  // Sample 7 with offset 2002 and duration 1001 gets display number 9.
  const i64 frames = m_SampleDuration ? displayOffset / i64(m_SampleDuration) : 0;
  CEncodedFrameInfo& entry = m_EncodedCache[sampleNumber - m_EncodedCacheBase];
  // Must be stored before the switch, as the DecideNextStep call there looks it up.
  entry.m_FrameType = type;
  entry.m_DisplayNumber = u32(i64(sampleNumber) + frames);
  if (Debug()) {
    char head[160];
    std::snprintf(head, sizeof head, "PushEncodedFrame: Received Sample %lu, Offset %lld/%lu, Flags %Xh, ",
                  UL(sampleNumber), static_cast<long long>(displayOffset), UL(m_SampleDuration), flags);
    std::string line = head;
    if (data || size) line += "Data " + std::to_string(size) + " bytes, ";
    line += std::string("Frame ") + FrameTypeText(type) + std::to_string(entry.m_DisplayNumber) + ", Process " +
            std::to_string(m_CurrentSample);
    log->Log(this, eLogDebug, "%s", line.c_str());
    // Shows the surroundings of both positions: for samples 20 and 24 that is 5 to 28, cut to the
    // range's end and the cache window so that the index stays valid. A plus marks the current
    // sample, a star the target and a minus an empty entry.
    const u32 low = std::min(m_CurrentSample, m_TargetSample), high = std::max(m_CurrentSample, m_TargetSample);
    u32 from = low > 15 ? low - 15 : 0;
    from = std::max(from, m_EncodedCacheBase);
    u64 to = u64(high) + 4;
    if (m_RangeLast) to = std::min<u64>(to, m_RangeLast);
    to = std::min<u64>(to, u64(m_EncodedCacheBase) + kEncodedCacheSize - 1);
    std::string show = "Cache Base " + std::to_string(m_EncodedCacheBase) + ", Showing " + std::to_string(from) + ":";
    for (u64 s = from; s <= to; ++s) {
      const CEncodedFrameInfo& c = m_EncodedCache[s - m_EncodedCacheBase];
      show += std::string(" ") + (c.m_FrameType ? FrameTypeText(c.m_FrameType) : "-") + std::to_string(c.m_DisplayNumber) +
              (s == m_CurrentSample ? "+" : "") + (s == m_TargetSample ? "*" : "");
    }
    log->Log(this, eLogDebug, "%s", show.c_str());
  }
  switch (m_ProcessState) {
    case eCheckInitialFrame:
    case eSearchDecodedPorAnyIFrame:
    case eSearchInitialReverseB:
    case eSearchPrecedingPorIFrame:
      // While searching, only the type counts; data that came along is not used.
      return DecideNextStep();
    case eIdle:
      // A sample that arrives after its request was cancelled ends here, and the queue is not
      // touched.
      log->Log(this, eLogError, "PushEncodedFrame: Idle process state");
      Answer(eStatusIdle, m_TargetSample, nullptr, 0, 0, m_TargetReference);
      return false;
    case eDecodeFrame: {
      if (!data || !size) {
        log->Log(this, eLogError, "PushEncodedFrame: Empty frame supplied");
        Answer(eStatusEmptySample, m_TargetSample, nullptr, 0, 0, m_TargetReference);
        ProcessQueue();
        return false;
      }
      if (type == eI || type == eP) {
        m_PreviousReference = m_LastReference;
        m_LastReference = sampleNumber;
      }
      return DecodeEncodedFrame(data, size, sampleNumber, flags);
    }
    default:
      ProcessQueue();
      return false;
  }
}

// The sample number travels as the decoder's reference and returns through
// CMyVideoDecoder::PushDecodedFrame, which is how the frame is matched to its sample. The times go
// in as 0.
bool CVideoDistributor::DecodeEncodedFrame(const void* data, u32 size, u32 sampleNumber, u32 flags) {
  i64 time = 0, duration = 0, offset = 0;
  return m_Decoder.DecodeFrame(data, size, sampleNumber, time, duration, offset, flags,
                               reinterpret_cast<void*>(uintptr_t(sampleNumber)));
}

bool CVideoDistributor::ReceiveFrameFromDecoder(u32 sampleNumber, PB_BUFFER* buffer, i64 displayTime,
                                                i64 displayDuration) {
  CSimpleLockGuard hold(m_Lock);
  // Set while Release waits for the decoder: such a frame is neither cached nor answered.
  if (m_Discarding) return false;
  if (!buffer) {
    m_LastReference = kNone;
    const bool answered = Answer(eStatusNoFrame, sampleNumber, nullptr, displayTime, displayDuration, m_TargetReference);
    const bool next = ProcessQueue();
    return answered && next;
  }
  // A sample may be decoded again as a reference for a later target; it still gets only one cache
  // entry.
  const bool known = std::any_of(m_DecodedCache.begin(), m_DecodedCache.end(),
                                 [sampleNumber](const CDecodedFrameInfo& f) { return f.m_SampleNumber == sampleNumber; });
  if (!known) {
    const int retain = int(PB_RETAIN_COUNT(buffer));
    // The cache holds a reference of its own to the buffer, which ReleaseDecoded gives back. With
    // a radius of 0 nothing is kept.
    if (m_DecodedRadius) m_DecodedCache.push_back({sampleNumber, PB_RETAIN(buffer), displayTime, displayDuration});
    if (Debug())
      CLogRouter::m_pLogRouter->Log(
          this, eLogDebug,
          "ReceiveFrameFromDecoder: %s decoded frame %lu, PixelBuffer Address %lXh.%lXh, Retain %d -> %d to cache "
          "with new size %u",
          m_DecodedRadius ? "Added" : "Didn't add", UL(sampleNumber), Address(buffer), Address(PB_GET_BASE(buffer)),
          retain, m_DecodedRadius ? retain + 1 : retain, u32(m_DecodedCache.size()));
  }
  if (sampleNumber != m_TargetSample) {
    // A frame decoded on the way to the target is handed out too, under a status of its own.
    const bool answered = Answer(eStatusDecoded, sampleNumber, buffer, displayTime, displayDuration, m_TargetReference);
    // Called apart from the return: in a single && expression a refused answer would skip this
    // step and the request would stall.
    const bool next = DecideNextStep();
    return answered && next;
  }
  const bool answered = Answer(eStatusRequested, sampleNumber, buffer, displayTime, displayDuration, m_TargetReference);
  // The request is complete, so the next one starts here, also when the answer was refused.
  const bool next = ProcessQueue();
  return answered && next;
}
