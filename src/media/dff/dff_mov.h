// The 'MooV' kind: QuickTime movies described by a streaming atom walk. The
// walk reads the file in chunks of at most 8096 bytes, parses atom headers
// byte by byte (so headers and collected payloads may straddle chunks),
// descends into the container atoms, gathers the few leaves it needs into a
// 50000-byte collect buffer and seeks past everything else (sample data and
// sample tables). It fills the data description and, on request, the movie
// information: the files a reference movie's data references name, and one
// entry per track.
//
// Playout reads go through a framework movie object (dff_movplay.cpp): one
// read request gives one frame, with messages 10 (description changed), 9
// (its sound) and 3 (its video sample).
#pragma once

#include "media/dff/dff_aiff.h"  // DFF_READ_IO, the byte source of a walk
#include "media/dff/dff_kind.h"

// One track of the walked movie.
struct DFF_MOV_TRACK {
  u32 systemId;      // kind << 16 | running number: video 0x1000n, sound 0x2000n, text 0x5000n, timecode 0x60001
  u32 movieTrackId;  // from 'tkhd'
  u32 unused;
  u32 versionFlags;  // 'tkhd' version and flags; bit 0 enabled
  ZK_FSPEC dataRefFile;  // the track's first resolved data reference (empty: none)
  u8 stereo;         // more than one channel
  u16 channels;
};

// The movie information (DFF_FILE::movieInfo under open flag 0x20; freed
// with the file).
struct DFF_MOVIE_INFO {
  ZK_FSPEC* files;  // row array (MEM_DB): each distinct referenced file, in order of first appearance
  u32 fileCount;
  u16 videoCount, lastVideoEdits;
  u16 largestDrefCount;
  u16 soundCount, lastSoundEdits;
  u16 textCount, timecodeCount;
  u16 disabledVideo;  // 1: a video track after the first is not enabled
  DFF_MOV_TRACK* tracks;  // row array (MEM_DB)
  u16 trackCount;
};
void DFF_MOVIE_INFO_DISPOSE(DFF_MOVIE_INFO** info);

constexpr u32 kDFF_MOV_CHUNK = 8096;
constexpr u32 kDFF_MOV_COLLECT = 50000;

// The state of one walk.
struct DFF_MOV_WALK {
  u16 state;      // 0-3 size, 4-7 type, 8 skipping, 9 collecting, 0x14-0x1b extended size
  u16 trackKind;  // 0 none yet, 1 after 'tkhd', 2 video, 3 sound
  u64 skip;
  u32 type;
  u64 payload;
  u8* collect;
  u32 fill;
  ZK_FSPEC movie;  // the movie's own file, for aliases relative to it
  u16 editCount;
  u8 moovOrFreeSeen;
  u8 resolveAliases;
  // Ours.
  u32 size32;
  u64 extended;
  u64 fileSize;
  u64 position;  // file offset of the byte the loop looks at
  u8 done;       // the walk has ended (an error, or nothing more can follow)
  u8 haveMovie;
  u8 trackHasDataRef;  // the current track got its data-reference file from this 'dref'
  u32 trackFlags;      // the current track's 'tkhd' version and flags
  DFF_FILE* file;      // for log lines; may be null
  _DEF_DATADESCRIPTION_* description;  // may be null
  DFF_MOVIE_INFO* info;                // always there during a walk
  u16 currentTrack;                    // row of the current track in info->tracks
};

// The byte loop: parses n bytes that lie at the walk's position. Answers the
// number of bytes to skip past the end of this chunk (the remainder of an
// atom that is skipped); sets walk->done when the walk must end.
u64 _DFF_MOV_PARSE_LOOP(DFF_MOV_WALK* walk, const u8* data, u32 n);

// Walks the bytes of io. description and info may be null; movie (may be
// null) is the movie's own file. 1 when the walk ran (both buffers were had).
u8 _DFF_MOV_WALK_RUN(const DFF_READ_IO* io, const ZK_FSPEC* movie, u8 resolveAliases, DFF_FILE* file,
                     _DEF_DATADESCRIPTION_* description, DFF_MOVIE_INFO* info);
// The walk of an open 'MooV' file: its description under open flag 0x10, its
// movie information under 0x20, aliases resolved unless 0x1000.
u8 _DFF_MOV_PARSE(DFF_FILE* file);


// Playout (dff_movplay.cpp): the movie object made at open (1 when it was),
// one frame a read (1 when issued), and the close that ends the file once
// the movie object has ended (0 when the file has none).
u8 _DFF_MOV_PLAY_OPEN(DFF_FILE* file);
u8 _DFF_MOV_PLAY_READ(DFF_FILE* file);
u8 _DFF_MOV_PLAY_CLOSE(DFF_FILE* file);

// Writing a plain movie (dff_movwrite.cpp): the file object opened at
// creation, the movie made at the first header and written behind the
// sample data at close, video jobs only (others end with -1), and written
// jobs appended to the movie's video track.
u8 _DFF_MOV_WRITE_CREATE(DFF_FILE* file, u32 flags);
void _DFF_MOV_WRITE_HEADER(DFF_FILE* file);
u8 _DFF_MOV_WRITE_ISSUE(DFF_FILE* file, DFF_IOJOB* job);
u8 _DFF_MOV_WRITE_EVENT(DFF_FILE* file, const DFF_FILE_EVENT* ev);
