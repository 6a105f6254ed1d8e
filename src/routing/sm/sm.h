// The sound module: sound files played on output channels of the sound
// output service (platform/sound).
//
// Output channels (SM_OUT_*) play caller-owned sample buffers one after
// another on an output device and call their completion on the device thread
// when a buffer has been taken. The sound-file readers (SM_INFO and the
// per-kind readers) describe a file in a MEDIA_AUDIO_INFO. Sound players
// (SM_OPEN ... SM_CLOSE) read a file's samples in a ring of read buffers
// ahead of the playing position and chain them on a channel; files the
// module's own readers do not take (kind 5) are played through a movie
// object, reached through SM_SET_MOVIE_PROCS.
//
// Threads: every call that takes a player, SM_INIT, the readers and the
// panels run on the main thread; the SM_OUT_* calls may also be made from a
// channel's completion.
#pragma once

#include <atomic>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/time/time.h"

struct SND_CHANNEL;
struct FT_FILEREF;

// ---------------------------------------------------------------------------
// Sound-file description.
struct MEDIA_AUDIO_INFO {
  u16 channels;
  u16 bits;
  u16 kind;  // 1 AIFF/AIFC, 2 'snd ' resource, 3 WAVE, 4 Sound Designer II, 5 movie
  u16 bytesPerFrame;
  u16 baseNote;
  u32 sampleRate;  // 16.16 Hz
  OSTYPE compression;
  u32 loopStart, loopEnd;  // sample frames
  u32 sampleFrames;        // 0: unusable
  u32 videoFrames;         // duration in frames of the default timebase
  SMPTERec duration;
  u32 dataOffset;  // first sample in the file's data (for 'snd ': in the resource)
  // Our own: a movie-read file's duration in seconds (the frame fields of
  // kind 5 hold 1 frame).
  f64 seconds;
};

enum : u16 { SM_KIND_AIFF = 1, SM_KIND_SND = 2, SM_KIND_WAVE = 3, SM_KIND_SDII = 4, SM_KIND_MOVIE = 5 };

void MEDIA_INIT_AUDIO_INFO(MEDIA_AUDIO_INFO* info);
// Bytes per frame, loop end (when 0), video frames and duration.
void SM_CALC_INFO(MEDIA_AUDIO_INFO* info);

// Picks the reader for the file and fills info: 0, or -1 (module not
// started, no reader, 0 sample frames), or the reader's code. Also the
// module's last error.
i16 SM_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
i16 SM_AIFF_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
i16 SM_WAVE_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
i16 SM_SND_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
i16 SM_SDII_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
i16 SM_QT_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info);
// Parses a 'snd ' resource of size bytes (big-endian, as resources are);
// with samples non-null also where its sample data starts. 0 when the
// resource has no usable sampled-sound header.
u8 SM_SND_snd2INFO(const u8* resource, u32 size, MEDIA_AUDIO_INFO* info, const u8** samples);
// 0 (acceptable) for the file types the module plays, 1 for all others.
u8 SM_SFGET_FILEFILTER(const ZK_FSPEC* file, OSTYPE type);

// ---- resource forks ----
// A file's resource fork: the AppleDouble sidecar "._" + name beside it
// (its entry 2). A resource's bytes, or empty when there is none.
struct SM_RESOURCE_FORK;
SM_RESOURCE_FORK* SM_RSRC_OPEN(const ZK_FSPEC* file);  // null: no readable fork
void SM_RSRC_CLOSE(SM_RESOURCE_FORK** fork);
// The index-th (from 1) resource of a type; 1 and its bytes, or 0.
u8 SM_RSRC_GET_INDEXED(SM_RESOURCE_FORK* fork, OSTYPE type, u16 index, const u8** data, u32* size);
u8 SM_RSRC_GET(SM_RESOURCE_FORK* fork, OSTYPE type, i16 id, const u8** data, u32* size);
// The first 'snd ' resource of a file: a new copy (the caller frees it with
// MEM_DISPOSE_PTR), or its first 100 bytes when partial. Null when none.
u8* SM_SND_GET_RESOURCE(const ZK_FSPEC* file, u8 partial, u32* size);

// ---------------------------------------------------------------------------
// Output channels.
struct SM_OUT_CHANNEL;
using SM_OUT_DONE = void (*)(SM_OUT_CHANNEL* channel, uintptr_t userWord);

struct SM_OUT_CHANNEL {
  SND_CHANNEL* channel;
  // The description of the buffers, as a compressed sound header holds it.
  const void* samplePtr;
  u16 numChannels;
  u32 sampleRate;  // 16.16
  u32 loopStart, loopEnd;
  u8 encode;  // 254: the compressed form
  u8 baseFrequency;
  u32 numFrames;
  OSTYPE format;
  i16 compressionID;  // -1: fixed compression
  u16 packetSize;
  u16 sampleSize;
  SM_OUT_DONE completion;
  uintptr_t userWord;
  std::atomic<u8> queued;
  u8 meteringAvailable;
  std::atomic<u8> busy;
  std::atomic<u32> pitch;  // 16.16, the last set
  u32 route;
};

SM_OUT_CHANNEL* SM_OUT_NEW(u16 outputDevice, i16 outputChannel, i16 channelCount, SM_OUT_DONE completion,
                           uintptr_t userWord);
u8 SM_OUT_SETUP_BY_INFO(SM_OUT_CHANNEL* channel, const MEDIA_AUDIO_INFO* info);
u8 SM_OUT_SETUP_BY_PARAM(SM_OUT_CHANNEL* channel, u32 rate, i16 channels, u16 bits, OSTYPE format);
u8 SM_OUT_PLAY_BUFFER(SM_OUT_CHANNEL* channel, const void* samples, u32 frames);
u8 SM_OUT_STOP(SM_OUT_CHANNEL* channel);
u8 SM_OUT_HOLD(SM_OUT_CHANNEL* channel, u8 on);
u8 SM_OUT_PITCH(SM_OUT_CHANNEL* channel, u32 pitch);
u8 SM_OUT_VOLUME(SM_OUT_CHANNEL* channel, u32 volume);
u8 SM_OUT_GET_VU(SM_OUT_CHANNEL* channel, u8* left, u8* right);
// Commands: 3 quiet, 4 flush, 46 volume (param2), 86 rate multiplier
// (param2, 16.16); true when taken.
u8 SM_OUT_CMD(SM_OUT_CHANNEL* channel, u16 command, u16 param1, u32 param2);
u32 SM_OUT_BYTES2FRAMES(SM_OUT_CHANNEL* channel, u32 bytes);
u8 SM_OUT_KILL(SM_OUT_CHANNEL** channel);

// Output devices: number n ≥ 1 is the n-th device of the sound service.
i16 SM_GET_COMPONENT_OUTPUT_COUNT();
// The n-th device's name (empty when there is none).
void SM_OUTPUT_NAME(i16 n, u8* name);
struct ZK_MENU;
void SM_FILL_OUTPUT_MENU(ZK_MENU* menu);
u32 _SM_GET_OUTPUT_COMPONENT(u16 outputDevice, i16 outputChannel, i16 channelCount, i16* synthesizer, u32* init);

// Frames of the default timebase and sample frames at a 16.16 rate (0 stands
// for 22254.5454 Hz).
u32 SM_VF2AF(u32 rate, u32 videoFrames);
u32 SM_AF2VF(u32 rate, u32 sampleFrames);

// The silence filler: one second of zeros replayed without end on every
// output device.
void _SM_SILENCE_START();
void _SM_SILENCE_STOP();
u32 _SM_SILENCE_COUNT();  // entries running

// ---------------------------------------------------------------------------
// Settings.
#pragma pack(push, 1)
struct SM_SYSTEM_PREFS {
  u8 unused[8];
  u16 buffers;
  u8 repeatOnUnderrun;
  u8 silenceFiller;
  u8 movieForAiffWave;
  u8 asyncReads;
  u8 monitorWindow;
  u8 unused2;
  u16 localSeconds;
  u16 networkSeconds;
};
#pragma pack(pop)
static_assert(sizeof(SM_SYSTEM_PREFS) == 20);
extern SM_SYSTEM_PREFS gSMPREF;

// The sound device's driver settings, in the device's setup record.
#pragma pack(push, 1)
struct SM_CHANNEL_SETUP {
  u16 outputDevice;
  u16 unused;
  u8 capture[264];  // the audio-capture settings for recordings
};
#pragma pack(pop)
static_assert(sizeof(SM_CHANNEL_SETUP) == 268);
u8 SM_CHANNEL_PREFS_INIT(SM_CHANNEL_SETUP* setup);
// The sound device's settings dialog ("Settings:", the channel panel and the
// "Sound System" panel); 1 when confirmed.
u8 SM_CHANNEL_PREFS(SM_CHANNEL_SETUP* setup);
struct PP_DIALOG;
struct ZKWIND;
struct ZKELEMENT;
// Adds the two panels to a settings dialog; 1 when both were added.
u8 SM_CHANNEL_PREFS_APPEND(PP_DIALOG* dialog, const u8* title, SM_CHANNEL_SETUP* setup);
// The panels' hooks (window-hook form; the channel panel's reference is the
// setup).
u32 SM_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t reference);
u32 _SM_CHANNEL_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                      uintptr_t reference);

// ---------------------------------------------------------------------------
// Sound players.
struct SM_PLAYER;
struct SM_READ_BUFFER;
using SM_OWNER_PROC = void (*)(SM_PLAYER* player, u16 event);
using SM_FORMAT_HOOK = u8 (*)(SM_PLAYER* player, u16 message, void* argument);

enum : u16 {
  SM_EV_STARTED = 100,
  SM_EV_STOPPED = 101,
  SM_EV_PAUSED = 102,
  SM_EV_RESUMED = 103,
  SM_EV_CLOSED = 104,
  SM_EV_OPENED = 105,
  SM_EV_RESTARTED = 107,
  SM_EV_END = 109,
};

struct SM_SEGMENT {
  SM_SEGMENT* next;
  SM_SEGMENT* previous;
  u32 frames;
  u32 firstFrame;
  SM_READ_BUFFER* buffer;    // the buffer holding it, or null
};

enum : u32 { SM_BUF_EMPTY = 1, SM_BUF_LOADED = 3, SM_BUF_FAILED = 4 };

struct SM_READ_BUFFER {
  SM_READ_BUFFER* next;
  SM_READ_BUFFER* previous;
  SM_SEGMENT* segment;  // null: free
  std::atomic<u32> state;
  u32 firstFrame;
  u32 capacity;  // bytes
  u32 frames;
  u64 position;
  SM_PLAYER* player;
  u8* data;  // the sample bytes, right behind the record
};

// The movie object that plays kind-5 files: what a movie-backed player asks
// of it. Null procs (the default): kind-5 files open for their information
// only and SM_OPEN refuses to play them.
struct SM_MOVIE_PROCS {
  void* (*open)(const ZK_FSPEC* file, u32 outputComponent);
  void (*dispose)(void* movie);
  // Commands: 1 play (answers playing), 2 stop, 3 rewind, 4 pause (argument
  // 1 pauses, 0 resumes), 5 preroll.
  u8 (*command)(void* movie, u16 command, u32 argument);
  // Properties: 4 rate (16.16), 5 levels, 6 position time, 7 position
  // frames, 12 loop, 13 playing, 17 selection {lower, higher}.
  u8 (*getProperty)(void* movie, u16 id, u32* value);
  u8 (*setProperty)(void* movie, u16 id, const u32* value);
};
void SM_SET_MOVIE_PROCS(const SM_MOVIE_PROCS* procs);
// The procs over the application movie object (QT_MOVIE, options 768): what
// the type-1 device gives SM_SET_MOVIE_PROCS.
const SM_MOVIE_PROCS* SM_QT_MOVIE_PROCS();

struct SM_PLAYER {
  SM_PLAYER* next;
  SM_PLAYER* previous;
  SM_OWNER_PROC owner;
  SM_FORMAT_HOOK hook;
  u8 playing, paused, loadWhole, recording, open;
  std::atomic<u8> endReached, underrun;
  u8 repeatOnUnderrun;
  void* movie;
  SM_OUT_CHANNEL* channel;
  u16 bufferCount;
  SM_READ_BUFFER* buffers;
  std::atomic<SM_READ_BUFFER*> inFlight;
  SM_SEGMENT* segments;
  std::atomic<SM_SEGMENT*> playingSegment;
  std::atomic<SM_SEGMENT*> waitingSegment;
  SM_SEGMENT* selFirst;
  SM_SEGMENT* selLast;
  std::atomic<u32> playedStartFrame;
  u32 totalFrames;
  std::atomic<u32> loopPasses;
  // Where the segment being played started, in the device's frames (the
  // device clock stands for the framework clock here: it is the one the
  // samples follow).
  std::atomic<u64> startDeviceFrame;
  u64 pausedAtDeviceFrame;
  SMPTERec positionTime;
  u32 positionFrames;
  u32 loopMode, loopCount;
  u32 volume;
  u32 selStart, selEnd;  // sample frames, the end exclusive
  MEDIA_AUDIO_INFO info;
  ZK_FSPEC file;
  FT_FILEREF* data;
  uintptr_t userWord;
  u32 frameBytes;
  i32 monitorSlot;  // -1: none
};

u8 SM_INIT();
SM_PLAYER* SM_OPEN(const ZK_FSPEC* file, i16 outputChannel, i16 outputDevice, u8 loadWhole, SM_OWNER_PROC owner,
                   uintptr_t userWord);
u8 SM_CLOSE(SM_PLAYER** player);
u8 SM_START(SM_PLAYER* player);
u8 SM_STOP(SM_PLAYER* player);
u8 SM_PAUSE(SM_PLAYER* player);
u8 SM_REW(SM_PLAYER* player);
u8 SM_PREROLL(SM_PLAYER* player);
u8 SM_SET_PITCH(SM_PLAYER* player, u32 pitch);
u8 SM_GET_PROPERTY(SM_PLAYER* player, u16 id, u32* out);
u8 SM_SET_PROPERTY(SM_PLAYER* player, u16 id, const u32* value);
u8 SM_SET_SELECTION_AF(SM_PLAYER* player, u32 start, u32 end, u32, u32, u32 loopCount, u32 loopMode);
u8 SM_SET_SELECTION_VF(SM_PLAYER* player, u32 start, u32 end, u32, u32, u32 loopCount, u32 loopMode);
void SM_GET_VULEVEL(SM_PLAYER* player, u8* right, u8* left);
u8 SM_GET_PLAY_STATUS(SM_PLAYER* player);

// Plays a 'snd ' resource once on the default output (the core's sound
// procedure behind PLAY_SND); the bytes are copied.
void SM_PLAY_SND_RESOURCE(i16 id, const void* sound, u32 size);
// Plays that are still sounding.
u32 _SM_SND_PLAYING();
void _SM_SND_STOP_ALL();

// The module record.
struct SM_MODULE {
  SM_PLAYER* players;
  u16 channelPlayers, readingPlayers;
  i16 lastError;
  u8 closedInCallback;
  u32 idleHook, exitHook;
  SM_PLAYER* monitorSlots[18];
  ZKWIND* monitor;                 // the "Sound Monitor" window, or null
  struct ZK_PANE* monitorPanes[18];  // its panes, one per monitor slot
};
extern SM_MODULE* gSM;
// The module's idle pass and exit, for the core's hooks (tests call them).
void _SM_IDLE(u32 refcon);
void _SM_KILL(u32 refcon);
// The "Sound Monitor" window (made by SM_INIT when the setting is on): the
// module's loads at the top and one pane per monitor slot with the player's
// name, levels, position and playing lamp. The window, or null without a GUI.
constexpr u16 SM_MONITOR_LAYOUT = 4510, SM_MONITOR_PANE_LAYOUT = 4500;
constexpr u32 SM_MONITOR_CLASS = FOURCC("smmo");
// Elements of the window; a pane container's index is SM_MONI_PANES + slot.
enum : u16 { SM_MONI_READING = 1, SM_MONI_DISK = 2, SM_MONI_CPU = 3, SM_MONI_PANES = 10 };
// Elements of a pane.
enum : u16 { SM_PANE_LEFT = 1, SM_PANE_RIGHT = 2, SM_PANE_NAME = 3, SM_PANE_POSITION = 4, SM_PANE_PLAYING = 5 };
ZKWIND* _SM_MONI_NEW();
u32 _SM_MONI_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);
// A pane's hook; its user data is its monitor slot.
u32 _SM_MONI_PANE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                       uintptr_t userData);
// Read scheduler of one player: whether a read is in flight or was just done.
u8 _SM_BUF_CHECK(SM_PLAYER* player);
