/*
 * Reads the headers at the front of an MPEG-2 video sample and fills one record per header type.
 * Analyse calls Run, which resets the records and then goes from start code to start code, with a
 * new BitReader for each header. A branch that does not end the walk works out its header's length
 * in bytes, and the foot of the loop uses this length to check the bounds and find the next start
 * code. A sequence extension also rewrites values in the sequence header's record, so those two
 * are tied together.
 */
#include "media/video/mpeganalyser.h"

#include <cstdio>
#include <string>

#include "core/classes/logrouter.h"

namespace {

// Reads bits most significant first from the bytes of one header; a read
// beyond the end gives 0 and marks the reader, and touches no byte there.
struct BitReader {
  // Not owned: the bytes must stay readable while the reader is in use. The position counts bits
  // from the start of p, so bit >> 3 is the byte and bit & 7 the place in it.
  const u8* p;
  u32 size;  // bytes
  u64 bit = 0;
  bool over = false;
  // n is at most 32, the width of the result. Past the end the position still moves on and zeros
  // are shifted in: 12 bits asked for with 8 left give the 8 real bits followed by four zeros.
  u32 Get(int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit >= u64(size) * 8) {
        over = true;
        v <<= 1;
        continue;
      }
      // With bit at 10, byte 1 is shifted right by 7 - 2 = 5, which brings down its third highest
      // bit.
      v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    return v;
  }
  bool Flag() { return Get(1) != 0; }
  // Landing exactly on the end is no overrun; only a position beyond it marks the reader.
  void Skip(u32 n) { bit += n; if (bit > u64(size) * 8) over = true; }
};

// These name tables are indexed by the enum values in the header file, so their order must match
// the enums. kStructures is indexed by the raw two-bit field instead.
const char* const kProfiles[] = {"High", "Spatially Scalable", "SNR Scalable", "Main", "Simple", "Escaped",
                                 "Reserved", "Unknown"};
const char* const kLevels[] = {"High", "High 1440", "Main", "Low", "Escaped", "Reserved", "Unknown"};
const char* const kChroma[] = {"4:2:0", "4:2:2", "4:4:4", "Reserved", "Unknown"};
const char* const kVideoFormats[] = {"Component", "PAL", "NTSC", "SECAM", "MAC", "Unspecified", "Reserved",
                                     "Unknown"};
const char* const kStructures[] = {"Reserved", "Top Field", "Bottom Field", "Frame Picture"};

// Proves three bytes only; whoever reads the code byte behind them must know that a fourth is
// there. The length is tested first, so no byte beyond size is touched.
bool StartCode(const u8* d, u32 size, u32 at) { return at + 3 <= size && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1; }

}  // namespace

CMpegAnalyser::CMpegAnalyser() {
  // The router must exist before an analyser is built and until it is destroyed, as its pointer is
  // used without a test.
  CLogRouter::m_pLogRouter->AddCaller(this, "MPEG Analyser", eLogError, true, nullptr);
}

CMpegAnalyser::~CMpegAnalyser() { CLogRouter::m_pLogRouter->RemoveCaller(this); }

// Expects the stored type and not the raw bits: Run has already turned the raw values 5 to 7 into
// eReservedType.
const char* CMpegAnalyser::PictureTypeText(u32 type) {
  static const char* const kTypes[] = {"Forbidden", "I", "P", "B", "D", "Reserved", "Unknown"};
  return type < 7 ? kTypes[type] : "Unknown";
}

// Can be const because the records are mutable. Run calls it first, so a record whose header is
// absent from this sample holds nothing of the previous one.
void CMpegAnalyser::Erase() const {
  m_GroupOfPictures = {};
  m_PictureHeader = {};
  m_SequenceHeader = {};
  m_SequenceExtension = {};
  m_SequenceDisplayExtension = {};
  m_QuantMatrixExtension = {};
  m_PictureCodingExtension = {};
}

bool CMpegAnalyser::Analyse(const u8* data, u32 size, CGroupOfPictures* gop, CPictureHeader* picture,
                            CSequenceHeader* sequence, CSequenceExtension* sequenceExt,
                            CSequenceDisplayExtension* displayExt, CQuantMatrixExtension* quantExt,
                            CPictureCodingExtension* codingExt) const {
  // A failed run may have filled some records already; returning here keeps such partial values
  // from the caller.
  if (!Run(data, size)) return false;
  if (gop) *gop = m_GroupOfPictures;
  if (picture) *picture = m_PictureHeader;
  if (sequence) *sequence = m_SequenceHeader;
  if (sequenceExt) *sequenceExt = m_SequenceExtension;
  if (displayExt) *displayExt = m_SequenceDisplayExtension;
  if (quantExt) *quantExt = m_QuantMatrixExtension;
  if (codingExt) *codingExt = m_PictureCodingExtension;
  return true;
}

// On each pass p is the offset where a start code must stand, with at least four bytes left: the
// size test here ensures it at first, the one at the foot of the loop later. Each break out of the
// loop leads to the error at the end, so it stands for a header that is cut short.
bool CMpegAnalyser::Run(const u8* d, u32 size) const {
  CLogRouter* log = CLogRouter::m_pLogRouter;
  Erase();
  if (!d || size < 4) return true;
  // Asked once, so a listener that arrives during a run gets debug lines from the next run on.
  const bool debug = log->IsAnyBodyInterested(eLogDebug, this);
  u32 p = 0;
  for (;;) {
    if (!StartCode(d, size, p)) {
      log->Log(this, eLogError, "Analyse: Invalid header %02X %02X %02X %02X at position %Xh", d[p], d[p + 1],
               d[p + 2], d[p + 3], p);
      return false;
    }
    const u8 code = d[p + 3];
    // Starts behind the four start code bytes; it is empty when the start code ends the data.
    BitReader b{d + p + 4, size - (p + 4)};
    // Bytes behind the start code. It is 64 bits wide so that adding it to p + 4 cannot wrap in
    // the comparisons with size.
    u64 length = 0;
    if (code == 0xB3) {
      CSequenceHeader& s = m_SequenceHeader;
      s.m_Present = true;
      // Only the low 12 bits come from this header. The bits above are kept, so a sequence header
      // repeated after its extension in the same sample does not undo the widening.
      s.m_HorizontalSize = (s.m_HorizontalSize & ~0xFFFu) | b.Get(12);
      s.m_VerticalSize = (s.m_VerticalSize & ~0xFFFu) | b.Get(12);
      static const u32 kAspect[][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
      const u32 aspect = b.Get(4);
      // Codes without a table entry give 0:0, as code 0 does.
      s.m_AspectNumerator = aspect < 5 ? kAspect[aspect][0] : 0;
      s.m_AspectDenominator = aspect < 5 ? kAspect[aspect][1] : 0;
      static const u32 kRate[][2] = {{0, 0},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                     {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
      const u32 rate = b.Get(4);
      // Code 4 gives 30000/1001, about 29.97 frames per second. Code 0 and those above 8 give 0/0,
      // so test the denominator before dividing by it.
      s.m_FrameRateNumerator = rate < 9 ? kRate[rate][0] : 0;
      s.m_FrameRateDenominator = rate < 9 ? kRate[rate][1] : 0;
      // The field counts units of 400 bits per second, so the stored rate is divided back into
      // units to keep its bits above the low 18. A field of 10000 with nothing held gives
      // 4,000,000 bits per second.
      const u64 held = (s.m_BitRate / 400) & ~u64(0x3FFFF);
      s.m_BitRate = 400 * (held | b.Get(18));
      b.Skip(1);  // marker
      s.m_VBVBufferSize = (s.m_VBVBufferSize & ~0x3FFu) | b.Get(10);
      s.m_ConstrainedParameters = b.Flag();
      s.m_IntraMatrixLoaded = b.Flag();
      // The flag of the second matrix stands behind the 64 bytes of the first, so these must be
      // passed before it can be read.
      if (s.m_IntraMatrixLoaded) b.Skip(64 * 8);
      s.m_NonIntraMatrixLoaded = b.Flag();
      // The fixed fields add up to 64 bits, or 8 bytes, and both matrices together make it 136.
      // The reader does not pass the second matrix, so only the length tests notice when that one
      // is cut.
      length = 8 + 64 * (u32(s.m_IntraMatrixLoaded) + u32(s.m_NonIntraMatrixLoaded));
      // The bounds are tested here as well, so that zeros read past the end are not logged as
      // values.
      if (debug && !b.over && p + 4 + length <= size)
        log->Log(this, eLogDebug,
                 "Analyse: Sequence Header at %Xh, Size %ux%u, AspectRatio %u:%u, FrameRate %u/%u, BitRate %llu, "
                 "VBV Buffer %u%s%s",
                 p, s.m_HorizontalSize, s.m_VerticalSize, s.m_AspectNumerator, s.m_AspectDenominator,
                 s.m_FrameRateNumerator, s.m_FrameRateDenominator, static_cast<unsigned long long>(s.m_BitRate),
                 s.m_VBVBufferSize, s.m_ConstrainedParameters ? ", Constrained" : "",
                 s.m_IntraMatrixLoaded ? (s.m_NonIntraMatrixLoaded ? ", Intra+Non-Intra Quantiser Matrix"
                                                                   : ", Intra Quantiser Matrix")
                                       : "");
    } else if (code == 0x00) {
      CPictureHeader& h = m_PictureHeader;
      h.m_Present = true;
      h.m_TemporalReference = b.Get(10);
      const u32 type = b.Get(3);
      h.m_PictureCodingType = type < 5 ? type : eReservedType;
      h.m_VBVDelay = b.Get(16);
      // The raw type decides. The fields read take 29 bits, and P and B pictures carry motion
      // vector fields behind them that reach into a fifth byte.
      length = (type == eP || type == eB) ? 5 : 4;
      if (debug && !b.over && p + 4 + length <= size)
        log->Log(this, eLogDebug, "Analyse: Picture Header at %Xh, Sequence Number %u, Type %s-Frame, VBV Delay %u", p,
                 h.m_TemporalReference, PictureTypeText(h.m_PictureCodingType), h.m_VBVDelay);
    } else if (code == 0xB8) {
      CGroupOfPictures& g = m_GroupOfPictures;
      g.m_Present = true;
      g.m_DropFrame = b.Flag();
      g.m_Hours = u8(b.Get(5));
      g.m_Minutes = u8(b.Get(6));
      b.Skip(1);  // marker
      g.m_Seconds = u8(b.Get(6));
      g.m_Pictures = u8(b.Get(6));
      g.m_ClosedGOP = b.Flag();
      g.m_BrokenLink = b.Flag();
      // 27 bits are used, rounded up to whole bytes because start codes are byte aligned.
      length = 4;
      if (debug && !b.over && p + 4 + length <= size)
        log->Log(this, eLogDebug, "Analyse: Group Of Pictures Header at %Xh, Timecode %02d:%02d:%02d%c%02d%s%s", p,
                 g.m_Hours, g.m_Minutes, g.m_Seconds, g.m_DropFrame ? ';' : ':', g.m_Pictures,
                 g.m_ClosedGOP ? ", Closed GOP" : "", g.m_BrokenLink ? ", Broken GOP" : "");
    } else if (code == 0xB5) {
      // Tells the kinds of extension apart. With no byte left it reads as 0, so no known branch is
      // taken and the b.over test further down catches it.
      const u32 id = b.Get(4);
      if (id == 1) {
        CSequenceExtension& e = m_SequenceExtension;
        CSequenceHeader& s = m_SequenceHeader;
        e.m_Present = true;
        const bool escape = b.Flag();
        const u32 profile = b.Get(3), level = b.Get(4);
        // Raw values 1 to 5 become the enum's 0 to 4, so 4 gives eProfileMain. The escape bit
        // overrides both profile and level.
        e.m_Profile = escape ? eProfileEscaped : (profile >= 1 && profile <= 5) ? profile - 1 : eProfileReserved;
        e.m_Level = escape                                   ? eLevelEscaped
                    : level == 4                              ? eLevelHigh
                    : level == 6                              ? eLevelHigh1440
                    : level == 8                              ? eLevelMain
                    : level == 10                             ? eLevelLow
                                                              : eLevelReserved;
        e.m_ProgressiveSequence = b.Flag();
        const u32 chroma = b.Get(2);
        // Raw 1 to 3 become the enum's 0 to 2; raw 0 has no format.
        e.m_ChromaFormat = chroma ? chroma - 1 : eChromaReserved;
        e.m_HorizontalSizeExtension = u8(b.Get(2));
        e.m_VerticalSizeExtension = u8(b.Get(2));
        e.m_BitRateExtension = b.Get(12);
        b.Skip(1);  // marker
        e.m_VBVBufferSizeExtension = u8(b.Get(8));
        e.m_LowDelay = b.Flag();
        e.m_FrameRateExtensionN = u8(b.Get(2));
        e.m_FrameRateExtensionD = u8(b.Get(5));
        length = 6;
        // Leaves before the values are merged, so a cut extension does not change the sequence
        // header's record.
        if (b.over || p + 4 + length > size) break;
        // The extension widens the sequence header's values.
        s.m_HorizontalSize = (s.m_HorizontalSize & 0xFFF) | u32(e.m_HorizontalSizeExtension) << 12;
        // A low part of 1080 with an extension of 1 gives 4096 + 1080 = 5176.
        s.m_VerticalSize = (s.m_VerticalSize & 0xFFF) | u32(e.m_VerticalSizeExtension) << 12;
        // The extension sits above the 18 low bits of the unit count, so a value of 1 adds 262144
        // * 400 = 104,857,600 bits per second.
        s.m_BitRate = 400 * (((s.m_BitRate / 400) & 0x3FFFF) | u64(e.m_BitRateExtension) << 18);
        s.m_VBVBufferSize = (s.m_VBVBufferSize & 0x3FF) | u32(e.m_VBVBufferSizeExtension) << 10;
        if (debug) {
          const std::string size_ = (e.m_HorizontalSizeExtension || e.m_VerticalSizeExtension)
                                        ? " (" + std::to_string(s.m_HorizontalSize) + "x" +
                                              std::to_string(s.m_VerticalSize) + ")"
                                        : "";
          const std::string rate = e.m_BitRateExtension ? " (" + std::to_string(s.m_BitRate) + ")" : "";
          const std::string vbv = e.m_VBVBufferSizeExtension ? " (" + std::to_string(s.m_VBVBufferSize) + ")" : "";
          log->Log(this, eLogDebug,
                   "Analyse: Sequence Extension Header at %Xh, Profile %s, Level %s, Chroma %s, Size Ext %ux%u%s, "
                   "BitRate Ext %u%s, VBV Buffer Ext %u%s%s, Frame Rate Ext %u/%u",
                   p, kProfiles[e.m_Profile], kLevels[e.m_Level], kChroma[e.m_ChromaFormat],
                   e.m_HorizontalSizeExtension, e.m_VerticalSizeExtension, size_.c_str(), e.m_BitRateExtension,
                   rate.c_str(), e.m_VBVBufferSizeExtension, vbv.c_str(), e.m_LowDelay ? ", Low Delay" : "",
                   e.m_FrameRateExtensionN ? e.m_FrameRateExtensionN + 1u : 0u,
                   e.m_FrameRateExtensionD ? e.m_FrameRateExtensionD + 1u : 0u);
        }
      } else if (id == 2) {
        CSequenceDisplayExtension& e = m_SequenceDisplayExtension;
        e.m_Present = true;
        const u32 format = b.Get(3);
        // Raw 6 and 7 both become eVideoReserved, which keeps the value a valid index into
        // kVideoFormats.
        e.m_VideoFormat = format < 6 ? format : eVideoReserved;
        e.m_ColourDescription = b.Flag();
        if (e.m_ColourDescription) {
          e.m_ColourPrimaries = u8(b.Get(8));
          e.m_TransferCharacteristics = u8(b.Get(8));
          e.m_MatrixCoefficients = u8(b.Get(8));
        }
        e.m_DisplayHorizontalSize = b.Get(14);
        b.Skip(1);  // marker
        e.m_DisplayVerticalSize = b.Get(14);
        // 37 bits round up to 5 bytes; the 24 colour bits make it 61, or 8 bytes.
        length = e.m_ColourDescription ? 8 : 5;
        if (debug && !b.over && p + 4 + length <= size) {
          char colour[96] = "";
          if (e.m_ColourDescription)
            std::snprintf(colour, sizeof colour, ", Color Primaries %u, Transfer Char. %u, Matrix Coef. %u",
                          e.m_ColourPrimaries, e.m_TransferCharacteristics, e.m_MatrixCoefficients);
          log->Log(this, eLogDebug,
                   "Analyse: Sequence Display Extension Header at %Xh, Video Format %s%s, Display Size %ux%u", p,
                   kVideoFormats[e.m_VideoFormat], colour, e.m_DisplayHorizontalSize, e.m_DisplayVerticalSize);
        }
      } else if (id == 3) {
        CQuantMatrixExtension& e = m_QuantMatrixExtension;
        e.m_Present = true;
        // Listed in bitstream order. A set flag is followed at once by its matrix, so the loop has
        // to read and skip in this order, and kNames below must follow it too.
        bool* flags[] = {&e.m_IntraMatrixLoaded, &e.m_NonIntraMatrixLoaded, &e.m_ChromaIntraMatrixLoaded,
                         &e.m_ChromaNonIntraMatrixLoaded};
        // Four id bits and four flags fill the first byte; with two matrices the length becomes 1
        // + 128 = 129.
        length = 1;
        for (bool* f : flags) {
          *f = b.Flag();
          if (*f) {
            b.Skip(64 * 8);
            length += 64;
          }
        }
        if (debug && !b.over && p + 4 + length <= size) {
          static const char* const kNames[] = {"Intra", "Non Intra", "Chroma", "Non Chroma"};
          std::string names;
          for (int i = 0; i < 4; ++i)
            if (*flags[i]) names += (names.empty() ? "" : " & ") + std::string(kNames[i]);
          log->Log(this, eLogDebug, "Analyse: Quant Matrix Extension Header at %Xh, Matrixes %s", p,
                   names.empty() ? "[None]" : names.c_str());
        }
      } else if (id == 8) {
        CPictureCodingExtension& e = m_PictureCodingExtension;
        e.m_Present = true;
        e.m_FCode[0][0] = u8(b.Get(4));
        e.m_FCode[0][1] = u8(b.Get(4));
        e.m_FCode[1][0] = u8(b.Get(4));
        e.m_FCode[1][1] = u8(b.Get(4));
        e.m_IntraDCPrecision = u8(8 + b.Get(2));
        e.m_PictureStructure = u8(b.Get(2));
        e.m_TopFieldFirst = b.Flag();
        e.m_FramePredFrameDCT = b.Flag();
        e.m_ConcealmentMotionVectors = b.Flag();
        e.m_QScaleType = b.Flag();
        e.m_IntraVLCFormat = b.Flag();
        e.m_AlternateScan = b.Flag();
        e.m_RepeatFirstField = b.Flag();
        e.m_Chroma420Type = b.Flag();
        e.m_ProgressiveFrame = b.Flag();
        e.m_CompositeDisplay = b.Flag();
        if (e.m_CompositeDisplay) {
          e.m_VAxis = b.Flag();
          e.m_FieldSequence = u8(b.Get(3));
          e.m_SubCarrier = b.Flag();
          e.m_BurstAmplitude = u8(b.Get(7));
          e.m_SubCarrierPhase = u8(b.Get(8));
        }
        // 34 bits round up to 5 bytes; the 20 composite display bits make it 54, or 7 bytes.
        length = e.m_CompositeDisplay ? 7 : 5;
        if (debug && !b.over && p + 4 + length <= size) {
          char composite[128] = "";
          if (e.m_CompositeDisplay)
            std::snprintf(composite, sizeof composite, "%s, FieldSeq. %u%s, Burst Ampl. %u, Sub Carrier Phase %u",
                          e.m_VAxis ? ", VAxis" : "", e.m_FieldSequence, e.m_SubCarrier ? ", Sub Carrier" : "",
                          e.m_BurstAmplitude, e.m_SubCarrierPhase);
          log->Log(this, eLogDebug,
                   "Analyse: Picture Coding Extension Header at %Xh, F-Code %u/%u/%u/%u, Intra DC Prec. %u, "
                   "%s%s%s%s%s%s%s%s%s%s%s",
                   p, e.m_FCode[0][0], e.m_FCode[0][1], e.m_FCode[1][0], e.m_FCode[1][1], e.m_IntraDCPrecision,
                   kStructures[e.m_PictureStructure & 3], e.m_TopFieldFirst ? ", Top Field First" : "",
                   e.m_FramePredFrameDCT ? ", Frame Prediction Frame DCT" : "",
                   e.m_ConcealmentMotionVectors ? ", Concealment Motion Vectors" : "",
                   e.m_QScaleType ? ", Q-Scale Type" : "", e.m_IntraVLCFormat ? ", Intra VLC Format" : "",
                   e.m_AlternateScan ? ", Alternate Scan" : "", e.m_RepeatFirstField ? ", Repeat First Field" : "",
                   e.m_Chroma420Type ? ", Chrome 4:2:0 Type" : "", e.m_ProgressiveFrame ? ", Progressive Frame" : "",
                   composite);
        }
      } else if (b.over) {
        // No byte follows the start code, so there was no id to read: this counts as a cut header
        // and not as an unknown extension.
        break;
      } else {
        log->Log(this, eLogError, "Analyse: Unknown Extension header %02X at position %Xh", id, p);
        return false;
      }
    } else if (code == 0xB0 || code == 0xB1 || code == 0xB2 || code == 0xB6) {
      // These headers carry no length, so their data runs up to the next start code. If only three
      // bytes of that one are left, p lands on it and the foot of the loop ends the run with
      // success.
      u32 end = p + 4;
      while (end < size && !StartCode(d, size, end)) ++end;
      if (end + 3 > size) end = size;  // no start code follows: the data runs to the end
      length = end - (p + 4);
      if (debug) {
        std::string bytes;
        if (length) {
          bytes = ", Data";
          // Room for a space, two digits and the terminating zero.
          char hex[4];
          for (u32 i = 0; i < length && i < 20; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", d[p + 4 + i]);
            bytes += hex;
          }
          if (length > 20) bytes += "...";
        }
        log->Log(this, eLogDebug, "Analyse: %s at %Xh, Size %u%s", code == 0xB2 ? "User Data" : "Reserved Extension", p,
                 u32(length), bytes.c_str());
      }
    } else if (code >= 0x01 && code <= 0xAF) {
      // The first slice ends the walk with success, as picture data begins here.
      if (debug) log->Log(this, eLogDebug, "Analyse: Slice %02X Header at %Xh", code, p);
      return true;
    } else {
      log->Log(this, eLogError, "Analyse: Unknown header %02X %02X %02X %02X at position %Xh", d[p], d[p + 1], d[p + 2],
               d[p + 3], p);
      return false;
    }
    // Must come before p moves: it proves that the new p is within size, so the sum fits a u32 and
    // the subtraction below cannot wrap.
    if (b.over || p + 4 + length > size) break;
    p += 4 + u32(length);
    // Up to three bytes left over cannot hold a start code with its code byte and are ignored.
    if (size - p < 4) return true;
  }
  // A header whose fields run past the end of the data.
  log->Log(this, eLogError, "Analyse: Header %02X at position %Xh runs past the end of the data", d[p + 3], p);
  return false;
}
