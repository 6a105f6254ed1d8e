// The audio mapper: one frame's interleaved input audio (PCM of any bit
// layout, AES3 sub-frames, the D10 layout, or the audio of a DV frame) mapped
// channel by channel through a 16 x 16 map into output tracks of another
// layout, with level meters, sample-rate conversion, the NTSC five-frame
// sample sequences and AES3 channel status. CAudioMapper is the class; the
// ZK_AUDIO_MAPPER_* functions are the interface of the plain-function modules.
// Reports go to the log router under "Audio Mapper".
#pragma once

#include <vector>

#include "core/base/base.h"
#include "core/classes/dataarray.h"
#include "core/classes/logrouter.h"
#include "core/time/time.h"
#include "routing/dvframe/dvframe.h"

class CAudioMapper {
 public:
  // Track and input flags.
  enum : u32 {
    eLsbFirst = 0x001,      // the bit stream starts at the least significant bit of the first byte
    eSwapBytes = 0x002,     // the value's 8-bit groups are reversed
    eAes3 = 0x004,          // every sample is a 4-byte AES3 sub-frame
    eD10 = 0x008,           // AES3 in the D10 layout: 8 sub-frames per sample frame, 48000 Hz
    eForceChannels = 0x010, // D10: status and valid flags for the whole group of four channels
    eUnsigned = 0x020,      // offset binary
    eNtsc = 0x040,          // frame lengths follow the NTSC five-frame sequence
    eDv = 0x080,            // audio of a DV frame
    eDv12Bit = 0x100,       // DV audio stored 12-bit non-linear
  };
  static constexpr u32 kChannels = 16;

  struct CTrackInfo {
    u32 m_Channels = 0;
    u32 m_Bits = 0;
    u32 m_SampleRate = 0;
    u32 m_PaddingFront = 0;  // bits before each sample inside its container
    u32 m_PaddingBack = 0;   // bits after it
    u32 m_FrameSamples = 0;  // samples per channel written in the current frame
    u32 m_ChannelStatusPosition = 0;  // 0..191, carried from frame to frame
    u32 m_Flags = 0;
    CDataArray m_TrackHeader;  // written at the start of the first frame only
    CDataArray m_FrameHeader;  // written at the start of every frame
    CDataArray m_Data;         // the current frame's bytes
  };

  CAudioMapper();
  virtual ~CAudioMapper();
  CAudioMapper(const CAudioMapper&) = delete;
  CAudioMapper& operator=(const CAudioMapper&) = delete;

  // Appends an output track after its checks; false (logged) when refused.
  bool CreateOutputTrack(u32 channels, u32 bits, u32 sampleRate, u32 paddingFront, u32 paddingBack, u32 flags,
                         const CDataArray& frameHeader, const CDataArray& trackHeader);
  // Output channel `output` (counted across tracks) takes input `input`.
  bool MapChannel(int output, int input);
  // Empties every track's data and the meters; the frame counter moves on.
  bool StartFrame();
  // Back to the constructed state.
  void Erase();
  // A PCM or AES3 track: data shares the track's bytes. A DV track: its audio
  // is inserted into the DV frame that data holds.
  bool GetOutputTrack(int index, CDataArray& data);
  // The same into a caller's buffer of bufferSize bytes; a PCM or AES3 track
  // that does not fit is refused.
  bool GetOutputTrack(int index, u8* buffer, u32 bufferSize);

  // Decodes one buffer of input audio of the current frame (input channels
  // first ..) into every output channel the map connects to it.
  bool AddInputTrack(const u8* data, u32 dataSize, u32 samples, u32 firstInput, u32 channels, u32 bits,
                     u32 sampleRate, u32 paddingFront, u32 paddingBack, u32 flags, u32 elementHeaderSize);
  // RMS of an input channel over the current frame; 0 when not measured.
  u32 GetAverage(u32 input) const;

  // Warning kinds with a budget each.
  enum EWarning { eWarnCrc, eWarnRate, eWarnBits, eWarnBlockStart, eWarnDuplicate, eWarnDrop, eWarnKinds };

  std::vector<CTrackInfo> m_Tracks;
  u32 m_ChannelMap[kChannels];
  std::vector<i32> m_Carry[kChannels];
  i32 m_History[kChannels];
  u32 m_MaximumCarry = 4;
  u32 m_SequenceOffset = 0;
  bool m_Metering = false;
  struct CMeter {
    u64 m_SumOfSquares = 0;
    u32 m_Count = 0;
  } m_Meters[kChannels];
  i32 m_FrameCounter = -1;
  u32 m_WarningBudgets[eWarnKinds];
  CDigitalVideoFrame m_DvFrame;
  CDataArray m_DvAudio;
  std::vector<i32> m_ResamplingInput;  // history sample, then the channel's decoded samples
  std::vector<i32> m_DecodedSamples;   // the channel's samples at the output rate
  std::vector<i32> m_Values;           // an output's samples when the NTSC rule moved some

 private:
  struct SInput;
  struct SOutput;
  bool ReadChannelStatus(const SInput& in, u32 channel, u32& bits, u32& paddingFront, u32 sampleRate);
  bool Produce(const SInput& in, u32 channel, u32 output, CTrackInfo& track, u32 trackChannel, bool& decoded,
               u32& width);
  bool SpendWarning(EWarning kind);
  void Log(ELogBitmap level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// The handle of the function interface; one handle owns one mapper. A pointer
// block (required, zero-filled).
struct ZK_AUDIO_MAPPER {
  CAudioMapper* mapper;
  u32 frameSamples;  // given with the current frame's input
  u16 frameBits;
  u8 metering;  // put back into the mapper after every erase
};

// A new handle with a mapper whose metering is metering != 0; null when the
// handle or the mapper cannot be made.
ZK_AUDIO_MAPPER* ZK_AUDIO_MAPPER_INIT(u8 metering);
// Destroys the mapper and frees the handle, clearing *handle; nothing for a
// null address or handle.
void ZK_AUDIO_MAPPER_KILL(ZK_AUDIO_MAPPER** handle);
// Erases the mapper and restores its metering flag. 1.
u8 ZK_AUDIO_MAPPER_ERASE(ZK_AUDIO_MAPPER* handle);
// Output channel takes its samples from the input channel. 1.
u8 ZK_AUDIO_MAPPER_MAP_OUTPUT(ZK_AUDIO_MAPPER* handle, i16 output, i16 input);
// Appends a PCM (Unsigned for 8 bits) or DV output track. 1, also when the
// mapper refuses the track (the refusal shows in the log).
u8 ZK_AUDIO_MAPPER_ADD_OUTPUT(ZK_AUDIO_MAPPER* handle, u16 channels, u16 bits, u8 lsbFirst, u16 paddingFront,
                              u16 paddingBack, u8 dv, u32 sampleRate);
// Starts a frame and adds the buffer as input channels 0 onwards.
u8 ZK_AUDIO_MAPPER_SET_FRAME(ZK_AUDIO_MAPPER* handle, i16 channels, i16 bits, const void* data, u32 dataSize,
                             u32 samples, u8 lsbFirst, i16 paddingFront, i16 paddingBack, u32 sampleRate);
// Starts a frame with the audio of a DV frame as input.
u8 ZK_AUDIO_MAPPER_SET_FRAME_AS_DV(ZK_AUDIO_MAPPER* handle, i16 channels, i16 bits, const void* frame, u32 frameSize,
                                   u32 samples, u32 sampleRate);
// Meter value 0..255 of an input channel's level in the current frame.
u16 ZK_AUDIO_MAPPER_GET_METERFORTRACK(ZK_AUDIO_MAPPER* handle, i16 input, u8* over0dB, f32* dB);
// A track's bytes of the current frame: *size gets the count (0 on failure)
// and, when destination is not null, that many bytes are copied to it. The
// destination must hold the size reported by a call with a null destination.
u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(ZK_AUDIO_MAPPER* handle, i16 index, void* destination, u32* size);
// The same with the destination's capacity: a track that does not fit is
// refused with the mapper's Error, and *size gets the size it needs.
u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(ZK_AUDIO_MAPPER* handle, i16 index, void* destination, u32 capacity,
                                           u32* size);
// Writes output track 0 (a DV track) into the caller's DV frame and, when
// that succeeds and timecode holds a valid 25 fps time, the timecode into its
// subcode. The result is that of the audio insertion.
u8 ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_MUXED_IN_DV(ZK_AUDIO_MAPPER* handle, u32 unused, u8* frame, u32 frameSize,
                                               const SMPTERec* timecode);
