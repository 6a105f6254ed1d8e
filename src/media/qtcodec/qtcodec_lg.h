// The long-GOP decoder of a codec session (mode 2): a video distributor
// whose sample requests go to the session's owner as messages 22 and whose
// requested frames come back as message 21.
//
// Every request the session hands on comes back exactly once: with message
// 21 status 0 and its picture, or, when the distributor ends it without one
// (cancelled, unknown type, no picture...), with message 21 status -1, so
// that the owner releases the frame object as in the other modes.
#pragma once

#include <set>

#include "media/qtcodec/qtcodec.h"
#include "media/video/videodistributor.h"

class ZK_QT_DEC_LG : public CVideoDistributor {
 public:
  explicit ZK_QT_DEC_LG(_ZK_QT_ENCDEC_SESSION_* session) : m_pSession(session) {}
  ~ZK_QT_DEC_LG() override;

  bool RequestEncodedFrame(u32 sampleNumber, bool flagsOnly, void* reference) override;
  bool PushDecodedFrame(u32 status, u32 frameNumber, PB_BUFFER* buffer, i64 displayTime, i64 displayDuration,
                        void* reference) override;

  // A frame object handed to RequestDecodedFrame (under the lock).
  void Expect(MEM_OBJ* frame) { m_Outstanding.insert(frame); }

  _ZK_QT_ENCDEC_SESSION_* m_pSession;

 private:
  std::set<MEM_OBJ*> m_Outstanding;  // requests not yet answered with message 21
};
