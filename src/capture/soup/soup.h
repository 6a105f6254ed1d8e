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

struct _SOUP_PLAYER_;
struct _SOUP_STREAM_;

struct _SOUP_ROOT_ {
  _SOUP_API_* apis;  // in registration order
  _SOUP_PLAYER_* players;  // in creation order
  _SOUP_STREAM_* streams;  // of all players
  u32 idleHook;            // "Soup"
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

// ==== Players, streams and play buffers ===============================================
//
// A player is one Soup device of the media-player layer. While it plays or
// records it runs one stream (ingest or playout) built from a preset: one
// stream channel per track, each served by its back-end. A playout back-end
// pulls the frame to show from a channel once per output frame on its own
// thread; a capture back-end pushes its samples into the channel's routing
// socket. Play buffers hold decoded frames ahead of the playout position.
//
// Locks, outermost first: the back-end's own (the KONA boards'), the
// player's, the play buffers' (gSOUP_PLAY_BUFFER_CS). Code holding the play
// buffers' lock never takes a player's lock.

#include "core/def/def.h"
#include "core/mempool/mempool.h"
#include "core/time/time.h"
#include "media/dff/dff.h"
#include "media/meta/meta.h"
#include "media/qtgdi/qtgdi.h"
#include "routing/audiomap/audiomap.h"
#include "routing/gvr/gvr.h"

struct _ZKASYNC_;
struct _SOUP_PLAYER_;
struct _SOUP_STREAM_;
struct _SOUP_STREAM_CHANNEL_;
struct _SOUP_PLAY_BUFFER_;
struct SOUP_FRAME_SLOT;
struct SOUP_FRAME_REQUEST;

// Slot states (bit set).
enum : u32 {
  SOUP_SLOT_READING = 0x1,
  SOUP_SLOT_SOURCE = 0x2,
  SOUP_SLOT_AT_TRANSCODER = 0x4,
  SOUP_SLOT_ANSWERED = 0x8,
  SOUP_SLOT_FAILED = 0x80,
  SOUP_SLOT_PICTURE = 0x100,
};

// Play-buffer flags (the preset's flags word).
enum : u32 {
  SOUP_PB_KEEP_AUDIO = 0x1000,  // the frame's own audio while still or at the end
  SOUP_PB_RAW = 0x4000,         // frames as read, without decoding
};

// A drawing callback of a drawn play buffer (main thread, inside the
// surface's drawing lock).
using SOUP_DRAW_PROC = void (*)(_SOUP_PLAY_BUFFER_* buffer, SOUP_FRAME_SLOT* slot, ZKGDI* gdi, const Rect* rect,
                                uintptr_t reference);

// A memory object with the base and size of what it holds.
struct SOUP_BUFFER_REF {
  MEM_OBJ* object;
  void* base;
  u32 size;
};

struct SOUP_FRAME_SLOT {
  u32 state;  // SOUP_SLOT_*
  _SOUP_PLAY_BUFFER_* owner;
  u64 frame;
  u32 repeat;  // further requests for which this frame stays current
  u32 repeatReload;
  u32 index;
  u8 ready;     // picture and source present, not failed (set by the idle pass)
  u8 reusable;  // may take another frame number
  MEDIA_FRAME_METADATA metadata;
  u16 audioLevels[16];
  uintptr_t drawReference;
  SOUP_DRAW_PROC drawProc;
  SOUP_BUFFER_REF native;  // the sample as read, or nothing
  _DEF_DATADESCRIPTION_ description;  // of the native sample
  SOUP_BUFFER_REF picture;
  SOUP_BUFFER_REF audio;  // room: the description's audio bytes per frame + 100
};

struct _SOUP_PLAY_BUFFER_ {
  SOUP_FRAME_SLOT* slots;
  u32 flags;  // SOUP_PB_* and the rest of the preset's flags
  u16 count;
  u32 countdown;      // frames left of the far-cue countdown
  u32 abortDeadline;  // ticks
  u32 retryDeadline;  // ticks; 0 none
  SOUP_FRAME_SLOT* current;
  SOUP_FRAME_SLOT* next;
  // The decoder's pending request.
  u32 requestSample;
  u32 requestObject;
  u32 requestTranscoder;
  SOUP_FRAME_SLOT spare;
  u8 requestPending, requestMetadataOnly, inIdle;
  SOUP_FRAME_SLOT* pendingRead;
  u8 dropNextRead, aborted, reselect, seekPending, atEnd;
  u64 seekTarget;
  u16 decoderCount;  // frames at the transcoder
  u16 slotsWithoutData, slotsWithoutPicture;
  GVR_SOCKET* writeSocket;   // "Framebuffer Transcoder Input"
  GVR_SOCKET* decodeSocket;  // "Framebuffer Transcoder Out"
  _DEF_DATADESCRIPTION_ description;  // the output format
  ZK_QT_GDI* surface;                 // drawn buffers, made on the first fill by drawing
  u32 transcoder;                     // the video transcoder's id, 0 none
  DFF_FILE* file;
  u64 firstFrame, endFrame, loopStart, loopEnd;  // end exclusive
  f32 speed;
  u16 playMode;
  SOUP_BUFFER_REF silence;
  SOUP_BUFFER_REF fallback;  // retained: the black frame shown for a read that failed with -50
  u32 readErrors, underruns;
  u64* wanted;
  ZK_AUDIO_MAPPER* mapper;
  MEM_OBJ_POOL_REC* pool;
  u32 cookie;  // the buffer as the transcoder's reference
  u8 made;     // created and not yet disposed
};

extern ZK_CRITSECT gSOUP_PLAY_BUFFER_CS;

// Play modes of a frame request and a session.
enum : u16 { SOUP_PLAY_NORMAL = 0, SOUP_PLAY_LOOP = 1, SOUP_PLAY_SYNC = 2, SOUP_PLAY_LOOP_RANGE = 3 };

struct SOUP_FRAME_REQUEST {
  f32 speed;
  u64 cueTarget;
  u16 cue;
  u16 playMode;
  u64 frame;
  MEDIA_TIMECODE_SAMPLE timecode;
  MEDIA_FRAME_METADATA metadata;
  const _DEF_DATADESCRIPTION_* description;
  void* video;
  u32 videoSize;
  void* audio;
  u32 audioSize;
  u8 atEnd, still, noSession, syncEnd, reselected;
  u16 audioLevels[16];
};

// Transport states of a player.
enum : u32 {
  SOUP_STATE_IDLE = 0,
  SOUP_STATE_PLAYING = 1,
  SOUP_STATE_RECORDING = 2,
  SOUP_STATE_READY = 3,
  SOUP_STATE_STILL = 4,
  SOUP_STATE_SHUTTLE = 5,
};

// What the opener of a session gives (copied into the session).
struct SOUP_SESSION_PARAMS {
  u64 playoutPreset;  // id, 0 none
  u64 ingestPreset;
  u64 recordLimit;  // frames, ingest; 0 none
  u64 firstFrame;   // playout
  u64 endFrame;     // playout; 0 the file's length
  u64 loopStart, loopEnd;  // playout; both 0 the whole clip
  u32 callerWord;   // not read here
  u16 playMode;     // SOUP_PLAY_NORMAL, _LOOP, _SYNC
  u16 updateInterval;  // seconds, ingest ('upds'); 0 none
  u32 preRecord;    // frames, ingest; 0 the preset's
  ZKT firstTimecode;  // ingest; 0 none
  u16 presetIndex;  // 1-based; 0 choose by id
  char url[502];    // object URL; empty: the file location argument
};
static_assert(offsetof(SOUP_SESSION_PARAMS, recordLimit) == 16 && offsetof(SOUP_SESSION_PARAMS, preRecord) == 64 &&
              offsetof(SOUP_SESSION_PARAMS, presetIndex) == 76 && offsetof(SOUP_SESSION_PARAMS, url) == 78);

// One stream channel of an ingest session's recording: samples whose frame
// number is below the start frame are not stored; at most `limit` are
// (0 none).
struct SOUP_TRACK_ENTRY {
  _SOUP_STREAM_CHANNEL_* channel;  // null ends the table
  u64 startFrame;
  u64 limit;
  u64 written;
};

// A recording or playing clip of a player. The fields here are the ones the
// player, its streams and its idle read; the sessions add theirs.
struct _SOUP_PLAYER_SESSION_ {
  _SOUP_PLAYER_SESSION_* next;
  _SOUP_PLAYER_SESSION_* previous;
  u8 ingest;
  u8 closing;     // being closed: its play buffer drains
  u8 fileClosed;  // its file was handed to DFF_CLOSE
  u8 reselect;    // taken by the next frame request
  u8 cuePending;
  u16 cueFlag;
  u16 playMode;
  u64 cueTarget;
  u64 position;        // playout: the frame last served
  u64 recordedFrames;  // ingest
  MEDIA_TIMECODE_SAMPLE timecode;
  u32 timebase;
  DFF_FILE* file;
  u32 reference;  // the owner's
  _SOUP_PLAY_BUFFER_ playBuffer;
  // The sessions' own (session.cpp).
  _SOUP_PLAYER_* player;
  u32 cookie;  // the session as its files' owner word; 0 once freed
  u8 mainOpen, backupOpen, mainFailed, backupFailed, openedFromBackup;
  DFF_FILE* backupFile;  // ingest
  ZK_FSPEC mainLocation;
  u32 fileFlags;  // playout: the open flags of its file
  SOUP_SESSION_PARAMS params;
  _SOUP_PRESET_* preset;  // the session's own copy; its timebase is the session's
  // Ingest (session.cpp).
  SOUP_TRACK_ENTRY tracks[SOUP_PRESET_MAX_TRACKS];
  u8 preRecordWait;     // samples fill the files' pre-record area and are not counted
  u8 timebaseWritten, timecodeViaStart, captionsToFile, captionDescriptionMade;
  u8 mainLive, backupLive;  // created and not yet reported closed
  u8 announced;             // owner message 2 was sent
  // Owner message 2 waits, once the files are open, for the ingest stream's
  // capture to deliver a frame (bounded by the deadline, in ticks).
  u8 captureWait;
  u32 captureMark;
  u32 captureDeadline;
  u64 preRecordCounted;
  u64 recordLimit;     // frames; 0xFFFFFFFF none
  u64 recordEndFrame;  // the limit a record stop replaced
  _ZKASYNC_* recordStopDelay;
  _DEF_DATADESCRIPTION_ captionDescription;
};

// The owner callback: (player, session, message, sub-kind, pointer, value,
// owner reference, session reference). Main thread only.
using SOUP_CALLBACK = void (*)(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u32 message, u32 subKind,
                               const void* pointer, i32 value, u32 reference, u32 sessionReference);

enum : u32 {
  SOUP_MESSAGE_STATUS = 1,
  SOUP_MESSAGE_INGEST_OPENED = 2,
  SOUP_MESSAGE_PLAYOUT_OPENED = 3,
  SOUP_MESSAGE_OPEN_FAILED = 4,
  SOUP_MESSAGE_INGEST_CLOSED = 5,
  SOUP_MESSAGE_CLIP_CLOSED = 6,
  SOUP_MESSAGE_COMMAND_DONE = 7,
  SOUP_MESSAGE_FROM_MAIN = 8,
  SOUP_MESSAGE_FROM_BACKUP = 9,
};
// Sub-kinds of the status message.
enum : u32 { SOUP_STATUS_POSITION = 1, SOUP_STATUS_TIMECODE = 2, SOUP_STATUS_STATE = 3, SOUP_STATUS_AT_END = 6,
             SOUP_STATUS_DROPPING = 7 };

struct _SOUP_PLAYER_ {
  _SOUP_PLAYER_* next;
  _SOUP_PLAYER_* previous;
  SOUP_PREFS settings;
  volatile u32 state;  // SOUP_STATE_*
  u32 reportedState;
  volatile f32 speed;  // percent: 100 plays, 0 stands still
  u8 atEnd;
  _SOUP_PLAYER_SESSION_* sessions;
  _SOUP_PLAYER_SESSION_* current;
  ZK_CRITSECT lock;
  _SOUP_STREAM_* ingestStream;
  _SOUP_STREAM_* playoutStream;
  SOUP_CALLBACK callback;
  u32 reference;
  u64 reportedPosition;
  u8 reportedDropping;
  u8 resetErrors;
  // Preview and streaming.
  u32 previewMonitor, remux, encoder;
  u32 audioMask;
  u32 meters[2];
  GVR_SOCKET* transcoderInput;
  GVR_SOCKET* encoderFeed;
  GVR_SOCKET* playoutSocket;  // "Playout"
  u8 name[64];  // length-prefixed, at most 63 characters
  void* window;
  u8 changed;
  u8 windowRefresh, readAheadBusy, syncMode;
  u16 statePicture;
  u32 meterDeadline, droppingDeadline, fillScale;
  u32 idleIngestDeadline, idlePlayoutDeadline;  // ticks, 0 none
};

struct _SOUP_STREAM_ {
  _SOUP_STREAM_* next;
  _SOUP_STREAM_* previous;
  _SOUP_STREAM_CHANNEL_* channels;
  _SOUP_PRESET_ preset;  // its own copy
  SUID presetId;
  ZK_AUDIO_MAPPER* mapper;  // ingest streams
  u16 audioLevels[16];
};

// The back-end's audio input format of a stream channel.
struct SOUP_AUDIO_INPUT {
  u16 paddingBits;
  u8 littleEndian;
  u16 channels;
  u16 bits;
  f32 sampleRate;
};

struct _SOUP_STREAM_CHANNEL_ {
  _SOUP_STREAM_CHANNEL_* next;
  _SOUP_STREAM_CHANNEL_* previous;
  u8 ingest;
  volatile u8 skipNextAudio;
  u8 firstTrack, proxy, firstAudio, growOnDemand;
  _SOUP_TRACK_CONFIG_* track;  // inside the stream's preset copy
  GVR_SOCKET* producer;
  GVR_SOCKET* storage;
  u32 presetFlags;
  _SOUP_STREAM_* stream;
  _SOUP_PLAYER_* player;
  u32 mediaKind;  // 1 timecode, 2 video, 3 audio (6 playout)
  u32 errors;  // relaxed atomic updates
  u32 errors2;
  u8 captionsSeen, descriptionSent;
  _DEF_DATADESCRIPTION_ description;  // name: the channel's display name
  _DEF_DATADESCRIPTION_ converterDescription;
  u32 bufferSize;  // 0 no pool, 1 variable
  MEM_OBJ_POOL_REC* pool;  // shared with the play buffers over it; the last user frees it
  GVR_SOCKET* converterOutput;
  GVR_SOCKET* converterInput;
  u8 needsConverter;
  u32 timebase;
  MEDIA_TIMECODE_SAMPLE timecodeTemplate;
  SMPTERec lastTimecode;
  u32 audioMask;
  u16 audioChannelCount;
  u32 audioChannels[32];
  u16 indexInKind;
  volatile u16 compensation;
  volatile u8 startPending;
  volatile u32 frameCounter;
  u32 framesSeen;  // ingest: frames the capture delivered (atomic)
  i16 (*compensate)(_SOUP_STREAM_CHANNEL_* channel);  // ingest: frames the samples lag; playout: sync start
  i16 (*normalSync)(_SOUP_STREAM_CHANNEL_* channel);
  void* backend;  // the back-end's channel handle
  SOUP_AUDIO_INPUT audioInput;
  u8 alertShown;  // an alert of this channel reached the main thread; later ones are messages
  u32 cookie;     // the channel as a back-end's 32-bit reference
  _SOUP_PLAY_BUFFER_* defaultFrame;  // playout
  _SOUP_PLAY_BUFFER_* blackFrame;
};

// ---- Players ------------------------------------------------------------------------------

// Flag of SOUP_PLAYER_CREATE: the monitor window (monitor.h).
enum : u8 { SOUP_PLAYER_WINDOW = 8 };
_SOUP_PLAYER_* SOUP_PLAYER_CREATE(u8 flags, SOUP_CALLBACK callback, u32 reference, const SOUP_PREFS* settings,
                                  const u8* name);
// Closes the sessions, disposes both streams and the lock, frees the player
// and clears the handle. 0 for a null handle, else 1.
u8 SOUP_PLAYER_DISPOSE(_SOUP_PLAYER_** player);
void _SOUP_PLAYER_CALLBACK(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u32 message, u32 subKind,
                           const void* pointer, i32 value);
// The idle hook "Soup".
void SOUP_IDLE(u32 refcon);
// How many recordings of all players are on their way to closed: a record
// stop that waits for its tracks, or a recording that holds frames, is no
// longer recording and whose files have not yet reported closed. One still
// recording, or prepared and not yet started, counts not. Main thread only.
u32 SOUP_RECORDINGS_CLOSING();
// ---- Sessions ------------------------------------------------------------------------------

// Opens a clip on the player: 0 playout, 1 ingest (the file location may be
// null when the parameters name an object URL). The new session, or 0 when
// the open cannot even start; it finishes with owner message 3 (playout)
// or 2 (ingest), or 4 (failed; the session is gone).
_SOUP_PLAYER_SESSION_* SOUP_PLAYER_SESSION_OPEN(_SOUP_PLAYER_* player, const ZK_FSPEC* file, u8 ingest,
                                                const SOUP_SESSION_PARAMS* params, u32 reference);
// 0 for a null session, else 1. Without force the close ends with owner
// message 6 (playout) or 5 (ingest). With force (the player's disposal) the
// session is taken off the player at once; its files close without
// reaching it again.
u8 SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u8 force);
void _SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u8 force);
// Loops the range [start, end) of the clip; 1.
u8 SOUP_PLAYER_SESSION_ADD_LOOP(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u64 loopStart, u64 loopEnd,
                                u64 unused);
// Transport commands.
enum : u32 {
  SOUP_CMD_PLAY = 1,
  SOUP_CMD_RECORD = 2,
  SOUP_CMD_RECORD_STOP = 3,
  SOUP_CMD_PRESET_TC = 4,
  SOUP_CMD_STILL = 5,
  SOUP_CMD_UNSELECT = 6,
  SOUP_CMD_CUE_START = 7,
  SOUP_CMD_CUE = 8,
  SOUP_CMD_SHUTTLE = 9,
  SOUP_CMD_STEP = 10,
  SOUP_CMD_END_FRAME = 11,
  SOUP_CMD_RESELECT = 12,
  SOUP_CMD_RECREATE = 13,
};
// 1 when taken (owner message 7 follows two "Async" passes later; none for
// 13), 0 without a session or for the wrong direction.
u8 SOUP_PLAYER_SESSION_CONTROL(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u32 command, f32 value,
                               const void* pointer);
void _SOUP_PLAYER_SESSION_SELECT(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session);
void _SOUP_PLAYER_SESSION_UNSELECT(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session);
u8 _SOUP_PLAYER_SESSION_IS_CURRENT(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session);
_SOUP_PLAYER_SESSION_* _SOUP_PLAYER_SESSION_GET_CURRENT(_SOUP_PLAYER_* player);
u32 _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK(DFF_FILE* file, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5,
                                       i32 status, MEM_OBJ* object, u32 user, const MEDIA_FRAME_METADATA* metadata,
                                       u32 job);
// The recording files' hooks (main and backup).
u32 _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK(DFF_FILE* file, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5,
                                         i32 status, MEM_OBJ* object, u32 user, const MEDIA_FRAME_METADATA* metadata,
                                         u32 job);
u32 _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK_BU(DFF_FILE* file, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5,
                                            i32 status, MEM_OBJ* object, u32 user,
                                            const MEDIA_FRAME_METADATA* metadata, u32 job);
// Fills the track entries from the ingest stream and connects it.
void _SOUP_PLAYER_SESSION_START_RECORDING(_SOUP_PLAYER_SESSION_* session);
// The Soup hook's pass over a player's ingest sessions whose files are open:
// each is announced to its owner (message 2) once its capture runs.
void _SOUP_PLAYER_SESSION_INGEST_IDLE(_SOUP_PLAYER_* player);
// Writes an ingest sample of the storage socket (main thread) into the
// current ingest session's files; the buffer object goes to every write.
void _SOUP_PLAYER_SESSION_STORE(const void* data, u32 size, MEM_OBJ* buffer, _SOUP_STREAM_CHANNEL_* channel,
                                u32 storeKind, const void* time, const MEDIA_FRAME_METADATA* metadata,
                                const _DEF_DATADESCRIPTION_* description);

// ---- Streams ------------------------------------------------------------------------------

_SOUP_STREAM_* _SOUP_STREAM_CREATE(u32 idLo, u32 idHi, u8 ingest, void* window, u16 value, _SOUP_PLAYER_* player);
u8 _SOUP_STREAM_DISPOSE(_SOUP_STREAM_** stream);
u8 _SOUP_STREAM_CONNECT(_SOUP_STREAM_* stream, u8 disconnect);
u8 _SOUP_STREAM_CONNECT_STREAMING(_SOUP_PLAYER_* player, _SOUP_STREAM_* stream, u8 ingest);
u8 _SOUP_STREAM_CREATE_CONVERTER_VIDEO(_SOUP_STREAM_CHANNEL_* channel);
u8 _SOUP_STREAM_STREAMING_CONTROL_HOOK(u32 mask, u32 unused1, u32 unused2, _SOUP_PLAYER_* player);
// A retained capture buffer of `size` bytes (0: the channel's), or null: the
// sample is dropped, reported and counted. Any thread.
MEM_OBJ* _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(_SOUP_STREAM_CHANNEL_* channel, u32 size);
// The frame to show now; 1 when one is delivered. Back-end thread.
u8 _SOUP_STREAM_CHANNEL_GET_FRAME(_SOUP_STREAM_CHANNEL_* channel, SOUP_FRAME_REQUEST* request);
// The stream channel a back-end's 32-bit reference names, or null.
_SOUP_STREAM_CHANNEL_* _SOUP_STREAM_CHANNEL_FROM_COOKIE(u32 cookie);

// Drawing callbacks of the channels' default and black frames.
void _SOUP_DRAW_DEFAULT_FRAME(_SOUP_PLAY_BUFFER_* buffer, SOUP_FRAME_SLOT* slot, ZKGDI* gdi, const Rect* rect,
                              uintptr_t reference);
void _SOUP_DRAW_BLACK_FRAME(_SOUP_PLAY_BUFFER_* buffer, SOUP_FRAME_SLOT* slot, ZKGDI* gdi, const Rect* rect,
                            uintptr_t reference);
void _SOUP_DRAW_DEFAULT_FRAME_TEST(_SOUP_PLAY_BUFFER_* buffer, SOUP_FRAME_SLOT* slot, ZKGDI* gdi, const Rect* rect,
                                   uintptr_t reference);

// ---- Stream channels and their back-ends ----------------------------------------------

u8 _SOUP_APIS_STREAM_CHANNEL_OPEN(_SOUP_STREAM_CHANNEL_* channel, _SOUP_STREAM_* stream, void* context, u16 count);
u8 _SOUP_APIS_STREAM_CHANNEL_CLOSE(_SOUP_STREAM_CHANNEL_* channel, _SOUP_STREAM_* stream);
u8 _SOUP_APIS_STREAM_CHANNEL_CONNECT(_SOUP_STREAM_CHANNEL_* channel, u8 disconnect);
u32 _SOUP_APIS_STREAM_CHANNEL_DESTINATION_SOCKET(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data,
                                                 u32* size, MEM_OBJ* buffer, uintptr_t userWord, const void* time,
                                                 u32 pushWord);
u32 _SOUP_API_INGEST_SOCKET_DEFAULT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                    MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u8 _SOUP_APIS_SETUP(_SOUP_CHANNEL_* channel, _SOUP_TRACK_CONFIG_* track, _SOUP_CHANNEL_PROFILE_* profile);
void _SOUP_STREAM_CHANNEL_SETUP_TIMECODE(_SOUP_CHANNEL_* channel, _SOUP_CHANNEL_PROFILE_* profile,
                                         _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* streamChannel);
void _SOUP_STREAM_CHANNEL_SETUP_AUDIO(_SOUP_CHANNEL_* channel, _SOUP_CHANNEL_PROFILE_* profile,
                                      _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* streamChannel);
u8 _SOUP_STREAM_CHANNEL_HANDLE_VIDEO(_SOUP_STREAM_CHANNEL_* channel, const void* data, u32 size, const void* time,
                                     MEDIA_FRAME_METADATA* metadata, const _DEF_DATADESCRIPTION_* description);
u8 _SOUP_STREAM_CHANNEL_HANDLE_AUDIO(_SOUP_STREAM_CHANNEL_* channel, const void* data, u32 size, const void* time,
                                     u8 dv, MEDIA_FRAME_METADATA* metadata);
u8 _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(_SOUP_STREAM_CHANNEL_* channel, const MEDIA_TIMECODE_SAMPLE* sample,
                                        const void* time);
// Samples of one frame at 23.976, the slowest frame rate, at rate r.
constexpr u32 SOUP_AUDIO_FRAME_SAMPLES(u32 rate) { return u32((u64(rate) * 1001 + 23999) / 24000); }

// The back-end operation set a registered back-end fills (kinds of
// SOUP_API_*); an operation left null answers "Channel not Implemented".
struct SOUP_API_OPS {
  GVR_SOCKET* (*ingestInit)(_SOUP_CHANNEL_* channel, _SOUP_CHANNEL_INPUT_* input, _SOUP_CHANNEL_PROFILE_* profile,
                            _SOUP_TRACK_CONFIG_* track, _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* sc);
  u8 (*ingestExit)(_SOUP_CHANNEL_* channel, _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* sc);
  u8 (*playoutInit)(_SOUP_CHANNEL_* channel, _SOUP_CHANNEL_INPUT_* input, _SOUP_CHANNEL_PROFILE_* profile,
                    _SOUP_TRACK_CONFIG_* track, _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* sc);
  u8 (*playoutExit)(_SOUP_CHANNEL_* channel, _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* sc);
};
// The operations of a back-end kind, or null when the kind has none here.
SOUP_API_OPS* _SOUP_API_OPS_OF(u32 apiKind);

// Capture pools shared between a stream channel and the play buffers over
// it: made with one user; a play buffer made over such a pool is one more;
// the last release disposes and frees it. Other pools are left alone.
MEM_OBJ_POOL_REC* _SOUP_POOL_NEW(u32 freeLimit);
void _SOUP_POOL_RETAIN(MEM_OBJ_POOL_REC* pool);
void _SOUP_POOL_RELEASE(MEM_OBJ_POOL_REC** pool);

// ---- Play buffers -----------------------------------------------------------------------------

// Kind 6 (a playout output) builds the transcoder path.
u8 SOUP_PLAY_BUFFER_CREATE(_SOUP_PLAY_BUFFER_* buffer, MEM_OBJ_POOL_REC* pool, u32 frameSize, u16 count,
                           const _DEF_DATADESCRIPTION_* description, u32 kind, u8 draw, u32 flags,
                           _SOUP_PLAY_BUFFER_* fallback);
u8 SOUP_PLAY_BUFFER_FILL_BY_DFF(_SOUP_PLAY_BUFFER_* buffer, DFF_FILE* file, u64 first, u64 end, u64 loopStart,
                                u64 loopEnd);
u8 SOUP_PLAY_BUFFER_FILL_BY_DRAW(_SOUP_PLAY_BUFFER_* buffer, u64 frame, u8 flags, SOUP_DRAW_PROC proc,
                                 uintptr_t reference);
u8 SOUP_PLAY_BUFFER_IDLE(_SOUP_PLAY_BUFFER_* buffer, u8 draw);
u8 SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(_SOUP_PLAY_BUFFER_* buffer, SOUP_FRAME_REQUEST* request);
void SOUP_PLAY_BUFFER_ABORT(_SOUP_PLAY_BUFFER_* buffer);
u8 SOUP_PLAY_BUFFER_IS_DISPOSEABLE(_SOUP_PLAY_BUFFER_* buffer);
void SOUP_PLAY_BUFFER_DISPOSE(_SOUP_PLAY_BUFFER_* buffer);
void SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(_SOUP_PLAY_BUFFER_* buffer, void* data, u64 size,
                                              const _DEF_DATADESCRIPTION_* description, i32 error, MEM_OBJ* object);
void SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(_SOUP_PLAY_BUFFER_* buffer, const void* data, u64 size, i32 error,
                                              const MEDIA_FRAME_METADATA* metadata);
u32 SOUP_PLAY_BUFFER_MST_WRITE_SOCKET(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                      MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 SOUP_PLAY_BUFFER_MST_DECODE_SOCKET(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                       MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
// The transcoder's feedback: 1 a frame ended without output; 2 and 3 the
// decoder needs the encoded sample with this number (3: its metadata only).
void SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(u32 message, u32 sampleNumber, u32 request, u32 pushWord,
                                              uintptr_t buffer, u32 transcoder);
SOUP_FRAME_SLOT* _SOUP_PLAY_BUFFER_FIND(_SOUP_PLAY_BUFFER_* buffer, u64 frame);
