// Movies built from external media: a movie object's tracks that refer to
// essence files (or the movie's own file), set up from data descriptions,
// their sample references appended as the essence is written and flushed
// into the tracks.
//
// The calls may come from the main thread (a wrapper set's writes) and the
// object's worker (a store flushes): records are guarded by the list's lock,
// the movie by the object's movie lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/def/def.h"
#include "core/fs/fs.h"
#include "media/meta/meta.h"
#include "media/qtthing/qtthing.h"
#include "platform/movie/extract.h"

enum : u16 { ZK_QT_MEDIA_VIDEO = 1, ZK_QT_MEDIA_SOUND = 2, ZK_QT_MEDIA_TIMECODE = 6, ZK_QT_MEDIA_CAPTIONS = 7 };

// One added media, in the object's media list.
struct ZK_QT_MEDIA_TRACK {
  ZK_QT_MEDIA_TRACK* next = nullptr;
  u16 kind = 0;
  u32 trackId = 0;          // the movie track's id
  ZK_FSPEC essence{};       // an empty name: the data is in the movie file
  std::string essencePath;  // the same, as a path ("" for the movie file)
  u32 timeScale = 0, sampleDuration = 0;
  u64 pending = 0;    // samples appended, not yet in the media
  u64 flushBase = 0;  // samples in the media
  u8 dirty = 0;
  u8 setUp = 0;
  std::vector<MOVIE_SAMPLE> table;  // the pending samples
  u32 descIndex = 0;
  MOVIE_TC_DEF tc;
};

struct ZK_QT_MEDIA_LIST {
  std::recursive_mutex lock;
  ZK_QT_MEDIA_TRACK* first = nullptr;
};

// A new record at the end of the list with a new movie track (sound at full
// volume, others at 0). Null without a movie or memory.
ZK_QT_MEDIA_TRACK* ZK_QT_TRACK_MEDIA_ADD(ZK_QT_THING* thing, u16 kind, const ZK_FSPEC* essence);
// The track's media from a data description (or the given sample
// description): data reference, handler, time scale, box; option bit 0
// makes it a disabled proxy of the first video track. 1/0.
u8 ZK_QT_TRACK_MEDIA_SETUP(ZK_QT_THING* thing, ZK_QT_MEDIA_TRACK* record, const _DEF_DATADESCRIPTION_* d,
                           const MOVIE_SAMPLE_DESC* desc, u32 options);
// Sample references of bytes at an offset of the essence; 1 when appended.
u8 ZK_QT_TRACK_MEDIA_APPEND_GENERIC_SAMPLES(ZK_QT_THING* thing, ZK_QT_MEDIA_TRACK* record, u64 offset, u32 size,
                                            u32 count, const MEDIA_FRAME_METADATA* metadata);
// A timecode sample's hours to frames as a frame number of the record's
// definition, big-endian into *out (4 bytes). 1.
u8 ZK_QT_TRACK_MEDIA_CONVERT_TC_SAMPLES(u32 ignored, const ZK_QT_MEDIA_TRACK* record,
                                        const MEDIA_TIMECODE_SAMPLE* sample, u8* out);
// A 12-byte 'cdat' atom of four caption bytes. 1.
u8 ZK_QT_TRACK_MEDIA_CONVERT_CC_SAMPLES(u32 ignored1, u32 ignored2, const u8* bytes, u8* out);
// The pending samples into the media and the media's range into the track. 1/0.
u8 ZK_QT_TRACK_MEDIA_FLUSH_TO_TRACK(ZK_QT_THING* thing, ZK_QT_MEDIA_TRACK* record, u8 extend);
// Every record; 1 when all flushed.
u8 ZK_QT_TRACK_MEDIA_FLUSH_TO_TRACKS(ZK_QT_THING* thing, u8 extend);
// As FLUSH_TO_TRACKS for a caller that holds the movie lock (a store).
u8 _ZK_QT_TRACK_MEDIA_FLUSH_LOCKED(ZK_QT_THING* thing, u8 extend);
// Clean-up: the records freed.
void _ZK_QT_TRACK_MEDIA_FREE(ZK_QT_THING* thing);
