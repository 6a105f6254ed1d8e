// The sound converter: turns a stream of audio in one sample format into
// another, over FFmpeg's libavcodec (compressed formats and the PCM
// layouts) and libswresample (rates, channel counts, sample sizes).
//
// A converter is opened from two sound-component records (what comes in,
// what should go out), told its compression channels and codec parameters,
// asked for the buffer sizes that suit a wanted input size, begun, and then
// given one input buffer after another. Output that does not fit the
// caller's buffer is kept and handed out first on the next call, so nothing
// is lost when a compressed input expands more than was foreseen.
//
// Formats (four-character codes of the records):
//   'NONE'  PCM: 8 bits offset binary, 16, 24 or 32 bits big-endian signed
//   'twos'  PCM, signed, big-endian (8 bits signed)
//   'sowt'  PCM, signed, little-endian (8 bits signed)
//   'raw '  PCM, 8 bits offset binary
//   'ulaw'  mu-law, 'alaw' A-law: one byte a sample
//   'ima4'  IMA ADPCM in 34-byte packets of 64 samples a channel
//   'aac '  AAC-LC, each packet behind a 7-byte ADTS header, so a byte
//           stream of it can be cut anywhere
// The record's sample size of a compressed format is the size its stream
// is counted in (see SNDCONV_CONVERT).
//
// Threads: any thread may open, use and close a converter, one thread at a
// time for each converter; the caller serialises. The compressor list is
// constant.
#pragma once

#include "core/base/base.h"

// A sound-component record, 28 bytes as the converter's callers store it.
#pragma pack(push, 1)
struct SNDCONV_COMPONENT {
  u32 flags;
  OSTYPE format;
  u16 channels;
  u16 sampleSize;   // bits
  u32 sampleRate;   // 16.16 fixed point, low 32 bits (96 kHz is 0x77000000)
  u32 sampleCount;  // 0
  u32 buffer;       // 0: a 32-bit slot kept for the layout
  u32 reserved;
};
#pragma pack(pop)
static_assert(sizeof(SNDCONV_COMPONENT) == 28);

// Results: 0, or one of these.
enum : i32 {
  SNDCONV_ERR_PARAM = -50,        // null pointer, call out of order, bad parameter bytes
  SNDCONV_ERR_MEMORY = -108,      // an allocation failed
  SNDCONV_ERR_BAD_FORMAT = -206,  // a format, sample size, rate or channel count it cannot handle
  SNDCONV_ERR_BUFFER = -207,      // the input asked for is shorter than one frame of the codec
  SNDCONV_ERR_UNKNOWN_INFO = -231,
  SNDCONV_ERR_CODEC = -232,       // the codec refused the data
};

// Information selectors.
enum : u32 {
  SNDCONV_INFO_CHANNELS = FOURCC("cpct"),  // u16: channels the output carries
  SNDCONV_INFO_PARAMS = FOURCC("evaw"),    // codec parameters (below)
  SNDCONV_INFO_PARAMS_WAVE = FOURCC("wave"),  // the same selector in the other byte order
  SNDCONV_INFO_OPTIONS = FOURCC("optd"),   // u32: 1 when an options dialog exists (never)
};

// Codec parameters in this converter's own form: up to 12 items of eight
// bytes, a big-endian four-character key and a big-endian u32 value. Known
// key: 'brat', the bit rate in bits a second (AAC). Unknown keys are
// ignored. At most 100 bytes.
constexpr u32 SNDCONV_PARAMS_MAX = 100;
constexpr u32 SNDCONV_PARAM_BIT_RATE = FOURCC("brat");

struct SNDCONV;

// Opens a converter from in to out. 0 and *converter, or an error and null.
// Refused: a format not in the table, PCM sizes other than 8, 16, 24 and 32
// ('raw ' only 8), channels outside 1 to 8 (AAC: 1 to 6 or 8), a rate of 0,
// or an AAC rate it has no index for.
i32 SNDCONV_OPEN(const SNDCONV_COMPONENT* in, const SNDCONV_COMPONENT* out, SNDCONV** converter);
// Frees the converter and clears the handle; 0 (also for a null handle).
i32 SNDCONV_CLOSE(SNDCONV** converter);

// Before SNDCONV_BEGIN: 'cpct' takes a u16 channel count (1 to 8) that
// replaces the output record's; 'evaw' takes parameter bytes. Unknown
// selectors answer -231, bad values -50, a call after the beginning -50.
i32 SNDCONV_SET_INFO(SNDCONV* converter, u32 selector, const void* data, u32 size);
// Writes at most capacity bytes of the information into out and its whole
// length into *size: 'evaw' the parameters in force (none, size 0, for
// codecs without any), 'cpct' a u16, 'optd' a u32 0.
i32 SNDCONV_GET_INFO(SNDCONV* converter, u32 selector, void* out, u32 capacity, u32* size);

// The sizes for an input of about inputBytes: the input frames and input
// bytes of one buffer (at most inputBytes, whole codec packets and whole
// sample frames), and the output bytes one such buffer needs at most
// (compressed input: for streams of at least 12 kbit/s a channel; any extra
// waits in the converter). -207 when inputBytes is shorter than one codec
// frame (the sizes then describe that one frame).
i32 SNDCONV_GET_BUFFER_SIZES(SNDCONV* converter, u32 inputBytes, u32* inputFrames, u32* inputBytesOut,
                             u32* outputBytes);
// Opens the codecs with the information given; 0 or an error (the
// converter then stays unbegun).
i32 SNDCONV_BEGIN(SNDCONV* converter);
// Converts frames x channels x (sample size / 8) bytes of the input record's
// format (for a compressed format that many bytes of its stream; packets
// may straddle calls). Writes at most outputCapacity bytes: the output held
// back before, then this call's; *outputFrames gets the sample frames they
// hold (compressed output: the frames encoded in this call), *outputBytes
// their size. 0, -50 before the beginning, -232 when the codec refused the
// data (what it had made before is kept).
i32 SNDCONV_CONVERT(SNDCONV* converter, const void* input, u32 frames, void* output, u32 outputCapacity,
                    u32* outputFrames, u32* outputBytes);

// The compressors the converter offers, for codec lists: the format, the
// component flags, a name of at most 33 characters and a line of text.
enum : u32 {
  SNDCONV_CAN_8BIT = 1u << 0,
  SNDCONV_CAN_16BIT = 1u << 2,
  SNDCONV_CAN_STEREO = 1u << 3,
  SNDCONV_CAN_RATES = 1u << 17,
  SNDCONV_NOT_REAL_TIME = 1u << 23,
};
struct SNDCONV_COMPRESSOR {
  OSTYPE format;
  u32 flags;
  const char* name;
  const char* info;
};
// The table and its length.
const SNDCONV_COMPRESSOR* SNDCONV_COMPRESSORS(u16* count);
// 1 when the format is uncompressed PCM ('NONE', 'twos', 'sowt', 'raw ').
u8 SNDCONV_IS_UNCOMPRESSED(OSTYPE format);
// The record's rate in Hz (0x77000000 is 96000).
u32 SNDCONV_RATE_HZ(u32 rate);
