// The 9-pin RS-422 VTR command set and the VTR controller.
//
// Frames (the framed command port's VTR framing): byte 0 = CMD1 << 4 | data
// count, byte 1 = CMD2, the data, a checksum. Timecode travels as four bytes
// of two-digit BCD: frames, seconds, minutes, hours.
//
// The controller (SRS422A_*) drives one VTR on a client/server pipe to a
// serial line or TCP address through a framed command port in the
// controller role. It polls status and time whenever nothing else is queued,
// runs two timed jobs of its own (move by frames, cue to a timecode) and
// reports position, second time and a status word through its device hook.
// A VTR emulator may capture it and pass its own controller's bytes straight
// to the VTR. Main thread only.
#pragma once

#include <cstddef>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/time/time.h"

// ---- Command groups (CMD1) ---------------------------------------------------
enum : u8 {
  SRS422A_SYSTEM = 0x0,     // system control
  SRS422A_REPLY = 0x1,      // acknowledge, negative acknowledge, device type
  SRS422A_TRANSPORT = 0x2,  // transport control
  SRS422A_PRESET = 0x4,     // preset and select control
  SRS422A_SENSE = 0x6,      // sense requests
  SRS422A_SENSE_REPLY = 0x7 // time and status data
};

// System control (CMD1 0).
enum : u8 { SRS422A_DEVICE_TYPE = 0x11 };

// Transport control (CMD1 2).
enum : u8 {
  SRS422A_STOP = 0x00,
  SRS422A_PLAY = 0x01,
  SRS422A_RECORD = 0x02,
  SRS422A_STANDBY_OFF = 0x04,
  SRS422A_STANDBY_ON = 0x05,
  SRS422A_EJECT = 0x0F,
  SRS422A_FAST_FWD = 0x10,
  SRS422A_JOG_FWD = 0x11,
  SRS422A_VAR_FWD = 0x12,
  SRS422A_SHUTTLE_FWD = 0x13,
  SRS422A_OUT_POINT = 0x15,  // time
  SRS422A_REWIND = 0x20,
  SRS422A_JOG_REV = 0x21,
  SRS422A_VAR_REV = 0x22,
  SRS422A_SHUTTLE_REV = 0x23,
  SRS422A_PREROLL = 0x30,
  SRS422A_CUE_DATA = 0x31,  // time
  SRS422A_SYNC_PLAY = 0x34,
  SRS422A_PREVIEW = 0x40,
  SRS422A_REVIEW = 0x41,
  SRS422A_AUTO_EDIT = 0x42,
  SRS422A_FULL_EE_OFF = 0x60,
  SRS422A_FULL_EE_ON = 0x61,
  SRS422A_SELECT_EE_ON = 0x63,
  SRS422A_EDIT_OFF = 0x64,
  SRS422A_EDIT_ON = 0x65
};

// Preset and select control (CMD1 4).
enum : u8 {
  SRS422A_PRESET_NONE_00 = 0x00,  // without effect
  SRS422A_TIME_PRESET = 0x04,     // time
  SRS422A_USER_BITS_PRESET = 0x05,  // 4 bytes
  SRS422A_IN_ENTRY = 0x10,        // 0x10-0x13: in, out, audio in, audio out at the current position
  SRS422A_OUT_ENTRY = 0x11,
  SRS422A_AUDIO_IN_ENTRY = 0x12,
  SRS422A_AUDIO_OUT_ENTRY = 0x13,
  SRS422A_IN_DATA = 0x14,         // 0x14-0x17: the same points from time data
  SRS422A_OUT_DATA = 0x15,
  SRS422A_AUDIO_IN_DATA = 0x16,
  SRS422A_AUDIO_OUT_DATA = 0x17,
  SRS422A_IN_PLUS = 0x18,         // 0x18-0x1F: in +1, in -1, out +1, out -1, audio in/out alike
  SRS422A_IN_MINUS = 0x19,
  SRS422A_OUT_PLUS = 0x1A,
  SRS422A_OUT_MINUS = 0x1B,
  SRS422A_AUDIO_IN_PLUS = 0x1C,
  SRS422A_AUDIO_IN_MINUS = 0x1D,
  SRS422A_AUDIO_OUT_PLUS = 0x1E,
  SRS422A_AUDIO_OUT_MINUS = 0x1F,
  SRS422A_IN_RESET = 0x20,        // 0x20-0x23: clear the point
  SRS422A_OUT_RESET = 0x21,
  SRS422A_AUDIO_IN_RESET = 0x22,
  SRS422A_AUDIO_OUT_RESET = 0x23,
  SRS422A_IN_RECALL = 0x24,       // 0x24-0x27: set the point again
  SRS422A_OUT_RECALL = 0x25,
  SRS422A_AUDIO_IN_RECALL = 0x26,
  SRS422A_AUDIO_OUT_RECALL = 0x27,
  SRS422A_PRESET_NONE_2D = 0x2D,  // without effect
  SRS422A_EDIT_PRESET = 0x30,     // 2 bytes
  SRS422A_PREROLL_PRESET = 0x31,  // time
  SRS422A_PRESET_BYTE = 0x36,     // 1 byte
  SRS422A_STATUS3_CLEAR = 0x40,   // status byte 3 bit 7
  SRS422A_STATUS3_SET = 0x41
};

// Sense requests (CMD1 6).
enum : u8 {
  SRS422A_CURRENT_TIME_SENSE = 0x0C,  // 1 byte: which times
  SRS422A_STATUS_SENSE = 0x20,        // 1 byte: start << 4 | count
  SRS422A_PREROLL_SENSE = 0x31
};

// Reply second bytes: 0x10 0x01 acknowledge, 0x11 0x12 negative acknowledge
// (one error byte), 0x12 0x11 device type (two bytes); sense replies 0x74 or
// 0x78 with a time-data code, 0x7N 0x20 status data, 0x74 0x31 preroll.
enum : u8 {
  SRS422A_ACK = 0x01,
  SRS422A_NAK = 0x12,
  SRS422A_DEVICE_TYPE_REPLY = 0x11,
  SRS422A_STATUS_DATA = 0x20,
  SRS422A_PREROLL_DATA = 0x31
};
// Whole first bytes of the replies.
enum : u8 {
  SRS422A_ACK1 = 0x10,
  SRS422A_NAK1 = 0x11,
  SRS422A_DEVICE_TYPE1 = 0x12,
  SRS422A_TIME4 = 0x74,  // one 4-byte time group
  SRS422A_TIME8 = 0x78   // two groups (time, then user bits)
};

// Time-data codes (second byte of a 0x74 / 0x78 reply).
enum : u8 {
  SRS422A_TD_TIMER = 0x00,
  SRS422A_TD_LTC = 0x04,
  SRS422A_TD_LTC_UB = 0x05,
  SRS422A_TD_VITC = 0x06,
  SRS422A_TD_VITC_UB = 0x07,
  SRS422A_TD_LTC_ALT = 0x14  // a further LTC form some machines answer with
};

// Status bytes: byte number, then the bit.
enum : u8 {
  SRS422A_S0_LOCAL = 0x01,
  SRS422A_S0_TAPE_OUT = 0x20,
  SRS422A_S1_PLAY = 0x01,
  SRS422A_S1_RECORD = 0x02,
  SRS422A_S1_FAST_FWD = 0x04,
  SRS422A_S1_REWIND = 0x08,
  SRS422A_S1_STOP = 0x20,
  SRS422A_S1_STANDBY = 0x80,
  SRS422A_S2_CUE_COMPLETE = 0x01,
  SRS422A_S2_STILL = 0x02,
  SRS422A_S2_VARIABLE = 0x08,
  SRS422A_S2_JOG = 0x10,
  SRS422A_S2_SHUTTLE = 0x20,
  SRS422A_S2_RECORDED = 0x80,  // the emulator sets it on record
  SRS422A_S3_IN = 0x01,
  SRS422A_S3_OUT = 0x02,
  SRS422A_S3_AUDIO_IN = 0x04,
  SRS422A_S3_AUDIO_OUT = 0x08,
  SRS422A_S3_PRESET_BIT = 0x80,  // preset control 0x41 sets it, 0x40 clears it
  SRS422A_S4_CUE_BUSY = 0x01,
  SRS422A_S4_AUTO_EDIT = 0x04,
  SRS422A_S4_EDIT = 0x10,
  SRS422A_S4_FULL_EE = 0x40,
  SRS422A_S4_SELECT_EE = 0x80
  // byte 5: the edit preset byte
};

// Speed data of jog, variable and shuttle: one byte N runs the tape at
// 10^(N/32 - 2) times play speed (0x20 a tenth, 0x40 play speed, 0x4F about
// 3 times); a second byte N2 goes N2/256 of the way from N's speed to
// N+1's. Data of 0 (one byte or two) stands the tape still.
//
// SRS422A_SPEED_RATE: the rate of count bytes of speed data (times play
// speed, 0 for still; no data reads as 0).
f32 SRS422A_SPEED_RATE(const u8* data, u32 count);
// SRS422A_RATE_SPEED: the speed data of a rate (its magnitude; 0 or less,
// or not a number, gives the single byte 0); writes one or two bytes to out
// and returns how many. A rate below 0x00's is sent as 00 01, so that it
// still moves.
u32 SRS422A_RATE_SPEED(f32 rate, u8 out[2]);

// Timecode <-> BCD. TC2BCD writes frames, seconds, minutes, hours of *tc
// (hours from its 5 bits, minutes and seconds from their 6). BCD2TC first
// masks the four bytes in place (frames to 6 bits, seconds and minutes to 7,
// hours to 6), then sets the four fields of *tc from them and keeps its
// timebase bits.
void _SRS422A_TC2BCD(const SMPTERec* tc, u8* bcd);
void _SRS422A_BCD2TC(u8* bcd, SMPTERec* tc);

// The machine named by a device-type reply (first byte's high nibble the
// group, second byte the code); four upper-case hex digits for a pair not
// known; "P" appended when bit 0 of the first byte is set. name: 256 bytes,
// length-prefixed. 1 when the pair is the J-1's.
u8 SRS422A_DEVICE_NAME(u8 first, u8 second, PSTRING name);

// ---- The controller ------------------------------------------------------------

#pragma pack(push, 1)
// Settings: the first 460 bytes of the device's setup, host order.
struct SRS422A_PREFS {
  CLS_ADR adr;
  u8 initMark;   // 80 after initialisation; not read
  u8 moveSpeed;  // shuttle byte of the move-by-frames job (0 taken as 20)
  u8 zero[2];
};
#pragma pack(pop)
static_assert(sizeof(SRS422A_PREFS) == 460);
static_assert(offsetof(SRS422A_PREFS, initMark) == 456 && offsetof(SRS422A_PREFS, moveSpeed) == 457);

// The device hook of the drivers: (driver, event, code, request, data,
// refcon). The controller calls it with event 1 and code 1 position (the
// SMPTERec), 2 second time, 3 status word (the u32); request 0.
using DEVICE_HOOK = void (*)(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon);
// An action's completion: 0 done, or SRS422A_ERR_*.
using SRS422A_COMPLETION = void (*)(i32 result, void* refcon);

enum : u32 { SRS422A_EV_STATE = 1 };
enum : u32 { SRS422A_REPORT_POSITION = 1, SRS422A_REPORT_TIME2 = 2, SRS422A_REPORT_STATUS = 3 };

// Status word bits.
enum : u32 {
  SRS422A_ST_PLAY = 0x001,
  SRS422A_ST_STOP = 0x002,
  SRS422A_ST_TAPE_OUT = 0x004,
  SRS422A_ST_LOCAL = 0x008,
  SRS422A_ST_OFFLINE = 0x010,
  SRS422A_ST_SHUTTLE = 0x020,
  SRS422A_ST_STILL = 0x040,
  SRS422A_ST_FAST_FWD = 0x080,
  SRS422A_ST_REWIND = 0x100,
  SRS422A_ST_MOVING = 0x200,  // the move-by-frames job runs
  SRS422A_ST_CUEING = 0x400,  // the cue job runs
  SRS422A_ST_RECORD = 0x800
};

// Actions of SRS422A_CONTROL.
enum : u32 {
  SRS422A_A_NONE = 0,
  SRS422A_A_PLAY = 1,      // speed >= 0 forward, < 0 reverse
  SRS422A_A_STOP = 2,
  SRS422A_A_STILL = 3,
  SRS422A_A_SHUTTLE = 4,   // speed in percent, -100..100
  SRS422A_A_EJECT = 5,
  SRS422A_A_FAST_FWD = 6,
  SRS422A_A_REWIND = 7,
  SRS422A_A_RECORD = 8,
  SRS422A_A_EDIT_ON = 9,
  SRS422A_A_EDIT_OFF = 10,
  SRS422A_A_MOVE = 11,     // speed = signed frame count
  SRS422A_A_CUE = 12,      // data = the target SMPTERec
  SRS422A_A_ABORT = 13,
  SRS422A_A_PRESET_TIME = 14,  // data = SMPTERec
  SRS422A_A_EDIT_PRESET = 15,  // data = u32 flags
  SRS422A_A_COUNT = 16
};

// Completion results.
enum : i32 { SRS422A_ERR_FAILED = -1, SRS422A_ERR_TIMEOUT = -3299, SRS422A_ERR_ENDED = -3300 };

// Job kinds.
enum : u16 { SRS422A_JOB_NONE = 0, SRS422A_JOB_MOVE = 1, SRS422A_JOB_CUE = 2 };

struct STDP_PORT;

// One controller per VTR. The emulator reads pipe, captured and
// captureActive; the rest is the controller's own.
struct SRS422A {
  SRS422A* next;
  SRS422A* previous;
  SRS422A_PREFS prefs;
  CLS_PIPE* pipe;
  STDP_PORT* port;
  u8 pipeOpen;       // the port is idled only while the pipe is open
  u8 captured;       // SRS422A_CAPTURE .. SRS422A_RELEASE
  u8 captureActive;  // from the next idle-online pass of a captured controller
  DEVICE_HOOK hook;
  void* refcon;
  u8 typeKnown;
  u8 isJ1;
  u8 cueComplete;    // status byte 2 bit 0
  u8 cueInProgress;  // status byte 4 bit 0
  u8 cueSeen;
  SMPTERec position;  // SMPTE_INVALID: unknown
  SMPTERec time2;
  u32 status;         // SRS422A_ST_*
  SMPTERec target;
  u16 jobKind;
  u16 jobPhase;
  u32 jobDeadline;    // ticks
  SRS422A_COMPLETION jobCompletion;
  void* jobRefcon;
  u32 presetHold;     // ticks; 0: time replies count
  u8 depth;           // calls of this module under way on this controller
  u8 killed;          // killed inside one of them: freed when the outermost returns
};

// Every live controller, in creation order.
extern SRS422A* gSRS422A_DEVSES;

// Zero-fills the 460 bytes, initialises the address, initMark 80, move
// speed 20.
void SRS422A_INIT_PREFS(void* prefs);
// The host dialog "Select VTR Connection" for the address; 1 when the user
// confirmed it (the address changed), 0 when cancelled.
u8 SRS422A_EDIT_PREFS(void* prefs);
// A controller on the settings' address (a serial line is set to 38,400
// baud, 8 data bits, odd parity, handshake 1 first), its pipe opening; or 0.
SRS422A* SRS422A_NEW(const void* prefs, DEVICE_HOOK hook, void* refcon);
// Ends a running job with -3300 and every command still waiting with its
// completion with -1, kills the port and the pipe, unlinks and frees the
// controller and clears *ctl. A null pointer is ignored.
void SRS422A_KILL(SRS422A** ctl);
// One pass of the player layer's idle.
void SRS422A_IDLE(SRS422A* ctl);
// 1 when the action was taken (queued or done at once), 0 when refused
// (captured, action 0 or 16 and above, or as the action says). The
// completion is called once for an accepted action that queues a command
// with it or starts a job.
u8 SRS422A_CONTROL(SRS422A* ctl, u32 action, f32 speed, const void* data, SRS422A_COMPLETION completion,
                   void* refcon);
// The live controller whose address names the same peer, now captured; 0
// when none.
SRS422A* SRS422A_CAPTURE(const CLS_ADR* adr);
// Ends the capture of *ctl when it is still live: "[SRS422A] VTR Released
// from Emu", both capture flags cleared. *ctl is left as it is.
void SRS422A_RELEASE(SRS422A** ctl);
