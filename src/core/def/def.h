// The shared vocabulary of media data: data formats and their base kinds,
// sub-formats, time modes, video standards and file formats, with their
// look-ups; and the media data description that travels with every stream,
// file and routing socket.
//
// Four-character codes are 32-bit values with the first character in the most
// significant byte (FOURCC). Every table is searched linearly from row 0, the
// first matching row wins, and a row of zeros ends it. The tables are constant
// and every call here may be made from any thread.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"

// A length-prefixed name held in a constant table row.
struct DEF_NAME {
  u8 s[64];
  constexpr DEF_NAME() : s{} {}
  constexpr DEF_NAME(const char* t) : s{} {
    u32 n = 0;
    while (t && t[n] && n < 63) { s[n + 1] = u8(t[n]); ++n; }
    s[0] = u8(n);
  }
  constexpr operator const u8*() const { return s; }
};

// ---------------------------------------------------------------------------
// Data formats, base kinds, sub-formats

// Base kinds of data.
enum : OSTYPE {
  DEF_KIND_AUDIO = FOURCC("ears"),
  DEF_KIND_VIDEO = FOURCC("eyes"),
  DEF_KIND_MUXED = FOURCC("muxd"),
  DEF_KIND_LEVELS = FOURCC("modi"),
  DEF_KIND_TEXT = FOURCC("text"),
  DEF_KIND_TIME = FOURCC("time"),
};

struct DEF_DATAFORMAT {
  DEF_NAME name;
  OSTYPE type;
  OSTYPE base;
  u32 levelIdx;  // router level number of the format
};

struct DEF_BASEDATAFORMAT {
  DEF_NAME name;
  OSTYPE base;
};

struct DEF_SUBFORMAT {
  DEF_NAME name;
  OSTYPE format;
  OSTYPE base;
  OSTYPE subFormat;
};

extern const DEF_DATAFORMAT DEF_DATAFORMATS_TABLE[];
extern const DEF_BASEDATAFORMAT DEF_BASEDATAFORMATS_TABLE[];
extern const DEF_SUBFORMAT DEF_SUBFORMATS_TABLE[];

// 1 with the row's base kind and name; 0 when the type is not in the table,
// with base kind 0 and the name "Unknown". Each out may be null.
u8 DEF_DATAFORMATS_TYPE2NAME(OSTYPE type, OSTYPE* base, PSTRING name);
// 1 with the row's level index; 0 with index 0 when the type is unknown.
u8 DEF_DATAFORMATS_TYPE2IDX(OSTYPE type, u32* levelIdx);
// 1 with the row's format, base kind and name; 0 with format 0, base kind 0
// and the name "Unknown". Each out may be null.
u8 DEF_DATAFORMATS_SUBTYPE2NAME(OSTYPE subFormat, OSTYPE* format, OSTYPE* base, PSTRING name);

// ---------------------------------------------------------------------------
// Time modes and video standards

struct DEF_TIMEMODE {
  DEF_NAME name;
  u32 timeMode;
  u16 timebase;     // the framework timebase; 255 = none
  u32 numerator;    // frame rate as numerator / denominator
  u32 denominator;
  u32 frameRate;    // 16.16 fixed point; 0 = none
};

struct DEF_VIDEOSTD {
  DEF_NAME name;
  u32 standard;
  u32 timeMode;
  OSTYPE codec;
  u16 displayWidth, displayHeight;
  u16 codedWidth, codedHeight;
  u16 colourSpace;  // id of the drawing bridge's colour space
  u32 bytesPerFrame;  // 0 = not fixed
};

extern const DEF_TIMEMODE DEF_TIMEMODE_MAPPING_TABLE[];
extern const DEF_VIDEOSTD DEF_VIDEO_STD_MAPPING_TABLE[];

// The time-mode row, or null when the id is not in the table (then nothing is
// written). Each out may be null.
const DEF_TIMEMODE* DEF_DATAFORMATS_TIMEBASE_INFO(u32 timeMode, PSTRING name, u16* timebase, u32* numerator,
                                                  u32* denominator);
// The first video-standard row whose time mode equals a non-zero timeMode or
// whose codec equals a non-zero codec; null when none.
const DEF_VIDEOSTD* DEF_DATAFORMATS_VIDEOSTD_INFO(u32 timeMode, OSTYPE codec);

// Meter value of an audio level. Mode 1 scales: kind 4 a level in dB, kinds 3
// and 5 a linear level (kind 3 in hundredths); the scale spans 60 dB from
// -51 dB (0) to +9 dB (255). Any other mode gives the level truncated (its low
// 16 bits). A NaN or out-of-range level never reaches an integer conversion:
// it is clamped first. dB and the above-0-dB flag are written for kinds 3, 4
// and 5 in mode 1; each out may be null.
u16 DEF_DATAFORMATS_CALCULATE_VU(u32 kind, u32 mode, f32 level, f32* dB, u8* above0dB);

// ---------------------------------------------------------------------------
// File formats

// Wrapped sets (a reference movie with essence files) have codes 0xFF000000
// plus variant bits.
enum : u32 { DEF_FILEFORMAT_WRAPPED = 0xFF000000u };

struct DEF_FILEFORMAT {
  DEF_NAME name;
  u32 code;       // the media-file layer's format code
  OSTYPE type;    // the Mac file type files of the format get
  OSTYPE creator;
  DEF_NAME ext;   // without the dot
};

extern const DEF_FILEFORMAT DEF_FILEFORMATS_TABLE[];

// First rows with the given format code, Mac type, or extension (compared
// ignoring case); null when none.
const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_CODE(u32 code);
const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_TYPE(OSTYPE type);
const DEF_FILEFORMAT* DEF_FILEFORMATS_FIND_EXTENSION(const u8* ext);

// The format code that a file's first bytes show: "LEITCH" gives 'ldv1',
// "FORM" with "AIFF" at 8 gives 'AIFF', "RIFF" with "WAVE" at 8 gives 'WAVE';
// anything else (or fewer bytes) gives '????'.
u32 DEF_FILEFORMATS_DETECT_CONTENT(const u8* head, u32 length);

// The format of an existing file: by its name's extension (2 to 4
// characters), then by its Mac type, then by its first bytes. Returns the
// format code or '????'; name (may be null) receives the row's name, or
// "Known Format" after a content look that matched no row. When the file does
// not open for the content look, '????' is returned and name is not touched.
// A type of 0 or '????' is no type (files never given one report it).
u32 DEF_FILEFORMATS_DETECT(const ZK_FSPEC* spec, PSTRING name);

// Gives the file the format's Mac type and creator and, with
// changeExtension, the spec's name the format's extension (an extension of 2
// to 4 characters is replaced; name and extension each limited to 63
// characters; the file on disk keeps its name). 1, or 0 when the code is not
// in the table.
u8 DEF_FILEFORMATS_CONFORM(u32 code, ZK_FSPEC* spec, u8 changeExtension);

// ---------------------------------------------------------------------------
// The media data description

// Content flags (byte 84).
enum : u32 {
  DEF_DD_VIDEO = 1u << 0,
  DEF_DD_AUDIO_DEFAULT = 1u << 1,
  DEF_DD_AUDIO_TRACK1 = 1u << 2,  // one bit per audio track from here up
  DEF_DD_TIMECODE = 1024,
  DEF_DD_WIDESCREEN = 1u << 29,
  DEF_DD_PROGRESSIVE = 1u << 30,
  DEF_DD_FIELD = 1u << 31,
};
// Media flags (byte 128).
enum : u32 {
  DEF_DD_MEDIA_LOCKED = 1u << 0,
  DEF_DD_MEDIA_IMAGEDESC = 1u << 3,
  DEF_DD_MEDIA_TIMESCALE = 1u << 4,
  DEF_DD_MEDIA_STEREO = 1u << 5,
};

enum : u32 { DEF_DATADESCRIPTION_SIZE = 1276, DEF_DATADESCRIPTION_EXT_SIZE = 1000 };

// The description as it lies in memory and in every stored form of this
// system: host byte order. DEF_DATADESCRIPTION_SWIXEL turns it into the other
// byte order (and back) where it crosses to such a host.
#pragma pack(push, 1)
struct _DEF_DATADESCRIPTION_ {
  u16 size;              // 0: 1276
  u8 reserved2[66];      // 2: carried unchanged
  u32 timeMode;          // 68: 0 = the global setting
  u32 kind;              // 72: a base kind
  u32 format;            // 76: a data format
  u32 subFormat;         // 80: 0 = none
  u32 flags;             // 84: content flags
  ZKD duration;          // 88: days at 92, total frames at 100; a total of 0 = none
  u64 mediaTimeScale;    // 104: in force with DEF_DD_MEDIA_TIMESCALE
  u64 reserved112;       // 112
  u32 maxSampleSize;     // 120: buffer size for one frame or sample, bytes
  u32 audioFormat;       // 124: 'twos', 'sowt', 'NONE', 'fl32', 'dvca' ...
  u32 mediaFlags;        // 128
  u16 channels;          // 132
  u16 bitsPerSample;     // 134
  u32 sampleRate;        // 136: 16.16 fixed point, low 32 bits (96 kHz is 0x77000000)
  u32 samplesPerFrame;   // 140
  u32 audioBytesPerFrame;  // 144
  u16 reserved148;       // 148
  u8 reserved150[102];   // 150: carried unchanged
  u32 codec;             // 252: video codec
  u32 profile;           // 256: set by the capture back-ends
  u32 videoBytesPerFrame;  // 260
  u32 timeScale;         // 264: frame-rate numerator of the time mode
  u16 width;             // 268: pixels
  u16 height;            // 270: lines
  u16 colourSpace;       // 272: id of the drawing bridge's colour space
  u16 extUsed;           // 274: bytes used in ext, at most 1000
  u8 ext[1000];          // 276: opaque codec settings or the image description
};
#pragma pack(pop)
static_assert(sizeof(_DEF_DATADESCRIPTION_) == 1276);

// Sample rates as 16.16 fixed point, low 32 bits.
enum : u32 {
  DEF_RATE_32K = 0x7D000000u,
  DEF_RATE_44K1 = 0xAC440000u,
  DEF_RATE_48K = 0xBB800000u,
  DEF_RATE_96K = 0x77000000u,
};

// The rate in Hz of a 16.16 rate word. Rates of 65536 Hz and up keep only
// their low 32 bits; the words that 88200, 96000, 176400 and 192000 leave
// (0x58880000, 0x77000000, 0xB1100000, 0xEE000000) are taken for those
// rates, since no recording runs at the 22664, 30464, 45328 or 60928 Hz
// they would otherwise read as.
u32 DEF_RATE_HZ(u32 rate);
// The 16.16 rate word of a rate in Hz (its low 32 bits).
inline u32 DEF_RATE_WORD(u32 hz) { return u32(u64(hz) << 16); }

// Sets size, kind, format, sub-format and flags and the DV defaults (colour
// space 6); every other field keeps what the caller put there.
void DEF_DATADESCRIPTION_INIT(_DEF_DATADESCRIPTION_* d, OSTYPE kind, OSTYPE format, OSTYPE subFormat, u32 flags);
// As DEF_DATADESCRIPTION_INIT with colour space 10 for DV, and for 'cvid' /
// 'qtvi' the video part from the video-standard row of the codec.
void DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(_DEF_DATADESCRIPTION_* d, OSTYPE kind, OSTYPE format,
                                             OSTYPE subFormat, OSTYPE codec, u32 flags);
// Completes the audio part from a sample count or a byte count per frame
// (bytes win when not 0); fields at 0 default to 16 bits, 1 channel, 48 kHz.
// Adds flags to the content flags and returns the audio bytes per frame.
u32 DEF_DATADESCRIPTION_CALC_AUDIO_DESC(_DEF_DATADESCRIPTION_* d, u32 flags, u16 samples, u16 bytes);
// Reverses the byte order of the multi-byte fields in place; the same call
// serves both directions.
void DEF_DATADESCRIPTION_SWIXEL(_DEF_DATADESCRIPTION_* d);
// 1 when a description from a file or a peer (after any swap) can be read
// safely: its size field is 1276 and at most 1000 extension bytes are in use.
u8 DEF_DATADESCRIPTION_VALIDATE(const _DEF_DATADESCRIPTION_* d);
// Writes the one-line text form for logs and monitors.
void DEF_DATADESCRIPTION_TOSTRING(const _DEF_DATADESCRIPTION_* d, PSTRING out);

// The colour-space names belong to the media subsystem's drawing bridge,
// which installs its look-up here when it starts: the procedure writes the
// name of a colour-space id and returns 1, or returns 0 for an id it does not
// know. Without one, the text form shows no colour-space name. Any thread.
using DEF_COLOURSPACE_NAME_PROC = u8 (*)(u32 colourSpace, PSTRING name);
void DEF_DATADESCRIPTION_SET_COLOURSPACE_PROC(DEF_COLOURSPACE_NAME_PROC proc);
