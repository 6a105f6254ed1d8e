// The house clock: one time of day for the whole application that follows
// an outside reference, either a network master clock (another instance,
// asked every second over the client/server layer) or a timecode reader.
// Readings feed a time keeper; the clock can install itself as the
// framework's clock source, watch its own time for jumps, show a monitor
// window, and answers the time requests of other instances through the
// player server (RTC_HANDLE_SRV_MSG).
//
// Everything runs on the main thread except the time reads
// (RTC_GET_TIME2 and the installed clock source), which any thread may make;
// they meet the readings only inside the clock's critical section.
#pragma once

#include <atomic>
#include <cstddef>

#include "comms/cls/cls.h"
#include "comms/tc100/tc100.h"
#include "core/async/async.h"
#include "core/base/base.h"
#include "core/time/time.h"
#include "core/timers/timers.h"

struct ZKWIND;
struct ZKELEMENT;
struct PP_DIALOG;
class CTimeKeeper;

// Flags of RTC_PREFS.flags.
enum : u8 {
  RTC_FLAG_MONITOR = 0x02,      // open the monitor window
  RTC_FLAG_CLOCK_SOURCE = 0x04, // install the house clock as the framework's clock
  RTC_FLAG_FIXED_DATE = 0x08,   // every date is 1 January 2005
  RTC_FLAG_JUMP_WATCH = 0x10,   // watch for time jumps
  RTC_FLAG_VERBOSE = 0x20,      // rejected packets, frame differences, every log cross-point on
};

// Time-source selector values; every other value leaves the computer clock
// in charge.
enum : u16 { RTC_SOURCE_COMPUTER = 1, RTC_SOURCE_MASTER = 2, RTC_SOURCE_READER = 6 };

// The house-clock settings, stored as "RTC" in host order as they lie in
// memory.
#pragma pack(push, 1)
struct RTC_PREFS {
  u8 flags;
  u8 zero1[15];
  CLS_ADR master;         // the master clock's address
  u16 source[3];          // the three time-source selectors
  u8 zero478[2];
  TC100_PREFS reader;     // the timecode reader's settings
  u8 zero972[100];
};
#pragma pack(pop)
static_assert(sizeof(RTC_PREFS) == 1072);
static_assert(offsetof(RTC_PREFS, master) == 16 && offsetof(RTC_PREFS, source) == 472);
static_assert(offsetof(RTC_PREFS, reader) == 480 && offsetof(RTC_PREFS, zero972) == 972);

// The answer to a time request, 20 bytes, message type -2. Byte 0-3 the
// server's time of day as an SMPTERec in memory order (hours byte first),
// then four big-endian words: day number, microseconds within the second,
// the server's hardware address, 0. An 8-byte answer (time of day and one
// unused word) is also taken.
constexpr u32 RTC_MSG_TIME = 0xFFFFFFFEu;
constexpr u32 RTC_TIME_PACKET_SIZE = 20;
constexpr u32 RTC_TIME_PACKET_SHORT = 8;
struct RTC_TIME_PACKET {
  u8 bytes[RTC_TIME_PACKET_SIZE];
};
static_assert(sizeof(RTC_TIME_PACKET) == 20);

// Fills the packet from a framework time, its microseconds and a hardware
// address, in the wire's byte order.
void RTC_TIME_PACKET_MAKE(RTC_TIME_PACKET* packet, const ZKT& time, u32 microseconds, u32 hardware);

// One house clock. Made by RTC_NEW, linked into gRTCS; everything but the
// time keeper's use (under `lock`) belongs to the main thread.
struct RTC_CLOCK {
  RTC_CLOCK* next;
  RTC_CLOCK* prev;
  ZKT now;                       // the house time, rewritten by every time read (under lock)
  ZKWIND* monitor;
  _TC100_* reader;
  u8 referenceValid;             // 1 after an accepted reading, 0 after a master-clock loss
  u8 lost;                       // a rejected packet, a lost master or reader; shown 3 s
  RTC_PREFS prefs;
  i32 shownDay;                  // the day number the monitor last showed
  TICK_DEADLINE offsetLightUntil;
  TICK_DEADLINE lostLightUntil;
  TICK_DEADLINE nextRequest;     // every second
  u8 requestOutstanding;
  u8 staleAnswers;  // requests given up unanswered: as many answers after them are not taken
  u8 offsetChanged;
  CLS_CLIENT* client;            // the master-clock client, or none
  u32 idleHook;
  u32 jumpHook;
  i32 offset;                    // reference time of day ahead of the computer clock, microseconds
  ZKT jumpTime;                  // the jump watch's last check
  u32 jumpTicks;
  u32 idlePasses;                // idle passes in the current second
  u32 idlePerSecond;             // and in the last full second
  u8 idleSecond;                 // the seconds of the last pass
  u32 roundTrip;                 // the last time request's round trip, microseconds
  u32 readerInterval;            // between the last two reader readings, microseconds
  ZK_STOPWATCH requestWatch;
  ZK_STOPWATCH readerWatch;
  CTimeKeeper* keeper;
  ZK_CRITSECT lock;

  u32 handle;                    // names the clock to its hooks and clock source
  u8 sourceInstalled;
  TICK_DEADLINE reopenAt;        // a client without a pipe is opened again then
  u8 attempting;                 // the master's pipe was opening at the last pass
  std::atomic<u32> reads;        // clock-source reads in flight
};

// Every living house clock, newest first.
extern RTC_CLOCK* gRTCS;

// Zero-fills the settings and sets the defaults: the master clock's address
// record's defaults, selectors 1, 1, 1, the reader's defaults.
void RTC_INIT_PREFS(RTC_PREFS* prefs);

// Makes a house clock from the settings (copied): the time keeper in the
// framework's rate (29.97 drop-frame for a 29.97 default timebase, else 25),
// a timecode reader when the second or third selector is 6, the monitor,
// the clock source, the master-clock client when all three selectors are 2,
// the "RTC" hook and the "RTC-JMP" hook. Null without memory.
RTC_CLOCK* RTC_NEW(const RTC_PREFS* prefs);
// Removes the clock source (waiting for reads in flight), kills the client,
// the hooks, the monitor and the reader, deletes the keeper and the lock,
// frees the record and clears *clock. 1, or 0 for no clock.
u8 RTC_KILL(RTC_CLOCK** clock);

// The house time `ahead` milliseconds from now into *time (when given);
// returns its microseconds within the second. 0 for no clock. Any thread.
u32 RTC_GET_TIME2(RTC_CLOCK* clock, ZKT* time, u32 ahead);
u32 RTC_GET_TIME(RTC_CLOCK* clock, ZKT* time);

// The framework clock source; refcon is the clock's handle. A handle that no
// longer names a clock reads the computer clock.
u32 _RTC_TIMESOURCE(ZKT* time, u32 flag, u32 ahead, u32 refcon);

// Answers a time request (type -2) on the asking pipe with a 20-byte packet
// of the framework time: 1 when it was one, else 0 and the caller keeps the
// message.
u8 RTC_HANDLE_SRV_MSG(CLS_SERVER* server, u32 type, u32 size, CLS_PIPE* pipe);

// The master-clock client's callbacks, the idle hooks and the reader's
// callback.
void _RTC_TM_DATA(void* clock, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void _RTC_TM_STATUS(CLS_PIPE* pipe, i16 message, void* clock);
void _RTC_TM_IDLE(u32 handle);
void _RTC_JMP_IDLE(u32 handle);
void _RTC_TC100_CALLBCK(_TC100_* reader, i16 message, SMPTERec* time, u8 locked, void* clock);

// The monitor window (resource 4670) and its hook.
constexpr u16 RTC_MONITOR_WINDOW = 4670;
constexpr u32 RTC_MONITOR_VIEW_FLAGS = 0x4061;
u32 _RTC_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t clock);

// The "RTC" panel of the preferences dialog (item list 4671, icon 4670)
// over the given settings, and its hook.
constexpr i16 RTC_PANEL_ITEMS = 4671;
constexpr i16 RTC_PANEL_ICON = 4670;
void RTC_APPEND_PREFS(PP_DIALOG* dialog, RTC_PREFS* prefs);
u32 _RTC_EDIT_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t prefs);
