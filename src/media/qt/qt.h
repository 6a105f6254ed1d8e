// The framework's QuickTime helpers of the media layer: the frame count of a
// movie's duration, the layer's switches, and the atom reader: a walk of a
// movie file's atom tree on the threaded file layer, without a movie object.
//
// The atom reader runs on the main thread: it is driven by the file layer's
// completions (one read outstanding at a time) and calls its callback there.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/tfile/tfile.h"

// Two switches of the movie layer: [0] verbose logging, [1] movie calls on
// worker threads. Both 0 until the movie object fills them from the
// behaviour settings.
extern u8 gZK_QT_PREFS[2];

// Frames of a movie duration (in time-scale units) in the default timebase:
// duration / time scale x frames per second (exactly 29.97 under the 29.97
// drop-frame timebase), truncated. 0 for a time scale of 0.
u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 timeScale, u64 duration);

// The time mode read from a framework timebase id, wherever the movie layer
// takes the default timebase id for a time-mode id. Mapped by rate: the
// first time mode of that timebase that has one, so 0 (24 fps) gives time
// mode 4 rather than "Global Setting" (no rate, a movie time scale of 0);
// 4 (100 fps), which no time mode has, and ids past the table give 25 fps
// (time mode 1).
u32 QT_TIMEBASE_TIMEMODE(u16 timebase);

// Marks a stored movie file as a movie: file type 'MooV', creator 'TVOD',
// other Finder information kept. Format detection goes by the type, so a
// saved movie without it would not open as a clip. 1 when set.
u8 QT_MARK_MOVIE_FILE(const char* path);

// ---- the atom reader ----

struct ZK_QT_MOVREADER;

// The atom handed to the callback.
struct ZK_QT_MOVREADER_ATOM {
  u64 bodySize;  // bytes after the header (and the extended size)
  OSTYPE type;
  u32 reserved;
  void* body;    // event 18: the body read into memory
};

// Events of the callback.
enum : u32 {
  ZK_QT_MOVREADER_OPENED = 16,  // code 0, or the open error
  ZK_QT_MOVREADER_CLOSED = 17,  // code: the close result; the reader is freed after the call
  ZK_QT_MOVREADER_BODY = 18,    // answer 1 stops the walk
  ZK_QT_MOVREADER_ATOM_FOUND = 19,  // answer 1 stops, 2 reads the body into memory
};
// Found flags.
enum : u32 { ZK_QT_MOVREADER_FOUND_MOOV = 1, ZK_QT_MOVREADER_FOUND_MDAT = 2 };

using ZK_QT_MOVREADER_PROC = u32 (*)(ZK_QT_MOVREADER* reader, u32 event, i32 code, ZK_QT_MOVREADER_ATOM* atom,
                                     u32 found, u32 userWord);

struct ZK_QT_MOVREADER {
  ZK_QT_MOVREADER_PROC proc;
  u32 userWord;
  u32 word;  // the second argument of ZK_QT_MOV_READ, kept
  u32 reserved;
  u8 name[64];  // the file's name, at most 63 characters: the text of log lines
  ZK_FS_FILEREF* file;
  u64 fileSize;
  u64 readPos;   // where the next read starts
  u64 readSize;  // bytes the next read asks for
  u32 state;     // 0 a header, 1 an extended size, 2 a body in memory
  u32 found;
  ZK_QT_MOVREADER_ATOM atom;
  u32 bufferSize;  // 1000
  u32 reserved2;
  u8 header[1000];
};

// Rows of a four-character code and a zero word, ended by a zero row.
struct ZK_QT_MOVREADER_TYPE_ROW {
  OSTYPE type;
  u32 zero;
};
// The atom types accepted as the first atom of a movie file.
extern const ZK_QT_MOVREADER_TYPE_ROW ZK_QT_MOVREADER_HEADER_ATOM_TYPES[];
// The containers whose children follow their header directly.
extern const ZK_QT_MOVREADER_TYPE_ROW ZK_QT_MOVREADER_CONTAINER_ATOM_TYPES[];

// Starts a walk of the file: opens it asynchronously and answers the reader,
// or 0 when the open cannot be queued. The reader frees itself after event
// 17; the caller never frees it.
ZK_QT_MOVREADER* ZK_QT_MOV_READ(const ZK_FSPEC* location, u32 word, ZK_QT_MOVREADER_PROC proc, u32 userWord);

// One step of a walk, as the read completion takes it: parses the block of
// count bytes that just arrived (the read position already moved past it)
// and moves the read position past the skip. 1: go on with the next read
// (readSize bytes at readPos into the header, or the body in state 2); 0:
// the walk ends (a stop answer, a body that cannot be had, a skip past the
// end). The file layer's completions and the fuzz target drive it.
u8 _ZK_QT_MOVREADER_STEP(ZK_QT_MOVREADER* reader, u32 count);

// The "Test" command's callback: reads the body of 'moov' into memory and
// stops after it.
u32 TestParser(ZK_QT_MOVREADER* reader, u32 event, i32 code, ZK_QT_MOVREADER_ATOM* atom, u32 found, u32 userWord);
