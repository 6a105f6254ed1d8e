// The audio mapper's tracks, channel map, frames and meters.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "routing/audiomap/audiomap.h"

// Keeps a list of output tracks, a channel map and meters for the channels, and hands out each
// track's audio for the current frame, either as plain bytes or written into a DV frame. Tracks
// are set up first with CreateOutputTrack and MapChannel; StartFrame then empties them for a new
// frame, and GetOutputTrack reads them back by index, which is the order of creation. Erase
// returns everything to the starting state, and the constructor relies on it for that. Messages go
// to the log router under this object's address, registered here and withdrawn by the destructor.
CAudioMapper::CAudioMapper() {
  CLogRouter::m_pLogRouter->AddCaller(this, "Audio Mapper", eLogError, true, nullptr);
  Erase();
}

CAudioMapper::~CAudioMapper() { CLogRouter::m_pLogRouter->RemoveCaller(this); }

void CAudioMapper::Log(ELogBitmap level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CLogRouter::m_pLogRouter->LogV(this, level, format, args);
  va_end(args);
}

// A budgeted warning is logged only while its budget lasts and somebody
// listens; each one logged spends one.
bool CAudioMapper::SpendWarning(EWarning kind) {
  if (m_WarningBudgets[kind] == 0 || !CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogWarning, this)) return false;
  --m_WarningBudgets[kind];
  return true;
}

// Settings go along with the data: each channel maps to itself again, metering is off and the
// warning budgets are full. The frame counter goes to -1 so that the first StartFrame makes it 0.
void CAudioMapper::Erase() {
  m_Tracks.clear();
  for (u32 i = 0; i < kChannels; ++i) {
    m_ChannelMap[i] = i;
    m_Carry[i].clear();
    m_History[i] = 0;
    m_Meters[i] = CMeter();
  }
  m_MaximumCarry = 4;
  m_SequenceOffset = 0;
  m_Metering = false;
  m_FrameCounter = -1;
  static const u32 kBudgets[eWarnKinds] = {5, 5, 5, 5, 10, 10};
  // Copies as many bytes as kBudgets holds, so m_WarningBudgets must have one u32 for each warning
  // kind.
  std::memcpy(m_WarningBudgets, kBudgets, sizeof kBudgets);
  m_DvFrame.Erase();
}

// Appends the track only after the checks have passed, so a refusal leaves m_Tracks as it was.
// Some mismatches only draw a warning, and for DV the stored values are then corrected.
bool CAudioMapper::CreateOutputTrack(u32 channels, u32 bits, u32 sampleRate, u32 paddingFront, u32 paddingBack,
                                     u32 flags, const CDataArray& frameHeader, const CDataArray& trackHeader) {
  if (channels == 0) {
    Log(eLogError, "CreateOutputTrack: Zero audio channels specified");
    return false;
  }
  // Bits of one sample with its padding, rounded up to whole bytes: 20 bits alone give 27 / 8 = 3,
  // while 4 + 20 + 8 give 39 / 8 = 4, the size AES3 needs. The 64-bit operand keeps large paddings
  // from wrapping the sum.
  const u64 sampleSize = (u64(paddingFront) + bits + paddingBack + 7) / 8;
  const bool aes3 = flags & (eAes3 | eD10);
  if (aes3 && sampleSize != 4) {
    Log(eLogError, "CreateOutputTrack: AES3 audio with sample size of %llu bytes is invalid, should always be %d bytes, %d bits",
        static_cast<unsigned long long>(sampleSize), 4, 32);
    return false;
  }
  if (flags & eD10) {
    if (sampleRate != 48000) {
      Log(eLogError, "CreateOutputTrack: D10-AES3 audio must have sample rate %d, %u specified", 48000, sampleRate);
      return false;
    }
    if (channels > 8) {
      Log(eLogError, "CreateOutputTrack: D10-AES3 audio can not have more than %d channels, %u specified", 8, channels);
      return false;
    }
    if (channels != 4 && channels != 8)
      Log(eLogWarning, "CreateOutputTrack: D10-AES3 audio should have %d channels, %u specified", 8, channels);
  } else if (aes3 && channels > 2) {
    Log(eLogError, "CreateOutputTrack: Raw AES3 audio can not have more than %d channels, %u specified", 2, channels);
    return false;
  }
  if (flags & eDv) {
    if (channels > 8) {
      Log(eLogError, "CreateOutputTrack: DV audio can not have more than %d channels, %u specified", 8, channels);
      return false;
    }
    // A 12-bit request lives on only as a flag, which GetOutputTrack passes to InsertAudio; the
    // track itself is stored as 16 bits. 0 is taken as 16 silently, 24 becomes 16 with a warning.
    if (bits == 12) {
      flags |= eDv12Bit;
    } else if (bits != 16 && bits != 0) {
      Log(eLogWarning, "CreateOutputTrack: Specified number of DV audio bits %u not equal to required number %d", bits,
          16);
    }
    bits = 16;
    if (sampleRate != 48000 && sampleRate != 44100 && sampleRate != 32000) {
      Log(eLogError, "CreateOutputTrack: Unsupported DV audio sample rate %u", sampleRate);
      return false;
    }
    if (paddingFront != 0) {
      Log(eLogWarning,
          "CreateOutputTrack: Specified number of DV audio padding front bits %u not equal to required number %d",
          paddingFront, 0);
      paddingFront = 0;
    }
    if (paddingBack != 0) {
      Log(eLogWarning,
          "CreateOutputTrack: Specified number of DV audio padding back bits %u not equal to required number %d",
          paddingBack, 0);
      paddingBack = 0;
    }
    // These flags are dropped rather than refused, so the track is still created.
    if (flags & 0x3F) {
      Log(eLogWarning,
          "CreateOutputTrack: Flags %Xh for DV may not contain LSB First, Swap Bytes, AES3, D10, Force Channels or "
          "Unsigned",
          flags);
      flags &= ~0x3Fu;
    }
    if (frameHeader.GetSize() || trackHeader.GetSize()) {
      Log(eLogError, "CreateOutputTrack: DV frame header (%d) and track header (%d) must be empty",
          frameHeader.GetSize(), trackHeader.GetSize());
      return false;
    }
  }
  CTrackInfo track;
  track.m_Channels = channels;
  track.m_Bits = bits;
  track.m_SampleRate = sampleRate;
  track.m_PaddingFront = paddingFront;
  track.m_PaddingBack = paddingBack;
  track.m_Flags = flags;
  track.m_TrackHeader = trackHeader;
  track.m_FrameHeader = frameHeader;
  m_Tracks.push_back(track);
  return true;
}

bool CAudioMapper::MapChannel(int output, int input) {
  // Compared as signed numbers, so a negative index is caught before the cast to u32 could make it
  // huge.
  if (output < 0 || input < 0 || output >= int(kChannels) || input >= int(kChannels)) {
    Log(eLogError, "MapChannel: Output channel %d or input channel %d out of range", output, input);
    return false;
  }
  m_ChannelMap[output] = u32(input);
  return true;
}

// Call this before adding a frame's input, since it throws away the data of the tracks. m_Carry
// and m_History are left alone.
bool CAudioMapper::StartFrame() {
  for (CTrackInfo& t : m_Tracks) {
    // The channel-status block runs on across frames.
    t.m_ChannelStatusPosition = (t.m_ChannelStatusPosition + t.m_FrameSamples) % 192;
    // Cleared only after the line above has used it: from position 0, a frame of 1602 samples
    // moves on to 1602 mod 192 = 66.
    t.m_FrameSamples = 0;
    t.m_Data = CDataArray();
  }
  for (CMeter& m : m_Meters) m = CMeter();
  ++m_FrameCounter;
  return true;
}

// For a DV track data is input as well as output: it must arrive holding the DV frame, which then
// receives the audio in place. For other tracks its old content is replaced.
bool CAudioMapper::GetOutputTrack(int index, CDataArray& data) {
  if (index < 0 || size_t(index) >= m_Tracks.size()) {
    Log(eLogError, "GetOutputTrack: Invalid track index %d", index);
    return false;
  }
  CTrackInfo& t = m_Tracks[size_t(index)];
  if (t.m_Flags & eDv) {
    if (!data.GetSize()) return GetOutputTrack(index, nullptr, 0);
    return GetOutputTrack(index, data.GetBuffer(), u32(data.GetSize()));
  }
  data = t.m_Data;
  return true;
}

bool CAudioMapper::GetOutputTrack(int index, u8* buffer, u32 bufferSize) {
  if (index < 0 || size_t(index) >= m_Tracks.size()) {
    Log(eLogError, "GetOutputTrack: Invalid track index %d", index);
    return false;
  }
  CTrackInfo& t = m_Tracks[size_t(index)];
  if (t.m_Flags & eDv)
    return m_DvFrame.InsertAudio(buffer, bufferSize, t.m_Data.GetData(), u32(t.m_Data.GetSize()), t.m_FrameSamples,
                                 t.m_Channels, t.m_Bits, t.m_SampleRate, t.m_PaddingBack, t.m_Flags & eDv12Bit);
  const u32 size = u32(t.m_Data.GetSize());
  // A null buffer is accepted only when the track has no bytes. A larger buffer keeps its own
  // content past the track's size.
  if (size > bufferSize || (size && !buffer)) {
    Log(eLogError, "GetOutputTrack: Required audio data size %u for track %d exceeds supplied buffer size %u", size,
        index, buffer ? bufferSize : 0u);
    return false;
  }
  if (size) std::memcpy(buffer, t.m_Data.GetData(), size);
  return true;
}

// Root mean square of an input in the current frame: samples 300 and 400 give 250000 / 2 = 125000,
// whose root is cut to 353. The answer 0 can mean silence, but also metering off, no samples or an
// input out of range.
u32 CAudioMapper::GetAverage(u32 input) const {
  if (!m_Metering || input >= kChannels || m_Meters[input].m_Count == 0) return 0;
  const double rms = std::sqrt(double(m_Meters[input].m_SumOfSquares / m_Meters[input].m_Count));
  // Converting a double beyond the range of u32 is undefined in C++, so the top is clamped first.
  return rms >= 4294967295.0 ? 0xFFFFFFFFu : u32(rms);
}
