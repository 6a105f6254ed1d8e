// Movie-export and compression settings: the movie exporter component
// ('spit', 'MooV', 'appl') with its settings dialog, the export kinds and the
// components they open, and the settings blob (an atom container,
// platform/movie/atomcont.h) that presets and device settings store and that
// data descriptions and codec sessions are made from.
//
// The settings blob, all numbers big-endian (the first atom of each type
// counts; what is missing leaves the reader's defaults):
//   'vide' / 'sptl'  14 bytes: codec type, codec component (u32), depth (u16),
//                    spatial quality (u32)
//   'vide' / 'tprl'  12 bytes: temporal quality (u32), frame rate (16.16),
//                    key frame rate (u32, 0 = none)
//   'vide' / 'wdth', 'hegt'  16.16 picture width and height
//   'soun' / 'ssct'  sound format (four-character code)
//   'soun' / 'ssss', 'sscc'  sample size in bits, channels (u16 each)
//   'soun' / 'ssrt'  sample rate (unsigned 16.16)
//   'isiz' / 'iwdt', 'ihgt'  picture width and height (u32 integers)
// The exporter writes all of them and keeps, unchanged, any other atom of
// settings it was given.
//
// Frame rates are written as true 16.16 fixed point, the time-mode table's
// rate column (29.97 is 30000/1001). Settings stored with the fractional
// rates' hundredths in bits 8-15 (29.97 as 0x001D6100) are still read as
// their time modes.
//
// Main thread only, but for ZK_QT_COMPRESSION_SETUP_TO_HANDLE and the rate
// look-ups, which keep no state and may be called from any thread.
#pragma once

#include <memory>
#include <vector>

#include "core/base/base.h"
#include "core/def/def.h"
#include "platform/movie/atomcont.h"

// ---- the movie a settings dialog runs over ----

// What an exporter needs of a movie: its tracks' media kinds and sizes.
// The settings calls make one of their own when they get none.
struct QT_EXPORT_TRACK {
  OSTYPE media;      // 'vide' or 'soun'
  u16 width, height;  // 0 for sound
  u16 volume;         // 256 = full
  u32 timeScale;
  u64 duration;       // in the media's time scale
  u32 rate;           // media rate, 16.16 (0x1000 for the empty insertions made here)
};
struct QT_EXPORT_MOVIE {
  std::vector<QT_EXPORT_TRACK> tracks;
};
// The first track of a media kind, or null.
const QT_EXPORT_TRACK* QT_EXPORT_MOVIE_TRACK(const QT_EXPORT_MOVIE* movie, OSTYPE media);

// ---- exporter components ----

// Every exporter instance ('spit' component) starts with its table of calls.
// Results: 0, or a negative error.
struct QT_EXPORTER;
struct QT_EXPORTER_PROCS {
  // The settings from a stored container (size bytes); what does not parse
  // counts as missing atoms, which keep the exporter's defaults.
  i32 (*setSettings)(QT_EXPORTER* exporter, const u8* blob, u32 size);
  // The settings as a flattened container.
  i32 (*getSettings)(QT_EXPORTER* exporter, std::vector<u8>* out);
  // Runs the settings dialog over the movie's part from start for duration;
  // canceled is set when the user cancelled.
  i32 (*doUserDialog)(QT_EXPORTER* exporter, const QT_EXPORT_MOVIE* movie, u64 start, u64 duration, u8* canceled);
};
struct QT_EXPORTER {
  const QT_EXPORTER_PROCS* procs;
};
// The exporter of an open component, or null.
QT_EXPORTER* QT_EXPORTER_OF(u32 component);

// Registers the movie exporter ('spit', 'MooV', 'appl') in the component
// table. Once after the toolbox started (QT_INIT); the table is emptied when
// the toolbox ends. 1, or 0 when the table refuses it.
u8 QT_EXPORT_INSTALL();

// The movie exporter's settings as fields.
struct QT_EXPORT_SETTINGS {
  OSTYPE codec;
  u32 codecComponent;
  u16 depth;
  u32 spatialQuality;
  u32 temporalQuality;
  u32 frameRate;     // 16.16; 0 = the source's
  u32 keyFrameRate;  // frames between key frames; 0 = none
  u32 width, height;  // pixels; 0 = the source's
  OSTYPE soundFormat;
  u16 sampleSize;
  u16 channels;
  u32 sampleRate;    // unsigned 16.16
};
// The settings a new exporter starts with: DV PAL ('dvcp', depth 24, normal
// quality, 25 fps, no key frames, the source's size) and 16-bit stereo big-
// endian sound at 48 kHz.
QT_EXPORT_SETTINGS QT_EXPORT_SETTINGS_DEFAULT();
// Reads the known atoms of a container into the fields; missing ones keep
// what the fields held.
void QT_EXPORT_SETTINGS_READ(ATOMCONT_VIEW c, QT_EXPORT_SETTINGS* s);
// Sets the known atoms of a tree from the fields, the other atoms kept.
void QT_EXPORT_SETTINGS_WRITE(const QT_EXPORT_SETTINGS& s, ATOMCONT_NODE* tree);

// ---- frame rates and time modes ----

// The 16.16 frame rate of a time mode (the table's rate column), 0 when the
// mode has none or is not in the table.
u32 ZK_QT_RATE_OF_TIMEMODE(u32 timeMode);
// The time mode of a 'tprl' frame rate in either stored form (true 16.16,
// 29.97 also as 2997/100, within one unit; or the hundredths in bits 8-15),
// 0 for a rate of 0. 1 when the rate is standard, 0 (time mode 0) when not.
u8 ZK_QT_TIMEMODE_OF_RATE(u32 rate, u32* timeMode);

// ---- export kinds ----

// The component an export kind names: 1 and 12 and the kinds not listed are
// the movie exporter; 2 'AIFF'/'soun', 3 'WAVE'/'soun', 4 'dvc!', 5 'mpg4',
// 6 'VfW ', 11 '3gpp' (all 'appl'), 7 'MPEG' of an outside maker, 8 'ASF_'
// 'TELE', 9 'MPG ' 'Roxi', 10 'MPEG' of any maker, 13 'MooV' 'hint'.
struct QT_EXPORT_KIND {
  u32 kind;
  OSTYPE subtype, manufacturer;  // manufacturer 0: any
};
const QT_EXPORT_KIND* QT_EXPORT_KIND_FIND(u32 kind);

// Opens the exporter of an export kind: the component or 0 when none is
// registered; subtype (may be null) receives the kind's subtype.
u32 _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind, OSTYPE* subtype);

// The export settings dialog of a kind over a movie of a sound track (when
// asked) and a 720 x 576 video track (when asked). Stored settings (length
// bytes, when non-zero) seed it. Confirmed, with a buffer and a length: the
// length is set to 0 and, when the settings fit the capacity, they are
// copied in and the length set to theirs. 1 when confirmed (kind 13 counts
// a cancel as a confirmation), else 0 with buffer and length untouched.
u8 QT_MOVIE_CONVERT_CONFIG(u32 kind, u8 withSound, u8 withVideo, u8* settings, u16* length, u16 capacity);

// ---- compression settings ----

// An open instance of the first matching component, or 0.
u32 ZK_QT_COMP_OPEN(OSTYPE type, OSTYPE subtype, OSTYPE manufacturer, u32 flags, u32 flagsMask);

// The movie exporter's dialog over the movie, or (null) over one of its own:
// a sound track of time scale 48000 when withSound, a video track of width x
// height (720 x 576 for a 0) of time scale 25 when withVideo. The time
// mode's rate, when it has one, replaces the seeded settings' frame rate.
// Confirmed with a blob and a size: the size is set to 0 and the settings
// copied in when they fit maxSize. True when confirmed; false (blob and
// size untouched) without an exporter or on a cancel.
u8 ZK_QT_COMPRESSION_SETUP(const QT_EXPORT_MOVIE* movie, u8 withSound, u8 withVideo, u16 width, u16 height,
                           u32 timeMode, u8* blob, u16* blobSize, u16 maxSize);

// A container copy of the blob (size bytes), or of the description's stored
// codec settings when no blob is given; with a description, its width and
// height ('isiz'), its time mode (from 'tprl', only where it has none; a
// rate of no time mode is reported "Compression framerate is non standard")
// and its video codec ('sptl') are set from it. Null without bytes.
std::unique_ptr<std::vector<u8>> ZK_QT_COMPRESSION_SETUP_TO_HANDLE(_DEF_DATADESCRIPTION_* d, const u8* blob,
                                                                   u16 size);
