// Track services on a framework movie object: finding tracks by the
// system's track id, the object's track information rows, track properties
// (channel labels, timecode visibility, volume, balance, display name, meter
// levels) and the object's meters.
//
// System track id: the track kind in the high 16 bits, the running number
// of that kind in the low 16 bits, counted from 1 in track order; number 0
// in a request means the first of that kind. Every timecode track has the
// id 0x60001.
//
// Threads: the main thread, or the object's worker inside its tasks; the
// movie calls hold the object's movie lock where a property call may meet a
// task.
#pragma once

#include <string>

#include "media/qtthing/qtthing.h"

enum : u16 {
  ZK_QT_TRACK_VIDEO = 1,
  ZK_QT_TRACK_SOUND = 2,
  ZK_QT_TRACK_TWEEN = 4,
  ZK_QT_TRACK_TEXT = 5,
  ZK_QT_TRACK_TIMECODE = 6,
};

// The track whose kind matches the id's and whose running number is the
// id's (any, for number 0): its index (1-based) or 0. Each out may be null
// and is null / 0 when nothing matched.
u32 ZK_QT_TRACK_FIND_BY_ID(ZK_QT_THING* thing, u32 trackId, MOVIE_TRACK** track, MOVIE_MEDIA** media,
                           u32* movieTrackId);
// The first track of a kind (enabled only, when asked): its index, or one
// past the last track with the outs null / 0.
u32 ZK_QT_TRACK_FIND_FIRST_BY_TYPE(ZK_QT_THING* thing, u16 kind, u8 enabledOnly, MOVIE_TRACK** track,
                                   MOVIE_MEDIA** media, u32* movieTrackId);
// The track of exactly that id (timecode only for 0x60001): index or 0.
u32 _ZK_QT_MOVIE_TRACKID_2_INDEX(MOVIE_MODEL* movie, u32 trackId, MOVIE_TRACK** track, u32* movieTrackId);
// The system id of a track given as a track or, when null, by its movie
// track id; 0 when it is neither.
u32 _ZK_QT_MOVIE_TRACK_2_TRACKID(MOVIE_MODEL* movie, const MOVIE_TRACK* track, u32 movieTrackId);

// Fills the object's information rows, one per track; sets the object's
// timecode (0x1000) and alpha (0x2000) state bits from its tracks.
void _ZK_QT_TRACK_UPDATE_TRACK_INFOS(ZK_QT_THING* thing);
// Fills one row for track index (1-based). 0 for a bad index.
u8 _ZK_QT_TRACK_GET_INFO(ZK_QT_THING* thing, u32 index, ZK_QT_TRACK_INFO* row);

// Track properties by system id:
//  get 0 the information row (ZK_QT_TRACK_INFO); 1 the channel labels
//  (ZK_QT_CHANNEL_LABELS, sound only; answers whether there is a channel);
//  6 the display name (Str255); 9 the meter levels (ZK_QT_METER_LEVELS, at
//  most 18 channels; 0 when the levels cannot be read).
//  set 1 channel labels (value: ZK_QT_CHANNEL_LABELS); 2 timecode shown
//  (word1 1/0) over the first enabled video track; 7 volume in percent
//  (value: f32); 8 balance in percent, 100 the centre (value: f32).
u8 ZK_QT_TRACK_GET_PROPERTY(ZK_QT_THING* thing, u32 trackId, u32 property, void* out);
u8 ZK_QT_TRACK_SET_PROPERTY(ZK_QT_THING* thing, u32 trackId, u32 property, const void* value, u32 word1, u32 word2);

// Shows or hides a timecode track over a video track (null: a 360 x 30
// area at the origin): Courier bold at the size (15 for 0), light grey on
// dark grey, as wide as "00:00:00:00" and 25 pixels, at the video's bottom
// centre. 0 without a timecode track.
u8 ZK_QT_TC_SET_VISIBLE(ZK_QT_THING* thing, MOVIE_TRACK* timecode, MOVIE_TRACK* video, u8 visible, i16 fontSize);
// Draws the shown timecode over the object's offscreen picture.
void _ZK_QT_TC_DRAW(ZK_QT_THING* thing);
// The timecode a timecode track gives at a movie time; SMPTE_INVALID when
// it gives none. dropFrame (may be null) is 1 for a drop-frame count.
SMPTERec _ZK_QT_TC_GET(MOVIE_MODEL* movie, const MOVIE_TRACK& timecode, i64 movieTime, u8* dropFrame);
// The same at a movie time, as "HH:MM:SS:FF"
// (";" before the frames when it drops frames); empty when it gives none.
std::string _ZK_QT_TC_TEXT(MOVIE_MODEL* movie, const MOVIE_TRACK& timecode, i64 movieTime);

// Properties 17 and 18: the mix levels, then (18) each sound track's
// channels, at most 18 entries. 0, writing nothing, when the movie has no
// sound playing out to read levels from.
u8 _ZK_QT_METERS(ZK_QT_THING* thing, bool tracks, ZK_QT_METER_LEVELS* out);
