// Log files: text files in a folder named by an object URL, to which the
// framework appends message lines. Either one growing file, or a new file at
// fixed hour boundaries listed in an index file, the old ones deleted after a
// number of days. The main log of the message system is one of them.
//
// Main thread; the file writes themselves run on the file's worker thread
// (threaded files), which keeps their order.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"

// The settings block, 1024 bytes. It is stored inside the "Behavior"
// preference file, so its layout is a file format (host byte order).
#pragma pack(push, 1)
struct ZK_LOG_SETTINGS {
  u8 name[33];        // length-prefixed, at most 32 characters
  char folder[500];   // object URL, zero-terminated
  u8 newFilePerPeriod;
  u8 deleteOld;
  u8 reserved;
  u32 periodIndex;    // 1..6: every 1, 2, 4, 6, 12, 24 hours
  u32 keepCode;       // 1..6: keep 1, 2, 5, 7, 14, 28 days; else 56
  u8 indexName[480];  // length-prefixed; empty = the log name
};
#pragma pack(pop)
static_assert(sizeof(ZK_LOG_SETTINGS) == 1024);
static_assert(offsetof(ZK_LOG_SETTINGS, folder) == 33 && offsetof(ZK_LOG_SETTINGS, newFilePerPeriod) == 533 &&
              offsetof(ZK_LOG_SETTINGS, deleteOld) == 534 && offsetof(ZK_LOG_SETTINGS, periodIndex) == 536 &&
              offsetof(ZK_LOG_SETTINGS, keepCode) == 540 && offsetof(ZK_LOG_SETTINGS, indexName) == 544);

// One entry of the index file "<index name>.dat" (host byte order): the
// time of day and day number when the file was opened, and its file name.
#pragma pack(push, 1)
struct ZK_LOG_INDEX_ENTRY {
  SMPTERec time;
  i32 gdn;
  u8 name[36];  // length-prefixed, at most 35 characters, rest zero
};
#pragma pack(pop)
static_assert(sizeof(ZK_LOG_INDEX_ENTRY) == 44);

// Makes a log from a copy of the settings: reads the index file, arms the
// deletion timer (60 seconds) and, with a new file per period, the rotation
// timer. The log id, or 0 without settings or memory. The three further
// words are 0 in this system.
u32 ZK_LOG_NEW(const ZK_LOG_SETTINGS* settings, u32 a = 0, u32 b = 0, u32 c = 0);
// Appends the bytes of the length-prefixed text (without its length byte),
// opening the current file first when none is open. 1, or 0 when the folder
// cannot be resolved or the file cannot be opened (the line is lost; the
// next write tries again).
u8 ZK_LOG_WRITE_STRING(u32 id, const u8* text);
// Aborts both timers, closes the file and waits until the close is done
// (dropPending: writes not yet made are dropped), frees the log.
void ZK_LOG_DISPOSE(u32 id, u8 dropPending);
// The defaults: "log file", the settings folder as an object URL, one
// growing file, period index 1, keep code 1. 0 when the settings folder
// cannot be had.
u8 ZK_LOG_SETTINGS_INIT(ZK_LOG_SETTINGS* settings);

// ---- inside the module, open to tests ----
// The next rotation: the first multiple of the period's hours above the
// hour of *now (24 counts as 0 of the next day), minutes, seconds and
// frames 0. Period indexes outside 1..6 rotate daily.
void _ZK_LOG_NEXT_BOUNDARY(const ZKT* now, u32 periodIndex, ZKT* out);
// The file name of a rotating log opened at *now: the name cut to 14
// characters, "_", mmdd, "_", HHMMSS, ".txt".
void _ZK_LOG_FILE_NAME(const u8* logName, u8 newFilePerPeriod, const ZKT* now, u8* out);
// The log's folder (resolved) and its index entries; 0 for an unknown id.
u8 _ZK_LOG_GET(u32 id, ZK_FSPEC* folder, u32* count, const ZK_LOG_INDEX_ENTRY** entries);
// The deletion run (what the deletion timer does).
void _ZK_LOG_EXPIRE(u32 id);
// The rotation (what the rotation timer does when it fires).
void _ZK_LOG_ROTATE(u32 id);
