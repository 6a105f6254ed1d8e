// The video card kit: a simulated KONA card kit with the calls the card
// control layer and its worker make, and no more. Boards come from a kit
// setting, verticals from a real-time field clock or, in tests, from a
// stepper advanced field by field. Every output takes one frame per frame
// from its AutoCirculate ring and records it (also as a text frame log);
// every input delivers no signal or a generated picture with running
// timecode, a 48 kHz tone with the NTSC cadence and caption bytes.
//
// Every call may be made from any thread.
//
// Kit settings (environment, read when the kit first starts and by
// KONA_SIM_RESET):
//   ZK_KONA_BOARDS     board IDs in hex, comma separated; unset: one
//                      board 0x10196500 (two frame stores); empty: none
//   ZK_KONA_DRIVER     the driver version "major.minor.bug" (default 6.5.0)
//   ZK_KONA_FRAME_LOG  a folder: every output writes its frame log there,
//                      every capture a line for each frame it drops
//   ZK_KONA_CLOCK      "stepper" starts on the stepper (default real time)
//   ZK_KONA_INPUT      a video format number: the first board's input 1
//                      carries that signal (default: no signal)
//
// Numbers of the kit:
//   video formats (number: lines, rate, scan, standard code)
//     1 1080i 25, 2 1080i 29.97, 3 1080p 24, 4 720p 59.94, 5 720p 60,
//     17 720p 50, 21 720p 25, 22 720p 23.98, 32 525i 29.97, 33 625i 25,
//     34 525p 23.98, 35 525p 29.97; standard codes 1 525, 2 625, 3 720p,
//     4 1080i, 5 1080p
//   frame rates 1 60, 2 59.94, 3 30, 4 29.97, 5 25, 6 24, 7 23.98, 8 50
//   frame-buffer formats 0 10-bit 4:2:2, 1 8-bit 4:2:2 (Cb Y Cr Y),
//     2 3 4 6 12 13 20 32-bit RGB, 9 11 compressed (8-bit 4:2:2 size),
//     any other 8-bit 4:2:2
//   geometry 6: 525 lines with 22 VBI lines ahead, 7: 625 lines likewise
//   29.97 audio cadence 1602, 1601, 1602, 1601, 1602; 59.94: 801, 801,
//     800, 801, 801
//   registers: 24 audio source (bit 26 XLR), kRegAudioControl 25 (bit
//     0x4000 loopback), kRegInputStatus 26 (bits 0-2 / 8-10 rate of input
//     1 / 2, bits 4-6 / 12-14 standard code), kRegAudioDetect 27
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/base.h"

// --- Numbers ---------------------------------------------------------------------------------
enum : u32 { NTV2_STANDARD_1080 = 0, NTV2_STANDARD_720 = 1, NTV2_STANDARD_525 = 2, NTV2_STANDARD_625 = 3,
             NTV2_STANDARD_INVALID = 0xFF };
enum : u32 { NTV2_FRAMERATE_UNKNOWN = 0 };
enum : u32 { NTV2_MODE_OUTPUT = 0, NTV2_MODE_INPUT = 1 };
enum : u32 { NTV2_AUDIO_48K = 48000 };
enum : u32 { NTV2_GEOMETRY_525_TALL = 6, NTV2_GEOMETRY_625_TALL = 7 };
enum : u32 { kRegAudioSource = 24, kRegAudioControl = 25, kRegInputStatus = 26, kRegAudioDetect = 27 };
// AutoCirculate states.
enum : u32 { NTV2_AUTOCIRCULATE_DISABLED = 0, NTV2_AUTOCIRCULATE_INIT = 1, NTV2_AUTOCIRCULATE_RUNNING = 5 };
// Crosspoints: 0 playout frame store 1, 1 playout frame store 2, 2 capture
// frame store 1, 3 capture frame store 2.
enum : u32 { NTV2CROSSPOINT_CHANNEL1 = 0, NTV2CROSSPOINT_CHANNEL2 = 1, NTV2CROSSPOINT_INPUT1 = 2,
             NTV2CROSSPOINT_INPUT2 = 3 };
// Board IDs.
enum : u32 { BOARD_ID_KONA2 = 0x10174700, BOARD_ID_KONALS = 0x10183400, BOARD_ID_KONALH = 0x10184500,
             BOARD_ID_KONA3 = 0x10196500 };

struct NumVersion {
  u8 majorRev;
  u8 minorAndBugRev;  // minor in the high nibble, bug fix in the low nibble
  u8 stage;
  u8 nonRelRev;
};

struct NTV2FormatDescriptor {
  u32 numLines;
  u32 numPixels;
  u32 linePitch;  // 32-bit words per line
  u32 firstActiveLine;
};

// Free functions of the kit's format tables.
u32 GetNTV2StandardFromVideoFormat(u32 videoFormat);
u32 GetNTV2FrameRateFromVideoFormat(u32 videoFormat);
NTV2FormatDescriptor GetFormatDescriptor(u32 standard, u32 frameBufferFormat, bool tall, bool is2K, bool wide);
u32 GetVideoWriteSize(u32 videoFormat, u32 frameBufferFormat, bool tall, bool wide);
u32 GetAudioSamplesPerFrame(u32 frameRate, u32 audioRate, u32 cadenceFrame, bool smpte372);
double GetFrameTime(u32 frameRate);  // milliseconds
// Sleeps; on the stepper it returns at once.
void SleepMs(u32 ms);

// --- Timecode object ---------------------------------------------------------------------
// RP188 registers: [0] control (1 = valid), [1] bits 0-31, [2] bits 32-63 of
// the 64-bit SMPTE 12M code word.
struct RP188_STRUCT {
  u32 DBB;
  u32 Low;
  u32 High;
};
// Timecode formats: 1 24, 2 25, 3 30, 4 29.97 drop-frame, 6 60.
class CRP188 {
 public:
  explicit CRP188(u32 timecodeFormat = 2) : format_(timecodeFormat) {}
  void SetRP188(u32 hours, u32 minutes, u32 seconds, u32 frames, u32 timecodeFormat);
  void SetRP188(const RP188_STRUCT& registers, u32 timecodeFormat);
  void GetRP188Reg(RP188_STRUCT& out) const { out = reg_; }
  u32 GetRP188Hrs() const;
  u32 GetRP188Mins() const;
  u32 GetRP188Secs() const;
  u32 GetRP188Frms() const;

 private:
  u32 format_;
  RP188_STRUCT reg_{0, 0, 0};
};

// VITC on one 8-bit 4:2:2 line (720 pixels): 90 bits of 7.5 luma samples
// from luma sample 40, bit 1 at luma 0xC0, 0 at 0x10; 9 groups of the sync
// pair 1 0 and eight bits, the last eight the x^8+1 check. The field mark is
// bit 27 (525) or bit 59 (625).
class CNTV2_VITC {
 public:
  void SetFrameBufferFormat(u32 fbf) { fbf_ = fbf; }
  void SetStandard(u32 standard) { standard_ = standard; }
  bool EncodeLine(u8* line, const RP188_STRUCT& rp188, u32 fieldID) const;
  bool DecodeLine(const u8* line, RP188_STRUCT* out, u32* fieldID = nullptr) const;

 private:
  u32 fbf_ = 1;
  u32 standard_ = NTV2_STANDARD_525;
};

// Line-21 captions on one 8-bit 4:2:2 line (720 pixels): seven cycles of
// clock run-in, the start bits 0 0 1 and two bytes least significant bit
// first, at 32 bits a line (26.8125 samples a bit) from luma sample 10; 1 at
// luma 0x7E, 0 at 0x10.
class CNTV2Line21Captioner {
 public:
  static bool EncodeLine(u8* line, u8 byte1, u8 byte2);
  static bool DecodeLine(const u8* line, u8* byte1, u8* byte2);
};

// 8-bit 4:2:2 luma helpers the coders share.
constexpr u32 KONA_LINE_PIXELS = 720;
constexpr u32 KONA_LINE_BYTES = 1440;

// --- Board scan ----------------------------------------------------------------------------
struct OurBoardInfo {
  u32 boardType;
  u32 boardNumber;
  u32 boardID;
};
class CNTV2BoardScan {
 public:
  CNTV2BoardScan(bool scanAll, u32 boardTypeMask);
  u32 GetNumBoards() const { return u32(list_.size()); }
  const std::vector<OurBoardInfo>& GetBoardInfoList() const { return list_; }

 private:
  std::vector<OurBoardInfo> list_;
};
constexpr u32 BOARDTYPE_KONA = 8;

// --- AutoCirculate records ---------------------------------------------------------------
struct AUTOCIRCULATE_STATUS_STRUCT {
  u32 channelSpec;
  u32 state;
  i32 startFrame;
  i32 endFrame;
  i32 activeFrame;
  u64 rdtscStartTime;  // 100-ns units of the kit clock
  u32 framesProcessed;
  u32 framesDropped;
  u32 bufferLevel;
};

struct AUTOCIRCULATE_TRANSFER_STRUCT {
  u32 channelSpec;
  u32* videoBuffer;
  u32 videoBufferSize;
  u32 videoDmaOffset;
  u32* audioBuffer;
  u32 audioBufferSize;
  u32 audioStartSample;
  u32 audioNumChannels;
  u32 frameRepeatCount;
  RP188_STRUCT rp188;
  i32 desiredFrame;
  u32 frameBufferFormat;
};

struct AUTOCIRCULATE_TRANSFER_STATUS_STRUCT {
  u32 state;
  i32 transferFrame;  // -1 none
  u32 bufferLevel;
  u32 framesProcessed;
  u32 framesDropped;
  u64 frameStamp;  // 100-ns units: the vertical of the frame
  RP188_STRUCT frameRP188;
  u32 audioBufferSize;  // captured audio bytes
};

// --- Card object -----------------------------------------------------------------------------
struct KonaCardImpl;
class CNTV2Card {
 public:
  CNTV2Card(u32 boardIndex, bool displayError, u32 boardType, const char* host);
  ~CNTV2Card();
  CNTV2Card(const CNTV2Card&) = delete;
  CNTV2Card& operator=(const CNTV2Card&) = delete;

  bool IsOpen() const;
  u32 GetBoardID() const;
  bool GetDriverVersion(NumVersion& out) const;
  bool SetEveryFrameTaskMode(u32 mode);
  bool AcquireStreamForApplication(u32 appCode, i32 pid);
  bool ReleaseStreamForApplication(u32 appCode, i32 pid);

  bool SetVideoHOffset(i32 offset);
  bool SetVideoVOffset(i32 offset);
  bool SetChannel2Disable(bool disable);
  bool SetPCIAccessFrame(u32 channel, u32 frame, bool wait);
  bool SetMode(u32 channel, u32 mode, bool retail = true);
  bool SetReferenceSource(u32 source, bool retail);
  bool SetVideoFormat(u32 videoFormat, bool retail);
  bool GetVideoFormat(u32& out) const;
  bool SetFrameBufferFormat(u32 channel, u32 fbf, bool retail);
  bool SetAudioAVSyncEnable(bool enable);
  bool SetFrameBufferMode(u32 channel, u32 mode);
  bool SetK2SDI1OutStandard(u32 standard);
  bool SetK2SDI2OutStandard(u32 standard);
  bool SetFrameGeometry(u32 geometry, bool retail);
  bool SetAudioRate(u32 rate);
  bool SetNumberAudioChannels(u32 count);
  bool GetNumberAudioChannels(u32& out) const;
  bool SetAudioLoopBack(bool on);
  bool SetRegisterWritemode(u32 mode);
  bool SetOutputFrame(u32 channel, u32 frame);
  bool SetInputFrame(u32 channel, u32 frame);
  bool ReadRegister(u32 reg, u32* value, u32 mask = 0xFFFFFFFF, u32 shift = 0) const;
  bool WriteRegister(u32 reg, u32 value, u32 mask = 0xFFFFFFFF, u32 shift = 0);
  bool ReadAudioDetect(u32* value) const;
  bool SetAudioInputSelect(u32 source);
  bool SetRP188Mode(u32 channel, u32 mode);
  bool SetRP188Source(u32 channel, u32 source);
  bool SetRP188Data(u32 channel, u32 frame, const RP188_STRUCT& registers);

  // Crosspoints (selection values as the control layer names them).
  bool SetXptFrameBuffer1InputSelect(u32 v);
  bool SetXptFrameBuffer2InputSelect(u32 v);
  bool SetXptCSC1VidInputSelect(u32 v);
  bool SetXptCSC2VidInputSelect(u32 v);
  bool SetXptCompressionModInputSelect(u32 v);
  bool SetXptConversionModInputSelect(u32 v);
  bool SetXptSDIOut1InputSelect(u32 v);
  bool SetXptSDIOut2InputSelect(u32 v);
  bool SetConversionMode(u32 mode);
  bool SetUpConvertMode(u32 mode);
  bool SetDownConvertMode(u32 mode);

  bool GetAutoCirculate(u32 crosspoint, AUTOCIRCULATE_STATUS_STRUCT* out);
  bool InitAutoCirculate(u32 crosspoint, i32 startFrame, i32 endFrame, bool withAudio = false, bool withRP188 = false,
                         bool f1 = false, bool f2 = false, bool f3 = false, bool f4 = false, bool f5 = false);
  bool StartAutoCirculate(u32 crosspoint);
  bool StopAutoCirculate(u32 crosspoint);
  bool TransferWithAutoCirculate(AUTOCIRCULATE_TRANSFER_STRUCT* transfer,
                                 AUTOCIRCULATE_TRANSFER_STATUS_STRUCT* status);

  // Waits: each returns at the next field vertical of the clock (false
  // when the input has no signal).
  bool WaitForVerticalInterrupt();
  bool WaitForInput1Vertical();
  bool WaitForInput2Vertical();
  // Returns at the start of the next frame (field 0).
  bool WaitForInput1FieldID(u32 field);
  bool WaitForInput2FieldID(u32 field);

 private:
  KonaCardImpl* impl_;
};

// --- Test and set-up side of the kit --------------------------------------------------------
struct KONA_SIM_BOARD {
  u32 boardID;
};

struct KONA_SIM_CONFIG {
  std::vector<KONA_SIM_BOARD> boards;
  NumVersion driver{6, 0x50, 0, 0};
  std::string frameLogFolder;  // empty: no file log
  u32 keepFrames = 0;          // output records that keep their picture and audio bytes
  u32 inputFormat = 0;         // the first board's input 1 carries this video format (0: no signal)
  // Each output frame's bytes are kept with its slot and hashed for its
  // records. Off (benchmarks): only the lines the records decode (VITC and
  // captions) are kept, the hash is 0, and an input looped from the output
  // shows only those lines.
  bool framePictures = true;
};

// Starts over from the kit settings (environment); every board state,
// claim, ring and record is dropped. Card objects must all be deleted.
void KONA_SIM_RESET();
// Starts over from the given configuration.
void KONA_SIM_CONFIGURE(const KONA_SIM_CONFIG& config);

// Clock: the real-time field clock, or the stepper (time stands still
// until stepped). Kit time is in 100-ns units.
void KONA_SIM_USE_STEPPER(bool on);
u64 KONA_SIM_NOW();
// The kit's tick counter (60 a second) on its own clock.
u32 KONA_SIM_TICKS();
// Advances the stepper to the next field vertical of the video format and
// waits until every card object is parked in a wait again (at most a few
// real seconds). 1 when all parked.
u8 KONA_SIM_STEP_FIELD(u32 videoFormat);
// Repeats KONA_SIM_STEP_FIELD.
u8 KONA_SIM_STEP_FIELDS(u32 count, u32 videoFormat);
// Waits until every card object is parked in a wait (stepper).
u8 KONA_SIM_SETTLE();
// Number of card objects alive.
u32 KONA_SIM_CARD_OBJECTS();

struct KONA_SIM_INPUT {
  u8 signal = 0;
  u32 videoFormat = 1;
  u32 startFrames = 0;    // the first timecode, in frames of the timecode rate
  u32 toneHz = 1000;
  u8 captions[4] = {0, 0, 0, 0};  // field-1 pair, field-2 pair (8-bit as sent)
  u8 captionsValid = 0;           // bit 0 field 1, bit 1 field 2
  u8 loopFromOutput = 0;          // 1 or 2: the input shows what that frame store plays
  u32 audioDetect = 0xFF;         // audio-detect register while the signal is there
};
// Sets input 1 or 2 of a board.
void KONA_SIM_SET_INPUT(u32 boardIndex, u32 input, const KONA_SIM_INPUT& input_);
// Faults: the next captured frame's stamp is late by `hundredNs`; the running
// timecode jumps by `frames`.
void KONA_SIM_INJECT_INTERVAL_JUMP(u32 boardIndex, u32 input, u64 hundredNs);
void KONA_SIM_INJECT_TIMECODE_JUMP(u32 boardIndex, u32 input, i32 frames);

// What one output vertical showed.
struct KONA_SIM_OUTPUT_RECORD {
  u64 vertical;       // frame number of the kit clock in the output's format
  u32 frame;          // ring frame shown (repeated one when dropped)
  u8 dropped;         // the ring was empty: the last frame repeats
  RP188_STRUCT rp188;
  u32 audioSamples;   // per channel
  std::string vitc1;  // "HH:MM:SS:FF" decoded from the field-1 line, or "-"
  std::string vitc2;
  u8 captions[4];
  u8 captionsValid;
  u64 hash;           // KONA_SIM_HASH of the card frame
  std::vector<u8> picture;  // kept for the first keepFrames records
  std::vector<u8> audio;
};
std::vector<KONA_SIM_OUTPUT_RECORD> KONA_SIM_OUTPUT_RECORDS(u32 boardIndex, u32 channel);
// The picture hash of the records: 64-bit FNV-1a over four interleaved lanes
// of 64-bit words, the lanes folded together, then the tail bytes.
u64 KONA_SIM_HASH(const u8* data, size_t size);
// The frame log line of a record, as written to the log file:
//   VERTICAL frame=N[ dropped] rp188=CONTROL:LOW:HIGH audio=SAMPLES
//   vitc1=HH:MM:SS:FF|- vitc2=HH:MM:SS:FF|- cc=F1F1/F2F2:VALID hash=HASH
// (hex for the RP188 words, caption bytes and hash).
std::string KONA_SIM_RECORD_LINE(const KONA_SIM_OUTPUT_RECORD& r);

// The board's state as the card object set it.
struct KONA_SIM_BOARD_STATE {
  u32 claimApp = 0;
  i32 claimPid = 0;
  u32 claims = 0;           // successful acquires so far
  u32 everyFrameMode = 0;
  u32 reference = 0;
  i32 hOffset = 0, vOffset = 0;
  u32 mode[3] = {0, 0, 0};  // per channel
  u32 xptFrameBuffer[3] = {0, 0, 0};
  u32 xptCSC[3] = {0, 0, 0};
  u32 xptCompression = 0, xptConversion = 0;
  u32 xptSDIOut[3] = {0, 0, 0};
  u32 conversionMode = 0xFFFFFFFF, upConvertMode = 0, downConvertMode = 0;
  u32 sdiOutStandard[3] = {0, 0, 0};
  u32 geometry = 0;
  u32 audioLoopBack = 0;
  u32 audioSource = 0;
  u32 registers[32] = {};
  u32 rp188Written[3] = {0, 0, 0};  // low word of the last SetRP188Data
  u32 autoCirculateInits[4] = {0, 0, 0, 0};
  u32 autoCirculateStarts[4] = {0, 0, 0, 0};
};
KONA_SIM_BOARD_STATE KONA_SIM_GET_BOARD(u32 boardIndex);
// Makes the next calls of the named kind fail on the board: "init",
// "start", "status", "transfer" (count calls fail, then they work again).
void KONA_SIM_FAIL_NEXT(u32 boardIndex, const char* call, u32 count);
