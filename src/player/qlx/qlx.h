// The player layer: the records every player and emulator shares, the device
// registry with its driver table, the command queue with timed starts, status
// and description publication, clip lists, and the simulation player.
//
// Stored and sent records are packed with exact offsets; preference files
// hold them in host (little-endian) order, other hosts get them big-endian
// through the SWIXEL conversions, each its own inverse.
//
// Everything here runs on the main thread.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/time/time.h"

// ---- Stored and sent records -------------------------------------------------
#pragma pack(push, 1)

// Timing block of a setup (durations as timecodes); a copy ends DEVDESC.
struct DEVTIMING {
  SMPTERec openPlayDuration;    // "Open Play Duration"
  SMPTERec openRecordDuration;  // "Open Record Duration"
  SMPTERec timedPlayLatency;    // "Timed Play Latency"
  SMPTERec timedStillLatency;   // "Timed Still Latency"
  SMPTERec playLatency;         // "Play Latency"
  SMPTERec searchDuration;      // "Search Duration"
  SMPTERec stillLatency;        // "Still Latency" (read by Review)
  SMPTERec recStartLatency;     // "Rec Start Latency"
  SMPTERec recStopLatency;      // "Rec Stop Latency"
  SMPTERec preroll;             // "Preroll"
  SMPTERec postroll;            // "Postroll"
  SMPTERec fileAvailableDelay;  // "File Available Delay"
  SMPTERec fileUpdateInterval;  // "File Update Interval"
  SMPTERec recordTCLatency;     // "Record TC Latency"
  u8 reserved[64];
};
static_assert(sizeof(DEVTIMING) == 120);
static_assert(offsetof(DEVTIMING, stillLatency) == 24 && offsetof(DEVTIMING, reserved) == 56);

// The stored setup of one device: one unit per device in "QLX Device Setup"
// and "QLX Emulator Setup".
struct DEVSETUP {
  u8 driver[5000];  // the driver's own settings
  u16 type;
  u8 name[64];      // length-prefixed
  u8 pad1[2];
  u32 id;
  u32 flags;        // QLX_SETUP_*
  DEVTIMING timing;
  u32 attachedPlayer;  // emulators: the player they report and command
  u8 reserved[196];
};
static_assert(sizeof(DEVSETUP) == 5396);
static_assert(offsetof(DEVSETUP, type) == 5000 && offsetof(DEVSETUP, name) == 5002 && offsetof(DEVSETUP, id) == 5068 &&
              offsetof(DEVSETUP, flags) == 5072 && offsetof(DEVSETUP, timing) == 5076 &&
              offsetof(DEVSETUP, attachedPlayer) == 5196 && offsetof(DEVSETUP, reserved) == 5200);

enum : u32 {
  QLX_SETUP_PANES = 0x1,
  QLX_SETUP_VIEW_ONLY = 0x2,
  QLX_SETUP_SIMULATION = 0x4,
  QLX_SETUP_DISABLED = 0x8,
  QLX_SETUP_AUTODETECT = 0x10
};

struct DEVDESC {
  u8 name[64];        // the setup's name
  u8 shownName[256];  // the driver's name, e.g. "Simulation Player/Recorder"
  u16 type;
  u8 pad1[2];
  u32 id;
  u32 kindFlags;      // QLX_KIND_*
  u32 capabilities;   // QLX_CAP_*
  u32 clipFlags;      // QLX_CLIPF_*
  u16 maxPlayClips;
  u16 maxRecordClips;
  u32 formats[20];    // playable file-format codes, 0 unused
  u32 codes[20];      // driver-defined
  DEVTIMING timing;
};
static_assert(sizeof(DEVDESC) == 624);
static_assert(offsetof(DEVDESC, type) == 320 && offsetof(DEVDESC, id) == 324 && offsetof(DEVDESC, kindFlags) == 328 &&
              offsetof(DEVDESC, maxPlayClips) == 340 && offsetof(DEVDESC, formats) == 344 &&
              offsetof(DEVDESC, codes) == 424 && offsetof(DEVDESC, timing) == 504);

enum : u32 { QLX_KIND_CLIPLIST = 0x1, QLX_KIND_EJECT = 0x10, QLX_KIND_PROPERTIES = 0x40, QLX_KIND_AUTODETECT = 0x800 };
enum : u32 {
  QLX_CAP_PLAY = 0x1,
  QLX_CAP_GOTO = 0x2,
  QLX_CAP_SHUTTLE = 0x4,
  QLX_CAP_CLIPS = 0x20,
  QLX_CAP_REWIND = 0x40,
  QLX_CAP_FFWD = 0x80,
  QLX_CAP_STEP = 0x100,
  QLX_CAP_FILES = 0x200,
  QLX_CAP_SHUTTLE_MODE2 = 0x400,
  QLX_CAP_TIMED_PLAY = 0x800,
  QLX_CAP_TIMED_PLAY_REAL = 0x1000,
  QLX_CAP_SHUTTLE_KEEP = 0x2000
};
enum : u32 { QLX_CLIPF_RECORDS = 0x1, QLX_CLIPF_PLAY_AND_RECORD = 0x2, QLX_CLIPF_RECORD_CLIPS = 0x4 };

struct CLIPSTATUS {
  u32 ref;
  u8 name[64];
  SMPTERec in;
  SMPTERec out;
};
static_assert(sizeof(CLIPSTATUS) == 76);

struct DEVSTATUS {
  u32 id;
  u32 status;      // QLX_ST_*
  f32 speed;
  u32 condition;   // QLX_COND_*
  SMPTERec position;
  SMPTERec time2;  // the simulation player: time of day the last motion began
  SMPTERec time3;  // invalid until a driver sets it
  SMPTERec in;
  SMPTERec out;
  u16 driverWord16;
  u8 pad1[2];
  u32 driverWord40;
  u32 driverWord44;
  u16 playClipCount;
  u16 recordClipCount;
  CLIPSTATUS playClips[20];
  CLIPSTATUS recordClip;
};
static_assert(sizeof(DEVSTATUS) == 1648);
static_assert(offsetof(DEVSTATUS, driverWord16) == 36 && offsetof(DEVSTATUS, driverWord40) == 40 &&
              offsetof(DEVSTATUS, playClipCount) == 48 && offsetof(DEVSTATUS, playClips) == 52 &&
              offsetof(DEVSTATUS, recordClip) == 1572);

enum : u32 { QLX_ST_IDLE = 0x1, QLX_ST_PLAYING = 0x2, QLX_ST_STILL = 0x8, QLX_ST_SHUTTLING = 0x10, QLX_ST_RECORDING = 0x200 };
enum : u32 {
  QLX_COND_OFFLINE = 0x1,
  QLX_COND_LOCAL = 0x2,
  QLX_COND_HALF_OFFLINE = 0x4,
  QLX_COND_NO_MEDIA = 0x10,
  QLX_COND_REMOVED = 0x80,
  QLX_COND_NO_STATUS_YET = 0x100,
  QLX_COND_CLIPS_ADDED = 0x200,
  QLX_COND_CLIPS_REMOVED = 0x400
};

struct CLIPSELECTION {
  u32 flags;  // QLX_SEL_*
  SMPTERec in;
  SMPTERec out;
  SMPTERec position;
  u16 track;
  u8 pad1[2];
};
static_assert(sizeof(CLIPSELECTION) == 20);
enum : u32 { QLX_SEL_IN = 0x1, QLX_SEL_OUT = 0x2, QLX_SEL_POSITION = 0x4, QLX_SEL_KEEP_PLAYING = 0x8, QLX_SEL_TRACK = 0x10 };

struct CLIPSPEC {
  u32 flags;  // QLX_CLIP_*
  u8 name[64];
  u32 driverWord68;
  u32 identity;  // with QLX_CLIP_EXTRA a handle (QLX_HANDLE_*) of the extra-data buffer
  u32 driverWord76;
  u8 path[256];
  CLIPSELECTION selection;
  char url[500];
};
static_assert(sizeof(CLIPSPEC) == 856);
static_assert(offsetof(CLIPSPEC, identity) == 72 && offsetof(CLIPSPEC, path) == 80 &&
              offsetof(CLIPSPEC, selection) == 336 && offsetof(CLIPSPEC, url) == 356);
enum : u32 {
  QLX_CLIP_FILE = 0x1,
  QLX_CLIP_DEVICE = 0x2,
  QLX_CLIP_PATH = 0x8,
  QLX_CLIP_SELECTION = 0x10,
  QLX_CLIP_URL = 0x80,
  QLX_CLIP_EXTRA = 0x100,
  QLX_CLIP_GROWING = 0x1000
};

struct TIMED {
  u32 flags;  // 0x2 tc at 8 valid, 0x8 start time valid
  SMPTERec tc4, tc8, tc12;
  ZKT start;
  u16 driverWord;
  u8 pad1[2];
};
static_assert(sizeof(TIMED) == 28 && offsetof(TIMED, start) == 16 && offsetof(TIMED, driverWord) == 24);

struct PROP {
  u8 name[32];
  u32 driverWord;
  u32 tag;
  f32 value40, value44, value48;
  u32 word;  // a reference meaningful on this host only (a handle), or a bit mask; never converted
};
static_assert(sizeof(PROP) == 56 && offsetof(PROP, tag) == 36 && offsetof(PROP, value48) == 48 &&
              offsetof(PROP, word) == 52);

struct QLX_WHEN {
  u32 refDevice;  // 0: wall-clock start
  ZKT start;      // reference mode needs day 0
  u32 latency;    // wall clock: milliseconds; reference mode: target timecode
};
static_assert(sizeof(QLX_WHEN) == 16 && offsetof(QLX_WHEN, start) == 4 && offsetof(QLX_WHEN, latency) == 12);

// A remote command header; the argument follows at 72.
struct RMTACTION {
  u32 link[2];      // sender's own
  u32 deadline;     // sender's own (ticks)
  u32 sequence;     // sender's own
  u32 device;       // converted
  u16 command;      // converted
  u8 pad1[2];
  u32 clipRef;      // converted; in a completion the data word
  u32 whenDevice;   // converted
  SMPTERec whenTime;  // never swapped
  i32 whenDay;      // converted
  u32 whenLatency;  // sender's own
  i32 result;       // converted
  u32 senderDevice; // sender's own
  u32 token;        // sender's own
  u32 user;         // sender's own
  u32 srvClient;    // server's own
  u32 srvServer;    // server's own
  u32 argSize;      // converted
};
static_assert(sizeof(RMTACTION) == 72 && offsetof(RMTACTION, command) == 20 && offsetof(RMTACTION, whenTime) == 32 &&
              offsetof(RMTACTION, result) == 44 && offsetof(RMTACTION, srvClient) == 60 &&
              offsetof(RMTACTION, argSize) == 68);

#pragma pack(pop)

// Byte-order conversions, each its own inverse.
void _QLX_SWIXEL_DEVDESC(DEVDESC* d);
void _QLX_SWIXEL_DEVSTATUS(DEVSTATUS* s);
void _QLX_SWIXEL_CLIPSTATUS(CLIPSTATUS* c);
void _QLX_SWIXEL_CLIPSPEC(CLIPSPEC* c);
void _QLX_SWIXEL_CLIPSELECTION(CLIPSELECTION* c);
void _QLX_SWIXEL_TIMED(TIMED* t);
void _QLX_SWIXEL_PROP(PROP* p);
void _QLX_SWIXEL_DEVSETUP(DEVSETUP* s);
// header is followed by its argument (argSize bytes). direction 0 request,
// 1 completion data.
void _QLX_SWIXEL_RMTACTION(RMTACTION* header, u8 direction);
void _QLX_SWIXEL_RMTACTION_CNTXT(RMTACTION* header, u8 direction);
// What a sender puts at 72 for a command (0 for a command without argument).
u32 _QLX_DEV_ACTIONCONTEXTSIZE(u16 command, const void* argument, u32 blockSize);

// ---- Handles: in-memory references kept in 32-bit fields ---------------------
// A handle is never 0; a stale or forged one finds nothing. A value read from
// a file or from the wire must be looked up here, never used as an address.
u32 QLX_HANDLE_NEW(void* pointer, u32 kind);
void* QLX_HANDLE_GET(u32 handle, u32 kind);
void QLX_HANDLE_FREE(u32 handle);
enum : u32 {
  QLX_HK_WINDOW = 1,
  QLX_HK_MEMBUF = 2,
  QLX_HK_RMTACTION = 3,
  QLX_HK_CLIENT = 4,
  QLX_HK_SERVER = 5,
  QLX_HK_TOKEN = 6,
  QLX_HK_CHOOSE_CLIP = 7,  // the wait of one QLX_CHOOSE_CLIP call, the user word of its command 20
  QLX_HK_PANE = 8,         // a pane: its commands' user word and its window hooks' address
  QLX_HK_PICTURE = 9,      // a picture block ('BACK' of the movie player, which takes it over)
  QLX_HK_MOVIE = 10        // a movie (MOVIE_MODEL) handed in or given back at clip record byte 72
};

// ---- In-memory records ------------------------------------------------------
struct QLX_DEV;
struct ACTION;
struct QLX_OPENCLIP;

using QLX_COMPLETION = void (*)(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize, u32 user);
using QLX_STATUS_HOOK = void (*)(u32 device, DEVSTATUS* status, DEVDESC* desc, u32 user);
using QLX_MAIN_PROC = u32 (*)(QLX_DEV* dev, i16 message, void* data);
using QLX_CONTROL_PROC = u8 (*)(QLX_DEV* dev, ACTION* action);

// Driver MAIN messages.
enum : i16 {
  QLX_MAIN_OPEN = 1,
  QLX_MAIN_CLOSE = 2,
  QLX_MAIN_IDLE = 3,
  QLX_MAIN_DEFAULTS = 4,
  QLX_MAIN_DIALOG = 5,
  QLX_MAIN_RESTART = 6,
  QLX_MAIN_DESCRIBE = 7,
  QLX_MAIN_ABORT = 8,
  QLX_MAIN_EMU_MODE = 9,
  QLX_MAIN_VU = 10,
  QLX_MAIN_BLOCK31 = 11,
  QLX_MAIN_BLOCK33 = 12,
  QLX_MAIN_BLOCK32 = 13
};

// Commands.
enum : u16 {
  QLX_CMD_OPEN_PLAY = 1,
  QLX_CMD_CLOSE_PLAY = 2,
  QLX_CMD_FFD = 3,
  QLX_CMD_REW = 4,
  QLX_CMD_PLAY = 5,
  QLX_CMD_STOP = 6,
  QLX_CMD_STILL = 7,
  QLX_CMD_CLIP_MODIFY = 8,
  QLX_CMD_SHUTTLE = 9,
  QLX_CMD_STEP = 10,
  QLX_CMD_GOTO = 11,
  QLX_CMD_SELECT = 12,
  QLX_CMD_REVIEW = 13,
  QLX_CMD_TIMED_PLAY = 14,
  QLX_CMD_TIMED_STILL = 15,
  QLX_CMD_OPEN_RECORD = 16,
  QLX_CMD_RECORD_ON = 17,
  QLX_CMD_RECORD_OFF = 18,
  QLX_CMD_CLOSE_RECORD = 19,
  QLX_CMD_CLIPLIST = 20,
  QLX_CMD_EJECT = 22,
  QLX_CMD_DELETE_CLIP = 23,
  QLX_CMD_STRING = 24,
  QLX_CMD_FOLLOW = 25,
  QLX_CMD_SET_POINTS = 26,
  QLX_CMD_PROPERTIES = 27,
  QLX_CMD_PROPERTY = 28,
  QLX_CMD_BLOCK31 = 31,
  QLX_CMD_BLOCK32 = 32,
  QLX_CMD_BLOCK33 = 33,
  QLX_CMD_ABORT = 35
};

// Result codes.
enum : i32 {
  QLX_ERR_ABORTED = -1,
  QLX_ERR_CLIP_NOT_OPEN = -333,
  QLX_ERR_CLIP_NOT_FOUND = -332,
  QLX_ERR_SOUND = -331,
  QLX_ERR_VTR = -330,
  QLX_ERR_CD = -329,
  QLX_ERR_SERVER_REFUSED = -328,
  QLX_ERR_MAX_CLIPS = -327,
  QLX_ERR_ALIAS_GONE = -326,
  QLX_ERR_ALIAS_TIMEOUT = -325
};

struct ACTION {
  ACTION* next;
  ACTION* previous;
  QLX_DEV* dev;
  QLX_OPENCLIP* clip;
  u32 clipRef;
  alignas(8) CLIPSPEC clipSpec;  // 1, 8, 16, 23
  alignas(8) CLIPSELECTION selection;  // 4, 11, 26
  i32 result;
  u8 busy;
  u8 timed;
  alignas(8) QLX_WHEN when;
  u32 giveUpDeadline;   // ticks
  u32 refCheckDeadline; // ticks
  // A wall-clock start with a latency, once its time has come: it waits for
  // the next frame of the framework clock, then the latency, without holding
  // the main loop. Times are host monotonic microseconds.
  u8 latencyWait;
  u32 latencyMs;
  u32 frameSeen;        // framework frame count when the time came
  u64 reachedUs;        // when the time came
  u64 frameAtUs;        // the next frame's start as the clock foretells it (0: unknown)
  u64 dueUs;            // the start, once the next frame has begun (0: not yet)
  f32 speed;            // 5, 9
  i16 arg16;            // 10 step count, 20 selector
  u8 arg8[8];           // 25
  alignas(8) TIMED timedArg;  // 14, 15
  u16 command;
  void* prop;           // 27 the caller's block, 28 the layer's copy
  u32 propSize;
  Str255 text;          // 24
  QLX_COMPLETION completion;
  u32 user;
};

struct QLX_OPENCLIP {
  QLX_OPENCLIP* next;
  QLX_OPENCLIP* previous;
  QLX_DEV* dev;
  u32 ref;
  alignas(8) CLIPSPEC clipSpec;
  SMPTERec in;   // current in and out points, kept by the driver
  SMPTERec out;
  u8 record;
  void* treeItem;
  u32 driverWords[4];
  void* driverPtr;
};

struct QLX_HOOK_PAIR {
  QLX_STATUS_HOOK proc;
  u32 user;
};

struct QLX_DEV {
  QLX_DEV* next;
  QLX_DEV* previous;
  ACTION* current;
  ACTION* queue;
  void* subscriptions;
  // Packed records, each placed on an 8-byte boundary so that their
  // timecode and time fields are aligned.
  alignas(8) DEVDESC desc;
  alignas(8) DEVSETUP setup;
  alignas(8) DEVSTATUS status;
  SMPTERec deferredCue;
  u8 statusChanged;
  u8 emulator;
  u8 descChanged;
  QLX_OPENCLIP* clips;
  void* treeItem;
  void* infoItem;
  QLX_CONTROL_PROC control;
  QLX_MAIN_PROC main;
  u8 driverOpen;
  u8 aliasKilled;
  u8 aliasConnecting;
  u8 inCompletion;
  u32 currentClipRef;
  void* driverState;
  u16 driverWord;
  u32 followDevice;
  i32 followOffset;
  u32 aliasReconnectDeadline;
  void* aliasPending;
  QLX_HOOK_PAIR* hooks;
  u16 hookCount;
  CLIPSPEC* pendingAdded;
  u32 pendingAddedCount;
  CLIPSPEC* pendingRemoved;
  u32 pendingRemovedCount;
  void* block31;   // the layer's copies of the immediate blocks
  u32 block31Size;
  void* block33;
  u32 block33Size;
  void* block32;
  u32 block32Size;
  CLIPSPEC* autoLast;
  u32 autoLastCount;
  u32 autoDeadline;  // ticks
  u8 autoOutstanding;
  u8 autoFirstReceived;
};

// A driver: MAIN (lifecycle), CONTROL (players), MAIN of the emulator.
struct QLX_DRIVER {
  QLX_MAIN_PROC main;
  QLX_CONTROL_PROC control;
  QLX_MAIN_PROC emuMain;
  u8 (*systemReady)();  // null: always ready (types 1 and 2 wait for their system)
};

struct QLX_SYS {
  void* server;
  QLX_DEV* players;
  QLX_DEV* emulators;
  ACTION* freeActions;
  void* monitorWindow;
  void* monitorTree;
  void* rootPlayers;
  void* rootEmulators;
  void* monitorPane;
  void* audioPane;
  u32 idleHook;
  u16 icons[8];
  Str255 cmdText;
  u8 serverPrefs[312];
  void* monitorsWindow;
  u32 monitorsQuickTime;
  u32 serverPushDeadline;
  // Disabled units of "QLX Device Setup": kept, never created, written back.
  DEVSETUP* disabled;
  u32 disabledCount;
};

extern QLX_SYS* gQLXSYS;
extern u32 gQLXDEVID;
extern u32 gQLXCLIPREF;
extern u32 gREMOTESEQID;

// ---- Registry ---------------------------------------------------------------
// Start flags of QLX_INIT_EXT.
enum : u32 {
  QLX_INIT_AUTO_PLAYERS = 0x1,
  QLX_INIT_MONITOR = 0x2,
  QLX_INIT_MONITOR_FIXED = 0x8,
  QLX_INIT_HIFD = 0x10,
  QLX_INIT_SERVER_P = 0x20,
  QLX_INIT_SERVER_P1 = 0x40,
  QLX_INIT_SERVER_P2 = 0x80,
  QLX_INIT_MONITORS = 0x100
};
u32 QLX_INIT(u32 flags);
u32 QLX_INIT_EXT(u32 flags, u16 port);
u32 QLX_KILL(u32 unused = 0);
void _QLX_IDLE(u32 refcon);

// Binds a device type to its driver; the adapters of other subsystems call it
// before QLX_INIT_EXT. A null main removes the binding.
void QLX_REGISTER_DRIVER(u16 type, const QLX_DRIVER* driver);
// The names of the sound outputs, for the players that start flag 0x1 makes
// ("Sound : " and the name, type 1); the sound adapter sets it. It fills at
// most max names and answers their count. Null: no sound players are made.
using QLX_SOUND_OUTPUTS_PROC = u16 (*)(Str255* names, u16 max);
void QLX_SET_SOUND_OUTPUTS(QLX_SOUND_OUTPUTS_PROC proc);

// Binds only the emulator MAIN of a type, keeping its player driver.
void QLX_REGISTER_EMULATOR(u16 type, QLX_MAIN_PROC emuMain);

// A type whose commands do not wait in the layer's queue: QLX_CONTROL hands
// every command for it to this function at once (after keeping the blocks
// of 31 to 33) and answers its result. The alias of another host's player
// registers one. A null proc removes it.
using QLX_IMMEDIATE_PROC = u8 (*)(QLX_DEV* dev, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                                  QLX_COMPLETION completion, u32 user);
void QLX_REGISTER_IMMEDIATE(u16 type, QLX_IMMEDIATE_PROC proc);
QLX_IMMEDIATE_PROC _QLX_IMMEDIATE_FOR(const DEVSETUP* setup);

QLX_DEV* _QLX_DEV_CREATE_ONE(const DEVSETUP* setup, u8 defaults, u8 dialog, u8 emulator);
u8 _QLX_DEV_OPEN(QLX_DEV* dev);
void _QLX_DEV_DISPOSE_ONE(QLX_DEV* dev);
QLX_DEV* _QLX_DEV_FIND(const u8* name, u32 id, u16 type);
// The command function the layer hands its panes: QLX_CONTROL with the
// arguments unchanged (the extra word is not used).
u8 _QLX_MONITOR_CONTROL(u32 device, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                        QLX_COMPLETION completion, u32 user, uintptr_t extra);
QLX_DEV* _QLX_DEV_FIND_EMU(const u8* name, u32 id, u16 type);
u8 _QLX_DEV_EXISTS(const QLX_DEV* dev);
u32 _QLX_NEW_DEVID();
DEVSETUP* _QLX_GET_SETUP(u16* count, u8 emulators);
u8 _QLX_SAVE_SETUP();
u8 QLX_ATTACH_EMU2PLAYER(u32 emulator, u32 player);

// Stored setups: reads a file's units (each converted to host order), or null.
DEVSETUP* _QLX_READ_SETUP_FILE(const u8* key, u8 bareNameToo, u32* count);
// The 312-byte server settings with the layer's defaults (port 0 gives 8035).
void _QLX_SERVER_PREFS_DEFAULT(u8* prefs, u16 port);

// ---- Commands ---------------------------------------------------------------
// The blocks of commands 27, 28 and 31 to 33 are memory blocks
// (MEM_NEW_PTR): their size is the block's size.
u8 QLX_CONTROL(u32 device, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
               QLX_COMPLETION completion, u32 user);
u8 _QLX_DEV_CONTROL_END(QLX_DEV* dev, i32 result, u32 dataWord, void* data, u32 dataSize);
u8 _QLX_DEV_CONTROL_BEGIN(QLX_DEV* dev, ACTION* action);
void _QLX_DEV_DOYOURTHINGS(QLX_DEV* dev);
const u8* _QLX_DEV_GETCMDSTR(QLX_DEV* dev, u16 command);
void QLX_ERROR2TEXT(i32 code, PSTRING out);
ACTION* _QLX_ACTION_CREATE(QLX_DEV* dev);
void _QLX_ACTION_PUTBACK(QLX_DEV* dev, ACTION* action);
void _QLX_ACTION_FAIL(QLX_DEV* dev, ACTION* action);
u8 _QLX_ACTION_EXISTS(const ACTION* action);
u32 _QLX_NEXT_CLIPREF();

// ---- Status ------------------------------------------------------------------
void _QLX_DEV_MODIFY_STATUS(QLX_DEV* dev, u32 word, u32 bit, u8 set);
void _QLX_DEV_MODIFY_DEV_STATUS(QLX_DEV* dev, u32 bit, u8 set);
void _QLX_DEV_MODIFIED_CLIP_STATUS(QLX_DEV* dev, QLX_OPENCLIP* clip);
void _QLX_BROADCAST_STATUS(DEVSTATUS* status);
void _QLX_BROADCAST_DESCRIPTION(DEVDESC* desc);
u8 QLX_GET_STATUS(u32 device, DEVSTATUS* out);
u8 QLX_DESCRIBE(u32 device, DEVDESC* out);
u8 QLX_GET_VUMETER_LEVELS(u32 device, void* levels);
u8 QLX_ADD_STATUS_HOOK(u32 device, QLX_STATUS_HOOK hook, u32 user);
u8 QLX_DEL_STATUS_HOOK(u32 device, QLX_STATUS_HOOK hook, u32 user);
u8 QLX_CLIPLIST_CHANGED(u32 device, const CLIPSPEC* added, const CLIPSPEC* removed, u16 addedCount, u16 removedCount);
void _QLX_DEV_AUTO_CLIPDETECT_COMPLETION(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                         u32 user);

// ---- Clips made from files --------------------------------------------------
struct ZK_FSPEC;
// A clip of the file: its name (flag 1), its object URL (0x80) when one can
// be made, its full path (8); a CD audio track file gets its track number in
// the selection (0x10). 0 when the path cannot be made.
u8 QLX_FSPEC_TO_CLIPSPEC(const ZK_FSPEC* file, CLIPSPEC* clipSpec);
// The file of a file clip (flag 1): its object URL when it resolves (shares
// mounted first; with mustExist the file must exist), else its path text
// with the clip's name. 1 when a location was made and, with mustExist, names an
// existing file; 0 otherwise.
u8 QLX_CLIPSPEC_TO_FSPEC(const CLIPSPEC* clipSpec, ZK_FSPEC* out, u8 mustExist);
// One line for a clip: its name (or "No Name"), then "  [DUR ..]",
// "[TCIN ..]" and "[TCOUT ..]" from its selection. out: 256 bytes.
void QLX_CLIPSPEC_TO_TEXT(const CLIPSPEC* clipSpec, PSTRING out);
// 1 when the player has capability 0x200 and one of its description's file
// formats is the file's (detected) or, without a file, the given code.
u8 QLX_DEV_CAN_DO_THIS_FILE(const ZK_FSPEC* file, u32 formatCode, u32 device);

// ---- Pickers (main thread; each runs a modal dialog) ---------------------------
struct ZKGDI;
struct Rect;
struct CLS_ADR;
struct CLS_PIPE;
#pragma pack(push, 1)
// One device of another host's list ('qlx!'), in host order.
struct QLX_DEVLIST_ENTRY {
  u8 name[64];  // length-prefixed, at most 63
  u32 id;
  u32 flags;    // the setup's flags
  u16 type;
  u8 pad1[2];
};
#pragma pack(pop)
static_assert(sizeof(QLX_DEVLIST_ENTRY) == 76);

// Asks the device for its clip list and lets the user choose one: 1 with
// the chosen clip in out; 0 for a device without a clip list (kind flag
// 0x1), a refused request, a user cancel while waiting, no clips, or a
// cancelled list.
u8 QLX_CHOOSE_CLIP(u32 device, CLIPSPEC* out);
// The id of a device chosen from this host's players (selector 0) or
// emulators (1), or, with an address that is not this host's own player
// server, from that server's list; 0 when nothing was chosen. name (64
// bytes, length-prefixed) and type receive the choice when given.
u32 QLX_DEVICE_PICKER(CLS_ADR* address, u8* name, u16* type, u16 selector);
// A file the device can play, chosen in the file picker, as a clip: 1, or 0
// for device 0, a cancel or a file whose path cannot be made.
u8 QLX_FILE_PICKER(CLIPSPEC* out, u32 device);
// The list rows: listData is the CLIPSPEC array, the QLX_DEVLIST_ENTRY
// array and the DEVSETUP array.
void _QLX_CHOOSE_CLIP_DRAW(ZKGDI* gdi, void* listData, u16 item, const Rect* cell, u8 selected);
void _QLX_DEVICE_PICKER_DRWLST(ZKGDI* gdi, void* listData, u16 item, const Rect* cell, u8 selected);
void _QLX_DEVICE_PICKER_DRWSETUP(ZKGDI* gdi, void* listData, u16 item, const Rect* cell, u8 selected);
// Command 20's completion of QLX_CHOOSE_CLIP; user is the wait's handle. A
// list for a wait that has ended is freed.
void _QLX_CHOOSE_CLIP_COMPL(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize, u32 user);
// The remote list client's callbacks: messages besides the awaited list
// are freed, connection changes ignored.
void _QLX_DEVICE_PICKER_DATA(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void _QLX_DEVICE_PICKER_STATUS(CLS_PIPE* pipe, i16 message, void* ref);
// Non-zero hides the file: every file the remembered device cannot play,
// every file while no device is remembered.
u8 _QLX_FILE_PICKER_FILTER(const ZK_FSPEC* file, u32 type);

// ---- Simulation player --------------------------------------------------------
u32 _QLX_DEV_MAIN_DUMMY(QLX_DEV* dev, i16 message, void* data);
u8 _QLX_DEV_CONTROL_DUMMY(QLX_DEV* dev, ACTION* action);

// ---- Placeholder players: types 7 and 4 ---------------------------------------
u32 _QLX_DEV_MAIN_MAV(QLX_DEV* dev, i16 message, void* data);
u8 _QLX_DEV_CONTROL_MAV(QLX_DEV* dev, ACTION* action);
u32 _QLX_DEV_MAIN_STILL(QLX_DEV* dev, i16 message, void* data);
u8 _QLX_DEV_CONTROL_STILL(QLX_DEV* dev, ACTION* action);

// ---- The human-operated VTR: type 15 --------------------------------------------
struct ZKWIND;
struct ZKELEMENT;
u32 _QLX_DEV_MAIN_HUMAN(QLX_DEV* dev, i16 message, void* data);
// Play, Stop and Still open a request window (1); every other command is refused (0).
u8 _QLX_DEV_CONTROL_HUMAN(QLX_DEV* dev, ACTION* action);
// Opens the request window with the instruction and plays its sound: 1, or
// 0 when the window cannot be made.
u8 _QLX_DEV_HUMAN_ASK(ACTION* action, QLX_DEV* dev, const u8* instruction);
u32 _QLX_DEV_HUMAN_ASK_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* element, void* data,
                            uintptr_t userData);

// ---- The text viewer: type 27 --------------------------------------------------
// Clips are texts (a byte range of a file: in point = offset, out point =
// length, plain byte counts; or with QLX_CLIP_EXTRA the attached buffer);
// a 'WIND' property (word: a window handle, value: the element index, 0 the
// whole view) makes the read-only field they are shown in.
struct QLX_TEXT_STATE;
u32 _QLX_DEV_MAIN_TEXT(QLX_DEV* dev, i16 message, void* data);
u8 _QLX_DEV_CONTROL_TEXT(QLX_DEV* dev, ACTION* action);
// Loads the open clip's text (selected when none is): 1, or 0 when it
// cannot be read.
u8 _QLX_TEXT_LOAD(QLX_TEXT_STATE* state, QLX_OPENCLIP* clip);
// Frees the clip's text; the shown one also blanks and hides the field. 0
// when no text has that clip ref.
u8 _QLX_TEXT_UNLOAD(QLX_TEXT_STATE* state, u32 clipRef);
// Shows the clip's text in the field (and the field, when its window
// shows). 0 when no text has that clip ref.
u8 _QLX_TEXT_SELECT(QLX_TEXT_STATE* state, u32 clipRef);
