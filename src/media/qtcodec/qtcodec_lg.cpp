// The long-GOP decoder of a codec session and the session calls of mode 2.
#include "media/qtcodec/qtcodec_lg.h"

#include "media/qt/qt.h"

ZK_QT_DEC_LG::~ZK_QT_DEC_LG() {
  // While this object's operations still exist: every open request is answered.
  Release();
}

bool ZK_QT_DEC_LG::RequestEncodedFrame(u32 sampleNumber, bool flagsOnly, void* reference) {
  MEM_OBJ* frame = static_cast<MEM_OBJ*>(reference);
  if (!frame) {
    _ZK_QT_ENCDEC_POST("ZK_QT_DEC_LG::RequestEncodedFrame Error", -1);
    return false;
  }
  if (gZK_QT_PREFS[0])
    _ZK_QT_ENCDEC_POST(flagsOnly ? "ZK_QT_DEC_LG::RequestEncodedFrame (Just the Flags)" : "ZK_QT_DEC_LG::RequestEncodedFrame",
                       i32(sampleNumber));
  _ZK_QT_ENCDEC_SESSION_* s = m_pSession;
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(frame));
  if (!s->decoderCallback) return false;
  return s->decoderCallback(s, flagsOnly ? ZK_QT_MSG_LG_FLAGS : ZK_QT_MSG_LG_REQUEST, 0, &f->info, nullptr, nullptr,
                            s->userWord, f->callerRecord, frame, sampleNumber) != 0;
}

bool ZK_QT_DEC_LG::PushDecodedFrame(u32 status, u32 frameNumber, PB_BUFFER* buffer, i64 displayTime,
                                    i64 displayDuration, void* reference) {
  MEM_OBJ* frame = static_cast<MEM_OBJ*>(reference);
  // Frames on the way (0) and idle steps (3, which name the last target,
  // long answered) bring nothing to the owner; nor does an answer for a
  // request that was answered already.
  if (status == eStatusDecoded || status == eStatusIdle || !frame || !m_Outstanding.erase(frame)) return true;
  _ZK_QT_ENCDEC_SESSION_* s = m_pSession;
  auto* f = static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(frame));
  _ZK_QT_DEC_CALL_CALLBACK(s, ZK_QT_MSG_INPUT_DONE, 0, frame, nullptr, nullptr);
  if (status != eStatusRequested) {
    _ZK_QT_DEC_CALL_CALLBACK(s, ZK_QT_MSG_DECODED, -1, frame, nullptr, nullptr);
    return true;
  }
  if (u64(frameNumber) != f->info.metadata.sampleNumber)
    _ZK_QT_ENCDEC_POST("ZK_QT_DEC_LG::PushDecodedFrame Returned wrong frame or refcon was mixed-up", -1);
  if (buffer) {
    if (gZK_QT_PREFS[0]) _ZK_QT_ENCDEC_POST("ZK_QT_DEC_LG::PushDecodedFrame", i32(frameNumber));
    f->info.metadata.validTimes = 3;
    f->info.metadata.displayTime = displayTime;
    f->info.metadata.displayDuration = displayDuration;
    _ZK_QT_DEC_EMIT_PIXELBUFFER(s, frame, buffer);
  } else {
    _ZK_QT_ENCDEC_POST("ZK_QT_DEC_LG::PushDecodedFrame Failed", -1);
    _ZK_QT_DEC_CALL_CALLBACK(s, ZK_QT_MSG_DECODED, -1, frame, nullptr, nullptr);
  }
  return true;
}
