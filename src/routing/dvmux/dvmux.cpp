// The DV multiplexer: frames wait in a queue of 30 with their audio
// silenced until a frame's worth of 48 kHz stereo PCM has come, which is
// then written into them; frames that find no audio leave silent once 30
// wait, and audio beyond 30 buffers is dropped.
#include <algorithm>
#include <cstring>

#include "core/str/str.h"
#include "media/dv/dv.h"
#include "routing/dvmux/dvmux.h"

namespace {

// Pairs queued frames with queued PCM. The video hook stores a silenced copy of each frame it
// accepts and the audio hook keeps references to the pushed buffers; both then call Multiplex,
// which repeats Step until a frame or its audio is lacking. Both inputs must have been described
// before Step does anything. Between frames, audioOffset remembers how much of the oldest audio
// buffer is used, and sequence decides how many samples the next 525/60 frame takes.
MST_DV_MUX_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_DV_MUX_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

// A sub-format not listed is handled as 625/50: 7680 audio bytes a frame and no five-frame
// sequence.
bool Is525(OSTYPE subFormat) {
  static const OSTYPE k525[] = {FOURCC("sd60"), FOURCC("sd6l"), FOURCC("hd60"),
                                FOURCC("dp26"), FOURCC("dp56"), FOURCC("dph6")};
  return std::find(std::begin(k525), std::end(k525), subFormat) != std::end(k525);
}

void DropVideo(MST_DV_MUX_INSTANCE* x) {
  MEM_OBJ_RELEASE(&x->video[0]);
  std::copy(x->video + 1, x->video + x->videoCount, x->video);
  x->video[--x->videoCount] = nullptr;
}

// Needs at least one queued buffer. Sizes move along with their buffers, and the offset returns to
// 0 because it counts only within the oldest one.
void DropAudio(MST_DV_MUX_INSTANCE* x) {
  MEM_OBJ_RELEASE(&x->audio[0]);
  std::copy(x->audio + 1, x->audio + x->audioCount, x->audio);
  std::copy(x->audioSize + 1, x->audioSize + x->audioCount, x->audioSize);
  --x->audioCount;
  x->audio[x->audioCount] = nullptr;
  x->audioSize[x->audioCount] = 0;
  x->audioOffset = 0;
}

void PushFrame(MST_DV_MUX_INSTANCE* x, MEM_OBJ* frame) {
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(x->output, nullptr, MEM_OBJ_GET_ACTUAL_SIZE(frame), 6, frame, nullptr, 0,
                                     nullptr, nullptr);
}

// One frame with its audio, or false when there is not enough yet.
bool Step(MST_DV_MUX_INSTANCE* x) {
  const _DEF_DATADESCRIPTION_& a = x->audioDescription;
  if (!x->videoCount || !x->audioCount || !x->videoDescribed || !x->audioDescribed) return false;
  // PCM of another form stays queued unused, so frames then leave silent once the video queue is
  // full.
  if (a.sampleRate != DEF_RATE_48K || a.bitsPerSample != 16 || a.channels != 2) return false;
  const u32 need = _MST_DV_MUX_BYTES_PER_FRAME(x);
  u64 queued = 0;
  for (u16 i = 0; i < x->audioCount; ++i) queued += x->audioSize[i];
  // A used-up buffer is dropped at once, so the offset never exceeds the first buffer's size and
  // the subtraction cannot wrap.
  if (queued - x->audioOffset < need) return false;
  MEM_OBJ* frame = x->video[0];
  // Emptying the slot first hands its reference to frame, which is released after the push;
  // DropVideo then only closes the gap.
  x->video[0] = nullptr;
  DropVideo(x);
  u8* bytes = static_cast<u8*>(MEM_OBJ_GET_BASE(frame));
  if (x->audioOffset == 0 && x->audioSize[0] == need) {
    // One buffer holds the frame's audio exactly: no copy.
    DV_STD_MUX_AUDIO_SAMPLES(bytes, MEM_OBJ_GET_BASE(x->audio[0]), 48000, 2, 16, 0, need / 4);
    DropAudio(x);
  } else {
    // The check above guarantees enough bytes. With need 6400 and buffers of 4096, the first is
    // used up and dropped, the second gives 2304 and stays with audioOffset 2304.
    for (u32 have = 0; have < need;) {
      const u32 left = x->audioSize[0] - x->audioOffset;
      const u32 n = std::min(need - have, left);
      std::memcpy(x->assembly + have, static_cast<const u8*>(MEM_OBJ_GET_BASE(x->audio[0])) + x->audioOffset, n);
      have += n;
      if (n == left) DropAudio(x);
      else x->audioOffset += n;
    }
    DV_STD_MUX_AUDIO_SAMPLES(bytes, x->assembly, 48000, 2, 16, 0, need / 4);
  }
  // Advances only for a frame that got audio; five such frames take 1600 + 4 x 1602 = 8008
  // samples.
  if (Is525(x->videoDescription.subFormat)) x->sequence = u8((x->sequence + 1) % 5);
  if (!x->outputDescribed) {
    // The output's description is the frame's own, once.
    if (DV_STD_FRAME2DATADESCRIPTION(bytes, MEM_OBJ_GET_ACTUAL_SIZE(frame), &x->outputDescription))
      GVR_SOCKET_DESCRIBE_DATA(x->output, &x->outputDescription, 0);
    x->outputDescribed = 1;
  }
  PushFrame(x, frame);
  MEM_OBJ_RELEASE(&frame);
  return true;
}

// Each Step uses up one frame, so the bound of 30 covers a full queue.
void Multiplex(MST_DV_MUX_INSTANCE* x) {
  for (int i = 0; i < MST_DV_MUX_QUEUE && Step(x); ++i) {
  }
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_DV_MUX_INSTANCE* x) {
  x->output = _MST_DV_ADD_SOCKET(record, "DV Muxed #", desc->id, GVR_DIR_OUTPUT, FOURCC("dv25"), _MST_DV_MUX_OUTPUT);
  x->audioInput =
      _MST_DV_ADD_SOCKET(record, "DV Audio Mux #", desc->id, GVR_DIR_INPUT, FOURCC("radi"), _MST_DV_MUX_AUDIO_INPUT);
  x->videoInput =
      _MST_DV_ADD_SOCKET(record, "DV Video Mux #", desc->id, GVR_DIR_INPUT, FOURCC("dv25"), _MST_DV_MUX_VIDEO_INPUT);
  desc->socketCount = 0;
  for (GVR_SOCKET* s : {x->output, x->audioInput, x->videoInput}) MST_DESC_ADD_SOCKET(desc, s);
  for (GVR_SOCKET* s : {x->videoInput, x->audioInput, x->output})
    if (s) MST_REGISTER_INSTANCIATOR_SOCKET(record, s);
}

}  // namespace

// Place 0 of the sequence gives 6400 bytes, places 1 to 4 give 6408; like the 7680 of 625/50,
// these fit the assembly buffer.
u32 _MST_DV_MUX_BYTES_PER_FRAME(const MST_DV_MUX_INSTANCE* x) {
  if (!Is525(x->videoDescription.subFormat)) return MST_DV_AUDIO_625;
  return MST_DV_SEQUENCE_525[x->sequence % 5] * 4;
}

u8 _MST_DV_MUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t, void*,
               u32) {
  auto* x = static_cast<MST_DV_MUX_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("DV Multiplexer", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_DV_MUX;
      desc->instanceSize = sizeof(MST_DV_MUX_INSTANCE);
      return 1;
    case MST_MSG_INSTANTIATE: return 1;
    case MST_MSG_KILL:
      // The sockets go before the queues are emptied, since unregistering can still deliver pushes
      // that add to them.
      GVR_SOCKET_UNREGISTER(&x->output);
      GVR_SOCKET_UNREGISTER(&x->audioInput);
      GVR_SOCKET_UNREGISTER(&x->videoInput);
      while (x->videoCount) DropVideo(x);
      while (x->audioCount) DropAudio(x);
      return 1;
    case MST_MSG_REGISTERED: Register(record, desc, x); return 1;
    default: return 0;
  }
}

u32 _MST_DV_MUX_VIDEO_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*,
                            uintptr_t userWord, const void*, u32) {
  MST_DV_MUX_INSTANCE* x = Of(userWord);
  if (message == GVR_MSG_DESCRIPTION) {
    if (!data) return 1;
    std::memcpy(&x->videoDescription, data, sizeof x->videoDescription);
    x->videoDescribed = 1;
    // A new description restarts the five-frame sequence at its 1600-sample place.
    x->sequence = 0;
    GVR_SOCKET_DESCRIBE_DATA(x->output, &x->videoDescription, 0);
    return 1;
  }
  if (message != GVR_MSG_DATA) return 1;
  // The helpers write the whole frame its header claims: a shorter push
  // is not a frame.
  if (!size || !*size || !x->videoDescribed || !DV_STD_FRAME_FITS(static_cast<const u8*>(data), *size)) return 4;
  if (x->videoCount == MST_DV_MUX_QUEUE) {
    // Thirty frames found no audio: the oldest leaves silent.
    PushFrame(x, x->video[0]);
    DropVideo(x);
  }
  // The queue needs its own copy, because silencing and the later audio both write into the frame.
  MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), *size, 0);
  if (!b) return 4;
  MEM_OBJ_SET_DATA(b, data, *size, 0);
  MEM_OBJ_SET_ACTUAL_SIZE(b, *size);
  DV_STD_SILENCE_AUDIO_SAMPLES(0, static_cast<u8*>(MEM_OBJ_GET_BASE(b)));
  x->video[x->videoCount++] = b;
  Multiplex(x);
  return 1;
}

u32 _MST_DV_MUX_AUDIO_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void*, u32) {
  MST_DV_MUX_INSTANCE* x = Of(userWord);
  if (message == GVR_MSG_DESCRIPTION) {
    if (!data) return 1;
    std::memcpy(&x->audioDescription, data, sizeof x->audioDescription);
    x->audioDescribed = 1;
    return 1;
  }
  if (message != GVR_MSG_DATA) return 1;
  // A push without a buffer object is refused: the queue holds references, not copies of the data.
  if (!size || !*size || !buffer) return 4;
  // When the audio queue is full the newest buffer is dropped and the answer is still 1, whereas a
  // full video queue gives up its oldest frame.
  if (x->audioCount < MST_DV_MUX_QUEUE) {
    MEM_OBJ_RETAIN(buffer);
    x->audio[x->audioCount] = buffer;
    // The bytes pushed, never more than the buffer holds.
    x->audioSize[x->audioCount++] = std::min(*size, MEM_OBJ_GET_SIZE(buffer));
  }
  Multiplex(x);
  return 1;
}

// Connections are not counted here: frames are muxed and pushed whether or not anything listens.
u32 _MST_DV_MUX_OUTPUT(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) { return 1; }
