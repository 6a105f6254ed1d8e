// DV frame audio out and in, and the subcode timecode writer. All three work
// from the cached frame information: the first frame they meet fixes system,
// application, DIF channels and frame size until Erase.
#include <algorithm>
#include <cstring>

#include "routing/dvframe/dvframe.h"
#include "routing/dvframe/dvlayout.h"

using namespace dvlayout;

namespace {

// Packs a two-digit number into one byte, tens in the high nibble: 59 gives 5 << 4 | 9 = 0x59. The
// value must stay below 100, since 100 would already give the non-decimal byte 0xA0.
u8 ToBcd(u32 value) { return u8(((value / 10) << 4) | (value % 10)); }

}  // namespace

// Undoes the shuffling of the audio blocks into interleaved 16-bit samples, high byte first. The
// output is sized and zeroed before anything is placed, so whatever is not found in the frame is
// heard as silence. Layout values come from the cache, while the sample count may change with each
// frame.
bool CDigitalVideoFrame::ExtractAudio(const u8* frame, u32 frameSize, CDataArray& data, u32& samples, u32& channels,
                                      u32& bits, u32& sampleRate, u32& paddingBack) {
  // With a filled cache this succeeds without looking at the frame, so a null or short frame can
  // still get past here and has to be tested again below.
  if (!EnsureInfo(frame, frameSize)) return false;
  // Each frame's own header says whether it carries audio, so a stream whose
  // first frame had none is not silenced for good. The first frame with audio
  // fills the cache's audio record; system, application, DIF channels and
  // frame size stay those of the cache.
  bool frameAudio = m_BasicInfo.m_AudioValid;
  // Bit 7 of header byte 5 is set when there is no audio, hence the negation. For a null or short
  // frame the cached flag stands.
  if (frame && frameSize >= kSequenceSize) frameAudio = !(frame[5] & 0x80);
  if (frameAudio && !m_BasicInfo.m_AudioValid) {
    // Parsed into a local record, so that a failure half way leaves the cached one untouched.
    CAudioInfo audio;
    if (!ParseAudio(frame, frameSize, audio)) return false;
    if (audio.m_BlocksPerFrame) {
      m_AudioInfo = audio;
      m_BasicInfo.m_AudioValid = 1;
    }
  }
  // A reference to the cache, so it already shows a record stored just above.
  const CAudioInfo& a = m_AudioInfo;
  samples = a.m_SamplesPerFrame;
  channels = a.m_Channels;
  sampleRate = a.m_SampleRate;
  bits = 16;
  paddingBack = 0;
  // Two bytes per sample and channel: 2 channels of 1920 samples take 7680 bytes.
  data.Resize(int(channels * samples * 2));
  if (data.GetSize()) std::memset(data.GetBuffer(), 0, size_t(data.GetSize()));
  // A frame without audio is a success: the caller gets silence of the cached length, which keeps
  // its audio in step with the video.
  if (!frameAudio) return true;

  const u32 system = m_BasicInfo.m_System;
  // An audio group fills half the sequences of a DIF channel. With 12 sequences, group 1 starts at
  // sequence 6.
  const u32 half = SequencesPerChannel(system) / 2;
  const u32 groups = a.m_BlocksPerFrame;
  // The widened product keeps a large group count from wrapping and passing the test. It covers
  // the last group's half channel, from which the copy loops read.
  if (frameSize < m_BasicInfo.m_FrameSize || !frame || u64(groups) * half * kSequenceSize > frameSize) {
    Log(eLogError, "ExtractAudio: Insufficient %u (%u) bytes in supplied DV frame", frameSize, m_BasicInfo.m_FrameSize);
    return false;
  }
  const u32 perBlock = a.m_ChannelsPerBlock;
  if (perBlock != 1 && perBlock != 2) {
    Log(eLogError, "ExtractAudio: Channels per block %u out of range", perBlock);
    return false;
  }
  if (groups == 0 || groups > 8) {
    Log(eLogError, "ExtractAudio: Blocks per frame %u out of range", groups);
    return false;
  }
  // The cached count is used unless an audio source pack in the first sequence states this frame's
  // own, which may vary from frame to frame.
  u32 frameSamples = samples;
  for (u32 k = 0; k < kAudioBlocks; ++k) {
    const u32 pos = BlockPosition(0, AudioBlock(k));
    if (pos + kBlockSize > frameSize) continue;
    const u8* id = frame + pos;
    if (!IdentifierIs(id, kSectionAudio, 0, k, true)) {
      Log(eLogError, "ExtractAudio: Illegal Audio%u ID section %02X %02X %02X at position %u", k, id[0], id[1], id[2],
          pos);
      return false;
    }
    const u8* pack = id + 3;
    if (pack[0] != kPackAudioSource) continue;
    const u32 frequency = (pack[4] >> 3) & 7;
    // This has to come before SampleLimits, which is then asked about codes 0 to 2 alone.
    if (frequency > 2) {
      Log(eLogError, "ExtractAudio: Unknown sample rate %02X at position %u", frequency, pos + 3);
      return false;
    }
    // The pack stores the count as an excess over the minimum: with a minimum of 1580, a field of
    // 20 means 1600 samples.
    frameSamples = (pack[1] & 0x3F) + SampleLimits(system, frequency).m_Min;
    const u32 packPerBlock = ChannelsPerBlockFromCode((pack[2] >> 5) & 3);
    const u32 packBlocks = BlocksPerFrameFromCode(pack[3] & 0x1F);
    // The buffer size, the stride and the group loop all rest on the cached layout, so a frame
    // with another layout is refused instead of being written at wrong places. Erase lets a new
    // layout in.
    if (packPerBlock != perBlock) {
      Log(eLogError, "ExtractAudio: Channels per block changed from %u to %u", perBlock, packPerBlock);
      return false;
    }
    if (packBlocks != groups) {
      Log(eLogError, "ExtractAudio: Blocks per frame changed from %u to %u", groups, packBlocks);
      return false;
    }
    if (packPerBlock * packBlocks != channels) {
      Log(eLogError, "ExtractAudio: Audio channels changed from %u to %u", channels, packPerBlock * packBlocks);
      return false;
    }
  }
  // The buffer is cleared again after resizing, because the samples skipped below rely on it being
  // zero at its new length.
  if (frameSamples != samples) {
    samples = frameSamples;
    data.Resize(int(channels * samples * 2));
    std::memset(data.GetBuffer(), 0, size_t(data.GetSize()));
  }

  // Samples whose shuffled place would leave its block stay silent.
  const bool twelveBit = a.m_Bits == 12;
  // One table serves all groups: an entry is the byte offset of sample n from the start of its
  // group's half channel.
  const u32* offsets = SampleOffsets(system, twelveBit);
  u8* out = data.GetBuffer();
  const u32 stride = channels * 2;
  for (u32 g = 0; g < groups; ++g) {
    const u8* base = frame + g * half * kSequenceSize;
    // Group g begins at channel g * perBlock. With two channels per block, group 1 starts at byte
    // 4, the third channel.
    u8* dst = out + g * perBlock * 2;
    if (!twelveBit) {
      for (u32 n = 0; n < samples; ++n, dst += stride) {
        const u32 off = offsets[n];
        if (off == kOutsideBlock) continue;
        dst[0] = base[off];
        dst[1] = base[off + 1];
      }
      continue;
    }
    for (u32 n = 0; n < samples; ++n, dst += stride) {
      const u32 off = offsets[n];
      if (off == kOutsideBlock) continue;
      const u8* p = base + off;
      // Three bytes carry two 12-bit samples: the high eight bits of each, then both low nibbles.
      // The bytes 12 34 56 give 0x125 and 0x346, which From12Bit widens to 16 bits.
      const u16 first = From12Bit(u16((p[0] << 4) | (p[2] >> 4)));
      dst[0] = u8(first >> 8);
      dst[1] = u8(first);
      if (perBlock == 2) {
        const u16 second = From12Bit(u16((p[1] << 4) | (p[2] & 0x0F)));
        dst[2] = u8(second >> 8);
        dst[3] = u8(second);
      }
    }
  }
  return true;
}

// The reverse of ExtractAudio: takes interleaved 16-bit samples, high byte first, checks them
// against the cached format, rewrites the audio blocks of the whole frame and then shuffles the
// samples in. All checks come before the first write, so a refused call leaves the frame as it
// was. Zero samples turn the frame into one without audio.
bool CDigitalVideoFrame::InsertAudio(u8* frame, u32 frameSize, const u8* audio, u32 audioSize, u32 samples,
                                     u32 channels, u32 bits, u32 sampleRate, u32 paddingBack, bool twelveBit) {
  if (!EnsureInfo(frame, frameSize)) return false;
  const CBasicInfo& b = m_BasicInfo;
  // The size must match exactly, since the loops below write through all DIF channels of the
  // cached layout.
  if (!frame || frameSize != b.m_FrameSize) {
    Log(eLogError, "InsertAudio: Incorrect frame size %u, expected %u", frameSize, b.m_FrameSize);
    return false;
  }
  if (bits != 16) {
    Log(eLogError, "InsertAudio: Incorrect sample bits %u, expected %u", bits, 16u);
    return false;
  }
  const int frequency = FrequencyCode(sampleRate);
  if (frequency < 0 || (b.m_Application == 1 && frequency != 0)) {
    Log(eLogError, "InsertAudio: Unsupported sample rate %u for %s", sampleRate, ApplicationText(b.m_Application));
    return false;
  }
  // There are two groups per DIF channel, with one 16-bit or two 12-bit channels in each: one DIF
  // channel holds 2 or 4. Channels beyond that bring a warning and are dropped, not refused.
  const u32 capacity = (b.m_Application == 0 && twelveBit ? 4 : 2) * b.m_DifChannels;
  if (channels > capacity)
    Log(eLogWarning, "InsertAudio: Supplied %u audio channels exceeds maximum %u for %u %s channel(s)", channels,
        capacity, b.m_DifChannels, ApplicationText(b.m_Application));
  const SLimits limits = SampleLimits(b.m_System, u32(frequency));
  // Zero samples skip the range test, as they ask for a frame without audio.
  if (samples) {
    bool inRange;
    if (b.m_Application == 0)
      inRange = samples >= limits.m_Min && samples <= limits.m_Max;
    else
      inRange = b.m_System == 1 ? samples == 1920 : (samples == 1600 || samples == 1602);
    if (!inRange) {
      Log(eLogError, "InsertAudio: Audio samples %u out of range for %s", samples, ApplicationText(b.m_Application));
      return false;
    }
  }
  if (paddingBack != 0) {
    Log(eLogError, "InsertAudio: Incorrect padding back bits %u, expected %u", paddingBack, 0u);
    return false;
  }
  // Never read past the caller's samples.
  const u64 needed = u64(samples) * channels * 2;
  if (needed > audioSize || (needed && !audio)) {
    Log(eLogError, "InsertAudio: Supplied audio size %u less than %llu required", audio ? audioSize : 0u,
        static_cast<unsigned long long>(needed));
    return false;
  }

  const u32 sequences = SequencesPerChannel(b.m_System);
  const u32 half = sequences / 2;
  const u32 groups = 2 * b.m_DifChannels;
  // The code that the parser turns back into the group count: 2 groups are written as 0, 4 as 2
  // and 8 as 3.
  const u8 blocksCode = groups == 8 ? 3 : groups == 4 ? 2 : 0;
  // The sample count is stored above the minimum, as ExtractAudio reads it. With zero samples that
  // field has no meaning, but then the pack is never copied into the frame.
  const u8 source[5] = {kPackAudioSource, u8(0x40 | ((samples - limits.m_Min) & 0x3F)), u8(twelveBit ? 0x30 : 0x10),
                        u8((b.m_System == 1 ? 0xE0 : 0xC0) | blocksCode),
                        u8(0xC0 | (frequency << 3) | (twelveBit ? 1 : 0))};
  const u8 control[5] = {kPackAudioControl, 0x3C, 0xCF, 0xFF, 0xFF};
  for (u32 c = 0; c < b.m_DifChannels; ++c) {
    for (u32 s = 0; s < sequences; ++s) {
      const u32 sequence = c * sequences + s;
      u8* header = frame + sequence * kSequenceSize;
      // Clears the no-audio bit when there are samples and sets it when there are none, in each
      // sequence header.
      header[5] = samples ? (header[5] & 0x7F) : (header[5] | 0x80);
      // The identifiers stay even without samples: decoders find the blocks
      // by them.
      for (u32 k = 0; k < kAudioBlocks; ++k) {
        u8* block = frame + BlockPosition(sequence, AudioBlock(k));
        std::memset(block, 0xFF, kBlockSize);
        block[0] = 0x70;
        block[1] = IdentifierByte1(s, c);
        block[2] = u8(k);
      }
      if (!samples) continue;
      // The packs change places between sequences: source and control go to audio blocks 3 and 4
      // in even sequences, to 0 and 1 in odd ones.
      const bool odd = s & 1;
      u8* sourcePack = frame + BlockPosition(sequence, AudioBlock(odd ? 0 : 3)) + 3;
      std::memcpy(sourcePack, source, 5);
      // The low nibble is the audio mode, so the second group of a DIF channel gets mode 1 and the
      // first keeps 0.
      if (s >= half) sourcePack[2] |= 1;
      std::memcpy(frame + BlockPosition(sequence, AudioBlock(odd ? 1 : 4)) + 3, control, 5);
    }
  }
  if (!samples) return true;

  // The stride still counts all supplied channels, so dropped ones are stepped over and the others
  // stay aligned.
  const u32 written = std::min(channels, capacity);
  const u32* offsets = SampleOffsets(b.m_System, twelveBit);
  const u32 stride = channels * 2;
  for (u32 g = 0; g < groups; ++g) {
    u8* base = frame + g * half * kSequenceSize;
    if (!twelveBit) {
      // Groups without a supplied channel are filled with zeros. Reading src for them would take
      // bytes of another sample: with one channel, group 1 would point at the next sample.
      const bool present = g < written;
      const u8* src = audio + g * 2;
      for (u32 n = 0; n < samples; ++n, src += stride) {
        const u32 off = offsets[n];
        if (off == kOutsideBlock) continue;
        base[off] = present ? src[0] : 0;
        base[off + 1] = present ? src[1] : 0;
      }
      continue;
    }
    // In 12-bit mode a group carries a pair of channels, group 1 channels 2 and 3. A missing one
    // becomes zero.
    const u32 first = 2 * g, second = 2 * g + 1;
    for (u32 n = 0; n < samples; ++n) {
      const u32 off = offsets[n];
      if (off == kOutsideBlock) continue;
      const u8* src = audio + n * stride;
      const i16 x0 = first < written ? i16((src[first * 2] << 8) | src[first * 2 + 1]) : 0;
      const i16 x1 = second < written ? i16((src[second * 2] << 8) | src[second * 2 + 1]) : 0;
      const u16 y0 = To12Bit(x0), y1 = To12Bit(x1);
      u8* p = base + off;
      // The packing that ExtractAudio undoes: 0x125 and 0x346 become 12 34 56.
      p[0] = u8(y0 >> 4);
      p[1] = u8(y1 >> 4);
      p[2] = u8(((y0 & 0x0F) << 4) | (y1 & 0x0F));
    }
  }
  return true;
}

// Writes the same timecode pack into the subcode blocks of each sequence in all DIF channels,
// leaving sync blocks that it does not choose as they are.
bool CDigitalVideoFrame::InsertTimeCode(u8* frame, u32 frameSize, CTimeCode timeCode) {
  if (!EnsureInfo(frame, frameSize)) return false;
  const CBasicInfo& b = m_BasicInfo;
  if (!frame || frameSize != b.m_FrameSize) {
    Log(eLogError, "InsertTimeCode: Incorrect frame size %u, expected %u", frameSize, b.m_FrameSize);
    return false;
  }
  if (timeCode.GetFormat() >= CTimeCode::eFormatUnknown) {
    Log(eLogError, "InsertTimeCode: Timecode of format %s cannot be split", CTimeCode::GetFormatText(timeCode.GetFormat()).c_str());
    return false;
  }
  i32 days;
  u8 hours, minutes, seconds, frames;
  timeCode.GetAsDHMSF(days, hours, minutes, seconds, frames);
  // The drop flag is written for the 60 Hz system alone, matching ParseSubcode, which ignores that
  // bit at 50 Hz.
  const bool drop = CTimeCode::IsDropFrame(timeCode.GetFormat()) && b.m_System == 0;
  // The order is frames, seconds, minutes, hours. A drop-frame 01:02:03:04 gives C4 03 02 01 after
  // the pack code.
  const u8 pack[5] = {kPackTimeCode, u8(0x80 | (drop ? 0x40 : 0) | ToBcd(frames)), ToBcd(seconds), ToBcd(minutes),
                      ToBcd(hours)};
  const u32 sequences = SequencesPerChannel(b.m_System);
  for (u32 c = 0; c < b.m_DifChannels; ++c) {
    for (u32 s = 0; s < sequences; ++s) {
      const u32 sequence = c * sequences + s;
      // Clears the bit that marks the subcode as absent; without this GetInfo would skip the new
      // timecode.
      frame[sequence * kSequenceSize + 7] &= 0x7F;
      const bool firstHalf = s < sequences / 2;
      for (u32 k = 0; k < 2; ++k) {
        u8* block = frame + BlockPosition(sequence, 1 + k);
        block[0] = 0x30;
        block[1] = IdentifierByte1(s, c);
        block[2] = u8(k);
        for (u32 j = 0; j < 6; ++j) {
          const u32 number = k * 6 + j;
          u8* sync = block + 3 + 8 * j;
          // Sync blocks 3 and 9 are always written, 5 and 11 in the first half as well. One that
          // already holds a timecode is overwritten too, so that no old time stays behind to
          // contradict the new one.
          const bool timeCodeHere = number == 3 || number == 9 || sync[3] == kPackTimeCode ||
                                    (firstHalf && (number == 5 || number == 11));
          if (!timeCodeHere) continue;
          const bool appNumber = number == 0 || number == 6 || number == 11;
          // In the first half, number 5 gives 0xFF, while number 11 with application 0 gives 0x8F.
          sync[0] = u8(0x0F | (firstHalf ? 0x80 : 0) | (appNumber ? (b.m_Application << 4) : 0x70));
          sync[1] = u8(0xF0 | number);
          sync[2] = 0xFF;
          std::memcpy(sync + 3, pack, 5);
        }
      }
    }
  }
  return true;
}
