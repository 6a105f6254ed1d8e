// The MPEG-2 video analyser: reads the headers at the front of one encoded
// MPEG-2 video sample (sequence header and its extensions, group of
// pictures, picture header and picture coding extension) up to the first
// slice, without decoding picture data. The video distributor asks it for
// picture types where a movie's sample flags do not tell them.
//
// It logs through the log router as "MPEG Analyser": errors, and one debug
// line per header, built only while somebody listens for debug lines.
//
// Threads: one analysis at a time per analyser (the records of the last
// analysis are its state).
#pragma once

#include "core/base/base.h"

class CMpegAnalyser {
 public:
  struct CGroupOfPictures {
    bool m_Present = false;
    bool m_DropFrame = false;
    u8 m_Hours = 0, m_Minutes = 0, m_Seconds = 0, m_Pictures = 0;
    bool m_ClosedGOP = false;
    bool m_BrokenLink = false;
  };
  // Picture coding types.
  enum : u32 { eForbidden = 0, eI = 1, eP = 2, eB = 3, eD = 4, eReservedType = 5, eUnknownType = 6 };
  struct CPictureHeader {
    bool m_Present = false;
    u32 m_TemporalReference = 0;  // 10 bits
    u32 m_PictureCodingType = eUnknownType;
    u32 m_VBVDelay = 0;  // 16 bits
  };
  struct CSequenceHeader {
    bool m_Present = false;
    u32 m_HorizontalSize = 0, m_VerticalSize = 0;  // with a sequence extension's bits 12-13
    u32 m_AspectNumerator = 0, m_AspectDenominator = 0;
    u32 m_FrameRateNumerator = 0, m_FrameRateDenominator = 0;
    u64 m_BitRate = 0;  // bits per second
    u32 m_VBVBufferSize = 0;  // with the extension's bits 10-17
    bool m_ConstrainedParameters = false;
    bool m_IntraMatrixLoaded = false;
    bool m_NonIntraMatrixLoaded = false;
  };
  enum : u32 { eProfileHigh, eProfileSpatial, eProfileSNR, eProfileMain, eProfileSimple, eProfileEscaped,
               eProfileReserved, eProfileUnknown };
  enum : u32 { eLevelHigh, eLevelHigh1440, eLevelMain, eLevelLow, eLevelEscaped, eLevelReserved, eLevelUnknown };
  enum : u32 { eChroma420, eChroma422, eChroma444, eChromaReserved, eChromaUnknown };
  struct CSequenceExtension {
    bool m_Present = false;
    u32 m_Profile = eProfileUnknown;
    u32 m_Level = eLevelUnknown;
    bool m_ProgressiveSequence = false;
    u32 m_ChromaFormat = eChromaUnknown;
    u8 m_HorizontalSizeExtension = 0, m_VerticalSizeExtension = 0;  // 2 bits each
    u32 m_BitRateExtension = 0;  // 12 bits
    u8 m_VBVBufferSizeExtension = 0;
    bool m_LowDelay = false;
    u8 m_FrameRateExtensionN = 0;  // 2 bits
    u8 m_FrameRateExtensionD = 0;  // 5 bits
  };
  enum : u32 { eVideoComponent, eVideoPAL, eVideoNTSC, eVideoSECAM, eVideoMAC, eVideoUnspecified, eVideoReserved,
               eVideoUnknown };
  struct CSequenceDisplayExtension {
    bool m_Present = false;
    u32 m_VideoFormat = eVideoUnknown;
    bool m_ColourDescription = false;
    u8 m_ColourPrimaries = 0, m_TransferCharacteristics = 0, m_MatrixCoefficients = 0;
    u32 m_DisplayHorizontalSize = 0, m_DisplayVerticalSize = 0;  // 14 bits each
  };
  struct CQuantMatrixExtension {
    bool m_Present = false;
    bool m_IntraMatrixLoaded = false, m_NonIntraMatrixLoaded = false;
    bool m_ChromaIntraMatrixLoaded = false, m_ChromaNonIntraMatrixLoaded = false;
  };
  struct CPictureCodingExtension {
    bool m_Present = false;
    u8 m_FCode[2][2] = {{0, 0}, {0, 0}};  // [forward, backward][horizontal, vertical]
    u8 m_IntraDCPrecision = 0;            // bits, 8 to 11
    u8 m_PictureStructure = 0;            // 1 top field, 2 bottom field, 3 frame, 0 reserved
    bool m_TopFieldFirst = false, m_FramePredFrameDCT = false, m_ConcealmentMotionVectors = false;
    bool m_QScaleType = false, m_IntraVLCFormat = false, m_AlternateScan = false, m_RepeatFirstField = false;
    bool m_Chroma420Type = false, m_ProgressiveFrame = false, m_CompositeDisplay = false;
    bool m_VAxis = false;
    u8 m_FieldSequence = 0;  // 3 bits
    bool m_SubCarrier = false;
    u8 m_BurstAmplitude = 0;  // 7 bits
    u8 m_SubCarrierPhase = 0;
  };

  // Every record at its default; registers with the log router.
  CMpegAnalyser();
  ~CMpegAnalyser();
  CMpegAnalyser(const CMpegAnalyser&) = delete;
  CMpegAnalyser& operator=(const CMpegAnalyser&) = delete;

  // Every record back to its default.
  void Erase() const;
  // Reads the headers of one sample up to its first slice. True when they
  // read well (also for fewer than 4 bytes, which leave the defaults); each
  // given out-record then gets a copy of the record of its type. False for
  // an invalid start code, an unknown header or extension, headers that
  // are not contiguous, or a header that runs past the end of the data
  // (nothing is read beyond size); the out-records are then left alone.
  bool Analyse(const u8* data, u32 size, CGroupOfPictures* gop = nullptr, CPictureHeader* picture = nullptr,
               CSequenceHeader* sequence = nullptr, CSequenceExtension* sequenceExt = nullptr,
               CSequenceDisplayExtension* displayExt = nullptr, CQuantMatrixExtension* quantExt = nullptr,
               CPictureCodingExtension* codingExt = nullptr) const;

  static const char* PictureTypeText(u32 type);

 private:
  bool Run(const u8* data, u32 size) const;

  mutable CGroupOfPictures m_GroupOfPictures;
  mutable CPictureHeader m_PictureHeader;
  mutable CSequenceHeader m_SequenceHeader;
  mutable CSequenceExtension m_SequenceExtension;
  mutable CSequenceDisplayExtension m_SequenceDisplayExtension;
  mutable CQuantMatrixExtension m_QuantMatrixExtension;
  mutable CPictureCodingExtension m_PictureCodingExtension;
};
