// Messages: every module reports failures and events here, from any thread.
// The calls only stamp and queue the message; the "Core" pass writes one
// queued message per idle pass (time, module, code, text, tag), keeps it in the
// error window's ring, and sends errors (negative codes) to syslog.
//
// Strings are length-prefixed; null is allowed for each of them.
#pragma once

#include "core/base/base.h"

// Message flags: 4 always write to the log file, 8 never write to it.
enum : u32 { ZK_MSG_FLAG_LOG_ALWAYS = 4, ZK_MSG_FLAG_LOG_NEVER = 8 };
// Message levels.
enum : u32 { ZK_MSG_LEVEL_ERROR = 0, ZK_MSG_LEVEL_INFO = 1, ZK_MSG_LEVEL_WARNING = 2, ZK_MSG_LEVEL_DETAIL = 3 };

// Makes a message and queues it. When more than 5000 messages wait, the new
// one is dropped. Any thread.
void ZK_CORE_MESSAGE(const u8* module, i32 code, const u8* text, const u8* tag, u32 flags, u32 level);

// ZK_CORE_MESSAGE with no tag, flags 0, level 0 for a negative code and 1
// otherwise; an empty module becomes "No Info". Any thread.
void ZK_CORE_ERROR(const u8* module, i32 code, const u8* text);

// ZK_CORE_ERROR while the core runs; data (length bytes) is dumped in hex to
// the error window's text part when that window exists and is enabled.
void ZK_CORE_DEBUG(const u8* module, i32 code, const u8* text, const void* data, u32 length);

// The core's side of the message system: makes the queue (with the core
// record), writes the oldest waiting message (the "Core" hook, once a pass)
// and ends the message system at exit.
void _ZK_CORE_ERROR_MAKE();
void _ZK_CORE_ERROR_IDLE();
void _ZK_CORE_ERROR_KILL();
