// The application movie object: a movie opened from a file for the sound
// module, the image reader and the movie stage windows. It selects proxy
// tracks, meters sound tracks (and can show a small VU window), names tracks
// by a kind-and-number code, shows the movie in a window or a window element,
// draws its picture into a drawing context and records transport requests.
//
// The transport commands record what is asked (pending state, target time
// and rate, step target, hold and preroll); an idle pass over the open
// records (QT_MOVIE_IDLE) carries it out on the movie's time base and keeps
// the current state and position.
//
// Main thread only. Failures are reported through ZK_CORE_ERROR and answer
// 0 or null.
#pragma once

#include <vector>

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/time/time.h"
#include "platform/movie/model.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZKGDI;

// Open options.
enum : u32 {
  QT_MOVIE_OPT_LOAD = 0x2,          // load the whole movie into memory
  QT_MOVIE_OPT_WINDOW_OWNS = 0x10,  // the movie window disposes the record it shows
  QT_MOVIE_OPT_AUDIO_ONLY = 0x100,  // sound and music tracks only, metered, rewound and prerolled
  QT_MOVIE_OPT_INACTIVE = 0x400,
  QT_MOVIE_OPT_RESOLVE = 0x800,     // resolve data references when opening
  QT_MOVIE_OPT_METER = 0x1000,      // meter every sound track
  QT_MOVIE_OPT_VU = 0x2000,         // and show a VU window
  QT_MOVIE_OPT_STORAGE = 0x4000,    // keep the file open for reading and writing (saves in place)
  QT_MOVIE_OPT_PROXIES = 0x8000,    // swap in proxy tracks
};

// Track id codes: kind << 16 | n.
enum : u32 {
  QT_TRACK_KIND_VIDEO = 1, QT_TRACK_KIND_SOUND = 2, QT_TRACK_KIND_TWEEN = 4,
  QT_TRACK_KIND_TEXT = 5, QT_TRACK_KIND_TIMECODE = 6,
};

// A metered sound track.
struct QT_MOVIE_SOUND_ROW {
  u32 trackId;        // the movie's own track id
  u32 code;           // 0x20000 | n
  OSTYPE handlerType;
  MOVIE_MEDIA* media;
  MOVIE_TRACK* track;
  size_t handler;     // the track's index in the movie: whose levels are read
  u16 volume, balance;  // 256, 256
  f32 level;            // 100.0
};

struct QT_MOVIE {
  ZK_FSPEC location;
  int storage = -1;          // the file kept open for reading and writing (option 0x4000), or -1
  MOVIE_MODEL* movie = nullptr;
  std::vector<QT_MOVIE_SOUND_ROW> soundRows;
  MOVIE_MEDIA* soundMedia = nullptr;  // the selected sound (option 0x100)
  MOVIE_TRACK* soundTrack = nullptr;
  i64 soundHandler = -1;              // its track index when it is 'soun' and metered
  i64 timecodeHandler = -1;           // the first timecode track's index, found once
  u8 timecodeLooked = 0;
  u32 options = 0;
  u8 savedOnce = 0, busy = 0;
  u64 sizeBeforeSave = 0;
  u16 currentState = 0;      // 1 playing, 4 paused, 11 shuttling; written by the movie player
  SMPTERec currentPosition = 0;
  Rect lastDrawn{};
  u16 pendingState = 0;      // 1 play, 2 stop, 3 rewind, 4 pause, 7, 11 shuttle
  SMPTERec targetTime = 0;   // SMPTE_INVALID: none
  i32 targetRate = 0;        // 16.16
  Rect display{};            // where the movie is drawn
  SMPTERec stepBase = 0, stepTarget = SMPTE_INVALID;
  u8 hold = 0, preroll = 0;
  u32 stepDeadline = 0;      // ticks
  void* outputPort = nullptr;
  void* outputDevice = nullptr;
  Rect movieBox{};
  i32 preferredRate = 0;
  ZKWIND* outputWindow = nullptr;
  u16 outputIndex = 0;
  ZKELEMENT* outputElement = nullptr;
  ZKWIND* vuWindow = nullptr;
  u32 cookie = 0;
  u32 soundOutput = 0;       // property 8: the output component of the selected sound
  struct MOVIE_SOUND* sound = nullptr;  // its sound on the default output, made when it first plays
};

// The durations of the sound module's file information record that
// property 10 fills: frames, then the SMPTE duration in the field after it.
struct QT_MOVIE_DURATIONS {
  u32 frames;
  SMPTERec duration;
};

// Opens a movie: null when the toolbox is not available, with option 0x100
// and a toolbox before generation 4 ("QuickTime 4 or greater is not
// installed..."), or when the file cannot be opened ("[QT] QT_MOVIE_OPEN
// Failed..." with the error and the file name).
QT_MOVIE* QT_MOVIE_OPEN(const ZK_FSPEC* location, u32 options);
// Opens the file into a record: 1, or 0 (the record keeps nothing).
u8 _QT_MOVIE_OPEN_FILE(QT_MOVIE* r, const ZK_FSPEC* location, u32 options);
// Preferred rate, movie box, display rectangle and the timecode track: 1.
u8 _QT_MOVIE_GET_INFO(QT_MOVIE* r);
// Releases what the record holds (output, meters, VU window, storage, movie): 1.
u8 _QT_MOVIE_CLOSE(QT_MOVIE* r);
// Closes and frees the record and clears the pointer; 1 (also for null).
u8 QT_MOVIE_DISPOSE(QT_MOVIE** r);

// Serves a record's requests, once per pass: the target time, a step
// within its deadline, the pending state (1 play at the target rate or the
// preferred rate, 2 stop, 3 rewind to the start stopped, 4 pause, 7 to the
// end paused, 11 shuttle at the target rate), preroll; then draws the frame
// due and updates the current state (1, 4, 11; 0 stopped or run to an end)
// and position. Records from QT_MOVIE_OPEN are served by the "QT Movies"
// idle hook; others may be given here.
void QT_MOVIE_IDLE(QT_MOVIE* r);

// Transport and drawing commands 1 to 11; 0 for a null or busy record and
// other commands.
u8 QT_MOVIE_DO(QT_MOVIE* r, u32 command, void* argument);
u8 QT_MOVIE_SET_PROPERTY(QT_MOVIE* r, u32 id, void* value);
u8 QT_MOVIE_GET_PROPERTY(QT_MOVIE* r, u32 id, void* out);

// Shows the movie in a window (in its element `index`, or its content when
// there is none) or, with a null window, nowhere. 1, or 0 for a null record.
u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* r, ZKWIND* w, u16 index);
// A movie stage window from a resource: null when the toolbox is not
// available or the window cannot be made.
ZKWIND* QT_MOVIE_STAGE_NEW(u32 unused, u32 windowFlags, i16 resId, u16 userValue);

// Track look-ups by code (kind << 16 | n).
u32 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE* r, u32 code, MOVIE_TRACK** track, u32* trackId);
u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE* r, MOVIE_TRACK* track, u32 trackId);
// The proxy partner of a track (given by pointer or code): the first other
// track with media whose 'zeqp' user data holds the track's code. With swap,
// direction 0 enables the track and disables the partner, other directions
// the reverse.
MOVIE_TRACK* _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE* r, MOVIE_TRACK* track, u32 code, u8 swap, u32 direction);
u8 _QT_MOVIE_SELECT_TRACKS(QT_MOVIE* r, u32 direction);
// Builds the sound track table and turns metering on.
void _QT_MOVIE_LEVEL_METERING_ON(QT_MOVIE* r);

// The movie shown in window elements: one node per (window, element, record).
struct QT_ELEM_NODE {
  QT_ELEM_NODE* next;
  QT_ELEM_NODE* previous;
  ZKWIND* window;
  ZKELEMENT* element;
  QT_MOVIE* movie;
};
extern QT_ELEM_NODE* gQTELEMS;

// The hooks.
u32 _QT_MOVIE_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 _QT_MOVIE_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData);
u32 _QT_MOVIE_STAGE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData);
u32 _QT_MOVIE_VU_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                      uintptr_t userData);
// Opens the VU window of a record with a sound track table (resource 2302).
ZKWIND* _QT_MOVIE_VU_OPEN(QT_MOVIE* r);
// Gives the movie layer's start its movie window (resource 2300, flags 73,
// the movie window hook) and, when the toolbox has started and windows can
// be made, makes it. Called by the shell once the GUI runs.
void QT_MOVIE_INSTALL();

// ---- Movies for writing and saves (qtmovie_save.cpp) ----

// A new movie for writing: with option 0x4000 new movie storage at the file
// (made or emptied), else an empty movie in memory; its time scale is the
// default timebase's rate. Null when the toolbox is not available or the
// storage cannot be made (reported).
QT_MOVIE* QT_MOVIE_NEW(const ZK_FSPEC* location, u32 options);
// Saves the movie: into its storage (mode 0 appends it; other modes replace
// the movie the previous save wrote), else as the whole file at the record's
// location (through a temporary file exchanged with it once the record was
// saved before). 1, or 0 when no storage or data reference could be made,
// the file holds the movie's own samples, or the exchange failed (the new
// movie is left in the temporary file). A null record answers 1.
u8 QT_MOVIE_SAVE_EXT(QT_MOVIE* r, u32 mode);
u8 QT_MOVIE_SAVE(QT_MOVIE* r);
// The file exchange of temporary saves: 0 or an errno. Tests put a failing
// one in; null restores the platform's.
using QT_MOVIE_EXCHANGE_PROC = int (*)(const char* a, const char* b);
void QT_MOVIE_SET_EXCHANGE(QT_MOVIE_EXCHANGE_PROC proc);
