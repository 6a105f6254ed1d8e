// The DIF layout of a DV frame, the code tables of its packs, the audio
// shuffling and the 12-bit non-linear conversion; private to dvframe/.
#pragma once

#include "core/base/base.h"

namespace dvlayout {

constexpr u32 kBlockSize = 80;
constexpr u32 kBlocksPerSequence = 150;
constexpr u32 kSequenceSize = kBlockSize * kBlocksPerSequence;  // 12000
constexpr u32 kAudioBlocks = 9;

// Section types of identifier byte 0, bits 5-7.
enum : u32 { kSectionHeader = 0, kSectionSubcode = 1, kSectionVaux = 2, kSectionAudio = 3 };

// Pack codes.
enum : u8 {
  kPackTimeCode = 0x13,
  kPackBinaryGroup = 0x14,
  kPackAudioSource = 0x50,
  kPackAudioControl = 0x51,
  kPackAudioDate = 0x52,
  kPackAudioTime = 0x53,
  kPackVideoSource = 0x60,
  kPackVideoControl = 0x61,
  kPackVideoDate = 0x62,
  kPackVideoTime = 0x63,
  kPackVideoBinaryGroup = 0x64,
  kPackNone = 0xFF,
};

inline u32 SequencesPerChannel(u32 system) { return system == 1 ? 12 : 10; }
inline u32 BlockPosition(u32 sequence, u32 block) { return (sequence * kBlocksPerSequence + block) * kBlockSize; }
// Audio block k (0..8) of a sequence sits at block 6 + 16k.
inline u32 AudioBlock(u32 k) { return 6 + 16 * k; }

// Identifier bytes: section, sequence and block number; channel 0 has byte 1
// bit 3 clear and bit 2 set.
inline bool IdentifierIs(const u8* p, u32 section, u32 sequence, u32 block, bool channelZero) {
  return u32(p[0] >> 5) == section && u32(p[1] >> 4) == sequence && p[2] == block &&
         (!channelZero || (p[1] & 0x0C) == 0x04);
}
// Byte 1 of an identifier the writers put down for sequence s of channel c.
inline u8 IdentifierByte1(u32 sequence, u32 channel) {
  return u8((sequence << 4) | ((channel & 1) ? 0x08 : 0) | ((channel & 2) ? 0 : 0x04) | 0x07);
}

struct SSignal {
  u8 m_Type;
  u32 m_DifChannels;
  bool m_SmpteOnly;
  const char* m_Text;  // null for type 0, whose text depends on system and application
};
// The known video signal types; null for any other.
const SSignal* FindSignal(u32 type);
const char* SignalText(u32 type, u32 system, u32 application);

// "DV (IEC)", "DVCPRO (SMPTE)" or "Unknown" for an application code.
const char* ApplicationText(u32 apt);

// Audio codes of the AAUX source pack; 0 for a code without meaning.
inline u32 ChannelsPerBlockFromCode(u32 code) { return code == 0 ? 1 : code == 1 ? 2 : 0; }
inline u32 BlocksPerFrameFromCode(u32 code) { return code == 0 ? 2 : code == 2 ? 4 : code == 3 ? 8 : 0; }
inline u32 SampleRateFromCode(u32 code) { return code == 0 ? 48000 : code == 1 ? 44100 : code == 2 ? 32000 : 0; }
inline u32 BitsFromCode(u32 code) { return code == 0 ? 16 : code == 1 ? 12 : code == 2 ? 20 : 0; }
// Frequency code of a sample rate, -1 for none.
inline int FrequencyCode(u32 rate) { return rate == 48000 ? 0 : rate == 44100 ? 1 : rate == 32000 ? 2 : -1; }

// Samples per frame allowed by the IEC limits, by system (0, 1) and
// frequency code (0..2).
struct SLimits {
  u32 m_Min, m_Max;
};
SLimits SampleLimits(u32 system, u32 frequencyCode);

// The audio shuffling: byte offset of sample n within its audio group,
// counted from the group's first DIF sequence, for 16-bit (b = 2) or
// 12-bit pair (b = 3) samples. kOutsideBlock when the sample would not fit
// in its 80-byte block (sample counts past the limits).
constexpr u32 kOutsideBlock = 0xFFFFFFFFu;
constexpr u32 kMaxSamples = 2048;  // above any AF size plus minimum (1959)
// The table of offsets for samples 0 .. kMaxSamples - 1 of a system and width.
const u32* SampleOffsets(u32 system, bool twelveBit);

// 12-bit non-linear quantisation of a 16-bit sample, and its expansion.
u16 To12Bit(i16 x);
i16 From12Bit(u16 y);

}  // namespace dvlayout
