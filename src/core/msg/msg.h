// Messages: every module reports failures and events here, from any thread.
// The calls only stamp and queue the message; the "Core" pass writes one
// queued message per idle pass (time, module, code, text, tag), keeps it in
// the error window's ring, sends errors (negative codes) to syslog and
// writes the line to the main log file.
//
// Strings are length-prefixed; null is allowed for each of them.
#pragma once

#include "core/base/base.h"
#include "core/time/time.h"

// Message flags: 4 always write to the log file, 8 never write to it.
enum : u32 { ZK_MSG_FLAG_LOG_ALWAYS = 4, ZK_MSG_FLAG_LOG_NEVER = 8 };
// Message levels.
enum : u32 { ZK_MSG_LEVEL_ERROR = 0, ZK_MSG_LEVEL_INFO = 1, ZK_MSG_LEVEL_WARNING = 2, ZK_MSG_LEVEL_DETAIL = 3 };

// A queued message, and a row of the error window's ring.
struct ZK_MESSAGE_REC {
  ZKT time;      // framework time when it was made (last repeat in the ring)
  u16 repeat;    // further identical messages folded into this ring row
  i32 code;      // negative: an error
  Str255 module; // "-" when none was given
  Str255 text;
  Str15 tag;
  u32 flags;
  u32 level;
  u16 ms;        // milliseconds of the time
};

// The error window's ring: the last 500 written messages, newest last.
constexpr u16 ZK_MSG_RING_CAPACITY = 500;
// More waiting messages than this and a new one is dropped.
constexpr u32 ZK_MSG_QUEUE_LIMIT = 5000;

// Makes a message and queues it. When more than 5000 messages wait, the new
// one is dropped. Any thread.
void ZK_CORE_MESSAGE(const u8* module, i32 code, const u8* text, const u8* tag, u32 flags, u32 level);

// ZK_CORE_MESSAGE with no tag, flags 0, level 0 for a negative code and 1
// otherwise; an empty module becomes "No Info". Any thread.
void ZK_CORE_ERROR(const u8* module, i32 code, const u8* text);

// ZK_CORE_ERROR while the core runs; data (length bytes) is dumped in hex to
// the error window's text part when that window exists and is enabled.
void ZK_CORE_DEBUG(const u8* module, i32 code, const u8* text, const void* data, u32 length);

// Switches the error window on or off.
void ZK_CORE_ERROR_WIND_SETUP(u8 on);
// Closes the main log, stores allMessages (write every message, not only
// errors and flagged ones) and makes a new main log from the settings block
// (a ZK_LOG_SETTINGS; none: no main log).
void ZK_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 allMessages);

// The core's side of the message system: makes the queue (with the core
// record), writes the oldest waiting message (the "Core" hook, once a pass)
// and ends the message system at exit: the error window closes and the main
// log is closed before the call returns, its last lines on disk. Main thread.
void _ZK_CORE_ERROR_MAKE();
void _ZK_CORE_ERROR_IDLE();
void _ZK_CORE_ERROR_KILL();

// The number of waiting messages. Any thread.
u32 ZK_CORE_MSG_WAITING();
// The ring for the error window (main thread): rows and count, and the change
// bytes its idle reads and clears.
const ZK_MESSAGE_REC* ZK_CORE_MSG_RING(u16* count);
struct ZK_MSG_CHANGES {
  u8 rowsAdded, allChanged, lastChanged;
};
ZK_MSG_CHANGES* ZK_CORE_MSG_CHANGES();
// Empties the ring (the error window's "clear list").
void ZK_CORE_MSG_RING_CLEAR();
// Formats the line of a message as it is written (without the carriage
// return); out is length-prefixed, at most 255 characters.
void _ZK_CORE_MSG_LINE(const ZK_MESSAGE_REC* m, u8* out);
// 1 when a written message goes to the main log: every message with the
// log-all byte set, else errors and flag 4; never with flag 8.
u8 _ZK_CORE_MSG_TO_LOG(i32 code, u32 flags);
