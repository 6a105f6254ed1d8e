// The framework movie object: one movie for playout, display and sample
// extraction, driven by its owner through properties, commands and one
// owner hook.
//
// Everything that may block (opening, saving, extraction and, for threaded
// objects, every transport call) runs on the object's own worker thread;
// the idle hook "ZKQT" turns requests into movie calls on the main thread,
// one transport request per pass, and hands finished tasks to the owner,
// one per object per pass. All calls come from the main thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"
#include "platform/movie/model.h"

struct ZK_QT_THING;
struct ZK_QT_EXTRACTION;  // qtthing_extract.h
struct ZK_QT_MEDIA_LIST;  // qtthing_media.h
struct MOVIE_SOUND;

// A channel-label record: the channel count, then up to 64 labels.
struct ZK_QT_CHANNEL_LABELS {
  u16 count;
  u32 labels[64];
};

// A track's information row, one per movie track in track order (an empty
// row for the object's own background track).
struct ZK_QT_TRACK_INFO {
  u16 kind;        // 1 video, 2 sound, 4 tween, 5 text, 6 timecode; 0 none
  u32 id;          // the system track id
  u32 flags;       // 1 more than one sample description, 2 none, 4 channel labels present
  OSTYPE handler;  // the media's handler type
  u32 track;       // the movie track, 1-based
  u16 channels;    // the largest channel count of the sound descriptions
  u16 bits;        // the largest bits per channel
  ZK_QT_CHANNEL_LABELS labels;
};

// The meter levels record (properties 17 and 18, and the track meter):
// kind 4 (levels in dB), the entry count, 18 channel ids, 18 levels.
struct ZK_QT_METER_LEVELS {
  u32 kind;
  u16 count;
  u16 ids[18];
  u16 pad;
  f32 levels[18];
};
static_assert(offsetof(ZK_QT_METER_LEVELS, levels) == 44 && sizeof(ZK_QT_METER_LEVELS) == 116);

// A timecode track's display: set by ZK_QT_TC_SET_VISIBLE, drawn over the
// movie's picture while the track is enabled and shown.
struct ZK_QT_TC_DISPLAY {
  u32 track = 0;  // the timecode track, 1-based; 0 none
  u8 shown = 0;
  i16 fontSize = 15;
  u16 text[3] = {0xCFFF, 0xCFFF, 0xCFFF}, back[3] = {0x5000, 0x5000, 0x5000};
};

// hook(object, message, value, result, pointer, word, user word).
using ZK_QT_OWNER_HOOK = u32 (*)(ZK_QT_THING* thing, u32 message, u32 value, i32 result, void* pointer, u32 word,
                                 u32 userWord);

// State word bits.
enum : u32 {
  ZK_QT_STATE_ACTIVE = 0x1,
  ZK_QT_STATE_CONTEXT = 0x2,
  ZK_QT_STATE_FILE = 0x4,
  ZK_QT_STATE_ENDED = 0x8,
  ZK_QT_STATE_CALLERS = 0x10,
  ZK_QT_STATE_PROXIES = 0x20,
  ZK_QT_STATE_WATCH = 0x40,
  ZK_QT_STATE_RESOLVE = 0x80,
  ZK_QT_STATE_PLAYING = 0x100,
  ZK_QT_STATE_LOOP = 0x200,
  ZK_QT_STATE_THREADED = 0x400,
  ZK_QT_STATE_TIMECODE = 0x1000,
  ZK_QT_STATE_ALPHA = 0x2000,
  ZK_QT_STATE_RELOADED = 0x4000,
};

// Request word bits.
enum : u32 {
  ZK_QT_REQ_LOADED = 0x1,
  ZK_QT_REQ_CONTEXT = 0x2,
  ZK_QT_REQ_BOX = 0x4,
  ZK_QT_REQ_ACTIVATE = 0x8,
  ZK_QT_REQ_DEACTIVATE = 0x10,
  ZK_QT_REQ_GOTO = 0x20,
  ZK_QT_REQ_UPDATE = 0x40,
  ZK_QT_REQ_DISPOSING = 0x80,
  ZK_QT_REQ_PLAY = 0x100,
  ZK_QT_REQ_STOP = 0x200,
  ZK_QT_REQ_TASKS = 0x400,
  ZK_QT_REQ_PREROLL = 0x800,
  ZK_QT_REQ_DURATION = 0x1000,
};

// Task kinds.
enum : u32 {
  ZK_QT_TASK_SAVE = 1, ZK_QT_TASK_END = 2, ZK_QT_TASK_CREATED = 3, ZK_QT_TASK_OPEN = 4, ZK_QT_TASK_RELOAD = 5,
  ZK_QT_TASK_READY = 6, ZK_QT_TASK_MOVIE_TASKS = 7, ZK_QT_TASK_PLAY = 8, ZK_QT_TASK_STOP = 9,
  ZK_QT_TASK_UPDATE = 10, ZK_QT_TASK_GOTO = 11, ZK_QT_TASK_PREROLL = 12, ZK_QT_TASK_SCAN = 13,
  ZK_QT_TASK_EXTRACT = 14,
};

// A task: the header, then its data in the same block (zero-filled).
struct ZK_QT_TASK {
  ZK_QT_TASK* next;
  ZK_QT_TASK* prev;
  u32 kind;
  u32 flags;   // bit 0: no owner message when done
  i32 result;  // written by the worker
  u32 word1, word2;
  u32 size;    // bytes of data
  u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};

struct ZKWIND;
struct PLAT_WINDOW;
struct ZK_QT_VC_STATE;  // qtthing_context.h

// Where the movie draws (qtthing_context.h): kind 1 offscreen (into the
// caller's plane, or without one the object's own drawing context), 2
// nowhere, 3 a window's element (element 0: the whole content), 4 a
// platform window, 5 full screen n (0 the main screen, at most 9). A
// background (1 black, 2 white, 3 chess board, 4 colour bars, 5 the
// picture) goes behind movies with an alpha video track.
struct ZK_QT_VISUAL_CONTEXT {
  u32 kind;
  const PB_PLANE* plane;  // kind 1
  u32 screen;             // kind 5
  ZKWIND* window;         // kind 3
  u32 element;            // kind 3
  u32 background;
  const void* picture;    // background 5: a picture block
  PLAT_WINDOW* platformWindow;  // kind 4
};

struct ZK_QT_EXTRACT_REQUEST {
  u32 reserved0;
  u32 frame;
  u8 options[2];
  u8 pad[2];
  u32 reserved1;
  void* pool;
  void* video;
  void* audio;
  u8 metadata[264];
  void* description;
  u8 descriptionChanged;
  u8 pad2[3];
  u32 userWord;
  void (*completion)(ZK_QT_EXTRACT_REQUEST* request, i32 status, u32 userWord);
};

struct ZK_QT_THING {
  ZK_QT_THING* next = nullptr;
  ZK_QT_THING* prev = nullptr;
  ZK_FSPEC location{};
  u32 state = 0;
  u32 request = 0;
  ZK_QT_OWNER_HOOK hook = nullptr;
  u32 userWord = 0;
  u32 timeMode = 0, timeScale = 0, frameDuration = 0;
  SMPTERec position{};
  ZK_QT_VISUAL_CONTEXT context{};
  ZK_QT_VISUAL_CONTEXT pendingContext{};
  SMPTERec goTo{};
  MOVIE_RECT pendingBox{};
  i32 rate = 0x10000;
  MOVIE_MODEL* movie = nullptr;
  MOVIE_MODEL* readMovie = nullptr;
  u32 taskDeadline = 0;
  _ZKASYNC_* thread = nullptr;
  ZK_SEMA sema = 0;
  ZK_CRITSECT cs = 0;
  u32 activeTasks = 0;
  ZK_QT_TASK* queued = nullptr;
  ZK_QT_TASK* done = nullptr;
  u32 watchInterval = 0, watchDeadline = 0;
  i64 modDate = 0;
  u32 settings[4] = {0, 0, 0, 0};
  MOVIE_RECT naturalBox{};
  i64 lastTime = INT64_MIN;
  u32 drawnFrame = UINT32_MAX;  // the frame the last movie task ran at
  u8 playing = 0, reportedPlaying = 0;
  SMPTERec timecode{};
  u32 lrMask = 0, muteMask = 0;
  u8 allDiscrete = 0, littleEndian = 0;
  f32 sampleRate = 0;
  u16 bitsPerSample = 0, channels = 0;
  ZK_COOKIE cookie = 0;
  ZK_QT_EXTRACTION* extraction = nullptr;
  ZK_QT_MEDIA_LIST* media = nullptr;  // media added for writing
  // The movie's sound on the default output, made when it first plays.
  MOVIE_SOUND* sound = nullptr;
  u8* meter = nullptr;  // 256 bytes, made on first use
  std::vector<ZK_QT_TRACK_INFO> trackInfos;
  ZK_QT_TC_DISPLAY timecodeDisplay;
  ZK_QT_VC_STATE* vc = nullptr;  // the context's drawing state and background
  // Serialises the movie's calls between the main thread's property calls
  // and the worker's tasks.
  std::mutex movieLock;
};

extern ZK_QT_THING* gZK_QT_LIST;
extern u32 gZK_QT_IDLE;

// Fills gZK_QT_PREFS from the behaviour settings and registers the idle
// hook once. 1 on success.
u8 _ZK_QT_INIT();

ZK_QT_THING* ZK_QT_CREATE(u32 options, const ZK_FSPEC* location, ZK_QT_OWNER_HOOK hook, u32 userWord);
ZK_QT_THING* ZK_QT_CREATE_FROM_FILE(u32 options, const ZK_FSPEC* location, ZK_QT_OWNER_HOOK hook, u32 userWord);
// The movie stays the caller's.
ZK_QT_THING* ZK_QT_CREATE_FROM_MOVIE(u32 options, MOVIE_MODEL* movie, ZK_QT_OWNER_HOOK hook, u32 userWord);

u8 ZK_QT_SET_PROPERTY(ZK_QT_THING* thing, u32 id, void* pointer, u32 value, u32 value2);
u8 ZK_QT_GET_PROPERTY(ZK_QT_THING* thing, u32 id, void* out);
u8 ZK_QT_DO(ZK_QT_THING* thing, u32 command, void* argument);
u8 ZK_QT_STORE(ZK_QT_THING* thing, u32 options, const ZK_FSPEC* location);
u8 ZK_QT_DISPOSE(ZK_QT_THING** thing, u8 keepPointer);

// The idle hook and one object's pass.
void _ZK_QT_IDLE(u32 refcon);
void _ZK_QT_IDLE_ONE(ZK_QT_THING* thing);
i32 _ZK_QT_TASK_THREAD(_ZKASYNC_* record, u32 arg);
u8 _ZK_QT_APPEND_NEW(ZK_QT_THING* thing, MOVIE_MODEL* fresh);
