// The DV frame parser: identifiers, header, subcode, VAUX and AAUX packs.
#include "routing/dvframe/dvframe.h"

#include <cstdarg>

#include "routing/dvframe/dvlayout.h"

using namespace dvlayout;

namespace {

const char* SystemText(u32 system) { return system == 0 ? "60 Hz" : system == 1 ? "50 Hz" : "Unknown"; }
const char* StereoModeText(u32 mode) {
  return mode == 0 ? "Multi Stereo" : mode == 1 ? "Lumped" : "Unknown Stereo Mode";
}
// Modes 8 to 14 have no name here; 15 is the code for no information.
const char* AudioModeText(u32 mode) {
  static const char* const kModes[8] = {"Odd", "Even",   "Mono",        "Surround",
                                        "Mix", "Center", "Center Mono", "Surround Woofer"};
  if (mode < 8) return kModes[mode];
  return mode == 15 ? "No Info" : "Unknown";
}
const char* CopyText(u32 copy) {
  static const char* const kCopy[4] = {"Permitted", "Not Used", "One Generation", "Not Permitted"};
  // The mask keeps the index inside the four names whatever is passed.
  return kCopy[copy & 3];
}

// "HH:MM:SS:FF" of a timecode.
CStdString TimeCodeText(const CTimeCode& tc) {
  // The call splits off days as well, but the text leaves them out.
  i32 days;
  u8 h, m, s, f;
  tc.GetAsDHMSF(days, h, m, s, f);
  CStdString text;
  text.Format("%02u:%02u:%02u:%02u", h, m, s, f);
  return text;
}

// ", UB " and the nibbles when any is set, else nothing.
CStdString BinaryGroupText(const u8 (&group)[8]) {
  CStdString text;
  bool any = false;
  for (u8 nibble : group) any |= nibble != 0;
  if (!any) return text;
  text = ", UB ";
  for (u8 nibble : group) text.AppendFormat("%X", nibble);
  return text;
}

// Reads a two-digit BCD byte. The mask drops flag bits that share the byte with the tens digit:
// 0xD9 with mask 3 gives 9 + 10 * 1 = 19. A units nibble above 9 is not caught here.
u32 Bcd(u8 byte, u8 tensMask) { return (byte & 0x0F) + 10 * ((byte >> 4) & tensMask); }

}  // namespace

// The object's address is its key in the log router, so the router must exist before the first
// frame object is made and must outlive the last.
CDigitalVideoFrame::CDigitalVideoFrame() {
  CLogRouter::m_pLogRouter->AddCaller(this, "Digital Video Frame", eLogError, true, nullptr);
}

CDigitalVideoFrame::~CDigitalVideoFrame() { CLogRouter::m_pLogRouter->RemoveCaller(this); }

// Takes printf-style arguments, so their types have to match the format.
void CDigitalVideoFrame::Log(ELogBitmap level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CLogRouter::m_pLogRouter->LogV(this, level, format, args);
  va_end(args);
}

// Besides clearing the records this drops the valid flag, so the next EnsureInfo parses afresh. It
// is the way to let a stream of another format in, because a filled cache is not refreshed by
// inserting or extracting.
void CDigitalVideoFrame::Erase() {
  m_BasicInfo = CBasicInfo();
  m_VideoInfo = CVideoInfo();
  m_AudioInfo = CAudioInfo();
  m_ExtendedInfo = CExtendedInfo();
  m_InfoValid = false;
}

// Once the cache is valid the frame is not looked at, not even for null, so callers check the
// pointer and size themselves. After a failed parse the cache stays invalid and the next call
// tries again.
bool CDigitalVideoFrame::EnsureInfo(const u8* frame, u32 size) {
  return m_InfoValid || GetInfo(frame, size, nullptr, nullptr, nullptr, nullptr);
}

// Each nibble that differs from an earlier non-zero one is reported; the new
// nibbles replace the old.
void CDigitalVideoFrame::ReadBinaryGroup(const u8* pack, u8 (&group)[8], const char* section, u32 block, u32 number,
                                         u32 position) {
  for (u32 i = 0; i < 8; ++i) {
    const u8 byte = pack[1 + i / 2];
    // The low nibble of each byte comes first: a byte 0x21 puts 1 in group[0] and 2 in group[1].
    const u8 nibble = (i & 1) ? byte >> 4 : byte & 0x0F;
    // Zero counts as not yet set, so the first pack read after Erase brings no warning.
    if (group[i] != 0 && nibble != group[i])
      Log(eLogWarning, "GetInfo: Different Binary Group %Xh data from previous data %Xh in %s%u-%u section at position %u",
          nibble, group[i], section, block, number, position);
    group[i] = nibble;
  }
}

// Subcode blocks 0 and 1 of sequence 0: 12 sync blocks of 8 bytes each, the
// pack in their last five bytes.
bool CDigitalVideoFrame::ParseSubcode(const u8* frame) {
  // The first acceptable timecode is the one kept; later ones are merely compared with it.
  bool haveTimeCode = false;
  for (u32 k = 0; k < 2; ++k) {
    const u32 pos = BlockPosition(0, 1 + k);
    const u8* id = frame + pos;
    if (!IdentifierIs(id, kSectionSubcode, 0, k, true)) {
      Log(eLogError, "GetInfo: Illegal Subcode%u ID section %02X %02X %02X at position %u", k, id[0], id[1], id[2], pos);
      return false;
    }
    for (u32 j = 0; j < 6; ++j) {
      const u32 number = k * 6 + j;
      // Skips the block's three identifier bytes, j sync blocks and the three bytes that open the
      // sync block: for j = 1 the pack lies 14 bytes into the block.
      const u32 packPos = pos + 3 + 8 * j + 3;
      const u8* pack = frame + packPos;
      switch (pack[0]) {
        case kPackTimeCode: {
          // The flag counts at 60 Hz only. The system must already be cached from the header, as
          // it also picks the format just below.
          const bool drop = m_BasicInfo.m_System == 0 && (pack[1] & 0x40);
          CTimeCode tc;
          tc.SetFormat(m_BasicInfo.m_System == 1 ? CTimeCode::DetermineFormat(25, false, true)
                                                 : CTimeCode::DetermineFormat(30, drop, true));
          if (!tc.SetFrame(0, u8(Bcd(pack[4], 3)), u8(Bcd(pack[3], 7)), u8(Bcd(pack[2], 7)), u8(Bcd(pack[1], 3))))
            break;  // not a timecode: nothing to keep or compare
          if (!haveTimeCode) {
            haveTimeCode = true;
            m_BasicInfo.m_TimeCode = tc;
            // These flags share their bytes with the tens of frames and hours, which is why the
            // digits above are read through masks. They are taken from the same pack as the kept
            // timecode.
            m_VideoInfo.m_ColourFrameFlag = pack[1] >> 7;
            m_VideoInfo.m_TimeCodeBit7 = pack[4] >> 7;
          } else if (tc.GetFrame() != m_BasicInfo.m_TimeCode.GetFrame() ||
                     tc.GetFormat() != m_BasicInfo.m_TimeCode.GetFormat()) {
            // A differing timecode is reported but does not fail the parse, and the earlier one
            // stays.
            Log(eLogWarning,
                "GetInfo: Different timecode %s from previous timecode %s in Subcode%u-%u section at position %u",
                TimeCodeText(tc).c_str(), TimeCodeText(m_BasicInfo.m_TimeCode).c_str(), k, number, packPos);
          }
          break;
        }
        case kPackBinaryGroup:
          ReadBinaryGroup(pack, m_BasicInfo.m_BinaryGroup, "Subcode", k, number, packPos);
          break;
        case kPackNone:
          break;
        default:
          // An unknown pack code is no error: the pack is skipped and the rest of the block is
          // still read.
          Log(eLogWarning, "GetInfo: Unknown Subcode%u-%u Pack code %02X at position %u", k, number, pack[0], packPos);
      }
    }
  }
  return true;
}

// VAUX blocks 0-2 of sequence 0: 15 packs of 5 bytes each.
bool CDigitalVideoFrame::ParseVaux(const u8* frame) {
  // Needed for the frame size, which is worked out once the signal type is known.
  const u32 sequences = SequencesPerChannel(m_BasicInfo.m_System);
  for (u32 k = 0; k < 3; ++k) {
    const u32 pos = BlockPosition(0, 3 + k);
    const u8* id = frame + pos;
    if (!IdentifierIs(id, kSectionVaux, 0, k, true)) {
      Log(eLogError, "GetInfo: Illegal VAUX%u ID section %02X %02X %02X at position %u", k, id[0], id[1], id[2], pos);
      return false;
    }
    for (u32 p = 0; p < 15; ++p) {
      const u32 number = k * 15 + p;
      // Three identifier bytes, then packs of five without gaps; the fifteenth ends 78 bytes into
      // the block.
      const u32 packPos = pos + 3 + 5 * p;
      const u8* pack = frame + packPos;
      switch (pack[0]) {
        case kPackVideoSource: {
          // The first two flags are stored inverted: a set bit means no.
          m_VideoInfo.m_BlackAndWhite = !(pack[2] & 0x80);
          m_VideoInfo.m_ColourFrameIdValid = !(pack[2] & 0x40);
          m_VideoInfo.m_ColourFrameId = (pack[2] >> 4) & 3;
          const u32 system = (pack[3] >> 5) & 1;
          // The sequence count and all block positions follow from the header's system, so a
          // contradicting pack fails the whole parse instead of being overruled.
          if (system != m_BasicInfo.m_System) {
            Log(eLogError, "GetInfo: %s system in VAUX%u-%u section at position %u differs from %s system in Header section",
                SystemText(system), k, number, packPos, SystemText(m_BasicInfo.m_System));
            return false;
          }
          const u32 type = pack[3] & 0x1F;
          const SSignal* signal = FindSignal(type);
          if (!signal) {
            Log(eLogError, "GetInfo: Unknown video signal %02X in VAUX%u-%u section at position %u", type, k, number,
                packPos);
            return false;
          }
          // Such a signal type does not go with application 0, so the frame contradicts itself and
          // is refused.
          if (signal->m_SmpteOnly && m_BasicInfo.m_Application == 0) {
            Log(eLogError, "GetInfo: Incorrect video signal type for %s application", ApplicationText(1));
            return false;
          }
          m_VideoInfo.m_SignalType = type;
          // The signal type fixes the number of DIF channels, and with it the frame size that the
          // insert methods demand exactly. With 12000-byte sequences, two channels of 10 sequences
          // give 240000 bytes. ParseAudio needs the channel count too, so this pack has to be read
          // before the audio.
          m_BasicInfo.m_DifChannels = signal->m_DifChannels;
          m_BasicInfo.m_FrameSize = signal->m_DifChannels * sequences * kSequenceSize;
          // All seven low bits set means no category and is stored as 0. Otherwise the byte is
          // taken as signed, so 0x85 becomes -123.
          m_VideoInfo.m_Category = (pack[4] & 0x7F) == 0x7F ? 0 : i32(i8(pack[4]));
          break;
        }
        case kPackVideoControl:
          m_VideoInfo.m_CopyManagement = pack[1] >> 6;
          // Codes other than 0 and 2 leave the aspect ratio as it was.
          if ((pack[2] & 7) == 0) {
            m_VideoInfo.m_AspectNumerator = 4;
            m_VideoInfo.m_AspectDenominator = 3;
          } else if ((pack[2] & 7) == 2) {
            m_VideoInfo.m_AspectNumerator = 16;
            m_VideoInfo.m_AspectDenominator = 9;
          }
          // Field doubling and frame repeat are stored inverted, the two flags between and after
          // them are not.
          m_VideoInfo.m_FieldDoubling = !(pack[3] & 0x80);
          m_VideoInfo.m_FieldOneFirst = (pack[3] >> 6) & 1;
          m_VideoInfo.m_FrameRepeat = !(pack[3] & 0x20);
          m_VideoInfo.m_Interlaced = (pack[3] >> 4) & 1;
          break;
        case kPackVideoBinaryGroup:
          ReadBinaryGroup(pack, m_VideoInfo.m_BinaryGroup, "VAUX", k, number, packPos);
          break;
        // Date and time packs are known but not kept; listing them here spares a warning for each.
        case kPackVideoDate:
        case kPackVideoTime:
        case kPackNone:
          break;
        default:
          Log(eLogWarning, "GetInfo: Unknown VAUX%u-%u Pack code %02X at position %u", k, number, pack[0], packPos);
      }
    }
  }
  return true;
}

// The AAUX packs of every audio group's first sequence, with the cached
// system, application and DIF channels. Blocks past size are skipped.
bool CDigitalVideoFrame::ParseAudio(const u8* frame, u32 size, CAudioInfo& audio) {
  // Results go into the record passed in. GetInfo passes the cached one and erases it on failure,
  // while ExtractAudio passes a local.
  const u32 system = m_BasicInfo.m_System;
  const u32 apt = m_BasicInfo.m_Application;
  const u32 sequences = SequencesPerChannel(system);
  const u32 groups = m_BasicInfo.m_DifChannels ? 2 * m_BasicInfo.m_DifChannels : 2;
  // The limit of 8 keeps g within the modes that LogInfoLines also reads.
  for (u32 g = 0; g < groups && g < 8; ++g) {
    for (u32 k = 0; k < kAudioBlocks; ++k) {
      // The audio blocks of a sequence lie 16 blocks apart, the first at byte 480, and a group
      // spans half a DIF channel. With 10 sequences of 150 blocks, 80 bytes each, group 1 starts
      // 750 blocks later, at 60000 + 480 = 60480.
      const u32 pos = (k * 16 + g * sequences * kBlocksPerSequence / 2) * kBlockSize + 480;
      if (u64(pos) + kBlockSize > size) continue;
      const u8* id = frame + pos;
      // An odd group starts in the middle of its DIF channel, so its identifier must name that
      // sequence instead of 0.
      if (!IdentifierIs(id, kSectionAudio, (g & 1) ? sequences / 2 : 0, k, false)) {
        Log(eLogError, "GetInfo: Illegal Audio%u ID section %02X %02X %02X at position %u", k, id[0], id[1], id[2], pos);
        return false;
      }
      const u32 packPos = pos + 3;
      const u8* pack = frame + packPos;
      if (pack[0] == kPackAudioSource) {
        const u32 mode = pack[2] & 0x0F;
        // Modes 8 to 14 are ignored and leave the record's value standing.
        if (mode < 8 || mode == 15) audio.m_AudioMode[g] = mode;
      }
      // Later groups give just their mode; all other values are taken from group 0 and hold for
      // the whole frame. This test must therefore stay below the mode and above the switch.
      if (g != 0) continue;
      switch (pack[0]) {
        case kPackAudioSource: {
          audio.m_Locked = !(pack[1] & 0x80);
          audio.m_StereoMode = pack[2] >> 7;
          audio.m_ChannelsPerBlock = ChannelsPerBlockFromCode((pack[2] >> 5) & 3);
          // These two bits are read for application 0 alone; for application 1 the fields keep
          // their defaults.
          if (apt == 0) {
            audio.m_Paired = (pack[2] >> 4) & 1;
            audio.m_MultiLanguage = !(pack[3] & 0x40);
          }
          const u32 packSystem = (pack[3] >> 5) & 1;
          if (packSystem != system) {
            Log(eLogError, "GetInfo: %s system in Audio%u section at position %u differs from %s system in Header section",
                SystemText(packSystem), k, packPos, SystemText(system));
            return false;
          }
          audio.m_BlocksPerFrame = BlocksPerFrameFromCode(pack[3] & 0x1F);
          // Two audio groups belong to each DIF channel, so the count has to agree with the one
          // ParseVaux got from the signal type.
          if (audio.m_BlocksPerFrame != 2 * m_BasicInfo.m_DifChannels) {
            Log(eLogError,
                "GetInfo: Audio blocks per frame %u from Audio%u section at position %u differs from calculated value "
                "%ux%u",
                audio.m_BlocksPerFrame, k, packPos, m_BasicInfo.m_DifChannels, 2u);
            return false;
          }
          if (apt == 0) {
            audio.m_Emphasis = !(pack[4] & 0x80);
            audio.m_TimeConstant = (pack[4] >> 6) & 1;
          }
          const u32 frequency = (pack[4] >> 3) & 7;
          audio.m_SampleRate = SampleRateFromCode(frequency);
          audio.m_Bits = BitsFromCode(pack[4] & 7);
          // An unknown rate code gives rate 0; the sample count is then left alone and
          // SampleLimits is not asked about a code it may not know.
          if (audio.m_SampleRate) audio.m_SamplesPerFrame = (pack[1] & 0x3F) + SampleLimits(system, frequency).m_Min;
          // Two channels per block in two blocks per frame give 4 channels.
          audio.m_Channels = audio.m_ChannelsPerBlock * audio.m_BlocksPerFrame;
          break;
        }
        case kPackAudioControl:
          audio.m_CopyManagement = pack[1] >> 6;
          // Application 1 carries emphasis in this pack, application 0 in the source pack above,
          // so each case writes the field for its own application.
          if (apt == 1) audio.m_Emphasis = (pack[1] & 3) == 1;
          audio.m_RecordingStart = !(pack[2] & 0x80);
          audio.m_RecordingEnd = !(pack[2] & 0x40);
          audio.m_ReverseDirection = !(pack[3] & 0x80);
          break;
        case kPackAudioDate:
        case kPackAudioTime:
        case kPackNone:
          break;
        default:
          Log(eLogWarning, "GetInfo: Unknown Audio%u Pack code %02X at position %u", k, pack[0], packPos);
      }
    }
  }
  return true;
}

bool CDigitalVideoFrame::GetInfo(const u8* frame, u32 size, CBasicInfo* basic, CVideoInfo* video, CAudioInfo* audio,
                                 CExtendedInfo*) {
  // Clearing first means that a failed call leaves no record of the previous frame. Calling this
  // therefore always replaces the cache, unlike EnsureInfo.
  Erase();
  if (!frame || size < kSequenceSize) {
    Log(eLogError, "GetInfo: Specified frame size %u is less than DV sequence size %u", size, kSequenceSize);
    return false;
  }
  if (!IdentifierIs(frame, kSectionHeader, 0, 0, true)) {
    Log(eLogError, "GetInfo: Illegal Header ID section %02X %02X %02X at position %u", frame[0], frame[1], frame[2], 0u);
    return false;
  }
  // The validity bits are set when a section is absent, hence the negations. They decide which of
  // the section parsers run below.
  m_BasicInfo.m_System = frame[3] >> 7;
  m_BasicInfo.m_AudioValid = !(frame[5] & 0x80);
  m_BasicInfo.m_VideoValid = !(frame[6] & 0x80);
  m_BasicInfo.m_SubcodeValid = !(frame[7] & 0x80);
  // The header gives the application four times, and all copies must agree before it is trusted
  // for choosing fields.
  const u32 apt = frame[4] & 7, ap1 = frame[5] & 7, ap2 = frame[6] & 7, ap3 = frame[7] & 7;
  if (apt != ap1 || apt != ap2 || apt != ap3) {
    Log(eLogError, "GetInfo: Application codes not equal APT %02X, AP1 %02X, AP2 %02X, AP3 %02X", apt, ap1, ap2, ap3);
    Erase();
    return false;
  }
  if (apt > 1) {
    Log(eLogError, "GetInfo: Unknown Application code %02X", apt);
    Erase();
    return false;
  }
  // Must be stored before the section parsers run, since ParseVaux and ParseAudio read it. Their
  // order matters as well: ParseAudio checks its block count against the DIF channels set by
  // ParseVaux.
  m_BasicInfo.m_Application = apt;
  // Size is at least one sequence, which holds every block read below but the
  // audio blocks of later groups.
  if ((m_BasicInfo.m_SubcodeValid && !ParseSubcode(frame)) || (m_BasicInfo.m_VideoValid && !ParseVaux(frame)) ||
      (m_BasicInfo.m_AudioValid && !ParseAudio(frame, size, m_AudioInfo))) {
    Erase();
    return false;
  }
  // Each output may be null, and none is written unless the whole parse succeeded.
  if (basic) *basic = m_BasicInfo;
  if (video) *video = m_VideoInfo;
  if (audio) *audio = m_AudioInfo;
  // The lines are put together only when someone listens, which saves the text formatting on other
  // calls.
  if (CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogInfo, this)) LogInfoLines();
  // Set last, so that the cache counts as valid only after all sections have passed.
  m_InfoValid = true;
  return true;
}

void CDigitalVideoFrame::LogInfoLines() {
  const CBasicInfo& b = m_BasicInfo;
  // A capital letter marks a valid section, a small one an absent section: "VaS" is a frame
  // without audio. The temporary strings live until the call ends, so their c_str() pointers hold
  // for that long.
  Log(eLogInfo, "GetInfo: Basic, System %s, Valid %c%c%c, Application %s, DvChannels %u, FrameSize %u, TimeCode %s%s",
      SystemText(b.m_System), b.m_VideoValid ? 'V' : 'v', b.m_AudioValid ? 'A' : 'a', b.m_SubcodeValid ? 'S' : 's',
      ApplicationText(b.m_Application), b.m_DifChannels, b.m_FrameSize, TimeCodeText(b.m_TimeCode).c_str(),
      BinaryGroupText(b.m_BinaryGroup).c_str());
  const CVideoInfo& v = m_VideoInfo;
  Log(eLogInfo, "GetInfo: Video, Signal %s, Aspect Ratio %d:%d%s, Field %d First%s%s, Copy %s%s",
      SignalText(v.m_SignalType, b.m_System, b.m_Application), int(v.m_AspectNumerator), int(v.m_AspectDenominator),
      v.m_FieldDoubling ? ", Field Doubling" : "", v.m_FieldOneFirst ? 1 : 2, v.m_FrameRepeat ? ", Frame Repeat" : "",
      v.m_Interlaced ? ", Interlaced" : "", CopyText(v.m_CopyManagement), BinaryGroupText(v.m_BinaryGroup).c_str());
  const CAudioInfo& a = m_AudioInfo;
  CStdString modes;
  // One mode per audio group, joined with slashes, such as "Odd/Even" for modes 0 and 1. Without
  // audio information there are no groups and the text stays empty.
  for (u32 g = 0; g < a.m_BlocksPerFrame && g < 8; ++g) {
    if (g) modes += "/";
    modes += AudioModeText(a.m_AudioMode[g]);
  }
  Log(eLogInfo,
      "GetInfo: Audio, %u Samples, %u Channels/Block, %u Blocks/Frame, Mode %s, SampleRate %u, %u Bits, %u Channels, "
      "%s%s%s, Copy %s",
      a.m_SamplesPerFrame, a.m_ChannelsPerBlock, a.m_BlocksPerFrame, modes.c_str(), a.m_SampleRate, a.m_Bits,
      a.m_Channels, StereoModeText(a.m_StereoMode), a.m_Paired ? "Paired" : "",
      a.m_MultiLanguage ? ", Multi Language" : "", CopyText(a.m_CopyManagement));
}
