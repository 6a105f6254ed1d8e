// Appearance and behaviour settings: the two records of user-adjustable
// settings, their defaults and colour presets, the conversion of the older
// combined "<application> Look" record, the preference files "Appearance" and
// "Behavior", and their application to `ap`, the timebase and the idle rate.
//
// Both records are stored exactly as they lie in memory (little-endian on this
// host). Main thread.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/core/core.h"


struct ZK_APBE_APPE {
  u32 flags;              // bit 0 selection follows the system hilite; 1, 2, 5 style flags;
                          // 30 draw smooth; 31 transient font matching (with 30); 3, 4 the editor's
  u16 scheme;             // colour scheme 1 to 6
  u16 fontSizes[5];
  u8 fontNames[5][64];    // length-prefixed
  RGBColor text;
  RGBColor listBack;
  RGBColor selection;
  RGBColor base;          // window background, source of the derived shades
  RGBColor editField;
  RGBColor helpTag;
  RGBColor scheme2Content;
  u8 reserved[62];
};

struct ZK_APBE_BEHA {
  u32 generalFlags;       // bit 0 the Window menu's
  u32 keyboardFlags;      // bit 0 keyboard off; 1 buttons take focus; 2 sliders and popups take focus
  u32 windowFlags;        // 1 hide floaters in the background; 2 restore positions; 3 do not store
                          // positions; 4 desktop window; 5 drag and drop off; 6 tooltips off; 8 element 18 off
  u32 reserved12;
  u32 controlFlags;       // bit 0 proportional thumbs; bit 1 the row view's
  u32 fileFlags;          // bit 1 the framework's own file picker
  u32 logFlags;           // bit 1 all messages to the main log; bit 2 error window on
  u8 reserved28[12];
  u32 qtFlags;            // bits 0 and 1 read by the movie layer at start
  u8 reserved44[68];
  u32 beamSync;           // 0/1
  u32 burst;
  u16 popup2021;
  u16 timebase;           // default timebase id (1 = 25 frames a second)
  u16 idleSpeed;          // 0 = fastest
  u16 extraPasses;
  u8 reserved128[256];
  u16 fileChunkKiB;       // 0: threaded files transfer unchunked
  u16 fileInUseAge;       // seconds, 0 means 120
  u8 logSettings[1024];   // the main log's settings block (the log files' record)
  f32 qtTuning;           // 0 to 1000, read by the playback layer
};


// Every field lies at its natural alignment, so no packing is needed; the
// sizes and offsets are checked here.
static_assert(sizeof(ZK_APBE_APPE) == 440 && sizeof(ZK_APBE_APPE) == ZK_APPE_SIZE);
static_assert(offsetof(ZK_APBE_APPE, fontNames) == 16 && offsetof(ZK_APBE_APPE, text) == 336 &&
              offsetof(ZK_APBE_APPE, scheme2Content) == 372 && offsetof(ZK_APBE_APPE, reserved) == 378);
static_assert(sizeof(ZK_APBE_BEHA) == 1416 && sizeof(ZK_APBE_BEHA) == ZK_BEHA_SIZE);
static_assert(offsetof(ZK_APBE_BEHA, qtFlags) == 40 && offsetof(ZK_APBE_BEHA, fileFlags) == ZK_BEHA_OFS_FILE_FLAGS && offsetof(ZK_APBE_BEHA, beamSync) == 112 &&
              offsetof(ZK_APBE_BEHA, burst) == ZK_BEHA_OFS_BURST &&
              offsetof(ZK_APBE_BEHA, extraPasses) == ZK_BEHA_OFS_EXTRA_PASSES &&
              offsetof(ZK_APBE_BEHA, fileChunkKiB) == 384 && offsetof(ZK_APBE_BEHA, logSettings) == 388 &&
              offsetof(ZK_APBE_BEHA, qtTuning) == 1412);

// The older combined record, read from "<application name> Look".
constexpr u32 ZK_APBE_LOOK_SIZE = 166;

// Defaults, then application hook message 13 (appearance) or 14 (behaviour)
// with the record, which the hook may change.
void ZK_APBE_APPE_DEFAULT(ZK_APBE_APPE* appe);
void ZK_APBE_BEHA_DEFAULT(ZK_APBE_BEHA* beha);

// Reads both records over what they hold (converting an old "Look" record
// once); the result of the last preference read (0 when nothing was read).
u32 ZK_APBE_READ(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha);
// Writes "Appearance" (440 bytes) and "Behavior" (1416 bytes).
void ZK_APBE_STORE(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha);

// Applies the appearance to `ap` (fonts, sizes, scheme, colour slots, style
// flags, smooth drawing).
void ZK_APBE_APPE_APPLY(ZK_APBE_APPE* appe);
// Applies the behaviour: default timebase, thumbs, idle speed and burst in
// `ap`, the idle rate, and the beam-sync message.
void ZK_APBE_BEHA_APPLY(ZK_APBE_BEHA* beha);
// Applies the log settings: the error window on with log flags bit 2, a new
// main log from the settings block, all messages to it with bit 1.
void ZK_APBE_BEHA_APPLY_LOG(ZK_APBE_BEHA* beha);

// Firings a second of the idle timer: v x v with v = 200 for idle speed 0,
// else burst + 100 when there is a burst, else 101 - idle speed; v is kept
// in 1 to 200.
u32 ZK_APBE_IDLE_RATE(const ZK_APBE_BEHA* beha);

// Overwrites scheme and colours (presets 8 to 10 also the flags) with a
// built-in preset 1 to 10; other numbers change nothing.
void ZK_APBE_PRESET(ZK_APBE_APPE* appe, i16 preset);

// The main log's settings block of the behaviour record at its defaults:
// "Main Log" (also the index name), a new file every 24 hours in the
// settings folder, files deleted after 7 days.
void _ZK_APBE_LOG_DEFAULT(ZK_APBE_BEHA* beha);

// Converts an old record (166 bytes; shorter reads leave zeros) into the
// records, which already hold their defaults; the main log settings return
// to theirs.
void _ZK_APBE_LOOK_CONVERT(const u8* look, ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha);

// Start with a GUI: there is no Appearance Manager on this host.
void _ZK_APBE_INIT();

// Fills the appearance and behaviour entries of a GUI table for the core.
void ZK_APBE_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* procs);
// Adds them to the core's table as it stands (before the core starts).
void ZK_APBE_INSTALL();
