// The movie writer: a movie model into an atom file, read back by our own
// parser and by other readers of the public movie file format.
//
// The movie atom holds 'mvhd', one 'trak' per track ('tkhd', 'edts'/'elst'
// when the track has edits, 'tref' 'tmcd' from the visual tracks to the
// first timecode track, 'udta' with the track's user data such as 'zeqp')
// and 'mdia' ('mdhd', 'hdlr', 'minf' with 'vmhd', 'smhd' or 'gmhd', 'dinf'
// 'dref' and 'stbl': 'stsd' as held, 'stts', 'ctts', 'stsc', 'stsz', 'stco'
// or 'co64', 'stss', 'stps', 'sdtp'), then the movie's own 'udta'. Headers whose
// times do not fit 32 bits are written in their version-1 form.
//
// Data references: one entry per entry of the media, in its order (so the
// sample descriptions keep their indexes). Samples in the file written are a
// self entry; samples in another file an alias record naming it (its volume,
// folder id, the levels up from the movie to the folder both share and down
// to the file, the ':' path and the POSIX path from the volume's root), so
// readers find files beside or below the movie. Samples held in memory, and
// with MOVIE_WRITE_COPY the samples in the model's own file, are copied into
// an 'mdat' of the file written and become self samples.
//
// Any thread, one model at a time.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"
#include "platform/movie/model.h"

enum : u32 {
  MOVIE_WRITE_COPY = 1,  // copy the samples of the model's own file into the new file
};

// Writes the movie into a new file at path (made or emptied): 'ftyp', an
// 'mdat' when samples are copied, then 'moov'. MOVIE_OK, MOVIE_ERR_FILE
// (with errno kept), or a sample read's error.
i32 MOVIE_WRITE_FILE(MOVIE_MODEL* m, const std::string& path, u32 flags);

// Puts the movie into an open file (movie storage) at `at` (UINT64_MAX: its
// end): the file is cut to `at`, every top-level 'moov' left before it
// becomes 'free', and the movie (with an 'mdat' of copied samples first) is
// written there. path is the file's own path, for the data references.
// MOVIE_OK or as MOVIE_WRITE_FILE.
i32 MOVIE_WRITE_STORAGE(MOVIE_MODEL* m, int fd, const std::string& path, u64 at, u32 flags);

// The files a movie's samples are in, other than memory: the model's own
// path for its self entries and the resolved path of the others.
std::vector<std::string> MOVIE_WRITE_SAMPLE_FILES(const MOVIE_MODEL* m);

// The 'moov' atom alone (header included) for a movie written into
// targetPath whose samples all stay where they are (nothing is copied).
// MOVIE_OK or MOVIE_ERR_PARAM.
i32 MOVIE_WRITE_MOOV(const MOVIE_MODEL* m, const std::string& targetPath, std::vector<u8>* out);

// An alias record naming `file` as seen from a movie at `fromFile`
// (alias.h gives the layout). The file's folder must exist.
std::vector<u8> MOVIE_ALIAS_WRITE(const std::string& file, const std::string& fromFile);
