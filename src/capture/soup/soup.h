// The Soup layer's model of the local capture and playout hardware, and the
// presets built on it.
//
// Registry. Back-ends (APIs) register once at the first SOUP_INIT: each API
// owns channels (one ingest or playout path), each channel owns inputs
// (signal selectors, or outputs of a playout channel) and profiles (formats).
// Channels, inputs and profiles carry SUIDs computed from their kinds and
// names, so the same hardware gets the same ids on every start, whatever the
// order in which boards are found. The registry is never rebuilt or freed.
//
// Presets. Ingest and playout presets live in two lists under the root and
// are stored whole in two preference files. Tracks name hardware only by
// SUID; the ids are looked up again whenever a stream is built or a preset is
// edited.
//
// Every record is a heap node of an intrusive list (MEM_LLD): next and
// previous links first, lists appended at their end. Names are length-
// prefixed in 100-byte fields: at most 99 characters.
//
// Main thread, all of it. The records never change after start-up, so a
// back-end thread may read fields it copied at open time.
#pragma once

#include <cstddef>

#include "core/base/base.h"

// ---- Ids -------------------------------------------------------------------------

// A 64-bit id as two words, low word first (also its stored order). 0 means
// none. Written "high << 32 | low" below.
struct SUID {
  u32 lo;
  u32 hi;
  friend constexpr bool operator==(SUID a, SUID b) { return a.lo == b.lo && a.hi == b.hi; }
};
constexpr u64 SUID_VALUE(SUID id) { return (u64(id.hi) << 32) | id.lo; }
constexpr SUID SUID_MAKE(u64 value) { return SUID{u32(value), u32(value >> 32)}; }
constexpr bool SUID_IS_NONE(SUID id) { return id.lo == 0 && id.hi == 0; }

// Size of a name field: a length byte and at most 99 characters.
constexpr u32 SOUP_NAME_SIZE = 100;
constexpr u8 SOUP_NAME_MAX = 99;

// ---- Registry records ----------------------------------------------------------

// API kinds: the dispatch key copied into every channel of the API.
enum : u32 {
  SOUP_API_SIMULATION = 1,
  SOUP_API_FWDV = 2,
  SOUP_API_COREAUDIO = 3,
  SOUP_API_AVC = 5,
  SOUP_API_QTSG = 6,
  SOUP_API_KONA = 7,
  SOUP_API_GENERATOR = 10,
  SOUP_API_QTVO = 12,  // registers no API record
  SOUP_API_TCREADERS = 13,
  SOUP_API_PIPELINE = 14,
  SOUP_API_DECKLINK = 15,
};
using SOUP_API_KIND = u32;

// Channel kinds, shared with the track kinds of the presets (which add 0 off,
// 4 VBI and 5 marker, served by no channel).
enum : u32 {
  SOUP_KIND_OFF = 0,
  SOUP_KIND_TIMECODE = 1,
  SOUP_KIND_VIDEO = 2,
  SOUP_KIND_AUDIO = 3,
  SOUP_KIND_VBI = 4,
  SOUP_KIND_MARKER = 5,
  SOUP_KIND_PLAYOUT = 6,
};

// Channel directions.
enum : u32 { SOUP_DIRECTION_INGEST = 1, SOUP_DIRECTION_PLAYOUT = 2 };

// Channel flags (no other bit is read).
enum : u32 {
  SOUP_CHANNEL_SETTINGS = 0x04,          // the per-track compression settings apply
  SOUP_CHANNEL_PROFILE_OPTIONAL = 0x20,  // a missing profile is drawn dimmed
};

// Audio sample formats of audio profiles.
constexpr u32 SOUP_AUDIO_TWOS = FOURCC("twos");  // big-endian signed integer
constexpr u32 SOUP_AUDIO_SOWT = FOURCC("sowt");  // little-endian signed integer
constexpr u32 SOUP_AUDIO_FL32 = FOURCC("fl32");  // big-endian float
constexpr u32 SOUP_AUDIO_FL32_LE = FOURCC("23lf");  // 'fl32' byte-reversed: little-endian float

struct _SOUP_CHANNEL_;

// One format of a channel. A back-end may allocate a larger record and keep
// its own fields behind these. A profile named "-" is a separator row: no
// other field is set and its id is 0, so it is never found.
struct _SOUP_CHANNEL_PROFILE_ {
  _SOUP_CHANNEL_PROFILE_* next;
  _SOUP_CHANNEL_PROFILE_* previous;
  u8 name[SOUP_NAME_SIZE];
  u32 kind;      // the owning channel's kind
  SUID id;
  u32 timebase;  // DEF_TIMEBASE_ID; 0 the global setting
  // One of three layouts, by kind.
  union {
    struct {  // video (kinds 2 and 6 with picture)
      u16 width, height;
      u16 colorSpace;   // ZK_GDI_COLORSPACE: 7 RGB+A, 10 YUV8, 12 YUV10
      u16 pixelFormat;  // ZK_GDI_PIXELFORMAT
      u32 frameBufferFormat;  // the card's own codes
      u32 videoFormat;
      u8 progressive;         // 0 interlaced
    } video;
    struct {  // audio (kind 3, and kind 6 for audio outputs)
      u16 channels, bits;
      f32 sampleRate;  // Hz
      u32 sampleFormat;  // SOUP_AUDIO_*
    } audio;
    struct {  // timecode (kind 1)
      u32 timebase;  // the timebase id the profile stands for
    } timecode;
  };
};

// One selectable input of a channel (an output, for a playout channel).
struct _SOUP_CHANNEL_INPUT_ {
  _SOUP_CHANNEL_INPUT_* next;
  _SOUP_CHANNEL_INPUT_* previous;
  u8 name[SOUP_NAME_SIZE];
  SUID id;
  u32 inputCode;  // the back-end's own selector ('sdi ', 'hdmi', a number)
};

// One ingest or playout path.
struct _SOUP_CHANNEL_ {
  _SOUP_CHANNEL_* next;
  _SOUP_CHANNEL_* previous;
  u32 kind;       // SOUP_KIND_TIMECODE / VIDEO / AUDIO / PLAYOUT
  u32 direction;  // SOUP_DIRECTION_*
  u32 flags;      // SOUP_CHANNEL_*
  u8 name[SOUP_NAME_SIZE];
  SUID id;
  u32 apiKind;    // the owning API's kind, copied by _SOUP_APIS_INIT
  _SOUP_CHANNEL_PROFILE_* profiles;
  _SOUP_CHANNEL_INPUT_* inputs;
};

// One back-end.
struct _SOUP_API_ {
  _SOUP_API_* next;
  _SOUP_API_* previous;
  SOUP_API_KIND kind;
  u8 name[SOUP_NAME_SIZE];
  _SOUP_CHANNEL_* channels;
};

// ---- Stored records ------------------------------------------------------------------
// Preference files hold these in the host's byte order, exactly as laid out
// here (offsets checked below).

// One track of a preset (14,164 bytes).
struct _SOUP_TRACK_CONFIG_ {
  u32 kind;  // SOUP_KIND_*, 0 off
  u8 reserved1[132];
  SUID channel;
  SUID input;
  SUID profile;
  u8 reserved2[4000];
  u16 settingsLength;  // 0: "as source"
  u8 settings[9996];   // the track's compression (or back-end) settings
  u8 reserved3[6];
};
static_assert(sizeof(_SOUP_TRACK_CONFIG_) == 14164);
static_assert(offsetof(_SOUP_TRACK_CONFIG_, channel) == 136 && offsetof(_SOUP_TRACK_CONFIG_, input) == 144 &&
              offsetof(_SOUP_TRACK_CONFIG_, profile) == 152 && offsetof(_SOUP_TRACK_CONFIG_, settingsLength) == 4160 &&
              offsetof(_SOUP_TRACK_CONFIG_, settings) == 4162);

constexpr u32 SOUP_PRESET_MAX_TRACKS = 32;

// Preset flags (the others belong to the streams and sessions that read them).
enum : u32 {
  SOUP_PRESET_PLAYOUT = 0x0001,       // clear in ingest presets
  SOUP_PRESET_AUDIO_PAIRS = 0x0004,   // ingest: two channels per audio track
  SOUP_PRESET_AUDIO_SINGLE = 0x0008,  // ingest: one channel per audio track
  SOUP_PRESET_AUDIO_EIGHT = 0x0200,   // ingest: eight channels per audio track
};

// A preset. In memory a node of one of the root's preset lists; on disk
// SOUP_PRESET_STORED_SIZE bytes: `storedLinks` (offset 0 of the stored
// record) through the last track. The list links of this 64-bit host do not
// fit the 8 bytes the stored form keeps for them, so they live in front of
// the stored image; the 8 stored bytes are written as zeros and never read.
struct _SOUP_PRESET_ {
  _SOUP_PRESET_* next;
  _SOUP_PRESET_* previous;
  u8 storedLinks[8];  // stored offset 0
  u8 name[SOUP_NAME_SIZE];
  SUID id;             // low word from _SOUP_GETUID, high word 0
  u32 flags;           // SOUP_PRESET_*
  u32 bufferCount;     // ingest: capture buffers per track; playout: play-buffer frames; 0 means 25
  u32 fileFormat;      // ingest: 0, 0xFF000000 (wrapper set) or 0xFC000000
  u32 videoEssence;    // ingest: 0, 0x1000, 0x2000, 0x3000
  u32 audioEssence;    // ingest: 0, 0x800
  u32 audioFormat;     // ingest: output sample size, byte order and rate bits
  f32 masterGain;      // ingest; 0 is shown and stored as 100.0 by the editor
  u32 timebase;        // 0 in stored presets; a session's copy takes the stream's
  u8 reserved1[28];
  u32 preRecordFrames;  // ingest
  u8 reserved2[3996];
  u16 trackCount;       // 0 to 32; a stored count above 32 is read as 32
  u16 reserved3;
  _SOUP_TRACK_CONFIG_ tracks[SOUP_PRESET_MAX_TRACKS];
};

constexpr u32 SOUP_PRESET_STORED_SIZE = 457428;
constexpr std::size_t SOUP_PRESET_IMAGE = offsetof(_SOUP_PRESET_, storedLinks);
// The stored offset of a field of _SOUP_PRESET_.
#define SOUP_PRESET_STORED_OFFSET(field) (offsetof(_SOUP_PRESET_, field) - SOUP_PRESET_IMAGE)
static_assert(SOUP_PRESET_STORED_OFFSET(name) == 8 && SOUP_PRESET_STORED_OFFSET(id) == 108 &&
              SOUP_PRESET_STORED_OFFSET(flags) == 116 && SOUP_PRESET_STORED_OFFSET(bufferCount) == 120 &&
              SOUP_PRESET_STORED_OFFSET(fileFormat) == 124 && SOUP_PRESET_STORED_OFFSET(videoEssence) == 128 &&
              SOUP_PRESET_STORED_OFFSET(audioEssence) == 132 && SOUP_PRESET_STORED_OFFSET(audioFormat) == 136 && SOUP_PRESET_STORED_OFFSET(masterGain) == 140 &&
              SOUP_PRESET_STORED_OFFSET(timebase) == 144 && SOUP_PRESET_STORED_OFFSET(preRecordFrames) == 176 &&
              SOUP_PRESET_STORED_OFFSET(trackCount) == 4176 && SOUP_PRESET_STORED_OFFSET(tracks) == 4180);
static_assert(SOUP_PRESET_STORED_OFFSET(tracks) + sizeof(_SOUP_TRACK_CONFIG_) * SOUP_PRESET_MAX_TRACKS ==
              SOUP_PRESET_STORED_SIZE);

// The first byte of a preset's stored image.
inline u8* SOUP_PRESET_IMAGE_OF(_SOUP_PRESET_* p) { return reinterpret_cast<u8*>(p) + SOUP_PRESET_IMAGE; }
inline const u8* SOUP_PRESET_IMAGE_OF(const _SOUP_PRESET_* p) {
  return reinterpret_cast<const u8*>(p) + SOUP_PRESET_IMAGE;
}

// Settings flags of SOUP_PREFS.
enum : u32 {
  SOUP_PREFS_IDLE_INGEST = 0x01,   // keep an idle ingest stream
  SOUP_PREFS_IDLE_PLAYOUT = 0x02,  // keep an idle playout stream
  SOUP_PREFS_STREAM_PLAYOUT = 0x04,  // streaming also on playout
  SOUP_PREFS_TRACE = 0x10,         // trace every Soup command
};

// Back-end disable mask bits of SOUP_PREFS (0x20 and 0x40 are read by nothing).
enum : u16 {
  SOUP_DISABLE_QTSG = 0x01,
  SOUP_DISABLE_FWDV = 0x02,
  SOUP_DISABLE_COREAUDIO = 0x04,
  SOUP_DISABLE_KONA = 0x08,
  SOUP_DISABLE_AVC = 0x10,
  SOUP_DISABLE_QTVO = 0x80,
  SOUP_DISABLE_DECKLINK = 0x100,
};

// The Soup device settings (4,348 bytes), stored at the start of a Soup
// device's setup record.
struct SOUP_PREFS {
  u32 flags;  // SOUP_PREFS_*
  SUID ingestPreset;   // the selected presets' ids
  SUID playoutPreset;
  u8 backupVolume[256];  // length-prefixed, at most 63 characters
  u16 streamingPort;     // 0 off
  u16 conversionLength;
  u8 conversion[4000];   // movie conversion settings
  u8 konaDriver[64];     // length-prefixed kernel-driver name, at most 63 characters
  u32 disableMask;       // SOUP_DISABLE_*; only its low 16 bits are examined
};
static_assert(sizeof(SOUP_PREFS) == 4348);
static_assert(offsetof(SOUP_PREFS, ingestPreset) == 4 && offsetof(SOUP_PREFS, playoutPreset) == 12 &&
              offsetof(SOUP_PREFS, backupVolume) == 20 && offsetof(SOUP_PREFS, streamingPort) == 276 &&
              offsetof(SOUP_PREFS, conversionLength) == 278 && offsetof(SOUP_PREFS, conversion) == 280 &&
              offsetof(SOUP_PREFS, konaDriver) == 4280 && offsetof(SOUP_PREFS, disableMask) == 4344);

// ---- The root -----------------------------------------------------------------------

struct _SOUP_ROOT_ {
  _SOUP_API_* apis;  // in registration order
  _SOUP_PRESET_* ingestPresets;   // in stored order
  _SOUP_PRESET_* playoutPresets;
  u8 presetsChanged;  // the next idle pass stores both lists
  u8 presetsEmptied;  // SOUP_LIST_*: a delete emptied that list; its file goes at the next save
};

enum : u8 { SOUP_LIST_INGEST = 1, SOUP_LIST_PLAYOUT = 2 };

// Null until the first SOUP_INIT; never freed.
extern _SOUP_ROOT_* gSOUP;

// The preference keys of the two preset lists.
extern const u8 kSOUP_INGEST_PRESETS_KEY[];
extern const u8 kSOUP_PLAYOUT_PRESETS_KEY[];

// ---- Start --------------------------------------------------------------------------

// Starts the Soup layer once: allocates the root, registers the back-ends
// with the settings (null: the defaults of SOUP_PREFS_INIT), reads both
// preset files and corrects old ingest tracks in memory. 1 when ready (also
// on every later call, which does nothing); 0 when the root cannot be made.
u8 SOUP_INIT(const SOUP_PREFS* settings);

// Fills the defaults into a zeroed settings block: the KONA kernel-driver
// name and back-ends QuickTime Capture and AV/C off (mask |= 0x71).
void SOUP_PREFS_INIT(SOUP_PREFS* settings);

// ---- Registry --------------------------------------------------------------------------

// Registers the back-ends in their fixed order, skipping those whose bit is
// set in the low 16 bits of the settings' disable mask, then copies every
// API's kind into its channels. Results of the back-ends are not examined.
// Returns 1.
u8 _SOUP_APIS_INIT(const SOUP_PREFS* settings);

// Channel: low word 0, high word kind + direction + the byte sum of the name
// (the back-end sets the three first).
void _SOUP_CHANNEL_SET_SUID(_SOUP_CHANNEL_* channel);
// Input and profile: low word the channel's high word, high word the byte sum
// of the record's name (the channel's id must exist). A "-" profile gets 0.
void _SOUP_INPUT_SET_SUID(const _SOUP_CHANNEL_* channel, _SOUP_CHANNEL_INPUT_* input);
void _SOUP_PROFILE_SET_SUID(const _SOUP_CHANNEL_* channel, _SOUP_CHANNEL_PROFILE_* profile);

// Copies a name into a 100-byte field, cut at 99 characters (before any id is
// computed from it, so every start computes the same id). Null gives "".
void _SOUP_SET_NAME(u8* field, const u8* name);

// Registration helpers for the back-ends. Each appends a zero-filled record of
// `size` bytes (at least the common part; a back-end keeps its own fields
// behind it) and returns it, or null when it cannot be allocated.
// An API at the end of the root's list.
_SOUP_API_* _SOUP_API_ADD(SOUP_API_KIND kind, const u8* name, u32 size = sizeof(_SOUP_API_));
// A channel of the API, named, with its id.
_SOUP_CHANNEL_* _SOUP_CHANNEL_ADD(_SOUP_API_* api, u32 kind, u32 direction, u32 flags, const u8* name,
                                  u32 size = sizeof(_SOUP_CHANNEL_));
// An input of the channel, named, with its id.
_SOUP_CHANNEL_INPUT_* _SOUP_INPUT_ADD(_SOUP_CHANNEL_* channel, const u8* name, u32 inputCode,
                                      u32 size = sizeof(_SOUP_CHANNEL_INPUT_));
// A profile of the channel with the channel's kind, named, with its id ("-"
// makes a separator row: no kind, id 0). A
// back-end that fills format fields and names the profile by
// _SOUP_APIS_MAKE_PROFILE_STRING calls _SOUP_PROFILE_SET_SUID afterwards.
_SOUP_CHANNEL_PROFILE_* _SOUP_PROFILE_ADD(_SOUP_CHANNEL_* channel, const u8* name,
                                          u32 size = sizeof(_SOUP_CHANNEL_PROFILE_));

// The first record that matches, walking the APIs in registration order and
// their channels in order: a channel whose id equals a non-zero channel id
// and whose kind is `channelKind`; else, per channel, the first input whose id
// equals a non-zero input id; else the first profile whose id equals a
// non-zero profile id. Callers set one of the three ids. Null when nothing
// matches or there is no registry.
void* _SOUP_FIND(u32 channelLo, u32 channelHi, u32 inputLo, u32 inputHi, u32 profileLo, u32 profileHi,
                 u32 channelKind);
// Typed forms of one id each.
_SOUP_CHANNEL_* _SOUP_FIND_CHANNEL(SUID id, u32 kind);
_SOUP_CHANNEL_INPUT_* _SOUP_FIND_INPUT(SUID id);
_SOUP_CHANNEL_PROFILE_* _SOUP_FIND_PROFILE(SUID id);

// Writes the profile's display name for kind 1 (timecode: the name of the
// timebase of its layout word, when known), 2 (video: "1920x1080i - YUV8 @
// 25 fps (PAL)") or 3 (audio: "24-bit Integer, 8 Channels, 48000 Hz"); any
// other kind leaves the name as it is.
void _SOUP_APIS_MAKE_PROFILE_STRING(_SOUP_CHANNEL_PROFILE_* profile, u32 kind);

// Appends the eleven timecode profiles (timebase ids 0 to 10) to a timecode
// channel; one that cannot be allocated is skipped.
void _SOUP_APIS_ADD_TC_PROFIMES(_SOUP_CHANNEL_* channel);

// The registry is built once; a rescan does nothing. Returns 1.
u8 _SOUP_APIS_SCAN_HARDWARE();

// A fresh id from the framework's counter as the low word, high word 0.
SUID _SOUP_GETUID();

// ---- Presets ----------------------------------------------------------------------------

// Stores both preset lists, each whole in list order under its key. A list
// that a delete emptied removes its file; a list that was empty from the
// start leaves its file alone (it may be one that could not be read). Clears
// presetsChanged unless memory for a list's block ran short.
void _SOUP_SAVE();

// The first preset of the ingest (else playout) list whose id equals the
// id, or, when index is not 0, the preset at that 1-based position if no
// earlier preset matched; null otherwise.
_SOUP_PRESET_* _SOUP_PRESET_FIND(u32 idLo, u32 idHi, u8 ingest, u16 index);

// Preset operations of the editors. Each change sets presetsChanged.
// A new preset with the defaults at the end of its list, or null.
_SOUP_PRESET_* _SOUP_PRESET_NEW(u8 ingest);
// A copy at the end of the list that holds the preset: every stored byte from
// the name on, a new id and " Copy" appended to the name within 99
// characters. Null when the preset is in no list or memory is short.
_SOUP_PRESET_* _SOUP_PRESET_DUPLICATE(const _SOUP_PRESET_* preset);
// Unlinks the preset from the list that holds it and frees it; a preset in
// no list is left alone.
void _SOUP_PRESET_DELETE(_SOUP_PRESET_* preset);

// Track rules (flag SOUP_PRESET_PLAYOUT tells the two kinds of preset apart).
// Appends a zero-filled track: ingest: video while the preset has none, else
// audio; playout: a playout output. Null when the preset holds 32 tracks.
_SOUP_TRACK_CONFIG_* _SOUP_PRESET_TRACK_ADD(_SOUP_PRESET_* preset);
// Another non-zero kind clears the track's ids and settings length; "off"
// keeps them.
void _SOUP_PRESET_TRACK_SET_KIND(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, u32 kind);
// Another channel clears the input and profile ids (playout: and the settings
// length); the same channel keeps them.
void _SOUP_PRESET_TRACK_SET_CHANNEL(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID channel);
// Sets the input or profile; in an ingest preset also on every track of the
// preset that uses the same channel.
void _SOUP_PRESET_TRACK_SET_INPUT(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID input);
void _SOUP_PRESET_TRACK_SET_PROFILE(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID profile);
