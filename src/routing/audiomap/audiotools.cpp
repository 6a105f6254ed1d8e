// The audio mapper's function interface for the plain-function modules.
#include <cstring>
#include <new>

#include "core/def/def.h"
#include "core/mem/mem.h"
#include "routing/audiomap/audiomap.h"

// Wraps a CAudioMapper in a plain handle, so that callers can set up tracks, feed frames and fetch
// results through functions alone. A handle is made here, gets its channel map and outputs, then
// takes one SET_FRAME call per frame, after which meters and outputs can be read, until KILL ends
// it. A null handle is tolerated throughout. The handle keeps its own copy of the metering choice
// because the mapper's flag does not survive Erase.
ZK_AUDIO_MAPPER* ZK_AUDIO_MAPPER_INIT(u8 metering) {
  auto* handle = static_cast<ZK_AUDIO_MAPPER*>(MEM_NEW_PTR(sizeof(ZK_AUDIO_MAPPER), 0));
  if (!handle) return nullptr;
  // The nothrow form gives null instead of an exception, so the handle can be released and the
  // failure reported as null.
  handle->mapper = new (std::nothrow) CAudioMapper();
  if (!handle->mapper) {
    MEM_DISPOSE_PTR(&handle);
    return nullptr;
  }
  handle->mapper->m_Metering = metering != 0;
  handle->metering = metering;
  return handle;
}

// The mapper is deleted first, while the handle that points to it still exists.
void ZK_AUDIO_MAPPER_KILL(ZK_AUDIO_MAPPER** handle) {
  if (!handle || !*handle) return;
  delete (*handle)->mapper;
  (*handle)->mapper = nullptr;
  MEM_DISPOSE_PTR(handle);
}

// Tracks and channel map are gone afterwards, so outputs must be added again before a frame can
// yield any.
u8 ZK_AUDIO_MAPPER_ERASE(ZK_AUDIO_MAPPER* handle) {
  if (!handle || !handle->mapper) return 0;
  handle->mapper->Erase();
  // Erasing clears the mapper's metering flag.
  handle->mapper->m_Metering = handle->metering != 0;
  return 1;
}

// The answer 1 says that the handle was usable. A channel out of range is refused by MapChannel,
// which logs it and keeps the old mapping.
u8 ZK_AUDIO_MAPPER_MAP_OUTPUT(ZK_AUDIO_MAPPER* handle, i16 output, i16 input) {
  if (!handle || !handle->mapper) return 0;
  handle->mapper->MapChannel(output, input);
  return 1;
}

u8 ZK_AUDIO_MAPPER_ADD_OUTPUT(ZK_AUDIO_MAPPER* handle, u16 channels, u16 bits, u8 lsbFirst, u16 paddingFront,
                              u16 paddingBack, u8 dv, u32 sampleRate) {
  if (!handle || !handle->mapper) return 0;
  u32 flags = 0;
  if (lsbFirst) flags |= CAudioMapper::eLsbFirst;
  // 8-bit PCM is unsigned by common convention, as in WAV files, while wider samples are signed.
  if (bits == 8) flags |= CAudioMapper::eUnsigned;
  if (dv) flags |= CAudioMapper::eDv;
  // CreateOutputTrack accepts a DV track only with empty headers.
  const CDataArray none;
  handle->mapper->CreateOutputTrack(channels, bits, sampleRate, paddingFront, paddingBack, flags, none, none);
  return 1;
}

namespace {

// Negative counts from the 16-bit arguments are taken as 0, so no loop or
// size check sees a wrapped value.
u32 Count(i16 v) { return v < 0 ? 0 : u32(v); }

// StartFrame has to run before AddInputTrack, or it would wipe what was just added. Each call thus
// begins a new frame that holds a single input.
u8 SetFrame(ZK_AUDIO_MAPPER* handle, i16 channels, i16 bits, const void* data, u32 dataSize, u32 samples,
            i16 paddingFront, i16 paddingBack, u32 sampleRate, u32 flags) {
  if (!handle || !handle->mapper) return 0;
  CAudioMapper& m = *handle->mapper;
  m.StartFrame();
  handle->frameSamples = samples;
  handle->frameBits = u16(bits);
  return m.AddInputTrack(static_cast<const u8*>(data), dataSize, samples, 0, Count(channels), Count(bits), sampleRate,
                         Count(paddingFront), Count(paddingBack), flags, 0)
             ? 1
             : 0;
}

}  // namespace

u8 ZK_AUDIO_MAPPER_SET_FRAME(ZK_AUDIO_MAPPER* handle, i16 channels, i16 bits, const void* data, u32 dataSize,
                             u32 samples, u8 lsbFirst, i16 paddingFront, i16 paddingBack, u32 sampleRate) {
  return SetFrame(handle, channels, bits, data, dataSize, samples, paddingFront, paddingBack, sampleRate,
                  lsbFirst ? u32(CAudioMapper::eLsbFirst) : 0u);
}

// The DV frame itself is passed as the data, so there is no byte order or padding to give.
u8 ZK_AUDIO_MAPPER_SET_FRAME_AS_DV(ZK_AUDIO_MAPPER* handle, i16 channels, i16 bits, const void* frame, u32 frameSize,
                                   u32 samples, u32 sampleRate) {
  return SetFrame(handle, channels, bits, frame, frameSize, samples, 0, 0, sampleRate, CAudioMapper::eDv);
}

u16 ZK_AUDIO_MAPPER_GET_METERFORTRACK(ZK_AUDIO_MAPPER* handle, i16 input, u8* over0dB, f32* dB) {
  // A negative input is stopped before the cast to u32. An unusable handle or input becomes level
  // 0, which still goes through the conversion below, so dB and over0dB take the same path in both
  // cases.
  const u32 rms = handle && handle->mapper && input >= 0 ? handle->mapper->GetAverage(u32(input)) : 0;
  return DEF_DATAFORMATS_CALCULATE_VU(5, 1, f32(rms), dB, over0dB);
}

// With a null destination this only reports the size. The copy takes the track's full length, so
// destination must have room for all of it.
u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(ZK_AUDIO_MAPPER* handle, i16 index, void* destination, u32* size) {
  CDataArray bytes;
  if (!handle || !handle->mapper || !handle->mapper->GetOutputTrack(index, bytes)) {
    if (size) *size = 0;
    return 0;
  }
  const u32 n = u32(bytes.GetSize());
  if (size) *size = n;
  if (destination && n) std::memcpy(destination, bytes.GetData(), n);
  return 1;
}

u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(ZK_AUDIO_MAPPER* handle, i16 index, void* destination, u32 capacity,
                                           u32* size) {
  if (!destination) return ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(handle, index, nullptr, size);
  // The size it needs first (a DV track fails here, as in the unchecked form).
  u32 needed = 0;
  if (!ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(handle, index, nullptr, &needed)) {
    if (size) *size = 0;
    return 0;
  }
  // Stored before the copy is tried, so a caller with too small a buffer learns what it needs:
  // 1920 stereo 16-bit samples take 7680 bytes, and a capacity of 4096 gets the answer 0 with size
  // 7680.
  if (size) *size = needed;
  // The handle needs no new test, since the size query has just succeeded with it.
  return handle->mapper->GetOutputTrack(index, static_cast<u8*>(destination), capacity) ? 1 : 0;
}

u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_MUXED_IN_DV(ZK_AUDIO_MAPPER* handle, u32, u8* frame, u32 frameSize,
                                               const SMPTERec* timecode) {
  if (!handle || !handle->mapper) return 0;
  CAudioMapper& m = *handle->mapper;
  // Only a DV track may be written into a DV frame: any other would be
  // copied over the frame's bytes.
  if (m.m_Tracks.empty() || !(m.m_Tracks[0].m_Flags & CAudioMapper::eDv)) {
    CLogRouter::m_pLogRouter->Log(&m, eLogError, "GetOutputTrack: Track %d is not a DV track", 0);
    return 0;
  }
  // Audio goes in before the timecode, and a failure here leaves the frame's timecode untouched.
  if (!m.GetOutputTrack(0, frame, frameSize)) return 0;
  if (timecode) {
    CTimeCode tc(CTimeCode::eFormat25, 0);
    const SMPTERec t = *timecode;
    // A time that is no 25 fps timecode leaves the frame's timecode alone.
    if (tc.SetFrame(0, u8(SMPTE_HOURS(t)), u8(SMPTE_MINUTES(t)), u8(SMPTE_SECONDS(t)), u8(SMPTE_FRAMES(t))))
      m.m_DvFrame.InsertTimeCode(frame, frameSize, tc);
  }
  return 1;
}
