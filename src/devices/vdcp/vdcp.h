// VDCP: the disk-recorder command set (both sides share this table), the
// settings record of the VDCP drivers, clips, and the emulated disk recorder
// that lets an automation system drive one of our players.
//
// Frames (start byte, count, command byte, code, data, checksum) and the
// single-byte acknowledge and negative acknowledge belong to the framed
// command port (devices/stdp); what travels inside is fixed here.
//
// Notation in comments: TT.CC is command byte TT (unit 0) and code CC, so
// 30.05 is type 3, code 0x05. All multi-byte numbers on the line are
// big-endian; times are four bytes of packed BCD, frames first.
//
// Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <vector>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"
#include "core/timers/timers.h"
#include "player/qlx/qlx.h"

struct STDP_PORT;
struct ZK_FS_HOTFOLDER;

// ---------------------------------------------------------------------------
// The command set

// Command types: the command byte's high nibble (the low nibble is the unit
// address, 0 here). Types 8 to 0xB are types 0 to 3 with the variable id form.
enum : u8 {
  VDCP_TYPE_SYSTEM = 0x0,
  VDCP_TYPE_IMMEDIATE = 0x1,
  VDCP_TYPE_PRESET = 0x2,
  VDCP_TYPE_SENSE = 0x3,
  VDCP_TYPE_VARIABLE = 0x8,  // added to a type: ids travel length-prefixed
};
constexpr bool VDCP_TYPE_IS_VARIABLE(u8 type) { return (type & VDCP_TYPE_VARIABLE) != 0; }
// A reply to a sense request has the request's type and its code + 0x80.
constexpr u8 VDCP_REPLY_CODE(u8 code) { return u8(code + 0x80); }

// Immediate commands (type 1 / 9), each acknowledged.
enum : u8 {
  VDCP_STOP = 0x00,
  VDCP_PLAY = 0x01,
  VDCP_RECORD = 0x02,
  VDCP_STILL = 0x04,
  VDCP_STEP = 0x05,      // one frame forward (the emulator only)
  VDCP_CONTINUE = 0x06,
  VDCP_JOG = 0x07,       // frames: 4 bytes, or 1 signed byte
  VDCP_VARIPLAY = 0x08,  // speed: 3 bytes
  VDCP_IMMEDIATE_0A = 0x0A,
};
// Preset commands (type 2 / 0xA).
enum : u8 {
  VDCP_RENAME = 0x1D,
  VDCP_PORT_21 = 0x21,      // 1 byte port
  VDCP_SELECT_PORT = 0x22,  // 1 byte port
  VDCP_RECORD_INIT = 0x23,  // id, duration
  VDCP_CUE = 0x24,          // id
  VDCP_CUE_WITH_DATA = 0x25,  // id, in point, duration (0: to the clip's end)
  VDCP_DELETE = 0x26,       // id
  VDCP_PREROLL = 0x43,      // 2 bytes: frames, seconds (binary)
};
// Sense requests (type 3 / 0xB), answered with code + 0x80.
enum : u8 {
  VDCP_OPEN_PORT = 0x01,      // port, 0 -> 1 granted / 0 refused
  VDCP_NEXT = 0x02,           // next id list entry
  VDCP_LAST = 0x03,           // the previous id list reply again
  VDCP_PORT_STATUS = 0x05,    // mask -> mask, fields
  VDCP_POSITION = 0x06,       // 0 remaining, 1 elapsed, 2 timecode -> request byte, time
  VDCP_ACTIVE_ID = 0x07,      // -> 1 and the id, or 0
  VDCP_DEVICE_TYPE = 0x08,    // -> text
  VDCP_SYSTEM_STATUS = 0x10,  // mask -> mask, fields
  VDCP_LIST = 0x11,           // first id list entry
  VDCP_ID_SIZE = 0x14,        // id -> duration
  VDCP_ID_EXISTS = 0x16,      // id -> 1 0 0 / 0 1 0
  VDCP_ADDED = 0x18,          // first entry of the ids added since the last list
  VDCP_DELETED = 0x19,        // first entry of the ids deleted since the last list
};

// The controller's four-character tags of the commands it sends.
enum : u32 {
  VDCP_TAG_STOP = FOURCC("stop"),
  VDCP_TAG_RECORD_END = FOURCC("rece"),
  VDCP_TAG_PLAY = FOURCC("play"),
  VDCP_TAG_RECORD = FOURCC("recs"),
  VDCP_TAG_STILL = FOURCC("stil"),
  VDCP_TAG_CONTINUE = FOURCC("cont"),
  VDCP_TAG_JOG = FOURCC("jogg"),
  VDCP_TAG_SHUTTLE = FOURCC("shut"),
  VDCP_TAG_FFD = FOURCC("ffd "),
  VDCP_TAG_REWIND = FOURCC("rewi"),
  VDCP_TAG_REVERSE = FOURCC("reve"),
  VDCP_TAG_SELECT_PORT = FOURCC("spor"),
  VDCP_TAG_RECORD_INIT = FOURCC("recp"),
  VDCP_TAG_LOAD = FOURCC("load"),
  VDCP_TAG_DELETE = FOURCC("dele"),
  VDCP_TAG_PREROLL = FOURCC("prll"),
  VDCP_TAG_PORT = FOURCC("port"),
  VDCP_TAG_PORT_NEW = FOURCC("porn"),
  VDCP_TAG_LIST = FOURCC("list"),
  VDCP_TAG_STATUS = FOURCC("stat"),
  VDCP_TAG_TIME = FOURCC("time"),
  VDCP_TAG_DEVICE = FOURCC("devi"),
  VDCP_TAG_SYSTEM = FOURCC("syss"),
  VDCP_TAG_ID_SIZE = FOURCC("idsi"),
  VDCP_TAG_RECORD_SIZE = FOURCC("recc"),
};

// Variable-play speeds: signed 24 bits, 0x010000 = normal speed forward.
constexpr i32 VDCP_SPEED_NORMAL = 0x010000;
constexpr i32 VDCP_SPEED_FFD = 0x280000;
constexpr i32 VDCP_SPEED_REWIND = -0x280000;   // 0xD80000 on the line
constexpr i32 VDCP_SPEED_REVERSE = -0x010000;  // 0xFF0000 on the line

// Port status byte (first byte of the 30.85 field of mask bit 0).
enum : u8 {
  VDCP_PS_IDLE = 0x01,
  VDCP_PS_CUE_INIT = 0x02,
  VDCP_PS_PLAY_RECORD = 0x04,
  VDCP_PS_STILL = 0x08,
  VDCP_PS_JOG = 0x10,
  VDCP_PS_VARIPLAY = 0x20,
  VDCP_PS_BUSY = 0x40,
  VDCP_PS_CUE_DONE = 0x80,
};
// Second status byte (mask bit 1).
enum : u8 {
  VDCP_S2_PORT_DOWN = 0x01,
  VDCP_S2_IDS_ADDED = 0x02,
  VDCP_S2_IDS_DELETED = 0x04,
  VDCP_S2_CONDITION_1 = 0x10,
  VDCP_S2_CONDITION_2 = 0x20,
};
// Error status bytes (mask bit 2): byte 1 0x80 rename refused; byte 2 0x40
// cue not found / load failed, 0x80 delete refused.
enum : u8 { VDCP_E1_RENAME = 0x80, VDCP_E2_CUE_FAILED = 0x40, VDCP_E2_DELETE = 0x80 };
// The reason byte of the emulator's one negative acknowledge.
constexpr u8 VDCP_NAK_UNDEFINED = 0x01;

// Lengths of the 30.85 fields by mask bit (bit 7 has none).
constexpr u8 VDCP_PORT_STATUS_FIELD_LEN[8] = {2, 1, 3, 1, 4, 3, 1, 0};
// Lengths of the 30.90 fields by mask bit as the emulator sends them; bit 6
// adds 6 zero bytes (a reader takes it as widening the fields of bits 0, 1).
constexpr u8 VDCP_SYSTEM_STATUS_FIELD_LEN[8] = {8, 2, 1, 2, 4, 2, 6, 0};

// Ids: at most 63 characters here; the fixed form carries exactly 8, padded
// with spaces on the right; the variable form a length byte and the text.
constexpr u8 VDCP_ID_MAX = 63;
constexpr u8 VDCP_FIXED_ID_LEN = 8;

// Writes an id in the form: fixed: its first 8 characters padded with
// spaces; variable: the length byte and the characters. Returns the bytes
// written (8, or 1 + length).
u32 VDCP_ID_PUT(u8* out, const u8* id, u8 variable);
// Reads an id at data[at] from a command that carried `count` data bytes.
// Fixed: the 8 bytes with trailing spaces and zero bytes removed; variable:
// the length byte's characters. Only bytes below count are read, and at most
// VDCP_ID_MAX characters are kept. Returns the offset just behind the id as
// its form declares it (at + 8, or at + 1 + the length byte), which may lie
// past count: whatever is read there reads as 0.
u32 VDCP_ID_GET(const u8* data, u32 count, u32 at, u8* id, u8 variable);
// A time at data[at..at+3] (bytes at or past count read as 0).
SMPTERec VDCP_TIME_GET(const u8* data, u32 count, u32 at);
void VDCP_TIME_PUT(u8* out, SMPTERec t);
// The signed 24-bit speed at data[0..2] (missing bytes read as 0), and back.
i32 VDCP_SPEED_GET(const u8* data, u32 count);
void VDCP_SPEED_PUT(u8* out, i32 speed);
// Jog frames: one data byte is a signed byte; otherwise the low 16 bits of
// the 4-byte number.
i16 VDCP_JOG_GET(const u8* data, u32 count);
// One id list entry: the 2-byte count of ids still to come, then the id or,
// without one, nothing (fixed form) or an empty id (variable form). Returns
// the bytes written.
u32 VDCP_LIST_ENTRY_PUT(u8* out, u16 remaining, const u8* id, u8 variable);

// ---------------------------------------------------------------------------
// Settings of the VDCP, AMP and emulator drivers: the first 1,988 bytes of
// the device's DEVSETUP, stored in host order.
#pragma pack(push, 1)
struct VDCP_PREFS {
  CLS_ADR adr;           // serial port or TCP host and port
  u8 playPortShown;      // 456: shown as the play port when playPort is 0
  u8 pad457[3];
  f32 maxShuttle;        // 460: percent, 1-100
  u8 type9;              // 464: set by the player layer for device type 9
  u8 log;                // 465: progress messages of the controller
  u8 type18;             // 466: set by the player layer for device type 18
  u8 stopAsStill;        // 467
  u16 playLatency;       // 468: frames, when playing
  u8 playPort;           // 470: 0 none
  u8 recordPort;         // 471: 128 + the port number, 0 none
  SMPTERec totalStorage; // 472: hours and minutes only
  u16 cuedLatency;       // 476: frames, when cued
  u8 sendPreroll;        // 478: 20.43 after a port selection
  u8 pad479;
  i16 latencyFix;        // 480: frames, -100 to 100
  char watchUrl[500];    // 482: emulator watch folder (object URL)
  char backupUrl[500];   // 982: emulator backup folder
  u8 pad1482[2];
  u8 emuOptions;         // 1484: VDCP_EMU_OPT_*
  u8 pad1485[3];
  char recordUrl[500];   // 1488: emulator recording folder
};
#pragma pack(pop)
static_assert(sizeof(VDCP_PREFS) == 1988);
static_assert(offsetof(VDCP_PREFS, playPortShown) == 456 && offsetof(VDCP_PREFS, maxShuttle) == 460 &&
              offsetof(VDCP_PREFS, type9) == 464 && offsetof(VDCP_PREFS, log) == 465 &&
              offsetof(VDCP_PREFS, type18) == 466 && offsetof(VDCP_PREFS, stopAsStill) == 467 &&
              offsetof(VDCP_PREFS, playLatency) == 468 && offsetof(VDCP_PREFS, playPort) == 470 &&
              offsetof(VDCP_PREFS, recordPort) == 471 && offsetof(VDCP_PREFS, totalStorage) == 472 &&
              offsetof(VDCP_PREFS, cuedLatency) == 476 && offsetof(VDCP_PREFS, sendPreroll) == 478 &&
              offsetof(VDCP_PREFS, latencyFix) == 480 && offsetof(VDCP_PREFS, watchUrl) == 482 &&
              offsetof(VDCP_PREFS, backupUrl) == 982 && offsetof(VDCP_PREFS, emuOptions) == 1484 &&
              offsetof(VDCP_PREFS, recordUrl) == 1488);
static_assert(sizeof(VDCP_PREFS) <= sizeof(DEVSETUP::driver));

// Emulator option bits (byte 1484). 0x01 and 0x02 are kept for the settings
// dialog and mean nothing to the emulator.
enum : u8 {
  VDCP_EMU_OPT_1 = 0x01,
  VDCP_EMU_OPT_2 = 0x02,
  VDCP_EMU_OPT_LOG = 0x04,        // log every command and answer
  VDCP_EMU_OPT_EXCLUSIVE = 0x08,  // ask before going online; give up after silence
  VDCP_EMU_OPT_KEEP_EXT = 0x10,   // clip ids keep their file-name extensions
};

// Zero-fills, initialises the address and sets the defaults.
void VDCP_INIT_PREFS(VDCP_PREFS* prefs);

// One clip of a list.
struct VDCP_CLIP {
  u8 id[64];          // length-prefixed
  ZK_FSPEC file;      // its media file; the file name is the clip's name
  SMPTERec duration;
  SMPTERec start;     // the clip's own in point, 0 when none
};

// ---------------------------------------------------------------------------
// The emulated disk recorder

// The device hook as the emulator calls it: (emulator, event, code, request,
// data, refcon, clip reference); its result is not read. Event 2 carries a
// request (code 0); event 3 a status question (request 0) about the clip.
using VDCP_EMU_HOOK = void (*)(void* emulator, u32 event, u32 code, u32 request, void* data, void* refcon,
                               u32 clipRef);
enum : u32 { VDCP_EMU_EV_REQUEST = 2, VDCP_EMU_EV_QUERY = 3 };

// Requests to the player (event 2).
enum : u32 {
  VDCP_EMU_RQ_PLAY = 1,
  VDCP_EMU_RQ_STILL = 3,
  VDCP_EMU_RQ_SHUTTLE = 4,       // data: f32 speed
  VDCP_EMU_RQ_STEP = 8,          // data: i16 frames
  VDCP_EMU_RQ_OPEN_PLAY = 10,    // data: CLIPSPEC; ends in VDCP_EMU_ACTION_COMPLETED
  VDCP_EMU_RQ_CLOSE_PLAY = 11,
  VDCP_EMU_RQ_OPEN_RECORD = 15,  // data: CLIPSPEC; ends in VDCP_EMU_ACTION_COMPLETED
  VDCP_EMU_RQ_RECORD_ON = 16,
  VDCP_EMU_RQ_RECORD_OFF = 17,
  VDCP_EMU_RQ_CLOSE_RECORD = 18,
  VDCP_EMU_RQ_MAY_CONTROL = 21,  // data: u8 set to 1; the player layer clears it to refuse
  VDCP_EMU_RQ_ONLINE = 22,
  VDCP_EMU_RQ_OFFLINE = 23,      // after silence, exclusive control only
};
// Status questions (event 3): code 1 position (SMPTERec, 0xFFFFFFFF none),
// code 3 the device status word (u32).
enum : u32 { VDCP_EMU_Q_POSITION = 1, VDCP_EMU_Q_STATUS = 3 };
// Device status word bits as the emulator reads them.
enum : u32 {
  VDCP_DS_PLAY = 0x01,
  VDCP_DS_IDLE = 0x02,
  VDCP_DS_SHUTTLE = 0x20,
  VDCP_DS_STILL = 0x40,
  VDCP_DS_JOG_A = 0x200,
  VDCP_DS_JOG_B = 0x400,
  VDCP_DS_RECORDING = 0x2000,
  VDCP_DS_IDLE_B = 0x4000,
};

// The clip on air and the one cued behind it.
struct VDCP_EMU_SLOT {
  SMPTERec in;
  SMPTERec out;
  u8 name[64];   // length-prefixed
  u32 ref;       // the player layer's reference of the opened clip, 0 none
};

// Describes a media file for the clip lists: the duration of its data
// description (hours to frames; days ignored). 1 when the file could be
// described. Installed by the media-file layer, which sits above this one;
// without it files are listed with a duration of 0 and the backup list, which
// lists only described files, stays empty.
using VDCP_DESCRIBE_PROC = u8 (*)(const ZK_FSPEC* file, SMPTERec* duration);
void VDCP_EMU_SET_DESCRIBE_PROC(VDCP_DESCRIBE_PROC proc);

using VDCP_CLIPS = std::vector<VDCP_CLIP>;

struct VDCP_EMU_DEV {
  VDCP_PREFS prefs;        // copied at creation, never written back
  CLS_PIPE* pipe;
  STDP_PORT* port;
  u8 pipeOpen;
  VDCP_EMU_HOOK hook;
  void* refcon;            // the player layer's device
  void* window;            // monitor window (ZKWIND), owned; null when it could not be made
  u16 stillToCome;         // ids still to come in the list being read out
  VDCP_CLIPS clips;        // main clip list (ids at most 36 characters)
  VDCP_CLIPS backup;       // backup clip list, never listed
  u8 variable;             // the command being handled uses the variable id form
  u8 windowChanged;
  u8 selectedPort;
  u8 error[3];             // error status bytes 1 to 3
  u8 extraBits;            // ORed into every reported port status byte
  VDCP_CLIP loading;       // the entry being loaded, or the id being prepared
  SMPTERec recordDuration;
  SMPTERec loadIn;         // in and out times the loaded clip will report
  SMPTERec loadOut;
  TICK_DEADLINE loadDeadline;  // 0: no load pending
  u16 loadsInFlight;
  u16 loadIssued;
  u16 listCursor;
  u8 lastList[100];        // the last id list reply
  u8 lastListLength;
  ZK_FSPEC recordFolder;   // where prepared recordings are listed
  u8 recordFolderValid;
  VDCP_EMU_SLOT current;
  VDCP_EMU_SLOT next;
  u8 recordMode;
  u8 online;
  u8 recordStarted;
  TICK_DEADLINE silenceDeadline;
  VDCP_CLIPS pendingAdded, addedForCollection, pendingRemoved, removedForCollection;
  u8 watchFirstScan, backupFirstScan;
  TICK_DEADLINE listTimer;  // 0: not set
  u8 addedReady, removedReady;
  VDCP_CLIPS readout;      // the id list being read out
  ZK_FS_HOTFOLDER* watch;        // watch folder, null when unwatched
  ZK_FS_HOTFOLDER* backupWatch;  // backup folder, null when unwatched
  u32 handle;                    // the emulator in the watchers' callbacks
};

// Creates the emulator on the settings' address; 0 when the pipe or port
// cannot be made. The pipe starts opening at once (one attempt).
VDCP_EMU_DEV* VDCP_EMU_NEW(const VDCP_PREFS* prefs, VDCP_EMU_HOOK hook, void* refcon);
// Kills port and pipe, frees the record and clears *emu. Clips still open in
// the player stay open.
void VDCP_EMU_KILL(VDCP_EMU_DEV** emu);
// One pass: the load deadline, the pipe and port, the change lists' timer,
// and one step of each folder's scan.
void VDCP_EMU_IDLE(VDCP_EMU_DEV* emu);
// The player layer's completion of a clip open (request 10 or 15) with its
// result and the new clip's reference; other requests are ignored.
void VDCP_EMU_ACTION_COMPLETED(VDCP_EMU_DEV* emu, u32 request, i32 result, u32 clipRef);

// Adds or updates a clip of the main list: from a file (a QuickTime movie)
// and/or by name, with a given duration and start, else the file's described
// duration. With report, a copy is queued as added.
void VDCP_EMU_ADD_FILE(VDCP_EMU_DEV* emu, const ZK_FSPEC* file, u8 report, const u8* name, const SMPTERec* duration,
                       const SMPTERec* start);
// Removes the clip of that name from the main list and queues it as removed.
void VDCP_EMU_DEL_FILE(VDCP_EMU_DEV* emu, u32 unused1, u32 unused2, const u8* name);

// Backup list: adds a QuickTime movie that describes and whose name is not
// yet listed (1 when added); removes the entry of that file name.
u8 _VDCP_EMU_ADD_BACKUP(VDCP_EMU_DEV* emu, const ZK_FSPEC* file);
void _VDCP_EMU_DEL_BACKUP(VDCP_EMU_DEV* emu, const u8* fileName);
// Removes the main-list entry whose file has that name (a file that left the
// watch folder) and queues it as removed.
void _VDCP_EMU_DEL_BY_FILE(VDCP_EMU_DEV* emu, const u8* fileName);

// Clip lookup by a received id (fixed form: stored ids compared on their
// first 8 characters): the main-list entry, else none with a matching backup
// entry copied to *backup (when given) and *inBackup set.
VDCP_CLIP* _VDCP_EMU_FIND_CLIP(VDCP_EMU_DEV* emu, const u8* id, u8 variable, VDCP_CLIP* backup, u8* inBackup);

// The command handler the port calls for each received command.
void _VDCP_EMU_COMMAND(STDP_PORT* port, u32 event, struct STDP_CMD* cmd, u8* data, u32 count, void* refcon);

// The silence check that the monitor window's idle runs: after 15 seconds
// without a command the emulator goes offline; with exclusive control it then
// closes its clips and raises request 23.
void _VDCP_EMU_CHECK_SILENCE(VDCP_EMU_DEV* emu);

// The monitor's idle pass: the shown clip names when they changed, then the
// silence check. The monitor window runs it from its idle; the player layer
// runs it after each VDCP_EMU_IDLE when the emulator has no window, so that
// silence still takes it offline.
void VDCP_EMU_MONITOR_IDLE(VDCP_EMU_DEV* emu);

// The settings dialog: 1 when confirmed (the player layer then restarts the
// emulator on the new settings).
u8 VDCP_EMU_EDIT_PREFS(VDCP_PREFS* prefs);

// ---------------------------------------------------------------------------
// The controller: drives an outside disk recorder as one of our players.

struct VDCP_DEV;

// Completion of an action: (controller, action code, result, clip or null,
// clip reference, refcon). Results: 0 done, -1 the command failed or was
// refused for good, -3298 the cue or record preparation failed or timed
// out, -3300 aborted.
using VDCP_COMPLETION = void (*)(VDCP_DEV* dev, u32 action, i32 result, VDCP_CLIP* clip, u32 clipRef, void* refcon);
constexpr i32 VDCP_ERR_FAILED = -1;
constexpr i32 VDCP_ERR_CUE = -3298;
constexpr i32 VDCP_ERR_ABORTED = -3300;

// The device hook as the controller calls it: (controller, 1, code, 0,
// pointer to the value, refcon).
using VDCP_DEV_HOOK = void (*)(void* dev, u32 event, u32 code, u32 request, void* data, void* refcon);
enum : u32 {
  VDCP_HOOK_POSITION = 1,  // SMPTERec, SMPTE_INVALID none
  VDCP_HOOK_STATUS = 3,    // u32 device status word
  VDCP_HOOK_PORT = 4,      // u8 selected port
  VDCP_HOOK_STORAGE = 5,   // i32 storage used, percent
};
// Device status word bits the controller adds to the emulator's.
enum : u32 { VDCP_DS_PORT_DOWN = 0x08, VDCP_DS_OFFLINE = 0x10, VDCP_DS_COND_1 = 0x800, VDCP_DS_COND_2 = 0x1000 };

// Action codes of VDCP_PORT_CONTROL.
enum : u32 {
  VDCP_ACT_PLAY = 1,
  VDCP_ACT_STOP = 2,
  VDCP_ACT_STILL = 3,
  VDCP_ACT_SHUTTLE = 4,
  VDCP_ACT_GOTO = 5,     // data: SMPTERec target
  VDCP_ACT_FFD = 6,
  VDCP_ACT_REWIND = 7,
  VDCP_ACT_STEP = 8,
  VDCP_ACT_OPEN = 10,    // data: VDCP_CLIP
  VDCP_ACT_CLOSE = 11,
  VDCP_ACT_TIMED_PLAY = 12,   // data: ZKT start or null
  VDCP_ACT_TIMED_STILL = 13,
  VDCP_ACT_DELETE = 14,  // data: VDCP_CLIP
  VDCP_ACT_OPEN_RECORD = 15,  // data: VDCP_CLIP
  VDCP_ACT_RECORD_ON = 16,
  VDCP_ACT_RECORD_OFF = 17,
  VDCP_ACT_CLOSE_RECORD = 18,
  VDCP_ACT_CLIP_LIST = 19,    // VDCP_DISK_CONTROL
  VDCP_ACT_HOLD_OFF = 20,
};

// One accepted action waiting for its command's answer.
struct VDCP_ACTION {
  VDCP_ACTION* next;
  VDCP_ACTION* previous;
  u32 action;
  VDCP_COMPLETION completion;
  void* refcon;
  struct VDCP_CLIP_NODE* node;  // action 18: the clip being closed
};

// One clip the player layer has opened.
struct VDCP_CLIP_NODE {
  VDCP_CLIP_NODE* next;
  VDCP_CLIP_NODE* previous;
  u8 record;
  VDCP_CLIP clip;
  u32 ref;
};
// The last clip reference handed out (the first is 1).
extern u32 gVDCP_CLIPREF;

struct VDCP_DEV {
  VDCP_DEV* next;            // gVDCP_DEVSES
  VDCP_DEV* previous;
  VDCP_ACTION* actions;
  VDCP_CLIP_NODE* clips;
  u32 currentRef;            // the clip last started
  u32 cuedRef;               // the clip last cued on the recorder
  VDCP_PREFS prefs;
  CLS_PIPE* pipe;
  STDP_PORT* port;
  u8 pipeOpen;
  u8 stilled;                // the last completed transport command was still
  VDCP_DEV_HOOK hook;
  void* refcon;
  void* window;              // monitor window (ZKWIND), owned
  u8 deviceType[64];         // length-prefixed
  u8 name[64];               // "VDCP @ " and the address
  SMPTERec position;         // SMPTE_INVALID none
  u32 status;                // device status word
  SMPTERec storageRemain;
  SMPTERec totalStorage;     // the settings' total, raised in memory
  u8 statusQueued, busy;
  u8 variable, omneon, mediaStream, profile, mediaPool, k2;
  u8 statusReceived;
  u8 windowChanged;
  u8 selectedPort;
  TICK_DEADLINE systemTimer;
  u8 error[3];
  u8 portStatus, status2;
  // The clip-list read.
  VDCP_CLIPS table;
  u16 stillToCome;           // 0xFFFF while the first answer is awaited
  VDCP_COMPLETION listCompletion;
  void* listRefcon;
  // The cue.
  VDCP_COMPLETION cueCompletion;
  void* cueRefcon;
  u8 cueState;               // 0 none, 1 waiting for cue/init, 2 cue/init seen, 3 done
  VDCP_CLIP loading;
  u32 cueAction;             // 0 plain open, 1, 3, 12, 13
  u32 startRef;
  u8 recordFlag;
  TICK_DEADLINE cueDeadline; // 0 none
  u32 cueStamp;              // framework clock cycle at the load's answer
  ZKT timedStart;            // days 0: none
  TICK_DEADLINE holdOff;     // 0 none
  // Timers of delayed starts, by cookie; disarmed at kill.
  std::vector<u32> timers;
  u8 depth, killed;
};

// The settings dialog: 1 when confirmed (the fields then stored).
u8 VDCP_EDIT_PREFS(VDCP_PREFS* prefs);

// The live controllers.
extern VDCP_DEV* gVDCP_DEVSES;

// Creates the controller on the settings' address (serial lines forced to
// 38,400 baud 8O1), its auto-reconnecting pipe and its port, and its monitor
// window; 0 when the pipe or port cannot be made.
VDCP_DEV* VDCP_NEW(const VDCP_PREFS* prefs, VDCP_DEV_HOOK hook, void* refcon);
// Ends every pending action with -3300 and disarms the delayed starts, then
// frees window, port, pipe and record, and clears *dev.
void VDCP_KILL(VDCP_DEV** dev);
// One pass: the port (or the pipe while closed), then the cue deadline.
void VDCP_IDLE(VDCP_DEV* dev);
// Pending actions and a pending cue end with -3300. Returns 1.
u8 VDCP_ABORT_ALL(VDCP_DEV* dev);
// Takes an action: 1 accepted (its completion follows), 0 refused.
u8 VDCP_PORT_CONTROL(VDCP_DEV* dev, u32 action, f32 speed, void* data, u32 clipRef, VDCP_COMPLETION completion,
                     void* refcon);
// Starts the clip-list read (request 19 only, one at a time): 1 started. The
// read ends with completion(dev, 19, result, table, count, refcon); the
// table stays the controller's.
u8 VDCP_DISK_CONTROL(VDCP_DEV* dev, u32 request, u32 unused, VDCP_COMPLETION completion, void* refcon);
// The settings dialog: 1 when confirmed.

