// The DV frame codec: reads the DIF structure of one DV frame (25, 50 and
// 100 Mb/s, 525/60 and 625/50) into information records, takes its audio out
// and puts audio and subcode timecode in. The first frame parsed is cached and
// fixes system, application, DIF channels and frame size for the writers until
// Erase. Reports go to the log router under "Digital Video Frame".
#pragma once

#include "core/base/base.h"
#include "core/classes/dataarray.h"
#include "core/classes/logrouter.h"
#include "core/classes/realtime.h"

class CDigitalVideoFrame {
 public:
  struct CBasicInfo {
    u32 m_System = 2;  // 0 = 525/60, 1 = 625/50, 2 = unknown
    u8 m_AudioValid = 0;
    u8 m_VideoValid = 0;
    u8 m_SubcodeValid = 0;
    u32 m_Application = 2;  // APT: 0 = IEC, 1 = SMPTE, 2 = unknown
    u32 m_DifChannels = 0;
    u32 m_FrameSize = 0;  // bytes
    CTimeCode m_TimeCode;  // format unknown until a timecode pack is read
    u8 m_BinaryGroup[8] = {};  // subcode user bits, one nibble each
  };
  struct CVideoInfo {
    u8 m_ColourFrameFlag = 0;  // timecode PC1 bit 7
    u8 m_TimeCodeBit7 = 0;     // timecode PC4 bit 7
    u8 m_BlackAndWhite = 0;
    u8 m_ColourFrameIdValid = 0;
    u8 m_ColourFrameId = 0;
    u32 m_SignalType = 255;
    i32 m_Category = 0;
    u32 m_CopyManagement = 0;
    u32 m_AspectNumerator = 0;
    u32 m_AspectDenominator = 0;
    u8 m_FieldDoubling = 0;
    u8 m_FieldOneFirst = 1;
    u8 m_FrameRepeat = 0;
    u8 m_Interlaced = 0;
    u8 m_BinaryGroup[8] = {};  // VAUX user bits
  };
  struct CAudioInfo {
    u8 m_Locked = 0;
    u32 m_SamplesPerFrame = 0;
    u32 m_StereoMode = 2;
    u32 m_ChannelsPerBlock = 0;
    u8 m_Paired = 0;
    u32 m_AudioMode[8] = {255, 255, 255, 255, 255, 255, 255, 255};  // per audio group, 255 = none
    u8 m_MultiLanguage = 0;
    u32 m_BlocksPerFrame = 0;
    u8 m_Emphasis = 0;
    u8 m_TimeConstant = 0;
    u32 m_SampleRate = 0;
    u32 m_Bits = 0;
    u32 m_Channels = 0;  // channels per block x blocks per frame
    u32 m_CopyManagement = 0;
    u8 m_RecordingStart = 0;
    u8 m_RecordingEnd = 0;
    u8 m_ReverseDirection = 0;
  };
  // Accepted by GetInfo and left untouched.
  struct CExtendedInfo {};

  CDigitalVideoFrame();
  virtual ~CDigitalVideoFrame();
  CDigitalVideoFrame(const CDigitalVideoFrame&) = delete;
  CDigitalVideoFrame& operator=(const CDigitalVideoFrame&) = delete;

  // Parses one frame of size bytes into the cache and the non-null records.
  // False (logged) for a frame that is not DV or not consistent; the caller's
  // records are then not written and the cache stays erased.
  bool GetInfo(const u8* frame, u32 size, CBasicInfo* basic, CVideoInfo* video, CAudioInfo* audio,
               CExtendedInfo* extended);
  // Records back to their initial values, information-valid flag clear.
  void Erase();

  // The frame's audio as interleaved 16-bit big-endian samples in data
  // (channels x samples x 2 bytes); silence when the frame carries none.
  bool ExtractAudio(const u8* frame, u32 frameSize, CDataArray& data, u32& samples, u32& channels, u32& bits,
                    u32& sampleRate, u32& paddingBack);
  // Writes interleaved 16-bit big-endian audio (audioSize bytes, samples per
  // channel, channels) into the frame's audio blocks; twelveBit stores it as
  // 12-bit non-linear. Samples 0 marks the audio as not transmitted. A refusal
  // leaves the frame untouched.
  bool InsertAudio(u8* frame, u32 frameSize, const u8* audio, u32 audioSize, u32 samples, u32 channels, u32 bits,
                   u32 sampleRate, u32 paddingBack, bool twelveBit);
  // Writes the timecode into the subcode of every DIF sequence.
  bool InsertTimeCode(u8* frame, u32 frameSize, CTimeCode timeCode);

  // The cache: the last frame parsed successfully.
  CBasicInfo m_BasicInfo;
  CVideoInfo m_VideoInfo;
  CAudioInfo m_AudioInfo;
  CExtendedInfo m_ExtendedInfo;
  bool m_InfoValid = false;

 private:
  bool ParseSubcode(const u8* frame);
  bool ParseVaux(const u8* frame);
  bool ParseAudio(const u8* frame, u32 size, CAudioInfo& audio);
  void ReadBinaryGroup(const u8* pack, u8 (&group)[8], const char* section, u32 block, u32 number, u32 position);
  void LogInfoLines();
  bool EnsureInfo(const u8* frame, u32 size);
  void Log(ELogBitmap level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
