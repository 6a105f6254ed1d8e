// The DV demultiplexer: each frame's audio out as PCM, the frame itself
// out with its audio silenced; no work for an output nobody listens to.
#include <cstring>
#include <string>

#include "core/str/str.h"
#include "media/dv/dv.h"
#include "routing/dvmux/dvmux.h"

namespace {

// Works inside the input's hook. A description arriving there renews the three stored descriptions
// and goes on to the video output; a data push is checked, then handed to PushAudio and PushVideo,
// each only while its output has destinations. The two output hooks keep those counts as
// crosspoints come and go. Each socket's user word is the transcoder record, through which the
// hooks reach the shared instance.
MST_DV_DEMUX_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_DV_DEMUX_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

// A removal at zero stays at zero: a wrap to 65535 would keep the input working for nobody.
void Count(u32 message, u16* destinations) {
  if (message == GVR_MSG_DEST_ADDED) ++*destinations;
  else if (message == GVR_MSG_DEST_REMOVED && *destinations) --*destinations;
}

void Describe(MST_DV_DEMUX_INSTANCE* d, const _DEF_DATADESCRIPTION_& in) {
  d->inputDescription = d->audioDescription = d->videoDescription = in;
  // The audio description is held back until PushAudio has a frame to complete it from; the video
  // one can go out at once.
  d->audioPending = 1;
  d->audioDescription.kind = DEF_KIND_AUDIO;
  d->audioDescription.format = FOURCC("radi");
  d->audioDescription.subFormat = 0;
  d->audioDescription.flags = 2;
  d->videoDescription.flags = 1;
  GVR_SOCKET_DESCRIBE_DATA(d->videoOutput, &d->videoDescription, 0);
}

// The frame's audio on the audio output: its own frame's sample count
// (525/60 frames alternate between 1600 and 1602), the output described
// once from the first frame after each input description.
u32 PushAudio(MST_DV_DEMUX_INSTANCE* d, const u8* frame, u32 size, u32 flags, const void* time) {
  // The frame's size serves as an upper bound for its PCM: a 525/60 frame of one DIF channel has
  // 120000 bytes, while 1602 stereo 16-bit samples take 6408.
  MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), size, 0);
  if (!b) return 4;
  // A copy, so that one frame's sample count does not alter the description already sent.
  _DEF_DATADESCRIPTION_ scratch = d->audioDescription;
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, MEM_OBJ_GET_BASE(b), nullptr, nullptr, &d->inputDescription, &scratch);
  if (d->audioPending) {
    d->audioDescription = scratch;
    GVR_SOCKET_DESCRIBE_DATA(d->audioOutput, &d->audioDescription, 0);
    d->audioPending = 0;
  }
  // A byte count larger than the buffer is treated as no audio: nothing is pushed, and the answer
  // is still 1.
  const u32 used = scratch.audioBytesPerFrame <= size ? scratch.audioBytesPerFrame : 0;
  MEM_OBJ_SET_ACTUAL_SIZE(b, used);
  if (used) GVR_SOCKET_PUSH_DATA_WITH_METADATA(d->audioOutput, nullptr, used, flags, b, time, 0, nullptr, nullptr);
  MEM_OBJ_RELEASE(&b);
  return 1;
}

// The audio blocks are silenced in a copy, which leaves the pushed frame as it was delivered.
// Answers 4 when no buffer can be had.
u32 PushVideo(MST_DV_DEMUX_INSTANCE* d, const u8* frame, u32 size, u32 flags, const void* time) {
  MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), size, 0);
  if (!b) return 4;
  MEM_OBJ_SET_DATA(b, frame, size, 0);
  MEM_OBJ_SET_ACTUAL_SIZE(b, size);
  DV_STD_SILENCE_AUDIO_SAMPLES(0, static_cast<u8*>(MEM_OBJ_GET_BASE(b)));
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(d->videoOutput, nullptr, size, flags, b, time, 0, nullptr, nullptr);
  MEM_OBJ_RELEASE(&b);
  return 1;
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_DV_DEMUX_INSTANCE* d) {
  d->input = _MST_DV_ADD_SOCKET(record, "DV Demux #", desc->id, GVR_DIR_INPUT, FOURCC("dv25"), _MST_DV_DEMUX_INPUT);
  d->audioOutput =
      _MST_DV_ADD_SOCKET(record, "DV Audio #", desc->id, GVR_DIR_OUTPUT, FOURCC("radi"), _MST_DV_DEMUX_AUDIO_OUTPUT);
  d->videoOutput =
      _MST_DV_ADD_SOCKET(record, "DV Video #", desc->id, GVR_DIR_OUTPUT, FOURCC("dv25"), _MST_DV_DEMUX_VIDEO_OUTPUT);
  desc->socketCount = 0;
  for (GVR_SOCKET* s : {d->input, d->audioOutput, d->videoOutput}) MST_DESC_ADD_SOCKET(desc, s);
  if (d->input) MST_REGISTER_INSTANCIATOR_SOCKET(record, d->input);
}

}  // namespace

u8 _MST_DV_DEMUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t, void*,
                 u32) {
  auto* d = static_cast<MST_DV_DEMUX_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("DV Demultiplexer", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_DV_DEMUX;
      desc->instanceSize = sizeof(MST_DV_DEMUX_INSTANCE);
      return 1;
    case MST_MSG_INSTANTIATE: return 1;
    case MST_MSG_KILL:
      // The input goes first: unregistering it may still deliver queued frames, and their pushes
      // need both outputs.
      GVR_SOCKET_UNREGISTER(&d->input);
      GVR_SOCKET_UNREGISTER(&d->audioOutput);
      GVR_SOCKET_UNREGISTER(&d->videoOutput);
      return 1;
    case MST_MSG_REGISTERED: Register(record, desc, d); return 1;
    default: return 0;
  }
}

u32 _MST_DV_DEMUX_INPUT(u32 message, GVR_SOCKET_DESC*, u32 flags, void* data, u32* size, MEM_OBJ*,
                        uintptr_t userWord, const void* time, u32) {
  MST_DV_DEMUX_INSTANCE* d = Of(userWord);
  if (message == GVR_MSG_DESCRIPTION) {
    if (data) Describe(d, *static_cast<const _DEF_DATADESCRIPTION_*>(data));
    return 1;
  }
  if (message != GVR_MSG_DATA) return 1;
  const u8* frame = static_cast<const u8*>(data);
  // The helpers read the whole frame its header claims: a shorter push is
  // not a frame.
  if (!size || !*size || !DV_STD_FRAME_FITS(frame, *size)) return 4;
  // A time counts only with both the flag and the pointer, so an output push never announces a
  // time it lacks.
  const bool timed = (flags & GVR_PUSH_HAS_TIME) && time;
  // The incoming flags are not passed on, so even an immediate push comes out as a queued one.
  const u32 out = 6u | (timed ? u32(GVR_PUSH_HAS_TIME) : 0u);
  const void* when = timed ? time : nullptr;
  if (d->audioDestinations && PushAudio(d, frame, *size, out, when) != 1) return 4;
  if (d->videoDestinations && PushVideo(d, frame, *size, out, when) != 1) return 4;
  return 1;
}

u32 _MST_DV_DEMUX_AUDIO_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord,
                               const void*, u32) {
  Count(message, &Of(userWord)->audioDestinations);
  return 1;
}

u32 _MST_DV_DEMUX_VIDEO_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord,
                               const void*, u32) {
  Count(message, &Of(userWord)->videoDestinations);
  return 1;
}

// The user word is the record, which Of turns back into the instance in the hooks; the null router
// means the default one.
GVR_SOCKET* _MST_DV_ADD_SOCKET(MST_TRANSCODER* record, const char* name, u32 id, u32 direction, u32 flavor,
                               GVR_SOCKET_HOOK hook) {
  GVR_SOCKET_DESC d{};
  STR_C2P((std::string(name) + std::to_string(id)).c_str(), d.name);
  d.flavor = flavor;
  d.socketClass = FOURCC("MST ");
  return GVR_SOCKET_REGISTER(nullptr, i32(direction), direction == GVR_DIR_OUTPUT ? 2 : 0, &d, 0, hook,
                             uintptr_t(record));
}

